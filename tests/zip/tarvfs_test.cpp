/*
 * Tests of the tar reader: archives made by GNU tar and bsdtar in several
 * formats (ustar, GNU with long names, V7, pax which is refused) read member
 * by member and compared with the files they were made from, a gzip-wrapped
 * archive through the gzip decompressor, skipping and retired members, and
 * hand-made header blocks for the number rule, checksums, end blocks, long
 * records, type flags and mode checks.  Truncated and bit-flipped archives
 * must give statuses, never crashes.
 */
#include <gtest/gtest.h>

#include <nelk/zip.h>
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/pipe.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include "../file/file-testdir.h"
#include "zip-testutil.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using ZipTest::readFile;
using ZipTest::writeFile;

// Byte i is (i * 7 + uSeed) mod 256, so pattern(1000, 1) starts 1, 8, 15. As 7 is odd, 256
// neighbouring bytes all differ, and a read that starts a few bytes off shows up in the
// comparison.
std::vector<uint8_t> pattern(size_t cb, unsigned uSeed)
{
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)(i * 7 + uSeed);
    return v;
}

/** One member as the reader handed it out. */
struct Member
{
    // The invalid type is what a default-made Member carries, so an entry that a lookup with []
    // created by accident cannot pass for a real member.
    RTVFSOBJTYPE         enmType = RTVFSOBJTYPE_INVALID;
    RTFSOBJINFO          Info;
    // Stays empty for objects that are not streams and when readArchive is called with fReadData
    // false. After a failed read it holds the bytes that came before the failure.
    std::vector<uint8_t> data;
    // Filled for objects of the symlink type, which covers hard links as well as symbolic links.
    std::string          strTarget;
    std::string          strOwner;
};

/** Reads every member of the archive in @a hIos; returns the final status of Next. */
int readArchive(RTVFSIOSTREAM hIos, std::map<std::string, Member> *pMembers, bool fReadData = true)
{
    RTVFSFSSTREAM hFss;
    int rc = RTZipTarFsStreamFromIoStream(hIos, 0, &hFss);
    if (RT_FAILURE(rc))
        return rc;
    // The loop is left only with a failing status in rc: from Next, where VERR_EOF is the proper
    // end of an archive, or from reading a member's data.
    for (;;)
    {
        char        *pszName = NULL;
        RTVFSOBJTYPE enmType;
        RTVFSOBJ     hObj;
        rc = RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj);
        if (RT_FAILURE(rc))
            break;
        Member M;
        M.enmType = enmType;
        EXPECT_EQ(RTVfsObjQueryInfo(hObj, &M.Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
        // The Unix numbers and the owner name share the union Attr.u, so the name needs a second
        // query into its own structure. Reusing M.Info would overwrite the uid and device that the
        // tests check later.
        RTFSOBJINFO Owner;
        EXPECT_EQ(RTVfsObjQueryInfo(hObj, &Owner, RTFSOBJATTRADD_UNIX_OWNER), VINF_SUCCESS);
        M.strOwner = Owner.Attr.u.UnixOwner.szName;
        if (enmType == RTVFSOBJTYPE_IO_STREAM && fReadData)
        {
            RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hObj);
            // 3000 is no multiple of the 512-byte block, so reads of larger members start and stop
            // in the middle of blocks.
            uint8_t ab[3000];
            for (;;)
            {
                size_t cb = 0;
                int rc2 = RTVfsIoStrmRead(hMember, ab, sizeof(ab), true, &cb);
                if (RT_FAILURE(rc2))
                {
                    // The failure goes into the outer rc but does not leave the function here: the
                    // handles are still released and the partly read member is still stored. That
                    // is why truncated archives count a member in the tests below.
                    rc = rc2;
                    break;
                }
                // Appending comes before the test for VINF_EOF, so bytes delivered together with
                // the end status are kept. VINF_EOF is a success code, which RT_FAILURE does not
                // catch.
                M.data.insert(M.data.end(), ab, ab + cb);
                if (rc2 == VINF_EOF)
                    break;
            }
            // The stream handle has a reference of its own, so it is released here and hObj is
            // released separately below.
            RTVfsIoStrmRelease(hMember);
        }
        else if (enmType == RTVFSOBJTYPE_SYMLINK)
        {
            RTVFSSYMLINK hSym = RTVfsObjToSymlink(hObj);
            char szTarget[4200];
            EXPECT_EQ(RTVfsSymlinkRead(hSym, szTarget, sizeof(szTarget)), VINF_SUCCESS);
            M.strTarget = szTarget;
            RTVfsSymlinkRelease(hSym);
        }
        RTVfsObjRelease(hObj);
        (*pMembers)[pszName] = M;
        // The map key is a copy of the name, so the string can be freed. A repeated name replaces
        // the earlier entry: two headers named "f" leave one member in the map.
        RTStrFree(pszName);
        // Here rc can only be a failure if reading the member's data failed, as a failing Next has
        // already left the loop.
        if (RT_FAILURE(rc))
            break;
    }
    /* Failures and the end are sticky (an input that ended between blocks becomes the end). */
    int const rcAgain = RTVfsFsStrmNext(hFss, NULL, NULL, NULL);
    // An empty input, for example, gives VERR_TAR_UNEXPECTED_EOS first and VERR_EOF after it. For
    // this status both answers are accepted; any other status must come back unchanged.
    if (rc == VERR_TAR_UNEXPECTED_EOS)
        EXPECT_TRUE(rcAgain == VERR_EOF || rcAgain == rc) << rcAgain;
    else
        EXPECT_EQ(rcAgain, rc);
    RTVfsFsStrmRelease(hFss);
    // This is always a failing status, so callers compare it with VERR_EOF for a good archive and
    // do not test for success.
    return rc;
}

int readArchiveBytes(const std::vector<uint8_t> &v, std::map<std::string, Member> *pMembers, bool fReadData = true)
{
    RTVFSIOSTREAM hIos;
    // EXPECT is used in the helpers that return a value because the ASSERT macros of gtest return
    // without one and compile only in void functions.
    EXPECT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    int rc = readArchive(hIos, pMembers, fReadData);
    // readArchive releases only the tar stream it made, so the input stream is still this
    // function's to release.
    RTVfsIoStrmRelease(hIos);
    return rc;
}

/** A source tree for the tools: files, directories, a symlink, a hard link, a FIFO and long names. */
class TarTree : public ::testing::Test
{
protected:
    // Holds both the source tree and the archives made from it.
    FileTestDir m_Dir;
    std::string m_strSrc;
    std::string m_strLong;      /* a path of 150 characters, split into prefix and name in ustar */
    std::string m_strVeryLong;  /* a path of 300 characters, only in GNU form */

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-built
        // tree.
        ASSERT_TRUE(m_Dir.ok());
        m_strSrc = m_Dir.file("src");
        mkdir(m_strSrc.c_str(), 0755);
        // checkCommon expects exactly 0750 for this directory. mkdir applies the umask, so the
        // tests need a umask that leaves those bits alone, such as 022.
        mkdir((m_strSrc + "/dir").c_str(), 0750);
        mkdir((m_strSrc + "/dir/sub").c_str(), 0755);
        // The sizes cover the padding cases of 512-byte blocks: 1000 bytes need 24 of padding,
        // 1024 fill two blocks exactly, 70001 take 137 blocks with 143 bytes of padding, and the
        // empty file has no data block.
        writeFile(m_strSrc + "/a.txt", pattern(1000, 1));
        writeFile(m_strSrc + "/dir/b.bin", pattern(1024, 2));
        writeFile(m_strSrc + "/dir/sub/c", pattern(70001, 3));
        writeFile(m_strSrc + "/empty", {});
        // chmod is not subject to the umask, so the mode is exactly the 0640 that checkCommon
        // looks for.
        chmod((m_strSrc + "/a.txt").c_str(), 0640);
        ASSERT_EQ(symlink("a.txt", (m_strSrc + "/link").c_str()), 0);
        ASSERT_EQ(link((m_strSrc + "/a.txt").c_str(), (m_strSrc + "/hard").c_str()), 0);
        ASSERT_EQ(mkfifo((m_strSrc + "/fifo").c_str(), 0600), 0);

        // 4 + 80 + 1 + 65 = 150 characters. The name field of a header holds 100, but ustar can
        // cut at the last slash into a prefix of 84 and a name of 65.
        m_strLong = "dir/" + std::string(80, 'p') + "/" + std::string(65, 'n');
        mkdir((m_strSrc + "/dir/" + std::string(80, 'p')).c_str(), 0755);
        writeFile(m_strSrc + "/" + m_strLong, pattern(10, 4));
        // 200 + 1 + 99 = 300 characters. The only slash in the path comes after 200 characters,
        // beyond the 155 bytes of the ustar prefix field, so that format has no place to split it.
        std::string strDeep = std::string(200, 'q');
        mkdir((m_strSrc + "/" + strDeep).c_str(), 0755);
        m_strVeryLong = strDeep + "/" + std::string(99, 'r');
        writeFile(m_strSrc + "/" + m_strVeryLong, pattern(600, 5));
    }

    /** Runs @a strCmd in the source directory, writing the archive to "out". */
    std::string make(const std::string &strCmd, const char *pszOut = "out.tar")
    {
        // The archive lies beside the source directory and not in it, so tar cannot come across
        // its own output.
        std::string strOut = m_Dir.file(pszOut);
        // The cd keeps the member names relative, as the tests look them up. m_strMembers is
        // pasted in unquoted, so it can also carry options such as --exclude, and the shell
        // expands wildcards in it.
        std::string strFull = "cd '" + m_strSrc + "' && " + strCmd + " -f '" + strOut + "' " + m_strMembers;
        EXPECT_EQ(system(strFull.c_str()), 0) << strFull;
        return strOut;
    }

    // Used by make(), so a test sets it before that call. The order matters: tar stores the first
    // name of an inode as the file and later ones as links to it, so "a.txt" must precede "hard"
    // for "hard" to be the link.
    std::string m_strMembers = "a.txt dir empty link hard fifo";

    /** Checks the members every format carries. */
    void checkCommon(std::map<std::string, Member> &M, bool fV7 = false)
    {
        // The presence test comes before each first use of [], which would otherwise insert an
        // empty Member. A failing ASSERT leaves only this function; the calling test goes on.
        ASSERT_TRUE(M.count("a.txt"));
        EXPECT_EQ(M["a.txt"].enmType, RTVFSOBJTYPE_IO_STREAM);
        EXPECT_TRUE(M["a.txt"].data == pattern(1000, 1));
        EXPECT_EQ(M["a.txt"].Info.cbObject, 1000);
        // The allocated size counts whole blocks: 1000 rounded up to a multiple of 512 is 1024.
        EXPECT_EQ(M["a.txt"].Info.cbAllocated, 1024);
        EXPECT_EQ(M["a.txt"].Info.Attr.fMode, RTFS_TYPE_FILE | 0640u);
        ASSERT_TRUE(M.count("dir/b.bin"));
        EXPECT_TRUE(M["dir/b.bin"].data == pattern(1024, 2));
        ASSERT_TRUE(M.count("dir/sub/c"));
        EXPECT_TRUE(M["dir/sub/c"].data == pattern(70001, 3));
        ASSERT_TRUE(M.count("empty"));
        EXPECT_TRUE(M["empty"].data.empty());
        // Directories keep the trailing slash of the archive in their names, so the key is "dir/"
        // and not "dir".
        ASSERT_TRUE(M.count("dir/"));
        EXPECT_EQ(M["dir/"].enmType, RTVFSOBJTYPE_BASE);
        EXPECT_EQ(M["dir/"].Info.Attr.fMode, RTFS_TYPE_DIRECTORY | 0750u);
        EXPECT_EQ(M["dir/"].Info.cbObject, 0);
        ASSERT_TRUE(M.count("link"));
        EXPECT_EQ(M["link"].enmType, RTVFSOBJTYPE_SYMLINK);
        EXPECT_EQ(M["link"].strTarget, "a.txt");
        EXPECT_TRUE(RTFS_IS_SYMLINK(M["link"].Info.Attr.fMode));
        ASSERT_TRUE(M.count("hard"));
        // A hard link comes as a symlink object whose target is the other member's name. Its mode
        // still says regular file, which is what tells it from the symbolic link checked above.
        EXPECT_EQ(M["hard"].enmType, RTVFSOBJTYPE_SYMLINK);
        EXPECT_EQ(M["hard"].strTarget, "a.txt");
        EXPECT_EQ(M["hard"].Info.cbObject, 0);
        EXPECT_TRUE(RTFS_IS_FILE(M["hard"].Info.Attr.fMode));
        // The V7 runs pack no FIFO, and a V7 header has no field for the owner's name, so both
        // checks are left out for them.
        if (!fV7)
        {
            ASSERT_TRUE(M.count("fifo"));
            EXPECT_EQ(M["fifo"].enmType, RTVFSOBJTYPE_BASE);
            EXPECT_EQ(M["fifo"].Info.Attr.fMode & RTFS_TYPE_MASK, RTFS_TYPE_FIFO);
            struct passwd *pPw = getpwuid(getuid());
            // A uid without an entry in the user database gives NULL here; there is then no name
            // to compare with.
            if (pPw)
            {
                EXPECT_EQ(M["a.txt"].strOwner, pPw->pw_name);
            }
        }
        // The numeric uid is in the header of every format, so this check also holds for V7.
        EXPECT_EQ(M["a.txt"].Info.Attr.u.Unix.uid, getuid());
    }
};

} // namespace

TEST_F(TarTree, GnuTarFormats)
{
    // fLong and fVeryLong say which of the two long paths the format can carry and must therefore
    // be found. V7 has just the 100-byte name field, ustar adds the prefix, and the GNU formats
    // write long-name records.
    struct { const char *pszCmd; bool fLong; bool fVeryLong; bool fV7; } const aCases[] =
    {
        { "tar --format=gnu -c",    true,  true,  false },
        { "tar --format=oldgnu -c", true,  true,  false },
        { "tar --format=ustar -c",  true,  false, false },
        { "tar --format=v7 -c",     false, false, true },
    };
    for (auto const &t : aCases)
    {
        std::string strMembers = "a.txt dir empty link hard";
        if (!t.fV7)
            strMembers += " fifo";
        // The first 200 characters are the directory part of m_strVeryLong. Naming the directory
        // makes tar pack the file below it too.
        if (t.fVeryLong)
            strMembers += " " + m_strVeryLong.substr(0, 200);
        m_strMembers = strMembers;
        // The file below this directory has a path of 150 characters, which V7 cannot store, and
        // make() expects tar to exit with 0.
        if (t.fV7)
            m_strMembers = "--exclude=dir/pppp* " + m_strMembers;
        std::map<std::string, Member> M;
        RTVFSIOSTREAM hIos;
        // This test reads through a file stream, while the bsdtar test gives the reader the same
        // kind of archive from memory.
        ASSERT_EQ(RTVfsIoStrmOpenNormal(make(t.pszCmd).c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE | 0x700, &hIos),
                  VINF_SUCCESS);
        EXPECT_EQ(readArchive(hIos, &M), VERR_EOF) << t.pszCmd;
        RTVfsIoStrmRelease(hIos);
        checkCommon(M, t.fV7);
        if (t.fLong)
        {
            ASSERT_TRUE(M.count(m_strLong)) << t.pszCmd;
            EXPECT_TRUE(M[m_strLong].data == pattern(10, 4));
        }
        if (t.fVeryLong)
        {
            ASSERT_TRUE(M.count(m_strVeryLong)) << t.pszCmd;
            EXPECT_TRUE(M[m_strVeryLong].data == pattern(600, 5));
        }
    }
}

TEST_F(TarTree, BsdTarFormats)
{
    for (const char *pszCmd : { "bsdtar --format=ustar -c", "bsdtar --format=gnutar -c", "bsdtar --format=v7 -c" })
    {
        bool const fV7 = strstr(pszCmd, "v7") != NULL;
        // The shell expands dir/pppp* to the one directory that matches, and excluding that also
        // leaves out the long file inside it.
        m_strMembers = fV7 ? "--exclude dir/pppp* a.txt dir empty link hard" : "a.txt dir empty link hard fifo";
        std::map<std::string, Member> M;
        EXPECT_EQ(readArchiveBytes(readFile(make(pszCmd)), &M), VERR_EOF) << pszCmd;
        checkCommon(M, fV7);
        if (!fV7)
        {
            ASSERT_TRUE(M.count(m_strLong)) << pszCmd;
            EXPECT_TRUE(M[m_strLong].data == pattern(10, 4));
        }
    }
}

TEST_F(TarTree, PaxIsRefused)
{
    // The directory name is too long for the ustar fields, so both tools have to write a pax
    // extended header for it. The reader must refuse that header instead of handing out a member
    // with a shortened name.
    m_strMembers = m_strVeryLong.substr(0, 200) + " a.txt";
    for (const char *pszCmd : { "tar --format=posix -c", "bsdtar --format=pax -c" })
    {
        std::map<std::string, Member> M;
        EXPECT_EQ(readArchiveBytes(readFile(make(pszCmd)), &M), VERR_TAR_UNSUPPORTED_PAX_TYPE) << pszCmd;
    }
}

TEST_F(TarTree, GzipWrappedArchive)
{
    std::string strTgz = make("tar --format=gnu -cz", "out.tgz");
    RTVFSIOSTREAM hFile;
    ASSERT_EQ(RTVfsIoStrmOpenNormal(strTgz.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE | 0x700, &hFile), VINF_SUCCESS);
    RTVFSIOSTREAM hGz;
    // The reader sees only the decompressed stream and never the file, so this run shows that it
    // works on input produced by another stream.
    ASSERT_EQ(RTZipGzipDecompressIoStream(hFile, 0, &hGz), VINF_SUCCESS);
    std::map<std::string, Member> M;
    EXPECT_EQ(readArchive(hGz, &M), VERR_EOF);
    checkCommon(M);
    /* And skipping every member's data through the decompressor. */
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hFile);
    // The first pass has used up both streams, so the file is opened again from the start.
    ASSERT_EQ(RTVfsIoStrmOpenNormal(strTgz.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE | 0x700, &hFile), VINF_SUCCESS);
    ASSERT_EQ(RTZipGzipDecompressIoStream(hFile, 0, &hGz), VINF_SUCCESS);
    M.clear();
    EXPECT_EQ(readArchive(hGz, &M, false /*fReadData*/), VERR_EOF);
    // The members are a.txt, empty, link, hard, fifo, the directories dir/, dir/sub/ and the one
    // of 80 characters, and the files b.bin, c and the long one: 11 in all.
    EXPECT_EQ(M.size(), 11u);
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hFile);
}

TEST_F(TarTree, SkippedAndRetiredMembers)
{
    // The order is part of the test: a file to leave half read, a file to skip, and a link as the
    // last object.
    m_strMembers = "a.txt dir/b.bin link";
    auto v = readFile(make("tar --format=gnu -c"));
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    RTVFSFSSTREAM hFss;
    ASSERT_EQ(RTZipTarFsStreamFromIoStream(hIos, 0, &hFss), VINF_SUCCESS);

    RTFSOBJINFO Info;
    EXPECT_EQ(RTVfsFsStrmQueryInfo(hFss, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    // The information about the tar stream is that of its input, so the size is the whole
    // archive's and not that of a member.
    EXPECT_EQ(Info.cbObject, (int64_t)v.size());

    char *pszName;
    RTVFSOBJTYPE enmType;
    RTVFSOBJ hFirst;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, &pszName, &enmType, &hFirst), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "a.txt");
    RTStrFree(pszName);
    RTVFSIOSTREAM hA = RTVfsObjToIoStream(hFirst);
    RTVfsObjRelease(hFirst);

    /* Positioned reads: from an offset up to the member's end and nothing after it. */
    uint8_t ab[2000];
    size_t cb = 0;
    // 1000 - 900 leaves 100 bytes. The short read is a success because the caller passed cb and
    // can see how much came.
    EXPECT_EQ(RTVfsIoStrmReadAt(hA, 900, ab, sizeof(ab), true, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 100u);
    // The temporary vector lives until the end of the full expression, so the pointer into it is
    // valid for the memcmp.
    EXPECT_EQ(0, memcmp(ab, &pattern(1000, 1)[900], 100));
    // The same read without a place for the count has no way to report that it was short, so it
    // must fail.
    EXPECT_EQ(RTVfsIoStrmReadAt(hA, 900, ab, sizeof(ab), true, NULL), VERR_EOF);
    EXPECT_EQ(RTVfsIoStrmReadAt(hA, 10, ab, 20, true, NULL), VINF_SUCCESS);
    EXPECT_EQ(0, memcmp(ab, &pattern(1000, 1)[10], 20));
    EXPECT_EQ(RTVfsIoStrmWrite(hA, ab, 1, true, NULL), VERR_ACCESS_DENIED);
    // Positioned reads move the stream position: the last one ended at 10 + 20 = 30. The refused
    // write must not have changed it.
    EXPECT_EQ(RTVfsIoStrmTell(hA), 30);

    /* Next without reading the rest skips it; the retired member then reads as ended. */
    ASSERT_EQ(RTVfsFsStrmNext(hFss, &pszName, &enmType, NULL), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "dir/b.bin");
    RTStrFree(pszName);
    // Set to something other than 0, so the check below proves that the read stored the count.
    cb = 1;
    EXPECT_EQ(RTVfsIoStrmRead(hA, ab, sizeof(ab), true, &cb), VINF_EOF);
    EXPECT_EQ(cb, 0u);
    uint32_t fEvents = 0;
    // With a timeout of 0 the poll must report the retired stream as readable at once, because a
    // read on it ends without waiting.
    EXPECT_EQ(RTVfsIoStrmPoll(hA, RTPOLL_EVT_READ, 0, false, &fEvents), VINF_SUCCESS);
    EXPECT_TRUE(fEvents & RTPOLL_EVT_READ);
    RTVfsIoStrmRelease(hA);

    /* A symbolic link kept past the stream's release still reads its target. */
    RTVFSOBJ hLink;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, &enmType, &hLink), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTVFSOBJTYPE_SYMLINK);
    // Both streams go before the target is read, so the link object must own its text and not
    // point into the reader's header buffer.
    RTVfsFsStrmRelease(hFss);
    RTVfsIoStrmRelease(hIos);
    RTVFSSYMLINK hSym = RTVfsObjToSymlink(hLink);
    char szTarget[64];
    EXPECT_EQ(RTVfsSymlinkRead(hSym, szTarget, sizeof(szTarget)), VINF_SUCCESS);
    EXPECT_STREQ(szTarget, "a.txt");
    EXPECT_EQ(RTVfsSymlinkSetTimes(hSym, NULL, NULL, NULL, NULL), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTVfsSymlinkSetOwner(hSym, 0, 0), VERR_ACCESS_DENIED);
    RTVfsSymlinkRelease(hSym);
    RTVfsObjRelease(hLink);
}

TEST(TarReader, ArgumentChecks)
{
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, "", 0, &hIos), VINF_SUCCESS);
    // A value that is no real handle, so the check after the failing call shows that the result
    // was reset to NIL.
    RTVFSFSSTREAM hFss = (RTVFSFSSTREAM)(uintptr_t)0x1234;
    EXPECT_EQ(RTZipTarFsStreamFromIoStream(hIos, 1, &hFss), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hFss, NIL_RTVFSFSSTREAM);
    EXPECT_EQ(RTZipTarFsStreamFromIoStream(NIL_RTVFSIOSTREAM, 0, &hFss), VERR_INVALID_HANDLE);
    // A missing result pointer gives the same status as a NIL stream, not one of its own for
    // pointers.
    EXPECT_EQ(RTZipTarFsStreamFromIoStream(hIos, 0, NULL), VERR_INVALID_HANDLE);
    /* An empty input is an archive that ended unexpectedly. */
    ASSERT_EQ(RTZipTarFsStreamFromIoStream(hIos, 0, &hFss), VINF_SUCCESS);
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VERR_TAR_UNEXPECTED_EOS);
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VERR_EOF);
    RTVfsFsStrmRelease(hFss);
    // The count of 0 shows that neither the refused calls nor the released tar stream kept a
    // reference to the input.
    EXPECT_EQ(RTVfsIoStrmRelease(hIos), 0u);
}


namespace {

/** Header formats for the hand-made blocks. */
enum class Fmt { Posix, Gnu, V7 };

/** A 512-byte header block; @a fnTweak changes fields before the checksum is computed. */
std::vector<uint8_t> hdr(const std::string &strName, char chType, uint64_t cbSize, Fmt enmFmt = Fmt::Posix,
                         const std::function<void(uint8_t *)> &fnTweak = nullptr, bool fSignedSum = false)
{
    std::vector<uint8_t> v(512, 0);
    char *p = (char *)v.data();
    // A name of exactly 100 bytes fills the field without a NUL, and a longer one is cut, so tests
    // that need more use the prefix or a long-name record.
    memcpy(p, strName.data(), std::min<size_t>(strName.size(), 100));
    memcpy(p + 100, "0000644", 8);
    // Octal 1750 is 1000. Each of these literals is seven digits and the NUL, which fills the
    // 8-byte field.
    memcpy(p + 108, "0001750", 8);
    memcpy(p + 116, "0001750", 8);
    // Eleven octal digits and the NUL fill the 12-byte field. Larger sizes need the binary form,
    // which tests write through fnTweak.
    snprintf(p + 124, 12, "%011llo", (unsigned long long)cbSize);
    memcpy(p + 136, "14712345670", 12);
    p[156] = chType;
    // The Posix literal is written in two parts because "\000" would be read as one octal escape.
    // Posix has a NUL and the version "00" after the magic, GNU two spaces and a NUL; for V7 the
    // bytes stay zero.
    if (enmFmt == Fmt::Posix)
        memcpy(p + 257, "ustar\0" "00", 8);
    else if (enmFmt == Fmt::Gnu)
        memcpy(p + 257, "ustar  \0", 8);
    if (enmFmt != Fmt::V7)
    {
        memcpy(p + 265, "someone", 7);
        memcpy(p + 297, "group", 5);
    }
    // Running before the sum is taken, a tweak leaves a header with a valid checksum, so the
    // reader gets as far as the rule under test. Changes to the checksum field itself would be
    // overwritten below.
    if (fnTweak)
        fnTweak(v.data());
    // The checksum is defined over the block with its own field taken as eight spaces, so they
    // must be in place before the sum.
    memset(p + 148, ' ', 8);
    int iSum = 0;
    // The two sums differ by 256 for each byte from 0x80 up. The name with \xe4\xf6\xfc in
    // HeaderFields has three, so its signed sum is 768 lower.
    for (uint8_t b : v)
        iSum += fSignedSum ? (int)(int8_t)b : (int)b;
    // Six digits are enough, as 512 * 255 = 130560 is 377000 in octal. The digits are followed by
    // a NUL and the space set on the next line.
    snprintf(p + 148, 8, "%06o", (unsigned)iSum);
    p[155] = ' ';
    return v;
}

std::vector<uint8_t> dataBlocks(const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> v(data);
    // Rounds up to whole blocks: 3 bytes become 512, 512 stay 512, and empty data gives no block
    // at all.
    v.resize((data.size() + 511) / 512 * 512, 0);
    return v;
}

std::vector<uint8_t> zeros(size_t cBlocks)
{
    return std::vector<uint8_t>(cBlocks * 512, 0);
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (auto const &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

/** A GNU long-name ('L') or long-link ('K') record holding @a strText and its NUL, announced as @a cbAnnounced. */
std::vector<uint8_t> longRecord(char chType, const std::string &strText, size_t cbAnnounced)
{
    std::vector<uint8_t> text(strText.begin(), strText.end());
    text.push_back(0);
    // The data blocks follow the real length of the text, not cbAnnounced, so a test can announce
    // a wrong length.
    return cat({ hdr("././@LongLink", chType, cbAnnounced, Fmt::Gnu), dataBlocks(text) });
}

} // namespace

TEST(TarReader, EndBlocks)
{
    auto file = cat({ hdr("f", '0', 3), dataBlocks({ 1, 2, 3 }) });
    // A Posix archive must end in two zero blocks, while GNU may end with one or none and V7 is
    // tried with one. Up to 130 zero blocks are accepted; one more, or another header after the
    // end blocks, gives VERR_TAR_ZERO_HEADER.
    struct { std::vector<uint8_t> v; int rcExp; size_t cMembers; } aCases[] =
    {
        { cat({ file, zeros(1) }),                          VERR_TAR_UNEXPECTED_EOS, 1 },
        { cat({ file, zeros(2) }),                          VERR_EOF,                1 },
        { cat({ file, zeros(130) }),                        VERR_EOF,                1 },
        { cat({ file, zeros(131) }),                        VERR_TAR_ZERO_HEADER,    1 },
        { cat({ file, zeros(2), file }),                    VERR_TAR_ZERO_HEADER,    1 },
        { file,                                             VERR_TAR_UNEXPECTED_EOS, 1 },
        { cat({ hdr("f", '0', 3, Fmt::Gnu), dataBlocks({ 1, 2, 3 }) }),            VERR_EOF, 1 },
        { cat({ hdr("f", '0', 3, Fmt::Gnu), dataBlocks({ 1, 2, 3 }), zeros(1) }),  VERR_EOF, 1 },
        { cat({ hdr("f", '0', 3, Fmt::V7), dataBlocks({ 1, 2, 3 }), zeros(1) }),   VERR_EOF, 1 },
        /* A header, then the input ends inside the data or a block. */
        { cat({ hdr("f", '0', 3000) }),                     VERR_TAR_UNEXPECTED_EOS, 1 },
        { cat({ file, std::vector<uint8_t>(100, 0) }),      VERR_TAR_UNEXPECTED_EOS, 1 },
    };
    for (size_t i = 0; i < RT_ELEMENTS(aCases); i++)
    {
        std::map<std::string, Member> M;
        EXPECT_EQ(readArchiveBytes(aCases[i].v, &M), aCases[i].rcExp) << "case " << i;
        // The member counts even when its data is cut off, since Next hands it out on the strength
        // of the header alone.
        EXPECT_EQ(M.size(), aCases[i].cMembers) << "case " << i;
    }
}

namespace {

/** Reads the archive @a v from a pipe whose writer closes its end after the last byte. */
int readArchiveThroughPipe(const std::vector<uint8_t> &v, std::map<std::string, Member> *pMembers)
{
    RTPIPE hPipeR, hPipeW;
    EXPECT_EQ(RTPipeCreate(&hPipeR, &hPipeW, 0), VINF_SUCCESS);
    // Writing needs its own thread, because an archive larger than the pipe's buffer would block
    // the writer until someone reads. Closing the handle is what lets the reader see the end.
    std::thread Writer([&] { RTPipeWriteBlocking(hPipeW, v.data(), v.size(), NULL); RTPipeClose(hPipeW); });
    RTVFSIOSTREAM hIos;
    EXPECT_EQ(RTVfsIoStrmFromRTPipe(hPipeR, false /*fLeaveOpen*/, &hIos), VINF_SUCCESS);
    int rc = readArchive(hIos, pMembers);
    RTVfsIoStrmRelease(hIos);   /* closes the read end, so a writer with bytes left is not stuck */
    // The thread uses v and hPipeW by reference, so it must have finished before this function
    // returns.
    Writer.join();
    return rc;
}

} // namespace

TEST(TarReader, EndOfAPipe)
{
    /* The writer's close is the end of the input, with the same end rules as for files. */
    auto const data = std::vector<uint8_t>(5000, 0x5a);
    auto const file = cat({ hdr("f", '0', data.size()), dataBlocks(data) });
    auto const gnu  = cat({ hdr("g", '0', data.size(), Fmt::Gnu), dataBlocks(data) });
    // The expected results repeat those of EndBlocks for a source whose length is not known
    // beforehand. The case with two files counts one member because both are named "f".
    struct { std::vector<uint8_t> v; int rcExp; size_t cMembers; } aCases[] =
    {
        { cat({ file, zeros(2) }),                          VERR_EOF,                1 },
        { cat({ file, file, zeros(20) }),                   VERR_EOF,                1 },
        { gnu,                                              VERR_EOF,                1 },
        { cat({ gnu, zeros(1) }),                           VERR_EOF,                1 },
        { cat({ file, zeros(1) }),                          VERR_TAR_UNEXPECTED_EOS, 1 },
        { file,                                             VERR_TAR_UNEXPECTED_EOS, 1 },
        { cat({ file, std::vector<uint8_t>(100, 0) }),      VERR_TAR_UNEXPECTED_EOS, 1 },
    };
    for (size_t i = 0; i < RT_ELEMENTS(aCases); i++)
    {
        std::map<std::string, Member> M;
        EXPECT_EQ(readArchiveThroughPipe(aCases[i].v, &M), aCases[i].rcExp) << "case " << i;
        // ASSERT and not EXPECT: the next line dereferences M.begin(), which is not allowed on an
        // empty map.
        ASSERT_EQ(M.size(), aCases[i].cMembers) << "case " << i;
        EXPECT_TRUE(M.begin()->second.data == data) << "case " << i;
    }
}

TEST(TarReader, InputEndingInsideAMember)
{
    /*
     * Archives cut inside the first member's data, from memory and through the gzip
     * decompressor (whose skipping reads until the end): neither the member's data nor
     * the archive may look complete.
     */
    auto const data = pattern(5000, 7);
    for (Fmt enmFmt : { Fmt::Posix, Fmt::Gnu })
    {
        auto v = cat({ hdr("f", '0', data.size(), enmFmt), dataBlocks(data), hdr("g", '0', 3, enmFmt), dataBlocks({ 1, 2, 3 }),
                       zeros(2) });
        // Keeps the header and 3000 of the 5000 data bytes. That is five blocks and 440 bytes, so
        // the cut falls inside a block as well as inside the member.
        v.resize(512 + 3000);
        z_stream Z = {};
        // Window bits of 15 + 16 make zlib write a gzip wrapper. The archive is compressed after
        // the cut, so the gzip stream is complete and only the tar data in it is short.
        ASSERT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
        std::vector<uint8_t> const vGz = ZipTest::deflateAll(Z, v);

        for (bool fGzip : { false, true })
        {
            SCOPED_TRACE(std::string(enmFmt == Fmt::Gnu ? "gnu" : "posix") + (fGzip ? " gzip" : ""));
            for (bool fRead : { true, false })
            {
                RTVFSIOSTREAM hIos, hIosGz = NIL_RTVFSIOSTREAM;
                ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, fGzip ? vGz.data() : v.data(),
                                                fGzip ? vGz.size() : v.size(), &hIos), VINF_SUCCESS);
                if (fGzip)
                {
                    ASSERT_EQ(RTZipGzipDecompressIoStream(hIos, 0, &hIosGz), VINF_SUCCESS);
                }
                RTVFSFSSTREAM hFss;
                ASSERT_EQ(RTZipTarFsStreamFromIoStream(fGzip ? hIosGz : hIos, 0, &hFss), VINF_SUCCESS);
                RTVFSOBJ hObj;
                // The header is whole, so Next still succeeds; the missing data can only be
                // noticed on reading or skipping.
                ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, &hObj), VINF_SUCCESS);
                if (fRead)
                {
                    /* Reading the member: what is there, then the damage instead of its end. */
                    RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hObj);
                    std::vector<uint8_t> vGot;
                    int rc;
                    for (;;)
                    {
                        uint8_t ab[1000];
                        size_t  cbRead = 0;
                        rc = RTVfsIoStrmRead(hMember, ab, sizeof(ab), true, &cbRead);
                        if (RT_FAILURE(rc))
                            break;
                        vGot.insert(vGot.end(), ab, ab + cbRead);
                        // Ending here would mean that the member looked complete. rc would then be
                        // VINF_EOF, and the check after the loop would fail.
                        if (rc == VINF_EOF)
                            break;
                    }
                    EXPECT_EQ(rc, VERR_TAR_UNEXPECTED_EOS);
                    EXPECT_TRUE(vGot == std::vector<uint8_t>(data.begin(), data.begin() + 3000));
                    uint8_t ab[10];
                    // The failure must stick: a second read may not turn it into an ordinary end.
                    EXPECT_EQ(RTVfsIoStrmRead(hMember, ab, sizeof(ab), true, NULL), VERR_TAR_UNEXPECTED_EOS);
                    RTVfsIoStrmRelease(hMember);
                }
                else
                {
                    /* Skipping a member the input does not hold to its end. */
                    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VERR_TAR_UNEXPECTED_EOS);
                }
                RTVfsObjRelease(hObj);
                RTVfsFsStrmRelease(hFss);
                RTVfsIoStrmRelease(hIosGz);
                RTVfsIoStrmRelease(hIos);
            }
        }
    }
}

TEST(TarReader, HeaderFields)
{
    /* Names, checksums, numbers. */
    std::string strPrefix(155, 'x');
    // The prefix fills its 155 bytes without a NUL, so the reader must stop at the field's end.
    // The joined name has 155 + 1 + 4 = 160 characters.
    auto withPrefix = hdr("name", '0', 0, Fmt::Posix, [&](uint8_t *p) { memcpy(p + 345, strPrefix.data(), 155); });
    auto signedSum  = hdr("\xe4\xf6\xfc-high", '0', 0, Fmt::Posix, nullptr, true /*fSignedSum*/);
    // The top bit of the first byte marks a binary number, highest byte first. The last two bytes
    // give 1 * 256 + 2 = 258.
    auto base256    = hdr("big", '0', 0, Fmt::Gnu, [](uint8_t *p)
                          { memset(p + 124, 0, 12); p[124] = 0x80; p[134] = 0x01; p[135] = 0x02; });
    // The type flag says regular file, but the slash at the end of the name makes the member a
    // directory.
    auto slashDir   = hdr("adir/", '0', 0);
    // The size of 1234 must not count, as a hard link has no data in this archive. If it did, the
    // reader would pass over the headers that follow. The size of 77 in the device below tests the
    // same.
    auto hardLink   = hdr("hl", '1', 1234, Fmt::Posix, [](uint8_t *p) { memcpy(p + 157, "target/file", 11); });
    auto charDev    = hdr("tty", '3', 77, Fmt::Posix, [](uint8_t *p) { memcpy(p + 329, "0000004", 7); memcpy(p + 337, "0000001", 7); });
    // Numbers may be padded with blanks in front and ended by a blank instead of a NUL. The size
    // field here has no NUL at all.
    auto blankNums  = hdr("blank", '0', 0, Fmt::Posix, [](uint8_t *p) { memcpy(p + 100, "   644 ", 8); memcpy(p + 124, "          5 ", 12); });

    std::map<std::string, Member> M;
    EXPECT_EQ(readArchiveBytes(cat({ withPrefix, signedSum, base256, dataBlocks(std::vector<uint8_t>(258, 9)), slashDir,
                                     hardLink, charDev, blankNums, dataBlocks({ 1, 2, 3, 4, 5 }), zeros(2) }), &M),
              VERR_EOF);
    EXPECT_TRUE(M.count(strPrefix + "/name"));
    EXPECT_TRUE(M.count("\xe4\xf6\xfc-high"));
    ASSERT_TRUE(M.count("big"));
    EXPECT_EQ(M["big"].Info.cbObject, 258);
    EXPECT_TRUE(M["big"].data == std::vector<uint8_t>(258, 9));
    ASSERT_TRUE(M.count("adir/"));
    EXPECT_EQ(M["adir/"].enmType, RTVFSOBJTYPE_BASE);
    EXPECT_TRUE(RTFS_IS_DIRECTORY(M["adir/"].Info.Attr.fMode));
    ASSERT_TRUE(M.count("hl"));
    EXPECT_EQ(M["hl"].enmType, RTVFSOBJTYPE_SYMLINK);
    EXPECT_EQ(M["hl"].strTarget, "target/file");
    EXPECT_EQ(M["hl"].Info.cbObject, 0);
    ASSERT_TRUE(M.count("tty"));
    // The device number has the major number from bit 24 up and the minor number below it: major 4
    // and minor 1 here.
    EXPECT_EQ(M["tty"].Info.Attr.u.Unix.Device, (4u << 24) | 1u);
    EXPECT_EQ(M["tty"].Info.cbObject, 0);
    EXPECT_EQ(M["tty"].Info.Attr.fMode, RTFS_TYPE_DEV_CHAR | 0644u);
    EXPECT_EQ(M["tty"].strOwner, "someone");
    ASSERT_TRUE(M.count("blank"));
    EXPECT_EQ(M["blank"].Info.Attr.fMode, RTFS_TYPE_FILE | 0644u);
    EXPECT_TRUE(M["blank"].data == std::vector<uint8_t>({ 1, 2, 3, 4, 5 }));
    EXPECT_EQ(M["blank"].Info.Attr.u.Unix.uid, 01750u);
    // The literal starts with 0 and so is octal, like the digits that hdr() puts in the time
    // field. The factor turns seconds into nanoseconds.
    EXPECT_EQ(RTTimeSpecGetNano(&M["blank"].Info.ModificationTime), INT64_C(014712345670) * 1000000000);
}

TEST(TarReader, GnuLongRecords)
{
    // With its NUL this name is 4099 bytes, the longest accepted; the first case of aBad announces
    // 4100 and is refused.
    std::string strName(4098, 'n');
    std::string strTarget(700, 't');
    std::map<std::string, Member> M;
    // A long name and a long target may both come before one header. They replace "sl" and "cut"
    // there, so the link is found as "the/link" with the target of 700 characters.
    EXPECT_EQ(readArchiveBytes(cat({ longRecord('L', strName, 4099), hdr("short", '0', 0, Fmt::Gnu),
                                     longRecord('K', strTarget, 701), longRecord('L', "the/link", 9),
                                     hdr("sl", '2', 0, Fmt::Gnu, [](uint8_t *p) { memcpy(p + 157, "cut", 3); }),
                                     zeros(2) }), &M),
              VERR_EOF);
    ASSERT_EQ(M.size(), 2u);
    EXPECT_TRUE(M.count(strName));
    ASSERT_TRUE(M.count("the/link"));
    EXPECT_EQ(M["the/link"].strTarget, strTarget);

    /* Announced length exactly at a block end: the text has no NUL in the block. */
    std::string str512(511, 'z');
    M.clear();
    // The 511 characters and their NUL are 512 bytes, so dataBlocks adds no padding and the next
    // header follows directly.
    EXPECT_EQ(readArchiveBytes(cat({ longRecord('L', str512, 512), hdr("x", '0', 0, Fmt::Gnu), zeros(2) }), &M), VERR_EOF);
    EXPECT_TRUE(M.count(str512));

    // The text of 10 characters should be announced as 11 bytes. The lengths 20 and 5 are wrong on
    // either side, and 4100 is refused for its size alone. A length just above 1 MiB counts as
    // malformed, not as a name too long.
    struct { std::vector<uint8_t> v; int rcExp; } aBad[] =
    {
        { longRecord('L', std::string(10, 'a'), 4100),  VERR_TAR_NAME_TOO_LONG },
        { longRecord('L', std::string(10, 'a'), 20),    VERR_TAR_MALFORMED_GNU_LONGXXXX },  /* NUL too early */
        { longRecord('L', std::string(10, 'a'), 5),     VERR_TAR_MALFORMED_GNU_LONGXXXX },  /* more than announced */
        { longRecord('K', std::string(10, 'a'), 0x100001), VERR_TAR_MALFORMED_GNU_LONGXXXX },
        { hdr("././@LongLinX", 'L', 10, Fmt::Gnu),      VERR_TAR_MALFORMED_GNU_LONGXXXX },
    };
    for (size_t i = 0; i < RT_ELEMENTS(aBad); i++)
    {
        M.clear();
        EXPECT_EQ(readArchiveBytes(cat({ aBad[i].v, hdr("x", '0', 0, Fmt::Gnu), zeros(2) }), &M), aBad[i].rcExp) << i;
    }
}

// Each header breaks one rule, apart from the last, which breaks two to fix the order of the
// checks. The type flags also show that what is allowed depends on the format: '3' is a device in
// Posix form but unknown in V7.
TEST(TarReader, BadHeaders)
{
    // In the mode field, 'x' is no number at all, while '9' ends the octal digits after three
    // places and is a bad terminator. Device number 0400 is 256, one more than the limit. The size
    // with 0x7f and 0xfe is 2^63 - 512, so with the 512-byte header before it the data would end
    // at 2^63, one past the largest signed offset.
    struct { std::vector<uint8_t> v; int rcExp; } aCases[] =
    {
        { hdr("d", 'D', 0, Fmt::Gnu),                VERR_TAR_UNSUPPORTED_GNU_HDR_TYPE },
        { hdr("d", 'S', 0, Fmt::Posix),              VERR_TAR_UNSUPPORTED_GNU_HDR_TYPE },
        { hdr("d", 'X', 0),                          VERR_TAR_UNSUPPORTED_SOLARIS_HDR_TYPE },
        { hdr("d", 'x', 0),                          VERR_TAR_UNSUPPORTED_PAX_TYPE },
        { hdr("d", 'g', 0),                          VERR_TAR_UNSUPPORTED_PAX_TYPE },
        { hdr("d", 'Q', 0),                          VERR_TAR_UNKNOWN_TYPE_FLAG },
        { hdr("d", '!', 0),                          VERR_TAR_UNKNOWN_TYPE_FLAG },
        { hdr("d", '8', 0, Fmt::Gnu),                VERR_TAR_UNKNOWN_TYPE_FLAG },
        { hdr("d", '3', 0, Fmt::V7),                 VERR_TAR_UNKNOWN_TYPE_FLAG },
        { hdr("", '0', 0),                           VERR_TAR_EMPTY_NAME },
        { hdr("d", '0', 0, Fmt::Posix, [](uint8_t *p) { memcpy(p + 263, "01", 2); }), VERR_TAR_NOT_USTAR_V00 },
        { hdr("d", '0', 0, Fmt::Posix, [](uint8_t *p) { p[100] = 'x'; }),            VERR_TAR_BAD_NUM_FIELD },
        { hdr("d", '0', 0, Fmt::Posix, [](uint8_t *p) { p[103] = '9'; }),            VERR_TAR_BAD_NUM_FIELD_TERM },
        { hdr("d", '0', 0, Fmt::Posix, [](uint8_t *p) { memcpy(p + 100, "0200644", 7); }), VERR_TAR_BAD_MODE_FIELD },
        { hdr("d", '0', 0, Fmt::Posix, [](uint8_t *p) { memcpy(p + 100, "0040644", 7); }), VERR_TAR_MODE_WITH_TYPE },
        { hdr("d", '3', 0, Fmt::Posix, [](uint8_t *p) { memcpy(p + 329, "0000400", 7); }), VERR_TAR_DEV_VALUE_TOO_LARGE },
        { hdr("d", '0', 0, Fmt::Gnu, [](uint8_t *p) { memset(p + 136, 0xff, 12); p[136] = 0x80; p[137] = 0x7f; }),
          VERR_TAR_NUM_VALUE_TOO_LARGE },
        { hdr("d", '0', 0, Fmt::Gnu, [](uint8_t *p) { memset(p + 136, 0, 12); p[136] = 0x80; p[140] = 0x7f; }),
          VERR_TAR_NUM_VALUE_TOO_LARGE },    /* fits 64 bits, but not times 10^9 */
        { hdr("d", '0', 0, Fmt::Gnu, [](uint8_t *p) { memset(p + 124, 0xff, 12); }), VERR_TAR_NUM_VALUE_TOO_LARGE },
        /* A size whose data would end beyond the largest input offset. */
        { hdr("d", '0', 0, Fmt::Gnu, [](uint8_t *p)
              { memset(p + 124, 0, 12); p[124] = 0x80; p[128] = 0x7f; memset(p + 129, 0xff, 5); p[134] = 0xfe; }),
          VERR_TAR_NUM_VALUE_TOO_LARGE },
        /* A time too large for nanoseconds is found before a faulty mode field. */
        { hdr("d", '0', 0, Fmt::Gnu, [](uint8_t *p) { memset(p + 136, 0, 12); p[136] = 0x80; p[140] = 0x7f; p[100] = 'x'; }),
          VERR_TAR_NUM_VALUE_TOO_LARGE },
    };
    for (size_t i = 0; i < RT_ELEMENTS(aCases); i++)
    {
        std::map<std::string, Member> M;
        EXPECT_EQ(readArchiveBytes(cat({ aCases[i].v, zeros(2) }), &M), aCases[i].rcExp) << "case " << i;
        // The fault must be found before the member is handed out, so nothing may have reached the
        // map.
        EXPECT_TRUE(M.empty()) << "case " << i;
    }

    /* Checksum faults. */
    auto v = hdr("d", '0', 0);
    // Changed after hdr() took the sum: 'd' to 'e' makes the block's sum one higher than the
    // stored one.
    v[0] = 'e';
    std::map<std::string, Member> M;
    EXPECT_EQ(readArchiveBytes(cat({ v, zeros(2) }), &M), VERR_TAR_CHKSUM_MISMATCH);
    v = hdr("d", '0', 0);
    // 'z' is no octal digit, so the stored sum cannot be read at all. That has its own status,
    // apart from a mismatch.
    v[148] = 'z';
    EXPECT_EQ(readArchiveBytes(cat({ v, zeros(2) }), &M), VERR_TAR_BAD_CHKSUM_FIELD);
}

TEST_F(TarTree, DamagedArchivesGiveStatuses)
{
    m_strMembers = "a.txt dir link hard " + m_strVeryLong.substr(0, 200);
    auto v = readFile(make("tar --format=gnu -c"));
    std::map<std::string, Member> M;
    ASSERT_EQ(readArchiveBytes(v, &M), VERR_EOF);
    size_t const cMembers = M.size();

    // Tries each length up to 16, then grows in steps of about a sixteenth (16, 18, 20), which
    // covers the whole archive with few runs.
    for (size_t cb = 0; cb < v.size(); cb += 1 + cb / 16)
    {
        M.clear();
        int rc = readArchiveBytes(std::vector<uint8_t>(v.begin(), v.begin() + cb), &M);
        // Only a failure is asked for, not a certain one, because a cut within the end blocks of a
        // GNU archive can still be a proper end with VERR_EOF.
        EXPECT_TRUE(RT_FAILURE(rc)) << cb;
        EXPECT_LE(M.size(), cMembers);
    }
    // The fixed seed gives the same sequence of random numbers in each run, so a failing round can
    // be repeated.
    std::mt19937 rng(11);
    for (unsigned i = 0; i < 400; i++)
    {
        // Each round starts from a fresh copy, so damage does not add up over the 400 rounds.
        auto w = v;
        w[rng() % w.size()] ^= (uint8_t)(1u << (rng() % 8));
        // Every fourth round also overwrites a byte with a random value, which can change several
        // bits at once.
        if (i % 4 == 0)
            w[rng() % w.size()] = (uint8_t)rng();
        M.clear();
        int rc = readArchiveBytes(w, &M);
        // VERR_EOF is a valid result here too: the tar checksum covers only headers, so a flipped
        // bit in a file's data or padding goes unnoticed.
        EXPECT_TRUE(RT_FAILURE(rc));
    }
}
