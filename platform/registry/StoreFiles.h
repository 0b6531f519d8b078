// The store's files on disk: whom to trust, the writers' lock and the atomic
// replacement of a file.
#pragma once

#include <FileDescriptor.h>

#include <windows.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace travin_registry {

// A Win32 error for an errno value, fallback when none fits.
LONG errorFromErrno(int err, LONG fallback);

// Keeps line as this thread's last problem and writes it to the debug output.
void report(const std::string& line);
std::string& lastProblemLine();

struct Problem {
    LONG rc = ERROR_SUCCESS;
    std::string line;

    LONG set(LONG code, std::string text) {
        rc = code;
        line = std::move(text);
        return rc;
    }
    LONG refused(const std::string& path, const char* why) {
        return set(ERROR_ACCESS_DENIED, "[TravinUtility] Registry store refused: " + path + why);
    }
    // An I/O failure on path: "not read" or "not written", with the system's reason.
    LONG io(const char* what, const std::string& path, int err, LONG fallback) {
        return set(errorFromErrno(err, fallback), std::string("[TravinUtility] Registry store ") +
                                                      what + ": " + path + ": " +
                                                      std::strerror(err));
    }
};

// A store or lock file, or a folder above it, is trusted when its owner is the
// caller or root and nobody else may write it; a sticky folder may be writable
// by others, as the files in it are then checked on their own.
LONG checkTrusted(const std::string& path, const struct stat& st, Problem& problem);

// Whether the folders that hold path let nobody but the caller and root
// rename or replace what is in them.
LONG checkFolders(const std::string& path, Problem& problem);

std::string parentFolder(const std::string& path);

// Reads fd to its end: 0, or the errno of the failure.
int readAll(int fd, std::string& text, size_t sizeHint);

// Replaces path by a new file of text and mode: written, flushed, renamed
// over the old one, and the folder flushed.
LONG writeAtomically(const std::string& path, const std::string& text, mode_t mode,
                     Problem& problem);

// Removes what killed writers of path left: regular files of the caller's in
// path's folder named as writeAtomically names its temporary file. Only for
// the holder of the store's lock, whose folders are checked.
void removeLeftovers(const std::string& path);

// How long a writer waits for the lock of a store before it gives up.
constexpr int kLockWaitSeconds = 10;

// An exclusive lock on PATH.lock, taken for writing PATH. The lock file is
// readable and writable by its owner only, so nobody else can hold it.
class StoreLock {
public:
    // Makes the store's missing folders with folderMode, then takes the lock.
    LONG acquire(const std::string& storePath, mode_t folderMode, Problem& problem);
    ~StoreLock();
    bool locked() const { return m_locked; }

private:
    LONG wait(const std::string& path, Problem& problem);

    AutoFileDescriptor m_fd;
    bool m_locked = false;
};

} // namespace travin_registry
