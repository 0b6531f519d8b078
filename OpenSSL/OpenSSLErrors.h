#pragma once

#include "DebuggableException.h"
#include "ExceptionPL.h"

#include <string>

// A call of the crypto library failed. The text of what() is read from the
// calling thread's error queue of the library on the first call, then kept.
class OpenSSLError : public DebuggableException {
public:
    OpenSSLError() noexcept : m_cache(nullptr) {}
    OpenSSLError(const OpenSSLError& other);
    OpenSSLError& operator=(const OpenSSLError&) = delete;
    ~OpenSSLError() override;

    const char* what() const noexcept override;

private:
    mutable std::string* m_cache;
};

#define VTL_OPENSSL_ERROR_CLASS(name)                                                              \
    class name : public OpenSSLError {                                                             \
    public:                                                                                        \
        name() noexcept = default;                                                                 \
    }

VTL_OPENSSL_ERROR_CLASS(CRYPTO_set_mem_functions_Failed);
VTL_OPENSSL_ERROR_CLASS(VTL_FIPS_mode_set_Failed);
VTL_OPENSSL_ERROR_CLASS(NewASN1IntegerFailed);
VTL_OPENSSL_ERROR_CLASS(ASN1IntegerSetFailed);
VTL_OPENSSL_ERROR_CLASS(CreateX509_NAME_Failed);
VTL_OPENSSL_ERROR_CLASS(AddX509_NAME_Entry_Failed);
VTL_OPENSSL_ERROR_CLASS(NewASN1UTCTimeFailed);
VTL_OPENSSL_ERROR_CLASS(NewASN1UTCTimeNowFailed);
VTL_OPENSSL_ERROR_CLASS(CreateX509StackFailed);
VTL_OPENSSL_ERROR_CLASS(PushX509Failed);
VTL_OPENSSL_ERROR_CLASS(NewBIOFailed);
VTL_OPENSSL_ERROR_CLASS(FlushBIOFailed);
VTL_OPENSSL_ERROR_CLASS(CreateX509Failed);
VTL_OPENSSL_ERROR_CLASS(SetX509Version_Failed);
VTL_OPENSSL_ERROR_CLASS(SetX509SerialNumber_Failed);
VTL_OPENSSL_ERROR_CLASS(SetX509IssuerName_Failed);
VTL_OPENSSL_ERROR_CLASS(SetX509SubjectName_Failed);
VTL_OPENSSL_ERROR_CLASS(SetX509NotBefore_Failed);
VTL_OPENSSL_ERROR_CLASS(SetX509NotAfter_Failed);
VTL_OPENSSL_ERROR_CLASS(SetX509PublicKey_Failed);
VTL_OPENSSL_ERROR_CLASS(SignX509_Failed);
VTL_OPENSSL_ERROR_CLASS(PEMReadX509Failed);
VTL_OPENSSL_ERROR_CLASS(PEMWriteX509Failed);
VTL_OPENSSL_ERROR_CLASS(RandomSerialNumberFailed);
VTL_OPENSSL_ERROR_CLASS(CreateEmptyPublicKeyFailed);
VTL_OPENSSL_ERROR_CLASS(ReadPrivateKeyFailed);
VTL_OPENSSL_ERROR_CLASS(WritePrivateKeyFailed);
VTL_OPENSSL_ERROR_CLASS(CreatePrivateKeyFailed);
VTL_OPENSSL_ERROR_CLASS(BIO_read_filenameFailed);
VTL_OPENSSL_ERROR_CLASS(BIO_write_filenameFailed);

#undef VTL_OPENSSL_ERROR_CLASS

// The crypto library was needed before it was initialised.
class OpenSSLNotInitialized : public DebuggableException {};

// Loading the crypto library file failed.
class Crypto_wrapper_load_library_Failed : public ExceptionPL {
public:
    Crypto_wrapper_load_library_Failed(const char* libraryPath, const char* reason);

private:
    explicit Crypto_wrapper_load_library_Failed(const std::string& message);
};

// Unloading the crypto library file failed.
class Crypto_wrapper_unload_library_Failed : public ExceptionPL {
public:
    explicit Crypto_wrapper_unload_library_Failed(const char* libraryPath);

private:
    Crypto_wrapper_unload_library_Failed(const std::string& message, int);
};

// The crypto library file lacks a function of the binding list.
class Crypto_wrapper_load_function_Failed : public ExceptionPL {
public:
    Crypto_wrapper_load_function_Failed(const char* functionName, const char* libraryPath);
    Crypto_wrapper_load_function_Failed(const Crypto_wrapper_load_function_Failed& other);

    // Points into the loader's name list, which lives as long as the process.
    const char* function_name;

private:
    Crypto_wrapper_load_function_Failed(const std::string& message, const char* functionName);
};
