#!/usr/bin/env python3
"""Rewrites the iteration counts of a PKCS#12 file that openssl made with
-iter 2048, without decrypting anything.

Usage: set-p12-iterations.py IN OUT WHERE COUNT [--prf-sha512]
WHERE: contents, key, mac or all. In such a file the counts come in this
order: the encrypted contents (certificates), the shrouded key (in plain
contents) and the MAC. The MAC no longer matches, as after any change.
--prf-sha512 makes each PBKDF2 of the file (OpenSSL's default PRF,
HMAC-SHA256) use HMAC-SHA512 instead.
"""
import sys
from der import encode

MARK = 2048
HMAC_SHA256 = bytes.fromhex("06082a864886f70d0209")
HMAC_SHA512 = bytes.fromhex("06082a864886f70d020b")
ORDER = ["contents", "key", "mac"]


def tlv(data, pos):
    tag, length, start = data[pos], data[pos + 1], pos + 2
    if length & 0x80:
        n = length & 0x7F
        length = int.from_bytes(data[start:start + n], "big")
        start += n
    if start + length > len(data):
        raise ValueError("not DER")
    return tag, start, start + length


class Rewriter:
    def __init__(self, where, count):
        self.where, self.count, self.seen = where, count, 0

    def rewrite(self, data):
        out, pos = b"", 0
        while pos < len(data):
            tag, start, end = tlv(data, pos)
            body = data[start:end]
            if tag == 0x02 and int.from_bytes(body, "big") == MARK:
                kind = ORDER[self.seen] if self.seen < len(ORDER) else ""
                self.seen += 1
                if self.where in ("all", kind):
                    value = self.count
                    body = value.to_bytes((value.bit_length() + 8) // 8, "big")
                out += encode(tag, body)
            elif tag & 0x20:
                out += encode(tag, self.rewrite(body))
            elif tag == 0x04 and body[:1] == b"\x30":
                seen = self.seen
                try:
                    out += encode(tag, self.rewrite(body))
                except (IndexError, ValueError):
                    self.seen = seen
                    out += data[pos:end]
            else:
                out += data[pos:end]
            pos = end
        return out


def main():
    source, target, where, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    rewriter = Rewriter(where, count)
    result = rewriter.rewrite(open(source, "rb").read())
    if rewriter.seen != len(ORDER):
        sys.exit("expected %d counts of %d, found %d" % (len(ORDER), MARK, rewriter.seen))
    if sys.argv[5:] == ["--prf-sha512"]:
        if HMAC_SHA256 not in result:
            sys.exit("no PBKDF2 with HMAC-SHA256")
        result = result.replace(HMAC_SHA256, HMAC_SHA512)
    open(target, "wb").write(result)


main()
