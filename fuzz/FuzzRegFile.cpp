// The .reg codec: what a file parses to, written as the store writes it and
// parsed again, gives the same keys, values and kept lines.
#include <RegFile.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using travin_registry::Key;

bool sameTree(const Key& a, const Key& b) {
    if (a.name != b.name || a.values.size() != b.values.size() || a.kept.size() != b.kept.size() ||
        a.subkeys.size() != b.subkeys.size()) {
        return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i) {
        const auto& x = a.values[i];
        const auto* y = b.value(x.name());
        if (y == nullptr || y->name() != x.name() || y->type() != x.type() ||
            y->size() != x.size() ||
            (x.size() != 0 && std::memcmp(y->data(), x.data(), x.size()) != 0)) {
            return false;
        }
    }
    for (size_t i = 0; i < a.kept.size(); ++i) {
        if (a.kept[i].text != b.kept[i].text) {
            return false;
        }
    }
    auto it = b.subkeys.begin();
    for (const auto& entry : a.subkeys) {
        if (it->first != entry.first || !sameTree(*entry.second, *it->second)) {
            return false;
        }
        ++it;
    }
    return true;
}

// A hive key that holds nothing gets no section: it is there without one.
void dropEmptyHives(Key& root) {
    for (auto it = root.subkeys.begin(); it != root.subkeys.end();) {
        const Key& hive = *it->second;
        if (hive.values.empty() && hive.kept.empty() && hive.subkeys.empty()) {
            it = root.subkeys.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Key first;
    if (!travin_registry::parseRegFile(std::string(reinterpret_cast<const char*>(data), size),
                                       first)) {
        return 0;
    }
    dropEmptyHives(first);
    for (auto format :
         {travin_registry::RegFormat::Smallest, travin_registry::RegFormat::Version5}) {
        std::string text;
        size_t badLine = 0;
        if (!travin_registry::formatRegFile(first, format, text, badLine)) {
            continue; // refused: a line that cannot be kept as it is
        }
        // The store's own form keeps everything; version 5 (reg export) turns
        // text that is not UTF-8 into U+FFFD, so it need only read back.
        Key second;
        if (!travin_registry::parseRegFile(text, second) ||
            (format == travin_registry::RegFormat::Smallest && !sameTree(first, second))) {
            std::abort();
        }
    }
    return 0;
}
