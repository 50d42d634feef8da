/*
 * The DER encoder.  A prepare pass sizes every object bottom-up (content
 * length and header size stored in the cores); a write pass then emits each
 * header followed by its content through the caller's writer.  Objects with
 * their own encode operations (BIT and OCTET STRING) use those, constructed
 * objects are sized and written through their members (pfnEnum), and leaves
 * are written from their content bytes.  A bare core ("RTAsn1Core") is a leaf
 * here, constructed or not, so a tree decoded as bare cores re-encodes to
 * the same bytes.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>

#include <string.h>

#include "asn1-internal.h"

namespace
{
/** State of the prepare pass. */
struct RTASN1ENCODEPREPCTX
{
    uint64_t    cbEncoded;
    uint32_t    fFlags;
    PRTERRINFO  pErrInfo;
};

/** State of the write pass. */
struct RTASN1ENCODEWRITECTX
{
    uint32_t                fFlags;
    PFNRTASN1ENCODEWRITER   pfnWriter;
    void                   *pvUser;
    PRTERRINFO              pErrInfo;
};

/** State of the buffer writer of RTAsn1EncodeToBuffer. */
struct RTASN1ENCODEBUFCTX
{
    uint8_t    *pbBuf;
    size_t      cbLeft;
};
}

/** True for objects that get a header of their own. */
static bool rtAsn1EncodeHasHeader(PCRTASN1CORE pAsn1Core)
{
    return (pAsn1Core->fFlags & (RTASN1CORE_F_PRESENT | RTASN1CORE_F_DEFAULT | RTASN1CORE_F_DUMMY)) == RTASN1CORE_F_PRESENT;
}

/** Bare cores are written from their content whatever their form. */
static bool rtAsn1EncodeIsBareCore(PCRTASN1CORE pAsn1Core)
{
    return pAsn1Core->pOps == &g_RTAsn1Core_Vtable;
}

RTDECL(int) RTAsn1EncodeRecalcHdrSize(PRTASN1CORE pAsn1Core, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if ((fFlags & RTASN1ENCODE_F_RULE_MASK) != RTASN1ENCODE_F_DER)
        return VERR_INVALID_FLAGS;
    if (!rtAsn1EncodeHasHeader(pAsn1Core))
    {
        pAsn1Core->cbHdr = 0;
        return pAsn1Core->fFlags & RTASN1CORE_F_DEFAULT ? VINF_ASN1_NOT_ENCODED : VINF_SUCCESS;
    }
    if (pAsn1Core->uTag == UINT32_MAX)
        return RTErrInfoSet(pErrInfo, VERR_ASN1_DUMMY_OBJECT, "uTag=UINT32_MAX");

    uint32_t cbHdr = 2;
    if (pAsn1Core->uTag >= 31)
        for (uint32_t uTag = pAsn1Core->uTag; uTag; uTag >>= 7)
            cbHdr++;
    uint32_t const cb = pAsn1Core->cb;
    if (cb >= 0x80)
    {
        if (cb >= UINT32_C(0x40000000))
            return RTErrInfoSetF(pErrInfo, VERR_ASN1_TOO_LONG, "cb=%u (%#x)", cb, cb);
        cbHdr += cb <= 0xff ? 1 : cb <= 0xffff ? 2 : cb <= 0xffffff ? 3 : 4;
    }
    pAsn1Core->cbHdr = (uint8_t)cbHdr;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1EncodeWriteHeader(PCRTASN1CORE pAsn1Core, uint32_t fFlags, PFNRTASN1ENCODEWRITER pfnWriter, void *pvUser,
                                    PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if ((fFlags & RTASN1ENCODE_F_RULE_MASK) != RTASN1ENCODE_F_DER)
        return VERR_INVALID_FLAGS;
    if (!rtAsn1EncodeHasHeader(pAsn1Core))
        return pAsn1Core->fFlags & RTASN1CORE_F_DEFAULT ? VINF_ASN1_NOT_ENCODED : VINF_SUCCESS;
    if (pAsn1Core->uTag == UINT32_MAX)
        return RTErrInfoSet(pErrInfo, VERR_ASN1_DUMMY_OBJECT, "uTag=UINT32_MAX");
    uint32_t const cb = pAsn1Core->cb;
    if (cb >= UINT32_C(0x40000000))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_TOO_LONG, "cb=%u (%#x)", cb, cb);

    uint8_t  abHdr[16];
    uint32_t off = 0;
    uint32_t const uTag = pAsn1Core->uTag;
    if (uTag < 31)
        abHdr[off++] = (uint8_t)((pAsn1Core->fClass & 0xe0) | uTag);
    else
    {
        abHdr[off++] = (uint8_t)(pAsn1Core->fClass | 0x1f);
        unsigned cGroups = 0;
        for (uint32_t u = uTag; u; u >>= 7)
            cGroups++;
        while (cGroups-- > 0)
            abHdr[off++] = (uint8_t)(((uTag >> (cGroups * 7)) & 0x7f) | (cGroups ? 0x80 : 0));
    }
    if (cb < 0x80)
        abHdr[off++] = (uint8_t)cb;
    else
    {
        unsigned const cbLen = cb <= 0xff ? 1 : cb <= 0xffff ? 2 : cb <= 0xffffff ? 3 : 4;
        abHdr[off++] = (uint8_t)(0x80 | cbLen);
        for (unsigned i = cbLen; i-- > 0;)
            abHdr[off++] = (uint8_t)(cb >> (i * 8));
    }
    return pfnWriter(abHdr, off, pvUser, pErrInfo);
}

/** One step of the prepare pass (the root and, through pfnEnum, every member). */
static DECLCALLBACK(int) rtAsn1EncodePrepareStep(PRTASN1CORE pAsn1Core, const char *, uint32_t uDepth, void *pvUser)
{
    RTASN1ENCODEPREPCTX *pCtx = (RTASN1ENCODEPREPCTX *)pvUser;
    if (!RTASN1CORE_IS_PRESENT(pAsn1Core))
        return VINF_SUCCESS;
    uint64_t const cbSaved = pCtx->cbEncoded;
    PCRTASN1COREVTABLE pOps = pAsn1Core->pOps;

    /* A present core without a table (a context-tagged value kept as a bare
       core by the dynamic type) is written from its content bytes. */
    int rc;
    if (!pOps)
    { /* header and content as they are */ }
    else if (pOps->pfnEncodePrep)
    {
        rc = pOps->pfnEncodePrep(pAsn1Core, pCtx->fFlags, pCtx->pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
    }
    else if (pOps->pfnEnum && !rtAsn1EncodeIsBareCore(pAsn1Core))
    {
        rc = pOps->pfnEnum(pAsn1Core, rtAsn1EncodePrepareStep, uDepth + 1, pCtx);
        if (RT_FAILURE(rc))
            return rc;
        uint64_t const cbContent = pCtx->cbEncoded - cbSaved;
        pAsn1Core->cb = cbContent <= UINT32_MAX ? (uint32_t)cbContent : UINT32_MAX;
    }
    else if (   (pAsn1Core->fClass & ASN1_TAGFLAG_CONSTRUCTED)
             && (pCtx->fFlags & RTASN1ENCODE_F_RULE_MASK) == RTASN1ENCODE_F_DER
             && !rtAsn1EncodeIsBareCore(pAsn1Core))
        return RTErrInfoSetF(pCtx->pErrInfo, VERR_ASN1_EXPECTED_PRIMITIVE,
                             "Expected primitive ASN.1 object: uTag=%#x fClass=%#x cb=%u",
                             pAsn1Core->fFlags & RTASN1CORE_F_IMPLICIT ? (uint32_t)pAsn1Core->uRealTag : pAsn1Core->uTag,
                             pAsn1Core->fClass, pAsn1Core->cb);

    rc = RTAsn1EncodeRecalcHdrSize(pAsn1Core, pCtx->fFlags, pCtx->pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    if (pAsn1Core->cbHdr || (pAsn1Core->fFlags & RTASN1CORE_F_DUMMY))
        pCtx->cbEncoded = cbSaved + pAsn1Core->cb + pAsn1Core->cbHdr;
    else
        pCtx->cbEncoded = cbSaved;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1EncodePrepare(PRTASN1CORE pRoot, uint32_t fFlags, uint32_t *pcbEncoded, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if ((fFlags & RTASN1ENCODE_F_RULE_MASK) != RTASN1ENCODE_F_DER)
        return VERR_INVALID_FLAGS;
    RTASN1ENCODEPREPCTX Ctx = { 0, fFlags, pErrInfo };
    int rc = rtAsn1EncodePrepareStep(pRoot, "root", 0, &Ctx);
    if (pcbEncoded)
        *pcbEncoded = RTASN1CORE_IS_PRESENT(pRoot) ? pRoot->cbHdr + pRoot->cb : 0;
    return rc;
}

/** One step of the write pass. */
static DECLCALLBACK(int) rtAsn1EncodeWriteStep(PRTASN1CORE pAsn1Core, const char *, uint32_t uDepth, void *pvUser)
{
    RTASN1ENCODEWRITECTX *pCtx = (RTASN1ENCODEWRITECTX *)pvUser;
    if (!RTASN1CORE_IS_PRESENT(pAsn1Core))
        return VINF_SUCCESS;
    PCRTASN1COREVTABLE pOps = pAsn1Core->pOps;
    if (pOps && pOps->pfnEncodeWrite)
    {
        int rc = pOps->pfnEncodeWrite(pAsn1Core, pCtx->fFlags, pCtx->pfnWriter, pCtx->pvUser, pCtx->pErrInfo);
        return RT_FAILURE(rc) ? rc : VINF_SUCCESS;
    }

    int rc = RTAsn1EncodeWriteHeader(pAsn1Core, pCtx->fFlags, pCtx->pfnWriter, pCtx->pvUser, pCtx->pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    if (pOps && pOps->pfnEnum && !rtAsn1EncodeIsBareCore(pAsn1Core))
    {
        if (rc == VINF_ASN1_NOT_ENCODED)
            return VINF_SUCCESS;
        rc = pOps->pfnEnum(pAsn1Core, rtAsn1EncodeWriteStep, uDepth + 1, pCtx);
        return RT_FAILURE(rc) ? rc : VINF_SUCCESS;
    }
    if (pAsn1Core->cb == 0 || rc == VINF_ASN1_NOT_ENCODED)
        return VINF_SUCCESS;
    if (!rtAsn1IsPlausiblePtr(pAsn1Core->uData.pv))
        return RTErrInfoSetF(pCtx->pErrInfo, VERR_ASN1_INVALID_DATA_POINTER,
                             "Invalid uData pointer %p for no pfnEnum object with %#x bytes of content",
                             pAsn1Core->uData.pv, pAsn1Core->cb);
    rc = pCtx->pfnWriter(pAsn1Core->uData.pv, pAsn1Core->cb, pCtx->pvUser, pCtx->pErrInfo);
    return RT_FAILURE(rc) ? rc : VINF_SUCCESS;
}

RTDECL(int) RTAsn1EncodeWrite(PCRTASN1CORE pRoot, uint32_t fFlags, PFNRTASN1ENCODEWRITER pfnWriter, void *pvUser,
                              PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if ((fFlags & RTASN1ENCODE_F_RULE_MASK) != RTASN1ENCODE_F_DER)
        return VERR_INVALID_FLAGS;
    RTASN1ENCODEWRITECTX Ctx = { fFlags, pfnWriter, pvUser, pErrInfo };
    return rtAsn1EncodeWriteStep((PRTASN1CORE)(uintptr_t)pRoot, "root", 0, &Ctx);
}

/** The writer of RTAsn1EncodeToBuffer: copies what fits, then overflows. */
static DECLCALLBACK(int) rtAsn1EncodeToBufferWriter(const void *pvBuf, size_t cbToWrite, void *pvUser, PRTERRINFO)
{
    RTASN1ENCODEBUFCTX *pCtx = (RTASN1ENCODEBUFCTX *)pvUser;
    if (cbToWrite <= pCtx->cbLeft)
    {
        memcpy(pCtx->pbBuf, pvBuf, cbToWrite);
        pCtx->pbBuf  += cbToWrite;
        pCtx->cbLeft -= cbToWrite;
        return VINF_SUCCESS;
    }
    if (pCtx->cbLeft)
        memcpy(pCtx->pbBuf, pvBuf, pCtx->cbLeft);
    pCtx->pbBuf += pCtx->cbLeft;
    pCtx->cbLeft = 0;
    return VERR_BUFFER_OVERFLOW;
}

RTDECL(int) RTAsn1EncodeToBuffer(PCRTASN1CORE pRoot, uint32_t fFlags, void *pvBuf, size_t cbBuf, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if ((fFlags & RTASN1ENCODE_F_RULE_MASK) != RTASN1ENCODE_F_DER)
        return VERR_INVALID_FLAGS;
    RTASN1ENCODEBUFCTX Ctx = { (uint8_t *)pvBuf, cbBuf };
    return RTAsn1EncodeWrite(pRoot, fFlags, rtAsn1EncodeToBufferWriter, &Ctx, pErrInfo);
}
