// The main calls of each family behave as a 0.9.8 caller expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <link.h>
#include <unistd.h>

#include "CryptoLibrary.h"
#include "TempFolder.h"

namespace {

class Calls : public testing::Test {
protected:
    Calls() : m_library(ShippedFolder(), kLibrary4), a(m_library.api) {}

    void SetUp() override {
        ASSERT_TRUE(m_library.loaded()) << m_library.path();
        a.ERR_load_crypto_strings();
        a.OPENSSL_add_all_algorithms_noconf();
    }

    void TearDown() override {
        a.EVP_cleanup();
        a.ERR_remove_state(0);
        a.ERR_free_strings();
        a.CRYPTO_cleanup_all_ex_data();
    }

    std::string Contents(BIO* bio) {
        BUF_MEM* buffer = nullptr;
        if (a.BIO_ctrl(bio, BIO_C_GET_BUF_MEM_PTR, 0, &buffer) <= 0 || !buffer) {
            return {};
        }
        return std::string(buffer->data, static_cast<size_t>(buffer->length));
    }

    // A read-only memory stream over a copy of `text` that lives as long as the test.
    BIO* MemoryFrom(const std::string& text) {
        m_kept.push_back(text);
        return a.BIO_new_mem_buf(const_cast<char*>(m_kept.back().data()),
                                 static_cast<int>(m_kept.back().size()));
    }

    EVP_PKEY* NewKey() {
        EVP_PKEY* key = a.EVP_PKEY_new();
        RSA* rsa = a.RSA_generate_key(1024, 65537, nullptr, nullptr);
        if (!key || !rsa || !a.EVP_PKEY_assign(key, EVP_PKEY_RSA, reinterpret_cast<char*>(rsa))) {
            a.RSA_free(rsa);
            a.EVP_PKEY_free(key);
            return nullptr;
        }
        return key;
    }

    // A self-signed certificate as the component builds one.
    X509* NewCertificate(EVP_PKEY* key, const char* common_name) {
        X509* x = a.X509_new();
        X509_NAME* name = a.X509_NAME_new();
        ASN1_INTEGER* serial = a.ASN1_INTEGER_new();
        ASN1_TIME* now = a.X509_gmtime_adj(nullptr, 0);
        ASN1_TIME* later = a.X509_gmtime_adj(nullptr, 3600L * 24 * 365);
        bool ok = x && name && serial && now && later && a.X509_set_version(x, 2) &&
                  a.ASN1_INTEGER_set(serial, 0x1234) && a.X509_set_serialNumber(x, serial) &&
                  a.X509_NAME_add_entry_by_NID(
                      name, NID_commonName, MBSTRING_ASC,
                      reinterpret_cast<unsigned char*>(const_cast<char*>(common_name)),
                      static_cast<int>(strlen(common_name)), -1, 0) &&
                  a.X509_set_subject_name(x, name) && a.X509_set_issuer_name(x, name) &&
                  a.X509_set_notBefore(x, now) && a.X509_set_notAfter(x, later) &&
                  a.X509_set_pubkey(x, key) && a.X509_sign(x, key, a.EVP_sha1()) > 0;
        a.ASN1_UTCTIME_free(later);
        a.ASN1_UTCTIME_free(now);
        a.ASN1_INTEGER_free(serial);
        a.X509_NAME_free(name);
        if (!ok) {
            a.X509_free(x);
            return nullptr;
        }
        return x;
    }

    std::string CommonName(X509* x) {
        X509_NAME* subject = a.X509_get_subject_name(x);
        const int index = subject ? a.X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
        if (index < 0) {
            return {};
        }
        ASN1_STRING* value = a.X509_NAME_ENTRY_get_data(a.X509_NAME_get_entry(subject, index));
        return value ? std::string(reinterpret_cast<char*>(value->data),
                                   static_cast<size_t>(value->length))
                     : "";
    }

    CryptoLibrary m_library;
    CryptoApi& a;
    std::list<std::string> m_kept;
};

std::string Hex(const unsigned char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

int PassPhrase(char* buffer, int size, int, void* user) {
    const std::string& phrase = *static_cast<const std::string*>(user);
    if (size < static_cast<int>(phrase.size())) {
        return 0;
    }
    memcpy(buffer, phrase.data(), phrase.size());
    return static_cast<int>(phrase.size());
}

TEST_F(Calls, Sha1OfAbc) {
    unsigned char digest[20];
    const unsigned char text[] = "abc";
    ASSERT_EQ(a.SHA1(text, 3, digest), digest);
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(a.SHA1(text, 0, nullptr), 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709")
        << "the empty text, into the library's own buffer";
    const std::string million(1000000, 'a');
    a.SHA1(reinterpret_cast<const unsigned char*>(million.data()), million.size(), digest);
    EXPECT_EQ(Hex(digest, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_F(Calls, DigestHmacAndCipherContextsInCallerStorage) {
    EVP_MD_CTX md;
    a.EVP_MD_CTX_init(&md);
    unsigned char digest[64];
    unsigned int length = 0;
    ASSERT_EQ(a.EVP_DigestInit_ex(&md, a.EVP_sha1(), nullptr), 1);
    ASSERT_EQ(a.EVP_DigestUpdate(&md, "ab", 2), 1);
    EVP_MD_CTX copy;
    a.EVP_MD_CTX_init(&copy);
    ASSERT_EQ(a.EVP_MD_CTX_copy_ex(&copy, &md), 1);
    ASSERT_EQ(a.EVP_DigestUpdate(&copy, "c", 1), 1);
    ASSERT_EQ(a.EVP_DigestFinal_ex(&copy, digest, &length), 1);
    EXPECT_EQ(Hex(digest, length), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(a.EVP_MD_size(a.EVP_MD_CTX_md(&md)), 20);
    EXPECT_EQ(a.EVP_MD_CTX_cleanup(&copy), 1);
    EXPECT_EQ(a.EVP_MD_CTX_cleanup(&md), 1);

    HMAC_CTX hmac;
    a.HMAC_CTX_init(&hmac);
    const char message[] = "The quick brown fox jumps over the lazy dog";
    ASSERT_EQ(a.HMAC_Init_ex(&hmac, "key", 3, a.EVP_sha1(), nullptr), 1);
    ASSERT_EQ(
        a.HMAC_Update(&hmac, reinterpret_cast<const unsigned char*>(message), strlen(message)), 1);
    ASSERT_EQ(a.HMAC_Final(&hmac, digest, &length), 1);
    EXPECT_EQ(Hex(digest, length), "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
    a.HMAC_CTX_cleanup(&hmac);

    const unsigned char key[16] = {1, 2, 3}, iv[16] = {4, 5, 6};
    const std::string plain = "seventeen bytes!!";
    unsigned char sealed[64], opened[64];
    int n = 0, m = 0;
    EVP_CIPHER_CTX c;
    a.EVP_CIPHER_CTX_init(&c);
    ASSERT_EQ(a.EVP_EncryptInit_ex(&c, a.EVP_aes_128_cbc(), nullptr, key, iv), 1);
    EXPECT_EQ(a.EVP_CIPHER_CTX_block_size(&c), 16);
    EXPECT_EQ(a.EVP_CIPHER_CTX_key_length(&c), 16);
    ASSERT_EQ(a.EVP_EncryptUpdate(&c, sealed, &n,
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size())),
              1);
    ASSERT_EQ(a.EVP_EncryptFinal(&c, sealed + n, &m), 1);
    const int sealed_length = n + m;
    EXPECT_EQ(sealed_length, 32);
    ASSERT_EQ(a.EVP_CIPHER_CTX_cleanup(&c), 1);
    a.EVP_CIPHER_CTX_init(&c);
    ASSERT_EQ(a.EVP_DecryptInit_ex(&c, a.EVP_aes_128_cbc(), nullptr, key, iv), 1);
    ASSERT_EQ(a.EVP_DecryptUpdate(&c, opened, &n, sealed, sealed_length), 1);
    ASSERT_EQ(a.EVP_DecryptFinal(&c, opened + n, &m), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), static_cast<size_t>(n + m)), plain);
    a.EVP_CIPHER_CTX_cleanup(&c);
}

// Whether OpenSSL 3's legacy provider module is mapped into this process.
bool LegacyModuleLoaded() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   const std::string name = info->dlpi_name ? info->dlpi_name : "";
                   return name.size() >= 10 && name.compare(name.size() - 10, 10, "/legacy.so") == 0
                              ? 1
                              : 0;
               },
               nullptr) != 0;
}

// The legacy provider is loaded by the first call that may fetch one of its
// algorithms, not by the initialisation: SHA-1 work leaves it out, and each
// legacy cipher still gives OpenSSL's own output (openssl enc with -provider
// legacy).
TEST_F(Calls, LegacyAlgorithmsWorkWithoutLoadingTheirModuleBeforehand) {
    const unsigned char text[] = "abc";
    unsigned char digest[20];
    a.SHA1(text, 3, digest);
    EVP_MD_CTX md;
    a.EVP_MD_CTX_init(&md);
    unsigned int length = 0;
    ASSERT_EQ(a.EVP_DigestInit_ex(&md, a.EVP_sha1(), nullptr), 1);
    ASSERT_EQ(a.EVP_DigestUpdate(&md, text, 3), 1);
    ASSERT_EQ(a.EVP_DigestFinal_ex(&md, digest, &length), 1);
    a.EVP_MD_CTX_cleanup(&md);
    EXPECT_EQ(Hex(digest, length), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_NE(a.EVP_get_cipherbyname("RC2-CBC"), nullptr);
    EXPECT_FALSE(LegacyModuleLoaded()) << "loaded before any call needed it";

    const struct {
        const char* name;
        const EVP_CIPHER* cipher;
        const char* sealed;
    } cases[] = {
        {"RC2-CBC", a.EVP_rc2_cbc(), "3991d0006c99ab9a67808dd9bdd9bb6ec1f6f7ac074afe14"},
        {"RC4", a.EVP_rc4(), "7ca95769e07e0ccb9e091077979dad4643"},
        {"DES-CBC", a.EVP_des_cbc(), "9e7ccf3dce6fd90ba4a9cf1e07ad4f6e507ad05fa8d47f5d"},
    };
    const unsigned char key[16] = {1, 2, 3}, iv[8] = {4, 5, 6};
    const std::string plain = "seventeen bytes!!";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char sealed[64], opened[64];
        int n = 0, m = 0;
        EVP_CIPHER_CTX ctx;
        a.EVP_CIPHER_CTX_init(&ctx);
        ASSERT_EQ(a.EVP_EncryptInit_ex(&ctx, c.cipher, nullptr, key, iv), 1);
        ASSERT_EQ(a.EVP_EncryptUpdate(&ctx, sealed, &n,
                                      reinterpret_cast<const unsigned char*>(plain.data()),
                                      static_cast<int>(plain.size())),
                  1);
        ASSERT_EQ(a.EVP_EncryptFinal(&ctx, sealed + n, &m), 1);
        a.EVP_CIPHER_CTX_cleanup(&ctx);
        const int sealed_length = n + m;
        EXPECT_EQ(Hex(sealed, static_cast<size_t>(sealed_length)), c.sealed);
        a.EVP_CIPHER_CTX_init(&ctx);
        ASSERT_EQ(a.EVP_DecryptInit_ex(&ctx, c.cipher, nullptr, key, iv), 1);
        ASSERT_EQ(a.EVP_DecryptUpdate(&ctx, opened, &n, sealed, sealed_length), 1);
        ASSERT_EQ(a.EVP_DecryptFinal(&ctx, opened + n, &m), 1);
        a.EVP_CIPHER_CTX_cleanup(&ctx);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), static_cast<size_t>(n + m)), plain);
    }
    EXPECT_TRUE(LegacyModuleLoaded());
    EXPECT_EQ(a.ERR_peek_error(), 0u);
}

// SHA-1 in caller storage: a context that was given flags before its first
// initialisation digests through OpenSSL 3's EVP context, any other through
// the SHA-1 context functions; both give the same digests, copies and
// signatures (PKCS#1 v1.5 signatures are deterministic).
TEST_F(Calls, Sha1ContextsDigestCopySignAndVerifyAlike) {
    EVP_PKEY* key = NewKey();
    ASSERT_NE(key, nullptr);
    const std::string piece(1000, 'a');
    struct Result {
        std::string digest, copied, signature;
        int verified = -2, tampered = -2;
    };
    auto run = [&](bool flagsFirst) {
        Result r;
        EVP_MD_CTX md;
        a.EVP_MD_CTX_init(&md);
        if (flagsFirst) {
            a.EVP_MD_CTX_set_flags(&md, 0);
        }
        EXPECT_EQ(a.EVP_DigestInit_ex(&md, a.EVP_sha1(), nullptr), 1);
        EXPECT_EQ(a.EVP_MD_CTX_md(&md), a.EVP_sha1());
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(a.EVP_DigestUpdate(&md, piece.data(), piece.size()), 1);
        }
        EVP_MD_CTX copy;
        a.EVP_MD_CTX_init(&copy);
        a.EVP_MD_CTX_set_flags(&copy, 0); // an EVP context of its own, replaced by the copy
        EXPECT_EQ(a.EVP_MD_CTX_copy_ex(&copy, &md), 1);
        EXPECT_EQ(a.EVP_DigestUpdate(&copy, "b", 1), 1);
        unsigned char digest[64];
        unsigned int length = 0;
        EXPECT_EQ(a.EVP_DigestFinal_ex(&copy, digest, &length), 1);
        r.copied = Hex(digest, length);

        unsigned char signature[512];
        unsigned int signatureLength = 0;
        EXPECT_EQ(a.EVP_SignFinal(&md, signature, &signatureLength, key), 1);
        r.signature = Hex(signature, signatureLength);
        EXPECT_EQ(a.EVP_DigestFinal_ex(&md, digest, &length), 1);
        r.digest = Hex(digest, length);

        for (int tamper = 0; tamper < 2; ++tamper) {
            EXPECT_EQ(a.EVP_DigestInit_ex(&md, a.EVP_sha1(), nullptr), 1);
            for (int i = 0; i < 1000; ++i) {
                a.EVP_DigestUpdate(&md, piece.data(), piece.size());
            }
            a.EVP_DigestUpdate(&md, "x", static_cast<size_t>(tamper));
            (tamper ? r.tampered : r.verified) =
                a.EVP_VerifyFinal(&md, signature, signatureLength, key);
        }
        a.ERR_clear_error();
        EXPECT_EQ(a.EVP_MD_CTX_cleanup(&copy), 1);
        EXPECT_EQ(a.EVP_MD_CTX_cleanup(&md), 1);
        return r;
    };
    const Result sha1 = run(false);
    const Result evp = run(true);
    EXPECT_EQ(sha1.digest, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(evp.digest, sha1.digest);
    EXPECT_EQ(evp.copied, sha1.copied);
    EXPECT_EQ(evp.signature, sha1.signature);
    EXPECT_FALSE(sha1.signature.empty());
    EXPECT_EQ(sha1.verified, 1);
    EXPECT_EQ(evp.verified, 1);
    EXPECT_EQ(sha1.tampered, 0);
    EXPECT_EQ(evp.tampered, 0);

    // Another digest after SHA-1 in the same context, and back.
    EVP_MD_CTX md;
    a.EVP_MD_CTX_init(&md);
    unsigned char digest[64];
    unsigned int length = 0;
    ASSERT_EQ(a.EVP_DigestInit_ex(&md, a.EVP_sha1(), nullptr), 1);
    ASSERT_EQ(a.EVP_DigestInit_ex(&md, a.EVP_md5(), nullptr), 1);
    a.EVP_DigestUpdate(&md, "abc", 3);
    ASSERT_EQ(a.EVP_DigestFinal_ex(&md, digest, &length), 1);
    EXPECT_EQ(Hex(digest, length), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(a.EVP_DigestInit_ex(&md, a.EVP_sha1(), nullptr), 1);
    a.EVP_DigestUpdate(&md, "abc", 3);
    ASSERT_EQ(a.EVP_DigestFinal_ex(&md, digest, &length), 1);
    EXPECT_EQ(Hex(digest, length), "a9993e364706816aba3e25717850c26c9cd0d89d");
    a.EVP_MD_CTX_cleanup(&md);
    a.EVP_PKEY_free(key);
}

TEST_F(Calls, RsaKeyWrittenAsEncryptedPkcs8ReadsBackOnlyWithThePassPhrase) {
    EVP_PKEY* key = NewKey();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(a.EVP_PKEY_bits(key), 1024);
    BIO* out = a.BIO_new(a.BIO_s_mem());
    std::string phrase = "0123456789abcdef0123456789abcdef";
    ASSERT_EQ(a.PEM_write_bio_PKCS8PrivateKey(out, key, a.EVP_aes_256_cbc(), &phrase[0],
                                              static_cast<int>(phrase.size()), nullptr, nullptr),
              1);
    const std::string pem = Contents(out);
    EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u) << pem;

    BIO* in = MemoryFrom(pem);
    EVP_PKEY* read = a.PEM_read_bio_PrivateKey(in, nullptr, &PassPhrase, &phrase);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(a.EVP_PKEY_bits(read), 1024);
    a.EVP_PKEY_free(read);
    a.BIO_free(in);

    struct Wrong {
        const char* what;
        std::string phrase;
    };
    for (const Wrong& wrong :
         {Wrong{"wrong pass phrase", std::string(32, 'x')}, Wrong{"no pass phrase", ""},
          Wrong{"longer than the buffer", std::string(5000, 'y')}}) {
        std::string attempt = wrong.phrase;
        in = MemoryFrom(pem);
        EXPECT_EQ(a.PEM_read_bio_PrivateKey(in, nullptr, &PassPhrase, &attempt), nullptr)
            << wrong.what;
        EXPECT_NE(a.ERR_get_error(), 0u) << wrong.what;
        a.ERR_clear_error();
        a.BIO_free(in);
    }
    a.BIO_free(out);
    a.EVP_PKEY_free(key);
}

TEST_F(Calls, MemoryStreamBufMemHasThe098LayoutAndFollowsTheStream) {
    BIO* bio = a.BIO_new(a.BIO_s_mem());
    ASSERT_EQ(a.BIO_puts(bio, "hello"), 5);
    BUF_MEM* buffer = nullptr;
    ASSERT_EQ(a.BIO_ctrl(bio, BIO_C_GET_BUF_MEM_PTR, 0, &buffer), 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->length, 5);
    EXPECT_GE(buffer->max, 5);
    EXPECT_EQ(std::string(buffer->data, 5), "hello");
    ASSERT_EQ(a.BIO_printf(bio, ", %s %d", "world", 42), 10);
    EXPECT_EQ(std::string(buffer->data, static_cast<size_t>(buffer->length)), "hello, world 42");
    BUF_MEM* again = nullptr;
    a.BIO_ctrl(bio, BIO_C_GET_BUF_MEM_PTR, 0, &again);
    EXPECT_EQ(again, buffer);
    EXPECT_EQ(a.BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr), 15);
    a.BIO_free(bio);
}

TEST_F(Calls, CertificateBuiltSignedWrittenAndReadBack) {
    EVP_PKEY* key = NewKey();
    ASSERT_NE(key, nullptr);
    X509* x = NewCertificate(key, "Travin Subject");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(a.X509_verify(x, key), 1);
    BIO* out = a.BIO_new(a.BIO_s_mem());
    ASSERT_EQ(a.PEM_write_bio_X509(out, x), 1);
    const std::string pem = Contents(out);
    BIO* in = MemoryFrom(pem);
    X509* read = a.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(CommonName(read), "Travin Subject");
    EXPECT_EQ(a.X509_cmp(read, x), 0);
    EXPECT_EQ(a.ASN1_INTEGER_get(a.X509_get_serialNumber(read)), 0x1234);
    a.X509_free(read);
    a.BIO_free(in);
    a.BIO_free(out);
    a.X509_free(x);
    a.EVP_PKEY_free(key);
}

// PEM certificates read again on a thread: the same bytes give the same
// certificate, other bytes (another certificate, or the same with one byte
// changed) another, read from the stream as before; each read is a reference
// of its own.
class CertificateReads : public Calls {
protected:
    std::string Pem(X509* x) {
        BIO* out = a.BIO_new(a.BIO_s_mem());
        EXPECT_EQ(a.PEM_write_bio_X509(out, x), 1);
        const std::string pem = Contents(out);
        a.BIO_free(out);
        return pem;
    }
    std::string Der(X509* x) {
        unsigned char* bytes = nullptr;
        const int length = a.i2d_X509(x, &bytes);
        std::string der(reinterpret_cast<char*>(bytes),
                        static_cast<size_t>(length > 0 ? length : 0));
        a.CRYPTO_free(bytes);
        return der;
    }
    std::string PemOfDer(const std::string& der) {
        BIO* in = MemoryFrom(der);
        X509* x = a.d2i_X509_bio(in, nullptr);
        a.BIO_free(in);
        if (!x) {
            return {};
        }
        const std::string pem = Pem(x);
        a.X509_free(x);
        return pem;
    }
    X509* Read(const std::string& pem) {
        BIO* in = MemoryFrom(pem);
        X509* x = a.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        a.BIO_free(in);
        return x;
    }
};

TEST_F(CertificateReads, SameBytesSameCertificateOtherBytesAnother) {
    EVP_PKEY* key = NewKey();
    ASSERT_NE(key, nullptr);
    X509* one = NewCertificate(key, "One");
    X509* two = NewCertificate(key, "Two");
    ASSERT_TRUE(one && two);
    const std::string pemOne = Pem(one);
    const std::string pemTwo = Pem(two);

    X509* first = Read(pemOne);
    X509* again = Read(pemOne);
    X509* other = Read(pemTwo);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(Der(first), Der(one));
    EXPECT_EQ(Der(other), Der(two));
    EXPECT_EQ(CommonName(other), "Two");

    // The same DER with its signature's last byte changed: another certificate,
    // whose bytes are its own.
    std::string changed = Der(one);
    changed.back() = static_cast<char>(changed.back() ^ 1);
    const std::string pemChanged = PemOfDer(changed);
    ASSERT_FALSE(pemChanged.empty());
    X509* near = Read(pemChanged);
    ASSERT_NE(near, nullptr);
    EXPECT_NE(near, first);
    EXPECT_EQ(Der(near), changed);
    EXPECT_EQ(Der(first), Der(one)) << "the cached certificate is unchanged";
    EXPECT_EQ(a.X509_verify(first, key), 1);
    EXPECT_NE(a.X509_verify(near, key), 1);
    a.ERR_clear_error();

    // Each read is a reference of its own: freed one by one, the certificate
    // of the bytes stays readable (ASan reports a double free).
    a.X509_free(first);
    EXPECT_EQ(CommonName(again), "One");
    a.X509_free(again);
    X509* later = Read(pemOne);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(CommonName(later), "One");
    for (X509* x : {later, other, near, one, two}) {
        a.X509_free(x);
    }
    a.EVP_PKEY_free(key);
}

TEST_F(CertificateReads, StreamIsReadAsBeforeAndCallersCertificateIsFilled) {
    EVP_PKEY* key = NewKey();
    X509* one = NewCertificate(key, "One");
    X509* two = NewCertificate(key, "Two");
    ASSERT_TRUE(one && two);
    const std::string both = "leading text\n" + Pem(one) + "between\n" + Pem(two);
    for (int round = 0; round < 2; ++round) {
        BIO* in = MemoryFrom(both);
        X509* first = a.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        X509* second = a.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        ASSERT_TRUE(first && second) << "round " << round;
        EXPECT_EQ(CommonName(first), "One");
        EXPECT_EQ(CommonName(second), "Two");
        EXPECT_EQ(a.PEM_read_bio_X509(in, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(ERR_GET_LIB(a.ERR_get_error()), ERR_LIB_PEM);
        a.ERR_clear_error();
        a.BIO_free(in);
        a.X509_free(first);
        a.X509_free(second);
    }

    // A writable stream, its text read and then written again or replaced.
    BIO* mem = a.BIO_new(a.BIO_s_mem());
    X509* reads[3] = {};
    const std::string texts[3] = {Pem(one), Pem(one), Pem(two)};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(a.BIO_write(mem, texts[i].data(), static_cast<int>(texts[i].size())),
                  static_cast<int>(texts[i].size()));
        reads[i] = a.PEM_read_bio_X509(mem, nullptr, nullptr, nullptr);
        ASSERT_NE(reads[i], nullptr) << i;
        char* rest = nullptr;
        EXPECT_EQ(a.BIO_ctrl(mem, BIO_CTRL_INFO, 0, &rest), 0) << "all of it read, " << i;
    }
    EXPECT_EQ(reads[0], reads[1]);
    EXPECT_EQ(CommonName(reads[2]), "Two");
    for (X509* read : reads) {
        a.X509_free(read);
    }
    a.BIO_free(mem);

    // Read into a certificate of the caller's: that one is filled, not shared.
    X509* mine = a.X509_new();
    X509* kept = mine;
    BIO* in = MemoryFrom(Pem(two));
    EXPECT_EQ(a.PEM_read_bio_X509(in, &mine, nullptr, nullptr), kept);
    EXPECT_EQ(mine, kept);
    EXPECT_EQ(CommonName(mine), "Two");
    X509* shared = Read(Pem(two));
    EXPECT_NE(shared, mine);
    a.BIO_free(in);
    for (X509* x : {shared, mine, one, two}) {
        a.X509_free(x);
    }
    a.EVP_PKEY_free(key);
}

// More certificates than the cache keeps, read from several threads at once:
// every read gives the certificate of its own bytes, the same object as the
// thread's last read of those bytes while they are cached (TSan reports a
// race).
TEST_F(CertificateReads, ConcurrentReadsOfManyCertificates) {
    EVP_PKEY* key = NewKey();
    ASSERT_NE(key, nullptr);
    std::vector<std::string> pems;
    std::vector<std::string> ders;
    for (int i = 0; i < 12; ++i) {
        X509* x = NewCertificate(key, ("Many " + std::to_string(i)).c_str());
        ASSERT_NE(x, nullptr);
        pems.push_back(Pem(x));
        ders.push_back(Der(x));
        a.X509_free(x);
    }
    std::vector<int> wrong(6, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const size_t k = (t * 7 + static_cast<size_t>(i) * (t + 1)) % pems.size();
                BIO* in = a.BIO_new_mem_buf(const_cast<char*>(pems[k].data()),
                                            static_cast<int>(pems[k].size()));
                X509* x = a.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
                a.BIO_free(in);
                in = a.BIO_new_mem_buf(const_cast<char*>(pems[k].data()),
                                       static_cast<int>(pems[k].size()));
                X509* again = a.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
                if (!x || again != x || CommonName(x) != "Many " + std::to_string(k) ||
                    Der(x) != ders[k]) {
                    ++wrong[t];
                }
                a.X509_free(again);
                a.X509_free(x);
                a.BIO_free(in);
            }
            a.ERR_remove_state(0);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
    a.EVP_PKEY_free(key);
}

// The certificate's reference count is changed through its 0.9.8 address, under
// the caller's locking callback; the certificate is freed exactly once (ASan
// reports a double free, LeakSanitizer a leak).
std::vector<int> lock_calls;
void CountingLock(int mode, int type, const char*, int) {
    lock_calls.push_back(type == CRYPTO_LOCK_X509 ? mode : -mode);
}

TEST_F(Calls, AddLockOnACertificateReferenceCount) {
    EVP_PKEY* key = NewKey();
    X509* x = NewCertificate(key, "Counted");
    ASSERT_NE(x, nullptr);
    lock_calls.clear();
    a.CRYPTO_set_locking_callback(&CountingLock);
    STACK* stack = a.sk_new_null();
    ASSERT_EQ(a.sk_push(stack, reinterpret_cast<char*>(x)), 1);
    EXPECT_GT(a.CRYPTO_add_lock(&x->references, 1, CRYPTO_LOCK_X509, __FILE__, __LINE__), 0);
    EXPECT_EQ(lock_calls,
              (std::vector<int>{CRYPTO_LOCK | CRYPTO_WRITE, CRYPTO_UNLOCK | CRYPTO_WRITE}));
    a.X509_free(x); // the caller's reference
    EXPECT_EQ(CommonName(reinterpret_cast<X509*>(a.sk_value(stack, 0))), "Counted");
    a.sk_pop_free(stack, reinterpret_cast<sk_free_func>(a.X509_free)); // the stack's

    int plain = 5;
    EXPECT_EQ(a.CRYPTO_add_lock(&plain, -2, CRYPTO_LOCK_RSA, __FILE__, __LINE__), 3);
    EXPECT_EQ(plain, 3);
    a.CRYPTO_set_locking_callback(nullptr);
    a.EVP_PKEY_free(key);
}

// Several threads take and drop references through CRYPTO_add_lock under a
// mutex-based locking callback; the certificate is still freed exactly once.
std::mutex certificate_lock;
void MutexLock(int mode, int type, const char*, int) {
    if (type != CRYPTO_LOCK_X509) {
        return;
    }
    if (mode & CRYPTO_LOCK) {
        certificate_lock.lock();
    } else {
        certificate_lock.unlock();
    }
}

TEST_F(Calls, AddLockFromSeveralThreads) {
    EVP_PKEY* key = NewKey();
    X509* x = NewCertificate(key, "Shared");
    ASSERT_NE(x, nullptr);
    a.CRYPTO_set_locking_callback(&MutexLock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, x] {
            for (int i = 0; i < 200; ++i) {
                a.CRYPTO_add_lock(&x->references, 1, CRYPTO_LOCK_X509, __FILE__, __LINE__);
                a.CRYPTO_add_lock(&x->references, -1, CRYPTO_LOCK_X509, __FILE__, __LINE__);
            }
            a.ERR_remove_state(0);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(CommonName(x), "Shared");
    a.CRYPTO_set_locking_callback(nullptr);
    a.X509_free(x);
    a.EVP_PKEY_free(key);
}

TEST_F(Calls, CertificateVerifiedWithAContextInCallerStorage) {
    EVP_PKEY* key = NewKey();
    X509* x = NewCertificate(key, "Trusted");
    ASSERT_NE(x, nullptr);
    X509_STORE* store = a.X509_STORE_new();
    ASSERT_EQ(a.X509_STORE_add_cert(store, x), 1);
    X509_STORE_CTX context;
    ASSERT_EQ(a.X509_STORE_CTX_init(&context, store, x, nullptr), 1);
    EXPECT_EQ(a.X509_verify_cert(&context), 1)
        << a.X509_verify_cert_error_string(a.X509_STORE_CTX_get_error(&context));
    EXPECT_EQ(a.X509_STORE_CTX_get_error(&context), 0);
    EXPECT_EQ(a.sk_num(a.X509_STORE_CTX_get_chain(&context)), 1);
    a.X509_STORE_CTX_cleanup(&context);

    X509* stranger = NewCertificate(key, "Stranger");
    X509_STORE* empty = a.X509_STORE_new();
    ASSERT_EQ(a.X509_STORE_CTX_init(&context, empty, stranger, nullptr), 1);
    EXPECT_EQ(a.X509_verify_cert(&context), 0);
    EXPECT_NE(a.X509_STORE_CTX_get_error(&context), 0);
    a.X509_STORE_CTX_cleanup(&context);
    a.ERR_clear_error();

    a.X509_STORE_free(empty);
    a.X509_STORE_free(store);
    a.X509_free(stranger);
    a.X509_free(x);
    a.EVP_PKEY_free(key);
}

TEST_F(Calls, SmimeEnvelopeRoundTrip) {
    EVP_PKEY* key = NewKey();
    X509* x = NewCertificate(key, "Recipient");
    ASSERT_NE(x, nullptr);
    STACK* recipients = a.sk_new_null();
    ASSERT_EQ(a.sk_push(recipients, reinterpret_cast<char*>(x)), 1);
    const std::string secret = "a secret line\nand another";
    BIO* in = MemoryFrom(secret);
    PKCS7* p7 = a.PKCS7_encrypt(recipients, in, a.EVP_aes_256_cbc(), PKCS7_BINARY);
    ASSERT_NE(p7, nullptr);
    BIO* mail = a.BIO_new(a.BIO_s_mem());
    ASSERT_EQ(a.SMIME_write_PKCS7(mail, p7, in, PKCS7_BINARY), 1);
    const std::string message = Contents(mail);
    EXPECT_NE(message.find("application/"), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos);

    BIO* read_from = MemoryFrom(message);
    BIO* content = nullptr;
    PKCS7* read = a.SMIME_read_PKCS7(read_from, &content);
    ASSERT_NE(read, nullptr);
    BIO* out = a.BIO_new(a.BIO_s_mem());
    ASSERT_EQ(a.PKCS7_decrypt(read, key, x, out, 0), 1);
    EXPECT_EQ(Contents(out), secret);

    EVP_PKEY* other = NewKey();
    BIO* out2 = a.BIO_new(a.BIO_s_mem());
    EXPECT_EQ(a.PKCS7_decrypt(read, other, x, out2, 0), 0) << "another key";
    a.ERR_clear_error();

    for (BIO* b : {in, mail, read_from, out, out2}) {
        a.BIO_free(b);
    }
    a.BIO_free(content);
    a.PKCS7_free(read);
    a.PKCS7_free(p7);
    a.sk_free(recipients);
    a.X509_free(x);
    a.EVP_PKEY_free(other);
    a.EVP_PKEY_free(key);
}

// Large messages written into memory streams, empty ones (which get their room
// at once) and ones already holding text (appended to): the same texts come
// back, and a 0.9.8 view of the stream taken before the write follows it.
TEST_F(Calls, LargeSmimeMessagesIntoEmptyAndFilledStreams) {
    EVP_PKEY* key = NewKey();
    X509* x = NewCertificate(key, "Large");
    ASSERT_NE(x, nullptr);
    STACK* recipients = a.sk_new_null();
    ASSERT_EQ(a.sk_push(recipients, reinterpret_cast<char*>(x)), 1);
    std::string secret;
    for (int i = 0; secret.size() < 300 * 1024; ++i) {
        secret += "line " + std::to_string(i) + " of a large text\n";
    }
    BIO* in = MemoryFrom(secret);
    PKCS7* p7 = a.PKCS7_encrypt(recipients, in, a.EVP_aes_256_cbc(), PKCS7_BINARY);
    ASSERT_NE(p7, nullptr);
    const std::string prefix = "already here\n";
    std::string messages[2];
    for (int filled = 0; filled < 2; ++filled) {
        BIO* mail = a.BIO_new(a.BIO_s_mem());
        if (filled) {
            ASSERT_EQ(a.BIO_write(mail, prefix.data(), static_cast<int>(prefix.size())),
                      static_cast<int>(prefix.size()));
        }
        BUF_MEM* view = nullptr;
        ASSERT_GT(a.BIO_ctrl(mail, BIO_C_GET_BUF_MEM_PTR, 0, &view), 0);
        ASSERT_EQ(a.SMIME_write_PKCS7(mail, p7, in, 0), 1);
        messages[filled] = std::string(view->data, static_cast<size_t>(view->length));
        EXPECT_EQ(messages[filled], Contents(mail));
        a.BIO_free(mail);
    }
    ASSERT_EQ(messages[1].substr(0, prefix.size()), prefix);
    EXPECT_EQ(messages[1].substr(prefix.size()), messages[0]) << "the same message either way";

    for (int filled = 0; filled < 2; ++filled) {
        BIO* read_from = MemoryFrom(messages[0]);
        BIO* content = nullptr;
        PKCS7* read = a.SMIME_read_PKCS7(read_from, &content);
        ASSERT_NE(read, nullptr);
        BIO* out = a.BIO_new(a.BIO_s_mem());
        if (filled) {
            a.BIO_write(out, prefix.data(), static_cast<int>(prefix.size()));
        }
        ASSERT_EQ(a.PKCS7_decrypt(read, key, x, out, PKCS7_BINARY), 1);
        EXPECT_EQ(Contents(out), (filled ? prefix : "") + secret) << filled;
        a.BIO_free(out);
        a.BIO_free(content);
        a.BIO_free(read_from);
        a.PKCS7_free(read);
    }
    a.BIO_free(in);
    a.PKCS7_free(p7);
    a.sk_free(recipients);
    a.X509_free(x);
    a.EVP_PKEY_free(key);
}

// Texts of S/MIME messages read from read-only memory streams (as the
// component reads them) against OpenSSL's own reading of the same files
// (openssl smime -pk7out): read or refused alike, and read as the same
// message. Plain messages are read in place, the others by OpenSSL; the
// cases sit on either side of that line.
TEST_F(Calls, SmimeTextsAreReadAsOpensslReadsThem) {
    const TempFolder folder;
    EVP_PKEY* key = NewKey();
    X509* x = NewCertificate(key, "Reader");
    ASSERT_NE(x, nullptr);
    STACK* recipients = a.sk_new_null();
    ASSERT_EQ(a.sk_push(recipients, reinterpret_cast<char*>(x)), 1);
    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = folder.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    // Messages whose DER ends a base64 group with 0, 1 and 2 padding
    // characters, one of 300 KiB, and one in BER of indefinite length.
    std::vector<std::string> messages;
    bool padded[3] = {false, false, false};
    for (size_t size = 1; size < 64 && !(padded[0] && padded[1] && padded[2]); ++size) {
        BIO* in = MemoryFrom(std::string(size, 'p'));
        PKCS7* p7 = a.PKCS7_encrypt(recipients, in, a.EVP_aes_256_cbc(), PKCS7_BINARY);
        ASSERT_NE(p7, nullptr);
        BIO* der = a.BIO_new(a.BIO_s_mem());
        ASSERT_EQ(a.i2d_PKCS7_bio(der, p7), 1);
        const size_t padding = (3 - Contents(der).size() % 3) % 3;
        BIO* mail = a.BIO_new(a.BIO_s_mem());
        ASSERT_EQ(a.SMIME_write_PKCS7(mail, p7, in, PKCS7_BINARY), 1);
        if (!padded[padding]) {
            padded[padding] = true;
            messages.push_back(Contents(mail));
        }
        for (BIO* b : {in, der, mail}) {
            a.BIO_free(b);
        }
        a.PKCS7_free(p7);
    }
    ASSERT_EQ(messages.size(), 3u);
    {
        BIO* in = MemoryFrom(std::string(300 * 1024, 'q'));
        PKCS7* p7 = a.PKCS7_encrypt(recipients, in, a.EVP_aes_256_cbc(), PKCS7_BINARY);
        BIO* mail = a.BIO_new(a.BIO_s_mem());
        ASSERT_EQ(a.SMIME_write_PKCS7(mail, p7, in, PKCS7_BINARY), 1);
        messages.push_back(Contents(mail));
        a.BIO_free(in);
        a.BIO_free(mail);
        a.PKCS7_free(p7);
    }
    {
        BIO* pem = a.BIO_new(a.BIO_s_mem());
        ASSERT_EQ(a.PEM_write_bio_X509(pem, x), 1);
        const std::string cert = write("cert.pem", Contents(pem));
        a.BIO_free(pem);
        const std::string plain = write("plain", "streamed text");
        const std::string out = folder.file("streamed.msg");
        ASSERT_EQ(std::system(("openssl smime -encrypt -stream -aes256 -in " + plain + " -out " +
                               out + " " + cert + " 2>/dev/null")
                                  .c_str()),
                  0);
        std::ifstream file(out, std::ios::binary);
        messages.emplace_back(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
    }

    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const auto body = [](const std::string& text) { return text.find("\n\n") + 2; };
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> change;
    } kCases[] = {
        {"as written", [](const std::string& m) { return m; }},
        {"CRLF line ends",
         [](const std::string& m) {
             std::string crlf;
             for (char c : m)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }},
        {"no final line feed",
         [](const std::string& m) { return m.substr(0, m.find_last_not_of('\n') + 1); }},
        {"blank lines after", [](const std::string& m) { return m + "\n\r\n\n"; }},
        {"a line after", [](const std::string& m) { return m + "trailing text\n"; }},
        {"a lone CR after", [](const std::string& m) { return m + "\r"; }},
        {"truncated", [](const std::string& m) { return m.substr(0, m.size() - 9); }},
        {"a group short",
         [](const std::string& m) {
             const size_t end = m.find_last_not_of('\n') + 1;
             return m.substr(0, end - 4) + "\n";
         }},
        {"a character short",
         [](const std::string& m) {
             const size_t end = m.find_last_not_of('\n') + 1;
             return m.substr(0, end - 1) + "\n";
         }},
        {"a bad character",
         [&body](const std::string& m) { return std::string(m).replace(body(m) + 5, 1, "*"); }},
        {"a space in a line",
         [&body](const std::string& m) { return std::string(m).insert(body(m) + 8, " "); }},
        {"a NUL in the body",
         [&body](const std::string& m) {
             return std::string(m).insert(body(m) + 8, std::string(1, '\0'));
         }},
        {"a blank line inside",
         [&body](const std::string& m) {
             return std::string(m).insert(m.find('\n', body(m)) + 1, "\n");
         }},
        {"a blank line first",
         [&body](const std::string& m) { return std::string(m).insert(body(m), "\n"); }},
        {"padding inside",
         [&body](const std::string& m) { return std::string(m).replace(body(m) + 2, 2, "=="); }},
        {"one long line",
         [&body](const std::string& m) {
             std::string joined = m.substr(0, body(m));
             for (size_t i = body(m); i < m.size(); ++i)
                 if (m[i] != '\n')
                     joined += m[i];
             return joined + "\n";
         }},
        {"lines of 76",
         [&body](const std::string& m) {
             std::string chars;
             for (size_t i = body(m); i < m.size(); ++i)
                 if (m[i] != '\n')
                     chars += m[i];
             std::string out = m.substr(0, body(m));
             for (size_t i = 0; i < chars.size(); i += 76)
                 out += chars.substr(i, 76) + "\n";
             return out;
         }},
        {"upper-case headers",
         [&body](const std::string& m) {
             std::string out = m;
             for (size_t i = 0; i < body(m); ++i)
                 out[i] = static_cast<char>(toupper(static_cast<unsigned char>(out[i])));
             return out;
         }},
        {"old type",
         [&replace](const std::string& m) {
             return replace(m, "application/pkcs7-mime", "application/x-pkcs7-mime");
         }},
        {"text type",
         [&replace](const std::string& m) {
             return replace(m, "application/pkcs7-mime", "text/plain");
         }},
        {"signed type",
         [&replace](const std::string& m) {
             return replace(m, "application/pkcs7-mime", "multipart/signed");
         }},
        {"type with a comment",
         [&replace](const std::string& m) {
             return replace(m, "application/pkcs7-mime", "application/pkcs7-mime (enveloped)");
         }},
        {"quoted type",
         [&replace](const std::string& m) {
             return replace(m, "application/pkcs7-mime", "\"application/pkcs7-mime\"");
         }},
        {"spaces around the type",
         [&replace](const std::string& m) {
             return replace(m, "Content-Type: application/pkcs7-mime;",
                            "Content-Type :\t application/pkcs7-mime \t;");
         }},
        {"no content type",
         [&replace](const std::string& m) { return replace(m, "Content-Type:", "Content-Kind:"); }},
        {"two content types",
         [](const std::string& m) { return "Content-Type: application/pkcs7-mime\n" + m; }},
        {"a folded header",
         [&replace](const std::string& m) { return replace(m, "; smime-type", ";\n smime-type"); }},
        {"a folded line first", [](const std::string& m) { return " folded: x\n" + m; }},
        {"a line without a colon", [](const std::string& m) { return "not a header\n" + m; }},
        {"a long header line",
         [](const std::string& m) { return "X-Long: " + std::string(1100, 'a') + "\n" + m; }},
        {"a NUL in a header",
         [](const std::string& m) { return std::string("X-Nul: a\0b\n", 11) + m; }},
        {"a CR in a header", [](const std::string& m) { return "X-Cr: a\rb\n" + m; }},
        {"no blank line", [&body](const std::string& m) { return m.substr(0, body(m) - 1); }},
        {"no headers", [&body](const std::string& m) { return "\n" + m.substr(body(m)); }},
        {"empty", [](const std::string&) { return std::string(); }},
    };
    for (size_t which = 0; which < messages.size(); ++which) {
        for (const auto& c : kCases) {
            const std::string text = c.change(messages[which]);
            const std::string name = std::string(c.name) + ", message " + std::to_string(which);
            const std::string path = write("case.msg", text);
            const std::string der = folder.file("case.der");
            std::remove(der.c_str());
            const std::string command = "openssl smime -pk7out -in " + path +
                                        " 2>/dev/null | openssl pkcs7 -outform DER -out " + der +
                                        " 2>/dev/null";
            const bool opensslRead = std::system(command.c_str()) == 0;
            std::string expected;
            if (opensslRead) {
                std::ifstream file(der, std::ios::binary);
                expected.assign(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
            }
            BIO* in = MemoryFrom(text);
            BIO* content = reinterpret_cast<BIO*>(&content);
            PKCS7* read = a.SMIME_read_PKCS7(in, &content);
            EXPECT_EQ(read != nullptr, opensslRead) << name;
            EXPECT_EQ(content, nullptr) << name;
            if (read) {
                EXPECT_EQ(a.ERR_peek_error(), 0u) << name;
                BIO* out = a.BIO_new(a.BIO_s_mem());
                ASSERT_EQ(a.i2d_PKCS7_bio(out, read), 1);
                EXPECT_TRUE(Contents(out) == expected) << name;
                a.BIO_free(out);
            } else {
                EXPECT_NE(a.ERR_peek_error(), 0u) << name;
            }
            a.ERR_clear_error();
            a.PKCS7_free(read);
            a.BIO_free(in);
            if (HasFailure())
                break;
        }
    }
    a.sk_free(recipients);
    a.X509_free(x);
    a.EVP_PKEY_free(key);
}

std::string ReadFixture(const std::string& name) {
    std::ifstream file(std::string(VTL_CRYPTO_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class Pkcs12 : public Calls, public testing::WithParamInterface<const char*> {};

TEST_P(Pkcs12, ParsesWithThePasswordOnly) {
    const std::string data = ReadFixture(GetParam());
    ASSERT_FALSE(data.empty());
    for (const char* password : {"travin-test", "wrong"}) {
        BIO* in = MemoryFrom(data);
        PKCS12* p12 = a.d2i_PKCS12_bio(in, nullptr);
        ASSERT_NE(p12, nullptr);
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK* ca = nullptr;
        const int parsed = a.PKCS12_parse(p12, password, &key, &cert, &ca);
        if (std::string(password) == "travin-test") {
            ASSERT_EQ(parsed, 1);
            ASSERT_NE(cert, nullptr);
            EXPECT_EQ(CommonName(cert), "Travin Test Subject");
            EXPECT_EQ(a.X509_check_private_key(cert, key), 1);
        } else {
            EXPECT_EQ(parsed, 0);
            EXPECT_EQ(cert, nullptr);
            EXPECT_NE(a.ERR_get_error(), 0u);
            a.ERR_clear_error();
        }
        a.sk_pop_free(ca, reinterpret_cast<sk_free_func>(a.X509_free));
        a.X509_free(cert);
        a.EVP_PKEY_free(key);
        a.PKCS12_free(p12);
        a.BIO_free(in);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Pkcs12, testing::Values("default.p12", "legacy.p12"),
    [](const testing::TestParamInfo<const char*>& info) {
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

// The work of a file's derivations is weighed before any runs: a file beyond
// the bound fails as a parse error at once, one within it goes on to the
// parser (whose MAC check fails here: the counts were rewritten). Each pair
// is at and just beyond the bound.
TEST_F(Calls, Pkcs12WorkIsWeighedByDigestBlocksAndTries) {
    const struct {
        const char* file;
        const char* password;
        const char* reason;
    } cases[] = {
        {"work-mac-sha512-11m.p12", "travin-test", "parse error"},
        {"work-contents-3des-8m.p12", "travin-test", "mac verify failure"},
        {"work-contents-3des-9m.p12", "travin-test", "parse error"},
        {"work-contents-empty-8m.p12", "", "mac verify failure"},
        {"work-contents-empty-8600k.p12", "", "parse error"},
        {"work-key-1200k.p12", "travin-test", "mac verify failure"},
        {"work-key-sha512-4m.p12", "travin-test", "mac verify failure"},
        {"work-key-sha512-4300k.p12", "travin-test", "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = ReadFixture(c.file);
        ASSERT_FALSE(data.empty());
        BIO* in = MemoryFrom(data);
        PKCS12* p12 = a.d2i_PKCS12_bio(in, nullptr);
        ASSERT_NE(p12, nullptr);
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK* ca = nullptr;
        a.ERR_clear_error();
        EXPECT_EQ(a.PKCS12_parse(p12, c.password, &key, &cert, &ca), 0);
        EXPECT_EQ(cert, nullptr);
        const unsigned long code = a.ERR_get_error();
        const char* reason = a.ERR_reason_error_string(code);
        EXPECT_STREQ(reason != nullptr ? reason : "", c.reason);
        a.ERR_clear_error();
        a.PKCS12_free(p12);
        a.BIO_free(in);
    }
}

int CompareTexts(const char* const* x, const char* const* y) {
    return strcmp(*x, *y);
}

int frees = 0;
void CountFree(void*) {
    ++frees;
}

TEST_F(Calls, GenericStacks) {
    char one[] = "one", two[] = "two", three[] = "three", four[] = "four";
    STACK* stack = a.sk_new(&CompareTexts);
    ASSERT_NE(stack, nullptr);
    for (char* text : {two, three, one}) {
        ASSERT_GT(a.sk_push(stack, text), 0);
    }
    ASSERT_EQ(a.sk_unshift(stack, four), 4);
    EXPECT_EQ(a.sk_num(stack), 4);
    EXPECT_STREQ(a.sk_value(stack, 0), "four");
    a.sk_sort(stack);
    EXPECT_STREQ(a.sk_value(stack, 0), "four");
    EXPECT_STREQ(a.sk_value(stack, 3), "two");
    char probe[] = "three";
    EXPECT_EQ(a.sk_find(stack, probe), 2);
    EXPECT_EQ(a.sk_set_cmp_func(stack, nullptr), &CompareTexts);
    STACK* copy = a.sk_dup(stack);
    EXPECT_EQ(a.sk_num(copy), 4);
    EXPECT_STREQ(a.sk_delete(stack, 1), "one");
    EXPECT_EQ(a.sk_delete_ptr(stack, two), two);
    EXPECT_STREQ(a.sk_shift(stack), "four");
    EXPECT_STREQ(a.sk_pop(stack), "three");
    EXPECT_EQ(a.sk_num(stack), 0);
    EXPECT_EQ(a.sk_value(stack, 0), nullptr);
    EXPECT_EQ(a.sk_num(nullptr), -1);
    a.sk_free(stack);
    frees = 0;
    a.sk_pop_free(copy, &CountFree);
    EXPECT_EQ(frees, 4);
}

TEST_F(Calls, PriorityQueueKeepsOrderAndRejectsDuplicates) {
    pqueue queue = a.pqueue_new();
    ASSERT_NE(queue, nullptr);
    std::vector<pitem*> items;
    for (unsigned char p : {5, 1, 9, 3}) {
        unsigned char priority[8] = {0, 0, 0, 0, 0, 0, 0, p};
        items.push_back(a.pitem_new(priority, nullptr));
        ASSERT_EQ(a.pqueue_insert(queue, items.back()), items.back());
    }
    unsigned char duplicate[8] = {0, 0, 0, 0, 0, 0, 0, 3};
    pitem* again = a.pitem_new(duplicate, nullptr);
    EXPECT_EQ(a.pqueue_insert(queue, again), nullptr);
    a.pitem_free(again);
    EXPECT_EQ(a.pqueue_size(queue), 4);
    EXPECT_EQ(a.pqueue_find(queue, duplicate), items[3]);
    EXPECT_EQ(a.pqueue_peek(queue)->priority[7], 1);

    std::vector<int> walked;
    for (pitem* item = queue->items; item; item = item->next) { // the chain callers walk
        walked.push_back(item->priority[7]);
    }
    EXPECT_EQ(walked, (std::vector<int>{1, 3, 5, 9}));
    piterator iterator = a.pqueue_iterator(queue);
    std::vector<int> iterated;
    while (pitem* item = a.pqueue_next(&iterator)) {
        iterated.push_back(item->priority[7]);
    }
    EXPECT_EQ(iterated, walked);
    std::vector<int> popped;
    while (pitem* item = a.pqueue_pop(queue)) {
        popped.push_back(item->priority[7]);
        a.pitem_free(item);
    }
    EXPECT_EQ(popped, walked);
    EXPECT_EQ(a.pqueue_size(queue), 0);
    a.pqueue_free(queue);
}

TEST_F(Calls, ErrorQueueInThe098Form) {
    BIO* garbage = MemoryFrom("not a certificate");
    EXPECT_EQ(a.PEM_read_bio_X509(garbage, nullptr, nullptr, nullptr), nullptr);
    a.BIO_free(garbage);
    const unsigned long code = a.ERR_get_error();
    EXPECT_EQ(ERR_GET_LIB(code), ERR_LIB_PEM);
    EXPECT_STREQ(a.ERR_reason_error_string(code), "no start line");
    a.ERR_clear_error();

    static ERR_STRING_DATA texts[] = {{ERR_PACK(ERR_LIB_SSL, 0, 0), "TLS routines"},
                                      {ERR_PACK(0, 7, 0), "tls_function"},
                                      {ERR_PACK(0, 0, 200), "a TLS reason"},
                                      {0, nullptr}};
    a.ERR_load_strings(ERR_LIB_SSL, texts);
    EXPECT_EQ(texts[1].error, ERR_PACK(ERR_LIB_SSL, 7, 0))
        << "the library is merged into the table";
    a.ERR_put_error(ERR_LIB_SSL, 7, 200, __FILE__, __LINE__);
    const char* file = nullptr;
    int line = 0;
    const unsigned long tls = a.ERR_get_error_line(&file, &line);
    EXPECT_EQ(tls, ERR_PACK(ERR_LIB_SSL, 0, 200));
    EXPECT_STREQ(file, __FILE__);
    EXPECT_STREQ(a.ERR_reason_error_string(tls), "a TLS reason");
    EXPECT_STREQ(a.ERR_func_error_string(ERR_PACK(ERR_LIB_SSL, 7, 0)), "tls_function");
    char text[256];
    a.ERR_error_string_n(tls, text, sizeof text);
    EXPECT_STREQ(text, "error:140000C8:TLS routines:func(0):a TLS reason");

    a.ERR_put_error(ERR_LIB_X509, 0, ERR_R_MALLOC_FAILURE, __FILE__, __LINE__);
    a.ERR_add_error_data(2, "extra ", "text");
    // Error data as a caller builds it itself: allocated with CRYPTO_malloc and
    // handed over with ERR_TXT_MALLOCED | ERR_TXT_STRING.
    char* data = static_cast<char*>(a.CRYPTO_malloc(81, __FILE__, __LINE__));
    ASSERT_NE(data, nullptr);
    data[0] = '\0';
    a.BUF_strlcat(data, "attached text", 81);
    a.ERR_set_error_data(data, ERR_TXT_MALLOCED | ERR_TXT_STRING);
    EXPECT_EQ(a.ERR_peek_error(), ERR_PACK(ERR_LIB_X509, 0, ERR_R_MALLOC_FAILURE));
    EXPECT_NE(a.ERR_reason_error_string(a.ERR_get_error()), nullptr);
    EXPECT_EQ(a.ERR_get_error(), 0u);
}

TEST_F(Calls, AlgorithmTablesAndTlsInitialisationCalls) {
    EXPECT_NE(a.EVP_get_cipherbyname("AES-256-CBC"), nullptr);
    EXPECT_NE(a.EVP_get_digestbyname("SHA1"), nullptr);
    EXPECT_EQ(a.EVP_add_cipher(a.EVP_des_ede3_cbc()), 1);
    EXPECT_EQ(a.EVP_add_digest(a.EVP_sha256()), 1);
    EXPECT_EQ(a.EVP_dss1(), a.EVP_sha1());
    EXPECT_EQ(a.EVP_idea_cbc(), nullptr);
    EXPECT_EQ(a.EVP_add_cipher(a.EVP_idea_cbc()), 0);
    for (const EVP_CIPHER* cipher :
         {a.EVP_rc2_cbc(), a.EVP_rc4(), a.EVP_des_cbc(), a.EVP_aes_192_cbc()}) {
        EXPECT_NE(cipher, nullptr);
    }
    EXPECT_EQ(a.OBJ_NAME_add("TRAVIN-SHA", OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, "SHA256"), 1);
    EXPECT_EQ(a.EVP_get_digestbyname("TRAVIN-SHA"), a.EVP_get_digestbyname("SHA256"));
    a.COMP_zlib();
    EXPECT_EQ(a.CRYPTO_num_locks(), 41);
    EXPECT_EQ(a.FIPS_mode(), 0);
    unsigned char bytes[16] = {};
    EXPECT_EQ(a.RAND_status(), 1);
    EXPECT_EQ(a.RAND_bytes(bytes, sizeof bytes), 1);
    EXPECT_EQ(a.RAND_set_rand_method(nullptr), 1);
}

TEST_F(Calls, FunctionsOpenSsl3DroppedFailCleanly) {
    EXPECT_EQ(a.d2i_ASN1_SET(nullptr, nullptr, 0, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(a.i2d_ASN1_SET(nullptr, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(a.RAND_egd("/nonexistent"), -1);
    EXPECT_EQ(a.EVP_md2(), nullptr);
    EXPECT_EQ(a.CRYPTO_mem_ctrl(CRYPTO_MEM_CHECK_ON), 0);
    EXPECT_EQ(a.FIPS_selftest_failed(), 0);
    EXPECT_STREQ(a.SSLeay_version(99), "not available");
    EXPECT_NE(a.SSLeay_version(SSLEAY_VERSION), nullptr);
    BIO* bio = a.BIO_new(a.BIO_s_mem());
    EXPECT_EQ(a.BIO_callback_ctrl(bio, 14, nullptr), -2);
    a.BIO_free(bio);
    a.ERR_clear_error();
}

TEST_F(Calls, FileStreamsOpenedThroughBioCtrl) {
    const TempFolder folder;
    const std::string path = folder.file("file.pem");
    BIO* missing = a.BIO_new(a.BIO_s_file());
    EXPECT_LE(a.BIO_ctrl(missing, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ,
                         const_cast<char*>(path.c_str())),
              0);
    a.BIO_free(missing);
    a.ERR_clear_error();

    BIO* out = a.BIO_new(a.BIO_s_file());
    ASSERT_GT(a.BIO_ctrl(out, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_WRITE,
                         const_cast<char*>(path.c_str())),
              0);
    ASSERT_EQ(a.BIO_puts(out, "line\n"), 5);
    EXPECT_GT(a.BIO_ctrl(out, BIO_CTRL_FLUSH, 0, nullptr), 0);
    a.BIO_free(out);
    BIO* in = a.BIO_new(a.BIO_s_file());
    ASSERT_GT(a.BIO_ctrl(in, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ,
                         const_cast<char*>(path.c_str())),
              0);
    char line[16] = {};
    EXPECT_EQ(a.BIO_gets(in, line, sizeof line), 5);
    EXPECT_STREQ(line, "line\n");
    a.BIO_free(in);
}

std::vector<std::string> allocations;
void* CountingMalloc(size_t size) {
    allocations.push_back("malloc");
    return malloc(size);
}
void* CountingRealloc(void* p, size_t size) {
    allocations.push_back("realloc");
    return realloc(p, size);
}
void CountingFree(void* p) {
    allocations.push_back("free");
    free(p);
}

TEST(MemoryFunctions, ServeTheLibrarysAllocationsUntilTheFirst) {
    CryptoLibrary library(ShippedFolder(), kLibrary1);
    ASSERT_TRUE(library.loaded());
    CryptoApi& a = library.api;
    EXPECT_EQ(a.CRYPTO_set_mem_functions(nullptr, realloc, free), 0);
    ASSERT_EQ(a.CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree), 1);
    void* p = a.CRYPTO_malloc(10, __FILE__, __LINE__);
    p = a.CRYPTO_realloc(p, 100, __FILE__, __LINE__);
    a.CRYPTO_free(p);
    EXPECT_EQ(allocations, (std::vector<std::string>{"malloc", "realloc", "free"}));
    EXPECT_EQ(a.CRYPTO_malloc(0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(a.CRYPTO_set_mem_functions(malloc, realloc, free), 0) << "the library has allocated";

    // Encoders and texts handed to the caller come from its functions too.
    X509_NAME* name = a.X509_NAME_new();
    char cn[] = "Alloc";
    a.X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                                 reinterpret_cast<unsigned char*>(cn), 5, -1, 0);
    allocations.clear();
    unsigned char* der = nullptr;
    const int length = a.i2d_X509_NAME(name, &der);
    EXPECT_GT(length, 0);
    a.CRYPTO_free(der);
    char* line = a.X509_NAME_oneline(name, nullptr, 0);
    EXPECT_STREQ(line, "/CN=Alloc");
    a.CRYPTO_free(line);
    EXPECT_EQ(allocations, (std::vector<std::string>{"malloc", "free", "malloc", "free"}));
    a.X509_NAME_free(name);
}

TEST(Buffers, BufFunctionsFollow098) {
    CryptoLibrary library(ShippedFolder(), kLibrary1);
    ASSERT_TRUE(library.loaded());
    CryptoApi& a = library.api;
    char text[8] = "abc";
    EXPECT_EQ(a.BUF_strlcat(text, "defghij", sizeof text), 10u);
    EXPECT_STREQ(text, "abcdefg");
    char* copy = a.BUF_strndup("abcdef", 3);
    EXPECT_STREQ(copy, "abc");
    a.CRYPTO_free(copy);
    EXPECT_EQ(a.BUF_strdup(nullptr), nullptr);

    BUF_MEM* buffer = a.BUF_MEM_new();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(a.BUF_MEM_grow(buffer, 10), 10);
    EXPECT_EQ(buffer->length, 10);
    EXPECT_GE(buffer->max, 10);
    memcpy(buffer->data, "0123456789", 10);
    EXPECT_EQ(a.BUF_MEM_grow_clean(buffer, 100), 100);
    EXPECT_EQ(std::string(buffer->data, 10), "0123456789");
    EXPECT_EQ(buffer->data[50], 0);
    EXPECT_EQ(a.BUF_MEM_grow(buffer, 4), 4);
    EXPECT_EQ(buffer->length, 4);
    a.BUF_MEM_free(buffer);
}

} // namespace
