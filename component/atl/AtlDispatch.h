// IDispatch answered from the type library.
#pragma once

#include <windows.h>
#include <oleauto.h>

// Type information of one interface. Its member functions are the
// platform's: over LoadRegTypeLib and ITypeInfo on Windows, over the
// library's description elsewhere. Constant-initialised by IDispatchImpl.
struct CComTypeInfoHolder {
    // _tih fills these fields by position, so their order must match its initialiser.
    const GUID* m_pguid;
    const GUID* m_plibid;
    WORD m_wMajor;
    WORD m_wMinor;
    // Starts null, since the initialiser cannot obtain type information.
    ITypeInfo* m_pInfo;

    HRESULT GetTypeInfoCount(UINT* pctinfo);
    HRESULT GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo);
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgdispid);
    HRESULT Invoke(IDispatch* p, DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pdispparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo,
                   UINT* puArgErr);
};

// Derives from the interface T itself and implements only its four IDispatch methods, which leaves
// T's own methods pure for the final class to define. All four forward to the shared holder.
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
        // The pointer passed on is the IDispatch base of T, reached through T. The call functions
        // of the library description cast it back to T with static_cast, which works only from
        // that base.
        return _tih.Invoke(static_cast<IDispatch*>(static_cast<T*>(this)), dispidMember, riid, lcid,
                           wFlags, pdispparams, pvarResult, pexcepinfo, puArgErr);
    }

protected:
    // Static, so all objects of one instantiation share a single holder; different interfaces give
    // different instantiations and so separate holders.
    static tihclass _tih;
};

// Only addresses and constants appear here, so the holder is ready before any constructor runs.
// For CCrypto it becomes {&IID_ICrypto, &LIBID_TravinUtilityLib, 1, 0, nullptr}.
template <class T, const IID* piid, const GUID* plibid, WORD wMajor, WORD wMinor, class tihclass>
tihclass IDispatchImpl<T, piid, plibid, wMajor, wMinor, tihclass>::_tih = {piid, plibid, wMajor,
                                                                           wMinor, nullptr};
