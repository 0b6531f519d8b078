#pragma once

// One-call helpers over the crypto library. Each makes the library call,
// tests its documented failure result and throws the class named after the
// step (OpenSSLErrors.h), releasing whatever it made before.

#include "CryptoWrapper.h"
#include "FileLocation.h"
#include "OpenSSLErrors.h"
#include "OpenSSLHandles.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes from first up to end, not NUL-terminated.
struct ByteRange {
    const unsigned char* first = nullptr;
    const unsigned char* last = nullptr;

    ByteRange() = default;
    ByteRange(const unsigned char* begin, const unsigned char* end) : first(begin), last(end) {}
    ByteRange(const char* begin, std::size_t length)
        : first(reinterpret_cast<const unsigned char*>(begin)), last(first + length) {}
    explicit ByteRange(const std::string& text) : ByteRange(text.data(), text.size()) {}

    std::size_t size() const noexcept { return static_cast<std::size_t>(last - first); }
    bool empty() const noexcept { return first == last; }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(first); }
    std::string str() const { return std::string(chars(), size()); }
};

AutoX509 CreateX509();
void SetX509Version(X509* certificate, long version);
void SetX509SerialNumber(X509* certificate, ASN1_INTEGER* serial);
void SetX509SubjectName(X509* certificate, X509_NAME* name);
void SetX509IssuerName(X509* certificate, X509_NAME* name);
void SetX509NotBefore(X509* certificate, ASN1_TIME* time);
void SetX509NotAfter(X509* certificate, ASN1_TIME* time);
void SetX509PublicKey(X509* certificate, EVP_PKEY* key);
void SignX509(X509* certificate, EVP_PKEY* key, const EVP_MD* digest);
AutoX509 PEMReadX509(BIO* stream);
void PEMWriteX509(BIO* stream, X509* certificate);
// Checks the initialisation first, before the file is touched.
AutoX509 ReadX509File(const FileLocation& location);

AutoX509Stack CreateX509Stack();
// The stack takes a reference of its own; the caller keeps its reference.
void PushX509(STACK* stack, X509* certificate);

AutoX509_NAME CreateX509_NAME();
void AddX509_NAME_Entry(X509_NAME* name, int nid, ByteRange text, int set);
// The raw bytes of the first commonName of the subject, pointing into the
// certificate; empty when anything is missing. Never throws.
ByteRange GetSubjectCommonName(X509* certificate) noexcept;

AutoASN1_INTEGER NewASN1Integer();
AutoASN1_INTEGER MakeASN1Integer(long value);
std::int32_t RandomSerialNumber();
AutoASN1_UTCTIME NewASN1UTCTimeNow();
AutoASN1_UTCTIME NewASN1UTCTime(long offsetSeconds);

AutoBIO NewBIO(BIO_METHOD* method);
AutoBIO NewMemBIO(ByteRange bytes);
void FlushBIO(BIO* stream);
AutoBIO OpenFileBIOForReading(const FileLocation& location);
AutoBIO OpenFileBIOForWriting(const FileLocation& location);

AutoEVP_PKEY CreateEmptyPublicKey();
AutoEVP_PKEY CreatePrivateKey(int bits);
AutoEVP_PKEY ReadPrivateKey(BIO* stream, ByteRange passPhrase);
void WritePrivateKey(BIO* stream, EVP_PKEY* key, const EVP_CIPHER* cipher, ByteRange passPhrase);

// Pass-phrase callback: userData points to a ByteRange. Copies it into the
// buffer without a NUL and returns its length, or 0 when it does not fit.
int PassPhraseFromRange(char* buffer, int size, int rwflag, void* userData);
