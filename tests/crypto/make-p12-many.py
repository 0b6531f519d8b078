#!/usr/bin/env python3
"""Writes a PKCS#12 file without encryption and without a MAC that holds
COUNT copies of a certificate in one part, and then the certificate's key
(so that a reader matches every copy against the key).

Usage: make-p12-many.py CERT.pem KEY.pem COUNT OUT [--bags-only | --attribute-values |
                        --signed | --signed-part]
--bags-only writes COUNT empty secret bags in place of the certificates;
--attribute-values one certificate with an attribute of COUNT values;
--signed a file whose contents are signed data holding the COUNT
certificates; --signed-part such signed data as a part before the others.
"""
import base64
import subprocess
import sys
from der import encode

CERT_BAG = bytes.fromhex("060b2a864886f70d010c0a0103")
KEY_BAG = bytes.fromhex("060b2a864886f70d010c0a0101")
SECRET_BAG = bytes.fromhex("060b2a864886f70d010c0a0105")
X509_CERT = bytes.fromhex("060a2a864886f70d01091601")
DATA = bytes.fromhex("06092a864886f70d010701")
SIGNED = bytes.fromhex("06092a864886f70d010702")


def signed(certs):
    """Signed data without signers, holding the certificates."""
    body = b"\x02\x01\x01" + encode(0x31, b"") + encode(0x30, DATA) + encode(0xA0, certs)
    return encode(0x30, SIGNED + encode(0xA0, encode(0x30, body + encode(0x31, b""))))


def der(path, kind):
    lines = open(path).read().split("\n")
    start = lines.index("-----BEGIN %s-----" % kind)
    end = lines.index("-----END %s-----" % kind)
    return base64.b64decode("".join(lines[start + 1:end]))


def main():
    cert_path, key_path, count, out = sys.argv[1:5]
    mode = sys.argv[5] if len(sys.argv) > 5 else ""
    bags_only = mode == "--bags-only"
    attribute_values = mode == "--attribute-values"
    cert = der(cert_path, "CERTIFICATE")
    key = subprocess.run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key_path,
                          "-outform", "DER"], check=True, capture_output=True).stdout
    if bags_only:
        one = encode(0x30, SECRET_BAG + encode(0xA0, encode(0x30, X509_CERT +
                                                              encode(0xA0, encode(0x04, b"")))))
    else:
        one = encode(0x30, CERT_BAG + encode(0xA0, encode(0x30, X509_CERT +
                                                            encode(0xA0, encode(0x04, cert)))))
    key_bag = encode(0x30, KEY_BAG + encode(0xA0, key))
    if attribute_values:
        # An attribute of no known type (1.2.3.4), each value a NULL.
        values = encode(0x31, b"\x05\x00" * int(count))
        attribute = encode(0x31, encode(0x30, bytes.fromhex("06032a0304") + values))
        bag = encode(0x30, CERT_BAG + encode(0xA0, encode(0x30, X509_CERT +
                                                            encode(0xA0, encode(0x04, cert)))) +
                     attribute)
        contents = encode(0x30, bag + key_bag)
    else:
        contents = encode(0x30, one * int(count) + key_bag)
    if mode in ("--signed", "--signed-part"):
        contents = encode(0x30, encode(0x30, CERT_BAG + encode(0xA0, encode(0x30, X509_CERT +
                                                                             encode(0xA0, encode(0x04, cert))))) + key_bag)
    part = encode(0x30, DATA + encode(0xA0, encode(0x04, contents)))
    if mode == "--signed-part":
        part = signed(cert * int(count)) + part
    safe = encode(0x30, part)
    if mode == "--signed":
        authsafe = signed(cert * int(count))
    else:
        authsafe = encode(0x30, DATA + encode(0xA0, encode(0x04, safe)))
    pfx = encode(0x30, b"\x02\x01\x03" + authsafe)
    open(out, "wb").write(pfx)


main()
