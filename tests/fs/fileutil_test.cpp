/*
 * Tests of the file utilities: copies checked with cmp(1), comparisons,
 * progress reports (0 % to 100 %, small files without a step, sizes not
 * divisible by 100, a callback that stops the work), whole-file reads and
 * their ranges, file sizes by path, temporary names from templates, the
 * temporary-file opener and uniquely numbered directories.
 */
#include <gtest/gtest.h>

#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>

#include "file/file-testdir.h"
#include "fs/fs-testutil.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Exercises copying, comparing, whole-file reading, temporary names and numbered directories
// inside a directory made for each test. File contents mostly come from pattern, and results are
// checked by other means: cmp(1) for copies, memcmp for reads, stat for created names. Progress is
// observed by handing progressCallback a ProgressLog as its user pointer; it appends the
// percentages to aReports, which the test inspects after the call returns. A log with a lowered
// uStopAt makes the callback fail, and the running operation must then end with that status.
struct ProgressLog
{
    std::vector<unsigned> aReports;
    // 1000 lies above any percentage, so a log with the default never stops the work.
    unsigned uStopAt = 1000;
};

int progressCallback(unsigned uPercentage, void *pvUser)
{
    ProgressLog *pLog = (ProgressLog *)pvUser;
    pLog->aReports.push_back(uPercentage);
    // The test is for at least uStopAt, as reports may skip a value: with 50, a step from 49 to 51
    // still stops.
    return uPercentage >= pLog->uStopAt ? VERR_CANCELLED : VINF_SUCCESS;
}

// Byte i is i * 7 + i / 251, cut to 8 bits. The first term alone repeats every 256 bytes; the
// second shifts it, so byte 0 is 0 but byte 256 is 1793, cut to 1. Data landing at a wrong offset
// therefore tends to show up in a comparison.
std::string pattern(size_t cb)
{
    std::string str(cb, '\0');
    for (size_t i = 0; i < cb; i++)
        str[i] = (char)(i * 7 + i / 251);
    return str;
}

class FileUtil : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Dir.ok()); }
    bool sameByCmp(const std::string &str1, const std::string &str2)
    {
        std::string const strCmd = "cmp -s '" + str1 + "' '" + str2 + "'";
        // Zero means that cmp ran and found the files equal; a difference and a missing file both
        // give false.
        return system(strCmd.c_str()) == 0;
    }
    FileTestDir m_Dir;
};

TEST_F(FileUtil, CopyAndCompare)
{
    // The sizes cover an empty file, one with fewer bytes than percent steps, one that 100 does
    // not divide, and two larger ones. The last round leaves 600 KiB in src for the checks after
    // the loop.
    for (size_t cb : { (size_t)0, (size_t)50, (size_t)1050, (size_t)(256 << 10), (size_t)(600 << 10) })
    {
        std::string const strSrc = m_Dir.file("src"), strDst = m_Dir.file("dst");
        fsWriteFile(strSrc, pattern(cb));
        // The copy refuses an existing destination, so the one from the round before must go; in
        // the first round there is none and the failure does not matter.
        unlink(strDst.c_str());
        ProgressLog Log;
        ASSERT_EQ(RTFileCopyEx(strSrc.c_str(), strDst.c_str(), 0, progressCallback, &Log), VINF_SUCCESS) << cb;
        EXPECT_TRUE(sameByCmp(strSrc, strDst)) << cb;
        ASSERT_FALSE(Log.aReports.empty());
        EXPECT_EQ(Log.aReports.front(), 0u);
        EXPECT_EQ(Log.aReports.back(), 100u);
        // Reports may repeat but must not fall or pass 100.
        for (size_t i = 1; i < Log.aReports.size(); i++)
        {
            EXPECT_LE(Log.aReports[i - 1], Log.aReports[i]) << cb;
            EXPECT_LE(Log.aReports[i], 100u) << cb;
        }
        if (cb < 100)
        {
            EXPECT_EQ(Log.aReports.size(), 2u);     /* no step: 0 % and 100 % only */
        }

        ProgressLog CmpLog;
        EXPECT_EQ(RTFileCompareEx(strSrc.c_str(), strDst.c_str(), 0, progressCallback, &CmpLog), VINF_SUCCESS) << cb;
        EXPECT_EQ(CmpLog.aReports.back(), 100u);
        EXPECT_EQ(RTFileCompare(strSrc.c_str(), strDst.c_str()), VINF_SUCCESS);
        // An empty file has no last byte to change.
        if (cb)
        {
            std::string strOther = pattern(cb);
            // Changing just the final byte catches a comparison that stops short of the end.
            strOther[cb - 1] ^= 1;
            fsWriteFile(strDst, strOther);
            EXPECT_EQ(RTFileCompare(strSrc.c_str(), strDst.c_str()), VERR_NOT_EQUAL) << cb;
        }
    }
    /* Copying onto an existing destination fails in the open. */
    EXPECT_EQ(RTFileCopy(m_Dir.file("src").c_str(), m_Dir.file("dst").c_str()), VERR_ALREADY_EXISTS);
    /* Different sizes differ before any data is read. */
    fsWriteFile(m_Dir.file("short"), "abc");
    EXPECT_EQ(RTFileCompare(m_Dir.file("src").c_str(), m_Dir.file("short").c_str()), VERR_NOT_EQUAL);
    /* A callback failing at 50 % stops the copy with its status. */
    ProgressLog Stop;
    Stop.uStopAt = 50;
    // Without this the copy would fail in the open and never reach the callback.
    unlink(m_Dir.file("dst").c_str());
    EXPECT_EQ(RTFileCopyEx(m_Dir.file("src").c_str(), m_Dir.file("dst").c_str(), 0, progressCallback, &Stop),
              VERR_CANCELLED);
    // The last entry is the report that the callback refused; the closing 100 must not follow it.
    EXPECT_GE(Stop.aReports.back(), 50u);
    EXPECT_LT(Stop.aReports.back(), 100u);

    /* Bad arguments. */
    EXPECT_EQ(RTFileCopyEx("", "x", 0, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileCopyEx("x", "y", 4, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileCopyEx(NULL, "y", 0, NULL, NULL), VERR_INVALID_PARAMETER);
    // A null name gives a pointer status here, whereas the copy above calls it a bad parameter.
    EXPECT_EQ(RTFileCompareEx(NULL, "y", 0, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTFileCompareEx("x", "", 0, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileCompareEx("x", "y", 4, NULL, NULL), VERR_INVALID_PARAMETER);
    // Nil handles differ in the same way: a handle status from the comparison, a parameter status
    // from the copy.
    EXPECT_EQ(RTFileCompareByHandles(NIL_RTFILE, NIL_RTFILE), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileCopyByHandles(NIL_RTFILE, NIL_RTFILE), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileCopy(m_Dir.file("missing").c_str(), m_Dir.file("new").c_str()), VERR_FILE_NOT_FOUND);
}

TEST_F(FileUtil, CopyByHandlesKeepsSourcePosition)
{
    fsWriteFile(m_Dir.file("src"), pattern(5000));
    RTFILE hSrc, hDst;
    ASSERT_EQ(RTFileOpen(&hSrc, m_Dir.file("src").c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    ASSERT_EQ(RTFileOpen(&hDst, m_Dir.file("dst").c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE),
              VINF_SUCCESS);
    // The offset is not zero, so the checks can tell the cases apart: the copy must take the whole
    // file, not the part from 123 on, then put the source back at 123 and leave the destination at
    // its end, 5000.
    ASSERT_EQ(RTFileSeek(hSrc, 123, RTFILE_SEEK_FROM_START, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTFileCopyByHandles(hSrc, hDst), VINF_SUCCESS);
    EXPECT_EQ(RTFileTell(hSrc), 123u);
    EXPECT_EQ(RTFileTell(hDst), 5000u);
    RTFileClose(hDst);
    RTFileClose(hSrc);
    EXPECT_TRUE(sameByCmp(m_Dir.file("src"), m_Dir.file("dst")));
}

TEST_F(FileUtil, ReadAll)
{
    std::string const strData = pattern(70000);
    fsWriteFile(m_Dir.file("data"), strData);
    void *pv = NULL;
    size_t cb = 0;
    ASSERT_EQ(RTFileReadAll(m_Dir.file("data").c_str(), &pv, &cb), VINF_SUCCESS);
    ASSERT_EQ(cb, strData.size());
    EXPECT_EQ(memcmp(pv, strData.data(), cb), 0);
    // The data is preceded by a header: the 64-bit word 32 bytes before it holds the size, and the
    // one 8 bytes before it has all bits set. A pointer moved into the data would not have this in
    // front of it, so the free call needs the pointer as returned.
    EXPECT_EQ(((uint64_t *)pv)[-4], cb);
    EXPECT_EQ(((uint64_t *)pv)[-1], UINT64_MAX);
    RTFileReadAllFree(pv, cb);

    ASSERT_EQ(RTFileReadAllEx(m_Dir.file("data").c_str(), 100, 10, RTFILE_OPEN_DENY_WRITE, &pv, &cb), VINF_SUCCESS);
    ASSERT_EQ(cb, 10u);
    EXPECT_EQ(memcmp(pv, strData.data() + 100, 10), 0);
    RTFileReadAllFree(pv, cb);
    // An offset beyond the 70000 bytes is no error: the read succeeds with zero bytes, and the
    // result is still handed to the free function.
    ASSERT_EQ(RTFileReadAllEx(m_Dir.file("data").c_str(), 1000000, 10, 0, &pv, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 0u);
    RTFileReadAllFree(pv, cb);
    // The caller may choose the sharing, as with the deny flag above, but not pass the access
    // flag.
    EXPECT_EQ(RTFileReadAllEx(m_Dir.file("data").c_str(), 0, 10, RTFILE_OPEN_READ, &pv, &cb), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileReadAll(m_Dir.file("missing").c_str(), &pv, &cb), VERR_FILE_NOT_FOUND);
    RTFileReadAllFree(NULL, 0);
    // 0x20 is 32, the distance back to the first header word, so the header would start at address
    // 0. This call and the null one must return without reading it.
    RTFileReadAllFree((void *)(uintptr_t)0x20, 0);

    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, m_Dir.file("data").c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    // The position must not matter: the read covers the whole file and leaves the handle at 77.
    ASSERT_EQ(RTFileSeek(hFile, 77, RTFILE_SEEK_FROM_START, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTFileReadAllByHandle(hFile, &pv, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, strData.size());
    EXPECT_EQ(RTFileTell(hFile), 77u);
    RTFileReadAllFree(pv, cb);
    EXPECT_EQ(RTFileReadAllByHandleEx(hFile, 0, 1, 0x100, &pv, &cb), VERR_INVALID_PARAMETER);
    RTFileClose(hFile);

    uint64_t cbFile = 0;
    EXPECT_EQ(RTFileQuerySize(m_Dir.file("data").c_str(), &cbFile), VINF_SUCCESS);
    EXPECT_EQ(cbFile, strData.size());
    EXPECT_EQ(RTFileQuerySize(m_Dir.path().c_str(), &cbFile), VERR_IS_A_DIRECTORY);
    EXPECT_EQ(RTFileQuerySize(m_Dir.file("missing").c_str(), &cbFile), VERR_FILE_NOT_FOUND);
}

TEST_F(FileUtil, Templates)
{
    // offRun and cchRun give the run of X that is to be replaced. In XXXXa.XXXb it is the last
    // one, 3 characters from offset 6; the two X of XX.tmp are too few.
    struct { const char *pszName; int rc; size_t offRun; size_t cchRun; } const aCases[] =
    {
        { "fooXXXbar",      VINF_SUCCESS,           3, 3 },
        { "aXXXXXX",        VINF_SUCCESS,           1, 6 },
        { "XXXXa.XXXb",     VINF_SUCCESS,           6, 3 },
        { "XXXXXX.tmp",     VINF_SUCCESS,           0, 6 },
        { "XX.tmp",         VERR_INVALID_PARAMETER, 0, 0 },
        { "plain",          VERR_INVALID_PARAMETER, 0, 0 },
    };
    for (bool fDir : { false, true })
        for (const auto &Case : aCases)
        {
            std::string const strPrefix = m_Dir.path() + "/";
            char szTemplate[RTPATH_MAX];
            strcpy(szTemplate, (strPrefix + Case.pszName).c_str());
            int const rc = fDir ? RTDirCreateTemp(szTemplate, 0700) : RTFileCreateTemp(szTemplate, 0600);
            EXPECT_EQ(rc, Case.rc) << Case.pszName;
            if (RT_FAILURE(rc))
            {
                // On failure the template is emptied, so the unfilled pattern cannot be mistaken
                // for a created name.
                EXPECT_STREQ(szTemplate, "");
                continue;
            }
            std::string const strName = szTemplate + strPrefix.size();
            std::string const strIn = Case.pszName;
            EXPECT_EQ(strName.size(), strIn.size());
            // Text around the run must survive: for XXXXa.XXXb these two checks compare "XXXXa."
            // and "b", which shows that the earlier run was left alone.
            EXPECT_EQ(strName.substr(0, Case.offRun), strIn.substr(0, Case.offRun));
            EXPECT_EQ(strName.substr(Case.offRun + Case.cchRun), strIn.substr(Case.offRun + Case.cchRun));
            for (size_t i = Case.offRun; i < Case.offRun + Case.cchRun; i++)
                EXPECT_TRUE(strchr("0123456789abcdefghijklmnopqrstuvwxyz", strName[i])) << strName;
            // The name must exist afterwards and be of the requested kind, not merely be filled
            // in.
            struct stat St;
            ASSERT_EQ(stat(szTemplate, &St), 0);
            EXPECT_EQ(S_ISDIR(St.st_mode), fDir);
        }
    char szEmpty[4] = "";
    EXPECT_EQ(RTFileCreateTemp(szEmpty, 0600), VERR_INVALID_PARAMETER);
    char szSecure[32] = "fooXXXXXX";
    EXPECT_EQ(RTFileCreateTempSecure(szSecure), VERR_NOT_SUPPORTED);
    EXPECT_STREQ(szSecure, "");
    // The call before emptied the buffer, so the template has to be put back.
    strcpy(szSecure, "fooXXXXXX");
    EXPECT_EQ(RTDirCreateTempSecure(szSecure), VERR_NOT_SUPPORTED);
    EXPECT_STREQ(szSecure, "");
    /* A directory that does not exist ends the attempts at once. */
    char szMissing[RTPATH_MAX];
    strcpy(szMissing, m_Dir.file("missing/XXXXXX").c_str());
    EXPECT_EQ(RTDirCreateTemp(szMissing, 0700), VERR_PATH_NOT_FOUND);
    EXPECT_STREQ(szMissing, "");
}

TEST_F(FileUtil, OpenTemp)
{
    char szName[RTPATH_MAX] = "untouched";
    RTFILE hFile = (RTFILE)1234;
    // Open-or-create is refused here, and so is create without write access below; both must leave
    // the name buffer untouched.
    EXPECT_EQ(RTFileOpenTemp(&hFile, szName, sizeof(szName), RTFILE_OPEN_WRITE | RTFILE_OPEN_OPEN_CREATE),
              VERR_INVALID_FLAGS);
    EXPECT_EQ(RTFileOpenTemp(&hFile, szName, sizeof(szName), RTFILE_OPEN_READ | RTFILE_OPEN_CREATE), VERR_INVALID_FLAGS);
    EXPECT_STREQ(szName, "untouched");

    const char *pszOld = getenv("NELK_TMPDIR");
    // The value is copied because setenv may invalidate the string from getenv; later pszOld
    // serves just to tell set from unset.
    std::string const strOld = pszOld ? pszOld : "";
    setenv("NELK_TMPDIR", m_Dir.path().c_str(), 1);
    ASSERT_EQ(RTFileOpenTemp(&hFile, szName, sizeof(szName), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE
                             | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    std::string const strName = szName;
    // The name is 21 characters after the slash: 5 for the prefix, 4 for the suffix and 12 between
    // them.
    ASSERT_EQ(strName.size(), m_Dir.path().size() + 1 + 21);
    EXPECT_EQ(strName.substr(m_Dir.path().size() + 1, 5), "NELK-");
    EXPECT_EQ(strName.substr(strName.size() - 4), ".tmp");
    EXPECT_EQ(RTFileWrite(hFile, "x", 1, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    EXPECT_TRUE(RTFileExists(strName.c_str()));
    /* Too small a buffer for the name: emptied, nil handle. */
    char szSmall[8] = "x";
    EXPECT_EQ(RTFileOpenTemp(&hFile, szSmall, sizeof(szSmall), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE),
              VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szSmall, "");
    // Until this call hFile still held the handle closed above, so nil must come from the failed
    // open.
    EXPECT_EQ(hFile, NIL_RTFILE);
    if (pszOld)
        setenv("NELK_TMPDIR", strOld.c_str(), 1);
    else
        unsetenv("NELK_TMPDIR");
}

TEST_F(FileUtil, UniqueNumbered)
{
    std::string const strBase = m_Dir.file("run");
    char szPath[RTPATH_MAX];
    strcpy(szPath, strBase.c_str());
    // The buffer holds the wanted path on entry and the created one on return. The plain name is
    // still free, so no number is added.
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 3, '-'), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strBase);
    // Takes -000 to -019, which makes -020 the lowest free number.
    for (int i = 0; i < 20; i++)
    {
        char szNum[16];
        snprintf(szNum, sizeof(szNum), "-%03d", i);
        ASSERT_EQ(mkdir((strBase + szNum).c_str(), 0700), 0);
    }
    strcpy(szPath, strBase.c_str());
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 3, '-'), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strBase + "-020");
    strcpy(szPath, strBase.c_str());
    // A separator of 0 means none, so the two digits follow the name directly.
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 2, 0), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strBase + "00");

    strcpy(szPath, strBase.c_str());
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 0, '-'), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 64, '-'), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, 0, 0700, 3, '-'), VERR_BUFFER_OVERFLOW);
    // The separator, three digits and the terminator need 5 bytes beyond the base name; 4 is one
    // too few.
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, strBase.size() + 4, 0700, 3, '-'), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTDirCreateUniqueNumbered(NULL, 10, 0700, 3, '-'), VERR_INVALID_POINTER);
    strcpy(szPath, m_Dir.file("no/run").c_str());
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 3, '-'), VERR_PATH_NOT_FOUND);
    EXPECT_STREQ(szPath, "");
    /* One digit: 41 numbered tries; all ten numbers taken fails with the last status. */
    std::string const strOne = m_Dir.file("one");
    // The plain name has to be taken as well, or the call would succeed without trying a number.
    ASSERT_EQ(mkdir(strOne.c_str(), 0700), 0);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(mkdir((strOne + "_" + std::to_string(i)).c_str(), 0700), 0);
    strcpy(szPath, strOne.c_str());
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 1, '_'), VERR_ALREADY_EXISTS);
    EXPECT_STREQ(szPath, "");
}

} /* namespace */
