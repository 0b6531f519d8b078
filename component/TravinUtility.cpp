// The server module: module object, object map and the five exports.
#include "TravinUtilityInterfaces.h"
#include "TravinAtl.h"

#include "Crypto.h"
#include "IPA.h"

#include <TextUtilities.h>

// Makes an entry point visible where symbols are hidden by default; the
// .def file exports them on Windows.
#ifndef TRAVIN_DLL_EXPORT
#define TRAVIN_DLL_EXPORT
#endif

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Crypto, CCrypto)
OBJECT_ENTRY(CLSID_IPA, CIPA)
END_OBJECT_MAP()

class CTravinUtilityModule : public CAtlDllModuleT<CTravinUtilityModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{ADE290FC-FE5F-4223-9E07-4D10577B4E75}")

    static _ATL_OBJMAP_ENTRY* GetObjectMap() noexcept { return ObjectMap; }
};

CTravinUtilityModule _AtlModule;

namespace {

// "user" without regard to case, and nothing after it.
bool IsUserSwitch(LPCWSTR cmdLine) {
    return textutil::CompareAsciiNoCase(cmdLine, "user") == 0;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    return _AtlModule.DllMain(hInstance, dwReason, lpReserved);
}

#ifndef TRAVIN_DLL_ENTRY_POINT
#define TRAVIN_DLL_ENTRY_POINT(fn)
#endif
TRAVIN_DLL_ENTRY_POINT(DllMain)

extern "C" TRAVIN_DLL_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return _AtlModule.DllCanUnloadNow();
}

extern "C" TRAVIN_DLL_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                      LPVOID* ppv) {
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

extern "C" TRAVIN_DLL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    return _AtlModule.DllRegisterServer();
}

extern "C" TRAVIN_DLL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return _AtlModule.DllUnregisterServer();
}

extern "C" TRAVIN_DLL_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    if (pszCmdLine != nullptr && IsUserSwitch(pszCmdLine))
        AtlSetPerUserRegistration(true);
    if (!bInstall)
        return DllUnregisterServer();
    HRESULT hr = DllRegisterServer();
    if (FAILED(hr))
        DllUnregisterServer();
    return hr;
}
