/*
 * Tests of the tar writer: archives written member by member and read back
 * by GNU tar, bsdtar and the library's own tar reader; the header fields
 * (octal and base-256 sizes, checksum, GNU magic, owner names, time), the
 * layout of padded data, sizes set before closing, the one-open-member rule,
 * names that do not fit, and the handle checks.
 */
#include <gtest/gtest.h>

#include <nelk/tar.h>
#include <nelk/zip.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include "../file/file-testdir.h"

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A path that cannot be opened gives an empty vector, the same as an empty file. A test that needs
// to know the file is there has to check that separately, as the extraction test does with stat.
std::vector<uint8_t> readFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Two seeds that differ give different bytes at every index, so members cannot be mistaken for
// each other. The bytes wrap at 256; pattern(3, 6) is 6, 17, 28.
std::vector<uint8_t> pattern(size_t cb, unsigned uSeed)
{
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)(i * 11 + uSeed);
    return v;
}

/** The open flags of the archive: read and write, create or replace. */
const uint32_t g_fTarOpen = RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE_REPLACE | RTFILE_OPEN_DENY_NONE;
// Members are opened for writing. The argument test below shows that read access in its place is
// refused with VERR_INVALID_PARAMETER.
const uint32_t g_fMember  = RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE;

/** A header field as text, up to its NUL. */
std::string field(const std::vector<uint8_t> &ab, size_t off, size_t cb)
{
    // Without a NUL, find returns npos and all cb characters come back. A size of cb - 1 therefore
    // proves that the field ends in a NUL, which the time and checksum tests use. The offset must
    // lie inside the vector.
    std::string s((const char *)&ab[off], cb);
    return s.substr(0, s.find('\0'));
}

/** The checksum as readers compute it: the field counted as blanks. */
unsigned checksumOf(const uint8_t *pbHdr)
{
    unsigned u = 0;
    // Bytes 148 to 155 hold the checksum itself and count as 32 each, 256 together, whatever they
    // contain. The other 504 bytes are added as unsigned values, so the result can be compared
    // with a finished header.
    for (size_t i = 0; i < 512; i++)
        u += i >= 148 && i < 156 ? ' ' : pbHdr[i];
    return u;
}

// Each test gets its own scratch directory and one archive path in it. Opening with g_fTarOpen
// replaces what is at that path, so a test may write several archives in turn.
class TarWriter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strTar = m_Dir.file("out.tar");
    }

    /** Writes the members (in order) as an archive in one go. */
    void writeArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &Members)
    {
        // A failed ASSERT here leaves only this helper, not the test that called it. The test then
        // goes on with whatever part of the archive was written.
        RTTAR hTar = NIL_RTTAR;
        ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, m_strTar.c_str(), g_fTarOpen));
        for (auto const &M : Members)
        {
            RTTARFILE hFile = NIL_RTTARFILE;
            ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, M.first.c_str(), g_fMember));
            /* In pieces of 700 bytes, to see that the offsets add up. */
            for (size_t off = 0; off < M.second.size(); off += 700)
            {
                // The last piece is the rest: 1000 bytes go out as 700 and 300. Since 700 is no
                // multiple of 512, the pieces cross block borders. An empty member skips the loop
                // and is only opened and closed.
                size_t const cb = std::min<size_t>(700, M.second.size() - off);
                size_t cbWritten = 0;
                ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFile, off, &M.second[off], cb, &cbWritten));
                ASSERT_EQ(cb, cbWritten);
            }
            // The member has to be closed before the next turn of the loop, because a second open
            // member is refused with VERR_TOO_MANY_OPEN_FILES.
            ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFile));
        }
        ASSERT_EQ(VINF_SUCCESS, RTTarClose(hTar));
    }

    /** Runs a shell command and returns its exit code with its output. */
    int run(const std::string &strCmd, std::string *pstrOut = NULL)
    {
        std::string strOutFile = m_Dir.file("cmd.out");
        // Standard output and error go to the same file, which each run overwrites. Warnings of a
        // tool therefore end up in the text the caller gets. The path is quoted for the shell.
        int rc = system((strCmd + " > '" + strOutFile + "' 2>&1").c_str());
        if (pstrOut)
        {
            std::vector<uint8_t> ab = readFile(strOutFile);
            pstrOut->assign(ab.begin(), ab.end());
        }
        // A command ended by a signal has no exit code and gives -1, which matches none of the
        // codes the tests expect.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    FileTestDir m_Dir;
    std::string m_strTar;
};

} /* namespace */


TEST_F(TarWriter, ExternalToolsExtractWhatWasWritten)
{
    // The sizes cover the padding cases: 1000 needs 24 bytes of it, 1024 fills two blocks exactly
    // and an empty member has no data at all. A name of 99 characters is the longest that leaves
    // room for a NUL in the 100-byte field. No directory member is written for sub/dir, so the
    // tools have to make it themselves.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Members =
    {
        { "a.txt",                     pattern(1000, 1) },
        { "empty",                     {} },
        { "exact",                     pattern(1024, 2) },
        { "sub/dir/file.bin",          pattern(70000, 3) },
        { std::string(99, 'n'),        pattern(1, 4) },
    };
    writeArchive(Members);

    for (const char *pszTool : { "tar", "bsdtar" })
    {
        // Each tool extracts into a directory of its own, so the second cannot pass on files the
        // first one left.
        std::string strOutDir = m_Dir.file(pszTool);
        ASSERT_EQ(0, mkdir(strOutDir.c_str(), 0700));
        std::string strOut;
        EXPECT_EQ(0, run(std::string(pszTool) + " -xf '" + m_strTar + "' -C '" + strOutDir + "'", &strOut))
            << pszTool << ": " << strOut;
        // The captured text includes the error stream, so a tool that exits with 0 but warns about
        // the archive fails here.
        EXPECT_EQ("", strOut) << pszTool;
        for (auto const &M : Members)
        {
            std::string strFile = strOutDir + "/" + M.first;
            EXPECT_EQ(M.second, readFile(strFile)) << pszTool << " " << M.first;
            struct stat St;
            ASSERT_EQ(0, stat(strFile.c_str(), &St)) << strFile;
            // The mode has no group or other bits, so a umask such as 022 does not change the
            // result.
            EXPECT_EQ(0600U, St.st_mode & 07777) << pszTool << " " << M.first;
        }
    }

    /* GNU tar's verbose listing shows the owner names, sizes and GNU format. */
    std::string strList;
    // With numeric owners the ids 0/0 are shown; without the option, in the next call, the names
    // stored in the header appear. The run of blanks is part of the match, as the tool lines up
    // its columns.
    ASSERT_EQ(0, run("tar --numeric-owner -tvf '" + m_strTar + "'", &strList));
    EXPECT_NE(std::string::npos, strList.find("-rw------- 0/0            1000 ")) << strList;
    ASSERT_EQ(0, run("tar -tvf '" + m_strTar + "'", &strList));
    EXPECT_NE(std::string::npos, strList.find("someone/someone")) << strList;
    ASSERT_EQ(0, run("tar -tf '" + m_strTar + "'", &strList));
    // The whole listing is compared, so this also checks that members keep the order they were
    // written in and that none is added.
    EXPECT_EQ("a.txt\nempty\nexact\nsub/dir/file.bin\n" + std::string(99, 'n') + "\n", strList);
}

TEST_F(TarWriter, OwnReaderReadsTheMembersBack)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Members =
    {
        { "one", pattern(513, 5) },
        { "two", pattern(3, 6) },
    };
    RTTIMESPEC Before;
    // The header holds whole seconds, so the bounds are cut to whole seconds as well. A member
    // stamped within the same second as the start still satisfies the lower bound.
    int64_t const cSecsBefore = RTTimeSpecGetSeconds(RTTimeNow(&Before));
    writeArchive(Members);
    RTTIMESPEC After;
    int64_t const cSecsAfter = RTTimeSpecGetSeconds(RTTimeNow(&After));

    /* The writer leaves out the end blocks; the reader ends at the end of the input. */
    RTVFSIOSTREAM hVfsIos;
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmOpenNormal(m_strTar.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING
                                                  | RTFILE_OPEN_DENY_NONE, &hVfsIos));
    RTVFSFSSTREAM hVfsFss;
    ASSERT_EQ(VINF_SUCCESS, RTZipTarFsStreamFromIoStream(hVfsIos, 0, &hVfsFss));
    // The members are read after this release, so the filesystem stream has to hold a reference of
    // its own to the input.
    RTVfsIoStrmRelease(hVfsIos);
    size_t i = 0;
    for (;; i++)
    {
        char *pszName = NULL;
        RTVFSOBJTYPE enmType;
        RTVFSOBJ hVfsObj;
        int rc = RTVfsFsStrmNext(hVfsFss, &pszName, &enmType, &hVfsObj);
        // This is the regular way out of the loop. The index then equals the number of members
        // returned, which is compared after the loop to catch missing ones.
        if (rc == VERR_EOF)
            break;
        ASSERT_EQ(VINF_SUCCESS, rc);
        // An extra member has to stop the test here, before the index runs past the expected list.
        ASSERT_LT(i, Members.size());
        EXPECT_EQ(Members[i].first, pszName);
        EXPECT_EQ(RTVFSOBJTYPE_IO_STREAM, enmType);
        RTFSOBJINFO Info;
        ASSERT_EQ(VINF_SUCCESS, RTVfsObjQueryInfo(hVfsObj, &Info, RTFSOBJATTRADD_UNIX));
        EXPECT_EQ((RTFOFF)Members[i].second.size(), Info.cbObject);
        EXPECT_EQ((RTFMODE)(RTFS_TYPE_FILE | 0600), Info.Attr.fMode & (RTFS_TYPE_MASK | 07777));
        int64_t const cSecs = RTTimeSpecGetSeconds(&Info.ModificationTime);
        EXPECT_LE(cSecsBefore, cSecs);
        EXPECT_GE(cSecsAfter, cSecs);
        RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hVfsObj);
        // Ten bytes more than expected are asked for, so a member that runs on into its padding
        // shows up as too long. The read may end short for that reason; its status is ignored and
        // the byte count decides.
        std::vector<uint8_t> ab(Members[i].second.size() + 10);
        size_t cbRead = 0;
        RTVfsIoStrmRead(hMember, ab.data(), ab.size(), true, &cbRead);
        ab.resize(cbRead);
        EXPECT_EQ(Members[i].second, ab);
        // The converted stream and the object are two references, and both are released in each
        // round, as is the name string.
        RTVfsIoStrmRelease(hMember);
        RTVfsObjRelease(hVfsObj);
        RTStrFree(pszName);
    }
    EXPECT_EQ(Members.size(), i);
    RTVfsFsStrmRelease(hVfsFss);
}

TEST_F(TarWriter, HeaderFieldsAndPaddedLayout)
{
    writeArchive({ { "a.txt", pattern(1000, 7) } });
    std::vector<uint8_t> ab = readFile(m_strTar);
    /* 512 header bytes, then 1000 data bytes padded to 1024. */
    ASSERT_EQ(512U + 1024U, ab.size());
    EXPECT_EQ("a.txt", field(ab, 0, 100));
    // Seven octal digits and a NUL fill the eight bytes. The same form holds for the two zero ids
    // that follow.
    EXPECT_EQ("0000600", field(ab, 100, 8));
    EXPECT_EQ("0000000", field(ab, 108, 8));
    EXPECT_EQ("0000000", field(ab, 116, 8));
    // Octal 1750 is 512 + 448 + 40 = 1000, the size without the padding.
    EXPECT_EQ("00000001750", field(ab, 124, 12));
    // The time depends on when the test runs, so only its form is checked: eleven digits before
    // the NUL.
    EXPECT_EQ(11U, field(ab, 136, 12).size());
    EXPECT_EQ('0', ab[156]);
    // The literal has five letters and two blanks, and its own NUL is the eighth byte compared.
    EXPECT_EQ(0, memcmp(&ab[257], "ustar  ", 8));
    EXPECT_EQ("someone", field(ab, 265, 32));
    EXPECT_EQ("someone", field(ab, 297, 32));
    EXPECT_EQ(0, ab[155]);
    // The stored octal digits are turned back into a number and compared with a fresh sum over the
    // same block. The checks around it fix the form: seven digits, then a NUL in byte 155.
    EXPECT_EQ(strtoul(field(ab, 148, 8).c_str(), NULL, 8), checksumOf(ab.data()));
    EXPECT_EQ(7U, field(ab, 148, 8).size());
    EXPECT_EQ(std::vector<uint8_t>(ab.begin() + 512, ab.begin() + 1512), pattern(1000, 7));
    EXPECT_EQ(std::vector<uint8_t>(24, 0), std::vector<uint8_t>(ab.begin() + 1512, ab.end()));
}

TEST_F(TarWriter, SizeSetBeforeClosingIsFilledWithZeros)
{
    RTTAR hTar;
    ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, m_strTar.c_str(), g_fTarOpen));
    RTTARFILE hFile;
    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, "sized", g_fMember));
    std::vector<uint8_t> abData = pattern(100, 8);
    ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFile, 0, abData.data(), abData.size(), NULL));
    // Only 100 bytes are written so far. The new size is reported at once, and after closing the
    // other 3996 bytes are zeros in the archive.
    ASSERT_EQ(VINF_SUCCESS, RTTarFileSetSize(hFile, 4096));
    uint64_t cb = 0;
    EXPECT_EQ(VINF_SUCCESS, RTTarFileGetSize(hFile, &cb));
    EXPECT_EQ(4096U, cb);
    /* A set size below what was written has no effect. */
    RTTARFILE hFile2;
    ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFile));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile2, "shrunk", g_fMember));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFile2, 0, abData.data(), abData.size(), NULL));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileSetSize(hFile2, 10));
    EXPECT_EQ(VINF_SUCCESS, RTTarFileGetSize(hFile2, &cb));
    EXPECT_EQ(100U, cb);
    ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFile2));
    ASSERT_EQ(VINF_SUCCESS, RTTarClose(hTar));

    std::vector<uint8_t> ab = readFile(m_strTar);
    // The blocks are a header, 4096 data bytes, a second header and 100 bytes padded to 512. The
    // second header therefore starts at 512 + 4096 = 4608.
    ASSERT_EQ(512U + 4096U + 512U + 512U, ab.size());
    EXPECT_EQ("00000010000", field(ab, 124, 12));
    EXPECT_EQ(abData, std::vector<uint8_t>(ab.begin() + 512, ab.begin() + 612));
    EXPECT_EQ(std::vector<uint8_t>(3996, 0), std::vector<uint8_t>(ab.begin() + 612, ab.begin() + 4608));
    EXPECT_EQ("shrunk", field(ab, 4608, 100));
    // Octal 144 is 64 + 32 + 4 = 100: the header carries the written size, not the 10 that was
    // set.
    EXPECT_EQ("00000000144", field(ab, 4608 + 124, 12));
    // To reach the second header the tool has to skip the first member by its size field, so a
    // wrong size would upset this listing.
    EXPECT_EQ(0, run("tar -tf '" + m_strTar + "'"));
}

TEST_F(TarWriter, OneOpenMemberAtATime)
{
    RTTAR hTar;
    ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, m_strTar.c_str(), g_fTarOpen));
    RTTARFILE hFirst, hSecond = NIL_RTTARFILE;
    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFirst, "first", g_fMember));
    /* The placeholder is written at once. */
    EXPECT_EQ(512U, readFile(m_strTar).size());
    // The refused open must leave nothing in the archive. The final size of four blocks confirms
    // that no header was written for it.
    EXPECT_EQ(VERR_TOO_MANY_OPEN_FILES, RTTarFileOpen(hTar, &hSecond, "second", g_fMember));
    std::vector<uint8_t> abData = pattern(100, 9);
    ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFirst, 0, abData.data(), abData.size(), NULL));
    /* Rewriting the start keeps the size. */
    std::vector<uint8_t> abTen(10, 0xee);
    // The size is the furthest end written, so ten bytes at offset 0 neither shrink it to 10 nor
    // raise it to 110.
    ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFirst, 0, abTen.data(), abTen.size(), NULL));
    uint64_t cb = 0;
    EXPECT_EQ(VINF_SUCCESS, RTTarFileGetSize(hFirst, &cb));
    EXPECT_EQ(100U, cb);
    ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFirst));

    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hSecond, "second", g_fMember));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hSecond, 0, "xyz", 3, NULL));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hSecond));
    ASSERT_EQ(VINF_SUCCESS, RTTarClose(hTar));

    std::vector<uint8_t> ab = readFile(m_strTar);
    // Two headers and two data blocks: the 100 bytes and the 3 bytes each take up a full block.
    ASSERT_EQ(4U * 512U, ab.size());
    EXPECT_EQ("00000000144", field(ab, 124, 12));
    EXPECT_EQ(0, memcmp(&ab[512], abTen.data(), 10));
    // Index 522 is 512 + 10, the first byte the second write did not touch. The remaining 90 bytes
    // must still be those of the first write.
    EXPECT_EQ(0, memcmp(&ab[522], &abData[10], 90));
    /* The second member follows the padded data of the first. */
    EXPECT_EQ("second", field(ab, 1024, 100));
    EXPECT_EQ("00000000003", field(ab, 1024 + 124, 12));
    EXPECT_EQ(0, memcmp(&ab[1536], "xyz", 3));
}

TEST_F(TarWriter, NameOfHundredCharactersDoesNotFit)
{
    RTTAR hTar;
    ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, m_strTar.c_str(), g_fTarOpen));
    RTTARFILE hFile;
    // A hundred characters fill the name field and leave no room for the NUL. Opening and writing
    // still succeed; the error comes from closing, where the header would get its name.
    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, std::string(100, 'x').c_str(), g_fMember));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFile, 0, "data", 4, NULL));
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTTarFileClose(hFile));
    /* The member is closed all the same: another can be opened. */
    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, "next", g_fMember));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFile));
    ASSERT_EQ(VINF_SUCCESS, RTTarClose(hTar));

    /* The placeholder stays zero (the data is padded), so readers stop there. */
    std::vector<uint8_t> ab = readFile(m_strTar);
    // The three blocks are the zero placeholder, the padded data and the header of the empty
    // member "next".
    ASSERT_EQ(3U * 512U, ab.size());
    EXPECT_EQ(std::vector<uint8_t>(512, 0), std::vector<uint8_t>(ab.begin(), ab.begin() + 512));
    EXPECT_EQ(0, memcmp(&ab[512], "data", 4));
    EXPECT_EQ("next", field(ab, 1024, 100));
}

TEST_F(TarWriter, SizesBeyondElevenOctalDigitsAreBase256)
{
    /* Sparse members: one byte written just below the size wanted. */
    static const struct
    {
        // The two sizes lie on either side of the limit. 0x1ffffffff is 2^33 - 1, the largest
        // number with eleven octal digits, all of them 7. One more needs a twelfth digit, and the
        // NULL text marks the case where the binary form is expected.
        uint64_t    cbMember;
        const char *pszField;
    } s_aCases[] =
    {
        { UINT64_C(0x1ffffffff), "77777777777" },
        { UINT64_C(0x200000000), NULL },
    };
    for (auto const &Case : s_aCases)
    {
        RTTAR hTar;
        ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, m_strTar.c_str(), g_fTarOpen));
        RTTARFILE hFile;
        ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, "big", g_fMember));
        // The single byte at the last offset sets the size, and the gap before it is never
        // written. On a file system with sparse files the archive of 8 GiB takes up little space.
        ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFile, Case.cbMember - 1, "z", 1, NULL));
        uint64_t cb = 0;
        EXPECT_EQ(VINF_SUCCESS, RTTarFileGetSize(hFile, &cb));
        EXPECT_EQ(Case.cbMember, cb);
        ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFile));
        ASSERT_EQ(VINF_SUCCESS, RTTarClose(hTar));

        // Only the first block is read, through the file API, because readFile would load the
        // whole 8 GiB into memory.
        RTFILE hRaw;
        ASSERT_EQ(VINF_SUCCESS, RTFileOpen(&hRaw, m_strTar.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING
                                           | RTFILE_OPEN_DENY_NONE));
        uint64_t cbTar = 0;
        EXPECT_EQ(VINF_SUCCESS, RTFileGetSize(hRaw, &cbTar));
        // Rounding up to full blocks gives 2^33 for both sizes, so both archives are 8589935104
        // bytes long with the header.
        EXPECT_EQ(512 + (Case.cbMember + 511) / 512 * 512, cbTar);
        std::vector<uint8_t> ab(512);
        ASSERT_EQ(VINF_SUCCESS, RTFileRead(hRaw, ab.data(), ab.size(), NULL));
        RTFileClose(hRaw);
        if (Case.pszField)
            EXPECT_EQ(Case.pszField, field(ab, 124, 12));
        else
        {
            // The top bit of the first byte marks the binary form, and the number follows with its
            // highest byte first. The 2 has four bytes after it, so it stands for 2 * 2^32 =
            // 0x200000000.
            static const uint8_t s_abBase256[12] = { 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0 };
            EXPECT_EQ(0, memcmp(&ab[124], s_abBase256, 12));
        }
        EXPECT_EQ(strtoul(field(ab, 148, 8).c_str(), NULL, 8), checksumOf(ab.data()));

        /* GNU tar reads both size forms. */
        std::string strList;
        EXPECT_EQ(0, run("tar --numeric-owner -tvf '" + m_strTar + "'", &strList));
        // The blanks on both sides keep the size from matching as part of a longer number.
        EXPECT_NE(std::string::npos, strList.find(" " + std::to_string(Case.cbMember) + " ")) << strList;
        RTFileDelete(m_strTar.c_str());
    }
}

TEST_F(TarWriter, ReadsFailWithoutADataSource)
{
    RTTAR hTar;
    ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, m_strTar.c_str(), g_fTarOpen));
    RTTARFILE hFile;
    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, "m", g_fMember));
    ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFile, 0, "abc", 3, NULL));
    char ach[4];
    // The count starts at a value other than zero, so the 0 checked below must come from the
    // failed call. The second read shows that the count pointer may be NULL.
    size_t cbRead = 99;
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileReadAt(hFile, 0, ach, sizeof(ach), &cbRead));
    EXPECT_EQ(0U, cbRead);
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileReadAt(hFile, 0, ach, sizeof(ach), NULL));
    // The failed reads leave the member usable: it still closes with success.
    ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFile));
    ASSERT_EQ(VINF_SUCCESS, RTTarClose(hTar));
}

TEST_F(TarWriter, ArgumentAndHandleChecks)
{
    RTTAR hTar = NIL_RTTAR;
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTTarOpen(&hTar, m_strTar.c_str(),
                                                RTFILE_OPEN_READ | RTFILE_OPEN_CREATE_REPLACE | RTFILE_OPEN_DENY_NONE));
    EXPECT_EQ(NIL_RTTAR, hTar);
    std::string strMissingDir = m_Dir.file("no/such/dir.tar");
    RTFILE hProbe;
    // The plain file API is tried on the same path first, and its status is what the archive open
    // has to pass on. The test thus does not depend on which error the platform gives.
    int rcNative = RTFileOpen(&hProbe, strMissingDir.c_str(), g_fTarOpen);
    ASSERT_TRUE(RT_FAILURE(rcNative));
    EXPECT_EQ(rcNative, RTTarOpen(&hTar, strMissingDir.c_str(), g_fTarOpen));

    EXPECT_EQ(VINF_SUCCESS, RTTarClose(NIL_RTTAR));
    EXPECT_EQ(VINF_SUCCESS, RTTarFileClose(NIL_RTTARFILE));

    ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, m_strTar.c_str(), g_fTarOpen));
    RTTARFILE hFile = NIL_RTTARFILE;
    // Neither this refusal nor the next two may count as an open member, or the valid open further
    // down would fail.
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTTarFileOpen(hTar, &hFile, "m", RTFILE_OPEN_READ | RTFILE_OPEN_CREATE));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileOpen((RTTAR)0x800, &hFile, "m", g_fMember));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileOpen(NIL_RTTAR, &hFile, "m", g_fMember));

    /* A member handle is not an archive handle and the reverse. */
    ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, "m", g_fMember));
    // Each call gets a live handle of the other kind, so a check for NULL alone would not catch
    // it. The handles must survive: both are closed with success at the end.
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarClose((RTTAR)(void *)hFile));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileClose((RTTARFILE)(void *)hTar));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileWriteAt((RTTARFILE)(void *)hTar, 0, "x", 1, NULL));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileSetSize((RTTARFILE)(void *)hTar, 1));
    uint64_t cb;
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileGetSize((RTTARFILE)(void *)hTar, &cb));
    // Here the handle is right and only the result pointer is missing, which has a status of its
    // own.
    EXPECT_EQ(VERR_INVALID_POINTER, RTTarFileGetSize(hFile, NULL));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTTarFileReadAt((RTTARFILE)(void *)hTar, 0, &cb, 1, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTTarFileClose(hFile));
    EXPECT_EQ(VINF_SUCCESS, RTTarClose(hTar));
}
