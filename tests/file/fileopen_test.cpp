/*
 * Tests of opening and closing files: argument checks, the dispositions with
 * and without truncation, sharing between handles, the follow-up calls of an
 * open, formatted names, the null device, native handles, inheritance and
 * the forced write-through.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/file.h>

#include "r3/fileio-internal.h"
#include "file/file-testdir.h"
#include "../Platform/posix/file.h"

#include <windows.h>
#include <platform/faultinject.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Test files are made with a plain stream rather than the calls under test, so a broken open
// cannot spoil its own input. The stream closes on return, so the content is in place before the
// next open, and no handle of this kind stays behind to disturb the sharing checks.
void writeFile(const std::string &strPath, const std::string &strContent)
{
    std::ofstream Out(strPath, std::ios::binary | std::ios::trunc);
    Out << strContent;
}

// Asks by path, so no handle is needed and the size can be read while a test still holds the file
// open. A failing stat gives -1, which keeps a missing file apart from an empty one.
int64_t fileSize(const std::string &strPath)
{
    struct stat St;
    return stat(strPath.c_str(), &St) == 0 ? (int64_t)St.st_size : -1;
}

// Each test works in a directory of its own and closes the handles it opens; the fixture only
// looks after the directory and the injected faults.
class FileOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ends the test early, so a fault that was armed but not used up
        // cannot hit the next test.
        platFaultReset();
    }
    FileTestDir m_Dir;
};

} // namespace

TEST_F(FileOpen, ArgumentsAndMissingNames)
{
    // A value other than NIL_RTFILE, so that the check after the failing calls shows the open
    // itself stored NIL_RTFILE. The same trick returns in later tests.
    RTFILE hFile = (RTFILE)0x1234;
    EXPECT_EQ(RTFileOpen(nullptr, "x", RTFILE_OPEN_READ), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileOpen(&hFile, nullptr, RTFILE_OPEN_READ), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hFile, NIL_RTFILE);

    std::string const strFile = m_Dir.file("f");
    writeFile(strFile, "x");
    hFile = (RTFILE)0x1234;
    // The file exists here, so the refusal can only come from the flags, which ask for no access.
    EXPECT_EQ(RTFileOpen(&hFile, strFile.c_str(), 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hFile, NIL_RTFILE);
    /* Deny 0x40 alone passes the check but has no share mode. */
    EXPECT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_ALLOW_DELETE), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_READ | 0xc0), VERR_INVALID_PARAMETER);

    // A missing last component and a missing directory give different errors. Asking to create the
    // file does not create its directory, so the error stays the same with RTFILE_OPEN_CREATE.
    EXPECT_EQ(RTFileOpen(&hFile, m_Dir.file("missing").c_str(), RTFILE_OPEN_READ), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTFileOpen(&hFile, m_Dir.file("nodir/file").c_str(), RTFILE_OPEN_READ), VERR_PATH_NOT_FOUND);
    EXPECT_EQ(RTFileOpen(&hFile, m_Dir.file("nodir/file").c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE),
              VERR_PATH_NOT_FOUND);
    EXPECT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE), VERR_ALREADY_EXISTS);
    EXPECT_EQ(hFile, NIL_RTFILE);
    /* A directory is no file. */
    EXPECT_EQ(RTFileOpen(&hFile, m_Dir.path().c_str(), RTFILE_OPEN_READ), VERR_ACCESS_DENIED);
}

TEST_F(FileOpen, DispositionsAndTruncation)
{
    struct Case
    {
        uint64_t    fOpen;
        // Whether the file is written with five bytes before the open.
        bool        fExisting;
        int         rcExpected;
        int64_t     cbAfter;        /* size after the open, -1: no file */
    };
    // Existing files start as "hello", so a size of 5 afterwards means the open left the content
    // alone, and 0 means it was truncated or newly created. For example, RTFILE_OPEN_CREATE on an
    // existing file fails and leaves 5. RTFILE_OPEN_READ with RTFILE_OPEN_TRUNCATE is refused
    // before the content is touched, while the last row empties the file although its handle has
    // attribute access only.
    static const Case s_aCases[] =
    {
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_OPEN_CREATE,                              true,  VINF_SUCCESS, 5 },
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_TRUNCATE,       true,  VINF_SUCCESS, 0 },
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_TRUNCATE,       false, VINF_SUCCESS, 0 },
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_OPEN_CREATE,                              false, VINF_SUCCESS, 0 },
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE_REPLACE,                           true,  VINF_SUCCESS, 0 },
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE_REPLACE,                           false, VINF_SUCCESS, 0 },
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE,                                   false, VINF_SUCCESS, 0 },
        { RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE,                                   true,  VERR_ALREADY_EXISTS, 5 },
        { RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_TRUNCATE,                            true,  VINF_SUCCESS, 0 },
        { RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_TRUNCATE,                            false, VERR_FILE_NOT_FOUND, -1 },
        { RTFILE_OPEN_READ | RTFILE_OPEN_TRUNCATE,                                  true,  VERR_INVALID_PARAMETER, 5 },
        { RTFILE_OPEN_READ,                                                         true,  VINF_SUCCESS, 5 },
        { RTFILE_OPEN_ATTR_READ,                                                    true,  VINF_SUCCESS, 5 },
        { RTFILE_OPEN_ATTR_READ | RTFILE_OPEN_CREATE_REPLACE,                       true,  VINF_SUCCESS, 0 },
    };
    unsigned iCase = 0;
    for (const Case &Test : s_aCases)
    {
        // Every row gets a fresh name (case0, case1 and so on), so a file left by one row cannot
        // make the next one's "missing" file exist.
        std::string const strFile = m_Dir.file(("case" + std::to_string(iCase++)).c_str());
        if (Test.fExisting)
            writeFile(strFile, "hello");
        RTFILE hFile = NIL_RTFILE;
        EXPECT_EQ(RTFileOpen(&hFile, strFile.c_str(), Test.fOpen), Test.rcExpected) << std::hex << Test.fOpen;
        // The handle must be set exactly when the open succeeds.
        EXPECT_EQ(hFile != NIL_RTFILE, RT_SUCCESS(Test.rcExpected));
        EXPECT_EQ(fileSize(strFile), Test.cbAfter) << std::hex << Test.fOpen;
        // Failed rows pass NIL_RTFILE here, which closes with success, so no branch is needed.
        EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    }
}

// Attribute access is enough to query the size but not to read content: the read is denied while
// the four bytes are still counted.
TEST_F(FileOpen, AttributeOnlyHandleMovesNoData)
{
    std::string const strFile = m_Dir.file("attr");
    writeFile(strFile, "data");
    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_ATTR_READ), VINF_SUCCESS);
    char ach[4];
    EXPECT_EQ(RTFileRead(hFile, ach, sizeof(ach), nullptr), VERR_ACCESS_DENIED);
    uint64_t cbSize = 0;
    EXPECT_EQ(RTFileGetSize(hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, 4u);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

// Sharing is checked in both directions: what the newcomer wants against what the holder denies,
// and what the newcomer denies against what the holder already uses. hReader stays open through
// all the conflicting attempts.
TEST_F(FileOpen, SharingBetweenHandles)
{
    std::string const strFile = m_Dir.file("shared");
    writeFile(strFile, "data");
    RTFILE hReader;
    ASSERT_EQ(RTFileOpen(&hReader, strFile.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_WRITE), VINF_SUCCESS);

    RTFILE hOther = NIL_RTFILE;
    // The newcomer denies nothing itself, so the conflict comes from the reader's
    // RTFILE_OPEN_DENY_WRITE alone.
    EXPECT_EQ(RTFileOpen(&hOther, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_NONE), VERR_SHARING_VIOLATION);
    EXPECT_EQ(hOther, NIL_RTFILE);
    /* Truncating replaces count as writes, and a newcomer denying reads conflicts with the reader. */
    EXPECT_EQ(RTFileOpen(&hOther, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE_REPLACE),
              VERR_SHARING_VIOLATION);
    // Still four bytes: the refused replace was turned down before it could truncate.
    EXPECT_EQ(fileSize(strFile), 4);
    EXPECT_EQ(RTFileOpen(&hOther, strFile.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_READ), VERR_SHARING_VIOLATION);
    /* Another reader that lets others read is fine, as is an attribute-only open. */
    ASSERT_EQ(RTFileOpen(&hOther, strFile.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_WRITE), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hOther), VINF_SUCCESS);
    // This open denies both reading and writing while a reader is active, and still succeeds,
    // because an attribute-only open takes no part in the sharing check.
    ASSERT_EQ(RTFileOpen(&hOther, strFile.c_str(), RTFILE_OPEN_ATTR_READ | RTFILE_OPEN_DENY_READ_WRITE), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hOther), VINF_SUCCESS);

    /* Once the reader is gone, writers may come. */
    EXPECT_EQ(RTFileClose(hReader), VINF_SUCCESS);
    // Denying everything with write access works only when no other data handle is left, so this
    // also shows that the closes above released their shares.
    ASSERT_EQ(RTFileOpen(&hOther, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_READ_WRITE), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hOther), VINF_SUCCESS);
}

TEST_F(FileOpen, NotContentIndexedMarksOnlyCreatedFiles)
{
    std::string const strExisting = m_Dir.file("existing");
    writeFile(strExisting, "x");
    uint64_t const fMark = RTFILE_OPEN_NOT_CONTENT_INDEXED | RTFILE_OPEN_WRITE;

    /* A failing attribute call shows whether the open made it. */
    RTFILE hFile;
    // The fault is armed for one call. The next open finds an existing file and must not make that
    // call, so it succeeds and leaves the fault armed.
    platFaultInject("SetFileAttributesW", ERROR_ACCESS_DENIED, 1);
    ASSERT_EQ(RTFileOpen(&hFile, strExisting.c_str(), fMark | RTFILE_OPEN_OPEN_CREATE), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);

    hFile = (RTFILE)0x1234;
    // No new fault is injected: this open creates its file, makes the attribute call and uses up
    // the fault left from above. Had the previous open made the call, this one would succeed and
    // the test would fail.
    EXPECT_EQ(RTFileOpen(&hFile, m_Dir.file("new1").c_str(), fMark | RTFILE_OPEN_OPEN_CREATE), VERR_ACCESS_DENIED);
    EXPECT_EQ(hFile, NIL_RTFILE);
    platFaultInject("SetFileAttributesW", ERROR_ACCESS_DENIED, 1);
    // Replacing an existing file counts as creating it, so here the attribute call is made and its
    // error returned.
    EXPECT_EQ(RTFileOpen(&hFile, strExisting.c_str(), fMark | RTFILE_OPEN_CREATE_REPLACE), VERR_ACCESS_DENIED);
    platFaultReset();

    ASSERT_EQ(RTFileOpen(&hFile, m_Dir.file("new2").c_str(), fMark | RTFILE_OPEN_CREATE), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    EXPECT_EQ(RTFileOpen(&hFile, strExisting.c_str(), fMark | RTFILE_OPEN_EXISTING), VERR_INVALID_PARAMETER);
}

TEST_F(FileOpen, TruncateFollowUpFailureClosesTheHandle)
{
    std::string const strFile = m_Dir.file("keep");
    writeFile(strFile, "hello");
    // With RTFILE_OPEN_OPEN_CREATE the truncation is a separate step after the file is opened, so
    // it can fail while a handle already exists. The open must then close that handle, return the
    // step's error and store NIL_RTFILE.
    platFaultInject("SetEndOfFile", ERROR_WRITE_PROTECT, 1);
    RTFILE hFile = (RTFILE)0x1234;
    EXPECT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_TRUNCATE),
              VERR_WRITE_PROTECT);
    EXPECT_EQ(hFile, NIL_RTFILE);
    EXPECT_EQ(fileSize(strFile), 5);
    /* The failed open left no handle that denies others. */
    ASSERT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_READ_WRITE), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

TEST_F(FileOpen, FormattedNameLimit)
{
    /* Absolute names are normalised, so "/./" runs shrink to a short path once formatted. */
    std::string const strDir = m_Dir.path();
    // Builds a name of exactly cchTotal characters that still means "f" in the test directory. The
    // padding is what remains after the directory and "/f", filled with "/." pairs plus one "/" if
    // it is odd. With a 20-character directory, 4099 leaves 4077: 2038 pairs and one slash.
    // cchTotal must be at least the directory's length plus 2, or the unsigned subtraction wraps.
    auto makeName = [&](size_t cchTotal)
    {
        size_t const cchPad = cchTotal - strDir.size() - 2;
        std::string strName = strDir;
        for (size_t i = 0; i < cchPad / 2; i++)
            strName += "/.";
        if (cchPad & 1)
            strName += "/";
        return strName + "/f";
    };
    // 4098 characters is the longest formatted name accepted; one more is refused.
    std::string const strOk = makeName(4098);
    std::string const strTooLong = makeName(4099);
    ASSERT_EQ(strOk.size(), 4098u);
    ASSERT_EQ(strTooLong.size(), 4099u);

    RTFILE hFile = NIL_RTFILE;
    // The overlong name goes first: had it created the file, the RTFILE_OPEN_CREATE below would
    // fail with VERR_ALREADY_EXISTS.
    EXPECT_EQ(RTFileOpenF(&hFile, RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE, "%s", strTooLong.c_str()),
              VERR_FILENAME_TOO_LONG);
    ASSERT_EQ(RTFileOpenF(&hFile, RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE, "%s", strOk.c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);

    // Opening by the short name proves that the padded one led to the same file.
    ASSERT_EQ(RTFileOpenF(&hFile, RTFILE_OPEN_READ, "%s/%s", strDir.c_str(), "f"), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

TEST_F(FileOpen, BitBucket)
{
    RTFILE hFile = NIL_RTFILE;
    EXPECT_EQ(RTFileOpenBitBucket(&hFile, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileOpenBitBucket(&hFile, 4), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileOpenBitBucket(&hFile, RTFILE_OPEN_READ | RTFILE_OPEN_APPEND), VERR_INVALID_PARAMETER);

    ASSERT_EQ(RTFileOpenBitBucket(&hFile, RTFILE_OPEN_READ_WRITE), VINF_SUCCESS);
    EXPECT_TRUE(RTFileIsValid(hFile));
    static const char s_szData[] = "into the void";
    // sizeof counts the terminating zero, so 14 bytes are written and discarded.
    EXPECT_EQ(RTFileWrite(hFile, s_szData, sizeof(s_szData), nullptr), VINF_SUCCESS);
    char ach[8];
    // Preset to 99 so the zero below must have been stored by the read. The null device is at its
    // end at once: with a count that is success with 0 bytes, without one it is VERR_EOF.
    size_t cbRead = 99;
    EXPECT_EQ(RTFileRead(hFile, ach, sizeof(ach), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(RTFileRead(hFile, ach, sizeof(ach), nullptr), VERR_EOF);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

TEST_F(FileOpen, NativeHandlesAndValidity)
{
    RTFILE hFile = (RTFILE)0x1234;
    EXPECT_EQ(RTFileFromNative(&hFile, -1), VERR_INVALID_HANDLE);
    EXPECT_EQ(hFile, NIL_RTFILE);
    // Closing NIL_RTFILE is a harmless success, which the disposition test relies on.
    EXPECT_EQ(RTFileClose(NIL_RTFILE), VINF_SUCCESS);
    EXPECT_FALSE(RTFileIsValid(NIL_RTFILE));
    EXPECT_FALSE(RTFileIsValid((RTFILE)0x123450));
    EXPECT_EQ(RTFileClose((RTFILE)0x123450), VERR_INVALID_HANDLE);

    std::string const strFile = m_Dir.file("native");
    writeFile(strFile, "abc");
    RTFILE hOpen;
    ASSERT_EQ(RTFileOpen(&hOpen, strFile.c_str(), RTFILE_OPEN_READ), VINF_SUCCESS);
    EXPECT_TRUE(RTFileIsValid(hOpen));
    // The native value is the handle itself, not a duplicate. hFile and hOpen therefore name one
    // open file, and closing either ends both, so only one close is made.
    intptr_t const hNative = RTFileToNative(hOpen);
    EXPECT_EQ(hNative, (intptr_t)hOpen);
    EXPECT_EQ(RTFileFromNative(&hFile, hNative), VINF_SUCCESS);
    EXPECT_EQ(hFile, hOpen);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    EXPECT_FALSE(RTFileIsValid(hOpen));

    /* Standard handles. */
    EXPECT_TRUE(RTFileIsValid(rtFileNativeStdHandle(2)));
    EXPECT_EQ(rtFileNativeStdHandle(3), NIL_RTFILE);
    // A write of no bytes checks the standard output handle without printing into the test log.
    EXPECT_EQ(RTFileWrite(rtFileNativeStdHandle(1), "", 0, nullptr), VINF_SUCCESS);
}

TEST_F(FileOpen, InheritanceAndForcedWriteThrough)
{
    std::string const strFile = m_Dir.file("fdflags");
    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE), VINF_SUCCESS);
    // Looks beneath the handle at the POSIX descriptor, since inheritance and write-through show
    // there as FD_CLOEXEC and O_DSYNC. By default the descriptor is closed on exec and not
    // synchronous.
    int fd = platFileFdOfHandle((HANDLE)hFile);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_DSYNC);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);

    // The forced flags belong to no handle: they act on later opens of the given access kind until
    // they are set again.
    ASSERT_EQ(RTFileSetForceFlags(RTFILE_OPEN_WRITE, RTFILE_OPEN_WRITE_THROUGH, 0), VINF_SUCCESS);
    ASSERT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_INHERIT), VINF_SUCCESS);
    // The descriptor must be fetched again, because the earlier one went with its handle.
    fd = platFileFdOfHandle((HANDLE)hFile);
    EXPECT_FALSE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // The open did not ask for write-through, so O_DSYNC can only come from the forced flags.
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_DSYNC);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    /* Reading kinds are not forced. */
    ASSERT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_READ), VINF_SUCCESS);
    EXPECT_FALSE(fcntl(platFileFdOfHandle((HANDLE)hFile), F_GETFL) & O_DSYNC);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    // Takes the forcing back, as it would otherwise carry over to other tests in the same process.
    EXPECT_EQ(RTFileSetForceFlags(RTFILE_OPEN_WRITE, 0, 0), VINF_SUCCESS);
}

TEST_F(FileOpen, AppendWritesGoToTheEnd)
{
    std::string const strFile = m_Dir.file("append");
    writeFile(strFile, "head");
    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_APPEND | RTFILE_OPEN_OPEN_CREATE),
              VINF_SUCCESS);
    // Moves to the start on purpose: an ordinary write would now replace "head" and leave "tail",
    // while an append handle ignores the position and gives "headtail".
    EXPECT_EQ(RTFileSeek(hFile, 0, RTFILE_SEEK_FROM_START, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileWrite(hFile, "tail", 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    // Read back through a stream after the close, because the handle was opened for writing only.
    std::ifstream In(strFile, std::ios::binary);
    std::string strContent((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strContent, "headtail");
}
