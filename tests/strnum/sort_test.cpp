/*
 * Tests of the shell sorts and the sortedness tests: small and random arrays
 * of ints, elements too big for the stack temporary, pointer arrays with a
 * user argument, and the comparator rule (only results above 0 count).
 */
#include <gtest/gtest.h>

#include <nelk/sort.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

static int cmpInt(void const *pv1, void const *pv2, void *pvUser)
{
    int const i1 = *static_cast<int const *>(pv1);
    int const i2 = *static_cast<int const *>(pv2);
    if (pvUser)
        ++*static_cast<unsigned *>(pvUser);
    return i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
}

static int cmpIntDescending(void const *pv1, void const *pv2, void *pvUser)
{
    return -cmpInt(pv1, pv2, pvUser);
}

TEST(Sort, ShellSmall)
{
    int aValues[] = { 5, 1, 4, 2, 3 };
    EXPECT_FALSE(RTSortIsSorted(aValues, RT_ELEMENTS(aValues), sizeof(int), cmpInt, nullptr));
    unsigned cCalls = 0;
    RTSortShell(aValues, RT_ELEMENTS(aValues), sizeof(int), cmpInt, &cCalls);
    EXPECT_EQ(std::vector<int>(aValues, aValues + 5), (std::vector<int>{ 1, 2, 3, 4, 5 }));
    EXPECT_TRUE(RTSortIsSorted(aValues, RT_ELEMENTS(aValues), sizeof(int), cmpInt, nullptr));
    EXPECT_GT(cCalls, 0u); /* the user argument reaches the comparator */

    RTSortShell(aValues, RT_ELEMENTS(aValues), sizeof(int), cmpIntDescending, nullptr);
    EXPECT_EQ(std::vector<int>(aValues, aValues + 5), (std::vector<int>{ 5, 4, 3, 2, 1 }));
}

TEST(Sort, ShellRandomSizes)
{
    std::mt19937 Rng(1234);
    for (size_t cElements : { 0, 1, 2, 3, 4, 17, 100, 1000 })
    {
        std::vector<int> aValues(cElements);
        for (int &i : aValues)
            i = (int)(Rng() % 50) - 25; /* plenty of duplicates */
        std::vector<int> aExpect = aValues;
        std::sort(aExpect.begin(), aExpect.end());
        RTSortShell(aValues.data(), aValues.size(), sizeof(int), cmpInt, nullptr);
        EXPECT_EQ(aValues, aExpect) << cElements;
        EXPECT_TRUE(RTSortIsSorted(aValues.data(), aValues.size(), sizeof(int), cmpInt, nullptr));
    }
}

/** An element bigger than the sort's stack temporary. */
struct BIGELEMENT
{
    int     iKey;
    uint8_t abPayload[500];
};

static int cmpBig(void const *pv1, void const *pv2, void *)
{
    return cmpInt(&static_cast<BIGELEMENT const *>(pv1)->iKey, &static_cast<BIGELEMENT const *>(pv2)->iKey, nullptr);
}

TEST(Sort, ShellBigElements)
{
    std::vector<BIGELEMENT> aElements(37);
    for (size_t i = 0; i < aElements.size(); i++)
    {
        aElements[i].iKey = (int)((i * 17) % aElements.size());
        std::memset(aElements[i].abPayload, aElements[i].iKey, sizeof(aElements[i].abPayload));
    }
    RTSortShell(aElements.data(), aElements.size(), sizeof(BIGELEMENT), cmpBig, nullptr);
    EXPECT_TRUE(RTSortIsSorted(aElements.data(), aElements.size(), sizeof(BIGELEMENT), cmpBig, nullptr));
    for (size_t i = 0; i < aElements.size(); i++)
    {
        EXPECT_EQ(aElements[i].iKey, (int)i);
        EXPECT_EQ(aElements[i].abPayload[0], (uint8_t)i);
        EXPECT_EQ(aElements[i].abPayload[sizeof(aElements[i].abPayload) - 1], (uint8_t)i);
    }
}

static int cmpStrPtr(void const *pv1, void const *pv2, void *pvUser)
{
    EXPECT_EQ(pvUser, reinterpret_cast<void *>(0x1234));
    return std::strcmp(static_cast<const char *>(pv1), static_cast<const char *>(pv2));
}

/** Compares the low three bits of the first byte (many equal keys) and logs
 *  the first bytes of both operands, which tell the elements apart. */
static int cmpLowBitsLogged(void const *pv1, void const *pv2, void *pvUser)
{
    uint8_t const b1 = *static_cast<uint8_t const *>(pv1);
    uint8_t const b2 = *static_cast<uint8_t const *>(pv2);
    static_cast<std::vector<uint16_t> *>(pvUser)->push_back(uint16_t(b1 << 8 | b2));
    return int(b1 & 7) - int(b2 & 7);
}

/* Every element size, whether moved whole, through the temporary or by
   swapping, makes the comparisons of the gap rule in the same order and
   leaves equal keys in the same places as a plain rendering of the rule. */
TEST(Sort, ShellSameStepsForEveryElementSize)
{
    static const size_t s_acb[] = { 1, 2, 3, 4, 5, 8, 12, 16, 24, 255, 256, 257, 300 };
    for (size_t cb : s_acb)
        for (size_t cElements : { 2, 3, 7, 50 })
        {
            std::vector<std::vector<uint8_t>> aRef(cElements, std::vector<uint8_t>(cb));
            for (size_t i = 0; i < cElements; i++)
                for (size_t k = 0; k < cb; k++)
                    aRef[i][k] = uint8_t(i * 31 + k * 7 + cb);
            std::vector<uint8_t> abArray;
            for (auto const &Elem : aRef)
                abArray.insert(abArray.end(), Elem.begin(), Elem.end());

            /* The rule: gaps from (n + 1) / 2 halving to 1, insertion with the element aside. */
            std::vector<uint16_t> aRefLog;
            for (size_t cGap = (cElements + 1) / 2; cGap > 0; cGap /= 2)
            {
                for (size_t i = cGap; i < cElements; i++)
                {
                    std::vector<uint8_t> Aside = aRef[i];
                    size_t j = i;
                    while (j >= cGap && cmpLowBitsLogged(aRef[j - cGap].data(), Aside.data(), &aRefLog) > 0)
                    {
                        aRef[j] = aRef[j - cGap];
                        j -= cGap;
                    }
                    aRef[j] = Aside;
                }
                if (cGap == 1)
                    break;
            }

            std::vector<uint16_t> aLog;
            RTSortShell(abArray.data(), cElements, cb, cmpLowBitsLogged, &aLog);
            EXPECT_EQ(aLog, aRefLog) << cb << " " << cElements;
            for (size_t i = 0; i < cElements; i++)
                EXPECT_EQ(std::memcmp(&abArray[i * cb], aRef[i].data(), cb), 0) << cb << " " << cElements << " " << i;
        }
}

TEST(Sort, ApvShell)
{
    const char *apsz[] = { "pear", "apple", "fig", "banana", "cherry", "apple" };
    void **papv = reinterpret_cast<void **>(const_cast<char **>(apsz));
    void *pvUser = reinterpret_cast<void *>(0x1234);
    EXPECT_FALSE(RTSortApvIsSorted(papv, RT_ELEMENTS(apsz), cmpStrPtr, pvUser));
    RTSortApvShell(papv, RT_ELEMENTS(apsz), cmpStrPtr, pvUser);
    EXPECT_TRUE(RTSortApvIsSorted(papv, RT_ELEMENTS(apsz), cmpStrPtr, pvUser));
    EXPECT_STREQ(apsz[0], "apple");
    EXPECT_STREQ(apsz[1], "apple");
    EXPECT_STREQ(apsz[2], "banana");
    EXPECT_STREQ(apsz[5], "pear");
    RTSortApvShell(papv, 1, cmpStrPtr, pvUser);
    RTSortApvShell(papv, 0, cmpStrPtr, pvUser);
}

static int cmpAlwaysAbove(void const *, void const *, void *)
{
    return 1;
}

TEST(Sort, IsSortedRules)
{
    int aEqual[] = { 3, 3, 3 };
    EXPECT_TRUE(RTSortIsSorted(aEqual, 3, sizeof(int), cmpInt, nullptr));
    /* Fewer than two elements are sorted whatever the comparator says. */
    EXPECT_TRUE(RTSortIsSorted(aEqual, 1, sizeof(int), cmpAlwaysAbove, nullptr));
    EXPECT_TRUE(RTSortIsSorted(nullptr, 0, sizeof(int), cmpAlwaysAbove, nullptr));
    EXPECT_TRUE(RTSortApvIsSorted(nullptr, 0, cmpAlwaysAbove, nullptr));
    EXPECT_FALSE(RTSortIsSorted(aEqual, 2, sizeof(int), cmpAlwaysAbove, nullptr));
    int aDescending[] = { 3, 2, 1 };
    EXPECT_FALSE(RTSortIsSorted(aDescending, 3, sizeof(int), cmpInt, nullptr));
    EXPECT_TRUE(RTSortIsSorted(aDescending, 3, sizeof(int), cmpIntDescending, nullptr));
}
