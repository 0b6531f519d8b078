/*
 * Holds the library description as constant tables, built from the bottom up: call functions and
 * parameter names, then method rows, interfaces, coclasses and the library. A dispatcher finds the
 * interface by IID, picks a method row and calls its function pointer with an array of BSTR
 * arguments. The call function casts the IDispatch pointer back to the real interface and makes
 * the ordinary virtual call.
 */
#include "TypeLibrary.h"

namespace travin {
namespace {

// ICrypto

HRESULT CallGetP12SubjectCommonName(IDispatch* self, BSTR* args, BSTR* result) {
    // The cast is only valid if self is the IDispatch base of an ICrypto. args is indexed
    // unchecked, so the caller must supply as many entries as the row's paramCount.
    return static_cast<ICrypto*>(self)->GetP12SubjectCommonName(args[0], args[1], result);
}
// Has no parameters and no result, so both arrays are ignored and result stays untouched.
HRESULT CallInitializeKeyPairAndCert(IDispatch* self, BSTR*, BSTR*) {
    return static_cast<ICrypto*>(self)->InitializeKeyPairAndCert();
}
HRESULT CallEncryptWithCert(IDispatch* self, BSTR* args, BSTR* result) {
    return static_cast<ICrypto*>(self)->EncryptWithCert(args[0], args[1], result);
}
HRESULT CallDecrypt(IDispatch* self, BSTR* args, BSTR* result) {
    return static_cast<ICrypto*>(self)->Decrypt(args[0], result);
}
HRESULT CallSHA1(IDispatch* self, BSTR* args, BSTR* result) {
    return static_cast<ICrypto*>(self)->SHA1(args[0], result);
}

const char* const kP12Params[] = {"cerFilePath", "pwd"};
const char* const kEncryptParams[] = {"plainText", "cert"};
const char* const kDecryptParams[] = {"cipherText"};
const char* const kSha1Params[] = {"text"};

// The DISPIDs are what late-bound clients call by, so they must stay stable. paramCount is written
// by hand and must equal both the length of the name array and the highest args index used plus
// one: EncryptWithCert reads args[0] and args[1], hence 2.
const MethodDescription kCryptoMethods[] = {
    {1, "GetP12SubjectCommonName", "method GetP12SubjectCommonName", kP12Params, 2, "issuedTo",
     &CallGetP12SubjectCommonName},
    {2, "InitializeKeyPairAndCert", "method InitializeKeyPairAndCert", nullptr, 0, nullptr,
     &CallInitializeKeyPairAndCert},
    {3, "EncryptWithCert", "method EncryptWithCert", kEncryptParams, 2, "encryptedText",
     &CallEncryptWithCert},
    {4, "Decrypt", "method Decrypt", kDecryptParams, 1, "decryptedText", &CallDecrypt},
    {5, "SHA1", "method SHA1", kSha1Params, 1, "shaValue", &CallSHA1},
};

// IIPA

HRESULT CallGetManifestInfo(IDispatch* self, BSTR* args, BSTR* result) {
    return static_cast<IIPA*>(self)->GetManifestInfo(args[0], result);
}

const char* const kManifestParams[] = {"ipaPath"};

const MethodDescription kIpaMethods[] = {
    {1, "GetManifestInfo", "method GetManifestInfo", kManifestParams, 1, "jsonInfo",
     &CallGetManifestInfo},
};

const InterfaceDescription kInterfaces[] = {
    {&IID_ICrypto, "ICrypto", "ICrypto Interface", true, true, true, kCryptoMethods,
     sizeof(kCryptoMethods) / sizeof(kCryptoMethods[0])},
    {&IID_IIPA, "IIPA", "IIPA Interface", true, true, true, kIpaMethods,
     sizeof(kIpaMethods) / sizeof(kIpaMethods[0])},
};

const CoclassDescription kCoclasses[] = {
    {&CLSID_Crypto, "Crypto", "Crypto Class", &IID_ICrypto},
    {&CLSID_IPA, "IPA", "IPA Class", &IID_IIPA},
};

// The version pair 1, 0 must agree with the one that CCrypto and CIPA pass to IDispatchImpl.
const TypeLibraryDescription kLibrary = {
    &LIBID_TravinUtilityLib,
    "TravinUtilityLib",
    "TravinUtility 1.0 Type Library",
    1,
    0,
    1033,
    kInterfaces,
    sizeof(kInterfaces) / sizeof(kInterfaces[0]),
    kCoclasses,
    sizeof(kCoclasses) / sizeof(kCoclasses[0]),
};

} // namespace

const TypeLibraryDescription& TravinUtilityTypeLibrary() {
    return kLibrary;
}

// The returned pointer refers to a static table and must not be freed.
const InterfaceDescription* FindInterfaceDescription(REFIID iid) {
    for (const InterfaceDescription& itf : kInterfaces) {
        if (IsEqualGUID(*itf.iid, iid))
            return &itf;
    }
    return nullptr;
}

} // namespace travin
