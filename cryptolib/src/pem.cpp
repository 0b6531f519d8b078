// PEM certificates read through a small cache of parsed certificates.
//
// OpenSSL 3 parses a certificate's public key through its decoder registry,
// which takes a lock that every thread of the process shares, many times per
// certificate: reading the same certificate text on many threads (a service
// encrypting for one recipient) then runs one thread at a time, and the parse
// costs several times the encryption it serves. So PEM_read_bio_X509 reads the
// PEM block as OpenSSL 3 does (the same bytes of the stream consumed, the same
// pass-phrase callback, the same errors) and parses its DER bytes only when
// they are not among the few that the calling thread parsed last. The cache
// is keyed by the exact DER bytes of the block, compared whole; its
// certificates are never changed by this library, and each read takes a
// reference of its own to the one for its bytes, so a caller frees it as any
// certificate. A read into a caller's
// certificate (x not null) parses into it as before and bypasses the cache.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

// Certificates larger than this are parsed every time (they are rare, and a
// cache's memory stays below kEntries times this).
constexpr long kLargestCached = 64 * 1024;
constexpr int kEntries = 8;

// One cache per thread: threads reading the same text each parse it once and
// then share nothing, neither a lock nor a certificate's reference count, so
// that a certificate is only ever released by the thread that last used it
// or by its reader's own hand-over.
class CertificateCache {
public:
    CertificateCache() = default;
    CertificateCache(const CertificateCache&) = delete;
    CertificateCache& operator=(const CertificateCache&) = delete;
    ~CertificateCache() {
        for (Entry& entry : m_entries) {
            O3(X509_free)(entry.certificate);
        }
    }

    // A reference to the certificate of these bytes, or null.
    ::X509* find(const std::string& der, size_t hash) {
        for (Entry& entry : m_entries) {
            if (entry.certificate && entry.hash == hash && entry.der == der) {
                entry.used = ++m_clock;
                return O3(X509_up_ref)(entry.certificate) ? entry.certificate : nullptr;
            }
        }
        return nullptr;
    }

    // Keeps a reference to `certificate` for these bytes in place of the entry
    // used least recently.
    void add(std::string der, size_t hash, ::X509* certificate) {
        Entry* oldest = &m_entries[0];
        for (Entry& entry : m_entries) {
            if (!entry.certificate || (oldest->certificate && entry.used < oldest->used)) {
                oldest = &entry;
            }
        }
        if (!O3(X509_up_ref)(certificate)) {
            return;
        }
        O3(X509_free)(oldest->certificate);
        oldest->der = std::move(der);
        oldest->hash = hash;
        oldest->certificate = certificate;
        oldest->used = ++m_clock;
    }

private:
    struct Entry {
        std::string der;
        size_t hash = 0;
        ::X509* certificate = nullptr;
        unsigned long long used = 0;
    };

    Entry m_entries[kEntries];
    unsigned long long m_clock = 0;
};

// Released when its thread ends; the main thread's at exit, before OpenSSL 3's
// own cleanup (thread-local objects go before the exit handlers).
CertificateCache& certificates() {
    thread_local CertificateCache cache;
    return cache;
}

} // namespace

VTL_DEFINE(v098::X509*, PEM_read_bio_X509,
           (v098::BIO * bp, v098::X509** x, v098::pem_password_cb* cb, void* u)) {
    unsigned char* data = nullptr;
    long length = 0;
    if (!O3(PEM_bytes_read_bio)(&data, &length, nullptr, PEM_STRING_X509,
                                reinterpret_cast<::BIO*>(bp),
                                reinterpret_cast<::pem_password_cb*>(cb), u)) {
        return nullptr;
    }
    ::X509* certificate = nullptr;
    const unsigned char* p = data;
    if (x || length > kLargestCached) {
        certificate = O3(d2i_X509)(reinterpret_cast<::X509**>(x), &p, length);
    } else {
        std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        const size_t hash = std::hash<std::string>()(der);
        certificate = certificates().find(der, hash);
        if (!certificate) {
            certificate = O3(d2i_X509)(nullptr, &p, length);
            if (certificate) {
                certificates().add(std::move(der), hash, certificate);
            }
        }
    }
    if (!certificate) {
        vtl::put_error(ERR_LIB_PEM, ERR_R_ASN1_LIB, "PEM_ASN1_read_bio");
    }
    O3(CRYPTO_free)(data, __FILE__, __LINE__);
    return reinterpret_cast<v098::X509*>(certificate);
}
