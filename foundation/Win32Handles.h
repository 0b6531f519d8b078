#pragma once

// Owning handles of Win32, COM and OLE Automation resources, released with
// the Win32 calls.

#include "AutoHandle.h"

#include <windows.h>
#include <oleauto.h>

// Runs a close and gives the caller's last error back: a handle released on
// the way out of a failed call must not replace that call's error.
template <typename Close> inline void CloseKeepingLastError(Close close) noexcept {
    const DWORD saved = GetLastError();
    close();
    SetLastError(saved);
}

// An open registry key; closing a predefined root key is harmless.
struct RegistryKeyTraits {
    using value_type = HKEY;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type& key) noexcept {
        CloseKeepingLastError([&key] { RegCloseKey(key); });
    }
};
using AutoHKEY = AutoHandle<RegistryKeyTraits>;

struct BstrTraits {
    using value_type = BSTR;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type& text) noexcept { SysFreeString(text); }
};
using AutoBSTR = AutoHandle<BstrTraits>;

// A VARIANT is empty when it is VT_EMPTY; put() hands out an initialised one.
struct VariantTraits {
    using value_type = VARIANT;
    static value_type invalid() noexcept {
        VARIANT value;
        VariantInit(&value);
        return value;
    }
    static bool valid(const value_type& value) noexcept { return value.vt != VT_EMPTY; }
    static void close(value_type& value) noexcept { VariantClear(&value); }
};
using AutoVARIANT = AutoHandle<VariantTraits>;

// A COM interface pointer: Release drops the reference, copy() takes one more
// with AddRef.
template <typename Interface> struct ComPointerTraits {
    using value_type = Interface*;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type& object) noexcept { object->Release(); }
    static void addReference(value_type object) noexcept { object->AddRef(); }
};
template <typename Interface> using AutoCom = AutoHandle<ComPointerTraits<Interface>>;

#ifdef _WIN32
// A kernel object handle from CreateFile (INVALID_HANDLE_VALUE when empty).
struct FileHandleTraits {
    using value_type = HANDLE;
    static value_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(value_type& handle) noexcept {
        CloseKeepingLastError([&handle] { CloseHandle(handle); });
    }
};
using AutoFileHANDLE = AutoHandle<FileHandleTraits>;

// A kernel object handle that is null when empty (events, mutexes, threads).
struct KernelHandleTraits {
    using value_type = HANDLE;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type& handle) noexcept {
        CloseKeepingLastError([&handle] { CloseHandle(handle); });
    }
};
using AutoKernelHANDLE = AutoHandle<KernelHandleTraits>;

// Memory that a Win32 call allocated with LocalAlloc for its caller
// (security descriptors, message texts).
struct LocalMemoryTraits {
    using value_type = HLOCAL;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type& memory) noexcept {
        CloseKeepingLastError([&memory] { LocalFree(memory); });
    }
};
using AutoHLOCAL = AutoHandle<LocalMemoryTraits>;
#endif
