// The class factory, CComCoClass and the object map.
#pragma once

#include "AtlComMap.h"
#include "AtlModule.h"
#include "AtlObject.h"
#include "AtlObjectRoot.h"
#include "AtlThreading.h"

#include <new>

// Creates objects on behalf of COM clients and supplies the macros that list a server's classes.
// The module calls the GetClassObject function of a map row, which allocates a factory and stores
// the row's creator function in it. Each later CreateInstance forwards to that creator. The
// factory is therefore one class for all coclasses, and only the stored pointer differs.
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
        // Null until CComFactoryCreator has stored the creator, so a factory built any other way
        // cannot create objects.
        if (m_pfnCreateInstance == nullptr)
            return E_UNEXPECTED;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }
    // Keeps the server loaded without holding an object. Each TRUE call must be paired with a
    // FALSE call, because both go to the module's count.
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
        // The nothrow form lets a failed allocation become E_OUTOFMEMORY; a throw could not leave
        // this noexcept function.
        Factory* p = new (std::nothrow) Factory(nullptr);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->m_pfnCreateInstance = pfnCreateInstance;
        // On success the caller's reference keeps the factory alive. On failure nobody else holds
        // the pointer, so it is deleted here.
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
};

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
// The values follow the field order of the map entry. The last one is the cached factory pointer,
// which starts null and is filled by the first GetClassObject for that class.
#define OBJECT_ENTRY(clsid, class)                                                                 \
    {&clsid, &class ::UpdateRegistry, &class ::_ClassFactoryCreatorClass::GetClassObject,          \
     &class ::_CreatorClass::CreateInstance, nullptr},
// The row of nulls ends the map: the loops over it stop at a null pclsid.
#define END_OBJECT_MAP()                                                                           \
    { nullptr, nullptr, nullptr, nullptr, nullptr }                                                \
    }                                                                                              \
    ;
