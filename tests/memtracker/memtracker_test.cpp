/*
 * The allocation tracker.  Each case runs in a forked child, so that the
 * process-wide tracker starts empty and the runtime is started (or not) as
 * the case needs; the child reports what went wrong through a pipe.  Covered:
 * bad methods and headers, the three magics, reallocation that fails and
 * succeeds, a block freed by another thread, untracked work before start-up,
 * and the statistics and full dumps byte for byte to standard output and
 * error, a file, the debug log and the release log.
 */
#include <gtest/gtest.h>

#include <nelk/memtracker.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/log.h>
#include <nelk/strformat.h>
#include <nelk/thread.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

/** Collects the failures of a child's checks. */
struct Checks
{
    // Gathers the text of each failed check, so one run reports them all; empty means success.
    std::string strFailures;
    template<typename A, typename B>
    void eq(const A &a, const B &b, int iLine)
    {
        if (!(a == b))
        {
            // Both values go on lines of their own because many of them are whole dumps of several
            // lines.
            std::ostringstream ss;
            ss << "line " << iLine << ": got\n" << a << "\nexpected\n" << b << "\n";
            strFailures += ss.str();
        }
    }
};
// Needs a Checks object named C in scope. A failed gtest check in the forked child would not reach
// the parent's results, so the cases use this macro inside runChild.
#define CHECK_EQ(a, b) C.eq((a), (b), __LINE__)

/** Runs fnChild in a forked child and returns its failures (empty when all went well). */
std::string runChild(const std::function<void(Checks &)> &fnChild)
{
    // Element 0 is the end the parent reads from, element 1 the end the child writes to.
    int aFds[2];
    if (pipe(aFds) != 0)
        return "pipe failed";
    pid_t const pid = fork();
    if (pid == 0)
    {
        close(aFds[0]);
        Checks C;
        fnChild(C);
        size_t off = 0;
        // A write to a pipe may take only part of the data, so the rest is sent from the new
        // offset until nothing is left or an error ends it.
        while (off < C.strFailures.size())
        {
            ssize_t cb = write(aFds[1], C.strFailures.data() + off, C.strFailures.size() - off);
            if (cb <= 0)
                break;
            off += (size_t)cb;
        }
        // Leaves without exit handlers or stdio flushing, so output buffered by the parent before
        // the fork is not printed twice. The status is 0 even after failed checks; those travel as
        // text.
        _exit(0);
    }
    // The parent must give up its copy of the write end, or the read loop below would never see
    // the end of the data.
    close(aFds[1]);
    std::string str;
    char ach[4096];
    ssize_t cb;
    // Reads to the end before waiting for the child: with the order reversed, a child with more
    // text than the pipe holds would block in write while the parent waits for it.
    while ((cb = read(aFds[0], ach, sizeof(ach))) > 0)
        str.append(ach, (size_t)cb);
    close(aFds[0]);
    // Starts as a value that does not count as a normal exit, so a failed fork or wait is reported
    // as a dead child too.
    int iStatus = -1;
    waitpid(pid, &iStatus, 0);
    // A crash may leave no text at all; adding some makes the caller's comparison with the empty
    // string fail.
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        str += "child died";
    return str;
}

std::string readFile(const std::string &strPath)
{
    // Binary mode, because dumps are compared byte for byte. A file that cannot be opened reads as
    // the empty string.
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream ss;
    ss << In.rdbuf();
    return ss.str();
}

/** A header plus room for the caller's data. */
struct TrackedBlock
{
    // The tests count on a header of 64 bytes: the tracker has to return the address 64 bytes
    // behind the one it was given. That leaves 256 bytes of data, enough for the largest block
    // used, 100 bytes.
    alignas(16) uint8_t ab[64 + 256];
    void *hdr() { return ab; }
    uint8_t *data() { return ab + 64; }
    PRTMEMTRACKERHDR h() { return (PRTMEMTRACKERHDR)ab; }
};

/** The long statistics form with the counters Alloc, AllocZ, Free, User Chg, RPrep, RDone, RFail. */
std::string longStats(size_t cCur, size_t cbCur, uint64_t cTotal, uint64_t cbTotal, uint64_t cAlloc, uint64_t cAllocZ,
                      uint64_t cFree, uint64_t cUserChg, uint64_t cRPrep = 0, uint64_t cRDone = 0, uint64_t cRFail = 0)
{
    char sz[1024];
    // Field widths and spaces are part of the expectation and must change together with the
    // tracker's own output. The last line is fixed at zeros since no case here uses the new and
    // delete methods.
    RTStrPrintf(sz, sizeof(sz),
                "     Currently allocated: %7zu blocks, %8zu bytes\n"
                "    Total allocation sum: %7llu blocks, %8llu bytes\n"
                "  Alloc: %7llu  AllocZ: %7llu    Free: %7llu  User Chg: %7llu\n"
                "  RPrep: %7llu   RDone: %7llu   RFail: %7llu\n"
                "    New: %7llu   New[]: %7llu  Delete: %7llu  Delete[]: %7llu\n",
                cCur, cbCur, (unsigned long long)cTotal, (unsigned long long)cbTotal,
                (unsigned long long)cAlloc, (unsigned long long)cAllocZ, (unsigned long long)cFree,
                (unsigned long long)cUserChg, (unsigned long long)cRPrep, (unsigned long long)cRDone,
                (unsigned long long)cRFail, 0ULL, 0ULL, 0ULL, 0ULL);
    // The return value is a std::string, so the text is copied before the local buffer goes away.
    return sz;
}

std::string busyLine(uint64_t cBusyAllocs, uint64_t cBusyFrees, unsigned cTags, unsigned cUsers)
{
    char sz[256];
    // In a verbose dump this line follows the global statistics and their reprise, but not those
    // of a single tag or user.
    RTStrPrintf(sz, sizeof(sz), "  Busy Allocs: %4llu  Busy Frees: %4llu  Tags: %3u  Users: %3u\n",
                (unsigned long long)cBusyAllocs, (unsigned long long)cBusyFrees, cTags, cUsers);
    return sz;
}

std::string blockLines(size_t cb, void *pv, const char *pszTag)
{
    char sz[1024];
    // The %Rhxd extension prints a hex dump, with the length passed as an int precision. It is
    // capped at 48 bytes: a 16-byte block is shown whole, a 100-byte one by its first 48. The
    // block must still hold its contents when this runs.
    RTStrPrintf(sz, sizeof(sz), "    %zu bytes at %p with tag %s\n    %.*Rhxd\n\n", cb, pv, pszTag,
                (int)(cb < 48 ? cb : 48), pv);
    return sz;
}

/** A scratch directory for the child's files. */
std::string makeDir()
{
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char szTemplate[] = "/tmp/memtracker-XXXXXX";
    return mkdtemp(szTemplate) ? szTemplate : "/tmp";
}

void removeDir(const std::string &strDir, std::initializer_list<const char *> names)
{
    // Missing files are ignored, as a child that failed early may not have made them. Each file a
    // case can create has to be listed, since rmdir removes only an empty directory.
    for (const char *psz : names)
        unlink((strDir + "/" + psz).c_str());
    rmdir(strDir.c_str());
}

} /* namespace */


TEST(MemTracker, BadArgumentsAndMagics)
{
    EXPECT_EQ(runChild([](Checks &C)
    {
        // Starts the runtime in the child, not in the test process, so the other cases can still
        // fork from a process without it.
        CHECK_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        TrackedBlock Blk;
        // The two ends of the method enumeration are not methods themselves and must be refused
        // like a null header.
        CHECK_EQ(RTMemTrackerHdrAlloc(Blk.hdr(), 16, "t", RTMEMTRACKERMETHOD_INVALID), (void *)NULL);
        CHECK_EQ(RTMemTrackerHdrAlloc(Blk.hdr(), 16, "t", RTMEMTRACKERMETHOD_END), (void *)NULL);
        CHECK_EQ(RTMemTrackerHdrAlloc(NULL, 16, "t", RTMEMTRACKERMETHOD_ALLOC), (void *)NULL);

        CHECK_EQ(RTMemTrackerHdrAlloc(Blk.hdr(), 16, "t", RTMEMTRACKERMETHOD_ALLOC), (void *)Blk.data());
        CHECK_EQ(Blk.h()->uMagic, RTMEMTRACKERHDR_MAGIC);
        CHECK_EQ(Blk.h()->cbUser, (size_t)16);
        CHECK_EQ(Blk.h()->pvUser, (void *)Blk.data());
        // Compares addresses, not texts: the header keeps the caller's tag pointer rather than a
        // copy.
        CHECK_EQ(Blk.h()->pszTag, "t");
        // A user and a tag record in the header mark a tracked block; an untracked one has null in
        // both.
        CHECK_EQ(Blk.h()->pUser != NULL, true);
        CHECK_EQ(Blk.h()->pTag != NULL, true);
        // A refused free must leave the header as it was, or the proper free after it would be
        // turned away.
        CHECK_EQ(RTMemTrackerHdrFree(Blk.data(), 16, "t", RTMEMTRACKERMETHOD_INVALID), (void *)NULL);
        CHECK_EQ(Blk.h()->uMagic, RTMEMTRACKERHDR_MAGIC);
        // Free takes the data address and gives back the header address, which is the start of the
        // memory the allocator has to release.
        CHECK_EQ(RTMemTrackerHdrFree(Blk.data(), 16, "t", RTMEMTRACKERMETHOD_FREE), Blk.hdr());
        // The changed magic is how a second free of the same block is recognised.
        CHECK_EQ(Blk.h()->uMagic, RTMEMTRACKERHDR_MAGIC_FREE);
        /* A second free, or a header never filled in, changes nothing. */
        CHECK_EQ(RTMemTrackerHdrFree(Blk.data(), 16, "t", RTMEMTRACKERMETHOD_FREE), (void *)NULL);
        TrackedBlock Raw;
        // Fills the header with a pattern that is none of the three magics.
        memset(Raw.ab, 0x5a, sizeof(Raw.ab));
        CHECK_EQ(RTMemTrackerHdrFree(Raw.data(), 16, "t", RTMEMTRACKERMETHOD_FREE), (void *)NULL);
        CHECK_EQ(RTMemTrackerHdrReallocPrep(Raw.data(), 16, "t"), (void *)NULL);
        CHECK_EQ(RTMemTrackerHdrReallocPrep(NULL, 16, "t"), (void *)NULL);
        CHECK_EQ(RTMemTrackerHdrFree(NULL, 16, "t", RTMEMTRACKERMETHOD_FREE), (void *)NULL);

        // The header of a freed block can be used again: registering fills it in afresh.
        CHECK_EQ(RTMemTrackerHdrAlloc(Blk.hdr(), 16, "t", RTMEMTRACKERMETHOD_ALLOC), (void *)Blk.data());
        CHECK_EQ(RTMemTrackerHdrReallocPrep(Blk.data(), 16, "t"), Blk.hdr());
        // Between prepare and done the block carries the third magic, being neither live nor
        // freed.
        CHECK_EQ(Blk.h()->uMagic, RTMEMTRACKERHDR_MAGIC_REALLOC);
    }), "");
}

TEST(MemTracker, ReallocationAndAnotherThreadsFree)
{
    std::string const strDir = makeDir();
    EXPECT_EQ(runChild([&strDir](Checks &C)
    {
        CHECK_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        TrackedBlock Old, New;
        for (unsigned i = 0; i < 16; i++)
            Old.data()[i] = (uint8_t)i;

        /* A failed reallocation puts the old block back with its old size. */
        RTMemTrackerHdrAlloc(Old.hdr(), 16, "re", RTMEMTRACKERMETHOD_ALLOC);
        CHECK_EQ(RTMemTrackerHdrReallocPrep(Old.data(), 16, "re"), Old.hdr());
        // No new block but a size other than 0 means that the reallocation failed. The old block
        // is registered again with its 16 bytes, not the 32 asked for, and its data address comes
        // back.
        CHECK_EQ(RTMemTrackerHdrReallocDone(NULL, 32, Old.data(), "re"), (void *)Old.data());
        CHECK_EQ(Old.h()->uMagic, RTMEMTRACKERHDR_MAGIC);
        CHECK_EQ(Old.h()->cbUser, (size_t)16);
        /* Done with no new block and size 0 (a free) registers nothing. */
        CHECK_EQ(RTMemTrackerHdrReallocPrep(Old.data(), 16, "re"), Old.hdr());
        CHECK_EQ(RTMemTrackerHdrReallocDone(NULL, 0, Old.data(), "re"), (void *)NULL);
        // The old header stays in the prepared state, which is why the next call can finish with
        // New without another prepare.
        CHECK_EQ(Old.h()->uMagic, RTMEMTRACKERHDR_MAGIC_REALLOC);
        /* A successful one registers the new block. */
        CHECK_EQ(RTMemTrackerHdrReallocDone(New.hdr(), 40, Old.data(), "re"), (void *)New.data());
        CHECK_EQ(New.h()->cbUser, (size_t)40);

        /* A block allocated on a worker thread and freed here. */
        struct Ctx { TrackedBlock Blk; std::atomic<int> iStep{0}; std::string strFile; } Ctx;
        // Set before the thread starts, as the worker reads it without a lock.
        Ctx.strFile = strDir + "/worker.txt";
        // The two threads take turns through iStep: the worker sets 1 once its block is
        // registered, this thread frees the block and sets 2, and only then does the worker dump.
        // The dump's contents are therefore fixed.
        auto pfnWorker = [](RTTHREAD, void *pvUser) -> int
        {
            struct Ctx *pCtx = (struct Ctx *)pvUser;
            memset(pCtx->Blk.data(), 0xee, 8);
            RTMemTrackerHdrAlloc(pCtx->Blk.hdr(), 8, "re", RTMEMTRACKERMETHOD_ALLOCZ);
            pCtx->iStep = 1;
            while (pCtx->iStep != 2)
                RTThreadSleep(1);
            // Dumped on the worker itself, so that it is the one marked "(me)", with cInTracker at
            // 1 because it is inside the tracker at that time.
            RTMemTrackerDumpStatsToFile(false, pCtx->strFile.c_str());
            return 0;
        };
        RTTHREAD hThread = NIL_RTTHREAD;
        // The thread's name shows up in the dumps, and the waitable flag is needed for the wait
        // below.
        CHECK_EQ(RTThreadCreate(&hThread, pfnWorker, &Ctx, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "worker"),
                 VINF_SUCCESS);
        while (Ctx.iStep != 1)
            RTThreadSleep(1);
        // The block is still taken off the worker's account, while the free itself is counted for
        // this thread along with one user change.
        CHECK_EQ(RTMemTrackerHdrFree(Ctx.Blk.data(), 8, "re", RTMEMTRACKERMETHOD_FREE), Ctx.Blk.hdr());
        Ctx.iStep = 2;
        // After this wait the worker has closed its file, and Ctx on this stack is no longer in
        // use by it.
        CHECK_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, NULL), VINF_SUCCESS);

        /* The worker's statistics list it (its own user) although it holds nothing now. */
        CHECK_EQ(readFile(Ctx.strFile),
                 "*** Global statistics ***\n"
                 "  40 bytes in 1 blocks\n"
                 "\n*** Tag statistics ***\n"
                 "Tag: re\n"
                 "  40 bytes in 1 blocks\n"
                 "\n*** User statistics ***\n"
                 "User #1: main (cInTracker=0)\n"
                 "  40 bytes in 1 blocks\n"
                 "User #2: worker (me) (cInTracker=1)\n"
                 "  0 bytes in 0 blocks\n");

        std::string const strFile = strDir + "/stats.txt";
        CHECK_EQ(RTMemTrackerDumpStatsToFile(true, strFile.c_str()), VINF_SUCCESS);
        // The totals add up each registration: 16 at first, 16 again after the failed reallocation
        // and 40 for the new block make 3 blocks and 72 bytes for main. The worker's 8 bytes bring
        // the global sum to 4 blocks and 80 bytes. The prepare count is 2, one done and one
        // failed; the done call with size 0 counts as neither. The user change appears only under
        // main, not in the global or tag figures.
        CHECK_EQ(readFile(strFile),
                 "*** Global statistics ***\n"
                 + longStats(1, 40, 4, 80, 1, 1, 1, 0, 2, 1, 1) + busyLine(0, 0, 1, 2) +
                 "\n*** Tag statistics ***\n"
                 "Tag: re\n" + longStats(1, 40, 4, 80, 1, 1, 1, 0, 2, 1, 1) + "\n"
                 "\n*** User statistics ***\n"
                 "User #1: main (me) (cInTracker=1)\n" + longStats(1, 40, 3, 72, 1, 0, 1, 1, 2, 1, 1) + "\n"
                 "User #2: worker (cInTracker=0)\n" + longStats(0, 0, 1, 8, 0, 1, 0, 0) + "\n"
                 "*** Global statistics (reprise) ***\n"
                 + longStats(1, 40, 4, 80, 1, 1, 1, 0, 2, 1, 1) + busyLine(0, 0, 1, 2));
    }), "");
    // Runs in the parent, so the files go away even when the child died.
    removeDir(strDir, { "worker.txt", "stats.txt" });
}

TEST(MemTracker, FullDumpToEveryOutput)
{
    std::string const strDir = makeDir();
    EXPECT_EQ(runChild([&strDir](Checks &C)
    {
        CHECK_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        static TrackedBlock A, B;
        for (unsigned i = 0; i < 16; i++)
            A.data()[i] = (uint8_t)('a' + i);
        // The dump prints block contents, so both blocks need known bytes: the letters a to p in
        // A, zeros in B.
        memset(B.data(), 0, 100);
        RTMemTrackerHdrAlloc(A.hdr(), 16, "tagA", RTMEMTRACKERMETHOD_ALLOC);
        RTMemTrackerHdrAlloc(B.hdr(), 100, "tagB", RTMEMTRACKERMETHOD_ALLOCZ);

        std::string const strStats = "  116 bytes in 2 blocks\n";
        // Order of a full dump: global figures, tags, users with their live blocks, then the
        // global figures once more. Block lines stand only under the user that owns them. 16 and
        // 100 bytes give the 116 in 2 blocks.
        std::string const strExpected =
            "*** Global statistics ***\n" + longStats(2, 116, 2, 116, 1, 1, 0, 0) + busyLine(0, 0, 2, 1) +
            "\n*** Tag statistics ***\n"
            "Tag: tagA\n" + longStats(1, 16, 1, 16, 1, 0, 0, 0) + "\n"
            "Tag: tagB\n" + longStats(1, 100, 1, 100, 0, 1, 0, 0) + "\n"
            "\n*** User statistics ***\n"
            "User #1: main (me) (cInTracker=1)\n" + longStats(2, 116, 2, 116, 1, 1, 0, 0)
            + blockLines(16, A.data(), "tagA") + blockLines(100, B.data(), "tagB") + "\n"
            "*** Global statistics (reprise) ***\n" + longStats(2, 116, 2, 116, 1, 1, 0, 0) + busyLine(0, 0, 2, 1);
        // The short form has one line per entry and leaves out the busy line, the block lines and
        // the reprise.
        std::string const strShort =
            "*** Global statistics ***\n" + strStats +
            "\n*** Tag statistics ***\n"
            "Tag: tagA\n  16 bytes in 1 blocks\n"
            "Tag: tagB\n  100 bytes in 1 blocks\n"
            "\n*** User statistics ***\n"
            "User #1: main (me) (cInTracker=1)\n" + strStats;

        /* A file. */
        std::string const strFile = strDir + "/all.txt";
        CHECK_EQ(RTMemTrackerDumpAllToFile(strFile.c_str()), VINF_SUCCESS);
        CHECK_EQ(readFile(strFile), strExpected);
        // A path whose directory does not exist must give a failure status.
        CHECK_EQ(RTMemTrackerDumpAllToFile((strDir + "/no/such/dir").c_str()) < 0, true);

        /* Standard output and error. */
        std::string const strOut = strDir + "/out.txt", strErr = strDir + "/err.txt";
        // Keeps copies of the real descriptors, so that they can be put back after the
        // redirection.
        int const fdOut = dup(1), fdErr = dup(2);
        int const fdNewOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const fdNewErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fdNewOut, 1);
        dup2(fdNewErr, 2);
        RTMemTrackerDumpAllToStdOut();
        RTMemTrackerDumpStatsToStdOut(false);
        RTMemTrackerDumpAllToStdErr();
        RTMemTrackerDumpStatsToStdErr(true);
        // Puts the real outputs back before the files are read and any later output is made.
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        close(fdNewOut);
        close(fdNewErr);
        // Both dumps went to the same descriptor, so the file holds them one after the other in
        // call order.
        CHECK_EQ(readFile(strOut), strExpected + strShort);
        /* The verbose statistics are the full dump without the block lines. */
        std::string strVerbose = strExpected;
        // Cuts the two block texts out of the full dump; both are known to occur in it, as it was
        // built from the same calls.
        for (std::string const &strBlk : { blockLines(16, A.data(), "tagA"), blockLines(100, B.data(), "tagB") })
            strVerbose.erase(strVerbose.find(strBlk), strBlk.size());
        CHECK_EQ(readFile(strErr), strExpected + strVerbose);

        /* The debug log and the release log. */
        std::string const strDbg = strDir + "/dbg.log", strRel = strDir + "/rel.log";
        PRTLOGGER pDbg = NULL, pRel = NULL;
        // The path is passed through "%s" so that no character of it is taken as a format.
        CHECK_EQ(RTLogCreate(&pDbg, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE, "%s", strDbg.c_str()), VINF_SUCCESS);
        CHECK_EQ(RTLogCreate(&pRel, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE, "%s", strRel.c_str()), VINF_SUCCESS);
        // The log dumps name no logger; they go to whichever default instance is set, one for the
        // debug log and one for the release log.
        RTLogSetDefaultInstance(pDbg);
        RTLogRelSetDefaultInstance(pRel);
        RTMemTrackerDumpAllToLog();
        RTMemTrackerDumpStatsToLog(false);
        RTMemTrackerDumpAllToLogRel();
        RTMemTrackerDumpStatsToLogRel(false);
        // The defaults are cleared first, so that they never point at a destroyed logger.
        RTLogSetDefaultInstance(NULL);
        RTLogRelSetDefaultInstance(NULL);
        RTLogDestroy(pDbg);
        RTLogDestroy(pRel);
        // Read only after the loggers are gone. The exact match also shows that these loggers put
        // no prefix before the lines.
        CHECK_EQ(readFile(strDbg), strExpected + strShort);
        CHECK_EQ(readFile(strRel), strExpected + strShort);
    }), "");
    removeDir(strDir, { "all.txt", "out.txt", "err.txt", "dbg.log", "rel.log" });
}

TEST(MemTracker, NothingTrackedBeforeStartUp)
{
    std::string const strDir = makeDir();
    EXPECT_EQ(runChild([&strDir](Checks &C)
    {
        // The child inherits the parent's state, so this also makes sure that the test process has
        // not started the runtime.
        CHECK_EQ(RTThreadIsInitialized(), false);
        TrackedBlock Early, Late;
        // Before start-up the header is still filled in and the data address returned, so
        // allocation works, but the null user and tag below show that nothing was counted.
        CHECK_EQ(RTMemTrackerHdrAlloc(Early.hdr(), 24, "early", RTMEMTRACKERMETHOD_ALLOC), (void *)Early.data());
        CHECK_EQ(Early.h()->uMagic, RTMEMTRACKERHDR_MAGIC);
        CHECK_EQ(Early.h()->pUser, (PRTMEMTRACKERUSER)NULL);
        CHECK_EQ(Early.h()->pTag, (PRTMEMTRACKERTAG)NULL);
        std::string const strFile = strDir + "/early.txt";
        // With no tracker yet, the dump succeeds and writes nothing.
        CHECK_EQ(RTMemTrackerDumpStatsToFile(true, strFile.c_str()), VINF_SUCCESS);
        CHECK_EQ(readFile(strFile), "");

        /* After start-up a block is tracked; the early one is freed untracked (busy). */
        CHECK_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        RTMemTrackerHdrAlloc(Late.hdr(), 8, "late", RTMEMTRACKERMETHOD_ALLOC);
        CHECK_EQ(Late.h()->pUser != NULL, true);
        CHECK_EQ(RTMemTrackerHdrFree(Early.data(), 24, "early", RTMEMTRACKERMETHOD_FREE), Early.hdr());
        CHECK_EQ(RTMemTrackerDumpStatsToFile(true, strFile.c_str()), VINF_SUCCESS);
        std::string const strDump = readFile(strFile);
        // One busy free for the early block, one tag for "late" and one user, the main thread.
        CHECK_EQ(strDump.find(busyLine(0, 1, 1, 1)) != std::string::npos, true);
        // An untracked block must not leave a tag record behind, not even when it is freed.
        CHECK_EQ(strDump.find("Tag: early") == std::string::npos, true);
    }), "");
    removeDir(strDir, { "early.txt" });
}

TEST(MemTracker, UntrackedFreeAsTheFirstCallMakesTheTracker)
{
    std::string const strDir = makeDir();
    EXPECT_EQ(runChild([&strDir](Checks &C)
    {
        /* A block from before start-up freed before any other call: the free makes the tracker and
           counts itself as a busy free there. */
        TrackedBlock Early;
        // Registered before the runtime starts, so the header has no user or tag to settle
        // accounts with later.
        RTMemTrackerHdrAlloc(Early.hdr(), 24, "early", RTMEMTRACKERMETHOD_ALLOC);
        CHECK_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        CHECK_EQ(RTMemTrackerHdrFree(Early.data(), 24, "early", RTMEMTRACKERMETHOD_FREE), Early.hdr());
        std::string const strFile = strDir + "/first.txt";
        CHECK_EQ(RTMemTrackerDumpStatsToFile(true, strFile.c_str()), VINF_SUCCESS);
        // No block was ever tracked, so there are 0 tags; the one user is the main thread.
        CHECK_EQ(readFile(strFile).find(busyLine(0, 1, 0, 1)) != std::string::npos, true);
    }), "");
    removeDir(strDir, { "first.txt" });
}

TEST(MemTracker, LongAndMissingTagsAndForeignThreads)
{
    std::string const strDir = makeDir();
    EXPECT_EQ(runChild([&strDir](Checks &C)
    {
        CHECK_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        /* A tag text counts as its first 260 bytes; no tag is the empty text. */
        std::string const strLong(300, 'L');
        std::string const strCut(260, 'L');
        static TrackedBlock A, B, N, E;
        // The sizes 1, 2, 4 and 8 give a different sum for each grouping, so the totals show which
        // blocks share a tag: 1 + 2 = 3 for the long text, 4 + 8 = 12 for the empty one.
        RTMemTrackerHdrAlloc(A.hdr(), 1, strLong.c_str(), RTMEMTRACKERMETHOD_ALLOC);
        RTMemTrackerHdrAlloc(B.hdr(), 2, strCut.c_str(), RTMEMTRACKERMETHOD_ALLOC);
        RTMemTrackerHdrAlloc(N.hdr(), 4, NULL, RTMEMTRACKERMETHOD_ALLOC);
        RTMemTrackerHdrAlloc(E.hdr(), 8, "", RTMEMTRACKERMETHOD_ALLOC);
        CHECK_EQ(A.h()->pTag, B.h()->pTag);
        CHECK_EQ(N.h()->pTag, E.h()->pTag);
        // The header keeps the null it was given, although the block is counted under the empty
        // tag.
        CHECK_EQ(N.h()->pszTag, (const char *)NULL);

        /* A thread the thread layer does not know works through the fallback user: busy, untracked. */
        static TrackedBlock F;
        pthread_t hForeign;
        // Captures nothing, so that it converts to the plain function pointer pthread_create
        // wants; F is static for that reason.
        auto pfnForeign = [](void *) -> void *
        {
            RTMemTrackerHdrAlloc(F.hdr(), 16, "foreign", RTMEMTRACKERMETHOD_ALLOC);
            return NULL;
        };
        CHECK_EQ(pthread_create(&hForeign, NULL, pfnForeign, NULL), 0);
        pthread_join(hForeign, NULL);
        CHECK_EQ(F.h()->pUser, (PRTMEMTRACKERUSER)NULL);
        CHECK_EQ(F.h()->pTag, (PRTMEMTRACKERTAG)NULL);

        std::string const strFile = strDir + "/tags.txt";
        CHECK_EQ(RTMemTrackerDumpStatsToFile(false, strFile.c_str()), VINF_SUCCESS);
        // Neither the foreign thread nor its tag is listed, and its 16 bytes are missing from the
        // 15 in total.
        CHECK_EQ(readFile(strFile),
                 "*** Global statistics ***\n"
                 "  15 bytes in 4 blocks\n"
                 "\n*** Tag statistics ***\n"
                 "Tag: " + strCut + "\n"
                 "  3 bytes in 2 blocks\n"
                 "Tag: \n"
                 "  12 bytes in 2 blocks\n"
                 "\n*** User statistics ***\n"
                 "User #1: main (me) (cInTracker=1)\n"
                 "  15 bytes in 4 blocks\n");
        CHECK_EQ(RTMemTrackerDumpStatsToFile(true, strFile.c_str()), VINF_SUCCESS);
        // The untracked allocation shows only as one busy allocation, next to 2 tags and 1 user;
        // the fallback user is not counted.
        CHECK_EQ(readFile(strFile).find(busyLine(1, 0, 2, 1)) != std::string::npos, true);
    }), "");
    removeDir(strDir, { "tags.txt" });
}

TEST(MemTracker, ThreadsAllocateAndFreeWhileDumping)
{
    std::string const strDir = makeDir();
    EXPECT_EQ(runChild([&strDir](Checks &C)
    {
        CHECK_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        // Static, so that the worker function can reach it without a capture.
        static std::atomic<unsigned> s_cDone{0};
        auto pfnWorker = [](RTTHREAD, void *) -> int
        {
            static const char * const s_apszTags[] = { "t0", "t1", "t2" };
            TrackedBlock *paBlks = new TrackedBlock[16];
            for (unsigned i = 0; i < 4000; i++)
            {
                TrackedBlock &Blk = paBlks[i % 16];
                // The first 16 rounds fill the empty slots. From then on a slot is in use and has
                // to be freed first: round 16 frees what round 0 put in slot 0.
                if (i >= 16)
                    RTMemTrackerHdrFree(Blk.data(), 8, NULL, RTMEMTRACKERMETHOD_FREE);
                // Since 16 is not a multiple of 3, a slot changes its tag each time round: slot 0
                // gets t0, then t1 in round 16 and t2 in round 32.
                RTMemTrackerHdrAlloc(Blk.hdr(), 8, s_apszTags[i % 3], RTMEMTRACKERMETHOD_ALLOC);
            }
            // Frees the last block in each slot, which is what lets the final figures be exactly
            // 0. These frees pass no tag, so the tag has to come from the header.
            for (unsigned i = 0; i < 16; i++)
                RTMemTrackerHdrFree(paBlks[i].data(), 8, NULL, RTMEMTRACKERMETHOD_FREE);
            delete[] paBlks;
            s_cDone++;
            return 0;
        };
        /* The tracker exists before the workers start (threads racing its creation work untracked). */
        std::string const strFile = strDir + "/stats.txt";
        // This first dump also makes the main thread a user.
        CHECK_EQ(RTMemTrackerDumpStatsToFile(false, strFile.c_str()), VINF_SUCCESS);
        RTTHREAD ahThreads[4];
        static const char * const s_apszNames[] = { "w0", "w1", "w2", "w3" };
        for (unsigned i = 0; i < 4; i++)
            CHECK_EQ(RTThreadCreate(&ahThreads[i], pfnWorker, NULL, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                                    s_apszNames[i]), VINF_SUCCESS);
        // Dumps over and over while the workers run, so that the lists are walked while blocks
        // come and go. What these dumps say depends on timing and is not checked.
        while (s_cDone < 4)
            RTMemTrackerDumpStatsToFile(false, strFile.c_str());
        for (unsigned i = 0; i < 4; i++)
            CHECK_EQ(RTThreadWait(ahThreads[i], RT_INDEFINITE_WAIT, NULL), VINF_SUCCESS);

        CHECK_EQ(RTMemTrackerDumpStatsToFile(false, strFile.c_str()), VINF_SUCCESS);
        std::string const strDump = readFile(strFile);
        // The first line ends at offset 25, so a search from 30 finds the end of the second line,
        // and the text up to there is the heading with its totals.
        CHECK_EQ(strDump.substr(0, strDump.find('\n', 30) + 1), "*** Global statistics ***\n  0 bytes in 0 blocks\n");
        // With the tracker made beforehand, no allocation or free may have gone untracked, so both
        // busy counts must be 0.
        CHECK_EQ(RTMemTrackerDumpStatsToFile(true, strFile.c_str()), VINF_SUCCESS);
        /* Three tags; the four workers and the dumping thread are users. */
        CHECK_EQ(readFile(strFile).find(busyLine(0, 0, 3, 5)) != std::string::npos, true);
    }), "");
    removeDir(strDir, { "stats.txt" });
}
