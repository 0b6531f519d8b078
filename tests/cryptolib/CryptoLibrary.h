// Loads one of our libVTLcrypto builds the way the component does (dlopen,
// RTLD_NOW | RTLD_LOCAL) and binds every name of the binding list that it
// exports.
#pragma once

#include <dlfcn.h>

#include <string>

#include "CryptoBindingList.h"

struct CryptoApi {
#define VTL_API_F(kind, ret, name, params, args) ret(*name) params = nullptr;
#define VTL_API_V(kind, ret, name, params) ret(*name) params = nullptr;
    VTL_CRYPTO_BINDINGS(VTL_API_F, VTL_API_V)
#undef VTL_API_F
#undef VTL_API_V
};

class CryptoLibrary {
public:
    // `folder` is <build>/bin or one of its testlibs/<variant> folders;
    // `file` is "libVTLcrypto_1_0_0_1.dll" or "libVTLcrypto_1_0_0_4.dll".
    CryptoLibrary(const std::string& folder, const std::string& file)
        : m_path(folder + "/" + file) {
        m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            return;
        }
#define VTL_BIND_F(kind, ret, name, params, args)                                                  \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(m_handle, #name));
#define VTL_BIND_V(kind, ret, name, params)                                                        \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(m_handle, #name));
        VTL_CRYPTO_BINDINGS(VTL_BIND_F, VTL_BIND_V)
#undef VTL_BIND_F
#undef VTL_BIND_V
    }
    // Never unloaded, as by the component.
    CryptoLibrary(const CryptoLibrary&) = delete;
    CryptoLibrary& operator=(const CryptoLibrary&) = delete;

    bool loaded() const {
        return m_handle != nullptr;
    }
    void* symbol(const char* name) const {
        return m_handle ? dlsym(m_handle, name) : nullptr;
    }
    const std::string& path() const {
        return m_path;
    }

    CryptoApi api;

private:
    std::string m_path;
    void* m_handle = nullptr;
};

inline std::string ShippedFolder() {
    return VTL_CRYPTO_BIN_DIR;
}

inline std::string VariantFolder(const std::string& variant) {
    return std::string(VTL_CRYPTO_BIN_DIR) + "/testlibs/" + variant;
}

constexpr const char* kLibrary1 = "libVTLcrypto_1_0_0_1.dll";
constexpr const char* kLibrary4 = "libVTLcrypto_1_0_0_4.dll";
