#pragma once

// Small text helpers shared by every layer: ASCII case folding, hexadecimal
// digits, UTF-16 and UTF-8 encoding, UTF-8 checks and splitting a path into folder and file
// name. Only the standard library is used, so any folder may include this.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace textutil {

// ASCII case ---------------------------------------------------------------

// 'A'..'Z' to 'a'..'z'; every other unit (any width) unchanged.
template <typename Char> constexpr Char AsciiLower(Char c) noexcept {
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// 'a'..'z' to 'A'..'Z'; every other unit (any width) unchanged.
template <typename Char> constexpr Char AsciiUpper(Char c) noexcept {
    return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

namespace detail {
template <typename Char> constexpr char32_t Unit(Char c) noexcept {
    if constexpr (sizeof(Char) == 1) {
        return static_cast<unsigned char>(c);
    } else {
        return static_cast<char32_t>(c);
    }
}
} // namespace detail

// Compares two NUL-terminated texts unit by unit without regard to ASCII
// case (narrow units read as unsigned bytes): -1, 0 or 1.
template <typename A, typename B> int CompareAsciiNoCase(const A* a, const B* b) noexcept {
    for (;; ++a, ++b) {
        const char32_t x = AsciiLower(detail::Unit(*a));
        const char32_t y = AsciiLower(detail::Unit(*b));
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
}

constexpr bool EqualsAsciiNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Hexadecimal digits -------------------------------------------------------

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit of either case (any unit width), or -1.
template <typename Char> constexpr int HexDigitValue(Char c) noexcept {
    const char32_t u = detail::Unit(c);
    if (u >= '0' && u <= '9') {
        return static_cast<int>(u - '0');
    }
    const char32_t lower = AsciiLower(u);
    if (lower >= 'a' && lower <= 'f') {
        return static_cast<int>(lower - 'a' + 10);
    }
    return -1;
}

// UTF-16 to UTF-8 ----------------------------------------------------------

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool IsHighSurrogate(char32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Reads the code point that starts at unit i of size units, unitAt(i)
// giving each unit. Returns how many units it took (1, or 2 for a pair);
// a surrogate that is not part of a pair gives U+FFFD with valid false.
template <typename UnitAt>
inline std::size_t ReadUtf16(const UnitAt& unitAt, std::size_t i, std::size_t size,
                             char32_t& codePoint, bool& valid) noexcept {
    const char32_t unit = unitAt(i);
    valid = true;
    if (IsHighSurrogate(unit) && i + 1 < size) {
        const char32_t low = unitAt(i + 1);
        if (IsLowSurrogate(low)) {
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            return 2;
        }
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        codePoint = kReplacementCharacter;
        valid = false;
        return 1;
    }
    codePoint = unit;
    return 1;
}

// Writes the UTF-16 form of a code point below 0x110000 into units and
// returns its length: 1, or 2 for a surrogate pair.
inline std::size_t EncodeUtf16(char32_t codePoint, char16_t units[2]) noexcept {
    if (codePoint < 0x10000) {
        units[0] = static_cast<char16_t>(codePoint);
        return 1;
    }
    codePoint -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    return 2;
}

// Writes the UTF-8 form of a code point below 0x110000 into bytes and
// returns its length, 1 to 4.
inline std::size_t EncodeUtf8(char32_t codePoint, unsigned char bytes[4]) noexcept {
    if (codePoint < 0x80) {
        bytes[0] = static_cast<unsigned char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 4;
}

// How many bytes at the end of text[0, length) begin a UTF-8 sequence that
// the bytes after them may complete (0 to 3): a text cut there converts in
// pieces as it does whole.
inline std::size_t OpenUtf8Sequence(const char* text, std::size_t length) noexcept {
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char byte = static_cast<unsigned char>(text[length - back]);
        if (byte < 0x80)
            return 0;
        if (byte >= 0xC0) {
            const std::size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return needs > back ? back : 0;
        }
    }
    return 0;
}

// Whether text[0, length) is well-formed UTF-8: shortest forms only, no
// surrogates, nothing above U+10FFFF.
inline bool IsWellFormedUtf8(const char* text, std::size_t length) noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    while (p != end) {
        // ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ull) != 0)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t size;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            size = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            size = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            size = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < size || p[1] < low || p[1] > high)
            return false;
        for (std::size_t i = 2; i < size; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += size;
    }
    return true;
}

// Paths --------------------------------------------------------------------

// The folder of a path, without its final separator: "/" or "\" alone for
// a path right below the root, empty when there is no separator. separators
// lists the characters that separate (by default '/').
constexpr std::string_view FolderPart(std::string_view path,
                                      std::string_view separators = "/") noexcept {
    const std::size_t slash = path.find_last_of(separators);
    if (slash == std::string_view::npos) {
        return std::string_view();
    }
    return path.substr(0, slash == 0 ? 1 : slash);
}

// What follows the last separator: the whole path when there is none.
constexpr std::string_view FileNamePart(std::string_view path,
                                        std::string_view separators = "/") noexcept {
    const std::size_t slash = path.find_last_of(separators);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace textutil
