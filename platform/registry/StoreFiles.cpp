#include "StoreFiles.h"

#include <TextUtilities.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

namespace travin_registry {

// A read-only file system counts as denied access. Any other errno except ENOMEM gives the
// caller's fallback, so a full disk (ENOSPC) during a write comes back as ERROR_CANTWRITE.
LONG errorFromErrno(int err, LONG fallback) {
    if (err == EACCES || err == EPERM || err == EROFS) {
        return ERROR_ACCESS_DENIED;
    }
    if (err == ENOMEM) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return fallback;
}

// Each thread has its own line, and the next report on that thread overwrites it, so copy the text
// if it must last.
std::string& lastProblemLine() {
    thread_local std::string line;
    return line;
}

void report(const std::string& line) {
    lastProblemLine() = line;
    OutputDebugStringA(line.c_str());
}

// Judges a stat the caller has already taken, so a caller holding an open descriptor can pass its
// fstat and have the very file it holds checked.
LONG checkTrusted(const std::string& path, const struct stat& st, Problem& problem) {
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0) {
        return problem.set(ERROR_ACCESS_DENIED, "[TravinUtility] Registry store refused: " + path +
                                                    " is owned by user " +
                                                    std::to_string(st.st_uid) +
                                                    ", not by this user or root");
    }
    // In a sticky folder, users other than the folder's owner and root can rename or remove only
    // their own entries. Mode 1777 therefore passes, while 0775 without the bit is refused; on a
    // regular file the bit earns no exemption.
    const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyFolder) {
        return problem.refused(path, " is writable by group or others (chmod go-w)");
    }
    return ERROR_SUCCESS;
}

std::string parentFolder(const std::string& path) {
    const std::string_view parent = textutil::FolderPart(path);
    return parent.empty() ? std::string(".") : std::string(parent);
}

// Checks folder and each folder above it (those that exist) up to "/"; a
// link is left to the check of where it leads.
LONG checkFolderChain(std::string folder, Problem& problem) {
    // The walk ends only at "/", so the folder passed in must be an absolute path.
    for (;;) {
        struct stat st;
        // lstat looks at a link itself, whose mode commonly reads 0777 and would fail the check. A
        // folder that does not exist yet is passed over, and the walk goes on with its parent.
        if (::lstat(folder.c_str(), &st) == 0) {
            const LONG rc = S_ISLNK(st.st_mode) ? ERROR_SUCCESS : checkTrusted(folder, st, problem);
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return problem.io("not read", folder, errno, ERROR_CANTREAD);
        }
        if (folder == "/") {
            return ERROR_SUCCESS;
        }
        folder = parentFolder(folder);
    }
}

// Whether the folders that hold path let nobody but the caller and root
// rename or replace what is in them: both the folders as named and, where
// links lead elsewhere, the folders they lead to.
LONG checkFolders(const std::string& path, Problem& problem) {
    std::string folder = parentFolder(path);
    if (folder[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return problem.io("not read", folder, errno, ERROR_CANTREAD);
        }
        // With the working folder /srv/app, the folder "data" becomes /srv/app/data and "."
        // becomes /srv/app, which gives checkFolderChain the absolute path it needs.
        folder = folder == "." ? std::string(cwd) : std::string(cwd) + "/" + folder;
    }
    LONG rc = checkFolderChain(folder, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // realpath fails on a missing path, so climb to the nearest folder that can be reached: for
    // /a/b/c where only /a exists, /a is resolved.
    std::string existing = folder;
    struct stat st;
    while (existing != "/" && ::stat(existing.c_str(), &st) != 0) {
        existing = parentFolder(existing);
    }
    char resolved[PATH_MAX];
    if (::realpath(existing.c_str(), resolved) == nullptr) {
        return problem.io("not read", existing, errno, ERROR_CANTREAD);
    }
    // The two differ when the path runs through a link or holds parts such as "..". The real
    // folders then need their own walk; when they are equal, the first walk has covered them.
    if (existing != resolved) {
        rc = checkFolderChain(resolved, problem);
    }
    return rc;
}

// sizeHint only reserves memory. Reading goes on until read returns 0, so a file that has grown
// past the hint is still read whole; after a failure, text holds what was read so far.
int readAll(int fd, std::string& text, size_t sizeHint) {
    text.clear();
    text.reserve(sizeHint);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Creates missing folders with exactly the given mode, whatever the umask.
bool makeFolders(const std::string& folder, mode_t mode) {
    if (folder.empty()) {
        return true;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    // Parents are made first by recursion, each with the same mode; folders that already exist
    // keep the mode they have.
    const std::string_view parent = textutil::FolderPart(folder);
    if (!parent.empty() && parent != "/" && !makeFolders(std::string(parent), mode)) {
        return false;
    }
    // The umask cuts the mode given to mkdir but not the one given to chmod. Starting at 0700
    // keeps the folder closed to others until its final mode is set.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // EEXIST means that another process made the entry after the stat above, which counts as
        // success and leaves its mode alone.
        return errno == EEXIST;
    }
    return ::chmod(folder.c_str(), mode) == 0;
}

// Flushes the folder's entries, so that a rename in it survives a crash.
bool syncFolder(const std::string& path) {
    const AutoFileDescriptor folder(
        ::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder && ::fsync(folder.get()) == 0;
}

namespace {

constexpr char kTemporarySuffix[] = ".tmp.";
constexpr size_t kTemporaryUnique = 6; // what mkostemp puts for XXXXXX

// Whether name is base followed by the suffix and the characters that
// mkostemp fills in.
bool isTemporaryName(std::string_view name, std::string_view base) {
    const size_t suffix = sizeof kTemporarySuffix - 1;
    if (name.size() != base.size() + suffix + kTemporaryUnique ||
        name.compare(0, base.size(), base) != 0 ||
        name.compare(base.size(), suffix, kTemporarySuffix) != 0) {
        return false;
    }
    return std::all_of(name.end() - kTemporaryUnique, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

} // namespace

void removeLeftovers(const std::string& path) {
    const AutoFileDescriptor folder(
        ::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return;
    }
    // The listing gets a descriptor of its own; folder stays for the removals.
    DIR* list = ::fdopendir(::dup(folder.get()));
    if (list == nullptr) {
        return;
    }
    const std::string_view base = textutil::FileNamePart(path);
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(list)) {
        struct stat st;
        if (isTemporaryName(entry->d_name, base) &&
            ::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == me) {
            ::unlinkat(folder.get(), entry->d_name, 0);
        }
    }
    ::closedir(list);
}

LONG writeAtomically(const std::string& path, const std::string& text, mode_t mode,
                     Problem& problem) {
    std::string pattern = path + kTemporarySuffix + "XXXXXX";
    AutoFileDescriptor fd(::mkostemp(&pattern[0], O_CLOEXEC));
    if (!fd) {
        return problem.io("not written", path, errno, ERROR_CANTWRITE);
    }
    int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    size_t done = 0;
    while (err == 0 && done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno != EINTR) {
                err = errno;
            }
            continue;
        }
        done += static_cast<size_t>(n);
    }
    if (err == 0 && ::fsync(fd.get()) != 0) {
        err = errno;
    }
    if (!CloseChecked(fd) && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(pattern.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(pattern.c_str());
        return problem.io("not written", path, err, ERROR_CANTWRITE);
    }
    if (!syncFolder(path)) {
        return problem.io("not written", parentFolder(path), errno, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

LONG StoreLock::acquire(const std::string& storePath, mode_t folderMode, Problem& problem) {
    LONG rc = checkFolders(storePath, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // A store path without a folder lies in the working folder, which exists.
    const std::string folder(textutil::FolderPart(storePath));
    if (!makeFolders(folder, folderMode)) {
        return problem.io("not written", folder, errno, ERROR_CANTWRITE);
    }
    const std::string path = storePath + ".lock";
    m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!m_fd) {
        if (errno == ELOOP) {
            return problem.refused(path, " is a symbolic link");
        }
        return problem.io("not written", path, errno, ERROR_CANTWRITE);
    }
    const int fd = m_fd.get();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return problem.io("not written", path, errno, ERROR_CANTWRITE);
    }
    if (!S_ISREG(st.st_mode)) {
        return problem.refused(path, " is not a regular file");
    }
    rc = checkTrusted(path, st, problem);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600) {
        ::fchmod(fd, 0600); // whatever the umask or an earlier release made of it
    }
    rc = wait(path, problem);
    if (rc == ERROR_SUCCESS) {
        removeLeftovers(storePath);
    }
    return rc;
}
StoreLock::~StoreLock() {
    if (m_locked) {
        ::flock(m_fd.get(), LOCK_UN);
    }
}
LONG StoreLock::wait(const std::string& path, Problem& problem) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
    auto pause = std::chrono::microseconds(200);
    while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return problem.io("not written", path, errno, ERROR_CANTWRITE);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return problem.set(ERROR_TIMEOUT, "[TravinUtility] Registry store not written: " +
                                                  path + " is held by another writer for " +
                                                  std::to_string(kLockWaitSeconds) + " s");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    m_locked = true;
    return ERROR_SUCCESS;
}

} // namespace travin_registry
