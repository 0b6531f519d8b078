#pragma once

#include <cstddef>

// The pass phrase that protects the private key file. It is never part of
// the program: each use reads it afresh from the file that the REG_SZ value
// "KeyPassPhraseFile" under HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl
// names. The file holds exactly 32 characters, optionally followed by one line
// end ("\n" or "\r\n"), and on Linux only its owner may read it. The bytes are
// wiped when the object goes.
class KeyPassPhrase {
public:
    static constexpr std::size_t kLength = 32;

    KeyPassPhrase() noexcept = default;
    KeyPassPhrase(const KeyPassPhrase&) = delete;
    KeyPassPhrase& operator=(const KeyPassPhrase&) = delete;
    ~KeyPassPhrase();

    // False when the value is missing, the file cannot be read, is open to
    // others, or does not hold exactly 32 characters.
    bool Load();

    const char* begin() const noexcept { return m_bytes; }
    const char* end() const noexcept { return m_bytes + kLength; }

private:
    // Room for the phrase, a line end, and one byte to notice a longer file.
    char m_bytes[kLength + 3] = {};
};
