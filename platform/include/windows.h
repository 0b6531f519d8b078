// Win32, COM and OLE Automation names for the Linux build.
//
// Component code includes <windows.h>, <ole2.h>, <oleauto.h>, <objbase.h> as it
// would on Windows; on Linux these headers come from here and the functions
// from libtravin_platform.so, which stands in for kernel32, advapi32, ole32 and
// oleaut32 (one debug sink, one registry store, one COM runtime per process).
// windows.h gathers the per-topic headers beside it; each can be included alone.
//
// Notes for users of this layer:
// - OLECHAR/WCHAR are char16_t: write wide literals as OLESTR("...") (u"..." here,
//   L"..." on Windows).
// - STDAPI does not export a function. A module exports its entry points with
//   TRAVIN_DLL_EXPORT (default ELF visibility; define it empty on Windows, where
//   the .def file exports), or with a linker version script.
// - TRAVIN_DLL_ENTRY_POINT(DllMain), written once in a module at namespace scope
//   after the module's own static objects, calls DllMain(module,
//   DLL_PROCESS_ATTACH, nullptr) during that file's static initialisation when the
//   module is loaded and DLL_PROCESS_DETACH when it is unloaded. The module handle
//   works with GetModuleFileNameA. A FALSE result from the attach cannot fail the
//   load on Linux.
// - CoGetClassObject/CoCreateInstance need CoInitialize(Ex) on the calling thread
//   (CO_E_NOTINITIALIZED otherwise), as on Windows.
// - The registry store is kept in .reg files: TRAVINUTILITY_REGISTRY holds every
//   hive; else HKEY_LOCAL_MACHINE is the machine store (TRAVINUTILITY_MACHINE_REGISTRY,
//   default /var/lib/travinutility/machine.reg) and HKEY_CURRENT_USER the user's
//   ($XDG_CONFIG_HOME/TravinUtility/registry.reg, ~/.config when unset). Every call
//   sees the latest completed write. HKEY_CLASSES_ROOT merges HKEY_CURRENT_USER\Software\Classes
//   over HKEY_LOCAL_MACHINE\Software\Classes: an existing key is read, written and
//   deleted on the user's side when it exists there; a new key goes under the
//   machine's classes unless its nearest existing ancestor is only the user's.
// - LoadLibraryA: a name with '/' loads as is; a bare name is looked up in the
//   dynamic loader's places (its folders, then ld.so.cache), then in each folder
//   of PATH (split on ';' and ':'), absolute folders only, and loaded by its
//   absolute path; a file of a PATH folder loads only when it and its folder
//   are trusted (travin_platform_ext.h). As on
//   Windows, ".dll" is appended to a file name without an extension.
//   GetProcAddress finds only the module's own exports. FARPROC has Windows'
//   type, so -Wextra warns on a direct cast to another function type (here and
//   with mingw): cast through void*, reinterpret_cast<T>(reinterpret_cast<void*>(p)).
#ifndef TRAVIN_PLATFORM_WINDOWS_H
#define TRAVIN_PLATFORM_WINDOWS_H

#include <wtypes.h>
#include <winerror.h>
#include <winbase.h>
#include <winreg.h>
#include <ole2.h>

#endif // TRAVIN_PLATFORM_WINDOWS_H
