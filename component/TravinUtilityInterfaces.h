// Interfaces, classes and library of TravinUtility.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

extern "C" {
// Declares the identifiers and abstract interfaces that the implementing classes, the object map
// and the type library description share. The GUIDs are only declared here and need one definition
// elsewhere in the program.
extern const GUID LIBID_TravinUtilityLib;
extern const CLSID CLSID_Crypto;
extern const CLSID CLSID_IPA;
extern const IID IID_ICrypto;
extern const IID IID_IIPA;
}

// Dual interface of the Crypto class.
struct ICrypto : public IDispatch {
    // Declaration order fixes the vtable slots that early-bound clients call, so existing methods
    // must keep their order and signatures.
    virtual HRESULT STDMETHODCALLTYPE GetP12SubjectCommonName(BSTR cerFilePath, BSTR pwd,
                                                              BSTR* issuedTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitializeKeyPairAndCert() = 0;
    virtual HRESULT STDMETHODCALLTYPE EncryptWithCert(BSTR plainText, BSTR cert,
                                                      BSTR* encryptedText) = 0;
    virtual HRESULT STDMETHODCALLTYPE Decrypt(BSTR cipherText, BSTR* decryptedText) = 0;
    virtual HRESULT STDMETHODCALLTYPE SHA1(BSTR text, BSTR* shaValue) = 0;
};

// Dual interface of the IPA class.
struct IIPA : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetManifestInfo(BSTR ipaPath, BSTR* jsonInfo) = 0;
};
