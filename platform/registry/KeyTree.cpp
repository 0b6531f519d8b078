/*
 * Finds, adds, removes and copies the subkeys and values of a key tree, ignoring ASCII letter
 * case. Lookups go by upper-case name, while each node keeps the spelling it was created with.
 * Values stand in file order in a vector with a name index beside it, so adding or removing one
 * must update both. A pointer to a value holds only until values are next added or removed;
 * subkeys are separately owned and stay in place until removed.
 */
#include "KeyTree.h"

#include <TextUtilities.h>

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
    // The next call on this thread overwrites the returned string, so use it at once and do not
    // store the reference.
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
    // operator[] adds an empty slot for an unknown name, so a null slot means a new key. An
    // existing key keeps its spelling: asking for "SOFTWARE" finds "Software" unchanged.
    std::unique_ptr<Key>& slot = subkeys[foldCase(childName)];
    created = false;
    if (!slot) {
        slot = std::make_unique<Key>();
        slot->name = childName;
        created = true;
    }
    return slot.get();
}

const Value* Key::value(const std::string& valueName) const {
    auto it = valueIndex.find(foldedLookup(valueName));
    return it == valueIndex.end() ? nullptr : &values[it->second];
}

Value* Key::value(const std::string& valueName) {
    auto it = valueIndex.find(foldedLookup(valueName));
    return it == valueIndex.end() ? nullptr : &values[it->second];
}

Value& Key::valueOrNew(const std::string& valueName) {
    // values.size() is the index the new value will get; when the name exists, emplace changes
    // nothing and yields the old index.
    auto inserted = valueIndex.emplace(foldCase(valueName), values.size());
    if (inserted.second) {
        values.emplace_back();
        values.back().name = valueName;
    }
    return values[inserted.first->second];
}

bool Key::removeChild(const std::string& childName) {
    return subkeys.erase(foldCase(childName)) != 0;
}

bool Key::removeValue(const std::string& valueName) {
    auto it = valueIndex.find(foldCase(valueName));
    if (it == valueIndex.end()) {
        return false;
    }
    const size_t index = it->second;
    valueIndex.erase(it);
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
    // Closes the gap: after removing index 1 of three values, the entry that pointed to 2 must
    // point to 1.
    for (auto& entry : valueIndex) {
        if (entry.second > index) {
            --entry.second;
        }
    }
    // A line that stood after two values, one of them now removed, stands after one.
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
    // Can be copied as it is because it holds positions, not pointers.
    copy->valueIndex = valueIndex;
    copy->kept = kept;
    for (const auto& entry : subkeys) {
        copy->subkeys.emplace(entry.first, entry.second->clone());
    }
    return copy;
}

} // namespace travin_registry
