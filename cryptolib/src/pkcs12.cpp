// PKCS12_parse, with a bound on the work that a file can ask for.
//
// Every key derivation of a PKCS#12 file repeats its hash as often as the
// file says: a MAC or an encrypted part with an iteration count of 2^31 - 1
// costs minutes of CPU whatever the password. Before the file is parsed, its
// MAC and each encrypted part (the encrypted contents and, inside the
// decrypted contents, each shrouded key) are looked at, and a file whose
// derivations would take more than kWorkBudget is refused as a parse error.
//
// The work of a derivation is its count weighed by what one iteration costs
// with its digest (nanoseconds measured on an x86-64 server core with SHA
// instructions, rounded up), by the blocks of output it derives and by how
// often it runs: the parser tries the MAC twice with an empty password (as
// "" and as no password), the encrypted contents are decrypted here first,
// once or, with an empty password, twice, and then once more by the parser.
// Files that real writers make stay below: OpenSSL 2048 per count, Windows'
// export 2000, Java's keytool 10000 (older ones 50000, and 100000 for the
// MAC), and OpenSSL's defaults at today's recommended 600000 for each count
// (SHA-256 MAC, PBKDF2-HMAC-SHA256 with AES-256) 1.11 s of the 1.25 s.
#include <algorithm>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

constexpr long long kWorkBudget = 1250000000; // ns
constexpr long long kBeyond = kWorkBudget + 1;
constexpr int kMaxNesting = 8;

// What one iteration of each derivation costs with a digest (ns), and the
// digest's size.
struct DigestCost {
    int nid;
    long long size;
    long long pkcs12; // PKCS#12's own derivation, PBES1
    long long pbkdf2; // one HMAC
};
constexpr DigestCost kDigestCosts[] = {
    {NID_sha1, 20, 200, 550},        {NID_sha224, 28, 200, 550},      {NID_sha256, 32, 200, 550},
    {NID_md5, 16, 300, 850},         {NID_sha384, 48, 500, 1100},     {NID_sha512, 64, 500, 1100},
    {NID_sha512_224, 28, 500, 1100}, {NID_sha512_256, 32, 500, 1100},
};
// SHA-3, Whirlpool and the rest: the slowest measured, and the smallest size.
constexpr DigestCost kOtherDigest = {NID_undef, 16, 900, 1900};
constexpr long long kScryptCost = 500; // per block of N * r * p

const DigestCost& CostOfDigest(int nid) {
    for (const DigestCost& cost : kDigestCosts) {
        if (cost.nid == nid) {
            return cost;
        }
    }
    return kOtherDigest;
}

// The digest of a PBKDF2 pseudo-random function (HMAC-SHA1 when absent).
int DigestOfPrf(int prf) {
    switch (prf) {
    case NID_undef:
    case NID_hmacWithSHA1:
        return NID_sha1;
    case NID_hmacWithSHA224:
        return NID_sha224;
    case NID_hmacWithSHA256:
        return NID_sha256;
    case NID_hmacWithSHA384:
        return NID_sha384;
    case NID_hmacWithSHA512:
        return NID_sha512;
    case NID_hmacWithSHA512_224:
        return NID_sha512_224;
    case NID_hmacWithSHA512_256:
        return NID_sha512_256;
    case NID_hmacWithMD5:
        return NID_md5;
    default:
        return NID_undef;
    }
}

// a * b, or kBeyond when that is more.
long long Times(long long a, long long b) {
    if (a <= 0 || b <= 0) {
        return 0;
    }
    return a > kBeyond / b ? kBeyond : std::min(a * b, kBeyond);
}

long long CountOf(const ASN1_INTEGER* count) {
    if (count == nullptr) {
        return 1;
    }
    int64_t value = 0;
    if (!O3(ASN1_INTEGER_get_int64)(&value, count) || value < 0) {
        return kBeyond;
    }
    return value;
}

template <class T> T* Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
    return parameter ? static_cast<T*>(O3(ASN1_TYPE_unpack_sequence)(item, parameter)) : nullptr;
}

// The key length of a PBES2 encryption scheme: the cipher's, or a longer
// one that the derivation names; 32 bytes for a cipher unknown here.
long long KeyLengthOf(const X509_ALGOR* encryption, const ASN1_INTEGER* named) {
    long long length = 32;
    if (encryption != nullptr) {
        const int nid = O3(OBJ_obj2nid)(encryption->algorithm);
        const char* name = nid != NID_undef ? O3(OBJ_nid2sn)(nid) : nullptr;
        const EVP_CIPHER* cipher = name ? O3(EVP_get_cipherbyname)(name) : nullptr;
        if (cipher != nullptr && O3(EVP_CIPHER_get_key_length)(cipher) > 0) {
            length = O3(EVP_CIPHER_get_key_length)(cipher);
        }
    }
    if (named != nullptr) {
        length = std::max(length, std::min<long long>(CountOf(named), 1024));
    }
    return length;
}

// The work (ns) of one run of the key derivation that an encryption
// algorithm asks for.
long long WorkOf(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* object = nullptr;
    int type = 0;
    const void* value = nullptr;
    O3(X509_ALGOR_get0)(&object, &type, &value, algorithm);
    const ASN1_TYPE* parameter = nullptr;
    if (type == V_ASN1_SEQUENCE) {
        parameter = algorithm->parameter;
    }
    const int nid = O3(OBJ_obj2nid)(object);
    if (nid == NID_pbes2) {
        PBE2PARAM* pbe2 = Unpack<PBE2PARAM>(O3(PBE2PARAM_it)(), parameter);
        if (pbe2 == nullptr || pbe2->keyfunc == nullptr) {
            O3(PBE2PARAM_free)(pbe2);
            return 0;
        }
        long long work = 0;
        const X509_ALGOR* kdf = pbe2->keyfunc;
        const int kdfNid = O3(OBJ_obj2nid)(kdf->algorithm);
        if (kdfNid == NID_id_pbkdf2) {
            PBKDF2PARAM* p = Unpack<PBKDF2PARAM>(O3(PBKDF2PARAM_it)(), kdf->parameter);
            if (p != nullptr) {
                const int prf = p->prf ? O3(OBJ_obj2nid)(p->prf->algorithm) : NID_undef;
                const DigestCost& digest = CostOfDigest(DigestOfPrf(prf));
                const long long length = KeyLengthOf(pbe2->encryption, p->keylength);
                const long long blocks = (length + digest.size - 1) / digest.size;
                work = Times(Times(CountOf(p->iter), digest.pbkdf2), blocks);
            }
            O3(PBKDF2PARAM_free)(p);
        } else if (kdfNid == NID_id_scrypt) {
            SCRYPT_PARAMS* p = Unpack<SCRYPT_PARAMS>(O3(SCRYPT_PARAMS_it)(), kdf->parameter);
            if (p != nullptr) {
                // N blocks of r, p times over.
                work = Times(Times(Times(CountOf(p->costParameter), CountOf(p->blockSize)),
                                   CountOf(p->parallelizationParameter)),
                             kScryptCost);
            }
            O3(SCRYPT_PARAMS_free)(p);
        }
        O3(PBE2PARAM_free)(pbe2);
        return work;
    }
    // PKCS#12's own algorithms and PBES1: salt and iteration count. PKCS#12's
    // derive the key and the IV, each in blocks of the digest's size.
    DigestCost digest = kOtherDigest;
    long long blocks = 3;
    switch (nid) {
    case NID_pbe_WithSHA1And3_Key_TripleDES_CBC:
        digest = CostOfDigest(NID_sha1);
        blocks = 3;
        break;
    case NID_pbe_WithSHA1And128BitRC4:
    case NID_pbe_WithSHA1And40BitRC4:
    case NID_pbe_WithSHA1And2_Key_TripleDES_CBC:
    case NID_pbe_WithSHA1And128BitRC2_CBC:
    case NID_pbe_WithSHA1And40BitRC2_CBC:
        digest = CostOfDigest(NID_sha1);
        blocks = 2;
        break;
    case NID_pbeWithSHA1AndDES_CBC:
    case NID_pbeWithSHA1AndRC2_CBC:
        digest = CostOfDigest(NID_sha1);
        blocks = 1;
        break;
    case NID_pbeWithMD2AndDES_CBC:
    case NID_pbeWithMD5AndDES_CBC:
    case NID_pbeWithMD2AndRC2_CBC:
    case NID_pbeWithMD5AndRC2_CBC:
        digest = CostOfDigest(NID_md5);
        blocks = 1;
        break;
    default:
        break;
    }
    PBEPARAM* pbe = Unpack<PBEPARAM>(O3(PBEPARAM_it)(), parameter);
    const long long work = pbe ? Times(Times(CountOf(pbe->iter), digest.pkcs12), blocks) : 0;
    O3(PBEPARAM_free)(pbe);
    return work;
}

class Budget {
public:
    // Work that runs `runs` times.
    bool Spend(long long work, long long runs = 1) {
        m_left -= Times(work, runs);
        return m_left >= 0;
    }

private:
    long long m_left = kWorkBudget;
};

void FreeBags(STACK_OF(PKCS12_SAFEBAG) * bags) {
    OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(bags);
    while (O3(OPENSSL_sk_num)(stack) > 0) {
        O3(PKCS12_SAFEBAG_free)(static_cast<PKCS12_SAFEBAG*>(O3(OPENSSL_sk_pop)(stack)));
    }
    O3(OPENSSL_sk_free)(stack);
}

bool BagsWithinBudget(const STACK_OF(PKCS12_SAFEBAG) * bags, Budget& budget, int depth) {
    const OPENSSL_STACK* stack = reinterpret_cast<const OPENSSL_STACK*>(bags);
    // No writer nests contents; deeper ones are not followed, so refused.
    if (depth > kMaxNesting) {
        return false;
    }
    for (int i = 0; i < O3(OPENSSL_sk_num)(stack); ++i) {
        const PKCS12_SAFEBAG* bag =
            static_cast<const PKCS12_SAFEBAG*>(O3(OPENSSL_sk_value)(stack, i));
        const int nid = O3(PKCS12_SAFEBAG_get_nid)(bag);
        if (nid == NID_pkcs8ShroudedKeyBag) {
            const X509_ALGOR* algorithm = nullptr;
            const X509_SIG* key = O3(PKCS12_SAFEBAG_get0_pkcs8)(bag);
            if (key != nullptr) {
                O3(X509_SIG_get0)(key, &algorithm, nullptr);
            }
            if (algorithm != nullptr && !budget.Spend(WorkOf(algorithm))) {
                return false;
            }
        } else if (nid == NID_safeContentsBag) {
            if (!BagsWithinBudget(O3(PKCS12_SAFEBAG_get0_safes)(bag), budget, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

// Whether the file's derivations stay within the budget. Parts that cannot
// be read are left to the parser, which fails on them.
bool WithinBudget(PKCS12* p12, const char* pass) {
    Budget budget;
    const int length = pass ? static_cast<int>(strlen(pass)) : 0;
    // The parser takes an empty password as either form, trying both.
    const long long tries = length == 0 ? 2 : 1;
    if (O3(PKCS12_mac_present)(p12)) {
        const X509_ALGOR* digest = nullptr;
        const ASN1_INTEGER* macIterations = nullptr;
        O3(PKCS12_get0_mac)(nullptr, &digest, nullptr, &macIterations, p12);
        const ASN1_OBJECT* object = nullptr;
        if (digest != nullptr) {
            O3(X509_ALGOR_get0)(&object, nullptr, nullptr, digest);
        }
        // The MAC key is one block, except with digests unknown here.
        const DigestCost& cost = CostOfDigest(object ? O3(OBJ_obj2nid)(object) : NID_undef);
        const long long blocks = cost.nid == NID_undef ? 3 : 1;
        if (!budget.Spend(Times(Times(CountOf(macIterations), cost.pkcs12), blocks), tries)) {
            return false;
        }
    }
    STACK_OF(PKCS7)* parts = O3(PKCS12_unpack_authsafes)(p12);
    if (parts == nullptr) {
        return true;
    }
    OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(parts);
    bool within = true;
    for (int i = 0; within && i < O3(OPENSSL_sk_num)(stack); ++i) {
        PKCS7* part = static_cast<PKCS7*>(O3(OPENSSL_sk_value)(stack, i));
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int nid = O3(OBJ_obj2nid)(part->type);
        if (nid == NID_pkcs7_data) {
            bags = O3(PKCS12_unpack_p7data)(part);
        } else if (nid == NID_pkcs7_encrypted && part->d.encrypted != nullptr &&
                   part->d.encrypted->enc_data != nullptr) {
            // Decrypted here (with an empty password in both forms), then
            // by the parser.
            within = budget.Spend(WorkOf(part->d.encrypted->enc_data->algorithm), tries + 1);
            if (within) {
                bags = O3(PKCS12_unpack_p7encdata)(part, pass, length);
                if (bags == nullptr && length == 0) {
                    bags = O3(PKCS12_unpack_p7encdata)(part, pass ? nullptr : "", 0);
                }
            }
        }
        if (bags != nullptr) {
            within = BagsWithinBudget(bags, budget, 0);
            FreeBags(bags);
        }
    }
    while (O3(OPENSSL_sk_num)(stack) > 0) {
        O3(PKCS7_free)(static_cast<PKCS7*>(O3(OPENSSL_sk_pop)(stack)));
    }
    O3(OPENSSL_sk_free)(stack);
    O3(ERR_clear_error)();
    return within;
}

} // namespace

// Files with legacy algorithms (RC2-40, 3DES: `openssl pkcs12 -legacy`) need
// the legacy provider; current files (AES, PBKDF2) the default one.
VTL_DEFINE(int, PKCS12_parse,
           (v098::PKCS12 * p12, const char* pass, v098::EVP_PKEY** pkey, v098::X509** cert,
            v098::STACK** ca)) {
    vtl::load_providers();
    ::PKCS12* file = reinterpret_cast<::PKCS12*>(p12);
    if (file != nullptr && !WithinBudget(file, pass)) {
        O3(ERR_clear_error)();
        if (pkey) {
            *pkey = nullptr;
        }
        if (cert) {
            *cert = nullptr;
        }
        if (ca) {
            *ca = nullptr;
        }
        vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_PARSE_ERROR, "PKCS12_parse");
        return 0;
    }
    return O3(PKCS12_parse)(file, pass, reinterpret_cast<::EVP_PKEY**>(pkey),
                            reinterpret_cast<::X509**>(cert),
                            reinterpret_cast<STACK_OF(X509)**>(ca));
}
