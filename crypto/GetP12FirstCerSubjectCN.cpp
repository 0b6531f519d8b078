#include "CryptoOperations.h"

#include "CryptoFiles.h"
#include "CryptoPreamble.h"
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
        OutputDebugStringA("[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file "
                           "exists. File path = ");
        OutputDebugStringA(path.c_str());
        return 0;
    } catch (...) {
        OutputDebugStringA("[GetP12FirstCerSubjectCN] Caught unknown while reading the p12 file");
        return 0;
    }

    AutoPKCS12 file(d2i_PKCS12_bio(stream.get(), nullptr));
    if (!file) {
        OutputDebugStringA("[GetP12FirstCerSubjectCN] Reading from BIO failed");
        return 0;
    }

    AutoEVP_PKEY key;
    AutoX509 certificate;
    const int parsed =
        PKCS12_parse(file.get(), password.c_str(), key.put(), certificate.put(), nullptr);
    if (parsed == 0) {
        OutputDebugStringA("[GetP12FirstCerSubjectCN] Couldn't parse the PKCS12 file");
        return 0;
    }

    const ByteRange commonName = GetSubjectCommonName(certificate.get());
    output.assign(commonName.chars(), commonName.size());
    return 1;
}
