// The key tree of the registry store: keys, their values and the lines of a
// file that could not be read, as the .reg codec and the store share them.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace travin_registry {

struct Value {
    std::string name; // "" is the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    size_t inexactLine = 0; // the file line it was read from when its text was
                            // not decoded exactly (writing it back would change it)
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
    size_t find(const std::vector<struct Value>& values, std::string_view name) const;
    void insert(const std::vector<struct Value>& values, size_t position);
    void rebuild(const std::vector<struct Value>& values);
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

    const Key* child(const std::string& name) const;
    Key* child(const std::string& name);
    Key* childOrNew(const std::string& name, bool& created);
    const Value* value(const std::string& name) const;
    Value* value(const std::string& name);
    Value& valueOrNew(const std::string& name);
    bool removeChild(const std::string& name);
    bool removeValue(const std::string& name);
    void clear(); // values, subkeys and kept lines
    std::unique_ptr<Key> clone() const;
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
