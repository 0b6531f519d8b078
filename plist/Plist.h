#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "PlistTypes.h"

namespace pugi {
class xml_node;
}

namespace Plist {

// Nesting of dictionaries and arrays that the XML reader accepts; one level
// deeper stops the read with std::runtime_error. Safe on a 1 MiB stack.
constexpr int kMaxXmlNesting = 512;

// Each loader replaces the whole of dict with the file's top-level dictionary,
// and only after the whole input was read; on failure dict stays as it was.
// Failures raise std::runtime_error; a top level of another kind raises
// boost::bad_any_cast. Streams and files of 2 GiB or more are refused.
void loadFile(const std::string& path, PlistDict& dict);
void loadStream(std::istream& stream, PlistDict& dict);
void loadBytes(const char* data, int64_t size, PlistDict& dict);

// A top-level property that holds a string; the views are valid only during
// the call that hands them over.
struct StringProperty {
    std::string_view key;
    std::string_view value;
};
typedef std::function<void(const std::vector<StringProperty>&)> StringPropertiesUser;

// Reads the file at path as loadFile does, raising what loadFile raises, and
// hands use() the top-level properties that loadFile's dictionary would hold
// as strings, in key order.
void useTopLevelStrings(const std::string& path, const StringPropertiesUser& use);

PlistValue readXmlNode(const pugi::xml_node& node);
PlistDict readXmlDict(const pugi::xml_node& node);
PlistArray readXmlArray(const pugi::xml_node& node);

// Standard base64 alphabet; other characters are skipped, "=" ends the data.
PlistData Base64Decode(const char* text);

} // namespace Plist
