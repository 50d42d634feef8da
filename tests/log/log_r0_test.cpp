/*
 * Loggers for ring-0 and raw-mode code: sizes, preparing a ring-0 logger in
 * caller memory with fake ring-0 addresses (its internal part found through
 * the address translation), the prefix setter, copying groups and flags,
 * cloning into raw-mode records, and moving collected text into a process
 * logger without prefixes, written out only at the receiver's next flush.
 */
#include <gtest/gtest.h>

#include <nelk/log.h>
#include <nelk/err.h>
#include <nelk/initterm.h>

#include "common/log/log-internal.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/** A ring-0 address for the test's logger memory; never dereferenced. */
constexpr RTR0PTR g_uR0Base = UINT64_C(0xffffc90000200000);

/** 397 group names, as many as the default debug logger has. */
std::vector<std::string> const g_vecNames = []()
{
    std::vector<std::string> vec;
    for (unsigned i = 0; i < 397; i++)
        vec.push_back("G" + std::to_string(i));
    return vec;
}();

/** A process logger with cGroups groups, every group word set to its index plus 1. */
PRTLOGGER makeSource(unsigned cGroups, uint32_t fFlags = 0, uint32_t fDest = RTLOGDEST_STDOUT)
{
    static std::vector<const char *> s_vecPtrs;
    if (s_vecPtrs.empty())
        for (std::string const &str : g_vecNames)
            s_vecPtrs.push_back(str.c_str());
    PRTLOGGER pLogger = NULL;
    EXPECT_EQ(RTLogCreate(&pLogger, fFlags, NULL, NULL, cGroups, s_vecPtrs.data(), fDest, NULL), VINF_SUCCESS);
    if (pLogger)
        for (unsigned i = 0; i < cGroups; i++)
            pLogger->afGroups[i] = i + 1;
    return pLogger;
}

/** Logger memory of a given size, 8-byte aligned. */
struct R0Mem
{
    explicit R0Mem(size_t cb) : vec(cb / 8 + 1, UINT64_C(0xa5a5a5a5a5a5a5a5)), cb(cb) {}
    PRTLOGGER get() { return (PRTLOGGER)vec.data(); }
    std::vector<uint64_t> vec;
    size_t cb;
};

PRTLOGGERINTERNAL internalOf(PRTLOGGER pLogger, RTR0PTR uR0)
{
    return (PRTLOGGERINTERNAL)((uint8_t *)pLogger + ((uintptr_t)pLogger->pInt - uR0));
}

/** A directory under /tmp with one log file in it, removed afterwards. */
struct LogDir
{
    LogDir()
    {
        char szTemplate[] = "/tmp/logr0-XXXXXX";
        strDir = mkdtemp(szTemplate) ? szTemplate : "/tmp";
        strFile = strDir + "/r0.log";
    }
    ~LogDir()
    {
        unlink(strFile.c_str());
        rmdir(strDir.c_str());
    }
    std::string content() const
    {
        std::ifstream In(strFile, std::ios::binary);
        std::stringstream ss;
        ss << In.rdbuf();
        return ss.str();
    }
    std::string strDir, strFile;
};

} /* namespace */


TEST(LogR0, Sizes)
{
    struct { uint32_t cGroups, fFlags; uint64_t cb; } const aCases[] =
    {
        {   1, 0, 53432 }, {   1, RTLOGFLAGS_RESTRICT_GROUPS, 53436 },
        {   2, 0, 53440 }, {   2, RTLOGFLAGS_RESTRICT_GROUPS, 53448 },
        { 397, 0, 55016 }, { 397, RTLOGFLAGS_RESTRICT_GROUPS, 56604 },
    };
    for (auto const &c : aCases)
        EXPECT_EQ(RTLogCalcSizeForR0(c.cGroups, c.fFlags), c.cb) << c.cGroups << " " << c.fFlags;
}

TEST(LogR0, CreateInCallerMemory)
{
    R0Mem Mem(49292);
    PRTLOGGER pLogger = Mem.get();
    EXPECT_EQ(RTLogCreateForR0(NULL, 49292, g_uR0Base, 0x1000, 0x2000, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCreateForR0(pLogger, 49287, g_uR0Base, 0x1000, 0x2000, 0, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTLogCreateForR0(pLogger, 49292, 0, 0x1000, 0x2000, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCreateForR0(pLogger, 49292, g_uR0Base, 0, 0x2000, 0, 0), VERR_INVALID_PARAMETER);
    /* Exactly the minimum leaves no group room. */
    EXPECT_EQ(RTLogCreateForR0(pLogger, 49288, g_uR0Base, 0x1000, 0x2000, 0, 0), VERR_BUFFER_OVERFLOW);

    ASSERT_EQ(RTLogCreateForR0(pLogger, 49292, g_uR0Base, 0x1000, 0x2000, RTLOGFLAGS_BUFFERED,
                               RTLOGDEST_FILE | RTLOGDEST_STDOUT), VINF_SUCCESS);
    EXPECT_EQ(pLogger->u32Magic, RTLOGGER_MAGIC);
    EXPECT_EQ(pLogger->fFlags, RTLOGFLAGS_BUFFERED);
    EXPECT_EQ(pLogger->fDestFlags, RTLOGDEST_STDOUT);
    EXPECT_EQ(pLogger->offScratch, 0u);
    EXPECT_EQ(pLogger->achScratch[0], '\0');
    EXPECT_EQ(pLogger->cGroups, 1u);
    EXPECT_EQ(pLogger->afGroups[0], 0u);
    EXPECT_EQ((uintptr_t)pLogger->pfnLogger, 0x1000u);
    EXPECT_EQ((uint64_t)(uintptr_t)pLogger->pInt, g_uR0Base + 49192);
    PRTLOGGERINTERNAL pInt = internalOf(pLogger, g_uR0Base);
    EXPECT_EQ((uint8_t *)pInt - (uint8_t *)pLogger, 49192);
    EXPECT_EQ(pInt->uRevision, 10u);
    EXPECT_EQ(pInt->cbSelf, 96u);
    EXPECT_EQ(pInt->hSpinMtx, NIL_RTSEMSPINMUTEX);
    EXPECT_EQ((uintptr_t)pInt->pfnFlush, 0x2000u);
    EXPECT_EQ(pInt->pfnPrefix, nullptr);
    EXPECT_EQ(pInt->pvPrefixUserArg, nullptr);
    EXPECT_FALSE(pInt->fPendingPrefix);
    EXPECT_TRUE(pInt->fCreated);
    EXPECT_EQ(pInt->cMaxGroups, 1u);
    EXPECT_EQ(pInt->papszGroups, nullptr);
    EXPECT_EQ(pInt->pacEntriesPerGroup, nullptr);
    EXPECT_EQ(pInt->cMaxEntriesPerGroup, UINT32_MAX);
    /* The ring-buffer fields are left as they were. */
    EXPECT_EQ(pInt->cbRingBuf, 0xa5a5a5a5u);

    /* A process function cannot enter the ring-0 form. */
    EXPECT_EQ(rtLogLock(pLogger), VERR_LOG_REVISION_MISMATCH);

    /* With restricted groups the room is halved and the counters follow the internal part. */
    R0Mem Big(53448);
    pLogger = Big.get();
    ASSERT_EQ(RTLogCreateForR0(pLogger, Big.cb, g_uR0Base, 0x1000, 0, RTLOGFLAGS_RESTRICT_GROUPS, 0), VINF_SUCCESS);
    pInt = internalOf(pLogger, g_uR0Base);
    EXPECT_EQ(pInt->cMaxGroups, 519u);      /* (53,448 - 49,288) / 8 = 520, down to an odd count */
    size_t const offInt = 49188 + 4 * 519;
    EXPECT_EQ((uint8_t *)pInt - (uint8_t *)pLogger, (ptrdiff_t)offInt);
    EXPECT_EQ((uint64_t)(uintptr_t)pInt->pacEntriesPerGroup, g_uR0Base + offInt + 96);
    uint32_t const *pau32Counters = (uint32_t const *)((uint8_t *)pInt + 96);
    for (unsigned i = 0; i < 519; i++)
        ASSERT_EQ(pau32Counters[i], 0u) << i;
}

TEST(LogR0, PrefixCallbackStatuses)
{
    R0Mem Mem(49692);
    PRTLOGGER pLogger = Mem.get();
    EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(NULL, g_uR0Base, 0x3000, 0x4000), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(pLogger, g_uR0Base, 0x3000, 0x4000), VERR_INVALID_MAGIC);
    ASSERT_EQ(RTLogCreateForR0(pLogger, Mem.cb, g_uR0Base, 0x1000, 0x2000, 0, 0), VINF_SUCCESS);
    EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(pLogger, g_uR0Base, 0x3000, 0x4000), VINF_SUCCESS);
    PRTLOGGERINTERNAL pInt = internalOf(pLogger, g_uR0Base);
    EXPECT_EQ((uintptr_t)pInt->pfnPrefix, 0x3000u);
    EXPECT_EQ((uintptr_t)pInt->pvPrefixUserArg, 0x4000u);
    pInt->uRevision = 9;
    EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(pLogger, g_uR0Base, 0x5000, 0), VERR_LOG_REVISION_MISMATCH);
    EXPECT_EQ((uintptr_t)pInt->pfnPrefix, 0x3000u);
    /* A ring-0 address that does not belong to this logger translates nowhere. */
    pInt->uRevision = 10;
    EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(pLogger, g_uR0Base + 0x100000, 0x5000, 0), VERR_LOG_REVISION_MISMATCH);
}

TEST(LogR0, CopyGroupsAndFlags)
{
    /* Room for 101 groups: (49,692 - 49,288) / 4. */
    R0Mem Mem(49692);
    PRTLOGGER pDst = Mem.get();
    ASSERT_EQ(RTLogCreateForR0(pDst, Mem.cb, g_uR0Base, 0x1000, 0x2000, 0, 0), VINF_SUCCESS);
    ASSERT_EQ(internalOf(pDst, g_uR0Base)->cMaxGroups, 101u);
    EXPECT_EQ(RTLogCopyGroupsAndFlagsForR0(NULL, g_uR0Base, NULL, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCopyGroupsAndFlagsForR0(pDst, g_uR0Base, (PCRTLOGGER)16, 0, 0), VERR_INVALID_PARAMETER);

    PRTLOGGER pSrc3 = makeSource(3, RTLOGFLAGS_RESTRICT_GROUPS | RTLOGFLAGS_BUFFERED | RTLOGFLAGS_USECRLF);
    ASSERT_TRUE(pSrc3);
    EXPECT_EQ(RTLogCopyGroupsAndFlagsForR0(pDst, g_uR0Base, pSrc3, RTLOGFLAGS_PREFIX_TID,
                                           RTLOGFLAGS_RESTRICT_GROUPS | RTLOGFLAGS_BUFFERED), VINF_SUCCESS);
    EXPECT_EQ(pDst->fFlags, RTLOGFLAGS_BUFFERED | RTLOGFLAGS_PREFIX_TID);
    EXPECT_EQ(pDst->cGroups, 3u);
    EXPECT_EQ(pDst->afGroups[0], 1u);
    EXPECT_EQ(pDst->afGroups[2], 3u);

    PRTLOGGER pSrc397 = makeSource(397);
    ASSERT_TRUE(pSrc397);
    EXPECT_EQ(RTLogCopyGroupsAndFlagsForR0(pDst, g_uR0Base, pSrc397, 0, UINT32_MAX), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pDst->cGroups, 101u);
    EXPECT_EQ(pDst->afGroups[100], 101u);
    /* Nothing beyond the room was written: the internal part still has its revision. */
    EXPECT_EQ(internalOf(pDst, g_uR0Base)->uRevision, 10u);
    EXPECT_EQ(RTLogDestroy(pSrc3), VINF_SUCCESS);
    EXPECT_EQ(RTLogDestroy(pSrc397), VINF_SUCCESS);
}

TEST(LogR0, CloneIntoRawModeRecords)
{
    std::vector<uint8_t> vecRec(32804 + 16, 0xcc);
    PRTLOGGERRC pRC = (PRTLOGGERRC)vecRec.data();
    PRTLOGGER pSrc397 = makeSource(397, RTLOGFLAGS_USECRLF);
    ASSERT_TRUE(pSrc397);
    EXPECT_EQ(RTLogCloneRC(pSrc397, NULL, 32800, 0x100, 0x200, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCloneRC(pSrc397, pRC, 32800, 0, 0x200, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCloneRC(pSrc397, pRC, 32800, 0x100, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCloneRC(pSrc397, pRC, 32799, 0x100, 0x200, 0), VERR_INVALID_PARAMETER);

    /* 397 groups do not fit into 32,800 bytes: a disabled record with one zero group word stays. */
    EXPECT_EQ(RTLogCloneRC(pSrc397, pRC, 32800, 0x100, 0x200, RTLOGFLAGS_BUFFERED), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(pRC->u32Magic, RTLOGGERRC_MAGIC);
    EXPECT_EQ(pRC->offScratch, 0u);
    EXPECT_EQ(pRC->pfnLogger, 0x100u);
    EXPECT_EQ(pRC->pfnFlush, 0x200u);
    EXPECT_EQ(pRC->fFlags, RTLOGFLAGS_BUFFERED | RTLOGFLAGS_DISABLED);
    EXPECT_EQ(pRC->cGroups, 1u);
    EXPECT_EQ(pRC->afGroups[0], 0u);
    EXPECT_EQ(vecRec[32800], 0xcc);

    /* Two groups fit into 32,804 bytes; a logger with destinations enables the record. */
    PRTLOGGER pSrc2 = makeSource(2, RTLOGFLAGS_USECRLF);
    ASSERT_TRUE(pSrc2);
    EXPECT_EQ(RTLogCloneRC(pSrc2, pRC, 32804, 0x100, 0x200, RTLOGFLAGS_BUFFERED), VINF_SUCCESS);
    EXPECT_EQ(pRC->cGroups, 2u);
    EXPECT_EQ(pRC->afGroups[0], 1u);
    EXPECT_EQ(pRC->afGroups[1], 2u);
    EXPECT_EQ(pRC->fFlags, RTLOGFLAGS_BUFFERED | RTLOGFLAGS_USECRLF);
    EXPECT_EQ(pRC->fPendingPrefix, pSrc2->pInt->fPendingPrefix ? 1 : 0);
    EXPECT_EQ(vecRec[32804], 0xcc);

    /* The disabled flag given or set on the logger, or a logger without destinations, keeps it disabled. */
    EXPECT_EQ(RTLogCloneRC(pSrc2, pRC, 32804, 0x100, 0x200, RTLOGFLAGS_DISABLED), VINF_SUCCESS);
    EXPECT_TRUE(pRC->fFlags & RTLOGFLAGS_DISABLED);
    PRTLOGGER pNoDest = makeSource(2, 0, 0);
    EXPECT_EQ(RTLogCloneRC(pNoDest, pRC, 32804, 0x100, 0x200, 0), VINF_SUCCESS);
    EXPECT_TRUE(pRC->fFlags & RTLOGFLAGS_DISABLED);
    EXPECT_EQ(RTLogDestroy(pSrc397), VINF_SUCCESS);
    EXPECT_EQ(RTLogDestroy(pSrc2), VINF_SUCCESS);
    EXPECT_EQ(RTLogDestroy(pNoDest), VINF_SUCCESS);
}

TEST(LogR0, TextMovesWithoutPrefixesAndLeavesAtTheNextFlush)
{
    LogDir Dir;
    PRTLOGGER pDst = NULL;
    ASSERT_EQ(RTLogCreate(&pDst, RTLOGFLAGS_PREFIX_PID | RTLOGFLAGS_PREFIX_TID | RTLOGFLAGS_BUFFERED, NULL, NULL, 0, NULL,
                          RTLOGDEST_FILE, "%s", Dir.strFile.c_str()), VINF_SUCCESS);

    R0Mem Mem(RTLogCalcSizeForR0(1, 0));
    PRTLOGGER pR0 = Mem.get();
    ASSERT_EQ(RTLogCreateForR0(pR0, Mem.cb, g_uR0Base, 0x1000, 0x2000, 0, 0), VINF_SUCCESS);
    strcpy(pR0->achScratch, "from ring 0\n");
    pR0->offScratch = 12;
    RTLogFlushR0(pDst, pR0);
    EXPECT_EQ(pR0->offScratch, 0u);
    EXPECT_EQ(pDst->offScratch, 12u);

    std::vector<uint8_t> vecRec(32804, 0);
    PRTLOGGERRC pRC = (PRTLOGGERRC)vecRec.data();
    ASSERT_EQ(RTLogCloneRC(pDst, pRC, vecRec.size(), 0x100, 0x200, 0), VINF_SUCCESS);
    strcpy(pRC->achScratch, "from raw mode\n");
    pRC->offScratch = 14;
    RTLogFlushRC(pDst, pRC);
    EXPECT_EQ(pRC->offScratch, 0u);

    PRTLOGGER pSrc = makeSource(1, RTLOGFLAGS_BUFFERED, RTLOGDEST_STDOUT);
    ASSERT_TRUE(pSrc);
    RTLogLoggerEx(pSrc, 0, RTLOG_NO_GROUP, "from %s\n", "a logger");
    EXPECT_EQ(pSrc->offScratch, 14u);
    RTLogFlushToLogger(pSrc, pDst);
    EXPECT_EQ(pSrc->offScratch, 0u);

    /* Nothing is written until the receiver writes out. */
    EXPECT_EQ(Dir.content(), "");
    EXPECT_EQ(pDst->achScratch[pDst->offScratch], '\0');
    RTLogFlush(pDst);
    EXPECT_EQ(Dir.content(), "from ring 0\nfrom raw mode\nfrom a logger\n");

    /* With no text on either side nothing happens, and the receiver's lock is not taken. */
    ASSERT_EQ(rtLogLock(pDst), VINF_SUCCESS);
    auto const tsStart = std::chrono::steady_clock::now();
    std::thread Thr([&]() { RTLogFlushR0(pDst, pR0); RTLogFlushRC(pDst, pRC); RTLogFlushToLogger(pSrc, pDst); });
    Thr.join();
    rtLogUnlock(pDst);
    EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(5));

    EXPECT_EQ(RTLogDestroy(pSrc), VINF_SUCCESS);
    EXPECT_EQ(RTLogDestroy(pDst), VINF_SUCCESS);
    EXPECT_EQ(Dir.content(), "from ring 0\nfrom raw mode\nfrom a logger\n");
}

/*
 * Two loggers flushed into each other from two threads at once (one thread
 * moves A's text into B, the other B's into A) take both locks in opposite
 * roles; the locks must be taken in one order, or the two threads wait for
 * each other for ever.  No text may be lost on the way.
 */
TEST(LogR0, LoggersFlushedIntoEachOtherFromTwoThreads)
{
    LogDir Dir;
    std::string const strFileB = Dir.strDir + "/b.log";
    PRTLOGGER pA = NULL, pB = NULL;
    ASSERT_EQ(RTLogCreate(&pA, RTLOGFLAGS_BUFFERED, NULL, NULL, 0, NULL, RTLOGDEST_FILE, "%s", Dir.strFile.c_str()),
              VINF_SUCCESS);
    ASSERT_EQ(RTLogCreate(&pB, RTLOGFLAGS_BUFFERED, NULL, NULL, 0, NULL, RTLOGDEST_FILE, "%s", strFileB.c_str()),
              VINF_SUCCESS);
    unsigned const cRounds = 3000;
    std::atomic<unsigned> cDone{0};
    auto mover = [&](PRTLOGGER pFrom, PRTLOGGER pTo, const char *pszLine) {
        for (unsigned i = 0; i < cRounds; i++)
        {
            RTLogLoggerEx(pFrom, 0, RTLOG_NO_GROUP, "%s\n", pszLine);
            RTLogFlushToLogger(pFrom, pTo);
        }
        cDone.fetch_add(1);
    };
    std::thread ThrAB(mover, pA, pB, "from a");
    std::thread ThrBA(mover, pB, pA, "from b");
    auto const tsDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cDone.load() < 2 && std::chrono::steady_clock::now() < tsDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (cDone.load() < 2)
    {
        ADD_FAILURE() << "the two flushes wait for each other";
        abort();
    }
    ThrAB.join();
    ThrBA.join();
    EXPECT_EQ(RTLogDestroy(pA), VINF_SUCCESS);
    EXPECT_EQ(RTLogDestroy(pB), VINF_SUCCESS);

    std::ifstream InB(strFileB, std::ios::binary);
    std::stringstream ssB;
    ssB << InB.rdbuf();
    std::string const strAll = Dir.content() + ssB.str();
    unlink(strFileB.c_str());
    std::istringstream In(strAll);
    std::string strLine;
    unsigned cFromA = 0, cFromB = 0;
    while (std::getline(In, strLine))
    {
        if (strLine == "from a")
            cFromA++;
        else if (strLine == "from b")
            cFromB++;
        else
            ADD_FAILURE() << "torn line '" << strLine << "'";
    }
    EXPECT_EQ(cFromA, cRounds);
    EXPECT_EQ(cFromB, cRounds);
}
