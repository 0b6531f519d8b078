// Critical sections, thread and process ids, per-thread locale.
#include <windows.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

// The mutex is built in place inside the caller's CRITICAL_SECTION, so it has to fit there.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque),
              "CRITICAL_SECTION too small for a mutex");
static_assert(alignof(pthread_mutex_t) <= 16, "CRITICAL_SECTION under-aligned");

pthread_mutex_t* mutexOf(LPCRITICAL_SECTION cs) {
    return reinterpret_cast<pthread_mutex_t*>(cs->Opaque);
}

// The mutex is recursive because a thread may enter a critical section it already holds; a plain
// mutex would block it against itself.
bool initRecursive(LPCRITICAL_SECTION cs) {
    if (cs == nullptr) {
        return false;
    }
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return false;
    }
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    auto* m = new (cs->Opaque) pthread_mutex_t;
    const int rc = pthread_mutex_init(m, &attr);
    // The attributes matter only during pthread_mutex_init, so they can go whether or not it
    // succeeded.
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
}

constexpr LCID kUserDefaultLcid = 0x0409;
thread_local LCID tlsLocale = kUserDefaultLcid;

} // namespace

EXTERN_C void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    initRecursive(lpCriticalSection);
}

// The spin count is ignored. A null pointer is reported with the same error as a failed mutex
// set-up.
EXTERN_C BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                           DWORD) {
    if (!initRecursive(lpCriticalSection)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_lock(mutexOf(lpCriticalSection));
}

// Also succeeds when the calling thread already holds the section, and such an entry needs its own
// LeaveCriticalSection.
EXTERN_C BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return pthread_mutex_trylock(mutexOf(lpCriticalSection)) == 0 ? TRUE : FALSE;
}

EXTERN_C void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_unlock(mutexOf(lpCriticalSection));
}

EXTERN_C void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (lpCriticalSection != nullptr) {
        pthread_mutex_destroy(mutexOf(lpCriticalSection));
    }
}

EXTERN_C DWORD WINAPI GetCurrentThreadId(void) {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

EXTERN_C DWORD WINAPI GetCurrentProcessId(void) {
    return static_cast<DWORD>(::getpid());
}

EXTERN_C void WINAPI Sleep(DWORD dwMilliseconds) {
    timespec ts;
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a whole second
    // or more.
    ts.tv_sec = static_cast<time_t>(dwMilliseconds / 1000);
    ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
    // waits only for the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

EXTERN_C LCID WINAPI GetThreadLocale(void) {
    return tlsLocale;
}

EXTERN_C BOOL WINAPI SetThreadLocale(LCID Locale) {
    // The placeholder is resolved before it is stored, so GetThreadLocale returns the actual id.
    // Other values are stored as given, for this thread only.
    if (Locale == LOCALE_USER_DEFAULT) {
        Locale = kUserDefaultLcid;
    }
    tlsLocale = Locale;
    return TRUE;
}

EXTERN_C LCID WINAPI GetUserDefaultLCID(void) {
    return kUserDefaultLcid;
}
