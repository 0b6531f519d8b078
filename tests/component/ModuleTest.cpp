// The module TravinUtility: exports, class factories, aggregation,
// unloading, registration and the IPA object.
#include "ComponentTestSupport.h"
#include "Conversions.h"
#include "ManifestReport.h"
#include "TravinUtilityInterfaces.h"

#include <travin_platform_ext.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using component_test::Bstr;
using component_test::DumpTree;
using component_test::KeyExists;
using component_test::LoadedModule;
using component_test::ReadString;

namespace {

// Loads the built module and checks it from outside, through its entry points and the COM
// interfaces they hand out. A first test looks at the export table; the others mostly run on a
// fixture that pairs a private registry with a loaded module, and a derived fixture adds an IPA
// object made by the class factory. Registration tests dump the registry tree and compare it with
// lines built from the module's own path. Manifest tests write property lists into a temporary
// folder and compare the returned string with an expected report. References have to be balanced
// throughout, because the unload checks count whatever is still held.
const char kIpaClsid[] = "{ABA7CE1F-5345-478F-8A17-0F3E61439B62}";
const char kLibid[] = "{FEC3BB64-E101-4639-9C7F-954D25C8D0F2}";
const char kAppId[] = "{ADE290FC-FE5F-4223-9E07-4D10577B4E75}";

// Comparing whole sets makes an additional exported symbol fail the test just as a missing one
// does.
TEST(Exports, ExactlyTheFiveEntryPoints) {
    std::string command =
        std::string(TRAVIN_NM) + " -D --defined-only '" + TRAVIN_MODULE_PATH + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        // fgets keeps the line end, which would otherwise become part of the symbol name and spoil
        // the comparison.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The name is what follows the last space: "0000000000001139 T DllInstall" gives
        // "DllInstall". A line without a space is passed over.
        size_t space = text.rfind(' ');
        if (space != std::string::npos)
            names.insert(text.substr(space + 1));
    }
    // popen succeeds even when the shell cannot run the command, and error output is thrown away,
    // so the exit status is what tells a failed listing from an empty one.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                            "DllRegisterServer", "DllUnregisterServer"}));
}

// Gives each test its own registry and module. Helpers that return a value use EXPECT rather than
// ASSERT, since ASSERT can stand only in functions returning void; callers therefore check the
// returned pointer themselves.
class ModuleTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a module that did not load.
    void SetUp() override { ASSERT_TRUE(m_module.loaded()); }

    // Returns a reference that the caller must release. The pointer starts as null, so a failed
    // lookup can be told from a good one.
    IClassFactory* Factory(REFCLSID clsid = CLSID_IPA) {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(
            m_module.GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        return factory;
    }
    // The factory reference is dropped before returning, so the object is the one thing the caller
    // has to release. Null means that the factory or the object could not be had; the failure is
    // already recorded by then.
    IIPA* CreateIpa() {
        IClassFactory* factory = Factory();
        if (factory == nullptr)
            return nullptr;
        IIPA* ipa = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IIPA, reinterpret_cast<void**>(&ipa)), S_OK);
        factory->Release();
        return ipa;
    }
    // Probes for the optional class by asking for its factory. A failure is an ordinary answer
    // here and records nothing, which lets one test serve builds with and without the class.
    bool HasCryptoClass() {
        IClassFactory* factory = nullptr;
        if (FAILED(m_module.GetClassObject(CLSID_Crypto, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory))))
            return false;
        factory->Release();
        return true;
    }
    // Asks for the path that belongs to the module's handle, because the registry values are
    // compared with it character by character. The string takes its length from the returned
    // count.
    std::string ModulePath() {
        char path[4096];
        HMODULE handle = GetModuleHandleA(TRAVIN_MODULE_PATH);
        DWORD n = GetModuleFileNameA(handle, path, sizeof(path));
        return std::string(path, n);
    }

    // Members are built in this order and destroyed in reverse: the private registry is in place
    // before the module loads and goes away after the module does.
    component_test::PrivateRegistry m_registry;
    LoadedModule m_module;
};

TEST_F(ModuleTest, UnknownClassIsNotAvailable) {
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // A non-null start value shows that the failing call itself clears the output pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_module.GetClassObject(unknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    // An interface identifier is passed where a class identifier belongs; it must be turned down
    // like an unknown class.
    EXPECT_EQ(m_module.GetClassObject(IID_IIPA, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ModuleTest, ClassFactoryIsCachedAndAnswersItsInterfaces) {
    IClassFactory* first = Factory();
    IClassFactory* second = Factory();
    ASSERT_NE(first, nullptr);
    // Both calls return the same pointer, yet each adds a reference, hence the two releases at the
    // end.
    EXPECT_EQ(first, second);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(first->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    unknown->Release();
    second->Release();
    first->Release();
}

TEST_F(ModuleTest, CanUnloadOnlyWithoutObjectsAndLocks) {
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE); // a factory is held
    IIPA* ipa = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IIPA, reinterpret_cast<void**>(&ipa)), S_OK);
    // This second interface is a second reference to the same object, so releasing the first one
    // below must not make the module unloadable.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(ipa->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The lock has to outlast the factory reference it was taken through, which is released on the
    // next line.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    ipa->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE); // one reference is left
    dispatch->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE); // locked
    // The lock is undone through a newly fetched factory pointer, which works because the count is
    // kept for the module and not for one holder of the factory.
    factory = Factory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

// An outer object that counts the references handed to it.
class Outer : public IUnknown {
public:
    // Answers IUnknown with itself and passes other requests to the inner object. This keeps the
    // COM identity rule: whichever interface of the aggregate a client holds, asking for IUnknown
    // gives the outer object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (IsEqualGUID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (inner != nullptr)
            return inner->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Nothing is deleted when the count reaches zero, since the test keeps this object on the
    // stack. The count starts at 1 for the test's own hold, so a value of 1 means that no
    // interface handed out is outstanding.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    long refs = 1;
    // The inner object's own IUnknown. The test owns this reference and releases it; the outer
    // object has no destructor that would do so.
    IUnknown* inner = nullptr;
};

TEST_F(ModuleTest, AggregationNeedsIUnknownAndDelegatesToTheOuter) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    Outer outer;
    void* p = reinterpret_cast<void*>(1);
    // While being aggregated, an object may be asked for IUnknown alone, because the outer object
    // needs the inner one's private IUnknown to control its lifetime. Other interfaces are
    // refused, even those the class supports.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IIPA, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);

    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    factory->Release();
    // Creation must leave no reference on the outer object. A counted one would form a cycle, with
    // each side keeping the other alive.
    EXPECT_EQ(outer.refs, 1);

    IIPA* ipa = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IIPA, reinterpret_cast<void**>(&ipa)), S_OK);
    EXPECT_EQ(outer.refs, 2); // the inner interface counts on the outer object
    // The request travels from the inner interface to the outer object, raising its count from 2
    // to 3 until the release below brings it back.
    IUnknown* viaIpa = nullptr;
    ASSERT_EQ(ipa->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaIpa)), S_OK);
    EXPECT_EQ(viaIpa, static_cast<IUnknown*>(&outer));
    viaIpa->Release();

    // The inner unknown's own IUnknown is itself, not the outer's.
    IUnknown* innerUnknown = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerUnknown)),
              S_OK);
    EXPECT_EQ(innerUnknown, outer.inner);
    // This reference was counted on the inner object, so the outer count stays at 2.
    innerUnknown->Release();

    Bstr result;
    EXPECT_EQ(ipa->GetManifestInfo(nullptr, result.put()), S_OK);
    EXPECT_EQ(component_test::Utf8(result.get()), "");
    ipa->Release();
    EXPECT_EQ(outer.refs, 1);
    // The outer count is back at 1, but the inner object still exists through its own IUnknown and
    // keeps the module in use.
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    outer.inner->Release();
    // Cleared so that the outer object cannot forward a request to the released inner one.
    outer.inner = nullptr;
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

// Objects live in their threads' apartments; the factory and the module's
// lock count are shared by all of them.
TEST_F(ModuleTest, ThreadsCreatingObjectsKeepTheLockCount) {
    // Eight threads with 200 rounds each make 1600 pairs of lock and unlock, creation and release.
    // An update lost between two threads would leave the count off zero, and the final unload
    // check would see it.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i) {
                IClassFactory* factory = nullptr;
                // Nothing has been taken at this point, so leaving the round early keeps the
                // counts balanced.
                if (FAILED(m_module.GetClassObject(CLSID_IPA, IID_IClassFactory,
                                                   reinterpret_cast<void**>(&factory))))
                    continue;
                factory->LockServer(TRUE);
                IDispatch* object = nullptr;
                if (SUCCEEDED(factory->CreateInstance(nullptr, IID_IDispatch,
                                                      reinterpret_cast<void**>(&object))))
                    object->Release();
                factory->LockServer(FALSE);
                factory->Release();
            }
        });
    }
    // All rounds must be over before the unload check, or a lock held in mid-round would give a
    // false failure.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

// --- registration

std::vector<std::string> TypeLibLines(const std::string& module, bool crypto) {
    // The folder is the part before the last slash, without the slash: "/opt/x/TravinUtility.so"
    // gives "/opt/x".
    std::string folder = module.substr(0, module.rfind('/'));
    std::string t = std::string("TypeLib\\") + kLibid;
    // Lines follow the form of the registry dump: a bare path stands for a key, "path|=value" for
    // its default value and "path|Name=value" for a named one. A key that holds a default value
    // thus needs two lines.
    std::vector<std::string> lines = {
        "TypeLib",
        t,
        t + "\\1.0",
        t + "\\1.0|=TravinUtility 1.0 Type Library",
        t + "\\1.0\\409",
        t + "\\1.0\\409\\win32",
        t + "\\1.0\\409\\win32|=" + module,
        t + "\\1.0\\FLAGS",
        t + "\\1.0\\FLAGS|=0",
        t + "\\1.0\\HELPDIR",
        t + "\\1.0\\HELPDIR|=" + folder,
        "Interface",
    };
    std::vector<std::pair<std::string, std::string>> itfs = {
        {"{3809F63F-BAC1-4A2E-99F4-8C225D72EF27}", "IIPA"}};
    if (crypto)
        itfs.push_back({"{6C5A72F5-8E43-4583-890D-366F5447B10B}", "ICrypto"});
    // Each interface adds nine lines to the twelve above, so the list has 21 lines without ICrypto
    // and 30 with it.
    for (const auto& itf : itfs) {
        std::string i = "Interface\\" + itf.first;
        for (const std::string& line :
             {i, i + "|=" + itf.second, i + "\\ProxyStubClsid",
              i + "\\ProxyStubClsid|={00020424-0000-0000-C000-000000000046}",
              i + "\\ProxyStubClsid32",
              i + "\\ProxyStubClsid32|={00020424-0000-0000-C000-000000000046}", i + "\\TypeLib",
              i + "\\TypeLib|=" + std::string(kLibid), i + "\\TypeLib|Version=1.0"})
            lines.push_back(line);
    }
    return lines;
}

// Checks for a subset, ignoring order and additional lines, so callers can name just the entries
// they care about. It stops at the first missing line and records which one it was.
bool Contains(const std::vector<std::string>& all, const std::vector<std::string>& part) {
    std::set<std::string> set(all.begin(), all.end());
    for (const std::string& line : part) {
        if (set.count(line) == 0) {
            ADD_FAILURE() << "missing " << line;
            return false;
        }
    }
    return true;
}

TEST_F(ModuleTest, RegisterServerWritesScriptsAndTypeLibrary) {
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    const std::string module = ModulePath();
    std::vector<std::string> tree = DumpTree(HKEY_LOCAL_MACHINE, "Software\\Classes");
    // ICrypto is described by the library whether or not the class is built.
    EXPECT_TRUE(Contains(tree, TypeLibLines(module, true)));
    EXPECT_EQ(
        ReadString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kIpaClsid + "\\InprocServer32"),
        module);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::string("AppID\\") + kAppId), "TravinUtility");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "TravinUtility.IPA.1\\CLSID"), kIpaClsid);
    if (HasCryptoClass()) {
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "TravinUtility.Crypto\\CurVer"),
                  "TravinUtility.Crypto.1");
    }
    // Machine-wide registration must leave the current user's classes untouched.
    EXPECT_TRUE(DumpTree(HKEY_CURRENT_USER, "Software\\Classes").empty());

    ASSERT_EQ(m_module.UnregisterServer(), S_OK);
    tree = DumpTree(HKEY_LOCAL_MACHINE, "Software\\Classes");
    // Unregistering leaves the four container keys, which other components share, and nothing
    // below them. The whole dump is compared, so any leftover key or value fails.
    EXPECT_EQ(tree, (std::vector<std::string>{"AppID", "CLSID", "Interface", "TypeLib"}));
}

TEST_F(ModuleTest, RegisteringTwiceGivesTheSameKeys) {
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    std::vector<std::string> once = DumpTree(HKEY_LOCAL_MACHINE, "Software\\Classes");
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    EXPECT_EQ(DumpTree(HKEY_LOCAL_MACHINE, "Software\\Classes"), once);
}

TEST_F(ModuleTest, UnregisteringLeavesOtherLibrariesInterfaces) {
    // An interface key of ours that another library registered last.
    HKEY key = nullptr;
    // The key exists before registration, so registering has to cope with an interface entry that
    // is already there.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "Software\\Classes\\Interface\\{3809F63F-BAC1-4A2E-99F4-"
                              "8C225D72EF27}\\TypeLib",
                              0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "Software\\Classes\\Interface\\{3809F63F-BAC1-4A2E-99F4-"
                            "8C225D72EF27}\\TypeLib",
                            0, KEY_WRITE, &key),
              ERROR_SUCCESS);
    const char other[] = "{11111111-2222-3333-4444-555555555555}";
    // The size of a REG_SZ value includes the terminating null, which sizeof counts: 38 characters
    // and the null make 39 bytes.
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
    RegCloseKey(key);
    ASSERT_EQ(m_module.UnregisterServer(), S_OK);
    // The first interface now names another type library and must survive. The second still names
    // this module's library, so its key goes.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE,
                          "Software\\Classes\\Interface\\{3809F63F-BAC1-4A2E-99F4-8C225D72EF27}"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE,
                           "Software\\Classes\\Interface\\{6C5A72F5-8E43-4583-890D-366F5447B10B}"));
}

TEST_F(ModuleTest, InstallForUserGoesUnderCurrentUserClasses) {
    ASSERT_EQ(m_module.Install(TRUE, OLESTR("USER")), S_OK);
    std::vector<std::string> user = DumpTree(HKEY_CURRENT_USER, "Software\\Classes");
    EXPECT_TRUE(Contains(user, TypeLibLines(ModulePath(), true)));
    EXPECT_TRUE(
        Contains(user, {"TravinUtility.IPA", "TravinUtility.IPA.1",
                        std::string("CLSID\\") + kIpaClsid, std::string("AppID\\") + kAppId}));
    EXPECT_TRUE(DumpTree(HKEY_LOCAL_MACHINE, "Software\\Classes").empty());

    // Installed with "USER" and removed with "user": the comparison ignores case, and removal must
    // look in the same place as installation did.
    ASSERT_EQ(m_module.Install(FALSE, OLESTR("user")), S_OK);
    EXPECT_EQ(DumpTree(HKEY_CURRENT_USER, "Software\\Classes"),
              (std::vector<std::string>{"AppID", "CLSID", "Interface", "TypeLib"}));
}

TEST_F(ModuleTest, InstallWithAnotherCommandLineRegistersMachineWide) {
    // A longer word, a shorter one and an empty string show that the whole word has to match, not
    // a prefix in either direction.
    for (const OLECHAR* cmdLine : {OLESTR("users"), OLESTR("use"), OLESTR("")}) {
        ASSERT_EQ(m_module.Install(TRUE, cmdLine), S_OK);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\TravinUtility.IPA"));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\TravinUtility.IPA"));
        ASSERT_EQ(m_module.Install(FALSE, cmdLine), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\TravinUtility.IPA"));
    }
    // A null command line is accepted and means machine-wide too.
    ASSERT_EQ(m_module.Install(TRUE, nullptr), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\TravinUtility.IPA"));
}

TEST_F(ModuleTest, FailedRegistrationIsReported) {
    // A store that cannot be written: its folder is a plain file.
    std::string blocker = m_registry.folder().write("blocker", "x");
    setenv("TRAVINUTILITY_REGISTRY", (blocker + "/registry.reg").c_str(), 1);
    EXPECT_FAILED_HR(m_module.RegisterServer());
    EXPECT_FAILED_HR(m_module.Install(TRUE, nullptr));
}

// Registration scripts put their values between single quotes, so a quote in the module's path
// would end the value early if it were inserted as it is. Loading a copy from a folder with such a
// name takes the path through the real substitution.
TEST(ModulePath, QuoteInThePathReachesTheRegistry) {
    component_test::PrivateRegistry registry;
    std::string folder = registry.folder().file("it's here");
    // The folder has to exist before the copy is written into it.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string copy = folder + "/TravinUtility.so";
    registry.folder().write("it's here/TravinUtility.so",
                            component_test::ReadFile(TRAVIN_MODULE_PATH));
    LoadedModule module(copy);
    ASSERT_TRUE(module.loaded());
    ASSERT_EQ(module.RegisterServer(), S_OK);
    EXPECT_EQ(
        ReadString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kIpaClsid + "\\InprocServer32"),
        copy);
}

// --- the IPA object

const char kPlistHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

// Adds a ready IPA object and a folder for input files to the module fixture, so the tests below
// deal with paths and reports alone.
class IpaTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        m_ipa = CreateIpa();
        ASSERT_NE(m_ipa, nullptr);
    }
    // Runs after a failed SetUp as well, hence the null check. The object is released here because
    // the module member is destroyed later, and the object's code lives in that module.
    void TearDown() override {
        if (m_ipa != nullptr)
            m_ipa->Release();
    }
    // The argument is built with an explicit length, so a null character inside the path reaches
    // the method. The checks hold for unreadable files too: the call still returns S_OK and a
    // non-null string.
    std::string Call(const std::u16string& path) {
        Bstr arg(path.c_str(), static_cast<UINT>(path.size()));
        Bstr result;
        EXPECT_EQ(m_ipa->GetManifestInfo(arg.get(), result.put()), S_OK);
        EXPECT_NE(result.get(), nullptr);
        return component_test::Utf8(result.get());
    }
    std::string Call(const std::string& utf8Path) { return Call(component_test::Utf16(utf8Path)); }

    component_test::TempFolder m_files;
    IIPA* m_ipa = nullptr;
};

TEST_F(IpaTest, ReportsTheStringProperties) {
    std::string path = m_files.write(
        "Info.plist", std::string(kPlistHead) +
                          "<dict><key>Name</key><string>Demo</string>"
                          "<key>Family</key><array><integer>1</integer></array>"
                          "<key>Caf\xc3\xa9</key><string>\xe2\x98\x95 \xf0\x9f\x98\x80</string>"
                          "</dict></plist>");
    // The array property does not appear in the expected report, and the accented name comes first
    // although it is last in the file.
    EXPECT_EQ(Call(path),
              component_test::ExpectedReport(
                  {{"Caf\xc3\xa9", "\xe2\x98\x95 \xf0\x9f\x98\x80"}, {"Name", "Demo"}}));
}

// The report comes as the UTF-16 that BstrFromUtf8 makes of its UTF-8 text,
// unit for unit: texts that are not UTF-8, escapes next to other characters,
// and long stretches without an ASCII byte.
TEST_F(IpaTest, ReportIsTheConvertedTextReport) {
    // 30000 characters of three bytes each give 90000 bytes without an ASCII byte, but 30000
    // UTF-16 units.
    std::string euros;
    for (int i = 0; i < 30000; ++i)
        euros += "\xE2\x82\xAC";
    const std::string kValues[] = {
        "plain ASCII text of more than sixteen bytes, with \"quotes\"\tand\\escapes",
        "\xC3\xA9t\xC3\xA9 \xE2\x98\x95\n\xF0\x9F\x98\x80\x01",
        "K\xC0\x80 \xED\xA0\x80 \x80\xBF \xF4\x90\x80\x80 \xE2\x82",
        "0123456789abcde\xE2\x82", // cut off at a block's end
        euros + "x" + euros + euros + "\xE2\x82",
        std::string(70000, 'a') + "\xF0\x9F\x98\x80" + std::string(20, '"'),
    };
    int n = 0;
    for (const std::string& value : kValues) {
        // The cuts count bytes, not characters. For the long three-byte text, 40 bytes are 13
        // whole characters and one byte of the next, and 20 bytes are 6 characters and two bytes,
        // so the key and the second value end in broken sequences as well.
        const std::string path =
            m_files.write("Info" + std::to_string(n++) + ".plist",
                          std::string(kPlistHead) + "<dict><key>" + value.substr(0, 40) +
                              "</key><string>" + value + "</string><key>Z</key><string>" +
                              value.substr(0, 20) + "</string></dict></plist>");
        // The expected text is made in the test itself from the same file, without passing through
        // the module. Since n has already been raised, a failure for Info0.plist is reported as 1.
        BSTR expected = nullptr;
        ASSERT_TRUE(travin::BstrFromUtf8(BuildManifestReport(path), &expected)) << n;
        // The byte count of the path serves as its length in UTF-16 units, which needs a path of
        // ASCII characters only.
        Bstr arg(component_test::Utf16(path).c_str(), static_cast<UINT>(path.size()));
        Bstr result;
        ASSERT_EQ(m_ipa->GetManifestInfo(arg.get(), result.put()), S_OK);
        ASSERT_NE(result.get(), nullptr);
        EXPECT_EQ(SysStringLen(result.get()), SysStringLen(expected)) << n;
        // The lengths are tested again because EXPECT_EQ does not stop the test, and memcmp must
        // not read past a shorter result.
        EXPECT_TRUE(SysStringLen(result.get()) == SysStringLen(expected) &&
                    std::memcmp(result.get(), expected, SysStringByteLen(expected)) == 0)
            << n;
        // This string is a plain BSTR and not held by the wrapper, so it is freed by hand in each
        // round.
        SysFreeString(expected);
    }
}

TEST_F(IpaTest, FailuresGiveTheEmptyResult) {
    struct Case {
        const char* name;
        const char* content; // null: no such file
    };
    const Case kCases[] = {
        {"missing.plist", nullptr},
        {"empty.plist", ""},
        {"garbage.plist", "not a property list"},
        {"array.plist", "<plist><array><string>x</string></array></plist>"},
        {"truncated.plist", "<plist><dict><key>A</key><string>x</string>"},
        {"badbinary.plist", "bplist00\x01\x02"},
    };
    // The IPA side writes no debug line, whatever fails.
    std::vector<std::string> lines;
    void* previousContext = nullptr;
    // The sink is a plain function pointer, so the lambda captures nothing and gets the vector
    // through the context argument.
    const TravinDebugSink previous = TravinSetDebugOutputSink(
        [](const char* line, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(line);
        },
        &lines, &previousContext);
    for (const Case& c : kCases) {
        std::string path = c.content ? m_files.write(c.name, c.content) : m_files.file(c.name);
        EXPECT_EQ(Call(path), "") << c.name;
    }
    EXPECT_EQ(Call(m_files.path()), "") << "a folder";
    // This line proves that the sink was listening. Without it, an empty list could also mean that
    // nothing was being captured.
    OutputDebugStringA("end of the calls");
    // The earlier sink is put back before the vector goes out of scope, since the context points
    // to it.
    TravinSetDebugOutputSink(previous, previousContext, nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"end of the calls"});
}

TEST_F(IpaTest, NullPathGivesTheEmptyResult) {
    Bstr result;
    EXPECT_EQ(m_ipa->GetManifestInfo(nullptr, result.put()), S_OK);
    // SysStringLen gives 0 for a null BSTR too, so this check is what shows that a real empty
    // string was allocated.
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(SysStringLen(result.get()), 0u);
    // A missing path is a valid call with an empty answer; a missing place for the result is an
    // error.
    EXPECT_EQ(m_ipa->GetManifestInfo(nullptr, nullptr), E_POINTER);
}

// Each character of the folder name needs three bytes in the code page,
// and there are enough of them for the path to need more than two bytes
// per character on the whole.
TEST_F(IpaTest, CjkPathIsRead) {
    // Twenty rounds of two characters give 40 characters and 120 bytes, whereas two bytes per
    // character would leave room for only 80. The name still fits the usual limit of 255 bytes for
    // one path component.
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += "\xe6\x97\xa5\xe6\x9c\xac"; // two characters
    std::string folder = m_files.file(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string path = folder + "/\xe6\x83\x85\xe5\xa0\xb1.plist";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<plist><dict><key>K</key><string>V</string></dict></plist>", f);
    std::fclose(f);
    EXPECT_EQ(Call(path), component_test::ExpectedReport({{"K", "V"}}));
}

// A character the code page cannot hold (a lone surrogate) reaches the file
// system as the replacement character: another file than the caller named.
TEST_F(IpaTest, UnmappableCharacterNamesAnotherFile) {
    m_files.write("a\xef\xbf\xbd.plist",
                  "<plist><dict><key>Which</key><string>replacement</string></dict></plist>");
    // The wide path is put together by hand because a lone surrogate has no valid UTF-8 form to
    // convert from. The value in the report shows which file was opened.
    std::u16string path = component_test::Utf16(m_files.path() + "/a") + u'\xd800' + u".plist";
    EXPECT_EQ(Call(path), component_test::ExpectedReport({{"Which", "replacement"}}));
}

TEST_F(IpaTest, EmbeddedNulEndsThePath) {
    std::string path = m_files.write("x.plist", "<plist><dict><key>A</key><string>B</string>"
                                                "</dict></plist>");
    // The null is added as a single character, since a literal containing it would be cut off
    // there when appended. The string passed is longer than the path, yet the file named before
    // the null is the one read.
    std::u16string wide = component_test::Utf16(path) + u'\0' + u"ignored";
    EXPECT_EQ(Call(wide), component_test::ExpectedReport({{"A", "B"}}));
}

} // namespace
