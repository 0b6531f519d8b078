// Loads OpenSSL 3 and binds the functions of the O3() table (see o3_table.h).
#include <dlfcn.h>

#include <type_traits>

#include "vtl_impl.h"
#include "vtl_state.h"

VtlO3Table vtl_o3;

namespace {

// Bound in place of a function that the loaded libcrypto lacks: the failure
// result of nearly every OpenSSL function (null, 0), or nothing.
template <class F> struct Stub;
template <class R, class... A> struct Stub<R (*)(A...)> {
    static R call(A...) {
        if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    }
};

int g_missing = 0;
void* g_handle = nullptr;

// What libcrypto gave for each name; vtl_o3 holds these themselves or, for the
// functions that may fetch an algorithm, a gate that first loads the legacy
// provider when the providers were asked for.
VtlO3Table g_bound;

constexpr bool starts_with(const char* text, const char* prefix) {
    while (*prefix != '\0' && *text == *prefix) {
        ++text;
        ++prefix;
    }
    return *prefix == '\0';
}

constexpr bool same(const char* a, const char* b) {
    return starts_with(a, b) && starts_with(b, a);
}

// Functions that never fetch an algorithm: the error queue, memory, stacks and
// hash tables, the providers themselves, the name tables and the built-in
// algorithm objects, and the low-level digests on the hot path of SHA1. Every
// other function is gated: one left out of this list costs nothing but time.
constexpr const char* kNeverFetchPrefixes[] = {
    "ERR_", "CRYPTO_", "OPENSSL_LH_", "OPENSSL_sk_", "OSSL_PROVIDER_", "SHA1", "MD4_", "MD5_",
};
constexpr const char* kNeverFetch[] = {
    "OPENSSL_cleanse",
    "OPENSSL_init_crypto",
    "OpenSSL_version",
    "OpenSSL_version_num",
    "RAND_set_DRBG_type",
    "EVP_default_properties_enable_fips",
    "EVP_get_cipherbyname",
    "EVP_get_digestbyname",
    "EVP_add_cipher",
    "EVP_add_digest",
    "OBJ_NAME_add",
    "OBJ_NAME_get",
    "OBJ_cmp",
    "OBJ_nid2obj",
    "OBJ_nid2sn",
    "OBJ_obj2nid",
    "EVP_md5",
    "EVP_sha1",
    "EVP_sha224",
    "EVP_sha256",
    "EVP_sha384",
    "EVP_sha512",
    "EVP_aes_128_cbc",
    "EVP_aes_192_cbc",
    "EVP_aes_256_cbc",
    "EVP_des_cbc",
    "EVP_des_ede3_cbc",
    "EVP_rc2_cbc",
    "EVP_rc4",
    "EVP_enc_null",
    "EVP_MD_CTX_new",
    "EVP_MD_CTX_free",
    "EVP_MD_CTX_reset",
    "EVP_MD_CTX_get0_md",
    "EVP_MD_CTX_set_flags",
    "EVP_MD_get_size",
};

constexpr bool never_fetches(const char* name) {
    for (const char* prefix : kNeverFetchPrefixes) {
        if (starts_with(name, prefix)) {
            return true;
        }
    }
    for (const char* listed : kNeverFetch) {
        if (same(name, listed)) {
            return true;
        }
    }
    return false;
}

template <auto Member, class F> struct Gate;
template <auto Member, class R, class... A> struct Gate<Member, R (*)(A...)> {
    static R call(A... a) {
        vtl::load_legacy_provider();
        return (g_bound.*Member)(a...);
    }
};

__attribute__((constructor)) void bind_openssl3() {
    // RTLD_LOCAL keeps libcrypto's names out of the global scope; RTLD_DEEPBIND
    // is not needed (libcrypto binds its own references through its version
    // node) and AddressSanitizer refuses it.
    g_handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
#define VTL_O3_BIND(name)                                                                          \
    {                                                                                              \
        void* address = g_handle ? dlsym(g_handle, #name) : nullptr;                               \
        if (address) {                                                                             \
            g_bound.p_##name = reinterpret_cast<decltype(g_bound.p_##name)>(address);              \
        } else {                                                                                   \
            ++g_missing;                                                                           \
            g_bound.p_##name = &Stub<decltype(g_bound.p_##name)>::call;                            \
        }                                                                                          \
        if constexpr (never_fetches(#name)) {                                                      \
            vtl_o3.p_##name = g_bound.p_##name;                                                    \
        } else {                                                                                   \
            vtl_o3.p_##name = &Gate<&VtlO3Table::p_##name, decltype(vtl_o3.p_##name)>::call;       \
        }                                                                                          \
    }
    VTL_O3_FORWARDED(VTL_O3_BIND)
    VTL_O3_FUNCTIONS(VTL_O3_BIND)
#undef VTL_O3_BIND
}

} // namespace

int vtl::o3_missing_count() {
    return g_missing;
}

void* vtl::o3_symbol(const char* name) {
    return g_handle ? dlsym(g_handle, name) : nullptr;
}
