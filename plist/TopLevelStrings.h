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
    void reserve(size_t entries) { m_entries.reserve(entries); }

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
        if (m_sorted && !m_entries.empty()) {
            const int order = m_entries.back().key.compare(key);
            m_sorted = order <= 0;
            m_repeated = m_repeated || order == 0;
        }
        m_entries.push_back({key, value});
    }

    std::vector<StringProperty> m_entries;
    bool m_sorted = true;
    bool m_repeated = false;
    bool m_done = false;
};

} // namespace Plist
