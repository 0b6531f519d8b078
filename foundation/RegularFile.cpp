/*
 * Reads streams into memory under a bound: one function grows a string block by block, the other
 * fills the caller's buffer and probes for one byte beyond it.
 */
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
        // contents never holds more than limit bytes here, so the subtraction cannot wrap.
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

bool ReadAtMost(std::FILE* file, char* buffer, std::size_t capacity, std::size_t& length,
                bool& longer) noexcept {
    length = 0;
    longer = false;
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t got = std::fread(buffer, 1, capacity, file);
    if (std::ferror(file) != 0) {
        return false;
    }
    char more = 0;
    // Only a full buffer can leave a byte unread, so a short read skips the probe.
    longer = got == capacity && std::fread(&more, 1, 1, file) == 1;
    length = got;
    return std::ferror(file) == 0;
}
