#!/usr/bin/env python3
"""Writes a PKCS#12 file whose key can be seen only by decrypting the part
that holds it: one encrypted part (PBES2, PBKDF2-HMAC-SHA256 at 2048, AES-256)
with the certificate and the shrouded key, whose own derivation runs COUNT
times. No MAC, so the file is read with an empty password.

Usage: make-p12-nested-key.py CERT.pem KEY.pem COUNT OUT
"""
import os
import sys

from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography import x509
from der import encode


def integer(value):
    return encode(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


OID = {
    "data": "06092a864886f70d010701",
    "encryptedData": "06092a864886f70d010706",
    "pbes2": "06092a864886f70d01050d",
    "pbkdf2": "06092a864886f70d01050c",
    "hmacWithSHA256": "06082a864886f70d0209",
    "aes256cbc": "060960864801650304012a",
    "shroudedKeyBag": "060b2a864886f70d010c0a0102",
    "certBag": "060b2a864886f70d010c0a0103",
    "x509Certificate": "060a2a864886f70d01091601",
}
OID = {name: bytes.fromhex(value) for name, value in OID.items()}


def encrypt(data, count):
    """PBES2 with an empty password: the algorithm and the ciphertext."""
    salt, iv = os.urandom(16), os.urandom(16)
    key = PBKDF2HMAC(hashes.SHA256(), 32, salt, count).derive(b"")
    padder = padding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(padded) + encryptor.finalize()
    prf = encode(0x30, OID["hmacWithSHA256"] + b"\x05\x00")
    kdf = encode(0x30, OID["pbkdf2"] + encode(0x30, encode(0x04, salt) + integer(count) + prf))
    scheme = encode(0x30, OID["aes256cbc"] + encode(0x04, iv))
    return encode(0x30, OID["pbes2"] + encode(0x30, kdf + scheme)), ciphertext


def main():
    cert_path, key_path, count, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    cert = x509.load_pem_x509_certificate(open(cert_path, "rb").read())
    key = serialization.load_pem_private_key(open(key_path, "rb").read(), None)
    pkcs8 = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())
    algorithm, encrypted_key = encrypt(pkcs8, count)
    key_bag = encode(0x30, OID["shroudedKeyBag"] +
                     encode(0xA0, encode(0x30, algorithm + encode(0x04, encrypted_key))))
    cert_der = cert.public_bytes(serialization.Encoding.DER)
    cert_bag = encode(0x30, OID["certBag"] + encode(0xA0, encode(
        0x30, OID["x509Certificate"] + encode(0xA0, encode(0x04, cert_der)))))
    contents = encode(0x30, cert_bag + key_bag)
    algorithm, encrypted = encrypt(contents, 2048)
    info = encode(0x30, OID["data"] + algorithm + encode(0x80, encrypted))
    part = encode(0x30, OID["encryptedData"] + encode(0xA0, encode(0x30, b"\x02\x01\x00" + info)))
    safe = encode(0x30, part)
    authsafe = encode(0x30, OID["data"] + encode(0xA0, encode(0x04, safe)))
    open(out, "wb").write(encode(0x30, b"\x02\x01\x03" + authsafe))


main()
