// The Crypto class: key pair, envelope encryption and decryption, PKCS#12
// common name and SHA-1 digest.
#pragma once

#include "TravinUtilityInterfaces.h"
#include "TravinAtl.h"

// Joins reference counting, class creation and IDispatch to the ICrypto methods that the object
// itself implements. Creation goes through the object map entry and the creators of CComCoClass,
// QueryInterface walks the COM map below, and late-bound calls arrive through IDispatchImpl, which
// looks them up in version 1.0 of the type library.
class CCrypto : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CCrypto, &CLSID_Crypto>,
                public IDispatchImpl<ICrypto, &IID_ICrypto, &LIBID_TravinUtilityLib, 1, 0,
                                     CComTypeInfoHolder> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)

    BEGIN_COM_MAP(CCrypto)
    COM_INTERFACE_ENTRY(ICrypto)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE GetP12SubjectCommonName(BSTR cerFilePath, BSTR pwd,
                                                      BSTR* issuedTo) override;
    HRESULT STDMETHODCALLTYPE InitializeKeyPairAndCert() override;
    HRESULT STDMETHODCALLTYPE EncryptWithCert(BSTR plainText, BSTR cert,
                                              BSTR* encryptedText) override;
    HRESULT STDMETHODCALLTYPE Decrypt(BSTR cipherText, BSTR* decryptedText) override;
    HRESULT STDMETHODCALLTYPE SHA1(BSTR text, BSTR* shaValue) override;
};
