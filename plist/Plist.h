#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "PlistTypes.h"
#include "TopLevelStrings.h"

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

// Reads the file at path as loadFile does, raising what loadFile raises, and
// hands use() the top-level properties that loadFile's dictionary would hold
// as strings, in key order. Only a binary file's budgets differ: they are
// charged for the top level's keys and strings alone (readBinaryTopLevelStrings).
void useTopLevelStrings(const std::string& path, const StringPropertiesUser& use);

PlistValue readXmlNode(const pugi::xml_node& node);
PlistDict readXmlDict(const pugi::xml_node& node);
PlistArray readXmlArray(const pugi::xml_node& node);

// Standard base64 alphabet; other characters are skipped, "=" ends the data.
PlistData Base64Decode(const char* text);

} // namespace Plist
