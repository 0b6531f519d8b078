/*
 * Turns the exception being handled into one debug line. ReportEscapedCryptoException picks the
 * prefix by asking whether preparation failed, CurrentReason rethrows the exception to find its
 * text, and WriteLine joins the two. The helpers fall back to fixed strings when memory runs out.
 */
#include "CryptoFailureReport.h"

#include "CryptoPreamble.h"
#include "DiagnosticLines.h"
#include "OpenSSLErrors.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace {

void WriteLine(const char* prefix, const char* reason) noexcept {
    try {
        std::string line(prefix);
        line += reason != nullptr ? reason : "";
        OutputDebugStringA(line.c_str());
    } catch (...) {
        // Without memory for the line: the prefix and "out of memory", put
        // together where no allocation is needed.
        static_assert(sizeof diagnostics::kOperationFailed <=
                      sizeof diagnostics::kInitialisationFailed);
        // Both sizes count a NUL, so there is a byte to spare. The prefix is cut to leave its NUL
        // out, and the one copied with kOutOfMemory ends the line.
        char line[sizeof diagnostics::kInitialisationFailed + sizeof diagnostics::kOutOfMemory];
        const std::size_t length =
            std::min(std::strlen(prefix), sizeof diagnostics::kInitialisationFailed - 1);
        std::memcpy(line, prefix, length);
        std::memcpy(line + length, diagnostics::kOutOfMemory, sizeof diagnostics::kOutOfMemory);
        OutputDebugStringA(line);
    }
}

// The exception's own text; building it may need memory of its own.
template <class Exception> const char* Reason(const Exception& e) noexcept {
    try {
        return e.what();
    } catch (...) {
        return diagnostics::kOutOfMemory;
    }
}

// The reason of the exception in flight.
const char* CurrentReason() noexcept {
    try {
        // Needs an exception in flight; without one, a bare throw ends the program. The text
        // returned stays valid because the caller's handler still holds the exception. Types not
        // listed, even other standard ones, give kUnknownException.
        throw;
    } catch (const Crypto_wrapper_load_library_Failed& e) {
        return Reason(e);
    } catch (const Crypto_wrapper_load_function_Failed& e) {
        return Reason(e);
    } catch (const Crypto_wrapper_unload_library_Failed& e) {
        return Reason(e);
    } catch (const OpenSSLError& e) {
        return Reason(e);
    } catch (const OpenSSLNotInitialized& e) {
        return Reason(e);
    } catch (const std::bad_alloc& e) {
        return Reason(e);
    } catch (const std::system_error& e) {
        return Reason(e);
    } catch (...) {
        return diagnostics::kUnknownException;
    }
}

} // namespace

void ReportEscapedCryptoException() noexcept {
    const bool preparation = IsPreparationFailure(std::current_exception());
    if (preparation) {
        ForgetPreparationFailure();
    }
    WriteLine(preparation ? diagnostics::kInitialisationFailed : diagnostics::kOperationFailed,
              CurrentReason());
}
