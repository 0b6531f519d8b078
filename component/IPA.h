// The IPA class: the manifest report of a property-list file.
#pragma once

#include "TravinUtilityInterfaces.h"
#include "TravinAtl.h"

// Same construction as CCrypto, for the single method of IIPA. IIPA comes first in the map, so it
// is also the pointer returned for IID_IUnknown.
class CIPA
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CIPA, &CLSID_IPA>,
      public IDispatchImpl<IIPA, &IID_IIPA, &LIBID_TravinUtilityLib, 1, 0, CComTypeInfoHolder> {
public:
    DECLARE_REGISTRY_RESOURCEID(103)

    BEGIN_COM_MAP(CIPA)
    COM_INTERFACE_ENTRY(IIPA)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE GetManifestInfo(BSTR ipaPath, BSTR* jsonInfo) override;
};
