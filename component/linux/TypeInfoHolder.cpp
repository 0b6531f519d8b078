// IDispatch answered from the library's description: names looked up
// without regard to case, methods called through their interface.
#include "TypeLibrary.h"
#include "TravinAtl.h"

#include <TextUtilities.h>
#include <Win32Handles.h>

namespace {

// Size of the fixed argument arrays in Invoke. A described method with more parameters can't be
// called through Invoke until this is raised.
const unsigned kMaxArguments = 8;

bool NameEquals(LPCOLESTR name, const char* ascii) {
    return textutil::CompareAsciiNoCase(name, ascii) == 0;
}

// Returns a pointer into the description itself, so there is nothing to free; null means that no
// method has this dispid.
const travin::MethodDescription* FindMethod(const travin::InterfaceDescription& itf,
                                            DISPID dispid) {
    for (unsigned i = 0; i < itf.methodCount; ++i) {
        if (itf.methods[i].dispid == dispid)
            return &itf.methods[i];
    }
    return nullptr;
}

// One argument as a BSTR: borrowed from the caller's VARIANT, or a
// coerced copy that is freed with the holder.
class BstrArgument {
public:
    // On success get() gives the string, which may be a null BSTR if the caller passed one. A
    // borrowed string is valid only as long as the caller's VARIANT, and a coerced one only as
    // long as this holder.
    HRESULT From(VARIANTARG* arg) {
        // The reference is unwrapped first so that the checks below see the inner type: a
        // reference to a VT_I4 of 42 goes on to the coercion and becomes "42".
        if (V_VT(arg) == (VT_VARIANT | VT_BYREF)) {
            arg = V_VARIANTREF(arg);
            if (arg == nullptr)
                return DISP_E_TYPEMISMATCH;
        }
        if (V_VT(arg) == VT_BSTR) {
            m_value = V_BSTR(arg);
            return S_OK;
        }
        if (V_VT(arg) == (VT_BSTR | VT_BYREF)) {
            if (V_BSTRREF(arg) == nullptr)
                return DISP_E_TYPEMISMATCH;
            m_value = *V_BSTRREF(arg);
            return S_OK;
        }
        // m_coerced owns the converted string. Whatever the reason a conversion fails, the caller
        // sees DISP_E_TYPEMISMATCH.
        VARIANT* coerced = m_coerced.put();
        if (FAILED(VariantChangeType(coerced, arg, 0, VT_BSTR)) || V_VT(coerced) != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        m_value = V_BSTR(coerced);
        return S_OK;
    }
    BSTR get() const { return m_value; }

private:
    AutoVARIANT m_coerced;
    BSTR m_value = nullptr;
};

} // namespace

HRESULT CComTypeInfoHolder::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr)
        return E_POINTER;
    *pctinfo = 0; // no ITypeInfo here: dispatch is answered directly
    return S_OK;
}

HRESULT CComTypeInfoHolder::GetTypeInfo(UINT itinfo, LCID, ITypeInfo** pptinfo) {
    if (pptinfo == nullptr)
        return E_POINTER;
    *pptinfo = nullptr;
    // GetTypeInfoCount reports 0, so even index 0 has nothing to give; other indexes are reported
    // as out of range.
    return itinfo != 0 ? DISP_E_BADINDEX : E_NOTIMPL;
}

HRESULT CComTypeInfoHolder::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgdispid) {
    if (!IsEqualGUID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (rgszNames == nullptr || rgdispid == nullptr || cNames == 0)
        return E_INVALIDARG;
    const travin::InterfaceDescription* itf = travin::FindInterfaceDescription(*m_pguid);
    if (itf == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    // Every id gets a defined value before the lookup, so names that aren't found are left as
    // DISPID_UNKNOWN when an error is returned.
    for (UINT i = 0; i < cNames; ++i)
        rgdispid[i] = DISPID_UNKNOWN;
    const travin::MethodDescription* method = nullptr;
    if (rgszNames[0] != nullptr) {
        for (unsigned m = 0; m < itf->methodCount; ++m) {
            if (NameEquals(rgszNames[0], itf->methods[m].name)) {
                method = &itf->methods[m];
                break;
            }
        }
    }
    if (method == nullptr)
        return DISP_E_UNKNOWNNAME;
    rgdispid[0] = method->dispid;
    // Further names are parameter names: their positions.
    HRESULT hr = S_OK;
    // An unknown parameter name doesn't stop the loop: the rest are still resolved, and the error
    // is returned at the end. A method name followed by the name of its second parameter yields
    // the method's dispid and 1.
    for (UINT i = 1; i < cNames; ++i) {
        bool found = false;
        for (unsigned p = 0; rgszNames[i] != nullptr && p < method->paramCount; ++p) {
            if (NameEquals(rgszNames[i], method->paramNames[p])) {
                rgdispid[i] = static_cast<DISPID>(p);
                found = true;
                break;
            }
        }
        if (!found)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT CComTypeInfoHolder::Invoke(IDispatch* p, DISPID dispidMember, REFIID riid, LCID,
                                   WORD wFlags, DISPPARAMS* pdispparams, VARIANT* pvarResult,
                                   EXCEPINFO* pexcepinfo, UINT* puArgErr) {
    if (!IsEqualGUID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (pdispparams == nullptr)
        return E_INVALIDARG;
    const travin::InterfaceDescription* itf = travin::FindInterfaceDescription(*m_pguid);
    if (itf == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    const travin::MethodDescription* method = FindMethod(*itf, dispidMember);
    // The flag is tested as a bit, so a call that combines DISPATCH_METHOD with
    // DISPATCH_PROPERTYGET is accepted, while a pure property access is not.
    if (method == nullptr || (wFlags & DISPATCH_METHOD) == 0)
        return DISP_E_MEMBERNOTFOUND;
    if (pdispparams->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    // The count must match exactly, as there are no optional parameters here.
    if (pdispparams->cArgs != method->paramCount)
        return DISP_E_BADPARAMCOUNT;
    if (pdispparams->cArgs != 0 && pdispparams->rgvarg == nullptr)
        return E_INVALIDARG;

    // DISPPARAMS holds the arguments last first.
    BstrArgument holders[kMaxArguments];
    // These are plain pointers into the holders or the caller's arguments, so the holders must
    // live until the method has returned.
    BSTR args[kMaxArguments] = {};
    const UINT count = pdispparams->cArgs;
    // Has to come before the loop, which writes to both arrays without a further bounds check.
    if (count > kMaxArguments)
        return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < count; ++i) {
        // With three arguments, i = 0, 1, 2 reads positions 2, 1, 0, so args ends up in
        // declaration order.
        UINT position = count - 1 - i;
        HRESULT hr = holders[i].From(&pdispparams->rgvarg[position]);
        if (FAILED(hr)) {
            // The index reported is the one in rgvarg, not the declared position: a bad first
            // argument of three gives 2.
            if (puArgErr != nullptr)
                *puArgErr = position;
            return hr;
        }
        args[i] = holders[i].get();
    }

    // Owns the returned string until it is handed over, so it is freed if the method fails or the
    // caller wants no result.
    AutoBSTR result;
    HRESULT hr = method->call(p, args, method->retvalName != nullptr ? result.put() : nullptr);
    if (FAILED(hr)) {
        // The method's own HRESULT reaches the caller only through scode, since the return value
        // is DISP_E_EXCEPTION for every failure.
        if (pexcepinfo != nullptr) {
            *pexcepinfo = EXCEPINFO();
            pexcepinfo->scode = hr;
        }
        return DISP_E_EXCEPTION;
    }
    if (pvarResult != nullptr) {
        // A method without a return value leaves the result as VT_EMPTY. Otherwise release()
        // passes the string to the caller, who must clear the VARIANT.
        VariantInit(pvarResult);
        if (method->retvalName != nullptr) {
            V_VT(pvarResult) = VT_BSTR;
            V_BSTR(pvarResult) = result.release();
        }
    }
    return S_OK;
}
