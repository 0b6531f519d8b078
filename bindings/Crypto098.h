// The crypto library's 0.9.8 interface: the types, layouts, callback types
// and constants that callers of the libVTLcrypto libraries use. Written for
// this project from the documented 0.9.8 interface; the functions themselves
// are listed in CryptoBindingList.h.
//
// Most object types are opaque. Layouts are given only where 0.9.8 callers
// touch an object directly or allocate it themselves.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <time.h>

// <wincrypt.h> (through <windows.h>) defines some of these names as macros;
// include this header after <windows.h>.
#ifdef _WIN32
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_SIGNER_INFO
#undef PKCS7_ISSUER_AND_SERIAL
#undef OCSP_REQUEST
#undef OCSP_RESPONSE
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Opaque object types
// ---------------------------------------------------------------------------

typedef struct stack_st STACK; // the generic stack of 0.9.8
typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct X509_name_st X509_NAME;
typedef struct X509_name_entry_st X509_NAME_ENTRY;
typedef struct x509_cinf_st X509_CINF;
typedef struct X509_algor_st X509_ALGOR;
typedef struct X509_extension_st X509_EXTENSION;
typedef struct X509_crl_st X509_CRL;
typedef struct X509_crl_info_st X509_CRL_INFO;
typedef struct x509_revoked_st X509_REVOKED;
typedef struct x509_store_st X509_STORE;
typedef struct x509_lookup_st X509_LOOKUP;
typedef struct x509_lookup_method_st X509_LOOKUP_METHOD;
typedef struct X509_VERIFY_PARAM_st X509_VERIFY_PARAM;
typedef struct X509_req_st X509_REQ;
typedef struct x509_attributes_st X509_ATTRIBUTE;
typedef struct X509_pubkey_st X509_PUBKEY;
typedef struct v3_ext_method X509V3_EXT_METHOD;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct env_md_st EVP_MD;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct rsa_st RSA;
typedef struct dsa_st DSA;
typedef struct dh_st DH;
typedef struct ec_key_st EC_KEY;
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;
typedef struct bignum_st BIGNUM;
typedef struct bignum_ctx BN_CTX;
typedef struct bn_gencb_st BN_GENCB;
typedef struct pkcs7_st PKCS7;
typedef struct pkcs7_recip_info_st PKCS7_RECIP_INFO;
typedef struct pkcs7_signer_info_st PKCS7_SIGNER_INFO;
typedef struct pkcs7_enveloped_st PKCS7_ENVELOPE;
typedef struct PKCS12_st PKCS12;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct asn1_type_st ASN1_TYPE;
typedef struct ASN1_ITEM_st ASN1_ITEM;
typedef struct ASN1_VALUE_st ASN1_VALUE;
typedef struct AUTHORITY_KEYID_st AUTHORITY_KEYID;
typedef struct engine_st ENGINE;
typedef struct comp_method_st COMP_METHOD;
typedef struct comp_ctx_st COMP_CTX;
typedef struct lhash_st LHASH;
typedef struct OPENSSL_dir_context_st OPENSSL_DIR_CTX;
typedef struct rand_meth_st RAND_METHOD;
typedef struct ui_method_st UI_METHOD;
typedef struct ocsp_responder_id_st OCSP_RESPID;
typedef STACK GENERAL_NAMES; // a stack of GENERAL_NAME

// ASN.1 strings: the layout is public in 0.9.8 (callers read data and length).
typedef struct asn1_string_st {
    int length;
    int type;
    unsigned char* data;
    long flags;
} ASN1_STRING;
typedef ASN1_STRING ASN1_INTEGER;
typedef ASN1_STRING ASN1_BIT_STRING;
typedef ASN1_STRING ASN1_OCTET_STRING;
typedef ASN1_STRING ASN1_TIME;
typedef ASN1_STRING ASN1_UTCTIME;
typedef ASN1_STRING ASN1_GENERALIZEDTIME;

// The leading members of a 0.9.8 certificate, up to its reference count, so
// that a caller can form &x->references for CRYPTO_add_lock. Only the address
// of `references` is meaningful; no member may be read or written directly.
struct x509_st {
    X509_CINF* cert_info;
    X509_ALGOR* sig_alg;
    ASN1_BIT_STRING* signature;
    int valid;
    int references;
};
typedef struct x509_st X509;

// ---------------------------------------------------------------------------
// Objects that 0.9.8 callers allocate themselves
// ---------------------------------------------------------------------------

// Growable buffer; a memory stream hands out its BUF_MEM through
// BIO_ctrl(bio, BIO_C_GET_BUF_MEM_PTR, 0, &ptr).
typedef struct buf_mem_st {
    int length;
    char* data;
    int max;
} BUF_MEM;

typedef struct crypto_ex_data_st {
    STACK* sk;
    int dummy;
} CRYPTO_EX_DATA;

typedef struct ERR_string_data_st {
    unsigned long error;
    const char* string;
} ERR_STRING_DATA;

typedef struct asn1_const_ctx_st {
    const unsigned char* p;
    int eos;
    int error;
    int inf;
    int tag;
    int xclass;
    long slen;
    const unsigned char* max;
    const unsigned char* q;
    const unsigned char** pp;
    int line;
} ASN1_const_CTX;

typedef struct env_md_ctx_st {
    const EVP_MD* digest;
    ENGINE* engine;
    unsigned long flags;
    void* md_data;
} EVP_MD_CTX;

typedef struct evp_cipher_ctx_st {
    const EVP_CIPHER* cipher;
    ENGINE* engine;
    int encrypt;
    int buf_len;
    unsigned char oiv[16];
    unsigned char iv[16];
    unsigned char buf[32];
    int num;
    void* app_data;
    int key_len;
    unsigned long flags;
    void* cipher_data;
    int final_used;
    int block_mask;
    unsigned char final[32];
} EVP_CIPHER_CTX;

typedef struct hmac_ctx_st {
    const EVP_MD* md;
    EVP_MD_CTX md_ctx;
    EVP_MD_CTX i_ctx;
    EVP_MD_CTX o_ctx;
    unsigned int key_length;
    unsigned char key[128];
} HMAC_CTX;

typedef struct MD4state_st {
    unsigned int A, B, C, D;
    unsigned int Nl, Nh;
    unsigned int data[16];
    unsigned int num;
} MD4_CTX;

typedef struct MD5state_st {
    unsigned int A, B, C, D;
    unsigned int Nl, Nh;
    unsigned int data[16];
    unsigned int num;
} MD5_CTX;

typedef unsigned char DES_cblock[8];
typedef const unsigned char const_DES_cblock[8];
typedef struct DES_ks {
    union {
        DES_cblock cblock;
        unsigned int deslong[2];
    } ks[16];
} DES_key_schedule;

// Certificate lookup result.
typedef struct x509_object_st {
    int type;
    union {
        char* ptr;
        X509* x509;
        X509_CRL* crl;
        EVP_PKEY* pkey;
    } data;
} X509_OBJECT;

// Extension context, filled by X509V3_set_ctx.
typedef struct v3_ext_ctx {
    int flags;
    X509* issuer_cert;
    X509* subject_cert;
    X509_REQ* subject_req;
    X509_CRL* crl;
    void* db_meth;
    void* db;
} X509V3_CTX;

// Verification context. Callers reserve the storage and hand it to
// X509_STORE_CTX_init and X509_STORE_CTX_cleanup; its members are private.
typedef struct x509_store_ctx_st {
    void* reserved[48];
} X509_STORE_CTX;

// Priority queue with its item chain; callers walk items->next.
typedef struct _pitem {
    unsigned char priority[8]; // 64-bit big-endian
    void* data;
    struct _pitem* next;
} pitem;
typedef struct _pitem* piterator;
typedef struct _pqueue {
    pitem* items;
    int count;
} pqueue_s;
typedef struct _pqueue* pqueue;

typedef enum {
    POINT_CONVERSION_COMPRESSED = 2,
    POINT_CONVERSION_UNCOMPRESSED = 4,
    POINT_CONVERSION_HYBRID = 6
} point_conversion_form_t;

#ifndef BN_ULONG
#ifdef _WIN64
typedef unsigned long long BN_ULONG; // 64 bits, as 0.9.8 has it on 64-bit Windows
#else
typedef unsigned long BN_ULONG;
#endif
#endif

#if defined(__cplusplus) && defined(_WIN64)
// 64-bit Windows is LLP64: long stays 32 bits, pointers and size_t are 64.
static_assert(sizeof(long) == 4 && sizeof(unsigned long) == 4, "long is 32 bits");
static_assert(sizeof(size_t) == 8 && sizeof(void*) == 8, "size_t and pointers are 64 bits");
static_assert(sizeof(BN_ULONG) == 8, "BN_ULONG is 64 bits");
#endif

// ---------------------------------------------------------------------------
// Callback and function types
// ---------------------------------------------------------------------------

typedef int pem_password_cb(char* buf, int size, int rwflag, void* userdata);
typedef void (*crypto_locking_cb)(int mode, int type, const char* file, int line);
typedef unsigned long (*crypto_id_cb)(void);
typedef void* (*crypto_malloc_fn)(size_t);
typedef void* (*crypto_realloc_fn)(void*, size_t);
typedef void (*crypto_free_fn)(void*);
typedef int (*sk_cmp_func)(const char* const*, const char* const*);
typedef void (*sk_free_func)(void*);
typedef void* d2i_of_void(void**, const unsigned char**, long);
typedef int i2d_of_void(void*, unsigned char**);
typedef void bio_info_cb(BIO*, int, const char*, int, long, long);
typedef int CRYPTO_EX_new(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl,
                          void* argp);
typedef void CRYPTO_EX_free(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl,
                            void* argp);
typedef int CRYPTO_EX_dup(CRYPTO_EX_DATA* to, CRYPTO_EX_DATA* from, void* from_d, int idx,
                          long argl, void* argp);
typedef void (*gen_cb_098)(int, int, void*);
typedef void* (*ecdh_kdf_fn)(const void* in, size_t inlen, void* out, size_t* outlen);
typedef void (*engine_ctrl_fn)(void);
typedef int (*LHASH_COMP_FN_TYPE)(const void*, const void*);
typedef unsigned long (*LHASH_HASH_FN_TYPE)(const void*);
typedef void (*LHASH_DOALL_ARG_FN_TYPE)(void*, void*);
typedef int (*obj_bsearch_cmp)(const void*, const void*);
typedef int (*x509_verify_cb)(int ok, X509_STORE_CTX* ctx);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------------------
// Constants (left out with VTL_CRYPTO098_TYPES_ONLY, for code that also sees
// other definitions of these names)
// ---------------------------------------------------------------------------

#ifndef VTL_CRYPTO098_TYPES_ONLY

// Locking modes and lock numbers.
#define CRYPTO_LOCK 1
#define CRYPTO_UNLOCK 2
#define CRYPTO_READ 4
#define CRYPTO_WRITE 8
#define CRYPTO_LOCK_ERR 1
#define CRYPTO_LOCK_EX_DATA 2
#define CRYPTO_LOCK_X509 3
#define CRYPTO_LOCK_X509_INFO 4
#define CRYPTO_LOCK_X509_PKEY 5
#define CRYPTO_LOCK_X509_CRL 6
#define CRYPTO_LOCK_X509_REQ 7
#define CRYPTO_LOCK_DSA 8
#define CRYPTO_LOCK_RSA 9
#define CRYPTO_LOCK_EVP_PKEY 10
#define CRYPTO_LOCK_X509_STORE 11
#define CRYPTO_LOCK_RAND 18
#define CRYPTO_NUM_LOCKS 41

// Memory debugging control (CRYPTO_mem_ctrl).
#define CRYPTO_MEM_CHECK_OFF 0x0
#define CRYPTO_MEM_CHECK_ON 0x1
#define CRYPTO_MEM_CHECK_ENABLE 0x2
#define CRYPTO_MEM_CHECK_DISABLE 0x3

// ex_data classes.
#define CRYPTO_EX_INDEX_BIO 0
#define CRYPTO_EX_INDEX_SSL 1
#define CRYPTO_EX_INDEX_X509 10
#define CRYPTO_EX_INDEX_X509_STORE_CTX 5

// Streams.
#define BIO_CTRL_RESET 1
#define BIO_CTRL_EOF 2
#define BIO_CTRL_INFO 3
#define BIO_CTRL_PENDING 10
#define BIO_CTRL_FLUSH 11
#define BIO_C_SET_FILENAME 108
#define BIO_C_SET_BUF_MEM 114
#define BIO_C_GET_BUF_MEM_PTR 115
#define BIO_C_SET_BUF_MEM_EOF_RETURN 130
#define BIO_NOCLOSE 0x00
#define BIO_CLOSE 0x01
#define BIO_FP_READ 0x02
#define BIO_FP_WRITE 0x04
#define BIO_FP_APPEND 0x08
#define BIO_FP_TEXT 0x10
#define BIO_FLAGS_READ 0x01
#define BIO_FLAGS_WRITE 0x02
#define BIO_FLAGS_IO_SPECIAL 0x04
#define BIO_FLAGS_RWS (BIO_FLAGS_READ | BIO_FLAGS_WRITE | BIO_FLAGS_IO_SPECIAL)
#define BIO_FLAGS_SHOULD_RETRY 0x08
#define BIO_FLAGS_BASE64_NO_NL 0x100
#define BIO_FLAGS_MEM_RDONLY 0x200
#define BIO_TYPE_MEM (1 | 0x0400)
#define BIO_TYPE_FILE (2 | 0x0400)
#define BIO_TYPE_NULL (6 | 0x0400)
#define BIO_TYPE_MD (8 | 0x0200)
#define BIO_TYPE_BUFFER (9 | 0x0200)
#define BIO_TYPE_CIPHER (10 | 0x0200)
#define BIO_TYPE_BASE64 (11 | 0x0200)

// PKCS#7 and S/MIME flags.
#define PKCS7_TEXT 0x1
#define PKCS7_NOCERTS 0x2
#define PKCS7_NOSIGS 0x4
#define PKCS7_NOCHAIN 0x8
#define PKCS7_NOINTERN 0x10
#define PKCS7_NOVERIFY 0x20
#define PKCS7_DETACHED 0x40
#define PKCS7_BINARY 0x80
#define PKCS7_NOATTR 0x100
#define PKCS7_NOSMIMECAP 0x200
#define PKCS7_STREAM 0x1000

// Character types for X509_NAME_add_entry_by_NID.
#define MBSTRING_FLAG 0x1000
#define MBSTRING_UTF8 (MBSTRING_FLAG)
#define MBSTRING_ASC (MBSTRING_FLAG | 1)
#define MBSTRING_BMP (MBSTRING_FLAG | 2)
#define MBSTRING_UNIV (MBSTRING_FLAG | 4)

// Key types and object identifiers.
#define EVP_PKEY_NONE 0
#define EVP_PKEY_RSA 6
#define EVP_PKEY_DSA 116
#define EVP_PKEY_DH 28
#define EVP_PKEY_EC 408
#define NID_undef 0
#define NID_rsaEncryption 6
#define NID_md5 4
#define NID_sha1 64
#define NID_commonName 13
#define NID_countryName 14
#define NID_localityName 15
#define NID_stateOrProvinceName 16
#define NID_organizationName 17
#define NID_organizationalUnitName 18
#define NID_pkcs7_data 21
#define NID_pkcs7_signed 22
#define NID_pkcs7_enveloped 23
#define RSA_F4 0x10001L
#define RSA_PKCS1_PADDING 1
#define RSA_NO_PADDING 3
#define RSA_PKCS1_OAEP_PADDING 4

// Name registry (OBJ_NAME_add).
#define OBJ_NAME_TYPE_UNDEF 0x00
#define OBJ_NAME_TYPE_MD_METH 0x01
#define OBJ_NAME_TYPE_CIPHER_METH 0x02
#define OBJ_NAME_TYPE_PKEY_METH 0x03
#define OBJ_NAME_TYPE_COMP_METH 0x04
#define OBJ_NAME_TYPE_NUM 0x05
#define OBJ_NAME_ALIAS 0x8000

// Version texts (SSLeay_version).
#define SSLEAY_VERSION 0
#define SSLEAY_CFLAGS 2
#define SSLEAY_BUILT_ON 3
#define SSLEAY_PLATFORM 4
#define SSLEAY_DIR 5

// Error queue: a code packs library (8 bits), function (12) and reason (12).
#define ERR_TXT_MALLOCED 0x01
#define ERR_TXT_STRING 0x02
#define ERR_PACK(l, f, r)                                                                          \
    (((((unsigned long)(l)) & 0xffL) << 24) | ((((unsigned long)(f)) & 0xfffL) << 12) |            \
     ((((unsigned long)(r)) & 0xfffL)))
#define ERR_GET_LIB(l) (int)((((unsigned long)(l)) >> 24L) & 0xffL)
#define ERR_GET_FUNC(l) (int)((((unsigned long)(l)) >> 12L) & 0xfffL)
#define ERR_GET_REASON(l) (int)((l)&0xfffL)
#define ERR_LIB_NONE 1
#define ERR_LIB_SYS 2
#define ERR_LIB_BN 3
#define ERR_LIB_RSA 4
#define ERR_LIB_DH 5
#define ERR_LIB_EVP 6
#define ERR_LIB_BUF 7
#define ERR_LIB_OBJ 8
#define ERR_LIB_PEM 9
#define ERR_LIB_DSA 10
#define ERR_LIB_X509 11
#define ERR_LIB_ASN1 13
#define ERR_LIB_CONF 14
#define ERR_LIB_CRYPTO 15
#define ERR_LIB_EC 16
#define ERR_LIB_SSL 20
#define ERR_LIB_BIO 32
#define ERR_LIB_PKCS7 33
#define ERR_LIB_X509V3 34
#define ERR_LIB_PKCS12 35
#define ERR_LIB_RAND 36
#define ERR_LIB_ENGINE 38
#define ERR_LIB_USER 128
#define ERR_R_FATAL 64
#define ERR_R_MALLOC_FAILURE (1 | ERR_R_FATAL)
#define ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED (2 | ERR_R_FATAL)
#define ERR_R_PASSED_NULL_PARAMETER (3 | ERR_R_FATAL)
#define ERR_R_INTERNAL_ERROR (4 | ERR_R_FATAL)
#define ERR_R_DISABLED (5 | ERR_R_FATAL)

// Engine defaults (ENGINE_set_default).
#define ENGINE_METHOD_RSA 0x0001
#define ENGINE_METHOD_ALL 0xFFFF

// X509_STORE lookups.
#define X509_LU_X509 1
#define X509_LU_CRL 2
#define X509_FILETYPE_PEM 1
#define X509_FILETYPE_ASN1 2

#endif // VTL_CRYPTO098_TYPES_ONLY
