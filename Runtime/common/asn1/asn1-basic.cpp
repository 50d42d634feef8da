/*
 * The simplest universal types: NULL, BOOLEAN and INTEGER.  INTEGER keeps its
 * content bytes plus the least significant 64 bits as a cached number and is
 * unsigned throughout.  Small in-memory INTEGERs and BOOLEANs point at static
 * constant bytes instead of owning content.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/strbase.h>
#include <nelk/bignum.h>

#include <cstring>

#include "asn1-internal.h"

/** Content of small in-memory INTEGERs: value v below 32 is byte v. */
static const uint8_t g_abSmall[32] =
{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
};
/** Content of in-memory BOOLEANs. */
static const uint8_t g_abFalse[1] = { 0x00 };
// Any non-zero byte reads as true, but 0xff is the one true value that DER and CER allow, so it is
// the byte used for values made in memory.
static const uint8_t g_abTrue[1]  = { 0xff };

/** Reads the header of a primitive universal type and accepts implicit tags. */
static int rtAsn1ReadPrimitiveHdr(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pCore, uint8_t uTag,
                                  const char *pszErrorTag, const char *pszWhat)
{
    int rc = RTAsn1CursorReadHdr(pCursor, pCore, pszErrorTag);
    // An exact universal tag needs no further check. Anything else is left to the matcher, which
    // decides from fFlags whether the differing tag is acceptable, as with implicit tagging.
    if (RT_SUCCESS(rc) && (pCore->uTag != uTag || pCore->fClass != ASN1_TAGCLASS_UNIVERSAL))
        rc = RTAsn1CursorMatchTagClassFlagsEx(pCursor, pCore, uTag, ASN1_TAGCLASS_UNIVERSAL, false, fFlags, pszErrorTag, pszWhat);
    return rc;
}

/* ------------------------------------------------------------------------
 * NULL
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1Null_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1NULL pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    int rc = rtAsn1ReadPrimitiveHdr(pCursor, fFlags, &pThis->Asn1Core, ASN1_TAG_NULL, pszErrorTag, "NULL");
    if (RT_SUCCESS(rc))
    {
        // NULL has no content, so once the header is read there is nothing left for the cursor to
        // skip.
        if (pThis->Asn1Core.cb == 0)
        {
            pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
            pThis->Asn1Core.pOps    = &g_RTAsn1Null_Vtable;
            return VINF_SUCCESS;
        }
        rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_NULL_ENCODING, "%s: Expected NULL object to have zero length: %#x",
                                 pszErrorTag, pThis->Asn1Core.cb);
    }
    // Both a failed header read and a bad length end here. Clearing the whole object keeps a
    // half-filled core from being taken for a decoded value.
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetNull(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1NULL pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1Null_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1Null_Init(PRTASN1NULL pThis) RT_NOEXCEPT
{
    return RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_NULL, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1Null_Vtable,
                             RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
}

RTDECL(int) RTAsn1Null_Clone(PRTASN1NULL pThis, PCRTASN1NULL pSrc, PCRTASN1ALLOCATORVTABLE) RT_NOEXCEPT
{
    // An absent source gives a zeroed destination and success, so callers can clone optional
    // members without testing for them first.
    RT_ZERO(*pThis);
    if (!RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    // The vtable pointer serves as the type check: a present core that is not set up as a NULL is
    // refused before anything is copied.
    if (pSrc->Asn1Core.pOps != &g_RTAsn1Null_Vtable)
        return VERR_INTERNAL_ERROR_3;
    if (pSrc->Asn1Core.cb != 0)
        return VERR_INTERNAL_ERROR_4;
    return RTAsn1Core_CloneNoContent(&pThis->Asn1Core, &pSrc->Asn1Core);
}

RTDECL(void) RTAsn1Null_Delete(PRTASN1NULL pThis) RT_NOEXCEPT
{
    if (RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        RT_ZERO(*pThis);
}

RTDECL(int) RTAsn1Null_Enum(PRTASN1NULL, PFNRTASN1ENUMCALLBACK, uint32_t, void *) RT_NOEXCEPT
{
    // A NULL has no sub-objects, so the callback is never invoked.
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Null_Compare(PCRTASN1NULL pLeft, PCRTASN1NULL pRight) RT_NOEXCEPT
{
    bool const fLeft  = RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core);
    bool const fRight = RTASN1CORE_IS_PRESENT(&pRight->Asn1Core);
    // There is no value to compare, so only presence counts: two present or two absent objects are
    // equal, and a present one sorts after an absent one.
    return fLeft == fRight ? 0 : fLeft ? 1 : -1;
}

RTDECL(int) RTAsn1Null_CheckSanity(PCRTASN1NULL pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return VINF_SUCCESS;
    return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (NULL).", pszErrorTag);
}

// Supplies the RTAsn1Null_Vt* functions that the table below refers to; they adapt the typed
// functions above to the generic core signatures.
RTASN1_DEFINE_VT_THUNKS(RTAsn1Null, RTASN1NULL)

RTASN1COREVTABLE const g_RTAsn1Null_Vtable =
{
    "RTAsn1Null", sizeof(RTASN1NULL), ASN1_TAG_NULL, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1Null_VtDtor, RTAsn1Core_Enum, RTAsn1Null_VtClone, RTAsn1Null_VtCompare, RTAsn1Null_VtCheckSanity, NULL, NULL,
};

/* ------------------------------------------------------------------------
 * BOOLEAN
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1Boolean_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BOOLEAN pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    pThis->fValue = 0;
    int rc = rtAsn1ReadPrimitiveHdr(pCursor, fFlags, &pThis->Asn1Core, ASN1_TAG_BOOLEAN, pszErrorTag, "BOOLEAN");
    if (RT_SUCCESS(rc))
    {
        if (pThis->Asn1Core.cb == 1)
        {
            uint8_t const bValue = pThis->Asn1Core.uData.pu8[0];
            // The cursor moves past the content byte before the value is judged, so it has also
            // advanced when a bad value is reported below.
            rtAsn1CursorSkip(pCursor, 1);
            pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
            pThis->Asn1Core.pOps    = &g_RTAsn1Boolean_Vtable;
            // The number is normalised to 0 or 1 while uData keeps pointing at the byte as
            // encoded. With content 0x01, fValue is 1 and the content still reads 0x01;
            // RTAsn1Boolean_Clone depends on that difference.
            pThis->fValue           = bValue != 0;
            // 0x00 and 0xff are valid under all rules. Another value such as 0x01 passes as true
            // only if the cursor demands neither DER nor CER; otherwise it becomes an error and
            // the object is cleared.
            if (   bValue == 0x00
                || bValue == 0xff
                || !(pCursor->fFlags & (RTASN1CURSOR_FLAGS_DER | RTASN1CURSOR_FLAGS_CER)))
                return VINF_SUCCESS;
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_BOOLEAN_ENCODING,
                                     "%s: Invalid CER/DER boolean value: %#x, valid: 0, 0xff", pszErrorTag, bValue);
        }
        else
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_BOOLEAN_ENCODING, "%s: Invalid boolean length, exepcted 1: %#x",
                                     pszErrorTag, pThis->Asn1Core.cb);
    }
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetBoolean(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BOOLEAN pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1Boolean_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

// The initial value is true, held in the static byte, so nothing is allocated and the allocator
// argument is unused.
RTDECL(int) RTAsn1Boolean_Init(PRTASN1BOOLEAN pThis, PCRTASN1ALLOCATORVTABLE) RT_NOEXCEPT
{
    RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_BOOLEAN, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1Boolean_Vtable,
                      RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    pThis->fValue          = 1;
    pThis->Asn1Core.cb     = 1;
    pThis->Asn1Core.uData.pv = g_abTrue;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Boolean_InitDefault(PRTASN1BOOLEAN pThis, bool fValue, PCRTASN1ALLOCATORVTABLE) RT_NOEXCEPT
{
    // The object is flagged as a default instead of as present, which marks the value as implied
    // and not explicitly given.
    RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_BOOLEAN, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1Boolean_Vtable,
                      RTASN1CORE_F_DEFAULT | RTASN1CORE_F_DECODED);
    pThis->fValue            = fValue;
    pThis->Asn1Core.uData.pv = fValue ? g_abTrue : g_abFalse;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Boolean_Set(PRTASN1BOOLEAN pThis, bool fValue) RT_NOEXCEPT
{
    // Old content has to be released before uData is overwritten below, or an owned block would be
    // leaked. The content may also be one of the static bytes, so RTAsn1ContentFree must be able
    // to tell the two apart.
    if (RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        RTAsn1ContentFree(&pThis->Asn1Core);
    else
        RTAsn1Boolean_Init(pThis, NULL);
    pThis->fValue             = fValue;
    // Setting a value makes it explicit, so an object that held a default loses that flag and
    // becomes present. The other flags are kept.
    pThis->Asn1Core.fFlags    = (pThis->Asn1Core.fFlags & ~RTASN1CORE_F_DEFAULT) | RTASN1CORE_F_PRESENT;
    pThis->Asn1Core.cb        = 1;
    pThis->Asn1Core.uData.pv  = fValue ? g_abTrue : g_abFalse;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Boolean_Clone(PRTASN1BOOLEAN pThis, PCRTASN1BOOLEAN pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    if (!RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    if (pSrc->Asn1Core.pOps != &g_RTAsn1Boolean_Vtable)
        return VERR_INTERNAL_ERROR_3;
    // A length of 0 is let through as well as 1; it takes the static-byte path below, where no
    // content byte of the source is read.
    if (pSrc->Asn1Core.cb > 1)
        return VERR_INTERNAL_ERROR_4;
    int rc;
    // A true value encoded as something other than 0xff, such as 0x01, needs a real copy so that
    // the clone keeps the original byte. This is the one case that allocates and can therefore
    // fail for lack of memory.
    if (   pSrc->Asn1Core.cb == 1
        && pSrc->Asn1Core.uData.pu8[0] != 0x00
        && pSrc->Asn1Core.uData.pu8[0] != 0xff)
    {
        rc = RTAsn1Core_CloneContent(&pThis->Asn1Core, &pSrc->Asn1Core, pAllocator);
        if (RT_FAILURE(rc))
            return rc;
    }
    else
    {
        RTAsn1Core_CloneNoContent(&pThis->Asn1Core, &pSrc->Asn1Core);
        // The clone gets its own pointer to a static byte, chosen by value, so it does not depend
        // on the lifetime of the buffer the source was decoded from.
        pThis->Asn1Core.uData.pv = pSrc->fValue ? g_abTrue : g_abFalse;
    }
    pThis->fValue = pSrc->fValue;
    return VINF_SUCCESS;
}

RTDECL(void) RTAsn1Boolean_Delete(PRTASN1BOOLEAN pThis) RT_NOEXCEPT
{
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
    {
        // The content must go first, because clearing the object drops the pointer to it. Clearing
        // also makes a second delete harmless, since the object then counts as absent.
        RTAsn1ContentFree(&pThis->Asn1Core);
        RT_ZERO(*pThis);
    }
}

RTDECL(int) RTAsn1Boolean_Enum(PRTASN1BOOLEAN, PFNRTASN1ENUMCALLBACK, uint32_t, void *) RT_NOEXCEPT
{
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Boolean_Compare(PCRTASN1BOOLEAN pLeft, PCRTASN1BOOLEAN pRight) RT_NOEXCEPT
{
    bool const fLeft  = RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core);
    bool const fRight = RTASN1CORE_IS_PRESENT(&pRight->Asn1Core);
    if (fLeft && fRight)
        return (int)pLeft->fValue - (int)pRight->fValue;
    return fLeft || fRight ? -1 : 0;
}

RTDECL(int) RTAsn1Boolean_CheckSanity(PCRTASN1BOOLEAN pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return VINF_SUCCESS;
    return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (BOOLEAN).", pszErrorTag);
}

RTASN1_DEFINE_VT_THUNKS(RTAsn1Boolean, RTASN1BOOLEAN)

RTASN1COREVTABLE const g_RTAsn1Boolean_Vtable =
{
    "RTAsn1Boolean", sizeof(RTASN1BOOLEAN), ASN1_TAG_BOOLEAN, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1Boolean_VtDtor, NULL, RTAsn1Boolean_VtClone, RTAsn1Boolean_VtCompare, RTAsn1Boolean_VtCheckSanity, NULL, NULL,
};

/* ------------------------------------------------------------------------
 * INTEGER
 * ------------------------------------------------------------------------ */

/** The least significant 64 bits of the content as a big-endian number. */
static uint64_t rtAsn1IntegerLow64(PCRTASN1CORE pCore)
{
    // Contents longer than 8 bytes lose their leading bytes here. For nine bytes 01 00 00 00 00 00
    // 00 00 05 the loop starts at index 1 and yields 5, so users of the cached number must handle
    // longer contents separately. Shorter ones are complete: 01 2C gives 1 * 256 + 44 = 300. No
    // sign is applied, so a single FF is 255.
    uint32_t const cb  = pCore->cb;
    uint32_t const cbV = RT_MIN(cb, 8u);
    uint64_t u = 0;
    for (uint32_t i = cb - cbV; i < cb; i++)
        u = (u << 8) | pCore->uData.pu8[i];
    return u;
}

RTDECL(int) RTAsn1Integer_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1INTEGER pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    pThis->uValue.u = 0;
    int rc = rtAsn1ReadPrimitiveHdr(pCursor, fFlags, &pThis->Asn1Core, ASN1_TAG_INTEGER, pszErrorTag, "INTEGER");
    if (RT_SUCCESS(rc))
    {
        /* An INTEGER has at least one content byte; an empty one is refused. */
        if (pThis->Asn1Core.cb > 0)
        {
            // The cached number is taken from the content bytes, which are not copied here.
            // Redundant leading zero bytes are accepted and stay in the content, which is why the
            // comparisons below do not rely on the length alone.
            pThis->uValue.u = rtAsn1IntegerLow64(&pThis->Asn1Core);
            rtAsn1CursorSkip(pCursor, pThis->Asn1Core.cb);
            pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
            pThis->Asn1Core.pOps    = &g_RTAsn1Integer_Vtable;
            return VINF_SUCCESS;
        }
        rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_BAD_LENGTH, "%s: Invalid INTEGER length: %#x", pszErrorTag, 0);
    }
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetInteger(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1INTEGER pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1Integer_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

// Stores the value as big-endian content with no more bytes than it needs, and caches the number
// itself. Values below 32 use the static table, need no allocator and cannot fail on memory;
// larger ones own their content. If that allocation fails, the object is left zeroed.
RTDECL(int) RTAsn1Integer_InitU64(PRTASN1INTEGER pThis, uint64_t uValue, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_INTEGER, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1Integer_Vtable,
                      RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    pThis->uValue.u = uValue;
    if (uValue < RT_ELEMENTS(g_abSmall))
    {
        pThis->Asn1Core.cb       = 1;
        pThis->Asn1Core.uData.pv = &g_abSmall[uValue];
        return VINF_SUCCESS;
    }
    uint32_t cb = 1;
    // The cb < 8 test has to come first, since a shift by 64 bits would be undefined. For 300
    // (0x12C), shifting by 8 leaves 1 and shifting by 16 leaves 0, so cb ends at 2.
    while (cb < 8 && (uValue >> (cb * 8)) != 0)
        cb++;
    int rc = RTAsn1ContentAllocZ(&pThis->Asn1Core, cb, pAllocator);
    if (RT_FAILURE(rc))
    {
        RT_ZERO(*pThis);
        return rc;
    }
    // The content pointer is const because it may refer to static or decoded bytes; the cast is
    // allowed here because the block was allocated just above.
    uint8_t *pb = (uint8_t *)(uintptr_t)pThis->Asn1Core.uData.pv;
    // Most significant byte first: for 300 with cb 2 the shifts are 8 and 0, which store 01 and
    // 2C.
    for (uint32_t i = 0; i < cb; i++)
        pb[i] = (uint8_t)(uValue >> ((cb - 1 - i) * 8));
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Integer_Init(PRTASN1INTEGER pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    return RTAsn1Integer_InitU64(pThis, 1, pAllocator);
}

RTDECL(int) RTAsn1Integer_InitDefault(PRTASN1INTEGER pThis, uint64_t uValue, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    int rc = RTAsn1Integer_InitU64(pThis, uValue, pAllocator);
    // Only the flags tell a default from an explicit value; the content bytes and the cached
    // number stay usable as they are.
    if (RT_SUCCESS(rc))
        pThis->Asn1Core.fFlags = (pThis->Asn1Core.fFlags & ~RTASN1CORE_F_PRESENT) | RTASN1CORE_F_DEFAULT;
    return rc;
}

RTDECL(int) RTAsn1Integer_Clone(PRTASN1INTEGER pThis, PCRTASN1INTEGER pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    if (!RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    if (pSrc->Asn1Core.pOps != &g_RTAsn1Integer_Vtable)
        return VERR_INTERNAL_ERROR_3;
    // Both conditions matter. Content 00 05 also has the value 5 but is two bytes long, and
    // pointing it at the one-byte table entry would not match its length, so it is copied instead.
    if (pSrc->Asn1Core.cb == 1 && pSrc->uValue.u < RT_ELEMENTS(g_abSmall))
    {
        RTAsn1Core_CloneNoContent(&pThis->Asn1Core, &pSrc->Asn1Core);
        pThis->Asn1Core.uData.pv = &g_abSmall[pSrc->uValue.u];
    }
    else
    {
        int rc = RTAsn1Core_CloneContent(&pThis->Asn1Core, &pSrc->Asn1Core, pAllocator);
        if (RT_FAILURE(rc))
            return rc;
    }
    // The cached number is copied for both paths, as neither core clone function knows of this
    // field.
    pThis->uValue = pSrc->uValue;
    return VINF_SUCCESS;
}

RTDECL(void) RTAsn1Integer_Delete(PRTASN1INTEGER pThis) RT_NOEXCEPT
{
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
    {
        RTAsn1ContentFree(&pThis->Asn1Core);
        RT_ZERO(*pThis);
    }
}

RTDECL(int) RTAsn1Integer_Enum(PRTASN1INTEGER, PFNRTASN1ENUMCALLBACK, uint32_t, void *) RT_NOEXCEPT
{
    return VINF_SUCCESS;
}

// Returns the index of the highest set bit, counted from 0 at the least significant end, or -1 if
// the value is zero, absent or without content. Leading zero bytes do not affect it: 01 2C and 00
// 01 2C both give 8.
RTDECL(int) RTAsn1Integer_UnsignedLastBit(PCRTASN1INTEGER pThis) RT_NOEXCEPT
{
    PCRTASN1CORE pCore = &pThis->Asn1Core;
    // The length limit keeps the bit index within an int: the longest accepted content has
    // 0x0ffffffe bytes, whose top bit has index 0x7fffffef.
    if (!RTASN1CORE_IS_PRESENT(pCore) || !pCore->uData.pv || pCore->cb >= UINT32_C(0x0fffffff))
        return -1;
    for (uint32_t i = 0; i < pCore->cb; i++)
    {
        uint8_t const b = pCore->uData.pu8[i];
        if (b)
        {
            int iBit = 7;
            while (!(b & (1 << iBit)))
                iBit--;
            // For content 01 2C the first byte is non-zero with bit 0 set, and one byte follows
            // it, so the result is 1 * 8 + 0 = 8. The inner loop ends because b is known to be
            // non-zero.
            return (int)((pCore->cb - 1 - i) * 8) + iBit;
        }
    }
    return -1;
}

RTDECL(int) RTAsn1Integer_UnsignedCompare(PCRTASN1INTEGER pLeft, PCRTASN1INTEGER pRight) RT_NOEXCEPT
{
    bool const fLeft  = RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core);
    bool const fRight = RTASN1CORE_IS_PRESENT(&pRight->Asn1Core);
    if (!fLeft)
        return fRight ? -1 : 0;
    if (!fRight)
        return -1;
    // Beyond 8 bytes the cached number may be truncated, so magnitude is judged first by the
    // highest set bit. Lengths are not compared, because leading zero bytes could make a smaller
    // value longer.
    if (pLeft->Asn1Core.cb > 8 || pRight->Asn1Core.cb > 8)
    {
        int const iLeft  = RTAsn1Integer_UnsignedLastBit(pLeft);
        int const iRight = RTAsn1Integer_UnsignedLastBit(pRight);
        if (iLeft != iRight)
            return iLeft < iRight ? -1 : 1;
        // The highest bits are equal at this point. Below bit 64 both values fit in the cached
        // numbers, and the comparison after this block settles them.
        if (iLeft >= 64)
        {
            /* Bytes from the most significant non-zero one down to index 8 from the end:
               one run in each content, ordered by its first differing (unsigned) byte. */
            uint32_t const k = (uint32_t)iLeft / 8;
            // k is the distance from the last byte to the top non-zero byte, so bytes k down to 8
            // make a run of k - 7. With the highest bit at 71, k is 8 and one byte is compared;
            // the low 8 bytes are left to the cached numbers.
            int const iDiff = memcmp(&pLeft->Asn1Core.uData.pu8[pLeft->Asn1Core.cb - 1 - k],
                                     &pRight->Asn1Core.uData.pu8[pRight->Asn1Core.cb - 1 - k], k - 7);
            if (iDiff)
                return iDiff < 0 ? -1 : 1;
        }
    }
    if (pLeft->uValue.u != pRight->uValue.u)
        return pLeft->uValue.u < pRight->uValue.u ? -1 : 1;
    return 0;
}

RTDECL(int) RTAsn1Integer_Compare(PCRTASN1INTEGER pLeft, PCRTASN1INTEGER pRight) RT_NOEXCEPT
{
    return RTAsn1Integer_UnsignedCompare(pLeft, pRight);
}

/** Compare with a constant of @a cBitsBound bits. */
static int rtAsn1IntegerCompareWithBound(PCRTASN1INTEGER pThis, uint64_t uConst, int cBitsBound)
{
    if (!RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return 1;
    // The length test is a cheap filter: content of cBitsBound / 8 bytes or fewer cannot reach the
    // bound. Longer content exceeds the constant only if a high bit is really set. For a bound of
    // 64, 01 followed by seven 00 bytes and 05 caches as 5 but has bit 64 set, so it is greater
    // than 5; with 00 in front it would equal 5.
    if (pThis->Asn1Core.cb > (uint32_t)cBitsBound / 8 && RTAsn1Integer_UnsignedLastBit(pThis) >= cBitsBound)
        return 1;
    if (pThis->uValue.u != uConst)
        return pThis->uValue.u < uConst ? -1 : 1;
    return 0;
}

RTDECL(int) RTAsn1Integer_UnsignedCompareWithU64(PCRTASN1INTEGER pThis, uint64_t u64Const) RT_NOEXCEPT
{
    return rtAsn1IntegerCompareWithBound(pThis, u64Const, 64);
}

RTDECL(int) RTAsn1Integer_UnsignedCompareWithU32(PCRTASN1INTEGER pThis, uint32_t u32Const) RT_NOEXCEPT
{
    return rtAsn1IntegerCompareWithBound(pThis, u32Const, 32);
}

RTDECL(int) RTAsn1Integer_CheckSanity(PCRTASN1INTEGER pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return VINF_SUCCESS;
    return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (INTEGER).", pszErrorTag);
}

// Contents of up to 8 bytes print as one hexadecimal number with two digits per content byte,
// longer ones as separate hex bytes. The required size, terminator included, is reported through
// pcbActual before the buffer is checked, so a caller can retry after VERR_BUFFER_OVERFLOW.
RTDECL(int) RTAsn1Integer_ToString(PCRTASN1INTEGER pThis, char *pszBuf, size_t cbBuf, uint32_t fFlags, size_t *pcbActual) RT_NOEXCEPT
{
    if (!RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return VERR_INVALID_PARAMETER;
    if (fFlags)
        return VERR_INVALID_FLAGS;
    uint32_t const cb = pThis->Asn1Core.cb;
    if (cb <= 8)
    {
        // Two characters for the 0x prefix, two digits per byte and the terminator. Content 01 2C
        // prints as 0x012c, which needs 2 * 2 + 3 = 7 bytes; the zero padding keeps the width tied
        // to the content length.
        size_t const cbNeeded = 2 * (size_t)cb + 3;
        if (pcbActual)
            *pcbActual = cbNeeded;
        if (cbBuf < cbNeeded)
            return VERR_BUFFER_OVERFLOW;
        size_t cch = RTStrPrintf(pszBuf, cbBuf, "0x%0*llx", (int)(2 * cb), (unsigned long long)pThis->uValue.u);
        // The formatted length excludes the terminator, hence the comparison with cbNeeded - 1.
        return cch == cbNeeded - 1 ? VINF_SUCCESS : VERR_INTERNAL_ERROR_3;
    }
    // Each byte takes two digits plus a separator, and the last byte's separator slot holds the
    // terminator: 9 bytes need 18 + 8 + 1 = 27.
    size_t const cbNeeded = 3 * (size_t)cb;
    if (pcbActual)
        *pcbActual = cbNeeded;
    if (cbBuf < cbNeeded)
        return VERR_BUFFER_OVERFLOW;
    // The content is printed instead of the cached number, which covers just the last 8 bytes.
    return RTStrPrintHexBytes(pszBuf, cbBuf, pThis->Asn1Core.uData.pv, cb, RTSTRPRINTHEXBYTES_F_SEP_SPACE);
}

RTDECL(int) RTAsn1Integer_ToBigNum(PCRTASN1INTEGER pThis, PRTBIGNUM pBigNum, uint32_t fBigNumInit) RT_NOEXCEPT
{
    // Flag bits above the low five are refused, as is an absent object.
    if ((fBigNumInit & ~UINT32_C(0x1f)) || !RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return VERR_INVALID_PARAMETER;
    // A caller that names no signedness gets a signed conversion, so one that wants the unsigned
    // reading used by the comparisons here must pass RTBIGNUMINIT_F_UNSIGNED.
    if (!(fBigNumInit & (RTBIGNUMINIT_F_UNSIGNED | RTBIGNUMINIT_F_SIGNED)))
        fBigNumInit |= RTBIGNUMINIT_F_SIGNED;
    // Big-endian is the fallback because that is the order in which the content bytes are stored.
    if (!(fBigNumInit & (RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_ENDIAN_LITTLE)))
        fBigNumInit |= RTBIGNUMINIT_F_ENDIAN_BIG;
    return RTBigNumInit(pBigNum, fBigNumInit, pThis->Asn1Core.uData.pv, pThis->Asn1Core.cb);
}

RTDECL(int) RTAsn1Integer_FromBigNum(PRTASN1INTEGER pThis, PCRTBIGNUM pBigNum, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // An absent object first becomes a valid INTEGER of value 1. That value uses the static table,
    // so no allocator is needed and the result can be ignored.
    if (!RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        RTAsn1Integer_Init(pThis, NULL);
    /* Zero has no bytes of its own; it is stored as the single content byte 00. */
    uint32_t const cb = RT_MAX(RTBigNumByteWidth(pBigNum), 1u);
    // The current content may be a static byte, so this call has to provide a writable block of cb
    // bytes before anything is stored through pb.
    int rc = RTAsn1ContentReallocZ(&pThis->Asn1Core, cb, pAllocator);
    if (RT_FAILURE(rc))
        return rc;
    uint8_t *pb = (uint8_t *)(uintptr_t)pThis->Asn1Core.uData.pv;
    if (RTBigNumByteWidth(pBigNum) == 0)
        pb[0] = 0;
    else
    {
        rc = RTBigNumToBytesBigEndian(pBigNum, pb, cb);
        if (RT_FAILURE(rc))
            return rc;
    }
    // The cached number must be recomputed after the bytes are written; comparisons and the short
    // form of RTAsn1Integer_ToString read it instead of the content.
    pThis->uValue.u = rtAsn1IntegerLow64(&pThis->Asn1Core);
    return VINF_SUCCESS;
}

RTASN1_DEFINE_VT_THUNKS(RTAsn1Integer, RTASN1INTEGER)

RTASN1COREVTABLE const g_RTAsn1Integer_Vtable =
{
    "RTAsn1Integer", sizeof(RTASN1INTEGER), ASN1_TAG_INTEGER, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1Integer_VtDtor, NULL, RTAsn1Integer_VtClone, RTAsn1Integer_VtCompare, RTAsn1Integer_VtCheckSanity, NULL, NULL,
};
