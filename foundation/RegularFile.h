#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Opening a file that is read by its path. Only a regular file opens: on
// Linux the open never blocks, so a FIFO in the file's place fails at once
// instead of waiting for a writer; on Windows device names (NUL, CON,
// COM1.txt, C:\dir\aux ...) and anything that is not a disk file fail.

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// The file, opened for binary reading, or null.
FilePointer OpenRegularFile(const std::string& path);

// The whole file. False when it does not open as above, cannot be read or
// holds more than limit bytes.
bool ReadRegularFile(const std::string& path, std::string& contents,
                     std::size_t limit = static_cast<std::size_t>(-1));
