#include "CryptoOperations.h"

#include "CryptoPreamble.h"
#include "DiagnosticLines.h"
#include "OpenSSLHelpers.h"

#include <FileLocation.h>
#include <RegularFile.h>

#include <windows.h>

int GetP12FirstCerSubjectCN(const std::string& path, const std::string& password,
                            std::string& output) {
    PrepareCryptoOnce();
    output.clear();

    AutoBIO stream;
    std::string contents;
    try {
        // Only a regular file: a FIFO or a device could block the read forever.
        if (!ReadRegularFile(FileLocation(path).text(), contents, kKeyFileLimit)) {
            throw BIO_read_filenameFailed();
        }
        stream = NewMemBIO(ByteRange(contents));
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
