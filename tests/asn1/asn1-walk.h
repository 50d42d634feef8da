/*
 * A generic walk over DER/BER input shared by the tests, the fuzz target and
 * the benchmark: constructed values are opened with sub-cursors, primitive
 * universal values go through their type's decoder (INTEGER, BOOLEAN, NULL,
 * BIT STRING, OCTET STRING, OBJECT IDENTIFIER; anything else is read as a
 * bare core).  The result is a tree in one node array that the DER encoder
 * can write back (constructed nodes report their children through pfnEnum).
 */
#ifndef TESTS_ASN1_WALK_H
#define TESTS_ASN1_WALK_H

#include <nelk/asn1.h>
#include <nelk/err.h>

#include <string.h>

/** One element of the walk. */
struct Asn1WalkNode
{
    union
    {
        RTASN1CORE          Core;
        RTASN1INTEGER       Int;
        RTASN1BOOLEAN       Bool;
        RTASN1NULL          Null;
        RTASN1BITSTRING     Bits;
        RTASN1OCTETSTRING   Oct;
        RTASN1OBJID         ObjId;
    } u;
    Asn1WalkNode   *pBase;          /**< the tree's node array */
    uint32_t        iFirstChild;    /**< UINT32_MAX: none */
    uint32_t        iNextSibling;   /**< UINT32_MAX: none */
    uint32_t        offInput;       /**< offset of the header in the input */
    uint32_t        cDepth;
};

static int asn1WalkEnum(PRTASN1CORE pCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    Asn1WalkNode *pNode = (Asn1WalkNode *)pCore;
    for (uint32_t i = pNode->iFirstChild; i != UINT32_MAX; i = pNode->pBase[i].iNextSibling)
    {
        int rc = pfnCallback(&pNode->pBase[i].u.Core, "elem", uDepth + 1, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

static const RTASN1COREVTABLE g_Asn1WalkConsVt =
{
    "WalkConstructed", sizeof(Asn1WalkNode), 0xff, 0xff, { 0, 0 }, NULL, asn1WalkEnum, NULL, NULL, NULL, NULL, NULL
};

/** The tree: a fixed node array (no growth while walking, so few allocations). */
struct Asn1WalkTree
{
    Asn1WalkNode   *paNodes;
    uint32_t        cNodes;
    uint32_t        cMaxNodes;
    const uint8_t  *pbInput;

    explicit Asn1WalkTree(uint32_t cMax) : cNodes(0), cMaxNodes(cMax), pbInput(NULL)
    {
        paNodes = new Asn1WalkNode[cMax];
    }
    ~Asn1WalkTree()
    {
        clear();
        delete[] paNodes;
    }
    Asn1WalkTree(const Asn1WalkTree &) = delete;
    Asn1WalkTree &operator=(const Asn1WalkTree &) = delete;

    /** Deletes every decoded node (each through its table). */
    void clear()
    {
        for (uint32_t i = 0; i < cNodes; i++)
            if (paNodes[i].u.Core.pOps != &g_Asn1WalkConsVt)
                RTAsn1VtDelete(&paNodes[i].u.Core);
        cNodes = 0;
    }

    /** Walks the cursor's elements; the root list starts at node 0. */
    int walk(PRTASN1CURSOR pCursor, uint32_t cDepth = 0)
    {
        uint32_t iPrev = UINT32_MAX;
        uint32_t iFirst = UINT32_MAX;
        while (pCursor->cbLeft > 0)
        {
            if (cNodes >= cMaxNodes)
                return VERR_NO_MEMORY;
            uint32_t const iNode = cNodes++;
            Asn1WalkNode  *pNode = &paNodes[iNode];
            memset(&pNode->u, 0, sizeof(pNode->u));
            pNode->pBase        = paNodes;
            pNode->iFirstChild  = UINT32_MAX;
            pNode->iNextSibling = UINT32_MAX;
            pNode->offInput     = (uint32_t)(pCursor->pbCur - pbInput);
            pNode->cDepth       = cDepth;
            if (iPrev != UINT32_MAX)
                paNodes[iPrev].iNextSibling = iNode;
            else
                iFirst = iNode;
            iPrev = iNode;

            int rc;
            if (pCursor->cbLeft >= 1 && (pCursor->pbCur[0] & ASN1_TAGFLAG_CONSTRUCTED))
            {
                RTASN1CURSOR Sub;
                rc = RTAsn1CursorReadHdr(pCursor, &pNode->u.Core, "elem");
                if (RT_SUCCESS(rc))
                    rc = RTAsn1CursorInitSub(pCursor, pNode->u.Core.cb, &Sub, "elem");
                if (RT_FAILURE(rc))
                {
                    memset(&pNode->u, 0, sizeof(pNode->u));
                    return rc;
                }
                pNode->u.Core.pOps = &g_Asn1WalkConsVt;
                uint32_t const iChildStart = cNodes;
                rc = walk(&Sub, cDepth + 1);
                if (RT_FAILURE(rc))
                    return rc;
                if (cNodes > iChildStart)
                    pNode->iFirstChild = iChildStart;
                continue;
            }
            switch (pCursor->pbCur[0])
            {
                case 0x01: rc = RTAsn1Boolean_DecodeAsn1(pCursor, 0, &pNode->u.Bool, "elem"); break;
                case 0x02: rc = RTAsn1Integer_DecodeAsn1(pCursor, 0, &pNode->u.Int, "elem"); break;
                case 0x03: rc = RTAsn1BitString_DecodeAsn1(pCursor, 0, &pNode->u.Bits, "elem"); break;
                case 0x04: rc = RTAsn1OctetString_DecodeAsn1(pCursor, 0, &pNode->u.Oct, "elem"); break;
                case 0x05: rc = RTAsn1Null_DecodeAsn1(pCursor, 0, &pNode->u.Null, "elem"); break;
                case 0x06: rc = RTAsn1ObjId_DecodeAsn1(pCursor, 0, &pNode->u.ObjId, "elem"); break;
                default:   rc = RTAsn1Core_DecodeAsn1(pCursor, 0, &pNode->u.Core, "elem"); break;
            }
            if (RT_FAILURE(rc))
                return rc;
        }
        (void)iFirst;
        return VINF_SUCCESS;
    }
};

/** Sentinel root: a node whose children are the top-level elements, for encoding. */
inline void asn1WalkInitRoot(Asn1WalkNode *pRoot, Asn1WalkTree *pTree)
{
    memset(pRoot, 0, sizeof(*pRoot));
    RTAsn1Dummy_InitEx(&pRoot->u.Core);
    pRoot->u.Core.pOps  = &g_Asn1WalkConsVt;
    pRoot->pBase        = pTree->paNodes;
    pRoot->iFirstChild  = pTree->cNodes ? 0 : UINT32_MAX;
    pRoot->iNextSibling = UINT32_MAX;
}

#endif
