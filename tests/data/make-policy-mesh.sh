#!/bin/sh
# Makes a chain whose certificate policies and policy mappings multiply the valid
# policy tree: a root, <depth> intermediates and a leaf, all with one RSA key; every
# intermediate lists the policies 1.3.6.1.4.1.99999.3.1 to .<width> and maps each of
# them to each of them, the leaf lists them all.  Files: root.der, int1.der ...
# int<depth>.der, leaf.der.
# Usage: make-policy-mesh.sh <output directory> [<width> <depth>] (7 and 6 by default)
set -e
out=$1 width=${2:-7} depth=${3:-6}
[ -n "$out" ] || { echo "usage: $0 <dir> [<width> <depth>]" >&2; exit 2; }
cd "$out"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out mesh.key 2>/dev/null
policies= mappings=
i=1
while [ $i -le "$width" ]; do
    policies="$policies${policies:+,}1.3.6.1.4.1.99999.3.$i"
    j=1
    while [ $j -le "$width" ]; do
        mappings="$mappings${mappings:+,}1.3.6.1.4.1.99999.3.$i:1.3.6.1.4.1.99999.3.$j"
        j=$((j + 1))
    done
    i=$((i + 1))
done
cat > ext.cnf <<EOF
[root]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
certificatePolicies=$policies
policyMappings=$mappings
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
certificatePolicies=$policies
EOF
serial=1
# cert <name> <subject> <issuer name or -> <section>
cert() {
    serial=$((serial + 1))
    openssl req -new -key mesh.key -subj "$2" -out "$1.csr" 2>/dev/null
    if [ "$3" = - ]; then
        openssl x509 -req -in "$1.csr" -signkey mesh.key -days 3650 -sha256 -set_serial $serial \
            -extfile ext.cnf -extensions "$4" -outform DER -out "$1.der" 2>/dev/null
    else
        openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAform PEM -CAkey mesh.key -days 3650 -sha256 -set_serial $serial \
            -extfile ext.cnf -extensions "$4" -outform DER -out "$1.der" 2>/dev/null
    fi
    openssl x509 -inform DER -in "$1.der" -out "$1.pem"
    rm -f "$1.csr"
}
cert root "/CN=Mesh Root" - root
prev=root
i=1
while [ $i -le "$depth" ]; do
    cert int$i "/CN=Mesh $i" $prev ca
    prev=int$i
    i=$((i + 1))
done
cert leaf "/CN=Mesh Leaf" $prev leaf
