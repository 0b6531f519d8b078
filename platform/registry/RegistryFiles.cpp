// reg export and reg import, and what travinutil asks of the store.
#include "RegFile.h"
#include "RegistryView.h"

#include <travin_platform_ext.h>

#include <FileDescriptor.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

using namespace travin_registry;

namespace {

// Copies the merged view of at, and everything below it, into out.
void exportKey(const Snapshot& snap, Location& at, Key& out, size_t depth) {
    if (const Key* k = readKey(snap, at)) {
        out.copyValues(*k);
    }
    // The hive counts as depth 1, so a key two parts below it starts at 3. A key at the limit
    // keeps its values but its subkeys are left out.
    if (depth >= travin_registry::kMaxKeyDepth) {
        return;
    }
    for (const std::string& name : subkeyNames(snap, at)) {
        bool created;
        Key* child = out.childOrNew(name, created);
        at.path.push_back(name);
        exportKey(snap, at, *child, depth + 1);
        // The whole recursion shares one at, so each push needs its pop before the next sibling is
        // visited.
        at.path.pop_back();
    }
}

LONG writeNewFile(const char* file, const std::string& text) {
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
        // A result of zero counts as failure, since retrying it could loop without progress.
        if (n <= 0) {
            return ERROR_CANTWRITE;
        }
        done += static_cast<size_t>(n);
    }
    // A close can be the first call to report a failed write, so its result decides the outcome.
    return CloseChecked(fd) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG readRegularFile(const char* file, std::string& text) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG test then turns
    // it away.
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
        // Appending by count keeps the zero bytes that UTF-16LE text contains.
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Merges the keys and values of from into to (both below a hive key).
void mergeInto(const Key& from, Key& to) {
    // Nothing is removed here: values and subkeys that to has and from lacks stay.
    for (const Value& v : from.values) {
        to.setValue(v.name(), v.type(), v.data(), v.size());
    }
    for (const auto& entry : from.subkeys) {
        bool created;
        mergeInto(*entry.second, *to.childOrNew(entry.second->name, created));
    }
}

} // namespace

TRAVIN_WINAPI LONG TravinRegExportKey(HKEY root, LPCSTR subKey, LPCSTR file) {
    if (file == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Its shared references keep the parsed trees alive during the walk, even if an update
    // replaces a store meanwhile.
    Snapshot snap;
    Location at;
    const LONG rc = openSubKeyForRead(root, subKey, snap, at);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    Key tree;
    bool created;
    // The parents are rebuilt without values so that the exported key keeps its full path:
    // Software\Demo gives hive, Software and Demo, and exportKey fills from Demo down.
    Key* k = tree.childOrNew(hiveName(at.hive), created);
    for (const std::string& part : at.path) {
        k = k->childOrNew(part, created);
    }
    Location walkAt = at;
    exportKey(snap, walkAt, *k, at.path.size() + 1);
    std::string text;
    size_t badLine = 0;
    travin_registry::formatRegFile(tree, travin_registry::RegFormat::Version5, text, badLine,
                                   at.path.size() + 1);
    return writeNewFile(file, text);
}

// The file is parsed and its notes are checked before a lock is taken, so a refused file leaves
// the stores as they were.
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
    if (!travin_registry::parseRegFile(std::move(bytes), imported, &removals, &notes)) {
        return ERROR_REGISTRY_CORRUPT;
    }
    if (notes.tooLongLine != 0) {
        travin_registry::reportStoreProblem(std::string("[TravinUtility] Registry file not "
                                                        "imported: ") +
                                            file + " line " + std::to_string(notes.tooLongLine) +
                                            " holds a name longer than Windows allows");
        return ERROR_INVALID_PARAMETER;
    }
    if (notes.notCarriedLine != 0) {
        travin_registry::reportStoreProblem(
            std::string("[TravinUtility] Registry file not imported: ") + file + " line " +
            std::to_string(notes.notCarriedLine) + " " + notes.notCarriedWhy);
        return ERROR_INVALID_PARAMETER;
    }
    if (notes.inexactLine != 0) {
        travin_registry::reportStoreProblem(
            std::string("[TravinUtility] Registry file not imported: ") + file + " line " +
            std::to_string(notes.inexactLine) + " cannot be kept as it is");
        return ERROR_REGISTRY_CORRUPT;
    }
    // Removals count too, as a file may hold nothing else. Keys under HKEY_CURRENT_USER alone give
    // 2, and the machine store is then neither locked nor read; adding HKEY_LOCAL_MACHINE gives 3.
    int stores = 0;
    for (const auto& entry : imported.subkeys) {
        stores |= travin_registry::storeOfHive(entry.second->name);
    }
    for (const auto& removal : removals) {
        stores |= travin_registry::storeOfHive(removal.path[0]);
    }
    return travin_registry::updateStore(stores, stores, [&](Trees& trees) -> LONG {
        // Removals run before the merge, so a key in both lists is cleared and then filled from
        // imported instead of being lost.
        for (const auto& removal : removals) {
            Key* k = trees.hive(removal.path[0], false);
            // A value's removal walks to the key that holds it, a key's removal stops at the
            // parent. For HKEY_CURRENT_USER, Software, Demo, last is 3 and k ends at Demo, or last
            // is 2 and k ends at Software.
            const size_t last = removal.isValue ? removal.path.size() : removal.path.size() - 1;
            for (size_t i = 1; k != nullptr && i < last; ++i) {
                k = k->child(removal.path[i]);
            }
            if (k == nullptr) {
                continue;
            }
            const bool removed = removal.isValue ? k->removeValue(removal.valueName)
                                                 : k->removeChild(removal.path.back());
            // A removal that finds nothing leaves the store unmarked, so it alone causes no
            // rewrite.
            if (removed) {
                trees.touch(removal.path[0]);
            }
        }
        for (const auto& entry : imported.subkeys) {
            mergeInto(*entry.second, *trees.hive(entry.second->name, true));
            // This marks the store even when the merged values equal the old ones, so its file is
            // replaced.
            trees.touch(entry.second->name);
        }
        return ERROR_SUCCESS;
    });
}

// Reading the line also clears it, so a second call gives "" unless a new problem came between.
// The pointer holds until this thread calls again.
TRAVIN_WINAPI const char* TravinRegistryStoreProblem(void) {
    static thread_local std::string line;
    line = travin_registry::lastStoreProblem();
    travin_registry::clearStoreProblem();
    return line.c_str();
}

TRAVIN_WINAPI void TravinRegistryStorePaths(const char** machine, const char** user) {
    // The returned pointers point into this thread's copy and hold until its next call here.
    static thread_local travin_registry::StorePaths paths;
    paths = travin_registry::storePaths();
    if (machine != nullptr) {
        *machine = paths.machine.c_str();
    }
    if (user != nullptr) {
        *user = paths.user.c_str();
    }
}
