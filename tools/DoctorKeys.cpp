// Key and certificate checks of the doctor command, over the system's OpenSSL 3.
#include "Doctor.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace travinutil {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

std::string LastError(const char* fallback) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : fallback;
}

std::string TimeText(const ASN1_TIME* time) {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!out || time == nullptr || ASN1_TIME_print(out.get(), time) != 1)
        return "?";
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : "?";
}

} // namespace

KeyPairCheck CheckKeyPair(const std::string& keyPath, const std::string* passPhrase,
                          const std::string& certificatePath) {
    KeyPairCheck check;
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    if (passPhrase != nullptr) {
        std::unique_ptr<BIO, BioFree> in(BIO_new_file(keyPath.c_str(), "rb"));
        if (!in) {
            check.keyError = LastError("cannot open the file");
        } else {
            key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr,
                                              const_cast<char*>(passPhrase->c_str())));
            check.keyOpened = key != nullptr;
            if (!key)
                check.keyError = LastError("no private key");
        }
    }
    if (certificatePath.empty())
        return check;
    std::unique_ptr<BIO, BioFree> in(BIO_new_file(certificatePath.c_str(), "rb"));
    std::unique_ptr<X509, X509Free> cert;
    if (in)
        cert.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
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

} // namespace travinutil
