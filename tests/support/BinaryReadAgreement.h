/*
 * Renders the top-level strings of a binary plist as text by two routes: a full read, and the read
 * that hands over only strings. Both functions use the same line format, the same "not a dict" and
 * the same error prefix, so their results can be compared directly; a change to one format must be
 * made in both.
 */
#pragma once

#include <stdexcept>
#include <string>

#include "BinaryPlist.h"

namespace bplist_test {

// What a read of bytes gives, as one text: the error, "not a dict", or the
// top level's string entries in order.
inline std::string topStringsOfFullRead(const std::string& bytes) {
    try {
        const PlistValue top =
            Plist::readBinaryPlist(bytes.data(), static_cast<int64_t>(bytes.size()));
        const PlistDict* dict = boost::any_cast<PlistDict>(&top);
        if (dict == nullptr)
            return "not a dict";
        std::string out;
        for (const auto& entry : *dict)
            if (const std::string* value = boost::any_cast<std::string>(&entry.second))
                out += entry.first + "=" + *value + "\n";
        return out;
    } catch (const std::runtime_error& e) {
        return std::string("error: ") + e.what();
    }
}

inline std::string topStringsOfStringsRead(const std::string& bytes) {
    try {
        std::string out;
        // A false return stands for a top level that is no dictionary. If the read throws, lines
        // already gathered in out are lost and only the error text is returned.
        if (!Plist::readBinaryTopLevelStrings(
                bytes.data(), static_cast<int64_t>(bytes.size()),
                [&out](const std::vector<Plist::StringProperty>& entries) {
                    for (const Plist::StringProperty& entry : entries) {
                        out.append(entry.key.data(), entry.key.size()).append("=");
                        out.append(entry.value.data(), entry.value.size()).append("\n");
                    }
                }))
            return "not a dict";
        return out;
    } catch (const std::runtime_error& e) {
        return std::string("error: ") + e.what();
    }
}

} // namespace bplist_test
