#!/bin/sh
# Makes the Authenticode material of the crypto tests:
#   ca.pem, signer.pem/.key, tsa.pem/.key  a CA and, issued by "openssl ca",
#       a code-signing and a time-stamping certificate
#   <name>.sig  signatures of a tiny PE image (x86_64-w64-mingw32-gcc) made by
#       osslsigncode and taken out with "osslsigncode extract-signature":
#       sha1, sha256, sha1-ph, sha256-ph (page hashes), sha256-ts (built-in
#       time-stamp authority), sha256-nest (a SHA-1 signature with a nested
#       SHA-256 one); all with a fixed signing time
#   ts-<n>.der  RFC 3161 tokens from "openssl ts -query" and "openssl ts -reply"
#       (ts-full: accuracy 1 s 500 ms 100 us, ordering and tsa_name; ts-plain:
#       none of them), ts-<n>.tsq the queries
#   cms-data.der, cms-detached.der  data SignedData from "openssl cms -sign"
#       (content carried / detached); smime.der one from "openssl smime -sign"
#   certs.p7b, certs-crl.p7b  "openssl crl2pkcs7" certificate bundles without
#       signers (without / with a CRL from "openssl ca -gencrl")
# Usage: make-authenticode.sh <output directory>
set -e
out=$1
[ -n "$out" ] || { echo "usage: $0 <dir>" >&2; exit 2; }
cd "$out"

cat > tiny.c <<'EOC'
int main(void) { return 42; }
EOC
x86_64-w64-mingw32-gcc -O1 -s -o tiny.exe tiny.c

mkdir -p ca/newcerts
: > ca/index.txt
echo 1000 > ca/serial
echo 01 > ca/crlnumber
cat > ca.cnf <<'EOC'
[ ca ]
default_ca = CA_default
[ CA_default ]
dir = ./ca
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
default_crl_days = 30
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = supplied
organizationName = optional
[ codesign ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[ timestamping ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
EOC
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=KivoRT Test CA/O=Kivo" 2>/dev/null
for who in signer tsa; do
    openssl req -newkey rsa:2048 -nodes -keyout $who.key -out $who.csr -subj "/CN=KivoRT $who/O=Kivo" 2>/dev/null
done
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -days 20 -extensions codesign -in signer.csr -out signer.pem 2>/dev/null
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -days 20 -extensions timestamping -in tsa.csr -out tsa.pem 2>/dev/null
cat signer.pem ca.pem > signer-chain.pem
cat tsa.pem ca.pem > tsa-chain.pem

t=1700000000
sign() {
    name=$1; shift
    osslsigncode sign -certs signer-chain.pem -key signer.key -time $t "$@" -in tiny.exe -out $name.exe >/dev/null
    osslsigncode extract-signature -in $name.exe -out $name.sig >/dev/null
}
sign sha1 -h sha1
sign sha256 -h sha256
sign sha1-ph -h sha1 -ph
sign sha256-ph -h sha256 -ph
sign sha256-ts -h sha256 -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time $t
sign sha1-first -h sha1
osslsigncode sign -certs signer-chain.pem -key signer.key -time $t -h sha256 -nest -in sha1-first.exe -out sha256-nest.exe >/dev/null
osslsigncode extract-signature -in sha256-nest.exe -out sha256-nest.sig >/dev/null

echo 01 > tsaserial
cat > ts.cnf <<'EOC'
[ tsa ]
default_tsa = tsa_full
[ tsa_full ]
serial = ./tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256
accuracy = secs:1, millisecs:500, microsecs:100
ordering = yes
tsa_name = yes
[ tsa_plain ]
serial = ./tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.2
digests = sha1, sha256
EOC
for n in full plain; do
    openssl ts -query -data tiny.c -sha256 -cert -out ts-$n.tsq 2>/dev/null
    openssl ts -reply -config ts.cnf -section tsa_$n -queryfile ts-$n.tsq -inkey tsa.key -signer tsa.pem \
        -token_out -out ts-$n.der 2>/dev/null
done

openssl cms -sign -binary -nodetach -md sha256 -in tiny.c -signer signer.pem -inkey signer.key -certfile ca.pem \
    -outform DER -out cms-data.der 2>/dev/null
openssl cms -sign -binary -md sha256 -in tiny.c -signer signer.pem -inkey signer.key -outform DER -out cms-detached.der 2>/dev/null
openssl smime -sign -binary -nodetach -md sha1 -in tiny.c -signer signer.pem -inkey signer.key -outform DER \
    -out smime.der 2>/dev/null
openssl ca -gencrl -config ca.cnf -cert ca.pem -keyfile ca.key -out ca.crl 2>/dev/null
openssl crl2pkcs7 -nocrl -certfile signer-chain.pem -outform DER -out certs.p7b
openssl crl2pkcs7 -in ca.crl -certfile signer-chain.pem -outform DER -out certs-crl.p7b
