// Digests, ciphers and HMAC with contexts that 0.9.8 callers allocate
// themselves (EVP_MD_CTX, EVP_CIPHER_CTX, HMAC_CTX have public layouts there).
//
// OpenSSL 3's contexts are opaque heap objects. The caller's storage, once
// initialised with EVP_MD_CTX_init, EVP_CIPHER_CTX_init or HMAC_CTX_init (as
// 0.9.8 requires), carries a tag and a pointer to an OpenSSL 3 context, which
// is created on first use and released by the matching cleanup. A context
// without the tag is an OpenSSL 3 context handed out by OpenSSL itself (the
// digest stream's, a verification callback's) and is used as it is.
#include <new>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

// Only the address of this byte matters, and its value is never read. No other object in the
// process can share that address, so it cannot be mistaken for a real engine pointer.
const char tag_storage = 0;
// The address takes the engine pointer type so that it fits the public engine field. It is only
// stored and compared here, and must never be passed on as an engine or dereferenced.
ENGINE* const kTag = reinterpret_cast<ENGINE*>(const_cast<char*>(&tag_storage));

// Reads the engine field, so the caller's storage must have been through its init function first.
// Null counts as untagged, which is why the lookups below test for null before they ask for the
// tag.
bool tagged(const v098::EVP_MD_CTX* c) {
    return c && c->engine == reinterpret_cast<v098::ENGINE*>(kTag);
}

// A digest context in caller storage that digests SHA-1 carries this tag
// instead, and a SHA-1 context of its own: OpenSSL 3's EVP digests take a
// reference to the shared SHA-1 method on every initialisation (and fetch it
// first for EVP_sha1()), so that threads digesting at once wait on each other;
// the SHA-1 context functions share nothing. FIPS mode keeps the EVP digest.
const char sha1_tag_storage = 0;
ENGINE* const kSha1Tag = reinterpret_cast<ENGINE*>(const_cast<char*>(&sha1_tag_storage));

::SHA_CTX* sha1_state(const v098::EVP_MD_CTX* c) {
    return c && c->engine == reinterpret_cast<v098::ENGINE*>(kSha1Tag)
               ? static_cast<::SHA_CTX*>(c->md_data)
               : nullptr;
}

// Clears the storage without releasing anything. An OpenSSL 3 context still held in md_data would
// be lost, so the cleanup function frees it before it comes here.
void init_md(v098::EVP_MD_CTX* c) {
    memset(c, 0, sizeof *c);
    c->engine = reinterpret_cast<v098::ENGINE*>(kTag);
}

::EVP_MD_CTX* md_ctx(const v098::EVP_MD_CTX* c, bool create) {
    if (!c || sha1_state(c)) {
        return nullptr;
    }
    if (!tagged(c)) {
        return reinterpret_cast<::EVP_MD_CTX*>(const_cast<v098::EVP_MD_CTX*>(c));
    }
    auto* storage = const_cast<v098::EVP_MD_CTX*>(c);
    if (!storage->md_data && create) {
        storage->md_data = O3(EVP_MD_CTX_new)();
    }
    return static_cast<::EVP_MD_CTX*>(storage->md_data);
}

// Ends a context's SHA-1 digest: it is then as EVP_MD_CTX_init left it.
void leave_sha1(v098::EVP_MD_CTX* c) {
    if (::SHA_CTX* state = sha1_state(c)) {
        O3(OPENSSL_cleanse)(state, sizeof *state);
        delete state;
        init_md(c);
    }
}

// Starts a SHA-1 digest in a context that has no OpenSSL 3 context; false
// when it has one or memory is short.
bool enter_sha1(v098::EVP_MD_CTX* c, const v098::EVP_MD* type) {
    ::SHA_CTX* state = sha1_state(c);
    if (!state) {
        if (!tagged(c) || c->md_data) {
            return false;
        }
        state = new (std::nothrow)::SHA_CTX;
        if (!state) {
            return false;
        }
        c->md_data = state;
        c->engine = reinterpret_cast<v098::ENGINE*>(kSha1Tag);
    }
    c->digest = type;
    return O3(SHA1_Init)(state) == 1;
}

bool is_sha1(const v098::EVP_MD* type) {
    return type && reinterpret_cast<const ::EVP_MD*>(type) == O3(EVP_sha1)();
}

// The SHA-1 digest of a context so far, the context unchanged.
void sha1_so_far(const ::SHA_CTX* state, unsigned char (&digest)[SHA_DIGEST_LENGTH]) {
    ::SHA_CTX copy = *state;
    O3(SHA1_Final)(digest, &copy);
    O3(OPENSSL_cleanse)(&copy, sizeof copy);
}

// EVP_SignFinal and EVP_VerifyFinal of a SHA-1 context: the key operation on
// its digest, as OpenSSL 3 does it for its own contexts.
::EVP_PKEY_CTX* sha1_key_operation(const ::SHA_CTX* state, ::EVP_PKEY* pkey, bool sign,
                                   unsigned char (&digest)[SHA_DIGEST_LENGTH]) {
    sha1_so_far(state, digest);
    ::EVP_PKEY_CTX* operation = pkey ? O3(EVP_PKEY_CTX_new)(pkey, nullptr) : nullptr;
    if (!operation ||
        (sign ? O3(EVP_PKEY_sign_init)(operation) : O3(EVP_PKEY_verify_init)(operation)) <= 0 ||
        O3(EVP_PKEY_CTX_set_signature_md)(operation, O3(EVP_sha1)()) <= 0) {
        O3(EVP_PKEY_CTX_free)(operation);
        return nullptr;
    }
    return operation;
}

// The same tag serves cipher contexts; the overload only accounts for the different layout.
bool tagged(const v098::EVP_CIPHER_CTX* c) {
    return c && c->engine == reinterpret_cast<v098::ENGINE*>(kTag);
}

::EVP_CIPHER_CTX* cipher_ctx(const v098::EVP_CIPHER_CTX* c, bool create) {
    if (!c) {
        return nullptr;
    }
    if (!tagged(c)) {
        return reinterpret_cast<::EVP_CIPHER_CTX*>(const_cast<v098::EVP_CIPHER_CTX*>(c));
    }
    auto* storage = const_cast<v098::EVP_CIPHER_CTX*>(c);
    // As for digests, the context is made once and then reused, so a caller can set the cipher in
    // one init call and the key or IV in a later one.
    if (!storage->cipher_data && create) {
        storage->cipher_data = O3(EVP_CIPHER_CTX_new)();
    }
    return static_cast<::EVP_CIPHER_CTX*>(storage->cipher_data);
}

// HMAC contexts are never handed out by OpenSSL: storage without the tag is
// initialised here.
::HMAC_CTX* hmac_ctx(v098::HMAC_CTX* c, bool create) {
    if (!c) {
        return nullptr;
    }
    // Whatever md_data held before is treated as garbage: it is overwritten, not freed. The md
    // field is cleared too, since init_md resets only the embedded digest context.
    if (!tagged(&c->md_ctx)) {
        init_md(&c->md_ctx);
        c->md = nullptr;
    }
    // The embedded digest context's md_data holds an HMAC_CTX here, not an EVP_MD_CTX. That member
    // must therefore never go to the EVP digest functions, which would cast the pointer to the
    // wrong type.
    if (!c->md_ctx.md_data && create) {
        c->md_ctx.md_data = O3(HMAC_CTX_new)();
    }
    return static_cast<::HMAC_CTX*>(c->md_ctx.md_data);
}

} // namespace

// Digests.

VTL_DEFINE(void, EVP_MD_CTX_init, (v098::EVP_MD_CTX * ctx)) {
    if (ctx) {
        init_md(ctx);
    }
}

VTL_DEFINE(int, EVP_MD_CTX_cleanup, (v098::EVP_MD_CTX * ctx)) {
    if (!ctx) {
        return 0;
    }
    if (sha1_state(ctx)) {
        leave_sha1(ctx);
        return 1;
    }
    if (!tagged(ctx)) {
        return O3(EVP_MD_CTX_reset)(md_ctx(ctx, false));
    }
    O3(EVP_MD_CTX_free)(static_cast<::EVP_MD_CTX*>(ctx->md_data));
    init_md(ctx);
    return 1;
}

VTL_DEFINE(int, EVP_DigestInit_ex,
           (v098::EVP_MD_CTX * ctx, const v098::EVP_MD* type, v098::ENGINE* impl)) {
    if (sha1_state(ctx) && !type) {
        type = ctx->digest;
    }
    if (is_sha1(type) && !impl && !vtl::fips_state() && enter_sha1(ctx, type)) {
        return 1;
    }
    leave_sha1(ctx);
    ::EVP_MD_CTX* real = md_ctx(ctx, true);
    if (!real) {
        return 0;
    }
    const int result = O3(EVP_DigestInit_ex)(real, reinterpret_cast<const ::EVP_MD*>(type),
                                             reinterpret_cast<::ENGINE*>(impl));
    if (tagged(ctx) && result) {
        ctx->digest = reinterpret_cast<const v098::EVP_MD*>(O3(EVP_MD_CTX_get0_md)(real));
    }
    return result;
}

VTL_DEFINE(int, EVP_DigestUpdate, (v098::EVP_MD_CTX * ctx, const void* d, size_t cnt)) {
    if (::SHA_CTX* state = sha1_state(ctx)) {
        return O3(SHA1_Update)(state, d, cnt);
    }
    ::EVP_MD_CTX* real = md_ctx(ctx, false);
    return real ? O3(EVP_DigestUpdate)(real, d, cnt) : 0;
}

VTL_DEFINE(int, EVP_DigestFinal_ex, (v098::EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s)) {
    if (::SHA_CTX* state = sha1_state(ctx)) {
        if (!md) {
            return 0;
        }
        O3(SHA1_Final)(md, state);
        O3(OPENSSL_cleanse)(state, sizeof *state);
        if (s) {
            *s = SHA_DIGEST_LENGTH;
        }
        return 1;
    }
    ::EVP_MD_CTX* real = md_ctx(ctx, false);
    return real ? O3(EVP_DigestFinal_ex)(real, md, s) : 0;
}

VTL_DEFINE(int, EVP_MD_CTX_copy_ex, (v098::EVP_MD_CTX * out, const v098::EVP_MD_CTX* in)) {
    if (const ::SHA_CTX* from = sha1_state(in)) {
        // Into caller storage only: an OpenSSL 3 context cannot take the state.
        if (!out || (!tagged(out) && !sha1_state(out))) {
            return 0;
        }
        if (!sha1_state(out)) {
            O3(EVP_MD_CTX_free)(static_cast<::EVP_MD_CTX*>(out->md_data));
            init_md(out);
        }
        if (!enter_sha1(out, in->digest)) {
            return 0;
        }
        *sha1_state(out) = *from;
        return 1;
    }
    leave_sha1(out);
    ::EVP_MD_CTX* from = md_ctx(in, false);
    ::EVP_MD_CTX* to = md_ctx(out, true);
    if (!from || !to) {
        return 0;
    }
    const int result = O3(EVP_MD_CTX_copy_ex)(to, from);
    if (tagged(out) && result) {
        out->digest = reinterpret_cast<const v098::EVP_MD*>(O3(EVP_MD_CTX_get0_md)(to));
    }
    return result;
}

VTL_DEFINE(const v098::EVP_MD*, EVP_MD_CTX_md, (const v098::EVP_MD_CTX* ctx)) {
    if (sha1_state(ctx)) {
        return ctx->digest;
    }
    ::EVP_MD_CTX* real = md_ctx(ctx, false);
    return real ? reinterpret_cast<const v098::EVP_MD*>(O3(EVP_MD_CTX_get0_md)(real)) : nullptr;
}

VTL_DEFINE(void, EVP_MD_CTX_set_flags, (v098::EVP_MD_CTX * ctx, int flags)) {
    // Flags may be set before EVP_DigestInit_ex, so the context is created here to hold them. A
    // failed allocation goes unreported, as there is no result.
    if (::EVP_MD_CTX* real = md_ctx(ctx, true)) {
        O3(EVP_MD_CTX_set_flags)(real, flags);
    }
}

VTL_DEFINE(int, EVP_SignFinal,
           (v098::EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s, v098::EVP_PKEY* pkey)) {
    if (const ::SHA_CTX* state = sha1_state(ctx)) {
        auto* key = reinterpret_cast<::EVP_PKEY*>(pkey);
        unsigned char digest[SHA_DIGEST_LENGTH];
        ::EVP_PKEY_CTX* operation = sha1_key_operation(state, key, true, digest);
        size_t length = operation ? static_cast<size_t>(O3(EVP_PKEY_get_size)(key)) : 0;
        const int result = operation && md && s &&
                           O3(EVP_PKEY_sign)(operation, md, &length, digest, sizeof digest) > 0;
        if (result) {
            *s = static_cast<unsigned int>(length);
        }
        O3(EVP_PKEY_CTX_free)(operation);
        return result;
    }
    ::EVP_MD_CTX* real = md_ctx(ctx, false);
    return real ? O3(EVP_SignFinal)(real, md, s, reinterpret_cast<::EVP_PKEY*>(pkey)) : 0;
}

VTL_DEFINE(int, EVP_VerifyFinal,
           (v098::EVP_MD_CTX * ctx, const unsigned char* sigbuf, unsigned int siglen,
            v098::EVP_PKEY* pkey)) {
    if (const ::SHA_CTX* state = sha1_state(ctx)) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        ::EVP_PKEY_CTX* operation =
            sha1_key_operation(state, reinterpret_cast<::EVP_PKEY*>(pkey), false, digest);
        const int result =
            operation ? O3(EVP_PKEY_verify)(operation, sigbuf, siglen, digest, sizeof digest) : -1;
        O3(EVP_PKEY_CTX_free)(operation);
        return result;
    }
    ::EVP_MD_CTX* real = md_ctx(ctx, false);
    return real ? O3(EVP_VerifyFinal)(real, sigbuf, siglen, reinterpret_cast<::EVP_PKEY*>(pkey))
                : -1;
}

// Lifecycle entries (the TLS set-up adds its ciphers and digests).
VTL_DEFINE(int, EVP_add_cipher, (const v098::EVP_CIPHER* cipher)) {
    vtl::record_call("EVP_add_cipher");
    return vtl::forward<int>(O3(EVP_add_cipher))(cipher);
}

VTL_DEFINE(int, EVP_add_digest, (const v098::EVP_MD* digest)) {
    vtl::record_call("EVP_add_digest");
    return vtl::forward<int>(O3(EVP_add_digest))(digest);
}

VTL_DEFINE(int, EVP_MD_size, (const v098::EVP_MD* md)) {
    // Null gives -1 rather than 0, so check the result before using it as a buffer length.
    return md ? O3(EVP_MD_get_size)(reinterpret_cast<const ::EVP_MD*>(md)) : -1;
}

// As in 0.9.8, the name table alone. OpenSSL 3 also fetches a name that the
// table lacks from the providers, which loads them and builds every cipher
// they offer, only to find that none has the name.
VTL_DEFINE(const v098::EVP_CIPHER*, EVP_get_cipherbyname, (const char* name)) {
    // The name table must be filled before the lookup. OpenSSL does this work once, so later calls
    // cost little. A failure looks the same to the caller as an unknown name.
    if (!O3(OPENSSL_init_crypto)(OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr)) {
        return nullptr;
    }
    // OBJ_NAME_get is declared to return text, but for this name type the pointer is the cipher
    // object itself, hence the cast.
    return reinterpret_cast<const v098::EVP_CIPHER*>(
        O3(OBJ_NAME_get)(name, OBJ_NAME_TYPE_CIPHER_METH));
}

// The one-shot digest. OpenSSL 3's SHA1 fetches SHA-1 from the providers on
// every call, under a lock and with a reference count that all threads share;
// the digest functions of the SHA-1 context share nothing, so they serve
// every call while FIPS mode is off. In FIPS mode the digest is fetched as
// every other algorithm is, from the FIPS provider.
VTL_DEFINE(unsigned char*, SHA1, (const unsigned char* d, size_t n, unsigned char* md)) {
    static unsigned char kept[SHA_DIGEST_LENGTH];
    if (!md) {
        md = kept;
    }
    if (vtl::fips_state()) {
        return O3(SHA1)(d, n, md);
    }
    ::SHA_CTX context;
    if (!O3(SHA1_Init)(&context) || !O3(SHA1_Update)(&context, d, n) ||
        !O3(SHA1_Final)(md, &context)) {
        O3(OPENSSL_cleanse)(&context, sizeof context);
        return nullptr;
    }
    O3(OPENSSL_cleanse)(&context, sizeof context);
    return md;
}

// DSS1 and ECDSA were SHA-1 bound to a key type; OpenSSL 3's SHA-1 serves both.
VTL_DEFINE(const v098::EVP_MD*, EVP_dss1, (void)) {
    return reinterpret_cast<const v098::EVP_MD*>(O3(EVP_sha1)());
}

VTL_DEFINE(const v098::EVP_MD*, EVP_ecdsa, (void)) {
    return reinterpret_cast<const v098::EVP_MD*>(O3(EVP_sha1)());
}

// Algorithms that builds of OpenSSL 3 may leave out (Debian's has neither;
// IDEA is in the legacy provider where it is built): null without them.
VTL_DEFINE(const v098::EVP_MD*, EVP_md2, (void)) {
#if defined(_WIN32) && !defined(OPENSSL_NO_MD2)
    return reinterpret_cast<const v098::EVP_MD*>(::EVP_md2());
#elif defined(_WIN32)
    return nullptr;
#else
    // Looked up by name at run time, so that an OpenSSL build without the function gives null here
    // instead of a link failure.
    auto md2 = reinterpret_cast<const ::EVP_MD* (*)()>(vtl::o3_symbol("EVP_md2"));
    return md2 ? reinterpret_cast<const v098::EVP_MD*>(md2()) : nullptr;
#endif
}

VTL_DEFINE(const v098::EVP_CIPHER*, EVP_idea_cbc, (void)) {
#if defined(_WIN32) && !defined(OPENSSL_NO_IDEA)
    return reinterpret_cast<const v098::EVP_CIPHER*>(::EVP_idea_cbc());
#elif defined(_WIN32)
    return nullptr;
#else
    auto idea = reinterpret_cast<const ::EVP_CIPHER* (*)()>(vtl::o3_symbol("EVP_idea_cbc"));
    return idea ? reinterpret_cast<const v098::EVP_CIPHER*>(idea()) : nullptr;
#endif
}

VTL_DEFINE(int, EVP_PKEY_bits, (v098::EVP_PKEY * pkey)) {
    return pkey ? O3(EVP_PKEY_get_bits)(reinterpret_cast<::EVP_PKEY*>(pkey)) : 0;
}

VTL_DEFINE(int, EVP_PKEY_size, (v098::EVP_PKEY * pkey)) {
    // The size is in bytes and bounds the signature that EVP_SignFinal writes: a 2048-bit RSA key
    // gives 256.
    return pkey ? O3(EVP_PKEY_get_size)(reinterpret_cast<::EVP_PKEY*>(pkey)) : 0;
}

// Ciphers.

VTL_DEFINE(int, EVP_CIPHER_block_size, (const v098::EVP_CIPHER* cipher)) {
    return cipher ? O3(EVP_CIPHER_get_block_size)(reinterpret_cast<const ::EVP_CIPHER*>(cipher))
                  : 0;
}

VTL_DEFINE(int, EVP_CIPHER_key_length, (const v098::EVP_CIPHER* cipher)) {
    // This is the cipher's default length. For a cipher with variable key length the context may
    // hold another value, which EVP_CIPHER_CTX_key_length reports.
    return cipher ? O3(EVP_CIPHER_get_key_length)(reinterpret_cast<const ::EVP_CIPHER*>(cipher))
                  : 0;
}

VTL_DEFINE(int, EVP_CIPHER_iv_length, (const v098::EVP_CIPHER* cipher)) {
    // A mode without an IV, such as ECB, also gives 0, so 0 does not by itself mean a null cipher.
    return cipher ? O3(EVP_CIPHER_get_iv_length)(reinterpret_cast<const ::EVP_CIPHER*>(cipher)) : 0;
}

VTL_DEFINE(unsigned long, EVP_CIPHER_flags, (const v098::EVP_CIPHER* cipher)) {
    return cipher ? O3(EVP_CIPHER_get_flags)(reinterpret_cast<const ::EVP_CIPHER*>(cipher)) : 0;
}

VTL_DEFINE(void, EVP_CIPHER_CTX_init, (v098::EVP_CIPHER_CTX * a)) {
    if (a) {
        // Like init_md, this drops any context still held in cipher_data without freeing it, so a
        // context in use needs EVP_CIPHER_CTX_cleanup instead.
        memset(a, 0, sizeof *a);
        a->engine = reinterpret_cast<v098::ENGINE*>(kTag);
    }
}

VTL_DEFINE(int, EVP_CIPHER_CTX_cleanup, (v098::EVP_CIPHER_CTX * a)) {
    if (!a) {
        return 0;
    }
    if (!tagged(a)) {
        return O3(EVP_CIPHER_CTX_reset)(cipher_ctx(a, false));
    }
    O3(EVP_CIPHER_CTX_free)(static_cast<::EVP_CIPHER_CTX*>(a->cipher_data));
    // Clears the freed pointer and sets the tag again, so a repeated cleanup or a new init call
    // starts from an empty context.
    vtl_EVP_CIPHER_CTX_init(a);
    return 1;
}

VTL_DEFINE(int, EVP_CipherInit_ex,
           (v098::EVP_CIPHER_CTX * ctx, const v098::EVP_CIPHER* cipher, v098::ENGINE* impl,
            const unsigned char* key, const unsigned char* iv, int enc)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, true);
    if (!real) {
        return 0;
    }
    const int result = O3(EVP_CipherInit_ex)(real, reinterpret_cast<const ::EVP_CIPHER*>(cipher),
                                             reinterpret_cast<::ENGINE*>(impl), key, iv, enc);
    // Only these three public fields are refreshed, and only in tagged storage. They are read back
    // because the arguments may leave things as they were: a null cipher keeps the earlier one,
    // and enc of -1 keeps the direction.
    if (tagged(ctx) && result) {
        ctx->cipher =
            reinterpret_cast<const v098::EVP_CIPHER*>(O3(EVP_CIPHER_CTX_get0_cipher)(real));
        ctx->encrypt = O3(EVP_CIPHER_CTX_is_encrypting)(real);
        ctx->key_len = O3(EVP_CIPHER_CTX_get_key_length)(real);
    }
    return result;
}

VTL_DEFINE(int, EVP_EncryptInit_ex,
           (v098::EVP_CIPHER_CTX * ctx, const v098::EVP_CIPHER* cipher, v098::ENGINE* impl,
            const unsigned char* key, const unsigned char* iv)) {
    return vtl_EVP_CipherInit_ex(ctx, cipher, impl, key, iv, 1);
}

VTL_DEFINE(int, EVP_DecryptInit_ex,
           (v098::EVP_CIPHER_CTX * ctx, const v098::EVP_CIPHER* cipher, v098::ENGINE* impl,
            const unsigned char* key, const unsigned char* iv)) {
    return vtl_EVP_CipherInit_ex(ctx, cipher, impl, key, iv, 0);
}

VTL_DEFINE(int, EVP_EncryptUpdate,
           (v098::EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in,
            int inl)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    // Output comes in whole blocks. With a 16-byte block, 20 bytes of input to a fresh context
    // give 16 bytes, and 4 wait for the next call, so out needs room for up to inl plus one block
    // less a byte.
    return real ? O3(EVP_EncryptUpdate)(real, out, outl, in, inl) : 0;
}

VTL_DEFINE(int, EVP_DecryptUpdate,
           (v098::EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in,
            int inl)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    // With padding on, the last full block is held back because it may contain the padding: 32
    // bytes of AES-CBC input give 16 bytes here and the rest in EVP_DecryptFinal.
    return real ? O3(EVP_DecryptUpdate)(real, out, outl, in, inl) : 0;
}

VTL_DEFINE(int, EVP_EncryptFinal, (v098::EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    return real ? O3(EVP_EncryptFinal_ex)(real, out, outl) : 0;
}

VTL_DEFINE(int, EVP_DecryptFinal, (v098::EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    // A 0 also covers padding that does not check out, as a wrong key usually causes, so the
    // result must be tested before the plaintext is used.
    return real ? O3(EVP_DecryptFinal_ex)(real, outm, outl) : 0;
}

VTL_DEFINE(int, EVP_Cipher,
           (v098::EVP_CIPHER_CTX * c, unsigned char* out, const unsigned char* in,
            unsigned int inl)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(c, false);
    // Works on the data directly, without the buffering and padding of the update and final calls,
    // so for a block mode such as CBC inl must be a multiple of the block size.
    return real ? O3(EVP_Cipher)(real, out, in, inl) : 0;
}

VTL_DEFINE(int, EVP_CIPHER_CTX_block_size, (const v098::EVP_CIPHER_CTX* ctx)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    return real ? O3(EVP_CIPHER_CTX_get_block_size)(real) : 0;
}

VTL_DEFINE(int, EVP_CIPHER_CTX_key_length, (const v098::EVP_CIPHER_CTX* ctx)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    return real ? O3(EVP_CIPHER_CTX_get_key_length)(real) : 0;
}

VTL_DEFINE(int, EVP_CIPHER_CTX_iv_length, (const v098::EVP_CIPHER_CTX* ctx)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    return real ? O3(EVP_CIPHER_CTX_get_iv_length)(real) : 0;
}

VTL_DEFINE(const v098::EVP_CIPHER*, EVP_CIPHER_CTX_cipher, (const v098::EVP_CIPHER_CTX* ctx)) {
    ::EVP_CIPHER_CTX* real = cipher_ctx(ctx, false);
    return real ? reinterpret_cast<const v098::EVP_CIPHER*>(O3(EVP_CIPHER_CTX_get0_cipher)(real))
                : nullptr;
}

// HMAC.

VTL_DEFINE(void, HMAC_CTX_init, (v098::HMAC_CTX * ctx)) {
    if (ctx) {
        // Clears the whole structure first and tags it second; in the other order the memset would
        // wipe the tag.
        memset(ctx, 0, sizeof *ctx);
        init_md(&ctx->md_ctx);
    }
}

VTL_DEFINE(void, HMAC_CTX_cleanup, (v098::HMAC_CTX * ctx)) {
    if (!ctx) {
        return;
    }
    // Without the tag md_data may be any value, so it is not freed; the storage is only
    // initialised.
    if (tagged(&ctx->md_ctx)) {
        O3(HMAC_CTX_free)(static_cast<::HMAC_CTX*>(ctx->md_ctx.md_data));
    }
    vtl_HMAC_CTX_init(ctx);
}

VTL_DEFINE(int, HMAC_Init_ex,
           (v098::HMAC_CTX * ctx, const void* key, int len, const v098::EVP_MD* md,
            v098::ENGINE* impl)) {
    ::HMAC_CTX* real = hmac_ctx(ctx, true);
    if (!real) {
        return 0;
    }
    const int result = O3(HMAC_Init_ex)(real, key, len, reinterpret_cast<const ::EVP_MD*>(md),
                                        reinterpret_cast<::ENGINE*>(impl));
    // A null md tells OpenSSL to keep the earlier digest, so the public field changes only when a
    // digest is named. The ctx pointer cannot be null here, since real would be null too.
    if (result && md) {
        ctx->md = md;
    }
    return result;
}

VTL_DEFINE(int, HMAC_Update, (v098::HMAC_CTX * ctx, const unsigned char* data, size_t len)) {
    ::HMAC_CTX* real = hmac_ctx(ctx, false);
    // Storage that never went through HMAC_Init_ex has no context, so the call returns 0.
    return real ? O3(HMAC_Update)(real, data, len) : 0;
}

VTL_DEFINE(int, HMAC_Final, (v098::HMAC_CTX * ctx, unsigned char* md, unsigned int* len)) {
    ::HMAC_CTX* real = hmac_ctx(ctx, false);
    // The key stays in the context afterwards, so HMAC_Init_ex with a null key and null md starts
    // another message under the same key.
    return real ? O3(HMAC_Final)(real, md, len) : 0;
}

VTL_DEFINE(void, HMAC_CTX_set_flags, (v098::HMAC_CTX * ctx, unsigned long flags)) {
    // Creates the context if needed, so that flags can be set before HMAC_Init_ex.
    if (::HMAC_CTX* real = hmac_ctx(ctx, true)) {
        O3(HMAC_CTX_set_flags)(real, flags);
    }
}
