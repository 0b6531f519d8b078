#include "ManifestReport.h"

#include "Plist.h"

namespace {

// Appends text as JSON string content: quotation mark, reverse solidus and
// every byte below 0x20 escaped, all other bytes copied unchanged.
void appendEscaped(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p);
        run = p + 1;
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
    PlistDict dict;
    Plist::loadFile(path, dict);

    std::string text = "{\n\t\"properties\":\n\t{";
    for (const auto& entry : dict) {
        // Values of every other kind are left out.
        const std::string* value = boost::any_cast<std::string>(&entry.second);
        if (value == nullptr)
            continue;
        text += "\n\t\t\"";
        appendEscaped(text, entry.first);
        text += "\":\"";
        appendEscaped(text, *value);
        text += "\",";
    }
    if (text.back() == ',')
        text.pop_back();
    text += "\n\t}\n}";
    return text;
}
