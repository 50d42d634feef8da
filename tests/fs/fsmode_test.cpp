/*
 * Tests of file modes and object information records: the conversions
 * between the attribute and Unix halves of a mode, completion and the two
 * checks, the Windows file time conversions (saturating before 1677), the
 * record layout and the file-system type names.
 */
#include <gtest/gtest.h>

#include <nelk/fs.h>

#include "r3/fs-internal.h"

#include <stddef.h>
#include <string.h>

#include <set>
#include <string>

namespace {

struct FromDosCase
{
    RTFMODE     fIn;
    const char *pszName;
    RTFMODE     fExpected;
};

const FromDosCase g_aFromDos[] =
{
    /* Executable suffixes, any case, only as the last four bytes. */
    { RTFS_DOS_NT_NORMAL,                       "setup.EXE",  RTFS_DOS_NT_NORMAL | 0x81FF },
    { RTFS_DOS_ARCHIVED,                        "run.bat",    RTFS_DOS_ARCHIVED | 0x81FF },
    { RTFS_DOS_ARCHIVED,                        "x.Com",      RTFS_DOS_ARCHIVED | 0x81FF },
    { RTFS_DOS_ARCHIVED,                        "x.cmd",      RTFS_DOS_ARCHIVED | 0x81FF },
    { RTFS_DOS_ARCHIVED,                        "x.btm",      RTFS_DOS_ARCHIVED | 0x81FF },
    { RTFS_DOS_ARCHIVED,                        "a.exe.txt",  RTFS_DOS_ARCHIVED | 0x81B6 },
    { RTFS_DOS_ARCHIVED,                        ".exe",       RTFS_DOS_ARCHIVED | 0x81FF },
    { RTFS_DOS_ARCHIVED,                        "exe",        RTFS_DOS_ARCHIVED | 0x81B6 },
    { RTFS_DOS_ARCHIVED,                        "a.ex",       RTFS_DOS_ARCHIVED | 0x81B6 },
    { RTFS_DOS_ARCHIVED,                        NULL,         RTFS_DOS_ARCHIVED | 0x81B6 },
    /* Read-only drops the write bits; the old Unix half is dropped. */
    { RTFS_DOS_READONLY | 0x0FFF,               "f.txt",      RTFS_DOS_READONLY | 0x8124 },
    /* Directories: execute for all, never the suffix rule. */
    { RTFS_DOS_READONLY | RTFS_DOS_DIRECTORY,   "d",          RTFS_DOS_READONLY | RTFS_DOS_DIRECTORY | 0x416D },
    { RTFS_DOS_DIRECTORY,                       "d.exe",      RTFS_DOS_DIRECTORY | 0x41FF },
    /* Reparse points are symbolic links, directory or not. */
    { RTFS_DOS_NT_REPARSE_POINT | RTFS_DOS_DIRECTORY, "l",    RTFS_DOS_NT_REPARSE_POINT | RTFS_DOS_DIRECTORY | 0xA1FF },
    { RTFS_DOS_NT_REPARSE_POINT,                "l",          RTFS_DOS_NT_REPARSE_POINT | 0xA1B6 },
};

TEST(FsMode, FromDosAttribs)
{
    for (const FromDosCase &Case : g_aFromDos)
        EXPECT_EQ(rtFsModeFromDosAttribs(Case.fIn, Case.pszName, 0), Case.fExpected)
            << (Case.pszName ? Case.pszName : "(null)") << " " << std::hex << Case.fIn;
    /* An explicit name length cuts the name: "setup.exe" seen as "setup.ex". */
    EXPECT_EQ(rtFsModeFromDosAttribs(RTFS_DOS_NT_NORMAL, "setup.exe", 8), RTFS_DOS_NT_NORMAL | 0x81B6);
}

struct AddDosCase
{
    RTFMODE     fIn;
    const char *pszPath;
    RTFMODE     fExpected;
};

const AddDosCase g_aAddDos[] =
{
    { 0x8124,               "dir/.hidden",  0x8124 | RTFS_DOS_READONLY | RTFS_DOS_HIDDEN },
    { 0x81A4,               "dir/file",     0x81A4 | RTFS_DOS_NT_NORMAL },
    { 0x81A4,               NULL,           0x81A4 | RTFS_DOS_NT_NORMAL },
    { 0x81A4,               "C:\\x\\.cfg",  0x81A4 | RTFS_DOS_NT_NORMAL | RTFS_DOS_HIDDEN },
    { 0x41ED,               "d",            0x41ED | RTFS_DOS_DIRECTORY },
    { 0x416D | RTFS_DOS_ARCHIVED, "d",      0x416D | RTFS_DOS_DIRECTORY | RTFS_DOS_READONLY },
};

TEST(FsMode, AddDosAttribs)
{
    for (const AddDosCase &Case : g_aAddDos)
        EXPECT_EQ(rtFsModeAddDosAttribs(Case.fIn, Case.pszPath), Case.fExpected) << std::hex << Case.fIn;
}

struct CompleteCase
{
    RTFMODE     fIn;
    RTFMODE     fExpected;
    bool        fTyped;
    bool        fConsistent;
};

const CompleteCase g_aComplete[] =
{
    /* Nothing at all stays nothing and fails the typed check. */
    { 0,                                        0,                                          false, true },
    /* Only read-only: a read-only regular file. */
    { RTFS_DOS_READONLY,                        RTFS_DOS_READONLY | 0x8124,                 true,  true },
    /* Only Unix bits: attributes built. */
    { 0x81A4,                                   0x81A4 | RTFS_DOS_NT_NORMAL,                true,  true },
    { 0x41ED,                                   0x41ED | RTFS_DOS_DIRECTORY,                true,  true },
    /* Permissions only (no type) plus attributes: the type follows the directory attribute. */
    { 0x01ED | RTFS_DOS_DIRECTORY,              0x41ED | RTFS_DOS_DIRECTORY,                true,  true },
    { 0x01A4 | RTFS_DOS_ARCHIVED,               0x81A4 | RTFS_DOS_ARCHIVED,                 true,  true },
    /* A directory type gets the directory attribute. */
    { 0x41ED | RTFS_DOS_ARCHIVED,               0x41ED | RTFS_DOS_ARCHIVED | RTFS_DOS_DIRECTORY, true, true },
    /* A file type with the directory attribute disagrees. */
    { 0x81A4 | RTFS_DOS_DIRECTORY,              0x81A4 | RTFS_DOS_DIRECTORY,                false, false },
};

TEST(FsMode, CompleteAndCheck)
{
    for (const CompleteCase &Case : g_aComplete)
    {
        RTFMODE const fMode = rtFsModeComplete(Case.fIn, NULL, 0);
        EXPECT_EQ(fMode, Case.fExpected) << std::hex << Case.fIn;
        EXPECT_EQ(rtFsModeCheckTyped(fMode), Case.fTyped) << std::hex << Case.fIn;
        EXPECT_EQ(rtFsModeCheckConsistent(fMode), Case.fConsistent) << std::hex << Case.fIn;
    }
    /* A directory type without the attribute is consistent only once completed. */
    EXPECT_FALSE(rtFsModeCheckConsistent(0x41ED | RTFS_DOS_ARCHIVED));
    EXPECT_TRUE(rtFsModeCheckConsistent(RTFS_DOS_ARCHIVED | 0x1A4));
    EXPECT_FALSE(rtFsModeCheckTyped(RTFS_DOS_ARCHIVED | 0x1A4));
}

struct TimeCase
{
    uint64_t    uFileTime;
    int64_t     iNs;
};

const TimeCase g_aTimes[] =
{
    { UINT64_C(116444736000000000),     0 },                            /* 1970-01-01 */
    { UINT64_C(116444736000000001),     100 },
    { UINT64_C(116444735999999999),     -100 },
    { UINT64_C(130000000000000000),     INT64_C(1355526400000000000) }, /* 2012-12-14 */
    { 0,                                INT64_MIN },                    /* 1601: saturated, not 2185 */
    { UINT64_C(24000000000000000),      INT64_MIN },                    /* 1677-01-20: below the range */
    { UINT64_MAX,                       INT64_MAX },
    { UINT64_C(210000000000000000),     INT64_MAX },                    /* 2266: above the range */
    /* Times whose 100-ns count times 100 no longer fits 64 bits, but whose distance from 1970 does. */
    { UINT64_C(200000000000000000),     INT64_C(8355526400000000000) }, /* 2234-10-17 */
    { UINT64_C(208678456368547758),     INT64_C(9223372036854775800) }, /* the last one in the range */
    { UINT64_C(208678456368547759),     INT64_MAX },
    { UINT64_C(24211015631452242),      INT64_C(-9223372036854775800) },/* the first one in the range */
    { UINT64_C(24211015631452241),      INT64_MIN },
};

TEST(FsTime, FileTimeConversions)
{
    for (const TimeCase &Case : g_aTimes)
    {
        RTTIMESPEC Time;
        EXPECT_EQ(rtFsTimeSpecFromFileTime(&Time, Case.uFileTime)->i64NanosecondsRelativeToUnixEpoch, Case.iNs)
            << Case.uFileTime;
    }
    /* Writing truncates toward zero. */
    RTTIMESPEC Time;
    Time.i64NanosecondsRelativeToUnixEpoch = 199;
    EXPECT_EQ(rtFsTimeSpecToFileTime(&Time), UINT64_C(116444736000000001));
    Time.i64NanosecondsRelativeToUnixEpoch = -199;
    EXPECT_EQ(rtFsTimeSpecToFileTime(&Time), UINT64_C(116444735999999999));
    Time.i64NanosecondsRelativeToUnixEpoch = INT64_MIN;
    EXPECT_GT(rtFsTimeSpecToFileTime(&Time), UINT64_C(0));
    /* Round trip at 100 ns resolution. */
    rtFsTimeSpecFromFileTime(&Time, UINT64_C(133123456789012345));
    EXPECT_EQ(rtFsTimeSpecToFileTime(&Time), UINT64_C(133123456789012345));
}

TEST(FsInfo, Layout)
{
    EXPECT_EQ(offsetof(RTFSOBJINFO, cbAllocated), 8u);
    EXPECT_EQ(offsetof(RTFSOBJINFO, AccessTime), 16u);
    EXPECT_EQ(offsetof(RTFSOBJINFO, BirthTime), 40u);
    EXPECT_EQ(offsetof(RTFSOBJINFO, Attr.fMode), 48u);
    EXPECT_EQ(offsetof(RTFSOBJINFO, Attr.enmAdditional), 52u);
    EXPECT_EQ(offsetof(RTFSOBJINFO, Attr.u), 56u);
    EXPECT_EQ(sizeof(RTFSOBJATTRUNIXOWNER), 128u);
    EXPECT_EQ(offsetof(RTFSOBJATTRUNIX, INodeId), 16u);
}

TEST(FsTypeName, KnownAndUnknown)
{
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_UNKNOWN), "unknown");
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_KIVOSHF), "kivoshf");
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_NTFS), "ntfs");
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_JFS), "jfs");
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_END), "end");

    const char *apsz[5];
    for (int i = 0; i < 5; i++)
        apsz[i] = RTFsTypeName((RTFSTYPE)(100 + i));
    EXPECT_STREQ(apsz[1], "type=101");
    EXPECT_STREQ(apsz[3], "type=103");
    /* Four buffers in turn: the fifth call reuses the first one's. */
    EXPECT_EQ(apsz[4], apsz[0]);
    EXPECT_STREQ(apsz[0], "type=104");
    std::set<const char *> Distinct(apsz, apsz + 4);
    EXPECT_EQ(Distinct.size(), 4u);
    EXPECT_STREQ(RTFsTypeName((RTFSTYPE)-1), "type=-1");
}

} /* namespace */
