/*
 * Typed tests run on every AVL tree family: empty trees, insert and
 * duplicates, ascending insertion and the in-order walks in both directions,
 * random insert/remove against a reference set with the structure, ordering
 * and AVL balance checked along the way, best fit, ranges and overlaps,
 * stopping walks and tear-downs, the link accessors, and (offset families)
 * a whole tree moved to another address with memcpy.
 */
#include "avl_families.h"

#include <nelk/err.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

/**
 * The root variable and the records of one tree in one heap block, so that
 * offset links between them always fit 32 bits and the whole tree can be
 * copied elsewhere.
 */
template<typename F>
class TstArena
{
public:
    struct Rec
    {
        // Has to stay the first member: tstDestroyCallback() casts a node pointer straight back to
        // its Rec to reach uTag.
        typename F::Node Core;
        uint64_t         uTag;
    };

    // calloc's zero fill does real work here: the root starts out as the empty tree without an
    // init call, and uTag starts at 0, which tstDestroyCallback() expects.
    explicit TstArena(size_t cRecs)
        : m_cRecs(cRecs), m_cbMem(s_offRecs + cRecs * sizeof(Rec)), m_pbMem((uint8_t *)calloc(1, m_cbMem))
    {
    }
    ~TstArena() { free(m_pbMem); }
    // The destructor frees the block, so a copied arena would free it a second time.
    TstArena(const TstArena &) = delete;
    TstArena &operator=(const TstArena &) = delete;

    typename F::Tree *root() { return (typename F::Tree *)m_pbMem; }
    // The index is not checked against m_cRecs; callers must stay below it.
    Rec *rec(size_t i) { return &((Rec *)(m_pbMem + s_offRecs))[i]; }
    typename F::Node *node(size_t i) { return &rec(i)->Core; }
    size_t count() const { return m_cRecs; }
    // Half-open test over the whole block, so the root area counts as inside as well as the
    // records.
    bool contains(const void *pv) const { return (const uint8_t *)pv >= m_pbMem && (const uint8_t *)pv < m_pbMem + m_cbMem; }

    /** Moves the whole block (root and records) to a new address and scribbles over the old one. */
    void moveByMemcpy()
    {
        // The new block is allocated while the old one still exists, which guarantees a different
        // address. Pointers obtained earlier from root(), rec() or node() are dead after this call
        // and must be fetched again.
        uint8_t *pbNew = (uint8_t *)malloc(m_cbMem);
        memcpy(pbNew, m_pbMem, m_cbMem);
        memset(m_pbMem, 0xcc, m_cbMem);
        free(m_pbMem);
        m_pbMem = pbNew;
    }

private:
    // Room kept for the root variable in front of the records. The root must fit in it, and the
    // value must remain a multiple of the alignment Rec needs.
    static constexpr size_t s_offRecs = 64;
    size_t   m_cRecs;
    // Must be declared before m_pbMem: members are initialised in declaration order, and the
    // calloc call reads this size.
    size_t   m_cbMem;
    uint8_t *m_pbMem;
};

/** Sets the key fields of a node (KeyLast = Key + cKeys - 1 in the range families). */
template<typename F>
void tstSetKeys(typename F::Node *pNode, uint64_t uKey, uint64_t cKeys = 1)
{
    memset(pNode, 0x5a, sizeof(*pNode)); /* insert must initialise links and height itself */
    // The cast drops bits that NodeKey cannot hold, so callers have to pick keys that fit the
    // family.
    pNode->Key = (typename F::NodeKey)uKey;
    if constexpr (F::s_fRange)
        pNode->KeyLast = (typename F::NodeKey)(uKey + cKeys - 1);
}

/**
 * Checks a subtree: Height values, AVL balance, strict ordering within
 * (uLow, uHigh), ranges that do not overlap, equal-key list members (same
 * key, height 0, no children); adds tree and list nodes to the counts.
 * Returns the height.
 */
template<typename F>
unsigned tstCheckSubtree(typename F::Node *pNode, const typename F::NodeKey *pLow, const typename F::NodeKey *pHigh,
                         size_t &cTreeNodes, size_t &cListNodes)
{
    // An empty subtree has height 0, so a leaf comes out as max(0, 0) + 1 = 1, the value insert
    // has to store for a lone node.
    if (!pNode)
        return 0;
    cTreeNodes++;
    /* Ranges that must not overlap are bounded by KeyLast on the high side. */
    const typename F::NodeKey *pHighEnd = &pNode->Key;
    if constexpr (F::s_fRange && !F::s_fList)
    {
        // With a node [10, 19], keys to its right must then start above 19, not just above 10.
        // List families accept overlapping ranges, so there Key stays the bound.
        pHighEnd = &pNode->KeyLast;
        EXPECT_LE(pNode->Key, pNode->KeyLast);
    }
    // A null bound means that side is open, as it is for the root. The comparisons are strict, so
    // two tree nodes with the same key fail here.
    if (pLow)
    {
        EXPECT_GT(pNode->Key, *pLow);
    }
    if (pHigh)
    {
        EXPECT_LT(*pHighEnd, *pHigh);
    }
    if constexpr (F::s_fList)
    {
        // List members are counted apart from tree nodes because they add nothing to the height.
        // The walk follows each member's own list link until it is null.
        for (typename F::Node *pMember = tstAvlList(pNode); pMember; pMember = tstAvlList(pMember))
        {
            cListNodes++;
            EXPECT_EQ(pMember->Key, pNode->Key);
            EXPECT_EQ(pMember->uchHeight, 0);
            EXPECT_EQ(tstAvlLeft(pMember), nullptr);
            EXPECT_EQ(tstAvlRight(pMember), nullptr);
        }
    }

    // The bounds are pointers into the ancestors' key fields, not copies, so the tree must not
    // change during the check. Going left tightens the upper bound to this node's Key; going right
    // raises the lower bound to the end picked above.
    unsigned const uLeft  = tstCheckSubtree<F>(tstAvlLeft(pNode), pLow, &pNode->Key, cTreeNodes, cListNodes);
    unsigned const uRight = tstCheckSubtree<F>(tstAvlRight(pNode), pHighEnd, pHigh, cTreeNodes, cListNodes);
    // One is added to the other side instead of subtracting, since unsigned heights would wrap.
    // With heights 3 and 1, 3 <= 2 fails and reports left heavy, while 1 <= 4 passes.
    EXPECT_LE(uLeft, uRight + 1) << "left heavy at key " << (uint64_t)pNode->Key;
    EXPECT_LE(uRight, uLeft + 1) << "right heavy at key " << (uint64_t)pNode->Key;
    // Built from the heights just measured, not from the children's uchHeight, so a wrong stored
    // height is reported at its own node and does not distort the results further up.
    unsigned const uHeight = std::max(uLeft, uRight) + 1;
    EXPECT_EQ(pNode->uchHeight, uHeight) << "stored height at key " << (uint64_t)pNode->Key;
    return uHeight;
}

/** Checks the whole tree, its node count and the AVL height bound; returns the height. */
template<typename F>
unsigned tstCheckTree(typename F::Tree *pTree, size_t cExpectedNodes)
{
    size_t cTreeNodes = 0, cListNodes = 0;
    unsigned const uHeight = tstCheckSubtree<F>(F::root(pTree), nullptr, nullptr, cTreeNodes, cListNodes);
    EXPECT_EQ(cTreeNodes + cListNodes, cExpectedNodes);
    /* An AVL tree of n nodes is at most 1.4405 log2(n + 2) - 0.3277 high. */
    double const dBound = 1.4405 * std::log2((double)cTreeNodes + 2) - 0.3277;
    // List members are left out of the bound because they do not deepen the tree. For 1000 tree
    // nodes it is about 14.03, so height 14 passes and 15 fails; for an empty tree it is about
    // 1.11, which height 0 meets.
    EXPECT_LE((double)uHeight, dBound) << cTreeNodes << " nodes";
    return uHeight;
}

/** DoWithAll callback appending the node's key to a std::vector<uint64_t>. */
template<typename F>
int tstCollectKey(typename F::Node *pNode, void *pvUser)
{
    ((std::vector<uint64_t> *)pvUser)->push_back((uint64_t)pNode->Key);
    // Zero lets the walk go on; a non-zero value would end it and become the walk's result.
    return 0;
}

/** State of a callback that stops after a given number of calls. */
struct TstStopper
{
    // Must be 0 when a walk starts; tstStopCallback() counts it up, so the tests assign the whole
    // struct anew before reusing it.
    unsigned cCalls;
    unsigned cStopAt;
    int      rcStop;
};

template<typename F>
int tstStopCallback(typename F::Node *pNode, void *pvUser)
{
    RT_NOREF(pNode);
    TstStopper *pStop = (TstStopper *)pvUser;
    // The count goes up before the comparison, so the stopping call is included: with { 0, 3, 5 }
    // the first two calls return 0 and the third returns 5, leaving cCalls at 3.
    return ++pStop->cCalls == pStop->cStopAt ? pStop->rcStop : 0;
}

/** Destroy callback: the node must already be detached; it is marked as handed out. */
template<typename F>
int tstDestroyCallback(typename F::Node *pNode, void *pvUser)
{
    RT_NOREF(pvUser);
    // Valid just for nodes that live in a TstArena<F>, since the cast relies on Core being at the
    // start of Rec. uTag must be 0 before the tear-down begins.
    typename TstArena<F>::Rec *pRec = (typename TstArena<F>::Rec *)pNode;
    EXPECT_EQ(pRec->uTag, 0u) << "handed out twice";
    pRec->uTag = 1;
    return 0;
}

// The fixture has no state: each test builds its own arena, so no tree carries over from one test
// or family to the next.
template<typename F>
class AvlFamily : public ::testing::Test
{
};
TYPED_TEST_SUITE(AvlFamily, TstAvlFamilies, TstAvlFamilyNames);

TYPED_TEST(AvlFamily, EmptyTree)
{
    typedef TypeParam F;
    TstArena<F> Arena(1);
    EXPECT_EQ(F::pfnGet(Arena.root(), F::toKey(1)), nullptr);
    EXPECT_EQ(F::pfnRemove(Arena.root(), F::toKey(1)), nullptr);
    std::vector<uint64_t> aKeys;
    // The key vector doubles as a probe: if it stays empty, the callback was not called.
    EXPECT_EQ(F::pfnDoWithAll(Arena.root(), 1, tstCollectKey<F>, &aKeys), 0);
    EXPECT_TRUE(aKeys.empty());
    EXPECT_EQ(F::pfnDestroy(Arena.root(), tstCollectKey<F>, &aKeys), 0);
    EXPECT_TRUE(aKeys.empty());
    // In a template, a discarded if constexpr branch is not instantiated, so families without this
    // function still compile.
    if constexpr (TST_AVL_HAS(F, pfnGetBestFit))
    {
        EXPECT_EQ(F::pfnGetBestFit(Arena.root(), F::toKey(1), true), nullptr);
        EXPECT_EQ(F::pfnGetBestFit(Arena.root(), F::toKey(1), false), nullptr);
    }
    if constexpr (TST_AVL_HAS(F, pfnRemoveBestFit))
    {
        EXPECT_EQ(F::pfnRemoveBestFit(Arena.root(), F::toKey(1), true), nullptr);
    }
    if constexpr (TST_AVL_HAS(F, pfnRangeGet))
    {
        EXPECT_EQ(F::pfnRangeGet(Arena.root(), F::toKey(1)), nullptr);
        EXPECT_EQ(F::pfnRangeRemove(Arena.root(), F::toKey(1)), nullptr);
    }
    if constexpr (TST_AVL_HAS(F, pfnGetRoot))
    {
        EXPECT_EQ(F::pfnGetRoot(Arena.root()), nullptr);
        EXPECT_EQ(F::pfnGetLeft(nullptr), nullptr);
        EXPECT_EQ(F::pfnGetRight(nullptr), nullptr);
    }
    if constexpr (TST_AVL_HAS(F, pfnGetNextEqual))
    {
        EXPECT_EQ(F::pfnGetNextEqual(nullptr), nullptr);
    }
}

TYPED_TEST(AvlFamily, FirstNodeAndDuplicateKey)
{
    typedef TypeParam F;
    TstArena<F> Arena(2);
    tstSetKeys<F>(Arena.node(0), 42);
    ASSERT_TRUE(F::pfnInsert(Arena.root(), Arena.node(0)));
    EXPECT_EQ(F::root(Arena.root()), Arena.node(0));
    EXPECT_EQ(Arena.node(0)->uchHeight, 1);
    EXPECT_EQ(tstAvlLeft(Arena.node(0)), nullptr);
    EXPECT_EQ(tstAvlRight(Arena.node(0)), nullptr);

    tstSetKeys<F>(Arena.node(1), 42);
    // Taken while links and height still hold the 0x5a fill, so a refused insert that wrote to
    // them would show up in the memcmp below.
    typename F::Node const Before = *Arena.node(1);
    if constexpr (F::s_fList)
    {
        /* Equal keys join the tree node's list. */
        EXPECT_TRUE(F::pfnInsert(Arena.root(), Arena.node(1)));
        EXPECT_EQ(F::root(Arena.root()), Arena.node(0));
        EXPECT_EQ(tstAvlList(Arena.node(0)), Arena.node(1));
        EXPECT_EQ(Arena.node(1)->uchHeight, 0);
        tstCheckTree<F>(Arena.root(), 2);
    }
    else
    {
        /* Refused, with neither the tree nor the new node touched. */
        EXPECT_FALSE(F::pfnInsert(Arena.root(), Arena.node(1)));
        EXPECT_EQ(memcmp(&Before, Arena.node(1), sizeof(Before)), 0);
        tstCheckTree<F>(Arena.root(), 1);
    }
    // Where both nodes were accepted, lookup must still return the tree node and not the list
    // member.
    EXPECT_EQ(F::pfnGet(Arena.root(), F::toKey(42)), Arena.node(0));
    EXPECT_EQ(F::pfnRemove(Arena.root(), F::toKey(42)), Arena.node(0));
    // Empty is expected in the list families too, although node 1 was listed under node 0: one
    // removal takes the key out together with its list.
    EXPECT_EQ(F::root(Arena.root()), nullptr);
}

TYPED_TEST(AvlFamily, AscendingThousandAndWalks)
{
    typedef TypeParam F;
    TstArena<F> Arena(1000);
    for (unsigned i = 0; i < 1000; i++)
    {
        // Record i gets key i + 1. Ascending order always adds at the right edge, so without
        // rebalancing the tree would become a chain 1000 nodes high.
        tstSetKeys<F>(Arena.node(i), i + 1);
        ASSERT_TRUE(F::pfnInsert(Arena.root(), Arena.node(i)));
    }
    // Ten is the least height possible: nine levels hold at most 511 nodes, ten hold 1023.
    EXPECT_EQ(tstCheckTree<F>(Arena.root(), 1000), 10u);
    EXPECT_EQ(F::root(Arena.root())->uchHeight, 10);

    std::vector<uint64_t> aKeys;
    EXPECT_EQ(F::pfnDoWithAll(Arena.root(), 1, tstCollectKey<F>, &aKeys), 0);
    ASSERT_EQ(aKeys.size(), 1000u);
    for (unsigned i = 0; i < 1000; i++)
        EXPECT_EQ(aKeys[i], i + 1);

    aKeys.clear();
    // Direction 0 walks from the highest key down, so aKeys[0] is 1000 and aKeys[999] is 1.
    EXPECT_EQ(F::pfnDoWithAll(Arena.root(), 0, tstCollectKey<F>, &aKeys), 0);
    ASSERT_EQ(aKeys.size(), 1000u);
    for (unsigned i = 0; i < 1000; i++)
        EXPECT_EQ(aKeys[i], 1000 - i);

    for (unsigned i = 0; i < 1000; i++)
        ASSERT_EQ(F::pfnGet(Arena.root(), F::toKey(i + 1)), Arena.node(i));
    // 0 and 1001 lie just outside the inserted keys at either end.
    EXPECT_EQ(F::pfnGet(Arena.root(), F::toKey(0)), nullptr);
    EXPECT_EQ(F::pfnGet(Arena.root(), F::toKey(1001)), nullptr);

    if constexpr (TST_AVL_HAS(F, pfnGetRoot))
    {
        /* The link accessors reach every node. */
        std::vector<typename F::Node *> apStack{F::pfnGetRoot(Arena.root())};
        // A tree node has one parent and is pushed once, so a count of 1000 means the accessors
        // alone lead to the full tree.
        size_t cNodes = 0;
        while (!apStack.empty())
        {
            typename F::Node *pNode = apStack.back();
            apStack.pop_back();
            cNodes++;
            EXPECT_EQ(F::pfnGetLeft(pNode), tstAvlLeft(pNode));
            EXPECT_EQ(F::pfnGetRight(pNode), tstAvlRight(pNode));
            if (F::pfnGetLeft(pNode))
                apStack.push_back(F::pfnGetLeft(pNode));
            if (F::pfnGetRight(pNode))
                apStack.push_back(F::pfnGetRight(pNode));
        }
        EXPECT_EQ(cNodes, 1000u);
    }
}

TYPED_TEST(AvlFamily, RandomInsertRemoveStaysBalanced)
{
    typedef TypeParam F;
    size_t const cRecs = 4000;
    TstArena<F> Arena(cRecs);
    // The fixed seed makes a failing run repeatable; adding the node size gives families with
    // different node sizes different sequences.
    std::mt19937_64 Rng(0x5eed + sizeof(typename F::Node));
    // Key and scale multiply to less than s_uKeyMax. If that were 4294967295, the scale would be
    // 71582 and the largest key 59999 * 71582 = 4294848418. If it were 65535, the scale would be 1
    // and the keys 0 to 59999.
    uint64_t const uKeySpan = std::min<uint64_t>(F::s_uKeyMax, 60000);
    /* Spread keys over the family's width so wide keys do not all share their high bits. */
    uint64_t const uKeyScale = F::s_uKeyMax / uKeySpan;

    // The reference the tree is compared with. A record index is either a value in here or on
    // aFree, so the two sizes add up to cRecs.
    std::map<uint64_t, size_t> InTree;  /* key -> record index */
    std::vector<size_t>        aFree;
    for (size_t i = 0; i < cRecs; i++)
        aFree.push_back(i);

    for (unsigned iOp = 0; iOp < 30000; iOp++)
    {
        uint64_t const uKey = (Rng() % uKeySpan) * uKeyScale;
        // Inserts are forced until half the records are in use, then a coin decides. With 60000
        // possible keys at most one removal in 15 finds its key, so the tree keeps growing; once
        // aFree is empty, removal is the only choice left.
        bool const fInsert = !aFree.empty() && (InTree.size() < cRecs / 2 || Rng() % 2);
        auto It = InTree.find(uKey);
        if (fInsert)
        {
            if (F::s_fList && It != InTree.end())
                continue; /* equal-key lists have their own tests */
            size_t const iRec = aFree.back();
            tstSetKeys<F>(Arena.node(iRec), uKey);
            bool const fOk = F::pfnInsert(Arena.root(), Arena.node(iRec));
            ASSERT_EQ(fOk, It == InTree.end()) << "key " << uKey;
            if (fOk)
            {
                // The index leaves aFree only after a successful insert. A refused record stays on
                // top and gets fresh keys from tstSetKeys() on its next use.
                InTree[uKey] = iRec;
                aFree.pop_back();
            }
        }
        else
        {
            typename F::Node *pRemoved = F::pfnRemove(Arena.root(), F::toKey(uKey));
            if (It == InTree.end())
            {
                ASSERT_EQ(pRemoved, nullptr);
            }
            else
            {
                // Comparing addresses, not just keys, shows that the tree unlinked the very record
                // that was inserted for this key.
                ASSERT_EQ(pRemoved, Arena.node(It->second));
                // Has to come before the erase, which invalidates It.
                aFree.push_back(It->second);
                InTree.erase(It);
            }
        }
        // The check visits the whole tree, so it runs once per 1000 operations to keep the test
        // quick.
        if (iOp % 1000 == 0)
            tstCheckTree<F>(Arena.root(), InTree.size());
    }
    tstCheckTree<F>(Arena.root(), InTree.size());
    for (auto const &Entry : InTree)
        ASSERT_EQ(F::pfnGet(Arena.root(), F::toKey(Entry.first)), Arena.node(Entry.second));

    std::vector<uint64_t> aKeys;
    F::pfnDoWithAll(Arena.root(), 1, tstCollectKey<F>, &aKeys);
    std::vector<uint64_t> aExpected;
    for (auto const &Entry : InTree)
        aExpected.push_back(Entry.first);
    // std::map iterates in ascending key order, so the two vectors match without sorting.
    EXPECT_EQ(aKeys, aExpected);

    /* Remove everything in random order, checking the shape as it shrinks. */
    std::vector<uint64_t> aOrder = aExpected;
    std::shuffle(aOrder.begin(), aOrder.end(), Rng);
    size_t cLeft = aOrder.size();
    for (uint64_t uKey : aOrder)
    {
        ASSERT_EQ(F::pfnRemove(Arena.root(), F::toKey(uKey)), Arena.node(InTree[uKey]));
        // cLeft is lowered first, so it equals the number of nodes still in the tree. The check
        // also runs at 0, on the emptied tree.
        if (--cLeft % 256 == 0)
            tstCheckTree<F>(Arena.root(), cLeft);
    }
    EXPECT_EQ(F::root(Arena.root()), nullptr);
}

template<typename F>
class AvlBestFit : public ::testing::Test
{
};
TYPED_TEST_SUITE(AvlBestFit, TstAvlBestFitFamilies, TstAvlFamilyNames);

TYPED_TEST(AvlBestFit, AboveAndBelow)
{
    typedef TypeParam F;
    TstArena<F> Arena(3);
    for (unsigned i = 0; i < 3; i++)
    {
        tstSetKeys<F>(Arena.node(i), 10 * (i + 1));
        ASSERT_TRUE(F::pfnInsert(Arena.root(), Arena.node(i)));
    }
    // iExpect is a record index, with -1 for no match; the keys are 10, 20 and 30. Above means the
    // smallest key not below uKey, below the largest key not above it, so 25 gives 30 or 20 and an
    // exact hit such as 20 gives itself both ways.
    struct { uint64_t uKey; bool fAbove; int iExpect; } const s_aCases[] =
    {
        { 20, true, 1 }, { 20, false, 1 },
        { 25, true, 2 }, { 25, false, 1 },
        { 35, true, -1 }, { 35, false, 2 },
        { 5, true, 0 }, { 5, false, -1 },
        { 10, false, 0 }, { 30, true, 2 },
    };
    for (auto const &Case : s_aCases)
        EXPECT_EQ(F::pfnGetBestFit(Arena.root(), F::toKey(Case.uKey), Case.fAbove),
                  Case.iExpect < 0 ? nullptr : Arena.node(Case.iExpect))
            << Case.uKey << (Case.fAbove ? " above" : " below");

    if constexpr (TST_AVL_HAS(F, pfnRemoveBestFit))
    {
        // The order matters, as each successful call shrinks the tree: nothing lies above 35, then
        // 30 goes as the fit above 25, then 20 as the fit below it, leaving 10.
        EXPECT_EQ(F::pfnRemoveBestFit(Arena.root(), F::toKey(35), true), nullptr);
        EXPECT_EQ(F::pfnRemoveBestFit(Arena.root(), F::toKey(25), true), Arena.node(2));
        EXPECT_EQ(F::pfnRemoveBestFit(Arena.root(), F::toKey(25), false), Arena.node(1));
        tstCheckTree<F>(Arena.root(), 1);
        EXPECT_EQ(F::pfnGet(Arena.root(), F::toKey(10)), Arena.node(0));
    }
}

template<typename F>
class AvlRange : public ::testing::Test
{
};
TYPED_TEST_SUITE(AvlRange, TstAvlRangeFamilies, TstAvlFamilyNames);

TYPED_TEST(AvlRange, InsertLookupRemove)
{
    typedef TypeParam F;
    // Families with equal-key lists take overlapping ranges; the others must refuse them.
    bool const fOverlapsAllowed = F::s_fList;
    TstArena<F> Arena(8);
    // The first two ranges, [10, 19] and [20, 29], touch without sharing a key, so both are
    // accepted in every range family.
    tstSetKeys<F>(Arena.node(0), 10, 10);
    tstSetKeys<F>(Arena.node(1), 20, 10);
    EXPECT_TRUE(F::pfnInsert(Arena.root(), Arena.node(0)));
    EXPECT_TRUE(F::pfnInsert(Arena.root(), Arena.node(1)));
    tstSetKeys<F>(Arena.node(2), 19, 7);   /* [19, 25] */
    tstSetKeys<F>(Arena.node(3), 5, 6);    /* [5, 10] */
    tstSetKeys<F>(Arena.node(4), 29, 12);  /* [29, 40] */
    // Each of these three shares at least one key with a stored range: 19 with the first, 10 with
    // the first, 29 with the second. The last two collide on a single end key.
    EXPECT_EQ(F::pfnInsert(Arena.root(), Arena.node(2)), fOverlapsAllowed);
    EXPECT_EQ(F::pfnInsert(Arena.root(), Arena.node(3)), fOverlapsAllowed);
    EXPECT_EQ(F::pfnInsert(Arena.root(), Arena.node(4)), fOverlapsAllowed);
    tstSetKeys<F>(Arena.node(5), 30, 1);   /* [30, 30] */
    tstSetKeys<F>(Arena.node(6), 31, 0);   /* Key 31, KeyLast 30 */
    Arena.node(6)->KeyLast = 30;
    // The lookups below need a key to lie in at most one range, which holds only where overlaps
    // are refused.
    if (!fOverlapsAllowed)
    {
        EXPECT_TRUE(F::pfnInsert(Arena.root(), Arena.node(5)));
        // A range that ends before it starts is refused; the count of 3 below covers records 0, 1
        // and 5.
        EXPECT_FALSE(F::pfnInsert(Arena.root(), Arena.node(6)));
        tstCheckTree<F>(Arena.root(), 3);

        // The keys probe both ends of each range: 19 and 20 fall on either side of the border
        // between records 0 and 1, while 9 and 31 miss by one.
        struct { uint64_t uKey; int iExpect; } const s_aLookups[] =
        {
            { 9, -1 }, { 10, 0 }, { 15, 0 }, { 19, 0 }, { 20, 1 }, { 29, 1 }, { 30, 5 }, { 31, -1 }, { 1000, -1 },
        };
        for (auto const &Lookup : s_aLookups)
            EXPECT_EQ(F::pfnRangeGet(Arena.root(), F::toKey(Lookup.uKey)),
                      Lookup.iExpect < 0 ? nullptr : Arena.node(Lookup.iExpect)) << Lookup.uKey;

        // Range removal accepts a key inside the range; 25 takes out all of [20, 29], so looking
        // up 25 again finds nothing.
        EXPECT_EQ(F::pfnRangeRemove(Arena.root(), F::toKey(25)), Arena.node(1));
        EXPECT_EQ(F::pfnRangeGet(Arena.root(), F::toKey(25)), nullptr);
        EXPECT_EQ(F::pfnRangeRemove(Arena.root(), F::toKey(25)), nullptr);
        tstCheckTree<F>(Arena.root(), 2);
    }
}

template<typename F>
class AvlCheckedRange : public ::testing::Test
{
};
TYPED_TEST_SUITE(AvlCheckedRange, TstAvlCheckedRangeFamilies, TstAvlFamilyNames);

TYPED_TEST(AvlCheckedRange, RandomRangesRefuseEveryOverlap)
{
    typedef TypeParam F;
    size_t const cRecs = 3000;
    TstArena<F> Arena(cRecs);
    std::mt19937 Rng(77);
    std::map<uint64_t, uint64_t> Ranges; /* first -> last */
    size_t cInserted = 0;
    for (size_t i = 0; i < cRecs; i++)
    {
        uint64_t const uFirst = Rng() % 60000;
        uint64_t const cKeys  = 1 + Rng() % 40;
        // A refused range leaves cInserted unchanged, so the same record is filled again in the
        // next round.
        tstSetKeys<F>(Arena.node(cInserted), uFirst, cKeys);
        uint64_t const uLast = uFirst + cKeys - 1;

        /* Reference: overlaps iff a neighbour reaches into [uFirst, uLast]. */
        bool fOverlap = false;
        // Finds the first stored range that starts after uLast. Its predecessor starts at or
        // before uLast and overlaps if it ends at or after uFirst. Stored ranges are disjoint, so
        // earlier ones end sooner and need no look. With 10..19 stored, 15..25 overlaps as 19 >=
        // 15, but 20..25 does not.
        auto It = Ranges.upper_bound(uLast);
        if (It != Ranges.begin() && std::prev(It)->second >= uFirst)
            fOverlap = true;

        ASSERT_EQ(F::pfnInsert(Arena.root(), Arena.node(cInserted)), !fOverlap) << uFirst << ".." << uLast;
        if (!fOverlap)
        {
            Ranges[uFirst] = uLast;
            cInserted++;
        }
    }
    tstCheckTree<F>(Arena.root(), cInserted);
    for (unsigned i = 0; i < 2000; i++)
    {
        // Ranges end at 60038 at the latest, so some of these keys lie beyond them all and must
        // miss.
        uint64_t const uKey = Rng() % 60100;
        auto It = Ranges.upper_bound(uKey);
        bool const fHit = It != Ranges.begin() && std::prev(It)->second >= uKey;
        typename F::Node *pNode = F::pfnRangeGet(Arena.root(), F::toKey(uKey));
        // Being an ASSERT, this ends the test on a mismatch, so a non-null pNode below implies
        // fHit and std::prev(It) is valid there.
        ASSERT_EQ(pNode != nullptr, fHit) << uKey;
        if (pNode)
        {
            EXPECT_EQ((uint64_t)pNode->Key, std::prev(It)->first);
        }
    }
}

TYPED_TEST(AvlFamily, CallbacksStopWalkAndTearDown)
{
    typedef TypeParam F;
    TstArena<F> Arena(100);
    for (unsigned i = 0; i < 100; i++)
    {
        tstSetKeys<F>(Arena.node(i), i * 3 + 1);
        ASSERT_TRUE(F::pfnInsert(Arena.root(), Arena.node(i)));
    }

    TstStopper Stop = { 0, 3, 5 };
    EXPECT_EQ(F::pfnDoWithAll(Arena.root(), 1, tstStopCallback<F>, &Stop), 5);
    EXPECT_EQ(Stop.cCalls, 3u);
    Stop = { 0, 3, 5 };
    EXPECT_EQ(F::pfnDoWithAll(Arena.root(), 0, tstStopCallback<F>, &Stop), 5);
    EXPECT_EQ(Stop.cCalls, 3u);

    /* A tear-down stopped after 40 nodes leaves the other 60 reachable from the root. */
    Stop = { 0, 40, -7 };
    // The node whose callback asks to stop is already out of the tree, so 40 calls leave 100 - 40
    // = 60 nodes. The callback's value comes back unchanged, negative ones included.
    EXPECT_EQ(F::pfnDestroy(Arena.root(), tstStopCallback<F>, &Stop), -7);
    std::vector<uint64_t> aKeys;
    EXPECT_EQ(F::pfnDoWithAll(Arena.root(), 1, tstCollectKey<F>, &aKeys), 0);
    EXPECT_EQ(aKeys.size(), 60u);

    /* The rest goes; every node is detached before its callback and handed out once. */
    for (unsigned i = 0; i < 100; i++)
        Arena.rec(i)->uTag = 0;
    EXPECT_EQ(F::pfnDestroy(Arena.root(), tstDestroyCallback<F>, nullptr), 0);
    EXPECT_EQ(F::root(Arena.root()), nullptr);
    unsigned cHandedOut = 0;
    for (unsigned i = 0; i < 100; i++)
        cHandedOut += (unsigned)Arena.rec(i)->uTag;
    // tstDestroyCallback() sets each tag to 1, so the sum is the number of records handed out; the
    // 40 from the stopped tear-down keep tag 0.
    EXPECT_EQ(cHandedOut, 60u);
}

// Limited to offset families: links that hold absolute addresses would still point into the old
// block after the move.
template<typename F>
class AvlOffset : public ::testing::Test
{
};
TYPED_TEST_SUITE(AvlOffset, TstAvlOffsetFamilies, TstAvlFamilyNames);

TYPED_TEST(AvlOffset, TreeSurvivesMemcpy)
{
    typedef TypeParam F;
    size_t const cRecs = 500;
    TstArena<F> Arena(cRecs);
    std::mt19937 Rng(3);
    std::set<uint64_t> Keys;
    // The set drops repeated draws, so the loop runs until there are cRecs distinct keys.
    while (Keys.size() < cRecs)
        Keys.insert(Rng() % 60000);
    size_t i = 0;
    for (uint64_t uKey : Keys)
    {
        tstSetKeys<F>(Arena.node(i), uKey);
        // The set iterates in ascending order, so record i holds the i-th smallest key; the lookup
        // loop after the move counts the same way.
        ASSERT_TRUE(F::pfnInsert(Arena.root(), Arena.node(i++)));
    }

    Arena.moveByMemcpy();

    tstCheckTree<F>(Arena.root(), cRecs);
    i = 0;
    for (uint64_t uKey : Keys)
    {
        typename F::Node *pNode = F::pfnGet(Arena.root(), F::toKey(uKey));
        // Arena.node() is computed from the new block, so a link still leading to the old address
        // could not match.
        ASSERT_EQ(pNode, Arena.node(i++));
        EXPECT_TRUE(Arena.contains(pNode));
    }
    /* And it keeps working at the new address. */
    for (uint64_t uKey : Keys)
    {
        // Removing the odd keys makes the tree rewrite links and rebalance at the new address,
        // which lookups alone would not exercise.
        if (uKey % 2)
        {
            ASSERT_NE(F::pfnRemove(Arena.root(), F::toKey(uKey)), nullptr);
        }
    }
    std::vector<uint64_t> aKeys;
    F::pfnDoWithAll(Arena.root(), 1, tstCollectKey<F>, &aKeys);
    std::vector<uint64_t> aExpected;
    for (uint64_t uKey : Keys)
        if (!(uKey % 2))
            aExpected.push_back(uKey);
    EXPECT_EQ(aKeys, aExpected);
    tstCheckTree<F>(Arena.root(), aExpected.size());
}

} /* anonymous namespace */
