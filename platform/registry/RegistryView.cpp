#include "RegistryView.h"
#include "RegistryText.h"

#include <map>
#include <mutex>
#include <set>

namespace travin_registry {

namespace {

// A handle holds a name, not a node of a tree, so it stays usable when a store is parsed again;
// the key it names may be gone by then.
struct RegHandle {
    Hive hive;
    std::vector<std::string> path;
};

} // namespace

// Neither the mutex nor the set is ever destroyed, so handles can still be used while the process
// exits.
static std::mutex& handleMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// The handles now open, guarded by handleMutex(). Membership is what makes an HKEY valid, and
// predefined keys are never in it.
static std::set<RegHandle*>& handles() {
    static std::set<RegHandle*>* s = new std::set<RegHandle*>;
    return *s;
}

bool predefinedHive(HKEY key, Hive& hive) {
    if (key == HKEY_LOCAL_MACHINE) {
        hive = Hive::LocalMachine;
    } else if (key == HKEY_CURRENT_USER) {
        hive = Hive::CurrentUser;
    } else if (key == HKEY_USERS) {
        hive = Hive::Users;
    } else if (key == HKEY_CURRENT_CONFIG) {
        hive = Hive::CurrentConfig;
    } else if (key == HKEY_CLASSES_ROOT) {
        hive = Hive::ClassesRoot;
    } else {
        return false;
    }
    return true;
}

bool resolveHandle(HKEY key, Location& where) {
    Hive hive;
    if (predefinedHive(key, hive)) {
        where.hive = hive;
        where.path.clear();
        where.predefined = true;
        return true;
    }
    std::lock_guard<std::mutex> lock(handleMutex());
    auto* h = reinterpret_cast<RegHandle*>(key);
    // The pointer is only compared until it is found here. The lock is held through the copy, so
    // closeHandle on another thread cannot free the handle meanwhile.
    if (handles().count(h) == 0) {
        return false;
    }
    where.hive = h->hive;
    where.path = h->path;
    where.predefined = false;
    return true;
}

// The handle lives until closeHandle. The predefined flag is not kept, so a handle made for a
// hive's root resolves as an ordinary one.
HKEY newHandle(const Location& where) {
    auto* h = new RegHandle{where.hive, where.path};
    std::lock_guard<std::mutex> lock(handleMutex());
    handles().insert(h);
    return reinterpret_cast<HKEY>(h);
}

// Appends the parts of a sub-key path; a leading backslash is not a key name.

bool closeHandle(HKEY key) {
    auto* h = reinterpret_cast<RegHandle*>(key);
    {
        std::lock_guard<std::mutex> lock(handleMutex());
        // Of two threads closing the same handle, only the one whose erase succeeds goes on to
        // delete it.
        if (handles().erase(h) == 0) {
            return false;
        }
    }
    delete h;
    return true;
}

LONG appendSubKey(LPCSTR subKey, std::vector<std::string>& path) {
    if (subKey == nullptr || subKey[0] == 0) {
        return ERROR_SUCCESS;
    }
    if (subKey[0] == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    std::string part;
    for (const char* p = subKey;; ++p) {
        if (*p == '\\' || *p == 0) {
            if (!part.empty()) {
                if (travin_registry::utf16Length(part) > travin_registry::kMaxKeyNameLength) {
                    return ERROR_INVALID_PARAMETER;
                }
                path.push_back(part);
            }
            part.clear();
            if (path.size() > travin_registry::kMaxSubkeyDepth) {
                return ERROR_INVALID_PARAMETER; // too deep for the registry
            }
            if (*p == 0) {
                break;
            }
        } else if (*p == '\r' || *p == '\n') {
            return ERROR_INVALID_PARAMETER; // not representable in the store's text
        } else {
            part += *p;
        }
    }
    return ERROR_SUCCESS;
}

bool storableValueName(const std::string& name) {
    return name.find_first_of("\r\n") == std::string::npos &&
           travin_registry::utf16Length(name) <= travin_registry::kMaxValueNameLength;
}

// The path inside the stores where a hive begins; its first part selects the store. The user flag
// matters for HKEY_CLASSES_ROOT alone.
const std::vector<std::string>& hiveRoot(Hive hive, bool user) {
    using Path = std::vector<std::string>;
    static const Path* const kRoots[] = {
        new Path{"HKEY_LOCAL_MACHINE"},
        new Path{"HKEY_CURRENT_USER"},
        new Path{"HKEY_USERS"},
        new Path{"HKEY_CURRENT_CONFIG"},
        new Path{"HKEY_LOCAL_MACHINE", "Software", "Classes"},
        new Path{"HKEY_CURRENT_USER", "Software", "Classes"},
    };
    switch (hive) {
    case Hive::LocalMachine:
        return *kRoots[0];
    case Hive::CurrentUser:
        return *kRoots[1];
    case Hive::Users:
        return *kRoots[2];
    case Hive::CurrentConfig:
        return *kRoots[3];
    case Hive::ClassesRoot:
        break;
    }
    return *kRoots[user ? 5 : 4];
}

// The hive's public name. For HKEY_CLASSES_ROOT it is not a name to look up in a store; hiveRoot
// gives that.
const char* hiveName(Hive hive) {
    switch (hive) {
    case Hive::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case Hive::CurrentUser:
        return "HKEY_CURRENT_USER";
    case Hive::Users:
        return "HKEY_USERS";
    case Hive::CurrentConfig:
        return "HKEY_CURRENT_CONFIG";
    case Hive::ClassesRoot:
        break;
    }
    return "HKEY_CLASSES_ROOT";
}

const Key* findIn(const Snapshot& snap, Hive hive, bool user,
                  const std::vector<std::string>& path) {
    const std::vector<std::string>& prefix = hiveRoot(hive, user);
    return walkFrom(snap.hive(prefix[0]), prefix, path, path.size());
}

// Only the first pathLength parts are followed, which lets callers look for a parent or ancestor
// without copying the path.
Key* findIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path,
            size_t pathLength) {
    const std::vector<std::string>& prefix = hiveRoot(hive, user);
    return walkFrom(trees.hive(prefix[0], false), prefix, path, pathLength);
}

Key* findIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path) {
    return findIn(trees, hive, user, path, path.size());
}

// Makes the key (and its parents) in the chosen side's store.
Key* createIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path) {
    const std::vector<std::string>& prefix = hiveRoot(hive, user);
    Key* k = trees.hive(prefix[0], true);
    // Marks the store even if the whole path already exists; without the mark updateStoreImpl
    // would not write new keys.
    trees.touch(prefix[0]);
    // Starts at 1 because the hive is prefix[0]. For HKEY_CLASSES_ROOT and path {"X"}, i = 1 and 2
    // give Software and Classes, and i = 3 gives path[0].
    for (size_t i = 1; i < prefix.size() + path.size(); ++i) {
        bool created;
        k = k->childOrNew(i < prefix.size() ? prefix[i] : path[i - prefix.size()], created);
    }
    return k;
}

// The stores a change of this hive may write.
int storesOf(Hive hive) {
    switch (hive) {
    case Hive::CurrentUser:
        return travin_registry::kUserStore;
    case Hive::ClassesRoot:
        return travin_registry::kUserStore | travin_registry::kMachineStore;
    default:
        return travin_registry::kMachineStore;
    }
}

// The stores a change of this hive locks before it runs: HKEY_CLASSES_ROOT
// changes go to the machine's classes unless the user's hold the key, so the
// user store is locked (and created) only when the change goes there.
int locksOf(Hive hive) {
    // If such a change does touch the user store, updateStoreImpl runs it again on fresh trees, so
    // it must bear being run more than once.
    return hive == Hive::ClassesRoot ? travin_registry::kMachineStore : storesOf(hive);
}

// Needed after changing a key that writeKey or parentForRemoval found, with the side they
// reported, since finding a key does not mark its store.
void touch(Trees& trees, const Location& at, bool user) {
    trees.touch(hiveRoot(at.hive, user)[0]);
}

// The key that a change goes to, and which side it is on; hive roots are made on demand.
Key* writeKey(Trees& trees, const Location& at, bool& user) {
    user = false;
    if (at.hive == Hive::ClassesRoot) {
        // The user's side is tried first, so a key held by both stores is changed in the user's.
        if (Key* k = findIn(trees, at.hive, true, at.path)) {
            user = true;
            return k;
        }
        if (Key* k = findIn(trees, at.hive, false, at.path)) {
            return k;
        }
    } else if (Key* k = findIn(trees, at.hive, false, at.path)) {
        return k;
    }
    // The side is false even for HKEY_CURRENT_USER, whose root ignores it. Any other missing key
    // is left to the caller as null.
    if (at.path.empty()) {
        return createIn(trees, at.hive, false, at.path);
    }
    return nullptr;
}

// Where a new key of HKEY_CLASSES_ROOT goes: beside its nearest existing ancestor.
bool createUnderUser(Trees& trees, const std::vector<std::string>& path) {
    // Goes from the longest ancestor to the shortest, and the machine wins at equal depth. For
    // A\B\C, with A\B only in the user store and A in both, length 2 already answers true. With no
    // ancestor at all the key goes to the machine.
    for (size_t len = path.size(); len > 0; --len) {
        if (findIn(trees, Hive::ClassesRoot, false, path, len) != nullptr) {
            return false;
        }
        if (findIn(trees, Hive::ClassesRoot, true, path, len) != nullptr) {
            return true;
        }
    }
    return false;
}

// Parent key (for removing a child) in the store tree, and the child's side.
Key* parentForRemoval(Trees& trees, const Location& at, bool& userSide) {
    // The path must not be empty, as its last part is dropped to reach the parent. The side is
    // where the child itself is, since the parent may exist in both stores.
    userSide = at.hive == Hive::ClassesRoot && findIn(trees, at.hive, true, at.path) != nullptr;
    return findIn(trees, at.hive, userSide, at.path, at.path.size() - 1);
}

// Subkey names in enumeration order (case-insensitive order; merged for HKCR).
std::vector<std::string> subkeyNames(const Snapshot& snap, const Location& at) {
    std::vector<std::string> out;
    const Key* user = at.hive == Hive::ClassesRoot ? findIn(snap, at.hive, true, at.path) : nullptr;
    const Key* machine = findIn(snap, at.hive, false, at.path);
    if (user == nullptr || machine == nullptr) {
        const Key* only = user != nullptr ? user : machine;
        if (only != nullptr) {
            out.reserve(only->subkeys.size());
            for (const auto& entry : only->subkeys) {
                out.push_back(entry.second->name);
            }
        }
        return out;
    }
    std::map<std::string, std::string> names;
    for (const Key* k : {user, machine}) {
        for (const auto& entry : k->subkeys) {
            // The first entry for a map key stays, and the user's keys come first, so a subkey in
            // both stores is listed once, in the user's spelling.
            names.emplace(entry.first, entry.second->name);
        }
    }
    out.reserve(names.size());
    for (const auto& entry : names) {
        out.push_back(entry.second);
    }
    return out;
}

// The subkey names of the key listed last on this thread, kept while its
// stores are unchanged, so that listing a key index by index is linear.
const std::vector<std::string>& listedSubkeyNames(const Snapshot& snap, const Location& at) {
    struct Listing {
        Hive hive = Hive::LocalMachine;
        std::vector<std::string> path;
        std::shared_ptr<const Key> machine, user;
        std::vector<std::string> names;
    };
    thread_local Listing last;
    thread_local bool listed = false;
    // Comparing pointers is enough: loadFile returns the same tree while a file is unchanged, and
    // last keeps its trees alive, so a new tree cannot reuse their address. The returned reference
    // holds until this thread lists another key.
    if (!listed || last.hive != at.hive || last.machine != snap.machine || last.user != snap.user ||
        last.path != at.path) {
        last.names = subkeyNames(snap, at);
        last.hive = at.hive;
        last.path = at.path;
        last.machine = snap.machine;
        last.user = snap.user;
        listed = true;
    }
    return last.names;
}

// Loads the store and locates the key of a handle for reading.
LONG openForRead(HKEY hKey, Snapshot& root, Location& at) {
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    const LONG rc = travin_registry::loadSnapshot(root, storesOf(at.hive));
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The handle was valid, so a missing key means it was removed after being opened.
    if (!keyExists(root, at)) {
        return ERROR_KEY_DELETED;
    }
    return ERROR_SUCCESS;
}

LONG openSubKeyForRead(HKEY hKey, LPCSTR subKey, Snapshot& root, Location& at) {
    LONG rc = openForRead(hKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The handle's own key was checked first, so a deleted base and a missing sub-key give
    // different errors. A null or empty subKey leaves at on the base key.
    rc = appendSubKey(subKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    return keyExists(root, at) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

} // namespace travin_registry
