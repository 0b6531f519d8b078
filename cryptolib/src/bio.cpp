// Streams. A memory stream hands out its buffer in the 0.9.8 BUF_MEM layout
// ({int length; char* data; int max;}) through BIO_ctrl(bio,
// BIO_C_GET_BUF_MEM_PTR, 0, &ptr). OpenSSL 3's BUF_MEM differs, so the stream
// carries a 0.9.8 view of it in its ex_data, owned by the stream and released
// with it. The view is refreshed by each call of this library on the stream
// (reads, writes, controls, PEM and S/MIME writes), so that a caller holding
// it sees the current contents as with 0.9.8.
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "envelope.h"
#include "vtl_impl.h"
#include "vtl_state.h"

VTL_DECLARE(void, BUF_MEM_free, (v098::BUF_MEM * a));

namespace {

void free_view(void* /*parent*/, void* view, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/,
               void* /*argp*/) {
    delete static_cast<v098::BUF_MEM*>(view);
}

int view_index() {
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] {
        index = O3(CRYPTO_get_ex_new_index)(CRYPTO_EX_INDEX_BIO, 0, nullptr, nullptr, nullptr,
                                            &free_view);
    });
    return index;
}

void fill_view(v098::BUF_MEM* view, const ::BUF_MEM* real) {
    view->length =
        real->length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(real->length);
    view->data = real->data;
    view->max = real->max > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(real->max);
}

v098::BUF_MEM* get_view(::BIO* bio) {
    const int index = view_index();
    return index < 0 ? nullptr : static_cast<v098::BUF_MEM*>(O3(BIO_get_ex_data)(bio, index));
}

} // namespace

void vtl::skip_stream(void* b, size_t size) {
    auto* bio = static_cast<::BIO*>(b);
    char buffer[4096];
    while (size > 0) {
        const int read = O3(BIO_read)(
            bio, buffer, static_cast<int>(size < sizeof buffer ? size : sizeof buffer));
        if (read <= 0) {
            return;
        }
        size -= static_cast<size_t>(read);
    }
}

void vtl::refresh_buf_mem(void* b) {
    auto* bio = static_cast<::BIO*>(b);
    if (!bio) {
        return;
    }
    v098::BUF_MEM* view = get_view(bio);
    if (!view) {
        return;
    }
    ::BUF_MEM* real = nullptr;
    if (O3(BIO_ctrl)(bio, BIO_C_GET_BUF_MEM_PTR, 0, &real) > 0 && real) {
        fill_view(view, real);
    }
}

VTL_DEFINE(long, BIO_ctrl, (v098::BIO * bp, int cmd, long larg, void* parg)) {
    auto* bio = reinterpret_cast<::BIO*>(bp);
    if (cmd == BIO_C_GET_BUF_MEM_PTR) {
        ::BUF_MEM* real = nullptr;
        const long result = O3(BIO_ctrl)(bio, cmd, larg, &real);
        if (result <= 0 || !real) {
            return result;
        }
        v098::BUF_MEM* view = get_view(bio);
        if (!view) {
            const int index = view_index();
            view = new (std::nothrow) v098::BUF_MEM{};
            if (index < 0 || !view || !O3(BIO_set_ex_data)(bio, index, view)) {
                delete view;
                return 0;
            }
        }
        fill_view(view, real);
        if (parg) {
            *static_cast<v098::BUF_MEM**>(parg) = view;
        }
        return result;
    }
    if (cmd == BIO_C_SET_BUF_MEM) {
        // The caller's buffer has the 0.9.8 layout: the stream gets an OpenSSL 3
        // buffer with the same contents; with BIO_CLOSE the stream owned the
        // caller's buffer, which is released now.
        auto* given = static_cast<v098::BUF_MEM*>(parg);
        if (!given) {
            return 0;
        }
        ::BUF_MEM* real = O3(BUF_MEM_new)();
        if (!real ||
            (given->length > 0 && !O3(BUF_MEM_grow)(real, static_cast<size_t>(given->length)))) {
            O3(BUF_MEM_free)(real);
            return 0;
        }
        if (given->length > 0) {
            memcpy(real->data, given->data, static_cast<size_t>(given->length));
        }
        const long result = O3(BIO_ctrl)(bio, cmd, BIO_CLOSE, real);
        if (result <= 0) {
            O3(BUF_MEM_free)(real);
            return result;
        }
        if (larg & BIO_CLOSE) {
            vtl_BUF_MEM_free(given);
        }
        vtl::refresh_buf_mem(bio);
        return result;
    }
    const long result = O3(BIO_ctrl)(bio, cmd, larg, parg);
    vtl::refresh_buf_mem(bio);
    return result;
}

VTL_DEFINE(long, BIO_int_ctrl, (v098::BIO * bp, int cmd, long larg, int iarg)) {
    const long result = O3(BIO_int_ctrl)(reinterpret_cast<::BIO*>(bp), cmd, larg, iarg);
    vtl::refresh_buf_mem(bp);
    return result;
}

VTL_DEFINE(int, BIO_write, (v098::BIO * b, const void* data, int len)) {
    const int result = O3(BIO_write)(reinterpret_cast<::BIO*>(b), data, len);
    vtl::refresh_buf_mem(b);
    return result;
}

VTL_DEFINE(int, BIO_puts, (v098::BIO * bp, const char* buf)) {
    const int result = O3(BIO_puts)(reinterpret_cast<::BIO*>(bp), buf);
    vtl::refresh_buf_mem(bp);
    return result;
}

VTL_DEFINE(int, BIO_read, (v098::BIO * b, void* data, int len)) {
    const int result = O3(BIO_read)(reinterpret_cast<::BIO*>(b), data, len);
    vtl::refresh_buf_mem(b);
    return result;
}

VTL_DEFINE(int, BIO_gets, (v098::BIO * bp, char* buf, int size)) {
    const int result = O3(BIO_gets)(reinterpret_cast<::BIO*>(bp), buf, size);
    vtl::refresh_buf_mem(bp);
    return result;
}

VTL_DEFINE(int, BIO_vprintf, (v098::BIO * bio, const char* format, va_list args)) {
    const int result = O3(BIO_vprintf)(reinterpret_cast<::BIO*>(bio), format, args);
    vtl::refresh_buf_mem(bio);
    return result;
}

VTL_DEFINE(int, BIO_printf, (v098::BIO * bio, const char* format, ...)) {
    va_list args;
    va_start(args, format);
    const int result = vtl_BIO_vprintf(bio, format, args);
    va_end(args);
    return result;
}

VTL_DEFINE(int, BIO_vsnprintf, (char* buf, size_t n, const char* format, va_list args)) {
    return O3(BIO_vsnprintf)(buf, n, format, args);
}

VTL_DEFINE(int, BIO_snprintf, (char* buf, size_t n, const char* format, ...)) {
    va_list args;
    va_start(args, format);
    const int result = O3(BIO_vsnprintf)(buf, n, format, args);
    va_end(args);
    return result;
}

// The 0.9.8 stream callback has another signature than OpenSSL 3's, so it
// cannot be handed on: reported as unsupported, as 0.9.8 did for streams
// without callback controls.
VTL_DEFINE(long, BIO_callback_ctrl, (v098::BIO*, int, v098::bio_info_cb*)) {
    return -2;
}

VTL_DEFINE(void, BIO_set_cipher,
           (v098::BIO * b, const v098::EVP_CIPHER* c, const unsigned char* k,
            const unsigned char* i, int enc)) {
    O3(BIO_set_cipher)
    (reinterpret_cast<::BIO*>(b), reinterpret_cast<const ::EVP_CIPHER*>(c), k, i, enc);
}

// Writers to a stream, which refresh its BUF_MEM view.
VTL_DEFINE(int, PEM_write_bio_X509, (v098::BIO * bp, v098::X509* x)) {
    const int result =
        O3(PEM_write_bio_X509)(reinterpret_cast<::BIO*>(bp), reinterpret_cast<::X509*>(x));
    vtl::refresh_buf_mem(bp);
    return result;
}

VTL_DEFINE(int, PEM_write_bio_PUBKEY, (v098::BIO * bp, v098::EVP_PKEY* x)) {
    const int result =
        O3(PEM_write_bio_PUBKEY)(reinterpret_cast<::BIO*>(bp), reinterpret_cast<::EVP_PKEY*>(x));
    vtl::refresh_buf_mem(bp);
    return result;
}

VTL_DEFINE(int, PEM_write_bio_X509_REQ, (v098::BIO * bp, v098::X509_REQ* x)) {
    const int result =
        O3(PEM_write_bio_X509_REQ)(reinterpret_cast<::BIO*>(bp), reinterpret_cast<::X509_REQ*>(x));
    vtl::refresh_buf_mem(bp);
    return result;
}

VTL_DEFINE(int, PEM_write_bio_PKCS8PrivateKey,
           (v098::BIO * bp, v098::EVP_PKEY* x, const v098::EVP_CIPHER* enc, char* kstr, int klen,
            v098::pem_password_cb* cb, void* u)) {
    const int result = O3(PEM_write_bio_PKCS8PrivateKey)(
        reinterpret_cast<::BIO*>(bp), reinterpret_cast<::EVP_PKEY*>(x),
        reinterpret_cast<const ::EVP_CIPHER*>(enc), kstr, klen,
        reinterpret_cast<::pem_password_cb*>(cb), u);
    vtl::refresh_buf_mem(bp);
    return result;
}

namespace {

// Large outputs into an empty memory stream get their room at once. A memory
// stream written a piece at a time grows by a third each time, into new
// memory, the old copied over and cleared: for a message of 1 MiB that is
// about four times its size allocated, touched and copied, more than the
// encryption costs. Smaller outputs, streams of other kinds and streams that
// already hold data are left alone; the contents are the same either way.
constexpr size_t kReserveFrom = 64 * 1024;

void reserve_room(::BIO* bio, size_t room) {
    if (!bio || room < kReserveFrom || O3(BIO_method_type)(bio) != BIO_TYPE_MEM ||
        O3(BIO_test_flags)(bio, BIO_FLAGS_MEM_RDONLY) ||
        O3(BIO_ctrl)(bio, BIO_CTRL_PENDING, 0, nullptr) != 0) {
        return;
    }
    // The room is neither cleared now (BUF_MEM_grow would) nor larger than
    // asked for: the stream clears what it writes into, and clears the whole
    // room when it is freed.
    ::BUF_MEM* buffer = O3(BUF_MEM_new)();
    char* data = buffer ? static_cast<char*>(O3(CRYPTO_malloc)(room, __FILE__, __LINE__)) : nullptr;
    if (!data) {
        O3(BUF_MEM_free)(buffer);
        return;
    }
    buffer->data = data;
    buffer->max = room;
    buffer->length = 0;
    if (O3(BIO_ctrl)(bio, BIO_C_SET_BUF_MEM, BIO_CLOSE, buffer) <= 0) {
        O3(BUF_MEM_free)(buffer);
    }
}

// The enveloped content of a message, or null.
const ASN1_OCTET_STRING* enveloped_content(const ::PKCS7* p7) {
    if (!p7 || O3(OBJ_obj2nid)(p7->type) != NID_pkcs7_enveloped || !p7->d.enveloped ||
        !p7->d.enveloped->enc_data) {
        return nullptr;
    }
    return p7->d.enveloped->enc_data->enc_data;
}

} // namespace

VTL_DEFINE(int, SMIME_write_PKCS7, (v098::BIO * bio, v098::PKCS7* p7, v098::BIO* data, int flags)) {
    const int written = vtl::write_envelope_smime(reinterpret_cast<::BIO*>(bio),
                                                  reinterpret_cast<::PKCS7*>(p7), flags);
    if (written >= 0) {
        vtl::refresh_buf_mem(bio);
        return written;
    }
    // Base64 lines of 64 characters for 48 bytes of the message, after the
    // MIME headers.
    if (enveloped_content(reinterpret_cast<::PKCS7*>(p7))) {
        const int der = O3(i2d_PKCS7)(reinterpret_cast<::PKCS7*>(p7), nullptr);
        if (der > 0) {
            reserve_room(reinterpret_cast<::BIO*>(bio),
                         (static_cast<size_t>(der) + 47) / 48 * 66 + 1024);
        }
    }
    const int result =
        O3(SMIME_write_PKCS7)(reinterpret_cast<::BIO*>(bio), reinterpret_cast<::PKCS7*>(p7),
                              reinterpret_cast<::BIO*>(data), flags);
    vtl::refresh_buf_mem(bio);
    return result;
}

// The plain text is never longer than the encrypted content.
VTL_DEFINE(int, PKCS7_decrypt,
           (v098::PKCS7 * p7, v098::EVP_PKEY* pkey, v098::X509* cert, v098::BIO* data, int flags)) {
    if (const ASN1_OCTET_STRING* content = enveloped_content(reinterpret_cast<::PKCS7*>(p7))) {
        reserve_room(reinterpret_cast<::BIO*>(data),
                     static_cast<size_t>(O3(ASN1_STRING_length)(content)));
    }
    const int result =
        O3(PKCS7_decrypt)(reinterpret_cast<::PKCS7*>(p7), reinterpret_cast<::EVP_PKEY*>(pkey),
                          reinterpret_cast<::X509*>(cert), reinterpret_cast<::BIO*>(data), flags);
    vtl::refresh_buf_mem(data);
    return result;
}

VTL_DEFINE(int, i2d_PKCS7_bio, (v098::BIO * bp, v098::PKCS7* p7)) {
    const int result =
        O3(i2d_PKCS7_bio)(reinterpret_cast<::BIO*>(bp), reinterpret_cast<::PKCS7*>(p7));
    vtl::refresh_buf_mem(bp);
    return result;
}

namespace {

// S/MIME messages in memory streams, read without OpenSSL's chain of streams:
// the headers looked at in place, the base64 text decoded at once into one
// buffer of DER bytes, the message parsed from it. OpenSSL's reader grows its
// buffer step by step, copying and clearing each, and clears the last one
// whole: for a message of 1 MiB that is three times its size allocated and
// touched. Only messages whose every line leaves no doubt how OpenSSL would
// read them take this way: plain header lines, one content type, lines of
// base64 with line feeds or CR LF pairs, blank lines only at the end, one
// DER element of definite length that the text holds exactly. Anything else
// (folded or long header lines, comments, quotes in a header name or the
// content type, other characters in the body, trailing data, BER of
// indefinite length, a failed parse) is read by OpenSSL from the untouched
// stream, with its own results and errors.

// What OpenSSL's MIME reader counts as white space, and its lower case.
bool mime_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char mime_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// text[begin, end) without the white space at either end, in lower case.
std::string trimmed_lower(const char* begin, const char* end) {
    while (begin < end && mime_space(*begin)) {
        ++begin;
    }
    while (end > begin && mime_space(end[-1])) {
        --end;
    }
    std::string out(begin, end);
    for (char& c : out) {
        c = mime_lower(c);
    }
    return out;
}

// Lines longer than this may be cut by OpenSSL's line reader (1023 bytes).
constexpr size_t kPlainLine = 1000;

// The headers of data[0, size): where the body starts, and the content type.
// False when they are not plain enough to be sure of OpenSSL's reading.
bool plain_headers(const char* data, size_t size, size_t* body, std::string* type) {
    bool found = false;
    for (size_t at = 0; at < size;) {
        const void* feed = memchr(data + at, '\n', size - at);
        if (!feed) {
            return false; // no blank line before the end
        }
        const char* line = data + at;
        const char* end = static_cast<const char*>(feed);
        const size_t length = static_cast<size_t>(end - line) + 1;
        if (length > kPlainLine) {
            return false;
        }
        if (end > line && end[-1] == '\r') {
            --end;
        }
        if (memchr(line, '\0', static_cast<size_t>(end - line)) ||
            memchr(line, '\r', static_cast<size_t>(end - line))) {
            return false;
        }
        at += length;
        if (end == line) {
            if (!found) {
                return false;
            }
            *body = at;
            return true;
        }
        if (mime_space(line[0])) {
            return false; // a folded line
        }
        const char* colon =
            static_cast<const char*>(memchr(line, ':', static_cast<size_t>(end - line)));
        if (!colon) {
            continue; // OpenSSL makes no header of it
        }
        if (memchr(line, '"', static_cast<size_t>(colon - line))) {
            return false;
        }
        if (trimmed_lower(line, colon) != "content-type") {
            continue;
        }
        const char* value = colon + 1;
        const void* semicolon = memchr(value, ';', static_cast<size_t>(end - value));
        const char* value_end = semicolon ? static_cast<const char*>(semicolon) : end;
        if (found || memchr(value, '"', static_cast<size_t>(value_end - value)) ||
            memchr(value, '(', static_cast<size_t>(value_end - value))) {
            return false;
        }
        *type = trimmed_lower(value, value_end);
        if (type->empty()) {
            return false;
        }
        found = true;
    }
    return false;
}

// The value of a base64 character, 0x80 for any other byte.
struct Base64Values {
    unsigned char value[256];
    constexpr Base64Values() : value() {
        for (int i = 0; i < 256; ++i) {
            value[i] = 0x80;
        }
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        }
    }
};
constexpr Base64Values kBase64{};

// Decodes the body text[0, size) into out (room for size * 3 / 4 + 3 bytes):
// the decoded size, or -1 when the body is not plain base64 lines followed
// by nothing but blank lines.
long decode_body(const char* text, size_t size, unsigned char* out) {
    size_t written = 0;
    uint32_t group = 0;
    int held = 0;
    int padding = 0;
    bool any = false;
    bool trailing = false;
    for (size_t at = 0; at < size;) {
        const void* feed = memchr(text + at, '\n', size - at);
        const char* line = text + at;
        const char* end = feed ? static_cast<const char*>(feed) : text + size;
        at = feed ? static_cast<size_t>(end - text) + 1 : size;
        if (end > line && end[-1] == '\r') {
            --end;
        }
        if (end == line) {
            if (!any) {
                return -1;
            }
            trailing = true;
            continue;
        }
        if (trailing || static_cast<size_t>(end - line) > kPlainLine) {
            return -1;
        }
        any = true;
        const auto* p = reinterpret_cast<const unsigned char*>(line);
        const auto* stop = reinterpret_cast<const unsigned char*>(end);
        while (p < stop) {
            // Whole groups of four characters at a time, then one by one.
            if (held == 0 && padding == 0) {
                while (stop - p >= 4) {
                    const unsigned a = kBase64.value[p[0]];
                    const unsigned b = kBase64.value[p[1]];
                    const unsigned c = kBase64.value[p[2]];
                    const unsigned d = kBase64.value[p[3]];
                    if (((a | b | c | d) & 0x80) != 0) {
                        break;
                    }
                    const uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
                    out[written] = static_cast<unsigned char>(bits >> 16);
                    out[written + 1] = static_cast<unsigned char>(bits >> 8);
                    out[written + 2] = static_cast<unsigned char>(bits);
                    written += 3;
                    p += 4;
                }
                if (p == stop) {
                    break;
                }
            }
            const unsigned char c = *p++;
            const unsigned value = kBase64.value[c];
            if (value < 64) {
                if (padding != 0) {
                    return -1; // data after the padding
                }
                group = (group << 6) | value;
            } else if (c == '=') {
                if (++padding > 2) {
                    return -1;
                }
                group <<= 6;
            } else {
                return -1;
            }
            if (++held == 4) {
                const unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16),
                                                static_cast<unsigned char>(group >> 8),
                                                static_cast<unsigned char>(group)};
                memcpy(out + written, bytes, static_cast<size_t>(3 - padding));
                written += static_cast<size_t>(3 - padding);
                held = 0;
                group = 0;
            }
        }
    }
    if (!any || held != 0 || written > static_cast<size_t>(LONG_MAX)) {
        return -1;
    }
    return static_cast<long>(written);
}

// Whether der[0, size) is one SEQUENCE of definite length and nothing else.
bool one_definite_sequence(const unsigned char* der, size_t size) {
    if (size < 2 || der[0] != 0x30) {
        return false;
    }
    size_t header = 2;
    size_t length = der[1];
    if (length >= 0x80) {
        const size_t count = length & 0x7f;
        if (count == 0 || count > 4 || size < 2 + count) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | der[2 + i];
        }
        header += count;
    }
    return size - header == length;
}

// The message of a read-only memory stream read in place, the stream read to its end;
// null (the stream untouched, no error left) when OpenSSL is to read it.
::PKCS7* read_smime_in_place(::BIO* bio) {
    // A writable memory stream reads differently at its end (OpenSSL's reader
    // refuses some texts there that it reads from other streams).
    if (!bio || O3(BIO_method_type)(bio) != BIO_TYPE_MEM ||
        !O3(BIO_test_flags)(bio, BIO_FLAGS_MEM_RDONLY)) {
        return nullptr;
    }
    char* data = nullptr;
    const long pending = O3(BIO_ctrl)(bio, BIO_CTRL_INFO, 0, &data);
    if (!data || pending <= 0) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(pending);
    size_t body = 0;
    std::string type;
    if (!plain_headers(data, size, &body, &type) ||
        (type != "application/pkcs7-mime" && type != "application/x-pkcs7-mime")) {
        return nullptr;
    }
    const size_t room = (size - body) / 4 * 3 + 3;
    std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[room]);
    if (!der) {
        return nullptr;
    }
    const long length = decode_body(data + body, size - body, der.get());
    if (length <= 0 || !one_definite_sequence(der.get(), static_cast<size_t>(length))) {
        return nullptr;
    }
    O3(ERR_set_mark)();
    const unsigned char* p = der.get();
    ::PKCS7* p7 = O3(d2i_PKCS7)(nullptr, &p, length);
    if (!p7 || p != der.get() + length) {
        O3(PKCS7_free)(p7);
        O3(ERR_pop_to_mark)();
        return nullptr;
    }
    O3(ERR_clear_last_mark)();
    der.reset();
    // The stream is read to its end.
    const long start = O3(BIO_ctrl)(bio, BIO_C_FILE_TELL, 0, nullptr);
    if (start < 0 || O3(BIO_ctrl)(bio, BIO_C_FILE_SEEK, start + pending, nullptr) < 0) {
        vtl::skip_stream(bio, size);
    }
    return p7;
}

} // namespace

VTL_DEFINE(v098::PKCS7*, SMIME_read_PKCS7, (v098::BIO * bio, v098::BIO** bcont)) {
    auto* in = reinterpret_cast<::BIO*>(bio);
    ::PKCS7* p7 = read_smime_in_place(in);
    if (p7) {
        if (bcont) {
            *bcont = nullptr;
        }
    } else {
        p7 = O3(SMIME_read_PKCS7)(in, reinterpret_cast<::BIO**>(bcont));
    }
    vtl::refresh_buf_mem(bio);
    return reinterpret_cast<v098::PKCS7*>(p7);
}
