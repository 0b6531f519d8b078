/*
 * Turns a property list value into text that tests can compare as a whole. The value's kind is
 * found by trying one type after another, and containers recurse with a larger indent and, for
 * dictionary entries, the quoted key as prefix. Strings are escaped to printable ASCII, so a
 * failing comparison shows the exact bytes.
 */
#pragma once

#include <cstdio>
#include <string>

#include "PlistTypes.h"

namespace bplist_test {

// One line per value, children two blanks deeper; the format that
// tests/fixtures/plist/make_fixtures.py writes into its .values files.
inline std::string quote(const std::string& raw) {
    std::string out = "\"";
    for (unsigned char c : raw) {
        // Quotes and backslashes are escaped as well, so the closing quote and each \x stay
        // unambiguous.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // An escape is 4 characters and the terminator; c is unsigned, so it never needs more
            // than two hex digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out + "\"";
}

inline void dump(const PlistValue& value, int indent, const std::string& prefix, std::string& out) {
    out.append(static_cast<size_t>(indent), ' ');
    out += prefix;
    char number[64];
    // The pointer form of any_cast gives null unless the stored type matches exactly, so a bool is
    // not taken for an integer.
    if (const bool* b = boost::any_cast<bool>(&value)) {
        out += *b ? "true\n" : "false\n";
    } else if (const int64_t* i = boost::any_cast<int64_t>(&value)) {
        out += "integer " + std::to_string(*i) + "\n";
    } else if (const double* r = boost::any_cast<double>(&value)) {
        // 17 significant digits tell any two different doubles apart, while 1.5 still prints as
        // 1.5.
        std::snprintf(number, sizeof number, "%.17g", *r);
        out += std::string("real ") + number + "\n";
    } else if (const PlistDate* d = boost::any_cast<PlistDate>(&value)) {
        out += "date " + std::to_string(d->secondsSinceEpoch()) + "\n";
    } else if (const PlistData* data = boost::any_cast<PlistData>(&value)) {
        out += "data " + std::to_string(data->size()) + " ";
        for (char c : *data) {
            // Without the cast a negative char would be widened with its sign and print as
            // ffffffff instead of ff.
            std::snprintf(number, sizeof number, "%02x", static_cast<unsigned char>(c));
            out += number;
        }
        out += "\n";
    } else if (const std::string* s = boost::any_cast<std::string>(&value)) {
        out += "string " + quote(*s) + "\n";
    } else if (const PlistArray* a = boost::any_cast<PlistArray>(&value)) {
        out += "array " + std::to_string(a->size()) + "\n";
        for (const PlistValue& item : *a)
            dump(item, indent + 2, "", out);
    } else if (const PlistDict* m = boost::any_cast<PlistDict>(&value)) {
        out += "dict " + std::to_string(m->size()) + "\n";
        for (const auto& entry : *m)
            dump(entry.second, indent + 2, quote(entry.first) + " = ", out);
    } else {
        out += "unknown kind\n";
    }
}

inline std::string dump(const PlistValue& value) {
    std::string out;
    dump(value, 0, "", out);
    return out;
}

} // namespace bplist_test
