// FIPS mode.
//
// VTL_FIPS_mode_set(onoff, access, length) switches FIPS mode on (onoff
// non-zero) or off. The caller proves that it may do so with the FIPS access
// value, 20 bytes of build configuration (TRAVIN_FIPS_ACCESS_VALUE, shared with
// the component). FIPS mode on means: OpenSSL 3's FIPS provider is loaded and
// every algorithm is fetched with the property "fips=yes", so only the
// provider's validated algorithms run. Debian ships no FIPS provider, so with
// Debian's OpenSSL the request to switch on fails softly with code 102 and the
// library goes on with its standard algorithms; FIPS_mode() then reports 0.
//
// Result 1: the requested mode is in force. Result 0: it is not, and one code
// is queued on the calling thread's error queue (library 0, function 0, so
// ERR_get_error returns the bare number):
//   100  FIPS access value rejected: the length is not 20 or the bytes differ.
//        The mode is unchanged.
//   101  FIPS module could not be switched on: the FIPS provider is present
//        but refused to load or to serve as the default (self-test failure,
//        bad installation). FIPS mode stays off.
//   102  FIPS mode requested, no validated FIPS module in this build: the
//        library runs its standard algorithms. FIPS mode stays off; callers
//        that accept running without a module treat this as success.
// Switching off with the right access value always succeeds.
#include <TravinBuildConfig.h>

#include <atomic>
#include <mutex>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

const unsigned char kAccessValue[] = {TRAVIN_FIPS_ACCESS_VALUE_BYTES};
static_assert(sizeof kAccessValue == TRAVIN_FIPS_ACCESS_VALUE_LENGTH,
              "the FIPS access value has 20 bytes");

std::mutex g_fips_mutex;
std::atomic<int> g_fips_on{0};
OSSL_PROVIDER* g_fips_provider = nullptr;

// Runs before OpenSSL 3's own cleanup at exit, which was registered first.
void unload_fips_provider() {
    std::lock_guard<std::mutex> guard(g_fips_mutex);
    if (g_fips_provider) {
        O3(OSSL_PROVIDER_unload)(g_fips_provider);
        g_fips_provider = nullptr;
    }
}

bool access_granted(const unsigned char* access, int length) {
    if (!access || length != TRAVIN_FIPS_ACCESS_VALUE_LENGTH) {
        return false;
    }
    unsigned char difference = 0;
    for (int i = 0; i < length; ++i) {
        difference |= static_cast<unsigned char>(access[i] ^ kAccessValue[i]);
    }
    return difference == 0;
}

int fail(int code) {
    vtl::put_error(0, code, "VTL_FIPS_mode_set");
    return 0;
}

} // namespace

int vtl::fips_mode_set(int onoff, const unsigned char* access, int length, int forced_code,
                       bool forced_on) {
    if (!access_granted(access, length)) {
        return fail(100);
    }
    std::lock_guard<std::mutex> guard(g_fips_mutex);
    if (!onoff) {
        if (g_fips_provider) {
            O3(EVP_default_properties_enable_fips)(nullptr, 0);
            O3(OSSL_PROVIDER_unload)(g_fips_provider);
            g_fips_provider = nullptr;
        }
        g_fips_on = 0;
        return 1;
    }
    if (g_fips_on) {
        return 1;
    }
    if (forced_code) {
        return fail(forced_code);
    }
    if (forced_on) {
        g_fips_on = 1;
        return 1;
    }
    O3(ERR_set_mark)();
    if (!O3(OSSL_PROVIDER_available)(nullptr, "fips")) {
        g_fips_provider = O3(OSSL_PROVIDER_load)(nullptr, "fips");
        if (!g_fips_provider) {
            O3(ERR_pop_to_mark)();
            return fail(102);
        }
        static std::once_flag registered;
        std::call_once(registered, [] { atexit(&unload_fips_provider); });
    }
    vtl::load_providers();
    if (!O3(EVP_default_properties_enable_fips)(nullptr, 1)) {
        if (g_fips_provider) {
            O3(OSSL_PROVIDER_unload)(g_fips_provider);
            g_fips_provider = nullptr;
        }
        O3(ERR_pop_to_mark)();
        return fail(101);
    }
    O3(ERR_pop_to_mark)();
    g_fips_on = 1;
    return 1;
}

int vtl::fips_state() {
    return g_fips_on;
}

VTL_DEFINE(int, FIPS_selftest_failed, (void)) {
    return 0;
}
