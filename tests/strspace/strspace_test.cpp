/*
 * String spaces: insertion, look-up (also bounded), removal, enumeration and
 * destruction, same-hash lists, and the AVL balance checked against the
 * tree's invariants after every kind of change.
 */
#include <nelk/strbase.h>
#include <nelk/strspace.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

/** A caller record with its string. */
struct TSTREC
{
    RTSTRSPACECORE Core;
    char           szName[32];
    explicit TSTREC(const std::string &str) : Core(), szName()
    {
        RTStrCopy(szName, sizeof(szName), str.c_str());
        Core.pszString = szName;
    }
};

/** Counts the records reachable from a (sub)tree without checking it. */
size_t countRecords(PRTSTRSPACECORE pNode)
{
    if (!pNode)
        return 0;
    size_t cRecords = countRecords(pNode->pLeft) + countRecords(pNode->pRight);
    for (PRTSTRSPACECORE pStr = pNode; pStr; pStr = pStr->pList)
        cRecords++;
    return cRecords;
}

/** Two pairs of different strings with equal hashes. */
const char * const g_apszCollision1[2] = { "hQO5qgDu", "mizBip8c" };
const char * const g_apszCollision2[2] = { "fEyCDKdh", "Y6WJjQEB" };

/**
 * Checks the invariants of a (sub)tree and returns its height: ordered keys,
 * stored heights right, balance within one, list members with height 0 and
 * the tree node's key.
 */
int checkTree(PRTSTRSPACECORE pNode, uint64_t uMin, uint64_t uMax, size_t *pcRecords)
{
    if (!pNode)
        return 0;
    EXPECT_GE(pNode->Key, uMin);
    EXPECT_LE(pNode->Key, uMax);
    int const cLeft = checkTree(pNode->pLeft, uMin, static_cast<uint64_t>(pNode->Key) - 1, pcRecords);
    int const cRight = checkTree(pNode->pRight, static_cast<uint64_t>(pNode->Key) + 1, uMax, pcRecords);
    EXPECT_LE(std::abs(cLeft - cRight), 1);
    EXPECT_EQ(pNode->uchHeight, std::max(cLeft, cRight) + 1);
    for (PRTSTRSPACECORE pStr = pNode; pStr; pStr = pStr->pList)
    {
        (*pcRecords)++;
        EXPECT_EQ(pStr->Key, pNode->Key);
        EXPECT_EQ(pStr->Key, RTStrHash1(pStr->pszString));
        EXPECT_EQ(pStr->cchString, std::strlen(pStr->pszString));
        if (pStr != pNode)
        {
            EXPECT_EQ(pStr->uchHeight, 0);
        }
    }
    return std::max(cLeft, cRight) + 1;
}

size_t checkSpace(RTSTRSPACE StrSpace, int *pcHeight = nullptr)
{
    size_t cRecords = 0;
    int const cHeight = checkTree(StrSpace, 0, UINT32_MAX, &cRecords);
    if (pcHeight)
        *pcHeight = cHeight;
    return cRecords;
}

DECLCALLBACK(int) collectCallback(PRTSTRSPACECORE pStr, void *pvUser)
{
    static_cast<std::vector<PRTSTRSPACECORE> *>(pvUser)->push_back(pStr);
    return 0;
}

/**
 * Builds a tree of height @a cHeight by hand from @a raNodes, keys uFirstKey,
 * uFirstKey + 2, ... in order, whose leftmost path is that of the smallest
 * AVL tree of its height (fBalancedPath false: every node on it leans left)
 * or runs through nodes whose two subtrees are equally high (fBalancedPath
 * true).  Only the new record's string is hashed by an insert, so the
 * hand-made records carry empty strings.
 */
PRTSTRSPACECORE buildTree(std::vector<RTSTRSPACECORE> &raNodes, unsigned cHeight, bool fBalancedPath, uint32_t uFirstKey)
{
    if (cHeight == 0)
        return nullptr;
    PRTSTRSPACECORE const pLeft = buildTree(raNodes, cHeight - 1, fBalancedPath, uFirstKey);
    raNodes.push_back(RTSTRSPACECORE());
    PRTSTRSPACECORE const pNode = &raNodes.back();
    pNode->Key       = uFirstKey + (uint32_t)(raNodes.size() - 1) * 2;
    pNode->uchHeight = (unsigned char)cHeight;
    pNode->pszString = "";
    pNode->pLeft     = pLeft;
    pNode->pRight    = buildTree(raNodes, fBalancedPath ? cHeight - 1 : (cHeight >= 2 ? cHeight - 2 : 0), false, uFirstKey);
    return pNode;
}

DECLCALLBACK(int) countAscendingCallback(PRTSTRSPACECORE pStr, void *pvUser)
{
    uint64_t *pau = static_cast<uint64_t *>(pvUser);    /* [0] = count, [1] = last key */
    if (pau[0] && pStr->Key <= pau[1])
        return -1;
    pau[0]++;
    pau[1] = pStr->Key;
    return 0;
}

} /* anonymous namespace */

TEST(StrSpace, TallestTreesThatFit)
{
    /*
     * Two trees of height 27 in which the new record's key, below every key
     * of the tree, passes 27 levels on the way down.  In the smallest tree of
     * that height (514,228 nodes) the deepest leaf's parent leans left, so
     * rebalancing keeps the tree 27 levels high and the insert is taken.
     * When every node on that path is balanced (832,038 nodes) the insert
     * would lift the tree to 28 levels: it is refused, the tree unchanged.
     */
    static struct { bool fBalancedPath; uint64_t cNodes; bool fTaken; } const s_aCases[] =
    {
        { false, 514228, true  },
        { true,  832038, false },
    };
    for (auto const &rCase : s_aCases)
    {
        SCOPED_TRACE(rCase.cNodes);
        TSTREC New("tallest");
        uint32_t const uKey = RTStrHash1(New.szName);
        ASSERT_LT(uKey, UINT32_MAX - 2 * rCase.cNodes - 2);

        std::vector<RTSTRSPACECORE> aNodes;
        aNodes.reserve(rCase.cNodes);
        RTSTRSPACE StrSpace = buildTree(aNodes, 27, rCase.fBalancedPath, uKey + 1);
        ASSERT_EQ(aNodes.size(), rCase.cNodes);

        EXPECT_EQ(RTStrSpaceInsert(&StrSpace, &New.Core), rCase.fTaken);
        EXPECT_EQ(RTStrSpaceGet(&StrSpace, New.szName), rCase.fTaken ? &New.Core : nullptr);
        EXPECT_EQ(StrSpace->uchHeight, 27);
        uint64_t au[2] = { 0, 0 };
        EXPECT_EQ(RTStrSpaceEnumerate(&StrSpace, countAscendingCallback, au), 0);
        EXPECT_EQ(au[0], rCase.cNodes + rCase.fTaken);
    }
}

TEST(StrSpace, InsertGetRemove)
{
    RTSTRSPACE StrSpace = nullptr;
    TSTREC Foo("foo"), Bar("bar"), Foo2("foo");
    EXPECT_TRUE(RTStrSpaceInsert(&StrSpace, &Foo.Core));
    EXPECT_FALSE(RTStrSpaceInsert(&StrSpace, &Foo2.Core));  /* equal string */
    EXPECT_EQ(Foo2.Core.Key, RTStrHash1("foo"));              /* measured all the same */
    EXPECT_EQ(Foo2.Core.cchString, 3U);
    EXPECT_TRUE(RTStrSpaceInsert(&StrSpace, &Bar.Core));
    EXPECT_EQ(checkSpace(StrSpace), 2U);
    EXPECT_EQ(Foo.Core.cchString, 3U);
    EXPECT_EQ(Foo.Core.Key, RTStrHash1("foo"));

    EXPECT_EQ(RTStrSpaceGet(&StrSpace, "foo"), &Foo.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, "bar"), &Bar.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, "baz"), nullptr);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, "fo"), nullptr);

    EXPECT_EQ(RTStrSpaceRemove(&StrSpace, "baz"), nullptr);
    EXPECT_EQ(RTStrSpaceRemove(&StrSpace, "foo"), &Foo.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, "foo"), nullptr);
    EXPECT_EQ(RTStrSpaceRemove(&StrSpace, "foo"), nullptr);
    EXPECT_EQ(checkSpace(StrSpace), 1U);
    EXPECT_EQ(RTStrSpaceRemove(&StrSpace, "bar"), &Bar.Core);
    EXPECT_EQ(StrSpace, nullptr);
}

TEST(StrSpace, GetNBoundsTheString)
{
    RTSTRSPACE StrSpace = nullptr;
    TSTREC Abc("abc");
    ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &Abc.Core));
    EXPECT_EQ(RTStrSpaceGetN(&StrSpace, "abcdef", 3), &Abc.Core);
    EXPECT_EQ(RTStrSpaceGetN(&StrSpace, "abcdef", 4), nullptr);
    EXPECT_EQ(RTStrSpaceGetN(&StrSpace, "abc", 10), &Abc.Core);     /* stops at the terminator */
    EXPECT_EQ(RTStrSpaceGetN(&StrSpace, "abc", 2), nullptr);
}

TEST(StrSpace, SameHashList)
{
    ASSERT_EQ(RTStrHash1(g_apszCollision1[0]), RTStrHash1(g_apszCollision1[1]));
    ASSERT_EQ(RTStrHash1(g_apszCollision2[0]), RTStrHash1(g_apszCollision2[1]));

    RTSTRSPACE StrSpace = nullptr;
    TSTREC First(g_apszCollision1[0]), Second(g_apszCollision1[1]), Other("other");
    EXPECT_TRUE(RTStrSpaceInsert(&StrSpace, &Other.Core));
    EXPECT_TRUE(RTStrSpaceInsert(&StrSpace, &First.Core));
    EXPECT_TRUE(RTStrSpaceInsert(&StrSpace, &Second.Core));
    TSTREC Dup(g_apszCollision1[1]);
    EXPECT_FALSE(RTStrSpaceInsert(&StrSpace, &Dup.Core));
    EXPECT_EQ(checkSpace(StrSpace), 3U);
    EXPECT_EQ(Second.Core.uchHeight, 0);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, g_apszCollision1[0]), &First.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, g_apszCollision1[1]), &Second.Core);

    /* The tree node comes first in the enumeration, then its list. */
    std::vector<PRTSTRSPACECORE> Seen;
    EXPECT_EQ(RTStrSpaceEnumerate(&StrSpace, collectCallback, &Seen), 0);
    ASSERT_EQ(Seen.size(), 3U);
    auto itFirst = std::find(Seen.begin(), Seen.end(), &First.Core);
    ASSERT_NE(itFirst, Seen.end());
    ASSERT_NE(itFirst + 1, Seen.end());
    EXPECT_EQ(*(itFirst + 1), &Second.Core);

    /* Removing the tree node leaves the other record as the key's node. */
    EXPECT_EQ(RTStrSpaceRemove(&StrSpace, g_apszCollision1[0]), &First.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, g_apszCollision1[1]), &Second.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, g_apszCollision1[0]), nullptr);
    EXPECT_EQ(checkSpace(StrSpace), 2U);
    EXPECT_NE(Second.Core.uchHeight, 0);

    /* A list member is unlinked from the list only. */
    TSTREC Third(g_apszCollision1[0]);
    EXPECT_TRUE(RTStrSpaceInsert(&StrSpace, &Third.Core));
    EXPECT_EQ(RTStrSpaceRemove(&StrSpace, g_apszCollision1[0]), &Third.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, g_apszCollision1[1]), &Second.Core);
    EXPECT_EQ(checkSpace(StrSpace), 2U);
}

TEST(StrSpace, RemovedTreeNodeGivesWayToItsListHeadAsALeaf)
{
    /* The colliding key's tree node is the top, with two records on each side. */
    RTSTRSPACE StrSpace = nullptr;
    TSTREC First(g_apszCollision1[0]), Second(g_apszCollision1[1]);
    std::vector<std::unique_ptr<TSTREC>> Smaller, Larger;
    for (int i = 0; Smaller.size() < 2 || Larger.size() < 2; i++)
    {
        std::string const str = "k" + std::to_string(i);
        auto &Side = RTStrHash1(str.c_str()) < RTStrHash1(First.szName) ? Smaller : Larger;
        if (Side.size() < 2)
            Side.push_back(std::make_unique<TSTREC>(str));
    }
    auto const fnByKey = [](const std::unique_ptr<TSTREC> &p1, const std::unique_ptr<TSTREC> &p2)
                         { return RTStrHash1(p1->szName) < RTStrHash1(p2->szName); };
    std::sort(Smaller.begin(), Smaller.end(), fnByKey);
    std::sort(Larger.begin(), Larger.end(), fnByKey);
    ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &First.Core));
    for (TSTREC *pRec : { Smaller[1].get(), Larger[0].get(), Smaller[0].get(), Larger[1].get() })
        ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &pRec->Core));
    ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &Second.Core));
    ASSERT_EQ(StrSpace, &First.Core);

    /* The node leaves the tree (the nearest smaller record takes its place);
       its list's first record comes back in as a leaf below the larger side. */
    EXPECT_EQ(RTStrSpaceRemove(&StrSpace, g_apszCollision1[0]), &First.Core);
    EXPECT_EQ(checkSpace(StrSpace), 5U);
    EXPECT_EQ(StrSpace, &Smaller[1]->Core);
    EXPECT_EQ(Larger[0]->Core.pLeft, &Second.Core);
    EXPECT_EQ(Second.Core.pLeft, nullptr);
    EXPECT_EQ(Second.Core.pRight, nullptr);
    EXPECT_EQ(Second.Core.uchHeight, 1);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, g_apszCollision1[1]), &Second.Core);
    EXPECT_EQ(RTStrSpaceGet(&StrSpace, g_apszCollision1[0]), nullptr);
    EXPECT_EQ(First.Core.pList, nullptr);
}

TEST(StrSpace, EnumerateOrderAndStop)
{
    RTSTRSPACE StrSpace = nullptr;
    int cCalls = 0;
    auto pfnCount = [](PRTSTRSPACECORE, void *pvUser) -> int { ++*static_cast<int *>(pvUser); return 0; };
    EXPECT_EQ(RTStrSpaceEnumerate(&StrSpace, pfnCount, &cCalls), 0);
    EXPECT_EQ(cCalls, 0);

    std::vector<std::unique_ptr<TSTREC>> Records;
    for (int i = 0; i < 50; i++)
    {
        Records.push_back(std::make_unique<TSTREC>("name-" + std::to_string(i)));
        ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &Records.back()->Core));
    }
    std::vector<PRTSTRSPACECORE> Seen;
    EXPECT_EQ(RTStrSpaceEnumerate(&StrSpace, collectCallback, &Seen), 0);
    ASSERT_EQ(Seen.size(), 50U);
    EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end(),
                               [](PRTSTRSPACECORE p1, PRTSTRSPACECORE p2) { return p1->Key < p2->Key; }));

    cCalls = 0;
    auto pfnStopAtSecond = [](PRTSTRSPACECORE, void *pvUser) -> int
    { return ++*static_cast<int *>(pvUser) == 2 ? 5 : 0; };
    EXPECT_EQ(RTStrSpaceEnumerate(&StrSpace, pfnStopAtSecond, &cCalls), 5);
    EXPECT_EQ(cCalls, 2);
}

TEST(StrSpace, BalancedUnderOrderedAndRandomChanges)
{
    /* Keys inserted in ascending hash order. */
    std::vector<std::unique_ptr<TSTREC>> Records;
    for (int i = 0; i < 4096; i++)
        Records.push_back(std::make_unique<TSTREC>("k" + std::to_string(i)));
    std::sort(Records.begin(), Records.end(), [](const std::unique_ptr<TSTREC> &p1, const std::unique_ptr<TSTREC> &p2)
              { return RTStrHash1(p1->Core.pszString) < RTStrHash1(p2->Core.pszString); });

    RTSTRSPACE StrSpace = nullptr;
    for (auto &pRec : Records)
        ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &pRec->Core));
    int cHeight = 0;
    EXPECT_EQ(checkSpace(StrSpace, &cHeight), 4096U);
    EXPECT_LE(cHeight, 13);                                  /* log2(4096) + 1 */

    /* Remove every third record, checking the invariants as we go. */
    for (size_t i = 0; i < Records.size(); i += 3)
    {
        ASSERT_EQ(RTStrSpaceRemove(&StrSpace, Records[i]->Core.pszString), &Records[i]->Core);
        if (i % 300 == 0)
            checkSpace(StrSpace);
    }
    EXPECT_EQ(checkSpace(StrSpace, &cHeight), 4096U - 1366U);
    EXPECT_LE(cHeight, 15);
    for (size_t i = 0; i < Records.size(); i++)
        EXPECT_EQ(RTStrSpaceGet(&StrSpace, Records[i]->Core.pszString), i % 3 ? &Records[i]->Core : nullptr);
}

TEST(StrSpace, DestroyHandsOverEveryRecord)
{
    RTSTRSPACE StrSpace = nullptr;
    for (int i = 0; i < 100; i++)
    {
        TSTREC *pRec = new TSTREC("rec" + std::to_string(i));
        ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &pRec->Core));
    }
    for (const char *psz : { g_apszCollision1[0], g_apszCollision1[1], g_apszCollision2[0], g_apszCollision2[1] })
    {
        TSTREC *pRec = new TSTREC(psz);
        ASSERT_TRUE(RTStrSpaceInsert(&StrSpace, &pRec->Core));
    }

    /* Stop early: what was handed over is gone, the rest is still there. */
    struct STOPSTATE { int cCalls; std::vector<TSTREC *> Freed; } State = { 0, {} };
    auto pfnFreeAndStop = [](PRTSTRSPACECORE pStr, void *pvUser) -> int
    {
        STOPSTATE *pState = static_cast<STOPSTATE *>(pvUser);
        EXPECT_EQ(pStr->pList, nullptr);
        delete RT_FROM_MEMBER(pStr, TSTREC, Core);
        return ++pState->cCalls == 10 ? 7 : 0;
    };
    EXPECT_EQ(RTStrSpaceDestroy(&StrSpace, pfnFreeAndStop, &State), 7);
    EXPECT_EQ(countRecords(StrSpace), 104U - 10U);

    auto pfnFree = [](PRTSTRSPACECORE pStr, void *pvUser) -> int
    {
        ++*static_cast<int *>(pvUser);
        delete RT_FROM_MEMBER(pStr, TSTREC, Core);
        return 0;
    };
    int cFreed = 0;
    EXPECT_EQ(RTStrSpaceDestroy(&StrSpace, pfnFree, &cFreed), 0);
    EXPECT_EQ(cFreed, 94);
    EXPECT_EQ(StrSpace, nullptr);
    EXPECT_EQ(RTStrSpaceDestroy(&StrSpace, pfnFree, &cFreed), 0);
}
