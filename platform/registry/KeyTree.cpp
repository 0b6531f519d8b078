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
    return static_cast<size_t>(hash ^ (hash >> 29));
}

} // namespace

size_t ValueIndex::find(const std::vector<Value>& values, std::string_view valueName) const {
    if (slots.empty()) {
        return npos;
    }
    const size_t mask = slots.size() - 1;
    for (size_t i = foldedHash(valueName) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots[i];
        if (slot == 0) {
            return npos;
        }
        if (textutil::EqualsAsciiNoCase(values[slot - 1].name, valueName)) {
            return slot - 1;
        }
    }
}

void ValueIndex::insert(const std::vector<Value>& values, size_t position) {
    if (2 * (count + 1) > slots.size()) {
        // Kept at most half full, the table doubles and is filled again.
        std::vector<uint32_t> grown(std::max<size_t>(4, 2 * slots.size()), 0);
        slots.swap(grown);
        count = 0;
        for (uint32_t slot : grown) {
            if (slot != 0) {
                insert(values, slot - 1);
            }
        }
    }
    const size_t mask = slots.size() - 1;
    size_t i = foldedHash(values[position].name) & mask;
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

const Value* Key::value(const std::string& valueName) const {
    const size_t at = valueIndex.find(values, valueName);
    return at == ValueIndex::npos ? nullptr : &values[at];
}

Value* Key::value(const std::string& valueName) {
    const size_t at = valueIndex.find(values, valueName);
    return at == ValueIndex::npos ? nullptr : &values[at];
}

Value& Key::valueOrNew(const std::string& valueName) {
    const size_t at = valueIndex.find(values, valueName);
    if (at != ValueIndex::npos) {
        return values[at];
    }
    values.emplace_back();
    values.back().name = valueName;
    valueIndex.insert(values, values.size() - 1);
    return values.back();
}

bool Key::removeChild(const std::string& childName) {
    return subkeys.erase(foldCase(childName)) != 0;
}

bool Key::removeValue(const std::string& valueName) {
    const size_t index = valueIndex.find(values, valueName);
    if (index == ValueIndex::npos) {
        return false;
    }
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
    valueIndex.rebuild(values); // the positions after it moved
    for (KeptLine& line : kept) {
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
}

std::unique_ptr<Key> Key::clone() const {
    auto copy = std::make_unique<Key>();
    copy->name = name;
    copy->inexactLine = inexactLine;
    copy->values = values;
    copy->valueIndex = valueIndex;
    copy->kept = kept;
    for (const auto& entry : subkeys) {
        copy->subkeys.emplace(entry.first, entry.second->clone());
    }
    return copy;
}

} // namespace travin_registry
