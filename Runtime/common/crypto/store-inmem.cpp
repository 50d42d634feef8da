/*
 * The in-memory certificate store: a growable array of entries kept in the
 * order they were added.  Each entry is one allocation holding the context
 * header, the decoded record and a private copy of the encoded bytes, which
 * the decoded record points into; it is decoded and checked when added and
 * may outlive the store while a caller holds a reference.  An entry also
 * keeps the OpenSSL certificate made from its bytes the first time a store is
 * converted for OpenSSL, so that later conversions do not decode it again.
 */
#include "store-internal.h"

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>

#include <openssl/x509.h>

#include <stdlib.h>
#include <string.h>

// Entries enter through the add callback, which decodes a private copy and appends it, and leave
// only when the store is destroyed, so a search can be a plain index into the array. The store
// owns one reference per entry and each search hit hands out another; the entry is freed by
// whichever release comes last. Destruction therefore has to clear the back pointer before it
// releases, since the destructor aborts on an entry still tied to a store. The provider table
// links these callbacks to the generic store code, and the OpenSSL query works from a bare context
// without needing the store.
struct RTCRSTOREINMEM;

/** An entry of the in-memory store. */
typedef struct RTCRSTOREINMEMCERT
{
    // Must stay the first member: the destructor receives a pointer to it and casts that straight
    // to the entry.
    RTCRCERTCTXINT              Core;
    /** The owning store; NULL once the store let go of the entry. */
    struct RTCRSTOREINMEM      *pStore;
    /** The OpenSSL certificate of an X.509 entry once made (one reference, freed with
        the entry); set once, atomically, by rtCrStoreInMemQueryOpenSslCert. */
    X509                       *pOsslCert;
    /** The decoded record (size of its kind), followed by the encoded bytes. */
    uint64_t                    au64Record[1];
} RTCRSTOREINMEMCERT;
typedef RTCRSTOREINMEMCERT *PRTCRSTOREINMEMCERT;

/** The in-memory store instance. */
typedef struct RTCRSTOREINMEM
{
    // Slots below this count hold non-NULL entries; those from here up to cCertsAlloc are NULL.
    uint32_t                    cCerts;
    uint32_t                    cCertsAlloc;
    // NULL until the first growth, which a store created with a size hint of 0 puts off to its
    // first add.
    PRTCRSTOREINMEMCERT        *papCerts;
} RTCRSTOREINMEM;
typedef RTCRSTOREINMEM *PRTCRSTOREINMEM;


/** The entry destructor, run at its last release. */
static DECLCALLBACK(void) rtCrStoreInMemCertEntryDtor(PRTCRCERTCTXINT pCertCtx) RT_NOEXCEPT
{
    PRTCRSTOREINMEMCERT pEntry = (PRTCRSTOREINMEMCERT)pCertCtx;
    if (pEntry->pStore)
    {
        RTAssertMsg1("!pEntry->pStore", __LINE__, __FILE__, __func__);
        abort();
    }
    // Both public pointers refer to au64Record, so either one being set means there is a decoded
    // record whose contents must be deleted before the memory goes.
    pEntry->Core.pfnDtor = NULL;
    if (pEntry->Core.Public.pCert || pEntry->Core.Public.pTaInfo)
        RTAsn1VtDelete((PRTASN1CORE)(void *)pEntry->au64Record);
    X509 *pOsslCert = __atomic_load_n(&pEntry->pOsslCert, __ATOMIC_ACQUIRE);
    // Drops only the entry's own reference; callers who got the certificate from the query hold
    // theirs and can go on using it.
    if (pOsslCert)
        X509_free(pOsslCert);
    RTMemFree(pEntry);
}


// Returns false when the context is not an X.509 entry of this store type. True with a NULL output
// means that it is one, but OpenSSL could not decode it or the reference could not be taken. On
// full success the caller owns one reference and must free it.
DECLHIDDEN(bool) rtCrStoreInMemQueryOpenSslCert(PCRTCRCERTCTX pCertCtx, void **ppvOsslCert) RT_NOEXCEPT
{
    *ppvOsslCert = NULL;
    // Callers hold a pointer to the Public member, so step back by its offset to reach the
    // enclosing header.
    PRTCRSTOREINMEMCERT pEntry = (PRTCRSTOREINMEMCERT)((uintptr_t)pCertCtx - RT_UOFFSETOF(RTCRCERTCTXINT, Public));
    // The destructor address serves as the type test: only entries built in this file carry it,
    // which makes reading pOsslCert valid.
    if (   pEntry->Core.u32Magic != RTCRCERTCTXINT_MAGIC
        || pEntry->Core.pfnDtor != rtCrStoreInMemCertEntryDtor
        || (pCertCtx->fFlags & RTCRCERTCTX_F_ENC_MASK) != RTCRCERTCTX_F_ENC_X509_DER)
        return false;

    X509 *pOsslCert = __atomic_load_n(&pEntry->pOsslCert, __ATOMIC_ACQUIRE);
    if (!pOsslCert)
    {
        /* First use: decode; of threads racing here one copy is kept, the others freed. */
        unsigned char const *pb = pCertCtx->pabEncoded;
        // d2i_X509 advances the pointer it is given, hence the local pb instead of the context's
        // own field.
        X509 *pNew = d2i_X509(NULL, &pb, (long)pCertCtx->cbEncoded);
        // Nothing is cached on failure, so a later call tries the decode again.
        if (!pNew)
            return true;
        X509 *pExpected = NULL;
        if (__atomic_compare_exchange_n(&pEntry->pOsslCert, &pExpected, pNew, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            pOsslCert = pNew;
        else
        {
            X509_free(pNew);
            // The failed exchange wrote the winning thread's pointer into pExpected.
            pOsslCert = pExpected;
        }
    }
    if (X509_up_ref(pOsslCert) == 1)
        *ppvOsslCert = pOsslCert;
    return true;
}

/** Grows the array to cNew slots. */
static int rtCrStoreInMemGrow(PRTCRSTOREINMEM pThis, uint32_t cNew) RT_NOEXCEPT
{
    // The cap of 1048576 slots also keeps the rounding below from wrapping in 32 bits.
    if (cNew > 0x100000)
        return VERR_OUT_OF_RANGE;
    if (cNew <= pThis->cCertsAlloc)
        return VERR_INTERNAL_ERROR_3;
    // Rounds up to a multiple of 8 for small arrays and of 32 from 64 on: 9 gives 16, 63 gives 64,
    // 65 gives 96.
    uint32_t const cAlloc = cNew > 63 ? (cNew + 31) & ~UINT32_C(31) : (cNew + 7) & ~UINT32_C(7);
    void *pvNew = RTMemRealloc(pThis->papCerts, cAlloc * sizeof(pThis->papCerts[0]));
    // On failure the old array and its capacity are untouched, so the store stays usable.
    if (!pvNew)
        return VERR_NO_MEMORY;
    pThis->papCerts = (PRTCRSTOREINMEMCERT *)pvNew;
    for (uint32_t i = pThis->cCertsAlloc; i < cAlloc; i++)
        pThis->papCerts[i] = NULL;
    pThis->cCertsAlloc = cAlloc;
    return VINF_SUCCESS;
}

// Releases entries from last to first. One that a caller still references survives this, detached
// from the store.
static DECLCALLBACK(void) rtCrStoreInMem_DestroyStore(void *pvProvider) RT_NOEXCEPT
{
    PRTCRSTOREINMEM pThis = (PRTCRSTOREINMEM)pvProvider;
    while (pThis->cCerts > 0)
    {
        uint32_t const i = --pThis->cCerts;
        PRTCRSTOREINMEMCERT pEntry = pThis->papCerts[i];
        pThis->papCerts[i] = NULL;
        pEntry->pStore = NULL;
        RTCrCertCtxRelease(&pEntry->Core.Public);
    }
    RTMemFree(pThis->papCerts);
    pThis->papCerts = NULL;
    RTMemFree(pThis);
}

static DECLCALLBACK(int) rtCrStoreInMem_CertGetPrivateKey(void *pvProvider, PCRTCRCERTCTX pCertCtx, uint8_t *pbKey,
                                                          size_t cbKey, size_t *pcbKeyRet) RT_NOEXCEPT
{
    (void)pvProvider; (void)pCertCtx; (void)pbKey; (void)cbKey; (void)pcbKeyRet;
    return VERR_NOT_FOUND;
}

// Starts a search: slot 0 holds the inverted instance pointer as a mark of the owning store, slot
// 1 the index of the next entry.
static DECLCALLBACK(int) rtCrStoreInMem_CertFindAll(void *pvProvider, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT
{
    pSearch->auOpaque[0] = ~(uint64_t)(uintptr_t)pvProvider;
    pSearch->auOpaque[1] = 0;
    pSearch->auOpaque[2] = UINT64_MAX;
    pSearch->auOpaque[3] = UINT64_MAX;
    return VINF_SUCCESS;
}

// Returns the next entry with a reference the caller must release, or NULL at the end or when the
// mark is not this store's. Entries appended during a search are still reached, as the count is
// read afresh on each call.
static DECLCALLBACK(PCRTCRCERTCTX) rtCrStoreInMem_CertSearchNext(void *pvProvider, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT
{
    PRTCRSTOREINMEM pThis = (PRTCRSTOREINMEM)pvProvider;
    if (pSearch->auOpaque[0] != ~(uint64_t)(uintptr_t)pvProvider)
        return NULL;
    uint64_t const i = pSearch->auOpaque[1];
    if (i >= pThis->cCerts)
        return NULL;
    pSearch->auOpaque[1] = i + 1;
    PRTCRSTOREINMEMCERT pEntry = pThis->papCerts[i];
    __atomic_add_fetch(&pEntry->Core.cRefs, 1, __ATOMIC_ACQ_REL);
    return &pEntry->Core.Public;
}

static DECLCALLBACK(void) rtCrStoreInMem_CertSearchDestroy(void *pvProvider, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT
{
    // Zeroing removes the mark, so a further next call on this search returns NULL.
    if (pSearch->auOpaque[0] == ~(uint64_t)(uintptr_t)pvProvider)
        memset(pSearch, 0, sizeof(*pSearch));
}

static DECLCALLBACK(int) rtCrStoreInMem_CertAddEncoded(void *pvProvider, uint32_t fFlags, uint8_t const *pbEncoded,
                                                       uint32_t cbEncoded, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    PRTCRSTOREINMEM pThis = (PRTCRSTOREINMEM)pvProvider;
    uint32_t const uKind = fFlags & RTCRCERTCTX_F_ENC_MASK;
    if (uKind > RTCRCERTCTX_F_ENC_TAF_DER)
        return VERR_INVALID_FLAGS;

    // A duplicate needs the same kind and identical bytes. It yields a warning status, which
    // RT_FAILURE does not catch, and leaves the store unchanged.
    if (fFlags & RTCRCERTCTX_F_ADD_IF_NOT_FOUND)
        for (uint32_t i = pThis->cCerts; i-- > 0;)
        {
            PRTCRSTOREINMEMCERT pOther = pThis->papCerts[i];
            if (   pOther->Core.Public.cbEncoded == cbEncoded
                && (pOther->Core.Public.fFlags & RTCRCERTCTX_F_ENC_MASK) == uKind
                && memcmp(pOther->Core.Public.pabEncoded, pbEncoded, cbEncoded) == 0)
                return VWRN_ALREADY_EXISTS;
        }

    // Room is made before the entry exists, so the final append cannot fail. If a later step
    // fails, the larger array simply remains.
    if (pThis->cCerts + 1 > pThis->cCertsAlloc)
    {
        int rc = rtCrStoreInMemGrow(pThis, pThis->cCerts + 1);
        if (RT_FAILURE(rc))
            return rc;
    }

    PCRTCRSTOREENTRYKIND pKind = rtCrStoreEntryKind(uKind);
    if (!pKind)
        return RTErrInfoSetF(pErrInfo, VERR_NOT_SUPPORTED, "No decoder for entries of kind %u", uKind);
    // Rounded up to 8 so the encoded bytes start right after the record at an aligned offset; a
    // 100 byte record would put them at 104.
    size_t const cbRecord = RT_ALIGN_Z(pKind->cbRecord, 8);
    PRTCRSTOREINMEMCERT pEntry = (PRTCRSTOREINMEMCERT)RTMemAllocZ(RT_UOFFSETOF(RTCRSTOREINMEMCERT, au64Record)
                                                                  + cbRecord + cbEncoded);
    if (!pEntry)
        return VERR_NO_MEMORY;
    uint8_t *pbCopy = (uint8_t *)pEntry->au64Record + cbRecord;
    memcpy(pbCopy, pbEncoded, cbEncoded);
    pEntry->Core.u32Magic          = RTCRCERTCTXINT_MAGIC;
    // This first reference belongs to the store and is given up in rtCrStoreInMem_DestroyStore.
    pEntry->Core.cRefs             = 1;
    pEntry->Core.pfnDtor           = rtCrStoreInMemCertEntryDtor;
    pEntry->Core.Public.fFlags     = uKind;
    pEntry->Core.Public.cbEncoded  = cbEncoded;
    pEntry->Core.Public.pabEncoded = pbCopy;
    pEntry->pStore                 = pThis;

    RTASN1CURSORPRIMARY PrimaryCursor;
    // Decodes from the copy, not the caller's buffer, because the record keeps pointers into what
    // it was decoded from.
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&PrimaryCursor, pbCopy, cbEncoded, pErrInfo, &g_RTAsn1DefaultAllocator,
                                                    RTASN1CURSOR_FLAGS_DER, "InMem");
    void *pvRecord = pEntry->au64Record;
    int rc = pKind->pfnDecode(pCursor, pvRecord, pKind->pszName);
    if (RT_SUCCESS(rc))
    {
        rc = pKind->pfnCheckSanity(pvRecord, pErrInfo, pKind->pszName);
        if (RT_FAILURE(rc))
            RTAsn1VtDelete((PRTASN1CORE)pvRecord);
    }
    if (RT_FAILURE(rc))
    {
        // Freed directly, not released: pStore is already set and the destructor would abort on
        // it.
        RTMemFree(pEntry);
        return rc;
    }
    if (uKind == RTCRCERTCTX_F_ENC_X509_DER)
        pEntry->Core.Public.pCert = (struct RTCRX509CERTIFICATE const *)pvRecord;
    else
        pEntry->Core.Public.pTaInfo = (struct RTCRTAFTRUSTANCHORINFO const *)pvRecord;

    pThis->papCerts[pThis->cCerts++] = pEntry;
    return VINF_SUCCESS;
}

/** The provider operations of the in-memory store. */
static RTCRSTOREPROVIDER const g_rtCrStoreInMemProvider =
{
    "in-memory",
    rtCrStoreInMem_DestroyStore,
    rtCrStoreInMem_CertGetPrivateKey,
    rtCrStoreInMem_CertFindAll,
    rtCrStoreInMem_CertSearchNext,
    rtCrStoreInMem_CertSearchDestroy,
    rtCrStoreInMem_CertAddEncoded,
    NULL,
    RTCRSTOREPROVIDER_END_MARKER
};

RTDECL(int) RTCrStoreCreateInMem(PRTCRSTORE phStore, uint32_t cSizeHint) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phStore))
        return VERR_INVALID_POINTER;
    PRTCRSTOREINMEM pThis = (PRTCRSTOREINMEM)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    if (cSizeHint > 0)
    {
        // The hint only presizes the array and is clamped to 512, so a huge value cannot force a
        // huge allocation; a hint of 100 gives 128 slots. Adds can still grow past it.
        int rc = rtCrStoreInMemGrow(pThis, cSizeHint < 512 ? cSizeHint : 512);
        if (RT_FAILURE(rc))
        {
            RTMemFree(pThis);
            return rc;
        }
    }
    return rtCrStoreCreate(&g_rtCrStoreInMemProvider, pThis, phStore);
}

// Reports allocated slots, not entries held. UINT32_MAX means the handle yielded no in-memory
// instance, a value the growth cap keeps distinct from a real capacity.
DECLHIDDEN(uint32_t) rtCrStoreInMemQueryCapacity(RTCRSTORE hStore) RT_NOEXCEPT
{
    PRTCRSTOREINMEM pThis = (PRTCRSTOREINMEM)rtCrStoreProviderInstance(hStore, &g_rtCrStoreInMemProvider);
    return pThis ? pThis->cCertsAlloc : UINT32_MAX;
}
