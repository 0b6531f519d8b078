// Enveloped messages built without OpenSSL 3's PKCS7 layer (envelope.cpp).
#pragma once

#include <openssl/bio.h>
#include <openssl/pkcs7.h>

namespace vtl {

// SMIME_write_PKCS7 of an enveloped message with one recipient into a
// memory stream, with flags 0 or PKCS7_BINARY: 1 written, 0 the stream
// failed, -1 another case, for OpenSSL 3 to write.
int write_envelope_smime(::BIO* bio, ::PKCS7* p7, int flags);

} // namespace vtl
