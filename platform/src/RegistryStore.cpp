// .reg reading and writing, the cache of parsed stores, and the locked, atomic
// update of the files.
#include "RegistryStore.h"

#include <FileDescriptor.h>
#include <TextUtilities.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "RegistryText.h"

namespace travin_registry {

// The folded form is the lookup key in subkeys and valueIndex, so names that differ only in ASCII
// case meet in one entry. The spelling to show or write back is kept apart, in the name field of
// the key or value.
std::string foldCase(const std::string& name) {
    std::string out(name);
    for (char& c : out) {
        c = textutil::AsciiUpper(c);
    }
    return out;
}

const Key* Key::child(const std::string& childName) const {
    auto it = subkeys.find(foldCase(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

Key* Key::child(const std::string& childName) {
    auto it = subkeys.find(foldCase(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

// Looking up with operator[] leaves a null slot when the folded name is new, and that null is what
// tells a new key from an old one. An existing key keeps its first spelling: after "Software",
// asking for "SOFTWARE" returns the key still named "Software", with created false.
Key* Key::childOrNew(const std::string& childName, bool& created) {
    std::unique_ptr<Key>& slot = subkeys[foldCase(childName)];
    created = false;
    if (!slot) {
        slot = std::make_unique<Key>();
        slot->name = childName;
        created = true;
    }
    return slot.get();
}

// The pointer goes into the values container, so do not hold it across valueOrNew or removeValue,
// which add and shift elements.
const Value* Key::value(const std::string& valueName) const {
    auto it = valueIndex.find(foldCase(valueName));
    return it == valueIndex.end() ? nullptr : &values[it->second];
}

Value* Key::value(const std::string& valueName) {
    auto it = valueIndex.find(foldCase(valueName));
    return it == valueIndex.end() ? nullptr : &values[it->second];
}

Value& Key::valueOrNew(const std::string& valueName) {
    // The index is taken before values grows, so it is exactly the place that emplace_back fills
    // next. For a name already present emplace changes nothing, and the old index selects the
    // existing value.
    auto inserted = valueIndex.emplace(foldCase(valueName), values.size());
    if (inserted.second) {
        values.emplace_back();
        values.back().name = valueName;
    }
    return values[inserted.first->second];
}

bool Key::removeChild(const std::string& childName) {
    return subkeys.erase(foldCase(childName)) != 0;
}

// Values are stored in file order and found through positions, so removing one means correcting
// each position behind it, both in valueIndex and in the kept lines.
bool Key::removeValue(const std::string& valueName) {
    auto it = valueIndex.find(foldCase(valueName));
    if (it == valueIndex.end()) {
        return false;
    }
    const size_t index = it->second;
    valueIndex.erase(it);
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
    // Removing index 1 of four values moves those at 2 and 3 to 1 and 2; without this step their
    // names would lead to the wrong value or past the end.
    for (auto& entry : valueIndex) {
        if (entry.second > index) {
            --entry.second;
        }
    }
    // before counts the values that stand ahead of the line. With index 1 removed, a line with
    // before 2 goes to 1, while one with before 1 already stood ahead of the removed value and
    // stays.
    for (KeptLine& line : kept) {
        if (line.before > index) {
            --line.before;
        }
    }
    return true;
}

void Key::clear() {
    values.clear();
    valueIndex.clear();
    subkeys.clear();
    kept.clear();
}

// A deep copy: the subkeys are owned through unique_ptr, so each is cloned in turn.
// updateStoreImpl needs this because the trees in the cache are shared and const, and a change
// must work on its own copy.
std::unique_ptr<Key> Key::clone() const {
    std::unique_ptr<Key> copy(new Key);
    copy->name = name;
    copy->inexactLine = inexactLine;
    copy->values = values;
    copy->valueIndex = valueIndex;
    copy->kept = kept;
    for (const auto& entry : subkeys) {
        copy->subkeys.emplace(entry.first, entry.second->clone());
    }
    return copy;
}

namespace {

// ---------------------------------------------------------------- parsing

std::vector<std::string> splitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // start may equal the size when the path ends with a backslash; find then reports npos, end
    // equals start, and no part is added before the loop ends.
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
    const std::string h = foldCase(hive);
    if (h == "HKEY_LOCAL_MACHINE" || h == "HKEY_CURRENT_USER" || h == "HKEY_USERS" ||
        h == "HKEY_CURRENT_CONFIG") {
        // The folded name is stored, so a section that spells its hive in lower case still creates
        // the key in upper case.
        out.assign(1, h);
        return true;
    }
    if (h == "HKEY_CLASSES_ROOT") {
        // This hive is an alias for a key three levels deep, so callers must count depth from the
        // mapped path and not from the parts as written.
        out = {"HKEY_LOCAL_MACHINE", "Software", "Classes"};
        return true;
    }
    return false;
}

// Follows parts down from root. Without create the tree is left unchanged and the first missing
// part gives null; with create the missing keys are added. An empty list returns root itself.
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
    // The text ended before a closing quote. out then holds the part read so far, which callers
    // must not use.
    return false;
}

// Reads digits separated by commas. pending is -1 between bytes, 0 to 15 after one digit, and 256
// once a byte is stored. For "1,af" the comma stores 0x01, then a and f give 10 * 16 + 15 = 175,
// stored as 0xAF. A third digit without a comma fails, and so does a character that is no digit,
// comma or blank.
bool readHexBytes(const char* p, const char* end, std::vector<BYTE>& out) {
    out.clear();
    // A full byte takes three characters, two digits and a comma; the extra one covers the last
    // byte, which has no comma.
    out.reserve(static_cast<size_t>(end - p) / 3 + 1);
    int pending = -1;
    for (; p != end; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (c == ',') {
            // Only a lone digit is still waiting to be stored here. A two-digit byte was stored at
            // its second digit, and an empty place between commas adds nothing.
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
            return false;
        }
    }
    // The last byte may be a single digit with no comma after it to store it.
    if (pending >= 0 && pending < 16) {
        out.push_back(static_cast<BYTE>(pending));
    }
    return true;
}

// The types whose data is text. In memory that text is UTF-8, and only for these types is hex data
// converted from and to UTF-16LE in version 5 files.
bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// unicodeHex: hex(1), hex(2) and hex(7) hold UTF-16LE (version 5 files).
// exact is cleared when UTF-16LE data did not convert exactly.
bool parseData(const std::string& text, bool unicodeHex, Value& v, bool& exact) {
    // Quoted text is REG_SZ. The forms are told apart by their start: a quote, dword:, hex: or
    // hex(type):, with the prefixes matched regardless of case. Any other start returns false, and
    // parseRegFile then keeps the line as it was.
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        std::string s;
        if (!readQuoted(text, pos, s)) {
            return false;
        }
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
            ++pos;
        }
        // After the closing quote only blanks and a comment starting with ';' may follow. Other
        // text makes the whole line unreadable, so that it is kept and not shortened.
        if (pos != text.size() && text[pos] != ';') {
            return false;
        }
        v.type = REG_SZ;
        v.data.assign(s.begin(), s.end());
        // The ending zero is part of the stored data, so "ab" becomes three bytes and "" becomes
        // one. Writer::value drops it again before quoting.
        v.data.push_back(0);
        return true;
    }
    // Only the prefix has to be folded, and the longest one compared has six characters, so long
    // hex data is not copied here.
    const std::string upper = foldCase(text.substr(0, 12));
    if (upper.compare(0, 6, "DWORD:") == 0) {
        const std::string digits = text.substr(6);
        // Eight hex digits are exactly 32 bits, so the sum below cannot overflow.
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
        v.type = REG_DWORD;
        v.data.resize(4);
        // The bytes are stored in the machine's own order; Writer::value reads them back the same
        // way, so the number survives.
        std::memcpy(v.data.data(), &n, 4);
        return true;
    }
    if (upper.compare(0, 4, "HEX:") == 0) {
        v.type = REG_BINARY;
        return readHexBytes(text.data() + 4, text.data() + text.size(), v.data);
    }
    if (upper.compare(0, 4, "HEX(") == 0) {
        const size_t close = text.find("):", 4);
        // The type digits start at 4. close equal to 4 means there are none, and 12 is the limit
        // because it leaves eight digits, which fit in 32 bits. In "hex(2):" close is 5.
        if (close == std::string::npos || close == 4 || close > 12) {
            return false;
        }
        uint32_t type = 0;
        for (size_t i = 4; i < close; ++i) {
            const int d = textutil::HexDigitValue(text[i]);
            if (d < 0) {
                return false;
            }
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v.type = type;
        if (!readHexBytes(text.data() + close + 2, text.data() + text.size(), v.data)) {
            return false;
        }
        // In files without the version 5 header the bytes of string types are taken as they stand.
        if (unicodeHex && isStringType(type)) {
            std::string utf8;
            appendUtf8FromUtf16le(utf8, v.data.data(), v.data.size(), exact);
            v.data.assign(utf8.begin(), utf8.end());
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
    // The first physical line, counted from 1, so a value continued over several lines is reported
    // by where it begins.
    size_t line = 0;
    bool lossy = false;   // cannot be kept as it was
    bool inexact = false; // its text was not decoded exactly
};

// Splits into logical lines: hex data may continue over lines ending with '\'.
std::vector<LogicalLine> logicalLines(const std::string& text,
                                      const std::vector<size_t>& lossyLines) {
    // Each entry keeps two forms of the same input: text for parsing and raw for writing back a
    // line that is not understood. Blanks and joined lines therefore change what is parsed but not
    // what is kept.
    std::vector<LogicalLine> lines;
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
        // Trailing blanks are cut before the test for a backslash, so a line still continues when
        // blanks follow its backslash.
        size_t stop = rawEnd;
        while (stop > pos && isBlank(text[stop - 1])) {
            --stop;
        }
        size_t start = pos;
        // Only a continuation loses its leading blanks here, so the joined data has no gaps. The
        // indentation of a first line is skipped later, by parseRegFile.
        if (continuing) {
            while (start < stop && isBlank(text[start])) {
                ++start;
            }
        }
        bool lossy = false;
        // One cursor is enough because the walk relies on lossyLines being in ascending order;
        // repeated entries for a line are consumed together.
        while (lossyAt < lossyLines.size() && lossyLines[lossyAt] <= lineNumber) {
            lossy = lossy || lossyLines[lossyAt] == lineNumber;
            ++lossyAt;
        }
        // A backslash continues a line only when the line holds '=' or is itself a continuation,
        // and does not start with '['. A comment or section that happens to end with a backslash
        // therefore does not swallow the line below it. The check stop > start comes first because
        // a blank line has no last character to look at.
        const bool more =
            stop > start && text[stop - 1] == '\\' && text[start] != '[' &&
            (continuing || std::memchr(text.data() + start, '=', stop - start) != nullptr);
        if (!continuing) {
            current.line = lineNumber;
        } else {
            current.raw += "\r\n";
        }
        current.raw.append(text, pos, rawEnd - pos);
        // The continuing backslash is left out of text but stays in raw.
        current.text.append(text, start, (more ? stop - 1 : stop) - start);
        // One lossy physical line marks the whole logical line, since it is kept or parsed as a
        // unit.
        current.lossy = current.lossy || lossy;
        current.inexact = current.inexact || lossy;
        continuing = more;
        if (!more) {
            lines.push_back(std::move(current));
            current = LogicalLine();
        }
        pos = end + 1;
    }
    if (continuing) {
        current.lossy = true; // continued at the end: would swallow what follows it
        lines.push_back(std::move(current));
    }
    return lines;
}

// ---------------------------------------------------------------- formatting

void appendEscaped(std::string& out, const char* s, size_t n) {
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"' || s[i] == '\\') {
            out += '\\';
        }
        out += s[i];
    }
    out += '"';
}

// Decides whether a REG_SZ can be written in quotes. The data must end with a zero and hold no
// control character before it; a zero in the middle counts as one, so such data goes out as hex
// and keeps its length. Bytes from 0x80 up pass.
bool printableString(const std::vector<BYTE>& data) {
    if (data.empty() || data.back() != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

// Hex data wrapped as regedit does: lines of at most 80 columns, "\" to continue.
void appendHex(std::string& out, size_t column, const BYTE* data, size_t size) {
    // Three characters for each byte and five for each line break, which is a backslash, CR, LF
    // and two blanks.
    out.reserve(out.size() + size * 3 + size / 24 * 5);
    for (size_t i = 0; i < size; ++i) {
        out += textutil::kLowerHexDigits[data[i] >> 4];
        out += textutil::kLowerHexDigits[data[i] & 15];
        column += 2;
        if (i + 1 < size) {
            out += ',';
            ++column;
            // The test runs after a comma, so a line at 76 grows by one byte to 79 and the
            // backslash makes it 80. A continued line starts at column 2 and breaks after 25
            // bytes, since 2 + 25 * 3 = 77. The last byte is never followed by a break, which
            // would leave the value unfinished.
            if (column > 76) {
                out += "\\\r\n  ";
                column = 2;
            }
        }
    }
}

// Builds the text of a file in out, as UTF-8 or plain bytes whatever the version; formatRegFile
// converts it at the end. Trouble does not stop the writing: badLine notes it, and formatRegFile
// then throws the result away.
struct Writer {
    bool version5;
    std::string out;
    // The first line that cannot be written back unchanged; 0 means none, as lines are counted
    // from 1.
    size_t badLine = 0;

    void keptLine(const KeptLine& line) {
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
        inexact(v.inexactLine);
        const size_t lineStart = out.size();
        // The unnamed default value is written as '@', which parseRegFile reads back as an empty
        // name.
        if (v.name.empty()) {
            out += '@';
        } else {
            appendEscaped(out, v.name.data(), v.name.size());
        }
        out += '=';
        // The readable form is used only when reading it gives back the same type and bytes.
        // Otherwise the data goes out as hex with its type, so a REG_DWORD that is not four bytes
        // long or a REG_SZ without its ending zero is not altered.
        if (v.type == REG_SZ && printableString(v.data)) {
            appendEscaped(out, reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1);
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t n;
            std::memcpy(&n, v.data.data(), 4);
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "dword:%08x", n);
            out += buffer;
        } else {
            if (v.type == REG_BINARY) {
                out += "hex:";
            } else {
                // The longest result is "hex(" with eight digits and "):", which is 14 characters
                // and the ending zero.
                char buffer[24];
                std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(v.type));
                out += buffer;
            }
            // The reverse of the conversion in parseData: in version 5 files the hex of string
            // types holds UTF-16LE, made here from the UTF-8 in memory.
            if (version5 && isStringType(v.type)) {
                const std::string wide = utf16leFromUtf8(
                    std::string(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
                // The wrapping has to count the name and the prefix already on this line, hence
                // the length since lineStart.
                appendHex(out, out.size() - lineStart, reinterpret_cast<const BYTE*>(wide.data()),
                          wide.size());
            } else {
                appendHex(out, out.size() - lineStart, v.data.data(), v.data.size());
            }
        }
        out += "\r\n";
    }

    // The shallowest depth that gets a section of its own, where a hive has depth 1. Keys above it
    // write nothing themselves but are still walked to reach the deeper ones.
    size_t firstDepth = 1;

    // Writes a key and then its subkeys, each as a section with the full path. A hive gets a
    // header only if it has values or kept lines of its own; a deeper key gets one even when
    // empty, since the header is the only trace of it in the file.
    void key(const Key& key, const std::string& path, size_t depth) {
        if (depth > firstDepth ||
            (depth == firstDepth && (depth > 1 || !key.values.empty() || !key.kept.empty()))) {
            inexact(key.inexactLine);
            out += '[';
            out += path;
            out += "]\r\n";
            size_t nextKept = 0;
            // The loop runs once past the last value, so kept lines at the end are written too.
            // With two values and a kept line whose before is 1, the order is value 0, the line,
            // value 1. On the last pass the remaining lines go out whatever their before says.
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
            // The path is built from name, the spelling as first given, and not from the folded
            // key of the map.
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
    // ASCII texts decide nothing. One text beyond ASCII sets needs, and one that is not valid
    // UTF-8 clears can for the whole tree, since it has no UTF-16 form.
    auto check = [&needs, &can](const std::string& s) {
        if (nonAscii(s)) {
            needs = true;
            can = can && validUtf8(s);
        }
    };
    check(key.name);
    for (const Value& v : key.values) {
        check(v.name);
        // Data of other types is written as ASCII digits in both versions, so its bytes do not
        // matter here.
        if (isStringType(v.type)) {
            check(std::string(v.data.begin(), v.data.end()));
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

// Fails only when the first line that is not blank is no known header. A later line that cannot be
// understood is kept, in the current key or in root, so that formatRegFile can write it back;
// blank lines are dropped. Sections and values take effect in file order, and deletions act on the
// tree read so far besides being listed in removals.
bool parseRegFile(const std::string& bytes, Key& root, std::vector<Removal>* removals,
                  ParseNotes* notes) {
    // With a local object to write to, the code below can note lines without testing whether the
    // caller asked for them.
    ParseNotes ignored;
    if (notes == nullptr) {
        notes = &ignored;
    }
    auto note = [](size_t& first, size_t line) {
        if (first == 0) {
            first = line;
        }
    };
    std::string decoded;
    std::vector<size_t> lossyLines;
    const std::string* text = &bytes;
    // The bytes FF FE mark UTF-16LE text, which is decoded to UTF-8 first. Otherwise text points
    // at the input itself and nothing is copied.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        decodeUtf16leText(bytes.data() + 2, bytes.size() - 2, decoded, lossyLines);
        text = &decoded;
    }
    std::vector<LogicalLine> lines = logicalLines(*text, lossyLines);
    size_t first = 0;
    auto blank = [](const std::string& s) {
        for (char c : s) {
            if (!isBlank(c)) {
                return false;
            }
        }
        return true;
    };
    while (first < lines.size() && blank(lines[first].text)) {
        ++first;
    }
    if (first == lines.size()) {
        return true; // an empty file is an empty store
    }
    std::string header = lines[first].text;
    // A UTF-8 byte order mark would otherwise make the header comparison fail.
    if (header.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        header.erase(0, 3);
    }
    // The header must match exactly, case included. It also settles how parseData reads the hex of
    // string types.
    const bool version5 = header == "Windows Registry Editor Version 5.00";
    if (header != "REGEDIT4" && !version5) {
        return false;
    }
    Key* current = nullptr;
    std::vector<std::string> currentPath;
    // before records how many values the owner has so far, which is where Writer::key puts the
    // line again. Lines outside a usable section go to root. raw is moved out, so a line can be
    // kept only once; the callers go on to the next line right after.
    auto keep = [&root, &current](LogicalLine& line) {
        Key& owner = current != nullptr ? *current : root;
        KeptLine kept;
        kept.before = owner.values.size();
        kept.text = std::move(line.raw);
        kept.line = line.line;
        kept.lossy = line.lossy;
        owner.kept.push_back(std::move(kept));
    };
    for (size_t i = first + 1; i < lines.size(); ++i) {
        LogicalLine& logical = lines[i];
        const std::string& full = logical.text;
        size_t start = 0;
        while (start < full.size() && isBlank(full[start])) {
            ++start;
        }
        if (start == full.size()) {
            continue;
        }
        const std::string line = full.substr(start);
        if (line[0] == '[') {
            // The last bracket closes the section, so a key name may contain one: [HKEY_USERS\a]b]
            // names the key a]b.
            const size_t close = line.rfind(']');
            // Cleared before the checks, so that the lines below a refused or removed section do
            // not end up in the key of the section before it.
            current = nullptr;
            std::vector<std::string> parts;
            std::vector<std::string> path;
            bool remove = false;
            if (close != std::string::npos) {
                std::string name = line.substr(1, close - 1);
                // A minus after the bracket asks for removal, as in [-HKEY_USERS\A].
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
                note(notes->tooLongLine, logical.line);
            }
            // The order matters: parts[0] exists only if parts is not empty, and hivePath must
            // fill path before the depth is computed. HKEY_CLASSES_ROOT\.txt has depth 3 + 2 - 1 =
            // 4, because the hive part is replaced by three.
            if (parts.empty() || tooLong || !hivePath(parts[0], path) ||
                path.size() + parts.size() - 1 > kMaxKeyDepth) {
                keep(logical); // its lines go with it, to the file's own list
                continue;
            }
            path.insert(path.end(), parts.begin() + 1, parts.end());
            if (remove) {
                // A path of one part is a whole hive, and a request to remove it is passed over.
                // HKEY_CLASSES_ROOT maps to three parts, so its removal deletes the Classes key.
                if (path.size() > 1) {
                    std::vector<std::string> parent(path.begin(), path.end() - 1);
                    if (Key* p = walk(root, parent, false)) {
                        p->removeChild(path.back());
                    }
                    if (removals != nullptr) {
                        removals->push_back(Removal{path, false, std::string()});
                    }
                }
                continue;
            }
            current = &root;
            for (const std::string& part : path) {
                bool created;
                // The keys are created as soon as the section is read, so a section without values
                // still leaves an empty key.
                current = current->childOrNew(part, created);
                // A name that holds U+FFFD on a line not decoded exactly was changed.
                if (logical.inexact && current->inexactLine == 0 &&
                    part.find("\xEF\xBF\xBD") != std::string::npos) {
                    current->inexactLine = logical.line;
                    note(notes->inexactLine, logical.line);
                }
            }
            currentPath = std::move(path);
            continue;
        }
        if (current == nullptr) {
            keep(logical);
            continue;
        }
        Value v;
        size_t pos = 0;
        bool readable = true;
        // '@' leaves the name empty, which stands for the default value. Comments starting with
        // ';' have neither '@' nor a quoted name, so they fail here and are kept.
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, pos, v.name)) {
            readable = false;
        }
        while (readable && pos < line.size() && isBlank(line[pos])) {
            ++pos;
        }
        if (readable && utf16Length(v.name) > kMaxValueNameLength) {
            note(notes->tooLongLine, logical.line);
            readable = false;
        }
        if (!readable || pos >= line.size() || line[pos] != '=') {
            keep(logical);
            continue;
        }
        ++pos;
        while (pos < line.size() && isBlank(line[pos])) {
            ++pos;
        }
        const std::string data = line.substr(pos);
        // "name"=- deletes the value. It leaves the tree at once if an earlier line set it, and
        // the removal is listed even when nothing was there.
        if (data == "-") {
            current->removeValue(v.name);
            if (removals != nullptr) {
                removals->push_back(Removal{currentPath, true, v.name});
            }
            continue;
        }
        // Starts false for a line that was not decoded exactly; parseData can only clear it
        // further.
        bool exact = !logical.inexact;
        if (!parseData(data, version5, v, exact)) {
            keep(logical);
            continue;
        }
        // A repeated name overwrites the earlier value in place, so the last data wins while
        // position and first spelling stay.
        Value& slot = current->valueOrNew(v.name);
        slot.type = v.type;
        slot.data = std::move(v.data);
        // A later exact line for the same value clears the mark, because the inexact data is gone.
        slot.inexactLine = exact ? 0 : logical.line;
        if (!exact) {
            note(notes->inexactLine, logical.line);
        }
    }
    return true;
}

// Returns false with badLine set when a line could not be written back unchanged, and out is then
// left as it was. The sections are always walked to the end, so badLine is the first trouble in
// writing order.
bool formatRegFile(const Key& root, RegFormat format, std::string& out, size_t& badLine,
                   size_t firstDepth) {
    bool needs = false, can = true;
    if (format == RegFormat::Smallest) {
        scanTexts(root, needs, can);
    }
    Writer writer;
    writer.firstDepth = firstDepth;
    // Texts beyond ASCII that are not all valid UTF-8 cannot become UTF-16, so under Smallest such
    // a tree stays REGEDIT4 and its bytes go out as they are.
    writer.version5 = format == RegFormat::Version5 || (needs && can);
    writer.out =
        writer.version5 ? "Windows Registry Editor Version 5.00\r\n\r\n" : "REGEDIT4\r\n\r\n";
    // The lines in root belong to no section, so they must come before the first one; after a
    // header they would be read as part of that key.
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
        return false;
    }
    // The FF FE in front is what parseRegFile looks for when it decides to decode UTF-16LE.
    out = writer.version5 ? "\xFF\xFE" + utf16leFromUtf8(writer.out) : std::move(writer.out);
    return true;
}

// ---------------------------------------------------------------- the files

namespace {

// An unset variable and an empty one both give an empty string, and callers treat the two alike.
std::string environment(const char* name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) {
        return std::string();
    }
    std::string value(size, '\0');
    const DWORD got = GetEnvironmentVariableA(name, &value[0], size);
    // The first call counts the ending zero and a successful second call does not, so got is
    // normally size - 1. A result of size or more means the variable grew between the calls, and
    // buffer does not hold it.
    if (got >= size) {
        return std::string();
    }
    value.resize(got);
    return value;
}

// ERROR_ACCESS_DENIED matters beyond the message: loadSnapshot and updateStoreImpl can carry on
// past a store refused with it, while other errors end the call.
LONG errorFromErrno(int err, LONG fallback) {
    if (err == EACCES || err == EPERM || err == EROFS) {
        return ERROR_ACCESS_DENIED;
    }
    if (err == ENOMEM) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return fallback;
}

// One for each thread, so a caller asking for the last problem does not see that of another
// thread.
thread_local std::string t_lastProblem;

void report(const std::string& line) {
    t_lastProblem = line;
    OutputDebugStringA(line.c_str());
}

// Why a store could not be used: the error and its debug line.
struct Problem {
    LONG rc = ERROR_SUCCESS;
    std::string line;

    // Returns the code so that a caller can fill in the problem and leave in one statement.
    LONG set(LONG code, std::string text) {
        rc = code;
        line = std::move(text);
        return rc;
    }
    LONG refused(const std::string& path, const char* why) {
        return set(ERROR_ACCESS_DENIED, "[TravinUtility] Registry store refused: " + path + why);
    }
    // An I/O failure on path: "not read" or "not written", with the system's reason.
    LONG io(const char* what, const std::string& path, int err, LONG fallback) {
        return set(errorFromErrno(err, fallback), std::string("[TravinUtility] Registry store ") +
                                                      what + ": " + path + ": " +
                                                      std::strerror(err));
    }
};

// A store or lock file, or a folder above it, is trusted when its owner is the
// caller or root and nobody else may write it; a sticky folder may be writable
// by others, as the files in it are then checked on their own.
LONG checkTrusted(const std::string& path, const struct stat& st, Problem& problem) {
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0) {
        return problem.set(ERROR_ACCESS_DENIED, "[TravinUtility] Registry store refused: " + path +
                                                    " is owned by user " +
                                                    std::to_string(st.st_uid) +
                                                    ", not by this user or root");
    }
    // A folder of mode 1777, as /tmp usually has, passes through its sticky bit; a folder of mode
    // 0775 or a file of mode 0664 is refused.
    const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyFolder) {
        return problem.refused(path, " is writable by group or others (chmod go-w)");
    }
    return ERROR_SUCCESS;
}

std::string parentFolder(const std::string& path) {
    const std::string_view parent = textutil::FolderPart(path);
    return parent.empty() ? std::string(".") : std::string(parent);
}

// Checks folder and each folder above it (those that exist) up to "/"; a
// link is left to the check of where it leads.
LONG checkFolderChain(std::string folder, Problem& problem) {
    for (;;) {
        struct stat st;
        // lstat looks at a link itself and not at its target. A folder that does not exist is
        // passed over, because makeFolders may create it later.
        if (::lstat(folder.c_str(), &st) == 0) {
            const LONG rc = S_ISLNK(st.st_mode) ? ERROR_SUCCESS : checkTrusted(folder, st, problem);
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return problem.io("not read", folder, errno, ERROR_CANTREAD);
        }
        // The walk ends only here or on an error, so the folder passed in must be absolute;
        // checkFolders puts the working folder in front of a relative one for this.
        if (folder == "/") {
            return ERROR_SUCCESS;
        }
        folder = parentFolder(folder);
    }
}

// Whether the folders that hold path let nobody but the caller and root
// rename or replace what is in them: both the folders as named and, where
// links lead elsewhere, the folders they lead to.
LONG checkFolders(const std::string& path, Problem& problem) {
    std::string folder = parentFolder(path);
    if (folder[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return problem.io("not read", folder, errno, ERROR_CANTREAD);
        }
        folder = folder == "." ? std::string(cwd) : std::string(cwd) + "/" + folder;
    }
    LONG rc = checkFolderChain(folder, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::string existing = folder;
    struct stat st;
    // realpath needs a path that exists, so missing folders at the end are cut first: if
    // /home/u/new is missing, /home/u/new/sub is resolved as /home/u.
    while (existing != "/" && ::stat(existing.c_str(), &st) != 0) {
        existing = parentFolder(existing);
    }
    char resolved[PATH_MAX];
    if (::realpath(existing.c_str(), resolved) == nullptr) {
        return problem.io("not read", existing, errno, ERROR_CANTREAD);
    }
    // A difference means that a link was followed on the way, and the folders it leads to have not
    // been checked yet.
    if (existing != resolved) {
        rc = checkFolderChain(resolved, problem);
    }
    return rc;
}

// Tells whether a path still names the file that was parsed. A replacement by rename shows in the
// inode, an edit in the size or times, and a change of owner or mode makes the entry stale as
// well, so that the file is checked again.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0, ctimeNs = 0;
    uid_t uid = 0;
    mode_t mode = 0;
    bool operator==(const Identity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs &&
               ctimeNs == o.ctimeNs && uid == o.uid && mode == o.mode;
    }
};

Identity identityOf(const struct stat& st) {
    Identity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    id.uid = st.st_uid;
    id.mode = st.st_mode;
    return id;
}

struct CacheEntry {
    Identity identity;
    std::shared_ptr<const Key> tree;
};

// Allocated once and never destroyed, so threads still running while the process exits can go on
// using it. The cache, the empty tree and writeMutex follow the same pattern.
std::mutex& cacheMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::map<std::string, CacheEntry>& cache() {
    static auto* c = new std::map<std::string, CacheEntry>;
    return *c;
}

constexpr size_t kCachedStores = 8;

// Stores without a file share this one tree, which is possible because it is const;
// updateStoreImpl clones it before a change.
std::shared_ptr<const Key> emptyTree() {
    static auto* empty = new std::shared_ptr<const Key>(std::make_shared<Key>());
    return *empty;
}

// Returns 0 or the errno of the failed read. sizeHint only reserves memory: reading goes on until
// read returns 0, so a file longer than the hint is still read whole.
int readAll(int fd, std::string& text, size_t sizeHint) {
    text.clear();
    text.reserve(sizeHint);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// What a loaded file was: its mode, for the file that replaces it.
struct Loaded {
    bool exists = false;
    mode_t mode = 0;
};

// The parsed file, from the cache while the path still names the same file.
// The file itself is never a link that is followed.
LONG loadFile(const std::string& path, std::shared_ptr<const Key>& out, Problem& problem,
              Loaded* loaded = nullptr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // A missing file is an empty store and not an error. loaded->exists stays false, which
        // makes updateStoreImpl choose the mode for a new file.
        if (errno == ENOENT || errno == ENOTDIR) {
            out = emptyTree();
            return ERROR_SUCCESS;
        }
        return problem.io("not read", path, errno, ERROR_CANTREAD);
    }
    if (S_ISLNK(st.st_mode)) {
        return problem.refused(path, " is a symbolic link");
    }
    // Filled before the cache is asked, because a hit returns without opening the file.
    if (loaded != nullptr) {
        loaded->exists = true;
        loaded->mode = st.st_mode;
    }
    {
        // The lock covers only the lookup. Reading and parsing run without it, so two threads may
        // parse the same file, and the later one simply replaces the entry.
        std::lock_guard<std::mutex> lock(cacheMutex());
        auto it = cache().find(path);
        if (it != cache().end() && it->second.identity == identityOf(st)) {
            out = it->second.tree;
            return ERROR_SUCCESS;
        }
    }
    LONG rc = checkFolders(path, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // O_NOFOLLOW refuses a link put there since the lstat, seen below as ELOOP. O_NONBLOCK keeps
    // the open from waiting for a writer if the path names a FIFO.
    const AutoFileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) {
            out = emptyTree();
            return ERROR_SUCCESS;
        }
        if (errno == ELOOP) {
            return problem.refused(path, " is a symbolic link");
        }
        return problem.io("not read", path, errno, ERROR_CANTREAD);
    }
    // st is filled again from the open descriptor, so the checks below and the identity in the
    // cache describe the file that is read, even if the path was replaced after the lstat.
    if (::fstat(fd.get(), &st) != 0) {
        return problem.io("not read", path, errno, ERROR_CANTREAD);
    }
    if (!S_ISREG(st.st_mode)) {
        return problem.set(ERROR_REGISTRY_CORRUPT, "[TravinUtility] Registry store not read: " +
                                                       path + " is not a regular file");
    }
    rc = checkTrusted(path, st, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (loaded != nullptr) {
        loaded->mode = st.st_mode;
    }
    std::string text;
    if (const int err = readAll(fd.get(), text, static_cast<size_t>(st.st_size))) {
        return problem.io("not read", path, err, ERROR_CANTREAD);
    }
    auto tree = std::make_shared<Key>();
    if (!parseRegFile(text, *tree)) {
        return problem.set(ERROR_REGISTRY_CORRUPT, "[TravinUtility] Registry store not read: " +
                                                       path + " is not a registry file");
    }
    out = tree;
    std::lock_guard<std::mutex> lock(cacheMutex());
    if (cache().size() >= kCachedStores && cache().count(path) == 0) {
        cache().clear(); // a process uses one or two stores; tests use many in turn
    }
    cache()[path] = CacheEntry{identityOf(st), out};
    return ERROR_SUCCESS;
}

// Creates missing folders with exactly the given mode, whatever the umask.
bool makeFolders(const std::string& folder, mode_t mode) {
    if (folder.empty()) {
        return true;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    const std::string_view parent = textutil::FolderPart(folder);
    // Parents are made first, through recursion that ends at a folder that exists, at "/" or at a
    // path with no folder part.
    if (!parent.empty() && parent != "/" && !makeFolders(std::string(parent), mode)) {
        return false;
    }
    // Created for the owner only and opened up by the chmod afterwards, so the folder never has
    // wider rights than mode, and the umask cannot narrow the final result.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Another process may have created the folder since the stat; it then counts as made and
        // its mode is left alone.
        return errno == EEXIST;
    }
    return ::chmod(folder.c_str(), mode) == 0;
}

// Flushes the folder's entries, so that a rename in it survives a crash.
bool syncFolder(const std::string& path) {
    const AutoFileDescriptor folder(
        ::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder && ::fsync(folder.get()) == 0;
}

// Writes a temporary file beside the store and renames it over the store, so a reader opens either
// the old file or the complete new one. The same folder keeps both on one file system, which
// rename needs. err holds the first failure, and the later writing steps run only while it is 0.
LONG writeAtomically(const std::string& path, const std::string& text, mode_t mode,
                     Problem& problem) {
    std::string pattern = path + ".tmp.XXXXXX";
    AutoFileDescriptor fd(::mkostemp(&pattern[0], O_CLOEXEC));
    if (!fd) {
        return problem.io("not written", path, errno, ERROR_CANTWRITE);
    }
    // mkostemp creates the file for its owner only; the final mode is set on the descriptor, where
    // the umask has no effect.
    int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    size_t done = 0;
    // write may take only part of the data, so done moves on by what was accepted and the rest is
    // tried again. EINTR leaves err at 0 and repeats the call.
    while (err == 0 && done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno != EINTR) {
                err = errno;
            }
            continue;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the store's
    // name on a file without its contents.
    if (err == 0 && ::fsync(fd.get()) != 0) {
        err = errno;
    }
    // The descriptor is closed even after an earlier failure, but that earlier error is the one
    // reported. An error from closing also prevents the rename.
    if (!CloseChecked(fd) && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(pattern.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(pattern.c_str());
        return problem.io("not written", path, err, ERROR_CANTWRITE);
    }
    if (!syncFolder(path)) {
        return problem.io("not written", parentFolder(path), errno, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

std::mutex& writeMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// How long a writer waits for the lock of a store before it gives up.
constexpr int kLockWaitSeconds = 10;

// An exclusive lock on PATH.lock, taken for writing PATH. The lock file is
// readable and writable by its owner only, so nobody else can hold it.
class StoreLock {
public:
    LONG acquire(const std::string& storePath, mode_t folderMode, Problem& problem) {
        // Checked before makeFolders, so that nothing is created below a folder that is refused.
        LONG rc = checkFolders(storePath, problem);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        // A store path without a folder lies in the working folder, which exists.
        const std::string folder(textutil::FolderPart(storePath));
        if (!makeFolders(folder, folderMode)) {
            return problem.io("not written", folder, errno, ERROR_CANTWRITE);
        }
        // The lock is on a file of its own because writeAtomically replaces the store: a lock on
        // the store would stay with the old inode, and the next writer would lock the new one
        // without waiting.
        const std::string path = storePath + ".lock";
        m_fd.reset(
            ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!m_fd) {
            if (errno == ELOOP) {
                return problem.refused(path, " is a symbolic link");
            }
            return problem.io("not written", path, errno, ERROR_CANTWRITE);
        }
        const int fd = m_fd.get();
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            return problem.io("not written", path, errno, ERROR_CANTWRITE);
        }
        if (!S_ISREG(st.st_mode)) {
            return problem.refused(path, " is not a regular file");
        }
        rc = checkTrusted(path, st, problem);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        // Only the owner may change the mode, so a lock file that belongs to root is left as it is
        // for other users.
        if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600) {
            ::fchmod(fd, 0600); // whatever the umask or an earlier release made of it
        }
        return wait(path, problem);
    }
    ~StoreLock() {
        // Set only after flock succeeded, so a lock that was refused or timed out is not released
        // here. The descriptor itself is closed by m_fd.
        if (m_locked) {
            ::flock(m_fd.get(), LOCK_UN);
        }
    }
    bool locked() const { return m_locked; }

private:
    LONG wait(const std::string& path, Problem& problem) {
        // The steady clock keeps the limit right when the system time is changed during the wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
        auto pause = std::chrono::microseconds(200);
        // flock without LOCK_NB would block with no time limit, so the lock is tried again after a
        // pause until the deadline.
        while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK) {
                return problem.io("not written", path, errno, ERROR_CANTWRITE);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return problem.set(ERROR_TIMEOUT, "[TravinUtility] Registry store not written: " +
                                                      path + " is held by another writer for " +
                                                      std::to_string(kLockWaitSeconds) + " s");
            }
            std::this_thread::sleep_for(pause);
            // The pauses double from 200 microseconds through 12800 and then stay at 20000, so a
            // short wait ends quickly and a long one costs little.
            pause = std::min(pause * 2, std::chrono::microseconds(20000));
        }
        m_locked = true;
        return ERROR_SUCCESS;
    }

    AutoFileDescriptor m_fd;
    bool m_locked = false;
};

} // namespace

StorePaths storePaths() {
    StorePaths paths;
    std::string single = environment("TRAVINUTILITY_REGISTRY");
    if (!single.empty()) {
        // One file named for both stores puts them into one tree; loadSnapshot and updateStoreImpl
        // ask paths.single() for this case.
        paths.machine = paths.user = single;
        return paths;
    }
    paths.machine = environment("TRAVINUTILITY_MACHINE_REGISTRY");
    if (paths.machine.empty()) {
        paths.machine = "/var/lib/travinutility/machine.reg";
    }
    std::string config = environment("XDG_CONFIG_HOME");
    // A relative folder would depend on the working folder, so it is ignored like an unset one.
    if (config.empty() || config[0] != '/') {
        std::string home = environment("HOME");
        if (home.empty()) {
            // Without HOME the folder comes from the user database, for the real user of the
            // process.
            if (const passwd* pw = ::getpwuid(::getuid())) {
                home = pw->pw_dir;
            }
        }
        config = home + "/.config";
    }
    paths.user = config + "/TravinUtility/registry.reg";
    if (paths.user == paths.machine) {
        paths.machine += ".machine"; // two stores never share a file by accident
    }
    return paths;
}

// Only HKEY_CURRENT_USER lies in the user store. The other names, HKEY_USERS among them, go to the
// machine store.
int storeOfHive(const std::string& hiveName) {
    return foldCase(hiveName) == "HKEY_CURRENT_USER" ? kUserStore : kMachineStore;
}

const Key* Snapshot::hive(const std::string& hiveName) const {
    const Key* tree = storeOfHive(hiveName) == kUserStore ? user.get() : machine.get();
    // Null means either that this store was not loaded or that its tree has no such hive.
    return tree != nullptr ? tree->child(hiveName) : nullptr;
}

LONG loadSnapshot(Snapshot& out, int mask) {
    const StorePaths paths = storePaths();
    Problem problem;
    auto load = [&problem](const std::string& path, std::shared_ptr<const Key>& tree) {
        const LONG rc = loadFile(path, tree, problem);
        if (rc != ERROR_SUCCESS) {
            report(problem.line);
        }
        return rc;
    };
    // With a single file the mask plays no part: it is loaded once and both pointers share the
    // tree.
    if (paths.single()) {
        const LONG rc = load(paths.machine, out.machine);
        out.user = out.machine;
        return rc;
    }
    if ((mask & kMachineStore) != 0) {
        const LONG rc = load(paths.machine, out.machine);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    if ((mask & kUserStore) != 0) {
        const LONG rc = load(paths.user, out.user);
        // Applies only when the machine store was asked for too. If the user store alone is
        // wanted, the refusal is the result. In both cases load has already reported the reason.
        if (rc == ERROR_ACCESS_DENIED && (mask & kMachineStore) != 0) {
            out.user.reset(); // a refused user store: the merged view shows the machine's
        } else if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

Key* Trees::hive(const std::string& hiveName, bool create) {
    Key* tree = storeOfHive(hiveName) == kUserStore ? m_user : m_machine;
    if (!create) {
        return tree->child(hiveName);
    }
    bool created;
    // Folded so that a hive created here has the upper-case name that hivePath also gives.
    return tree->childOrNew(foldCase(hiveName), created);
}

namespace {

// One store file of a change: its lock, its tree and why it cannot be used.
struct Slot {
    const std::string* path = nullptr;
    bool userFile = false;
    StoreLock lock;
    std::unique_ptr<Key> tree;
    Loaded loaded;
    Problem refused; // set when the store may be read but not changed
};

} // namespace

// Runs change on private trees while holding the locks, then writes the stores that it marked
// dirty. change may be called more than once, each time with new trees, so it must not rely on
// what an earlier run left in context.
LONG updateStoreImpl(int lockMask, int readMask, LONG (*change)(Trees&, void*), void* context) {
    const StorePaths paths = storePaths();
    // Held to the end, change included. The mutex is not recursive, so change must not start
    // another update.
    std::lock_guard<std::mutex> processLock(writeMutex());
    // Which slot holds a store (one file holds both when single).
    auto slotOf = [&paths](int bit) { return paths.single() || bit == kMachineStore ? 0 : 1; };
    auto slotMask = [&slotOf](int mask) {
        // With two files the machine store is bit 0 and the user store bit 1; with a single file
        // both masks give bit 0, so the file is locked and written once.
        return ((mask & kMachineStore) != 0 ? 1 << slotOf(kMachineStore) : 0) |
               ((mask & kUserStore) != 0 ? 1 << slotOf(kUserStore) : 0);
    };
    const int slotCount = paths.single() ? 1 : 2;
    int lockSlots = slotMask(lockMask);
    const int readSlots = slotMask(readMask) | lockSlots;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Declared inside the loop, so the locks and trees of one attempt are released before the
        // next one begins.
        Slot slots[2];
        for (int i = 0; i < slotCount; ++i) {
            Slot& slot = slots[i];
            slot.path = i == 0 ? &paths.machine : &paths.user;
            slot.userFile = paths.single() || i == 1;
            slot.tree = std::make_unique<Key>();
            if ((lockSlots & (1 << i)) != 0) {
                Problem problem;
                const LONG rc = slot.lock.acquire(*slot.path, slot.userFile ? 0700 : 0755, problem);
                if (rc == ERROR_ACCESS_DENIED) {
                    slot.refused = problem; // an error only if the change touches this store
                } else if (rc != ERROR_SUCCESS) {
                    report(problem.line);
                    return rc;
                }
            }
            // Stores that are not read look empty to the change: touching one
            // runs it again with that store read and locked.
            if ((readSlots & (1 << i)) == 0) {
                continue;
            }
            std::shared_ptr<const Key> current;
            Problem problem;
            const LONG rc = loadFile(*slot.path, current, problem, &slot.loaded);
            if (rc == ERROR_ACCESS_DENIED) {
                // If the lock was refused already, that first reason is kept, as it explains why
                // the store cannot be changed.
                if (slot.refused.rc == ERROR_SUCCESS) {
                    slot.refused = problem;
                }
            } else if (rc != ERROR_SUCCESS) {
                report(problem.line);
                return rc;
            } else {
                slot.tree = current->clone();
            }
        }
        Trees t;
        t.m_machine = slots[0].tree.get();
        t.m_user = slots[slotOf(kUserStore)].tree.get();
        // When change fails nothing has been written yet, and the locks go with the slots.
        LONG rc = change(t, context);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        const int dirty = slotMask(t.dirty());
        // Done for both slots before the first write, so a refusal of one store leaves both files
        // as they were.
        for (int i = 0; i < slotCount; ++i) {
            if ((dirty & (1 << i)) != 0 && slots[i].refused.rc != ERROR_SUCCESS) {
                report(slots[i].refused.line);
                return slots[i].refused.rc;
            }
        }
        if ((dirty & ~lockSlots) != 0) {
            lockSlots |= dirty;
            continue;
        }
        // The files are written one after the other, the machine store first. An error ends the
        // loop, and a file written before it keeps its new contents.
        for (int i = 0; i < slotCount; ++i) {
            Slot& slot = slots[i];
            if ((dirty & (1 << i)) == 0) {
                continue;
            }
            std::string text;
            size_t badLine = 0;
            if (!formatRegFile(*slot.tree, RegFormat::Smallest, text, badLine)) {
                report("[TravinUtility] Registry store not written: " + *slot.path + " line " +
                       std::to_string(badLine) + " cannot be kept as it is");
                return ERROR_REGISTRY_CORRUPT;
            }
            // An existing file keeps its mode except for write access by group and others; the
            // mask also drops the file type bits, so 0100644 gives 0644. A new user or single file
            // is private to its owner, while a new machine file can be read by everyone.
            const mode_t mode =
                slot.loaded.exists ? (slot.loaded.mode & 0755) : (slot.userFile ? 0600 : 0644);
            Problem problem;
            rc = writeAtomically(*slot.path, text, mode, problem);
            if (rc != ERROR_SUCCESS) {
                report(problem.line);
                return rc;
            }
        }
        return ERROR_SUCCESS;
    }
    return ERROR_CANTWRITE;
}

std::string lastStoreProblem() {
    return t_lastProblem;
}

void reportStoreProblem(const std::string& line) {
    report(line);
}

void clearStoreProblem() {
    t_lastProblem.clear();
}

} // namespace travin_registry
