/*
 * Wraps single library calls so that a failure result becomes an exception and a created object
 * becomes an owning handle. Creators put the raw pointer into its handle before testing it, so
 * later throws release it during unwinding. Setters borrow the raw pointers they are given, while
 * the composed helpers, such as reading a certificate file or generating a key, chain the smaller
 * ones. The library must be loaded before use; of these helpers ReadX509File tests that itself.
 */
#include "OpenSSLHelpers.h"

#include "OpenSSLLifecycle.h"

#include <climits>
#include <cstring>

namespace {

const int kMbstringAsc = 0x1001;
const int kNidCommonName = 13;
const int kBioCtrlFlush = 11;
const long kBioSetFilename = 108;
// Both modes share the close bit 1; adding 2 for reading or 4 for writing gives 3 and 5, and
// OpenFileBIO tells them apart by the whole value.
const long kBioCloseRead = 1 | 2;
const long kBioCloseWrite = 1 | 4;
const unsigned long kRsaExponent = 0x10001;
const int kEvpPkeyRsa = 6;

// Gives X509_free the void* parameter that sk_pop_free expects of its callback.
void FreeStackElement(void* certificate) {
    X509_free(static_cast<X509*>(certificate));
}

AutoBIO OpenFileBIO(const FileLocation& location, long mode) {
    AutoBIO stream = NewBIO(BIO_s_file());
    // The control call takes a non-const pointer for every command, hence the cast. Zero and
    // negative results both count as failure.
    if (BIO_ctrl(stream.get(), kBioSetFilename, mode, const_cast<char*>(location.text())) <= 0) {
        stream.reset();
        // The mode serves a second time here, to choose the error class that matches the
        // direction.
        if (mode == kBioCloseRead) {
            throw BIO_read_filenameFailed();
        }
        throw BIO_write_filenameFailed();
    }
    return stream;
}

} // namespace

void FreeX509Stack(STACK* stack) {
    sk_pop_free(stack, FreeStackElement);
}

void AddX509Reference(X509* certificate) noexcept {
    // Reads the certificate's counter directly, so the pointer must not be null. The lock named
    // here is taken through the installed locking callback, which makes the increment atomic
    // between threads.
    CRYPTO_add_lock(&certificate->references, 1, CRYPTO_LOCK_X509, __FILE__, __LINE__);
}

AutoX509 CreateX509() {
    AutoX509 certificate(X509_new());
    if (!certificate) {
        throw CreateX509Failed();
    }
    return certificate;
}

void SetX509Version(X509* certificate, long version) {
    if (X509_set_version(certificate, version) == 0) {
        throw SetX509Version_Failed();
    }
}

// The library stores a duplicate of the serial number, so the caller still owns and frees its own.
void SetX509SerialNumber(X509* certificate, ASN1_INTEGER* serial) {
    if (X509_set_serialNumber(certificate, serial) == 0) {
        throw SetX509SerialNumber_Failed();
    }
}

void SetX509SubjectName(X509* certificate, X509_NAME* name) {
    if (X509_set_subject_name(certificate, name) == 0) {
        throw SetX509SubjectName_Failed();
    }
}

void SetX509IssuerName(X509* certificate, X509_NAME* name) {
    if (X509_set_issuer_name(certificate, name) == 0) {
        throw SetX509IssuerName_Failed();
    }
}

void SetX509NotBefore(X509* certificate, ASN1_TIME* time) {
    if (X509_set_notBefore(certificate, time) == 0) {
        throw SetX509NotBefore_Failed();
    }
}

void SetX509NotAfter(X509* certificate, ASN1_TIME* time) {
    if (X509_set_notAfter(certificate, time) == 0) {
        throw SetX509NotAfter_Failed();
    }
}

void SetX509PublicKey(X509* certificate, EVP_PKEY* key) {
    if (X509_set_pubkey(certificate, key) == 0) {
        throw SetX509PublicKey_Failed();
    }
}

void SignX509(X509* certificate, EVP_PKEY* key, const EVP_MD* digest) {
    // The result is the signature length, with 0 for failure. The signature covers the other
    // fields, so they must be set before this call.
    if (X509_sign(certificate, key, digest) == 0) {
        throw SignX509_Failed();
    }
}

AutoX509 PEMReadX509(BIO* stream) {
    // The first null makes the library allocate a new certificate instead of filling an existing
    // one.
    AutoX509 certificate(PEM_read_bio_X509(stream, nullptr, nullptr, nullptr));
    if (!certificate) {
        throw PEMReadX509Failed();
    }
    return certificate;
}

void PEMWriteX509(BIO* stream, X509* certificate) {
    if (PEM_write_bio_X509(stream, certificate) == 0) {
        throw PEMWriteX509Failed();
    }
}

AutoX509 ReadX509File(const FileLocation& location) {
    // Before a load, the first library call below would go through an empty table slot.
    CheckOpenSSLInitialized();
    AutoBIO stream = OpenFileBIOForReading(location);
    return PEMReadX509(stream.get());
}

AutoX509Stack CreateX509Stack() {
    AutoX509Stack stack(sk_new_null());
    if (!stack) {
        throw CreateX509StackFailed();
    }
    return stack;
}

void PushX509(STACK* stack, X509* certificate) {
    // sk_push returns the new element count, so 0 is failure. The extra reference is taken only
    // after success, which leaves the count unchanged when this throws.
    if (sk_push(stack, reinterpret_cast<char*>(certificate)) == 0) {
        throw PushX509Failed();
    }
    // copyOf adds a reference and release gives it up without freeing; FreeX509Stack drops it
    // later.
    AutoX509::copyOf(certificate).release(); // the stack's reference
}

AutoX509_NAME CreateX509_NAME() {
    AutoX509_NAME name(X509_NAME_new());
    if (!name) {
        throw CreateX509_NAME_Failed();
    }
    return name;
}

void AddX509_NAME_Entry(X509_NAME* name, int nid, ByteRange text, int set) {
    // The library takes the length as int, and a larger size would change its value in the cast
    // below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw AddX509_NAME_Entry_Failed();
    }
    // Position -1 appends the entry after those already in the name.
    if (X509_NAME_add_entry_by_NID(name, nid, kMbstringAsc, const_cast<unsigned char*>(text.first),
                                   static_cast<int>(text.size()), -1, set) == 0) {
        throw AddX509_NAME_Entry_Failed();
    }
}

ByteRange GetSubjectCommonName(X509* certificate) noexcept {
    if (certificate == nullptr) {
        return ByteRange();
    }
    X509_NAME* subject = X509_get_subject_name(certificate);
    if (subject == nullptr) {
        return ByteRange();
    }
    // Starting at -1 makes the search include entry 0; a negative result means that there is no
    // such entry.
    const int index = X509_NAME_get_index_by_NID(subject, kNidCommonName, -1);
    if (index < 0) {
        return ByteRange();
    }
    // Subject, entry and value belong to the certificate and are not freed here; the returned
    // range is usable only while they exist.
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
    ASN1_STRING* value = entry != nullptr ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (value == nullptr || value->data == nullptr || value->length <= 0) {
        return ByteRange();
    }
    return ByteRange(value->data, value->data + value->length);
}

AutoASN1_INTEGER NewASN1Integer() {
    AutoASN1_INTEGER integer(ASN1_INTEGER_new());
    if (!integer) {
        throw NewASN1IntegerFailed();
    }
    return integer;
}

AutoASN1_INTEGER MakeASN1Integer(long value) {
    AutoASN1_INTEGER integer = NewASN1Integer();
    if (ASN1_INTEGER_set(integer.get(), value) == 0) {
        throw ASN1IntegerSetFailed();
    }
    return integer;
}

// The four bytes are taken as they lie in memory, so the serial may be zero or negative: four
// bytes of 0xFF give -1.
std::int32_t RandomSerialNumber() {
    unsigned char bytes[4] = {};
    // -1 (no generator) fills nothing either.
    if (RAND_bytes(bytes, sizeof bytes) <= 0) {
        throw RandomSerialNumberFailed();
    }
    std::int32_t serial = 0;
    std::memcpy(&serial, bytes, sizeof serial);
    return serial;
}

AutoASN1_UTCTIME NewASN1UTCTimeNow() {
    // A null first argument makes the library allocate a new time object, which the handle then
    // owns.
    AutoASN1_UTCTIME time(X509_gmtime_adj(nullptr, 0));
    if (!time) {
        throw NewASN1UTCTimeNowFailed();
    }
    return time;
}

// The offset counts from the current time and may be negative: -86400 gives the same time one day
// ago.
AutoASN1_UTCTIME NewASN1UTCTime(long offsetSeconds) {
    AutoASN1_UTCTIME time(X509_gmtime_adj(nullptr, offsetSeconds));
    if (!time) {
        throw NewASN1UTCTimeFailed();
    }
    return time;
}

AutoBIO NewBIO(BIO_METHOD* method) {
    AutoBIO stream(BIO_new(method));
    if (!stream) {
        throw NewBIOFailed();
    }
    return stream;
}

// The stream reads the caller's bytes in place, so they must outlive it. The size limit also
// matters because the library takes a negative length as a request to measure a NUL-terminated
// text.
AutoBIO NewMemBIO(ByteRange bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw NewBIOFailed();
    }
    AutoBIO stream(
        BIO_new_mem_buf(const_cast<unsigned char*>(bytes.first), static_cast<int>(bytes.size())));
    if (!stream) {
        throw NewBIOFailed();
    }
    return stream;
}

void FlushBIO(BIO* stream) {
    if (BIO_ctrl(stream, kBioCtrlFlush, 0, nullptr) <= 0) {
        throw FlushBIOFailed();
    }
}

AutoBIO OpenFileBIOForReading(const FileLocation& location) {
    return OpenFileBIO(location, kBioCloseRead);
}

AutoBIO OpenFileBIOForWriting(const FileLocation& location) {
    return OpenFileBIO(location, kBioCloseWrite);
}

AutoEVP_PKEY CreateEmptyPublicKey() {
    AutoEVP_PKEY key(EVP_PKEY_new());
    if (!key) {
        throw CreateEmptyPublicKeyFailed();
    }
    return key;
}

AutoEVP_PKEY CreatePrivateKey(int bits) {
    AutoEVP_PKEY key = CreateEmptyPublicKey();
    // The result is not tested here: assigning a null key makes EVP_PKEY_assign return 0, so
    // failed generation ends in the same throw.
    AutoRSA rsa(RSA_generate_key(bits, kRsaExponent, nullptr, nullptr));
    if (EVP_PKEY_assign(key.get(), kEvpPkeyRsa, reinterpret_cast<char*>(rsa.get())) == 0) {
        throw CreatePrivateKeyFailed(); // the generated key, if any, goes with rsa
    }
    // Without this both handles would free the same RSA key.
    rsa.release(); // the key object owns it now
    return key;
}

AutoEVP_PKEY ReadPrivateKey(BIO* stream, ByteRange passPhrase) {
    // The callback gets the address of the by-value parameter, which stays alive for the whole
    // call.
    AutoEVP_PKEY key(PEM_read_bio_PrivateKey(stream, nullptr, PassPhraseFromRange, &passPhrase));
    if (!key) {
        throw ReadPrivateKeyFailed();
    }
    return key;
}

void WritePrivateKey(BIO* stream, EVP_PKEY* key, const EVP_CIPHER* cipher, ByteRange passPhrase) {
    if (passPhrase.size() > static_cast<std::size_t>(INT_MAX)) {
        throw WritePrivateKeyFailed();
    }
    if (PEM_write_bio_PKCS8PrivateKey(stream, key, cipher, const_cast<char*>(passPhrase.chars()),
                                      static_cast<int>(passPhrase.size()), nullptr, nullptr) != 1) {
        throw WritePrivateKeyFailed();
    }
}

// A 10-byte phrase with size 1024 is copied and gives 10; with size 8 it gives 0 and the buffer
// stays untouched. A negative size is rejected before the cast to size_t would turn it into a huge
// one.
int PassPhraseFromRange(char* buffer, int size, int /*rwflag*/, void* userData) {
    const ByteRange* passPhrase = static_cast<const ByteRange*>(userData);
    if (passPhrase == nullptr || buffer == nullptr || size < 0 ||
        static_cast<std::size_t>(size) < passPhrase->size()) {
        return 0;
    }
    // An empty range may hold null pointers, which memcpy must not be given even for zero bytes.
    if (!passPhrase->empty()) {
        std::memcpy(buffer, passPhrase->first, passPhrase->size());
    }
    return static_cast<int>(passPhrase->size());
}
