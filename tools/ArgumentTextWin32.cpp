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

std::string TooLarge(const std::string& name) {
    return "cannot read " + name + ": an argument read from a file holds at most " +
           std::to_string(kMaxArgumentFileBytes) + " bytes";
}

// Everything the handle gives, never more than the limit.
bool ReadAll(HANDLE handle, const std::string& name, std::string& text, std::string& error) {
    text.clear();
    LARGE_INTEGER size{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size)) {
        if (static_cast<unsigned long long>(size.QuadPart) > kMaxArgumentFileBytes) {
            error = TooLarge(name);
            return false;
        }
        text.resize(static_cast<size_t>(size.QuadPart) + 1);
    }
    size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (text.size() > kMaxArgumentFileBytes) {
                std::string().swap(text);
                error = TooLarge(name);
                return false;
            }
            text.resize(
                std::min(done + std::max<size_t>(65536, done / 2), kMaxArgumentFileBytes + 1));
        }
        const DWORD want =
            static_cast<DWORD>(std::min<size_t>(text.size() - done, size_t(1) << 24));
        DWORD got = 0;
        if (!ReadFile(handle, &text[done], want, &got, nullptr)) {
            // A pipe whose writer is gone has ended.
            if (GetLastError() == ERROR_BROKEN_PIPE)
                break;
            std::string().swap(text);
            error = "cannot read " + name;
            return false;
        }
        if (got == 0)
            break;
        done += got;
    }
    text.resize(done);
    return true;
}

} // namespace

bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error) {
    return ReadArgumentText(arg, argument.text, error);
}

bool ReadArgumentText(const std::string& arg, std::string& text, std::string& error) {
    if (arg.size() < 2 || arg[0] != '@') {
        text = arg;
        return true;
    }
    if (arg[1] == '@') {
        text = arg.substr(1);
        return true;
    }
    if (arg == "@-") {
        _setmode(_fileno(stdin), _O_BINARY);
        return ReadAll(GetStdHandle(STD_INPUT_HANDLE), "standard input", text, error);
    }
    const std::string path = arg.substr(1);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    AutoFileHANDLE file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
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
