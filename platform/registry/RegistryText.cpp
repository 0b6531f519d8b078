/*
 * Converts between UTF-8 and UTF-16LE and measures UTF-8 text in UTF-16 units. All reading of
 * UTF-8 goes through one strict decoder, so utf16Length, validUtf8 and utf16leFromUtf8 agree on
 * which bytes are invalid. In the other direction a whole file is converted line by line, so that
 * a loss can be tied to a line number.
 */
#include "RegistryText.h"

#include <TextUtilities.h>

#include <cstdint>

namespace travin_registry {

namespace {

void appendUtf8(std::string& out, char32_t cp) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), textutil::EncodeUtf8(cp, bytes));
}

void appendUtf16le(std::string& out, uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// Decodes one UTF-8 sequence at s[i]; false (and one byte consumed) when invalid.
bool nextCodePoint(const std::string& s, size_t& i, uint32_t& cp) {
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t length;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        ++i;
        return true;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // C0 and C1 are left out because they could only start overlong forms of values below
        // 0x80.
        length = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // A failure consumes the first byte alone and the next byte is tried afresh: E2 82 at the end
    // of s fails twice and so counts as two units.
    if (i + length > s.size()) {
        ++i;
        return false;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += length;
    return true;
}

} // namespace

size_t utf16Length(const std::string& s) {
    size_t units = 0;
    size_t i = 0;
    uint32_t cp;
    while (i < s.size()) {
        units += nextCodePoint(s, i, cp) && cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool validUtf8(const std::string& s) {
    size_t i = 0;
    uint32_t cp;
    while (i < s.size()) {
        if (!nextCodePoint(s, i, cp)) {
            return false;
        }
    }
    return true;
}

// The flag exact is cleared here but never set, so the caller starts it at true.
void appendUtf8FromUtf16le(std::string& out, const unsigned char* data, size_t size, bool& exact) {
    const auto unitAt = [data](size_t k) {
        return static_cast<char32_t>(data[2 * k] | (static_cast<uint32_t>(data[2 * k + 1]) << 8));
    };
    const size_t units = size / 2;
    for (size_t i = 0; i < units;) {
        char32_t cp;
        bool valid;
        i += textutil::ReadUtf16(unitAt, i, units, cp, valid);
        exact = exact && valid;
        appendUtf8(out, cp);
    }
    if (size % 2 != 0) {
        appendUtf8(out, textutil::kReplacementCharacter);
        exact = false;
    }
}

void decodeUtf16leText(const char* data, size_t size, std::string& out,
                       std::vector<size_t>& lossyLines) {
    out.clear();
    out.reserve(size / 2);
    lossyLines.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t line = 1;
    size_t start = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        // Both bytes are compared, at even offsets, so a unit such as 0x010A (bytes 0A 01) does
        // not end a line.
        if (bytes[i] == '\n' && bytes[i + 1] == 0) {
            bool exact = true;
            appendUtf8FromUtf16le(out, bytes + start, i + 2 - start, exact);
            if (!exact) {
                lossyLines.push_back(line);
            }
            ++line;
            start = i + 2;
        }
    }
    // What follows the last newline, possibly nothing; an odd final byte of the file counts
    // against this line.
    bool exact = true;
    appendUtf8FromUtf16le(out, bytes + start, size - start, exact);
    if (!exact) {
        lossyLines.push_back(line);
    }
}

std::string utf16leFromUtf8(const std::string& s) {
    std::string out;
    // Enough for any input: one to three bytes become one unit and four bytes become two, so each
    // byte yields at most two.
    out.reserve(s.size() * 2);
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        if (!nextCodePoint(s, i, cp)) {
            cp = 0xFFFD;
        }
        char16_t units[2];
        const size_t count = textutil::EncodeUtf16(cp, units);
        for (size_t k = 0; k < count; ++k) {
            appendUtf16le(out, units[k]);
        }
    }
    return out;
}

} // namespace travin_registry
