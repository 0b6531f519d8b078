// The process environment, through the table that getenv reads. Lookups
// take no lock that other threads' lookups write: a change waits until no
// lookup is reading the table.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "SharedReaders.h"

namespace {
// Reads, changes and expands environment variables on top of getenv, setenv and unsetenv. Lookups
// hold a read guard for as long as they use the pointer from getenv, since a change could
// invalidate that text; changes hold the write guard. The lock is made on first use and never
// destroyed, so it still works during process exit.
travin_platform::SharedReaders& environmentLock() {
    static auto* lock = new travin_platform::SharedReaders;
    return *lock;
}

bool validName(LPCSTR name) {
    return name != nullptr && name[0] != 0 && std::strchr(name, '=') == nullptr;
}
} // namespace

// With the value "abc", a buffer of 4 receives the text and the result is 3; a buffer of 3, or
// none, is left untouched and the result is 4. A result below nSize therefore means that the text
// was copied, or that the call failed with 0.
EXTERN_C DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!validName(lpName)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const travin_platform::SharedReaders::ReadGuard reading(environmentLock());
    const char* value = std::getenv(lpName);
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const size_t length = std::strlen(value);
    // The size with its NUL must fit a DWORD; 0xFFFFFFFF plus one would wrap to 0.
    if (length >= 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (lpBuffer == nullptr || nSize <= length) {
        // Too small: the size needed, terminating NUL included.
        return static_cast<DWORD>(length + 1);
    }
    std::memcpy(lpBuffer, value, length + 1);
    // An empty value also returns 0, so the cleared error tells it from a missing variable.
    if (length == 0) {
        SetLastError(ERROR_SUCCESS);
    }
    return static_cast<DWORD>(length);
}

EXTERN_C BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (!validName(lpName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const travin_platform::SharedReaders::WriteGuard writing(environmentLock());
    // A null value removes the variable, while "" keeps it with empty text.
    const int rc = lpValue == nullptr ? ::unsetenv(lpName) : ::setenv(lpName, lpValue, 1);
    if (rc != 0) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (lpSrc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    {
        const travin_platform::SharedReaders::ReadGuard reading(environmentLock());
        for (const char* p = lpSrc; *p != 0;) {
            const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
            // In "%%" the name would be empty, so the first '%' is copied as it stands.
            if (close != nullptr && close > p + 1) {
                const std::string name(p + 1, close);
                const char* value = std::getenv(name.c_str());
                if (value != nullptr) {
                    out += value;
                    p = close + 1;
                    continue;
                }
                // Unknown names stay as written; the closing '%' may open the next one.
                out.append(p, close);
                // With A unset and B set to x, "%A%B%" gives "%A" here, then "x": "%Ax".
                p = close;
                continue;
            }
            out += *p++;
        }
    }
    const DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (lpDst != nullptr && nSize >= needed) {
        std::memcpy(lpDst, out.c_str(), needed);
    }
    return needed;
}
