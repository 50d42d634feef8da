/*
 * The dynamic ASN.1 type: a value of any universal type, decoded with the
 * type its header names (or kept as a bare core for SEQUENCE, SET and
 * non-universal tags), and the operations that dispatch on what it holds.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>

#include "asn1-internal.h"
#include "asn1-engine.h"

/** Picks the held type for a universal header; a failure sets the cursor's error info. */
static int rtAsn1DynTypeSelect(PRTASN1CURSOR pCursor, PCRTASN1CORE pCore, RTASN1TYPE *penmType)
{
    uint32_t const uTag = pCore->uTag;
    // String tags are settled before the form is looked at, so a constructed string also becomes
    // RTASN1TYPE_STRING and its form is left to RTAsn1String_DecodeAsn1. Below the form test, the
    // same tag would end in one of the two "not implemented" defaults.
    if (rtAsn1IsStringTag(uTag))
    {
        *penmType = RTASN1TYPE_STRING;
        return VINF_SUCCESS;
    }
    // From here on the form decides as well as the tag. Header byte 0x02 (tag 2, primitive)
    // selects INTEGER in the first switch, while 0x22 (tag 2, constructed) reaches the second
    // switch and fails with VERR_ASN1_DYNTYPE_BAD_TAG.
    if (!(pCore->fClass & ASN1_TAGFLAG_CONSTRUCTED))
    {
        switch (uTag)
        {
            case ASN1_TAG_BOOLEAN:      *penmType = RTASN1TYPE_BOOLEAN; return VINF_SUCCESS;
            case ASN1_TAG_INTEGER:      *penmType = RTASN1TYPE_INTEGER; return VINF_SUCCESS;
            case ASN1_TAG_BIT_STRING:   *penmType = RTASN1TYPE_BIT_STRING; return VINF_SUCCESS;
            case ASN1_TAG_OCTET_STRING: *penmType = RTASN1TYPE_OCTET_STRING; return VINF_SUCCESS;
            case ASN1_TAG_NULL:         *penmType = RTASN1TYPE_NULL; return VINF_SUCCESS;
            case ASN1_TAG_OID:          *penmType = RTASN1TYPE_OBJID; return VINF_SUCCESS;
            // Both time tags share one held type. The decoder reads the header again after the
            // rewind, so it still sees which of the two it has.
            case ASN1_TAG_UTC_TIME:
            case ASN1_TAG_GENERALIZED_TIME:
                *penmType = RTASN1TYPE_TIME;
                return VINF_SUCCESS;
            // A known tag in the wrong form gets BAD_TAG, a tag without support gets TAG_NOT_IMPL.
            // Header 0x10 is refused here, while the proper 0x30 goes to the second switch and is
            // kept as a core.
            case ASN1_TAG_SEQUENCE:
                return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_DYNTYPE_BAD_TAG, "ASN.1 SEQUENCE shall be constructed.");
            case ASN1_TAG_SET:
                return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_DYNTYPE_BAD_TAG, "ASN.1 SET shall be constructed.");
            default:
                return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_DYNTYPE_TAG_NOT_IMPL, "Primitive tag %u (%#x) not implemented.",
                                           uTag, uTag);
        }
    }
    const char *pszBad;
    switch (uTag)
    {
        // BER lets these two be split into segments, so they are accepted in either form: 0x04 and
        // 0x24 both select RTASN1TYPE_OCTET_STRING.
        case ASN1_TAG_BIT_STRING:   *penmType = RTASN1TYPE_BIT_STRING; return VINF_SUCCESS;
        case ASN1_TAG_OCTET_STRING: *penmType = RTASN1TYPE_OCTET_STRING; return VINF_SUCCESS;
        case ASN1_TAG_SEQUENCE:
        case ASN1_TAG_SET:
            *penmType = RTASN1TYPE_CORE;
            return VINF_SUCCESS;
        case ASN1_TAG_BOOLEAN:      pszBad = "ASN.1 BOOLEAN shall be primitive."; break;
        case ASN1_TAG_INTEGER:      pszBad = "ASN.1 INTEGER shall be primitive."; break;
        case ASN1_TAG_NULL:         pszBad = "ASN.1 NULL shall be primitive."; break;
        case ASN1_TAG_OID:          pszBad = "ASN.1 OBJECT ID shall be primitive."; break;
        // Tags 9, 10 and 13 have no case in the primitive switch, so 0x0a ends there as not
        // implemented. The constructed form 0x2a is wrong whatever the support, hence BAD_TAG
        // here.
        case 9:                     pszBad = "ASN.1 REAL shall be primitive."; break;
        case 10:                    pszBad = "ASN.1 ENUMERATED shall be primitive."; break;
        case 13:                    pszBad = "ASN.1 RELATIVE OID shall be primitive."; break;
        default:
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_DYNTYPE_TAG_NOT_IMPL, "Constructed tag %u (%#x) not implemented.",
                                       uTag, uTag);
    }
    return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_DYNTYPE_BAD_TAG, "%s", pszBad);
}

// Reads the header into the union's core to learn the tag, then rewinds a universal value and lets
// the decoder of the selected type read it from the start. The flags parameter is unnamed and
// ignored: the encoded tag alone decides the type. On failure *pThis is zeroed, which reads as not
// present, but the cursor may have moved.
RTDECL(int) RTAsn1DynType_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t, PRTASN1DYNTYPE pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    // Taken before the header is read, because the typed decoders expect to read that header
    // themselves.
    uint8_t const *pbSaved = pCursor->pbCur;
    uint32_t const cbSaved = pCursor->cbLeft;
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->u.Core, pszErrorTag);
    if (RT_FAILURE(rc))
    {
        RT_ZERO(*pThis);
        return rc;
    }

    // The constructed bit is not part of the class. Header 0x30 has fClass 0x20 and counts as
    // universal once the bit is gone; 0xa0 leaves 0x80 and is kept as a bare core.
    uint8_t const fClass = pThis->u.Core.fClass & ~ASN1_TAGFLAG_CONSTRUCTED;
    if (fClass != ASN1_TAGCLASS_UNIVERSAL)
    {
        /* Application, context-specific and private tags stay bare cores (no table). */
        pThis->enmType = RTASN1TYPE_CORE;
        // The header is already consumed, so skipping the content puts the cursor behind the whole
        // value. Nested content is neither parsed nor checked here.
        rtAsn1CursorSkip(pCursor, pThis->u.Core.cb);
        return VINF_SUCCESS;
    }

    RTASN1TYPE enmType = RTASN1TYPE_NOT_PRESENT;
    rc = rtAsn1DynTypeSelect(pCursor, &pThis->u.Core, &enmType);
    if (RT_SUCCESS(rc))
    {
        // enmType lies outside the union, so the decoder that now fills the union does not disturb
        // it.
        pThis->enmType   = enmType;
        // Position and remaining length are restored together; restoring one alone would make the
        // cursor's end wrong.
        pCursor->pbCur   = pbSaved;
        pCursor->cbLeft  = cbSaved;
        switch (enmType)
        {
            case RTASN1TYPE_CORE:         rc = RTAsn1Core_DecodeAsn1(pCursor, 0, &pThis->u.Core, pszErrorTag); break;
            case RTASN1TYPE_NULL:         rc = RTAsn1Null_DecodeAsn1(pCursor, 0, &pThis->u.Asn1Null, pszErrorTag); break;
            case RTASN1TYPE_INTEGER:      rc = RTAsn1Integer_DecodeAsn1(pCursor, 0, &pThis->u.Integer, pszErrorTag); break;
            case RTASN1TYPE_BOOLEAN:      rc = RTAsn1Boolean_DecodeAsn1(pCursor, 0, &pThis->u.Boolean, pszErrorTag); break;
            case RTASN1TYPE_STRING:       rc = RTAsn1String_DecodeAsn1(pCursor, 0, &pThis->u.String, pszErrorTag); break;
            case RTASN1TYPE_OCTET_STRING: rc = RTAsn1OctetString_DecodeAsn1(pCursor, 0, &pThis->u.OctetString, pszErrorTag); break;
            case RTASN1TYPE_BIT_STRING:   rc = RTAsn1BitString_DecodeAsn1(pCursor, 0, &pThis->u.BitString, pszErrorTag); break;
            case RTASN1TYPE_TIME:         rc = RTAsn1Time_DecodeAsn1(pCursor, 0, &pThis->u.Time, pszErrorTag); break;
            case RTASN1TYPE_OBJID:        rc = RTAsn1ObjId_DecodeAsn1(pCursor, 0, &pThis->u.ObjId, pszErrorTag); break;
            // The selector yields no type without a case above. This default keeps rc a failure
            // should one be added there and forgotten here.
            default:                      rc = VERR_ASN1_INTERNAL_ERROR_2; break;
        }
        if (RT_SUCCESS(rc))
            return rc;
    }
    // Reached when the selection or the typed decoder failed. The header and perhaps enmType are
    // already stored, so the whole record is wiped to keep it from looking present.
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetDynType(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1DYNTYPE pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1DynType_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1DynType_Init(PRTASN1DYNTYPE pThis, PCRTASN1ALLOCATORVTABLE) RT_NOEXCEPT
{
    // The value starts as not present, with no type chosen. Nothing is allocated, so the allocator
    // goes unused.
    RT_ZERO(*pThis);
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1DynType_Clone(PRTASN1DYNTYPE pThis, PCRTASN1DYNTYPE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // The target is wiped before the source is read, so pThis and pSrc must be different records.
    RT_ZERO(*pThis);
    // An absent source is no error: the clone is absent too.
    if (!pSrc || !RTASN1CORE_IS_PRESENT(&pSrc->u.Core))
        return VINF_SUCCESS;
    int rc;
    switch (pSrc->enmType)
    {
        case RTASN1TYPE_CORE:         rc = RTAsn1Core_Clone(&pThis->u.Core, &pSrc->u.Core, pAllocator); break;
        case RTASN1TYPE_NULL:         rc = RTAsn1Null_Clone(&pThis->u.Asn1Null, &pSrc->u.Asn1Null, pAllocator); break;
        case RTASN1TYPE_INTEGER:      rc = RTAsn1Integer_Clone(&pThis->u.Integer, &pSrc->u.Integer, pAllocator); break;
        case RTASN1TYPE_BOOLEAN:      rc = RTAsn1Boolean_Clone(&pThis->u.Boolean, &pSrc->u.Boolean, pAllocator); break;
        case RTASN1TYPE_STRING:       rc = RTAsn1String_Clone(&pThis->u.String, &pSrc->u.String, pAllocator); break;
        case RTASN1TYPE_OCTET_STRING: rc = RTAsn1OctetString_Clone(&pThis->u.OctetString, &pSrc->u.OctetString, pAllocator); break;
        case RTASN1TYPE_BIT_STRING:   rc = RTAsn1BitString_Clone(&pThis->u.BitString, &pSrc->u.BitString, pAllocator); break;
        case RTASN1TYPE_TIME:         rc = RTAsn1Time_Clone(&pThis->u.Time, &pSrc->u.Time, pAllocator); break;
        case RTASN1TYPE_OBJID:        rc = RTAsn1ObjId_Clone(&pThis->u.ObjId, &pSrc->u.ObjId, pAllocator); break;
        default:                      rc = VERR_ASN1_INTERNAL_ERROR_2; break;
    }
    if (RT_FAILURE(rc))
    {
        RT_ZERO(*pThis);
        return rc;
    }
    // Set after the typed clone has succeeded, so a failed clone leaves a zeroed record rather
    // than a type without a value.
    pThis->enmType = pSrc->enmType;
    return VINF_SUCCESS;
}

RTDECL(void) RTAsn1DynType_Delete(PRTASN1DYNTYPE pThis) RT_NOEXCEPT
{
    if (!pThis)
        return;
    // The union's members are all reached through u.Core for this test, so a type added to the
    // union must begin with its core.
    if (RTASN1CORE_IS_PRESENT(&pThis->u.Core))
    {
        // The destructor comes from the value's own table, not from enmType, so no switch is
        // needed here.
        if (pThis->u.Core.pOps && pThis->u.Core.pOps->pfnDtor)
            pThis->u.Core.pOps->pfnDtor(&pThis->u.Core);
        else
            /* A bare core kept without a table (non-universal tag) owns content once cloned. */
            RTAsn1ContentFree(&pThis->u.Core);
    }
    // Leaves the record not present, so a second Delete finds nothing to free.
    RT_ZERO(*pThis);
}

RTDECL(int) RTAsn1DynType_Enum(PRTASN1DYNTYPE pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT
{
    // A value without a table, such as a context-tagged core, has no members to report and counts
    // as an empty success. uDepth is passed on unchanged because this holder is not a level of its
    // own.
    if (   pThis
        && RTASN1CORE_IS_PRESENT(&pThis->u.Core)
        && pThis->u.Core.pOps
        && pThis->u.Core.pOps->pfnEnum)
        return pThis->u.Core.pOps->pfnEnum(&pThis->u.Core, pfnCallback, uDepth, pvUser);
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1DynType_Compare(PCRTASN1DYNTYPE pLeft, PCRTASN1DYNTYPE pRight) RT_NOEXCEPT
{
    // Null and not present are treated alike: two absent values are equal, and an absent one sorts
    // before a present one on either side.
    bool const fLeft  = pLeft && RTASN1CORE_IS_PRESENT(&pLeft->u.Core);
    bool const fRight = pRight && RTASN1CORE_IS_PRESENT(&pRight->u.Core);
    if (!fLeft || !fRight)
        return fLeft == fRight ? 0 : fLeft ? 1 : -1;
    // Values of different types are ordered by the number of their type and their contents are not
    // looked at. Past this point both sides use the same union member.
    if (pLeft->enmType != pRight->enmType)
        return pLeft->enmType < pRight->enmType ? -1 : 1;
    switch (pLeft->enmType)
    {
        case RTASN1TYPE_CORE:         return RTAsn1Core_Compare(&pLeft->u.Core, &pRight->u.Core);
        case RTASN1TYPE_NULL:         return RTAsn1Null_Compare(&pLeft->u.Asn1Null, &pRight->u.Asn1Null);
        case RTASN1TYPE_INTEGER:      return RTAsn1Integer_Compare(&pLeft->u.Integer, &pRight->u.Integer);
        case RTASN1TYPE_BOOLEAN:      return RTAsn1Boolean_Compare(&pLeft->u.Boolean, &pRight->u.Boolean);
        case RTASN1TYPE_STRING:       return RTAsn1String_Compare(&pLeft->u.String, &pRight->u.String);
        case RTASN1TYPE_OCTET_STRING: return RTAsn1OctetString_Compare(&pLeft->u.OctetString, &pRight->u.OctetString);
        case RTASN1TYPE_BIT_STRING:   return RTAsn1BitString_Compare(&pLeft->u.BitString, &pRight->u.BitString);
        case RTASN1TYPE_TIME:         return RTAsn1Time_Compare(&pLeft->u.Time, &pRight->u.Time);
        case RTASN1TYPE_OBJID:        return RTAsn1ObjId_Compare(&pLeft->u.ObjId, &pRight->u.ObjId);
        default:                      return -1;
    }
}

RTDECL(int) RTAsn1DynType_CheckSanity(PCRTASN1DYNTYPE pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (!pThis || !RTASN1CORE_IS_PRESENT(&pThis->u.Core))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (DYNTYPE).", pszErrorTag);
    // The caller's flags go to the typed check unmasked, unlike in the structured types, which
    // pass down just the upper half.
    switch (pThis->enmType)
    {
        case RTASN1TYPE_CORE:         return RTAsn1Core_CheckSanity(&pThis->u.Core, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_NULL:         return RTAsn1Null_CheckSanity(&pThis->u.Asn1Null, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_INTEGER:      return RTAsn1Integer_CheckSanity(&pThis->u.Integer, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_BOOLEAN:      return RTAsn1Boolean_CheckSanity(&pThis->u.Boolean, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_STRING:       return RTAsn1String_CheckSanity(&pThis->u.String, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_OCTET_STRING: return RTAsn1OctetString_CheckSanity(&pThis->u.OctetString, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_BIT_STRING:   return RTAsn1BitString_CheckSanity(&pThis->u.BitString, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_TIME:         return RTAsn1Time_CheckSanity(&pThis->u.Time, fFlags, pErrInfo, pszErrorTag);
        case RTASN1TYPE_OBJID:        return RTAsn1ObjId_CheckSanity(&pThis->u.ObjId, fFlags, pErrInfo, pszErrorTag);
        default:                      return VERR_ASN1_INTERNAL_ERROR_2;
    }
}

/*
 * The dynamic type as a member type of the generated structured types (ANY
 * members).  It has no operations table of its own; this one only gives the
 * engine the record size, and no object ever points at it.
 */
static const RTASN1COREVTABLE g_rtAsn1DynTypeSizeOnly =
{
    "RTAsn1DynType", sizeof(RTASN1DYNTYPE), UINT8_MAX, UINT8_MAX, { 0, 0 }, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
};
// The address of this object is also a marker: rtAsn1MemberCore compares pOps with it to know that
// the record's core sits inside the union, behind enmType, and not at offset zero. A copy under
// another address would not be recognised.
const RTASN1TYPEOPS g_rtAsn1DynType_TypeOps = RTASN1_TYPEOPS_INIT(RTAsn1DynType, RTASN1DYNTYPE, &g_rtAsn1DynTypeSizeOnly);
