#include "RegularFile.h"

#include "Win32Handles.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstring>

namespace {

// Whether the last part of path is a DOS device name, with or without an
// extension or a colon, and with any trailing blanks: such a name opens the
// device in every folder.
bool IsDosDeviceName(const std::string& path) {
    std::size_t start = path.find_last_of("\\/");
    start = start == std::string::npos ? 0 : start + 1;
    if (start == 0 && path.size() >= 2 && path[1] == ':') {
        start = 2;
    }
    std::size_t end = path.find_first_of(".:", start);
    if (end == std::string::npos) {
        end = path.size();
    }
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
        const unsigned char digit = static_cast<unsigned char>(name[3]);
        // 1 to 9 and the superscript digits of the ANSI code page.
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

} // namespace

FilePointer OpenRegularFile(const std::string& path) {
    // Device paths (\\.\...) and device names never open.
    if (path.empty() || path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0 ||
        IsDosDeviceName(path)) {
        return nullptr;
    }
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
    if (!file) {
        _close(fd);
    }
    return file;
}
