/*
 * Creates a private key with a self-signed certificate and puts both in place of the old pair, or
 * makes only a new certificate for a key the caller supplies. Both entry points ask KeyPairFiles
 * for its lock, write new contents through NewFile objects and call Replace as the last step.
 * WriteSelfSignedCertTo is their shared part: it builds, signs and writes the certificate but
 * replaces nothing. A return before Replace lets the NewFile destructors remove what was written.
 */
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
// The product 9125 * 86400 must stay below 2147483648, because long has 32 bits on Windows.
constexpr long kValiditySeconds = 788400000; // 9125 days
constexpr int kCommonNameNid = 13;
const char kCommonName[] = "Draventis";
constexpr long kBioGetBufMemPtr = 115;

// Thrown where a file could not be made ready; only its class matters.
struct KeyFileUnavailable {};
struct CertificateFileUnavailable {};

std::string MemoryContents(BIO* stream) {
    BUF_MEM* buffer = nullptr;
    // The call stores a pointer to the stream's own BUF_MEM, which must not be freed here. The
    // string returned below is a copy, so it outlives the stream.
    BIO_ctrl(stream, kBioGetBufMemPtr, 0, &buffer);
    if (buffer == nullptr || buffer->data == nullptr) {
        return std::string();
    }
    return std::string(buffer->data, buffer->length);
}

// A file that can take the place of target: not a folder.
bool CanReplace(const std::string& target) {
    return !target.empty() && !IsExistingFolder(target);
}

// Builds the certificate and writes it to a new file beside the file that
// the certificate path names for writing (target); the caller puts that file
// in place.
int WriteSelfSignedCertTo(AutoEVP_PKEY key, NewFile& certificateFile, std::string& certificatePath,
                          std::string& target) {
    // Set before anything can fail, so that the caller can name the path in its own diagnostics.
    certificatePath = GetCertificatePath();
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
        // The array holds 10 bytes with its NUL, so 9 go into the name.
        AddX509_NAME_Entry(name.get(), kCommonNameNid,
                           ByteRange(kCommonName, sizeof kCommonName - 1), 0);
        SetX509SubjectName(certificate.get(), name.get());
        // Issuer and subject are the same name, and the signing key is the one whose public half
        // the certificate carries: that makes it self-signed.
        SetX509IssuerName(certificate.get(), name.get());
        // Signing comes last because the signature covers the fields set above; a later change
        // would invalidate it.
        SignX509(certificate.get(), key.get(), EVP_sha1());
    } catch (const OpenSSLError&) {
        OutputDebugStringA(diagnostics::kCertificateBuildFailed);
        return 0;
    }

    // The order of the chain below matters: ResolveWriteTarget sets target, which Create and
    // TakeOwnerAndModeOf then use, and Finish closes the file after the write. The throw sends a
    // false result to the same handler as an exception from a helper.
    try {
        const FileLocation location(certificatePath);
        AutoBIO stream = NewBIO(BIO_s_mem());
        PEMWriteX509(stream.get(), certificate.get());
        // The new file keeps the owner and mode of the one it replaces.
        if (!CanReplace(location.text()) || !ResolveWriteTarget(location.text(), target) ||
            !certificateFile.Create(target, false) || !certificateFile.TakeOwnerAndModeOf(target) ||
            !certificateFile.Write(MemoryContents(stream.get())) || !certificateFile.Finish()) {
            throw CertificateFileUnavailable();
        }
    } catch (...) {
        OutputDebugStringA(diagnostics::kCertificateFileFailed);
        OutputDebugStringA(certificatePath.c_str());
        return 0;
    }
    return 1;
}

void CertificateNotReplaced(const std::string& certificatePath) {
    OutputDebugStringA(diagnostics::kCertificateFileFailed);
    OutputDebugStringA(certificatePath.c_str());
}

} // namespace

int WriteSelfSignedCert(AutoEVP_PKEY key) {
    KeyPairFiles files(FileLocation(GetPrivateKeyPath()).text(),
                       FileLocation(GetCertificatePath()).text());
    // A failed lock is only remembered here. The certificate is still built, so its own failures
    // get their own diagnostics, and the lock is judged just before Replace.
    const bool locked = files.LockForReplacing();
    NewFile certificateFile;
    std::string certificatePath;
    std::string target;
    if (WriteSelfSignedCertTo(std::move(key), certificateFile, certificatePath, target) != 1) {
        return 0;
    }
    if (!locked || !files.Replace({{&certificateFile, target}})) {
        CertificateNotReplaced(certificatePath);
        return 0;
    }
    return 1;
}

int CreateKeyPairAndCert() {
    // Stands outside the try block, so an exception from it leaves this function instead of
    // becoming a 0.
    PrepareCryptoOnce();

    // Both files are written beside their places first and replace the old
    // pair together, so that a failure leaves the old pair as it was.
    std::unique_ptr<KeyPairFiles> files;
    NewFile keyFile;
    AutoEVP_PKEY key;
    try {
        // Loaded before the key is created, so a missing pass phrase fails early. It goes at the
        // end of the try block, before the certificate is built.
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
        // The key is written to memory first, under AES-256-CBC with the pass phrase, and only
        // that form goes to the file.
        AutoBIO stream = NewBIO(BIO_s_mem());
        WritePrivateKey(stream.get(), key.get(), EVP_aes_256_cbc(),
                        ByteRange(passPhrase.begin(), KeyPassPhrase::kLength));
        files = std::make_unique<KeyPairFiles>(keyLocation.text(), certificateLocation.text());
        // The lock comes before the new file, and true makes that file its owner's alone from the
        // start.
        if (!files->LockForReplacing() || !keyFile.Create(files->keyTarget(), true) ||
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
        // KeyFileUnavailable ends here, as does any exception but the two named above,
        // std::bad_alloc included.
        OutputDebugStringA(diagnostics::kPrivateKeyUnknownError);
        return 0;
    }

    NewFile certificateFile;
    std::string certificatePath;
    std::string certificateTarget;
    // The key is moved away and must not be used after this call.
    if (WriteSelfSignedCertTo(std::move(key), certificateFile, certificatePath,
                              certificateTarget) != 1) {
        OutputDebugStringA(diagnostics::kCertificateFromKeyFailed);
        return 0;
    }

    if (!files->Replace({{&keyFile, files->keyTarget()}, {&certificateFile, certificateTarget}})) {
        CertificateNotReplaced(certificatePath);
        OutputDebugStringA(diagnostics::kCertificateFromKeyFailed);
        return 0;
    }
    return 1;
}
