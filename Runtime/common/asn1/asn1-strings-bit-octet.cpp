/*
 * BIT STRING and OCTET STRING: the universal types that can carry another
 * DER-encoded object as their content.  Besides the raw content a record can
 * point to an encapsulated object; the encoder then produces the content
 * from that object, and comparing, cloning and checking look through it.
 * These are the only universal types with their own encode operations.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>

#include "asn1-internal.h"

#include <initializer_list>

/* ------------------------------------------------------------------------
 * Shared helpers
 * ------------------------------------------------------------------------ */

/** Copies into the context's buffer; overflow is reported with a message. */
static DECLCALLBACK(int) rtAsn1BufWriter(const void *pvBuf, size_t cbToWrite, void *pvUser, PRTERRINFO pErrInfo)
{
    RTASN1BUFWRITERCTX *pCtx = (RTASN1BUFWRITERCTX *)pvUser;
    // Comparing against the room left, rather than adding to offBuf, cannot overflow. It also
    // keeps offBuf at or below cbBuf, so the subtraction does not wrap on the next call.
    if (cbToWrite > (size_t)(pCtx->cbBuf - pCtx->offBuf))
        return RTErrInfoSetF(pErrInfo, VERR_BUFFER_OVERFLOW, "cbToWrite=%#x offBuf=%#x cbBuf=%#x",
                             (uint32_t)cbToWrite, pCtx->offBuf, pCtx->cbBuf);
    memcpy(pCtx->pbBuf + pCtx->offBuf, pvBuf, cbToWrite);
    pCtx->offBuf += (uint32_t)cbToWrite;
    return VINF_SUCCESS;
}

/** Compares against the context's buffer instead of writing. */
static DECLCALLBACK(int) rtAsn1CmpWriter(const void *pvBuf, size_t cbToWrite, void *pvUser, PRTERRINFO)
{
    RTASN1BUFWRITERCTX *pCtx = (RTASN1BUFWRITERCTX *)pvUser;
    // An encoding longer than the expected bytes ends up here. rtAsn1EncapsulatedMatches reads any
    // failure as a mismatch, so no message is built.
    if (cbToWrite > (size_t)(pCtx->cbBuf - pCtx->offBuf))
        return VERR_BUFFER_OVERFLOW;
    if (memcmp(pCtx->pbBuf + pCtx->offBuf, pvBuf, cbToWrite) != 0)
        return VERR_NOT_EQUAL;
    pCtx->offBuf += (uint32_t)cbToWrite;
    return VINF_SUCCESS;
}

/** True when the @a cb bytes at @a pb equal the DER encoding of the (prepared) object. */
static bool rtAsn1EncapsulatedMatches(PCRTASN1CORE pEncapsulated, const uint8_t *pb, uint32_t cb)
{
    // The cast drops const merely to fit the shared context type; rtAsn1CmpWriter reads the buffer
    // and does not write to it.
    RTASN1BUFWRITERCTX Ctx = { (uint8_t *)(uintptr_t)pb, 0, cb };
    int rc = RTAsn1EncodeWrite(pEncapsulated, RTASN1ENCODE_F_DER, rtAsn1CmpWriter, &Ctx, NULL);
    // Success alone would accept a proper prefix. If the object encodes to 5 bytes and cb is 8,
    // the 5 bytes can compare equal, but offBuf stops at 5 and the result is false.
    return RT_SUCCESS(rc) && Ctx.offBuf == cb;
}

/** Frees an encapsulated object (through its allocation when it owns it). */
static void rtAsn1FreeEncapsulated(PRTASN1CORE *ppEncapsulated, PRTASN1ALLOCATION pAllocation)
{
    if (*ppEncapsulated)
    {
        // The object's own resources go first, while its memory still exists; the block holding it
        // is released afterwards. A zero cbAllocated means this record did not allocate the block,
        // so it is left alone and just the pointer is dropped.
        RTAsn1VtDelete(*ppEncapsulated);
        if (pAllocation->cbAllocated)
            RTAsn1MemFree(pAllocation, *ppEncapsulated);
        *ppEncapsulated = NULL;
    }
}

/** Clones an encapsulated object into a block of the new allocation. */
static int rtAsn1CloneEncapsulated(PRTASN1CORE *ppDst, PCRTASN1CORE pSrc, PRTASN1ALLOCATION pAllocation,
                                   PCRTASN1ALLOCATORVTABLE pAllocator)
{
    void *pv = NULL;
    // The size comes from the source's operations table, so the block fits the concrete type
    // behind the core pointer. The caller must have checked that pOps and pfnClone are set.
    int rc = RTAsn1MemAllocZ(pAllocation, &pv, pSrc->pOps->cbStruct);
    if (RT_FAILURE(rc))
        return rc;
    rc = pSrc->pOps->pfnClone((PRTASN1CORE)pv, pSrc, pAllocator);
    if (RT_FAILURE(rc))
    {
        // The block is released and *ppDst stays untouched, so the caller does not see a half-made
        // object.
        RTAsn1MemFree(pAllocation, pv);
        return rc;
    }
    *ppDst = (PRTASN1CORE)pv;
    return VINF_SUCCESS;
}

/* ------------------------------------------------------------------------
 * BIT STRING
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1BitString_DecodeAsn1Ex(PRTASN1CURSOR pCursor, uint32_t fFlags, uint32_t cMaxBits, PRTASN1BITSTRING pThis,
                                         const char *pszErrorTag) RT_NOEXCEPT
{
    // The header read below receives just the core, so the remaining fields get defined values
    // here. The allocation record is set up now so that an object attached after decoding can be
    // allocated through the cursor's allocator.
    pThis->cBits         = 0;
    pThis->cMaxBits      = cMaxBits;
    pThis->uBits.pv      = NULL;
    pThis->pEncapsulated = NULL;
    RTAsn1CursorInitAllocation(pCursor, &pThis->EncapsulatedAllocation);
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->Asn1Core, pszErrorTag);
    // A plain universal primitive tag passes directly. Anything else goes to the matcher, which
    // applies fFlags and either accepts the header or records the error.
    if (   RT_SUCCESS(rc)
        && (pThis->Asn1Core.uTag != ASN1_TAG_BIT_STRING || pThis->Asn1Core.fClass != ASN1_TAGCLASS_UNIVERSAL))
        rc = RTAsn1CursorMatchTagClassFlagsEx(pCursor, &pThis->Asn1Core, ASN1_TAG_BIT_STRING, ASN1_TAGCLASS_UNIVERSAL, true,
                                              fFlags, pszErrorTag, "BIT STRING");
    if (RT_SUCCESS(rc))
    {
        uint32_t const cb = pThis->Asn1Core.cb;
        // The extra byte is the leading unused-bit count, and the 64-bit sum keeps a large
        // cMaxBits from wrapping. For cMaxBits=9 this gives (9+7)/8+1 = 3 bytes. UINT32_MAX turns
        // the limit off. Independently of it, cb must include the count byte, and cb-1 may not
        // exceed UINT32_MAX/8 so that the bit count still fits in 32 bits.
        uint64_t const cbMax = ((uint64_t)cMaxBits + 7) / 8 + 1;
        if (pThis->Asn1Core.fClass & ASN1_TAGFLAG_CONSTRUCTED)
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL, "%s: Constructed BIT STRING not implemented.",
                                     pszErrorTag);
        else if ((cMaxBits != UINT32_MAX && cb > cbMax) || cb == 0 || cb - 1 > UINT32_MAX / 8)
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_BITSTRING_ENCODING, "%s: Size mismatch: cb=%#x, expected %#x (cMaxBits=%#x)",
                                     pszErrorTag, cb, (uint32_t)cbMax, cMaxBits);
        else
        {
            uint8_t const *pb = pThis->Asn1Core.uData.pu8;
            uint8_t const  cUnused = pb[0];
            // With no data bytes there is nothing to leave unused, so the count must be 0;
            // otherwise 0 to 7 is valid. DER and CER cursors also require the unused low bits of
            // the last byte to be zero: a count of 3 gives the mask 0x07. Other cursors accept any
            // padding.
            if (cb == 1 ? cUnused != 0 : cUnused > 7)
                rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_BITSTRING_ENCODING, "%s: Bad unused bit count: %#x (cb=%#x)",
                                         pszErrorTag, cUnused, cb);
            else if (   cb > 1
                     && (pCursor->fFlags & (RTASN1CURSOR_FLAGS_DER | RTASN1CURSOR_FLAGS_CER))
                     && (pb[cb - 1] & ((1u << cUnused) - 1)) != 0)
                rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_BITSTRING_ENCODING,
                                         "%s: Unused bits shall be zero in DER/CER mode: last byte=%#x cUnused=%#x",
                                         pszErrorTag, pb[cb - 1], cUnused);
            else
            {
                if (cb > 1)
                {
                    // uBits points into the core's content just past the count byte; it is an
                    // alias, not a copy. With cb=3 and cUnused=3, cBits becomes 8*2-3 = 13. A
                    // string of just the count byte keeps uBits NULL and cBits 0.
                    pThis->uBits.pu8 = pb + 1;
                    pThis->cBits     = 8 * (cb - 1) - cUnused;
                }
                // The cursor moves past the content after all checks have passed, so a rejected
                // string leaves its content unconsumed. Setting pOps marks the record as a BIT
                // STRING, which RTAsn1BitString_Clone insists on.
                rtAsn1CursorSkip(pCursor, cb);
                pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
                pThis->Asn1Core.pOps    = &g_RTAsn1BitString_Vtable;
                return VINF_SUCCESS;
            }
        }
    }
    // Every failure path ends here, so a failed decode leaves a cleared record instead of a partly
    // filled one.
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1BitString_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BITSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    // UINT32_MAX means no limit: it skips the size bound in the decoder, and since it is stored in
    // cMaxBits, the bound in RTAsn1BitString_CheckSanity can't be exceeded either.
    return RTAsn1BitString_DecodeAsn1Ex(pCursor, fFlags, UINT32_MAX, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1CursorGetBitString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BITSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1BitString_DecodeAsn1Ex(pCursor, fFlags, UINT32_MAX, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1CursorGetBitStringEx(PRTASN1CURSOR pCursor, uint32_t fFlags, uint32_t cMaxBits, PRTASN1BITSTRING pThis,
                                       const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1BitString_DecodeAsn1Ex(pCursor, fFlags, cMaxBits, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1BitString_Init(PRTASN1BITSTRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // Zeroing must come first, as it would wipe the core and the allocation record set up below.
    // No object is attached yet; the allocator is remembered for one that may be added later.
    RT_ZERO(*pThis);
    RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_BIT_STRING, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1BitString_Vtable,
                      RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    RTAsn1MemInitAllocation(&pThis->EncapsulatedAllocation, pAllocator);
    return VINF_SUCCESS;
}

// String bit 0, the top bit of the first byte, becomes bit 0 of the result, so the bits of each
// byte come out reversed. For the byte 0xA0 with cBits=3 the bits are 1, 0, 1 and the result is 5.
// Bits past the 64th are ignored.
RTDECL(uint64_t) RTAsn1BitString_GetAsUInt64(PCRTASN1BITSTRING pThis) RT_NOEXCEPT
{
    uint32_t const cBits = RT_MIN(pThis->cBits, 64u);
    // cBits can be non-zero while uBits is NULL: rtAsn1BitString_EncodePrep sets the count from
    // the encapsulated object without producing content. Such a record reads as 0 until
    // RTAsn1BitString_RefreshContent has run.
    if (!cBits || !pThis->uBits.pu8)
        return 0;
    uint64_t u = 0;
    for (uint32_t iBit = 0; iBit < cBits; iBit++)
        if (pThis->uBits.pu8[iBit / 8] & (0x80 >> (iBit % 8)))
            u |= RT_BIT_64(iBit);
    return u;
}

// Rebuilds the stored content in two passes: prepare the encapsulated object to learn its size,
// then encode it into a buffer of that size. Without an encapsulated object the call fails and
// existing content stays as it is.
RTDECL(int) RTAsn1BitString_RefreshContent(PRTASN1BITSTRING pThis, uint32_t fFlags, PCRTASN1ALLOCATORVTABLE pAllocator,
                                           PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!pThis->pEncapsulated)
        return VERR_INVALID_STATE;
    uint32_t cbEncoded = 0;
    int rc = RTAsn1EncodePrepare(pThis->pEncapsulated, fFlags, &cbEncoded, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    // At 2^29 bytes, 8 * cbEncoded would reach 2^32 and wrap cBits to 0, so larger encodings are
    // refused before the count is set.
    if (cbEncoded >= RT_BIT_32(29))
        return RTErrInfoSetF(pErrInfo, VERR_TOO_MUCH_DATA, "cbEncoded=%#x", cbEncoded);
    pThis->cBits = 8 * cbEncoded;
    rc = RTAsn1ContentReallocZ(&pThis->Asn1Core, cbEncoded + 1, pAllocator);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "Error allocating %#x + 1 bytes for storing content\n", cbEncoded);
    uint8_t *pb = (uint8_t *)(uintptr_t)pThis->Asn1Core.uData.pv;
    // An encoded object fills whole bytes, so the unused-bit count is 0. uBits has to be set again
    // because the reallocation may have moved the content.
    pb[0] = 0;
    pThis->uBits.pu8 = pb + 1;
    RTASN1BUFWRITERCTX Ctx = { pb + 1, 0, cbEncoded };
    rc = RTAsn1EncodeWrite(pThis->pEncapsulated, fFlags, rtAsn1BufWriter, &Ctx, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    // A short write means the preparing and writing passes disagree about the size, which would
    // leave zero bytes at the end of the content.
    if (Ctx.offBuf != cbEncoded)
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_INTERNAL_ERROR_3, "Expected %#x + 1 bytes, got %#x", cbEncoded, Ctx.offBuf);
    return rc;
}

/** The content check with the encapsulated object already prepared (@a cbEncoded). */
static bool rtAsn1BitStringContentMatches(PCRTASN1BITSTRING pThis, uint32_t cbEncoded)
{
    // Encapsulated content is a whole number of bytes plus the count byte, so a partial byte or
    // another length rules out a match without encoding anything.
    if ((pThis->cBits & 7) || pThis->Asn1Core.cb != cbEncoded + 1)
        return false;
    // An empty encoding matches on length alone, so the content pointer is not consulted and may
    // be NULL.
    if (cbEncoded == 0)
        return true;
    if (!pThis->Asn1Core.uData.pv || pThis->Asn1Core.uData.pu8[0] != 0)
        return false;
    return rtAsn1EncapsulatedMatches(pThis->pEncapsulated, pThis->Asn1Core.uData.pu8 + 1, cbEncoded);
}

// Tells whether the stored bytes still agree with the encapsulated object. Without such an object
// there is nothing to disagree with, so the answer is true. Preparing must precede the comparison,
// and an object that can't be prepared counts as invalid content.
RTDECL(bool) RTAsn1BitString_AreContentBitsValid(PCRTASN1BITSTRING pThis, uint32_t fFlags) RT_NOEXCEPT
{
    if (!pThis->pEncapsulated)
        return true;
    if (pThis->cBits & 7)
        return false;
    uint32_t cbEncoded = 0;
    if (RT_FAILURE(RTAsn1EncodePrepare(pThis->pEncapsulated, fFlags, &cbEncoded, NULL)))
        return false;
    return rtAsn1BitStringContentMatches(pThis, cbEncoded);
}

// Brings cb, cBits and the header size in line with the encapsulated object before
// rtAsn1BitString_EncodeWrite runs. A string without one already has its sizes from its own
// content, so nothing changes.
static DECLCALLBACK(int) rtAsn1BitString_EncodePrep(PRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo)
{
    PRTASN1BITSTRING pThis = (PRTASN1BITSTRING)pThisCore;
    if (!pThis->pEncapsulated)
        return VINF_SUCCESS;
    uint32_t cbEncoded = 0;
    int rc = RTAsn1EncodePrepare(pThis->pEncapsulated, fFlags, &cbEncoded, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    // Content that no longer matches the object is dropped, not rebuilt, since the write step
    // encodes straight from the object. uBits points into that content and has to be cleared with
    // it.
    if (pThis->Asn1Core.uData.pv && !rtAsn1BitStringContentMatches(pThis, cbEncoded))
    {
        RTAsn1ContentFree(&pThis->Asn1Core);
        pThis->uBits.pv = NULL;
    }
    if (cbEncoded >= RT_BIT_32(29))
        return RTErrInfoSetF(pErrInfo, VERR_TOO_MUCH_DATA, "cbEncoded=%#x", cbEncoded);
    // A 127-byte object gives cb=128 and cBits=1016. The header size is recalculated after cb is
    // set because the length field depends on it: 127 fits in one length byte in DER, while 128
    // needs two.
    pThis->Asn1Core.cb = cbEncoded + 1;
    pThis->cBits       = 8 * cbEncoded;
    return RTAsn1EncodeRecalcHdrSize(&pThis->Asn1Core, fFlags, pErrInfo);
}

static DECLCALLBACK(int) rtAsn1BitString_EncodeWrite(PRTASN1CORE pThisCore, uint32_t fFlags, PFNRTASN1ENCODEWRITER pfnWriter,
                                                     void *pvUser, PRTERRINFO pErrInfo)
{
    PRTASN1BITSTRING pThis = (PRTASN1BITSTRING)pThisCore;
    // The content length must equal the rounded-up data bytes plus the count byte: 13 bits need
    // (13+7)/8+1 = 3. A mismatch stops here, before a header with a wrong length is written.
    if (pThis->Asn1Core.cb != ((uint64_t)pThis->cBits + 7) / 8 + 1)
        return VERR_INTERNAL_ERROR_3;
    int rc = RTAsn1EncodeWriteHeader(&pThis->Asn1Core, fFlags, pfnWriter, pvUser, pErrInfo);
    // VINF_ASN1_NOT_ENCODED is a success code, so it needs its own test. No content may follow
    // when the header was left out, and the caller gets the same status.
    if (RT_FAILURE(rc) || rc == VINF_ASN1_NOT_ENCODED)
        return rc;
    // For 13 bits, 13 & 7 is 5, which leaves 8-5 = 3 unused bits. Whole bytes need the separate
    // case, since 8-0 would give the invalid count 8.
    uint8_t const bUnused = (pThis->cBits & 7) ? (uint8_t)(8 - (pThis->cBits & 7)) : 0;
    if (pThis->pEncapsulated)
    {
        rc = pfnWriter(&bUnused, 1, pvUser, pErrInfo);
        if (RT_SUCCESS(rc))
            rc = RTAsn1EncodeWrite(pThis->pEncapsulated, fFlags, pfnWriter, pvUser, pErrInfo);
        return rc;
    }
    // An empty string still has its count byte. Writing it from the local variable works even when
    // the record has no content pointer.
    if (pThis->cBits == 0)
        return pfnWriter(&bUnused, 1, pvUser, pErrInfo);
    if (!rtAsn1IsPlausiblePtr(pThis->Asn1Core.uData.pv))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_DATA_POINTER,
                             "Invalid uData pointer %p for no pfnEnum object with %#x bytes of content",
                             pThis->Asn1Core.uData.pv, pThis->Asn1Core.cb);
    // The stored content already begins with its unused-bit count, so bUnused is not written
    // separately on this path.
    return pfnWriter(pThis->Asn1Core.uData.pv, pThis->Asn1Core.cb, pvUser, pErrInfo);
}

/*
 * The operations BIT STRING and OCTET STRING share: both keep an optional
 * encapsulated object (with its allocation record) whose encoding is their
 * content, so cloning, deleting, enumerating and comparing follow one rule.
 */

/** Clones the core: without content when an encapsulated object will regenerate it. */
template<typename a_Type>
static int rtAsn1EncapStringCloneCore(a_Type *pThis, a_Type const *pSrc, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    // Bytes are copied just for a string without an encapsulated object. The allocation record
    // must be ready before rtAsn1CloneEncapsulated allocates from it.
    int rc = pSrc->pEncapsulated
           ? RTAsn1Core_CloneNoContent(&pThis->Asn1Core, &pSrc->Asn1Core)
           : RTAsn1Core_CloneContent(&pThis->Asn1Core, &pSrc->Asn1Core, pAllocator);
    if (RT_SUCCESS(rc))
        RTAsn1MemInitAllocation(&pThis->EncapsulatedAllocation, pAllocator);
    return rc;
}

/**
 * Clones the source's encapsulated object, or, when it cannot be cloned,
 * regenerates the content from it (borrowed for the call); a failure undoes
 * the whole clone.
 */
template<typename a_Type>
static int rtAsn1EncapStringCloneEncapsulated(a_Type *pThis, a_Type const *pSrc, PCRTASN1ALLOCATORVTABLE pAllocator,
                                              int (*pfnRefreshContent)(a_Type *, uint32_t, PCRTASN1ALLOCATORVTABLE,
                                                                       PRTERRINFO) RT_NOEXCEPT)
{
    int rc;
    if (pSrc->pEncapsulated->pOps && pSrc->pEncapsulated->pOps->pfnClone)
        rc = rtAsn1CloneEncapsulated(&pThis->pEncapsulated, pSrc->pEncapsulated, &pThis->EncapsulatedAllocation, pAllocator);
    else
    {
        // The refresh function reads the object through pThis, so the source's pointer is lent to
        // it. It is cleared again whether or not the refresh worked; otherwise deleting both
        // records would delete the same object twice. The clone then holds the encoded bytes but
        // no object.
        pThis->pEncapsulated = pSrc->pEncapsulated;
        rc = pfnRefreshContent(pThis, RTASN1ENCODE_F_DER, pAllocator, NULL);
        pThis->pEncapsulated = NULL;
    }
    if (RT_FAILURE(rc))
    {
        // Content is released before zeroing, which would lose the pointer to it.
        RTAsn1ContentFree(&pThis->Asn1Core);
        RT_ZERO(*pThis);
    }
    return rc;
}

template<typename a_Type>
static void rtAsn1EncapStringDelete(a_Type *pThis)
{
    // A NULL or absent record is accepted and ignored. Zeroing at the end makes the record absent,
    // so a second delete does nothing.
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
    {
        rtAsn1FreeEncapsulated(&pThis->pEncapsulated, &pThis->EncapsulatedAllocation);
        RTAsn1ContentFree(&pThis->Asn1Core);
        RT_ZERO(*pThis);
    }
}

template<typename a_Type>
static int rtAsn1EncapStringEnum(a_Type *pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    // The encapsulated object is the one child, reported one level deeper. The callback's status
    // is returned unchanged; without a child the callback is not called.
    if (pThis->pEncapsulated)
        return pfnCallback(pThis->pEncapsulated, "Encapsulated", uDepth + 1, pvUser);
    return VINF_SUCCESS;
}

/**
 * Compares two strings: by their encapsulated objects when both have one of
 * the same type that can compare, else by content, refreshed first where an
 * encapsulated object changed it.
 */
template<typename a_Type>
static int rtAsn1EncapStringCompare(a_Type const *pLeft, a_Type const *pRight,
                                    bool (*pfnIsContentValid)(a_Type const *, uint32_t) RT_NOEXCEPT,
                                    int (*pfnRefreshContent)(a_Type *, uint32_t, PCRTASN1ALLOCATORVTABLE,
                                                             PRTERRINFO) RT_NOEXCEPT)
{
    bool const fLeft  = RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core);
    bool const fRight = RTASN1CORE_IS_PRESENT(&pRight->Asn1Core);
    // Two absent strings are equal. If just one is absent the result is -1 whichever side it is
    // on, so this value signals a difference and not an order.
    if (!fLeft || !fRight)
        return fLeft || fRight ? -1 : 0;
    // Equal operations tables show that both objects have the same type, which pfnCompare relies
    // on. This route encodes nothing and leaves stored content untouched.
    if (   pLeft->pEncapsulated && pRight->pEncapsulated
        && pLeft->pEncapsulated->pOps == pRight->pEncapsulated->pOps
        && pLeft->pEncapsulated->pOps && pLeft->pEncapsulated->pOps->pfnCompare)
        return pLeft->pEncapsulated->pOps->pfnCompare(pLeft->pEncapsulated, pRight->pEncapsulated);
    // Const is cast away, so comparing may reallocate the content of either operand. Pointers
    // taken earlier into that content may be invalid afterwards, and operands shared between
    // threads need locking.
    for (a_Type const *p : { pLeft, pRight })
        if (p->pEncapsulated && !pfnIsContentValid(p, RTASN1ENCODE_F_DER))
            pfnRefreshContent((a_Type *)(uintptr_t)p, RTASN1ENCODE_F_DER, p->EncapsulatedAllocation.pAllocator, NULL);
    return RTAsn1Core_CompareEx(&pLeft->Asn1Core, &pRight->Asn1Core, true);
}

// Zeroing the target first means pThis and pSrc must be different records. An absent source gives
// a zeroed target and success, while a source with a foreign operations table is refused.
RTDECL(int) RTAsn1BitString_Clone(PRTASN1BITSTRING pThis, PCRTASN1BITSTRING pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    if (!RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    if (pSrc->Asn1Core.pOps != &g_RTAsn1BitString_Vtable)
        return VERR_INTERNAL_ERROR_3;
    int rc = rtAsn1EncapStringCloneCore(pThis, pSrc, pAllocator);
    if (RT_FAILURE(rc))
        return rc;
    pThis->cBits    = pSrc->cBits;
    pThis->cMaxBits = pSrc->cMaxBits;
    if (!pSrc->pEncapsulated)
    {
        // uBits is derived from the clone's own content; copying the source's pointer would tie
        // the clone to the source's memory. The NULL case avoids turning a missing buffer into
        // address 1.
        pThis->uBits.pu8 = pThis->Asn1Core.uData.pu8 ? pThis->Asn1Core.uData.pu8 + 1 : NULL;
        return VINF_SUCCESS;
    }
    // When the object itself is cloned, the new record has no content bytes and uBits stays NULL
    // until a refresh. In the fallback the refresh fills both and recalculates cBits.
    return rtAsn1EncapStringCloneEncapsulated(pThis, pSrc, pAllocator, RTAsn1BitString_RefreshContent);
}

RTDECL(void) RTAsn1BitString_Delete(PRTASN1BITSTRING pThis) RT_NOEXCEPT
{
    rtAsn1EncapStringDelete(pThis);
}

RTDECL(int) RTAsn1BitString_Enum(PRTASN1BITSTRING pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT
{
    return rtAsn1EncapStringEnum(pThis, pfnCallback, uDepth, pvUser);
}

RTDECL(int) RTAsn1BitString_Compare(PCRTASN1BITSTRING pLeft, PCRTASN1BITSTRING pRight) RT_NOEXCEPT
{
    return rtAsn1EncapStringCompare(pLeft, pRight, RTAsn1BitString_AreContentBitsValid, RTAsn1BitString_RefreshContent);
}

RTDECL(int) RTAsn1BitString_CheckSanity(PCRTASN1BITSTRING pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (!RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (BIT STRING).", pszErrorTag);
    // The decoder limits whole bytes; this check is exact to the bit. With cMaxBits=9, a 16-bit
    // string fits the decoder's 3 bytes but is rejected here.
    if (pThis->cBits > pThis->cMaxBits)
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_BITSTRING_OUT_OF_BOUNDS, "%s: Exceeding max bits: cBits=%u cMaxBits=%u.",
                             pszErrorTag, pThis->cBits, pThis->cMaxBits);
    // The upper 16 flag bits are passed on to the object's own check and the lower 16 are masked
    // off. An object without a check function is accepted.
    if (pThis->pEncapsulated && pThis->pEncapsulated->pOps && pThis->pEncapsulated->pOps->pfnCheckSanity)
        return pThis->pEncapsulated->pOps->pfnCheckSanity(pThis->pEncapsulated, fFlags & UINT32_C(0xffff0000), pErrInfo,
                                                          pszErrorTag);
    return VINF_SUCCESS;
}

// These macros generate the Vt functions named in the table below. The table is filled by
// position, so its entries must keep the field order of RTASN1COREVTABLE. The size given there is
// what rtAsn1CloneEncapsulated allocates when a BIT STRING is itself encapsulated.
RTASN1_DEFINE_VT_THUNKS(RTAsn1BitString, RTASN1BITSTRING)
RTASN1_DEFINE_VT_ENUM_THUNK(RTAsn1BitString, RTASN1BITSTRING)

RTASN1COREVTABLE const g_RTAsn1BitString_Vtable =
{
    "RTAsn1BitString", sizeof(RTASN1BITSTRING), ASN1_TAG_BIT_STRING, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1BitString_VtDtor, RTAsn1BitString_VtEnum, RTAsn1BitString_VtClone, RTAsn1BitString_VtCompare,
    RTAsn1BitString_VtCheckSanity, rtAsn1BitString_EncodePrep, rtAsn1BitString_EncodeWrite,
};

/* ------------------------------------------------------------------------
 * OCTET STRING
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1OctetString_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OCTETSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    pThis->pEncapsulated = NULL;
    RTAsn1CursorInitAllocation(pCursor, &pThis->EncapsulatedAllocation);
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->Asn1Core, pszErrorTag);
    if (   RT_SUCCESS(rc)
        && (pThis->Asn1Core.uTag != ASN1_TAG_OCTET_STRING || pThis->Asn1Core.fClass != ASN1_TAGCLASS_UNIVERSAL))
    {
        rc = RTAsn1CursorMatchTagClassFlagsEx(pCursor, &pThis->Asn1Core, ASN1_TAG_OCTET_STRING, ASN1_TAGCLASS_UNIVERSAL, true,
                                              fFlags, pszErrorTag, "OCTET STRING");
        // The matcher's status code is kept while the message gains the class and tag actually
        // found.
        if (RT_FAILURE(rc))
            rc = RTAsn1CursorSetInfo(pCursor, rc, "%s: Not OCTET STRING: fClass=%#x / uTag=%#x",
                                     pszErrorTag, pThis->Asn1Core.fClass, pThis->Asn1Core.uTag);
    }
    if (RT_SUCCESS(rc))
    {
        // A constructed string is accepted when the caller asked for implicit tagging, and its
        // content is then taken as it stands without parsing the pieces. Other constructed strings
        // are refused.
        if (!(pThis->Asn1Core.fClass & ASN1_TAGFLAG_CONSTRUCTED) || (fFlags & RTASN1CURSOR_GET_F_IMPLICIT))
        {
            // The content needs no validation, as there is no count byte and any byte values are
            // allowed. Skipping it completes the decode.
            rtAsn1CursorSkip(pCursor, pThis->Asn1Core.cb);
            pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
            pThis->Asn1Core.pOps    = &g_RTAsn1OctetString_Vtable;
            return VINF_SUCCESS;
        }
        rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL, "%s: Constructed OCTET STRING not implemented.",
                                 pszErrorTag);
    }
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetOctetString(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OCTETSTRING pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1OctetString_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

RTDECL(int) RTAsn1OctetString_Init(PRTASN1OCTETSTRING pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    RTAsn1Core_InitEx(&pThis->Asn1Core, ASN1_TAG_OCTET_STRING, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1OctetString_Vtable,
                      RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    RTAsn1MemInitAllocation(&pThis->EncapsulatedAllocation, pAllocator);
    return VINF_SUCCESS;
}

// Works like the BIT STRING version, but the content is exactly the encoded object: no count byte
// in front, and no bit count that could overflow.
RTDECL(int) RTAsn1OctetString_RefreshContent(PRTASN1OCTETSTRING pThis, uint32_t fFlags, PCRTASN1ALLOCATORVTABLE pAllocator,
                                             PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!pThis->pEncapsulated)
        return VERR_INVALID_STATE;
    uint32_t cbEncoded = 0;
    int rc = RTAsn1EncodePrepare(pThis->pEncapsulated, fFlags, &cbEncoded, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTAsn1ContentReallocZ(&pThis->Asn1Core, cbEncoded, pAllocator);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "Error allocating %#x bytes for storing content\n", cbEncoded);
    RTASN1BUFWRITERCTX Ctx = { (uint8_t *)(uintptr_t)pThis->Asn1Core.uData.pv, 0, cbEncoded };
    rc = RTAsn1EncodeWrite(pThis->pEncapsulated, fFlags, rtAsn1BufWriter, &Ctx, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    if (Ctx.offBuf != cbEncoded)
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_INTERNAL_ERROR_3, "Expected %#x bytes, got %#x", cbEncoded, Ctx.offBuf);
    return rc;
}

static bool rtAsn1OctetStringContentMatches(PCRTASN1OCTETSTRING pThis, uint32_t cbEncoded)
{
    // The lengths must be equal with no extra byte. Testing this first avoids encoding the object
    // when the size alone shows a difference.
    if (pThis->Asn1Core.cb != cbEncoded)
        return false;
    if (cbEncoded == 0)
        return true;
    if (!pThis->Asn1Core.uData.pv)
        return false;
    return rtAsn1EncapsulatedMatches(pThis->pEncapsulated, pThis->Asn1Core.uData.pu8, cbEncoded);
}

RTDECL(bool) RTAsn1OctetString_AreContentBytesValid(PCRTASN1OCTETSTRING pThis, uint32_t fFlags) RT_NOEXCEPT
{
    if (!pThis->pEncapsulated)
        return true;
    uint32_t cbEncoded = 0;
    if (RT_FAILURE(RTAsn1EncodePrepare(pThis->pEncapsulated, fFlags, &cbEncoded, NULL)))
        return false;
    return rtAsn1OctetStringContentMatches(pThis, cbEncoded);
}

static DECLCALLBACK(int) rtAsn1OctetString_EncodePrep(PRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo)
{
    PRTASN1OCTETSTRING pThis = (PRTASN1OCTETSTRING)pThisCore;
    if (!pThis->pEncapsulated)
        return VINF_SUCCESS;
    uint32_t cbEncoded = 0;
    int rc = RTAsn1EncodePrepare(pThis->pEncapsulated, fFlags, &cbEncoded, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    // Stale content is dropped and the write step encodes from the object. No second pointer into
    // the content exists here, so nothing else needs clearing.
    if (pThis->Asn1Core.uData.pv && !rtAsn1OctetStringContentMatches(pThis, cbEncoded))
        RTAsn1ContentFree(&pThis->Asn1Core);
    // cb is set after the old content is gone and before the header size is derived from it.
    pThis->Asn1Core.cb = cbEncoded;
    return RTAsn1EncodeRecalcHdrSize(&pThis->Asn1Core, fFlags, pErrInfo);
}

static DECLCALLBACK(int) rtAsn1OctetString_EncodeWrite(PRTASN1CORE pThisCore, uint32_t fFlags, PFNRTASN1ENCODEWRITER pfnWriter,
                                                       void *pvUser, PRTERRINFO pErrInfo)
{
    PRTASN1OCTETSTRING pThis = (PRTASN1OCTETSTRING)pThisCore;
    int rc = RTAsn1EncodeWriteHeader(&pThis->Asn1Core, fFlags, pfnWriter, pvUser, pErrInfo);
    if (RT_FAILURE(rc) || rc == VINF_ASN1_NOT_ENCODED)
        return rc;
    // The object is written directly after the header, so no content buffer is needed. Its size
    // must have been prepared beforehand, or the length in the header would not fit what follows.
    if (pThis->pEncapsulated)
        return RTAsn1EncodeWrite(pThis->pEncapsulated, fFlags, pfnWriter, pvUser, pErrInfo);
    // For an empty string the header is the complete encoding, and the content pointer may be
    // NULL.
    if (pThis->Asn1Core.cb == 0)
        return VINF_SUCCESS;
    if (!rtAsn1IsPlausiblePtr(pThis->Asn1Core.uData.pv))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_INVALID_DATA_POINTER,
                             "Invalid uData pointer %p for no pfnEnum object with %#x bytes of content",
                             pThis->Asn1Core.uData.pv, pThis->Asn1Core.cb);
    return pfnWriter(pThis->Asn1Core.uData.pv, pThis->Asn1Core.cb, pvUser, pErrInfo);
}

RTDECL(int) RTAsn1OctetString_Clone(PRTASN1OCTETSTRING pThis, PCRTASN1OCTETSTRING pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RT_ZERO(*pThis);
    if (!RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    if (pSrc->Asn1Core.pOps != &g_RTAsn1OctetString_Vtable)
        return VERR_INTERNAL_ERROR_3;
    int rc = rtAsn1EncapStringCloneCore(pThis, pSrc, pAllocator);
    // Without an encapsulated object the content copy is already the complete clone, so success
    // and failure both return here.
    if (RT_FAILURE(rc) || !pSrc->pEncapsulated)
        return rc;
    return rtAsn1EncapStringCloneEncapsulated(pThis, pSrc, pAllocator, RTAsn1OctetString_RefreshContent);
}

RTDECL(void) RTAsn1OctetString_Delete(PRTASN1OCTETSTRING pThis) RT_NOEXCEPT
{
    rtAsn1EncapStringDelete(pThis);
}

RTDECL(int) RTAsn1OctetString_Enum(PRTASN1OCTETSTRING pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT
{
    return rtAsn1EncapStringEnum(pThis, pfnCallback, uDepth, pvUser);
}

RTDECL(int) RTAsn1OctetString_Compare(PCRTASN1OCTETSTRING pLeft, PCRTASN1OCTETSTRING pRight) RT_NOEXCEPT
{
    return rtAsn1EncapStringCompare(pLeft, pRight, RTAsn1OctetString_AreContentBytesValid, RTAsn1OctetString_RefreshContent);
}

RTDECL(int) RTAsn1OctetString_CheckSanity(PCRTASN1OCTETSTRING pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (!RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (OCTET STRING).", pszErrorTag);
    // There is no length limit to check for this type. Validity beyond presence is left to the
    // encapsulated object, with the caller's tag kept for its messages.
    if (pThis->pEncapsulated && pThis->pEncapsulated->pOps && pThis->pEncapsulated->pOps->pfnCheckSanity)
        return pThis->pEncapsulated->pOps->pfnCheckSanity(pThis->pEncapsulated, fFlags & UINT32_C(0xffff0000), pErrInfo,
                                                          pszErrorTag);
    return VINF_SUCCESS;
}

RTASN1_DEFINE_VT_THUNKS(RTAsn1OctetString, RTASN1OCTETSTRING)
RTASN1_DEFINE_VT_ENUM_THUNK(RTAsn1OctetString, RTASN1OCTETSTRING)

RTASN1COREVTABLE const g_RTAsn1OctetString_Vtable =
{
    "OctetString", sizeof(RTASN1OCTETSTRING), ASN1_TAG_OCTET_STRING, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1OctetString_VtDtor, RTAsn1OctetString_VtEnum, RTAsn1OctetString_VtClone, RTAsn1OctetString_VtCompare,
    RTAsn1OctetString_VtCheckSanity, rtAsn1OctetString_EncodePrep, rtAsn1OctetString_EncodeWrite,
};
