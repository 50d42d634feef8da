/*
 * Tests of manifest entries computed from data: the pass-through stream in
 * both directions (digests without holes when reads skip ahead, nothing
 * hashed of reads behind the hashed position, writes only at the hashed
 * position, adding the entry early), whole streams entered at once and
 * checked against coreutils' digests, and manifests read from and written to
 * files.
 */
#include "manifest-test.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/vfs.h>

#include "../file/file-testdir.h"
#include "../vfs/vfs-testobj.h"

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// std::mt19937 gives the same sequence for the same seed everywhere, so the data and its digests
// are the same in each run. Only the low byte of each number is used.
std::vector<uint8_t> randomBytes(size_t cb, unsigned uSeed = 7)
{
    std::mt19937 rng(uSeed);
    std::vector<uint8_t> v(cb);
    for (auto &b : v)
        b = (uint8_t)rng();
    return v;
}

// Looks an attribute up by name. Without prc a failure is reported right here; with prc the caller
// gets the status and judges it.
std::string attr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr, int *prc = NULL)
{
    // Large enough for the longest value, the 128 digits of a SHA-512 digest and its terminator.
    // It starts empty so that a terminated string can be returned after a failed query.
    char szValue[256] = "";
    int rc = RTManifestEntryQueryAttr(hManifest, pszEntry, pszAttr, RTMANIFEST_ATTR_ALL, szValue, sizeof(szValue), NULL);
    if (prc)
        *prc = rc;
    else
        EXPECT_EQ(rc, VINF_SUCCESS) << pszEntry << " " << pszAttr;
    return szValue;
}

/** A memory file holding @a v with its stream view; both released at the end. */
struct MemFile
{
    // Both handles lead to the same file and share its position: a seek on hFile decides where
    // reading through hIos begins.
    RTVFSFILE     hFile = NIL_RTVFSFILE;
    RTVFSIOSTREAM hIos  = NIL_RTVFSIOSTREAM;
    explicit MemFile(const std::vector<uint8_t> &v)
    {
        EXPECT_EQ(RTVfsFileFromBuffer(RTFILE_OPEN_READ_WRITE, v.data(), v.size(), &hFile), VINF_SUCCESS);
        hIos = RTVfsFileToIoStream(hFile);
    }
    // The view and the file hold separate references, so both have to be released.
    ~MemFile()
    {
        RTVfsIoStrmRelease(hIos);
        RTVfsFileRelease(hFile);
    }
    // Reads the whole file from offset 0, whatever the current position is, to show what a wrapper
    // really passed on.
    std::vector<uint8_t> contents() const
    {
        uint64_t cb = 0;
        EXPECT_EQ(RTVfsFileGetSize(hFile, &cb), VINF_SUCCESS);
        std::vector<uint8_t> v(cb);
        // An empty vector may have no storage to read into, and there is nothing to fetch.
        if (cb)
        {
            EXPECT_EQ(RTVfsFileReadAt(hFile, 0, v.data(), cb, NULL), VINF_SUCCESS);
        }
        return v;
    }
};

} /* namespace */


// Follows one wrapper through its life: reading hashes the data, releasing the last reference adds
// the entry, and the reference counts show that nothing is held afterwards.
TEST(ManifestPassthru, ReadingWrapperAddsSizeAndDigestsAtClose)
{
    Manifest M;
    const uint8_t abData[3] = { 'a', 'b', 'c' };
    MemFile Mem(std::vector<uint8_t>(abData, abData + 3));
    RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
    ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "abc.txt", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA1,
                                                 true /*fReadOrWrite*/, &hPt), VINF_SUCCESS);
    EXPECT_TRUE(RTManifestPtIosIsInstanceOf(hPt));
    EXPECT_FALSE(RTManifestPtIosIsInstanceOf(Mem.hIos));
    EXPECT_FALSE(RTManifestPtIosIsInstanceOf(NIL_RTVFSIOSTREAM));

    uint8_t abBuf[16];
    size_t  cbRead = 0;
    // 16 bytes are asked for and 3 exist. The check accepts any success status because a short
    // read may already report the end.
    EXPECT_TRUE(RT_SUCCESS(RTVfsIoStrmRead(hPt, abBuf, sizeof(abBuf), true, &cbRead)));
    EXPECT_EQ(cbRead, 3U);
    EXPECT_EQ(RTVfsIoStrmTell(hPt), 3);
    // At the end a caller that passes cbRead gets a success status and a count of zero.
    EXPECT_EQ(RTVfsIoStrmRead(hPt, abBuf, sizeof(abBuf), true, &cbRead), VINF_EOF);
    EXPECT_EQ(cbRead, 0U);
    RTFSOBJINFO Info;
    EXPECT_EQ(RTVfsIoStrmQueryInfo(hPt, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, 3);
    /* Writes are not this wrapper's direction. */
    EXPECT_EQ(RTVfsIoStrmWrite(hPt, abData, 1, true, NULL), VERR_ACCESS_DENIED);

    // Although all data has been read, the entry appears only when the wrapper is released.
    EXPECT_FALSE(RTManifestEntryExists(M, "abc.txt"));
    EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);
    EXPECT_EQ(attr(M, "abc.txt", "SIZE"), "3");
    // The well-known SHA-1 digest of "abc", so this check does not depend on the library's own
    // hash functions.
    EXPECT_EQ(attr(M, "abc.txt", "SHA1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    int rc;
    // MD5 was not among the requested types, so the entry must not have it.
    attr(M, "abc.txt", "MD5", &rc);
    EXPECT_EQ(rc, VERR_MANIFEST_ATTR_NOT_FOUND);
    /* The manifest and the inner stream got their references back. */
    EXPECT_EQ(RTManifestRetain(M), 2U);
    EXPECT_EQ(RTManifestRelease(M), 1U);
    // The third reference is the one taken by this call; the next line gives it back so that the
    // destructor of Mem still balances.
    EXPECT_EQ(RTVfsIoStrmRetain(Mem.hIos), 3U); /* the file and its stream view */
    EXPECT_EQ(RTVfsIoStrmRelease(Mem.hIos), 2U);
}

// Skipped bytes must go into the digests before the bytes that were asked for, otherwise the entry
// would describe a stream with a hole.
TEST(ManifestPassthru, ReadsAheadHashTheGapFirst)
{
    std::vector<uint8_t> const vData = randomBytes(40000);
    // With the start at 100 the test also shows that hashing begins at the stream's position when
    // the wrapper is created, not at the start of the file.
    for (uint64_t offStart : { (uint64_t)0, (uint64_t)100 })
    {
        Manifest M;
        MemFile  Mem(vData);
        // Has to come before the wrapper is created, since the wrapper takes the current position
        // as its starting point.
        ASSERT_EQ(RTVfsFileSeek(Mem.hFile, (RTFOFF)offStart, RTFILE_SEEK_FROM_START, NULL), VINF_SUCCESS);
        RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
        ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "f", RTMANIFEST_ATTR_ALL, true, &hPt), VINF_SUCCESS);

        /* 20000 bytes skipped (more than one gap piece), then a read, then the rest at the current position. */
        uint8_t abBuf[1000];
        // The offset counts from the start of the file, so the gap is 20100 bytes for the first
        // start and 20000 for the second. In pieces of 8192 that is two full ones and a remainder
        // of 3716 or 3616.
        ASSERT_EQ(RTVfsIoStrmReadAt(hPt, 20100, abBuf, sizeof(abBuf), true, NULL), VINF_SUCCESS);
        EXPECT_EQ(memcmp(abBuf, &vData[20100], sizeof(abBuf)), 0);
        size_t cbRead;
        // Continues at 21100, behind the read above. 18900 bytes remain: 18 full reads, one of 900
        // and one of zero bytes that ends the loop.
        do
            ASSERT_TRUE(RT_SUCCESS(RTVfsIoStrmRead(hPt, abBuf, sizeof(abBuf), true, &cbRead)));
        while (cbRead);
        EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);

        const uint8_t *pb = &vData[offStart];
        size_t const   cb = vData.size() - offStart;
        // SIZE is the number of bytes hashed, 40000 or 39900, and not the size of the file.
        EXPECT_EQ(attr(M, "f", "SIZE"), std::to_string(cb));
        EXPECT_EQ(attr(M, "f", "MD5"), digestHex(RTMANIFEST_ATTR_MD5, pb, cb));
        EXPECT_EQ(attr(M, "f", "SHA1"), digestHex(RTMANIFEST_ATTR_SHA1, pb, cb));
        EXPECT_EQ(attr(M, "f", "SHA256"), digestHex(RTMANIFEST_ATTR_SHA256, pb, cb));
        char szValue[RTSHA512_DIGEST_LEN + 1];
        // This buffer holds exactly the 128 digits and the terminator, so a value of just that
        // length must fit.
        EXPECT_EQ(RTManifestEntryQueryAttr(M, "f", "SHA512", RTMANIFEST_ATTR_SHA512, szValue, sizeof(szValue), NULL),
                  VINF_SUCCESS);
        EXPECT_EQ(szValue, digestHex(RTMANIFEST_ATTR_SHA512, pb, cb));
    }
}

// The position for reading may move back, but the hashed position only moves forward. The final
// digest over bytes 0 to 500 would differ if any byte were hashed twice or left out.
TEST(ManifestPassthru, ReadsBehindTheHashedPositionHashNothing)
{
    std::vector<uint8_t> const vData = randomBytes(1000);
    Manifest M;
    MemFile  Mem(vData);
    RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
    ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "f", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256, true,
                                                 &hPt), VINF_SUCCESS);
    uint8_t abBuf[1000];
    ASSERT_EQ(RTVfsIoStrmRead(hPt, abBuf, 100, true, NULL), VINF_SUCCESS);          /* hashed: 0..100 */
    // This read covers 50 to 150 and so passes the hashed position at 100. It still hashes
    // nothing, and bytes 100 to 150 are left for the later gap.
    ASSERT_EQ(RTVfsIoStrmReadAt(hPt, 50, abBuf, 100, true, NULL), VINF_SUCCESS);    /* behind: nothing hashed */
    EXPECT_EQ(memcmp(abBuf, &vData[50], 100), 0);
    ASSERT_EQ(RTVfsIoStrmReadAt(hPt, 20, abBuf, 10, true, NULL), VINF_SUCCESS);     /* behind again */
    // The position follows the last read, 20 plus 10, although the hashed position is still 100.
    EXPECT_EQ(RTVfsIoStrmTell(hPt), 30);
    /* At the current position (30, behind): nothing; then beyond: 100..200 filled in, the read hashed. */
    ASSERT_EQ(RTVfsIoStrmRead(hPt, abBuf, 70, true, NULL), VINF_SUCCESS);
    // The gap from 100 to 200 and the read from 200 to 500 bring the hashed total to 500.
    ASSERT_EQ(RTVfsIoStrmReadAt(hPt, 200, abBuf, 300, true, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTManifestPtIosAddEntryNow(hPt), VINF_SUCCESS);
    EXPECT_EQ(attr(M, "f", "SIZE"), "500");
    EXPECT_EQ(attr(M, "f", "SHA256"), digestHex(RTMANIFEST_ATTR_SHA256, vData.data(), 500));
    EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);
}

TEST(ManifestPassthru, GapReadFailuresAndTheEnd)
{
    /* A read beyond the end: the gap reaches the end, so the read ends there. */
    {
        std::vector<uint8_t> const vData = randomBytes(100);
        Manifest M;
        MemFile  Mem(vData);
        RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
        ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "f", RTMANIFEST_ATTR_SIZE, true, &hPt), VINF_SUCCESS);
        uint8_t abBuf[10];
        // Starts at a value the read cannot produce, so the zero below must have been written by
        // the call.
        size_t  cbRead = 99;
        EXPECT_EQ(RTVfsIoStrmReadAt(hPt, 500, abBuf, sizeof(abBuf), true, &cbRead), VINF_EOF);
        EXPECT_EQ(cbRead, 0U);
        // Without a place for the count the caller could not learn that nothing was read, so the
        // same situation is now an error.
        EXPECT_EQ(RTVfsIoStrmReadAt(hPt, 500, abBuf, sizeof(abBuf), true, NULL), VERR_EOF);
        EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);
        // The first of the two reads hashed all 100 bytes on the way to the end; the second added
        // nothing.
        EXPECT_EQ(attr(M, "f", "SIZE"), "100");
    }
    /* A failing gap read is passed on. */
    {
        TstVfsState State;
        State.data       = randomBytes(30000);
        // The second read call on the inner file fails, which falls within the gap and before the
        // requested data.
        State.iReadFail  = 2;
        State.rcReadFail = VERR_DEV_IO_ERROR;
        RTVFSFILEOPS const Ops = tstVfsFileOps();
        RTVFSFILE hFile;
        ASSERT_EQ(tstVfsNewFile(&Ops, &State, RTFILE_OPEN_READ, &hFile), VINF_SUCCESS);
        RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hFile);
        Manifest M;
        RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
        ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, hIos, "f", RTMANIFEST_ATTR_SIZE, true, &hPt), VINF_SUCCESS);
        uint8_t abBuf[10];
        EXPECT_EQ(RTVfsIoStrmReadAt(hPt, 20000, abBuf, sizeof(abBuf), true, NULL), VERR_DEV_IO_ERROR);
        // One gap piece that succeeded and one that failed; the read at 20000 itself was never
        // started.
        EXPECT_EQ(State.readOffsets.size(), 2U);
        EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);
        // The failure does not discard what was hashed before it: the first piece of 8192 bytes is
        // still recorded at release.
        EXPECT_EQ(attr(M, "f", "SIZE"), "8192");
        RTVfsIoStrmRelease(hIos);
        RTVfsFileRelease(hFile);
    }
}

// Writes cannot fill a gap or be taken back from a digest, so they have to arrive in order. The
// inner file and the entry must both end up with the same 5000 bytes.
TEST(ManifestPassthru, WritingWrapper)
{
    std::vector<uint8_t> const vData = randomBytes(5000);
    Manifest M;
    MemFile  Mem(std::vector<uint8_t>{});
    RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
    // The entry name is given with a backslash and looked up below with a forward slash, so the
    // manifest stores it in the latter form.
    ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "out\\w.bin",
                                                 RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_MD5 | RTMANIFEST_ATTR_SHA1,
                                                 false /*fReadOrWrite*/, &hPt), VINF_SUCCESS);
    EXPECT_EQ(RTVfsIoStrmWrite(hPt, vData.data(), 1000, true, NULL), VINF_SUCCESS);
    /* Only the hashed position may be named; anything else writes nothing. */
    EXPECT_EQ(RTVfsIoStrmWriteAt(hPt, 500, vData.data(), 10, true, NULL), VERR_WRONG_ORDER);
    // One byte too far is refused as well; it would leave a hole that no later write could hash in
    // order.
    EXPECT_EQ(RTVfsIoStrmWriteAt(hPt, 1001, vData.data(), 10, true, NULL), VERR_WRONG_ORDER);
    // The refused writes must be stopped before they reach the inner stream, or file and digest
    // would no longer agree.
    EXPECT_EQ(Mem.contents().size(), 1000U);
    // Naming the hashed position explicitly is the same as writing on from it; the total is now
    // 2000.
    EXPECT_EQ(RTVfsIoStrmWriteAt(hPt, 1000, &vData[1000], 1000, true, NULL), VINF_SUCCESS);
    /* Several segments in one write. */
    RTSGSEG aSegs[3] = { { (void *)&vData[2000], 1 }, { (void *)&vData[2001], 0 }, { (void *)&vData[2001], 2999 } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 3);
    size_t cbWritten = 0;
    // The offset -1 means the current position. The segments hold 1, 0 and 2999 bytes, and the
    // empty one in the middle must not end the write: 2000 and 3000 make 5000.
    EXPECT_EQ(RTVfsIoStrmSgWrite(hPt, -1, &SgBuf, true, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 3000U);
    uint8_t abBuf[4];
    // The counterpart of the reading wrapper: each wrapper passes data in one direction only.
    EXPECT_EQ(RTVfsIoStrmRead(hPt, abBuf, sizeof(abBuf), true, NULL), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTVfsIoStrmFlush(hPt), VINF_SUCCESS);
    EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);

    EXPECT_EQ(Mem.contents(), vData);
    EXPECT_EQ(attr(M, "out/w.bin", "SIZE"), "5000");
    EXPECT_EQ(attr(M, "out/w.bin", "MD5"), digestHex(RTMANIFEST_ATTR_MD5, vData.data(), vData.size()));
    EXPECT_EQ(attr(M, "out/w.bin", "SHA1"), digestHex(RTMANIFEST_ATTR_SHA1, vData.data(), vData.size()));
}

// Adding the entry early closes the record: from then on the wrapper only passes data through, and
// releasing it must not touch the entry again.
TEST(ManifestPassthru, AddEntryNowOnce)
{
    std::vector<uint8_t> const vData = randomBytes(300);
    Manifest M;
    MemFile  Mem(vData);
    RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
    ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "f", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA1, true,
                                                 &hPt), VINF_SUCCESS);
    uint8_t abBuf[300];
    ASSERT_EQ(RTVfsIoStrmRead(hPt, abBuf, 100, true, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTManifestPtIosAddEntryNow(hPt), VINF_SUCCESS);
    // The second request is refused although nothing has been read in between.
    EXPECT_EQ(RTManifestPtIosAddEntryNow(hPt), VERR_WRONG_ORDER);
    EXPECT_EQ(attr(M, "f", "SIZE"), "100");
    /* Later data still passes but is not recorded, also not at close. */
    ASSERT_EQ(RTVfsIoStrmRead(hPt, abBuf, 200, true, NULL), VINF_SUCCESS);
    EXPECT_EQ(memcmp(abBuf, &vData[100], 200), 0);
    // A marker: if the release wrote the entry again, SIZE would be a number and no longer this
    // text.
    EXPECT_EQ(RTManifestEntrySetAttr(M, "f", "SIZE", "changed", 1), VINF_SUCCESS);
    EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);
    EXPECT_EQ(attr(M, "f", "SIZE"), "changed");
    EXPECT_EQ(attr(M, "f", "SHA1"), digestHex(RTMANIFEST_ATTR_SHA1, vData.data(), 100));

    /* Other streams are refused; a bad entry name shows when the entry is added. */
    EXPECT_EQ(RTManifestPtIosAddEntryNow(Mem.hIos), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTManifestPtIosAddEntryNow(NIL_RTVFSIOSTREAM), VERR_INVALID_HANDLE);
    // The name is not checked at creation, so this call succeeds and the error shows up only in
    // the next one.
    ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "a:b", RTMANIFEST_ATTR_SIZE, true, &hPt), VINF_SUCCESS);
    EXPECT_EQ(RTManifestPtIosAddEntryNow(hPt), VERR_INVALID_NAME);
    // An add that failed does not keep the wrapper alive; its last reference still goes.
    EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);

    /* With no attributes asked for there is nothing to add. */
    ASSERT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "none", 0, true, &hPt), VINF_SUCCESS);
    EXPECT_EQ(RTVfsIoStrmRelease(hPt), 0U);
    EXPECT_FALSE(RTManifestEntryExists(M, "none"));
}

// Every refused creation must leave hPt as it was and hold no reference to the manifest or the
// inner stream.
TEST(ManifestPassthru, CreationChecks)
{
    Manifest M;
    MemFile  Mem(randomBytes(10));
    RTVFSIOSTREAM hPt = NIL_RTVFSIOSTREAM;
    // The attribute mask is checked, and this value is not accepted.
    EXPECT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "f", 32, true, &hPt), VERR_INVALID_PARAMETER);
    /* The inner stream's position comes first: an invalid stream answers Tell's failure. */
    EXPECT_EQ(RTManifestEntryAddPassthruIoStream(M, NIL_RTVFSIOSTREAM, "f", 1, true, &hPt), (int)RTVfsIoStrmTell(NIL_RTVFSIOSTREAM));
    // Readable memory that is no manifest: the handle is told by its content, so the check needs
    // real memory to look at.
    uint32_t au32Fake[16] = { 0 };
    EXPECT_EQ(RTManifestEntryAddPassthruIoStream((RTMANIFEST)au32Fake, Mem.hIos, "f", 1, true, &hPt),
              VERR_INVALID_HANDLE);
    EXPECT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, NULL, 1, true, &hPt), VERR_INVALID_POINTER);
    EXPECT_EQ(RTManifestEntryAddPassthruIoStream(M, Mem.hIos, "f", 1, true, NULL), VERR_INVALID_POINTER);
    // Still the initial value after all the failures above.
    EXPECT_EQ(hPt, NIL_RTVFSIOSTREAM);
    /* Nothing was kept. */
    EXPECT_EQ(RTManifestRetain(M), 2U);
    EXPECT_EQ(RTManifestRelease(M), 1U);
    EXPECT_EQ(RTVfsIoStrmRetain(Mem.hIos), 3U);
    EXPECT_EQ(RTVfsIoStrmRelease(Mem.hIos), 2U);
}


// Lets the md5sum and sha*sum tools hash a file, reads their output as a manifest and compares it
// with the entry computed from the stream.
TEST(ManifestIoStream, WholeStreamsMatchCoreutils)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    // 1572881 bytes, which is no multiple of any usual block size, so the last read is a partial
    // one.
    std::vector<uint8_t> const vData = randomBytes(1536 * 1024 + 17);
    {
        std::ofstream f(Dir.file("data.bin"), std::ios::binary);
        f.write((const char *)vData.data(), (std::streamsize)vData.size());
    }
    // With --tag the tools print the type, the name in parentheses and the digest, a form the
    // manifest reader accepts. Changing into the directory first keeps the path out of the entry
    // names.
    std::string const strCmd = "cd '" + Dir.path() + "' && md5sum --tag data.bin > sums && sha1sum --tag data.bin >> sums"
                             + " && sha256sum --tag data.bin >> sums && sha512sum --tag data.bin >> sums";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    Manifest MTool;
    ASSERT_EQ(RTManifestReadStandardFromFile(MTool, Dir.file("sums").c_str()), VINF_SUCCESS);

    Manifest M;
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(RTVfsIoStrmOpenNormal(Dir.file("data.bin").c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE
                                    | RTFILE_OPEN_EXISTING, &hIos), VINF_SUCCESS);
    // The tools print no size, so SIZE is left out; with it the two manifests would not be equal.
    EXPECT_EQ(RTManifestEntryAddIoStream(M, hIos, "data.bin", RTMANIFEST_ATTR_ALL & ~RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    RTVfsIoStrmRelease(hIos);
    char szErr[512];
    EXPECT_EQ(RTManifestEqualsEx(M, MTool, NULL, NULL, 0, szErr, sizeof(szErr)), VINF_SUCCESS) << szErr;

    /* An existing entry is fine; the stream is read from where it stands. */
    MemFile Mem(vData);
    ASSERT_EQ(RTVfsFileSeek(Mem.hFile, 1000, RTFILE_SEEK_FROM_START, NULL), VINF_SUCCESS);
    // The entry from above is reused and its SHA1 replaced by the digest of the data from offset
    // 1000 on.
    EXPECT_EQ(RTManifestEntryAddIoStream(M, Mem.hIos, "data.bin", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA1),
              VINF_SUCCESS);
    EXPECT_EQ(attr(M, "data.bin", "SIZE"), std::to_string(vData.size() - 1000));
    EXPECT_EQ(attr(M, "data.bin", "SHA1"), digestHex(RTMANIFEST_ATTR_SHA1, &vData[1000], vData.size() - 1000));
}

// Covers the ends of the range: no data, no attributes, refused arguments, and a stream that fails
// or delivers less than was asked for.
TEST(ManifestIoStream, EmptyStreamsFailuresAndChecks)
{
    Manifest M;
    MemFile  Empty(std::vector<uint8_t>{});
    EXPECT_EQ(RTManifestEntryAddIoStream(M, Empty.hIos, "empty", RTMANIFEST_ATTR_ALL), VINF_SUCCESS);
    EXPECT_EQ(attr(M, "empty", "SIZE"), "0");
    // This and the next two are the well-known digests of empty input, so the hashes have to be
    // finished even when no byte arrived.
    EXPECT_EQ(attr(M, "empty", "MD5"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(attr(M, "empty", "SHA1"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(attr(M, "empty", "SHA256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    /* With no attributes the entry is still added. */
    EXPECT_EQ(RTManifestEntryAddIoStream(M, Empty.hIos, "bare", 0), VINF_SUCCESS);
    EXPECT_TRUE(RTManifestEntryExists(M, "bare"));

    EXPECT_EQ(RTManifestEntryAddIoStream(M, Empty.hIos, "x", 32), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTManifestEntryAddIoStream(M, Empty.hIos, "a:b", 1), VERR_INVALID_NAME);
    EXPECT_EQ(RTManifestEntryAddIoStream(M, NIL_RTVFSIOSTREAM, "x", 1), VERR_INVALID_HANDLE);
    // The refused calls must not leave an empty entry behind.
    EXPECT_FALSE(RTManifestEntryExists(M, "x"));

    /* A read failure is returned and adds nothing; a short read with bytes goes on. */
    TstVfsState State;
    State.data         = randomBytes(10000);
    // At most 3000 bytes come back per call, so the third read fails after 6000 bytes have been
    // hashed.
    State.cbMaxPerCall = 3000;
    State.iReadFail    = 3;
    State.rcReadFail   = VERR_DEV_IO_ERROR;
    RTVFSIOSTREAMOPS const Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
    RTVFSIOSTREAM hIos;
    ASSERT_EQ(tstVfsNewIoStream(&Ops, &State, RTFILE_OPEN_READ, &hIos), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntryAddIoStream(M, hIos, "failing", RTMANIFEST_ATTR_SIZE), VERR_DEV_IO_ERROR);
    // The 6000 bytes hashed before the failure are dropped, whereas the pass-through wrapper
    // records what it has.
    EXPECT_FALSE(RTManifestEntryExists(M, "failing"));
    State.iReadFail = 0;
    // The failed run moved the position, so it goes back to the start before the same stream is
    // hashed again.
    State.off       = 0;
    EXPECT_EQ(RTManifestEntryAddIoStream(M, hIos, "short", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256), VINF_SUCCESS);
    // Three reads of 3000 bytes and one of 1000: a short read does not count as the end.
    EXPECT_EQ(attr(M, "short", "SIZE"), "10000");
    EXPECT_EQ(attr(M, "short", "SHA256"), digestHex(RTMANIFEST_ATTR_SHA256, State.data.data(), State.data.size()));
    RTVfsIoStrmRelease(hIos);
}

// Writes a manifest over a longer file and reads it back; equality with the original shows that
// nothing is lost on the way.
TEST(ManifestFiles, WriteReadAndReplace)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string const strPath = Dir.file("pkg.mf");
    {
        std::ofstream f(strPath, std::ios::binary);
        f << std::string(10000, '#') << "\n";   /* longer than what replaces it */
    }
    Manifest M;
    // With no attribute name given, the type alone decides the label, which is why the written
    // line starts with SHA1.
    EXPECT_EQ(RTManifestEntrySetAttr(M, "a.ovf", NULL, "a9993e364706816aba3e25717850c26c9cd0d89d", RTMANIFEST_ATTR_SHA1),
              VINF_SUCCESS);
    EXPECT_EQ(RTManifestEntrySetAttr(M, "disk1.vmdk", NULL, "123", RTMANIFEST_ATTR_SIZE), VINF_SUCCESS);
    ASSERT_EQ(RTManifestWriteStandardToFile(M, strPath.c_str()), VINF_SUCCESS);

    std::ifstream f(strPath, std::ios::binary);
    std::string const strText((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 56 and 24 characters make 80. The old file had 10001, so the size shows that its tail was
    // cut off. Unlike the lines of the old interface, these have a space before the equals sign.
    EXPECT_EQ(strText.size(), strlen("SHA1 (a.ovf) = a9993e364706816aba3e25717850c26c9cd0d89d\n")
                              + strlen("SIZE (disk1.vmdk) = 123\n"));
    // Searched for anywhere in the text, so the test does not depend on the order of the entries.
    EXPECT_NE(strText.find("SIZE (disk1.vmdk) = 123\n"), std::string::npos);

    Manifest M2;
    EXPECT_EQ(RTManifestReadStandardFromFile(M2, strPath.c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTManifestEquals(M, M2), VINF_SUCCESS);

    Manifest M3;
    EXPECT_EQ(RTManifestReadStandardFromFile(M3, Dir.file("missing.mf").c_str()), VERR_FILE_NOT_FOUND);
    // Here the directory is missing and not just the file, which has a status of its own.
    EXPECT_EQ(RTManifestWriteStandardToFile(M, Dir.file("no/such/dir.mf").c_str()), VERR_PATH_NOT_FOUND);
    uint32_t au32Fake[16] = { 0 };
    EXPECT_EQ(RTManifestReadStandardFromFile((RTMANIFEST)au32Fake, strPath.c_str()), VERR_INVALID_HANDLE);
}
