/*
 * A tiny DER writer for the X.509 tests: TLVs, object identifiers from dotted
 * text, and names built from (type, string tag, value) attributes; plus a
 * helper that encodes a record back to DER.
 */
#ifndef TESTS_CRYPTO_X509_DER_H
#define TESTS_CRYPTO_X509_DER_H

#include <nelk/asn1.h>
#include <nelk/err.h>

#include "crypto/crypto-material.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Der;

inline Der derTlv(uint8_t bTag, const Der &content)
{
    Der v{bTag};
    size_t const cb = content.size();
    if (cb < 0x80)
        v.push_back((uint8_t)cb);
    else if (cb < 0x100)
        v.insert(v.end(), {0x81, (uint8_t)cb});
    else if (cb < 0x10000)
        v.insert(v.end(), {0x82, (uint8_t)(cb >> 8), (uint8_t)cb});
    else
        v.insert(v.end(), {0x83, (uint8_t)(cb >> 16), (uint8_t)(cb >> 8), (uint8_t)cb});
    v.insert(v.end(), content.begin(), content.end());
    return v;
}

inline Der derCat(std::initializer_list<Der> parts)
{
    Der v;
    for (const Der &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

inline Der derSeq(std::initializer_list<Der> parts) { return derTlv(0x30, derCat(parts)); }
inline Der derSet(std::initializer_list<Der> parts) { return derTlv(0x31, derCat(parts)); }

inline Der derStr(uint8_t bTag, const std::string &str) { return derTlv(bTag, Der(str.begin(), str.end())); }

/** OBJECT IDENTIFIER content from dotted text (tag @a bTag, 6 by default). */
inline Der derOid(const char *pszOid, uint8_t bTag = 0x06)
{
    std::vector<unsigned long> arc;
    for (const char *psz = pszOid; *psz;)
    {
        char *pszEnd;
        arc.push_back(strtoul(psz, &pszEnd, 10));
        psz = *pszEnd == '.' ? pszEnd + 1 : pszEnd;
    }
    Der content;
    auto put = [&](unsigned long u)
    {
        uint8_t ab[10];
        int n = 0;
        do
            ab[n++] = (uint8_t)(u & 0x7f);
        while (u >>= 7);
        while (n-- > 0)
            content.push_back((uint8_t)(ab[n] | (n ? 0x80 : 0)));
    };
    put(arc[0] * 40 + arc[1]);
    for (size_t i = 2; i < arc.size(); i++)
        put(arc[i]);
    return derTlv(bTag, content);
}

/** One attribute: SEQUENCE { type, string of tag @a bTag }. */
inline Der derAttr(const char *pszOid, uint8_t bTag, const std::string &value)
{
    return derSeq({derOid(pszOid), derStr(bTag, value)});
}

/** A name of single-attribute RDNs given as (oid, tag, value) triples. */
struct DerAttrSpec
{
    const char *pszOid;
    uint8_t     bTag;
    std::string value;
};
inline Der derName(std::initializer_list<DerAttrSpec> attrs)
{
    Der content;
    for (const DerAttrSpec &a : attrs)
    {
        Der rdn = derSet({derAttr(a.pszOid, a.bTag, a.value)});
        content.insert(content.end(), rdn.begin(), rdn.end());
    }
    return derTlv(0x30, content);
}

/** Encodes any record to DER; empty on failure. */
inline Der derEncode(PRTASN1CORE pCore)
{
    uint32_t cb = 0;
    if (RTAsn1EncodePrepare(pCore, RTASN1ENCODE_F_DER, &cb, NULL) < 0)
        return Der();
    Der v(cb);
    if (RTAsn1EncodeToBuffer(pCore, RTASN1ENCODE_F_DER, v.data(), v.size(), NULL) < 0)
        return Der();
    return v;
}

#endif
