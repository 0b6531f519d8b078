#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace Plist {

// A top-level property that holds a string; the views are valid only during
// the call that hands them over.
struct StringProperty {
    std::string_view key;
    std::string_view value;
};
typedef std::function<void(const std::vector<StringProperty>&)> StringPropertiesUser;

// The entries of the top-level dictionary in the order read, giving the
// properties that the dictionary a full read builds would hold as strings:
// in key order, the last entry of a key counting.
class TopLevelStrings {
public:
    void reserve(size_t entries) { entries_.reserve(entries); }

    void addString(std::string_view key, std::string_view value) {
        // A null value marks the other kinds.
        add(key, value.data() != nullptr ? value : std::string_view("", 0));
    }
    void addOther(std::string_view key) { add(key, std::string_view()); }

    // Sorts and drops, once; the views stay those that were added.
    const std::vector<StringProperty>& properties();

private:
    void add(std::string_view key, std::string_view value) {
        // Keys usually come sorted and each once: each is compared with the
        // one before it while both are at hand.
        if (sorted_ && !entries_.empty()) {
            const int order = entries_.back().key.compare(key);
            sorted_ = order <= 0;
            repeated_ = repeated_ || order == 0;
        }
        entries_.push_back({key, value});
    }

    std::vector<StringProperty> entries_;
    bool sorted_ = true;
    bool repeated_ = false;
    bool done_ = false;
};

} // namespace Plist
