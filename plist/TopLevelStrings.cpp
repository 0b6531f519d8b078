#include "TopLevelStrings.h"

#include <algorithm>

namespace Plist {

const std::vector<StringProperty>& TopLevelStrings::properties() {
    if (m_done)
        return m_entries;
    m_done = true;
    if (!m_sorted) {
        std::stable_sort(
            m_entries.begin(), m_entries.end(),
            [](const StringProperty& a, const StringProperty& b) { return a.key < b.key; });
        m_repeated = true;
    }
    // Of the entries of one key the last one counts; values of other kinds go.
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_repeated && i + 1 < m_entries.size() && m_entries[i + 1].key == m_entries[i].key)
            continue;
        if (m_entries[i].value.data() != nullptr)
            m_entries[kept++] = m_entries[i];
    }
    m_entries.resize(kept);
    return m_entries;
}

} // namespace Plist
