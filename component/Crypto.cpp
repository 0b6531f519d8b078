#include "Crypto.h"

#include "CryptoFailureReport.h"
#include "CryptoOperations.h"
#include "MethodBoundary.h"

#include <cstddef>
#include <string>
#include <utility>

namespace {

// An exception that no operation handled ends here with its own debug line.
template <typename Body> HRESULT CryptoMethod(BSTR* out, Body&& body) noexcept {
    return travin::BstrMethod(out, body, ReportEscapedCryptoException);
}

} // namespace

HRESULT STDMETHODCALLTYPE CCrypto::GetP12SubjectCommonName(BSTR cerFilePath, BSTR pwd,
                                                           BSTR* issuedTo) {
    return CryptoMethod(issuedTo, [&](AutoBSTR& result) {
        std::string path;
        std::string password;
        // Without a converted path the body ends with result unset, so the certificate file is
        // never looked up and the caller gets the empty BSTR.
        if (travin::Utf8FromBstr(cerFilePath, path) != 0) {
            travin::Utf8FromBstr(pwd, password);
            std::string commonName;
            GetP12FirstCerSubjectCN(path, password, commonName);
            travin::BstrFromUtf8(commonName, result.put());
        }
    });
}

HRESULT STDMETHODCALLTYPE CCrypto::InitializeKeyPairAndCert() {
    return travin::VoidMethod([] { CreateKeyPairAndCert(); }, ReportEscapedCryptoException);
}

HRESULT STDMETHODCALLTYPE CCrypto::EncryptWithCert(BSTR plainText, BSTR cert, BSTR* encryptedText) {
    return CryptoMethod(encryptedText, [&](AutoBSTR& result) {
        std::string text;
        std::string certificate;
        const int textConverted = travin::Utf8FromBstr(plainText, text);
        const int certConverted = travin::Utf8FromBstr(cert, certificate);
        if (textConverted != 0 && certConverted != 0) {
            // The message goes from the library's buffer straight into the result.
            ::EncryptWithCert(text, certificate, [&result](const char* message, std::size_t size) {
                result.reset(travin::BstrFromAnsi(message, size));
            });
        }
    });
}

HRESULT STDMETHODCALLTYPE CCrypto::Decrypt(BSTR cipherText, BSTR* decryptedText) {
    return CryptoMethod(decryptedText, [&](AutoBSTR& result) {
        std::string message;
        travin::Utf8FromBstr(cipherText, message);
        // The plain text goes from the library's buffer straight into the result.
        DecryptWithStoredKey(std::move(message), [&result](const char* text, std::size_t size) {
            travin::BstrFromUtf8(text, size, result.put());
        });
    });
}

HRESULT STDMETHODCALLTYPE CCrypto::SHA1(BSTR text, BSTR* shaValue) {
    return CryptoMethod(shaValue, [&](AutoBSTR& result) {
        // Converted and hashed a block at a time: no copy of the whole text.
        if (text == nullptr)
            return;
        std::string hex;
        Sha1Stream digest;
        if (travin::Utf8BlocksFromBstr(text, [&digest](const char* bytes, std::size_t size) {
                digest.Update(bytes, size);
            }) != 0) {
            digest.HexDigest(hex);
            travin::BstrFromUtf8(hex, result.put());
        }
    });
}
