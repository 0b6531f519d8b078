// Last error, text conversion, debug output, environment, modules, threads
// and locales.
#ifndef TRAVIN_PLATFORM_WINBASE_H
#define TRAVIN_PLATFORM_WINBASE_H

#include <wtypes.h>

// ---------------------------------------------------------------- last error
TRAVIN_WINAPI DWORD WINAPI GetLastError(void);
// The value belongs to the calling thread. Read GetLastError straight after the failing call,
// since later calls may replace it.
TRAVIN_WINAPI void WINAPI SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------- text
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
// Makes malformed input fail the conversion instead of being replaced or dropped;
// WC_ERR_INVALID_CHARS does the same in the other direction.
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// Usually called twice: with cchWideChar = 0 it returns the size needed, then it fills the buffer.
// A cbMultiByte of -1 reads to the terminator and counts it, so "abc" gives 4; with a length of 3
// the result is 3 and has no terminator.
TRAVIN_WINAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                                             int cbMultiByte, LPWSTR lpWideCharStr,
                                             int cchWideChar);
// The Win32 contract requires the last two arguments to be null with CP_UTF8, which can express
// every valid character and needs no default.
TRAVIN_WINAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr,
                                             int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                             LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);
TRAVIN_WINAPI int WINAPI lstrlenA(LPCSTR lpString);
TRAVIN_WINAPI int WINAPI lstrlenW(LPCWSTR lpString);
TRAVIN_WINAPI int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

// ---------------------------------------------------------------- debug output, environment
TRAVIN_WINAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
TRAVIN_WINAPI void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);

// The result has two meanings. For the value "abc", a buffer of 4 returns 3, the length without
// the terminator; a buffer of 2 returns 4, the size needed. Zero means either failure or an empty
// value, which GetLastError tells apart.
TRAVIN_WINAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
TRAVIN_WINAPI BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// Counts the terminator on success too, unlike GetEnvironmentVariableA. A result above nSize means
// the buffer was too small.
TRAVIN_WINAPI DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);

// ---------------------------------------------------------------- modules
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
// These values overlap those of the LoadLibraryExA flags above: 0x2 is LOAD_LIBRARY_AS_DATAFILE
// there and UNCHANGED_REFCOUNT here. Don't pass one set to the other function.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// Flags of LoadLibraryExA: the LOAD_LIBRARY_SEARCH_* and
// LOAD_WITH_ALTERED_SEARCH_PATH flags load as LoadLibraryA does; the data-file
// and image-resource flags fail with ERROR_INVALID_PARAMETER.
TRAVIN_WINAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
TRAVIN_WINAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
TRAVIN_WINAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
TRAVIN_WINAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// When the path doesn't fit, it is cut short and the result equals nSize, so a result of nSize
// calls for a larger buffer.
TRAVIN_WINAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
TRAVIN_WINAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// Adds a reference to be balanced by FreeLibrary, unless UNCHANGED_REFCOUNT or PIN is given. With
// FROM_ADDRESS, lpModuleName is not text but an address inside the module, which is how the macro
// below finds the module it is compiled into.
TRAVIN_WINAPI BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);

// Runs fn(module, DLL_PROCESS_ATTACH, nullptr) when the module is loaded and
// fn(module, DLL_PROCESS_DETACH, nullptr) when it is unloaded.
#define TRAVIN_DLL_ENTRY_POINT(fn)                                                                 \
    namespace {                                                                                    \
    struct TravinDllEntryPoint {                                                                   \
        HMODULE m_module = nullptr;                                                                \
        TravinDllEntryPoint() {                                                                    \
            GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |                            \
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,                   \
                               reinterpret_cast<LPCSTR>(&TravinDllEntryPoint::Anchor), &m_module); \
            (void)fn(static_cast<HINSTANCE>(m_module), DLL_PROCESS_ATTACH, nullptr);               \
        }                                                                                          \
        ~TravinDllEntryPoint() {                                                                   \
            (void)fn(static_cast<HINSTANCE>(m_module), DLL_PROCESS_DETACH, nullptr);               \
        }                                                                                          \
        static void Anchor() {}                                                                    \
    };                                                                                             \
    TravinDllEntryPoint g_travinDllEntryPoint;                                                     \
    }

// ---------------------------------------------------------------- threads
typedef struct _RTL_CRITICAL_SECTION {
    // Room for the lock's state, whose real form is hidden from callers. The size and alignment
    // are part of the binary interface. Don't copy or move an initialised section; other threads
    // use it by address.
    alignas(16) unsigned char Opaque[64];
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *PRTL_CRITICAL_SECTION, *PCRITICAL_SECTION,
    *LPCRITICAL_SECTION;

TRAVIN_WINAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TRAVIN_WINAPI BOOL WINAPI
InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
// The owning thread may enter again without blocking, and leaves as many times as it entered.
// Initialise the section first and delete it when no thread holds it.
TRAVIN_WINAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TRAVIN_WINAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TRAVIN_WINAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TRAVIN_WINAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

TRAVIN_WINAPI DWORD WINAPI GetCurrentThreadId(void);
TRAVIN_WINAPI DWORD WINAPI GetCurrentProcessId(void);
TRAVIN_WINAPI void WINAPI Sleep(DWORD dwMilliseconds);

// Returns the value after the change, as does InterlockedDecrement. A reference count going from 1
// to 0 therefore yields 0, and the thread that sees it knows it dropped the last reference.
inline LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition, unlike the increment above: adding 3 to 5 stores 8 and
// returns 5.
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
// Stores exchange only if the target equals comparand, and returns what the target held before.
// The caller detects success by comparing the result with the comparand it passed.
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
    // comparand is a local copy that the builtin overwrites with the current value on a mismatch;
    // on a match it already equals the old value. The argument false asks for the strong form,
    // which doesn't fail without a real difference.
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    // Holds the old value on both paths: with 7 in the target and comparand 5, nothing is stored
    // and 7 is returned.
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// The same scheme for pointers, often used to publish a shared object once: a null result with a
// null comparand means this thread's pointer was installed.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange,
                                               PVOID comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

// ---------------------------------------------------------------- locales
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SORT_DEFAULT 0x0
// The sublanguage goes above bit 10: English (0x09) with sublanguage 1 gives 0x0400 | 0x09 =
// 0x0409.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
// The sort order sits above the 16 bits of the language, so with SORT_DEFAULT the locale id equals
// the language id.
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANG_SYSTEM_DEFAULT (MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT))
#define LANG_USER_DEFAULT (MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT))
// Works out to 0x0800, and LOCALE_USER_DEFAULT to 0x0400. These are placeholders for a default, so
// they don't compare equal to the actual id, such as 0x0409.
#define LOCALE_SYSTEM_DEFAULT (MAKELCID(LANG_SYSTEM_DEFAULT, SORT_DEFAULT))
#define LOCALE_USER_DEFAULT (MAKELCID(LANG_USER_DEFAULT, SORT_DEFAULT))

// Each thread starts with the user default locale (0x0409 here).
TRAVIN_WINAPI LCID WINAPI GetThreadLocale(void);
// Changes the calling thread only; other threads keep their own locale.
TRAVIN_WINAPI BOOL WINAPI SetThreadLocale(LCID Locale);
TRAVIN_WINAPI LCID WINAPI GetUserDefaultLCID(void);

#endif // TRAVIN_PLATFORM_WINBASE_H
