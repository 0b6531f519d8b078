#include "RegularFile.h"

bool ReadRegularFile(const std::string& path, std::string& contents, std::size_t limit) {
    contents.clear();
    const FilePointer file = OpenRegularFile(path);
    if (!file) {
        return false;
    }
    char block[16384];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got > limit - contents.size()) {
            contents.clear();
            return false;
        }
        contents.append(block, got);
        if (got < sizeof block) {
            return std::ferror(file.get()) == 0;
        }
    }
}
