// The registry store: a tree of keys kept in one REGEDIT4 file.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace travin_registry {

struct Value {
    std::string name; // "" is the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Key>> subkeys; // by upper-case name

    Key* child(const std::string& name) const;
    Key* childOrNew(const std::string& name, bool& created);
    Value* value(const std::string& name);
    bool removeChild(const std::string& name);
    bool removeValue(const std::string& name);
};

// Deepest key path, hive name included (Windows allows 512 levels).
constexpr size_t kMaxKeyDepth = 512;

// Upper-case form used to compare names (ASCII letters only, as stored bytes).
std::string foldCase(const std::string& name);

// Parses a REGEDIT4 text into root (whose subkeys are the hive names). Returns
// false when the text is not a registry file.
bool parseRegFile(const std::string& text, Key& root);
std::string formatRegFile(const Key& root);

// The file's path: TRAVINUTILITY_REGISTRY, else
// $XDG_CONFIG_HOME/TravinUtility/registry.reg, else ~/.config/....
std::string storePath();

// Loads the current file; ERROR_SUCCESS, ERROR_REGISTRY_CORRUPT or an I/O error.
LONG loadStore(Key& root);

// Runs a change under the store's lock on a freshly loaded tree; when change
// returns ERROR_SUCCESS with dirty set, the file is replaced atomically.
template <typename F> LONG updateStore(F&& change);
LONG updateStoreImpl(LONG (*change)(Key&, bool&, void*), void* context);

template <typename F> LONG updateStore(F&& change) {
    return updateStoreImpl(
        [](Key& root, bool& dirty, void* context) -> LONG {
            return (*static_cast<F*>(context))(root, dirty);
        },
        &change);
}

} // namespace travin_registry
