// Object classes and their creators.
#pragma once

#include "AtlModule.h"
#include "AtlObjectRoot.h"
#include "AtlThreading.h"

#include <new>

// A standalone object: a reference count and the class.
template <class Base> class CComObject final : public Base {
public:
    // The pointer argument is ignored; it is there so that CComCreator can build this class with
    // the same T1(pv) call as an aggregate. The lock taken here is given back in the destructor,
    // so DllCanUnloadNow answers S_FALSE while the object lives.
    explicit CComObject(void* = nullptr) { _pAtlModule->Lock(); }
    ~CComObject() {
        // Moves the count to -1073741823, far from zero, so that a pair of AddRef and Release made
        // inside FinalRelease cannot bring it to zero and delete the object a second time.
        this->m_dwRef = -(0x7fffffff / 2);
        this->FinalRelease();
        _pAtlModule->Unlock();
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because the member count no longer exists once delete has
        // run.
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) override {
        return this->_InternalQueryInterface(iid, ppvObject);
    }

    // Takes no reference for the caller, unlike CComCreator, so the caller has to AddRef the
    // object before using Release on it.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp) noexcept;
};

// The inner object of an aggregate: its IUnknown is the outer object's.
template <class Base> class CComContainedObject : public Base {
public:
    // The outer pointer is stored without AddRef: the outer object owns the inner one, and a
    // counted reference back would keep both alive for good.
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
        // Only IUnknown is answered with this object and its own count. Other interfaces come from
        // m_contained, whose AddRef and Release go to the outer object, so a client holding one of
        // them keeps the outer object alive.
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
// reference does not lock the module, every further one does. The count
// alone decides, without a lock that every activation would share: the
// first further reference is taken only inside DllGetClassObject, while
// the module cannot be unloaded.
template <class Base> class CComObjectCached final : public Base {
public:
    explicit CComObjectCached(void* = nullptr) {}
    ~CComObjectCached() {
        this->m_dwRef = -(0x7fffffff / 2);
        this->FinalRelease();
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ULONG l = this->InternalAddRef();
        if (l == 2)
            _pAtlModule->Lock();
        return l;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        else if (l == 1)
            _pAtlModule->Unlock();
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) override {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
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
        HRESULT hr = p->FinalConstruct();
        if (SUCCEEDED(hr))
            hr = p->QueryInterface(riid, ppv);
        // A successful QueryInterface has taken the caller's reference. After any other result
        // nobody holds the object, so it is deleted directly instead of through Release.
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
    HRESULT hr = p->FinalConstruct();
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    *pp = p;
    return hr;
}
