// Streams. A memory stream hands out its buffer in the 0.9.8 BUF_MEM layout
// ({int length; char* data; int max;}) through BIO_ctrl(bio,
// BIO_C_GET_BUF_MEM_PTR, 0, &ptr). OpenSSL 3's BUF_MEM differs, so the stream
// carries a 0.9.8 view of it in its ex_data, owned by the stream and released
// with it. The view is refreshed by each call of this library on the stream
// (reads, writes, controls, PEM and S/MIME writes), so that a caller holding
// it sees the current contents as with 0.9.8.
#include <mutex>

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
    ::BUF_MEM* buffer = O3(BUF_MEM_new)();
    if (!buffer || O3(BUF_MEM_grow)(buffer, room) != room) {
        O3(BUF_MEM_free)(buffer);
        return;
    }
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
