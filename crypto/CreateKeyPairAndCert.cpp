#include "CryptoOperations.h"

#include "ClientSettings.h"
#include "CryptoFiles.h"
#include "CryptoPreamble.h"
#include "DiagnosticLines.h"
#include "KeyPairFiles.h"
#include "KeyPassPhrase.h"
#include "OpenSSLHelpers.h"

#include <FileLocation.h>

#include <windows.h>

#include <memory>

namespace {

constexpr int kKeyBits = 1024;
constexpr long kCertificateVersion = 2;      // X.509 version 3
constexpr long kValiditySeconds = 788400000; // 9125 days
const char kCommonName[] = "Draventis";

// Thrown where a file could not be made ready; only its class matters.
struct KeyFileUnavailable {};
struct CertificateFileUnavailable {};

std::string MemoryContents(BIO* stream) {
    BUF_MEM* buffer = nullptr;
    BIO_ctrl(stream, BIO_C_GET_BUF_MEM_PTR, 0, &buffer);
    if (buffer == nullptr || buffer->data == nullptr) {
        return std::string();
    }
    return std::string(buffer->data, buffer->length);
}

// A file that can take the place of target: not a folder.
bool CanReplace(const std::string& target) {
    return !target.empty() && !IsExistingFolder(target);
}

void CertificateNotWritten(const std::string& certificatePath) {
    OutputDebugStringA(diagnostics::kCertificateFileFailed);
    OutputDebugStringA(certificatePath.c_str());
}

} // namespace

int WriteSelfSignedCert(AutoEVP_PKEY key, const KeyPairFiles& files, NewFile& certificateFile) {
    const std::string certificatePath = GetCertificatePath();
    if (certificatePath.empty()) {
        OutputDebugStringA(diagnostics::kCertificatePathEmpty);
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
        AddX509_NAME_Entry(name.get(), NID_commonName,
                           ByteRange(kCommonName, sizeof kCommonName - 1), 0);
        SetX509SubjectName(certificate.get(), name.get());
        SetX509IssuerName(certificate.get(), name.get());
        SignX509(certificate.get(), key.get(), EVP_sha1());
    } catch (const OpenSSLError&) {
        OutputDebugStringA(diagnostics::kCertificateBuildFailed);
        return 0;
    }

    try {
        const FileLocation location(certificatePath);
        const std::string& target = files.certificateTarget();
        AutoBIO stream = NewBIO(BIO_s_mem());
        PEMWriteX509(stream.get(), certificate.get());
        // The new file keeps the owner and mode of the one it replaces,
        // where its folder is trusted to say whose it is.
        if (!CanReplace(location.text()) || target.empty() ||
            !certificateFile.Create(files.certificateFolder(), target, false) ||
            !certificateFile.TakeOwnerAndModeOf(files.certificateFolder(), target) ||
            !certificateFile.Write(MemoryContents(stream.get())) || !certificateFile.Finish()) {
            throw CertificateFileUnavailable();
        }
    } catch (...) {
        CertificateNotWritten(certificatePath);
        return 0;
    }
    return 1;
}

int CreateKeyPairAndCert() {
    PrepareCryptoOnce();

    // Both files are written beside their places first and replace the old
    // pair together, so that a failure leaves the old pair as it was.
    std::unique_ptr<KeyPairFiles> files;
    NewFile keyFile;
    AutoEVP_PKEY key;
    try {
        KeyPassPhrase passPhrase;
        if (!passPhrase.Load()) {
            throw KeyFileUnavailable();
        }
        key = CreatePrivateKey(kKeyBits);
        const FileLocation keyLocation(GetPrivateKeyPath());
        const FileLocation certificateLocation(GetCertificatePath());
        // One file for both would keep the certificate alone.
        if (!CanReplace(keyLocation.text()) ||
            !AreSeparateFiles(keyLocation.text(), certificateLocation.text())) {
            throw KeyFileUnavailable();
        }
        AutoBIO stream = NewBIO(BIO_s_mem());
        WritePrivateKey(stream.get(), key.get(), EVP_aes_256_cbc(),
                        ByteRange(passPhrase.begin(), KeyPassPhrase::kLength));
        files = std::make_unique<KeyPairFiles>(keyLocation.text(), certificateLocation.text());
        if (!files->LockForReplacing() ||
            !keyFile.Create(files->keyFolder(), files->keyTarget(), true) ||
            !keyFile.Write(MemoryContents(stream.get())) || !keyFile.Finish()) {
            throw KeyFileUnavailable();
        }
    } catch (const CreatePrivateKeyFailed&) {
        OutputDebugStringA(diagnostics::kPrivateKeyCreateFailed);
        return 0;
    } catch (const WritePrivateKeyFailed&) {
        OutputDebugStringA(diagnostics::kPrivateKeyWriteFailed);
        return 0;
    } catch (...) {
        OutputDebugStringA(diagnostics::kPrivateKeyUnknownError);
        return 0;
    }

    NewFile certificateFile;
    if (WriteSelfSignedCert(std::move(key), *files, certificateFile) != 1) {
        OutputDebugStringA(diagnostics::kCertificateFromKeyFailed);
        return 0;
    }

    if (!files->Replace(
            {{&keyFile, files->keyTarget()}, {&certificateFile, files->certificateTarget()}})) {
        CertificateNotWritten(GetCertificatePath());
        OutputDebugStringA(diagnostics::kCertificateFromKeyFailed);
        return 0;
    }
    return 1;
}
