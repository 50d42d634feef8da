/*
 * Tests of memory files and the stream utilities: end statuses, holes that
 * take no memory, writes across extents, extent sizes of the buffer
 * constructors, random access against a plain byte vector, seeks, the
 * information slots, filling from and memorising streams, reading a whole
 * stream into one buffer, and the UTF-8 check across its read windows.
 */
#include <gtest/gtest.h>

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/time.h>

#include "common/vfs/vfs-internal.h"
#include "vfs-testobj.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t cb, unsigned uSeed = 1)
{
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)((i * 13 + uSeed) | 1);
    return v;
}

int64_t allocatedOf(RTVFSFILE hFile)
{
    RTFSOBJINFO Info;
    EXPECT_EQ(RTVfsFileQueryInfo(hFile, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    return Info.cbAllocated;
}

uint64_t sizeOf(RTVFSFILE hFile)
{
    uint64_t cb = 0;
    EXPECT_EQ(RTVfsFileGetSize(hFile, &cb), VINF_SUCCESS);
    return cb;
}

std::vector<uint8_t> readAt(RTVFSFILE hFile, RTFOFF off, size_t cb)
{
    std::vector<uint8_t> v(cb);
    EXPECT_EQ(RTVfsFileReadAt(hFile, off, v.data(), cb, NULL), VINF_SUCCESS);
    return v;
}

struct MemFile
{
    RTVFSFILE h = NIL_RTVFSFILE;
    MemFile() { EXPECT_EQ(RTVfsMemFileCreate(NIL_RTVFSIOSTREAM, 0, &h), VINF_SUCCESS); }
    explicit MemFile(RTVFSFILE hFile) : h(hFile) {}
    ~MemFile() { RTVfsFileRelease(h); }
};

} // namespace

TEST(VfsMemFile, EndStatuses)
{
    MemFile f;
    auto data = pattern(100);
    ASSERT_EQ(RTVfsFileWrite(f.h, data.data(), data.size(), NULL), VINF_SUCCESS);
    EXPECT_EQ(RTVfsFileTell(f.h), 100);

    uint8_t ab[64];
    size_t cb = 99;
    EXPECT_EQ(RTVfsFileReadAt(f.h, 100, ab, sizeof(ab), &cb), VINF_EOF);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTVfsFileReadAt(f.h, 100, ab, sizeof(ab), NULL), VERR_EOF);
    /* A read at an offset beyond the end moves the position there. */
    EXPECT_EQ(RTVfsFileReadAt(f.h, 500, ab, sizeof(ab), &cb), VINF_EOF);
    EXPECT_EQ(RTVfsFileTell(f.h), 500);

    /* Crossing the end: short with a count, nothing without one. */
    EXPECT_EQ(RTVfsFileReadAt(f.h, 80, ab, sizeof(ab), &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 20u);
    EXPECT_EQ(0, memcmp(ab, &data[80], 20));
    EXPECT_EQ(RTVfsFileTell(f.h), 100);
    /* Nothing read: the position is where ReadAt's seek put it. */
    EXPECT_EQ(RTVfsFileReadAt(f.h, 80, ab, sizeof(ab), NULL), VERR_EOF);
    EXPECT_EQ(RTVfsFileTell(f.h), 80);
}

TEST(VfsMemFile, ZeroRunsAreHoles)
{
    MemFile f;
    std::vector<uint8_t> zeros(4096, 0);
    ASSERT_EQ(RTVfsFileWriteAt(f.h, 1024 * 1024, zeros.data(), zeros.size(), NULL), VINF_SUCCESS);
    EXPECT_EQ(allocatedOf(f.h), 0);
    EXPECT_EQ(sizeOf(f.h), 1024u * 1024 + 4096);
    EXPECT_EQ(readAt(f.h, 1024 * 1024 - 10, 4106), std::vector<uint8_t>(4106, 0));

    /* Two zeros, then two bytes: one extent holding the bytes at their offsets. */
    MemFile g;
    uint8_t const ab[4] = { 0, 0, 0x11, 0x22 };
    ASSERT_EQ(RTVfsFileWrite(g.h, ab, sizeof(ab), NULL), VINF_SUCCESS);
    EXPECT_EQ(allocatedOf(g.h), 4096);
    EXPECT_EQ(sizeOf(g.h), 4u);
    EXPECT_EQ(readAt(g.h, 0, 4), std::vector<uint8_t>(ab, ab + 4));

    /* Zeros written over stored bytes do overwrite them. */
    ASSERT_EQ(RTVfsFileWriteAt(g.h, 2, zeros.data(), 2, NULL), VINF_SUCCESS);
    EXPECT_EQ(readAt(g.h, 0, 4), std::vector<uint8_t>(4, 0));
}

TEST(VfsMemFile, WritesAcrossExtents)
{
    MemFile f;
    /* Three separate extents, the middle one written across its start. */
    auto a = pattern(100, 3), b = pattern(6000, 5), c = pattern(50, 7);
    ASSERT_EQ(RTVfsFileWriteAt(f.h, 0, a.data(), a.size(), NULL), VINF_SUCCESS);
    ASSERT_EQ(RTVfsFileWriteAt(f.h, 3 * 4096 + 10, c.data(), c.size(), NULL), VINF_SUCCESS);
    ASSERT_EQ(RTVfsFileWriteAt(f.h, 4000, b.data(), b.size(), NULL), VINF_SUCCESS);

    std::vector<uint8_t> model(3 * 4096 + 60, 0);
    std::copy(a.begin(), a.end(), model.begin());
    std::copy(c.begin(), c.end(), model.begin() + 3 * 4096 + 10);
    std::copy(b.begin(), b.end(), model.begin() + 4000);
    EXPECT_EQ(sizeOf(f.h), model.size());
    EXPECT_EQ(readAt(f.h, 0, model.size()), model);

    /* Seek back into the first extent and read sequentially. */
    uint64_t offActual = 1;
    ASSERT_EQ(RTVfsFileSeek(f.h, 10, RTFILE_SEEK_FROM_START, &offActual), VINF_SUCCESS);
    EXPECT_EQ(offActual, 10u);
    std::vector<uint8_t> v(50);
    ASSERT_EQ(RTVfsFileRead(f.h, v.data(), v.size(), NULL), VINF_SUCCESS);
    EXPECT_EQ(v, std::vector<uint8_t>(a.begin() + 10, a.begin() + 60));
    EXPECT_EQ(RTVfsFileTell(f.h), 60);
}

TEST(VfsMemFile, RandomAccessMatchesVector)
{
    /* Writes with zero runs, seeks and reads of every kind against a plain vector. */
    std::mt19937 rng(4711);
    MemFile f;
    std::vector<uint8_t> model;
    for (unsigned i = 0; i < 600; i++)
    {
        size_t const off = rng() % (3 * 1024 * 1024);
        size_t const cb  = rng() % 3 == 0 ? rng() % 20000 : rng() % 300;
        if (rng() % 2)
        {
            std::vector<uint8_t> v(cb);
            for (size_t j = 0; j < cb; j++)
                v[j] = (j / 97) % 3 == 0 ? 0 : (uint8_t)rng();
            size_t cbWritten = 0;
            ASSERT_EQ(RTVfsFileWriteAt(f.h, (RTFOFF)off, v.data(), cb, &cbWritten), VINF_SUCCESS);
            ASSERT_EQ(cbWritten, cb);
            if (cb && model.size() < off + cb)
                model.resize(off + cb, 0);
            std::copy(v.begin(), v.end(), model.begin() + off);
        }
        else if (off < model.size())
        {
            size_t const cbExp = std::min(cb, model.size() - off);
            std::vector<uint8_t> v(cb);
            size_t cbRead = 0;
            ASSERT_EQ(RTVfsFileReadAt(f.h, (RTFOFF)off, v.data(), cb, &cbRead), cbExp || !cb ? VINF_SUCCESS : VINF_EOF);
            ASSERT_EQ(cbRead, cbExp);
            ASSERT_EQ(0, memcmp(v.data(), &model[off], cbExp)) << "i=" << i;
        }
    }
    EXPECT_EQ(sizeOf(f.h), model.size());
    EXPECT_EQ(readAt(f.h, 0, model.size()), model);
    /* Extents stay within a bounded multiple of the data. */
    EXPECT_LE(allocatedOf(f.h), (int64_t)model.size() + 2 * 1024 * 1024);
}

TEST(VfsMemFile, ExtentSizes)
{
    auto data = pattern(5000);
    RTVFSFILE h;
    ASSERT_EQ(RTVfsFileFromBuffer(RTFILE_OPEN_READ, data.data(), data.size(), &h), VINF_SUCCESS);
    {
        MemFile f(h);
        EXPECT_EQ(allocatedOf(f.h), 5000);
        EXPECT_EQ(RTVfsFileTell(f.h), 0);
        EXPECT_EQ(readAt(f.h, 0, 5000), data);
        /* The file stays writable. */
        uint8_t b = 0x42;
        EXPECT_EQ(RTVfsFileWriteAt(f.h, 5000, &b, 1, NULL), VINF_SUCCESS);
        EXPECT_EQ(sizeOf(f.h), 5001u);
    }
    ASSERT_EQ(RTVfsFileFromBuffer(RTFILE_OPEN_READ | RTFILE_OPEN_WRITE, data.data(), data.size(), &h), VINF_SUCCESS);
    {
        MemFile f(h);
        EXPECT_EQ(allocatedOf(f.h), 8192);
        EXPECT_EQ(readAt(f.h, 0, 5000), data);
    }
    /* Doubling happens only where the allocated total is aligned to the new size: 4K, 4K, 8K, 16K, 32K
       (the last extent is not cut at the end of the data). */
    auto big = pattern(4 * 4096 + 8192 + 16384);
    ASSERT_EQ(RTVfsFileFromBuffer(RTFILE_OPEN_READ | RTFILE_OPEN_WRITE, big.data(), big.size(), &h), VINF_SUCCESS);
    {
        MemFile f(h);
        EXPECT_EQ(readAt(f.h, 0, big.size()), big);
        EXPECT_EQ(allocatedOf(f.h), 65536);
    }
    /* An estimate of 2 MiB or more starts with 2 MiB extents. */
    ASSERT_EQ(RTVfsMemFileCreate(NIL_RTVFSIOSTREAM, 2 * 1024 * 1024, &h), VINF_SUCCESS);
    {
        MemFile f(h);
        uint8_t b = 1;
        ASSERT_EQ(RTVfsFileWriteAt(f.h, 3 * 1024 * 1024, &b, 1, NULL), VINF_SUCCESS);
        EXPECT_EQ(allocatedOf(f.h), 2 * 1024 * 1024);
        EXPECT_EQ(readAt(f.h, 3 * 1024 * 1024, 1)[0], 1);
    }
    /* An empty buffer makes an empty file. */
    ASSERT_EQ(RTVfsFileFromBuffer(RTFILE_OPEN_READ, "", 0, &h), VINF_SUCCESS);
    {
        MemFile f(h);
        EXPECT_EQ(sizeOf(f.h), 0u);
    }
}

TEST(VfsMemFile, SeekInfoAndSetters)
{
    MemFile f;
    auto data = pattern(300);
    ASSERT_EQ(RTVfsFileWrite(f.h, data.data(), data.size(), NULL), VINF_SUCCESS);

    struct { RTFOFF off; uint32_t uMethod; uint64_t offExp; } const aSeeks[] =
    {
        { 10,          RTFILE_SEEK_FROM_START,   10 },
        { 5,           RTFILE_SEEK_FROM_CURRENT, 15 },
        { -20,         RTFILE_SEEK_FROM_CURRENT, 0 },
        { -15,         RTFILE_SEEK_FROM_END,     285 },
        { -300,        RTFILE_SEEK_FROM_END,     0 },
        { INT64_MIN,   RTFILE_SEEK_FROM_END,     0 },
        { INT64_MAX,   RTFILE_SEEK_FROM_END,     (uint64_t)INT64_MAX },
        { 1000,        RTFILE_SEEK_FROM_START,   1000 },
    };
    for (auto const &t : aSeeks)
    {
        uint64_t off = 1;
        EXPECT_EQ(RTVfsFileSeek(f.h, t.off, t.uMethod, &off), VINF_SUCCESS);
        EXPECT_EQ(off, t.offExp) << t.off << "/" << t.uMethod;
    }
    /* Writing beyond the end leaves a hole. */
    uint8_t b = 7;
    ASSERT_EQ(RTVfsFileWrite(f.h, &b, 1, NULL), VINF_SUCCESS);
    EXPECT_EQ(sizeOf(f.h), 1001u);
    EXPECT_EQ(readAt(f.h, 300, 700), std::vector<uint8_t>(700, 0));
    EXPECT_EQ(RTVfsFileWriteAt(f.h, INT64_MAX - 1, &b, 1, NULL), VERR_OUT_OF_RANGE);

    RTFSOBJINFO Info;
    ASSERT_EQ(RTVfsFileQueryInfo(f.h, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.fMode, 0x8081c0u);
    EXPECT_EQ(Info.cbObject, 1001);
    EXPECT_EQ(RTVfsFileQueryInfo(f.h, &Info, RTFSOBJATTRADD_UNIX_OWNER), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTVfsFileQueryInfo(f.h, &Info, RTFSOBJATTRADD_EASIZE), VERR_NOT_SUPPORTED);

    /* The setters, through the table (no caller-side function for files). */
    void *pvThis = f.h->Stream.Base.pvThis;
    RTVFSOBJSETOPS const &Set = f.h->pOps->ObjSet;
    EXPECT_EQ(Set.pfnSetMode(pvThis, 0644, 0777), VINF_SUCCESS);
    RTTIMESPEC Ts;
    RTTimeSpecSetNano(&Ts, 123456789);
    EXPECT_EQ(Set.pfnSetTimes(pvThis, NULL, &Ts, NULL, NULL), VINF_SUCCESS);
    EXPECT_EQ(Set.pfnSetOwner(pvThis, 42, NIL_RTGID), VINF_SUCCESS);
    EXPECT_EQ(Set.pfnSetOwner(pvThis, NIL_RTUID, 43), VINF_SUCCESS);
    ASSERT_EQ(RTVfsFileQueryInfo(f.h, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.fMode, 0x8081a4u);
    EXPECT_EQ(RTTimeSpecGetNano(&Info.ModificationTime), 123456789);
    EXPECT_EQ(RTTimeSpecGetNano(&Info.AccessTime), 0);
    EXPECT_EQ(Info.Attr.u.Unix.uid, 42u);
    EXPECT_EQ(Info.Attr.u.Unix.gid, 43u);
}

TEST(VfsMemFile, FromStreams)
{
    auto data = pattern(70000);
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, data.data(), data.size(), &hIos), VINF_SUCCESS);

    /* A scratch file filled from the stream: the position is left at the end. */
    RTVFSFILE h;
    ASSERT_EQ(RTVfsMemFileCreate(hIos, 0, &h), VINF_SUCCESS);
    {
        MemFile f(h);
        EXPECT_EQ(RTVfsFileTell(f.h), 70000);
        EXPECT_EQ(readAt(f.h, 0, data.size()), data);
    }

    /* Memorised: the source's information, position 0, the source's remaining bytes. */
    RTVFSFILE hSrc = RTVfsIoStrmToFile(hIos);
    hSrc->pOps->ObjSet.pfnSetMode(hSrc->Stream.Base.pvThis, 0600 | RTFS_TYPE_FILE, RTFS_UNIX_MASK);
    ASSERT_EQ(RTVfsFileSeek(hSrc, 1000, RTFILE_SEEK_FROM_START, NULL), VINF_SUCCESS);
    RTVfsFileRelease(hSrc);
    ASSERT_EQ(RTVfsMemorizeIoStreamAsFile(hIos, RTFILE_OPEN_READ, &h), VINF_SUCCESS);
    {
        MemFile f(h);
        EXPECT_EQ(RTVfsFileTell(f.h), 0);
        EXPECT_EQ(sizeOf(f.h), 69000u);
        EXPECT_EQ(readAt(f.h, 0, 69000), std::vector<uint8_t>(data.begin() + 1000, data.end()));
        RTFSOBJINFO Info;
        ASSERT_EQ(RTVfsFileQueryInfo(f.h, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
        EXPECT_EQ(Info.Attr.fMode & RTFS_UNIX_MASK, 0600u | RTFS_TYPE_FILE);
        EXPECT_EQ(Info.Attr.enmAdditional, RTFSOBJATTRADD_UNIX);
    }
    RTVfsIoStrmRelease(hIos);

    /* Failures of the source are returned. */
    TstVfsState St;
    St.data = pattern(10000);
    St.iReadFail = 2;
    RTVFSIOSTREAMOPS Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
    ASSERT_EQ(tstVfsNewIoStream(&Ops, &St, RTFILE_OPEN_READ, &hIos), VINF_SUCCESS);
    h = NIL_RTVFSFILE;
    EXPECT_EQ(RTVfsMemFileCreate(hIos, 0, &h), VERR_READ_ERROR);
    EXPECT_EQ(h, NIL_RTVFSFILE);
    St.off = 0;
    St.cReads = 0;
    EXPECT_EQ(RTVfsMemorizeIoStreamAsFile(hIos, RTFILE_OPEN_READ, &h), VERR_READ_ERROR);
    RTVfsIoStrmRelease(hIos);
}

namespace {

/** The query-info slot of a stream that does not know its size. */
int tstNoInfo(void *, PRTFSOBJINFO, RTFSOBJATTRADD) { return VERR_NOT_SUPPORTED; }

} // namespace

TEST(VfsIoStrmReadAll, UnknownAndKnownSizes)
{
    struct { size_t cb; bool fKnown; size_t cbMaxPerCall; } const aCases[] =
    {
        { 0,      false, 0 },
        { 16383,  false, 0 },
        { 16384,  false, 0 },
        { 100000, false, 777 },
        { 5000,   true,  0 },
        { 0,      true,  0 },
    };
    for (auto const &t : aCases)
    {
        TstVfsState St;
        St.data = pattern(t.cb);
        St.cbMaxPerCall = t.cbMaxPerCall;
        RTVFSIOSTREAMOPS Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
        if (!t.fKnown)
            Ops.Obj.pfnQueryInfo = tstNoInfo;
        RTVFSIOSTREAM hIos;
        ASSERT_EQ(tstVfsNewIoStream(&Ops, &St, RTFILE_OPEN_READ, &hIos), VINF_SUCCESS);
        void  *pv = NULL;
        size_t cb = 1;
        ASSERT_EQ(RTVfsIoStrmReadAll(hIos, &pv, &cb), VINF_SUCCESS) << t.cb;
        ASSERT_NE(pv, nullptr);
        EXPECT_EQ(cb, t.cb);
        EXPECT_TRUE(t.cb == 0 || memcmp(pv, St.data.data(), t.cb) == 0);
        EXPECT_EQ(((uint8_t *)pv)[cb], 0);
        uint8_t const *pbHdr = (uint8_t const *)pv - 32;
        uint64_t u64;
        memcpy(&u64, pbHdr, 8);
        EXPECT_EQ(u64, 0x11223355u);
        memcpy(&u64, pbHdr + 8, 8);
        EXPECT_EQ(u64, t.cb);
        for (unsigned i = 16; i < 32; i++)
            EXPECT_EQ(pbHdr[i], 0xfe);
        RTVfsIoStrmReadAllFree(pv, cb);
        RTVfsIoStrmRelease(hIos);
    }
    RTVfsIoStrmReadAllFree(NULL, 0);

    /* A read failure frees the buffer and hands out nothing. */
    TstVfsState St;
    St.data = pattern(50000);
    St.cbMaxPerCall = 1000;
    St.iReadFail = 3;
    RTVFSIOSTREAMOPS Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(tstVfsNewIoStream(&Ops, &St, RTFILE_OPEN_READ, &hIos), VINF_SUCCESS);
    void  *pv = (void *)1;
    size_t cb = 1;
    EXPECT_EQ(RTVfsIoStrmReadAll(hIos, &pv, &cb), VERR_READ_ERROR);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);
    RTVfsIoStrmRelease(hIos);
}

namespace {

/** The first @a cch bytes of @a s cut at a sequence start and padded with 'a' to @a cch. */
std::string prefix(std::string const &s, size_t cch)
{
    size_t i = cch;
    while (i > 0 && ((unsigned char)s[i] & 0xc0) == 0x80)
        i--;
    return s.substr(0, i) + std::string(cch - i, 'a');
}

} // namespace

TEST(VfsIoStrmValidateUtf8, Windows)
{
    /* Multi-byte sequences of every length, shifted so that many cross the 1024-byte windows. */
    std::string s;
    unsigned i = 0;
    while (s.size() < 3000)
    {
        s += std::string(i % 5, 'a');
        s += "\xc3\xa9" "\xe2\x82\xac" "\xf0\x9f\x98\x80";
        i++;
    }
    struct { std::string str; uint32_t fFlags; int rcExp; int64_t offExp; } aCases[] =
    {
        { s,                                       0, VINF_SUCCESS,                0 },
        { s,                                       3, VINF_SUCCESS,                0 },
        { s,                                       4, VERR_INVALID_PARAMETER,      0 },
        { "",                                      0, VINF_SUCCESS,                0 },
        { prefix(s, 2500) + "\xff" + s,          0, VERR_INVALID_UTF8_ENCODING,  2500 },
        { prefix(s, 1022) + "\xe2\x82",          0, VERR_INVALID_UTF8_ENCODING,  1022 },
        { prefix(s, 1500) + std::string(1, '\0') + "x", 0, VINF_SUCCESS,         0 },
        { prefix(s, 1500) + std::string(1, '\0') + "x", 1, VERR_INVALID_UTF8_ENCODING, 1500 },
        { prefix(s, 1020) + "\xf4\x90\x80\x80",  2, VERR_INVALID_UTF8_ENCODING,  1020 },
    };
    for (auto const &t : aCases)
    {
        RTVFSIOSTREAM hIos;
        ASSERT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, t.str.data(), t.str.size(), &hIos), VINF_SUCCESS);
        RTFOFF offErr = -5;
        EXPECT_EQ(RTVfsIoStrmValidateUtf8Encoding(hIos, t.fFlags, &offErr), t.rcExp) << t.str.size() << "/" << t.fFlags;
        EXPECT_EQ(offErr, t.offExp) << t.str.size() << "/" << t.fFlags;
        RTVfsIoStrmRelease(hIos);
    }
}
