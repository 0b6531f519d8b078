#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace crypto_test {

// One argument of a late-bound call: a UTF-8 text, or a null BSTR.
struct DispatchArg {
    DispatchArg(const char* text) : text(text) {}            // NOLINT: texts convert implicitly
    DispatchArg(std::string text) : text(std::move(text)) {} // NOLINT
    static DispatchArg Null() {
        DispatchArg arg("");
        arg.isNull = true;
        return arg;
    }
    std::string text;
    bool isNull = false;
};

struct DispatchResult {
    HRESULT hr = E_FAIL;
    bool isNull = true;
    std::u16string text; // the BSTR's characters
    std::string utf8() const;
};

// Registers a module into the registry store of the process (DllRegisterServer).
HRESULT RegisterModule(const std::string& modulePath);

// A Crypto object created by ProgID through the registry, called through
// IDispatch as a script host calls it.
class CryptoDispatch {
public:
    CryptoDispatch();
    ~CryptoDispatch();
    CryptoDispatch(const CryptoDispatch&) = delete;
    CryptoDispatch& operator=(const CryptoDispatch&) = delete;

    HRESULT created() const { return m_created; }
    IDispatch* get() const { return m_dispatch; }
    DISPID id(const char* method);
    DispatchResult call(const char* method, const std::vector<DispatchArg>& args);
    // Calls with BSTRs the caller owns (for measurements without conversions).
    DispatchResult callBstr(DISPID id, const std::vector<BSTR>& args);

private:
    HRESULT m_initialized;
    HRESULT m_created = E_FAIL;
    IDispatch* m_dispatch = nullptr;
};

BSTR BstrFromUtf8Text(const std::string& text);

} // namespace crypto_test
