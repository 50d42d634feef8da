/*
 * Fuzz target: file-system recognition and the ext block-usage query.  The
 * first ten input bytes pick two query ranges (a shift byte, then offset
 * and length as 16-bit numbers scaled by its two halves), the rest is the
 * disk, served from an exact-size memory file.  A recognised file system
 * must answer every query (those two and the whole disk) with a status;
 * when the queries succeed, a range is in use exactly when one of its two
 * halves is, and an empty range never is.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/filesystem.h>
#include <nelk/vfs.h>

namespace {

/** A range from five input bytes: offset and length, each a 16-bit value times 2^(half of the shift byte). */
void pickRange(FuzzInput &In, uint64_t *poff, uint64_t *pcb)
{
    uint8_t const bShift = In.byte();
    uint32_t const uOff  = (uint32_t)In.byte() << 8 | In.byte();
    uint32_t const uCb   = (uint32_t)In.byte() << 8 | In.byte();
    *poff = (uint64_t)uOff << (bShift & 15);
    *pcb  = (uint64_t)uCb << (bShift >> 4);
}

/** The query and the two halves of it: in use exactly when a half is, when all three succeed. */
void checkSplit(RTVFS hVfs, uint64_t off, uint64_t cb)
{
    bool fWhole = true;
    int rc = RTVfsIsRangeInUse(hVfs, off, cb, &fWhole);
    if (RT_FAILURE(rc))
        return;
    FUZZ_CHECK(rc == VINF_SUCCESS);
    if (cb == 0)
        FUZZ_CHECK(!fWhole);
    if (cb < 2 || off + cb < off)
        return;
    uint64_t const cbFirst = cb / 2;
    bool fFirst = true, fSecond = true;
    if (   RT_SUCCESS(RTVfsIsRangeInUse(hVfs, off, cbFirst, &fFirst))
        && RT_SUCCESS(RTVfsIsRangeInUse(hVfs, off + cbFirst, cb - cbFirst, &fSecond)))
        FUZZ_CHECK(fWhole == (fFirst || fSecond));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint64_t off1, cb1, off2, cb2;
    pickRange(In, &off1, &cb1);
    pickRange(In, &off2, &cb2);
    std::string const strDisk = In.rest();

    RTVFSFILE hFile = NIL_RTVFSFILE;
    FUZZ_CHECK(RTVfsFileFromBuffer(RTFILE_OPEN_READ, strDisk.data(), strDisk.size(), &hFile) == VINF_SUCCESS);
    RTVFS hVfs = NIL_RTVFS;
    int rc = RTFilesystemVfsFromFile(hFile, &hVfs);
    if (RT_SUCCESS(rc))
    {
        FUZZ_CHECK(hVfs != NIL_RTVFS);
        checkSplit(hVfs, off1, cb1);
        checkSplit(hVfs, off2, cb2);
        checkSplit(hVfs, 0, strDisk.size());
        RTVfsRelease(hVfs);
    }
    else
        FUZZ_CHECK(hVfs == NIL_RTVFS);
    RTVfsFileRelease(hFile);
    return 0;
}
