#include "CryptoOperations.h"

#include "ClientSettings.h"
#include "CryptoPreamble.h"
#include "KeyPairFiles.h"
#include "KeyPassPhrase.h"
#include "OpenSSLHelpers.h"

#include <FileLocation.h>

#include <windows.h>

namespace {

constexpr int kKeyBits = 1024;
constexpr long kCertificateVersion = 2;      // X.509 version 3
constexpr long kValiditySeconds = 788400000; // 9125 days
constexpr int kCommonNameNid = 13;
const char kCommonName[] = "Draventis";

// Thrown where a file could not be made ready; only its class matters.
struct KeyFileUnavailable {};
struct CertificateFileUnavailable {};

// Builds the certificate and writes it to a file beside the certificate
// path; the caller puts that file in place.
int WriteSelfSignedCertTo(AutoEVP_PKEY key, PendingFile& certificateFile,
                          std::string& certificatePath) {
    certificatePath = GetCertificatePath();
    if (certificatePath.empty()) {
        OutputDebugStringA("Certificate path was empty. Check registry");
        return 0;
    }

    AutoX509 certificate;
    try {
        certificate = CreateX509();
        SetX509Version(certificate.get(), kCertificateVersion);
        {
            AutoASN1_INTEGER serial = MakeASN1Integer(RandomSerialNumber());
            SetX509SerialNumber(certificate.get(), serial.get());
        }
        {
            AutoASN1_UTCTIME notBefore = NewASN1UTCTimeNow();
            SetX509NotBefore(certificate.get(), notBefore.get());
        }
        {
            AutoASN1_UTCTIME notAfter = NewASN1UTCTime(kValiditySeconds);
            SetX509NotAfter(certificate.get(), notAfter.get());
        }
        SetX509PublicKey(certificate.get(), key.get());
        AutoX509_NAME name = CreateX509_NAME();
        AddX509_NAME_Entry(name.get(), kCommonNameNid,
                           ByteRange(kCommonName, sizeof kCommonName - 1), 0);
        SetX509SubjectName(certificate.get(), name.get());
        SetX509IssuerName(certificate.get(), name.get());
        SignX509(certificate.get(), key.get(), EVP_sha1());
    } catch (const OpenSSLError&) {
        OutputDebugStringA("Caught OpenSSLError while creating cert and setting its properties");
        return 0;
    }

    try {
        const FileLocation location(certificatePath);
        if (!certificateFile.Create(location.text(), false)) {
            throw CertificateFileUnavailable();
        }
        AutoBIO stream = OpenFileBIOForWriting(FileLocation(certificateFile.path()));
        PEMWriteX509(stream.get(), certificate.get());
        FlushBIO(stream.get());
    } catch (...) {
        OutputDebugStringA("Couldn't create the BIO object from the certificate file, path was = ");
        OutputDebugStringA(certificatePath.c_str());
        return 0;
    }
    return 1;
}

} // namespace

int WriteSelfSignedCert(AutoEVP_PKEY key) {
    PendingFile certificateFile;
    std::string certificatePath;
    if (WriteSelfSignedCertTo(std::move(key), certificateFile, certificatePath) != 1) {
        return 0;
    }
    std::unique_lock<std::shared_mutex> files(KeyPairFilesMutex());
    if (!certificateFile.Commit()) {
        OutputDebugStringA("Couldn't create the BIO object from the certificate file, path was = ");
        OutputDebugStringA(certificatePath.c_str());
        return 0;
    }
    return 1;
}

int CreateKeyPairAndCert() {
    PrepareCryptoOnce();
    std::lock_guard<std::mutex> serialised(KeyPairCreationMutex());

    // Both files are written beside their places first and replace the old
    // pair together, so that a failure leaves the old pair as it was.
    PendingFile keyFile;
    AutoEVP_PKEY key;
    try {
        KeyPassPhrase passPhrase;
        if (!passPhrase.Load()) {
            throw KeyFileUnavailable();
        }
        key = CreatePrivateKey(kKeyBits);
        const FileLocation location(GetPrivateKeyPath());
        if (!keyFile.Create(location.text(), true)) {
            throw KeyFileUnavailable();
        }
        AutoBIO stream = OpenFileBIOForWriting(FileLocation(keyFile.path()));
        WritePrivateKey(stream.get(), key.get(), EVP_aes_256_cbc(),
                        ByteRange(passPhrase.begin(), KeyPassPhrase::kLength));
        FlushBIO(stream.get());
    } catch (const CreatePrivateKeyFailed&) {
        OutputDebugStringA("Failed to create the private key");
        return 0;
    } catch (const WritePrivateKeyFailed&) {
        OutputDebugStringA("Failed to write private key to a BIO object");
        return 0;
    } catch (...) {
        OutputDebugStringA("Unknown error while creating and writing  key to a BIO object");
        return 0;
    }

    PendingFile certificateFile;
    std::string certificatePath;
    if (WriteSelfSignedCertTo(std::move(key), certificateFile, certificatePath) != 1) {
        OutputDebugStringA("Error creating cert from the public key");
        return 0;
    }

    std::unique_lock<std::shared_mutex> files(KeyPairFilesMutex());
    if (!keyFile.Commit()) {
        OutputDebugStringA("Unknown error while creating and writing  key to a BIO object");
        return 0;
    }
    if (!certificateFile.Commit()) {
        OutputDebugStringA("Couldn't create the BIO object from the certificate file, path was = ");
        OutputDebugStringA(certificatePath.c_str());
        OutputDebugStringA("Error creating cert from the public key");
        return 0;
    }
    return 1;
}
