/*
 * Brings the crypto library into the requested FIPS or default mode and supplies its threading
 * callbacks. InitializeOpenSSL does everything under one critical section: it cleans up if the
 * mode differs, loads and sets up the matching library, then switches the mode. Each library file
 * keeps its own lock table and first-use flag across such changes. The locking callback does not
 * take the lifecycle section; it finds the current table through an atomic pointer.
 */
#include "OpenSSLLifecycle.h"

#include "CryptoWrapper.h"
#include "OpenSSLErrors.h"
#include "TlsInitialization.h"

#include <TravinBuildConfig.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

const unsigned char kFipsAccessValue[] = {TRAVIN_FIPS_ACCESS_VALUE_BYTES};
static_assert(sizeof kFipsAccessValue == TRAVIN_FIPS_ACCESS_VALUE_LENGTH,
              "the FIPS access value has its configured length");

const unsigned long kAcceptedFipsCode = 102;
const int kSeedingRounds = 3;
const char kNoPathText[] = "(no memory for the library path)";

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { EnterCriticalSection(&m_section); }
    void leave() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// Enters on construction and leaves on destruction, so the section is also left when
// initialisation throws.
class Hold {
public:
    explicit Hold(CriticalSection& section) : m_section(section) { m_section.enter(); }
    ~Hold() { m_section.leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CriticalSection& m_section;
};

// One critical section per library lock, and for each the section that the
// thread now holding the lock entered (null while the lock is free).
class LockTable {
public:
    // A negative count becomes 0, which gives empty arrays and makes lock and unlock ignore every
    // number.
    explicit LockTable(int count)
        : m_count(count > 0 ? count : 0), m_sections(new CRITICAL_SECTION[m_count]),
          m_holders(new std::atomic<CRITICAL_SECTION*>[m_count]) {
        for (int n = 0; n < m_count; ++n) {
            InitializeCriticalSection(&m_sections[n]);
            m_holders[n].store(nullptr, std::memory_order_relaxed);
        }
    }
    ~LockTable() {
        for (int n = 0; n < m_count; ++n) {
            DeleteCriticalSection(&m_sections[n]);
        }
    }
    LockTable(const LockTable&) = delete;
    LockTable& operator=(const LockTable&) = delete;

    void lock(int n) {
        if (n < 0 || n >= m_count) {
            return;
        }
        // Entering first makes this thread the owner before it touches the holder. If it locks 5
        // twice, the second entry raises the section's depth to 2, the exchange returns the
        // earlier holder, and leaving brings the depth back to 1.
        EnterCriticalSection(&m_sections[n]);
        CRITICAL_SECTION* earlier = m_holders[n].exchange(&m_sections[n]);
        if (earlier != nullptr) {
            // The same thread locked n again: one unlock frees it.
            LeaveCriticalSection(earlier);
        }
    }
    void unlock(int n) {
        if (n < 0 || n >= m_count) {
            return;
        }
        // The holder is cleared before the section is left; otherwise the next owner could find
        // the old value and leave its own section too early. Unlocking a free lock finds null and
        // does nothing.
        CRITICAL_SECTION* held = m_holders[n].exchange(nullptr);
        if (held != nullptr) {
            LeaveCriticalSection(held);
        }
    }

private:
    // Declared before the arrays because their initialisers use it, and members are initialised in
    // declaration order.
    int m_count;
    std::unique_ptr<CRITICAL_SECTION[]> m_sections;
    std::unique_ptr<std::atomic<CRITICAL_SECTION*>[]> m_holders;
};

// Atomic because library threads read it in the locking callback while an initialisation may
// replace it.
std::atomic<LockTable*> g_tableInUse{nullptr};

// What is kept for each of the two library files.
struct LibraryFileState {
    bool initializedBefore = false;
    std::unique_ptr<LockTable> table;

    LibraryFileState() = default;
    LibraryFileState(const LibraryFileState&) = delete;
    LibraryFileState& operator=(const LibraryFileState&) = delete;
    ~LibraryFileState() {
        LockTable* mine = table.get();
        // Runs before the table member is destroyed, so later callbacks find null. The exchange
        // succeeds only if this table is still the current one, which leaves the other file's
        // table in use.
        g_tableInUse.compare_exchange_strong(mine, nullptr);
    }
};

// Constructed when the component is loaded, before any caller can run.
CriticalSection g_lifecycleLock;
bool g_initialized = false;
int g_fullInitializations = 0;
// Index 0 is the FIPS library and 1 the default one, as FileState maps them.
LibraryFileState g_files[2];

LibraryFileState& FileState(bool fipsMode) {
    return g_files[fipsMode ? 0 : 1];
}

// Translates the loader's status into exceptions, with a fixed text in place of the path when its
// allocation failed.
void LoadLibraryOrThrow(bool fipsMode) {
    crypto_wrapper_status status{};
    crypto_wrapper_load(&status, fipsMode ? 1 : 0);
    const char* path = status.library_path != nullptr ? status.library_path : kNoPathText;
    switch (status.code) {
    case crypto_wrapper_ok:
        return;
    case crypto_wrapper_library_not_loaded:
        throw Crypto_wrapper_load_library_Failed(path, status.message);
    case crypto_wrapper_function_missing:
        throw Crypto_wrapper_load_function_Failed(status.function_name, path);
    default:
        throw Crypto_wrapper_unload_library_Failed(path);
    }
}

void InitializeFully(bool fipsMode) {
    LoadLibraryOrThrow(fipsMode);
    LibraryFileState& file = FileState(fipsMode);
    if (!file.initializedBefore) {
        // The library accepts its memory functions only before its first allocation. A file
        // initialised earlier stays in the process, so the call is skipped on a return to it.
        if (CRYPTO_set_mem_functions(std::malloc, std::realloc, std::free) == 0) {
            throw CRYPTO_set_mem_functions_Failed();
        }
    }
    // Kept for reuse when the mode returns to this file; the size comes from the library just
    // loaded.
    if (!file.table) {
        file.table = std::make_unique<LockTable>(CRYPTO_num_locks());
    }
    // Published before the callback is installed, because the callback ignores locks while no
    // table is set.
    g_tableInUse.store(file.table.get());

    CRYPTO_set_locking_callback(OpenSSLLockingCallback);
    CRYPTO_set_id_callback(OpenSSLThreadIdCallback);
    ERR_load_SSL_strings();
    SSL_library_init();
    ERR_load_crypto_strings();
    OPENSSL_add_all_algorithms_noconf();
    for (int round = 0; round < kSeedingRounds; ++round) {
        // Tested before each poll, so a seeded generator is not polled at all and an unseeded one
        // at most three times.
        if (RAND_status() != 0) {
            break;
        }
        RAND_poll();
    }
    std::atexit(CleanupOpenSSL);
    // Set only after all steps that can throw, so a failed attempt leaves the state uninitialised
    // and the next call starts over.
    g_initialized = true;
    file.initializedBefore = true;
    ++g_fullInitializations;
}

void SwitchFipsMode(bool fipsMode) {
    if ((FIPS_mode() != 0) == fipsMode) {
        return;
    }
    const int result =
        VTL_FIPS_mode_set(fipsMode ? 1 : 0, kFipsAccessValue, TRAVIN_FIPS_ACCESS_VALUE_LENGTH);
    // A zero result is still accepted when turning FIPS on if the oldest queued error equals 102.
    // Short-circuiting means that the queue is read, and that entry removed, only in this case.
    const bool accepted = result != 0 || (fipsMode && ERR_get_error() == kAcceptedFipsCode);
    if (!accepted) {
        // Turns the mode off again before the failure is reported.
        VTL_FIPS_mode_set(0, kFipsAccessValue, TRAVIN_FIPS_ACCESS_VALUE_LENGTH);
        throw VTL_FIPS_mode_set_Failed();
    }
    if (!fipsMode) {
        // A null method makes the library choose its default generator at the next use.
        RAND_set_rand_method(nullptr);
    }
}

} // namespace

void InitializeOpenSSL(bool fipsMode) {
    Hold hold(g_lifecycleLock);
    // g_initialized is tested first because FIPS_mode needs a filled table slot. Cleanup has to
    // precede the new load, since afterwards the same entries would reach the other library. A
    // call for the mode already active changes nothing.
    if (g_initialized && (FIPS_mode() != 0) != fipsMode) {
        CleanupOpenSSL();
        g_initialized = false;
    }
    if (!g_initialized) {
        InitializeFully(fipsMode);
    }
    SwitchFipsMode(fipsMode);
}

void CheckOpenSSLInitialized() {
    bool initialized = false;
    {
        // The inner block leaves the section before the exception is thrown.
        Hold hold(g_lifecycleLock);
        initialized = g_initialized;
    }
    if (!initialized) {
        throw OpenSSLNotInitialized();
    }
}

void CleanupOpenSSL() {
    // A load that stopped at a missing name leaves later entries unbound.
    if (crypto_wrapper_is_bound(VtlCryptoIndex_EVP_cleanup)) {
        EVP_cleanup();
    }
    if (crypto_wrapper_is_bound(VtlCryptoIndex_ERR_remove_state)) {
        // Zero stands for the calling thread, so error queues of other threads are not removed
        // here.
        ERR_remove_state(0);
    }
    if (crypto_wrapper_is_bound(VtlCryptoIndex_ERR_free_strings)) {
        ERR_free_strings();
    }
    if (crypto_wrapper_is_bound(VtlCryptoIndex_CRYPTO_cleanup_all_ex_data)) {
        CRYPTO_cleanup_all_ex_data();
    }
}

void OpenSSLLockingCallback(int mode, int n, const char* /*file*/, int /*line*/) {
    LockTable* table = g_tableInUse.load();
    if (table == nullptr) {
        return;
    }
    // Bit 1 means lock. The read and write bits are ignored, so readers exclude each other too:
    // mode 5 locks and mode 6 unlocks.
    if ((mode & 1) != 0) {
        table->lock(n);
    } else {
        table->unlock(n);
    }
}

unsigned long OpenSSLThreadIdCallback() {
    // The library tells threads apart by this number, for instance to give each its own error
    // queue.
    return static_cast<unsigned long>(GetCurrentThreadId());
}

// Reads all fields under one hold so that they belong together. The table pointers are borrowed
// and stay owned by the file states.
OpenSSLLifecycleSnapshot GetOpenSSLLifecycleSnapshot() {
    Hold hold(g_lifecycleLock);
    OpenSSLLifecycleSnapshot snapshot{};
    snapshot.initialized = g_initialized;
    snapshot.fullInitializations = g_fullInitializations;
    snapshot.lockTableInUse = g_tableInUse.load();
    for (int i = 0; i < 2; ++i) {
        snapshot.lockTables[i] = g_files[i].table.get();
        snapshot.initializedBefore[i] = g_files[i].initializedBefore;
    }
    return snapshot;
}
