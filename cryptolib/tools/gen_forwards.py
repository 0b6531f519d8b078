#!/usr/bin/env python3
"""Writes, from the binding list, the library's generated sources:
  forwards.cpp     the entries that pass straight on to the OpenSSL 3 function
                   of the same name (every entry not in HAND_WRITTEN);
  o3_forwarded.h   the OpenSSL 3 functions that forwards.cpp calls;
  o3_functions.h   the OpenSSL 3 functions that the hand-written files call.
The build runs it (cryptolib/CMakeLists.txt):
    gen_forwards.py BINDINGS_DIR SOURCE_DIR OUTPUT_DIR
"""
import glob
import os
import re
import sys

BINDINGS, SOURCES, OUTPUT = sys.argv[1:4]
LIST = os.path.join(BINDINGS, "CryptoBindingList.h")
TYPES = os.path.join(BINDINGS, "Crypto098.h")

# Entries implemented by hand in the other files of cryptolib/src.
HAND_WRITTEN = set("""
sk_set_cmp_func sk_delete sk_delete_ptr sk_dup sk_sort sk_find sk_free sk_new sk_new_null sk_num
sk_pop sk_pop_free sk_push sk_set sk_shift sk_unshift sk_value sk_zero
BIO_vprintf BIO_printf BIO_vsnprintf BIO_snprintf BIO_ctrl BIO_write BIO_puts BIO_read BIO_gets
BIO_callback_ctrl BIO_set_cipher BIO_int_ctrl
ERR_add_error_data ERR_clear_error ERR_error_string ERR_error_string_n ERR_free_strings
ERR_func_error_string ERR_get_error ERR_get_error_line ERR_load_crypto_strings ERR_load_strings
ERR_peek_error ERR_peek_last_error ERR_put_error ERR_reason_error_string ERR_remove_state
ERR_set_error_data
asn1_add_error asn1_const_Finish asn1_GetSequence ASN1_STRING_to_UTF8 d2i_ASN1_SET i2d_ASN1_SET
i2d_ASN1_BIT_STRING i2d_ASN1_INTEGER i2d_ASN1_OBJECT i2d_ASN1_OCTET_STRING i2d_DHparams
i2d_PKCS7_RECIP_INFO i2d_PrivateKey i2d_X509 i2d_X509_ALGOR i2d_X509_CRL i2d_X509_CRL_INFO
i2d_X509_NAME i2d_X509_PUBKEY i2d_PKCS7_SIGNER_INFO ASN1_item_i2d i2d_OCSP_RESPID
VTL_FIPS_mode_set FIPS_mode FIPS_selftest_failed
BUF_MEM_free BUF_MEM_grow BUF_MEM_grow_clean BUF_MEM_new BUF_strlcat BUF_strdup BUF_strndup BUF_memdup
CRYPTO_add_lock CRYPTO_cleanup_all_ex_data CRYPTO_dup_ex_data CRYPTO_free CRYPTO_free_ex_data
CRYPTO_get_ex_new_index CRYPTO_lock CRYPTO_malloc CRYPTO_mem_ctrl CRYPTO_new_ex_data
CRYPTO_num_locks CRYPTO_set_id_callback CRYPTO_set_locking_callback CRYPTO_set_mem_functions
CRYPTO_realloc
EVP_CIPHER_block_size EVP_CIPHER_CTX_block_size EVP_CIPHER_CTX_cipher EVP_CIPHER_CTX_cleanup
EVP_CIPHER_CTX_init EVP_CIPHER_CTX_key_length EVP_CIPHER_CTX_iv_length EVP_CIPHER_flags
EVP_CipherInit_ex EVP_CIPHER_iv_length EVP_CIPHER_key_length EVP_cleanup EVP_DecryptInit_ex
EVP_EncryptInit_ex EVP_EncryptUpdate EVP_EncryptFinal EVP_DecryptUpdate EVP_DecryptFinal EVP_Cipher
EVP_DigestFinal_ex EVP_DigestInit_ex EVP_DigestUpdate EVP_dss1 EVP_ecdsa EVP_get_cipherbyname EVP_idea_cbc
EVP_md2
EVP_MD_CTX_cleanup EVP_MD_CTX_copy_ex EVP_MD_CTX_init EVP_MD_CTX_md EVP_MD_CTX_set_flags
EVP_MD_size EVP_PKEY_bits EVP_PKEY_size EVP_SignFinal EVP_VerifyFinal EVP_add_cipher EVP_add_digest
HMAC_CTX_cleanup HMAC_CTX_init HMAC_CTX_set_flags HMAC_Final HMAC_Init_ex HMAC_Update
lh_delete lh_doall_arg lh_free lh_insert lh_new lh_retrieve
OBJ_bsearch OPENSSL_add_all_algorithms_noconf OpenSSL_add_all_digests OpenSSLDie
pitem_free pitem_new pqueue_find pqueue_free pqueue_insert pqueue_iterator pqueue_new pqueue_next
pqueue_peek pqueue_pop pqueue_size
RAND_egd RAND_poll RAND_status RAND_set_rand_method
SSLeay SSLeay_version ENGINE_cleanup
PKCS12_parse d2i_PKCS12_bio
X509_CRL_set_lastUpdate X509_set_notAfter X509_set_notBefore
X509_STORE_CTX_cleanup X509_STORE_CTX_get0_param X509_STORE_CTX_get_chain X509_STORE_CTX_get_error
X509_STORE_CTX_get_error_depth X509_STORE_CTX_get_current_cert X509_STORE_CTX_get_ex_new_index
X509_STORE_CTX_init X509_STORE_CTX_set_default X509_STORE_CTX_set_ex_data X509_STORE_CTX_set_purpose
X509_STORE_CTX_set_verify_cb X509_STORE_get_by_subject X509_verify_cert
X509V3_set_ctx X509V3_EXT_conf_nid X509V3_add_standard_extensions X509_NAME_oneline
PEM_write_bio_PKCS8PrivateKey PEM_write_bio_X509 PEM_write_bio_PUBKEY PEM_write_bio_X509_REQ
SMIME_write_PKCS7 i2d_PKCS7_bio
PEM_read_bio_X509 SHA1 PKCS7_decrypt SMIME_read_PKCS7 PKCS7_encrypt ENGINE_set_default
""".split())


def split_top(s):
    out, depth, cur = [], 0, ""
    for ch in s:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def main():
    types_text = open(TYPES).read()
    types = set(re.findall(r"typedef\s+[^;]*?\b(\w+)\s*(?:\[\d+\])?;", types_text))
    types |= set(re.findall(r"typedef\s+[^;(]*\(\s*\*\s*(\w+)\s*\)", types_text))
    types |= set(re.findall(r"typedef\s+\w+\s*\*?\s*(\w+)\s*\(", types_text))
    types |= set(re.findall(r"}\s*(\w+)\s*;", types_text))
    # Member names caught by the patterns above are not types.
    types = {t for t in types if t[0].isupper() or "_" in t or t in ("pitem", "pqueue", "piterator")}
    types -= {"BN_ULONG", "D", "pqueue_s"}

    def qualify(text):
        return re.sub(r"\b(\w+)\b", lambda m: "v098::" + m.group(1) if m.group(1) in types else m.group(1), text)

    entries = []
    for line in open(LIST):
        m = re.match(r"^\s+F\((.*)\) \\?$", line.rstrip())
        if not m:
            continue
        kind, ret, name, params, args = split_top(m.group(1))
        if kind not in ("required", "optional"):
            sys.exit("%s: %s has no kind" % (LIST, name))
        if name in HAND_WRITTEN:
            continue
        entries.append((qualify(ret), name, qualify(params), args))

    write(os.path.join(OUTPUT, "forwards.cpp"), forwards_text(entries))
    write(os.path.join(OUTPUT, "o3_forwarded.h"), forwarded_text(entries))
    write(os.path.join(OUTPUT, "o3_functions.h"), functions_text({e[1] for e in entries}))


def write(path, text):
    # Left alone when unchanged, so that nothing rebuilds without need.
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


def forwards_text(entries):
    text = "// Generated by cryptolib/tools/gen_forwards.py from the binding list: the\n"
    text += "// entries that pass their arguments straight to OpenSSL 3. Do not edit.\n\n"
    text += '#include "vtl_impl.h"\n\n'
    text += "// clang-format off\n"
    for ret, name, params, args in entries:
        text += "VTL_FORWARD(%s, %s, %s, %s)\n" % (ret, name, params, args)
    return text + "// clang-format on\n"


def forwarded_text(entries):
    text = "// Generated by cryptolib/tools/gen_forwards.py: the OpenSSL 3 functions that\n"
    text += "// forwards.cpp calls. Do not edit.\n#pragma once\n\n"
    text += "// clang-format off\n#define VTL_O3_FORWARDED(X) \\\n"
    for _, name, _, _ in entries:
        text += "    X(%s) \\\n" % name
    return text + "    /* end */\n// clang-format on\n"


def functions_text(forwarded):
    """The OpenSSL 3 functions that the hand-written files call as O3(name)."""
    names = set()
    for path in sorted(glob.glob(os.path.join(SOURCES, "*.cpp"))):
        code = re.sub(r"//[^\n]*", "", open(path).read())
        names |= set(re.findall(r"\bO3\((\w+)\)", code))
    names -= forwarded
    text = "// Generated by cryptolib/tools/gen_forwards.py: the OpenSSL 3 functions that\n"
    text += "// the hand-written entries call. Do not edit.\n#pragma once\n\n"
    text += "// clang-format off\n#define VTL_O3_FUNCTIONS(X) \\\n"
    for name in sorted(names):
        text += "    X(%s) \\\n" % name
    return text + "    /* end */\n// clang-format on\n"


main()
