// Writing .reg text as regedit and reg export do.
#include "RegFile.h"
#include "RegistryText.h"

#include <TextUtilities.h>

#include <cstdio>
#include <cstring>

namespace travin_registry {

namespace {

// ---------------------------------------------------------------- formatting

void appendEscaped(std::string& out, const char* s, size_t n) {
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        // The parser's readQuoted takes the character after a backslash as it is, so C:\a is
        // written as C:\\a and reads back the same.
        if (s[i] == '"' || s[i] == '\\') {
            out += '\\';
        }
        out += s[i];
    }
    out += '"';
}

bool printableString(const BYTE* data, size_t size) {
    // The one zero allowed is the last byte, which the parser adds again. An earlier zero or a
    // line break fails the test below and sends the data to hex; bytes from 0x80 pass, so UTF-8
    // stays readable.
    if (size == 0 || data[size - 1] != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

// Hex data wrapped as regedit does: lines of at most 80 columns, "\" to continue.
void appendHex(std::string& out, size_t column, const BYTE* data, size_t size) {
    out.reserve(out.size() + size * 3 + size / 24 * 5);
    for (size_t i = 0; i < size; ++i) {
        out += textutil::kLowerHexDigits[data[i] >> 4];
        out += textutil::kLowerHexDigits[data[i] & 15];
        column += 2;
        if (i + 1 < size) {
            out += ',';
            ++column;
            // A comma at column 76 does not break the line: the next byte and comma reach 79 and
            // the backslash 80. Continuation lines start at column 2 for their indent.
            if (column > 76) {
                out += "\\\r\n  ";
                column = 2;
            }
        }
    }
}

struct Writer {
    bool version5;
    // UTF-8 while it is being built, whatever the format; formatRegFile converts it at the end.
    std::string out;
    size_t badLine = 0;

    void keptLine(const KeptLine& line) {
        // Writing goes on after a bad line, and only the first one met is reported.
        if (line.lossy && badLine == 0) {
            badLine = line.line; // cannot be written back as it was
        }
        out += line.text;
        out += "\r\n";
    }

    // A name or text read inexactly would be written back changed.
    void inexact(size_t line) {
        if (line != 0 && badLine == 0) {
            badLine = line;
        }
    }

    void value(const Value& v) {
        inexact(v.inexactLine());
        const size_t lineStart = out.size();
        const std::string_view name = v.name();
        const DWORD type = v.type();
        const BYTE* data = v.data();
        const size_t size = v.size();
        if (name.empty()) {
            out += '@';
        } else {
            appendEscaped(out, name.data(), name.size());
        }
        out += '=';
        // A string without its final zero, or with control characters, falls through to hex(1),
        // which keeps its exact bytes.
        if (type == REG_SZ && printableString(data, size)) {
            appendEscaped(out, reinterpret_cast<const char*>(data), size - 1);
        } else if (type == REG_DWORD && size == 4) {
            uint32_t n;
            // The data may be unaligned, hence memcpy. On a little-endian machine the bytes 10 00
            // 00 00 give dword:00000010. A REG_DWORD of another size is written as hex(4).
            std::memcpy(&n, data, 4);
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "dword:%08x", n);
            out += buffer;
        } else {
            if (type == REG_BINARY) {
                out += "hex:";
            } else {
                char buffer[24];
                std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(type));
                out += buffer;
            }
            // Strings are held as UTF-8, but the parser expects UTF-16LE in hex(1), hex(2) and
            // hex(7) of a version 5 file. In REGEDIT4 the stored bytes go out unchanged.
            if (version5 && isStringType(type)) {
                const std::string wide =
                    utf16leFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
                appendHex(out, out.size() - lineStart, reinterpret_cast<const BYTE*>(wide.data()),
                          wide.size());
            } else {
                appendHex(out, out.size() - lineStart, data, size);
            }
        }
        out += "\r\n";
    }

    size_t firstDepth = 1;

    void key(const Key& key, const std::string& path, size_t depth) {
        if (depth > firstDepth ||
            (depth == firstDepth && (depth > 1 || !key.values.empty() || !key.kept.empty()))) {
            inexact(key.inexactLine);
            out += '[';
            out += path;
            out += "]\r\n";
            size_t nextKept = 0;
            // Runs one step past the last value, so that lines kept after it are written too. With
            // two values and lines whose before is 0 and 2, the order is line, value, value, line;
            // the last step also writes any line with a larger before.
            for (size_t i = 0; i <= key.values.size(); ++i) {
                while (nextKept < key.kept.size() &&
                       (key.kept[nextKept].before <= i || i == key.values.size())) {
                    keptLine(key.kept[nextKept++]);
                }
                if (i < key.values.size()) {
                    value(key.values[i]);
                }
            }
            out += "\r\n";
        }
        for (const auto& entry : key.subkeys) {
            this->key(*entry.second, path + "\\" + entry.second->name, depth + 1);
        }
    }
};

bool nonAscii(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

// Whether the texts of the tree need version 5 (anything not ASCII), and whether
// they can have it (every text valid UTF-8).
void scanTexts(const Key& key, bool& needs, bool& can) {
    auto check = [&needs, &can](const std::string& s) {
        if (nonAscii(s)) {
            // Only non-ASCII text can rule out version 5, as ASCII is valid UTF-8 already.
            needs = true;
            can = can && validUtf8(s);
        }
    };
    check(key.name);
    for (const Value& v : key.values) {
        check(std::string(v.name()));
        // Data of other types is written as digits, so its bytes have no say in the encoding.
        if (isStringType(v.type())) {
            check(std::string(reinterpret_cast<const char*>(v.data()), v.size()));
        }
    }
    for (const KeptLine& line : key.kept) {
        check(line.text);
    }
    for (const auto& entry : key.subkeys) {
        scanTexts(*entry.second, needs, can);
    }
}

} // namespace

bool formatRegFile(const Key& root, RegFormat format, std::string& out, size_t& badLine,
                   size_t firstDepth) {
    bool needs = false, can = true;
    if (format == RegFormat::Smallest) {
        scanTexts(root, needs, can);
    }
    Writer writer;
    writer.firstDepth = firstDepth;
    // Text that is not valid UTF-8 keeps the smallest format at REGEDIT4, where its bytes are
    // written as they are instead of being converted.
    writer.version5 = format == RegFormat::Version5 || (needs && can);
    writer.out =
        writer.version5 ? "Windows Registry Editor Version 5.00\r\n\r\n" : "REGEDIT4\r\n\r\n";
    // These lines stood under no key, so they go before the first section; after one, the parser
    // would give them to that key.
    for (const KeptLine& line : root.kept) {
        writer.keptLine(line);
    }
    if (!root.kept.empty()) {
        writer.out += "\r\n";
    }
    for (const auto& entry : root.subkeys) {
        writer.key(*entry.second, entry.second->name, 1);
    }
    badLine = writer.badLine;
    if (badLine != 0) {
        // out is left untouched on failure.
        return false;
    }
    // The parser recognises UTF-16LE by these two leading bytes.
    out = writer.version5 ? "\xFF\xFE" + utf16leFromUtf8(writer.out) : std::move(writer.out);
    return true;
}

} // namespace travin_registry
