/*
 * Opens a path without blocking and makes a stream of it only once it proves to be a regular file;
 * the owner and mode bits of an open stream are judged separately.
 */
#include "RegularFile.h"

#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FilePointer OpenRegularFile(const std::string& path) {
    AutoFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return nullptr;
    }
    struct stat info {};
    // Checked on the open descriptor, not the path, so the answer holds for the very file that is
    // read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    FilePointer file(::fdopen(fd.get(), "rb"));
    if (file) {
        fd.release(); // the stream owns it now
    }
    return file;
}

FileOwnership OwnershipOf(std::FILE* file) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) {
        return FileOwnership::openToOthers;
    }
    // Anyone else who owns the file could read and change it at will.
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return FileOwnership::othersFile;
    }
    // Mode 0600 leaves no bits under the mask; 0640 leaves 0040 and counts as open to others.
    return (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 ? FileOwnership::theReadersAlone
                                                     : FileOwnership::openToOthers;
}
