/*
 * An index of the subtree bases of name constraints, so that the path
 * validator finds the bases that can cover a name without trying every base
 * on every name.  Bases are kept per general-name form.  DNS names, e-mail
 * addresses and URI hosts are keyed by a hash of the case-folded text of the
 * base, and a name looks up each of its suffixes; directory names are keyed
 * level by level by the match keys of their relative distinguished names; IP
 * address ranges by mask and masked address; bases that only an identical
 * name can match by their content.  Each candidate is confirmed by the
 * constraint comparison itself, bases that no key describes are tried on every
 * name of their form, and of bases that answer alike only one is kept, so the
 * answers are those of trying every base in turn.
 */
#include <nelk/crypto/x509.h>
#include <nelk/mem.h>
#include <nelk/rand.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "x509-certpaths-internal.h"

namespace
{

/** The modulus of the text hashes: 2^61 - 1. */
constexpr uint64_t g_uNcMod = (UINT64_C(1) << 61) - 1;

inline uint64_t ncMulMod(uint64_t a, uint64_t b)
{
    unsigned __int128 const uProduct = (unsigned __int128)a * b;
    uint64_t u = ((uint64_t)uProduct & g_uNcMod) + (uint64_t)(uProduct >> 61);
    u = (u & g_uNcMod) + (u >> 61);
    return u >= g_uNcMod ? u - g_uNcMod : u;
}

inline uint64_t ncAddMod(uint64_t a, uint64_t b)
{
    uint64_t const u = a + b;
    return u >= g_uNcMod ? u - g_uNcMod : u;
}

inline uint8_t ncAsciiLower(uint8_t b)
{
    return b >= 'A' && b <= 'Z' ? (uint8_t)(b + 0x20) : b;
}

/** Mixes a level key into a directory-name path key. */
inline uint64_t ncMix(uint64_t uPath, uint64_t uEdge)
{
    uint64_t u = uPath ^ (uEdge + UINT64_C(0x9e3779b97f4a7c15) + (uPath << 6) + (uPath >> 2));
    u ^= u >> 31;
    u *= UINT64_C(0xbf58476d1ce4e5b9);
    u ^= u >> 29;
    return u;
}

/** What an entry keys. */
enum : uint8_t
{
    NCKIND_DNS = 0,         /**< dNSName bases: a suffix of the name. */
    NCKIND_MAIL_DOMAIN,     /**< rfc822Name bases without an at sign: a suffix of the address. */
    NCKIND_MAIL_ADDRESS,    /**< rfc822Name bases with an at sign: the whole address. */
    NCKIND_URI_DOMAIN,      /**< URI bases starting with a dot: a suffix of the host. */
    NCKIND_URI_HOST,        /**< Other URI bases: the whole host. */
    NCKIND_DIR,             /**< Directory names, by level. */
    NCKIND_EXACT,           /**< Bases that only a name of identical content matches. */
    NCKIND_IP_RANGE         /**< IP address ranges, by mask and masked address. */
};

/** Level keys of a directory-name path. */
constexpr uint64_t g_uNcDirAnyRdn   = UINT64_C(0x6a09e667f3bcc908);   /**< An empty RDN: matches any RDN. */
constexpr uint64_t g_uNcDirUniform  = 1;    /**< All attributes of the RDN share the key. */
constexpr uint64_t g_uNcDirMixed    = 2;    /**< The smallest of differing keys (needs a multi-valued RDN). */

inline uint64_t ncDirEdge(uint64_t uAttrKey, uint64_t uWhat)
{
    return ncMix(uAttrKey, uWhat);
}

/** One key of the index. */
struct NCENTRY
{
    uint64_t                uHash;
    /** Text: length of the base; directory name: its RDN count (full entries)
     *  or 0 (prefix entries); exact: the form; IP range: the mask number. */
    uint32_t                cch;
    /** Text: bytes hashed; directory name: levels hashed; others 0. */
    uint32_t                cchPrefix;
    uint8_t                 uKind;
    PCRTCRX509GENERALNAME   pBase;
    const char             *pch;        /**< Text kinds: the base's text. */
    uint64_t                uHash2;     /**< Directory names: key of every attribute, for bringing duplicates together. */
};

/** The part of an entry that lookups compare. */
struct NCKEY
{
    uint8_t  uKind;
    uint32_t cch;
    uint32_t cchPrefix;
    uint64_t uHash;
};

inline int ncKeyCompare(NCENTRY const &Entry, NCKEY const &Key)
{
    if (Entry.uKind != Key.uKind)
        return Entry.uKind < Key.uKind ? -1 : 1;
    if (Entry.cch != Key.cch)
        return Entry.cch < Key.cch ? -1 : 1;
    if (Entry.cchPrefix != Key.cchPrefix)
        return Entry.cchPrefix < Key.cchPrefix ? -1 : 1;
    if (Entry.uHash != Key.uHash)
        return Entry.uHash < Key.uHash ? -1 : 1;
    return 0;
}

/** Case-folded comparison of the first @a cch bytes of two texts. */
int ncTextCompare(const char *pchL, const char *pchR, size_t cch)
{
    for (size_t i = 0; i < cch; i++)
    {
        uint8_t const bL = ncAsciiLower((uint8_t)pchL[i]);
        uint8_t const bR = ncAsciiLower((uint8_t)pchR[i]);
        if (bL != bR)
            return bL < bR ? -1 : 1;
    }
    return 0;
}

/** A growable array in RTMem memory; fOk drops at the first failed growth. */
template<typename T>
struct NCARRAY
{
    T      *pa     = nullptr;
    size_t  c      = 0;
    size_t  cAlloc = 0;
    bool    fOk    = true;

    bool push(T const &Value)
    {
        if (!fOk)
            return false;
        if (c == cAlloc)
        {
            size_t const cNew = cAlloc ? cAlloc * 2 : 16;
            void *pvNew = cNew < SIZE_MAX / sizeof(T) ? RTMemRealloc(pa, cNew * sizeof(T)) : nullptr;
            if (!pvNew)
            {
                fOk = false;
                return false;
            }
            pa     = (T *)pvNew;
            cAlloc = cNew;
        }
        pa[c++] = Value;
        return true;
    }
    void free()
    {
        RTMemFree(pa);
        pa = nullptr;
        c = cAlloc = 0;
    }
};

/** What the index keeps of one general-name form. */
struct NCFORM
{
    NCARRAY<PCRTCRX509GENERALNAME>  All;        /**< Every base of the form, for names no key describes. */
    NCARRAY<PCRTCRX509GENERALNAME>  Residual;   /**< Bases no key describes, tried on every name. */
    PCRTCRX509GENERALNAME           pEmpty;     /**< A text base of no content (covers every name), or NULL. */
    PCRTCRX509GENERALNAME           pDot;       /**< An rfc822Name base "." (covers every address), or NULL. */
};

/** A distinct IP address mask. */
struct NCIPMASK
{
    uint8_t const  *pbMask;
    uint32_t        cbAddr;     /**< 4 or 16. */
};

} /* anonymous namespace */


struct RTCRX509NCINDEX
{
    /** Per form; the last slot takes choices outside the known range. */
    NCFORM              aForms[RTCRX509GENERALNAMECHOICE_END + 1];
    /** Full keys of text bases, directory names, exact contents and IP ranges. */
    NCARRAY<NCENTRY>    Full;
    /** Keys of every proper prefix of the directory-name bases. */
    NCARRAY<NCENTRY>    DirPrefixes;
    NCARRAY<NCIPMASK>   IpMasks;
    uint64_t            uBase;          /**< Base of the text hashes. */
};


namespace
{

NCFORM *ncForm(RTCRX509NCINDEX *pIndex, RTCRX509GENERALNAMECHOICE enmChoice)
{
    unsigned const iForm = (unsigned)enmChoice < (unsigned)RTCRX509GENERALNAMECHOICE_END
                         ? (unsigned)enmChoice : (unsigned)RTCRX509GENERALNAMECHOICE_END;
    return &pIndex->aForms[iForm];
}

/** Hash of case-folded text, as the name side computes it for suffixes. */
uint64_t ncTextHash(RTCRX509NCINDEX const *pIndex, const char *pch, size_t cch)
{
    uint64_t uHash  = 0;
    uint64_t uPower = 1;
    for (size_t i = 0; i < cch; i++)
    {
        uHash  = ncAddMod(uHash, ncMulMod(ncAsciiLower((uint8_t)pch[i]), uPower));
        uPower = ncMulMod(uPower, pIndex->uBase);
    }
    return uHash;
}

/** Hash of raw content bytes. */
uint64_t ncBytesHash(RTCRX509NCINDEX const *pIndex, uint8_t const *pb, size_t cb)
{
    uint64_t uHash = ncAddMod(cb % g_uNcMod, 0);
    for (size_t i = 0; i < cb; i++)
        uHash = ncAddMod(ncMulMod(uHash, pIndex->uBase), (uint64_t)pb[i] + 1);
    return uHash;
}

/** Hash of an IP address under a mask. */
uint64_t ncMaskedHash(RTCRX509NCINDEX const *pIndex, uint8_t const *pbAddr, uint8_t const *pbMask, uint32_t cb)
{
    uint64_t uHash = cb;
    for (uint32_t i = 0; i < cb; i++)
        uHash = ncAddMod(ncMulMod(uHash, pIndex->uBase), (uint64_t)(pbAddr[i] & pbMask[i]) + 1);
    return uHash;
}

/** The content bytes of a string or IP base/name; false when absent. */
bool ncRawContent(PCRTASN1CORE pCore, uint8_t const **ppb, uint32_t *pcb)
{
    if (!RTASN1CORE_IS_PRESENT(pCore))
        return false;
    *ppb = pCore->uData.pu8;
    *pcb = pCore->cb;
    return pCore->cb == 0 || pCore->uData.pu8 != nullptr;
}

/** The key of one RDN of a base, see g_uNcDirUniform / g_uNcDirMixed. */
uint64_t ncBaseRdnEdge(PCRTCRX509ATTRIBUTETYPEANDVALUES pRdn)
{
    if (pRdn->cItems == 0)
        return g_uNcDirAnyRdn;
    uint64_t const uFirst = rtCrX509AttributeMatchKey(&pRdn->paItems[0]);
    uint64_t       uMin   = uFirst;
    bool           fMixed = false;
    for (uint32_t i = 1; i < pRdn->cItems; i++)
    {
        uint64_t const uKey = rtCrX509AttributeMatchKey(&pRdn->paItems[i]);
        if (uKey != uFirst)
            fMixed = true;
        uMin = RT_MIN(uMin, uKey);
    }
    return fMixed ? ncDirEdge(uMin, g_uNcDirMixed) : ncDirEdge(uFirst, g_uNcDirUniform);
}

/** The entry of a base that only a name of identical content @a pb / @a cb matches. */
NCENTRY ncExactEntry(RTCRX509NCINDEX const *pIndex, PCRTCRX509GENERALNAME pBase, uint8_t const *pb, uint32_t cb)
{
    NCENTRY Entry = NCENTRY();
    Entry.uKind = NCKIND_EXACT;
    Entry.cch   = (uint32_t)pBase->enmChoice;
    Entry.uHash = ncBytesHash(pIndex, pb, cb);
    Entry.pBase = pBase;
    return Entry;
}

bool ncAddText(RTCRX509NCINDEX *pIndex, PCRTCRX509GENERALNAME pBase, NCFORM *pForm)
{
    PCRTASN1STRING const pStr = pBase->u.pT1_Rfc822;
    if (!pStr)
        return pForm->Residual.push(pBase);
    if (pStr->Asn1Core.cb == 0)
    {
        if (!pForm->pEmpty)
            pForm->pEmpty = pBase;
        return true;
    }
    const char *psz = nullptr;
    size_t      cch = 0;
    int rc = RTAsn1String_QueryUtf8(pStr, &psz, &cch);
    if (RT_FAILURE(rc))
    {
        /* Only a name of the same content can match it (by the plain comparison). */
        uint8_t const *pb;
        uint32_t       cb;
        if (rc == VERR_NO_MEMORY || !ncRawContent(&pStr->Asn1Core, &pb, &cb))
            return pForm->Residual.push(pBase);
        NCENTRY Entry = ncExactEntry(pIndex, pBase, pb, cb);
        Entry.uHash2 = ((uint64_t)pStr->Asn1Core.uRealTag << 32) | pStr->Asn1Core.uTag;   /* brings kinds together */
        return pIndex->Full.push(Entry);
    }
    /* Keys describe plain ASCII text without terminators. */
    if (cch == 0 || cch > UINT32_MAX || !psz)
        return pForm->Residual.push(pBase);
    for (size_t i = 0; i < cch; i++)
        if ((uint8_t)psz[i] == 0 || (uint8_t)psz[i] >= 0x80)
            return pForm->Residual.push(pBase);

    uint8_t uKind;
    switch (pBase->enmChoice)
    {
        case RTCRX509GENERALNAMECHOICE_RFC822:
            if (cch == 1 && psz[0] == '.')
            {
                if (!pForm->pDot)
                    pForm->pDot = pBase;
                return true;
            }
            uKind = memchr(psz, '@', cch) ? NCKIND_MAIL_ADDRESS : NCKIND_MAIL_DOMAIN;
            break;
        case RTCRX509GENERALNAMECHOICE_DNSTYPE:
            uKind = NCKIND_DNS;
            break;
        default:
            uKind = psz[0] == '.' ? NCKIND_URI_DOMAIN : NCKIND_URI_HOST;
            break;
    }
    NCENTRY Entry = NCENTRY();
    Entry.uKind     = uKind;
    Entry.cch       = (uint32_t)cch;
    Entry.cchPrefix = (uint32_t)cch;
    Entry.uHash     = ncTextHash(pIndex, psz, cch);
    Entry.pBase     = pBase;
    Entry.pch       = psz;
    return pIndex->Full.push(Entry);
}

bool ncAddDir(RTCRX509NCINDEX *pIndex, PCRTCRX509GENERALNAME pBase, NCFORM *pForm)
{
    if (!pBase->u.pT4)
        return pForm->Residual.push(pBase);
    PCRTCRX509NAME const pName = &pBase->u.pT4->DirectoryName;
    uint64_t uPath = 0;
    uint64_t uAll  = pName->cItems;
    for (uint32_t i = 0; i < pName->cItems; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES const pRdn = &pName->paItems[i];
        uPath = ncMix(uPath, ncBaseRdnEdge(pRdn));
        uAll  = ncMix(uAll, pRdn->cItems);
        for (uint32_t j = 0; j < pRdn->cItems; j++)
            uAll = ncMix(uAll, rtCrX509AttributeMatchKey(&pRdn->paItems[j]));
        if (i + 1 < pName->cItems)
        {
            NCENTRY Prefix = NCENTRY();
            Prefix.uKind     = NCKIND_DIR;
            Prefix.cchPrefix = i + 1;
            Prefix.uHash     = uPath;
            if (!pIndex->DirPrefixes.push(Prefix))
                return false;
        }
    }
    NCENTRY Entry = NCENTRY();
    Entry.uKind     = NCKIND_DIR;
    Entry.cch       = pName->cItems;
    Entry.cchPrefix = pName->cItems;
    Entry.uHash     = uPath;
    Entry.uHash2    = uAll;
    Entry.pBase     = pBase;
    return pIndex->Full.push(Entry);
}

bool ncAddIp(RTCRX509NCINDEX *pIndex, PCRTCRX509GENERALNAME pBase, NCFORM *pForm)
{
    PCRTASN1OCTETSTRING const pIp = pBase->u.pT7_IpAddress;
    uint8_t const *pb;
    uint32_t       cb;
    if (!pIp || pIp->pEncapsulated || !ncRawContent(&pIp->Asn1Core, &pb, &cb))
        return pForm->Residual.push(pBase);
    /* An identical address covers it by the plain comparison... */
    NCENTRY Entry = ncExactEntry(pIndex, pBase, pb, cb);
    if (!pIndex->Full.push(Entry))
        return false;
    /* ...and address plus mask covers the range (the mask number is filled in later). */
    if (cb != 8 && cb != 32)
        return true;
    Entry = NCENTRY();
    Entry.uKind = NCKIND_IP_RANGE;
    Entry.pBase = pBase;
    return pIndex->Full.push(Entry);
}

/** Numbers the distinct masks of the IP ranges and hashes their masked addresses. */
bool ncNumberIpMasks(RTCRX509NCINDEX *pIndex)
{
    NCARRAY<NCENTRY *> Ranges;
    for (size_t i = 0; i < pIndex->Full.c; i++)
        if (pIndex->Full.pa[i].uKind == NCKIND_IP_RANGE && !Ranges.push(&pIndex->Full.pa[i]))
            break;
    if (!Ranges.fOk)
    {
        Ranges.free();
        return false;
    }
    auto const MaskOf = [](NCENTRY const *pEntry, uint32_t *pcbAddr)
    {
        PCRTASN1CORE const pCore = &pEntry->pBase->u.pT7_IpAddress->Asn1Core;
        *pcbAddr = pCore->cb / 2;
        return pCore->uData.pu8 + pCore->cb / 2;
    };
    std::sort(Ranges.pa, Ranges.pa + Ranges.c, [&](NCENTRY const *pL, NCENTRY const *pR)
              {
                  uint32_t cbL, cbR;
                  uint8_t const *pbL = MaskOf(pL, &cbL);
                  uint8_t const *pbR = MaskOf(pR, &cbR);
                  if (cbL != cbR)
                      return cbL < cbR;
                  return memcmp(pbL, pbR, cbL) < 0;
              });
    bool fOk = true;
    for (size_t i = 0; i < Ranges.c && fOk; i++)
    {
        uint32_t cbAddr;
        uint8_t const *pbMask = MaskOf(Ranges.pa[i], &cbAddr);
        if (   pIndex->IpMasks.c == 0
            || pIndex->IpMasks.pa[pIndex->IpMasks.c - 1].cbAddr != cbAddr
            || memcmp(pIndex->IpMasks.pa[pIndex->IpMasks.c - 1].pbMask, pbMask, cbAddr) != 0)
            fOk = pIndex->IpMasks.push(NCIPMASK{ pbMask, cbAddr });
        if (fOk)
        {
            Ranges.pa[i]->cch   = (uint32_t)(pIndex->IpMasks.c - 1);
            Ranges.pa[i]->uHash = ncMaskedHash(pIndex, pbMask - cbAddr, pbMask, cbAddr);
        }
    }
    Ranges.free();
    return fOk;
}

/** Orders entries by key, then so that entries answering alike come together. */
bool ncEntryLess(NCENTRY const &L, NCENTRY const &R)
{
    int iDiff = ncKeyCompare(L, NCKEY{ R.uKind, R.cch, R.cchPrefix, R.uHash });
    if (iDiff)
        return iDiff < 0;
    if (L.pch && R.pch)
        return ncTextCompare(L.pch, R.pch, L.cchPrefix) < 0;
    return L.uHash2 < R.uHash2;
}

/** Whether two entries of equal key answer alike for every name. */
bool ncEntryAnswersAlike(NCENTRY const &L, NCENTRY const &R)
{
    if (ncKeyCompare(L, NCKEY{ R.uKind, R.cch, R.cchPrefix, R.uHash }) != 0)
        return false;
    if (!L.pBase || !R.pBase)
        return !L.pBase && !R.pBase;         /* prefix marks */
    switch (L.uKind)
    {
        case NCKIND_DIR:
            return L.uHash2 == R.uHash2
                && RTCrX509Name_Compare(&L.pBase->u.pT4->DirectoryName, &R.pBase->u.pT4->DirectoryName) == 0;
        case NCKIND_EXACT:
            return RTCrX509GeneralName_Compare(L.pBase, R.pBase) == 0;
        case NCKIND_IP_RANGE:
        {
            /* Same mask (number); the same masked address covers the same names. */
            PCRTASN1CORE const pCoreL = &L.pBase->u.pT7_IpAddress->Asn1Core;
            PCRTASN1CORE const pCoreR = &R.pBase->u.pT7_IpAddress->Asn1Core;
            uint32_t const cbAddr = pCoreL->cb / 2;
            for (uint32_t i = 0; i < cbAddr; i++)
                if ((pCoreL->uData.pu8[i] ^ pCoreR->uData.pu8[i]) & pCoreL->uData.pu8[cbAddr + i])
                    return false;
            return true;
        }
        default:
            /* Text bases equal after case folding answer alike: the comparisons fold case
               and read nothing else of the base but its length and first byte. */
            return ncTextCompare(L.pch, R.pch, L.cchPrefix) == 0;
    }
}

/** Sorts the entries and keeps one of each run that answers alike. */
void ncSortAndThin(NCARRAY<NCENTRY> *pArray)
{
    if (pArray->c < 2)
        return;
    std::sort(pArray->pa, pArray->pa + pArray->c, ncEntryLess);
    size_t cKept = 1;
    for (size_t i = 1; i < pArray->c; i++)
        if (!ncEntryAnswersAlike(pArray->pa[cKept - 1], pArray->pa[i]))
            pArray->pa[cKept++] = pArray->pa[i];
    pArray->c = cKept;
}

/** Calls @a a_Confirm with each entry of the key until it returns true. */
template<typename F>
bool ncLookup(NCARRAY<NCENTRY> const &Array, NCKEY const &Key, F const &Confirm)
{
    NCENTRY const *pEntry = std::lower_bound(Array.pa, Array.pa + Array.c, Key,
                                             [](NCENTRY const &Entry, NCKEY const &KeyFind)
                                             { return ncKeyCompare(Entry, KeyFind) < 0; });
    for (; pEntry < Array.pa + Array.c && ncKeyCompare(*pEntry, Key) == 0; pEntry++)
        if (Confirm(*pEntry))
            return true;
    return false;
}

bool ncScan(NCARRAY<PCRTCRX509GENERALNAME> const &Bases, PCRTCRX509GENERALNAME pName)
{
    for (size_t i = 0; i < Bases.c; i++)
        if (RTCrX509GeneralName_ConstraintMatch(Bases.pa[i], pName))
            return true;
    return false;
}

/**
 * The ASCII letter class a code point above U+007F compares equal to in the
 * case-insensitive comparisons (by its upper or its lower case), 0 for none,
 * UINT32_MAX when it could be two.
 */
uint32_t ncFoldToAscii(RTUNICP uc)
{
    RTUNICP const ucUpper = rtUniCpMapToUpper(uc);
    RTUNICP const ucLower = rtUniCpMapToLower(uc);
    uint32_t const uFromUpper = ucUpper < 0x80 ? ncAsciiLower((uint8_t)ucUpper) : 0;
    uint32_t const uFromLower = ucLower < 0x80 ? ncAsciiLower((uint8_t)ucLower) : 0;
    if (!uFromUpper)
        return uFromLower;
    if (uFromLower && uFromLower != uFromUpper)
        return UINT32_MAX;
    return uFromUpper;
}

/**
 * Looks up the text bases that can cover @a pchText (the name, or a URI's
 * host): every suffix starting at a code point, from the shortest.  A base
 * (plain ASCII) is compared with the suffix code point by code point, each
 * code point of the suffix against one byte of the base, up to the suffix's
 * end; so the suffix's folded code points must equal the base's first bytes
 * (all of them when the suffix is ASCII).  A code point that folds to no
 * ASCII byte, or a terminator, ends the search: no longer suffix can match.
 *
 * @returns 1 when a base covers the name, 0 when none does, -1 when the index
 *          cannot answer (the caller tries every base).
 */
int ncMatchText(RTCRX509NCINDEX *pIndex, PCRTCRX509GENERALNAME pName, const char *pchText, size_t cchText,
                uint8_t uKindSuffix, uint8_t uKindWhole)
{
    if (cchText > UINT32_MAX)
        return -1;
    auto const Confirm = [pName](NCENTRY const &Entry) { return RTCrX509GeneralName_ConstraintMatch(Entry.pBase, pName); };
    uint64_t uHash  = 0;
    uint32_t cCps   = 0;
    size_t   off    = cchText;
    while (off-- > 0)
    {
        uint8_t const b = (uint8_t)pchText[off];
        if ((b & 0xc0) == 0x80)
            continue;               /* inside a code point: no suffix starts here */
        uint32_t uClass;
        if (b < 0x80)
        {
            if (b == 0)
                break;
            uClass = ncAsciiLower(b);
        }
        else
        {
            const char *psz = &pchText[off];
            size_t      cchLeft = cchText - off;
            RTUNICP     uc;
            if (RT_FAILURE(RTStrGetCpNEx(&psz, &cchLeft, &uc)))
                break;
            uClass = ncFoldToAscii(uc);
            if (uClass == 0)
                break;
            if (uClass == UINT32_MAX)
                return -1;
        }
        uHash = ncAddMod(uClass, ncMulMod(uHash, pIndex->uBase));
        cCps++;
        uint32_t const cchSuffix = (uint32_t)(cchText - off);
        bool const     fWhole    = off == 0;
        /* A suffix holding code points of more than one byte folds to fewer letters than
           it has bytes, so it never equals a base (plain ASCII) of its byte count, which
           the comparison asks of the whole base. */
        if (cCps == cchSuffix)
        {
            if (ncLookup(pIndex->Full, NCKEY{ uKindSuffix, cchSuffix, cchSuffix, uHash }, Confirm))
                return 1;
            if (fWhole && uKindWhole != UINT8_MAX && ncLookup(pIndex->Full, NCKEY{ uKindWhole, cchSuffix, cchSuffix, uHash }, Confirm))
                return 1;
        }
    }
    return 0;
}

/** Directory-name walk state: levels matched and the path key so far. */
struct NCDIRSTATE
{
    uint32_t iLevel;
    uint64_t uPath;
};

/**
 * Looks up the directory-name bases that can cover @a pName: a walk of the
 * level keys a base path may take through the name (any RDN, the key shared
 * by all of a base RDN's attributes, or for multi-valued name RDNs the
 * smallest of a base RDN's differing keys), following only paths that some
 * base takes.  @a Confirm decides each candidate.
 *
 * @returns 1 when a base covers the name, 0 when none does, -1 on memory
 *          shortage (the caller tries every base).
 */
template<typename F>
int ncMatchDir(RTCRX509NCINDEX *pIndex, PCRTCRX509NAME pName, F const &Confirm)
{
    uint32_t const cLevels = pName->cItems;

    /* The distinct attribute keys of each RDN, once. */
    size_t cKeys = 0;
    for (uint32_t i = 0; i < cLevels; i++)
        cKeys += pName->paItems[i].cItems;
    uint64_t *pauKeys   = (uint64_t *)RTMemTmpAlloc((cKeys + 1) * sizeof(uint64_t));
    size_t   *paoffKeys = (size_t *)RTMemTmpAlloc((cLevels + 1) * sizeof(size_t));
    if (!pauKeys || !paoffKeys)
    {
        RTMemTmpFree(pauKeys);
        RTMemTmpFree(paoffKeys);
        return -1;
    }
    size_t offKey = 0;
    for (uint32_t i = 0; i < cLevels; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES const pRdn = &pName->paItems[i];
        paoffKeys[i] = offKey;
        size_t const offStart = offKey;
        for (uint32_t j = 0; j < pRdn->cItems; j++)
            pauKeys[offKey++] = rtCrX509AttributeMatchKey(&pRdn->paItems[j]);
        std::sort(pauKeys + offStart, pauKeys + offKey);
        offKey = (size_t)(std::unique(pauKeys + offStart, pauKeys + offKey) - pauKeys);
    }
    paoffKeys[cLevels] = offKey;

    NCARRAY<NCDIRSTATE> Stack;
    int rcMatch = Stack.push(NCDIRSTATE{ 0, 0 }) ? 0 : -1;
    while (Stack.c > 0 && rcMatch == 0)
    {
        NCDIRSTATE const State = Stack.pa[--Stack.c];
        if (ncLookup(pIndex->Full, NCKEY{ NCKIND_DIR, State.iLevel, State.iLevel, State.uPath }, Confirm))
        {
            rcMatch = 1;
            break;
        }
        if (State.iLevel >= cLevels)
            continue;
        if (State.iLevel > 0)
        {
            /* Go on only where some longer base passes. */
            NCENTRY const *pEntry = std::lower_bound(pIndex->DirPrefixes.pa, pIndex->DirPrefixes.pa + pIndex->DirPrefixes.c,
                                                     NCKEY{ NCKIND_DIR, 0, State.iLevel, State.uPath },
                                                     [](NCENTRY const &Entry, NCKEY const &KeyFind)
                                                     { return ncKeyCompare(Entry, KeyFind) < 0; });
            if (   pEntry == pIndex->DirPrefixes.pa + pIndex->DirPrefixes.c
                || ncKeyCompare(*pEntry, NCKEY{ NCKIND_DIR, 0, State.iLevel, State.uPath }) != 0)
                continue;
        }
        uint32_t const iNext  = State.iLevel + 1;
        bool const     fMulti = pName->paItems[State.iLevel].cItems > 1;
        Stack.push(NCDIRSTATE{ iNext, ncMix(State.uPath, g_uNcDirAnyRdn) });
        for (size_t k = paoffKeys[State.iLevel]; k < paoffKeys[State.iLevel + 1]; k++)
        {
            Stack.push(NCDIRSTATE{ iNext, ncMix(State.uPath, ncDirEdge(pauKeys[k], g_uNcDirUniform)) });
            if (fMulti)
                Stack.push(NCDIRSTATE{ iNext, ncMix(State.uPath, ncDirEdge(pauKeys[k], g_uNcDirMixed)) });
        }
        if (!Stack.fOk)
            rcMatch = -1;
    }
    Stack.free();
    RTMemTmpFree(pauKeys);
    RTMemTmpFree(paoffKeys);
    return rcMatch;
}

} /* anonymous namespace */


DECLHIDDEN(RTCRX509NCINDEX *) rtCrX509NcIndexCreate(PCRTCRX509GENERALNAME const *papBases, size_t cBases) RT_NOEXCEPT
{
    RTCRX509NCINDEX *pIndex = (RTCRX509NCINDEX *)RTMemAllocZ(sizeof(*pIndex));
    if (!pIndex)
        return nullptr;
    /* A base the input cannot know keeps crafted collisions of the text hashes away. */
    pIndex->uBase = 256 + RTRandU64() % (g_uNcMod - 512);
    for (unsigned i = 0; i < RT_ELEMENTS(pIndex->aForms); i++)
        new (&pIndex->aForms[i]) NCFORM();
    new (&pIndex->Full) NCARRAY<NCENTRY>();
    new (&pIndex->DirPrefixes) NCARRAY<NCENTRY>();
    new (&pIndex->IpMasks) NCARRAY<NCIPMASK>();

    bool fOk = true;
    for (size_t i = 0; i < cBases && fOk; i++)
    {
        PCRTCRX509GENERALNAME const pBase = papBases[i];
        NCFORM *pForm = ncForm(pIndex, pBase->enmChoice);
        fOk = pForm->All.push(pBase);
        if (!fOk)
            break;
        switch (pBase->enmChoice)
        {
            case RTCRX509GENERALNAMECHOICE_RFC822:
            case RTCRX509GENERALNAMECHOICE_DNSTYPE:
            case RTCRX509GENERALNAMECHOICE_URI:
                fOk = ncAddText(pIndex, pBase, pForm);
                break;
            case RTCRX509GENERALNAMECHOICE_DIRECTORYNAME:
                fOk = ncAddDir(pIndex, pBase, pForm);
                break;
            case RTCRX509GENERALNAMECHOICE_IPADDRESS:
                fOk = ncAddIp(pIndex, pBase, pForm);
                break;
            default:
                fOk = pForm->Residual.push(pBase);
                break;
        }
    }
    if (fOk)
        fOk = ncNumberIpMasks(pIndex);
    if (!fOk)
    {
        rtCrX509NcIndexDestroy(pIndex);
        return nullptr;
    }
    ncSortAndThin(&pIndex->Full);
    ncSortAndThin(&pIndex->DirPrefixes);
    return pIndex;
}


DECLHIDDEN(void) rtCrX509NcIndexDestroy(RTCRX509NCINDEX *pIndex) RT_NOEXCEPT
{
    if (!pIndex)
        return;
    for (unsigned i = 0; i < RT_ELEMENTS(pIndex->aForms); i++)
    {
        pIndex->aForms[i].All.free();
        pIndex->aForms[i].Residual.free();
    }
    pIndex->Full.free();
    pIndex->DirPrefixes.free();
    pIndex->IpMasks.free();
    RTMemFree(pIndex);
}


DECLHIDDEN(bool) rtCrX509NcIndexMatchGeneralName(RTCRX509NCINDEX *pIndex, PCRTCRX509GENERALNAME pName) RT_NOEXCEPT
{
    NCFORM *const pForm = ncForm(pIndex, pName->enmChoice);
    auto const Confirm = [pName](NCENTRY const &Entry) { return RTCrX509GeneralName_ConstraintMatch(Entry.pBase, pName); };
    int rcMatch = -1;
    switch (pName->enmChoice)
    {
        case RTCRX509GENERALNAMECHOICE_RFC822:
        case RTCRX509GENERALNAMECHOICE_DNSTYPE:
        case RTCRX509GENERALNAMECHOICE_URI:
        {
            PCRTASN1STRING const pStr = pName->u.pT1_Rfc822;
            if (!pStr)
                break;
            if (pForm->pEmpty && RTCrX509GeneralName_ConstraintMatch(pForm->pEmpty, pName))
                return true;
            if (ncScan(pForm->Residual, pName))
                return true;
            const char *psz = nullptr;
            size_t      cch = 0;
            if (RT_FAILURE(RTAsn1String_QueryUtf8(pStr, &psz, &cch)))
            {
                /* Only bases of the same content can match (text bases can not). */
                uint8_t const *pb;
                uint32_t       cb;
                if (!ncRawContent(&pStr->Asn1Core, &pb, &cb))
                    return false;
                return ncLookup(pIndex->Full, NCKEY{ NCKIND_EXACT, (uint32_t)pName->enmChoice, 0, ncBytesHash(pIndex, pb, cb) },
                                Confirm);
            }
            if (pName->enmChoice == RTCRX509GENERALNAMECHOICE_RFC822)
            {
                if (pForm->pDot && RTCrX509GeneralName_ConstraintMatch(pForm->pDot, pName))
                    return true;
                rcMatch = ncMatchText(pIndex, pName, psz, cch, NCKIND_MAIL_DOMAIN, NCKIND_MAIL_ADDRESS);
            }
            else if (pName->enmChoice == RTCRX509GENERALNAMECHOICE_DNSTYPE)
                rcMatch = ncMatchText(pIndex, pName, psz, cch, NCKIND_DNS, UINT8_MAX);
            else
            {
                const char *pchHost;
                size_t      cchHost;
                if (!rtCrX509UriQueryHost(psz, cch, &pchHost, &cchHost))
                    return false;       /* no text base covers a URI without a host */
                rcMatch = ncMatchText(pIndex, pName, pchHost, cchHost, NCKIND_URI_DOMAIN, NCKIND_URI_HOST);
            }
            break;
        }

        case RTCRX509GENERALNAMECHOICE_DIRECTORYNAME:
            if (!pName->u.pT4)
                break;
            if (ncScan(pForm->Residual, pName))
                return true;
            rcMatch = ncMatchDir(pIndex, &pName->u.pT4->DirectoryName, Confirm);
            break;

        case RTCRX509GENERALNAMECHOICE_IPADDRESS:
        {
            PCRTASN1OCTETSTRING const pIp = pName->u.pT7_IpAddress;
            uint8_t const *pb;
            uint32_t       cb;
            if (!pIp || pIp->pEncapsulated || !ncRawContent(&pIp->Asn1Core, &pb, &cb))
                break;
            if (ncScan(pForm->Residual, pName))
                return true;
            if (ncLookup(pIndex->Full, NCKEY{ NCKIND_EXACT, (uint32_t)pName->enmChoice, 0, ncBytesHash(pIndex, pb, cb) }, Confirm))
                return true;
            if (cb == 4 || cb == 16)
                for (size_t iMask = 0; iMask < pIndex->IpMasks.c; iMask++)
                    if (   pIndex->IpMasks.pa[iMask].cbAddr == cb
                        && ncLookup(pIndex->Full,
                                    NCKEY{ NCKIND_IP_RANGE, (uint32_t)iMask, 0,
                                           ncMaskedHash(pIndex, pb, pIndex->IpMasks.pa[iMask].pbMask, cb) },
                                    Confirm))
                        return true;
            return false;
        }

        default:
            break;
    }
    if (rcMatch >= 0)
        return rcMatch == 1;
    /* Nothing the keys describe: every base of the form. */
    return ncScan(pForm->All, pName);
}


DECLHIDDEN(bool) rtCrX509NcIndexMatchDirName(RTCRX509NCINDEX *pIndex, PCRTCRX509NAME pName) RT_NOEXCEPT
{
    /* Bases without a name never cover a subject; everything else is keyed. */
    auto const Confirm = [pName](NCENTRY const &Entry)
    {
        return RTCrX509Name_ConstraintMatch(&Entry.pBase->u.pT4->DirectoryName, pName);
    };
    int const rcMatch = ncMatchDir(pIndex, pName, Confirm);
    if (rcMatch >= 0)
        return rcMatch == 1;
    NCFORM *const pForm = ncForm(pIndex, RTCRX509GENERALNAMECHOICE_DIRECTORYNAME);
    for (size_t i = 0; i < pForm->All.c; i++)
        if (   pForm->All.pa[i]->u.pT4
            && RTCrX509Name_ConstraintMatch(&pForm->All.pa[i]->u.pT4->DirectoryName, pName))
            return true;
    return false;
}


/*
 * The relation index: for the intersection of permitted subtrees, the bases of a
 * list that may be equal to a new base, cover it, or be covered by it.  A base
 * covers a plain ASCII text only at certain positions of the text (its whole,
 * after a dot, at a dot, after an at sign, by form); the index keys every base
 * by its whole folded text and by its folded text from each such position, so
 * that both directions are a lookup.  Bases no key describes are candidates for
 * every new base of their form.
 */

namespace
{

/** What a relation key describes. */
enum : uint8_t
{
    NCREL_DNS = 0,          /**< dNSName text. */
    NCREL_MAIL_ADDRESS,     /**< rfc822Name text with an at sign (the whole address). */
    NCREL_MAIL_DOMAIN,      /**< Other rfc822Name text. */
    NCREL_URI_DOMAIN,       /**< URI text starting with a dot (suffix of a host). */
    NCREL_URI_HOST,         /**< Other URI text (a whole host). */
    NCREL_IDENTITY          /**< The content (plus the form): what the plain comparison needs equal. */
};

struct NCRELENTRY
{
    uint64_t uHash;
    uint32_t cch;           /**< Text length, or the form for identity keys. */
    uint8_t  uTag;
    uint32_t iBase;
};

inline bool ncRelLess(NCRELENTRY const &L, NCRELENTRY const &R)
{
    if (L.uTag != R.uTag)
        return L.uTag < R.uTag;
    if (L.cch != R.cch)
        return L.cch < R.cch;
    if (L.uHash != R.uHash)
        return L.uHash < R.uHash;
    return L.iBase < R.iBase;
}

/** The relation tag of a plain text base of form @a enmChoice. */
uint8_t ncRelTagOfBase(RTCRX509GENERALNAMECHOICE enmChoice, const char *psz, size_t cch)
{
    if (enmChoice == RTCRX509GENERALNAMECHOICE_DNSTYPE)
        return NCREL_DNS;
    if (enmChoice == RTCRX509GENERALNAMECHOICE_RFC822)
        return memchr(psz, '@', cch) ? NCREL_MAIL_ADDRESS : NCREL_MAIL_DOMAIN;
    return psz[0] == '.' ? NCREL_URI_DOMAIN : NCREL_URI_HOST;
}

/** Whether @a psz / @a cch is non-empty ASCII text without terminators. */
bool ncIsPlainText(const char *psz, size_t cch)
{
    if (!psz || cch == 0 || cch > UINT32_MAX)
        return false;
    for (size_t i = 0; i < cch; i++)
        if ((uint8_t)psz[i] == 0 || (uint8_t)psz[i] >= 0x80)
            return false;
    return true;
}

/**
 * Calls @a Visit(uTag, cchSuffix, uHash) for each position of plain text @a psz
 * (a name of form @a enmChoice) at which a base of that tag can cover it, with
 * the folded hash of the text from there on.
 */
template<typename F>
void ncRelNamePositions(RTCRX509NCINDEX const *pIndex, RTCRX509GENERALNAMECHOICE enmChoice, const char *psz, size_t cch,
                        F const &Visit)
{
    if (enmChoice == RTCRX509GENERALNAMECHOICE_URI)
    {
        const char *pchHost;
        size_t      cchHost;
        if (!rtCrX509UriQueryHost(psz, cch, &pchHost, &cchHost))
            return;
        psz = pchHost;
        cch = cchHost;
    }
    uint64_t uHash = 0;
    size_t   off   = cch;
    while (off-- > 0)
    {
        uHash = ncAddMod(ncAsciiLower((uint8_t)psz[off]), ncMulMod(uHash, pIndex->uBase));
        uint32_t const cchSuffix = (uint32_t)(cch - off);
        char const     ch        = psz[off];
        char const     chBefore  = off ? psz[off - 1] : '\0';
        switch (enmChoice)
        {
            case RTCRX509GENERALNAMECHOICE_DNSTYPE:
                /* The whole name; a base starting with a dot where no dot comes before; another after a dot. */
                if (off == 0 || (ch == '.' && chBefore != '.') || (ch != '.' && chBefore == '.'))
                    Visit(NCREL_DNS, cchSuffix, uHash);
                break;
            case RTCRX509GENERALNAMECHOICE_RFC822:
                if (off == 0)
                    Visit(NCREL_MAIL_ADDRESS, cchSuffix, uHash);
                if (ch == '.' || (off > 0 && chBefore == '@'))
                    Visit(NCREL_MAIL_DOMAIN, cchSuffix, uHash);
                break;
            default:
                if (off == 0)
                    Visit(NCREL_URI_HOST, cchSuffix, uHash);
                if (ch == '.' && (off == 0 || chBefore != '.'))
                    Visit(NCREL_URI_DOMAIN, cchSuffix, uHash);
                break;
        }
    }
}

/** The identity hash of a base or new base; false when it has none (no content to key). */
bool ncRelIdentity(RTCRX509NCINDEX const *pIndex, PCRTCRX509GENERALNAME pBase, uint64_t *puHash)
{
    uint8_t const *pb;
    uint32_t       cb;
    switch (pBase->enmChoice)
    {
        case RTCRX509GENERALNAMECHOICE_RFC822:
        case RTCRX509GENERALNAMECHOICE_DNSTYPE:
        case RTCRX509GENERALNAMECHOICE_URI:
            if (!pBase->u.pT1_Rfc822 || !ncRawContent(&pBase->u.pT1_Rfc822->Asn1Core, &pb, &cb))
                return false;
            break;
        case RTCRX509GENERALNAMECHOICE_IPADDRESS:
            if (   !pBase->u.pT7_IpAddress || pBase->u.pT7_IpAddress->pEncapsulated
                || !ncRawContent(&pBase->u.pT7_IpAddress->Asn1Core, &pb, &cb))
                return false;
            break;
        case RTCRX509GENERALNAMECHOICE_REGISTEREDID:
        {
            PCRTASN1OBJID const pObjId = pBase->u.pT8_RegisteredId;
            if (!pObjId || !RTASN1CORE_IS_PRESENT(&pObjId->Asn1Core))
                return false;
            pb = (uint8_t const *)pObjId->pauComponents;
            cb = pObjId->cComponents * (uint32_t)sizeof(uint32_t);
            if (cb && !pb)
                return false;
            break;
        }
        default:
            return false;
    }
    *puHash = ncBytesHash(pIndex, pb, cb);
    return true;
}

} /* anonymous namespace */


struct RTCRX509NCRELINDEX
{
    RTCRX509NCINDEX                 Hash;       /**< Only uBase is used (the hash base). */
    NCARRAY<NCRELENTRY>             Entries;    /**< Whole texts, texts from name positions, identities. */
    /** Per form: bases that are candidates for every new base of the form. */
    NCARRAY<uint32_t>               aAlways[RTCRX509GENERALNAMECHOICE_END + 1];
    /** Per form: every base of the form. */
    NCARRAY<uint32_t>               aAll[RTCRX509GENERALNAMECHOICE_END + 1];
    NCARRAY<uint32_t>               Candidates; /**< The answer of the last query. */
};


namespace
{

unsigned ncRelFormSlot(RTCRX509GENERALNAMECHOICE enmChoice)
{
    return (unsigned)enmChoice < (unsigned)RTCRX509GENERALNAMECHOICE_END
         ? (unsigned)enmChoice : (unsigned)RTCRX509GENERALNAMECHOICE_END;
}

bool ncRelAdd(RTCRX509NCRELINDEX *pIndex, PCRTCRX509GENERALNAME pBase, uint32_t iBase)
{
    unsigned const iSlot = ncRelFormSlot(pBase->enmChoice);
    if (!pIndex->aAll[iSlot].push(iBase))
        return false;
    uint64_t uHash;
    bool const fIdentity = ncRelIdentity(&pIndex->Hash, pBase, &uHash);
    if (fIdentity && !pIndex->Entries.push(NCRELENTRY{ uHash, (uint32_t)pBase->enmChoice, NCREL_IDENTITY, iBase }))
        return false;
    switch (pBase->enmChoice)
    {
        case RTCRX509GENERALNAMECHOICE_RFC822:
        case RTCRX509GENERALNAMECHOICE_DNSTYPE:
        case RTCRX509GENERALNAMECHOICE_URI:
        {
            if (!fIdentity || pBase->u.pT1_Rfc822->Asn1Core.cb == 0)
                return pIndex->aAlways[iSlot].push(iBase);
            const char *psz = nullptr;
            size_t      cch = 0;
            int const rc = RTAsn1String_QueryUtf8(pBase->u.pT1_Rfc822, &psz, &cch);
            if (RT_FAILURE(rc))
                return rc == VERR_NO_MEMORY ? pIndex->aAlways[iSlot].push(iBase) : true;   /* plain comparison only */
            if (   !ncIsPlainText(psz, cch)
                || (pBase->enmChoice == RTCRX509GENERALNAMECHOICE_RFC822 && cch == 1 && psz[0] == '.'))
                return pIndex->aAlways[iSlot].push(iBase);
            /* As a base: its whole text.  As a name: its text from each position a base can cover. */
            if (!pIndex->Entries.push(NCRELENTRY{ ncTextHash(&pIndex->Hash, psz, cch), (uint32_t)cch,
                                                  ncRelTagOfBase(pBase->enmChoice, psz, cch), iBase }))
                return false;
            bool fOk = true;
            ncRelNamePositions(&pIndex->Hash, pBase->enmChoice, psz, cch, [&](uint8_t uTag, uint32_t cchSuffix, uint64_t uSuffixHash)
                               { fOk = fOk && pIndex->Entries.push(NCRELENTRY{ uSuffixHash, cchSuffix, uTag, iBase }); });
            return fOk;
        }
        case RTCRX509GENERALNAMECHOICE_IPADDRESS:
            /* Single addresses may fall in a new base's range. */
            if (!fIdentity || (pBase->u.pT7_IpAddress->Asn1Core.cb != 8 && pBase->u.pT7_IpAddress->Asn1Core.cb != 32))
                return pIndex->aAlways[iSlot].push(iBase);
            return true;
        case RTCRX509GENERALNAMECHOICE_REGISTEREDID:
            return fIdentity ? true : pIndex->aAlways[iSlot].push(iBase);
        default:
            return pIndex->aAlways[iSlot].push(iBase);
    }
}

void ncRelLookup(RTCRX509NCRELINDEX *pIndex, uint8_t uTag, uint32_t cch, uint64_t uHash)
{
    NCRELENTRY const Key = { uHash, cch, uTag, 0 };
    NCRELENTRY const *pEntry = std::lower_bound(pIndex->Entries.pa, pIndex->Entries.pa + pIndex->Entries.c, Key, ncRelLess);
    for (; pEntry < pIndex->Entries.pa + pIndex->Entries.c && pEntry->uTag == uTag && pEntry->cch == cch && pEntry->uHash == uHash;
         pEntry++)
        pIndex->Candidates.push(pEntry->iBase);
}

void ncRelAddAll(RTCRX509NCRELINDEX *pIndex, NCARRAY<uint32_t> const &List)
{
    for (size_t i = 0; i < List.c; i++)
        pIndex->Candidates.push(List.pa[i]);
}

} /* anonymous namespace */


DECLHIDDEN(RTCRX509NCRELINDEX *) rtCrX509NcRelIndexCreate(PCRTCRX509GENERALNAME const *papBases, uint32_t cBases) RT_NOEXCEPT
{
    RTCRX509NCRELINDEX *pIndex = (RTCRX509NCRELINDEX *)RTMemAllocZ(sizeof(*pIndex));
    if (!pIndex)
        return nullptr;
    new (&pIndex->Entries) NCARRAY<NCRELENTRY>();
    new (&pIndex->Candidates) NCARRAY<uint32_t>();
    for (unsigned i = 0; i < RT_ELEMENTS(pIndex->aAll); i++)
    {
        new (&pIndex->aAll[i]) NCARRAY<uint32_t>();
        new (&pIndex->aAlways[i]) NCARRAY<uint32_t>();
    }
    pIndex->Hash.uBase = 256 + RTRandU64() % (g_uNcMod - 512);
    bool fOk = true;
    for (uint32_t i = 0; i < cBases && fOk; i++)
        fOk = ncRelAdd(pIndex, papBases[i], i);
    if (!fOk)
    {
        rtCrX509NcRelIndexDestroy(pIndex);
        return nullptr;
    }
    std::sort(pIndex->Entries.pa, pIndex->Entries.pa + pIndex->Entries.c, ncRelLess);
    return pIndex;
}


DECLHIDDEN(void) rtCrX509NcRelIndexDestroy(RTCRX509NCRELINDEX *pIndex) RT_NOEXCEPT
{
    if (!pIndex)
        return;
    pIndex->Entries.free();
    pIndex->Candidates.free();
    for (unsigned i = 0; i < RT_ELEMENTS(pIndex->aAll); i++)
    {
        pIndex->aAll[i].free();
        pIndex->aAlways[i].free();
    }
    RTMemFree(pIndex);
}


DECLHIDDEN(uint32_t const *) rtCrX509NcRelIndexCandidates(RTCRX509NCRELINDEX *pIndex, PCRTCRX509GENERALNAME pNew,
                                                           uint32_t *pcCandidates) RT_NOEXCEPT
{
    unsigned const iSlot = ncRelFormSlot(pNew->enmChoice);
    pIndex->Candidates.c   = 0;
    pIndex->Candidates.fOk = true;
    ncRelAddAll(pIndex, pIndex->aAlways[iSlot]);

    bool fAll = false;
    uint64_t uHash;
    if (!ncRelIdentity(&pIndex->Hash, pNew, &uHash))
        fAll = true;
    else
    {
        ncRelLookup(pIndex, NCREL_IDENTITY, (uint32_t)pNew->enmChoice, uHash);
        switch (pNew->enmChoice)
        {
            case RTCRX509GENERALNAMECHOICE_RFC822:
            case RTCRX509GENERALNAMECHOICE_DNSTYPE:
            case RTCRX509GENERALNAMECHOICE_URI:
            {
                if (pNew->u.pT1_Rfc822->Asn1Core.cb == 0)
                {
                    fAll = true;        /* covers every base */
                    break;
                }
                const char *psz = nullptr;
                size_t      cch = 0;
                int const rc = RTAsn1String_QueryUtf8(pNew->u.pT1_Rfc822, &psz, &cch);
                if (RT_FAILURE(rc))
                {
                    fAll = rc == VERR_NO_MEMORY;    /* else only the plain comparison relates it */
                    break;
                }
                if (   !ncIsPlainText(psz, cch)
                    || (pNew->enmChoice == RTCRX509GENERALNAMECHOICE_RFC822 && cch == 1 && psz[0] == '.'))
                {
                    fAll = true;
                    break;
                }
                /* Bases covering it (at its name positions), and bases it covers (its whole text
                   at one of their name positions). */
                ncRelNamePositions(&pIndex->Hash, pNew->enmChoice, psz, cch, [&](uint8_t uTag, uint32_t cchSuffix, uint64_t uSuffixHash)
                                   { ncRelLookup(pIndex, uTag, cchSuffix, uSuffixHash); });
                ncRelLookup(pIndex, ncRelTagOfBase(pNew->enmChoice, psz, cch), (uint32_t)cch, ncTextHash(&pIndex->Hash, psz, cch));
                break;
            }
            case RTCRX509GENERALNAMECHOICE_IPADDRESS:
                /* A single address may fall in the ranges of the bases. */
                if (pNew->u.pT7_IpAddress->Asn1Core.cb != 8 && pNew->u.pT7_IpAddress->Asn1Core.cb != 32)
                    fAll = true;
                break;
            default:
                break;
        }
    }
    if (fAll)
    {
        pIndex->Candidates.c = 0;
        ncRelAddAll(pIndex, pIndex->aAll[iSlot]);
    }
    if (!pIndex->Candidates.fOk)
        return nullptr;
    static uint32_t const s_uNone = 0;
    *pcCandidates = 0;
    if (pIndex->Candidates.c == 0)
        return &s_uNone;
    std::sort(pIndex->Candidates.pa, pIndex->Candidates.pa + pIndex->Candidates.c);
    *pcCandidates = (uint32_t)(std::unique(pIndex->Candidates.pa, pIndex->Candidates.pa + pIndex->Candidates.c)
                               - pIndex->Candidates.pa);
    return pIndex->Candidates.pa;
}
