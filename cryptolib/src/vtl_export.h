// How the library defines its 0.9.8 entries.
//
// Each entry is implemented as vtl_<name> with its 0.9.8 signature (types of
// namespace v098). On Linux the function's symbol is the 0.9.8 name itself
// (an assembler name), exported through the library's version script; OpenSSL 3
// is reached only through the O3() table, so no OpenSSL 3 symbol of the same
// name is ever linked in. On Windows, where OpenSSL 3 is linked statically, the
// symbol stays vtl_<name> and the .def file exports it under the 0.9.8 name.
#pragma once

#include <type_traits>

//
// `name` is used only with # and ## so that no macro of the OpenSSL 3 headers
// (nor the guard against direct calls) replaces it.
// VTL_DECLARE declares an entry that another file defines.
#if defined(_WIN32)
#define VTL_DEFINE(ret, name, params) extern "C" ret vtl_##name params
#define VTL_DECLARE(ret, name, params) extern "C" ret vtl_##name params
#else
#define VTL_DECLARE(ret, name, params) extern "C" ret vtl_##name params __asm__(#name)
#define VTL_DEFINE(ret, name, params)                                                              \
    extern "C" __attribute__((visibility("default"))) ret vtl_##name params __asm__(#name);        \
    extern "C" ret vtl_##name params
#endif

namespace vtl {

// Calls an OpenSSL 3 function with arguments of the 0.9.8 types: pointers of
// the two interfaces name the same objects, so each argument is converted to
// the parameter's type and the result to the entry's result type.
template <class Ret, class R, class... P> struct Forward {
    R (*function)(P...);
    template <class... A> Ret operator()(A... a) const {
        static_assert(sizeof...(A) == sizeof...(P), "argument count");
        if constexpr (std::is_void_v<Ret>) {
            function(((P)a)...);
        } else {
            return (Ret)function(((P)a)...);
        }
    }
};

template <class Ret, class R, class... P> Forward<Ret, R, P...> forward(R (*function)(P...)) {
    return {function};
}

} // namespace vtl

// An entry that passes its arguments straight to the OpenSSL 3 function of the
// same name.
#if defined(_WIN32)
#define VTL_FORWARD(ret, name, params, args)                                                       \
    extern "C" ret vtl_##name params {                                                             \
        return vtl::forward<ret>(&::name) args;                                                    \
    }
#else
#define VTL_FORWARD(ret, name, params, args)                                                       \
    extern "C" __attribute__((visibility("default"))) ret vtl_##name params __asm__(#name);        \
    extern "C" ret vtl_##name params {                                                             \
        return vtl::forward<ret>(vtl_o3.p_##name) args;                                            \
    }
#endif
