/*
 * Bad input across the path, file and directory functions: NULL, empty,
 * 4,100-byte and invalid UTF-8 paths give statuses (or false), never a
 * crash.
 */
#include <gtest/gtest.h>

#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/fs.h>
#include <nelk/nt/ntpath.h>
#include <nelk/path.h>
#include <nelk/string.h>

#include <string.h>

#include <string>

namespace {

// Puts each bad path through the same chain of calls and judges most results by sign alone, since
// a failure status is negative and its exact value may differ from path to path. The checks are
// EXPECT_ ones, so a wrong answer does not hide those after it.
TEST(FsBadInput, Paths)
{
    // The array below borrows this string's buffer, so the string has to outlive the loop.
    std::string const strLong(4100, 'a');
    // The bytes 0xff, 0xfe and 0xfd cannot occur in valid UTF-8, and 0xc3 opens a two-byte
    // sequence that is cut off here behind a good drive prefix.
    const char *apszBad[] = { NULL, "", strLong.c_str(), "\xff\xfe\xfd", "C:\\\xc3" };
    for (const char *pszBad : apszBad)
    {
        SCOPED_TRACE(pszBad ? (strlen(pszBad) > 20 ? "long" : pszBad) : "NULL");
        RTFSOBJINFO Info;
        char szBuf[RTPATH_MAX];
        RTFMODE fMode;
        RTDIR hDir;
        RTFILE hFile;
        UNICODE_STRING NtName;
        HANDLE hRoot;
        uint32_t uSerial;
        RTFSTYPE enmType;
        RTFSPROPERTIES Props;
        RTFOFF cbTotal;
        void *pv;
        size_t cb;
        uint64_t cbFile;
        EXPECT_LT(RTPathQueryInfo(pszBad, &Info, RTFSOBJATTRADD_NOTHING), 0);
        EXPECT_LT(RTPathGetMode(pszBad, &fMode), 0);
        EXPECT_LT(RTPathSetTimes(pszBad, NULL, NULL, NULL, NULL), 0);
        EXPECT_LT(RTPathReal(pszBad, szBuf, sizeof(szBuf)), 0);
        int const rcAbs = RTPathAbs(pszBad, szBuf, sizeof(szBuf));   /* string work: bad UTF-8 passes through */
        EXPECT_TRUE(   rcAbs == VINF_SUCCESS || rcAbs == VERR_INVALID_POINTER || rcAbs == VERR_INVALID_PARAMETER
                    || rcAbs == VERR_FILENAME_TOO_LONG) << rcAbs;
        EXPECT_FALSE(RTPathExists(pszBad));
        EXPECT_FALSE(RTFileExists(pszBad));
        EXPECT_FALSE(RTDirExists(pszBad));
        EXPECT_LT(RTPathSetCurrent(pszBad), 0);
        EXPECT_LT(RTPathRename(pszBad, "x", 0), 0);
        EXPECT_LT(RTFileRename(pszBad, "x", 0), 0);
        EXPECT_LT(RTFileMove("x-does-not-exist", pszBad, 0), 0);
        EXPECT_LT(RTFileDelete(pszBad), 0);
        EXPECT_LT(RTDirOpen(&hDir, pszBad), 0);
        /* A long relative name is a valid filter on the current directory. */
        if (RT_SUCCESS(RTDirOpenFiltered(&hDir, pszBad, RTDIRFILTERTYPE_WINNT, 0)))
        {
            // Compares addresses, not text: the loop variable still holds the very pointer taken
            // from strLong.
            EXPECT_EQ(pszBad, strLong.c_str());
            RTDIRENTRY DirEntry;
            EXPECT_EQ(RTDirRead(hDir, &DirEntry, NULL), VERR_NO_MORE_FILES);
            EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
        }
        EXPECT_LT(RTDirCreate(pszBad, 0755, 0), 0);
        EXPECT_LT(RTDirCreateFullPath(pszBad, 0755), 0);
        EXPECT_LT(RTDirRemove(pszBad), 0);
        EXPECT_LT(RTDirRename(pszBad, "x", 0), 0);
        // Zero passes here, unlike in the calls around it, because removing a tree that does not
        // exist counts as success.
        EXPECT_LE(RTDirRemoveRecursive(pszBad, 0), 0);
        EXPECT_LT(RTFileOpen(&hFile, pszBad, RTFILE_OPEN_READ), 0);
        EXPECT_LT(RTNtPathFromWinUtf8(&NtName, &hRoot, pszBad), 0);
        EXPECT_LT(RTFsQuerySerial(pszBad, &uSerial), 0);
        EXPECT_LT(RTFsQueryType(pszBad, &enmType), 0);
        EXPECT_LT(RTFsQueryProperties(pszBad, &Props), 0);
        EXPECT_LT(RTFsQuerySizes(pszBad, &cbTotal, NULL, NULL, NULL), 0);
        EXPECT_LT(RTFileReadAll(pszBad, &pv, &cb), 0);
        EXPECT_LT(RTFileQuerySize(pszBad, &cbFile), 0);
        EXPECT_LT(RTFileCopy(pszBad, "x"), 0);
        EXPECT_LT(RTFileCompare(pszBad, "x"), 0);
        EXPECT_LE(RTPathIsSame(pszBad, "x"), 1);
        char *psz = RTPathAbsDup(pszBad);
        // A duplicate may come back only for paths under 10 bytes: the empty one and the two
        // ill-formed ones. NULL and the 4,100-byte path must give NULL. The pszBad test keeps
        // strlen away from NULL.
        EXPECT_TRUE(psz == NULL || (pszBad && strlen(pszBad) < 10));
        RTStrFree(psz);
    }
}

TEST(FsBadInput, HandlesAndBuffers)
{
    RTFSOBJINFO Info;
    EXPECT_EQ(RTFileQueryInfo((RTFILE)0x5555, &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileSetTimes((RTFILE)0x5555, NULL, NULL, NULL, NULL), VINF_SUCCESS);   /* nothing to set: no call */
    RTTIMESPEC Time = { 0 };
    // With one time given there is something to set, so the made-up handle is now noticed.
    EXPECT_LT(RTFileSetTimes((RTFILE)0x5555, &Time, NULL, NULL, NULL), 0);
    EXPECT_LT(RTFileSetMode((RTFILE)0x5555, RTFS_DOS_READONLY), 0);
    RTDIRENTRY Entry;
    // A local's address can be read but holds no directory record, which is a different error from
    // an address such as 0x10 below. RTDirClose reports VERR_INVALID_PARAMETER instead.
    EXPECT_EQ(RTDirRead((RTDIR)&Info, &Entry, NULL), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTDirRead((RTDIR)(uintptr_t)0x10, &Entry, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDirClose((RTDIR)&Info), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirClose(NIL_RTDIR), VERR_INVALID_PARAMETER);
    // Two bytes hold one character and the terminator, while "C:\x" alone needs five bytes.
    char szSmall[2];
    EXPECT_EQ(RTPathGetCurrent(szSmall, sizeof(szSmall)), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathReal("/tmp", szSmall, sizeof(szSmall)), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathAbs("C:\\x", szSmall, sizeof(szSmall)), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathTemp(szSmall, sizeof(szSmall)) < 0, true);
    EXPECT_EQ(RTNtPathClose((HANDLE)(intptr_t)0x5555), VERR_INVALID_HANDLE);
}

} /* namespace */
