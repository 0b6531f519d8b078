// Argument files on Windows, read with the Win32 file calls into the
// argument's text (no FileText).
#include "ArgumentText.h"

#include <Win32Handles.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace travinutil {

namespace {

// Everything the handle gives, never more than the limit.
bool ReadAll(HANDLE handle, const std::string& name, std::string& text, std::string& error) {
    LARGE_INTEGER size{};
    // A size of -1 covers pipes and consoles, and also a disk file whose size cannot be had. The
    // size only sets the first room: the read still runs until ReadFile gives nothing.
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size);
    return ReadAllWith(name, disk ? static_cast<long long>(size.QuadPart) : -1, text, error,
                       [handle](char* buffer, std::size_t room, std::string&) -> long long {
                           // At most 16 MiB a call, so the cast to DWORD cannot cut the room
                           // short. For 20 MiB of room ReadAllWith comes back for the other 4.
                           const DWORD want = static_cast<DWORD>(
                               std::min<std::size_t>(room, std::size_t(1) << 24));
                           DWORD got = 0;
                           if (!ReadFile(handle, buffer, want, &got, nullptr))
                               // A pipe whose writer is gone has ended.
                               return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
                           return got;
                       });
}

} // namespace

// argument.file stays unset whatever the file's size, so the contents are always in argument.text.
bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error) {
    return ReadArgumentText(arg, argument.text, error);
}

bool ReadStandardInputText(std::string& text, std::string& error) {
    _setmode(_fileno(stdin), _O_BINARY);
    return ReadAll(GetStdHandle(STD_INPUT_HANDLE), "standard input", text, error);
}

bool ReadFileText(const std::string& path, std::string& text, std::string& error) {
    // Asked before opening, because CreateFileA with these flags refuses a folder with a plain
    // access error. INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so it is ruled
    // out first; a missing path then gets its message from the failed open.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    AutoFileHANDLE file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // Taken before the message is built, since later calls may overwrite the thread's last
        // error.
        const DWORD code = GetLastError();
        error = "cannot read " + path +
                (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                     ? std::string(": No such file or directory")
                     : " (Win32 error " + std::to_string(code) + ")");
        return false;
    }
    return ReadAll(file.get(), path, text, error);
}

} // namespace travinutil
