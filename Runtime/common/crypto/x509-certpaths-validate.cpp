/*
 * Certificate paths: validation of the trusted paths by the basic path
 * validation of RFC 5280 section 6.1 - signature chain, validity time, name
 * chaining, name constraints (kept per general-name form), certificate
 * policies with the valid policy tree, policy mappings and constraints,
 * basic constraints, path length, key usage and unknown critical extensions.
 * The working state lives in the certificate-paths record and points into
 * the decoded certificates of the path; nothing is copied out of them.
 */
#include <nelk/crypto/x509-certpaths.h>
#include <nelk/mem.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include <cstring>

#include <algorithm>

#include "x509-certpaths-internal.h"

/** The anyPolicy certificate policy identifier. */
static const char g_szAnyPolicy[] = "2.5.29.32.0";
/** The emailAddress attribute type of distinguished names. */
static const char g_szEmailAddressAttr[] = "1.2.840.113549.1.9.1";

/** Most entries the permitted-subtrees array may hold. */
#define RTCRX509CPV_MAX_PERMITTED_SUBTREES  4095u

/** Most nodes the valid policy tree may hold: certificates that map each of their
 *  policies to all of them multiply the nodes by the policy count per certificate
 *  (seven policies over seven certificates made 823,543 nodes from 16 KB). */
#define RTCRX509CPV_MAX_POLICY_NODES        4096u


// Compares the object identifier with the dotted anyPolicy string, and only an exact match counts.
// The policy code below relies on this test in each place where anyPolicy is treated differently
// from an ordinary policy.
static bool rtCrX509CpvIsAnyPolicy(PCRTASN1OBJID pObjId) RT_NOEXCEPT
{
    return RTAsn1ObjId_CompareWithString(pObjId, g_szAnyPolicy) == 0;
}


/*
 * The valid policy tree.
 */

/** Appends @a pNode to @a pList through its link @a pLink. */
static void rtCrX509CpvListAppend(RTCRX509CERTPATHSPOLICYLIST *pList, RTCRX509CERTPATHSPOLICYNODE *pNode,
                                  RTCRX509CERTPATHSPOLICYLINK RTCRX509CERTPATHSPOLICYNODE::*pLink) RT_NOEXCEPT
{
    (pNode->*pLink).pPrev = pList->pTail;
    (pNode->*pLink).pNext = nullptr;
    // The tail link decides the case: an empty list has no tail, so the node also becomes the
    // head.
    if (pList->pTail)
        (pList->pTail->*pLink).pNext = pNode;
    else
        pList->pHead = pNode;
    pList->pTail = pNode;
}


// Unlinks a node from one of the two lists it sits on; the member pointer picks the list, Sibling
// for the parent's children or InDepth for the nodes of one depth. The node's own links are left
// as they were, so a caller that goes on walking must have read the next pointer before.
static void rtCrX509CpvListRemove(RTCRX509CERTPATHSPOLICYLIST *pList, RTCRX509CERTPATHSPOLICYNODE *pNode,
                                  RTCRX509CERTPATHSPOLICYLINK RTCRX509CERTPATHSPOLICYNODE::*pLink) RT_NOEXCEPT
{
    // A missing neighbour means the node was at that end of the list, so the head or the tail of
    // the list itself moves instead of a neighbour's link.
    RTCRX509CERTPATHSPOLICYNODE *pPrev = (pNode->*pLink).pPrev;
    RTCRX509CERTPATHSPOLICYNODE *pNext = (pNode->*pLink).pNext;
    if (pPrev)
        (pPrev->*pLink).pNext = pNext;
    else
        pList->pHead = pNext;
    if (pNext)
        (pNext->*pLink).pPrev = pPrev;
    else
        pList->pTail = pPrev;
}


// Makes a node and hooks it into both structures that have to agree: the children of its parent
// and the list of its depth. Without a parent it becomes the root. It returns NULL with pThis->rc
// already set, so callers just pass the failure on. The policy and qualifier pointers are stored
// as given, so what they point to must outlive the tree.
static RTCRX509CERTPATHSPOLICYNODE *rtCrX509CpvPolicyNodeCreate(RTCRX509CERTPATHSINT *pThis,
                                                               RTCRX509CERTPATHSPOLICYNODE *pParent, uint32_t uDepth,
                                                               PCRTASN1OBJID pValidPolicy,
                                                               PCRTCRX509POLICYQUALIFIERINFOS pQualifiers,
                                                               PCRTASN1OBJID pExpectedPolicy) RT_NOEXCEPT
{
    // The count is tested before the allocation, so node 4096 is still made and the request after
    // it is refused. Every creation goes through here, which is what makes the limit hold for the
    // whole tree.
    if (pThis->Val.cPolicyNodes >= RTCRX509CPV_MAX_POLICY_NODES)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY, "The valid policy tree reached its limit of %u nodes",
                                  RTCRX509CPV_MAX_POLICY_NODES);
        return nullptr;
    }
    // The zeroed allocation matters: the child list, the extra expected policies with their count,
    // and the replaced-by-mapping flag all start out empty and are not set below.
    RTCRX509CERTPATHSPOLICYNODE *pNode = (RTCRX509CERTPATHSPOLICYNODE *)RTMemAllocZ(sizeof(*pNode));
    if (!pNode)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY, "Failed to allocate %zu bytes for %s",
                                  sizeof(*pNode), "policy tree node");
        return nullptr;
    }
    pNode->pParent              = pParent;
    pNode->uDepth               = uDepth;
    pNode->pValidPolicy         = pValidPolicy;
    pNode->pPolicyQualifiers    = pQualifiers;
    pNode->pExpectedPolicyFirst = pExpectedPolicy;
    if (pParent)
        rtCrX509CpvListAppend(&pParent->Children, pNode, &RTCRX509CERTPATHSPOLICYNODE::Sibling);
    else
        pThis->Val.pValidPolicyTree = pNode;
    // uDepth indexes an array with cDepth + 1 entries, so it may not exceed the depth of the path
    // being validated.
    rtCrX509CpvListAppend(&pThis->Val.paValidPolicyDepthLists[uDepth], pNode, &RTCRX509CERTPATHSPOLICYNODE::InDepth);
    pThis->Val.cPolicyNodes++;
    return pNode;
}


// Takes one node out of its parent's children and its depth list, then frees it. The node must
// have no children left, because their pParent would point to freed memory; the subtree deletion
// removes them first, and the pruning picks childless nodes. Deleting the root sets
// pValidPolicyTree to NULL, which the later checks read as having no valid policy.
static void rtCrX509CpvPolicyNodeDelete(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHSPOLICYNODE *pNode) RT_NOEXCEPT
{
    if (pNode->pParent)
        rtCrX509CpvListRemove(&pNode->pParent->Children, pNode, &RTCRX509CERTPATHSPOLICYNODE::Sibling);
    else
        pThis->Val.pValidPolicyTree = nullptr;
    rtCrX509CpvListRemove(&pThis->Val.paValidPolicyDepthLists[pNode->uDepth], pNode, &RTCRX509CERTPATHSPOLICYNODE::InDepth);

    // The array of additional expected policies belongs to the node, while the object identifiers
    // its entries point to do not.
    RTMemFree(pNode->papMoreExpectedPolicySet);
    RTMemFree(pNode);
    pThis->Val.cPolicyNodes--;
}


/** Deletes @a pNode with all its descendants. */
static void rtCrX509CpvPolicySubtreeDelete(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHSPOLICYNODE *pNode) RT_NOEXCEPT
{
    // Each recursive call unlinks the child it was given, so the head moves on until the list is
    // empty. The recursion goes no deeper than the tree, that is, the number of certificates in
    // the path.
    while (pNode->Children.pHead)
        rtCrX509CpvPolicySubtreeDelete(pThis, pNode->Children.pHead);
    rtCrX509CpvPolicyNodeDelete(pThis, pNode);
}


/** Deletes, from depth @a iDepth down to 0, every node without children. */
static void rtCrX509CpvPolicyTreePrune(RTCRX509CERTPATHSINT *pThis, uint32_t iDepth) RT_NOEXCEPT
{
    // Going from deep to shallow makes one pass enough: when the last child of a node is deleted,
    // that node has become childless by the time its own depth is visited. If this reaches the
    // root, the whole tree is gone.
    for (;;)
    {
        RTCRX509CERTPATHSPOLICYNODE *pNode = pThis->Val.paValidPolicyDepthLists[iDepth].pHead;
        while (pNode)
        {
            // The next node is read first because the current one may be freed in the next step.
            RTCRX509CERTPATHSPOLICYNODE *pNext = pNode->InDepth.pNext;
            if (!pNode->Children.pHead)
                rtCrX509CpvPolicyNodeDelete(pThis, pNode);
            pNode = pNext;
        }
        if (iDepth == 0)
            break;
        iDepth--;
    }
}


// Frees all nodes depth by depth, without unlinking them one at a time. The array of depth lists
// stays allocated and its lists are emptied, so that the lists can still be read, and found empty,
// while the rest of the path is processed.
static void rtCrX509CpvPolicyTreeDestroy(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    if (pThis->Val.paValidPolicyDepthLists)
    {
        // There are cDepth + 1 lists, since depth 0 holds the root: a path with three certificates
        // below its anchor has lists 0 to 3.
        uint32_t iDepth = pThis->Val.cDepth + 1;
        while (iDepth-- > 0)
        {
            RTCRX509CERTPATHSPOLICYNODE *pNode = pThis->Val.paValidPolicyDepthLists[iDepth].pHead;
            while (pNode)
            {
                RTCRX509CERTPATHSPOLICYNODE *pNext = pNode->InDepth.pNext;
                RTMemFree(pNode->papMoreExpectedPolicySet);
                RTMemFree(pNode);
                pNode = pNext;
            }
            pThis->Val.paValidPolicyDepthLists[iDepth].pHead = nullptr;
            pThis->Val.paValidPolicyDepthLists[iDepth].pTail = nullptr;
        }
    }
    pThis->Val.pValidPolicyTree = nullptr;
    pThis->Val.cPolicyNodes     = 0;
}


// Tells whether a policy is in the expected policy set of a node. The set is kept in two parts:
// the first entry is in the node itself and is there from its creation, further ones come from
// policy mappings and sit in the array.
static bool rtCrX509CpvPolicyNodeExpects(RTCRX509CERTPATHSPOLICYNODE const *pNode, PCRTASN1OBJID pPolicy) RT_NOEXCEPT
{
    if (RTAsn1ObjId_Compare(pNode->pExpectedPolicyFirst, pPolicy) == 0)
        return true;
    for (uint32_t i = 0; i < pNode->cMoreExpectedPolicySet; i++)
        if (RTAsn1ObjId_Compare(pNode->papMoreExpectedPolicySet[i], pPolicy) == 0)
            return true;
    return false;
}


// Looks at the valid policy of the direct children only. The anyPolicy step uses it so as not to
// add a second child for a policy that the certificate also lists by name.
static bool rtCrX509CpvPolicyNodeHasChildWith(RTCRX509CERTPATHSPOLICYNODE const *pNode, PCRTASN1OBJID pPolicy) RT_NOEXCEPT
{
    for (RTCRX509CERTPATHSPOLICYNODE const *pChild = pNode->Children.pHead; pChild; pChild = pChild->Sibling.pNext)
        if (RTAsn1ObjId_Compare(pChild->pValidPolicy, pPolicy) == 0)
            return true;
    return false;
}


// Releases all working state of a validation and zeroes the record, so that it can be called again
// or followed by a new path. The Init step calls it first, which means the state of the last
// validated path stays allocated until the next validation or another call of this method.
void rtCrX509CpvCleanup(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    // The nodes are reached through the depth lists, so they have to go before the array of lists
    // is freed.
    rtCrX509CpvPolicyTreeDestroy(pThis);
    RTMemFree(pThis->Val.paValidPolicyDepthLists);
    // Only the pointer arrays are freed here; the subtrees they refer to belong to the decoded
    // certificates or to the initial sets.
    RTMemFree(pThis->Val.papPermittedSubtrees);
    RTMemFree(pThis->Val.papExcludedSubtrees);
    rtCrX509NcIndexDestroy(pThis->Val.pPermittedIndex);
    rtCrX509NcIndexDestroy(pThis->Val.pExcludedIndex);
    memset(&pThis->Val, 0, sizeof(pThis->Val));
}


/*
 * Name constraints.
 */

/** Lists of up to this many bases are searched base by base; longer ones through an index. */
#define RTCRX509CPV_NC_LINEAR_MAX           8u

/** Drops the index of the permitted bases (the list changed). */
static void rtCrX509CpvPermittedChanged(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    // Clearing the made flag along with the pointer lets the next name check build a new index.
    // With the flag left set, a long list would be searched one base at a time from then on.
    rtCrX509NcIndexDestroy(pThis->Val.pPermittedIndex);
    pThis->Val.pPermittedIndex     = nullptr;
    pThis->Val.fPermittedIndexMade = false;
}


/** Drops the index of the excluded bases (a list was added). */
static void rtCrX509CpvExcludedChanged(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    rtCrX509NcIndexDestroy(pThis->Val.pExcludedIndex);
    pThis->Val.pExcludedIndex     = nullptr;
    pThis->Val.fExcludedIndexMade = false;
}


/** The index of the permitted bases when there are many, else NULL (also when
 *  memory runs out: the caller then searches the list). */
static RTCRX509NCINDEX *rtCrX509CpvPermittedIndex(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    if (!pThis->Val.fPermittedIndexMade)
    {
        // The flag is set before the attempt, so a short list or a failed allocation is also
        // remembered and not tried again for each name. Only a change of the list clears it.
        pThis->Val.fPermittedIndexMade = true;
        uint32_t const c = pThis->Val.cPermittedSubtrees;
        if (c > RTCRX509CPV_NC_LINEAR_MAX)
        {
            PCRTCRX509GENERALNAME *papBases = (PCRTCRX509GENERALNAME *)RTMemTmpAlloc(c * sizeof(papBases[0]));
            if (papBases)
            {
                for (uint32_t i = 0; i < c; i++)
                    papBases[i] = &pThis->Val.papPermittedSubtrees[i]->Base;
                // The temporary array is freed right after this call while the index lives on, so
                // the index may rely on the bases themselves but not on this array.
                pThis->Val.pPermittedIndex = rtCrX509NcIndexCreate(papBases, c);
                RTMemTmpFree(papBases);
            }
        }
    }
    return pThis->Val.pPermittedIndex;
}


/** The index of the excluded bases of all sets when there are many, else NULL. */
static RTCRX509NCINDEX *rtCrX509CpvExcludedIndex(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    // Works like the index of the permitted bases, except that the bases are spread over several
    // sets. They are counted over all sets first, since the limit of 8 applies to the sum: three
    // sets of three bases give 9 and get an index.
    if (!pThis->Val.fExcludedIndexMade)
    {
        pThis->Val.fExcludedIndexMade = true;
        size_t c = 0;
        for (uint32_t iSet = 0; iSet < pThis->Val.cExcludedSubtrees; iSet++)
            c += pThis->Val.papExcludedSubtrees[iSet]->cItems;
        if (c > RTCRX509CPV_NC_LINEAR_MAX)
        {
            PCRTCRX509GENERALNAME *papBases = (PCRTCRX509GENERALNAME *)RTMemTmpAlloc(c * sizeof(papBases[0]));
            if (papBases)
            {
                // One running position over all sets flattens them into the array; it ends at the
                // c counted above, as both loops go over the same sets.
                size_t i = 0;
                for (uint32_t iSet = 0; iSet < pThis->Val.cExcludedSubtrees; iSet++)
                {
                    PCRTCRX509GENERALSUBTREES const pSet = pThis->Val.papExcludedSubtrees[iSet];
                    for (uint32_t j = 0; j < pSet->cItems; j++)
                        papBases[i++] = &pSet->paItems[j].Base;
                }
                pThis->Val.pExcludedIndex = rtCrX509NcIndexCreate(papBases, c);
                RTMemTmpFree(papBases);
            }
        }
    }
    return pThis->Val.pExcludedIndex;
}


/** Tests a subtree before it enters the permitted state. */
static bool rtCrX509CpvCheckSubtree(RTCRX509CERTPATHSINT *pThis, PCRTCRX509GENERALSUBTREE pSubtree) RT_NOEXCEPT
{
    // The choice has to lie strictly between the two end markers of the enumeration. The form bits
    // and the matching that follow depend on a known form.
    if (   pSubtree->Base.enmChoice <= RTCRX509GENERALNAMECHOICE_INVALID
        || pSubtree->Base.enmChoice >= RTCRX509GENERALNAMECHOICE_END)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_UNEXP_GENERAL_SUBTREE_CHOICE,
                                  "Unexpected GeneralSubtree choice %#x", (unsigned)pSubtree->Base.enmChoice);
        return false;
    }
    // RFC 5280 fixes the minimum at 0 and wants the maximum absent. A minimum that is present with
    // the value 0 is therefore accepted, any other value is refused.
    if (RTASN1CORE_IS_PRESENT(&pSubtree->Minimum.Asn1Core) && pSubtree->Minimum.uValue.u != 0)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_UNEXP_GENERAL_SUBTREE_MIN,
                                  "Unexpected GeneralSubtree Minimum value: %#llx",
                                  (unsigned long long)pSubtree->Minimum.uValue.u);
        return false;
    }
    // Here presence alone is the error, whatever the value, unlike with the minimum above.
    if (RTASN1CORE_IS_PRESENT(&pSubtree->Maximum.Asn1Core))
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_UNEXP_GENERAL_SUBTREE_MAX,
                                  "Unexpected GeneralSubtree Maximum value: %#llx",
                                  (unsigned long long)pSubtree->Maximum.uValue.u);
        return false;
    }
    return true;
}


/** A growable array of permitted subtree pointers. */
typedef struct RTCRX509CPVSUBTREEARRAY
{
    // Entries in use; appending at this position needs c to be below cAlloc.
    uint32_t                    c;
    // Entries the array has room for, a multiple of 16 when grown by the method below.
    uint32_t                    cAlloc;
    // The array is owned by whoever holds this structure, and the subtrees behind the pointers are
    // not.
    PCRTCRX509GENERALSUBTREE   *pap;
} RTCRX509CPVSUBTREEARRAY;


/** Makes room for @a cAdd more entries: sizes are multiples of 16, at most 4095. */
static bool rtCrX509CpvSubtreesGrow(RTCRX509CERTPATHSINT *pThis, RTCRX509CPVSUBTREEARRAY *pArray, uint32_t cAdd) RT_NOEXCEPT
{
    // The sum is made in 64 bits so that two large 32-bit counts cannot wrap around to a small
    // number and skip the growth.
    uint64_t const cWanted = (uint64_t)pArray->c + cAdd;
    if (cWanted <= pArray->cAlloc)
        return true;
    // Rounds up to the next multiple of 16: 17 wanted entries give 32. As the limit of 4095 is
    // compared with the rounded size, 4080 entries still fit, while 4081 would round to 4096 and
    // are refused.
    uint64_t const cNew = (cWanted + 15) & ~(uint64_t)15;
    if (cNew > RTCRX509CPV_MAX_PERMITTED_SUBTREES)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY, "Too many permitted subtrees: %u (cur %u)",
                                  (unsigned)RT_MIN(cNew, (uint64_t)UINT32_MAX), pArray->c);
        return false;
    }
    // On failure the structure is left untouched, so the old array is still valid and still has to
    // be freed by its owner.
    void *pvNew = RTMemRealloc(pArray->pap, (size_t)cNew * sizeof(pArray->pap[0]));
    if (!pvNew)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY,
                                  "Error growing subtrees pointer array from %u to %u elements",
                                  pArray->cAlloc, (unsigned)cNew);
        return false;
    }
    pArray->pap    = (PCRTCRX509GENERALSUBTREE *)pvNew;
    pArray->cAlloc = (uint32_t)cNew;
    return true;
}


// Adds one pointer and grows the array when it is full. On failure the array keeps its earlier
// entries, and pThis->rc says why.
static bool rtCrX509CpvSubtreesAppend(RTCRX509CERTPATHSINT *pThis, RTCRX509CPVSUBTREEARRAY *pArray,
                                      PCRTCRX509GENERALSUBTREE pSubtree) RT_NOEXCEPT
{
    if (!rtCrX509CpvSubtreesGrow(pThis, pArray, 1))
        return false;
    pArray->pap[pArray->c++] = pSubtree;
    return true;
}


/** Bit of a general-name form in RTCRX509CERTPATHSVALSTATE::fPermittedForms. */
static uint32_t rtCrX509CpvFormBit(RTCRX509GENERALNAMECHOICE enmChoice) RT_NOEXCEPT
{
    // The range test keeps the shift within 32 bits; the cast also turns a negative value into a
    // large one that fails it. A result of 0 means that the form is not tracked.
    return (unsigned)enmChoice < 32 ? RT_BIT_32((unsigned)enmChoice) : 0;
}


/** Adds a list to the (so far unconstrained or initial) permitted state. */
static bool rtCrX509CpvAddPermittedSubtrees(RTCRX509CERTPATHSINT *pThis, PCRTCRX509GENERALSUBTREES pSubtrees) RT_NOEXCEPT
{
    // A list that is present but empty permits no name at all, which no entry in the array could
    // express, so it has its own flag. Certificates in a path do not get here with an empty list,
    // because the caller skips those; an initial set can.
    if (pSubtrees->cItems == 0)
    {
        pThis->Val.fNoPermittedSubtrees = true;
        return true;
    }
    // Works on a local copy of the array fields, starting from what the state already holds, since
    // growing may move the array.
    RTCRX509CPVSUBTREEARRAY Array = { pThis->Val.cPermittedSubtrees, pThis->Val.cPermittedSubtreesAlloc,
                                      pThis->Val.papPermittedSubtrees };
    bool fOk = rtCrX509CpvSubtreesGrow(pThis, &Array, pSubtrees->cItems);
    for (uint32_t i = 0; fOk && i < pSubtrees->cItems; i++)
    {
        PCRTCRX509GENERALSUBTREE pSubtree = &pSubtrees->paItems[i];
        fOk = rtCrX509CpvCheckSubtree(pThis, pSubtree);
        if (fOk)
        {
            // No growth is needed here, as room for the whole list was made before the loop.
            Array.pap[Array.c++] = pSubtree;
            pThis->Val.fPermittedForms |= rtCrX509CpvFormBit(pSubtree->Base.enmChoice);
        }
    }
    // Written back on failure too: the growth may already have freed the old array, and the state
    // must not keep pointing to it.
    pThis->Val.cPermittedSubtrees      = Array.c;
    pThis->Val.cPermittedSubtreesAlloc = Array.cAlloc;
    pThis->Val.papPermittedSubtrees    = Array.pap;
    rtCrX509CpvPermittedChanged(pThis);
    return fOk;
}


// Excluded subtrees only ever accumulate, so whole sets are collected and nothing is intersected.
// One pointer per set is stored, and the set itself stays in the certificate or the initial
// settings.
static bool rtCrX509CpvAddExcludedSubtrees(RTCRX509CERTPATHSINT *pThis, PCRTCRX509GENERALSUBTREES pSubtrees) RT_NOEXCEPT
{
    uint32_t const cCur = pThis->Val.cExcludedSubtrees;
    // No allocated size is stored. The array grows by 16 exactly when the count is a multiple of
    // 16, so entries 0, 16 and 32 each trigger a reallocation. This works because sets are added
    // one at a time and are not removed singly.
    if ((cCur % 16) == 0)
    {
        void *pvNew = RTMemRealloc(pThis->Val.papExcludedSubtrees, (cCur + 16) * sizeof(pThis->Val.papExcludedSubtrees[0]));
        if (!pvNew)
        {
            pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY, "Error growing subtrees pointer array to %u elements",
                                      cCur + 16);
            return false;
        }
        pThis->Val.papExcludedSubtrees = (PCRTCRX509GENERALSUBTREES *)pvNew;
    }
    pThis->Val.papExcludedSubtrees[pThis->Val.cExcludedSubtrees++] = pSubtrees;
    rtCrX509CpvExcludedChanged(pThis);
    return true;
}


/**
 * Intersects the permitted state with a certificate's permitted subtrees
 * (RFC 5280 6.1.4 (g)(i)), form by form: a form the new list names is cut down
 * to what both allow (or taken over when it was not constrained before); a form
 * the new list does not name keeps its subtrees.  A form may end up with no
 * subtree at all, after which no name of that form is permitted.
 */
static bool rtCrX509CpvIntersectPermittedSubtrees(RTCRX509CERTPATHSINT *pThis, PCRTCRX509GENERALSUBTREES pSubtrees) RT_NOEXCEPT
{
    // Once nothing is permitted, no further list can permit anything again.
    if (pThis->Val.fNoPermittedSubtrees)
        return true;
    // An empty array alone does not mean unconstrained. Two permitted lists for unrelated DNS
    // domains intersect to no entries, but the bit of the DNS form stays set; without the second
    // test the next list would be taken over and would permit names again.
    if (pThis->Val.cPermittedSubtrees == 0 && pThis->Val.fPermittedForms == 0)
        return rtCrX509CpvAddPermittedSubtrees(pThis, pSubtrees);

    // The result is built in a new array while the old state stays in place, because the old
    // entries are read until the end and must survive a failure.
    uint32_t const                  cOld     = pThis->Val.cPermittedSubtrees;
    PCRTCRX509GENERALSUBTREE *const papOld   = pThis->Val.papPermittedSubtrees;
    uint32_t const                  fOldForms = pThis->Val.fPermittedForms;
    uint32_t                        fNewForms = 0;
    RTCRX509CPVSUBTREEARRAY         New      = { 0, 0, nullptr };
    bool                            fOk      = true;

    /* Long lists on both sides: the old subtrees that may relate to a new one come from
       an index (each new one was compared with every old one). */
    RTCRX509NCRELINDEX *pRel = nullptr;
    // The index pays off only when both lists have more than 8 entries. If it cannot be made, pRel
    // stays NULL and the loop below compares with all old entries, with the same result.
    if (cOld > RTCRX509CPV_NC_LINEAR_MAX && pSubtrees->cItems > RTCRX509CPV_NC_LINEAR_MAX)
    {
        PCRTCRX509GENERALNAME *papBases = (PCRTCRX509GENERALNAME *)RTMemTmpAlloc(cOld * sizeof(papBases[0]));
        if (papBases)
        {
            for (uint32_t i = 0; i < cOld; i++)
                papBases[i] = &papOld[i]->Base;
            pRel = rtCrX509NcRelIndexCreate(papBases, cOld);
            RTMemTmpFree(papBases);
        }
    }

    for (uint32_t iNew = 0; fOk && iNew < pSubtrees->cItems; iNew++)
    {
        PCRTCRX509GENERALSUBTREE pNew = &pSubtrees->paItems[iNew];
        fOk = rtCrX509CpvCheckSubtree(pThis, pNew);
        if (!fOk)
            break;
        RTCRX509GENERALNAMECHOICE const enmChoice = pNew->Base.enmChoice;
        uint32_t const fBit = rtCrX509CpvFormBit(enmChoice);
        fNewForms |= fBit;
        // No earlier list has named this form, so there is nothing to intersect with and the new
        // subtree is taken over as it is. fOldForms does not change in the loop, so several new
        // subtrees of one form all get in this way.
        if (!(fOldForms & fBit))
        {
            fOk = rtCrX509CpvSubtreesAppend(pThis, &New, pNew);
            continue;
        }
        // Several old subtrees may cover the same new one; the flag makes sure that the new one is
        // added just once.
        bool            fNewKept = false;
        uint32_t        cCands   = cOld;
        // Without a candidate list, iCand itself is the position in the old array; with one, it
        // selects the position from that list.
        uint32_t const *paiCands = pRel ? rtCrX509NcRelIndexCandidates(pRel, &pNew->Base, &cCands) : nullptr;
        if (!paiCands)
            cCands = cOld;

        // For each pair of the same form the narrower subtree survives. With an old subtree for a
        // DNS domain and a new one for a subdomain, the new one is kept; the other way round, the
        // old one is. Unrelated subtrees add nothing, which is how a form can end up empty.
        for (uint32_t iCand = 0; fOk && iCand < cCands; iCand++)
        {
            PCRTCRX509GENERALSUBTREE pOld = papOld[paiCands ? paiCands[iCand] : iCand];
            if (pOld->Base.enmChoice != enmChoice)
                continue;
            // Equal subtrees are settled first, with the old entry standing for both, so that the
            // pair is not also handled as one covering the other.
            if (RTCrX509GeneralSubtree_Compare(pOld, pNew) == 0)
            {
                if (!fNewKept)
                {
                    fNewKept = true;
                    fOk = rtCrX509CpvSubtreesAppend(pThis, &New, pOld);
                }
            }
            else if (RTCrX509GeneralSubtree_ConstraintMatch(pOld, pNew))
            {
                if (!fNewKept)
                {
                    fNewKept = true;
                    fOk = rtCrX509CpvSubtreesAppend(pThis, &New, pNew);
                }
            }
            else if (RTCrX509GeneralSubtree_ConstraintMatch(pNew, pOld))
                fOk = rtCrX509CpvSubtreesAppend(pThis, &New, pOld);
        }
    }

    rtCrX509NcRelIndexDestroy(pRel);

    /* Forms the new list does not name stay as they were. */
    for (uint32_t iOld = 0; fOk && iOld < cOld; iOld++)
        if (!(fNewForms & rtCrX509CpvFormBit(papOld[iOld]->Base.enmChoice)))
            fOk = rtCrX509CpvSubtreesAppend(pThis, &New, papOld[iOld]);

    // Only the unfinished new array is dropped; the state still holds the old one, which the
    // cleanup frees.
    if (!fOk)
    {
        RTMemFree(New.pap);
        return false;
    }
    // The new array holds copies of the pointers, so the old array can go now.
    RTMemFree(papOld);
    pThis->Val.papPermittedSubtrees    = New.pap;
    pThis->Val.cPermittedSubtrees      = New.c;
    pThis->Val.cPermittedSubtreesAlloc = New.cAlloc;
    // The bits are combined even if no subtree of a form is left. That is what makes a name of
    // such a form fail later instead of passing as unconstrained.
    pThis->Val.fPermittedForms         = fOldForms | fNewForms;
    rtCrX509CpvPermittedChanged(pThis);
    return true;
}


/** Tells whether a subtree base covers a name of the caller's kind. */
typedef bool FNRTCRX509CPVMATCH(PCRTCRX509GENERALNAME pBase, void const *pvName);

// Adapter for names that are already in general-name form, such as alternative names and the
// e-mail names built from a subject.
static bool rtCrX509CpvMatchGeneralName(PCRTCRX509GENERALNAME pBase, void const *pvName) RT_NOEXCEPT
{
    return RTCrX509GeneralName_ConstraintMatch(pBase, (PCRTCRX509GENERALNAME)pvName);
}


// Adapter for a subject, which is a plain distinguished name without a general-name wrapper. The
// form and the pointer have to be checked here before the name inside the base is used.
static bool rtCrX509CpvMatchDirName(PCRTCRX509GENERALNAME pBase, void const *pvName) RT_NOEXCEPT
{
    return pBase->enmChoice == RTCRX509GENERALNAMECHOICE_DIRECTORYNAME
        && pBase->u.pT4
        && RTCrX509Name_ConstraintMatch(&pBase->u.pT4->DirectoryName, (PCRTCRX509NAME)pvName);
}


/** Whether a name of form @a enmForm passes the permitted state: names of a form no
 *  permitted list has named pass; others need a matching subtree (searched from the last). */
static bool rtCrX509CpvIsPermitted(RTCRX509CERTPATHSINT *pThis, RTCRX509GENERALNAMECHOICE enmForm,
                                   FNRTCRX509CPVMATCH *pfnMatch, void const *pvName) RT_NOEXCEPT
{
    // This test is what separates an unconstrained form from one whose subtrees have all been cut
    // away: the first passes here, the second goes on and finds no match.
    if (!(pThis->Val.fPermittedForms & rtCrX509CpvFormBit(enmForm)))
        return true;
    // The function pointer also tells which kind of name pvName is. Whatever is not the
    // directory-name matcher is taken for a general name, so a third matcher would need its own
    // case here and in the search of the excluded sets.
    RTCRX509NCINDEX *pIndex = rtCrX509CpvPermittedIndex(pThis);
    if (pIndex)
        return pfnMatch == rtCrX509CpvMatchDirName
             ? rtCrX509NcIndexMatchDirName(pIndex, (PCRTCRX509NAME)pvName)
             : rtCrX509NcIndexMatchGeneralName(pIndex, (PCRTCRX509GENERALNAME)pvName);
    uint32_t i = pThis->Val.cPermittedSubtrees;
    while (i-- > 0)
        if (pfnMatch(&pThis->Val.papPermittedSubtrees[i]->Base, pvName))
            return true;
    return false;
}


/** Whether some subtree of some excluded set (sets and subtrees from the last) covers the name. */
static bool rtCrX509CpvIsExcluded(RTCRX509CERTPATHSINT *pThis, FNRTCRX509CPVMATCH *pfnMatch, void const *pvName) RT_NOEXCEPT
{
    // The form needs no test in this method, unlike with the permitted state: having no excluded
    // base of a form simply leads to no match.
    RTCRX509NCINDEX *pIndex = rtCrX509CpvExcludedIndex(pThis);
    if (pIndex)
        return pfnMatch == rtCrX509CpvMatchDirName
             ? rtCrX509NcIndexMatchDirName(pIndex, (PCRTCRX509NAME)pvName)
             : rtCrX509NcIndexMatchGeneralName(pIndex, (PCRTCRX509GENERALNAME)pvName);
    uint32_t iSet = pThis->Val.cExcludedSubtrees;
    while (iSet-- > 0)
    {
        PCRTCRX509GENERALSUBTREES pSet = pThis->Val.papExcludedSubtrees[iSet];
        uint32_t i = pSet->cItems;
        while (i-- > 0)
            if (pfnMatch(&pSet->paItems[i].Base, pvName))
                return true;
    }
    return false;
}


// A name has to be permitted and must not be excluded, so an exclusion wins over a permitted
// subtree that covers the same name.
static bool rtCrX509CpvIsGeneralNameAllowed(RTCRX509CERTPATHSINT *pThis, PCRTCRX509GENERALNAME pName) RT_NOEXCEPT
{
    return rtCrX509CpvIsPermitted(pThis, pName->enmChoice, rtCrX509CpvMatchGeneralName, pName)
        && !rtCrX509CpvIsExcluded(pThis, rtCrX509CpvMatchGeneralName, pName);
}


/** The e-mail address attributes of a subject answer to the rfc822Name
 *  constraints (RFC 5280 4.2.1.10). */
static bool rtCrX509CpvAreSubjectEmailsPermitted(RTCRX509CERTPATHSINT *pThis, PCRTCRX509NAME pSubject) RT_NOEXCEPT
{
    // A subject is a sequence of RDNs that can each hold several attributes, hence the two loops.
    // All e-mail attributes have to pass, and a subject without one passes.
    for (uint32_t iRdn = 0; iRdn < pSubject->cItems; iRdn++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES pRdn = &pSubject->paItems[iRdn];
        for (uint32_t iAttr = 0; iAttr < pRdn->cItems; iAttr++)
        {
            PCRTCRX509ATTRIBUTETYPEANDVALUE pAttr = &pRdn->paItems[iAttr];
            if (RTAsn1ObjId_CompareWithString(&pAttr->Type, g_szEmailAddressAttr) != 0)
                continue;
            // An e-mail attribute that is not a string cannot be matched against the constraints,
            // so the subject is refused instead of skipping the attribute.
            if (pAttr->Value.enmType != RTASN1TYPE_STRING)
                return false;
            RTCRX509GENERALNAME Name;
            // A temporary general name is wrapped around the attribute's string, so that the same
            // permitted and excluded checks can be used. It only borrows the string and is not
            // kept.
            memset(&Name, 0, sizeof(Name));
            Name.enmChoice      = RTCRX509GENERALNAMECHOICE_RFC822;
            Name.u.pT1_Rfc822   = (PRTASN1STRING)&pAttr->Value.u.String;
            if (!rtCrX509CpvIsGeneralNameAllowed(pThis, &Name))
                return false;
        }
    }
    return true;
}


// Checks the subject and all alternative names of a certificate against the state gathered from
// the certificates above it. The certificate's own name constraints are added later, when the next
// step is prepared, so they do not apply to its own names.
static bool rtCrX509CpvCheckNameConstraints(RTCRX509CERTPATHSINT *pThis, PCRTCRX509CERTIFICATE pCert) RT_NOEXCEPT
{
    // This state refuses a certificate before any name is looked at, even one that carries no
    // names.
    if (pThis->Val.fNoPermittedSubtrees)
    {
        pThis->rc = RTErrInfoSet(pThis->pErrInfo, VERR_CR_X509_CPV_NO_PERMITTED_NAMES, "No permitted subtrees");
        return false;
    }

    PCRTCRX509NAME pSubject = &pCert->TbsCertificate.Subject;
    // An empty subject has nothing to match and is skipped; such a certificate is then judged by
    // its alternative names.
    if (pSubject->cItems > 0)
    {
        if (   !rtCrX509CpvIsPermitted(pThis, RTCRX509GENERALNAMECHOICE_DIRECTORYNAME, rtCrX509CpvMatchDirName, pSubject)
            || rtCrX509CpvIsExcluded(pThis, rtCrX509CpvMatchDirName, pSubject)
            || !rtCrX509CpvAreSubjectEmailsPermitted(pThis, pSubject))
        {
            pThis->rc = RTErrInfoSet(pThis->pErrInfo, VERR_CR_X509_CPV_NAME_NOT_PERMITTED,
                                     "Subject name is not permitted by current name constraints");
            return false;
        }
    }

    PCRTCRX509GENERALNAMES pAltNames = pCert->TbsCertificate.pSubjectAltName;
    if (pAltNames)
    {
        // The names are checked from the last to the first, so the reported number is that of the
        // last refused name in the list.
        uint32_t i = pAltNames->cItems;
        while (i-- > 0)
        {
            PCRTCRX509GENERALNAME pName = &pAltNames->paItems[i];
            if (!rtCrX509CpvIsGeneralNameAllowed(pThis, pName))
            {
                pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED,
                                          "Alternative name #%u is is not permitted by current name constraints", i);
                return false;
            }
        }
    }
    return true;
}


/*
 * Certificate policies, mappings and the wrap-up intersection.
 */

/** A key that equal object identifiers share (FNV-1a over the components). */
static uint64_t rtCrX509CpvObjIdKey(PCRTASN1OBJID pObjId) RT_NOEXCEPT
{
    // Equal identifiers get equal keys, but equal keys do not prove equal identifiers. Users of
    // the key therefore compare the identifiers again. An identifier that is not present gets the
    // bare start value.
    uint64_t uKey = UINT64_C(0xcbf29ce484222325);
    if (!RTASN1CORE_IS_PRESENT(&pObjId->Asn1Core))
        return uKey;
    // The components are hashed as they lie in memory, so the key depends on the byte order of the
    // machine and is good for use within the process only.
    uint8_t const *pb = (uint8_t const *)pObjId->pauComponents;
    size_t const   cb = pObjId->cComponents * sizeof(uint32_t);
    uKey = (uKey ^ pObjId->cComponents) * UINT64_C(0x100000001b3);
    for (size_t i = 0; i < cb; i++)
        uKey = (uKey ^ pb[i]) * UINT64_C(0x100000001b3);
    return uKey;
}


/** One expected policy of a node of the previous depth in the policy index. */
typedef struct RTCRX509CPVEXPECTED
{
    // Sort key of the index, made from the expected policy of this entry.
    uint64_t                        uKey;
    uint32_t                        iNode;      /**< Position of the node in its depth list. */
    // The node is borrowed from the tree; the entry is of use only as long as the node exists.
    RTCRX509CERTPATHSPOLICYNODE    *pNode;
} RTCRX509CPVEXPECTED;

/** Certificates and depths with up to this many policies and nodes pair them off directly. */
#define RTCRX509CPV_POLICY_LINEAR_MAX       8u


/**
 * The nodes of @a pList by expected policy, in list order within a policy, so
 * that each policy of a certificate finds the nodes expecting it without a walk
 * of the whole depth (a certificate of many policies over a depth of many nodes
 * cost their product).  NULL when memory runs out (the caller walks).
 */
static RTCRX509CPVEXPECTED *rtCrX509CpvExpectedIndex(RTCRX509CERTPATHSPOLICYLIST const *pList, size_t *pcEntries) RT_NOEXCEPT
{
    // Counts one entry for the first expected policy of each node plus its additional ones. A node
    // mapped to three policies takes three entries, all with the same iNode.
    size_t c = 0;
    for (RTCRX509CERTPATHSPOLICYNODE *pNode = pList->pHead; pNode; pNode = pNode->InDepth.pNext)
        c += 1 + pNode->cMoreExpectedPolicySet;
    // At least one entry is asked for, so an empty list does not turn into an allocation of zero
    // bytes and NULL clearly means lack of memory.
    RTCRX509CPVEXPECTED *paEntries = (RTCRX509CPVEXPECTED *)RTMemTmpAlloc(RT_MAX(c, 1) * sizeof(paEntries[0]));
    if (!paEntries)
        return nullptr;
    size_t   i     = 0;
    uint32_t iNode = 0;
    for (RTCRX509CERTPATHSPOLICYNODE *pNode = pList->pHead; pNode; pNode = pNode->InDepth.pNext, iNode++)
    {
        paEntries[i++] = RTCRX509CPVEXPECTED{ rtCrX509CpvObjIdKey(pNode->pExpectedPolicyFirst), iNode, pNode };
        for (uint32_t j = 0; j < pNode->cMoreExpectedPolicySet; j++)
            paEntries[i++] = RTCRX509CPVEXPECTED{ rtCrX509CpvObjIdKey(pNode->papMoreExpectedPolicySet[j]), iNode, pNode };
    }
    // Sorting by key allows a binary search, and the node position as the second key keeps list
    // order. Entries of one node with the same key thus end up next to each other, which the
    // lookups use to skip repeats.
    std::sort(paEntries, paEntries + c, [](RTCRX509CPVEXPECTED const &L, RTCRX509CPVEXPECTED const &R)
              { return L.uKey != R.uKey ? L.uKey < R.uKey : L.iNode < R.iNode; });
    *pcEntries = c;
    return paEntries;
}


/** RFC 5280 6.1.3 (d) to (f) for certificate @a iDepth. */
static bool rtCrX509CpvCheckCertificatePolicies(RTCRX509CERTPATHSINT *pThis, PCRTCRX509CERTIFICATE pCert, uint32_t iDepth,
                                                bool fSelfIssued) RT_NOEXCEPT
{
    // Grows the tree by one depth: policies of this certificate become children of nodes at the
    // previous depth. A certificate without the policies extension ends the tree for the rest of
    // the path, and a tree that is already gone is not started again.
    PCRTCRX509CERTIFICATEPOLICIES pPolicies = pCert->TbsCertificate.pCertificatePolicies;
    if (!pPolicies)
        rtCrX509CpvPolicyTreeDestroy(pThis);
    else if (pThis->Val.pValidPolicyTree)
    {
        // New nodes go on the list of iDepth, so the walks over this previous list do not meet the
        // nodes they create. iDepth starts at 1, which keeps the index in range.
        RTCRX509CERTPATHSPOLICYLIST const *pPrevList = &pThis->Val.paValidPolicyDepthLists[iDepth - 1];
        PCRTCRX509POLICYINFORMATION pAnyPolicy = nullptr;

        /* Many policies over many nodes: the nodes expecting a policy come from an index. */
        RTCRX509CPVEXPECTED *paExpected = nullptr;
        size_t               cExpected  = 0;
        // Both sides must exceed 8 for the index. The count of nodes stops at 9, since more than
        // that does not change the decision.
        if (pPolicies->cItems > RTCRX509CPV_POLICY_LINEAR_MAX)
        {
            uint32_t cNodes = 0;
            for (RTCRX509CERTPATHSPOLICYNODE *pNode = pPrevList->pHead; pNode && cNodes <= RTCRX509CPV_POLICY_LINEAR_MAX;
                 pNode = pNode->InDepth.pNext)
                cNodes++;
            if (cNodes > RTCRX509CPV_POLICY_LINEAR_MAX)
                paExpected = rtCrX509CpvExpectedIndex(pPrevList, &cExpected);
        }

        uint32_t iPolicy = pPolicies->cItems;
        while (iPolicy-- > 0)
        {
            PCRTCRX509POLICYINFORMATION pPolicy = &pPolicies->paItems[iPolicy];
            PCRTASN1OBJID pId = &pPolicy->PolicyIdentifier;
            // anyPolicy is only noted here and handled after the loop, because it fills in those
            // expected policies that no named policy has taken.
            if (rtCrX509CpvIsAnyPolicy(pId))
            {
                pAnyPolicy = pPolicy;
                continue;
            }
            bool fMatched = false;
            if (paExpected)
            {
                uint64_t const uKey = rtCrX509CpvObjIdKey(pId);
                // Finds the first entry with this key; the loop below goes on while the key stays
                // the same.
                RTCRX509CPVEXPECTED const *pEntry = std::lower_bound(paExpected, paExpected + cExpected, uKey,
                                                                     [](RTCRX509CPVEXPECTED const &Entry, uint64_t uKeyFind)
                                                                     { return Entry.uKey < uKeyFind; });
                RTCRX509CERTPATHSPOLICYNODE const *pPrevNode = nullptr;
                for (; pEntry < paExpected + cExpected && pEntry->uKey == uKey; pEntry++)
                    if (pEntry->pNode != pPrevNode)     /* a node may expect it more than once */
                    {
                        pPrevNode = pEntry->pNode;
                        // The key only narrows the search, so the identifiers are compared here.
                        // As this covers the node's whole expected set, skipping its further
                        // entries with the same key loses nothing.
                        if (rtCrX509CpvPolicyNodeExpects(pEntry->pNode, pId))
                        {
                            fMatched = true;
                            if (!rtCrX509CpvPolicyNodeCreate(pThis, pEntry->pNode, iDepth, pId, &pPolicy->PolicyQualifiers, pId))
                            {
                                RTMemTmpFree(paExpected);
                                return false;
                            }
                        }
                    }
            }
            else
                for (RTCRX509CERTPATHSPOLICYNODE *pNode = pPrevList->pHead; pNode; pNode = pNode->InDepth.pNext)
                    if (rtCrX509CpvPolicyNodeExpects(pNode, pId))
                    {
                        fMatched = true;
                        if (!rtCrX509CpvPolicyNodeCreate(pThis, pNode, iDepth, pId, &pPolicy->PolicyQualifiers, pId))
                            return false;
                    }
            // No node expects the policy by name, so it may still hang below nodes that expect
            // anyPolicy. With a node expecting P and another expecting anyPolicy, a certificate
            // policy P goes under the first only, and Q goes under the second.
            if (!fMatched && paExpected)
            {
                /* The nodes expecting anyPolicy, in list order. */
                uint64_t const uKey = rtCrX509CpvObjIdKey(&pThis->AnyPolicyObjId);
                RTCRX509CPVEXPECTED const *pEntry = std::lower_bound(paExpected, paExpected + cExpected, uKey,
                                                                     [](RTCRX509CPVEXPECTED const &Entry, uint64_t uKeyFind)
                                                                     { return Entry.uKey < uKeyFind; });
                RTCRX509CERTPATHSPOLICYNODE const *pPrevNode = nullptr;
                for (; pEntry < paExpected + cExpected && pEntry->uKey == uKey; pEntry++)
                    if (pEntry->pNode != pPrevNode)
                    {
                        pPrevNode = pEntry->pNode;
                        // Compared once more because another identifier could share the key. A
                        // failed creation is the only thing that ends the loop early.
                        if (   rtCrX509CpvIsAnyPolicy(pEntry->pNode->pExpectedPolicyFirst)
                            && !rtCrX509CpvPolicyNodeCreate(pThis, pEntry->pNode, iDepth, pId, &pPolicy->PolicyQualifiers, pId))
                        {
                            RTMemTmpFree(paExpected);
                            return false;
                        }
                    }
            }
            else if (!fMatched)
                for (RTCRX509CERTPATHSPOLICYNODE *pNode = pPrevList->pHead; pNode; pNode = pNode->InDepth.pNext)
                    if (   rtCrX509CpvIsAnyPolicy(pNode->pExpectedPolicyFirst)
                        && !rtCrX509CpvPolicyNodeCreate(pThis, pNode, iDepth, pId, &pPolicy->PolicyQualifiers, pId))
                        return false;
        }

        RTMemTmpFree(paExpected);

        // anyPolicy counts while its counter has not run down to 0. A self-issued certificate that
        // is not the target may use it even then.
        if (   pAnyPolicy
            && (pThis->Val.cInhibitAnyPolicy > 0 || (fSelfIssued && iDepth < pThis->Val.cDepth)))
        {
            // Each node of the previous depth gets a child for those expected policies it has no
            // child for yet. Every node here ends up with at least one child, so this branch needs
            // no pruning, whereas the other one has to remove nodes that were left without.
            for (RTCRX509CERTPATHSPOLICYNODE *pNode = pPrevList->pHead; pNode; pNode = pNode->InDepth.pNext)
            {
                PCRTASN1OBJID pExpected = pNode->pExpectedPolicyFirst;
                // The loop ends in the middle, because the first expected policy is outside the
                // array. With two additional policies it runs three times: the first one, then
                // array entries 0 and 1.
                for (uint32_t i = 0;; i++)
                {
                    if (   !rtCrX509CpvPolicyNodeHasChildWith(pNode, pExpected)
                        && !rtCrX509CpvPolicyNodeCreate(pThis, pNode, iDepth, pExpected,
                                                        &pAnyPolicy->PolicyQualifiers, pExpected))
                        return false;
                    if (i >= pNode->cMoreExpectedPolicySet)
                        break;
                    pExpected = pNode->papMoreExpectedPolicySet[i];
                }
            }
        }
        else
            rtCrX509CpvPolicyTreePrune(pThis, iDepth - 1);
    }

    // A missing tree is an error only once an explicit policy is required, that is, when the
    // counter has reached 0. Until then the path may go on without any valid policy.
    if (!pThis->Val.pValidPolicyTree && pThis->Val.cExplicitPolicy == 0)
    {
        pThis->rc = RTErrInfoSet(pThis->pErrInfo, VERR_CR_X509_CPV_NO_VALID_POLICY,
                                 "An explicit policy is called for but the valid policy tree is NULL.");
        return false;
    }
    return true;
}


/** RFC 5280 6.1.4 (a) and (b) for certificate @a iDepth. */
static bool rtCrX509CpvApplyPolicyMappings(RTCRX509CERTPATHSINT *pThis, PCRTCRX509POLICYMAPPINGS pMappings,
                                           uint32_t iDepth) RT_NOEXCEPT
{
    // All mappings are checked before the tree is touched, so a certificate with an invalid
    // mapping is refused without some of its mappings having been applied.
    uint32_t i = pMappings->cItems;
    while (i-- > 0)
    {
        PCRTCRX509POLICYMAPPING pMapping = &pMappings->paItems[i];
        if (rtCrX509CpvIsAnyPolicy(&pMapping->IssuerDomainPolicy))
        {
            pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_INVALID_POLICY_MAPPING,
                                      "Invalid policy mapping %#u: IssuerDomainPolicy is anyPolicy.", i);
            return false;
        }
        if (rtCrX509CpvIsAnyPolicy(&pMapping->SubjectDomainPolicy))
        {
            pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_INVALID_POLICY_MAPPING,
                                      "Invalid policy mapping %#u: SubjectDomainPolicy is anyPolicy.", i);
            return false;
        }
    }

    RTCRX509CERTPATHSPOLICYLIST *pList = &pThis->Val.paValidPolicyDepthLists[iDepth];
    // While the counter is above 0 the mappings are applied; at 0 mapping is inhibited, and nodes
    // whose policy would be mapped are deleted instead.
    if (pThis->Val.cPolicyMapping > 0)
    {
        i = pMappings->cItems;
        while (i-- > 0)
        {
            PCRTCRX509POLICYMAPPING pMapping = &pMappings->paItems[i];
            PCRTASN1OBJID pIdp = &pMapping->IssuerDomainPolicy;
            PCRTASN1OBJID pSdp = &pMapping->SubjectDomainPolicy;
            bool fFound = false;
            for (RTCRX509CERTPATHSPOLICYNODE *pNode = pList->pHead; pNode; pNode = pNode->InDepth.pNext)
            {
                if (RTAsn1ObjId_Compare(pNode->pValidPolicy, pIdp) != 0)
                    continue;
                fFound = true;
                // The first mapping that meets a node replaces its expected policy, and later ones
                // are added to it. If the certificate has a node for P and maps P to X and then P
                // to Y, the walk from the last mapping makes Y the first expected policy and adds
                // X to the array.
                if (!pNode->fReplacedByMapping)
                {
                    pNode->fReplacedByMapping   = true;
                    pNode->pExpectedPolicyFirst = pSdp;
                }
                else
                {
                    void *pvNew = RTMemRealloc(pNode->papMoreExpectedPolicySet,
                                               (pNode->cMoreExpectedPolicySet + 1) * sizeof(PCRTASN1OBJID));
                    if (!pvNew)
                    {
                        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY,
                                                  "Error growing papMoreExpectedPolicySet array (cur %u, depth %u)",
                                                  pNode->cMoreExpectedPolicySet, iDepth);
                        return false;
                    }
                    pNode->papMoreExpectedPolicySet = (PCRTASN1OBJID *)pvNew;
                    pNode->papMoreExpectedPolicySet[pNode->cMoreExpectedPolicySet++] = pSdp;
                }
            }
            if (!fFound)
                for (RTCRX509CERTPATHSPOLICYNODE *pNode = pList->pHead; pNode; pNode = pNode->InDepth.pNext)
                    if (rtCrX509CpvIsAnyPolicy(pNode->pValidPolicy))
                    {
                        // No node of this depth carries the issuer policy, but an anyPolicy node
                        // stands for it. The new node becomes a sibling of that node, takes over
                        // its qualifiers and expects the subject policy. The walk stops after
                        // that, so it does not run on into the node just appended.
                        if (!rtCrX509CpvPolicyNodeCreate(pThis, pNode->pParent, iDepth, pIdp, pNode->pPolicyQualifiers, pSdp))
                            return false;
                        break;
                    }
        }
    }
    else
    {
        bool fDeleted = false;
        RTCRX509CERTPATHSPOLICYNODE *pNode = pList->pHead;
        while (pNode)
        {
            // Deleting the subtree cannot free the next node, since descendants are on deeper
            // lists and this one is of the same depth.
            RTCRX509CERTPATHSPOLICYNODE *pNext = pNode->InDepth.pNext;
            for (i = 0; i < pMappings->cItems; i++)
                if (RTAsn1ObjId_Compare(pNode->pValidPolicy, &pMappings->paItems[i].IssuerDomainPolicy) == 0)
                {
                    rtCrX509CpvPolicySubtreeDelete(pThis, pNode);
                    fDeleted = true;
                    break;
                }
            pNode = pNext;
        }
        // Only deletions can leave a parent without children, so the shallower depths are cleaned
        // up just in that case.
        if (fDeleted)
            rtCrX509CpvPolicyTreePrune(pThis, iDepth - 1);
    }
    return true;
}


/** RFC 5280 6.1.5 (g): the valid policy tree against the user initial policy set. */
static bool rtCrX509CpvIntersectWithUserPolicySet(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    if (!pThis->Val.pValidPolicyTree)
        return true;
    /* No caller can name initial policies, and an empty set is read as
       {anyPolicy} (RFC 5280 6.1.1 (c)): the tree stays as it is. */
    uint32_t const cSet = pThis->cInitialUserPolicySet;
    if (cSet == 0)
        return true;
    PCRTASN1OBJID const *papSet = pThis->papInitialUserPolicySet;
    // A set that contains anyPolicy accepts every policy, so nothing has to be removed.
    for (uint32_t i = cSet; i-- > 0;)
        if (rtCrX509CpvIsAnyPolicy(papSet[i]))
            return true;

    size_t const cbLeft = cSet * sizeof(PCRTASN1OBJID);
    // Copy of the set from which policies are struck out as a node for them is found. What is left
    // at the end can only be covered by an anyPolicy node.
    PCRTASN1OBJID *papLeft = (PCRTASN1OBJID *)RTMemAlloc(cbLeft);
    if (!papLeft)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY, "Failed to allocate %zu bytes for %s", cbLeft,
                                  "papPoliciesLeft");
        return false;
    }
    memcpy(papLeft, papSet, cbLeft);
    uint32_t cLeft = cSet;

    uint32_t const cDepth = pThis->Val.cDepth;
    for (uint32_t iDepth = 1; iDepth <= cDepth; iDepth++)
    {
        RTCRX509CERTPATHSPOLICYNODE *pNode = pThis->Val.paValidPolicyDepthLists[iDepth].pHead;
        while (pNode)
        {
            RTCRX509CERTPATHSPOLICYNODE *pNext = pNode->InDepth.pNext;
            // Nodes directly below an anyPolicy node are where a named policy first enters the
            // tree, so these are compared with the user's set. Deeper nodes stand or fall with
            // them, as the whole subtree is deleted. anyPolicy nodes themselves are left for the
            // step after this loop.
            if (   pNode->pParent
                && rtCrX509CpvIsAnyPolicy(pNode->pParent->pValidPolicy)
                && !rtCrX509CpvIsAnyPolicy(pNode->pValidPolicy))
            {
                uint32_t iSet = cSet;
                while (iSet-- > 0)
                    if (RTAsn1ObjId_Compare(papSet[iSet], pNode->pValidPolicy) == 0)
                        break;
                // The search runs downwards and iSet wraps to a huge value when nothing is found,
                // so being below cSet means a match.
                if (iSet < cSet)
                {
                    for (uint32_t iLeft = 0; iLeft < cLeft; iLeft++)
                        if (papLeft[iLeft] == papSet[iSet])
                        {
                            // The last entry fills the gap, as the order of the remaining policies
                            // does not matter. Comparing pointers finds the entry because papLeft
                            // started as a copy of the set.
                            papLeft[iLeft] = papLeft[--cLeft];
                            break;
                        }
                }
                else
                    rtCrX509CpvPolicySubtreeDelete(pThis, pNode);
            }
            pNode = pNext;
        }
    }

    RTCRX509CERTPATHSPOLICYNODE *pNode = pThis->Val.paValidPolicyDepthLists[cDepth].pHead;
    bool fOk = true;
    while (pNode && fOk)
    {
        // Nodes created below are appended to this same list. Should the walk reach them, they are
        // passed over, because a set with anyPolicy has already returned and none of them can be
        // anyPolicy.
        RTCRX509CERTPATHSPOLICYNODE *pNext = pNode->InDepth.pNext;
        if (rtCrX509CpvIsAnyPolicy(pNode->pValidPolicy))
        {
            // An anyPolicy node at the last depth is replaced by one node for each policy still
            // left, under the same parent and with the same qualifiers. The node goes only after
            // that, since its parent and qualifiers are read for the new ones.
            for (uint32_t iLeft = 0; iLeft < cLeft && fOk; iLeft++)
                fOk = rtCrX509CpvPolicyNodeCreate(pThis, pNode->pParent, cDepth, papLeft[iLeft], pNode->pPolicyQualifiers,
                                                  papLeft[iLeft]) != nullptr;
            if (fOk)
                rtCrX509CpvPolicySubtreeDelete(pThis, pNode);
        }
        pNode = pNext;
    }
    RTMemFree(papLeft);
    // The deletions may have left shallower nodes childless. If nothing remains up to the root,
    // the tree becomes NULL, which the wrap-up then tests.
    if (fOk && cDepth > 0)
        rtCrX509CpvPolicyTreePrune(pThis, cDepth - 1);
    return fOk;
}


/*
 * The per-certificate steps.
 */

static bool rtCrX509CpvCheckBasics(RTCRX509CERTPATHSINT *pThis, PCRTCRX509CERTIFICATE pCert) RT_NOEXCEPT
{
    // Checks the certificate against the working key, name and time, where key and issuer name
    // come from the certificate or trust anchor before it. The signature is tested first, so the
    // later checks read a certificate that the previous key has signed.
    int rc = RTCrX509Certificate_VerifySignature(pCert, pThis->Val.pWorkingPublicKeyAlgorithm,
                                                 pThis->Val.pWorkingPublicKeyParameters, pThis->Val.pWorkingPublicKey,
                                                 pThis->pErrInfo);
    if (RT_FAILURE(rc))
    {
        pThis->rc = rc;
        return false;
    }

    // Without a time having been set the validity period is not looked at.
    if (pThis->fFlags & RTCRX509CERTPATHSINT_F_VALID_TIME)
    {
        PCRTCRX509VALIDITY pValidity = &pCert->TbsCertificate.Validity;
        if (!RTCrX509Validity_IsValidAtTimeSpec(pValidity, &pThis->ValidTime))
        {
            RTTimeSpecToString(&pThis->ValidTime, pThis->szValidTime, sizeof(pThis->szValidTime));
            RTTimeToString(&pValidity->NotBefore.Time, pThis->szNotBefore, sizeof(pThis->szNotBefore));
            RTTimeToString(&pValidity->NotAfter.Time, pThis->szNotAfter, sizeof(pThis->szNotAfter));
            pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_NOT_VALID_AT_TIME,
                                      "Certificate is not valid (ValidTime=%s Validity=[%s...%s])",
                                      pThis->szValidTime, pThis->szNotBefore, pThis->szNotAfter);
            return false;
        }
    }

    // The issuer must match the subject of the previous certificate, or the name of the trust
    // anchor for the first one. This ties the names together as the signature ties the keys.
    if (!RTCrX509Name_MatchByRfc5280(&pCert->TbsCertificate.Issuer, pThis->Val.pWorkingIssuer))
    {
        pThis->rc = RTErrInfoSet(pThis->pErrInfo, VERR_CR_X509_CPV_ISSUER_MISMATCH, "Issuer mismatch");
        return false;
    }
    return true;
}


/** RFC 5280 6.1.4 (d) to (f). */
static void rtCrX509CpvUpdateWorkingPublicKey(RTCRX509CERTPATHSINT *pThis, PCRTCRX509CERTIFICATE pCert) RT_NOEXCEPT
{
    // A key without parameters of its own, or with a NULL value there, inherits those of the
    // previous key as long as the algorithm is the same, as with DSA. If the algorithm differs,
    // inherited parameters would make no sense and are dropped.
    PCRTCRX509SUBJECTPUBLICKEYINFO pKeyInfo = &pCert->TbsCertificate.SubjectPublicKeyInfo;
    pThis->Val.pWorkingPublicKey = &pKeyInfo->SubjectPublicKey;
    PCRTASN1DYNTYPE pParams = &pKeyInfo->Algorithm.Parameters;
    if (pParams->enmType != RTASN1TYPE_NOT_PRESENT && pParams->enmType != RTASN1TYPE_NULL)
        pThis->Val.pWorkingPublicKeyParameters = pParams;
    else if (   pThis->Val.pWorkingPublicKeyParameters
             && RTAsn1ObjId_Compare(&pKeyInfo->Algorithm.Algorithm, pThis->Val.pWorkingPublicKeyAlgorithm) != 0)
        pThis->Val.pWorkingPublicKeyParameters = nullptr;
    // Set last, because the comparison above still needs the algorithm of the previous key.
    pThis->Val.pWorkingPublicKeyAlgorithm = &pKeyInfo->Algorithm.Algorithm;
}


// Refuses a certificate with a critical extension whose identifier is not in the table; unknown
// extensions that are not critical pass. Being in the table is all this check asks for, so an
// identifier added there lets certificates with that extension through this step.
static bool rtCrX509CpvCheckCriticalExtensions(RTCRX509CERTPATHSINT *pThis, PCRTCRX509CERTIFICATE pCert) RT_NOEXCEPT
{
    static const char * const s_apszKnown[] =
    {
        RTCRX509_ID_CE_KEY_USAGE_OID, RTCRX509_ID_CE_SUBJECT_ALT_NAME_OID, RTCRX509_ID_CE_ISSUER_ALT_NAME_OID,
        RTCRX509_ID_CE_BASIC_CONSTRAINTS_OID, RTCRX509_ID_CE_NAME_CONSTRAINTS_OID,
        RTCRX509_ID_CE_CERTIFICATE_POLICIES_OID, RTCRX509_ID_CE_POLICY_MAPPINGS_OID,
        RTCRX509_ID_CE_POLICY_CONSTRAINTS_OID, RTCRX509_ID_CE_EXT_KEY_USAGE_OID,
        RTCRX509_ID_CE_INHIBIT_ANY_POLICY_OID,
    };
    PCRTCRX509EXTENSIONS pExts = &pCert->TbsCertificate.T3.Extensions;
    for (uint32_t i = 0; i < pExts->cItems; i++)
    {
        PCRTCRX509EXTENSION pExt = &pExts->paItems[i];
        if (!pExt->Critical.fValue)
            continue;
        bool fKnown = false;
        for (const char *pszKnown : s_apszKnown)
            if (RTAsn1ObjId_CompareWithString(&pExt->ExtnId, pszKnown) == 0)
            {
                fKnown = true;
                break;
            }
        if (!fKnown)
        {
            pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_UNKNOWN_CRITICAL_EXTENSION,
                                      "Node #%u has an unknown critical extension: %s", pThis->Val.iNode,
                                      pExt->ExtnId.szObjId);
            return false;
        }
    }
    return true;
}


/** RFC 5280 6.1.4: getting ready for the certificate after @a pCert. */
static bool rtCrX509CpvPrepareNext(RTCRX509CERTPATHSINT *pThis, PCRTCRX509CERTIFICATE pCert, uint32_t iDepth,
                                   bool fSelfIssued) RT_NOEXCEPT
{
    // Runs for all certificates of the path but the target. It moves the working state on to this
    // certificate as the next issuer and checks that it may issue at all. Mappings come first,
    // since they use the mapping counter as it stood before this certificate lowers or limits it.
    PCRTCRX509TBSCERTIFICATE pTbs = &pCert->TbsCertificate;
    if (pTbs->pPolicyMappings && !rtCrX509CpvApplyPolicyMappings(pThis, pTbs->pPolicyMappings, iDepth))
        return false;

    pThis->Val.pWorkingIssuer = &pTbs->Subject;
    rtCrX509CpvUpdateWorkingPublicKey(pThis, pCert);

    if (pTbs->pNameConstraints)
    {
        PCRTCRX509NAMECONSTRAINTS pNc = pTbs->pNameConstraints;
        // An empty list is treated like an absent one, so a certificate cannot reach the state in
        // which no name at all is permitted through this call.
        if (pNc->PermittedSubtrees.cItems > 0 && !rtCrX509CpvIntersectPermittedSubtrees(pThis, &pNc->PermittedSubtrees))
            return false;
        if (pNc->ExcludedSubtrees.cItems > 0 && !rtCrX509CpvAddExcludedSubtrees(pThis, &pNc->ExcludedSubtrees))
            return false;
    }

    // The counters say how many more certificates may follow before a rule takes effect.
    // Self-issued ones do not count, so they leave the counters alone.
    if (!fSelfIssued)
    {
        if (pThis->Val.cExplicitPolicy > 0)
            pThis->Val.cExplicitPolicy--;
        if (pThis->Val.cPolicyMapping > 0)
            pThis->Val.cPolicyMapping--;
        if (pThis->Val.cInhibitAnyPolicy > 0)
            pThis->Val.cInhibitAnyPolicy--;
    }

    // Comes after the decrement, so a limit set by this certificate is not used up by itself. With
    // requireExplicitPolicy 1, the next certificate still sees 1 and lowers it to 0 when it is
    // done, and the one after that needs a valid policy.
    if (pTbs->pPolicyConstraints)
    {
        PCRTCRX509POLICYCONSTRAINTS pPc = pTbs->pPolicyConstraints;
        // A limit can only lower the counter. The comparison also shows that the value is smaller
        // than a 32-bit number, so its low half holds all of it, however long the encoded integer
        // is.
        if (   RTASN1CORE_IS_PRESENT(&pPc->RequireExplicitPolicy.Asn1Core)
            && RTAsn1Integer_UnsignedCompareWithU32(&pPc->RequireExplicitPolicy, pThis->Val.cExplicitPolicy) < 0)
            pThis->Val.cExplicitPolicy = pPc->RequireExplicitPolicy.uValue.s.Lo;
        if (   RTASN1CORE_IS_PRESENT(&pPc->InhibitPolicyMapping.Asn1Core)
            && RTAsn1Integer_UnsignedCompareWithU32(&pPc->InhibitPolicyMapping, pThis->Val.cPolicyMapping) < 0)
            pThis->Val.cPolicyMapping = pPc->InhibitPolicyMapping.uValue.s.Lo;
    }

    if (   pTbs->pInhibitAnyPolicy
        && RTAsn1Integer_UnsignedCompareWithU32(pTbs->pInhibitAnyPolicy, pThis->Val.cInhibitAnyPolicy) < 0)
        pThis->Val.cInhibitAnyPolicy = pTbs->pInhibitAnyPolicy->uValue.s.Lo;

    // Version 3 is encoded as 2. Older versions have no extensions and so could not state that
    // they are a CA.
    if (RTAsn1Integer_UnsignedCompareWithU32(&pTbs->T0.Version, 2) != 0)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_NOT_V3_CERT,
                                  "Only version 3 certificates are supported (Version=%llu)",
                                  (unsigned long long)pTbs->T0.Version.uValue.u);
        return false;
    }

    /* An issuing certificate must say it is a CA (RFC 5280 6.1.4 (k)): a missing
       basic constraints extension does not let an end-entity certificate issue. */
    if (!pTbs->pBasicConstraints || !pTbs->pBasicConstraints->CA.fValue)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_NOT_CA_CERT,
                                  "Intermediate certificate (#%u) is not marked as a CA", pThis->Val.iNode);
        return false;
    }

    // The remaining length starts at the number of certificates in the path and is used up by each
    // issuer that is not self-issued. With three certificates there are two such issuers at most,
    // so 0 is reached too early only if a certificate has set a smaller limit.
    if (!fSelfIssued)
    {
        if (pThis->Val.cMaxPathLength == 0)
        {
            pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_MAX_PATH_LENGTH,
                                      "Hit max path length at node #%u", pThis->Val.iNode);
            return false;
        }
        pThis->Val.cMaxPathLength--;
    }
    // Also applied after the decrement: a limit of 0 here still allows the target to follow,
    // because the target does not come through this method, but another issuer that is not
    // self-issued fails.
    PCRTASN1INTEGER pPathLen = &pTbs->pBasicConstraints->PathLenConstraint;
    if (   RTASN1CORE_IS_PRESENT(&pPathLen->Asn1Core)
        && RTAsn1Integer_UnsignedCompareWithU32(pPathLen, pThis->Val.cMaxPathLength) < 0)
        pThis->Val.cMaxPathLength = pPathLen->uValue.s.Lo;

    // A certificate without the key usage extension passes; one that has it must include the right
    // to sign certificates.
    if (   (pTbs->fFlags & RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE)
        && !(pTbs->fKeyUsage & RTCRX509CERT_KEY_USAGE_F_KEY_CERT_SIGN))
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_CR_X509_CPV_MISSING_KEY_CERT_SIGN,
                                  "Node #%u does not have KeyCertSign set (keyUsage=%#x)", pThis->Val.iNode,
                                  pTbs->fKeyUsage);
        return false;
    }

    return rtCrX509CpvCheckCriticalExtensions(pThis, pCert);
}


/** RFC 5280 6.1.5 for the target. */
static bool rtCrX509CpvWrapUp(RTCRX509CERTPATHSINT *pThis, PCRTCRX509CERTIFICATE pCert) RT_NOEXCEPT
{
    // Replaces the preparation step for the target. The explicit-policy counter is lowered whether
    // or not the target is self-issued, and a requireExplicitPolicy of 0 in the target sets it to
    // 0 at once.
    PCRTCRX509TBSCERTIFICATE pTbs = &pCert->TbsCertificate;
    if (pThis->Val.cExplicitPolicy > 0)
        pThis->Val.cExplicitPolicy--;
    if (   pTbs->pPolicyConstraints
        && RTASN1CORE_IS_PRESENT(&pTbs->pPolicyConstraints->RequireExplicitPolicy.Asn1Core)
        && RTAsn1Integer_UnsignedCompareWithU32(&pTbs->pPolicyConstraints->RequireExplicitPolicy, 0) == 0)
        pThis->Val.cExplicitPolicy = 0;
    rtCrX509CpvUpdateWorkingPublicKey(pThis, pCert);
    if (!rtCrX509CpvCheckCriticalExtensions(pThis, pCert))
        return false;
    // Has to come before the final test, as it may empty the tree when no policy of the user's set
    // is left.
    if (!rtCrX509CpvIntersectWithUserPolicySet(pThis))
        return false;
    if (pThis->Val.cExplicitPolicy == 0 && !pThis->Val.pValidPolicyTree)
    {
        pThis->rc = RTErrInfoSet(pThis->pErrInfo, VERR_CR_X509_CPV_NO_VALID_POLICY, "No valid policy (wrap-up).");
        return false;
    }
    return true;
}


// Sets up the working state from the trust anchor, which is the leaf node of the path. The anchor
// only supplies the issuer name and key for the first certificate. On failure the partly built
// state stays in the record and is released by the next cleanup.
static bool rtCrX509CpvInit(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHNODE *pLeaf) RT_NOEXCEPT
{
    rtCrX509CpvCleanup(pThis);

    uint32_t const cDepth = pLeaf->uDepth;
    // Stored before the tree is made, because freeing the tree uses it to know how many depth
    // lists there are.
    pThis->Val.cDepth = cDepth;
    size_t const cbLists = (cDepth + 1) * sizeof(RTCRX509CERTPATHSPOLICYLIST);
    pThis->Val.paValidPolicyDepthLists = (RTCRX509CERTPATHSPOLICYLIST *)RTMemAllocZ(cbLists);
    if (!pThis->Val.paValidPolicyDepthLists)
    {
        pThis->rc = RTErrInfoSetF(pThis->pErrInfo, VERR_NO_MEMORY, "Failed to allocate %zu bytes for %s", cbLists,
                                  "paValidPolicyDepthLists");
        return false;
    }
    // The tree starts with a single root at depth 0 that stands for anyPolicy and expects it, so
    // the first certificate may bring in policies of its own.
    if (!rtCrX509CpvPolicyNodeCreate(pThis, nullptr, 0, &pThis->AnyPolicyObjId, nullptr, &pThis->AnyPolicyObjId))
        return false;

    if (pThis->pInitialPermittedSubtrees && !rtCrX509CpvAddPermittedSubtrees(pThis, pThis->pInitialPermittedSubtrees))
        return false;
    if (pThis->pInitialExcludedSubtrees && !rtCrX509CpvAddExcludedSubtrees(pThis, pThis->pInitialExcludedSubtrees))
        return false;

    // The counters start from the record's settings. The path length starts at the number of
    // certificates, which does not limit the path until a certificate sets a smaller value.
    pThis->Val.cExplicitPolicy   = pThis->uInitExplicitPolicy;
    pThis->Val.cPolicyMapping    = pThis->uInitPolicyMapping;
    pThis->Val.cInhibitAnyPolicy = pThis->uInitInhibitAnyPolicy;
    pThis->Val.cMaxPathLength    = cDepth;

    PCRTCRX509SUBJECTPUBLICKEYINFO pKeyInfo;
    // An anchor may be a certificate or bare trust-anchor information with a name and a key. With
    // neither, the method fails without setting an error, and the caller fills in the internal
    // error.
    if (pLeaf->pCert)
    {
        pThis->Val.pWorkingIssuer = &pLeaf->pCert->TbsCertificate.Subject;
        pKeyInfo = &pLeaf->pCert->TbsCertificate.SubjectPublicKeyInfo;
    }
    else if (pLeaf->pCertCtx && pLeaf->pCertCtx->pTaInfo)
    {
        pThis->Val.pWorkingIssuer = &pLeaf->pCertCtx->pTaInfo->CertPath.TaName;
        pKeyInfo = &pLeaf->pCertCtx->pTaInfo->PubKey;
    }
    else
        return false;
    pThis->Val.pWorkingPublicKey          = &pKeyInfo->SubjectPublicKey;
    pThis->Val.pWorkingPublicKeyAlgorithm = &pKeyInfo->Algorithm.Algorithm;
    PCRTASN1DYNTYPE pParams = &pKeyInfo->Algorithm.Parameters;
    pThis->Val.pWorkingPublicKeyParameters = pParams->enmType != RTASN1TYPE_NOT_PRESENT && pParams->enmType != RTASN1TYPE_NULL
                                           ? pParams : nullptr;
    return true;
}


/** Validates the path ending at @a pLeaf; the result is also left in the stored status. */
static int rtCrX509CpvValidatePath(RTCRX509CERTPATHSINT *pThis, RTCRX509CERTPATHNODE *pLeaf) RT_NOEXCEPT
{
    bool fOk;
    // A leaf without a parent is the target itself, so there is no path to walk. This is reported
    // as an error and not as a valid path.
    if (!pLeaf->pParent)
    {
        pThis->rc = RTErrInfoSet(pThis->pErrInfo, VERR_CR_X509_CERTPATHS_INTERNAL_ERROR, "Target certificate is trusted.");
        fOk = false;
    }
    else
        fOk = rtCrX509CpvInit(pThis, pLeaf);

    // The tree of paths has the target as its root, so following pParent from the leaf goes from
    // the trust anchor down to the target. With a depth of 3, certificates 1 and 2 are issuers and
    // number 3 is the target.
    uint32_t const cDepth = pLeaf->uDepth;
    RTCRX509CERTPATHNODE *pNode = pLeaf->pParent;
    for (uint32_t i = 1; fOk && i <= cDepth && pNode; i++, pNode = pNode->pParent)
    {
        PCRTCRX509CERTIFICATE pCert = pNode->pCert;
        if (!pCert)
        {
            fOk = false;
            break;
        }
        pThis->Val.iNode = i;
        fOk = rtCrX509CpvCheckBasics(pThis, pCert);
        if (!fOk)
            break;
        bool const fSelfIssued = RTCrX509Name_MatchByRfc5280(&pCert->TbsCertificate.Subject,
                                                             &pCert->TbsCertificate.Issuer);
        // Names of self-issued issuers are exempt from the constraints, but the target is checked
        // in any case.
        if ((!fSelfIssued || i == cDepth) && !rtCrX509CpvCheckNameConstraints(pThis, pCert))
        {
            fOk = false;
            break;
        }
        // Policies are handled before the next step is prepared, as the mappings there work on the
        // nodes that this call has just made for depth i.
        fOk = rtCrX509CpvCheckCertificatePolicies(pThis, pCert, i, fSelfIssued);
        if (fOk)
            fOk = i < cDepth ? rtCrX509CpvPrepareNext(pThis, pCert, i, fSelfIssued) : rtCrX509CpvWrapUp(pThis, pCert);
    }

    // Some failures above set no status of their own, such as a node without a certificate. A
    // failed path must not be reported as a success, so they become an internal error.
    if (!fOk && pThis->rc >= 0)
        pThis->rc = VERR_CR_X509_CERTPATHS_INTERNAL_ERROR;
    return pThis->rc;
}


/** The tests both validation entry points make. */
static int rtCrX509CpvCheckReady(RTCRX509CERTPATHSINT *pThis) RT_NOEXCEPT
{
    if (pThis->fFlags & ~RTCRX509CERTPATHSINT_F_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pThis->pTarget))
        return VERR_INVALID_PARAMETER;
    if (!pThis->pRoot)
        return VERR_INVALID_PARAMETER;
    // A status left by an earlier failed operation blocks validation. The validation methods
    // themselves reset it after each path, so a path that fails does not prevent later calls.
    if (pThis->rc != VINF_SUCCESS)
        return VERR_INVALID_PARAMETER;
    return VINF_SUCCESS;
}


RTDECL(int) RTCrX509CertPathsValidateOne(RTCRX509CERTPATHS hCertPaths, uint32_t iPath, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = rtCrX509CpvCheckReady(pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (iPath >= pThis->cPaths)
        return VERR_NOT_FOUND;
    // Paths are numbered by their position in the list of leaves, starting at 0.
    RTCRX509CERTPATHNODE *pLeaf = pThis->pFirstPath;
    for (uint32_t i = 0; pLeaf && i < iPath; i++)
        pLeaf = pLeaf->pNextPath;
    if (!pLeaf)
        return VERR_CR_X509_CERTPATHS_INTERNAL_ERROR;

    // A path that does not end in a trusted source is not walked at all; the result is stored in
    // its leaf as for a validated path.
    if (!RTCRX509CERTPATHNODE_SRC_IS_TRUSTED(pLeaf->uSrc))
    {
        pLeaf->rcVerify = RTErrInfoSetF(pErrInfo, VERR_CR_X509_NO_TRUST_ANCHOR,
                                        "Path #%u is does not have a trust anchor: uSrc=%s", iPath,
                                        rtCrX509CertPathsSourceText(pLeaf->uSrc));
        return pLeaf->rcVerify;
    }

    // The caller's error record is lent to the working state for this one validation and taken
    // back afterwards, as it may not exist beyond the call.
    pThis->pErrInfo = pErrInfo;
    rc = rtCrX509CpvValidatePath(pThis, pLeaf);
    // The result is kept in the leaf before the shared status is reset; without the reset the next
    // validation would be refused by the readiness check.
    pLeaf->rcVerify = rc;
    pThis->pErrInfo = nullptr;
    pThis->rc       = VINF_SUCCESS;
    return rc;
}


RTDECL(int) RTCrX509CertPathsValidateAll(RTCRX509CERTPATHS hCertPaths, uint32_t *pcValidPaths, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // Validates every trusted path and stores a result in each leaf. One valid path is enough for
    // success; otherwise the status of the last failing trusted path is returned, so the single
    // results have to be read from the leaves.
    RTCRX509CERTPATHSINT *pThis = rtCrX509CertPathsFromHandle(hCertPaths);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    int rc = rtCrX509CpvCheckReady(pThis);
    if (RT_FAILURE(rc))
        return rc;
    // The count is optional, so NULL is accepted and only a bad pointer other than NULL is
    // refused.
    if (pcValidPaths && !RT_VALID_PTR(pcValidPaths))
        return VERR_INVALID_POINTER;

    uint32_t cValid = 0;
    uint32_t cTrusted = 0;
    int rcLastFailure = VINF_SUCCESS;
    pThis->pErrInfo = pErrInfo;
    for (RTCRX509CERTPATHNODE *pLeaf = pThis->pFirstPath; pLeaf; pLeaf = pLeaf->pNextPath)
    {
        if (!RTCRX509CERTPATHNODE_SRC_IS_TRUSTED(pLeaf->uSrc))
        {
            pLeaf->rcVerify = VERR_CR_X509_NO_TRUST_ANCHOR;
            continue;
        }
        cTrusted++;
        int const rcPath = rtCrX509CpvValidatePath(pThis, pLeaf);
        pLeaf->rcVerify = rcPath;
        // Reset for each path, because a failure left in the status would otherwise be returned
        // for the following paths too.
        pThis->rc = VINF_SUCCESS;
        if (rcPath >= 0)
            cValid++;
        else
            rcLastFailure = rcPath;
    }
    pThis->pErrInfo = nullptr;

    // Written before the result is chosen, so the caller also gets a count of 0 when no path is
    // valid.
    if (pcValidPaths)
        *pcValidPaths = cValid;
    if (cValid > 0)
        return VINF_SUCCESS;
    if (cTrusted > 0)
        return rcLastFailure;
    // Reached only if no path had a trusted source, which includes the case of there being no
    // paths.
    return RTErrInfoSetF(pErrInfo, VERR_CR_X509_CPV_NO_TRUSTED_PATHS, "None of the %u path(s) have a trust anchor.",
                         pThis->cPaths);
}
