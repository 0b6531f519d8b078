#pragma once

// Brings the bound crypto library to ready for use: memory functions, lock
// tables and callbacks, error texts, algorithms, seeding, FIPS mode, and the
// cleanup registered for the component's unload.

// Loads (if needed) and initialises the library with FIPS mode on or off;
// the flag also chooses the library file. Throws the Crypto_wrapper_*
// classes, CRYPTO_set_mem_functions_Failed, VTL_FIPS_mode_set_Failed and
// std::bad_alloc.
void InitializeOpenSSL(bool fipsMode);

// Throws OpenSSLNotInitialized unless the library is fully initialised.
void CheckOpenSSLInitialized();

// EVP_cleanup, ERR_remove_state(0), ERR_free_strings and
// CRYPTO_cleanup_all_ex_data on the bound library.
void CleanupOpenSSL();

// Callbacks handed to the library.
void OpenSSLLockingCallback(int mode, int n, const char* file, int line);
unsigned long OpenSSLThreadIdCallback();
