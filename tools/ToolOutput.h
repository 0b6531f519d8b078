// What travinutil writes to standard output.
#pragma once

#include <windows.h>

#include <cstddef>
#include <iosfwd>

namespace travinutil {

// Writes length units of UTF-16 text to out as UTF-8, a piece at a time.
void WriteUtf8(std::ostream& out, const OLECHAR* text, std::size_t length);

} // namespace travinutil
