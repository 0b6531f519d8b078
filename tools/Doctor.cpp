// doctor: checks the Crypto set-up one step at a time, as the component will
// see it, and prints one PASS, WARN or FAIL line per step with the fix.
#include "Doctor.h"

#include "CommandOptions.h"
#include "ToolCommands.h"

#include <ClientSettingNames.h>
#include <PassPhraseFile.h>
#include <RegularFile.h>
#include <TravinBuildConfig.h>
#include <Win32Handles.h>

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

// The value is cleared first, so a caller sees an empty string after any failure. A true result
// can still carry an empty string, which callers such as CheckPathSetting turn into a failure of
// their own. An expandable string comes back with its variables unexpanded.
bool ReadString(HKEY root, const char* key, const char* name, std::string& value) {
    value.clear();
    AutoHKEY held;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, held.put()) != ERROR_SUCCESS)
        return false;
    const HKEY handle = held.get();
    DWORD type = 0;
    DWORD size = 0;
    bool found = false;
    // This first query passes no buffer and fetches the type and size. A value of another type,
    // such as a DWORD, counts as absent.
    if (RegQueryValueExA(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The extra zero byte ends the text even when the value was stored without its terminator:
        // "abc" kept as 3 bytes gets a buffer of 4, and the assign below stops at the zero. Stored
        // with its terminator it fills 4 bytes of 5 and reads the same.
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
// The bare name is for the loader's own search; the file name below is for paths built from a
// known folder.
const char kLibraryName[] = "libVTLcrypto_1_0_0_1";
const char kLibraryFile[] = "libVTLcrypto_1_0_0_1.dll";
// A certificate with 29 whole days left draws a WARN, one with 30 passes.
const int kExpiryWarningDays = 30;
// The one error code that CheckFips reports as a PASS although FIPS mode did not switch on.
const unsigned long kFipsAcceptedCode = 102;

// Gives a line such as travinutil reg add "HKLM\KEY" /v NAME /t REG_SZ /d FILE /f. The key is
// quoted but the last argument is not, so callers pass a single placeholder word there.
std::string RegAddFix(const char* key, const char* name, const char* what) {
    return std::string("travinutil reg add \"HKLM\\") + key + "\" /v " + name + " /t REG_SZ /d " +
           what + " /f";
}

// stat follows symbolic links, so a link to a folder counts as one. Any stat error reads as false,
// including a parent folder this user may not search.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder, device or pipe at the path gives false, just as a missing file does.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "/etc/app/key.pem" gives "/etc/app", "/key.pem" gives "/" instead of an empty string, and a bare
// "key.pem" gives the current folder ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "/" and "a" give "/a", not "//a". An empty folder would give a path from the root, so callers
// pass only folders they have found to be non-empty.
std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The first "VTL_LIBPATH=" entry of the environment, as the component reads it.
bool LibraryPathFolder(std::string& folder) {
    const char* value = std::getenv("VTL_LIBPATH");
    if (value == nullptr)
        return false;
    // An empty variable counts as unset, which leaves the search to the loader and PATH.
    folder = value;
    return !folder.empty();
}

// Follows the registration from program name to CLSID to module path to file. Each step needs the
// result of the one before, so the first failure ends the check with a single FAIL line.
void CheckModule(Report& report) {
    const std::string step = "module";
    std::string clsid;
    // The empty value name reads the key's default value, where COM keeps the CLSID and, further
    // down, the module path.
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
    // When true, CheckLibrary loads from libPathFolder alone and the client folder has no say in
    // where the library comes from.
    bool viaLibPath = false;
    std::string libPathFolder;
    std::string clientFolder;
    // True only for a non-empty value; clientFolder may be used as a path only then.
    bool clientFolderSet = false;
};

// Tells CheckClientFolder whether a bad client folder matters: if the library can be had anyway,
// the step is a WARN, otherwise a FAIL. With VTL_LIBPATH set this looks for the file without
// loading it, and CheckLibrary does the real load later.
bool FoundElsewhere(const LibrarySearch& search) {
    if (search.viaLibPath)
        return IsFile(Join(search.libPathFolder, kLibraryFile));
    // A trial load is the way to ask the loader about a bare name, since its places are not listed
    // here. The handle is released at once, and CheckLibrary takes its own.
    HMODULE module = LoadLibraryA(kLibraryName);
    if (module == nullptr)
        return false;
    FreeLibrary(module);
    return true;
}

// Fills search for CheckLibrary and extends this process's PATH, so it has to run before that
// check. Its own verdict does not stop the later steps.
void CheckClientFolder(Report& report, LibrarySearch& search) {
    const std::string step = "client folder";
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
        // A missing setting is harmless to loading when another place supplies the library, so the
        // exit code is left alone in that case.
        if (FoundElsewhere(search))
            report.Warn(step, what + " (the library is found without it)", fixValue);
        else
            report.Fail(step, what, fixValue);
        return;
    }
    const std::string& folder = search.clientFolder;
    // The component appends the folder to PATH before it loads the library.
    std::string path;
    if (const char* old = std::getenv("PATH"))
        path = old;
    path += ";" + folder;
    // The change must come before the FoundElsewhere calls below and the load in CheckLibrary, or
    // they would search a different PATH from the component's. It is made even for a folder that
    // turns out not to exist.
    SetEnvironmentVariableA("PATH", path.c_str());
    if (!IsDirectory(folder)) {
        if (FoundElsewhere(search))
            report.Warn(step, "the folder " + folder + " does not exist", fixValue);
        else
            report.Fail(step, "the folder " + folder + " does not exist", fixValue);
        return;
    }
    // This looks for the file name only. Whether the file loads and has all its names is left to
    // CheckLibrary.
    if (!IsFile(Join(folder, kLibraryFile))) {
        const std::string what = folder + " holds no " + kLibraryFile;
        const std::string fix = std::string("copy ") + kLibraryFile + " there, or set " +
                                kQuellonClientFolderValue + " to the folder that holds it";
        if (FoundElsewhere(search))
            report.Warn(step, what + " (the library is found elsewhere)", fix);
        else
            report.Fail(step, what, fix);
        return;
    }
    report.Pass(step, folder + " holds " + kLibraryFile);
}

// GetProcAddress returns an untyped address, so the compiler cannot compare these types with the
// library's functions. A change of signature there has to be repeated here by hand.
typedef int (*FipsModeSet)(int, const void*, int);
typedef unsigned long (*ErrGetError)();

// Tries to switch FIPS mode on, keeps the error code, and switches it off again before judging the
// result. The library must have come through CheckLibrary, so the handle is loaded and its binding
// list complete.
void CheckFips(Report& report, HMODULE library) {
    const std::string step = "FIPS";
    FipsModeSet fipsModeSet = reinterpret_cast<FipsModeSet>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "VTL_FIPS_mode_set")));
    // The error function comes from this same library, because its error queue is separate from
    // that of the system's OpenSSL used for the key checks.
    ErrGetError errGetError = reinterpret_cast<ErrGetError>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "ERR_get_error")));
    if (fipsModeSet == nullptr || errGetError == nullptr) {
        report.Fail(step, "the library has no VTL_FIPS_mode_set",
                    "install a complete crypto library");
        return;
    }
    const unsigned char value[] = {TRAVIN_FIPS_ACCESS_VALUE_BYTES};
    // ERR_get_error removes the oldest entry at each call and gives 0 once the queue is empty.
    // Draining it first keeps a leftover error from being taken for the result of the call below.
    while (errGetError() != 0) {
    }
    const int on = fipsModeSet(1, value, TRAVIN_FIPS_ACCESS_VALUE_LENGTH);
    // The code has to be taken before the next drain and the switch-off, which would lose it. A
    // failure that queued no error leaves 0 and ends in the last branch below as "code 0".
    const unsigned long code = on != 0 ? 0 : errGetError();
    while (errGetError() != 0) {
    }
    fipsModeSet(0, value, TRAVIN_FIPS_ACCESS_VALUE_LENGTH);
    while (errGetError() != 0) {
    }
    if (on != 0) {
        report.Pass(step, "FIPS mode switches on");
    } else if (code == kFipsAcceptedCode) {
        report.Pass(step, "code 102: no validated FIPS module; the standard algorithms are used "
                          "(the component accepts this)");
    } else if (code == 100) {
        report.Fail(step, "code 100: the library refuses this build's FIPS access value",
                    "install the component and the crypto library of one build, or of builds "
                    "configured with the same TRAVIN_FIPS_ACCESS_VALUE_FILE");
    } else if (code == 101) {
        report.Fail(step, "code 101: a FIPS provider is there but does not switch on",
                    "repair the OpenSSL FIPS provider installation (openssl fipsinstall)");
    } else {
        report.Fail(step, "VTL_FIPS_mode_set failed with code " + std::to_string(code),
                    "install a crypto library of this release");
    }
}

// Loads the library as the component does; null after a FAIL line.
HMODULE CheckLibrary(Report& report, const LibrarySearch& search) {
    const std::string step = "crypto library";
    // A full path makes the loader take that one file; the bare name sends it through its own
    // places and PATH.
    const std::string name =
        search.viaLibPath ? Join(search.libPathFolder, kLibraryFile) : std::string(kLibraryName);
    ::dlerror();
    // The dlerror call before this discards any older message, such as one from the trial load in
    // FoundElsewhere, so the text read after a failure belongs to this load.
    HMODULE library = LoadLibraryA(name.c_str());
    if (library == nullptr) {
        const char* loader = ::dlerror();
        std::string where =
            search.viaLibPath
                ? name + " (VTL_LIBPATH)"
                : std::string(kLibraryFile) + " in the loader's places and the folders of PATH";
        // The one file whose presence decides the advice. If it exists but does not load, moving
        // it would not help, so the fix is to replace it or install what it depends on. The string
        // stays empty when neither folder is known.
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
    char path[4096] = {0};
    const DWORD length = GetModuleFileNameA(library, path, sizeof path);
    // A length of 0 means failure and a length that fills the buffer means a cut-off path; both
    // fall back to the name that was asked for.
    const std::string file = length > 0 && length < sizeof path ? std::string(path, length) : name;
    // Stops at the first missing name and returns null, so RunDoctor skips the FIPS step for an
    // incomplete library.
    for (size_t i = 0; i < kCryptoBindingNameCount; ++i) {
        if (GetProcAddress(library, kCryptoBindingNames[i]) == nullptr) {
            report.Fail(step,
                        file + " lacks " + kCryptoBindingNames[i] +
                            " (the first missing name of the binding list)",
                        "install a complete build of the crypto library");
            return nullptr;
        }
    }
    report.Pass(step, file + " loads and binds all " + std::to_string(kCryptoBindingNameCount) +
                          " names");
    return library;
}

// A path setting whose folder must exist and be writable.
bool CheckPathSetting(Report& report, const char* name, std::string& value) {
    const std::string step = name;
    // The value may be filled although the result is false, for example when its folder does not
    // exist. Callers have to go by the result, not by the string.
    if (!ReadString(HKEY_LOCAL_MACHINE, kEncryptionControlKey, name, value) || value.empty()) {
        report.Fail(step, std::string(name) + " is not set",
                    RegAddFix(kEncryptionControlKey, name, "FILE"));
        return false;
    }
    const std::string folder = FolderOf(value);
    if (!IsDirectory(folder)) {
        report.Fail(step, "the folder " + folder + " of " + value + " does not exist",
                    "mkdir -p " + folder);
        return false;
    }
    // The existence of the file itself is not tested here; CheckKeys does that, so a fresh set-up
    // with a writable folder passes this step.
    if (::access(folder.c_str(), W_OK) != 0) {
        report.Fail(step, "the folder " + folder + " is not writable by this user",
                    "run as the user of the component, or give that user the folder");
        return false;
    }
    // Anyone else who can write the folder can plant files for the pair.
    struct stat folderInfo {};
    // Mode 0775 fails for its group write bit. Mode 0755 fails too if the owner is neither this
    // user nor root, since an owner can write there or change the mode.
    if (::stat(folder.c_str(), &folderInfo) == 0 &&
        ((folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         (folderInfo.st_uid != ::geteuid() && folderInfo.st_uid != 0))) {
        report.Fail(step, "the folder " + folder + " can be written by other users",
                    "chmod go-w " + folder + ", owned by this user or root");
        return true; // the files in it can still be checked
    }
    report.Pass(step, value + " (folder writable)");
    return true;
}

// The pass-phrase file's checks, by the rules the component reads it with;
// true with the phrase when it is usable. Only what the checks need is read.
bool CheckPassPhrase(Report& report, std::string& phrase) {
    std::string file;
    if (!ReadString(HKEY_LOCAL_MACHINE, kEncryptionControlKey, kKeyPassPhraseFileValue, file) ||
        file.empty()) {
        report.Fail("pass-phrase file", std::string(kKeyPassPhraseFileValue) + " is not set",
                    RegAddFix(kEncryptionControlKey, kKeyPassPhraseFileValue, "FILE"));
        return false;
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        report.Fail("pass-phrase file", file + " does not exist",
                    "(umask 077; head -c 16 /dev/urandom | xxd -p > " + file + ")");
        return false;
    }
    // Room for a byte-order mark before the longest file, and a byte more.
    char bytes[3 + kPassPhraseFileMost + 1] = {};
    size_t length = 0;
    bool longer = false;
    const FilePointer opened = OpenRegularFile(file);
    // fstat refills info from the opened file, so the size, mode and owner used below belong to
    // the very file whose bytes are read, even if the path has since come to name another.
    if (!opened || ::fstat(::fileno(opened.get()), &info) != 0 ||
        !ReadAtMost(opened.get(), bytes, sizeof bytes, length, longer)) {
        report.Fail("pass-phrase file", "cannot read " + file,
                    "run as the file's owner, or make the component's user its owner");
        return false;
    }
    report.Pass("pass-phrase file", file);
    // From here on a failed check clears this flag and goes on, so one run reports every problem
    // with the mark, the length and the permissions.
    bool usable = true;

    const size_t mark = ByteOrderMarkLength(bytes, length);
    if (mark != 0) {
        report.Fail("pass-phrase byte-order mark", file + " starts with a byte-order mark",
                    "write the 32 characters without one, e.g. printf %s PHRASE > " + file);
        usable = false;
    } else {
        report.Pass("pass-phrase byte-order mark", "none");
    }

    const char* text = bytes + mark;
    // The length is judged without the mark, so a correct phrase behind a byte-order mark gets one
    // FAIL line, not two.
    const size_t textLength = length - mark;
    if (longer || !IsPassPhraseText(text, textLength)) {
        // A longer file is counted by its size.
        const size_t characters = longer ? static_cast<size_t>(info.st_size) - mark
                                         : PassPhraseBodyLength(text, textLength);
        // The test of longer must come first: characters then stems from the file size and may
        // exceed what the buffer holds.
        const bool lineBreak =
            !longer && std::string(text, characters).find_first_of("\r\n") != std::string::npos;
        report.Fail("pass-phrase length",
                    file + " holds " + std::to_string(characters) + " characters, not " +
                        std::to_string(kPassPhraseLength) + (lineBreak ? " on one line" : ""),
                    "write exactly 32 characters (one final line feed is allowed)");
        usable = false;
    } else {
        report.Pass("pass-phrase length", "32 characters");
    }

    // Drops the file type and keeps the permission bits: 0100644 becomes 0644. At most four octal
    // digits remain, which fit the 8-byte buffer with their terminator.
    const unsigned mode = static_cast<unsigned>(info.st_mode) & 07777u;
    const FileOwnership ownership = OwnershipOf(opened.get());
    if (ownership == FileOwnership::othersFile) {
        report.Fail("pass-phrase permissions",
                    file + " belongs to user " + std::to_string(info.st_uid) +
                        ", whose file the component does not trust",
                    "make this user (or root) its owner: chown " + std::to_string(::geteuid()) +
                        " " + file);
        usable = false;
    } else if (ownership == FileOwnership::openToOthers) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        report.Fail("pass-phrase permissions",
                    file + " is open to others than its owner (mode " + octal + ")",
                    "chmod 600 " + file);
        usable = false;
    } else if (info.st_uid != ::geteuid()) {
        // A file of another owner that passed both tests above still counts as usable, so the key
        // is tried with it.
        report.Warn("pass-phrase permissions",
                    file + " belongs to user " + std::to_string(info.st_uid) + ", not to this user",
                    "run the component as the file's owner");
    } else {
        report.Pass("pass-phrase permissions", "owner only");
    }
    // Copying the fixed length leaves out a final line feed: a 33-byte file of 32 characters and a
    // line feed gives 32 characters.
    if (usable)
        phrase.assign(text, kPassPhraseLength);
    std::fill(std::begin(bytes), std::end(bytes), '\0');
    return usable;
}

// Reports on whatever is present: a missing key does not keep the certificate's dates from being
// checked, nor the reverse. A path whose setting already failed gets no second FAIL here.
void CheckKeys(Report& report, bool haveKeyPath, const std::string& keyPath, bool havePhrase,
               const std::string& phrase, bool haveCertPath, const std::string& certPath) {
    const bool keyThere = haveKeyPath && IsFile(keyPath);
    const bool certThere = haveCertPath && IsFile(certPath);
    if (haveKeyPath && !keyThere)
        report.Fail("private key", "no private key at " + keyPath, "travinutil keygen");
    if (haveCertPath && !certThere)
        report.Fail("certificate", "no certificate at " + certPath, "travinutil keygen");

    // A null phrase makes CheckKeyPair leave the key alone, and an empty certificate path makes it
    // skip the certificate. Every field it did not reach keeps its default of false, empty or 0.
    const KeyPairCheck check =
        CheckKeyPair(keyThere ? keyPath : std::string(), keyThere && havePhrase ? &phrase : nullptr,
                     certThere ? certPath : std::string());
    if (keyThere) {
        // A WARN is enough, because each way CheckPassPhrase returns false has already printed a
        // FAIL and settled the exit code.
        if (!havePhrase)
            report.Warn("private key", "not opened: the pass-phrase file is not usable");
        else if (!check.keyOpened)
            report.Fail("private key",
                        keyPath + " does not open with the pass phrase (" + check.keyError + ")",
                        "restore the pass-phrase file the key was made with, or make a new pair "
                        "with travinutil keygen --force");
        else
            report.Pass("private key", keyPath + " opens with the pass phrase");
    }
    if (!certThere)
        return;
    if (!check.certificateRead) {
        report.Fail("certificate",
                    certPath + " is no PEM certificate (" + check.certificateError + ")",
                    "travinutil keygen --force");
        return;
    }
    // Without an opened key, matches is false merely because nothing was compared, so no verdict
    // is given.
    if (check.keyOpened) {
        if (check.matches)
            report.Pass("certificate", certPath + " matches the private key");
        else
            report.Fail(
                "certificate", certPath + " does not match the private key " + keyPath,
                "point CertificatePath at this key's certificate, or travinutil keygen --force");
    }
    const std::string period = "valid from " + check.notBefore + " until " + check.notAfter;
    // The order matters: an expired certificate has no days left and would otherwise be reported
    // as merely close to its end.
    if (check.notYetValid)
        report.Fail("certificate dates", "not yet " + period, "check the system clock");
    else if (check.expired)
        report.Fail("certificate dates", "expired: " + period, "travinutil keygen --force");
    else if (check.daysLeft < kExpiryWarningDays)
        report.Warn("certificate dates",
                    period + " (" + std::to_string(check.daysLeft) + " days left)",
                    "travinutil keygen --force before it expires");
    else
        report.Pass("certificate dates", period);
}

} // namespace

int RunDoctor(const std::vector<std::string>& words) {
    CommandWords line;
    if (!line.Read(words, {}, 0, 0, "travinutil doctor"))
        return kExitUsage;
    Report report;
    CheckModule(report);
    CheckRegistrations(report);
    CheckUserStore(report);
    LibrarySearch search;
    // Must precede CheckLibrary, which relies on the search result and on the PATH set here.
    CheckClientFolder(report, search);
    // Null means CheckLibrary has printed its FAIL, and the FIPS step is left out. The key checks
    // below still run, as they use the system's OpenSSL.
    if (HMODULE library = CheckLibrary(report, search))
        CheckFips(report, library);

    std::string keyPath;
    std::string certPath;
    const bool haveKeyPath = CheckPathSetting(report, kPrivateKeyPathValue, keyPath);
    const bool haveCertPath = CheckPathSetting(report, kCertificatePathValue, certPath);
    std::string phrase;
    const bool havePhrase = CheckPassPhrase(report, phrase);
    CheckKeys(report, haveKeyPath, keyPath, havePhrase, phrase, haveCertPath, certPath);
    std::fill(phrase.begin(), phrase.end(), '\0');
    std::cout.flush();
    // Only FAIL lines change the exit code; a run with nothing worse than WARN ends with kExitOk.
    return report.failed() ? kExitFailed : kExitOk;
}

} // namespace travinutil
