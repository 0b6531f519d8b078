// What the doctor command needs from files of its own: the crypto library's
// binding list, and key and certificate checks over the system's OpenSSL.
#pragma once

#include <cstddef>
#include <string>

namespace travinutil {

// The names that the component binds on every load, in binding order.
extern const char* const* const kCryptoBindingNames;
extern const std::size_t kCryptoBindingNameCount;

struct KeyPairCheck {
    bool keyOpened = false;
    std::string keyError; // why the key did not open
    bool certificateRead = false;
    std::string certificateError;
    bool matches = false; // the certificate holds the key's public half
    std::string notBefore;
    std::string notAfter;
    int daysLeft = 0; // whole days until notAfter
    bool notYetValid = false;
    bool expired = false;
};

// Reads the PEM private key at keyPath with passPhrase (when not null) and
// the PEM certificate at certificatePath (when not empty).
KeyPairCheck CheckKeyPair(const std::string& keyPath, const std::string* passPhrase,
                          const std::string& certificatePath);

} // namespace travinutil
