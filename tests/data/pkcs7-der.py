#!/usr/bin/env python3
"""DER surgery on PKCS #7 SignedData messages for the signature-verification
material of make-pkcs7-signatures.sh: takes parts out, changes single bytes,
adds digest algorithms, moves unauthenticated attributes between signatures,
and assembles a counter-signature SignerInfo from parts made by openssl.

Usage: pkcs7-der.py <command> <arguments...> (see the commands below), or
       pkcs7-der.py batch <file> (one command with its arguments a line)."""
import sys

OID_COUNTER_SIGNATURE = '1.2.840.113549.1.9.6'
OID_MS_TIMESTAMP = '1.3.6.1.4.1.311.3.3.1'
OID_CONTENT_TYPE = '1.2.840.113549.1.9.3'
OID_MESSAGE_DIGEST = '1.2.840.113549.1.9.4'
OID_SIGNING_TIME = '1.2.840.113549.1.9.5'
OID_DATA = '1.2.840.113549.1.7.1'
OID_SHA256 = '2.16.840.1.101.3.4.2.1'
OID_RSA = '1.2.840.113549.1.1.1'
OID_MD5 = '1.2.840.113549.2.5'
OID_SHA512 = '2.16.840.1.101.3.4.2.3'


class Node:
    """One TLV: the tag byte, and either children (constructed) or content bytes."""

    def __init__(self, tag, content=b'', children=None):
        self.tag = tag
        self.content = content
        self.children = children

    def encode(self):
        body = b''.join(c.encode() for c in self.children) if self.children is not None else self.content
        return bytes([self.tag]) + enc_len(len(body)) + body


def enc_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b


def parse_one(data, off):
    tag = data[off]
    off += 1
    n = data[off]
    off += 1
    if n & 0x80:
        k = n & 0x7f
        n = int.from_bytes(data[off:off + k], 'big')
        off += k
    body = data[off:off + n]
    if len(body) != n:
        raise ValueError('truncated TLV')
    if tag & 0x20:
        return Node(tag, children=parse_all(body)), off + n
    return Node(tag, content=body), off + n


def parse_all(data):
    out, off = [], 0
    while off < len(data):
        node, off = parse_one(data, off)
        out.append(node)
    return out


def parse(data):
    """The first TLV of the data; trailing bytes (the padding of PE certificate entries) are dropped."""
    return parse_one(data, 0)[0]


def enc_oid(dotted):
    parts = [int(p) for p in dotted.split('.')]
    out = bytearray([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7f]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7f))
            p >>= 7
        out += bytes(reversed(chunk))
    return Node(0x06, bytes(out))


def dec_oid(node):
    b = node.content
    parts = [b[0] // 40, b[0] % 40]
    v = 0
    for x in b[1:]:
        v = (v << 7) | (x & 0x7f)
        if not x & 0x80:
            parts.append(v)
            v = 0
    return '.'.join(str(p) for p in parts)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def signed_data(ci):
    """The SignedData SEQUENCE inside a ContentInfo."""
    return ci.children[1].children[0]


def signer_info(sd, index=0):
    return sd.children[-1].children[index]


def find_ctx(seq, tag):
    for c in seq.children:
        if c.tag == tag:
            return c
    return None


def encrypted_digest(si):
    """The last OCTET STRING of a SignerInfo (before the optional [1])."""
    return [c for c in si.children if c.tag == 0x04][-1]


def unauth_attrs(si, create=False):
    a = find_ctx(si, 0xa1)
    if a is None and create:
        a = Node(0xa1, children=[])
        si.children.append(a)
    return a


def attribute(oid, values):
    return Node(0x30, children=[enc_oid(oid), Node(0x31, children=values)])


def cmd_inner_ci(src, dst):
    write(dst, signed_data(parse(read(src))).children[2].encode())


def cmd_econtent(src, dst):
    """The bytes of the inner content: the OCTET STRING's content for CMS-style content, else the [0]'s content."""
    inner = signed_data(parse(read(src))).children[2].children[1].children[0]
    write(dst, inner.content if inner.children is None else inner.encode())


def cmd_set_ctype(src, oid, dst):
    """The inner ContentInfo's content type replaced (the content and its attributes kept)."""
    ci = parse(read(src))
    signed_data(ci).children[2].children[0] = enc_oid(oid)
    write(dst, ci.encode())


def last_leaf(node):
    while node.children is not None:
        node = node.children[-1]
    return node


def cmd_flip_content(src, dst):
    ci = parse(read(src))
    leaf = last_leaf(signed_data(ci).children[2].children[1])
    leaf.content = leaf.content[:-1] + bytes([leaf.content[-1] ^ 0x01])
    write(dst, ci.encode())


def cmd_flip_encdigest(src, dst):
    ci = parse(read(src))
    ed = encrypted_digest(signer_info(signed_data(ci)))
    ed.content = ed.content[:10] + bytes([ed.content[10] ^ 0x40]) + ed.content[11:]
    write(dst, ci.encode())


def cmd_more_digests(src, count, dst):
    """<count> more digest algorithms listed (SHA-512, then MD5)."""
    ci = parse(read(src))
    algs = signed_data(ci).children[1]
    for oid in (OID_SHA512, OID_MD5)[:int(count)]:
        algs.children.append(Node(0x30, children=[enc_oid(oid), Node(0x05)]))
    write(dst, ci.encode())


def cmd_encdigest(src, dst):
    write(dst, encrypted_digest(signer_info(signed_data(parse(read(src))))).content)


def cmd_move_ts(src_from, src_to, dst):
    """Replaces the Microsoft time-stamp attribute of <to>'s signer by the one of <from>'s signer."""
    donor = unauth_attrs(signer_info(signed_data(parse(read(src_from)))))
    ts = [a for a in donor.children if dec_oid(a.children[0]) == OID_MS_TIMESTAMP][0]
    ci = parse(read(src_to))
    ua = unauth_attrs(signer_info(signed_data(ci)), create=True)
    ua.children = [a for a in ua.children if dec_oid(a.children[0]) != OID_MS_TIMESTAMP] + [ts]
    write(dst, ci.encode())


def cmd_drop_ts(src, dst):
    """The signature without its unauthenticated attributes."""
    ci = parse(read(src))
    si = signer_info(signed_data(ci))
    si.children = [c for c in si.children if c.tag != 0xa1]
    write(dst, ci.encode())


def cmd_cs_attrs(hash_file, utc_time, dst, kind='full'):
    """The authenticated attributes of a counter-signer as the DER SET that gets signed ("noct": without the
    content-type attribute)."""
    attrs = Node(0x31, children=[
        attribute(OID_SIGNING_TIME, [Node(0x17, utc_time.encode())]),
        attribute(OID_MESSAGE_DIGEST, [Node(0x04, read(hash_file))]),
    ])
    if kind != 'noct':
        attrs.children.insert(0, attribute(OID_CONTENT_TYPE, [enc_oid(OID_DATA)]))
    write(dst, attrs.encode())


def auth_attr(si, oid):
    return [a for a in find_ctx(si, 0xa0).children if dec_oid(a.children[0]) == oid][0]


def cmd_set_md(src, count, dst):
    """The signer's message-digest attribute value replaced by <count> bytes."""
    ci = parse(read(src))
    attr = auth_attr(signer_info(signed_data(ci)), OID_MESSAGE_DIGEST)
    attr.children[1].children[0].content = bytes([0x11]) * int(count)
    write(dst, ci.encode())


def cmd_set_digest(src, oid, params, dst):
    """The first listed digest algorithm and the signer's replaced by <oid> with parameters <params> (hex DER, or
    "-" for none)."""
    ci = parse(read(src))
    sd = signed_data(ci)
    alg = Node(0x30, children=[enc_oid(oid)] + ([parse(bytes.fromhex(params))] if params != '-' else []))
    sd.children[1].children[0] = alg
    si = signer_info(sd)
    si.children[2] = alg
    write(dst, ci.encode())


def cmd_cs_insert(src, cert_der, attrs_der, sig_file, dst):
    """Adds a counter-signature attribute to the first signer: a SignerInfo of <cert> with the given
    authenticated attributes (re-tagged [0]) and RSA signature; <cert> joins the certificates."""
    tbs = parse(read(cert_der)).children[0]
    k = 1 if tbs.children[0].tag == 0xa0 else 0
    serial, issuer = tbs.children[k], tbs.children[k + 2]
    attrs = parse(read(attrs_der))
    attrs.tag = 0xa0
    cs = Node(0x30, children=[
        Node(0x02, b'\x01'),
        Node(0x30, children=[issuer, serial]),
        Node(0x30, children=[enc_oid(OID_SHA256), Node(0x05)]),
        attrs,
        Node(0x30, children=[enc_oid(OID_RSA), Node(0x05)]),
        Node(0x04, read(sig_file)),
    ])
    ci = parse(read(src))
    sd = signed_data(ci)
    certs = find_ctx(sd, 0xa0)
    certs.children.append(parse(read(cert_der)))
    ua = unauth_attrs(signer_info(sd), create=True)
    ua.children.append(attribute(OID_COUNTER_SIGNATURE, [cs]))
    write(dst, ci.encode())


def cmd_flip_cs(src, dst):
    """Changes one byte of the (first) counter-signer's encrypted digest."""
    ci = parse(read(src))
    ua = unauth_attrs(signer_info(signed_data(ci)))
    attr = [a for a in ua.children if dec_oid(a.children[0]) == OID_COUNTER_SIGNATURE][0]
    ed = encrypted_digest(attr.children[1].children[0])
    ed.content = ed.content[:10] + bytes([ed.content[10] ^ 0x40]) + ed.content[11:]
    write(dst, ci.encode())


def cmd_cs_digest(src, oid, dst):
    """The (first) counter-signer's digest algorithm replaced by <oid> (no parameters)."""
    ci = parse(read(src))
    ua = unauth_attrs(signer_info(signed_data(ci)))
    attr = [a for a in ua.children if dec_oid(a.children[0]) == OID_COUNTER_SIGNATURE][0]
    attr.children[1].children[0].children[2] = Node(0x30, children=[enc_oid(oid)])
    write(dst, ci.encode())


def cmd_ber_long(src, dst):
    """The same message with the outer ContentInfo's length in a five-byte long form (valid BER, not DER)."""
    ci = parse(read(src))
    body = b''.join(c.encode() for c in ci.children)
    write(dst, bytes([0x30, 0x84]) + len(body).to_bytes(4, 'big') + body)


def cmd_trim(src, dst):
    """The first TLV alone (drops the zero padding of a PE certificate entry)."""
    write(dst, parse(read(src)).encode())


COMMANDS = {
    'inner-ci': cmd_inner_ci,
    'econtent': cmd_econtent,
    'set-ctype': cmd_set_ctype,
    'set-md': cmd_set_md,
    'set-digest': cmd_set_digest,
    'flip-content': cmd_flip_content,
    'flip-encdigest': cmd_flip_encdigest,
    'more-digests': cmd_more_digests,
    'encdigest': cmd_encdigest,
    'move-ts': cmd_move_ts,
    'drop-ts': cmd_drop_ts,
    'cs-attrs': cmd_cs_attrs,
    'cs-insert': cmd_cs_insert,
    'flip-cs': cmd_flip_cs,
    'cs-digest': cmd_cs_digest,
    'ber-long': cmd_ber_long,
    'trim': cmd_trim,
}

def run(argv):
    if not argv or argv[0] not in COMMANDS:
        sys.exit('usage: pkcs7-der.py {%s} ... | batch <file>' % ','.join(COMMANDS))
    COMMANDS[argv[0]](*argv[1:])


if __name__ == '__main__':
    if sys.argv[1:2] == ['batch']:
        with open(sys.argv[2]) as f:
            for line in f:
                if line.split():
                    run(line.split())
    else:
        run(sys.argv[1:])
