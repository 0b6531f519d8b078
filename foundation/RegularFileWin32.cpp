/*
 * Opens disk files for reading and judges from a file's access control list whether others may use
 * it. OpenRegularFile first turns down device names by their text, then checks the type of the
 * handle it got, and passes ownership on from handle to descriptor to stream. OwnershipOf goes
 * back from the stream to its handle, and a query that fails counts as open to others.
 */
#include "RegularFile.h"

#include "Win32Handles.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace {

// Whether the last part of path is a DOS device name, with or without an
// extension or a colon, and with any trailing blanks: such a name opens the
// device in every folder.
bool IsDosDeviceName(const std::string& path) {
    std::size_t start = path.find_last_of("\\/");
    start = start == std::string::npos ? 0 : start + 1;
    // In "C:nul" no separator follows the drive, so the prefix is skipped to compare "nul" alone.
    if (start == 0 && path.size() >= 2 && path[1] == ':') {
        start = 2;
    }
    std::size_t end = path.find_first_of(".:", start);
    if (end == std::string::npos) {
        end = path.size();
    }
    // For "C:\dir\aux .txt" start is 7 and end is 11, at the dot; the blank before it moves end to
    // 10, which leaves "AUX".
    while (end > start && (path[end - 1] == ' ' || path[end - 1] == '\t')) {
        --end;
    }
    std::string name;
    for (std::size_t i = start; i < end; ++i) {
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
    }
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* known : kNames) {
        if (name == known) {
            return true;
        }
    }
    if (name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0)) {
        // As a signed char 0xB9 would be negative and match none of the superscript values below.
        const unsigned char digit = static_cast<unsigned char>(name[3]);
        // 1 to 9 and the superscript digits of the ANSI code page.
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

struct LocalRelease {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

// Whether the access control list lets in no one but the owner, SYSTEM and
// Administrators.
bool OnlyOwnerSystemAndAdministrators(HANDLE file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // owner and dacl point into this descriptor, so it must live until the loop is done.
    std::unique_ptr<void, LocalRelease> release(descriptor);
    // No list at all lets everyone in.
    if (dacl == nullptr || owner == nullptr) {
        return false;
    }
    // A list without entries grants nothing to others and passes, unlike a missing list.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            return false;
        }
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        // Inherit-only entries do not apply to this file itself, and deny entries only take access
        // away.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        // Other kinds of entry are not interpreted; they count as letting someone else in.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        // The SID lies inside the entry from SidStart on, so the address of that field is the SID.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (!EqualSid(sid, owner) && !IsWellKnown(sid, WinLocalSystemSid) &&
            !IsWellKnown(sid, WinBuiltinAdministratorsSid) &&
            !IsWellKnown(sid, WinCreatorOwnerRightsSid)) {
            return false;
        }
    }
    return true;
}

} // namespace

FilePointer OpenRegularFile(const std::string& path) {
    // Device paths (\\.\...) and device names never open.
    if (path.empty() || path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0 ||
        IsDosDeviceName(path)) {
        return nullptr;
    }
    // GENERIC_READ includes the right to read the security descriptor, which OwnershipOf needs
    // later.
    AutoFileHANDLE handle(CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle || GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return nullptr;
    }
    handle.release(); // the descriptor owns it now
    FilePointer file(_fdopen(fd, "rb"));
    // A failed _fdopen leaves the descriptor open; closing it closes the handle too.
    if (!file) {
        _close(fd);
    }
    return file;
}

FileOwnership OwnershipOf(std::FILE* file) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && OnlyOwnerSystemAndAdministrators(handle)
               ? FileOwnership::theReadersAlone
               : FileOwnership::openToOthers;
}
