// BSTR layout and the UTF-8/UTF-16 conversions.
#include <oleauto.h>

#include "TestSupport.h"

namespace {

// Reads the four bytes directly before the text, where a BSTR keeps its length. memcpy avoids
// reading a DWORD through a pointer of another type. The argument must be a real BSTR: a null or
// plain string has no such bytes in front of it.
DWORD prefixOf(BSTR b) {
    DWORD bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(b) - 4, 4);
    return bytes;
}

// The prefix counts bytes and leaves the terminator out: five UTF-16 units give 10, not 12.
// SysStringLen reports the same length in units, so the two are checked against each other.
TEST(Bstr, HasByteLengthPrefixTextAndTerminator) {
    BSTR b = SysAllocString(u"h\u00e9llo");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(prefixOf(b), 10u);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    EXPECT_EQ(u16(b), u"h\u00e9llo");
    EXPECT_EQ(b[5], 0);
    SysFreeString(b);
}

TEST(Bstr, CountedStringsKeepEmbeddedNulsAndNullInputsAreHandled) {
    const OLECHAR text[] = {u'a', 0, u'b'};
    // The length is given explicitly, so the zero in the middle is copied as text. b[3] is then
    // the terminator that the allocation adds after the three counted units.
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], u'b');
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);

    // Without a text only the length and the terminator are set, as on
    // Windows; the caller writes the units.
    for (UINT length : {0u, 1u, 4u, 4500u, 300000u}) {
        // A freed text of the same size first, so that its memory may come back.
        const std::string used(2 * length + 2, 'x');
        // The filler is one unit longer than the text of the next allocation, so it also covers
        // the place of its terminator. With length 4 it fills bytes 0 to 9, and room[4] occupies
        // bytes 8 and 9. If the block is reused, a terminator that was not written would show up
        // as 'x' bytes.
        SysFreeString(SysAllocStringByteLen(used.data(), 2 * length + 2));
        BSTR room = SysAllocStringLen(nullptr, length);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(SysStringLen(room), length);
        EXPECT_EQ(room[length], 0);
        SysFreeString(room);
    }
    // Odd byte counts put the two terminator bytes at an odd offset, for example at 3 and 4 for a
    // length of 3. They are therefore checked one byte at a time, not as an OLECHAR.
    for (UINT bytes : {0u, 3u, 9001u}) {
        BSTR room = SysAllocStringByteLen(nullptr, bytes);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(SysStringByteLen(room), bytes);
        const auto* end = reinterpret_cast<const unsigned char*>(room) + bytes;
        EXPECT_EQ(end[0], 0);
        EXPECT_EQ(end[1], 0);
        SysFreeString(room);
    }

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    // Twice this length does not fit in 32 bits, so the request has to fail and not wrap round to
    // a smaller block.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);

    // An empty text is still an allocation with a terminator, unlike the null result for null
    // input above, and has to be freed.
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);
}

TEST(Bstr, ByteLengthStringsAndReallocation) {
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    // Three bytes hold one whole unit, as 3 / 2 rounds down to 1. The odd byte is kept all the
    // same, and the comparison of four bytes below includes the first terminator byte.
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(std::memcmp(b, "abc\0", 4), 0);
    SysFreeString(b);

    BSTR s = SysAllocString(u"first");
    // Reallocation replaces the pointer held in s and disposes of the old string, so only the last
    // value of s is freed at the end. The counted form below takes one unit of "xy" and ignores
    // the rest.
    ASSERT_TRUE(SysReAllocString(&s, u"second, longer"));
    EXPECT_EQ(u16(s), u"second, longer");
    ASSERT_TRUE(SysReAllocStringLen(&s, u"xy", 1));
    EXPECT_EQ(SysStringLen(s), 1u);
    EXPECT_EQ(u16(s), u"x");
    SysFreeString(s);
}

// One row of the decoding table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores. A U+FFFD in the expected text marks the input as
// malformed, so a row with a properly encoded U+FFFD would be judged wrongly.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsAsWindowsDoes) {
    const Utf8Case& c = GetParam();
    const int n = static_cast<int>(c.utf8.size());
    // A null buffer of size 0 asks only for the size, in UTF-16 units. The NonBmp row has 6 bytes
    // and needs 4 units: two letters and a surrogate pair. As the length is explicit, no
    // terminator is counted.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, c.utf8.data(), n, nullptr, 0);
    ASSERT_EQ(needed, static_cast<int>(c.utf16.size()));
    std::u16string out(static_cast<size_t>(needed), u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8.data(), n, &out[0], needed), needed);
    EXPECT_EQ(out, c.utf16);
    // CP_ACP is UTF-8 here.
    std::u16string viaAcp(static_cast<size_t>(needed), u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.utf8.data(), n, &viaAcp[0], needed), needed);
    EXPECT_EQ(viaAcp, c.utf16);
    const bool valid = c.utf16.find(u'\uFFFD') == std::u16string::npos;
    SetLastError(0);
    // The same input must be refused as a whole when the strict flag is set, where the calls above
    // replaced the bad parts. The last error was cleared just before, so the code seen below comes
    // from this call.
    const int strict =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(), n, nullptr, 0);
    if (valid) {
        EXPECT_EQ(strict, needed);
    } else {
        EXPECT_EQ(strict, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

// The malformed rows fix how many U+FFFD each fault yields. A truncated sequence that began
// correctly gives one, as with E2 82. Where the second byte cannot follow the first, each byte
// counts separately: ED A0 80 gives three and F4 90 80 80 gives four. The literal before "A" is
// split because A is a hex digit and would otherwise be read as part of the \x98 escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    ::testing::Values(Utf8Case{"Ascii", "plain text", u"plain text"},
                      Utf8Case{"Bmp", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", u"gr\u00fc\u00df \u20ac"},
                      Utf8Case{"NonBmp", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
                      Utf8Case{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"InvalidByte", "\xFF", u"\uFFFD"},
                      Utf8Case{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      Utf8Case{"TruncatedAtEnd", "ab\xE2\x82", u"ab\uFFFD"},
                      Utf8Case{"TruncatedBeforeAscii",
                               "\xF0\x9F\x98"
                               "A",
                               u"\uFFFDA"},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// The reverse table, with the same rule for names. Here the bytes EF BF BD, which are U+FFFD in
// UTF-8, mark a row whose input has an unpaired surrogate.
struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, ConvertsAsWindowsDoes) {
    const Utf16Case& c = GetParam();
    const int n = static_cast<int>(c.utf16.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, c.utf16.data(), n, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(needed, static_cast<int>(c.utf8.size()));
    std::string out(static_cast<size_t>(needed), '\0');
    // The size came from CP_UTF8 and the conversion uses CP_ACP, so this passes only if both code
    // pages give the same length.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, c.utf16.data(), n, &out[0], needed, nullptr, nullptr),
              needed);
    EXPECT_EQ(out, c.utf8);
    const bool valid = c.utf8.find("\xEF\xBF\xBD") == std::string::npos;
    SetLastError(0);
    const int strict = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.utf16.data(), n,
                                           nullptr, 0, nullptr, nullptr);
    if (valid) {
        EXPECT_EQ(strict, needed);
    } else {
        EXPECT_EQ(strict, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8,
    ::testing::Values(Utf16Case{"Ascii", u"plain", "plain"},
                      Utf16Case{"Bmp", u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
                      Utf16Case{"NonBmp", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      Utf16Case{"LoneHigh", std::u16string{u'a', 0xD83D, u'b'},
                                "a\xEF\xBF\xBD"
                                "b"},
                      Utf16Case{"LoneLow", std::u16string{0xDE00}, "\xEF\xBF\xBD"},
                      Utf16Case{"HighAtEnd", std::u16string{u'x', 0xD800}, "x\xEF\xBF\xBD"},
                      Utf16Case{"ReversedPair", std::u16string{0xDE00, 0xD83D},
                                "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<Utf16Case>& info) { return std::string(info.param.name); });

// With a length of -1 the input is read up to its terminator, which is converted and counted too.
// "abc" needs 4 units, an empty string 1, and U+00E9 takes 2 bytes plus 1. EXPECT_STREQ relies on
// that terminator being in the buffer.
TEST(Conversion, MinusOneLengthsCountTheTerminator) {
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    OLECHAR wide[4];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(u16(wide), u"abc");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", -1, nullptr, 0), 1);

    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    char narrow[3];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, narrow, 3, nullptr, nullptr), 3);
    EXPECT_STREQ(narrow, "\xC3\xA9");
}

TEST(Conversion, TooSmallBuffersAndBadArgumentsFail) {
    OLECHAR wide[3];
    SetLastError(0);
    // Three units hold the letters but not the terminator that -1 includes, so the call fails
    // instead of returning a shortened text.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    OLECHAR one[1];
    SetLastError(0);
    // These four bytes become a surrogate pair, which needs two units and must not be cut in half.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, one, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char narrow[2];
    SetLastError(0);
    // The euro sign takes three bytes in UTF-8, one more than the buffer has.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20ac", 1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    SetLastError(0);
    // A length of 0 is an error, not an empty text; empty input has to be passed as "" with -1.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    BOOL usedDefault = FALSE;
    SetLastError(0);
    // CP_UTF8 does not accept a pointer for the used-default flag, so the call fails although the
    // text is valid.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, nullptr, 0, nullptr, &usedDefault), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

// Lengths are in code units, not characters: U+00E9 is two bytes but one UTF-16 unit, and U+1F600
// is two units, giving 1 + 1 + 2 = 4. Null counts as length 0.
TEST(Conversion, StringLengths) {
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenA("h\xC3\xA9"), 3);
    EXPECT_EQ(lstrlenW(u"h\u00e9\U0001F600"), 4);
}

} // namespace
