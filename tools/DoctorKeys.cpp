// Key and certificate checks of the doctor command, over the system's OpenSSL 3.
#include "Doctor.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <AutoHandle.h>
#include <RegularFile.h>

#include <climits>

namespace travinutil {
namespace {

using SystemBIO = AutoPointer<BIO, BIO_free>;
using SystemKey = AutoPointer<EVP_PKEY, EVP_PKEY_free>;
using SystemX509 = AutoPointer<X509, X509_free>;
using SystemPKCS12 = AutoPointer<PKCS12, PKCS12_free>;

// The most MAC iterations checked here: what the usual writers use (OpenSSL's
// recommended 600000 included); a costlier file is left to the component.
const long kMostMacIterations = 600000;

std::string LastError(const char* fallback) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : fallback;
}

std::string TimeText(const ASN1_TIME* time) {
    SystemBIO out(BIO_new(BIO_s_mem()));
    if (!out || time == nullptr || ASN1_TIME_print(out.get(), time) != 1)
        return "?";
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : "?";
}

// The file as a memory stream over contents, read as decrypt reads it: only a
// regular file of at most kKeyFileLimit bytes, so that neither a huge file
// nor a FIFO in its place holds the check up. Null with why not in error.
SystemBIO ReadKeyFile(const std::string& path, std::string& contents, std::string& error) {
    if (!OpenRegularFile(path)) {
        error = "cannot open the file, or it is no regular file";
        return SystemBIO();
    }
    static_assert(kKeyFileLimit <= INT_MAX, "a memory stream takes an int length");
    if (!ReadRegularFile(path, contents, kKeyFileLimit)) {
        error = "cannot read the file, or it holds more than " +
                std::to_string(kKeyFileLimit >> 20) + " MiB, more than any key file";
        return SystemBIO();
    }
    SystemBIO stream(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    if (!stream)
        error = "out of memory";
    return stream;
}

} // namespace

KeyPairCheck CheckKeyPair(const std::string& keyPath, const std::string* passPhrase,
                          const std::string& certificatePath) {
    KeyPairCheck check;
    ERR_clear_error();
    SystemKey key;
    if (passPhrase != nullptr) {
        std::string contents;
        SystemBIO in = ReadKeyFile(keyPath, contents, check.keyError);
        if (in) {
            key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr,
                                              const_cast<char*>(passPhrase->c_str())));
            check.keyOpened = static_cast<bool>(key);
            if (!key)
                check.keyError = LastError("no private key");
        }
    }
    if (certificatePath.empty())
        return check;
    std::string contents;
    SystemBIO in = ReadKeyFile(certificatePath, contents, check.certificateError);
    if (!in)
        return check;
    SystemX509 cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        check.certificateError = LastError("no PEM certificate");
        return check;
    }
    check.certificateRead = true;
    if (key) {
        check.matches = X509_check_private_key(cert.get(), key.get()) == 1;
        ERR_clear_error();
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
    check.notBefore = TimeText(notBefore);
    check.notAfter = TimeText(notAfter);
    check.notYetValid = X509_cmp_current_time(notBefore) > 0;
    check.expired = X509_cmp_current_time(notAfter) < 0;
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, nullptr, notAfter) == 1)
        check.daysLeft = days;
    return check;
}

std::string CertificateTextProblem(const std::string& text, const std::string& name) {
    ERR_clear_error();
    SystemBIO in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!in || text.size() > static_cast<size_t>(INT32_MAX))
        return std::string();
    SystemX509 cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (cert) {
        ERR_clear_error();
        return std::string();
    }
    return name + " holds no PEM certificate (" + LastError("no certificate") +
           "): give the certificate file, -----BEGIN CERTIFICATE----- and all";
}

std::string Pkcs12Problem(const std::string& path, const std::string& password) {
    ERR_clear_error();
    SystemBIO in(BIO_new_file(path.c_str(), "rb"));
    if (!in) {
        ERR_clear_error();
        return std::string();
    }
    SystemPKCS12 p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (!p12) {
        ERR_clear_error();
        return path + " is not a PKCS#12 file";
    }
    std::string problem;
    const ASN1_INTEGER* iterations = nullptr;
    if (PKCS12_mac_present(p12.get()) == 1) {
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12.get());
        const long count = iterations != nullptr ? ASN1_INTEGER_get(iterations) : 1;
        // A file costlier to check than that is left to the component's verdict.
        if (count > 0 && count <= kMostMacIterations &&
            PKCS12_verify_mac(p12.get(), password.c_str(), static_cast<int>(password.size())) !=
                1 &&
            !(password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1))
            problem = "the password does not open " + path + " (its integrity check fails with it)";
    }
    ERR_clear_error();
    return problem;
}

} // namespace travinutil
