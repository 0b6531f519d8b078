/*
 * Registers TLS error texts, ciphers and digests with the crypto library and keeps its own tables
 * of the methods the TLS layer asks for by name. SSL_library_init first registers the algorithms,
 * then builds the compression list, and last looks up the wanted names, since a lookup finds only
 * what is already registered. TlsCipherMethod and TlsDigestMethod read the filled tables and never
 * query the library. Those tables are written without a lock, so initialisation has to finish
 * before other threads read them; the compression list is built under a library lock.
 */
#include "TlsInitialization.h"

#include <cstring>
#include <initializer_list>

namespace {

// Error codes of the TLS library: library 20, packed as the crypto library
// packs them (library << 24 | function << 12 | reason).
const unsigned long kTlsLibrary = 20;

// Keeps the low 12 bits and moves them above the reason field: Function(115) is 0x73 << 12, or
// 0x73000. A number above 4095 would lose its upper bits.
constexpr unsigned long Function(unsigned long f) {
    return (f & 0xfff) << 12;
}
constexpr unsigned long Reason(unsigned long r) {
    return r & 0xfff;
}

// The library keeps pointers to these tables and fills in the library
// number, so they stay writable and live for the whole process.
ERR_STRING_DATA g_tlsFunctionTexts[] = {
    {Function(115), "SSL23_ACCEPT"},
    {Function(117), "SSL23_CONNECT"},
    {Function(128), "SSL3_ACCEPT"},
    {Function(132), "SSL3_CONNECT"},
    {Function(143), "SSL3_GET_RECORD"},
    {Function(148), "SSL3_READ_BYTES"},
    {Function(168), "SSL_CTX_check_private_key"},
    {Function(169), "SSL_CTX_new"},
    {Function(171), "SSL_CTX_use_certificate"},
    {Function(173), "SSL_CTX_use_certificate_file"},
    {Function(174), "SSL_CTX_use_PrivateKey"},
    {Function(176), "SSL_CTX_use_PrivateKey_file"},
    {Function(180), "SSL_do_handshake"},
    {Function(185), "SSL_load_client_CA_file"},
    {Function(186), "SSL_new"},
    {Function(192), "SSL_set_fd"},
    {Function(208), "SSL_write"},
    {Function(220), "SSL_CTX_use_certificate_chain_file"},
    {Function(223), "SSL_read"},
    {Function(224), "SSL_shutdown"},
    {0, nullptr},
};

ERR_STRING_DATA g_tlsReasonTexts[] = {
    {Reason(107), "bad decompression"},
    {Reason(113), "bad mac decode"},
    {Reason(134), "certificate verify failed"},
    {Reason(141), "compression failure"},
    {Reason(147), "decryption failed"},
    {Reason(155), "https proxy request"},
    {Reason(156), "http request"},
    {Reason(159), "length mismatch"},
    {Reason(177), "no certificate assigned"},
    {Reason(181), "no ciphers available"},
    {Reason(190), "no private key assigned"},
    {Reason(193), "no shared cipher"},
    {Reason(195), "null ssl ctx passed"},
    {Reason(199), "peer did not return a certificate"},
    {Reason(207), "protocol is shutdown"},
    {Reason(211), "read bio not set"},
    {Reason(213), "record length mismatch"},
    {Reason(229), "ssl handshake failure"},
    {Reason(247), "unknown cipher returned"},
    {Reason(252), "unknown protocol"},
    {Reason(258), "unsupported protocol"},
    {Reason(260), "write bio not set"},
    {Reason(267), "wrong version number"},
    {Reason(276), "uninitialized"},
    {0, nullptr},
};

// Names under which the TLS layer looks its methods up.
const char* const kTlsCipherNames[] = {"DES-CBC",  "DES-EDE3-CBC", "RC4",        "RC2-CBC",
                                       "IDEA-CBC", "AES-128-CBC",  "AES-256-CBC"};
const char* const kTlsDigestNames[] = {"MD5", "SHA1"};
// Derived from the name list, so a name added there also enlarges the method table and the loops
// over it.
const std::size_t kTlsCipherCount = sizeof kTlsCipherNames / sizeof kTlsCipherNames[0];
const std::size_t kTlsDigestCount = sizeof kTlsDigestNames / sizeof kTlsDigestNames[0];

// Runs parallel to kTlsCipherNames: entry i holds the method for name i, so both must keep the
// same order.
const EVP_CIPHER* g_tlsCiphers[kTlsCipherCount];
const EVP_MD* g_tlsDigests[kTlsDigestCount];

struct DigestAlias {
    const char* name;
    const char* alias;
};

// The leading members of a 0.9.8 compression method, which the TLS layer
// reads: its object identifier (NID_undef when the library has no zlib) and
// its name.
struct CompressionMethodHead {
    int type;
    const char* name;
};

// The cast holds only while the library's method structure starts with these two members in this
// order. The pointer is not checked here; callers test for null before reading through it.
const CompressionMethodHead* Head(const COMP_METHOD* method) {
    return reinterpret_cast<const CompressionMethodHead*>(method);
}

// A compression method of the TLS layer.
struct TlsCompression {
    int id;
    const char* name;
    COMP_METHOD* method;
};

const int kZlibCompressionId = 1;
const int kLockSsl = 16;
const int kNameTypeDigest = OBJ_NAME_TYPE_MD_METH;
const int kNameAlias = OBJ_NAME_ALIAS;

// Guarded by lock kLockSsl. Null means not built yet; a list without entries counts as built.
STACK* g_compressionMethods = nullptr;

// The stack passes pointers to its elements, hence the double indirection before the cast. A
// negative result puts the lower id first: ids 1 and 3 give -2.
int CompareCompressions(const char* const* a, const char* const* b) {
    const TlsCompression* left = reinterpret_cast<const TlsCompression*>(*a);
    const TlsCompression* right = reinterpret_cast<const TlsCompression*>(*b);
    return left->id - right->id;
}

void LoadCompressionMethods() {
    CRYPTO_lock(CRYPTO_LOCK | CRYPTO_WRITE, kLockSsl, __FILE__, __LINE__);
    if (g_compressionMethods == nullptr) {
        // The list is kept for the life of the process, so its allocations stay out of the
        // library's memory-leak records. The matching enable must run on every path out of this
        // block.
        CRYPTO_mem_ctrl(CRYPTO_MEM_CHECK_DISABLE);
        STACK* methods = sk_new(CompareCompressions);
        if (methods != nullptr) {
            // Comes from the library's allocator because CRYPTO_free releases it. The memory is
            // raw, so all three members are set before the entry is pushed.
            auto* zlib = static_cast<TlsCompression*>(
                CRYPTO_malloc(static_cast<int>(sizeof(TlsCompression)), __FILE__, __LINE__));
            if (zlib != nullptr) {
                zlib->method = COMP_zlib();
                // Without zlib the library answers with a method of no type.
                if (zlib->method == nullptr || Head(zlib->method)->type == NID_undef) {
                    CRYPTO_free(zlib);
                } else {
                    zlib->id = kZlibCompressionId;
                    zlib->name = Head(zlib->method)->name;
                    // sk_push returns the new element count, so 0 means the stack did not take the
                    // entry and it still belongs to this function.
                    if (sk_push(methods, reinterpret_cast<char*>(zlib)) == 0) {
                        CRYPTO_free(zlib);
                    }
                }
            }
            sk_sort(methods);
            // Stored even when empty, so a library without zlib is not asked again. Only a failed
            // sk_new leaves the pointer null and lets the next call retry.
            g_compressionMethods = methods;
        }
        CRYPTO_mem_ctrl(CRYPTO_MEM_CHECK_ENABLE);
    }
    CRYPTO_lock(CRYPTO_UNLOCK | CRYPTO_WRITE, kLockSsl, __FILE__, __LINE__);
}

void AddDigestWithAliases(const EVP_MD* digest, const char* name,
                          std::initializer_list<const char*> aliases) {
    if (digest == nullptr) {
        return;
    }
    EVP_add_digest(digest);
    for (const char* alias : aliases) {
        // With the alias flag the data is another name, not a method: looking up "ssl3-md5" leads
        // to "MD5" and from there to the digest. The name table keeps these pointers without
        // copying the text, so pass string literals.
        OBJ_NAME_add(alias, kNameTypeDigest | kNameAlias, name);
    }
}

} // namespace

extern "C" {

void ERR_load_SSL_strings(void) {
    // The first function entry serves as the probe for both tables: 20 << 24 | 115 << 12 is
    // 0x14073000. Once loaded, the entry already contains the library number, and OR-ing it in
    // again changes nothing.
    const unsigned long firstFunction = (kTlsLibrary << 24) | g_tlsFunctionTexts[0].error;
    if (ERR_func_error_string(firstFunction) == nullptr) {
        ERR_load_strings(static_cast<int>(kTlsLibrary), g_tlsFunctionTexts);
        ERR_load_strings(static_cast<int>(kTlsLibrary), g_tlsReasonTexts);
    }
}

int SSL_library_init(void) {
    // A cipher left out of the library build comes back as null.
    const EVP_CIPHER* const ciphers[] = {EVP_des_cbc(),     EVP_des_ede3_cbc(), EVP_idea_cbc(),
                                         EVP_rc4(),         EVP_rc2_cbc(),      EVP_aes_128_cbc(),
                                         EVP_aes_192_cbc(), EVP_aes_256_cbc()};
    for (const EVP_CIPHER* cipher : ciphers) {
        if (cipher != nullptr) {
            EVP_add_cipher(cipher);
        }
    }

    AddDigestWithAliases(EVP_md5(), "MD5", {"ssl2-md5", "ssl3-md5"});
    const EVP_MD* sha1 = EVP_sha1();
    AddDigestWithAliases(sha1, "SHA1", {"ssl3-sha1"});
    if (sha1 != nullptr) {
        // Points to "RSA-SHA1", a name that registering SHA-1 adds as an alias of its own, so it
        // resolves in two steps and makes sense only when the digest exists.
        OBJ_NAME_add("RSA-SHA1-2", kNameTypeDigest | kNameAlias, "RSA-SHA1");
    }
    AddDigestWithAliases(EVP_sha224(), "SHA224", {});
    AddDigestWithAliases(EVP_sha256(), "SHA256", {});
    AddDigestWithAliases(EVP_sha384(), "SHA384", {});
    AddDigestWithAliases(EVP_sha512(), "SHA512", {});
    AddDigestWithAliases(EVP_dss1(), "DSA-SHA1", {"DSA-SHA1-old", "DSS1", "dss1"});
    AddDigestWithAliases(EVP_ecdsa(), "ecdsa-with-SHA1", {});

    LoadCompressionMethods();

    for (std::size_t i = 0; i < kTlsCipherCount; ++i) {
        // A cipher missing from the library build leaves null here. AES-192 is registered above
        // but is not in the name list, so TlsCipherMethod returns null for it.
        g_tlsCiphers[i] = EVP_get_cipherbyname(kTlsCipherNames[i]);
    }
    for (std::size_t i = 0; i < kTlsDigestCount; ++i) {
        g_tlsDigests[i] = EVP_get_digestbyname(kTlsDigestNames[i]);
    }
    return 1;
}
}

// The comparison is case-sensitive and reads name without a null check: "AES-128-CBC" matches,
// "aes-128-cbc" does not.
const EVP_CIPHER* TlsCipherMethod(const char* name) {
    for (std::size_t i = 0; i < kTlsCipherCount; ++i) {
        if (std::strcmp(kTlsCipherNames[i], name) == 0) {
            return g_tlsCiphers[i];
        }
    }
    return nullptr;
}

// Knows only "MD5" and "SHA1"; aliases such as "ssl3-sha1" and the registered SHA-2 digests give
// null here and must be looked up through the library.
const EVP_MD* TlsDigestMethod(const char* name) {
    for (std::size_t i = 0; i < kTlsDigestCount; ++i) {
        if (std::strcmp(kTlsDigestNames[i], name) == 0) {
            return g_tlsDigests[i];
        }
    }
    return nullptr;
}
