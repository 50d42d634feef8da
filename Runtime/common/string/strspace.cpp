/*
 * String spaces: an AVL tree of caller-owned records ordered by string hash,
 * with same-hash records listed off their tree node.
 *
 * The tree is this file's own: every walk uses an explicit stack of links
 * (the addresses of the pointers that lead to each node passed), bounded to
 * RTSTRSPACE_MAX_STACK entries, so there is no recursion and no parent
 * pointer.  Insertion refuses a record that would need a deeper path, which
 * keeps the tree's height within the stack.
 */
#include <nelk/strspace.h>

#include <nelk/strbase.h>

#include <cstring>

/** The deepest path the walks keep: an AVL tree of this height holds at
 *  least 514,228 distinct keys. */
#define RTSTRSPACE_MAX_STACK    27

namespace
{

/** The links passed on the way down, top first. */
struct RTSTRSPACESTACK
{
    unsigned         cEntries;
    PPRTSTRSPACECORE apLinks[RTSTRSPACE_MAX_STACK];
};

} /* anonymous namespace */

/** Height of a subtree (0 when empty). */
static unsigned char rtStrSpaceHeight(PRTSTRSPACECORE pNode)
{
    return pNode ? pNode->uchHeight : 0;
}

/** Tells whether a record holds exactly the given string. */
static bool rtStrSpaceMatches(PRTSTRSPACECORE pStr, const char *pszString, size_t cchString)
{
    return pStr->cchString == cchString && std::memcmp(pStr->pszString, pszString, cchString) == 0;
}

/** Finds the record with the given string among a tree node and its list. */
static PRTSTRSPACECORE rtStrSpaceFindInChain(PRTSTRSPACECORE pNode, const char *pszString, size_t cchString)
{
    for (PRTSTRSPACECORE pStr = pNode; pStr; pStr = pStr->pList)
        if (rtStrSpaceMatches(pStr, pszString, cchString))
            return pStr;
    return nullptr;
}

/** Finds the tree node of a key, or null. */
static PRTSTRSPACECORE rtStrSpaceFindNode(PRTSTRSPACECORE pNode, uint32_t uKey)
{
    while (pNode && pNode->Key != uKey)
        pNode = uKey < pNode->Key ? pNode->pLeft : pNode->pRight;
    return pNode;
}

/**
 * Restores the AVL balance along the remembered path, deepest link first,
 * stopping once a node's height comes out unchanged.
 */
static void rtStrSpaceRebalance(RTSTRSPACESTACK *pStack)
{
    while (pStack->cEntries > 0)
    {
        PPRTSTRSPACECORE ppLink = pStack->apLinks[--pStack->cEntries];
        PRTSTRSPACECORE  pNode  = *ppLink;
        PRTSTRSPACECORE  pLeft  = pNode->pLeft;
        PRTSTRSPACECORE  pRight = pNode->pRight;
        unsigned char const uchLeft  = rtStrSpaceHeight(pLeft);
        unsigned char const uchRight = rtStrSpaceHeight(pRight);

        if (uchRight + 1 < uchLeft)
        {
            PRTSTRSPACECORE pLeftRight = pLeft->pRight;
            unsigned char const uchLeftRight = rtStrSpaceHeight(pLeftRight);
            if (rtStrSpaceHeight(pLeft->pLeft) >= uchLeftRight)
            {
                /* Single rotation to the right. */
                pNode->pLeft = pLeftRight;
                pLeft->pRight = pNode;
                pNode->uchHeight = static_cast<unsigned char>(uchLeftRight + 1);
                pLeft->uchHeight = static_cast<unsigned char>(pNode->uchHeight + 1);
                *ppLink = pLeft;
            }
            else
            {
                /* Double rotation around the left child's right child. */
                pLeft->pRight = pLeftRight->pLeft;
                pNode->pLeft = pLeftRight->pRight;
                pLeftRight->pLeft = pLeft;
                pLeftRight->pRight = pNode;
                pLeft->uchHeight = pNode->uchHeight = uchLeftRight;
                pLeftRight->uchHeight = uchLeft;
                *ppLink = pLeftRight;
            }
        }
        else if (uchLeft + 1 < uchRight)
        {
            PRTSTRSPACECORE pRightLeft = pRight->pLeft;
            unsigned char const uchRightLeft = rtStrSpaceHeight(pRightLeft);
            if (rtStrSpaceHeight(pRight->pRight) >= uchRightLeft)
            {
                /* Single rotation to the left. */
                pNode->pRight = pRightLeft;
                pRight->pLeft = pNode;
                pNode->uchHeight = static_cast<unsigned char>(uchRightLeft + 1);
                pRight->uchHeight = static_cast<unsigned char>(pNode->uchHeight + 1);
                *ppLink = pRight;
            }
            else
            {
                /* Double rotation around the right child's left child. */
                pRight->pLeft = pRightLeft->pRight;
                pNode->pRight = pRightLeft->pLeft;
                pRightLeft->pRight = pRight;
                pRightLeft->pLeft = pNode;
                pRight->uchHeight = pNode->uchHeight = uchRightLeft;
                pRightLeft->uchHeight = uchRight;
                *ppLink = pRightLeft;
            }
        }
        else
        {
            unsigned char const uchHeight = static_cast<unsigned char>(RT_MAX(uchLeft, uchRight) + 1);
            if (uchHeight == pNode->uchHeight)
                break;
            pNode->uchHeight = uchHeight;
        }
    }
}

/**
 * Unlinks the tree node of a key from the tree and rebalances.
 *
 * With a left subtree, the rightmost node of that subtree takes the removed
 * node's place (and subtrees and height); otherwise the right subtree does.
 *
 * @returns The removed node, or null when no node has the key.
 */
static PRTSTRSPACECORE rtStrSpaceRemoveNode(PRTSTRSPACE pStrSpace, uint32_t uKey)
{
    RTSTRSPACESTACK Stack;
    Stack.cEntries = 0;
    PPRTSTRSPACECORE ppDelete = pStrSpace;
    for (;;)
    {
        PRTSTRSPACECORE pNode = *ppDelete;
        if (!pNode || Stack.cEntries >= RTSTRSPACE_MAX_STACK)
            return nullptr;
        Stack.apLinks[Stack.cEntries++] = ppDelete;
        if (pNode->Key == uKey)
            break;
        ppDelete = uKey < pNode->Key ? &pNode->pLeft : &pNode->pRight;
    }

    PRTSTRSPACECORE pDelete = *ppDelete;
    if (pDelete->pLeft)
    {
        /* Remember the path down to the rightmost node of the left subtree;
           its first entry is rewritten below, once the replacement is in. */
        unsigned const   iReplacementEntry = Stack.cEntries;
        PPRTSTRSPACECORE ppRightmost = &pDelete->pLeft;
        PRTSTRSPACECORE  pRightmost = *ppRightmost;
        while (pRightmost->pRight)
        {
            if (Stack.cEntries >= RTSTRSPACE_MAX_STACK)
                return nullptr;         /* deeper than any tree built here */
            Stack.apLinks[Stack.cEntries++] = ppRightmost;
            ppRightmost = &pRightmost->pRight;
            pRightmost = *ppRightmost;
        }

        *ppRightmost = pRightmost->pLeft;
        pRightmost->pLeft = pDelete->pLeft;
        pRightmost->pRight = pDelete->pRight;
        pRightmost->uchHeight = pDelete->uchHeight;
        *ppDelete = pRightmost;
        if (Stack.cEntries > iReplacementEntry)
            Stack.apLinks[iReplacementEntry] = &pRightmost->pLeft;
    }
    else
    {
        *ppDelete = pDelete->pRight;
        Stack.cEntries--;
    }
    rtStrSpaceRebalance(&Stack);
    return pDelete;
}

/** Looks a string of known length up. */
static PRTSTRSPACECORE rtStrSpaceLookup(PRTSTRSPACE pStrSpace, const char *pszString, size_t cchString)
{
    uint32_t const uKey = RTStrHash1N(pszString, cchString);
    PRTSTRSPACECORE pNode = rtStrSpaceFindNode(*pStrSpace, uKey);
    return pNode ? rtStrSpaceFindInChain(pNode, pszString, cchString) : nullptr;
}


/** True when every node on the recorded path has subtrees of equal height. */
static bool rtStrSpaceIsPathBalanced(RTSTRSPACESTACK const *pStack)
{
    for (unsigned i = 0; i < pStack->cEntries; i++)
    {
        PRTSTRSPACECORE const pNode = *pStack->apLinks[i];
        if (rtStrSpaceHeight(pNode->pLeft) != rtStrSpaceHeight(pNode->pRight))
            return false;
    }
    return true;
}

/**
 * Attaches a record with a key not in the tree as a new leaf and rebalances.
 *
 * The leaf lands one level below the recorded path, so a full path only
 * matters when the tree would really grow past the walks: rebalancing lifts
 * every node on the path by one level exactly when each of them has subtrees
 * of equal height, and otherwise stops at the first unbalanced one with the
 * tree's height unchanged.  A leaf that would make the tree too deep is
 * refused (false) unless @a fForce is set; then it is attached without
 * rebalancing, which keeps every record findable in a tree that has outgrown
 * the walks (more than half a million keys).
 */
static bool rtStrSpaceAttachLeaf(PRTSTRSPACE pStrSpace, PRTSTRSPACECORE pStr, bool fForce)
{
    RTSTRSPACESTACK Stack;
    Stack.cEntries = 0;
    bool fTooDeep = false;
    PPRTSTRSPACECORE ppLink = pStrSpace;
    while (*ppLink)
    {
        if (Stack.cEntries < RTSTRSPACE_MAX_STACK)
            Stack.apLinks[Stack.cEntries++] = ppLink;
        else
            fTooDeep = true;
        ppLink = pStr->Key < (*ppLink)->Key ? &(*ppLink)->pLeft : &(*ppLink)->pRight;
    }
    if (Stack.cEntries >= RTSTRSPACE_MAX_STACK && rtStrSpaceIsPathBalanced(&Stack))
        fTooDeep = true;
    if (fTooDeep && !fForce)
        return false;                   /* the tree is as deep as the walks allow */

    pStr->pLeft = nullptr;
    pStr->pRight = nullptr;
    pStr->uchHeight = 1;
    *ppLink = pStr;
    if (!fTooDeep)
        rtStrSpaceRebalance(&Stack);
    return true;
}


RTDECL(bool) RTStrSpaceInsert(PRTSTRSPACE pStrSpace, PRTSTRSPACECORE pStr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pStrSpace) || !RT_VALID_PTR(pStr) || !RT_VALID_PTR(pStr->pszString))
        return false;
    size_t const   cchString = std::strlen(pStr->pszString);
    uint32_t const uKey = RTStrHash1N(pStr->pszString, cchString);
    pStr->Key = uKey;
    pStr->cchString = cchString;

    /* A key already in the tree: join its list unless the string is there. */
    PRTSTRSPACECORE pNode = rtStrSpaceFindNode(*pStrSpace, uKey);
    if (pNode)
    {
        if (rtStrSpaceFindInChain(pNode, pStr->pszString, cchString))
            return false;
        pStr->pLeft = nullptr;
        pStr->pRight = nullptr;
        pStr->uchHeight = 0;
        pStr->pList = pNode->pList;
        pNode->pList = pStr;
        return true;
    }

    /* A new key: a new leaf. */
    pStr->pList = nullptr;
    return rtStrSpaceAttachLeaf(pStrSpace, pStr, false /*fForce*/);
}

RTDECL(PRTSTRSPACECORE) RTStrSpaceRemove(PRTSTRSPACE pStrSpace, const char *pszString) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pStrSpace) || !RT_VALID_PTR(pszString))
        return nullptr;
    size_t const   cchString = std::strlen(pszString);
    uint32_t const uKey = RTStrHash1N(pszString, cchString);

    PPRTSTRSPACECORE ppLink = pStrSpace;
    while (*ppLink && (*ppLink)->Key != uKey)
        ppLink = uKey < (*ppLink)->Key ? &(*ppLink)->pLeft : &(*ppLink)->pRight;
    PRTSTRSPACECORE pNode = *ppLink;
    if (!pNode)
        return nullptr;

    /* A list member is simply unlinked. */
    if (!rtStrSpaceMatches(pNode, pszString, cchString))
    {
        for (PRTSTRSPACECORE pPrev = pNode; pPrev->pList; pPrev = pPrev->pList)
        {
            PRTSTRSPACECORE pStr = pPrev->pList;
            if (rtStrSpaceMatches(pStr, pszString, cchString))
            {
                pPrev->pList = pStr->pList;
                pStr->pList = nullptr;
                return pStr;
            }
        }
        return nullptr;
    }

    /* The tree node: take it out of the tree, then the first record of its
       list (if any) goes in as the key's new tree node, a leaf, with the rest
       of the list behind it. */
    if (!rtStrSpaceRemoveNode(pStrSpace, uKey))
        return nullptr;                 /* deeper than the walks reach; left as it is */
    PRTSTRSPACECORE pList = pNode->pList;
    if (pList)
        rtStrSpaceAttachLeaf(pStrSpace, pList, true /*fForce*/);

    pNode->pLeft = nullptr;
    pNode->pRight = nullptr;
    pNode->pList = nullptr;
    return pNode;
}

RTDECL(PRTSTRSPACECORE) RTStrSpaceGet(PRTSTRSPACE pStrSpace, const char *pszString) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pStrSpace) || !RT_VALID_PTR(pszString))
        return nullptr;
    return rtStrSpaceLookup(pStrSpace, pszString, std::strlen(pszString));
}

RTDECL(PRTSTRSPACECORE) RTStrSpaceGetN(PRTSTRSPACE pStrSpace, const char *pszString, size_t cchMax) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pStrSpace) || !RT_VALID_PTR(pszString))
        return nullptr;
    return rtStrSpaceLookup(pStrSpace, pszString, RTStrNLen(pszString, cchMax));
}

RTDECL(int) RTStrSpaceEnumerate(PRTSTRSPACE pStrSpace, PFNRTSTRSPACECALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pStrSpace) || !pfnCallback)
        return 0;

    /* In order: push the left spine, visit, then continue with the right. */
    PRTSTRSPACECORE apStack[RTSTRSPACE_MAX_STACK];
    unsigned        cEntries = 0;
    PRTSTRSPACECORE pNode = *pStrSpace;
    while (pNode || cEntries > 0)
    {
        while (pNode && cEntries < RTSTRSPACE_MAX_STACK)
        {
            apStack[cEntries++] = pNode;
            pNode = pNode->pLeft;
        }
        pNode = apStack[--cEntries];
        for (PRTSTRSPACECORE pStr = pNode; pStr; pStr = pStr->pList)
        {
            int rc = pfnCallback(pStr, pvUser);
            if (rc != 0)
                return rc;
        }
        pNode = pNode->pRight;
    }
    return 0;
}

RTDECL(int) RTStrSpaceDestroy(PRTSTRSPACE pStrSpace, PFNRTSTRSPACECALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pStrSpace) || !pfnCallback || !*pStrSpace)
        return 0;

    /* Post order over the links: a node is handed over once it has no
       subtrees left, its list records first. */
    PPRTSTRSPACECORE apLinks[RTSTRSPACE_MAX_STACK];
    unsigned         cEntries = 0;
    apLinks[cEntries++] = pStrSpace;
    while (cEntries > 0)
    {
        PPRTSTRSPACECORE ppLink = apLinks[cEntries - 1];
        PRTSTRSPACECORE  pNode = *ppLink;
        if (pNode->pLeft && cEntries < RTSTRSPACE_MAX_STACK)
        {
            apLinks[cEntries++] = &pNode->pLeft;
            continue;
        }
        if (pNode->pRight && cEntries < RTSTRSPACE_MAX_STACK)
        {
            apLinks[cEntries++] = &pNode->pRight;
            continue;
        }

        while (pNode->pList)
        {
            PRTSTRSPACECORE pStr = pNode->pList;
            pNode->pList = pStr->pList;
            pStr->pList = nullptr;
            int rc = pfnCallback(pStr, pvUser);
            if (rc != 0)
                return rc;
        }

        *ppLink = nullptr;
        cEntries--;
        int rc = pfnCallback(pNode, pvUser);
        if (rc != 0)
            return rc;
    }
    return 0;
}
