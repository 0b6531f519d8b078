#pragma once

#include <exception>

// Once per process, before the first crypto operation: appends the client
// folder to PATH and initialises the crypto library with FIPS mode on.
// Lets every initialisation failure through but a refusal of the memory
// functions, which is ignored. Concurrent first calls prepare one at a
// time, so PATH gains the folder once per preparation that did not
// complete.
void PrepareCryptoOnce();

// Whether exception is the one that the last failed PrepareCryptoOnce on
// this thread let out, and forgetting it once it has been reported.
bool IsPreparationFailure(const std::exception_ptr& exception) noexcept;
void ForgetPreparationFailure() noexcept;

// Appends ";" and the client folder to PATH; reports through debug lines only.
void AppendClientFolderToPath();

// Whether a preparation has run to its end in this process.
bool IsCryptoPrepared() noexcept;
