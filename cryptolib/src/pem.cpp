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
// certificate. A memory stream whose unread text the thread read a
// certificate from before is answered without decoding the block again (see
// StreamText). A read into a caller's certificate (x not null) is OpenSSL 3's
// own and bypasses both.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

// Certificates larger than this are parsed every time (they are rare, and a
// cache's memory stays below kEntries times this).
constexpr long kLargestCached = 64 * 1024;
constexpr int kEntries = 8;

// The few certificates that a thread read last, each with what it was read
// from (the key), holding a reference of its own; the one used least recently
// makes way for a new one. One table of each kind per thread: threads reading
// the same text each parse it once and then share nothing, neither a lock nor
// a certificate's reference count, so that a certificate is only ever
// released by the thread that last used it or after its reader's own
// hand-over.
template <class Key, int Entries> class RecentReads {
public:
    RecentReads() = default;
    RecentReads(const RecentReads&) = delete;
    RecentReads& operator=(const RecentReads&) = delete;
    ~RecentReads() {
        for (Entry& entry : m_entries) {
            O3(X509_free)(entry.certificate);
        }
    }

    // The key of the entry found, with a reference to its certificate in
    // `certificate`; null when no entry's key matches.
    template <class Matches>
    const Key* find(size_t hash, const Matches& matches, ::X509** certificate) {
        for (Entry& entry : m_entries) {
            if (entry.certificate && entry.hash == hash && matches(entry.key) &&
                O3(X509_up_ref)(entry.certificate)) {
                entry.used = ++m_clock;
                *certificate = entry.certificate;
                return &entry.key;
            }
        }
        return nullptr;
    }

    // Keeps a reference to `certificate` for this key.
    void add(Key key, size_t hash, ::X509* certificate) {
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
        oldest->key = std::move(key);
        oldest->hash = hash;
        oldest->certificate = certificate;
        oldest->used = ++m_clock;
    }

private:
    struct Entry {
        Key key{};
        size_t hash = 0;
        ::X509* certificate = nullptr;
        unsigned long long used = 0;
    };

    Entry m_entries[Entries];
    unsigned long long m_clock = 0;
};

// The unread text of a memory stream that a certificate was read from, and
// how much of it the read consumed. The same unread text is read the same
// way, so a read of it is answered from here and the stream moved on by as
// much; the PEM block is then not decoded again. Texts of encrypted PEM
// blocks, whose reading depends on the pass-phrase callback, are never kept.
struct StreamText {
    std::string text;
    size_t consumed = 0;
};

// Released when their thread ends; the main thread's at exit, before OpenSSL
// 3's own cleanup (thread-local objects go before the exit handlers).
RecentReads<std::string, kEntries>& certificates() {
    thread_local RecentReads<std::string, kEntries> reads;
    return reads;
}

RecentReads<StreamText, 4>& stream_texts() {
    thread_local RecentReads<StreamText, 4> reads;
    return reads;
}

// The unread text of a memory stream; -1 for a stream of another kind.
long unread_text(::BIO* bio, const char** text) {
    if (!bio || O3(BIO_method_type)(bio) != BIO_TYPE_MEM) {
        return -1;
    }
    char* data = nullptr;
    const long length = O3(BIO_ctrl)(bio, BIO_CTRL_INFO, 0, &data);
    *text = data;
    return data ? length : -1;
}

// PEM_read_bio_X509 without a caller's certificate: the PEM block read by
// OpenSSL 3, its DER bytes parsed unless the thread has their certificate.
::X509* read_certificate(::BIO* bio, pem_password_cb* cb, void* u) {
    unsigned char* data = nullptr;
    long length = 0;
    if (!O3(PEM_bytes_read_bio)(&data, &length, nullptr, PEM_STRING_X509, bio, cb, u)) {
        return nullptr;
    }
    const unsigned char* p = data;
    ::X509* certificate = nullptr;
    if (length > kLargestCached) {
        certificate = O3(d2i_X509)(nullptr, &p, length);
    } else {
        std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        const size_t hash = std::hash<std::string>()(der);
        if (!certificates().find(
                hash, [&der](const std::string& known) { return known == der; }, &certificate)) {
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
    return certificate;
}

} // namespace

VTL_DEFINE(v098::X509*, PEM_read_bio_X509,
           (v098::BIO * bp, v098::X509** x, v098::pem_password_cb* cb, void* u)) {
    auto* bio = reinterpret_cast<::BIO*>(bp);
    auto* callback = reinterpret_cast<::pem_password_cb*>(cb);
    if (x) {
        // Into the caller's certificate, as OpenSSL 3 reads it.
        return reinterpret_cast<v098::X509*>(
            O3(PEM_read_bio_X509)(bio, reinterpret_cast<::X509**>(x), callback, u));
    }
    const char* text = nullptr;
    const long unread = unread_text(bio, &text);
    if (unread <= 0 || unread > kLargestCached) {
        return reinterpret_cast<v098::X509*>(read_certificate(bio, callback, u));
    }
    const size_t length = static_cast<size_t>(unread);
    const size_t hash = std::hash<std::string_view>()(std::string_view(text, length));
    ::X509* known = nullptr;
    const auto same = [text, length](const StreamText& kept) {
        return kept.text.size() == length && memcmp(kept.text.data(), text, length) == 0;
    };
    if (const StreamText* kept = stream_texts().find(hash, same, &known)) {
        vtl::skip_stream(bio, kept->consumed);
        return reinterpret_cast<v098::X509*>(known);
    }
    // The text is copied: the stream may be a caller's buffer that changes.
    const std::string copy(text, length);
    const unsigned long lastError = O3(ERR_peek_last_error)();
    ::X509* certificate = read_certificate(bio, callback, u);
    const char* rest = nullptr;
    const long left = unread_text(bio, &rest);
    static const char kEncrypted[] = "Proc-Type:";
    if (certificate && O3(ERR_peek_last_error)() == lastError && left >= 0 && left < unread) {
        const size_t consumed = length - static_cast<size_t>(left);
        if (std::string_view(copy.data(), consumed).find(kEncrypted) == std::string_view::npos) {
            stream_texts().add(StreamText{copy, consumed}, hash, certificate);
        }
    }
    return reinterpret_cast<v098::X509*>(certificate);
}
