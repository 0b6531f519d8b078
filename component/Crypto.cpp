#include "Crypto.h"

#include "CryptoFailureReport.h"
#include "CryptoOperations.h"
#include "MethodBoundary.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

namespace {

// An exception that no operation handled ends here with its own debug line.
template <typename Body> HRESULT CryptoMethod(BSTR* out, Body&& body) noexcept {
    return travin::BstrMethod(out, body, ReportEscapedCryptoException);
}

BSTR AnsiResult(const char* data, std::size_t size) {
    return travin::BstrFromAnsi(data, size);
}

BSTR Utf8Result(const char* data, std::size_t size) {
    BSTR converted = nullptr;
    travin::BstrFromUtf8(data, size, &converted);
    return converted;
}

// Converts an operation's result from the crypto library's buffer straight
// into the method's result; an operation that gives none gives the
// conversion of the empty text. An exception of the conversion is raised
// again once the operation is over.
template <BSTR (*Convert)(const char*, std::size_t)> class ResultSink {
public:
    explicit ResultSink(AutoBSTR& result) : m_result(result) {}

    static void use(void* context, const char* data, std::size_t size) {
        auto& sink = *static_cast<ResultSink*>(context);
        sink.m_called = true;
        try {
            sink.m_result.reset(Convert(data, size));
        } catch (...) {
            sink.m_failure = std::current_exception();
        }
    }

    void Finish() {
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (!m_called)
            m_result.reset(Convert("", 0));
    }

private:
    AutoBSTR& m_result;
    bool m_called = false;
    std::exception_ptr m_failure;
};

} // namespace

HRESULT STDMETHODCALLTYPE CCrypto::GetP12SubjectCommonName(BSTR cerFilePath, BSTR pwd,
                                                           BSTR* issuedTo) {
    return CryptoMethod(issuedTo, [&](AutoBSTR& result) {
        std::string path;
        std::string password;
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
            ResultSink<AnsiResult> sink(result);
            ::EncryptWithCert(std::move(text), certificate, sink.use, &sink);
            sink.Finish();
        }
    });
}

HRESULT STDMETHODCALLTYPE CCrypto::Decrypt(BSTR cipherText, BSTR* decryptedText) {
    return CryptoMethod(decryptedText, [&](AutoBSTR& result) {
        std::string message;
        travin::Utf8FromBstr(cipherText, message);
        ResultSink<Utf8Result> sink(result);
        DecryptWithStoredKey(std::move(message), sink.use, &sink);
        sink.Finish();
    });
}

HRESULT STDMETHODCALLTYPE CCrypto::SHA1(BSTR text, BSTR* shaValue) {
    return CryptoMethod(shaValue, [&](AutoBSTR& result) {
        // Converted and hashed a block at a time: no copy of the whole text.
        if (text == nullptr)
            return;
        Sha1Stream digest;
        if (travin::Utf8BlocksFromBstr(text, [&digest](const char* bytes, std::size_t size) {
                digest.Update(bytes, size);
            }) != 0) {
            std::string hex;
            digest.HexDigest(hex);
            travin::BstrFromUtf8(hex, result.put());
        }
    });
}
