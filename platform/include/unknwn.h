// IUnknown and IClassFactory.
#ifndef TRAVIN_PLATFORM_UNKNWN_H
#define TRAVIN_PLATFORM_UNKNWN_H

#include <wtypes.h>

// ---------------------------------------------------------------- COM interfaces
struct IUnknown;
// These names are needed ahead of their definitions for the pointer typedefs below; headers that
// use just the pointers don't need the full interfaces.
struct IClassFactory;
struct IDispatch;
struct ITypeInfo;
struct ITypeLib;
struct ITypeComp;
struct IRecordInfo;
typedef IUnknown* LPUNKNOWN;
typedef IClassFactory* LPCLASSFACTORY;
typedef IDispatch* LPDISPATCH;
typedef ITypeInfo* LPTYPEINFO;
typedef ITypeLib* LPTYPELIB;

// The root of the interfaces: its three virtual methods take slots 0 to 2 in each derived table,
// in this order.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
    // Takes the interface id from the type of the pointer, so the two can't disagree: given an
    // IDispatch**, it asks for IDispatch's id. Being a non-virtual template, it takes no slot.
    template <class Q> HRESULT STDMETHODCALLTYPE QueryInterface(Q** pp) {
        return QueryInterface(__mingw_uuidof<Q>(), reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default;
};
__CRT_UUID_DECL(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46)

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     void** ppvObject) = 0;
    // Keeps the server loaded while no objects exist; a call with TRUE is balanced by one with
    // FALSE.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
__CRT_UUID_DECL(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46)

#endif // TRAVIN_PLATFORM_UNKNWN_H
