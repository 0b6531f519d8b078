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
        char sequence[6];
        put(sequence, escapeSequence(c, sequence));
    }

    // Where the next byte goes; the end of the memory is not known here.
    char* m_out;
};

// Text as JSON string content, a run at a time: run(bytes, size) gets each
// stretch of bytes copied unchanged and escape(c) each byte to escape, in
// order. A run ends at the end of the text or before a byte to escape, an
// ASCII byte either way.
template <class Run, class Escape>
void EscapedRuns(std::string_view text, const Run& run, const Escape& escape) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* from = p;
    auto escapeAt = [&](const char* at) {
        run(from, static_cast<size_t>(at - from));
        escape(static_cast<unsigned char>(*at));
        from = at + 1;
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
    run(from, static_cast<size_t>(end - from));
}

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
        EscapedRuns(
            text, [this](const char* run, size_t size) { put(run, size); },
            [this](unsigned char c) {
                char sequence[6];
                put(sequence, escapeSequence(c, sequence));
            });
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

// The report text in UTF-16, written straight into room of as many units as
// the text has bytes: ASCII bytes are widened as they are copied, and a run
// holding other bytes goes through widen, which converts it as the whole
// text's conversion would (a run begins and ends next to an ASCII byte or at
// the ends of the report, so no sequence spans two runs).
template <typename Unit> class WideReportText {
    static_assert(sizeof(Unit) == 2, "UTF-16 units");

public:
    WideReportText(Unit* out, ReportWidener<Unit> widen) : m_out(out), m_widen(widen) {}

    template <size_t N> void literal(const char (&text)[N]) { ascii(text, N - 1); }

    // ASCII text is widened as it is escaped; text with other bytes is
    // written again a run at a time.
    void escaped(std::string_view text) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned char* const end = p + text.size();
        Unit* out = m_out;
        unsigned seen = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        bool lastWhole = false; // the block before p was widened whole
        for (; end - p >= kBlock; p += kBlock) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(v) != 0) {
                seen = 0x80;
                break;
            }
            lastWhole =
                json_escape::firstToEscapeInVector(reinterpret_cast<const char*>(p), 0) == kBlock;
            if (lastWhole) {
                storeWide(out, _mm_unpacklo_epi8(v, zero));
                storeWide(out + 8, _mm_unpackhi_epi8(v, zero));
                out += kBlock;
                continue;
            }
            for (unsigned i = 0; i < kBlock; ++i)
                out = escapedByte(out, p[i]);
        }
        if (lastWhole && p != end && seen == 0) {
            // The last block of the text, of which the bytes before p are
            // done and were copied one to one: widened whole again.
            const unsigned done = kBlock - static_cast<unsigned>(end - p);
            const char* block = reinterpret_cast<const char*>(end) - kBlock;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
            if (_mm_movemask_epi8(v) != 0) {
                seen = 0x80;
            } else if (json_escape::firstToEscapeInVector(block, done) == kBlock) {
                out -= done;
                storeWide(out, _mm_unpacklo_epi8(v, zero));
                storeWide(out + 8, _mm_unpackhi_epi8(v, zero));
                out += kBlock;
                p = end;
            }
        }
#endif
        for (; p != end && (seen & 0x80) == 0; ++p) {
            seen |= *p;
            out = escapedByte(out, *p);
        }
        if ((seen & 0x80) == 0) {
            m_out = out;
            return;
        }
        EscapedRuns(
            text, [this](const char* run, size_t size) { put(run, size); },
            [this](unsigned char c) {
                char sequence[6];
                ascii(sequence, escapeSequence(c, sequence));
            });
    }

    Unit* end() const {
        return m_out;
    }
    bool failed() const {
        return m_failed;
    }

private:
#if defined(__SSE2__)
    // Eight UTF-16 units, the 16-bit lanes of v.
    static void storeWide(Unit* out, __m128i v) {
        std::memcpy(out, &v, sizeof v);
    }
#endif

    static Unit* escapedByte(Unit* out, unsigned char c) {
        if (!json_escape::needsEscape(c)) {
            *out = c;
            return out + 1;
        }
        char sequence[6];
        const size_t size = escapeSequence(c, sequence);
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<unsigned char>(sequence[i]);
        return out + size;
    }

    void ascii(const char* text, size_t size) {
        for (size_t i = 0; i < size; ++i)
            m_out[i] = static_cast<unsigned char>(text[i]);
        m_out += size;
    }

    void put(const char* text, size_t size) {
        unsigned char seen = 0;
        for (size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            seen |= c;
            m_out[i] = c;
        }
        if ((seen & 0x80) == 0) {
            m_out += size;
            return;
        }
        const size_t units = m_widen(text, size, m_out);
        if (units == 0)
            m_failed = true;
        m_out += units;
    }

    Unit* m_out;
    ReportWidener<Unit> m_widen;
    bool m_failed = false;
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

namespace {

// The size of the report's text in bytes.
size_t ReportSize(const std::vector<Plist::StringProperty>& properties) {
    static const size_t kLineFrame = sizeof kLineStart + sizeof kBetween + sizeof kLineEnd - 3;
    // The last line has no comma.
    size_t size = sizeof kHead + sizeof kTail - 2 - (properties.empty() ? 0 : 1);
    for (const Plist::StringProperty& property : properties)
        size += kLineFrame + escapedSize(property.key) + escapedSize(property.value);
    return size;
}

} // namespace

void WriteManifestReport(const std::string& path, const ReportPlace& place) {
    // Values of every other kind are left out.
    Plist::useTopLevelStrings(path, [&place](const std::vector<Plist::StringProperty>& properties) {
        ReportText text(place(ReportSize(properties)));
        WriteReportLines(text, properties);
    });
}

template <typename Unit>
size_t WriteWideManifestReport(const std::string& path, const WideReportPlace<Unit>& place,
                               ReportWidener<Unit> widen) {
    size_t units = 0;
    Plist::useTopLevelStrings(path, [&](const std::vector<Plist::StringProperty>& properties) {
        Unit* const start = place(ReportSize(properties));
        WideReportText<Unit> text(start, widen);
        WriteReportLines(text, properties);
        units = text.failed() ? kWideReportFailed : static_cast<size_t>(text.end() - start);
    });
    return units;
}

template size_t WriteWideManifestReport<char16_t>(const std::string&,
                                                  const WideReportPlace<char16_t>&,
                                                  ReportWidener<char16_t>);
#if defined(_WIN32)
template size_t WriteWideManifestReport<wchar_t>(const std::string&,
                                                 const WideReportPlace<wchar_t>&,
                                                 ReportWidener<wchar_t>);
#endif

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
