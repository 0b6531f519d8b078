#include "CryptoOperations.h"

#include "CryptoPreamble.h"
#include "OpenSSLHelpers.h"

#include <windows.h>

#include <algorithm>
#include <climits>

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
    PrepareCryptoOnce();

    try {
        AutoX509Stack recipients = CreateX509Stack();
        const EVP_CIPHER* cipher = EVP_aes_256_cbc();
        Trace("[EncryptWithCert] After CreateStack and Cipher assignment");

        AutoBIO certStream;
        if (cert.size() <= static_cast<std::size_t>(INT_MAX)) {
            certStream.reset(
                BIO_new_mem_buf(const_cast<char*>(cert.data()), static_cast<int>(cert.size())));
        }
        if (!certStream) {
            Trace("[EncryptWithCert] Couldn't create bioBuf from cert");
            return 0;
        }
        Trace("[EncryptWithCert] After creating bioBuf");

        AutoX509 certificate(
            PEM_read_bio_X509(certStream.get(), nullptr, RefusePassPhrase, nullptr));
        if (!certificate) {
            Trace("[EncryptWithCert] Couldn't create x509 from bioBuf");
            return 0;
        }
        Trace("[EncryptWithCert] After creating x509");

        PushX509(recipients.get(), certificate.get());
        Trace("[EncryptWithCert] After Read and Push Cert");

        AutoBIO input = NewMemBIO(ByteRange(plainText));
        Trace("[EncryptWithCert] After New BIO");

        AutoPKCS7 message(PKCS7_encrypt(recipients.get(), input.get(), cipher, PKCS7_BINARY));
        if (!message) {
            Trace("[EncryptWithCert] Encryption failed with the cert");
            return 0;
        }
        Trace("[EncryptWithCert] After Encrypt");

        AutoBIO smime = NewBIO(BIO_s_mem());
        Trace("[EncryptWithCert] After NewBIO mem");

        if (SMIME_write_PKCS7(smime.get(), message.get(), input.get(), 0) == 0) {
            Trace("[EncryptWithCert] Couldn't write to PKCS7 object from SMIME");
            return 0;
        }
        Trace("[EncryptWithCert] After write PKCS SMIME");

        certificate.reset();
        message.reset();
        Trace("[EncryptWithCert] After PKCS free");

        BUF_MEM* buffer = nullptr;
        BIO_ctrl(smime.get(), BIO_C_GET_BUF_MEM_PTR, 0, &buffer);
        Trace("[EncryptWithCert] AFter GetMemPtr");

        // The message is text; it ends at its first NUL byte, if any.
        const char* data = buffer != nullptr ? buffer->data : nullptr;
        const std::size_t length = data != nullptr ? static_cast<std::size_t>(buffer->length) : 0;
        const char* end = std::find(data, data + length, '\0');
        Trace("[EncryptWithCert] After MemCpy");

        output.assign(data, end);
        Trace("[EncryptWithCert] After Assign");
        Trace("[EncryptWithCert] After Free");
        return 1;
    } catch (const OpenSSLError&) {
        Trace("[EncryptWithCert] Caught OpenSSLError while Encrypting with Cert");
        return 0;
    } catch (...) {
        Trace("Caught unknown error while Encrypting with Cert");
        return 0;
    }
}
