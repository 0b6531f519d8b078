// The Win32 registry calls over the file store.
//
// HKEY_CLASSES_ROOT is the merged view of HKEY_CURRENT_USER\Software\Classes over
// HKEY_LOCAL_MACHINE\Software\Classes: subkeys are the union of both; a key's
// values are read from, written to and deleted in the user's key when it exists,
// else the machine's, so that what is written is what is read back. A new key goes
// beside its nearest existing ancestor: under the machine's classes unless that
// ancestor exists only under the user's.
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RegistryStore.h"
#include "RegistryText.h"

#include <travin_platform_ext.h>

#include <FileDescriptor.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using travin_registry::foldCase;
using travin_registry::Key;
using travin_registry::Snapshot;
using travin_registry::Trees;
using travin_registry::Value;

namespace {

// Answers the registry calls from a store that is read through loadSnapshot and changed through
// updateStore. A call turns its HKEY into a Location with resolveHandle and adds any sub-key with
// appendSubKey. Readers then search the Snapshot, while writers pass a lambda that edits the Trees
// and marks the changed hive with touch. A handle holds a hive and a path, not a key pointer, so
// the key is looked up again at each use and may turn out to be deleted. The set of open handles
// is shared by all threads under handleMutex.
enum class Hive { LocalMachine, CurrentUser, Users, CurrentConfig, ClassesRoot };

// What an HKEY points to unless it is a predefined constant. path is relative to the hive, so for
// HKEY_CLASSES_ROOT it does not name the side, user or machine, that holds the key.
struct RegHandle {
    Hive hive;
    std::vector<std::string> path;
};

// A call's private copy of a handle's target, which appendSubKey can extend without changing the
// handle. predefined records that the HKEY was a root constant, which decides whether an empty
// sub-key returns the same handle.
struct Location {
    Hive hive = Hive::LocalMachine;
    std::vector<std::string> path;
    bool predefined = false;
};

// Allocated once and never destroyed, so registry calls made while static objects are being torn
// down still find it.
std::mutex& handleMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Membership here is the test for a valid handle; a RegHandle is read only after its pointer has
// been found in the set.
std::set<RegHandle*>& handles() {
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
    // The path is copied while the lock is held, so another thread may close the handle as soon as
    // this returns.
    std::lock_guard<std::mutex> lock(handleMutex());
    // The cast reads no memory, so a stale or made-up HKEY does no harm before the lookup rejects
    // it.
    auto* h = reinterpret_cast<RegHandle*>(key);
    if (handles().count(h) == 0) {
        return false;
    }
    where.hive = h->hive;
    where.path = h->path;
    where.predefined = false;
    return true;
}

// The caller owns the result until RegCloseKey takes it out of the set and frees it.
HKEY newHandle(const Location& where) {
    auto* h = new RegHandle{where.hive, where.path};
    std::lock_guard<std::mutex> lock(handleMutex());
    handles().insert(h);
    return reinterpret_cast<HKEY>(h);
}

// Appends the parts of a sub-key path; a leading backslash is not a key name.
LONG appendSubKey(LPCSTR subKey, std::vector<std::string>& path) {
    // Null and "" both add nothing, so the path keeps naming the handle's own key.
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
                // Measured in UTF-16 units, not bytes, so a name with non-ASCII characters is not
                // refused for its longer UTF-8 form.
                if (travin_registry::utf16Length(part) > travin_registry::kMaxKeyNameLength) {
                    return ERROR_INVALID_PARAMETER;
                }
                path.push_back(part);
            }
            part.clear();
            // path already holds the handle's own parts, so the limit covers the whole depth and
            // cannot be passed by opening keys step by step. The deepest accepted path has
            // kMaxKeyDepth - 3 parts.
            if (path.size() + 3 > travin_registry::kMaxKeyDepth) {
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

// A backslash is allowed here, unlike in a key name, where it separates the parts.
bool storableValueName(const std::string& name) {
    return name.find_first_of("\r\n") == std::string::npos &&
           travin_registry::utf16Length(name) <= travin_registry::kMaxValueNameLength;
}

// user matters only for HKEY_CLASSES_ROOT. The first element names the hive key and the rest are
// ordinary subkeys below it.
std::vector<std::string> hiveRoot(Hive hive, bool user) {
    switch (hive) {
    case Hive::LocalMachine:
        return {"HKEY_LOCAL_MACHINE"};
    case Hive::CurrentUser:
        return {"HKEY_CURRENT_USER"};
    case Hive::Users:
        return {"HKEY_USERS"};
    case Hive::CurrentConfig:
        return {"HKEY_CURRENT_CONFIG"};
    case Hive::ClassesRoot:
        break;
    }
    if (user) {
        return {"HKEY_CURRENT_USER", "Software", "Classes"};
    }
    return {"HKEY_LOCAL_MACHINE", "Software", "Classes"};
}

// Follows path (pathLength parts) from the hive key of prefix[0] down prefix and path.
template <typename K>
K* walkFrom(K* k, const std::vector<std::string>& prefix, const std::vector<std::string>& path,
            size_t pathLength) {
    // Starts at 1 because k already is the key of prefix[0]. For HKEY_CLASSES_ROOT and path {"A"},
    // i = 1 and 2 step through Software and Classes, and i = 3 takes path[0]. A missing key ends
    // the walk with null.
    for (size_t i = 1; k != nullptr && i < prefix.size() + pathLength; ++i) {
        k = k->child(i < prefix.size() ? prefix[i] : path[i - prefix.size()]);
    }
    return k;
}

const Key* findIn(const Snapshot& snap, Hive hive, bool user,
                  const std::vector<std::string>& path) {
    const std::vector<std::string> prefix = hiveRoot(hive, user);
    return walkFrom(snap.hive(prefix[0]), prefix, path, path.size());
}

// pathLength may be shorter than path, which finds an ancestor of the key without building a
// shortened path.
Key* findIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path,
            size_t pathLength) {
    const std::vector<std::string> prefix = hiveRoot(hive, user);
    return walkFrom(trees.hive(prefix[0], false), prefix, path, pathLength);
}

Key* findIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path) {
    return findIn(trees, hive, user, path, path.size());
}

// Makes the key (and its parents) in the chosen side's store.
Key* createIn(Trees& trees, Hive hive, bool user, const std::vector<std::string>& path) {
    const std::vector<std::string> prefix = hiveRoot(hive, user);
    Key* k = trees.hive(prefix[0], true);
    // Marked here, so a caller that only creates a key needs no touch of its own.
    trees.touch(prefix[0]);
    for (size_t i = 1; i < prefix.size() + path.size(); ++i) {
        bool created;
        // Keys that exist on the way are reused and the missing ones are added, so one call can
        // make several levels.
        k = k->childOrNew(i < prefix.size() ? prefix[i] : path[i - prefix.size()], created);
    }
    return k;
}

// The stores a change of this hive may write.
int storesOf(Hive hive) {
    // The results are bits that can be combined. openForRead uses the same set to choose what to
    // load, and the merged view needs both stores.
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
    return hive == Hive::ClassesRoot ? travin_registry::kMachineStore : storesOf(hive);
}

void touch(Trees& trees, const Location& at, bool user) {
    trees.touch(hiveRoot(at.hive, user)[0]);
}

// The key whose values a read sees (the user's first for HKEY_CLASSES_ROOT).
template <typename S>
auto readKey(S& stores, const Location& at) -> decltype(findIn(stores, at.hive, false, at.path)) {
    // The template serves both Snapshot and Trees, and the return type follows the matching
    // findIn, so keys from a Snapshot stay const.
    if (at.hive == Hive::ClassesRoot) {
        // The user's key replaces the machine's as a whole: a value that exists only in the
        // machine's key is not seen while the user has a key at the same path.
        if (auto* k = findIn(stores, at.hive, true, at.path)) {
            return k;
        }
    }
    return findIn(stores, at.hive, false, at.path);
}

template <typename S> bool keyExists(S& stores, const Location& at) {
    // An empty path is the hive root, which counts as present even when the store holds nothing
    // for it.
    return at.path.empty() || readKey(stores, at) != nullptr;
}

// The key that a change goes to, and which side it is on; hive roots are made on demand.
Key* writeKey(Trees& trees, const Location& at, bool& user) {
    // Searches in the same order as readKey, so a change lands in the key that a read would show.
    // user tells the caller which hive to touch.
    user = false;
    if (at.hive == Hive::ClassesRoot) {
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
    // Only a hive root is made here. A deeper key that is missing gives null, and the caller
    // decides whether that is an error or a reason to create it.
    if (at.path.empty()) {
        return createIn(trees, at.hive, false, at.path);
    }
    return nullptr;
}

// Where a new key of HKEY_CLASSES_ROOT goes: beside its nearest existing ancestor.
bool createUnderUser(Trees& trees, const std::vector<std::string>& path) {
    // Goes from the full path up to its first part. With A in the machine's classes and A\B in the
    // user's, A\B\C finds no match at length 3 and the user's at length 2, so it goes to the user.
    // At equal length the machine is asked first and wins.
    for (size_t len = path.size(); len > 0; --len) {
        if (findIn(trees, Hive::ClassesRoot, false, path, len) != nullptr) {
            return false;
        }
        if (findIn(trees, Hive::ClassesRoot, true, path, len) != nullptr) {
            return true;
        }
    }
    // No ancestor exists on either side, so the key goes to the machine's classes.
    return false;
}

// Parent key (for removing a child) in the store tree, and the child's side.
Key* parentForRemoval(Trees& trees, const Location& at, bool& userSide) {
    // at.path must not be empty, or size() - 1 would wrap; deleteKey turns such a path away before
    // it gets here. The side is chosen by the key itself and not by its parent, since the parent
    // may exist on both.
    userSide = at.hive == Hive::ClassesRoot && findIn(trees, at.hive, true, at.path) != nullptr;
    return findIn(trees, at.hive, userSide, at.path, at.path.size() - 1);
}

// Subkey names in enumeration order (case-insensitive order; merged for HKCR).
std::vector<std::string> subkeyNames(const Snapshot& snap, const Location& at) {
    std::vector<std::string> out;
    const Key* user = at.hive == Hive::ClassesRoot ? findIn(snap, at.hive, true, at.path) : nullptr;
    const Key* machine = findIn(snap, at.hive, false, at.path);
    // With one side present there is nothing to merge, so that side's own order is used. If
    // neither exists, the list is empty.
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
    // emplace keeps the entry that is already there, so for a subkey found on both sides the
    // user's spelling is returned and the name is listed once.
    for (const Key* k : {user, machine}) {
        for (const auto& entry : k->subkeys) {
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
    // Holding the shared pointers keeps the remembered trees alive. A later tree therefore cannot
    // be placed at the same address and be mistaken for the one that was listed.
    struct Listing {
        Hive hive = Hive::LocalMachine;
        std::vector<std::string> path;
        std::shared_ptr<const Key> machine, user;
        std::vector<std::string> names;
    };
    thread_local Listing last;
    thread_local bool listed = false;
    // A new store version, another hive or another path rebuilds the list. The returned reference
    // is good until the next call on this thread, which may replace the names.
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

// Follows the Win32 size protocol for the value readers. The type is set first, so it is delivered
// even when the buffer is too small.
LONG copyData(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType != nullptr) {
        *lpType = v.type;
    }
    const DWORD size = static_cast<DWORD>(v.data.size());
    // Without a size pointer there is no buffer length to trust, so only the type is reported.
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // A 10-byte value and a 4-byte buffer give ERROR_MORE_DATA with *lpcbData set to 10; no part
    // of the data is copied.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size != 0) {
        std::memcpy(lpData, v.data.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Loads the store and locates the key of a handle for reading.
LONG openForRead(HKEY hKey, Snapshot& root, Location& at) {
    // On success root must outlive the Key pointers that the caller then takes from it, since the
    // snapshot holds the trees they point into.
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    const LONG rc = travin_registry::loadSnapshot(root, storesOf(at.hive));
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // A handle stays valid after its key has been deleted, so this is where a reader finds out.
    if (!keyExists(root, at)) {
        return ERROR_KEY_DELETED;
    }
    return ERROR_SUCCESS;
}

// Shared by RegOpenKeyA and RegOpenKeyExA, which differ only in sameHandleForEmpty: whether an
// empty sub-key on an ordinary handle returns that handle or a new one.
LONG openKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, bool sameHandleForEmpty) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot root;
    Location at;
    LONG rc = openForRead(hKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // No second RegHandle is made here, so for an ordinary handle a single RegCloseKey ends both
    // the caller's handle and the result.
    if ((lpSubKey == nullptr || lpSubKey[0] == 0) && (at.predefined || sameHandleForEmpty)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The handle's own key was checked by openForRead, so a miss here means that the sub-key does
    // not exist.
    if (!keyExists(root, at)) {
        return ERROR_FILE_NOT_FOUND;
    }
    at.predefined = false;
    *phkResult = newHandle(at);
    return ERROR_SUCCESS;
}

LONG createKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, LPDWORD lpdwDisposition,
               bool sameHandleForEmpty) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Location at;
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    // base stays at the handle's own key while at moves on to the target; the lambda below needs
    // both to tell a deleted key from a new one.
    const Location base = at;
    LONG rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    rc =
        travin_registry::updateStore(locksOf(at.hive), storesOf(at.hive), [&](Trees& root) -> LONG {
            // Set again on entry, so that a repeated run would not report a key created by an
            // earlier one that was dropped.
            disposition = REG_OPENED_EXISTING_KEY;
            // Without this check, creating below a deleted key would bring that key back as a
            // parent.
            if (!keyExists(root, base)) {
                return ERROR_KEY_DELETED;
            }
            if (keyExists(root, at)) {
                return ERROR_SUCCESS;
            }
            const bool user = at.hive == Hive::ClassesRoot && createUnderUser(root, at.path);
            createIn(root, at.hive, user, at.path);
            disposition = REG_CREATED_NEW_KEY;
            return ERROR_SUCCESS;
        });
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = disposition;
    }
    // Equal sizes mean that the sub-key added no part, so the target is the handle's own key.
    if (at.path.size() == base.path.size() && (base.predefined || sameHandleForEmpty)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    at.predefined = false;
    *phkResult = newHandle(at);
    return ERROR_SUCCESS;
}

LONG setValue(const Location& at, const std::string& name, DWORD type, const BYTE* data, DWORD size,
              bool createKeyFirst) {
    return travin_registry::updateStore(
        locksOf(at.hive), storesOf(at.hive), [&](Trees& root) -> LONG {
            bool user = false;
            Key* k = writeKey(root, at, user);
            // RegSetKeyValueA and RegSetValueA ask for the key to be made; RegSetValueExA does
            // not, so setting a value through the handle of a deleted key fails.
            if (k == nullptr && createKeyFirst) {
                user = at.hive == Hive::ClassesRoot && createUnderUser(root, at.path);
                k = createIn(root, at.hive, user, at.path);
            }
            if (k == nullptr) {
                return ERROR_KEY_DELETED;
            }
            Value& v = k->valueOrNew(name);
            v.type = type;
            // The bytes are stored as given, with no NUL added to strings. A size of 0 leaves an
            // empty value.
            v.data.assign(data, data + size);
            v.inexactLine = 0;
            // Needed when the key already existed, because then createIn did not run and nothing
            // has marked the hive.
            touch(root, at, user);
            return ERROR_SUCCESS;
        });
}

// Serves RegDeleteKeyA, which refuses a key with subkeys, and RegDeleteTreeA, which sets tree and
// takes them along.
LONG deleteKey(HKEY hKey, LPCSTR lpSubKey, bool tree) {
    Location at;
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    const Location base = at;
    LONG rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // For a tree deletion null and "" differ: null empties the handle's key but keeps it, while ""
    // removes the key itself.
    const bool wholeKeyContents = tree && lpSubKey == nullptr;
    if (at.path.empty() && !wholeKeyContents) {
        return ERROR_ACCESS_DENIED; // a hive root
    }
    return travin_registry::updateStore(
        locksOf(at.hive), storesOf(at.hive), [&](Trees& root) -> LONG {
            if (!keyExists(root, base)) {
                return ERROR_KEY_DELETED;
            }
            if (wholeKeyContents) {
                bool user = false;
                Key* k = writeKey(root, at, user);
                if (k == nullptr) {
                    return ERROR_KEY_DELETED;
                }
                // An already empty key is left unmarked, so the call succeeds without counting as
                // a change.
                if (!k->values.empty() || !k->subkeys.empty() || !k->kept.empty()) {
                    k->clear();
                    touch(root, at, user);
                }
                return ERROR_SUCCESS;
            }
            if (!keyExists(root, at)) {
                return ERROR_FILE_NOT_FOUND;
            }
            bool userSide;
            // Only one side is removed. When both hold the key, the user's goes, and the machine's
            // is what later reads see at that path.
            Key* parent = parentForRemoval(root, at, userSide);
            Key* target = parent != nullptr ? parent->child(at.path.back()) : nullptr;
            if (target == nullptr) {
                return ERROR_FILE_NOT_FOUND;
            }
            // Looks at the subkeys on the chosen side alone, not at the merged list that
            // RegEnumKeyExA shows.
            if (!tree && !target->subkeys.empty()) {
                return ERROR_ACCESS_DENIED;
            }
            parent->removeChild(at.path.back());
            touch(root, at, userSide);
            return ERROR_SUCCESS;
        });
}

// Writes size() + 1 bytes with the NUL; callers must have checked that the buffer has that room.
void copyName(const std::string& name, LPSTR buffer) {
    std::memcpy(buffer, name.c_str(), name.size() + 1);
}

} // namespace

// The options and the access mask are ignored, so an opened handle does not limit what may be done
// through it.
EXTERN_C LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    return openKey(hKey, lpSubKey, phkResult, false);
}

EXTERN_C LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return openKey(hKey, lpSubKey, phkResult, true);
}

EXTERN_C LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                                        LPDWORD lpdwDisposition) {
    // Null is refused, but "" is accepted and gives a new handle to the same key, or the same
    // constant for a hive root.
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return createKey(hKey, lpSubKey, phkResult, lpdwDisposition, false);
}

EXTERN_C LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return createKey(hKey, lpSubKey, phkResult, nullptr, true);
}

EXTERN_C LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    Hive hive;
    // The root constants were never allocated, so closing one succeeds and has no effect.
    if (predefinedHive(hKey, hive)) {
        return ERROR_SUCCESS;
    }
    auto* h = reinterpret_cast<RegHandle*>(hKey);
    {
        std::lock_guard<std::mutex> lock(handleMutex());
        // Erasing under the lock settles a race: of two threads closing one handle, the second
        // erases nothing and returns before the delete.
        if (handles().erase(h) == 0) {
            return ERROR_INVALID_HANDLE;
        }
    }
    delete h;
    return ERROR_SUCCESS;
}

EXTERN_C LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                         LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // A buffer without its size cannot be checked. A size without a buffer is fine and asks how
    // much room is needed.
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot root;
    Location at;
    const LONG rc = openForRead(hKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const Key* k = readKey(root, at);
    // A null name means the key's default value, which is kept under the empty name.
    const Value* v = k != nullptr ? k->value(lpValueName != nullptr ? lpValueName : "") : nullptr;
    if (v == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    return copyData(*v, lpType, lpData, lpcbData);
}

EXTERN_C LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                                       const BYTE* lpData, DWORD cbData) {
    // Null data is accepted with size 0, which stores an empty value.
    if (lpData == nullptr && cbData != 0) {
        return ERROR_NOACCESS;
    }
    Location at;
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    if (!storableValueName(name)) {
        return ERROR_INVALID_PARAMETER;
    }
    return setValue(at, name, dwType, lpData, cbData, false);
}

EXTERN_C LSTATUS WINAPI RegSetKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName,
                                        DWORD dwType, LPCVOID lpData, DWORD cbData) {
    if (lpData == nullptr && cbData != 0) {
        return ERROR_NOACCESS;
    }
    Location at;
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    const bool predefined = at.predefined;
    LONG rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    if (!storableValueName(name)) {
        return ERROR_INVALID_PARAMETER;
    }
    // setValue is told to create missing keys, so without this check it would bring back a deleted
    // key that the handle still names. A hive root cannot be deleted, so it needs no check.
    if (!predefined) {
        Snapshot root;
        Location check;
        rc = openForRead(hKey, root, check); // the handle's key must still exist
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return setValue(at, name, dwType, static_cast<const BYTE*>(lpData), cbData, true);
}

EXTERN_C LSTATUS WINAPI RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData,
                                     DWORD) {
    // This older call stores REG_SZ only. It ignores the size argument and measures the text
    // itself.
    if (dwType != REG_SZ || lpData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Location at;
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    const Location base = at;
    const LONG rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (!base.predefined) {
        Snapshot root;
        Location check;
        const LONG openRc = openForRead(hKey, root, check);
        if (openRc != ERROR_SUCCESS) {
            return openRc;
        }
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(lpData);
    // The NUL is part of the stored data: "abc" is written as 4 bytes. The empty name selects the
    // default value of the key.
    return setValue(at, "", REG_SZ, bytes, static_cast<DWORD>(std::strlen(lpData) + 1), true);
}

EXTERN_C LSTATUS WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    if (lpData != nullptr && lpcbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot root;
    Location at;
    LONG rc = openForRead(hKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (!keyExists(root, at)) {
        return ERROR_FILE_NOT_FOUND;
    }
    const Key* k = readKey(root, at);
    // Declared outside the branch because v may point to it until copyData has run. Its single NUL
    // byte makes the reported size 1.
    Value empty;
    empty.type = REG_SZ;
    empty.data.assign(1, 0);
    const Value* v = k != nullptr ? k->value("") : nullptr;
    if (v == nullptr) {
        v = &empty; // an unset default value reads as the empty string
    }
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    // The caller's size is signed. A negative one counts as 0 and leads to ERROR_MORE_DATA; cast
    // directly, it would become a huge buffer length.
    DWORD size = *lpcbData < 0 ? 0 : static_cast<DWORD>(*lpcbData);
    rc = copyData(*v, nullptr, reinterpret_cast<LPBYTE>(lpData), &size);
    *lpcbData = static_cast<LONG>(size);
    return rc;
}

EXTERN_C LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // Null is refused, because deleteKey would take it for the handle's own key.
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return deleteKey(hKey, lpSubKey, false);
}

EXTERN_C LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) {
    return RegDeleteKeyA(hKey, lpSubKey);
}

EXTERN_C LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    // lpSubKey is passed on unchecked, since null has its own meaning for a tree.
    return deleteKey(hKey, lpSubKey, true);
}

EXTERN_C LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    Location at;
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    return travin_registry::updateStore(locksOf(at.hive), storesOf(at.hive),
                                        [&](Trees& root) -> LONG {
                                            if (!keyExists(root, at)) {
                                                return ERROR_KEY_DELETED;
                                            }
                                            bool user = false;
                                            // For HKEY_CLASSES_ROOT this is the user's key when
                                            // there is one, so a value present only in the
                                            // machine's key is reported as not found.
                                            Key* k = writeKey(root, at, user);
                                            if (k == nullptr || !k->removeValue(name)) {
                                                return ERROR_FILE_NOT_FOUND;
                                            }
                                            touch(root, at, user);
                                            return ERROR_SUCCESS;
                                        });
}

EXTERN_C LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                      LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                      PFILETIME lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot root;
    Location at;
    const LONG rc = openForRead(hKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // dwIndex counts in the merged, sorted list. Adding or deleting a subkey between calls can
    // shift the positions, so a caller that deletes while listing should start again at 0 or go
    // from the end.
    const std::vector<std::string>& names = listedSubkeyNames(root, at);
    if (dwIndex >= names.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string& name = names[dwIndex];
    // The size passed in includes room for the NUL, the one passed back does not: a 3-character
    // name needs 4 and returns 3. When the room is too small, *lpcchName stays unchanged.
    if (*lpcchName <= name.size()) {
        return ERROR_MORE_DATA;
    }
    copyName(name, lpName);
    *lpcchName = static_cast<DWORD>(name.size());
    // The store keeps no class names or write times, so these outputs are given as empty and zero.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr) {
        lpftLastWriteTime->dwLowDateTime = 0;
        lpftLastWriteTime->dwHighDateTime = 0;
    }
    return ERROR_SUCCESS;
}

EXTERN_C LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    // RegEnumKeyExA writes the name's length back through its pointer; this call has nowhere to
    // return it, so a local takes it.
    DWORD size = cchName;
    return RegEnumKeyExA(hKey, dwIndex, lpName, &size, nullptr, nullptr, nullptr, nullptr);
}

EXTERN_C LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                      LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot root;
    Location at;
    const LONG rc = openForRead(hKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const Key* k = readKey(root, at);
    // Values are numbered in the order of the key's vector. k is null for a hive root that the
    // store has no key for, and such a root lists no values.
    if (k == nullptr || dwIndex >= k->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const Value& v = k->values[dwIndex];
    if (*lpcchValueName <= v.name.size()) {
        return ERROR_MORE_DATA;
    }
    // The name is written before the data is tried, so with a short data buffer the call returns
    // ERROR_MORE_DATA with name and length already filled in.
    copyName(v.name, lpValueName);
    *lpcchValueName = static_cast<DWORD>(v.name.size());
    return copyData(v, lpType, lpData, lpcbData);
}

EXTERN_C LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass,
                                         LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                         LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                         PFILETIME lpftLastWriteTime) {
    if (lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot root;
    Location at;
    const LONG rc = openForRead(hKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Subkeys are counted over the merged view, but values only in the one key that readKey picks,
    // which matches what the two enumeration calls return.
    const std::vector<std::string> names = subkeyNames(root, at);
    const Key* k = readKey(root, at);
    size_t maxSubKey = 0, maxName = 0, maxValue = 0, values = 0;
    for (const std::string& n : names) {
        // The maximum lengths leave out the NUL, so callers add one for a name buffer. Names and
        // data are both measured in bytes.
        maxSubKey = std::max(maxSubKey, n.size());
    }
    if (k != nullptr) {
        values = k->values.size();
        for (const Value& v : k->values) {
            maxName = std::max(maxName, v.name.size());
            maxValue = std::max(maxValue, v.data.size());
        }
    }
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = 0;
    }
    if (lpcchClass != nullptr) {
        *lpcchClass = 0;
    }
    if (lpcSubKeys != nullptr) {
        *lpcSubKeys = static_cast<DWORD>(names.size());
    }
    if (lpcbMaxSubKeyLen != nullptr) {
        *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSubKey);
    }
    if (lpcbMaxClassLen != nullptr) {
        *lpcbMaxClassLen = 0;
    }
    if (lpcValues != nullptr) {
        *lpcValues = static_cast<DWORD>(values);
    }
    if (lpcbMaxValueNameLen != nullptr) {
        *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
    }
    if (lpcbMaxValueLen != nullptr) {
        *lpcbMaxValueLen = static_cast<DWORD>(maxValue);
    }
    if (lpcbSecurityDescriptor != nullptr) {
        *lpcbSecurityDescriptor = 0;
    }
    if (lpftLastWriteTime != nullptr) {
        lpftLastWriteTime->dwLowDateTime = 0;
        lpftLastWriteTime->dwHighDateTime = 0;
    }
    return ERROR_SUCCESS;
}

namespace {

// Copies the merged view of at, and everything below it, into out.
void exportKey(const Snapshot& snap, Location& at, Key& out, size_t depth) {
    if (const Key* k = readKey(snap, at)) {
        // The vector and its index belong together and are copied as a pair; copying only one
        // would leave lookups in the copy out of step.
        out.values = k->values;
        out.valueIndex = k->valueIndex;
    }
    // Bounds the recursion; a key at the limit keeps its values but its subkeys are left out.
    if (depth >= travin_registry::kMaxKeyDepth) {
        return;
    }
    for (const std::string& name : subkeyNames(snap, at)) {
        bool created;
        Key* child = out.childOrNew(name, created);
        // at is shared by the whole recursion, so each push needs its pop before the next sibling;
        // at the end it is as the caller passed it.
        at.path.push_back(name);
        exportKey(snap, at, *child, depth + 1);
        at.path.pop_back();
    }
}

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

LONG writeNewFile(const char* file, const std::string& text) {
    // O_TRUNC replaces the content of an existing file, and O_NOCTTY keeps a terminal device from
    // becoming the process's controlling terminal.
    AutoFileDescriptor fd(::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) {
        return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            return ERROR_CANTWRITE;
        }
        done += static_cast<size_t>(n);
    }
    // Some write errors appear only at close, so success is reported after a checked close.
    return CloseChecked(fd) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG readRegularFile(const char* file, std::string& text) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the file type check
    // below then turns the pipe away.
    const AutoFileDescriptor fd(::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ERROR_CANTREAD;
        }
        if (n == 0) {
            return ERROR_SUCCESS;
        }
        // Appends, so the caller passes in an empty string; after a read error it still holds the
        // part that was read.
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Merges the keys and values of from into to (both below a hive key).
void mergeInto(const Key& from, Key& to) {
    // Values of the same name are overwritten, while those that exist only in the target stay.
    for (const Value& v : from.values) {
        Value& slot = to.valueOrNew(v.name);
        slot.type = v.type;
        slot.data = v.data;
    }
    for (const auto& entry : from.subkeys) {
        bool created;
        // childOrNew returns an existing subkey or adds one, so whole branches are merged and not
        // replaced.
        mergeInto(*entry.second, *to.childOrNew(entry.second->name, created));
    }
}

} // namespace

TRAVIN_WINAPI LONG TravinRegExportKey(HKEY root, LPCSTR subKey, LPCSTR file) {
    if (file == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot snap;
    Location at;
    LONG rc = openForRead(root, snap, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = appendSubKey(subKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (!keyExists(snap, at)) {
        return ERROR_FILE_NOT_FOUND;
    }
    Key tree;
    bool created;
    // tree is a nameless top whose child is the hive key. HKEY_CLASSES_ROOT is exported under its
    // own name, not under the two places it is merged from.
    Key* k = tree.childOrNew(hiveName(at.hive), created);
    for (const std::string& part : at.path) {
        k = k->childOrNew(part, created);
    }
    // exportKey changes the Location as it goes down, so it gets a copy, and at keeps the exported
    // path for the depth below.
    Location walkAt = at;
    // The depth starts with the levels already made: one for the hive key and one for each part of
    // the path.
    exportKey(snap, walkAt, *k, at.path.size() + 1);
    std::string text;
    size_t badLine = 0;
    travin_registry::formatRegFile(tree, travin_registry::RegFormat::Version5, text, badLine,
                                   at.path.size() + 1);
    return writeNewFile(file, text);
}

TRAVIN_WINAPI LONG TravinRegImportFile(LPCSTR file) {
    if (file == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string bytes;
    LONG rc = readRegularFile(file, bytes);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    Key imported;
    std::vector<travin_registry::Removal> removals;
    travin_registry::ParseNotes notes;
    // The whole file is parsed and checked before a store is opened for change, so a rejected file
    // alters nothing.
    if (!travin_registry::parseRegFile(bytes, imported, &removals, &notes)) {
        return ERROR_REGISTRY_CORRUPT;
    }
    if (notes.tooLongLine != 0) {
        travin_registry::reportStoreProblem(std::string("[TravinUtility] Registry file not "
                                                        "imported: ") +
                                            file + " line " + std::to_string(notes.tooLongLine) +
                                            " holds a name longer than Windows allows");
        return ERROR_INVALID_PARAMETER;
    }
    if (notes.inexactLine != 0) {
        travin_registry::reportStoreProblem(
            std::string("[TravinUtility] Registry file not imported: ") + file + " line " +
            std::to_string(notes.inexactLine) + " cannot be kept as it is");
        return ERROR_REGISTRY_CORRUPT;
    }
    // Collects the stores of the hives that the file adds to or removes from, so one updateStore
    // call covers the whole import.
    int stores = 0;
    for (const auto& entry : imported.subkeys) {
        stores |= travin_registry::storeOfHive(entry.second->name);
    }
    for (const auto& removal : removals) {
        stores |= travin_registry::storeOfHive(removal.path[0]);
    }
    return travin_registry::updateStore(stores, stores, [&](Trees& trees) -> LONG {
        // Removals run before the merge, so where the file removes a key and also supplies it, the
        // key ends up with just the supplied content.
        for (const auto& removal : removals) {
            Key* k = trees.hive(removal.path[0], false);
            // For a value the path names the key that holds it, for a key it ends with the child
            // to remove. With {H, A, B}, a value removal walks to B, while a key removal stops at
            // A and removes B from it.
            const size_t last = removal.isValue ? removal.path.size() : removal.path.size() - 1;
            for (size_t i = 1; k != nullptr && i < last; ++i) {
                k = k->child(removal.path[i]);
            }
            // The target is already absent, which is what the file asks for, so this is no error.
            if (k == nullptr) {
                continue;
            }
            const bool removed = removal.isValue ? k->removeValue(removal.valueName)
                                                 : k->removeChild(removal.path.back());
            // Only a removal that took something away marks the hive as changed.
            if (removed) {
                trees.touch(removal.path[0]);
            }
        }
        for (const auto& entry : imported.subkeys) {
            mergeInto(*entry.second, *trees.hive(entry.second->name, true));
            trees.touch(entry.second->name);
        }
        return ERROR_SUCCESS;
    });
}

TRAVIN_WINAPI const char* TravinRegistryStoreProblem(void) {
    // Keeps the text alive after the return; the pointer is good until this thread calls again.
    static thread_local std::string line;
    line = travin_registry::lastStoreProblem();
    // Reading a problem also clears it, so the next call does not report the same one again.
    travin_registry::clearStoreProblem();
    return line.c_str();
}

TRAVIN_WINAPI void TravinRegistryStorePaths(const char** machine, const char** user) {
    // Both returned pointers point into this object, so they hold until the same thread's next
    // call and must not be freed.
    static thread_local travin_registry::StorePaths paths;
    paths = travin_registry::storePaths();
    if (machine != nullptr) {
        *machine = paths.machine.c_str();
    }
    if (user != nullptr) {
        *user = paths.user.c_str();
    }
}
