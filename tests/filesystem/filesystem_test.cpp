/*
 * Tests of file-system recognition in VFS files and of the ext block-usage
 * query: images made by mke2fs (block by block against dumpe2fs's list of
 * free blocks), small hand-built file systems for the group arithmetic and
 * the refused superblocks, and truncated or byte-changed images, which must
 * give statuses and never read out of bounds.
 */
#include <gtest/gtest.h>

#include <nelk/filesystem.h>
#include <nelk/vfs.h>
#include <nelk/file.h>
#include <nelk/err.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string runCmd(const std::string &cmd, int *prc = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (prc)
        *prc = rc;
    return out;
}

/** A temporary directory removed with everything in it. */
struct TempDir
{
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/kivort-fs-XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~TempDir()
    {
        if (!path.empty())
            runCmd("rm -rf '" + path + "'");
    }
};

void put16(std::vector<uint8_t> &v, size_t off, uint16_t u)
{
    v[off] = (uint8_t)u;
    v[off + 1] = (uint8_t)(u >> 8);
}

void put32(std::vector<uint8_t> &v, size_t off, uint32_t u)
{
    for (unsigned i = 0; i < 4; i++)
        v[off + i] = (uint8_t)(u >> (i * 8));
}

RTVFSFILE fileFromBytes(const std::vector<uint8_t> &v)
{
    RTVFSFILE h = NIL_RTVFSFILE;
    EXPECT_EQ(RTVfsFileFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &h), VINF_SUCCESS);
    return h;
}

/** Opens @a v as a file system; returns the status, the VFS in @a phVfs (file in @a phFile). */
int openBytes(const std::vector<uint8_t> &v, RTVFSFILE *phFile, RTVFS *phVfs)
{
    *phFile = fileFromBytes(v);
    *phVfs = NIL_RTVFS;
    return RTFilesystemVfsFromFile(*phFile, phVfs);
}

bool inUse(RTVFS hVfs, uint64_t off, uint64_t cb)
{
    bool f = false;
    EXPECT_EQ(RTVfsIsRangeInUse(hVfs, off, cb, &f), VINF_SUCCESS) << off << "+" << cb;
    return f;
}

/*
 * A hand-built file system with 1 KiB blocks, first data block 1 and 16
 * blocks per group: descriptors in block 2, the bitmap of group g in block
 * 3 + g.  Group g covers blocks 1 + 16g to 16 + 16g.
 */
constexpr unsigned kSmallGroups = 3;
constexpr unsigned kSmallBpg    = 16;

std::vector<uint8_t> smallFs()
{
    std::vector<uint8_t> v(1024 * (3 + kSmallGroups), 0);
    put32(v, 1024 + 4, kSmallGroups * kSmallBpg);
    put32(v, 1024 + 20, 1);
    put32(v, 1024 + 24, 0);
    put32(v, 1024 + 32, kSmallBpg);
    put16(v, 1024 + 56, 0xEF53);
    put16(v, 1024 + 58, 1);
    for (unsigned g = 0; g < kSmallGroups; g++)
        put32(v, 2048 + g * 32, 3 + g);
    return v;
}

void markUsed(std::vector<uint8_t> &v, uint32_t iBlock)
{
    uint32_t g = (iBlock - 1) / kSmallBpg, i = (iBlock - 1) % kSmallBpg;
    v[(3 + g) * 1024 + i / 8] |= (uint8_t)(1u << (i % 8));
}

TEST(FsProbe, UnrecognisedAndBadHandles)
{
    RTVFS hVfs = NIL_RTVFS;
    EXPECT_EQ(RTFilesystemVfsFromFile(NIL_RTVFSFILE, &hVfs), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFilesystemVfsFromFile((RTVFSFILE)&hVfs, &hVfs), VERR_INVALID_HANDLE);

    std::vector<uint8_t> v = smallFs();
    RTVFSFILE hFile = fileFromBytes(v);
    EXPECT_EQ(RTFilesystemVfsFromFile(hFile, nullptr), VERR_INVALID_POINTER);
    RTVfsFileRelease(hFile);

    /* Too short to hold a superblock, even with the magic in place. */
    std::vector<uint8_t> vShort(v.begin(), v.begin() + 2047);
    hFile = NIL_RTVFSFILE;
    EXPECT_EQ(openBytes(vShort, &hFile, &hVfs), VERR_NOT_SUPPORTED);
    EXPECT_EQ(hVfs, NIL_RTVFS);
    RTVfsFileRelease(hFile);

    /* Long enough but no magic. */
    std::vector<uint8_t> vZero(4096, 0);
    EXPECT_EQ(openBytes(vZero, &hFile, &hVfs), VERR_NOT_SUPPORTED);
    RTVfsFileRelease(hFile);
}

TEST(FsProbe, RefusedSuperblocks)
{
    struct { const char *name; size_t off; uint32_t val; bool f16; int rc; } const cases[] = {
        { "errors detected",      58, 2,          true,  VERR_FILESYSTEM_CORRUPT },
        { "no blocks per group",  32, 0,          false, VERR_FILESYSTEM_CORRUPT },
        { "block size 2^32",      24, 22,         false, VERR_FILESYSTEM_CORRUPT },
        { "huge log block size",  24, 0xFFFFFFFF, false, VERR_FILESYSTEM_CORRUPT },
        /* A group's bitmap is one block: 1 KiB blocks hold 8192 bits. */
        { "bitmap over a block",  32, 8193,       false, VERR_FILESYSTEM_CORRUPT },
        /* 2 GiB blocks are allowed but put the descriptors beyond the file. */
        { "descriptors past end", 24, 21,         false, VERR_EOF },
    };
    for (const auto &c : cases)
    {
        std::vector<uint8_t> v = smallFs();
        if (c.f16)
            put16(v, 1024 + c.off, (uint16_t)c.val);
        else
            put32(v, 1024 + c.off, c.val);
        RTVFSFILE hFile;
        RTVFS hVfs;
        EXPECT_EQ(openBytes(v, &hFile, &hVfs), c.rc) << c.name;
        EXPECT_EQ(hVfs, NIL_RTVFS) << c.name;
        RTVfsFileRelease(hFile);
    }

    /* 2 GiB blocks allow 2^32-1 blocks per group, a 512 MiB bitmap: larger than the file, so
       refused before its buffer is allocated. */
    std::vector<uint8_t> v = smallFs();
    put32(v, 1024 + 24, 21);
    put32(v, 1024 + 32, 0xFFFFFFFF);
    RTVFSFILE hFile;
    RTVFS hVfs;
    EXPECT_EQ(openBytes(v, &hFile, &hVfs), VERR_EOF);
    EXPECT_EQ(hVfs, NIL_RTVFS);
    RTVfsFileRelease(hFile);
}

TEST(FsExt, HandBuiltGroups)
{
    std::vector<uint8_t> v = smallFs();
    /* Group 0: block 5 used.  Group 1: block 17 (its first) used.  Group 2: only through a second descriptor. */
    markUsed(v, 5);
    markUsed(v, 17);
    markUsed(v, 40);
    RTVFSFILE hFile;
    RTVFS hVfs;
    ASSERT_EQ(openBytes(v, &hFile, &hVfs), VINF_SUCCESS);

    struct { uint64_t off, cb; bool used; } const cases[] = {
        { 0,             1,    true  },  /* boot block: in front of the first data block */
        { 1023,          2,    true  },
        { 1024,          4096, false },  /* blocks 1-4 free */
        { 1024,          4097, true  },  /* ... plus one byte of block 5 */
        { 5 * 1024 + 9,  1,    true  },
        { 5 * 1024 - 1,  2,    true  },  /* last byte of free block 4, first of used block 5 */
        { 4 * 1024 + 1,  1024, true  },  /* from inside block 4 into block 5 */
        { 4 * 1024 + 1,  1023, false },  /* inside block 4 only */
        { 6 * 1024,      11 * 1024, false }, /* blocks 6-16, the rest of group 0 */
        { 6 * 1024,      11 * 1024 + 1, true }, /* crosses into group 1, block 17 */
        { 16 * 1024 + 1000, 100, true },  /* last bytes of block 16, first of 17 */
        { 18 * 1024,     22 * 1024, false }, /* blocks 18-39, crosses into group 2 */
        { 18 * 1024,     22 * 1024 + 1, true },
        { 40 * 1024 + 1023, 1, true },
        { 41 * 1024,     8 * 1024, false }, /* blocks 41-48, end of group 2 */
        { 41 * 1024,     0,    false },
        { 5 * 1024,      0,    false },  /* an empty range is never in use */
    };
    for (const auto &c : cases)
        EXPECT_EQ(inUse(hVfs, c.off, c.cb), c.used) << c.off << "+" << c.cb;

    /* Ranges beyond the last group are refused, as is the rest of a range running into them once
       no block in use was found before. */
    bool f = false;
    EXPECT_EQ(RTVfsIsRangeInUse(hVfs, UINT64_C(1) << 40, 1024, &f), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTVfsIsRangeInUse(hVfs, UINT64_MAX - 10, 11, &f), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTVfsIsRangeInUse(hVfs, 41 * 1024, 9 * 1024, &f), VERR_OUT_OF_RANGE);
    EXPECT_TRUE(inUse(hVfs, 40 * 1024, 10 * 1024));
    /* The cache recovers after a failed load. */
    EXPECT_TRUE(inUse(hVfs, 5 * 1024, 1));
    EXPECT_EQ(RTVfsIsRangeInUse(hVfs, 0, 1, nullptr), VERR_INVALID_POINTER);

    EXPECT_EQ(RTVfsRelease(hVfs), 0u);
    RTVfsFileRelease(hFile);
}

TEST(FsExt, GroupsBeyondTheBlockCountAreRefused)
{
    /* Past the groups the block count covers there are no descriptors: what follows the table
       (here the boot block, as a bitmap) must not answer.  A last group that the block count
       covers only in part is still one. */
    struct { uint32_t cBlocks; uint32_t iBlock; int rc; bool used; } const cases[] = {
        { 48, 48, VINF_SUCCESS,      true  },   /* last block of group 2 */
        { 48, 49, VERR_OUT_OF_RANGE, false },   /* group 3 */
        { 40, 45, VINF_SUCCESS,      true  },   /* group 2 holds blocks 33 to 40 only */
        { 40, 49, VERR_OUT_OF_RANGE, false },
        { 34, 33, VINF_SUCCESS,      true  },   /* blocks 1 to 33: group 2 holds one */
        { 33, 33, VERR_OUT_OF_RANGE, false },   /* blocks 1 to 32: groups 0 and 1 */
        { 1,  1,  VERR_OUT_OF_RANGE, false },   /* no group at all */
    };
    for (const auto &c : cases)
    {
        std::vector<uint8_t> v = smallFs();
        put32(v, 1024 + 4, c.cBlocks);
        memset(v.data(), 0xff, 1024);
        markUsed(v, 33);
        markUsed(v, 45);
        markUsed(v, 48);
        RTVFSFILE hFile;
        RTVFS hVfs;
        ASSERT_EQ(openBytes(v, &hFile, &hVfs), VINF_SUCCESS);
        bool f = !c.used;
        EXPECT_EQ(RTVfsIsRangeInUse(hVfs, (uint64_t)c.iBlock * 1024, 1024, &f), c.rc) << c.cBlocks << " " << c.iBlock;
        if (c.rc == VINF_SUCCESS)
        {
            EXPECT_EQ(f, c.used) << c.cBlocks << " " << c.iBlock;
        }
        RTVfsRelease(hVfs);
        RTVfsFileRelease(hFile);
    }
}

TEST(FsExt, BadBitmapBlocks)
{
    std::vector<uint8_t> v = smallFs();
    put32(v, 2048 + 32, 0xFFFFFFFF);   /* group 1's bitmap far beyond the file */
    put32(v, 2048 + 64, 6);            /* group 2's bitmap just past the end */
    RTVFSFILE hFile;
    RTVFS hVfs;
    ASSERT_EQ(openBytes(v, &hFile, &hVfs), VINF_SUCCESS);
    bool f = true;
    EXPECT_EQ(RTVfsIsRangeInUse(hVfs, 20 * 1024, 1, &f), VERR_EOF);
    EXPECT_EQ(RTVfsIsRangeInUse(hVfs, 40 * 1024, 1, &f), VERR_EOF);
    EXPECT_FALSE(inUse(hVfs, 1024, 1024));
    RTVfsRelease(hVfs);
    RTVfsFileRelease(hFile);

    /* Group 0's bitmap unreadable: the open fails. */
    v = smallFs();
    put32(v, 2048, 100);
    EXPECT_EQ(openBytes(v, &hFile, &hVfs), VERR_EOF);
    EXPECT_EQ(hVfs, NIL_RTVFS);
    RTVfsFileRelease(hFile);
}

/** Free blocks listed by dumpe2fs, and the block count, first data block and block size. */
struct DumpInfo
{
    std::set<uint64_t> free;
    uint64_t cBlocks = 0, iFirst = 0, cbBlock = 0;
};

DumpInfo dumpe2fs(const std::string &img)
{
    DumpInfo d;
    std::istringstream in(runCmd("dumpe2fs '" + img + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line))
    {
        auto field = [&](const char *name, uint64_t *pu) {
            if (line.rfind(name, 0) == 0)
                *pu = std::stoull(line.substr(strlen(name)));
        };
        field("Block count:", &d.cBlocks);
        field("First block:", &d.iFirst);
        field("Block size:", &d.cbBlock);
        size_t pos = line.find("  Free blocks: ");
        if (pos != 0)
            continue;
        std::string list = line.substr(strlen("  Free blocks: "));
        std::istringstream ls(list);
        std::string item;
        while (std::getline(ls, item, ','))
        {
            if (item.find_first_of("0123456789") == std::string::npos)
                continue;
            uint64_t a = std::stoull(item), b = a;
            size_t dash = item.find('-');
            if (dash != std::string::npos)
                b = std::stoull(item.substr(dash + 1));
            for (uint64_t i = a; i <= b; i++)
                d.free.insert(i);
        }
    }
    return d;
}

std::vector<uint8_t> readAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct Mke2fsCase { const char *name; const char *opts; unsigned cMiB; };

class FsExtImage : public ::testing::TestWithParam<Mke2fsCase> {};

TEST_P(FsExtImage, EveryBlockAgainstDumpe2fs)
{
    const Mke2fsCase &c = GetParam();
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string img = tmp.path + "/fs.img", src = tmp.path + "/src";
    /* Some data so that blocks beyond the metadata are in use too. */
    runCmd("mkdir '" + src + "' && head -c 300000 /dev/urandom > '" + src + "/data'");
    { std::ofstream(img).close(); }
    ASSERT_EQ(truncate(img.c_str(), (off_t)c.cMiB << 20), 0);
    int rc = -1;
    std::string out = runCmd(std::string("mke2fs -q -F ") + c.opts + " -d '" + src + "' '" + img + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    DumpInfo d = dumpe2fs(img);
    ASSERT_GT(d.cBlocks, 0u);
    ASSERT_FALSE(d.free.empty());
    ASSERT_LT(d.free.size(), d.cBlocks - d.iFirst);

    RTVFSFILE hFile = NIL_RTVFSFILE;
    ASSERT_EQ(RTVfsFileOpenNormal(img.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE, &hFile),
              VINF_SUCCESS);
    RTVFS hVfs = NIL_RTVFS;
    ASSERT_EQ(RTFilesystemVfsFromFile(hFile, &hVfs), VINF_SUCCESS);
    unsigned cMismatch = 0;
    for (uint64_t i = 0; i < d.cBlocks && cMismatch < 10; i++)
    {
        bool fExpect = i < d.iFirst || !d.free.count(i);
        if (inUse(hVfs, i * d.cbBlock, d.cbBlock) != fExpect)
        {
            ADD_FAILURE() << c.name << ": block " << i << " expected " << fExpect;
            cMismatch++;
        }
    }
    /* One long range over everything is in use; a run of free blocks is not, until one used block joins it. */
    EXPECT_TRUE(inUse(hVfs, 0, d.cBlocks * d.cbBlock));
    /* A free block next to a used one: alone it is free, one byte of its neighbour makes the range used. */
    bool fFound = false;
    for (uint64_t i : d.free)
    {
        if (i + 1 < d.cBlocks && !d.free.count(i + 1))
        {
            EXPECT_FALSE(inUse(hVfs, i * d.cbBlock, d.cbBlock));
            EXPECT_TRUE(inUse(hVfs, i * d.cbBlock, d.cbBlock + 1));
            fFound = true;
            break;
        }
        if (i > d.iFirst && !d.free.count(i - 1))
        {
            EXPECT_FALSE(inUse(hVfs, i * d.cbBlock, d.cbBlock));
            EXPECT_TRUE(inUse(hVfs, i * d.cbBlock - 1, d.cbBlock + 1));
            fFound = true;
            break;
        }
    }
    EXPECT_TRUE(fFound);
    RTVfsRelease(hVfs);
    RTVfsFileRelease(hFile);
}

INSTANTIATE_TEST_SUITE_P(Mke2fs, FsExtImage, ::testing::Values(
    /* 1 KiB blocks, two groups of 8192: the second is found through the second descriptor. */
    Mke2fsCase{ "ext2_1k", "-t ext2 -b 1024", 16 },
    Mke2fsCase{ "ext4_1k_32bit", "-t ext4 -b 1024 -O ^64bit,^flex_bg,^metadata_csum -E lazy_itable_init=0", 16 },
    /* The 64-bit feature: 64-byte descriptors, so the second group's bitmap is found 64 bytes on. */
    Mke2fsCase{ "ext4_1k_64bit", "-t ext4 -b 1024 -O 64bit,^flex_bg,^metadata_csum -E lazy_itable_init=0", 16 },
    Mke2fsCase{ "ext4_4k", "-t ext4 -b 4096", 8 }),
    [](const ::testing::TestParamInfo<Mke2fsCase> &i) { return std::string(i.param.name); });

TEST(FsExt, TruncatedAndChangedImages)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string img = tmp.path + "/fs.img";
    { std::ofstream(img).close(); }
    ASSERT_EQ(truncate(img.c_str(), 4 << 20), 0);
    int rc = -1;
    std::string out = runCmd("mke2fs -q -F -t ext2 -b 1024 '" + img + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::vector<uint8_t> full = readAll(img);
    ASSERT_EQ(full.size(), 4u << 20);
    /* Keep only the metadata area; what follows is zeros anyway. */
    full.resize(300 * 1024);

    /* Truncated: every cut gives a status; the opened ones answer queries or fail. */
    for (size_t cb : { size_t(0), size_t(1024), size_t(2047), size_t(2048), size_t(2100), size_t(3072),
                       size_t(4096), size_t(8192), size_t(40000), size_t(300 * 1024) })
    {
        std::vector<uint8_t> v(full.begin(), full.begin() + cb);
        RTVFSFILE hFile;
        RTVFS hVfs;
        int rcOpen = openBytes(v, &hFile, &hVfs);
        if (cb < 2048)
        {
            EXPECT_EQ(rcOpen, VERR_NOT_SUPPORTED) << cb;
        }
        if (RT_SUCCESS(rcOpen))
        {
            bool f;
            for (uint64_t off : { UINT64_C(0), UINT64_C(2048), UINT64_C(1) << 20, UINT64_C(3) << 20 })
                (void)RTVfsIsRangeInUse(hVfs, off, 64 * 1024, &f);
            RTVfsRelease(hVfs);
        }
        RTVfsFileRelease(hFile);
    }

    /* Byte-changed superblocks and descriptors: statuses, never out-of-bounds reads. */
    srand(1234);
    for (unsigned iter = 0; iter < 300; iter++)
    {
        std::vector<uint8_t> v = full;
        for (unsigned k = 0; k < 4; k++)
        {
            static const size_t s_aoffHot[] = { 1024 + 4, 1024 + 20, 1024 + 24, 1024 + 32, 1024 + 58, 2048, 2048 + 32 };
            size_t off = s_aoffHot[rand() % 7] + rand() % 4;
            v[off] = (uint8_t)rand();
        }
        RTVFSFILE hFile;
        RTVFS hVfs;
        if (RT_SUCCESS(openBytes(v, &hFile, &hVfs)))
        {
            bool f;
            for (unsigned q = 0; q < 8; q++)
                (void)RTVfsIsRangeInUse(hVfs, ((uint64_t)rand() << 12) ^ (uint64_t)rand(), (uint64_t)rand() % (1 << 20), &f);
            RTVfsRelease(hVfs);
        }
        RTVfsFileRelease(hFile);
    }
}

} // namespace
