/*
 * Tests of opening images for inspection and of the readers: format sniffing
 * over real PE images built with mingw-w64 and over byte-changed stubs
 * ("MZ" with short or unknown new headers, NE/LE/LX, a bare PE header, an
 * ELF file, unknown words, truncated files), the argument checks of
 * RTLdrOpen and RTLdrOpenInMemory with the hand-over of the caller's user
 * pointer, the file and memory readers (reads, positions, counted mappings,
 * the sharing conflict), and the generic operations' argument checks and
 * dispatch over an interpreter table of the test's own.
 */
#include <gtest/gtest.h>

#include "pe-images.h"
#include "test-startup.h"

#include <nelk/file.h>
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>

#include "internal/ldr.h"

#include <string.h>
#include <unistd.h>

using namespace peimg;

namespace
{

/** A small "MZ" stub whose new-header offset is offNew, with uSign there. */
Bytes makeStub(uint32_t offNew, uint32_t uSign, size_t cb = 512)
{
    // The zero fill matters: apart from the two letters, the offset field and the signature, a
    // header parser finds only zeros. The buffer must hold at least 0x40 bytes, because the offset
    // field occupies 0x3c to 0x3f.
    Bytes ab(cb, 0);
    ab[0] = 'M'; ab[1] = 'Z';
    put32(ab, 0x3c, offNew);
    // The signature is stored only when its four bytes fit. With offNew 0x1000 and the default 512
    // bytes it is left out, so the offset points past the end, which is what the EOF row for that
    // offset needs.
    if (offNew + 4 <= cb)
        put32(ab, offNew, uSign);
    return ab;
}

// Builds an image without a DOS header: the first word is the signature itself and the rest is
// zeros. Choosing cb cuts the file at a chosen place inside the header that would follow.
Bytes makeWords(uint32_t uFirst, size_t cb = 256)
{
    // cb must be at least 4 for the word written at offset 0.
    Bytes ab(cb, 0);
    put32(ab, 0, uFirst);
    return ab;
}

} /* anonymous namespace */


// Pins which status each kind of first bytes yields. Recognised but unsupported formats have their
// own codes, truncation gives VERR_EOF, and unknown signatures give VERR_INVALID_EXE_SIGNATURE, so
// a change in the order of the checks shows up as a changed row.
TEST(LdrImageOpen, SniffingTable)
{
    struct Case
    {
        const char *pszWhat;
        Bytes       ab;
        int         rc;
    };
    // Signatures are little-endian words: 0x4550 is "PE" followed by two zero bytes, and
    // 0x464c457f is 7f 'E' 'L' 'F'. In the row with size 0x88 the PE signature fills 0x80 to 0x83,
    // which leaves four bytes where a 20-byte file header should follow, hence VERR_EOF.
    const Case aCases[] =
    {
        { "MZ, offset 64",                  makeStub(64, 0x00004550),               VERR_INVALID_EXE_SIGNATURE },
        { "MZ, offset 0",                   makeStub(0, 0),                         VERR_INVALID_EXE_SIGNATURE },
        { "MZ, unknown signature",          makeStub(0x80, 0x12345678),             VERR_INVALID_EXE_SIGNATURE },
        { "MZ, NE",                         makeStub(0x80, 0x454e),                 VERR_NE_EXE_NOT_SUPPORTED },
        { "MZ, LE",                         makeStub(0x80, 0x454c),                 VERR_LE_EXE_NOT_SUPPORTED },
        /* kLdr's LX interpreter reads these headers of zeros and refuses them: a real format error wins. */
        { "MZ, LX",                         makeStub(0x80, 0x584c),                 VERR_LDR_GENERAL_FAILURE },
        { "MZ, LX judged on 16 bits",       makeStub(0x80, 0xffff584c),             VERR_LDR_GENERAL_FAILURE },
        { "MZ, PE with nothing behind",     makeStub(0x80, 0x00004550, 0x88),       VERR_EOF },
        { "MZ, offset beyond the end",      makeStub(0x1000, 0),                    VERR_EOF },
        { "MZ only",                        Bytes{ 'M', 'Z' },                      VERR_EOF },
        { "zeros",                          Bytes(256, 0),                          VERR_INVALID_EXE_SIGNATURE },
        { "unknown word",                   makeWords(0xdeadbeef),                  VERR_INVALID_EXE_SIGNATURE },
        { "ELF of class 0",                 makeWords(0x464c457f),                  VERR_BAD_EXE_FORMAT },
        { "LX at the start",                makeWords(0x584c),                      VERR_LDR_GENERAL_FAILURE },
        { "LX cut inside its header",       makeWords(0x584c, 100),                 VERR_EOF },
        { "bare PE, no headers",            makeWords(0x00004550, 16),              VERR_EOF },
        { "three bytes",                    Bytes{ 1, 2, 3 },                       VERR_EOF },
    };
    // The row's text goes into the failure message, as the status codes alone would not tell which
    // row broke.
    for (const Case &C : aCases)
        EXPECT_EQ(openStatus(C.ab), C.rc) << C.pszWhat;
}


// Checks what an open handle reports for real images, first from memory and then from a file, and
// finally that an image for another architecture is refused with a clear message and no handle.
TEST(LdrImageOpen, RealImages)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    // The expected type separates the DLLs from the program; the architecture serves both as the
    // request and as the expected answer.
    struct Case
    {
        const Bytes *pab;
        RTLDRARCH    enmArch;
        RTLDRTYPE    enmType;
    };
    const Case aCases[] =
    {
        { &Images::s_abDll64, RTLDRARCH_AMD64,  RTLDRTYPE_SHARED_LIBRARY_RELOCATABLE },
        { &Images::s_abDll32, RTLDRARCH_X86_32, RTLDRTYPE_SHARED_LIBRARY_RELOCATABLE },
        { &Images::s_abExe64, RTLDRARCH_AMD64,  RTLDRTYPE_EXECUTABLE_RELOCATABLE },
    };
    for (const Case &C : aCases)
    {
        RTLDRMOD hMod = NIL_RTLDRMOD;
        // ASSERT rather than EXPECT, since the lines below dereference hMod and must not run with
        // an empty handle.
        ASSERT_EQ(openBytes(*C.pab, 0, C.enmArch, &hMod), VINF_SUCCESS);
        EXPECT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_PE);
        EXPECT_EQ(RTLdrGetArch(hMod), C.enmArch);
        EXPECT_EQ(RTLdrGetEndian(hMod), RTLDRENDIAN_LITTLE);
        EXPECT_EQ(RTLdrGetType(hMod), C.enmType);
        // The state is read straight from the record. OPENED is what the layout operations demand;
        // a LOADED record makes RTLdrGetBits answer VERR_WRONG_ORDER.
        EXPECT_EQ(hMod->eState, RTLDRSTATE_OPENED);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }

    /* The same from a file, and with the host architecture (AMD64 here). */
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrOpen(Images::path("d64.dll").c_str(), 0, RTLDRARCH_HOST, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetArch(hMod), RTLDRARCH_AMD64);
    // For an image opened by path, the reader's log name is that path.
    EXPECT_STREQ(hMod->pReader->pfnLogName(hMod->pReader), Images::path("d64.dll").c_str());
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    // A non-null marker, so that finding NIL_RTLDRMOD afterwards proves that the failing open
    // wrote the handle.
    hMod = (RTLDRMOD)(uintptr_t)0x1234;
    ErrInfo Err;
    // The image is a good 32-bit DLL, so the architecture filter is the sole reason for the
    // refusal.
    EXPECT_EQ(openBytes(Images::s_abDll32, 0, RTLDRARCH_AMD64, &hMod, Err.get()), VERR_LDR_ARCH_MISMATCH);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
    EXPECT_EQ(Err.msg(), "Image is for 'X86_32', only accepting images for 'AMD64'.");
    // The same refusal through the file path, with RTLDRARCH_HOST standing for AMD64. The error
    // info argument is left out here, which must not change the status.
    EXPECT_EQ(RTLdrOpen(Images::path("d32.dll").c_str(), 0, RTLDRARCH_HOST, &hMod), VERR_LDR_ARCH_MISMATCH);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
}


// An image may start directly with the PE signature, with no "MZ" stub before it. The test turns a
// real DLL into that form and expects it to open as an ordinary PE image.
TEST(LdrImageOpen, BarePeHeader)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Bytes const ab = makeBarePeHeader(Images::s_abDll64);
    // Guards the test itself: if the helper left a stub in front, the open below would succeed by
    // the normal route and prove nothing about bare headers.
    ASSERT_EQ(get32(ab, 0), 0x00004550u);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(ab, 0, RTLDRARCH_AMD64, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_PE);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(LdrImageOpen, ElfFileGoesToTheElfInterpreter)
{
    /* The test program itself is an ELF file. */
    char szExe[4096];
    // readlink does not terminate its result, so one byte is kept back here and the terminator is
    // added by hand below.
    ssize_t cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(cch, 0);
    szExe[cch] = '\0';
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrOpen(szExe, RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_HOST, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_ELF);
    EXPECT_EQ(RTLdrGetArch(hMod), RTLDRARCH_AMD64);
    // RTLdrSize has no status to return, so all-ones is its error value. Any other value means
    // that the interpreter computed a size.
    EXPECT_NE(RTLdrSize(hMod), ~(size_t)0);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


// Separates two kinds of failure by what happens to the handle: bad flags or architecture leave
// the caller's variable untouched, while failures from creating the reader onwards set it to
// NIL_RTLDRMOD.
TEST(LdrImageOpen, OpenArguments)
{
    RTLDRMOD const hMarker = (RTLDRMOD)(uintptr_t)0x1234;
    // 0x10 is the first flag bit above the accepted ones. Architecture 5 is the first value past
    // AMD64, which is 4, and 0x7fffffff is far outside the range.
    struct Case { uint32_t fFlags; RTLDRARCH enmArch; } const aCases[] =
    {
        { 0x10, RTLDRARCH_WHATEVER }, { 0x80000000, RTLDRARCH_AMD64 }, { 0, RTLDRARCH_INVALID }, { 0, (RTLDRARCH)5 },
        { 0, (RTLDRARCH)0x7fffffff },
    };
    for (const Case &C : aCases)
    {
        RTLDRMOD hMod = hMarker;
        // The path does not exist either, so getting VERR_INVALID_PARAMETER shows that the
        // arguments are judged before the file is tried.
        EXPECT_EQ(RTLdrOpen("/nonexistent", C.fFlags, C.enmArch, &hMod), VERR_INVALID_PARAMETER) << C.fFlags;
        EXPECT_EQ(hMod, hMarker);
    }

    /* A reader that cannot be created: its status, and the handle set to none. */
    RTLDRMOD hMod = hMarker;
    // Flags 0xf set all four low bits and pass the check, so the open gets as far as the path. The
    // directory is missing too, hence VERR_PATH_NOT_FOUND and not the file-not-found status.
    EXPECT_EQ(RTLdrOpen("/nonexistent/image.dll", 0xf, RTLDRARCH_WHATEVER, &hMod), VERR_PATH_NOT_FOUND);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
    hMod = hMarker;
    // A directory is not an image. Which status comes back is left open; only the failure and the
    // cleared handle are required.
    EXPECT_TRUE(RT_FAILURE(RTLdrOpen("/tmp", 0, RTLDRARCH_WHATEVER, &hMod)));
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
}


// The loader opens its file denying writers. The test shows this from both sides: an existing
// writer blocks the open, and an open image blocks a new writer while readers still get in.
TEST(LdrImageOpen, SharingConflict)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    std::string const strPath = Images::path("sharing.dll");
    // Works on a copy of its own, because the test opens the file for writing and holds it against
    // other users.
    writeFile(strPath, Images::s_abDll64);

    RTFILE hWriter = NIL_RTFILE;
    // The writer denies nothing, so the conflict below can come only from the deny-write mode of
    // the second open.
    ASSERT_EQ(RTFileOpen(&hWriter, strPath.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE),
              VINF_SUCCESS);
    RTFILE hProbe = NIL_RTFILE;
    // Asks the file API directly what this conflict returns, so that the loader's status can be
    // compared with it. The open is expected to fail, so hProbe gets no handle to close here.
    int const rcConflict = RTFileOpen(&hProbe, strPath.c_str(),
                                      RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_WRITE);
    EXPECT_EQ(rcConflict, VERR_SHARING_VIOLATION);
    RTLDRMOD hMod = (RTLDRMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTLdrOpen(strPath.c_str(), 0, RTLDRARCH_AMD64, &hMod), rcConflict);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
    // The writer has to be closed before the next step, or the open that should succeed would meet
    // the same conflict.
    EXPECT_EQ(RTFileClose(hWriter), VINF_SUCCESS);

    /* While the image is open others may read it, but not write it. */
    ASSERT_EQ(RTLdrOpen(strPath.c_str(), 0, RTLDRARCH_AMD64, &hMod), VINF_SUCCESS);
    // Expected to fail, so there is nothing to close in hWriter afterwards.
    EXPECT_EQ(RTFileOpen(&hWriter, strPath.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE),
              VERR_SHARING_VIOLATION);
    ASSERT_EQ(RTFileOpen(&hProbe, strPath.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE),
              VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hProbe), VINF_SUCCESS);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


/*
 * The readers.
 */

TEST(LdrImageReader, FileReader)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    std::string const strPath = Images::path("d32.dll");
    Bytes const &abFile = Images::s_abDll32;
    PRTLDRREADER pReader = NULL;
    // Creates the reader without the loader on top, so positions and mapping counts are not
    // disturbed by header parsing.
    ASSERT_EQ(rtldrFileCreate(&pReader, strPath.c_str()), VINF_SUCCESS);
    EXPECT_EQ(pReader->uMagic, RTLDRREADER_MAGIC);
    EXPECT_EQ(pReader->pfnSize(pReader), (RTFOFF)abFile.size());
    EXPECT_EQ(pReader->pfnTell(pReader), 0);
    EXPECT_STREQ(pReader->pfnLogName(pReader), strPath.c_str());

    /* Sequential and seeking reads, a short read failing and the position after it. */
    uint8_t ab[64];
    // The last argument is the absolute file offset. This read starts at 0 and the next at 16,
    // where the first one stopped, so the position ends at 16 + 16 = 32.
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 16, 0), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ab, &abFile[0], 16), 0);
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 16, 16), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ab, &abFile[16], 16), 0);
    EXPECT_EQ(pReader->pfnTell(pReader), 32);
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 64, 0x100), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ab, &abFile[0x100], 64), 0);
    // The position follows the last read and not the sum of them: 0x100 + 64 = 0x140.
    EXPECT_EQ(pReader->pfnTell(pReader), 0x140);
    // Only four bytes remain at this offset and eight are wanted. A partial read counts as a
    // failure, and the position then becomes -1, meaning unknown.
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 8, (RTFOFF)abFile.size() - 4), VERR_EOF);
    EXPECT_EQ(pReader->pfnTell(pReader), -1);
    // A negative offset is refused as a seek error, and the position stays unknown.
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 8, -8), VERR_NEGATIVE_SEEK);
    EXPECT_EQ(pReader->pfnTell(pReader), -1);
    // A read after a failure must seek again instead of trusting the old position. Success makes
    // the position known once more: 0x3c + 4 = 0x40.
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 4, 0x3c), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ab, &abFile[0x3c], 4), 0);
    EXPECT_EQ(pReader->pfnTell(pReader), 0x40);

    /* Counted mapping: one block, freed at the last unmap. */
    const void *pv1 = NULL, *pv2 = NULL;
    // Two map calls must be matched by two unmap calls; the second returns the same block and only
    // raises the count.
    ASSERT_EQ(pReader->pfnMap(pReader, &pv1), VINF_SUCCESS);
    ASSERT_EQ(pReader->pfnMap(pReader, &pv2), VINF_SUCCESS);
    EXPECT_EQ(pv1, pv2);
    EXPECT_EQ(memcmp(pv1, abFile.data(), abFile.size()), 0);
    EXPECT_EQ(pReader->pfnUnmap(pReader, pv2), VINF_SUCCESS);
    EXPECT_EQ(pReader->pfnUnmap(pReader, pv1), VINF_SUCCESS);
    // The count is already zero, so one more unmap is refused. Only the pointer's value is passed;
    // the block itself is gone.
    EXPECT_EQ(pReader->pfnUnmap(pReader, pv1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pReader->pfnDestroy(pReader), VINF_SUCCESS);

    /* Creation failures leave nothing behind. */
    pReader = (PRTLDRREADER)(uintptr_t)0x1234;
    // The marker put in pReader must be replaced by null, so a caller cannot mistake the old value
    // for a reader.
    EXPECT_EQ(rtldrFileCreate(&pReader, Images::path("missing.dll").c_str()), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(pReader, nullptr);
}


namespace
{

// Stands behind the caller's user pointer in the memory tests. It supplies the image bytes, lets a
// test switch failures on, and counts calls so that ownership and the number of reads can be
// checked.
struct MemUser
{
    const uint8_t  *pb;
    size_t          cb;
    // Counts every call of the read callback, including those told to fail.
    unsigned        cReads;
    // Shows who owns the user pointer: zero while the caller or an open reader holds it, one more
    // each time it is given up.
    unsigned        cFrees;
    // A failure status here makes the read callback return it without touching the buffer. It can
    // be changed while a reader is open.
    int             rcRead;
};

// The read callback given to the memory reader. A failure set by the test is returned as it is, so
// the tests can check that the reader passes that same status on.
DECLCALLBACK(int) memUserRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    MemUser *pUser = (MemUser *)pvUser;
    pUser->cReads++;
    if (RT_FAILURE(pUser->rcRead))
        return pUser->rcRead;
    // Range checks are the reader's duty, so a request beyond the image must never arrive here;
    // one that does is reported as a test failure.
    EXPECT_LE(off + cb, pUser->cb);
    memcpy(pvBuf, pUser->pb + off, cb);
    return VINF_SUCCESS;
}

// Counts instead of freeing, since the MemUser objects and the bytes they point to belong to the
// tests.
DECLCALLBACK(void) memUserFree(void *pvUser)
{
    ((MemUser *)pvUser)->cFrees++;
}

} /* anonymous namespace */


// Goes through the memory reader's life: range checks, a failing callback, counted mapping, the
// single call of the free callback at destruction, and the sizes refused at creation.
TEST(LdrImageReader, MemoryReader)
{
    // The bytes i * 7 modulo 256 repeat only after 256 entries, so data taken from a slightly
    // wrong offset does not compare equal. Byte 992, for example, is 6944 modulo 256 = 32.
    uint8_t abImage[1000];
    for (unsigned i = 0; i < sizeof(abImage); i++)
        abImage[i] = (uint8_t)(i * 7);
    MemUser User = { abImage, sizeof(abImage), 0, 0, VINF_SUCCESS };
    PRTLDRREADER pReader = NULL;
    ASSERT_EQ(rtldrMemCreate(&pReader, "mem-name", sizeof(abImage), memUserRead, memUserFree, &User), VINF_SUCCESS);
    EXPECT_EQ(pReader->pfnSize(pReader), 1000);
    EXPECT_STREQ(pReader->pfnLogName(pReader), "mem-name");

    uint8_t ab[16];
    // Reads the last eight bytes, 992 + 8 = 1000, which is exactly the end and still allowed. The
    // position of 1000 left here is what the table below starts from.
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 8, 992), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ab, &abImage[992], 8), 0);
    EXPECT_EQ(pReader->pfnTell(pReader), 1000);
    // Row order matters: refused reads keep the position, so 1000 carries over until the last row
    // moves it to 10 + 4 = 14. The SIZE_MAX row would wrap to 0 if size and offset were simply
    // added, so it catches a careless bounds check. Reading zero bytes exactly at the end is
    // valid.
    struct Case { size_t cb; RTFOFF off; int rc; RTFOFF offAfter; } const aCases[] =
    {
        { 8,    996,  VERR_EOF,               1000 },
        { 1001, 0,    VERR_EOF,               1000 },
        { 1,    1001, VERR_EOF,               1000 },
        { SIZE_MAX, 1, VERR_EOF,              1000 },
        { 4,    -1,   VERR_INVALID_PARAMETER, 1000 },
        { 0,    1000, VINF_SUCCESS,           1000 },
        { 4,    10,   VINF_SUCCESS,           14 },
    };
    for (const Case &C : aCases)
    {
        EXPECT_EQ(pReader->pfnRead(pReader, ab, C.cb, C.off), C.rc) << C.off;
        EXPECT_EQ(pReader->pfnTell(pReader), C.offAfter) << C.off;
    }
    // A failure inside the callback differs from a refused range: the request was passed on, so
    // the position becomes -1 instead of staying at 14.
    User.rcRead = VERR_ACCESS_DENIED;
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 4, 0), VERR_ACCESS_DENIED);
    EXPECT_EQ(pReader->pfnTell(pReader), -1);

    /* A failed fill frees the block; then a good one, shared, and the counting. */
    const void *pv1 = NULL, *pv2 = NULL;
    // Mapping fills its block through the same callback, so its status comes back from the map
    // call too.
    EXPECT_EQ(pReader->pfnMap(pReader, &pv1), VERR_ACCESS_DENIED);
    EXPECT_EQ(pReader->pfnTell(pReader), -1);
    // The failed map must not have raised the count, so there is nothing to unmap.
    EXPECT_EQ(pReader->pfnUnmap(pReader, pv1), VERR_INVALID_PARAMETER);
    User.rcRead = VINF_SUCCESS;
    // Taken after the failing calls, so the comparison below counts only what the two successful
    // maps cause.
    unsigned const cReads = User.cReads;
    ASSERT_EQ(pReader->pfnMap(pReader, &pv1), VINF_SUCCESS);
    // Filling the block reads the image from start to end, which leaves the position at its size.
    EXPECT_EQ(pReader->pfnTell(pReader), 1000);
    ASSERT_EQ(pReader->pfnMap(pReader, &pv2), VINF_SUCCESS);
    EXPECT_EQ(User.cReads, cReads + 1);     /* one call for the whole image */
    EXPECT_EQ(pv1, pv2);
    EXPECT_EQ(memcmp(pv1, abImage, sizeof(abImage)), 0);
    EXPECT_EQ(pReader->pfnUnmap(pReader, pv1), VINF_SUCCESS);
    EXPECT_EQ(pReader->pfnUnmap(pReader, pv2), VINF_SUCCESS);
    EXPECT_EQ(pReader->pfnUnmap(pReader, pv2), VERR_INVALID_PARAMETER);

    // Neither failed reads nor the last unmap give up the user pointer; only destroying the reader
    // does.
    EXPECT_EQ(User.cFrees, 0u);
    EXPECT_EQ(pReader->pfnDestroy(pReader), VINF_SUCCESS);
    EXPECT_EQ(User.cFrees, 1u);

    /* Sizes the reader refuses. */
    pReader = (PRTLDRREADER)(uintptr_t)0x1234;
    // These refusals must not call the free callback: the count stands at 1 before them and is 2
    // only after the later reader is destroyed. A failed creation therefore leaves the user
    // pointer with its caller.
    EXPECT_EQ(rtldrMemCreate(&pReader, "x", 0, memUserRead, memUserFree, &User), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pReader, nullptr);
    EXPECT_EQ(rtldrMemCreate(&pReader, "x", (size_t)INT64_MAX, memUserRead, memUserFree, &User), VERR_INVALID_PARAMETER);
    // INT64_MAX - 1 is the largest accepted size. No memory of that size is needed, as the reader
    // is destroyed without being mapped.
    ASSERT_EQ(rtldrMemCreate(&pReader, "x", (size_t)INT64_MAX - 1, memUserRead, memUserFree, &User), VINF_SUCCESS);
    EXPECT_EQ(pReader->pfnDestroy(pReader), VINF_SUCCESS);
    EXPECT_EQ(User.cFrees, 2u);
}


// Pins when the user pointer changes hands. Bad pointers given with the caller's own callbacks are
// refused first and the caller keeps it; later failures have consumed it, so the caller must not
// free it again.
TEST(LdrImageReader, OpenInMemoryHandOver)
{
    uint8_t abJunk[256];
    // Bytes of 0x11 match no known signature, so an open that reaches the image ends with
    // VERR_INVALID_EXE_SIGNATURE.
    memset(abJunk, 0x11, sizeof(abJunk));
    MemUser User = { abJunk, sizeof(abJunk), 0, 0, VINF_SUCCESS };
    RTLDRMOD const hMarker = (RTLDRMOD)(uintptr_t)0x1234;
    RTLDRMOD hMod = hMarker;

    /* Refused before anything is handed over. */
    EXPECT_EQ(RTLdrOpenInMemory("m", 0, RTLDRARCH_WHATEVER, 256, NULL, memUserFree, &User, &hMod), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrOpenInMemory("m", 0, RTLDRARCH_WHATEVER, 256, (PFNRTLDRRDRMEMREAD)(uintptr_t)0x10, memUserFree, &User,
                                &hMod), VERR_INVALID_POINTER);
    // Without a free callback the default one would have to free the user pointer, so that pointer
    // must be valid; 0x10 is not.
    EXPECT_EQ(RTLdrOpenInMemory("m", 0, RTLDRARCH_WHATEVER, 256, memUserRead, NULL, (void *)(uintptr_t)0x10, &hMod),
              VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrOpenInMemory("m", 0, RTLDRARCH_WHATEVER, 256, NULL, NULL, NULL, &hMod), VERR_INVALID_POINTER);
    // After all four refusals the caller still owns the user pointer and its handle variable is
    // untouched.
    EXPECT_EQ(User.cFrees, 0u);
    EXPECT_EQ(hMod, hMarker);

    /* Refused after the hand-over: the free callback runs once each time. */
    struct Case { uint32_t fFlags; RTLDRARCH enmArch; size_t cb; int rc; } const aCases[] =
    {
        { 0x10, RTLDRARCH_WHATEVER, 256, VERR_INVALID_PARAMETER },
        { 0,    RTLDRARCH_INVALID,  256, VERR_INVALID_PARAMETER },
        { 0,    (RTLDRARCH)5,       256, VERR_INVALID_PARAMETER },
        { 0,    RTLDRARCH_WHATEVER, 0,   VERR_INVALID_PARAMETER },
        { 0,    RTLDRARCH_HOST,     256, VERR_INVALID_EXE_SIGNATURE },
        { 0,    RTLDRARCH_WHATEVER, (size_t)INT64_MAX, VERR_INVALID_PARAMETER },
    };
    // The running total expected in User.cFrees, which is not reset between rows.
    unsigned cFrees = 0;
    for (const Case &C : aCases)
    {
        hMod = hMarker;
        EXPECT_EQ(RTLdrOpenInMemory("m", C.fFlags, C.enmArch, C.cb, memUserRead, memUserFree, &User, &hMod), C.rc);
        // One more per row, never two and never none: a second call would be a double free for a
        // real caller, and a missing one a leak.
        EXPECT_EQ(User.cFrees, ++cFrees) << C.fFlags << " " << C.enmArch << " " << C.cb;
        // The handle is checked only for the junk image and the oversized one, where it must be
        // none. The rows with bad flags, a bad architecture or size zero make no claim about it.
        if (C.rc != VERR_INVALID_PARAMETER || C.cb == (size_t)INT64_MAX)
        {
            EXPECT_EQ(hMod, NIL_RTLDRMOD);
        }
    }

    /* The default free callback frees a heap user pointer (the leak checker watches this). */
    void *pvHeap = RTMemAllocZ(64);
    // The same bad read callback was refused above without a free. Here the default free applies
    // and the test does not release the block itself, so the failing call has to.
    EXPECT_EQ(RTLdrOpenInMemory("m", 0, RTLDRARCH_WHATEVER, 64, (PFNRTLDRRDRMEMREAD)(uintptr_t)0x10, NULL, pvHeap, &hMod),
              VERR_INVALID_POINTER);
    pvHeap = RTMemAllocZ(64);
    // With both callbacks NULL the 64 zero bytes are read as the image, and zeros are no
    // signature.
    EXPECT_EQ(RTLdrOpenInMemory("m", 0, RTLDRARCH_WHATEVER, 64, NULL, NULL, pvHeap, &hMod), VERR_INVALID_EXE_SIGNATURE);
    pvHeap = RTMemAllocZ(64);
    EXPECT_EQ(RTLdrOpenInMemory("m", 0x20, RTLDRARCH_WHATEVER, 64, NULL, NULL, pvHeap, &hMod), VERR_INVALID_PARAMETER);
}


// Opens a real image from memory, first through the caller's callbacks and then through the
// default ones, where the loader takes over a heap copy of the file.
TEST(LdrImageReader, OpenInMemoryImage)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Bytes const &abFile = Images::s_abDll64;

    /* The caller's read callback and free callback: freed exactly once, at close. */
    MemUser User = { abFile.data(), abFile.size(), 0, 0, VINF_SUCCESS };
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrOpenInMemory("dll64", RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_HOST, abFile.size(), memUserRead, memUserFree,
                                &User, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetArch(hMod), RTLDRARCH_AMD64);
    EXPECT_STREQ(hMod->pReader->pfnLogName(hMod->pReader), "dll64");
    // A successful open keeps the user pointer, as later reads still need it; it may be given up
    // only when the image is closed.
    EXPECT_EQ(User.cFrees, 0u);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    EXPECT_EQ(User.cFrees, 1u);

    /* A failing read callback ends the open with its status, freed once. */
    User = MemUser{ abFile.data(), abFile.size(), 0, 0, VERR_IO_GEN_FAILURE };
    // The user record was just reset, so the count of 1 below belongs to this open alone. hMod
    // still holds the closed handle, which the failing open has to overwrite.
    EXPECT_EQ(RTLdrOpenInMemory("dll64", 0, RTLDRARCH_AMD64, abFile.size(), memUserRead, memUserFree, &User, &hMod),
              VERR_IO_GEN_FAILURE);
    EXPECT_EQ(User.cFrees, 1u);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);

    /* The default read callback: the user pointer is the image. */
    void *pvCopy = RTMemDup(abFile.data(), abFile.size());
    // The heap copy belongs to the loader from here on; the close at the end releases it, and the
    // test must not free it.
    ASSERT_EQ(RTLdrOpenInMemory("copy", 0, RTLDRARCH_AMD64, abFile.size(), NULL, NULL, pvCopy, &hMod), VINF_SUCCESS);
    PRTLDRREADER pReader = hMod->pReader;
    uint8_t ab[8];
    // Refused by the memory reader's range check, which leaves the position as it was. It is the
    // image size here, where the file reader would report -1 after the same request.
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 8, (RTFOFF)abFile.size() - 4), VERR_EOF);
    EXPECT_EQ(pReader->pfnTell(pReader), (RTFOFF)abFile.size());
    EXPECT_EQ(pReader->pfnRead(pReader, ab, 8, 0), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ab, abFile.data(), 8), 0);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


/*
 * The generic operations over an interpreter table of the test's own.
 */

namespace
{

// What the fake interpreter functions saw. The tests use it to tell whether a generic operation
// reached the interpreter or stopped at its own checks.
struct FakeCalls
{
    unsigned    cCalls;
    // The address itself, not the size stored there, so a test can tell the caller's variable from
    // one supplied by the generic code.
    size_t     *pcbRetSeen;
    // The values found in the output variables on entry, before the interpreter would write them.
    uint32_t    iSegSeen;
    RTLDRADDR   offSegSeen;
};
// Global, because the interpreter functions get no pointer to the test. Each new FakeImage clears
// it, so a test should keep just one alive at a time.
FakeCalls g_Fake;

DECLCALLBACK(int) fakeClose(PRTLDRMODINTERNAL) { return VINF_SUCCESS; }
// Knows one name. The call is counted before the name is compared, so a miss counts as well, and
// on a miss *ppvValue is left alone.
DECLCALLBACK(int) fakeGetSymbol(PRTLDRMODINTERNAL, const char *pszSymbol, void **ppvValue)
{
    g_Fake.cCalls++;
    if (strcmp(pszSymbol, "known"))
        return VERR_SYMBOL_NOT_FOUND;
    *ppvValue = (void *)(uintptr_t)0x7000;
    return VINF_SUCCESS;
}
DECLCALLBACK(int) fakeEnumSymbols(PRTLDRMODINTERNAL, unsigned, const void *, RTLDRADDR, PFNRTLDRENUMSYMS, void *)
{
    g_Fake.cCalls++;
    return VINF_SUCCESS;
}
DECLCALLBACK(size_t) fakeGetImageSize(PRTLDRMODINTERNAL) { return 0x5000; }
DECLCALLBACK(int) fakeGetBits(PRTLDRMODINTERNAL, void *, RTLDRADDR, PFNRTLDRIMPORT, void *)
{
    g_Fake.cCalls++;
    return VINF_SUCCESS;
}
// Records the incoming outputs, writes nothing and fails with a status of its own, which lets a
// test see both the preset values and the unchanged return code.
DECLCALLBACK(int) fakeLinkToSegOffset(PRTLDRMODINTERNAL, RTLDRADDR, uint32_t *piSeg, PRTLDRADDR poffSeg)
{
    g_Fake.iSegSeen   = *piSeg;
    g_Fake.offSegSeen = *poffSeg;
    return VERR_LDR_INVALID_LINK_ADDRESS;
}
// Fills the buffer with the sum of index and offset, so one byte shows that both arguments
// arrived: index 1 and offset 0x22 give 0x23.
DECLCALLBACK(int) fakeReadDbgInfo(PRTLDRMODINTERNAL, uint32_t iDbgInfo, RTFOFF off, size_t cb, void *pvBuf)
{
    memset(pvBuf, (int)(iDbgInfo + off), cb);
    return VINF_SUCCESS;
}
// Writes all cbBuf bytes, so the caller's buffer must really be that large. It does not set
// *pcbRet; a size seen by the caller therefore comes from the generic code.
DECLCALLBACK(int) fakeQueryProp(PRTLDRMODINTERNAL, RTLDRPROP, const void *, void *pvBuf, size_t cbBuf, size_t *pcbRet)
{
    g_Fake.cCalls++;
    g_Fake.pcbRetSeen = pcbRet;
    memset(pvBuf, 0x5a, cbBuf);
    return VINF_SUCCESS;
}
// Stores just a terminator, which is enough as the tests look at the status and the call count and
// not at a digest.
DECLCALLBACK(int) fakeHashImage(PRTLDRMODINTERNAL, RTDIGESTTYPE, char *pszDigest, size_t)
{
    g_Fake.cCalls++;
    pszDigest[0] = '\0';
    return VINF_SUCCESS;
}

// These five do nothing and exist for their addresses: they pass the callback pointer checks, so
// that some other argument decides the result.
DECLCALLBACK(int) dummySymCallback(RTLDRMOD, const char *, unsigned, RTLDRADDR, void *) { return VINF_SUCCESS; }
DECLCALLBACK(int) dummySegCallback(RTLDRMOD, PCRTLDRSEGMENT, void *) { return VINF_SUCCESS; }
DECLCALLBACK(int) dummyDbgCallback(RTLDRMOD, PCRTLDRDEBUGINFO, void *) { return VINF_SUCCESS; }
DECLCALLBACK(int) dummyImport(RTLDRMOD, const char *, const char *, unsigned, PRTLDRADDR, void *) { return VINF_SUCCESS; }
DECLCALLBACK(int) dummyVerify(RTLDRMOD, RTLDRSIGNATURETYPE, void const *, size_t, PRTERRINFO, void *) { return VINF_SUCCESS; }

// Fills the buffer with the low byte of the offset, which makes a read through the reader
// recognisable: offset 0x22 gives bytes of 0x22.
DECLCALLBACK(int) readerRead(PRTLDRREADER, void *pvBuf, size_t cb, RTFOFF off)
{
    memset(pvBuf, (int)off, cb);
    return VINF_SUCCESS;
}
// The reader is a member of FakeImage, so there is no memory to release.
DECLCALLBACK(int) readerDestroy(PRTLDRREADER) { return VINF_SUCCESS; }

/** A record over the table, in the state given. */
class FakeImage
{
public:
    // Public on purpose: the record points at this very table, so a test can fill or clear a slot
    // between two calls and the next call sees it.
    RTLDROPS            Ops;
    RTLDRREADER         Reader;
    // Allocated on the heap and given up through RTLdrClose in the destructor; nothing else here
    // releases it.
    RTLDRMODINTERNAL   *pMod;

    explicit FakeImage(RTLDRSTATE enmState = RTLDRSTATE_OPENED)
    {
        // Every slot starts out empty. Only the name, the close function and the end marker are
        // set, so any other operation meets an empty slot until a test fills it.
        memset(&Ops, 0, sizeof(Ops));
        Ops.pszName = "fake";
        Ops.pfnClose = fakeClose;
        Ops.uEndMarker = RTLDROPS_END_MARKER;
        memset(&Reader, 0, sizeof(Reader));
        Reader.uMagic = RTLDRREADER_MAGIC;
        Reader.pfnRead = readerRead;
        Reader.pfnDestroy = readerDestroy;
        pMod = (RTLDRMODINTERNAL *)RTMemAllocZ(sizeof(*pMod));
        // Set by hand because no open call makes this record: without the right magic the generic
        // operations would answer VERR_INVALID_HANDLE.
        pMod->u32Magic = RTLDRMOD_MAGIC;
        pMod->eState   = enmState;
        pMod->pOps     = &Ops;
        pMod->pReader  = &Reader;
        pMod->enmFormat = RTLDRFMT_PE;
        // Call counts therefore start from zero for each image, and the tests can compare them
        // with exact numbers.
        memset(&g_Fake, 0, sizeof(g_Fake));
    }
    // Closing is checked in every test that uses the class. It must also work when the test has
    // taken the reader out of the record.
    ~FakeImage() { EXPECT_EQ(RTLdrClose(pMod), VINF_SUCCESS); }
};

// Neither null nor a usable address, so it separates "optional, may be null" from "must be valid
// if given". The checks have to refuse it without reading through it.
void * const g_pvBad = (void *)(uintptr_t)0x100;

} /* anonymous namespace */


// Sends each kind of bad handle through the generic operations. The other arguments are
// acceptable, so the handle alone causes the refusal.
TEST(LdrImageGeneric, BadHandles)
{
    // Readable memory of the right size with a wrong magic. A pointer check alone would let it
    // through, so this case proves that the magic is compared too.
    RTLDRMODINTERNAL Dead;
    memset(&Dead, 0, sizeof(Dead));
    Dead.u32Magic = RTLDRMOD_MAGIC + 1;
    RTLDRMOD const ahBad[] = { NIL_RTLDRMOD, (RTLDRMOD)g_pvBad, &Dead };
    uint8_t abBuf[256];
    RTLDRADDR uAddr;
    uint32_t iSeg;
    for (RTLDRMOD hBad : ahBad)
    {
        // The one operation here without a status; its failure value is all-ones.
        EXPECT_EQ(RTLdrSize(hBad), ~(size_t)0);
        EXPECT_EQ(RTLdrGetBits(hBad, abBuf, 0, NULL, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrRelocate(hBad, abBuf, 0, 0, dummyImport, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrGetSymbolEx(hBad, NULL, 0, UINT32_MAX, "x", &uAddr), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrQueryForwarderInfo(hBad, NULL, 0, "x", (PRTLDRFORWARDERINFO)abBuf, sizeof(abBuf)),
                  VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrEnumSymbols(hBad, 0, NULL, 0, dummySymCallback, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrEnumDbgInfo(hBad, NULL, dummyDbgCallback, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrEnumSegments(hBad, dummySegCallback, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(hBad, 0, &iSeg, &uAddr), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrLinkAddressToRva(hBad, 0, &uAddr), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrSegOffsetToRva(hBad, 0, 0, &uAddr), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrRvaToSegOffset(hBad, 0, &iSeg, &uAddr), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrQueryPropEx(hBad, RTLDRPROPERTY_TIMESTAMP, NULL, abBuf, 8, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrQueryProp(hBad, RTLDRPROPERTY_TIMESTAMP, abBuf, 8), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrVerifySignature(hBad, dummyVerify, NULL, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTLdrHashImage(hBad, RTDIGESTTYPE_SHA256, (char *)abBuf, sizeof(abBuf)), VERR_INVALID_HANDLE);
    }
}


// With an almost empty table each operation must say that it is not supported instead of calling
// through a null slot, and the address conversions must still reset their outputs.
TEST(LdrImageGeneric, EmptySlotsAnswerNotSupported)
{
    FakeImage Img;
    RTLDRMOD hMod = Img.pMod;
    uint8_t abBuf[256];
    RTLDRADDR uAddr = 0;
    uint32_t iSeg = 0;
    EXPECT_EQ(RTLdrSize(hMod), ~(size_t)0);
    EXPECT_EQ(RTLdrGetBits(hMod, abBuf, 0, NULL, NULL), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrRelocate(hMod, abBuf, 0, 0, dummyImport, NULL), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "x", &uAddr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrQueryForwarderInfo(hMod, NULL, 0, "x", (PRTLDRFORWARDERINFO)abBuf, 24), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, 0, dummySymCallback, NULL), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrEnumDbgInfo(hMod, NULL, dummyDbgCallback, NULL), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrEnumSegments(hMod, dummySegCallback, NULL), VERR_NOT_SUPPORTED);
    // Starts with both outputs at 0, so the all-ones values found afterwards were written by this
    // call although no interpreter function exists.
    EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0, &iSeg, &uAddr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(iSeg, UINT32_MAX);
    EXPECT_EQ(uAddr, NIL_RTLDRADDR);
    // Back to 0 before each further conversion; otherwise the all-ones value left by the previous
    // call would satisfy the check.
    uAddr = 0;
    EXPECT_EQ(RTLdrLinkAddressToRva(hMod, 0, &uAddr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(uAddr, NIL_RTLDRADDR);
    uAddr = 0;
    EXPECT_EQ(RTLdrSegOffsetToRva(hMod, 0, 0, &uAddr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(uAddr, NIL_RTLDRADDR);
    iSeg = 0; uAddr = 0;
    EXPECT_EQ(RTLdrRvaToSegOffset(hMod, 0, &iSeg, &uAddr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(iSeg, UINT32_MAX);
    EXPECT_EQ(uAddr, NIL_RTLDRADDR);
    EXPECT_EQ(RTLdrQueryProp(hMod, RTLDRPROPERTY_TIMESTAMP, abBuf, 8), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrVerifySignature(hMod, dummyVerify, NULL, NULL), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrHashImage(hMod, RTDIGESTTYPE_SHA256, (char *)abBuf, sizeof(abBuf)), VERR_NOT_SUPPORTED);
    // Index 0 asks for debug info data, which needs an interpreter slot. The reader present in the
    // record serves only index UINT32_MAX.
    EXPECT_EQ(rtLdrReadAt(hMod, abBuf, 0, 0, 4), VERR_NOT_SUPPORTED);
}


// Bad arguments must be caught in the generic code. The status differs by operation, some
// answering VERR_INVALID_POINTER and others VERR_INVALID_PARAMETER for the same kind of mistake,
// and callers may depend on which.
TEST(LdrImageGeneric, ArgumentChecks)
{
    FakeImage Img;
    // Only these four slots are filled. Relocation, debug info, segments, forwarders and
    // signatures stay empty, so their argument errors below also show that arguments are checked
    // before the slot; otherwise VERR_NOT_SUPPORTED would come back.
    Img.Ops.pfnEnumSymbols = fakeEnumSymbols;
    Img.Ops.pfnGetImageSize = fakeGetImageSize;
    Img.Ops.pfnGetBits = fakeGetBits;
    Img.Ops.pfnLinkAddressToSegOffset = fakeLinkToSegOffset;
    RTLDRMOD hMod = Img.pMod;
    uint8_t abBuf[256];
    RTLDRADDR uAddr = 0;
    uint32_t iSeg = 0;

    EXPECT_EQ(RTLdrSize(hMod), 0x5000u);
    EXPECT_EQ(RTLdrGetBits(hMod, g_pvBad, 0, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrGetBits(hMod, abBuf, 0, (PFNRTLDRIMPORT)g_pvBad, NULL), VERR_INVALID_POINTER);
    // The import callback is optional here: null is accepted and only a bad address is refused.
    // RTLdrRelocate below insists on one.
    EXPECT_EQ(RTLdrGetBits(hMod, abBuf, 0, NULL, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTLdrRelocate(hMod, abBuf, 0, 0, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrRelocate(hMod, g_pvBad, 0, 0, dummyImport, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, g_pvBad, 0, dummySymCallback, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, 0, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0x2, NULL, 0, dummySymCallback, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTLdrEnumDbgInfo(hMod, g_pvBad, dummyDbgCallback, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrEnumDbgInfo(hMod, NULL, (PFNRTLDRENUMDBG)g_pvBad, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrEnumSegments(hMod, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrQueryForwarderInfo(hMod, g_pvBad, 0, "x", (PRTLDRFORWARDERINFO)abBuf, 24), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrQueryForwarderInfo(hMod, NULL, 0, NULL, (PRTLDRFORWARDERINFO)abBuf, 24), VERR_INVALID_PARAMETER);
    // 24 is the size of the whole record and 23 one byte short of it, so this pins the minimum
    // exactly.
    EXPECT_EQ(RTLdrQueryForwarderInfo(hMod, NULL, 0, "x", (PRTLDRFORWARDERINFO)abBuf, 23), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrQueryForwarderInfo(hMod, NULL, 0, "x", (PRTLDRFORWARDERINFO)g_pvBad, 24), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0, (uint32_t *)g_pvBad, &uAddr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0, &iSeg, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrLinkAddressToRva(hMod, 0, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrSegOffsetToRva(hMod, 0, 0, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrRvaToSegOffset(hMod, 0, NULL, &uAddr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrVerifySignature(hMod, NULL, NULL, NULL), VERR_INVALID_POINTER);

    /* The outs are all-ones when the interpreter sees them; its status comes back unchanged. */
    iSeg = 5; uAddr = 5;
    EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0x1000, &iSeg, &uAddr), VERR_LDR_INVALID_LINK_ADDRESS);
    // The variables held 5 before the call, so these values show that the reset happens before the
    // interpreter runs and not only after a failure.
    EXPECT_EQ(g_Fake.iSegSeen, UINT32_MAX);
    EXPECT_EQ(g_Fake.offSegSeen, NIL_RTLDRADDR);

    /* Layout needs an image opened for inspection. */
    Img.pMod->eState = RTLDRSTATE_LOADED;
    // The slot for the size is filled and answered 0x5000 above, so only the changed state can
    // cause this refusal.
    EXPECT_EQ(RTLdrSize(hMod), ~(size_t)0);
    EXPECT_EQ(RTLdrGetBits(hMod, abBuf, 0, NULL, NULL), VERR_WRONG_ORDER);
    EXPECT_EQ(RTLdrRelocate(hMod, abBuf, 0, 0, dummyImport, NULL), VERR_WRONG_ORDER);
    // Puts the record back into the state it was made in before the destructor closes it.
    Img.pMod->eState = RTLDRSTATE_OPENED;
}


// An interpreter may offer only the simple lookup by name. The extended call can use it when there
// are no bits, the base address is 0 and the ordinal is UINT32_MAX; any other request needs more
// than that lookup can give.
TEST(LdrImageGeneric, GetSymbolExFallback)
{
    FakeImage Img;
    Img.Ops.pfnGetSymbol = fakeGetSymbol;
    RTLDRMOD hMod = Img.pMod;
    RTLDRADDR uValue = 1;
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "known", &uValue), VINF_SUCCESS);
    EXPECT_EQ(uValue, 0x7000u);
    uValue = 1;
    // The miss comes from the interpreter, and the caller's value stays at 1.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "other", &uValue), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(uValue, 1u);
    uint8_t abBits[16];
    // Any ordinal other than UINT32_MAX rules out the simple lookup, even when a known name is
    // given as well, as in the next line.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, 5, NULL, &uValue), VERR_INVALID_FUNCTION);
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, 5, "known", &uValue), VERR_INVALID_FUNCTION);
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, abBits, 0, UINT32_MAX, "known", &uValue), VERR_INVALID_FUNCTION);
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0x10000, UINT32_MAX, "known", &uValue), VERR_INVALID_FUNCTION);
    // Only "known" and "other" reached the interpreter; the four unsuitable requests were turned
    // away before it.
    EXPECT_EQ(g_Fake.cCalls, 2u);
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, g_pvBad, 0, UINT32_MAX, "known", &uValue), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, (const char *)g_pvBad, &uValue), VERR_INVALID_POINTER);
    // UINT32_MAX means lookup by name, so a missing name leaves nothing to look for.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, NULL, &uValue), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "known", NULL), VERR_INVALID_POINTER);
}


// Each property has its own rule for the buffer size, enforced before the interpreter is called.
// The needed size is reported even when the request is refused.
TEST(LdrImageGeneric, QueryPropSizes)
{
    FakeImage Img;
    RTLDRMOD hMod = Img.pMod;
    // As large as the biggest size in the table, since the fake query fills the whole size it is
    // given.
    uint8_t abBuf[64];
    // Three kinds of rule: an exact size (UUID takes 16, not 17), a choice (the timestamp takes 4
    // or 8 but reports 8), and a minimum (the import module refuses 3 and accepts 64, reporting
    // 4). Unknown properties leave the returned size at its preset 99.
    struct Case { RTLDRPROP enmProp; size_t cbBuf; int rc; size_t cbRet; } const aCases[] =
    {
        { RTLDRPROPERTY_UUID,               16, VINF_SUCCESS,           16 },
        { RTLDRPROPERTY_UUID,               17, VERR_INVALID_PARAMETER, 16 },
        { RTLDRPROPERTY_TIMESTAMP,          4,  VINF_SUCCESS,           8 },
        { RTLDRPROPERTY_TIMESTAMP,          8,  VINF_SUCCESS,           8 },
        { RTLDRPROPERTY_TIMESTAMP,          6,  VERR_INVALID_PARAMETER, 8 },
        { RTLDRPROPERTY_IS_SIGNED,          1,  VINF_SUCCESS,           1 },
        { RTLDRPROPERTY_IS_SIGNED,          4,  VERR_INVALID_PARAMETER, 1 },
        { RTLDRPROPERTY_SIGNATURE,          0,  VINF_SUCCESS,           0 },
        { RTLDRPROPERTY_SIGNATURE,          64, VINF_SUCCESS,           0 },
        { RTLDRPROPERTY_SIGNATURE_ENFORCED, 1,  VINF_SUCCESS,           1 },
        { RTLDRPROPERTY_SIGNATURE_ENFORCED, 0,  VERR_INVALID_PARAMETER, 1 },
        { RTLDRPROPERTY_IMPORT_COUNT,       4,  VINF_SUCCESS,           4 },
        { RTLDRPROPERTY_IMPORT_COUNT,       8,  VERR_INVALID_PARAMETER, 4 },
        { RTLDRPROPERTY_IMPORT_MODULE,      3,  VERR_INVALID_PARAMETER, 4 },
        { RTLDRPROPERTY_IMPORT_MODULE,      64, VINF_SUCCESS,           4 },
        { RTLDRPROPERTY_INVALID,            8,  VERR_INVALID_FUNCTION,  99 },
        { (RTLDRPROP)8,                     8,  VERR_INVALID_FUNCTION,  99 },
    };
    for (const Case &C : aCases)
    {
        size_t cbRet = 99;
        Img.Ops.pfnQueryProp = NULL;
        // With an empty slot the accepted rows turn into VERR_NOT_SUPPORTED while refused rows
        // keep their status, which shows that the size is judged before the slot.
        int const rcEmpty = C.rc == VINF_SUCCESS ? VERR_NOT_SUPPORTED : C.rc;
        EXPECT_EQ(RTLdrQueryPropEx(hMod, C.enmProp, NULL, abBuf, C.cbBuf, &cbRet), rcEmpty) << C.enmProp << "/" << C.cbBuf;
        EXPECT_EQ(cbRet, C.cbRet) << C.enmProp << "/" << C.cbBuf;
        Img.Ops.pfnQueryProp = fakeQueryProp;
        // The second pass passes no returned-size pointer, which is allowed and must not change
        // the outcome.
        EXPECT_EQ(RTLdrQueryPropEx(hMod, C.enmProp, NULL, abBuf, C.cbBuf, NULL), C.rc) << C.enmProp << "/" << C.cbBuf;
    }

    /* Pointer checks come around the size rules; the interpreter always gets a returned-size pointer. */
    Img.Ops.pfnQueryProp = fakeQueryProp;
    size_t cbRet = 99;
    EXPECT_EQ(RTLdrQueryPropEx(hMod, RTLDRPROPERTY_TIMESTAMP, NULL, abBuf, 8, (size_t *)g_pvBad), VERR_INVALID_POINTER);
    // The 8 found in cbRet shows that the size is stored before the buffer pointer is refused; the
    // variable held 99 until then.
    EXPECT_EQ(RTLdrQueryPropEx(hMod, RTLDRPROPERTY_TIMESTAMP, NULL, g_pvBad, 8, &cbRet), VERR_INVALID_POINTER);
    EXPECT_EQ(cbRet, 8u);
    // Size 0 is accepted for this property, as the table shows, but the buffer pointer still has
    // to be valid.
    EXPECT_EQ(RTLdrQueryPropEx(hMod, RTLDRPROPERTY_SIGNATURE, NULL, NULL, 0, &cbRet), VERR_INVALID_POINTER);
    // Cleared, because earlier calls left a pointer here and the check below would pass on that
    // old value.
    g_Fake.pcbRetSeen = NULL;
    EXPECT_EQ(RTLdrQueryProp(hMod, RTLDRPROPERTY_IS_SIGNED, abBuf, 1), VINF_SUCCESS);
    EXPECT_NE(g_Fake.pcbRetSeen, nullptr);
    EXPECT_EQ(RTLdrQueryPropEx(hMod, RTLDRPROPERTY_IS_SIGNED, NULL, abBuf, 1, &cbRet), VINF_SUCCESS);
    // When the caller supplies a pointer, the interpreter gets that same one and not a local copy.
    EXPECT_EQ(g_Fake.pcbRetSeen, &cbRet);
}


// The generic code checks the digest type and buffer size itself, so an interpreter can rely on
// room for the complete text.
TEST(LdrImageGeneric, HashImageBuffers)
{
    FakeImage Img;
    Img.Ops.pfnHashImage = fakeHashImage;
    RTLDRMOD hMod = Img.pMod;
    char szBuf[256];
    // A digest is written as two hex digits per byte plus a terminator: MD5 has 16 bytes and needs
    // 33, SHA-1 41, SHA-256 65 and SHA-512 129. Each is tried at that size and one below. Real
    // digest types outside these four are unsupported, while values outside the enumeration are
    // bad parameters.
    struct Case { RTDIGESTTYPE enmDigest; size_t cb; int rc; } const aCases[] =
    {
        { RTDIGESTTYPE_MD5,     33,  VINF_SUCCESS },
        { RTDIGESTTYPE_MD5,     32,  VERR_BUFFER_OVERFLOW },
        { RTDIGESTTYPE_SHA1,    41,  VINF_SUCCESS },
        { RTDIGESTTYPE_SHA1,    40,  VERR_BUFFER_OVERFLOW },
        { RTDIGESTTYPE_SHA256,  65,  VINF_SUCCESS },
        { RTDIGESTTYPE_SHA256,  64,  VERR_BUFFER_OVERFLOW },
        { RTDIGESTTYPE_SHA512,  129, VINF_SUCCESS },
        { RTDIGESTTYPE_SHA512,  128, VERR_BUFFER_OVERFLOW },
        { RTDIGESTTYPE_SHA384,  256, VERR_NOT_SUPPORTED },
        { RTDIGESTTYPE_UNKNOWN, 256, VERR_NOT_SUPPORTED },
        { RTDIGESTTYPE_SHA512T256, 256, VERR_NOT_SUPPORTED },
        { RTDIGESTTYPE_INVALID, 256, VERR_INVALID_PARAMETER },
        { (RTDIGESTTYPE)14,     256, VERR_INVALID_PARAMETER },
        { (RTDIGESTTYPE)0x7fffffff, 256, VERR_INVALID_PARAMETER },
    };
    for (const Case &C : aCases)
        EXPECT_EQ(RTLdrHashImage(hMod, C.enmDigest, szBuf, C.cb), C.rc) << C.enmDigest << "/" << C.cb;
    EXPECT_EQ(RTLdrHashImage(hMod, RTDIGESTTYPE_SHA1, (char *)g_pvBad, 41), VERR_INVALID_POINTER);
    // One call for each of the four accepted rows. The refused rows and the bad buffer pointer
    // never reached the interpreter.
    EXPECT_EQ(g_Fake.cCalls, 4u);
}


TEST(LdrImageGeneric, ReadAtAndArchNames)
{
    FakeImage Img;
    RTLDRMOD hMod = Img.pMod;
    uint8_t ab[4];
    // Index UINT32_MAX means plain image data, which the record's reader serves; other indexes go
    // to the interpreter's debug info slot.
    EXPECT_EQ(rtLdrReadAt(hMod, ab, UINT32_MAX, 0x22, sizeof(ab)), VINF_SUCCESS);
    EXPECT_EQ(ab[3], 0x22);
    // Fails although the reader works, because index 1 must not fall back to plain file data.
    EXPECT_EQ(rtLdrReadAt(hMod, ab, 1, 0x22, sizeof(ab)), VERR_NOT_SUPPORTED);
    Img.Ops.pfnReadDbgInfo = fakeReadDbgInfo;
    EXPECT_EQ(rtLdrReadAt(hMod, ab, 1, 0x22, sizeof(ab)), VINF_SUCCESS);
    // 1 + 0x22 = 0x23, while the reader would have produced 0x22, so the data came through the
    // interpreter.
    EXPECT_EQ(ab[0], 0x23);
    // A record without a reader must be refused and not dereferenced. The destructor then closes
    // the record in this state.
    Img.pMod->pReader = NULL;
    EXPECT_EQ(rtLdrReadAt(hMod, ab, UINT32_MAX, 0, sizeof(ab)), VERR_NOT_SUPPORTED);

    // Plain integers, so that values outside the enumeration can be listed beside the real ones.
    // They must give "UNKNOWN" instead of indexing past a name table.
    struct Case { int iArch; const char *pszName; } const aCases[] =
    {
        { 0, "INVALID" }, { 1, "WHATEVER" }, { 2, "HOST" }, { 3, "X86_32" }, { 4, "AMD64" }, { 5, "UNKNOWN" },
        { 0x7fffffff, "UNKNOWN" },
    };
    for (const Case &C : aCases)
        EXPECT_STREQ(rtLdrArchName((RTLDRARCH)C.iArch), C.pszName);
}


TEST(LdrImageGeneric, NativeModuleRefusesLayout)
{
    RTLDRMOD hMod = NIL_RTLDRMOD;
    // This handle comes from loading a module for use, not from opening an image for inspection,
    // so layout operations must refuse it while symbol lookup keeps working.
    ASSERT_EQ(RTLdrLoadSystem("kernel32.dll", false, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrSize(hMod), ~(size_t)0);
    uint8_t abBits[16];
    EXPECT_EQ(RTLdrGetBits(hMod, abBits, 0, NULL, NULL), VERR_WRONG_ORDER);
    RTLDRADDR uValue = 0;
    // No bits, base 0 and no ordinal: the one form of the extended lookup that a plain lookup by
    // name can serve.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "GetLastError", &uValue), VINF_SUCCESS);
    EXPECT_NE(uValue, 0u);
    // Lookup by ordinal gets the same answer as in the fallback test.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, 1, NULL, &uValue), VERR_INVALID_FUNCTION);
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, 0, dummySymCallback, NULL), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrEnumSegments(hMod, dummySegCallback, NULL), VERR_NOT_SUPPORTED);
    // The same answer as for a record whose reader is missing.
    EXPECT_EQ(rtLdrReadAt(hMod, abBits, UINT32_MAX, 0, 4), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


// Fixes sizes and offsets of the shared records for 64-bit builds. A field added, removed or
// reordered shows up here before code relying on the layout reads the wrong place.
TEST(LdrImageGeneric, RecordLayouts)
{
    EXPECT_EQ(sizeof(RTLDRSEGMENT), 80u);
    EXPECT_EQ(offsetof(RTLDRSEGMENT, cb), 24u);
    EXPECT_EQ(offsetof(RTLDRSEGMENT, cbMapped), 72u);
    EXPECT_EQ(offsetof(RTLDRDEBUGINFO, pszExtFile), 32u);
    EXPECT_EQ(offsetof(RTLDRDEBUGINFO, u), 40u);
    EXPECT_EQ(sizeof(RTLDRDEBUGINFO), 64u);
    // The union starts at 40 and the UUID lies 8 bytes into it; its 16 bytes end at 64, the size
    // of the whole record.
    EXPECT_EQ(offsetof(RTLDRDEBUGINFO, u.Pdb70.Uuid), 48u);
    EXPECT_EQ(offsetof(RTLDRFORWARDERINFO, szModule), 16u);
    EXPECT_EQ(sizeof(RTLDRFORWARDERINFO), 24u);
    // Eight leading bytes and six pointers of eight bytes come first, so the slot is at 56. An
    // inserted or removed callback would move it.
    EXPECT_EQ(offsetof(RTLDRREADER, pfnDestroy), 8u + 6 * 8u);
    EXPECT_EQ(offsetof(RTLDROPS, pfnHashImage), 8u + 18 * 8u);
    // Directly after the hash slot, at 8 + 19 * 8 = 160. A new operation added before the marker
    // moves it and needs this number raised.
    EXPECT_EQ(offsetof(RTLDROPS, uEndMarker), 8u + 19 * 8u);
}
