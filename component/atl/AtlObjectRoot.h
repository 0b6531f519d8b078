// Object roots: reference count, outer unknown and QueryInterface over the
// interface map.
#pragma once

#include "AtlComMap.h"
#include "AtlThreading.h"

class CComObjectRootBase {
public:
    // The count starts at zero; the creator's QueryInterface or the caller's AddRef makes it one.
    CComObjectRootBase() noexcept : m_dwRef(0), m_pOuterUnknown(nullptr) {}

    // Defaults for classes that need no second construction step. They are not virtual: a class
    // replaces them by declaring its own, which the object templates then find by name.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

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
            // IUnknown is answered through the first map entry, so repeated requests on one object
            // give the same pointer, which COM uses to compare identity. The map therefore needs
            // an entry before its null end.
            IUnknown* p = static_cast<IUnknown*>(pEntries->pfnCast(pThis));
            p->AddRef();
            *ppvObject = p;
            return S_OK;
        }
        for (; pEntries->piid != nullptr; ++pEntries) {
            if (IsEqualGUID(iid, *pEntries->piid)) {
                IUnknown* p = static_cast<IUnknown*>(pEntries->pfnCast(pThis));
                // AddRef is a virtual call, so for a contained object the reference lands on the
                // outer object.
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

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
};
