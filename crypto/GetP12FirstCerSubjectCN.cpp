#include "CryptoOperations.h"

#include "CryptoFiles.h"
#include "CryptoPreamble.h"
#include "DiagnosticLines.h"
#include "OpenSSLHelpers.h"

#include <FileLocation.h>

#include <windows.h>

int GetP12FirstCerSubjectCN(const std::string& path, const std::string& password,
                            std::string& output) {
    PrepareCryptoOnce();
    output.clear();

    AutoBIO stream;
    try {
        // A FIFO or a device given as the file could block the read forever.
        if (IsSpecialFile(path)) {
            throw BIO_read_filenameFailed();
        }
        stream = OpenFileBIOForReading(FileLocation(path));
    } catch (const BIO_read_filenameFailed&) {
        OutputDebugStringA(diagnostics::kP12OpenFailed);
        OutputDebugStringA(path.c_str());
        return 0;
    } catch (...) {
        OutputDebugStringA(diagnostics::kP12OpenUnknownError);
        return 0;
    }

    AutoPKCS12 file(d2i_PKCS12_bio(stream.get(), nullptr));
    if (!file) {
        OutputDebugStringA(diagnostics::kP12ReadFailed);
        return 0;
    }

    AutoEVP_PKEY key;
    AutoX509 certificate;
    const int parsed =
        PKCS12_parse(file.get(), password.c_str(), key.put(), certificate.put(), nullptr);
    if (parsed == 0) {
        OutputDebugStringA(diagnostics::kP12ParseFailed);
        return 0;
    }

    const ByteRange commonName = GetSubjectCommonName(certificate.get());
    output.assign(commonName.chars(), commonName.size());
    return 1;
}
