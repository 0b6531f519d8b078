// Hash tables, algorithm registration, versions and the other entries whose
// OpenSSL 3 counterpart was renamed or removed.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <sys/random.h>
#endif

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

OSSL_PROVIDER* g_default_provider = nullptr;
OSSL_PROVIDER* g_legacy_provider = nullptr;

#if !defined(_WIN32)
// Set once the providers were asked for; the legacy one is then loaded by the
// first call that may meet one of its algorithms (see load_legacy_provider).
std::atomic<bool> g_legacy_wanted{false};
std::atomic<bool> g_legacy_done{false};
#endif

// Runs before OpenSSL 3's own cleanup at exit, which was registered first.
void unload_providers() {
#if !defined(_WIN32)
    g_legacy_wanted.store(false, std::memory_order_release);
#endif
    for (OSSL_PROVIDER* provider : {g_legacy_provider, g_default_provider}) {
        if (provider) {
            O3(OSSL_PROVIDER_unload)(provider);
        }
    }
    g_legacy_provider = g_default_provider = nullptr;
}

} // namespace

void vtl::load_providers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading a provider explicitly stops OpenSSL 3 from loading "default"
        // on its own, so both are loaded. Failures leave the queue as it was.
        O3(ERR_set_mark)();
        g_default_provider = O3(OSSL_PROVIDER_load)(nullptr, "default");
#if defined(_WIN32)
        g_legacy_provider = O3(OSSL_PROVIDER_load)(nullptr, "legacy");
#endif
        // The generator, when it is first made, is SP 800-90A's Hash_DRBG with
        // SHA-256 rather than the CTR_DRBG with AES-256: as strong and as
        // approved, but its making fetches the digests alone, which every
        // caller needs anyway, instead of every cipher of every provider.
        O3(RAND_set_DRBG_type)(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA256");
        O3(ERR_pop_to_mark)();
        atexit(&unload_providers);
#if !defined(_WIN32)
        g_legacy_wanted.store(true, std::memory_order_release);
#endif
    });
}

#if !defined(_WIN32)
// The legacy provider is a module of its own (ossl-modules/legacy.so): loading
// and relocating it is a good part of what a process pays to start, and most
// processes never use RC2, DES or the other algorithms of older files.
void vtl::load_legacy_provider() {
    if (g_legacy_done.load(std::memory_order_acquire) ||
        !g_legacy_wanted.load(std::memory_order_acquire)) {
        return;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        // The caller's errno and error queue stay as they were.
        const int saved_errno = errno;
        O3(ERR_set_mark)();
        g_legacy_provider = O3(OSSL_PROVIDER_load)(nullptr, "legacy");
        O3(ERR_pop_to_mark)();
        errno = saved_errno;
        g_legacy_done.store(true, std::memory_order_release);
    });
}
#endif

namespace {
std::atomic<bool> g_callers_rand_method{false};
}

void vtl::note_rand_method(bool callers) {
    g_callers_rand_method = callers;
}

namespace {
// An engine made the default for random bytes may serve them from then on.
std::atomic<bool> g_engine_rand{false};
} // namespace

bool vtl::default_rand_only() {
    return !g_callers_rand_method && !g_engine_rand;
}

VTL_DEFINE(int, ENGINE_set_default, (v098::ENGINE * e, unsigned int flags)) {
    const int result = O3(ENGINE_set_default)(reinterpret_cast<::ENGINE*>(e), flags);
    if (result && (flags & ENGINE_METHOD_RAND)) {
        g_engine_rand = true;
    }
    return result;
}

// The default generator seeds itself from the operating system when it is
// made: it can be seeded once the kernel's random source is ready, which
// getrandom without blocking tells. Without that answer the generator is made
// and asked, as OpenSSL 3 does.
int vtl::rand_status() {
#if defined(__linux__)
    unsigned char byte = 0;
    if (!g_callers_rand_method && getrandom(&byte, 1, GRND_NONBLOCK) == 1) {
        return 1;
    }
#endif
    return O3(RAND_status)();
}

VTL_DEFINE(void, OPENSSL_add_all_algorithms_noconf, (void)) {
    vtl::record_call("OPENSSL_add_all_algorithms_noconf");
    O3(OPENSSL_init_crypto)
    (OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
     nullptr);
    vtl::load_providers();
}

VTL_DEFINE(void, OpenSSL_add_all_digests, (void)) {
    O3(OPENSSL_init_crypto)(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    vtl::load_providers();
}

// OpenSSL 3 releases its engines when it is cleaned up at exit.
VTL_DEFINE(void, ENGINE_cleanup, (void)) {}

// As in 0.9.8: reports a failed internal assertion and ends the process.
VTL_DEFINE(void, OpenSSLDie, (const char* file, int line, const char* assertion)) {
    fprintf(stderr, "%s(%d): OpenSSL internal error, assertion failed: %s\n", file ? file : "",
            line, assertion ? assertion : "");
    fflush(stderr);
    abort();
}

// Entropy gathering daemons are not supported: 0.9.8's failure result.
VTL_DEFINE(int, RAND_egd, (const char* /*path*/)) {
    return -1;
}

VTL_DEFINE(unsigned long, SSLeay, (void)) {
    return O3(OpenSSL_version_num)();
}

VTL_DEFINE(const char*, SSLeay_version, (int type)) {
    switch (type) {
    case 0:
        return O3(OpenSSL_version)(OPENSSL_VERSION);
    case 2:
        return O3(OpenSSL_version)(OPENSSL_CFLAGS);
    case 3:
        return O3(OpenSSL_version)(OPENSSL_BUILT_ON);
    case 4:
        return O3(OpenSSL_version)(OPENSSL_PLATFORM);
    case 5:
        return O3(OpenSSL_version)(OPENSSL_DIR);
    default:
        return "not available";
    }
}

VTL_DEFINE(const char*, OBJ_bsearch,
           (const char* key, const char* base, int num, int size, v098::obj_bsearch_cmp cmp)) {
    if (!key || !base || num <= 0 || size <= 0 || !cmp) {
        return nullptr;
    }
    return static_cast<const char*>(
        bsearch(key, base, static_cast<size_t>(num), static_cast<size_t>(size), cmp));
}

VTL_DEFINE(v098::LHASH*, lh_new, (v098::LHASH_HASH_FN_TYPE h, v098::LHASH_COMP_FN_TYPE c)) {
    return reinterpret_cast<v098::LHASH*>(O3(OPENSSL_LH_new)(
        reinterpret_cast<OPENSSL_LH_HASHFUNC>(h), reinterpret_cast<OPENSSL_LH_COMPFUNC>(c)));
}

VTL_DEFINE(void, lh_free, (v098::LHASH * lh)) {
    O3(OPENSSL_LH_free)(reinterpret_cast<OPENSSL_LHASH*>(lh));
}

VTL_DEFINE(void*, lh_insert, (v098::LHASH * lh, void* data)) {
    return lh ? O3(OPENSSL_LH_insert)(reinterpret_cast<OPENSSL_LHASH*>(lh), data) : nullptr;
}

VTL_DEFINE(void*, lh_delete, (v098::LHASH * lh, const void* data)) {
    return lh ? O3(OPENSSL_LH_delete)(reinterpret_cast<OPENSSL_LHASH*>(lh), data) : nullptr;
}

VTL_DEFINE(void*, lh_retrieve, (v098::LHASH * lh, const void* data)) {
    return lh ? O3(OPENSSL_LH_retrieve)(reinterpret_cast<OPENSSL_LHASH*>(lh), data) : nullptr;
}

VTL_DEFINE(void, lh_doall_arg, (v098::LHASH * lh, v098::LHASH_DOALL_ARG_FN_TYPE func, void* arg)) {
    if (lh && func) {
        O3(OPENSSL_LH_doall_arg)
        (reinterpret_cast<OPENSSL_LHASH*>(lh), reinterpret_cast<OPENSSL_LH_DOALL_FUNCARG>(func),
         arg);
    }
}

// Caller-allocated structures handed straight to OpenSSL 3 must be at least as
// large as OpenSSL 3's.
static_assert(sizeof(v098::MD4_CTX) >= sizeof(::MD4_CTX), "MD4_CTX");
static_assert(sizeof(v098::MD5_CTX) >= sizeof(::MD5_CTX), "MD5_CTX");
static_assert(sizeof(v098::DES_key_schedule) >= sizeof(::DES_key_schedule), "DES_key_schedule");
static_assert(sizeof(v098::ERR_STRING_DATA) == sizeof(::ERR_STRING_DATA), "ERR_STRING_DATA");
static_assert(offsetof(v098::ASN1_STRING, data) == offsetof(::ASN1_STRING, data) &&
                  offsetof(v098::ASN1_STRING, length) == offsetof(::ASN1_STRING, length),
              "callers read an ASN1_STRING's length and data");
