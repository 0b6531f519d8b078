// The entries that test builds change (compiled once per library build).
// The shipped libraries are built without any VTL_TEST_* definition.
//
//   VTL_TEST_REFUSE_MEM_FUNCTIONS  CRYPTO_set_mem_functions always returns 0.
//   VTL_TEST_FIPS_CODE=n           switching FIPS mode on fails with code n.
//   VTL_TEST_FIPS_ON               switching FIPS mode on succeeds without a
//                                  FIPS module (FIPS_mode() reports 1).
//   VTL_TEST_NEVER_SEEDED          RAND_status always returns 0; RAND_poll
//                                  calls are counted (VTL_test_rand_poll_count).
//   VTL_TEST_RECORD_CALLS          appends a line for each call of
//                                  VTL_FIPS_mode_set, RAND_set_rand_method
//                                  and EVP_cleanup to the file that
//                                  VTL_TEST_CALL_LOG names; switching FIPS
//                                  mode on fails with the code in
//                                  VTL_TEST_FIPS_CODE, if set, and
//                                  VTL_TEST_FIPS_INITIALLY_ON makes the
//                                  library start with FIPS mode on.
//                                  Every lifecycle entry (vtl::record_call)
//                                  is also logged, by name (the FIPS switch
//                                  with its argument), to the file that
//                                  VTL_TEST_LIFECYCLE_LOG names; and
//                                  VTL_TEST_UNSEEDED makes RAND_status
//                                  report 0.
//   VTL_TEST_BUILD                 any test build: VTL_test_o3_missing_count.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "vtl_impl.h"
#include "vtl_state.h"

#ifndef VTL_TEST_FIPS_CODE
#define VTL_TEST_FIPS_CODE 0
#endif

VTL_DEFINE(int, CRYPTO_set_mem_functions,
           (v098::crypto_malloc_fn m, v098::crypto_realloc_fn r, v098::crypto_free_fn f)) {
    vtl::record_call("CRYPTO_set_mem_functions");
#ifdef VTL_TEST_REFUSE_MEM_FUNCTIONS
    (void)m;
    (void)r;
    (void)f;
    return 0;
#else
    return vtl::set_mem_functions(m, r, f) ? 1 : 0;
#endif
}

#ifdef VTL_TEST_RECORD_CALLS
namespace {

std::atomic<bool> g_switched_off{false};

void Append(const char* variable, const char* line) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", line);
        std::fclose(log);
    }
}

void Record(const char* call) {
    Append("VTL_TEST_CALL_LOG", call);
}

} // namespace

void vtl::record_call(const char* entry) {
    Append("VTL_TEST_LIFECYCLE_LOG", entry);
}

VTL_DEFINE(int, VTL_FIPS_mode_set, (int onoff, const unsigned char* access, int length)) {
    const char* call = onoff ? "VTL_FIPS_mode_set 1" : "VTL_FIPS_mode_set 0";
    vtl::record_call(call);
    Record(call);
    if (!onoff) {
        g_switched_off = true;
    }
    const char* code = std::getenv("VTL_TEST_FIPS_CODE");
    return vtl::fips_mode_set(onoff, access, length, code ? std::atoi(code) : 0, false);
}

VTL_DEFINE(int, FIPS_mode, (void)) {
    vtl::record_call("FIPS_mode");
    if (!g_switched_off && std::getenv("VTL_TEST_FIPS_INITIALLY_ON") != nullptr) {
        return 1;
    }
    return vtl::fips_state();
}

VTL_DEFINE(int, RAND_set_rand_method, (const v098::RAND_METHOD* meth)) {
    vtl::record_call("RAND_set_rand_method");
    Record(meth == nullptr ? "RAND_set_rand_method default" : "RAND_set_rand_method other");
    vtl::note_rand_method(meth != nullptr);
    return vtl::forward<int>(O3(RAND_set_rand_method))(meth);
}

VTL_DEFINE(void, EVP_cleanup, (void)) {
    vtl::record_call("EVP_cleanup");
    Record("EVP_cleanup");
}
#else
#ifdef VTL_TEST_FIPS_ON
constexpr bool kFipsForcedOn = true;
#else
constexpr bool kFipsForcedOn = false;
#endif

void vtl::record_call(const char*) {}

VTL_DEFINE(int, VTL_FIPS_mode_set, (int onoff, const unsigned char* access, int length)) {
    return vtl::fips_mode_set(onoff, access, length, VTL_TEST_FIPS_CODE, kFipsForcedOn);
}

VTL_DEFINE(int, FIPS_mode, (void)) {
    return vtl::fips_state();
}

VTL_DEFINE(int, RAND_set_rand_method, (const v098::RAND_METHOD* meth)) {
    vtl::note_rand_method(meth != nullptr);
    return vtl::forward<int>(O3(RAND_set_rand_method))(meth);
}

// OpenSSL 3 keeps its algorithm tables until it is cleaned up at exit.
VTL_DEFINE(void, EVP_cleanup, (void)) {}
#endif

#ifdef VTL_TEST_NEVER_SEEDED
namespace {
std::atomic<int> g_poll_count{0};
}

VTL_DEFINE(int, RAND_status, (void)) {
    return 0;
}

VTL_DEFINE(int, RAND_poll, (void)) {
    ++g_poll_count;
    return O3(RAND_poll)();
}

VTL_DEFINE(int, VTL_test_rand_poll_count, (void)) {
    return g_poll_count;
}
#else
VTL_DEFINE(int, RAND_status, (void)) {
    vtl::record_call("RAND_status");
#ifdef VTL_TEST_RECORD_CALLS
    if (std::getenv("VTL_TEST_UNSEEDED") != nullptr) {
        return 0;
    }
#endif
    return vtl::rand_status();
}

VTL_DEFINE(int, RAND_poll, (void)) {
    vtl::record_call("RAND_poll");
    return O3(RAND_poll)();
}
#endif

#ifdef VTL_TEST_BUILD
VTL_DEFINE(int, VTL_test_o3_missing_count, (void)) {
    return vtl::o3_missing_count();
}
#endif
