"""DER pieces shared by the PKCS#12 test-file scripts of this folder."""


def encode(tag, body):
    """One DER element: the tag, the definite length, the body."""
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + body
