// The key tree of the registry store: keys, their values and the lines of a
// file that could not be read, as the .reg codec and the store share them.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace travin_registry {

// A value: its type, name and data (and the file line it was read from when
// its text was not decoded exactly: writing it back would change it) in one
// block of bytes, either in the text of the file its key was parsed from or
// in a block of the key's own. The record itself is small: a key of many
// values costs little more than their bytes.
class Value {
public:
    std::string_view name() const {
        return std::string_view(m_block + header(), m_nameLength & kLengthMask);
    }
    DWORD type() const {
        DWORD type;
        std::memcpy(&type, m_block, sizeof type);
        return type;
    }
    // Not aligned: read it a byte at a time or with memcpy.
    const BYTE* data() const {
        return reinterpret_cast<const BYTE*>(m_block + header() + (m_nameLength & kLengthMask));
    }
    DWORD size() const { return m_size; }
    size_t inexactLine() const;

    // The room that a block takes, and the block written at out.
    static size_t blockSize(size_t nameLength, size_t size, size_t inexactLine) {
        return sizeof(DWORD) + (inexactLine != 0 ? sizeof(uint64_t) : 0) + nameLength + size;
    }
    static void writeBlock(char* out, std::string_view name, DWORD type, const BYTE* data,
                           size_t size, size_t inexactLine);

private:
    friend struct Key;
    static constexpr uint32_t kInexact = 0x80000000u; // the line follows the type
    static constexpr uint32_t kOwned = 0x40000000u;   // in a block of the key's own
    static constexpr uint32_t kLengthMask = 0x3FFFFFFFu;

    size_t header() const {
        return sizeof(DWORD) + ((m_nameLength & kInexact) != 0 ? sizeof(uint64_t) : 0);
    }
    size_t blockSize() const { return header() + (m_nameLength & kLengthMask) + m_size; }

    const char* m_block = nullptr;
    uint32_t m_nameLength = 0; // and the flags above
    uint32_t m_size = 0;
};

// A line that could not be read, kept as it was (its physical lines, joined
// with "\r\n") and written back after the first `before` values of its key.
struct KeptLine {
    size_t before = 0;
    std::string text;
    size_t line = 0;    // first line number in the file it came from
    bool lossy = false; // cannot be written back as it was (text not decoded exactly,
                        // or continued at the end of the file)
};

// Where each value of a key is, by its name without regard to ASCII case: an
// open-addressed table of positions in the values (plus one; 0 is empty), so
// that a key of many values needs no second copy of their names.
struct ValueIndex {
    std::vector<uint32_t> slots;
    size_t count = 0;

    // The position of name in values, or npos.
    size_t find(const std::vector<Value>& values, std::string_view name) const;
    void insert(const std::vector<Value>& values, size_t position);
    // Room for total values, made once.
    void reserve(const std::vector<Value>& values, size_t total);
    void rebuild(const std::vector<Value>& values);
    void clear() {
        slots.clear();
        count = 0;
    }
    static constexpr size_t npos = static_cast<size_t>(-1);
};

struct Key {
    std::string name;
    size_t inexactLine = 0;                              // as for Value, for the name
    std::vector<Value> values;                           // in file order
    ValueIndex valueIndex;                               // by name, in any ASCII case
    std::map<std::string, std::unique_ptr<Key>> subkeys; // by upper-case name
    std::vector<KeptLine> kept;
    // Where the values' blocks are: the parsed text (shared by the keys of
    // one parse and their clones) and the key's own blocks, which also hold
    // some of values since replaced or removed (never most of them).
    std::shared_ptr<const std::string> text;
    std::vector<std::unique_ptr<char[]>> blocks;

    const Key* child(const std::string& name) const;
    Key* child(const std::string& name);
    Key* childOrNew(const std::string& name, bool& created);
    const Value* value(std::string_view name) const;
    // Sets the named value in a block of the key's own: a new value goes
    // last, one that is there keeps its place and the case of its name.
    void setValue(std::string_view name, DWORD type, const BYTE* data, size_t size,
                  size_t inexactLine = 0);
    // Adds a new value whose block (see Value::writeBlock) is in source, which
    // the key then shares; false, and nothing changes, when the key already
    // has a value of that name (or values in another text).
    bool addValueIn(const std::shared_ptr<const std::string>& source, const char* block,
                    size_t nameLength, size_t size, size_t inexactLine);
    // Takes the values of from in place of its own.
    void copyValues(const Key& from);
    bool removeChild(const std::string& name);
    bool removeValue(std::string_view name);
    void clear(); // values, subkeys and kept lines
    std::unique_ptr<Key> clone() const;

private:
    void dropUnusedBlocks();
};

// Deepest key path, hive name included (Windows allows 512 levels).
constexpr size_t kMaxKeyDepth = 512;
// Deepest key below a hive name that the registry calls take, whatever the
// hive (HKEY_CLASSES_ROOT stands for three levels of the store).
constexpr size_t kMaxSubkeyDepth = kMaxKeyDepth - 3;

// Longest names Windows allows, in UTF-16 units.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// Upper-case form used to compare names (ASCII letters only, as stored bytes).
std::string foldCase(const std::string& name);

inline bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

} // namespace travin_registry
