/*
 * A text passes when cutting one final line end leaves exactly kPassPhraseLength characters, none
 * of them a line break.
 */
#include "PassPhraseFile.h"

#include <cstring>

std::size_t ByteOrderMarkLength(const char* bytes, std::size_t length) noexcept {
    if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
        return 3;
    }
    if (length >= 2 &&
        (std::memcmp(bytes, "\xFF\xFE", 2) == 0 || std::memcmp(bytes, "\xFE\xFF", 2) == 0)) {
        return 2;
    }
    return 0;
}

std::size_t PassPhraseBodyLength(const char* bytes, std::size_t length) noexcept {
    if (length > 0 && bytes[length - 1] == '\n') {
        --length;
        if (length > 0 && bytes[length - 1] == '\r') {
            --length;
        }
    }
    return length;
}

bool IsPassPhraseText(const char* bytes, std::size_t length) noexcept {
    // 32 characters and "\r\n" make 34 bytes, cut to 33 and then 32. A final '\r' alone is not
    // cut, so those 33 bytes fail.
    if (PassPhraseBodyLength(bytes, length) != kPassPhraseLength) {
        return false;
    }
    for (std::size_t i = 0; i < kPassPhraseLength; ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            return false;
        }
    }
    return true;
}
