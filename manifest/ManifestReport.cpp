#include "ManifestReport.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "Plist.h"

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t zeroBytes(uint64_t v) {
    return (v - kOnes) & ~v & kHighBits;
}

// Whether any of the eight bytes needs an escape: below 0x20, '"' or '\\'.
bool anyToEscape(uint64_t v) {
    return (((v - kOnes * 0x20) & ~v & kHighBits) | zeroBytes(v ^ (kOnes * '"')) |
            zeroBytes(v ^ (kOnes * '\\'))) != 0;
}

// Appends text as JSON string content: quotation mark, reverse solidus and
// every byte below 0x20 escaped, all other bytes copied unchanged.
void appendEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    const char* run = text.data();
    const char* const end = run + text.size();
    const char* p = run;
    while (p != end) {
        if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (!anyToEscape(word)) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        out.append(run, p);
        run = ++p;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
            out.append(escape, sizeof escape);
            break;
        }
        }
    }
    out.append(run, end);
}

} // namespace

std::string BuildManifestReport(const std::string& path) {
    static const char kHead[] = "{\n\t\"properties\":\n\t{";
    static const char kTail[] = "\n\t}\n}";
    // Around each line's key and value: "\n\t\t\"", "\":\"" and "\",".
    static const size_t kLineFrame = 4 + 3 + 2;

    std::string text = kHead;
    // Values of every other kind are left out.
    Plist::useTopLevelStrings(path, [&text](const std::vector<Plist::StringProperty>& properties) {
        size_t expected = text.size() + sizeof kTail;
        for (const Plist::StringProperty& property : properties)
            expected += kLineFrame + property.key.size() + property.value.size();
        text.reserve(expected);
        for (const Plist::StringProperty& property : properties) {
            text += "\n\t\t\"";
            appendEscaped(text, property.key);
            text += "\":\"";
            appendEscaped(text, property.value);
            text += "\",";
        }
    });
    if (text.back() == ',')
        text.pop_back();
    text += kTail;
    return text;
}
