#include "Crypto.h"

#include "Conversions.h"
#include "CryptoFailureReport.h"
#include "CryptoOperations.h"

#include <string>

namespace {

// What an operation left unhandled (a failed library initialisation, memory
// running out) ends here with one debug line; the caller gets the empty
// result and S_OK like for every other failure.
void ReportAndClear(BSTR* result) noexcept {
    ReportEscapedCryptoException();
    if (*result != nullptr) {
        SysFreeString(*result);
        *result = nullptr;
    }
}

HRESULT Finish(BSTR* result) noexcept {
    if (*result == nullptr) {
        *result = travin::EmptyBstr();
    }
    return S_OK;
}

} // namespace

HRESULT STDMETHODCALLTYPE CCrypto::GetP12SubjectCommonName(BSTR cerFilePath, BSTR pwd,
                                                           BSTR* issuedTo) {
    if (issuedTo == nullptr) {
        return E_POINTER;
    }
    *issuedTo = nullptr;
    try {
        std::string path;
        std::string password;
        if (travin::Utf8FromBstr(cerFilePath, path) != 0) {
            travin::Utf8FromBstr(pwd, password);
            std::string commonName;
            GetP12FirstCerSubjectCN(path, password, commonName);
            travin::BstrFromUtf8(commonName, issuedTo);
        }
    } catch (...) {
        ReportAndClear(issuedTo);
    }
    return Finish(issuedTo);
}

HRESULT STDMETHODCALLTYPE CCrypto::InitializeKeyPairAndCert() {
    try {
        CreateKeyPairAndCert();
    } catch (...) {
        ReportEscapedCryptoException();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCrypto::EncryptWithCert(BSTR plainText, BSTR cert, BSTR* encryptedText) {
    if (encryptedText == nullptr) {
        return E_POINTER;
    }
    *encryptedText = nullptr;
    try {
        std::string text;
        std::string certificate;
        const int textConverted = travin::Utf8FromBstr(plainText, text);
        const int certConverted = travin::Utf8FromBstr(cert, certificate);
        if (textConverted != 0 && certConverted != 0) {
            std::string message;
            ::EncryptWithCert(text, certificate, message);
            *encryptedText = travin::BstrFromAnsi(message.c_str());
        }
    } catch (...) {
        ReportAndClear(encryptedText);
    }
    return Finish(encryptedText);
}

HRESULT STDMETHODCALLTYPE CCrypto::Decrypt(BSTR cipherText, BSTR* decryptedText) {
    if (decryptedText == nullptr) {
        return E_POINTER;
    }
    *decryptedText = nullptr;
    try {
        std::string message;
        travin::Utf8FromBstr(cipherText, message);
        std::string text;
        DecryptWithStoredKey(message, text);
        travin::BstrFromUtf8(text, decryptedText);
    } catch (...) {
        ReportAndClear(decryptedText);
    }
    return Finish(decryptedText);
}

HRESULT STDMETHODCALLTYPE CCrypto::SHA1(BSTR text, BSTR* shaValue) {
    if (shaValue == nullptr) {
        return E_POINTER;
    }
    *shaValue = nullptr;
    try {
        std::string narrow;
        if (travin::Utf8FromBstr(text, narrow) != 0) {
            std::string digest;
            Sha1HexDigest(narrow, digest);
            travin::BstrFromUtf8(digest, shaValue);
        }
    } catch (...) {
        ReportAndClear(shaValue);
    }
    return Finish(shaValue);
}
