/*
 * Checks text helpers against fixed inputs and results: UTF-16 to UTF-8 conversion, ASCII case
 * folding and comparison, hexadecimal digits, and the split of a path into folder and name. The
 * conversion cases go through Encode, which reads one character at a time, counts it if invalid
 * and appends its bytes. The tests share no state and can run in any order.
 */
#include "TextUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace textutil;

// UTF-16 units to UTF-8 through ReadUtf16 and EncodeUtf8, with the count of
// invalid units.
std::string Encode(const std::u16string& units, int* invalid = nullptr) {
    std::string out;
    int bad = 0;
    const auto unitAt = [&](std::size_t i) { return static_cast<char32_t>(units[i]); };
    for (std::size_t i = 0; i < units.size();) {
        char32_t c;
        bool valid;
        // The return value is the number of units taken, 2 for a surrogate pair and 1 for a lone
        // unit, so the index lands on the next character.
        i += ReadUtf16(unitAt, i, units.size(), c, valid);
        bad += valid ? 0 : 1;
        unsigned char bytes[4];
        // Arguments are evaluated before append runs, so bytes is filled by the time its first 1
        // to 4 bytes are copied.
        out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8(c, bytes));
    }
    if (invalid != nullptr) {
        *invalid = bad;
    }
    return out;
}

TEST(TextUtilities, Utf16ToUtf8) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string utf8;
        int invalid;
    };
    // In HighThenHigh the first 0xD800 has no low half after it and becomes U+FFFD (EF BF BD),
    // while the second pairs with 0xDC00 as U+10000 (F0 90 80 80): one invalid unit of three.
    const Case cases[] = {
        {"Ascii", u"abc", "abc", 0},
        {"Nul", std::u16string(1, u'\0'), std::string(1, '\0'), 0},
        {"TwoBytes", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF", 0},
        {"ThreeBytes", u"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", 0},
        {"Pair", u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 0},
        {"HighAtEnd", std::u16string{u'x', 0xD800}, "x\xEF\xBF\xBD", 1},
        {"LowAlone", std::u16string{0xDC00, u'y'}, "\xEF\xBF\xBDy", 1},
        {"HighThenHigh", std::u16string{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80", 1},
        {"Reversed", std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
    };
    for (const Case& c : cases) {
        int invalid = -1;
        EXPECT_EQ(c.utf8, Encode(c.units, &invalid)) << c.name;
        EXPECT_EQ(c.invalid, invalid) << c.name;
    }
}

TEST(TextUtilities, AsciiCaseOnly) {
    EXPECT_EQ('a', AsciiLower('A'));
    EXPECT_EQ('z', AsciiLower('Z'));
    // '@' (0x40) and '[' (0x5B) are the neighbours of 'A' and 'Z', so a range one too wide fails
    // here.
    EXPECT_EQ('@', AsciiLower('@'));
    EXPECT_EQ('[', AsciiLower('['));
    EXPECT_EQ(u'\u00C9', AsciiLower(u'\u00C9')); // no folding beyond ASCII
    EXPECT_EQ(static_cast<char>(0xC9), AsciiLower(static_cast<char>(0xC9)));
    EXPECT_EQ('A', AsciiUpper('a'));
    EXPECT_EQ('Z', AsciiUpper('z'));
    EXPECT_EQ('`', AsciiUpper('`'));
    EXPECT_EQ('{', AsciiUpper('{'));
    EXPECT_EQ(u'\u00E9', AsciiUpper(u'\u00E9'));
    EXPECT_EQ(static_cast<char>(0xE9), AsciiUpper(static_cast<char>(0xE9)));

    EXPECT_EQ(0, CompareAsciiNoCase("User", "uSER"));
    EXPECT_EQ(0, CompareAsciiNoCase(u"GetIDsOfNames", "getidsofnames"));
    EXPECT_EQ(-1, CompareAsciiNoCase("user", "users"));
    EXPECT_EQ(1, CompareAsciiNoCase("users", "USER"));
    EXPECT_EQ(-1, CompareAsciiNoCase("a", "\xC9")); // bytes compare unsigned
    EXPECT_EQ(-1, CompareAsciiNoCase("_", "A"));    // folded to lower case: 0x5F < 0x61
    EXPECT_TRUE(EqualsAsciiNoCase("HKCR", "hkcr"));
    EXPECT_FALSE(EqualsAsciiNoCase("HKCR", "hkc"));
    // The explicit lengths keep the zero byte inside the views; a comparison that stopped there
    // would call them equal.
    EXPECT_FALSE(EqualsAsciiNoCase(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(TextUtilities, HexDigits) {
    const std::string digits = kLowerHexDigits;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i, HexDigitValue(digits[i]));
        EXPECT_EQ(i, HexDigitValue(static_cast<char16_t>(std::toupper(digits[i]))));
    }
    // Mostly the characters next to the three digit ranges, such as '/' and ':' around '0' to '9'.
    for (const char c : std::string("gG/:@`\x80 ")) {
        EXPECT_EQ(-1, HexDigitValue(c)) << int(c);
    }
    EXPECT_EQ(-1, HexDigitValue(u'\uFF10')); // fullwidth zero
}

TEST(TextUtilities, PathParts) {
    struct Case {
        const char* path;
        const char* separators;
        const char* folder;
        const char* file;
    };
    // A separator at the very start stays as the folder, so "/file" gives "/" and not an empty
    // folder.
    const Case cases[] = {
        {"/usr/lib/TravinUtility.so", "/", "/usr/lib", "TravinUtility.so"},
        {"/file", "/", "/", "file"},
        {"file", "/", "", "file"},
        {"dir/", "/", "dir", ""},
        {"", "/", "", ""},
        {"C:\\dir\\module.dll", "/\\", "C:\\dir", "module.dll"},
        {"C:\\dir\\module.dll", "/", "", "C:\\dir\\module.dll"},
        {"\\module.dll", "/\\", "\\", "module.dll"},
        {"a/b\\c", "/\\", "a/b", "c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.folder, FolderPart(c.path, c.separators)) << c.path;
        EXPECT_EQ(c.file, FileNamePart(c.path, c.separators)) << c.path;
    }
    EXPECT_EQ("/a", FolderPart("/a/b"));
}

} // namespace
