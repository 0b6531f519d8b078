// Common header of the library's implementation files: the OpenSSL 3
// declarations, the 0.9.8 types (namespace v098), the OpenSSL 3 table and the
// entry macros. Never include the component's headers here.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/comp.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/lhash.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/stack.h>
#include <openssl/ui.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

// Exported by libcrypto without a public declaration.
typedef struct OPENSSL_dir_context_st OPENSSL_DIR_CTX;
extern "C" const char* OPENSSL_DIR_read(OPENSSL_DIR_CTX** ctx, const char* directory);
extern "C" int OPENSSL_DIR_end(OPENSSL_DIR_CTX** ctx);

#define VTL_CRYPTO098_TYPES_ONLY
namespace v098 {
#include "Crypto098.h"
}
#undef VTL_CRYPTO098_TYPES_ONLY

#include "o3_table.h"
#include "vtl_export.h"

#if !defined(_WIN32)
// Every 0.9.8 name is our own export on Linux: a direct call would bind to
// ourselves, so each name is made unusable here; OpenSSL 3 is called as O3(name).
#include "vtl_direct_call_guard.h"
#endif
