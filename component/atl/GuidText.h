/*
 * Formats a GUID as braced text with snprintf, padding each field with zeros to a fixed width.
 */
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace travin {
namespace atl {

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case, as the registry holds it.
inline std::string GuidText(const GUID& guid) {
    // The text has 38 characters and a terminating zero, so 39 of the 40 bytes are used.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

} // namespace atl
} // namespace travin
