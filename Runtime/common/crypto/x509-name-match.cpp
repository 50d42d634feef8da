/*
 * RFC 5280 comparison of X.509 names and the name-constraint tests.
 *
 * Attribute values are compared after a simplified LDAP string preparation:
 * insignificant (ignored) code points are dropped, every run of spaces counts
 * as one blank, leading and trailing runs count for nothing, and code points
 * are folded to lower case.  Constraints are tested for directory names,
 * e-mail addresses, DNS names, URIs and IP address ranges.
 */
#include <nelk/crypto/x509.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include <string.h>

#include <algorithm>

#include "x509-certpaths-internal.h"

namespace
{
/** The space class. */
bool rtCrX509IsSpaceCp(RTUNICP uc)
{
    return (uc >= 0x09 && uc <= 0x0d) || uc == 0x20 || uc == 0x85 || uc == 0xa0 || uc == 0x1680
        || (uc >= 0x2000 && uc <= 0x200a) || uc == 0x2028 || uc == 0x2029 || uc == 0x202f || uc == 0x205f || uc == 0x3000;
}

/** The ignored class (U+0000 included). */
bool rtCrX509IsIgnoredCp(RTUNICP uc)
{
    if (uc < 0x20)
        return uc <= 0x08 || uc >= 0x0e;
    if (uc < 0xad)
        return false;
    return uc == 0xad || uc == 0x34f || uc == 0x6dd || uc == 0x70f || uc == 0x1806
        || (uc >= 0x180b && uc <= 0x180e) || (uc >= 0x200b && uc <= 0x200f) || (uc >= 0x202a && uc <= 0x202e)
        || (uc >= 0x2060 && uc <= 0x2063) || (uc >= 0x206a && uc <= 0x206f) || (uc >= 0xfe00 && uc <= 0xfe0f)
        || uc == 0xfeff || (uc >= 0xfff9 && uc <= 0xfffc) || (uc >= 0x1d173 && uc <= 0x1d17a) || uc == 0xe0001
        || (uc >= 0xe0020 && uc <= 0xe007f);
}

/** One side of a value comparison: the text, the bytes still counted and the true end. */
struct X509MATCHSIDE
{
    const char *psz;
    size_t      cch;
    const char *pszEnd;
};

/**
 * Reads one code point.  Returns false at the end of the count, when a code
 * point runs past it, or at the end of the text.  A byte that does not begin
 * a valid sequence is one significant code point that is not taken off the
 * count (so such a side never reaches a count of 0).
 */
bool rtCrX509ReadRawCp(X509MATCHSIDE *pSide, RTUNICP *puc)
{
    if (pSide->cch == 0 || pSide->psz >= pSide->pszEnd)
        return false;
    const char *pszStart = pSide->psz;
    int rc = RTStrGetCpExInternal(&pSide->psz, puc);
    if (RT_FAILURE(rc))
    {
        *puc = RTUNICP_INVALID;
        return true;
    }
    size_t const cb = (size_t)(pSide->psz - pszStart);
    if (cb > pSide->cch)
    {
        pSide->cch = 0;
        return false;
    }
    pSide->cch -= cb;
    return true;
}

/** Reads one normalised code point: 0 at the end, U+0020 for a run of spaces. */
RTUNICP rtCrX509ReadNormCp(X509MATCHSIDE *pSide)
{
    RTUNICP uc;
    do
        if (!rtCrX509ReadRawCp(pSide, &uc))
            return 0;
    while (uc == 0);
    if (!rtCrX509IsSpaceCp(uc) && !rtCrX509IsIgnoredCp(uc))
        return uc;

    /* A run of space and ignored code points: one blank when it holds a space,
       nothing when it holds none, the end when it reaches the end. */
    bool fSpace = rtCrX509IsSpaceCp(uc);
    for (;;)
    {
        X509MATCHSIDE const Saved = *pSide;
        if (!rtCrX509ReadRawCp(pSide, &uc))
            return 0;
        if (rtCrX509IsIgnoredCp(uc))
            continue;
        if (rtCrX509IsSpaceCp(uc))
        {
            fSpace = true;
            continue;
        }
        if (fSpace)
        {
            *pSide = Saved;
            return 0x20;
        }
        return uc;
    }
}

/** Drops the leading run of space and ignored code points. */
void rtCrX509SkipLeadingRun(X509MATCHSIDE *pSide)
{
    for (;;)
    {
        X509MATCHSIDE const Saved = *pSide;
        RTUNICP uc;
        if (!rtCrX509ReadRawCp(pSide, &uc))
            return;
        if (!rtCrX509IsSpaceCp(uc) && !rtCrX509IsIgnoredCp(uc))
        {
            *pSide = Saved;
            return;
        }
    }
}

/** 64-bit FNV-1a accumulation for the attribute match keys. */
struct X509MATCHKEY
{
    uint64_t u = UINT64_C(0xcbf29ce484222325);
    void add(const void *pv, size_t cb)
    {
        uint8_t const *pb = (uint8_t const *)pv;
        for (size_t i = 0; i < cb; i++)
            u = (u ^ pb[i]) * UINT64_C(0x100000001b3);
    }
    void addU64(uint64_t uValue) { add(&uValue, sizeof(uValue)); }
};

void rtCrX509MatchKeyAddObjId(X509MATCHKEY *pKey, PCRTASN1OBJID pObjId)
{
    if (!RTASN1CORE_IS_PRESENT(&pObjId->Asn1Core))
        pKey->addU64(UINT64_MAX);
    else
    {
        pKey->addU64(pObjId->cComponents);
        pKey->add(pObjId->pauComponents, pObjId->cComponents * sizeof(uint32_t));
    }
}

/**
 * A key that every attribute matching @a pAttr by RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280
 * shares with it: the type, the value kind and what the value comparison or
 * the normalised string comparison must find equal (for strings the lower-case
 * normalised code points, read exactly as the comparison reads them).
 * Attributes with equal keys may still differ; the comparison decides.
 */
uint64_t rtCrX509AttribMatchKey(PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr)
{
    X509MATCHKEY Key;
    rtCrX509MatchKeyAddObjId(&Key, &pAttr->Type);
    PCRTASN1DYNTYPE pValue = &pAttr->Value;
    if (!RTASN1CORE_IS_PRESENT(&pValue->u.Core))
    {
        Key.addU64(UINT64_MAX);
        return Key.u;
    }
    Key.addU64((uint64_t)pValue->enmType);
    switch (pValue->enmType)
    {
        case RTASN1TYPE_STRING:
        {
            X509MATCHSIDE Side;
            if (RT_SUCCESS(RTAsn1String_QueryUtf8(&pValue->u.String, &Side.psz, &Side.cch)))
            {
                Side.pszEnd = Side.psz + Side.cch;
                rtCrX509SkipLeadingRun(&Side);
                while (Side.psz < Side.pszEnd && *Side.psz != '\0')
                {
                    RTUNICP const uc = rtCrX509ReadNormCp(&Side);
                    if (!uc)
                        break;
                    Key.addU64(rtUniCpMapToLower(uc));
                }
            }
            else
            {
                /* Only an identical string can match this one. */
                Key.addU64(UINT64_MAX);
                Key.addU64(pValue->u.Core.fFlags & RTASN1CORE_F_IMPLICIT ? pValue->u.Core.uRealTag : pValue->u.Core.uTag);
                Key.add(pValue->u.Core.uData.pv, pValue->u.Core.cb);
            }
            break;
        }
        case RTASN1TYPE_CORE:
            Key.addU64(pValue->u.Core.uTag);
            Key.addU64(pValue->u.Core.fClass);
            Key.add(pValue->u.Core.uData.pv, pValue->u.Core.cb);
            break;
        case RTASN1TYPE_INTEGER:
        {
            /* Values above 64 bits compare their high bytes too. */
            PCRTASN1INTEGER pInteger = &pValue->u.Integer;
            if (pInteger->Asn1Core.cb > 8)
            {
                int const iLastBit = RTAsn1Integer_UnsignedLastBit(pInteger);
                if (iLastBit >= 64)
                {
                    Key.addU64((uint64_t)iLastBit);
                    uint32_t const cb = pInteger->Asn1Core.cb;
                    for (uint32_t k = (uint32_t)iLastBit / 8; k >= 8; k--)
                        Key.add(&pInteger->Asn1Core.uData.pu8[cb - 1 - k], 1);
                }
            }
            Key.addU64(pInteger->uValue.u);
            break;
        }
        case RTASN1TYPE_BOOLEAN:
            Key.addU64(pValue->u.Boolean.fValue);
            break;
        case RTASN1TYPE_OCTET_STRING:
        case RTASN1TYPE_BIT_STRING:
            Key.add(pValue->u.Core.uData.pv, pValue->u.Core.cb);
            break;
        case RTASN1TYPE_TIME:
        {
            /* Equal instants and equal fields both have these in common. */
            PCRTTIME pTime = &pValue->u.Time.Time;
            Key.addU64((uint64_t)(int64_t)pTime->i32Year);
            Key.addU64(pTime->u8Hour);
            Key.addU64(pTime->u8Minute);
            Key.addU64(pTime->u8Second);
            Key.addU64(pTime->u32Nanosecond);
            break;
        }
        case RTASN1TYPE_OBJID:
            rtCrX509MatchKeyAddObjId(&Key, &pValue->u.ObjId);
            break;
        default:
            break;
    }
    return Key.u;
}

/** One attribute of the searched side in the key index. */
struct X509MATCHENTRY
{
    uint64_t uKey;
    uint32_t iAttr;
};

/** Orders attributes by their encoding: type, value kind, tags and content bytes. */
int rtCrX509AttribEncodingCompare(PCRTCRX509ATTRIBUTETYPEANDVALUE pL, PCRTCRX509ATTRIBUTETYPEANDVALUE pR)
{
    int iDiff = RTAsn1ObjId_Compare(&pL->Type, &pR->Type);
    if (iDiff)
        return iDiff;
    PCRTASN1CORE const pCoreL = &pL->Value.u.Core;
    PCRTASN1CORE const pCoreR = &pR->Value.u.Core;
    bool const fPresentL = RTASN1CORE_IS_PRESENT(pCoreL);
    bool const fPresentR = RTASN1CORE_IS_PRESENT(pCoreR);
    if (fPresentL != fPresentR)
        return fPresentL ? 1 : -1;
    if (!fPresentL)
        return 0;
    if (pL->Value.enmType != pR->Value.enmType)
        return pL->Value.enmType < pR->Value.enmType ? -1 : 1;
    if (pCoreL->uTag != pCoreR->uTag)
        return pCoreL->uTag < pCoreR->uTag ? -1 : 1;
    if (pCoreL->fClass != pCoreR->fClass)
        return pCoreL->fClass < pCoreR->fClass ? -1 : 1;
    if (pCoreL->uRealTag != pCoreR->uRealTag)
        return pCoreL->uRealTag < pCoreR->uRealTag ? -1 : 1;
    if (pCoreL->fRealClass != pCoreR->fRealClass)
        return pCoreL->fRealClass < pCoreR->fRealClass ? -1 : 1;
    if (pCoreL->cb != pCoreR->cb)
        return pCoreL->cb < pCoreR->cb ? -1 : 1;
    iDiff = pCoreL->cb ? memcmp(pCoreL->uData.pv, pCoreR->uData.pv, pCoreL->cb) : 0;
    return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
}

/** Orders index entries by key, then by encoding (identical attributes adjacent), then by position. */
static bool rtCrX509MatchEntryLess(X509MATCHENTRY const &Left, X509MATCHENTRY const &Right,
                                   PCRTCRX509ATTRIBUTETYPEANDVALUES pAttribs)
{
    if (Left.uKey != Right.uKey)
        return Left.uKey < Right.uKey;
    int const iDiff = rtCrX509AttribEncodingCompare(&pAttribs->paItems[Left.iAttr], &pAttribs->paItems[Right.iAttr]);
    if (iDiff)
        return iDiff < 0;
    return Left.iAttr < Right.iAttr;
}

/** Relative distinguished names up to this many attributes are searched attribute by attribute. */
#define RTCRX509_RDN_LINEAR_MAX     8

/** Whether every attribute of @a pLeft matches some attribute of @a pRight. */
bool rtCrX509RdnAttribsMatch(PCRTCRX509ATTRIBUTETYPEANDVALUES pLeft, PCRTCRX509ATTRIBUTETYPEANDVALUES pRight)
{
    /*
     * Large sets are searched through a sorted key index of pRight, so that a
     * crafted set of many attributes costs n log n instead of n x n
     * comparisons.  Only attributes of equal key can match, and of attributes
     * with identical encodings only the first needs asking.
     */
    uint32_t const cRight = pRight->cItems;
    X509MATCHENTRY *paIndex = NULL;
    if (cRight > RTCRX509_RDN_LINEAR_MAX && pLeft->cItems > 1)
        paIndex = (X509MATCHENTRY *)RTMemTmpAlloc(cRight * sizeof(X509MATCHENTRY));
    if (!paIndex)
    {
        for (uint32_t i = 0; i < pLeft->cItems; i++)
        {
            bool fFound = false;
            for (uint32_t j = 0; j < cRight && !fFound; j++)
                fFound = RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&pLeft->paItems[i], &pRight->paItems[j]);
            if (!fFound)
                return false;
        }
        return true;
    }

    for (uint32_t j = 0; j < cRight; j++)
    {
        paIndex[j].uKey  = rtCrX509AttribMatchKey(&pRight->paItems[j]);
        paIndex[j].iAttr = j;
    }
    std::sort(paIndex, paIndex + cRight, [pRight](X509MATCHENTRY const &Left, X509MATCHENTRY const &Right)
              { return rtCrX509MatchEntryLess(Left, Right, pRight); });

    /* Of identically encoded attributes (adjacent now) one is enough: the comparison
       reads nothing else of them. */
    uint32_t cIndex = 1;
    for (uint32_t j = 1; j < cRight; j++)
        if (   paIndex[j].uKey != paIndex[cIndex - 1].uKey
            || rtCrX509AttribEncodingCompare(&pRight->paItems[paIndex[j].iAttr],
                                             &pRight->paItems[paIndex[cIndex - 1].iAttr]) != 0)
            paIndex[cIndex++] = paIndex[j];

    bool fAll = true;
    for (uint32_t i = 0; i < pLeft->cItems && fAll; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUE const pAttr = &pLeft->paItems[i];
        uint64_t const uKey = rtCrX509AttribMatchKey(pAttr);
        X509MATCHENTRY const *pEntry = std::lower_bound(paIndex, paIndex + cIndex, uKey,
                                                        [](X509MATCHENTRY const &Entry, uint64_t uKeyFind)
                                                        { return Entry.uKey < uKeyFind; });
        bool fFound = false;
        for (; pEntry < paIndex + cIndex && pEntry->uKey == uKey && !fFound; pEntry++)
            fFound = RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(pAttr, &pRight->paItems[pEntry->iAttr]);
        fAll = fFound;
    }
    RTMemTmpFree(paIndex);
    return fAll;
}

/** The host part of a URI (see RTCrX509GeneralName_ConstraintMatch); false when it has none. */
bool rtCrX509UriHost(const char *pszUri, size_t cchUri, const char **ppchHost, size_t *pcchHost)
{
    const char *pszEnd = pszUri + cchUri;
    const char *pch    = pszUri;
    for (;;)
    {
        pch = (const char *)memchr(pch, ':', (size_t)(pszEnd - pch));
        if (!pch)
            return false;
        if (pszEnd - pch >= 3 && pch[1] == '/' && pch[2] == '/')
            break;
        pch++;
    }
    const char *pchHost   = pch + 3;
    const char *pchSlash  = (const char *)memchr(pchHost, '/', (size_t)(pszEnd - pchHost));
    const char *pchHostEnd = pchSlash ? pchSlash : pszEnd;
    /* The port is cut off at the last colon. */
    for (const char *pchColon = pchHostEnd; pchColon > pchHost; pchColon--)
        if (pchColon[-1] == ':')
        {
            pchHostEnd = pchColon - 1;
            break;
        }
    if (pchHostEnd == pchHost)
        return false;
    /* The user part is cut off at the first at sign. */
    const char *pchAt = (const char *)memchr(pchHost, '@', (size_t)(pchHostEnd - pchHost));
    if (pchAt)
        pchHost = pchAt + 1;
    if (pchHostEnd == pchHost)
        return false;
    *ppchHost = pchHost;
    *pcchHost = (size_t)(pchHostEnd - pchHost);
    return true;
}

/**
 * Whether the last @a cchC bytes of a name equal a constraint's text
 * case-insensitively, both taken whole.  A count of bytes alone does not
 * tell: a code point of the name may fold to a shorter one of the
 * constraint (KELVIN SIGN, three bytes, is 'k'), and a comparison that stops
 * after the name's bytes would leave the constraint's last bytes unlooked at
 * ("joe@<KELVIN SIGN>1.example.com" is no mailbox on "k1.example.comzz").
 * @a pchTail need not be terminated behind its @a cchC bytes; @a pszC is.
 */
bool rtCrX509TailEqualsConstraint(const char *pchTail, const char *pszC, size_t cchC)
{
    if (pchTail[cchC] == '\0')
        return RTStrICmp(pchTail, pszC) == 0;
    char  szBuf[256];
    char *pszTail = cchC < sizeof(szBuf) ? szBuf : RTStrDupN(pchTail, cchC);
    if (!pszTail)
        return false;
    if (pszTail == szBuf)
    {
        memcpy(szBuf, pchTail, cchC);
        szBuf[cchC] = '\0';
    }
    bool const fEqual = RTStrICmp(pszTail, pszC) == 0;
    if (pszTail != szBuf)
        RTStrFree(pszTail);
    return fEqual;
}

bool rtCrX509Rfc822ConstraintMatch(const char *pszC, size_t cchC, const char *pszN, size_t cchN)
{
    if (cchC > cchN)
        return false;
    if (cchC == 1 && pszC[0] == '.')
        return true;
    if (memchr(pszC, '@', cchC))
        return cchC == cchN && RTStrICmp(pszC, pszN) == 0;
    if (!rtCrX509TailEqualsConstraint(pszN + cchN - cchC, pszC, cchC))
        return false;
    if (pszC[0] == '.')
        return true;
    return cchN > cchC && pszN[cchN - cchC - 1] == '@';
}

bool rtCrX509DnsConstraintMatch(const char *pszC, size_t cchC, const char *pszN, size_t cchN)
{
    if (cchC > cchN)
        return false;
    if (!rtCrX509TailEqualsConstraint(pszN + cchN - cchC, pszC, cchC))
        return false;
    if (cchC == cchN)
        return true;
    bool const fDotInFront = pszN[cchN - cchC - 1] == '.';
    bool const fTailDot    = cchC > 0 && pszC[0] == '.';
    return fDotInFront != fTailDot;
}

bool rtCrX509UriConstraintMatch(const char *pszC, size_t cchC, const char *pszN, size_t cchN)
{
    const char *pchHost;
    size_t      cchHost;
    if (!rtCrX509UriHost(pszN, cchN, &pchHost, &cchHost))
        return false;
    if (cchC > 0 && pszC[0] == '.')
        return cchHost >= cchC
            && rtCrX509TailEqualsConstraint(pchHost + cchHost - cchC, pszC, cchC)
            && (cchHost == cchC || pchHost[cchHost - cchC - 1] != '.');
    return cchHost == cchC && rtCrX509TailEqualsConstraint(pchHost, pszC, cchC);
}
} /* anonymous namespace */


DECLHIDDEN(uint64_t) rtCrX509AttributeMatchKey(PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr) RT_NOEXCEPT
{
    return rtCrX509AttribMatchKey(pAttr);
}


DECLHIDDEN(bool) rtCrX509UriQueryHost(const char *pszUri, size_t cchUri, const char **ppchHost, size_t *pcchHost) RT_NOEXCEPT
{
    return rtCrX509UriHost(pszUri, cchUri, ppchHost, pcchHost);
}


DECLHIDDEN(uint64_t) rtCrX509NameMatchKey(PCRTCRX509NAME pName) RT_NOEXCEPT
{
    /* Single-valued RDNs contribute their attribute's key; a larger RDN only its
       size, as its attributes need not pair up one to one. */
    X509MATCHKEY Key;
    Key.addU64(pName->cItems);
    for (uint32_t i = 0; i < pName->cItems; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES const pRdn = &pName->paItems[i];
        Key.addU64(pRdn->cItems);
        if (pRdn->cItems == 1)
            Key.addU64(rtCrX509AttribMatchKey(&pRdn->paItems[0]));
    }
    return Key.u;
}


RTDECL(bool) RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(PCRTCRX509ATTRIBUTETYPEANDVALUE pLeft,
                                                               PCRTCRX509ATTRIBUTETYPEANDVALUE pRight) RT_NOEXCEPT
{
    if (RTAsn1ObjId_Compare(&pLeft->Type, &pRight->Type) != 0)
        return false;
    if (RTAsn1DynType_Compare(&pLeft->Value, &pRight->Value) == 0)
        return true;
    if (pLeft->Value.enmType != RTASN1TYPE_STRING || pRight->Value.enmType != RTASN1TYPE_STRING)
        return false;

    X509MATCHSIDE Left, Right;
    if (   RT_FAILURE(RTAsn1String_QueryUtf8(&pLeft->Value.u.String, &Left.psz, &Left.cch))
        || RT_FAILURE(RTAsn1String_QueryUtf8(&pRight->Value.u.String, &Right.psz, &Right.cch)))
        return false;
    Left.pszEnd  = Left.psz + Left.cch;
    Right.pszEnd = Right.psz + Right.cch;

    rtCrX509SkipLeadingRun(&Left);
    rtCrX509SkipLeadingRun(&Right);
    while (Left.psz < Left.pszEnd && *Left.psz != '\0' && Right.psz < Right.pszEnd && *Right.psz != '\0')
    {
        /* Printable ASCII other than the space (most of what names hold) is one significant
           code point of one byte: the step rtCrX509ReadNormCp would take, without the decoding. */
        uint8_t const bLeft  = (uint8_t)*Left.psz;
        uint8_t const bRight = (uint8_t)*Right.psz;
        if (   Left.cch && Right.cch
            && bLeft  > 0x20 && bLeft  < 0x7f
            && bRight > 0x20 && bRight < 0x7f)
        {
            if (bLeft != bRight && rtUniCpMapToLower(bLeft) != rtUniCpMapToLower(bRight))
                return false;
            Left.psz++;
            Left.cch--;
            Right.psz++;
            Right.cch--;
            continue;
        }

        RTUNICP const ucLeft  = rtCrX509ReadNormCp(&Left);
        RTUNICP const ucRight = rtCrX509ReadNormCp(&Right);
        if (ucLeft != ucRight && rtUniCpMapToLower(ucLeft) != rtUniCpMapToLower(ucRight))
            return false;
    }
    /* A trailing run of space or ignored code points on one side only counts
       for nothing, as RFC 4518 drops trailing spaces. */
    if (Left.cch && rtCrX509ReadNormCp(&Left) != 0)
        return false;
    if (Right.cch && rtCrX509ReadNormCp(&Right) != 0)
        return false;
    return Left.cch == 0 && Right.cch == 0;
}


RTDECL(bool) RTCrX509RelativeDistinguishedName_MatchByRfc5280(PCRTCRX509ATTRIBUTETYPEANDVALUES pLeft,
                                                              PCRTCRX509ATTRIBUTETYPEANDVALUES pRight) RT_NOEXCEPT
{
    if (pLeft->cItems != pRight->cItems)
        return false;
    return rtCrX509RdnAttribsMatch(pLeft, pRight);
}


RTDECL(bool) RTCrX509Name_MatchByRfc5280(PCRTCRX509NAME pLeft, PCRTCRX509NAME pRight) RT_NOEXCEPT
{
    if (pLeft->cItems != pRight->cItems)
        return false;
    for (uint32_t i = 0; i < pLeft->cItems; i++)
        if (!RTCrX509RelativeDistinguishedName_MatchByRfc5280(&pLeft->paItems[i], &pRight->paItems[i]))
            return false;
    return true;
}


RTDECL(bool) RTCrX509Name_ConstraintMatch(PCRTCRX509NAME pConstraint, PCRTCRX509NAME pName) RT_NOEXCEPT
{
    if (pName->cItems < pConstraint->cItems)
        return false;
    for (uint32_t i = 0; i < pConstraint->cItems; i++)
        if (!rtCrX509RdnAttribsMatch(&pConstraint->paItems[i], &pName->paItems[i]))
            return false;
    return true;
}


RTDECL(bool) RTCrX509GeneralName_ConstraintMatch(PCRTCRX509GENERALNAME pConstraint, PCRTCRX509GENERALNAME pName) RT_NOEXCEPT
{
    if (pConstraint->enmChoice != pName->enmChoice)
        return false;
    switch (pConstraint->enmChoice)
    {
        case RTCRX509GENERALNAMECHOICE_RFC822:
        case RTCRX509GENERALNAMECHOICE_DNSTYPE:
        case RTCRX509GENERALNAMECHOICE_URI:
        {
            /* The three string choices share the union slot's type. */
            PCRTASN1STRING const pStrC = pConstraint->u.pT1_Rfc822;
            PCRTASN1STRING const pStrN = pName->u.pT1_Rfc822;
            if (!pStrC || !pStrN)
                return RTCrX509GeneralName_Compare(pConstraint, pName) == 0;
            if (pStrC->Asn1Core.cb == 0)
                return true;
            const char *pszC, *pszN;
            size_t      cchC, cchN;
            if (   RT_FAILURE(RTAsn1String_QueryUtf8(pStrC, &pszC, &cchC))
                || RT_FAILURE(RTAsn1String_QueryUtf8(pStrN, &pszN, &cchN)))
                return RTCrX509GeneralName_Compare(pConstraint, pName) == 0;
            if (pConstraint->enmChoice == RTCRX509GENERALNAMECHOICE_RFC822)
                return rtCrX509Rfc822ConstraintMatch(pszC, cchC, pszN, cchN);
            if (pConstraint->enmChoice == RTCRX509GENERALNAMECHOICE_DNSTYPE)
                return rtCrX509DnsConstraintMatch(pszC, cchC, pszN, cchN);
            return rtCrX509UriConstraintMatch(pszC, cchC, pszN, cchN);
        }

        case RTCRX509GENERALNAMECHOICE_DIRECTORYNAME:
            if (!pConstraint->u.pT4 || !pName->u.pT4)
                return RTCrX509GeneralName_Compare(pConstraint, pName) == 0;
            return RTCrX509Name_ConstraintMatch(&pConstraint->u.pT4->DirectoryName, &pName->u.pT4->DirectoryName);

        case RTCRX509GENERALNAMECHOICE_IPADDRESS:
        {
            PCRTASN1OCTETSTRING const pC = pConstraint->u.pT7_IpAddress;
            PCRTASN1OCTETSTRING const pN = pName->u.pT7_IpAddress;
            if (pC && pN)
            {
                uint32_t const cbC = pC->Asn1Core.cb;
                uint32_t const cbN = pN->Asn1Core.cb;
                if ((cbC == 8 && cbN == 4) || (cbC == 32 && cbN == 16))
                {
                    uint8_t const *pbC = pC->Asn1Core.uData.pu8;
                    uint8_t const *pbN = pN->Asn1Core.uData.pu8;
                    for (uint32_t i = 0; i < cbN; i++)
                        if ((pbN[i] ^ pbC[i]) & pbC[cbN + i])
                            return false;
                    return true;
                }
            }
            return RTCrX509GeneralName_Compare(pConstraint, pName) == 0;
        }

        default:
            return RTCrX509GeneralName_Compare(pConstraint, pName) == 0;
    }
}
