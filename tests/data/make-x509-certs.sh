#!/bin/sh
# Makes the certificates of the X.509 certificate tests with openssl:
#   root.pem/.der        RSA root (CA, key usage, key identifiers)
#   inter.pem/.der       intermediate signed by the root: name constraints,
#                        policies with a user notice, policy mappings and
#                        constraints, inhibitAnyPolicy, an AKI with issuer and serial
#   leaf.pem/.der        leaf signed by the intermediate: SAN and IAN of every
#                        general-name kind, a long EKU list, key usage
#   v1.pem/.der          a version-1 self-signed certificate
#   ec.pem/.der          an EC (P-256) root
#   two.pem              root.pem followed by leaf.pem
#   trail.der            root.der followed by two bytes
#   empty.bin, text.txt  an empty file and a text without a certificate
# Usage: make-x509-certs.sh <output directory>
set -e
out=$1
[ -n "$out" ] || { echo "usage: $0 <dir>" >&2; exit 2; }
cd "$out"
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[inter]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer:always
nameConstraints = critical, permitted;DNS:.example.com, permitted;email:example.com, permitted;IP:192.168.0.0/255.255.0.0, excluded;DNS:bad.example.com, permitted;dirName:nc_dir
certificatePolicies = @pol1, 1.2.3.4.5
policyMappings = 1.2.3.4.5:1.2.3.4.6
policyConstraints = requireExplicitPolicy:0, inhibitPolicyMapping:1
inhibitAnyPolicy = 2
[nc_dir]
C = US
O = Example
[pol1]
policyIdentifier = 2.5.29.32.0
CPS.1 = "http://cps.example.com/"
userNotice.1 = @notice
[notice]
explicitText = "Example notice"
organization = "Example Org"
noticeNumbers = 1, 2
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment, dataEncipherment, keyAgreement, nonRepudiation
extendedKeyUsage = serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, OCSPSigning, 1.3.6.1.5.5.7.3.5, 1.3.6.1.5.5.7.3.6, 1.3.6.1.5.5.7.3.7, 1.3.6.1.5.5.7.3.10, 1.3.6.1.5.5.7.3.11, 1.3.6.1.5.5.7.3.12, 1.3.6.1.5.5.7.3.13, 1.3.6.1.5.5.7.3.14, 2.5.29.37.0, 1.3.6.1.4.1.311.10.3.2, 1.3.6.1.4.1.311.10.3.6, 1.2.840.113635.100.4.1, 1.2.840.113635.100.4.4, 1.2.3.4
subjectAltName = email:joe@example.com, DNS:www.example.com, URI:https://www.example.com/x, IP:192.168.1.2, IP:2001:db8::1, RID:1.2.3.4.5, dirName:leaf_dir, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:joe@example.com
issuerAltName = email:ca@example.com, DNS:ca.example.com
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_dir]
C = US
O = Example
CN = Joe
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "/C=US/O=Example/CN=Example Root" -days 30 \
    -config ext.cnf -extensions root -out root.pem 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout inter.key -subj "/C=US/O=Example/CN=Example Intermediate" -out inter.csr 2>/dev/null
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 0x1122334455 -days 30 -sha256 \
    -extfile ext.cnf -extensions inter -out inter.pem 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -subj "/C=US/O=Example/OU=Dev/CN=www.example.com" -out leaf.csr 2>/dev/null
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 7 -days 30 -sha384 \
    -extfile ext.cnf -extensions leaf -out leaf.pem 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout v1.key -subj "/CN=Version One/O=Example" -out v1.csr 2>/dev/null
openssl x509 -req -in v1.csr -signkey v1.key -days 30 -out v1.pem 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -subj "/CN=EC Root" -days 30 -out ec.pem 2>/dev/null
for c in root inter leaf v1 ec; do openssl x509 -in $c.pem -outform DER -out $c.der; done
cat root.pem leaf.pem > two.pem
cp root.der trail.der
printf '\001\002' >> trail.der
: > empty.bin
echo "no certificate here" > text.txt
rm -f *.key *.csr
