/*
 * OBJECT IDENTIFIER: the DER content, the components as 32-bit numbers and
 * the dotted text, all three kept in one record.  The decoder validates the
 * content in a pre-pass (component encodings, count and text length) before
 * it allocates anything; the text builder validates the dotted form before
 * parsing it.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/strnum.h>

#include "asn1-internal.h"

/** The built-in default identifier of RTAsn1ObjId_Init: 1.3.6.1 (internet). */
static const uint8_t  g_abDefaultObjId[]  = { 0x2b, 0x06, 0x01 };
// These constants spell the same identifier as the DER bytes above and must be changed together:
// 0x2b is 43, which splits into 1 and 3, followed by 6 and 1. Records filled by RTAsn1ObjId_Init
// point straight at the arrays instead of copying them.
static const uint32_t g_auDefaultObjId[]  = { 1, 3, 6, 1 };
static const char     g_szDefaultObjId[]  = "1.3.6.1";

/** Reads one base-128 component; returns the byte count or a negative status. */
static int rtAsn1ObjIdReadComponent(const uint8_t *pb, uint32_t cb, uint32_t *puValue)
{
    if (cb == 0)
        return VERR_NO_DATA;
    // A clear high bit ends a component, so a byte below 0x80 is a whole component by itself.
    if (pb[0] < 0x80)
    {
        *puValue = pb[0];
        return 1;
    }
    // A leading 0x80 adds nothing but seven zero bits, so the same number has a shorter encoding,
    // and DER demands the shortest.
    if (pb[0] == 0x80)
        return VERR_ASN1_INVALID_OBJID_ENCODING;
    uint32_t uValue = 0;
    for (uint32_t i = 0; i < cb; i++)
    {
        // The test has to come before the shift: a value up to 0x1ffffff can take seven more bits
        // and still fit in 32. Example: 0x86 0x48 gives 6, then 6 * 128 + 72 = 840.
        if (uValue > (UINT32_MAX >> 7))
            return VERR_ASN1_OBJID_COMPONENT_TOO_BIG;
        uValue = (uValue << 7) | (pb[i] & 0x7f);
        if (!(pb[i] & 0x80))
        {
            *puValue = uValue;
            return (int)(i + 1);
        }
    }
    // The bytes ran out while the last one still had its high bit set, so the component is cut
    // off.
    return VERR_ASN1_INVALID_OBJID_ENCODING;
}

/** Decimal digits of a 32-bit number. */
static uint32_t rtAsn1ObjIdDigits(uint32_t u)
{
    // Starting at 1 makes zero count as one digit. The result must agree with what
    // rtAsn1ObjIdAppend writes, because the decoder uses the summed lengths as that function's
    // limit.
    uint32_t c = 1;
    while (u >= 10)
    {
        u /= 10;
        c++;
    }
    return c;
}

/** Appends '.' and the decimal number; false when it does not fit. */
static bool rtAsn1ObjIdAppend(char *psz, uint32_t *poff, uint32_t cchMax, uint32_t u, bool fDot)
{
    // The digits come out lowest first and are copied back in reverse below. A 32-bit number has
    // at most ten of them.
    char szNum[16];
    uint32_t cch = 0;
    do
    {
        szNum[cch++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    // cchMax leaves out the terminator, so the buffer needs cchMax + 1 bytes. Dot and digits are
    // tested together, so a refusal leaves both the text and the offset untouched.
    if (*poff + (fDot ? 1 : 0) + cch > cchMax)
        return false;
    if (fDot)
        psz[(*poff)++] = '.';
    while (cch)
        psz[(*poff)++] = szNum[--cch];
    psz[*poff] = '\0';
    return true;
}

// Walks the content twice, first to count components and characters, then to store them. On
// success the record has its own component array and text and the cursor stands after the content;
// on failure the record is zeroed and nothing stays allocated.
RTDECL(int) RTAsn1ObjId_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OBJID pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->Asn1Core, pszErrorTag);
    // A plain universal OID needs no matching. With another tag or class the matcher gets fFlags,
    // and its status decides whether decoding goes on.
    if (   RT_SUCCESS(rc)
        && (pThis->Asn1Core.uTag != ASN1_TAG_OID || pThis->Asn1Core.fClass != ASN1_TAGCLASS_UNIVERSAL))
        rc = RTAsn1CursorMatchTagClassFlagsEx(pCursor, &pThis->Asn1Core, ASN1_TAG_OID, ASN1_TAGCLASS_UNIVERSAL, false, fFlags,
                                              pszErrorTag, "OID");
    if (RT_FAILURE(rc))
    {
        RT_ZERO(*pThis);
        return rc;
    }

    /* Pre-pass: validate, count components and size the text. */
    uint8_t const *pb = pThis->Asn1Core.uData.pu8;
    uint32_t const cb = pThis->Asn1Core.cb;
    // Empty content has no first value to split into two numbers. The upper bound is tested before
    // the content is walked.
    if (cb == 0)
        rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_OBJID_ENCODING, "%s: Zero length object ID content", pszErrorTag);
    else if (cb >= 1024)
        rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_OBJID_ENCODING, "%s: Object ID content is loo long: %#x",
                                 pszErrorTag, cb);
    uint32_t cComponents = 0;
    uint32_t cchObjId    = 0;
    for (uint32_t off = 0, iValue = 1; RT_SUCCESS(rc) && off < cb; iValue++)
    {
        uint32_t uValue = 0;
        // The result is either a positive byte count, by which the walk advances, or a negative
        // status that is passed on as the error.
        int cbComp = rtAsn1ObjIdReadComponent(pb + off, cb - off, &uValue);
        if (cbComp < 0)
        {
            rc = RTAsn1CursorSetInfo(pCursor, cbComp, "%s: Bad object ID component #%u encoding: %.*Rhxs",
                                     pszErrorTag, iValue, (int)(cb - off), pb + off);
            break;
        }
        if (iValue == 1)
        {
            // The first encoded value carries two numbers as first * 40 + second. Below 80 the
            // first is 0 or 1 and the second is the remainder; from 80 on the first is 2. So 43
            // gives 1.3 and 120 gives 2.40.
            uint32_t const uSecond = uValue >= 80 ? uValue - 80 : uValue % 40;
            cComponents = 2;
            cchObjId    = 1 + 1 + rtAsn1ObjIdDigits(uSecond);
        }
        else
        {
            cComponents++;
            cchObjId += 1 + rtAsn1ObjIdDigits(uValue);
        }
        off += (uint32_t)cbComp;
    }
    // The count is stored in a uint8_t below; RTAsn1ObjId_InitFromString applies the same limit of
    // 127.
    if (RT_SUCCESS(rc) && cComponents > 127)
        rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_OBJID_TOO_MANY_COMPONENTS, "%s: Object ID has too many components: %#x (max 127)",
                                 pszErrorTag, cComponents);
    // Equality fails too, because the text needs one more byte for its terminator.
    if (RT_SUCCESS(rc) && cchObjId >= RTASN1OBJID_SZ_SIZE)
        rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_OBJID_TOO_LONG_STRING_FORM, "%s: Object ID has a too long string form: %#x (max %#x)",
                                 pszErrorTag, cchObjId, RTASN1OBJID_SZ_SIZE);

    /* Second pass: fill the components and the text. */
    uint32_t *pauComponents = NULL;
    if (RT_SUCCESS(rc))
    {
        pThis->cComponents = (uint8_t)cComponents;
        RTAsn1CursorInitAllocation(pCursor, &pThis->Allocation);
        rc = RTAsn1MemAllocZ(&pThis->Allocation, (void **)&pauComponents, cComponents * sizeof(uint32_t));
    }
    if (RT_SUCCESS(rc))
    {
        pThis->pauComponents = pauComponents;
        uint32_t iComp = 0;
        uint32_t offText = 0;
        for (uint32_t off = 0; RT_SUCCESS(rc) && off < cb;)
        {
            uint32_t uValue = 0;
            // The status needs no test here, since the first pass accepted these same bytes with
            // the same reader.
            off += (uint32_t)rtAsn1ObjIdReadComponent(pb + off, cb - off, &uValue);
            if (iComp == 0)
            {
                uint32_t const uFirst = uValue >= 80 ? 2 : uValue / 40;
                pauComponents[iComp++] = uFirst;
                pauComponents[iComp++] = uValue - uFirst * 40;
                // The length from the first pass is the limit, so a disagreement between the
                // passes ends in an error and not in a longer text. For 2b 06 01 it is 3 + 2 + 2 =
                // 7, the length of 1.3.6.1.
                if (   !rtAsn1ObjIdAppend(pThis->szObjId, &offText, cchObjId, uFirst, false)
                    || !rtAsn1ObjIdAppend(pThis->szObjId, &offText, cchObjId, pauComponents[1], true))
                    rc = VERR_ASN1_OBJID_TOO_LONG_STRING_FORM;
            }
            else
            {
                pauComponents[iComp++] = uValue;
                if (!rtAsn1ObjIdAppend(pThis->szObjId, &offText, cchObjId, uValue, true))
                    rc = VERR_ASN1_OBJID_TOO_LONG_STRING_FORM;
            }
        }
    }
    if (RT_SUCCESS(rc))
    {
        // The content is consumed and the operations table set when nothing can fail any more.
        rtAsn1CursorSkip(pCursor, cb);
        pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
        pThis->Asn1Core.pOps    = &g_RTAsn1ObjId_Vtable;
        return VINF_SUCCESS;
    }
    // The array has to go before the record is zeroed, because freeing it needs the Allocation
    // inside the record.
    if (pauComponents)
        RTAsn1MemFree(&pThis->Allocation, pauComponents);
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetObjId(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OBJID pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1ObjId_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

/** Validates one general component ("." already passed); returns the next position or NULL. */
static const char *rtAsn1ObjIdCheckComponent(const char *psz)
{
    const char *pszStart = psz;
    while (*psz >= '0' && *psz <= '9')
        psz++;
    size_t const cch = (size_t)(psz - pszStart);
    // A single zero is a number, but a leading zero is refused, so 0 passes and 01 fails. More
    // than ten digits cannot fit in 32 bits.
    if (cch == 0 || (cch > 1 && pszStart[0] == '0') || cch > 10)
        return NULL;
    // At ten digits, text order equals numeric order. The largest accepted value is 4294967215,
    // that is UINT32_MAX - 80, so that 2 * 40 plus the second number still fits in 32 bits. Later
    // components share this limit.
    if (cch == 10 && strncmp(pszStart, "4294967216", 10) >= 0)
        return NULL;
    return psz;
}

/** Validates the dotted text and counts its components; 0 when invalid. */
static uint32_t rtAsn1ObjIdValidate(const char *psz)
{
    if (psz[0] < '0' || psz[0] > '2' || psz[1] != '.')
        return 0;
    uint32_t cComponents = 2;
    const char *pszCur = psz + 2;
    if (psz[0] != '2')
    {
        if (pszCur[0] < '0' || pszCur[0] > '9')
            return 0;
        // Two digits are taken when the first is at most 3, which makes 39 the largest second
        // number under roots 0 and 1: 1.39.1 passes and 1.40.1 fails.
        if (pszCur[1] >= '0' && pszCur[1] <= '9')
        {
            if (pszCur[0] > '3')
                return 0;
            pszCur += 2;
        }
        else
            pszCur += 1;
        if (*pszCur != '.')
            return 0;
    }
    else
    {
        // Under root 2 the second number is not bound to 39 and follows the rules of a general
        // component.
        pszCur = rtAsn1ObjIdCheckComponent(pszCur);
        if (!pszCur)
            return 0;
    }
    while (*pszCur == '.')
    {
        pszCur = rtAsn1ObjIdCheckComponent(pszCur + 1);
        if (!pszCur)
            return 0;
        cComponents++;
    }
    // The loop also stops at a character that is neither digit nor dot, such as the x in 2.5x, and
    // the text is then invalid.
    return *pszCur == '\0' ? cComponents : 0;
}

/** Encodes components as DER content; returns the byte count or a negative status. */
static int rtAsn1ObjIdEncode(const uint32_t *pauComponents, uint32_t cComponents, uint8_t *pbDst, uint32_t cbDst)
{
    if (cComponents < 2 || pauComponents[0] > 2)
        return VERR_ASN1_INTERNAL_ERROR_1;
    // A second number above 39 under root 0 or 1 would read back as another pair: 0.40 would be
    // encoded as 40, which decodes as 1.0.
    if (pauComponents[0] < 2 ? pauComponents[1] > 39 : pauComponents[1] > UINT32_C(4294967215))
        return VERR_ASN1_INTERNAL_ERROR_1;
    uint32_t off = 0;
    for (uint32_t i = 1; i < cComponents; i++)
    {
        uint32_t const uValue = i == 1 ? pauComponents[0] * 40 + pauComponents[1] : pauComponents[i];
        // Counts the seven-bit groups needed, at least one so that zero gets a byte. Stopping at
        // five keeps the shift count below 32. For 840, 840 >> 7 is 6 and 840 >> 14 is 0, so two
        // groups are used.
        unsigned cGroups = 1;
        while (cGroups < 5 && (uValue >> (7 * cGroups)) != 0)
            cGroups++;
        if (off + cGroups > cbDst)
            return VERR_BUFFER_OVERFLOW;
        // Writes the highest group first. Inside the loop cGroups is the number of groups still to
        // come, so the last byte is the one without the high bit: 840 becomes 0x86 0x48.
        while (cGroups-- > 0)
            pbDst[off++] = (uint8_t)(((uValue >> (7 * cGroups)) & 0x7f) | (cGroups ? 0x80 : 0));
    }
    return (int)off;
}

// Validates the text, parses the numbers, encodes them as DER and keeps all three forms. The
// record is zeroed before the text is read, so the text must not lie inside it, and whatever the
// record owned before must have been deleted.
RTDECL(int) RTAsn1ObjId_InitFromString(PRTASN1OBJID pThis, const char *pszObjId, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    size_t const cchObjId = strlen(pszObjId);
    if (cchObjId + 1 >= RTASN1OBJID_SZ_SIZE)
        return VERR_ASN1_OBJID_TOO_LONG_STRING_FORM;
    uint32_t const cComponents = rtAsn1ObjIdValidate(pszObjId);
    if (!cComponents)
        return VERR_ASN1_OBJID_INVALID_DOTTED_STRING;
    if (cComponents >= 128)
        return VERR_ASN1_OBJID_TOO_MANY_COMPONENTS;

    pThis->cComponents = (uint8_t)cComponents;
    RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator);
    uint32_t *pauComponents = NULL;
    int rc = RTAsn1MemAllocZ(&pThis->Allocation, (void **)&pauComponents, cComponents * sizeof(uint32_t));
    if (RT_FAILURE(rc))
    {
        RT_ZERO(*pThis);
        return rc;
    }
    pThis->pauComponents = pauComponents;

    const char *psz = pszObjId;
    for (uint32_t i = 0; i < cComponents && RT_SUCCESS(rc); i++)
    {
        char *pszNext = NULL;
        int rc2 = RTStrToUInt32Ex(psz, &pszNext, 10, &pauComponents[i]);
        // The parser stops at each dot with a trailing-characters warning and ends the last number
        // with plain success. Tying the two results to the position of the component catches text
        // with too many or too few numbers.
        if (rc2 == VWRN_TRAILING_CHARS && pszNext && *pszNext == '.' && i + 1 < cComponents)
            psz = pszNext + 1;
        else if (rc2 == VINF_SUCCESS && i + 1 == cComponents)
            psz = pszNext;
        else
            rc = VERR_ASN1_OBJID_INVALID_DOTTED_STRING;
    }
    if (RT_SUCCESS(rc) && psz && *psz)
        rc = VERR_ASN1_OBJID_INVALID_DOTTED_STRING;
    if (RT_SUCCESS(rc))
    {
        RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_OID, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1ObjId_Vtable,
                          RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
        uint8_t abScratch[RTASN1OBJID_SZ_SIZE];
        // The text length serves as the limit because the encoding is not longer than the text: a
        // component's digits with their dot take at least as many characters as it has bytes.
        int cbEnc = rtAsn1ObjIdEncode(pauComponents, cComponents, abScratch, (uint32_t)cchObjId);
        if (cbEnc < 0)
            rc = VERR_ASN1_INTERNAL_ERROR_3;
        else
            rc = RTAsn1ContentDup(&pThis->Asn1Core, abScratch, (size_t)cbEnc, pAllocator);
    }
    if (RT_SUCCESS(rc))
    {
        memcpy(pThis->szObjId, pszObjId, cchObjId + 1);
        return VINF_SUCCESS;
    }
    RTAsn1ContentFree(&pThis->Asn1Core);
    RTAsn1MemFree(&pThis->Allocation, pauComponents);
    RT_ZERO(*pThis);
    return rc;
}

// Allocates nothing: content and components refer to the constants above, and the zeroed
// Allocation marks the component array as not owned.
RTDECL(int) RTAsn1ObjId_Init(PRTASN1OBJID pThis, PCRTASN1ALLOCATORVTABLE) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_OID, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1ObjId_Vtable,
                      RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    pThis->Asn1Core.cb       = sizeof(g_abDefaultObjId);
    pThis->Asn1Core.uData.pv = g_abDefaultObjId;
    pThis->pauComponents     = g_auDefaultObjId;
    pThis->cComponents       = RT_ELEMENTS(g_auDefaultObjId);
    memcpy(pThis->szObjId, g_szDefaultObjId, sizeof(g_szDefaultObjId));
    return VINF_SUCCESS;
}

// Copies text, components and content, so the copy does not depend on the source's component
// array. An absent source gives an absent copy and success. The destination is zeroed first, so it
// must not be the source.
RTDECL(int) RTAsn1ObjId_Clone(PRTASN1OBJID pThis, PCRTASN1OBJID pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    if (!RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    if (pSrc->Asn1Core.pOps != &g_RTAsn1ObjId_Vtable)
        return VERR_INTERNAL_ERROR_3;
    size_t const cch = strnlen(pSrc->szObjId, sizeof(pSrc->szObjId));
    // strnlen stops at the field size, so reaching it means that there is no terminator, and the
    // copy below counts on one.
    if (cch + 1 >= RTASN1OBJID_SZ_SIZE + 1)
        return VERR_INTERNAL_ERROR_5;
    memcpy(pThis->szObjId, pSrc->szObjId, cch + 1);
    RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator);
    pThis->cComponents = pSrc->cComponents;
    void *pvComponents = NULL;
    int rc = RTAsn1MemDup(&pThis->Allocation, &pvComponents, pSrc->pauComponents, pSrc->cComponents * sizeof(uint32_t));
    if (RT_SUCCESS(rc))
    {
        pThis->pauComponents = (uint32_t const *)pvComponents;
        rc = RTAsn1Core_CloneContent(&pThis->Asn1Core, &pSrc->Asn1Core, pAllocator);
        if (RT_SUCCESS(rc))
            return VINF_SUCCESS;
        RTAsn1MemFree(&pThis->Allocation, pvComponents);
    }
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(void) RTAsn1ObjId_Delete(PRTASN1OBJID pThis) RT_NOEXCEPT
{
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
    {
        // A zero cbAllocated means that the components are the constant array of RTAsn1ObjId_Init,
        // which must not be freed.
        if (pThis->Allocation.cbAllocated)
            RTAsn1MemFree(&pThis->Allocation, (void *)(uintptr_t)pThis->pauComponents);
        RTAsn1ContentFree(&pThis->Asn1Core);
        RT_ZERO(*pThis);
    }
}

// An identifier has no members to visit, so the callback is not called.
RTDECL(int) RTAsn1ObjId_Enum(PRTASN1OBJID, PFNRTASN1ENUMCALLBACK, uint32_t, void *) RT_NOEXCEPT
{
    return VINF_SUCCESS;
}

// An absent identifier sorts before a present one and two absent ones are equal. Otherwise the
// components are compared as numbers, and on a common prefix the shorter identifier comes first:
// 1.3.6 is before 1.3.6.1.
RTDECL(int) RTAsn1ObjId_Compare(PCRTASN1OBJID pLeft, PCRTASN1OBJID pRight) RT_NOEXCEPT
{
    bool const fLeft  = RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core);
    bool const fRight = RTASN1CORE_IS_PRESENT(&pRight->Asn1Core);
    if (!fLeft || !fRight)
        return fLeft == fRight ? 0 : fLeft ? 1 : -1;
    uint8_t const cMin = RT_MIN(pLeft->cComponents, pRight->cComponents);
    for (uint8_t i = 0; i < cMin; i++)
        if (pLeft->pauComponents[i] != pRight->pauComponents[i])
            return pLeft->pauComponents[i] < pRight->pauComponents[i] ? -1 : 1;
    if (pLeft->cComponents != pRight->cComponents)
        return pLeft->cComponents < pRight->cComponents ? -1 : 1;
    return 0;
}

// Checks presence alone; the components and the text were settled when the record was decoded or
// built.
RTDECL(int) RTAsn1ObjId_CheckSanity(PCRTASN1OBJID pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return VINF_SUCCESS;
    return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (OBJID).", pszErrorTag);
}

RTDECL(int) RTAsn1ObjId_CompareWithString(PCRTASN1OBJID pThis, const char *pszRight) RT_NOEXCEPT
{
    const uint8_t *pbL = (const uint8_t *)pThis->szObjId;
    const uint8_t *pbR = (const uint8_t *)pszRight;
    for (size_t i = 0; i < sizeof(pThis->szObjId); i++)
    {
        if (pbL[i] != pbR[i])
            return pbL[i] < pbR[i] ? -1 : 1;
        if (!pbL[i])
            return 0;
    }
    return pbR[sizeof(pThis->szObjId)] ? -1 : 0;
}

RTDECL(bool) RTAsn1ObjId_StartsWith(PCRTASN1OBJID pThis, const char *pszStartsWith) RT_NOEXCEPT
{
    size_t const cch = strlen(pszStartsWith);
    // The length test also keeps the index cch below inside szObjId.
    if (cch >= sizeof(pThis->szObjId) || strncmp(pThis->szObjId, pszStartsWith, cch) != 0)
        return false;
    return pThis->szObjId[cch] == '.' || pThis->szObjId[cch] == '\0';
}

RTDECL(uint8_t) RTAsn1ObjIdCountComponents(PCRTASN1OBJID pThis) RT_NOEXCEPT
{
    return pThis->cComponents;
}

// An index past the end gives UINT32_MAX, which a decoded component can equal too; compare the
// index with the component count to tell them apart.
RTDECL(uint32_t) RTAsn1ObjIdGetComponentsAsUInt32(PCRTASN1OBJID pThis, uint8_t iComponent) RT_NOEXCEPT
{
    return iComponent < pThis->cComponents ? pThis->pauComponents[iComponent] : UINT32_MAX;
}

RTDECL(uint32_t) RTAsn1ObjIdGetLastComponentsAsUInt32(PCRTASN1OBJID pThis) RT_NOEXCEPT
{
    return pThis->cComponents ? pThis->pauComponents[pThis->cComponents - 1] : UINT32_MAX;
}

// Generates the typed adapters that the operations table below refers to.
RTASN1_DEFINE_VT_THUNKS(RTAsn1ObjId, RTASN1OBJID)

RTASN1COREVTABLE const g_RTAsn1ObjId_Vtable =
{
    "RTAsn1ObjId", sizeof(RTASN1OBJID), ASN1_TAG_OID, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1ObjId_VtDtor, NULL, RTAsn1ObjId_VtClone, RTAsn1ObjId_VtCompare, RTAsn1ObjId_VtCheckSanity, NULL, NULL,
};
