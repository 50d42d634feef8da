#!/bin/sh
# Makes the material of the signed-data verification tests, with fixed
# validity periods so that tests can verify inside and after a signer's
# validity:
#   root.pem           self-signed root, 2020-01-01 .. 2045-01-01
#   inter.pem          intermediate CA under the root, same period
#   signer.pem/.key    code signing (digitalSignature, codeSigning) under the
#                      intermediate, valid 2023-01-01 .. 2024-01-01 only
#   tsa.pem/.key       time stamping (critical timeStamping) under the root
#   tsanp.pem/.key     a "time-stamp authority" without the time-stamping
#                      purpose (codeSigning only)
#   badku, badeku, noeku (.pem/.key)  leaves under the intermediate whose key
#                      usage lacks digitalSignature, whose extended key usage
#                      is serverAuth, and that have no extended key usage
#   twin.pem           the signer's issuer and serial number with another key
#   signer-chain.pem, tsa-chain.pem   leaf plus issuer(s)
# Authenticode signatures of small PE images (osslsigncode, taken out with
# extract-signature, trimmed to the PKCS #7 message):
#   ac.sig, ac2.sig    signer, SHA-256, signing time 2023-06-01, no time-stamp
#                      (ac2 over a second image)
#   ac-ts.sig, ac2-ts.sig  the same with an RFC 3161 time-stamp of 2023-06-01
# PKCS #7 data signatures (openssl cms -sign over data.txt):
#   cms.der            default attributes, signer and intermediate shipped
#   cms-noattr.der     -noattr
#   cms-nocerts.der    -nocerts
#   cms-leaf.der       only the signer's certificate shipped
#   cms-<kind>.der     signed by the badku, badeku and noeku leaves
#   cms-2signers.der   two signers: signer, then noeku
# Time-stamp tokens:
#   tst.der            "openssl ts -reply -token_out" by tsa
#   tst-np.der         its TSTInfo re-signed by tsanp with "openssl cms -sign
#                      -econtent_type" (time-stamp content type)
# Byte-changed variants (pkcs7-der.py):
#   <base>-content.der   one byte of the signed content changed (cms, ac)
#   <base>-encdig.der    one byte of the encrypted digest changed (cms, ac)
#   <base>-2dig.der, <base>-3dig.der   one or two more digest algorithms listed
#                        (cms, ac)
#   ac-movedts.der       ac-ts.sig with the time-stamp of ac2-ts.sig
#   ac-inner.der, tst-inner.der   the inner ContentInfo alone
#   ac-cs.der          ac.sig with a hand-made counter-signature by tsa
#                      (a SignerInfo over the signer's EncryptedDigest, the
#                      attributes signed with "openssl pkeyutl"), signing
#                      time 2023-06-01
#   ac-cs-bad.der      the same with the counter-signature's digest changed
#   ac-cs-unkdig.der   the same with the counter-signer's digest algorithm 1.2.3.4
#   cms-ber.der        cms.der with a long-form outer length (BER)
#   cms-ctype.der      cms.der with the inner content type changed (digested
#                      data), so that its content-type attribute disagrees
#   cms-md20.der       cms.der with a 20-byte message-digest attribute
#   cms-digparams.der  cms.der with an INTEGER as SHA-256's parameters
#   cms-unkdig.der     cms.der with the digest algorithm 1.2.3.4
#   ac-cs-noct.der     a counter-signature without a content-type attribute
#   ac-ts-cs-bad.der   ac-ts.sig with a broken counter-signature (and ac-ts-cs.der
#                      with the sound one it was made from)
# verdicts.txt: "<name> ok|fail" for the inputs as judged by "osslsigncode
#   verify" (Authenticode, changed ones put back into their image) or
#   "openssl cms -verify" (and "ts -verify" for the tokens) against root.pem.
# Usage: make-pkcs7-signatures.sh <output directory>
set -e
out=$1
[ -n "$out" ] || { echo "usage: $0 <dir>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
# The DER edits are queued and run by one python process at each flush.
der() { echo "$*" >> der.todo; }
der_flush() { [ ! -s der.todo ] || python3 "$here/pkcs7-der.py" batch der.todo; : > der.todo; }
cd "$out"
: > der.todo

# Two small PE images that differ in one constant.
for n in 1 2; do
    printf 'int main(void) { return %s; }\n' "4$n" > tiny$n.c
    x86_64-w64-mingw32-gcc -O1 -s -o tiny$n.exe tiny$n.c
done
printf 'Signed data content of the verification tests.\n' > data.txt

mkdir -p ca/newcerts
: > ca/index.txt
echo 2000 > ca/serial
cat > ca.cnf <<'EOC'
[ ca ]
default_ca = CA_default
[ CA_default ]
dir = ./ca
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = supplied
organizationName = optional
[ v3ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ codesign ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[ timestamping ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
[ badku ]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment
extendedKeyUsage = codeSigning
[ badeku ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[ noeku ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
EOC
csr() { # name [key of another certificate to share]
    if [ -n "$2" ]; then
        cp $2.key $1.key
        openssl req -new -key $1.key -out $1.csr -subj "/CN=KivoRT P7 $1/O=Kivo" 2>/dev/null
    else
        openssl req -new -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj "/CN=KivoRT P7 $1/O=Kivo" 2>/dev/null
    fi
}
issue() { # name issuer extensions start end
    openssl ca -batch -config ca.cnf -cert $2.pem -keyfile $2.key -extensions $3 -startdate $4 -enddate $5 \
        -in $1.csr -out $1.pem 2>/dev/null
}
long_start=20200101000000Z
long_end=20450101000000Z
csr root
openssl ca -batch -config ca.cnf -selfsign -keyfile root.key -extensions v3ca -startdate $long_start -enddate $long_end \
    -in root.csr -out root.pem 2>/dev/null
csr inter; issue inter root v3ca $long_start $long_end
csr signer; issue signer inter codesign 20230101000000Z 20240101000000Z
csr tsa; issue tsa root timestamping $long_start $long_end
csr tsanp; issue tsanp root codesign $long_start $long_end
# The three leaves with the wrong usages share one key.
csr badku; issue badku inter badku $long_start $long_end
for k in badeku noeku; do
    csr $k badku; issue $k inter $k $long_start $long_end
done
# A twin of the signer: same issuer and serial number, another key (its own
# database, which knows nothing of the first).
mkdir -p ca2/newcerts
: > ca2/index.txt
openssl x509 -noout -serial -in signer.pem | sed 's/serial=//' > ca2/serial
sed 's#^dir = ./ca$#dir = ./ca2#' ca.cnf > ca2.cnf
csr twin
openssl ca -batch -config ca2.cnf -cert inter.pem -keyfile inter.key -extensions codesign -startdate 20230101000000Z \
    -enddate 20240101000000Z -in twin.csr -out twin.pem 2>/dev/null
for f in root inter signer tsa tsanp badku badeku noeku twin; do
    openssl x509 -in $f.pem -outform DER -out $f.cer
done
cat signer.pem inter.pem > signer-chain.pem
cat tsa.pem root.pem > tsa-chain.pem
for k in badku badeku noeku; do cat $k.pem inter.pem > $k-chain.pem; done

# 2023-06-01 00:00:00 UTC: inside the signer's validity.
t=1685577600
acsign() { # name image cert-chain key [osslsigncode options]
    name=$1 img=$2 chain=$3 key=$4; shift 4
    osslsigncode sign -certs $chain -key $key -time $t -h sha256 "$@" -in $img -out $name.exe >/dev/null
    osslsigncode extract-signature -in $name.exe -out $name.raw >/dev/null
    der trim $name.raw $name.sig
}
tsaopts="-TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time $t"
acsign ac tiny1.exe signer-chain.pem signer.key
acsign ac2 tiny2.exe signer-chain.pem signer.key
acsign ac-ts tiny1.exe signer-chain.pem signer.key $tsaopts
acsign ac2-ts tiny2.exe signer-chain.pem signer.key $tsaopts

cmssign() { # name signer [options]
    name=$1 who=$2; shift 2
    openssl cms -sign -binary -nodetach -md sha256 -in data.txt -signer $who.pem -inkey $who.key -outform DER \
        -out $name.der "$@" 2>/dev/null
}
cmssign cms signer -certfile inter.pem
cmssign cms-noattr signer -certfile inter.pem -noattr
cmssign cms-nocerts signer -nocerts
cmssign cms-leaf signer
for k in badku badeku noeku; do cmssign cms-$k $k -certfile inter.pem; done
# Two signers: the code-signing signer, then the leaf without extended key usage.
cmssign cms-2signers signer -signer noeku.pem -inkey noeku.key -certfile inter.pem

echo 01 > tsaserial
cat > ts.cnf <<'EOC'
[ tsa ]
default_tsa = tsa_sect
[ tsa_sect ]
serial = ./tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_chain = no
EOC
openssl ts -query -data data.txt -sha256 -cert -out tst.tsq 2>/dev/null
openssl ts -reply -config ts.cnf -queryfile tst.tsq -inkey tsa.key -signer tsa.pem -token_out -out tst.der 2>/dev/null
der econtent tst.der tstinfo.der
der_flush
openssl cms -sign -binary -nodetach -md sha256 -econtent_type 1.2.840.113549.1.9.16.1.4 -in tstinfo.der \
    -signer tsanp.pem -inkey tsanp.key -outform DER -out tst-np.der 2>/dev/null

# Byte-changed variants.
for b in cms ac; do
    src=$b.der; [ -f $src ] || src=$b.sig
    der flip-content $src $b-content.der
    der flip-encdigest $src $b-encdig.der
    der more-digests $src 2 $b-3dig.der
    der more-digests $src 1 $b-2dig.der
done
der move-ts ac2-ts.sig ac-ts.sig ac-movedts.der
der inner-ci ac.sig ac-inner.der
der inner-ci tst.der tst-inner.der
der ber-long cms.der cms-ber.der
der set-ctype cms.der 1.2.840.113549.1.7.5 cms-ctype.der
der set-md cms.der 20 cms-md20.der
der set-digest cms.der 2.16.840.1.101.3.4.2.1 020100 cms-digparams.der
der set-digest cms.der 1.2.3.4 0500 cms-unkdig.der

# Counter-signatures: tsa signs a SignerInfo over the signer's EncryptedDigest
# (<output>.cs-* are the parts; "noct": without the content-type attribute,
# as RFC 5652 has counter-signers).
countersigs="ac.sig:ac-cs.der:full ac.sig:ac-cs-noct.der:noct ac-ts.sig:ac-ts-cs.der:full"
for spec in $countersigs; do
    IFS=: read src dst kind <<EOS
$spec
EOS
    der encdigest $src $dst.cs-encdig.bin
done
der_flush
for spec in $countersigs; do
    IFS=: read src dst kind <<EOS
$spec
EOS
    openssl dgst -sha256 -binary -out $dst.cs-hash.bin $dst.cs-encdig.bin
    der cs-attrs $dst.cs-hash.bin 230601000000Z $dst.cs-attrs.der $kind
done
der_flush
for spec in $countersigs; do
    IFS=: read src dst kind <<EOS
$spec
EOS
    openssl dgst -sha256 -binary -out $dst.cs-attrs-hash.bin $dst.cs-attrs.der
    openssl pkeyutl -sign -inkey tsa.key -pkeyopt digest:sha256 -in $dst.cs-attrs-hash.bin -out $dst.cs-sig.bin
    der cs-insert $src tsa.cer $dst.cs-attrs.der $dst.cs-sig.bin $dst
done
der flip-cs ac-cs.der ac-cs-bad.der
der flip-cs ac-ts-cs.der ac-ts-cs-bad.der
der cs-digest ac-cs.der 1.2.3.4 ac-cs-unkdig.der
der_flush

# The tools' own verdicts against the same root, at the signing time; the
# changed Authenticode signatures are put back into their image first.
for n in ac-content ac-encdig ac-cs ac-cs-bad ac-cs-noct ac-movedts; do
    osslsigncode attach-signature -sigin $n.der -in tiny1.exe -out $n.exe >/dev/null 2>&1 || :
done
: > verdicts.txt
verdict() { # label command...
    vlabel=$1; shift
    if "$@" >/dev/null 2>&1; then echo "$vlabel ok" >> verdicts.txt; else echo "$vlabel fail" >> verdicts.txt; fi
}
for n in ac ac2 ac-content ac-encdig; do
    verdict $n osslsigncode verify -in $n.exe -CAfile root.pem -time $t
done
# 2025-01-01: after the signer's validity.
verdict ac@2025 osslsigncode verify -in ac.exe -CAfile root.pem -time 1735689600
# Time-stamped and counter-signed ones at the time-stamp's time, which
# osslsigncode takes from the time-stamp or counter-signature itself.
tsverify() {
    osslsigncode verify -in $1.exe -CAfile root.pem -TSA-CAfile root.pem > $1.verify 2>&1 &&
        grep -q 'Timestamp Server Signature verification: ok' $1.verify
}
for n in ac-ts ac2-ts ac-cs ac-cs-bad ac-cs-noct ac-movedts; do
    verdict $n tsverify $n
done
cmsverify() { # file [options]
    vfile=$1; shift
    openssl cms -verify -binary -inform DER -in $vfile -CAfile root.pem -purpose any -attime $t -out /dev/null "$@"
}
for n in cms cms-noattr cms-2signers cms-badku cms-badeku cms-noeku cms-content cms-encdig cms-2dig cms-3dig cms-ber cms-ctype cms-md20 cms-digparams \
         cms-unkdig tst tst-np; do
    verdict $n cmsverify $n.der
done
# openssl cms takes intermediates only from the message: for the leaf-only
# and certificate-less ones the signature and the signer's chain are checked
# apart.
verdict cms-leaf sh -c "openssl cms -verify -binary -inform DER -in cms-leaf.der -noverify -out /dev/null && \
    openssl verify -CAfile root.pem -untrusted inter.pem -purpose any -attime $t signer.pem"
verdict cms-nocerts sh -c "openssl cms -verify -binary -inform DER -in cms-nocerts.der -certfile signer.pem -noverify \
    -out /dev/null && openssl verify -CAfile root.pem -untrusted inter.pem -purpose any -attime $t signer.pem"
# osslsigncode judges a counter-signature as a CMS signer, which needs a content
# type: the one without is checked by its signature alone.
openssl x509 -in tsa.pem -pubkey -noout > tsa-pub.pem
verdict cs-noct-sig openssl pkeyutl -verify -pubin -inkey tsa-pub.pem -pkeyopt digest:sha256 \
    -in ac-cs-noct.der.cs-attrs-hash.bin -sigfile ac-cs-noct.der.cs-sig.bin
verdict ts:tst openssl ts -verify -token_in -in tst.der -data data.txt -CAfile root.pem
verdict ts:tst-np openssl ts -verify -token_in -in tst-np.der -data data.txt -CAfile root.pem
