#include "TravinAtl.h"

#include "PlatformSeam.h"
#include "GuidText.h"
#include "Registrar.h"

#include <Win32Handles.h>

#include <string>
#include <vector>

// Lets code without a module reference, such as the class factory's LockServer, reach the module.
CAtlModule* _pAtlModule = nullptr;

namespace {

// Read afresh by each registration step, so it must not change between the steps of one run.
bool g_perUserRegistration = false;

// An object of the module, for finding the module from its own address.
const char g_moduleMarker = 0;

const DWORD kMaxModulePath = 32768;

// Uses a heap buffer of the full size and turns a failed allocation into an HRESULT, because
// nothing may be thrown from here. On success path holds a null-terminated string followed by
// unused zeros.
HRESULT ModulePath(const CAtlModule& module, std::vector<char>& path) noexcept {
    try {
        path.assign(kMaxModulePath, '\0');
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return module.GetModulePath(path.data(), kMaxModulePath);
}

} // namespace

HRESULT AtlSetPerUserRegistration(bool bEnable) {
    g_perUserRegistration = bEnable;
    return S_OK;
}

HRESULT AtlGetPerUserRegistration(bool* pbEnabled) {
    if (pbEnabled == nullptr)
        return E_POINTER;
    *pbEnabled = g_perUserRegistration;
    return S_OK;
}

// Only sets the module pointer: the rest is zero before any constructor runs
// and is set up by Init from the entry routine, whichever runs first.
CAtlModule::CAtlModule() noexcept {
    _pAtlModule = this;
}

bool CAtlModule::Init(_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInst) noexcept {
    _pAtlModule = this;
    // A repeated Init must not initialise the critical section again, but it still takes over the
    // new map and instance.
    if (!m_bCsInitialized) {
        if (FAILED(m_csStaticDataInitType.Init()))
            return false;
        m_bCsInitialized = true;
    }
    m_pObjMap = pObjMap;
    m_hInst = hInst;
    return true;
}

// The flag makes a second call, or one without a successful Init, do nothing. Factories go before
// the critical section that guards their slots, and a later Init can set the module up again.
void CAtlModule::Term() noexcept {
    if (!m_bCsInitialized)
        return;
    if (m_pObjMap != nullptr) {
        for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry->pclsid != nullptr; ++entry) {
            // The slot is cleared while the holder still has the pointer, so it is already null
            // when the holder goes out of scope at the end of the pass.
            AutoCom<IUnknown> factory(entry->pCF);
            entry->pCF = nullptr;
        }
    }
    m_csStaticDataInitType.Term();
    m_bCsInitialized = false;
}

HINSTANCE CAtlModule::GetModuleInstance() const noexcept {
    if (m_hInst != nullptr)
        return m_hInst;
    // Before Init has stored an instance, the module is found from the address of a static object
    // inside it. The unchanged-refcount flag means there is no reference to give back.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            &g_moduleMarker, &module))
        return nullptr;
    return module;
}

HRESULT CAtlModule::GetModulePath(char* buffer, DWORD size) const noexcept {
    HINSTANCE module = GetModuleInstance();
    if (module == nullptr || buffer == nullptr || size == 0)
        return E_FAIL;
    DWORD length = GetModuleFileNameA(module, buffer, size);
    // GetModuleFileNameA returns the buffer size when it had to cut the path. With a size of 10, a
    // path of 9 characters returns 9 and fits with its terminator, while a longer one returns 10
    // and is rejected.
    if (length == 0 || length >= size)
        return E_FAIL;
    return S_OK;
}

HRESULT CAtlModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (m_pObjMap == nullptr || !m_bCsInitialized)
        return CLASS_E_CLASSNOTAVAILABLE;
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry->pclsid != nullptr; ++entry) {
        if (!IsEqualGUID(*entry->pclsid, rclsid))
            continue;
        // The factory is made once, under the lock; once made it is found
        // without it.
        IUnknown* factory = __atomic_load_n(&entry->pCF, __ATOMIC_ACQUIRE);
        if (factory == nullptr) {
            CComCritSecLock<CComCriticalSection> lock(m_csStaticDataInitType);
            factory = entry->pCF;
            if (factory == nullptr) {
                HRESULT hr = entry->pfnGetClassObject(entry->pfnCreateInstance, IID_IUnknown,
                                                      reinterpret_cast<void**>(&factory));
                if (FAILED(hr))
                    return hr;
                __atomic_store_n(&entry->pCF, factory, __ATOMIC_RELEASE);
            }
        }
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

namespace {

// Loads a script, defines its replacements and only then runs it, since the registrar needs the
// values while processing the text. A null modulePath leaves out both module replacements.
HRESULT RunScript(HINSTANCE module, UINT nResID, BOOL bRegister,
                  const _ATL_REGMAP_ENTRY* pMapEntries, const char* modulePath) noexcept {
    try {
        std::string script;
        HRESULT hr = travin::seam::LoadRegistryScript(module, nResID, script);
        if (FAILED(hr))
            return hr;
        travin::atl::Registrar registrar;
        bool perUser = false;
        AtlGetPerUserRegistration(&perUser);
        registrar.SetPerUser(perUser);
        if (modulePath != nullptr) {
            // Module goes between single quotes in the scripts.
            std::string escaped;
            // Doubles each single quote, so C:\it's\a.dll is added as C:\it''s\a.dll. Module_Raw
            // below keeps the path unchanged for use outside quotes.
            for (const char* p = modulePath; *p != '\0'; ++p) {
                escaped += *p;
                if (*p == '\'')
                    escaped += '\'';
            }
            registrar.AddReplacement("Module", escaped);
            registrar.AddReplacement("Module_Raw", modulePath);
        }
        // The map may be null and otherwise ends at a null szKey. A null szData becomes empty
        // text.
        for (; pMapEntries != nullptr && pMapEntries->szKey != nullptr; ++pMapEntries)
            registrar.AddReplacement(pMapEntries->szKey,
                                     pMapEntries->szData ? pMapEntries->szData : "");
        return bRegister ? registrar.Register(script) : registrar.Unregister(script);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace

HRESULT CAtlModule::UpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                               const _ATL_REGMAP_ENTRY* pMapEntries) noexcept {
    std::vector<char> path;
    HRESULT hr = ModulePath(*this, path);
    if (FAILED(hr))
        return hr;
    return RunScript(GetModuleInstance(), nResID, bRegister, pMapEntries, path.data());
}

// For scripts that do not refer to the module's path: the path is not looked up, so that lookup
// cannot make the call fail.
HRESULT
CAtlModule::UpdateRegistryFromResourceVariables(UINT nResID, BOOL bRegister,
                                                const _ATL_REGMAP_ENTRY* pMapEntries) noexcept {
    return RunScript(GetModuleInstance(), nResID, bRegister, pMapEntries, nullptr);
}

namespace {

// Sets the thread locale to the system default and gives the old one back.
class SystemLocaleScope {
public:
    // The member initialiser reads the old locale before the body replaces it; the destructor puts
    // it back on every return path.
    SystemLocaleScope() : m_saved(travin::seam::GetThreadLocale()) {
        travin::seam::SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    }
    ~SystemLocaleScope() { travin::seam::SetThreadLocale(m_saved); }
    // A copy would restore the saved locale a second time, possibly after later code had changed
    // it.
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID m_saved;
};

} // namespace

// Goes from AppID to classes to type library and stops at the first failure. Entries already
// written stay in place; DllInstall responds to a failed registration by unregistering.
HRESULT CAtlModule::RegisterServer(BOOL bRegTypeLib) noexcept {
    SystemLocaleScope locale;
    HRESULT hr = UpdateAppIdRegistry(TRUE);
    if (FAILED(hr))
        return hr;
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry != nullptr && entry->pclsid != nullptr;
         ++entry) {
        hr = entry->pfnUpdateRegistry(TRUE);
        if (FAILED(hr))
            return hr;
    }
    if (bRegTypeLib) {
        std::vector<char> path;
        hr = ModulePath(*this, path);
        if (FAILED(hr))
            return hr;
        bool perUser = false;
        AtlGetPerUserRegistration(&perUser);
        hr = travin::seam::RegisterTypeLibrary(GetModuleInstance(), path.data(), perUser);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The narrow form of unregistering: it deletes the CLSID key of each mapped class and, if asked,
// the type library entry for this file, and leaves the AppID and the class scripts alone.
HRESULT CAtlModule::UnregisterOwnView(BOOL bUnRegTypeLib, bool perUser) noexcept {
    travin::atl::ClassesRoot root;
    LONG res = root.Open(perUser, false);
    // With no classes root there is nothing to remove, so this counts as success.
    if (res == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (res != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(res));
    try {
        for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry != nullptr && entry->pclsid != nullptr;
             ++entry) {
            const std::string key = "CLSID\\" + travin::atl::GuidText(*entry->pclsid);
            res = travin::atl::RecurseDeleteKey(root.get(), key.c_str());
            // A key that is already gone is accepted, which lets an interrupted or repeated
            // removal run to the end.
            if (res != ERROR_SUCCESS && res != ERROR_FILE_NOT_FOUND)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(res));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!bUnRegTypeLib)
        return S_OK;
    std::vector<char> path;
    HRESULT hr = ModulePath(*this, path);
    if (FAILED(hr))
        return hr;
    return travin::seam::UnregisterOwnTypeLibraryFile(GetModuleInstance(), path.data(), perUser);
}

HRESULT CAtlModule::UnregisterServer(BOOL bUnRegTypeLib) noexcept {
    SystemLocaleScope locale;
    HRESULT hr;
    {
        // The build of the other word size, registered in the other registry
        // view, keeps the keys that both views share (ProgIDs, AppID, type
        // library, interfaces): only this view's class keys go.
        bool perUser = false;
        AtlGetPerUserRegistration(&perUser);
        for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry != nullptr && entry->pclsid != nullptr;
             ++entry) {
            // One class found in the other view is enough to switch the whole run to the narrow
            // form. The check runs before anything is deleted, so the shared keys are still
            // complete at that point.
            if (travin::seam::OtherViewRegistersClass(*entry->pclsid, perUser))
                return UnregisterOwnView(bUnRegTypeLib, perUser);
        }
    }
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry != nullptr && entry->pclsid != nullptr;
         ++entry) {
        hr = entry->pfnUpdateRegistry(FALSE);
        if (FAILED(hr))
            return hr;
    }
    if (bUnRegTypeLib) {
        std::vector<char> path;
        hr = ModulePath(*this, path);
        if (FAILED(hr))
            return hr;
        bool perUser = false;
        AtlGetPerUserRegistration(&perUser);
        hr = travin::seam::UnregisterTypeLibrary(GetModuleInstance(), path.data(), perUser);
        if (FAILED(hr))
            return hr;
    }
    // The AppID goes last, whereas RegisterServer writes it first. It is reached only after the
    // steps before it have succeeded.
    return UpdateAppIdRegistry(FALSE);
}
