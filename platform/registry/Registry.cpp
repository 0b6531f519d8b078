// The Win32 registry calls over the file store.
#include "RegistryView.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace travin_registry;

namespace {

// Applies the caller's buffer rules for the query and enumeration calls. The type is reported
// first, so it is set even when the data does not fit. A null buffer only asks for the size. For a
// 6-byte value, a count of 4 becomes 6 with ERROR_MORE_DATA and nothing copied, while a count of
// 10 copies 6 bytes and becomes 6.
LONG copyData(DWORD type, const BYTE* data, DWORD size, LPDWORD lpType, LPBYTE lpData,
              LPDWORD lpcbData) {
    if (lpType != nullptr) {
        *lpType = type;
    }
    // Without a count the buffer is not looked at, so callers must themselves refuse a buffer that
    // comes without one.
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // memcpy must not be given a null pointer even for zero bytes, so an empty value skips it.
    if (size != 0) {
        std::memcpy(lpData, data, size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG copyData(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return copyData(v.type(), v.data(), v.size(), lpType, lpData, lpcbData);
}

// Serves both open calls, which differ only in sameHandleForEmpty: whether an ordinary handle with
// an empty subkey comes back as itself or as a new handle.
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
    // No handle is made here, so for an ordinary key the result and hKey are one handle, and
    // closing either closes both. A predefined handle comes back as itself in both modes.
    if ((lpSubKey == nullptr || lpSubKey[0] == 0) && (at.predefined || sameHandleForEmpty)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Uses the snapshot that openForRead filled, so the handle's key and the subkey are judged
    // against the same state of the stores.
    if (!keyExists(root, at)) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The location was copied from hKey and may still be marked predefined. The new handle names
    // an ordinary key, and RegSetKeyValueA skips its existence check for predefined ones.
    at.predefined = false;
    *phkResult = newHandle(at);
    return ERROR_SUCCESS;
}

// Opens the key or creates it in one store update. The handle is only resolved at first; whether
// its key still exists is checked inside the update, against the trees being changed.
LONG createKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, LPDWORD lpdwDisposition,
               bool sameHandleForEmpty) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Location at;
    if (!resolveHandle(hKey, at)) {
        return ERROR_INVALID_HANDLE;
    }
    // appendSubKey extends at.path in place, so the starting location is kept to check the
    // handle's own key and to see later whether the subkey added anything.
    const Location base = at;
    LONG rc = appendSubKey(lpSubKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    rc =
        travin_registry::updateStore(locksOf(at.hive), storesOf(at.hive), [&](Trees& root) -> LONG {
            // Set again on entry so that the answer belongs to this run of the lambda, however
            // often updateStore calls it.
            disposition = REG_OPENED_EXISTING_KEY;
            // A handle can outlive its key. Without this test a create through such a handle would
            // go on below a parent that has been deleted.
            if (!keyExists(root, base)) {
                return ERROR_KEY_DELETED;
            }
            if (keyExists(root, at)) {
                return ERROR_SUCCESS;
            }
            // Only the classes hive needs a choice between the user and machine sides for a new
            // key; other hives pass false.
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
    // Equal path lengths mean the subkey added no component, so the rule from openKey applies and
    // no second handle is made.
    if (at.path.size() == base.path.size() && (base.predefined || sameHandleForEmpty)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    at.predefined = false;
    *phkResult = newHandle(at);
    return ERROR_SUCCESS;
}

// Writes one value in a store update. With createKeyFirst a missing key is made on the way;
// without it, a missing key means the one behind the handle was deleted.
LONG setValue(const Location& at, const std::string& name, DWORD type, const BYTE* data, DWORD size,
              bool createKeyFirst) {
    return travin_registry::updateStore(
        locksOf(at.hive), storesOf(at.hive), [&](Trees& root) -> LONG {
            bool user = false;
            Key* k = writeKey(root, at, user);
            if (k == nullptr && createKeyFirst) {
                // The side is chosen as in createKey, and the same flag goes on to touch below, so
                // both calls are told the same side.
                user = at.hive == Hive::ClassesRoot && createUnderUser(root, at.path);
                k = createIn(root, at.hive, user, at.path);
            }
            if (k == nullptr) {
                return ERROR_KEY_DELETED;
            }
            k->setValue(name, type, data, size);
            // Follows the change, as in the other updates that alter an existing key; the error
            // return above leaves without it.
            touch(root, at, user);
            return ERROR_SUCCESS;
        });
}

// Removes a key, or with tree and a null subkey only empties it. A missing starting key gives
// ERROR_KEY_DELETED, a missing target ERROR_FILE_NOT_FOUND.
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
    // Only a null pointer asks for the contents alone. An empty string takes the removal path
    // below.
    const bool wholeKeyContents = tree && lpSubKey == nullptr;
    // The removal path calls at.path.back(), which needs at least one component, so an empty path
    // must not get past this point unless only the contents are cleared.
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
                // An already empty key succeeds without being touched, as nothing changes.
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
            Key* parent = parentForRemoval(root, at, userSide);
            // A null parent gives a null target, so the function returns before userSide or the
            // parent is used.
            Key* target = parent != nullptr ? parent->child(at.path.back()) : nullptr;
            if (target == nullptr) {
                return ERROR_FILE_NOT_FOUND;
            }
            // A plain delete refuses a key that still has subkeys, though values do not stop it. A
            // tree delete skips this test and drops the child with all below it.
            if (!tree && !target->subkeys.empty()) {
                return ERROR_ACCESS_DENIED;
            }
            parent->removeChild(at.path.back());
            touch(root, at, userSide);
            return ERROR_SUCCESS;
        });
}

} // namespace

namespace {

// The default values of HKEY_CLASSES_ROOT that this thread read last, with
// the stores they were read from: the same key of the same stores has the
// same value, so an activation's lookups are not walked again while the
// stores are unchanged.
struct ClassesLookup {
    std::string subKey;
    // Owning the trees keeps their addresses from being reused while the entry exists, so equal
    // pointers really mean the same trees.
    std::shared_ptr<const Key> machine, user;
    // Failures are remembered too, so a repeated lookup of a missing key is also answered from
    // here. The type and data count only when this is ERROR_SUCCESS.
    LONG rc = ERROR_SUCCESS;
    bool keyFound = false;
    DWORD type = REG_NONE;
    std::string data;
};
constexpr size_t kClassesLookups = 4; // the lookups of an activation

// Walks the snapshot for one key's default value. A missing key and a key without a default value
// both give ERROR_FILE_NOT_FOUND; keyFound tells them apart. It is only ever set to true here, so
// the caller must start it at false.
LONG lookUpClassesDefault(const Snapshot& root, LPCSTR subKey, bool& keyFound, DWORD& type,
                          std::string& data) {
    Location at;
    at.hive = Hive::ClassesRoot;
    LONG rc = appendSubKey(subKey, at.path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const Key* k = readKey(root, at);
    // An empty path is the hive root, which counts as found even when there is no node for it.
    if (!at.path.empty() && k == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    keyFound = true;
    static const std::string kDefault;
    const Value* v = k != nullptr ? k->value(kDefault) : nullptr;
    if (v == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    type = v->type();
    // Copies exactly the stored size, so zero bytes inside or at the end are kept and the result
    // does not depend on the snapshot.
    data.assign(v->data(), v->data() + v->size());
    return ERROR_SUCCESS;
}

} // namespace

// Answers from this thread's remembered lookups when the stores are the same, otherwise walks the
// trees and remembers the result. Being thread_local, the slots need no lock. On failure type and
// data are left as the caller had them.
LONG travin_registry::readClassesDefault(LPCSTR subKey, bool& keyFound, DWORD& type,
                                         std::string& data) {
    keyFound = false;
    Snapshot root;
    Location at;
    const LONG rc = openForRead(HKEY_CLASSES_ROOT, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    thread_local ClassesLookup lookups[kClassesLookups];
    thread_local size_t nextLookup = 0;
    // A null subkey and an empty one share an entry.
    const char* const name = subKey != nullptr ? subKey : "";
    for (ClassesLookup& seen : lookups) {
        // The last test keeps out unused slots. Their trees are null and their name is empty, so
        // with neither tree loaded an empty name would match one and return its initial
        // ERROR_SUCCESS.
        if (seen.machine == root.machine && seen.user == root.user && seen.subKey == name &&
            (seen.machine || seen.user)) {
            keyFound = seen.keyFound;
            if (seen.rc == ERROR_SUCCESS) {
                type = seen.type;
                data = seen.data;
            }
            return seen.rc;
        }
    }
    ClassesLookup& fresh = lookups[nextLookup];
    // Slots are reused in turn: 0, 1, 2, 3, then 0 again, so a fifth miss replaces the first
    // entry.
    nextLookup = (nextLookup + 1) % kClassesLookups;
    // Runs only on a miss and only over this thread's slots, so another thread may hold old trees
    // until its own next miss or its end.
    for (ClassesLookup& seen : lookups) {
        if (seen.machine != root.machine || seen.user != root.user) {
            seen = ClassesLookup(); // of stores since changed: their trees may go
        }
    }
    // The sweep above spares entries of the current stores, so the slot may still hold another
    // key's result, including a true keyFound.
    fresh = ClassesLookup();
    fresh.rc = lookUpClassesDefault(root, subKey, fresh.keyFound, fresh.type, fresh.data);
    fresh.subKey = name;
    // The trees are recorded last. Should the lookup throw, the slot is left with null trees and
    // cannot match.
    fresh.machine = root.machine;
    fresh.user = root.user;
    keyFound = fresh.keyFound;
    if (fresh.rc == ERROR_SUCCESS) {
        type = fresh.type;
        data = fresh.data;
    }
    return fresh.rc;
}

namespace {

// Writes the name and a terminator, so the buffer needs name.size() + 1 bytes; callers check this
// first.
void copyName(std::string_view name, LPSTR buffer) {
    if (!name.empty()) {
        std::memcpy(buffer, name.data(), name.size());
    }
    buffer[name.size()] = 0;
}

} // namespace

// The options and access mask have no effect. An empty subkey on an ordinary key gives a new
// handle, to be closed separately.
EXTERN_C LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    return openKey(hKey, lpSubKey, phkResult, false);
}

EXTERN_C LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return openKey(hKey, lpSubKey, phkResult, true);
}

// Unlike RegCreateKeyA, this refuses a null subkey. The class, options, access and security
// arguments are ignored.
EXTERN_C LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                                        LPDWORD lpdwDisposition) {
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return createKey(hKey, lpSubKey, phkResult, lpdwDisposition, false);
}

EXTERN_C LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return createKey(hKey, lpSubKey, phkResult, nullptr, true);
}

// Predefined handles are never released; closing one succeeds and leaves it usable.
EXTERN_C LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    Hive hive;
    if (predefinedHive(hKey, hive)) {
        return ERROR_SUCCESS;
    }
    return closeHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

EXTERN_C LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                         LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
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
    // A null name means the default value, which is stored under the empty name.
    const Value* v = k != nullptr ? k->value(lpValueName != nullptr ? lpValueName : "") : nullptr;
    if (v == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    return copyData(*v, lpType, lpData, lpcbData);
}

EXTERN_C LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                                       const BYTE* lpData, DWORD cbData) {
    // Null data is allowed with a zero size and stores an empty value.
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
    // Does not create the key: if it was deleted after the handle was opened, the result is
    // ERROR_KEY_DELETED.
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
    // setValue may create the path here, so a handle to a deleted key would quietly bring that key
    // back. A predefined handle stands for a hive root and skips the check.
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
    // The caller's size is ignored and the string measured with its terminator, so "abc" is stored
    // as 4 bytes.
    return setValue(at, "", REG_SZ, bytes, static_cast<DWORD>(std::strlen(lpData) + 1), true);
}

EXTERN_C LSTATUS WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    if (lpData != nullptr && lpcbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Snapshot root;
    Location at;
    LONG rc = openSubKeyForRead(hKey, lpSubKey, root, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const Key* k = readKey(root, at);
    static const BYTE kEmpty[1] = {0}; // an unset default value reads as the empty string
    const Value* v = k != nullptr ? k->value("") : nullptr;
    // With no count there is nowhere to report a size, so the call only confirms that the key can
    // be opened.
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    // A negative count is taken as no room. Cast directly, -1 would become 4294967295 and pass the
    // size test in copyData.
    DWORD size = *lpcbData < 0 ? 0 : static_cast<DWORD>(*lpcbData);
    // An unset default is passed as REG_SZ with one zero byte, so a size query gives 1. The size
    // is written back even on ERROR_MORE_DATA, which tells the caller how much to allocate.
    rc = copyData(v != nullptr ? v->type() : REG_SZ, v != nullptr ? v->data() : kEmpty,
                  v != nullptr ? v->size() : 1, nullptr, reinterpret_cast<LPBYTE>(lpData), &size);
    *lpcbData = static_cast<LONG>(size);
    return rc;
}

EXTERN_C LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return deleteKey(hKey, lpSubKey, false);
}

// The view and reserved arguments are ignored, so this behaves exactly like RegDeleteKeyA.
EXTERN_C LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) {
    return RegDeleteKeyA(hKey, lpSubKey);
}

// With a null subkey the key itself stays and only its contents go.
EXTERN_C LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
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
                                            // Checked first so that a deleted key is told apart
                                            // from a key that merely lacks the value.
                                            if (!keyExists(root, at)) {
                                                return ERROR_KEY_DELETED;
                                            }
                                            bool user = false;
                                            Key* k = writeKey(root, at, user);
                                            if (k == nullptr || !k->removeValue(name)) {
                                                return ERROR_FILE_NOT_FOUND;
                                            }
                                            touch(root, at, user);
                                            return ERROR_SUCCESS;
                                        });
}

// Each call takes a fresh snapshot and indexes its list of names, so adding or deleting subkeys
// between calls can shift the positions.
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
    const std::vector<std::string>& names = listedSubkeyNames(root, at);
    if (dwIndex >= names.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string& name = names[dwIndex];
    // The count going in includes the terminator, the one coming out does not. A 5-letter name
    // needs 6: a count of 5 fails and is left unchanged, while 6 succeeds and becomes 5.
    if (*lpcchName <= name.size()) {
        return ERROR_MORE_DATA;
    }
    copyName(name, lpName);
    *lpcchName = static_cast<DWORD>(name.size());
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
    // The length written back lands in this local copy, so the caller learns the name only through
    // its terminator.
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
    if (k == nullptr || dwIndex >= k->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const Value& v = k->values[dwIndex];
    const std::string_view name = v.name();
    if (*lpcchValueName <= name.size()) {
        return ERROR_MORE_DATA;
    }
    copyName(name, lpValueName);
    *lpcchValueName = static_cast<DWORD>(name.size());
    // The name and its length are already written when this returns ERROR_MORE_DATA. A caller must
    // restore the name count before retrying: after "Path" it is 4, and 4 is too small for the
    // same name.
    return copyData(v, lpType, lpData, lpcbData);
}

// Reports counts and maximum lengths from one snapshot, so they agree with each other. Name
// lengths leave out the terminator, so a caller needs one more byte for the enumeration calls.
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
    const std::vector<std::string> names = subkeyNames(root, at);
    const Key* k = readKey(root, at);
    size_t maxSubKey = 0, maxName = 0, maxValue = 0, values = 0;
    for (const std::string& n : names) {
        maxSubKey = std::max(maxSubKey, n.size());
    }
    // Without a node for the key, the value count and maximums stay zero, while subkey names may
    // still be counted.
    if (k != nullptr) {
        values = k->values.size();
        for (const Value& v : k->values) {
            maxName = std::max(maxName, v.name().size());
            maxValue = std::max<size_t>(maxValue, v.size());
        }
    }
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = 0;
    }
    // The length is cleared even when no class buffer was given, or when it has no room for the
    // terminator.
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
    // Write times are reported as zero, as in RegEnumKeyExA.
    if (lpftLastWriteTime != nullptr) {
        lpftLastWriteTime->dwLowDateTime = 0;
        lpftLastWriteTime->dwHighDateTime = 0;
    }
    return ERROR_SUCCESS;
}
