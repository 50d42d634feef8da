#!/bin/sh
# Makes the self-signed certificates of the ASN.1 tests with openssl:
#   rsa.der    RSA 2048, SHA-256, CA with critical basicConstraints and keyUsage
#   rsa.modulus  its modulus as printed by "openssl x509 -modulus"
#   ec.der     EC P-256 with subjectAltName and extendedKeyUsage
#   rsa4k.der  RSA 4096 with a longer subject
# Usage: make-asn1-certs.sh <output directory>
set -e
out=$1
[ -n "$out" ] || { echo "usage: $0 <dir>" >&2; exit 2; }
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 30 \
    -subj "/CN=KivoRT test/O=Kivo" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl x509 -in rsa.pem -outform DER -out rsa.der
openssl x509 -in rsa.pem -noout -modulus > rsa.modulus
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ec.key -out ec.pem -days 30 \
    -subj "/CN=ec.example/OU=Tests/O=Kivo/C=DE" \
    -addext "subjectAltName=DNS:ec.example,DNS:www.ec.example,IP:127.0.0.1" \
    -addext "extendedKeyUsage=serverAuth,clientAuth" 2>/dev/null
openssl x509 -in ec.pem -outform DER -out ec.der
openssl req -x509 -newkey rsa:4096 -nodes -keyout rsa4k.key -out rsa4k.pem -days 30 -sha512 \
    -subj "/CN=A somewhat longer common name for the four kilobit key/OU=Unit/O=Kivo Organisation/L=Somewhere/C=DE" 2>/dev/null
openssl x509 -in rsa4k.pem -outform DER -out rsa4k.der
rm -f rsa.key ec.key rsa4k.key
