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

__attribute__((constructor)) void bind_openssl3() {
    // RTLD_LOCAL keeps libcrypto's names out of the global scope; RTLD_DEEPBIND
    // is not needed (libcrypto binds its own references through its version
    // node) and AddressSanitizer refuses it.
    g_handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
#define VTL_O3_BIND(name)                                                                          \
    {                                                                                              \
        void* address = g_handle ? dlsym(g_handle, #name) : nullptr;                               \
        if (address) {                                                                             \
            vtl_o3.p_##name = reinterpret_cast<decltype(vtl_o3.p_##name)>(address);                \
        } else {                                                                                   \
            ++g_missing;                                                                           \
            vtl_o3.p_##name = &Stub<decltype(vtl_o3.p_##name)>::call;                              \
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
