/*
 * Writes, replaces, backs up, locks and reads files on POSIX systems relative to the descriptor of
 * a folder that is already open, so the folder's path is not walked again between a check and its
 * use. Functions that take a TrustedFolder use just the last component of their paths, which must
 * therefore lie in that folder. A replacement runs in order: ResolveWriteTarget opens the folder,
 * NewFile creates, fills and finishes a temporary file, ReplaceFileWith renames it over the
 * target, and SyncFolder makes the rename durable. A NewFile still holding a path deletes that
 * file when destroyed.
 */
#include "CryptoFiles.h"

#include <TrustedFolder.h>

#include <algorithm>
#include <chrono>
#include <thread>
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

std::string FolderOf(const std::string& path) {
    // "key.pem" gives ".", "/key.pem" gives "/", and "/etc/ssl/key.pem" gives "/etc/ssl". The root
    // needs its own case because the text before its slash is empty.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of path in folder, "" for none (a path that ends in "/").
const char* In(const std::string& path, std::string& name) {
    // The caller's string owns the characters, so the returned pointer holds only while name lives
    // unchanged. That is why callers declare name before the system call that uses it.
    name = NameOf(path);
    return name.c_str();
}

// The path with its folder resolved; empty when the folder does not exist.
std::string Resolved(const std::string& path) {
    struct stat info {};
    const std::string name = NameOf(path);
    // A path without a plain last name, or a link that leads somewhere, has to be resolved as a
    // whole. A dangling link fails the stat and falls through, so its own name is kept below.
    const bool resolveAll = name.empty() || name == "." || name == ".." ||
                            (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
                             ::stat(path.c_str(), &info) == 0);
    if (resolveAll) {
        std::unique_ptr<char, decltype(&std::free)> full(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        return full ? std::string(full.get()) : std::string();
    }
    // The last component may not exist yet, so just the folder goes through realpath. With /home/a
    // as the working folder, "new.pem" and "./new.pem" both become "/home/a/new.pem".
    std::unique_ptr<char, decltype(&std::free)> folder(::realpath(FolderOf(path).c_str(), nullptr),
                                                       &std::free);
    if (!folder) {
        return std::string();
    }
    std::string result = folder.get();
    // The root already ends in a slash; a second one would make "//name", which does not compare
    // equal to "/name".
    if (result != "/") {
        result += '/';
    }
    return result + name;
}

bool IsOwnedByTheCaller(const struct stat& info) {
    return IsOwnedByTheCallerOrRoot(info);
}

// Also the owner of the regular file at target, which may change target as
// it likes.
bool IsOwnedByTheCallerOrItsOwner(int folder, const struct stat& info, const std::string& target) {
    // If target belongs to uid 1000, a file of uid 1000 passes here even when another user calls.
    // A link at target lends its owner nothing, because it is not followed and is no regular file.
    struct stat targetInfo {};
    std::string name;
    return IsOwnedByTheCaller(info) ||
           (::fstatat(folder, In(target, name), &targetInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(targetInfo.st_mode) && targetInfo.st_uid == info.st_uid);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool WriteAll(int fd, const char* bytes, std::size_t size) {
    // write may take less than it is offered: if 4096 of 10000 bytes go out, the next round offers
    // 5904 from offset 4096. A size of zero succeeds without a call.
    std::size_t done = 0;
    while (done < size) {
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
bool CopyFileAs(int folder, const std::string& source, const std::string& copy) {
    std::string sourceName;
    std::string copyName;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat below then
    // turns away what is not a regular file.
    AutoFileDescriptor in(::openat(folder, In(source, sourceName),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // O_EXCL makes an existing copy a failure instead of overwriting it. The file starts readable
    // by its owner alone and gets the source's permissions before the first byte is written.
    AutoFileDescriptor out(::openat(folder, In(copy, copyName),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    S_IRUSR | S_IWUSR));
    if (!out) {
        return false;
    }
    bool copied = ::fchmod(out.get(), info.st_mode & 0777) == 0;
    // Giving a file to another user takes root, so for other callers the copy stays their own.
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
        // Zero is the end of the file and means success; a negative count is a read error and
        // spoils the copy.
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = WriteAll(out.get(), block, static_cast<std::size_t>(got));
    }
    copied = copied && ::fsync(out.get()) == 0;
    // CloseChecked stands on the left so that it runs even after a failed copy. Swapping the
    // operands would skip the close and its result.
    copied = CloseChecked(out) && copied;
    // A partial copy must not pass for a backup. Since O_EXCL let the open succeed, the file was
    // created here and did not exist before.
    if (!copied) {
        ::unlinkat(folder, copyName.c_str(), 0);
    }
    return copied;
}

} // namespace

bool RandomBytes(unsigned char* bytes, std::size_t count) {
    // getrandom may deliver fewer bytes than asked, for example when a signal interrupts a long
    // request, so the loop goes on from where it stopped. After false the buffer may be partly
    // filled and must not be used.
    std::size_t got = 0;
    while (got < count) {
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

bool TrustedFolder::OpenFolderOf(const std::string& path, std::string* problem) {
    // The earlier folder is dropped before the new attempt, which makes the object reusable while
    // ResolveWriteTarget moves from folder to folder.
    m_fd.reset();
    m_closed = false;
    return OpenTrustedFolder(FolderOf(path), m_fd, m_closed, problem);
}

bool TrustedFolder::IsOpen() const noexcept {
    return static_cast<bool>(m_fd);
}

NewFile::~NewFile() {
    m_file.reset();
    // An empty m_path means there is no file to remove. The unlink goes through m_folder, so it
    // reaches the same folder even if that has been renamed meanwhile.
    if (!m_path.empty()) {
        std::string name;
        ::unlinkat(m_folder.get(), In(m_path, name), 0);
    }
}

bool NewFile::Create(const std::string& target, bool ownerOnly) {
    TrustedFolder folder;
    return folder.OpenFolderOf(target) && Create(folder, target, ownerOnly);
}

bool NewFile::Create(const TrustedFolder& folder, const std::string& target, bool ownerOnly) {
    // A second Create on the same object first discards the earlier temporary file, using the old
    // m_folder before that is replaced below.
    m_file.reset();
    if (!m_path.empty()) {
        std::string name;
        ::unlinkat(m_folder.get(), In(m_path, name), 0);
        m_path.clear();
    }
    // A duplicate descriptor lets the destructor remove the file after the caller's TrustedFolder
    // is gone. A folder that is not open gives -1 and ends in failure.
    m_folder.reset(folder.IsOpen() ? ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0) : -1);
    if (!m_folder) {
        return false;
    }
    const mode_t mode = ownerOnly ? S_IRUSR | S_IWUSR : 0644;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string path;
        if (!TemporaryNameOf(target, path)) {
            return false;
        }
        std::string name;
        AutoFileDescriptor fd(::openat(m_folder.get(), In(path, name),
                                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() < 0) {
            // Only a name already taken is worth another attempt, at most four in all; other
            // errors would come back the same.
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        // Whatever the umask, and the mode stays if the umask was looser.
        if (ownerOnly && ::fchmod(fd.get(), mode) != 0) {
            ::unlinkat(m_folder.get(), name.c_str(), 0);
            return false;
        }
        // The members are set only once the file is fully prepared, so a failed attempt leaves
        // m_path empty and the destructor has nothing to delete.
        m_file = std::move(fd);
        m_path = path;
        return true;
    }
    return false;
}

bool NewFile::Write(const std::string& bytes) {
    return m_file && WriteAll(m_file.get(), bytes.data(), bytes.size());
}

bool NewFile::TakeOwnerAndModeOf(const TrustedFolder& folder, const std::string& target) {
    struct stat info {};
    std::string name;
    // Without a regular file at target there is nothing to copy, and the new file keeps the mode
    // it was created with. That counts as success as long as the new file is open.
    if (!folder.IsOpen() ||
        ::fstatat(folder.descriptor(), In(target, name), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return static_cast<bool>(m_file);
    }
    if (!m_file) {
        return false;
    }
    // Where others may put files, the file there may be anyone's: the new
    // one is the caller's, as created.
    if (!folder.IsClosedToOthers() && info.st_uid != ::geteuid()) {
        return true;
    }
    // Only root can give a file away; anyone else keeps what it may.
    if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) &&
        ::fchown(m_file.get(), info.st_uid, info.st_gid) != 0 && ::geteuid() == 0) {
        return false;
    }
    // The old file's permissions win over the ownerOnly choice made in Create: a target with mode
    // 0100644 turns a 0600 file into 0644. The mask drops the file type and the set-id and sticky
    // bits.
    return ::fchmod(m_file.get(), info.st_mode & 0777) == 0;
}

bool NewFile::Finish() {
    if (!m_file) {
        return false;
    }
    // The data must reach the disk before ReplaceFileWith puts the name in place, or a crash could
    // leave the target name on an incomplete file. The file is closed even when the sync fails.
    const bool synced = ::fsync(m_file.get()) == 0;
    // A failed close can mean lost data: its result counts.
    const bool closed = CloseChecked(m_file);
    return synced && closed;
}

FileLock::Result FileLock::Acquire(const TrustedFolder& folder, const std::string& path,
                                   bool exclusive) {
    // Any lock held so far is given up first, so a failed call leaves the object without one.
    Release();
    if (!folder.IsOpen()) {
        return Result::kFailed;
    }
    std::string name;
    // O_NOFOLLOW turns a link at path into ELOOP, which is reported as kRefused rather than
    // kFailed. O_NONBLOCK avoids waiting on a FIFO, which the type check below rejects.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int opened =
        ::openat(folder.descriptor(), In(path, name), O_RDWR | O_CREAT | flags, S_IRUSR | S_IWUSR);
    // A reader may take an existing lock file it cannot write.
    if (opened < 0 && !exclusive && errno != ELOOP) {
        opened = ::openat(folder.descriptor(), name.c_str(), O_RDONLY | flags);
    }
    AutoFileDescriptor fd(opened);
    if (fd.get() < 0) {
        return errno == ELOOP ? Result::kRefused : Result::kFailed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Result::kFailed;
    }
    // Checked on the open descriptor, not on the path, so the answer is about the very file that
    // gets locked.
    if (!S_ISREG(info.st_mode) || !IsOwnedByTheCaller(info)) {
        return Result::kRefused;
    }
    // Whatever the umask or an earlier version made of it: only those who
    // can write it may hold it.
    if (info.st_uid == ::geteuid() && (info.st_mode & 0777) != 0600) {
        ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kKeyPairLockWaitSeconds);
    // The wait doubles from 200 microseconds through 400, 800 and so on to 12800, then stays at
    // 20000. Short waits catch a brief holder quickly, and the cap limits how late a release is
    // noticed.
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return Result::kFailed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Result::kTimedOut;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    // The flock belongs to the open file, so the lock lasts as long as m_file keeps it open.
    m_file = std::move(fd);
    return Result::kLocked;
}

bool ReplaceFileWith(const TrustedFolder& folder, const std::string& source,
                     const std::string& target) {
    std::string from;
    std::string to;
    // renameat swaps the name in one step: others see either the old file or the new one, never a
    // missing or half-written target.
    return folder.IsOpen() && ::renameat(folder.descriptor(), In(source, from), folder.descriptor(),
                                         In(target, to)) == 0;
}

bool KeepFileAs(const TrustedFolder& folder, const std::string& target, const std::string& backup) {
    std::string from;
    std::string to;
    if (!folder.IsOpen()) {
        return false;
    }
    // The hard link keeps the old content under the backup name even after target is replaced,
    // since the rename only moves the name. An existing backup is left alone and reported as a
    // failure.
    if (::linkat(folder.descriptor(), In(target, from), folder.descriptor(), In(backup, to), 0) ==
        0) {
        return true;
    }
    return errno != EEXIST && CopyFileAs(folder.descriptor(), target, backup);
}

bool ReadOwnFile(const TrustedFolder& folder, const std::string& path, std::string& contents,
                 std::size_t limit) {
    contents.clear();
    std::string name;
    AutoFileDescriptor fd(folder.IsOpen()
                              ? ::openat(folder.descriptor(), In(path, name),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                              : -1);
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
        // contents never exceeds limit, so the subtraction cannot wrap. With a limit of 5000, a
        // first block of 4096 leaves room for 904; a file of exactly 5000 bytes passes and one
        // more byte fails.
        if (static_cast<std::size_t>(got) > limit - contents.size()) {
            contents.clear();
            return false;
        }
        contents.append(block, static_cast<std::size_t>(got));
    }
}

bool IsOwnRegularFile(const TrustedFolder& folder, const std::string& path,
                      const std::string& target) {
    struct stat info {};
    std::string name;
    return folder.IsOpen() &&
           ::fstatat(folder.descriptor(), In(path, name), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && IsOwnedByTheCallerOrItsOwner(folder.descriptor(), info, target);
}

bool ResolveWriteTarget(const std::string& path, TrustedFolder& folder, std::string& target) {
    std::string current = path;
    // A path that ends in "/" names no file and is refused. From here on folder is always the open
    // folder of current, which the name-based calls in the loop rely on.
    if (NameOf(current).empty() || !folder.OpenFolderOf(current)) {
        return false;
    }
    // Each round looks at one entry, so a chain of seven links still resolves and an eighth fails.
    // The bound also ends links that point at each other.
    for (int hop = 0; hop < 8; ++hop) {
        struct stat info {};
        std::string name;
        // An entry that does not exist yet also ends the walk, which allows a new file to be
        // written there.
        if (::fstatat(folder.descriptor(), In(current, name), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(info.st_mode)) {
            target = current;
            return true;
        }
        // A link that someone else made, or one into a folder that someone
        // else can change, must not choose what the caller replaces.
        if (!IsOwnedByTheCaller(info)) {
            return false;
        }
        char text[PATH_MAX];
        const ssize_t length = ::readlinkat(folder.descriptor(), name.c_str(), text, sizeof text);
        // readlinkat adds no terminating zero and cuts long text silently, so a full buffer may be
        // a truncated path and is refused.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
            return false;
        }
        const std::string link(text, static_cast<std::size_t>(length));
        // A relative link counts from the folder that holds it: "../keys/k" in /etc/app becomes
        // "/etc/app/../keys/k".
        current = link[0] == '/' ? link : InFolder(FolderOf(current), link);
        if (NameOf(current).empty() || !folder.OpenFolderOf(current) ||
            !folder.IsClosedToOthers()) {
            return false;
        }
    }
    return false;
}

bool SyncFolder(const TrustedFolder& folder) {
    // On POSIX a rename is a change to the folder, so it survives a crash for certain only after
    // the folder itself is synced.
    return folder.IsOpen() && ::fsync(folder.descriptor()) == 0;
}

bool PathExists(const TrustedFolder& folder, const std::string& path) {
    struct stat info {};
    std::string name;
    // Links are not followed, so even a dangling link counts as existing.
    return folder.IsOpen() &&
           ::fstatat(folder.descriptor(), In(path, name), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsExistingFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    // Device and inode together identify a file, so hard links and links to the same file match.
    // If either cannot be found, the resolved paths are compared instead.
    if (::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    const std::string resolvedFirst = Resolved(first);
    return !resolvedFirst.empty() && resolvedFirst == Resolved(second);
}

bool IsSameFileIn(const TrustedFolder& folder, const std::string& first,
                  const std::string& second) {
    struct stat a {};
    struct stat b {};
    std::string firstName;
    std::string secondName;
    // Unlike IsSameFile, this compares the entries themselves: a symbolic link and the file it
    // names differ, while two hard links are the same.
    return folder.IsOpen() &&
           ::fstatat(folder.descriptor(), In(first, firstName), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(folder.descriptor(), In(second, secondName), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void RemoveTemporaryFilesOf(const TrustedFolder& folder, const std::string& target) noexcept {
    try {
        const std::string base = NameOf(target);
        if (!folder.IsOpen()) {
            return;
        }
        struct Closer {
            void operator()(DIR* dir) const noexcept { ::closedir(dir); }
        };
        // The listing reads its own descriptor of the folder.
        const int listed = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // fdopendir takes over the descriptor and closedir closes it, so passing the folder's own
        // would close the caller's TrustedFolder. If fdopendir fails, the descriptor is still
        // owned here and is closed by hand.
        std::unique_ptr<DIR, Closer> dir(listed >= 0 ? ::fdopendir(listed) : nullptr);
        if (!dir) {
            if (listed >= 0) {
                ::close(listed);
            }
            return;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            struct stat info {};
            // Anything else of that name is someone else's, and stays.
            if (IsTemporaryNameOf(base, name) &&
                ::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) &&
                IsOwnedByTheCallerOrItsOwner(folder.descriptor(), info, target)) {
                ::unlinkat(folder.descriptor(), name.c_str(), 0);
            }
        }
    } catch (...) {
        // Only memory can fail here; the files stay for the next call.
    }
}

void RemoveTemporaryFilesOf(const std::string& target) noexcept {
    TrustedFolder folder;
    if (folder.OpenFolderOf(target)) {
        RemoveTemporaryFilesOf(folder, target);
    }
}

bool RemoveFile(const TrustedFolder& folder, const std::string& path) noexcept {
    std::string name;
    try {
        // A file that is already gone counts as removed. The try block is there because In copies
        // the name and may run out of memory, which must not leave a noexcept function.
        return folder.IsOpen() &&
               (::unlinkat(folder.descriptor(), In(path, name), 0) == 0 || errno == ENOENT);
    } catch (...) {
        return false;
    }
}
