// The OpenSSL 3 functions the library calls: O3(name) is the function.
//
// On Linux the library does not link libcrypto: it loads libcrypto.so.3 with
// RTLD_NOW | RTLD_LOCAL when it is itself loaded and binds each function by
// name into this table (O3TablePosix.cpp). Our exports carry their own
// symbol version node while libcrypto's own references are bound to
// OPENSSL_3.0.0, so neither side can ever bind to the other's names. A
// function that the loaded libcrypto lacks is bound to a stub that returns
// null or 0. A function that may fetch an algorithm is reached through a
// gate that first loads the legacy provider, once the providers were asked
// for (vtl::load_legacy_provider). On Windows OpenSSL 3 is linked statically
// and O3(name) is the function itself.
#pragma once

#include "o3_forwarded.h"
#include "o3_functions.h"

#if defined(_WIN32)
#define O3(name) (::name)
#else
struct VtlO3Table {
#define VTL_O3_MEMBER(name) decltype(&::name) p_##name;
    VTL_O3_FORWARDED(VTL_O3_MEMBER)
    VTL_O3_FUNCTIONS(VTL_O3_MEMBER)
#undef VTL_O3_MEMBER
};
extern VtlO3Table vtl_o3;
#define O3(name) (vtl_o3.p_##name)
#endif
