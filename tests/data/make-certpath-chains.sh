#!/bin/sh
# Makes the certificate chains of the path building and path validation tests with
# the openssl command line, and records openssl's verdict on each of them.
#
# Every certificate is written as <name>.der and <name>.pem.  A chain case is a line
# of "cases.txt":
#     <case> <anchor> <intermediates, comma separated, issuer first, or -> <leaf> <verdict>
# where the verdict is "ok" or the openssl error number that
#     openssl verify -policy_check -policy 2.5.29.32.0 -attime <when> -partial_chain
# reports (anchor as the only trusted certificate, intermediates untrusted).
# "attime.txt" holds the time used (seconds since 1970), "expired-attime.txt" the later
# time at which the one-day leaf "leaf-expired" has run out while the others have not.
# Usage: make-certpath-chains.sh <output directory>
set -e
out=$1
[ -n "$out" ] || { echo "usage: $0 <dir>" >&2; exit 2; }
cd "$out"

serial=1000
ext=ext.cnf
: > $ext

# key <name>: a fresh RSA key (1024 bits keeps the script fast; strength does not matter here)
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$1.key" 2>/dev/null; }

# cert <name> <subject> <issuer name or -> <section> [days]: certificate <name> with the
# extensions of section <section> of ext.cnf, signed by <issuer> (- = self-signed).
cert() {
    name=$1 subj=$2 iss=$3 sect=$4 days=${5:-3650}
    [ -f "$name.key" ] || key "$name"
    serial=$((serial + 1))
    openssl req -new -key "$name.key" -subj "$subj" -out "$name.csr" 2>/dev/null
    if [ "$iss" = - ]; then
        openssl x509 -req -in "$name.csr" -signkey "$name.key" -days "$days" -sha256 \
            -set_serial $serial -extfile $ext -extensions "$sect" -out "$name.pem" 2>/dev/null
    else
        openssl x509 -req -in "$name.csr" -CA "$iss.pem" -CAkey "$iss.key" -days "$days" -sha256 \
            -set_serial $serial -extfile $ext -extensions "$sect" -out "$name.pem" 2>/dev/null
    fi
    openssl x509 -in "$name.pem" -outform DER -out "$name.der"
    rm -f "$name.csr"
}

cat > $ext <<'EOF'
[root]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[ca_policy]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
certificatePolicies=2.5.29.32.0
[ca_false]
basicConstraints=critical,CA:FALSE
keyUsage=critical,keyCertSign,cRLSign
[ca_nobc]
keyUsage=critical,keyCertSign,cRLSign
[ca_dsonly]
basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature
[ca_pathlen0]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
authorityKeyIdentifier=keyid
[leaf_unknown_crit]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
1.3.6.1.4.1.99999.1=critical,DER:0500
[nc_permit_dir]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,permitted;dirName:nc_dir
[nc_exclude_dir]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,excluded;dirName:nc_dir
[nc_dir]
O=Permitted Org
[nc_permit_dns]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,permitted;DNS:good.example
[nc_exclude_dns]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,excluded;DNS:bad.example
[nc_permit_dns_other]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,permitted;DNS:other.example
[nc_permit_dns_sub]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,permitted;DNS:sub.good.example
[nc_permit_email]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,permitted;email:good.example
[nc_exclude_email]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,excluded;email:bad.example
[nc_permit_uri]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,permitted;URI:.good.example
[nc_exclude_uri]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,excluded;URI:.bad.example
[nc_permit_ip]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,permitted;IP:10.0.0.0/255.0.0.0
[nc_exclude_ip]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
nameConstraints=critical,excluded;IP:192.168.0.0/255.255.0.0
[leaf_plain]
basicConstraints=critical,CA:FALSE
[san_dns_good]
basicConstraints=critical,CA:FALSE
subjectAltName=DNS:www.good.example
[san_dns_sub]
basicConstraints=critical,CA:FALSE
subjectAltName=DNS:www.sub.good.example
[san_dns_bad]
basicConstraints=critical,CA:FALSE
subjectAltName=DNS:www.bad.example
[san_email_good]
basicConstraints=critical,CA:FALSE
subjectAltName=email:user@good.example
[san_email_bad]
basicConstraints=critical,CA:FALSE
subjectAltName=email:user@bad.example
[san_uri_good]
basicConstraints=critical,CA:FALSE
subjectAltName=URI:http://www.good.example/x
[san_uri_bad]
basicConstraints=critical,CA:FALSE
subjectAltName=URI:http://www.bad.example/x
[san_ip_good]
basicConstraints=critical,CA:FALSE
subjectAltName=IP:10.1.2.3
[san_ip_bad]
basicConstraints=critical,CA:FALSE
subjectAltName=IP:192.168.1.1
[req_explicit]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
certificatePolicies=2.5.29.32.0
policyConstraints=critical,requireExplicitPolicy:0
[inhibit_mapping]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
certificatePolicies=2.5.29.32.0
policyConstraints=critical,requireExplicitPolicy:0,inhibitPolicyMapping:0
[mapping]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
certificatePolicies=1.3.6.1.4.1.99999.2.1
policyMappings=1.3.6.1.4.1.99999.2.1:1.3.6.1.4.1.99999.2.2
policyConstraints=critical,requireExplicitPolicy:0
[inhibit_any]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
certificatePolicies=2.5.29.32.0
inhibitAnyPolicy=critical,0
policyConstraints=critical,requireExplicitPolicy:0
[leaf_pol_any]
basicConstraints=critical,CA:FALSE
certificatePolicies=2.5.29.32.0
[leaf_pol_1]
basicConstraints=critical,CA:FALSE
certificatePolicies=1.3.6.1.4.1.99999.2.1
[leaf_pol_2]
basicConstraints=critical,CA:FALSE
certificatePolicies=1.3.6.1.4.1.99999.2.2
[leaf_nopol]
basicConstraints=critical,CA:FALSE
EOF

# The anchor and the plain chain.
cert root "/CN=Path Root/O=Kivo" - root
cert int "/CN=Path Intermediate/O=Kivo" root ca
cert leaf "/CN=Path Leaf/O=Kivo" int leaf
cert leaf-expired "/CN=Path Expired Leaf/O=Kivo" int leaf 1
cert leaf-unknown-crit "/CN=Path Critical Leaf/O=Kivo" int leaf_unknown_crit

# Intermediates that may not issue.
cert int-cafalse "/CN=Path CA False/O=Kivo" root ca_false
cert leaf-cafalse "/CN=Path Leaf CA False/O=Kivo" int-cafalse leaf
cert int-nobc "/CN=Path No BC/O=Kivo" root ca_nobc
cert leaf-nobc "/CN=Path Leaf No BC/O=Kivo" int-nobc leaf
cert int-dsonly "/CN=Path DS Only/O=Kivo" root ca_dsonly
cert leaf-dsonly "/CN=Path Leaf DS Only/O=Kivo" int-dsonly leaf

# pathlen:0 followed by a second intermediate, and by a self-issued one (same name,
# its own key) that does not count against the length.
cert int-pl0 "/CN=Path Len Zero/O=Kivo" root ca_pathlen0
cert int-pl0-sub "/CN=Path Under Len Zero/O=Kivo" int-pl0 ca
cert leaf-pl0-sub "/CN=Path Leaf Under Sub/O=Kivo" int-pl0-sub leaf
key int-pl0-self
cert int-pl0-self "/CN=Path Len Zero/O=Kivo" int-pl0 ca
cert leaf-pl0-self "/CN=Path Leaf Self Issued/O=Kivo" int-pl0-self leaf

# Name constraints: one intermediate per form and kind, a good and a bad leaf under each.
cert int-nc-permit-dir "/CN=NC Permit Dir/O=Kivo" root nc_permit_dir
cert leaf-nc-dir-good "/O=Permitted Org/CN=Dir Good" int-nc-permit-dir leaf
cert leaf-nc-dir-bad "/O=Other Org/CN=Dir Bad" int-nc-permit-dir leaf
cert int-nc-exclude-dir "/CN=NC Exclude Dir/O=Kivo" root nc_exclude_dir
cert leaf-nc-xdir-bad "/O=Permitted Org/CN=Dir Excluded" int-nc-exclude-dir leaf
cert leaf-nc-xdir-good "/O=Other Org/CN=Dir Not Excluded" int-nc-exclude-dir leaf
for form in dns email uri ip; do
    cert int-nc-permit-$form "/CN=NC Permit $form/O=Kivo" root nc_permit_$form
    cert int-nc-exclude-$form "/CN=NC Exclude $form/O=Kivo" root nc_exclude_$form
    cert leaf-nc-$form-good "/CN=NC $form good/O=Kivo" int-nc-permit-$form san_${form}_good
    cert leaf-nc-$form-bad "/CN=NC $form bad/O=Kivo" int-nc-permit-$form san_${form}_bad
    cert leaf-nc-x$form-good "/CN=NC x$form good/O=Kivo" int-nc-exclude-$form san_${form}_good
    cert leaf-nc-x$form-bad "/CN=NC x$form bad/O=Kivo" int-nc-exclude-$form san_${form}_bad
done

# Two constraining CAs in a row: a form the second one names for the first time, a form
# whose permitted names the two leave empty, and names of another form under them.
cert int-nc2-email "/CN=NC2 Email Under DNS/O=Kivo" int-nc-permit-dns nc_permit_email
cert leaf-nc2-email-good "/CN=NC2 email good/O=Kivo" int-nc2-email san_email_good
cert leaf-nc2-email-bad "/CN=NC2 email bad/O=Kivo" int-nc2-email san_email_bad
cert int-nc2-dns-other "/CN=NC2 Other DNS/O=Kivo" int-nc-permit-dns nc_permit_dns_other
cert leaf-nc2-dns-empty "/CN=NC2 dns empty/O=Kivo" int-nc2-dns-other san_dns_good
cert leaf-nc2-dns-email "/CN=NC2 dns email/O=Kivo" int-nc2-dns-other san_email_good
cert int-nc2-dns-sub "/CN=NC2 Narrower DNS/O=Kivo" int-nc-permit-dns nc_permit_dns_sub
cert leaf-nc2-dns-sub-in "/CN=NC2 dns sub in/O=Kivo" int-nc2-dns-sub san_dns_sub
cert leaf-nc2-dns-sub-out "/CN=NC2 dns sub out/O=Kivo" int-nc2-dns-sub san_dns_good
# E-mail addresses in the subject name answer to rfc822Name constraints.
cert leaf-nc-subject-email-good "/CN=Subject Email/emailAddress=user@good.example" int-nc-permit-email leaf_plain
cert leaf-nc-subject-email-bad "/CN=Subject Email/emailAddress=user@bad.example" int-nc-permit-email leaf_plain

# Policies.
cert int-reqexp "/CN=Require Explicit/O=Kivo" root req_explicit
cert leaf-reqexp-any "/CN=ReqExp Any/O=Kivo" int-reqexp leaf_pol_any
cert leaf-reqexp-none "/CN=ReqExp None/O=Kivo" int-reqexp leaf_nopol
cert int-map "/CN=Policy Mapping/O=Kivo" root mapping
cert leaf-map-2 "/CN=Mapped Leaf/O=Kivo" int-map leaf_pol_2
cert leaf-map-1 "/CN=Unmapped Leaf/O=Kivo" int-map leaf_pol_1
cert int-inhmap "/CN=Inhibit Mapping/O=Kivo" root inhibit_mapping
cert int-inhmap-map "/CN=Mapping Under Inhibit/O=Kivo" int-inhmap mapping
cert leaf-inhmap-2 "/CN=Inhibited Mapped Leaf/O=Kivo" int-inhmap-map leaf_pol_2
cert leaf-inhmap-1 "/CN=Inhibited Unmapped Leaf/O=Kivo" int-inhmap-map leaf_pol_1
cert int-inhany "/CN=Inhibit Any/O=Kivo" root inhibit_any
cert leaf-inhany-any "/CN=Inhibit Any Leaf/O=Kivo" int-inhany leaf_pol_any
cert leaf-inhany-1 "/CN=Inhibit Any Leaf One/O=Kivo" int-inhany leaf_pol_1

# The intermediates as the certificate set of a signed-data message (no signers).
openssl crl2pkcs7 -nocrl -certfile int-nobc.pem -certfile int.pem -outform DER -out int-set.p7

now=$(date +%s)
echo $now > attime.txt
echo $((now + 3 * 86400)) > expired-attime.txt

# verdict <anchor> <intermediates> <leaf> [attime]: openssl's error number, or "ok".
verdict() {
    untrusted=
    if [ "$2" != - ]; then
        for i in $(echo "$2" | tr , ' '); do cat "$i.pem"; done > chain.tmp
        untrusted="-untrusted chain.tmp"
    fi
    r=$(openssl verify -policy_check -policy 2.5.29.32.0 -attime "${4:-$now}" \
            -CAfile "$1.pem" $untrusted "$3.pem" 2>&1 || true)
    rm -f chain.tmp
    case "$r" in
        *": OK") echo ok ;;
        *) echo "$r" | sed -n 's/^error \([0-9]*\) .*/\1/p' | head -n 1 ;;
    esac
}

: > cases.txt
add() { echo "$1 $2 $3 $4 $(verdict "$2" "$3" "$4" "$5")" >> cases.txt; }
add chain root int leaf
add expired root int leaf-expired "$(cat expired-attime.txt)"
add unknown-critical root int leaf-unknown-crit
add ca-false root int-cafalse leaf-cafalse
add no-basic-constraints root int-nobc leaf-nobc
add ds-only root int-dsonly leaf-dsonly
add pathlen0-sub root int-pl0,int-pl0-sub leaf-pl0-sub
add pathlen0-self root int-pl0,int-pl0-self leaf-pl0-self
add nc-dir-good root int-nc-permit-dir leaf-nc-dir-good
add nc-dir-bad root int-nc-permit-dir leaf-nc-dir-bad
add nc-xdir-good root int-nc-exclude-dir leaf-nc-xdir-good
add nc-xdir-bad root int-nc-exclude-dir leaf-nc-xdir-bad
for form in dns email uri ip; do
    add nc-$form-good root int-nc-permit-$form leaf-nc-$form-good
    add nc-$form-bad root int-nc-permit-$form leaf-nc-$form-bad
    add nc-x$form-good root int-nc-exclude-$form leaf-nc-x$form-good
    add nc-x$form-bad root int-nc-exclude-$form leaf-nc-x$form-bad
done
add nc2-email-good root int-nc-permit-dns,int-nc2-email leaf-nc2-email-good
add nc2-email-bad root int-nc-permit-dns,int-nc2-email leaf-nc2-email-bad
add nc2-dns-empty root int-nc-permit-dns,int-nc2-dns-other leaf-nc2-dns-empty
add nc2-dns-other-form root int-nc-permit-dns,int-nc2-dns-other leaf-nc2-dns-email
add nc2-dns-sub-in root int-nc-permit-dns,int-nc2-dns-sub leaf-nc2-dns-sub-in
add nc2-dns-sub-out root int-nc-permit-dns,int-nc2-dns-sub leaf-nc2-dns-sub-out
add nc-subject-email-good root int-nc-permit-email leaf-nc-subject-email-good
add nc-subject-email-bad root int-nc-permit-email leaf-nc-subject-email-bad
add reqexp-any root int-reqexp leaf-reqexp-any
add reqexp-none root int-reqexp leaf-reqexp-none
add mapping-mapped root int-map leaf-map-2
add mapping-unmapped root int-map leaf-map-1
add inhibit-mapping-mapped root int-inhmap,int-inhmap-map leaf-inhmap-2
add inhibit-mapping-unmapped root int-inhmap,int-inhmap-map leaf-inhmap-1
add inhibit-any-any root int-inhany leaf-inhany-any
add inhibit-any-one root int-inhany leaf-inhany-1
rm -f ./*.key $ext
