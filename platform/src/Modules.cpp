// Dynamic loading over dlopen/dlsym, with Windows' DLL search.
#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <TextUtilities.h>

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// As on Windows, a file name without an extension gets ".dll"; a trailing dot
// means "no extension".
std::string withDefaultExtension(const std::string& name) {
    const size_t base = name.size() - textutil::FileNamePart(name).size();
    const size_t dot = name.find('.', base);
    if (dot == std::string::npos) {
        return name + ".dll";
    }
    if (dot == name.size() - 1 && name.find('.', base) == dot) {
        return name.substr(0, name.size() - 1);
    }
    return name;
}

std::vector<std::string> pathFolders() {
    std::vector<std::string> folders;
    DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    while (size != 0) {
        std::string buffer(size, '\0');
        const DWORD got = GetEnvironmentVariableA("PATH", &buffer[0], size);
        if (got < size) {
            buffer.resize(got);
            std::string folder;
            for (char c : buffer) {
                if (c == ';' || c == ':') {
                    if (!folder.empty()) {
                        folders.push_back(folder);
                    }
                    folder.clear();
                } else {
                    folder += c;
                }
            }
            if (!folder.empty()) {
                folders.push_back(folder);
            }
            break;
        }
        size = got; // grew meanwhile
    }
    return folders;
}

HMODULE openModule(const std::string& path, int flags) {
    return static_cast<HMODULE>(::dlopen(path.c_str(), flags));
}

const link_map* linkMapOf(HMODULE module) {
    link_map* lm = nullptr;
    if (module == nullptr || ::dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0) {
        return nullptr;
    }
    return lm;
}

std::string mainProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace

EXTERN_C HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    const DWORD unsupported = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                              LOAD_LIBRARY_AS_IMAGE_RESOURCE;
    if (lpLibFileName == nullptr || lpLibFileName[0] == 0 || hFile != nullptr ||
        (dwFlags & unsupported) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int flags =
        ((dwFlags & DONT_RESOLVE_DLL_REFERENCES) != 0 ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL;
    std::string name(lpLibFileName);
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    name = withDefaultExtension(name);
    HMODULE module = nullptr;
    if (name.find('/') != std::string::npos) {
        module = openModule(name, flags);
    } else {
        // The dynamic loader's own places first, then each folder of PATH.
        module = openModule(name, flags);
        if (module == nullptr) {
            for (const std::string& folder : pathFolders()) {
                // A relative folder would make the current folder decide
                // which library runs.
                if (folder[0] != '/') {
                    continue;
                }
                std::string candidate = folder;
                if (candidate.back() != '/') {
                    candidate += '/';
                }
                candidate += name;
                if (!isRegularFile(candidate)) {
                    continue;
                }
                module = openModule(candidate, flags);
                if (module != nullptr) {
                    break;
                }
            }
        }
    }
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return module;
}

EXTERN_C HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    return LoadLibraryExA(lpLibFileName, nullptr, 0);
}

EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        // Ordinals: there are none here.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    HMODULE module =
        hModule != nullptr ? hModule : static_cast<HMODULE>(::dlopen(nullptr, RTLD_NOW));
    const link_map* own = linkMapOf(module);
    if (own == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = ::dlsym(module, lpProcName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Like Windows, only the module's own exports count, not its dependencies'.
    Dl_info info;
    link_map* where = nullptr;
    if (hModule != nullptr &&
        (::dladdr1(symbol, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) == 0 ||
         where != own)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

EXTERN_C BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == nullptr || ::dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    const link_map* lm = hModule != nullptr ? linkMapOf(hModule) : nullptr;
    if (hModule != nullptr && lm == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (lm == nullptr || lm->l_name == nullptr || lm->l_name[0] == 0) {
        path = mainProgramPath();
    } else {
        path = lm->l_name;
        if (path[0] != '/') {
            char* full = ::realpath(path.c_str(), nullptr);
            if (full != nullptr) {
                path = full;
                std::free(full);
            }
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        // Truncated and terminated, as Windows does.
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

EXTERN_C BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    HMODULE module = nullptr;
    if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
        Dl_info info;
        link_map* lm = nullptr;
        if (::dladdr1(lpModuleName, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0 ||
            lm == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (lm->l_name == nullptr || lm->l_name[0] == 0) {
            module = static_cast<HMODULE>(::dlopen(nullptr, RTLD_NOW));
        } else {
            module = static_cast<HMODULE>(::dlopen(lm->l_name, RTLD_NOW | RTLD_NOLOAD));
        }
    } else if (lpModuleName == nullptr) {
        module = static_cast<HMODULE>(::dlopen(nullptr, RTLD_NOW));
    } else {
        std::string name = withDefaultExtension(lpModuleName);
        module = static_cast<HMODULE>(::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD));
    }
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0) {
        ::dlclose(module);
    }
    *phModule = module;
    return TRUE;
}

EXTERN_C HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, &module);
    return module;
}
