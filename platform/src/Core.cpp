// Last-error slot and the well-known interface identifiers.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <objbase.h>
#include <travin_platform_ext.h>

#include <cstdio>
#include <cstdlib>

#include "Internal.h"

#include <TextUtilities.h>

namespace {
// Keeps a last-error code for each thread, defines the COM identifiers, and converts GUIDs between
// binary form and 38-character braced text. Both text parsers go through
// travin_platform::parseGuid, and StringFromCLSID formats through StringFromGUID2, so the layout
// is spelled out in those two functions and must agree between them. StringFromCLSID takes its
// buffer from CoTaskMemAlloc; the caller owns it and releases it with CoTaskMemFree.
thread_local DWORD t_lastError = ERROR_SUCCESS;
} // namespace

EXTERN_C DWORD WINAPI GetLastError(void) {
    return t_lastError;
}
EXTERN_C void WINAPI SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

EXTERN_C const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
EXTERN_C const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
EXTERN_C const CLSID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
EXTERN_C const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
EXTERN_C const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
EXTERN_C const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
EXTERN_C const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
EXTERN_C const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
EXTERN_C const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
EXTERN_C const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xE9, 0x1F}};

// ---------------------------------------------------------------- task memory

EXTERN_C LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb) {
    // malloc(0) may return null, which a caller would take for out of memory, so an empty request
    // asks for one byte.
    return std::malloc(cb == 0 ? 1 : cb);
}

EXTERN_C void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

// ---------------------------------------------------------------- GUID text

namespace {

// Length without the NUL: 32 hex digits, 4 hyphens and 2 braces.
constexpr int kGuidChars = 38;

// value changes even on failure, so it is usable only after true. The callers ask for at most 8
// digits, which cannot overflow 64 bits.
bool readHex(const OLECHAR* s, int digits, uint64_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = textutil::HexDigitValue(s[i]);
        if (v < 0) {
            return false;
        }
        // Earlier digits move up four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
        value = (value << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

} // namespace

bool travin_platform::parseGuid(const OLECHAR* s, GUID& guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    for (int i = 0; i < kGuidChars; ++i) {
        // With no NUL among the first 38 characters, the fixed-index reads below, s[38] included,
        // stay inside the string.
        if (s[i] == 0) {
            return false;
        }
    }
    if (s[kGuidChars] != 0 || s[0] != u'{' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
        s[24] != u'-' || s[37] != u'}') {
        return false;
    }
    uint64_t v;
    GUID g;
    if (!readHex(s + 1, 8, v)) {
        return false;
    }
    g.Data1 = static_cast<uint32_t>(v);
    if (!readHex(s + 10, 4, v)) {
        return false;
    }
    g.Data2 = static_cast<uint16_t>(v);
    if (!readHex(s + 15, 4, v)) {
        return false;
    }
    g.Data3 = static_cast<uint16_t>(v);
    // Where each byte's digit pair starts; the step from 22 to 25 jumps the hyphen at 24.
    const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(s + offsets[i], 2, v)) {
            return false;
        }
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    // Assigned last, so a failed parse leaves the caller's guid as it was.
    guid = g;
    return true;
}

// Returns 39, the characters written with the NUL, or 0 with nothing written when the buffer is
// missing or too small.
EXTERN_C int STDAPICALLTYPE StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (lpsz == nullptr || cchMax < kGuidChars + 1) {
        return 0;
    }
    char text[kGuidChars + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(rguid.Data1), rguid.Data2, rguid.Data3, rguid.Data4[0],
                  rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5],
                  rguid.Data4[6], rguid.Data4[7]);
    // The <= copies the NUL too; the text is plain ASCII, so widening one char at a time is exact.
    for (int i = 0; i <= kGuidChars; ++i) {
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    }
    return kGuidChars + 1;
}

EXTERN_C HRESULT STDAPICALLTYPE StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (lplpsz == nullptr) {
        return E_INVALIDARG;
    }
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
    if (text == nullptr) {
        *lplpsz = nullptr;
        return E_OUTOFMEMORY;
    }
    StringFromGUID2(rclsid, text, kGuidChars + 1);
    *lplpsz = text;
    return S_OK;
}

EXTERN_C HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (pclsid == nullptr) {
        return E_INVALIDARG;
    }
    if (lpsz == nullptr) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    // An opening brace settles the form: malformed GUID text fails here and is not tried as a
    // ProgID.
    if (lpsz[0] == u'{') {
        if (travin_platform::parseGuid(lpsz, *pclsid)) {
            return S_OK;
        }
        *pclsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    // Like Windows, a ProgID is accepted too.
    const HRESULT hr = CLSIDFromProgID(lpsz, pclsid);
    return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

// Unlike CLSIDFromString, this takes no ProgID, and on malformed text it leaves *lpiid unchanged.
EXTERN_C HRESULT STDAPICALLTYPE IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (lpiid == nullptr) {
        return E_INVALIDARG;
    }
    if (lpsz == nullptr) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    if (travin_platform::parseGuid(lpsz, *lpiid)) {
        return S_OK;
    }
    return E_INVALIDARG;
}
