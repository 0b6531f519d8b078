/*
 * Reads a file straight from its descriptor: fstat gives type and size, and a loop gathers partial
 * reads until that size or the end of the file.
 */
#include "WholeFile.h"

#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

WholeFileRead ReadWholeFile(const std::string& path, int64_t limit, WholeFile& file) {
    // Never blocks: a FIFO in the file's place fails at once.
    AutoFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return WholeFileRead::notOpened;
    if (info.st_size > limit)
        return WholeFileRead::tooLarge;
    if (info.st_size < 1)
        return WholeFileRead::empty;
    const size_t size = static_cast<size_t>(info.st_size);
    file.bytes = AllocateFreshMemory(size);
    // Stays 0 until the loop ends, so a failed read reports no bytes although the buffer exists.
    file.size = 0;
    size_t done = 0;
    while (done < size) {
        // Asking for size - done at most keeps a file that grows meanwhile from overrunning the
        // buffer.
        const ssize_t got = ::read(fd.get(), file.bytes.get() + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return WholeFileRead::readFailed;
        if (got == 0)
            break; // the file shrank meanwhile
        done += static_cast<size_t>(got);
    }
    file.size = static_cast<int64_t>(done);
    return WholeFileRead::read;
}
