/*
 * The test framework: a test instance (RTTEST) with a name, an error count,
 * a sequence of named sub-tests, measured values with units and guarded
 * memory blocks for overrun tests.  Everything goes to the console (standard
 * output), every line prefixed with the test's name and filtered by an output
 * level; when a test driver asks for it (a pipe or file given directly or
 * through NELK_TEST_PIPE / NELK_TEST_FILE), the results also go out as an XML
 * stream.  A test program calls RTTestInitAndCreate, runs sub-tests, and
 * returns RTTestSummaryAndDestroy's result as its exit code (0 success,
 * 1 failure, 3 initialisation failed, 4 skipped).
 *
 * Every operation taking an instance accepts NULL for the calling thread's
 * default instance (RTTestDestroy and RTTestSetDefault excepted); the RTTestI
 * family passes NULL.
 */
#ifndef NELK_TEST_H
#define NELK_TEST_H

#include <nelk/types.h>
#include <stdarg.h>

RT_C_DECLS_BEGIN

/** A test instance. */
typedef struct RTTESTINT   *RTTEST;
typedef RTTEST             *PRTTEST;
#define NIL_RTTEST          ((RTTEST)0)

/** Output levels: a message is printed when its level is at most the instance's maximum. */
typedef enum RTTESTLVL
{
    RTTESTLVL_INVALID = 0,
    /** Banner and summary. */
    RTTESTLVL_ALWAYS,
    /** Failures, their details and skip reasons. */
    RTTESTLVL_FAILURE,
    /** One result line per sub-test. */
    RTTESTLVL_SUB_TEST,
    /** Pass and skip notes (the default maximum). */
    RTTESTLVL_INFO,
    /** Sub-test start lines. */
    RTTESTLVL_DEBUG,
    RTTESTLVL_END,
    RTTESTLVL_32BIT_HACK = 0x7fffffff
} RTTESTLVL;

/** Units of measured values. */
typedef enum RTTESTUNIT
{
    RTTESTUNIT_INVALID = 0,
    RTTESTUNIT_PCT,
    RTTESTUNIT_BYTES,
    RTTESTUNIT_BYTES_PER_SEC,
    RTTESTUNIT_KILOBYTES,
    RTTESTUNIT_KILOBYTES_PER_SEC,
    RTTESTUNIT_MEGABYTES,
    RTTESTUNIT_MEGABYTES_PER_SEC,
    RTTESTUNIT_PACKETS,
    RTTESTUNIT_PACKETS_PER_SEC,
    RTTESTUNIT_FRAMES,
    RTTESTUNIT_FRAMES_PER_SEC,
    RTTESTUNIT_OCCURRENCES,
    RTTESTUNIT_OCCURRENCES_PER_SEC,
    RTTESTUNIT_CALLS,
    RTTESTUNIT_CALLS_PER_SEC,
    RTTESTUNIT_ROUND_TRIP,
    RTTESTUNIT_SECS,
    RTTESTUNIT_MS,
    RTTESTUNIT_NS,
    RTTESTUNIT_NS_PER_CALL,
    RTTESTUNIT_NS_PER_FRAME,
    RTTESTUNIT_NS_PER_OCCURRENCE,
    RTTESTUNIT_NS_PER_PACKET,
    RTTESTUNIT_NS_PER_ROUND_TRIP,
    RTTESTUNIT_INSTRS,
    RTTESTUNIT_INSTRS_PER_SEC,
    RTTESTUNIT_NONE,
    RTTESTUNIT_PP1K,
    RTTESTUNIT_PP10K,
    RTTESTUNIT_PPM,
    RTTESTUNIT_PPB,
    RTTESTUNIT_END,
    RTTESTUNIT_32BIT_HACK = 0x7fffffff
} RTTESTUNIT;

/** @name RTTestCreateEx flags.
 * @{ */
/** Consult the environment (maximum level, pipe, file, omit top element). */
#define RTTEST_C_USE_ENV                    0x00000001U
/** Omit the top-level XML Test element. */
#define RTTEST_C_XML_OMIT_TOP_TEST          0x00000002U
/** Delay the top-level XML Test element until the first sub-test starts. */
#define RTTEST_C_XML_DELAY_TOP_TEST         0x00000004U
/** Do not make the instance the thread's default. */
#define RTTEST_C_NO_TLS                     0x00000008U
/** No XML output at all. */
#define RTTEST_C_NO_XML_REPORTING           0x00000010U
/** Accepted and without effect. */
#define RTTEST_C_RESERVED_20                0x00000020U
#define RTTEST_C_VALID_MASK                 0x0000003fU
/** @} */

/** Creation and end. */
RTDECL(int)  RTTestCreateEx(const char *pszTest, uint32_t fFlags, RTTESTLVL enmMaxLevel, intptr_t hNativeTestPipe,
                            const char *pszXmlFile, PRTTEST phTest) RT_NOEXCEPT;
RTDECL(int)  RTTestCreate(const char *pszTest, PRTTEST phTest) RT_NOEXCEPT;
RTDECL(int)  RTTestCreateChild(const char *pszTest, PRTTEST phTest) RT_NOEXCEPT;
RTDECL(int)  RTTestInitAndCreate(const char *pszTest, PRTTEST phTest) RT_NOEXCEPT;
RTDECL(int)  RTTestInitExAndCreate(int cArgs, char ***ppapszArgs, uint32_t fRtInit, const char *pszTest,
                                   PRTTEST phTest) RT_NOEXCEPT;
RTDECL(int)  RTTestDestroy(RTTEST hTest) RT_NOEXCEPT;
RTDECL(int)  RTTestSummaryAndDestroy(RTTEST hTest) RT_NOEXCEPT;
RTDECL(int)  RTTestSkipAndDestroy(RTTEST hTest, const char *pszReasonFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestSkipAndDestroyV(RTTEST hTest, const char *pszReasonFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestSetDefault(RTTEST hNewDefaultTest, PRTTEST phOldTest) RT_NOEXCEPT;
RTDECL(int)  RTTestChangeName(RTTEST hTest, const char *pszName) RT_NOEXCEPT;

/** Reporting. */
RTDECL(int)  RTTestPrintf(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestPrintfV(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestPrintfNl(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestPrintfNlV(RTTEST hTest, RTTESTLVL enmLevel, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestBanner(RTTEST hTest) RT_NOEXCEPT;
RTDECL(int)  RTTestSub(RTTEST hTest, const char *pszSubTest) RT_NOEXCEPT;
RTDECL(int)  RTTestSubF(RTTEST hTest, const char *pszSubTestFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestSubV(RTTEST hTest, const char *pszSubTestFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestSubDone(RTTEST hTest) RT_NOEXCEPT;
RTDECL(int)  RTTestPassed(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestPassedV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestSkipped(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestSkippedV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestFailed(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestFailedV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestFailureDetails(RTTEST hTest, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestFailureDetailsV(RTTEST hTest, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestValue(RTTEST hTest, const char *pszName, uint64_t u64Value, RTTESTUNIT enmUnit) RT_NOEXCEPT;
RTDECL(int)  RTTestValueF(RTTEST hTest, uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestValueV(RTTEST hTest, uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt,
                          va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestErrorInc(RTTEST hTest) RT_NOEXCEPT;
RTDECL(uint32_t) RTTestErrorCount(RTTEST hTest) RT_NOEXCEPT;
RTDECL(uint32_t) RTTestSubErrorCount(RTTEST hTest) RT_NOEXCEPT;
RTDECL(int)  RTTestDisableAssertions(RTTEST hTest) RT_NOEXCEPT;
RTDECL(int)  RTTestRestoreAssertions(RTTEST hTest) RT_NOEXCEPT;

/** Guarded memory: blocks touching an inaccessible guard at their end (or start). */
RTDECL(int)    RTTestGuardedAlloc(RTTEST hTest, size_t cb, uint32_t cbAlign, bool fHead, void **ppvUser) RT_NOEXCEPT;
RTDECL(void *) RTTestGuardedAllocTail(RTTEST hTest, size_t cb) RT_NOEXCEPT;
RTDECL(void *) RTTestGuardedAllocHead(RTTEST hTest, size_t cb) RT_NOEXCEPT;
RTDECL(int)    RTTestGuardedFree(RTTEST hTest, void *pv) RT_NOEXCEPT;

/** The default-instance forms. */
RTDECL(int)  RTTestIPrintf(RTTESTLVL enmLevel, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestIPrintfV(RTTESTLVL enmLevel, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestISub(const char *pszSubTest) RT_NOEXCEPT;
RTDECL(int)  RTTestISubF(const char *pszSubTestFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestISubV(const char *pszSubTestFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestISubDone(void) RT_NOEXCEPT;
RTDECL(int)  RTTestIPassed(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestIPassedV(const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestIValue(const char *pszName, uint64_t u64Value, RTTESTUNIT enmUnit) RT_NOEXCEPT;
RTDECL(int)  RTTestIValueF(uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestIValueV(uint64_t u64Value, RTTESTUNIT enmUnit, const char *pszNameFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestIErrorInc(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTTestIErrorCount(void) RT_NOEXCEPT;
RTDECL(int)  RTTestIFailed(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestIFailedV(const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestIFailedRc(int rcRet, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestIFailedRcV(int rcRet, const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestIFailureDetails(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)  RTTestIFailureDetailsV(const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTestIDisableAssertions(void) RT_NOEXCEPT;
RTDECL(int)  RTTestIRestoreAssertions(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_TEST_H */
