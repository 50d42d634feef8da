/*
 * Tests of the old manifest interface: the exact lines written for a list of
 * files and digests, the digest type found in a buffer, the verification of
 * tests against manifest lines (pairing by name, case-insensitive digests,
 * every status), and manifests written for and verified against real files
 * whose SHA-1 digests sha1sum computes, with the overall progress reported.
 */
#include "manifest-test.h"

#include <nelk/file.h>
#include <nelk/mem.h>

#include "../file/file-testdir.h"
#include "../test-readfile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the list through RTManifestWriteFilesBuf and returns the text it made. The status goes to
// *prc and the string is empty on failure, so callers that expect an error look only at *prc.
std::string writeBuf(RTDIGESTTYPE enmType, std::vector<RTMANIFESTTEST> aTests, int *prc)
{
    void  *pvBuf = NULL;
    size_t cbBuf = 0;
    *prc = RTManifestWriteFilesBuf(&pvBuf, &cbBuf, enmType, aTests.data(), aTests.size());
    // The buffer is touched only after success; a failing call leaves nothing here to copy or
    // free.
    if (RT_FAILURE(*prc))
        return std::string();
    // The length comes from cbBuf and not from a terminator, so the tests see exactly the bytes
    // the call reported.
    std::string str((const char *)pvBuf, cbBuf);
    // On success the buffer belongs to the caller and goes back through RTMemFree, which has to
    // wait until the text is copied.
    RTMemFree(pvBuf);
    return str;
}

/** Verifies @a aTests against @a strText given as an exact-size heap buffer. */
int verifyBuf(const std::string &strText, std::vector<RTMANIFESTTEST> aTests, size_t *piFailed = NULL)
{
    std::unique_ptr<char[]> pchBuf(new char[strText.size() + 1]);
    // The terminator is not copied, so the verifier learns where the text ends only from the
    // length argument.
    memcpy(pchBuf.get(), strText.data(), strText.size());
    return RTManifestVerifyFilesBuf(pchBuf.get(), strText.size(), aTests.data(), aTests.size(), piFailed);
}

// Replaces whatever the file held. Binary mode keeps a line feed as one byte, and the stream
// closes on return, so the next reader finds the data complete.
void writeFile(const std::string &strPath, const std::string &strData)
{
    std::ofstream f(strPath, std::ios::binary);
    f << strData;
}

/** The SHA-1 digest of a file as sha1sum computes it. */
std::string sha1sum(const std::string &strPath)
{
    // The command's output goes to a file beside the input, which is read back and then removed,
    // so no extra file stays in the test directory.
    std::string const strOut = strPath + ".sha1";
    std::string const strCmd = "sha1sum '" + strPath + "' > '" + strOut + "'";
    EXPECT_EQ(system(strCmd.c_str()), 0);
    std::string const str = readFile(strOut);
    std::remove(strOut.c_str());
    // A SHA-1 digest is 20 bytes, hence 40 hexadecimal digits; the file name that sha1sum prints
    // after them is cut off.
    return str.substr(0, 40);
}

// The user data of progressCallback: it collects the reported percentages and holds the status
// that the callback answers with.
struct ProgressLog
{
    std::vector<unsigned> aPercentages;
    // Success lets the hashing go on; a test sets a failure here to stop it at the first report.
    int                   rcReturn = VINF_SUCCESS;
};

// pvUser must point to a ProgressLog. The percentage is stored before the status is returned, so a
// report that cancels the work is logged too.
int progressCallback(unsigned uPercentage, void *pvUser)
{
    ProgressLog *pLog = (ProgressLog *)pvUser;
    pLog->aPercentages.push_back(uPercentage);
    return pLog->rcReturn;
}

} /* namespace */


// Compares whole output strings, so the label, the spacing, the stripped directory and the line
// feed are all fixed. The refused types and arguments follow.
TEST(ManifestOld, WriteFilesBufLines)
{
    int rc;
    std::string str = writeBuf(RTDIGESTTYPE_SHA256, { { "C:\\dir\\a.ovf", "ab" } }, &rc);
    EXPECT_EQ(rc, VINF_SUCCESS);
    // The name is what follows the last separator, here a backslash; the table below uses forward
    // slashes. There is no space between the closing parenthesis and the equals sign.
    EXPECT_EQ(str, "SHA256 (a.ovf)= ab\n");
    // 6 for the label, 1 for the space, 7 for "(a.ovf)", 2 for "= ", 2 for the digest and 1 for
    // the line feed make 19, so no terminator is counted.
    EXPECT_EQ(str.size(), 19U);

    static const struct { RTDIGESTTYPE enmType; const char *pszName; } s_aTypes[] =
    {
        { RTDIGESTTYPE_CRC32, "CRC32" }, { RTDIGESTTYPE_CRC64, "CRC64" }, { RTDIGESTTYPE_MD5, "MD5" },
        { RTDIGESTTYPE_SHA1, "SHA1" },   { RTDIGESTTYPE_SHA256, "SHA256" },
    };
    for (const auto &Type : s_aTypes)
    {
        // Digests are written as given, whatever their length: four digits pass for every type,
        // and the empty one leaves "= " directly before the line feed.
        str = writeBuf(Type.enmType, { { "/x/one.vmdk", "0123" }, { "two", "" }, { "d/three.iso", "ffff" } }, &rc);
        EXPECT_EQ(rc, VINF_SUCCESS);
        std::string const strName = Type.pszName;
        EXPECT_EQ(str, strName + " (one.vmdk)= 0123\n" + strName + " (two)= \n" + strName + " (three.iso)= ffff\n");
    }
    // Digest types without a label in the table above are refused, the stronger SHA-2 types
    // included.
    for (RTDIGESTTYPE enmType : { RTDIGESTTYPE_INVALID, RTDIGESTTYPE_UNKNOWN, RTDIGESTTYPE_MD2, RTDIGESTTYPE_MD4,
                                  RTDIGESTTYPE_SHA224, RTDIGESTTYPE_SHA384, RTDIGESTTYPE_SHA512, RTDIGESTTYPE_END })
    {
        writeBuf(enmType, { { "a", "b" } }, &rc);
        EXPECT_EQ(rc, VERR_INVALID_PARAMETER) << enmType;
    }

    RTMANIFESTTEST Test = { "a", "b" };
    size_t cb;
    void  *pv;
    // A list of no files is refused even though every pointer is valid.
    EXPECT_EQ(RTManifestWriteFilesBuf(&pv, &cb, RTDIGESTTYPE_SHA1, &Test, 0), VERR_INVALID_PARAMETER);
    /* A path that ends in a separator names no file. */
    writeBuf(RTDIGESTTYPE_SHA1, { { "dir/", "00" } }, &rc);
    EXPECT_EQ(rc, VERR_INVALID_PARAMETER);
    // A missing digest differs from an empty one: "" was written above, while NULL is a pointer
    // error.
    writeBuf(RTDIGESTTYPE_SHA1, { { "a", NULL } }, &rc);
    EXPECT_EQ(rc, VERR_INVALID_POINTER);
    // Each of these calls has just one NULL, so each status belongs to that one argument.
    EXPECT_EQ(RTManifestWriteFilesBuf(NULL, &cb, RTDIGESTTYPE_SHA1, &Test, 1), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestWriteFilesBuf(&pv, NULL, RTDIGESTTYPE_SHA1, &Test, 1), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestWriteFilesBuf(&pv, &cb, RTDIGESTTYPE_SHA1, NULL, 1), VERR_INVALID_POINTER);
}

// Every row is parsed from a heap copy of exactly its own length and without terminator, so the
// parser has to stop at the size it is given.
TEST(ManifestOld, VerifyDigestType)
{
    // The type comes from the first line that starts with SHA1 or SHA256. In the third row blank
    // lines and an MD5 line are passed over before SHA256 is found. The label alone is enough, as
    // the fourth row shows, but the leading space in the last row hides it.
    static const struct { const char *pszText; int rc; RTDIGESTTYPE enmType; } s_aCases[] =
    {
        { "SHA1 (a)= 00\n",                     VINF_SUCCESS, RTDIGESTTYPE_SHA1 },
        { "SHA256 (a)= 00\n",                   VINF_SUCCESS, RTDIGESTTYPE_SHA256 },
        { "\n\r\nMD5 (a)= 00\nSHA256 (b)= 1\n", VINF_SUCCESS, RTDIGESTTYPE_SHA256 },
        { "SHA1",                               VINF_SUCCESS, RTDIGESTTYPE_SHA1 },
        { "MD5 (a)= 00\n",                      VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, RTDIGESTTYPE_INVALID },
        { "SHA\n\n",                            VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, RTDIGESTTYPE_INVALID },
        { " SHA1 (a)= 00\n",                    VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, RTDIGESTTYPE_INVALID },
    };
    for (const auto &Case : s_aCases)
    {
        std::string const strText = Case.pszText;
        std::unique_ptr<char[]> pchBuf(new char[strText.size()]);
        memcpy(pchBuf.get(), strText.data(), strText.size());
        // Starting from INVALID, a failing row must end with INVALID as well, so no type may be
        // reported along with an error.
        RTDIGESTTYPE enmType = RTDIGESTTYPE_INVALID;
        EXPECT_EQ(RTManifestVerifyDigestType(pchBuf.get(), strText.size(), &enmType), Case.rc) << strText;
        EXPECT_EQ(enmType, Case.enmType) << strText;
    }
    /* Only the bytes of the buffer count. */
    RTDIGESTTYPE enmType = RTDIGESTTYPE_INVALID;
    EXPECT_EQ(RTManifestVerifyDigestType("SHA1", 4, &enmType), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTDIGESTTYPE_SHA1);
    // Five bytes leave "SHA25", which is neither label; the characters behind the given size must
    // not complete it.
    EXPECT_EQ(RTManifestVerifyDigestType("SHA256", 5, &enmType), VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE);
    EXPECT_EQ(RTManifestVerifyDigestType("SHA1", 3, &enmType), VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE);
    // An empty buffer is an argument error and not an unsupported type.
    EXPECT_EQ(RTManifestVerifyDigestType("x", 0, &enmType), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTManifestVerifyDigestType(NULL, 1, &enmType), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestVerifyDigestType("x", 1, NULL), VERR_INVALID_POINTER);
}

// Runs each text twice, with and without a place for the failing index, and then checks the
// arguments one at a time.
TEST(ManifestOld, VerifyFilesBuf)
{
    // The tests carry paths while the lines carry bare names, so pairing has to use the file name.
    // "BEEF" against "beef" below covers the case of the digits.
    std::vector<RTMANIFESTTEST> const aOne = { { "/x/a.ovf", "0a" } };
    std::vector<RTMANIFESTTEST> const aTwo = { { "/x/a.ovf", "0a" }, { "/x/disk.vmdk", "BEEF" } };
    // Lies outside both test lists, so finding it afterwards shows that no index was written.
    static const size_t NONE = 99;
    struct Case { const char *pszText; std::vector<RTMANIFESTTEST> aTests; int rc; size_t iFailed; };
    // An index is expected only for a digest mismatch, and it counts tests, not lines: "bee"
    // against "BEEF" gives 1. With "=0a" the digest begins at the second character after the
    // equals sign, so it reads "a" and differs from "0a"; with "=x0a" it reads "0a". A file
    // mismatch arises both when a line has no test and when a test has no line.
    std::vector<Case> const aCases =
    {
        { "SHA1 (a.ovf)= 0A\n",                                  aOne, VINF_SUCCESS, NONE },
        { "SHA256 (a.ovf)= 0a\r\n",                              aOne, VINF_SUCCESS, NONE },
        { "\n\r\nSHA1 (  a.ovf )=   0a  \r junk\n\n",            aOne, VINF_SUCCESS, NONE },
        { "SHA1 (a.ovf)= 0b\n",                                  aOne, VERR_MANIFEST_DIGEST_MISMATCH, 0 },
        { "SHA1 (a.ovf)= 0a",                                    aOne, VERR_MANIFEST_WRONG_FILE_FORMAT, NONE },
        /* A last line without line feed still has its digest when a carriage return ends it. */
        { "SHA1 (a.ovf)= 0a\r",                                  aOne, VINF_SUCCESS, NONE },
        { "SHA1 (a.ovf)= 0b \rjunk",                             aOne, VERR_MANIFEST_DIGEST_MISMATCH, 0 },
        { "SHA1 (a.ovf)=\r",                                     aOne, VERR_MANIFEST_WRONG_FILE_FORMAT, NONE },
        { "MD5 (a.ovf)= 00\n",                                   aOne, VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, NONE },
        { "SH\n",                                                aOne, VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, NONE },
        { "SHA1 a.ovf = 00\n",                                   aOne, VERR_MANIFEST_WRONG_FILE_FORMAT, NONE },
        { "SHA1 (a.ovf = 00\n",                                  aOne, VERR_MANIFEST_WRONG_FILE_FORMAT, NONE },
        { "SHA1 (a.ovf) 00\n",                                   aOne, VERR_MANIFEST_WRONG_FILE_FORMAT, NONE },
        { "SHA1 (b.ovf)= 0a\n",                                  aOne, VERR_MANIFEST_FILE_MISMATCH, NONE },
        { "SHA1 (a.ovf)= 0a\n",                                  aTwo, VERR_MANIFEST_FILE_MISMATCH, NONE },
        { "SHA1 (disk.vmdk)= beef\nSHA1 (a.ovf)= 0A\n",          aTwo, VINF_SUCCESS, NONE },
        { "SHA1 (a.ovf)= 0a\nSHA1 (disk.vmdk)= bee\n",           aTwo, VERR_MANIFEST_DIGEST_MISMATCH, 1 },
        /* The digest starts two characters after '='. */
        { "SHA1 (a.ovf)=x0a\n",                                  aOne, VINF_SUCCESS, NONE },
        { "SHA1 (a.ovf)=0a\n",                                   aOne, VERR_MANIFEST_DIGEST_MISMATCH, 0 },
        { "SHA1 (a.ovf)=\n",                                     aOne, VERR_MANIFEST_DIGEST_MISMATCH, 0 },
        /* A name pairs with the first test whose file name holds it; a later line replaces an earlier one. */
        { "SHA1 (.ovf)= 0a\nSHA1 (vmdk)= beef\n",                aTwo, VINF_SUCCESS, NONE },
        { "SHA1 (a.ovf)= 00\nSHA1 (a.ovf)= 0a\nSHA1 (k)= beef\n", aTwo, VINF_SUCCESS, NONE },
        /* The first failing line ends the verification. */
        { "SHA1 (a.ovf)= 0a\nMD5 (x)= 1\nSHA1 a\n",              aOne, VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, NONE },
    };
    for (const auto &Case : aCases)
    {
        // Set anew for each row, so an index left by an earlier row cannot satisfy a later one.
        size_t iFailed = NONE;
        EXPECT_EQ(verifyBuf(Case.pszText, Case.aTests, &iFailed), Case.rc) << Case.pszText;
        EXPECT_EQ(iFailed, Case.iFailed) << Case.pszText;
        // Leaving out the index must not change the status.
        EXPECT_EQ(verifyBuf(Case.pszText, Case.aTests), Case.rc) << Case.pszText;
    }

    /* Argument checks. */
    RTMANIFESTTEST Test = { "a", "b" };
    char szBuf[] = "SHA1 (a)= b\n";
    // The length 5 covers only "SHA1 ", which is no complete line. The argument errors below
    // therefore have to be found before the text is parsed.
    EXPECT_EQ(RTManifestVerifyFilesBuf(NULL, 5, &Test, 1, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestVerifyFilesBuf(szBuf, 5, NULL, 1, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestVerifyFilesBuf(szBuf, 0, &Test, 1, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTManifestVerifyFilesBuf(szBuf, 5, &Test, 0, NULL), VERR_INVALID_PARAMETER);
    // A small address that is not NULL is refused as well, so the check covers more than NULL.
    EXPECT_EQ(RTManifestVerifyFilesBuf(szBuf, 5, &Test, 1, (size_t *)(uintptr_t)8), VERR_INVALID_POINTER);
    // The same arguments pass once the length spans the whole line without its terminator.
    EXPECT_EQ(RTManifestVerifyFilesBuf(szBuf, sizeof(szBuf) - 1, &Test, 1, NULL), VINF_SUCCESS);
}

// The steps build on each other: pkg.mf is written first, then verified, then verified again after
// disk1.vmdk has changed. The later parts rely on that changed file.
TEST(ManifestOld, WriteAndVerifyRealFiles)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string const strA = Dir.file("a.ovf"), strB = Dir.file("disk1.vmdk"), strMf = Dir.file("pkg.mf");
    writeFile(strA, "<Envelope/>\n");
    // Just over 3 MiB, enough for the second file to report progress several times.
    writeFile(strB, std::string(3 * 1024 * 1024 + 5, 'x'));
    const char *apszFiles[] = { strA.c_str(), strB.c_str() };

    ProgressLog Log;
    ASSERT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA1, apszFiles, 2, progressCallback, &Log), VINF_SUCCESS);
    // The expected digests come from sha1sum and not from the library under test. The lines follow
    // the order of apszFiles.
    EXPECT_EQ(readFile(strMf), "SHA1 (a.ovf)= " + sha1sum(strA) + "\nSHA1 (disk1.vmdk)= " + sha1sum(strB) + "\n");
    /* Overall progress: the first file counts up to 50, the second from 50 to 100. */
    ASSERT_FALSE(Log.aPercentages.empty());
    // Equal neighbours are allowed; the percentage just may not go back.
    for (size_t i = 1; i < Log.aPercentages.size(); i++)
        EXPECT_LE(Log.aPercentages[i - 1], Log.aPercentages[i]);
    // The first file has only 12 bytes and is finished with one report. Its 100 percent is half of
    // the total, hence 50.
    EXPECT_EQ(Log.aPercentages.front(), 50U);
    EXPECT_EQ(Log.aPercentages.back(), 100U);
    EXPECT_GT(Log.aPercentages.size(), 2U);

    size_t iFailed = 99;
    EXPECT_EQ(RTManifestVerifyFiles(strMf.c_str(), apszFiles, 2, &iFailed, NULL, NULL), VINF_SUCCESS);
    std::vector<RTMANIFESTTEST> aTests = { { strA.c_str(), "" }, { strB.c_str(), "" } };
    // Named strings keep the c_str() pointers stored in aTests valid for the later calls.
    std::string const strShaA = sha1sum(strA), strShaB = sha1sum(strB);
    aTests[0].pszTestDigest = strShaA.c_str();
    aTests[1].pszTestDigest = strShaB.c_str();
    // RTManifestVerify compares digests supplied by the caller, while RTManifestVerifyFiles
    // computes them from the files.
    EXPECT_EQ(RTManifestVerify(strMf.c_str(), aTests.data(), 2, &iFailed), VINF_SUCCESS);

    /* A changed file is found with its index. */
    writeFile(strB, std::string(3 * 1024 * 1024 + 5, 'y'));
    // The length is unchanged, so only the digest can reveal the new content.
    EXPECT_EQ(RTManifestVerifyFiles(strMf.c_str(), apszFiles, 2, &iFailed, NULL, NULL), VERR_MANIFEST_DIGEST_MISMATCH);
    EXPECT_EQ(iFailed, 1U);

    /* The existing manifest is not overwritten. */
    std::string const strBefore = readFile(strMf);
    EXPECT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA1, apszFiles, 2, NULL, NULL), VERR_ALREADY_EXISTS);
    EXPECT_EQ(readFile(strMf), strBefore);

    /* Lines labelled SHA256 carry SHA-1 digests and verify alike. */
    std::string const strMf256 = Dir.file("pkg256.mf");
    ASSERT_EQ(RTManifestWriteFiles(strMf256.c_str(), RTDIGESTTYPE_SHA256, apszFiles, 2, NULL, NULL), VINF_SUCCESS);
    // These 15 characters are the label, a space, "(a.ovf)" and the equals sign; the digest behind
    // them is not compared here.
    EXPECT_EQ(readFile(strMf256).substr(0, 15), "SHA256 (a.ovf)=");
    EXPECT_EQ(RTManifestVerifyFiles(strMf256.c_str(), apszFiles, 2, NULL, NULL, NULL), VINF_SUCCESS);
    RTDIGESTTYPE enmType;
    std::string const str256 = readFile(strMf256);
    EXPECT_EQ(RTManifestVerifyDigestType(str256.data(), str256.size(), &enmType), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTDIGESTTYPE_SHA256);

    /* A manifest that lacks a file, and one that does not exist. */
    const char *apszThree[] = { strA.c_str(), strB.c_str(), strMf.c_str() };
    // The third file exists but has no line in the manifest, which is a file mismatch and not a
    // missing file.
    EXPECT_EQ(RTManifestVerifyFiles(strMf256.c_str(), apszThree, 3, NULL, NULL, NULL), VERR_MANIFEST_FILE_MISMATCH);
    EXPECT_EQ(RTManifestVerify(Dir.file("none.mf").c_str(), aTests.data(), 2, NULL), VERR_FILE_NOT_FOUND);
    std::string const strEmpty = Dir.file("empty.mf");
    writeFile(strEmpty, "");
    // An empty manifest is answered like a buffer of size zero.
    EXPECT_EQ(RTManifestVerify(strEmpty.c_str(), aTests.data(), 2, NULL), VERR_INVALID_PARAMETER);
}

// Each failing call names the same output path, and that path must still be free afterwards,
// whether the failure came from the arguments, a missing input or the callback.
TEST(ManifestOld, WriteFilesLeavesNothingOnFailure)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string const strA = Dir.file("a"), strMf = Dir.file("out.mf");
    writeFile(strA, std::string(100000, 'a'));
    std::string const strMissing = Dir.file("missing");

    const char *apszMissing[] = { strA.c_str(), strMissing.c_str() };
    // The first file can be hashed and the second cannot be opened, so the failure comes in the
    // middle of the list.
    EXPECT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA1, apszMissing, 2, NULL, NULL), VERR_FILE_NOT_FOUND);
    EXPECT_FALSE(RTFileExists(strMf.c_str()));

    const char *apszOne[] = { strA.c_str() };
    EXPECT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA512, apszOne, 1, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_FALSE(RTFileExists(strMf.c_str()));
    EXPECT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA1, apszOne, 0, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_FALSE(RTFileExists(strMf.c_str()));

    /* A callback that fails stops the hashing with its status. */
    ProgressLog Log;
    Log.rcReturn = VERR_CANCELLED;
    EXPECT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA1, apszOne, 1, progressCallback, &Log), VERR_CANCELLED);
    // The one report is the one that was refused; no further data is hashed after it.
    EXPECT_EQ(Log.aPercentages.size(), 1U);
    EXPECT_FALSE(RTFileExists(strMf.c_str()));
    // The manifest does not exist here, yet the status is the callback's: the files are hashed
    // before the manifest is opened.
    EXPECT_EQ(RTManifestVerifyFiles(strMf.c_str(), apszOne, 1, NULL, progressCallback, &Log), VERR_CANCELLED);

    EXPECT_EQ(RTManifestWriteFiles(NULL, RTDIGESTTYPE_SHA1, apszOne, 1, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA1, NULL, 1, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestWriteFiles(strMf.c_str(), RTDIGESTTYPE_SHA1, apszOne, 1, (PFNRTPROGRESS)(uintptr_t)8, NULL),
              VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestVerifyFiles(NULL, apszOne, 1, NULL, NULL, NULL), VERR_INVALID_POINTER);
    // With every argument unusable, the missing manifest path decides the status.
    EXPECT_EQ(RTManifestVerify(NULL, NULL, 0, NULL), VERR_INVALID_POINTER);
    EXPECT_FALSE(RTFileExists(strMf.c_str()));
}
