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
    // Administrators).
    bool Create(const std::string& target, bool ownerOnly);
    bool Write(const std::string& bytes);
    // Flushes the contents to the disk and closes the file.
    bool Finish();
    // The file stays when this object goes.
    void Keep() noexcept { m_path.clear(); }
    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
    AutoOpenFile m_file;
};

// A lock on a lock file, which is created when missing; released when the
// object goes. Works across processes and between threads of one process.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock: exclusive, or shared with other shared holders.
    bool Acquire(const std::string& path, bool exclusive);
    // Closing the lock file releases the lock.
    void Release() noexcept { m_file.reset(); }

private:
    AutoOpenFile m_file;
};

// The prefix of the names of NewFile's files for target.
std::string TemporaryPrefixOf(const std::string& target);
// That prefix and 16 hexadecimal digits from the system's random source.
bool TemporaryNameOf(const std::string& target, std::string& name);

// Whether the open file is its reader's alone, as ReadOwnerOnlyFile says
// (OwnershipOf).
bool IsTheReadersAlone(std::FILE* file);

// The platform's part of the above: random bytes from the system.
bool RandomBytes(unsigned char* bytes, std::size_t count);

// Puts source in the place of target, replacing target in one step.
bool ReplaceFileWith(const std::string& source, const std::string& target);

// Flushes the folder holding path, so that renames in it last.
bool SyncFolderOf(const std::string& path);

// Whether something (even a dangling link) is at path.
bool PathExists(const std::string& path);

// Whether path names an existing folder.
bool IsExistingFolder(const std::string& path);

// Whether two paths name the same file: the same file once ".", ".." and
// links are resolved, or one file under two names.
bool IsSameFile(const std::string& first, const std::string& second);

// Removes the files left in the folder of target by a NewFile for target.
void RemoveTemporaryFilesOf(const std::string& target) noexcept;

bool RemoveFile(const std::string& path) noexcept;
