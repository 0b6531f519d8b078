// Threading models and critical sections.
#pragma once

#include <windows.h>

// Init and Term are explicit so that a failed creation can be reported as an HRESULT. Lock and
// Unlock are valid only between a successful Init and Term.
class CComCriticalSection {
public:
    HRESULT Init() noexcept {
        if (!InitializeCriticalSectionAndSpinCount(&m_sec, 0))
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    HRESULT Term() noexcept {
        DeleteCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Lock() noexcept {
        EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock() noexcept {
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }

private:
    CRITICAL_SECTION m_sec;
};

// Ties the critical section to the life of its object. Copying is deleted because a
// CRITICAL_SECTION must stay at its address and be deleted once.
class CComAutoCriticalSection {
public:
    CComAutoCriticalSection() { InitializeCriticalSection(&m_sec); }
    ~CComAutoCriticalSection() { DeleteCriticalSection(&m_sec); }
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;
    HRESULT Lock() noexcept {
        EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock() noexcept {
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }

private:
    CRITICAL_SECTION m_sec;
};

// The objects' model: they live in one apartment; an aggregate's own
// count needs no lock either.
class CComSingleThreadModel {
public:
    // Returns the new count, as the interlocked version does, so a result of zero from Decrement
    // means that the last reference is gone.
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++(*p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--(*p)); }
    // CComAggObject takes the model for its own count from this name.
    typedef CComSingleThreadModel ThreadModelNoCS;
};

class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
    typedef CComAutoCriticalSection AutoCriticalSection;
};

// Class factories and the module are reached from any thread.
typedef CComMultiThreadModel CComGlobalsThreadModel;

// Holds the section until the end of the scope, whichever way the scope is left. The section is
// kept by reference, so it has to outlive the lock.
template <class T> class CComCritSecLock {
public:
    explicit CComCritSecLock(T& cs) : m_cs(cs) { m_cs.Lock(); }
    ~CComCritSecLock() { m_cs.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    T& m_cs;
};
