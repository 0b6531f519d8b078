#include "CryptoPreamble.h"

#include "ClientSettings.h"
#include "DiagnosticLines.h"
#include "OpenSSLErrors.h"
#include "OpenSSLLifecycle.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_prepared{false};

// Preparations run one at a time: one appends to PATH while another's
// library load walks the environment table otherwise.
std::mutex& PreparationMutex() {
    static std::mutex mutex;
    return mutex;
}

constexpr DWORD kPathBufferChars = 0x7fff;
// A PATH that keeps growing while it is read is given up after this many reads.
constexpr int kPathReadAttempts = 4;

// The crypto library is never unloaded and keeps pointers into this module
// (its callbacks, the names it was given), so the module must stay loaded as
// well once the library has seen it: a host's FreeLibrary would otherwise
// leave the library pointing into unmapped code.
void KeepModuleLoaded() {
    static bool pinned = false;
    if (pinned) {
        return;
    }
    HMODULE module = nullptr;
    pinned =
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&g_prepared), &module) != FALSE;
}

// The exception that the last failed preparation on this thread let out.
thread_local std::exception_ptr t_preparationFailure;

// The preparation proper; PrepareCryptoOnce records what escapes it.
void Prepare() {
    std::lock_guard<std::mutex> serialised(PreparationMutex());
    if (g_prepared.load(std::memory_order_acquire)) {
        return;
    }
    AppendClientFolderToPath();
    KeepModuleLoaded();
    try {
        InitializeOpenSSL(true);
    } catch (const CRYPTO_set_mem_functions_Failed&) {
        // The library keeps what it had got to; it stays uninitialised.
    }
    g_prepared.store(true, std::memory_order_release);
}

} // namespace

bool IsCryptoPrepared() noexcept {
    return g_prepared.load(std::memory_order_acquire);
}

void AppendClientFolderToPath() {
    const std::string folder = GetQuellonClientFolder();
    if (folder.empty()) {
        OutputDebugStringA(diagnostics::kNoClientFolder);
        return;
    }

    // A value that does not fit is read again with a buffer of the size
    // reported, so no old entry is lost.
    std::vector<char> buffer(kPathBufferChars);
    DWORD stored = 0;
    for (int attempt = 0;; ++attempt) {
        stored = GetEnvironmentVariableA("PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
        if (stored < buffer.size()) {
            break;
        }
        if (attempt + 1 == kPathReadAttempts) {
            OutputDebugStringA(diagnostics::kOldPathUnreadable);
            return;
        }
        buffer.assign(static_cast<std::size_t>(stored) + 1, '\0');
    }

    std::string newPath;
    if (stored == 0) {
        OutputDebugStringA(diagnostics::kOldPathUnreadable);
        newPath = folder;
    } else {
        newPath.reserve(stored + 1 + folder.size());
        newPath.assign(buffer.data(), stored);
        newPath += ';';
        newPath += folder;
    }
    if (!SetEnvironmentVariableA("PATH", newPath.c_str())) {
        OutputDebugStringA(diagnostics::kNewPathUnset);
    }
}

void PrepareCryptoOnce() {
    if (g_prepared.load(std::memory_order_acquire)) {
        return;
    }
    try {
        Prepare();
    } catch (...) {
        t_preparationFailure = std::current_exception();
        throw;
    }
}

bool IsPreparationFailure(const std::exception_ptr& exception) noexcept {
    return exception != nullptr && exception == t_preparationFailure;
}

void ForgetPreparationFailure() noexcept {
    t_preparationFailure = nullptr;
}
