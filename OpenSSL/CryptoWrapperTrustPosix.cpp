#include "CryptoWrapperTrust.h"

#include <travin_platform_ext.h>

bool crypto_wrapper_file_trusted(const char* path) {
    return TravinLibraryDistrust(path)[0] == 0;
}
