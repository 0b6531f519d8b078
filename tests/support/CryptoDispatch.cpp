/*
 * Drives the TravinUtility.Crypto COM object from UTF-8 test strings. The class must be registered
 * first, for instance by RegisterModule, because the constructor of CryptoDispatch looks up the
 * ProgID and creates the object. call() makes BSTRs of its arguments, finds the method's DISPID
 * and passes both to callBstr(), which does the Invoke and copies the answer into a
 * DispatchResult. Failures are carried in HRESULTs, and a missing object makes later calls return
 * E_FAIL.
 */
#include "CryptoDispatch.h"

namespace crypto_test {

std::string DispatchResult::utf8() const {
    // A length of 0 is an error for WideCharToMultiByte, so empty text is answered here.
    if (text.empty()) {
        return std::string();
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const OLECHAR*>(text.data()),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const OLECHAR*>(text.data()),
                            static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    }
    return out;
}

// The caller frees the result with SysFreeString. Empty text gives an allocated BSTR of length 0,
// which stays distinct from the null that call() passes for DispatchArg::Null().
BSTR BstrFromUtf8Text(const std::string& text) {
    if (text.empty()) {
        return SysAllocString(u"");
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(size));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result, size);
    return result;
}

// E_FAIL covers a module that does not load and one without the export; otherwise the export's own
// result is returned.
HRESULT RegisterModule(const std::string& modulePath) {
    HMODULE module = LoadLibraryA(modulePath.c_str());
    if (module == nullptr) {
        return E_FAIL;
    }
    typedef HRESULT(STDAPICALLTYPE * Entry)();
    FARPROC entry = GetProcAddress(module, "DllRegisterServer");
    const HRESULT hr =
        entry != nullptr ? reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(entry))() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

CryptoDispatch::CryptoDispatch() : m_initialized(CoInitialize(nullptr)) {
    CLSID clsid;
    m_created = CLSIDFromProgID(u"TravinUtility.Crypto", &clsid);
    if (SUCCEEDED(m_created)) {
        m_created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                     reinterpret_cast<void**>(&m_dispatch));
    }
}

CryptoDispatch::~CryptoDispatch() {
    if (m_dispatch != nullptr) {
        // Must come before CoUninitialize, which can unload the module that holds the object's
        // code.
        m_dispatch->Release();
    }
    // S_FALSE, given when the thread was initialized already, counts as success too and needs its
    // own CoUninitialize.
    if (SUCCEEDED(m_initialized)) {
        CoUninitialize();
    }
}

DISPID CryptoDispatch::id(const char* method) {
    // Each char becomes one UTF-16 unit, so the method name has to be ASCII.
    std::u16string name(method, method + std::char_traits<char>::length(method));
    LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name.c_str()))};
    DISPID dispid = DISPID_UNKNOWN;
    if (m_dispatch == nullptr ||
        FAILED(m_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid))) {
        return DISPID_UNKNOWN;
    }
    return dispid;
}

DispatchResult CryptoDispatch::callBstr(DISPID dispid, const std::vector<BSTR>& args) {
    DispatchResult result;
    if (m_dispatch == nullptr) {
        return result;
    }
    std::vector<VARIANTARG> variants(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        // IDispatch expects the arguments in reverse: of three, args[0] goes to variants[2].
        VARIANTARG& v = variants[args.size() - 1 - i];
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        // Borrowed from the caller. The variants are not cleared afterwards, as that would free
        // the caller's strings.
        V_BSTR(&v) = args[i];
    }
    DISPPARAMS params{};
    params.rgvarg = variants.empty() ? nullptr : variants.data();
    params.cArgs = static_cast<UINT>(variants.size());
    VARIANT out;
    VariantInit(&out);
    result.hr = m_dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                   &out, nullptr, nullptr);
    // Any other answer leaves isNull true, so hr is what tells a null result from a failed call.
    if (V_VT(&out) == VT_BSTR && V_BSTR(&out) != nullptr) {
        result.isNull = false;
        result.text.assign(reinterpret_cast<const char16_t*>(V_BSTR(&out)),
                           SysStringLen(V_BSTR(&out)));
    }
    // Frees the returned BSTR, whose characters have been copied by now.
    VariantClear(&out);
    return result;
}

DispatchResult CryptoDispatch::call(const char* method, const std::vector<DispatchArg>& args) {
    std::vector<BSTR> strings;
    for (const DispatchArg& arg : args) {
        strings.push_back(arg.isNull ? nullptr : BstrFromUtf8Text(arg.text));
    }
    DispatchResult result = callBstr(id(method), strings);
    for (BSTR s : strings) {
        SysFreeString(s);
    }
    return result;
}

} // namespace crypto_test
