#include "ManifestReport.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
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
        for (unsigned at = json_escape::firstToEscape(p, 0); at != kBlock;
             at = json_escape::firstToEscape(p, at + 1))
            size += escapeExtra(static_cast<unsigned char>(p[at]));
    }
    for (; p != end; ++p) {
        if (json_escape::needsEscape(static_cast<unsigned char>(*p)))
            size += escapeExtra(static_cast<unsigned char>(*p));
    }
    return size;
}

// The escape of c (one that needsEscape) into sequence; its length.
size_t escapeSequence(unsigned char c, char sequence[6]) {
    char shortForm = 0;
    switch (c) {
    case '"':
    case '\\':
        shortForm = static_cast<char>(c);
        break;
    case '\b':
        shortForm = 'b';
        break;
    case '\t':
        shortForm = 't';
        break;
    case '\n':
        shortForm = 'n';
        break;
    case '\f':
        shortForm = 'f';
        break;
    case '\r':
        shortForm = 'r';
        break;
    default:
        break;
    }
    sequence[0] = '\\';
    if (shortForm != 0) {
        sequence[1] = shortForm;
        return 2;
    }
    sequence[1] = 'u';
    sequence[2] = '0';
    sequence[3] = '0';
    sequence[4] = textutil::kLowerHexDigits[c >> 4];
    sequence[5] = textutil::kLowerHexDigits[c & 0x0F];
    return 6;
}

// The report text, written straight into memory of its exact size.
class ReportText {
public:
    explicit ReportText(char* out) : m_out(out) {}

    template <size_t N> void literal(const char (&text)[N]) { put(text, N - 1); }

    // Appends text as JSON string content: quotation mark, reverse solidus and
    // every byte below 0x20 escaped, all other bytes copied unchanged.
    void escaped(std::string_view text) {
        const char* p = text.data();
        const char* const end = p + text.size();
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
                at = json_escape::firstToEscape(end - kBlock, done);
                at = at == kBlock ? static_cast<unsigned>(left) : at - done;
                if (at == left) {
                    put(p, left);
                    return;
                }
            }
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
        char sequence[6];
        put(sequence, escapeSequence(c, sequence));
    }

    char* m_out;
};

// The report text handed on in pieces through a buffer: runs without
// escapes are found a block at a time and copied whole.
class ReportStream {
public:
    explicit ReportStream(const ReportSink& sink) : m_sink(sink), m_buffer(new char[kSize]) {}

    void put(const char* text, size_t size) {
        while (size > 0) {
            if (m_used == kSize)
                flush(false);
            const size_t piece = std::min(size, kSize - m_used);
            std::memcpy(m_buffer.get() + m_used, text, piece);
            m_used += piece;
            text += piece;
            size -= piece;
        }
    }
    template <size_t N> void literal(const char (&text)[N]) { put(text, N - 1); }

    void escaped(std::string_view text) {
        const char* p = text.data();
        const char* const end = p + text.size();
        const char* run = p;
        auto escapeAt = [&](const char* at) {
            put(run, static_cast<size_t>(at - run));
            char sequence[6];
            put(sequence, escapeSequence(static_cast<unsigned char>(*at), sequence));
            run = at + 1;
        };
        if (text.size() < kBlock) {
            for (; p != end; ++p) {
                if (json_escape::needsEscape(static_cast<unsigned char>(*p)))
                    escapeAt(p);
            }
        } else {
            for (; static_cast<size_t>(end - p) >= kBlock; p += kBlock) {
                for (unsigned at = json_escape::firstToEscape(p, 0); at != kBlock;
                     at = json_escape::firstToEscape(p, at + 1))
                    escapeAt(p + at);
            }
            if (p != end) {
                // The last block of the text, of which the bytes before p are done.
                const char* block = end - kBlock;
                const unsigned done = kBlock - static_cast<unsigned>(end - p);
                for (unsigned at = json_escape::firstToEscape(block, done); at != kBlock;
                     at = json_escape::firstToEscape(block, at + 1))
                    escapeAt(block + at);
            }
        }
        put(run, static_cast<size_t>(end - run));
    }

    // Hands on what is buffered; before the end, a UTF-8 sequence that the
    // next bytes may complete stays for the next piece.
    void flush(bool last) {
        const size_t open = last ? 0 : textutil::OpenUtf8Sequence(m_buffer.get(), m_used);
        if (m_used > open)
            m_sink(m_buffer.get(), m_used - open);
        std::memmove(m_buffer.get(), m_buffer.get() + m_used - open, open);
        m_used = open;
    }

private:
    // Large enough that a piece goes to a file in one write.
    static constexpr size_t kSize = size_t(1) << 18;
    const ReportSink& m_sink;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
};

const char kHead[] = "{\n\t\"properties\":\n\t{";
const char kTail[] = "\n\t}\n}";
const char kLineStart[] = "\n\t\t\"";
const char kBetween[] = "\":\"";
const char kLineEnd[] = "\",";

// The report's text, into a counted buffer or a stream alike. The last line
// has no comma.
template <class Text>
void WriteReportLines(Text& text, const std::vector<Plist::StringProperty>& properties) {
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
}

} // namespace

void StreamManifestReport(const std::string& path, const ReportSink& sink) {
    Plist::useTopLevelStrings(path, [&sink](const std::vector<Plist::StringProperty>& properties) {
        ReportStream text(sink);
        WriteReportLines(text, properties);
        text.flush(true);
    });
}

void WriteManifestReport(const std::string& path, const ReportPlace& place) {
    static const size_t kLineFrame = sizeof kLineStart + sizeof kBetween + sizeof kLineEnd - 3;

    // Values of every other kind are left out.
    Plist::useTopLevelStrings(path, [&place](const std::vector<Plist::StringProperty>& properties) {
        // The last line has no comma.
        size_t size = sizeof kHead + sizeof kTail - 2 - (properties.empty() ? 0 : 1);
        for (const Plist::StringProperty& property : properties)
            size += kLineFrame + escapedSize(property.key) + escapedSize(property.value);
        ReportText text(place(size));
        WriteReportLines(text, properties);
    });
}

std::string BuildManifestReport(const std::string& path) {
    std::string report;
    WriteManifestReport(path, [&report](size_t size) {
        report.resize(size);
        return &report[0];
    });
    return report;
}
