// The registry store: trees of keys kept in .reg files (REGEDIT4, or version 5
// in UTF-16LE where the text needs it).
//
// Without TRAVINUTILITY_REGISTRY there are two files: the machine store
// (HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG) and the user's store
// (HKEY_CURRENT_USER). With it, that one file holds every hive.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace travin_registry {

struct Value {
    std::string name; // "" is the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    size_t inexactLine = 0; // the file line it was read from when its text was
                            // not decoded exactly (writing it back would change it)
};

// A line that could not be read, kept as it was (its physical lines, joined
// with "\r\n") and written back after the first `before` values of its key.
struct KeptLine {
    size_t before = 0;
    std::string text;
    size_t line = 0;    // first line number in the file it came from
    bool lossy = false; // cannot be written back as it was (text not decoded exactly,
                        // or continued at the end of the file)
};

struct Key {
    std::string name;
    size_t inexactLine = 0;                              // as for Value, for the name
    std::vector<Value> values;                           // in file order
    std::unordered_map<std::string, size_t> valueIndex;  // upper-case name -> index in values
    std::map<std::string, std::unique_ptr<Key>> subkeys; // by upper-case name
    std::vector<KeptLine> kept;

    const Key* child(const std::string& name) const;
    Key* child(const std::string& name);
    Key* childOrNew(const std::string& name, bool& created);
    const Value* value(const std::string& name) const;
    Value* value(const std::string& name);
    Value& valueOrNew(const std::string& name);
    bool removeChild(const std::string& name);
    bool removeValue(const std::string& name);
    void clear(); // values, subkeys and kept lines
    std::unique_ptr<Key> clone() const;
};

// Deepest key path, hive name included (Windows allows 512 levels).
constexpr size_t kMaxKeyDepth = 512;

// Longest names Windows allows, in UTF-16 units.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// Upper-case form used to compare names (ASCII letters only, as stored bytes).
std::string foldCase(const std::string& name);

// A key or value removal that a file asks for ("[-KEY]", "NAME"=-).
struct Removal {
    std::vector<std::string> path; // hive name first
    bool isValue = false;
    std::string valueName;
};

// What a parse met besides values: the first line (0: none) of a name longer
// than Windows allows (kept as an unreadable line, with its section), and of a
// name or text not decoded exactly.
struct ParseNotes {
    size_t tooLongLine = 0;
    size_t inexactLine = 0;
};

// Parses a .reg file's bytes (REGEDIT4 or version 5; UTF-8, or UTF-16LE with a
// byte-order mark) into root, whose subkeys are the hive names. Removals are
// applied to root and, when removals is given, also listed. Returns false when
// the bytes are not a registry file.
bool parseRegFile(const std::string& bytes, Key& root, std::vector<Removal>* removals = nullptr,
                  ParseNotes* notes = nullptr);

enum class RegFormat {
    Smallest, // REGEDIT4 when every text is ASCII, else version 5 in UTF-16LE
    Version5, // always version 5 in UTF-16LE, as reg export writes
};

// Writes root as a file. False, with the line number in the file it came from,
// when a kept line cannot be written back as it was. Keys above firstDepth (the
// hive keys are at 1) get no section of their own unless they hold values.
bool formatRegFile(const Key& root, RegFormat format, std::string& out, size_t& badLine,
                   size_t firstDepth = 1);

struct StorePaths {
    std::string machine;
    std::string user;
    bool single() const { return machine == user; }
};

// TRAVINUTILITY_REGISTRY for both; else TRAVINUTILITY_MACHINE_REGISTRY or
// /var/lib/travinutility/machine.reg, and $XDG_CONFIG_HOME/TravinUtility/
// registry.reg (~/.config/... when unset) for the user.
StorePaths storePaths();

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
