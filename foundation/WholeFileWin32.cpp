/*
 * Finds the size by seeking to the end of the stream, then goes back to the start and reads that
 * many bytes with one call.
 */
#include "WholeFile.h"

#include "RegularFile.h"

#include <cstdio>

WholeFileRead ReadWholeFile(const std::string& path, int64_t limit, WholeFile& file) {
    const FilePointer stream = OpenRegularFile(path);
    if (!stream)
        return WholeFileRead::notOpened;
    // Unbuffered: the bytes go straight into the buffer.
    std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    if (_fseeki64(stream.get(), 0, SEEK_END) != 0)
        return WholeFileRead::empty;
    const int64_t size = _ftelli64(stream.get());
    // _ftelli64 gives -1 on failure, which is reported as tooLarge.
    if (size < 0 || size > limit)
        return WholeFileRead::tooLarge;
    if (size < 1)
        return WholeFileRead::empty;
    file.bytes = AllocateFreshMemory(static_cast<size_t>(size));
    file.size = 0;
    if (_fseeki64(stream.get(), 0, SEEK_SET) != 0)
        return WholeFileRead::readFailed;
    const size_t got = std::fread(file.bytes.get(), 1, static_cast<size_t>(size), stream.get());
    if (std::ferror(stream.get()))
        return WholeFileRead::readFailed;
    // A short count without an error means the file shrank after it was measured; that still
    // counts as read.
    file.size = static_cast<int64_t>(got);
    return WholeFileRead::read;
}
