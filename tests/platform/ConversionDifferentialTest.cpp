// WideCharToMultiByte and MultiByteToWideChar against a plain character-by-
// character conversion: the same count, last error and bytes written (also on
// failure) for random and edge-case inputs, every length form and buffer size.
#include "TestSupport.h"

#include <TextUtilities.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point at data[i] by Unicode's maximal-subpart rule; valid=false for
// an ill-formed sequence, which gives U+FFFD.
size_t refDecodeUtf8(const unsigned char* data, size_t size, size_t i, char32_t& cp, bool& valid) {
    // Returns the number of bytes consumed, at least 1, so the caller's loop always advances. The
    // caller must pass i < size.
    const unsigned char b0 = data[i];
    valid = true;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t need;
    // Range allowed for the first continuation byte; some lead bytes narrow it below. Later
    // continuation bytes take the full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // After E0 a second byte below A0 would be an overlong form of a character that fits in
        // two bytes.
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        // After ED a second byte above 9F would encode a surrogate, D800 to DFFF.
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // After F0 a second byte below 90 would encode a value under 0x10000, which fits in three
        // bytes.
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        // After F4 a second byte above 8F would pass U+10FFFF, the last code point.
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes without a lead, C0, C1 and F5 to FF are each replaced on their own.
        valid = false;
        cp = kReplacement;
        return 1;
    }
    size_t used = 1;
    for (size_t k = 0; k < need; ++k) {
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        // The offending byte is not consumed but starts the next character. E2 82 41 gives one
        // U+FFFD for the first two bytes and then 'A'; E0 80 AF gives three, since 80 already
        // fails after E0.
        if (i + used >= size || data[i + used] < min || data[i + used] > max) {
            valid = false;
            cp = kReplacement;
            return used;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (data[i + used] & 0x3F);
        ++used;
    }
    return used;
}

// The conversion loops of both routines, one character at a time, for the
// arguments that pass the routines' parameter checks.
int refMultiByteToWideChar(DWORD flags, const char* text, int length, OLECHAR* out, int capacity) {
    const auto* data = reinterpret_cast<const unsigned char*>(text);
    // With length -1 the terminating NUL belongs to the input, so it is converted and counted like
    // any other character.
    const size_t size = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    size_t count = 0;
    // Capacity 0 is the size query: units are counted but not stored, and out may be null.
    // Otherwise a full buffer gives false, and the units stored before that stay there.
    auto put = [&](char16_t unit) {
        if (capacity != 0) {
            if (count >= static_cast<size_t>(capacity)) {
                return false;
            }
            out[count] = unit;
        }
        ++count;
        return true;
    };
    for (size_t i = 0; i < size;) {
        char32_t cp;
        bool valid;
        i += refDecodeUtf8(data, size, i, cp, valid);
        if (!valid && strict) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and the low ten bits are 0x200. With
        // room for one unit, the high surrogate is stored before the second put fails, and the
        // comparison expects the same of the real routine.
        const bool ok = cp >= 0x10000
                            ? put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10))) &&
                                  put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)))
                            : put(static_cast<char16_t>(cp));
        if (!ok) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    return static_cast<int>(count);
}

// Reverse direction, with the same rules for length -1 and capacity 0. Decoding and encoding come
// from textutil; what is spelled out here is the order of checks, errors and writes.
int refWideCharToMultiByte(DWORD flags, const OLECHAR* text, int length, char* out, int capacity) {
    size_t size = 0;
    if (length == -1) {
        while (text[size] != 0) {
            ++size;
        }
        ++size;
    } else {
        size = static_cast<size_t>(length);
    }
    const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
    size_t count = 0;
    const auto unitAt = [text](size_t k) { return char32_t(text[k]); };
    for (size_t i = 0; i < size;) {
        char32_t cp;
        bool valid;
        i += textutil::ReadUtf16(unitAt, i, size, cp, valid);
        // Strict mode is checked before the buffer size, so an invalid character that also would
        // not fit reports the translation error.
        if (!valid && strict) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        unsigned char bytes[4];
        const size_t n = textutil::EncodeUtf8(cp, bytes);
        if (capacity != 0) {
            // A character is written whole or not at all: with two bytes left, a three-byte
            // character fails and leaves both untouched. This differs from the surrogate pairs in
            // the other direction.
            if (count + n > static_cast<size_t>(capacity)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(out + count, bytes, n);
        }
        count += n;
    }
    return static_cast<int>(count);
}

// Texts built from runs that exercise the block-wise ASCII path and its edges:
// long ASCII runs, single non-ASCII units at any offset, NULs, and for UTF-8
// ill-formed and truncated sequences.
class Inputs {
public:
    // A fixed seed repeats the same sequence of texts, so a failure can be reproduced.
    explicit Inputs(unsigned seed) : m_random(seed) {}

    // Joins 0 to 12 random pieces, so the empty text occurs too. ASCII runs have three of the ten
    // cases, to make long stretches common between the special units.
    std::u16string utf16() {
        std::u16string text;
        const size_t pieces = pick(0, 12);
        for (size_t p = 0; p < pieces; ++p) {
            switch (pick(0, 9)) {
            case 0:
            case 1:
            case 2:
                // The upper limit is first drawn as 40 or 300, then the length up to it, which
                // mixes short runs with ones spanning many blocks.
                for (size_t n = pick(0, pick(0, 1) != 0 ? 40 : 300); n > 0; --n) {
                    // NUL is left out here because it ends the input in the -1 form; it has a case
                    // of its own.
                    text += static_cast<char16_t>(pick(1, 0x7F));
                }
                break;
            case 3:
                text += static_cast<char16_t>(pick(0x80, 0x7FF));
                break;
            case 4:
                text += static_cast<char16_t>(pick(0x800, 0xD7FF));
                break;
            case 5:
                text += static_cast<char16_t>(pick(0xE000, 0xFFFF));
                break;
            case 6: // a pair, or a surrogate on its own
                text += static_cast<char16_t>(pick(0xD800, 0xDBFF));
                // Two times in three a low surrogate follows. Otherwise the high one stands alone,
                // unless the next piece happens to begin with a low one.
                if (pick(0, 2) != 0) {
                    text += static_cast<char16_t>(pick(0xDC00, 0xDFFF));
                }
                break;
            case 7:
                text += static_cast<char16_t>(pick(0xDC00, 0xDFFF));
                break;
            case 8:
                text += u'\0';
                break;
            default:
                // The last ASCII value and the first one beyond it.
                text += static_cast<char16_t>(pick(0, 1) != 0 ? 0x7F : 0x80);
                break;
            }
        }
        return text;
    }

    std::string utf8() {
        // The first four are well formed, ending with U+10FFFF. The others are overlong,
        // surrogate, out of range, truncated, or made of bytes that cannot start a character.
        static const char* const kSequences[] = {
            "\xC3\xA9",
            "\xE2\x82\xAC",
            "\xF0\x9F\x98\x80",
            "\xF4\x8F\xBF\xBF",
            "\xC0\x80",
            "\xC1\xBF",
            "\xE0\x80\xAF",
            "\xED\xA0\x80",
            "\xF4\x90\x80\x80",
            "\xF5\x80\x80\x80",
            "\xE2\x82",
            "\xF0\x9F\x98",
            "\x80",
            "\xBF\xBF",
            "\xFE",
            "\xFF",
        };
        std::string text;
        const size_t pieces = pick(0, 12);
        for (size_t p = 0; p < pieces; ++p) {
            switch (pick(0, 6)) {
            case 0:
            case 1:
            case 2:
                for (size_t n = pick(0, pick(0, 1) != 0 ? 40 : 300); n > 0; --n) {
                    text += static_cast<char>(pick(1, 0x7F));
                }
                break;
            case 3:
                text += kSequences[pick(0, sizeof kSequences / sizeof kSequences[0] - 1)];
                break;
            case 4:
                for (size_t n = pick(1, 4); n > 0; --n) {
                    // Random high bytes may form valid sequences by chance, also together with the
                    // pieces around them.
                    text += static_cast<char>(pick(0x80, 0xFF));
                }
                break;
            case 5:
                text += '\0';
                break;
            default:
                text += static_cast<char>(pick(0, 1) != 0 ? 0x7F : 0x80);
                break;
            }
        }
        return text;
    }

    // Both ends are included, and lo must not exceed hi.
    size_t pick(size_t lo, size_t hi) {
        return std::uniform_int_distribution<size_t>(lo, hi)(m_random);
    }

private:
    std::mt19937 m_random;
};

// Last error set before each call, so that a routine which leaves it alone can be told from one
// that resets it to 0.
constexpr DWORD kUntouched = 0xC0FFEE;
// Counted in units, not bytes, so a wide target has 48 guard bytes behind it.
constexpr size_t kGuard = 24;

struct Outcome {
    int result;
    DWORD error;
    std::vector<unsigned char> bytes; // the whole target with its guard
};

// Runs one conversion into a patterned buffer and keeps everything the call could have changed.
// Both implementations go through here, so equal outcomes also mean equal partial writes and an
// equal guard area.
template <typename Unit, typename Call> Outcome run(size_t capacity, Call call) {
    // The cast cuts the pattern to 0x5A for char, so both unit types start with the same byte
    // pattern.
    std::vector<Unit> target(capacity + kGuard, static_cast<Unit>(0x5A5A));
    SetLastError(kUntouched);
    Outcome o;
    // The size query passes a null target, yet the buffer is still recorded and must come out
    // unchanged.
    o.result = call(capacity == 0 ? nullptr : target.data(), static_cast<int>(capacity));
    // Read straight after the call, before the allocation below could disturb it.
    o.error = GetLastError();
    const auto* raw = reinterpret_cast<const unsigned char*>(target.data());
    o.bytes.assign(raw, raw + target.size() * sizeof(Unit));
    return o;
}

// Describes the call only when the outcomes differ.
template <typename Describe>
void expectSame(const Outcome& ours, const Outcome& ref, Describe what) {
    if (ours.result != ref.result || ours.error != ref.error || ours.bytes != ref.bytes) {
        ADD_FAILURE() << what() << ": returned " << ours.result << " (expected " << ref.result
                      << "), last error " << ours.error << " (expected " << ref.error << ")"
                      << (ours.bytes == ref.bytes ? "" : ", the bytes written differ");
    }
}

// Buffer sizes around the needed one: the size query, exact, one short, a
// random short one and a larger one.
std::vector<size_t> capacities(Inputs& inputs, int needed) {
    // For 10 needed units the sizes are 0, 17, 10, a random one from 1 to 10, and 9. When the
    // reference failed, needed is 0 and only 0 and 7 remain.
    const size_t n = static_cast<size_t>(needed > 0 ? needed : 0);
    std::vector<size_t> sizes = {0, n + 7};
    if (n > 0) {
        sizes.push_back(n);
        sizes.push_back(inputs.pick(1, n));
    }
    if (n > 1) {
        sizes.push_back(n - 1);
    }
    return sizes;
}

std::string describe(const std::u16string& text) {
    std::string out;
    char hex[8];
    for (char16_t unit : text) {
        std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
        out += hex;
    }
    return out;
}

std::string describe(const std::string& text) {
    std::string out;
    char hex[8];
    for (char byte : text) {
        // Without the cast a negative char would be widened with its sign and print as FFFFFFE9
        // instead of E9.
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(byte));
        out += hex;
    }
    return out;
}

// Runs one text through every mix of code page, strictness, length form and buffer size, comparing
// the system routine with the reference each time.
void compareWide(const std::u16string& text) {
    std::u16string terminated = text;
    terminated += u'\0';
    // The reference takes no code page, so CP_ACP is expected to behave exactly like UTF-8.
    for (UINT codePage : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
        for (DWORD flags : {DWORD{0}, DWORD{WC_ERR_INVALID_CHARS}}) {
            // With the explicit length, embedded NULs are converted as well; with -1 the input
            // ends at the first one.
            for (int length : {static_cast<int>(text.size()), -1}) {
                // A length of 0 is outside what the references handle. An empty text is still
                // tested through -1, where just the NUL is converted.
                if (length == 0) {
                    continue;
                }
                const int needed =
                    refWideCharToMultiByte(flags, terminated.data(), length, nullptr, 0);
                // Used only to draw the random buffer size. Seeding it from the text size and
                // flags gives the same sizes again when a failing text is rerun.
                Inputs sizes(static_cast<unsigned>(text.size() * 31 + flags));
                for (size_t capacity : capacities(sizes, needed)) {
                    const Outcome ours = run<char>(capacity, [&](char* out, int cap) {
                        return WideCharToMultiByte(codePage, flags, terminated.data(), length, out,
                                                   cap, nullptr, nullptr);
                    });
                    const Outcome ref = run<char>(capacity, [&](char* out, int cap) {
                        return refWideCharToMultiByte(flags, terminated.data(), length, out, cap);
                    });
                    expectSame(ours, ref, [&] {
                        return "WideCharToMultiByte cp " + std::to_string(codePage) + " flags " +
                               std::to_string(flags) + " length " + std::to_string(length) +
                               " capacity " + std::to_string(capacity) + " of " + describe(text);
                    });
                }
            }
        }
    }
}

void compareNarrow(const std::string& text) {
    // The explicit size keeps embedded NULs in the copy and adds the terminator that the -1 form
    // relies on.
    const std::string terminated(text.c_str(), text.size() + 1);
    for (UINT codePage : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
        for (DWORD flags : {DWORD{0}, DWORD{MB_ERR_INVALID_CHARS}}) {
            for (int length : {static_cast<int>(text.size()), -1}) {
                if (length == 0) {
                    continue;
                }
                const int needed =
                    refMultiByteToWideChar(flags, terminated.data(), length, nullptr, 0);
                Inputs sizes(static_cast<unsigned>(text.size() * 31 + flags));
                for (size_t capacity : capacities(sizes, needed)) {
                    const Outcome ours = run<OLECHAR>(capacity, [&](OLECHAR* out, int cap) {
                        return MultiByteToWideChar(codePage, flags, terminated.data(), length, out,
                                                   cap);
                    });
                    const Outcome ref = run<OLECHAR>(capacity, [&](OLECHAR* out, int cap) {
                        return refMultiByteToWideChar(flags, terminated.data(), length, out, cap);
                    });
                    expectSame(ours, ref, [&] {
                        return "MultiByteToWideChar cp " + std::to_string(codePage) + " flags " +
                               std::to_string(flags) + " length " + std::to_string(length) +
                               " capacity " + std::to_string(capacity) + " of " + describe(text);
                    });
                }
            }
        }
    }
}

TEST(ConversionDifferential, RandomUtf16MatchesTheCharacterByCharacterConversion) {
    Inputs inputs(20261222);
    // Stops after the first failing text, since one text can already report many differing
    // combinations.
    for (int i = 0; i < 5000 && !HasFailure(); ++i) {
        compareWide(inputs.utf16());
    }
}

TEST(ConversionDifferential, RandomUtf8MatchesTheCharacterByCharacterConversion) {
    Inputs inputs(12222026);
    for (int i = 0; i < 5000 && !HasFailure(); ++i) {
        compareNarrow(inputs.utf8());
    }
}

// One unit or sequence of each kind at every offset of an ASCII text longer
// than several blocks, so that it lands at each position within a block, at a
// block's edges and in the tail.
TEST(ConversionDifferential, EachKindOfCharacterAtEveryOffsetOfAnAsciiText) {
    // The NUL is built by count because a literal would end at it and give an empty string. The
    // last entry is a high surrogate followed by an ordinary letter.
    const std::u16string wide[] = {u"\u00e9",
                                   u"\u20ac",
                                   u"\U0001F600",
                                   std::u16string{0xD800},
                                   std::u16string{0xDC00},
                                   std::u16string(1, u'\0'),
                                   u"\u0080",
                                   std::u16string{0xDBFF, u'a'}};
    const std::string narrow[] = {"\xC3\xA9",    "\xF0\x9F\x98\x80",   "\xE2\x82", "\x80",
                                  "\xFF",        std::string(1, '\0'), "\xC0\x80", "\xED\xBF\xBF",
                                  "\xF0\x9F\x98"};
    const size_t kLength = 70;
    // Includes at == kLength, which puts the piece at the very end, where truncated sequences and
    // lone surrogates meet the end of the input.
    for (size_t at = 0; at <= kLength && !HasFailure(); ++at) {
        for (const std::u16string& piece : wide) {
            std::u16string text(kLength, u'x');
            text.insert(at, piece);
            compareWide(text);
        }
        for (const std::string& piece : narrow) {
            std::string text(kLength, 'x');
            text.insert(at, piece);
            compareNarrow(text);
        }
    }
}

TEST(ConversionDifferential, LongAsciiTextsOfEveryLengthAroundABlock) {
    for (size_t length = 1; length <= 100 && !HasFailure(); ++length) {
        std::u16string wide;
        std::string narrow;
        for (size_t i = 0; i < length; ++i) {
            // Cycles through the 95 printable characters from 0x20 to 0x7E, so a unit copied to
            // the wrong place shows up, as it would not in a text of equal letters.
            wide += static_cast<char16_t>(0x20 + i % 0x5F);
            narrow += static_cast<char>(0x20 + i % 0x5F);
        }
        compareWide(wide);
        compareNarrow(narrow);
    }
}

} // namespace
