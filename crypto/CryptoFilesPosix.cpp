/*
 * Implements the file operations with POSIX and Linux system calls. A replacement starts as a
 * NewFile beside its target, is flushed and closed by Finish, takes the target's name through
 * ReplaceFileWith, and lasts once SyncFolderOf has flushed the folder. The ownership helpers
 * decide which links may be followed and which leftovers may be read or removed. Descriptors sit
 * in owning objects, so early returns close them, and a FileLock lasts as long as its descriptor.
 */
#include "CryptoFiles.h"

#include <utility>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "/etc/a.pem" gives "/etc", "/a.pem" gives "/" and a bare "a.pem" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a slash gives an empty name, which callers check for.
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its folder resolved; empty when the folder does not exist.
std::string Resolved(const std::string& path) {
    struct stat info {};
    const std::string name = NameOf(path);
    // These names cannot simply be appended to a resolved folder, and a link with an existing
    // target must give that target. For a missing file or a dangling link only the folder is
    // resolved, so a file not yet created can still be compared.
    const bool resolveAll = name.empty() || name == "." || name == ".." ||
                            (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
                             ::stat(path.c_str(), &info) == 0);
    if (resolveAll) {
        // With a null buffer realpath allocates the result with malloc, hence std::free.
        std::unique_ptr<char, decltype(&std::free)> full(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        return full ? std::string(full.get()) : std::string();
    }
    std::unique_ptr<char, decltype(&std::free)> folder(::realpath(FolderOf(path).c_str(), nullptr),
                                                       &std::free);
    if (!folder) {
        return std::string();
    }
    std::string result = folder.get();
    // The root already ends in a slash; another would give "//name", which would not compare
    // equal.
    if (result != "/") {
        result += '/';
    }
    return result + name;
}

// Root counts as well, since it can change the caller's files anyway.
bool IsOwnedByTheCaller(const struct stat& info) {
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

// Also the owner of the regular file at target, which may change target as
// it likes.
bool IsOwnedByTheCallerOrItsOwner(const struct stat& info, const std::string& target) {
    struct stat targetInfo {};
    return IsOwnedByTheCaller(info) ||
           (::lstat(target.c_str(), &targetInfo) == 0 && S_ISREG(targetInfo.st_mode) &&
            targetInfo.st_uid == info.st_uid);
}

// A folder that no one but the caller or root can change.
bool IsFolderOfNoOtherUser(const std::string& folder) {
    struct stat info {};
    // Mode 0755 passes, while 0775 fails for its group write bit.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           IsOwnedByTheCaller(info) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool WriteAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // One write may take fewer bytes than asked: if it takes 60 of 100, the next starts at
        // offset 60 with 40 left. An interrupted write is repeated.
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The copy of KeepFileAs, for file systems without hard links.
bool CopyFileAs(const std::string& source, const std::string& copy) {
    // O_NONBLOCK keeps the open from hanging on a pipe, and fstat on the open descriptor then
    // turns away all but regular files.
    AutoFileDescriptor in(
        ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // O_EXCL refuses an existing backup instead of overwriting it. The copy starts closed to
    // others and gets the source's mode before any contents.
    AutoFileDescriptor out(::open(
        copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!out) {
        return false;
    }
    bool copied = ::fchmod(out.get(), info.st_mode & 0777) == 0;
    // Only root can give the copy to the source's owner, so for others it stays the caller's.
    if (copied && ::geteuid() == 0) {
        copied = ::fchown(out.get(), info.st_uid, info.st_gid) == 0;
    }
    char block[16384];
    for (;;) {
        if (!copied) {
            break;
        }
        const ssize_t got = ::read(in.get(), block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Only the end of the file, a read of 0 bytes, counts as success; a negative result is
            // an error.
            copied = got == 0;
            break;
        }
        copied = WriteAll(out.get(), block, static_cast<std::size_t>(got));
    }
    copied = copied && ::fsync(out.get()) == 0;
    // CloseChecked stands first so that the file is closed even when the copy has already failed.
    // A failed copy is then unlinked, so no partial backup remains.
    copied = CloseChecked(out) && copied;
    if (!copied) {
        ::unlink(copy.c_str());
    }
    return copied;
}

} // namespace

bool RandomBytes(unsigned char* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        // getrandom may give fewer bytes than asked or be interrupted, so the loop goes on until
        // the buffer is full.
        const ssize_t n = ::getrandom(bytes + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

NewFile::~NewFile() {
    m_file.reset();
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
    }
}

bool NewFile::Create(const std::string& target, bool ownerOnly) {
    // A second Create first drops the file of the previous one, which would otherwise be left
    // behind.
    m_file.reset();
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
    const mode_t mode = ownerOnly ? S_IRUSR | S_IWUSR : 0644;
    // Only a name that is already taken leads to another try, with a fresh suffix; other errors
    // fail at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string name;
        if (!TemporaryNameOf(target, name)) {
            return false;
        }
        AutoFileDescriptor fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        // Whatever the umask, and the mode stays if the umask was looser.
        if (ownerOnly && ::fchmod(fd.get(), mode) != 0) {
            ::unlink(name.c_str());
            return false;
        }
        m_file = std::move(fd);
        // The path is recorded only once the file is this object's own, so the destructor cannot
        // unlink a file that another process made.
        m_path = name;
        return true;
    }
    return false;
}

bool NewFile::Write(const std::string& bytes) {
    // Each call continues where the last one ended, so several calls append. After a failure part
    // of the bytes may be in the file.
    return m_file && WriteAll(m_file.get(), bytes.data(), bytes.size());
}

bool NewFile::TakeOwnerAndModeOf(const std::string& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // With no regular file to copy from, the mode given by Create stays, and that is a success
        // while the file is open.
        return static_cast<bool>(m_file);
    }
    if (!m_file) {
        return false;
    }
    // Only root can give a file away; anyone else keeps what it may.
    if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) &&
        ::fchown(m_file.get(), info.st_uid, info.st_gid) != 0 && ::geteuid() == 0) {
        return false;
    }
    // The mask drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    return ::fchmod(m_file.get(), info.st_mode & 0777) == 0;
}

bool NewFile::Finish() {
    if (!m_file) {
        return false;
    }
    // The result is stored rather than returned at once, so the file is closed even when the flush
    // fails.
    const bool synced = ::fsync(m_file.get()) == 0;
    // A failed close can mean lost data: its result counts.
    const bool closed = CloseChecked(m_file);
    return synced && closed;
}

bool FileLock::Acquire(const std::string& path, bool exclusive) {
    // flock ties a lock to the open file, so a lock still held here would block this object's own
    // new request for the same path.
    Release();
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                        S_IRUSR | S_IWUSR);
    // A reader may take an existing lock file it cannot write.
    if (opened < 0 && !exclusive) {
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    }
    AutoFileDescriptor fd(opened);
    if (fd.get() < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // Blocks until the lock is free; a signal only restarts the wait.
    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // Keeping the descriptor keeps the lock. On the failure paths above fd closes itself and
    // m_file stays empty.
    m_file = std::move(fd);
    return true;
}

bool ReplaceFileWith(const std::string& source, const std::string& target) {
    // rename is one step only within one file system, which holds for a NewFile because it lies in
    // its target's folder.
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool KeepFileAs(const std::string& target, const std::string& backup) {
    if (::link(target.c_str(), backup.c_str()) == 0) {
        return true;
    }
    // An existing backup is never overwritten; any other link failure leads to the copy.
    return errno != EEXIST && CopyFileAs(target, backup);
}

bool ReadOwnFile(const std::string& path, std::string& contents, std::size_t limit) {
    contents.clear();
    AutoFileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !IsOwnedByTheCaller(info)) {
        return false;
    }
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        // The size never exceeds limit, so the subtraction cannot wrap. With limit 10000 and 8192
        // bytes read, 1808 more fit and 1809 are refused. Contents count only when the result is
        // true, as a read error may leave a part in them.
        if (static_cast<std::size_t>(got) > limit - contents.size()) {
            contents.clear();
            return false;
        }
        contents.append(block, static_cast<std::size_t>(got));
    }
}

bool IsOwnRegularFile(const std::string& path, const std::string& target) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           IsOwnedByTheCallerOrItsOwner(info, target);
}

bool ResolveWriteTarget(const std::string& path, std::string& target) {
    std::string current = path;
    // The last pass must find something other than a link, so chains of up to seven links resolve
    // and a circle of links ends in false.
    for (int hop = 0; hop < 8; ++hop) {
        struct stat info {};
        // A path where nothing exists yet is its own target, which allows a first write.
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = current;
            return true;
        }
        // A link that someone else made, or one into a folder that someone
        // else can change, must not choose what the caller replaces.
        if (!IsOwnedByTheCaller(info)) {
            return false;
        }
        char text[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), text, sizeof text);
        // readlink cuts a long text silently and adds no NUL, so a full buffer is taken as cut.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
            return false;
        }
        const std::string link(text, static_cast<std::size_t>(length));
        // A relative link starts from the folder that holds it: "b.pem" found at "/etc/a.pem"
        // becomes "/etc/b.pem".
        current = link[0] == '/' ? link : InFolder(FolderOf(current), link);
        if (NameOf(current).empty() || !IsFolderOfNoOtherUser(FolderOf(current))) {
            return false;
        }
    }
    return false;
}

bool SyncFolderOf(const std::string& path) {
    // A folder can only be opened for reading, which is enough for fsync.
    AutoFileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && ::fsync(folder.get()) == 0;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsExistingFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0) {
        // Device and inode together identify a file, so two hard links to it compare equal.
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    // At least one path could not be examined, perhaps because it does not exist yet, so the
    // resolved names are compared. Two paths that both fail to resolve do not count as the same.
    const std::string resolvedFirst = Resolved(first);
    return !resolvedFirst.empty() && resolvedFirst == Resolved(second);
}

void RemoveTemporaryFilesOf(const std::string& target) noexcept {
    try {
        // readdir gives bare names, so they are matched against the bare target name. If that is
        // empty, IsTemporaryNameOf accepts nothing and no file is removed.
        const std::string base = NameOf(target);
        const std::string folder = FolderOf(target);
        struct Closer {
            void operator()(DIR* dir) const noexcept { ::closedir(dir); }
        };
        std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
        if (!dir) {
            return;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            struct stat info {};
            // Anything else of that name is someone else's, and stays.
            if (IsTemporaryNameOf(base, name) &&
                ::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) && IsOwnedByTheCallerOrItsOwner(info, target)) {
                ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
            }
        }
    } catch (...) {
        // Only memory can fail here; the files stay for the next call.
    }
}

bool RemoveFile(const std::string& path) noexcept {
    // A file that is already gone counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}
