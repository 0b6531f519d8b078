// Reading .reg text: REGEDIT4 or version 5, UTF-8 or UTF-16LE.
#include "RegFile.h"
#include "RegistryText.h"

#include <TextUtilities.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace travin_registry {

namespace {

// ---------------------------------------------------------------- parsing

std::vector<std::string> splitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// Maps the hive name of a section to the stored hive path.
bool hivePath(const std::string& hive, std::vector<std::string>& out) {
    // The name matches in any letter case and is stored in upper case. Short forms such as HKLM
    // are not known here, and their sections are kept as unreadable lines.
    const std::string h = foldCase(hive);
    if (h == "HKEY_LOCAL_MACHINE" || h == "HKEY_CURRENT_USER" || h == "HKEY_USERS" ||
        h == "HKEY_CURRENT_CONFIG") {
        out.assign(1, h);
        return true;
    }
    if (h == "HKEY_CLASSES_ROOT") {
        // Classes have no hive of their own in the tree: a section [HKEY_CLASSES_ROOT\x] lands in
        // HKEY_LOCAL_MACHINE\Software\Classes\x.
        out = {"HKEY_LOCAL_MACHINE", "Software", "Classes"};
        return true;
    }
    return false;
}

Key* walk(Key& root, const std::vector<std::string>& parts, bool create) {
    Key* k = &root;
    for (const std::string& p : parts) {
        bool created;
        k = create ? k->childOrNew(p, created) : k->child(p);
        if (k == nullptr) {
            return nullptr;
        }
    }
    return k;
}

// Reads a quoted string at text[pos] ('"' expected); pos ends after the closing quote.
bool readQuoted(const std::string& text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"') {
        return false;
    }
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            out += text[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

bool readHexBytes(const char* p, const char* end, std::vector<BYTE>& out) {
    out.clear();
    out.reserve(static_cast<size_t>(end - p) / 3 + 1);
    // State of the current byte: -1 before any digit, 0 to 15 after one, 256 once complete. For
    // "0a,5" the digits 0 and a give 10, the comma resets, and the lone 5 is added after the loop.
    // An empty place between commas adds nothing.
    int pending = -1;
    for (; p != end; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (c == ',') {
            if (pending >= 0 && pending < 16) {
                out.push_back(static_cast<BYTE>(pending));
            }
            pending = -1;
            continue;
        }
        const int d = textutil::HexDigitValue(c);
        if (d < 0) {
            return false;
        }
        if (pending < 0) {
            pending = d;
        } else if (pending < 16) {
            pending = pending * 16 + d;
            out.push_back(static_cast<BYTE>(pending));
            pending = 256; // byte done, wait for the comma
        } else {
            // A third digit without a comma makes the whole line unreadable.
            return false;
        }
    }
    if (pending >= 0 && pending < 16) {
        out.push_back(static_cast<BYTE>(pending));
    }
    return true;
}

// unicodeHex: hex(1), hex(2) and hex(7) hold UTF-16LE (version 5 files).
// exact is cleared when UTF-16LE data did not convert exactly.
bool parseData(const std::string& text, bool unicodeHex, DWORD& type, std::vector<BYTE>& data,
               bool& exact) {
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        std::string s;
        if (!readQuoted(text, pos, s)) {
            return false;
        }
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
            ++pos;
        }
        if (pos != text.size() && text[pos] != ';') {
            return false;
        }
        type = REG_SZ;
        data.reserve(s.size() + 1);
        data.assign(s.begin(), s.end());
        data.push_back(0);
        return true;
    }
    const std::string upper = foldCase(text.substr(0, 12));
    if (upper.compare(0, 6, "DWORD:") == 0) {
        const std::string digits = text.substr(6);
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        uint32_t n = 0;
        for (char c : digits) {
            const int d = textutil::HexDigitValue(c);
            if (d < 0) {
                return false;
            }
            n = n * 16 + static_cast<uint32_t>(d);
        }
        type = REG_DWORD;
        data.resize(4);
        std::memcpy(data.data(), &n, 4);
        return true;
    }
    if (upper.compare(0, 4, "HEX:") == 0) {
        type = REG_BINARY;
        return readHexBytes(text.data() + 4, text.data() + text.size(), data);
    }
    if (upper.compare(0, 4, "HEX(") == 0) {
        const size_t close = text.find("):", 4);
        if (close == std::string::npos || close == 4 || close > 12) {
            return false;
        }
        uint32_t number = 0;
        for (size_t i = 4; i < close; ++i) {
            const int d = textutil::HexDigitValue(text[i]);
            if (d < 0) {
                return false;
            }
            number = number * 16 + static_cast<uint32_t>(d);
        }
        type = number;
        if (!readHexBytes(text.data() + close + 2, text.data() + text.size(), data)) {
            return false;
        }
        if (unicodeHex && isStringType(type)) {
            std::string utf8;
            appendUtf8FromUtf16le(utf8, data.data(), data.size(), exact);
            data.assign(utf8.begin(), utf8.end());
        }
        return true;
    }
    return false;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

struct LogicalLine {
    std::string text; // continuation lines joined, blanks trimmed
    std::string raw;  // the physical lines as they were, joined with "\r\n"
    size_t line = 0;
    size_t next = 0;      // where the text goes on after it
    bool lossy = false;   // cannot be kept as it was
    bool inexact = false; // its text was not decoded exactly
};

// Splits into logical lines, handed to take one at a time while it returns
// true: hex data may continue over lines ending with '\'.
template <typename Take>
void forEachLogicalLine(const std::string& text, const std::vector<size_t>& lossyLines,
                        Take&& take) {
    LogicalLine current;
    bool continuing = false;
    size_t lineNumber = 0;
    size_t lossyAt = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++lineNumber;
        size_t rawEnd = end;
        if (rawEnd > pos && text[rawEnd - 1] == '\r') {
            --rawEnd;
        }
        size_t stop = rawEnd;
        while (stop > pos && isBlank(text[stop - 1])) {
            --stop;
        }
        size_t start = pos;
        if (continuing) {
            while (start < stop && isBlank(text[start])) {
                ++start;
            }
        }
        bool lossy = false;
        while (lossyAt < lossyLines.size() && lossyLines[lossyAt] <= lineNumber) {
            lossy = lossy || lossyLines[lossyAt] == lineNumber;
            ++lossyAt;
        }
        const bool more =
            stop > start && text[stop - 1] == '\\' && text[start] != '[' &&
            (continuing || std::memchr(text.data() + start, '=', stop - start) != nullptr);
        if (!continuing) {
            current.line = lineNumber;
        } else {
            current.raw += "\r\n";
        }
        current.raw.append(text, pos, rawEnd - pos);
        current.text.append(text, start, (more ? stop - 1 : stop) - start);
        current.lossy = current.lossy || lossy;
        current.inexact = current.inexact || lossy;
        continuing = more;
        pos = end + 1;
        if (!more) {
            current.next = pos;
            if (!take(current)) {
                return;
            }
            current = LogicalLine();
        }
    }
    if (continuing) {
        current.lossy = true; // continued at the end: would swallow what follows it
        current.next = text.size();
        take(current);
    }
}

// How many lines from offset on, up to the next section, begin a value
// ("NAME"= or @=), for the room of a key's values.
size_t valueLinesAhead(const std::string& text, size_t offset) {
    size_t count = 0;
    for (size_t pos = offset; pos < text.size();) {
        size_t start = pos;
        while (start < text.size() && isBlank(text[start])) {
            ++start;
        }
        if (start < text.size()) {
            if (text[start] == '[') {
                break;
            }
            count += text[start] == '"' || text[start] == '@' ? 1 : 0;
        }
        const size_t end = text.find('\n', start);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

} // namespace

namespace {

void noteLine(size_t& first, size_t line) {
    if (first == 0) {
        first = line;
    }
}

bool blankText(const std::string& s) {
    for (char c : s) {
        if (!isBlank(c)) {
            return false;
        }
    }
    return true;
}

const char kTooDeep[] = "holds a key more than 509 levels below its hive";
static_assert(kMaxSubkeyDepth == 509, "kTooDeep names the limit");

// The file's lines after its header, one at a time.
class Parser {
public:
    // The values' blocks are written into text where its lines have been
    // read (a value's block is never longer than its line).
    Parser(const std::shared_ptr<std::string>& text, Key& root, bool version5,
           std::vector<Removal>* removals, ParseNotes& notes)
        : m_text(*text), m_shared(text), m_root(root), m_version5(version5), m_removals(removals),
          m_notes(notes) {}

    void line(LogicalLine& logical) {
        const std::string& full = logical.text;
        size_t start = 0;
        while (start < full.size() && isBlank(full[start])) {
            ++start;
        }
        if (start == full.size()) {
            return;
        }
        const std::string text = full.substr(start);
        if (text[0] == '[') {
            section(logical, text);
        } else if (m_current == nullptr || !value(logical, text)) {
            // A value's line that no key takes (but under a removed key, where
            // it has no meaning) is an entry left undone.
            if ((text[0] == '"' || text[0] == '@') && !m_afterRemoval) {
                notCarried(logical.line, m_current != nullptr ? "holds a value that cannot be read"
                                         : m_afterDropped
                                             ? "holds a value of a key that cannot be created"
                                             : "holds a value outside any key");
            }
            keep(logical);
        }
    }

private:
    void notCarried(size_t line, const char* why) {
        if (m_notes.notCarriedLine == 0) {
            m_notes.notCarriedLine = line;
            m_notes.notCarriedWhy = why;
        }
    }

    // A line that is no value stays with the key it stands in (or the file).
    void keep(LogicalLine& line) {
        Key& owner = m_current != nullptr ? *m_current : m_root;
        KeptLine kept;
        // The number of values read so far fixes the place of the line, and Writer::key puts it
        // back there.
        kept.before = owner.values.size();
        // Takes the text out of the caller's line, so nothing may use raw afterwards.
        kept.text = std::move(line.raw);
        kept.line = line.line;
        kept.lossy = line.lossy;
        owner.kept.push_back(std::move(kept));
    }

    // "[KEY]" or "[-KEY]".
    void section(LogicalLine& logical, const std::string& text) {
        const size_t close = text.rfind(']');
        m_current = nullptr;
        m_afterRemoval = false;
        m_afterDropped = false;
        std::vector<std::string> parts;
        std::vector<std::string> path;
        bool remove = false;
        if (close != std::string::npos) {
            std::string name = text.substr(1, close - 1);
            remove = !name.empty() && name[0] == '-';
            if (remove) {
                name.erase(0, 1);
            }
            parts = splitKeyPath(name);
        }
        bool tooLong = false;
        for (const std::string& part : parts) {
            tooLong = tooLong || utf16Length(part) > kMaxKeyNameLength;
        }
        if (tooLong) {
            noteLine(m_notes.tooLongLine, logical.line);
        }
        if (parts.empty() || tooLong || !hivePath(parts[0], path) ||
            path.size() + parts.size() - 1 > kMaxKeyDepth) {
            if (!tooLong) {
                notCarried(logical.line, parts.empty()  ? "holds no key name"
                                         : path.empty() ? "names no registry hive"
                                                        : kTooDeep);
            }
            m_afterDropped = true;
            keep(logical); // its lines go with it, to the file's own list
            return;
        }
        // Deeper than the registry calls reach: kept in a store, refused by an import.
        if (parts.size() - 1 > kMaxSubkeyDepth) {
            notCarried(logical.line, kTooDeep);
        }
        path.insert(path.end(), parts.begin() + 1, parts.end());
        if (remove) {
            if (path.size() <= 1) {
                notCarried(logical.line, "removes a whole hive");
            }
            m_afterRemoval = true;
            removeKey(path);
            return;
        }
        m_current = &m_root;
        for (const std::string& part : path) {
            bool created;
            m_current = m_current->childOrNew(part, created);
            // A name that holds U+FFFD on a line not decoded exactly was changed.
            if (logical.inexact && m_current->inexactLine == 0 &&
                part.find("\xEF\xBF\xBD") != std::string::npos) {
                m_current->inexactLine = logical.line;
                noteLine(m_notes.inexactLine, logical.line);
            }
        }
        m_currentPath = std::move(path);
        // Room for the values that follow, found once: a key of many values
        // is not moved again and again as it grows.
        std::vector<Value>& values = m_current->values;
        const size_t needed = values.size() + valueLinesAhead(m_text, logical.next);
        if (needed > values.capacity()) {
            values.reserve(std::max(needed, 2 * values.capacity()));
            m_current->valueIndex.reserve(values, values.capacity());
        }
    }

    void removeKey(const std::vector<std::string>& path) {
        // A hive itself cannot be removed, and such a request is not listed either.
        if (path.size() <= 1) {
            return;
        }
        std::vector<std::string> parent(path.begin(), path.end() - 1);
        if (Key* p = walk(m_root, parent, false)) {
            p->removeChild(path.back());
        }
        // Listed whether or not root held the key, so the caller sees the full set of requests.
        if (m_removals != nullptr) {
            m_removals->push_back(Removal{path, false, std::string()});
        }
    }

    // "NAME"=DATA, @=DATA or "NAME"=-; false when the line is no value.
    bool value(const LogicalLine& logical, const std::string& text) {
        std::string& name = m_name;
        name.clear();
        size_t pos = 0;
        if (text[0] == '@') {
            pos = 1;
        } else if (!readQuoted(text, pos, name)) {
            return false;
        }
        while (pos < text.size() && isBlank(text[pos])) {
            ++pos;
        }
        if (utf16Length(name) > kMaxValueNameLength) {
            noteLine(m_notes.tooLongLine, logical.line);
            return false;
        }
        if (pos >= text.size() || text[pos] != '=') {
            return false;
        }
        ++pos;
        while (pos < text.size() && isBlank(text[pos])) {
            ++pos;
        }
        const std::string data = text.substr(pos);
        if (data == "-") {
            m_current->removeValue(name);
            if (m_removals != nullptr) {
                m_removals->push_back(Removal{m_currentPath, true, name});
            }
            return true;
        }
        bool exact = !logical.inexact;
        DWORD type = REG_NONE;
        std::vector<BYTE>& bytes = m_data;
        if (!parseData(data, m_version5, type, bytes, exact) ||
            static_cast<uint64_t>(bytes.size()) > UINT32_MAX) {
            return false;
        }
        const size_t inexactLine = exact ? 0 : logical.line;
        if (!exact) {
            noteLine(m_notes.inexactLine, logical.line);
        }
        // A new value's block goes where the text has been read; a value set
        // again gets a block of its key's own.
        const size_t room = Value::blockSize(name.size(), bytes.size(), inexactLine);
        if (m_written + room <= logical.next) {
            char* block = &m_text[m_written];
            Value::writeBlock(block, name, type, bytes.data(), bytes.size(), inexactLine);
            if (m_current->addValueIn(m_shared, block, name.size(), bytes.size(), inexactLine)) {
                m_written += room;
                return true;
            }
        }
        m_current->setValue(name, type, bytes.data(), bytes.size(), inexactLine);
        return true;
    }

    std::string& m_text;
    const std::shared_ptr<const std::string> m_shared;
    size_t m_written = 0;     // the text before is taken by blocks
    std::string m_name;       // of the value line being read
    std::vector<BYTE> m_data; // likewise
    Key& m_root;
    const bool m_version5;
    std::vector<Removal>* m_removals;
    ParseNotes& m_notes;
    Key* m_current = nullptr;
    std::vector<std::string> m_currentPath;
    bool m_afterRemoval = false; // the last section removed a key
    bool m_afterDropped = false; // the last section could not be carried out
};

} // namespace

bool parseRegFile(const std::string& bytes, Key& root, std::vector<Removal>* removals,
                  ParseNotes* notes) {
    return parseRegFile(std::string(bytes), root, removals, notes);
}

bool parseRegFile(std::string&& bytes, Key& root, std::vector<Removal>* removals,
                  ParseNotes* notes) {
    ParseNotes ignored;
    std::vector<size_t> lossyLines;
    auto text = std::make_shared<std::string>();
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        decodeUtf16leText(bytes.data() + 2, bytes.size() - 2, *text, lossyLines);
        std::string().swap(bytes);
    } else {
        text->swap(bytes);
    }
    // The lines are read one at a time, the first that is not blank the header.
    bool known = false;
    bool registryFile = true;
    std::unique_ptr<Parser> parser;
    forEachLogicalLine(*text, lossyLines, [&](LogicalLine& line) {
        if (parser) {
            parser->line(line);
            return true;
        }
        if (blankText(line.text)) {
            return true;
        }
        std::string header = line.text;
        if (header.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            header.erase(0, 3);
        }
        const bool version5 = header == "Windows Registry Editor Version 5.00";
        known = true;
        registryFile = header == "REGEDIT4" || version5;
        if (registryFile) {
            parser = std::make_unique<Parser>(text, root, version5, removals,
                                              notes != nullptr ? *notes : ignored);
        }
        return registryFile;
    });
    // An empty file is an empty store.
    return !known || registryFile;
}

} // namespace travin_registry
