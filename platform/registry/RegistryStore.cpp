// The stores' paths, the cache of parsed stores, and the locked, atomic
// update of their files.
#include "RegistryStore.h"
#include "RegFile.h"
#include "StoreFiles.h"

#include <TextUtilities.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace travin_registry {

namespace {

std::string environment(const char* name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) {
        return std::string();
    }
    std::string value(size, '\0');
    const DWORD got = GetEnvironmentVariableA(name, &value[0], size);
    if (got >= size) {
        return std::string();
    }
    value.resize(got);
    return value;
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0, ctimeNs = 0;
    uid_t uid = 0;
    mode_t mode = 0;
    bool operator==(const Identity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs &&
               ctimeNs == o.ctimeNs && uid == o.uid && mode == o.mode;
    }
};

Identity identityOf(const struct stat& st) {
    Identity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    id.uid = st.st_uid;
    id.mode = st.st_mode;
    return id;
}

struct CacheEntry {
    Identity identity;
    std::shared_ptr<const Key> tree;
};

std::mutex& cacheMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::map<std::string, CacheEntry>& cache() {
    static auto* c = new std::map<std::string, CacheEntry>;
    return *c;
}

constexpr size_t kCachedStores = 8;

// The stores this thread read last, found again without the cache's lock.
// Each holds the tree through a reference count of this thread's own, so
// that lookups on many threads do not all count on one.
struct ThreadEntry {
    std::string path;
    Identity identity;
    std::shared_ptr<const Key> tree;
};
constexpr size_t kThreadStores = 2; // the machine's and the user's

ThreadEntry* threadEntries() {
    thread_local ThreadEntry entries[kThreadStores];
    return entries;
}

std::shared_ptr<const Key> ownedByThread(const std::shared_ptr<const Key>& tree) {
    auto keep = std::make_shared<const std::shared_ptr<const Key>>(tree);
    return std::shared_ptr<const Key>(keep, keep->get());
}

// The thread's entry for path (an empty one when it has none, the older one
// when both are taken).
ThreadEntry& threadEntry(const std::string& path) {
    ThreadEntry* entries = threadEntries();
    for (size_t i = 0; i < kThreadStores; ++i) {
        if (entries[i].path == path) {
            return entries[i];
        }
    }
    for (size_t i = 0; i < kThreadStores; ++i) {
        if (entries[i].path.empty()) {
            return entries[i];
        }
    }
    std::swap(entries[0], entries[1]);
    return entries[1];
}

std::shared_ptr<const Key> emptyTree() {
    static auto* empty = new std::shared_ptr<const Key>(std::make_shared<Key>());
    return *empty;
}

// What a loaded file was: its mode, for the file that replaces it.
struct Loaded {
    bool exists = false;
    mode_t mode = 0;
};

// The parsed file, from the cache while the path still names the same file.
// The file itself is never a link that is followed.
LONG loadFile(const std::string& path, std::shared_ptr<const Key>& out, Problem& problem,
              Loaded* loaded = nullptr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            out = emptyTree();
            return ERROR_SUCCESS;
        }
        return problem.io("not read", path, errno, ERROR_CANTREAD);
    }
    if (S_ISLNK(st.st_mode)) {
        return problem.refused(path, " is a symbolic link");
    }
    if (loaded != nullptr) {
        loaded->exists = true;
        loaded->mode = st.st_mode;
    }
    const Identity now = identityOf(st);
    ThreadEntry& mine = threadEntry(path);
    if (mine.path == path && mine.tree && mine.identity == now) {
        out = mine.tree;
        return ERROR_SUCCESS;
    }
    mine.path = path;
    mine.tree.reset();
    {
        std::lock_guard<std::mutex> lock(cacheMutex());
        auto it = cache().find(path);
        if (it != cache().end() && it->second.identity == now) {
            mine.identity = now;
            mine.tree = ownedByThread(it->second.tree);
            out = mine.tree;
            return ERROR_SUCCESS;
        }
        if (it != cache().end()) {
            cache().erase(it); // the file changed: the old tree goes before the new is read
        }
    }
    LONG rc = checkFolders(path, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const AutoFileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) {
            out = emptyTree();
            return ERROR_SUCCESS;
        }
        if (errno == ELOOP) {
            return problem.refused(path, " is a symbolic link");
        }
        return problem.io("not read", path, errno, ERROR_CANTREAD);
    }
    if (::fstat(fd.get(), &st) != 0) {
        return problem.io("not read", path, errno, ERROR_CANTREAD);
    }
    if (!S_ISREG(st.st_mode)) {
        return problem.set(ERROR_REGISTRY_CORRUPT, "[TravinUtility] Registry store not read: " +
                                                       path + " is not a regular file");
    }
    rc = checkTrusted(path, st, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (loaded != nullptr) {
        loaded->mode = st.st_mode;
    }
    std::string text;
    if (const int err = readAll(fd.get(), text, static_cast<size_t>(st.st_size))) {
        return problem.io("not read", path, err, ERROR_CANTREAD);
    }
    auto tree = std::make_shared<Key>();
    if (!parseRegFile(std::move(text), *tree)) {
        return problem.set(ERROR_REGISTRY_CORRUPT, "[TravinUtility] Registry store not read: " +
                                                       path + " is not a registry file");
    }
    {
        std::lock_guard<std::mutex> lock(cacheMutex());
        if (cache().size() >= kCachedStores && cache().count(path) == 0) {
            cache().clear(); // a process uses one or two stores; tests use many in turn
        }
        cache()[path] = CacheEntry{identityOf(st), tree};
    }
    mine.identity = identityOf(st);
    mine.tree = ownedByThread(tree);
    out = mine.tree;
    return ERROR_SUCCESS;
}

std::mutex& writeMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

} // namespace

namespace {

// The paths as the environment names them now.
StorePaths computeStorePaths() {
    StorePaths paths;
    std::string single = environment("TRAVINUTILITY_REGISTRY");
    if (!single.empty()) {
        paths.machine = paths.user = single;
        return paths;
    }
    paths.machine = environment("TRAVINUTILITY_MACHINE_REGISTRY");
    if (paths.machine.empty()) {
        paths.machine = "/var/lib/travinutility/machine.reg";
    }
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = environment("HOME");
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid())) {
                home = pw->pw_dir;
            }
        }
        config = home + "/.config";
    }
    paths.user = config + "/TravinUtility/registry.reg";
    if (paths.user == paths.machine) {
        paths.machine += ".machine"; // two stores never share a file by accident
    }
    return paths;
}

// One variable's value ("" when unset) into value, without a new string
// while it fits the room value already has.
void readVariable(const char* name, std::string& value) {
    char buffer[1024];
    const DWORD got = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (got < sizeof buffer) {
        value.assign(buffer, got);
    } else {
        value = environment(name);
    }
}

// What the paths were worked out from: the variables computeStorePaths read,
// in its order, and the user whose home folder it looked up, if it did.
struct PathsOfEnvironment {
    bool known = false;
    std::string single, machine, config, home;
    bool byUser = false;
    uid_t uid = 0;
    StorePaths paths;
};

// Whether the variables that the paths came from still have the values they
// had; only those that computeStorePaths reads for these values are read.
bool sameInputs(const PathsOfEnvironment& last, std::string& now) {
    readVariable("TRAVINUTILITY_REGISTRY", now);
    if (now != last.single) {
        return false;
    }
    if (!now.empty()) {
        return true; // one file for both: nothing else counts
    }
    readVariable("TRAVINUTILITY_MACHINE_REGISTRY", now);
    if (now != last.machine) {
        return false;
    }
    readVariable("XDG_CONFIG_HOME", now);
    if (now != last.config) {
        return false;
    }
    if (!now.empty() && now[0] == '/') {
        return true;
    }
    readVariable("HOME", now);
    if (now != last.home) {
        return false;
    }
    return !last.byUser || ::getuid() == last.uid;
}

} // namespace

// The paths are worked out again only when a variable they come from changed.
const StorePaths& currentStorePaths() {
    thread_local PathsOfEnvironment last;
    thread_local std::string now;
    if (last.known && sameInputs(last, now)) {
        return last.paths;
    }
    readVariable("TRAVINUTILITY_REGISTRY", last.single);
    readVariable("TRAVINUTILITY_MACHINE_REGISTRY", last.machine);
    readVariable("XDG_CONFIG_HOME", last.config);
    readVariable("HOME", last.home);
    last.byUser =
        last.single.empty() && (last.config.empty() || last.config[0] != '/') && last.home.empty();
    last.uid = last.byUser ? ::getuid() : 0;
    last.paths = computeStorePaths();
    last.known = true;
    return last.paths;
}

StorePaths storePaths() {
    return currentStorePaths();
}

int storeOfHive(const std::string& hiveName) {
    static const char kUser[] = "HKEY_CURRENT_USER";
    if (hiveName.size() != sizeof kUser - 1) {
        return kMachineStore;
    }
    for (size_t i = 0; i < hiveName.size(); ++i) {
        if (textutil::AsciiUpper(hiveName[i]) != kUser[i]) {
            return kMachineStore;
        }
    }
    return kUserStore;
}

const Key* Snapshot::hive(const std::string& hiveName) const {
    const Key* tree = storeOfHive(hiveName) == kUserStore ? user.get() : machine.get();
    return tree != nullptr ? tree->child(hiveName) : nullptr;
}

namespace {

// A store as the reads of a scope found it.
struct PinnedStore {
    std::string path; // "" when the slot is free
    std::shared_ptr<const Key> tree;
    LONG rc = ERROR_SUCCESS; // the outcome of the look, reported once
};

// The stores as the reads of a ReadScope on this thread first found them,
// and those handed over from the last scope for a claim of the tag.
struct PinnedStores {
    int depth = 0;
    PinnedStore trees[2]; // the machine's and the user's; the paths keep their room
    // The stores' paths as the first read of the scope found them.
    StorePaths paths;
    bool pathsKnown = false;
    bool handOverAtEnd = false;
    bool handedOver = false;
    bool claimed = false; // the scope took the stores over
    std::string tag;

    void forget() {
        claimed = false;
        for (PinnedStore& pin : trees) {
            pin.path.clear();
            pin.tree.reset();
        }
        pathsKnown = false;
    }
    const PinnedStore* find(const std::string& path) const {
        for (const PinnedStore& pin : trees) {
            if (!pin.path.empty() && pin.path == path) {
                return &pin;
            }
        }
        return nullptr;
    }
    void keep(const std::string& path, const std::shared_ptr<const Key>& tree, LONG rc) {
        for (PinnedStore& pin : trees) {
            if (pin.path.empty() || pin.path == path) {
                pin.path = path;
                pin.tree = rc == ERROR_SUCCESS ? tree : nullptr;
                pin.rc = rc;
                return;
            }
        }
    }
    void drop() {
        forget();
        handOverAtEnd = false;
        handedOver = false;
    }
};

PinnedStores& pinned() {
    thread_local PinnedStores stores;
    return stores;
}

} // namespace

void ReadScope::enter(const void* claim, size_t size) {
    PinnedStores& pins = pinned();
    if (pins.depth++ > 0) {
        return;
    }
    const bool claimed = pins.handedOver && claim != nullptr && pins.tag.size() == size &&
                         std::memcmp(pins.tag.data(), claim, size) == 0;
    if (!claimed) {
        pins.forget();
    }
    pins.claimed = claimed;
    pins.handedOver = false;
    pins.handOverAtEnd = false;
}

ReadScope::ReadScope() {
    enter(nullptr, 0);
}

ReadScope::ReadScope(const void* claim, size_t size) {
    enter(claim, size);
}

ReadScope::~ReadScope() {
    PinnedStores& pins = pinned();
    if (--pins.depth > 0) {
        return;
    }
    if (pins.handOverAtEnd) {
        pins.handOverAtEnd = false;
        pins.handedOver = true;
    } else {
        pins.drop();
    }
}

void ReadScope::handOver(const void* tag, size_t size) {
    PinnedStores& pins = pinned();
    pins.tag.assign(static_cast<const char*>(tag), size);
    pins.handOverAtEnd = true;
}

bool ReadScope::sees(const Snapshot& stores) const {
    const PinnedStores& pins = pinned();
    if (!pins.claimed || !pins.pathsKnown) {
        return false;
    }
    const PinnedStore* machine = pins.find(pins.paths.machine);
    if (machine == nullptr || machine->rc != ERROR_SUCCESS || machine->tree != stores.machine) {
        return false;
    }
    if (pins.paths.single()) {
        return stores.user == stores.machine;
    }
    // A refused user store reads as none beside the machine's.
    const PinnedStore* user = pins.find(pins.paths.user);
    return user != nullptr && (user->rc == ERROR_SUCCESS || user->rc == ERROR_ACCESS_DENIED) &&
           user->tree == stores.user;
}

// The paths of the stores, looked up once in a scope.
const StorePaths& scopePaths() {
    PinnedStores& pins = pinned();
    if (pins.depth == 0 && pins.handedOver) {
        pins.drop(); // a read outside the activation: the hand-over is void
    }
    if (pins.depth == 0) {
        return currentStorePaths();
    }
    if (!pins.pathsKnown) {
        pins.paths = currentStorePaths();
        pins.pathsKnown = true;
    }
    return pins.paths;
}

LONG loadSnapshot(Snapshot& out, int mask) {
    const StorePaths& paths = scopePaths();
    Problem problem;
    auto load = [&problem](const std::string& path, std::shared_ptr<const Key>& tree) -> LONG {
        PinnedStores& pins = pinned();
        if (pins.depth == 0 && pins.handedOver) {
            pins.drop(); // a read outside the activation: the hand-over is void
        }
        if (pins.depth > 0) {
            if (const PinnedStore* kept = pins.find(path)) {
                tree = kept->tree;
                return kept->rc;
            }
        }
        const LONG rc = loadFile(path, tree, problem);
        if (rc != ERROR_SUCCESS) {
            report(problem.line);
        }
        if (pins.depth > 0) {
            pins.keep(path, tree, rc); // a scope looks at each store once
        }
        return rc;
    };
    if (paths.single()) {
        const LONG rc = load(paths.machine, out.machine);
        out.user = out.machine;
        return rc;
    }
    if ((mask & kMachineStore) != 0) {
        const LONG rc = load(paths.machine, out.machine);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    if ((mask & kUserStore) != 0) {
        const LONG rc = load(paths.user, out.user);
        if (rc == ERROR_ACCESS_DENIED && (mask & kMachineStore) != 0) {
            out.user.reset(); // a refused user store: the merged view shows the machine's
        } else if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

Key* Trees::hive(const std::string& hiveName, bool create) {
    Key* tree = storeOfHive(hiveName) == kUserStore ? m_user : m_machine;
    if (!create) {
        return tree->child(hiveName);
    }
    bool created;
    return tree->childOrNew(foldCase(hiveName), created);
}

namespace {

// One store file of a change: its lock, its tree and why it cannot be changed.
struct Slot {
    const std::string* path = nullptr;
    bool userFile = false;
    StoreLock lock;
    std::unique_ptr<Key> tree;
    Loaded loaded;
    Problem refused; // set when the store may be read but not changed

    // Takes the lock when asked to, then reads the file when asked to; a store
    // that is not read looks empty to the change.
    LONG prepare(bool lockIt, bool readIt) {
        tree = std::make_unique<Key>();
        if (lockIt) {
            Problem problem;
            const LONG rc = lock.acquire(*path, userFile ? 0700 : 0755, problem);
            if (rc == ERROR_ACCESS_DENIED) {
                refused = problem; // an error only if the change touches this store
            } else if (rc != ERROR_SUCCESS) {
                report(problem.line);
                return rc;
            }
        }
        if (!readIt) {
            return ERROR_SUCCESS;
        }
        std::shared_ptr<const Key> current;
        Problem problem;
        const LONG rc = loadFile(*path, current, problem, &loaded);
        if (rc == ERROR_ACCESS_DENIED) {
            if (refused.rc == ERROR_SUCCESS) {
                refused = problem;
            }
        } else if (rc != ERROR_SUCCESS) {
            report(problem.line);
            return rc;
        } else {
            tree = current->clone();
        }
        return ERROR_SUCCESS;
    }

    // Replaces the file with the changed tree.
    LONG write() const {
        std::string text;
        size_t badLine = 0;
        if (!formatRegFile(*tree, RegFormat::Smallest, text, badLine)) {
            report("[TravinUtility] Registry store not written: " + *path + " line " +
                   std::to_string(badLine) + " cannot be kept as it is");
            return ERROR_REGISTRY_CORRUPT;
        }
        const mode_t mode = loaded.exists ? (loaded.mode & 0755) : (userFile ? 0600 : 0644);
        Problem problem;
        const LONG rc = writeAtomically(*path, text, mode, problem);
        if (rc != ERROR_SUCCESS) {
            report(problem.line);
        }
        return rc;
    }
};

} // namespace

LONG updateStoreImpl(int lockMask, int readMask, LONG (*change)(Trees&, void*), void* context) {
    // What this thread writes, its own later reads see, in a ReadScope too.
    struct Unpin {
        ~Unpin() {
            PinnedStores& pins = pinned();
            pins.forget();
            pins.handedOver = false;
        }
    } unpin;
    const StorePaths paths = storePaths();
    std::lock_guard<std::mutex> processLock(writeMutex());
    // Which slot holds a store (one file holds both when single).
    auto slotOf = [&paths](int bit) { return paths.single() || bit == kMachineStore ? 0 : 1; };
    auto slotMask = [&slotOf](int mask) {
        return ((mask & kMachineStore) != 0 ? 1 << slotOf(kMachineStore) : 0) |
               ((mask & kUserStore) != 0 ? 1 << slotOf(kUserStore) : 0);
    };
    const int slotCount = paths.single() ? 1 : 2;
    int lockSlots = slotMask(lockMask);
    const int readSlots = slotMask(readMask) | lockSlots;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Slot slots[2];
        for (int i = 0; i < slotCount; ++i) {
            slots[i].path = i == 0 ? &paths.machine : &paths.user;
            slots[i].userFile = paths.single() || i == 1;
            const LONG rc =
                slots[i].prepare((lockSlots & (1 << i)) != 0, (readSlots & (1 << i)) != 0);
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
        Trees t;
        t.m_machine = slots[0].tree.get();
        t.m_user = slots[slotOf(kUserStore)].tree.get();
        LONG rc = change(t, context);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        const int dirty = slotMask(t.dirty());
        for (int i = 0; i < slotCount; ++i) {
            if ((dirty & (1 << i)) != 0 && slots[i].refused.rc != ERROR_SUCCESS) {
                report(slots[i].refused.line);
                return slots[i].refused.rc;
            }
        }
        if ((dirty & ~lockSlots) != 0) {
            lockSlots |= dirty; // touched a store it had not locked: again, with its lock
            continue;
        }
        for (int i = 0; i < slotCount && rc == ERROR_SUCCESS; ++i) {
            if ((dirty & (1 << i)) != 0) {
                rc = slots[i].write();
            }
        }
        return rc;
    }
    return ERROR_CANTWRITE;
}

std::string lastStoreProblem() {
    return lastProblemLine();
}

void reportStoreProblem(const std::string& line) {
    report(line);
}

void clearStoreProblem() {
    lastProblemLine().clear();
}

} // namespace travin_registry
