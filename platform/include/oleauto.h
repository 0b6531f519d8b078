// BSTR and VARIANT functions, V_ accessors.
#ifndef TRAVIN_PLATFORM_OLEAUTO_H
#define TRAVIN_PLATFORM_OLEAUTO_H

#include <oaidl.h>

// ---------------------------------------------------------------- BSTR
TRAVIN_WINAPI BSTR STDAPICALLTYPE SysAllocString(const OLECHAR* psz);
// Takes the length from ui and not from a terminator, so the text may contain zero characters.
TRAVIN_WINAPI BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// len is in bytes and the bytes are copied without conversion; the result can be binary data that
// isn't valid text.
TRAVIN_WINAPI BSTR STDAPICALLTYPE SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces the string in *pbstr and frees the old one, so other copies of that pointer become
// invalid. The result is a truth value, not an HRESULT: zero means failure.
TRAVIN_WINAPI INT STDAPICALLTYPE SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
TRAVIN_WINAPI INT STDAPICALLTYPE SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
TRAVIN_WINAPI void STDAPICALLTYPE SysFreeString(BSTR bstrString);
// Counts OLECHAR units from the stored length, so it also covers text after an embedded zero.
// SysStringByteLen gives the same length in bytes.
TRAVIN_WINAPI UINT STDAPICALLTYPE SysStringLen(BSTR pbstr);
TRAVIN_WINAPI UINT STDAPICALLTYPE SysStringByteLen(BSTR bstr);

// ---------------------------------------------------------------- VARIANT access
#define V_VT(X) ((X)->vt)
// The accessors name a member without looking at vt, so check V_VT first. They can also be
// assigned to, but that neither sets vt nor releases the previous value.
#define V_UI1(X) ((X)->bVal)
#define V_UI1REF(X) ((X)->pbVal)
#define V_I1(X) ((X)->cVal)
#define V_I2(X) ((X)->iVal)
#define V_I2REF(X) ((X)->piVal)
#define V_UI2(X) ((X)->uiVal)
#define V_I4(X) ((X)->lVal)
#define V_I4REF(X) ((X)->plVal)
#define V_UI4(X) ((X)->ulVal)
#define V_I8(X) ((X)->llVal)
#define V_I8REF(X) ((X)->pllVal)
#define V_UI8(X) ((X)->ullVal)
#define V_INT(X) ((X)->intVal)
#define V_UINT(X) ((X)->uintVal)
#define V_R4(X) ((X)->fltVal)
#define V_R4REF(X) ((X)->pfltVal)
#define V_R8(X) ((X)->dblVal)
#define V_R8REF(X) ((X)->pdblVal)
#define V_BSTR(X) ((X)->bstrVal)
#define V_BSTRREF(X) ((X)->pbstrVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_UNKNOWNREF(X) ((X)->ppunkVal)
#define V_VARIANTREF(X) ((X)->pvarVal)
#define V_BYREF(X) ((X)->byref)

// Flags for the wFlags argument of the conversions. In Automation, VARIANT_ALPHABOOL turns a
// boolean into a word such as "True" instead of "-1".
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_LOCALBOOL 0x10

// For storage with no valid contents yet. VariantClear isn't a substitute, because it acts on
// whatever vt holds; on a variant in use, VariantInit would drop its string or reference without
// freeing it.
TRAVIN_WINAPI void STDAPICALLTYPE VariantInit(VARIANTARG* pvarg);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE VariantClear(VARIANTARG* pvarg);
// Clears the destination before copying, so the destination must already be initialised. A
// by-reference source stays a reference.
TRAVIN_WINAPI HRESULT STDAPICALLTYPE VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Follows VT_BYREF and copies the value behind it, so the result doesn't depend on the caller's
// storage.
TRAVIN_WINAPI HRESULT STDAPICALLTYPE VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Conversions: from VT_EMPTY, the integer types, VT_R4, VT_R8, VT_BOOL and VT_BSTR,
// by reference sources included, to VT_BSTR, VT_BOOL, VT_I4 and VT_UI1; others give
// DISP_E_TYPEMISMATCH. Numbers to text use the invariant format ("." decimal point).
TRAVIN_WINAPI HRESULT STDAPICALLTYPE VariantChangeType(VARIANTARG* pvargDest,
                                                       const VARIANTARG* pvarSrc, USHORT wFlags,
                                                       VARTYPE vt);
TRAVIN_WINAPI HRESULT STDAPICALLTYPE VariantChangeTypeEx(VARIANTARG* pvargDest,
                                                         const VARIANTARG* pvarSrc, LCID lcid,
                                                         USHORT wFlags, VARTYPE vt);

#endif // TRAVIN_PLATFORM_OLEAUTO_H
