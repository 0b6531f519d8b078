// LoadLibraryA's search, GetProcAddress and module paths.
#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using ProbeFn = int (*)();

// The detour through void* lets one function pointer type become another without the compiler's
// warning about mismatched signatures. A missing export stays null through both casts, so callers
// check the result before they call it. The pointer is good only while the module stays loaded.
ProbeFn probeOf(HMODULE module) {
    return reinterpret_cast<ProbeFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProbeValue")));
}

// The PATH built here mixes both separators: a colon between the first two folders and a semicolon
// before the probe's. The probe is found only if the last piece is split off as a folder of its
// own.
TEST(LoadLibrary, BareNameIsFoundThroughPathFoldersSplitOnSemicolons) {
    // The client folder is appended Windows style: "<old PATH>;<folder>".
    const std::string path = std::string("/nonexistent/one:/nonexistent/two;") + TRAVIN_PROBE_DIR;
    ScopedEnv env("PATH", path.c_str());
    HMODULE module = LoadLibraryA("libTravinProbe.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(probeOf(module), nullptr);
    // 42 is what ProbeValue in Probe.cpp returns, so the check proves that the handle belongs to
    // the probe and that its code can run.
    EXPECT_EQ(probeOf(module)(), 42);
    // Without an extension, ".dll" is assumed.
    HMODULE again = LoadLibraryA("libTravinProbe");
    // Loading a module again gives the same handle and adds a reference, so the two loads here are
    // matched by two FreeLibrary calls.
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, BareNameOutsideThePathIsNotFound) {
    ScopedEnv env("PATH", "/usr/bin;/bin");
    // The last error is cleared before each call so that a value left by earlier code cannot
    // satisfy the check that follows.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("libTravinProbe.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    // A name that holds a folder fails with the same error as a bare one, so callers need to
    // handle only one code for a missing file.
    EXPECT_EQ(LoadLibraryA("/nonexistent/libTravinProbe.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Each case makes the current folder one from which the relative entry really leads to the probe.
// A search that resolved such entries would therefore load it, and the null result cannot come
// from a missing file.
TEST(LoadLibrary, RelativePathFoldersAreSkipped) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    const std::string probeDir = TRAVIN_PROBE_DIR;
    // Splits the probe's folder at its last slash: "/build/probe" gives the parent "/build" and
    // the leaf "probe". This needs a path without a trailing slash, or the leaf would be empty.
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
        // A module loaded against expectation is released so that the next case does not start
        // with the probe already in the process.
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    // The current folder belongs to the whole process, so tests that run later would otherwise
    // start in the probe's folder or its parent.
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(LoadLibrary, SystemLibrariesLoadFromTheLoadersOwnPlaces) {
    ScopedEnv env("PATH", nullptr);
    HMODULE module = LoadLibraryA("libm.so.6");
    ASSERT_NE(module, nullptr);
    // The math library exports cos, so a non-null address shows that the handle stands for the
    // real library.
    EXPECT_NE(GetProcAddress(module, "cos"), nullptr);
    FreeLibrary(module);
}

// What the load helper printed (the module's file) and how it ended, when run
// in `cwd` with LD_LIBRARY_PATH set to `libraryPath` and no PATH.
struct HelperRun {
    // The helper's own codes are 0 for loaded, 1 for not found, 2 for a wrong argument count and 3
    // for no module path. -1 means that the command could not be started or did not exit normally.
    int exitCode;
    // Holds the text without its final newline, so it can be compared with a path directly; it is
    // empty when nothing was printed.
    std::string output;
};

HelperRun RunLoadHelper(const std::string& cwd, const std::string& libraryPath,
                        const std::string& name) {
    // The single quotes keep semicolons and spaces in the values from being read by the shell, so
    // none of the arguments may hold a single quote itself. The && stops the helper from running
    // in the wrong folder when cd fails.
    const std::string command = "cd '" + cwd + "' && env -u PATH LD_LIBRARY_PATH='" + libraryPath +
                                "' '" + TRAVIN_LOAD_HELPER + "' '" + name + "'";
    // Exit codes run from 0 to 255, so the preset -1 cannot be mistaken for a result of the
    // helper.
    HelperRun run{-1, std::string()};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t n;
    // The pipe is read to its end before pclose, so the child never writes into a pipe that was
    // closed early. fread gives 0 at the end of the data and also on an error.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // pclose returns a wait status and not the exit code: on Linux an exit with 1 arrives as 256.
    // WEXITSTATUS has a meaning only when WIFEXITED holds.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The check for an empty string comes first because back() on one is undefined.
    if (!run.output.empty() && run.output.back() == '\n') {
        run.output.pop_back();
    }
    return run;
}

// Resolves links so that two spellings of one file compare equal. realpath allocates its result
// when given a null buffer, and the caller must free it. On failure, as for a missing file, the
// path comes back unchanged, and freeing null does nothing.
std::string Canonical(const std::string& path) {
    char* full = ::realpath(path.c_str(), nullptr);
    std::string result = full != nullptr ? full : path;
    std::free(full);
    return result;
}

// Empty and relative entries of LD_LIBRARY_PATH never let the current folder
// decide; absolute ones are the loader's places.
TEST(LoadLibrary, LibraryPathEntriesCountOnlyWhenAbsolute) {
    const std::string probeDir = TRAVIN_PROBE_DIR;
    const std::string parent = probeDir.substr(0, probeDir.rfind('/'));
    const std::string leaf = probeDir.substr(probeDir.rfind('/') + 1);
    // The cases marked false start in a folder from which an empty or relative entry would reach
    // the probe: "/nonexistent:" has an empty second entry, which the loader by itself takes as
    // the current folder. The cases marked true start in "/", where only the absolute entry can
    // lead there.
    const struct {
        std::string cwd;
        std::string libraryPath;
        bool found;
    } cases[] = {
        {probeDir, "/nonexistent:", false},
        {probeDir, ":/nonexistent", false},
        {probeDir, "/nonexistent::/usr/lib", false},
        {probeDir, "/nonexistent;", false},
        {probeDir, ".", false},
        {probeDir, "./", false},
        {parent, leaf, false},
        {parent, "/nonexistent:" + leaf + "/", false},
        {"/", "/nonexistent:" + probeDir, true},
        {"/", probeDir + "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("LD_LIBRARY_PATH=" + c.libraryPath + " in " + c.cwd);
        const HelperRun run = RunLoadHelper(c.cwd, c.libraryPath, "libTravinProbe.dll");
        if (c.found) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.output, Canonical(TRAVIN_PROBE_PATH));
        } else {
            // Exactly 1 is required, the helper's code for not found, so a helper that failed in
            // another way does not pass. The output names the file that was loaded by mistake.
            EXPECT_EQ(run.exitCode, 1) << run.output;
        }
    }
}

// A file that PATH finds loads only when it and its folder, links resolved,
// are owned by the caller or root and writable by neither group nor others;
// any other is skipped for the next folder's. Each case plants a copy of the
// probe in a folder before the trusted one in PATH.
TEST(LoadLibrary, PathFilesOthersCouldReplaceAreSkipped) {
    TempFolder folder;
    const std::string probe = readFile(TRAVIN_PROBE_PATH);
    const std::string trusted = folder.file("client");
    ASSERT_EQ(::mkdir(trusted.c_str(), 0755), 0);
    writeFile(trusted + "/libTravinProbe.dll", probe);
    // Giving a file to another user takes root's rights, so the rows with a foreign owner run only
    // then.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        uid_t folderOwner; // 0: the caller's; others need root
        uid_t fileOwner;
        bool linked;        // the planted name is a link to a file in a 0777 folder
        std::string reason; // what TravinLibraryDistrust says; "" when it loads
    };
    // A reason is only the start of the expected text. Rows whose owner is whoever runs the test
    // stop before the user number; rows with owner 65534 can give number and mode in full. FOLDER
    // stands for the planted folder, whose name is not known until the case runs.
    const Case kCases[] = {
        {"sticky shared folder", 01777, 0755, 0, 0, false, "its folder FOLDER is owned by user "},
        {"folder its group can write", 0775, 0755, 0, 0, false,
         "its folder FOLDER is owned by user "},
        {"file others can write", 0755, 0666, 0, 0, false, "owned by user "},
        {"link to a shared folder", 0755, 0755, 0, 0, true, "leads to "},
        {"file of another user", 0755, 0755, 0, 65534, false, "owned by user 65534, mode 0755"},
        {"folder of another user", 0755, 0755, 65534, 0, false,
         "its folder FOLDER is owned by user 65534, mode 0755"},
        {"the caller's own", 0755, 0755, 0, 0, false, ""},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if ((c.folderOwner != 0 || c.fileOwner != 0) && !root) {
            continue; // only root can give a file to another user
        }
        const std::string planted = folder.file("planted" + std::to_string(index++));
        // The folder starts as 0700 and gets its real mode by chmod at the end, because the umask
        // would strip bits such as group write from a mode given to mkdir.
        ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
        std::string file = planted + "/libTravinProbe.dll";
        if (c.linked) {
            const std::string shared = planted + "-shared";
            ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
            writeFile(shared + "/libTravinProbe.dll", probe);
            ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
            // The link lies in a folder that passes the check, while its target's folder has mode
            // 0777. Only a check that resolves the link can see the difference.
            ASSERT_EQ(::symlink((shared + "/libTravinProbe.dll").c_str(), file.c_str()), 0);
        } else {
            writeFile(file, probe);
            ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
            if (c.fileOwner != 0) {
                ASSERT_EQ(::lchown(file.c_str(), c.fileOwner, c.fileOwner), 0);
            }
        }
        ASSERT_EQ(::chmod(planted.c_str(), c.folderMode), 0);
        if (c.folderOwner != 0) {
            ASSERT_EQ(::lchown(planted.c_str(), c.folderOwner, c.folderOwner), 0);
        }
        std::string reason = c.reason;
        // replace throws when given npos as its position, so reasons without the placeholder are
        // left alone; 6 is the length of "FOLDER".
        if (reason.find("FOLDER") != std::string::npos) {
            reason.replace(reason.find("FOLDER"), 6, planted);
        }
        const std::string said = TravinLibraryDistrust(file.c_str());
        if (reason.empty()) {
            EXPECT_EQ(said, "");
        } else {
            // rfind with position 0 can match only at the start, which makes this a test for a
            // prefix.
            EXPECT_EQ(said.rfind(reason, 0), 0u) << said;
        }
        // The semicolon inside the quotes separates the two PATH folders and does not end the
        // shell command. A new process for each case keeps a copy loaded by one case from
        // answering for the next.
        const std::string command = "env PATH='" + planted + ";" + trusted + "' '" +
                                    TRAVIN_LOAD_HELPER + "' libTravinProbe.dll";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096] = {0};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
        // The helper exits 0 whether or not the planted copy is skipped, because the second folder
        // holds a usable one. The printed path, checked below, tells which was taken.
        EXPECT_EQ(::pclose(pipe), 0);
        // Drops the final newline; n is tested first so that empty output does not index before
        // the buffer.
        const std::string loaded(buffer, n > 0 && buffer[n - 1] == '\n' ? n - 1 : n);
        EXPECT_EQ(loaded, (reason.empty() ? planted : trusted) + "/libTravinProbe.dll");
    }
}

// The search as doctor sees it: every file met, with why it is skipped.
TEST(LoadLibrary, TheSearchListsEveryFileWithWhyItIsSkipped) {
    TempFolder folder;
    const std::string shared = folder.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    writeFile(shared + "/libTravinProbe.dll", readFile(TRAVIN_PROBE_PATH));
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + ";" + TRAVIN_PROBE_DIR;
    ScopedEnv env("PATH", path.c_str());
    std::vector<std::pair<std::string, std::string>> met;
    // The lambda captures nothing and reaches the vector through the context pointer.
    // decltype(met) only names the type, so it needs no capture. Both texts are copied into the
    // vector during the call.
    TravinLibrarySearch(
        "libTravinProbe",
        [](const char* file, const char* why, void* context) {
            static_cast<decltype(met)*>(context)->emplace_back(file, why);
        },
        &met);
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    // This has to be an ASSERT, since the checks below index both entries.
    ASSERT_EQ(met.size(), 2u);
    EXPECT_EQ(met[0].first, shared + "/libTravinProbe.dll");
    // The owner is read back with stat so that the test holds for any user who runs it. The mode
    // is expected in octal with the sticky bit, so 01777 reads "1777"; that bit does not make a
    // shared folder acceptable here.
    EXPECT_EQ(met[0].second, "its folder " + shared + " is owned by user " +
                                 std::to_string(st.st_uid) + ", mode 1777");
    EXPECT_EQ(met[1].first, std::string(TRAVIN_PROBE_DIR) + "/libTravinProbe.dll");
    EXPECT_EQ(met[1].second, "");
}

// A library that only ld.so.cache knows of (its folder is listed in
// /etc/ld.so.conf, not one of the system folders) is found as the loader
// finds it.
TEST(LoadLibrary, LibrariesListedInTheLoaderCacheAreFound) {
#if defined(__x86_64__)
    const std::string kind = "(libc6,x86-64)";
#elif defined(__aarch64__)
    const std::string kind = "(libc6,AArch64)";
#else
    const std::string kind;
    GTEST_SKIP() << "no ld.so.cache kind known for this machine";
#endif
    // When ldconfig is missing, the shell still starts and the listing is empty, so the test ends
    // in the skip below and not in a failure.
    FILE* pipe = ::popen("/sbin/ldconfig -p 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        listing.append(buffer, n);
    }
    ::pclose(pipe);
    // The loader looks in folders like these without the cache, so a library found there would
    // prove nothing about it.
    const std::set<std::string> system = {"/lib",
                                          "/usr/lib",
                                          "/lib64",
                                          "/usr/lib64",
                                          "/lib/x86_64-linux-gnu",
                                          "/usr/lib/x86_64-linux-gnu",
                                          "/lib/aarch64-linux-gnu",
                                          "/usr/lib/aarch64-linux-gnu"};
    std::istringstream lines(listing);
    std::string line;
    int tried = 0;
    while (std::getline(lines, line) && tried < 3) {
        // "\tlibname.so.1 (libc6,x86-64) => /folder/libname.so.1"
        std::istringstream fields(line);
        std::string name, tag, arrow, path;
        // Fields are split at white space, so an entry whose tag holds further words, such as
        // "(libc6,x86-64, OS ABI: ...)", yields "(libc6,x86-64," and is passed over.
        if (!(fields >> name >> tag >> arrow >> path) || tag != kind || arrow != "=>") {
            continue;
        }
        const std::string folder = path.substr(0, path.rfind('/'));
        // The folder is looked up both as listed and with its links resolved, because a folder of
        // another name may lead to a system one.
        if (system.count(folder) != 0 || system.count(Canonical(folder)) != 0) {
            continue;
        }
        ++tried;
        SCOPED_TRACE(name);
        const HelperRun run = RunLoadHelper("/", "", name);
        EXPECT_EQ(run.exitCode, 0);
        // Both sides are resolved because the cached name is often a link to a file with a longer
        // version number.
        EXPECT_EQ(Canonical(run.output), Canonical(path));
    }
    if (tried == 0) {
        GTEST_SKIP() << "ld.so.cache lists no library outside the system folders";
    }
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
    // With FROM_ADDRESS the name parameter carries an address, hence the cast to LPCSTR.
    // UNCHANGED_REFCOUNT adds no reference, so found needs no FreeLibrary of its own and is good
    // only until loaded is released.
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
    // Eight bytes hold seven characters and the terminator, so a path "/build/x/probe" would be
    // cut to "/build/". The return value equals the buffer size, which is how a caller notices the
    // cut.
    EXPECT_EQ(GetModuleFileNameA(found, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(std::string(small), std::string(path).substr(0, 7));
    FreeLibrary(loaded);

    // The program itself.
    char self[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    // A null handle means the running program, so this check depends on the test binary keeping
    // platform_tests in its path.
    EXPECT_NE(std::string(self).find("platform_tests"), std::string::npos);
}

} // namespace
