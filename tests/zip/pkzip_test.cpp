/*
 * Tests of the PKZIP reader: archives made by zip (deflated, stored, ZIP64
 * extended information, streamed from a pipe with data descriptors,
 * comments) and by bsdtar read back member by member and compared with the
 * files they were made from; hand-built archives for the end-record search,
 * ZIP64 blocks, name limits, method and time handling, seeks inside members
 * and cut-short data; the in-memory extraction; and truncated, corrupted and
 * bit-flipped archives, which must give statuses, never crashes or hangs.
 */
#include <gtest/gtest.h>

#include <nelk/zip.h>
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include "../file/file-testdir.h"
#include "zip-testutil.h"

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ZipTest;

namespace {

/** One member as the reader handed it out. */
struct Member
{
    RTVFSOBJTYPE         enmType = RTVFSOBJTYPE_INVALID;
    RTFSOBJINFO          Info;
    std::vector<uint8_t> data;
    int                  rcRead = VINF_SUCCESS;
};

/** Reads every member of the archive in @a hIos in chunks of @a cbChunk; returns the final status of Next. */
int readArchive(RTVFSIOSTREAM hIos, std::vector<std::pair<std::string, Member>> *pMembers, size_t cbChunk = 3000)
{
    RTVFSFSSTREAM hFss;
    int rc = RTZipPkzipFsStreamFromIoStream(hIos, 0, &hFss);
    if (RT_FAILURE(rc))
        return rc;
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
        if (enmType == RTVFSOBJTYPE_IO_STREAM)
        {
            RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hObj);
            std::vector<uint8_t> Buf(cbChunk);
            for (unsigned cRounds = 0;; cRounds++)
            {
                size_t cb = 0;
                int rc2 = RTVfsIoStrmRead(hMember, Buf.data(), Buf.size(), true, &cb);
                if (RT_FAILURE(rc2))
                {
                    M.rcRead = rc2;
                    break;
                }
                M.data.insert(M.data.end(), Buf.begin(), Buf.begin() + (ptrdiff_t)cb);
                if (rc2 == VINF_EOF)
                    break;
                if (cRounds > 1000000)
                {
                    ADD_FAILURE() << "member read does not end";
                    break;
                }
            }
            RTVfsIoStrmRelease(hMember);
        }
        RTVfsObjRelease(hObj);
        pMembers->emplace_back(pszName, M);
        RTStrFree(pszName);
    }
    /* Failures and the end are sticky. */
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), rc);
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), rc);
    RTVfsFsStrmRelease(hFss);
    return rc;
}

int readArchiveBytes(const std::vector<uint8_t> &v, std::vector<std::pair<std::string, Member>> *pMembers,
                     size_t cbChunk = 3000)
{
    RTVFSIOSTREAM hIos;
    EXPECT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    int rc = readArchive(hIos, pMembers, cbChunk);
    RTVfsIoStrmRelease(hIos);
    return rc;
}

/** The first status of Next over @a v. */
int firstNext(const std::vector<uint8_t> &v, std::string *pstrName = NULL)
{
    RTVFSIOSTREAM hIos;
    EXPECT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    RTVFSFSSTREAM hFss;
    EXPECT_EQ(RTZipPkzipFsStreamFromIoStream(hIos, 0, &hFss), VINF_SUCCESS);
    RTVfsIoStrmRelease(hIos);
    char *pszName = NULL;
    int rc = RTVfsFsStrmNext(hFss, &pszName, NULL, NULL);
    if (pszName && pstrName)
        *pstrName = pszName;
    RTStrFree(pszName);
    RTVfsFsStrmRelease(hFss);
    return rc;
}

/** Opens the archive bytes and hands out the FS stream (the buffer must outlive it). */
RTVFSFSSTREAM openBytes(const std::vector<uint8_t> &v)
{
    RTVFSIOSTREAM hIos;
    EXPECT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
    EXPECT_EQ(RTZipPkzipFsStreamFromIoStream(hIos, 0, &hFss), VINF_SUCCESS);
    RTVfsIoStrmRelease(hIos);
    return hFss;
}

/** Next, expected to give a file member; its stream. */
RTVFSIOSTREAM nextFile(RTVFSFSSTREAM hFss, std::string *pstrName = NULL)
{
    char        *pszName = NULL;
    RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
    RTVFSOBJ     hObj    = NIL_RTVFSOBJ;
    EXPECT_EQ(RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTVFSOBJTYPE_IO_STREAM);
    if (pstrName && pszName)
        *pstrName = pszName;
    RTStrFree(pszName);
    RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj);
    RTVfsObjRelease(hObj);
    return hIos;
}

/** A source tree for the tools, which run with TZ=UTC so that the stored DOS times are UTC. */
class ZipTree : public ::testing::Test
{
protected:
    FileTestDir m_Dir;
    std::string m_strSrc;
    std::map<std::string, std::vector<uint8_t>> m_Files;

    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strSrc = m_Dir.file("src");
        mkdir(m_strSrc.c_str(), 0755);
        mkdir((m_strSrc + "/dir").c_str(), 0755);
        mkdir((m_strSrc + "/dir/sub").c_str(), 0755);
        m_Files["a.txt"]         = text(1000);
        m_Files["random.bin"]    = pattern(100000, 1);
        m_Files["dir/big.txt"]   = text(300000);
        m_Files["dir/sub/c.bin"] = pattern(70001, 3);
        m_Files["empty"]         = {};
        for (auto &F : m_Files)
            writeFile(m_strSrc + "/" + F.first, F.second);
    }

    void shell(const std::string &strCmd)
    {
        std::string strFull = "cd '" + m_strSrc + "' && TZ=UTC " + strCmd;
        EXPECT_EQ(system(strFull.c_str()), 0) << strFull;
    }

    /** Checks that every file and directory came out as it went in. */
    void checkAll(const std::vector<std::pair<std::string, Member>> &aMembers, bool fDirs = true)
    {
        std::map<std::string, const Member *> Seen;
        for (auto &P : aMembers)
            Seen[P.first] = &P.second;
        for (auto &F : m_Files)
        {
            ASSERT_TRUE(Seen.count(F.first)) << F.first;
            const Member &M = *Seen[F.first];
            EXPECT_EQ(M.enmType, RTVFSOBJTYPE_IO_STREAM) << F.first;
            EXPECT_EQ(M.rcRead, VINF_SUCCESS) << F.first;
            EXPECT_TRUE(M.data == F.second) << F.first << ": " << M.data.size() << " bytes";
            EXPECT_EQ(M.Info.cbObject, (int64_t)F.second.size()) << F.first;
            EXPECT_EQ(M.Info.cbAllocated, (int64_t)F.second.size()) << F.first;
            EXPECT_EQ(M.Info.Attr.fMode, RTFS_TYPE_FILE | 0644u) << F.first;
            EXPECT_EQ(M.Info.Attr.enmAdditional, RTFSOBJATTRADD_UNIX);
            EXPECT_EQ(M.Info.Attr.u.Unix.cHardlinks, 1u);

            /* DOS times have two-second steps. */
            struct stat St;
            ASSERT_EQ(stat((m_strSrc + "/" + F.first).c_str(), &St), 0);
            int64_t const iSec = RTTimeSpecGetSeconds(&M.Info.ModificationTime);
            EXPECT_LE(std::llabs(iSec - (int64_t)St.st_mtime), 2) << F.first;
            EXPECT_EQ(RTTimeSpecGetNano(&M.Info.AccessTime), RTTimeSpecGetNano(&M.Info.ModificationTime));
            EXPECT_EQ(RTTimeSpecGetNano(&M.Info.BirthTime), RTTimeSpecGetNano(&M.Info.ModificationTime));
        }
        if (fDirs)
            for (const char *pszDir : { "dir/", "dir/sub/" })
            {
                ASSERT_TRUE(Seen.count(pszDir)) << pszDir;
                EXPECT_EQ(Seen[pszDir]->enmType, RTVFSOBJTYPE_BASE);
                EXPECT_EQ(Seen[pszDir]->Info.Attr.fMode, RTFS_TYPE_DIRECTORY | 0755u);
            }
    }
};

} // namespace


TEST_F(ZipTree, ArchivesFromTools)
{
    struct { const char *pszCmd; bool fDirs; } const aCases[] =
    {
        { "zip -q -r ../out.zip a.txt random.bin dir empty", true },
        { "zip -q -0 -r ../out.zip a.txt random.bin dir empty", true },
        { "zip -q -9 -r -z ../out.zip a.txt random.bin dir empty < ../comment", true },
        { "zip -q -D -r ../out.zip a.txt random.bin dir empty", false },
        { "bsdtar --format zip -cf ../out.zip a.txt random.bin dir empty", true },
        { "bsdtar --format zip --options zip:compression=store -cf ../out.zip a.txt random.bin dir empty", true },
    };
    writeFile(m_Dir.file("comment"), text(500));
    for (auto &C : aCases)
    {
        SCOPED_TRACE(C.pszCmd);
        unlink(m_Dir.file("out.zip").c_str());
        shell(C.pszCmd);
        std::vector<uint8_t> vZip = readFile(m_Dir.file("out.zip"));
        for (size_t cbChunk : { (size_t)3000, (size_t)1, (size_t)65536 * 4 })
        {
            std::vector<std::pair<std::string, Member>> aMembers;
            EXPECT_EQ(readArchiveBytes(vZip, &aMembers, cbChunk), VERR_EOF);
            checkAll(aMembers, C.fDirs);
        }

        /* The same through a native file. */
        RTVFSIOSTREAM hIos;
        ASSERT_EQ(RTVfsIoStrmOpenNormal(m_Dir.file("out.zip").c_str(),
                                        RTFILE_OPEN_READ | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_EXISTING, &hIos),
                  VINF_SUCCESS);
        std::vector<std::pair<std::string, Member>> aMembers;
        EXPECT_EQ(readArchive(hIos, &aMembers), VERR_EOF);
        RTVfsIoStrmRelease(hIos);
        checkAll(aMembers, C.fDirs);
    }
}

/* zip reading its input from a pipe writes ZIP64 end records and data descriptors. */
TEST_F(ZipTree, StreamedFromPipe)
{
    shell("cat dir/big.txt | zip -q - - > ../pipe.zip");
    shell("cat random.bin | zip -q -0 - - > ../pipe0.zip");
    for (auto const &P : { std::make_pair("pipe.zip", "dir/big.txt"), std::make_pair("pipe0.zip", "random.bin") })
    {
        std::vector<uint8_t> vZip = readFile(m_Dir.file(P.first));
        std::vector<std::pair<std::string, Member>> aMembers;
        EXPECT_EQ(readArchiveBytes(vZip, &aMembers), VERR_EOF);
        ASSERT_EQ(aMembers.size(), 1u);
        EXPECT_EQ(aMembers[0].first, "-");
        EXPECT_EQ(aMembers[0].second.rcRead, VINF_SUCCESS);
        EXPECT_TRUE(aMembers[0].second.data == m_Files[P.second]);

        void  *pv = NULL;
        size_t cb = 0;
        ASSERT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size(), "-"), VINF_SUCCESS);
        EXPECT_EQ(cb, m_Files[P.second].size());
        EXPECT_EQ(memcmp(pv, m_Files[P.second].data(), cb), 0);
        RTMemFree(pv);
    }
}

/*
 * zip -fz writes ZIP64 extended information into every central header
 * (uncompressed size all ones) and an all-ones directory offset into the
 * end record, which leaves the real offset to the ZIP64 end record.  The
 * reader takes the offset from the end record alone, so such an archive is
 * refused as a broken directory; with the real offset put into the end
 * record its members read through their ZIP64 sizes.
 */
TEST_F(ZipTree, Zip64ExtendedInformation)
{
    shell("zip -q -fz ../z64.zip a.txt random.bin dir/big.txt");
    std::vector<uint8_t> vZip = readFile(m_Dir.file("z64.zip"));
    ASSERT_GT(vZip.size(), 22u + 20u + 56u);
    size_t const offEocd = vZip.size() - 22;
    ASSERT_EQ(getU32(vZip, offEocd), 0x06054b50u);
    ASSERT_EQ(getU32(vZip, offEocd + 16), UINT32_MAX);
    EXPECT_EQ(firstNext(vZip), VERR_PKZIP_BAD_CDF_HEADER);

    /* The ZIP64 end record (56 bytes) sits before the locator; its directory offset is at 48. */
    size_t const offZip64Eocd = offEocd - 20 - 56;
    ASSERT_EQ(getU32(vZip, offZip64Eocd), 0x06064b50u);
    putU32(vZip, offEocd + 16, getU32(vZip, offZip64Eocd + 48));
    std::vector<std::pair<std::string, Member>> aMembers;
    EXPECT_EQ(readArchiveBytes(vZip, &aMembers), VERR_EOF);
    ASSERT_EQ(aMembers.size(), 3u);
    for (auto &P : aMembers)
    {
        EXPECT_TRUE(P.second.data == m_Files[P.first]) << P.first;
        EXPECT_EQ(P.second.Info.cbObject, (int64_t)m_Files[P.first].size());
    }

    /* Without the locator the same ZIP64 blocks are refused. */
    putU32(vZip, offEocd - 20, 0x12345678);
    EXPECT_EQ(firstNext(vZip), VERR_PKZIP_ZIP64EX_IN_ZIP32);
}

TEST(Pkzip, Parameters)
{
    std::vector<uint8_t> vZip = buildZip({ storedEntry("x", text(10)) });
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, vZip.data(), vZip.size(), &hIos), VINF_SUCCESS);
    RTVFSFSSTREAM hFss = (RTVFSFSSTREAM)(uintptr_t)0x1234;
    EXPECT_EQ(RTZipPkzipFsStreamFromIoStream(hIos, 1, &hFss), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hFss, NIL_RTVFSFSSTREAM);
    hFss = (RTVFSFSSTREAM)(uintptr_t)0x1234;
    EXPECT_EQ(RTZipPkzipFsStreamFromIoStream(NIL_RTVFSIOSTREAM, 0, &hFss), VERR_INVALID_HANDLE);
    EXPECT_EQ(hFss, NIL_RTVFSFSSTREAM);
    EXPECT_EQ(RTZipPkzipFsStreamFromIoStream(hIos, 0, NULL), VERR_INVALID_HANDLE);

    /* Nothing is read before the first Next: a bad archive opens fine. */
    std::vector<uint8_t> vJunk(10, 0);
    RTVFSIOSTREAM hJunk;
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, vJunk.data(), vJunk.size(), &hJunk), VINF_SUCCESS);
    EXPECT_EQ(RTZipPkzipFsStreamFromIoStream(hJunk, 0, &hFss), VINF_SUCCESS);
    RTVfsIoStrmRelease(hJunk);
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VERR_PKZIP_NO_EOCB);
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VERR_PKZIP_NO_EOCB);
    RTVfsFsStrmRelease(hFss);

    /* The FS stream answers queries with the input's information. */
    ASSERT_EQ(RTZipPkzipFsStreamFromIoStream(hIos, 0, &hFss), VINF_SUCCESS);
    RTFSOBJINFO Info;
    RTVFSOBJ hObj = RTVfsObjFromFsStream(hFss);
    EXPECT_EQ(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, (int64_t)vZip.size());
    RTVfsObjRelease(hObj);
    RTVfsFsStrmRelease(hFss);
    RTVfsIoStrmRelease(hIos);
}

TEST(Pkzip, EndRecordSearch)
{
    std::vector<ZipEntry> const aOne = { storedEntry("member", text(100)) };
    struct
    {
        const char *pszWhat;
        std::string strComment;
        bool        fTrailingByte;
        int         rcExpect;
    } const aCases[] =
    {
        { "no comment",                              "",                              false, VINF_SUCCESS },
        { "comment up to the end",                   "hello",                         false, VINF_SUCCESS },
        { "one byte after the comment",              "hello",                         true,  VERR_PKZIP_NO_EOCB },
        { "signature inside the comment",            std::string("ab") + "PK\x05\x06" + std::string(30, 'c'), false, VINF_SUCCESS },
        { "signature in the comment's last bytes",   std::string(40, 'c') + "PK\x05\x06" "zz", false, VINF_SUCCESS },
        { "comment across several windows",          std::string(5000, 'c'),          false, VINF_SUCCESS },
        { "largest comment",                         std::string(65535, 'c'),         false, VINF_SUCCESS },
        { "largest comment and a byte after it",     std::string(65535, 'c'),         true,  VERR_PKZIP_NO_EOCB },
    };
    for (auto &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        std::vector<uint8_t> vZip = buildZip(aOne, C.strComment);
        if (C.fTrailingByte)
            vZip.push_back(0);
        std::string strName;
        int rc = firstNext(vZip, &strName);
        EXPECT_EQ(rc, C.rcExpect);
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(strName, "member");
        }
    }

    /* The end record's signature inside member data, seen before the real record. */
    std::vector<uint8_t> vData = text(3000);
    memcpy(&vData[2990], "PK\x05\x06", 4);
    std::vector<std::pair<std::string, Member>> aMembers;
    EXPECT_EQ(readArchiveBytes(buildZip({ storedEntry("m", vData) }, std::string(1500, 'x')), &aMembers), VERR_EOF);
    ASSERT_EQ(aMembers.size(), 1u);
    EXPECT_TRUE(aMembers[0].second.data == vData);

    /* An empty archive is only its end record: searched down to its first byte. */
    std::vector<uint8_t> vEmpty = buildZip({});
    ASSERT_EQ(vEmpty.size(), 22u);
    EXPECT_EQ(firstNext(vEmpty), VERR_EOF);
    vEmpty.pop_back();
    EXPECT_EQ(firstNext(vEmpty), VERR_PKZIP_NO_EOCB);
    EXPECT_EQ(firstNext({}), VERR_PKZIP_NO_EOCB);
}

TEST(Pkzip, DirectoryWalk)
{
    std::vector<uint8_t> const vA = text(5000), vB = pattern(777, 9);
    std::vector<uint8_t> vZip = buildZip({ deflatedEntry("d/a.txt", vA), storedEntry("d/", {}), storedEntry("b", vB),
                                           storedEntry("e", {}) });
    std::vector<std::pair<std::string, Member>> aMembers;
    EXPECT_EQ(readArchiveBytes(vZip, &aMembers), VERR_EOF);
    ASSERT_EQ(aMembers.size(), 4u);
    EXPECT_EQ(aMembers[0].first, "d/a.txt");
    EXPECT_TRUE(aMembers[0].second.data == vA);
    EXPECT_EQ(aMembers[1].first, "d/");
    EXPECT_EQ(aMembers[1].second.enmType, RTVFSOBJTYPE_BASE);
    EXPECT_EQ(aMembers[1].second.Info.Attr.fMode, 0x41EDu);
    EXPECT_EQ(aMembers[2].first, "b");
    EXPECT_TRUE(aMembers[2].second.data == vB);
    EXPECT_EQ(aMembers[2].second.Info.Attr.fMode, 0x81A4u);
    EXPECT_EQ(aMembers[3].second.enmType, RTVFSOBJTYPE_IO_STREAM);
    EXPECT_TRUE(aMembers[3].second.data.empty());

    /* Optional outputs, and every kind of additional attributes answered with the Unix record. */
    RTVFSFSSTREAM hFss = openBytes(vZip);
    EXPECT_EQ(RTVfsFsStrmNext(hFss, NULL, NULL, NULL), VINF_SUCCESS);
    RTVFSOBJ hObj;
    RTVFSOBJTYPE enmType;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, NULL, &enmType, &hObj), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTVFSOBJTYPE_BASE);
    for (RTFSOBJATTRADD enmAdd : { RTFSOBJATTRADD_NOTHING, RTFSOBJATTRADD_UNIX, RTFSOBJATTRADD_UNIX_OWNER,
                                   RTFSOBJATTRADD_UNIX_GROUP, RTFSOBJATTRADD_EASIZE })
    {
        RTFSOBJINFO Info;
        EXPECT_EQ(RTVfsObjQueryInfo(hObj, &Info, enmAdd), VINF_SUCCESS);
        EXPECT_EQ(Info.Attr.enmAdditional, RTFSOBJATTRADD_UNIX);
        EXPECT_EQ(Info.Attr.fMode, 0x41EDu);
    }
    RTVfsObjRelease(hObj);
    RTVfsFsStrmRelease(hFss);

    /* The entry count ends the walk only when the directory size leaves no room for another header. */
    ZipLayout L;
    vZip = buildZip({ storedEntry("one", vA), storedEntry("two", vB) }, "", false, &L);
    putU16(vZip, L.offEocd + 10, 1);
    aMembers.clear();
    EXPECT_EQ(readArchiveBytes(vZip, &aMembers), VERR_EOF);
    EXPECT_EQ(aMembers.size(), 2u);
    /* A directory size that cuts the second header's name short ends the walk there. */
    putU32(vZip, L.offEocd + 12, getU32(vZip, L.offEocd + 12) - 1);
    aMembers.clear();
    EXPECT_EQ(readArchiveBytes(vZip, &aMembers), VERR_EOF);
    EXPECT_EQ(aMembers.size(), 1u);
    /* An entry count above what the directory holds runs into the end record. */
    vZip = buildZip({ storedEntry("one", vA) }, "", false, &L);
    putU16(vZip, L.offEocd + 10, 2);
    aMembers.clear();
    EXPECT_EQ(readArchiveBytes(vZip, &aMembers), VERR_PKZIP_BAD_CDF_HEADER);
    EXPECT_EQ(aMembers.size(), 1u);
}

TEST(Pkzip, Zip64Blocks)
{
    std::vector<uint8_t> const vData = text(2000);
    auto zip64Block = [](std::initializer_list<uint64_t> aValues, size_t cbTail = 0)
    {
        std::vector<uint8_t> v;
        appendU16(v, 0x5455);                   /* an unrelated block first, skipped */
        appendU16(v, 5);
        v.insert(v.end(), 5, 0xee);
        appendU16(v, 1);
        appendU16(v, (uint16_t)(aValues.size() * 8 + cbTail));
        for (uint64_t u : aValues)
            appendU64(v, u);
        v.insert(v.end(), cbTail, 0);
        return v;
    };

    /* Only the local header offset. */
    ZipEntry E = deflatedEntry("m", vData);
    E.fOffsetAllOnes = true;
    E.cdExtra = zip64Block({ 0 });
    std::vector<std::pair<std::string, Member>> aMembers;
    EXPECT_EQ(readArchiveBytes(buildZip({ E }, "", true), &aMembers), VERR_EOF);
    ASSERT_EQ(aMembers.size(), 1u);
    EXPECT_TRUE(aMembers[0].second.data == vData);

    /* Sizes, offset and disk number. */
    E.fSizesAllOnes = true;
    E.cdExtra = zip64Block({ vData.size(), E.data.size(), 0 }, 4);
    aMembers.clear();
    EXPECT_EQ(readArchiveBytes(buildZip({ E }, "", true), &aMembers), VERR_EOF);
    ASSERT_EQ(aMembers.size(), 1u);
    EXPECT_EQ(aMembers[0].second.Info.cbObject, (int64_t)vData.size());
    EXPECT_TRUE(aMembers[0].second.data == vData);

    /* The same without the locator, and a block too short for the fields it must hold. */
    EXPECT_EQ(firstNext(buildZip({ E }, "", false)), VERR_PKZIP_ZIP64EX_IN_ZIP32);
    E.cdExtra = zip64Block({ vData.size(), E.data.size() });
    EXPECT_EQ(firstNext(buildZip({ E }, "", true)), VERR_PKZIP_BAD_CDF_HEADER);
    /* A size beyond the largest object size is a broken header, not an empty (or negative) member. */
    E.fOffsetAllOnes = false;
    E.cdExtra = zip64Block({ UINT64_C(0x8000000000000000), E.data.size() });
    EXPECT_EQ(firstNext(buildZip({ E }, "", true)), VERR_PKZIP_BAD_CDF_HEADER);

    /* A block longer than the extra field ends the walk (its ZIP64 values are not taken). */
    E = storedEntry("s", vData);
    E.cdExtra = { 0x01, 0x00, 0x20, 0x00, 1, 2, 3 };
    aMembers.clear();
    EXPECT_EQ(readArchiveBytes(buildZip({ E }), &aMembers), VERR_EOF);
    ASSERT_EQ(aMembers.size(), 1u);
    EXPECT_TRUE(aMembers[0].second.data == vData);
}

TEST(Pkzip, NameLimits)
{
    std::string const str4099(4099, 'n'), str4100(4100, 'n');
    std::string strName;
    EXPECT_EQ(firstNext(buildZip({ storedEntry(str4099, text(3)) }), &strName), VINF_SUCCESS);
    EXPECT_EQ(strName, str4099);
    EXPECT_EQ(firstNext(buildZip({ storedEntry(str4100, text(3)) })), VERR_PKZIP_NAME_TOO_LONG);

    /* The local header's name length is checked on its own. */
    ZipLayout L;
    std::vector<uint8_t> vZip = buildZip({ storedEntry("short", text(3)) }, "", false, &L);
    putU16(vZip, L.aoffLfh[0] + 26, 4100);
    EXPECT_EQ(firstNext(vZip), VERR_PKZIP_NAME_TOO_LONG);
}

TEST(Pkzip, BadHeaders)
{
    std::vector<uint8_t> const vData = text(700);
    ZipLayout L;
    std::vector<uint8_t> const vGood = buildZip({ storedEntry("a", vData), deflatedEntry("b", vData) }, "", false, &L);
    struct
    {
        const char *pszWhat;
        size_t      off;
        uint32_t    uValue;
        unsigned    cbValue;
        size_t      cGood;      /* members handed out before the failure */
        int         rcExpect;
    } const aCases[] =
    {
        { "central header signature",     L.aoffCdh[0],      0x02014b51, 4, 0, VERR_PKZIP_BAD_CDF_HEADER },
        { "second central header",        L.aoffCdh[1],      0,          4, 1, VERR_PKZIP_BAD_CDF_HEADER },
        { "local header signature",       L.aoffLfh[1],      0x04034b49, 4, 1, VERR_PKZIP_BAD_LF_HEADER },
        { "local header offset past end", L.aoffCdh[0] + 42, 0x7fffff00, 4, 0, VERR_PKZIP_BAD_LF_HEADER },
        { "local header offset all ones", L.aoffCdh[1] + 42, UINT32_MAX, 4, 1, VERR_PKZIP_BAD_LF_HEADER },
        { "directory offset past end",    L.offEocd + 16,    0x10000000, 4, 0, VERR_PKZIP_BAD_CDF_HEADER },
        { "directory offset into data",   L.offEocd + 16,    10,         4, 0, VERR_PKZIP_BAD_CDF_HEADER },
        { "name runs past the input",     L.aoffCdh[1] + 28, 4000,       2, 1, VERR_PKZIP_BAD_CDF_HEADER },
        { "directory size 0",             L.offEocd + 12,    0,          4, 0, VERR_PKZIP_BAD_CDF_HEADER },
    };
    for (auto &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        std::vector<uint8_t> vZip = vGood;
        if (C.cbValue == 4)
            putU32(vZip, C.off, C.uValue);
        else
            putU16(vZip, C.off, (uint16_t)C.uValue);
        if (C.off == L.aoffCdh[1] + 28)
            putU32(vZip, L.offEocd + 12, 0x7fffffff);   /* room in the directory, none in the input */
        std::vector<std::pair<std::string, Member>> aMembers;
        EXPECT_EQ(readArchiveBytes(vZip, &aMembers), C.rcExpect);
        EXPECT_EQ(aMembers.size(), C.cGood);
    }
}

TEST(Pkzip, MethodsAndTimes)
{
    /* A method other than stored and deflated is listed; its first read fails. */
    ZipEntry E = storedEntry("bz", text(100));
    E.uMethod = 12;
    E.uTime = (12 << 11) | (0 << 5) | 29;           /* 12:00:58 */
    E.uDate = ((2021 - 1980) << 9) | (7 << 5) | 15; /* 2021-07-15 */
    ZipEntry Bad = storedEntry("baddate", text(3));
    Bad.uDate = 0;
    ZipEntry Wrap = storedEntry("wrap", text(3));
    Wrap.uDate = ((2020 - 1980) << 9) | (2 << 5) | 31; /* 2020-02-31 is normalised to 2020-03-02 */
    Wrap.uTime = (23 << 11) | (59 << 5);
    std::vector<std::pair<std::string, Member>> aMembers;
    EXPECT_EQ(readArchiveBytes(buildZip({ E, Bad, Wrap }), &aMembers), VERR_EOF);
    ASSERT_EQ(aMembers.size(), 3u);
    EXPECT_EQ(aMembers[0].second.enmType, RTVFSOBJTYPE_IO_STREAM);
    EXPECT_TRUE(RT_FAILURE(aMembers[0].second.rcRead));
    EXPECT_TRUE(aMembers[0].second.data.empty());

    RTTIME T;
    ASSERT_TRUE(RTTimeExplode(&T, &aMembers[0].second.Info.ModificationTime));
    EXPECT_EQ(T.i32Year, 2021);
    EXPECT_EQ(T.u8Month, 7);
    EXPECT_EQ(T.u8MonthDay, 15);
    EXPECT_EQ(T.u8Hour, 12);
    EXPECT_EQ(T.u8Minute, 0);
    EXPECT_EQ(T.u8Second, 58);
    EXPECT_EQ(RTTimeSpecGetNano(&aMembers[1].second.Info.ModificationTime), 0);
    ASSERT_TRUE(RTTimeExplode(&T, &aMembers[2].second.Info.ModificationTime));
    EXPECT_EQ(T.u8Month, 3);
    EXPECT_EQ(T.u8MonthDay, 2);
    EXPECT_EQ(T.u8Hour, 23);
    EXPECT_EQ(T.u8Minute, 59);
}

TEST(Pkzip, SeeksInsideMembers)
{
    std::vector<uint8_t> const vData = pattern(50000, 4);
    for (bool fDeflate : { false, true })
    {
        SCOPED_TRACE(fDeflate ? "deflated" : "stored");
        std::vector<uint8_t> vZip = buildZip({ fDeflate ? deflatedEntry("m", vData) : storedEntry("m", vData),
                                               storedEntry("next", text(10)) });
        RTVFSFSSTREAM hFss = openBytes(vZip);
        RTVFSIOSTREAM hIos = nextFile(hFss);

        uint8_t ab[4096];
        ASSERT_EQ(RTVfsIoStrmRead(hIos, ab, 1000, true, NULL), VINF_SUCCESS);
        EXPECT_EQ(memcmp(ab, &vData[0], 1000), 0);
        EXPECT_EQ(RTVfsIoStrmTell(hIos), 1000);
        /* A read of no bytes inside the data is neither a failure nor the end, and keeps the place. */
        size_t cbNone = 1;
        EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, 0, true, &cbNone), VINF_SUCCESS);
        EXPECT_EQ(cbNone, 0u);
        ASSERT_EQ(RTVfsIoStrmRead(hIos, ab, 100, true, NULL), VINF_SUCCESS);
        EXPECT_EQ(memcmp(ab, &vData[1000], 100), 0);
        /* Offset 0 again gives the first bytes again. */
        ASSERT_EQ(RTVfsIoStrmReadAt(hIos, 0, ab, 500, true, NULL), VINF_SUCCESS);
        EXPECT_EQ(memcmp(ab, &vData[0], 500), 0);
        /* Forward across several scratch buffers, then backwards. */
        ASSERT_EQ(RTVfsIoStrmReadAt(hIos, 33333, ab, 2000, true, NULL), VINF_SUCCESS);
        EXPECT_EQ(memcmp(ab, &vData[33333], 2000), 0);
        ASSERT_EQ(RTVfsIoStrmReadAt(hIos, 10001, ab, 100, true, NULL), VINF_SUCCESS);
        EXPECT_EQ(memcmp(ab, &vData[10001], 100), 0);
        /* The end: short with a count, refused without one. */
        size_t cb = 0;
        EXPECT_EQ(RTVfsIoStrmReadAt(hIos, 49000, ab, sizeof(ab), true, &cb), VINF_SUCCESS);
        EXPECT_EQ(cb, 1000u);
        EXPECT_EQ(memcmp(ab, &vData[49000], 1000), 0);
        EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, sizeof(ab), true, &cb), VINF_EOF);
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(RTVfsIoStrmReadAt(hIos, 49999, ab, 2, true, NULL), VERR_EOF);
        EXPECT_EQ(RTVfsIoStrmReadAt(hIos, 50000, ab, 1, true, NULL), VERR_EOF);
        uint32_t fEvents = 0;
        EXPECT_EQ(RTVfsIoStrmPoll(hIos, RTPOLL_EVT_READ, 0, false, &fEvents), VINF_SUCCESS);
        EXPECT_TRUE(fEvents & RTPOLL_EVT_READ);
        EXPECT_TRUE(RT_FAILURE(RTVfsIoStrmWrite(hIos, ab, 1, true, NULL)));

        /* A member kept past Next reads as ended; after the FS stream's release it still answers. */
        std::string strName;
        RTVFSIOSTREAM hNext = nextFile(hFss, &strName);
        EXPECT_EQ(strName, "next");
        EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, 10, true, &cb), VINF_EOF);
        EXPECT_EQ(cb, 0u);
        RTVfsFsStrmRelease(hFss);
        RTFSOBJINFO Info;
        EXPECT_EQ(RTVfsIoStrmQueryInfo(hIos, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
        EXPECT_EQ(Info.cbObject, 50000);
        ASSERT_EQ(RTVfsIoStrmReadAt(hNext, 0, ab, 10, true, NULL), VINF_SUCCESS);
        EXPECT_TRUE(std::vector<uint8_t>(ab, ab + 10) == text(10));
        RTVfsIoStrmRelease(hNext);
        RTVfsIoStrmRelease(hIos);
    }
}

/*
 * Member data is never read past its compressed size: a deflate stream cut
 * short fails instead of reading the next record, and a stored member whose
 * data is shorter than its size fails instead of reporting empty successes
 * for ever.
 */
TEST(Pkzip, CutShortData)
{
    std::vector<uint8_t> const vData = text(20000);
    ZipEntry Deflated = deflatedEntry("d", vData);
    Deflated.data.resize(Deflated.data.size() / 2);
    ZipEntry Stored = storedEntry("s", vData);
    Stored.data.resize(100);
    Stored.cbUncompressed = (uint32_t)vData.size();
    ZipEntry Follow = storedEntry("f", vData);       /* its bytes would continue a reader that ran on */
    std::vector<uint8_t> vZip = buildZip({ Deflated, Stored, Follow });

    for (size_t cbChunk : { (size_t)1, (size_t)512, (size_t)30000 })
    {
        std::vector<std::pair<std::string, Member>> aMembers;
        EXPECT_EQ(readArchiveBytes(vZip, &aMembers, cbChunk), VERR_EOF);
        ASSERT_EQ(aMembers.size(), 3u);
        EXPECT_TRUE(RT_FAILURE(aMembers[0].second.rcRead)) << aMembers[0].second.rcRead;
        EXPECT_LT(aMembers[0].second.data.size(), vData.size());
        EXPECT_EQ(aMembers[1].second.rcRead, VERR_NO_DATA);
        EXPECT_EQ(aMembers[1].second.data.size(), 100u);
        EXPECT_EQ(aMembers[2].second.rcRead, VINF_SUCCESS);
        EXPECT_TRUE(aMembers[2].second.data == vData);
    }

    /* Exact reads fail the same way. */
    RTVFSFSSTREAM hFss = openBytes(vZip);
    RTVFSIOSTREAM hIos = nextFile(hFss);
    std::vector<uint8_t> vBuf(vData.size());
    EXPECT_TRUE(RT_FAILURE(RTVfsIoStrmRead(hIos, vBuf.data(), vBuf.size(), true, NULL)));
    RTVfsIoStrmRelease(hIos);
    hIos = nextFile(hFss);
    EXPECT_EQ(RTVfsIoStrmRead(hIos, vBuf.data(), vBuf.size(), true, NULL), VERR_NO_DATA);
    /* After a failure the next read starts over from the member's first byte. */
    ASSERT_EQ(RTVfsIoStrmRead(hIos, vBuf.data(), 50, true, NULL), VINF_SUCCESS);
    EXPECT_EQ(memcmp(vBuf.data(), vData.data(), 50), 0);
    RTVfsIoStrmRelease(hIos);
    RTVfsFsStrmRelease(hFss);
}

TEST(Pkzip, MemDecompress)
{
    std::vector<uint8_t> const vA = text(12345), vB = pattern(999, 2);
    std::vector<uint8_t> vZip = buildZip({ storedEntry("dir/", {}), deflatedEntry("Name", vA), storedEntry("b", vB),
                                           storedEntry("empty", {}) });
    void  *pv = NULL;
    size_t cb = 0;
    ASSERT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size(), "Name"), VINF_SUCCESS);
    ASSERT_EQ(cb, vA.size());
    EXPECT_EQ(memcmp(pv, vA.data(), cb), 0);
    RTMemFree(pv);
    pv = NULL;
    ASSERT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size(), "b"), VINF_SUCCESS);
    ASSERT_EQ(cb, vB.size());
    EXPECT_EQ(memcmp(pv, vB.data(), cb), 0);
    RTMemFree(pv);
    pv = NULL;
    ASSERT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size(), "empty"), VINF_SUCCESS);
    EXPECT_EQ(cb, 0u);
    EXPECT_NE(pv, nullptr);
    RTMemFree(pv);

    pv = (void *)(uintptr_t)1;
    EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size(), "name"), VERR_EOF);
    EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size(), "missing"), VERR_EOF);
    EXPECT_EQ(pv, (void *)(uintptr_t)1);
    EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size() - 1, "b"), VERR_PKZIP_NO_EOCB);
    EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vZip.data(), vZip.size(), "dir/"), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTZipPkzipMemDecompress(NULL, &cb, vZip.data(), vZip.size(), "b"), VERR_INVALID_POINTER);

    /* A cut-short member frees its buffer and reports the read's failure. */
    ZipEntry Short = storedEntry("s", vA);
    Short.data.resize(10);
    std::vector<uint8_t> vShort = buildZip({ Short });
    EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vShort.data(), vShort.size(), "s"), VERR_NO_DATA);
    EXPECT_EQ(pv, (void *)(uintptr_t)1);

    /* A declared size no archive of this length can make is refused before its buffer is
       allocated: 4 GiB from a few dozen bytes, and one byte past what deflate can reach. */
    for (uint32_t cbDeclared : { UINT32_MAX, UINT32_C(0x10000000) })
    {
        ZipEntry Huge = deflatedEntry("h", vA);
        Huge.cbUncompressed = cbDeclared;
        std::vector<uint8_t> vHuge = buildZip({ Huge });
        EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vHuge.data(), vHuge.size(), "h"), VERR_NO_DATA) << cbDeclared;
        EXPECT_EQ(pv, (void *)(uintptr_t)1);
    }
    ZipEntry Edge = storedEntry("e", vA);
    std::vector<uint8_t> vEdge = buildZip({ Edge });
    Edge.cbUncompressed = (uint32_t)((vEdge.size() + 1) * 1032);
    vEdge = buildZip({ Edge });
    EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vEdge.data(), vEdge.size(), "e"), VERR_NO_DATA);
    /* Within the bound the member is read and its short data reported by the read. */
    Edge.cbUncompressed = (uint32_t)(vEdge.size() * 1032 - 1);
    vEdge = buildZip({ Edge });
    EXPECT_EQ(RTZipPkzipMemDecompress(&pv, &cb, vEdge.data(), vEdge.size(), "e"), VERR_NO_DATA);
    EXPECT_EQ(pv, (void *)(uintptr_t)1);
}

/* Every truncation and a sweep of flipped bytes: statuses only, and every member read ends. */
TEST_F(ZipTree, DamagedArchives)
{
    shell("zip -q -r ../out.zip a.txt dir/sub empty");
    std::vector<uint8_t> const vGood = readFile(m_Dir.file("out.zip"));
    ASSERT_GT(vGood.size(), 100u);
    for (size_t cb = 0; cb < vGood.size(); cb += (cb < 200 || cb + 200 > vGood.size()) ? 1 : 97)
    {
        std::vector<uint8_t> v(vGood.begin(), vGood.begin() + (ptrdiff_t)cb);
        std::vector<std::pair<std::string, Member>> aMembers;
        EXPECT_TRUE(RT_FAILURE(readArchiveBytes(v, &aMembers))) << cb;
    }
    for (size_t off = 0; off < vGood.size(); off += (off + 300 > vGood.size()) ? 1 : 13)
        for (uint8_t bXor : { (uint8_t)0x01, (uint8_t)0x80, (uint8_t)0xff })
        {
            std::vector<uint8_t> v = vGood;
            v[off] ^= bXor;
            std::vector<std::pair<std::string, Member>> aMembers;
            EXPECT_TRUE(RT_FAILURE(readArchiveBytes(v, &aMembers, 700))) << off;
            void  *pv = NULL;
            size_t cbOut = 0;
            if (RT_SUCCESS(RTZipPkzipMemDecompress(&pv, &cbOut, v.data(), v.size(), "a.txt")))
                RTMemFree(pv);
        }
}
