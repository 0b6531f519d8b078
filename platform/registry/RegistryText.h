// Text conversions of the .reg files: UTF-16LE (version 5 files) to and from UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace travin_registry {

// The number of UTF-16 units of UTF-8 text (an invalid byte counts as one).
size_t utf16Length(const std::string& s);

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(const std::string& s);

// Appends the UTF-8 form of size bytes of UTF-16LE; an unpaired surrogate or an
// odd last byte becomes U+FFFD and clears exact.
void appendUtf8FromUtf16le(std::string& out, const unsigned char* data, size_t size, bool& exact);

// A whole file's text: lossyLines gets the (1-based) numbers of the lines that
// did not convert exactly.
void decodeUtf16leText(const char* data, size_t size, std::string& out,
                       std::vector<size_t>& lossyLines);

// UTF-16LE bytes of UTF-8 text; invalid sequences become U+FFFD.
std::string utf16leFromUtf8(const std::string& s);

} // namespace travin_registry
