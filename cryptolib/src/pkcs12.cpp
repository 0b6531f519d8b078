// PKCS12_parse, with a bound on the work that a file can ask for.
//
// Every key derivation of a PKCS#12 file repeats its hash as often as the
// file says: a MAC or an encrypted part with an iteration count of 2^31 - 1
// costs minutes of CPU whatever the password. Before the file is parsed, its
// MAC and each encrypted part (the encrypted contents and, inside the
// decrypted contents, each shrouded key) are looked at, and a file whose
// counts add up to more than kIterationBudget is refused as a parse error.
// At the bound a file costs about 2 s. Files that real writers make stay far
// below: OpenSSL 2048 per count, Windows' export 2000, Java's keytool 10000
// (older ones 50000, and 100000 for the MAC), writers at today's recommended
// 600000 about 1.8 million in all.
#include <climits>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

constexpr long long kIterationBudget = 5000000;
constexpr int kMaxNesting = 8;

long long CountOf(const ASN1_INTEGER* count) {
    if (count == nullptr) {
        return 1;
    }
    int64_t value = 0;
    if (!O3(ASN1_INTEGER_get_int64)(&value, count) || value < 0) {
        return LLONG_MAX / 4;
    }
    return value;
}

template <class T> T* Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
    return parameter ? static_cast<T*>(O3(ASN1_TYPE_unpack_sequence)(item, parameter)) : nullptr;
}

// The key derivation work that an encryption algorithm asks for.
long long CostOf(const X509_ALGOR* algorithm) {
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
        long long cost = 0;
        const X509_ALGOR* kdf = pbe2->keyfunc;
        const int kdfNid = O3(OBJ_obj2nid)(kdf->algorithm);
        if (kdfNid == NID_id_pbkdf2) {
            PBKDF2PARAM* p = Unpack<PBKDF2PARAM>(O3(PBKDF2PARAM_it)(), kdf->parameter);
            cost = p ? CountOf(p->iter) : 0;
            O3(PBKDF2PARAM_free)(p);
        } else if (kdfNid == NID_id_scrypt) {
            SCRYPT_PARAMS* p = Unpack<SCRYPT_PARAMS>(O3(SCRYPT_PARAMS_it)(), kdf->parameter);
            if (p != nullptr) {
                // N blocks of r, p times over: about the work of as many
                // iterations of the other derivations.
                const long long n = CountOf(p->costParameter);
                const long long r = CountOf(p->blockSize);
                const long long q = CountOf(p->parallelizationParameter);
                cost = (n > kIterationBudget || r > kIterationBudget || q > kIterationBudget ||
                        n * r > kIterationBudget || n * r * q > kIterationBudget)
                           ? kIterationBudget + 1
                           : n * r * q;
            }
            O3(SCRYPT_PARAMS_free)(p);
        }
        O3(PBE2PARAM_free)(pbe2);
        return cost;
    }
    // PKCS#12's own algorithms and PBES1: salt and iteration count.
    PBEPARAM* pbe = Unpack<PBEPARAM>(O3(PBEPARAM_it)(), parameter);
    const long long cost = pbe ? CountOf(pbe->iter) : 0;
    O3(PBEPARAM_free)(pbe);
    return cost;
}

class Budget {
public:
    bool Spend(long long cost) {
        m_left -= cost > kIterationBudget ? kIterationBudget + 1 : cost;
        return m_left >= 0;
    }

private:
    long long m_left = kIterationBudget;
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
            if (algorithm != nullptr && !budget.Spend(CostOf(algorithm))) {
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
    const ASN1_INTEGER* macIterations = nullptr;
    if (O3(PKCS12_mac_present)(p12)) {
        O3(PKCS12_get0_mac)(nullptr, nullptr, nullptr, &macIterations, p12);
        if (!budget.Spend(CountOf(macIterations))) {
            return false;
        }
    }
    STACK_OF(PKCS7)* parts = O3(PKCS12_unpack_authsafes)(p12);
    if (parts == nullptr) {
        return true;
    }
    OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(parts);
    bool within = true;
    const int length = pass ? static_cast<int>(strlen(pass)) : 0;
    for (int i = 0; within && i < O3(OPENSSL_sk_num)(stack); ++i) {
        PKCS7* part = static_cast<PKCS7*>(O3(OPENSSL_sk_value)(stack, i));
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int nid = O3(OBJ_obj2nid)(part->type);
        if (nid == NID_pkcs7_data) {
            bags = O3(PKCS12_unpack_p7data)(part);
        } else if (nid == NID_pkcs7_encrypted && part->d.encrypted != nullptr &&
                   part->d.encrypted->enc_data != nullptr) {
            within = budget.Spend(CostOf(part->d.encrypted->enc_data->algorithm));
            if (within) {
                bags = O3(PKCS12_unpack_p7encdata)(part, pass, length);
                // The parser takes an empty password as either form.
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
