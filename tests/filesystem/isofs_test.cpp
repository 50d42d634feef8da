/*
 * Tests of the ISO 9660 reader: images made by xorriso (plain ISO 9660 names
 * and with Rock Ridge and Joliet added, nested directories, files spanning
 * several sectors, an empty file, a file of exactly two copy chunks) are
 * looked up and extracted and compared with the files they were made from;
 * small images built here by hand cover what xorriso never writes: a
 * directory listed twice, bad parent numbers, records running past their
 * sector, descriptors out of order and images that end too early.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/isofs.h>
#include <nelk/err.h>
#include <nelk/file.h>

#include "../file/file-testdir.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes readFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &strPath, const Bytes &v)
{
    std::ofstream f(strPath, std::ios::binary);
    f.write((const char *)v.data(), (std::streamsize)v.size());
}

Bytes pattern(size_t cb, unsigned uSeed)
{
    Bytes v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)((i * 13 + uSeed) ^ (i >> 11));
    return v;
}

bool haveXorriso()
{
    return system("xorriso -version >/dev/null 2>&1") == 0;
}

/** A tree and the images xorriso makes of it. */
class IsoFsXorriso : public ::testing::Test
{
protected:
    FileTestDir m_Dir;
    Bytes m_Readme = { 'h', 'e', 'l', 'l', 'o', '\n' };
    Bytes m_Deep   = pattern(10000, 1);     /* five sectors */
    Bytes m_Big    = pattern(131072, 2);    /* two copy chunks exactly */
    Bytes m_Odd    = pattern(65537, 3);

    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        if (!haveXorriso())
            GTEST_SKIP() << "xorriso is not installed";
        std::string const strSrc = m_Dir.file("src");
        ASSERT_EQ(mkdir(strSrc.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((strSrc + "/dir1").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((strSrc + "/dir1/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((strSrc + "/dir2").c_str(), 0755), 0);
        writeFile(strSrc + "/readme.txt", m_Readme);
        writeFile(strSrc + "/dir1/sub/deep.dat", m_Deep);
        writeFile(strSrc + "/dir1/empty.txt", Bytes());
        writeFile(strSrc + "/big.bin", m_Big);
        writeFile(strSrc + "/dir2/odd.bin", m_Odd);
        std::string const strCmd = "xorriso -as mkisofs -quiet -o '" + m_Dir.file("plain.iso") + "' '" + strSrc
                                 + "' >/dev/null 2>&1 && xorriso -as mkisofs -quiet -R -J -o '" + m_Dir.file("rrj.iso")
                                 + "' '" + strSrc + "' >/dev/null 2>&1";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }
};

/** A small image built by hand, sector by sector. */
struct HandIso
{
    Bytes img;

    uint8_t *sector(uint32_t iSector)
    {
        if (img.size() < (size_t)(iSector + 1) * 2048)
            img.resize((size_t)(iSector + 1) * 2048);
        return &img[(size_t)iSector * 2048];
    }

    static void putLe(uint8_t *pb, uint64_t u, unsigned cb)
    {
        for (unsigned i = 0; i < cb; i++)
            pb[i] = (uint8_t)(u >> (8 * i));
    }

    void pvd(uint32_t iSector, uint32_t iPathTable, uint32_t cbPathTable)
    {
        uint8_t *pb = sector(iSector);
        pb[0] = 1;
        memcpy(&pb[1], "CD001", 5);
        pb[6] = 1;
        putLe(&pb[132], cbPathTable, 4);
        putLe(&pb[140], iPathTable, 4);
    }

    void terminator(uint32_t iSector)
    {
        uint8_t *pb = sector(iSector);
        pb[0] = 255;
        memcpy(&pb[1], "CD001", 5);
        pb[6] = 1;
    }

    /** Path-table records: (identifier, extent, parent). */
    uint32_t pathTable(uint32_t iSector, const std::vector<std::tuple<std::string, uint32_t, uint16_t>> &recs)
    {
        Bytes v;
        for (auto const &r : recs)
        {
            std::string const &strId = std::get<0>(r);
            size_t const cchId = strId.empty() ? 1 : strId.size();
            uint8_t ab[8];
            ab[0] = (uint8_t)cchId;
            ab[1] = 0;
            putLe(&ab[2], std::get<1>(r), 4);
            putLe(&ab[6], std::get<2>(r), 2);
            v.insert(v.end(), ab, ab + 8);
            if (strId.empty())
                v.push_back(0);
            else
                v.insert(v.end(), strId.begin(), strId.end());
            if (cchId & 1)
                v.push_back(0);
        }
        memcpy(sector(iSector), v.data(), v.size());
        return (uint32_t)v.size();
    }

    /** A directory record of the identifier (a single byte 0 or 1 for "." and ".."). */
    static Bytes dirRec(const std::string &strId, uint32_t offExtent, uint32_t cbData, bool fDir)
    {
        Bytes v(33 + strId.size() + ((33 + strId.size()) & 1), 0);
        v[0] = (uint8_t)v.size();
        putLe(&v[2], offExtent, 4);
        putLe(&v[10], cbData, 4);
        v[25] = fDir ? 2 : 0;
        v[32] = (uint8_t)strId.size();
        memcpy(&v[33], strId.data(), strId.size());
        return v;
    }

    /** A directory sector: "." and ".." followed by the records given. */
    void dir(uint32_t iSector, uint32_t iParent, const std::vector<Bytes> &recs)
    {
        Bytes v = dirRec(std::string(1, '\0'), iSector, 2048, true);
        Bytes dotdot = dirRec(std::string(1, '\1'), iParent, 2048, true);
        v.insert(v.end(), dotdot.begin(), dotdot.end());
        for (auto const &r : recs)
            v.insert(v.end(), r.begin(), r.end());
        memcpy(sector(iSector), v.data(), std::min(v.size(), (size_t)2048));
    }

    void data(uint32_t iSector, const Bytes &v)
    {
        sector(iSector + (uint32_t)(v.size() / 2048));
        memcpy(sector(iSector), v.data(), v.size());
    }
};

/** The separator RTPathJoinA puts between directory names on this platform. */
const std::string g_strSep = "\\";

} /* namespace */


TEST_F(IsoFsXorriso, LooksUpAndExtracts)
{
    for (const char *pszImage : { "plain.iso", "rrj.iso" })
    {
        SCOPED_TRACE(pszImage);
        Bytes const img = readFile(m_Dir.file(pszImage));
        RTISOFSFILE File;
        ASSERT_EQ(RTIsoFsOpen(&File, m_Dir.file(pszImage).c_str()), VINF_SUCCESS);

        struct Case
        {
            std::string  strPath;
            const Bytes *pExpect;
        };
        Bytes const Empty;
        std::vector<Case> cases =
        {
            { "README.TXT", &m_Readme },
            { "readme.txt", &m_Readme },                  /* letter case does not matter */
            { "Big.Bin", &m_Big },
            { "DIR1/EMPTY.TXT", &Empty },
            { "dir1" + g_strSep + "sub" + g_strSep + "deep.dat", &m_Deep },
            { "DIR2/ODD.BIN", &m_Odd },
        };
        unsigned iDest = 0;
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.strPath);
            uint32_t off = 0;
            size_t   cb  = 1;
            ASSERT_EQ(RTIsoFsGetFileInfo(&File, c.strPath.c_str(), &off, &cb), VINF_SUCCESS);
            EXPECT_EQ(cb, c.pExpect->size());
            EXPECT_EQ(off % 2048, 0u);
            ASSERT_LE((size_t)off + cb, img.size());
            EXPECT_TRUE(std::equal(c.pExpect->begin(), c.pExpect->end(), img.begin() + off));

            std::string const strDest = m_Dir.file((std::string(pszImage) + std::to_string(iDest++)).c_str());
            ASSERT_EQ(RTIsoFsExtractFile(&File, c.strPath.c_str(), strDest.c_str()), VINF_SUCCESS);
            EXPECT_EQ(readFile(strDest), *c.pExpect);
        }

        /* Not found: leading separator, directories and their "." entries, version given, wrong separator, absent. */
        for (std::string const &strPath : { std::string("/README.TXT"), std::string("DIR1"), std::string("dir1/SUB"),
                                            std::string("DIR1/."), std::string("DIR1/.."), std::string("README.TXT;1"),
                                            std::string("DIR1/SUB/DEEP.DAT"), std::string("NOPE.TXT"),
                                            std::string("NODIR/README.TXT"), std::string("DIR1/"), std::string("") })
        {
            SCOPED_TRACE(strPath);
            uint32_t off = 0;
            size_t   cb  = 0;
            EXPECT_EQ(RTIsoFsGetFileInfo(&File, strPath.c_str(), &off, &cb), VERR_FILE_NOT_FOUND);
            EXPECT_EQ(RTIsoFsExtractFile(&File, strPath.c_str(), m_Dir.file("never").c_str()), VERR_FILE_NOT_FOUND);
        }
        EXPECT_FALSE(RTFileExists(m_Dir.file("never").c_str()));

        RTIsoFsClose(&File);
    }
}

TEST_F(IsoFsXorriso, ExtractDoesNotReplace)
{
    RTISOFSFILE File;
    ASSERT_EQ(RTIsoFsOpen(&File, m_Dir.file("plain.iso").c_str()), VINF_SUCCESS);
    std::string const strDest = m_Dir.file("existing");
    Bytes const Old = { 'o', 'l', 'd' };
    writeFile(strDest, Old);
    EXPECT_EQ(RTIsoFsExtractFile(&File, "BIG.BIN", strDest.c_str()), VERR_ALREADY_EXISTS);
    EXPECT_EQ(readFile(strDest), Old);
    /* A destination directory that does not exist. */
    EXPECT_LT(RTIsoFsExtractFile(&File, "BIG.BIN", m_Dir.file("no/such/dir").c_str()), 0);
    RTIsoFsClose(&File);
}

TEST_F(IsoFsXorriso, ArgumentsAndNonImages)
{
    RTISOFSFILE File;
    EXPECT_EQ(RTIsoFsOpen(NULL, m_Dir.file("plain.iso").c_str()), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsOpen(&File, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsOpen(&File, m_Dir.file("absent.iso").c_str()), VERR_FILE_NOT_FOUND);
    /* The source tree's files are no images. */
    EXPECT_EQ(RTIsoFsOpen(&File, m_Dir.file("src/big.bin").c_str()), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsOpen(&File, m_Dir.file("src/readme.txt").c_str()), VERR_INVALID_PARAMETER);
    RTIsoFsClose(NULL);

    ASSERT_EQ(RTIsoFsOpen(&File, m_Dir.file("plain.iso").c_str()), VINF_SUCCESS);
    uint32_t off;
    size_t   cb;
    EXPECT_EQ(RTIsoFsGetFileInfo(NULL, "README.TXT", &off, &cb), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, NULL, &off, &cb), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "README.TXT", NULL, &cb), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "README.TXT", &off, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsExtractFile(&File, "README.TXT", NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTIsoFsExtractFile(NULL, "README.TXT", "x"), VERR_INVALID_PARAMETER);
    /* The copy of the primary descriptor. */
    Bytes const img = readFile(m_Dir.file("plain.iso"));
    EXPECT_EQ(0, memcmp(&File.pvd, &img[16 * 2048], 2048));
    RTIsoFsClose(&File);
}

TEST(IsoFsHand, DescriptorSearch)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    auto tryOpen = [&](const Bytes &img)
    {
        std::string const strPath = Dir.file("hand.iso");
        writeFile(strPath, img);
        RTISOFSFILE File;
        int rc = RTIsoFsOpen(&File, strPath.c_str());
        if (RT_SUCCESS(rc))
            RTIsoFsClose(&File);
        return rc;
    };

    /* A minimal valid image: root only. */
    HandIso Ok;
    Ok.pvd(16, 18, 10);
    Ok.terminator(17);
    Ok.pathTable(18, { { "", 19, 1 } });
    Ok.dir(19, 19, {});
    EXPECT_EQ(tryOpen(Ok.img), VINF_SUCCESS);

    /* Too small, exactly 32768 bytes, and one sector short. */
    EXPECT_EQ(tryOpen(Bytes(32768)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(tryOpen(Bytes(32769)), VERR_INVALID_PARAMETER);
    Bytes Short = Ok.img;
    Short.resize(17 * 2048 + 100);
    EXPECT_EQ(tryOpen(Short), VERR_INVALID_PARAMETER);

    /* No primary descriptor before the terminator. */
    HandIso NoPvd;
    NoPvd.terminator(16);
    NoPvd.sector(20);
    EXPECT_EQ(tryOpen(NoPvd.img), VERR_INVALID_PARAMETER);

    /* Type 1 without "CD001" before the sector's first NUL is skipped; "CD001" later in the text counts. */
    HandIso Later = Ok;
    memset(Later.sector(16) + 1, 'x', 5);
    EXPECT_EQ(tryOpen(Later.img), VERR_INVALID_PARAMETER);
    memcpy(Later.sector(16) + 40, "CD001", 5);
    EXPECT_EQ(tryOpen(Later.img), VERR_INVALID_PARAMETER);       /* behind the NUL at byte 7 */
    memset(Later.sector(16) + 6, 'x', 34);
    EXPECT_EQ(tryOpen(Later.img), VINF_SUCCESS);

    /* Other descriptor types are skipped; no terminator below 1 MiB is refused. */
    HandIso Skip;
    Skip.pvd(16, 20, 10);
    Skip.sector(17)[0] = 2;
    Skip.sector(18)[0] = 0;
    Skip.terminator(19);
    Skip.pathTable(20, { { "", 21, 1 } });
    Skip.dir(21, 21, {});
    EXPECT_EQ(tryOpen(Skip.img), VINF_SUCCESS);
    HandIso NoTerm;
    NoTerm.pvd(16, 600, 10);
    NoTerm.sector(600);
    EXPECT_EQ(tryOpen(NoTerm.img), VERR_INVALID_PARAMETER);
    HandIso LateTerm = NoTerm;
    LateTerm.terminator(512);       /* at 1 MiB: not searched */
    EXPECT_EQ(tryOpen(LateTerm.img), VERR_INVALID_PARAMETER);
    LateTerm.terminator(511);
    LateTerm.pathTable(600, { { "", 601, 1 } });
    LateTerm.dir(601, 601, {});
    EXPECT_EQ(tryOpen(LateTerm.img), VINF_SUCCESS);

    /* A path table that runs past the image's end. */
    HandIso Trunc;
    Trunc.pvd(16, 18, 100000);
    Trunc.terminator(17);
    Trunc.pathTable(18, { { "", 19, 1 }, { "A", 20, 1 } });
    Trunc.dir(19, 19, {});
    EXPECT_EQ(tryOpen(Trunc.img), VERR_EOF);

    /* Parent numbers must name an earlier entry. */
    for (uint16_t idParent : { (uint16_t)2, (uint16_t)3, (uint16_t)9 })
    {
        SCOPED_TRACE(idParent);
        HandIso Bad;
        Bad.pvd(16, 18, 0);
        Bad.terminator(17);
        uint32_t cb = Bad.pathTable(18, { { "", 19, 1 }, { "A", 20, idParent } });
        Bad.pvd(16, 18, cb);
        Bad.dir(19, 19, {});
        EXPECT_EQ(tryOpen(Bad.img), VERR_INVALID_PARAMETER);
    }
}

TEST(IsoFsHand, LookupRules)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    HandIso H;
    /* Two primary descriptors: the second one (and its path table) counts. */
    H.pvd(16, 30, 10);
    uint32_t cb = H.pathTable(18, { { "", 19, 1 }, { "A", 20, 1 }, { "A", 21, 1 }, { "B", 22, 2 }, { "C", 23, 4 },
                                    { "Z", 27, 0 } });
    H.pvd(17, 18, cb);
    H.terminator(25);
    Bytes const First = pattern(3000, 1), Second = pattern(5, 2), Root = pattern(7, 4), Top = pattern(9, 5);
    H.dir(19, 19, { HandIso::dirRec("ROOT.TXT;1", 40, 7, false), HandIso::dirRec("A", 20, 2048, true),
                    HandIso::dirRec("FAR.BIN;1", 0x200000, 10, false) });
    H.dir(20, 19, { HandIso::dirRec("X.TXT;1", 41, 3000, false) });
    H.dir(21, 19, { HandIso::dirRec("X.TXT;1", 43, 5, false) });
    H.dir(22, 20, {});
    /*
     * C spans sectors 23 and 24.  In 23 a record running past the sector's
     * end comes after 45 good ones: it and the rest of the sector are
     * skipped and the scan goes on with sector 24.
     */
    Bytes Huge = HandIso::dirRec("LOST.TXT;1", 44, 100, false);
    Huge[0] = 250;
    std::vector<Bytes> recs;
    for (int i = 0; i < 45; i++)
        recs.push_back(HandIso::dirRec("F" + std::to_string(i) + ".TXT;1", 44, 100, false));
    recs.push_back(Huge);
    H.dir(23, 22, recs);
    HandIso::putLe(H.sector(23) + 10, 4096, 4);
    H.dir(24, 22, { HandIso::dirRec("TOP;2", 45, 9, false) });
    H.dir(27, 19, { HandIso::dirRec("TOP;2", 45, 9, false), HandIso::dirRec("SUBDIR", 22, 2048, true) });
    H.data(40, Root);
    H.data(41, First);
    H.data(43, Second);
    H.data(45, Top);

    std::string const strPath = Dir.file("lookup.iso");
    writeFile(strPath, H.img);
    RTISOFSFILE File;
    ASSERT_EQ(RTIsoFsOpen(&File, strPath.c_str()), VINF_SUCCESS);
    uint32_t off = 0;
    size_t   cbFile = 0;
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "ROOT.TXT", &off, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(off, 40u * 2048);
    EXPECT_EQ(cbFile, 7u);
    /* Data at 4 GiB and beyond cannot be described by the 32-bit offset. */
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "FAR.BIN", &off, &cbFile), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTIsoFsExtractFile(&File, "FAR.BIN", Dir.file("far").c_str()), VERR_OUT_OF_RANGE);
    EXPECT_FALSE(RTFileExists(Dir.file("far").c_str()));
    /* The directory listed twice resolves to the first. */
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "a/x.txt", &off, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(off, 41u * 2048);
    EXPECT_EQ(cbFile, 3000u);
    /* Nested paths with the platform separator; parent 0 counts as the root. */
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, ("A" + g_strSep + "B" + g_strSep + "C" + g_strSep + "F44.TXT").c_str(), &off,
                                 &cbFile), VINF_SUCCESS);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, ("A" + g_strSep + "B" + g_strSep + "C" + g_strSep + "LOST.TXT").c_str(), &off,
                                 &cbFile), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, ("A" + g_strSep + "B" + g_strSep + "C" + g_strSep + "TOP").c_str(), &off,
                                 &cbFile), VINF_SUCCESS);
    EXPECT_EQ(off, 45u * 2048);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "Z/TOP", &off, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(cbFile, 9u);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "Z/SUBDIR", &off, &cbFile), VERR_FILE_NOT_FOUND);

    std::string const strOut = Dir.file("x.txt");
    EXPECT_EQ(RTIsoFsExtractFile(&File, "A/X.TXT", strOut.c_str()), VINF_SUCCESS);
    EXPECT_EQ(readFile(strOut), First);
    RTIsoFsClose(&File);

    /* A file whose recorded length runs past the image's end: the copy stops, the destination stays. */
    Bytes Cut = H.img;
    Cut.resize(41 * 2048 + 1000);
    writeFile(strPath, Cut);
    ASSERT_EQ(RTIsoFsOpen(&File, strPath.c_str()), VINF_SUCCESS);
    std::string const strOut2 = Dir.file("cut.txt");
    EXPECT_EQ(RTIsoFsExtractFile(&File, "A/X.TXT", strOut2.c_str()), VERR_EOF);
    EXPECT_EQ(readFile(strOut2), Bytes(First.begin(), First.begin() + 1000));
    RTIsoFsClose(&File);

    /* A directory whose first record lies beyond the image's end. */
    Cut.resize(27 * 2048 + 10);
    writeFile(strPath, Cut);
    ASSERT_EQ(RTIsoFsOpen(&File, strPath.c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "Z/TOP", &off, &cbFile), VERR_EOF);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, "ROOT.TXT", &off, &cbFile), VINF_SUCCESS);
    RTIsoFsClose(&File);
}

TEST(IsoFsHand, LongParentChains)
{
    /*
     * 2100 directories, each inside the one before and all sharing one
     * directory sector: every path is built once from its parent's, and a
     * directory whose path would reach RTPATH_MAX gets none (nor do those
     * below it), so such a table costs time and memory linear in its size.
     */
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    HandIso H;
    H.sector(40);
    std::vector<std::tuple<std::string, uint32_t, uint16_t>> recs = { { "", 30, 1 } };
    for (unsigned i = 2; i <= 2101; i++)
        recs.push_back({ "A", 31, (uint16_t)(i - 1) });
    uint32_t const cb = H.pathTable(18, recs);
    ASSERT_GT(cb, 2048u * 10);
    H.pvd(16, 18, cb);
    H.terminator(17);
    H.dir(30, 30, {});
    H.dir(31, 30, { HandIso::dirRec("F.TXT;1", 35, 4, false) });
    std::string const strPath = Dir.file("chain.iso");
    writeFile(strPath, H.img);

    auto pathAt = [](unsigned cDepth) {
        std::string s = "A";
        for (unsigned i = 1; i < cDepth; i++)
            s += g_strSep + "A";
        return s + g_strSep + "F.TXT";
    };
    RTISOFSFILE File;
    ASSERT_EQ(RTIsoFsOpen(&File, strPath.c_str()), VINF_SUCCESS);
    uint32_t off = 0;
    size_t   cbFile = 0;
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, pathAt(3).c_str(), &off, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(off, 35u * 2048);
    /* Depth 2050 makes a directory path of 4099 characters, the longest kept. */
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, pathAt(2050).c_str(), &off, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, pathAt(2051).c_str(), &off, &cbFile), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTIsoFsGetFileInfo(&File, pathAt(2100).c_str(), &off, &cbFile), VERR_FILE_NOT_FOUND);
    RTIsoFsClose(&File);
}

TEST(IsoFsHand, PathsFarLongerThanTheTableAreRefused)
{
    /*
     * A chain 2050 directories deep, then 50,000 directories inside its
     * deepest: some 500 KB of path table whose full paths would take 200 MB
     * (4 KiB each).  Such a table is refused, quickly; the chain alone
     * (paths of 4 MB for 20 KB of table) still opens, see LongParentChains.
     */
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    HandIso H;
    std::vector<std::tuple<std::string, uint32_t, uint16_t>> recs = { { "", 300, 1 } };
    for (unsigned i = 2; i <= 2050; i++)
        recs.push_back({ "A", 301, (uint16_t)(i - 1) });
    for (unsigned i = 0; i < 50000; i++)
        recs.push_back({ "B", 301, 2050 });
    H.dir(300, 300, {});                /* the table fills sectors 18 to 272 */
    H.dir(301, 300, {});
    uint32_t const cb = H.pathTable(18, recs);
    ASSERT_EQ(cb, 52050u * 10);
    H.pvd(16, 18, cb);
    H.terminator(17);
    std::string const strPath = Dir.file("wide.iso");
    writeFile(strPath, H.img);

    auto const tsStart = ThreadCpuClock::now();
    RTISOFSFILE File;
    int rc = RTIsoFsOpen(&File, strPath.c_str());
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart);
    EXPECT_EQ(rc, VERR_INVALID_PARAMETER);
    if (RT_SUCCESS(rc))
        RTIsoFsClose(&File);
    EXPECT_LT(cMs.count(), 1000);
    unlink(strPath.c_str());
}
