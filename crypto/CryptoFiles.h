#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <Win32Handles.h>
using AutoOpenFile = AutoFileHANDLE;
#else
#include <FileDescriptor.h>
using AutoOpenFile = AutoFileDescriptor;
#endif

// File system pieces of the crypto operations that differ between platforms.

// Reads a whole regular file into buffer, opened as OpenRegularFile opens
// files. The file must be its reader's alone: on Linux owned by the calling
// user (or root) and closed to group and others; on Windows owned by anyone
// with an access control list that lets in no one but its owner, SYSTEM and
// Administrators. Gives false when the file cannot be opened, fails those
// checks, or holds more than capacity bytes.
bool ReadOwnerOnlyFile(const std::string& path, char* buffer, std::size_t capacity,
                       std::size_t& length);

// A folder of the key pair, held open once it has been checked: every
// folder from the root down to it belongs to the caller or root and is open
// to no other writer unless it is sticky, and a link on the way is followed
// only when the caller or root owns it. The functions below that take a
// folder reach the names in it through it (on Linux through its descriptor,
// never following a link), so that a folder swapped for a link after the
// check leads nowhere else; each path they take lies in that folder, and
// only its last element is used.
class TrustedFolder {
public:
    TrustedFolder() = default;
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;

    // Opens the folder that holds path. False when a folder on the way is
    // missing or not trusted; problem then names it and says why.
    bool OpenFolderOf(const std::string& path, std::string* problem = nullptr);
    bool IsOpen() const noexcept;
    // Whether no one but the caller and root can put a file in the folder:
    // it is trusted and not sticky-open to others.
    bool IsClosedToOthers() const noexcept { return m_closed; }

#ifdef _WIN32
    const std::string& path() const noexcept {
        return m_path;
    }
#else
    int descriptor() const noexcept {
        return m_fd.get();
    }
#endif

private:
#ifdef _WIN32
    std::string m_path;
#else
    AutoFileDescriptor m_fd;
#endif
    bool m_closed = false;
};

// A new file named after its target with an unpredictable suffix
// ("<target>.tmp-" and 16 hexadecimal digits), written through the handle
// that created it. Removed when it goes before Keep.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // With ownerOnly only the owner may use it (on Windows also SYSTEM and
    // Administrators). The first form opens target's folder itself.
    bool Create(const std::string& target, bool ownerOnly);
    bool Create(const TrustedFolder& folder, const std::string& target, bool ownerOnly);
    bool Write(const std::string& bytes);
    // Flushes the contents to the disk and closes the file.
    bool Finish();
    // Gives the file the owner and mode of the file at target, when there
    // is one and its folder is closed to others or the file is the caller's;
    // otherwise the file stays the caller's with its mode (on Windows the
    // file keeps the folder's inherited list).
    bool TakeOwnerAndModeOf(const TrustedFolder& folder, const std::string& target);
    // The file stays when this object goes.
    void Keep() noexcept { m_path.clear(); }
    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
    AutoOpenFile m_file;
#ifndef _WIN32
    AutoFileDescriptor m_folder; // where m_path's name is removed
#endif
};

// How long a writer waits for the key pair's lock, and a reader before it
// reads without it.
constexpr int kKeyPairLockWaitSeconds = 10;

// A lock on a lock file, which is created when missing; released when the
// object goes. Works across processes and between threads of one process.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Result {
        kLocked,
        // Not a regular file of the caller's or root's: another user's
        // lock file must not make the caller wait.
        kRefused,
        kTimedOut, // held by someone else for kKeyPairLockWaitSeconds
        kFailed,   // cannot be created or opened
    };
    // Waits for the lock, at most kKeyPairLockWaitSeconds: exclusive, or
    // shared with other shared holders.
    Result Acquire(const TrustedFolder& folder, const std::string& path, bool exclusive);
    // Closing the lock file releases the lock.
    void Release() noexcept { m_file.reset(); }

private:
    AutoOpenFile m_file;
};

// The prefix of the names of NewFile's files for target.
std::string TemporaryPrefixOf(const std::string& target);
// That prefix and 16 hexadecimal digits from the system's random source.
bool TemporaryNameOf(const std::string& target, std::string& name);
// Whether name has exactly that form: the prefix and 16 lower-case
// hexadecimal digits, so in the folder of target.
bool IsTemporaryNameOf(const std::string& target, const std::string& name);

// Whether the open file is its reader's alone, as ReadOwnerOnlyFile says
// (OwnershipOf).
bool IsTheReadersAlone(std::FILE* file);

// The platform's part of the above: random bytes from the system.
bool RandomBytes(unsigned char* bytes, std::size_t count);

// Puts source in the place of target, replacing target in one step.
bool ReplaceFileWith(const TrustedFolder& folder, const std::string& source,
                     const std::string& target);

// Makes backup a second name of the file at target (a hard link), or where
// the file system has none a copy of it with its mode, flushed; false when
// backup exists.
bool KeepFileAs(const TrustedFolder& folder, const std::string& target, const std::string& backup);

// Reads the whole file at path if it is a regular file owned by the caller
// or root, opened without following a link and without blocking; false
// otherwise or beyond limit bytes.
bool ReadOwnFile(const TrustedFolder& folder, const std::string& path, std::string& contents,
                 std::size_t limit);

// Whether path, not followed if it is a link, is a regular file owned by the
// caller, root (on Windows SYSTEM or Administrators) or the owner of the
// regular file at target: the old file's second name, and a new file that
// keeps the old one's owner, are that owner's.
bool IsOwnRegularFile(const TrustedFolder& folder, const std::string& path,
                      const std::string& target);

// The file that a write to path replaces, and its folder opened: path
// itself, or the final target of the links at path. A link is followed only
// when the caller or root (on Windows SYSTEM or Administrators) owns it and
// its target lies in a folder that is the caller's or root's and open to no
// group or other writer; false for one that is not, or when a folder on the
// way is not trusted.
bool ResolveWriteTarget(const std::string& path, TrustedFolder& folder, std::string& target);

// Flushes the folder, so that renames in it last.
bool SyncFolder(const TrustedFolder& folder);

// Whether something (even a dangling link) is at path.
bool PathExists(const TrustedFolder& folder, const std::string& path);

// Whether path names an existing folder.
bool IsExistingFolder(const std::string& path);

// Whether two paths name the same file: the same file once ".", ".." and
// links are resolved, or one file under two names.
bool IsSameFile(const std::string& first, const std::string& second);

// Whether two names in folder are one file, links not followed.
bool IsSameFileIn(const TrustedFolder& folder, const std::string& first, const std::string& second);

// Removes the files left in the folder of target by a NewFile for target:
// names of its exact form that IsOwnRegularFile accepts.
void RemoveTemporaryFilesOf(const TrustedFolder& folder, const std::string& target) noexcept;
// The same, opening target's folder itself.
void RemoveTemporaryFilesOf(const std::string& target) noexcept;

bool RemoveFile(const TrustedFolder& folder, const std::string& path) noexcept;
