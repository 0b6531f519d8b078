// The boundary conversions between BSTRs and narrow texts.
#include "Conversions.h"
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using component_test::Bstr;
using travin::AnsiFromBstr;
using travin::BstrFromAnsi;
using travin::BstrFromUtf8;
using travin::ConversionScratch;
using travin::Utf8FromBstr;

namespace {

// Runs the four conversions between BSTRs and narrow strings over tables of texts. The wide table
// feeds both functions that read a BSTR, and the narrow table feeds both that create one, so the
// UTF-8 and the ANSI variant must agree on every row. The wide fixture builds its source string
// and frees it after the test, while the narrow tests free the BSTR they receive. Single tests at
// the end cover a null pointer, long three-byte text, separate scratches and a target that already
// holds text.
struct WideCase {
    const char* name;
    bool isNull;
    std::u16string text; // may hold an embedded NUL
    std::string narrow;  // expected narrow text (UTF-8 is the ANSI code page here)
};

// Null and Empty expect the same narrow text, so isNull has to tell them apart. EmbeddedNul passes
// its length, 5, because the literal alone would end at "ab"; the conversions are expected to stop
// there.
const WideCase kWideCases[] = {
    {"Null", true, u"", ""},
    {"Empty", false, u"", ""},
    {"Ascii", false, u"Hello, world", "Hello, world"},
    {"Bmp", false, u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
    {"NonBmp", false, u"\U0001F600x", "\xf0\x9f\x98\x80x"},
    {"EmbeddedNul", false, std::u16string(u"ab\0cd", 5), "ab"},
    {"CjkPath", false, u"/tmp/\u65e5\u672c\u8a9e/Info.plist",
     "/tmp/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/Info.plist"},
    {"AllCjk", false, u"\u65e5\u672c\u8a9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
};

void PrintTo(const WideCase& c, std::ostream* os) {
    *os << c.name;
}

class WideToNarrow : public ::testing::TestWithParam<WideCase> {
protected:
    // Call this once in a test: a second call would overwrite m_bstr and leak the first string.
    BSTR Source() {
        const WideCase& c = GetParam();
        // A null row leaves m_bstr null, while the empty row allocates a BSTR of length 0. The
        // explicit length carries the characters behind an embedded NUL into the BSTR.
        if (!c.isNull)
            m_bstr = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
        return m_bstr;
    }
    // SysFreeString accepts null, so the null row needs no check.
    void TearDown() override { SysFreeString(m_bstr); }
    BSTR m_bstr = nullptr;
};

TEST_P(WideToNarrow, Utf8FromBstr) {
    const WideCase& c = GetParam();
    // The marker shows that a null source leaves the target alone, whereas an empty source must
    // clear it.
    std::string target = "unchanged";
    int ok = Utf8FromBstr(Source(), target);
    if (c.isNull) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(target, "unchanged");
    } else {
        EXPECT_NE(ok, 0);
        EXPECT_EQ(target, c.narrow);
    }
}

TEST_P(WideToNarrow, AnsiFromBstr) {
    const WideCase& c = GetParam();
    ConversionScratch scratch;
    const char* text = AnsiFromBstr(Source(), scratch);
    // Only a null BSTR gives a null pointer; the empty row must give a pointer to "".
    if (c.isNull) {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.narrow);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WideToNarrow, ::testing::ValuesIn(kWideCases),
                         [](const ::testing::TestParamInfo<WideCase>& info) {
                             return std::string(info.param.name);
                         });

struct NarrowCase {
    const char* name;
    std::string text; // may hold an embedded zero byte
    std::u16string wide;
};

// The literal of InvalidUtf8 is split because the escape \xff would otherwise take the following b
// as another hex digit. Its one bad byte becomes one U+FFFD.
const NarrowCase kNarrowCases[] = {
    {"Empty", "", u""},
    {"Ascii", "Hello", u"Hello"},
    {"Bmp", "caf\xc3\xa9", u"caf\u00e9"},
    {"NonBmp", "\xf0\x9f\x98\x80", u"\U0001F600"},
    {"EmbeddedZero", std::string("ab\0cd", 5), u"ab"},
    {"InvalidUtf8",
     "a\xff"
     "b",
     u"a\ufffd"
     "b"},
    {"Cjk", "\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
};

void PrintTo(const NarrowCase& c, std::ostream* os) {
    *os << c.name;
}

class NarrowToWide : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowToWide, BstrFromUtf8) {
    const NarrowCase& c = GetParam();
    BSTR result = nullptr;
    EXPECT_TRUE(BstrFromUtf8(c.text, &result));
    ASSERT_NE(result, nullptr); // the empty result is not null
    // The length comes from the BSTR itself, so characters kept behind an embedded NUL would make
    // the comparison fail.
    EXPECT_EQ(std::u16string(result, SysStringLen(result)), c.wide);
    SysFreeString(result);
}

TEST_P(NarrowToWide, BstrFromAnsi) {
    const NarrowCase& c = GetParam();
    // Through c_str() the text ends at its first zero byte, while BstrFromUtf8 gets the whole
    // std::string and has to stop there itself.
    BSTR result = BstrFromAnsi(c.text.c_str());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::u16string(result, SysStringLen(result)), c.wide);
    SysFreeString(result);
}

INSTANTIATE_TEST_SUITE_P(Table, NarrowToWide, ::testing::ValuesIn(kNarrowCases),
                         [](const ::testing::TestParamInfo<NarrowCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BstrFromAnsi, NullPointerGivesNullBstr) {
    EXPECT_EQ(BstrFromAnsi(nullptr), nullptr);
}

// A text whose characters all need three bytes outgrows 2 x (n + 1) bytes;
// it still converts, byte for byte.
TEST(AnsiFromBstr, LongCjkTextConverts) {
    // 300 characters need 900 bytes, but 2 x (300 + 1) is only 602.
    std::u16string wide(300, u'\u8a9e');
    Bstr source(wide.c_str());
    ConversionScratch scratch;
    const char* text = AnsiFromBstr(source.get(), scratch);
    ASSERT_NE(text, nullptr);
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += "\xe8\xaa\x9e";
    EXPECT_EQ(std::string(text), expected);
}

// The text lives in the scratch until the caller is done: two conversions
// with two scratches stay apart.
TEST(AnsiFromBstr, EachScratchKeepsItsText) {
    Bstr first(u"first");
    Bstr second(u"second");
    ConversionScratch a;
    ConversionScratch b;
    // Both conversions run before either text is checked, so storage shared between them would
    // show up as a changed x.
    const char* x = AnsiFromBstr(first.get(), a);
    const char* y = AnsiFromBstr(second.get(), b);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_STREQ(x, "first");
    EXPECT_STREQ(y, "second");
}

TEST(Utf8FromBstr, ReplacesTheWholeTarget) {
    Bstr source(u"new");
    std::string target = "a much longer old text";
    EXPECT_NE(Utf8FromBstr(source.get(), target), 0);
    EXPECT_EQ(target, "new");
}

} // namespace
