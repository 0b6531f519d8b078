// The Windows side of the module's platform seam: registration scripts and
// the type library come from the DLL's own resources, the type library is
// registered with OLE Automation, and dispatch is answered by ITypeInfo.
#include "GuidText.h"
#include "PlatformSeam.h"
#include "TravinAtl.h"

#include <Win32Handles.h>

#include <cstdio>
#include <string>
#include <vector>

namespace travin {
namespace seam {

HRESULT LoadRegistryScript(HINSTANCE module, UINT resourceId, std::string& script) noexcept {
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(resourceId), "REGISTRY");
    if (resource == nullptr)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    DWORD size = SizeofResource(module, resource);
    HGLOBAL loaded = LoadResource(module, resource);
    const char* data = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data == nullptr)
        return HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError()
                                                      : ERROR_RESOURCE_DATA_NOT_FOUND);
    try {
        script.assign(data, size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

namespace {

// The module path as UTF-16, for the type-library calls.
HRESULT WidePath(const char* path, std::vector<OLECHAR>& wide) noexcept {
    if (path == nullptr)
        return E_FAIL;
    int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 0)
        return E_FAIL;
    try {
        wide.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length) != length)
        return E_FAIL;
    return S_OK;
}

// The folder of the module file, the type library's help folder.
std::vector<OLECHAR> FolderOf(const std::vector<OLECHAR>& path) {
    std::vector<OLECHAR> folder(path);
    size_t end = 0;
    for (size_t i = 0; i < folder.size() && folder[i] != 0; ++i) {
        if (folder[i] == L'\\' || folder[i] == L'/')
            end = i;
    }
    folder.resize(end);
    folder.push_back(0);
    return folder;
}

typedef HRESULT(WINAPI* RegisterForUserFunc)(ITypeLib*, OLECHAR*, OLECHAR*);
typedef HRESULT(WINAPI* UnregisterForUserFunc)(REFGUID, WORD, WORD, LCID, SYSKIND);

// Per-user type-library registration exists from Windows Vista on.
FARPROC OleAutomationEntry(const char* name) noexcept {
    HMODULE oleaut = GetModuleHandleA("oleaut32.dll");
    return oleaut != nullptr ? GetProcAddress(oleaut, name) : nullptr;
}

} // namespace

HRESULT RegisterTypeLibrary(HINSTANCE, const char* modulePath, bool perUser) noexcept {
    try {
        std::vector<OLECHAR> path;
        HRESULT hr = WidePath(modulePath, path);
        if (FAILED(hr))
            return hr;
        AutoCom<ITypeLib> lib;
        hr = LoadTypeLib(path.data(), lib.put());
        if (FAILED(hr))
            return hr;
        std::vector<OLECHAR> helpFolder = FolderOf(path);
        if (perUser) {
            auto forUser = reinterpret_cast<RegisterForUserFunc>(
                reinterpret_cast<void*>(OleAutomationEntry("RegisterTypeLibForUser")));
            if (forUser != nullptr)
                return forUser(lib.get(), path.data(), helpFolder.data());
        }
        return RegisterTypeLib(lib.get(), path.data(), helpFolder.data());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterTypeLibrary(HINSTANCE, const char* modulePath, bool perUser) noexcept {
    try {
        std::vector<OLECHAR> path;
        HRESULT hr = WidePath(modulePath, path);
        if (FAILED(hr))
            return hr;
        AutoCom<ITypeLib> lib;
        hr = LoadTypeLib(path.data(), lib.put());
        if (FAILED(hr))
            return hr;
        TLIBATTR* attr = nullptr;
        hr = lib.get()->GetLibAttr(&attr);
        if (FAILED(hr))
            return hr;
        GUID libid = attr->guid;
        WORD major = attr->wMajorVerNum;
        WORD minor = attr->wMinorVerNum;
        LCID lcid = attr->lcid;
        SYSKIND syskind = attr->syskind;
        lib.get()->ReleaseTLibAttr(attr);
        if (perUser) {
            auto forUser = reinterpret_cast<UnregisterForUserFunc>(
                reinterpret_cast<void*>(OleAutomationEntry("UnRegisterTypeLibForUser")));
            if (forUser != nullptr)
                return forUser(libid, major, minor, lcid, syskind);
        }
        return UnRegisterTypeLib(libid, major, minor, lcid, syskind);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

namespace {

// The root of the class keys: HKLM\Software\Classes, or the user's own.
HKEY ClassKeysRoot(bool perUser) noexcept {
    return perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

} // namespace

bool OtherViewRegistersClass(const CLSID& clsid, bool perUser) noexcept {
#ifdef _WIN64
    const REGSAM otherView = KEY_WOW64_32KEY;
#else
    // A 32-bit Windows has one view only.
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64)
        return false;
    const REGSAM otherView = KEY_WOW64_64KEY;
#endif
    try {
        const std::string path =
            "Software\\Classes\\CLSID\\" + travin::atl::GuidText(clsid) + "\\InprocServer32";
        AutoHKEY key;
        return RegOpenKeyExA(ClassKeysRoot(perUser), path.c_str(), 0, KEY_READ | otherView,
                             key.put()) == ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        // Keep the shared keys when in doubt.
        return true;
    }
}

HRESULT UnregisterOwnTypeLibraryFile(HINSTANCE, const char* modulePath, bool perUser) noexcept {
    try {
        std::vector<OLECHAR> path;
        HRESULT hr = WidePath(modulePath, path);
        if (FAILED(hr))
            return hr;
        AutoCom<ITypeLib> lib;
        hr = LoadTypeLib(path.data(), lib.put());
        if (FAILED(hr))
            return hr;
        TLIBATTR* attr = nullptr;
        hr = lib.get()->GetLibAttr(&attr);
        if (FAILED(hr))
            return hr;
        char version[64];
        std::snprintf(
            version, sizeof(version), "\\%x.%x\\%lx\\%s", static_cast<unsigned>(attr->wMajorVerNum),
            static_cast<unsigned>(attr->wMinorVerNum), static_cast<unsigned long>(attr->lcid),
            attr->syskind == SYS_WIN64 ? "win64" : "win32");
        const std::string key =
            "Software\\Classes\\TypeLib\\" + travin::atl::GuidText(attr->guid) + version;
        lib.get()->ReleaseTLibAttr(attr);
        const LONG res = RegDeleteKeyA(ClassKeysRoot(perUser), key.c_str());
        return res == ERROR_SUCCESS || res == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(res);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

LCID GetThreadLocale() noexcept {
    return ::GetThreadLocale();
}

void SetThreadLocale(LCID locale) noexcept {
    ::SetThreadLocale(locale);
}

} // namespace seam
} // namespace travin

// ---------------------------------------------------------------------------
// CComTypeInfoHolder over the registered type library

namespace {

// Holders whose type information is loaded; released when the module is
// unloaded, as the module's static objects are destroyed.
class LoadedHolders {
public:
    LoadedHolders() = default;
    LoadedHolders(const LoadedHolders&) = delete;
    LoadedHolders& operator=(const LoadedHolders&) = delete;
    ~LoadedHolders() {
        for (unsigned i = 0; i < m_count; ++i) {
            if (m_entries[i]->m_pInfo != nullptr) {
                m_entries[i]->m_pInfo->Release();
                m_entries[i]->m_pInfo = nullptr;
            }
        }
    }
    // false when there is no room for the holder.
    bool Add(CComTypeInfoHolder* holder) noexcept {
        if (m_count == kCapacity)
            return false;
        m_entries[m_count++] = holder;
        return true;
    }

private:
    static const unsigned kCapacity = 8;
    CComTypeInfoHolder* m_entries[kCapacity] = {};
    unsigned m_count = 0;
};
LoadedHolders g_loadedHolders;

// The language of TravinUtilityLib (lcid attribute of TravinUtility.idl).
const LCID kTypeLibraryLcid = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

// The holder's type information once it is loaded: objects of different
// apartments may ask at the same time.
ITypeInfo* LoadedInfo(const CComTypeInfoHolder& holder) noexcept {
    return __atomic_load_n(&holder.m_pInfo, __ATOMIC_ACQUIRE);
}

// Loads the type information of the holder's interface once, under the
// module's critical section, and gives it back (not AddRef'd) in *loaded.
HRESULT EnsureTypeInfo(CComTypeInfoHolder& holder, LCID lcid, ITypeInfo** loaded) noexcept {
    *loaded = LoadedInfo(holder);
    if (*loaded != nullptr)
        return S_OK;
    if (_pAtlModule == nullptr)
        return E_UNEXPECTED;
    CComCritSecLock<CComCriticalSection> lock(_pAtlModule->GetCriticalSection());
    *loaded = LoadedInfo(holder);
    if (*loaded != nullptr)
        return S_OK;
    // The library is registered in its own language only, and
    // LoadRegTypeLib falls back from a caller's locale to the neutral one,
    // never to another language: ask for the library's language first.
    AutoCom<ITypeLib> lib;
    HRESULT hr = LoadRegTypeLib(*holder.m_plibid, holder.m_wMajor, holder.m_wMinor,
                                kTypeLibraryLcid, lib.put());
    if (FAILED(hr) && lcid != kTypeLibraryLcid)
        hr = LoadRegTypeLib(*holder.m_plibid, holder.m_wMajor, holder.m_wMinor, lcid, lib.put());
    if (FAILED(hr))
        return hr;
    AutoCom<ITypeInfo> info;
    hr = lib.get()->GetTypeInfoOfGuid(*holder.m_pguid, info.put());
    lib.reset();
    if (FAILED(hr))
        return hr;
    if (!g_loadedHolders.Add(&holder))
        return E_OUTOFMEMORY;
    *loaded = info.release(); // the holder keeps this reference
    __atomic_store_n(&holder.m_pInfo, *loaded, __ATOMIC_RELEASE);
    return S_OK;
}

// DISP_E_BADPARAMCOUNT when a method is called with more arguments than it
// takes or fewer than it needs: ITypeInfo::Invoke lets extra ones through.
// Members that are no method are left to ITypeInfo::Invoke.
HRESULT CheckArgumentCount(ITypeInfo* info, DISPID member, WORD wFlags, UINT cArgs) noexcept {
    if ((wFlags & DISPATCH_METHOD) == 0)
        return S_OK;
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr))
        return hr;
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (WORD i = 0; i < functions; ++i) {
        FUNCDESC* desc = nullptr;
        if (FAILED(info->GetFuncDesc(i, &desc)))
            continue;
        bool matches = desc->memid == member && desc->invkind == INVOKE_FUNC;
        UINT most = 0;
        UINT optional = 0;
        for (SHORT p = 0; matches && p < desc->cParams; ++p) {
            const USHORT flags = desc->lprgelemdescParam[p].paramdesc.wParamFlags;
            // The result and the locale are no arguments of the caller's.
            if ((flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) != 0)
                continue;
            ++most;
            if ((flags & PARAMFLAG_FOPT) != 0)
                ++optional;
        }
        const bool vararg = desc->cParamsOpt == -1;
        if (desc->cParamsOpt > 0 && static_cast<UINT>(desc->cParamsOpt) > optional)
            optional = static_cast<UINT>(desc->cParamsOpt);
        info->ReleaseFuncDesc(desc);
        if (!matches)
            continue;
        // A vararg method's last parameter takes any number of arguments.
        if (vararg && optional == 0 && most > 0)
            optional = 1;
        const UINT least = optional < most ? most - optional : 0;
        if (cArgs < least || (!vararg && cArgs > most))
            return DISP_E_BADPARAMCOUNT;
        return S_OK;
    }
    return S_OK;
}

} // namespace

HRESULT CComTypeInfoHolder::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr)
        return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT CComTypeInfoHolder::GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) {
    if (pptinfo == nullptr)
        return E_POINTER;
    *pptinfo = nullptr;
    if (itinfo != 0)
        return DISP_E_BADINDEX;
    ITypeInfo* info = nullptr;
    HRESULT hr = EnsureTypeInfo(*this, lcid, &info);
    if (FAILED(hr))
        return hr;
    info->AddRef();
    *pptinfo = info;
    return S_OK;
}

HRESULT CComTypeInfoHolder::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgdispid) {
    ITypeInfo* info = nullptr;
    HRESULT hr = EnsureTypeInfo(*this, lcid, &info);
    if (FAILED(hr))
        return hr;
    return info->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

HRESULT CComTypeInfoHolder::Invoke(IDispatch* p, DISPID dispidMember, REFIID, LCID lcid,
                                   WORD wFlags, DISPPARAMS* pdispparams, VARIANT* pvarResult,
                                   EXCEPINFO* pexcepinfo, UINT* puArgErr) {
    ITypeInfo* info = nullptr;
    HRESULT hr = EnsureTypeInfo(*this, lcid, &info);
    if (FAILED(hr))
        return hr;
    if (pdispparams == nullptr)
        return E_INVALIDARG;
    hr = CheckArgumentCount(info, dispidMember, wFlags, pdispparams->cArgs);
    if (FAILED(hr))
        return hr;
    return info->Invoke(p, dispidMember, wFlags, pdispparams, pvarResult, pexcepinfo, puArgErr);
}
