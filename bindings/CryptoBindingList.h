// The one list of the crypto library's functions, in binding order: the
// component's forwarding entries and binding table, the libVTLcrypto
// libraries' exports and the export tests are all generated from it.
//
//   F(kind, ret, name, (typed parameters), (argument names))
//   V(kind, ret, name, (typed parameters ending in ...))      variadic functions
//
// kind is `required` (exported by both libraries, bound on every load) or
// `optional` (exported by libVTLcrypto_1_0_0_4 only, bound only when the
// library of the default is loaded). Each entry carries the function's 0.9.8
// signature, with the types of Crypto098.h. Nothing else writes down the
// names or their number: every other list is generated from this one.
#pragma once

#include "Crypto098.h"

// clang-format off
#define VTL_CRYPTO_BINDINGS(F, V) \
    F(required, sk_cmp_func, sk_set_cmp_func, (STACK *sk, sk_cmp_func c), (sk, c)) \
    F(required, int, BIO_vprintf, (BIO *bio, const char *format, va_list args), (bio, format, args)) \
    V(required, int, BIO_printf, (BIO *bio, const char *format, ...)) \
    F(required, int, BIO_vsnprintf, (char *buf, size_t n, const char *format, va_list args), (buf, n, format, args)) \
    V(required, int, BIO_snprintf, (char *buf, size_t n, const char *format, ...)) \
    V(required, void, ERR_add_error_data, (int num, ...)) \
    F(required, void, asn1_add_error, (const unsigned char *address, int offset), (address, offset)) \
    F(required, void, ASN1_BIT_STRING_free, (ASN1_BIT_STRING *a), (a)) \
    F(required, int, ASN1_BIT_STRING_get_bit, (ASN1_BIT_STRING *a, int n), (a, n)) \
    F(required, ASN1_BIT_STRING *, ASN1_BIT_STRING_new, (void), ()) \
    F(required, int, ASN1_BIT_STRING_set_bit, (ASN1_BIT_STRING *a, int n, int value), (a, n, value)) \
    F(required, int, ASN1_const_check_infinite_end, (const unsigned char **p, long len), (p, len)) \
    F(required, int, asn1_const_Finish, (ASN1_const_CTX *c), (c)) \
    F(required, int, ASN1_parse, (BIO *bp, const unsigned char *pp, long len, int indent), (bp, pp, len, indent)) \
    F(required, void *, ASN1_dup, (i2d_of_void *i2d, d2i_of_void *d2i, char *x), (i2d, d2i, x)) \
    F(required, int, ASN1_get_object, (const unsigned char **pp, long *plength, int *ptag, int *pclass, long omax), (pp, plength, ptag, pclass, omax)) \
    F(required, int, asn1_GetSequence, (ASN1_const_CTX *c, long *length), (c, length)) \
    F(required, int, ASN1_INTEGER_cmp, (ASN1_INTEGER *x, ASN1_INTEGER *y), (x, y)) \
    F(required, void, ASN1_INTEGER_free, (ASN1_INTEGER *a), (a)) \
    F(required, long, ASN1_INTEGER_get, (ASN1_INTEGER *a), (a)) \
    F(required, ASN1_INTEGER *, ASN1_INTEGER_new, (void), ()) \
    F(required, int, ASN1_INTEGER_set, (ASN1_INTEGER *a, long v), (a, v)) \
    F(required, int, ASN1_object_size, (int constructed, int length, int tag), (constructed, length, tag)) \
    F(required, int, ASN1_OCTET_STRING_cmp, (ASN1_OCTET_STRING *a, ASN1_OCTET_STRING *b), (a, b)) \
    F(required, ASN1_OCTET_STRING *, ASN1_OCTET_STRING_dup, (ASN1_OCTET_STRING *a), (a)) \
    F(required, void, ASN1_OCTET_STRING_free, (ASN1_OCTET_STRING *a), (a)) \
    F(required, ASN1_OCTET_STRING *, ASN1_OCTET_STRING_new, (void), ()) \
    F(required, int, ASN1_OCTET_STRING_set, (ASN1_OCTET_STRING *str, const unsigned char *data, int len), (str, data, len)) \
    F(required, void, ASN1_put_object, (unsigned char **pp, int constructed, int length, int tag, int xclass), (pp, constructed, length, tag, xclass)) \
    F(required, int, ASN1_STRING_cmp, (ASN1_STRING *a, ASN1_STRING *b), (a, b)) \
    F(required, unsigned char *, ASN1_STRING_data, (ASN1_STRING *x), (x)) \
    F(required, int, ASN1_STRING_length, (ASN1_STRING *x), (x)) \
    F(required, int, ASN1_STRING_print, (BIO *bp, ASN1_STRING *v), (bp, v)) \
    F(required, int, ASN1_STRING_to_UTF8, (unsigned char **out, ASN1_STRING *in), (out, in)) \
    F(required, int, ASN1_STRING_type, (ASN1_STRING *x), (x)) \
    F(required, ASN1_TIME *, ASN1_TIME_set, (ASN1_TIME *s, time_t t), (s, t)) \
    F(required, void, ASN1_UTCTIME_free, (ASN1_UTCTIME *a), (a)) \
    F(required, void, AUTHORITY_KEYID_free, (AUTHORITY_KEYID *a), (a)) \
    F(required, AUTHORITY_KEYID *, AUTHORITY_KEYID_new, (void), ()) \
    F(required, int, VTL_FIPS_mode_set, (int onoff, const unsigned char *access, int length), (onoff, access, length)) \
    F(required, long, BIO_callback_ctrl, (BIO *b, int cmd, bio_info_cb *fp), (b, cmd, fp)) \
    F(required, void, BIO_clear_flags, (BIO *b, int flags), (b, flags)) \
    F(required, void, BIO_copy_next_retry, (BIO *b), (b)) \
    F(required, long, BIO_ctrl, (BIO *bp, int cmd, long larg, void *parg), (bp, cmd, larg, parg)) \
    F(required, BIO_METHOD *, BIO_f_base64, (void), ()) \
    F(required, BIO_METHOD *, BIO_f_buffer, (void), ()) \
    F(required, BIO *, BIO_find_type, (BIO *b, int bio_type), (b, bio_type)) \
    F(required, BIO_METHOD *, BIO_f_md, (void), ()) \
    F(required, int, BIO_free, (BIO *a), (a)) \
    F(required, void, BIO_free_all, (BIO *a), (a)) \
    F(required, int, BIO_get_retry_reason, (BIO *bio), (bio)) \
    F(required, int, BIO_gets, (BIO *bp, char *buf, int size), (bp, buf, size)) \
    F(required, long, BIO_int_ctrl, (BIO *bp, int cmd, long larg, int iarg), (bp, cmd, larg, iarg)) \
    F(required, int, BIO_method_type, (const BIO *b), (b)) \
    F(required, BIO *, BIO_new, (BIO_METHOD *type), (type)) \
    F(required, BIO *, BIO_new_file, (const char *filename, const char *mode), (filename, mode)) \
    F(required, BIO *, BIO_new_mem_buf, (void *buf, int len), (buf, len)) \
    F(required, BIO *, BIO_pop, (BIO *b), (b)) \
    F(required, BIO *, BIO_push, (BIO *b, BIO *append), (b, append)) \
    F(required, int, BIO_puts, (BIO *bp, const char *buf), (bp, buf)) \
    F(required, int, BIO_read, (BIO *b, void *data, int len), (b, data, len)) \
    F(required, BIO_METHOD *, BIO_s_connect, (void), ()) \
    F(required, void, BIO_set_flags, (BIO *b, int flags), (b, flags)) \
    F(required, BIO_METHOD *, BIO_s_file, (void), ()) \
    F(required, BIO_METHOD *, BIO_s_mem, (void), ()) \
    F(required, BIO_METHOD *, BIO_s_null, (void), ()) \
    F(required, BIO_METHOD *, BIO_s_socket, (void), ()) \
    F(required, int, BIO_test_flags, (const BIO *b, int flags), (b, flags)) \
    F(required, int, BIO_write, (BIO *b, const void *data, int len), (b, data, len)) \
    F(required, BIGNUM *, BN_bin2bn, (const unsigned char *s, int len, BIGNUM *ret), (s, len, ret)) \
    F(required, int, BN_bn2bin, (const BIGNUM *a, unsigned char *to), (a, to)) \
    F(required, void, BN_clear_free, (BIGNUM *a), (a)) \
    F(required, void, BN_CTX_free, (BN_CTX *c), (c)) \
    F(required, BN_CTX *, BN_CTX_new, (void), ()) \
    F(required, BIGNUM *, BN_dup, (const BIGNUM *a), (a)) \
    F(required, void, BN_free, (BIGNUM *a), (a)) \
    F(required, int, BN_num_bits, (const BIGNUM *a), (a)) \
    F(required, BIGNUM *, BN_new, (void), ()) \
    F(required, int, BN_set_word, (BIGNUM *a, BN_ULONG w), (a, w)) \
    F(required, void, BUF_MEM_free, (BUF_MEM *a), (a)) \
    F(required, int, BUF_MEM_grow, (BUF_MEM *str, int len), (str, len)) \
    F(required, int, BUF_MEM_grow_clean, (BUF_MEM *str, int len), (str, len)) \
    F(required, BUF_MEM *, BUF_MEM_new, (void), ()) \
    F(required, int, COMP_compress_block, (COMP_CTX *ctx, unsigned char *out, int olen, unsigned char *in, int ilen), (ctx, out, olen, in, ilen)) \
    F(required, void, COMP_CTX_free, (COMP_CTX *ctx), (ctx)) \
    F(required, COMP_CTX *, COMP_CTX_new, (COMP_METHOD *meth), (meth)) \
    F(required, int, COMP_expand_block, (COMP_CTX *ctx, unsigned char *out, int olen, unsigned char *in, int ilen), (ctx, out, olen, in, ilen)) \
    F(required, COMP_METHOD *, COMP_zlib, (void), ()) \
    F(required, int, CRYPTO_add_lock, (int *pointer, int amount, int type, const char *file, int line), (pointer, amount, type, file, line)) \
    F(required, void, CRYPTO_cleanup_all_ex_data, (void), ()) \
    F(required, int, CRYPTO_dup_ex_data, (int class_index, CRYPTO_EX_DATA *to, CRYPTO_EX_DATA *from), (class_index, to, from)) \
    F(required, void, CRYPTO_free, (void *ptr), (ptr)) \
    F(required, void, CRYPTO_free_ex_data, (int class_index, void *obj, CRYPTO_EX_DATA *ad), (class_index, obj, ad)) \
    F(required, void *, CRYPTO_get_ex_data, (const CRYPTO_EX_DATA *ad, int idx), (ad, idx)) \
    F(required, int, CRYPTO_get_ex_new_index, (int class_index, long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func), (class_index, argl, argp, new_func, dup_func, free_func)) \
    F(required, void, CRYPTO_lock, (int mode, int type, const char *file, int line), (mode, type, file, line)) \
    F(required, void *, CRYPTO_malloc, (int num, const char *file, int line), (num, file, line)) \
    F(required, int, CRYPTO_mem_ctrl, (int mode), (mode)) \
    F(required, int, CRYPTO_new_ex_data, (int class_index, void *obj, CRYPTO_EX_DATA *ad), (class_index, obj, ad)) \
    F(required, int, CRYPTO_num_locks, (void), ()) \
    F(required, int, CRYPTO_set_ex_data, (CRYPTO_EX_DATA *ad, int idx, void *val), (ad, idx, val)) \
    F(required, void, CRYPTO_set_id_callback, (crypto_id_cb func), (func)) \
    F(required, void, CRYPTO_set_locking_callback, (crypto_locking_cb func), (func)) \
    F(required, int, CRYPTO_set_mem_functions, (crypto_malloc_fn m, crypto_realloc_fn r, crypto_free_fn f), (m, r, f)) \
    F(required, ASN1_BIT_STRING *, d2i_ASN1_BIT_STRING, (ASN1_BIT_STRING **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, ASN1_INTEGER *, d2i_ASN1_INTEGER, (ASN1_INTEGER **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, ASN1_OBJECT *, d2i_ASN1_OBJECT, (ASN1_OBJECT **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, ASN1_OCTET_STRING *, d2i_ASN1_OCTET_STRING, (ASN1_OCTET_STRING **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, STACK *, d2i_ASN1_SET, (STACK **a, const unsigned char **pp, long length, d2i_of_void *d2i, sk_free_func free_func, int ex_tag, int ex_class), (a, pp, length, d2i, free_func, ex_tag, ex_class)) \
    F(required, EVP_PKEY *, d2i_AutoPrivateKey, (EVP_PKEY **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, DH *, d2i_DHparams, (DH **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, PKCS12 *, d2i_PKCS12_bio, (BIO *bp, PKCS12 **p12), (bp, p12)) \
    F(required, PKCS12 *, d2i_PKCS12_fp, (FILE *fp, PKCS12 **p12), (fp, p12)) \
    F(required, PKCS7 *, d2i_PKCS7_bio, (BIO *bp, PKCS7 **p7), (bp, p7)) \
    F(required, PKCS7_RECIP_INFO *, d2i_PKCS7_RECIP_INFO, (PKCS7_RECIP_INFO **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, EVP_PKEY *, d2i_PrivateKey, (int type, EVP_PKEY **a, const unsigned char **pp, long length), (type, a, pp, length)) \
    F(required, EVP_PKEY *, d2i_PrivateKey_bio, (BIO *bp, EVP_PKEY **a), (bp, a)) \
    F(required, RSA *, d2i_RSAPrivateKey, (RSA **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, RSA *, d2i_RSAPrivateKey_bio, (BIO *bp, RSA **rsa), (bp, rsa)) \
    F(required, X509 *, d2i_X509, (X509 **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, X509_ALGOR *, d2i_X509_ALGOR, (X509_ALGOR **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, X509 *, d2i_X509_bio, (BIO *bp, X509 **x509), (bp, x509)) \
    F(required, X509_CRL *, d2i_X509_CRL, (X509_CRL **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, X509_CRL_INFO *, d2i_X509_CRL_INFO, (X509_CRL_INFO **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, X509_NAME *, d2i_X509_NAME, (X509_NAME **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, void, DES_ecb_encrypt, (const_DES_cblock *input, DES_cblock *output, DES_key_schedule *ks, int enc), (input, output, ks, enc)) \
    F(required, int, DES_set_key, (const_DES_cblock *key, DES_key_schedule *schedule), (key, schedule)) \
    F(required, void, DES_set_odd_parity, (DES_cblock *key), (key)) \
    F(required, int, DH_compute_key, (unsigned char *key, const BIGNUM *pub_key, DH *dh), (key, pub_key, dh)) \
    F(required, void, DH_free, (DH *dh), (dh)) \
    F(required, DH *, DH_generate_parameters, (int prime_len, int generator, gen_cb_098 callback, void *cb_arg), (prime_len, generator, callback, cb_arg)) \
    F(required, int, DH_generate_key, (DH *dh), (dh)) \
    F(required, DH *, DH_new, (void), ()) \
    F(required, int, DH_size, (const DH *dh), (dh)) \
    F(required, int, DSA_sign, (int type, const unsigned char *dgst, int dlen, unsigned char *sig, unsigned int *siglen, DSA *dsa), (type, dgst, dlen, sig, siglen, dsa)) \
    F(required, int, DSA_verify, (int type, const unsigned char *dgst, int dgst_len, const unsigned char *sigbuf, int siglen, DSA *dsa), (type, dgst, dgst_len, sigbuf, siglen, dsa)) \
    F(required, int, ECDH_compute_key, (void *out, size_t outlen, const EC_POINT *pub_key, EC_KEY *ecdh, ecdh_kdf_fn kdf), (out, outlen, pub_key, ecdh, kdf)) \
    F(required, int, ECDSA_sign, (int type, const unsigned char *dgst, int dgstlen, unsigned char *sig, unsigned int *siglen, EC_KEY *eckey), (type, dgst, dgstlen, sig, siglen, eckey)) \
    F(required, int, ECDSA_verify, (int type, const unsigned char *dgst, int dgstlen, const unsigned char *sig, int siglen, EC_KEY *eckey), (type, dgst, dgstlen, sig, siglen, eckey)) \
    F(required, void, EC_GROUP_free, (EC_GROUP *group), (group)) \
    F(required, int, EC_GROUP_get_curve_name, (const EC_GROUP *group), (group)) \
    F(required, int, EC_GROUP_get_degree, (const EC_GROUP *group), (group)) \
    F(required, EC_GROUP *, EC_GROUP_new_by_curve_name, (int nid), (nid)) \
    F(required, EC_KEY *, EC_KEY_dup, (const EC_KEY *src), (src)) \
    F(required, void, EC_KEY_free, (EC_KEY *key), (key)) \
    F(required, int, EC_KEY_generate_key, (EC_KEY *key), (key)) \
    F(required, const EC_GROUP *, EC_KEY_get0_group, (const EC_KEY *key), (key)) \
    F(required, const BIGNUM *, EC_KEY_get0_private_key, (const EC_KEY *key), (key)) \
    F(required, const EC_POINT *, EC_KEY_get0_public_key, (const EC_KEY *key), (key)) \
    F(required, EC_KEY *, EC_KEY_new, (void), ()) \
    F(required, int, EC_KEY_set_group, (EC_KEY *key, const EC_GROUP *group), (key, group)) \
    F(required, int, EC_KEY_set_private_key, (EC_KEY *key, const BIGNUM *prv), (key, prv)) \
    F(required, int, EC_KEY_set_public_key, (EC_KEY *key, const EC_POINT *pub), (key, pub)) \
    F(required, int, EC_KEY_up_ref, (EC_KEY *key), (key)) \
    F(required, int, EC_POINT_copy, (EC_POINT *dst, const EC_POINT *src), (dst, src)) \
    F(required, void, EC_POINT_free, (EC_POINT *point), (point)) \
    F(required, EC_POINT *, EC_POINT_new, (const EC_GROUP *group), (group)) \
    F(required, int, EC_POINT_oct2point, (const EC_GROUP *group, EC_POINT *p, const unsigned char *buf, size_t len, BN_CTX *ctx), (group, p, buf, len, ctx)) \
    F(required, size_t, EC_POINT_point2oct, (const EC_GROUP *group, const EC_POINT *p, point_conversion_form_t form, unsigned char *buf, size_t len, BN_CTX *ctx), (group, p, form, buf, len, ctx)) \
    F(required, void, ENGINE_cleanup, (void), ()) \
    F(required, int, ENGINE_ctrl, (ENGINE *e, int cmd, long i, void *p, engine_ctrl_fn f), (e, cmd, i, p, f)) \
    F(required, int, ENGINE_ctrl_cmd, (ENGINE *e, const char *cmd_name, long i, void *p, engine_ctrl_fn f, int cmd_optional), (e, cmd_name, i, p, f, cmd_optional)) \
    F(required, int, ENGINE_finish, (ENGINE *e), (e)) \
    F(required, int, ENGINE_free, (ENGINE *e), (e)) \
    F(required, ENGINE *, ENGINE_get_first, (void), ()) \
    F(required, const char *, ENGINE_get_id, (const ENGINE *e), (e)) \
    F(required, ENGINE *, ENGINE_get_next, (ENGINE *e), (e)) \
    F(required, int, ENGINE_init, (ENGINE *e), (e)) \
    F(required, EVP_PKEY *, ENGINE_load_private_key, (ENGINE *e, const char *key_id, UI_METHOD *ui_method, void *callback_data), (e, key_id, ui_method, callback_data)) \
    F(required, int, ENGINE_set_default, (ENGINE *e, unsigned int flags), (e, flags)) \
    F(required, void, ERR_clear_error, (void), ()) \
    F(required, char *, ERR_error_string, (unsigned long e, char *buf), (e, buf)) \
    F(required, void, ERR_error_string_n, (unsigned long e, char *buf, size_t len), (e, buf, len)) \
    F(required, void, ERR_free_strings, (void), ()) \
    F(required, const char *, ERR_func_error_string, (unsigned long e), (e)) \
    F(required, unsigned long, ERR_get_error, (void), ()) \
    F(required, unsigned long, ERR_get_error_line, (const char **file, int *line), (file, line)) \
    F(required, void, ERR_load_crypto_strings, (void), ()) \
    F(required, void, ERR_load_strings, (int lib, ERR_STRING_DATA *str), (lib, str)) \
    F(required, unsigned long, ERR_peek_error, (void), ()) \
    F(required, unsigned long, ERR_peek_last_error, (void), ()) \
    F(required, void, ERR_put_error, (int lib, int func, int reason, const char *file, int line), (lib, func, reason, file, line)) \
    F(required, const char *, ERR_reason_error_string, (unsigned long e), (e)) \
    F(required, void, ERR_remove_state, (unsigned long pid), (pid)) \
    F(required, void *, CRYPTO_realloc, (void *addr, int num, const char *file, int line), (addr, num, file, line)) \
    F(required, size_t, BUF_strlcat, (char *dst, const char *src, size_t siz), (dst, src, siz)) \
    F(required, char *, BUF_strdup, (const char *str), (str)) \
    F(required, char *, BUF_strndup, (const char *str, size_t siz), (str, siz)) \
    F(required, void *, BUF_memdup, (const void *data, size_t siz), (data, siz)) \
    F(required, void, ERR_set_error_data, (char *data, int flags), (data, flags)) \
    F(required, int, EVP_add_cipher, (const EVP_CIPHER *cipher), (cipher)) \
    F(required, int, EVP_add_digest, (const EVP_MD *digest), (digest)) \
    F(required, const EVP_CIPHER *, EVP_aes_128_cbc, (void), ()) \
    F(required, const EVP_CIPHER *, EVP_aes_192_cbc, (void), ()) \
    F(required, const EVP_CIPHER *, EVP_aes_256_cbc, (void), ()) \
    F(required, int, EVP_Cipher, (EVP_CIPHER_CTX *c, unsigned char *out, const unsigned char *in, unsigned int inl), (c, out, in, inl)) \
    F(required, int, EVP_CIPHER_block_size, (const EVP_CIPHER *cipher), (cipher)) \
    F(required, int, EVP_CIPHER_CTX_block_size, (const EVP_CIPHER_CTX *ctx), (ctx)) \
    F(required, const EVP_CIPHER *, EVP_CIPHER_CTX_cipher, (const EVP_CIPHER_CTX *ctx), (ctx)) \
    F(required, int, EVP_CIPHER_CTX_cleanup, (EVP_CIPHER_CTX *a), (a)) \
    F(required, void, EVP_CIPHER_CTX_init, (EVP_CIPHER_CTX *a), (a)) \
    F(required, int, EVP_CIPHER_CTX_key_length, (const EVP_CIPHER_CTX *ctx), (ctx)) \
    F(required, int, EVP_CIPHER_CTX_iv_length, (const EVP_CIPHER_CTX *ctx), (ctx)) \
    F(required, unsigned long, EVP_CIPHER_flags, (const EVP_CIPHER *cipher), (cipher)) \
    F(required, int, EVP_CipherInit_ex, (EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key, const unsigned char *iv, int enc), (ctx, cipher, impl, key, iv, enc)) \
    F(required, int, EVP_CIPHER_iv_length, (const EVP_CIPHER *cipher), (cipher)) \
    F(required, int, EVP_CIPHER_key_length, (const EVP_CIPHER *cipher), (cipher)) \
    F(required, void, EVP_cleanup, (void), ()) \
    F(required, int, EVP_DecryptInit_ex, (EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key, const unsigned char *iv), (ctx, cipher, impl, key, iv)) \
    F(required, const EVP_CIPHER *, EVP_des_cbc, (void), ()) \
    F(required, const EVP_CIPHER *, EVP_des_ede3_cbc, (void), ()) \
    F(required, int, EVP_DigestFinal_ex, (EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s), (ctx, md, s)) \
    F(required, int, EVP_DigestInit_ex, (EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl), (ctx, type, impl)) \
    F(required, int, EVP_DigestUpdate, (EVP_MD_CTX *ctx, const void *d, size_t cnt), (ctx, d, cnt)) \
    F(required, const EVP_MD *, EVP_dss1, (void), ()) \
    F(required, const EVP_MD *, EVP_ecdsa, (void), ()) \
    F(required, const EVP_CIPHER *, EVP_enc_null, (void), ()) \
    F(required, int, EVP_EncryptInit_ex, (EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key, const unsigned char *iv), (ctx, cipher, impl, key, iv)) \
    F(required, int, EVP_EncryptUpdate, (EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl), (ctx, out, outl, in, inl)) \
    F(required, int, EVP_EncryptFinal, (EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl), (ctx, out, outl)) \
    F(required, int, EVP_DecryptUpdate, (EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl), (ctx, out, outl, in, inl)) \
    F(required, int, EVP_DecryptFinal, (EVP_CIPHER_CTX *ctx, unsigned char *outm, int *outl), (ctx, outm, outl)) \
    F(required, const EVP_CIPHER *, EVP_get_cipherbyname, (const char *name), (name)) \
    F(required, const EVP_MD *, EVP_get_digestbyname, (const char *name), (name)) \
    F(required, const EVP_CIPHER *, EVP_idea_cbc, (void), ()) \
    F(required, const EVP_MD *, EVP_md2, (void), ()) \
    F(required, const EVP_MD *, EVP_md5, (void), ()) \
    F(required, int, EVP_MD_CTX_cleanup, (EVP_MD_CTX *ctx), (ctx)) \
    F(required, int, EVP_MD_CTX_copy_ex, (EVP_MD_CTX *out, const EVP_MD_CTX *in), (out, in)) \
    F(required, int, EVP_Digest, (const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type, ENGINE *impl), (data, count, md, size, type, impl)) \
    F(required, void, EVP_MD_CTX_init, (EVP_MD_CTX *ctx), (ctx)) \
    F(required, const EVP_MD *, EVP_MD_CTX_md, (const EVP_MD_CTX *ctx), (ctx)) \
    F(required, void, EVP_MD_CTX_set_flags, (EVP_MD_CTX *ctx, int flags), (ctx, flags)) \
    F(required, int, EVP_MD_size, (const EVP_MD *md), (md)) \
    F(required, int, EVP_PKEY_assign, (EVP_PKEY *pkey, int type, char *key), (pkey, type, key)) \
    F(required, int, EVP_PKEY_bits, (EVP_PKEY *pkey), (pkey)) \
    F(required, int, EVP_PKEY_copy_parameters, (EVP_PKEY *to, const EVP_PKEY *from), (to, from)) \
    F(required, void, EVP_PKEY_free, (EVP_PKEY *pkey), (pkey)) \
    F(required, RSA *, EVP_PKEY_get1_RSA, (EVP_PKEY *pkey), (pkey)) \
    F(required, int, EVP_PKEY_missing_parameters, (const EVP_PKEY *pkey), (pkey)) \
    F(required, EVP_PKEY *, EVP_PKEY_new, (void), ()) \
    F(required, int, EVP_PKEY_size, (EVP_PKEY *pkey), (pkey)) \
    F(required, const EVP_CIPHER *, EVP_rc2_cbc, (void), ()) \
    F(required, const EVP_CIPHER *, EVP_rc4, (void), ()) \
    F(required, const EVP_MD *, EVP_sha1, (void), ()) \
    F(required, const EVP_MD *, EVP_sha224, (void), ()) \
    F(required, const EVP_MD *, EVP_sha256, (void), ()) \
    F(required, const EVP_MD *, EVP_sha384, (void), ()) \
    F(required, const EVP_MD *, EVP_sha512, (void), ()) \
    F(required, int, EVP_SignFinal, (EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s, EVP_PKEY *pkey), (ctx, md, s, pkey)) \
    F(required, int, EVP_VerifyFinal, (EVP_MD_CTX *ctx, const unsigned char *sigbuf, unsigned int siglen, EVP_PKEY *pkey), (ctx, sigbuf, siglen, pkey)) \
    F(required, int, FIPS_mode, (void), ()) \
    F(required, int, FIPS_selftest_failed, (void), ()) \
    F(required, void, GENERAL_NAMES_free, (GENERAL_NAMES *a), (a)) \
    F(required, void, HMAC_CTX_cleanup, (HMAC_CTX *ctx), (ctx)) \
    F(required, void, HMAC_CTX_init, (HMAC_CTX *ctx), (ctx)) \
    F(required, void, HMAC_CTX_set_flags, (HMAC_CTX *ctx, unsigned long flags), (ctx, flags)) \
    F(required, int, HMAC_Final, (HMAC_CTX *ctx, unsigned char *md, unsigned int *len), (ctx, md, len)) \
    F(required, int, HMAC_Init_ex, (HMAC_CTX *ctx, const void *key, int len, const EVP_MD *md, ENGINE *impl), (ctx, key, len, md, impl)) \
    F(required, int, HMAC_Update, (HMAC_CTX *ctx, const unsigned char *data, size_t len), (ctx, data, len)) \
    F(required, int, i2d_ASN1_BIT_STRING, (ASN1_BIT_STRING *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_ASN1_INTEGER, (ASN1_INTEGER *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_ASN1_OBJECT, (ASN1_OBJECT *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_ASN1_OCTET_STRING, (ASN1_OCTET_STRING *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_ASN1_SET, (STACK *a, unsigned char **pp, i2d_of_void *i2d, int ex_tag, int ex_class, int is_set), (a, pp, i2d, ex_tag, ex_class, is_set)) \
    F(required, int, i2d_DHparams, (const DH *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_PKCS7_bio, (BIO *bp, PKCS7 *p7), (bp, p7)) \
    F(required, int, i2d_PKCS7_RECIP_INFO, (PKCS7_RECIP_INFO *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_PrivateKey, (EVP_PKEY *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_X509, (X509 *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_X509_ALGOR, (X509_ALGOR *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_X509_CRL, (X509_CRL *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_X509_CRL_INFO, (X509_CRL_INFO *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_X509_NAME, (X509_NAME *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2d_X509_PUBKEY, (X509_PUBKEY *a, unsigned char **pp), (a, pp)) \
    F(required, int, i2t_ASN1_OBJECT, (char *buf, int buf_len, ASN1_OBJECT *a), (buf, buf_len, a)) \
    F(required, void *, lh_delete, (LHASH *lh, const void *data), (lh, data)) \
    F(required, void, lh_doall_arg, (LHASH *lh, LHASH_DOALL_ARG_FN_TYPE func, void *arg), (lh, func, arg)) \
    F(required, void, lh_free, (LHASH *lh), (lh)) \
    F(required, void *, lh_insert, (LHASH *lh, void *data), (lh, data)) \
    F(required, LHASH *, lh_new, (LHASH_HASH_FN_TYPE h, LHASH_COMP_FN_TYPE c), (h, c)) \
    F(required, void *, lh_retrieve, (LHASH *lh, const void *data), (lh, data)) \
    F(required, int, MD4_Final, (unsigned char *md, MD4_CTX *c), (md, c)) \
    F(required, int, MD4_Init, (MD4_CTX *c), (c)) \
    F(required, int, MD4_Update, (MD4_CTX *c, const void *data, size_t len), (c, data, len)) \
    F(required, int, MD5_Final, (unsigned char *md, MD5_CTX *c), (md, c)) \
    F(required, int, MD5_Init, (MD5_CTX *c), (c)) \
    F(required, int, MD5_Update, (MD5_CTX *c, const void *data, size_t len), (c, data, len)) \
    F(required, int, OBJ_add_object, (const ASN1_OBJECT *obj), (obj)) \
    F(required, const char *, OBJ_bsearch, (const char *key, const char *base, int num, int size, obj_bsearch_cmp cmp), (key, base, num, size, cmp)) \
    F(required, int, OBJ_cmp, (const ASN1_OBJECT *a, const ASN1_OBJECT *b), (a, b)) \
    F(required, int, OBJ_NAME_add, (const char *name, int type, const char *data), (name, type, data)) \
    F(required, int, OBJ_new_nid, (int num), (num)) \
    F(required, ASN1_OBJECT *, OBJ_nid2obj, (int n), (n)) \
    F(required, int, OBJ_obj2nid, (const ASN1_OBJECT *o), (o)) \
    F(required, void, OPENSSL_add_all_algorithms_noconf, (void), ()) \
    F(required, void, OpenSSL_add_all_digests, (void), ()) \
    F(required, void, OPENSSL_cleanse, (void *ptr, size_t len), (ptr, len)) \
    F(required, void, OpenSSLDie, (const char *file, int line, const char *assertion), (file, line, assertion)) \
    F(required, int, OPENSSL_DIR_end, (OPENSSL_DIR_CTX **ctx), (ctx)) \
    F(required, const char *, OPENSSL_DIR_read, (OPENSSL_DIR_CTX **ctx, const char *directory), (ctx, directory)) \
    F(required, DH *, PEM_read_bio_DHparams, (BIO *bp, DH **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, EVP_PKEY *, PEM_read_bio_PrivateKey, (BIO *bp, EVP_PKEY **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, EVP_PKEY *, PEM_read_bio_PUBKEY, (BIO *bp, EVP_PKEY **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, RSA *, PEM_read_bio_RSAPrivateKey, (BIO *bp, RSA **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, X509 *, PEM_read_bio_X509, (BIO *bp, X509 **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, X509_CRL *, PEM_read_bio_X509_CRL, (BIO *bp, X509_CRL **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, X509 *, PEM_read_bio_X509_AUX, (BIO *bp, X509 **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, X509 *, PEM_read_X509, (FILE *fp, X509 **x, pem_password_cb *cb, void *u), (fp, x, cb, u)) \
    F(required, int, PEM_write_bio_PKCS8PrivateKey, (BIO *bp, EVP_PKEY *x, const EVP_CIPHER *enc, char *kstr, int klen, pem_password_cb *cb, void *u), (bp, x, enc, kstr, klen, cb, u)) \
    F(required, int, PEM_write_bio_PUBKEY, (BIO *bp, EVP_PKEY *x), (bp, x)) \
    F(required, int, PEM_write_bio_X509, (BIO *bp, X509 *x), (bp, x)) \
    F(required, int, PEM_write_bio_X509_REQ, (BIO *bp, X509_REQ *x), (bp, x)) \
    F(required, void, pitem_free, (pitem *item), (item)) \
    F(required, pitem *, pitem_new, (unsigned char *prio64be, void *data), (prio64be, data)) \
    F(required, void, PKCS12_free, (PKCS12 *a), (a)) \
    F(required, int, PKCS12_parse, (PKCS12 *p12, const char *pass, EVP_PKEY **pkey, X509 **cert, STACK **ca), (p12, pass, pkey, cert, ca)) \
    F(required, void, PKCS12_PBE_add, (void), ()) \
    F(required, int, PKCS7_add_certificate, (PKCS7 *p7, X509 *x509), (p7, x509)) \
    F(required, int, PKCS7_add_crl, (PKCS7 *p7, X509_CRL *x509), (p7, x509)) \
    F(required, PKCS7_RECIP_INFO *, PKCS7_add_recipient, (PKCS7 *p7, X509 *x509), (p7, x509)) \
    F(required, int, PKCS7_add_signer, (PKCS7 *p7, PKCS7_SIGNER_INFO *p7i), (p7, p7i)) \
    F(required, long, PKCS7_ctrl, (PKCS7 *p7, int cmd, long larg, char *parg), (p7, cmd, larg, parg)) \
    F(required, BIO *, PKCS7_dataDecode, (PKCS7 *p7, EVP_PKEY *pkey, BIO *in_bio, X509 *pcert), (p7, pkey, in_bio, pcert)) \
    F(required, int, PKCS7_dataFinal, (PKCS7 *p7, BIO *bio), (p7, bio)) \
    F(required, BIO *, PKCS7_dataInit, (PKCS7 *p7, BIO *bio), (p7, bio)) \
    F(required, int, PKCS7_decrypt, (PKCS7 *p7, EVP_PKEY *pkey, X509 *cert, BIO *data, int flags), (p7, pkey, cert, data, flags)) \
    F(required, PKCS7 *, PKCS7_dup, (PKCS7 *p7), (p7)) \
    F(required, PKCS7 *, PKCS7_encrypt, (STACK *certs, BIO *in, const EVP_CIPHER *cipher, int flags), (certs, in, cipher, flags)) \
    F(required, PKCS7_ENVELOPE *, PKCS7_ENVELOPE_new, (void), ()) \
    F(required, void, PKCS7_free, (PKCS7 *a), (a)) \
    F(required, STACK *, PKCS7_get0_signers, (PKCS7 *p7, STACK *certs, int flags), (p7, certs, flags)) \
    F(required, ASN1_TYPE *, PKCS7_get_signed_attribute, (PKCS7_SIGNER_INFO *si, int nid), (si, nid)) \
    F(required, STACK *, PKCS7_get_signer_info, (PKCS7 *p7), (p7)) \
    F(required, PKCS7 *, PKCS7_new, (void), ()) \
    F(required, void, PKCS7_RECIP_INFO_free, (PKCS7_RECIP_INFO *a), (a)) \
    F(required, int, PKCS7_set_cipher, (PKCS7 *p7, const EVP_CIPHER *cipher), (p7, cipher)) \
    F(required, int, PKCS7_set_type, (PKCS7 *p7, int type), (p7, type)) \
    F(required, PKCS7 *, PKCS7_sign, (X509 *signcert, EVP_PKEY *pkey, STACK *certs, BIO *data, int flags), (signcert, pkey, certs, data, flags)) \
    F(required, int, PKCS7_signatureVerify, (BIO *bio, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *x509), (bio, p7, si, x509)) \
    F(required, pitem *, pqueue_find, (pqueue pq, unsigned char *prio64be), (pq, prio64be)) \
    F(required, void, pqueue_free, (pqueue pq), (pq)) \
    F(required, pitem *, pqueue_insert, (pqueue pq, pitem *item), (pq, item)) \
    F(required, pitem *, pqueue_iterator, (pqueue pq), (pq)) \
    F(required, pqueue, pqueue_new, (void), ()) \
    F(required, pitem *, pqueue_next, (piterator *iter), (iter)) \
    F(required, pitem *, pqueue_peek, (pqueue pq), (pq)) \
    F(required, pitem *, pqueue_pop, (pqueue pq), (pq)) \
    F(required, void, RAND_add, (const void *buf, int num, double entropy), (buf, num, entropy)) \
    F(required, int, RAND_bytes, (unsigned char *buf, int num), (buf, num)) \
    F(required, int, RAND_egd, (const char *path), (path)) \
    F(required, const char *, RAND_file_name, (char *file, size_t num), (file, num)) \
    F(required, int, RAND_load_file, (const char *file, long max_bytes), (file, max_bytes)) \
    F(required, int, RAND_poll, (void), ()) \
    F(required, int, RAND_pseudo_bytes, (unsigned char *buf, int num), (buf, num)) \
    F(required, int, RAND_set_rand_method, (const RAND_METHOD *meth), (meth)) \
    F(required, int, RAND_status, (void), ()) \
    F(required, int, RSA_flags, (const RSA *r), (r)) \
    F(required, void, RSA_free, (RSA *r), (r)) \
    F(required, RSA *, RSA_generate_key, (int bits, unsigned long e, gen_cb_098 callback, void *cb_arg), (bits, e, callback, cb_arg)) \
    F(required, int, RSA_generate_key_ex, (RSA *rsa, int bits, BIGNUM *e, BN_GENCB *cb), (rsa, bits, e, cb)) \
    F(required, RSA *, RSA_new, (void), ()) \
    F(required, int, RSA_private_decrypt, (int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding), (flen, from, to, rsa, padding)) \
    F(required, RSA *, RSAPrivateKey_dup, (RSA *rsa), (rsa)) \
    F(required, int, RSA_public_encrypt, (int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding), (flen, from, to, rsa, padding)) \
    F(required, int, RSA_sign, (int type, const unsigned char *m, unsigned int m_length, unsigned char *sigret, unsigned int *siglen, RSA *rsa), (type, m, m_length, sigret, siglen, rsa)) \
    F(required, int, RSA_size, (const RSA *rsa), (rsa)) \
    F(required, int, RSA_up_ref, (RSA *r), (r)) \
    F(required, int, RSA_verify, (int type, const unsigned char *m, unsigned int m_length, unsigned char *sigbuf, unsigned int siglen, RSA *rsa), (type, m, m_length, sigbuf, siglen, rsa)) \
    F(required, unsigned char *, SHA1, (const unsigned char *d, size_t n, unsigned char *md), (d, n, md)) \
    F(required, char *, sk_delete, (STACK *st, int loc), (st, loc)) \
    F(required, char *, sk_delete_ptr, (STACK *st, char *p), (st, p)) \
    F(required, STACK *, sk_dup, (STACK *st), (st)) \
    F(required, void, sk_sort, (STACK *st), (st)) \
    F(required, int, sk_find, (STACK *st, char *data), (st, data)) \
    F(required, void, sk_free, (STACK *st), (st)) \
    F(required, STACK *, sk_new, (sk_cmp_func cmp), (cmp)) \
    F(required, STACK *, sk_new_null, (void), ()) \
    F(required, int, sk_num, (const STACK *st), (st)) \
    F(required, char *, sk_pop, (STACK *st), (st)) \
    F(required, void, sk_pop_free, (STACK *st, sk_free_func func), (st, func)) \
    F(required, int, sk_push, (STACK *st, char *data), (st, data)) \
    F(required, char *, sk_set, (STACK *st, int i, char *value), (st, i, value)) \
    F(required, char *, sk_shift, (STACK *st), (st)) \
    F(required, int, sk_unshift, (STACK *st, char *data), (st, data)) \
    F(required, char *, sk_value, (const STACK *st, int i), (st, i)) \
    F(required, void, sk_zero, (STACK *st), (st)) \
    F(required, unsigned long, SSLeay, (void), ()) \
    F(required, const char *, SSLeay_version, (int type), (type)) \
    F(required, UI_METHOD *, UI_OpenSSL, (void), ()) \
    F(required, int, X509_add_ext, (X509 *x, X509_EXTENSION *ex, int loc), (x, ex, loc)) \
    F(required, X509_ATTRIBUTE *, X509_ATTRIBUTE_create, (int nid, int atrtype, void *value), (nid, atrtype, value)) \
    F(required, X509_ATTRIBUTE *, X509_ATTRIBUTE_dup, (X509_ATTRIBUTE *xa), (xa)) \
    F(required, void, X509_ATTRIBUTE_free, (X509_ATTRIBUTE *a), (a)) \
    F(required, X509_ATTRIBUTE *, X509_ATTRIBUTE_new, (void), ()) \
    F(required, int, X509_certificate_type, (X509 *x, EVP_PKEY *pubkey), (x, pubkey)) \
    F(required, int, X509_check_issued, (X509 *issuer, X509 *subject), (issuer, subject)) \
    F(required, int, X509_check_private_key, (X509 *x509, EVP_PKEY *pkey), (x509, pkey)) \
    F(required, int, X509_check_purpose, (X509 *x, int id, int ca), (x, id, ca)) \
    F(required, int, X509_cmp, (const X509 *a, const X509 *b), (a, b)) \
    F(required, int, X509_CRL_add0_revoked, (X509_CRL *crl, X509_REVOKED *rev), (crl, rev)) \
    F(required, int, X509_CRL_add_ext, (X509_CRL *x, X509_EXTENSION *ex, int loc), (x, ex, loc)) \
    F(required, int, X509_CRL_cmp, (const X509_CRL *a, const X509_CRL *b), (a, b)) \
    F(required, X509_EXTENSION *, X509_CRL_delete_ext, (X509_CRL *x, int loc), (x, loc)) \
    F(required, X509_CRL *, X509_CRL_dup, (X509_CRL *crl), (crl)) \
    F(required, void, X509_CRL_free, (X509_CRL *a), (a)) \
    F(required, X509_EXTENSION *, X509_CRL_get_ext, (X509_CRL *x, int loc), (x, loc)) \
    F(required, int, X509_CRL_get_ext_count, (X509_CRL *x), (x)) \
    F(required, void *, X509_CRL_get_ext_d2i, (X509_CRL *x, int nid, int *crit, int *idx), (x, nid, crit, idx)) \
    F(required, void, X509_CRL_INFO_free, (X509_CRL_INFO *a), (a)) \
    F(required, X509_CRL_INFO *, X509_CRL_INFO_new, (void), ()) \
    F(required, X509_CRL *, X509_CRL_new, (void), ()) \
    F(required, int, X509_CRL_set_issuer_name, (X509_CRL *x, X509_NAME *name), (x, name)) \
    F(required, int, X509_CRL_set_lastUpdate, (X509_CRL *x, ASN1_TIME *tm), (x, tm)) \
    F(required, int, X509_CRL_sign, (X509_CRL *x, EVP_PKEY *pkey, const EVP_MD *md), (x, pkey, md)) \
    F(required, int, X509_CRL_sort, (X509_CRL *crl), (crl)) \
    F(required, int, X509_CRL_verify, (X509_CRL *a, EVP_PKEY *r), (a, r)) \
    F(required, X509_EXTENSION *, X509_delete_ext, (X509 *x, int loc), (x, loc)) \
    F(required, int, X509_digest, (const X509 *data, const EVP_MD *type, unsigned char *md, unsigned int *len), (data, type, md, len)) \
    F(required, X509 *, X509_dup, (X509 *x509), (x509)) \
    F(required, X509_EXTENSION *, X509_EXTENSION_dup, (X509_EXTENSION *ex), (ex)) \
    F(required, void, X509_EXTENSION_free, (X509_EXTENSION *a), (a)) \
    F(required, int, X509_EXTENSION_get_critical, (X509_EXTENSION *ex), (ex)) \
    F(required, ASN1_OBJECT *, X509_EXTENSION_get_object, (X509_EXTENSION *ex), (ex)) \
    F(required, X509 *, X509_find_by_issuer_and_serial, (STACK *sk, X509_NAME *name, ASN1_INTEGER *serial), (sk, name, serial)) \
    F(required, void, X509_free, (X509 *a), (a)) \
    F(required, X509_EXTENSION *, X509_get_ext, (X509 *x, int loc), (x, loc)) \
    F(required, int, X509_get_ext_by_NID, (X509 *x, int nid, int lastpos), (x, nid, lastpos)) \
    F(required, int, X509_get_ext_count, (X509 *x), (x)) \
    F(required, void *, X509_get_ext_d2i, (X509 *x, int nid, int *crit, int *idx), (x, nid, crit, idx)) \
    F(required, X509_NAME *, X509_get_issuer_name, (X509 *a), (a)) \
    F(required, EVP_PKEY *, X509_get_pubkey, (X509 *x), (x)) \
    F(required, ASN1_INTEGER *, X509_get_serialNumber, (X509 *x), (x)) \
    F(required, X509_NAME *, X509_get_subject_name, (X509 *a), (a)) \
    F(required, ASN1_TIME *, X509_gmtime_adj, (ASN1_TIME *s, long adj), (s, adj)) \
    F(required, int, X509_load_crl_file, (X509_LOOKUP *ctx, const char *file, int type), (ctx, file, type)) \
    F(required, X509_LOOKUP_METHOD *, X509_LOOKUP_file, (void), ()) \
    F(required, int, X509_NAME_add_entry_by_NID, (X509_NAME *name, int nid, int type, unsigned char *bytes, int len, int loc, int set), (name, nid, type, bytes, len, loc, set)) \
    F(required, int, X509_NAME_cmp, (const X509_NAME *a, const X509_NAME *b), (a, b)) \
    F(required, X509_NAME *, X509_NAME_dup, (X509_NAME *xn), (xn)) \
    F(required, ASN1_STRING *, X509_NAME_ENTRY_get_data, (X509_NAME_ENTRY *ne), (ne)) \
    F(required, void, X509_NAME_free, (X509_NAME *a), (a)) \
    F(required, X509_NAME_ENTRY *, X509_NAME_get_entry, (X509_NAME *name, int loc), (name, loc)) \
    F(required, int, X509_NAME_get_index_by_NID, (X509_NAME *name, int nid, int lastpos), (name, nid, lastpos)) \
    F(required, X509_NAME *, X509_NAME_new, (void), ()) \
    F(required, int, X509_NAME_print_ex, (BIO *out, X509_NAME *nm, int indent, unsigned long flags), (out, nm, indent, flags)) \
    F(required, X509 *, X509_new, (void), ()) \
    F(required, X509_OBJECT *, X509_OBJECT_retrieve_match, (STACK *h, X509_OBJECT *x), (h, x)) \
    F(required, int, X509_print_ex, (BIO *bp, X509 *x, unsigned long nmflag, unsigned long cflag), (bp, x, nmflag, cflag)) \
    F(required, int, X509_REVOKED_get_ext_by_critical, (X509_REVOKED *x, int crit, int lastpos), (x, crit, lastpos)) \
    F(required, int, X509_set_issuer_name, (X509 *x, X509_NAME *name), (x, name)) \
    F(required, int, X509_set_notAfter, (X509 *x, ASN1_TIME *tm), (x, tm)) \
    F(required, int, X509_set_notBefore, (X509 *x, ASN1_TIME *tm), (x, tm)) \
    F(required, int, X509_set_pubkey, (X509 *x, EVP_PKEY *pkey), (x, pkey)) \
    F(required, int, X509_set_serialNumber, (X509 *x, ASN1_INTEGER *serial), (x, serial)) \
    F(required, int, X509_set_subject_name, (X509 *x, X509_NAME *name), (x, name)) \
    F(required, int, X509_set_version, (X509 *x, long version), (x, version)) \
    F(required, int, X509_sign, (X509 *x, EVP_PKEY *pkey, const EVP_MD *md), (x, pkey, md)) \
    F(required, int, X509_STORE_add_cert, (X509_STORE *ctx, X509 *x), (ctx, x)) \
    F(required, int, X509_STORE_add_crl, (X509_STORE *ctx, X509_CRL *x), (ctx, x)) \
    F(required, X509_LOOKUP *, X509_STORE_add_lookup, (X509_STORE *v, X509_LOOKUP_METHOD *m), (v, m)) \
    F(required, void, X509_STORE_CTX_cleanup, (X509_STORE_CTX *ctx), (ctx)) \
    F(required, X509_VERIFY_PARAM *, X509_STORE_CTX_get0_param, (X509_STORE_CTX *ctx), (ctx)) \
    F(required, STACK *, X509_STORE_CTX_get_chain, (X509_STORE_CTX *ctx), (ctx)) \
    F(required, int, X509_STORE_CTX_get_error, (X509_STORE_CTX *ctx), (ctx)) \
    F(required, int, X509_STORE_CTX_get_error_depth, (X509_STORE_CTX *ctx), (ctx)) \
    F(required, X509 *, X509_STORE_CTX_get_current_cert, (X509_STORE_CTX *ctx), (ctx)) \
    F(required, int, X509_STORE_CTX_get_ex_new_index, (long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func), (argl, argp, new_func, dup_func, free_func)) \
    F(required, int, X509_STORE_CTX_init, (X509_STORE_CTX *ctx, X509_STORE *store, X509 *x509, STACK *chain), (ctx, store, x509, chain)) \
    F(required, int, X509_STORE_CTX_set_default, (X509_STORE_CTX *ctx, const char *name), (ctx, name)) \
    F(required, int, X509_STORE_CTX_set_ex_data, (X509_STORE_CTX *ctx, int idx, void *data), (ctx, idx, data)) \
    F(required, int, X509_STORE_CTX_set_purpose, (X509_STORE_CTX *ctx, int purpose), (ctx, purpose)) \
    F(required, void, X509_STORE_CTX_set_verify_cb, (X509_STORE_CTX *ctx, x509_verify_cb verify_cb), (ctx, verify_cb)) \
    F(required, void, X509_STORE_free, (X509_STORE *v), (v)) \
    F(required, int, X509_STORE_get_by_subject, (X509_STORE_CTX *vs, int type, X509_NAME *name, X509_OBJECT *ret), (vs, type, name, ret)) \
    F(required, int, X509_STORE_load_locations, (X509_STORE *ctx, const char *file, const char *dir), (ctx, file, dir)) \
    F(required, X509_STORE *, X509_STORE_new, (void), ()) \
    F(required, int, X509_STORE_set1_param, (X509_STORE *ctx, X509_VERIFY_PARAM *pm), (ctx, pm)) \
    F(required, int, X509_STORE_set_default_paths, (X509_STORE *ctx), (ctx)) \
    F(required, int, X509_STORE_set_flags, (X509_STORE *ctx, unsigned long flags), (ctx, flags)) \
    F(required, STACK *, X509v3_add_ext, (STACK **x, X509_EXTENSION *ex, int loc), (x, ex, loc)) \
    F(required, int, X509V3_add_standard_extensions, (void), ()) \
    F(required, int, X509V3_EXT_add, (X509V3_EXT_METHOD *ext), (ext)) \
    F(required, void *, X509V3_EXT_d2i, (X509_EXTENSION *ext), (ext)) \
    F(required, X509_EXTENSION *, X509V3_EXT_i2d, (int ext_nid, int crit, void *ext_struc), (ext_nid, crit, ext_struc)) \
    F(required, int, X509V3_EXT_print, (BIO *out, X509_EXTENSION *ext, unsigned long flag, int indent), (out, ext, flag, indent)) \
    F(required, void *, X509V3_get_d2i, (STACK *x, int nid, int *crit, int *idx), (x, nid, crit, idx)) \
    F(required, int, X509v3_get_ext_by_critical, (const STACK *x, int crit, int lastpos), (x, crit, lastpos)) \
    F(required, int, X509_verify, (X509 *a, EVP_PKEY *r), (a, r)) \
    F(required, int, X509_verify_cert, (X509_STORE_CTX *ctx), (ctx)) \
    F(required, const char *, X509_verify_cert_error_string, (long n), (n)) \
    F(required, void, X509_VERIFY_PARAM_free, (X509_VERIFY_PARAM *param), (param)) \
    F(required, int, X509_VERIFY_PARAM_get_depth, (const X509_VERIFY_PARAM *param), (param)) \
    F(required, int, X509_VERIFY_PARAM_inherit, (X509_VERIFY_PARAM *to, const X509_VERIFY_PARAM *from), (to, from)) \
    F(required, int, X509_VERIFY_PARAM_set1, (X509_VERIFY_PARAM *to, const X509_VERIFY_PARAM *from), (to, from)) \
    F(required, X509_VERIFY_PARAM *, X509_VERIFY_PARAM_new, (void), ()) \
    F(required, void, X509_VERIFY_PARAM_set_depth, (X509_VERIFY_PARAM *param, int depth), (param, depth)) \
    F(required, int, X509_VERIFY_PARAM_set_purpose, (X509_VERIFY_PARAM *param, int purpose), (param, purpose)) \
    F(required, int, X509_VERIFY_PARAM_set_trust, (X509_VERIFY_PARAM *param, int trust), (param, trust)) \
    F(required, BIO_METHOD *, BIO_f_cipher, (void), ()) \
    F(required, void, BIO_set_cipher, (BIO *b, const EVP_CIPHER *c, const unsigned char *k, const unsigned char *i, int enc), (b, c, k, i, enc)) \
    F(required, int, X509_NAME_entry_count, (X509_NAME *name), (name)) \
    F(required, char *, X509_NAME_oneline, (X509_NAME *a, char *buf, int size), (a, buf, size)) \
    F(required, PKCS7 *, SMIME_read_PKCS7, (BIO *bio, BIO **bcont), (bio, bcont)) \
    F(required, int, SMIME_write_PKCS7, (BIO *bio, PKCS7 *p7, BIO *data, int flags), (bio, p7, data, flags)) \
    F(required, void, PKCS7_SIGNER_INFO_free, (PKCS7_SIGNER_INFO *a), (a)) \
    F(required, PKCS7_SIGNER_INFO *, PKCS7_SIGNER_INFO_new, (void), ()) \
    F(required, int, i2d_PKCS7_SIGNER_INFO, (PKCS7_SIGNER_INFO *a, unsigned char **pp), (a, pp)) \
    F(required, int, PKCS7_SIGNER_INFO_set, (PKCS7_SIGNER_INFO *p7i, X509 *x509, EVP_PKEY *pkey, const EVP_MD *dgst), (p7i, x509, pkey, dgst)) \
    F(required, PKCS7_SIGNER_INFO *, d2i_PKCS7_SIGNER_INFO, (PKCS7_SIGNER_INFO **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, int, ASN1_item_i2d, (ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it), (val, out, it)) \
    F(required, ASN1_VALUE *, ASN1_item_d2i, (ASN1_VALUE **val, const unsigned char **in, long len, const ASN1_ITEM *it), (val, in, len, it)) \
    F(required, int, X509_cmp_current_time, (ASN1_TIME *s), (s)) \
    F(required, X509_REVOKED *, X509_REVOKED_new, (void), ()) \
    F(required, void, X509_REVOKED_free, (X509_REVOKED *a), (a)) \
    F(required, int, X509_REVOKED_set_serialNumber, (X509_REVOKED *x, ASN1_INTEGER *serial), (x, serial)) \
    F(required, int, X509_REVOKED_set_revocationDate, (X509_REVOKED *r, ASN1_TIME *tm), (r, tm)) \
    F(required, void, X509V3_set_ctx, (X509V3_CTX *ctx, X509 *issuer, X509 *subject, X509_REQ *req, X509_CRL *crl, int flags), (ctx, issuer, subject, req, crl, flags)) \
    F(required, X509_EXTENSION *, X509V3_EXT_conf_nid, (LHASH *conf, X509V3_CTX *ctx, int ext_nid, char *value), (conf, ctx, ext_nid, value)) \
    F(required, void, X509_REQ_free, (X509_REQ *a), (a)) \
    F(required, X509_REQ *, X509_REQ_new, (void), ()) \
    F(required, X509_REQ *, PEM_read_bio_X509_REQ, (BIO *bp, X509_REQ **x, pem_password_cb *cb, void *u), (bp, x, cb, u)) \
    F(required, int, X509_REQ_sign, (X509_REQ *x, EVP_PKEY *pkey, const EVP_MD *md), (x, pkey, md)) \
    F(required, int, X509_REQ_set_pubkey, (X509_REQ *x, EVP_PKEY *pkey), (x, pkey)) \
    F(required, EVP_PKEY *, X509_REQ_get_pubkey, (X509_REQ *req), (req)) \
    F(required, int, X509_REQ_set_subject_name, (X509_REQ *req, X509_NAME *name), (req, name)) \
    F(required, int, X509_REQ_set_version, (X509_REQ *x, long version), (x, version)) \
    F(required, const ASN1_ITEM *, PKCS7_ATTR_SIGN_it, (void), ()) \
    F(required, int, i2d_OCSP_RESPID, (OCSP_RESPID *a, unsigned char **pp), (a, pp)) \
    F(required, OCSP_RESPID *, d2i_OCSP_RESPID, (OCSP_RESPID **a, const unsigned char **pp, long length), (a, pp, length)) \
    F(required, void, OCSP_RESPID_free, (OCSP_RESPID *a), (a)) \
    F(optional, int, pqueue_size, (pqueue pq), (pq)) \
    /* end of list */
// clang-format on

// Positions in binding order: VtlCryptoIndex_<name>, VtlCryptoIndexCount.
#define VTL_CRYPTO_INDEX_F_(kind, ret, name, params, args) VtlCryptoIndex_##name,
// Variadic entries need their own macro because a V entry has four arguments where an F entry has
// five: there is no list of argument names, since an ellipsis cannot be passed on by name. The
// parameter list counts as one macro argument despite its commas, because it is wrapped in its own
// parentheses. Both macros expand to the same text, so a variadic function takes one position like
// any other: BIO_vprintf is 1, BIO_printf, a V entry, is 2, and BIO_vsnprintf is 3.
#define VTL_CRYPTO_INDEX_V_(kind, ret, name, params) VtlCryptoIndex_##name,
// Turns the list into numbers by letting the compiler count: no enumerator has an explicit value,
// so each is one more than the entry before it, starting at 0. This sits outside the __cplusplus
// block, so C code can use the positions too, while the table and helpers further down are for C++
// only. Inserting, removing or moving an entry renumbers everything after it, so code that uses
// these numbers must be rebuilt together with the list. The VtlCryptoIndex_ prefix is needed
// because these are unscoped enumerators, which would otherwise clash with the functions of the
// same names.
enum VtlCryptoIndex {
    // Each expansion ends in its own comma, so the whole list can stand directly before
    // VtlCryptoIndexCount with no separator. As the last enumerator without a value,
    // VtlCryptoIndexCount equals the number of entries, F and V, required and optional together.
    // The last valid position is therefore VtlCryptoIndexCount - 1, which pqueue_size holds in
    // this list. Anything placed after VtlCryptoIndexCount, or an explicit value given to an
    // enumerator, would break its use as an array size below.
    VTL_CRYPTO_BINDINGS(VTL_CRYPTO_INDEX_F_, VTL_CRYPTO_INDEX_V_) VtlCryptoIndexCount
};
#undef VTL_CRYPTO_INDEX_F_
#undef VTL_CRYPTO_INDEX_V_

#ifdef __cplusplus
#include <cstddef>

// The enumerators must be spelled exactly like the first argument of the list entries, because the
// table macros write that argument straight after VtlCryptoKind:: to form the value. A misspelt
// kind in the list therefore fails to compile here instead of producing a wrong row. A new kind
// needs an enumerator here and a decision in VtlCryptoExported, which treats whatever is not
// required as present only for the default library. For the same reason, a macro named required or
// optional defined before this point would break the table.
enum class VtlCryptoKind { required, optional };

// One row of the table below. It holds neither the function's signature nor its position: the
// position is the row's index in the array, and the signature exists only in the list macro. The
// rows are filled by position within the braces, name first and kind second, so the order of these
// two fields has to match the two ENTRY macros.
struct VtlCryptoBinding {
    // Points to a string literal made from the entry's name, so it is null-terminated, lasts for
    // the whole run of the program and must not be freed. The text is the exact identifier from
    // the list, with its case kept: OpenSSLDie and OPENSSL_cleanse stay as they are written there.
    const char* name;
    // Says which of the two libraries has the function. VtlCryptoCount filters rows on it, and
    // VtlCryptoExported turns it into a yes or no for a given FIPS flag.
    VtlCryptoKind kind;
};

// The names and kinds, in binding order.
#define VTL_CRYPTO_ENTRY_F_(kind, ret, name, params, args) {#name, VtlCryptoKind::kind},
// Stringizing with # uses the argument as it is spelled in the list, without expanding it first,
// so even if a header defines a macro with the name of a listed function, the row keeps the listed
// name. The kind is different: it is neither stringized nor pasted, so it is macro-expanded before
// use. For BIO_printf this macro gives {"BIO_printf", VtlCryptoKind::required}, followed by the
// comma that separates it from the next row.
#define VTL_CRYPTO_ENTRY_V_(kind, ret, name, params) {#name, VtlCryptoKind::kind},
// Row i describes the function whose enumerator has the value i, because the enum and this array
// expand the same list in the same order. For example,
// kVtlCryptoBindings[VtlCryptoIndex_BIO_printf] is row 2 and its name is "BIO_printf". The bound
// is written out as VtlCryptoIndexCount, so more rows than positions would not compile. Being
// constexpr, the table can be read during compilation, as VtlCryptoCount needs for a constant
// result; being inline, it can be defined in a header that several source files include, and they
// all share one array. The comma after the last row is allowed in an initializer list.
inline constexpr VtlCryptoBinding kVtlCryptoBindings[VtlCryptoIndexCount] = {
    VTL_CRYPTO_BINDINGS(VTL_CRYPTO_ENTRY_F_, VTL_CRYPTO_ENTRY_V_)};
#undef VTL_CRYPTO_ENTRY_F_
#undef VTL_CRYPTO_ENTRY_V_

// Counts the rows of one kind by walking the whole table, so the number follows the list without
// being written down anywhere. With a constant argument the result can be used in a static_assert
// or as an array size. The two kinds share out all the rows, so the count for required plus the
// count for optional equals VtlCryptoIndexCount. In this list pqueue_size is the one optional
// entry, so optional gives 1 and required gives VtlCryptoIndexCount - 1. These are also the export
// numbers: the default library has both groups, the FIPS one just the required group.
constexpr std::size_t VtlCryptoCount(VtlCryptoKind kind) {
    // The initial value is required for more than a correct sum: before C++20 a constexpr function
    // may not declare an uninitialized variable. It is also the result for a kind that no row
    // carries.
    std::size_t count = 0;
    // Looks at every row instead of stopping at the first one of another kind, so the count stays
    // right wherever optional entries stand in the list. The rows are taken by reference, so none
    // is copied.
    for (const VtlCryptoBinding& binding : kVtlCryptoBindings) {
        // The comparison binds tighter than the conditional, and the assignment comes last, so
        // this reads as count += ((binding.kind == kind) ? 1 : 0). A matching row adds 1 and
        // another row adds 0.
        count += binding.kind == kind ? 1 : 0;
    }
    // This is a number of rows, not a position. It can serve as the end of the required positions
    // just as long as the optional entries stay at the end of the list, as pqueue_size does now;
    // an optional entry placed among the required ones would leave the count right but make such a
    // range wrong.
    return count;
}

// Whether the library of the FIPS flag (non-zero: libVTLcrypto_1_0_0_1) or of
// the default (libVTLcrypto_1_0_0_4) exports an entry.
constexpr bool VtlCryptoExported(VtlCryptoKind kind, int fips) {
    // A required entry gives true whatever the flag is, and the flag is then not looked at. An
    // optional one depends on the flag alone: pqueue_size gives true for fips 0 and false for fips
    // 1, and also for any other non-zero value such as -1, since the test is against zero and not
    // against 1. Code that picks functions by this rule has to pass the same flag that chose the
    // library, or it would expect pqueue_size from a library that does not export it, or skip it
    // in one that does.
    return kind == VtlCryptoKind::required || fips == 0;
}

// Pins the start of the numbering at compile time, in C++ builds: an entry put in front of
// sk_set_cmp_func would make its position 1 and stop the build. It checks the first position
// alone, so an entry added in the middle moves all the later ones without failing here. For
// instance, a new entry between BIO_vprintf and BIO_printf would move BIO_printf from 2 to 3 and
// leave this check satisfied. Adding an entry after the current last one keeps the existing
// positions as they are and raises just VtlCryptoIndexCount.
static_assert(VtlCryptoIndex_sk_set_cmp_func == 0, "the list begins with sk_set_cmp_func");
#endif
