/*
 * The OS kind derived from version records, row by row of its table.
 */
#include <gtest/gtest.h>

#include "internal/initterm-win.h"

#include <cstring>

// A row holds the fields of a Windows version record and the kind number expected for them. The
// loop fills an OSVERSIONINFOEXW from it, passes that to rtR3WinOsTypeFromVersion and compares the
// result as an int. EXPECT_EQ does not stop the test, so one run reports all the rows that fail,
// with their input.
TEST(OsKind, FromVersionRecord)
{
    // Rows sit on both sides of a limit where one exists: on 4.10, build 1997 gives 0, 1998 gives
    // 4, 1999 and 2182 give 5, 2183 gives 6. On platform 2 the product type can split one version:
    // 6.1 is 109 for type 1 but 110 for types 2 and 3. Versions outside the known ones give 199
    // there, and 0 on the other platforms.
    static const struct { DWORD uPlatform, uMajor, uMinor, uBuild; BYTE bProduct; int iKind; } s_aCases[] =
    {
        /* Windows 9x: platform 1, major 4 only; builds in the low 16 bits. */
        { 1, 4,  0,  950,                1, 1 },
        { 1, 4,  0,  949,                1, 0 },
        { 1, 4,  0,  951,                1, 2 },
        { 1, 4,  0,  1080,               1, 2 },
        { 1, 4,  3,  1081,               1, 3 },
        { 1, 4,  0,  0x04000000 | 950,   1, 1 },
        { 1, 4,  10, 1998,               1, 4 },
        { 1, 4,  10, 1997,               1, 0 },
        { 1, 4,  10, 1999,               1, 5 },
        { 1, 4,  10, 2182,               1, 5 },
        { 1, 4,  10, 2183,               1, 6 },
        { 1, 4,  90, 3000,               1, 7 },
        { 1, 4,  50, 3000,               1, 0 },
        { 1, 5,  0,  950,                1, 0 },
        /* NT: platform 2. */
        { 2, 3,  51, 1057,               1, 101 },
        { 2, 4,  0,  1381,               1, 102 },
        { 2, 5,  0,  2195,               3, 103 },
        { 2, 5,  1,  2600,               1, 104 },
        { 2, 5,  2,  3790,               1, 106 },
        { 2, 6,  0,  6002,               1, 107 },
        { 2, 6,  0,  6002,               3, 108 },
        { 2, 6,  1,  7601,               1, 109 },
        { 2, 6,  1,  7601,               3, 110 },
        { 2, 6,  1,  7601,               2, 110 },
        { 2, 6,  2,  9200,               1, 111 },
        { 2, 6,  2,  9200,               3, 112 },
        { 2, 6,  3,  9600,               1, 113 },
        { 2, 6,  3,  9600,               3, 114 },
        { 2, 6,  4,  9841,               1, 115 },
        { 2, 10, 0,  19045,              1, 115 },
        { 2, 10, 0,  17763,              3, 116 },
        { 2, 11, 0,  22000,              1, 199 },
        { 2, 6,  5,  1,                  1, 199 },
        { 2, 3,  10, 528,                1, 199 },
        /* Other platforms. */
        { 0, 3,  10, 0,                  1, 0 },
        { 3, 10, 0,  0,                  1, 0 },
    };
    for (const auto &Case : s_aCases)
    {
        OSVERSIONINFOEXW Info;
        // Clears the fields that the table has no column for, so that no result depends on what
        // was on the stack.
        std::memset(&Info, 0, sizeof(Info));
        Info.dwOSVersionInfoSize = sizeof(Info);
        Info.dwPlatformId = Case.uPlatform;
        Info.dwMajorVersion = Case.uMajor;
        Info.dwMinorVersion = Case.uMinor;
        Info.dwBuildNumber = Case.uBuild;
        Info.wProductType = Case.bProduct;
        EXPECT_EQ((int)rtR3WinOsTypeFromVersion(&Info), Case.iKind)
            << Case.uPlatform << " " << Case.uMajor << "." << Case.uMinor << "." << Case.uBuild << " type " << (int)Case.bProduct;
    }
}
