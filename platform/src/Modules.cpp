// Dynamic loading over dlopen/dlsym, with Windows' DLL search.
#include <windows.h>

#include <travin_platform_ext.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <TextUtilities.h>

namespace {

// Maps the Windows module calls onto dlopen, dlsym and link maps. For a bare name, LoadLibraryExA
// tries the loader's folders, then the loader's cache file, then PATH, and gives dlopen absolute
// paths only. An HMODULE is the dlopen handle itself, so a load takes a counted reference that
// FreeLibrary drops. GetProcAddress and GetModuleFileNameA reach a handle's link map through
// linkMapOf, while GetModuleHandleExA finds modules that are already loaded. Failures are reported
// through the last-error slot.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// As on Windows, a file name without an extension gets ".dll"; a trailing dot
// means "no extension".
std::string withDefaultExtension(const std::string& name) {
    // base is where the file name starts, so a dot in a folder does not count: "/opt/v1.2/foo"
    // becomes "/opt/v1.2/foo.dll".
    const size_t base = name.size() - textutil::FileNamePart(name).size();
    const size_t dot = name.find('.', base);
    if (dot == std::string::npos) {
        return name + ".dll";
    }
    // True when the first dot is also the last character: "foo." becomes "foo", but "a.b." is
    // returned unchanged.
    if (dot == name.size() - 1 && name.find('.', base) == dot) {
        return name.substr(0, name.size() - 1);
    }
    return name;
}

// The folders of a list separated by any of `separators`, absolute ones only:
// an empty or relative entry would let the current folder decide which
// library runs.
std::vector<std::string> absoluteFolders(const std::string& list, const char* separators) {
    std::vector<std::string> folders;
    size_t start = 0;
    // With ":" as separator, "/a::b:/c" yields "/a" and "/c": the empty part fails end > start and
    // "b" is not absolute. After a trailing separator, <= allows one last empty round, which adds
    // nothing.
    while (start <= list.size()) {
        size_t end = list.find_first_of(separators, start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start && list[start] == '/') {
            folders.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> pathFolders() {
    DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    while (size != 0) {
        std::string buffer(size, '\0');
        const DWORD got = GetEnvironmentVariableA("PATH", &buffer[0], size);
        // A result below size is the length copied, without the NUL; otherwise it is the size now
        // needed. For "/bin" the first call gives 5 and this one 4.
        if (got < size) {
            buffer.resize(got);
            // Both separators are accepted, so Windows-style and Unix-style lists work.
            return absoluteFolders(buffer, ";:");
        }
        size = got; // grew meanwhile
    }
    return {};
}

// The folders that the dynamic loader would search for a bare name that this
// library asks for, in its order: the RPATHs, LD_LIBRARY_PATH as the process
// started with it, this library's RUNPATH and the system folders ($ORIGIN and
// the like expanded, ignored parts left out). Only absolute ones are kept.
std::vector<std::string> loaderFolders() {
    Dl_info info;
    link_map* self = nullptr; // glibc's handles are link maps
    // The address of this very function identifies the library it was linked into, whose own
    // search path is the one wanted.
    if (::dladdr1(reinterpret_cast<void*>(&loaderFolders), &info, reinterpret_cast<void**>(&self),
                  RTLD_DL_LINKMAP) == 0 ||
        self == nullptr) {
        return {};
    }
    Dl_serinfo size;
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) {
        return {};
    }
    // Elements of max_align_t give the raw block the alignment that Dl_serinfo needs; the + 1
    // makes up for the division rounding down.
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    Dl_serinfo* list = reinterpret_cast<Dl_serinfo*>(storage.data());
    // dlinfo expects the size and count from the first call to be in the block before it fills in
    // the folders.
    list->dls_size = size.dls_size;
    list->dls_cnt = size.dls_cnt;
    if (::dlinfo(self, RTLD_DI_SERINFO, list) != 0) {
        return {};
    }
    std::vector<std::string> folders;
    for (unsigned int i = 0; i < list->dls_cnt; ++i) {
        const char* folder = list->dls_serpath[i].dls_name;
        if (folder != nullptr && folder[0] == '/') {
            folders.emplace_back(folder);
        }
    }
    return folders;
}

// The file that /etc/ld.so.cache names for `name` (its format of glibc 2.32
// and later, alone or after the old one), or "" when it names none.
std::string loaderCacheEntry(const std::string& name) {
    // Matches a 24-byte entry of the cache file, which is copied in as raw bytes, so field order
    // and widths must not change.
    struct Entry {
        int32_t flags;
        uint32_t key;
        uint32_t value;
        uint32_t osVersion;
        uint64_t hwcap;
    };
    static const char kOldMagic[] = "ld.so-1.7.0";
    static const char kNewMagic[] = "glibc-ld.so.cache1.1";
    constexpr size_t kNewHeader = 48;
#if defined(__x86_64__)
    constexpr int32_t kOurs = 0x0303; // libc6, x86-64
#elif defined(__aarch64__)
    constexpr int32_t kOurs = 0x0a03; // libc6, AArch64
#elif defined(__i386__)
    constexpr int32_t kOurs = 0x0003; // libc6
#else
    constexpr int32_t kOurs = -1; // any libc6 entry; dlopen refuses another kind
#endif
    const int fd = ::open("/etc/ld.so.cache", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    struct stat st;
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // The mapping stays valid after the descriptor is closed below.
        map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (map == MAP_FAILED) {
        return std::string();
    }
    const size_t length = static_cast<size_t>(st.st_size);
    const char* file = static_cast<const char*>(map);
    size_t start = 0;
    if (length >= 16 && std::memcmp(file, kOldMagic, sizeof kOldMagic - 1) == 0) {
        uint32_t oldCount = 0;
        std::memcpy(&oldCount, file + 12, sizeof oldCount);
        // Skips the old table: 16 bytes of header and 12 for each entry, rounded up to a multiple
        // of 8. Five entries give 76, so the new header is looked for at 80.
        start = (16 + static_cast<size_t>(oldCount) * 12 + 7) & ~size_t(7);
    }
    std::string found;
    // start <= length has to be tested first, because length - start is unsigned and would wrap.
    if (start <= length && length - start >= kNewHeader &&
        std::memcmp(file + start, kNewMagic, sizeof kNewMagic - 1) == 0) {
        const char* cache = file + start;
        const size_t size = length - start;
        uint32_t count = 0;
        std::memcpy(&count, cache + 20, sizeof count);
        // The count comes from the file, so it is capped at the number of entries that fit in the
        // mapping.
        const size_t entries = std::min<size_t>(count, (size - kNewHeader) / sizeof(Entry));
        // Offsets count from the start of the new format's header.
        auto text = [&](uint32_t offset) -> const char* {
            // The offset must lie inside the file and a NUL must follow before its end, or
            // comparing the text would read past the mapping.
            if (offset >= size || std::memchr(cache + offset, 0, size - offset) == nullptr) {
                return nullptr;
            }
            return cache + offset;
        };
        for (size_t i = 0; i < entries && found.empty(); ++i) {
            Entry entry;
            std::memcpy(&entry, cache + kNewHeader + i * sizeof entry, sizeof entry);
            const bool ours = kOurs < 0 ? (entry.flags & 0xff) == 3 : entry.flags == kOurs;
            // Entries with hardware capabilities are for the glibc-hwcaps subfolders.
            if (!ours || entry.hwcap != 0) {
                continue;
            }
            const char* key = text(entry.key);
            const char* value = text(entry.value);
            if (key != nullptr && value != nullptr && value[0] == '/' && name == key) {
                // This copies the text, which must happen before the file is unmapped.
                found = value;
            }
        }
    }
    ::munmap(map, length);
    return found;
}

std::string inFolder(const std::string& folder, const std::string& name) {
    // folder must not be empty, since back() needs a character; both folder lists hold only
    // entries that start with '/'.
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// Why a library file that the PATH search finds is not loaded: "" when the
// file and its folder, links resolved, are each owned by the caller or root
// and writable by neither group nor others; else which of them is not, with
// its owner and mode. Anyone else who can write either could replace the
// library of whoever loads it.
std::string distrustOf(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::string("cannot be resolved: ") + std::strerror(errno);
    }
    const std::string file(resolved);
    std::free(resolved);
    const std::string leads = file != path ? "leads to " + file + ", " : std::string();
    const uid_t me = ::geteuid();
    auto verdict = [&](const std::string& what) -> std::string {
        struct stat st;
        if (::stat(what == "" ? file.c_str() : what.c_str(), &st) != 0) {
            return leads + "cannot be read: " + std::strerror(errno);
        }
        if ((st.st_uid == me || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            return std::string();
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return leads + (what == "" ? std::string() : "its folder " + what + " is ") +
               "owned by user " + std::to_string(st.st_uid) + ", mode " + mode;
    };
    std::string reason = verdict("");
    if (reason.empty()) {
        reason = verdict(std::string(textutil::FolderPart(file)));
    }
    return reason;
}

// The files that LoadLibraryA tries for a bare name, in its order: the
// dynamic loader's places, then each folder of PATH. visit gets each regular
// file with why it is skipped ("" when it is tried) and gives true to stop.
void searchLibrary(const std::string& name,
                   const std::function<bool(const std::string&, const std::string&)>& visit) {
    auto offer = [&](const std::string& path, bool fromPath) {
        return !path.empty() && isRegularFile(path) &&
               visit(path, fromPath ? distrustOf(path) : std::string());
    };
    for (const std::string& folder : loaderFolders()) {
        if (offer(inFolder(folder, name), false)) {
            return;
        }
    }
    if (offer(loaderCacheEntry(name), false)) {
        return;
    }
    for (const std::string& folder : pathFolders()) {
        if (offer(inFolder(folder, name), true)) {
            return;
        }
    }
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
    // readlink adds no NUL, so the string is built from the returned length.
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
        // Every file is loaded by its absolute path, so that no empty or
        // relative entry of a list lets the current folder decide.
        searchLibrary(name, [&](const std::string& path, const std::string& skipped) {
            if (skipped.empty()) {
                module = openModule(path, flags);
            }
            return module != nullptr;
        });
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

TRAVIN_WINAPI const char* TravinLibraryDistrust(LPCSTR path) {
    thread_local std::string reason;
    reason = path != nullptr ? distrustOf(path) : std::string("no path");
    // The analyser takes the thread's string for one that ends here.
    return reason.c_str(); // NOLINT(clang-analyzer-cplusplus.InnerPointer)
}

TRAVIN_WINAPI void TravinLibrarySearch(LPCSTR name, TravinLibraryCandidate use, void* context) {
    if (name == nullptr || name[0] == 0 || use == nullptr) {
        return;
    }
    searchLibrary(withDefaultExtension(name), [&](const std::string& path, const std::string& why) {
        use(path.c_str(), why.c_str(), context);
        return false;
    });
}

EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Windows passes an ordinal as a pointer value below 0x10000; a null name falls into the same
    // range.
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        // Ordinals: there are none here.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A null module means the main program's global scope, where symbols of other libraries count
    // too, so the ownership check below is skipped for it.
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
    // _dl_find_object looks the address up without reading symbol tables.
    dl_find_object where;
    if (hModule != nullptr &&
        (::_dl_find_object(symbol, &where) != 0 || where.dlfo_link_map != own)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

// Drops one reference; the module stays loaded while others remain.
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
    // glibc gives the main program an empty name in its link map, so its path comes from /proc
    // instead.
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
    // The NUL needs room too: a 10-character path with nSize 10 is cut to 9 characters and returns
    // 10.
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
    // With this flag lpModuleName is not text but an address inside the wanted module.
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
            // RTLD_NOLOAD gives a counted handle for a module that is already loaded and never
            // loads one.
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
    // Gives back the reference that the dlopen above took, so the caller must not free this
    // handle.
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
