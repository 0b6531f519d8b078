/*
 * Turns the top-level string entries of a property list into JSON text in two passes. The first
 * adds up the exact size of the report; the second writes it through ReportText into the memory
 * that the caller's place function returns for that size. ReportText checks no bounds, so
 * escapedSize and escapeExtra must agree byte for byte with what escaped and escape write. A
 * change to one side alone would overrun the memory or leave part of it unwritten.
 */
#include "ManifestReport.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "JsonEscape.h"
#include "Plist.h"

#include <TextUtilities.h>

namespace {

using json_escape::kBlock;

// What the escape of c adds to its one byte: "\u" and four hexadecimal
// digits, or a reverse solidus.
size_t escapeExtra(unsigned char c) {
    // A line feed becomes two bytes, one more than before; byte 0x01 becomes six, five more. The
    // cases must match those in escape.
    switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
        return 1;
    default:
        return 5;
    }
}

// The size of text written as JSON string content.
size_t escapedSize(std::string_view text) {
    size_t size = text.size();
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; static_cast<size_t>(end - p) >= kBlock; p += kBlock) {
        // After a hit at index 15 the search starts at 16, which firstToEscape allows and answers
        // with kBlock, ending the loop.
        for (unsigned at = json_escape::firstToEscape(p, 0); at != kBlock;
             at = json_escape::firstToEscape(p, at + 1))
            size += escapeExtra(static_cast<unsigned char>(p[at]));
    }
    // Fewer than kBlock bytes remain, so loading a block from p would read past the text.
    for (; p != end; ++p) {
        if (json_escape::needsEscape(static_cast<unsigned char>(*p)))
            size += escapeExtra(static_cast<unsigned char>(*p));
    }
    return size;
}

// The report text, written straight into memory of its exact size.
class ReportText {
public:
    explicit ReportText(char* out) : m_out(out) {}

    // N counts the terminating null, which is not written.
    template <size_t N> void literal(const char (&text)[N]) { put(text, N - 1); }

    // Appends text as JSON string content: quotation mark, reverse solidus and
    // every byte below 0x20 escaped, all other bytes copied unchanged.
    void escaped(std::string_view text) {
        const char* p = text.data();
        const char* const end = p + text.size();
        // A text this short has no whole block, and the tail search below, which steps back kBlock
        // bytes from the end, would start before the text.
        if (text.size() < kBlock) {
            for (; p != end; ++p) {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (json_escape::needsEscape(c))
                    escape(c);
                else
                    *m_out++ = static_cast<char>(c);
            }
            return;
        }
        // Runs without escapes are copied whole.
        for (;;) {
            const size_t left = static_cast<size_t>(end - p);
            unsigned at;
            if (left >= kBlock) {
                at = json_escape::firstToEscape(p, 0);
                if (at == kBlock) {
                    std::memcpy(m_out, p, kBlock);
                    p += kBlock;
                    m_out += kBlock;
                    continue;
                }
            } else {
                if (left == 0)
                    return;
                // The last block of the text, of which the bytes before p are done.
                const unsigned done = kBlock - static_cast<unsigned>(left);
                // For 20 bytes without escapes, the first 16 are copied and left is 4, so done is
                // 12 and the search covers only the last 4 bytes of the block. A hit at index 14
                // would give at = 2, counted from p.
                at = json_escape::firstToEscape(end - kBlock, done);
                at = at == kBlock ? static_cast<unsigned>(left) : at - done;
                // A hit gives at most left - 1, so this equality means that nothing in the tail
                // needs an escape.
                if (at == left) {
                    put(p, left);
                    return;
                }
            }
            // p[at] needs an escape here; the at bytes before it, perhaps none, are copied as they
            // are.
            put(p, at);
            p += at;
            escape(static_cast<unsigned char>(*p++));
        }
    }

    char* end() const { return m_out; }

private:
    void put(const char* text, size_t size) {
        std::memcpy(m_out, text, size);
        m_out += size;
    }

    void escape(unsigned char c) {
        switch (c) {
        case '"':
            put("\\\"", 2);
            break;
        case '\\':
            put("\\\\", 2);
            break;
        case '\b':
            put("\\b", 2);
            break;
        case '\t':
            put("\\t", 2);
            break;
        case '\n':
            put("\\n", 2);
            break;
        case '\f':
            put("\\f", 2);
            break;
        case '\r':
            put("\\r", 2);
            break;
        default: {
            // Only bytes below 0x20 come here, so the first two digits are 0; 0x1F takes the
            // digits for 1 and 15.
            const char sequence[] = {'\\',
                                     'u',
                                     '0',
                                     '0',
                                     textutil::kLowerHexDigits[c >> 4],
                                     textutil::kLowerHexDigits[c & 0x0F]};
            put(sequence, sizeof sequence);
            break;
        }
        }
    }

    // Where the next byte goes; the end of the memory is not known here.
    char* m_out;
};

} // namespace

void WriteManifestReport(const std::string& path, const ReportPlace& place) {
    static const char kHead[] = "{\n\t\"properties\":\n\t{";
    static const char kTail[] = "\n\t}\n}";
    static const char kLineStart[] = "\n\t\t\"";
    static const char kBetween[] = "\":\"";
    static const char kLineEnd[] = "\",";
    // The 3 takes off the terminating nulls: 4 + 3 + 2 characters, 9 for each line.
    static const size_t kLineFrame = sizeof kLineStart + sizeof kBetween + sizeof kLineEnd - 3;

    // Values of every other kind are left out.
    Plist::useTopLevelStrings(path, [&place](const std::vector<Plist::StringProperty>& properties) {
        // The last line has no comma.
        size_t size = sizeof kHead + sizeof kTail - 2 - (properties.empty() ? 0 : 1);
        // One property with key "a" and value "b" gives 19 + 5 - 1 for the frame, then 9 + 1 + 1,
        // in all 34 bytes.
        for (const Plist::StringProperty& property : properties)
            size += kLineFrame + escapedSize(property.key) + escapedSize(property.value);
        // place must return room for size bytes, as everything below is written there unchecked.
        ReportText text(place(size));
        text.literal(kHead);
        for (size_t i = 0; i < properties.size(); ++i) {
            text.literal(kLineStart);
            text.escaped(properties[i].key);
            text.literal(kBetween);
            text.escaped(properties[i].value);
            if (i + 1 < properties.size())
                text.literal(kLineEnd);
            else
                text.literal("\"");
        }
        text.literal(kTail);
    });
}

std::string BuildManifestReport(const std::string& path) {
    std::string report;
    WriteManifestReport(path, [&report](size_t size) {
        // The string gets its final length first, so the text is written into its own buffer,
        // which does not move while the report is written.
        report.resize(size);
        return &report[0];
    });
    return report;
}
