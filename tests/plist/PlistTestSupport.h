#pragma once

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Plist.h"

inline PlistDict loadXml(const std::string& xml) {
    PlistDict dict;
    Plist::loadBytes(xml.data(), static_cast<int64_t>(xml.size()), dict);
    return dict;
}

// A plist document whose top-level dictionary holds body.
inline std::string plistWithDict(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "\n</dict>\n</plist>\n";
}

// The text of the std::runtime_error that loading bytes raises; fails the
// test when nothing or something else is raised.
inline std::string loadError(const std::string& bytes) {
    try {
        loadXml(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (...) {
        ADD_FAILURE() << "not a std::runtime_error";
        return {};
    }
    ADD_FAILURE() << "no error raised";
    return {};
}

// A plist whose top-level dictionary is the outermost of `levels` nested
// containers, dictionaries and arrays in turn, the innermost holding a string.
inline std::string nestedPlist(int levels) {
    std::string xml = "<plist>";
    for (int i = 0; i < levels; ++i)
        xml += i % 2 == 0 ? "<dict><key>k</key>" : "<array>";
    xml += "<string>bottom</string>";
    for (int i = levels - 1; i >= 0; --i)
        xml += i % 2 == 0 ? "</dict>" : "</array>";
    return xml + "</plist>";
}
