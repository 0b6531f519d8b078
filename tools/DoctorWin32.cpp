// doctor (Windows): checks the Crypto set-up of each registry view as the
// build of that word size will see it, one PASS, WARN or FAIL line per step
// with the fix.
#include "Doctor.h"
#include "DoctorSteps.h"
#include "CommandOptions.h"
#include "LateBoundCall.h"
#include "ModulePath.h"
#include "ToolCommands.h"
#include "WindowsSecurity.h"

#include <ClientSettingNames.h>
#include <PassPhraseFile.h>
#include <RegularFile.h>
#include <Win32Handles.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace travinutil {
namespace {

// The path is opened under HKEY_LOCAL_MACHINE together with a view's flag, so the one string
// reaches the separate registration of either word size.
const char kCryptoClassKey[] =
    "Software\\Classes\\CLSID\\{C5A43980-AD5F-44BE-9C2B-B21B2848C660}\\InprocServer32";
const char kLibraryName[] = "libVTLcrypto_1_0_0_1";
const char kLibraryFile[] = "libVTLcrypto_1_0_0_1.dll";

// Adds a backslash only where the folder does not already end in a separator: "C:\" and "x.dll"
// give "C:\x.dll", "C:\Client" gives "C:\Client\x.dll". An empty folder gives "\x.dll", a path on
// the root of the current drive, so callers test for an empty folder or module before they use the
// result.
std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && (folder.back() == '\\' || folder.back() == '/')
               ? folder + name
               : folder + "\\" + name;
}

// Builds the text of a command for the user to run; nothing is written to the registry here. The
// /reg:32 or /reg:64 switch names the view outright, so the command reaches the right one whatever
// the word size of the prompt it is typed in.
std::string RegAddFix(const RegistryView& view, const char* key, const char* name,
                      const char* what) {
    return std::string("reg add \"HKLM\\") + key + "\" /v " + name + " /t REG_SZ /d " + what +
           " /reg:" + std::to_string(view.bits) + " /f (or " + TravinutilCommand() + " setup)";
}

// A setting is taken as it stands: a relative one would be resolved from
// what the calling process has as its current folder or drive.
bool CheckAbsolute(Report& report, const RegistryView& view, const std::string& step,
                   const char* key, const char* name, const std::string& value) {
    // The three cases differ in what Windows would fill in: "C:keys" lacks the folder on drive C:,
    // "\keys" lacks the drive, and "keys" lacks both. The drive test comes first because such a
    // value has its letter, not a separator, in front.
    const bool onDrive = value.size() >= 2 && value[1] == ':';
    const bool onRoot = !value.empty() && (value[0] == '\\' || value[0] == '/');
    const std::string why = onDrive ? "it would depend on the current folder on " +
                                          value.substr(0, 2) + " of the calling process"
                            : onRoot ? "it would depend on the current drive of the calling process"
                                     : "it would depend on the folder of the calling process";
    // The reason is worked out for an absolute value too, where "C:\keys" also counts as onDrive;
    // it has a meaning only when IsAbsolute is false, which is when CheckAbsoluteSetting reports
    // it.
    return CheckAbsoluteSetting(report, step, name, value, IsAbsolute(value), why,
                                RegAddFix(view, key, name, "C:\\ABSOLUTE\\PATH"));
}

// For the 32-bit view the text ends in "setup --view 32 --key-folder DIR --client-folder32 DIR":
// the view's number is used twice, in the value of --view and in the name of the folder option.
// DIR is left for the user to fill in.
std::string SetupFix(const RegistryView& view) {
    return TravinutilCommand() + " setup --view " + std::to_string(view.bits) +
           " --key-folder DIR --client-folder" + std::to_string(view.bits) + " DIR";
}

// TravinUtility.Crypto's InprocServer32 of the view: there, and of the view's
// word size.
// The file that TravinUtility.Crypto's InprocServer32 names in the view; empty
// when there is none.
std::string RegisteredModule(const RegistryView& view) {
    // The view's flag selects the 32-bit or 64-bit half of the registry. Without it Windows would
    // give the half that matches this process, and both views would report the same module.
    AutoHKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCryptoClassKey, 0, KEY_QUERY_VALUE | view.flag,
                      key.put()) != ERROR_SUCCESS)
        return std::string();
    // The first query asks only for the type and the size in bytes of the key's default value,
    // which a null value name stands for. A value that is no string counts as no registration.
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::string();
    // A registry string may be stored without its final zero. The extra zeroed byte, which is not
    // part of the size passed to the second query, ends the text in that case too.
    std::vector<char> data(size + 1, '\0');
    // Should the value have grown since the first query, this one fails for lack of room and the
    // module counts as not registered, rather than being cut short.
    if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS)
        return std::string();
    // The conversion stops at the first zero, so a terminator stored with the value does not
    // become part of the path.
    return data.data();
}

// Goes from the registration to the file to its word size and stops at the first fault, since each
// test needs the one before it. The outcome is one line for the step, and the same fix serves all
// three faults.
void CheckModule(Report& report, const RegistryView& view, const std::string& suffix) {
    const std::string step = "module" + suffix;
    const std::string module = RegisteredModule(view);
    // On 64-bit Windows the folder names mislead: System32 holds the 64-bit regsvr32 and SysWOW64
    // the 32-bit one. A 32-bit Windows has only System32, hence the second half of the condition.
    const std::string regsvr32 = view.bits == 32 && Is64BitWindows()
                                     ? "C:\\Windows\\SysWOW64\\regsvr32"
                                     : "C:\\Windows\\System32\\regsvr32";
    const std::string fix = "install the package, or register the " + BitsText(view.bits) +
                            " TravinUtility.dll with " + regsvr32;
    if (module.empty()) {
        report.Fail(
            step, "TravinUtility.Crypto is not registered in the " + BitsText(view.bits) + " view",
            fix);
        return;
    }
    if (!IsPlainFile(module)) {
        report.Fail(step, "InprocServer32 names " + module + ", which does not exist", fix);
        return;
    }
    // PeBits gives 0 for a file that is no Windows module, which never equals a view's 32 or 64,
    // so one comparison catches both a foreign file and a module of the other word size.
    const int bits = PeBits(module);
    if (bits != view.bits) {
        report.Fail(step,
                    module + " is " +
                        (bits == 0 ? "no Windows module" : "a " + BitsText(bits) + " file") +
                        ", registered in the " + BitsText(view.bits) + " view",
                    fix);
        return;
    }
    report.Pass(step, module);
}

// Where the packages put the crypto library of the view's build.
std::string DefaultClientFolder(const RegistryView& view) {
    // Used only as the example in a fix text; no check looks into this folder or expects the
    // setting to name it.
    return view.bits == 32 && Is64BitWindows() ? "C:\\Program Files (x86)\\Vantrel\\QuellonClient"
                                               : "C:\\Program Files\\Vantrel\\QuellonClient";
}

// QuellonClientFolder of the view and the crypto library in it, of the
// view's word size (read from the PE header); folder is the setting.
void CheckClientFolder(Report& report, const RegistryView& view, const std::string& suffix,
                       std::string& folder) {
    // The folder is handed back through the reference even when a later test fails, because
    // CheckLibrary needs the setting as it stands. Each test returns after its FAIL, so the step
    // reports one line.
    const std::string step = "client folder" + suffix;
    const std::string fixValue = RegAddFix(view, kQuellonClientKey, kQuellonClientFolderValue,
                                           "FOLDER_OF_THE_CRYPTO_LIBRARY");
    if (!ReadViewString(view, kQuellonClientKey, kQuellonClientFolderValue, folder) ||
        folder.empty()) {
        report.Fail(step,
                    std::string(kQuellonClientFolderValue) + " is not set under HKLM\\" +
                        kQuellonClientKey + " in the " + BitsText(view.bits) + " view",
                    fixValue);
        return;
    }
    // The library step still appends it: the component does.
    if (!CheckAbsolute(report, view, step, kQuellonClientKey, kQuellonClientFolderValue, folder))
        return;
    if (!IsFolder(folder)) {
        report.Fail(step, "the folder " + folder + " does not exist", fixValue);
        return;
    }
    // The word size is read from the file's header instead of by loading it, so this step works
    // for both views, including the one whose library this process could not load.
    const std::string file = Join(folder, kLibraryFile);
    if (!IsPlainFile(file)) {
        report.Fail(step, folder + " holds no " + kLibraryFile,
                    "copy the " + BitsText(view.bits) + " " + kLibraryFile +
                        " there, or set QuellonClientFolder to the folder that holds it");
        return;
    }
    const int bits = PeBits(file);
    if (bits != view.bits && bits != 0) {
        // The folder of the other build: copying this build's library there
        // would break that one. The setting is what is wrong.
        report.Fail(
            step,
            file + " is a " + BitsText(bits) + " library: " + folder +
                " is the client folder of the " + BitsText(bits) + " build, and the " +
                BitsText(view.bits) + " build loads only a " + BitsText(view.bits) + " one",
            "correct the setting: " +
                RegAddFix(view, kQuellonClientKey, kQuellonClientFolderValue,
                          ("FOLDER_OF_THE_" + std::to_string(view.bits) + "-BIT_CRYPTO_LIBRARY")
                              .c_str()) +
                ", e.g. \"" + DefaultClientFolder(view) + "\"; leave " + file + " as it is");
        return;
    }
    // The mismatch with a known word size has returned above, so only a bits value of 0 gets here:
    // the file has the right name but is no Windows library. Here the file is at fault and not the
    // setting, so the fix is to replace it.
    if (bits != view.bits) {
        report.Fail(step, file + " is no Windows library",
                    "replace it with the crypto library of the " + BitsText(view.bits) + " build" +
                        (view.bits == 64 ? " (the x64 files)" : ""));
        return;
    }
    report.Pass(step, folder + " holds the " + BitsText(bits) + " " + kLibraryFile);
}

// The first "VTL_LIBPATH=" entry of the environment, as the component reads it.
bool LibraryPathFolder(std::string& folder) {
    const char* value = std::getenv("VTL_LIBPATH");
    // A variable that is missing and one that is empty both give false, which sends CheckLibrary
    // to the search through PATH.
    if (value == nullptr)
        return false;
    folder = value;
    return !folder.empty();
}

// Loads the library as the component does in a host whose own folder holds
// none: from VTL_LIBPATH's folder, else through PATH with the client folder
// appended. Null after a FAIL line.
HMODULE CheckLibrary(Report& report, const std::string& suffix, const std::string& clientFolder) {
    // Gives back a loaded library whose bindings are complete, ready for CheckFips. It changes the
    // PATH of this process on the way when VTL_LIBPATH is not set; RunDoctor puts the old value
    // back before it starts another doctor.
    const std::string step = "crypto library" + suffix;
    std::string libPath;
    std::string file;
    if (LibraryPathFolder(libPath)) {
        file = Join(libPath, kLibraryFile);
    } else {
        // 32768 characters hold the longest value an environment variable can have with its final
        // zero. A result of 0 means no value, and one not below the buffer's size means it did not
        // fit; both leave the search with the client folder alone.
        std::vector<char> path(32768, '\0');
        const DWORD n =
            GetEnvironmentVariableA("PATH", path.data(), static_cast<DWORD>(path.size()));
        std::string search = n > 0 && n < path.size() ? std::string(path.data(), n) : "";
        if (!clientFolder.empty())
            search += (search.empty() ? "" : ";") + clientFolder;
        // The changed PATH is set in the process as well, since Windows also looks there for the
        // DLLs that the library itself needs when it is loaded below.
        SetEnvironmentVariableA("PATH", search.c_str());
        std::vector<char> found(32768, '\0');
        // The folders are passed explicitly, so only they are searched, in their order, with the
        // client folder last. A copy in an earlier PATH folder therefore wins over the one
        // CheckClientFolder has looked at.
        const DWORD length = SearchPathA(search.c_str(), kLibraryFile, nullptr,
                                         static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (length == 0 || length >= found.size()) {
            report.Fail(
                step,
                std::string("no ") + kLibraryFile + " in the folders of PATH" +
                    (clientFolder.empty() ? "" : " or in the client folder " + clientFolder),
                "put the library in the client folder (QuellonClientFolder)");
            return nullptr;
        }
        file.assign(found.data(), length);
        // The first one found is the one the component loads, whatever its word size.
        const int bits = PeBits(file);
        if (bits != kProcessBits) {
            // Trailing separators are dropped so that "C:\Client\" compares equal to the folder of
            // the file found. The limit of 3 keeps the root "C:\" whole, because "C:" alone would
            // mean the current folder of that drive.
            std::string client = clientFolder;
            while (client.size() > 3 && (client.back() == '\\' || client.back() == '/'))
                client.pop_back();
            // Compared without regard to case, as Windows file names are. The answer chooses the
            // fix: a wrong file in the client folder means a wrong setting, while one elsewhere in
            // PATH stands in the way of the right library.
            const bool inClient =
                !client.empty() && lstrcmpiA(FolderOf(file).c_str(), client.c_str()) == 0;
            report.Fail(step,
                        "the component would load " + file + " (found through PATH" +
                            (inClient ? ", in the client folder" : "") + "), which is " +
                            (bits == 0 ? std::string("no Windows library")
                                       : "a " + BitsText(bits) + " library"),
                        inClient ? "correct QuellonClientFolder (the client folder step above)"
                                 : "remove " + file + " from the folders of PATH, or put a " +
                                       BitsText(kProcessBits) + " build of it there");
            return nullptr;
        }
    }
    // A library from VTL_LIBPATH arrives here without the look at its header that the PATH branch
    // makes, so a missing file or a wrong word size shows as the system's load error.
    HMODULE library = LoadLibraryA(file.c_str());
    if (library == nullptr) {
        // Read at once, because the calls that build the message could overwrite the thread's last
        // error.
        const DWORD error = GetLastError();
        report.Fail(step, "cannot load " + file + ": " + HResultText(HRESULT_FROM_WIN32(error)),
                    libPath.empty() ? "replace " + file +
                                          " with a working build of the crypto "
                                          "library of this word size"
                                    : std::string("correct VTL_LIBPATH, or unset it"));
        return nullptr;
    }
    // CheckBindings has reported the missing name by then, so the library is let go and null tells
    // the caller to leave out the FIPS step.
    if (!CheckBindings(report, step, library, file)) {
        FreeLibrary(library);
        return nullptr;
    }
    return library;
}

// A writable folder: a file can be made in it.
bool CanWriteIn(const std::string& folder) {
    // The process id keeps two doctors that run at once from using the same name, and CREATE_NEW
    // fails rather than touch a file that is already there. The system deletes the probe when its
    // handle closes on return, so nothing stays behind.
    const std::string probe =
        Join(folder, "travin-doctor-" + std::to_string(GetCurrentProcessId()) + ".tmp");
    AutoFileHANDLE file(CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.get() != INVALID_HANDLE_VALUE;
}

// Serves both PrivateKeyPath and CertificatePath. It judges the setting and its folder, not the
// file itself: CheckView looks for that afterwards. True means the path can be used for the key
// checks, which is not the same as a PASS.
bool CheckPathSetting(Report& report, const RegistryView& view, const std::string& suffix,
                      const char* name, std::string& value) {
    const std::string step = name + suffix;
    if (!ReadViewString(view, kEncryptionControlKey, name, value) || value.empty()) {
        report.Fail(step, std::string(name) + " is not set",
                    RegAddFix(view, kEncryptionControlKey, name, "FILE"));
        return false;
    }
    if (!CheckAbsolute(report, view, step, kEncryptionControlKey, name, value))
        return false;
    // The folder must exist even while the file does not, since a file that is still to be made
    // needs somewhere to go.
    const std::string folder = FolderOf(value);
    if (!IsFolder(folder)) {
        report.Fail(step, "the folder " + folder + " of " + value + " does not exist",
                    SetupFix(view));
        return false;
    }
    if (!CanWriteIn(folder)) {
        report.Fail(step, "the folder " + folder + " is not writable by this user",
                    "run as the account of the component, or give that account the folder");
        return false;
    }
    // Anyone else who can write the folder can plant files for the pair.
    const AccessReport access = ReadAccess(folder, kFolderWriteRights);
    if (access.read && (access.noList || !access.others.empty())) {
        std::string who = access.noList ? "everyone (it has no access control list)" : "";
        for (const std::string& other : access.others)
            who += (who.empty() ? "" : ", ") + other;
        report.Fail(step, "the folder " + folder + " can be written by " + who,
                    TravinutilCommand() + " setup --key-folder " + folder);
        return true; // the files in it can still be checked
    }
    report.Pass(step, value + " (folder writable)");
    return true;
}

// The pass-phrase file's checks, by the rules the component reads it with;
// true with the phrase when it is usable.
bool CheckPassPhrase(Report& report, const RegistryView& view, const std::string& suffix,
                     bool pairThere, std::string& phrase) {
    std::string file;
    // Each early return leaves the phrase unread, and CheckView passes the false on as havePhrase.
    // The tests run from setting to file to contents, so the first FAIL names the earliest cause.
    const std::string step = "pass-phrase file" + suffix;
    if (!ReadViewString(view, kEncryptionControlKey, kKeyPassPhraseFileValue, file) ||
        file.empty()) {
        report.Fail(step, std::string(kKeyPassPhraseFileValue) + " is not set", SetupFix(view));
        return false;
    }
    if (!CheckAbsolute(report, view, step, kEncryptionControlKey, kKeyPassPhraseFileValue, file))
        return false;
    if (!IsPlainFile(file)) {
        // With a key or certificate already there, a fresh phrase alone would not open the old
        // key, so the fix must replace the pair as well and warns of what that costs. With neither
        // there, writing a new phrase is enough.
        report.Fail(step, file + " does not exist",
                    pairThere ? SetupFix(view) + " --new-key-pair (a new pass phrase and a new key "
                                                 "pair: messages encrypted for the old "
                                                 "certificate can then no longer be read)"
                              : SetupFix(view) + " (writes a new pass phrase)");
        return false;
    }
    // Opened once, and both the reading and the ownership check use this handle, so they judge the
    // same file even if the name is pointed at another one meanwhile.
    const FilePointer opened = OpenRegularFile(file);
    const std::string setupAgain =
        ", or remove the file and run " + TravinutilCommand() + " setup" + NewPassPhraseNote();
    const PassPhraseFixes fixes = {
        suffix, "run as the account of the component, or make it the file's owner",
        "write the 32 characters without one (the PowerShell line of the Windows guide)" +
            setupAgain,
        "write exactly 32 characters (one final line feed is allowed)" + setupAgain};
    const auto size = [&file]() -> long long {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data))
            return -1;
        return static_cast<long long>(data.nFileSizeLow);
    };
    // The verdict is the component's; the list read by name says who else is let in.
    const auto permissions = [&] {
        const std::string step = "pass-phrase permissions" + suffix;
        const bool alone = OwnershipOf(opened.get()) == FileOwnership::theReadersAlone;
        const AccessReport access = ReadAccess(file);
        if (alone) {
            report.Pass(step, "owner (" + access.owner + "), SYSTEM and Administrators only");
            return true;
        }
        std::string who;
        for (const std::string& other : access.others)
            who += (who.empty() ? "" : ", ") + other;
        // The order matters: without a readable list the other fields say nothing, and without any
        // list there are no names. The third case covers a refusal by OwnershipOf for which
        // ReadAccess has no account to name.
        const std::string what =
            !access.read ? "its access control list cannot be read (" +
                               HResultText(HRESULT_FROM_WIN32(access.error)) + ")"
            : access.noList ? "has no access control list: everyone may read it"
            : who.empty()   ? "is open to others than its owner, SYSTEM and Administrators"
                            : "lets in " + who + " besides its owner, SYSTEM and Administrators";
        report.Fail(step, file + " " + what,
                    TravinutilCommand() + " setup --key-folder " + FolderOf(file) +
                        " (keeps the pass phrase)");
        return false;
    };
    return CheckPassPhraseFile(report, file, opened.get(), fixes, size, permissions, phrase);
}

// Runs all the steps of one view in order and does not stop at a failed one, so a single run shows
// every fault it can. Later steps take what earlier ones found: the client folder goes to
// CheckLibrary, and the paths and the phrase go to CheckKeys.
void CheckView(Report& report, const RegistryView& view) {
    const std::string suffix = " (" + BitsText(view.bits) + ")";
    CheckModule(report, view, suffix);
    std::string clientFolder;
    CheckClientFolder(report, view, suffix, clientFolder);
    // A process can load only libraries of its own word size, so for the other view the load and
    // the FIPS step are left out.
    if (view.bits == kProcessBits) {
        // The component appends the folder as set, whatever is in it.
        if (HMODULE library = CheckLibrary(report, suffix, clientFolder))
            CheckFips(report, "FIPS" + suffix, library);
    }

    KeyFiles files;
    files.haveKeyPath = CheckPathSetting(report, view, suffix, "PrivateKeyPath", files.keyPath);
    files.haveCertPath = CheckPathSetting(report, view, suffix, "CertificatePath", files.certPath);
    // The path test comes first, so a setting that was refused is not looked up as a file.
    files.keyThere = files.haveKeyPath && IsPlainFile(files.keyPath);
    files.certThere = files.haveCertPath && IsPlainFile(files.certPath);
    files.havePhrase =
        CheckPassPhrase(report, view, suffix, files.keyThere || files.certThere, files.phrase);
    CheckKeys(report, files, suffix);
    // Clears the phrase before its memory is freed. SecureZeroMemory is used because a compiler
    // may drop a plain memset of memory that is not read again.
    SecureZeroMemory(&files.phrase[0], files.phrase.size());
}

std::string EnvironmentText(const char* name) {
    std::vector<char> value(32768, '\0');
    const DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    return n > 0 && n < value.size() ? std::string(value.data(), n) : std::string();
}

// Runs `EXE doctor --view BITS` with this process's standard handles (with
// --json, its objects continue this process's array); its exit status, or -1
// when it cannot be run.
int RunDoctorOf(const std::string& exe, int bits, const Report& report) {
    // The path is quoted because it may contain spaces. With --json after five objects the command
    // ends in "--json --json-after 5", which tells the child that it is continuing an array.
    std::string command = "\"" + exe + "\" doctor --view " + std::to_string(bits);
    if (report.json())
        command += " --json --json-after " + std::to_string(report.written());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Both processes write to the same output. Lines still held in this one's buffer would
    // otherwise appear after the child's.
    std::cout.flush();
    // The TRUE lets the child inherit the standard handles set above. The null environment gives
    // it this process's own, which is why RunDoctor restores PATH first.
    if (!CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    AutoKernelHANDLE processHandle(process.hProcess);
    AutoKernelHANDLE threadHandle(process.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code))
        return -1;
    // Any other exit code becomes 1. A crash code such as 0xC0000005 would turn negative as an
    // int, and the caller would take it for a child that could not be run.
    return code == 0 || code == kDoctorWarningsOnly ? static_cast<int>(code) : 1;
}

} // namespace

// The quotes belong to the text, so that a fix can be pasted into a prompt even when the folder's
// name has spaces.
std::string TravinutilCommand() {
    return "\"" + ExecutableFolder() + "\\travinutil.exe\"";
}

// Chooses the views, then checks each one here or through the travinutil.exe of its word size, and
// gathers everything in one Report, whose status is the exit code.
int RunDoctor(const std::vector<std::string>& words) {
    CommandWords line;
    // --json-after N: the objects continue an array of N (another doctor's).
    if (!line.Read(words,
                   {{"--view", "32, 64 or both"}, {"--json", nullptr}, {"--json-after", "a count"}},
                   0, 0, "travinutil doctor [--view 32|64|both] [--json]"))
        return kExitUsage;
    // When --view is given more than once, the last one counts. Asking for 64 on a 32-bit Windows
    // is a usage error, as there is no such view to read.
    const std::string viewName = line.Has("--view") ? line.Values("--view").back() : "both";
    std::vector<RegistryView> views;
    if (viewName == "both")
        views = MachineViews();
    else if (viewName == "32" || (viewName == "64" && Is64BitWindows()))
        views = {ViewOf(viewName == "32" ? 32 : 64)};
    else
        return UsageError(
            "--view takes 32, 64 or both" +
            std::string(Is64BitWindows() ? "" : " (this Windows has no 64-bit view)"));
    // The component sees PATH as the process had it: each view's doctor
    // appends its own client folder.
    const std::string path = EnvironmentText("PATH");
    Report report;
    // A doctor started by another one writes only its objects. The one that was started first
    // writes the opening and the closing bracket, so together they make one array.
    const bool part = line.Has("--json-after");
    if (line.Has("--json")) {
        report.UseJson(part ? std::strtoul(line.Values("--json-after").back().c_str(), nullptr, 10)
                            : 0);
        if (!part)
            std::cout << "[\n";
    }
    // What is no step goes to standard error with --json.
    std::ostream& notes = report.json() ? std::cerr : std::cout;
    for (const RegistryView& view : views) {
        if (view.bits == kProcessBits) {
            CheckView(report, view);
            continue;
        }
        // A view of the other word size is checked by the travinutil.exe of
        // that build, which loads its library; without one, all but the load.
        const std::string module = RegisteredModule(view);
        const std::string other = Join(FolderOf(module), "travinutil.exe");
        // The word size test also keeps this from going on without end: the child's own word size
        // equals the view it is given, so it takes the branch above and starts no further process.
        if (!module.empty() && IsPlainFile(other) && PeBits(other) == view.bits) {
            // CheckLibrary may have added this view's client folder to PATH in an earlier round.
            // The child must start from the original value, or it could find the library of the
            // wrong build.
            SetEnvironmentVariableA("PATH", path.c_str());
            const int status = RunDoctorOf(other, view.bits, report);
            if (status >= 0 && report.json()) {
                // Its objects are in the array: at least its module step.
                report.Wrote(1);
                if (status == 1)
                    report.SetFailed();
                if (status == kDoctorWarningsOnly)
                    report.SetWarned();
                continue;
            }
            if (status == 0)
                continue;
            if (status > 0) {
                report.Fail("doctor" + std::string(" (") + BitsText(view.bits) + ")",
                            other + " found faults in the " + BitsText(view.bits) + " view",
                            "what its FAIL lines above name");
                continue;
            }
        }
        // Reached when there is no matching travinutil.exe beside the module, or when it could not
        // be run. The registry and file checks work from here as well, and the note says which
        // step is left out.
        CheckView(report, view);
        notes << "note: the " << BitsText(view.bits) << " crypto library is loaded only by a "
              << BitsText(view.bits) << " process: run the " << BitsText(view.bits)
              << " travinutil.exe doctor --view " << view.bits << " to load it\n";
    }
    if (report.json() && !part)
        std::cout << "\n]\n";
    std::cout.flush();
    return report.Status();
}

} // namespace travinutil
