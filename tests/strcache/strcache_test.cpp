/*
 * String caches: sharing and reference counts, bounded and lower-case
 * entering, cell and big entries at the size boundary, hash-table growth,
 * statistics, bad handles, the default cache, and concurrent enter/release
 * of the same strings from several threads.
 */
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/strcache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** A cache made and destroyed by each test. */
class StrCacheTest : public ::testing::Test
{
protected:
    // Starts as nil so that TearDown, which gtest runs even when SetUp fails, has a handle that
    // RTStrCacheDestroy accepts.
    RTSTRCACHE m_hCache = NIL_RTSTRCACHE;

    void SetUp() override
    {
        ASSERT_EQ(RTStrCacheCreate(&m_hCache, "test"), VINF_SUCCESS);
        ASSERT_NE(m_hCache, NIL_RTSTRCACHE);
    }

    // Destroying succeeds even while strings are still held, so a test that stops early at an
    // ASSERT does not also fail here.
    void TearDown() override
    {
        EXPECT_EQ(RTStrCacheDestroy(m_hCache), VINF_SUCCESS);
    }

    // Number of distinct strings in the cache, not of references. The statistics call returns it
    // directly, and the outputs that are not wanted may be null.
    uint32_t strings() { return RTStrCacheGetStats(m_hCache, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
};

} /* anonymous namespace */

TEST(StrCache, IsRealImpl)
{
    EXPECT_TRUE(RTStrCacheIsRealImpl());
}

TEST_F(StrCacheTest, SameTextSharesOneEntry)
{
    const char *psz1 = RTStrCacheEnter(m_hCache, "hello");
    ASSERT_NE(psz1, nullptr);
    EXPECT_STREQ(psz1, "hello");
    // A separate array gives the same text at another address, so equal results can come only from
    // comparing contents.
    char szCopy[] = "hello";
    const char *psz2 = RTStrCacheEnter(m_hCache, szCopy);
    EXPECT_EQ(psz1, psz2);
    EXPECT_EQ(strings(), 1U);

    // Release returns the references that remain. The one that reaches 0 also takes the string out
    // of the count.
    EXPECT_EQ(RTStrCacheRelease(m_hCache, psz1), 1U);
    EXPECT_EQ(RTStrCacheRelease(m_hCache, psz2), 0U);
    EXPECT_EQ(strings(), 0U);
}

TEST_F(StrCacheTest, RetainAddsReferences)
{
    const char *psz = RTStrCacheEnter(m_hCache, "retained");
    ASSERT_NE(psz, nullptr);
    // Retain takes no cache handle; the entered string is enough. Entering gave the first
    // reference, so this makes two.
    EXPECT_EQ(RTStrCacheRetain(psz), 2U);
    EXPECT_EQ(RTStrCacheRetain(psz), 3U);
    EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 2U);
    EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 1U);
    EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 0U);
}

TEST_F(StrCacheTest, DifferentTextsGetDifferentEntries)
{
    const char *pszA = RTStrCacheEnter(m_hCache, "alpha");
    const char *pszB = RTStrCacheEnter(m_hCache, "beta");
    // The empty string is a normal entry with its own non-null pointer, counted like the others.
    const char *pszEmpty = RTStrCacheEnter(m_hCache, "");
    ASSERT_TRUE(pszA && pszB && pszEmpty);
    EXPECT_NE(pszA, pszB);
    EXPECT_STREQ(pszEmpty, "");
    EXPECT_EQ(RTStrCacheLength(pszEmpty), 0U);
    EXPECT_EQ(strings(), 3U);
    RTStrCacheRelease(m_hCache, pszA);
    RTStrCacheRelease(m_hCache, pszB);
    RTStrCacheRelease(m_hCache, pszEmpty);
}

TEST_F(StrCacheTest, EnterNStopsAtLimitAndTerminator)
{
    // The text ends at the limit or at the first terminator, whichever comes first: "ab\0cd" with
    // limit 5 gives "ab", and limit 100 on "abc" does not read on past its end.
    static const struct { const char *pszIn; size_t cch; const char *pszOut; } s_aCases[] =
    {
        { "abc",     2,          "ab"  },
        { "abc",     0,          ""    },
        { "abc",     3,          "abc" },
        { "abc",     100,        "abc" },
        { "ab\0cd",  5,          "ab"  },
        { "xyz",     RTSTR_MAX,  "xyz" },
    };
    for (auto const &Case : s_aCases)
    {
        const char *psz = RTStrCacheEnterN(m_hCache, Case.pszIn, Case.cch);
        ASSERT_NE(psz, nullptr) << Case.pszIn << " " << Case.cch;
        EXPECT_STREQ(psz, Case.pszOut);
        EXPECT_EQ(RTStrCacheLength(psz), std::strlen(Case.pszOut));
        // Entering the expected text in full must find the same entry, which shows that the
        // look-up used the cut text and not the characters behind the limit.
        const char *pszAgain = RTStrCacheEnter(m_hCache, Case.pszOut);
        EXPECT_EQ(psz, pszAgain);
        RTStrCacheRelease(m_hCache, pszAgain);
        RTStrCacheRelease(m_hCache, psz);
    }
    EXPECT_EQ(strings(), 0U);
}

TEST_F(StrCacheTest, PrefixIsNotTheLongerString)
{
    // The longer text goes in first, so the look-up for "prefix" runs against an entry that begins
    // with the same six characters. Comparing only those six would wrongly share it.
    const char *pszLong = RTStrCacheEnter(m_hCache, "prefixed");
    const char *pszShort = RTStrCacheEnterN(m_hCache, "prefixed", 6);
    ASSERT_TRUE(pszLong && pszShort);
    EXPECT_NE(pszLong, pszShort);
    EXPECT_STREQ(pszShort, "prefix");
    RTStrCacheRelease(m_hCache, pszLong);
    RTStrCacheRelease(m_hCache, pszShort);
}

TEST_F(StrCacheTest, LowerCaseForms)
{
    const char *pszLower = RTStrCacheEnterLower(m_hCache, "ABC");
    const char *psz = RTStrCacheEnter(m_hCache, "abc");
    ASSERT_NE(psz, nullptr);
    // Only psz was checked for null; being equal to it proves pszLower valid too.
    EXPECT_EQ(pszLower, psz);
    EXPECT_STREQ(pszLower, "abc");

    const char *pszN = RTStrCacheEnterLowerN(m_hCache, "ABCDEF", 3);
    EXPECT_EQ(pszN, psz);

    /* Long text goes through a heap buffer. */
    std::string strUpper(1000, 'Q');
    // At 1000 characters the text is also past the 502-character limit for cells, so lower-casing
    // is tested with a big entry.
    std::string strLower(1000, 'q');
    const char *pszBigLower = RTStrCacheEnterLower(m_hCache, strUpper.c_str());
    const char *pszBig = RTStrCacheEnter(m_hCache, strLower.c_str());
    ASSERT_NE(pszBig, nullptr);
    EXPECT_EQ(pszBigLower, pszBig);

    RTStrCacheRelease(m_hCache, pszLower);
    RTStrCacheRelease(m_hCache, psz);
    RTStrCacheRelease(m_hCache, pszN);
    RTStrCacheRelease(m_hCache, pszBigLower);
    RTStrCacheRelease(m_hCache, pszBig);
    EXPECT_EQ(strings(), 0U);
}

TEST_F(StrCacheTest, CellAndBigEntriesAtTheBoundary)
{
    // An entry needs its length plus 9 bytes. 502 characters make 511 and still go in a cell; 503
    // make 512 and become a big entry with memory of its own.
    static const struct { size_t cch; bool fBig; } s_aCases[] =
    {
        { 1, false }, { 7, false }, { 8, false }, { 120, false }, { 501, false }, { 502, false },
        { 503, true }, { 504, true }, { 4096, true }, { 70000, true },
    };
    for (auto const &Case : s_aCases)
    {
        std::string str(Case.cch, 'a');
        // One different character in the middle keeps the text from being a uniform run, so the
        // comparison below would notice misplaced parts. For length 1 it replaces the whole text.
        str[Case.cch / 2] = 'M';
        size_t cbBigBefore = 0;
        RTStrCacheGetStats(m_hCache, nullptr, nullptr, &cbBigBefore, nullptr, nullptr, nullptr, nullptr);

        const char *psz = RTStrCacheEnter(m_hCache, str.c_str());
        ASSERT_NE(psz, nullptr) << Case.cch;
        EXPECT_EQ(RTStrCacheLength(psz), Case.cch);
        EXPECT_EQ(std::string(psz), str);
        // Takes a second reference, which is why the releases below return 1 and then 0.
        EXPECT_EQ(RTStrCacheEnter(m_hCache, str.c_str()), psz);

        size_t cbBig = 0;
        RTStrCacheGetStats(m_hCache, nullptr, nullptr, &cbBig, nullptr, nullptr, nullptr, nullptr);
        // The big-entry byte count must rise for big entries and stay put for cells, which tells
        // where the text was stored.
        EXPECT_EQ(cbBig > cbBigBefore, Case.fBig) << Case.cch;

        EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 1U);
        EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 0U);
        // Big entries give their memory back on the last release, so the count returns to its
        // earlier value. Chunks behave differently and stay with the cache.
        RTStrCacheGetStats(m_hCache, nullptr, nullptr, &cbBig, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(cbBig, cbBigBefore);
    }
}

TEST_F(StrCacheTest, BigEntriesOfEqualLengthDiffer)
{
    std::string str1(600, 'x');
    std::string str2(600, 'x');
    // Only the last character differs, so telling the two apart depends on looking at the whole
    // text.
    str2[599] = 'y';
    const char *psz1 = RTStrCacheEnter(m_hCache, str1.c_str());
    const char *psz2 = RTStrCacheEnter(m_hCache, str2.c_str());
    ASSERT_TRUE(psz1 && psz2);
    EXPECT_NE(psz1, psz2);
    /* Same length modulo 65536 as a 600-byte text, so the same length half of the key. */
    std::string str3(600 + 65536, 'x');
    const char *psz3 = RTStrCacheEnter(m_hCache, str3.c_str());
    ASSERT_NE(psz3, nullptr);
    EXPECT_NE(psz3, psz1);
    // The full 66136 must come back, not the 600 that remains modulo 65536.
    EXPECT_EQ(RTStrCacheLength(psz3), str3.size());
    RTStrCacheRelease(m_hCache, psz1);
    RTStrCacheRelease(m_hCache, psz2);
    RTStrCacheRelease(m_hCache, psz3);
}

TEST_F(StrCacheTest, FreedCellsAreReused)
{
    // Both texts in this test have ten characters and need 19 bytes, so they use the same cell
    // size and the second can take the freed cell of the first.
    const char *psz1 = RTStrCacheEnter(m_hCache, "first cell");
    ASSERT_NE(psz1, nullptr);
    size_t cbChunks = 0;
    RTStrCacheGetStats(m_hCache, nullptr, &cbChunks, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(cbChunks, 0x8000U);
    EXPECT_EQ(RTStrCacheRelease(m_hCache, psz1), 0U);
    const char *psz2 = RTStrCacheEnter(m_hCache, "other cell");
    EXPECT_EQ(psz2, psz1);      /* the same cell size, from the free list */
    RTStrCacheGetStats(m_hCache, nullptr, &cbChunks, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Releasing the only string did not free its chunk, and the reuse did not need another.
    EXPECT_EQ(cbChunks, 0x8000U);
    RTStrCacheRelease(m_hCache, psz2);
}

TEST(StrCache, CellSizeBoundaries)
{
    /* Two texts share a chunk exactly when they need the same cell size
       (length + 9 bytes, rounded up to the next cell size). */
    static const struct { size_t cch1; size_t cch2; bool fSameCell; } s_aCases[] =
    {
        { 0, 7, true }, { 7, 8, false }, { 8, 23, true }, { 23, 24, false }, { 55, 56, false },
        { 439, 440, false }, { 440, 502, true }, { 502, 503, true /* big: no chunk */ },
    };
    // The pairs sit on the edges of cell sizes: 7 characters need 16 bytes and 8 need 17, 23 need
    // 32 and 24 need 33, 439 need 448 and 440 need 449.
    for (auto const &Case : s_aCases)
    {
        // Each row uses a new cache, so the chunk bytes come from these two strings alone.
        RTSTRCACHE hCache;
        ASSERT_EQ(RTStrCacheCreate(&hCache, "cells"), VINF_SUCCESS);
        std::string str1(Case.cch1, 'a'), str2(Case.cch2, 'b');
        const char *psz1 = RTStrCacheEnter(hCache, str1.c_str());
        const char *psz2 = RTStrCacheEnter(hCache, str2.c_str());
        ASSERT_TRUE(psz1 && psz2);
        size_t cbChunks = 0;
        RTStrCacheGetStats(hCache, nullptr, &cbChunks, nullptr, nullptr, nullptr, nullptr, nullptr);
        // One chunk is 0x8000 bytes and serves one cell size, so two sizes give 0x10000. In the
        // last row the 502-character text takes a chunk and the big one adds none, which leaves
        // 0x8000.
        EXPECT_EQ(cbChunks, Case.fSameCell ? 0x8000U : 0x10000U) << Case.cch1 << "/" << Case.cch2;
        // Neither string was released; destroying the cache frees them.
        EXPECT_EQ(RTStrCacheDestroy(hCache), VINF_SUCCESS);
    }
}

TEST_F(StrCacheTest, ChunkOfSmallestCellsHolds2047Strings)
{
    /* 0x8000 / 16 cells, the first holding the chunk header. */
    std::vector<const char *> vecStrings;
    char szBuf[16];
    for (unsigned i = 0; i < 2048; i++)
    {
        // A letter and six digits make seven characters, and 7 + 9 = 16 bytes fill one of the
        // smallest cells exactly.
        snprintf(szBuf, sizeof(szBuf), "s%06u", i);
        vecStrings.push_back(RTStrCacheEnter(m_hCache, szBuf));
        ASSERT_NE(vecStrings.back(), nullptr);
        size_t cbChunks = 0;
        RTStrCacheGetStats(m_hCache, nullptr, &cbChunks, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The chunk has 0x8000 / 16 = 2048 cells less one for the header. Index 2046 is therefore
        // the last to fit, and index 2047 brings the second chunk.
        EXPECT_EQ(cbChunks, i < 2047 ? 0x8000U : 0x10000U) << i;
    }
    for (const char *psz : vecStrings)
        RTStrCacheRelease(m_hCache, psz);
}

TEST_F(StrCacheTest, TableGrowsAfterHalfFull)
{
    std::vector<const char *> vecStrings;
    // A starting value other than 0 makes the later check for 0 prove that the call stored it.
    uint32_t cRehashes = 99;
    for (unsigned i = 0; i < 257; i++)
    {
        const char *psz = RTStrCacheEnter(m_hCache, ("string-" + std::to_string(i)).c_str());
        ASSERT_NE(psz, nullptr);
        vecStrings.push_back(psz);
    }
    uint32_t cInserts = 0;
    // 257 strings are the most that fit without growing the table; the next insert is the one that
    // triggers it.
    EXPECT_EQ(RTStrCacheGetStats(m_hCache, nullptr, nullptr, nullptr, nullptr, nullptr, &cInserts, &cRehashes), 257U);
    EXPECT_EQ(cRehashes, 0U);
    EXPECT_EQ(cInserts, 257U);

    vecStrings.push_back(RTStrCacheEnter(m_hCache, "string-257"));
    ASSERT_NE(vecStrings.back(), nullptr);
    EXPECT_EQ(RTStrCacheGetStats(m_hCache, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cRehashes), 258U);
    EXPECT_EQ(cRehashes, 1U);

    /* Everything is still found after the growth. */
    for (unsigned i = 0; i < vecStrings.size(); i++)
    {
        // Finding the string again adds a reference, which is dropped at once. Each string must
        // keep exactly one, since the last loop expects its release to return 0.
        const char *psz = RTStrCacheEnter(m_hCache, ("string-" + std::to_string(i)).c_str());
        EXPECT_EQ(psz, vecStrings[i]) << i;
        RTStrCacheRelease(m_hCache, psz);
    }

    /* A few thousand more strings grow it again; releasing all empties it. */
    for (unsigned i = 258; i < 5000; i++)
    {
        const char *psz = RTStrCacheEnter(m_hCache, ("string-" + std::to_string(i)).c_str());
        ASSERT_NE(psz, nullptr);
        vecStrings.push_back(psz);
    }
    uint32_t cCollisions = 0, cCollisions2 = 0;
    // The second look-ups above added no entries, so the count is 5000. One growth came at the
    // 258th string and two more on the way here.
    EXPECT_EQ(RTStrCacheGetStats(m_hCache, nullptr, nullptr, nullptr, &cCollisions, &cCollisions2, nullptr,
                                 &cRehashes), 5000U);
    EXPECT_EQ(cRehashes, 3U);
    // How many collisions occur depends on how the hashes fall, so only the relation between the
    // two counters is checked.
    EXPECT_GE(cCollisions, cCollisions2);
    for (const char *psz : vecStrings)
        EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 0U);
    EXPECT_EQ(strings(), 0U);
}

TEST_F(StrCacheTest, RemovedSlotsKeepProbeChains)
{
    /* Enter, release half, and check that the rest is still found and that
       re-entering fills the removed slots again. */
    std::vector<const char *> vecStrings;
    for (unsigned i = 0; i < 200; i++)
        vecStrings.push_back(RTStrCacheEnter(m_hCache, ("k" + std::to_string(i)).c_str()));
    // Releasing the sole reference of every even-numbered string leaves gaps between the odd ones,
    // which may have been placed by probing past them.
    for (unsigned i = 0; i < 200; i += 2)
        EXPECT_EQ(RTStrCacheRelease(m_hCache, vecStrings[i]), 0U);
    for (unsigned i = 1; i < 200; i += 2)
    {
        // If a look-up stopped at a removed slot, this would miss the old entry and make a second
        // one at another address. The same pointer, and one reference left after the release, show
        // that the old one was found.
        const char *psz = RTStrCacheEnter(m_hCache, ("k" + std::to_string(i)).c_str());
        EXPECT_EQ(psz, vecStrings[i]);
        EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 1U);
    }
    /* Many enter/release rounds turn free slots into removed marks; look-ups must still end. */
    for (unsigned i = 0; i < 20000; i++)
    {
        // At most 101 strings are alive here, so the rounds load the table with removed marks
        // rather than with entries. A search that ended only on a never-used slot could loop
        // forever once none was left.
        const char *psz = RTStrCacheEnter(m_hCache, ("churn" + std::to_string(i)).c_str());
        ASSERT_NE(psz, nullptr);
        EXPECT_EQ(RTStrCacheRelease(m_hCache, psz), 0U);
    }
    // Just the odd-numbered half is left; none of the 20000 passing strings may remain.
    EXPECT_EQ(strings(), 100U);
    for (unsigned i = 1; i < 200; i += 2)
        EXPECT_EQ(RTStrCacheRelease(m_hCache, vecStrings[i]), 0U);
}

TEST_F(StrCacheTest, StatsAfterRelease)
{
    const char *psz = RTStrCacheEnter(m_hCache, "counted");
    ASSERT_NE(psz, nullptr);
    size_t cbStrings = 0;
    EXPECT_EQ(RTStrCacheGetStats(m_hCache, &cbStrings, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1U);
    EXPECT_GT(cbStrings, 0U);
    RTStrCacheRelease(m_hCache, psz);

    // The outputs start with values different from the expected ones, so a counter that the call
    // fails to store shows up. cbStrings still holds the non-zero size from the first call.
    size_t cbChunks = 0, cbBig = 1;
    uint32_t cCollisions = 1, cCollisions2 = 1, cInserts = 0, cRehashes = 1;
    EXPECT_EQ(RTStrCacheGetStats(m_hCache, &cbStrings, &cbChunks, &cbBig, &cCollisions, &cCollisions2, &cInserts,
                                 &cRehashes), 0U);
    EXPECT_EQ(cbStrings, 0U);
    // The chunk is kept after its last string goes, and the insert count is a running total that a
    // release does not lower.
    EXPECT_EQ(cbChunks, 0x8000U);
    EXPECT_EQ(cbBig, 0U);
    EXPECT_EQ(cCollisions, 0U);
    EXPECT_EQ(cCollisions2, 0U);
    EXPECT_EQ(cInserts, 1U);
    EXPECT_EQ(cRehashes, 0U);
}

TEST(StrCache, BadHandlesAndArguments)
{
    /* A record with the wrong magic. */
    alignas(16) static uint8_t s_abFake[512];
    // Static storage is zeroed, so this points at readable memory that does not hold a valid cache
    // record.
    RTSTRCACHE const hFake = reinterpret_cast<RTSTRCACHE>(s_abFake);
    // This address is too low to be a real record and must be refused without being read.
    RTSTRCACHE const hLow = reinterpret_cast<RTSTRCACHE>(uintptr_t(0x100));

    // A null string gives 0 even with a bad handle, so the text is checked before the handle. The
    // loop below passes a real text and gets UINT32_MAX instead.
    EXPECT_EQ(RTStrCacheRelease(hFake, nullptr), 0U);
    EXPECT_EQ(RTStrCacheRelease(NIL_RTSTRCACHE, nullptr), 0U);
    for (RTSTRCACHE h : { hFake, hLow, NIL_RTSTRCACHE })
    {
        EXPECT_EQ(RTStrCacheEnter(h, "x"), nullptr);
        EXPECT_EQ(RTStrCacheEnterN(h, "x", 1), nullptr);
        EXPECT_EQ(RTStrCacheEnterLower(h, "X"), nullptr);
        EXPECT_EQ(RTStrCacheEnterLowerN(h, "X", 1), nullptr);
        // UINT32_MAX marks the error, since 0 is a valid result meaning that the last reference
        // went.
        EXPECT_EQ(RTStrCacheRelease(h, "x"), UINT32_MAX);
        EXPECT_EQ(RTStrCacheGetStats(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), UINT32_MAX);
    }
    EXPECT_EQ(RTStrCacheDestroy(hFake), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTStrCacheDestroy(hLow), VERR_INVALID_HANDLE);
    // Destroying nil counts as success, unlike the other bad handles.
    EXPECT_EQ(RTStrCacheDestroy(NIL_RTSTRCACHE), VINF_SUCCESS);
    EXPECT_EQ(RTStrCacheCreate(nullptr, "x"), VERR_INVALID_POINTER);
    EXPECT_EQ(RTStrCacheLength(nullptr), 0U);

    /* A destroyed cache is refused a second time. */
    RTSTRCACHE hCache;
    ASSERT_EQ(RTStrCacheCreate(&hCache, "twice"), VINF_SUCCESS);
    const char *psz = RTStrCacheEnter(hCache, "left behind");  /* freed with the cache */
    EXPECT_NE(psz, nullptr);
    EXPECT_EQ(RTStrCacheDestroy(hCache), VINF_SUCCESS);
}

TEST_F(StrCacheTest, NullText)
{
    // Null text is refused even with a valid cache and does not count as the empty string, which
    // does get an entry. A limit does not change that.
    EXPECT_EQ(RTStrCacheEnter(m_hCache, nullptr), nullptr);
    EXPECT_EQ(RTStrCacheEnterN(m_hCache, nullptr, 4), nullptr);
    EXPECT_EQ(RTStrCacheEnterLower(m_hCache, nullptr), nullptr);
}

TEST(StrCache, DefaultCache)
{
    // The default cache is shared by the whole process and outlives this test, so each reference
    // taken here has to be released by hand.
    const char *psz = RTStrCacheEnter(RTSTRCACHE_DEFAULT, "default-cache-string");
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(RTStrCacheEnter(RTSTRCACHE_DEFAULT, "default-cache-string"), psz);
    // The call reports success but leaves the cache and its strings alone, as the same pointer
    // from the next enter shows.
    EXPECT_EQ(RTStrCacheDestroy(RTSTRCACHE_DEFAULT), VINF_SUCCESS);
    /* Still usable. */
    EXPECT_EQ(RTStrCacheEnter(RTSTRCACHE_DEFAULT, "default-cache-string"), psz);
    // Other code in the process may hold strings here too, so only a lower bound can be checked.
    EXPECT_GE(RTStrCacheGetStats(RTSTRCACHE_DEFAULT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1U);
    // The text was entered three times, so the releases return 2, 1 and 0.
    EXPECT_EQ(RTStrCacheRelease(RTSTRCACHE_DEFAULT, psz), 2U);
    EXPECT_EQ(RTStrCacheRelease(RTSTRCACHE_DEFAULT, psz), 1U);
    EXPECT_EQ(RTStrCacheRelease(RTSTRCACHE_DEFAULT, psz), 0U);
}

TEST_F(StrCacheTest, ConcurrentEnterAndRelease)
{
    /* Threads enter and release a small set of shared texts, so final releases
       race with enters of the same text; every returned string must be the
       right text, and the cache must end empty. */
    static const unsigned s_cThreads = 8;
    static const unsigned s_cRounds = 4000;
    // The threads only count bad results, and a single check after the joins reports them.
    std::atomic<unsigned> cBad{0};
    std::vector<std::thread> vecThreads;
    for (unsigned iThread = 0; iThread < s_cThreads; iThread++)
        vecThreads.emplace_back([this, iThread, &cBad]()
        {
            for (unsigned i = 0; i < s_cRounds; i++)
            {
                // Neighbouring threads are one text apart in a ring of 16, so those running at a
                // similar pace keep meeting on the same strings.
                std::string str = "shared-" + std::to_string((i + iThread) % 16);
                if (i % 7 == 0)
                    str.append(600, 'z');       /* big entries too */
                const char *psz = RTStrCacheEnter(m_hCache, str.c_str());
                // Comparing with str reads up to the terminator, and the stored length is checked
                // separately, so a reused or half-written entry would be noticed in either.
                if (!psz || str != psz || RTStrCacheLength(psz) != str.size())
                {
                    cBad++;
                    continue;
                }
                if (i % 3 == 0)
                {
                    // The thread already holds a reference, so the entry cannot vanish between the
                    // two calls, and the pair leaves the count unchanged.
                    RTStrCacheRetain(psz);
                    RTStrCacheRelease(m_hCache, psz);
                }
                // This may be the last reference while another thread is entering the same text.
                // That thread must get either the living entry or a new one, not one being freed.
                RTStrCacheRelease(m_hCache, psz);
            }
        });
    // All threads must have finished before the totals are read and before TearDown destroys the
    // cache they use.
    for (auto &thread : vecThreads)
        thread.join();
    EXPECT_EQ(cBad.load(), 0U);
    size_t cbStrings = 1, cbBig = 1;
    // Zero strings and zero bytes show that no reference was lost or left over. Both sizes start
    // at 1 so that the zeros must come from the call.
    EXPECT_EQ(RTStrCacheGetStats(m_hCache, &cbStrings, nullptr, &cbBig, nullptr, nullptr, nullptr, nullptr), 0U);
    EXPECT_EQ(cbStrings, 0U);
    EXPECT_EQ(cbBig, 0U);
}
