#pragma once

#include <PassPhraseFile.h>

#include <cstddef>

// The pass phrase that protects the private key file. It is never part of
// the program: each use reads it afresh from the file that the REG_SZ value
// "KeyPassPhraseFile" under HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl
// names, a file of the form PassPhraseFile.h describes. The bytes are wiped
// when the object goes.
class KeyPassPhrase {
public:
    static constexpr std::size_t kLength = kPassPhraseLength;

    KeyPassPhrase() noexcept = default;
    KeyPassPhrase(const KeyPassPhrase&) = delete;
    KeyPassPhrase& operator=(const KeyPassPhrase&) = delete;
    ~KeyPassPhrase();

    // False when the value is missing, the file cannot be read, is not its
    // reader's alone, or holds no pass phrase of that form.
    bool Load();

    const char* begin() const noexcept { return m_bytes; }
    const char* end() const noexcept { return m_bytes + kLength; }

private:
    // Room for the longest file, and one byte to notice a longer one.
    char m_bytes[kPassPhraseFileMost + 1] = {};
};
