/*
 * The ASN.1 character strings: one record type for the eleven string kinds,
 * the validation of each kind's characters, the cached UTF-8 form (built on
 * first request through the string's own allocation record), the decoding of
 * T.61 text either byte by byte (Windows-1252 for 0x80-0x9F) or with an
 * ISO/IEC 2022 decoder over the registered character sets, comparisons,
 * constructors, decoders and the helpers behind the per-kind families.  The
 * families and the SEQUENCE OF / SET OF collections of strings are generated
 * (asn1-strtime.asn1d).
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/utf8.h>

#include "asn1-internal.h"
#include "asn1-data.h"
#include "asn1-engine.h"

/* ------------------------------------------------------------------------
 * Kinds
 * ------------------------------------------------------------------------ */

/** The kind of a string: its type's own tag. */
DECLINLINE(uint32_t) rtAsn1StringGetKind(PCRTASN1STRING pThis)
{
    // An implicitly tagged string has the replacing tag in uTag and its own in uRealTag. Code that
    // chooses rules by kind has to come through here and not read uTag directly.
    return pThis->Asn1Core.fFlags & RTASN1CORE_F_IMPLICIT ? pThis->Asn1Core.uRealTag : pThis->Asn1Core.uTag;
}

/** UTF-8 size of a code point (the long forms up to six bytes). */
DECLINLINE(size_t) rtAsn1CpUtf8Size(uint32_t uc)
{
    // Must agree with rtAsn1PutCp up to 0x10FFFF, because the conversions compute lengths with
    // this function and write with that one.
    return uc < 0x80 ? 1 : uc < 0x800 ? 2 : uc < 0x10000 ? 3 : uc < 0x200000 ? 4 : uc < 0x4000000 ? 5 : 6;
}

/** Writes a valid code point (at most 0x10FFFF, no surrogate) as UTF-8. */
static char *rtAsn1PutCp(char *pch, uint32_t uc)
{
    // Neither range nor room is tested here; callers compare rtAsn1CpUtf8Size with the space left
    // first. U+20AC is written as e2 82 ac, and the result points behind the last byte.
    uint8_t *pb = (uint8_t *)pch;
    if (uc < 0x80)
        *pb++ = (uint8_t)uc;
    else if (uc < 0x800)
    {
        *pb++ = (uint8_t)(0xc0 | (uc >> 6));
        *pb++ = (uint8_t)(0x80 | (uc & 0x3f));
    }
    else if (uc < 0x10000)
    {
        *pb++ = (uint8_t)(0xe0 | (uc >> 12));
        *pb++ = (uint8_t)(0x80 | ((uc >> 6) & 0x3f));
        *pb++ = (uint8_t)(0x80 | (uc & 0x3f));
    }
    else
    {
        *pb++ = (uint8_t)(0xf0 | (uc >> 18));
        *pb++ = (uint8_t)(0x80 | ((uc >> 12) & 0x3f));
        *pb++ = (uint8_t)(0x80 | ((uc >> 6) & 0x3f));
        *pb++ = (uint8_t)(0x80 | (uc & 0x3f));
    }
    return (char *)pb;
}

/* ------------------------------------------------------------------------
 * T.61: byte decoding and the ISO/IEC 2022 decoder
 * ------------------------------------------------------------------------ */

/** The set every element names before anything is designated. */
static const RTASN1T61CHARSET g_T61Empty = { 1, 0xffff, 0, NULL, { { 0, "" }, { 0, "" }, { 0, "" }, { 0, "" } } };

/** Whether the T.61 content needs the ISO/IEC 2022 decoder (see the classifier rules). */
static bool rtAsn1T61NeedsIso2022(const uint8_t *pb, uint32_t cb)
{
    // The first telling byte decides. ESC, a shift or 0x1d selects the ISO/IEC 2022 decoder, while
    // a character of Windows-1252 in 0x80-0x9f selects byte decoding. So 0x1b before 0x80 gives
    // true, and 0x80 before 0x1b gives false.
    for (uint32_t off = 0; off < cb; off++)
    {
        uint8_t const b = pb[off];
        if (b < 0x20)
        {
            if (b == 0x1b || b == 0x0e || b == 0x0f || b == 0x19 || b == 0x1d)
                return true;
        }
        else if (b >= 0x80 && b <= 0x9f)
        {
            // These five bytes have no character in Windows-1252, so they settle nothing and the
            // scan goes on.
            if (b != 0x81 && b != 0x8d && b != 0x8f && b != 0x90 && b != 0x9d)
                return false;
        }
    }
    return false;
}

/** The code point of one byte under byte decoding. */
DECLINLINE(uint32_t) rtAsn1T61ByteCp(uint8_t b)
{
    // Outside 0x80-0x9f the byte value is itself the code point, as in Latin-1.
    return b >= 0x80 && b <= 0x9f ? g_au16RtAsn1Cp1252[b - 0x80] : b;
}

/** The state of the ISO/IEC 2022 decoder. */
typedef struct RTASN1T61DEC
{
    const uint8_t      *pb;
    uint32_t            cb;
    // Position of the next unread byte; each successful step has to move it forward, or the
    // decoding loop would not end.
    uint32_t            off;
    /** Which G element GL and GR invoke (-1: the empty set). */
    int8_t              iGL;
    // Selects the set for bytes from 0xa0 up, in the same way as iGL does for 0x20-0x7f.
    int8_t              iGR;
    /** GL before a single shift, -2 when none is pending. */
    int8_t              iSavedGL;
    // The sets for bytes below 0x20 and for 0x80-0x9f. Their entries can be shifts as well as
    // characters.
    PCRTASN1T61CHARSET  pC0;
    PCRTASN1T61CHARSET  pC1;
    // The designated sets G0 to G3. A designation replaces an entry here, while a shift changes
    // which entry iGL or iGR selects, so a set can be designated well before it is used.
    PCRTASN1T61CHARSET  apG[4];
    // NULL in the writing run, where the content has been validated already.
    PRTERRINFO          pErrInfo;
} RTASN1T61DEC;

DECLINLINE(PCRTASN1T61CHARSET) rtAsn1T61Gl(RTASN1T61DEC const *pDec)
{
    // A negative index stands for the empty set, so callers get a usable set and need no NULL
    // test.
    return pDec->iGL >= 0 ? pDec->apG[pDec->iGL] : &g_T61Empty;
}

DECLINLINE(PCRTASN1T61CHARSET) rtAsn1T61Gr(RTASN1T61DEC const *pDec)
{
    return pDec->iGR >= 0 ? pDec->apG[pDec->iGR] : &g_T61Empty;
}

// Searches from the end, so the last of several entries with the same registration wins, as in
// rtAsn1T61Designate. An unknown registration gives the empty set, not NULL.
static PCRTASN1T61CHARSET rtAsn1T61FindReg(PCRTASN1T61CHARSET paSets, uint32_t cSets, uint16_t uReg)
{
    for (uint32_t i = cSets; i-- > 0;)
        if (paSets[i].uRegistration == uReg)
            return &paSets[i];
    return &g_T61Empty;
}

// Sets up the state in force before the first escape: G0 is registration 102 and invoked through
// GL, G1 to G3 are empty, and GR invokes nothing. A byte from 0xa0 up is therefore an error until
// an escape has pointed GR at a designated set.
static void rtAsn1T61DecInit(RTASN1T61DEC *pDec, const uint8_t *pb, uint32_t cb, PRTERRINFO pErrInfo)
{
    pDec->pb       = pb;
    pDec->cb       = cb;
    pDec->off      = 0;
    pDec->pErrInfo = pErrInfo;
    pDec->apG[1]   = pDec->apG[2] = pDec->apG[3] = &g_T61Empty;
    pDec->apG[0]   = rtAsn1T61FindReg(g_aRtAsn1T61G94, g_cRtAsn1T61G94, 102);
    pDec->iGL      = 0;
    pDec->iGR      = -1;
    pDec->iSavedGL = -2;
    pDec->pC0      = rtAsn1T61FindReg(g_aRtAsn1T61C0, g_cRtAsn1T61C0, 106);
    pDec->pC1      = rtAsn1T61FindReg(g_aRtAsn1T61C1, g_cRtAsn1T61C1, 107);
}

/** Single shift: GL names @a iG for the next character only. */
DECLINLINE(void) rtAsn1T61SingleShift(RTASN1T61DEC *pDec, int8_t iG)
{
    // A second single shift before the next character must not save again, or GL would return to
    // the first shift's set instead of the original one. rtAsn1T61Iso2022 restores GL after the
    // next code point.
    if (pDec->iSavedGL == -2)
        pDec->iSavedGL = pDec->iGL;
    pDec->iGL = iG;
}

/** Applies a shift entry of a control set; false when the entry is no shift. */
static bool rtAsn1T61ControlShift(RTASN1T61DEC *pDec, uint16_t uEntry)
{
    // The switch looks at the map entry and not at the input byte, so a control set can place a
    // shift at another position. 0x0e and 0x0f change GL until further notice, 0x8e and 0x8f for
    // one character.
    switch (uEntry)
    {
        case 0x0e: pDec->iGL = 1; return true;
        case 0x0f: pDec->iGL = 0; return true;
        case 0x8e: rtAsn1T61SingleShift(pDec, 2); return true;
        case 0x8f: rtAsn1T61SingleShift(pDec, 3); return true;
        default:   return false;
    }
}

/** Designates from a list: the sequence after ESC at @a offSeq against each set, last first. */
static int rtAsn1T61Designate(RTASN1T61DEC *pDec, PCRTASN1T61CHARSET paSets, uint32_t cSets, bool fControl, bool fC1)
{
    // The stored sequences begin with the byte after ESC, the one the caller dispatched on. The
    // caller has made sure that this byte exists, so cbLeft is at least 1 and cannot wrap.
    uint32_t const offSeq = pDec->off + 1;
    uint32_t const cbLeft = pDec->cb - offSeq;
    for (uint32_t i = cSets; i-- > 0;)
    {
        // A graphic set has one sequence for each G element, and the index j of the matching one
        // is the element it is assigned to. For a control set the first sequence alone is looked
        // at.
        unsigned const cDesig = fControl ? 1 : 4;
        for (unsigned j = 0; j < cDesig; j++)
        {
            RTASN1T61DESIG const *pDesig = &paSets[i].aDesig[j];
            // A length of zero marks a missing sequence; without this test a comparison of zero
            // bytes would match at once. The second length test keeps memcmp inside the content.
            if (   pDesig->cb > 0
                && pDesig->cb <= cbLeft
                && memcmp(&pDec->pb[offSeq], pDesig->ach, pDesig->cb) == 0)
            {
                if (!fControl)
                    pDec->apG[j] = &paSets[i];
                else if (fC1)
                    pDec->pC1 = &paSets[i];
                else
                    pDec->pC0 = &paSets[i];
                // Moves past ESC and the whole sequence, so the next byte is read under the new
                // designation.
                pDec->off = offSeq + pDesig->cb;
                return VINF_SUCCESS;
            }
        }
    }
    return VERR_ASN1_TELETEX_UNSUPPORTED_CHARSET;
}

/** Handles the escape sequence at the current position (the ESC byte). */
static int rtAsn1T61Escape(RTASN1T61DEC *pDec)
{
    // Dispatches on the byte after ESC. Designations return directly, because rtAsn1T61Designate
    // moves the position itself; the two-byte shifts leave the switch and are skipped at its end.
    uint32_t const off = pDec->off;
    if (off + 1 >= pDec->cb)
        return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING, "@%u: Unexpected EOS parsing ESC...", off);
    uint8_t const b1 = pDec->pb[off + 1];
    switch (b1)
    {
        case '!':
            return rtAsn1T61Designate(pDec, g_aRtAsn1T61C0, g_cRtAsn1T61C0, true, false);
        case '"':
            return rtAsn1T61Designate(pDec, g_aRtAsn1T61C1, g_cRtAsn1T61C1, true, true);
        case '$':
        {
            if (off + 2 >= pDec->cb)
                return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                     "@%u: Unexpected EOS parsing ESC %#x...", off, b1);
            uint8_t const b2 = pDec->pb[off + 2];
            // After ESC $ the third byte tells which list to search: 0x2c-0x2f selects the G96
            // list, other values the G94 list.
            if (b2 >= 0x2c && b2 <= 0x2f)
                return rtAsn1T61Designate(pDec, g_aRtAsn1T61G96, g_cRtAsn1T61G96, false, false);
            return rtAsn1T61Designate(pDec, g_aRtAsn1T61G94, g_cRtAsn1T61G94, false, false);
        }
        case '&': case '(': case ')': case '*': case '+':
            return rtAsn1T61Designate(pDec, g_aRtAsn1T61G94, g_cRtAsn1T61G94, false, false);
        case ',': case '-': case '.': case '/':
            return rtAsn1T61Designate(pDec, g_aRtAsn1T61G96, g_cRtAsn1T61G96, false, false);
        case '%':
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_TELETEX_UNSUPPORTED_ESC_SEQ, "@%u: ESC DOCS not supported\n", off);
        // Lower-case n and o switch GL until the next change, while upper-case N and O affect one
        // character.
        case 'n': pDec->iGL = 2; break;
        case 'o': pDec->iGL = 3; break;
        case 'N': rtAsn1T61SingleShift(pDec, 2); break;
        case 'O': rtAsn1T61SingleShift(pDec, 3); break;
        // These three point GR at G1, G2 or G3 and leave GL alone.
        case '~': pDec->iGR = 1; break;
        case '}': pDec->iGR = 2; break;
        case '|': pDec->iGR = 3; break;
        default:
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_TELETEX_UNKNOWN_ESC_SEQ,
                                 "@%u: Unknown escape sequence: ESC %#x...\n", off, b1);
    }
    pDec->off = off + 2;
    return VINF_SUCCESS;
}

/**
 * Produces the next code point.  Returns VINF_SUCCESS with *puc set, or
 * VINF_NO_CHANGE when only state changed (shift, designation), or a failure.
 */
static int rtAsn1T61Next(RTASN1T61DEC *pDec, uint32_t *puc)
{
    uint32_t const off = pDec->off;
    uint8_t const  b   = pDec->pb[off];

    /* Fast path: a plain GL byte of a single-byte set. */
    PCRTASN1T61CHARSET pGl = rtAsn1T61Gl(pDec);
    // A byte below 0x20 wraps to a huge index and fails the range test, so it reaches the control
    // code below. There is no upper bound on the byte itself: the test relies on single-byte sets
    // having at most 96 entries, since index 96 is already byte 0x80.
    if (pGl->cbChar == 1 && (uint32_t)(b - 0x20) < pGl->cEntries && pGl->pau16Map[b - 0x20] != 0xffff)
    {
        *puc = pGl->pau16Map[b - 0x20];
        pDec->off = off + 1;
        return VINF_SUCCESS;
    }

    if (b >= 0xa0)
    {
        PCRTASN1T61CHARSET pGr = rtAsn1T61Gr(pDec);
        if (pGr->cbChar == 1)
        {
            // A GR byte is the GL byte with the high bit set, so 0xa0 has index 0 here as 0x20 has
            // in GL, and one map serves both.
            uint32_t const idx = b - 0xa0u;
            if (idx >= pGr->cEntries)
                return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                     "@%u: GR b=%#x is outside map #%u range %u", off, b, pGr->uRegistration, pGr->cEntries);
            if (pGr->pau16Map[idx] == 0xffff)
                return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                     "@%u: GR b=%#x is marked unused in map #%u.", off, b, pGr->uRegistration);
            *puc = pGr->pau16Map[idx];
            pDec->off = off + 1;
            return VINF_SUCCESS;
        }
        if (off + 1 >= pDec->cb)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: EOS reading 2nd byte for GR b=%#x (map #%u).", off, b, pGr->uRegistration);
        uint8_t const b1 = pDec->pb[off + 1];
        // Both bytes have to come from the GR range; a lower second byte would make the
        // subtraction below wrap.
        if (b1 < 0xa0)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: 2nd GR byte outside GR range: b0=%#x b1=%#x (map #%u).", off, b, b1, pGr->uRegistration);
        // Two-byte maps are laid out in rows of 256 entries. 0xb0 0xa1 gives 0x10 * 256 + 1 =
        // 0x1001, the same index that 0x30 0x21 gives in GL.
        uint32_t const u16 = (uint32_t)(b - 0xa0) * 256 + (b1 - 0xa0u);
        if (u16 >= pGr->cEntries)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: GR u16=%#x (b0=%#x b1=%#x) is outside map #%u range %u.",
                                 off, u16, b, b1, pGr->uRegistration, pGr->cEntries);
        if (pGr->pau16Map[u16] == 0xffff)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: GR b=%#x is marked unused in map #%u.", off, b, pGr->uRegistration);
        *puc = pGr->pau16Map[u16];
        pDec->off = off + 2;
        return VINF_SUCCESS;
    }

    if (b >= 0x80)
    {
        PCRTASN1T61CHARSET pC1 = pDec->pC1;
        uint32_t const idx = b - 0x80u;
        if (idx >= pC1->cEntries || pC1->pau16Map[idx] == 0xffff)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: C1 b=%#x is marked unused in map #%u.", off, b, pC1->uRegistration);
        // The byte is consumed before the shift test; otherwise a shift would leave the position
        // unchanged and be read again without end.
        pDec->off = off + 1;
        if (rtAsn1T61ControlShift(pDec, pC1->pau16Map[idx]))
            return VINF_NO_CHANGE;
        *puc = pC1->pau16Map[idx];
        return VINF_SUCCESS;
    }

    if (b >= 0x20)
    {
        // The fast path has taken the valid characters of a single-byte set, so what arrives here
        // is an error. The two messages tell a byte past the map from an entry marked unused.
        if (pGl->cbChar == 1)
        {
            uint32_t const idx = b - 0x20u;
            if (idx >= pGl->cEntries)
                return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                     "@%u: GL b=%#x is outside map #%u range %u.", off, b, pGl->uRegistration, pGl->cEntries);
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: GL b=%#x is marked unused in map #%u range %u.", off, b, pGl->uRegistration,
                                 pGl->cEntries);
        }
        if (off + 1 >= pDec->cb)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: EOS reading 2nd byte for GL b=%#x (map #%u).", off, b, pGl->uRegistration);
        uint8_t const b1 = pDec->pb[off + 1];
        // A second byte below 0x20 would make b1 - 0x20 wrap in the index below.
        if (b1 < 0x20)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: 2nd GL byte outside GL range: b0=%#x b1=%#x (map #%u)", off, b, b1, pGl->uRegistration);
        uint32_t const u16 = (uint32_t)(b - 0x20) * 256 + (b1 - 0x20u);
        if (u16 >= 0x7f00)
        {
            *puc = 0x7f;
            pDec->off = off + 2;
            return VINF_SUCCESS;
        }
        if (u16 >= pGl->cEntries)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: GL u16=%#x (b0=%#x b1=%#x) is outside map #%u range %u.",
                                 off, u16, b, b1, pGl->uRegistration, pGl->cEntries);
        if (pGl->pau16Map[u16] == 0xffff)
            return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                                 "@%u: GL b=%#x is marked unused in map #%u.", off, b, pGl->uRegistration);
        *puc = pGl->pau16Map[u16];
        pDec->off = off + 2;
        return VINF_SUCCESS;
    }

    /* C0 */
    PCRTASN1T61CHARSET pC0 = pDec->pC0;
    // A byte past the end of the map is treated like an entry marked unused.
    uint16_t const uEntry = b < pC0->cEntries ? pC0->pau16Map[b] : 0xffff;
    // The byte 0x1b starts an escape even if the current C0 set has no entry for it, so the
    // content can still leave such a set.
    if (b == 0x1b || uEntry == 0x1b)
    {
        int rc = rtAsn1T61Escape(pDec);
        // An escape changes state but gives no character, so success is turned into VINF_NO_CHANGE
        // and the caller asks again.
        return RT_SUCCESS(rc) ? VINF_NO_CHANGE : rc;
    }
    if (uEntry == 0xffff)
        return RTErrInfoSetF(pDec->pErrInfo, VERR_ASN1_INVALID_T61_STRING_ENCODING,
                             "@%u: C0 b=%#x is marked unused in map #%u.", off, b, pC0->uRegistration);
    pDec->off = off + 1;
    if (rtAsn1T61ControlShift(pDec, uEntry))
        return VINF_NO_CHANGE;
    *puc = uEntry;
    return VINF_SUCCESS;
}

/**
 * Runs the ISO/IEC 2022 decoder: with @a pchDst NULL sums the UTF-8 length
 * into *pcch, otherwise writes at most @a cchDst bytes.
 */
static int rtAsn1T61Iso2022(const uint8_t *pb, uint32_t cb, PRTERRINFO pErrInfo, char *pchDst, size_t cchDst, size_t *pcch)
{
    // One loop serves both the measuring and the writing run, so they make the same decisions and
    // agree on the length. The state starts afresh in each run, and empty content gives length 0.
    RTASN1T61DEC Dec;
    rtAsn1T61DecInit(&Dec, pb, cb, pErrInfo);
    size_t cch = 0;
    while (Dec.off < Dec.cb)
    {
        uint32_t uc = 0;
        int rc = rtAsn1T61Next(&Dec, &uc);
        if (RT_FAILURE(rc))
            return rc;
        // Skips the restore below on purpose: an escape or shift is not the character that a
        // pending single shift applies to.
        if (rc == VINF_NO_CHANGE)
            continue;
        // The character is out, so GL goes back to what it was. A control character counts as a
        // character here as well.
        if (Dec.iSavedGL != -2)
        {
            Dec.iGL      = Dec.iSavedGL;
            Dec.iSavedGL = -2;
        }
        size_t const cchCp = rtAsn1CpUtf8Size(uc);
        if (pchDst)
        {
            // The room is tested for the whole code point, so a sequence is not written in part.
            if (cch + cchCp > cchDst)
                return VERR_BUFFER_OVERFLOW;
            rtAsn1PutCp(&pchDst[cch], uc);
        }
        cch += cchCp;
    }
    *pcch = cch;
    return VINF_SUCCESS;
}

/** The UTF-8 length of T.61 content (validating it when it takes the ISO/IEC 2022 path). */
static int rtAsn1T61Utf8Len(const uint8_t *pb, uint32_t cb, PRTERRINFO pErrInfo, size_t *pcch)
{
    // This function and rtAsn1T61ToUtf8 have to choose the path with the same classifier; if they
    // differed, the length computed here would not fit the text written there.
    if (rtAsn1T61NeedsIso2022(pb, cb))
        return rtAsn1T61Iso2022(pb, cb, pErrInfo, NULL, 0, pcch);
    size_t cch = 0;
    // Byte decoding reports no errors. The bytes 0x41 0xe9 count 1 + 2 = 3, because code points
    // from 0x80 up need at least two bytes.
    for (uint32_t off = 0; off < cb; off++)
        cch += rtAsn1CpUtf8Size(rtAsn1T61ByteCp(pb[off]));
    *pcch = cch;
    return VINF_SUCCESS;
}

/** Converts T.61 content into a buffer of exactly the computed length. */
static int rtAsn1T61ToUtf8(const uint8_t *pb, uint32_t cb, char *pchDst, size_t cchDst)
{
    if (rtAsn1T61NeedsIso2022(pb, cb))
    {
        size_t cch = 0;
        // The content was validated when its length was computed, so no error record is passed and
        // the length found here is dropped.
        return rtAsn1T61Iso2022(pb, cb, NULL, pchDst, cchDst, &cch);
    }
    char *pch = pchDst;
    for (uint32_t off = 0; off < cb; off++)
    {
        uint32_t const uc = rtAsn1T61ByteCp(pb[off]);
        if ((size_t)(pch - pchDst) + rtAsn1CpUtf8Size(uc) > cchDst)
            return VERR_BUFFER_OVERFLOW;
        pch = rtAsn1PutCp(pch, uc);
    }
    return VINF_SUCCESS;
}

/* ------------------------------------------------------------------------
 * Validation and the UTF-8 form
 * ------------------------------------------------------------------------ */

/** Whether @a ch is in the PrintableString set. */
DECLINLINE(bool) rtAsn1IsPrintableChar(uint8_t ch)
{
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
        return true;
    // Signs such as @, * and & are missing from the set, so a mail address is refused as a
    // PrintableString.
    switch (ch)
    {
        case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/': case ':': case '=': case '?':
            return true;
        default:
            return false;
    }
}

/** Validates the string's characters by kind and gives the UTF-8 length. */
static int rtAsn1StringValidate(PCRTASN1STRING pThis, PRTERRINFO pErrInfo, const char *pszErrorTag, size_t *pcchUtf8)
{
    // The rules follow the string's kind, not its outer tag. Where each character is one ASCII
    // byte, the UTF-8 length is simply cb; the other kinds add up the sizes of their code points.
    // *pcchUtf8 is written on success alone.
    uint8_t const *pb = pThis->Asn1Core.uData.pu8;
    uint32_t const cb = pThis->Asn1Core.cb;
    // Content without a pointer is in order when it is empty, as RTAsn1String_InitEx leaves it;
    // with a length it is an inconsistent record.
    if (!pb && cb)
        return VERR_INTERNAL_ERROR_3;
    switch (rtAsn1StringGetKind(pThis))
    {
        case ASN1_TAG_UTF8_STRING:
        {
            /* Empty in-memory content has no pointer, and the validator refuses a NULL one. */
            int rc = cb ? RTStrValidateEncodingEx((const char *)pb, cb, 0) : VINF_SUCCESS;
            if (RT_FAILURE(rc))
                return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_UTF8_STRING_ENCODING, "%s: Bad UTF-8 encoding (%Rrc)",
                                     pszErrorTag, rc);
            *pcchUtf8 = cb;
            return VINF_SUCCESS;
        }
        case ASN1_TAG_NUMERIC_STRING:
            for (uint32_t i = 0; i < cb; i++)
                if (!((pb[i] >= '0' && pb[i] <= '9') || pb[i] == ' '))
                    return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_NUMERIC_STRING_ENCODING,
                                         "%s: Bad numberic string: ch=%#x", pszErrorTag, pb[i]);
            *pcchUtf8 = cb;
            return VINF_SUCCESS;
        case ASN1_TAG_PRINTABLE_STRING:
            for (uint32_t i = 0; i < cb; i++)
                if (!rtAsn1IsPrintableChar(pb[i]))
                    return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_PRINTABLE_STRING_ENCODING,
                                         "%s: Bad printable string: ch=%#x", pszErrorTag, pb[i]);
            *pcchUtf8 = cb;
            return VINF_SUCCESS;
        case ASN1_TAG_T61_STRING:
            return rtAsn1T61Utf8Len(pb, cb, pErrInfo, pcchUtf8);
        case ASN1_TAG_IA5_STRING:
            // Zero is refused along with bytes above 0x7f.
            for (uint32_t i = 0; i < cb; i++)
                if (pb[i] == 0 || pb[i] > 0x7f)
                    return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_IA5_STRING_ENCODING,
                                         "%s: Bad IA5 string: ch=%#x", pszErrorTag, pb[i]);
            *pcchUtf8 = cb;
            return VINF_SUCCESS;
        case ASN1_TAG_VISIBLE_STRING:
            // Narrower than IA5: control characters and 0x7f fail too.
            for (uint32_t i = 0; i < cb; i++)
                if (pb[i] < 0x20 || pb[i] > 0x7e)
                    return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_VISIBLE_STRING_ENCODING,
                                         "%s: Bad visible string: ch=%#x", pszErrorTag, pb[i]);
            *pcchUtf8 = cb;
            return VINF_SUCCESS;
        case ASN1_TAG_UNIVERSAL_STRING:
        {
            // Has to precede the loop, which reads four bytes at a step and would otherwise run
            // past the end of the content.
            if (cb & 3)
                return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_UNIVERSAL_STRING_ENCODING,
                                     "%s: Bad universal string: size not a multiple of 4: cch=%#x", pszErrorTag, cb);
            size_t cch = 0;
            for (uint32_t i = 0; i < cb; i += 4)
            {
                uint32_t const uc = ((uint32_t)pb[i] << 24 | (uint32_t)pb[i + 1] << 16 | (uint32_t)pb[i + 2] << 8 | pb[i + 3]);
                // Surrogates and values above 0x10FFFF have no valid UTF-8 form, and rtAsn1PutCp
                // relies on not getting them. Example: 00 01 f6 00 is U+1F600 and adds four bytes.
                if (uc > 0x10ffff || (uc >= 0xd800 && uc <= 0xdfff))
                    return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_UNIVERSAL_STRING_ENCODING,
                                         "%s: Bad universal string: uc=%#x", pszErrorTag, uc);
                cch += rtAsn1CpUtf8Size(uc);
            }
            *pcchUtf8 = cch;
            return VINF_SUCCESS;
        }
        case ASN1_TAG_BMP_STRING:
        {
            // An odd byte at the end would make the loop read one byte past the content.
            if (cb & 1)
                return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_BMP_STRING_ENCODING,
                                     "%s: Bad BMP string: odd number of bytes cch=%#x", pszErrorTag, cb);
            size_t cch = 0;
            for (uint32_t i = 0; i < cb; i += 2)
            {
                // The content is big-endian, and RT_MAKE_U16 takes the low byte first: 20 ac gives
                // U+20AC, which adds three bytes.
                uint32_t const uc = RT_MAKE_U16(pb[i + 1], pb[i]);
                // A surrogate fails even as half of a proper pair, so characters above U+FFFF are
                // refused in a BMP string.
                if (uc >= 0xd800 && uc <= 0xdfff)
                    return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_BMP_STRING_ENCODING,
                                         "%s: Bad BMP string: uc=%#x", pszErrorTag, uc);
                cch += rtAsn1CpUtf8Size(uc);
            }
            *pcchUtf8 = cch;
            return VINF_SUCCESS;
        }
        case ASN1_TAG_VIDEOTEX_STRING:
        case ASN1_TAG_GRAPHIC_STRING:
        case ASN1_TAG_GENERAL_STRING:
            // RTAsn1String_DecodeAsn1 and RTAsn1String_InitEx accept these kinds, but sanity
            // checks and UTF-8 queries end with this status.
            return VERR_ASN1_STRING_TYPE_NOT_IMPLEMENTED;
        default:
            return VERR_INTERNAL_ERROR_3;
    }
}

/** Fills @a pchDst (exactly @a cch bytes) with the UTF-8 form of validated content. */
static int rtAsn1StringFillUtf8(PCRTASN1STRING pThis, char *pchDst, size_t cch)
{
    // Expects content that rtAsn1StringValidate has accepted and the length it gave. No terminator
    // is written; RTAsn1String_QueryUtf8 supplies it by allocating one zeroed byte more.
    uint8_t const *pb = pThis->Asn1Core.uData.pu8;
    uint32_t const cb = pThis->Asn1Core.cb;
    switch (rtAsn1StringGetKind(pThis))
    {
        case ASN1_TAG_UTF8_STRING:
        case ASN1_TAG_NUMERIC_STRING:
        case ASN1_TAG_PRINTABLE_STRING:
        case ASN1_TAG_IA5_STRING:
        case ASN1_TAG_VISIBLE_STRING:
            // An empty in-memory string has a NULL content pointer, which memcpy must not get even
            // for zero bytes.
            if (cb)
                memcpy(pchDst, pb, cb);
            return VINF_SUCCESS;
        case ASN1_TAG_T61_STRING:
            return RT_SUCCESS(rtAsn1T61ToUtf8(pb, cb, pchDst, cch)) ? VINF_SUCCESS : VERR_INTERNAL_ERROR_3;
        case ASN1_TAG_UNIVERSAL_STRING:
        case ASN1_TAG_BMP_STRING:
        {
            bool const fBmp = rtAsn1StringGetKind(pThis) == ASN1_TAG_BMP_STRING;
            char *pch = pchDst;
            // The step is the width of one character, two bytes for BMP and four for Universal;
            // validation has made sure that cb is a multiple of it.
            for (uint32_t i = 0; i < cb; i += fBmp ? 2 : 4)
            {
                uint32_t const uc = fBmp ? RT_MAKE_U16(pb[i + 1], pb[i])
                                         : ((uint32_t)pb[i] << 24 | (uint32_t)pb[i + 1] << 16 | (uint32_t)pb[i + 2] << 8 | pb[i + 3]);
                // Repeats the validation tests and adds one for the room left. Validated content
                // with a matching length passes, so a failure is reported as an internal error.
                if (uc > 0x10ffff || (uc >= 0xd800 && uc <= 0xdfff) || (size_t)(pch - pchDst) + rtAsn1CpUtf8Size(uc) > cch)
                    return VERR_INTERNAL_ERROR_2;
                pch = rtAsn1PutCp(pch, uc);
            }
            return VINF_SUCCESS;
        }
        default:
            return VERR_INTERNAL_ERROR_3;
    }
}

// The first call validates the content, converts it and keeps the result in the record; later
// calls return the kept text. Nothing here locks, so threads sharing a string must not make that
// first call at the same time.
RTDECL(int) RTAsn1String_QueryUtf8(PCRTASN1STRING pConstThis, const char **ppsz, size_t *pcch) RT_NOEXCEPT
{
    /* The query fills the cache: the record is written even through a const pointer. */
    PRTASN1STRING pThis = (PRTASN1STRING)pConstThis;
    if (!pThis->pszUtf8)
    {
        size_t cch = 0;
        int rc = rtAsn1StringValidate(pThis, NULL, NULL, &cch);
        if (RT_FAILURE(rc))
            return rc;
        // cchUtf8 is 32 bits wide, and the text can be longer than the content: two bytes of a BMP
        // string may become three.
        if (cch >= UINT32_MAX)
            return VERR_BUFFER_OVERFLOW;
        char *psz = NULL;
        // The additional zeroed byte terminates the text. It also gives an empty string a real
        // pointer, so pszUtf8 alone tells whether the cache is filled.
        rc = RTAsn1MemAllocZ(&pThis->Allocation, (void **)&psz, cch + 1);
        if (RT_FAILURE(rc))
            return rc;
        rc = rtAsn1StringFillUtf8(pThis, psz, cch);
        if (RT_FAILURE(rc))
        {
            RTAsn1MemFree(&pThis->Allocation, psz);
            return rc;
        }
        // The cache fields are set after the conversion has succeeded, so a failed query leaves
        // them empty and the next one starts over.
        pThis->pszUtf8 = psz;
        pThis->cchUtf8 = (uint32_t)cch;
    }
    // Both outputs are optional. The text belongs to the string and goes away with
    // RTAsn1String_Delete, so the caller must not free it.
    if (ppsz)
        *ppsz = pThis->pszUtf8;
    if (pcch)
        *pcch = pThis->cchUtf8;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1String_QueryUtf8Len(PCRTASN1STRING pThis, size_t *pcch) RT_NOEXCEPT
{
    // Without a cached text the length comes from a full validation, which is repeated on each
    // call because nothing is stored. This avoids the allocation of RTAsn1String_QueryUtf8, but
    // repeated callers pay for the walk.
    if (pThis->cchUtf8 == 0 && !pThis->pszUtf8)
        return rtAsn1StringValidate(pThis, NULL, NULL, pcch);
    *pcch = pThis->cchUtf8;
    return VINF_SUCCESS;
}

// Replaces the content with its UTF-8 form and changes the tag to match. The query at the start
// does the conversion and also refuses content that is invalid for its kind, before anything is
// overwritten.
RTDECL(int) RTAsn1String_RecodeAsUtf8(PRTASN1STRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    const char *psz = NULL;
    size_t      cch = 0;
    int rc = RTAsn1String_QueryUtf8(pThis, &psz, &cch);
    if (RT_FAILURE(rc))
        return rc;
    // Content that is UTF-8 already stays as it is; the query above has validated it.
    if (rtAsn1StringGetKind(pThis) == ASN1_TAG_UTF8_STRING)
        return VINF_SUCCESS;
    // psz points into the cache, which has its own allocation, so resizing the content leaves it
    // usable. The cache also stays correct, since the new content is the same text.
    rc = RTAsn1ContentReallocZ(&pThis->Asn1Core, cch, pAllocator);
    if (RT_FAILURE(rc))
        return rc;
    if (cch)
        memcpy((void *)pThis->Asn1Core.uData.pv, psz, cch);
    // The tag follows the bytes: changing it earlier would label the old content as UTF-8 if the
    // reallocation failed.
    return RTAsn1Core_ChangeTag(&pThis->Asn1Core, ASN1_TAG_UTF8_STRING);
}

/* ------------------------------------------------------------------------
 * Construction, clone, delete, compare, check
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1String_InitEx(PRTASN1STRING pThis, uint32_t uTag, void const *pvValue, size_t cbValue,
                                PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // The old contents are discarded without being freed, so a record in use has to be deleted
    // first. The value is copied but its characters are not checked; that is left to
    // RTAsn1String_CheckSanity or the first UTF-8 query.
    RT_ZERO(*pThis);
    // CHARACTER STRING can be created here although the decoder's tag test does not include it.
    if (!rtAsn1IsStringTag(uTag) && uTag != ASN1_TAG_CHARACTER_STRING)
        return VERR_INVALID_PARAMETER;
    RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator);
    RTAsn1Core_InitEx(&pThis->Asn1Core, uTag, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1String_Vtable,
                      RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    // An empty value leaves the content pointer NULL, which is why the readers test the length
    // before they touch the content.
    if (cbValue > 0)
    {
        int rc = RTAsn1ContentDup(&pThis->Asn1Core, pvValue, cbValue, pAllocator);
        if (RT_FAILURE(rc))
        {
            /* A failed Init leaves the record deleted (absent), not a present empty string. */
            RT_ZERO(*pThis);
            return rc;
        }
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1String_InitWithValue(PRTASN1STRING pThis, const char *pszUtf8Value, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // The text has to be zero-terminated; the terminator itself does not become part of the
    // content.
    return RTAsn1String_InitEx(pThis, ASN1_TAG_UTF8_STRING, pszUtf8Value, strlen(pszUtf8Value), pAllocator);
}

RTDECL(int) RTAsn1String_Init(PRTASN1STRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    return RTAsn1String_InitEx(pThis, ASN1_TAG_UTF8_STRING, NULL, 0, pAllocator);
}

// Copies the core and its content but not the cached UTF-8 text; the copy gets an allocation
// record of its own and builds the text on request. An absent source gives an absent copy and
// success. The destination must not be the source, as it is zeroed first.
RTDECL(int) RTAsn1String_Clone(PRTASN1STRING pThis, PCRTASN1STRING pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    if (!RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    // A record with another operations table is not a string of this type, so its fields must not
    // be read as one.
    if (pSrc->Asn1Core.pOps != &g_RTAsn1String_Vtable)
        return VERR_INTERNAL_ERROR_3;
    int rc = RTAsn1Core_CloneContent(&pThis->Asn1Core, &pSrc->Asn1Core, pAllocator);
    if (RT_FAILURE(rc))
        return rc;
    RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator);
    return VINF_SUCCESS;
}

// Accepts NULL and absent records. Since the record is zeroed at the end, a second call finds it
// absent and does nothing.
RTDECL(void) RTAsn1String_Delete(PRTASN1STRING pThis) RT_NOEXCEPT
{
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
    {
        // The cached text has to be freed before the record is zeroed, because both its pointer
        // and its allocation record are inside.
        if (pThis->Allocation.cbAllocated && pThis->pszUtf8)
            RTAsn1MemFree(&pThis->Allocation, (void *)pThis->pszUtf8);
        RTAsn1ContentFree(&pThis->Asn1Core);
        RT_ZERO(*pThis);
    }
}

// A string has no members to visit, so the callback is not called.
RTDECL(int) RTAsn1String_Enum(PRTASN1STRING, PFNRTASN1ENUMCALLBACK, uint32_t, void *) RT_NOEXCEPT
{
    return VINF_SUCCESS;
}

// An absent or NULL string sorts before a present one, and two such strings are equal. With
// fTypeToo the kind is compared before the content.
RTDECL(int) RTAsn1String_CompareEx(PCRTASN1STRING pLeft, PCRTASN1STRING pRight, bool fTypeToo) RT_NOEXCEPT
{
    bool const fLeft  = pLeft && RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core);
    bool const fRight = pRight && RTASN1CORE_IS_PRESENT(&pRight->Asn1Core);
    if (!fLeft || !fRight)
        return fLeft == fRight ? 0 : fLeft ? 1 : -1;
    if (fTypeToo && rtAsn1StringGetKind(pLeft) != rtAsn1StringGetKind(pRight))
        return rtAsn1StringGetKind(pLeft) < rtAsn1StringGetKind(pRight) ? -1 : 1;
    // Tag and class are ignored because an implicit tag says nothing about the text, and the kinds
    // have been dealt with above. Nothing is converted to UTF-8, so the same text stored as two
    // different kinds need not compare equal.
    return RTAsn1Core_CompareEx(&pLeft->Asn1Core, &pRight->Asn1Core, true /*fIgnoreTagAndClass*/);
}

RTDECL(int) RTAsn1String_Compare(PCRTASN1STRING pLeft, PCRTASN1STRING pRight) RT_NOEXCEPT
{
    return RTAsn1String_CompareEx(pLeft, pRight, true);
}

RTDECL(int) RTAsn1String_CompareValues(PCRTASN1STRING pLeft, PCRTASN1STRING pRight) RT_NOEXCEPT
{
    return RTAsn1String_CompareEx(pLeft, pRight, false);
}

/** strncmp-style comparison of two byte runs, the shorter first on a common prefix. */
static int rtAsn1CompareRuns(const char *pchLeft, size_t cchLeft, const char *pchRight, size_t cchRight)
{
    /* An empty in-memory string has no content pointer; strncmp must not see it. */
    size_t const cchMin = RT_MIN(cchLeft, cchRight);
    int iDiff = cchMin ? strncmp(pchLeft, pchRight, cchMin) : 0;
    if (iDiff == 0 && cchLeft != cchRight)
        iDiff = cchLeft < cchRight ? -1 : 1;
    // strncmp promises no more than a sign, so the result is brought to -1, 0 or 1.
    return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
}

// Compares with caller text of cchString bytes; the largest size_t value means that it is
// zero-terminated. The result -1 stands for less, but also for an absent string and for content
// that cannot be converted.
RTDECL(int) RTAsn1String_CompareWithString(PCRTASN1STRING pThis, const char *pszString, size_t cchString) RT_NOEXCEPT
{
    if (!pThis || !RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return -1;
    if (cchString == (size_t)UINT64_MAX)
        cchString = strlen(pszString);
    uint32_t const uKind = rtAsn1StringGetKind(pThis);
    // The content of these four kinds is already its own UTF-8 form, so it is compared in place,
    // with neither validation nor an allocation for the cache. Other kinds go through
    // RTAsn1String_QueryUtf8.
    if (   !pThis->pszUtf8
        && (   uKind == ASN1_TAG_UTF8_STRING
            || uKind == ASN1_TAG_NUMERIC_STRING
            || uKind == ASN1_TAG_PRINTABLE_STRING
            || uKind == ASN1_TAG_IA5_STRING))
        return rtAsn1CompareRuns(pThis->Asn1Core.uData.pch, pThis->Asn1Core.cb, pszString, cchString);
    const char *psz = NULL;
    size_t      cch = 0;
    if (RT_FAILURE(RTAsn1String_QueryUtf8(pThis, &psz, &cch)))
        return -1;
    // The cached text is terminated, so strncmp stops there when it is the shorter one. Equal
    // characters up to cchString still leave the lengths to compare: abcd against abc with length
    // 3 gives 1.
    int iDiff = strncmp(psz, pszString, cchString);
    if (iDiff == 0 && cch != cchString)
        iDiff = cch < cchString ? -1 : 1;
    return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
}

// Decoding looks at the header alone, so this is where the characters of a decoded string are
// first checked, unless its UTF-8 form was asked for earlier. Unlike a comparison, an absent
// string is an error here.
RTDECL(int) RTAsn1String_CheckSanity(PCRTASN1STRING pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (!pThis || !RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (STRING).", pszErrorTag);
    size_t cch = 0;
    return rtAsn1StringValidate(pThis, pErrInfo, pszErrorTag, &cch);
}

/* ------------------------------------------------------------------------
 * Decoding
 * ------------------------------------------------------------------------ */

/** The primitive tail of every string decoder: take the content, set table and allocation. */
static int rtAsn1StringDecodePrimitive(PRTASN1CURSOR pCursor, PRTASN1STRING pThis)
{
    // Expects a core filled by RTAsn1CursorReadHdr. The content is neither copied nor checked
    // here; the cursor moves past it and the allocation record is prepared for the later UTF-8
    // text.
    rtAsn1CursorSkip(pCursor, pThis->Asn1Core.cb);
    pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
    pThis->Asn1Core.pOps    = &g_RTAsn1String_Vtable;
    RTAsn1CursorInitAllocation(pCursor, &pThis->Allocation);
    return VINF_SUCCESS;
}

// Accepts a string of any supported kind and takes the kind from the tag. For the same reason an
// implicit tag is refused: it would hide the kind. To decode one known kind, use the per-kind
// functions.
RTDECL(int) RTAsn1String_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    if (fFlags & RTASN1CURSOR_GET_F_IMPLICIT)
        return VERR_INVALID_PARAMETER;
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->Asn1Core, pszErrorTag);
    if (RT_SUCCESS(rc))
    {
        uint32_t const uTag = pThis->Asn1Core.uTag;
        // The tag number is tested before the class, so a foreign class with a string's tag number
        // is reported by the last branch as a class mismatch.
        if (!rtAsn1IsStringTag(uTag))
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_TAG_MISMATCH, "%s: Not a string object: fClass=%#x / uTag=%#x",
                                     pszErrorTag, pThis->Asn1Core.fClass, uTag);
        else if (pThis->Asn1Core.fClass == ASN1_TAGCLASS_UNIVERSAL)
            return rtAsn1StringDecodePrimitive(pCursor, pThis);
        else if (pThis->Asn1Core.fClass == (ASN1_TAGCLASS_UNIVERSAL | ASN1_TAGFLAG_CONSTRUCTED))
        {
            // All three branches fail; they differ in the status. DER forbids constructed strings,
            // CER forbids them up to 1000 content bytes, and otherwise the form is legal but not
            // implemented.
            if (pCursor->fFlags & RTASN1CURSOR_FLAGS_DER)
                rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
                                         "%s: DER encoding does not allow constructed strings (cb=%#x uTag=%#x fClass=%#x)",
                                         pszErrorTag, pThis->Asn1Core.cb, uTag, pThis->Asn1Core.fClass);
            else if ((pCursor->fFlags & RTASN1CURSOR_FLAGS_CER) && pThis->Asn1Core.cb <= 1000)
                rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
                                         "%s: Constructed strings only allowed for >1000 byte in CER encoding: cb=%#x uTag=%#x fClass=%#x",
                                         pszErrorTag, pThis->Asn1Core.cb, uTag, pThis->Asn1Core.fClass);
            else
                rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL,
                                         "%s: Support for constructed strings is not implemented", pszErrorTag);
        }
        else
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH,
                                     "%s: Not a valid string object: fClass=%#x / uTag=%#x",
                                     pszErrorTag, pThis->Asn1Core.fClass, uTag);
    }
    // Reached on failure alone, since the primitive case returned above. Zeroing removes the
    // header fields already read, so the record is absent.
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1String_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

/** The decoder of one kind (the generated per-kind families call these helpers). */
DECLHIDDEN(int) rtAsn1StringKind_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag,
                                            uint8_t uKind, const char *pszWhat)
{
    // Clears the cache fields by themselves, as the core is filled by the header read and the
    // allocation record by the primitive tail. A stale pszUtf8 would be taken for the text of the
    // new string.
    pThis->pszUtf8 = NULL;
    pThis->cchUtf8 = 0;
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->Asn1Core, pszErrorTag);
    if (RT_SUCCESS(rc))
    {
        // The expected universal tag passes directly. Otherwise the matcher gets fFlags, and its
        // status decides whether the differing header is acceptable for this kind.
        if (pThis->Asn1Core.uTag != uKind || pThis->Asn1Core.fClass != ASN1_TAGCLASS_UNIVERSAL)
            rc = RTAsn1CursorMatchTagClassFlagsEx(pCursor, &pThis->Asn1Core, uKind, ASN1_TAGCLASS_UNIVERSAL, true /*fString*/,
                                                  fFlags, pszErrorTag, pszWhat);
        if (RT_SUCCESS(rc))
        {
            // The string matching above may let the constructed form through, so it has to be
            // sorted out here before the content is taken as plain characters.
            if (!(pThis->Asn1Core.fClass & ASN1_TAGFLAG_CONSTRUCTED))
                return rtAsn1StringDecodePrimitive(pCursor, pThis);
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL, "%s: Constructed %s not implemented.",
                                     pszErrorTag, pszWhat);
        }
    }
    RT_ZERO(*pThis);
    return rc;
}

/* ------------------------------------------------------------------------
 * The helpers of the per-kind families
 * ------------------------------------------------------------------------ */

DECLHIDDEN(int) rtAsn1StringKind_Init(PRTASN1STRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator, uint8_t uTag)
{
    // Gives a present, empty string of the family's kind.
    return RTAsn1String_InitEx(pThis, uTag, NULL, 0, pAllocator);
}

DECLHIDDEN(int) rtAsn1StringKind_Clone(PRTASN1STRING pThis, PCRTASN1STRING pSrc, PCRTASN1ALLOCATORVTABLE pAllocator, uint8_t uTag)
{
    // The kind is compared and not the outer tag, so an implicitly tagged source of the right kind
    // can be cloned. An absent source passes on to RTAsn1String_Clone, which returns an absent
    // copy.
    if (RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core) && rtAsn1StringGetKind(pSrc) != uTag)
    {
        /* A failed clone leaves the destination deleted, like every other failure. */
        RT_ZERO(*pThis);
        return VERR_ASN1_STRING_TAG_MISMATCH;
    }
    return RTAsn1String_Clone(pThis, pSrc, pAllocator);
}

// Adds the family's kind to the comparison: strings that equal each other but are of another kind
// do not count as equal.
DECLHIDDEN(int) rtAsn1StringKind_Compare(PCRTASN1STRING pLeft, PCRTASN1STRING pRight, uint8_t uTag)
{
    int iDiff = RTAsn1String_Compare(pLeft, pRight);
    // Equal strings share their kind, so testing the left one is enough. Two equal IA5 strings
    // (tag 22) compared as UTF-8 (tag 12) give 1, because 22 is above 12.
    if (iDiff == 0 && RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core) && rtAsn1StringGetKind(pLeft) != uTag)
        iDiff = rtAsn1StringGetKind(pLeft) < uTag ? -1 : 1;
    return iDiff;
}

DECLHIDDEN(int) rtAsn1StringKind_CheckSanity(PCRTASN1STRING pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag,
                                             uint8_t uTag, const char *pszWhat)
{
    // Only a present string can have the wrong kind; an absent one goes on to the general check,
    // which reports it as missing.
    if (RTASN1CORE_IS_PRESENT(&pThis->Asn1Core) && rtAsn1StringGetKind(pThis) != uTag)
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_STRING_TAG_MISMATCH, "%s: uTag=%#x, expected %#x (%s)",
                             pszErrorTag, rtAsn1StringGetKind(pThis), uTag, pszWhat);
    return RTAsn1String_CheckSanity(pThis, fFlags, pErrInfo, pszErrorTag);
}

// This getter and the two after it put the cursor-style names on the decoders of the generated
// families.
RTDECL(int) RTAsn1CursorGetIa5String(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1Ia5String_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1CursorGetUtf8String(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1Utf8String_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1CursorGetBmpString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1STRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1BmpString_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

/* ------------------------------------------------------------------------
 * The operations table and the collections
 * ------------------------------------------------------------------------ */

RTASN1_DEFINE_VT_THUNKS(RTAsn1String, RTASN1STRING)

RTASN1COREVTABLE const g_RTAsn1String_Vtable =
{
    "RTAsn1String", sizeof(RTASN1STRING), UINT8_MAX, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1String_VtDtor, NULL, RTAsn1String_VtClone, RTAsn1String_VtCompare, RTAsn1String_VtCheckSanity, NULL, NULL,
};

/** The string as a member and item type of the generated structured types. */
const RTASN1TYPEOPS g_rtAsn1String_TypeOps = RTASN1_TYPEOPS_INIT(RTAsn1String, RTASN1STRING, &g_RTAsn1String_Vtable);
