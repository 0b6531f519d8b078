// The few pieces of the module that differ between the platforms. Windows:
// component/win/ (REGISTRY and TYPELIB resources, RegisterTypeLib,
// the thread locale). Elsewhere: component/linux/ (scripts embedded at build
// time, the TypeLib keys written from the library's description).
// CComTypeInfoHolder's member functions (AtlDispatch.h) belong to the
// same seam.
#pragma once

#include <windows.h>

#include <string>

namespace travin {
namespace seam {

// The text of REGISTRY resource resourceId of the module.
HRESULT LoadRegistryScript(HINSTANCE module, UINT resourceId, std::string& script) noexcept;

// Registers or unregisters the type library of the module file
// modulePath; for the current user only when perUser is set.
HRESULT RegisterTypeLibrary(HINSTANCE module, const char* modulePath, bool perUser) noexcept;
HRESULT UnregisterTypeLibrary(HINSTANCE module, const char* modulePath, bool perUser) noexcept;

// 64-bit Windows keeps a 32-bit and a 64-bit view of the class keys (CLSID),
// while ProgIDs, AppID, Interface and TypeLib keys are one for both. Whether
// the other view registers the class clsid (its InprocServer32 key), for the
// current user only when perUser is set: the build of the other word size is
// then still installed and needs the keys that both views share.
bool OtherViewRegistersClass(const CLSID& clsid, bool perUser) noexcept;
// Removes only this build's file of the type library (its win32 or win64
// key), leaving the rest of the library's keys to the other build.
HRESULT UnregisterOwnTypeLibraryFile(HINSTANCE module, const char* modulePath,
                                     bool perUser) noexcept;

// The calling thread's locale.
LCID GetThreadLocale() noexcept;
void SetThreadLocale(LCID locale) noexcept;

} // namespace seam
} // namespace travin
