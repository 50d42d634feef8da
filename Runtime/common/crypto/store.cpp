/*
 * The generic layer of the certificate stores: handle records over a
 * provider, the checks every entry point applies, searches (with the
 * subject-name filter the generic layer adds), issuer-and-serial look-ups,
 * counting, context references, and the conversions into OpenSSL stores
 * and stacks.  Also the table of entry-kind decoders.
 */
#include "store-internal.h"
#include "openssl-glue.h"

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

/** The store handle record. */
typedef struct RTCRSTOREINT
{
    // Holds the live magic from creation until the last release, and is read atomically by the
    // handle test.
    uint32_t volatile       u32Magic;
    // Starts at 1 for the creator; whoever brings it to 0 destroys the record.
    uint32_t volatile       cRefs;
    // Borrowed: the record never frees the operations table, so it must outlive the store.
    PCRTCRSTOREPROVIDER     pProvider;
    // Owned by the record and given back through pfnDestroyStore.
    void                   *pvProvider;
} RTCRSTOREINT;
typedef RTCRSTOREINT *PRTCRSTOREINT;

#define RTCRSTOREINT_MAGIC          UINT32_C(0x18840723)
#define RTCRSTOREINT_MAGIC_DEAD     UINT32_C(0x19430227)

/** Word 2 of a search filtered by subject name (word 3 holds the name). */
#define RTCRSTORECERTSEARCH_BY_SUBECT_OR_ALT_SUBJECT_BY_RFC5280  UINT64_C(0x5be9145d)

/** The handle test of every entry point: plausible pointer (p + 4096 >= 8192 as well) and live magic. */
static bool rtCrStoreIsValid(PRTCRSTOREINT pThis) RT_NOEXCEPT
{
    // Adding 4096 wraps at the top of the address space, so one comparison refuses both the first
    // and the last 4096 bytes: address 0x10 gives 4112 and the highest address gives 4095, both
    // below 8192. The pointer tests must come first, because the magic test reads through the
    // pointer.
    return RT_VALID_PTR(pThis)
        && (uintptr_t)pThis + 4096 >= 8192
        && __atomic_load_n(&pThis->u32Magic, __ATOMIC_RELAXED) == RTCRSTOREINT_MAGIC;
}


/*
 * The entry kinds.
 */

/** The decoders by entry kind; trust anchor entries have none yet and are refused. */
static PCRTCRSTOREENTRYKIND volatile g_apStoreEntryKinds[2] = { &g_rtCrStoreX509CertKind, &g_rtCrStoreTaInfoKind };

// The kind is used directly as the table index, so 0 and 1 can have a decoder and 2 or more gives
// NULL. Callers must cope with NULL, which is also what an emptied slot returns.
DECLHIDDEN(PCRTCRSTOREENTRYKIND) rtCrStoreEntryKind(uint32_t uKind) RT_NOEXCEPT
{
    if (uKind >= RT_ELEMENTS(g_apStoreEntryKinds))
        return NULL;
    // Pairs with the exchange in rtCrStoreSetEntryKind: a reader that sees a newly installed
    // pointer also sees the contents written before it was installed.
    return __atomic_load_n(&g_apStoreEntryKinds[uKind], __ATOMIC_ACQUIRE);
}

// Swaps the slot in one step, so concurrent look-ups get either the old or the new decoder. The
// table keeps the pointer itself, so pKind must stay valid while installed. A NULL result means
// either an unknown kind or a slot that was empty before.
DECLHIDDEN(PCRTCRSTOREENTRYKIND) rtCrStoreSetEntryKind(uint32_t uKind, PCRTCRSTOREENTRYKIND pKind) RT_NOEXCEPT
{
    if (uKind >= RT_ELEMENTS(g_apStoreEntryKinds))
        return NULL;
    return __atomic_exchange_n(&g_apStoreEntryKinds[uKind], pKind, __ATOMIC_ACQ_REL);
}


/*
 * Store handles.
 */

DECLHIDDEN(int) rtCrStoreCreate(PCRTCRSTOREPROVIDER pProvider, void *pvProvider, PRTCRSTORE phStore) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = (PRTCRSTOREINT)RTMemAlloc(sizeof(*pThis));
    if (!pThis)
    {
        // The provider instance belongs to this function from the moment of the call, so a caller
        // must not destroy it again after a failure.
        pProvider->pfnDestroyStore(pvProvider);
        return VERR_NO_MEMORY;
    }
    pThis->u32Magic   = RTCRSTOREINT_MAGIC;
    pThis->cRefs      = 1;
    pThis->pProvider  = pProvider;
    pThis->pvProvider = pvProvider;
    *phStore = pThis;
    return VINF_SUCCESS;
}

// Comparing the operations table tells the providers apart, so a provider can cast the result to
// its own instance type. No reference is taken; the pointer lasts only as long as the caller's
// hold on the store.
DECLHIDDEN(void *) rtCrStoreProviderInstance(RTCRSTORE hStore, PCRTCRSTOREPROVIDER pProvider) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    return rtCrStoreIsValid(pThis) && pThis->pProvider == pProvider ? pThis->pvProvider : NULL;
}

RTDECL(uint32_t) RTCrStoreRetain(RTCRSTORE hStore) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis))
        return UINT32_MAX;
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
}

// Returns the references left, 0 for the nil handle as well as for the last release, and
// UINT32_MAX for a handle that fails the test.
RTDECL(uint32_t) RTCrStoreRelease(RTCRSTORE hStore) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (pThis == NIL_RTCRSTORE)
        return 0;
    if (!rtCrStoreIsValid(pThis))
        return UINT32_MAX;
    uint32_t const cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs == 0)
    {
        // The magic goes dead before the provider is torn down, so a call that tests the handle
        // during the teardown is refused.
        __atomic_exchange_n(&pThis->u32Magic, RTCRSTOREINT_MAGIC_DEAD, __ATOMIC_ACQ_REL);
        pThis->pProvider->pfnDestroyStore(pThis->pvProvider);
        pThis->pvProvider = NULL;
        RTMemFree(pThis);
    }
    return cRefs;
}


/*
 * Adding and searching.
 */

RTDECL(int) RTCrStoreCertAddEncoded(RTCRSTORE hStore, uint32_t fFlags, void const *pvSrc, size_t cbSrc,
                                    PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pvSrc))
        return VERR_INVALID_POINTER;
    // Accepts 17 to 1048575 bytes. The upper limit also keeps the later cast of the size to 32
    // bits from losing anything.
    if (cbSrc <= 16 || cbSrc > 0xfffff)
        return VERR_OUT_OF_RANGE;
    // The first test refuses bits outside the two known groups; the second refuses encoding values
    // that fit the mask but lie above the last known kind.
    if (   (fFlags & ~(RTCRCERTCTX_F_ENC_MASK | RTCRCERTCTX_F_ADD_IF_NOT_FOUND))
        || (fFlags & RTCRCERTCTX_F_ENC_MASK) > RTCRCERTCTX_F_ENC_TAF_DER)
        return VERR_INVALID_FLAGS;
    // A provider marks itself read-only by leaving this operation NULL.
    if (!pThis->pProvider->pfnCertAddEncoded)
        return VERR_WRITE_PROTECT;
    return pThis->pProvider->pfnCertAddEncoded(pThis->pvProvider, fFlags, (uint8_t const *)pvSrc, (uint32_t)cbSrc,
                                               pErrInfo);
}

RTDECL(int) RTCrStoreCertFindAll(RTCRSTORE hStore, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pSearch))
        return VERR_INVALID_POINTER;
    return pThis->pProvider->pfnCertFindAll(pThis->pvProvider, pSearch);
}

RTDECL(int) RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(RTCRSTORE hStore, struct RTCRX509NAME const *pSubject,
                                                            PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT
{
    int rc = RTCrStoreCertFindAll(hStore, pSearch);
    if (RT_SUCCESS(rc))
    {
        // Set only after the provider has started the search, so that its set-up cannot overwrite
        // the filter. Providers must leave words 2 and 3 alone while they step through a search.
        // The name is kept as a pointer, not copied, so it must stay valid until the last
        // RTCrStoreCertSearchNext call.
        pSearch->auOpaque[2] = RTCRSTORECERTSEARCH_BY_SUBECT_OR_ALT_SUBJECT_BY_RFC5280;
        pSearch->auOpaque[3] = (uintptr_t)pSubject;
    }
    return rc;
}

/** Whether a context's decoded record matches the wanted subject name. */
static bool rtCrStoreCertCtxMatchesSubject(PCRTCRCERTCTX pCertCtx, struct RTCRX509NAME const *pName) RT_NOEXCEPT
{
    // A context carries its decoded record in one of two pointers, depending on its kind; one with
    // neither can never match.
    void const *pvRecord = pCertCtx->pCert ? (void const *)pCertCtx->pCert : (void const *)pCertCtx->pTaInfo;
    if (!pvRecord)
        return false;
    PCRTCRSTOREENTRYKIND pKind = rtCrStoreEntryKind(pCertCtx->fFlags & RTCRCERTCTX_F_ENC_MASK);
    // An empty decoder slot or a kind without a subject matcher counts as no match.
    return pKind && pKind->pfnMatchSubject && pKind->pfnMatchSubject(pvRecord, pName);
}

// Returns the next context with a reference that the caller must drop with RTCrCertCtxRelease, or
// NULL at the end. The end of the search does not clean it up; RTCrStoreCertSearchDestroy does
// that.
RTDECL(PCRTCRCERTCTX) RTCrStoreCertSearchNext(RTCRSTORE hStore, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis) || !RT_VALID_PTR(pSearch))
        return NULL;
    if (pSearch->auOpaque[2] != RTCRSTORECERTSEARCH_BY_SUBECT_OR_ALT_SUBJECT_BY_RFC5280)
        return pThis->pProvider->pfnCertSearchNext(pThis->pvProvider, pSearch);

    struct RTCRX509NAME const *pName = (struct RTCRX509NAME const *)(uintptr_t)pSearch->auOpaque[3];
    // The find call stores the name unchecked, so a bad name pointer shows up here as a search
    // without results.
    if (!RT_VALID_PTR(pName))
        return NULL;
    PCRTCRCERTCTX pCertCtx;
    while ((pCertCtx = pThis->pProvider->pfnCertSearchNext(pThis->pvProvider, pSearch)) != NULL)
    {
        if (rtCrStoreCertCtxMatchesSubject(pCertCtx, pName))
            return pCertCtx;
        // Each context comes from the provider with a reference, so a rejected one has to be
        // released before stepping on.
        RTCrCertCtxRelease(pCertCtx);
    }
    return NULL;
}

RTDECL(int) RTCrStoreCertSearchDestroy(RTCRSTORE hStore, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis))
        return VERR_INVALID_HANDLE;
    // A NULL search is accepted as nothing to destroy.
    if (pSearch)
    {
        if (!RT_VALID_PTR(pSearch))
            return VERR_INVALID_POINTER;
        pThis->pProvider->pfnCertSearchDestroy(pThis->pvProvider, pSearch);
    }
    return VINF_SUCCESS;
}

// Returns the first matching certificate with a reference for the caller, or NULL when the search
// cannot start or nothing matches.
RTDECL(PCRTCRCERTCTX) RTCrStoreCertByIssuerAndSerialNo(RTCRSTORE hStore, struct RTCRX509NAME const *pIssuer,
                                                       PCRTASN1INTEGER pSerialNo) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis) || !RT_VALID_PTR(pIssuer))
        return NULL;
    RTCRSTORECERTSEARCH Search;
    // The provider's own look-up is optional; without it every entry is walked. The loop below
    // tests each candidate again, so a provider may return more than the exact matches.
    int rc = pThis->pProvider->pfnCertFindByIssuerAndSerialNo
           ? pThis->pProvider->pfnCertFindByIssuerAndSerialNo(pThis->pvProvider, pIssuer, pSerialNo, &Search)
           : pThis->pProvider->pfnCertFindAll(pThis->pvProvider, &Search);
    if (RT_FAILURE(rc))
        return NULL;

    PCRTCRSTOREENTRYKIND pKind = rtCrStoreEntryKind(RTCRCERTCTX_F_ENC_X509_DER);
    PCRTCRCERTCTX pCertCtx;
    while ((pCertCtx = pThis->pProvider->pfnCertSearchNext(pThis->pvProvider, &Search)) != NULL)
    {
        // Trust anchor entries have no pCert and are passed over here.
        if (   pCertCtx->pCert
            && pKind
            && pKind->pfnMatchIssuerAndSerialNo
            && pKind->pfnMatchIssuerAndSerialNo(pCertCtx->pCert, pIssuer, pSerialNo))
            break;
        RTCrCertCtxRelease(pCertCtx);
    }
    // Reached both after a match and at the end of the walk. After a match pCertCtx still holds
    // its reference, otherwise it is NULL.
    pThis->pProvider->pfnCertSearchDestroy(pThis->pvProvider, &Search);
    return pCertCtx;
}

// Counts by walking the whole store, so the cost grows with its size. Entries of both kinds count,
// and UINT32_MAX means failure, not a number.
RTDECL(uint32_t) RTCrStoreCertCount(RTCRSTORE hStore) RT_NOEXCEPT
{
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis))
        return UINT32_MAX;
    RTCRSTORECERTSEARCH Search;
    if (RT_FAILURE(pThis->pProvider->pfnCertFindAll(pThis->pvProvider, &Search)))
        return UINT32_MAX;
    uint32_t cCerts = 0;
    PCRTCRCERTCTX pCertCtx;
    while ((pCertCtx = pThis->pProvider->pfnCertSearchNext(pThis->pvProvider, &Search)) != NULL)
    {
        RTCrCertCtxRelease(pCertCtx);
        cCerts++;
    }
    pThis->pProvider->pfnCertSearchDestroy(pThis->pvProvider, &Search);
    return cCerts;
}


/*
 * Context references.
 */

/** The private header of a public context that passes the pointer and magic tests, else NULL. */
static PRTCRCERTCTXINT rtCrCertCtxFromPublic(PCRTCRCERTCTX pCertCtx) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pCertCtx))
        return NULL;
    // Steps back from the public part to the header that encloses it. Only contexts embedded in an
    // RTCRCERTCTXINT may be passed in, since the magic is read from memory in front of the
    // pointer.
    PRTCRCERTCTXINT pThis = (PRTCRCERTCTXINT)((uintptr_t)pCertCtx - RT_UOFFSETOF(RTCRCERTCTXINT, Public));
    if (__atomic_load_n(&pThis->u32Magic, __ATOMIC_RELAXED) != RTCRCERTCTXINT_MAGIC)
        return NULL;
    return pThis;
}

RTDECL(uint32_t) RTCrCertCtxRetain(PCRTCRCERTCTX pCertCtx) RT_NOEXCEPT
{
    PRTCRCERTCTXINT pThis = rtCrCertCtxFromPublic(pCertCtx);
    if (!pThis)
        return UINT32_MAX;
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
}

RTDECL(uint32_t) RTCrCertCtxRelease(PCRTCRCERTCTX pCertCtx) RT_NOEXCEPT
{
    if (!pCertCtx)
        return 0;
    PRTCRCERTCTXINT pThis = rtCrCertCtxFromPublic(pCertCtx);
    if (!pThis)
        return UINT32_MAX;
    uint32_t const cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs == 0)
    {
        // The magic is retired before the destructor runs, so a retain or release arriving
        // meanwhile no longer recognises the context.
        __atomic_exchange_n(&pThis->u32Magic, RTCRCERTCTXINT_MAGIC_DEAD, __ATOMIC_ACQ_REL);
        pThis->pfnDtor(pThis);
    }
    return cRefs;
}


/*
 * OpenSSL conversions.
 */

/** Walks every X.509 entry of the store, handing each as an OpenSSL certificate to pfnAdd (which takes its own reference). */
template<typename T_Add>
static int rtCrStoreForEachOpenSslCert(PRTCRSTOREINT pThis, T_Add pfnAdd) RT_NOEXCEPT
{
    RTCRSTORECERTSEARCH Search;
    int rc = pThis->pProvider->pfnCertFindAll(pThis->pvProvider, &Search);
    if (RT_FAILURE(rc))
        return rc;
    PCRTCRCERTCTX pCertCtx;
    while ((pCertCtx = pThis->pProvider->pfnCertSearchNext(pThis->pvProvider, &Search)) != NULL)
    {
        if ((pCertCtx->fFlags & RTCRCERTCTX_F_ENC_MASK) == RTCRCERTCTX_F_ENC_X509_DER)
        {
            /* In-memory entries keep the certificate decoded by the first conversion. */
            void *pvX509 = NULL;
            X509 *pX509;
            // A true result is final even when the certificate is NULL: those bytes have already
            // failed to decode, so they are not tried again below.
            if (rtCrStoreInMemQueryOpenSslCert(pCertCtx, &pvX509))
                pX509 = (X509 *)pvX509;
            else
            {
                // d2i_X509 advances the pointer it is given, so it works on a local copy and the
                // context's own pointer stays put.
                unsigned char const *pb = pCertCtx->pabEncoded;
                pX509 = d2i_X509(NULL, &pb, (long)pCertCtx->cbEncoded);
            }
            // An entry without a usable certificate is left out, and the walk still succeeds.
            if (pX509)
            {
                pfnAdd(pX509);
                // Drops the walk's own reference; the certificate lives on only through references
                // held elsewhere, such as the one pfnAdd took.
                X509_free(pX509);
            }
        }
        RTCrCertCtxRelease(pCertCtx);
    }
    pThis->pProvider->pfnCertSearchDestroy(pThis->pvProvider, &Search);
    return VINF_SUCCESS;
}

RTDECL(int) RTCrStoreConvertToOpenSslCertStore(RTCRSTORE hStore, uint32_t fFlags, void **ppvOpenSslStore) RT_NOEXCEPT
{
    (void)fFlags;
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(ppvOpenSslStore))
        return VERR_INVALID_POINTER;
    *ppvOpenSslStore = NULL;
    rtCrOpenSslInit();

    X509_STORE *pOsslStore = X509_STORE_new();
    if (!pOsslStore)
        return VERR_NO_MEMORY;
    int rc = rtCrStoreForEachOpenSslCert(pThis, [pOsslStore](X509 *pX509) { X509_STORE_add_cert(pOsslStore, pX509); });
    // The walk fails only when the search cannot be started, so nothing has been added at this
    // point.
    if (RT_FAILURE(rc))
    {
        X509_STORE_free(pOsslStore);
        return rc;
    }
    *ppvOpenSslStore = pOsslStore;
    return VINF_SUCCESS;
}

RTDECL(int) RTCrStoreConvertToOpenSslCertStack(RTCRSTORE hStore, uint32_t fFlags, void **ppvOpenSslStack) RT_NOEXCEPT
{
    (void)fFlags;
    PRTCRSTOREINT pThis = hStore;
    if (!rtCrStoreIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(ppvOpenSslStack))
        return VERR_INVALID_POINTER;
    *ppvOpenSslStack = NULL;
    rtCrOpenSslInit();

    STACK_OF(X509) *pOsslStack = sk_X509_new_null();
    if (!pOsslStack)
        return VERR_NO_MEMORY;
    // The walk's reference plus X509_up_ref makes two. After a good push the walk frees its own
    // and the stack keeps one; after a failed push the extra one is freed here and the walk frees
    // the other.
    int rc = rtCrStoreForEachOpenSslCert(pThis, [pOsslStack](X509 *pX509)
    {
        /* The stack keeps its own reference; the caller's copy is freed after the push. */
        if (X509_up_ref(pX509) == 1 && sk_X509_push(pOsslStack, pX509) <= 0)
            X509_free(pX509);
    });
    if (RT_FAILURE(rc))
    {
        // Frees the stack together with any certificates in it, where sk_X509_free would free the
        // stack alone.
        sk_X509_pop_free(pOsslStack, X509_free);
        return rc;
    }
    *ppvOpenSslStack = pOsslStack;
    return VINF_SUCCESS;
}
