/*
 * Fills a fixed buffer with the pass phrase from the configured file, and zeroes it before each
 * load, after a failed one and on destruction.
 */
#include "KeyPassPhrase.h"

#include "ClientSettings.h"
#include "CryptoFiles.h"

#include <string>

namespace {

void Wipe(char* bytes, std::size_t count) noexcept {
    // Volatile keeps the compiler from dropping stores to memory that is not read again.
    volatile char* p = bytes;
    for (std::size_t i = 0; i < count; ++i) {
        p[i] = 0;
    }
}

} // namespace

KeyPassPhrase::~KeyPassPhrase() {
    Wipe(m_bytes, sizeof m_bytes);
}

bool KeyPassPhrase::Load() {
    Wipe(m_bytes, sizeof m_bytes);
    const std::string file = GetKeyPassPhraseFile();
    if (file.empty()) {
        return false;
    }
    std::size_t length = 0;
    if (!ReadOwnerOnlyFile(file, m_bytes, sizeof m_bytes, length) ||
        !IsPassPhraseText(m_bytes, length)) {
        Wipe(m_bytes, sizeof m_bytes);
        return false;
    }
    return true;
}
