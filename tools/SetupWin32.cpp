// setup (Windows): the key folder and the pass-phrase file, open to their
// owner, SYSTEM and Administrators only from the moment they exist, and the
// client settings in the registry views asked for.
#include "CommandOptions.h"
#include "LateBoundCall.h"
#include "ToolCommands.h"
#include "WindowsSecurity.h"

#include <ClientSettingNames.h>
#include <PassPhraseFile.h>
#include <RegularFile.h>
#include <Win32Handles.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace travinutil {
namespace {

// Sets up the key folder, a pass-phrase file and the machine's registry settings, and on request
// has a key pair made. RunSetup drives it in three stages: the command words become a
// SetupOptions, validation turns that into a SetupPlan of full paths, registry views and an owner
// SID, and ApplySetup carries the plan out. Refusals that can be told beforehand come from the
// validation stage, before the disk or the registry is touched. The later stage depends on its
// order: folder, pass phrase, settings, key pair, stopping at the first step that fails. Results
// travel as exit codes, and the function that finds a problem prints the message.
const char kUsage[] = "travinutil setup --key-folder DIR [--client-folder DIR] "
                      "[--client-folder32 DIR] [--client-folder64 DIR] [--view 32|64|both] "
                      "[--account ACCOUNT] [--private-key FILE] [--certificate FILE] "
                      "[--pass-phrase-file FILE] [--key-pair | --new-key-pair]";

// What becomes of the key pair.
enum class KeyPairMode {
    leave, // as it is; a missing pass phrase is written only where there is no pair
    make,  // made where there is none; an existing pair stays
    renew, // a new pair, with a new pass phrase where there is none
};

// Raw option text, not yet checked. A default stands where its option is not given; an empty
// string in the other fields means the option was absent, and validation decides whether that
// matters.
struct SetupOptions {
    std::string keyFolder;
    std::string clientFolder;
    std::string clientFolder32;
    std::string clientFolder64;
    std::string view = "both";
    std::string account;
    std::string privateKey = "private.pem";
    std::string certificate = "cert.pem";
    std::string passPhraseFile = "passphrase.txt";
    KeyPairMode keyPair = KeyPairMode::leave;
};

// What the options name, checked: the views with their client folders, the
// key folder and its files, the owner.
struct SetupPlan {
    // One entry for each view to write, with the client folder as a full path. Validation refuses
    // a request without views, so ApplySetup can use front() without a check.
    std::vector<std::pair<RegistryView, std::string>> clients;
    std::string folder;
    std::string keyPath;
    std::string certPath;
    std::string phrasePath;
    // The account given, or the user running setup. It becomes the owner of the folder and of the
    // pass-phrase file, and gets the first entry of both access lists.
    SidBytes owner;
    // Decides whether ApplySetup switches on the ownership privileges; the current user's own SID
    // goes without them.
    bool accountGiven = false;
    KeyPairMode keyPair = KeyPairMode::leave;
};

std::string Lower(std::string text) {
    // The cast to unsigned char is needed: tolower is undefined for a negative char, which bytes
    // above 127 are where char is signed. The lowered text serves for comparison; the paths that
    // are created and stored keep their case.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string TrimSeparators(std::string path) {
    // The last character stays, so a path made of separators does not become empty. "C:\Keys\\"
    // becomes "C:\Keys", and "C:\" becomes "C:", a form TooBroad has to recognize as a drive root.
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

std::string FullPath(const std::string& path) {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        // The result has two meanings: on success the length without the terminating null, and
        // with too small a buffer the size needed including it. That is why n equal to the buffer
        // size still means another round.
        const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()),
                                         buffer.data(), nullptr);
        // An empty string is the sign of failure; callers test for it or treat it as no folder.
        if (n == 0)
            return std::string();
        if (n < buffer.size())
            return TrimSeparators(std::string(buffer.data(), n));
        buffer.resize(n + 1);
    }
}

std::string EnvironmentFolder(const char* name) {
    char value[MAX_PATH * 2] = {0};
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // Zero means unset or empty, and a value at or above the buffer size means it did not fit.
    // Both give an empty string, which TooBroad skips.
    if (n == 0 || n >= sizeof value)
        return std::string();
    return FullPath(value);
}

// Why a folder is too broad to hold the keys, or empty: a drive or share
// root, the Windows folder or one in it, and the shared folders themselves.
std::string TooBroad(const std::string& folder) {
    // Expects a path that has been through FullPath: without trailing separators and with ".."
    // resolved, so that plain text comparison is enough once case is removed.
    const std::string lower = Lower(folder);
    if (lower.size() <= 3 && lower.size() >= 2 && lower[1] == ':')
        return "it is the root of a drive";
    // Counts the separators after the leading two. "\\server\share" has one and is refused as a
    // root; "\\server\share\keys" has two and passes.
    if (lower.compare(0, 2, "\\\\") == 0 && std::count(lower.begin() + 2, lower.end(), '\\') < 2)
        return "it is the root of a network share";
    char windows[MAX_PATH] = {0};
    const UINT n = GetSystemWindowsDirectoryA(windows, sizeof windows);
    if (n > 0 && n < sizeof windows) {
        const std::string windowsFolder = Lower(FullPath(windows));
        // The added backslash keeps the match to whole folder names: with "c:\windows", the path
        // "c:\windows\keys" is refused but "c:\windowskeys" is not.
        if (lower == windowsFolder ||
            lower.compare(0, windowsFolder.size() + 1, windowsFolder + "\\") == 0)
            return "it is the Windows folder or one inside it";
    }
    // These folders are refused themselves, while a folder inside one is accepted, such as
    // C:\ProgramData\Keys. ProgramW6432 is listed beside ProgramFiles because in a 32-bit process
    // on 64-bit Windows the latter names the x86 folder.
    static const char* const kShared[] = {"ProgramData",
                                          "ALLUSERSPROFILE",
                                          "ProgramFiles",
                                          "ProgramFiles(x86)",
                                          "ProgramW6432",
                                          "CommonProgramFiles",
                                          "CommonProgramFiles(x86)",
                                          "CommonProgramW6432",
                                          "PUBLIC",
                                          "USERPROFILE"};
    for (const char* name : kShared) {
        const std::string shared = Lower(EnvironmentFolder(name));
        if (!shared.empty() && lower == shared)
            return std::string("it is %") + name + "% itself";
    }
    // The profiles folder is derived as the parent of PUBLIC: C:\Users\Public gives C:\Users. The
    // length test leaves out an empty result and a drive root, which was dealt with above.
    const std::string users = Lower(FolderOf(EnvironmentFolder("PUBLIC")));
    if (users.size() > 3 && lower == users)
        return "it is the folder of the users' profiles";
    return std::string();
}

// A file of the key folder: a bare name goes into it; a path must lie in it.
bool FileInFolder(const std::string& folder, const std::string& name, const char* option,
                  std::string& path, std::string& error) {
    // The colon is in the set so that a name such as "C:key.pem" is not taken as a bare name and
    // joined to the folder.
    if (name.find_first_of("\\/:") == std::string::npos) {
        if (name.empty() || name == "." || name == "..") {
            error = std::string(option) + " needs a file name";
            return false;
        }
        path = folder + "\\" + name;
        return true;
    }
    if (!IsAbsolute(name)) {
        error = std::string(option) + " " + name + " is a relative path";
        return false;
    }
    // Resolving the path first means ".." cannot hide where the file lies. The direct parent must
    // equal the key folder: with C:\Keys, "C:\Keys\sub\..\a.pem" is accepted as C:\Keys\a.pem, and
    // "C:\Keys\sub\a.pem" is refused. Case is ignored, as Windows paths usually do.
    path = FullPath(name);
    if (Lower(FolderOf(path)) != Lower(folder)) {
        error = std::string(option) + " " + name + " does not lie in the key folder " + folder;
        return false;
    }
    return true;
}

// A security descriptor: owner, and a protected list letting in the owner,
// SYSTEM and Administrators, passed on to what the folder holds.
struct OwnedDescriptor {
    // Memory from the SDDL conversion, which must go back through LocalFree. Hand the struct on by
    // reference: a copy would free the same pointer a second time. The raw pointer is valid no
    // longer than this object lives.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~OwnedDescriptor() {
        if (descriptor != nullptr)
            LocalFree(descriptor);
    }
};

bool MakeDescriptor(PSID owner, bool folder, OwnedDescriptor& out) {
    const std::string sid = SidText(owner);
    // OICI passes the entries on to files and subfolders created later in the folder. A file has
    // nothing to pass them to, so its entries carry no flags.
    const std::string inherit = folder ? "OICI" : "";
    // For a folder this gives "O:<sid>D:P(A;OICI;FA;;;<sid>)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)". P
    // protects the list from inherited entries, FA is full file access, SY is SYSTEM and BA the
    // Administrators group. Without P, whatever the parent folder grants could flow in.
    const std::string sddl = "O:" + sid + "D:P(A;" + inherit + ";FA;;;" + sid + ")(A;" + inherit +
                             ";FA;;;SY)(A;" + inherit + ";FA;;;BA)";
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                &out.descriptor, nullptr) != FALSE;
}

// Gives an existing file or folder the descriptor's owner and list as they
// are, no longer inheriting from its folder. SetFileSecurity takes the list
// as given; SetNamedSecurityInfo would compute inherited entries, which Wine
// takes from the parent even for a protected list.
DWORD ApplyDescriptor(const std::string& path, PSECURITY_DESCRIPTOR descriptor) {
    // Owner and list go in one call. The protected flag must be named here as well, so that the
    // object stops taking entries from its parent.
    if (!SetFileSecurityA(path.c_str(),
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                              PROTECTED_DACL_SECURITY_INFORMATION,
                          descriptor))
        return GetLastError();
    return ERROR_SUCCESS;
}

// Setting another account as owner needs the restore privilege, which
// Administrators hold but have switched off.
void EnableOwnerPrivileges() {
    // Failure here is not reported: a privilege that could not be switched on shows up later, when
    // setting the owner is refused and that step prints the system's error.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    AutoKernelHANDLE owned(token);
    // Each privilege is adjusted in a call of its own, so one that cannot be looked up does not
    // keep the other from being enabled. The change lasts for the life of the process token.
    for (const char* name : {SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME}) {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
}

std::string Win32Text(DWORD code) {
    return HResultText(HRESULT_FROM_WIN32(code));
}

// The parents of the key folder, made with the security they inherit.
bool MakeParents(const std::string& folder, std::string& error) {
    // Works from the top down through recursion and leaves the folder itself to the caller, who
    // needs its own descriptor on it. For C:\A\B\Keys with nothing there, C:\A is made first, then
    // C:\A\B.
    const std::string parent = FolderOf(folder);
    // Ends the recursion at a path that is its own parent, at a drive root of at most three
    // characters, or at a folder that exists.
    if (parent == folder || parent.size() <= 3 || IsFolder(parent))
        return true;
    if (!MakeParents(parent, error))
        return false;
    // A parent that something else created since the check above is as good as one made here, so
    // that error is passed over.
    if (!CreateDirectoryA(parent.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot create " + parent + ": " + Win32Text(GetLastError());
        return false;
    }
    return true;
}

bool RandomPassPhrase(std::string& phrase) {
    unsigned char bytes[16];
    // Any status but 0 is a failure, and the phrase is then left as it was. The system-preferred
    // flag requires the null algorithm handle.
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return false;
    static const char kHex[] = "0123456789abcdef";
    phrase.clear();
    // Each byte gives two digits, high half first: 0xa7 becomes "a7". Sixteen bytes thus make 32
    // characters of plain ASCII carrying 128 random bits.
    for (unsigned char b : bytes) {
        phrase += kHex[b >> 4];
        phrase += kHex[b & 15];
    }
    SecureZeroMemory(bytes, sizeof bytes);
    return true;
}

bool ReadSmallFile(const std::string& path, std::string& text) {
    AutoFileHANDLE file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return false;
    // One read of at most 256 bytes, more than a pass phrase needs; a longer file yields just its
    // beginning. An empty file succeeds with an empty text, so callers must judge the content
    // themselves.
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
        return false;
    text.assign(buffer, got);
    SecureZeroMemory(buffer, sizeof buffer);
    return true;
}

// Whether the component will take the file as its reader's alone.
bool TheReadersAlone(const std::string& path) {
    // A file that cannot be opened counts as not the reader's alone, so the callers refuse in
    // doubt.
    const FilePointer file = OpenRegularFile(path);
    return file && OwnershipOf(file.get()) == FileOwnership::theReadersAlone;
}

void Wipe(std::string& text) {
    // Must come before the string is cleared or destroyed, since the size says how many bytes to
    // overwrite. SecureZeroMemory is used because an ordinary memset before the memory is given up
    // may be optimized away.
    SecureZeroMemory(&text[0], text.size());
    text.clear();
}

// The pass-phrase file: a new one is created with the descriptor and then
// written; an existing one keeps its pass phrase (the key pair depends on it)
// and gets the descriptor.
int SetUpPassPhrase(const std::string& path, PSECURITY_DESCRIPTOR descriptor) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Tested before the descriptor is applied, so that owner and access list are not set on a
        // folder, a link or a device that happens to have this name.
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                           FILE_ATTRIBUTE_DEVICE)) != 0) {
            std::cerr << "travinutil: setup: " << path
                      << " is no plain file; remove it, and setup writes a new pass phrase\n";
            return kExitFailed;
        }
        // Access is restricted before the content is looked at. A file refused further down for
        // its content therefore keeps the new owner and list, while its text stays untouched.
        const DWORD applied = ApplyDescriptor(path, descriptor);
        if (applied != ERROR_SUCCESS) {
            std::cerr << "travinutil: setup: cannot restrict " << path << ": " << Win32Text(applied)
                      << "\n";
            return kExitFailed;
        }
        std::string text;
        if (!ReadSmallFile(path, text)) {
            std::cerr << "travinutil: setup: cannot read " << path << "\n";
            return kExitFailed;
        }
        // The verdict is taken while the text is still there, so that the pass phrase can be wiped
        // before any of the returns below. The text itself is never printed.
        const bool usable = ByteOrderMarkLength(text.data(), text.size()) == 0 &&
                            IsPassPhraseText(text.data(), text.size());
        Wipe(text);
        if (!usable) {
            std::cerr << "travinutil: setup: " << path << " holds no pass phrase of "
                      << kPassPhraseLength
                      << " characters without a byte-order mark (one final line end is allowed)"
                      << "; remove it, and setup writes a new pass phrase (a key pair made "
                         "with the old one can then no longer be opened)\n";
            return kExitFailed;
        }
        // Asks the file itself after the change instead of relying on the success of the call,
        // since a file system may accept a descriptor without enforcing it.
        if (!TheReadersAlone(path)) {
            std::cerr << "travinutil: setup: " << path << " is still open to others\n";
            return kExitFailed;
        }
        std::cout << "pass phrase: " << path
                  << " kept; open to its owner, SYSTEM and Administrators only\n";
        return kExitOk;
    }
    // The descriptor goes in with the creation, so there is no moment at which the file exists
    // with the folder's or default access. FALSE keeps child processes from inheriting the handle.
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    // CREATE_NEW fails if a file has appeared since the attributes were read, so an existing pass
    // phrase is not overwritten. Share mode 0 keeps others from opening the file while it is being
    // written.
    AutoFileHANDLE file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        std::cerr << "travinutil: setup: cannot create " << path << ": "
                  << Win32Text(GetLastError()) << "\n";
        return kExitFailed;
    }
    std::string phrase;
    if (!RandomPassPhrase(phrase)) {
        // The handle must be closed first: with share mode 0 the deletion would be refused while
        // it is open. Leaving the empty file would make the next run take it for an unusable pass
        // phrase.
        file.reset();
        DeleteFileA(path.c_str());
        std::cerr << "travinutil: setup: no random bytes from the system\n";
        return kExitFailed;
    }
    DWORD written = 0;
    // The conditions run in order, so the flush happens after a complete write. A short write
    // counts as a failure even though WriteFile reports success.
    const bool wrote = WriteFile(file.get(), phrase.data(), static_cast<DWORD>(phrase.size()),
                                 &written, nullptr) &&
                       written == phrase.size() && FlushFileBuffers(file.get());
    // Closed before reading back, because the handle shares the file with nobody and ReadSmallFile
    // could not open it.
    file.reset();
    std::string back;
    // The comparison with what is on disk catches a file that was written without an error but
    // does not hold the phrase. It must precede the wiping of both strings.
    const bool same = wrote && ReadSmallFile(path, back) && back == phrase;
    Wipe(phrase);
    Wipe(back);
    if (!same) {
        // A partial pass phrase is removed, so the next run finds no file and starts afresh
        // instead of refusing what it finds.
        DeleteFileA(path.c_str());
        std::cerr << "travinutil: setup: writing " << path << " failed\n";
        return kExitFailed;
    }
    if (!TheReadersAlone(path)) {
        DeleteFileA(path.c_str());
        std::cerr << "travinutil: setup: " << path
                  << " came out open to others; nothing is left there\n";
        return kExitFailed;
    }
    std::cout << "pass phrase: " << path
              << " written (32 characters); open to its owner, SYSTEM and Administrators only\n";
    return kExitOk;
}

// The options of the command line; false after a usage message.
bool ParseSetup(const std::vector<std::string>& words, SetupOptions& options) {
    CommandWords line;
    // The entries with a null description are switches that take no value; the others are followed
    // by one.
    if (!line.Read(words,
                   {{"--key-folder", "a folder"},
                    {"--client-folder", "a folder"},
                    {"--client-folder32", "a folder"},
                    {"--client-folder64", "a folder"},
                    {"--view", "32, 64 or both"},
                    {"--account", "an account"},
                    {"--private-key", "a file name"},
                    {"--certificate", "a file name"},
                    {"--pass-phrase-file", "a file name"},
                    {"--key-pair", nullptr},
                    {"--new-key-pair", nullptr}},
                   0, 0, kUsage, true))
        return false;
    // If an option is repeated, its last value wins. Without a value the field is left alone,
    // which is how the defaults of SetupOptions survive.
    const auto take = [&line](const char* name, std::string& value) {
        const std::vector<std::string> values = line.Values(name);
        if (!values.empty())
            value = values.back();
    };
    take("--key-folder", options.keyFolder);
    take("--client-folder", options.clientFolder);
    take("--client-folder32", options.clientFolder32);
    take("--client-folder64", options.clientFolder64);
    take("--view", options.view);
    take("--account", options.account);
    take("--private-key", options.privateKey);
    take("--certificate", options.certificate);
    take("--pass-phrase-file", options.passPhraseFile);
    // The two switches ask for opposite treatment of an existing pair, so the combination is
    // refused instead of letting one of them win.
    if (line.Has("--key-pair") && line.Has("--new-key-pair")) {
        UsageError("setup takes --key-pair or --new-key-pair, not both");
        return false;
    }
    if (line.Has("--key-pair"))
        options.keyPair = KeyPairMode::make;
    if (line.Has("--new-key-pair"))
        options.keyPair = KeyPairMode::renew;
    if (options.keyFolder.empty()) {
        UsageError(std::string("setup needs --key-folder\n") + kUsage);
        return false;
    }
    return true;
}

// The registry views asked for; empty after a usage message.
std::vector<RegistryView> ViewsOf(const std::string& name) {
    // The empty result is the one sign of refusal, and the message has then been printed. The
    // caller must stop there without printing another.
    if (name == "both")
        return MachineViews();
    if (name == "32")
        return {ViewOf(32)};
    if (name == "64" && Is64BitWindows())
        return {ViewOf(64)};
    if (name == "64")
        UsageError("--view 64: this Windows has no 64-bit registry view");
    else
        UsageError("--view takes 32, 64 or both, not " + name);
    return {};
}

// The key folder and its three files; the exit status of a refusal, else kExitOk.
int ValidateKeyFolder(const SetupOptions& options, SetupPlan& plan) {
    // Checked before FullPath, which would otherwise complete a relative path from the current
    // directory and put the keys wherever setup was started.
    if (!IsAbsolute(options.keyFolder))
        return UsageError("--key-folder " + options.keyFolder +
                          " is a relative path; give the full path (C:\\...)");
    plan.folder = FullPath(options.keyFolder);
    if (plan.folder.empty())
        return UsageError("--key-folder " + options.keyFolder + " is no valid path");
    const std::string broad = TooBroad(plan.folder);
    if (!broad.empty())
        return UsageError("--key-folder " + plan.folder + " is too broad for the keys: " + broad +
                          "; name a folder of its own, e.g. C:\\ProgramData\\Vantrel");
    std::string error;
    // The three checks stop at the first refusal, so error holds the message for that file. The
    // paths found before it stay in the plan, which the caller then drops.
    if (!FileInFolder(plan.folder, options.privateKey, "--private-key", plan.keyPath, error) ||
        !FileInFolder(plan.folder, options.certificate, "--certificate", plan.certPath, error) ||
        !FileInFolder(plan.folder, options.passPhraseFile, "--pass-phrase-file", plan.phrasePath,
                      error))
        return UsageError(error);
    return kExitOk;
}

// A new pass phrase cannot open a key made with another: where the pass-phrase
// file is missing and a key pair is there, only --new-key-pair goes on.
int ValidateKeyPair(const SetupPlan& plan) {
    const bool keyThere = GetFileAttributesA(plan.keyPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool certThere = GetFileAttributesA(plan.certPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool phraseThere = GetFileAttributesA(plan.phrasePath.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Example: with private.pem there and passphrase.txt missing, setup stops here unless
    // --new-key-pair was given. With neither of the pair there, a new phrase locks nobody out. A
    // pass-phrase file that exists is judged later, in SetUpPassPhrase.
    if (phraseThere || (!keyThere && !certThere) || plan.keyPair == KeyPairMode::renew)
        return kExitOk;
    std::cerr << "travinutil: setup: " << plan.phrasePath << " is missing and the key pair ("
              << (keyThere ? plan.keyPath : plan.certPath)
              << ") is there: a new pass phrase cannot open that key. Restore the pass-phrase "
                 "file the key was made with, or give --new-key-pair for a new pass phrase and "
                 "a new key pair (messages encrypted for the old certificate can then no "
                 "longer be read). Nothing was changed.\n";
    return kExitFailed;
}

// Everything the options name, checked before anything is made; the exit
// status of a refusal, else kExitOk.
int ValidateSetup(const SetupOptions& options, SetupPlan& plan) {
    const std::vector<RegistryView> views = ViewsOf(options.view);
    if (views.empty())
        return kExitUsage;
    const int folder = ValidateKeyFolder(options, plan);
    if (folder != kExitOk)
        return folder;
    for (const RegistryView& view : views) {
        // The folder named for the view takes precedence over --client-folder. With
        // --client-folder C:\A and --client-folder32 C:\B, the 32-bit view gets C:\B and the
        // 64-bit view C:\A.
        std::string client = view.bits == 64 ? options.clientFolder64 : options.clientFolder32;
        if (client.empty())
            client = options.clientFolder;
        if (client.empty())
            return UsageError("the " + BitsText(view.bits) + " view needs --client-folder" +
                              std::to_string(view.bits) + " DIR (or --client-folder DIR)");
        if (!IsAbsolute(client))
            return UsageError("client folder " + client + " is a relative path");
        plan.clients.emplace_back(view, FullPath(client));
    }
    plan.keyPair = options.keyPair;
    // The key pair is made through this process's own view.
    const bool ownView = std::any_of(views.begin(), views.end(), [](const RegistryView& view) {
        return view.bits == kProcessBits;
    });
    if (plan.keyPair != KeyPairMode::leave && !ownView)
        return UsageError("--key-pair and --new-key-pair need the " + BitsText(kProcessBits) +
                          " view, which this travinutil.exe makes the pair through");
    std::string error;
    if (options.account.empty()) {
        // Without --account the owner is whoever runs setup. Failing to find that out is a failure
        // of the system and not of the command line, hence the other exit code.
        if (!CurrentUserSid(plan.owner)) {
            std::cerr << "travinutil: setup: cannot tell who runs this\n";
            return kExitFailed;
        }
    } else if (!ResolveAccount(options.account, plan.owner, error)) {
        return UsageError("--account: " + error);
    }
    plan.accountGiven = !options.account.empty();
    // Comes last because it reads the three file paths and the key-pair mode, which must be in the
    // plan by now.
    return ValidateKeyPair(plan);
}

// The key folder, made or kept, with the descriptor.
int SetUpKeyFolder(const std::string& folder, SidBytes owner, PSECURITY_DESCRIPTOR descriptor) {
    std::string error;
    // Decides between making the folder with the descriptor from its first moment and restricting
    // one that is there. Missing parents get inherited security instead, as others may use them
    // too.
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!MakeParents(folder, error)) {
            std::cerr << "travinutil: setup: " << error << "\n";
            return kExitFailed;
        }
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        if (!CreateDirectoryA(folder.c_str(), &security)) {
            std::cerr << "travinutil: setup: cannot create " << folder << ": "
                      << Win32Text(GetLastError()) << "\n";
            return kExitFailed;
        }
        std::cout << "key folder: " << folder << " created";
    } else {
        // A link is refused along with a plain file: the keys would end up in the folder it points
        // to, whose path did not go through the TooBroad check.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            std::cerr << "travinutil: setup: " << folder
                      << " is no folder of its own (a file or a link)\n";
            return kExitFailed;
        }
        // Sets the folder's own owner and list. SetFileSecurity does not go through what the
        // folder already holds, so the existing pass-phrase file is handled in a step of its own.
        const DWORD applied = ApplyDescriptor(folder, descriptor);
        if (applied != ERROR_SUCCESS) {
            std::cerr << "travinutil: setup: cannot restrict " << folder << ": "
                      << Win32Text(applied) << "\n";
            return kExitFailed;
        }
        // The line is left open here and in the branch above; the shared output below ends it with
        // the owner and the access.
        std::cout << "key folder: " << folder << " kept";
    }
    std::cout << "; owner " << AccountText(SidOf(owner))
              << ", open to the owner, SYSTEM and Administrators only\n";
    return kExitOk;
}

// The four settings of each view.
int WriteSettings(const SetupPlan& plan) {
    for (const auto& client : plan.clients) {
        const RegistryView& view = client.first;
        const struct {
            const char* key;
            const char* name;
            // A reference into the plan, which outlives the table, so the paths are not copied for
            // each view.
            const std::string& value;
        } values[] = {
            {kQuellonClientKey, kQuellonClientFolderValue, client.second},
            {kEncryptionControlKey, kPrivateKeyPathValue, plan.keyPath},
            {kEncryptionControlKey, kCertificatePathValue, plan.certPath},
            {kEncryptionControlKey, kKeyPassPhraseFileValue, plan.phrasePath},
        };
        // Stops at the first value that cannot be written. Values written before it stay, and
        // running setup again writes the same ones over them.
        for (const auto& value : values) {
            const LONG result = WriteViewString(view, value.key, value.name, value.value);
            if (result != ERROR_SUCCESS) {
                std::cerr << "travinutil: setup: cannot write " << value.name << " under HKLM\\"
                          << value.key << " (" << BitsText(view.bits)
                          << " view): " << Win32Text(static_cast<DWORD>(result)) << "\n";
                return kExitFailed;
            }
        }
        std::cout << "settings (" << BitsText(view.bits) << " view): QuellonClientFolder "
                  << client.second << ", PrivateKeyPath " << plan.keyPath << ", CertificatePath "
                  << plan.certPath << ", KeyPassPhraseFile " << plan.phrasePath << "\n";
    }
    return kExitOk;
}

// The key pair after the settings: made where none is (--key-pair), or new
// (--new-key-pair), through the component as keygen makes it.
int SetUpKeyPair(const SetupPlan& plan) {
    if (plan.keyPair == KeyPairMode::leave)
        return kExitOk;
    // Looked up again, not carried over from validation, so the decision rests on what is there at
    // the moment the pair would be made.
    const bool keyThere = GetFileAttributesA(plan.keyPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool certThere = GetFileAttributesA(plan.certPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (plan.keyPair == KeyPairMode::make && keyThere && certThere) {
        std::cout << "key pair: " << plan.keyPath << " and " << plan.certPath << " kept\n";
        return kExitOk;
    }
    // One half without the other is not completed: a fresh certificate and key would replace the
    // remaining half, and that needs the explicit --new-key-pair.
    if (plan.keyPair == KeyPairMode::make && (keyThere || certThere)) {
        std::cerr << "travinutil: setup: " << (keyThere ? plan.certPath : plan.keyPath)
                  << " is missing beside " << (keyThere ? plan.keyPath : plan.certPath)
                  << ": give --new-key-pair for a new pair (messages encrypted for the old "
                     "certificate can then no longer be read)\n";
        return kExitFailed;
    }
    std::vector<std::string> keygen;
    // Passed for renew alone. In make mode this point is reached when neither file was found, so
    // nothing needs to be overwritten.
    if (plan.keyPair == KeyPairMode::renew)
        keygen.push_back("--force");
    const int made = RunKeygen(keygen);
    if (made != kExitOk)
        std::cerr << "travinutil: setup: the key pair was not made\n";
    return made;
}

// Makes what the plan names: the key folder, the pass-phrase file, the
// settings, the key pair.
int ApplySetup(const SetupPlan& plan) {
    if (plan.accountGiven)
        EnableOwnerPrivileges();
    SidBytes owner = plan.owner;
    OwnedDescriptor folderSecurity;
    OwnedDescriptor fileSecurity;
    // Both descriptors are made before the first change to the disk, so a failure here leaves the
    // machine as it was. The folder's entries are inheritable and the file's are not.
    if (!MakeDescriptor(SidOf(owner), true, folderSecurity) ||
        !MakeDescriptor(SidOf(owner), false, fileSecurity)) {
        std::cerr << "travinutil: setup: cannot make the access control lists\n";
        return kExitFailed;
    }
    int status = SetUpKeyFolder(plan.folder, plan.owner, folderSecurity.descriptor);
    // The folder comes first so that the pass-phrase file is created in a place already
    // restricted. Settings follow once both exist, so the registry is not pointed at files that
    // setup failed to provide.
    if (status == kExitOk)
        status = SetUpPassPhrase(plan.phrasePath, fileSecurity.descriptor);
    if (status == kExitOk)
        status = WriteSettings(plan);
    if (status != kExitOk)
        return status;
    // A note and no refusal: the settings are valid without the folder, and the exit status does
    // not change.
    if (!IsFolder(plan.clients.front().second))
        std::cout << "note: the client folder " << plan.clients.front().second
                  << " does not exist yet\n";
    // Last, because the pair is made from the registry settings and the pass phrase that the steps
    // before have put in place.
    return SetUpKeyPair(plan);
}

} // namespace

// The command's entry point. The plan is filled by ValidateSetup and must not be applied unless
// that returned kExitOk, since a refusal can leave it half filled.
int RunSetup(const std::vector<std::string>& words) {
    SetupOptions options;
    if (!ParseSetup(words, options))
        return kExitUsage;
    SetupPlan plan;
    const int valid = ValidateSetup(options, plan);
    if (valid != kExitOk)
        return valid;
    return ApplySetup(plan);
}

} // namespace travinutil
