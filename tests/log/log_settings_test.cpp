/*
 * Logger records and settings strings: creation and destruction paths, the
 * group-settings, flags and destinations parsers as tables of input and
 * resulting words, and the three printers.
 */
#include <gtest/gtest.h>

#include <nelk/log.h>
#include <nelk/err.h>

#include "common/log/log-internal.h"

#include <string>

namespace {

// The names overlap on purpose for the matcher: DRV is the start of DRV_X, X is the end of it, and
// X1Y1000 has a 1 before its final 1000. The expected words in the tables follow this order, so a
// name inserted here shifts them.
const char * const g_apszGroups[] = { "DEFAULT", "DEV_E1000", "X1Y1000", "DRV", "DRV_X", "X", "DEV_PCI" };
constexpr unsigned g_cGroups = sizeof(g_apszGroups) / sizeof(g_apszGroups[0]);

// Creates a logger with the groups above and no destination, so the tests can change its words
// without output. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value; a failed creation therefore returns null. The caller destroys the logger.
PRTLOGGER createQuiet(uint32_t fFlags = 0)
{
    PRTLOGGER pLogger = nullptr;
    EXPECT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, fFlags, nullptr, nullptr, g_cGroups, g_apszGroups, 0, nullptr));
    return pLogger;
}

} // namespace

// The offsets are fixed numbers because the ring-0 form is laid out by them: a logger with one
// group has its internal part at 49,188 + 4 = 49,192. The ring-0 internal part is 96 bytes long,
// so its group counters start where pfnPhase lies in the process form.
TEST(LogCreate, Layout)
{
    EXPECT_EQ(49188u, RT_UOFFSETOF(RTLOGGER, afGroups));
    EXPECT_EQ(4240u, sizeof(RTLOGGERINTERNAL));
    EXPECT_EQ(96u, RT_UOFFSETOF(RTLOGGERINTERNAL, pfnPhase));
}

TEST(LogCreate, FreshLoggerState)
{
    // Restricted groups are requested so that the per-group entry counters exist for the check
    // below.
    PRTLOGGER pLogger = createQuiet(RTLOGFLAGS_RESTRICT_GROUPS);
    ASSERT_NE(nullptr, pLogger);
    EXPECT_EQ(RTLOGGER_MAGIC, pLogger->u32Magic);
    EXPECT_EQ(g_cGroups, pLogger->cGroups);
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    EXPECT_EQ(10u, pInt->uRevision);
    EXPECT_TRUE(pInt->fCreated);
    EXPECT_FALSE(pInt->fPendingPrefix);
    EXPECT_EQ(NIL_RTFILE, pInt->hFile);
    // The maximum values stand for "no limit"; a histsize or histtime of 0 is turned into the same
    // values.
    EXPECT_EQ(UINT64_MAX, pInt->cbHistoryFileMax);
    EXPECT_EQ(UINT32_MAX, pInt->cSecsHistoryTimeSlot);
    EXPECT_NE(nullptr, pInt->pacEntriesPerGroup);
    // With seven groups the group words end at 49,188 + 4 * 7 = 49,216, which is already a
    // multiple of 8; an even group count would end 4 bytes off one.
    EXPECT_EQ(0u, ((uintptr_t)pInt - (uintptr_t)pLogger) % 8);

    // Both setters return the previous value, so each call here checks what the one before it
    // stored: first the initial UINT32_MAX, then the 3.
    EXPECT_EQ(UINT32_MAX, RTLogSetGroupLimit(pLogger, 3));
    EXPECT_EQ(3u, RTLogSetGroupLimit(pLogger, 5));
    EXPECT_FALSE(RTLogSetBuffering(pLogger, true));
    EXPECT_TRUE(RTLogSetBuffering(pLogger, false));
    EXPECT_EQ(VINF_SUCCESS, RTLogDestroy(pLogger));
}

TEST(LogCreate, Failures)
{
    // The pointer starts as junk so that the null check after the failed call proves that the
    // creation function cleared it.
    PRTLOGGER pLogger = (PRTLOGGER)(uintptr_t)0x1234;
    char szErr[128] = "x";
    EXPECT_EQ(VERR_OUT_OF_RANGE, RTLogCreateEx(&pLogger, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 1048576, 0, 0,
                                                szErr, sizeof(szErr), nullptr));
    EXPECT_EQ(nullptr, pLogger);
    EXPECT_STREQ("unknown error", szErr);

    EXPECT_EQ(VERR_INVALID_PARAMETER, RTLogCreate(&pLogger, 0, nullptr, nullptr, 3, nullptr, 0, nullptr));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTLogCreate((PRTLOGGER *)(uintptr_t)16, 0, nullptr, nullptr, 0, nullptr, 0, nullptr));

    // The directory does not exist, so opening the file fails after the name has been formatted;
    // the message must hold the expanded name. The status itself is only tested for failure.
    int rc = RTLogCreateEx(&pLogger, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, szErr, sizeof(szErr),
                           "/nonexistent-dir-for-log/%s.log", "x");
    EXPECT_TRUE(RT_FAILURE(rc));
    EXPECT_EQ(nullptr, pLogger);
    EXPECT_STREQ("could not open file '/nonexistent-dir-for-log/x.log' (fOpen=0x382)", szErr);
}

TEST(LogCreate, Destroy)
{
    EXPECT_EQ(VINF_SUCCESS, RTLogDestroy(nullptr));
    EXPECT_EQ(VERR_INVALID_POINTER, RTLogDestroy((PRTLOGGER)(uintptr_t)0x10));
    PRTLOGGER pLogger = createQuiet();
    // A wrong magic must be refused before anything is freed, because the test goes on to restore
    // the magic and destroy the same logger.
    pLogger->u32Magic = 0x12345678;
    EXPECT_EQ(VERR_INVALID_MAGIC, RTLogDestroy(pLogger));
    EXPECT_EQ(VERR_INVALID_MAGIC, RTLogSetCustomPrefixCallback(pLogger, nullptr, nullptr));
    pLogger->u32Magic = RTLOGGER_MAGIC;
    EXPECT_EQ(VINF_SUCCESS, RTLogDestroy(pLogger));
}

TEST(LogCreate, RevisionMismatchIsNotEntered)
{
    PRTLOGGER pLogger = createQuiet();
    // Any revision other than the expected 10 has to keep the functions out of the internal part.
    // The right value is put back afterwards, as the logger could not be destroyed otherwise.
    pLogger->pInt->uRevision = 9;
    EXPECT_EQ(VERR_LOG_REVISION_MISMATCH, RTLogDestroy(pLogger));
    EXPECT_EQ(UINT32_MAX, RTLogSetGroupLimit(pLogger, 1));
    pLogger->pInt->uRevision = 10;
    EXPECT_EQ(VINF_SUCCESS, RTLogDestroy(pLogger));
}

/*
 * Group settings.
 */

struct GroupCase
{
    const char *pszSettings;
    // Written to all group words before the string is parsed, so that rows with a minus can show
    // which bits are cleared and which stay.
    uint32_t    fInitial;
    uint32_t    afExpect[g_cGroups];
};

// A bare name sets 0x11 and a minus clears the same bits: 0xff without 0x11 is 0xee. Flags after a
// dot replace that default and add up, so "x.e.l.f" is 0x15 | 0x20 | 0x02 = 0x37, while "=" gives
// the whole word and overrides flags before it. An unknown flag ends the item but keeps what came
// earlier: "x.f.bogus" leaves 2, "x.bogus.f" leaves 0.
TEST(LogGroupSettings, Table)
{
    // Names match in full and without regard to case, so "drv" does not touch DRV_X. "*1000" is
    // expected to miss X1Y1000: the star stops at the first 1, and the Y after it does not match.
    // Items are applied from left to right, which is why "all -dev_*" ends with the two device
    // groups off.
    static const GroupCase s_aCases[] =
    {
        { "all",                0,          { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11 } },
        { "-all",               0xff,       { 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee } },
        { "+all=~0",            0,          { UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX } },
        { "ALL.e",              0,          { 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15 } },
        { "dev_*",              0,          { 0, 0x11, 0, 0, 0, 0, 0x11 } },
        { "*1000",              0,          { 0, 0x11, 0, 0, 0, 0, 0 } },
        { "drv",                0,          { 0, 0, 0, 0x11, 0, 0, 0 } },
        { "dev_e1000.e.l2",     0,          { 0, 0x35, 0, 0, 0, 0, 0 } },
        { "dev_e1000.l3=4",     0,          { 0, 4, 0, 0, 0, 0, 0 } },
        { "dev_e1000=0x30",     0,          { 0, 0x30, 0, 0, 0, 0, 0 } },
        { "x.bogus.f",          0,          { 0, 0, 0, 0, 0, 0, 0 } },
        { "x.f.bogus",          0,          { 0, 0, 0, 0, 0, 2, 0 } },
        { "x.e.l.f",            0,          { 0, 0, 0, 0, 0, 0x37, 0 } },
        { "x.e.f",              0,          { 0, 0, 0, 0, 0, 0x17, 0 } },
        { "x.level12.restrict", 0,          { 0, 0, 0, 0, 0, 0x40008000, 0 } },
        { "x.l1x",              0,          { 0, 0, 0, 0, 0, 0, 0 } },
        { "drv -drv",           0,          { 0, 0, 0, 0, 0, 0, 0 } },
        { "drv;x",              0,          { 0, 0, 0, 0, 0, 0, 0 } },   /* ";" belongs to the item */
        { "drv ;x",             0,          { 0, 0, 0, 0x11, 0, 0x11, 0 } },
        { "-drv;x",             0x11,       { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11 } },
        { "all -dev_*",         0,          { 0x11, 0, 0x11, 0x11, 0x11, 0x11, 0 } },
        { "unknown_group",      0,          { 0, 0, 0, 0, 0, 0, 0 } },
        { "",                   0,          { 0, 0, 0, 0, 0, 0, 0 } },
        { "  + - ;",            0,          { 0, 0, 0, 0, 0, 0, 0 } },
        { "allx",               0,          { 0, 0, 0, 0, 0, 0, 0 } },
        { "d*_x",               0,          { 0, 0, 0, 0, 0x11, 0, 0 } },
        { "dev_e1000**",        0,          { 0, 0x11, 0, 0, 0, 0, 0 } },
    };
    PRTLOGGER pLogger = createQuiet();
    for (const GroupCase &Case : s_aCases)
    {
        // One logger serves all rows, so the words left by the previous row have to be overwritten
        // first.
        for (unsigned i = 0; i < g_cGroups; i++)
            pLogger->afGroups[i] = Case.fInitial;
        // Unknown groups and flags still return success; a mistyped setting shows only in the
        // group words.
        EXPECT_EQ(VINF_SUCCESS, RTLogGroupSettings(pLogger, Case.pszSettings)) << Case.pszSettings;
        for (unsigned i = 0; i < g_cGroups; i++)
            EXPECT_EQ(Case.afExpect[i], pLogger->afGroups[i]) << Case.pszSettings << " group " << g_apszGroups[i];
    }
    RTLogDestroy(pLogger);
}

// Equal words in all groups collapse into "all"; otherwise groups with 0 are left out. 0x11 prints
// as the bare name, and a word the flag names cannot express prints as hex.
TEST(LogGroupSettings, Printer)
{
    // A name and its flags are each written whole or not at all. In 13 bytes "DEV_E1000" leaves 4,
    // too few for ".e.f" and the terminator. A hex value needs room for the widest 32-bit number:
    // after "all", "=0x", eight digits and the terminator take 12 bytes, so 15 bytes succeed and
    // 14 do not, although "all=0x40" is shorter.
    static const struct { uint32_t afGroups[g_cGroups]; size_t cbBuf; int rc; const char *pszExpect; } s_aCases[] =
    {
        { { 0, 0, 0, 0, 0, 0, 0 },                  64, VINF_SUCCESS,         "all=0x0" },
        { { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11 }, 64, VINF_SUCCESS,     "all" },
        { { 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33 }, 64, VINF_SUCCESS,     "all.e.l.f" },
        { { 0, 0x13, 0, 0x11, 0, 0x33, 0x40 },      64, VINF_SUCCESS,         "DEV_E1000.e.f DRV X.e.l.f DEV_PCI=0x40" },
        { { 0, 0x13, 0, 0x11, 0, 0x33, 0x40 },      13, VERR_BUFFER_OVERFLOW, "DEV_E1000" },
        { { 0, 0x13, 0, 0x11, 0, 0x33, 0x40 },      15, VERR_BUFFER_OVERFLOW, "DEV_E1000.e.f" },
        { { 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40 }, 14, VERR_BUFFER_OVERFLOW, "all" },
        { { 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40 }, 15, VINF_SUCCESS,     "all=0x40" },
        { { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11 }, 3,  VERR_BUFFER_OVERFLOW, "" },
    };
    PRTLOGGER pLogger = createQuiet();
    for (const auto &Case : s_aCases)
    {
        for (unsigned i = 0; i < g_cGroups; i++)
            pLogger->afGroups[i] = Case.afGroups[i];
        char szBuf[64];
        // The filler makes a missing terminator visible, since the comparison would then run on
        // into the z characters.
        memset(szBuf, 'z', sizeof(szBuf));
        EXPECT_EQ(Case.rc, RTLogGetGroupSettings(pLogger, szBuf, Case.cbBuf)) << Case.pszExpect;
        EXPECT_STREQ(Case.pszExpect, szBuf);
    }
    // With a size of 0 there is no room even for the terminator, so the byte must stay untouched.
    char ch = 'q';
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTLogGetGroupSettings(pLogger, &ch, 0));
    EXPECT_EQ('q', ch);

    /* Printed texts parse back; "e" also sets warn. */
    for (unsigned i = 0; i < g_cGroups; i++)
        pLogger->afGroups[i] = 0;
    // The round trip is not exact: 0x13 was printed as ".e.f", but parsing that gives 0x13 | 0x04
    // = 0x17, and 0x33 becomes 0x37 in the same way.
    RTLogGroupSettings(pLogger, "DEV_E1000.e.f X.e.l.f");
    EXPECT_EQ(0x17u, pLogger->afGroups[1]);
    EXPECT_EQ(0x37u, pLogger->afGroups[5]);
    RTLogDestroy(pLogger);
}

/*
 * Flags.
 */

TEST(LogFlags, Table)
{
    // Keywords match as prefixes of the remaining text, so "bufferedx" counts as "buffered" and
    // "tsthread" as two flags. A longer keyword must therefore be tried before its own beginning,
    // or "flagno" would be taken for "flag". Negations toggle: "no-buffered" sets the flag again.
    // "enabled" is the inverse of the disabled bit, and here ";" does separate words, unlike in
    // group settings.
    static const struct { const char *pszFlags; uint32_t fInitial; uint32_t fExpect; } s_aCases[] =
    {
        { "+buffered",          0,      RTLOGFLAGS_BUFFERED },
        { "nobuffered",         0x2,    0 },
        { "-buffered",          0x2,    0 },
        { "!buffered",          0x2,    0 },
        { "~buffered",          0x2,    0 },
        { "unbuffered",         0x2,    0 },
        { "no-buffered",        0,      RTLOGFLAGS_BUFFERED },
        { "flagno",             0,      RTLOGFLAGS_PREFIX_FLAG_NO },
        { "flag",               0,      RTLOGFLAGS_PREFIX_FLAG },
        { "bufferedx",          0,      RTLOGFLAGS_BUFFERED },
        { "disabled",           0,      RTLOGFLAGS_DISABLED },
        { "enabled",            0x1,    0 },
        { "noenabled",          0,      RTLOGFLAGS_DISABLED },
        { "usecrlf append rel dec writethru flush", 0, 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 },
        { "uself;overwrite;abs;hex", 0xf0, 0 },
        { "writethrough",       0,      RTLOGFLAGS_WRITE_THROUGH },
        { "lockcnts cpuid pid groupno group tid thread custom", 0,
          0x8000 | 0x10000 | 0x20000 | 0x100000 | 0x200000 | 0x400000 | 0x800000 | 0x1000000 },
        { "timeprog time msprog tsc ts", 0, 0x4000000 | 0x8000000 | 0x10000000 | 0x20000000 | 0x40000000 },
        { "tsthread",           0,      RTLOGFLAGS_PREFIX_TS | RTLOGFLAGS_PREFIX_THREAD },
        { "bogus",              0,      0 },
        { "\t\r\n  ",           0x5,    0x5 },
        { "nono+notid",         RTLOGFLAGS_PREFIX_TID, 0 },
    };
    PRTLOGGER pLogger = createQuiet();
    for (const auto &Case : s_aCases)
    {
        pLogger->fFlags = Case.fInitial;
        EXPECT_EQ(VINF_SUCCESS, RTLogFlags(pLogger, Case.pszFlags));
        EXPECT_EQ(Case.fExpect, pLogger->fFlags) << Case.pszFlags;
    }
    RTLogDestroy(pLogger);
}

TEST(LogFlags, Printer)
{
    PRTLOGGER pLogger = createQuiet();
    char szBuf[512];
    // Two-way settings are printed in either state, so even a zero word gives text; the prefix
    // flags appear only when set.
    pLogger->fFlags = 0;
    EXPECT_EQ(VINF_SUCCESS, RTLogGetFlags(pLogger, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("enabled unbuffered uself overwrite abs hex", szBuf);

    // Both spellings of the write-through flag are keywords for one bit, so the printer writes
    // both.
    pLogger->fFlags = RTLOGFLAGS_WRITE_THROUGH | RTLOGFLAGS_DISABLED | RTLOGFLAGS_PREFIX_TS;
    EXPECT_EQ(VINF_SUCCESS, RTLogGetFlags(pLogger, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("disabled unbuffered uself overwrite abs hex writethru writethrough ts", szBuf);

    pLogger->fFlags = 0;
    // "enabled unbuffered" is 18 characters and fills 19 bytes with its terminator; the next word
    // is dropped whole. The complete text has 42 characters, so 43 bytes are just enough.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTLogGetFlags(pLogger, szBuf, 19));
    EXPECT_STREQ("enabled unbuffered", szBuf);
    EXPECT_EQ(VINF_SUCCESS, RTLogGetFlags(pLogger, szBuf, 43));
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTLogGetFlags(pLogger, szBuf, 42));
    RTLogDestroy(pLogger);
}

/*
 * Destinations.
 */

TEST(LogDestinations, Table)
{
    // A file name may contain blanks and runs until a separator followed by a whole keyword: "my
    // log.txt stdout" is split, "e.log stdoutx" is not. Blanks before such a keyword are dropped,
    // those at the end of the string stay. Ring-buffer sizes are raised to at least 4096, rounded
    // up to a multiple of 64 (5000 becomes 79 * 64 = 5056) and capped at 1 GiB; 0 selects 524,288.
    static const struct
    {
        const char *pszDest;
        int         rc;
        // Checked for failing rows too: parsing stops at the bad word, but what was set before it
        // remains, as with "stderr bogus stdout".
        uint32_t    fDest;
        const char *pszFile;
        uint32_t    cbRingBuf;
        uint32_t    cHistory;
    } s_aCases[] =
    {
        { "file=my log.txt stdout",     VINF_SUCCESS, RTLOGDEST_FILE | RTLOGDEST_STDOUT, "my log.txt", 0, 0 },
        { "file=a.log;stderr",          VINF_SUCCESS, RTLOGDEST_FILE | RTLOGDEST_STDERR, "a.log", 0, 0 },
        { "file:b.log  nostdout",       VINF_SUCCESS, RTLOGDEST_FILE, "b.log", 0, 0 },
        { "file=c d  ",                 VINF_SUCCESS, RTLOGDEST_FILE, "c d  ", 0, 0 },
        { "file=e.log stdoutx",         VINF_SUCCESS, RTLOGDEST_FILE, "e.log stdoutx", 0, 0 },
        { "file=f.log nofile",          VINF_SUCCESS, 0, "f.log", 0, 0 },
        { "file = g.log",               VINF_SUCCESS, RTLOGDEST_FILE, " g.log", 0, 0 },
        { "stdout stderr debugger com user", VINF_SUCCESS,
          RTLOGDEST_STDOUT | RTLOGDEST_STDERR | RTLOGDEST_DEBUGGER | RTLOGDEST_COM | RTLOGDEST_USER, "", 0, 0 },
        { "ringbuf=100",                VINF_SUCCESS, RTLOGDEST_RINGBUF, "", 4096, 0 },
        { "ringbuf=0",                  VINF_SUCCESS, RTLOGDEST_RINGBUF, "", 524288, 0 },
        { "ringbuf=5000",               VINF_SUCCESS, RTLOGDEST_RINGBUF, "", 5056, 0 },
        { "ringbuf=0x80000000",         VINF_SUCCESS, RTLOGDEST_RINGBUF, "", 1073741824, 0 },
        { "history=5",                  VINF_SUCCESS, 0, "", 0, 5 },
        { "history=0x10",               VINF_SUCCESS, 0, "", 0, 16 },
        { "history=1048576 stdout",     VINF_SUCCESS, 0, "", 0, 0 },
        { "history=abc",                VERR_NO_DIGITS, 0, "", 0, 0 },
        { "stdout=1",                   VERR_INVALID_PARAMETER, RTLOGDEST_STDOUT, "", 0, 0 },
        { "nofile=x",                   VERR_INVALID_PARAMETER, 0, "", 0, 0 },
        { "noringbuf=4096",             VERR_INVALID_PARAMETER, 0, "", 0, 0 },
        { "bogus",                      VERR_INVALID_PARAMETER, 0, "", 0, 0 },
        { "stderr bogus stdout",        VERR_INVALID_PARAMETER, RTLOGDEST_STDERR, "", 0, 0 },
        { "",                           VINF_SUCCESS, 0, "", 0, 0 },
    };
    for (const auto &Case : s_aCases)
    {
        PRTLOGGER pLogger = nullptr;
        /* Not created yet, so a ring-buffer size is only stored. */
        ASSERT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, 0, nullptr, nullptr, 0, nullptr, 0, nullptr));
        pLogger->pInt->fCreated = false;
        EXPECT_EQ(Case.rc, RTLogDestinations(pLogger, Case.pszDest)) << Case.pszDest;
        EXPECT_EQ(Case.fDest, pLogger->fDestFlags) << Case.pszDest;
        EXPECT_STREQ(Case.pszFile, pLogger->pInt->szFilename) << Case.pszDest;
        EXPECT_EQ(Case.cbRingBuf, pLogger->pInt->cbRingBuf) << Case.pszDest;
        EXPECT_EQ(Case.cHistory, pLogger->pInt->cHistory) << Case.pszDest;
        EXPECT_EQ(nullptr, pLogger->pInt->pszRingBuf);
        // Put back so that the logger is destroyed in the state in which creation left it.
        pLogger->pInt->fCreated = true;
        RTLogDestroy(pLogger);
    }
}

TEST(LogDestinations, HistoryDirAndLimits)
{
    PRTLOGGER pLogger = createQuiet();
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "histsize=1000 histtime=60"));
    EXPECT_EQ(1000u, pInt->cbHistoryFileMax);
    EXPECT_EQ(60u, pInt->cSecsHistoryTimeSlot);
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "histsize=0 histtime=0"));
    EXPECT_EQ(UINT64_MAX, pInt->cbHistoryFileMax);
    EXPECT_EQ(UINT32_MAX, pInt->cSecsHistoryTimeSlot);
    RTLogDestinations(pLogger, "history=4 histsize=5 histtime=6");
    /* "no" with a history keyword acts only when a value follows. */
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "nohistory nohistsize nohisttime"));
    EXPECT_EQ(4u, pInt->cHistory);
    // With a value present, "no" resets the setting and the number is not used: the count becomes
    // 0, not 1, and the two limits return to their maximum.
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "nohistory=1 nohistsize=1 nohisttime=1"));
    EXPECT_EQ(0u, pInt->cHistory);
    EXPECT_EQ(UINT64_MAX, pInt->cbHistoryFileMax);
    EXPECT_EQ(UINT32_MAX, pInt->cSecsHistoryTimeSlot);

    // The directory replaces the one in the file name already stored, keeping the last component,
    // and its trailing slashes are reduced to one.
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "file=/var/log/app.log dir=/tmp/logs//"));
    EXPECT_STREQ("/tmp/logs/app.log", pInt->szFilename);
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTLogDestinations(pLogger, "nodir=/x"));

    // The longest accepted name has 4,099 characters, which with the terminator makes 4,100 bytes;
    // one more character is out of range.
    std::string strLong = "file=" + std::string(4100, 'a');
    EXPECT_EQ(VERR_OUT_OF_RANGE, RTLogDestinations(pLogger, strLong.c_str()));
    std::string strMax = "file=" + std::string(4099, 'b');
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, strMax.c_str()));
    EXPECT_EQ(4099u, strlen(pInt->szFilename));
    // This relies on the 4,099-character name stored just before: the joined path would have 4,090
    // + 1 + 4,099 characters.
    std::string strDir = "dir=" + std::string(4090, 'c');
    EXPECT_EQ(VERR_OUT_OF_RANGE, RTLogDestinations(pLogger, strDir.c_str()));
    RTLogDestroy(pLogger);
}

TEST(LogDestinations, RingBufOnCreatedLogger)
{
    PRTLOGGER pLogger = createQuiet();
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    // On a created logger the buffer is allocated at once, here with the default size as no value
    // is given.
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "ringbuf"));
    ASSERT_NE(nullptr, pInt->pszRingBuf);
    EXPECT_EQ(524288u, pInt->cbRingBuf);
    EXPECT_STREQ("START RING BUF", pInt->pszRingBuf);
    // The end marker has 12 characters and a terminator, so 13 bytes put it at the very end of the
    // buffer.
    EXPECT_STREQ("END RING BUF", pInt->pszRingBuf + 524288 - 13);
    EXPECT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "ringbuf=8192"));
    EXPECT_EQ(8192u, pInt->cbRingBuf);
    // Resizing starts afresh: the write position is 16 bytes in, behind the start marker, which
    // takes 15 bytes with its terminator. The buffer pointer has to be read again after a resize.
    EXPECT_EQ(pInt->pszRingBuf + 16, pInt->pchRingBufCur);
    RTLogDestroy(pLogger);
}

TEST(LogDestinations, Printer)
{
    PRTLOGGER pLogger = createQuiet();
    char szBuf[256];
    EXPECT_EQ(VINF_SUCCESS, RTLogGetDestinations(pLogger, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("", szBuf);
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTLogGetDestinations(pLogger, szBuf, 0));

    // Marked as not created so that the settings are only stored, without a ring buffer being
    // allocated.
    pLogger->pInt->fCreated = false;
    RTLogDestinations(pLogger, "user stdout com file=x.log history=3 histsize=100 histtime=60 ringbuf=4096");
    EXPECT_EQ(VINF_SUCCESS, RTLogGetDestinations(pLogger, szBuf, sizeof(szBuf)));
    // The printer uses its own fixed order, not that of the input, and writes the ring-buffer size
    // in hex.
    EXPECT_STREQ("stdout com user file=x.log history=3 histsize=100 histtime=60 ringbuf=0x1000", szBuf);
    // Unlike the group and flag printers, this one cuts inside an item: 19 characters and the
    // terminator fill the 20 bytes.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTLogGetDestinations(pLogger, szBuf, 20));
    EXPECT_STREQ("stdout com user fil", szBuf);

    // The history values are still stored, but without the file destination they are not printed.
    // A ring buffer of the default size prints as the bare keyword.
    pLogger->fDestFlags = RTLOGDEST_RINGBUF;
    pLogger->pInt->cbRingBuf = 524288;
    EXPECT_EQ(VINF_SUCCESS, RTLogGetDestinations(pLogger, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("ringbuf", szBuf);
    pLogger->fDestFlags = RTLOGDEST_RINGBUF | RTLOGDEST_STDERR;
    EXPECT_EQ(VINF_SUCCESS, RTLogGetDestinations(pLogger, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("stderr ringbuf", szBuf);
    pLogger->pInt->fCreated = true;
    RTLogDestroy(pLogger);
}
