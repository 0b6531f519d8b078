// Enveloped messages for one RSA recipient, built without OpenSSL 3's PKCS7
// and stream layers.
//
// OpenSSL 3 encrypts a message through a chain of streams and its
// provider-based PKCS7 code: each message takes dozens of locks and shared
// reference counts that every thread of the process contends for (the
// library context's data lock, stream extra data, fetches of the cipher and
// the key's methods, the generator's method and parent), so that threads of
// one process encrypting at once run far below as many processes. The case
// that callers use (PKCS7_BINARY, one recipient with an RSA key, AES in CBC
// mode) is built here instead, with what it needs kept per thread and made
// once: the cipher and a cipher context, two generators of the thread's own
// and, for the last few certificates, the key in an object of the thread's
// own with a key context for the RSA operation, and the recipient's
// information as OpenSSL 3 fills it. The PKCS#1 v1.5 padding of the content
// key is made here from the thread's generator (OpenSSL 3's own takes a lock
// that all threads share for every request of random bytes it makes). Per
// message nothing is shared between threads. The message is a real PKCS7
// whose fields hold what OpenSSL 3's PKCS7_encrypt puts there; any other
// case, FIPS mode, a caller's random method or engine, and any failure
// before the input is read go to OpenSSL 3.
//
// SMIME_write_PKCS7 of an enveloped message with one recipient into a memory
// stream writes the S/MIME text itself: the same headers, base64 lines of 64
// characters and trailer as OpenSSL 3, encoded straight from the message's
// parts without first writing its whole DER form.
#include "envelope.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

constexpr int kRecipients = 4;
// Certificates larger than this are not kept (their DER is the key).
constexpr int kLargestCertificate = 64 * 1024;
// AES blocks; the largest key.
constexpr int kBlock = 16;
constexpr int kLargestKey = 32;

// The ciphers handled here, by the 0.9.8 interface's objects.
struct CipherKind {
    const ::EVP_CIPHER* (*legacy)();
    const char* name;
};

const ::EVP_CIPHER* aes128() {
    return O3(EVP_aes_128_cbc)();
}
const ::EVP_CIPHER* aes192() {
    return O3(EVP_aes_192_cbc)();
}
const ::EVP_CIPHER* aes256() {
    return O3(EVP_aes_256_cbc)();
}

const CipherKind kCiphers[] = {
    {&aes128, "AES-128-CBC"}, {&aes192, "AES-192-CBC"}, {&aes256, "AES-256-CBC"}};
constexpr int kCipherKinds = sizeof kCiphers / sizeof kCiphers[0];

int cipher_index(const ::EVP_CIPHER* cipher) {
    for (int i = 0; i < kCipherKinds; ++i) {
        if (cipher && cipher == kCiphers[i].legacy()) {
            return i;
        }
    }
    return -1;
}

// What a certificate needs for encryption, kept by its DER bytes.
struct Recipient {
    std::string der;
    bool usable = false;
    ::EVP_PKEY* key = nullptr;      // the public key, the thread's own copy
    ::EVP_PKEY_CTX* pkey = nullptr; // initialised for raw RSA encryption
    size_t modulus = 0;             // bytes
    std::string info;               // RecipientInfo DER without the encrypted key
    unsigned long long used = 0;

    void clear() {
        O3(EVP_PKEY_CTX_free)(pkey);
        O3(EVP_PKEY_free)(key);
        pkey = nullptr;
        key = nullptr;
        der.clear();
        info.clear();
        usable = false;
        used = 0;
    }
};

// Set by the handler at exit, which runs before OpenSSL 3's own cleanup (it
// is registered after it). A thread's state released at exit after that
// handler, as a Windows library's threads may be, is left to the process.
std::atomic<bool> g_exiting{false};

void note_exit() {
    g_exiting = true;
}

class ThreadState {
public:
    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState() {
        if (g_exiting) {
            // OpenSSL 3 may have been cleaned up already; the process ends.
            return;
        }
        for (Recipient& r : m_recipients) {
            r.clear();
        }
        for (Cipher& c : m_ciphers) {
            O3(EVP_CIPHER_CTX_free)(c.ctx);
            O3(EVP_CIPHER_free)(c.cipher);
        }
        O3(EVP_RAND_CTX_free)(m_public);
        O3(EVP_RAND_CTX_free)(m_private);
    }

    // False when the generators cannot be made (then never again on this
    // thread).
    bool ready() {
        if (!m_tried) {
            m_tried = true;
            static std::once_flag once;
            std::call_once(once, [] { atexit(&note_exit); });
            m_public = new_generator();
            m_private = m_public ? new_generator() : nullptr;
        }
        return m_public && m_private;
    }

    bool random(unsigned char* out, size_t size, bool secret) {
        return O3(EVP_RAND_generate)(secret ? m_private : m_public, out, size, 0, 0, nullptr, 0) >
               0;
    }

    // RSA encryption of `key` with PKCS#1 v1.5 padding (RFC 8017, 7.2.1) into
    // `out` (r.modulus bytes). The padding is made here, from the thread's
    // public generator, as OpenSSL 3 makes it from its context's: OpenSSL's
    // own asks for the generator's method under a lock that every thread
    // shares.
    bool rsa_encrypt(const Recipient& r, const unsigned char* key, size_t key_length,
                     unsigned char* out) {
        constexpr size_t kLargestModulus = 16384 / 8;
        unsigned char block[kLargestModulus];
        const size_t k = r.modulus;
        if (k > sizeof block || key_length + 11 > k) {
            return false;
        }
        const size_t filler = k - 3 - key_length;
        unsigned char* ps = block + 2;
        bool ok = random(ps, filler, false);
        // The filler has no zero byte: each is drawn again.
        unsigned char spare[32];
        size_t left = 0;
        for (size_t i = 0; ok && i < filler; ++i) {
            while (ok && ps[i] == 0) {
                if (left == 0) {
                    ok = random(spare, sizeof spare, false);
                    left = sizeof spare;
                }
                ps[i] = spare[--left];
            }
        }
        block[0] = 0;
        block[1] = 2;
        block[2 + filler] = 0;
        memcpy(block + 3 + filler, key, key_length);
        size_t length = k;
        ok = ok && O3(EVP_PKEY_encrypt)(r.pkey, out, &length, block, k) > 0 && length == k;
        O3(OPENSSL_cleanse)(block, k);
        O3(OPENSSL_cleanse)(spare, sizeof spare);
        return ok;
    }

    // The thread's cipher context for kCiphers[index], ready for a new key
    // and IV; null if the cipher cannot be fetched.
    ::EVP_CIPHER_CTX* cipher(int index, const unsigned char* key, const unsigned char* iv) {
        Cipher& c = m_ciphers[index];
        if (!c.ctx) {
            c.cipher = O3(EVP_CIPHER_fetch)(nullptr, kCiphers[index].name, nullptr);
            c.ctx = c.cipher ? O3(EVP_CIPHER_CTX_new)() : nullptr;
            if (!c.ctx) {
                O3(EVP_CIPHER_free)(c.cipher);
                c.cipher = nullptr;
                return nullptr;
            }
            c.initialised = false;
        }
        // After the first, the context keeps its cipher and takes a new key.
        if (!O3(EVP_EncryptInit_ex2)(c.ctx, c.initialised ? nullptr : c.cipher, key, iv, nullptr)) {
            c.initialised = false;
            return nullptr;
        }
        c.initialised = true;
        return c.ctx;
    }

    // The entry for this certificate, made when the thread has none.
    Recipient* recipient(::X509* x) {
        const int length = O3(i2d_X509)(x, nullptr);
        if (length <= 0 || length > kLargestCertificate) {
            return nullptr;
        }
        m_der.resize(static_cast<size_t>(length));
        unsigned char* p = reinterpret_cast<unsigned char*>(&m_der[0]);
        if (O3(i2d_X509)(x, &p) != length) {
            return nullptr;
        }
        Recipient* oldest = &m_recipients[0];
        for (Recipient& r : m_recipients) {
            if (!r.der.empty() && r.der == m_der) {
                r.used = ++m_clock;
                return &r;
            }
            if (r.used < oldest->used) {
                oldest = &r;
            }
        }
        oldest->clear();
        oldest->der = m_der;
        oldest->used = ++m_clock;
        oldest->usable = prepare(*oldest, x);
        return oldest;
    }

private:
    // A generator of the thread's own: SP 800-90A's CTR_DRBG with AES-256,
    // OpenSSL 3's default kind, instantiated and reseeded from the operating
    // system's source as OpenSSL 3's primary generator is. (A Hash_DRBG, as
    // the library's default generator is, would take and drop a reference to
    // the digest that all threads share on every request.)
    static ::EVP_RAND_CTX* new_generator() {
        ::EVP_RAND* rand = O3(EVP_RAND_fetch)(nullptr, "CTR-DRBG", nullptr);
        ::EVP_RAND_CTX* generator = rand ? O3(EVP_RAND_CTX_new)(rand, nullptr) : nullptr;
        O3(EVP_RAND_free)(rand);
        char cipher[] = "AES-256-CTR";
        static const char kPersonalization[] = "OpenSSL NIST SP 800-90A DRBG";
        const ::OSSL_PARAM params[] = {
            O3(OSSL_PARAM_construct_utf8_string)(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
            O3(OSSL_PARAM_construct_end)()};
        if (!generator || !O3(EVP_RAND_CTX_set_params)(generator, params) ||
            !O3(EVP_RAND_instantiate)(generator, 0, 0,
                                      reinterpret_cast<const unsigned char*>(kPersonalization),
                                      sizeof kPersonalization - 1, nullptr)) {
            O3(EVP_RAND_CTX_free)(generator);
            return nullptr;
        }
        return generator;
    }

    struct Cipher {
        ::EVP_CIPHER* cipher = nullptr;
        ::EVP_CIPHER_CTX* ctx = nullptr;
        bool initialised = false;
    };

    // The key (an RSA key's modulus and exponent, copied into a key of the
    // thread's own) and the recipient information as OpenSSL 3 fills it.
    bool prepare(Recipient& r, ::X509* x) {
        ::EVP_PKEY* original = O3(X509_get0_pubkey)(x);
        if (!original || !O3(EVP_PKEY_is_a)(original, "RSA")) {
            return false;
        }
        ::BIGNUM* n = nullptr;
        ::BIGNUM* e = nullptr;
        ::OSSL_PARAM_BLD* build = O3(OSSL_PARAM_BLD_new)();
        ::OSSL_PARAM* params = nullptr;
        ::EVP_PKEY_CTX* maker = nullptr;
        bool ok = build && O3(EVP_PKEY_get_bn_param)(original, OSSL_PKEY_PARAM_RSA_N, &n) &&
                  O3(EVP_PKEY_get_bn_param)(original, OSSL_PKEY_PARAM_RSA_E, &e) &&
                  O3(OSSL_PARAM_BLD_push_BN)(build, OSSL_PKEY_PARAM_RSA_N, n) &&
                  O3(OSSL_PARAM_BLD_push_BN)(build, OSSL_PKEY_PARAM_RSA_E, e) &&
                  (params = O3(OSSL_PARAM_BLD_to_param)(build)) != nullptr &&
                  (maker = O3(EVP_PKEY_CTX_new_from_name)(nullptr, "RSA", nullptr)) != nullptr &&
                  O3(EVP_PKEY_fromdata_init)(maker) > 0 &&
                  O3(EVP_PKEY_fromdata)(maker, &r.key, EVP_PKEY_PUBLIC_KEY, params) > 0 &&
                  (r.pkey = O3(EVP_PKEY_CTX_new_from_pkey)(nullptr, r.key, nullptr)) != nullptr &&
                  O3(EVP_PKEY_encrypt_init)(r.pkey) > 0 &&
                  O3(EVP_PKEY_CTX_set_rsa_padding)(r.pkey, RSA_NO_PADDING) > 0 &&
                  O3(EVP_PKEY_get_size)(r.key) > 0;
        O3(EVP_PKEY_CTX_free)(maker);
        O3(OSSL_PARAM_free)(params);
        O3(OSSL_PARAM_BLD_free)(build);
        O3(BN_free)(n);
        O3(BN_free)(e);
        if (!ok) {
            return false;
        }
        r.modulus = static_cast<size_t>(O3(EVP_PKEY_get_size)(r.key));
        ::PKCS7_RECIP_INFO* info = O3(PKCS7_RECIP_INFO_new)();
        unsigned char* der = nullptr;
        int length = 0;
        if (info && O3(PKCS7_RECIP_INFO_set)(info, x) > 0) {
            length = O3(i2d_PKCS7_RECIP_INFO)(info, &der);
        }
        O3(PKCS7_RECIP_INFO_free)(info);
        if (length <= 0) {
            return false;
        }
        r.info.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
        O3(CRYPTO_free)(der, __FILE__, __LINE__);
        return true;
    }

    ::EVP_RAND_CTX* m_public = nullptr;
    ::EVP_RAND_CTX* m_private = nullptr;
    bool m_tried = false;
    Cipher m_ciphers[kCipherKinds];
    Recipient m_recipients[kRecipients];
    unsigned long long m_clock = 0;
    std::string m_der;
};

// Released when the thread ends; the main thread's at exit, before OpenSSL
// 3's own cleanup.
ThreadState& thread_state() {
    thread_local ThreadState state;
    return state;
}

// Reads a memory stream to its end, as OpenSSL 3 reads the content.
void read_to_end(::BIO* in) {
    char buffer[4096];
    while (O3(BIO_read)(in, buffer, sizeof buffer) > 0) {
    }
}

// The message's parts, each owned here until it is handed to the message.
struct Parts {
    ::PKCS7* p7 = nullptr;
    ::PKCS7_RECIP_INFO* info = nullptr;
    ::ASN1_OCTET_STRING* iv = nullptr;
    ::ASN1_OCTET_STRING* content = nullptr;
    unsigned char* encrypted_key = nullptr;
    unsigned char* encrypted = nullptr;

    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() {
        O3(CRYPTO_free)(encrypted, __FILE__, __LINE__);
        O3(CRYPTO_free)(encrypted_key, __FILE__, __LINE__);
        O3(ASN1_OCTET_STRING_free)(content);
        O3(ASN1_OCTET_STRING_free)(iv);
        O3(PKCS7_RECIP_INFO_free)(info);
        O3(PKCS7_free)(p7);
    }
};

// The message, or null for OpenSSL 3 to make (nothing of `in` read then).
::PKCS7* encrypt(ThreadState& state, ::X509* x, ::BIO* in, int cipher_kind) {
    char* data = nullptr;
    const long length = O3(BIO_ctrl)(in, BIO_CTRL_INFO, 0, &data);
    if (length < 0 || (length > 0 && !data) || length > INT_MAX - 2 * kBlock) {
        return nullptr;
    }
    Recipient* r = state.recipient(x);
    if (!r || !r->usable) {
        return nullptr;
    }
    const ::EVP_CIPHER* cipher = kCiphers[cipher_kind].legacy();
    const int key_length = O3(EVP_CIPHER_get_key_length)(cipher);
    if (key_length <= 0 || key_length > kLargestKey ||
        O3(EVP_CIPHER_get_iv_length)(cipher) != kBlock) {
        return nullptr;
    }
    unsigned char key[kLargestKey];
    unsigned char iv[kBlock];
    Parts parts;
    const size_t encrypted_key_length = r->modulus;
    ::EVP_CIPHER_CTX* ctx = nullptr;
    int written = 0;
    int last = 0;
    const int size = static_cast<int>(length);
    bool ok = state.random(key, static_cast<size_t>(key_length), true) &&
              state.random(iv, sizeof iv, false) &&
              (parts.encrypted_key = static_cast<unsigned char*>(
                   O3(CRYPTO_malloc)(r->modulus, __FILE__, __LINE__))) != nullptr &&
              state.rsa_encrypt(*r, key, static_cast<size_t>(key_length), parts.encrypted_key) &&
              (ctx = state.cipher(cipher_kind, key, iv)) != nullptr &&
              (parts.encrypted = static_cast<unsigned char*>(O3(CRYPTO_malloc)(
                   static_cast<size_t>(size) + kBlock, __FILE__, __LINE__))) != nullptr &&
              O3(EVP_EncryptUpdate)(ctx, parts.encrypted, &written,
                                    reinterpret_cast<const unsigned char*>(data), size) > 0 &&
              O3(EVP_EncryptFinal_ex)(ctx, parts.encrypted + written, &last) > 0;
    O3(OPENSSL_cleanse)(key, sizeof key);
    if (!ok || encrypted_key_length > INT_MAX) {
        return nullptr;
    }

    // The message as PKCS7_encrypt leaves it: the recipient's information
    // with its certificate, the cipher and its IV, the encrypted content.
    const unsigned char* info = reinterpret_cast<const unsigned char*>(r->info.data());
    ok = (parts.p7 = O3(PKCS7_new)()) != nullptr &&
         O3(PKCS7_set_type)(parts.p7, NID_pkcs7_enveloped) &&
         O3(PKCS7_set_cipher)(parts.p7, cipher) &&
         (parts.info = O3(d2i_PKCS7_RECIP_INFO)(nullptr, &info,
                                                static_cast<long>(r->info.size()))) != nullptr &&
         (parts.iv = O3(ASN1_OCTET_STRING_new)()) != nullptr &&
         O3(ASN1_OCTET_STRING_set)(parts.iv, iv, sizeof iv) &&
         (parts.content = O3(ASN1_OCTET_STRING_new)()) != nullptr && O3(X509_up_ref)(x);
    if (!ok) {
        return nullptr;
    }
    ::PKCS7_ENC_CONTENT* ec = parts.p7->d.enveloped->enc_data;
    O3(ASN1_STRING_set0)
    (parts.info->enc_key, parts.encrypted_key, static_cast<int>(encrypted_key_length));
    parts.encrypted_key = nullptr;
    parts.info->cert = x;
    if (!O3(PKCS7_add_recipient_info)(parts.p7, parts.info)) {
        return nullptr;
    }
    parts.info = nullptr;
    if (!O3(X509_ALGOR_set0)(ec->algorithm, O3(OBJ_nid2obj)(O3(EVP_CIPHER_get_type)(cipher)),
                             V_ASN1_OCTET_STRING, parts.iv)) {
        return nullptr;
    }
    parts.iv = nullptr;
    O3(ASN1_STRING_set0)(parts.content, parts.encrypted, written + last);
    parts.encrypted = nullptr;
    ec->enc_data = parts.content;
    parts.content = nullptr;

    read_to_end(in);
    ::PKCS7* p7 = parts.p7;
    parts.p7 = nullptr;
    return p7;
}

// DER lengths and headers.
void put_header(std::string& out, unsigned char tag, size_t length) {
    out += static_cast<char>(tag);
    if (length < 0x80) {
        out += static_cast<char>(length);
        return;
    }
    unsigned char bytes[sizeof(size_t)];
    int count = 0;
    for (size_t n = length; n != 0; n >>= 8) {
        bytes[count++] = static_cast<unsigned char>(n & 0xff);
    }
    out += static_cast<char>(0x80 | count);
    while (count > 0) {
        out += static_cast<char>(bytes[--count]);
    }
}

size_t header_size(size_t length) {
    std::string header;
    put_header(header, 0, length);
    return header.size();
}

template <class T> bool append_der(std::string& out, int (*i2d)(T*, unsigned char**), T* value) {
    if (!value) {
        return false;
    }
    const int length = i2d(value, nullptr);
    if (length <= 0) {
        return false;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(length));
    unsigned char* p = reinterpret_cast<unsigned char*>(&out[at]);
    return i2d(value, &p) == length;
}

// The DER form of an enveloped message with one recipient up to its
// encrypted content, which follows it to the end; false for any other.
bool der_before_content(const ::PKCS7* p7, std::string& prefix,
                        const ::ASN1_OCTET_STRING** content) {
    if (!p7 || !p7->type || O3(OBJ_obj2nid)(p7->type) != NID_pkcs7_enveloped || !p7->d.enveloped) {
        return false;
    }
    const ::PKCS7_ENVELOPE* env = p7->d.enveloped;
    const ::PKCS7_ENC_CONTENT* ec = env->enc_data;
    if (!ec || !ec->enc_data || (ec->enc_data->flags & ASN1_STRING_FLAG_NDEF) ||
        ec->enc_data->length < 0 || !env->recipientinfo ||
        O3(OPENSSL_sk_num)(reinterpret_cast<const OPENSSL_STACK*>(env->recipientinfo)) != 1) {
        return false;
    }
    const auto* info = static_cast<const ::PKCS7_RECIP_INFO*>(
        O3(OPENSSL_sk_value)(reinterpret_cast<const OPENSSL_STACK*>(env->recipientinfo), 0));
    std::string type;
    std::string version;
    std::string recipient;
    std::string content_type;
    std::string algorithm;
    if (!append_der(type, O3(i2d_ASN1_OBJECT), static_cast<const ::ASN1_OBJECT*>(p7->type)) ||
        !append_der(version, O3(i2d_ASN1_INTEGER),
                    static_cast<const ::ASN1_INTEGER*>(env->version)) ||
        !append_der(recipient, O3(i2d_PKCS7_RECIP_INFO), info) ||
        !append_der(content_type, O3(i2d_ASN1_OBJECT),
                    static_cast<const ::ASN1_OBJECT*>(ec->content_type)) ||
        !append_der(algorithm, O3(i2d_X509_ALGOR),
                    static_cast<const ::X509_ALGOR*>(ec->algorithm))) {
        return false;
    }
    const size_t data = static_cast<size_t>(ec->enc_data->length);
    const size_t set = header_size(recipient.size()) + recipient.size();
    const size_t enc = content_type.size() + algorithm.size() + header_size(data) + data;
    const size_t envelope = version.size() + set + header_size(enc) + enc;
    const size_t tagged = header_size(envelope) + envelope;
    const size_t whole = type.size() + header_size(tagged) + tagged;
    prefix.clear();
    put_header(prefix, 0x30, whole);
    prefix += type;
    put_header(prefix, 0xa0, tagged);
    put_header(prefix, 0x30, envelope);
    prefix += version;
    put_header(prefix, 0x31, recipient.size());
    prefix += recipient;
    put_header(prefix, 0x30, enc);
    prefix += content_type;
    prefix += algorithm;
    put_header(prefix, 0x80, data);
    *content = ec->enc_data;
    return true;
}

const char kSmimeHeaders[] = "MIME-Version: 1.0\n"
                             "Content-Disposition: attachment; filename=\"smime.p7m\"\n"
                             "Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data;"
                             " name=\"smime.p7m\"\n"
                             "Content-Transfer-Encoding: base64\n"
                             "\n";
constexpr size_t kLineBytes = 48;

size_t smime_size(size_t der) {
    const size_t rest = der % kLineBytes;
    return sizeof kSmimeHeaders - 1 + der / kLineBytes * 65 + (rest ? (rest + 2) / 3 * 4 + 1 : 0) +
           1;
}

// Writes the S/MIME text of `prefix` then `content` into `out`, which has
// smime_size(total) bytes of room.
void write_smime(char* out, const std::string& prefix, const unsigned char* content,
                 size_t content_length) {
    memcpy(out, kSmimeHeaders, sizeof kSmimeHeaders - 1);
    out += sizeof kSmimeHeaders - 1;
    const size_t total = prefix.size() + content_length;
    unsigned char line[kLineBytes];
    for (size_t at = 0; at < total; at += kLineBytes) {
        const size_t count = total - at < kLineBytes ? total - at : kLineBytes;
        const unsigned char* bytes;
        if (at >= prefix.size()) {
            bytes = content + (at - prefix.size());
        } else {
            // A line that begins in the prefix.
            const size_t from_prefix = prefix.size() - at < count ? prefix.size() - at : count;
            memcpy(line, prefix.data() + at, from_prefix);
            memcpy(line + from_prefix, content, count - from_prefix);
            bytes = line;
        }
        out += O3(EVP_EncodeBlock)(reinterpret_cast<unsigned char*>(out), bytes,
                                   static_cast<int>(count));
        *out++ = '\n';
    }
    *out = '\n';
}

// The message for OpenSSL 3's PKCS7_encrypt arguments, or null for OpenSSL 3
// to make.
::PKCS7* encrypt_envelope(::OPENSSL_STACK* certs, ::BIO* in, const ::EVP_CIPHER* cipher,
                          int flags) {
    const int kind = cipher_index(cipher);
    if (flags != PKCS7_BINARY || kind < 0 || !certs || !in || vtl::fips_state() ||
        !vtl::default_rand_only() || O3(OPENSSL_sk_num)(certs) != 1 ||
        O3(BIO_method_type)(in) != BIO_TYPE_MEM || O3(BIO_next)(in)) {
        return nullptr;
    }
    auto* x = static_cast<::X509*>(O3(OPENSSL_sk_value)(certs, 0));
    ThreadState& state = thread_state();
    if (!x || !state.ready()) {
        return nullptr;
    }
    // A failure leaves the error queue as it was: OpenSSL 3 then makes the
    // message, or reports its own failure.
    O3(ERR_set_mark)();
    ::PKCS7* p7 = encrypt(state, x, in, kind);
    O3(ERR_pop_to_mark)();
    return p7;
}

} // namespace

VTL_DEFINE(v098::PKCS7*, PKCS7_encrypt,
           (v098::STACK * certs, v098::BIO* in, const v098::EVP_CIPHER* cipher, int flags)) {
    auto* stack = reinterpret_cast<::OPENSSL_STACK*>(certs);
    auto* bio = reinterpret_cast<::BIO*>(in);
    auto* real = reinterpret_cast<const ::EVP_CIPHER*>(cipher);
    if (::PKCS7* p7 = encrypt_envelope(stack, bio, real, flags)) {
        return reinterpret_cast<v098::PKCS7*>(p7);
    }
    return reinterpret_cast<v098::PKCS7*>(
        O3(PKCS7_encrypt)(reinterpret_cast<STACK_OF(X509)*>(stack), bio, real, flags));
}

int vtl::write_envelope_smime(::BIO* bio, ::PKCS7* p7, int flags) {
    if ((flags & ~PKCS7_BINARY) != 0 || !bio || O3(BIO_method_type)(bio) != BIO_TYPE_MEM ||
        O3(BIO_next)(bio) || O3(BIO_test_flags)(bio, BIO_FLAGS_MEM_RDONLY)) {
        return -1;
    }
    std::string prefix;
    const ::ASN1_OCTET_STRING* content = nullptr;
    O3(ERR_set_mark)();
    const bool known = der_before_content(p7, prefix, &content);
    O3(ERR_pop_to_mark)();
    if (!known) {
        return -1;
    }
    const size_t der = prefix.size() + static_cast<size_t>(content->length);
    const size_t size = smime_size(der);
    if (size > static_cast<size_t>(INT_MAX)) {
        return -1;
    }
    // An empty stream that owns its buffer is given one holding the text;
    // another gets the text written to it at once.
    if (O3(BIO_ctrl)(bio, BIO_CTRL_PENDING, 0, nullptr) == 0 &&
        O3(BIO_ctrl)(bio, BIO_CTRL_GET_CLOSE, 0, nullptr) == BIO_CLOSE) {
        ::BUF_MEM* buffer = O3(BUF_MEM_new)();
        char* text = static_cast<char*>(O3(CRYPTO_malloc)(size, __FILE__, __LINE__));
        if (!buffer || !text) {
            O3(CRYPTO_free)(text, __FILE__, __LINE__);
            O3(BUF_MEM_free)(buffer);
            return -1;
        }
        write_smime(text, prefix, content->data, static_cast<size_t>(content->length));
        buffer->data = text;
        buffer->length = size;
        buffer->max = size;
        if (O3(BIO_ctrl)(bio, BIO_C_SET_BUF_MEM, BIO_CLOSE, buffer) <= 0) {
            O3(BUF_MEM_free)(buffer);
            return -1;
        }
        return 1;
    }
    std::string text(size, '\0');
    write_smime(&text[0], prefix, content->data, static_cast<size_t>(content->length));
    return O3(BIO_write)(bio, text.data(), static_cast<int>(size)) == static_cast<int>(size) ? 1
                                                                                             : 0;
}
