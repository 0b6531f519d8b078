// Activation through the registry, as a script host's CreateObject does it.
#include <objbase.h>

#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Must stay the same GUID as kServerClsidText: the text goes into the registry, and this binary
// form is what lookups are compared with.
const CLSID kServerClsid = {
    0x5B0E2C7A, 0x3F41, 0x4C8E, {0x9D, 0x2A, 0x6E, 0x1F, 0x0B, 0x7C, 0x9A, 0x11}};
const char* kServerClsidText = "{5B0E2C7A-3F41-4C8E-9D2A-6E1F0B7C9A11}";

class Com : public ::testing::Test {
protected:
    Com()
        : m_store(m_folder.path() + "/registry.reg"),
          m_env("TRAVINUTILITY_REGISTRY", m_store.c_str()) {
        CoInitialize(nullptr);
    }
    // The body runs before the members are destroyed, so COM shuts down while the store and its
    // environment variable still exist.
    ~Com() override { CoUninitialize(); }

    void setDefault(HKEY root, const std::string& path, const std::string& value,
                    DWORD type = REG_SZ) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, nullptr, 0, type,
                                 reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Registers the test server per user, as regsvr32 /i:user would.
    void registerServer(const std::string& module) {
        const std::string classes = "Software\\Classes\\";
        setDefault(HKEY_CURRENT_USER, classes + "Travin.TestObject\\CLSID", kServerClsidText);
        setDefault(HKEY_CURRENT_USER, classes + "CLSID\\" + kServerClsidText + "\\InprocServer32",
                   module);
        setDefault(HKEY_CURRENT_USER, classes + "CLSID\\" + kServerClsidText + "\\ProgID",
                   "Travin.TestObject");
    }

    // GetModuleHandleA takes no reference, so asking does not itself keep the server loaded.
    static bool serverLoaded() { return GetModuleHandleA(TRAVIN_TEST_SERVER_PATH) != nullptr; }

    // Asks the server itself for its object count; -1 means it is not loaded or lacks the export,
    // which keeps that apart from a true count of 0.
    static LONG liveObjects() {
        HMODULE module = GetModuleHandleA(TRAVIN_TEST_SERVER_PATH);
        if (module == nullptr) {
            return -1;
        }
        auto count = reinterpret_cast<LONG (*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "TestServerLiveObjects")));
        return count != nullptr ? count() : -1;
    }

    // The order of these three matters: m_store is built from the folder's path and m_env from
    // m_store's characters, and destruction runs the other way round.
    TempFolder m_folder;
    std::string m_store;
    ScopedEnv m_env;
};

TEST_F(Com, CreatesObjectsByProgIdAndUnloadsTheServerWhenUnused) {
    registerServer(TRAVIN_TEST_SERVER_PATH);
    // Capturing has to begin before the first activation, or the server's attach line would be
    // missed.
    CapturedDebugLines debug;
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"Travin.TestObject", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kServerClsid));

    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(liveObjects(), 2);

    // The entry point ran with the module's own handle.
    char* canonical = ::realpath(TRAVIN_TEST_SERVER_PATH, nullptr);
    ASSERT_NE(canonical, nullptr);
    const std::string attach = std::string("test server attach ") + canonical;
    const std::string detach = std::string("test server detach ") + canonical;
    std::free(canonical);
    // Two objects were created but only one attach line is expected, so the second activation must
    // reuse the loaded module.
    EXPECT_EQ(debug.lines(), std::vector<std::string>{attach});

    // With two objects alive, then one, the call must leave the server in place; only after the
    // last Release may it unload.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());
    first->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());
    EXPECT_EQ(liveObjects(), 1);
    second->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
    EXPECT_EQ(debug.lines(), (std::vector<std::string>{attach, detach}));
}

// A server stays loaded from its first activation until CoFreeUnusedLibraries
// finds it unused, however many activations run on however many threads,
// also while another thread frees the unused libraries again and again.
TEST_F(Com, ServerStaysLoadedAcrossActivationsOnManyThreads) {
    registerServer(TRAVIN_TEST_SERVER_PATH);
    CapturedDebugLines debug;
    for (int i = 0; i < 3; ++i) {
        IUnknown* object = nullptr;
        ASSERT_EQ(CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        object->Release();
        EXPECT_TRUE(serverLoaded());
    }
    ASSERT_EQ(debug.lines().size(), 1u); // attached once

    constexpr int kThreads = 8;
    constexpr int kCycles = 300;
    std::atomic<int> failures{0};
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            CoInitialize(nullptr);
            for (int i = 0; i < kCycles; ++i) {
                CLSID clsid;
                IUnknown* object = nullptr;
                if (CLSIDFromProgID(u"Travin.TestObject", &clsid) != S_OK ||
                    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&object)) != S_OK) {
                    ++failures;
                    continue;
                }
                object->Release();
            }
            CoUninitialize();
            --running;
        });
    }
    std::thread freeing([&] {
        while (running.load() > 0) {
            CoFreeUnusedLibraries();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    freeing.join();
    EXPECT_EQ(failures.load(), 0);

    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
    // Each load of the module is followed by its unloading.
    const std::vector<std::string> lines = debug.lines();
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(i % 2 == 0 ? "test server attach " : "test server detach ", 0), 0u)
            << i << ": " << lines[i];
    }
    EXPECT_EQ(lines.size() % 2, 0u);
}

// Threads that looked a class up keep what they read only while the store
// is unchanged: a change by another process is seen by the next lookup of
// every thread.
TEST_F(Com, LookupsSeeAStoreThatAnotherProcessChanged) {
    registerServer(TRAVIN_TEST_SERVER_PATH);
    const CLSID kOther = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const auto lookUp = [] {
        CLSID clsid = CLSID_NULL;
        return CLSIDFromProgID(u"Travin.TestObject", &clsid) == S_OK ? clsid : CLSID_NULL;
    };
    CLSID onThread = CLSID_NULL;
    std::thread([&] { onThread = lookUp(); }).join();
    EXPECT_TRUE(IsEqualCLSID(onThread, kServerClsid));
    std::thread other;
    std::atomic<int> step{0};
    CLSID before = CLSID_NULL, after = CLSID_NULL;
    other = std::thread([&] {
        before = lookUp();
        step = 1;
        while (step.load() != 2) {
            std::this_thread::yield();
        }
        after = lookUp();
    });
    while (step.load() != 1) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(IsEqualCLSID(lookUp(), kServerClsid));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HKEY key = nullptr;
        const char kText[] = "{11111111-2222-3333-4444-555555555555}";
        const bool done =
            RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes\\Travin.TestObject\\CLSID", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS &&
            RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kText),
                           sizeof kText) == ERROR_SUCCESS;
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(IsEqualCLSID(lookUp(), kOther));
    step = 2;
    other.join();
    EXPECT_TRUE(IsEqualCLSID(before, kServerClsid));
    EXPECT_TRUE(IsEqualCLSID(after, kOther));
}

// A server whose DllGetClassObject activates another server not yet loaded
// (here the same file under another path each round), on threads while
// another thread frees the unused libraries: nothing waits for ever, and
// every activation succeeds.
TEST_F(Com, ActivationInsideDllGetClassObjectWhileLibrariesAreFreed) {
    registerServer(TRAVIN_TEST_SERVER_PATH);
    const std::string path = TRAVIN_TEST_SERVER_PATH;
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string file = path.substr(path.rfind('/'));
    // In a process of its own, so that a lock-up fails the test instead of hanging it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(60);
        CoInitialize(nullptr);
        IUnknown* kept = nullptr; // keeps the outer server listed
        if (CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&kept)) != S_OK) {
            ::_exit(2);
        }
        ::setenv("TRAVIN_TEST_SERVER_INSIDE", "1", 1);
        std::atomic<int> failures{0};
        std::string inner = folder;
        for (int round = 0; round < 100; ++round) {
            inner += "/.";
            setDefault(HKEY_CURRENT_USER,
                       "Software\\Classes\\CLSID\\{5B0E2C7A-3F41-4C8E-9D2A-6E1F0B7C9A12}"
                       "\\InprocServer32",
                       inner + file);
            std::atomic<int> running{4};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&] {
                    CoInitialize(nullptr);
                    for (int i = 0; i < 5; ++i) {
                        IUnknown* object = nullptr;
                        if (CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IUnknown,
                                             reinterpret_cast<void**>(&object)) != S_OK) {
                            ++failures;
                            continue;
                        }
                        object->Release();
                    }
                    CoUninitialize();
                    --running;
                });
            }
            while (running.load() > 0) {
                CoFreeUnusedLibraries();
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
        kept->Release();
        ::_exit(failures.load() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// What an activation found is kept only while the stores are unchanged:
// texts that expand the environment are read with the environment of each
// activation.
TEST_F(Com, ExpandedTextsFollowTheEnvironment) {
    const auto setExpanded = [this](const std::string& path, const std::string& value) {
        setDefault(HKEY_CURRENT_USER, "Software\\Classes\\" + path, value, REG_EXPAND_SZ);
    };
    const std::string server = TRAVIN_TEST_SERVER_PATH;
    const std::string folder = server.substr(0, server.rfind('/'));
    setExpanded("Travin.Expanded\\CLSID", "%TRAVIN_TEST_CLASS%");
    setExpanded(std::string("CLSID\\") + kServerClsidText + "\\InprocServer32",
                "%TRAVIN_TEST_FOLDER%" + server.substr(server.rfind('/')));
    ScopedEnv cls("TRAVIN_TEST_CLASS", kServerClsidText);
    ScopedEnv dir("TRAVIN_TEST_FOLDER", folder.c_str());
    const auto activate = [] {
        CLSID clsid = CLSID_NULL;
        IUnknown* object = nullptr;
        HRESULT hr = CLSIDFromProgID(u"Travin.Expanded", &clsid);
        if (hr == S_OK) {
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&object));
        }
        if (object != nullptr) {
            object->Release();
        }
        return hr;
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(SetEnvironmentVariableA("TRAVIN_TEST_FOLDER", folder.c_str()));
        EXPECT_EQ(activate(), S_OK) << round;
        ASSERT_TRUE(SetEnvironmentVariableA("TRAVIN_TEST_FOLDER", m_folder.path().c_str()));
        EXPECT_EQ(activate(), CO_E_DLLNOTFOUND) << round;
        ASSERT_TRUE(SetEnvironmentVariableA("TRAVIN_TEST_CLASS", "{not a class}"));
        EXPECT_EQ(activate(), CO_E_CLASSSTRING) << round;
        ASSERT_TRUE(SetEnvironmentVariableA("TRAVIN_TEST_CLASS", kServerClsidText));
    }
    CoFreeUnusedLibraries();
}

// With a user store that is refused, classes come from the machine's, and
// each activation says once why the user's was not read.
TEST_F(Com, RefusedUserStoreIsReportedOncePerActivation) {
    const std::string machine = m_folder.path() + "/machine.reg";
    const std::string config = m_folder.path() + "/config";
    const std::string user = config + "/TravinUtility/registry.reg";
    ScopedEnv single("TRAVINUTILITY_REGISTRY", nullptr);
    ScopedEnv machineEnv("TRAVINUTILITY_MACHINE_REGISTRY", machine.c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    const std::string classes = "Software\\Classes\\";
    setDefault(HKEY_LOCAL_MACHINE, classes + "Travin.TestObject\\CLSID", kServerClsidText);
    setDefault(HKEY_LOCAL_MACHINE, classes + "CLSID\\" + kServerClsidText + "\\InprocServer32",
               TRAVIN_TEST_SERVER_PATH);
    setDefault(HKEY_CURRENT_USER, "Software\\Mine", "x");
    ASSERT_EQ(::chmod(user.c_str(), 0666), 0);
    CapturedDebugLines debug;
    for (int round = 1; round <= 3; ++round) {
        CLSID clsid = CLSID_NULL;
        IUnknown* object = nullptr;
        ASSERT_EQ(CLSIDFromProgID(u"Travin.TestObject", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        object->Release();
        const std::vector<std::string> lines = debug.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[TravinUtility] Registry store refused: " + user +
                                 " is writable by group or others (chmod go-w)"),
                  round);
    }
    ASSERT_EQ(::chmod(user.c_str(), 0600), 0);
    CoFreeUnusedLibraries();
}

TEST_F(Com, LockedFactoryKeepsTheServerLoaded) {
    registerServer(TRAVIN_TEST_SERVER_PATH);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kServerClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(TRUE);
    factory->Release();
    // No object is alive here, so the server lock alone has to prevent the unload.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());
    factory->LockServer(FALSE);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
}

TEST_F(Com, ActivationFailuresHaveWindowsCodes) {
    // Starts as a non-null dummy so that the check below proves a failed activation resets the
    // pointer to null.
    void* object = reinterpret_cast<void*>(1);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"Travin.Unknown", &clsid), CO_E_CLASSSTRING);
    // The ProgID key exists but has no CLSID subkey, which must give a different code from an
    // unknown ProgID.
    setDefault(HKEY_LOCAL_MACHINE, "Software\\Classes\\Travin.NoClsid", "no CLSID below");
    EXPECT_EQ(CLSIDFromProgID(u"Travin.NoClsid", &clsid), REGDB_E_CLASSNOTREG);

    EXPECT_EQ(CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    // Each registerServer call overwrites the same keys, so the later steps differ only in the
    // module path.
    registerServer(m_folder.path() + "/missing.dll");
    EXPECT_EQ(CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_DLLNOTFOUND);

    registerServer(TRAVIN_PROBE_PATH); // loads, but is no COM server
    EXPECT_EQ(CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_ERRORINDLL);

    registerServer(TRAVIN_TEST_SERVER_PATH);
    EXPECT_EQ(CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
              E_NOINTERFACE);
    // The failed request for IDispatch must not leave an object behind that would keep the server
    // loaded.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
}

TEST_F(Com, ActivationNeedsAnInitialisedThread) {
    registerServer(TRAVIN_TEST_SERVER_PATH);
    HRESULT hr = S_OK;
    // The fixture initialised COM only for the thread that built it, and this new thread makes no
    // such call. The join comes before hr is read.
    std::thread([&hr] {
        void* object = nullptr;
        hr = CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    }).join();
    EXPECT_EQ(hr, CO_E_NOTINITIALIZED);

    // S_FALSE still counts as an initialisation and needs its own CoUninitialize, while the
    // refused mode change does not. Hence one call here, besides the destructor's.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
}

TEST_F(Com, ProgIdFromClsidAndClsidFromString) {
    registerServer(TRAVIN_TEST_SERVER_PATH);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kServerClsid, &progId), S_OK);
    EXPECT_EQ(u16(progId), u"Travin.TestObject");
    // The string was allocated for the caller, who frees it with the COM task allocator.
    CoTaskMemFree(progId);
    // An interface ID serves here as a class ID that nobody registered.
    EXPECT_EQ(ProgIDFromCLSID(IID_IDispatch, &progId), REGDB_E_CLASSNOTREG);

    CLSID clsid;
    // CLSIDFromString is given a ProgID rather than a braced GUID and must look it up as well.
    ASSERT_EQ(CLSIDFromString(u"Travin.TestObject", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kServerClsid));
}

} // namespace
