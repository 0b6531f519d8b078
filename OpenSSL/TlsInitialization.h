#pragma once

// The TLS library's one-time initialisation, done through the forwarding
// entries of the crypto library: no TLS library is loaded.

#include "CryptoWrapper.h"

extern "C" {
// Loads the TLS error texts into the crypto library, once.
VTL_CRYPTO_ENTRY void ERR_load_SSL_strings(void);
// Registers the TLS ciphers and digests with their aliases and prepares the
// list of compression methods. Returns 1.
VTL_CRYPTO_ENTRY int SSL_library_init(void);
}

// The methods that SSL_library_init looked up for the TLS layer, by name
// ("DES-CBC", "DES-EDE3-CBC", "RC4", "RC2-CBC", "IDEA-CBC", "AES-128-CBC",
// "AES-256-CBC"; "MD5", "SHA1"); null when absent or not yet initialised.
const EVP_CIPHER* TlsCipherMethod(const char* name);
const EVP_MD* TlsDigestMethod(const char* name);
