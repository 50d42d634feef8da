/*
 * The test framework's instances: creation and destruction, the thread's
 * default instance, console output (every line prefixed with the test's name,
 * filtered by the output level), sub-tests and their result lines, failures,
 * values with units, the error counts, assertion silencing, renaming and
 * guarded memory blocks.  The XML result stream it drives is testxml.cpp.
 *
 * Two locks per instance: the output lock serialises console text, the main
 * lock sub-test changes, the guarded-memory list and the XML written by
 * sub-tests, results and values; where both are needed the main lock comes
 * first.  Error counts and the silencing depth change only atomically.
 */
#include "r3/test-internal.h"

#include <nelk/assert.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/tls.h>

#include <string.h>


/** Size of each guard of a guarded allocation. */
static constexpr uint32_t g_cbTestGuard = 0x7000;
/** Longest accepted test name (exclusive). */
static constexpr size_t   g_cchTestNameMax = 128;

/** The thread-local slot of each thread's default instance, made once. */
static RTONCE g_TestInitOnce = RTONCE_INITIALIZER;
// Holds NIL_RTTLS until the first creation or RTTestSetDefault call allocates the slot, and
// rtTestDefault tests for that value before it reads the slot.
static RTTLS  g_iTestTls = NIL_RTTLS;

/** Unit texts by RTTESTUNIT value. */
static const char * const g_apszTestUnits[] =
{
    "unknown", "%", "bytes", "bytes/s", "KB", "KB/s", "MB", "MB/s", "packets", "packets/s", "frames", "frames/s",
    "occurrences", "occurrences/s", "calls", "calls/s", "roundtrips", "s", "ms", "ns", "ns/call", "ns/frame",
    "ns/occurrence", "ns/packet", "ns/roundtrip", "ins", "ins/sec", "", "pp1k", "pp10k", "ppm", "ppb"
};

// The conversion to unsigned lets one comparison reject both ends: the table has 32 entries, so 2
// gives "bytes", while 32 or a negative value falls back to entry 0, "unknown".
static const char *rtTestUnitName(RTTESTUNIT enmUnit)
{
    uint32_t const uUnit = (uint32_t)enmUnit;
    return uUnit < RT_ELEMENTS(g_apszTestUnits) ? g_apszTestUnits[uUnit] : g_apszTestUnits[0];
}

// Runs through RTOnce from RTTestCreateEx and RTTestSetDefault, since either may be the first call
// in the process that needs the slot.
static DECLCALLBACK(int) rtTestInitOnce(void *pvUser)
{
    (void)pvUser;
    return RTTlsAllocEx(&g_iTestTls, NULL);
}

/** The thread's default instance, or null. */
static RTTESTINT *rtTestDefault(void)
{
    // A thread that never created or set an instance has an empty slot, so it gets null here,
    // which rtTestResolve turns into VERR_INVALID_HANDLE. The default belongs to the thread: a
    // worker thread does not inherit it from the thread that started it.
    return g_iTestTls != NIL_RTTLS ? (RTTESTINT *)RTTlsGet(g_iTestTls) : nullptr;
}

/**
 * Resolves a handle: null is the thread's default; the pointer must be
 * plausible (VERR_INVALID_HANDLE) and carry the live magic (VERR_INVALID_MAGIC).
 */
static int rtTestResolve(RTTEST hTest, RTTESTINT **ppTest)
{
    // The default is looked up again on each call with a null handle, so RTTestSetDefault takes
    // effect at once for later calls on the same thread.
    RTTESTINT *pTest = hTest ? hTest : rtTestDefault();
    if (!RT_VALID_PTR(pTest))
        return VERR_INVALID_HANDLE;
    // The pointer test has to come first because reading the magic dereferences the pointer.
    // RTTestDestroy overwrites the magic before it deletes the locks, and this comparison is what
    // notices it.
    if (pTest->u32Magic != RTTESTINT_MAGIC)
        return VERR_INVALID_MAGIC;
    *ppTest = pTest;
    return VINF_SUCCESS;
}

/** The instance of a handle, or null (for the operations that answer one value to every bad handle). */
static RTTESTINT *rtTestGet(RTTEST hTest)
{
    RTTESTINT *pTest = nullptr;
    return RT_SUCCESS(rtTestResolve(hTest, &pTest)) ? pTest : nullptr;
}


/*
 * Console output.
 */

/**
 * The format engine's output routine for console text: each line gets the
 * test's name and ": " in front; the end-of-run marker flushes the stream.
 */
static DECLCALLBACK(size_t) rtTestPrintfOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    RTTESTINT *pTest = (RTTESTINT *)pvArg;
    if (!cbChars)
    {
        RTStrmFlush(pTest->pOutStrm);
        return 0;
    }
    size_t cchWritten = 0;
    while (cbChars)
    {
        // The prefix is written when the next text arrives, not when a newline is seen, so output
        // that ends in a newline leaves no dangling prefix behind.
        if (pTest->fNewLine)
        {
            RTStrmWriteEx(pTest->pOutStrm, pTest->pszTest, pTest->cchTest, NULL);
            RTStrmWriteEx(pTest->pOutStrm, ": ", 2, NULL);
            cchWritten += pTest->cchTest + 2;
            pTest->fNewLine = false;
        }
        const char *pchNewLine = (const char *)memchr(pachChars, '\n', cbChars);
        // The newline stays with the piece it ends, so a piece has at least one character and the
        // loop always advances. Without a newline the rest goes out in one write and the line
        // stays open for the next call.
        size_t const cbPiece = pchNewLine ? (size_t)(pchNewLine - pachChars) + 1 : cbChars;
        RTStrmWriteEx(pTest->pOutStrm, pachChars, cbPiece, NULL);
        cchWritten += cbPiece;
        if (pchNewLine)
            pTest->fNewLine = true;
        pachChars += cbPiece;
        cbChars   -= cbPiece;
    }
    return cchWritten;
}

/** Prints to the console; the output lock is held by the caller. */
static int rtTestPrintfLockedV(RTTESTINT *pTest, const char *pszFormat, va_list va)
{
    return (int)RTStrFormatV(rtTestPrintfOutput, pTest, NULL, NULL, pszFormat, va);
}

// Gives rtTestPrintMessageNl a variadic way in, so it can pass a format string and a va_list
// pointer as the arguments of "%N". The output lock must be held here too.
static int rtTestPrintfLocked(RTTESTINT *pTest, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = rtTestPrintfLockedV(pTest, pszFormat, va);
    va_end(va);
    return cch;
}

/** Prints a message and a newline under the output lock; with fSkipWhenEndsInNewLine a message ending in one gets none. */
static int rtTestPrintMessageNl(RTTESTINT *pTest, const char *pszFormat, va_list va, bool fSkipWhenEndsInNewLine)
{
    size_t const cchFormat = strlen(pszFormat);
    // The decision looks at the format string, not at the expanded text: "bad %d\n" is printed
    // with "%N" and "bad %d" with "%N\n", but a "%s" whose argument ends in a newline still gets
    // another one. Testing cchFormat first keeps an empty format from being indexed at -1.
    bool const   fOwnNewLine = fSkipWhenEndsInNewLine && cchFormat && pszFormat[cchFormat - 1] == '\n';
    va_list va2;
    // "%N" takes the address of a va_list. Where va_list is an array type, the parameter va has
    // decayed to a pointer and &va would have the wrong type, so the address is taken of a local
    // copy. The copy needs its own va_end.
    va_copy(va2, va);
    RTCritSectEnter(&pTest->OutputLock);
    int const cch = rtTestPrintfLocked(pTest, fOwnNewLine ? "%N" : "%N\n", pszFormat, &va2);
    RTCritSectLeave(&pTest->OutputLock);
    va_end(va2);
    return cch;
}

// Returns -1 for a bad handle and 0 when the level filters the text out; otherwise the count
// includes the line prefixes. The format may hold part of a line, and a later call then continues
// that line without a new prefix.
RTDECL(int) RTTestPrintfV(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return -1;
    int cch = 0;
    if (enmLevel <= pTest->enmMaxLevel)
    {
        RTCritSectEnter(&pTest->OutputLock);
        cch = rtTestPrintfLockedV(pTest, pszFormat, va);
        RTCritSectLeave(&pTest->OutputLock);
    }
    return cch;
}

RTDECL(int) RTTestPrintf(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestPrintfV(hTest, enmLevel, pszFormat, va);
    va_end(va);
    return cch;
}

// Like RTTestPrintfV, but ends an unfinished line first, so the text starts on a line of its own.
// The position test, the newline and the text share one hold of the output lock; otherwise another
// thread could print between them and leave the line open again.
RTDECL(int) RTTestPrintfNlV(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return -1;
    int cch = 0;
    if (enmLevel <= pTest->enmMaxLevel)
    {
        RTCritSectEnter(&pTest->OutputLock);
        // Only the newline is sent, straight to the output routine. As the line is already open it
        // gets no prefix, and it sets fNewLine so that the message that follows does.
        if (!pTest->fNewLine)
            cch += (int)rtTestPrintfOutput(pTest, "\n", 1);
        cch += rtTestPrintfLockedV(pTest, pszFormat, va);
        RTCritSectLeave(&pTest->OutputLock);
    }
    return cch;
}

RTDECL(int) RTTestPrintfNl(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestPrintfNlV(hTest, enmLevel, pszFormat, va);
    va_end(va);
    return cch;
}

RTDECL(int) RTTestBanner(RTTEST hTest) RT_NOEXCEPT
{
    return RTTestPrintfNl(hTest, RTTESTLVL_ALWAYS, "TESTING...\n");
}

RTDECL(int) RTTestFailureDetailsV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    return RTTestPrintfV(hTest, RTTESTLVL_FAILURE, pszFormat, va);
}

RTDECL(int) RTTestFailureDetails(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestFailureDetailsV(hTest, pszFormat, va);
    va_end(va);
    return cch;
}


/*
 * Creation and end.
 */

/** The maximum level NELK_TEST_MAX_LEVEL selects (RTTESTLVL_INFO for anything else). */
static RTTESTLVL rtTestLevelFromEnv(RTTESTINT *pTest)
{
    char szEnvVal[4100];
    if (!rtTestReadEnv(pTest, "NELK_TEST_MAX_LEVEL", "pipe", szEnvVal, sizeof(szEnvVal)))
        return RTTESTLVL_INFO;
    const char *pszLevel = RTStrStrip(szEnvVal);
    if (!strcmp(pszLevel, "all") || !strcmp(pszLevel, "debug"))
        return RTTESTLVL_DEBUG;
    if (!strcmp(pszLevel, "info"))
        return RTTESTLVL_INFO;
    if (!strcmp(pszLevel, "sub_test"))
        return RTTESTLVL_SUB_TEST;
    if (!strcmp(pszLevel, "failure") || !strcmp(pszLevel, "quiet"))
        return RTTESTLVL_FAILURE;
    return RTTESTLVL_INFO;
}

// Builds the instance in steps, and each failure undoes the steps before it in reverse order.
// Setting the thread's slot is the last step that can fail, so the failure paths never have to
// take a freed instance back out of the slot. The handle is stored only on success.
RTDECL(int) RTTestCreateEx(const char *pszTest, uint32_t fFlags, RTTESTLVL enmMaxLevel, intptr_t hNativeTestPipe,
                           const char *pszXmlFile, PRTTEST phTest) RT_NOEXCEPT
{
    // The level is compared as unsigned, so a negative value is refused as well. RTTESTLVL_INVALID
    // passes on purpose: it means that the caller leaves the choice to the environment or to the
    // RTTESTLVL_INFO default.
    if ((fFlags & ~RTTEST_C_VALID_MASK) || (uint32_t)enmMaxLevel >= (uint32_t)RTTESTLVL_END)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszTest) || !RT_VALID_PTR(phTest))
        return VERR_INVALID_POINTER;
    int rc = RTOnce(&g_TestInitOnce, rtTestInitOnce, NULL);
    if (RT_FAILURE(rc))
        return rc;

    // The zeroed block supplies the remaining start values: no errors, no guarded blocks, no
    // current sub-test and assertion depth 0. Only fields whose start value differs from zero, or
    // is worth spelling out, are set below.
    RTTESTINT *pTest = (RTTESTINT *)RTMemAllocZ(sizeof(*pTest));
    if (!pTest)
        return VERR_NO_MEMORY;
    pTest->pszTest = RTStrDup(pszTest);
    if (!pTest->pszTest)
    {
        RTMemFree(pTest);
        return VERR_NO_MEMORY;
    }
    pTest->u32Magic             = RTTESTINT_MAGIC;
    pTest->cchTest              = strlen(pszTest);
    pTest->cbGuard              = g_cbTestGuard;
    pTest->enmMaxLevel          = enmMaxLevel == RTTESTLVL_INVALID ? RTTESTLVL_INFO : enmMaxLevel;
    pTest->fFlags               = fFlags;
    pTest->pOutStrm             = g_pStdOut;
    pTest->fNewLine             = true;
    // With no sub-test there is nothing to report, and rtTestSubTestReport relies on this flag as
    // well as on the null name.
    pTest->fSubTestReported     = true;
    pTest->enmXmlState          = RTTESTXMLSTATE_LINE_START;
    pTest->hXmlPipe             = NIL_RTPIPE;
    pTest->hXmlFile             = NIL_RTFILE;
    pTest->fAssertSavedMayPanic = true;

    rc = RTCritSectInit(&pTest->Lock);
    if (RT_SUCCESS(rc))
    {
        rc = RTCritSectInit(&pTest->OutputLock);
        if (RT_SUCCESS(rc))
        {
            // The first instance a thread creates becomes its default. A later one leaves the slot
            // alone, and RTTEST_C_NO_TLS keeps an instance out of it altogether.
            if (!(fFlags & RTTEST_C_NO_TLS) && !RTTlsGet(g_iTestTls))
                rc = RTTlsSet(g_iTestTls, pTest);
            if (RT_SUCCESS(rc))
            {
                // The parameter is tested, not the field, because the field has already been
                // changed to RTTESTLVL_INFO. A level given explicitly by the caller therefore wins
                // over the environment.
                if ((fFlags & RTTEST_C_USE_ENV) && enmMaxLevel == RTTESTLVL_INVALID)
                    pTest->enmMaxLevel = rtTestLevelFromEnv(pTest);
                // Both XML calls return nothing, so trouble with a result channel cannot make the
                // creation fail. The channels must be set up before the start of the document is
                // written.
                rtTestXmlOutputOpen(pTest, fFlags, hNativeTestPipe, pszXmlFile);
                rtTestXmlStart(pTest, pszTest);
                *phTest = pTest;
                return VINF_SUCCESS;
            }
            RTCritSectDelete(&pTest->OutputLock);
        }
        RTCritSectDelete(&pTest->Lock);
    }
    RTStrFree(pTest->pszTest);
    RTMemFree(pTest);
    return rc;
}

RTDECL(int) RTTestCreate(const char *pszTest, PRTTEST phTest) RT_NOEXCEPT
{
    return RTTestCreateEx(pszTest, RTTEST_C_USE_ENV, RTTESTLVL_INVALID, -1, NULL, phTest);
}

// Differs from RTTestCreate only in RTTEST_C_NO_XML_REPORTING; the environment still selects the
// console level.
RTDECL(int) RTTestCreateChild(const char *pszTest, PRTTEST phTest) RT_NOEXCEPT
{
    return RTTestCreateEx(pszTest, RTTEST_C_USE_ENV | RTTEST_C_NO_XML_REPORTING, RTTESTLVL_INVALID, -1, NULL, phTest);
}

/** Creates the instance for the init-and-create operations: 0, or 3 after printing the failure. */
static int rtTestCreateForInit(const char *pszTest, PRTTEST phTest)
{
    int const rc = RTTestCreate(pszTest, phTest);
    if (RT_FAILURE(rc))
    {
        RTStrmPrintf(g_pStdErr, "%s: fatal error: RTTestCreate failed with rc=%Rrc\n", pszTest, rc);
        return 3;
    }
    return 0;
}

// The result is meant as a process exit code, not a status code: 0 on success, 3 when either the
// runtime or the instance could not be set up. The runtime comes first because creating the
// instance already uses its memory, locks and thread-local storage.
RTDECL(int) RTTestInitAndCreate(const char *pszTest, PRTTEST phTest) RT_NOEXCEPT
{
    int const rc = RTR3InitExeNoArguments(0);
    if (RT_FAILURE(rc))
    {
        RTStrmPrintf(g_pStdErr, "%s: fatal error: RTR3InitExeNoArguments failed with rc=%Rrc\n", pszTest, rc);
        return 3;
    }
    return rtTestCreateForInit(pszTest, phTest);
}

RTDECL(int) RTTestInitExAndCreate(int cArgs, char ***ppapszArgs, uint32_t fRtInit, const char *pszTest,
                                  PRTTEST phTest) RT_NOEXCEPT
{
    // Only when there is neither a count nor an argument pointer does the form without arguments
    // run; if either is present, both are passed on as they are.
    int const rc = cArgs > 0 || ppapszArgs ? RTR3InitExe(cArgs, ppapszArgs, fRtInit) : RTR3InitExeNoArguments(fRtInit);
    if (RT_FAILURE(rc))
    {
        RTStrmPrintf(g_pStdErr, "%s: fatal error: RTR3InitExe(,,%#x) failed with rc=%Rrc\n", pszTest, fRtInit, rc);
        return 3;
    }
    return rtTestCreateForInit(pszTest, phTest);
}

/** Frees a guarded allocation: guards accessible again, then pages and record. */
static void rtTestGuardedFreeOne(RTTESTGUARDEDMEM *pMem)
{
    RTMemProtect(pMem->aGuards[0].pv, pMem->aGuards[0].cb, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
    RTMemProtect(pMem->aGuards[1].pv, pMem->aGuards[1].cb, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
    RTMemPageFree(pMem->pvAlloc, pMem->cbAlloc);
    RTMemFree(pMem);
}

// A null handle is a successful no-op here and does not mean the thread's default, unlike in the
// other operations. The caller must make sure that no other thread is still using the instance. A
// sub-test still open gets no result line from here; the two operations that end with a summary
// report it before they call this.
RTDECL(int) RTTestDestroy(RTTEST hTest) RT_NOEXCEPT
{
    if (hTest == NIL_RTTEST)
        return VINF_SUCCESS;
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;

    RTCritSectEnter(&pTest->OutputLock);
    // Ends an unfinished line, so whatever the process prints next starts in the first column.
    if (!pTest->fNewLine)
        rtTestPrintfOutput(pTest, "\n", 1);
    RTCritSectLeave(&pTest->OutputLock);

    rtTestXmlEnd(pTest);
    // Only the calling thread's slot can be reached. Clearing it makes later null-handle calls on
    // this thread fail as bad handles, where they would otherwise look at freed memory.
    if (RTTlsGet(g_iTestTls) == pTest)
        RTTlsSet(g_iTestTls, NULL);

    // The magic changes before the locks are deleted, so a call that resolves the handle from here
    // on stops at the magic check and does not enter a deleted critical section.
    __atomic_exchange_n(&pTest->u32Magic, RTTESTINT_MAGIC_DEAD, __ATOMIC_SEQ_CST);
    RTCritSectDelete(&pTest->Lock);
    RTCritSectDelete(&pTest->OutputLock);
    // Frees the guarded blocks the test never released, so blocks from RTTestGuardedAlloc stay
    // valid only as long as their instance. The next record becomes the head before the current
    // one is freed, since pNext lives in the freed record.
    while (RTTESTGUARDEDMEM *pMem = pTest->pGuardedMem)
    {
        pTest->pGuardedMem = pMem->pNext;
        rtTestGuardedFreeOne(pMem);
    }
    RTStrFree(pTest->pszSubTest);
    RTStrFree(pTest->pszTest);
    RTMemFree(pTest);
    return VINF_SUCCESS;
}

// The new handle is stored without a check, and it is judged when a later null-handle call
// resolves it. NIL_RTTEST leaves the thread without a default. The old handle may be null, and a
// caller that wants to restore the previous default should keep it.
RTDECL(int) RTTestSetDefault(RTTEST hNewDefaultTest, PRTTEST phOldTest) RT_NOEXCEPT
{
    int rc = RTOnce(&g_TestInitOnce, rtTestInitOnce, NULL);
    if (RT_FAILURE(rc))
        return rc;
    if (phOldTest)
        *phOldTest = (RTTEST)RTTlsGet(g_iTestTls);
    return RTTlsSet(g_iTestTls, hNewDefaultTest);
}

RTDECL(int) RTTestChangeName(RTTEST hTest, const char *pszName) RT_NOEXCEPT
{
    RTTESTINT *pTest = nullptr;
    int rc = rtTestResolve(hTest, &pTest);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    size_t const cchName = strlen(pszName);
    // Accepts 1 to 127 characters. Creation does not apply this limit.
    if (!cchName || cchName >= g_cchTestNameMax)
        return VERR_INVALID_PARAMETER;
    char *pszNew = RTStrDup(pszName);
    if (!pszNew)
        return VERR_NO_STR_MEMORY;

    // The name has readers under either lock: the console prefix uses it under the output lock,
    // and RTTestSub writes it to the XML under the main lock. Holding both, main lock first, means
    // that neither reader sees a new pointer with an old length or a string already freed. The
    // copy is made beforehand, so a failed allocation changes nothing.
    RTCritSectEnter(&pTest->Lock);
    RTCritSectEnter(&pTest->OutputLock);
    char *pszOld = pTest->pszTest;
    pTest->pszTest = pszNew;
    pTest->cchTest = cchName;
    RTCritSectLeave(&pTest->OutputLock);
    RTCritSectLeave(&pTest->Lock);
    RTStrFree(pszOld);
    return VINF_SUCCESS;
}


/*
 * Sub-tests.
 */

/** Reports the current sub-test once: XML outcome, end of its Test element, result line.  Main lock held. */
static int rtTestSubTestReport(RTTESTINT *pTest)
{
    // The flag makes the report happen once even though several paths lead here: RTTestSubDone,
    // the next RTTestSub and the summary. Without it the Test element would be ended twice and the
    // failed count raised twice.
    if (!pTest->pszSubTest || pTest->fSubTestReported)
        return 0;
    pTest->fSubTestReported = true;
    // The sub-test's own errors are the total now minus the total when it began: with 3 errors at
    // the start and 5 now, it failed with 2. The total is never reset, so the final summary still
    // covers every sub-test.
    uint32_t const cErrors = __atomic_load_n(&pTest->cErrors, __ATOMIC_SEQ_CST) - pTest->cSubTestAtErrors;
    if (!cErrors)
    {
        // Skipping counts only when there are no errors; a sub-test that was marked skipped and
        // also failed is reported as failed.
        bool const fSkipped = pTest->fSubTestSkipped;
        rtTestXmlElem(pTest, fSkipped ? "Skipped" : "Passed", NULL);
        rtTestXmlElemEnd(pTest, "Test");
        // Called with the main lock held, this takes the output lock inside it, which is the
        // required order. At a lower output level the line is dropped, but the XML outcome above
        // has been written all the same.
        return RTTestPrintfNl(pTest, RTTESTLVL_SUB_TEST, fSkipped ? "%-50s: SKIPPED\n" : "%-50s: PASSED\n",
                              pTest->pszSubTest);
    }
    pTest->cSubTestsFailed++;
    rtTestXmlElem(pTest, "Failed", "errors=\"%u\"", cErrors);
    rtTestXmlElemEnd(pTest, "Test");
    return RTTestPrintfNl(pTest, RTTESTLVL_SUB_TEST, "%-50s: FAILED (%u errors)\n", pTest->pszSubTest, cErrors);
}

/** Reports the current sub-test and leaves none current.  Main lock held. */
static int rtTestSubCleanup(RTTESTINT *pTest)
{
    if (!pTest->pszSubTest)
        return 0;
    // The report needs the name for its result line, so it has to run before the name is freed.
    int const cch = rtTestSubTestReport(pTest);
    RTStrFree(pTest->pszSubTest);
    pTest->pszSubTest       = nullptr;
    pTest->cchSubTest       = 0;
    pTest->fSubTestReported = true;
    return cch;
}

// Starting a sub-test ends the previous one, so callers need not pair it with RTTestSubDone. The
// return value counts only the debug line, and is 0 below the debug level; characters printed for
// the previous sub-test's result are not included.
RTDECL(int) RTTestSub(RTTEST hTest, const char *pszSubTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return -1;

    RTCritSectEnter(&pTest->Lock);
    rtTestSubCleanup(pTest);
    pTest->cSubTests++;
    // Taken after the previous sub-test has been reported, so errors raised between two sub-tests
    // before this line do not count against the new one.
    pTest->cSubTestAtErrors = __atomic_load_n(&pTest->cErrors, __ATOMIC_SEQ_CST);
    pTest->pszSubTest       = RTStrDup(pszSubTest);
    pTest->cchSubTest       = pTest->pszSubTest ? strlen(pTest->pszSubTest) : 0;
    pTest->fSubTestSkipped  = false;
    pTest->fSubTestReported = false;

    int cch = 0;
    if (pTest->enmMaxLevel >= RTTESTLVL_DEBUG)
        cch = RTTestPrintfNl(pTest, RTTESTLVL_DEBUG, "debug: Starting sub-test '%s'\n", pszSubTest);

    // If the top element has not been written yet, it is opened now, before the sub-test's own, so
    // that the sub-test nests inside it. It uses the current name, so a rename made before the
    // first sub-test shows up in it.
    if (!pTest->fXmlTopTestDone)
    {
        pTest->fXmlTopTestDone = true;
        rtTestXmlElemStart(pTest, "Test", "name=%RMas", pTest->pszTest);
    }
    rtTestXmlElemStart(pTest, "Test", "name=%RMas", pszSubTest);
    RTCritSectLeave(&pTest->Lock);
    return cch;
}

// If the name cannot be formatted for lack of memory, the result is 0 and no sub-test begins: the
// previous one stays current and collects the errors that follow.
RTDECL(int) RTTestSubV(RTTEST hTest, const char *pszSubTestFmt, va_list va) RT_NOEXCEPT
{
    char *pszSubTest = RTStrAPrintf2V(pszSubTestFmt, va);
    if (!pszSubTest)
        return 0;
    int const cch = RTTestSub(hTest, pszSubTest);
    RTStrFree(pszSubTest);
    return cch;
}

RTDECL(int) RTTestSubF(RTTEST hTest, const char *pszSubTestFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszSubTestFmt);
    int const cch = RTTestSubV(hTest, pszSubTestFmt, va);
    va_end(va);
    return cch;
}

// With no current sub-test this does nothing and returns 0, so calling it twice is harmless. Its
// errors remain in the instance's total.
RTDECL(int) RTTestSubDone(RTTEST hTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    RTCritSectEnter(&pTest->Lock);
    int const cch = rtTestSubCleanup(pTest);
    RTCritSectLeave(&pTest->Lock);
    return cch;
}


/*
 * Results, values, counts.
 */

RTDECL(int) RTTestPassedV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    if (pTest->enmMaxLevel < RTTESTLVL_INFO)
        return 0;
    return rtTestPrintMessageNl(pTest, pszFormat, va, false /*fSkipWhenEndsInNewLine*/);
}

RTDECL(int) RTTestPassed(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestPassedV(hTest, pszFormat, va);
    va_end(va);
    return cch;
}

RTDECL(int) RTTestSkippedV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    // Set before the level check, so a quiet run still records the outcome. The flag lasts until
    // the next RTTestSub clears it, and an empty or null message is enough to set it.
    pTest->fSubTestSkipped = true;
    if (!pszFormat || !*pszFormat || pTest->enmMaxLevel < RTTESTLVL_INFO)
        return 0;
    return rtTestPrintMessageNl(pTest, pszFormat, va, false /*fSkipWhenEndsInNewLine*/);
}

RTDECL(int) RTTestSkipped(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestSkippedV(hTest, pszFormat, va);
    va_end(va);
    return cch;
}

RTDECL(int) RTTestFailedV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    // The error counts even when the message is filtered out, so the exit code does not depend on
    // the output level. The increment is atomic because failures can be reported from several
    // threads without taking the main lock.
    __atomic_add_fetch(&pTest->cErrors, 1, __ATOMIC_SEQ_CST);
    if (pTest->enmMaxLevel < RTTESTLVL_FAILURE)
        return 0;
    return rtTestPrintMessageNl(pTest, pszFormat, va, true /*fSkipWhenEndsInNewLine*/);
}

RTDECL(int) RTTestFailed(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestFailedV(hTest, pszFormat, va);
    va_end(va);
    return cch;
}

// Writes the value to the XML and then to the console, each under its own lock and never both at
// once. There is no level check, so values are printed even in a quiet run.
RTDECL(int) RTTestValue(RTTEST hTest, const char *pszName, uint64_t u64Value, RTTESTUNIT enmUnit) RT_NOEXCEPT
{
    RTTESTINT *pTest = nullptr;
    int const rc = rtTestResolve(hTest, &pTest);
    if (RT_FAILURE(rc))
        return rc;
    const char *pszUnit = rtTestUnitName(enmUnit);

    RTCritSectEnter(&pTest->Lock);
    rtTestXmlElem(pTest, "Value", "name=%RMas unit=%RMas value=\"%llu\"", pszName, pszUnit, u64Value);
    RTCritSectLeave(&pTest->Lock);

    RTCritSectEnter(&pTest->OutputLock);
    rtTestPrintfLocked(pTest, "  %-48s: %'16llu %s\n", pszName, u64Value, pszUnit);
    RTCritSectLeave(&pTest->OutputLock);
    return VINF_SUCCESS;
}

RTDECL(int) RTTestValueV(RTTEST hTest, uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt,
                         va_list va) RT_NOEXCEPT
{
    char *pszName = RTStrAPrintf2V(pszNameFmt, va);
    if (!pszName)
        return VERR_NO_MEMORY;
    int const rc = RTTestValue(hTest, pszName, u64Value, enmUnit);
    RTStrFree(pszName);
    return rc;
}

RTDECL(int) RTTestValueF(RTTEST hTest, uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTTestValueV(hTest, u64Value, enmUnit, pszNameFmt, va);
    va_end(va);
    return rc;
}

// Counts an error without printing; the caller supplies any text itself, for instance with
// RTTestFailureDetails, which prints without counting.
RTDECL(int) RTTestErrorInc(RTTEST hTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = nullptr;
    int const rc = rtTestResolve(hTest, &pTest);
    if (RT_FAILURE(rc))
        return rc;
    __atomic_add_fetch(&pTest->cErrors, 1, __ATOMIC_SEQ_CST);
    return VINF_SUCCESS;
}

// UINT32_MAX stands for a bad handle, so callers must not take it for a real count.
RTDECL(uint32_t) RTTestErrorCount(RTTEST hTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return UINT32_MAX;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return pTest->cErrors;
}

RTDECL(uint32_t) RTTestSubErrorCount(RTTEST hTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return UINT32_MAX;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // Before the first sub-test the start value is 0, so this equals the total. After
    // RTTestSubDone it keeps the finished sub-test's start value, and goes on counting from there
    // until the next RTTestSub.
    return pTest->cErrors - pTest->cSubTestAtErrors;
}

RTDECL(int) RTTestDisableAssertions(RTTEST hTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = nullptr;
    int const rc = rtTestResolve(hTest, &pTest);
    if (RT_FAILURE(rc))
        return rc;
    // Only the step from 0 to 1 saves the settings. A nested disable would otherwise save the
    // silenced state, and the last restore would then bring that back instead of the original
    // settings.
    if (__atomic_add_fetch(&pTest->cAssertionsDisabledAndQuieted, 1, __ATOMIC_SEQ_CST) == 1)
    {
        pTest->fAssertSavedMayPanic = RTAssertSetMayPanic(false);
        pTest->fAssertSavedQuiet    = RTAssertSetQuiet(true);
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTTestRestoreAssertions(RTTEST hTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = nullptr;
    int const rc = rtTestResolve(hTest, &pTest);
    if (RT_FAILURE(rc))
        return rc;
    /* Never below zero: a restore without a disable changes nothing. */
    uint32_t cOld = __atomic_load_n(&pTest->cAssertionsDisabledAndQuieted, __ATOMIC_SEQ_CST);
    // A failed exchange loads the current depth into cOld, so the loop tests again with a fresh
    // value and stops if another thread has brought it to 0. After two disables the first restore
    // takes 2 to 1 and changes no setting; the second takes 1 to 0 and puts the saved settings
    // back.
    while (cOld > 0)
    {
        if (__atomic_compare_exchange_n(&pTest->cAssertionsDisabledAndQuieted, &cOld, cOld - 1, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        {
            if (cOld == 1)
            {
                RTAssertSetMayPanic(pTest->fAssertSavedMayPanic);
                RTAssertSetQuiet(pTest->fAssertSavedQuiet);
            }
            break;
        }
    }
    return VINF_SUCCESS;
}


/*
 * Ending with a summary.
 */

RTDECL(int) RTTestSummaryAndDestroy(RTTEST hTest) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return 1;
    RTCritSectEnter(&pTest->Lock);
    // Reports the last sub-test without clearing it, so its result line comes before the final
    // verdict. Its name is freed by RTTestDestroy.
    rtTestSubTestReport(pTest);
    RTCritSectLeave(&pTest->Lock);

    uint32_t const cErrors = __atomic_load_n(&pTest->cErrors, __ATOMIC_SEQ_CST);
    if (!cErrors)
        RTTestPrintfNl(pTest, RTTESTLVL_ALWAYS, "SUCCESS\n");
    else
        RTTestPrintfNl(pTest, RTTESTLVL_ALWAYS, "FAILURE - %u errors\n", cErrors);
    // Passes the resolved pointer, not hTest: a null hTest means the default instance here, but
    // RTTestDestroy would treat it as nothing to do. The error count was read earlier because the
    // instance no longer exists after this.
    RTTestDestroy(pTest);
    return cErrors ? 1 : 0;
}

// Returns 4 for a skipped test and also for a bad handle. Errors already counted take precedence:
// the verdict is then FAILURE with exit code 1, and the reason is not printed.
RTDECL(int) RTTestSkipAndDestroyV(RTTEST hTest, const char *pszReasonFmt, va_list va) RT_NOEXCEPT
{
    RTTESTINT *pTest = rtTestGet(hTest);
    if (!pTest)
        return 4;
    RTCritSectEnter(&pTest->Lock);
    rtTestSubTestReport(pTest);
    RTCritSectLeave(&pTest->Lock);

    uint32_t const cErrors = __atomic_load_n(&pTest->cErrors, __ATOMIC_SEQ_CST);
    if (cErrors)
    {
        RTTestPrintfNl(pTest, RTTESTLVL_ALWAYS, "FAILURE - %u errors\n", cErrors);
        RTTestDestroy(pTest);
        return 1;
    }
    if (pszReasonFmt)
        RTTestPrintfNlV(pTest, RTTESTLVL_FAILURE, pszReasonFmt, va);
    // Starts on a fresh line, so the reason may be given with or without a newline at its end.
    RTTestPrintfNl(pTest, RTTESTLVL_ALWAYS, "SKIPPED\n");
    RTTestDestroy(pTest);
    return 4;
}

RTDECL(int) RTTestSkipAndDestroy(RTTEST hTest, const char *pszReasonFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszReasonFmt);
    int const rcExit = RTTestSkipAndDestroyV(hTest, pszReasonFmt, va);
    va_end(va);
    return rcExit;
}


/*
 * Guarded memory.
 */

RTDECL(int) RTTestGuardedAlloc(RTTEST hTest, size_t cb, uint32_t cbAlign, bool fHead, void **ppvUser) RT_NOEXCEPT
{
    RTTESTINT *pTest = nullptr;
    int rc = rtTestResolve(hTest, &pTest);
    if (RT_FAILURE(rc))
        return rc;
    if (cbAlign == 0)
        cbAlign = 1;
    // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and is refused. The limit is one page because the placement below only shifts the block
    // within its first page.
    if (cbAlign > 4096 || (cbAlign & (cbAlign - 1)))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(ppvUser))
        return VERR_INVALID_POINTER;

    RTTESTGUARDEDMEM *pMem = (RTTESTGUARDEDMEM *)RTMemAlloc(sizeof(*pMem));
    if (!pMem)
        return VERR_NO_MEMORY;
    size_t const cbAligned = RT_ALIGN_Z(cb, 4096);
    pMem->cbAlloc = cbAligned + 2 * (size_t)pTest->cbGuard;
    // Both sums are checked for wrapping: a size close to the maximum rounds up to a value smaller
    // than cb, and adding the guards could wrap as well. Either case is answered as out of memory.
    // A size of 0 is accepted and gets no data pages, only the two guards side by side.
    pMem->pvAlloc = cbAligned >= cb && pMem->cbAlloc > cbAligned ? RTMemPageAlloc(pMem->cbAlloc) : nullptr;
    if (!pMem->pvAlloc)
    {
        RTMemFree(pMem);
        return VERR_NO_MEMORY;
    }
    uint8_t *pbAlloc = (uint8_t *)pMem->pvAlloc;
    pMem->aGuards[0].pv = pbAlloc;
    pMem->aGuards[0].cb = pTest->cbGuard;
    pMem->aGuards[1].pv = pbAlloc + pTest->cbGuard + cbAligned;
    pMem->aGuards[1].cb = pTest->cbGuard;
    pMem->pvUser        = pbAlloc + pTest->cbGuard;
    // For 5000 bytes there are 8192 bytes of data pages and 904 bytes in the last one. With
    // alignment 1 the block starts at 4096 - 904 = 3192 and ends exactly at 8192, where the guard
    // begins. With alignment 16 the 904 becomes 912, the start is 3184, and 8 bytes lie between
    // the end and the guard. A size that fills whole pages needs no shift.
    if (!fHead && (cb & 4095))
        pMem->pvUser = (uint8_t *)pMem->pvUser + 4096 - RT_ALIGN_Z(cb & 4095, cbAlign);

    /* The guards hold a pattern and fault on any access. */
    for (unsigned iGuard = 0; iGuard < 2; iGuard++)
    {
        uint32_t *pu32 = (uint32_t *)pMem->aGuards[iGuard].pv;
        for (size_t i = 0; i < pMem->aGuards[iGuard].cb / sizeof(uint32_t); i++)
            pu32[i] = UINT32_C(0xdeadbeef);
    }
    // The pattern has to be written before this, as the guards cannot be written afterwards. The
    // guard size of 0x7000 is seven 4096-byte pages, so both guards begin and end on page
    // boundaries and no data page changes its protection.
    rc = RTMemProtect(pMem->aGuards[0].pv, pMem->aGuards[0].cb, RTMEM_PROT_NONE);
    if (RT_SUCCESS(rc))
    {
        rc = RTMemProtect(pMem->aGuards[1].pv, pMem->aGuards[1].cb, RTMEM_PROT_NONE);
        if (RT_FAILURE(rc))
            RTMemProtect(pMem->aGuards[0].pv, pMem->aGuards[0].cb, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
    }
    if (RT_FAILURE(rc))
    {
        RTMemPageFree(pMem->pvAlloc, pMem->cbAlloc);
        RTMemFree(pMem);
        return rc;
    }

    // Linked only once the protection has succeeded, so the list holds finished blocks and the
    // failure paths above never need to unlink one.
    RTCritSectEnter(&pTest->Lock);
    pMem->pNext = pTest->pGuardedMem;
    pTest->pGuardedMem = pMem;
    RTCritSectLeave(&pTest->Lock);
    *ppvUser = pMem->pvUser;
    return VINF_SUCCESS;
}

// Alignment 1 puts the last byte directly against the tail guard, so even an overrun by one byte
// faults. The price is that the returned pointer may be unaligned; use RTTestGuardedAlloc when
// alignment matters. The reason for a failure is lost, as null stands for all of them.
RTDECL(void *) RTTestGuardedAllocTail(RTTEST hTest, size_t cb) RT_NOEXCEPT
{
    void *pv = nullptr;
    return RT_SUCCESS(RTTestGuardedAlloc(hTest, cb, 1, false /*fHead*/, &pv)) ? pv : nullptr;
}

RTDECL(void *) RTTestGuardedAllocHead(RTTEST hTest, size_t cb) RT_NOEXCEPT
{
    void *pv = nullptr;
    return RT_SUCCESS(RTTestGuardedAlloc(hTest, cb, 1, true /*fHead*/, &pv)) ? pv : nullptr;
}

// The pointer must be exactly the one handed out; an address inside the block, a block of another
// instance or one already freed gives VERR_INVALID_POINTER. Null is accepted before the handle is
// even looked at.
RTDECL(int) RTTestGuardedFree(RTTEST hTest, void *pv) RT_NOEXCEPT
{
    if (!pv)
        return VINF_SUCCESS;
    RTTESTINT *pTest = nullptr;
    int const rc = rtTestResolve(hTest, &pTest);
    if (RT_FAILURE(rc))
        return rc;

    RTCritSectEnter(&pTest->Lock);
    // Walks the links themselves, not the records, so removing the head works like removing any
    // other entry, without a special case.
    RTTESTGUARDEDMEM **ppPrev = &pTest->pGuardedMem;
    while (*ppPrev && (*ppPrev)->pvUser != pv)
        ppPrev = &(*ppPrev)->pNext;
    RTTESTGUARDEDMEM *pMem = *ppPrev;
    if (pMem)
        *ppPrev = pMem->pNext;
    RTCritSectLeave(&pTest->Lock);
    if (!pMem)
        return VERR_INVALID_POINTER;
    // Runs outside the lock: once unlinked, the record cannot be found by another thread, so the
    // slower protection and page calls need not hold up sub-test changes.
    rtTestGuardedFreeOne(pMem);
    return VINF_SUCCESS;
}


/*
 * The default-instance forms.
 */

RTDECL(int) RTTestIPrintfV(RTTESTLVL enmLevel, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    return RTTestPrintfV(NIL_RTTEST, enmLevel, pszFormat, va);
}

// Calls the va_list form directly, because a va_list cannot be passed on through another "..."
// parameter list. The other variadic forms do the same.
RTDECL(int) RTTestIPrintf(RTTESTLVL enmLevel, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestPrintfV(NIL_RTTEST, enmLevel, pszFormat, va);
    va_end(va);
    return cch;
}

RTDECL(int) RTTestISub(const char *pszSubTest) RT_NOEXCEPT
{
    return RTTestSub(NIL_RTTEST, pszSubTest);
}

RTDECL(int) RTTestISubV(const char *pszSubTestFmt, va_list va) RT_NOEXCEPT
{
    return RTTestSubV(NIL_RTTEST, pszSubTestFmt, va);
}

RTDECL(int) RTTestISubF(const char *pszSubTestFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszSubTestFmt);
    int const cch = RTTestSubV(NIL_RTTEST, pszSubTestFmt, va);
    va_end(va);
    return cch;
}

RTDECL(int) RTTestISubDone(void) RT_NOEXCEPT
{
    return RTTestSubDone(NIL_RTTEST);
}

RTDECL(int) RTTestIPassedV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    return RTTestPassedV(NIL_RTTEST, pszFormat, va);
}

RTDECL(int) RTTestIPassed(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestPassedV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return cch;
}

RTDECL(int) RTTestIValue(const char *pszName, uint64_t u64Value, RTTESTUNIT enmUnit) RT_NOEXCEPT
{
    return RTTestValue(NIL_RTTEST, pszName, u64Value, enmUnit);
}

RTDECL(int) RTTestIValueV(uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt, va_list va) RT_NOEXCEPT
{
    return RTTestValueV(NIL_RTTEST, u64Value, enmUnit, pszNameFmt, va);
}

RTDECL(int) RTTestIValueF(uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTTestValueV(NIL_RTTEST, u64Value, enmUnit, pszNameFmt, va);
    va_end(va);
    return rc;
}

RTDECL(int) RTTestIErrorInc(void) RT_NOEXCEPT
{
    return RTTestErrorInc(NIL_RTTEST);
}

RTDECL(uint32_t) RTTestIErrorCount(void) RT_NOEXCEPT
{
    return RTTestErrorCount(NIL_RTTEST);
}

RTDECL(int) RTTestIFailedV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    return RTTestFailedV(NIL_RTTEST, pszFormat, va);
}

RTDECL(int) RTTestIFailed(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestFailedV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return cch;
}

// Hands rcRet back unchanged, whether or not the message could be printed, so a caller can record
// the failure and return its status in one statement.
RTDECL(int) RTTestIFailedRcV(int rcRet, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    RTTestFailedV(NIL_RTTEST, pszFormat, va);
    return rcRet;
}

RTDECL(int) RTTestIFailedRc(int rcRet, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    RTTestFailedV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return rcRet;
}

RTDECL(int) RTTestIFailureDetailsV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    return RTTestFailureDetailsV(NIL_RTTEST, pszFormat, va);
}

RTDECL(int) RTTestIFailureDetails(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTTestFailureDetailsV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return cch;
}

// The depth is kept per instance, so the matching restore must run while the same instance is this
// thread's default.
RTDECL(int) RTTestIDisableAssertions(void) RT_NOEXCEPT
{
    return RTTestDisableAssertions(NIL_RTTEST);
}

RTDECL(int) RTTestIRestoreAssertions(void) RT_NOEXCEPT
{
    return RTTestRestoreAssertions(NIL_RTTEST);
}
