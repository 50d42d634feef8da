/*
 * Tests of the platform layer's threads, TLS slots, modules and processor
 * information: exit codes through both thread starts, the thread-detach
 * notification, TLS isolation and slot reuse, priorities, affinity, thread
 * times, debugger naming, system-module lookups and the topology against
 * sysfs.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/*
 * The library entry point as the library will have it: the layer calls it
 * when a thread ends.  Weak, so that a real one in the library takes over.
 */
std::atomic<DWORD> g_iDetachSlot{TLS_OUT_OF_INDEXES};
// Incremented on the ending thread and read by the test after a join, hence atomic. It is never
// reset, so a test compares it with the value it read beforehand.
std::atomic<int>   g_cDetachSawValue{0};
} // namespace

// Counts a thread's end only while a test has published a slot and that slot still holds 0x1234 in
// the ending thread. This proves that the notification comes before the thread's TLS values are
// dropped. While g_iDetachSlot is TLS_OUT_OF_INDEXES, threads of other tests pass through
// uncounted.
extern "C" __attribute__((weak)) BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID)
{
    // Read once, so that the range check and the lookup use the same index even if the test
    // withdraws the slot meanwhile.
    DWORD const iSlot = g_iDetachSlot.load();
    if (fdwReason == DLL_THREAD_DETACH && iSlot != TLS_OUT_OF_INDEXES && TlsGetValue(iSlot) == (LPVOID)0x1234)
        g_cDetachSawValue++;
    return TRUE;
}

namespace {

// The exit code travels inside the argument pointer itself, so no storage has to outlive the
// caller. The cast back keeps the low 32 bits.
unsigned WINAPI beginReturns(void *pvCode)
{
    return (unsigned)(uintptr_t)pvCode;
}

// Ends through _endthreadex instead of returning, which is why there is no return statement.
// Adding one makes the two paths distinguishable: 9 goes in and 10 must come out.
unsigned WINAPI beginEnds(void *pvCode)
{
    _endthreadex((unsigned)(uintptr_t)pvCode + 1);
}

// The wait's result is ignored, so a thread whose event is never set still ends after five seconds
// instead of hanging the test. 42 differs from STILL_ACTIVE (259), so a finished thread cannot be
// mistaken for a running one.
DWORD WINAPI createWaits(LPVOID pvEvent)
{
    WaitForSingleObject((HANDLE)pvEvent, 5000);
    return 42;
}

} // namespace

TEST(PlatformThreadStart, ExitCodesOfBothStarts)
{
    // 0xfffffff6 is -10 as a signed number; it shows that all 32 bits of the code survive, not
    // just the low byte that a process exit status would keep.
    struct { bool fEnd; unsigned uCode; unsigned uExpect; } const aCases[] =
    {
        { false, 0, 0 }, { false, 7, 7 }, { false, 0xfffffff6u, 0xfffffff6u }, { true, 9, 10 },
    };
    for (auto const &Case : aCases)
    {
        unsigned idThread = 0;
        uintptr_t hThread = _beginthreadex(nullptr, 0, Case.fEnd ? beginEnds : beginReturns,
                                           (void *)(uintptr_t)Case.uCode, 0, &idThread);
        ASSERT_NE(hThread, 0u);
        EXPECT_NE(idThread, 0u);
        // The exit code is final only once the handle is signalled; read earlier, it could still
        // be STILL_ACTIVE.
        ASSERT_EQ(WaitForSingleObject((HANDLE)hThread, 5000), WAIT_OBJECT_0);
        DWORD dwExit = 0;
        EXPECT_TRUE(GetExitCodeThread((HANDLE)hThread, &dwExit));
        EXPECT_EQ(dwExit, Case.uExpect);
        EXPECT_TRUE(CloseHandle((HANDLE)hThread));
    }

    // The unsignalled event holds the thread inside createWaits, so the first exit code query is
    // sure to find it running. Setting it before that query would turn the check into a race.
    HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hThread = CreateThread(nullptr, 0, createWaits, hGo, 0, nullptr);
    ASSERT_NE(hThread, nullptr);
    DWORD dwExit = 0;
    EXPECT_TRUE(GetExitCodeThread(hThread, &dwExit));
    EXPECT_EQ(dwExit, (DWORD)STILL_ACTIVE);
    SetEvent(hGo);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(hThread, &dwExit));
    EXPECT_EQ(dwExit, 42u);
    CloseHandle(hThread);
    CloseHandle(hGo);

    EXPECT_FALSE(GetExitCodeThread(nullptr, &dwExit));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(PlatformThreadStart, BeginThreadFailuresSetErrno)
{
    // Failure shows as a zero return and a code in errno, not as a null handle and a last error as
    // with CreateThread. errno is cleared first so that a stale value cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
    // The arguments of the next call are valid, so its failure can only come from the injected
    // error, which must arrive translated to EAGAIN. The reset afterwards keeps the fault from
    // reaching later tests.
    platFaultInject("_beginthreadex", ERROR_NOT_ENOUGH_MEMORY, 1);
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, beginReturns, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(errno, EAGAIN);
    platFaultReset();
}

TEST(PlatformThreadStart, DetachNotificationSeesTheSlots)
{
    DWORD const iSlot = TlsAlloc();
    ASSERT_NE(iSlot, TLS_OUT_OF_INDEXES);
    // Published before the thread starts, so that DllMain knows which slot to look at when that
    // thread ends.
    g_iDetachSlot = iSlot;
    int const cBefore = g_cDetachSawValue.load();
    /* A raw pthread that only ever set a TLS value is still seen ending. */
    std::thread Raw([iSlot] { EXPECT_TRUE(TlsSetValue(iSlot, (LPVOID)0x1234)); });
    // The join returns only after the thread has terminated, so its detach notification has
    // already run and the counter can be compared without polling.
    Raw.join();
    EXPECT_EQ(g_cDetachSawValue.load(), cBefore + 1);
    // Withdrawn before the slot is freed; otherwise a later thread's end would look into a freed
    // slot, or into one that belongs to someone else by then.
    g_iDetachSlot = TLS_OUT_OF_INDEXES;
    EXPECT_TRUE(TlsFree(iSlot));
}


/*
 * TLS slots.
 */

TEST(PlatformTls, ValuesAndLastError)
{
    DWORD const iSlot = TlsAlloc();
    ASSERT_NE(iSlot, TLS_OUT_OF_INDEXES);
    // A null result is ambiguous: nothing stored, or a bad index. A successful lookup therefore
    // has to clear the last error, and a nonzero error is planted here to show that it does.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(TlsGetValue(iSlot), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_TRUE(TlsSetValue(iSlot, (LPVOID)0x55));
    EXPECT_EQ(TlsGetValue(iSlot), (LPVOID)0x55);
    EXPECT_TRUE(TlsFree(iSlot));

    /* Freed and never-allocated indexes, and ones out of range, are refused. */
    for (DWORD iBad : { iSlot, (DWORD)1087, (DWORD)1088, TLS_OUT_OF_INDEXES })
    {
        // With 1088 slots in all, 1087 is the last index in range and fails because nobody
        // allocated it, while 1088 is the first one past the end. Both must give the same error.
        SetLastError(0);
        EXPECT_EQ(TlsGetValue(iBad), nullptr) << iBad;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << iBad;
        EXPECT_FALSE(TlsSetValue(iBad, nullptr)) << iBad;
        EXPECT_FALSE(TlsFree(iBad)) << iBad;
    }
}

TEST(PlatformTls, ReallocatedSlotIsNullInEveryThread)
{
    DWORD const iSlot = TlsAlloc();
    ASSERT_NE(iSlot, TLS_OUT_OF_INDEXES);
    EXPECT_TRUE(TlsSetValue(iSlot, (LPVOID)0x77));
    HANDLE hSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hCheck = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Carries the new index to the other thread. It is stored before hCheck is set, so the thread
    // looks up the reallocated slot and not merely the old number.
    std::atomic<DWORD> iSlotNow{iSlot};
    // Starts non-null, so the final null proves that the other thread really did its lookup. It
    // needs no atomic because it is read only after the join.
    LPVOID pvSeen = (LPVOID)1;
    std::thread Other([&] {
        TlsSetValue(iSlot, (LPVOID)0x88);
        SetEvent(hSet);
        WaitForSingleObject(hCheck, 5000);
        pvSeen = TlsGetValue(iSlotNow.load());
    });
    // The other thread must have stored 0x88 before the slot is freed; otherwise there would be no
    // stale value for the reallocation to hide.
    WaitForSingleObject(hSet, 5000);
    EXPECT_TRUE(TlsFree(iSlot));
    DWORD const iAgain = TlsAlloc();
    EXPECT_EQ(iAgain, iSlot);                   /* the lowest free index comes back */
    iSlotNow = iAgain;
    EXPECT_EQ(TlsGetValue(iAgain), nullptr);
    SetEvent(hCheck);
    Other.join();
    EXPECT_EQ(pvSeen, nullptr);
    TlsFree(iAgain);
    CloseHandle(hSet);
    CloseHandle(hCheck);
}

TEST(PlatformTls, IsolationAcrossManyThreads)
{
    DWORD const iSlot = TlsAlloc();
    ASSERT_NE(iSlot, TLS_OUT_OF_INDEXES);
    constexpr int cThreads = 48;
    std::atomic<int> cReady{0}, cMismatches{0};
    std::vector<std::thread> aThreads;
    for (int i = 0; i < cThreads; i++)
        aThreads.emplace_back([&, i] {
            // Offset by one, because thread 0 would otherwise store null, which looks the same as
            // a slot never set.
            TlsSetValue(iSlot, (LPVOID)(uintptr_t)(i + 1));
            cReady++;
            // A barrier: no thread starts reading until all 48 have stored, so each read happens
            // while 48 different values exist for the same slot.
            while (cReady.load() < cThreads)
                std::this_thread::yield();
            for (int iRound = 0; iRound < 1000; iRound++)
                if (TlsGetValue(iSlot) != (LPVOID)(uintptr_t)(i + 1))
                    cMismatches++;
        });
    for (auto &rThread : aThreads)
        rThread.join();
    EXPECT_EQ(cMismatches.load(), 0);
    // This thread never stored anything, so a non-null value here would have leaked from one of
    // the workers.
    EXPECT_EQ(TlsGetValue(iSlot), nullptr);
    TlsFree(iSlot);
}

TEST(PlatformTls, RunsOutAt1088Slots)
{
    std::vector<DWORD> aSlots;
    for (;;)
    {
        DWORD const iSlot = TlsAlloc();
        if (iSlot == TLS_OUT_OF_INDEXES)
            break;
        aSlots.push_back(iSlot);
        // Bounds the loop: if TlsAlloc never ran out, the test would fail at slot 1089 instead of
        // filling memory.
        ASSERT_LE(aSlots.size(), 1088u);
    }
    // Checked right after the failed allocation, before another call can replace the last error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_GE(aSlots.size(), 1000u);            /* other users of the process may hold a few */
    EXPECT_TRUE(TlsSetValue(aSlots.back(), (LPVOID)3));
    EXPECT_EQ(TlsGetValue(aSlots.back()), (LPVOID)3);
    // Every slot goes back, since later tests in the same process allocate their own.
    for (DWORD iSlot : aSlots)
        EXPECT_TRUE(TlsFree(iSlot));
}


/*
 * Priorities, affinity, times, yielding.
 */

TEST(PlatformThreadControl, PrioritiesAreRecorded)
{
    // Only the named values count. 3 and -3 fall in the gaps between HIGHEST (2) and TIME_CRITICAL
    // (15) and between LOWEST (-2) and IDLE (-15); 16 lies just above the top.
    struct { int iPriority; bool fValid; } const aCases[] =
    {
        { THREAD_PRIORITY_IDLE, true }, { THREAD_PRIORITY_LOWEST, true }, { THREAD_PRIORITY_BELOW_NORMAL, true },
        { THREAD_PRIORITY_NORMAL, true }, { THREAD_PRIORITY_ABOVE_NORMAL, true }, { THREAD_PRIORITY_HIGHEST, true },
        { THREAD_PRIORITY_TIME_CRITICAL, true }, { 3, false }, { -3, false }, { 16, false },
    };
    // A thread of its own takes the changes, so the test runner's priority stays as it was.
    std::thread Worker([&] {
        for (auto const &Case : aCases)
        {
            SetLastError(0);
            EXPECT_EQ(SetThreadPriority(GetCurrentThread(), Case.iPriority) != FALSE, Case.fValid) << Case.iPriority;
            if (Case.fValid)
                EXPECT_EQ(GetThreadPriority(GetCurrentThread()), Case.iPriority);
            else
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        }
    });
    Worker.join();

    /* Another thread's priority through its handle, and a handle that is no thread. */
    HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // createWaits keeps this thread alive until hGo is set, so its priority is changed and read
    // back while it runs. hGo doubles as the valid handle that is not a thread.
    HANDLE hThread = CreateThread(nullptr, 0, createWaits, hGo, 0, nullptr);
    EXPECT_TRUE(SetThreadPriority(hThread, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(hThread), THREAD_PRIORITY_LOWEST);
    EXPECT_FALSE(SetThreadPriority(hGo, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetThreadPriority(INVALID_HANDLE_VALUE), THREAD_PRIORITY_ERROR_RETURN);
    SetEvent(hGo);
    WaitForSingleObject(hThread, 5000);
    CloseHandle(hThread);
    CloseHandle(hGo);
}

// Asks the kernel rather than the layer, so that the layer's answers are checked against an
// independent source. Processors 0 and 2 give 0x5; those numbered 64 and up do not fit the mask
// and are dropped. If the query fails, the mask stays 0.
static uint64_t affinityOfCaller()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    sched_getaffinity(0, sizeof(Set), &Set);
    uint64_t fMask = 0;
    for (unsigned i = 0; i < 64; i++)
        if (CPU_ISSET(i, &Set))
            fMask |= UINT64_C(1) << i;
    return fMask;
}

TEST(PlatformThreadControl, AffinityMasks)
{
    DWORD_PTR fProcess = 0, fSystem = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &fProcess, &fSystem));
    EXPECT_NE(fProcess, 0u);
    EXPECT_EQ(fProcess & fSystem, fProcess);
    // A thread handle is no process handle and must be refused. fProcess is used again below, so
    // the test also depends on the refused call leaving it unchanged.
    EXPECT_FALSE(GetProcessAffinityMask(GetCurrentThread(), &fProcess, &fSystem));

    // Pinning is done on a separate thread, so the restriction disappears with it and does not
    // slow or skew later tests.
    std::thread Worker([fProcess] {
        // Isolates the lowest set bit: 1100 in binary gives 0100. A processor taken from the
        // process's own mask is one the thread may be pinned to.
        uint64_t const fLowest = fProcess & (0 - fProcess);
        uint64_t const fBefore = affinityOfCaller();
        // The return value is the previous mask, so each successful call also confirms the state
        // that the one before it left.
        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), fLowest), (DWORD_PTR)fBefore);
        EXPECT_EQ(affinityOfCaller(), fLowest);
        /* All bits mean all of the process's processors; none of them is refused. */
        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), ~(DWORD_PTR)0), (DWORD_PTR)fLowest);
        EXPECT_EQ(affinityOfCaller(), (uint64_t)fProcess);
        // If the process may use all 64 processors, the complement is empty and there is no
        // foreign processor to ask for.
        if (~fProcess)
        {
            EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), ~fProcess), 0u);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        }
    });
    Worker.join();
}

TEST(PlatformThreadControl, ThreadTimesAndYield)
{
    FILETIME Creation, Exit, Kernel, User;
    // Volatile, so that the compiler cannot remove the loop that burns the processor time.
    volatile uint64_t uSink = 0;
    struct timespec Start, Now;
    // The thread's own CPU clock rather than wall time: on a busy machine the loop runs on until
    // this thread has really used 60 ms.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Start);
    do
    {
        for (int i = 0; i < 100000; i++)
            uSink = uSink + (uint64_t)i;
        // The nanosecond difference may be negative across a second boundary, and the sum still
        // holds: 1 s and -950000000 ns give 1000 - 950 = 50 ms, so the loop goes on.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    } while ((Now.tv_sec - Start.tv_sec) * 1000 + (Now.tv_nsec - Start.tv_nsec) / 1000000 < 60);
    ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &Creation, &Exit, &Kernel, &User));
    // A FILETIME is a 64-bit count of 100 ns units split into two halves, so 60 ms is 600000. User
    // and kernel time are added below because the split between them is not predictable.
    uint64_t const cUser = ((uint64_t)User.dwHighDateTime << 32) | User.dwLowDateTime;
    uint64_t const cKernel = ((uint64_t)Kernel.dwHighDateTime << 32) | Kernel.dwLowDateTime;
    EXPECT_GE(cUser + cKernel, UINT64_C(400000));  /* at least 40 ms of the 60 spent */
    // The thread is still running, so its exit time has to read as zero.
    EXPECT_EQ(Exit.dwLowDateTime | Exit.dwHighDateTime, 0u);
    EXPECT_FALSE(GetThreadTimes(GetCurrentThread(), nullptr, &Exit, &Kernel, &User));
    EXPECT_TRUE(SwitchToThread());
}



/*
 * Debugger side.
 */

static bool tracerAttached()
{
    // A line such as "TracerPid:", a tab and "1234" is cut after its ten-character label, and stol
    // skips the tab. Zero means no tracer; a missing file or line counts as none too.
    std::ifstream Status("/proc/self/status");
    for (std::string strLine; std::getline(Status, strLine);)
        if (strLine.rfind("TracerPid:", 0) == 0)
            return std::stol(strLine.substr(10)) != 0;
    return false;
}

// Sends the kind 0x1000, the name and the thread id as exception arguments. No handler surrounds
// the call, so the tests rely on RaiseException returning once the layer has dealt with the
// notification.
static void raiseNaming(DWORD idThread, const char *pszName)
{
    ULONG_PTR const aArgs[3] = { 0x1000, (ULONG_PTR)pszName, (ULONG_PTR)idThread };
    RaiseException(MS_VC_EXCEPTION, 0, 3, aArgs);
}

// The buffer starts empty, so a failed query yields an empty string instead of garbage.
static std::string nameOf(pthread_t hThread)
{
    char szName[64] = "";
    pthread_getname_np(hThread, szName, sizeof(szName));
    return szName;
}

TEST(PlatformDebugger, NamingNotificationNamesTheThread)
{
    // Compared with the kernel's view rather than with a fixed FALSE, so the test also passes when
    // it is run under a debugger.
    EXPECT_EQ(IsDebuggerPresent() != FALSE, tracerAttached());

    std::string const strOld = nameOf(pthread_self());
    // MAXDWORD as the id stands for the calling thread; the next call names the same thread by its
    // real id.
    raiseNaming(MAXDWORD, "self-named");
    EXPECT_EQ(nameOf(pthread_self()), "self-named");
    // Linux keeps a thread name in 16 bytes including the terminator. The 20 characters must
    // therefore be shortened, as pthread_setname_np refuses longer names outright.
    raiseNaming(GetCurrentThreadId(), "0123456789abcdefghij");
    EXPECT_EQ(nameOf(pthread_self()), "0123456789abcde");        /* cut to 15 */

    /* Another thread by its id; unknown ids and other kinds change nothing. */
    std::atomic<DWORD> idOther{0};
    std::atomic<bool>  fDone{false};
    pthread_t hOther;
    std::thread Other([&] {
        // Written before idOther, whose nonzero value the test waits for; that order is what makes
        // the plain hOther readable from the test's thread.
        hOther = pthread_self();
        idOther = GetCurrentThreadId();
        // Keeps the thread alive until its name has been read, because hOther may not be used
        // after the thread is joined.
        while (!fDone.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!idOther.load())
        std::this_thread::yield();
    /* A thread that never used a layer object is unknown to the layer and keeps its name. */
    raiseNaming(idOther.load(), "not-yet-known");
    raiseNaming(0xfffffff0, "nobody");
    // Addressed to the calling thread on purpose: if the layer ignored the kind, this thread would
    // be renamed and the next check would catch it.
    ULONG_PTR const aOtherKind[3] = { 0x1001, (ULONG_PTR)"other-kind", (ULONG_PTR)MAXDWORD };
    RaiseException(MS_VC_EXCEPTION, 0, 3, aOtherKind);
    EXPECT_EQ(nameOf(pthread_self()), "0123456789abcde");
    EXPECT_NE(nameOf(hOther), "not-yet-known");
    fDone = true;
    Other.join();
    // The runner's thread gets its old name back, so later tests do not inherit the shortened one.
    pthread_setname_np(pthread_self(), strOld.c_str());
}

// Lives on the test's stack while the thread writes into it, so the test must not leave normally
// before that thread has ended.
struct NAMINGARGS
{
    HANDLE  hStarted;
    HANDLE  hGo;
    char    szName[64];
};

// The thread reads its own name, and only after hGo, so what it reports is what the naming from
// outside left behind. hStarted tells the test that the thread is up and can be named.
static DWORD WINAPI reportOwnName(LPVOID pvArgs)
{
    NAMINGARGS *pArgs = (NAMINGARGS *)pvArgs;
    SetEvent(pArgs->hStarted);
    WaitForSingleObject(pArgs->hGo, 5000);
    pthread_getname_np(pthread_self(), pArgs->szName, sizeof(pArgs->szName));
    return 0;
}

TEST(PlatformDebugger, NamingAnotherLayerThread)
{
    NAMINGARGS Args = { CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr), "" };
    DWORD idThread = 0;
    HANDLE hThread = CreateThread(nullptr, 0, reportOwnName, &Args, 0, &idThread);
    ASSERT_NE(hThread, nullptr);
    // Naming starts only once the thread has reported in; an id of a thread not yet running might
    // not be found.
    ASSERT_EQ(WaitForSingleObject(Args.hStarted, 5000), WAIT_OBJECT_0);
    raiseNaming(idThread, "layer-thread");
    SetEvent(Args.hGo);
    // szName is written by the other thread, so it is read only after that thread has finished.
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    EXPECT_STREQ(Args.szName, "layer-thread");
    CloseHandle(hThread);
    CloseHandle(Args.hStarted);
    CloseHandle(Args.hGo);
}


/*
 * Modules.
 */

TEST(PlatformModules, SystemModuleNames)
{
    HMODULE const hKernel32 = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(hKernel32, nullptr);
    // One module under many spellings: case does not matter, a missing extension means .dll, both
    // slashes work, and the system directory may come with or without its drive.
    const char16_t *const apwszSame[] =
    {
        u"kernel32.dll", u"KERNEL32.DLL", u"kernel32", u"C:\\Windows\\System32\\kernel32.dll",
        u"c:/windows/system32/Kernel32.dll", u"\\Windows\\System32\\kernel32.dll",
    };
    for (const char16_t *pwszName : apwszSame)
    {
        EXPECT_EQ(GetModuleHandleW(pwszName), hKernel32);
        HMODULE hLoaded = LoadLibraryW(pwszName);
        EXPECT_EQ(hLoaded, hKernel32);
        // Gives back the load just made, so each round leaves the module's count as it found it.
        EXPECT_TRUE(FreeLibrary(hLoaded));
    }
    EXPECT_NE(GetModuleHandleA("ntdll.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), hKernel32);

    /* Not system modules: another directory, absent system libraries, unknown names. */
    const char16_t *const apwszAbsent[] =
    {
        u"C:\\Other\\kernel32.dll", u"wintrust.dll", u"dbghelp.dll", u"no-such-module.dll",
    };
    for (const char16_t *pwszName : apwszAbsent)
    {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(pwszName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
        EXPECT_EQ(LoadLibraryW(pwszName), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // The name is a good one, so the refusal can only be due to the unsupported flag.
    EXPECT_EQ(LoadLibraryExW(u"kernel32.dll", nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(PlatformModules, ExportsAreWhatTheLayerImplements)
{
    HMODULE const hKernel32 = GetModuleHandleW(u"kernel32.dll");
    // The addresses must be identical, not merely non-null: a lookup by name has to reach the same
    // function that a direct call does.
    EXPECT_EQ((void *)GetProcAddress(hKernel32, "GetLogicalProcessorInformation"),
              (void *)&GetLogicalProcessorInformation);
    EXPECT_EQ((void *)GetProcAddress(hKernel32, "TlsAlloc"), (void *)&TlsAlloc);
    // The value 1 is an ordinal in pointer form, not a string, and must be refused without being
    // dereferenced. The other entries are names that the layer does not export.
    struct { HMODULE hModule; const char *pszName; } const aMissing[] =
    {
        { hKernel32, "GetLogicalProcessorInformationEx" }, { hKernel32, "gettlsalloc" },
        { hKernel32, (const char *)(uintptr_t)1 }, { GetModuleHandleW(u"ntdll.dll"), "RtlNoSuchThing" },
    };
    for (auto const &Case : aMissing)
    {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(Case.hModule, Case.pszName), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    }
}

TEST(PlatformModules, CountedSystemModulesAndSharedObjects)
{
    /* ole32 is loaded only while loads are outstanding. */
    EXPECT_EQ(GetModuleHandleA("ole32.dll"), nullptr);
    // Two loads are outstanding after the next check, so the first FreeLibrary leaves one and the
    // handle is still found; the second leaves none and the lookup fails. The different case must
    // land on the same count.
    HMODULE hOle32 = LoadLibraryW(u"ole32.dll");
    ASSERT_NE(hOle32, nullptr);
    EXPECT_EQ(LoadLibraryW(u"OLE32.dll"), hOle32);
    EXPECT_EQ(GetModuleHandleA("ole32.dll"), hOle32);
    EXPECT_TRUE(FreeLibrary(hOle32));
    EXPECT_EQ(GetModuleHandleA("ole32.dll"), hOle32);
    EXPECT_TRUE(FreeLibrary(hOle32));
    EXPECT_EQ(GetModuleHandleA("ole32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);

    /* Any other name is a shared object. */
    HMODULE hZlib = LoadLibraryW(u"libz.so.1");
    ASSERT_NE(hZlib, nullptr);
    EXPECT_EQ(GetModuleHandleA("libz.so.1"), hZlib);
    EXPECT_NE(GetProcAddress(hZlib, "zlibVersion"), nullptr);
    EXPECT_EQ(GetProcAddress(hZlib, "noSuchZlibFunction"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(hZlib));

    // A readable address that was never handed out as a module: both calls must recognise this and
    // report a bad handle instead of taking the memory for a module.
    int iNotAModule = 0;
    EXPECT_FALSE(FreeLibrary((HMODULE)&iNotAModule));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress((HMODULE)&iNotAModule, "x"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}


/*
 * Processor information against sysfs.
 */

static uint64_t readCpuList(const char *pszPath)
{
    // Turns the kernel's list format into a mask: "0-3,8" becomes 0x10f. A file that cannot be
    // read gives an empty line and so the mask 0.
    std::ifstream File(pszPath);
    std::string strList;
    std::getline(File, strList);
    uint64_t fMask = 0;
    size_t off = 0;
    while (off < strList.size())
    {
        size_t offEnd = strList.find(',', off);
        std::string strRange = strList.substr(off, offEnd == std::string::npos ? std::string::npos : offEnd - off);
        size_t offDash = strRange.find('-');
        // stoul stops at the dash, so the same call reads both a single number and the start of a
        // range. Without a dash the range ends where it begins.
        unsigned long iFirst = std::stoul(strRange);
        unsigned long iLast = offDash == std::string::npos ? iFirst : std::stoul(strRange.substr(offDash + 1));
        for (unsigned long i = iFirst; i <= iLast && i < 64; i++)
            fMask |= UINT64_C(1) << i;
        if (offEnd == std::string::npos)
            break;
        off = offEnd + 1;
    }
    return fMask;
}

TEST(PlatformSysInfo, SystemInfoMatchesTheSystem)
{
    SYSTEM_INFO Info;
    GetSystemInfo(&Info);
    EXPECT_EQ(Info.u.s.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(Info.dwPageSize, 4096u);
    // This counts configured processors, while the active mask below holds only the online ones,
    // so the two may differ. Both are capped at 64, the width of the mask.
    EXPECT_EQ(Info.dwNumberOfProcessors, (DWORD)std::min<long>(sysconf(_SC_NPROCESSORS_CONF), 64));
    EXPECT_EQ((uint64_t)Info.dwActiveProcessorMask, readCpuList("/sys/devices/system/cpu/online"));
    EXPECT_EQ(__builtin_popcountll(Info.dwActiveProcessorMask), std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), 64));
}

TEST(PlatformSysInfo, TopologyMatchesSysfs)
{
    // A null buffer of size zero is the sizing call: it fails by design and leaves the required
    // byte count in cbNeeded.
    DWORD cbNeeded = 0;
    EXPECT_FALSE(GetLogicalProcessorInformation(nullptr, &cbNeeded));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(cbNeeded, 0u);
    ASSERT_EQ(cbNeeded % sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION), 0u);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> aInfo(cbNeeded / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    // One byte short must fail as well and write the full size back, so that a caller can retry
    // with it.
    DWORD cbShort = cbNeeded - 1;
    EXPECT_FALSE(GetLogicalProcessorInformation(aInfo.data(), &cbShort));
    EXPECT_EQ(cbShort, cbNeeded);
    DWORD cb = cbNeeded;
    ASSERT_TRUE(GetLogicalProcessorInformation(aInfo.data(), &cb));
    EXPECT_EQ(cb, cbNeeded);

    /* Cores: one per distinct (package, core id) of the online processors; their masks cover them once. */
    uint64_t const fOnline = readCpuList("/sys/devices/system/cpu/online");
    // Core ids repeat from package to package, so only the pair identifies a core. Two hardware
    // threads of one core give the same pair and collapse into one entry.
    std::set<std::pair<long, long>> Cores;
    for (unsigned i = 0; i < 64; i++)
        if (fOnline & (UINT64_C(1) << i))
        {
            std::string const strTopo = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
            // These defaults remain when the files cannot be opened; each processor then counts as
            // a core of its own.
            long idPackage = -1, idCore = (long)i;
            std::ifstream(strTopo + "physical_package_id") >> idPackage;
            std::ifstream(strTopo + "core_id") >> idCore;
            Cores.insert({ idPackage, idCore });
        }
    uint64_t fCoreUnion = 0, fPackageUnion = 0;
    size_t cCores = 0, cNodes = 0;
    for (auto const &Entry : aInfo)
    {
        if (Entry.Relationship == RelationProcessorCore)
        {
            cCores++;
            // Tested before the mask is merged: an overlap would mean that two core records claim
            // the same processor, which the union alone could not show.
            EXPECT_EQ(fCoreUnion & Entry.ProcessorMask, 0u);
            fCoreUnion |= Entry.ProcessorMask;
            // A mask of 0x11 has two bits set, so that core runs two hardware threads and must
            // carry the SMT flag; a single bit must not.
            EXPECT_EQ(Entry.u.ProcessorCore.Flags, __builtin_popcountll(Entry.ProcessorMask) > 1 ? LTP_PC_SMT : 0);
        }
        else if (Entry.Relationship == RelationProcessorPackage)
            fPackageUnion |= Entry.ProcessorMask;
        else if (Entry.Relationship == RelationNumaNode)
            cNodes++;
    }
    EXPECT_EQ(cCores, Cores.size());
    EXPECT_EQ(fCoreUnion, fOnline);
    EXPECT_EQ(fPackageUnion, fOnline);
    EXPECT_GE(cNodes, 1u);

    EXPECT_FALSE(GetLogicalProcessorInformation(aInfo.data(), nullptr));
}

TEST(PlatformSysInfo, VersionRecordSizes)
{
    // The longer record is passed through a pointer to the shorter one, so its size field is the
    // only thing that tells the call how much it may fill.
    OSVERSIONINFOEXA InfoEx = {};
    InfoEx.dwOSVersionInfoSize = sizeof(InfoEx);
    ASSERT_TRUE(GetVersionExA((LPOSVERSIONINFOA)&InfoEx));
    EXPECT_EQ(InfoEx.dwPlatformId, (DWORD)VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(InfoEx.dwMajorVersion, 10u);
    EXPECT_EQ(InfoEx.wProductType, VER_NT_WORKSTATION);
    OSVERSIONINFOA Info = {};
    Info.dwOSVersionInfoSize = sizeof(Info);
    EXPECT_TRUE(GetVersionExA(&Info));
    // Smaller than either record, so it matches no known layout and has to be refused.
    Info.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&Info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}
