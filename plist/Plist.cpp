#include "Plist.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <istream>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "BinaryPlist.h"

namespace Plist {

namespace {

const char* textOf(const pugi::xml_node& node) {
    return node.first_child().value();
}

// Exact comparison with a literal, stopping at the first difference; inlined,
// since names are short and compared once or twice per node.
template <size_t N> bool nameIs(const char* name, const char (&literal)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (name[i] != literal[i])
            return false;
    }
    return true;
}

int64_t readInteger(const char* text) {
    // atoi's reading, with values beyond 32 bits held at the nearest limit.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

void readNodeInto(const pugi::xml_node& node, const char* name, PlistValue& out, int depth);

// The error paths and the leaf values stay out of the frames that recurse,
// so that each level of nesting costs little stack.

[[noreturn]] BOOST_NOINLINE void throwValueExpected(const char* key, const char* tail) {
    throw std::runtime_error(std::string("Plist: XML dictionary value expected for key ") + key +
                             tail);
}

[[noreturn]] BOOST_NOINLINE void throwTooDeep() {
    throw std::runtime_error("Plist: XML nesting of dictionaries and arrays is too deep");
}

void checkDepth(int depth) {
    if (depth >= kMaxXmlNesting)
        throwTooDeep();
}

[[noreturn]] BOOST_NOINLINE void throwUnknownNode(const char* name) {
    throw std::runtime_error(std::string("Plist: XML unknown node type ") + name);
}

// Walks the key and value pairs of a dictionary element in document order,
// raising the reader's errors, and hands each to onEntry(key, node, name).
template <class OnEntry> void walkDict(const pugi::xml_node& node, int depth, OnEntry&& onEntry) {
    checkDepth(depth);
    // A missing node has the empty name, as a text node has: only an empty
    // name needs the test for the end.
    for (pugi::xml_node p = node.first_child();;) {
        const char* name = p.name();
        if (!nameIs(name, "key")) {
            if (name[0] == '\0' && !p)
                return;
            throw std::runtime_error("Plist: XML dictionary key expected but not found");
        }
        const char* key = textOf(p);
        p = p.next_sibling();
        const char* valueName = p.name();
        if (valueName[0] == '\0' && !p)
            throwValueExpected(key, "but not found");
        if (nameIs(valueName, "key"))
            throwValueExpected(key, "but found another key node");
        onEntry(key, p, valueName);
        p = p.next_sibling();
    }
}

void readDictInto(const pugi::xml_node& node, PlistDict& dict, int depth) {
    walkDict(
        node, depth, [&dict, depth](const char* key, const pugi::xml_node& p, const char* name) {
            // Keys usually come sorted, so the end is the likely place; a key met
            // again keeps its entry and gets the new value.
            auto entry = dict.emplace_hint(dict.end(), std::piecewise_construct,
                                           std::forward_as_tuple(key), std::forward_as_tuple());
            readNodeInto(p, name, entry->second, depth + 1);
        });
}

void readArrayInto(const pugi::xml_node& node, PlistArray& array, int depth) {
    checkDepth(depth);
    size_t count = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        ++count;
    array.reserve(array.size() + count);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        array.emplace_back();
        readNodeInto(child, child.name(), array.back(), depth + 1);
    }
}

BOOST_NOINLINE void readLeafInto(const pugi::xml_node& node, const char* name, PlistValue& out) {
    switch (name[0]) {
    case 'd':
        if (nameIs(name, "data")) {
            out = Base64Decode(textOf(node));
            return;
        }
        if (nameIs(name, "date")) {
            PlistDate date;
            date.set(std::string(textOf(node)));
            out = date;
            return;
        }
        break;
    case 'f':
        if (nameIs(name, "false")) {
            out = false;
            return;
        }
        break;
    case 'i':
        if (nameIs(name, "integer")) {
            out = readInteger(textOf(node));
            return;
        }
        break;
    case 'r':
        if (nameIs(name, "real")) {
            out = std::atof(textOf(node));
            return;
        }
        break;
    case 's':
        if (nameIs(name, "string")) {
            out = std::string(textOf(node));
            return;
        }
        break;
    case 't':
        if (nameIs(name, "true")) {
            out = true;
            return;
        }
        break;
    default:
        break;
    }
    throwUnknownNode(name);
}

void readNodeInto(const pugi::xml_node& node, const char* name, PlistValue& out, int depth) {
    if (nameIs(name, "dict")) {
        out = PlistDict();
        readDictInto(node, *boost::unsafe_any_cast<PlistDict>(&out), depth);
    } else if (nameIs(name, "array")) {
        out = PlistArray();
        readArrayInto(node, *boost::unsafe_any_cast<PlistArray>(&out), depth);
    } else {
        readLeafInto(node, name, out);
    }
}

// The names of the values that are no containers. None of them can fail to
// read (short of memory), so checking a value needs no value built.
bool isLeafName(const char* name) {
    switch (name[0]) {
    case 'd':
        return nameIs(name, "data") || nameIs(name, "date");
    case 'f':
        return nameIs(name, "false");
    case 'i':
        return nameIs(name, "integer");
    case 'r':
        return nameIs(name, "real");
    case 's':
        return nameIs(name, "string");
    case 't':
        return nameIs(name, "true");
    default:
        return false;
    }
}

// Raises exactly what readNodeInto would raise for the node, without
// building its value.
void checkNode(const pugi::xml_node& node, const char* name, int depth) {
    if (nameIs(name, "dict")) {
        walkDict(node, depth, [depth](const char*, const pugi::xml_node& p, const char* valueName) {
            checkNode(p, valueName, depth + 1);
        });
    } else if (nameIs(name, "array")) {
        checkDepth(depth);
        for (pugi::xml_node child = node.first_child();; child = child.next_sibling()) {
            const char* childName = child.name();
            if (childName[0] == '\0' && !child)
                break;
            checkNode(child, childName, depth + 1);
        }
    } else if (!isLeafName(name)) {
        throwUnknownNode(name);
    }
}

constexpr unsigned char kSkip = 0xFF;
constexpr unsigned char kPad = 0xFE;

struct Base64Table {
    unsigned char value[256];
    constexpr Base64Table() : value() {
        for (int i = 0; i < 256; ++i)
            value[i] = kSkip;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<unsigned char>(i);
            value['a' + i] = static_cast<unsigned char>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<unsigned char>(52 + i);
        value[static_cast<unsigned char>('+')] = 62;
        value[static_cast<unsigned char>('/')] = 63;
        value[static_cast<unsigned char>('=')] = kPad;
    }
};

constexpr Base64Table kBase64;

} // namespace

PlistData Base64Decode(const char* text) {
    PlistData out;
    const size_t length = std::strlen(text);
    out.reserve(length / 4 * 3 + 3);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    unsigned char group[4];
    int count = 0;
    for (; p != end; ++p) {
        const unsigned char v = kBase64.value[*p];
        if (v == kSkip)
            continue;
        if (v == kPad)
            break;
        group[count++] = v;
        if (count == 4) {
            out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
            out.push_back(static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
            out.push_back(static_cast<char>(((group[2] & 0x03) << 6) | group[3]));
            count = 0;
        }
    }
    // Only "=" completes a short group; a group cut off by the end gives nothing.
    if (p != end) {
        if (count >= 2)
            out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
        if (count == 3)
            out.push_back(static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
    }
    return out;
}

PlistValue readXmlNode(const pugi::xml_node& node) {
    PlistValue value;
    readNodeInto(node, node.name(), value, 0);
    return value;
}

PlistDict readXmlDict(const pugi::xml_node& node) {
    PlistDict dict;
    readDictInto(node, dict, 0);
    return dict;
}

PlistArray readXmlArray(const pugi::xml_node& node) {
    PlistArray array;
    readArrayInto(node, array, 0);
    return array;
}

namespace {

bool isBinary(const char* data, int64_t size) {
    return size >= 8 && std::memcmp(data, "bplist00", 8) == 0;
}

void checkData(const char* data, int64_t size) {
    if (data == nullptr || size <= 0)
        throw std::runtime_error("Plist: Empty plist data");
}

// Parses XML data; `scratch`, when set, is a writable copy of data that the
// parser may use in place of a copy of its own.
void parseXml(pugi::xml_document& document, const char* data, int64_t size, char* scratch) {
    const pugi::xml_parse_result result =
        scratch != nullptr ? document.load_buffer_inplace(scratch, static_cast<size_t>(size),
                                                          pugi::parse_default, pugi::encoding_auto)
                           : document.load_buffer(data, static_cast<size_t>(size),
                                                  pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw std::runtime_error(std::string("Plist: XML parsed with error ") +
                                 result.description());
}

void loadInto(const char* data, int64_t size, char* scratch, PlistDict& dict) {
    checkData(data, size);
    PlistValue top;
    if (isBinary(data, size)) {
        top = readBinaryPlist(data, size);
    } else {
        pugi::xml_document document;
        parseXml(document, data, size, scratch);
        const pugi::xml_node node = document.child("plist").first_child();
        readNodeInto(node, node.name(), top, 0);
    }

    PlistDict* topDict = boost::any_cast<PlistDict>(&top);
    if (topDict == nullptr)
        throw boost::bad_any_cast();
    dict = std::move(*topDict);
}

struct ReadBuffer {
    std::unique_ptr<char[]> bytes;
    int64_t size = 0;
};

// The whole stream in one buffer, read once.
ReadBuffer readStream(std::istream& stream) {
    const std::streamoff start = stream.tellg();
    stream.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(std::streamoff(stream.tellg()) - start);
    if (size > INT32_MAX)
        throw std::runtime_error("Can't read data of 2 GiB or more");
    if (size < 1)
        throw std::runtime_error("Can't read zero length data");

    stream.seekg(0, std::ios::beg);
    ReadBuffer buffer;
    buffer.bytes.reset(new char[static_cast<size_t>(size)]);
    stream.read(buffer.bytes.get(), static_cast<std::streamsize>(size));
    // A stream that delivers less than it announced is read as far as it goes.
    buffer.size = static_cast<int64_t>(stream.gcount());
    return buffer;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// What readStream gives for the file, with the C library's unbuffered calls:
// the size from the end position, then one read from the start, cut short at
// the end of the file; a read error gives no bytes.
ReadBuffer readFile(const std::string& path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw std::runtime_error("Can't open file: " + path);
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    int64_t size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long end = std::ftell(file.get());
        // An end that a long cannot hold (32-bit long) lies beyond 2 GiB.
        if (end < 0)
            throw std::runtime_error("Can't read data of 2 GiB or more");
        size = static_cast<int64_t>(end);
    }
    if (size > INT32_MAX)
        throw std::runtime_error("Can't read data of 2 GiB or more");
    // Also a file that cannot seek to its end.
    if (size < 1)
        throw std::runtime_error("Can't read zero length data");

    ReadBuffer buffer;
    buffer.bytes.reset(new char[static_cast<size_t>(size)]);
    if (std::fseek(file.get(), 0, SEEK_SET) == 0) {
        const size_t got = std::fread(buffer.bytes.get(), 1, static_cast<size_t>(size), file.get());
        buffer.size = std::ferror(file.get()) ? 0 : static_cast<int64_t>(got);
    }
    return buffer;
}

} // namespace

void loadBytes(const char* data, int64_t size, PlistDict& dict) {
    loadInto(data, size, nullptr, dict);
}

void loadStream(std::istream& stream, PlistDict& dict) {
    ReadBuffer buffer = readStream(stream);
    // The buffer is ours alone, so the XML parser may work in it directly.
    loadInto(buffer.bytes.get(), buffer.size, buffer.bytes.get(), dict);
}

void loadFile(const std::string& path, PlistDict& dict) {
    ReadBuffer buffer = readFile(path);
    loadInto(buffer.bytes.get(), buffer.size, buffer.bytes.get(), dict);
}

void useTopLevelStrings(const std::string& path, const StringPropertiesUser& use) {
    ReadBuffer buffer = readFile(path);
    const char* data = buffer.bytes.get();
    checkData(data, buffer.size);
    std::vector<StringProperty> properties;
    if (isBinary(data, buffer.size)) {
        // Text converted from UTF-16 lives only during the reader's call.
        const bool isDict = readBinaryTopLevelStrings(
            data, buffer.size, [&](const std::vector<BinaryStringEntry>& entries) {
                properties.reserve(entries.size());
                for (const BinaryStringEntry& entry : entries)
                    properties.push_back({entry.key, entry.value});
                use(properties);
            });
        if (!isDict)
            throw boost::bad_any_cast();
        return;
    }

    // The XML form is checked as a whole as loadFile reads it, but only the
    // top level's strings are taken, straight from the parsed text.
    pugi::xml_document document;
    parseXml(document, data, buffer.size, buffer.bytes.get());
    const pugi::xml_node top = document.child("plist").first_child();
    const char* topName = top.name();
    if (!nameIs(topName, "dict")) {
        checkNode(top, topName, 0);
        throw boost::bad_any_cast();
    }
    // Every entry, in document order; a value of another kind has no data.
    // Growing costs less than counting the children first. Keys usually come
    // sorted and each once: each is compared with the one before it while
    // both are at hand.
    properties.reserve(32);
    bool sorted = true;
    bool repeated = false;
    walkDict(top, 0, [&](const char* key, const pugi::xml_node& p, const char* name) {
        const std::string_view keyText(key);
        if (sorted && !properties.empty()) {
            const int order = properties.back().key.compare(keyText);
            sorted = order <= 0;
            repeated = repeated || order == 0;
        }
        if (nameIs(name, "string")) {
            properties.push_back({keyText, textOf(p)});
        } else {
            checkNode(p, name, 1);
            properties.push_back({keyText, std::string_view()});
        }
    });

    // In key order; of the entries of one key, the last one counts.
    if (!sorted) {
        std::stable_sort(
            properties.begin(), properties.end(),
            [](const StringProperty& a, const StringProperty& b) { return a.key < b.key; });
        repeated = true;
    }
    size_t kept = 0;
    for (size_t i = 0; i < properties.size(); ++i) {
        if (repeated && i + 1 < properties.size() && properties[i + 1].key == properties[i].key)
            continue;
        if (properties[i].value.data() != nullptr)
            properties[kept++] = properties[i];
    }
    properties.resize(kept);
    use(properties);
}

} // namespace Plist
