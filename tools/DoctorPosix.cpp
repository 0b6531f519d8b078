// doctor: checks the Crypto set-up one step at a time, as the component will
// see it, and prints one PASS, WARN or FAIL line per step with the fix.
#include "Doctor.h"
#include "DoctorSteps.h"

#include "CommandOptions.h"
#include "ToolCommands.h"

#include <ClientSettingNames.h>
#include <PassPhraseFile.h>
#include <RegularFile.h>
#include <TrustedFolder.h>
#include <Win32Handles.h>
#include <travin_platform_ext.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace travinutil {

// Asks twice: the first query yields type and size, the second the data. The result is true for a
// value of type REG_SZ or REG_EXPAND_SZ that could be read, even an empty one, so callers that
// need text also test value.empty(). On failure value is left empty. An empty name reads the key's
// default value, and a REG_EXPAND_SZ text is returned unexpanded.
bool ReadString(HKEY root, const char* key, const char* name, std::string& value) {
    value.clear();
    AutoHKEY held;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, held.put()) != ERROR_SUCCESS)
        return false;
    const HKEY handle = held.get();
    DWORD type = 0;
    DWORD size = 0;
    bool found = false;
    if (RegQueryValueExA(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // One zero byte more than the stored size, so the text ends even if it was stored without
        // its terminator. "/opt" stored with one has size 5 and gets 6 bytes; assign() stops at
        // the first zero and keeps 4 characters. A value that grows between the two queries no
        // longer fits in size and counts as not found.
        std::vector<char> data(size + 1, '\0');
        if (RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                             &size) == ERROR_SUCCESS) {
            value.assign(data.data());
            found = true;
        }
    }
    return found;
}

namespace {

const char kProgId[] = "TravinUtility.Crypto";
const char kLibraryName[] = "libVTLcrypto_1_0_0_1";
const char kLibraryFile[] = "libVTLcrypto_1_0_0_1.dll";

// The last argument goes into the command as it stands. The callers pass a placeholder such as
// FILE, which the reader replaces: the result ends in "/t REG_SZ /d FILE /f".
std::string RegAddFix(const char* key, const char* name, const char* what) {
    return std::string("travinutil reg add \"HKLM\\") + key + "\" /v " + name + " /t REG_SZ /d " +
           what + " /f";
}

// A setting is used as it stands: a relative path would depend on the folder
// of the calling process, and the component expands no ~.
bool CheckAbsolute(Report& report, const std::string& step, const char* key, const char* name,
                   const std::string& value, const char* consequence) {
    // Only the first character decides. "~/keys" fails with the remark about ~, "keys/a" with the
    // consequence that the caller passed, and an empty value counts as not absolute.
    return CheckAbsoluteSetting(
        report, step, name, value, !value.empty() && value[0] == '/',
        !value.empty() && value[0] == '~' ? "the component does not expand ~" : consequence,
        RegAddFix(key, name, "/ABSOLUTE/PATH"));
}

// stat() follows symbolic links, so a link to a folder counts as one. A path that cannot be
// examined, for instance for want of search permission on a parent, gives the same false as one
// that does not exist.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Follows links and treats errors as IsDirectory does; a device or a pipe is no file here.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".". The root needs its own case,
// because cutting at slash 0 would leave an empty name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Adds a slash only where the folder lacks one: "/a" and "/a/" both give "/a/b" for "b". An empty
// folder would give "/b" in the root, so callers join only after they have found the folder to be
// set.
std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The first "VTL_LIBPATH=" entry of the environment, as the component reads it.
bool LibraryPathFolder(std::string& folder) {
    // An empty variable counts as unset, so a true result means a folder name that Join can work
    // with.
    const char* value = std::getenv("VTL_LIBPATH");
    if (value == nullptr)
        return false;
    folder = value;
    return !folder.empty();
}

// Follows the registration link by link: program name to CLSID, CLSID to InprocServer32, and from
// there to the file. It returns at the first broken link, since the later ones depend on it, so
// the step prints exactly one line.
void CheckModule(Report& report) {
    const std::string step = "module";
    std::string clsid;
    if (!ReadString(HKEY_CLASSES_ROOT, (std::string(kProgId) + "\\CLSID").c_str(), "", clsid)) {
        report.Fail(step,
                    std::string(kProgId) + " is not registered in the registry store " +
                        RegistryStoreInUse(),
                    "travinutil register (machine-wide) or travinutil register --user");
        return;
    }
    std::string module;
    if (!ReadString(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\InprocServer32").c_str(), "",
                    module) ||
        module.empty()) {
        report.Fail(step, "CLSID\\" + clsid + " has no InprocServer32 module",
                    "travinutil register MODULE");
        return;
    }
    // The module's presence as a regular file is all that is tested; it is not loaded here.
    if (!IsFile(module)) {
        report.Fail(step, "the registered module " + module + " is missing",
                    "travinutil register MODULE (the module's current path)");
        return;
    }
    report.Pass(step, std::string(kProgId) + " is served by " + module);
}

// Where the component finds the library: the VTL_LIBPATH folder, else by
// bare name in the dynamic loader's places and then in each folder of PATH,
// to which the client folder has been appended.
struct LibrarySearch {
    // When this is true, FoundElsewhere and CheckLibrary look in libPathFolder and nowhere else;
    // PATH and the client folder do not stand in for it.
    bool viaLibPath = false;
    std::string libPathFolder;
    std::string clientFolder;
    // True only for a client folder that is set and absolute. CheckClientFolder takes it back for
    // a relative one, so that CheckLibrary does not name that folder in its fix.
    bool clientFolderSet = false;
};

// Why the component would not load the file at path, found through PATH or
// VTL_LIBPATH; "" when it would.
std::string Distrust(const std::string& path) {
    return TravinLibraryDistrust(path.c_str());
}

// Every file that the library's search meets and skips, but the one in the
// client folder, which the client folder's own step names.
void ReportSkippedLibraries(Report& report, const std::string& clientFile) {
    // The search reports through a plain function and a context pointer, so the local struct
    // serves as both collector and callback. The files are gathered first and printed once the
    // search is over.
    struct Skipped {
        std::vector<std::pair<std::string, std::string>> files;
        static void Add(const char* path, const char* why, void* context) {
            // An empty reason marks a file that nothing speaks against, so it is no skipped file.
            if (why[0] != 0)
                static_cast<Skipped*>(context)->files.emplace_back(path, why);
        }
    } skipped;
    TravinLibrarySearch(kLibraryName, &Skipped::Add, &skipped);
    for (const auto& file : skipped.files) {
        // Compared as text with the path that Join built from the client folder.
        if (file.first == clientFile)
            continue;
        report.Warn("skipped library",
                    file.first + " (" + file.second + ") is not loaded: others could replace it",
                    "remove it, or take " + FolderOf(file.first) + " out of PATH");
    }
}

// Names the folder as well as the file: whoever can write the folder can put another file in place
// of this one, whatever the file's own mode is.
std::string TrustFix(const std::string& file) {
    const std::string folder = FolderOf(file);
    return "chown root:root " + folder + " " + file + " && chmod go-w " + folder + " " + file;
}

// Tells CheckClientFolder whether a fault in the client folder matters: WARN when the library can
// be had anyway, FAIL when it cannot. The answer depends on the moment of the call, because the
// bare-name load uses the PATH of this process as it then is.
bool FoundElsewhere(const LibrarySearch& search) {
    if (search.viaLibPath) {
        const std::string file = Join(search.libPathFolder, kLibraryFile);
        return IsFile(file) && Distrust(file).empty();
    }
    // A real load, so a file that is present but cannot be loaded does not count as found.
    HMODULE module = LoadLibraryA(kLibraryName);
    if (module == nullptr)
        return false;
    // Gives the reference back at once; CheckLibrary makes its own load later and reports on that.
    FreeLibrary(module);
    return true;
}

// Must run before CheckLibrary: it fills search and appends the client folder to the PATH of this
// process. Each way out prints one line for this step, beside the warnings for skipped files.
void CheckClientFolder(Report& report, LibrarySearch& search) {
    const std::string step = "client folder";
    // Has to be set before the first call of FoundElsewhere, which picks its way of searching by
    // it.
    search.viaLibPath = LibraryPathFolder(search.libPathFolder);
    search.clientFolderSet = ReadString(HKEY_LOCAL_MACHINE, kQuellonClientKey,
                                        kQuellonClientFolderValue, search.clientFolder) &&
                             !search.clientFolder.empty();
    const std::string fixValue =
        RegAddFix(kQuellonClientKey, kQuellonClientFolderValue, "FOLDER_OF_THE_CRYPTO_LIBRARY");
    if (!search.clientFolderSet) {
        const std::string what = std::string(kQuellonClientFolderValue) +
                                 " is not set under HKLM\\" + kQuellonClientKey + " in " +
                                 RegistryStoreInUse();
        if (FoundElsewhere(search))
            report.Warn(step, what + " (the library is found without it)", fixValue);
        else
            report.Fail(step, what, fixValue);
        return;
    }
    // A relative folder ends the step before PATH is touched, just as the component would skip it.
    const std::string& folder = search.clientFolder;
    if (!CheckAbsolute(report, step, kQuellonClientKey, kQuellonClientFolderValue, folder,
                       "the component skips such a folder when it looks for the library")) {
        search.clientFolderSet = false;
        return;
    }
    // The component appends the folder to PATH before it loads the library.
    std::string path;
    if (const char* old = std::getenv("PATH"))
        path = old;
    // The folder goes last, so the places already in PATH are searched before it. An unset PATH
    // counts as empty.
    path += ";" + folder;
    SetEnvironmentVariableA("PATH", path.c_str());
    const std::string clientFile = Join(folder, kLibraryFile);
    // With VTL_LIBPATH set, PATH plays no part in finding the library, and warnings about files in
    // it would mislead.
    if (!search.viaLibPath)
        ReportSkippedLibraries(report, clientFile);
    if (!IsDirectory(folder)) {
        if (FoundElsewhere(search))
            report.Warn(step, "the folder " + folder + " does not exist", fixValue);
        else
            report.Fail(step, "the folder " + folder + " does not exist", fixValue);
        return;
    }
    // From here on the folder exists, so the fix can offer two ways out: bring the file to the
    // folder, or point the setting at the file's folder.
    if (!IsFile(clientFile)) {
        const std::string what = folder + " holds no " + kLibraryFile;
        const std::string fix = std::string("copy ") + kLibraryFile + " there, or set " +
                                kQuellonClientFolderValue + " to the folder that holds it";
        if (FoundElsewhere(search))
            report.Warn(step, what + " (the library is found elsewhere)", fix);
        else
            report.Fail(step, what, fix);
        return;
    }
    // Presence is not enough: a file that the component distrusts is passed over when it loads the
    // library, so it is reported like a missing one, but with the commands that mend its owner and
    // mode.
    const std::string distrust = Distrust(clientFile);
    if (!distrust.empty()) {
        const std::string what =
            clientFile + " (" + distrust + ") is not loaded: others could replace it";
        if (FoundElsewhere(search))
            report.Warn(step, what, TrustFix(clientFile));
        else
            report.Fail(step, what, TrustFix(clientFile));
        return;
    }
    // Says only that the file is there and not distrusted. Whether it loads and has the needed
    // names is for CheckLibrary to find out.
    report.Pass(step, folder + " holds " + kLibraryFile);
}

// Loads the library as the component does; null after a FAIL line.
HMODULE CheckLibrary(Report& report, const LibrarySearch& search) {
    // The handle is returned still loaded, for CheckFips to use. Null also comes back for a
    // library that loads but lacks a needed name; CheckBindings has then printed the FAIL line.
    const std::string step = "crypto library";
    const std::string name =
        search.viaLibPath ? Join(search.libPathFolder, kLibraryFile) : std::string(kLibraryName);
    // Judged before the load, because loading already runs the library's start-up code. A missing
    // file is let through to the load, which fails and supplies the message.
    if (search.viaLibPath && IsFile(name)) {
        const std::string distrust = Distrust(name);
        if (!distrust.empty()) {
            report.Fail(step,
                        name + " (VTL_LIBPATH; " + distrust +
                            ") is not loaded: others could replace it",
                        TrustFix(name) + ", or unset VTL_LIBPATH");
            return nullptr;
        }
    }
    ::dlerror();
    // The dlerror() call before this drops any older message, such as one from a failed load in
    // FoundElsewhere, so that the text read after a failure belongs to this load.
    HMODULE library = LoadLibraryA(name.c_str());
    if (library == nullptr) {
        const char* loader = ::dlerror();
        std::string where =
            search.viaLibPath
                ? name + " (VTL_LIBPATH)"
                : std::string(kLibraryFile) + " in the loader's places and the folders of PATH";
        // The one file that the fix may name. If it exists, the load failed in spite of it, so the
        // advice is to replace it or install what it depends on; otherwise the advice is about
        // where to put the library. It is empty when no folder is known.
        const std::string inFolder = search.viaLibPath ? name
                                     : search.clientFolderSet
                                         ? Join(search.clientFolder, kLibraryFile)
                                         : std::string();
        std::string fix;
        if (!inFolder.empty() && IsFile(inFolder))
            fix = "replace " + inFolder +
                  " with a working build of the crypto library, or "
                  "install what the loader's message names";
        else if (search.viaLibPath)
            fix = "correct VTL_LIBPATH, or unset it";
        else
            fix = std::string("put the library in the client folder (") +
                  kQuellonClientFolderValue + ")";
        report.Fail(
            step, "cannot load " + where + ": " + (loader != nullptr ? loader : "not found"), fix);
        return nullptr;
    }
    // The path serves the report only. A length equal to the buffer size means that the path was
    // cut off: 4096 is rejected, 4095 is accepted. In the failing cases the name used for the load
    // is shown instead.
    char path[4096] = {0};
    const DWORD length = GetModuleFileNameA(library, path, sizeof path);
    const std::string file = length > 0 && length < sizeof path ? std::string(path, length) : name;
    return CheckBindings(report, step, library, file) ? library : nullptr;
}

// A path setting whose folder must exist and be writable.
bool CheckPathSetting(Report& report, const char* name, std::string& value) {
    // The result tells whether value can be used as a path by the later steps, not whether this
    // step passed: the two trust failures further down print FAIL and still return true. After
    // false, value may hold the rejected text.
    const std::string step = name;
    if (!ReadString(HKEY_LOCAL_MACHINE, kEncryptionControlKey, name, value) || value.empty()) {
        report.Fail(step, std::string(name) + " is not set",
                    RegAddFix(kEncryptionControlKey, name, "FILE"));
        return false;
    }
    if (!CheckAbsolute(report, step, kEncryptionControlKey, name, value,
                       "it would depend on the folder of the calling process"))
        return false;
    // Only the folder is examined. The file itself may not have been created yet, and CheckKeys
    // reports on that.
    const std::string folder = FolderOf(value);
    if (!IsDirectory(folder)) {
        report.Fail(step, "the folder " + folder + " of " + value + " does not exist",
                    "mkdir -p " + folder);
        return false;
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        report.Fail(step, "the folder " + folder + " is not writable by this user",
                    "run as the user of the component, or give that user the folder");
        return false;
    }
    // Anyone else who can write the folder can plant files for the pair.
    struct stat folderInfo {};
    // The folder fails on a write bit for group or others, or on an owner who is neither this user
    // nor root. 0755 owned by root passes; 0775 fails, and so does 0700 owned by a third user,
    // because that owner can write it. A sticky folder with mode 1777 fails too.
    if (::stat(folder.c_str(), &folderInfo) == 0 &&
        ((folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         (folderInfo.st_uid != ::geteuid() && folderInfo.st_uid != 0))) {
        report.Fail(step, "the folder " + folder + " can be written by other users",
                    "chmod go-w " + folder + ", owned by this user or root");
        return true; // the files in it can still be checked
    }
    // The component trusts the folders on the way as it trusts this one.
    AutoFileDescriptor opened;
    bool closed = false;
    std::string problem;
    // Comes after the test of the folder's own mode and owner, so that a refusal here can be put
    // down to the folders above it.
    if (!OpenTrustedFolder(folder, opened, closed, &problem)) {
        report.Fail(step, "the folders above " + folder + " are not trusted: " + problem,
                    "make each folder on the way this user's or root's and chmod go-w it, "
                    "or move the pair to a folder that is");
        return true;
    }
    report.Pass(step, value + " (folder writable)");
    return true;
}

// A file beside the key that the component refuses when it is not a
// regular file of this user or root (a lock file, a journal).
std::string ForeignFileProblem(const struct stat& info) {
    // The mask leaves four octal digits, so text and terminator take 5 of the 8 bytes. The
    // function returns an empty string for an acceptable file; otherwise the text starts with a
    // space, to follow the path directly in a message.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(info.st_mode) & 07777u);
    // The type is tested before the owner. The callers use lstat(), so a symbolic link ends here
    // whatever it points to.
    if (!S_ISREG(info.st_mode))
        return std::string(" is no regular file (mode ") + octal + ")";
    if (!IsOwnedByTheCallerOrRoot(info))
        return " belongs to user " + std::to_string(info.st_uid) + " (mode " + octal + ")";
    return std::string();
}

// The files that a replacement of the pair leaves beside the key: a journal
// of an interrupted replacement, and the lock file.
void CheckReplacementFiles(Report& report, const std::string& keyPath) {
    // For the key /k/key.pem this looks at /k/key.pem.replacing and /k/key.pem.lock. A file that
    // lstat() does not find gets no line, so a clean folder adds nothing to the report.
    const std::string journal = keyPath + ".replacing";
    struct stat info {};
    if (::lstat(journal.c_str(), &info) == 0) {
        const std::string problem = ForeignFileProblem(info);
        if (!problem.empty())
            report.Fail("key pair journal",
                        journal + problem +
                            ": key creation fails until it is gone (decrypt reads the pair "
                            "as it is)",
                        "look at it, then rm " + journal);
        else
            report.Warn("key pair journal",
                        journal + " of user " + std::to_string(info.st_uid) +
                            " is left by an interrupted replacement: the next keygen or "
                            "decrypt settles it, and key creation fails if it was not written "
                            "by the component",
                        "travinutil decrypt </dev/null, then run doctor again");
    }
    // A lock file in order is passed over in silence; unlike a journal, its being there does not
    // point to an interrupted replacement.
    const std::string lock = keyPath + ".lock";
    if (::lstat(lock.c_str(), &info) == 0) {
        const std::string problem = ForeignFileProblem(info);
        if (!problem.empty())
            report.Fail("key pair lock", lock + problem + ": key creation fails",
                        "look at it, then rm " + lock);
    }
}

// The pass-phrase file's checks, by the rules the component reads it with;
// true with the phrase when it is usable. Only what the checks need is read.
bool CheckPassPhrase(Report& report, std::string& phrase) {
    // Settles that the file is set, absolute, present and readable, then leaves its content to
    // CheckPassPhraseFile. phrase is written only on success.
    std::string file;
    if (!ReadString(HKEY_LOCAL_MACHINE, kEncryptionControlKey, kKeyPassPhraseFileValue, file) ||
        file.empty()) {
        report.Fail("pass-phrase file", std::string(kKeyPassPhraseFileValue) + " is not set",
                    RegAddFix(kEncryptionControlKey, kKeyPassPhraseFileValue, "FILE"));
        return false;
    }
    if (!CheckAbsolute(report, "pass-phrase file", kEncryptionControlKey, kKeyPassPhraseFileValue,
                       file, "it would depend on the folder of the calling process"))
        return false;
    struct stat info {};
    // Tested by name before the file is opened, so that a missing file gets a fix that creates
    // one. The command turns 16 random bytes into 32 hexadecimal characters, the length required,
    // and umask 077 keeps the new file to its owner.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        report.Fail("pass-phrase file", file + " does not exist",
                    "(umask 077; od -An -tx1 -N16 /dev/urandom | tr -d ' \\n' > " + file + ")" +
                        NewPassPhraseNote());
        return false;
    }
    const std::string cannotRead =
        "run as the file's owner, or make the component's user its owner";
    const FilePointer opened = OpenRegularFile(file);
    // Overwrites info with the state of the opened file. Size, owner and mode then belong to the
    // file whose content is read, even if the name was given to another one after the stat()
    // above.
    if (!opened || ::fstat(::fileno(opened.get()), &info) != 0) {
        report.Fail("pass-phrase file", "cannot read " + file, cannotRead);
        return false;
    }
    // The first entry is empty because step names carry no suffix here. The others are the fixes
    // for an unreadable file, a byte-order mark and a wrong length.
    const PassPhraseFixes fixes = {
        "", cannotRead, "write the 32 characters without one, e.g. printf %s PHRASE > " + file,
        "write exactly 32 characters (one final line feed is allowed)" + NewPassPhraseNote()};
    // Both lambdas refer to locals of this function, so they may be called only while
    // CheckPassPhraseFile runs.
    const auto size = [&info] { return static_cast<long long>(info.st_size); };
    const auto permissions = [&] {
        const unsigned mode = static_cast<unsigned>(info.st_mode) & 07777u;
        const FileOwnership ownership = OwnershipOf(opened.get());
        if (ownership == FileOwnership::othersFile) {
            report.Fail("pass-phrase permissions",
                        file + " belongs to user " + std::to_string(info.st_uid) +
                            ", whose file the component does not trust",
                        "make this user (or root) its owner: chown " + std::to_string(::geteuid()) +
                            " " + file);
            return false;
        }
        if (ownership == FileOwnership::openToOthers) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", mode);
            report.Fail("pass-phrase permissions",
                        file + " is open to others than its owner (mode " + octal + ")",
                        "chmod 600 " + file);
            return false;
        }
        // The owner was already accepted above, so a different one is worth only a warning and the
        // file stays usable.
        if (info.st_uid != ::geteuid()) {
            report.Warn("pass-phrase permissions",
                        file + " belongs to user " + std::to_string(info.st_uid) +
                            ", not to this user",
                        "run the component as the file's owner");
        } else {
            report.Pass("pass-phrase permissions", "owner only");
        }
        return true;
    };
    return CheckPassPhraseFile(report, file, opened.get(), fixes, size, permissions, phrase);
}

} // namespace

// The shared checks put this in front of the subcommands in their fixes, for example "travinutil
// keygen".
std::string TravinutilCommand() {
    return "travinutil";
}

// Wrong words end the command before anything is printed. After that the steps go on past a
// failure, so that one run shows as many faults as it can; a later step is left out only where it
// needs the result of an earlier one.
int RunDoctor(const std::vector<std::string>& words) {
    CommandWords line;
    if (!line.Read(words, {{"--json", nullptr}}, 0, 0, "travinutil doctor [--json]"))
        return kExitUsage;
    Report report;
    // The mode has to be chosen before the first step writes. The brackets of the JSON array are
    // printed in this function, its elements by Report::Line.
    if (line.Has("--json")) {
        report.UseJson();
        std::cout << "[\n";
    }
    CheckModule(report);
    CheckRegistrations(report);
    CheckUserStore(report);
    LibrarySearch search;
    // Before CheckLibrary, which depends on both the filled search and the extended PATH.
    CheckClientFolder(report, search);
    if (HMODULE library = CheckLibrary(report, search))
        CheckFips(report, "FIPS", library);

    std::string keyPath;
    std::string certPath;
    // Two separate statements, so the certificate path is examined even when the key path has
    // failed.
    const bool haveKeyPath = CheckPathSetting(report, kPrivateKeyPathValue, keyPath);
    const bool haveCertPath = CheckPathSetting(report, kCertificatePathValue, certPath);
    if (haveKeyPath)
        CheckReplacementFiles(report, keyPath);
    std::string phrase;
    const bool havePhrase = CheckPassPhrase(report, phrase);
    KeyFiles files;
    files.haveKeyPath = haveKeyPath;
    files.keyPath = keyPath;
    // The flag is tested first, so a rejected or empty setting is never looked up as a file.
    files.keyThere = haveKeyPath && IsFile(keyPath);
    files.havePhrase = havePhrase;
    files.phrase = phrase;
    files.haveCertPath = haveCertPath;
    files.certPath = certPath;
    files.certThere = haveCertPath && IsFile(certPath);
    CheckKeys(report, files);
    // CheckKeys is the last reader of the phrase. files holds a copy of its own, so both strings
    // are overwritten.
    std::fill(phrase.begin(), phrase.end(), '\0');
    std::fill(files.phrase.begin(), files.phrase.end(), '\0');
    // Report::Line leaves the last object without a line feed, so one is written before the
    // closing bracket.
    if (report.json())
        std::cout << "\n]\n";
    std::cout.flush();
    return report.Status();
}

} // namespace travinutil
