// Helpers of the registry store tests.
#pragma once

#include <winreg.h>

#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace registry_test {

// Creates the key if it is absent, then writes value as REG_SZ. The result is the first failing
// code, and the key is closed only once it has been opened.
inline LONG setString(HKEY root, const char* path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The size includes the terminator that c_str() supplies, so "abc" is stored as 4 bytes.
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc;
}

// The value's bytes and type, or "<rc N>".
inline std::string query(HKEY root, const char* path, const char* name, DWORD* typeOut = nullptr) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        return "<rc " + std::to_string(rc) + ">";
    }
    DWORD type = 0, size = 0;
    rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    std::string data;
    // The call above asked only for the size. A value of zero bytes skips the loop and comes back
    // as an empty string.
    while (rc == ERROR_SUCCESS && size != 0) {
        data.assign(size, '\0');
        rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
        if (rc != ERROR_MORE_DATA) {
            // Cuts the buffer to the bytes really read, in case the value shrank after its size
            // was asked.
            data.resize(size);
            break;
        }
        rc = ERROR_SUCCESS; // it grew in between
    }
    RegCloseKey(key);
    if (typeOut != nullptr) {
        *typeOut = type;
    }
    return rc == ERROR_SUCCESS ? data : "<rc " + std::to_string(rc) + ">";
}

// Adds the terminator by count, since appending the literal "\0" would add nothing.
inline std::string z(const std::string& s) {
    return s + std::string(1, '\0');
}

inline std::string utf16le(const std::u16string& s) {
    std::string out;
    // Low byte first: U+20AC becomes AC 20.
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// ASCII or UTF-8 text as UTF-16LE (enough for these fixtures).
inline std::string utf16leOf(const std::string& utf8) {
    std::u16string wide;
    // Needs well-formed input of at most three bytes per character. E2 82 AC gives 0x2000 | 0x80 |
    // 0x2C = 0x20AC.
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            wide += static_cast<char16_t>(b);
            i += 1;
        } else if (b < 0xE0) {
            wide += static_cast<char16_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
            i += 2;
        } else {
            wide += static_cast<char16_t>(((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                          (utf8[i + 2] & 0x3F));
            i += 3;
        }
    }
    return utf16le(wide);
}

// Runs body as another user (a uid with no account), returning its exit status.
inline int asOtherUser(uid_t uid, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
            ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    // A failed fork or a child killed by a signal gives -1. A result of 90 also stands for a
    // failed switch of user.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace registry_test
