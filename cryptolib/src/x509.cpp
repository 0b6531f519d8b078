// Certificates: renamed setters, verification contexts in caller storage and
// the extension context of 0.9.8.
#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

// A 0.9.8 caller reserves an X509_STORE_CTX and initialises it with
// X509_STORE_CTX_init: the storage then holds an OpenSSL 3 context, a tag and
// its own address. Anything else is an OpenSSL 3 context handed out by
// OpenSSL (the verification callback's argument).
const char tag_storage = 0;

// The tag is recognised by its address, not by its value, which is just 0. The second check ties
// the tag to this very storage: bytes copied from address A to address B still hold A in the last
// slot, so they do not count as tagged at B.
bool tagged(const v098::X509_STORE_CTX* c) {
    return c && c->reserved[1] == &tag_storage && c->reserved[2] == c;
}

::X509_STORE_CTX* store_ctx(const v098::X509_STORE_CTX* c) {
    // Null passes through, so the entries below test the result once instead of testing ctx as
    // well.
    if (!c) {
        return nullptr;
    }
    if (tagged(c)) {
        return static_cast<::X509_STORE_CTX*>(c->reserved[0]);
    }
    // Without the tag the pointer already is an OpenSSL 3 context, as in a verification callback,
    // and only its type changes.
    return reinterpret_cast<::X509_STORE_CTX*>(const_cast<v098::X509_STORE_CTX*>(c));
}

// Copies field by field, so the two structures need not have the same layout. The pointers are
// borrowed: no reference is taken, and the certificates, request and CRL must outlive the use of
// the copy.
void copy_v3_ctx(::X509V3_CTX* to, const v098::X509V3_CTX* from) {
    // Clearing first leaves any OpenSSL 3 field without a 0.9.8 counterpart null instead of
    // holding stack garbage.
    memset(to, 0, sizeof *to);
    to->flags = from->flags;
    to->issuer_cert = reinterpret_cast<::X509*>(from->issuer_cert);
    to->subject_cert = reinterpret_cast<::X509*>(from->subject_cert);
    to->subject_req = reinterpret_cast<::X509_REQ*>(from->subject_req);
    to->crl = reinterpret_cast<::X509_CRL*>(from->crl);
    to->db_meth = static_cast<::X509V3_CONF_METHOD*>(from->db_meth);
    to->db = from->db;
}

} // namespace

// The set1 function stores its own copy of the time, so the caller still owns tm and has to free
// it.
VTL_DEFINE(int, X509_set_notBefore, (v098::X509 * x, v098::ASN1_TIME* tm)) {
    return O3(X509_set1_notBefore)(reinterpret_cast<::X509*>(x),
                                   reinterpret_cast<::ASN1_TIME*>(tm));
}

VTL_DEFINE(int, X509_set_notAfter, (v098::X509 * x, v098::ASN1_TIME* tm)) {
    return O3(X509_set1_notAfter)(reinterpret_cast<::X509*>(x), reinterpret_cast<::ASN1_TIME*>(tm));
}

VTL_DEFINE(int, X509_CRL_set_lastUpdate, (v098::X509_CRL * x, v098::ASN1_TIME* tm)) {
    return O3(X509_CRL_set1_lastUpdate)(reinterpret_cast<::X509_CRL*>(x),
                                        reinterpret_cast<::ASN1_TIME*>(tm));
}

VTL_DEFINE(char*, X509_NAME_oneline, (v098::X509_NAME * a, char* buf, int size)) {
    // With a buffer the text is cut to fit size, including the final NUL, and the result is buf
    // itself, so there is nothing to release.
    if (buf) {
        return O3(X509_NAME_oneline)(reinterpret_cast<::X509_NAME*>(a), buf, size);
    }
    // The caller releases the text with CRYPTO_free: it gets a copy made with
    // this library's memory functions.
    char* text = O3(X509_NAME_oneline)(reinterpret_cast<::X509_NAME*>(a), nullptr, 0);
    if (!text) {
        return nullptr;
    }
    char* copy = vtl::mem_strndup(text, strlen(text));
    // The original came from OpenSSL 3's allocator and must go back to it, since the caller's
    // memory functions may be different ones. It is released whether or not the copy succeeded.
    O3(CRYPTO_free)(text, __FILE__, __LINE__);
    return copy;
}

VTL_DEFINE(int, X509_STORE_CTX_init,
           (v098::X509_STORE_CTX * ctx, v098::X509_STORE* store, v098::X509* x509,
            v098::STACK* chain)) {
    if (!ctx) {
        return 0;
    }
    // Storage that is already tagged keeps its OpenSSL 3 context. Allocating again would overwrite
    // reserved[0], the only pointer to the earlier one, and leak it.
    if (!tagged(ctx)) {
        ::X509_STORE_CTX* real = O3(X509_STORE_CTX_new)();
        // The caller's storage is still untouched here, so a failed allocation leaves no
        // half-written tag behind.
        if (!real) {
            return 0;
        }
        // Clearing has to come before the three slots are filled, and all three are needed:
        // store_ctx reads the context from the first, and tagged checks the other two.
        memset(ctx, 0, sizeof *ctx);
        ctx->reserved[0] = real;
        ctx->reserved[1] = const_cast<char*>(&tag_storage);
        ctx->reserved[2] = ctx;
    }
    // If this fails, the storage stays tagged and still owns its context, so
    // X509_STORE_CTX_cleanup is needed after a failed initialisation too.
    return O3(X509_STORE_CTX_init)(store_ctx(ctx), reinterpret_cast<::X509_STORE*>(store),
                                   reinterpret_cast<::X509*>(x509),
                                   reinterpret_cast<STACK_OF(X509)*>(chain));
}

VTL_DEFINE(void, X509_STORE_CTX_cleanup, (v098::X509_STORE_CTX * ctx)) {
    if (!ctx) {
        return;
    }
    if (tagged(ctx)) {
        // The context was allocated by X509_STORE_CTX_init, so it is freed whole, not just
        // emptied.
        O3(X509_STORE_CTX_free)(store_ctx(ctx));
        // Wiping the tag makes a later X509_STORE_CTX_init allocate a new context instead of
        // reusing the freed one. It must follow the free, which finds the context through the tag.
        memset(ctx, 0, sizeof *ctx);
        return;
    }
    // A context handed out by OpenSSL is only emptied; the object itself belongs to OpenSSL.
    O3(X509_STORE_CTX_cleanup)(store_ctx(ctx));
}

VTL_DEFINE(v098::X509_VERIFY_PARAM*, X509_STORE_CTX_get0_param, (v098::X509_STORE_CTX * ctx)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    return real ? reinterpret_cast<v098::X509_VERIFY_PARAM*>(O3(X509_STORE_CTX_get0_param)(real))
                : nullptr;
}

// The chain is borrowed (get0): it belongs to the context, and the caller must not free it or use
// it after X509_STORE_CTX_cleanup.
VTL_DEFINE(v098::STACK*, X509_STORE_CTX_get_chain, (v098::X509_STORE_CTX * ctx)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    return real ? reinterpret_cast<v098::STACK*>(O3(X509_STORE_CTX_get0_chain)(real)) : nullptr;
}

VTL_DEFINE(int, X509_STORE_CTX_get_error, (v098::X509_STORE_CTX * ctx)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    // A null context reports an error code, because 0 would read as X509_V_OK.
    return real ? O3(X509_STORE_CTX_get_error)(real) : X509_V_ERR_UNSPECIFIED;
}

VTL_DEFINE(int, X509_STORE_CTX_get_error_depth, (v098::X509_STORE_CTX * ctx)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    return real ? O3(X509_STORE_CTX_get_error_depth)(real) : 0;
}

VTL_DEFINE(v098::X509*, X509_STORE_CTX_get_current_cert, (v098::X509_STORE_CTX * ctx)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    return real ? reinterpret_cast<v098::X509*>(O3(X509_STORE_CTX_get_current_cert)(real))
                : nullptr;
}

VTL_DEFINE(int, X509_STORE_CTX_get_ex_new_index,
           (long argl, void* argp, v098::CRYPTO_EX_new* new_func, v098::CRYPTO_EX_dup* dup_func,
            v098::CRYPTO_EX_free* free_func)) {
    // Indexes are registered per class of object, so the class constant must be the one for
    // X509_STORE_CTX: the index returned is what X509_STORE_CTX_set_ex_data expects as idx. A
    // failure gives -1.
    return O3(CRYPTO_get_ex_new_index)(CRYPTO_EX_INDEX_X509_STORE_CTX, argl, argp,
                                       vtl::function_cast<::CRYPTO_EX_new*>(new_func),
                                       vtl::function_cast<::CRYPTO_EX_dup*>(dup_func),
                                       vtl::function_cast<::CRYPTO_EX_free*>(free_func));
}

VTL_DEFINE(int, X509_STORE_CTX_set_default, (v098::X509_STORE_CTX * ctx, const char* name)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    return real ? O3(X509_STORE_CTX_set_default)(real, name) : 0;
}

VTL_DEFINE(int, X509_STORE_CTX_set_ex_data, (v098::X509_STORE_CTX * ctx, int idx, void* data)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    // The data is attached to the OpenSSL 3 context, not to the caller's storage, so it goes when
    // that context is freed.
    return real ? O3(X509_STORE_CTX_set_ex_data)(real, idx, data) : 0;
}

VTL_DEFINE(int, X509_STORE_CTX_set_purpose, (v098::X509_STORE_CTX * ctx, int purpose)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    return real ? O3(X509_STORE_CTX_set_purpose)(real, purpose) : 0;
}

VTL_DEFINE(void, X509_STORE_CTX_set_verify_cb,
           (v098::X509_STORE_CTX * ctx, v098::x509_verify_cb verify_cb)) {
    // The callback is later called with the OpenSSL 3 context, not with the caller's storage. It
    // can still pass that pointer to the entries here, because store_ctx returns untagged pointers
    // unchanged.
    if (::X509_STORE_CTX* real = store_ctx(ctx)) {
        O3(X509_STORE_CTX_set_verify_cb)
        (real, reinterpret_cast<X509_STORE_CTX_verify_cb>(verify_cb));
    }
}

VTL_DEFINE(int, X509_verify_cert, (v098::X509_STORE_CTX * ctx)) {
    ::X509_STORE_CTX* real = store_ctx(ctx);
    // A verified chain gives 1 and a rejected one 0; a missing context gives -1, which marks an
    // error rather than a verdict on the certificate.
    return real ? O3(X509_verify_cert)(real) : -1;
}

// The caller's X509_OBJECT has the layout of OpenSSL 3's (type, then the
// object pointer).
VTL_DEFINE(int, X509_STORE_get_by_subject,
           (v098::X509_STORE_CTX * vs, int type, v098::X509_NAME* name, v098::X509_OBJECT* ret)) {
    ::X509_STORE_CTX* real = store_ctx(vs);
    if (!real || !ret) {
        return 0;
    }
    return O3(X509_STORE_CTX_get_by_subject)(real, static_cast<X509_LOOKUP_TYPE>(type),
                                             reinterpret_cast<const ::X509_NAME*>(name),
                                             reinterpret_cast<::X509_OBJECT*>(ret));
}

VTL_DEFINE(void, X509V3_set_ctx,
           (v098::X509V3_CTX * ctx, v098::X509* issuer, v098::X509* subject, v098::X509_REQ* req,
            v098::X509_CRL* crl, int flags)) {
    if (!ctx) {
        return;
    }
    // Only these five fields are written. db and db_meth keep what they held, and copy_v3_ctx
    // reads them later, so the caller has to set them separately before X509V3_EXT_conf_nid.
    ctx->issuer_cert = issuer;
    ctx->subject_cert = subject;
    ctx->subject_req = req;
    ctx->crl = crl;
    ctx->flags = flags;
}

VTL_DEFINE(v098::X509_EXTENSION*, X509V3_EXT_conf_nid,
           (v098::LHASH * conf, v098::X509V3_CTX* ctx, int ext_nid, char* value)) {
    ::X509V3_CTX real;
    if (ctx) {
        copy_v3_ctx(&real, ctx);
    }
    // The converted context lives on this stack frame, just long enough for the call. Without ctx
    // it stays unfilled and null is passed in its place.
    return reinterpret_cast<v098::X509_EXTENSION*>(O3(X509V3_EXT_conf_nid)(
        reinterpret_cast<LHASH_OF(CONF_VALUE)*>(conf), ctx ? &real : nullptr, ext_nid, value));
}

// OpenSSL 3 always has the standard extensions.
VTL_DEFINE(int, X509V3_add_standard_extensions, (void)) {
    return 1;
}
