// The entries that test builds change (compiled once per library build).
// The shipped libraries are built without any VTL_TEST_* definition.
//
//   VTL_TEST_REFUSE_MEM_FUNCTIONS  CRYPTO_set_mem_functions always returns 0.
//   VTL_TEST_FIPS_CODE=n           switching FIPS mode on fails with code n.
//   VTL_TEST_FIPS_ON               switching FIPS mode on succeeds without a
//                                  FIPS module (FIPS_mode() reports 1).
//   VTL_TEST_NEVER_SEEDED          RAND_status always returns 0; RAND_poll
//                                  calls are counted (VTL_test_rand_poll_count).
//   VTL_TEST_BUILD                 any test build: VTL_test_o3_missing_count.
#include <atomic>

#include "vtl_impl.h"
#include "vtl_state.h"

#ifndef VTL_TEST_FIPS_CODE
#define VTL_TEST_FIPS_CODE 0
#endif
#ifdef VTL_TEST_FIPS_ON
constexpr bool kFipsForcedOn = true;
#else
constexpr bool kFipsForcedOn = false;
#endif

VTL_DEFINE(int, CRYPTO_set_mem_functions,
           (v098::crypto_malloc_fn m, v098::crypto_realloc_fn r, v098::crypto_free_fn f)) {
#ifdef VTL_TEST_REFUSE_MEM_FUNCTIONS
    (void)m;
    (void)r;
    (void)f;
    return 0;
#else
    return vtl::set_mem_functions(m, r, f) ? 1 : 0;
#endif
}

VTL_DEFINE(int, VTL_FIPS_mode_set, (int onoff, const unsigned char* access, int length)) {
    return vtl::fips_mode_set(onoff, access, length, VTL_TEST_FIPS_CODE, kFipsForcedOn);
}

#ifdef VTL_TEST_NEVER_SEEDED
namespace {
std::atomic<int> poll_count{0};
}

VTL_DEFINE(int, RAND_status, (void)) {
    return 0;
}

VTL_DEFINE(int, RAND_poll, (void)) {
    ++poll_count;
    return O3(RAND_poll)();
}

VTL_DEFINE(int, VTL_test_rand_poll_count, (void)) {
    return poll_count;
}
#else
VTL_DEFINE(int, RAND_status, (void)) {
    return O3(RAND_status)();
}

VTL_DEFINE(int, RAND_poll, (void)) {
    return O3(RAND_poll)();
}
#endif

#ifdef VTL_TEST_BUILD
VTL_DEFINE(int, VTL_test_o3_missing_count, (void)) {
    return vtl::o3_missing_count();
}
#endif
