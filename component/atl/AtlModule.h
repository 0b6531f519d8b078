// The DLL module: object map, registration and the lock count.
#pragma once

#include "AtlThreading.h"

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, void** ppv);

struct _ATL_REGMAP_ENTRY {
    const char* szKey; // null ends the list
    const char* szData;
};

struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid; // null ends the map
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    HRESULT(WINAPI* pfnGetClassObject)
    (_ATL_CREATORFUNC* pfnCreateInstance, REFIID riid, void** ppv);
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF; // the cached class factory, made on first use
};

// Per-user registration: while set, what the scripts address to
// HKEY_CLASSES_ROOT goes to HKEY_CURRENT_USER\Software\Classes.
HRESULT AtlSetPerUserRegistration(bool bEnable);
HRESULT AtlGetPerUserRegistration(bool* pbEnabled);

class CAtlModule {
public:
    CAtlModule() noexcept;
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    LONG Lock() noexcept { return InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() noexcept { return InterlockedDecrement(&m_nLockCnt); }
    // Read atomically: other threads lock and unlock the module meanwhile.
    LONG GetLockCount() const noexcept { return __atomic_load_n(&m_nLockCnt, __ATOMIC_ACQUIRE); }

    // Critical section, object map and instance handle; FALSE when the
    // critical section cannot be made.
    bool Init(_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInst) noexcept;
    void Term() noexcept;

    HINSTANCE GetModuleInstance() const noexcept;
    // The full path of the module file; E_FAIL when it cannot be formed.
    HRESULT GetModulePath(char* buffer, DWORD size) const noexcept;

    // Runs the registration script of REGISTRY resource nResID with the
    // variables Module and Module_Raw and those of pMapEntries.
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                       const _ATL_REGMAP_ENTRY* pMapEntries = nullptr) noexcept;
    // The same without the Module variables (the AppID script).
    HRESULT UpdateRegistryFromResourceVariables(UINT nResID, BOOL bRegister,
                                                const _ATL_REGMAP_ENTRY* pMapEntries) noexcept;

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept;
    HRESULT RegisterServer(BOOL bRegTypeLib) noexcept;
    HRESULT UnregisterServer(BOOL bUnRegTypeLib) noexcept;
    // Removes this registry view's class keys and this build's type-library
    // file only.
    HRESULT UnregisterOwnView(BOOL bUnRegTypeLib, bool perUser) noexcept;

    CComCriticalSection& GetCriticalSection() noexcept { return m_csStaticDataInitType; }

protected:
    virtual HRESULT UpdateAppIdRegistry(BOOL bRegister) noexcept = 0;

private:
    LONG m_nLockCnt;
    CComCriticalSection m_csStaticDataInitType;
    bool m_bCsInitialized;
    _ATL_OBJMAP_ENTRY* m_pObjMap;
    HINSTANCE m_hInst;
};

extern CAtlModule* _pAtlModule;

template <class T> class CAtlDllModuleT : public CAtlModule {
public:
    BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) noexcept {
        if (dwReason == DLL_PROCESS_ATTACH)
            return Init(T::GetObjectMap(), hInstance) ? TRUE : FALSE;
        if (dwReason == DLL_PROCESS_DETACH)
            Term();
        return TRUE;
    }
    HRESULT DllCanUnloadNow() noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept {
        return GetClassObject(rclsid, riid, ppv);
    }
    HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) noexcept {
        return RegisterServer(bRegTypeLib);
    }
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) noexcept {
        return UnregisterServer(bUnRegTypeLib);
    }

protected:
    HRESULT UpdateAppIdRegistry(BOOL bRegister) noexcept override {
        return T::UpdateRegistryAppId(bRegister);
    }
};

#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                                            \
    static HRESULT WINAPI UpdateRegistryAppId(BOOL bRegister) noexcept {                           \
        _ATL_REGMAP_ENTRY aMapEntries[] = {{"APPID", appid}, {nullptr, nullptr}};                  \
        return _pAtlModule->UpdateRegistryFromResourceVariables(resid, bRegister, aMapEntries);    \
    }

#define DECLARE_REGISTRY_RESOURCEID(x)                                                             \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) noexcept {                                \
        return _pAtlModule->UpdateRegistryFromResource(x, bRegister);                              \
    }
