#pragma once

// Run-time binding of the crypto library (0.9.8 interface). Every call of
// the library goes through the forwarding entries declared here, which bear
// the library's own names and signatures and pass each call on through the
// binding table that crypto_wrapper_load fills.

#include "Crypto098.h"
#include "CryptoBindingList.h"

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && !defined(_WIN32)
#define VTL_CRYPTO_ENTRY __attribute__((visibility("hidden")))
#else
#define VTL_CRYPTO_ENTRY
#endif

// Outcome of a load. The loader writes code at every load and the other
// fields only for the failure it reports.
struct crypto_wrapper_status {
    std::int32_t code;         // 0 ok, 1 library not loaded, 2 function missing, 3 unload failed
    const char* function_name; // code 2: the first missing name
    char* library_path;        // codes 1 and 2: the path tried (null if it could not be allocated)
    const char* message;       // code 1: "LoadLibrary failed."
};

enum : std::int32_t {
    crypto_wrapper_ok = 0,
    crypto_wrapper_library_not_loaded = 1,
    crypto_wrapper_function_missing = 2,
    crypto_wrapper_unload_failed = 3,
};

// Chooses the library by the FIPS flag ("libVTLcrypto_1_0_0_1" for non-zero,
// "libVTLcrypto_1_0_0_4" for zero), loads it from the folder of the first
// "VTL_LIBPATH=" entry of the environment (or by bare name) and binds every
// name of the binding list. Never throws; never unloads a library.
void crypto_wrapper_load(crypto_wrapper_status* status, int fips);

// The binding table holds one address for each entry of the binding list, at
// its VtlCryptoIndex position.

// The name at a table position (null past the end).
const char* crypto_wrapper_name(std::size_t index);
// The table position of a name, or VtlCryptoIndexCount.
std::size_t crypto_wrapper_find(const char* name);
// Whether a table position holds an address.
bool crypto_wrapper_is_bound(std::size_t index);
// The full path of the last load attempt (null before any, or when its
// allocation failed).
const char* crypto_wrapper_library_path();

extern "C" {
#define VTL_CRYPTO_DECLARE_F(kind, ret, name, params, args) VTL_CRYPTO_ENTRY ret name params;
#define VTL_CRYPTO_DECLARE_V(kind, ret, name, params) VTL_CRYPTO_ENTRY ret name params;
VTL_CRYPTO_BINDINGS(VTL_CRYPTO_DECLARE_F, VTL_CRYPTO_DECLARE_V)
#undef VTL_CRYPTO_DECLARE_F
#undef VTL_CRYPTO_DECLARE_V
}
