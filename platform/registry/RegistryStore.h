// The registry store: trees of keys kept in .reg files (REGEDIT4, or version 5
// in UTF-16LE where the text needs it).
//
// Without TRAVINUTILITY_REGISTRY there are two files: the machine store
// (HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG) and the user's store
// (HKEY_CURRENT_USER). With it, that one file holds every hive.
#pragma once

#include "KeyTree.h"

#include <windows.h>

#include <memory>
#include <string>

namespace travin_registry {

struct StorePaths {
    std::string machine;
    std::string user;
    bool single() const { return machine == user; }
};

// TRAVINUTILITY_REGISTRY for both; else TRAVINUTILITY_MACHINE_REGISTRY or
// /var/lib/travinutility/machine.reg, and $XDG_CONFIG_HOME/TravinUtility/
// registry.reg (~/.config/... when unset) for the user.
StorePaths storePaths();
// The same, kept for this thread while the variables are unchanged.
const StorePaths& currentStorePaths();

enum StoreMask { kMachineStore = 1, kUserStore = 2 };
int storeOfHive(const std::string& hiveName);

// What a read sees: the parsed stores, shared while their files are unchanged.
struct Snapshot {
    std::shared_ptr<const Key> machine;
    std::shared_ptr<const Key> user;
    const Key* hive(const std::string& hiveName) const;
};

// Loads the stores of mask (StoreMask bits; one file holds both when single):
// ERROR_SUCCESS, ERROR_REGISTRY_CORRUPT, ERROR_ACCESS_DENIED (a file that is
// not trusted) or an I/O error. A store not loaded reads as having no keys.
LONG loadSnapshot(Snapshot& out, int mask);

// While one lives on a thread, the reads of that thread look at each store's
// file once, at the first read, and then see it as it was then (until the
// thread writes): one freshness check for a sequence of lookups that belong
// together, such as an activation. A store that could not be read gives the
// same error to every read of the scope, reported once.
//
// A scope may hand the stores it saw over to the next scope of its thread
// that claims them with the same tag (the class that a ProgID lookup found,
// claimed by the class lookup of the same activation). Any other read or
// write of the thread in between drops them, so that the claim looks again.
class ReadScope {
public:
    ReadScope();
    ReadScope(const void* claim, size_t size);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

    // At the end of the outermost scope, the stores seen stay for a claim of tag.
    void handOver(const void* tag, size_t size);

    // Whether this scope claimed the stores of a hand-over and they are the
    // trees of stores, as a read of every hive would load them, so that
    // loading them again in the scope gives stores.
    bool sees(const Snapshot& stores) const;

private:
    void enter(const void* claim, size_t size);
};

// The trees a change works on, freshly read under the locks of the stores it
// may write. A change marks what it changed with touch().
class Trees {
public:
    Key* hive(const std::string& hiveName, bool create);
    void touch(const std::string& hiveName) { m_dirty |= storeOfHive(hiveName); }
    int dirty() const { return m_dirty; }

private:
    friend LONG updateStoreImpl(int, int, LONG (*)(Trees&, void*), void*);
    Key* m_machine = nullptr;
    Key* m_user = nullptr;
    int m_dirty = 0;
};

// Runs a change under the locks of the stores in lockMask, with those of
// readMask also read (unlocked) for it to look at. A change that touches a
// store not locked runs again with that store locked too; each touched store
// is replaced atomically when the change returns ERROR_SUCCESS. A store that
// the change does not touch is never created or locked.
LONG updateStoreImpl(int lockMask, int readMask, LONG (*change)(Trees&, void*), void* context);

template <typename F> LONG updateStore(int lockMask, int readMask, F&& change) {
    return updateStoreImpl(
        lockMask, readMask,
        [](Trees& trees, void* context) -> LONG { return (*static_cast<F*>(context))(trees); },
        &change);
}

// The line of the last refusal on this thread ("" when none since the clear).
std::string lastStoreProblem();
void reportStoreProblem(const std::string& line); // kept and written to the debug output
void clearStoreProblem();

} // namespace travin_registry
