/*
 * AVL tests that belong to particular families: the node-core layouts, the
 * equal-key lists of lU32 and rooGCPtr, the overlapping ranges of rooGCPtr,
 * signed and full-width key ordering, I/O port ranges, and the fixed path
 * stacks meeting (hand-built) trees as tall as they allow or deeper.
 */
#include "avl_families.h"

#include <nelk/err.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

/* The node cores' field order and x86-64 offsets. */
static_assert(offsetof(AVLUINTPTRNODECORE, Key) == 0 && offsetof(AVLUINTPTRNODECORE, pLeft) == 8
              && offsetof(AVLUINTPTRNODECORE, pRight) == 16 && offsetof(AVLUINTPTRNODECORE, uchHeight) == 24, "");
static_assert(offsetof(AVLU32NODECORE, Key) == 0 && offsetof(AVLU32NODECORE, pLeft) == 8
              && offsetof(AVLU32NODECORE, pRight) == 16 && offsetof(AVLU32NODECORE, uchHeight) == 24, "");
static_assert(offsetof(AVLHCPHYSNODECORE, pLeft) == 0 && offsetof(AVLHCPHYSNODECORE, pRight) == 8
              && offsetof(AVLHCPHYSNODECORE, Key) == 16 && offsetof(AVLHCPHYSNODECORE, uchHeight) == 24, "");
static_assert(offsetof(AVLLU32NODECORE, Key) == 0 && offsetof(AVLLU32NODECORE, uchHeight) == 4
              && offsetof(AVLLU32NODECORE, pLeft) == 8 && offsetof(AVLLU32NODECORE, pRight) == 16
              && offsetof(AVLLU32NODECORE, pList) == 24, "");
static_assert(offsetof(AVLOU32NODECORE, Key) == 0 && offsetof(AVLOU32NODECORE, offLeft) == 4
              && offsetof(AVLOU32NODECORE, offRight) == 8 && offsetof(AVLOU32NODECORE, uchHeight) == 12, "");
static_assert(offsetof(AVLOHCPHYSNODECORE, Key) == 0 && offsetof(AVLOHCPHYSNODECORE, offLeft) == 8
              && offsetof(AVLOHCPHYSNODECORE, offRight) == 12 && offsetof(AVLOHCPHYSNODECORE, uchHeight) == 16, "");
static_assert(offsetof(AVLOIOPORTNODECORE, offLeft) == 0 && offsetof(AVLOIOPORTNODECORE, offRight) == 4
              && offsetof(AVLOIOPORTNODECORE, Key) == 8 && offsetof(AVLOIOPORTNODECORE, uchHeight) == 10, "");
static_assert(offsetof(AVLRUINTPTRNODECORE, Key) == 0 && offsetof(AVLRUINTPTRNODECORE, KeyLast) == 8
              && offsetof(AVLRUINTPTRNODECORE, pLeft) == 16 && offsetof(AVLRUINTPTRNODECORE, pRight) == 24
              && offsetof(AVLRUINTPTRNODECORE, uchHeight) == 32, "");
static_assert(offsetof(AVLRFILEOFFSETNODECORE, Key) == 0 && offsetof(AVLRFILEOFFSETNODECORE, KeyLast) == 8
              && offsetof(AVLRFILEOFFSETNODECORE, pLeft) == 16 && offsetof(AVLRFILEOFFSETNODECORE, pRight) == 24
              && offsetof(AVLRFILEOFFSETNODECORE, uchHeight) == 32, "");
static_assert(offsetof(AVLROGCPTRNODECORE, Key) == 0 && offsetof(AVLROGCPTRNODECORE, KeyLast) == 8
              && offsetof(AVLROGCPTRNODECORE, offLeft) == 16 && offsetof(AVLROGCPTRNODECORE, offRight) == 20
              && offsetof(AVLROGCPTRNODECORE, uchHeight) == 24, "");
static_assert(offsetof(AVLROIOPORTNODECORE, Key) == 0 && offsetof(AVLROIOPORTNODECORE, KeyLast) == 2
              && offsetof(AVLROIOPORTNODECORE, offLeft) == 4 && offsetof(AVLROIOPORTNODECORE, offRight) == 8
              && offsetof(AVLROIOPORTNODECORE, uchHeight) == 12, "");
static_assert(offsetof(AVLROOGCPTRNODECORE, Key) == 0 && offsetof(AVLROOGCPTRNODECORE, KeyLast) == 8
              && offsetof(AVLROOGCPTRNODECORE, offLeft) == 16 && offsetof(AVLROOGCPTRNODECORE, offRight) == 20
              && offsetof(AVLROOGCPTRNODECORE, offList) == 24 && offsetof(AVLROOGCPTRNODECORE, uchHeight) == 28, "");

/** Callback recording the visited nodes in a std::vector<void *>. */
template<typename a_Node>
int tstRecordNode(a_Node *pNode, void *pvUser)
{
    ((std::vector<void *> *)pvUser)->push_back(pNode);
    return 0;
}

TEST(AvlLU32, EqualKeyList)
{
    AVLLU32TREE      Tree = NULL;
    AVLLU32NODECORE  A = {}, B = {}, C = {}, Other = {};
    A.Key = B.Key = C.Key = 7;
    Other.Key = 3;
    ASSERT_TRUE(RTAvllU32Insert(&Tree, &A));
    ASSERT_TRUE(RTAvllU32Insert(&Tree, &B));
    ASSERT_TRUE(RTAvllU32Insert(&Tree, &C));
    ASSERT_TRUE(RTAvllU32Insert(&Tree, &Other));

    /* A stands in the tree, its list is C then B (newest first). */
    EXPECT_EQ(RTAvllU32Get(&Tree, 7), &A);
    EXPECT_EQ(A.pList, &C);
    EXPECT_EQ(C.pList, &B);
    EXPECT_EQ(B.pList, nullptr);

    std::vector<void *> apVisited;
    EXPECT_EQ(RTAvllU32DoWithAll(&Tree, 1, tstRecordNode<AVLLU32NODECORE>, &apVisited), 0);
    EXPECT_EQ(apVisited, (std::vector<void *>{ &Other, &A, &C, &B }));

    /* RemoveBestFit hands out the newest list member and leaves A in the tree. */
    EXPECT_EQ(RTAvllU32RemoveBestFit(&Tree, 7, true), &C);
    EXPECT_EQ(RTAvllU32Get(&Tree, 7), &A);
    EXPECT_EQ(A.pList, &B);

    /* RemoveNode of the tree node puts the next list member in its place. */
    unsigned char const uchHeightA = A.uchHeight;
    EXPECT_EQ(RTAvllU32RemoveNode(&Tree, &A), &A);
    EXPECT_EQ(RTAvllU32Get(&Tree, 7), &B);
    EXPECT_EQ(B.uchHeight, uchHeightA);
    EXPECT_EQ(RTAvllU32Get(&Tree, 3), &Other);

    /* RemoveNode of nodes that are not there. */
    EXPECT_EQ(RTAvllU32RemoveNode(&Tree, &A), nullptr);
    AVLLU32NODECORE Stranger = {};
    Stranger.Key = 99;
    EXPECT_EQ(RTAvllU32RemoveNode(&Tree, &Stranger), nullptr);
}

TEST(AvlLU32, RemoveNodeFromListAndDestroyOrder)
{
    AVLLU32TREE     Tree = NULL;
    AVLLU32NODECORE aNodes[4] = {};
    for (AVLLU32NODECORE &Node : aNodes)
    {
        Node.Key = 5;
        ASSERT_TRUE(RTAvllU32Insert(&Tree, &Node));
    }
    /* Tree node aNodes[0]; list 3, 2, 1.  Unlink the middle member. */
    EXPECT_EQ(RTAvllU32RemoveNode(&Tree, &aNodes[2]), &aNodes[2]);
    EXPECT_EQ(aNodes[2].pList, nullptr);
    EXPECT_EQ(aNodes[3].pList, &aNodes[1]);

    /* Destroy hands out the list members before their tree node. */
    std::vector<void *> apVisited;
    EXPECT_EQ(RTAvllU32Destroy(&Tree, tstRecordNode<AVLLU32NODECORE>, &apVisited), 0);
    EXPECT_EQ(apVisited, (std::vector<void *>{ &aNodes[3], &aNodes[1], &aNodes[0] }));
    EXPECT_EQ(Tree, nullptr);
    EXPECT_EQ(aNodes[0].pList, nullptr);
}

TEST(AvlRooGCPtr, OverlapsAndEqualKeyLists)
{
    /* Root variable and nodes in one block: offset links. */
    struct
    {
        AVLROOGCPTRTREE     Tree;
        AVLROOGCPTRNODECORE aNodes[5];
    } Block = {};
    struct { RTGCPTR Key, KeyLast; } const s_aRanges[] =
    {
        { 0x1000, 0x1fff }, { 0x1000, 0x17ff }, { 0x1800, 0x27ff }, { 0x3000, 0x2000 /* KeyLast below Key */ }, { 0x1000, 0x1000 },
    };
    for (unsigned i = 0; i < RT_ELEMENTS(s_aRanges); i++)
    {
        Block.aNodes[i].Key     = s_aRanges[i].Key;
        Block.aNodes[i].KeyLast = s_aRanges[i].KeyLast;
        ASSERT_TRUE(RTAvlrooGCPtrInsert(&Block.Tree, &Block.aNodes[i])) << i; /* no range checks at all */
    }

    /* Nodes 0, 4, 1 share Key 0x1000: 0 in the tree, list 4 then 1, relative to the list field. */
    AVLROOGCPTRNODECORE *pTreeNode = RTAvlrooGCPtrGet(&Block.Tree, 0x1000);
    ASSERT_EQ(pTreeNode, &Block.aNodes[0]);
    EXPECT_EQ(RTAvlrooGCPtrGetNextEqual(pTreeNode), &Block.aNodes[4]);
    EXPECT_EQ(RTAvlrooGCPtrGetNextEqual(&Block.aNodes[4]), &Block.aNodes[1]);
    EXPECT_EQ(RTAvlrooGCPtrGetNextEqual(&Block.aNodes[1]), nullptr);
    EXPECT_EQ((intptr_t)&Block.aNodes[0].offList + Block.aNodes[0].offList, (intptr_t)&Block.aNodes[4]);

    /* RangeGet examines tree nodes only and takes the first on the path that contains the key. */
    AVLROOGCPTRNODECORE *pHit = RTAvlrooGCPtrRangeGet(&Block.Tree, 0x1900);
    ASSERT_NE(pHit, nullptr);
    EXPECT_TRUE(pHit == &Block.aNodes[0] || pHit == &Block.aNodes[2]);
    EXPECT_EQ(RTAvlrooGCPtrRangeGet(&Block.Tree, 0x2700), &Block.aNodes[2]);
    EXPECT_EQ(RTAvlrooGCPtrRangeGet(&Block.Tree, 0x0fff), nullptr);

    std::vector<void *> apVisited;
    EXPECT_EQ(RTAvlrooGCPtrDoWithAll(&Block.Tree, 1, tstRecordNode<AVLROOGCPTRNODECORE>, &apVisited), 0);
    EXPECT_EQ(apVisited, (std::vector<void *>{ &Block.aNodes[0], &Block.aNodes[4], &Block.aNodes[1],
                                               &Block.aNodes[2], &Block.aNodes[3] }));

    /* Remove by key takes the tree node out together with its list. */
    EXPECT_EQ(RTAvlrooGCPtrRemove(&Block.Tree, 0x1000), &Block.aNodes[0]);
    EXPECT_EQ(RTAvlrooGCPtrGet(&Block.Tree, 0x1000), nullptr);
    EXPECT_EQ(RTAvlrooGCPtrGetNextEqual(&Block.aNodes[0]), &Block.aNodes[4]);

    apVisited.clear();
    EXPECT_EQ(RTAvlrooGCPtrDestroy(&Block.Tree, tstRecordNode<AVLROOGCPTRNODECORE>, &apVisited), 0);
    EXPECT_EQ(apVisited.size(), 2u);
    EXPECT_EQ(Block.Tree, 0);
}

TEST(AvlKeyOrder, SignedFileOffsetsAndFullWidthKeys)
{
    AVLRFILEOFFSETTREE     FileTree = NULL;
    AVLRFILEOFFSETNODECORE aFile[3] = {};
    RTFOFF const aoffKeys[3] = { 0, -1, INT64_MIN };
    for (unsigned i = 0; i < 3; i++)
    {
        aFile[i].Key = aFile[i].KeyLast = aoffKeys[i];
        ASSERT_TRUE(RTAvlrFileOffsetInsert(&FileTree, &aFile[i]));
    }
    std::vector<void *> apVisited;
    RTAvlrFileOffsetDoWithAll(&FileTree, 1, tstRecordNode<AVLRFILEOFFSETNODECORE>, &apVisited);
    EXPECT_EQ(apVisited, (std::vector<void *>{ &aFile[2], &aFile[1], &aFile[0] }));
    EXPECT_EQ(RTAvlrFileOffsetGetBestFit(&FileTree, -5, true), &aFile[1]);
    EXPECT_EQ(RTAvlrFileOffsetRangeGet(&FileTree, -1), &aFile[1]);

    AVLRUINTPTRTREE     U64Tree = NULL;
    AVLRUINTPTRNODECORE aU64[2] = {};
    aU64[0].Key = aU64[0].KeyLast = UINT64_MAX;
    aU64[1].Key = aU64[1].KeyLast = 0;
    ASSERT_TRUE(RTAvlrU64Insert(&U64Tree, &aU64[0]));
    ASSERT_TRUE(RTAvlrU64Insert(&U64Tree, &aU64[1]));
    apVisited.clear();
    RTAvlrU64DoWithAll(&U64Tree, 1, tstRecordNode<AVLRUINTPTRNODECORE>, &apVisited);
    EXPECT_EQ(apVisited, (std::vector<void *>{ &aU64[1], &aU64[0] }));
    EXPECT_EQ(RTAvlrU64RangeGet(&U64Tree, UINT64_MAX), &aU64[0]);
}

TEST(AvlRoIOPort, PortRange)
{
    struct
    {
        AVLROIOPORTTREE     Tree;
        AVLROIOPORTNODECORE Node;
    } Block = {};
    Block.Node.Key     = 0x3f8;
    Block.Node.KeyLast = 0x3ff;
    ASSERT_TRUE(RTAvlroIOPortInsert(&Block.Tree, &Block.Node));
    EXPECT_EQ(RTAvlroIOPortRangeGet(&Block.Tree, 0x3fc), &Block.Node);
    EXPECT_EQ(RTAvlroIOPortRangeGet(&Block.Tree, 0x400), nullptr);
    EXPECT_EQ(RTAvlroIOPortRangeGet(&Block.Tree, 0x3f7), nullptr);
    EXPECT_EQ(RTAvlroIOPortRangeRemove(&Block.Tree, 0x3ff), &Block.Node);
    EXPECT_EQ(Block.Tree, 0);
}

TEST(AvlPathStacks, TreeDeeperThanTheStacks)
{
    /*
     * A hand-made chain of 30 nodes down the right links, deeper than any
     * tree Insert builds: the operations that would need more than their
     * stacks give up instead of overrunning them, and the chain stays intact.
     */
    unsigned const  cNodes = 30;
    AVLU32NODECORE  aNodes[cNodes] = {};
    for (unsigned i = 0; i < cNodes; i++)
    {
        aNodes[i].Key       = i + 1;
        aNodes[i].pRight    = i + 1 < cNodes ? &aNodes[i + 1] : nullptr;
        aNodes[i].uchHeight = (unsigned char)(cNodes - i);
    }
    AVLU32TREE Tree = &aNodes[0];

    EXPECT_EQ(RTAvlU32Get(&Tree, 30), &aNodes[29]);   /* lookups need no stack */
    AVLU32NODECORE Deep = {};
    Deep.Key = 31;
    EXPECT_FALSE(RTAvlU32Insert(&Tree, &Deep));
    EXPECT_EQ(RTAvlU32Remove(&Tree, 30), nullptr);
    EXPECT_EQ(RTAvlU32Remove(&Tree, 28), nullptr);

    std::vector<void *> apVisited;
    EXPECT_EQ(RTAvlU32DoWithAll(&Tree, 1, tstRecordNode<AVLU32NODECORE>, &apVisited), 0); /* needs one entry */
    EXPECT_EQ(apVisited.size(), cNodes);
    EXPECT_EQ(RTAvlU32DoWithAll(&Tree, 0, tstRecordNode<AVLU32NODECORE>, &apVisited), VERR_INTERNAL_ERROR);
    EXPECT_EQ(RTAvlU32Destroy(&Tree, tstRecordNode<AVLU32NODECORE>, &apVisited), VERR_INTERNAL_ERROR);
    EXPECT_EQ(apVisited.size(), cNodes); /* no callback ran */
    for (unsigned i = 0; i + 1 < cNodes; i++)
        EXPECT_EQ(aNodes[i].pRight, &aNodes[i + 1]);

    /* 27 levels are allowed: a key at depth 27 can still be found and removed. */
    aNodes[26].pRight = nullptr;
    for (unsigned i = 0; i < 27; i++)
        aNodes[i].uchHeight = (unsigned char)(27 - i);
    EXPECT_EQ(RTAvlU32Remove(&Tree, 27), &aNodes[26]);
}

/**
 * Builds a tree of height @a cHeight by hand from @a paNodes (keys 2, 4, 6 ...
 * in order) whose leftmost path is that of the smallest AVL tree of its
 * height (fBalancedPath false: every node on it leans left) or runs through
 * nodes whose two subtrees are equally high (fBalancedPath true).
 */
static PAVLU32NODECORE tstAvlBuild(std::vector<AVLU32NODECORE> &raNodes, unsigned cHeight, bool fBalancedPath)
{
    if (cHeight == 0)
        return nullptr;
    PAVLU32NODECORE const pLeft = tstAvlBuild(raNodes, cHeight - 1, fBalancedPath);
    raNodes.push_back(AVLU32NODECORE());
    PAVLU32NODECORE const pNode = &raNodes.back();
    pNode->Key       = (uint32_t)raNodes.size() * 2;
    pNode->uchHeight = (unsigned char)cHeight;
    pNode->pLeft     = pLeft;
    pNode->pRight    = tstAvlBuild(raNodes, fBalancedPath ? cHeight - 1 : (cHeight >= 2 ? cHeight - 2 : 0), false);
    return pNode;
}

/** Callback checking ascending keys and counting the nodes. */
static int tstAvlCountAscending(PAVLU32NODECORE pNode, void *pvUser)
{
    uint64_t *pau = (uint64_t *)pvUser;     /* [0] = count, [1] = last key */
    if (pau[0] && pNode->Key <= pau[1])
        return -1;
    pau[0]++;
    pau[1] = pNode->Key;
    return 0;
}

TEST(AvlPathStacks, TallestTreesThatFit)
{
    /*
     * Two trees of height 27 in which a new smallest key passes 27 levels on
     * the way down.  In the smallest tree of that height (514,228 nodes) the
     * deepest leaf's parent leans left, so rebalancing keeps the tree 27
     * levels high and the insert is taken.  When every node on that path is
     * balanced (832,038 nodes) the insert would lift the tree to 28 levels,
     * which the stacks cannot hold: it is refused and the tree left as it was.
     */
    static struct { bool fBalancedPath; uint64_t cNodes; bool fTaken; } const s_aCases[] =
    {
        { false, 514228, true  },
        { true,  832038, false },
    };
    for (auto const &rCase : s_aCases)
    {
        SCOPED_TRACE(rCase.cNodes);
        std::vector<AVLU32NODECORE> aNodes;
        aNodes.reserve(rCase.cNodes);
        AVLU32TREE Tree = tstAvlBuild(aNodes, 27, rCase.fBalancedPath);
        ASSERT_EQ(aNodes.size(), rCase.cNodes);

        AVLU32NODECORE New = {};
        New.Key = 1;
        EXPECT_EQ(RTAvlU32Insert(&Tree, &New), rCase.fTaken);
        EXPECT_EQ(RTAvlU32Get(&Tree, 1), rCase.fTaken ? &New : nullptr);
        EXPECT_EQ(Tree->uchHeight, 27);
        uint64_t au[2] = { 0, 0 };
        EXPECT_EQ(RTAvlU32DoWithAll(&Tree, 1, tstAvlCountAscending, au), 0);
        EXPECT_EQ(au[0], rCase.cNodes + rCase.fTaken);
    }
}

} /* anonymous namespace */
