// The .reg text codec: a file's bytes to a key tree and back, with no I/O.
#pragma once

#include "KeyTree.h"

#include <string>
#include <vector>

namespace travin_registry {

// A key or value removal that a file asks for ("[-KEY]", "NAME"=-).
struct Removal {
    std::vector<std::string> path; // hive name first
    bool isValue = false;
    std::string valueName;
};

// What a parse met besides values: the first line (0: none) of a name longer
// than Windows allows (kept as an unreadable line, with its section), and of a
// name or text not decoded exactly.
struct ParseNotes {
    size_t tooLongLine = 0;
    size_t inexactLine = 0;
    // The first entry that the file holds but the parse could not carry out
    // (a key too deep or of no hive, a removal of a hive, a value that cannot
    // be read or stands outside any key), and why; a store keeps such lines
    // as they are, an import must refuse them.
    size_t notCarriedLine = 0;
    std::string notCarriedWhy;
};

// Parses a .reg file's bytes (REGEDIT4 or version 5; UTF-8, or UTF-16LE with a
// byte-order mark) into root, whose subkeys are the hive names. Removals are
// applied to root and, when removals is given, also listed. Returns false when
// the bytes are not a registry file.
bool parseRegFile(const std::string& bytes, Key& root, std::vector<Removal>* removals = nullptr,
                  ParseNotes* notes = nullptr);
// The same, with bytes that the tree takes over: its values are kept in them.
bool parseRegFile(std::string&& bytes, Key& root, std::vector<Removal>* removals = nullptr,
                  ParseNotes* notes = nullptr);

enum class RegFormat {
    Smallest, // REGEDIT4 when every text is ASCII, else version 5 in UTF-16LE
    Version5, // always version 5 in UTF-16LE, as reg export writes
};

// Writes root as a file. False, with the line number in the file it came from,
// when a kept line cannot be written back as it was. Keys above firstDepth (the
// hive keys are at 1) get no section of their own unless they hold values.
bool formatRegFile(const Key& root, RegFormat format, std::string& out, size_t& badLine,
                   size_t firstDepth = 1);

} // namespace travin_registry
