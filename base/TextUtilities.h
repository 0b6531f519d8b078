#pragma once

// Small text helpers shared by every layer: ASCII case folding, hexadecimal
// digits, UTF-16 to UTF-8 encoding and splitting a path into folder and file
// name. Only the standard library is used, so any folder may include this.

#include <cstddef>
#include <cstdint>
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
