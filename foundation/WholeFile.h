#pragma once

#include <cstdint>
#include <string>

#include "FreshMemory.h"

// A regular file read whole into fresh memory: opened as OpenRegularFile
// opens it, its size taken once, then read from the start up to that size or
// the file's end, whichever comes first. On Linux that is one open, fstat and
// read, with no stream in between.
struct WholeFile {
    FreshMemory bytes;
    int64_t size = 0; // the bytes read
};

enum class WholeFileRead {
    read,
    notOpened,  // missing, not a regular file, or refused
    tooLarge,   // larger than the limit, or of a size that cannot be told
    empty,      // of size 0
    readFailed, // the read failed: no bytes
};

// file gets the bytes on read and on readFailed (then none).
WholeFileRead ReadWholeFile(const std::string& path, int64_t limit, WholeFile& file);
