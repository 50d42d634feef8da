/*
 * Tests of the open-flag word: the check (forcing, validation, defaults),
 * the process-wide forced flags, and the two mode-string parsers.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/file.h>

#include "r3/fileio-internal.h"

namespace {

// One row for the check: the word handed in, the status wanted and the word wanted back. fExpected
// counts only when rcExpected is a success; failing rows carry 0 there and are held to fIn
// instead.
struct FlagCheckCase
{
    uint64_t    fIn;
    int         rcExpected;
    uint64_t    fExpected;
};

// A plain read, 1, comes back as 0x781: the empty action field is filled with 0x700 and the empty
// sharing field with 0x80. A field already set is left alone, so 0x101 gains just 0x80 and 0x741
// returns as it was. Some access is required: 0 fails, while RTFILE_OPEN_ATTR_READ alone passes as
// 0x10780. Sharing value 0x80 stands by itself and is refused when joined with 0x10, 0x40 or 0x70.
const FlagCheckCase g_aFlagCheckCases[] =
{
    /* Access. */
    { 0,                                                    VERR_INVALID_PARAMETER, 0 },
    { RTFILE_OPEN_ATTR_READ,                                VINF_SUCCESS,           0x10780 },
    { RTFILE_OPEN_READ,                                     VINF_SUCCESS,           0x781 },
    { RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_APPEND,          VINF_SUCCESS,           0x787 },
    /* Reserved bits, bits 32 to 63 dropped, create mode and bit 29 kept. */
    { 0x8 | RTFILE_OPEN_READ,                               VERR_INVALID_PARAMETER, 0 },
    { 0x4000 | RTFILE_OPEN_READ,                            VERR_INVALID_PARAMETER, 0 },
    { 0x40000000 | RTFILE_OPEN_READ,                        VERR_INVALID_PARAMETER, 0 },
    { 0x80000000 | RTFILE_OPEN_READ,                        VERR_INVALID_PARAMETER, 0 },
    { UINT64_C(0x100000000) | RTFILE_OPEN_READ,             VINF_SUCCESS,           0x781 },
    { 0x18000382,                                           VINF_SUCCESS,           0x18000382 },
    { 0x20000000 | RTFILE_OPEN_READ,                        VINF_SUCCESS,           0x20000781 },
    /* Truncate needs write access. */
    { RTFILE_OPEN_READ | RTFILE_OPEN_TRUNCATE,              VERR_INVALID_PARAMETER, 0 },
    { RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_TRUNCATE,        VINF_SUCCESS,           0x1783 },
    /* Actions. */
    { 0x101,                                                VINF_SUCCESS,           0x181 },
    { 0x201,                                                VINF_SUCCESS,           0x281 },
    { 0x301,                                                VINF_SUCCESS,           0x381 },
    { 0x401,                                                VERR_INVALID_PARAMETER, 0 },
    { 0x501,                                                VERR_INVALID_PARAMETER, 0 },
    { 0x601,                                                VERR_INVALID_PARAMETER, 0 },
    { 0x701 | RTFILE_OPEN_NOT_CONTENT_INDEXED,              VERR_INVALID_PARAMETER, 0 },
    { 0x102 | RTFILE_OPEN_NOT_CONTENT_INDEXED,              VINF_SUCCESS,           0x982 },
    /* Sharing. */
    { 0x741,                                                VINF_SUCCESS,           0x741 },
    { 0x771,                                                VINF_SUCCESS,           0x771 },
    { 0x791,                                                VERR_INVALID_PARAMETER, 0 },
    { 0x7c1,                                                VERR_INVALID_PARAMETER, 0 },
    { 0x7f1,                                                VERR_INVALID_PARAMETER, 0 },
};

} // namespace

TEST(FileOpenFlags, CheckTable)
{
    for (const FlagCheckCase &Case : g_aFlagCheckCases)
    {
        // The check edits the word in place, so it works on a copy and the table row stays
        // available for comparison.
        uint64_t fOpen = Case.fIn;
        int const rc = rtFileOpenFlagsCheck(&fOpen);
        EXPECT_EQ(rc, Case.rcExpected) << std::hex << Case.fIn;
        if (RT_SUCCESS(Case.rcExpected))
        {
            EXPECT_EQ(fOpen, Case.fExpected) << std::hex << Case.fIn;
        }
        else
        {
            // A refused word must come back without partial defaults: 0x401 stays 0x401 and does
            // not gain the 0x80 for sharing.
            EXPECT_EQ(fOpen, Case.fIn) << "flags written back on failure " << std::hex << Case.fIn;
        }
    }
}

TEST(FileOpenFlags, ForcedFlags)
{
    // The first argument selects an access kind, the second holds bits to force on, the third bits
    // to force off. Access bits such as 0x1 and 0x10000 cannot be forced either way, and the kinds
    // 0 and 4 are refused even with a flag that is accepted below.
    EXPECT_EQ(RTFileSetForceFlags(RTFILE_OPEN_WRITE, 0x1, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileSetForceFlags(RTFILE_OPEN_WRITE, 0, 0x10000), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileSetForceFlags(0, 0x8000, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileSetForceFlags(4, 0x8000, 0), VERR_INVALID_PARAMETER);

    // The settings are kept per access kind, so forcing the same flag on for write and off for
    // read-write does not conflict.
    ASSERT_EQ(RTFileSetForceFlags(RTFILE_OPEN_WRITE, RTFILE_OPEN_WRITE_THROUGH, 0), VINF_SUCCESS);
    ASSERT_EQ(RTFileSetForceFlags(RTFILE_OPEN_READ_WRITE, 0, RTFILE_OPEN_WRITE_THROUGH), VINF_SUCCESS);
    uint64_t fWrite = RTFILE_OPEN_WRITE;
    uint64_t fRead = RTFILE_OPEN_READ | RTFILE_OPEN_WRITE_THROUGH;
    uint64_t fReadWrite = RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_WRITE_THROUGH;
    uint64_t fAttrOnly = RTFILE_OPEN_ATTR_WRITE;
    // The kind is matched on the exact access: read-write contains the write bit but follows its
    // own setting. For write, 0x2 gains the defaults 0x780 and the forced 0x8000, giving 0x8782;
    // for read-write, 0x8003 loses 0x8000 and ends as 0x783.
    EXPECT_EQ(rtFileOpenFlagsCheck(&fWrite), VINF_SUCCESS);
    EXPECT_EQ(rtFileOpenFlagsCheck(&fRead), VINF_SUCCESS);
    EXPECT_EQ(rtFileOpenFlagsCheck(&fReadWrite), VINF_SUCCESS);
    EXPECT_EQ(rtFileOpenFlagsCheck(&fAttrOnly), VINF_SUCCESS);
    EXPECT_EQ(fWrite, 0x8782u);         /* forced on */
    EXPECT_EQ(fRead, 0x8781u);          /* the read kind is untouched */
    EXPECT_EQ(fReadWrite, 0x783u);      /* forced off */
    EXPECT_EQ(fAttrOnly, 0x20780u);     /* no data access: no kind */

    // Forced flags outlive the test because they belong to the process. Left in place, they would
    // turn the 0x982 row of the check table into 0x8982 in a later run of that test.
    EXPECT_EQ(RTFileSetForceFlags(RTFILE_OPEN_WRITE, 0, 0), VINF_SUCCESS);
    EXPECT_EQ(RTFileSetForceFlags(RTFILE_OPEN_READ_WRITE, 0, 0), VINF_SUCCESS);
}

namespace {

// One row for the single-string parser; as above, fExpected is used only for rows that succeed.
struct ModeCase
{
    const char *pszMode;
    int         rcExpected;
    uint64_t    fExpected;
};

// One main letter picks action and access: "w" gives 0x1382, that is 0x300 to create, 0x1000 to
// truncate, 0x80 for sharing and 0x2 to write. A plus after the letter widens the access to 3, so
// "w+b" is 0x1383; repeated it adds nothing, and before the letter it has no effect. "b" and "t"
// change no bits. A second main letter is refused, so "wx" fails although "x" is valid by itself,
// and so is a string without one.
const ModeCase g_aModeCases[] =
{
    { "r",      VINF_SUCCESS,           0x781 },
    { "r+",     VINF_SUCCESS,           0x783 },
    { "rb+",    VINF_SUCCESS,           0x783 },
    { "rt",     VINF_SUCCESS,           0x781 },
    { "r++",    VINF_SUCCESS,           0x783 },
    { "+r",     VINF_SUCCESS,           0x781 },
    { "w",      VINF_SUCCESS,           0x1382 },
    { "w+b",    VINF_SUCCESS,           0x1383 },
    { "a",      VINF_SUCCESS,           0x186 },
    { "a+",     VINF_SUCCESS,           0x187 },
    { "c",      VINF_SUCCESS,           0x182 },
    { "c+",     VINF_SUCCESS,           0x183 },
    { "x",      VINF_SUCCESS,           0x282 },
    { "xb+",    VINF_SUCCESS,           0x283 },
    { "ra",     VERR_INVALID_PARAMETER, 0 },
    { "wx",     VERR_INVALID_PARAMETER, 0 },
    { "+",      VERR_INVALID_PARAMETER, 0 },
    { "b",      VERR_INVALID_PARAMETER, 0 },
    { "",       VERR_INVALID_PARAMETER, 0 },
    { "rq",     VERR_INVALID_PARAMETER, 0 },
};

// One row for the parser that takes access and disposition as separate strings.
struct ModeExCase
{
    const char *pszAccess;
    const char *pszDisposition;
    int         rcExpected;
    uint64_t    fExpected;
};

// The disposition is exactly two lower-case letters. "oe" gives 0x700, "oc" 0x100, "ce" 0x200 and
// "ca" 0x300; "ot" adds 0x1000 to 0x700, and "oa" adds the append bit 0x4 to 0x100, so "wb" with
// "oa" is 0x186. The parser does not apply the rules of rtFileOpenFlagsCheck: "r" with "ot"
// succeeds here, while the check refuses read with truncate. An access string of just "b" is
// accepted and sets no access bits, but an empty one is refused.
const ModeExCase g_aModeExCases[] =
{
    { "r",      "ot",   VINF_SUCCESS,           0x1781 },
    { "r",      "oe",   VINF_SUCCESS,           0x781 },
    { "rw",     "oc",   VINF_SUCCESS,           0x183 },
    { "r+",     "ca",   VINF_SUCCESS,           0x383 },
    { "w+",     "ce",   VINF_SUCCESS,           0x283 },
    { "wb",     "oa",   VINF_SUCCESS,           0x186 },
    { "+w",     "oe",   VINF_SUCCESS,           0x782 },
    { "b",      "oe",   VINF_SUCCESS,           0x780 },
    { "",       "oe",   VERR_INVALID_PARAMETER, 0 },
    { "x",      "oe",   VERR_INVALID_PARAMETER, 0 },
    { "r",      "OE",   VERR_INVALID_PARAMETER, 0 },
    { "r",      "o",    VERR_INVALID_PARAMETER, 0 },
    { "r",      "oex",  VERR_INVALID_PARAMETER, 0 },
};

} // namespace

TEST(FileModeStrings, ModeToFlagsTable)
{
    for (const ModeCase &Case : g_aModeCases)
    {
        // 0xdead is a marker: a failing parse must leave the output untouched, and a successful
        // one must replace the whole word.
        uint64_t fMode = 0xdead;
        EXPECT_EQ(RTFileModeToFlags(Case.pszMode, &fMode), Case.rcExpected) << Case.pszMode;
        EXPECT_EQ(fMode, RT_SUCCESS(Case.rcExpected) ? Case.fExpected : 0xdead) << Case.pszMode;
    }
    uint64_t fMode;
    EXPECT_EQ(RTFileModeToFlags(nullptr, &fMode), VERR_INVALID_POINTER);
    EXPECT_EQ(RTFileModeToFlags("r", nullptr), VERR_INVALID_POINTER);
    // An address this low is refused as a pointer with a status, not read as a string.
    EXPECT_EQ(RTFileModeToFlags((const char *)0x100, &fMode), VERR_INVALID_POINTER);
}

TEST(FileModeStrings, ModeToFlagsExTable)
{
    for (const ModeExCase &Case : g_aModeExCases)
    {
        uint64_t fMode = 0xdead;
        // A null sharing string is allowed, unlike the other pointers.
        EXPECT_EQ(RTFileModeToFlagsEx(Case.pszAccess, Case.pszDisposition, nullptr, &fMode), Case.rcExpected)
            << Case.pszAccess << " " << Case.pszDisposition;
        EXPECT_EQ(fMode, RT_SUCCESS(Case.rcExpected) ? Case.fExpected : 0xdead) << Case.pszAccess;
    }
    uint64_t fMode;
    EXPECT_EQ(RTFileModeToFlagsEx("r", "oe", "anything", &fMode), VINF_SUCCESS);    /* sharing is not used */
    EXPECT_EQ(RTFileModeToFlagsEx(nullptr, "oe", nullptr, &fMode), VERR_INVALID_POINTER);
    EXPECT_EQ(RTFileModeToFlagsEx("r", nullptr, nullptr, &fMode), VERR_INVALID_POINTER);
    EXPECT_EQ(RTFileModeToFlagsEx("r", "oe", nullptr, nullptr), VERR_INVALID_POINTER);
    // The sharing text is ignored, but its pointer is still validated when it is not null.
    EXPECT_EQ(RTFileModeToFlagsEx("r", "oe", (const char *)0x10, &fMode), VERR_INVALID_POINTER);
}
