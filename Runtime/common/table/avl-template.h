/*
 * The one AVL tree algorithm behind every exported tree family.
 *
 * RTAvlTree<Node> is instantiated once per node-core type from <nelk/avl.h>;
 * what differs between families is read off the node type itself:
 *  - offset links (offLeft/offRight/offList fields) or pointer links
 *    (pLeft/pRight/pList), both reached through getLink/setLink so the
 *    algorithm never sees the difference;
 *  - a range node (KeyLast field), whose Insert rejects bad and overlapping
 *    ranges unless the node also has an equal-key list (rooGCPtr, whose
 *    ranges may overlap);
 *  - an equal-key list (pList or offList), where further nodes of one Key hang
 *    off the tree node, newest first.
 * Keys compare with the key field's own type, so the signed file-offset keys
 * sort as signed numbers and all others as unsigned ones.
 *
 * Nothing recurses: insert and remove record the links they pass on a fixed
 * stack, the walks keep fixed node stacks, all of RTAVL_MAX_STACK entries.
 * Insert refuses a node that would make the tree deeper than that (which
 * takes more than 832,000 nodes), so no tree built here ever outgrows the
 * stacks; the other operations still check every push
 * and give up (null, or VERR_INTERNAL_ERROR from the walks) on a tree that is
 * deeper anyway, rather than writing past the stack.
 */
#ifndef RT_COMMON_TABLE_AVL_TEMPLATE_H
#define RT_COMMON_TABLE_AVL_TEMPLATE_H

#include <nelk/avl.h>
#include <nelk/err.h>

#include <type_traits>

/** Entries of every path and node stack: the maximum tree height. */
#define RTAVL_MAX_STACK     27

template<typename a_Node>
class RTAvlTree
{
public:
    /** True when the links are self-relative 32-bit offsets. */
    static constexpr bool s_fOffset = requires(a_Node *p) { p->offLeft; };
    /** True for range nodes (Key..KeyLast). */
    static constexpr bool s_fRange = requires(a_Node *p) { p->KeyLast; };
    /** True when equal keys are chained on a list. */
    static constexpr bool s_fList = requires(a_Node *p) { p->pList; } || requires(a_Node *p) { p->offList; };
    /** True when Insert checks the range for sanity and overlaps. */
    static constexpr bool s_fCheckRange = s_fRange && !s_fList;

    /** The key type (that of the Key field). */
    typedef decltype(a_Node::Key) Key;
    /** The link field type: a node pointer or a signed 32-bit offset. */
    typedef std::conditional_t<s_fOffset, int32_t, a_Node *> Link;
    /** The callback type of the walks. */
    typedef int (*PFNCALLBACK)(a_Node *pNode, void *pvUser);

private:
    /** A path stack of link addresses (insert and remove). */
    struct LinkStack
    {
        unsigned    cEntries = 0;
        Link       *apLinks[RTAVL_MAX_STACK];
    };

    /*
     * Link access.
     */

    static a_Node *getLink(Link const *pLink)
    {
        if constexpr (s_fOffset)
        {
            int32_t const off = *pLink;
            return off ? (a_Node *)((intptr_t)pLink + off) : nullptr;
        }
        else
            return *pLink;
    }

    static void setLink(Link *pLink, a_Node *pNode)
    {
        if constexpr (s_fOffset)
            *pLink = pNode ? (int32_t)((intptr_t)pNode - (intptr_t)pLink) : 0;
        else
            *pLink = pNode;
    }

    static Link *leftOf(a_Node *pNode)
    {
        if constexpr (s_fOffset)
            return &pNode->offLeft;
        else
            return &pNode->pLeft;
    }

    static Link *rightOf(a_Node *pNode)
    {
        if constexpr (s_fOffset)
            return &pNode->offRight;
        else
            return &pNode->pRight;
    }

    static Link *listOf(a_Node *pNode)
    {
        if constexpr (s_fOffset)
            return &pNode->offList;
        else
            return &pNode->pList;
    }

    static unsigned heightOf(a_Node *pNode)
    {
        return pNode ? pNode->uchHeight : 0;
    }

    /**
     * Restores the AVL invariant along the recorded path, deepest link first,
     * stopping at the first node whose height did not change.
     */
    static void rebalance(LinkStack &Stack)
    {
        while (Stack.cEntries > 0)
        {
            Link * const pLink  = Stack.apLinks[--Stack.cEntries];
            a_Node * const pNode  = getLink(pLink);
            a_Node * const pLeft  = getLink(leftOf(pNode));
            a_Node * const pRight = getLink(rightOf(pNode));
            unsigned const uLeft  = heightOf(pLeft);
            unsigned const uRight = heightOf(pRight);

            if (uRight + 1 < uLeft)
            {
                a_Node * const pLeftLeft  = getLink(leftOf(pLeft));
                a_Node * const pLeftRight = getLink(rightOf(pLeft));
                unsigned const uLeftRight = heightOf(pLeftRight);
                if (heightOf(pLeftLeft) >= uLeftRight)
                {
                    setLink(leftOf(pNode), pLeftRight);
                    setLink(rightOf(pLeft), pNode);
                    pNode->uchHeight = (unsigned char)(uLeftRight + 1);
                    pLeft->uchHeight = (unsigned char)(uLeftRight + 2);
                    setLink(pLink, pLeft);
                }
                else
                {
                    setLink(rightOf(pLeft), getLink(leftOf(pLeftRight)));
                    setLink(leftOf(pNode), getLink(rightOf(pLeftRight)));
                    setLink(leftOf(pLeftRight), pLeft);
                    setLink(rightOf(pLeftRight), pNode);
                    pNode->uchHeight      = (unsigned char)uLeftRight;
                    pLeft->uchHeight      = (unsigned char)uLeftRight;
                    pLeftRight->uchHeight = (unsigned char)uLeft;
                    setLink(pLink, pLeftRight);
                }
            }
            else if (uLeft + 1 < uRight)
            {
                a_Node * const pRightLeft  = getLink(leftOf(pRight));
                a_Node * const pRightRight = getLink(rightOf(pRight));
                unsigned const uRightLeft  = heightOf(pRightLeft);
                if (heightOf(pRightRight) >= uRightLeft)
                {
                    setLink(rightOf(pNode), pRightLeft);
                    setLink(leftOf(pRight), pNode);
                    pNode->uchHeight  = (unsigned char)(uRightLeft + 1);
                    pRight->uchHeight = (unsigned char)(uRightLeft + 2);
                    setLink(pLink, pRight);
                }
                else
                {
                    setLink(leftOf(pRight), getLink(rightOf(pRightLeft)));
                    setLink(rightOf(pNode), getLink(leftOf(pRightLeft)));
                    setLink(rightOf(pRightLeft), pRight);
                    setLink(leftOf(pRightLeft), pNode);
                    pNode->uchHeight      = (unsigned char)uRightLeft;
                    pRight->uchHeight     = (unsigned char)uRightLeft;
                    pRightLeft->uchHeight = (unsigned char)uRight;
                    setLink(pLink, pRightLeft);
                }
            }
            else
            {
                unsigned char const uchHeight = (unsigned char)(RT_MAX(uLeft, uRight) + 1);
                if (uchHeight == pNode->uchHeight)
                    break;
                pNode->uchHeight = uchHeight;
            }
        }
    }

    /** True when every node on the recorded path has subtrees of equal height. */
    static bool isPathBalanced(LinkStack const &Stack)
    {
        for (unsigned i = 0; i < Stack.cEntries; i++)
        {
            a_Node * const pNode = getLink(Stack.apLinks[i]);
            if (heightOf(getLink(leftOf(pNode))) != heightOf(getLink(rightOf(pNode))))
                return false;
        }
        return true;
    }

public:
    static bool insert(Link *pRoot, a_Node *pNew)
    {
        Key const KeyNew = pNew->Key;
        if constexpr (s_fCheckRange)
            if (KeyNew > pNew->KeyLast)
                return false;

        LinkStack Stack;
        Link     *pLink = pRoot;
        for (;;)
        {
            a_Node *pNode = getLink(pLink);
            if (!pNode)
                break;
            if (Stack.cEntries >= RTAVL_MAX_STACK)
                return false;
            Stack.apLinks[Stack.cEntries++] = pLink;

            if constexpr (s_fList)
            {
                if (pNode->Key == KeyNew)
                {
                    /* Newest equal node first on the tree node's list. */
                    setLink(leftOf(pNew), nullptr);
                    setLink(rightOf(pNew), nullptr);
                    pNew->uchHeight = 0;
                    setLink(listOf(pNew), getLink(listOf(pNode)));
                    setLink(listOf(pNode), pNew);
                    return true;
                }
            }
            else
            {
                if (pNode->Key == KeyNew)
                    return false;
                if constexpr (s_fCheckRange)
                    if (pNode->Key <= pNew->KeyLast && pNode->KeyLast >= KeyNew)
                        return false;
            }
            pLink = pNode->Key > KeyNew ? leftOf(pNode) : rightOf(pNode);
        }

        /*
         * The new node lands one level below the recorded path.  A full path
         * is refused only when the tree would really grow past the stacks:
         * rebalancing lifts every node on the path by one level exactly when
         * each of them has subtrees of equal height, and otherwise stops at
         * the first unbalanced one with the tree's height unchanged.
         */
        if (Stack.cEntries >= RTAVL_MAX_STACK && isPathBalanced(Stack))
            return false;

        setLink(leftOf(pNew), nullptr);
        setLink(rightOf(pNew), nullptr);
        if constexpr (s_fList)
            setLink(listOf(pNew), nullptr);
        pNew->uchHeight = 1;
        setLink(pLink, pNew);

        rebalance(Stack);
        return true;
    }

    static a_Node *remove(Link *pRoot, Key KeyDel)
    {
        LinkStack Stack;
        Link     *pLink = pRoot;
        a_Node   *pDel;
        for (;;)
        {
            pDel = getLink(pLink);
            if (!pDel)
                return nullptr;
            if (Stack.cEntries >= RTAVL_MAX_STACK)
                return nullptr;
            Stack.apLinks[Stack.cEntries++] = pLink;
            if (pDel->Key == KeyDel)
                break;
            pLink = pDel->Key > KeyDel ? leftOf(pDel) : rightOf(pDel);
        }

        if (!getLink(leftOf(pDel)))
        {
            setLink(pLink, getLink(rightOf(pDel)));
            Stack.cEntries--;
        }
        else
        {
            /* Replace the node by its in-order predecessor, the rightmost node of its left subtree. */
            unsigned const iStackLeft = Stack.cEntries;
            Link   *pSuccLink = leftOf(pDel);
            a_Node *pSucc     = getLink(pSuccLink);
            while (getLink(rightOf(pSucc)))
            {
                if (Stack.cEntries >= RTAVL_MAX_STACK)
                    return nullptr;
                Stack.apLinks[Stack.cEntries++] = pSuccLink;
                pSuccLink = rightOf(pSucc);
                pSucc     = getLink(pSuccLink);
            }

            setLink(pSuccLink, getLink(leftOf(pSucc)));
            setLink(leftOf(pSucc), getLink(leftOf(pDel)));
            setLink(rightOf(pSucc), getLink(rightOf(pDel)));
            pSucc->uchHeight = pDel->uchHeight;
            setLink(pLink, pSucc);
            if (Stack.cEntries > iStackLeft)
                Stack.apLinks[iStackLeft] = leftOf(pSucc);
        }

        rebalance(Stack);
        return pDel;
    }

    /** Unlinks exactly @a pNode, whether it stands in the tree or on an equal-key list. */
    static a_Node *removeNode(Link *pRoot, a_Node *pNode)
        requires s_fList
    {
        Key const KeyNode = pNode->Key;
        Link     *pLink   = pRoot;
        a_Node   *pTreeNode;
        for (;;)
        {
            pTreeNode = getLink(pLink);
            if (!pTreeNode)
                return nullptr;
            if (pTreeNode->Key == KeyNode)
                break;
            pLink = pTreeNode->Key > KeyNode ? leftOf(pTreeNode) : rightOf(pTreeNode);
        }

        if (pTreeNode != pNode)
        {
            for (a_Node *pPrev = pTreeNode, *pCur = getLink(listOf(pTreeNode)); pCur; pPrev = pCur, pCur = getLink(listOf(pCur)))
                if (pCur == pNode)
                {
                    setLink(listOf(pPrev), getLink(listOf(pCur)));
                    setLink(listOf(pCur), nullptr);
                    return pCur;
                }
            return nullptr;
        }

        a_Node * const pFirst = getLink(listOf(pTreeNode));
        if (!pFirst)
            return remove(pRoot, KeyNode);

        /* The first list member takes the node's place; the rest of the list stays behind it. */
        setLink(leftOf(pFirst), getLink(leftOf(pTreeNode)));
        setLink(rightOf(pFirst), getLink(rightOf(pTreeNode)));
        pFirst->uchHeight = pTreeNode->uchHeight;
        setLink(pLink, pFirst);
        return pTreeNode;
    }

    static a_Node *get(Link *pRoot, Key KeyGet)
    {
        a_Node *pNode = getLink(pRoot);
        while (pNode && pNode->Key != KeyGet)
            pNode = getLink(pNode->Key > KeyGet ? leftOf(pNode) : rightOf(pNode));
        return pNode;
    }

    static a_Node *getBestFit(Link *pRoot, Key KeyFit, bool fAbove)
    {
        a_Node *pNode = getLink(pRoot);
        a_Node *pBest = nullptr;
        while (pNode)
        {
            if (pNode->Key == KeyFit)
                return pNode;
            if (pNode->Key > KeyFit)
            {
                a_Node *pLeft = getLink(leftOf(pNode));
                if (fAbove)
                {
                    if (!pLeft)
                        return pNode;
                    pBest = pNode;
                }
                else if (!pLeft)
                    return pBest;
                pNode = pLeft;
            }
            else
            {
                a_Node *pRight = getLink(rightOf(pNode));
                if (!fAbove)
                {
                    if (!pRight)
                        return pNode;
                    pBest = pNode;
                }
                else if (!pRight)
                    return pBest;
                pNode = pRight;
            }
        }
        return pBest;
    }

    static a_Node *removeBestFit(Link *pRoot, Key KeyFit, bool fAbove)
    {
        a_Node *pNode = getBestFit(pRoot, KeyFit, fAbove);
        if (!pNode)
            return nullptr;
        if constexpr (s_fList)
        {
            /* Hand out the newest equal node and leave the tree as it is. */
            a_Node *pFirst = getLink(listOf(pNode));
            if (pFirst)
            {
                setLink(listOf(pNode), getLink(listOf(pFirst)));
                return pFirst;
            }
        }
        return remove(pRoot, pNode->Key);
    }

    static a_Node *rangeGet(Link *pRoot, Key KeyIn)
        requires s_fRange
    {
        a_Node *pNode = getLink(pRoot);
        while (pNode)
        {
            if (pNode->Key > KeyIn)
                pNode = getLink(leftOf(pNode));
            else if (pNode->KeyLast >= KeyIn)
                return pNode;
            else
                pNode = getLink(rightOf(pNode));
        }
        return nullptr;
    }

    static a_Node *rangeRemove(Link *pRoot, Key KeyIn)
        requires s_fRange
    {
        a_Node *pNode = rangeGet(pRoot, KeyIn);
        if (!pNode)
            return nullptr;
        return remove(pRoot, pNode->Key);
    }

    static a_Node *getRoot(Link *pRoot)
    {
        return getLink(pRoot);
    }

    static a_Node *getLeft(a_Node *pNode)
    {
        return pNode ? getLink(leftOf(pNode)) : nullptr;
    }

    static a_Node *getRight(a_Node *pNode)
    {
        return pNode ? getLink(rightOf(pNode)) : nullptr;
    }

    static a_Node *getNextEqual(a_Node *pNode)
        requires s_fList
    {
        return pNode ? getLink(listOf(pNode)) : nullptr;
    }

    /** In-order walk; ascending Key when @a fFromLeft is non-zero. */
    static int doWithAll(Link *pRoot, int fFromLeft, PFNCALLBACK pfnCallBack, void *pvUser)
    {
        a_Node *pRootNode = getLink(pRoot);
        if (!pRootNode)
            return 0;

        a_Node  *apNodes[RTAVL_MAX_STACK];
        uint8_t  afNearDone[RTAVL_MAX_STACK];
        unsigned cEntries = 1;
        apNodes[0]    = pRootNode;
        afNearDone[0] = false;
        while (cEntries > 0)
        {
            a_Node *pNode = apNodes[cEntries - 1];
            if (!afNearDone[cEntries - 1])
            {
                afNearDone[cEntries - 1] = true;
                a_Node *pNear = getLink(fFromLeft ? leftOf(pNode) : rightOf(pNode));
                if (pNear)
                {
                    if (cEntries >= RTAVL_MAX_STACK)
                        return VERR_INTERNAL_ERROR;
                    apNodes[cEntries]    = pNear;
                    afNearDone[cEntries] = false;
                    cEntries++;
                    continue;
                }
            }

            int rc = pfnCallBack(pNode, pvUser);
            if (rc != 0)
                return rc;
            if constexpr (s_fList)
            {
                a_Node *pNext;
                for (a_Node *pMember = getLink(listOf(pNode)); pMember; pMember = pNext)
                {
                    pNext = getLink(listOf(pMember));
                    rc = pfnCallBack(pMember, pvUser);
                    if (rc != 0)
                        return rc;
                }
            }

            /* Replace the finished node by its far-side child, if any. */
            cEntries--;
            a_Node *pFar = getLink(fFromLeft ? rightOf(pNode) : leftOf(pNode));
            if (pFar)
            {
                apNodes[cEntries]    = pFar;
                afNearDone[cEntries] = false;
                cEntries++;
            }
        }
        return 0;
    }

    /** Post-order tear-down; each node is detached from the tree before its callback. */
    static int destroy(Link *pRoot, PFNCALLBACK pfnCallBack, void *pvUser)
    {
        a_Node *pRootNode = getLink(pRoot);
        if (!pRootNode)
            return 0;

        a_Node  *apNodes[RTAVL_MAX_STACK];
        unsigned cEntries = 1;
        apNodes[0] = pRootNode;
        while (cEntries > 0)
        {
            a_Node *pNode  = apNodes[cEntries - 1];
            a_Node *pChild = getLink(leftOf(pNode));
            if (!pChild)
                pChild = getLink(rightOf(pNode));
            if (pChild)
            {
                if (cEntries >= RTAVL_MAX_STACK)
                    return VERR_INTERNAL_ERROR;
                apNodes[cEntries++] = pChild;
                continue;
            }

            if constexpr (s_fList)
            {
                while (a_Node *pMember = getLink(listOf(pNode)))
                {
                    setLink(listOf(pNode), getLink(listOf(pMember)));
                    setLink(listOf(pMember), nullptr);
                    int rc = pfnCallBack(pMember, pvUser);
                    if (rc != 0)
                        return rc;
                }
            }

            cEntries--;
            if (cEntries > 0)
            {
                a_Node *pParent = apNodes[cEntries - 1];
                if (getLink(leftOf(pParent)) == pNode)
                    setLink(leftOf(pParent), nullptr);
                else
                    setLink(rightOf(pParent), nullptr);
            }
            else
                setLink(pRoot, nullptr);

            int rc = pfnCallBack(pNode, pvUser);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
};

#endif /* RT_COMMON_TABLE_AVL_TEMPLATE_H */
