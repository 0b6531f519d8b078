// Task memory, GUID text and the COM runtime.
#ifndef TRAVIN_PLATFORM_OBJBASE_H
#define TRAVIN_PLATFORM_OBJBASE_H

#include <unknwn.h>

// ---------------------------------------------------------------- task memory, GUID text
TRAVIN_WINAPI LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb);
// The counterpart of CoTaskMemAlloc, also for memory that a COM call allocated and handed over.
// Don't mix it with free or delete.
TRAVIN_WINAPI void STDAPICALLTYPE CoTaskMemFree(LPVOID pv);

// cchMax counts characters, including the terminator. The braced form has 38 characters, so the
// buffer needs 39.
TRAVIN_WINAPI int STDAPICALLTYPE StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Allocates the text itself; the caller releases it with CoTaskMemFree, unlike StringFromGUID2,
// which fills a buffer of the caller's.
TRAVIN_WINAPI HRESULT STDAPICALLTYPE StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// ---------------------------------------------------------------- COM runtime
typedef enum tagCOINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    // Zero, so it can't be tested with &; multithreaded means that the COINIT_APARTMENTTHREADED
    // bit is absent.
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_INPROC_SERVER16 = 0x8,
    CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
// 0x1 | 0x2 | 0x4 | 0x10 = 0x17; the 16-bit server bit 0x8 is left out.
#define CLSCTX_ALL                                                                                 \
    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

struct _COSERVERINFO;
typedef struct _COSERVERINFO COSERVERINFO;

// The shapes of the two functions a COM server library exports, for casting what GetProcAddress
// returns.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)(void);

TRAVIN_WINAPI HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// Balances one successful CoInitialize or CoInitializeEx on the same thread, including one that
// returned S_FALSE because COM was already initialised.
TRAVIN_WINAPI void STDAPICALLTYPE CoUninitialize(void);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext,
                                                      COSERVERINFO* pvReserved, REFIID riid,
                                                      LPVOID* ppv);
// Shorthand for CoGetClassObject followed by IClassFactory::CreateInstance. The caller owns the
// reference returned in ppv.
TRAVIN_WINAPI HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter,
                                                      DWORD dwClsContext, REFIID riid, LPVOID* ppv);
TRAVIN_WINAPI void STDAPICALLTYPE CoFreeUnusedLibraries(void);

#endif // TRAVIN_PLATFORM_OBJBASE_H
