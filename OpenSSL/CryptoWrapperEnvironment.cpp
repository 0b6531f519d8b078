/*
 * Returns the C runtime's live environment array, not a copy, so callers must not free it.
 */
#include "CryptoWrapperEnvironment.h"

#include <cstdlib>
#if !defined(_WIN32)
#include <unistd.h>
#endif

char** crypto_wrapper_environment() {
#if defined(_WIN32)
    return _environ;
#else
    return environ;
#endif
}
