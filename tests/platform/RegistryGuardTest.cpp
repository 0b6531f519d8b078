// What the store refuses to trust or to write: foreign and linked files and
// folders, held locks, names past Windows' limits, text that would change; and
// that what it writes is flushed, written once and listed whole.
#include <winreg.h>

#include "RegistryTestSupport.h"

#include <objbase.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// ------------------------------------------------------------ recorded calls

namespace {

// fsync, rename and lstat calls of the process while recording is on.
struct SyncEvent {
    std::string what; // "fsync", "rename" or "lstat"
    // Set only for an fsync whose descriptor is a folder; rename and lstat events leave it false.
    bool folder = false;
    // Device and inode together identify the flushed file, since an fsync gets a descriptor and no
    // name. They stay 0 for rename and lstat.
    dev_t dev = 0;
    ino_t ino = 0;
    // The target of a rename or the path given to lstat; empty for fsync.
    std::string to;
};

// Guards both g_recording and g_events, because the replaced calls below may run on any thread.
std::mutex g_eventMutex;
bool g_recording = false;
std::vector<SyncEvent> g_events;

// Runs for each fsync, rename and lstat that reaches the replacements below, and drops the event
// while recording is off.
void record(SyncEvent event) {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    if (g_recording) {
        g_events.push_back(std::move(event));
    }
}

// Records for the length of a scope. The constructor clears what an earlier scope left. Scopes
// must not be nested: an inner one would erase the outer one's events and switch recording off
// when it ends.
class RecordedSyncs {
public:
    RecordedSyncs() {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        g_events.clear();
        g_recording = true;
    }
    ~RecordedSyncs() {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        g_recording = false;
    }
    // Returns a copy made under the lock, so a caller can keep the events after the recorder is
    // gone.
    std::vector<SyncEvent> events() const {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        return g_events;
    }
};

// Faults to inject: a folder's fsync fails with EIO; the process is killed
// at its next rename, as a writer killed before it replaces the store.
std::atomic<bool> g_failFolderSyncs{false};
// Nothing sets this back to false, so it may be set only in a forked child, whose copy of the
// memory dies with it.
std::atomic<bool> g_killAtRename{false};

// Ties the fault to a scope, so that a check that leaves the test early cannot carry it into later
// tests.
struct FailedFolderSyncs {
    FailedFolderSyncs() { g_failFolderSyncs = true; }
    ~FailedFolderSyncs() { g_failFolderSyncs = false; }
};

} // namespace

// The platform library's calls bind to these before the C library's.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    // RTLD_NEXT finds the definition that comes after this one in the search order, which is the C
    // library's. Calling fsync by name here would call this function again. The static runs the
    // lookup once.
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    // For a bad descriptor nothing is recorded, and the real call below reports the error.
    if (::fstat(fd, &st) == 0) {
        record(SyncEvent{"fsync", S_ISDIR(st.st_mode), st.st_dev, st.st_ino, std::string()});
        // Only folders fail, so the flush of the temporary file and the rename still succeed and
        // the fault strikes at the last step of a write. EIO is the source of the "Input/output
        // error" text that a test below expects.
        if (S_ISDIR(st.st_mode) && g_failFolderSyncs) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int lstat(const char* path, struct stat* st) {
    static auto real =
        reinterpret_cast<int (*)(const char*, struct stat*)>(::dlsym(RTLD_NEXT, "lstat"));
    // Recorded before the real call, so a look at a path that does not exist counts too. The path
    // becomes a std::string and must not be null.
    record(SyncEvent{"lstat", false, 0, 0, path});
    return real(path, st);
}

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    static auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    record(SyncEvent{"rename", false, 0, 0, to});
    // The signal comes before the real rename, so the old store stays in place and the temporary
    // file stays behind. SIGKILL cannot be caught, so no cleanup code of the process runs.
    if (g_killAtRename) {
        ::raise(SIGKILL);
    }
    return real(from, to);
}

namespace {

using namespace registry_test;

// Gives each test a store file of its own in a new temporary folder. Members are built in the
// order of their declaration: the folder, then the path inside it, then the variable that names
// the path. They go in reverse, so the variable is dealt with before the folder; reordering the
// fields would break this.
class StoreGuard : public ::testing::Test {
protected:
    StoreGuard()
        : m_store(m_folder.path() + "/registry.reg"),
          m_env("TRAVINUTILITY_REGISTRY", m_store.c_str()) {}

    // The call's result and the line it left ("" when none).
    struct Outcome {
        // The raw bytes of the value, or "<rc N>" when the query failed with code N: 5 is access
        // denied and 2 is not found.
        std::string read;
        LONG write;
        std::string line;
    };
    Outcome tryBoth() {
        // The result is dropped on purpose: it takes away a line left by an earlier call, which
        // would otherwise be read as this one's.
        TravinRegistryStoreProblem();
        Outcome o;
        o.read = query(HKEY_LOCAL_MACHINE, "Software\\T", "v");
        o.write = setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "changed");
        // Read once after both calls, so when only the write is refused, the line is the write's.
        o.line = TravinRegistryStoreProblem();
        return o;
    }

    TempFolder m_folder;
    std::string m_store;
    ScopedEnv m_env;
};

// ------------------------------------------------------------ locks

class TwoStores : public ::testing::Test {
protected:
    // Passes null for the single-store variable, so that machine and user keys go to separate
    // files. The folders "machine" and "user" are not made here; tests rely on this to see whether
    // a write creates them. As in StoreGuard, the order of the fields matters.
    TwoStores()
        : m_machine(m_folder.path() + "/machine/machine.reg"),
          m_config(m_folder.path() + "/user/.config"), m_single("TRAVINUTILITY_REGISTRY", nullptr),
          m_machineEnv("TRAVINUTILITY_MACHINE_REGISTRY", m_machine.c_str()),
          m_xdg("XDG_CONFIG_HOME", m_config.c_str()) {}
    std::string userFolder() const { return m_config + "/TravinUtility"; }

    TempFolder m_folder;
    std::string m_machine, m_config;
    ScopedEnv m_single, m_machineEnv, m_xdg;
};

TEST_F(TwoStores, OnlyTheWriterCanTakeTheMachineLock) {
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS);
    const std::string lock = m_machine + ".lock";
    struct stat st;
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    // The mask drops the bits for the file type. Only read and write for the owner may remain,
    // since whoever can open the lock file can also hold its lock.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A lock file an earlier release left readable becomes the owner's alone.
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "2"), ERROR_SUCCESS);
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Acting as a second user takes root, so the rest is left out for others.
    if (::geteuid() != 0) {
        return;
    }
    // The temporary folder is opened to others so that the second user is not already turned away
    // there.
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
    EXPECT_EQ(asOtherUser(47125,
                          [&lock] {
                              const int fd = ::open(lock.c_str(), O_RDONLY);
                              // Only EACCES counts as success; a missing file, for example, would
                              // give ENOENT and fail the test.
                              return fd < 0 && errno == EACCES ? 0 : 1;
                          }),
              0);
}

TEST_F(StoreGuard, WriterGivesUpOnALockHeldTooLong) {
    // This first write also creates the lock file, which the child below opens without O_CREAT.
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS);
    const std::string before = readFile(m_store);
    const std::string lock = m_store + ".lock";
    // The pipe tells the parent when the child really holds the lock. Without it the parent could
    // write before the lock is taken, and the test would depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // flock belongs to the open file and not to the path, so the child's own open makes a lock
        // that conflicts with the parent's writer. The child leaves only through _exit or a
        // signal, so it never runs the fixture's destructors on the folder that the parent still
        // uses.
        const int fd = ::open(lock.c_str(), O_RDWR);
        const char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) {
            ::_exit(1);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end by now. If the child dies early, read returns 0 and
    // the test fails at once where it would otherwise wait for ever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    TravinRegistryStoreProblem();
    // The writer waits out its full limit before it gives up, so this test takes about as long as
    // the 10 s in the message.
    EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "2"), ERROR_TIMEOUT);
    EXPECT_EQ(std::string(TravinRegistryStoreProblem()),
              "[TravinUtility] Registry store not written: " + lock +
                  " is held by another writer for 10 s");
    EXPECT_EQ(readFile(m_store), before);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The kernel drops the lock when the holder's descriptors close. The waitpid above makes sure
    // that this has happened before the write is tried again.
    EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "2"), ERROR_SUCCESS);
}

// ------------------------------------------------------------ folders and links

TEST_F(StoreGuard, FoldersThatOthersCanChangeAreRefused) {
    const std::string base = m_folder.path();
    struct Case {
        const char* what;
        std::string folder; // where the store lies
        // May differ from the store's own folder: in the "/c/d" case the store lies in "d" while
        // "c" above it is loosened, which shows that parent folders are checked as well.
        std::string loosen; // the folder whose mode or owner changes
        mode_t mode;
        uid_t owner;         // 0: keep
        std::string refused; // the folder the line names; "" when trusted
        const char* why;
    };
    // Follows the folder's name in the message, so it starts with a space.
    const char* kWritable = " is writable by group or others (chmod go-w)";
    // 0770 opens a folder to its group only and 0757 to others only, so each bit is tested by
    // itself. The sticky folder is accepted although all can write to it, because there only an
    // entry's owner, the folder's owner or root may remove or rename an entry.
    std::vector<Case> cases = {
        {"own folder writable by all", base + "/a", base + "/a", 0777, 0, base + "/a", kWritable},
        {"own folder writable by group", base + "/b", base + "/b", 0770, 0, base + "/b", kWritable},
        {"folder above writable by all", base + "/c/d", base + "/c", 0757, 0, base + "/c",
         kWritable},
        {"sticky folder", base + "/e", base + "/e", 01777, 0, "", ""},
    };
    if (::geteuid() == 0) {
        cases.push_back({"folder of another user", base + "/f", base + "/f", 0755, 4242,
                         base + "/f", " is owned by user 4242, not by this user or root"});
    }
    for (const Case& c : cases) {
        ASSERT_EQ(::system(("mkdir -p '" + c.folder + "'").c_str()), 0);
        const std::string store = c.folder + "/registry.reg";
        ScopedEnv env("TRAVINUTILITY_REGISTRY", store.c_str());
        // The store is written while the folder is still in order, so the refusal that follows can
        // come only from the change of mode or owner.
        ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS) << c.what;
        const std::string before = readFile(store);
        ASSERT_EQ(::chmod(c.loosen.c_str(), c.mode), 0);
        if (c.owner != 0) {
            // A group of -1 leaves the group as it is.
            ASSERT_EQ(::chown(c.loosen.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        const Outcome o = tryBoth();
        if (c.refused.empty()) {
            EXPECT_EQ(o.read, z("1")) << c.what;
            EXPECT_EQ(o.write, ERROR_SUCCESS) << c.what;
        } else {
            EXPECT_EQ(o.read, "<rc 5>") << c.what;
            EXPECT_EQ(o.write, ERROR_ACCESS_DENIED) << c.what;
            // The refused write must leave the file byte for byte as it was.
            EXPECT_EQ(readFile(store), before) << c.what;
            EXPECT_EQ(o.line, "[TravinUtility] Registry store refused: " + c.refused + c.why)
                << c.what;
        }
        // Owner and mode are put back so that no loosened folder outlasts its case.
        ASSERT_EQ(::chown(c.loosen.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(c.loosen.c_str(), 0700), 0);
    }

    // A link to a folder is judged by the folders it leads to.
    ASSERT_EQ(::mkdir((base + "/open").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((base + "/open").c_str(), (base + "/via").c_str()), 0);
    ScopedEnv env("TRAVINUTILITY_REGISTRY", (base + "/via/registry.reg").c_str());
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS);
    ASSERT_EQ(::chmod((base + "/open").c_str(), 0777), 0);
    const Outcome o = tryBoth();
    EXPECT_EQ(o.write, ERROR_ACCESS_DENIED);
    // The message names the folder that the link leads to, "/open", and not the link "/via", so a
    // user is told which mode to change.
    EXPECT_EQ(o.line, "[TravinUtility] Registry store refused: " + base + "/open" + kWritable);
}

TEST_F(StoreGuard, LinkedStoreOrLockIsNotFollowed) {
    const std::string target = m_folder.path() + "/elsewhere.reg";
    writeFile(target, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"v\"=\"1\"\r\n");
    // With mode 0600 the target is a proper store in itself, so the link is the only ground left
    // for a refusal.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string before = readFile(target);
    ASSERT_EQ(::symlink(target.c_str(), m_store.c_str()), 0);
    Outcome o = tryBoth();
    EXPECT_EQ(o.read, "<rc 5>");
    EXPECT_EQ(o.write, ERROR_ACCESS_DENIED);
    EXPECT_EQ(o.line, "[TravinUtility] Registry store refused: " + m_store + " is a symbolic link");
    struct stat st;
    // lstat looks at the name itself. A writer that renamed its new file over the link would leave
    // a regular file here, which this check catches.
    ASSERT_EQ(::lstat(m_store.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(target), before);

    ASSERT_EQ(::unlink(m_store.c_str()), 0);
    // The former target becomes a regular store at the right name, so that from here on only the
    // lock is a link.
    ASSERT_EQ(::rename(target.c_str(), m_store.c_str()), 0);
    ::unlink((m_store + ".lock").c_str());
    const std::string lockTarget = m_folder.path() + "/lock-target";
    // The target does not exist. Opening the lock with O_CREAT through this link would create it,
    // and the access check at the end shows that this did not happen.
    ASSERT_EQ(::symlink(lockTarget.c_str(), (m_store + ".lock").c_str()), 0);
    o = tryBoth();
    // Reading still works: a linked lock stops only the writer, which needs to take it.
    EXPECT_EQ(o.read, z("1"));
    EXPECT_EQ(o.write, ERROR_ACCESS_DENIED);
    EXPECT_EQ(o.line,
              "[TravinUtility] Registry store refused: " + m_store + ".lock is a symbolic link");
    EXPECT_NE(::access(lockTarget.c_str(), F_OK), 0);
}

// ------------------------------------------------------------ writes

TEST_F(StoreGuard, OneChangeIsOneWriteFlushedWithItsFolder) {
    struct stat folder;
    ASSERT_EQ(::stat(m_folder.path().c_str(), &folder), 0);
    std::vector<SyncEvent> events;
    {
        // The recorder lives in a scope of its own so that the query below adds nothing to the
        // events.
        RecordedSyncs recorded;
        const char data[] = "x";
        // One call makes the missing keys New and Key and sets the value, so a store that saved
        // after each step would show more than one rename. sizeof data is 2, as it counts the
        // terminator.
        ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, "Software\\New\\Key", "v", REG_SZ, data,
                                  sizeof data),
                  ERROR_SUCCESS);
        events = recorded.events();
    }
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\New\\Key", "v"), z("x"));
    size_t renames = 0, fileSyncsBefore = 0;
    bool folderSyncedAfter = false;
    // Order decides here: the new file must be flushed before the rename and the folder after it.
    // A run of fsync file, rename, fsync folder gives one file flush, one rename and true. Flushes
    // of a folder before the rename match no branch and are not counted.
    for (const SyncEvent& e : events) {
        if (e.what == "lstat") {
            continue;
        }
        if (e.what == "rename") {
            EXPECT_EQ(e.to, m_store);
            ++renames;
        } else if (renames == 0 && !e.folder) {
            ++fileSyncsBefore;
        } else if (renames == 1 && e.folder && e.dev == folder.st_dev && e.ino == folder.st_ino) {
            folderSyncedAfter = true;
        }
    }
    EXPECT_EQ(renames, 1u);
    EXPECT_EQ(fileSyncsBefore, 1u);
    EXPECT_TRUE(folderSyncedAfter);
}

// The rename reached the disk only when the folder is flushed: a flush that
// fails fails the call, with the folder and the system's reason.
TEST_F(StoreGuard, AFailedFolderFlushFailsTheWrite) {
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS);
    TravinRegistryStoreProblem();
    {
        FailedFolderSyncs failing;
        // The fault strikes after the rename, so the new content may already lie at the store's
        // name although the call fails. That is why the value is not checked here.
        EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "2"), ERROR_CANTWRITE);
    }
    EXPECT_EQ(std::string(TravinRegistryStoreProblem()),
              "[TravinUtility] Registry store not written: " + m_folder.path() +
                  ": Input/output error");
    // Once the fault is gone the next write succeeds, so a failed flush leaves no lasting error
    // behind.
    EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "3"), ERROR_SUCCESS);
}

// A writer killed between writing its temporary file and the rename leaves
// the file behind; the next writer, holding the lock, removes such files and
// nothing else.
TEST_F(StoreGuard, TheNextWriterRemovesWhatAKilledWriterLeft) {
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS);
    // Lists the temporary files and the planted "other" names, leaving out the store and its lock.
    // A folder that cannot be opened gives an empty list. The names are sorted because readdir
    // promises no order.
    const auto names = [this] {
        std::vector<std::string> found;
        DIR* list = ::opendir(m_folder.path().c_str());
        while (const dirent* entry = list != nullptr ? ::readdir(list) : nullptr) {
            const std::string name = entry->d_name;
            if (name.rfind("registry.reg.tmp", 0) == 0 || name.rfind("other", 0) == 0)
                found.push_back(name);
        }
        if (list != nullptr)
            ::closedir(list);
        std::sort(found.begin(), found.end());
        return found;
    };
    for (int i = 0; i < 2; ++i) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            // Set after the fork, so the parent's own flag stays false and its later writes
            // complete.
            g_killAtRename = true;
            // 1 << 20 makes a value of 1,048,576 characters, so the file left behind is a large
            // one.
            setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", std::string(1 << 20, 'x'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // A child that reached its _exit made no rename and would show up here as a normal exit.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // The second writer removed what the first left before it was killed too.
    const std::vector<std::string> left = names();
    // Two writers were killed but one file is left, which proves that the second removed the first
    // one's before it died itself.
    ASSERT_EQ(left.size(), 1u);
    // "registry.reg.tmp." has 17 characters and the random ending 6, so the name must be 23 long.
    EXPECT_EQ(left[0].size(), std::string("registry.reg.tmp.XXXXXX").size()) << left[0];

    // Names of other forms, and what is no regular file of this user's, stay.
    const std::vector<std::string> kept = {
        "other.reg.tmp.Ab3xYz",    "registry.reg.tmp.Ab3xY",  "registry.reg.tmp.Ab3xYz.old",
        "registry.reg.tmp.Ab-xYz", "registry.reg.tmp.Folder", "registry.reg.tmp.LinkTo"};
    for (const std::string& name : kept)
        writeFile(m_folder.path() + "/" + name, "planted");
    const std::string folder = m_folder.path() + "/registry.reg.tmp.Folder";
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string link = m_folder.path() + "/registry.reg.tmp.LinkTo";
    ASSERT_EQ(::unlink(link.c_str()), 0);
    // The link leads to a file that is expected to stay, so a cleanup that followed links would be
    // noticed.
    ASSERT_EQ(::symlink((m_folder.path() + "/other.reg.tmp.Ab3xYz").c_str(), link.c_str()), 0);
    std::vector<std::string> expected = kept;
    if (::geteuid() == 0) {
        // Another user's file of the exact form is that user's to remove.
        const std::string foreign = m_folder.path() + "/registry.reg.tmp.Foreig";
        writeFile(foreign, "planted");
        // Even as root the writer must leave this one: its name and kind fit, and only the owner
        // differs.
        ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
        expected.push_back("registry.reg.tmp.Foreig");
    }
    std::sort(expected.begin(), expected.end());

    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "2"), ERROR_SUCCESS);
    // The killed writer's file is not in the expected list while each planted name is, so one
    // comparison shows both that the leftover went and that nothing else did.
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\T", "v"), z("2"));
}

TEST_F(StoreGuard, SetKeyValueCreatesTheKeyOnlyUnderALiveHandle) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Base", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD n = 7;
    EXPECT_EQ(RegSetKeyValueA(key, "Below", "n", REG_DWORD, &n, sizeof n), ERROR_SUCCESS);
    // A null subkey sets the value on the handle's own key.
    EXPECT_EQ(RegSetKeyValueA(key, nullptr, "own", REG_DWORD, &n, sizeof n), ERROR_SUCCESS);
    // A DWORD of 7 is stored as the bytes 07 00 00 00. The length is given because a plain literal
    // would end at the first zero byte.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Base\\Below", "n"), std::string("\7\0\0\0", 4));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Base", "own"), std::string("\7\0\0\0", 4));
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Base"), ERROR_SUCCESS);
    // The handle is still open, but its key is gone. Creating "Below" now would bring the deleted
    // key back, so the call must fail; the "<rc 2>" below confirms that the key was not made
    // again.
    EXPECT_EQ(RegSetKeyValueA(key, "Below", "n", REG_DWORD, &n, sizeof n), ERROR_KEY_DELETED);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Base", "own"), "<rc 2>");
    RegCloseKey(key);
}

// One look at the store for an activation (the ProgID, then the class it
// found); each new activation, and a class lookup on its own, looks again.
TEST_F(StoreGuard, ActivationLooksAtTheStoreOnce) {
    const std::string clsid = "{5B0E2C7A-3F41-4C8E-9D2A-6E1F0B7C9A11}";
    // The two class ids end in 42 and 11, so the last byte, Data4[7], tells which of them a lookup
    // returned.
    const std::string other = "{00000000-0000-0000-0000-000000000042}";
    const std::string classes = "Software\\Classes\\";
    const std::string progIdKey = classes + "Travin.Looks\\CLSID";
    for (const std::string& id : {clsid, other}) {
        ASSERT_EQ(setString(HKEY_CURRENT_USER,
                            (classes + "CLSID\\" + id + "\\InprocServer32").c_str(), nullptr,
                            TRAVIN_TEST_SERVER_PATH),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(setString(HKEY_CURRENT_USER, progIdKey.c_str(), nullptr, clsid), ERROR_SUCCESS);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Counts lstat calls on the store's own path and ignores those on folders or the lock, so one
    // such call stands for one look at the file.
    auto storeLooks = [this](const std::vector<SyncEvent>& events) {
        return std::count_if(events.begin(), events.end(), [this](const SyncEvent& e) {
            return e.what == "lstat" && e.to == m_store;
        });
    };
    // Releases the object at once, because only the result code matters here. A failed creation
    // leaves the pointer null.
    auto create = [](const CLSID& id) {
        IUnknown* object = nullptr;
        const HRESULT hr = CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&object));
        if (object != nullptr) {
            object->Release();
        }
        return hr;
    };
    // What another process writes, as its own writer does it.
    auto writeElsewhere = [&progIdKey](const std::string& value) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(setString(HKEY_CURRENT_USER, progIdKey.c_str(), nullptr, value) == ERROR_SUCCESS
                        ? 0
                        : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return status;
    };
    CLSID id;
    std::vector<SyncEvent> activation, classAlone, afterARead;
    {
        RecordedSyncs recorded;
        ASSERT_EQ(CLSIDFromProgID(u"Travin.Looks", &id), S_OK);
        // Uses the class id just found on the same thread, so it belongs to the activation that
        // CLSIDFromProgID began and shares its look at the store.
        ASSERT_EQ(create(id), S_OK);
        activation = recorded.events();
    }
    {
        RecordedSyncs recorded;
        // The look made for the previous activation has been used up, so this lookup on its own
        // has to make a new one.
        ASSERT_EQ(create(id), S_OK);
        classAlone = recorded.events();
    }
    // A read between the two lookups: the class lookup looks again.
    ASSERT_EQ(CLSIDFromProgID(u"Travin.Looks", &id), S_OK);
    // This read falls between the ProgID lookup and the creation. The next block shows that the
    // creation then no longer relies on the earlier look.
    EXPECT_EQ(query(HKEY_CURRENT_USER, progIdKey.c_str(), nullptr), z(clsid));
    {
        RecordedSyncs recorded;
        ASSERT_EQ(create(id), S_OK);
        afterARead = recorded.events();
    }
    EXPECT_EQ(storeLooks(activation), 1);
    EXPECT_EQ(storeLooks(classAlone), 1);
    EXPECT_EQ(storeLooks(afterARead), 1);

    // A new activation sees what another process wrote before it began, and
    // one of this thread's writes at once, also between the two lookups.
    ASSERT_EQ(writeElsewhere(other), 0);
    ASSERT_EQ(CLSIDFromProgID(u"Travin.Looks", &id), S_OK);
    // 0x42 is the last byte of the id that the child wrote, so the lookup saw the other process's
    // change.
    EXPECT_EQ(id.Data4[7], 0x42);
    ASSERT_EQ(setString(HKEY_CURRENT_USER,
                        (classes + "CLSID\\" + other + "\\InprocServer32").c_str(), nullptr,
                        "/nonexistent/server.so"),
              ERROR_SUCCESS);
    // The server path was replaced after the ProgID lookup. An activation that still used its
    // earlier look would load the real server and return success.
    EXPECT_EQ(create(id), CO_E_DLLNOTFOUND);
    ASSERT_EQ(writeElsewhere(clsid), 0);
    ASSERT_EQ(CLSIDFromProgID(u"Travin.Looks", &id), S_OK);
    EXPECT_EQ(id.Data4[7], 0x11);
    CoUninitialize();
}

// ------------------------------------------------------------ listings

std::vector<std::string> listSubkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[1024];
        // Set anew for each call because it works both ways: it goes in as the size of the buffer
        // and comes back as the length of the name without its terminator.
        DWORD size = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, size);
    }
}

TEST_F(StoreGuard, ListingManySubkeysIsWholeAndFollowsChanges) {
    constexpr int kKeys = 20000;
    std::string file = "REGEDIT4\r\n\r\n";
    std::vector<std::string> expected;
    // The five digits are padded with zeros, so the order of the text is the order of the numbers
    // and the expected list needs no sorting. The file is written directly, which avoids one save
    // of the store for each key.
    for (int i = 0; i < kKeys; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Sub%05d", i);
        expected.push_back(name);
        file += std::string("[HKEY_LOCAL_MACHINE\\Software\\Many\\") + name + "]\r\n\r\n";
    }
    file += "[HKEY_LOCAL_MACHINE\\Software\\Few\\One]\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Few\\"
            "Two]\r\n\r\n";
    writeFile(m_store, file);
    HKEY many = nullptr, few = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Many", 0, KEY_READ, &many),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Few", 0, KEY_READ, &few), ERROR_SUCCESS);
    EXPECT_EQ(listSubkeys(many), expected);

    // Two listings in turn, and a change in the middle of one.
    char name[64];
    DWORD size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(many, 3, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Sub00003");
    size = sizeof name;
    // Listing a second key in between checks that a position kept for one handle is not applied to
    // the other.
    ASSERT_EQ(RegEnumKeyExA(few, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Two");
    // "Sub00003a" sorts between "Sub00003" and "Sub00004", so it takes index 4 and moves the later
    // names up by one. A list remembered from before the change would still give "Sub00004".
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Many\\Sub00003a", "v", "1"), ERROR_SUCCESS);
    size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(many, 4, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Sub00003a");
    size = 3; // too small
    // The name has 9 characters and needs 10 bytes with its terminator, so 3 cannot hold it.
    EXPECT_EQ(RegEnumKeyExA(many, 4, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // There are now 20001 subkeys with indexes 0 to 20000, so kKeys + 1 is the first index past
    // the end.
    EXPECT_EQ(RegEnumKeyExA(many, kKeys + 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(many);
    RegCloseKey(few);
}

// ------------------------------------------------------------ name limits

TEST_F(StoreGuard, NamesPastWindowsLimitsAreRefusedEverywhere) {
    const std::string e = "\xC3\xA9"; // two bytes, one UTF-16 unit
    // 255 of these letters take 510 bytes but only 255 UTF-16 units. The limit counts units, so a
    // check of the byte length would wrongly refuse this name.
    std::string longUnits;
    for (int i = 0; i < 255; ++i) {
        longUnits += e;
    }
    struct KeyCase {
        std::string name;
        LONG rc;
    };
    const KeyCase kKeys[] = {
        {std::string(255, 'k'), ERROR_SUCCESS},
        {std::string(256, 'k'), ERROR_INVALID_PARAMETER},
        {longUnits, ERROR_SUCCESS},
        {longUnits + "k", ERROR_INVALID_PARAMETER},
    };
    for (const KeyCase& c : kKeys) {
        HKEY key = nullptr;
        const std::string path = "Software\\Long\\" + c.name;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  c.rc)
            << c.name.size();
        // A refused call leaves the handle null, so only the accepted names have something to
        // close.
        if (key != nullptr) {
            RegCloseKey(key);
        }
        // The same name must get the same answer when the key is created on the way to setting a
        // value. The data is a single byte, the terminator of an empty text.
        EXPECT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, path.c_str(), "v", REG_SZ, "", 1), c.rc);
    }
    struct ValueCase {
        size_t length;
        LONG rc;
    };
    // The two lengths lie on either side of the limit for value names. Each is tried through both
    // ways of setting a value, with different letters so that the second call makes a value of its
    // own.
    for (const ValueCase& c :
         {ValueCase{16383, ERROR_SUCCESS}, ValueCase{16384, ERROR_INVALID_PARAMETER}}) {
        EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Long",
                            std::string(c.length, 'v').c_str(), "x"),
                  c.rc)
            << c.length;
        EXPECT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, "Software\\Long",
                                  std::string(c.length, 'w').c_str(), REG_SZ, "", 1),
                  c.rc);
    }

    // An import with such a name changes nothing.
    const std::string before = readFile(m_store);
    const std::string imported = m_folder.path() + "/import.reg";
    const std::pair<std::string, int> kBad[] = {
        {"[HKEY_LOCAL_MACHINE\\Software\\Imp\\" + std::string(256, 'k') + "]\r\n\"v\"=\"1\"", 6},
        {"[HKEY_LOCAL_MACHINE\\Software\\Imp]\r\n\"" + std::string(16384, 'v') + "\"=\"1\"", 7},
    };
    for (const auto& [bad, line] : kBad) {
        writeFile(imported, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Imp]\r\n\"ok\"=\"1\""
                            "\r\n\r\n" +
                                bad + "\r\n");
        TravinRegistryStoreProblem();
        EXPECT_EQ(TravinRegImportFile(imported.c_str()), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(std::string(TravinRegistryStoreProblem()),
                  "[TravinUtility] Registry file not imported: " + imported + " line " +
                      std::to_string(line) + " holds a name longer than Windows allows");
        // The good entry stands before the bad one, so an import that wrote as it went would have
        // changed the store by now.
        EXPECT_EQ(readFile(m_store), before);
    }

    // In a store file such a section is kept as it is, and what follows is read.
    writeFile(m_store, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\S\\A]\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\S\\" +
                           std::string(256, 'k') + "]\r\n\"v\"=\"1\"\r\n\r\n" +
                           "[HKEY_LOCAL_MACHINE\\Software\\S\\B]\r\n\"" + std::string(16384, 'v') +
                           "\"=\"1\"\r\n\"after\"=\"2\"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\S\\C]"
                           "\r\n\r\n");
    HKEY s = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\S", 0, KEY_READ, &s), ERROR_SUCCESS);
    // The section with the overlong name is not listed, but the sections on both sides of it are.
    EXPECT_EQ(listSubkeys(s), (std::vector<std::string>{"A", "B", "C"}));
    RegCloseKey(s);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\S\\B", "after"), z("2"));
    // This change has the store written out again, so the two searches below can tell whether the
    // unusable section and value were carried over into the new file.
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\S\\C", "new", "3"), ERROR_SUCCESS);
    const std::string after = readFile(m_store);
    EXPECT_NE(after.find("\\" + std::string(256, 'k') + "]\r\n\"v\"=\"1\"\r\n"), std::string::npos);
    EXPECT_NE(after.find("\"" + std::string(16384, 'v') + "\"=\"1\"\r\n"), std::string::npos);
}

// ------------------------------------------------------------ inexact text

TEST_F(StoreGuard, LoneSurrogateIsNeverWrittenBackChanged) {
    // Version 5 files (UTF-16LE) whose line 4 holds an unpaired surrogate (U+D800).
    const std::u16string lone(1, u'\xD800');
    struct Case {
        const char* what;
        std::u16string line;
        const char* key; // where the value lies
        std::string name;
        std::string read; // what a read gives: U+FFFD in place of the surrogate
    };
    // U+FFFD is EF BF BD in UTF-8. The text after it is a literal of its own because "b" is also a
    // hex digit and would be read as part of the escape. In hex(2) the bytes are UTF-16LE: 61,00
    // is "a", 00,d8 is the lone surrogate and 00,00 ends the text.
    const Case kCases[] = {
        {"in a text", u"\"v\"=\"a" + lone + u"b\"", "Software\\T", "v",
         z("a\xEF\xBF\xBD"
           "b")},
        {"in a value name", u"\"n" + lone + u"\"=\"x\"", "Software\\T", "n\xEF\xBF\xBD", z("x")},
        {"in expandable text", u"\"v\"=hex(2):61,00,00,d8,00,00", "Software\\T", "v",
         z("a\xEF\xBF\xBD")},
    };
    for (const Case& c : kCases) {
        writeFile(m_store, "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                                u"[HKEY_LOCAL_MACHINE\\Software\\T]\r\n" +
                                                c.line + u"\r\n\r\n"));
        const std::string before = readFile(m_store);
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, c.key, c.name.c_str()), c.read) << c.what;
        TravinRegistryStoreProblem();
        // The write concerns another key but would save the whole file, and the surrogate cannot
        // go through UTF-8 and come back the same. It is therefore refused although its own data
        // is fine.
        EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Other", "x", "1"),
                  ERROR_REGISTRY_CORRUPT)
            << c.what;
        EXPECT_EQ(std::string(TravinRegistryStoreProblem()),
                  "[TravinUtility] Registry store not written: " + m_store +
                      " line 4 cannot be kept as it is")
            << c.what;
        EXPECT_EQ(readFile(m_store), before) << c.what;
        // Replacing or deleting the value itself is a change that loses nothing.
        ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, c.key, c.name.c_str(), "new"), ERROR_SUCCESS)
            << c.what;
        // The value that could not be kept has been replaced, so the same write that was refused
        // above now goes through.
        EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Other", "x", "1"), ERROR_SUCCESS)
            << c.what;
    }

    // A key name: the key goes, or nothing is written.
    writeFile(m_store, "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                            u"[HKEY_LOCAL_MACHINE\\Software\\K" +
                                            lone + u"]\r\n\"v\"=\"1\"\r\n\r\n"));
    EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Other", "x", "1"), ERROR_REGISTRY_CORRUPT);
    // The key is addressed by the name that a read gives, with U+FFFD in place of the surrogate.
    // Deleting it removes what could not be kept, so the write after it succeeds.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\K\xEF\xBF\xBD"), ERROR_SUCCESS);
    EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Other", "x", "1"), ERROR_SUCCESS);

    // An import of such text is refused whole.
    const std::string imported = m_folder.path() + "/import.reg";
    writeFile(imported, "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                             u"[HKEY_LOCAL_MACHINE\\Software\\Imp]\r\n\"v\"=\"" +
                                             lone + u"\"\r\n"));
    const std::string before = readFile(m_store);
    EXPECT_EQ(TravinRegImportFile(imported.c_str()), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(std::string(TravinRegistryStoreProblem()),
              "[TravinUtility] Registry file not imported: " + imported +
                  " line 4 cannot be kept as it is");
    EXPECT_EQ(readFile(m_store), before);
}

// An import does every entry of its file or nothing: an entry it cannot carry
// out fails the import, which names its line, and the store stays as it was.
TEST_F(StoreGuard, AnImportThatCannotDoEveryEntryChangesNothing) {
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS);
    // Builds a section header with the given number of levels below the hive: two levels give
    // "[HKEY_LOCAL_MACHINE\k0\k1]". The brackets are part of the result.
    const auto deep = [](const std::string& hive, size_t levels) {
        std::string path = hive;
        for (size_t i = 0; i < levels; ++i)
            path += "\\k" + std::to_string(i);
        return "[" + path + "]";
    };
    // As deep as reg add goes, below any hive.
    const std::string kDeepest = deep("HKEY_LOCAL_MACHINE", 509);
    const std::string kClassesDeepest = deep("HKEY_CLASSES_ROOT", 509);
    const struct {
        const char* name;
        std::string entry; // after a good key with a value, from line 6 on
        const char* why;   // "": the import goes through
        int line = 6;
    } kCases[] = {
        {"key too deep", deep("HKEY_LOCAL_MACHINE", 510) + "\r\n\"v\"=\"x\"",
         "holds a key more than 509 levels below its hive"},
        {"key too deep for the store", deep("HKEY_LOCAL_MACHINE", 512),
         "holds a key more than 509 levels below its hive"},
        {"classes key too deep", deep("HKEY_CLASSES_ROOT", 510),
         "holds a key more than 509 levels below its hive"},
        {"removal too deep", "[-" + deep("HKEY_LOCAL_MACHINE", 512).substr(1),
         "holds a key more than 509 levels below its hive"},
        {"no hive", "[HKEY_NOWHERE\\Software\\X]", "names no registry hive"},
        {"no key name", "[]", "holds no key name"},
        {"a hive removed", "[-HKEY_CURRENT_USER]", "removes a whole hive"},
        {"value that cannot be read", "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n\"n\"=dword:xyz",
         "holds a value that cannot be read", 7},
        {"deepest key", kDeepest + "\r\n\"v\"=\"x\"", ""},
        {"deepest classes key", kClassesDeepest, ""},
        {"value under a removed key", "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n\"v\"=\"x\"", ""},
        {"comment", "; nothing to do", ""},
    };
    const std::string imported = m_folder.path() + "/import.reg";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        writeFile(imported, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Imp]\r\n\"ok\"=\"1\""
                            "\r\n\r\n" +
                                c.entry + "\r\n");
        const std::string before = readFile(m_store);
        TravinRegistryStoreProblem();
        const LONG rc = TravinRegImportFile(imported.c_str());
        const std::string line = TravinRegistryStoreProblem();
        if (c.why[0] == 0) {
            EXPECT_EQ(rc, ERROR_SUCCESS) << line;
            EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Imp", "ok"), z("1"));
            // Removes the good key again, so that each case starts without it and its presence can
            // come only from that case's import.
            EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Imp"), ERROR_SUCCESS);
            continue;
        }
        EXPECT_EQ(rc, ERROR_INVALID_PARAMETER);
        // The message must give the file, the line and the reason, so that a user can find the
        // entry in a long file.
        EXPECT_EQ(line, "[TravinUtility] Registry file not imported: " + imported + " line " +
                            std::to_string(c.line) + " " + c.why);
        EXPECT_EQ(readFile(m_store), before);
    }
    HKEY key = nullptr;
    // "[HKEY_LOCAL_MACHINE\" has 20 characters; with the closing bracket 21 go, which leaves the
    // path below the hive. The key is still there because the loop deletes only Software\Imp, so
    // this shows that the deepest import can also be opened.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeepest.substr(20, kDeepest.size() - 21).c_str(),
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// ------------------------------------------------------------ machine and user

TEST_F(TwoStores, MachineChangesNeverMakeOrLockAUserStore) {
    const DWORD n = 1;
    EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared", nullptr, "m"),
              ERROR_SUCCESS);
    // The user has no classes yet, so this change through the merged view belongs in the machine
    // store, as the query of HKEY_LOCAL_MACHINE below confirms.
    EXPECT_EQ(setString(HKEY_CLASSES_ROOT, "Shared\\CLSID", nullptr, "{x}"), ERROR_SUCCESS);
    EXPECT_EQ(setString(HKEY_CLASSES_ROOT, "Fresh", nullptr, "f"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, "Other", "n", REG_DWORD, &n, sizeof n),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Fresh"), ERROR_SUCCESS);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared\\CLSID", nullptr), z("{x}"));
    // Nothing has made the user's folder so far, so its absence shows that neither a store nor a
    // lock file was created for the user.
    EXPECT_NE(::access(m_config.c_str(), F_OK), 0) << "the user's folder was made";

    // Once the user's classes hold a key, changes of it go there.
    ASSERT_EQ(setString(HKEY_CURRENT_USER, "Software\\Classes\\Mine", nullptr, "u"), ERROR_SUCCESS);
    // "Mine" now exists among the user's classes, so a subkey made through the merged view must
    // land beside it; the last check shows that the machine store did not get it.
    EXPECT_EQ(setString(HKEY_CLASSES_ROOT, "Mine\\Sub", nullptr, "s"), ERROR_SUCCESS);
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Classes\\Mine\\Sub", nullptr), z("s"));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Classes\\Mine\\Sub", nullptr), "<rc 2>");
}

TEST_F(TwoStores, AnUnusableUserStoreIsNamedInItsErrors) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    constexpr uid_t kOther = 47126;
    // Lets the second user pass through the temporary folder, so that the refusal comes from the
    // folder under test.
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::system(("mkdir -p '" + userFolder() + "'").c_str()), 0);
    // Both outer folders go to the second user while the innermost stays root's with mode 0700.
    // The user can reach that folder but not enter it, which is the state under test.
    ASSERT_EQ(::chown((m_folder.path() + "/user").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chown(m_config.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(userFolder().c_str(), 0700), 0); // left by root, as sudo -E did
    const std::string folder = userFolder();
    // The result reaches the parent only as a number, so each step has its own: 1 for the write's
    // code, 2 for its message, 3 for the read's code and 4 for the read's message.
    const int status = asOtherUser(kOther, [&folder] {
        TravinRegistryStoreProblem();
        if (setString(HKEY_CURRENT_USER, "Software\\Classes\\Mine", nullptr, "m") !=
            ERROR_ACCESS_DENIED) {
            return 1;
        }
        const std::string line = TravinRegistryStoreProblem();
        if (line.find(folder) == std::string::npos ||
            line.find("Permission denied") == std::string::npos) {
            // The line is printed because the number alone would not show what the message said.
            std::fprintf(stderr, "line: %s\n", line.c_str());
            return 2;
        }
        if (query(HKEY_CURRENT_USER, "Software\\Classes\\Mine", nullptr) != "<rc 5>") {
            return 3;
        }
        // A failed read must name the folder as well, so the line is fetched again after the
        // query.
        return std::string(TravinRegistryStoreProblem()).find(folder) == std::string::npos ? 4 : 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
