// A minimal in-process COM server: one class whose objects are counted.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>

namespace {

// {5B0E2C7A-3F41-4C8E-9D2A-6E1F0B7C9A11}
const CLSID kClsid = {0x5B0E2C7A, 0x3F41, 0x4C8E, {0x9D, 0x2A, 0x6E, 0x1F, 0x0B, 0x7C, 0x9A, 0x11}};
// {5B0E2C7A-3F41-4C8E-9D2A-6E1F0B7C9A12}
const CLSID kInnerClsid = {
    0x5B0E2C7A, 0x3F41, 0x4C8E, {0x9D, 0x2A, 0x6E, 0x1F, 0x0B, 0x7C, 0x9A, 0x12}};

// DllCanUnloadNow allows unloading only when both counters are zero. This one follows the
// constructor and destructor of Object; the other adds up references to the factory and LockServer
// calls.
LONG volatile liveObjects = 0;
LONG volatile serverLocks = 0;

// An object starts with no references, so its creator must call AddRef before anything that might
// call Release. The Release that brings the count to zero deletes it.
class Object : public IUnknown {
public:
    Object() { InterlockedIncrement(&liveObjects); }
    virtual ~Object() { InterlockedDecrement(&liveObjects); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&m_refs));
    }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because m_refs no longer exists once the object has
        // deleted itself.
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

private:
    LONG volatile m_refs = 0;
};

class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static; while referenced it keeps the server locked.
    STDMETHODIMP_(ULONG) AddRef() override {
        InterlockedIncrement(&serverLocks);
        // The results are fixed numbers, since the factory's lifetime does not depend on its
        // references. Release likewise returns 1 and never deletes.
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override {
        InterlockedDecrement(&serverLocks);
        return 1;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // The creator's own reference keeps the object alive during QueryInterface. On success the
        // count goes 1, 2, 1 and the caller owns what remains. For an unsupported interface it
        // goes 1, 0, so the Release deletes the object and *ppv stays null.
        Object* object = new Object;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) {
            InterlockedIncrement(&serverLocks);
        } else {
            InterlockedDecrement(&serverLocks);
        }
        return S_OK;
    }
};

Factory factory;

} // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    const char* event =
        reason == DLL_PROCESS_ATTACH ? "test server attach " : "test server detach ";
    // Both event texts are 19 characters long, so the 32 extra bytes have room for the text and
    // the terminator next to the longest path.
    char line[sizeof path + 32];
    std::strcpy(line, event);
    // A result of 0 means the path was not obtained, so the buffer is not read and "?" is
    // reported.
    std::strncat(line, n > 0 ? path : "?", sizeof path);
    OutputDebugStringA(line);
    return TRUE;
}

TRAVIN_DLL_ENTRY_POINT(DllMain)

STDAPI TRAVIN_DLL_EXPORT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != kClsid && rclsid != kInnerClsid) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // With TRAVIN_TEST_SERVER_INSIDE set, the first class activates the
    // second (registered under another path) while its class object is made.
    if (rclsid == kClsid && std::getenv("TRAVIN_TEST_SERVER_INSIDE") != nullptr) {
        // Only the first class enters this branch, so the nested request for the second one does
        // not recurse. If it fails, its error becomes the result of the outer request and *ppv
        // stays null.
        IClassFactory* inner = nullptr;
        const HRESULT hr = CoGetClassObject(kInnerClsid, CLSCTX_INPROC_SERVER, nullptr,
                                            IID_IClassFactory, reinterpret_cast<void**>(&inner));
        if (FAILED(hr)) {
            return hr;
        }
        // Gives back the reference, so that the nested activation does not leave the server
        // holding the lock it stands for.
        inner->Release();
    }
    // Both classes share this one factory. A successful query adds a server lock, which lasts
    // until the caller releases the class object.
    return factory.QueryInterface(riid, ppv);
}

STDAPI TRAVIN_DLL_EXPORT DllCanUnloadNow(void) {
    // Read as atomically as they are changed: activations on other threads
    // count while this runs.
    return InterlockedCompareExchange(&liveObjects, 0, 0) == 0 &&
                   InterlockedCompareExchange(&serverLocks, 0, 0) == 0
               ? S_OK
               : S_FALSE;
}

// Lets a client that loads the module read the object count directly. Locks are not included, so
// it can be 0 while DllCanUnloadNow still returns S_FALSE.
EXTERN_C TRAVIN_DLL_EXPORT LONG TestServerLiveObjects(void) {
    return liveObjects;
}
