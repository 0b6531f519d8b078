// Activation through the registry by ProgID and late-bound calls through
// IDispatch, as a script host makes them.
#include "ComponentTestSupport.h"
#include "TravinUtilityInterfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using component_test::Bstr;
using component_test::LoadedModule;

namespace {

// Activates the registered class by its ProgID and calls the method with DISPID 1 through
// IDispatch. Setup registers the module, initialises COM, creates the object and writes a small
// property list; teardown undoes only what setup reached. Most calls go through Invoke, which
// packs the arguments, or through CallWith, which also unpacks the returned text for comparison
// with the expected report. The tests cover name lookup, argument forms, error codes, missing type
// information, and activation before and after unregistering.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.loaded());
        ASSERT_EQ(m_module.RegisterServer(), S_OK);
        // CoInitialize returns S_FALSE when the thread is already initialised. That is a success
        // too and needs its own CoUninitialize, hence SUCCEEDED instead of a comparison with S_OK.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Set only once CoInitialize has succeeded, because TearDown also runs after a setup that
        // stopped at an assertion.
        m_comInitialized = true;
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(OLESTR("TravinUtility.IPA"), &clsid), S_OK);
        EXPECT_TRUE(IsEqualGUID(clsid, CLSID_IPA));
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&m_dispatch)),
                  S_OK);
        m_path =
            m_files.write("Info.plist", "<plist><dict><key>CFBundleName</key><string>Demo</string>"
                                        "<key>Count</key><integer>3</integer></dict></plist>");
        // Count is missing here because its value is an integer; the report holds string
        // properties.
        m_report = component_test::ExpectedReport({{"CFBundleName", "Demo"}});
    }
    void TearDown() override {
        // The object goes before CoUninitialize, as no interface pointer may be used after COM is
        // shut down on the thread.
        if (m_dispatch != nullptr)
            m_dispatch->Release();
        if (m_comInitialized)
            CoUninitialize();
    }

    // Passes positional arguments only: no named ones and a count of 0 for them. A caller that
    // does not want the argument index still hands the method a valid place to write it.
    HRESULT Invoke(DISPID dispid, VARIANT* args, UINT count, VARIANT* result,
                   WORD flags = DISPATCH_METHOD, UINT* argErr = nullptr) {
        DISPPARAMS params = {args, nullptr, count, 0};
        UINT ignored = 0;
        return m_dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                  nullptr, argErr ? argErr : &ignored);
    }
    // The BSTR member is read only if the type says so, so a failed call yields "" instead of a
    // misread union. VariantClear frees the returned string after it has been copied; arg stays
    // the caller's.
    std::string CallWith(VARIANT& arg) {
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(Invoke(1, &arg, 1, &result), S_OK);
        EXPECT_EQ(V_VT(&result), VT_BSTR);
        std::string text = V_VT(&result) == VT_BSTR ? component_test::Utf8(V_BSTR(&result)) : "";
        VariantClear(&result);
        return text;
    }

    // Members are destroyed in reverse order, so the module goes before the registry it was
    // registered in.
    component_test::PrivateRegistry m_registry;
    LoadedModule m_module;
    component_test::TempFolder m_files;
    bool m_comInitialized = false;
    IDispatch* m_dispatch = nullptr;
    std::string m_path;
    std::string m_report;
};

TEST_F(DispatchTest, NamesAreFoundWithoutRegardToCase) {
    for (const OLECHAR* name :
         {OLESTR("GetManifestInfo"), OLESTR("getmanifestinfo"), OLESTR("GETMANIFESTINFO")}) {
        // The first name is the method and the second one its parameter, whose id is its position,
        // 0.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name), const_cast<LPOLESTR>(OLESTR("IPAPATH"))};
        DISPID ids[2] = {0, 0};
        EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(ids[1], 0); // the parameter's position
    }
}

TEST_F(DispatchTest, UnknownNames) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(OLESTR("GetManifest")),
                        const_cast<LPOLESTR>(OLESTR("x"))};
    // The start value 7 is no expected id, so the checks below prove that the ids are written even
    // when the call fails.
    DISPID ids[2] = {7, 7};
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, ids),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    // With a known method and an unknown parameter the call fails as a whole, yet the method's id
    // is still filled in.
    names[0] = const_cast<LPOLESTR>(OLESTR("GetManifestInfo"));
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // The interface id is reserved and has to be IID_NULL; another one is refused although the
    // name is known.
    const IID other = IID_IIPA;
    EXPECT_EQ(m_dispatch->GetIDsOfNames(other, names, 1, LOCALE_USER_DEFAULT, ids),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, InvokeReachesTheMethod) {
    Bstr path(component_test::Utf16(m_path).c_str());
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    // The variant borrows the string from path. It must not be given to VariantClear, which would
    // free that string.
    V_BSTR(&arg) = path.get();
    EXPECT_EQ(CallWith(arg), m_report);

    // A by-reference argument points to a BSTR variable, so the pointer needs a named place that
    // outlives the call.
    BSTR byRef = path.get();
    V_VT(&arg) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&arg) = &byRef;
    EXPECT_EQ(CallWith(arg), m_report);

    VARIANT inner;
    VariantInit(&inner);
    V_VT(&inner) = VT_BSTR;
    V_BSTR(&inner) = path.get();
    // Here the argument refers to another variant, and the string is found only by following it to
    // inner.
    V_VT(&arg) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&arg) = &inner;
    EXPECT_EQ(CallWith(arg), m_report);

    // A method call that asks for a property value as well, as scripts do.
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = path.get();
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(Invoke(1, &arg, 1, &result, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(component_test::Utf8(V_BSTR(&result)), m_report);
    VariantClear(&result);
    // Without a place for the result the call still runs.
    EXPECT_EQ(Invoke(1, &arg, 1, nullptr), S_OK);
}

TEST_F(DispatchTest, NullBstrArgumentGivesTheEmptyResult) {
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    // A null BSTR stands for an empty string and is a valid argument: the call succeeds instead of
    // reporting a type mismatch.
    V_BSTR(&arg) = nullptr;
    EXPECT_EQ(CallWith(arg), "");
}

TEST_F(DispatchTest, OtherTypesAreCoercedToText) {
    // The number 42 names the file "42" in the working folder.
    m_files.write("42", component_test::ReadFile(m_path));
    char cwd[4096];
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // text is checked.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(m_files.path().c_str()), 0);
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_I4;
    V_I4(&arg) = 42;
    std::string text = CallWith(arg);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(text, m_report);
}

TEST_F(DispatchTest, Errors) {
    Bstr path(component_test::Utf16(m_path).c_str());
    VARIANT args[2];
    // Both arguments are valid, which leaves the count, the id or the flags as the only thing
    // wrong in the calls below.
    for (VARIANT& v : args) {
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = path.get();
    }
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(Invoke(1, args, 0, &result), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Invoke(1, args, 2, &result), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Invoke(2, args, 1, &result), DISP_E_MEMBERNOTFOUND);
    // A property read alone is refused, although the same flag is accepted together with
    // DISPATCH_METHOD.
    EXPECT_EQ(Invoke(1, args, 1, &result, DISPATCH_PROPERTYGET), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(1, args, 1, &result, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);

    // The id 0 is the one that GetIDsOfNames gives for the parameter, but even a correctly named
    // argument is refused.
    DISPID named = 0;
    DISPPARAMS params = {args, &named, 1, 1};
    EXPECT_EQ(m_dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                 &result, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    // Back to a positional argument, so that only the interface id is wrong in the next call.
    params.cNamedArgs = 0;
    params.rgdispidNamedArgs = nullptr;
    EXPECT_EQ(m_dispatch->Invoke(1, IID_IIPA, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                 &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    VARIANT bad;
    VariantInit(&bad);
    V_VT(&bad) = VT_BSTR | VT_BYREF;
    // The type promises a reference but the pointer is null. This has to end as a type mismatch
    // with the argument's index, 0, replacing the 99.
    V_BSTRREF(&bad) = nullptr;
    UINT argErr = 99;
    EXPECT_EQ(Invoke(1, &bad, 1, &result, DISPATCH_METHOD, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    // All the failed calls above were given this same variant, and none of them left a value in
    // it.
    EXPECT_EQ(V_VT(&result), VT_EMPTY);
}

TEST_F(DispatchTest, TypeInfoIsNotOffered) {
    UINT count = 9;
    EXPECT_EQ(m_dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // A pointer that is not null at the start shows that the failing call clears it.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_FAILED_HR(m_dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info));
    EXPECT_EQ(info, nullptr);
}

TEST_F(DispatchTest, ObjectsAreActivatedAfresh) {
    IDispatch* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_IPA, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_NE(second, m_dispatch);
    IIPA* ipa = nullptr;
    EXPECT_EQ(second->QueryInterface(IID_IIPA, reinterpret_cast<void**>(&ipa)), S_OK);
    ipa->Release();
    second->Release();
}

TEST_F(DispatchTest, UnregisteredClassCannotBeActivated) {
    // The object from setup is still held here; unregistering affects new activations, both by
    // ProgID and directly by CLSID.
    ASSERT_EQ(m_module.UnregisterServer(), S_OK);
    CLSID clsid;
    EXPECT_FAILED_HR(CLSIDFromProgID(OLESTR("TravinUtility.IPA"), &clsid));
    IDispatch* none = nullptr;
    EXPECT_FAILED_HR(CoCreateInstance(CLSID_IPA, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(&none)));
}

} // namespace
