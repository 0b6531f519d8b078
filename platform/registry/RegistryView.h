// How the Win32 registry calls see the stores: handles, hives and the merged
// view of HKEY_CLASSES_ROOT.
//
// HKEY_CLASSES_ROOT is the merged view of HKEY_CURRENT_USER\Software\Classes over
// HKEY_LOCAL_MACHINE\Software\Classes: subkeys are the union of both; a key's
// values are read from, written to and deleted in the user's key when it exists,
// else the machine's, so that what is written is what is read back. A new key goes
// beside its nearest existing ancestor: under the machine's classes unless that
// ancestor exists only under the user's.
#pragma once

#include "RegistryStore.h"

#include <windows.h>

#include <string>
#include <vector>

namespace travin_registry {

enum class Hive { LocalMachine, CurrentUser, Users, CurrentConfig, ClassesRoot };

struct Location {
    Hive hive = Hive::LocalMachine;
    std::vector<std::string> path;
    bool predefined = false;
};

// A handle's key: predefined keys are their hive's root.
bool predefinedHive(HKEY key, Hive& hive);
bool resolveHandle(HKEY key, Location& where);
HKEY newHandle(const Location& where);
bool closeHandle(HKEY key); // false when key is no handle of ours

// Appends the parts of a sub-key path; a leading backslash is not a key name.
LONG appendSubKey(LPCSTR subKey, std::vector<std::string>& path);
bool storableValueName(const std::string& name);

// The key path of a hive's root in its store (HKEY_CLASSES_ROOT: either side's classes).
const std::vector<std::string>& hiveRoot(Hive hive, bool user);
const char* hiveName(Hive hive);

// Follows path (pathLength parts) from the hive key of prefix[0] down prefix and path.
template <typename K>
K* walkFrom(K* k, const std::vector<std::string>& prefix, const std::vector<std::string>& path,
            size_t pathLength) {
    for (size_t i = 1; k != nullptr && i < prefix.size() + pathLength; ++i) {
        k = k->child(i < prefix.size() ? prefix[i] : path[i - prefix.size()]);
    }
    return k;
}

const Key* findIn(const Snapshot& snap, Hive hive, bool user, const std::vector<std::string>& path);
Key* findIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path,
            size_t pathLength);
Key* findIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path);

// Makes the key (and its parents) in the chosen side's store.
Key* createIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path);

// The stores a change of this hive may read and write, and those it locks first.
int storesOf(Hive hive);
int locksOf(Hive hive);

void touch(Trees& trees, const Location& at, bool user);

// The key whose values a read sees (the user's first for HKEY_CLASSES_ROOT).
template <typename S>
auto readKey(S& stores, const Location& at) -> decltype(findIn(stores, at.hive, false, at.path)) {
    if (at.hive == Hive::ClassesRoot) {
        if (auto* k = findIn(stores, at.hive, true, at.path)) {
            return k;
        }
    }
    return findIn(stores, at.hive, false, at.path);
}

template <typename S> bool keyExists(S& stores, const Location& at) {
    return at.path.empty() || readKey(stores, at) != nullptr;
}

// The key that a change goes to, and which side it is on; hive roots are made on demand.
Key* writeKey(Trees& trees, const Location& at, bool& user);

// Where a new key of HKEY_CLASSES_ROOT goes: beside its nearest existing ancestor.
bool createUnderUser(Trees& trees, const std::vector<std::string>& path);

// Parent key (for removing a child) in the store tree, and the child's side.
Key* parentForRemoval(Trees& trees, const Location& at, bool& userSide);

// Subkey names in enumeration order (case-insensitive order; merged for HKCR),
// and those of the key listed last on this thread, kept while its stores are
// unchanged.
std::vector<std::string> subkeyNames(const Snapshot& snap, const Location& at);
const std::vector<std::string>& listedSubkeyNames(const Snapshot& snap, const Location& at);

// Loads the stores and locates the key of a handle for reading: ERROR_KEY_DELETED
// when the handle's key is gone.
LONG openForRead(HKEY hKey, Snapshot& root, Location& at);

// openForRead, then down subKey: ERROR_FILE_NOT_FOUND when that key is missing.
LONG openSubKeyForRead(HKEY hKey, LPCSTR subKey, Snapshot& root, Location& at);

// The default value of HKEY_CLASSES_ROOT\subKey as RegOpenKeyExA and then
// RegQueryValueExA read it, in one look at the stores and without a handle:
// keyFound tells whether the open succeeded; ERROR_SUCCESS with type and data,
// or the error of the open or of the query.
LONG readClassesDefault(LPCSTR subKey, bool& keyFound, DWORD& type, std::string& data);

} // namespace travin_registry
