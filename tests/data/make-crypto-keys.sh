#!/bin/sh
# Makes the RSA material of the crypto tests with openssl:
#   rsa<bits>.key/.pub.der/.priv.der/.rsapub.der  keys of 1024, 1025, 2048, 3072
#       and 4096 bits (PEM private key, SubjectPublicKeyInfo DER, PKCS #1
#       RSAPrivateKey DER, PKCS #1 RSAPublicKey DER)
#   rsa3p.priv.der   a three-prime 2048-bit PKCS #1 private key
#   data.bin         the signed data
#   rsa<bits>.<md>.sig   PKCS #1 v1.5 signatures of data.bin, md = sha1 sha224
#       sha256 sha384 sha512
#   rsa2048.rawsha256.sig  the SHA-256 hash of data.bin signed raw (no DigestInfo)
#   rsa512.pub.der, rsa512.sha1.sig  a 512-bit key and a SHA-1 signature
#   cert-<md>.der/.pub.der  self-signed certificates signed with md5, sha1 and
#       sha256, and their SubjectPublicKeyInfo DER
# Usage: make-crypto-keys.sh <output directory>
set -e
out=$1
[ -n "$out" ] || { echo "usage: $0 <dir>" >&2; exit 2; }
cd "$out"
head -c 3000 /dev/urandom > data.bin
for bits in 1024 1025 2048 3072 4096; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out rsa$bits.key 2>/dev/null
    openssl pkey -in rsa$bits.key -pubout -outform DER -out rsa$bits.pub.der
    openssl rsa -in rsa$bits.key -traditional -outform DER -out rsa$bits.priv.der 2>/dev/null
    openssl rsa -in rsa$bits.key -RSAPublicKey_out -outform DER -out rsa$bits.rsapub.der 2>/dev/null
    for md in sha1 sha224 sha256 sha384 sha512; do
        openssl dgst -$md -sign rsa$bits.key -out rsa$bits.$md.sig data.bin
    done
done
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_primes:3 -out rsa3p.key 2>/dev/null
openssl rsa -in rsa3p.key -traditional -outform DER -out rsa3p.priv.der 2>/dev/null
openssl dgst -sha256 -binary -out data.sha256 data.bin
openssl pkeyutl -sign -inkey rsa2048.key -in data.sha256 -out rsa2048.rawsha256.sig
for md in md5 sha1 sha256; do
    openssl req -x509 -key rsa2048.key -$md -out cert-$md.pem -days 30 -subj "/CN=KivoRT $md/O=Kivo" 2>/dev/null
    openssl x509 -in cert-$md.pem -outform DER -out cert-$md.der
    openssl x509 -in cert-$md.pem -noout -pubkey | openssl pkey -pubin -outform DER -out cert-$md.pub.der
done
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out rsa512.key 2>/dev/null
openssl pkey -in rsa512.key -pubout -outform DER -out rsa512.pub.der
openssl dgst -sha1 -sign rsa512.key -out rsa512.sha1.sig data.bin
rm -f rsa*.key
