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

// What the lifecycle has done so far in this process, for tests and
// diagnostics. Index 0 is the library of a true FIPS flag, 1 the other.
struct OpenSSLLifecycleSnapshot {
    bool initialized;
    int fullInitializations;
    const void* lockTableInUse;
    const void* lockTables[2];
    bool initializedBefore[2];
};
OpenSSLLifecycleSnapshot GetOpenSSLLifecycleSnapshot();
