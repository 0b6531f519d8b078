// Base types, calling conventions and GUIDs of the Linux Win32 layer.
#ifndef TRAVIN_PLATFORM_WTYPES_H
#define TRAVIN_PLATFORM_WTYPES_H

#ifndef __cplusplus
#error "the Linux Win32 layer is for C++ code"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

// Default visibility keeps a symbol in the dynamic symbol table even when the library is compiled
// with -fvisibility=hidden; without it, modules could not link to the symbol.
#define TRAVIN_PLATFORM_API __attribute__((visibility("default")))
#define TRAVIN_DLL_EXPORT __attribute__((visibility("default")))

// ---------------------------------------------------------------- calling conventions
#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
// Used without braces, so on a variable with no initialiser it makes a declaration and not a
// definition. The IID constants and DEFINE_GUID below depend on that.
#define EXTERN_C extern "C"
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
// For methods that return something other than HRESULT, for example STDMETHODIMP_(ULONG) on a
// reference-count method.
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define TRAVIN_WINAPI EXTERN_C TRAVIN_PLATFORM_API

#ifndef NULL
#define NULL nullptr
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif
#define MAX_PATH 260
#define IN
#define OPTIONAL

// ---------------------------------------------------------------- basic types
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef BYTE BOOLEAN;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int INT;
typedef unsigned int UINT;
// Signed and 32 bits wide for the same reason; HRESULT is a LONG, and failure codes are recognised
// by being negative.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef uint64_t DWORD64;
typedef uint64_t QWORD;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
// An int, so four bytes where BOOLEAN has one. Any non-zero value counts as true, so test against
// FALSE and not against TRUE.
typedef int BOOL;
typedef char CHAR;
// wchar_t has four bytes on Linux, so the C library's wcs functions cannot be used on these
// strings.
typedef char16_t WCHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef ptrdiff_t SSIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;

typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef WORD* PWORD;
typedef WORD* LPWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef ULONG* PULONG;
typedef INT* PINT;
typedef INT* LPINT;
typedef UINT* PUINT;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef SHORT* PSHORT;
typedef USHORT* PUSHORT;
typedef ULONG_PTR* PULONG_PTR;
typedef SIZE_T* PSIZE_T;

typedef CHAR* PCHAR;
typedef CHAR* LPCH;
typedef CHAR* PSTR;
typedef CHAR* LPSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* PWCHAR;
typedef WCHAR* LPWCH;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef const CHAR* LPCCH;
// Narrow regardless of whether UNICODE is defined, so the T types here are the char ones.
typedef CHAR TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// The compiler sees the same type as LPOLESTR, but a BSTR carries its length in front of the
// characters and belongs to the SysAllocString family. Passing an ordinary wide string where a
// BSTR is expected compiles and then misreads that length.
typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;
// The ## stops the argument from being macro-expanded first, so str must be a literal and not a
// macro that names one.
#define OLESTR(str) u##str

typedef LONG HRESULT;
typedef LONG SCODE;
typedef SCODE* PSCODE;
typedef DWORD LCID;
typedef PDWORD PLCID;
typedef WORD LANGID;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
// The same C++ type as HRESULT, but Win32 error codes are positive: SUCCEEDED() on an LSTATUS
// would take an error for success. Compare with ERROR_SUCCESS.
typedef LONG LSTATUS;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef DWORD HREFTYPE;
typedef unsigned short VARTYPE;
// True is -1 (VARIANT_TRUE) in OLE Automation, not 1, so do not assign a BOOL to it directly.
typedef short VARIANT_BOOL;
typedef double DATE;
typedef ULONG PROPID;

// Declared but not defined in this header: the tag exists so that HKEY, HINSTANCE and HWND are
// different pointer types and cannot be mixed up. Each still converts to HANDLE, which is void*.
struct HKEY__;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__;
typedef struct HWND__* HWND;
typedef INT_PTR(WINAPI* FARPROC)();
typedef INT_PTR(WINAPI* NEARPROC)();
typedef INT_PTR(WINAPI* PROC)();

// Aligned to four bytes, so do not read it through a uint64_t pointer. Join the halves by
// shifting: high 1 and low 2 give 0x100000002.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// ---------------------------------------------------------------- GUIDs
#ifndef GUID_DEFINED
#define GUID_DEFINED
// The fields fill 4 + 2 + 2 + 8 = 16 bytes with no padding, which lets IsEqualGUID compare with
// memcmp.
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#endif
typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const FMTID& REFFMTID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}
inline bool InlineIsEqualGUID(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
// IID, CLSID and FMTID are typedefs of GUID, so this one pair of operators serves them all.
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

#ifdef INITGUID
// Exactly one source of a module should define INITGUID before this header is first included: with
// none the linker finds no definition, with two it finds duplicates. The extern also matters, as a
// plain const at namespace scope would be private to its file.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                               \
    EXTERN_C const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) EXTERN_C const GUID name
#endif

EXTERN_C TRAVIN_PLATFORM_API const GUID GUID_NULL;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_NULL;
EXTERN_C TRAVIN_PLATFORM_API const CLSID CLSID_NULL;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_IUnknown;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_IClassFactory;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_IDispatch;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_ITypeInfo;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_ITypeLib;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_IErrorInfo;
EXTERN_C TRAVIN_PLATFORM_API const IID IID_ISupportErrorInfo;

// __uuidof as mingw-w64 provides it: a specialisation per declared interface.
template <typename T> const GUID& __mingw_uuidof();
// The extern "C++" lets the macro be used inside an extern "C" block, where templates are not
// allowed. The pointer specialisation forwards to the type's own, so both share one GUID object.
#define __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                           \
    extern "C++" {                                                                                 \
    template <> inline const GUID& __mingw_uuidof<type>() {                                        \
        static const IID uuid = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                     \
        return uuid;                                                                               \
    }                                                                                              \
    template <> inline const GUID& __mingw_uuidof<type*>() {                                       \
        return __mingw_uuidof<type>();                                                             \
    }                                                                                              \
    }
// Takes a type or an expression. The general template is only declared, so an interface without
// __CRT_UUID_DECL fails at link time and not at compile time.
#define __uuidof(type) __mingw_uuidof<__typeof__(type)>()

#endif // TRAVIN_PLATFORM_WTYPES_H
