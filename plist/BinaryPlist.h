#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PlistTypes.h"
#include "TopLevelStrings.h"

namespace Plist {

// Reads data that begins with "bplist00"; returns the top-level value (always
// object 0). Malformed data raises std::runtime_error.
//
// Limits on hostile data, each a std::runtime_error:
// - a container that refers to itself, directly or through other containers;
// - arrays and dictionaries nested more than kMaxBinaryNesting deep;
// - more than kValueBudgetBase + size values in all (shared containers
//   are materialised once per reference), or more than
//   kByteBudgetBase + 4 * size bytes of string and data content.
// Reals of other sizes than 4 and 8 bytes read as 0.0. Dates beyond the
// 64-bit range of seconds hold the nearest limit; a NaN date holds
// 2001-01-01T00:00:00 UTC.
PlistValue readBinaryPlist(const char* data, int64_t size);

// Reads data as readBinaryPlist does, but keeps only the top level's strings:
// gives false when the top-level value is not a dictionary; else calls use
// once with the entries whose values the read dictionary would hold as
// strings, in key order, and gives true. The views are valid only during that
// call. Every check of readBinaryPlist is made and fails as there, but the
// budgets are charged only for the top level's keys and strings: values
// inside it are checked and never built, each container once.
bool readBinaryTopLevelStrings(const char* data, int64_t size, const StringPropertiesUser& use);

// Nesting of arrays and dictionaries that the binary reader accepts; one level
// deeper stops the read. Safe on a 1 MiB stack.
constexpr int kMaxBinaryNesting = 512;

// Every value but the top one needs a reference of at least one byte, so a
// file whose containers are each referenced once never makes more values than
// it has bytes; the base leaves room for the few shared containers writers
// may emit.
constexpr uint64_t kValueBudgetBase = uint64_t(1) << 18;
// Strings and data take at most 1.5 times their size in the file; the rest
// is room for scalars that a writer stores once and refers to many times.
constexpr uint64_t kByteBudgetBase = uint64_t(16) << 20;

// A read-only run of bytes inside the caller's data.
struct BinaryPlistBytes {
    const char* data = nullptr;
    int64_t size = 0;
};

struct BinaryPlistContext {
    // The file from position 0 up to the offset table.
    BinaryPlistBytes objectData;
    // Positions as the file gives them, in 32 bits (half the memory of 64):
    // one of 2^32 - 1 or more is kept as UINT32_MAX, out of bounds as itself
    // in any file, which holds less than 2 GiB.
    std::vector<uint32_t> offsetTable;
    unsigned offsetSize = 0;
    unsigned objectRefSize = 0;
    int64_t offsetTableOffset = 0;

    // State of one read: for each object, whether it is being read (for
    // cycles) or the nesting height of a container already checked; nesting
    // depth and what is left of the budgets.
    std::vector<uint16_t> state;
    int depth = 0;
    uint64_t valuesLeft = 0;
    uint64_t bytesLeft = 0;
};

// Trailer fields from the last 32 bytes of file.
void readTrailer(BinaryPlistContext& context, const BinaryPlistBytes& file);
// Fills offsetTable from the bytes between the objects and the trailer.
void readOffsetTable(BinaryPlistContext& context, const BinaryPlistBytes& table);
PlistValue readObject(BinaryPlistContext& context, uint64_t index);
// The count of the object at position and the position of its content.
// Counts, positions and references are read whole, as 64-bit numbers (one
// beyond 64 bits gives UINT64_MAX), and one that the file cannot hold fails
// with "Out of bounds getRange" where it is used.
std::pair<uint64_t, int64_t> readCount(const BinaryPlistContext& context, int64_t position);
// The object indexes that the array or dictionary index refers to.
std::vector<uint64_t> readRefs(const BinaryPlistContext& context, uint64_t index);

// count bytes of bytes from index. A negative index or count or a range past
// the end raises "Out of bounds getRange"; any range of an empty vector raises
// vecData's error.
std::vector<char> getRange(const std::vector<char>& bytes, int64_t index, int64_t count);
// The same checks on a run of bytes; returns the address of the range.
const char* getRange(const BinaryPlistBytes& bytes, int64_t index, int64_t count);

// Address of the first byte; an empty vector raises std::runtime_error.
const char* vecData(const std::vector<char>& bytes);
char* vecData(std::vector<char>& bytes);

// units big-endian UTF-16 code units at data, up to the first unit 0, as
// UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16BE(const char* data, int64_t units);

} // namespace Plist
