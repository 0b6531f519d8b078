// What travinutil writes to standard output.
#pragma once

#include <windows.h>

#include <cstddef>
#include <iosfwd>
#include <string>

namespace travinutil {

// Writes length units of UTF-16 text to out as UTF-8, a piece at a time;
// stops once a write fails.
void WriteUtf8(std::ostream& out, const OLECHAR* text, std::size_t length);

// Writes length bytes of UTF-8 text to out as they come back from the UTF-16
// of a BSTR: well-formed text unchanged, each ill-formed sequence as the
// conversion to UTF-16 replaces it. Pieces convert one by one as the whole
// text does when none ends inside a sequence that the next could complete.
void WriteConvertedUtf8(std::ostream& out, const char* text, std::size_t length);

// Makes text what it is once it went into a BSTR and out again as UTF-8: cut
// at its first NUL, each ill-formed sequence replaced as the conversion to
// UTF-16 replaces it. Well-formed text stays where it is.
void ConvertAsBstrCarries(std::string& text);

// Makes std::cout check every write to standard output; the first failure
// is kept and ends its writing.
void CheckStandardOutput();
// Writes what std::cout holds and closes standard output once a command has
// run. When a write or the close failed, prints why and gives kExitFailed in
// place of a status of success; else gives status.
int FinishStandardOutput(int status);

} // namespace travinutil
