// COM runtime: initialisation bookkeeping, ProgIDs and in-process activation
// through the registry, as a script host's CreateObject does it.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Internal.h"
#include "SharedReaders.h"

#include <RegistryView.h>

namespace {

// Kept per thread; model means something only while count is above zero.
struct ApartmentState {
    ULONG count = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ApartmentState t_apartment;
// Counts threads whose own count is above zero, not calls to CoInitializeEx.
std::atomic<long> g_initialisedThreads{0};

// An in-process server as the registry named it, loaded once and kept, with
// a reference of its own, until CoFreeUnusedLibraries finds that it can go.
struct Server {
    std::string path;
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

// Loads the server module at path and finds its entry points; the module
// holds one reference of its own when this succeeds.
HRESULT loadServer(const std::string& path, Server& server) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        return CO_E_DLLNOTFOUND;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (getClassObject == nullptr) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    server = Server{path, module, getClassObject, canUnload};
    return S_OK;
}

// Activations read the list side by side; loading and unloading change it.
travin_platform::SharedReaders& serverLock() {
    static auto* lock = new travin_platform::SharedReaders;
    return *lock;
}

// Hold serverMutex() for as long as the returned list is used.
std::vector<Server>& servers() {
    static std::vector<Server>* s = new std::vector<Server>;
    return *s;
}

// Loading and unloading a server happen one at a time, so that a module's
// static data is made and unmade in one order seen by every thread.
std::recursive_mutex& loadingMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

// Servers loaded by an activation inside another server's DllGetClassObject on
// this thread: the list cannot change while this thread reads it, so they are
// listed once the outer call has returned.
thread_local std::vector<Server> t_pending;

// Lists what was loaded inside a DllGetClassObject; a server listed
// meanwhile keeps its first reference only.
void listPending() {
    std::vector<Server> pending;
    pending.swap(t_pending);
    const std::lock_guard<std::recursive_mutex> loading(loadingMutex());
    for (Server& server : pending) {
        bool listed = false;
        {
            const travin_platform::SharedReaders::WriteGuard writing(serverLock());
            for (const Server& s : servers()) {
                listed = listed || s.path == server.path;
            }
            if (!listed) {
                servers().push_back(server);
            }
        }
        if (listed) {
            FreeLibrary(server.module);
        }
    }
}

// DllGetClassObject of the listed server of path, while the list keeps it
// loaded; false when path is not listed.
bool getFromListed(const std::string& path, REFCLSID rclsid, REFIID riid, LPVOID* ppv,
                   HRESULT& hr) {
    const travin_platform::SharedReaders::ReadGuard reading(serverLock());
    for (const Server& s : servers()) {
        if (s.path == path) {
            hr = s.getClassObject(rclsid, riid, ppv);
            return true;
        }
    }
    return false;
}

// The registry's text of a GUID, as StringFromGUID2 writes it.
std::string guidText(REFGUID guid) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Two braces, four dashes and 32 digits make 38 characters. There is no terminator, which is
    // why the string is built with an explicit length.
    char text[38];
    char* out = text;
    // Writes the highest digit first: hex(0x1A2B, 4) shifts by 12, 8, 4 and 0 and gives 1A2B, and
    // leading zeros are kept.
    auto hex = [&out](unsigned long value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            *out++ = kDigits[(value >> shift) & 0xF];
        }
    };
    *out++ = '{';
    hex(guid.Data1, 8);
    *out++ = '-';
    hex(guid.Data2, 4);
    *out++ = '-';
    hex(guid.Data3, 4);
    *out++ = '-';
    hex(guid.Data4[0], 2);
    hex(guid.Data4[1], 2);
    *out++ = '-';
    for (int i = 2; i < 8; ++i) {
        hex(guid.Data4[i], 2);
    }
    *out++ = '}';
    return std::string(text, sizeof text);
}

// Reads the default value of HKCR\path as text; false when the key or value is absent.
// expanded tells whether the text came from the environment too (REG_EXPAND_SZ).
bool readClassesDefault(const std::string& path, std::string& out, bool& keyFound,
                        bool* expanded = nullptr) {
    const travin_registry::ReadScope oneLook; // one freshness check of the store
    DWORD type = 0;
    std::string data;
    if (travin_registry::readClassesDefault(path.c_str(), keyFound, type, data) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    const size_t nul = data.find('\0');
    if (nul != std::string::npos) {
        data.resize(nul);
    }
    if (expanded != nullptr) {
        *expanded = type == REG_EXPAND_SZ;
    }
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ExpandEnvironmentStringsA(data.c_str(), nullptr, 0);
        std::string expanded(needed, '\0');
        ExpandEnvironmentStringsA(data.c_str(), &expanded[0], needed);
        expanded.resize(needed > 0 ? needed - 1 : 0);
        data = expanded;
    }
    out = std::move(data);
    return true;
}

// What the activations of this thread found in the stores: ProgIDs' classes
// and classes' servers, kept while the stores are the very trees they were
// read from (the store's freshness check still runs for every activation).
// Texts that came from the environment (REG_EXPAND_SZ) are not kept.
struct FoundClass {
    HRESULT hr = S_OK;
    CLSID clsid = CLSID_NULL;
    std::u16string progId;
};
struct FoundServer {
    CLSID clsid = CLSID_NULL;
    std::string path; // "" when the class has no usable server
};
constexpr size_t kFound = 4;

struct FoundInStores {
    travin_registry::Snapshot stores;
    FoundClass classes[kFound];
    size_t classCount = 0, nextClass = 0;
    // Shared, so that a server's DllGetClassObject may activate again on
    // this thread while its path is in use.
    std::shared_ptr<const FoundServer> servers[kFound];
    size_t nextServer = 0;

    // Starts again when the stores are other trees than those last seen.
    void seeing(const travin_registry::Snapshot& now) {
        if (now.machine == stores.machine && now.user == stores.user) {
            return;
        }
        stores = now;
        for (FoundClass& c : classes) {
            c.progId.clear();
        }
        classCount = nextClass = 0;
        for (auto& server : servers) {
            server.reset();
        }
        nextServer = 0;
    }
    const FoundClass* findClass(LPCOLESTR progId, size_t length) const {
        for (size_t i = 0; i < classCount; ++i) {
            const FoundClass& c = classes[i];
            if (c.progId.size() == length &&
                std::memcmp(c.progId.data(), progId, length * sizeof(OLECHAR)) == 0) {
                return &c;
            }
        }
        return nullptr;
    }
    void keepClass(LPCOLESTR progId, size_t length, HRESULT hr, const CLSID& clsid) {
        FoundClass& c = classes[nextClass];
        nextClass = (nextClass + 1) % kFound;
        classCount = classCount < kFound ? classCount + 1 : kFound;
        c.progId.assign(reinterpret_cast<const char16_t*>(progId), length);
        c.hr = hr;
        c.clsid = clsid;
    }
    std::shared_ptr<const FoundServer> findServer(REFCLSID clsid) const {
        for (const auto& server : servers) {
            if (server && IsEqualCLSID(server->clsid, clsid)) {
                return server;
            }
        }
        return nullptr;
    }
    void keepServer(std::shared_ptr<const FoundServer> server) {
        servers[nextServer] = std::move(server);
        nextServer = (nextServer + 1) % kFound;
    }
};

FoundInStores& found() {
    thread_local FoundInStores memo;
    return memo;
}

// The stores an HKEY_CLASSES_ROOT read sees now: ERROR_SUCCESS, or the error
// that a lookup would have met (already reported).
LONG classesStores(travin_registry::Snapshot& stores) {
    return travin_registry::loadSnapshot(
        stores, travin_registry::storesOf(travin_registry::Hive::ClassesRoot));
}

bool isInitialised() {
    return t_apartment.count > 0;
}

} // namespace

EXTERN_C HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID, DWORD dwCoInit) {
    // Only the apartment bit is compared; other flags in dwCoInit have no effect on the result.
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    ApartmentState& state = t_apartment;
    if (state.count > 0) {
        // A refused call is not counted and must not be paired with CoUninitialize, whereas one
        // that returns S_FALSE is counted and must be.
        if (state.model != model) {
            return RPC_E_CHANGED_MODE;
        }
        ++state.count;
        return S_FALSE;
    }
    state.count = 1;
    state.model = model;
    g_initialisedThreads.fetch_add(1);
    return S_OK;
}

EXTERN_C HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

EXTERN_C void STDAPICALLTYPE CoUninitialize(void) {
    ApartmentState& state = t_apartment;
    // A surplus call is ignored, which keeps the unsigned count from wrapping round.
    if (state.count == 0) {
        return;
    }
    // fetch_sub returns the value before the subtraction, so 1 marks the last thread. It runs only
    // when this thread's own count reaches zero, matching the single fetch_add of its first
    // initialisation.
    if (--state.count == 0 && g_initialisedThreads.fetch_sub(1) == 1) {
        // The last apartment of the process: unload the servers that allow it.
        CoFreeUnusedLibraries();
    }
}

namespace {

// The class of a ProgID as the stores name it: S_OK with the class, or the
// failure that CLSIDFromProgID returns.
HRESULT lookUpProgId(LPCOLESTR lpszProgID, CLSID& out, bool& fromEnvironment) {
    const std::string progId = travin_platform::utf8FromUtf16(lpszProgID);
    if (progId.empty()) {
        return CO_E_CLASSSTRING;
    }
    std::string text;
    bool keyFound;
    bool expanded = false;
    readClassesDefault(progId, text, keyFound);
    if (!keyFound) {
        return CO_E_CLASSSTRING; // no such ProgID
    }
    if (!readClassesDefault(progId + "\\CLSID", text, keyFound, &expanded)) {
        return REGDB_E_CLASSNOTREG;
    }
    fromEnvironment = expanded;
    const std::u16string wide = travin_platform::utf16FromUtf8(text);
    GUID clsid;
    if (!travin_platform::parseGuid(wide.c_str(), clsid)) {
        return CO_E_CLASSSTRING;
    }
    out = clsid;
    return S_OK;
}

} // namespace

EXTERN_C HRESULT STDAPICALLTYPE CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr) {
        return E_INVALIDARG;
    }
    *lpclsid = CLSID_NULL;
    if (lpszProgID[0] == 0) {
        return CO_E_CLASSSTRING; // before any read, as the empty text names no key
    }
    travin_registry::ReadScope oneLook; // one freshness check of the store
    travin_registry::Snapshot stores;
    if (classesStores(stores) != ERROR_SUCCESS) {
        return CO_E_CLASSSTRING; // the key cannot be opened
    }
    FoundInStores& memo = found();
    memo.seeing(stores);
    const size_t length = std::char_traits<char16_t>::length(lpszProgID);
    CLSID clsid = CLSID_NULL;
    HRESULT hr;
    if (const FoundClass* seen = memo.findClass(lpszProgID, length)) {
        hr = seen->hr;
        clsid = seen->clsid;
    } else {
        bool fromEnvironment = false;
        hr = lookUpProgId(lpszProgID, clsid, fromEnvironment);
        if (!fromEnvironment) {
            memo.keepClass(lpszProgID, length, hr, clsid);
        }
    }
    if (hr != S_OK) {
        return hr;
    }
    *lpclsid = clsid;
    oneLook.handOver(&clsid, sizeof clsid); // to the class lookup of the same activation
    return S_OK;
}

EXTERN_C HRESULT STDAPICALLTYPE ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (lplpszProgID == nullptr) {
        return E_INVALIDARG;
    }
    *lplpszProgID = nullptr;
    std::string text;
    bool keyFound;
    if (!readClassesDefault("CLSID\\" + guidText(clsid) + "\\ProgID", text, keyFound) ||
        text.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    const std::u16string wide = travin_platform::utf16FromUtf8(text);
    // The caller owns this block and frees it with CoTaskMemFree. The extra unit is for the
    // terminator, which the copy below takes along from c_str().
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = out;
    return S_OK;
}

namespace {

// The in-process server of a class as the stores name it ("" when none).
std::shared_ptr<const FoundServer> lookUpServer(REFCLSID rclsid, bool& expanded) {
    auto server = std::make_shared<FoundServer>();
    server->clsid = rclsid;
    std::string path;
    bool keyFound;
    if (!readClassesDefault("CLSID\\" + guidText(rclsid) + "\\InprocServer32", path, keyFound,
                            &expanded)) {
        return server;
    }
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        path = path.substr(1, path.size() - 2);
    }
    server->path = std::move(path);
    return server;
}

} // namespace

EXTERN_C HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*,
                                                 REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    if (!isInitialised()) {
        return CO_E_NOTINITIALIZED;
    }
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    std::shared_ptr<const FoundServer> named;
    {
        // Right after the ProgID lookup that found this class, the stores as it saw them.
        const travin_registry::ReadScope sameActivation(&rclsid, sizeof rclsid);
        FoundInStores& memo = found();
        if (!sameActivation.sees(memo.stores)) {
            travin_registry::Snapshot stores;
            if (classesStores(stores) != ERROR_SUCCESS) {
                return REGDB_E_CLASSNOTREG;
            }
            memo.seeing(stores);
        }
        named = memo.findServer(rclsid);
        if (!named) {
            bool expanded = false;
            named = lookUpServer(rclsid, expanded);
            if (!expanded) {
                memo.keepServer(named);
            }
        }
    }
    const std::string& path = named->path;
    if (path.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    // Listed after the first activation, the module is called without loading
    // it again. It is loaded for the list, which keeps this reference until
    // CoFreeUnusedLibraries lets it go.
    HRESULT hr = S_OK;
    const bool inside = serverLock().readingHere();
    if (getFromListed(path, rclsid, riid, ppv, hr)) {
        if (!inside && !t_pending.empty()) {
            listPending();
        }
        return hr;
    }
    if (inside) {
        // Inside another server's DllGetClassObject: loaded now, with a
        // reference that the list takes over when that call has returned.
        Server server;
        const HRESULT loaded = loadServer(path, server);
        if (FAILED(loaded)) {
            return loaded;
        }
        t_pending.push_back(server);
        return server.getClassObject(rclsid, riid, ppv);
    }
    if (!t_pending.empty()) {
        listPending();
    }
    const std::lock_guard<std::recursive_mutex> loading(loadingMutex());
    if (getFromListed(path, rclsid, riid, ppv, hr)) {
        return hr; // listed by another activation meanwhile
    }
    Server server;
    const HRESULT loaded = loadServer(path, server);
    if (FAILED(loaded)) {
        return loaded;
    }
    {
        const travin_platform::SharedReaders::WriteGuard writing(serverLock());
        servers().push_back(server);
    }
    // Listed now, and not unloaded while this thread holds the loading lock.
    getFromListed(path, rclsid, riid, ppv, hr);
    if (!t_pending.empty()) {
        listPending();
    }
    return hr;
}

EXTERN_C HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter,
                                                 DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    // The factory lives only for this one creation: it is released whether or not CreateInstance
    // succeeds, and the new object has to hold its own references.
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    if (factory == nullptr) {
        return E_UNEXPECTED;
    }
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

EXTERN_C void STDAPICALLTYPE CoFreeUnusedLibraries(void) {
    if (serverLock().readingHere()) {
        return; // inside a server's DllGetClassObject: nothing is unloaded now
    }
    const std::lock_guard<std::recursive_mutex> loading(loadingMutex());
    std::vector<HMODULE> unload;
    {
        const travin_platform::SharedReaders::WriteGuard writing(serverLock());
        std::vector<Server>& list = servers();
        for (auto it = list.begin(); it != list.end();) {
            // A module without DllCanUnloadNow stays loaded, as on Windows.
            if (it->canUnloadNow != nullptr && it->canUnloadNow() == S_OK) {
                unload.push_back(it->module);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE module : unload) {
        FreeLibrary(module);
    }
}
