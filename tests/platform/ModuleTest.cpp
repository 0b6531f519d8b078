// LoadLibraryA's search, GetProcAddress and module paths.
#include "TestSupport.h"

#include <unistd.h>

namespace {

using ProbeFn = int (*)();

ProbeFn probeOf(HMODULE module) {
    return reinterpret_cast<ProbeFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProbeValue")));
}

TEST(LoadLibrary, BareNameIsFoundThroughPathFoldersSplitOnSemicolons) {
    // The client folder is appended Windows style: "<old PATH>;<folder>".
    const std::string path = std::string("/nonexistent/one:/nonexistent/two;") + TRAVIN_PROBE_DIR;
    ScopedEnv env("PATH", path.c_str());
    HMODULE module = LoadLibraryA("libTravinProbe.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(probeOf(module), nullptr);
    EXPECT_EQ(probeOf(module)(), 42);
    // Without an extension, ".dll" is assumed.
    HMODULE again = LoadLibraryA("libTravinProbe");
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, BareNameOutsideThePathIsNotFound) {
    ScopedEnv env("PATH", "/usr/bin;/bin");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("libTravinProbe.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("/nonexistent/libTravinProbe.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadLibrary, RelativePathFoldersAreSkipped) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    const std::string probeDir = TRAVIN_PROBE_DIR;
    const std::string parent = probeDir.substr(0, probeDir.rfind('/'));
    const std::string leaf = probeDir.substr(probeDir.rfind('/') + 1);
    const struct {
        const char* cwd;
        std::string path;
    } cases[] = {
        {TRAVIN_PROBE_DIR, "."},
        {TRAVIN_PROBE_DIR, "/nonexistent;."},
        {TRAVIN_PROBE_DIR, "./"},
        {parent.c_str(), leaf},
        {parent.c_str(), "/usr/lib:" + leaf + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(::chdir(c.cwd), 0);
        ScopedEnv env("PATH", c.path.c_str());
        SetLastError(0);
        HMODULE module = LoadLibraryA("libTravinProbe.dll");
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(LoadLibrary, SystemLibrariesLoadFromTheLoadersOwnPlaces) {
    ScopedEnv env("PATH", nullptr);
    HMODULE module = LoadLibraryA("libm.so.6");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "cos"), nullptr);
    FreeLibrary(module);
}

TEST(GetProcAddress, FindsOnlyTheModulesOwnExports) {
    HMODULE module = LoadLibraryA(TRAVIN_PROBE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(probeOf(module), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Visible through the module's dependencies, but not its own export.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "OutputDebugStringA"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(module);
}

TEST(ModulePath, HandleFromAnAddressGivesTheModulesFile) {
    HMODULE loaded = LoadLibraryA(TRAVIN_PROBE_PATH);
    ASSERT_NE(loaded, nullptr);
    HMODULE found = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(probeOf(loaded))), &found));
    EXPECT_EQ(found, loaded);
    char path[4096];
    const DWORD n = GetModuleFileNameA(found, path, sizeof path);
    ASSERT_GT(n, 0u);
    char* canonical = ::realpath(TRAVIN_PROBE_PATH, nullptr);
    ASSERT_NE(canonical, nullptr);
    EXPECT_STREQ(path, canonical);
    std::free(canonical);

    // A buffer too small: truncated, terminated, and the size returned.
    char small[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(found, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(std::string(small), std::string(path).substr(0, 7));
    FreeLibrary(loaded);

    // The program itself.
    char self[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    EXPECT_NE(std::string(self).find("platform_tests"), std::string::npos);
}

} // namespace
