#include "Plist.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <stdexcept>

#include <pugixml.hpp>

#include "BinaryPlist.h"

namespace Plist {

namespace {

const char* textOf(const pugi::xml_node& node) {
    return node.first_child().value();
}

bool isNamed(const pugi::xml_node& node, const char* name) {
    return std::strcmp(node.name(), name) == 0;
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

PlistValue readNode(const pugi::xml_node& node, int depth);

void checkDepth(int depth) {
    if (depth >= kMaxXmlNesting)
        throw std::runtime_error("Plist: XML nesting of dictionaries and arrays is too deep");
}

PlistDict readDict(const pugi::xml_node& node, int depth) {
    checkDepth(depth);
    PlistDict dict;
    pugi::xml_node p = node.first_child();
    while (p) {
        if (!isNamed(p, "key"))
            throw std::runtime_error("Plist: XML dictionary key expected but not found");
        std::string key = textOf(p);
        p = p.next_sibling();
        if (!p)
            throw std::runtime_error("Plist: XML dictionary value expected for key " + key +
                                     "but not found");
        if (isNamed(p, "key"))
            throw std::runtime_error("Plist: XML dictionary value expected for key " + key +
                                     "but found another key node");
        // Keys usually come sorted, so the end is the likely place.
        dict.insert_or_assign(dict.end(), std::move(key), readNode(p, depth + 1));
        p = p.next_sibling();
    }
    return dict;
}

PlistArray readArray(const pugi::xml_node& node, int depth) {
    checkDepth(depth);
    PlistArray array;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        array.push_back(readNode(child, depth + 1));
    return array;
}

PlistValue readNode(const pugi::xml_node& node, int depth) {
    const char* name = node.name();
    switch (name[0]) {
    case 'a':
        if (std::strcmp(name, "array") == 0)
            return readArray(node, depth);
        break;
    case 'd':
        if (std::strcmp(name, "dict") == 0)
            return readDict(node, depth);
        if (std::strcmp(name, "data") == 0)
            return Base64Decode(textOf(node));
        if (std::strcmp(name, "date") == 0) {
            PlistDate date;
            date.set(std::string(textOf(node)));
            return date;
        }
        break;
    case 'f':
        if (std::strcmp(name, "false") == 0)
            return false;
        break;
    case 'i':
        if (std::strcmp(name, "integer") == 0)
            return readInteger(textOf(node));
        break;
    case 'r':
        if (std::strcmp(name, "real") == 0)
            return std::atof(textOf(node));
        break;
    case 's':
        if (std::strcmp(name, "string") == 0)
            return std::string(textOf(node));
        break;
    case 't':
        if (std::strcmp(name, "true") == 0)
            return true;
        break;
    default:
        break;
    }
    throw std::runtime_error(std::string("Plist: XML unknown node type ") + name);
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
    return readNode(node, 0);
}

PlistDict readXmlDict(const pugi::xml_node& node) {
    return readDict(node, 0);
}

PlistArray readXmlArray(const pugi::xml_node& node) {
    return readArray(node, 0);
}

void loadBytes(const char* data, int64_t size, PlistDict& dict) {
    if (data == nullptr || size <= 0)
        throw std::runtime_error("Plist: Empty plist data");

    PlistValue top;
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0) {
        top = readBinaryPlist(data, size);
    } else {
        pugi::xml_document document;
        const pugi::xml_parse_result result = document.load_buffer(
            data, static_cast<size_t>(size), pugi::parse_default, pugi::encoding_auto);
        if (!result)
            throw std::runtime_error(std::string("Plist: XML parsed with error ") +
                                     result.description());
        top = readXmlNode(document.child("plist").first_child());
    }

    PlistDict* topDict = boost::any_cast<PlistDict>(&top);
    if (topDict == nullptr)
        throw boost::bad_any_cast();
    dict = std::move(*topDict);
}

void loadStream(std::istream& stream, PlistDict& dict) {
    const std::streamoff start = stream.tellg();
    stream.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(std::streamoff(stream.tellg()) - start);
    if (size > INT32_MAX)
        throw std::runtime_error("Can't read data of 2 GiB or more");
    if (size < 1)
        throw std::runtime_error("Can't read zero length data");

    stream.seekg(0, std::ios::beg);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
    stream.read(buffer.get(), static_cast<std::streamsize>(size));
    // A stream that delivers less than it announced is read as far as it goes.
    loadBytes(buffer.get(), static_cast<int64_t>(stream.gcount()), dict);
}

void loadFile(const std::string& path, PlistDict& dict) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        throw std::runtime_error("Can't open file: " + path);
    loadStream(file, dict);
}

} // namespace Plist
