#include "CryptoOperations.h"

#include "CryptoPreamble.h"
#include "CryptoWrapper.h"

int Sha1HexDigest(const std::string& text, std::string& output) {
    PrepareCryptoOnce();

    unsigned char digest[20];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);

    static const char kDigits[] = "0123456789abcdef";
    char hex[40];
    for (int i = 0; i < 20; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    output.assign(hex, sizeof hex);
    return 1;
}
