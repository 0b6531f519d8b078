#include "TopLevelStrings.h"

#include <algorithm>

namespace Plist {

const std::vector<StringProperty>& TopLevelStrings::properties() {
    if (done_)
        return entries_;
    done_ = true;
    if (!sorted_) {
        std::stable_sort(
            entries_.begin(), entries_.end(),
            [](const StringProperty& a, const StringProperty& b) { return a.key < b.key; });
        repeated_ = true;
    }
    // Of the entries of one key the last one counts; values of other kinds go.
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (repeated_ && i + 1 < entries_.size() && entries_[i + 1].key == entries_[i].key)
            continue;
        if (entries_[i].value.data() != nullptr)
            entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    return entries_;
}

} // namespace Plist
