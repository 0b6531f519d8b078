// The boundary conversions against their plain forms (a NUL-terminated size
// query, a zeroed buffer, a copy) on random texts: the same result, the same
// text and the same last error.
#include "Conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Returns 1 on success and 0 on failure, and leaves target alone when it fails. The length -1
// makes the system call read up to the first NUL, so a BSTR with an embedded NUL is cut there, and
// the size it reports includes the terminator: 4 for "abc".
int PlainUtf8FromBstr(BSTR source, std::string& target) {
    if (source == nullptr)
        return 0;
    int size = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, 0, source, -1, buffer.data(), size, nullptr, nullptr) == 0)
        return 0;
    buffer.back() = '\0';
    // Assigning from a char pointer stops at the terminator, so the extra byte counted in size
    // does not end up in the string.
    target.assign(buffer.data());
    return 1;
}

// Passing c_str() with -1 cuts the text at its first zero byte, even though std::string could hold
// more. The caller owns the BSTR in target and must free it.
bool PlainBstrFromUtf8(const std::string& source, BSTR* target) {
    int size = MultiByteToWideChar(CP_UTF8, 0, source.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return false;
    std::vector<OLECHAR> buffer(static_cast<size_t>(size));
    int converted = MultiByteToWideChar(CP_UTF8, 0, source.c_str(), -1, buffer.data(), size);
    buffer.back() = 0;
    *target = SysAllocString(buffer.data());
    return converted != 0 && *target != nullptr;
}

BSTR PlainBstrFromAnsi(const char* source) {
    if (source == nullptr)
        return nullptr;
    size_t n = static_cast<size_t>(lstrlenA(source));
    // The terminator is converted too, hence n + 1. The buffer starts zeroed, so when several
    // bytes become one unit the rest stays 0 and SysAllocString stops at the first of them.
    int units = static_cast<int>(n + 1);
    std::vector<OLECHAR> buffer(n + 1);
    if (MultiByteToWideChar(CP_ACP, 0, source, units, buffer.data(), units) == 0)
        return nullptr;
    buffer.back() = 0;
    return SysAllocString(buffer.data());
}

// Makes a null BSTR differ from an empty one in comparisons, although SysStringLen gives 0 for
// both. Using the stored length also keeps text behind an embedded NUL, so a difference there is
// noticed.
std::u16string Text(BSTR b) {
    return b == nullptr ? u"(null)" : std::u16string(b, SysStringLen(b));
}

// Makes the test inputs. Each test passes a fixed seed, so a failing input comes up again when the
// test is repeated with the same standard library.
class Random {
public:
    explicit Random(unsigned seed) : m_random(seed) {}
    size_t Pick(size_t lo, size_t hi) {
        return std::uniform_int_distribution<size_t>(lo, hi)(m_random);
    }

    // ASCII runs, other BMP characters, pairs, lone surrogates and NULs.
    std::u16string Wide() {
        std::u16string text;
        // Zero pieces is a possible draw, so empty texts are among the inputs.
        for (size_t pieces = Pick(0, 10); pieces > 0; --pieces) {
            switch (Pick(0, 5)) {
            case 0:
            case 1:
                for (size_t n = Pick(0, 80); n > 0; --n)
                    text += static_cast<char16_t>(Pick(1, 0x7f));
                break;
            case 2:
                text += static_cast<char16_t>(Pick(0x80, 0xd7ff));
                break;
            case 3:
                // Draws any surrogate, high or low. It is usually unpaired, but two such pieces in
                // a row can also form a valid pair.
                text += static_cast<char16_t>(Pick(0xd800, 0xdfff));
                break;
            case 4:
                text += u"\U0001F600";
                break;
            default:
                text += u'\0';
                break;
            }
        }
        return text;
    }

    // ASCII runs, well-formed and ill-formed sequences, zero bytes.
    std::string Narrow() {
        std::string text;
        for (size_t pieces = Pick(0, 10); pieces > 0; --pieces) {
            switch (Pick(0, 4)) {
            case 0:
            case 1:
                for (size_t n = Pick(0, 80); n > 0; --n)
                    text += static_cast<char>(Pick(1, 0x7f));
                break;
            case 2:
                // Well-formed sequences of three and of four bytes; the second needs two UTF-16
                // units.
                text += Pick(0, 1) != 0 ? "\xe6\x97\xa5" : "\xf0\x9f\x98\x80";
                break;
            case 3:
                // One byte from the upper half, which is ill-formed UTF-8 unless its neighbours
                // happen to complete it.
                text += static_cast<char>(Pick(0x80, 0xff));
                break;
            default:
                text += '\0';
                break;
            }
        }
        return text;
    }

private:
    std::mt19937 m_random;
};

// Set as the last error before a conversion, so that a call which leaves the error alone can be
// told from one that sets it, even to 0.
constexpr DWORD kUntouched = 0xC0FFEE;

TEST(ConversionsDifferential, Utf8FromBstrMatchesThePlainConversion) {
    Random random(4242);
    // Stops after the first failing input, so one fault does not print thousands of messages.
    for (int i = 0; i < 3000 && !HasFailure(); ++i) {
        const std::u16string wide = random.Wide();
        BSTR source = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        ASSERT_NE(source, nullptr);
        // Both targets start with the same text. If one conversion writes to its target on a path
        // where the other leaves it alone, the strings differ.
        std::string ours = "unchanged";
        std::string plain = ours;
        SetLastError(kUntouched);
        const int ourResult = travin::Utf8FromBstr(source, ours);
        // Has to be read before the error is reset for the plain conversion, which must start from
        // the same state.
        const DWORD ourError = GetLastError();
        SetLastError(kUntouched);
        const int plainResult = PlainUtf8FromBstr(source, plain);
        EXPECT_EQ(ourResult, plainResult);
        EXPECT_EQ(ourError, GetLastError());
        EXPECT_EQ(ours, plain) << "input of " << wide.size() << " units";
        SysFreeString(source);
    }
}

// A BSTR of an odd byte count ends in a unit that holds the odd byte.
TEST(ConversionsDifferential, Utf8FromBstrOfAnOddByteCountMatchesThePlainConversion) {
    // The first payload gives its length explicitly, because the constructor without one would
    // stop at the zero byte. It also places a NUL inside the text, while the others try high bytes
    // and a text of a single byte.
    const std::string payloads[] = {
        std::string("ab\0cd", 5), "abc", "a\xe9\xd8", "x", std::string(33, 'q') + "\x80",
        std::string(3, '\0')};
    for (const std::string& payload : payloads) {
        BSTR source = SysAllocStringByteLen(payload.data(), static_cast<UINT>(payload.size()));
        ASSERT_NE(source, nullptr);
        std::string ours = "unchanged";
        std::string plain = ours;
        EXPECT_EQ(travin::Utf8FromBstr(source, ours), PlainUtf8FromBstr(source, plain));
        EXPECT_EQ(ours, plain) << payload.size() << " bytes";
        SysFreeString(source);
    }
}

// Texts whose characters meet the block boundaries of Utf8BlocksFromBstr.
std::vector<std::u16string> BlockCases() {
    const size_t b = travin::kUtf8BlockUnits;
    const std::u16string pair = u"\U0001F600";
    // One unit short of a block, so whatever is appended starts on the block's last unit. A pair
    // appended here has its high half at b - 1 and its low half at b, in the next block.
    const std::u16string ascii(b - 1, u'a');
    std::vector<std::u16string> cases = {
        u"",
        u"abc",
        u"caf\u00e9 \u65e5\u672c",
        std::u16string(3 * b + 5, u'x'),
        ascii + pair + u"z",                           // a pair split at the boundary
        std::u16string(b - 2, u'a') + pair + u"z",     // a pair that ends the block
        ascii + u"\xd800" + u"q",                      // a lone high at the boundary
        ascii + u"\xd800",                             // a lone high that ends the text
        std::u16string(b, u'a') + u"\xdc00" + u"q",    // a lone low after the boundary
        ascii + u"\xd800\xd800\xdc00",                 // a lone high, then a pair
        std::u16string(b + 3, u'a') + u'\0' + u"rest", // a NUL in the second block
        std::u16string(b, u'a') + u'\0' + u"rest",     // a NUL that starts a block
        std::u16string(5, u'a') + u'\0' + std::u16string(2 * b, u'b'),
        u'\0' + std::u16string(b, u'c'),
    };
    // Pairs without anything in between start at even positions, and behind the added 'x' at odd
    // ones. Whether the block size is even or odd, one of the two texts has a pair lying across
    // the first boundary.
    std::u16string pairs;
    while (pairs.size() < 2 * b + 7)
        pairs += pair;
    cases.push_back(pairs);
    cases.push_back(u'x' + pairs);
    return cases;
}

// Joins the pieces handed to the callback and records the largest of them. The result code goes
// out through a reference because the return value is the text.
std::string Blocks(BSTR source, int& result, size_t& largest) {
    std::string joined;
    largest = 0;
    result = travin::Utf8BlocksFromBstr(source, [&](const char* bytes, size_t size) {
        joined.append(bytes, size);
        largest = std::max(largest, size);
    });
    return joined;
}

TEST(ConversionsDifferential, Utf8BlocksFromBstrJoinToUtf8FromBstr) {
    std::vector<std::u16string> cases = BlockCases();
    Random random(777);
    for (int i = 0; i < 40; ++i) {
        std::u16string text;
        // At least three blocks long, so random characters meet several boundaries.
        while (text.size() < 3 * travin::kUtf8BlockUnits)
            text += random.Wide();
        cases.push_back(text);
    }
    for (const std::u16string& wide : cases) {
        BSTR source = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        ASSERT_NE(source, nullptr);
        // The joined blocks are compared with this string, so for an empty source Utf8FromBstr
        // must really clear it and not just return.
        std::string whole = "unchanged";
        const int wholeResult = travin::Utf8FromBstr(source, whole);
        int blockResult = -1;
        size_t largest = 0;
        SetLastError(kUntouched);
        const std::string joined = Blocks(source, blockResult, largest);
        // The block conversion must leave the last error as it was, also for ill-formed text.
        EXPECT_EQ(kUntouched, GetLastError());
        EXPECT_EQ(wholeResult, blockResult);
        EXPECT_EQ(whole, joined) << "input of " << wide.size() << " units";
        // A UTF-16 unit takes at most 3 bytes of UTF-8: a pair gives 4 bytes for two units, and a
        // lone surrogate becomes U+FFFD with 3.
        EXPECT_LE(largest, 3 * travin::kUtf8BlockUnits);
        SysFreeString(source);
    }

    int nullResult = -1;
    size_t largest = 0;
    // A null source gives result 0 and delivers no bytes.
    EXPECT_EQ("", Blocks(nullptr, nullResult, largest));
    EXPECT_EQ(0, nullResult);

    // A BSTR of an odd byte count reads NUL-terminated past its length.
    const std::string payloads[] = {std::string("ab\0cd", 5), "abc", "a\xe9\xd8"};
    for (const std::string& payload : payloads) {
        BSTR source = SysAllocStringByteLen(payload.data(), static_cast<UINT>(payload.size()));
        ASSERT_NE(source, nullptr);
        std::string whole;
        int blockResult = -1;
        EXPECT_EQ(travin::Utf8FromBstr(source, whole), 1);
        EXPECT_EQ(whole, Blocks(source, blockResult, largest)) << payload.size() << " bytes";
        EXPECT_EQ(1, blockResult);
        SysFreeString(source);
    }
}

// ASCII broken by one unit at every offset of the first 16-unit groups and
// around a block's end: the units that narrow at once and the ones that do
// not must give the text that the whole conversion gives.
TEST(ConversionsDifferential, Utf8BlocksFromBstrOfAsciiBrokenAnywhere) {
    const size_t b = travin::kUtf8BlockUnits;
    const std::u16string breakers[] = {u"\u00e9",
                                       u"\u0080",
                                       u"\u007f",
                                       u"\u0100",
                                       u"\u0141",
                                       u"\uff20",
                                       u"\u7f41",
                                       u"\xd800",
                                       u"\xdc00",
                                       u"\U0001F600",
                                       std::u16string(1, u'\0')};
    std::vector<size_t> offsets;
    for (size_t at = 0; at < 48; ++at)
        offsets.push_back(at);
    for (size_t at = b - 33; at < b + 33; ++at)
        offsets.push_back(at);
    for (const size_t length : {size_t{64}, b + 40, 2 * b + 1}) {
        for (const std::u16string& breaker : breakers) {
            for (const size_t at : offsets) {
                if (at + breaker.size() > length)
                    continue;
                std::u16string wide(length, u'a');
                wide.replace(at, breaker.size(), breaker);
                BSTR source = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
                ASSERT_NE(source, nullptr);
                std::string plain = "unchanged";
                const int plainResult = PlainUtf8FromBstr(source, plain);
                int blockResult = -1;
                size_t largest = 0;
                SetLastError(kUntouched);
                const std::string joined = Blocks(source, blockResult, largest);
                EXPECT_EQ(kUntouched, GetLastError());
                EXPECT_EQ(plainResult, blockResult);
                EXPECT_TRUE(joined == plain) << "unit " << static_cast<unsigned>(breaker[0])
                                             << " at " << at << " of " << length;
                SysFreeString(source);
                if (HasFailure())
                    return;
            }
        }
    }
}

// Two conversions, one answer: the size query and then the conversion, as
// the plain form does it, against one conversion into room enough.
TEST(ConversionsDifferential, AnsiFromBstrMatchesThePlainConversion) {
    const auto plainAnsi = [](BSTR source, std::vector<char>& buffer) -> const char* {
        if (source == nullptr)
            return nullptr;
        const int units = lstrlenW(source) + 1;
        const int size =
            WideCharToMultiByte(CP_ACP, 0, source, units, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return nullptr;
        buffer.assign(static_cast<size_t>(size), '\0');
        if (WideCharToMultiByte(CP_ACP, 0, source, units, buffer.data(), size, nullptr, nullptr) ==
            0)
            return nullptr;
        buffer.back() = '\0';
        return buffer.data();
    };
    Random random(5151);
    std::vector<std::u16string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back(random.Wide());
    std::u16string pairs;
    std::u16string threes;
    for (int i = 0; i < 5000; ++i) {
        pairs += u"\U0001F600";
        threes += u"\u8a9e";
    }
    texts.push_back(pairs);
    texts.push_back(threes);
    texts.push_back(threes + u"\xd800");
    texts.push_back(u"\xdc00" + threes);
    travin::ConversionScratch reused;
    for (const std::u16string& wide : texts) {
        BSTR source = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        ASSERT_NE(source, nullptr);
        std::vector<char> buffer;
        SetLastError(kUntouched);
        const char* plain = plainAnsi(source, buffer);
        const DWORD plainError = GetLastError();
        SetLastError(kUntouched);
        const char* ours = travin::AnsiFromBstr(source, reused);
        EXPECT_EQ(plainError, GetLastError());
        ASSERT_EQ(plain == nullptr, ours == nullptr);
        if (plain != nullptr) {
            EXPECT_STREQ(ours, plain) << "input of " << wide.size() << " units";
        }
        SysFreeString(source);
        if (HasFailure())
            return;
    }
    SetLastError(kUntouched);
    EXPECT_EQ(travin::AnsiFromBstr(nullptr, reused), nullptr);
    EXPECT_EQ(kUntouched, GetLastError());
}

TEST(ConversionsDifferential, BstrFromUtf8AndBstrFromAnsiMatchThePlainConversions) {
    Random random(2424);
    for (int i = 0; i < 3000 && !HasFailure(); ++i) {
        const std::string narrow = random.Narrow();
        BSTR ours = nullptr;
        BSTR plain = nullptr;
        SetLastError(kUntouched);
        const bool ourResult = travin::BstrFromUtf8(narrow, &ours);
        const DWORD ourError = GetLastError();
        SetLastError(kUntouched);
        const bool plainResult = PlainBstrFromUtf8(narrow, &plain);
        EXPECT_EQ(ourResult, plainResult);
        EXPECT_EQ(ourError, GetLastError());
        EXPECT_EQ(Text(ours), Text(plain));
        SysFreeString(ours);
        SysFreeString(plain);

        SetLastError(kUntouched);
        ours = travin::BstrFromAnsi(narrow.c_str());
        const DWORD ourAnsiError = GetLastError();
        SetLastError(kUntouched);
        plain = PlainBstrFromAnsi(narrow.c_str());
        EXPECT_EQ(ourAnsiError, GetLastError());
        EXPECT_EQ(Text(ours), Text(plain));
        SysFreeString(ours);
        SysFreeString(plain);

        // The counted forms read their size bytes and no more: a window that
        // may end inside a sequence, followed by bytes that would continue it.
        const size_t size = random.Pick(0, narrow.size());
        const std::string window = narrow.substr(0, size);
        std::vector<char> held(window.begin(), window.end());
        held.insert(held.end(), {'\x80', '\xbf', 'x'});
        ours = nullptr;
        plain = nullptr;
        SetLastError(kUntouched);
        const bool countedResult = travin::BstrFromUtf8(held.data(), size, &ours);
        const DWORD countedError = GetLastError();
        SetLastError(kUntouched);
        EXPECT_EQ(countedResult, PlainBstrFromUtf8(window, &plain));
        EXPECT_EQ(countedError, GetLastError());
        EXPECT_EQ(Text(ours), Text(plain));
        SysFreeString(ours);
        SysFreeString(plain);

        SetLastError(kUntouched);
        ours = travin::BstrFromAnsi(held.data(), size);
        const DWORD countedAnsiError = GetLastError();
        SetLastError(kUntouched);
        plain = PlainBstrFromAnsi(window.c_str());
        EXPECT_EQ(countedAnsiError, GetLastError());
        EXPECT_EQ(Text(ours), Text(plain));
        SysFreeString(ours);
        SysFreeString(plain);
    }
}

// Texts written into the result and converted there, short and long enough
// to be converted in several pieces, some of them with no ASCII byte at all.
TEST(ConversionsDifferential, Utf8IntoBstrMatchesThePlainConversion) {
    Random random(2525);
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i)
        texts.push_back(random.Narrow());
    // Six texts of at least 300000 bytes, in addition to the short ones, to reach the conversion
    // in several pieces.
    for (int i = 0; i < 6; ++i) {
        std::string text;
        while (text.size() < 300000)
            text += random.Narrow();
        texts.push_back(text);
    }
    // Long runs of ill-formed bytes with one ASCII byte between them, at position 200000, so there
    // is hardly a place where the text can be divided at an ASCII character.
    texts.push_back(std::string(200000, '\xe9') + "x" + std::string(70000, '\x80'));
    std::string sequences;
    // The sequences are 3 bytes each, 300000 bytes on either side of the quote. A cut before the
    // quote at a byte count that is not a multiple of 3 would fall inside a character.
    for (int i = 0; i < 100000; ++i)
        sequences += "\xe6\x97\xa5";
    texts.push_back(sequences + "\"" + sequences);
    for (const std::string& text : texts) {
        // The writer is used in a fixed order: Allocate for the number of bytes, fill them, then
        // Finish to convert and hand over the BSTR. Each text gets a new writer.
        travin::Utf8IntoBstr writer;
        std::memcpy(writer.Allocate(text.size()), text.data(), text.size());
        BSTR ours = nullptr;
        BSTR plain = nullptr;
        const bool ourResult = writer.Finish(&ours);
        EXPECT_EQ(ourResult, PlainBstrFromUtf8(text, &plain));
        // Compared inside EXPECT_TRUE, so a mismatch prints the byte count and not two texts of
        // several hundred thousand characters.
        EXPECT_TRUE(Text(ours) == Text(plain)) << text.size() << " bytes";
        SysFreeString(ours);
        SysFreeString(plain);
        // Checked after both strings are freed, so stopping early leaks nothing.
        if (HasFailure())
            return;
    }
}

} // namespace
