// PKCS12_parse, with a bound on the work that a file can ask for.
//
// Every key derivation of a PKCS#12 file repeats its hash as often as the
// file says (a count of 2^31 - 1 costs minutes of CPU whatever the password),
// and a file without encryption can hold hundreds of thousands of
// certificates. The parse here does what OpenSSL 3's PKCS12_parse does (the
// MAC checked, each part of the contents decrypted once, the first key taken,
// the first certificate in the file that matches it), and weighs the work of
// a file before doing it:
//
// - Before any key derivation or decryption runs, everything that can be seen
//   without a password is weighed: the MAC (twice with an empty password,
//   which is tried as "" and as no password), each encrypted part's
//   derivation and decryption, the first key of the plain parts, and the
//   bags and certificates of the plain parts, counted without building them.
// - What only a decrypted part shows (its bags and certificates, and its key
//   when no key came before it) is weighed when the part has been decrypted,
//   before anything of it is built or decrypted.
//
// A file whose work so far goes beyond kBound is refused at that point as a
// parse error. So no file ever costs more than kBound of weighed work, and a
// file whose visible work is beyond it costs nothing but the weighing.
//
// Weights: what this machine (x86-64 server cores with SHA and AES
// instructions) measured for each digest, derivation and cipher, times 1.3;
// a digest or cipher not listed weighs as the slowest measured, times two.
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "vtl_impl.h"
#include "vtl_state.h"

#include <openssl/asn1t.h>

namespace {

// The weighed work that a file may ask for, in nanoseconds.
constexpr double kBound = 2.0e9;
// Bags of a file (nested ones included) and parts of its contents: far
// beyond what any writer makes (a store of every trusted certificate of a
// system holds a few hundred); the weights alone would let a file of small
// bags build more memory than the file's size.
constexpr long long kMaxBags = 50000;
constexpr long long kMaxParts = 10000;
// Elements that the decoder builds from the contents, a key and the
// certificates (about 50 bytes of memory each): a bag with millions of
// attribute values, a certificate with millions of extensions. A
// certificate has a few hundred.
constexpr long long kMaxElements = 2000000;
// Safe contents nested in bags: no writer nests them at all.
constexpr int kMaxNesting = 8;

// What one iteration of each derivation costs with a digest (ns), what the
// digest's HMAC costs per byte (ns), and the digest's size.
struct DigestWeight {
    int nid;
    double pkcs12; // PKCS#12's own derivation (also PBES1's)
    double pbkdf2; // one PBKDF2 iteration: an HMAC of the digest
    double hmac;   // per byte of a MAC's data
    int size;
};
constexpr DigestWeight kDigests[] = {
    {NID_sha1, 80, 210, 0.6, 20},        {NID_sha224, 90, 235, 0.6, 28},
    {NID_sha256, 90, 235, 0.6, 32},      {NID_sha384, 195, 470, 1.0, 48},
    {NID_sha512, 195, 480, 1.0, 64},     {NID_sha512_224, 195, 470, 1.0, 28},
    {NID_sha512_256, 195, 470, 1.0, 32}, {NID_md5, 130, 310, 1.4, 16},
    {NID_md4, 95, 240, 0.8, 16},         {NID_sha3_224, 365, 795, 3.7, 28},
    {NID_sha3_256, 365, 795, 3.7, 32},   {NID_sha3_384, 365, 795, 3.7, 48},
    {NID_sha3_512, 365, 795, 3.7, 64},   {NID_sm3, 290, 620, 2.4, 32},
    {NID_ripemd160, 260, 575, 3.4, 20},  {NID_whirlpool, 650, 1320, 4.4, 64},
};
constexpr DigestWeight kOtherDigest = {NID_undef, 1300, 2640, 8.8, 16};

// What decrypting one byte costs with a cipher (ns).
struct CipherWeight {
    int nid;
    double byte;
};
constexpr CipherWeight kCiphers[] = {
    {NID_aes_128_cbc, 0.2},
    {NID_aes_192_cbc, 0.2},
    {NID_aes_256_cbc, 0.2},
    {NID_aes_128_ofb128, 1.3},
    {NID_aes_192_ofb128, 1.3},
    {NID_aes_256_ofb128, 1.3},
    {NID_aes_128_cfb128, 1.3},
    {NID_aes_192_cfb128, 1.3},
    {NID_aes_256_cfb128, 1.3},
    {NID_des_ede3_cbc, 32},
    {NID_des_ede_cbc, 32},
    {NID_des_cbc, 12},
    {NID_desx_cbc, 12},
    {NID_rc2_cbc, 8},
    {NID_rc2_40_cbc, 8},
    {NID_rc2_64_cbc, 8},
    {NID_rc4, 1.5},
    {NID_rc4_40, 1.5},
    {NID_camellia_128_cbc, 6},
    {NID_camellia_192_cbc, 6},
    {NID_camellia_256_cbc, 6},
    {NID_aria_128_cbc, 7.2},
    {NID_aria_192_cbc, 7.2},
    {NID_aria_256_cbc, 7.2},
    {NID_sm4_cbc, 7.3},
    {NID_seed_cbc, 9.7},
    {NID_bf_cbc, 5.7},
    {NID_cast5_cbc, 6.1},
};
// Bit-wise feedback modes, the slowest measured (1.7 us a byte), times two.
constexpr double kOtherCipherByte = 3500;

// scrypt, per unit of N * r * p.
constexpr double kScryptUnit = 290;
// Building one bag, and one certificate (decoding it, matching it against
// the key), beyond its bytes; and decoding a byte of bags.
constexpr double kBagWeight = 2000;
constexpr double kCertificateWeight = 65000;
constexpr double kDecodeByte = 4;
// Elements of a file's outer structure and of its list of parts, octet
// strings counted as one: a file has about 15, a part about 10.
constexpr long long kMaxOuterElements = 10000;
constexpr long long kMaxPartsElements = 100000;
// Building one element (55 ns measured).
constexpr double kElementWeight = 75;

const DigestWeight& WeightOfDigest(int nid) {
    for (const DigestWeight& weight : kDigests) {
        if (weight.nid == nid) {
            return weight;
        }
    }
    return kOtherDigest;
}

double WeightOfCipher(int nid) {
    for (const CipherWeight& weight : kCiphers) {
        if (weight.nid == nid) {
            return weight.byte;
        }
    }
    return kOtherCipherByte;
}

const EVP_CIPHER* CipherOf(int nid) {
    const char* name = nid != NID_undef ? O3(OBJ_nid2sn)(nid) : nullptr;
    return name ? O3(EVP_get_cipherbyname)(name) : nullptr;
}

double CountOf(const ASN1_INTEGER* count) {
    if (count == nullptr) {
        return 1;
    }
    int64_t value = 0;
    if (!O3(ASN1_INTEGER_get_int64)(&value, count) || value < 0) {
        return 1e30;
    }
    return static_cast<double>(value);
}

template <class T> T* Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
    return parameter != nullptr && parameter->type == V_ASN1_SEQUENCE
               ? static_cast<T*>(O3(ASN1_TYPE_unpack_sequence)(item, parameter))
               : nullptr;
}

double Blocks(long long bytes, int size) {
    if (size <= 0 || bytes <= 0)
        return 0;
    const long long blocks = (bytes + size - 1) / size;
    return static_cast<double>(blocks);
}

// The work (ns) of decrypting `bytes` with an encryption algorithm: its key
// derivation and its cipher.
double WorkOf(const X509_ALGOR* algorithm, long long bytes) {
    const ASN1_OBJECT* object = nullptr;
    int type = 0;
    const void* value = nullptr;
    O3(X509_ALGOR_get0)(&object, &type, &value, algorithm);
    const ASN1_TYPE* parameter = algorithm->parameter;
    const int nid = O3(OBJ_obj2nid)(object);
    if (nid == NID_pbes2) {
        PBE2PARAM* pbe2 = Unpack<PBE2PARAM>(O3(PBE2PARAM_it)(), parameter);
        if (pbe2 == nullptr || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) {
            O3(PBE2PARAM_free)(pbe2);
            return 0; // fails before any work
        }
        const int cipherNid = O3(OBJ_obj2nid)(pbe2->encryption->algorithm);
        const EVP_CIPHER* cipher = CipherOf(cipherNid);
        const int keyLength = cipher ? O3(EVP_CIPHER_get_key_length)(cipher) : 64;
        double work = static_cast<double>(bytes) * WeightOfCipher(cipherNid);
        const X509_ALGOR* kdf = pbe2->keyfunc;
        const int kdfNid = O3(OBJ_obj2nid)(kdf->algorithm);
        if (kdfNid == NID_id_pbkdf2) {
            PBKDF2PARAM* p = Unpack<PBKDF2PARAM>(O3(PBKDF2PARAM_it)(), kdf->parameter);
            if (p != nullptr) {
                int digestNid = NID_sha1;
                if (p->prf != nullptr) {
                    const int prf = O3(OBJ_obj2nid)(p->prf->algorithm);
                    if (!O3(EVP_PBE_find)(EVP_PBE_TYPE_PRF, prf, nullptr, &digestNid, nullptr)) {
                        digestNid = NID_undef;
                    }
                }
                const DigestWeight& digest = WeightOfDigest(digestNid);
                long long length = keyLength > 0 ? keyLength : 64;
                if (p->keylength != nullptr) {
                    length = std::max<long long>(
                        length, static_cast<long long>(std::min(CountOf(p->keylength), 1024.0)));
                }
                work += CountOf(p->iter) * digest.pbkdf2 * Blocks(length, digest.size);
            }
            O3(PBKDF2PARAM_free)(p);
        } else if (kdfNid == NID_id_scrypt) {
            SCRYPT_PARAMS* p = Unpack<SCRYPT_PARAMS>(O3(SCRYPT_PARAMS_it)(), kdf->parameter);
            if (p != nullptr) {
                work += CountOf(p->costParameter) * CountOf(p->blockSize) *
                        CountOf(p->parallelizationParameter) * kScryptUnit;
            }
            O3(SCRYPT_PARAMS_free)(p);
        }
        O3(PBE2PARAM_free)(pbe2);
        return work;
    }
    // PKCS#12's own algorithms derive the key and the IV, each in blocks of
    // the digest's size; PBES1's derivation is one run.
    int cipherNid = NID_undef;
    int digestNid = NID_undef;
    if (!O3(EVP_PBE_find)(EVP_PBE_TYPE_OUTER, nid, &cipherNid, &digestNid, nullptr)) {
        return 0; // unknown: fails before any work
    }
    const DigestWeight& digest = WeightOfDigest(digestNid);
    double blocks = 1;
    switch (nid) {
    case NID_pbe_WithSHA1And128BitRC4:
    case NID_pbe_WithSHA1And40BitRC4:
    case NID_pbe_WithSHA1And3_Key_TripleDES_CBC:
    case NID_pbe_WithSHA1And2_Key_TripleDES_CBC:
    case NID_pbe_WithSHA1And128BitRC2_CBC:
    case NID_pbe_WithSHA1And40BitRC2_CBC: {
        const EVP_CIPHER* cipher = CipherOf(cipherNid);
        blocks = cipher ? Blocks(O3(EVP_CIPHER_get_key_length)(cipher), digest.size) +
                              Blocks(O3(EVP_CIPHER_get_iv_length)(cipher), digest.size)
                        : 4;
        break;
    }
    default:
        break;
    }
    PBEPARAM* pbe = Unpack<PBEPARAM>(O3(PBEPARAM_it)(), parameter);
    const double work = pbe ? CountOf(pbe->iter) * digest.pkcs12 * blocks : 0;
    O3(PBEPARAM_free)(pbe);
    return work + static_cast<double>(bytes) * WeightOfCipher(cipherNid);
}

// The work weighed so far, and the bags and parts counted.
class Budget {
public:
    bool Spend(double work) {
        m_work += work;
        return Within();
    }
    bool Bags(long long bags, long long certificates, long long bytes) {
        m_bags += bags;
        m_work += static_cast<double>(bags) * kBagWeight +
                  static_cast<double>(certificates) * kCertificateWeight +
                  static_cast<double>(bytes) * kDecodeByte;
        return Within();
    }
    bool Elements(long long elements) {
        m_elements += elements;
        m_work += static_cast<double>(elements) * kElementWeight;
        return Within();
    }
    bool Within() const {
        return m_work <= kBound && m_bags <= kMaxBags && m_elements <= kMaxElements;
    }

private:
    double m_work = 0;
    long long m_bags = 0;
    long long m_elements = 0;
};

// DER (and BER) elements, read without building anything.
struct Element {
    unsigned char tag = 0; // the identifier's first byte
    const unsigned char* content = nullptr;
    const unsigned char* end = nullptr; // of the content; for an indefinite
                                        // length, of the end-of-contents mark
};

bool Skip(const unsigned char*& p, const unsigned char* end, int depth);

// Reads the element at p, which then points past it.
bool Read(const unsigned char*& p, const unsigned char* end, Element& element, int depth) {
    if (end - p < 2 || depth > 64) {
        return false;
    }
    element.tag = *p++;
    if ((element.tag & 0x1f) == 0x1f) {
        while (p < end && (*p & 0x80)) {
            ++p;
        }
        if (p++ >= end) {
            return false;
        }
    }
    if (p >= end) {
        return false;
    }
    const unsigned char first = *p++;
    if (first == 0x80) {
        // Indefinite: elements up to the end-of-contents mark.
        if (!(element.tag & 0x20)) {
            return false;
        }
        element.content = p;
        while (true) {
            if (end - p < 2) {
                return false;
            }
            if (p[0] == 0 && p[1] == 0) {
                element.end = p;
                p += 2;
                return true;
            }
            if (!Skip(p, end, depth + 1)) {
                return false;
            }
        }
    }
    size_t length = first;
    if (first & 0x80) {
        const int bytes = first & 0x7f;
        if (bytes > 8 || end - p < bytes) {
            return false;
        }
        length = 0;
        for (int i = 0; i < bytes; ++i) {
            // Room for one more byte, whatever the width of size_t.
            if (length > (std::numeric_limits<size_t>::max() >> 8)) {
                return false;
            }
            length = (length << 8) | *p++;
        }
    }
    if (static_cast<size_t>(end - p) < length) {
        return false;
    }
    element.content = p;
    element.end = p + length;
    p += length;
    return true;
}

bool Skip(const unsigned char*& p, const unsigned char* end, int depth) {
    Element ignored;
    return Read(p, end, ignored, depth);
}

// Counts the elements of DER data, nested ones included, as far as the data
// reads as DER: what a decoder may build from it before it fails. With
// `octets`, those inside octet strings (a certificate, a key) count too;
// without, an octet string is one element, kept whole. Stops beyond `limit`.
void CountElements(const unsigned char* p, const unsigned char* end, bool octets, long long& count,
                   long long limit, int depth) {
    while (p < end && count <= limit && depth <= 32) {
        Element element;
        if (!Read(p, end, element, 0)) {
            return;
        }
        ++count;
        const bool octet = element.tag == 0x04 || element.tag == 0x24;
        if (octet ? octets : (element.tag & 0x20) != 0) {
            CountElements(element.content, element.end, octets, count, limit, depth + 1);
        }
    }
}

long long ElementsOf(const unsigned char* data, long length, bool octets = true,
                     long long limit = kMaxElements) {
    long long count = 0;
    if (length > 0) {
        CountElements(data, data + length, octets, count, limit, 0);
    }
    return count;
}

// The encoded object identifiers of the bags counted here.
const unsigned char kBagOidPrefix[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x0a, 0x01};
constexpr unsigned char kCertBag = 3;
constexpr unsigned char kSafeContentsBag = 6;

// Counts the bags of safe contents (a sequence of bags), nested ones
// included, and the certificates among them. False when they are not
// well-formed or nest too deep, which the decoder refuses as well.
bool CountBags(const unsigned char* data, long length, long long& bags, long long& certificates,
               int depth) {
    if (depth > kMaxNesting || length < 0) {
        return false;
    }
    const unsigned char* p = data;
    const unsigned char* end = data + length;
    Element sequence;
    if (!Read(p, end, sequence, 0) || sequence.tag != 0x30) {
        return false;
    }
    p = sequence.content;
    while (p < sequence.end) {
        Element bag;
        if (!Read(p, sequence.end, bag, 0) || bag.tag != 0x30) {
            return false;
        }
        ++bags;
        const unsigned char* q = bag.content;
        Element oid;
        if (!Read(q, bag.end, oid, 0) || oid.tag != 0x06) {
            return false;
        }
        const size_t oidLength = static_cast<size_t>(oid.end - oid.content);
        if (oidLength != sizeof kBagOidPrefix + 1 ||
            memcmp(oid.content, kBagOidPrefix, sizeof kBagOidPrefix) != 0) {
            continue;
        }
        const unsigned char kind = oid.content[sizeof kBagOidPrefix];
        if (kind == kCertBag) {
            ++certificates;
        } else if (kind == kSafeContentsBag) {
            Element value;
            if (!Read(q, bag.end, value, 0) || value.tag != 0xa0 ||
                !CountBags(value.content, value.end - value.content, bags, certificates,
                           depth + 1)) {
                return false;
            }
        }
        if (bags > kMaxBags) {
            return false;
        }
    }
    return true;
}

// Counts the elements of a sequence.
bool CountElements(const ASN1_OCTET_STRING* data, long long& count) {
    if (data == nullptr) {
        return false;
    }
    const unsigned char* p = data->data;
    const unsigned char* end = p + data->length;
    Element sequence;
    if (!Read(p, end, sequence, 0) || sequence.tag != 0x30) {
        return false;
    }
    for (p = sequence.content; p < sequence.end; ++count) {
        if (!Skip(p, sequence.end, 0) || count >= kMaxParts) {
            return false;
        }
    }
    return true;
}

struct BagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const {
        OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(bags);
        while (O3(OPENSSL_sk_num)(stack) > 0) {
            O3(PKCS12_SAFEBAG_free)(static_cast<PKCS12_SAFEBAG*>(O3(OPENSSL_sk_pop)(stack)));
        }
        O3(OPENSSL_sk_free)(stack);
    }
};
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;

struct PartsFree {
    void operator()(STACK_OF(PKCS7) * parts) const {
        OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(parts);
        while (O3(OPENSSL_sk_num)(stack) > 0) {
            O3(PKCS7_free)(static_cast<PKCS7*>(O3(OPENSSL_sk_pop)(stack)));
        }
        O3(OPENSSL_sk_free)(stack);
    }
};
using Parts = std::unique_ptr<STACK_OF(PKCS7), PartsFree>;

int NumberOf(const void* stack) {
    return O3(OPENSSL_sk_num)(static_cast<const OPENSSL_STACK*>(stack));
}

const PKCS12_SAFEBAG* BagAt(const STACK_OF(PKCS12_SAFEBAG) * bags, int i) {
    return static_cast<const PKCS12_SAFEBAG*>(
        O3(OPENSSL_sk_value)(reinterpret_cast<const OPENSSL_STACK*>(bags), i));
}

// The first bag holding a key, in the order the parser meets them.
const PKCS12_SAFEBAG* FirstKeyBag(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    for (int i = 0; bags != nullptr && depth <= kMaxNesting && i < NumberOf(bags); ++i) {
        const PKCS12_SAFEBAG* bag = BagAt(bags, i);
        const int nid = O3(PKCS12_SAFEBAG_get_nid)(bag);
        if (nid == NID_keyBag || nid == NID_pkcs8ShroudedKeyBag) {
            return bag;
        }
        if (nid == NID_safeContentsBag) {
            if (const PKCS12_SAFEBAG* key =
                    FirstKeyBag(O3(PKCS12_SAFEBAG_get0_safes)(bag), depth + 1)) {
                return key;
            }
        }
    }
    return nullptr;
}

// The work of decrypting a shrouded key.
double KeyWork(const PKCS12_SAFEBAG* bag) {
    if (O3(PKCS12_SAFEBAG_get_nid)(bag) != NID_pkcs8ShroudedKeyBag) {
        return 0;
    }
    const X509_SIG* key = O3(PKCS12_SAFEBAG_get0_pkcs8)(bag);
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    if (key == nullptr) {
        return 0;
    }
    O3(X509_SIG_get0)(key, &algorithm, &digest);
    return algorithm ? WorkOf(algorithm, digest ? digest->length : 0) : 0;
}

// A string attribute's string, when the attribute is one.
const ASN1_STRING* StringOf(const ASN1_TYPE* attribute) {
    if (attribute == nullptr) {
        return nullptr;
    }
    switch (attribute->type) {
    case V_ASN1_BOOLEAN:
    case V_ASN1_NULL:
    case V_ASN1_OBJECT:
        return nullptr;
    default:
        return attribute->value.asn1_string;
    }
}

class Parse {
public:
    Parse(const char* pass, EVP_PKEY** pkey, Budget& budget)
        : m_pass(pass), m_pkey(pkey), m_budget(budget) {}
    ~Parse() {
        for (X509* certificate : m_certificates) {
            O3(X509_free)(certificate);
        }
    }

    // The key bag whose work was weighed before the parse.
    void SetWeighedKey(const PKCS12_SAFEBAG* bag) { m_weighedKey = bag; }

    bool ParseBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
        if (depth > kMaxNesting) {
            return false;
        }
        for (int i = 0; i < NumberOf(bags); ++i) {
            if (!ParseBag(BagAt(bags, i), depth)) {
                return false;
            }
        }
        return true;
    }

    std::vector<X509*>& certificates() { return m_certificates; }

private:
    bool ParseBag(const PKCS12_SAFEBAG* bag, int depth) {
        switch (O3(PKCS12_SAFEBAG_get_nid)(bag)) {
        case NID_keyBag:
            if (m_pkey == nullptr || *m_pkey != nullptr) {
                return true;
            }
            *m_pkey = O3(EVP_PKCS82PKEY)(O3(PKCS12_SAFEBAG_get0_p8inf)(bag));
            return *m_pkey != nullptr;
        case NID_pkcs8ShroudedKeyBag: {
            if (m_pkey == nullptr || *m_pkey != nullptr) {
                return true;
            }
            if (bag != m_weighedKey && !m_budget.Spend(KeyWork(bag))) {
                m_refused = true;
                return false;
            }
            PKCS8_PRIV_KEY_INFO* p8 = DecryptKey(bag);
            if (p8 == nullptr) {
                return false;
            }
            *m_pkey = O3(EVP_PKCS82PKEY)(p8);
            O3(PKCS8_PRIV_KEY_INFO_free)(p8);
            return *m_pkey != nullptr;
        }
        case NID_certBag:
            return Certificate(bag);
        case NID_safeContentsBag:
            return ParseBags(O3(PKCS12_SAFEBAG_get0_safes)(bag), depth + 1);
        default:
            return true;
        }
    }

    // The key, decrypted and weighed before it is built.
    PKCS8_PRIV_KEY_INFO* DecryptKey(const PKCS12_SAFEBAG* bag) {
        const X509_SIG* key = O3(PKCS12_SAFEBAG_get0_pkcs8)(bag);
        const X509_ALGOR* algorithm = nullptr;
        const ASN1_OCTET_STRING* data = nullptr;
        if (key == nullptr) {
            return nullptr;
        }
        O3(X509_SIG_get0)(key, &algorithm, &data);
        unsigned char* plain = nullptr;
        int length = 0;
        if (algorithm == nullptr || data == nullptr ||
            !O3(PKCS12_pbe_crypt)(algorithm, m_pass, -1, data->data, data->length, &plain, &length,
                                  0)) {
            vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR, "PKCS12_parse");
            return nullptr;
        }
        PKCS8_PRIV_KEY_INFO* p8 = nullptr;
        if (!m_budget.Elements(ElementsOf(plain, length))) {
            m_refused = true;
        } else {
            const unsigned char* p = plain;
            p8 = O3(d2i_PKCS8_PRIV_KEY_INFO)(nullptr, &p, length);
        }
        O3(OPENSSL_cleanse)(plain, static_cast<size_t>(length));
        O3(CRYPTO_free)(plain, OPENSSL_FILE, OPENSSL_LINE);
        return p8;
    }

    bool Certificate(const PKCS12_SAFEBAG* bag) {
        if (O3(PKCS12_SAFEBAG_get_bag_nid)(bag) != NID_x509Certificate) {
            return true;
        }
        X509* certificate = O3(PKCS12_SAFEBAG_get1_cert)(bag);
        if (certificate == nullptr) {
            return false;
        }
        m_certificates.push_back(certificate);
        const ASN1_STRING* keyId = StringOf(O3(PKCS12_SAFEBAG_get0_attr)(bag, NID_localKeyID));
        if (keyId != nullptr && !O3(X509_keyid_set1)(certificate, keyId->data, keyId->length)) {
            return false;
        }
        const ASN1_STRING* name = StringOf(O3(PKCS12_SAFEBAG_get0_attr)(bag, NID_friendlyName));
        if (name != nullptr) {
            unsigned char* text = nullptr;
            const int length = O3(ASN1_STRING_to_UTF8)(&text, name);
            if (length >= 0) {
                const int set = O3(X509_alias_set1)(certificate, text, length);
                O3(CRYPTO_free)(text, OPENSSL_FILE, OPENSSL_LINE);
                if (!set) {
                    return false;
                }
            }
        }
        return true;
    }

public:
    bool refused() const { return m_refused; }
    void Refuse() { m_refused = true; }

private:
    const char* m_pass;
    EVP_PKEY** m_pkey;
    Budget& m_budget;
    const PKCS12_SAFEBAG* m_weighedKey = nullptr;
    std::vector<X509*> m_certificates;
    bool m_refused = false;
};

// Decrypts an encrypted part and builds its bags, once they are weighed.
Bags DecryptPart(const PKCS7* part, const char* pass, Budget& budget, bool& refused) {
    const X509_ALGOR* algorithm = part->d.encrypted->enc_data->algorithm;
    const ASN1_OCTET_STRING* data = part->d.encrypted->enc_data->enc_data;
    unsigned char* plain = nullptr;
    int length = 0;
    if (!O3(PKCS12_pbe_crypt)(algorithm, pass, -1, data->data, data->length, &plain, &length, 0)) {
        vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR, "PKCS12_parse");
        return nullptr;
    }
    long long bags = 0;
    long long certificates = 0;
    Bags result;
    if (!CountBags(plain, length, bags, certificates, 0)) {
        // Not bags, or more of them than any file holds.
        refused = bags > kMaxBags;
    } else if (!budget.Bags(bags, certificates, length) ||
               !budget.Elements(ElementsOf(plain, length))) {
        refused = true;
    } else {
        const unsigned char* p = plain;
        result.reset(reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(
            O3(ASN1_item_d2i)(nullptr, &p, length, O3(PKCS12_SAFEBAGS_it)())));
    }
    O3(OPENSSL_cleanse)(plain, static_cast<size_t>(length));
    O3(CRYPTO_free)(plain, OPENSSL_FILE, OPENSSL_LINE);
    return result;
}

enum class Outcome { Parsed, Failed, MacFailed, Refused };

// The file's contents (the structure is opaque; its field is found through
// the structure's public template).
const PKCS7* ContentsOf(const PKCS12* p12) {
    const ASN1_ITEM* item = O3(PKCS12_it)();
    for (long i = 0; item != nullptr && i < item->tcount; ++i) {
        const ASN1_TEMPLATE& field = item->templates[i];
        if (field.field_name != nullptr && strcmp(field.field_name, "authsafes") == 0) {
            return *reinterpret_cast<PKCS7* const*>(reinterpret_cast<const char*>(p12) +
                                                    field.offset);
        }
    }
    return nullptr;
}

// Each step below returns Outcome::Parsed when the parse goes on.

// The contents and the MAC, weighed before any work: the parts are counted
// as they would be decoded, and the MAC's derivation is weighed.
Outcome WeighContentsAndMac(PKCS12* p12, bool mac, bool empty, Budget& budget) {
    long long partCount = 0;
    const PKCS7* contents = ContentsOf(p12);
    if (contents == nullptr || O3(OBJ_obj2nid)(contents->type) != NID_pkcs7_data ||
        !CountElements(contents->d.data, partCount)) {
        return partCount >= kMaxParts ? Outcome::Refused : Outcome::Failed;
    }
    // The parts themselves, as they are decoded (a signed part holds
    // certificates of its own); the data in them is counted part by part.
    if (ElementsOf(contents->d.data->data, contents->d.data->length, false, kMaxPartsElements) >
        kMaxPartsElements) {
        return Outcome::Refused;
    }
    if (mac) {
        const X509_ALGOR* digest = nullptr;
        const ASN1_INTEGER* iterations = nullptr;
        O3(PKCS12_get0_mac)(nullptr, &digest, nullptr, &iterations, p12);
        const ASN1_OBJECT* object = nullptr;
        if (digest != nullptr) {
            O3(X509_ALGOR_get0)(&object, nullptr, nullptr, digest);
        }
        const DigestWeight& weight = WeightOfDigest(object ? O3(OBJ_obj2nid)(object) : NID_undef);
        const double once = CountOf(iterations) * weight.pkcs12 * Blocks(weight.size, weight.size) +
                            static_cast<double>(contents->d.data->length) * weight.hmac;
        if (!budget.Spend(once * (empty ? 2 : 1))) {
            return Outcome::Refused;
        }
    }
    return Outcome::Parsed;
}

// The parts: each encrypted one's work weighed, the plain ones' bags weighed
// and built into plain (their places in parts emptied), and the first key of
// the plain parts weighed and kept in weighedKey.
Outcome WeighParts(STACK_OF(PKCS7) * parts, std::vector<Bags>& plain, Budget& budget,
                   const PKCS12_SAFEBAG*& weighedKey) {
    OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(parts);
    // The first key of the plain parts is weighed even when an encrypted
    // part before it may hold the key that is taken (no writer makes both).
    for (int i = 0; i < NumberOf(parts); ++i) {
        PKCS7* part = static_cast<PKCS7*>(O3(OPENSSL_sk_value)(stack, i));
        const int nid = O3(OBJ_obj2nid)(part->type);
        if (nid == NID_pkcs7_data) {
            long long bags = 0;
            long long certificates = 0;
            const ASN1_OCTET_STRING* data = part->d.data;
            if (data == nullptr) {
                return Outcome::Failed;
            }
            if (!CountBags(data->data, data->length, bags, certificates, 0)) {
                return bags > kMaxBags ? Outcome::Refused : Outcome::Failed;
            }
            if (!budget.Bags(bags, certificates, data->length) ||
                !budget.Elements(ElementsOf(data->data, data->length))) {
                return Outcome::Refused;
            }
            plain[static_cast<size_t>(i)].reset(O3(PKCS12_unpack_p7data)(part));
            if (!plain[static_cast<size_t>(i)]) {
                return Outcome::Failed;
            }
            // The contents are bags now.
            O3(OPENSSL_sk_set)(stack, i, nullptr);
            O3(PKCS7_free)(part);
            if (weighedKey == nullptr) {
                weighedKey = FirstKeyBag(plain[static_cast<size_t>(i)].get(), 0);
                if (weighedKey != nullptr && !budget.Spend(KeyWork(weighedKey))) {
                    return Outcome::Refused;
                }
            }
        } else if (nid == NID_pkcs7_encrypted) {
            if (part->d.encrypted == nullptr || part->d.encrypted->enc_data == nullptr ||
                part->d.encrypted->enc_data->algorithm == nullptr ||
                part->d.encrypted->enc_data->enc_data == nullptr) {
                return Outcome::Failed;
            }
            if (!budget.Spend(WorkOf(part->d.encrypted->enc_data->algorithm,
                                     part->d.encrypted->enc_data->enc_data->length))) {
                return Outcome::Refused;
            }
        }
    }
    return Outcome::Parsed;
}

// The MAC, with an empty password in either form ("" is what most writers
// mean; a MAC that matches both cannot be made); pass becomes the form that
// matched. Without a MAC an empty password is no password.
Outcome VerifyMac(PKCS12* p12, bool mac, bool empty, const char*& pass) {
    if (!mac) {
        pass = nullptr;
    } else {
        if (empty) {
            if (O3(PKCS12_verify_mac)(p12, "", 0)) {
                pass = "";
            } else if (O3(PKCS12_verify_mac)(p12, nullptr, 0)) {
                pass = nullptr;
            } else {
                vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE, "PKCS12_parse");
                return Outcome::MacFailed;
            }
        } else if (!O3(PKCS12_verify_mac)(p12, pass, -1)) {
            vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE, "PKCS12_parse");
            return Outcome::MacFailed;
        }
    }
    return Outcome::Parsed;
}

// The bags of every part, in file order: the plain ones built already, the
// encrypted ones decrypted here, once each.
Outcome ParseParts(Parse& parse, STACK_OF(PKCS7) * parts, std::vector<Bags>& plain,
                   const char* pass, Budget& budget) {
    OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(parts);
    for (int i = 0; i < NumberOf(parts); ++i) {
        Bags bags = std::move(plain[static_cast<size_t>(i)]);
        if (!bags) {
            const PKCS7* part = static_cast<const PKCS7*>(O3(OPENSSL_sk_value)(stack, i));
            if (O3(OBJ_obj2nid)(part->type) != NID_pkcs7_encrypted) {
                continue;
            }
            bool refused = false;
            bags = DecryptPart(part, pass, budget, refused);
            if (refused) {
                return Outcome::Refused;
            }
            if (!bags) {
                return Outcome::Failed;
            }
        }
        if (!parse.ParseBags(bags.get(), 0)) {
            return parse.refused() ? Outcome::Refused : Outcome::Failed;
        }
    }
    return Outcome::Parsed;
}

// The key's certificate: the first that matches it; the others for the
// caller's list, when it asks for one. A certificate handed out is set to
// null in certificates.
Outcome ChooseCertificate(std::vector<X509*>& certificates, EVP_PKEY** pkey, X509** cert,
                          STACK_OF(X509) * *ca) {
    for (X509*& certificate : certificates) {
        if (pkey != nullptr && *pkey != nullptr && cert != nullptr && *cert == nullptr) {
            O3(ERR_set_mark)();
            const int match = O3(X509_check_private_key)(certificate, *pkey);
            O3(ERR_pop_to_mark)();
            if (match) {
                *cert = certificate;
                certificate = nullptr;
                continue;
            }
        }
        if (ca != nullptr) {
            if (*ca == nullptr) {
                *ca = reinterpret_cast<STACK_OF(X509)*>(O3(OPENSSL_sk_new_null)());
            }
            if (*ca == nullptr ||
                !O3(OPENSSL_sk_push)(reinterpret_cast<OPENSSL_STACK*>(*ca), certificate)) {
                return Outcome::Failed;
            }
            certificate = nullptr;
        }
    }
    return Outcome::Parsed;
}

Outcome ParseFile(PKCS12* p12, const char* pass, EVP_PKEY** pkey, X509** cert,
                  STACK_OF(X509) * *ca) {
    Budget budget;
    const bool empty = pass == nullptr || *pass == '\0';
    const bool mac = O3(PKCS12_mac_present)(p12);
    // A password is checked against the MAC: a file without one is read
    // only with an empty password, as OpenSSL 3.0 does.
    if (!mac && !empty) {
        vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_MAC_ABSENT, "PKCS12_parse");
        vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE, "PKCS12_parse");
        return Outcome::MacFailed;
    }
    Outcome outcome = WeighContentsAndMac(p12, mac, empty, budget);
    if (outcome != Outcome::Parsed) {
        return outcome;
    }

    Parts parts(O3(PKCS12_unpack_authsafes)(p12));
    if (!parts) {
        return Outcome::Failed;
    }
    std::vector<Bags> plain(static_cast<size_t>(NumberOf(parts.get())));
    const PKCS12_SAFEBAG* weighedKey = nullptr;
    outcome = WeighParts(parts.get(), plain, budget, weighedKey);
    if (outcome != Outcome::Parsed) {
        return outcome;
    }

    outcome = VerifyMac(p12, mac, empty, pass);
    if (outcome != Outcome::Parsed) {
        return outcome;
    }

    Parse parse(pass, pkey, budget);
    parse.SetWeighedKey(weighedKey);
    outcome = ParseParts(parse, parts.get(), plain, pass, budget);
    if (outcome != Outcome::Parsed) {
        return outcome;
    }
    return ChooseCertificate(parse.certificates(), pkey, cert, ca);
}

} // namespace

// Files with legacy algorithms (RC2-40, 3DES: `openssl pkcs12 -legacy`) need
// the legacy provider; current files (AES, PBKDF2) the default one.
VTL_DEFINE(int, PKCS12_parse,
           (v098::PKCS12 * p12, const char* pass, v098::EVP_PKEY** pkey, v098::X509** cert,
            v098::STACK** ca)) {
    vtl::load_providers();
    ::PKCS12* file = reinterpret_cast<::PKCS12*>(p12);
    ::EVP_PKEY** key = reinterpret_cast<::EVP_PKEY**>(pkey);
    ::X509** certificate = reinterpret_cast<::X509**>(cert);
    STACK_OF(X509)** others = reinterpret_cast<STACK_OF(X509)**>(ca);
    if (file == nullptr) {
        return O3(PKCS12_parse)(nullptr, pass, key, certificate, others);
    }
    if (key != nullptr) {
        *key = nullptr;
    }
    if (certificate != nullptr) {
        *certificate = nullptr;
    }
    const Outcome outcome = ParseFile(file, pass, key, certificate, others);
    if (outcome == Outcome::Parsed) {
        return 1;
    }
    if (key != nullptr) {
        O3(EVP_PKEY_free)(*key);
        *key = nullptr;
    }
    if (certificate != nullptr) {
        O3(X509_free)(*certificate);
        *certificate = nullptr;
    }
    if (outcome == Outcome::Refused) {
        O3(ERR_clear_error)();
    }
    if (outcome != Outcome::MacFailed) {
        vtl::put_error(ERR_LIB_PKCS12, PKCS12_R_PARSE_ERROR, "PKCS12_parse");
    }
    return 0;
}

// The outer structure of a file in memory is counted before it is decoded:
// one that would build more than kMaxOuterElements elements (certificates
// of a signed file, which PKCS12_parse refuses anyway) fails as unreadable.
VTL_DEFINE(v098::PKCS12*, d2i_PKCS12_bio, (v098::BIO * bp, v098::PKCS12** p12)) {
    ::BIO* in = reinterpret_cast<::BIO*>(bp);
    if (in != nullptr && O3(BIO_method_type)(in) == BIO_TYPE_MEM) {
        char* data = nullptr;
        const long length = O3(BIO_ctrl)(in, BIO_CTRL_INFO, 0, &data);
        if (data != nullptr && length > 0 &&
            ElementsOf(reinterpret_cast<const unsigned char*>(data), length, false,
                       kMaxOuterElements) > kMaxOuterElements) {
            vtl::put_error(ERR_LIB_ASN1, ASN1_R_TOO_LONG, "d2i_PKCS12_bio");
            return nullptr;
        }
    }
    return reinterpret_cast<v098::PKCS12*>(
        O3(d2i_PKCS12_bio)(in, reinterpret_cast<::PKCS12**>(p12)));
}
