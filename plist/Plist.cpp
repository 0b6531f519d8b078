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

#include <FreshMemory.h>
#include <WholeFile.h>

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

// The elements that are no containers.
enum class XmlLeaf { Data, Date, False, Integer, Real, String, True };

// The kind of a leaf element by its name; any other name raises.
XmlLeaf leafKind(const char* name) {
    switch (name[0]) {
    case 'd':
        if (nameIs(name, "data"))
            return XmlLeaf::Data;
        if (nameIs(name, "date"))
            return XmlLeaf::Date;
        break;
    case 'f':
        if (nameIs(name, "false"))
            return XmlLeaf::False;
        break;
    case 'i':
        if (nameIs(name, "integer"))
            return XmlLeaf::Integer;
        break;
    case 'r':
        if (nameIs(name, "real"))
            return XmlLeaf::Real;
        break;
    case 's':
        if (nameIs(name, "string"))
            return XmlLeaf::String;
        break;
    case 't':
        if (nameIs(name, "true"))
            return XmlLeaf::True;
        break;
    default:
        break;
    }
    throwUnknownNode(name);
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

// The one walk over the elements. A sink says what becomes of what the walk
// reads: its Value is what it makes of one element; leaf makes a leaf;
// startArray, addElement, finishArray and startDict, addEntry, finishDict
// make the containers, and addEntry reads the entry's value as the sink
// needs it.
template <class Sink>
typename Sink::Value readNode(const pugi::xml_node& node, const char* name, int depth, Sink& sink);

template <class Sink>
typename Sink::Value readDict(const pugi::xml_node& node, int depth, Sink& sink) {
    auto dict = sink.startDict(node);
    walkDict(node, depth, [&](const char* key, const pugi::xml_node& p, const char* name) {
        sink.addEntry(dict, key, p, name, depth + 1);
    });
    return sink.finishDict(std::move(dict));
}

template <class Sink>
typename Sink::Value readArray(const pugi::xml_node& node, int depth, Sink& sink) {
    checkDepth(depth);
    auto array = sink.startArray(node);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        sink.addElement(array, readNode(child, child.name(), depth + 1, sink));
    return sink.finishArray(std::move(array));
}

template <class Sink>
typename Sink::Value readNode(const pugi::xml_node& node, const char* name, int depth, Sink& sink) {
    if (nameIs(name, "dict"))
        return readDict(node, depth, sink);
    if (nameIs(name, "array"))
        return readArray(node, depth, sink);
    return sink.leaf(leafKind(name), node);
}

// The full read: every value built.
struct Build {
    typedef PlistValue Value;

    BOOST_NOINLINE Value leaf(XmlLeaf kind, const pugi::xml_node& node) {
        switch (kind) {
        case XmlLeaf::Data:
            return Base64Decode(textOf(node));
        case XmlLeaf::Date: {
            PlistDate date;
            date.set(std::string(textOf(node)));
            return date;
        }
        case XmlLeaf::False:
            return false;
        case XmlLeaf::Integer:
            return readInteger(textOf(node));
        case XmlLeaf::Real:
            return std::atof(textOf(node));
        case XmlLeaf::String:
            return std::string(textOf(node));
        case XmlLeaf::True:
            break;
        }
        return true;
    }

    PlistArray startArray(const pugi::xml_node& node) {
        size_t count = 0;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            ++count;
        PlistArray array;
        array.reserve(count);
        return array;
    }
    void addElement(PlistArray& array, Value&& value) { array.push_back(std::move(value)); }
    Value finishArray(PlistArray&& array) { return PlistValue(std::move(array)); }

    PlistDict startDict(const pugi::xml_node&) { return PlistDict(); }
    void addEntry(PlistDict& dict, const char* key, const pugi::xml_node& p, const char* name,
                  int depth) {
        // Keys usually come sorted, so the end is the likely place; a key met
        // again keeps its entry and gets the new value.
        auto entry = dict.emplace_hint(dict.end(), std::piecewise_construct,
                                       std::forward_as_tuple(key), std::forward_as_tuple());
        entry->second = readNode(p, name, depth, *this);
    }
    Value finishDict(PlistDict&& dict) { return PlistValue(std::move(dict)); }
};

// Every element checked as the full read checks it, nothing built.
struct Check {
    struct Value {};
    Value leaf(XmlLeaf, const pugi::xml_node&) { return Value(); }
    Value startArray(const pugi::xml_node&) { return Value(); }
    void addElement(Value&, Value) {}
    Value finishArray(Value) { return Value(); }
    Value startDict(const pugi::xml_node&) { return Value(); }
    void addEntry(Value&, const char*, const pugi::xml_node& p, const char* name, int depth) {
        readNode(p, name, depth, *this);
    }
    Value finishDict(Value) { return Value(); }
};

// The top-level dictionary's strings, taken straight from the parsed text;
// every other value is checked only.
class CollectTopLevel {
public:
    struct Value {};
    explicit CollectTopLevel(TopLevelStrings& strings) : m_strings(strings) {}

    Value startDict(const pugi::xml_node& node) {
        // Counted first: growing would hold two copies at its last step.
        size_t children = 0;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            ++children;
        m_strings.reserve(children / 2);
        return Value();
    }
    void addEntry(Value&, const char* key, const pugi::xml_node& p, const char* name, int depth) {
        if (nameIs(name, "string")) {
            m_strings.addString(key, textOf(p));
        } else {
            Check check;
            readNode(p, name, depth, check);
            m_strings.addOther(key);
        }
    }
    Value finishDict(Value) { return Value(); }

private:
    TopLevelStrings& m_strings;
};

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
    Build build;
    return readNode(node, node.name(), 0, build);
}

PlistDict readXmlDict(const pugi::xml_node& node) {
    Build build;
    PlistValue dict = readDict(node, 0, build);
    return std::move(*boost::unsafe_any_cast<PlistDict>(&dict));
}

PlistArray readXmlArray(const pugi::xml_node& node) {
    Build build;
    PlistValue array = readArray(node, 0, build);
    return std::move(*boost::unsafe_any_cast<PlistArray>(&array));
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
// parser may use in place of a copy of its own. Gives whether the document's
// texts lie in scratch: they do unless the data had to be converted from
// another encoding into the document's own buffer.
bool parseXml(pugi::xml_document& document, const char* data, int64_t size, char* scratch) {
    const pugi::xml_parse_result result =
        scratch != nullptr ? document.load_buffer_inplace(scratch, static_cast<size_t>(size),
                                                          pugi::parse_default, pugi::encoding_auto)
                           : document.load_buffer(data, static_cast<size_t>(size),
                                                  pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw std::runtime_error(std::string("Plist: XML parsed with error ") +
                                 result.description());
    return scratch != nullptr && result.encoding == pugi::encoding_utf8;
}

void loadInto(const char* data, int64_t size, char* scratch, PlistDict& dict) {
    checkData(data, size);
    PlistValue top;
    if (isBinary(data, size)) {
        top = readBinaryPlist(data, size);
    } else {
        pugi::xml_document document;
        parseXml(document, data, size, scratch);
        top = readXmlNode(document.child("plist").first_child());
    }

    PlistDict* topDict = boost::any_cast<PlistDict>(&top);
    if (topDict == nullptr)
        throw boost::bad_any_cast();
    dict = std::move(*topDict);
}

struct ReadBuffer {
    FreshMemory bytes;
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
    buffer.bytes = AllocateFreshMemory(static_cast<size_t>(size));
    stream.read(buffer.bytes.get(), static_cast<std::streamsize>(size));
    // A stream that delivers less than it announced is read as far as it goes.
    buffer.size = static_cast<int64_t>(stream.gcount());
    return buffer;
}

// What readStream gives for the file: the size taken once, then one read
// from the start, cut short at the end of the file; a read error gives no
// bytes.
ReadBuffer readFile(const std::string& path) {
    WholeFile file;
    switch (ReadWholeFile(path, INT32_MAX, file)) {
    case WholeFileRead::notOpened:
        // Only a regular file: a FIFO or a device could block the read forever.
        throw std::runtime_error("Can't open file: " + path);
    case WholeFileRead::tooLarge:
        throw std::runtime_error("Can't read data of 2 GiB or more");
    case WholeFileRead::empty:
        throw std::runtime_error("Can't read zero length data");
    case WholeFileRead::read:
    case WholeFileRead::readFailed:
        break;
    }
    ReadBuffer buffer;
    buffer.bytes = std::move(file.bytes);
    buffer.size = file.size;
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
    if (isBinary(data, buffer.size)) {
        if (!readBinaryTopLevelStrings(data, buffer.size, use))
            throw boost::bad_any_cast();
        return;
    }

    // The XML form is checked as a whole as loadFile reads it, but only the
    // top level's strings are taken, straight from the parsed text.
    pugi::xml_document document;
    const bool inBuffer = parseXml(document, data, buffer.size, buffer.bytes.get());
    const pugi::xml_node top = document.child("plist").first_child();
    const char* topName = top.name();
    if (!nameIs(topName, "dict")) {
        Check check;
        readNode(top, topName, 0, check);
        throw boost::bad_any_cast();
    }
    TopLevelStrings strings;
    CollectTopLevel collect(strings);
    readDict(top, 0, collect);
    // The tree is no longer needed once the texts are known to be ours.
    if (inBuffer)
        document.reset();
    use(strings.properties());
}

} // namespace Plist
