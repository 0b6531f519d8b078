#include "CryptoFiles.h"

#include <RegularFile.h>

bool ReadOwnerOnlyFile(const std::string& path, char* buffer, std::size_t capacity,
                       std::size_t& length) {
    length = 0;
    const FilePointer file = OpenRegularFile(path);
    if (!file || !IsTheReadersAlone(file.get())) {
        return false;
    }
    // Unbuffered, so that no copy of the bytes stays behind in the stream.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const std::size_t got = std::fread(buffer, 1, capacity, file.get());
    char overflow = 0;
    if (std::ferror(file.get()) != 0 ||
        (got == capacity && std::fread(&overflow, 1, 1, file.get()) == 1)) {
        return false;
    }
    length = got;
    return true;
}

std::string TemporaryPrefixOf(const std::string& target) {
    return target + ".tmp-";
}

bool TemporaryNameOf(const std::string& target, std::string& name) {
    unsigned char bytes[8];
    if (!RandomBytes(bytes, sizeof bytes)) {
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    name = TemporaryPrefixOf(target);
    for (unsigned char byte : bytes) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
    }
    return true;
}
