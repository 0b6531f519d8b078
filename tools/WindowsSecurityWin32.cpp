#include "WindowsSecurity.h"

#include <Win32Handles.h>

#include <aclapi.h>
#include <sddl.h>

#include <cctype>
#include <cstring>

namespace travinutil {

// A 64-bit process proves a 64-bit system by itself. A 32-bit process has to ask whether it runs
// under WOW64, and a failed query counts as no.
bool Is64BitWindows() {
    if (kProcessBits == 64)
        return true;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// The 64-bit view comes first when there are two. A 32-bit Windows has one registry view, so only
// that one is returned.
std::vector<RegistryView> MachineViews() {
    if (Is64BitWindows())
        return {ViewOf(64), ViewOf(32)};
    return {ViewOf(32)};
}

// Any value other than 64 gets the 32-bit flag.
RegistryView ViewOf(int bits) {
    return RegistryView{bits, static_cast<REGSAM>(bits == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY)};
}

std::string BitsText(int bits) {
    return std::to_string(bits) + "-bit";
}

bool ReadViewString(const RegistryView& view, const char* key, const char* name,
                    std::string& value) {
    // Cleared first so that a failed read never leaves an earlier result in value.
    value.clear();
    AutoHKEY held;
    // The view flag overrides WOW64 redirection, so the side that is read does not depend on the
    // bitness of this process.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | view.flag, held.put()) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(held.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Registry strings may be stored without a terminator. The extra zero byte is not counted in
    // size, so the second query cannot overwrite it.
    std::vector<char> data(size + 1, '\0');
    if (RegQueryValueExA(held.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS)
        return false;
    value.assign(data.data());
    return true;
}

// Creates the key if needed, writes the value and reads it back through the same view. Success
// therefore means that ReadViewString returns the same text. A value with an embedded NUL fails
// with ERROR_INVALID_DATA, because reading stops at the first NUL.
LONG WriteViewString(const RegistryView& view, const char* key, const char* name,
                     const std::string& value) {
    AutoHKEY held;
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE | view.flag, nullptr, held.put(), nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    // For REG_SZ the byte count includes the terminating NUL, hence size() + 1.
    result =
        RegSetValueExA(held.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    if (result != ERROR_SUCCESS)
        return result;
    std::string back;
    if (!ReadViewString(view, key, name, back) || back != value)
        return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

bool CopySid(PSID sid, SidBytes& copy) {
    if (sid == nullptr || !IsValidSid(sid))
        return false;
    const DWORD length = GetLengthSid(sid);
    copy.assign(static_cast<const BYTE*>(sid), static_cast<const BYTE*>(sid) + length);
    return true;
}

bool CurrentUserSid(SidBytes& sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    AutoKernelHANDLE owned(token);
    DWORD size = 0;
    // This call is expected to fail; it only reports the buffer size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return false;
    // User.Sid points into buffer, so the SID must be copied before buffer goes away.
    return CopySid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
}

// Accepts a SID string or an account name, either with an optional leading '*'. For example,
// "*S-1-5-18" loses its star, matches the "S-1-" prefix and is converted without an account
// lookup.
bool ResolveAccount(const std::string& account, SidBytes& sid, std::string& error) {
    std::string text = account;
    if (!text.empty() && text[0] == '*')
        text.erase(0, 1);
    if (text.compare(0, 4, "S-1-") == 0) {
        PSID converted = nullptr;
        if (!ConvertStringSidToSidA(text.c_str(), &converted)) {
            error = "no SID " + text;
            return false;
        }
        AutoHLOCAL release(converted);
        return CopySid(converted, sid);
    }
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    // Called without buffers to learn both sizes. A sidSize still at 0 means the name was not
    // found.
    LookupAccountNameA(nullptr, text.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) {
        error = "no account " + text;
        return false;
    }
    sid.assign(sidSize, 0);
    // The domain is not used afterwards, but the lookup needs a buffer for it to succeed.
    std::vector<char> domain(domainSize + 1, '\0');
    if (!LookupAccountNameA(nullptr, text.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                            &use)) {
        error = "no account " + text;
        sid.clear();
        return false;
    }
    return true;
}

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, &text))
        return "?";
    AutoHLOCAL release(text);
    return text;
}

// Gives "DOMAIN\name (SID)", or "name (SID)" when the domain is empty. If the lookup fails, as for
// a deleted account, the bare SID text is returned, and a null SID gives "?".
std::string AccountText(PSID sid) {
    char name[256] = {0};
    char domain[256] = {0};
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    const std::string id = SidText(sid);
    if (sid == nullptr ||
        !LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return id;
    const std::string account = domain[0] != 0 ? std::string(domain) + "\\" + name : name;
    return account + " (" + id + ")";
}

// Lists in others the accounts, beyond the expected ones, that an allow entry grants at least one
// bit of rights.
AccessReport ReadAccess(const std::string& path, DWORD rights) {
    AccessReport report;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetNamedSecurityInfoA(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        report.error = result;
        return report;
    }
    // owner and dacl point inside descriptor, so it must stay allocated until the function
    // returns.
    AutoHLOCAL release(descriptor);
    report.read = true;
    report.owner = AccountText(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A protected DACL does not take inheritable entries from the parent folder.
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        report.protectedList = (control & SE_DACL_PROTECTED) != 0;
    // A null DACL grants everyone full access, unlike an empty one, which grants nothing. It is
    // flagged separately for that reason.
    if (dacl == nullptr) {
        report.noList = true;
        return report;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        // Inherit-only entries apply to children and not to this object, and deny entries grant
        // nothing.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        // Other entry types may lay out their fields differently, so they are reported by number
        // instead of being read as ACCESS_ALLOWED_ACE.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            report.others.push_back("an entry of type " + std::to_string(header->AceType));
            continue;
        }
        if ((static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & rights) == 0)
            continue;
        // The SID is stored inline in the entry, starting at SidStart.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        // The owner, SYSTEM, Administrators and the owner-rights SID are expected to have access
        // and are left out.
        if ((owner != nullptr && EqualSid(sid, owner)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
            IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
            continue;
        report.others.push_back(AccountText(sid));
    }
    return report;
}

// Follows the DOS header's e_lfanew to the PE signature and returns the machine field, or 0 if a
// step fails.
WORD PeMachine(const std::string& path) {
    AutoFileHANDLE file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return 0;
    IMAGE_DOS_HEADER dos{};
    DWORD got = 0;
    if (!ReadFile(file.get(), &dos, sizeof dos, &got, nullptr) || got != sizeof dos ||
        dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
        return 0;
    LARGE_INTEGER at{};
    at.QuadPart = dos.e_lfanew;
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
        return 0;
    // The signature and file header are laid out alike in 32-bit and 64-bit images, so the bitness
    // need not be known yet.
    struct {
        DWORD signature;
        IMAGE_FILE_HEADER header;
    } nt{};
    if (!ReadFile(file.get(), &nt, sizeof nt, &got, nullptr) || got != sizeof nt ||
        nt.signature != IMAGE_NT_SIGNATURE)
        return 0;
    return nt.header.Machine;
}

// Other machines, such as ARM64, give 0, just like an unreadable file.
int PeBits(const std::string& path) {
    const WORD machine = PeMachine(path);
    if (machine == IMAGE_FILE_MACHINE_I386)
        return 32;
    if (machine == IMAGE_FILE_MACHINE_AMD64)
        return 64;
    return 0;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsPlainFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// "C:\dir\file" gives "C:\dir", while "C:\file" gives "C:\", because a bare "C:" would mean the
// current folder on that drive.
std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return ".";
    // A drive's root keeps its separator.
    if (separator == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, separator);
}

bool IsAbsolute(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.size() > 2 && (path[0] == '\\' || path[0] == '/') &&
           (path[1] == '\\' || path[1] == '/');
}

} // namespace travinutil
