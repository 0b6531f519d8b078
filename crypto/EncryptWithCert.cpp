#include "CryptoOperations.h"

#include "CryptoPreamble.h"
#include "DiagnosticLines.h"
#include "OpenSSLHelpers.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace {

// Certificate text comes from the caller: an encrypted PEM block must fail
// instead of asking for a pass phrase on a terminal.
int RefusePassPhrase(char*, int, int, void*) {
    return -1;
}

void Trace(const char* line) {
    OutputDebugStringA(line);
}

} // namespace

int EncryptWithCert(const std::string& plainText, const std::string& cert, std::string& output) {
    return EncryptWithCert(plainText, cert, [&output](const char* text, std::size_t size) {
        output.assign(text, size);
    });
}

int EncryptWithCert(const std::string& plainText, const std::string& cert,
                    const MessageWriter& write) {
    PrepareCryptoOnce();

    try {
        AutoX509Stack recipients = CreateX509Stack();
        const EVP_CIPHER* cipher = EVP_aes_256_cbc();
        Trace(diagnostics::kEncryptAfterStack);

        AutoBIO certStream;
        if (cert.size() <= static_cast<std::size_t>(INT_MAX)) {
            certStream.reset(
                BIO_new_mem_buf(const_cast<char*>(cert.data()), static_cast<int>(cert.size())));
        }
        if (!certStream) {
            Trace(diagnostics::kEncryptCertStreamFailed);
            return 0;
        }
        Trace(diagnostics::kEncryptAfterCertStream);

        AutoX509 certificate(
            PEM_read_bio_X509(certStream.get(), nullptr, RefusePassPhrase, nullptr));
        if (!certificate) {
            Trace(diagnostics::kEncryptCertReadFailed);
            return 0;
        }
        Trace(diagnostics::kEncryptAfterCertRead);

        PushX509(recipients.get(), certificate.get());
        Trace(diagnostics::kEncryptAfterPush);

        AutoBIO input = NewMemBIO(ByteRange(plainText));
        Trace(diagnostics::kEncryptAfterInput);

        AutoPKCS7 message(PKCS7_encrypt(recipients.get(), input.get(), cipher, PKCS7_BINARY));
        if (!message) {
            Trace(diagnostics::kEncryptFailed);
            return 0;
        }
        Trace(diagnostics::kEncryptAfterEncrypt);

        AutoBIO smime = NewBIO(BIO_s_mem());
        Trace(diagnostics::kEncryptAfterOutput);

        if (SMIME_write_PKCS7(smime.get(), message.get(), input.get(), 0) == 0) {
            Trace(diagnostics::kEncryptWriteFailed);
            return 0;
        }
        Trace(diagnostics::kEncryptAfterWrite);

        certificate.reset();
        message.reset();
        Trace(diagnostics::kEncryptAfterFree);

        BUF_MEM* buffer = nullptr;
        BIO_ctrl(smime.get(), BIO_C_GET_BUF_MEM_PTR, 0, &buffer);
        Trace(diagnostics::kEncryptAfterBuffer);

        // The message is text; it ends at its first NUL byte, if any.
        const char* data = buffer != nullptr ? buffer->data : nullptr;
        const std::size_t length = data != nullptr ? static_cast<std::size_t>(buffer->length) : 0;
        const void* nul = length != 0 ? std::memchr(data, '\0', length) : nullptr;
        const char* end = nul != nullptr ? static_cast<const char*>(nul) : data + length;
        Trace(diagnostics::kEncryptAfterCopy);

        write(data, static_cast<std::size_t>(end - data));
        Trace(diagnostics::kEncryptAfterAssign);
        Trace(diagnostics::kEncryptAfterRelease);
        return 1;
    } catch (const OpenSSLError&) {
        Trace(diagnostics::kEncryptLibraryError);
        return 0;
    } catch (...) {
        Trace(diagnostics::kEncryptUnknownError);
        return 0;
    }
}
