// The module's platform pieces where there is no type library or resource
// section: embedded scripts, the TypeLib keys from the library's
// description, and a thread locale kept per thread.
#include "PlatformSeam.h"

#include "TypeLibrary.h"
#include "GuidText.h"
#include "Registrar.h"
#include "EmbeddedScripts.h"

#include <TextUtilities.h>

#include <cstdio>
#include <new>
#include <string>

namespace travin {
namespace seam {

namespace {

// A thread that has never called SetThreadLocale reads LOCALE_USER_DEFAULT. A change made on one
// thread is not seen on another, so access needs no lock.
thread_local LCID t_threadLocale = LOCALE_USER_DEFAULT;

const DWORD kErrorResourceNameNotFound = 1814; // ERROR_RESOURCE_NAME_NOT_FOUND

const char kDispatchProxyStub[] = "{00020424-0000-0000-C000-000000000046}";

// Opens or creates the key, then sets its unnamed default value, which is what the null value name
// stands for. The handle closes on return, so a caller that needs another value in the same key
// has to open it again. The byte count includes the terminating NUL, as REG_SZ data requires.
LONG SetDefault(HKEY parent, const std::string& subKey, const std::string& data) {
    AutoHKEY key;
    LONG res = atl::CreateKey(parent, subKey.c_str(), key);
    if (res != ERROR_SUCCESS)
        return res;
    return RegSetValueExA(key.get(), nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
}

HRESULT FromWin32(LONG error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// Both numbers are written in hexadecimal, as type library keys expect: major 1, minor 10 gives
// "1.a". Registration and removal both build the key name here, so a change of format would leave
// keys written earlier behind.
std::string VersionText(const TypeLibraryDescription& library) {
    char text[32];
    std::snprintf(text, sizeof(text), "%x.%x", library.majorVersion, library.minorVersion);
    return text;
}

// The folder of a module path, without its final separator.
std::string FolderOf(const std::string& path) {
    return std::string(textutil::FolderPart(path, "/\\"));
}

// The keys that RegisterTypeLib writes for the library and its dual
// interfaces.
HRESULT WriteTypeLibKeys(const TypeLibraryDescription& library, const std::string& modulePath,
                         bool perUser) {
    atl::ClassesRoot root;
    LONG res = root.Open(perUser, true);
    if (res != ERROR_SUCCESS)
        return FromWin32(res);
    // These three strings make up the path TypeLib\libid\version, below which the locale, FLAGS
    // and HELPDIR keys are placed.
    const std::string libid = atl::GuidText(*library.libid);
    const std::string version = VersionText(library);
    const std::string base = "TypeLib\\" + libid + "\\" + version;
    char lcid[16];
    // The locale key is plain hexadecimal without prefix or leading zeros: an lcid of 0x0409
    // becomes "409", so the module path goes below base\409\win32.
    std::snprintf(lcid, sizeof(lcid), "%lx", static_cast<unsigned long>(library.lcid));

    // The || chain stops at the first write that fails, and res then holds that write's error for
    // the conversion below.
    if ((res = SetDefault(root.get(), base, library.helpString)) != ERROR_SUCCESS ||
        (res = SetDefault(root.get(), base + "\\" + lcid + "\\win32", modulePath)) !=
            ERROR_SUCCESS ||
        (res = SetDefault(root.get(), base + "\\FLAGS", "0")) != ERROR_SUCCESS ||
        (res = SetDefault(root.get(), base + "\\HELPDIR", FolderOf(modulePath))) != ERROR_SUCCESS)
        return FromWin32(res);

    for (unsigned i = 0; i < library.interfaceCount; ++i) {
        const InterfaceDescription& itf = library.interfaces[i];
        // An interface that is neither dual nor OLE Automation compatible gets no Interface key,
        // because the proxy stub named below would not apply to it.
        if (!itf.dual && !itf.oleAutomation)
            continue;
        const std::string key = "Interface\\" + atl::GuidText(*itf.iid);
        if ((res = SetDefault(root.get(), key, itf.name)) != ERROR_SUCCESS ||
            (res = SetDefault(root.get(), key + "\\ProxyStubClsid", kDispatchProxyStub)) !=
                ERROR_SUCCESS ||
            (res = SetDefault(root.get(), key + "\\ProxyStubClsid32", kDispatchProxyStub)) !=
                ERROR_SUCCESS ||
            (res = SetDefault(root.get(), key + "\\TypeLib", libid)) != ERROR_SUCCESS)
            return FromWin32(res);
        // SetDefault has already closed its handle to this key, so it is opened again to add the
        // named Version value beside the default value, which holds the libid.
        AutoHKEY typeLib;
        if ((res = atl::CreateKey(root.get(), (key + "\\TypeLib").c_str(), typeLib)) !=
            ERROR_SUCCESS)
            return FromWin32(res);
        res = RegSetValueExA(typeLib.get(), "Version", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(version.c_str()),
                             static_cast<DWORD>(version.size() + 1));
        if (res != ERROR_SUCCESS)
            return FromWin32(res);
    }
    return S_OK;
}

// Asking for the subkey at index 0 is enough to tell whether there is one. A key that can't be
// opened counts as having none.
bool KeyHasSubkeys(HKEY parent, const std::string& name) {
    AutoHKEY key;
    if (atl::OpenKey(parent, name.c_str(), KEY_READ, key) != ERROR_SUCCESS)
        return false;
    char child[256];
    DWORD size = sizeof(child);
    return RegEnumKeyExA(key.get(), 0, child, &size, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// What UnRegisterTypeLib removes: the interface keys that name this library
// and the library's version key (and the library key once it is empty).
HRESULT RemoveTypeLibKeys(const TypeLibraryDescription& library, bool perUser) {
    atl::ClassesRoot root;
    // With create false, the per-user classes key is not made just to be searched, and failing to
    // open it ends the removal as a success.
    if (root.Open(perUser, false) != ERROR_SUCCESS)
        return S_OK; // nothing registered there
    const std::string libid = atl::GuidText(*library.libid);
    LONG res;
    // Unlike registration, this loop doesn't test the dual and oleAutomation flags: an interface
    // without a TypeLib key is simply skipped. The stored libid decides whether the key belongs to
    // this library.
    for (unsigned i = 0; i < library.interfaceCount; ++i) {
        const InterfaceDescription& itf = library.interfaces[i];
        const std::string key = "Interface\\" + atl::GuidText(*itf.iid);
        AutoHKEY typeLib;
        if (atl::OpenKey(root.get(), (key + "\\TypeLib").c_str(), KEY_READ, typeLib) !=
            ERROR_SUCCESS)
            continue;
        char value[64];
        DWORD type = 0;
        // One byte is held back so that the terminator written below always fits, since registry
        // strings need not be stored with one. A value longer than 63 bytes makes the query fail,
        // and the interface is skipped.
        DWORD size = sizeof(value) - 1;
        res = RegQueryValueExA(typeLib.get(), nullptr, nullptr, &type,
                               reinterpret_cast<BYTE*>(value), &size);
        // The handle is closed before the key and its parent are deleted below.
        typeLib.reset();
        if (res != ERROR_SUCCESS || type != REG_SZ)
            continue;
        value[size < sizeof(value) ? size : sizeof(value) - 1] = '\0';
        if (libid != value)
            continue; // another library's interface of the same IID
        // A key that is already gone counts as removed, so unregistering twice still succeeds. Any
        // other error ends the removal at once.
        res = atl::RecurseDeleteKey(root.get(), key.c_str());
        if (res != ERROR_SUCCESS && res != ERROR_FILE_NOT_FOUND)
            return FromWin32(res);
    }
    const std::string libKey = "TypeLib\\" + libid;
    // Only this version's key goes; other registered versions of the same library stay below
    // libKey.
    res = atl::RecurseDeleteKey(root.get(), (libKey + "\\" + VersionText(library)).c_str());
    if (res != ERROR_SUCCESS && res != ERROR_FILE_NOT_FOUND)
        return FromWin32(res);
    // Must come after the version key is deleted, or that key would itself count as a subkey and
    // the library key would never be removed.
    if (!KeyHasSubkeys(root.get(), libKey)) {
        res = atl::RecurseDeleteKey(root.get(), libKey.c_str());
        if (res != ERROR_SUCCESS && res != ERROR_FILE_NOT_FOUND)
            return FromWin32(res);
    }
    return S_OK;
}

} // namespace

// A linear search by resource number; the module handle is not needed because the scripts are
// compiled in. On an unknown number script is left unchanged and the result is 0x80070716, which
// is 1814 (0x716) as an HRESULT.
HRESULT LoadRegistryScript(HINSTANCE, UINT resourceId, std::string& script) noexcept {
    for (unsigned i = 0; i < embedded::kScriptCount; ++i) {
        if (embedded::kScripts[i].id == resourceId) {
            // Allocation failure has to be caught here, since an exception leaving a noexcept
            // function ends the process.
            try {
                script.assign(embedded::kScripts[i].text, embedded::kScripts[i].size);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(kErrorResourceNameNotFound);
}

HRESULT RegisterTypeLibrary(HINSTANCE, const char* modulePath, bool perUser) noexcept {
    // The path becomes a std::string in the call below, which must not be built from a null
    // pointer. That conversion is inside the try block, so running out of memory there is also
    // reported as E_OUTOFMEMORY.
    if (modulePath == nullptr)
        return E_INVALIDARG;
    try {
        return WriteTypeLibKeys(TravinUtilityTypeLibrary(), modulePath, perUser);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The module path is ignored: the keys are found by libid, interface IID and version, so removal
// also works after the module has been moved.
HRESULT UnregisterTypeLibrary(HINSTANCE, const char*, bool perUser) noexcept {
    try {
        return RemoveTypeLibKeys(TravinUtilityTypeLibrary(), perUser);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// One registry view: there is no build of another word size beside this one.
bool OtherViewRegistersClass(const CLSID&, bool) noexcept {
    return false;
}

// With a single registry view there is no other build's registration to preserve, so this is the
// full removal.
HRESULT UnregisterOwnTypeLibraryFile(HINSTANCE module, const char* modulePath,
                                     bool perUser) noexcept {
    return UnregisterTypeLibrary(module, modulePath, perUser);
}

LCID GetThreadLocale() noexcept {
    return t_threadLocale;
}

void SetThreadLocale(LCID locale) noexcept {
    t_threadLocale = locale;
}

} // namespace seam
} // namespace travin
