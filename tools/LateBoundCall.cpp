/*
 * Calls a method of a COM class by name through IDispatch, with text arguments and a text result.
 * CallAndPrint goes through CallMethod to CallMethodUsing, which starts COM, finds and creates the
 * class, looks up the method, turns the UTF-8 arguments into BSTRs, invokes it and hands the
 * result to a callback. Each stage that fails reports through Failure and ends with an exit status
 * that tells activation from dispatch. Scoped owners release the objects, variants and strings,
 * and the order of their declaration matters, since COM must be closed last.
 */
#include "LateBoundCall.h"

#include "ToolCommands.h"
#include "ToolOutput.h"
#include "ToolPlatform.h"

#include <ole2.h>

#include <Win32Handles.h>

#include <cstdio>
#include <iostream>
#include <utility>

namespace travinutil {

namespace {

// Written to standard error to keep a printed result clean, and flushed line by line so that the
// trace up to a crash is not lost.
void TraceSink(const char* line, void*) {
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Owns a COM initialisation of the calling thread.
class ComScope {
public:
    ComScope() : m_hr(CoInitialize(nullptr)) {}
    ~ComScope() {
        // Each successful CoInitialize needs its own CoUninitialize, also when it returned S_FALSE
        // because the thread was already initialised. A failed one must not be matched, or it
        // would undo someone else's.
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// A BSTR of the UTF-8 text, converted straight into it.
BSTR BstrFromUtf8(const char* text, size_t length) {
    // An empty text becomes an empty BSTR and not a null one, which keeps it apart from an
    // argument marked isNull. It needs its own branch because MultiByteToWideChar treats a length
    // of 0 as an error.
    if (length == 0)
        return SysAllocStringLen(nullptr, 0);
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(size > 0 ? size : 0));
    if (bstr != nullptr && size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), bstr, size);
    return bstr;
}

// The call's arguments as VARIANTs, last first as DISPPARAMS holds them; each
// text is released once it is a BSTR.
class ArgumentVariants {
public:
    explicit ArgumentVariants(std::vector<CallArgument>& args) : m_variants(args.size()) {
        for (size_t i = 0; i < args.size(); ++i) {
            // With three arguments the first goes to m_variants[2] and the last to m_variants[0].
            VARIANT& v = m_variants[args.size() - 1 - i];
            VariantInit(&v);
            // The type is BSTR for a null argument too, so the method sees a null string and not a
            // missing value.
            V_VT(&v) = VT_BSTR;
            if (args[i].isNull)
                V_BSTR(&v) = nullptr;
            else if (args[i].file)
                V_BSTR(&v) = args[i].file->release();
            else
                V_BSTR(&v) = BstrFromUtf8(args[i].text.data(), args[i].text.size());
            // Swapping with an empty string gives the buffer back at once, where clear() could
            // keep it. Large texts are then not held twice, but the caller's arguments are used
            // up.
            std::string().swap(args[i].text);
            args[i].file.reset();
        }
    }
    ~ArgumentVariants() {
        // The variants own their BSTRs, including one taken over from a file argument, and
        // VariantClear frees them.
        for (VARIANT& v : m_variants)
            VariantClear(&v);
    }
    ArgumentVariants(const ArgumentVariants&) = delete;
    ArgumentVariants& operator=(const ArgumentVariants&) = delete;
    VARIANT* data() { return m_variants.empty() ? nullptr : m_variants.data(); }
    UINT count() const { return static_cast<UINT>(m_variants.size()); }

private:
    std::vector<VARIANT> m_variants;
};

// Serves two cases with one message: a name that leads to no class id, and a class id for which
// creation finds no registration.
int NotRegistered(const std::string& progId, HRESULT hr) {
    Failure(kExitActivation,
            "no class is registered as " + progId + " in the registry store " +
                RegistryStoreInUse(),
            hr);
#ifdef _WIN32
    std::cerr << "travinutil: install the package, or register the module of this word size "
                 "with its regsvr32\n";
#else
    std::cerr << "travinutil: register the module with `travinutil register` "
                 "(or `travinutil register --user`)\n";
#endif
    return kExitActivation;
}

// The module that the class's registration names, with what is wrong with
// it, for a failed creation: " (its module /gone/TravinUtility.so: No such
// file or directory)"; empty when the registration names none.
std::string RegisteredModuleProblem(const CLSID& clsid) {
    // A class id in braces has 38 characters, 39 with the final zero, so 40 are enough. The 38
    // below leaves the zero out of the key's name.
    OLECHAR text[40] = {0};
    if (StringFromGUID2(clsid, text, 40) == 0)
        return std::string();
    const std::string key = "CLSID\\" + Utf8FromWide(text, 38) + "\\InprocServer32";
    AutoHKEY held;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, held.put()) != ERROR_SUCCESS)
        return std::string();
    char module[4096] = {0};
    // One byte less than the buffer, so the last zero always remains to end a value stored without
    // one. A longer value makes the query fail and gives an empty text.
    DWORD size = sizeof module - 1;
    DWORD type = 0;
    if (RegQueryValueExA(held.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(module),
                         &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || module[0] == '\0')
        return std::string();
    const std::string problem = FileProblem(module);
    return std::string(" (its module ") + module + ", from HKEY_CLASSES_ROOT\\" + key +
           (problem.empty() ? std::string() : ": " + problem) + ")";
}

} // namespace

void EnableTrace() {
    SetDebugLineSink(&TraceSink, nullptr, nullptr);
}

// The result always ends in a zero, so its data can be passed as a wide C string. Empty text, or
// text that cannot be converted, gives just that zero.
std::vector<OLECHAR> WideFromUtf8(const std::string& text) {
    std::vector<OLECHAR> wide;
    if (!text.empty()) {
        int size =
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (size > 0) {
            wide.resize(static_cast<size_t>(size));
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                size);
        }
    }
    wide.push_back(0);
    return wide;
}

// The length counts characters without a final zero, so zeros inside the text are kept. Null or
// empty input returns early, because the conversion rejects a length of 0.
std::string Utf8FromWide(const OLECHAR* text, size_t length) {
    if (text == nullptr || length == 0)
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                   nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], size, nullptr,
                        nullptr);
    return out;
}

int CallMethod(const std::string& progId, const std::string& method, std::vector<CallArgument> args,
               std::string& result, bool& hasResult) {
    result.clear();
    // Copies the text inside the callback, as the BSTR is freed when CallMethodUsing returns.
    return CallMethodUsing(
        progId, method, std::move(args),
        [&result](BSTR text) { result = Utf8FromWide(text, SysStringLen(text)); }, hasResult);
}

int CallMethodUsing(const std::string& progId, const std::string& method,
                    std::vector<CallArgument> args, const ResultUser& use, bool& hasResult) {
    // The callback runs only for a result that is text or could be made into it. hasResult is set
    // before that conversion, so it can be true on a failure, and callers must look at the status
    // as well.
    hasResult = false;
    // Declared before the object, so it is destroyed after it: the interface must be released
    // before COM is closed.
    ComScope com;
    if (FAILED(com.result()))
        return Failure(kExitActivation, "COM initialisation failed", com.result());

    CLSID clsid;
    std::vector<OLECHAR> name = WideFromUtf8(progId);
    // A leading brace marks a class id written out; anything else is looked up as a ProgID.
    HRESULT hr = !progId.empty() && progId[0] == '{' ? CLSIDFromString(name.data(), &clsid)
                                                     : CLSIDFromProgID(name.data(), &clsid);
    if (FAILED(hr))
        return NotRegistered(progId, hr);

    AutoCom<IDispatch> object;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(object.put()));
    IDispatch* const dispatch = object.get();
    if (hr == REGDB_E_CLASSNOTREG)
        return NotRegistered(progId, hr);
    // A creation that reports success but gives no interface is a failure too. It has no error
    // code of its own, so E_POINTER stands in.
    if (FAILED(hr) || dispatch == nullptr)
        return Failure(kExitActivation, "cannot create " + progId + RegisteredModuleProblem(clsid),
                       FAILED(hr) ? hr : E_POINTER);

    int status = kExitOk;
    {
        std::vector<OLECHAR> methodName = WideFromUtf8(method);
        LPOLESTR names[] = {methodName.data()};
        DISPID dispid = DISPID_UNKNOWN;
        hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
        if (FAILED(hr)) {
            status = Failure(kExitDispatch, "no method " + method + " in " + progId, hr);
        } else {
            ArgumentVariants variants(args);
            DISPPARAMS params = {variants.data(), nullptr, variants.count(), 0};
            AutoVARIANT held;
            VARIANT* ret = held.put();
            EXCEPINFO excep = EXCEPINFO();
            UINT argErr = 0;
            hr = dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                  ret, &excep, &argErr);
            if (FAILED(hr)) {
                std::string reason = "calling " + method + " failed";
                // argErr is an index into the reversed array, so the subtraction gives the place
                // as the user counts it: with three arguments, index 2 is argument 1.
                if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
                    reason += " (argument " + std::to_string(variants.count() - argErr) + ")";
                if (hr == DISP_E_EXCEPTION) {
                    // After an exception the strings in EXCEPINFO belong to the caller, and these
                    // owners free them. The object's own scode, when set, says more than
                    // DISP_E_EXCEPTION and replaces it.
                    AutoBSTR source(excep.bstrSource);
                    AutoBSTR description(excep.bstrDescription);
                    AutoBSTR helpFile(excep.bstrHelpFile);
                    if (excep.scode != 0)
                        hr = excep.scode;
                }
                status = Failure(kExitDispatch, reason, hr);
            } else if (V_VT(ret) != VT_EMPTY) {
                hasResult = true;
                // Converts in place, so a number such as 5 becomes the text "5". A result that is
                // already a BSTR is left alone.
                if (V_VT(ret) != VT_BSTR && FAILED(VariantChangeType(ret, ret, 0, VT_BSTR))) {
                    status = Failure(kExitDispatch, "the result of " + method + " is no text",
                                     DISP_E_TYPEMISMATCH);
                } else {
                    use(V_BSTR(ret));
                }
            }
        }
    }
    return status;
}

int CallAndPrint(const std::string& progId, const std::string& method,
                 std::vector<CallArgument> args) {
    std::string result;
    bool hasResult = false;
    int status = CallMethod(progId, method, std::move(args), result, hasResult);
    // A method without a result prints nothing, while an empty text still prints its line end.
    if (status == kExitOk && hasResult) {
        std::cout << result << '\n';
        std::cout.flush();
    }
    return status;
}

} // namespace travinutil
