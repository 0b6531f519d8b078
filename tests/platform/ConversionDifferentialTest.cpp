// WideCharToMultiByte against a plain character-by-character conversion, and
// MultiByteToWideChar against UTF-8 decoded by Python's codecs: the same count,
// last error and bytes written (also on failure) for random and edge-case
// inputs, every length form and buffer size.
#include "TestSupport.h"

#include <TextUtilities.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// UTF-8 as Python's codecs decode it (tests/fixtures/utf8/make-decoded.py):
// the UTF-16 with one U+FFFD per maximal subpart of an ill-formed sequence,
// and how many of those units come before the first one (-1 if none).
struct Decoded {
    std::u16string units;
    long firstError = -1;
};

const std::map<std::string, Decoded>& pythonDecoded() {
    static const std::map<std::string, Decoded> table = [] {
        std::map<std::string, Decoded> entries;
        std::ifstream file(TRAVIN_UTF8_FIXTURE);
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            std::string bytes, units, first;
            fields >> bytes >> units >> first;
            std::string key;
            for (size_t k = 0; bytes != "." && k + 1 < bytes.size(); k += 2) {
                key += static_cast<char>(std::stoul(bytes.substr(k, 2), nullptr, 16));
            }
            Decoded decoded;
            for (size_t k = 0; units != "." && k < units.size(); k += 5) {
                decoded.units += static_cast<char16_t>(std::stoul(units.substr(k, 4), nullptr, 16));
            }
            decoded.firstError = first == "-" ? -1 : std::stol(first);
            entries[key] = decoded;
        }
        return entries;
    }();
    return table;
}

// The fixture's entry for text, or one put together from the entries of its
// non-ASCII runs: an ASCII byte never belongs to a sequence and ends every
// ill-formed one, so decoding splits there.
Decoded expectedDecoding(const std::string& text) {
    const auto& table = pythonDecoded();
    if (const auto whole = table.find(text); whole != table.end()) {
        return whole->second;
    }
    Decoded decoded;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            decoded.units += static_cast<char16_t>(text[i++]);
            continue;
        }
        size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
            ++end;
        }
        const auto run = table.find(text.substr(i, end - i));
        if (run == table.end()) {
            ADD_FAILURE() << "no decoding in the fixture for a run of " << end - i << " bytes";
            return decoded;
        }
        if (decoded.firstError < 0 && run->second.firstError >= 0) {
            decoded.firstError = static_cast<long>(decoded.units.size()) + run->second.firstError;
        }
        decoded.units += run->second.units;
        i = end;
    }
    return decoded;
}

// What MultiByteToWideChar must do with the fixture's decoding, for the
// arguments that pass its parameter checks: units are written in order until
// the buffer is full or, with MB_ERR_INVALID_CHARS, an ill-formed sequence.
int refMultiByteToWideChar(DWORD flags, const char* text, int length, OLECHAR* out, int capacity) {
    const size_t size = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    const Decoded decoded = expectedDecoding(std::string(text, size));
    const bool fails = (flags & MB_ERR_INVALID_CHARS) != 0 && decoded.firstError >= 0;
    const size_t written = fails ? static_cast<size_t>(decoded.firstError) : decoded.units.size();
    if (capacity != 0) {
        const size_t room = static_cast<size_t>(capacity);
        std::copy_n(decoded.units.data(), std::min(written, room), out);
        if (written > room) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    if (fails) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return static_cast<int>(decoded.units.size());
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

// UTF-16 texts built from runs that exercise the block-wise ASCII path and its
// edges: long ASCII runs, single non-ASCII units at any offset, NULs, lone
// surrogates.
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

// Every string of the fixture: hand-picked edge cases and random mixes of
// well-formed text and each kind of fault, the NUL-terminated form for those
// that end in their only NUL.
TEST(ConversionDifferential, Utf8MatchesPythonsCodecs) {
    ASSERT_GT(pythonDecoded().size(), 1000u);
    for (const auto& entry : pythonDecoded()) {
        if (!entry.first.empty()) {
            compareNarrow(entry.first);
        }
        if (HasFailure()) {
            break;
        }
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
