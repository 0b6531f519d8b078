// Our small ATL: object roots, creators, class factories, IDispatchImpl and
// the DLL module. The same code serves the Linux build and the Windows DLL.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <climits>
#include <new>

// ---------------------------------------------------------------------------
// Threading models and critical sections

class CComCriticalSection {
public:
    HRESULT Init() noexcept {
        if (!InitializeCriticalSectionAndSpinCount(&m_sec, 0))
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    HRESULT Term() noexcept {
        DeleteCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Lock() noexcept {
        EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock() noexcept {
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }

private:
    CRITICAL_SECTION m_sec;
};

class CComAutoCriticalSection {
public:
    CComAutoCriticalSection() { InitializeCriticalSection(&m_sec); }
    ~CComAutoCriticalSection() { DeleteCriticalSection(&m_sec); }
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;
    HRESULT Lock() noexcept {
        EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock() noexcept {
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }

private:
    CRITICAL_SECTION m_sec;
};

class CComFakeCriticalSection {
public:
    HRESULT Lock() noexcept { return S_OK; }
    HRESULT Unlock() noexcept { return S_OK; }
};

class CComSingleThreadModel {
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++(*p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--(*p)); }
    typedef CComFakeCriticalSection AutoCriticalSection;
    typedef CComSingleThreadModel ThreadModelNoCS;
};

class CComMultiThreadModelNoCS {
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
    typedef CComFakeCriticalSection AutoCriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
    typedef CComAutoCriticalSection AutoCriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

// Class factories and the module are reached from any thread.
typedef CComMultiThreadModel CComGlobalsThreadModel;

template <class T> class CComCritSecLock {
public:
    explicit CComCritSecLock(T& cs) : m_cs(cs) { m_cs.Lock(); }
    ~CComCritSecLock() { m_cs.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    T& m_cs;
};

// ---------------------------------------------------------------------------
// Interface maps

typedef void* (*_ATL_CASTFUNC)(void* pThis);

struct _ATL_INTMAP_ENTRY {
    const IID* piid; // null ends the map
    _ATL_CASTFUNC pfnCast;
};

template <class T, class I> void* _AtlCastTo(void* pThis) {
    return static_cast<I*>(static_cast<T*>(pThis));
}

// The first entry also answers IID_IUnknown.
#define BEGIN_COM_MAP(x)                                                                           \
public:                                                                                            \
    typedef x _ComMapClass;                                                                        \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                                \
        return InternalQueryInterface(static_cast<_ComMapClass*>(this), _GetEntries(), iid,        \
                                      ppvObject);                                                  \
    }                                                                                              \
    static const _ATL_INTMAP_ENTRY* _GetEntries() {                                                \
        static const _ATL_INTMAP_ENTRY _entries[] = {
#define COM_INTERFACE_ENTRY(x) {&IID_##x, &_AtlCastTo<_ComMapClass, x>},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, &_AtlCastTo<_ComMapClass, x>},
#define END_COM_MAP()                                                                              \
    { nullptr, nullptr }                                                                           \
    }                                                                                              \
    ;                                                                                              \
    return _entries;                                                                               \
    }

// ---------------------------------------------------------------------------
// Module

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, void** ppv);
typedef const char*(WINAPI _ATL_DESCRIPTIONFUNC)();

struct _ATL_REGMAP_ENTRY {
    const char* szKey; // null ends the list
    const char* szData;
};

struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid; // null ends the map
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    HRESULT(WINAPI* pfnGetClassObject)
    (_ATL_CREATORFUNC* pfnCreateInstance, REFIID riid, void** ppv);
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF; // the cached class factory, made on first use
    _ATL_DESCRIPTIONFUNC* pfnGetObjectDescription;
};

// Per-user registration: while set, what the scripts address to
// HKEY_CLASSES_ROOT goes to HKEY_CURRENT_USER\Software\Classes.
HRESULT AtlSetPerUserRegistration(bool bEnable);
HRESULT AtlGetPerUserRegistration(bool* pbEnabled);

class CAtlModule {
public:
    CAtlModule() noexcept;
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    LONG Lock() noexcept { return InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() noexcept { return InterlockedDecrement(&m_nLockCnt); }
    LONG GetLockCount() const noexcept { return m_nLockCnt; }

    // Critical section, object map and instance handle; FALSE when the
    // critical section cannot be made.
    bool Init(_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInst, const GUID* plibid) noexcept;
    void Term() noexcept;

    HINSTANCE GetModuleInstance() const noexcept;
    // The full path of the module file; E_FAIL when it cannot be formed.
    HRESULT GetModulePath(char* buffer, DWORD size) const noexcept;

    // Runs the registration script of REGISTRY resource nResID with the
    // variables Module and Module_Raw and those of pMapEntries.
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                       const _ATL_REGMAP_ENTRY* pMapEntries = nullptr) noexcept;
    // The same without the Module variables (the AppID script).
    HRESULT UpdateRegistryFromResourceVariables(UINT nResID, BOOL bRegister,
                                                const _ATL_REGMAP_ENTRY* pMapEntries) noexcept;

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept;
    HRESULT RegisterServer(BOOL bRegTypeLib) noexcept;
    HRESULT UnregisterServer(BOOL bUnRegTypeLib) noexcept;

    const GUID* GetLibid() const noexcept { return m_plibid; }
    CComCriticalSection& GetCriticalSection() noexcept { return m_csStaticDataInitType; }

protected:
    virtual HRESULT UpdateAppIdRegistry(BOOL bRegister) noexcept = 0;

private:
    LONG m_nLockCnt;
    CComCriticalSection m_csStaticDataInitType;
    bool m_bCsInitialized;
    _ATL_OBJMAP_ENTRY* m_pObjMap;
    HINSTANCE m_hInst;
    const GUID* m_plibid;
};

extern CAtlModule* _pAtlModule;

template <class T> class CAtlDllModuleT : public CAtlModule {
public:
    BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) noexcept {
        if (dwReason == DLL_PROCESS_ATTACH)
            return Init(T::GetObjectMap(), hInstance, T::GetLibidPtr()) ? TRUE : FALSE;
        if (dwReason == DLL_PROCESS_DETACH)
            Term();
        return TRUE;
    }
    HRESULT DllCanUnloadNow() noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept {
        return GetClassObject(rclsid, riid, ppv);
    }
    HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) noexcept {
        return RegisterServer(bRegTypeLib);
    }
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) noexcept {
        return UnregisterServer(bUnRegTypeLib);
    }

protected:
    HRESULT UpdateAppIdRegistry(BOOL bRegister) noexcept override {
        return T::UpdateRegistryAppId(bRegister);
    }
};

#define DECLARE_LIBID(libid)                                                                       \
    static const GUID* GetLibidPtr() noexcept {                                                    \
        return &libid;                                                                             \
    }

#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                                            \
    static const char* GetAppId() noexcept {                                                       \
        return appid;                                                                              \
    }                                                                                              \
    static HRESULT WINAPI UpdateRegistryAppId(BOOL bRegister) noexcept {                           \
        _ATL_REGMAP_ENTRY aMapEntries[] = {{"APPID", appid}, {nullptr, nullptr}};                  \
        return _pAtlModule->UpdateRegistryFromResourceVariables(resid, bRegister, aMapEntries);    \
    }

#define DECLARE_REGISTRY_RESOURCEID(x)                                                             \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) noexcept {                                \
        return _pAtlModule->UpdateRegistryFromResource(x, bRegister);                              \
    }

// ---------------------------------------------------------------------------
// Object roots

class CComObjectRootBase {
public:
    CComObjectRootBase() noexcept : m_dwRef(0), m_pOuterUnknown(nullptr) {}

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void SetVoid(void*) {}
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}

    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) {
        return m_pOuterUnknown->QueryInterface(iid, ppvObject);
    }

    static HRESULT WINAPI InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries,
                                                 REFIID iid, void** ppvObject) noexcept {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualGUID(iid, IID_IUnknown)) {
            IUnknown* p = static_cast<IUnknown*>(pEntries->pfnCast(pThis));
            p->AddRef();
            *ppvObject = p;
            return S_OK;
        }
        for (; pEntries->piid != nullptr; ++pEntries) {
            if (IsEqualGUID(iid, *pEntries->piid)) {
                IUnknown* p = static_cast<IUnknown*>(pEntries->pfnCast(pThis));
                p->AddRef();
                *ppvObject = p;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

    LONG m_dwRef;
    IUnknown* m_pOuterUnknown;
};

template <class ThreadModel> class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    typedef typename ThreadModel::AutoCriticalSection _CritSec;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

private:
    _CritSec m_critsec;
};

typedef CComObjectRootEx<CComSingleThreadModel> CComObjectRoot;

// ---------------------------------------------------------------------------
// Object classes

// A standalone object: a reference count and the class.
template <class Base> class CComObject final : public Base {
public:
    explicit CComObject(void* = nullptr) { _pAtlModule->Lock(); }
    ~CComObject() {
        this->m_dwRef = -(0x7fffffff / 2);
        this->FinalRelease();
        _pAtlModule->Unlock();
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) override {
        return this->_InternalQueryInterface(iid, ppvObject);
    }

    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp) noexcept;
};

// The inner object of an aggregate: its IUnknown is the outer object's.
template <class Base> class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) override {
        return this->OuterQueryInterface(iid, ppvObject);
    }
};

// An aggregated object: its own non-delegating IUnknown holding the class
// as a contained object.
template <class contained>
class CComAggObject final
    : public IUnknown,
      public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
public:
    explicit CComAggObject(void* pv) : m_contained(pv) { _pAtlModule->Lock(); }
    ~CComAggObject() {
        this->m_dwRef = -(0x7fffffff / 2);
        FinalRelease();
        _pAtlModule->Unlock();
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    void FinalRelease() { m_contained.FinalRelease(); }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) override {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualGUID(iid, IID_IUnknown)) {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppvObject);
    }

    CComContainedObject<contained> m_contained;
};

// An object kept by the module (the class factories): the module's own
// reference does not lock the module, every further one does.
template <class Base> class CComObjectCached final : public Base {
public:
    explicit CComObjectCached(void* = nullptr) {}
    ~CComObjectCached() {
        this->m_dwRef = -(0x7fffffff / 2);
        this->FinalRelease();
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        CComCritSecLock<CComGlobalsThreadModel::AutoCriticalSection> lock(m_csCached);
        ULONG l = this->InternalAddRef();
        if (l == 2)
            _pAtlModule->Lock();
        return l;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG l;
        {
            CComCritSecLock<CComGlobalsThreadModel::AutoCriticalSection> lock(m_csCached);
            l = this->InternalRelease();
        }
        if (l == 0)
            delete this;
        else if (l == 1)
            _pAtlModule->Unlock();
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) override {
        return this->_InternalQueryInterface(iid, ppvObject);
    }

private:
    CComGlobalsThreadModel::AutoCriticalSection m_csCached;
};

template <class T1> class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) noexcept {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        T1* p = new (std::nothrow) T1(pv);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (SUCCEEDED(hr))
            hr = p->QueryInterface(riid, ppv);
        if (hr != S_OK)
            delete p;
        return hr;
    }
};

// Plain object without an outer unknown, aggregated object with one.
template <class T1, class T2> class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) noexcept {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv)
                             : T2::CreateInstance(pv, riid, ppv);
    }
};

template <class Base>
HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** pp) noexcept {
    if (pp == nullptr)
        return E_POINTER;
    *pp = nullptr;
    CComObject<Base>* p = new (std::nothrow) CComObject<Base>();
    if (p == nullptr)
        return E_OUTOFMEMORY;
    p->SetVoid(nullptr);
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    *pp = p;
    return hr;
}

// ---------------------------------------------------------------------------
// Class factory

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    CComClassFactory() noexcept : m_pfnCreateInstance(nullptr) {}
    virtual ~CComClassFactory() = default;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObj) override {
        if (ppvObj == nullptr)
            return E_POINTER;
        *ppvObj = nullptr;
        // An aggregating creator must ask for the inner object's IUnknown.
        if (pUnkOuter != nullptr && !IsEqualGUID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        if (m_pfnCreateInstance == nullptr)
            return E_UNEXPECTED;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock)
            _pAtlModule->Lock();
        else
            _pAtlModule->Unlock();
        return S_OK;
    }

    _ATL_CREATORFUNC* m_pfnCreateInstance;
};

template <class Factory> class CComFactoryCreator {
public:
    static HRESULT WINAPI GetClassObject(_ATL_CREATORFUNC* pfnCreateInstance, REFIID riid,
                                         void** ppv) noexcept {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        Factory* p = new (std::nothrow) Factory(nullptr);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->m_pfnCreateInstance = pfnCreateInstance;
        HRESULT hr = p->QueryInterface(riid, ppv);
        if (hr != S_OK)
            delete p;
        return hr;
    }
};

template <class T, const CLSID* pclsid> class CComCoClass {
public:
    typedef CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>> _CreatorClass;
    typedef CComFactoryCreator<CComObjectCached<CComClassFactory>> _ClassFactoryCreatorClass;

    static const CLSID& WINAPI GetObjectCLSID() noexcept { return *pclsid; }
    static const char* WINAPI GetObjectDescription() noexcept { return nullptr; }
};

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class)                                                                 \
    {&clsid,                                                                                       \
     &class ::UpdateRegistry,                                                                      \
     &class ::_ClassFactoryCreatorClass::GetClassObject,                                           \
     &class ::_CreatorClass::CreateInstance,                                                       \
     nullptr,                                                                                      \
     &class ::GetObjectDescription},
#define END_OBJECT_MAP()                                                                           \
    { nullptr, nullptr, nullptr, nullptr, nullptr, nullptr }                                       \
    }                                                                                              \
    ;

// ---------------------------------------------------------------------------
// IDispatch answered from the type library

// Type information of one interface. Its member functions are the
// platform's: over LoadRegTypeLib and ITypeInfo on Windows, over the
// library's description elsewhere. Constant-initialised by IDispatchImpl.
struct CComTypeInfoHolder {
    const GUID* m_pguid;
    const GUID* m_plibid;
    WORD m_wMajor;
    WORD m_wMinor;
    ITypeInfo* m_pInfo;

    HRESULT GetTypeInfoCount(UINT* pctinfo);
    HRESULT GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo);
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgdispid);
    HRESULT Invoke(IDispatch* p, DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pdispparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo,
                   UINT* puArgErr);
};

template <class T, const IID* piid, const GUID* plibid, WORD wMajor = 1, WORD wMinor = 0,
          class tihclass = CComTypeInfoHolder>
class IDispatchImpl : public T {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        return _tih.GetTypeInfoCount(pctinfo);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) override {
        return _tih.GetTypeInfo(itinfo, lcid, pptinfo);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgdispid) override {
        return _tih.GetIDsOfNames(riid, rgszNames, cNames, lcid, rgdispid);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pdispparams, VARIANT* pvarResult,
                                     EXCEPINFO* pexcepinfo, UINT* puArgErr) override {
        return _tih.Invoke(static_cast<IDispatch*>(static_cast<T*>(this)), dispidMember, riid, lcid,
                           wFlags, pdispparams, pvarResult, pexcepinfo, puArgErr);
    }

protected:
    static tihclass _tih;
};

template <class T, const IID* piid, const GUID* plibid, WORD wMajor, WORD wMinor, class tihclass>
tihclass IDispatchImpl<T, piid, plibid, wMajor, wMinor, tihclass>::_tih = {piid, plibid, wMajor,
                                                                           wMinor, nullptr};
