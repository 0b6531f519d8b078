// State shared by the library's entries: the caller's memory functions and
// lock callbacks, and small helpers over them.
#pragma once

#include <stddef.h>

namespace vtl {

// Locking modes and the certificate lock of the 0.9.8 interface.
constexpr int kCryptoLock = 1;
constexpr int kCryptoUnlock = 2;
constexpr int kCryptoWrite = 8;
constexpr int kLockX509 = 3;

// Converts between function pointer types of the two interfaces.
template <class To, class From> To function_cast(From f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

// Memory that the 0.9.8 interface hands across (CRYPTO_malloc and friends,
// BUF_*, pqueue items, copies of OpenSSL 3 results that the caller frees with
// CRYPTO_free) comes from the caller's memory functions, by default the C
// library's. OpenSSL 3 keeps its own allocator for its own objects.
void* mem_malloc(size_t size);
void* mem_realloc(void* p, size_t size);
void mem_free(void* p);
char* mem_strndup(const char* text, size_t length);
// Sets the memory functions; false once the library has allocated memory.
bool set_mem_functions(void* (*m)(size_t), void* (*r)(void*, size_t), void (*f)(void*));

// The caller's locking callback, when one is set.
void lock(int mode, int type, const char* file, int line);

// OpenSSL 3 "default" and "legacy" providers, loaded once into the default
// library context (RC2, DES and the other algorithms of older files). On
// Linux the legacy one is loaded by load_legacy_provider, which every OpenSSL 3
// function that may fetch an algorithm calls first (O3TablePosix.cpp).
void load_providers();
#if !defined(_WIN32)
void load_legacy_provider();
#endif

// RAND_status of the default generator without making it: OpenSSL 3 makes and
// seeds its generator to answer, which the first call that needs random bytes
// does anyway. note_rand_method records whether a caller's method is set,
// which then answers itself.
int rand_status();
void note_rand_method(bool callers);
// True while random bytes come from OpenSSL 3's own generators: no caller's
// method is set and no engine was ever made the default for random bytes.
bool default_rand_only();

// Memory streams: refreshes the 0.9.8 BUF_MEM view of a stream, if it has one.
void refresh_buf_mem(void* bio);

// Reads and drops up to `size` bytes of a stream (fewer at its end).
void skip_stream(void* bio, size_t size);

// Queues an error with OpenSSL 3 library code `lib` and reason `reason`.
void put_error(int lib, int reason, const char* function);

// Notes a call of one of the lifecycle entries (initialisation, FIPS switch,
// cleanup): the test build "recorded" logs it, other builds do nothing.
void record_call(const char* entry);

// Number of OpenSSL 3 functions that could not be bound (0 when all are).
int o3_missing_count();

#if !defined(_WIN32)
// A function that some builds of libcrypto lack, looked up by name (null
// without it).
void* o3_symbol(const char* name);
#endif

// The FIPS switch behind VTL_FIPS_mode_set. `forced_code` non-zero makes a
// request to switch on fail with that code (test builds); `forced_on` makes it
// succeed without a module (test builds).
// Whether FIPS mode is on (what FIPS_mode reports).
int fips_state();

int fips_mode_set(int onoff, const unsigned char* access, int length, int forced_code,
                  bool forced_on);

} // namespace vtl
