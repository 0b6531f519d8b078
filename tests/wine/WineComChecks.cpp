// What a script host cannot see, checked from a Windows program under Wine:
// the class factories and DllCanUnloadNow, aggregation, and the DISPIDs and
// early-bound calls of the registered type library, argument counts.
// Also: the module's REGISTRY resources are the script files byte for byte,
// and its TYPELIB resource describes TravinUtilityLib; Crypto objects of
// several apartments prepare the crypto library at the same time.
// Usage: travin_wine_checks.exe PATH\TravinUtility.dll FOLDER_OF_THE_RGS_FILES FIXTURES
// Prints "PASS name" or "FAIL name: why" for each check, then "DONE n".
#include "TravinUtilityInterfaces.h"

#include <Win32Handles.h>

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Changed by Check alone, which runs on the main thread; the apartment threads count their errors
// in their own ApartmentWork. It gives the number after DONE and the exit status.
int g_failures = 0;

void Check(const char* name, bool ok, const std::string& why = std::string()) {
    if (ok) {
        std::printf("PASS %s\n", name);
    } else {
        ++g_failures;
        std::printf("FAIL %s: %s\n", name, why.c_str());
    }
}

std::string Hr(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// Compares the exact code, not success or failure: S_FALSE does not pass for S_OK, a difference
// the DllCanUnloadNow checks depend on.
void CheckHr(const char* name, HRESULT actual, HRESULT expected) {
    Check(name, actual == expected, "got " + Hr(actual) + ", expected " + Hr(expected));
}

// The calling convention has to match the exports. In a 32-bit build a mismatch would leave the
// stack unbalanced after the call.
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

// An outer object for aggregation: it only needs to exist.
class Outer : public IUnknown {
public:
    // Hands itself out without counting, as the object lives on the stack of main and is not freed
    // by its count.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (IsEqualGUID(iid, IID_IUnknown)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: neither call changes anything, and Release never reports zero.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// The expected DISPID is the position in names plus one, so the order of the array is part of the
// check: the fifth name must answer 5.
void CheckDispids(IDispatch* dispatch, const char* prefix, const wchar_t* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        LPOLESTR name = const_cast<LPOLESTR>(names[i]);
        // Starts at DISPID_UNKNOWN, which is -1, so a call that leaves the value alone cannot
        // match.
        DISPID dispid = DISPID_UNKNOWN;
        HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &dispid);
        std::string check = std::string(prefix) + " DISPID of method " + std::to_string(i + 1);
        Check(check.c_str(), hr == S_OK && dispid == i + 1,
              Hr(hr) + ", DISPID " + std::to_string(dispid));
    }
}

// params counts the input arguments a script passes; the result is not among them, as Invoke
// returns it separately.
struct MethodArity {
    DISPID dispid;
    UINT params;
};

// One argument too many and, where there are any, one too few: refused before
// the method runs.
void CheckArgumentCounts(IDispatch* dispatch, const char* prefix, const MethodArity* methods,
                         int count) {
    // Four are enough while no listed method takes more than three parameters, as the longest call
    // passes one extra. They are strings, the type the methods expect, so that the count is the
    // thing wrong with the call.
    VARIANT args[4];
    for (VARIANT& arg : args) {
        VariantInit(&arg);
        V_VT(&arg) = VT_BSTR;
        V_BSTR(&arg) = SysAllocString(L"x");
    }
    for (int i = 0; i < count; ++i) {
        // A method with two parameters is called with 3 and then 1 arguments. One with none is
        // called with 1 only, because 0 - 1 would wrap round to a huge unsigned count.
        for (int delta : {1, -1}) {
            if (delta < 0 && methods[i].params == 0)
                continue;
            DISPPARAMS params = {args, nullptr, methods[i].params + delta, 0};
            VARIANT result;
            VariantInit(&result);
            HRESULT hr = dispatch->Invoke(methods[i].dispid, IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_METHOD, &params, &result, nullptr, nullptr);
            // Cleared after a refused call too, so a result that was set against expectation does
            // not leak.
            VariantClear(&result);
            std::string check = std::string(prefix) + " method " +
                                std::to_string(methods[i].dispid) + " with " +
                                std::to_string(params.cArgs) + " arguments";
            CheckHr(check.c_str(), hr, DISP_E_BADPARAMCOUNT);
        }
    }
    for (VARIANT& arg : args)
        VariantClear(&arg);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void CheckRegistryResources(HMODULE module, const std::string& folder) {
    static const struct {
        int id;
        const char* file;
    } kScripts[] = {{101, "AppID.rgs"}, {102, "Crypto.rgs"}, {103, "IPA.rgs"}};
    for (const auto& script : kScripts) {
        std::string name = "REGISTRY " + std::to_string(script.id) + " is " + script.file;
        HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(script.id), "REGISTRY");
        HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
        // The pointer refers to the loaded module's own data and needs no freeing; its length
        // comes from SizeofResource, since resource data has no terminator to rely on.
        const char* data =
            loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        std::string expected = ReadFile(folder + "\\" + script.file);
        // The null test comes first, as the string is built from data. An unreadable script file
        // gives an empty expected text, which fails the check even if the resource were empty too;
        // it is then reported as differing bytes.
        Check(name.c_str(),
              data != nullptr && !expected.empty() &&
                  std::string(data, SizeofResource(module, resource)) == expected,
              data == nullptr ? "no such resource" : "the bytes differ");
    }
}

// A null BSTR stands for an empty string, but std::wstring cannot be built from a null pointer.
std::wstring Text(BSTR text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// The type library of a build describes its word size (TypeLib keys win32, win64).
const SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

void CheckTypeLibraryResource(const char* modulePath) {
    wchar_t path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, modulePath, -1, path, MAX_PATH);
    ITypeLib* lib = nullptr;
    // REGKIND_NONE loads the library without registering it, so the check leaves the registry
    // alone.
    CheckHr("TYPELIB 1 loads from the module", LoadTypeLibEx(path, REGKIND_NONE, &lib), S_OK);
    if (lib == nullptr)
        return;
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&attr))) {
        Check("the type library is TravinUtilityLib 1.0, language 1033",
              IsEqualGUID(attr->guid, LIBID_TravinUtilityLib) && attr->wMajorVerNum == 1 &&
                  attr->wMinorVerNum == 0 && attr->lcid == 1033 && attr->syskind == kSysKind);
        // The attributes belong to the type library and go back through it, before the library
        // itself is released.
        lib->ReleaseTLibAttr(attr);
    }
    BSTR name = nullptr;
    BSTR doc = nullptr;
    // Index -1 asks for the library's own name and help string rather than those of one of its
    // types.
    lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    Check("the type library's name and help string",
          Text(name) == L"TravinUtilityLib" && Text(doc) == L"TravinUtility 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(doc);
    static const struct {
        const GUID* guid;
        const wchar_t* name;
        const wchar_t* help;
    } kTypes[] = {{&CLSID_Crypto, L"Crypto", L"Crypto Class"},
                  {&CLSID_IPA, L"IPA", L"IPA Class"},
                  {&IID_ICrypto, L"ICrypto", L"ICrypto Interface"},
                  {&IID_IIPA, L"IIPA", L"IIPA Interface"}};
    for (const auto& type : kTypes) {
        ITypeInfo* info = nullptr;
        std::string check = "the type library describes ";
        // The names in the table are ASCII, so each wide character fits in a char.
        for (const wchar_t* c = type.name; *c != 0; ++c)
            check += static_cast<char>(*c);
        bool ok = SUCCEEDED(lib->GetTypeInfoOfGuid(*type.guid, &info));
        if (ok) {
            // name and doc are used again for each type. Their earlier strings were freed before
            // this, so overwriting the pointers loses nothing.
            info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
            ok = Text(name) == type.name && Text(doc) == type.help;
            SysFreeString(name);
            SysFreeString(doc);
            info->Release();
        }
        Check(check.c_str(), ok);
    }
    lib->Release();
}

// One apartment's work: a Crypto object of its own and digests of texts of
// its own, the first of them while the library is not prepared yet.
struct ApartmentWork {
    // ready is shared by the four threads, hence atomic. wrong belongs to one thread and is read
    // by the starter only after that thread has ended.
    GetClassObjectFn getClassObject;
    int index;
    std::atomic<int>* ready;
    int wrong;
};

DWORD WINAPI RunApartment(LPVOID parameter) {
    ApartmentWork& work = *static_cast<ApartmentWork*>(parameter);
    work.wrong = 0;
    // Each thread enters an apartment of its own, and its object is created, used and released
    // there.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IClassFactory* factory = nullptr;
    ICrypto* crypto = nullptr;
    if (SUCCEEDED(work.getClassObject(CLSID_Crypto, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, IID_ICrypto, reinterpret_cast<void**>(&crypto));
        factory->Release();
    }
    // A meeting point: each thread adds one and waits until the count is four, so the first
    // digests start close together. A thread that got no object counts as well, or the others
    // would wait for ever. The number must equal the threads that CheckApartments starts.
    work.ready->fetch_add(1);
    while (work.ready->load() < 4)
        Sleep(0);
    // SHA-1 of "a" repeated index + 1 times.
    static const wchar_t* const kDigests[] = {
        L"86f7e437faa5a7fce15d1ddcb9eaeaea377667b8", L"e0c9035898dd52fc65c41454cec9c4d2611bfb37",
        L"7e240de74fb1ed08fa08d38063f6a6a91462a815", L"70c881d4a26984ddce795f6f71817c9cf4480e79"};
    // Index 0 digests "a" and index 3 "aaaa". Different texts per thread mean that a result mixed
    // up between threads shows as a wrong digest.
    std::wstring text(static_cast<size_t>(work.index + 1), L'a');
    for (int round = 0; round < 20; ++round) {
        BSTR in = SysAllocString(text.c_str());
        BSTR out = nullptr;
        // The tests run from left to right: no call without an object, and no string built from a
        // null result. A thread without an object counts all its 20 rounds as wrong.
        if (crypto == nullptr || crypto->SHA1(in, &out) != S_OK || out == nullptr ||
            std::wstring(out) != kDigests[work.index])
            ++work.wrong;
        SysFreeString(out);
        SysFreeString(in);
    }
    // The object must be released before the thread leaves COM.
    if (crypto != nullptr)
        crypto->Release();
    CoUninitialize();
    return 0;
}

void CheckApartments(GetClassObjectFn getClassObject) {
    std::atomic<int> ready{0};
    ApartmentWork work[4];
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        work[i] = {getClassObject, i, &ready, 0};
        threads[i] = CreateThread(nullptr, 0, &RunApartment, &work[i], 0, nullptr);
    }
    int wrong = 0;
    for (int i = 0; i < 4; ++i) {
        if (threads[i] == nullptr) {
            ++wrong;
            continue;
        }
        // Waiting comes before reading wrong, and also keeps work and ready alive: both are on
        // this function's stack and the threads hold pointers to them.
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
        wrong += work[i].wrong;
    }
    Check("four apartments prepare the library and digest at the same time", wrong == 0,
          std::to_string(wrong) + " wrong results");
}

} // namespace

// Releasing a handle, even one whose close fails, keeps the caller's last error.
void CheckHandlesKeepLastError() {
    SetLastError(ERROR_ACCESS_DENIED);
    { AutoKernelHANDLE bogus(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ffc))); }
    { AutoFileHANDLE bogus(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ff8))); }
    { AutoHKEY bogus(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7ff4))); }
    {
        AutoKernelHANDLE event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        // Set after CreateEventA, which may change the last error itself. The handle is closed at
        // the brace below, before the check reads the value.
        SetLastError(ERROR_ACCESS_DENIED);
    }
    Check("released handles keep the last error", GetLastError() == ERROR_ACCESS_DENIED,
          std::to_string(GetLastError()));
}

// The checks share one module and follow its lifetime: DllCanUnloadNow is asked again after each
// step that takes or gives back a reference, so an object left unreleased makes later checks fail.
// Exit status 2 means wrong usage, 1 a failed check or an early stop, 0 that everything passed.
// The early returns print no DONE line, which tells a broken-off run from a complete one.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: travin_wine_checks PATH\\TravinUtility.dll FOLDER_OF_THE_RGS_FILES "
                    "FIXTURES\n");
        return 2;
    }
    CoInitialize(nullptr);
    HMODULE module = LoadLibraryA(argv[1]);
    Check("the module loads", module != nullptr, "LoadLibrary failed");
    if (module == nullptr)
        return 1;
    // Going through void* avoids the warning that some compilers give for a direct cast between
    // unlike function pointer types.
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    Check("the module exports DllGetClassObject and DllCanUnloadNow",
          getClassObject != nullptr && canUnloadNow != nullptr);
    if (getClassObject == nullptr || canUnloadNow == nullptr)
        return 1;

    CheckHandlesKeepLastError();
    CheckRegistryResources(module, argv[2]);
    CheckTypeLibraryResource(argv[1]);

    CheckHr("DllCanUnloadNow with nothing alive", canUnloadNow(), S_OK);
    // Comes before main makes a Crypto object of its own; a digest taken earlier on this thread
    // would mean that the apartments no longer meet an unprepared library.
    CheckApartments(getClassObject);
    CheckHr("DllCanUnloadNow after the apartments' objects are released", canUnloadNow(), S_OK);
    // Starts as a non-null value so that the check below can see it being cleared.
    void* none = reinterpret_cast<void*>(1);
    // An interface ID serves as a CLSID that no class of the module has.
    CheckHr("DllGetClassObject of an unknown CLSID",
            getClassObject(IID_IDispatch, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    Check("DllGetClassObject of an unknown CLSID clears the result", none == nullptr);

    IClassFactory* factory = nullptr;
    CheckHr("DllGetClassObject of Crypto",
            getClassObject(CLSID_Crypto, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
    if (factory == nullptr)
        return 1;
    CheckHr("DllCanUnloadNow while a class factory is held", canUnloadNow(), S_FALSE);

    IDispatch* crypto = nullptr;
    CheckHr("Crypto created through its class factory",
            factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&crypto)),
            S_OK);
    // Released before the next question, so that the S_FALSE expected there can come from the
    // Crypto object alone.
    factory->Release();
    CheckHr("DllCanUnloadNow while a Crypto object is alive", canUnloadNow(), S_FALSE);
    if (crypto != nullptr) {
        UINT count = 0;
        CheckHr("Crypto GetTypeInfoCount", crypto->GetTypeInfoCount(&count), S_OK);
        Check("Crypto has one type information", count == 1, std::to_string(count));
        // In the order of the DISPIDs, 1 to 5, as CheckDispids expects.
        static const wchar_t* const kCryptoMethods[] = {L"GetP12SubjectCommonName",
                                                        L"InitializeKeyPairAndCert",
                                                        L"EncryptWithCert", L"Decrypt", L"SHA1"};
        CheckDispids(crypto, "Crypto", kCryptoMethods, 5);
        // Gives nine refused calls: one argument too many for each of the five methods, and one
        // too few for the four that take any.
        static const MethodArity kCryptoArity[] = {{1, 2}, {2, 0}, {3, 2}, {4, 1}, {5, 1}};
        CheckArgumentCounts(crypto, "Crypto", kCryptoArity, 5);
        LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMethod");
        DISPID dispid = 0;
        CheckHr("Crypto GetIDsOfNames of an unknown name",
                crypto->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &dispid),
                DISP_E_UNKNOWNNAME);

        ITypeInfo* info = nullptr;
        CheckHr("Crypto GetTypeInfo", crypto->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
        if (info != nullptr) {
            BSTR name = nullptr;
            BSTR doc = nullptr;
            info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
            Check("Crypto type information is ICrypto",
                  name != nullptr && std::wstring(name) == L"ICrypto" && doc != nullptr &&
                      std::wstring(doc) == L"ICrypto Interface");
            SysFreeString(name);
            SysFreeString(doc);
            info->Release();
        }
        // The calls through this pointer go straight to the interface's methods, without
        // GetIDsOfNames and Invoke, as an early-bound client makes them.
        ICrypto* early = nullptr;
        CheckHr("Crypto answers ICrypto",
                crypto->QueryInterface(IID_ICrypto, reinterpret_cast<void**>(&early)), S_OK);
        if (early != nullptr) {
            BSTR digest = nullptr;
            // "abc" is a standard SHA-1 test text with a well-known digest. The string is used
            // again for EncryptWithCert below, so it is freed only at the end of the block.
            BSTR text = SysAllocString(L"abc");
            HRESULT hr = early->SHA1(text, &digest);
            Check("ICrypto::SHA1 called through the interface",
                  hr == S_OK && digest != nullptr &&
                      std::wstring(digest) == L"a9993e364706816aba3e25717850c26c9cd0d89d",
                  Hr(hr));
            BSTR nothing = nullptr;
            hr = early->SHA1(nullptr, &nothing);
            // The empty result has to be a real BSTR of length 0; a null pointer does not pass.
            Check("ICrypto::SHA1 of a null BSTR gives the empty result",
                  hr == S_OK && nothing != nullptr && SysStringLen(nothing) == 0, Hr(hr));
            SysFreeString(nothing);
            // Null BSTRs: Decrypt runs on the empty text, EncryptWithCert
            // gives up before running; both give the empty result.
            BSTR decrypted = nullptr;
            hr = early->Decrypt(nullptr, &decrypted);
            Check("ICrypto::Decrypt of a null BSTR gives the empty result",
                  hr == S_OK && decrypted != nullptr && SysStringLen(decrypted) == 0, Hr(hr));
            SysFreeString(decrypted);
            BSTR encrypted = nullptr;
            hr = early->EncryptWithCert(text, nullptr, &encrypted);
            Check("ICrypto::EncryptWithCert with a null certificate gives the empty result",
                  hr == S_OK && encrypted != nullptr && SysStringLen(encrypted) == 0, Hr(hr));
            SysFreeString(encrypted);
            // Widens the path one char at a time, which is right for ASCII, so the FIXTURES folder
            // needs an ASCII path.
            std::wstring p12(argv[3], argv[3] + std::strlen(argv[3]));
            p12 += L"\\empty-password.p12";
            BSTR p12Path = SysAllocString(p12.c_str());
            BSTR commonName = nullptr;
            hr = early->GetP12SubjectCommonName(p12Path, nullptr, &commonName);
            // The expected name holds a letter outside ASCII, so the check also covers how the
            // certificate's text is converted to a BSTR.
            Check("ICrypto::GetP12SubjectCommonName with a null password reads the file with "
                  "the empty password",
                  hr == S_OK && Text(commonName) == L"Zo\u00eb Wine", Hr(hr));
            SysFreeString(commonName);
            SysFreeString(p12Path);
            SysFreeString(text);
            SysFreeString(digest);
            // early and crypto are two references to one object. Both must go before
            // DllCanUnloadNow can answer S_OK below.
            early->Release();
        }
        crypto->Release();
    }
    CheckHr("DllCanUnloadNow after the Crypto object is released", canUnloadNow(), S_OK);

    IClassFactory* ipaFactory = nullptr;
    CheckHr("DllGetClassObject of IPA",
            getClassObject(CLSID_IPA, IID_IClassFactory, reinterpret_cast<void**>(&ipaFactory)),
            S_OK);
    if (ipaFactory != nullptr) {
        // Declared before inner is created and alive until after its release, as an aggregated
        // object may call its outer object in between.
        Outer outer;
        IUnknown* inner = nullptr;
        // COM lets an outer object ask for nothing but IUnknown when it creates an inner one, so
        // the same request is refused for IDispatch and granted for IUnknown.
        CheckHr("aggregated IPA asked for IDispatch",
                ipaFactory->CreateInstance(&outer, IID_IDispatch, reinterpret_cast<void**>(&inner)),
                CLASS_E_NOAGGREGATION);
        CheckHr("aggregated IPA asked for IUnknown",
                ipaFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                S_OK);
        if (inner != nullptr)
            inner->Release();
        // Locked before the factory is released: from then on no object is held, and the lock
        // alone must keep the module loaded.
        CheckHr("LockServer(TRUE)", ipaFactory->LockServer(TRUE), S_OK);
        ipaFactory->Release();
        CheckHr("DllCanUnloadNow while the server is locked", canUnloadNow(), S_FALSE);
        // The first factory is gone, so a second one is needed to undo the lock. This works
        // because the lock counts for the module, not for the factory that took it.
        IClassFactory* again = nullptr;
        getClassObject(CLSID_IPA, IID_IClassFactory, reinterpret_cast<void**>(&again));
        if (again != nullptr) {
            IDispatch* ipa = nullptr;
            again->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&ipa));
            if (ipa != nullptr) {
                static const wchar_t* const kIpaMethods[] = {L"GetManifestInfo"};
                CheckDispids(ipa, "IPA", kIpaMethods, 1);
                static const MethodArity kIpaArity[] = {{1, 1}};
                CheckArgumentCounts(ipa, "IPA", kIpaArity, 1);
                IIPA* early = nullptr;
                ipa->QueryInterface(IID_IIPA, reinterpret_cast<void**>(&early));
                if (early != nullptr) {
                    BSTR report = nullptr;
                    HRESULT hr = early->GetManifestInfo(nullptr, &report);
                    Check("IIPA::GetManifestInfo of a null path gives the empty result",
                          hr == S_OK && report != nullptr && SysStringLen(report) == 0, Hr(hr));
                    SysFreeString(report);
                    early->Release();
                }
                ipa->Release();
            }
            // Outside the test for ipa, so the lock is undone even when no object could be
            // created.
            again->LockServer(FALSE);
            again->Release();
        }
        CheckHr("DllCanUnloadNow after the last IPA reference and the lock are gone",
                canUnloadNow(), S_OK);
    }
    CoUninitialize();
    // The number is that of the failed checks, not of the checks made; a clean run ends with "DONE
    // 0".
    std::printf("DONE %d\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
