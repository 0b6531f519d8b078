/*
 * Keeps a registry key's values as small records pointing into byte blocks, with a hash table of
 * positions beside them and a sorted map of subkeys. A name is looked up by its case-folded hash
 * and then compared with the name in the block, because the table holds positions and no names.
 * Adding or removing a value must therefore change the records and the table together. Blocks lie
 * either in a shared file text or in the key itself, so a clone shares the former and copies the
 * latter.
 */
#include "KeyTree.h"

#include <TextUtilities.h>

#include <algorithm>

namespace travin_registry {

std::string foldCase(const std::string& name) {
    std::string out(name);
    for (char& c : out) {
        c = textutil::AsciiUpper(c);
    }
    return out;
}

namespace {

// The upper-case form of name in a buffer of this thread, for lookups that
// would otherwise make a string each time.
const std::string& foldedLookup(const std::string& name) {
    // The reference returned holds only until the next call on the same thread: use it at once and
    // do not keep it.
    thread_local std::string folded;
    folded.assign(name);
    for (char& c : folded) {
        c = textutil::AsciiUpper(c);
    }
    return folded;
}

} // namespace

const Key* Key::child(const std::string& childName) const {
    auto it = subkeys.find(foldedLookup(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

Key* Key::child(const std::string& childName) {
    auto it = subkeys.find(foldedLookup(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

Key* Key::childOrNew(const std::string& childName, bool& created) {
    std::unique_ptr<Key>& slot = subkeys[foldCase(childName)];
    created = false;
    // operator[] leaves an empty pointer for a name that was not there, so null means new. An
    // existing key keeps the spelling it was first given.
    if (!slot) {
        slot = std::make_unique<Key>();
        slot->name = childName;
        created = true;
    }
    return slot.get();
}

namespace {

size_t foldedHash(std::string_view name) {
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (char c : name) {
        hash = (hash ^ static_cast<unsigned char>(textutil::AsciiUpper(c))) * 1099511628211ull;
    }
    // The table masks off all but the low bits, so higher bits are mixed into them first.
    return static_cast<size_t>(hash ^ (hash >> 29));
}

} // namespace

size_t ValueIndex::find(const std::vector<Value>& values, std::string_view valueName) const {
    if (slots.empty()) {
        return npos;
    }
    const size_t mask = slots.size() - 1;
    // Linear probing ends at an empty slot. There is one to meet because insert keeps the table at
    // most half full.
    for (size_t i = foldedHash(valueName) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots[i];
        if (slot == 0) {
            return npos;
        }
        if (textutil::EqualsAsciiNoCase(values[slot - 1].name(), valueName)) {
            return slot - 1;
        }
    }
}

void ValueIndex::reserve(const std::vector<Value>& values, size_t total) {
    if (2 * total <= slots.size()) {
        return;
    }
    // Kept at most half full, the table is made big enough and filled again.
    size_t size = std::max<size_t>(4, slots.size());
    // Sizes stay powers of two, as the masks of size - 1 require: from an empty table, a total of
    // 3 needs 6 slots, so 4 becomes 8.
    while (size < 2 * total) {
        size *= 2;
    }
    std::vector<uint32_t> grown(size, 0);
    slots.swap(grown);
    // After the swap, grown holds the old slots; insert counts each entry again as it finds its
    // new place.
    count = 0;
    for (uint32_t slot : grown) {
        if (slot != 0) {
            insert(values, slot - 1);
        }
    }
}

void ValueIndex::insert(const std::vector<Value>& values, size_t position) {
    // With 4 slots, the third insert sees 6 > 4 and asks for room for 4 values, which makes 8
    // slots.
    if (2 * (count + 1) > slots.size()) {
        reserve(values, std::max<size_t>(2, slots.size())); // doubles
    }
    const size_t mask = slots.size() - 1;
    // Nothing here looks for an equal name: callers make sure with find that the name is new, and
    // values must already hold it at position.
    size_t i = foldedHash(values[position].name()) & mask;
    while (slots[i] != 0) {
        i = (i + 1) & mask;
    }
    slots[i] = static_cast<uint32_t>(position + 1);
    ++count;
}

void ValueIndex::rebuild(const std::vector<Value>& values) {
    clear();
    for (size_t i = 0; i < values.size(); ++i) {
        insert(values, i);
    }
}

size_t Value::inexactLine() const {
    if ((m_nameLength & kInexact) == 0) {
        return 0;
    }
    uint64_t line;
    std::memcpy(&line, m_block + sizeof(DWORD), sizeof line);
    return static_cast<size_t>(line);
}

void Value::writeBlock(char* out, std::string_view valueName, DWORD type, const BYTE* data,
                       size_t size, size_t inexactLine) {
    // The order is type, line if inexact, name, data, and the readers in Value compute their
    // offsets from it. A 1-byte name with 4 bytes of data takes 9 bytes, or 17 with a line.
    std::memcpy(out, &type, sizeof type);
    out += sizeof type;
    if (inexactLine != 0) {
        const uint64_t line = inexactLine;
        std::memcpy(out, &line, sizeof line);
        out += sizeof line;
    }
    if (!valueName.empty()) {
        std::memcpy(out, valueName.data(), valueName.size());
    }
    if (size != 0) {
        std::memcpy(out + valueName.size(), data, size);
    }
}

const Value* Key::value(std::string_view valueName) const {
    const size_t at = valueIndex.find(values, valueName);
    return at == ValueIndex::npos ? nullptr : &values[at];
}

void Key::setValue(std::string_view valueName, DWORD type, const BYTE* data, size_t size,
                   size_t inexactLine) {
    const size_t at = valueIndex.find(values, valueName);
    if (at != ValueIndex::npos) {
        // The old block is freed at the earliest in dropUnusedBlocks, after the new one is
        // written, so this view stays good until then.
        valueName = values[at].name(); // in a block that stays with the key
    }
    const size_t room = Value::blockSize(valueName.size(), size, inexactLine);
    blocks.push_back(std::make_unique<char[]>(room));
    Value::writeBlock(blocks.back().get(), valueName, type, data, size, inexactLine);
    Value v;
    v.m_block = blocks.back().get();
    // The flags take the top two bits, so the name must be shorter than 2^30 bytes.
    v.m_nameLength = static_cast<uint32_t>(valueName.size()) | Value::kOwned |
                     (inexactLine != 0 ? Value::kInexact : 0);
    v.m_size = static_cast<uint32_t>(size);
    if (at != ValueIndex::npos) {
        // Position and name stay the same, so the index needs no change.
        values[at] = v;
        dropUnusedBlocks();
        return;
    }
    values.push_back(v);
    valueIndex.insert(values, values.size() - 1);
}

void Key::dropUnusedBlocks() {
    // Once most of the key's blocks are those of values replaced or removed,
    // the blocks still in use are copied and the rest freed.
    if (blocks.size() <= 2 * values.size() + 16) {
        return;
    }
    std::vector<std::unique_ptr<char[]>> used;
    for (Value& v : values) {
        if ((v.m_nameLength & Value::kOwned) != 0) {
            const size_t room = v.blockSize();
            used.push_back(std::make_unique<char[]>(room));
            std::memcpy(used.back().get(), v.m_block, room);
            // Views and data pointers taken from the value before this end with the old blocks.
            v.m_block = used.back().get();
        }
    }
    blocks.swap(used);
}

bool Key::addValueIn(const std::shared_ptr<const std::string>& source, const char* block,
                     size_t nameLength, size_t size, size_t inexactLine) {
    Value v;
    v.m_block = block;
    v.m_nameLength = static_cast<uint32_t>(nameLength) | (inexactLine != 0 ? Value::kInexact : 0);
    v.m_size = static_cast<uint32_t>(size);
    // The key has one pointer to keep a text alive, so blocks of a second text could be left
    // dangling. Both tests come before any member changes.
    if ((text != nullptr && text != source) ||
        valueIndex.find(values, v.name()) != ValueIndex::npos) {
        return false; // a key's values in a text are in one text
    }
    text = source;
    values.push_back(v);
    valueIndex.insert(values, values.size() - 1);
    return true;
}

void Key::copyValues(const Key& from) {
    // from must be another key: its values would be gone before the loop reads them.
    values.clear();
    blocks.clear();
    text = from.text;
    values.reserve(from.values.size());
    for (const Value& v : from.values) {
        // The copied record still points into the shared text, which this key now holds too; only
        // an owned block needs a new address.
        Value copy = v;
        if ((v.m_nameLength & Value::kOwned) != 0) {
            // Only the blocks of values still there are copied.
            const size_t room = v.blockSize();
            blocks.push_back(std::make_unique<char[]>(room));
            std::memcpy(blocks.back().get(), v.m_block, room);
            copy.m_block = blocks.back().get();
        }
        values.push_back(copy);
    }
    // The values keep their order, so the positions hold for the copy as well.
    valueIndex = from.valueIndex;
}

bool Key::removeChild(const std::string& childName) {
    return subkeys.erase(foldCase(childName)) != 0;
}

bool Key::removeValue(std::string_view valueName) {
    const size_t index = valueIndex.find(values, valueName);
    if (index == ValueIndex::npos) {
        return false;
    }
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
    valueIndex.rebuild(values); // the positions after it moved
    dropUnusedBlocks();
    for (KeptLine& line : kept) {
        // A line with before 3 moves to 2 when value 1 goes; one with before 1 stood ahead of that
        // value and stays.
        if (line.before > index) {
            --line.before;
        }
    }
    return true;
}

void Key::clear() {
    values.clear();
    valueIndex.clear();
    subkeys.clear();
    kept.clear();
    blocks.clear();
    text.reset();
}

std::unique_ptr<Key> Key::clone() const {
    auto copy = std::make_unique<Key>();
    copy->name = name;
    copy->inexactLine = inexactLine;
    copy->copyValues(*this);
    copy->kept = kept;
    for (const auto& entry : subkeys) {
        // Subkeys are cloned recursively, so the copy's tree can change without touching this one.
        copy->subkeys.emplace(entry.first, entry.second->clone());
    }
    return copy;
}

} // namespace travin_registry
