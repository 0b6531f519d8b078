#include "CryptoFailureReport.h"

#include "OpenSSLErrors.h"

#include <windows.h>

#include <new>
#include <string>

namespace {

const char kPrefix[] = "[TravinUtility] Crypto library initialisation failed: ";

void WriteReason(const char* reason) noexcept {
    try {
        std::string line(kPrefix);
        line += reason != nullptr ? reason : "";
        OutputDebugStringA(line.c_str());
    } catch (...) {
        OutputDebugStringA("[TravinUtility] Crypto library initialisation failed: out of memory");
    }
}

template <class Exception> void Report(const Exception& e) noexcept {
    const char* reason = "out of memory";
    try {
        reason = e.what();
    } catch (...) {
    }
    WriteReason(reason);
}

} // namespace

void ReportEscapedCryptoException() noexcept {
    try {
        throw;
    } catch (const Crypto_wrapper_load_library_Failed& e) {
        Report(e);
    } catch (const Crypto_wrapper_load_function_Failed& e) {
        Report(e);
    } catch (const Crypto_wrapper_unload_library_Failed& e) {
        Report(e);
    } catch (const OpenSSLError& e) {
        Report(e);
    } catch (const OpenSSLNotInitialized& e) {
        Report(e);
    } catch (const std::bad_alloc& e) {
        Report(e);
    } catch (...) {
        WriteReason("unknown exception");
    }
}
