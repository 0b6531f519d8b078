// Helpers shared by the pieces of the platform library.
#pragma once

#include <windows.h>

#include <string>

bool travinParseGuid(const OLECHAR* s, GUID& guid);

// UTF-16 <-> UTF-8 through the Win32 conversion routines (replacement characters
// for ill-formed input).
std::string travinUtf8FromUtf16(const OLECHAR* text);
std::u16string travinUtf16FromUtf8(const std::string& text);
