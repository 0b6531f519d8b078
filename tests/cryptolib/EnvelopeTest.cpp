// Enveloped messages of our library against OpenSSL 3's own: the same DER
// layout and bytes apart from the random parts (content key, IV, and what
// they encrypt), the same S/MIME text for the same message, decrypted again
// by OpenSSL 3, and OpenSSL 3's results wherever ours hands the work on.
// The library is loaded as the component loads it; the process also links
// OpenSSL 3, which is the same libcrypto the library loads, so that objects
// pass between the two.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the library's handle and the four entries these tests call. If dlopen fails, the pointers
// stay null and loaded() is false. There is no destructor and so no dlclose: the function pointers
// stay valid until the process ends.
struct Ours {
    Ours() {
        const std::string path = std::string(VTL_CRYPTO_BIN_DIR) + "/libVTLcrypto_1_0_0_4.dll";
        // RTLD_LOCAL keeps the library's symbols out of the global scope. A plain call to
        // PKCS7_encrypt in these tests therefore still means the linked OpenSSL, and the library's
        // function of the same name is reached through the pointers bound below. RTLD_NOW makes an
        // unresolved function fail here instead of at its first call.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            return;
        }
        bind(init, "OPENSSL_add_all_algorithms_noconf");
        bind(encrypt, "PKCS7_encrypt");
        bind(write, "SMIME_write_PKCS7");
        bind(set_rand_method, "RAND_set_rand_method");
    }
    // F is deduced from the field, so the cast has the field's own type. Nothing compares that
    // type with the library's function, so a changed signature must be changed in the field too. A
    // name dlsym can't find gives null, which loaded() reports.
    template <class F> void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
    }
    bool loaded() const { return handle && init && encrypt && write && set_rand_method; }

    void* handle = nullptr;
    void (*init)() = nullptr;
    PKCS7* (*encrypt)(STACK_OF(X509) *, BIO*, const EVP_CIPHER*, int) = nullptr;
    int (*write)(BIO*, PKCS7*, BIO*, int) = nullptr;
    int (*set_rand_method)(const RAND_METHOD*) = nullptr;
};

// The static is initialised once, even when several threads arrive together, so init has run
// before a caller gets the object. It runs only when all entries were bound. The object is not
// deleted, so it stays usable while other statics are destroyed.
Ours& ours() {
    static Ours* library = [] {
        auto* o = new Ours;
        if (o->loaded()) {
            o->init();
        }
        return o;
    }();
    return *library;
}

// Our library's entries (no message, no text, when one is missing).
PKCS7* OurEncrypt(STACK_OF(X509) * certs, BIO* in, const EVP_CIPHER* cipher, int flags) {
    auto* f = ours().encrypt;
    return f ? f(certs, in, cipher, flags) : nullptr;
}
// 0 is also what SMIME_write_PKCS7 returns on failure, so Smime() turns a missing entry into "(not
// written)" like any failed write.
int OurWrite(BIO* out, PKCS7* p7, BIO* data, int flags) {
    auto* f = ours().write;
    return f ? f(out, p7, data, flags) : 0;
}
int OurSetRandMethod(const RAND_METHOD* method) {
    auto* f = ours().set_rand_method;
    return f ? f(method) : 0;
}

// One deleter for the OpenSSL types used here, chosen by overload. For a stack it frees the stack
// alone and not the certificates in it, because Recipients() pushes pointers it does not own. With
// sk_X509_pop_free the shared certificates would lose a reference with each stack.
struct Free {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

// BIO_get_mem_data gives a pointer into the stream's own buffer, so the bytes are copied before
// the stream can change or be freed. Looking does not consume them. The explicit size keeps NUL
// bytes in the result.
std::string MemText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// A read-only memory stream over `text`, which must outlive it.
BIO* Reading(const std::string& text) {
    // The length is passed explicitly because -1 would make OpenSSL use strlen and stop at the
    // first NUL, and Text() produces NUL bytes. An empty text gives a length of 0 and a stream
    // that is at its end at once.
    return BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
}
// Without this overload a temporary string would bind to the const reference above, and the stream
// would point into freed memory after the statement. Now such a call does not compile.
BIO* Reading(std::string&&) = delete;

std::string Der(PKCS7* p7) {
    // Starting from null makes i2d_PKCS7 allocate the buffer itself, which must be released with
    // OPENSSL_free. A failed encoding has a length that is not positive and gives an empty string.
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7, &der);
    std::string out = length > 0 ? std::string(reinterpret_cast<char*>(der), length) : "";
    OPENSSL_free(der);
    return out;
}

// A certificate for `key` signed by `signer` (itself when null).
X509* Certificate(EVP_PKEY* key, EVP_PKEY* signer, const char* name, long serial) {
    X509* x = X509_new();
    X509_NAME* subject = X509_get_subject_name(x);
    // The chain stops at the first step that fails. X509_sign has to come last because the
    // signature covers all the fields set before it; it returns the signature's size, hence the
    // comparison with 0. Version 2 is the encoding of X.509 v3. The issuer is the certificate's
    // own subject name even when another key signs. The certificate is valid for 3600 seconds from
    // now.
    bool ok = x && X509_set_version(x, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(name), -1, -1, 0) &&
              X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("Travin Tests"), -1,
                                         -1, 0) &&
              X509_set_issuer_name(x, subject) && X509_gmtime_adj(X509_getm_notBefore(x), 0) &&
              X509_gmtime_adj(X509_getm_notAfter(x), 3600) && X509_set_pubkey(x, key) &&
              X509_sign(x, signer ? signer : key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

// An RSA public key with a modulus of 42 bytes: too small for a 32-byte key
// in PKCS#1 v1.5 padding.
EVP_PKEY* TinyRsaKey() {
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, "C5A1E3B1F00D4C2B9A8F7E6D5C4B3A2918172635445362718090A1B2C3D4E5F60718293A4B5D");
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    // The builder keeps references to the numbers pushed into it and copies their values in
    // OSSL_PARAM_BLD_to_param, so n and e must live at least until that call. They are released at
    // the end with everything else.
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // Only the public half is imported: the key can encrypt but neither decrypt nor sign. That is
    // why its certificate has to be signed with another key.
    if (EVP_PKEY_fromdata_init(ctx) <= 0 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(e);
    BN_free(n);
    return key;
}

// Copies the random parts of `from` into `to` (both enveloped messages with
// one recipient): the encrypted content key, the IV and the content.
void TakeRandomParts(PKCS7* to, PKCS7* from) {
    // Afterwards both messages should have the same DER bytes, and any difference left lies in the
    // structure around the random parts. The ASSERTs return from this function alone, so the
    // caller goes on to its own comparison after a failure here.
    PKCS7_ENVELOPE* a = to->d.enveloped;
    PKCS7_ENVELOPE* b = from->d.enveloped;
    ASN1_STRING* key_a = sk_PKCS7_RECIP_INFO_value(a->recipientinfo, 0)->enc_key;
    ASN1_STRING* key_b = sk_PKCS7_RECIP_INFO_value(b->recipientinfo, 0)->enc_key;
    // Lengths are compared before copying, here and below, because the copy would take over the
    // other length as well and hide a difference.
    ASSERT_EQ(ASN1_STRING_length(key_a), ASN1_STRING_length(key_b));
    ASSERT_TRUE(ASN1_STRING_set(key_a, ASN1_STRING_get0_data(key_b), ASN1_STRING_length(key_b)));
    // For the CBC ciphers the IV is the algorithm's parameter, held as an OCTET STRING. The type
    // is checked before value.octet_string is used, since value is a union.
    ASN1_TYPE* iv_a = a->enc_data->algorithm->parameter;
    ASN1_TYPE* iv_b = b->enc_data->algorithm->parameter;
    ASSERT_EQ(ASN1_TYPE_get(iv_a), V_ASN1_OCTET_STRING);
    ASSERT_EQ(ASN1_TYPE_get(iv_b), V_ASN1_OCTET_STRING);
    ASSERT_EQ(ASN1_STRING_length(iv_a->value.octet_string),
              ASN1_STRING_length(iv_b->value.octet_string));
    ASSERT_TRUE(ASN1_STRING_copy(iv_a->value.octet_string, iv_b->value.octet_string));
    ASSERT_EQ(ASN1_STRING_length(a->enc_data->enc_data), ASN1_STRING_length(b->enc_data->enc_data));
    ASSERT_TRUE(ASN1_STRING_copy(a->enc_data->enc_data, b->enc_data->enc_data));
}

// The encrypted content key, decrypted without removing its padding, is
// PKCS#1 v1.5 encryption padding: 00 02, at least eight random bytes that are
// not zero, 00, then the key.
void ExpectPkcs1Padding(PKCS7* p7, EVP_PKEY* key, int key_length) {
    ASN1_STRING* encrypted = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0)->enc_key;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_NE(ctx, nullptr);
    unsigned char block[1024];
    // Goes in as the room in `block` and comes back as the number of bytes written. 1024 bytes are
    // enough for RSA keys of up to 8192 bits.
    size_t length = sizeof block;
    const bool decrypted = EVP_PKEY_decrypt_init(ctx) > 0 &&
                           EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                           EVP_PKEY_decrypt(ctx, block, &length, ASN1_STRING_get0_data(encrypted),
                                            ASN1_STRING_length(encrypted)) > 0;
    // Freed before the assertion, which would otherwise leave the function and leak it.
    EVP_PKEY_CTX_free(ctx);
    ASSERT_TRUE(decrypted);
    // With RSA_NO_PADDING the whole block comes back, leading zero included, so its length is that
    // of the modulus. The positions checked below rely on this.
    ASSERT_EQ(length, static_cast<size_t>(EVP_PKEY_get_size(key)));
    // The three bytes are the leading 00 02 and the 00 after the filler. With a 2048-bit key and a
    // 32-byte content key this is 256 - 3 - 32 = 221: the filler is bytes 2 to 222, the separator
    // byte 223 and the key bytes 224 to 255.
    const size_t filler = length - 3 - static_cast<size_t>(key_length);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    EXPECT_GE(filler, 8u);
    for (size_t i = 0; i < filler; ++i) {
        ASSERT_NE(block[2 + i], 0) << "filler byte " << i;
    }
    EXPECT_EQ(block[2 + filler], 0);
}

// Shares two RSA keys and their certificates among the tests, which must leave them unchanged; a
// test that alters a certificate makes its own. The helpers return a marker such as "(not
// decrypted)" on failure and not an empty string, because an empty text is a valid message here
// and a failure would pass for it.
class Envelope : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(ours().loaded()) << dlerror();
        s_key = EVP_RSA_gen(2048);
        // This serial number does not fit in 32 bits and needs a platform with a 64-bit long. In
        // DER it takes five bytes, 12 34 56 78 90.
        s_cert = Certificate(s_key, nullptr, "Envelope Recipient", 0x1234567890LL);
        // Half the size of the first key, so the content key encrypted for this recipient takes
        // 128 bytes instead of 256.
        s_other_key = EVP_RSA_gen(1024);
        s_other_cert = Certificate(s_other_key, nullptr, "Another Recipient", 7);
        ASSERT_NE(s_cert, nullptr);
        ASSERT_NE(s_other_cert, nullptr);
    }
    static void TearDownTestSuite() {
        X509_free(s_other_cert);
        EVP_PKEY_free(s_other_key);
        X509_free(s_cert);
        EVP_PKEY_free(s_key);
    }

    // The stack borrows the certificates, so the caller must keep them alive while it is in use.
    static Owned<STACK_OF(X509)> Recipients(std::initializer_list<X509*> certs) {
        Owned<STACK_OF(X509)> stack(sk_X509_new_null());
        for (X509* x : certs) {
            sk_X509_push(stack.get(), x);
        }
        return stack;
    }

    // The text of `message` decrypted by OpenSSL 3 with key and certificate.
    static std::string Decrypted(PKCS7* message, EVP_PKEY* key, X509* cert, int flags = 0) {
        Owned<BIO> out(BIO_new(BIO_s_mem()));
        if (PKCS7_decrypt(message, key, cert, out.get(), flags) != 1) {
            // The failure is reported by the marker, so its errors are removed from the thread's
            // queue and can't be taken for those of a later call.
            ERR_clear_error();
            return "(not decrypted)";
        }
        return MemText(out.get());
    }

    // The S/MIME text read again by OpenSSL 3 and decrypted.
    static std::string ReadAndDecrypted(const std::string& smime, EVP_PKEY* key, X509* cert,
                                        int flags = 0) {
        Owned<BIO> in(Reading(smime));
        // SMIME_read_PKCS7 sets this for multipart/signed input. For an enveloped message it stays
        // null, which BIO_free accepts.
        BIO* content = nullptr;
        Owned<PKCS7> read(SMIME_read_PKCS7(in.get(), &content));
        BIO_free(content);
        if (!read) {
            ERR_clear_error();
            return "(not read)";
        }
        return Decrypted(read.get(), key, cert, flags);
    }

    // `write` selects whose writer is used, so one message can be written by both and the texts
    // compared. `before` is put into the stream first and comes back at the front of the result,
    // which shows whether a writer keeps what is already there.
    static std::string Smime(int (*write)(BIO*, PKCS7*, BIO*, int), PKCS7* p7, int flags,
                             const std::string& before = "") {
        Owned<BIO> out(BIO_new(BIO_s_mem()));
        if (!before.empty()) {
            BIO_write(out.get(), before.data(), static_cast<int>(before.size()));
        }
        return write(out.get(), p7, nullptr, flags) == 1 ? MemText(out.get()) : "(not written)";
    }

    static EVP_PKEY* s_key;
    static X509* s_cert;
    static EVP_PKEY* s_other_key;
    static X509* s_other_cert;
};

EVP_PKEY* Envelope::s_key = nullptr;
X509* Envelope::s_cert = nullptr;
EVP_PKEY* Envelope::s_other_key = nullptr;
X509* Envelope::s_other_cert = nullptr;

std::string Text(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The literal has 11 characters, its NUL included, so i % 11 covers it without the
        // terminator. Each block of 11 is shifted by 0, 1 or 2: byte 0 is 'l', byte 11 'm', byte
        // 22 'n' and byte 33 'l' again. The texts thus hold line ends and NUL bytes that a
        // text-mode conversion or a strlen would damage.
        text[i] = static_cast<char>("line\n\r\0text"[i % 11] + (i / 11) % 3);
    }
    return text;
}

// Texts of every length up to 100 bytes (messages whose DER form ends at
// every place of a base64 line), and larger ones, for each AES key size.
TEST_F(Envelope, SameMessageAsOpenSslApartFromItsRandomParts) {
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 100; ++size) {
        sizes.push_back(size);
    }
    sizes.insert(sizes.end(), {1024, 1024 * 1024});
    const EVP_CIPHER* ciphers[] = {EVP_aes_256_cbc(), EVP_aes_128_cbc(), EVP_aes_192_cbc()};
    for (const EVP_CIPHER* cipher : ciphers) {
        for (size_t size : sizes) {
            // AES-256, first in the list, runs all 103 sizes. The other two run 0 to 17 and 1024,
            // 19 sizes each; 16 and 17 already need a second cipher block after padding.
            if (cipher != ciphers[0] && size > 17 && size != 1024) {
                continue;
            }
            SCOPED_TRACE(std::string(EVP_CIPHER_get0_name(cipher)) + " " + std::to_string(size));
            const std::string text = Text(size);
            auto recipients = Recipients({s_cert});
            Owned<BIO> in(Reading(text));
            Owned<BIO> their_in(Reading(text));
            Owned<PKCS7> mine(OurEncrypt(recipients.get(), in.get(), cipher, PKCS7_BINARY));
            Owned<PKCS7> theirs(
                PKCS7_encrypt(recipients.get(), their_in.get(), cipher, PKCS7_BINARY));
            ASSERT_NE(mine, nullptr);
            ASSERT_NE(theirs, nullptr);
            EXPECT_EQ(BIO_pending(in.get()), 0) << "the input is read to its end";
            EXPECT_EQ(BIO_eof(in.get()), BIO_eof(their_in.get()));
            PKCS7_RECIP_INFO* info = sk_PKCS7_RECIP_INFO_value(mine->d.enveloped->recipientinfo, 0);
            // Compares pointers: the message must refer to the caller's certificate object itself
            // and not to a copy. The cipher below is compared in the same way.
            EXPECT_EQ(info->cert, s_cert);
            EXPECT_EQ(mine->d.enveloped->enc_data->cipher, cipher);

            // The S/MIME text of our message, written by us and by OpenSSL.
            for (int flags : {0, PKCS7_BINARY}) {
                const std::string smime = Smime(OurWrite, mine.get(), flags);
                ASSERT_EQ(smime, Smime(SMIME_write_PKCS7, mine.get(), flags));
                ASSERT_EQ(ReadAndDecrypted(smime, s_key, s_cert), text);
            }
            // Decryption and padding must be checked before TakeRandomParts, which replaces our
            // encrypted key and content with OpenSSL's. After it, these checks would say nothing
            // about our encryption.
            ASSERT_EQ(Decrypted(mine.get(), s_key, s_cert), text);
            ExpectPkcs1Padding(mine.get(), s_key, EVP_CIPHER_get_key_length(cipher));

            const std::string der = Der(mine.get());
            const std::string their_der = Der(theirs.get());
            // The sizes can be compared although the contents differ: an RSA result is as long as
            // the modulus, and CBC padding depends only on the length of the text.
            ASSERT_EQ(der.size(), their_der.size());
            ASSERT_NE(der, their_der) << "fresh random parts";
            TakeRandomParts(mine.get(), theirs.get());
            ASSERT_EQ(Der(mine.get()), their_der);
        }
    }
}

// OpenSSL's messages, ours written into fresh and filled streams, and a read
// one written again: the same text as OpenSSL 3 writes.
TEST_F(Envelope, OpenSslMessagesWrittenAsOpenSslWritesThem) {
    for (size_t size : {size_t{0}, size_t{47}, size_t{300 * 1024}}) {
        const std::string text = Text(size);
        auto recipients = Recipients({s_cert});
        Owned<BIO> in(Reading(text));
        Owned<PKCS7> theirs(
            PKCS7_encrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
        ASSERT_NE(theirs, nullptr);
        const std::string smime = Smime(SMIME_write_PKCS7, theirs.get(), 0);
        EXPECT_EQ(Smime(OurWrite, theirs.get(), 0), smime);
        EXPECT_EQ(Smime(OurWrite, theirs.get(), 0, "already here\n"), "already here\n" + smime);
        Owned<BIO> read_from(Reading(smime));
        Owned<PKCS7> read(SMIME_read_PKCS7(read_from.get(), nullptr));
        ASSERT_NE(read, nullptr);
        // The message now comes from parsed text and not from an encryption call, and must still
        // give back the text it was read from.
        EXPECT_EQ(Smime(OurWrite, read.get(), 0), smime);
        // Flags that change the text are OpenSSL's own.
        for (int flags : {SMIME_CRLFEOL, SMIME_OLDMIME}) {
            Owned<BIO> again(Reading(text));
            Owned<BIO> out(BIO_new(BIO_s_mem()));
            Owned<BIO> their_out(BIO_new(BIO_s_mem()));
            // Both writers get the same message object, so its encrypted parts are equal and a
            // difference can only come from how the text is laid out.
            ASSERT_EQ(OurWrite(out.get(), theirs.get(), again.get(), flags), 1);
            ASSERT_EQ(SMIME_write_PKCS7(their_out.get(), theirs.get(), again.get(), flags), 1);
            EXPECT_EQ(MemText(out.get()), MemText(their_out.get())) << flags;
        }
    }
}

// Cases handed on to OpenSSL 3: another cipher, two recipients, a key that
// is not RSA, flags other than PKCS7_BINARY, an input that is not a memory
// stream. Each message reaches its recipients as OpenSSL's does.
TEST_F(Envelope, OtherCasesGiveOpenSslsResults) {
    Owned<EVP_PKEY> ec_key(EVP_EC_gen("P-256"));
    Owned<X509> ec_cert(Certificate(ec_key.get(), nullptr, "EC Recipient", 3));
    ASSERT_NE(ec_cert, nullptr);
    const std::string text = "first line\nsecond line\n";
    // One call made to both libraries. The certificates are borrowed from the fixture and from
    // ec_cert, which must outlive the table. `file_input` selects a stream over a FILE in place of
    // a memory stream.
    struct Case {
        const char* what;
        std::vector<X509*> certs;
        const EVP_CIPHER* cipher;
        int flags;
        bool file_input;
    };
    const Case cases[] = {
        {"3DES", {s_cert}, EVP_des_ede3_cbc(), PKCS7_BINARY, false},
        {"AES OFB", {s_cert}, EVP_aes_256_ofb(), PKCS7_BINARY, false},
        {"two recipients", {s_cert, s_other_cert}, EVP_aes_256_cbc(), PKCS7_BINARY, false},
        {"EC key", {ec_cert.get()}, EVP_aes_256_cbc(), PKCS7_BINARY, false},
        {"text mode", {s_cert}, EVP_aes_256_cbc(), 0, false},
        {"binary and stream", {s_cert}, EVP_aes_256_cbc(), PKCS7_BINARY | PKCS7_STREAM, false},
        {"file input", {s_cert}, EVP_aes_256_cbc(), PKCS7_BINARY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owned<STACK_OF(X509)> recipients(sk_X509_new_null());
        for (X509* x : c.certs) {
            sk_X509_push(recipients.get(), x);
        }
        auto input = [&]() -> BIO* {
            if (!c.file_input) {
                return Reading(text);
            }
            // Writing leaves the position at the end, so without the rewind the stream would look
            // empty. BIO_CLOSE hands the file to the stream, and closing it also removes the
            // temporary file. Each library gets its own input because encrypting consumes it.
            FILE* file = tmpfile();
            fwrite(text.data(), 1, text.size(), file);
            rewind(file);
            return BIO_new_fp(file, BIO_CLOSE);
        };
        Owned<BIO> in(input());
        Owned<BIO> their_in(input());
        Owned<PKCS7> mine(OurEncrypt(recipients.get(), in.get(), c.cipher, c.flags));
        Owned<PKCS7> theirs(PKCS7_encrypt(recipients.get(), their_in.get(), c.cipher, c.flags));
        // OpenSSL's own result decides what is expected, so the table need not say which cases
        // fail: where it gives no message, ours must give none either.
        if (!theirs) {
            EXPECT_EQ(mine, nullptr);
            ERR_clear_error();
            continue;
        }
        ASSERT_NE(mine, nullptr);
        // With this flag PKCS7_encrypt returns a partial message without reading the input. There
        // is no finished DER form to compare yet, and the write needs the flag again and a stream
        // with the content.
        if (c.flags & PKCS7_STREAM) {
            // Streamed: the content is written with the message.
            Owned<BIO> again(Reading(text));
            Owned<BIO> out(BIO_new(BIO_s_mem()));
            ASSERT_EQ(OurWrite(out.get(), mine.get(), again.get(), c.flags), 1);
            EXPECT_EQ(ReadAndDecrypted(MemText(out.get()), s_key, s_cert, PKCS7_BINARY), text);
            continue;
        }
        EXPECT_EQ(Der(mine.get()).size(), Der(theirs.get()).size());
        const std::string smime = Smime(OurWrite, mine.get(), 0);
        EXPECT_EQ(smime, Smime(SMIME_write_PKCS7, mine.get(), 0));
        for (size_t i = 0; i < c.certs.size(); ++i) {
            EVP_PKEY* key = c.certs[i] == s_cert         ? s_key
                            : c.certs[i] == s_other_cert ? s_other_key
                                                         : ec_key.get();
            // Compared with the decryption of OpenSSL's message and not with `text`, because
            // without PKCS7_BINARY the line ends are converted before encryption: "first line\n"
            // comes back as "first line\r\n".
            EXPECT_EQ(ReadAndDecrypted(smime, key, c.certs[i]),
                      Decrypted(theirs.get(), key, c.certs[i]));
            // Without this check the comparison above would also hold if both decryptions failed,
            // as both would give the same marker.
            EXPECT_NE(Decrypted(theirs.get(), key, c.certs[i]), "(not decrypted)");
        }
    }
}

// A certificate whose key cannot take the content key: no message, an error
// queued, the input not read, as with OpenSSL 3; then the same thread goes
// on encrypting for others.
TEST_F(Envelope, FailedKeyEncryptionGivesNoMessage) {
    Owned<EVP_PKEY> tiny(TinyRsaKey());
    ASSERT_NE(tiny, nullptr);
    // Signed with the fixture's key because the tiny key has no private half.
    Owned<X509> cert(Certificate(tiny.get(), s_key, "Tiny", 9));
    ASSERT_NE(cert, nullptr);
    auto recipients = Recipients({cert.get()});
    const std::string text = "secret";
    // The second round makes the same call after a failure, so anything the first one left behind
    // must not turn it into a message.
    for (int round = 0; round < 2; ++round) {
        Owned<BIO> in(Reading(text));
        // Empties the queue so that the error found below can only come from our call.
        ERR_clear_error();
        EXPECT_EQ(OurEncrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY), nullptr);
        EXPECT_NE(ERR_peek_error(), 0u);
        ERR_clear_error();
        Owned<BIO> their_in(Reading(text));
        EXPECT_EQ(PKCS7_encrypt(recipients.get(), their_in.get(), EVP_aes_256_cbc(), PKCS7_BINARY),
                  nullptr);
        ERR_clear_error();
        EXPECT_EQ(BIO_pending(in.get()), BIO_pending(their_in.get()));
    }
    // AES-128's key fits.
    Owned<BIO> in(Reading(text));
    // PKCS#1 v1.5 padding takes at least 11 bytes. A 16-byte key needs a modulus of 27 bytes,
    // which this one has, while a 32-byte key needs 43. The message can't be decrypted here, as
    // there is no private key for it.
    Owned<PKCS7> small(OurEncrypt(recipients.get(), in.get(), EVP_aes_128_cbc(), PKCS7_BINARY));
    EXPECT_NE(small, nullptr);

    auto good = Recipients({s_cert});
    Owned<BIO> again(Reading(text));
    Owned<PKCS7> message(OurEncrypt(good.get(), again.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(Decrypted(message.get(), s_key, s_cert), text);
}

// A certificate changed between two messages: each message names the
// certificate as it is at the time.
TEST_F(Envelope, ChangedCertificateIsTakenAsItIsNow) {
    Owned<X509> cert(Certificate(s_key, nullptr, "Changing", 100));
    ASSERT_NE(cert, nullptr);
    auto recipients = Recipients({cert.get()});
    const std::string text = "text";
    // The certificate object and the stack stay the same while the serial number goes from 100 to
    // 101 and back. PKCS#7 names a recipient by issuer and serial number, so a value kept from an
    // earlier message under the same pointer would show up in the DER comparison.
    for (long serial : {100L, 101L, 100L}) {
        ASSERT_TRUE(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial));
        // Signing again renews the certificate's encoding and signature after the change of serial
        // number.
        ASSERT_GT(X509_sign(cert.get(), s_key, EVP_sha256()), 0);
        Owned<BIO> in(Reading(text));
        Owned<BIO> their_in(Reading(text));
        Owned<PKCS7> mine(OurEncrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
        Owned<PKCS7> theirs(
            PKCS7_encrypt(recipients.get(), their_in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
        ASSERT_NE(mine, nullptr);
        TakeRandomParts(mine.get(), theirs.get());
        EXPECT_EQ(Der(mine.get()), Der(theirs.get())) << serial;
    }
}

// A caller's random method serves the content key and IV, as it does for
// OpenSSL 3's own encryption.
int g_rand_calls = 0;
// The bytes depend only on their position within one call: a5, a4, a7, a6 and so on. An IV
// requested by itself therefore starts with a5, whereas one taken from the same request as a
// 32-byte key before it would start with a5 ^ 20 = 85. The counter is a plain int, so the method
// must be used from one thread.
int CountingBytes(unsigned char* buffer, int size) {
    ++g_rand_calls;
    for (int i = 0; i < size; ++i) {
        buffer[i] = static_cast<unsigned char>(0xa5 ^ i);
    }
    return 1;
}
int RandStatusOne() {
    return 1;
}

TEST_F(Envelope, CallersRandomMethodIsUsed) {
    // The entries are seed, bytes, cleanup, add, pseudorand and status. It is static so that it
    // outlives any use of the pointer given to the library.
    static const RAND_METHOD method = {nullptr, &CountingBytes, nullptr,
                                       nullptr, &CountingBytes, &RandStatusOne};
    ASSERT_EQ(OurSetRandMethod(&method), 1);
    auto recipients = Recipients({s_cert});
    const std::string text = "text";
    Owned<BIO> in(Reading(text));
    g_rand_calls = 0;
    Owned<PKCS7> message(OurEncrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
    // Called before the assertions that may leave the test, so that a failure does not leave the
    // fixed bytes in place for later tests.
    ASSERT_EQ(OurSetRandMethod(nullptr), 1);
    ASSERT_NE(message, nullptr);
    // At least one call for the content key and one for the IV; the RSA padding may ask for more.
    EXPECT_GE(g_rand_calls, 2);
    ASN1_TYPE* iv = message->d.enveloped->enc_data->algorithm->parameter;
    ASSERT_EQ(ASN1_TYPE_get(iv), V_ASN1_OCTET_STRING);
    const unsigned char* bytes = ASN1_STRING_get0_data(iv->value.octet_string);
    for (int i = 0; i < ASN1_STRING_length(iv->value.octet_string); ++i) {
        EXPECT_EQ(bytes[i], 0xa5 ^ i);
    }
    EXPECT_EQ(Decrypted(message.get(), s_key, s_cert), text);
}

// Threads encrypting for two certificates at once, each message decrypted by
// its recipient; threads that end release what they kept.
TEST_F(Envelope, ThreadsEncryptForTheirRecipients) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 40; ++i) {
                // Each thread changes recipient with every message, and neighbouring threads use
                // different ones for the same i: thread 0 starts with the first certificate,
                // thread 1 with the second. State kept for the wrong certificate would make the
                // message unreadable for its recipient.
                const bool first = (i + t) % 2 == 0;
                X509* cert = first ? s_cert : s_other_cert;
                EVP_PKEY* key = first ? s_key : s_other_key;
                // The lengths run from 0 to 39 * 37 + 5 = 1448. As t is below 37, no two of the
                // 240 messages have the same length, so a mix-up between threads can't go
                // unnoticed.
                const std::string text = Text(static_cast<size_t>(i) * 37 + static_cast<size_t>(t));
                auto recipients = Recipients({cert});
                Owned<BIO> in(Reading(text));
                Owned<PKCS7> message(
                    OurEncrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
                const std::string smime =
                    message ? Smime(OurWrite, message.get(), 0) : std::string();
                // A missing message gives an empty S/MIME text, which comes back as "(not read)"
                // and counts as a failure even when the expected text is empty.
                if (ReadAndDecrypted(smime, key, cert) != text) {
                    ++failures;
                }
            }
        });
    }
    // The threads hold a reference to `failures`, so they must all have ended before it is read
    // and goes out of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
