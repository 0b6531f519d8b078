/*
 * Holds the parts that are alike on all platforms: the read of an owner-only file and the naming
 * of temporary files. TemporaryNameOf and IsTemporaryNameOf must agree on the form, since the
 * latter decides which leftovers may be removed.
 */
#include "CryptoFiles.h"

#include <RegularFile.h>

bool ReadOwnerOnlyFile(const std::string& path, char* buffer, std::size_t capacity,
                       std::size_t& length) {
    length = 0;
    const FilePointer file = OpenRegularFile(path);
    if (!file || !IsTheReadersAlone(file.get())) {
        return false;
    }
    bool longer = false;
    // A file of exactly capacity bytes passes; one byte more sets longer and fails.
    return ReadAtMost(file.get(), buffer, capacity, length, longer) && !longer;
}

bool IsTheReadersAlone(std::FILE* file) {
    return OwnershipOf(file) == FileOwnership::theReadersAlone;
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
        // High half first: 0x3f adds "3f", so 8 bytes give 16 digits.
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
    }
    return true;
}

bool IsTemporaryNameOf(const std::string& target, const std::string& name) {
    const std::string prefix = TemporaryPrefixOf(target);
    // For target "a.pem" the prefix has 10 characters, so only names of 26 go on.
    if (target.empty() || name.size() != prefix.size() + 16 ||
        name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}
