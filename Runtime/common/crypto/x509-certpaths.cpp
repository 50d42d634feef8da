/*
 * Certificate paths: the object, the building of the issuer tree from the
 * trusted certificate, the trusted and untrusted stores, the untrusted array
 * and the untrusted set, the path queries and the path dumps.  Validation of
 * the trusted paths lives in x509-certpaths-validate.cpp and works on the same
 * record (x509-certpaths-internal.h).
 */
#include <nelk/crypto/x509-certpaths.h>
#include <nelk/mem.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/utf8.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "x509-certpaths-internal.h"

/** The anyPolicy certificate policy identifier. */
static const char g_szAnyPolicyObjId[] = "2.5.29.32.0";

/** Most nodes one tree may hold: k certificates of one name in a set of
 *  sources otherwise grow k! paths before any signature is looked at, and a
 *  node costs a comparison with each sibling of equal key (thousands of
 *  near-identical issuers under one parent took seconds at 10000). */
#define RTCRX509CERTPATHS_MAX_NODES     1000u


/*
 * Handle tests and reference counting.
 */

static void rtCrX509CpvFreeNode(RTCRX509CERTPATHNODE *pNode) RT_NOEXCEPT
{
    // Nodes made from the single trusted certificate, the untrusted array or the untrusted set
    // carry no context, so there is nothing to release for them. The certificate pointer itself is
    // not freed here in either case.
    if (pNode->pCertCtx)
        RTCrCertCtxRelease(pNode->pCertCtx);
    RTMemFree(pNode);
}


/** Frees the whole tree below and including @a pRoot. */
static void rtCrX509CertPathsFreeTree(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    // The walk goes down to a first leaf, unhooks it from its parent, frees it and continues at
    // the parent, so it needs neither recursion nor a stack. With a root holding A and B, where A
    // holds A1, the nodes go in the order A1, A, B, root.
    RTCRX509CERTPATHNODE *pNode = pThis->pRoot;
    while (pNode)
    {
        if (pNode->pFirstChild)
        {
            pNode = pNode->pFirstChild;
            continue;
        }
        // The parent and sibling links must be read before the node is freed. Moving pFirstChild
        // on to the next sibling is what lets the parent become a leaf in its turn.
        RTCRX509CERTPATHNODE *pParent = pNode->pParent;
        if (pParent)
            pParent->pFirstChild = pNode->pNextSibling;
        rtCrX509CpvFreeNode(pNode);
        pNode = pParent;
    }
    // The path list is threaded through the tree nodes by pNextPath, so it dies with the tree, and
    // its head and both counters have to be reset together with the root.
    pThis->pRoot       = nullptr;
    pThis->pFirstPath  = nullptr;
    pThis->cPaths      = 0;
    pThis->cNodes      = 0;
}


// Tears the object down without looking at the reference count. RTCrX509CertPathsRelease calls it
// when the count reaches zero, and RTCrX509CertPathsCreateEx when its set-up fails and it holds
// the sole reference.
static void rtCrX509CertPathsDestroy(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    // The magic is changed before anything is freed, so that a handle test made during the
    // teardown already sees a dead object.
    __atomic_exchange_n(&pThis->u32Magic, RTCRX509CERTPATHSINT_MAGIC_DEAD, __ATOMIC_ACQ_REL);
    // The target, the untrusted array and the untrusted set are the caller's memory. The object
    // kept plain pointers to them, so they are dropped and not freed, whereas the stores below
    // hold references that must be given back.
    pThis->pTarget           = nullptr;
    pThis->pTrustedCert      = nullptr;
    pThis->paUntrustedCerts  = nullptr;
    pThis->cUntrustedCerts   = 0;
    pThis->pUntrustedCertsSet = nullptr;
    if (pThis->hTrustedStore != NIL_RTCRSTORE)
        RTCrStoreRelease(pThis->hTrustedStore);
    if (pThis->hUntrustedStore != NIL_RTCRSTORE)
        RTCrStoreRelease(pThis->hUntrustedStore);
    pThis->hTrustedStore = pThis->hUntrustedStore = NIL_RTCRSTORE;
    rtCrX509CertPathsFreeTree(pThis);
    rtCrX509CpvCleanup(pThis);
    RTAsn1ObjId_Delete(&pThis->AnyPolicyObjId);
    RTMemFree(pThis);
}


// Creates an object with one reference and no sources. The target is stored as a pointer without a
// copy, so the caller must keep it in place for as long as the object uses it. Whether it is a
// usable pointer is tested by RTCrX509CertPathsBuild and not here.
RTDECL(int) RTCrX509CertPathsCreate(PRTCRX509CERTPATHS phCertPaths, PCRTCRX509CERTIFICATE pTarget) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phCertPaths))
        return VERR_INVALID_POINTER;
    // Zeroed memory supplies the starting values of the fields not set below: no root, no paths,
    // no flags, no untrusted certificates and a status of VINF_SUCCESS.
    RTCRX509CERTPATHSINT *pThis = (RTCRX509CERTPATHSINT *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    int rc = RTAsn1ObjId_InitFromString(&pThis->AnyPolicyObjId, g_szAnyPolicyObjId,
                                        &g_RTAsn1DefaultAllocator);
    if (RT_FAILURE(rc))
    {
        // A plain free is enough at this point: no store has been attached and the object
        // identifier did not get initialised.
        RTMemFree(pThis);
        return rc;
    }
    // The magic is set once the part that can fail is over, and the handle is handed out last, so
    // the caller's variable stays untouched when creation fails.
    pThis->u32Magic                   = RTCRX509CERTPATHSINT_MAGIC;
    pThis->cRefs                      = 1;
    pThis->pTarget                    = pTarget;
    pThis->hTrustedStore              = NIL_RTCRSTORE;
    pThis->hUntrustedStore            = NIL_RTCRSTORE;
    pThis->uInitExplicitPolicy        = UINT32_MAX;
    pThis->uInitPolicyMapping         = UINT32_MAX;
    pThis->uInitInhibitAnyPolicy      = UINT32_MAX;
    *phCertPaths = pThis;
    return VINF_SUCCESS;
}


// Creates the object and passes each source through its own setter, so the reference and validity
// rules of the setters apply here too. NIL stores, an empty array and a null time are accepted and
// leave the matching setting off.
RTDECL(int) RTCrX509CertPathsCreateEx(PRTCRX509CERTPATHS phCertPaths, PCRTCRX509CERTIFICATE pTarget,
                                      RTCRSTORE hTrustedStore, RTCRSTORE hUntrustedStore,
                                      PCRTCRX509CERTIFICATE paUntrustedCerts, uint32_t cUntrustedCerts,
                                      PCRTTIMESPEC pValidTime) RT_NOEXCEPT
{
    int rc = RTCrX509CertPathsCreate(phCertPaths, pTarget);
    if (RT_FAILURE(rc))
        return rc;
    RTCRX509CERTPATHS hThis = *phCertPaths;
    // The first setter to fail stops the chain, because each later step runs only while rc is a
    // success.
    rc = RTCrX509CertPathsSetTrustedStore(hThis, hTrustedStore);
    if (RT_SUCCESS(rc))
        rc = RTCrX509CertPathsSetUntrustedStore(hThis, hUntrustedStore);
    if (RT_SUCCESS(rc))
        rc = RTCrX509CertPathsSetUntrustedArray(hThis, paUntrustedCerts, cUntrustedCerts);
    if (RT_SUCCESS(rc))
        rc = RTCrX509CertPathsSetValidTimeSpec(hThis, pValidTime);
    if (RT_FAILURE(rc))
    {
        // Destroying the object also returns the references to stores that were attached before
        // the failure. A store that could not be retained was not put in its slot, so it is not
        // released here.
        rtCrX509CertPathsDestroy(hThis);
        *phCertPaths = NIL_RTCRX509CERTPATHS;
    }
    return rc;
}


RTDECL(uint32_t) RTCrX509CertPathsRetain(RTCRX509CERTPATHS hCertPaths) RT_NOEXCEPT
{
    /* The magic is tested here as everywhere else: a dead object must not come back. */
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return UINT32_MAX;
    // Returns the new count. UINT32_MAX is kept for a bad handle, in the same way as in
    // RTCrX509CertPathsRelease.
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
}


// Drops one reference and returns the number left; the call that takes the count to zero destroys
// the object. A NIL handle is accepted and gives 0, while a handle that fails the test gives
// UINT32_MAX.
RTDECL(uint32_t) RTCrX509CertPathsRelease(RTCRX509CERTPATHS hCertPaths) RT_NOEXCEPT
{
    if (hCertPaths == NIL_RTCRX509CERTPATHS)
        return 0;
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return UINT32_MAX;
    // The decision to destroy uses the value returned by the atomic operation and does not read
    // cRefs again, so that of several threads releasing at once exactly one sees zero.
    uint32_t const cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs == 0)
        rtCrX509CertPathsDestroy(pThis);
    return cRefs;
}


/*
 * Configuration.
 */

static int rtCrX509CertPathsSetStore(RTCRX509CERTPATHS hCertPaths, RTCRSTORE hStore, bool fTrusted) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // Once a tree exists its nodes came from the stores set before the build, so a change of store
    // is refused from then on.
    if (pThis->pRoot)
        return VERR_WRONG_ORDER;
    RTCRSTORE *phSlot = fTrusted ? &pThis->hTrustedStore : &pThis->hUntrustedStore;
    if (*phSlot != NIL_RTCRSTORE)
    {
        // The slot is emptied before the new store is retained. If that retain fails, the function
        // returns with the slot at NIL and the earlier store detached.
        RTCrStoreRelease(*phSlot);
        *phSlot = NIL_RTCRSTORE;
    }
    if (hStore != NIL_RTCRSTORE)
    {
        // The object takes its own reference, which rtCrX509CertPathsDestroy gives back; the
        // caller's reference remains the caller's to release.
        if (RTCrStoreRetain(hStore) == UINT32_MAX)
            return VERR_INVALID_HANDLE;
        *phSlot = hStore;
    }
    return VINF_SUCCESS;
}


RTDECL(int) RTCrX509CertPathsSetTrustedStore(RTCRX509CERTPATHS hCertPaths, RTCRSTORE hTrustedStore) RT_NOEXCEPT
{
    return rtCrX509CertPathsSetStore(hCertPaths, hTrustedStore, true /*fTrusted*/);
}


RTDECL(int) RTCrX509CertPathsSetUntrustedStore(RTCRX509CERTPATHS hCertPaths, RTCRSTORE hUntrustedStore) RT_NOEXCEPT
{
    return rtCrX509CertPathsSetStore(hCertPaths, hUntrustedStore, false /*fTrusted*/);
}


// Records the array without copying it, so the certificates must stay in place while the tree
// points at them. A pointer without a count, or a count without a pointer, is accepted here and
// refused later by RTCrX509CertPathsBuild.
RTDECL(int) RTCrX509CertPathsSetUntrustedArray(RTCRX509CERTPATHS hCertPaths, PCRTCRX509CERTIFICATE paCerts,
                                               uint32_t cCerts) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    pThis->paUntrustedCerts = paCerts;
    pThis->cUntrustedCerts  = cCerts;
    return VINF_SUCCESS;
}


// Records the set without copying it; tree nodes will point straight at its certificates. A null
// pointer takes the set away again. The set can be used alongside the untrusted array, and its
// items are then searched after those of the array.
RTDECL(int) RTCrX509CertPathsSetUntrustedSet(RTCRX509CERTPATHS hCertPaths, PCRTCRPKCS7SETOFCERTS pSetOfCerts) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    pThis->pUntrustedCertsSet = pSetOfCerts;
    return VINF_SUCCESS;
}


// Sets the validation time from an exploded time. Null does not mean the current time: it clears
// the flag that marks ValidTime as set.
RTDECL(int) RTCrX509CertPathsSetValidTime(RTCRX509CERTPATHS hCertPaths, PCRTTIME pTime) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pTime)
    {
        if (!RTTimeImplode(&pThis->ValidTime, pTime))
            return VERR_INVALID_PARAMETER;
        // The flag is raised after the conversion has succeeded, so a time that cannot be
        // converted does not turn the setting on.
        pThis->fFlags |= RTCRX509CERTPATHSINT_F_VALID_TIME;
    }
    else
        pThis->fFlags &= ~RTCRX509CERTPATHSINT_F_VALID_TIME;
    return VINF_SUCCESS;
}


// The same setting as RTCrX509CertPathsSetValidTime, for a time that needs no conversion and so
// cannot be refused. Null clears the flag, and the old value left in ValidTime then has no
// meaning.
RTDECL(int) RTCrX509CertPathsSetValidTimeSpec(RTCRX509CERTPATHS hCertPaths, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pTimeSpec)
    {
        pThis->ValidTime = *pTimeSpec;
        pThis->fFlags |= RTCRX509CERTPATHSINT_F_VALID_TIME;
    }
    else
        pThis->fFlags &= ~RTCRX509CERTPATHSINT_F_VALID_TIME;
    return VINF_SUCCESS;
}


/*
 * Building.
 */

static RTCRX509CERTPATHNODE *rtCrX509CertPathsNewNode(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    // Reaching the node limit and running out of memory share one failure path and one status
    // code, and differ only in the error text. With 1000 nodes in the tree, the request for the
    // next one fails.
    RTCRX509CERTPATHNODE *pNode = nullptr;
    if (pThis->cNodes < RTCRX509CERTPATHS_MAX_NODES)
        pNode = (RTCRX509CERTPATHNODE *)RTMemAllocZ(sizeof(*pNode));
    if (!pNode)
    {
        // The error is left in pThis->rc, which the build loop and the source searches test in
        // order to stop. Callers of this helper only have to clean up after themselves and return.
        if (pThis->cNodes >= RTCRX509CERTPATHS_MAX_NODES)
            pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY,
                                      "No memory for path node: the tree reached its limit of %u nodes",
                                      RTCRX509CERTPATHS_MAX_NODES);
        else
            pThis->rc = RTErrInfoSet(pThis->pErrInfo, VERR_NO_MEMORY, "No memory for path node");
        return nullptr;
    }
    // The count follows the nodes now in the tree: rtCrX509CertPathsRemoveDeadEnd lowers it again,
    // so pruned nodes do not use up the limit.
    pThis->cNodes++;
    // Every node starts out as not verified, so a path that is queried before validation does not
    // report the zero of the fresh memory, which would read as success.
    pNode->rcVerify = VERR_CR_X509_NOT_VERIFIED;
    return pNode;
}


/**
 * The duplicate-test key of a certificate: the low 64 bits of the serial number
 * and the name-match keys of issuer and subject, which certificates that
 * RTCrX509Certificate_Compare finds equal all share.  Comparing only
 * certificates of equal key keeps a parent with thousands of distinct
 * children from costing a full comparison per pair.
 */
static uint64_t rtCrX509CertPathsCertKey(PCRTCRX509CERTIFICATE pCert) RT_NOEXCEPT
{
    // Trust anchor nodes have no certificate and share the key 0. This does no harm, since
    // rtCrX509CertPathsNodeHolds tests the certificate pointer before it looks at the key.
    if (!pCert)
        return 0;
    uint64_t const au[3] =
    {
        pCert->TbsCertificate.SerialNumber.uValue.u,
        rtCrX509NameMatchKey(&pCert->TbsCertificate.Issuer),
        rtCrX509NameMatchKey(&pCert->TbsCertificate.Subject),
    };
    // Each value is mixed in by an exclusive or and a multiplication that wraps at 64 bits. The
    // order counts, so exchanging issuer and subject normally gives another key. Unequal
    // certificates may still share a key, which is why the key is a filter and the full comparison
    // has the last word.
    uint64_t uKey = UINT64_C(0xcbf29ce484222325);
    for (uint64_t u : au)
        uKey = (uKey ^ u) * UINT64_C(0x100000001b3);
    return uKey;
}


/** Whether node @a pNode holds a certificate equal to @a pCert (of key @a uCertKey). */
DECLINLINE(bool) rtCrX509CertPathsNodeHolds(RTCRX509CERTPATHNODE const *pNode, PCRTCRX509CERTIFICATE pCert,
                                            uint64_t uCertKey) RT_NOEXCEPT
{
    // The tests run from cheap to costly: a node without a certificate cannot match, the same
    // pointer matches at once, and the full comparison is made only when the keys agree.
    return pNode->pCert
        && (   pNode->pCert == pCert
            || (pNode->uCertKey == uCertKey && RTCrX509Certificate_Compare(pNode->pCert, pCert) == 0));
}


/** Adds a child of @a pParent holding @a pCert (and @a pCertCtx, retained here)
 *  unless the certificate already lies on the way to the root or among the
 *  parent's children. */
static void rtCrX509CertPathsAddIssuer(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHNODE *pParent,
                                       PCRTCRX509CERTIFICATE pCert, PCRTCRCERTCTX pCertCtx, uint8_t uSrc) RT_NOEXCEPT
{
    uint64_t const uCertKey = rtCrX509CertPathsCertKey(pCert);
    if (pCert)
    {
        // Looking up towards the root stops loops. If A was issued by B and B by A, the chain A, B
        // would otherwise go on as A, B, A and so forth. It also keeps a self-signed certificate
        // from becoming its own issuer, so the path ends there.
        for (RTCRX509CERTPATHNODE *pUp = pParent; pUp; pUp = pUp->pParent)
            if (rtCrX509CertPathsNodeHolds(pUp, pCert, uCertKey))
                return;
        // Looking among the siblings drops the same certificate offered by two sources. The one
        // added first stays with its source, which makes the order of the searches in
        // rtCrX509CertPathsGetIssuers matter.
        for (RTCRX509CERTPATHNODE *pSib = pParent->pFirstChild; pSib; pSib = pSib->pNextSibling)
            if (rtCrX509CertPathsNodeHolds(pSib, pCert, uCertKey))
                return;
    }

    // The reference is taken before the node exists and then belongs to the node, which keeps a
    // certificate from a store alive for as long as the tree refers to it. Certificates of the
    // array and the set come without a context and rely on the caller's memory.
    if (pCertCtx && RTCrCertCtxRetain(pCertCtx) == UINT32_MAX)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPB_BAD_CERT_CTX, "Bad pCertCtx=%p", pCertCtx);
        return;
    }

    RTCRX509CERTPATHNODE *pNode = rtCrX509CertPathsNewNode(pThis);
    if (!pNode)
    {
        // No node took over the reference, so it has to be returned here. The status is already
        // set by rtCrX509CertPathsNewNode.
        if (pCertCtx)
            RTCrCertCtxRelease(pCertCtx);
        return;
    }
    pNode->pParent  = pParent;
    // The depth counts the steps from the target, which is at 0. The depth test in
    // rtCrX509CertPathsGetIssuers stops nodes at the maximum from getting children.
    pNode->uDepth   = (uint8_t)(pParent->uDepth + 1);
    pNode->uSrc     = uSrc;
    pNode->pCert    = pCert;
    pNode->pCertCtx = pCertCtx;
    pNode->uCertKey = uCertKey;
    if (!pParent->pFirstChild)
        pParent->pFirstChild = pNode;
    else
    {
        // New children go to the end, so siblings keep the order in which the sources were
        // searched. The build visits them in that order, and it decides between paths that rank
        // equal in the path list.
        RTCRX509CERTPATHNODE *pLast = pParent->pFirstChild;
        while (pLast->pNextSibling)
            pLast = pLast->pNextSibling;
        pLast->pNextSibling = pNode;
    }
}


static void rtCrX509CertPathsAddFromStore(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHNODE *pNode, RTCRSTORE hStore,
                                          PCRTCRX509NAME pIssuer, uint8_t uSrc) RT_NOEXCEPT
{
    RTCRSTORECERTSEARCH Search;
    // A failed search counts as a store without issuers: pThis->rc is left alone and the remaining
    // sources are still asked.
    int rc = RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(hStore, pIssuer, &Search);
    if (RT_FAILURE(rc))
        return;
    PCRTCRCERTCTX pCtx;
    while ((pCtx = RTCrStoreCertSearchNext(hStore, &Search)) != nullptr)
    {
        // An entry that has trust anchor information but no certificate is taken from the trusted
        // store alone. It has no issuer name to follow, so it can end a path but not continue one;
        // from the untrusted store it is passed over.
        if (pCtx->pCert)
            rtCrX509CertPathsAddIssuer(pThis, pNode, pCtx->pCert, pCtx, uSrc);
        else if (pCtx->pTaInfo && uSrc == RTCRX509CERTPATHNODE_SRC_TRUSTED_STORE)
            rtCrX509CertPathsAddIssuer(pThis, pNode, nullptr, pCtx, uSrc);
        // This returns the reference handed out by the search, whether or not a node was made,
        // because the node has taken its own. The error test comes after it, so leaving the loop
        // early still releases the context, and the search is destroyed below.
        RTCrCertCtxRelease(pCtx);
        if (pThis->rc < 0)
            break;
    }
    RTCrStoreCertSearchDestroy(hStore, &Search);
}


/** One name of a certificate of the untrusted array or set in the issuer index. */
typedef struct RTCRX509CERTPATHSKEY
{
    uint64_t    uKey;       /**< rtCrX509NameMatchKey of the subject or of an alternative directory name. */
    uint32_t    iCert;      /**< Array certificates first, then the set's items, each in order. */
} RTCRX509CERTPATHSKEY;

/**
 * The names of the untrusted array and set sorted by key, so that finding a
 * node's issuers there asks the full name comparison only about certificates
 * with a name of the issuer's key instead of about every certificate of both
 * sources at every node.
 */
typedef struct RTCRX509CERTPATHSINDEX
{
    RTCRX509CERTPATHSKEY   *paKeys;
    uint32_t                cKeys;
} RTCRX509CERTPATHSINDEX;


/** The certificate at position @a iCert of the array and set, or NULL. */
static PCRTCRX509CERTIFICATE rtCrX509CertPathsIndexedCert(RTCRX509CERTPATHSINT *pThis, uint32_t iCert, uint8_t *puSrc) RT_NOEXCEPT
{
    // Array and set share one numbering. With three array certificates, position 2 is the last of
    // the array and position 4 is item 1 of the set.
    if (iCert < pThis->cUntrustedCerts)
    {
        *puSrc = RTCRX509CERTPATHNODE_SRC_UNTRUSTED_ARRAY;
        return &pThis->paUntrustedCerts[iCert];
    }
    iCert -= pThis->cUntrustedCerts;
    PCRTCRPKCS7SETOFCERTS pSet = pThis->pUntrustedCertsSet;
    *puSrc = RTCRX509CERTPATHNODE_SRC_UNTRUSTED_SET;
    // Set items of another kind yield NULL but keep their number, so the positions of the items
    // after them do not shift.
    if (   pSet
        && iCert < pSet->cItems
        && pSet->paItems[iCert].enmChoice == RTCRPKCS7CERTCHOICE_X509_CERT)
        return pSet->paItems[iCert].u.pX509Cert;
    return nullptr;
}


/** Builds the issuer index; false (and no index) when there is no memory for it. */
static bool rtCrX509CertPathsIndexInit(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHSINDEX *pIndex) RT_NOEXCEPT
{
    // The index is cleared first, so that on each early return below it is a valid empty index
    // that the caller can pass to RTMemFree.
    pIndex->paKeys = nullptr;
    pIndex->cKeys  = 0;

    /* The keys of a set keyed for an earlier build (same set, items and count) are the same. */
    RTCRX509CERTPATHSKEYCACHE *const pCache = pThis->cUntrustedCerts == 0 && pThis->pUntrustedCertsSet ? pThis->pKeyCache : nullptr;
    // The cache describes a set by its address, its item array and its item count, and knows
    // nothing of an untrusted array. Because array certificates come first in the numbering,
    // cached positions fit only when there is no array, so pCache is null otherwise.
    if (   pCache
        && pCache->pSet    == pThis->pUntrustedCertsSet
        && pCache->pvItems == pThis->pUntrustedCertsSet->paItems
        && pCache->cItems  == pThis->pUntrustedCertsSet->cItems
        && pCache->paKeys)
    {
        // The build frees its index when it ends, so it works on a copy and the cache keeps its
        // own. If the copy fails, the code falls through and tries to compute the keys anew.
        pIndex->paKeys = (RTCRX509CERTPATHSKEY *)RTMemDup(pCache->paKeys, pCache->cKeys * sizeof(RTCRX509CERTPATHSKEY));
        if (pIndex->paKeys)
        {
            pIndex->cKeys = pCache->cKeys;
            return true;
        }
    }

    uint32_t const cCerts = pThis->cUntrustedCerts + (pThis->pUntrustedCertsSet ? pThis->pUntrustedCertsSet->cItems : 0);
    uint64_t cKeys = 0;
    // The first pass only counts names. A certificate contributes its subject and its alternative
    // directory names, so there may be more keys than certificates.
    for (uint32_t iCert = 0; iCert < cCerts; iCert++)
    {
        uint8_t uSrc;
        PCRTCRX509CERTIFICATE pCert = rtCrX509CertPathsIndexedCert(pThis, iCert, &uSrc);
        if (pCert)
            rtCrX509CertificateForEachSubjectName(pCert, [](PCRTCRX509NAME, void *pvCount)
                                                  { ++*(uint64_t *)pvCount; return false; }, &cKeys);
    }
    // Two cases end here without an index: no names at all, which returns true, and more names
    // than the limit allows, which returns false. In both, paKeys stays null and the sources are
    // searched one by one.
    if (cKeys == 0 || cKeys > UINT32_MAX / sizeof(RTCRX509CERTPATHSKEY))
        return cKeys == 0;
    RTCRX509CERTPATHSKEY *paKeys = (RTCRX509CERTPATHSKEY *)RTMemAlloc((size_t)cKeys * sizeof(RTCRX509CERTPATHSKEY));
    if (!paKeys)
        return false;
    struct { RTCRX509CERTPATHSKEY *paKeys; uint32_t iKey, iCert; } Fill = { paKeys, 0, 0 };
    // The second pass has to visit the same names as the first, because the array has exactly as
    // many slots as were counted. Fill carries the next free slot and the current certificate
    // position into the callback.
    for (; Fill.iCert < cCerts; Fill.iCert++)
    {
        uint8_t uSrc;
        PCRTCRX509CERTIFICATE pCert = rtCrX509CertPathsIndexedCert(pThis, Fill.iCert, &uSrc);
        if (pCert)
            rtCrX509CertificateForEachSubjectName(pCert, [](PCRTCRX509NAME pName, void *pvFill)
                                                  {
                                                      auto *pFill = (decltype(Fill) *)pvFill;
                                                      pFill->paKeys[pFill->iKey].uKey  = rtCrX509NameMatchKey(pName);
                                                      pFill->paKeys[pFill->iKey].iCert = pFill->iCert;
                                                      pFill->iKey++;
                                                      return false;
                                                  }, &Fill);
    }
    uint32_t const iKey = Fill.iKey;
    // Sorting by key allows the binary search, and sorting equal keys by position keeps issuers in
    // source order and puts several entries of one certificate next to each other. Both are needed
    // by rtCrX509CertPathsAddFromIndex.
    std::sort(paKeys, paKeys + iKey,
              [](RTCRX509CERTPATHSKEY const &a, RTCRX509CERTPATHSKEY const &b)
              { return a.uKey != b.uKey ? a.uKey < b.uKey : a.iCert < b.iCert; });
    pIndex->paKeys = paKeys;
    pIndex->cKeys  = iKey;

    if (pCache)
    {
        // Whatever the cache held belongs to another set or could not be copied, so it is freed
        // before the pointer is replaced.
        rtCrX509CertPathsKeyCacheDelete(pCache);
        pCache->paKeys = (RTCRX509CERTPATHSKEY *)RTMemDup(paKeys, iKey * sizeof(RTCRX509CERTPATHSKEY));
        // The identifying fields are filled in only when the copy exists. Without it the cache
        // stays empty and a later build computes the keys again; this build is not affected.
        if (pCache->paKeys)
        {
            pCache->pSet    = pThis->pUntrustedCertsSet;
            pCache->pvItems = pThis->pUntrustedCertsSet->paItems;
            pCache->cItems  = pThis->pUntrustedCertsSet->cItems;
            pCache->cKeys   = iKey;
        }
    }
    return true;
}


// Attaches a cache that can outlive this object and serve later ones working on the same set. Only
// the pointer is stored, so the cache must stay valid during the build. A bad handle is ignored
// without notice.
DECLHIDDEN(void) rtCrX509CertPathsSetKeyCache(RTCRX509CERTPATHS hCertPaths, RTCRX509CERTPATHSKEYCACHE *pCache) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (pThis)
        pThis->pKeyCache = pCache;
}


// Frees the keys and empties the record, but not the record itself, which remains usable. With
// pSet back to null, the comparison in rtCrX509CertPathsIndexInit cannot match until the cache is
// filled again.
DECLHIDDEN(void) rtCrX509CertPathsKeyCacheDelete(RTCRX509CERTPATHSKEYCACHE *pCache) RT_NOEXCEPT
{
    RTMemFree(pCache->paKeys);
    pCache->paKeys  = nullptr;
    pCache->cKeys   = 0;
    pCache->pSet    = nullptr;
    pCache->pvItems = nullptr;
    pCache->cItems  = 0;
}


/** Adds the issuers of @a pNode found in the untrusted array and set, in their order. */
static void rtCrX509CertPathsAddFromIndex(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHSINDEX const *pIndex,
                                          RTCRX509CERTPATHNODE *pNode, PCRTCRX509NAME pIssuer) RT_NOEXCEPT
{
    // The key narrows the search and the full name comparison below decides. This holds together
    // only if names that match have equal keys; a match with a different key would be missed here,
    // though the one-by-one search would find it.
    uint64_t const uKey = rtCrX509NameMatchKey(pIssuer);
    RTCRX509CERTPATHSKEY const *pKey = std::lower_bound(pIndex->paKeys, pIndex->paKeys + pIndex->cKeys, uKey,
                                                        [](RTCRX509CERTPATHSKEY const &Key, uint64_t uKeyFind)
                                                        { return Key.uKey < uKeyFind; });
    /* The run of the key is sorted by position; a certificate with several names of it comes once. */
    uint32_t iPrevCert = UINT32_MAX;
    // Take entries (key, position) of (5,0), (7,1), (7,1), (7,3), (9,2) and a search for 7. The
    // loop starts at the second entry, offers certificate 1, skips its repeat, offers certificate
    // 3 and ends at key 9.
    for (; pKey < pIndex->paKeys + pIndex->cKeys && pKey->uKey == uKey && pThis->rc >= 0; pKey++)
    {
        uint32_t const iCert = pKey->iCert;
        // Positions lie below the number of certificates, so the starting value UINT32_MAX cannot
        // be mistaken for one. Equal positions are neighbours within a run, so remembering the
        // previous one is enough.
        if (iCert == iPrevCert)
            continue;
        iPrevCert = iCert;
        uint8_t uSrc;
        PCRTCRX509CERTIFICATE pCert = rtCrX509CertPathsIndexedCert(pThis, iCert, &uSrc);
        if (pCert && RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(pCert, pIssuer))
            rtCrX509CertPathsAddIssuer(pThis, pNode, pCert, nullptr, uSrc);
    }
}


static void rtCrX509CertPathsGetIssuers(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHSINDEX const *pIndex,
                                        RTCRX509CERTPATHNODE *pNode) RT_NOEXCEPT
{
    // A node at the maximum depth, or one without a certificate, gets no children. The build then
    // treats it like any node whose issuer was not found.
    if (pNode->uDepth >= RTCRX509CERTPATHS_MAX_DEPTH || !pNode->pCert)
        return;
    PCRTCRX509NAME pIssuer = &pNode->pCert->TbsCertificate.Issuer;

    // Trusted sources are asked before untrusted ones. Since the duplicate test keeps the first
    // arrival, a certificate present in both becomes a trusted node and ends its path, instead of
    // an untrusted one that would be searched further.
    if (pThis->pTrustedCert && RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(pThis->pTrustedCert, pIssuer))
        rtCrX509CertPathsAddIssuer(pThis, pNode, pThis->pTrustedCert, nullptr, RTCRX509CERTPATHNODE_SRC_TRUSTED_CERT);
    // A negative status means a failed allocation, the node limit or a bad context. Searching on
    // would only add to a tree whose build is about to stop, so it is tested after each source.
    if (pThis->rc < 0)
        return;

    if (pThis->hTrustedStore != NIL_RTCRSTORE)
        rtCrX509CertPathsAddFromStore(pThis, pNode, pThis->hTrustedStore, pIssuer, RTCRX509CERTPATHNODE_SRC_TRUSTED_STORE);
    if (pThis->rc < 0)
        return;
    if (pThis->hUntrustedStore != NIL_RTCRSTORE)
        rtCrX509CertPathsAddFromStore(pThis, pNode, pThis->hUntrustedStore, pIssuer, RTCRX509CERTPATHNODE_SRC_UNTRUSTED_STORE);
    if (pThis->rc < 0)
        return;

    // The index covers both the array and the set, so a search through it replaces both loops
    // below and finds candidates in the same order.
    if (pIndex->paKeys)
    {
        rtCrX509CertPathsAddFromIndex(pThis, pIndex, pNode, pIssuer);
        return;
    }

    // Reached when there is no index, either for lack of memory or because there were no names to
    // enter. The result is the same, at the cost of a name comparison with each certificate for
    // each node.
    for (uint32_t i = 0; i < pThis->cUntrustedCerts && pThis->rc >= 0; i++)
        if (RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(&pThis->paUntrustedCerts[i], pIssuer))
            rtCrX509CertPathsAddIssuer(pThis, pNode, &pThis->paUntrustedCerts[i], nullptr,
                                       RTCRX509CERTPATHNODE_SRC_UNTRUSTED_ARRAY);

    PCRTCRPKCS7SETOFCERTS pSet = pThis->pUntrustedCertsSet;
    if (pSet)
        for (uint32_t i = 0; i < pSet->cItems && pThis->rc >= 0; i++)
        {
            PCRTCRPKCS7CERT pItem = &pSet->paItems[i];
            if (   pItem->enmChoice == RTCRPKCS7CERTCHOICE_X509_CERT
                && RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(pItem->u.pX509Cert, pIssuer))
                rtCrX509CertPathsAddIssuer(pThis, pNode, pItem->u.pX509Cert, nullptr,
                                           RTCRX509CERTPATHNODE_SRC_UNTRUSTED_SET);
        }
}


/** Next node of the depth-first walk after @a pNode is done with. */
static RTCRX509CERTPATHNODE *rtCrX509CertPathsNextNode(RTCRX509CERTPATHNODE *pNode) RT_NOEXCEPT
{
    // Climbs until some ancestor, or the node itself, has a next sibling. For a root with A and B,
    // where A holds A1, the node after A1 is B; after B the climb passes the root and gives NULL,
    // which ends the build loop.
    while (pNode)
    {
        if (pNode->pNextSibling)
            return pNode->pNextSibling;
        pNode = pNode->pParent;
    }
    return nullptr;
}


/** Enters @a pLeaf into the sorted list of paths: by source, highest first,
 *  then by depth, shortest first, equal paths in the order they end. */
static void rtCrX509CertPathsAddPath(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHNODE *pLeaf) RT_NOEXCEPT
{
    pLeaf->fInPathList = true;
    RTCRX509CERTPATHNODE **ppLink = &pThis->pFirstPath;
    // Keeping a pointer to the link rather than to the node lets the head of the list be handled
    // like any other place. With depths 1, 2 and 3 from one source, a new leaf of depth 2 passes 1
    // and 2, stops at 3 and goes in between.
    while (*ppLink)
    {
        RTCRX509CERTPATHNODE *pCur = *ppLink;
        if (pCur->uSrc < pLeaf->uSrc || (pCur->uSrc == pLeaf->uSrc && pCur->uDepth > pLeaf->uDepth))
            break;
        ppLink = &pCur->pNextPath;
    }
    pLeaf->pNextPath = *ppLink;
    *ppLink = pLeaf;
    pThis->cPaths++;
}


/** Removes the dead end @a pNode and every ancestor it leaves without children;
 *  returns the next node to visit. */
static RTCRX509CERTPATHNODE *rtCrX509CertPathsRemoveDeadEnd(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHNODE *pNode) RT_NOEXCEPT
{
    for (;;)
    {
        // The node passed in has no children and is not in the path list, so freeing it leaves no
        // dangling link. The same is true of a parent reached by going round the loop, as inner
        // nodes are not entered in the list.
        RTCRX509CERTPATHNODE *pParent = pNode->pParent;
        if (!pParent)
            return nullptr;             /* the root stays */
        // The sibling is read before the node is freed. It has not been visited yet, so it is
        // where the walk goes on.
        RTCRX509CERTPATHNODE *pNext = pNode->pNextSibling;
        RTCRX509CERTPATHNODE **ppLink = &pParent->pFirstChild;
        while (*ppLink != pNode)
            ppLink = &(*ppLink)->pNextSibling;
        *ppLink = pNode->pNextSibling;
        rtCrX509CpvFreeNode(pNode);
        pThis->cNodes--;
        if (pNext)
            return pNext;
        // The children still there come before the removed one and have been visited already; they
        // are kept because a path runs through them. The walk therefore carries on after the
        // parent and does not enter it again.
        if (pParent->pFirstChild)
            return rtCrX509CertPathsNextNode(pParent);
        // The parent has lost its last child and has become a dead end itself. In a chain root, A,
        // A1 without other branches, A1 goes first, then A, and the root is left with no path in
        // the list.
        pNode = pParent;
    }
}


// Builds the tree depth first from the target and lists each finished path. It can run once per
// object, and the sources must be set before. A success does not mean that a trusted path was
// found: the caller has to look at the paths, and with untrusted ones eliminated there may be
// none.
RTDECL(int) RTCrX509CertPathsBuild(RTCRX509CERTPATHS hCertPaths, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fFlags & ~RTCRX509CERTPATHSINT_F_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    // The pointer and the count must be both set or both empty. This is the test that
    // RTCrX509CertPathsSetUntrustedArray leaves out.
    if ((pThis->paUntrustedCerts != nullptr) != (pThis->cUntrustedCerts != 0))
        return VERR_INVALID_PARAMETER;
    if (pThis->pRoot || pThis->pFirstPath)
        return VERR_INVALID_PARAMETER;
    // A status left by an earlier failure is handed back as it is. This is what a second call gets
    // when the first could not even allocate the root.
    if (pThis->rc != VINF_SUCCESS)
        return pThis->rc;
    if (!RT_VALID_PTR(pThis->pTarget))
        return VERR_INVALID_PARAMETER;

    // The error record is lent for the length of this call, so that the helpers can reach it
    // through the object. It is cleared again at the end, because the caller's record may be gone
    // by the next call.
    pThis->pErrInfo = pErrInfo;
    RTCRX509CERTPATHSINDEX Index;
    rtCrX509CertPathsIndexInit(pThis, &Index);  /* without one the sources are searched in full */
    RTCRX509CERTPATHNODE *pRoot = rtCrX509CertPathsNewNode(pThis);
    if (pRoot)
    {
        pRoot->uSrc     = RTCRX509CERTPATHNODE_SRC_TARGET;
        pRoot->pCert    = pThis->pTarget;
        pRoot->uCertKey = rtCrX509CertPathsCertKey(pThis->pTarget);
        pThis->pRoot = pRoot;

        RTCRX509CERTPATHNODE *pNode = pRoot;
        while (pNode)
        {
            // A trusted node ends its path where it is; its own issuers are not looked up, even if
            // the sources contain them.
            if (RTCRX509CERTPATHNODE_SRC_IS_TRUSTED(pNode->uSrc))
            {
                rtCrX509CertPathsAddPath(pThis, pNode);
                pNode = rtCrX509CertPathsNextNode(pNode);
                continue;
            }
            rtCrX509CertPathsGetIssuers(pThis, &Index, pNode);
            // The nodes made so far stay attached to the object and are freed when it is
            // destroyed. As the root is set, another build on the same object is refused.
            if (pThis->rc < 0)
                break;
            // Going to the first child at once makes the walk depth first. The siblings are
            // reached later through rtCrX509CertPathsNextNode, when the branch below this child is
            // done.
            if (pNode->pFirstChild)
                pNode = pNode->pFirstChild;
            else if (pThis->fFlags & RTCRX509CERTPATHSINT_F_ELIMINATE_UNTRUSTED_PATHS)
                pNode = rtCrX509CertPathsRemoveDeadEnd(pThis, pNode);
            else
            {
                // Without the elimination flag a chain that ends short of a trusted source is
                // listed too, so the caller can see how far it got. Such paths sort by the source
                // of their last certificate.
                rtCrX509CertPathsAddPath(pThis, pNode);
                pNode = rtCrX509CertPathsNextNode(pNode);
            }
        }
    }
    RTMemFree(Index.paKeys);
    pThis->pErrInfo = nullptr;
    return pThis->rc < 0 ? pThis->rc : VINF_SUCCESS;
}


/*
 * Queries.
 */

/** The path leaf of index @a iPath, or NULL with @a *prc set. */
static RTCRX509CERTPATHNODE *rtCrX509CertPathsGetLeaf(RTCRX509CERTPATHSINT *pThis, uint32_t iPath, int *prc,
                                                     int rcListEnd) RT_NOEXCEPT
{
    if (!pThis->pRoot)
    {
        *prc = VERR_WRONG_ORDER;
        return nullptr;
    }
    // Indexes count from 0 in the sorted order of the list, so index 0 is the path of highest
    // source and, among those, the shortest.
    if (iPath >= pThis->cPaths)
    {
        *prc = VERR_NOT_FOUND;
        return nullptr;
    }
    RTCRX509CERTPATHNODE *pLeaf = pThis->pFirstPath;
    for (uint32_t i = 0; pLeaf && i < iPath; i++)
        pLeaf = pLeaf->pNextPath;
    // The list ended before the count said it should, so the two disagree. The caller chooses the
    // status for this case.
    if (!pLeaf)
        *prc = rcListEnd;
    return pLeaf;
}


// Returns UINT32_MAX for a bad handle or before the build, and 0 for a finished build without
// paths, so callers must test for UINT32_MAX before using the result as a loop bound.
RTDECL(uint32_t) RTCrX509CertPathsGetPathCount(RTCRX509CERTPATHS hCertPaths) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis || !pThis->pRoot)
        return UINT32_MAX;
    return pThis->cPaths;
}


// Describes the last node of a path, the one farthest from the target. Each output pointer may be
// null when its value is not wanted. Names, keys and certificates are returned as pointers into
// the path's data, not as copies.
RTDECL(int) RTCrX509CertPathsQueryPathInfo(RTCRX509CERTPATHS hCertPaths, uint32_t iPath, bool *pfTrusted,
                                           uint32_t *pcNodes, PCRTCRX509NAME *ppSubject,
                                           PCRTCRX509SUBJECTPUBLICKEYINFO *ppPublicKeyInfo,
                                           PCRTCRX509CERTIFICATE *ppCert, PCRTCRCERTCTX *ppCertCtx,
                                           int *prcVerify) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = VINF_SUCCESS;
    RTCRX509CERTPATHNODE *pLeaf = rtCrX509CertPathsGetLeaf(pThis, iPath, &rc, VERR_CR_X509_INTERNAL_ERROR);
    if (!pLeaf)
        return rc;

    if (pfTrusted)
        *pfTrusted = RTCRX509CERTPATHNODE_SRC_IS_TRUSTED(pLeaf->uSrc);
    // The depth starts at 0 for the target, so a path of target, intermediate and root has depth 2
    // and is reported as 3 nodes.
    if (pcNodes)
        *pcNodes = pLeaf->uDepth + 1u;
    // For a trust anchor without a certificate, the name and the key come from the anchor
    // information, and *ppCert is null. Callers cannot take a null certificate to mean that the
    // path is untrusted.
    if (ppSubject)
        *ppSubject = pLeaf->pCert ? &pLeaf->pCert->TbsCertificate.Subject
                   : pLeaf->pCertCtx && pLeaf->pCertCtx->pTaInfo ? &pLeaf->pCertCtx->pTaInfo->CertPath.TaName : nullptr;
    if (ppPublicKeyInfo)
        *ppPublicKeyInfo = pLeaf->pCert ? &pLeaf->pCert->TbsCertificate.SubjectPublicKeyInfo
                         : pLeaf->pCertCtx && pLeaf->pCertCtx->pTaInfo ? &pLeaf->pCertCtx->pTaInfo->PubKey : nullptr;
    if (ppCert)
        *ppCert = pLeaf->pCert;
    if (ppCertCtx)
    {
        // The context is returned with a reference of its own, which the caller must release; the
        // other outputs carry none. Paths that end in a certificate without a context give null.
        if (pLeaf->pCertCtx && RTCrCertCtxRetain(pLeaf->pCertCtx) == UINT32_MAX)
            return VERR_CR_X509_INTERNAL_ERROR;
        *ppCertCtx = pLeaf->pCertCtx;
    }
    if (prcVerify)
        *prcVerify = pLeaf->rcVerify;
    return VINF_SUCCESS;
}


RTDECL(uint32_t) RTCrX509CertPathsGetPathLength(RTCRX509CERTPATHS hCertPaths, uint32_t iPath) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return UINT32_MAX;
    int rc = VINF_SUCCESS;
    RTCRX509CERTPATHNODE *pLeaf = rtCrX509CertPathsGetLeaf(pThis, iPath, &rc, VERR_CR_X509_INTERNAL_ERROR);
    // The sum is unsigned and counts both ends of the path. All failures, including an index out
    // of range, come back as UINT32_MAX.
    return pLeaf ? pLeaf->uDepth + 1u : UINT32_MAX;
}


// Returns the status stored in the path's last node, or the reason why the path could not be
// reached. Before validation this is VERR_CR_X509_NOT_VERIFIED, set when the node was made.
RTDECL(int) RTCrX509CertPathsGetPathVerifyResult(RTCRX509CERTPATHS hCertPaths, uint32_t iPath) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = VINF_SUCCESS;
    RTCRX509CERTPATHNODE *pLeaf = rtCrX509CertPathsGetLeaf(pThis, iPath, &rc, VERR_CR_X509_INTERNAL_ERROR);
    return pLeaf ? pLeaf->rcVerify : rc;
}


RTDECL(PCRTCRX509CERTIFICATE) RTCrX509CertPathsGetPathNodeCert(RTCRX509CERTPATHS hCertPaths, uint32_t iPath,
                                                               uint32_t iNode) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return nullptr;
    int rc = VINF_SUCCESS;
    RTCRX509CERTPATHNODE *pNode = rtCrX509CertPathsGetLeaf(pThis, iPath, &rc, VERR_CR_X509_INTERNAL_ERROR);
    // The depth is the highest valid node index, so an index equal to it is allowed and names the
    // target.
    if (!pNode || iNode > pNode->uDepth)
        return nullptr;
    // Nodes are numbered from the trusted end towards the target, while depths grow the other way.
    // On a path of depth 3, node 0 is the leaf itself, node 1 has depth 2 and is one step up, and
    // node 3 has depth 0, the target.
    uint32_t const uWanted = pNode->uDepth - iNode;
    while (pNode && pNode->uDepth > uWanted)
        pNode = pNode->pParent;
    // A trust anchor without a certificate also gives null, so null does not prove that the index
    // was wrong.
    return pNode ? pNode->pCert : nullptr;
}


/*
 * Dumping.
 */

static void rtCrX509CertPathsPrintf(PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    pfnPrintfV(pvUser, pszFormat, va);
    va_end(va);
}


static void rtCrX509CertPathsPrintIndent(PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser, uint32_t cch) RT_NOEXCEPT
{
    static const char s_szSpaces[] = "                          "; /* 26 */
    while (cch > 0)
    {
        // Wider indents are written in pieces of at most 26 spaces: an indent of 60 becomes 26, 26
        // and 8.
        uint32_t const cchRun = cch < sizeof(s_szSpaces) - 1 ? cch : (uint32_t)(sizeof(s_szSpaces) - 1);
        rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "%.*s", (int)cchRun, s_szSpaces);
        cch -= cchRun;
    }
}


/** Short keys of the "2.5.4.N" attribute types the dump knows. */
static const char *rtCrX509CertPathsShortKey(const char *pszObjId) RT_NOEXCEPT
{
    static const struct { uint16_t uNum; const char *pszKey; } s_aKeys[] =
    {
        {  3, "cn" }, {  4, "sn" }, {  5, "serialNumber" }, {  6, "c" }, {  7, "l" }, {  8, "st" },
        {  9, "street" }, { 10, "o" }, { 11, "ou" }, { 13, "description" }, { 15, "businessCategory" },
        { 16, "postalAddress" }, { 17, "postalCode" }, { 18, "postOfficeBox" }, { 20, "telephoneNumber" },
        { 26, "registeredAddress" }, { 31, "member" }, { 41, "name" }, { 42, "givenName" },
        { 43, "initials" }, { 45, "x500UniqueIdentifier" }, { 50, "uniqueMember" },
    };
    if (strncmp(pszObjId, "2.5.4.", 6) != 0)
        return nullptr;
    const char *psz = pszObjId + 6;
    size_t cDigits = 0;
    unsigned uNum = 0;
    // Reading stops after four digits, which keeps uNum small however long the text is, while a
    // fourth digit is still noticed and refused below.
    while (psz[cDigits] >= '0' && psz[cDigits] <= '9' && cDigits < 4)
        uNum = uNum * 10 + (unsigned)(psz[cDigits++] - '0');
    if (cDigits < 1 || cDigits > 3 || psz[cDigits] != '\0')
        return nullptr;
    for (auto const &Key : s_aKeys)
        if (Key.uNum == uNum)
            return Key.pszKey;
    return nullptr;
}


static void rtCrX509CertPathsDumpName(PCRTCRX509NAME pName, PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT
{
    // Each attribute is written as "/key=value", with those of one multi-valued component
    // following one another in the same form, so the output does not show where a component ends.
    for (uint32_t iRdn = 0; iRdn < pName->cItems; iRdn++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES pRdn = &pName->paItems[iRdn];
        for (uint32_t iAttr = 0; iAttr < pRdn->cItems; iAttr++)
        {
            PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr = &pRdn->paItems[iAttr];
            const char *pszKey = rtCrX509CertPathsShortKey(pAttr->Type.szObjId);
            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "/%s=", pszKey ? pszKey : pAttr->Type.szObjId);
            // The string member of the union is valid only for string values, so the type is
            // tested before it is read; other kinds show their tag.
            if (pAttr->Value.enmType != RTASN1TYPE_STRING)
                rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "<not-string: uTag=%#x>", pAttr->Value.u.Core.uTag);
            else if (pAttr->Value.u.String.pszUtf8)
                rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "%s", pAttr->Value.u.String.pszUtf8);
            else
            {
                // Without a converted UTF-8 string the raw content is used. It has a length but no
                // terminator to rely on, so it is validated and printed with cch as the bound.
                const char *pch = pAttr->Value.u.String.Asn1Core.uData.pch;
                uint32_t const cch = pAttr->Value.u.String.Asn1Core.cb;
                if (RT_FAILURE(RTStrValidateEncodingEx(pch, cch, 0)))
                {
                    for (uint32_t i = 0; i < cch; i++)
                    {
                        // The unsigned type matters: with a signed char, a byte such as 0xe9 would
                        // be widened to a negative number and printed with leading f digits
                        // instead of as \xe9.
                        uint8_t const b = (uint8_t)pch[i];
                        if (b >= 0x20 && b <= 0x7e)
                            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "%c", b);
                        else
                            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "\\x%02x", b);
                    }
                }
                else if (cch > 0)
                    rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "%.*s", (int)cch, pch);
            }
        }
    }
}


const char *rtCrX509CertPathsSourceText(uint8_t uSrc) RT_NOEXCEPT
{
    switch (uSrc)
    {
        case RTCRX509CERTPATHNODE_SRC_TARGET:           return "target";
        case RTCRX509CERTPATHNODE_SRC_UNTRUSTED_SET:    return "untrusted_set";
        case RTCRX509CERTPATHNODE_SRC_UNTRUSTED_ARRAY:  return "untrusted_array";
        case RTCRX509CERTPATHNODE_SRC_UNTRUSTED_STORE:  return "untrusted_store";
        case RTCRX509CERTPATHNODE_SRC_TRUSTED_STORE:    return "trusted_store";
        case RTCRX509CERTPATHNODE_SRC_TRUSTED_CERT:     return "trusted_cert";
        default:                                        return "invalid";
    }
}


static void rtCrX509CertPathsDumpPath(RTCRX509CERTPATHSINT *pThis, uint32_t iPath, RTCRX509CERTPATHNODE *pLeaf,
                                      uint32_t uVerbosity, PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT
{
    RT_NOREF(pThis);
    // The figure shown here is the depth, one less than the number of nodes that
    // RTCrX509CertPathsGetPathLength reports for the same path.
    rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "Path #%u: %s, %u deep, rcVerify=%Rrc\n", iPath,
                            RTCRX509CERTPATHNODE_SRC_IS_TRUSTED(pLeaf->uSrc) ? "trusted" : "untrusted",
                            pLeaf->uDepth, pLeaf->rcVerify);
    uint32_t cchIndent = 2;
    // Nodes are printed from the leaf back to the target, each indented two columns more than the
    // one before, so the target comes last and deepest.
    for (RTCRX509CERTPATHNODE *pNode = pLeaf; pNode; pNode = pNode->pParent, cchIndent += 2)
    {
        if (pNode->pCert)
        {
            rtCrX509CertPathsPrintIndent(pfnPrintfV, pvUser, cchIndent);
            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "Issuer : ");
            rtCrX509CertPathsDumpName(&pNode->pCert->TbsCertificate.Issuer, pfnPrintfV, pvUser);
            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "\n");
            rtCrX509CertPathsPrintIndent(pfnPrintfV, pvUser, cchIndent);
            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "Subject: ");
            rtCrX509CertPathsDumpName(&pNode->pCert->TbsCertificate.Subject, pfnPrintfV, pvUser);
            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "\n");
            // Level 3 adds the extensions and level 4 or more the whole certificate, which
            // contains them, so the higher level is tested first and the two are not printed
            // together.
            if (uVerbosity >= 4)
                RTAsn1Dump(&pNode->pCert->SeqCore, 0, cchIndent, pfnPrintfV, pvUser);
            else if (uVerbosity >= 3)
                RTAsn1Dump(&pNode->pCert->TbsCertificate.T3.Extensions.SeqCore, 0, cchIndent, pfnPrintfV, pvUser);
        }
        else if (pNode->pCertCtx && pNode->pCertCtx->pTaInfo)
        {
            PCRTCRTAFTRUSTANCHORINFO pTaInfo = pNode->pCertCtx->pTaInfo;
            rtCrX509CertPathsPrintIndent(pfnPrintfV, pvUser, cchIndent);
            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "Subject: ");
            rtCrX509CertPathsDumpName(&pTaInfo->CertPath.TaName, pfnPrintfV, pvUser);
            rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "\n");
            if (uVerbosity >= 4)
                RTAsn1Dump(&pTaInfo->SeqCore, 0, cchIndent, pfnPrintfV, pvUser);
        }
        rtCrX509CertPathsPrintIndent(pfnPrintfV, pvUser, cchIndent);
        rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "Source : %s\n", rtCrX509CertPathsSourceText(pNode->uSrc));
    }
}


RTDECL(int) RTCrX509CertPathsDumpOne(RTCRX509CERTPATHS hCertPaths, uint32_t iPath, uint32_t uVerbosity,
                                     PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfnPrintfV))
        return VERR_INVALID_POINTER;
    // Before a build the path count is 0, so this test answers VERR_NOT_FOUND for any index, where
    // the query functions would answer VERR_WRONG_ORDER.
    if (iPath >= pThis->cPaths)
        return VERR_NOT_FOUND;
    int rc = VINF_SUCCESS;
    RTCRX509CERTPATHNODE *pLeaf = rtCrX509CertPathsGetLeaf(pThis, iPath, &rc, VERR_CR_X509_CERTPATHS_INTERNAL_ERROR);
    if (!pLeaf)
        return rc;
    rtCrX509CertPathsDumpPath(pThis, iPath, pLeaf, uVerbosity, pfnPrintfV, pvUser);
    return VINF_SUCCESS;
}


RTDECL(int) RTCrX509CertPathsDumpAll(RTCRX509CERTPATHS hCertPaths, uint32_t uVerbosity,
                                     PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfnPrintfV))
        return VERR_INVALID_POINTER;
    // The header carries the object's status, so a dump after a failed build shows the reason
    // along with the paths that were finished by then. Before a build it reports 0 paths and the
    // function still succeeds.
    rtCrX509CertPathsPrintf(pfnPrintfV, pvUser, "%u paths, rc=%Rrc\n", pThis->cPaths, pThis->rc);
    uint32_t iPath = 0;
    for (RTCRX509CERTPATHNODE *pLeaf = pThis->pFirstPath; pLeaf; pLeaf = pLeaf->pNextPath, iPath++)
        rtCrX509CertPathsDumpPath(pThis, iPath, pLeaf, uVerbosity, pfnPrintfV, pvUser);
    return VINF_SUCCESS;
}
