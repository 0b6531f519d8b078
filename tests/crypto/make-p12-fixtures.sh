#!/bin/sh
# Makes the PKCS#12 files of the crypto tests in the folder $1 with the
# openssl command line. Password "secret" unless the name says otherwise.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
cd "$dir"

config() { # string mask
    printf '[req]\ndistinguished_name = dn\nstring_mask = %s\n[dn]\n' "$1" > "req-$1.cnf"
}
config utf8only
config default

openssl genrsa -out key.pem 1024 2>/dev/null
cert() { # name subject mask
    openssl req -x509 -key key.pem -out "$1.pem" -days 2 -utf8 -subj "$2" \
        -config "req-$3.cnf" -set_serial 7 2>/dev/null
}
cert alpha "/CN=Alpha/O=Beta" utf8only
cert twocn "/CN=First/CN=Second/O=Beta" utf8only
cert nocn "/O=Beta/OU=Gamma" utf8only
cert utf8 "/CN=Zoë Ωmega" utf8only
# The default mask stores a name beyond Latin-1 as BMPString.
cert bmp "/CN=Ωmega" default

export_p12() { # name cert extra...
    name=$1 cert=$2
    shift 2
    openssl pkcs12 -export -in "$cert.pem" -inkey key.pem -passout pass:secret -out "$name.p12" "$@"
}
export_p12 alpha alpha
export_p12 alpha-legacy alpha -legacy
export_p12 twocn twocn
export_p12 nocn nocn
export_p12 utf8 utf8
export_p12 bmp bmp
openssl pkcs12 -export -in alpha.pem -nokeys -passout pass:secret -out nokey.p12
openssl pkcs12 -export -in alpha.pem -inkey key.pem -passout pass: -out emptypw.p12

# Iteration counts: what writers use reads (600000 for each of the MAC, the
# contents and the key, as writers at today's recommended count make them);
# counts beyond the bound are refused before any work. The large counts are
# written into files made with 2048 (see set-p12-iterations.py).
export_p12 iter600k alpha -iter 600000
export_p12 iter2000 alpha -iter 2000
export_p12 base2048 alpha -iter 2048
export_p12 base2048-legacy alpha -iter 2048 -legacy
set_iterations() { # source target where count
    python3 "$here/set-p12-iterations.py" "$1.p12" "$2.p12" "$3" "$4"
}
set_iterations base2048 mac-huge mac 2147483647
set_iterations base2048 contents-huge contents 2147483647
set_iterations base2048 key-huge key 2147483647
set_iterations base2048 all-4m all 4000000
set_iterations base2048-legacy legacy-mac-huge mac 2147483647
set_iterations base2048-legacy legacy-contents-huge contents 2147483647
