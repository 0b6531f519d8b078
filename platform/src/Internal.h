// Helpers shared by the pieces of the platform library.
#pragma once

#include <windows.h>

#include <string>

namespace travin_platform {

bool parseGuid(const OLECHAR* s, GUID& guid);

// UTF-16 <-> UTF-8 through the Win32 conversion routines (replacement characters
// for ill-formed input).
std::string utf8FromUtf16(const OLECHAR* text);
std::u16string utf16FromUtf8(const std::string& text);

} // namespace travin_platform
