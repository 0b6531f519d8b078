// What setup and doctor share on Windows: accounts and access control lists,
// the registry views and the machine type of a PE file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace travinutil {

// One registry view of HKEY_LOCAL_MACHINE.
struct RegistryView {
    int bits;    // 32 or 64
    REGSAM flag; // KEY_WOW64_32KEY or KEY_WOW64_64KEY
};

// Whether this Windows runs 64-bit programs (64-bit Windows).
bool Is64BitWindows();
// The word size of this process.
constexpr int kProcessBits = sizeof(void*) == 8 ? 64 : 32;
// The views of this machine: both on 64-bit Windows, the 32-bit one else.
std::vector<RegistryView> MachineViews();
RegistryView ViewOf(int bits);

// "64-bit" or "32-bit".
std::string BitsText(int bits);

// A REG_SZ or REG_EXPAND_SZ value under HKEY_LOCAL_MACHINE in the view;
// false when there is none.
bool ReadViewString(const RegistryView& view, const char* key, const char* name,
                    std::string& value);
// A REG_SZ value under HKEY_LOCAL_MACHINE in the view, with its key, read
// back; the Win32 error on failure.
LONG WriteViewString(const RegistryView& view, const char* key, const char* name,
                     const std::string& value);

// A SID held in a buffer of its own.
using SidBytes = std::vector<BYTE>;
inline PSID SidOf(SidBytes& sid) {
    return sid.empty() ? nullptr : static_cast<PSID>(sid.data());
}
bool CopySid(PSID sid, SidBytes& copy);
bool CurrentUserSid(SidBytes& sid);
// NAME, DOMAIN\NAME, S-1-... or *S-1-... (as icacls takes it).
bool ResolveAccount(const std::string& account, SidBytes& sid, std::string& error);
std::string SidText(PSID sid);
// DOMAIN\NAME (SID), or the SID alone when it has no name.
std::string AccountText(PSID sid);

// Who may use a file or folder, read through GetNamedSecurityInfo.
struct AccessReport {
    bool read = false;               // the security information could be read
    DWORD error = 0;                 // why not
    bool noList = false;             // no DACL: everyone may use it
    std::string owner;               // AccountText of the owner
    std::vector<std::string> others; // allowed accounts but owner, SYSTEM and Administrators
    bool protectedList = false;      // inherits nothing from its folder
};
// others counts the entries that grant any of rights.
AccessReport ReadAccess(const std::string& path, DWORD rights = ~DWORD(0));

// What lets an account add, remove or rename the files of a folder, or
// change who may.
constexpr DWORD kFolderWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The machine field of a PE file's header (IMAGE_FILE_MACHINE_I386,
// IMAGE_FILE_MACHINE_AMD64, ...); 0 when the file is no PE file.
WORD PeMachine(const std::string& path);
// 32 or 64 for an i386 or AMD64 file, else 0.
int PeBits(const std::string& path);

bool IsFolder(const std::string& path);
bool IsPlainFile(const std::string& path);
// The folder part of a path, without the final separator.
std::string FolderOf(const std::string& path);
// X:\... or \\server\share\...: a path that names one place whatever the
// current folder and drive (C:keys and \keys do not).
bool IsAbsolute(const std::string& path);

} // namespace travinutil
