/*
 * Tests of NT paths and file-system queries: the NT forms of UTF-8 and
 * UTF-16 paths, space and freeing, opening by NT path (actions and
 * failures), short-name candidates and their expansion (no 8.3 names here:
 * real names stay, missing ones report a positive status, wildcard
 * components widen or overflow), and sizes, serial, properties and type of
 * the volume cross-checked with statvfs(2).
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/fs.h>
#include <nelk/file.h>
#include <nelk/nt/ntpath.h>
#include <nelk/string.h>
#include <nelk/utf16.h>

#include "file/file-testdir.h"
#include "fs/fs-testutil.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

namespace {

std::string toUtf8(const UNICODE_STRING &Str)
{
    std::string str;
    for (size_t i = 0; i < Str.Length / 2; i++)
        str += (char)Str.Buffer[i];
    return str;
}

TEST(NtPath, FromWinUtf8)
{
    struct { const char *pszIn; const char *pszOut; } const aCases[] =
    {
        { "C:\\dir\\file",          "\\??\\C:\\dir\\file" },
        { "C:/dir/./x/../file",     "\\??\\C:\\dir\\file" },
        { "\\\\server\\share\\x",   "\\??\\UNC\\server\\share\\x" },
        { "\\\\.\\PhysicalDrive0",  "\\??\\PhysicalDrive0" },
        { "\\\\?\\C:\\x\\..",       "\\??\\C:\\x\\.." },
        { "//?/C:/x",               "\\??\\C:/x" },
    };
    for (const auto &Case : aCases)
    {
        UNICODE_STRING NtName;
        // Starts as a non-null value so that the null check further down proves the call wrote it.
        HANDLE hRoot = (HANDLE)1;
        ASSERT_EQ(RTNtPathFromWinUtf8(&NtName, &hRoot, Case.pszIn), VINF_SUCCESS) << Case.pszIn;
        EXPECT_EQ(toUtf8(NtName), Case.pszOut);
        // MaximumLength also covers the terminator, which Length leaves out. "C:\dir\file" has 11
        // units and gains 4 in front, which gives a Length of 30 and a MaximumLength of 32.
        EXPECT_EQ(NtName.MaximumLength, NtName.Length + 2);
        EXPECT_EQ(NtName.Buffer[NtName.Length / 2], 0);
        EXPECT_EQ(hRoot, nullptr);
        RTNtPathFree(&NtName, &hRoot);
        EXPECT_EQ(NtName.Buffer, nullptr);
    }
    UNICODE_STRING NtName;
    HANDLE hRoot;
    // An empty path and a null pointer get different statuses. Nothing is freed here, as a failed
    // conversion leaves no name to release.
    EXPECT_EQ(RTNtPathFromWinUtf8(&NtName, &hRoot, ""), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTNtPathFromWinUtf8(&NtName, &hRoot, NULL), VERR_INVALID_POINTER);
}

TEST(NtPath, FromWinUtf16)
{
    UNICODE_STRING NtName;
    HANDLE hRoot;
    std::u16string const wstr = u"C:\\dir\\file";
    // A limit of zero and an empty string both count as an invalid name here, while the UTF-8
    // variant answers an empty path with VERR_INVALID_PARAMETER.
    EXPECT_EQ(RTNtPathFromWinUtf16Ex(&NtName, &hRoot, (PCRTUTF16)wstr.c_str(), 0), VERR_INVALID_NAME);
    EXPECT_EQ(RTNtPathFromWinUtf16Ex(&NtName, &hRoot, (PCRTUTF16)u"", 10), VERR_INVALID_NAME);
    /* The limit cuts the path. */
    ASSERT_EQ(RTNtPathFromWinUtf16Ex(&NtName, &hRoot, (PCRTUTF16)wstr.c_str(), 6), VINF_SUCCESS);
    // Six units of the input are "C:\dir", so the backslash that follows them is not part of the
    // result.
    EXPECT_EQ(toUtf8(NtName), "\\??\\C:\\dir");
    RTNtPathFree(&NtName, &hRoot);
    ASSERT_EQ(RTNtPathFromWinUtf16Ex(&NtName, &hRoot, (PCRTUTF16)u"\\\\?\\D:\\raw\\..", RTSTR_MAX), VINF_SUCCESS);
    EXPECT_EQ(toUtf8(NtName), "\\??\\D:\\raw\\..");
    RTNtPathFree(&NtName, &hRoot);
    ASSERT_EQ(RTNtPathFromWinUtf16Ex(&NtName, &hRoot, (PCRTUTF16)u"\\\\srv\\sh", RTSTR_MAX), VINF_SUCCESS);
    EXPECT_EQ(toUtf8(NtName), "\\??\\UNC\\srv\\sh");
    RTNtPathFree(&NtName, &hRoot);
    /* An unpaired surrogate is refused by the validator. */
    char16_t const awcBad[] = { u'C', u':', u'\\', 0xd800, u'x', 0 };
    // Any negative status passes, so the test does not depend on which error the validator picks.
    EXPECT_LT(RTNtPathFromWinUtf16Ex(&NtName, &hRoot, (PCRTUTF16)awcBad, RTSTR_MAX), 0);
    /* Too long for an NT path. */
    std::u16string wstrLong = u"\\\\?\\C:\\" + std::u16string(33000, u'a');
    // The 33007 units take 66014 bytes, more than the 16-bit Length of a UNICODE_STRING can hold.
    EXPECT_EQ(RTNtPathFromWinUtf16Ex(&NtName, &hRoot, (PCRTUTF16)wstrLong.c_str(), RTSTR_MAX), VERR_FILENAME_TOO_LONG);
}

TEST(NtPath, EnsureSpace)
{
    UNICODE_STRING NtName;
    HANDLE hRoot;
    ASSERT_EQ(RTNtPathFromWinUtf8(&NtName, &hRoot, "C:\\x"), VINF_SUCCESS);
    USHORT const cbMax = NtName.MaximumLength;
    EXPECT_EQ(RTNtPathEnsureSpace(&NtName, 2), VINF_SUCCESS);
    EXPECT_EQ(NtName.MaximumLength, cbMax);
    EXPECT_EQ(RTNtPathEnsureSpace(&NtName, 100), VINF_SUCCESS);
    // The request counts UTF-16 units without the terminator: (100 + 1) * 2 = 202 bytes.
    EXPECT_EQ(NtName.MaximumLength, 202);
    EXPECT_EQ(toUtf8(NtName), "\\??\\C:\\x");
    // 0x8000 units are 0x10000 bytes even before the terminator, which a 16-bit size cannot
    // express. For 0x7fff units the sum with terminator would also be 0x10000, yet that request is
    // accepted and the size is capped at 0xfffe.
    EXPECT_EQ(RTNtPathEnsureSpace(&NtName, 0x8000), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTNtPathEnsureSpace(&NtName, 0x7fff), VINF_SUCCESS);
    EXPECT_EQ(NtName.MaximumLength, 0xfffe);
    RTNtPathFree(&NtName, &hRoot);
}

TEST(NtPath, ShortNameCandidates)
{
    // The expected offset is where the component holding the '~' begins, not where the '~' stands.
    // An 8.3 name has at most 8 + 1 + 3 = 12 units, so a '~' beyond position 11 rules the
    // component out. No digit is needed after it, as "a~b" shows, and a drive colon starts a
    // component just as a separator does.
    struct { const char16_t *pwsz; int offExpected; } const aCases[] =
    {
        { u"\\??\\C:\\PROGRA~1\\x",             7 },
        { u"C:\\averyverylongname~1\\x",        -1 },
        { u"C:\\abcdefghijk~1",                 3 },    /* '~' at position 11 */
        { u"C:\\abcdefghijkl~1",                -1 },   /* position 12 */
        { u"C:\\dir\\a~b",                      7 },
        { u"C:~1",                              2 },
        { u"no tilde",                          -1 },
    };
    for (const auto &Case : aCases)
    {
        PRTUTF16 pwsz = RTNtPathFindPossible8dot3Name((PCRTUTF16)Case.pwsz);
        if (Case.offExpected < 0)
            EXPECT_EQ(pwsz, nullptr);
        else
            EXPECT_EQ(pwsz, (PCRTUTF16)Case.pwsz + Case.offExpected);
    }
}

class NtPathFs : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(m_Dir.ok()); }
    /** The NT path of a name in the test directory, with room to spare. */
    void ntPathOf(const std::string &strName, UNICODE_STRING *pNtName, size_t cwcRoom)
    {
        // The root handle is dropped because these conversions return it as null. The name comes
        // back through a parameter because ASSERT_EQ can be used only in functions that return
        // void.
        HANDLE hRoot;
        ASSERT_EQ(RTNtPathFromWinUtf8(pNtName, &hRoot, m_Dir.file(strName.c_str()).c_str()), VINF_SUCCESS);
        ASSERT_EQ(RTNtPathEnsureSpace(pNtName, cwcRoom), VINF_SUCCESS);
    }
    FileTestDir m_Dir;
};

TEST_F(NtPathFs, Expand8dot3)
{
    // The directory's real name has the shape of a short name, which makes it a candidate although
    // no 8.3 alias exists.
    ASSERT_EQ(mkdir(m_Dir.file("ab~1").c_str(), 0755), 0);
    fsWriteFile(m_Dir.file("ab~1/longer~name.txt"), "x");
    std::string const strBase = "\\??\\" + fsDosPath(m_Dir.path()) + "\\";

    UNICODE_STRING NtName;
    // Stays null throughout and serves only as the second argument of RTNtPathFree.
    HANDLE hRoot = NULL;
    /* A candidate that is a real name stays (its case is the directory's). */
    ntPathOf("AB~1/x", &NtName, 300);
    EXPECT_EQ(RTNtPathExpand8dot3Path(&NtName, true), VINF_SUCCESS);
    EXPECT_EQ(toUtf8(NtName), strBase + "ab~1\\x");
    RTNtPathFree(&NtName, &hRoot);
    /* A missing one reports the query's failure as a positive status and stays. */
    ntPathOf("zz~9/x", &NtName, 300);
    // VERR codes are negative, so the negated one is positive and a caller that tests for success
    // carries on with the unexpanded path.
    EXPECT_EQ(RTNtPathExpand8dot3Path(&NtName, false), -VERR_FILE_NOT_FOUND);
    EXPECT_EQ(toUtf8(NtName), strBase + "zz~9\\x");
    RTNtPathFree(&NtName, &hRoot);
    /* A component that selects a longer name is widened, when there is room. */
    ntPathOf("ab~1/longer~*", &NtName, 300);
    EXPECT_EQ(RTNtPathExpand8dot3Path(&NtName, false), VINF_SUCCESS);
    // The wildcard component is looked up like a name and replaced by its single match, which
    // grows it from 8 to 15 units inside the same buffer.
    EXPECT_EQ(toUtf8(NtName), strBase + "ab~1\\longer~name.txt");
    EXPECT_EQ(NtName.Buffer[NtName.Length / 2], 0);
    RTNtPathFree(&NtName, &hRoot);
    /* The last component is left alone with the path-only flag. */
    ntPathOf("ab~1/longer~*", &NtName, 300);
    EXPECT_EQ(RTNtPathExpand8dot3Path(&NtName, true), VINF_SUCCESS);
    EXPECT_EQ(toUtf8(NtName), strBase + "ab~1\\longer~*");
    RTNtPathFree(&NtName, &hRoot);
    /* No room: +41 and the path unchanged. */
    ASSERT_EQ(RTNtPathFromWinUtf8(&NtName, &hRoot, m_Dir.file("ab~1/longer~*").c_str()), VINF_SUCCESS);
    // A fresh conversion has space for its own text and terminator only, so the 7 extra units do
    // not fit.
    EXPECT_EQ(RTNtPathExpand8dot3Path(&NtName, false), VINF_BUFFER_OVERFLOW);
    EXPECT_EQ(toUtf8(NtName), strBase + "ab~1\\longer~*");
    RTNtPathFree(&NtName, &hRoot);
    /* Two matches: +98. */
    fsWriteFile(m_Dir.file("ab~1/longer~other"), "y");
    ntPathOf("ab~1/longer~*", &NtName, 300);
    EXPECT_EQ(RTNtPathExpand8dot3Path(&NtName, false), -VERR_DUPLICATE);
    RTNtPathFree(&NtName, &hRoot);
}

TEST_F(NtPathFs, Open)
{
    std::string const strFile = m_Dir.file("f");
    HANDLE hFile;
    // Seeded with a value that differs from both expected actions, so a call that leaves it
    // untouched is noticed.
    ULONG_PTR uAction = 99;
    ASSERT_EQ(RTNtPathOpen(strFile.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, 7, FILE_CREATE,
                           FILE_NON_DIRECTORY_FILE, OBJ_CASE_INSENSITIVE, &hFile, &uAction), VINF_SUCCESS);
    EXPECT_EQ(uAction, (ULONG_PTR)FILE_CREATED);
    EXPECT_EQ(RTNtPathClose(hFile), VINF_SUCCESS);
    // FILE_OPEN_IF creates a missing file and opens an existing one. The file is left over from
    // the step above, hence FILE_OPENED.
    ASSERT_EQ(RTNtPathOpen(strFile.c_str(), GENERIC_READ, FILE_ATTRIBUTE_NORMAL, 7, FILE_OPEN_IF, 0,
                           OBJ_CASE_INSENSITIVE, &hFile, &uAction), VINF_SUCCESS);
    EXPECT_EQ(uAction, (ULONG_PTR)FILE_OPENED);
    EXPECT_EQ(RTNtPathClose(hFile), VINF_SUCCESS);
    /* The name collision has no row of its own in the NT status conversion. */
    EXPECT_EQ(RTNtPathOpen(strFile.c_str(), GENERIC_READ, FILE_ATTRIBUTE_NORMAL, 7, FILE_CREATE, 0,
                           OBJ_CASE_INSENSITIVE, &hFile, NULL), VERR_UNRESOLVED_ERROR);
    // A failed open overwrites the handle of the earlier success, so the caller cannot close a
    // stale one by mistake.
    EXPECT_EQ(hFile, INVALID_HANDLE_VALUE);
    // A missing last component is reported as file not found, a missing parent directory as path
    // not found.
    EXPECT_EQ(RTNtPathOpen(m_Dir.file("missing").c_str(), GENERIC_READ, 0, 7, FILE_OPEN, 0, 0, &hFile, NULL),
              VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTNtPathOpen(m_Dir.file("missing/x").c_str(), GENERIC_READ, 0, 7, FILE_OPEN, 0, 0, &hFile, NULL),
              VERR_PATH_NOT_FOUND);
    // Starts as true so that the false below shows the flag is written even when the open fails.
    bool fObjDir = true;
    EXPECT_EQ(RTNtPathOpenDir(strFile.c_str(), FILE_LIST_DIRECTORY, 3, FILE_DIRECTORY_FILE, 0, &hFile, &fObjDir),
              VERR_NOT_A_DIRECTORY);
    EXPECT_FALSE(fObjDir);
    ASSERT_EQ(RTNtPathOpenDir(m_Dir.path().c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, 3, FILE_DIRECTORY_FILE, 0,
                              &hFile, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTNtPathClose(hFile), VINF_SUCCESS);
    EXPECT_EQ(RTNtPathClose((HANDLE)(intptr_t)0x7654), VERR_INVALID_HANDLE);
}

TEST_F(NtPathFs, VolumeQueries)
{
    struct statvfs Vfs;
    ASSERT_EQ(statvfs(m_Dir.path().c_str(), &Vfs), 0);
    RTFOFF cbTotal = 0, cbFree = 0;
    uint32_t cbBlock = 0, cbSector = 0;
    ASSERT_EQ(RTFsQuerySizes(m_Dir.path().c_str(), &cbTotal, &cbFree, &cbBlock, &cbSector), VINF_SUCCESS);
    // The block count is in units of f_frsize, and the cast makes the product 64 bits wide.
    EXPECT_EQ((uint64_t)cbTotal, (uint64_t)Vfs.f_blocks * Vfs.f_frsize);
    EXPECT_EQ(cbBlock, Vfs.f_frsize);
    EXPECT_EQ(cbSector, 512u);
    // Free space can change between two calls, so it is checked against the total and not against
    // statvfs.
    EXPECT_LE(cbFree, cbTotal);
    // Every output is optional, and a call that asks for none still succeeds.
    EXPECT_EQ(RTFsQuerySizes(m_Dir.path().c_str(), NULL, NULL, NULL, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTFsQuerySizes(m_Dir.file("missing").c_str(), &cbTotal, NULL, NULL, NULL), VERR_FILE_NOT_FOUND);

    // The two start out different, so their equality below cannot come from calls that wrote
    // nothing.
    uint32_t uSerial = 0, uSerial2 = 1;
    ASSERT_EQ(RTFsQuerySerial(m_Dir.path().c_str(), &uSerial), VINF_SUCCESS);
    ASSERT_EQ(RTFsQuerySerial((m_Dir.path() + "/.").c_str(), &uSerial2), VINF_SUCCESS);
    EXPECT_EQ(uSerial, uSerial2);
    EXPECT_EQ(RTFsQuerySerial(m_Dir.path().c_str(), NULL), VERR_INVALID_POINTER);

    RTFSPROPERTIES Props;
    ASSERT_EQ(RTFsQueryProperties(m_Dir.path().c_str(), &Props), VINF_SUCCESS);
    EXPECT_EQ(Props.cbMaxComponent, Vfs.f_namemax);
    EXPECT_FALSE(Props.fRemote);
    EXPECT_FALSE(Props.fCaseSensitive);
    EXPECT_TRUE(Props.fSupportsUnicode);
    EXPECT_FALSE(Props.fCompressed);
    EXPECT_FALSE(RTFsIsCaseSensitive(m_Dir.path().c_str()));

    const char *pszOld = getenv("PLATFORM_FSNAME");
    // The value is copied because a later setenv may invalidate the pointer from getenv. After
    // that pszOld only tells whether the variable was set.
    std::string const strOld = pszOld ? pszOld : "";
    // Names are matched exactly and with case: "ntfs" is unknown, and "exFAT" is not taken for a
    // FAT. With the variable unset the type is NTFS.
    struct { const char *pszName; RTFSTYPE enmType; } const aTypes[] =
    {
        { NULL, RTFSTYPE_NTFS }, { "FAT", RTFSTYPE_FAT }, { "FAT32", RTFSTYPE_FAT },
        { "KivoSharedFolderFS", RTFSTYPE_KIVOSHF }, { "exFAT", RTFSTYPE_UNKNOWN }, { "ntfs", RTFSTYPE_UNKNOWN },
    };
    for (const auto &Type : aTypes)
    {
        if (Type.pszName)
            setenv("PLATFORM_FSNAME", Type.pszName, 1);
        else
            unsetenv("PLATFORM_FSNAME");
        RTFSTYPE enmType = RTFSTYPE_END;
        EXPECT_EQ(RTFsQueryType(m_Dir.path().c_str(), &enmType), VINF_SUCCESS);
        EXPECT_EQ(enmType, Type.enmType) << (Type.pszName ? Type.pszName : "default");
    }
    if (pszOld)
        setenv("PLATFORM_FSNAME", strOld.c_str(), 1);
    else
        unsetenv("PLATFORM_FSNAME");
    RTFSTYPE enmType = RTFSTYPE_END;
    EXPECT_EQ(RTFsQueryType("", &enmType), VERR_INVALID_PARAMETER);
    // The output is set to unknown on failure too, replacing the RTFSTYPE_END it was given.
    EXPECT_EQ(enmType, RTFSTYPE_UNKNOWN);
    EXPECT_EQ(RTFileQueryFsSizes(NIL_RTFILE, NULL, NULL, NULL, NULL), VERR_NOT_SUPPORTED);
}

} /* namespace */
