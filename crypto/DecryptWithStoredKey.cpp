#include "CryptoOperations.h"

#include "ClientSettings.h"
#include "CryptoPreamble.h"
#include "DiagnosticLines.h"
#include "KeyPairFiles.h"
#include "KeyPassPhrase.h"
#include "OpenSSLHelpers.h"
#include "OpenSSLLifecycle.h"

#include <FileLocation.h>
#include <RegularFile.h>

#include <windows.h>

#include <cstring>

namespace {

int RefusePassPhrase(char*, int, int, void*) {
    return -1;
}

// The whole file as a memory stream over contents. Only a regular file is
// read, so that a FIFO or a device in its place cannot block the call.
AutoBIO ReadFileStream(const FileLocation& location, std::string& contents) {
    if (!ReadRegularFile(location.text(), contents, kKeyFileLimit)) {
        throw BIO_read_filenameFailed();
    }
    return NewMemBIO(ByteRange(contents));
}

// ReadX509File, with a pass-phrase callback of ours: a certificate file with
// an encrypted block fails instead of asking on a terminal.
AutoX509 ReadCertificateFile(const FileLocation& location) {
    CheckOpenSSLInitialized();
    std::string contents;
    AutoBIO stream = ReadFileStream(location, contents);
    AutoX509 certificate(PEM_read_bio_X509(stream.get(), nullptr, RefusePassPhrase, nullptr));
    if (!certificate) {
        throw PEMReadX509Failed();
    }
    return certificate;
}

// The operation; owned, when given, is the text of cipherText, released once
// the message is read from it. On success write gets the plain text.
int Decrypt(const std::string& cipherText, std::string* owned, const PlainTextWriter& write) {
    PrepareCryptoOnce();

    try {
        const FileLocation certificateLocation(GetCertificatePath());
        const FileLocation keyLocation(GetPrivateKeyPath());

        AutoBIO input = NewMemBIO(ByteRange(cipherText));
        AutoX509 certificate;
        AutoEVP_PKEY key;
        {
            // Both files of one pair, never the halves of two.
            KeyPairFiles files(keyLocation.text(), certificateLocation.text());
            files.LockForReading();
            certificate = ReadCertificateFile(certificateLocation);
            std::string keyContents;
            AutoBIO keyStream = ReadFileStream(keyLocation, keyContents);
            KeyPassPhrase passPhrase;
            if (!passPhrase.Load()) {
                throw ReadPrivateKeyFailed();
            }
            key = ReadPrivateKey(keyStream.get(),
                                 ByteRange(passPhrase.begin(), KeyPassPhrase::kLength));
        }

        AutoBIO contentStream;
        AutoPKCS7 message(SMIME_read_PKCS7(input.get(), contentStream.put()));
        if (!message) {
            OutputDebugStringA(diagnostics::kDecryptSmimeReadFailed);
            return 0;
        }
        contentStream.reset();
        input.reset();
        if (owned != nullptr) {
            std::string().swap(*owned);
        }

        AutoBIO decrypted(BIO_new(BIO_s_mem()));
        if (!decrypted) {
            message.reset();
            OutputDebugStringA(diagnostics::kDecryptOutputFailed);
            return 0;
        }

        const int result = PKCS7_decrypt(message.get(), key.get(), certificate.get(),
                                         decrypted.get(), PKCS7_BINARY);
        message.reset();
        if (result == 0) {
            OutputDebugStringA(diagnostics::kDecryptFailed);
            return 0;
        }

        BUF_MEM* buffer = nullptr;
        BIO_ctrl(decrypted.get(), BIO_C_GET_BUF_MEM_PTR, 0, &buffer);
        const char* data = buffer != nullptr ? buffer->data : nullptr;
        const std::size_t length = data != nullptr ? static_cast<std::size_t>(buffer->length) : 0;
        const void* nul = length != 0 ? std::memchr(data, '\0', length) : nullptr;
        write(data, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - data)
                                   : length);
        return 1;
    } catch (const PEMReadX509Failed&) {
        OutputDebugStringA(diagnostics::kDecryptCertificateFailed);
        return 0;
    } catch (const ReadPrivateKeyFailed&) {
        OutputDebugStringA(diagnostics::kDecryptPrivateKeyFailed);
        return 0;
    } catch (...) {
        OutputDebugStringA(diagnostics::kDecryptUnknownError);
        return 0;
    }
}

} // namespace

int DecryptWithStoredKey(const std::string& cipherText, std::string& output) {
    return Decrypt(cipherText, nullptr,
                   [&output](const char* text, std::size_t size) { output.assign(text, size); });
}

int DecryptWithStoredKey(std::string&& cipherText, std::string& output) {
    return Decrypt(cipherText, &cipherText,
                   [&output](const char* text, std::size_t size) { output.assign(text, size); });
}

int DecryptWithStoredKey(std::string&& cipherText, const PlainTextWriter& write) {
    return Decrypt(cipherText, &cipherText, write);
}
