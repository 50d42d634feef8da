/*
 * Digest objects (RTCrDigest*): creation over a descriptor, cloning,
 * resetting, reference counting, feeding and finishing, the getters, and
 * finding descriptors by object identifier or type.
 *
 * One zeroed allocation holds the object record, the algorithm state (unless
 * the descriptor's New supplies it; the area is reserved all the same) and,
 * at the state size rounded up to 8, the hash buffer.  The object is ready
 * (accepts data), final (hash computed) or failed (a reset's Init failed).
 * Only Retain and Release are atomic; one thread at a time feeds an object.
 */
#include <nelk/crypto/digest.h>

#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "openssl-glue.h"

#include <cstring>

/** Magic of a live digest object, and after its last release. */
#define RTCRDIGESTINT_MAGIC         UINT32_C(0x19520202)
// The dead value is the bitwise complement of the live one, so the two differ in every bit.
#define RTCRDIGESTINT_MAGIC_DEAD    UINT32_C(0xe6adfdfd)

/** @name Object states.
 * @{ */
#define RTCRDIGEST_STATE_READY      UINT32_C(1)
// The state after the first successful finishing call. More data is refused, while asking for the
// hash again hands out the stored bytes.
#define RTCRDIGEST_STATE_FINAL      UINT32_C(2)
// Neither feeding nor finishing is accepted in this state, since the algorithm state cannot be
// relied on after its Init failed.
#define RTCRDIGEST_STATE_BUSTED     UINT32_C(3)
/** @} */

typedef struct RTCRDIGESTINT
{
    uint32_t volatile       u32Magic;
    uint32_t volatile       cRefs;
    // Kept as a bare pointer and used for the object's whole life, so the descriptor must outlive
    // every object created or cloned from it.
    PCRTCRDIGESTDESC        pDesc;
    /** Offset of the hash buffer from abState (the state size rounded up to 8). */
    uint32_t                offHash;
    uint32_t                uState;
    // Bytes accepted by RTCrDigestUpdate; a reset sets it back to 0.
    uint64_t                cbConsumed;
    /** The algorithm state: what pfnNew gave, else abState. */
    void                   *pvState;
    /** The state area, then the hash buffer. */
    uint8_t                 abState[1];
} RTCRDIGESTINT;
typedef RTCRDIGESTINT *PRTCRDIGESTINT;

/** The built-in descriptors, in table order; searches go from the last row to the first. */
static PCRTCRDIGESTDESC const g_apDigestDescs[] =
{
    &g_rtCrDigestMd2Desc,
    &g_rtCrDigestMd5Desc,
    &g_rtCrDigestSha1Desc,
    &g_rtCrDigestSha256Desc,
    &g_rtCrDigestSha512Desc,
    &g_rtCrDigestSha224Desc,
    &g_rtCrDigestSha384Desc,
};


/** The live object behind a handle, or NULL. */
static PRTCRDIGESTINT rtCrDigestValid(RTCRDIGEST hDigest)
{
    PRTCRDIGESTINT pThis = hDigest;
    // The pointer test has to come first, as the magic is read through it. The relaxed load is
    // only a sanity check and takes no reference, so the caller must already hold one for the
    // object to stay alive.
    if (!RT_VALID_PTR(pThis) || __atomic_load_n(&pThis->u32Magic, __ATOMIC_RELAXED) != RTCRDIGESTINT_MAGIC)
        return NULL;
    return pThis;
}

// Only correct once offHash is set, which rtCrDigestAlloc does before it hands the record out.
static inline uint8_t *rtCrDigestHashBuf(PRTCRDIGESTINT pThis)
{
    return &pThis->abState[pThis->offHash];
}

/** The object's hash size (the state's own when the descriptor can tell). */
static uint32_t rtCrDigestHashSize(PRTCRDIGESTINT pThis)
{
    // For the OpenSSL descriptor cbHash is EVP_MAX_MD_SIZE, an upper bound that sizes the buffer,
    // so the real length has to come from the context. The built-in descriptors have no such
    // callback and use the fixed field.
    if (pThis->pDesc->pfnGetHashSize)
        return pThis->pDesc->pfnGetHashSize(pThis->pvState);
    return pThis->pDesc->cbHash;
}

/** Allocates a zeroed record laid out for the descriptor and takes its state. */
static int rtCrDigestAlloc(PCRTCRDIGESTDESC pDesc, PRTCRDIGESTINT *ppThis)
{
    // A state of 65 bytes, for example, puts the hash at offset 72; a state size of 0 puts it at
    // offset 0, right at abState.
    uint32_t const offHash = RT_ALIGN_32(pDesc->cbState, 8);
    // The zeroing matters beyond tidiness: cbConsumed is not set below, and a descriptor without
    // pfnInit starts from an all-zero state.
    PRTCRDIGESTINT pThis = (PRTCRDIGESTINT)RTMemAllocZ(RT_UOFFSETOF(RTCRDIGESTINT, abState) + offHash + pDesc->cbHash);
    if (!pThis)
        return VERR_NO_MEMORY;
    if (pDesc->pfnNew)
    {
        pThis->pvState = pDesc->pfnNew();
        if (!pThis->pvState)
        {
            // The record is freed directly here because pDesc is not set yet, and
            // rtCrDigestFreeFailed reads it.
            RTMemFree(pThis);
            return VERR_NO_MEMORY;
        }
    }
    else
        pThis->pvState = &pThis->abState[0];
    pThis->u32Magic = RTCRDIGESTINT_MAGIC;
    pThis->cRefs    = 1;
    pThis->pDesc    = pDesc;
    pThis->offHash  = offHash;
    pThis->uState   = RTCRDIGEST_STATE_READY;
    *ppThis = pThis;
    return VINF_SUCCESS;
}

/** Undoes rtCrDigestAlloc when creation fails. */
static void rtCrDigestFreeFailed(PRTCRDIGESTINT pThis)
{
    // Only a state that came from pfnNew goes to pfnFree; one that lies in abState is part of the
    // record and goes with it.
    if (pThis->pDesc->pfnFree && pThis->pvState != &pThis->abState[0])
        pThis->pDesc->pfnFree(pThis->pvState);
    pThis->u32Magic = 0;
    RTMemFree(pThis);
}


// Creates an object with one reference, owned by the caller. The handle is stored only on success,
// so on failure *phDigest keeps its earlier value.
RTDECL(int) RTCrDigestCreate(PRTCRDIGEST phDigest, PCRTCRDIGESTDESC pDesc, void *pvOpaque) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDigest) || !RT_VALID_PTR(pDesc))
        return VERR_INVALID_POINTER;
    // A descriptor with pfnNew must also have pfnFree, pfnInit and pfnClone, because zeroing or
    // copying abState would not reach a state held elsewhere. Without pfnNew the state lives in
    // the record, so its size must not be 0.
    if (pDesc->pfnNew ? !pDesc->pfnFree || !pDesc->pfnInit || !pDesc->pfnClone : pDesc->cbState == 0)
        return VERR_INVALID_PARAMETER;

    PRTCRDIGESTINT pThis;
    int rc = rtCrDigestAlloc(pDesc, &pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (pDesc->pfnInit)
    {
        rc = pDesc->pfnInit(pThis->pvState, pvOpaque, false /*fReInit*/);
        if (RT_FAILURE(rc))
        {
            rtCrDigestFreeFailed(pThis);
            return rc;
        }
    }
    *phDigest = pThis;
    return VINF_SUCCESS;
}

// Makes an independent object with its own single reference, so that a common prefix can be hashed
// once and then continued in different ways. The source must not be fed meanwhile, as its state is
// read without a lock.
RTDECL(int) RTCrDigestClone(PRTCRDIGEST phDigest, RTCRDIGEST hSrc) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDigest))
        return VERR_INVALID_POINTER;
    PRTCRDIGESTINT pSrc = rtCrDigestValid(hSrc);
    if (!pSrc)
        return VERR_INVALID_HANDLE;

    PRTCRDIGESTINT pThis;
    int rc = rtCrDigestAlloc(pSrc->pDesc, &pThis);
    if (RT_FAILURE(rc))
        return rc;
    // RTCrDigestCreate insists on pfnClone whenever pfnNew exists, so the plain memory copy below
    // only meets states held in abState. It is a shallow copy: a state that points into itself or
    // owns other memory needs a pfnClone.
    if (pSrc->pDesc->pfnClone)
    {
        rc = pSrc->pDesc->pfnClone(pThis->pvState, pSrc->pvState);
        if (RT_FAILURE(rc))
        {
            rtCrDigestFreeFailed(pThis);
            return rc;
        }
    }
    else
        memcpy(pThis->pvState, pSrc->pvState, pSrc->offHash);
    // The hash and the object state are copied too, so a clone of a finished object hands out the
    // same hash without running pfnFinal on its copied state.
    memcpy(rtCrDigestHashBuf(pThis), rtCrDigestHashBuf(pSrc), pSrc->pDesc->cbHash);
    pThis->uState = pSrc->uState;
    *phDigest = pThis;
    return VINF_SUCCESS;
}

// Returns the object to the start of a new message while keeping its descriptor, references and
// handle. Pointers from RTCrDigestGetHash stay valid but then see zeroed bytes.
RTDECL(int) RTCrDigestReset(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    pThis->cbConsumed = 0;
    pThis->uState     = RTCRDIGEST_STATE_READY;
    int rc = VINF_SUCCESS;
    if (pThis->pDesc->pfnInit)
    {
        // No opaque value is kept from creation. The OpenSSL Init therefore takes the digest from
        // the old context when fReInit is true, and the built-in ones accept only NULL anyway.
        rc = pThis->pDesc->pfnInit(pThis->pvState, NULL, true /*fReInit*/);
        if (RT_FAILURE(rc))
            pThis->uState = RTCRDIGEST_STATE_BUSTED;
        // The hash is cleared even when Init failed; the algorithm state itself is left to Init.
        memset(rtCrDigestHashBuf(pThis), 0, pThis->pDesc->cbHash);
    }
    else
        memset(&pThis->abState[0], 0, pThis->offHash + pThis->pDesc->cbHash);
    return rc;
}

// Returns the new reference count, or UINT32_MAX for an invalid handle.
RTDECL(uint32_t) RTCrDigestRetain(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    if (!pThis)
        return UINT32_MAX;
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
}

// Returns the references left. NIL is accepted and gives 0, the same value as a last release,
// while an invalid handle gives UINT32_MAX.
RTDECL(uint32_t) RTCrDigestRelease(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    if (hDigest == NIL_RTCRDIGEST)
        return 0;
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    if (!pThis)
        return UINT32_MAX;
    uint32_t const cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs == 0)
    {
        // The magic is changed before the teardown, so that rtCrDigestValid stops accepting the
        // handle while the state is being dismantled.
        __atomic_store_n(&pThis->u32Magic, RTCRDIGESTINT_MAGIC_DEAD, __ATOMIC_RELEASE);
        // Delete has to run before Free, as it works on the state that Free gives back: the
        // OpenSSL pair first resets the context and then frees it.
        if (pThis->pDesc->pfnDelete)
            pThis->pDesc->pfnDelete(pThis->pvState);
        if (pThis->pDesc->pfnFree)
            pThis->pDesc->pfnFree(pThis->pvState);
        RTMemFree(pThis);
    }
    return cRefs;
}

RTDECL(int) RTCrDigestUpdate(RTCRDIGEST hDigest, void const *pvData, size_t cbData) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // Finishing may destroy the algorithm state, as RTMd2Final does when it wipes its context, so
    // data is accepted again only after a reset.
    if (pThis->uState != RTCRDIGEST_STATE_READY)
        return VERR_INVALID_STATE;
    pThis->pDesc->pfnUpdate(pThis->pvState, pvData, cbData);
    pThis->cbConsumed += cbData;
    return VINF_SUCCESS;
}

// Computes the hash on the first call and copies it out on this and later ones. A size of 0 only
// finishes the object, which is how RTCrDigestMatch and RTCrDigestGetHash use it.
RTDECL(int) RTCrDigestFinal(RTCRDIGEST hDigest, void *pvHash, size_t cbHash) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->uState != RTCRDIGEST_STATE_READY && pThis->uState != RTCRDIGEST_STATE_FINAL)
        return VERR_INVALID_STATE;
    // NULL is allowed only together with size 0. The test comes before pfnFinal, so a bad pointer
    // leaves the object able to take more data.
    if (pvHash ? !RT_VALID_PTR(pvHash) : cbHash != 0)
        return VERR_INVALID_POINTER;

    // pfnFinal must run only once per message; a second run would work on a state that is already
    // finished or wiped.
    if (pThis->uState == RTCRDIGEST_STATE_READY)
    {
        pThis->pDesc->pfnFinal(pThis->pvState, rtCrDigestHashBuf(pThis));
        pThis->uState = RTCRDIGEST_STATE_FINAL;
    }
    if (cbHash == 0)
        return VINF_SUCCESS;

    uint32_t const cbOurs = rtCrDigestHashSize(pThis);
    if (cbHash == cbOurs)
    {
        memcpy(pvHash, rtCrDigestHashBuf(pThis), cbOurs);
        return VINF_SUCCESS;
    }
    // With SHA-256, a 40-byte buffer gets the 32 hash bytes and 8 zero bytes with a success
    // status, while a 20-byte buffer gets the first 20 hash bytes and an error status.
    if (cbHash > cbOurs)
    {
        memcpy(pvHash, rtCrDigestHashBuf(pThis), cbOurs);
        memset((uint8_t *)pvHash + cbOurs, 0, cbHash - cbOurs);
        return VINF_BUFFER_UNDERFLOW;
    }
    memcpy(pvHash, rtCrDigestHashBuf(pThis), cbHash);
    return VERR_BUFFER_OVERFLOW;
}

// Finishes the object as a side effect, even when the answer is false because of a bad pointer or
// a different size.
RTDECL(bool) RTCrDigestMatch(RTCRDIGEST hDigest, void const *pvHash, size_t cbHash) RT_NOEXCEPT
{
    if (RT_FAILURE(RTCrDigestFinal(hDigest, NULL, 0)))
        return false;
    if (!RT_VALID_PTR(pvHash))
        return false;
    /* The object's own size: a descriptor whose size varies (OpenSSL's) keeps its largest in the field. */
    PRTCRDIGESTINT pThis = hDigest;
    if (cbHash != rtCrDigestHashSize(pThis))
        return false;
    return memcmp(rtCrDigestHashBuf(pThis), pvHash, cbHash) == 0;
}

// The pointer leads into the object itself, so the caller must not free it or use it after the
// last release. Calling this finishes the object.
RTDECL(uint8_t const *) RTCrDigestGetHash(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    if (RT_FAILURE(RTCrDigestFinal(hDigest, NULL, 0)))
        return NULL;
    return rtCrDigestHashBuf(hDigest);
}

RTDECL(uint32_t) RTCrDigestGetHashSize(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    return pThis ? rtCrDigestHashSize(pThis) : 0;
}

// An invalid handle gives 0, just like an object that has not been fed.
RTDECL(uint64_t) RTCrDigestGetConsumedSize(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    return pThis ? pThis->cbConsumed : 0;
}

RTDECL(bool) RTCrDigestIsFinalized(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    return pThis && pThis->uState == RTCRDIGEST_STATE_FINAL;
}

RTDECL(RTDIGESTTYPE) RTCrDigestGetType(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    // An invalid handle gives the INVALID type, whereas an object over the OpenSSL descriptor
    // gives UNKNOWN whatever digest it runs.
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    if (!pThis)
        return RTDIGESTTYPE_INVALID;
    if (pThis->pDesc->pfnGetDigestType)
        return pThis->pDesc->pfnGetDigestType(pThis->pvState);
    return pThis->pDesc->enmType;
}

RTDECL(const char *) RTCrDigestTypeToAlgorithmOid(RTDIGESTTYPE enmDigestType) RT_NOEXCEPT
{
    switch (enmDigestType)
    {
        case RTDIGESTTYPE_MD2:      return "1.2.840.113549.2.2";
        // MD4 has an identifier here but no row in g_apDigestDescs, so finding it by type fails
        // and finding it by identifier depends on OpenSSL.
        case RTDIGESTTYPE_MD4:      return "1.2.840.113549.2.4";
        case RTDIGESTTYPE_MD5:      return "1.2.840.113549.2.5";
        case RTDIGESTTYPE_SHA1:     return "1.3.14.3.2.26";
        case RTDIGESTTYPE_SHA224:   return "2.16.840.1.101.3.4.2.4";
        case RTDIGESTTYPE_SHA256:   return "2.16.840.1.101.3.4.2.1";
        case RTDIGESTTYPE_SHA384:   return "2.16.840.1.101.3.4.2.2";
        case RTDIGESTTYPE_SHA512:   return "2.16.840.1.101.3.4.2.3";
        default:                    return NULL;
    }
}

RTDECL(const char *) RTCrDigestGetAlgorithmOid(RTCRDIGEST hDigest) RT_NOEXCEPT
{
    PRTCRDIGESTINT pThis = rtCrDigestValid(hDigest);
    // Objects over the OpenSSL descriptor have the UNKNOWN type and so get NULL here.
    return pThis ? RTCrDigestTypeToAlgorithmOid(RTCrDigestGetType(hDigest)) : NULL;
}


/*
 * Finding descriptors.
 */

RTDECL(PCRTCRDIGESTDESC) RTCrDigestFindByObjIdString(const char *pszObjId, void **ppvOpaque) RT_NOEXCEPT
{
    // Cleared first so that it stays NULL for a built-in match, whose Init refuses any other
    // value.
    if (ppvOpaque)
        *ppvOpaque = NULL;
    if (!RT_VALID_PTR(pszObjId))
        return NULL;

    // All the digests' own identifiers are tried before any alias. "1.2.840.113549.1.1.11", for
    // example, matches nothing in this pass and then finds SHA-256 through its alias list.
    size_t i = RT_ELEMENTS(g_apDigestDescs);
    while (i-- > 0)
        if (g_apDigestDescs[i]->pszObjId && strcmp(g_apDigestDescs[i]->pszObjId, pszObjId) == 0)
            return g_apDigestDescs[i];

    i = RT_ELEMENTS(g_apDigestDescs);
    while (i-- > 0)
    {
        const char * const *papszAliases = g_apDigestDescs[i]->papszObjIdAliases;
        if (papszAliases)
            for (; *papszAliases; papszAliases++)
                if (strcmp(*papszAliases, pszObjId) == 0)
                    return g_apDigestDescs[i];
    }

    // The OpenSSL descriptor is useless without the digest to run, so it is offered only to
    // callers that can receive the opaque value.
    if (!ppvOpaque)
        return NULL;
    void *pvEvpMd = rtCrOpenSslDigestByObjIdString(pszObjId);
    if (!pvEvpMd)
        return NULL;
    *ppvOpaque = pvEvpMd;
    return &g_rtCrDigestOpenSslDesc;
}

RTDECL(PCRTCRDIGESTDESC) RTCrDigestFindByObjId(struct RTASN1OBJID const *pObjId, void **ppvOpaque) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pObjId))
    {
        if (ppvOpaque)
            *ppvOpaque = NULL;
        return NULL;
    }
    return RTCrDigestFindByObjIdString(pObjId->szObjId, ppvOpaque);
}

RTDECL(int) RTCrDigestCreateByObjIdString(PRTCRDIGEST phDigest, const char *pszObjId) RT_NOEXCEPT
{
    // Needs no initial value, because the lookup clears it before anything else.
    void *pvOpaque;
    PCRTCRDIGESTDESC pDesc = RTCrDigestFindByObjIdString(pszObjId, &pvOpaque);
    if (!pDesc)
        return VERR_NOT_FOUND;
    return RTCrDigestCreate(phDigest, pDesc, pvOpaque);
}

RTDECL(int) RTCrDigestCreateByObjId(PRTCRDIGEST phDigest, struct RTASN1OBJID const *pObjId) RT_NOEXCEPT
{
    void *pvOpaque;
    PCRTCRDIGESTDESC pDesc = RTCrDigestFindByObjId(pObjId, &pvOpaque);
    if (!pDesc)
        return VERR_NOT_FOUND;
    return RTCrDigestCreate(phDigest, pDesc, pvOpaque);
}

RTDECL(PCRTCRDIGESTDESC) RTCrDigestFindByType(RTDIGESTTYPE enmDigestType) RT_NOEXCEPT
{
    if (enmDigestType < RTDIGESTTYPE_UNKNOWN || enmDigestType > RTDIGESTTYPE_END)
        return NULL;
    size_t i = RT_ELEMENTS(g_apDigestDescs);
    // No row has the UNKNOWN type, so the OpenSSL descriptor is never found this way.
    while (i-- > 0)
        if (g_apDigestDescs[i]->enmType == enmDigestType)
            return g_apDigestDescs[i];
    return NULL;
}

RTDECL(int) RTCrDigestCreateByType(PRTCRDIGEST phDigest, RTDIGESTTYPE enmDigestType) RT_NOEXCEPT
{
    PCRTCRDIGESTDESC pDesc = RTCrDigestFindByType(enmDigestType);
    if (!pDesc)
        return VERR_NOT_FOUND;
    // NULL is the right opaque value, as the type search returns only built-in descriptors.
    return RTCrDigestCreate(phDigest, pDesc, NULL);
}
