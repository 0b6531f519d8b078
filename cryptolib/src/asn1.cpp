// DER encoders and the ASN.1 helpers that OpenSSL 3 no longer has.
#include <cinttypes>
#include <cstdint>

#include "vtl_impl.h"
#include "vtl_state.h"

// Declared here because asn1_add_error below calls this library's own variadic function, not the
// one in the O3 table.
VTL_DECLARE(void, ERR_add_error_data, (int num, ...));

namespace {

// An encoder given a null *pp allocates the output, which the caller releases
// with CRYPTO_free: the output is then copied into memory of this library's
// memory functions.
template <class Encoder> int encode(Encoder encoder, unsigned char** pp) {
    // Nothing is allocated in these two cases, so the call passes straight through: a null pp asks
    // for the length alone, and a set *pp names the caller's buffer, which the encoder fills and
    // then moves *pp past. The INTEGER 5 encodes as 02 01 05: the result is 3 and *pp moves by 3.
    if (!pp || *pp) {
        return encoder(pp);
    }
    // OpenSSL allocates into this local, so the caller's *pp stays null unless the copy succeeds.
    unsigned char* encoded = nullptr;
    const int length = encoder(&encoded);
    // Without output there is nothing to copy or release; the encoder's own result, 0 or negative,
    // goes back as it is.
    if (length <= 0 || !encoded) {
        return length;
    }
    auto* copy = static_cast<unsigned char*>(vtl::mem_malloc(static_cast<size_t>(length)));
    if (copy) {
        memcpy(copy, encoded, static_cast<size_t>(length));
    }
    // The block came from libcrypto's allocator and must return to it. Releasing it before copy is
    // tested covers both outcomes.
    O3(CRYPTO_free)(encoded, __FILE__, __LINE__);
    if (!copy) {
        vtl::put_error(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE, "i2d");
        return -1;
    }
    *pp = copy;
    // On this path *pp is left at the first byte of the new block, not past its end, since the
    // caller needs that address to release it.
    return length;
}

// 0.9.8 reason codes of the sequence helpers.
constexpr int kBadGetAsn1ObjectCall = 60;
// These codes are stored in the error field of the decoding context, not put on the error queue;
// the helper that sets one returns 0.
constexpr int kExpectingAnAsn1Sequence = 61;
constexpr int kAsn1LengthMismatch = 62;
constexpr int kMissingAsn1Eos = 63;

} // namespace

// The pattern of the encoders below: the lambda captures the object and takes the output pointer
// as its argument, so encode can substitute its own local for the caller's pp. The cast changes
// only the pointer's type; the object itself is handed to OpenSSL 3 without conversion.
VTL_DEFINE(int, i2d_ASN1_BIT_STRING, (v098::ASN1_BIT_STRING * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_ASN1_BIT_STRING)(reinterpret_cast<const ::ASN1_BIT_STRING*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_ASN1_INTEGER, (v098::ASN1_INTEGER * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_ASN1_INTEGER)(reinterpret_cast<const ::ASN1_INTEGER*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_ASN1_OBJECT, (v098::ASN1_OBJECT * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_ASN1_OBJECT)(reinterpret_cast<const ::ASN1_OBJECT*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_ASN1_OCTET_STRING, (v098::ASN1_OCTET_STRING * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_ASN1_OCTET_STRING)(reinterpret_cast<const ::ASN1_OCTET_STRING*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_DHparams, (const v098::DH* a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_DHparams)(reinterpret_cast<const ::DH*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_PKCS7_RECIP_INFO, (v098::PKCS7_RECIP_INFO * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_PKCS7_RECIP_INFO)(reinterpret_cast<const ::PKCS7_RECIP_INFO*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_PKCS7_SIGNER_INFO, (v098::PKCS7_SIGNER_INFO * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_PKCS7_SIGNER_INFO)(reinterpret_cast<const ::PKCS7_SIGNER_INFO*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_PrivateKey, (v098::EVP_PKEY * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_PrivateKey)(reinterpret_cast<const ::EVP_PKEY*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_X509, (v098::X509 * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) { return O3(i2d_X509)(reinterpret_cast<const ::X509*>(a), out); },
        pp);
}
VTL_DEFINE(int, i2d_X509_ALGOR, (v098::X509_ALGOR * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_X509_ALGOR)(reinterpret_cast<const ::X509_ALGOR*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_X509_CRL, (v098::X509_CRL * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_X509_CRL)(reinterpret_cast<const ::X509_CRL*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_X509_CRL_INFO, (v098::X509_CRL_INFO * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_X509_CRL_INFO)(reinterpret_cast<const ::X509_CRL_INFO*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_X509_NAME, (v098::X509_NAME * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_X509_NAME)(reinterpret_cast<const ::X509_NAME*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_X509_PUBKEY, (v098::X509_PUBKEY * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_X509_PUBKEY)(reinterpret_cast<const ::X509_PUBKEY*>(a), out);
        },
        pp);
}
VTL_DEFINE(int, i2d_OCSP_RESPID, (v098::OCSP_RESPID * a, unsigned char** pp)) {
    return encode(
        [a](unsigned char** out) {
            return O3(i2d_OCSP_RESPID)(reinterpret_cast<const ::OCSP_RESPID*>(a), out);
        },
        pp);
}
// Generic form: the item tells OpenSSL how to encode the value, so both are captured and must
// match each other. The item is passed on unconverted, just like the value.
VTL_DEFINE(int, ASN1_item_i2d,
           (v098::ASN1_VALUE * val, unsigned char** out, const v098::ASN1_ITEM* it)) {
    return encode(
        [val, it](unsigned char** o) {
            return O3(ASN1_item_i2d)(reinterpret_cast<const ::ASN1_VALUE*>(val), o,
                                     reinterpret_cast<const ::ASN1_ITEM*>(it));
        },
        out);
}

// Returns the length in bytes and gives the caller a new block in *out, or returns a negative
// value and leaves *out untouched. Unlike with the encoders, a buffer already in *out is not used;
// its pointer is overwritten.
VTL_DEFINE(int, ASN1_STRING_to_UTF8, (unsigned char** out, v098::ASN1_STRING* in)) {
    if (!out || !in) {
        return -1;
    }
    unsigned char* text = nullptr;
    const int length = O3(ASN1_STRING_to_UTF8)(&text, reinterpret_cast<const ::ASN1_STRING*>(in));
    if (length < 0 || !text) {
        // A missing text counts as a failure even with a length of 0 or more, so that such a
        // result means *out was set.
        return length < 0 ? length : -1;
    }
    auto* copy = reinterpret_cast<unsigned char*>(
        vtl::mem_strndup(reinterpret_cast<char*>(text), static_cast<size_t>(length)));
    // As in encode, the libcrypto block is released whether or not the copy was made.
    O3(CRYPTO_free)(text, __FILE__, __LINE__);
    if (!copy) {
        return -1;
    }
    *out = copy;
    return length;
}

// The SET OF coders of 0.9.8 are gone from OpenSSL 3: they fail.
VTL_DEFINE(v098::STACK*, d2i_ASN1_SET,
           (v098::STACK**, const unsigned char**, long, v098::d2i_of_void*, v098::sk_free_func, int,
            int)) {
    vtl::put_error(ERR_LIB_ASN1, ERR_R_UNSUPPORTED, "d2i_ASN1_SET");
    return nullptr;
}

VTL_DEFINE(int, i2d_ASN1_SET, (v098::STACK*, unsigned char**, v098::i2d_of_void*, int, int, int)) {
    // The result 0 stands for no encoding; the output pointer is not touched, even when the caller
    // only asks for a length.
    vtl::put_error(ERR_LIB_ASN1, ERR_R_UNSUPPORTED, "i2d_ASN1_SET");
    return 0;
}

VTL_DEFINE(void, asn1_add_error, (const unsigned char* address, int offset)) {
    // Room for the longest values: a 64-bit address has at most 20 decimal digits, and a 32-bit
    // int at most 11 characters with its sign, each plus the final zero.
    char where[32], at[16];
    // The whole address: a long holds only 32 bits of it on 64-bit Windows.
    snprintf(where, sizeof where, "%" PRIuPTR, reinterpret_cast<uintptr_t>(address));
    snprintf(at, sizeof at, "%d", offset);
    // The first argument counts the strings that follow and must change with them.
    vtl_ERR_add_error_data(4, "address=", where, " offset=", at);
}

// The sequence helpers of 0.9.8's hand-written decoders.
VTL_DEFINE(int, asn1_GetSequence, (v098::ASN1_const_CTX * c, long* length)) {
    // Reads a SEQUENCE header at c->p and moves c->p to the content. For 30 03 02 01 05 with
    // *length 5, the header takes 2 bytes, so *length and c->slen both become 3.
    if (!c || !length) {
        return 0;
    }
    const unsigned char* start = c->p;
    c->inf = O3(ASN1_get_object)(&c->p, &c->slen, &c->tag, &c->xclass, *length);
    // ASN1_get_object reports a bad header through bit 0x80. Its other bits are kept in c->inf for
    // asn1_const_Finish: 0x20 for a constructed value, 0x01 for an indefinite length.
    if (c->inf & 0x80) {
        c->error = kBadGetAsn1ObjectCall;
        return 0;
    }
    if (c->tag != V_ASN1_SEQUENCE) {
        c->error = kExpectingAnAsn1Sequence;
        return 0;
    }
    *length -= c->p - start;
    // Checked only when the context carries a limit in c->max; without one, a negative remainder
    // passes here.
    if (c->max && *length < 0) {
        c->error = kAsn1LengthMismatch;
        return 0;
    }
    // An indefinite length states no size, so slen is derived from the bytes left and the distance
    // from c->p back to *pp. With 5 bytes left and *pp 2 bytes behind, it is 3.
    if (c->inf == (1 | V_ASN1_CONSTRUCTED)) {
        c->slen = *length + *(c->pp) - c->p;
    }
    // No end marker has been seen yet; asn1_const_Finish looks for one while this stays 0.
    c->eos = 0;
    return 1;
}

// Called after the content has been decoded, with c->slen reduced to what remains; relies on the
// c->inf that asn1_GetSequence stored.
VTL_DEFINE(int, asn1_const_Finish, (v098::ASN1_const_CTX * c)) {
    if (!c) {
        return 0;
    }
    if (c->inf == (1 | V_ASN1_CONSTRUCTED) && !c->eos) {
        // Given the address of c->p, so that an end marker of two zero bytes is stepped over when
        // found.
        if (!O3(ASN1_const_check_infinite_end)(&c->p, c->slen)) {
            c->error = kMissingAsn1Eos;
            return 0;
        }
    }
    // A definite length must be used up exactly, so any remainder fails. With an indefinite one,
    // bytes may follow the marker, and only an overrun fails: slen 3 is an error in the first case
    // and accepted in the second, while -1 fails in both.
    if ((c->slen != 0 && !(c->inf & 1)) || (c->slen < 0 && (c->inf & 1))) {
        c->error = kAsn1LengthMismatch;
        return 0;
    }
    return 1;
}
