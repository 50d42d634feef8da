/*
 * Signature objects: a reference-counted handle that drives a signature
 * descriptor through its states (ready, used, reset failed), the look-up of
 * a descriptor by object identifier over the built-in table, and the
 * BIT STRING and OCTET STRING forms of verification.
 */
#include <nelk/crypto/pkix.h>

#include <nelk/err.h>
#include <nelk/mem.h>

#include <cstring>

#include "pkix-internal.h"

/** Magic of a live signature object, and after its last release. */
#define RTCRPKIXSIGNATUREINT_MAGIC          UINT32_C(0x19440605)
// The bitwise complement of the live magic, so a released object cannot pass the check in
// rtCrPkixSignatureValid by this value.
#define RTCRPKIXSIGNATUREINT_MAGIC_DEAD     UINT32_C(0xe6bbf9fa)

/** @name Object states.
 * @{ */
#define RTCRPKIXSIGNATURE_STATE_READY       UINT32_C(1)
// Set after a Verify or Sign call; the next one must reset the scheme's state first.
#define RTCRPKIXSIGNATURE_STATE_USED        UINT32_C(2)
// Set when a reset fails. No code leads out of this state, so the object can then just be
// released.
#define RTCRPKIXSIGNATURE_STATE_BUSTED      UINT32_C(3)
/** @} */

typedef struct RTCRPKIXSIGNATUREINT
{
    uint32_t volatile           u32Magic;
    // Starts at 1 for the creator; the release that brings it to 0 destroys the object.
    uint32_t volatile           cRefs;
    // The pointer is kept and the descriptor is not copied, so the descriptor must outlive the
    // object.
    PCRTCRPKIXSIGNATUREDESC     pDesc;
    // Fixed at creation: an object either signs or verifies, and rtCrPkixSignatureBegin refuses
    // the other operation.
    bool                        fSigning;
    // A plain field without a lock, like the scheme's state behind it. References may be counted
    // from several threads, but Verify and Sign calls on one object must not overlap.
    uint32_t                    uState;
    /** The scheme's state, cbState bytes. */
    uint8_t                     abState[1];
} RTCRPKIXSIGNATUREINT;
typedef RTCRPKIXSIGNATUREINT *PRTCRPKIXSIGNATUREINT;

/** The built-in descriptors; searches go from the last row to the first. */
static PCRTCRPKIXSIGNATUREDESC const g_apPkixSignatureDescs[] =
{
    &g_rtCrPkixSigningHashWithRsaDesc,
};


/** The live object behind a handle, or NULL. */
static PRTCRPKIXSIGNATUREINT rtCrPkixSignatureValid(RTCRPKIXSIGNATURE hSignature)
{
    PRTCRPKIXSIGNATUREINT pThis = hSignature;
    // The pointer is tested before the magic is read through it, so a NULL handle ends here as
    // well.
    if (!RT_VALID_PTR(pThis) || __atomic_load_n(&pThis->u32Magic, __ATOMIC_RELAXED) != RTCRPKIXSIGNATUREINT_MAGIC)
        return NULL;
    return pThis;
}

/** Finds the descriptor for a dotted identifier: main identifiers first, then aliases. */
static PCRTCRPKIXSIGNATUREDESC rtCrPkixSignatureFindByObjIdString(const char *pszObjId)
{
    // The condition tests i before lowering it, so the body sees the last index down to 0 and the
    // unsigned counter ends the loop without a pass at a wrapped value. With one row it runs once,
    // with i = 0.
    for (size_t i = RT_ELEMENTS(g_apPkixSignatureDescs); i-- > 0;)
        if (strcmp(g_apPkixSignatureDescs[i]->pszObjId, pszObjId) == 0)
            return g_apPkixSignatureDescs[i];
    // Aliases get their own loop after all main identifiers, so an alias in one row cannot hide
    // the main identifier of another.
    for (size_t i = RT_ELEMENTS(g_apPkixSignatureDescs); i-- > 0;)
    {
        const char * const *papsz = g_apPkixSignatureDescs[i]->papszObjIdAliases;
        if (papsz)
            for (; *papsz; papsz++)
                if (strcmp(*papsz, pszObjId) == 0)
                    return g_apPkixSignatureDescs[i];
    }
    return NULL;
}


// Allocates the object and the scheme's state in one block and lets the descriptor's pfnInit load
// the key. The handle is stored on success alone; on failure *phSignature is left untouched.
RTDECL(int) RTCrPkixSignatureCreate(PRTCRPKIXSIGNATURE phSignature, PCRTCRPKIXSIGNATUREDESC pDesc, void *pvOpaque,
                                    bool fSigning, PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phSignature) || !RT_VALID_PTR(pDesc) || !RT_VALID_PTR(pKey))
        return VERR_INVALID_POINTER;
    if (!RTASN1CORE_IS_PRESENT(&pKey->Asn1Core))
        return VERR_INVALID_PARAMETER;
    // NULL is a legal value meaning no parameters, so the pointer check applies to other values.
    if (pParams)
    {
        if (!RT_VALID_PTR(pParams))
            return VERR_INVALID_POINTER;
        // RSA algorithm identifiers usually carry an ASN.1 NULL. Without this step rtCrPkixRsaInit
        // would refuse them as having parameters.
        pParams = rtCrPkixEffectiveParams(pParams);
    }

    // The size counts from the offset of abState, so its one declared byte is not added to
    // cbState. The block starts zeroed, and pfnInit can rely on that.
    PRTCRPKIXSIGNATUREINT pThis = (PRTCRPKIXSIGNATUREINT)RTMemAllocZTag(RT_UOFFSETOF(RTCRPKIXSIGNATUREINT, abState)
                                                                        + pDesc->cbState, RTMEM_TAG);
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = RTCRPKIXSIGNATUREINT_MAGIC;
    pThis->cRefs    = 1;
    pThis->pDesc    = pDesc;
    pThis->fSigning = fSigning;
    pThis->uState   = RTCRPKIXSIGNATURE_STATE_READY;
    if (pDesc->pfnInit)
    {
        int rc = pDesc->pfnInit(pDesc, pThis->abState, pvOpaque, fSigning, pKey, pParams);
        if (RT_FAILURE(rc))
        {
            // pfnDelete is not called here, so a failing pfnInit has to release its own
            // allocations. The magic is cleared before the memory goes back.
            pThis->u32Magic = 0;
            RTMemFree(pThis);
            return rc;
        }
    }
    *phSignature = pThis;
    return VINF_SUCCESS;
}


// Maps the identifier to a descriptor and passes no opaque value. An unknown identifier gives
// VERR_NOT_FOUND, while key and parameters are checked in RTCrPkixSignatureCreate.
RTDECL(int) RTCrPkixSignatureCreateByObjIdString(PRTCRPKIXSIGNATURE phSignature, const char *pszObjId, bool fSigning,
                                                 PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszObjId))
        return VERR_INVALID_POINTER;
    PCRTCRPKIXSIGNATUREDESC pDesc = rtCrPkixSignatureFindByObjIdString(pszObjId);
    if (!pDesc)
        return VERR_NOT_FOUND;
    return RTCrPkixSignatureCreate(phSignature, pDesc, NULL, fSigning, pKey, pParams);
}


RTDECL(int) RTCrPkixSignatureCreateByObjId(PRTCRPKIXSIGNATURE phSignature, PCRTASN1OBJID pObjId, bool fSigning,
                                           PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pObjId))
        return VERR_INVALID_POINTER;
    return RTCrPkixSignatureCreateByObjIdString(phSignature, pObjId->szObjId, fSigning, pKey, pParams);
}


// Returns the new count, or UINT32_MAX for an invalid handle.
RTDECL(uint32_t) RTCrPkixSignatureRetain(RTCRPKIXSIGNATURE hSignature) RT_NOEXCEPT
{
    PRTCRPKIXSIGNATUREINT pThis = rtCrPkixSignatureValid(hSignature);
    if (!pThis)
        return UINT32_MAX;
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
}


RTDECL(uint32_t) RTCrPkixSignatureRelease(RTCRPKIXSIGNATURE hSignature) RT_NOEXCEPT
{
    // Releasing the nil handle is allowed and returns 0, so cleanup code need not test for it;
    // another invalid handle gives UINT32_MAX.
    if (hSignature == NIL_RTCRPKIXSIGNATURE)
        return 0;
    PRTCRPKIXSIGNATUREINT pThis = rtCrPkixSignatureValid(hSignature);
    if (!pThis)
        return UINT32_MAX;
    // The acquire-release order lets the thread that drops the last reference see what other
    // threads wrote before dropping theirs.
    uint32_t const cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs == 0)
    {
        // The magic changes before the teardown, so a call with this handle during pfnDelete is
        // already refused.
        __atomic_store_n(&pThis->u32Magic, RTCRPKIXSIGNATUREINT_MAGIC_DEAD, __ATOMIC_RELEASE);
        if (pThis->pDesc->pfnDelete)
            pThis->pDesc->pfnDelete(pThis->pDesc, pThis->abState, pThis->fSigning);
        // The wipe must follow pfnDelete, which still needs the state and its big numbers, and it
        // covers the whole block including the scheme's state.
        RTMemWipeThoroughly(pThis, RT_UOFFSETOF(RTCRPKIXSIGNATUREINT, abState) + pThis->pDesc->cbState, 6);
        RTMemFree(pThis);
    }
    return cRefs;
}


/** The common start of Verify and Sign: checks, digest retain and the reset of a used state. */
static int rtCrPkixSignatureBegin(PRTCRPKIXSIGNATUREINT pThis, bool fSigning, RTCRDIGEST hDigest)
{
    // Callers pass the result of rtCrPkixSignatureValid unchecked, so a bad handle arrives here as
    // NULL.
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fSigning != fSigning)
        return VERR_INVALID_FUNCTION;
    if (pThis->uState != RTCRPKIXSIGNATURE_STATE_READY && pThis->uState != RTCRPKIXSIGNATURE_STATE_USED)
        return VERR_INVALID_STATE;
    // The reference keeps the digest alive during the operation. After success the caller must
    // release it; the failing path below does so itself.
    if (RTCrDigestRetain(hDigest) == UINT32_MAX)
        return VERR_INVALID_HANDLE;
    // The reset is put off until the object is used again, so an object used once is not reset at
    // all.
    if (pThis->uState == RTCRPKIXSIGNATURE_STATE_USED)
    {
        if (pThis->pDesc->pfnReset)
        {
            int rc = pThis->pDesc->pfnReset(pThis->pDesc, pThis->abState, fSigning);
            if (RT_FAILURE(rc))
            {
                pThis->uState = RTCRPKIXSIGNATURE_STATE_BUSTED;
                RTCrDigestRelease(hDigest);
                return rc;
            }
        }
        pThis->uState = RTCRPKIXSIGNATURE_STATE_READY;
    }
    return VINF_SUCCESS;
}


RTDECL(int) RTCrPkixSignatureVerify(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                    void const *pvSignature, size_t cbSignature) RT_NOEXCEPT
{
    PRTCRPKIXSIGNATUREINT pThis = rtCrPkixSignatureValid(hSignature);
    int rc = rtCrPkixSignatureBegin(pThis, false /*fSigning*/, hDigest);
    if (RT_FAILURE(rc))
        return rc;
    rc = pThis->pDesc->pfnVerify(pThis->pDesc, pThis->abState, hDigest, pvSignature, cbSignature);
    // Also set after a failed verification, since the scheme may have changed its state by then;
    // the object itself stays usable.
    pThis->uState = RTCRPKIXSIGNATURE_STATE_USED;
    RTCrDigestRelease(hDigest);
    return rc;
}


RTDECL(int) RTCrPkixSignatureSign(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                  void *pvSignature, size_t *pcbSignature) RT_NOEXCEPT
{
    PRTCRPKIXSIGNATUREINT pThis = rtCrPkixSignatureValid(hSignature);
    int rc = rtCrPkixSignatureBegin(pThis, true /*fSigning*/, hDigest);
    if (RT_FAILURE(rc))
        return rc;
    rc = pThis->pDesc->pfnSign(pThis->pDesc, pThis->abState, hDigest, pvSignature, pcbSignature);
    // A buffer that is too small leaves the state as it was, so the caller can repeat the call
    // with a larger one and no reset takes place.
    if (rc != VERR_BUFFER_OVERFLOW)
        pThis->uState = RTCRPKIXSIGNATURE_STATE_USED;
    RTCrDigestRelease(hDigest);
    return rc;
}


/** The checks of a signature given as an ASN.1 string: plausible, present, with plausible content. */
static int rtCrPkixCheckSignatureString(PCRTASN1CORE pCore)
{
    if (!RT_VALID_PTR(pCore))
        return VERR_INVALID_POINTER;
    if (!RTASN1CORE_IS_PRESENT(pCore))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pCore->uData.pv))
        return VERR_INVALID_PARAMETER;
    return VINF_SUCCESS;
}


RTDECL(int) RTCrPkixSignatureVerifyBitString(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                             PCRTASN1BITSTRING pSignature) RT_NOEXCEPT
{
    // A NULL signature is passed on as NULL, so no member address is formed from it and the helper
    // answers with VERR_INVALID_POINTER.
    int rc = rtCrPkixCheckSignatureString(pSignature ? &pSignature->Asn1Core : NULL);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t cbSignature;
    uint8_t const *pbSignature = rtCrPkixBitStringBytes(pSignature, &cbSignature);
    // Non-NULL content of length 0 passes the check above but has no unused-bits byte to skip, so
    // it is refused here.
    if (!pbSignature)
        return VERR_INVALID_PARAMETER;
    return RTCrPkixSignatureVerify(hSignature, hDigest, pbSignature, cbSignature);
}


RTDECL(int) RTCrPkixSignatureVerifyOctetString(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                               PCRTASN1OCTETSTRING pSignature) RT_NOEXCEPT
{
    int rc = rtCrPkixCheckSignatureString(pSignature ? &pSignature->Asn1Core : NULL);
    if (RT_FAILURE(rc))
        return rc;
    // Unlike a BIT STRING, an OCTET STRING has no leading unused-bits byte, so its content is the
    // signature from the first byte on.
    return RTCrPkixSignatureVerify(hSignature, hDigest, pSignature->Asn1Core.uData.pv, pSignature->Asn1Core.cb);
}
