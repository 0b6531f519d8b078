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

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace travinutil {
namespace {

// The functions of the system's OpenSSL 3 that the checks call, as SSL3(name).
// On Windows OpenSSL is linked in. On Linux libcrypto is loaded when a check
// first needs it, so that no other command pays for loading and relocating it.
#if defined(_WIN32)
#define SSL3(name) (::name)
// OpenSSL is linked in here, so there is nothing to load; the function exists so that the checks
// below can ask the same question on both platforms.
bool SystemCryptoLoaded() {
    return true;
}
#else
// clang-format off
#define TRAVIN_SYSTEM_CRYPTO(X) \
    X(ASN1_INTEGER_get) X(ASN1_TIME_diff) X(ASN1_TIME_print) X(BIO_ctrl) X(BIO_free) \
    X(BIO_new) X(BIO_new_file) X(BIO_new_mem_buf) X(BIO_s_mem) X(d2i_PKCS12_bio) \
    X(ERR_clear_error) X(ERR_peek_last_error) X(ERR_reason_error_string) X(EVP_PKEY_free) \
    X(PEM_read_bio_PrivateKey) X(PEM_read_bio_X509) X(PKCS12_free) X(PKCS12_get0_mac) \
    X(PKCS12_mac_present) X(PKCS12_verify_mac) X(X509_check_private_key) \
    X(X509_cmp_current_time) X(X509_free) X(X509_get0_notAfter) X(X509_get0_notBefore)
// clang-format on

struct SystemCrypto {
// The header's own declaration gives each pointer its type, without needing the function itself at
// link time. Starting at null lets a table that was never bound be told from a bound one.
#define TRAVIN_MEMBER(name) decltype(&::name) name = nullptr;
    TRAVIN_SYSTEM_CRYPTO(TRAVIN_MEMBER)
#undef TRAVIN_MEMBER
    bool loaded = false;
};

// Loaded once, never unloaded; every function bound, or none used.
const SystemCrypto& Crypto() {
    // A local static is initialised once, even when several threads arrive together. A failed load
    // is kept too: later calls see loaded as false and do not try again.
    static const SystemCrypto crypto = [] {
        SystemCrypto table;
        // RTLD_NOW makes an unresolvable library fail here instead of in the middle of a check;
        // RTLD_LOCAL keeps its names from resolving references in libraries loaded later.
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        bool all = library != nullptr;
// The first missing name turns all off, and the names after it are no longer looked up. If the
// third is missing, the first two stay bound and the rest are null, so a single non-null pointer
// proves nothing: loaded is what counts.
#define TRAVIN_BIND(name)                                                                          \
    table.name = all ? reinterpret_cast<decltype(table.name)>(dlsym(library, #name)) : nullptr;    \
    all = all && table.name != nullptr;
        TRAVIN_SYSTEM_CRYPTO(TRAVIN_BIND)
#undef TRAVIN_BIND
        table.loaded = all;
        return table;
    }();
    return crypto;
}

bool SystemCryptoLoaded() {
    return Crypto().loaded;
}
// Calls through a pointer that is null when the load failed, so each public check asks
// SystemCryptoLoaded() before its first SSL3 call.
#define SSL3(name) (Crypto().name)
#endif

const char kNoSystemCrypto[] = "cannot load the system's OpenSSL 3 (libcrypto.so.3)";

// AutoPointer takes its deleter as a template argument, which must be known at compile time; a
// pointer found by dlsym is not, hence these small wrappers.
void FreeSystemBIO(BIO* stream) {
    SSL3(BIO_free)(stream);
}
void FreeSystemKey(EVP_PKEY* key) {
    SSL3(EVP_PKEY_free)(key);
}
void FreeSystemX509(X509* cert) {
    SSL3(X509_free)(cert);
}
void FreeSystemPKCS12(PKCS12* p12) {
    SSL3(PKCS12_free)(p12);
}

using SystemBIO = AutoPointer<BIO, FreeSystemBIO>;
using SystemKey = AutoPointer<EVP_PKEY, FreeSystemKey>;
using SystemX509 = AutoPointer<X509, FreeSystemX509>;
using SystemPKCS12 = AutoPointer<PKCS12, FreeSystemPKCS12>;

// The most MAC iterations checked here: what the usual writers use (OpenSSL's
// recommended 600000 included); a costlier file is left to the component.
const long kMostMacIterations = 600000;

// Takes the newest error in the thread's queue, then empties the queue so that the next check does
// not report it again. The fallback serves when nothing is queued or the code has no reason text.
std::string LastError(const char* fallback) {
    const unsigned long code = SSL3(ERR_peek_last_error)();
    SSL3(ERR_clear_error)();
    const char* reason = code != 0 ? SSL3(ERR_reason_error_string)(code) : nullptr;
    return reason != nullptr ? reason : fallback;
}

std::string TimeText(const ASN1_TIME* time) {
    SystemBIO out(SSL3(BIO_new)(SSL3(BIO_s_mem)()));
    if (!out || time == nullptr || SSL3(ASN1_TIME_print)(out.get(), time) != 1)
        return "?";
    char* data = nullptr;
    // The stream lends a pointer to its own buffer, so the text is copied into the string before
    // out frees it.
    const long size = SSL3(BIO_ctrl)(out.get(), BIO_CTRL_INFO, 0, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : "?";
}

// The file as a memory stream over contents, read as decrypt reads it: only a
// regular file of at most kKeyFileLimit bytes, so that neither a huge file
// nor a FIFO in its place holds the check up. Null with why not in error.
SystemBIO ReadKeyFile(const std::string& path, std::string& contents, std::string& error) {
    // Tried separately so that a missing or irregular file gets a different message from one that
    // is too large or fails while being read.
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
    // The stream does not copy contents: the caller's string must stay alive and unchanged for as
    // long as the stream is read. Callers therefore declare the string before the stream.
    SystemBIO stream(SSL3(BIO_new_mem_buf)(contents.data(), static_cast<int>(contents.size())));
    if (!stream)
        error = "out of memory";
    return stream;
}

} // namespace

// The key comes first because the match needs it, but a key that does not open does not stop the
// certificate's checks. A null passPhrase skips the key and leaves keyError empty.
KeyPairCheck CheckKeyPair(const std::string& keyPath, const std::string* passPhrase,
                          const std::string& certificatePath) {
    KeyPairCheck check;
    if (!SystemCryptoLoaded()) {
        if (passPhrase != nullptr)
            check.keyError = kNoSystemCrypto;
        if (!certificatePath.empty())
            check.certificateError = kNoSystemCrypto;
        return check;
    }
    // Errors left by earlier calls would otherwise be reported by LastError as the reason for this
    // failure.
    SSL3(ERR_clear_error)();
    SystemKey key;
    if (passPhrase != nullptr) {
        std::string contents;
        SystemBIO in = ReadKeyFile(keyPath, contents, check.keyError);
        if (in) {
            // With no callback given, OpenSSL takes the last argument as a null-terminated pass
            // phrase, so it does not prompt for one.
            key.reset(SSL3(PEM_read_bio_PrivateKey)(in.get(), nullptr, nullptr,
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
    SystemX509 cert(SSL3(PEM_read_bio_X509)(in.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        check.certificateError = LastError("no PEM certificate");
        return check;
    }
    check.certificateRead = true;
    // Without an opened key matches stays false, which then says nothing about the certificate:
    // read it together with keyOpened.
    if (key) {
        check.matches = SSL3(X509_check_private_key)(cert.get(), key.get()) == 1;
        SSL3(ERR_clear_error)();
    }
    const ASN1_TIME* notBefore = SSL3(X509_get0_notBefore)(cert.get());
    const ASN1_TIME* notAfter = SSL3(X509_get0_notAfter)(cert.get());
    check.notBefore = TimeText(notBefore);
    check.notAfter = TimeText(notAfter);
    // The comparison is positive for a time still to come and negative for one that has passed; it
    // gives 0 on an error, which sets neither flag.
    check.notYetValid = SSL3(X509_cmp_current_time)(notBefore) > 0;
    check.expired = SSL3(X509_cmp_current_time)(notAfter) < 0;
    int days = 0;
    int seconds = 0;
    // A null start means now. Days and seconds carry the same sign, so part days are dropped: 36
    // hours left give 1, 36 hours past give -1.
    if (SSL3(ASN1_TIME_diff)(&days, &seconds, nullptr, notAfter) == 1)
        check.daysLeft = days;
    return check;
}

std::string CertificateTextProblem(const std::string& text, const std::string& name) {
    if (!SystemCryptoLoaded())
        return std::string();
    SSL3(ERR_clear_error)();
    SystemBIO in(SSL3(BIO_new_mem_buf)(text.data(), static_cast<int>(text.size())));
    if (!in || text.size() > static_cast<size_t>(INT32_MAX))
        return std::string();
    SystemX509 cert(SSL3(PEM_read_bio_X509)(in.get(), nullptr, nullptr, nullptr));
    if (cert) {
        SSL3(ERR_clear_error)();
        // The certificate parses, so the fault lies elsewhere; on the empty answer CallForText
        // shows the debug lines instead.
        return std::string();
    }
    return name + " holds no PEM certificate (" + LastError("no certificate") +
           "): give the certificate file, -----BEGIN CERTIFICATE----- and all";
}

std::string Pkcs12Problem(const std::string& path, const std::string& password) {
    if (!SystemCryptoLoaded())
        return std::string();
    SSL3(ERR_clear_error)();
    SystemBIO in(SSL3(BIO_new_file)(path.c_str(), "rb"));
    if (!in) {
        SSL3(ERR_clear_error)();
        // No message here, since RunP12Cn asks FileProblem about the path before calling this.
        return std::string();
    }
    SystemPKCS12 p12(SSL3(d2i_PKCS12_bio)(in.get(), nullptr));
    if (!p12) {
        SSL3(ERR_clear_error)();
        return path + " is not a PKCS#12 file";
    }
    std::string problem;
    const ASN1_INTEGER* iterations = nullptr;
    // Without a MAC there is nothing to test the password against, so the result stays empty.
    if (SSL3(PKCS12_mac_present)(p12.get()) == 1) {
        SSL3(PKCS12_get0_mac)(nullptr, nullptr, nullptr, &iterations, p12.get());
        // An absent count means the default of one iteration. A count of 600001, or one that
        // cannot be read and comes back as -1, skips the password test below.
        const long count = iterations != nullptr ? SSL3(ASN1_INTEGER_get)(iterations) : 1;
        // A file costlier to check than that is left to the component's verdict.
        if (count > 0 && count <= kMostMacIterations &&
            SSL3(PKCS12_verify_mac)(p12.get(), password.c_str(),
                                    static_cast<int>(password.size())) != 1 &&
            !(password.empty() && SSL3(PKCS12_verify_mac)(p12.get(), nullptr, 0) == 1))
            problem = "the password does not open " + path + " (its integrity check fails with it)";
    }
    SSL3(ERR_clear_error)();
    return problem;
}

} // namespace travinutil
