// Late-bound calls as a script host makes them, shared by the benchmark
// programs that call the component through IDispatch.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Invoke with BSTR arguments; the BSTR result as returned (null on failure),
// so that a timed call ends where a caller gets it.
inline BSTR InvokeBstr(IDispatch* dispatch, DISPID id, const std::vector<BSTR>& args) {
    std::vector<VARIANTARG> variants(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        VARIANTARG& v = variants[args.size() - 1 - i];
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = args[i];
    }
    DISPPARAMS params = {variants.data(), nullptr, static_cast<UINT>(variants.size()), 0};
    VARIANT ret;
    VariantInit(&ret);
    if (FAILED(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &ret,
                                nullptr, nullptr)) ||
        V_VT(&ret) != VT_BSTR) {
        VariantClear(&ret);
        return nullptr;
    }
    return V_BSTR(&ret);
}

// Whether a BSTR holds exactly the characters of `expected`.
inline bool SameText(BSTR text, const std::u16string& expected) {
    return text != nullptr && SysStringLen(text) == expected.size() &&
           std::memcmp(text, expected.data(), expected.size() * sizeof(char16_t)) == 0;
}

// An object of a ProgID, created as CreateObject creates it (ProgID to CLSID,
// CoCreateInstance); null when either step fails.
inline IDispatch* CreateObject(const char16_t* progId) {
    CLSID clsid;
    IDispatch* dispatch = nullptr;
    if (FAILED(CLSIDFromProgID(progId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&dispatch))))
        return nullptr;
    return dispatch;
}

// One CreateObject, GetManifestInfo and Release, as a script host does them
// (on `existing` instead, when given); whether the report is the expected one,
// compared whole.
inline bool ManifestCycle(BSTR path, IDispatch* existing, const std::u16string& expected) {
    IDispatch* dispatch = existing != nullptr ? existing : CreateObject(u"TravinUtility.IPA");
    if (dispatch == nullptr)
        throw std::runtime_error("cannot create TravinUtility.IPA");
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"GetManifestInfo")};
    DISPID id = DISPID_UNKNOWN;
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = path;
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    VARIANT ret;
    VariantInit(&ret);
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr))
        hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &ret,
                              nullptr, nullptr);
    const bool same = SUCCEEDED(hr) && V_VT(&ret) == VT_BSTR && SameText(V_BSTR(&ret), expected);
    VariantClear(&ret);
    if (existing == nullptr)
        dispatch->Release();
    return same;
}

} // namespace bench
