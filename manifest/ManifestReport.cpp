#include "ManifestReport.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "JsonEscape.h"
#include "Plist.h"

namespace {

using JsonEscape::kBlock;

// The longest escape: "\u" and four hexadecimal digits.
constexpr size_t kLongestEscape = 6;

// The report text, written straight into a string that holds its expected
// size; escapes make it grow. The string's size runs a little ahead of the
// writing, so that filling it barely costs more than the writing itself.
class ReportText {
public:
    explicit ReportText(size_t expected) {
        text_.reserve(expected);
        out_ = &text_[0];
        limit_ = out_;
    }

    template <size_t N> void literal(const char (&text)[N]) {
        room(N - 1);
        put(text, N - 1);
    }

    // Appends text as JSON string content: quotation mark, reverse solidus and
    // every byte below 0x20 escaped, all other bytes copied unchanged.
    void escaped(std::string_view text) {
        const char* p = text.data();
        const char* const end = p + text.size();
        room(text.size());
        if (text.size() < kBlock) {
            for (; p != end; ++p) {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (JsonEscape::needsEscape(c))
                    escape(c, static_cast<size_t>(end - p - 1));
                else
                    *out_++ = static_cast<char>(c);
            }
            return;
        }
        // Blocks are copied whole; from clean on, the output is a plain copy.
        const char* clean = p;
        for (;;) {
            const size_t left = static_cast<size_t>(end - p);
            unsigned at;
            if (left >= kBlock) {
                std::memcpy(out_, p, kBlock);
                at = JsonEscape::firstToEscape(p, 0);
                if (at == kBlock) {
                    p += kBlock;
                    out_ += kBlock;
                    continue;
                }
            } else {
                if (left == 0)
                    return;
                // The last block of the text, of which the bytes before p are done.
                const char* const last = end - kBlock;
                const unsigned done = kBlock - static_cast<unsigned>(left);
                at = JsonEscape::firstToEscape(last, done);
                if (at == kBlock && last >= clean) {
                    std::memcpy(out_ - done, last, kBlock);
                    out_ += left;
                    return;
                }
                at = at == kBlock ? static_cast<unsigned>(left) : at - done;
                std::memcpy(out_, p, at);
                if (at == left) {
                    out_ += left;
                    return;
                }
            }
            p += at;
            out_ += at;
            const unsigned char c = static_cast<unsigned char>(*p++);
            escape(c, static_cast<size_t>(end - p));
            clean = p;
        }
    }

    void dropFinal(char c) {
        if (out_ != text_.data() && out_[-1] == c)
            --out_;
    }

    std::string take() {
        text_.resize(static_cast<size_t>(out_ - text_.data()));
        return std::move(text_);
    }

private:
    void room(size_t bytes) {
        if (static_cast<size_t>(limit_ - out_) < bytes)
            grow(bytes);
    }

    void grow(size_t bytes) {
        static const size_t kAhead = 16 * 1024;
        const size_t used = static_cast<size_t>(out_ - text_.data());
        size_t size = used + std::max(bytes, kAhead);
        // Up to the room held, unless the bytes need more.
        if (size > text_.capacity())
            size = std::max(used + bytes, text_.capacity());
        text_.resize(size);
        out_ = &text_[0] + used;
        limit_ = &text_[0] + text_.size();
    }

    void put(const char* text, size_t size) {
        std::memcpy(out_, text, size);
        out_ += size;
    }

    // Writes the escape of c, leaving room for the rest bytes that follow.
    void escape(unsigned char c, size_t rest) {
        room(kLongestEscape + rest);
        static const char kHex[] = "0123456789abcdef";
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
            const char sequence[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
            put(sequence, sizeof sequence);
            break;
        }
        }
    }

    std::string text_;
    char* out_;
    char* limit_;
};

} // namespace

std::string BuildManifestReport(const std::string& path) {
    static const char kHead[] = "{\n\t\"properties\":\n\t{";
    static const char kTail[] = "\n\t}\n}";
    static const char kLineStart[] = "\n\t\t\"";
    static const char kBetween[] = "\":\"";
    static const char kLineEnd[] = "\",";
    static const size_t kLineFrame = sizeof kLineStart + sizeof kBetween + sizeof kLineEnd - 3;

    std::string report;
    // Values of every other kind are left out.
    Plist::useTopLevelStrings(
        path, [&report](const std::vector<Plist::StringProperty>& properties) {
            size_t expected = sizeof kHead + sizeof kTail;
            for (const Plist::StringProperty& property : properties)
                expected += kLineFrame + property.key.size() + property.value.size();
            ReportText text(expected);
            text.literal(kHead);
            for (const Plist::StringProperty& property : properties) {
                text.literal(kLineStart);
                text.escaped(property.key);
                text.literal(kBetween);
                text.escaped(property.value);
                text.literal(kLineEnd);
            }
            text.dropFinal(',');
            text.literal(kTail);
            report = text.take();
        });
    return report;
}
