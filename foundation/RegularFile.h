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

// Whether an open file is its reader's alone: on Linux owned by the calling
// user (or root) and closed to group and others; on Windows owned by anyone,
// with an access control list that lets in no one but its owner, SYSTEM and
// Administrators.
enum class FileOwnership {
    theReadersAlone,
    openToOthers, // others than its owner may use it, or it cannot be told
    othersFile,   // Linux: another user than the reader and root owns it
};
FileOwnership OwnershipOf(std::FILE* file);

// Reads the open file unbuffered, so that no copy of the bytes stays behind
// in the stream: at most capacity bytes into buffer; longer tells whether
// another byte follows. False when reading fails.
bool ReadAtMost(std::FILE* file, char* buffer, std::size_t capacity, std::size_t& length,
                bool& longer) noexcept;

// What a reader of a key, certificate or PKCS#12 file takes at most: far
// beyond any such file.
constexpr std::size_t kKeyFileLimit = std::size_t(64) << 20;

// The whole file. False when it does not open as above, cannot be read or
// holds more than limit bytes.
bool ReadRegularFile(const std::string& path, std::string& contents,
                     std::size_t limit = static_cast<std::size_t>(-1));
