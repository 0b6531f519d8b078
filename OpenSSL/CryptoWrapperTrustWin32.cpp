#include "CryptoWrapperTrust.h"

bool crypto_wrapper_file_trusted(const char*) {
    return true;
}
