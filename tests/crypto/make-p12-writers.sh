#!/bin/sh
# Makes PKCS#12 files with the tools that administrators use, in the folder
# $1: GnuTLS certtool, NSS pk12util, the openssl command line and Python
# cryptography; Java keytool's are committed. Each holds the key of "Leaf
# One" (issued by an intermediate CA, issued by a root CA) with its
# certificate, most with the CA chain; keytool's hold "Java Leaf".
# For each file, $1/writers.tsv gets a line: the file's name, then the first
# common name of the key's certificate as the openssl command reports it, in
# hexadecimal ("-" when openssl reads no such certificate). The password is
# in NAME.pw (no line break).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
# A folder of an earlier run is made afresh.
if [ -f "$dir/writers.tsv" ]; then
    rm -rf "$dir"
fi
mkdir -p "$dir"
cd "$dir"

config() { # name subject [ca]
    {
        printf '[req]\ndistinguished_name = dn\nprompt = no\nstring_mask = utf8only\n'
        printf 'utf8 = yes\n[dn]\n%s\n[ca]\nbasicConstraints = critical,CA:true\n' "$2"
        printf 'keyUsage = keyCertSign\n[leaf]\nbasicConstraints = CA:false\n'
    } >"$1.cnf"
}
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
key root
key inter
key leaf
config root 'CN = Travin Root CA'
config inter 'CN = Travin Intermediate CA'
config leaf 'CN = Leaf One
O = Travin'
config utf8 '0.CN = Zoë Ωmega
1.CN = Second'
openssl req -x509 -new -key root.key -config root.cnf -extensions ca -days 30 -set_serial 1 \
    -out root.pem
issue() { # name issuer extensions [config]
    openssl req -new -key "$1.key" -config "${4:-$1}.cnf" -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -extfile "${4:-$1}.cnf" \
        -extensions "$3" -days 30 -set_serial 7 -out "$1.pem" 2>/dev/null
}
issue inter root ca
issue leaf inter leaf
cp leaf.key utf8.key
issue utf8 inter leaf utf8
cat inter.pem root.pem >cas.pem
cat leaf.pem inter.pem root.pem >chain.pem
cat root.pem inter.pem leaf.pem >cafirst.pem
printf 'secret' >secret.pw

password() { # name text
    printf '%s' "$2" >"$1.pw"
}

# GnuTLS: 600000 iterations, each certificate in an encrypted part of its own.
certtool_p12() { # name certificates password-options...
    name=$1 certs=$2
    shift 2
    certtool --to-p12 --load-privkey leaf.key --load-certificate "$certs.pem" --p12-name "Leaf One" \
        --outder --outfile "$name.p12" "$@" >/dev/null 2>&1
}
gnutls() {
    certtool_p12 gnutls-chain chain --password secret
    certtool_p12 gnutls-ca-first cafirst --password secret
    certtool_p12 gnutls-empty chain --empty-password
    certtool_p12 gnutls-null chain --null-password
    for cipher in 3des 3des-pkcs12 aes-128 aes-192 aes-256 rc2-40 arcfour; do
        certtool_p12 "gnutls-$cipher" chain --password secret --pkcs-cipher "$cipher"
    done
    password gnutls-chain secret
    password gnutls-ca-first secret
    password gnutls-empty ''
    password gnutls-null ''
    for cipher in 3des 3des-pkcs12 aes-128 aes-192 aes-256 rc2-40 arcfour; do
        password "gnutls-$cipher" secret
    done
}

# NSS: the key and certificates imported into a database, then exported.
nss() {
    mkdir nssdb
    certutil -N -d sql:nssdb --empty-password
    openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile cas.pem -name "Leaf One" \
        -passout pass:secret -out nss-import.p12
    pk12util -i nss-import.p12 -d sql:nssdb -W secret -K '' >/dev/null
    pk12util -o nss-default.p12 -n "Leaf One" -d sql:nssdb -W secret -K '' >/dev/null
    pk12util -o nss-empty.p12 -n "Leaf One" -d sql:nssdb -W '' -K '' >/dev/null
    pk12util -o nss-sha512.p12 -n "Leaf One" -d sql:nssdb -W secret -K '' -M SHA-512 >/dev/null
    password nss-default secret
    password nss-empty ''
    password nss-sha512 secret
}

# The openssl command line.
openssl_p12() { # name password certificate extra...
    name=$1 pass=$2 cert=$3
    shift 3
    openssl pkcs12 -export -in "$cert.pem" -inkey leaf.key -passout "pass:$pass" \
        -out "$name.p12" "$@"
    password "$name" "$pass"
}
openssl_writer() {
    openssl_p12 openssl-default secret leaf -certfile cas.pem
    openssl_p12 openssl-legacy secret leaf -certfile cas.pem -legacy
    for count in 600000 700000 1000000 2000000; do
        openssl_p12 "openssl-iter$count" secret leaf -certfile cas.pem -iter "$count"
        openssl_p12 "openssl-iter$count-legacy" secret leaf -certfile cas.pem -iter "$count" -legacy
    done
    openssl_p12 openssl-descert secret leaf -legacy -descert
    for pbe in AES-128-CBC AES-256-CBC DES-EDE3-CBC CAMELLIA-256-CBC PBE-SHA1-3DES PBE-SHA1-2DES \
        PBE-SHA1-RC2-40 PBE-SHA1-RC2-128 PBE-SHA1-RC4-128; do
        openssl_p12 "openssl-keypbe-$pbe" secret leaf -legacy -keypbe "$pbe"
        openssl_p12 "openssl-certpbe-$pbe" secret leaf -legacy -certpbe "$pbe"
    done
    openssl_p12 openssl-unencrypted secret leaf -certfile cas.pem -keypbe NONE -certpbe NONE
    openssl_p12 openssl-macsha512 secret leaf -macalg sha512
    openssl_p12 openssl-iter1 secret leaf -iter 1
    openssl_p12 openssl-noiter secret leaf -noiter
    openssl_p12 openssl-nomaciter secret leaf -nomaciter
    openssl_p12 openssl-empty '' leaf -certfile cas.pem
    openssl_p12 openssl-nonascii 'pässwörd Ω' utf8
    openssl_p12 openssl-names secret leaf -certfile cas.pem -name "Leaf One" -caname Root \
        -caname Inter
    openssl_p12 openssl-csp secret leaf -CSP "Microsoft Enhanced Cryptographic Provider v1.0" \
        -LMK -keyex
    openssl pkcs12 -export -in root.pem -nokeys -passout pass:secret -out openssl-nokey.p12
    password openssl-nokey secret
}

# Python cryptography.
python_writer() {
    python3 - <<'EOF'
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs12, PrivateFormat

key = serialization.load_pem_private_key(open("leaf.key", "rb").read(), None)
leaf = x509.load_pem_x509_certificate(open("leaf.pem", "rb").read())
cas = [x509.load_pem_x509_certificate(open(n + ".pem", "rb").read()) for n in ("inter", "root")]
builder = PrivateFormat.PKCS12.encryption_builder()
cases = {
    "python-best": serialization.BestAvailableEncryption(b"secret"),
    "python-3des": builder.kdf_rounds(50000)
    .key_cert_algorithm(pkcs12.PBES.PBESv1SHA1And3KeyTripleDESCBC)
    .hmac_hash(hashes.SHA1())
    .build(b"secret"),
    "python-aes256": builder.kdf_rounds(50000)
    .key_cert_algorithm(pkcs12.PBES.PBESv2SHA256AndAES256CBC)
    .hmac_hash(hashes.SHA256())
    .build(b"secret"),
    "python-none": serialization.NoEncryption(),
    "python-600000": builder.kdf_rounds(600000)
    .key_cert_algorithm(pkcs12.PBES.PBESv2SHA256AndAES256CBC)
    .hmac_hash(hashes.SHA256())
    .build(b"secret"),
}
for name, encryption in cases.items():
    data = pkcs12.serialize_key_and_certificates(b"Leaf One", key, leaf, cas, encryption)
    open(name + ".p12", "wb").write(data)
    password = b"" if name == "python-none" else b"secret"
    open(name + ".pw", "wb").write(password)
EOF
}

# Hostile files: no encryption and no MAC (read with an empty password
# only), many copies of a small certificate, many bags, or an attribute of
# many values; the key last.
many() {
    printf '[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Many\n' >many.cnf
    openssl genpkey -algorithm ed25519 -out many.key
    openssl req -x509 -new -key many.key -config many.cnf -days 30 -set_serial 1 -out many.pem
    for count in 2 20000 40000; do
        python3 "$here/make-p12-many.py" many.pem many.key "$count" "many-$count.p12"
    done
    python3 "$here/make-p12-many.py" many.pem many.key 49999 bags-49999.p12 --bags-only
    python3 "$here/make-p12-many.py" many.pem many.key 50000 bags-50000.p12 --bags-only
    for mode in signed signed-part; do
        python3 "$here/make-p12-many.py" many.pem many.key 20000 "$mode-20000.p12" "--$mode"
    done
    for count in 100000 2000000; do
        python3 "$here/make-p12-many.py" many.pem many.key "$count" "values-$count.p12" \
            --attribute-values
    done
    # A key seen only once its part is decrypted, within and beyond the bound.
    for count in 1000000 9000000; do
        python3 "$here/make-p12-nested-key.py" many.pem many.key "$count" "nested-$count.p12"
    done
}

# Java's keytool: committed files (tests/crypto/fixtures), as CI has no Java.
for name in keytool-default keytool-legacy; do
    cp "$here/fixtures/$name.p12" .
    password "$name" secret123
done

many &
m=$!
gnutls &
g=$!
nss &
n=$!
openssl_writer &
o=$!
python_writer
wait $m
wait $g
wait $n
wait $o

# What the openssl command reports for each file: the first certificate that
# matches the key, and its first common name.
: >writers.tsv
for file in *.p12; do
    name=${file%.p12}
    case $name in nss-import | many-* | bags-* | values-* | signed-* | nested-*) continue ;; esac
    sh "$here/p12-common-name.sh" "$file" "$name.pw" "$name" >>writers.tsv &
done
wait
