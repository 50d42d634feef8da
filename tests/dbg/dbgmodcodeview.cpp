/*
 * Tests of the CodeView reader.  No installed tool writes CodeView of the
 * NB09/NB11 generations, so the CodeView data are built here from their
 * record layouts and served from a trailer-carrying file, a .DBG file or a
 * stand-in image; the COFF symbol tables come from objects that mingw-w64's
 * gcc compiles, with hand-made line numbers added.  Damaged data give
 * statuses.
 */
#include <gtest/gtest.h>

#include "cv-fixture.h"
#include "test-runcmd.h"
#include "test-toolchain.h"

#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>

using namespace cvtest;

namespace
{

/** A temporary directory removed with everything in it. */
class TmpDir
{
public:
    // Fills the template in place: mkdtemp replaces the six X characters, so m_szDir must be a
    // writable array. When it fails the buffer is cut to an empty string, and ok() and the
    // destructor read that as "there is no directory". Tests therefore assert ok() before they
    // build paths, since path() would otherwise yield names directly under the root.
    TmpDir()
    {
        strcpy(m_szDir, "/tmp/dbgcv-XXXXXX");
        if (!mkdtemp(m_szDir))
            m_szDir[0] = '\0';
    }
    // Deletes whatever was written through path(), so tests leave their files behind without
    // closing steps of their own. The empty-string check keeps rm from running when mkdtemp
    // failed. The helpers take the object by reference; a copy would remove the directory as soon
    // as that copy died.
    ~TmpDir()
    {
        if (m_szDir[0])
            runShellCommand(std::string("rm -rf '") + m_szDir + "'");
    }
    bool ok() const { return m_szDir[0] != '\0'; }
    // Only joins the strings; nothing is created or checked. An empty name gives the directory
    // with a trailing slash, which the compiler runs below use as their "cd" target.
    std::string path(const char *pszName) const { return std::string(m_szDir) + "/" + pszName; }

private:
    // Either an empty string or the name of an existing directory that this object owns and will
    // remove.
    char m_szDir[64];
};

/** A file of some leading bytes, the CodeView data and a trailer pointing at them. */
Bytes fileWithTrailer(const Bytes &Cv)
{
    // The 100 filler bytes put the CodeView data at a nonzero file position. Offsets inside the
    // data count from the signature at its start, so a reader that took them from the start of the
    // file would land 100 bytes too early. The trailer gets only the length of the CodeView data,
    // without the filler.
    Bytes File;
    File.insert(File.end(), 100, 0x5a);
    File.raw(Cv);
    appendTrailer(File, (uint32_t)Cv.size());
    return File;
}

/** Opens CodeView data through a trailer file. */
int openTrailerFile(const TmpDir &Dir, const Bytes &Cv, RTDBGMOD *phMod)
{
    // Uses one fixed file name and overwrites it, so a test can call this many times with the same
    // directory but has just the latest file on disk. No image is passed, which leaves the file as
    // the sole source of debug data and of segments.
    std::string const strPath = Dir.path("trailer.bin");
    if (!writeFileBytes(strPath, fileWithTrailer(Cv)))
        return VERR_WRITE_ERROR;
    return openCvModule(NULL, strPath.c_str(), phMod);
}

/** The names block naming the no-group test segments. */
Bytes segNames()
{
    // Each string ends with a NUL, so "_TEXT" takes bytes 0 to 5 and "_DATA" starts at offset 6.
    // Descriptors refer to names by that byte offset, not by a running number. The block is 12
    // bytes long, which makes 12 the first offset out of range.
    Bytes b;
    b.str("_TEXT").str("_DATA");
    return b;
}

/** Three descriptors of 0x100, 0x200 and 0x300 bytes without groups; the second may get a name. */
Bytes threeSegMap(bool fNamed)
{
    // The sizes differ so that a mix-up of segments shows in the results. Laid end to end they
    // start at 0, 0x100 and 0x300 and end at 0x600. All three count as logical descriptors, so
    // none is left over to act as a group.
    std::vector<SegDesc> aDescs(3);
    aDescs[0].cb = 0x100;
    aDescs[1].cb = 0x200;
    aDescs[2].cb = 0x300;
    if (fNamed)
        aDescs[1].offName = 6; /* "_DATA" */
    return cvSegMap(aDescs, 3);
}

// Looks a symbol up by name and compares its place and size. The lookup is an ASSERT so that the
// fields of Sym are not read when nothing was found; in a helper it leaves only the helper, and
// the calling test goes on. The streamed name tells which of many calls failed.
void expectSymbol(RTDBGMOD hMod, const char *pszName, uint32_t iSeg, uint64_t off, uint64_t cb)
{
    RTDBGSYMBOL Sym;
    ASSERT_EQ(RTDbgModSymbolByName(hMod, pszName, &Sym), VINF_SUCCESS) << pszName;
    EXPECT_EQ(Sym.iSeg, iSeg) << pszName;
    EXPECT_EQ(Sym.offSeg, off) << pszName;
    EXPECT_EQ(Sym.cb, cb) << pszName;
}

// Expects a line entry exactly at the address. The displacement starts at -1, so a call that never
// writes it fails the check for 0, as does one that answers with the nearest earlier line.
void expectLine(RTDBGMOD hMod, uint32_t iSeg, uint64_t off, const char *pszFile, uint32_t uLine)
{
    RTDBGLINE Line;
    int64_t offDisp = -1;
    ASSERT_EQ(RTDbgModLineByAddr(hMod, iSeg, off, &offDisp, &Line), VINF_SUCCESS) << std::hex << off;
    EXPECT_EQ(offDisp, 0);
    EXPECT_STREQ(Line.szFilename, pszFile);
    EXPECT_EQ(Line.uLineNo, uLine);
}

} /* namespace */


/*********************************************************************************************************************************
*   Locating                                                                                                                     *
*********************************************************************************************************************************/

TEST(DbgModCodeView, TrailerFileWithSegmentMap)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    // The same map is read without and with a names block. Just the second descriptor gets a name,
    // so the named pass also shows that its neighbours keep their generated names.
    for (bool fNamed : { false, true })
    {
        SCOPED_TRACE(fNamed);
        // The offset 0x2ff is the last byte of the 0x300-byte third segment, so the upper range
        // check is exercised from the inside. The segment 0 public belongs to no descriptor and
        // its value 0x1234 would fit none of the three.
        Bytes Pubs;
        Pubs.raw(cvPub32(1, 0x10, "first")).raw(cvPub32(2, 0x20, "second")).raw(cvPub32(3, 0x2ff, "third"))
            .raw(cvPub32(0, 0x1234, "absolute"));
        std::vector<SubSect> aSubs = {
            { 0x120, 1, cvModule("m.obj") },
            { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
            { 0x12d, 0xffff, threeSegMap(fNamed) },
        };
        if (fNamed)
            aSubs.push_back({ 0x12e, 0xffff, segNames() });
        RTDBGMOD hMod;
        ASSERT_EQ(openTrailerFile(Dir, cvData(aSubs), &hMod), VINF_SUCCESS);

        ASSERT_EQ(RTDbgModSegmentCount(hMod), 3u);
        // Without an image the addresses are running sums of the descriptor sizes: 0, then 0 +
        // 0x100, then 0x100 + 0x200 = 0x300. The end of the last one, 0x300 + 0x300, is the image
        // size of 0x600 checked further down.
        static const uint64_t s_auRva[] = { 0, 0x100, 0x300 }, s_acb[] = { 0x100, 0x200, 0x300 };
        for (uint32_t i = 0; i < 3; i++)
        {
            RTDBGSEGDESC Seg;
            ASSERT_EQ(RTDbgModSegmentByIndex(hMod, i, &Seg), VINF_SUCCESS);
            EXPECT_EQ(Seg.uRva, s_auRva[i]);
            EXPECT_EQ(Seg.cb, s_acb[i]);
            char szExpect[16];
            // Generated names carry the zero-based container index, so the first CodeView segment,
            // number 1, is called "Seg00".
            snprintf(szExpect, sizeof(szExpect), "Seg%02u", i);
            EXPECT_STREQ(Seg.szName, fNamed && i == 1 ? "_DATA" : szExpect);
        }
        /* CodeView segments 1..3 become container segments 0..2; segment 0 is absolute. */
        expectSymbol(hMod, "first", 0, 0x10, 0);
        expectSymbol(hMod, "second", 1, 0x20, 0);
        expectSymbol(hMod, "third", 2, 0x2ff, 0);
        expectSymbol(hMod, "absolute", RTDBGSEGIDX_ABS, 0x1234, 0);
        EXPECT_EQ(RTDbgModImageSize(hMod), 0x600u);
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

// Covers the mapping used when no segment map is present: the CodeView segment number is taken
// over unchanged. That differs by one from the trailer-file case with a map, where number 1
// becomes index 0.
TEST(DbgModCodeView, TrailerFileWithoutSegmentMap)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    /* Without a map the CodeView segment number is the container segment; no segments exist, so
       symbols outside the absolute pseudo-segment are refused and the image size is 4096. */
    Bytes Pubs;
    Pubs.raw(cvPub32(0, 0x42, "abs_only"));
    // These signatures share one directory layout here, because cvData builds the same data and
    // changes only the four signature characters. The generations with the shorter layout are
    // built by hand in DirectoryChecks.
    for (const char *pszSig : { "NB09", "NB11", "NB05", "NB08" })
    {
        SCOPED_TRACE(pszSig);
        RTDBGMOD hMod;
        ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x129, 0xffff, cvGlobalSyms(Pubs) } },
                                              pszSig), &hMod), VINF_SUCCESS);
        EXPECT_EQ(RTDbgModSegmentCount(hMod), 0u);
        EXPECT_EQ(RTDbgModImageSize(hMod), 4096u);
        expectSymbol(hMod, "abs_only", RTDBGSEGIDX_ABS, 0x42, 0);
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }

    /* With image segments (no map), CodeView segment 1 is the image's segment 1. */
    CvImage Img;
    // The image has to supply the segments, since the data bring no map. Number 1 must reach
    // ".text" and not "hdr", which shows that no one-based correction is applied. The image size
    // is the end of the last segment, 0x1000 + 0x1000 = 0x2000.
    Img.aSegments.push_back({ "hdr", 0, 0x1000 });
    Img.aSegments.push_back({ ".text", 0x1000, 0x1000 });
    Bytes Pubs2;
    Pubs2.raw(cvPub32(1, 0x80, "in_text"));
    Img.addRecord(RTLDRDEBUGINFOTYPE_CODEVIEW,
                  cvData({ { 0x120, 1, cvModule("m") }, { 0x129, 0xffff, cvGlobalSyms(Pubs2) } }));
    RTDBGMOD hMod;
    ASSERT_EQ(openCvModule(&Img, NULL, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 2u);
    expectSymbol(hMod, "in_text", 1, 0x80, 0);
    EXPECT_EQ(RTDbgModImageSize(hMod), 0x2000u);
    /* The header is read with the record's index, everything later without a hint. */
    ASSERT_FALSE(Img.aReadHints.empty());
    EXPECT_EQ(Img.aReadHints[0], 0u);
    for (size_t i = 1; i < Img.aReadHints.size(); i++)
        EXPECT_EQ(Img.aReadHints[i], UINT32_MAX);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

// Input that is not this reader's business must end in "no matching interpreter" rather than in a
// format error, and the module handle must come back as NIL. Damage inside recognised data gives
// VERR_CV_BAD_FORMAT and is covered by the later tests.
TEST(DbgModCodeView, NothingRecognised)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    // Valid data with an empty list of global symbols. The cases made from it differ from a
    // readable file in one point, so the refusal comes from that point.
    Bytes const Good = cvData({ { 0x120, 1, cvModule("m") }, { 0x129, 0xffff, cvGlobalSyms(Bytes()) } });
    struct { const char *pszWhat; Bytes abFile; int rc; } aCases[] = {
        { "plain text", Bytes{ 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n' },
          VERR_DBG_NO_MATCHING_INTERPRETER },
        { "PDB generation", fileWithTrailer(cvData({ { 0x120, 1, cvModule("m") } }, "NB10")),
          VERR_DBG_NO_MATCHING_INTERPRETER },
        { "RSDS", fileWithTrailer(cvData({ { 0x120, 1, cvModule("m") } }, "RSDS")), VERR_DBG_NO_MATCHING_INTERPRETER },
        { "distance past the start", [&] { Bytes b = Good; b.insert(b.end(), { 'N', 'B', '0', '9' }); b.u32(0x100000);
                                            return b; }(), VERR_DBG_NO_MATCHING_INTERPRETER },
        { "directory offset below 8", [&] { Bytes b = Good; b[4] = 4; b[5] = b[6] = b[7] = 0; return fileWithTrailer(b); }(),
          VERR_DBG_NO_MATCHING_INTERPRETER },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszWhat);
        std::string const strPath = Dir.path("x.bin");
        ASSERT_TRUE(writeFileBytes(strPath, Case.abFile));
        RTDBGMOD hMod;
        EXPECT_EQ(openCvModule(NULL, strPath.c_str(), &hMod), Case.rc);
        EXPECT_EQ(hMod, NIL_RTDBGMOD);
    }
    /* A file shorter than a trailer, and a missing file: the failed seek or open. */
    std::string const strShort = Dir.path("short.bin");
    // Three bytes cannot hold the eight-byte trailer, so the file fails before a signature can be
    // compared.
    ASSERT_TRUE(writeFileBytes(strShort, Bytes{ 1, 2, 3 }));
    RTDBGMOD hMod;
    EXPECT_TRUE(RT_FAILURE(openCvModule(NULL, strShort.c_str(), &hMod)));
    EXPECT_EQ(openCvModule(NULL, Dir.path("missing.bin").c_str(), &hMod), VERR_FILE_NOT_FOUND);
    /* Neither debug file nor image. */
    EXPECT_EQ(openCvModule(NULL, NULL, &hMod), VERR_DBG_NO_MATCHING_INTERPRETER);

    /* An image whose only CodeView data is a PDB reference, or whose data lie in an external file. */
    CvImage Img;
    Img.aSegments.push_back({ ".text", 0x1000, 0x1000 });
    // Shaped like a PDB reference: the signature, 20 bytes in between and a NUL-terminated file
    // name.
    Bytes Rsds;
    Rsds.insert(Rsds.end(), { 'R', 'S', 'D', 'S' });
    Rsds.insert(Rsds.end(), 20, 0);
    Rsds.str("x.pdb");
    Img.addRecord(RTLDRDEBUGINFOTYPE_CODEVIEW_PDB70, Rsds);
    // The bytes are the readable data from above, so content is no ground for passing this record
    // over. The external file name given with it is what disqualifies it. With the PDB record also
    // unsuitable, the image has nothing left to offer.
    Img.addRecord(RTLDRDEBUGINFOTYPE_CODEVIEW, Good, "elsewhere.dbg");
    EXPECT_EQ(openCvModule(&Img, NULL, &hMod), VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);

    EXPECT_EQ(g_rtDbgModVtDbgCodeView.fSupports, RT_DBGTYPE_CODEVIEW);
    EXPECT_STREQ(g_rtDbgModVtDbgCodeView.pszName, "codeview");
}

// A .DBG file brings its own section headers, and the container's segments are built from these
// rather than from the CodeView map. The map then serves only to translate symbol addresses.
TEST(DbgModCodeView, DbgFile)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    Bytes Pubs;
    // One public in each mapped segment. Their expected indexes below are 1 and 2, equal to the
    // CodeView numbers, because the headers occupy index 0.
    Pubs.raw(cvPub32(1, 0x10, "text_sym")).raw(cvPub32(2, 0x8, "data_sym"));
    /* A segment map: the numbering starts at 1 (after "NtHdrs") for a .DBG file. */
    std::vector<SegDesc> aDescs(2);
    aDescs[0].cb = 0x1000;
    aDescs[1].cb = 0x800;
    Bytes const Cv = cvData({ { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
                              { 0x12d, 0xffff, cvSegMap(aDescs, 2) } });
    // The first two sections have the same sizes as the two map descriptors. The third has no
    // address and no size and is marked as not loaded; it still gets a segment, but must not upset
    // the order and range checks for the loaded ones.
    std::vector<DbgSection> const aSects = { { ".text", 0x1000, 0x1000, 0x60000020 }, { ".data", 0x2000, 0x800, 0 },
                                             { ".reloc", 0, 0, 0x2 } };
    std::string const strPath = Dir.path("m.dbg");
    ASSERT_TRUE(writeFileBytes(strPath, dbgFile(0x14c, 0x3000, aSects, { { 2, Cv } })));

    RTDBGMOD hMod;
    ASSERT_EQ(openCvModule(NULL, strPath.c_str(), &hMod, RTLDRARCH_X86_32), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModSegmentCount(hMod), 4u);
    // The leading "NtHdrs" entry covers the space from 0 to the first section at 0x1000. Together
    // with the three sections that gives the four segments asserted above.
    static const struct { const char *pszName; uint64_t uRva, cb; } s_aSegs[] = {
        { "NtHdrs", 0, 0x1000 }, { ".text", 0x1000, 0x1000 }, { ".data", 0x2000, 0x800 }, { ".reloc", 0, 0 } };
    for (uint32_t i = 0; i < 4; i++)
    {
        RTDBGSEGDESC Seg;
        ASSERT_EQ(RTDbgModSegmentByIndex(hMod, i, &Seg), VINF_SUCCESS);
        EXPECT_STREQ(Seg.szName, s_aSegs[i].pszName);
        EXPECT_EQ(Seg.uRva, s_aSegs[i].uRva);
        EXPECT_EQ(Seg.cb, s_aSegs[i].cb);
    }
    expectSymbol(hMod, "text_sym", 1, 0x10, 0);
    expectSymbol(hMod, "data_sym", 2, 0x8, 0);
    // The size comes from the file's header. The end of ".data" would be only 0x2000 + 0x800 =
    // 0x2800, so a size computed from the sections would fail here.
    EXPECT_EQ(RTDbgModImageSize(hMod), 0x3000u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Another architecture is refused; "whatever" is not checked. */
    EXPECT_EQ(openCvModule(NULL, strPath.c_str(), &hMod, RTLDRARCH_AMD64), VERR_LDR_ARCH_MISMATCH);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);
    ASSERT_EQ(openCvModule(NULL, strPath.c_str(), &hMod, RTLDRARCH_WHATEVER), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Bad section headers. */
    struct { const char *pszWhat; std::vector<DbgSection> aSects; uint32_t uAlign; } aBad[] = {
        { "overlapping", { { ".a", 0x1000, 0x1000, 0 }, { ".b", 0x1800, 0x100, 0 } }, 0x100 },
        { "beyond the image", { { ".a", 0x1000, 0x3000, 0 } }, 0x1000 },
        { "misaligned", { { ".a", 0x1010, 0x100, 0 } }, 0x1000 },
        { "alignment not a power of two", { { ".a", 0x1000, 0x100, 0 } }, 0x3000 },
        { "first at RVA 0", { { ".a", 0, 0x100, 0 } }, 0 },
        { "only not-loaded sections", { { ".a", 0, 0, 2 } }, 0 },
        { "no sections", {}, 0 },
    };
    for (auto const &Case : aBad)
    {
        SCOPED_TRACE(Case.pszWhat);
        // The file is written for the machine that the next line asks for, and the CodeView data
        // are the ones that opened before. Neither the architecture check nor the CodeView data
        // can cause the error, which leaves the section headers.
        ASSERT_TRUE(writeFileBytes(strPath, dbgFile(0x8664, 0x3000, Case.aSects, { { 2, Cv } }, Case.uAlign)));
        EXPECT_EQ(openCvModule(NULL, strPath.c_str(), &hMod, RTLDRARCH_AMD64), VERR_CV_BAD_FORMAT);
        EXPECT_EQ(hMod, NIL_RTDBGMOD);
    }
}


/*********************************************************************************************************************************
*   Directory and segment map                                                                                                    *
*********************************************************************************************************************************/

TEST(DbgModCodeView, DirectoryChecks)
{
    // Covers which directories are accepted: the header fields, the range of the entries, and the
    // rules for module numbers. The order of entries in the file is free, but once sorted the
    // modules must run 1, 2, 3 without a gap.
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    // The public is absolute, so it can be read without segments or a map. The directory cases
    // then need nothing beyond a module and this subsection.
    Bytes const Glob = cvGlobalSyms(cvPub32(0, 1, "x"));
    // Overwrites cb bytes of the directory, low byte first, at an offset counted from the
    // directory's start, which it reads from bytes 4 to 7. The data come in by value, so the
    // caller's copy stays intact for the next case. The top byte is widened before the shift, as
    // shifting a set high bit into an int's sign would be a problem.
    auto withHeader = [](Bytes Cv, unsigned off, uint32_t u, unsigned cb) {
        uint32_t const offDir = Cv[4] | (Cv[5] << 8) | (Cv[6] << 16) | ((uint32_t)Cv[7] << 24);
        for (unsigned i = 0; i < cb; i++)
            Cv[offDir + off + i] = (uint8_t)(u >> (i * 8));
        return Cv;
    };
    // The base for the header cases. Its directory has a 16-byte header: header size at 0, entry
    // size at 2, entry count at 4, next directory at 8 and flags at 12. The 12-byte entries
    // follow, so the first one has its data offset at 16 + 4 and its size at 16 + 8.
    Bytes const Std = cvData({ { 0x120, 1, cvModule("a") }, { 0x129, 0xffff, Glob } });
    // The first group varies the entries, the second patches header fields in the base data. The
    // count of 0x80000 entries would need 0x80000 * 12 bytes, about 6 MB, which the data do not
    // have. The pair with module 0 shows that the rule depends on the signature: NB04 accepts it
    // for the global subsection while NB09 does not.
    struct { const char *pszWhat; Bytes Cv; int rc; } aCases[] = {
        { "modules 1, 2, 4", cvData({ { 0x120, 1, cvModule("a") }, { 0x120, 2, cvModule("b") },
                                      { 0x120, 4, cvModule("d") }, { 0x129, 0xffff, Glob } }), VERR_CV_BAD_FORMAT },
        { "modules 1, 2 (unsorted)", cvData({ { 0x129, 0xffff, Glob }, { 0x120, 2, cvModule("b") },
                                              { 0x125, 1, cvSymBlock(cvPub32(0, 2, "y")) }, { 0x120, 1, cvModule("a") } }),
          VINF_SUCCESS },
        { "module starting without a module subsection", cvData({ { 0x125, 1, cvSymBlock(Bytes()) },
                                                                  { 0x129, 0xffff, Glob } }), VERR_CV_BAD_FORMAT },
        { "no global entry", cvData({ { 0x120, 1, cvModule("a") }, { 0x120, 2, cvModule("b") } }), VERR_CV_BAD_FORMAT },
        { "module 0 in NB09", cvData({ { 0x120, 1, cvModule("a") }, { 0x129, 0, Glob } }), VERR_CV_BAD_FORMAT },
        { "module 0 in NB04", cvData({ { 0x120, 1, cvModule("a") }, { 0x129, 0, Glob } }, "NB04"), VINF_SUCCESS },
        { "header size 12", withHeader(Std, 0, 12, 2), VERR_CV_BAD_FORMAT },
        { "entry size 10", withHeader(Std, 2, 10, 2), VERR_CV_BAD_FORMAT },
        { "one entry", withHeader(Std, 4, 1, 4), VERR_CV_BAD_FORMAT },
        { "too many entries", withHeader(Std, 4, 0x80000, 4), VERR_CV_BAD_FORMAT },
        { "next directory", withHeader(Std, 8, 0x10, 4), VERR_CV_BAD_FORMAT },
        { "flags", withHeader(Std, 12, 1, 4), VERR_CV_BAD_FORMAT },
        { "entry past the data", withHeader(Std, 16 + 8, 0x10000, 4), VERR_CV_BAD_FORMAT },
        { "entry offset past the data", withHeader(Std, 16 + 4, 0x10000, 4), VERR_CV_BAD_FORMAT },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszWhat);
        RTDBGMOD hMod;
        EXPECT_EQ(openTrailerFile(Dir, Case.Cv, &hMod), Case.rc);
        // Some cases succeed, so the handle is released only if there is one. The expected count
        // of 0 shows that the reader kept no reference of its own.
        if (hMod != NIL_RTDBGMOD)
        {
            EXPECT_EQ(RTDbgModRelease(hMod), 0u);
        }
    }

    /* The old generations: a 16-bit count and 10-byte entries. */
    for (const char *pszSig : { "NB00", "NB02" })
    {
        SCOPED_TRACE(pszSig);
        // Assembled by hand because this layout differs from the one cvData makes. The order is
        // signature, a placeholder for the directory offset, the two subsections and then the
        // directory, with each position noted as it is reached.
        Bytes Cv;
        Cv.insert(Cv.end(), pszSig, pszSig + 4);
        Cv.u32(0);
        Bytes const Mod = cvModule("old");
        uint32_t const offMod = (uint32_t)Cv.size();
        Cv.raw(Mod);
        uint32_t const offGlob = (uint32_t)Cv.size();
        Cv.raw(Glob);
        uint32_t const offDir = (uint32_t)Cv.size();
        // A directory of 2 + 3 * 10 = 32 bytes: the count, then for each entry the kind, the
        // module number, a 32-bit offset and a 16-bit size. The second and third entries name the
        // same bytes, so the public "x" appears twice at one address, which must do no harm.
        Cv.u16(3).u16(0x120).u16(1).u32(offMod).u16(Mod.size()).u16(0x129).u16(0).u32(offGlob).u16(Glob.size())
          .u16(0x12a).u16(0xffff).u32(offGlob).u16(Glob.size());
        // The directory's position is known only now, after the subsections have been laid out, so
        // the placeholder in bytes 4 to 7 is filled in last.
        for (unsigned i = 0; i < 4; i++)
            Cv[4 + i] = (uint8_t)(offDir >> (i * 8));
        RTDBGMOD hMod;
        ASSERT_EQ(openTrailerFile(Dir, Cv, &hMod), VINF_SUCCESS);
        expectSymbol(hMod, "x", RTDBGSEGIDX_ABS, 1, 0);
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
        /* Two entries are too few for these generations. */
        Cv[offDir] = 2;
        EXPECT_EQ(openTrailerFile(Dir, Cv, &hMod), VERR_CV_BAD_FORMAT);
    }
}

// Groups are segments that other descriptors lie inside. A descriptor in a group gets no segment
// of its own; its symbols move to the group's segment with the descriptor's offset added. The same
// data are read first without an image, then with two kinds of image, to show how the segment
// numbers shift.
TEST(DbgModCodeView, SegmentMapWithGroups)
{
    /* Descriptors: 0 plain in group 2, 1 plain without group, 2 a group (the logical count is 2). */
    std::vector<SegDesc> aDescs(3);
    // The group is named by the zero-based index of its descriptor, here 2, whereas symbols use
    // one-based numbers. This descriptor starts 0x10 bytes into the group and ends at 0x110, well
    // inside the group's 0x400.
    aDescs[0].iGroup = 2;
    aDescs[0].off = 0x10;
    aDescs[0].cb = 0x100;
    aDescs[1].cb = 0x40;
    // This descriptor has a class name but no name of its own, so the class name becomes the
    // segment's name, as checked below.
    aDescs[1].offClass = 0; /* "CODE" */
    // The flag 0x1000 marks the descriptor as a group. Group descriptors come after the logical
    // ones, which is why the map built below has a logical count of 2 for three descriptors.
    aDescs[2].fFlags = 0x1000;
    aDescs[2].cb = 0x400;
    // "CODE" and its NUL take bytes 0 to 4, so "DGROUP" starts at offset 5.
    aDescs[2].offName = 5; /* "DGROUP" */
    Bytes Names;
    Names.str("CODE").str("DGROUP");
    Bytes Pubs;
    // One public for each descriptor, the group included: symbol segment 3 is the group's own
    // descriptor and needs no offset added.
    Pubs.raw(cvPub32(1, 0x20, "in_group")).raw(cvPub32(2, 0x8, "plain")).raw(cvPub32(3, 0x4, "group_itself"));
    Bytes const Cv = cvData({ { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
                              { 0x12d, 0xffff, cvSegMap(aDescs, 2) }, { 0x12e, 0xffff, Names } });

    /* Segments from the map (no image): the flat segment "CODE" and the group. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, Cv, &hMod), VINF_SUCCESS);
    // Three descriptors give two segments. The flat one comes first at address 0 with 0x40 bytes,
    // and the group follows directly at 0x40.
    ASSERT_EQ(RTDbgModSegmentCount(hMod), 2u);
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 0, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, "CODE");
    EXPECT_EQ(Seg.uRva, 0u);
    EXPECT_EQ(Seg.cb, 0x40u);
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 1, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, "DGROUP");
    EXPECT_EQ(Seg.uRva, 0x40u);
    EXPECT_EQ(Seg.cb, 0x400u);
    // The public is at 0x20 in a descriptor that starts at 0x10 in its group, so it ends up at
    // 0x30 in the group's segment. The other two keep their offsets and change only their segment
    // index.
    expectSymbol(hMod, "in_group", 1, 0x30, 0);
    expectSymbol(hMod, "plain", 0, 0x8, 0);
    expectSymbol(hMod, "group_itself", 1, 0x4, 0);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* The plain descriptor without group maps to segment 1 for a PE image and 0 otherwise; the
       group takes the next number after the flat one (plus one for PE). */
    for (RTLDRFMT enmFmt : { RTLDRFMT_PE, RTLDRFMT_ELF })
    {
        SCOPED_TRACE(enmFmt);
        // Four equal segments leave room for either numbering, so a wrong index gives a failed
        // comparison instead of a refused symbol. The image supplies the segments this time; the
        // map decides only where the symbols go.
        CvImage Img;
        Img.enmFormat = enmFmt;
        for (unsigned i = 0; i < 4; i++)
            Img.aSegments.push_back({ "s" + std::to_string(i), i * 0x1000ull, 0x1000 });
        Img.addRecord(RTLDRDEBUGINFOTYPE_CODEVIEW, Cv);
        ASSERT_EQ(openCvModule(&Img, NULL, &hMod), VINF_SUCCESS);
        bool const fPe = enmFmt == RTLDRFMT_PE;
        // For PE the flat descriptor moves from 0 to 1 and the group from 1 to 2, which leaves
        // index 0 to the headers. Offsets do not depend on the format.
        expectSymbol(hMod, "plain", fPe ? 1 : 0, 0x8, 0);
        expectSymbol(hMod, "in_group", fPe ? 2 : 1, 0x30, 0);
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

// In this kind of map a descriptor's address is its frame times 16 plus its offset. Frame 0x100 is
// linear 0x1000, and frame 0x200 with offset 0x10 is linear 0x2010. Container addresses are these
// values less the lowest one, 0x1000.
TEST(DbgModCodeView, SegmentMap1616)
{
    /* Two descriptors at frame 0x100 offset 0 (sizes 0x80 and 0x200), one at frame 0x200 offset 0x10. */
    std::vector<SegDesc> aDescs(3);
    // The flag 0x100 makes the reader take the frame into account. The first two descriptors then
    // name the same address with different sizes, and become one segment of the larger size.
    aDescs[0].fFlags = aDescs[1].fFlags = aDescs[2].fFlags = 0x100;
    aDescs[0].iFrame = aDescs[1].iFrame = 0x100;
    aDescs[0].cb = 0x80;
    aDescs[1].cb = 0x200;
    aDescs[2].iFrame = 0x200;
    aDescs[2].off = 0x10;
    aDescs[2].cb = 0x100;
    Bytes Pubs;
    // Offsets count from the start of the frame. For "c" that means 0x20 less the descriptor's own
    // 0x10, so 0x10 in its segment. For "b", 0x150 fits the 0x200 bytes of its descriptor and
    // stays as it is.
    Pubs.raw(cvPub32(1, 0x40, "a")).raw(cvPub32(2, 0x150, "b")).raw(cvPub32(3, 0x20, "c"))
        /* Past descriptor 1's end: found through the linear address in descriptor 3. */
        .raw(cvPub32(1, 0x1014, "d"));
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, 3) } }), &hMod), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModSegmentCount(hMod), 2u);
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 0, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, "Seg00");
    EXPECT_EQ(Seg.uRva, 0u);
    EXPECT_EQ(Seg.cb, 0x200u);
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 1, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, "Seg01");
    // Linear 0x2010 less the base 0x1000. The gap after the first segment, which ends at 0x200, is
    // kept and not closed up as in a flat map.
    EXPECT_EQ(Seg.uRva, 0x1010u);
    EXPECT_EQ(Seg.cb, 0x100u);
    expectSymbol(hMod, "a", 0, 0x40, 0);
    expectSymbol(hMod, "b", 0, 0x150, 0);
    expectSymbol(hMod, "c", 1, 0x10, 0);
    // Its linear address is 0x1000 + 0x1014 = 0x2014, which is 4 bytes past the start of the other
    // segment at 0x2010. The symbol changes segment, although it was given relative to the first
    // descriptor.
    expectSymbol(hMod, "d", 1, 0x4, 0);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

// Each case runs one map through the whole reader and compares the status. Faults in the map
// itself show without any symbols; the cases about segment numbers and offsets need one public
// that uses the map.
TEST(DbgModCodeView, SegmentMapChecks)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    // Wraps a map, an optional names block and publics into complete data and returns only the
    // status. A module that did open is released here, so the callers have no handle to look
    // after. A null names pointer leaves the names subsection out altogether, which is not the
    // same as an empty one.
    auto open = [&](const Bytes &Map, const Bytes *pNames, const Bytes &Pubs) {
        std::vector<SubSect> aSubs = { { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
                                       { 0x12d, 0xffff, Map } };
        if (pNames)
            aSubs.push_back({ 0x12e, 0xffff, *pNames });
        RTDBGMOD hMod;
        int rc = openTrailerFile(Dir, cvData(aSubs), &hMod);
        if (hMod != NIL_RTDBGMOD)
            RTDbgModRelease(hMod);
        return rc;
    };
    Bytes const NoPubs;
    // Shorthand for a descriptor without frame or class name. The default 0xffff for the name
    // means "no name"; 0 would be a valid reference to the first name and fails if there is no
    // names block.
    auto desc = [](uint16_t fFlags, uint16_t iGroup, uint32_t off, uint32_t cb, uint16_t offName = 0xffff) {
        SegDesc D;
        D.fFlags = fFlags;
        D.iGroup = iGroup;
        D.off = off;
        D.cb = cb;
        D.offName = offName;
        return D;
    };
    Bytes const Names = segNames();
    Bytes const NamesNoNul = Bytes{ 'a', 'b' };
    // Limits are tested from both sides: for a segment of 0x10 bytes, offset 0x10 at its end is
    // accepted and 0x11 is refused. Name offset 12 is the first one past the 12-byte names block.
    // In the two wrong-group cases, descriptor index 1 exists but is a plain one, so a check of
    // the index range alone would let it through.
    struct { const char *pszWhat; Bytes Map; const Bytes *pNames; Bytes Pubs; int rc; } aCases[] = {
        { "map of 2 bytes", Bytes{ 0, 0 }, NULL, NoPubs, VERR_CV_BAD_FORMAT },
        { "map shorter than its descriptors", Bytes{ 2, 0, 2, 0 }, NULL, NoPubs, VERR_CV_BAD_FORMAT },
        { "logical count above total", cvSegMap({ desc(0, 0, 0, 1) }, 2), NULL, NoPubs, VERR_CV_BAD_FORMAT },
        { "names without NUL", cvSegMap({ desc(0, 0, 0, 1) }, 1), &NamesNoNul, NoPubs, VERR_CV_BAD_FORMAT },
        { "name index past the names", cvSegMap({ desc(0, 0, 0, 1, 12) }, 1), &Names, NoPubs, VERR_CV_BAD_FORMAT },
        { "name index without names", cvSegMap({ desc(0, 0, 0, 1, 0) }, 1), NULL, NoPubs, VERR_CV_BAD_FORMAT },
        { "group without groups", cvSegMap({ desc(0, 1, 0, 1), desc(0, 0, 0, 1) }, 2), NULL, NoPubs,
          VERR_CV_BAD_FORMAT },
        { "group naming a plain descriptor", cvSegMap({ desc(0, 1, 0, 1), desc(0, 0, 0, 1), desc(0x1000, 0, 0, 1) }, 2),
          NULL, NoPubs, VERR_CV_BAD_FORMAT },
        { "group descriptor with offset", cvSegMap({ desc(0, 1, 0, 1), desc(0x1000, 0, 4, 1) }, 1), NULL, NoPubs,
          VERR_CV_BAD_FORMAT },
        { "offset without groups", cvSegMap({ desc(0, 0, 4, 1) }, 1), NULL, NoPubs, VERR_CV_BAD_FORMAT },
        { "segment number above the map", cvSegMap({ desc(0, 0, 0, 0x10) }, 1), NULL, cvPub32(2, 0, "x"),
          VERR_CV_BAD_FORMAT },
        { "offset above the segment", cvSegMap({ desc(0, 0, 0, 0x10) }, 1), NULL, cvPub32(1, 0x11, "x"),
          VERR_CV_BAD_FORMAT },
        { "offset at the segment end", cvSegMap({ desc(0, 0, 0, 0x10) }, 1), NULL, cvPub32(1, 0x10, "x"), VINF_SUCCESS },
        { "absolute descriptor", cvSegMap({ desc(0x200, 0, 0, 0x10) }, 1), NULL, cvPub32(1, 0x8, "x"), VINF_SUCCESS },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszWhat);
        EXPECT_EQ(open(Case.Map, Case.pNames, Case.Pubs), Case.rc);
    }
}


/*********************************************************************************************************************************
*   Symbols and lines                                                                                                            *
*********************************************************************************************************************************/

TEST(DbgModCodeView, SymbolNames)
{
    // Covers how names are made fit for the container: repeated names get a numbered suffix up to
    // a limit, and bytes it cannot take are replaced. None of this may make the whole file fail.
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::vector<SegDesc> aDescs(1);
    aDescs[0].cb = 0x1000;
    Bytes Pubs;
    // 33 symbols with one name at 0x10, 0x20 and so on up to 0x210. The first keeps the plain
    // name, the next 31 get "_1" to "_31", and the last one is dropped. The addresses differ, so
    // none is discarded as a repeat of the same symbol.
    for (unsigned i = 0; i < 33; i++)
        Pubs.raw(cvPub32(1, 0x10 * (i + 1), "dup"));
    // The length is given explicitly, since a string made from the literal alone would end at the
    // embedded NUL. The container shows the NUL as "_".
    Pubs.raw(cvPub32(1, 0x800, std::string("emb\0ed", 6)));
    // The byte 0xe9 is outside ASCII. In a length-prefixed name it becomes "?"; the symbol is
    // kept.
    Pubs.raw(cvPub32(1, 0x810, "lat\xe9"));
    /* A second symbol at the same address and name is silently dropped. */
    Pubs.raw(cvPub32(1, 0x800, std::string("emb\0ed", 6)));
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, 1) } }), &hMod), VINF_SUCCESS);
    expectSymbol(hMod, "dup", 0, 0x10, 0);
    // The suffix follows the order of the records: number i belongs to the record at 0x10 * (i +
    // 1), so "dup_1" is at 0x20 and "dup_31" at 0x200.
    for (unsigned i = 1; i <= 31; i++)
        expectSymbol(hMod, ("dup_" + std::to_string(i)).c_str(), 0, 0x10 * (i + 1), 0);
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "dup_32", &Sym), VERR_SYMBOL_NOT_FOUND);
    expectSymbol(hMod, "emb_ed", 0, 0x800, 0);
    expectSymbol(hMod, "lat?", 0, 0x810, 0);
    // 32 symbols called "dup" in some form plus the two with replaced bytes. The 33rd "dup" and
    // the repeated record at 0x800 are not counted.
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 34u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModCodeView, NamesTooLongForTheContainer)
{
    /* A symbol whose name the container cannot hold (472 bytes or more), or whose duplicate-name
       suffix makes it so, is left out; the symbols around it are read. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::vector<SegDesc> aDescs(1);
    aDescs[0].cb = 0x10000;
    std::string const strTooLong(600, 'L');
    // Two below the limit: the name is accepted once as it is, while the suffix "_1" for a second
    // symbol brings it to the full limit, where it no longer fits.
    std::string const strAtLimit(RTDBG_SYMBOL_NAME_LENGTH - 2, 'M');
    // The rejected records stand between accepted ones. The size and address of "after" then show
    // that reading went on at the right place.
    Bytes Recs;
    Recs.raw(cvProcC13(1, 0x1000, 0x10, "before"));
    Recs.raw(cvProcC13(1, 0x2000, 0x20, strTooLong.c_str()));
    Recs.raw(cvPubC13(1, 0x3000, strAtLimit.c_str()));
    Recs.raw(cvPubC13(1, 0x4000, strAtLimit.c_str()));
    Recs.raw(cvProcC13(1, 0x5000, 0x30, "after"));
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x125, 1, cvSymBlock(Recs) },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, 1) } }), &hMod), VINF_SUCCESS);
    expectSymbol(hMod, "before", 0, 0x1000, 0x10);
    expectSymbol(hMod, strAtLimit.c_str(), 0, 0x3000, 0);
    expectSymbol(hMod, "after", 0, 0x5000, 0x30);
    // "before", the first of the two long names that fit, and "after".
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 3u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

// Takes the symbol records kind by kind: those that give a symbol, those that are passed over and
// those that condemn the file. The difference matters when the reader is changed: an unknown or
// unusable record costs one symbol, while a broken length or a cut field ends the reading.
TEST(DbgModCodeView, SymbolRecords)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::vector<SegDesc> aDescs(1);
    aDescs[0].cb = 0x10000;
    Bytes const Map = cvSegMap(aDescs, 1);
    auto open = [&](const Bytes &Block, RTDBGMOD *phMod) {
        return openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x125, 1, Block },
                                             { 0x12d, 0xffff, Map } }), phMod);
    };

    /* The record kinds of both layouts. */
    Bytes Recs;
    Bytes Body;
    // A 16-bit data record: its kind, a 16-bit offset, the segment, a type, then the length of the
    // name and its characters without a NUL. The expected symbol "d16x" is at this offset, 0x1234.
    Body.u16(0x102).u16(0x1234).u16(1).u16(0).u8(4);
    Body.insert(Body.end(), { 'd', '1', '6', 'x' });
    Recs.raw(cvRecord(Body));
    Body.clear();
    // A 16-bit procedure. Three 32-bit links come before the length 0x66, which becomes the
    // symbol's size; two more 16-bit fields stand between the length and the offset 0x2000.
    Body.u16(0x105).u32(0).u32(0).u32(0).u16(0x66).u16(0).u16(0).u16(0x2000).u16(1).u16(0).u8(0).u8(3);
    Body.insert(Body.end(), { 'p', '1', '6' });
    Recs.raw(cvRecord(Body));
    Recs.raw(cvProc32V4(1, 0x3000, 0x55, "p32v4"));
    Recs.raw(cvProcC13(1, 0x4000, 0x77, "p32c13"));
    Recs.raw(cvPubC13(1, 0x5000, "pubc13"));
    Body.clear();
    // A label in the newer layout: a 32-bit offset, the segment, a flags byte and a name ended by
    // NUL instead of led by its length. It carries no size, so 0 is expected.
    Body.u16(0x1105).u32(0x6000).u16(1).u8(0).str("label");
    Recs.raw(cvRecord(Body));
    /* Skipped: unknown type, too-short length, C13 name without NUL or not UTF-8, empty C13 name. */
    Body.clear();
    Body.u16(0x1234).u32(0);
    Recs.raw(cvRecord(Body));
    // A length of 1 does not even cover the two-byte kind. The record is stepped over by its
    // stated length, three bytes in all, and the next record must still be found.
    Recs.u16(1).u8(0);
    Body.clear();
    // A public whose name runs to the end of the record without a NUL. The search for the end must
    // stop at the record's border and not run on into the following record.
    Body.u16(0x110e).u32(0).u32(0x7000).u16(1);
    Body.insert(Body.end(), { 'n', 'o', 'n', 'u', 'l' });
    Recs.raw(cvRecord(Body));
    Recs.raw(cvPubC13(1, 0x7100, "bad\xff"));
    Recs.raw(cvPubC13(1, 0x7200, ""));
    RTDBGMOD hMod;
    ASSERT_EQ(open(cvSymBlock(Recs), &hMod), VINF_SUCCESS);
    expectSymbol(hMod, "d16x", 0, 0x1234, 0);
    expectSymbol(hMod, "p16", 0, 0x2000, 0x66);
    // The builder is given 0x55 as the length, yet the expected size is 0. The newer form of the
    // record at 0x4000, in contrast, hands its 0x77 on as the size.
    expectSymbol(hMod, "p32v4", 0, 0x3000, 0);
    expectSymbol(hMod, "p32c13", 0, 0x4000, 0x77);
    expectSymbol(hMod, "pubc13", 0, 0x5000, 0);
    expectSymbol(hMod, "label", 0, 0x6000, 0);
    // The count shows that the skipped records left no symbol under some other name, which the
    // lookups by name could not reveal.
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 6u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Damaged records. */
    auto rec = [](std::initializer_list<uint8_t> l) { return Bytes(l); };
    // Each block holds one damaged record. The first claims 0x10 bytes where three follow. Byte 12
    // of a 32-bit public is the length of its name, after two bytes of record length, two of kind,
    // four of offset and two each of segment and type; setting it to 9 claims nine characters
    // where three exist.
    struct { const char *pszWhat; Bytes Recs; } aBad[] = {
        { "record past the end", rec({ 0x10, 0, 0x03, 0x02, 0 }) },
        { "odd byte left", [] { Bytes b = cvPub32(1, 0, "x"); b.u8(0); return b; }() },
        { "32-bit public too short", [] { Bytes b; b.u16(0x203).u32(0).u16(1).u16(0); return cvRecord(b); }() },
        { "empty length-prefixed name", cvPub32(1, 0, "") },
        { "name past the record", [] { Bytes b = cvPub32(1, 0, "abc"); b[12] = 9; return b; }() },
        { "C13 procedure too short", [] { Bytes b; b.u16(0x1110).u32(0).u32(0); return cvRecord(b); }() },
    };
    for (auto const &Case : aBad)
    {
        SCOPED_TRACE(Case.pszWhat);
        EXPECT_EQ(open(cvSymBlock(Case.Recs), &hMod), VERR_CV_BAD_FORMAT);
        EXPECT_EQ(hMod, NIL_RTDBGMOD);
    }

    /* Symbol blocks: before any module, in another style, bad signature, too small. */
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x125, 0xffff, cvSymBlock(cvPub32(1, 0, "x")) } }), &hMod),
              VERR_CV_BAD_FORMAT);
    // The second argument replaces the module's style mark. The reader accepts the bytes 0x43
    // 0x56, "CV", which the short module further down carries at offsets 6 and 7.
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m", 0x1234) }, { 0x12d, 0xffff, Map } }), &hMod),
              VERR_CV_BAD_FORMAT);
    // A block starts with the signature 1. This one has 2 and is long enough, so only the
    // signature can be at fault; the block after it has the right signature but ends after four
    // bytes.
    Bytes BadSig;
    BadSig.u32(2).u32(0);
    EXPECT_EQ(open(BadSig, &hMod), VERR_CV_BAD_FORMAT);
    EXPECT_EQ(open(Bytes{ 1, 0, 0, 0 }, &hMod), VERR_CV_BAD_FORMAT);
    /* Global symbols: bad hash index, sizes beyond the subsection. */
    Bytes Glob = cvGlobalSyms(cvPub32(1, 0, "x"));
    Glob[0] = 32;
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x129, 0xffff, Glob } }), &hMod),
              VERR_CV_BAD_FORMAT);
    // The first fault is undone before the next is made, so the second refusal comes from the size
    // field at byte 8 alone.
    Glob[0] = 0;
    Glob[8] = 1;
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x129, 0xffff, Glob } }), &hMod),
              VERR_CV_BAD_FORMAT);
    /* Module subsection: too small, name beyond it. */
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, Bytes{ 0, 0, 0, 0, 0, 0, 0x43, 0x56 } },
                                            { 0x12d, 0xffff, Map } }), &hMod), VERR_CV_BAD_FORMAT);
    // Byte 8 is the length of the module's name. The value 5 reaches past the single character
    // that is there.
    Bytes Mod = cvModule("m");
    Mod[8] = 5;
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, Mod }, { 0x12d, 0xffff, Map } }), &hMod), VERR_CV_BAD_FORMAT);
}

// Walks the three levels of a source module: the header names a file, the file names a line block,
// and the block holds address and line pairs. The offsets at every level count from the start of
// the subsection.
TEST(DbgModCodeView, SourceModuleLines)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::vector<SegDesc> aDescs(1);
    aDescs[0].cb = 0x1000;
    /* One file with one line block of three pairs in segment 1. */
    auto srcModule = [](uint16_t cPairsClaimed) {
        Bytes b;
        // The counts of files and segments, the file's offset, one address range and its segment
        // number: 18 bytes, so the file entry starts at offset 18. One byte is enough to patch
        // that in.
        b.u16(1).u16(1).u32(0 /*file offset, patched*/).u32(0x100).u32(0x200).u16(1);
        uint32_t const offFile = (uint32_t)b.size();
        b[4] = (uint8_t)offFile;
        // The file entry has one block, a placeholder for the block's offset, an address range and
        // the length-prefixed name. It is 23 bytes long, which puts the block at 18 + 23 = 41.
        b.u16(1).u16(0).u32(0 /*block offset, patched*/).u32(0x100).u32(0x200).u8(6);
        b.insert(b.end(), { 'm', 'a', 'i', 'n', '.', 'c' });
        uint32_t const offBlock = (uint32_t)b.size();
        b[offFile + 4] = (uint8_t)offBlock;
        // All offsets come first, then all line numbers, so the claimed count also decides where
        // the numbers begin. With 3 the block fills the 63-byte subsection exactly. With 9 it
        // would need 4 + 9 * 6 = 58 bytes from offset 41 and run past the end.
        b.u16(1).u16(cPairsClaimed).u32(0x100).u32(0x110).u32(0x2000).u16(10).u16(11).u16(12);
        return b;
    };
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x127, 1, srcModule(3) },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, 1) } }), &hMod), VINF_SUCCESS);
    /* The third pair lies past the segment: its translation fails and it is left out. */
    EXPECT_EQ(RTDbgModLineCount(hMod), 2u);
    expectLine(hMod, 0, 0x100, "main.c", 10);
    expectLine(hMod, 0, 0x110, "main.c", 11);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* More pairs than the subsection holds; file offset past the end. */
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x127, 1, srcModule(9) },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, 1) } }), &hMod), VERR_CV_BAD_FORMAT);
    Bytes Bad = srcModule(3);
    // Offset 0xf0 is 240, beyond the 63 bytes of the subsection.
    Bad[4] = 0xf0;
    EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x127, 1, Bad },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, 1) } }), &hMod), VERR_CV_BAD_FORMAT);
}

// In this layout a line block does not name its file directly: it gives an offset into the
// checksum table, and the entry there gives an offset into the string table. A failure at the
// second step still yields lines under a substitute name; one at the first step loses the lines.
TEST(DbgModCodeView, C13Blocks)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::vector<SegDesc> aDescs(1);
    aDescs[0].cb = 0x10000;
    Bytes const Map = cvSegMap(aDescs, 1);

    Bytes Strings;
    // The leading zero byte makes offset 0 the empty string. "src/a.c" then starts at 1 and "b.c"
    // at 9, and the table ends at 13.
    Strings.u8(0).str("src/a.c").str("b.c");
    Bytes Chksums;
    Chksums.u32(1).u32(0).u32(9).u32(0).u32(0x100).u32(0); /* entries at 0, 8 and 16 (the last past the strings) */
    // Builds one line block: the offset of the checksum entry, the number of lines, the block's
    // size including its 12-byte head, and pairs of address offset and line. Two lines give 12 + 8
    // * 2 = 28 bytes.
    auto lines = [](uint32_t offChksum, std::vector<std::pair<uint32_t, uint32_t>> aLines) {
        Bytes b;
        b.u32(offChksum).u32(aLines.size()).u32(12 + 8 * aLines.size());
        for (auto const &L : aLines)
            b.u32(L.first).u32(L.second);
        return b;
    };
    Bytes Lines;
    // The section header gives the base offset 0x1000 and segment 1. The offsets in the blocks are
    // added to that base, so 0x10 becomes 0x1010.
    Lines.u32(0x1000).u16(1).u16(0).u32(0x100);
    Lines.raw(lines(0, { { 0, 5 }, { 0x10, 0x80000006 } })).raw(lines(8, { { 0x20, 7 } })).raw(lines(16, { { 0x30, 8 } }))
         .raw(lines(64, { { 0x40, 9 } }));
    Bytes Subs;
    // The lines stand before the strings and checksums they depend on, so they cannot be resolved
    // in one pass in file order. The unknown kind 0x99 must be stepped over.
    Subs.raw(c13Sub(0xf1, cvProcC13(1, 0x1000, 0x40, "c13proc"))).raw(c13Sub(0xf2, Lines)).raw(c13Sub(0xf3, Strings))
        .raw(c13Sub(0xf4, Chksums)).raw(c13Sub(0x99, Bytes{ 1, 2, 3 }));
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x124, 1, c13Block(Subs) },
                                            { 0x12d, 0xffff, Map } }), &hMod), VINF_SUCCESS);
    expectSymbol(hMod, "c13proc", 0, 0x1000, 0x40);
    /* The line block past the checksum table is skipped. */
    EXPECT_EQ(RTDbgModLineCount(hMod), 4u);
    expectLine(hMod, 0, 0x1000, "src/a.c", 5);
    expectLine(hMod, 0, 0x1010, "src/a.c", 6);
    expectLine(hMod, 0, 0x1020, "b.c", 7);
    expectLine(hMod, 0, 0x1030, "unknown.c", 8);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Damaged blocks. */
    auto openBlock = [&](const Bytes &Block) {
        // Wraps a block into complete data and returns the status. It has a handle of its own and
        // releases it, leaving the hMod of the test alone.
        RTDBGMOD h;
        int rc = openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x124, 1, c13Block(Block) },
                                               { 0x12d, 0xffff, Map } }), &h);
        if (h != NIL_RTDBGMOD)
            RTDbgModRelease(h);
        return rc;
    };
    // Byte 4 is the low byte of the subsection's length. It then claims 0x40 bytes where the
    // string table has 13.
    Bytes Over = c13Sub(0xf3, Strings);
    Over[4] = 0x40;
    // The eight extra bytes form a well-made head with length 0, yet they are refused at the end
    // of the block.
    Bytes Tail = c13Sub(0xf3, Strings);
    Tail.u32(0xf3).u32(0);
    Bytes LinesCols;
    // The flags field is 1, which announces column data, and the size 12 + 8 + 4 includes them.
    // The sizes agree with each other, so the refusal is due to the columns and not to a wrong
    // length.
    LinesCols.u32(0).u16(1).u16(1).u32(0).u32(0).u32(1).u32(12 + 8 + 4).u32(0).u32(1).u32(0);
    Bytes LinesOdd;
    LinesOdd.u32(0).u16(1).u16(0).u32(0).raw(lines(2, { { 0, 1 } }));
    Bytes LinesPast;
    // Claims three lines and a size of 36 bytes but supplies one pair. The count and the size
    // match, so only a comparison with the bytes present can find this.
    LinesPast.u32(0).u16(1).u16(0).u32(0).u32(0).u32(3).u32(12 + 24).u32(0).u32(1);
    struct { const char *pszWhat; Bytes Block; } aBad[] = {
        { "subsection past the end", Over },
        { "8 bytes left over", Tail },
        { "lines header short", c13Sub(0xf2, Bytes{ 0, 0, 0, 0 }) },
        { "line block with columns", c13Sub(0xf2, LinesCols) },
        { "checksum offset not aligned", c13Sub(0xf2, LinesOdd) },
        { "line block past the subsection", c13Sub(0xf2, LinesPast) },
        { "head cut", Bytes{ 0xf1, 0, 0, 0 } },
    };
    for (auto const &Case : aBad)
    {
        SCOPED_TRACE(Case.pszWhat);
        EXPECT_EQ(openBlock(Case.Block), VERR_CV_BAD_FORMAT);
    }
    /* Lines with no blocks after the header are fine. */
    Bytes NoBlocks;
    // The 12-byte section header alone: zero line blocks is a valid number.
    NoBlocks.u32(0).u16(1).u16(0).u32(0);
    EXPECT_EQ(openBlock(c13Sub(0xf2, NoBlocks)), VINF_SUCCESS);
}


/*********************************************************************************************************************************
*   COFF                                                                                                                         *
*********************************************************************************************************************************/

namespace
{

/** A COFF symbol. */
Bytes coffSym(const char *pszName, uint32_t uValue, int16_t iSection, uint16_t uType, uint8_t uClass, uint8_t cAux)
{
    // Makes one 18-byte record: 8 bytes of name, then value, section, type, class and the number
    // of auxiliary records. A short name is padded with zeros and one of 8 characters has no NUL.
    // An empty name leaves 8 zero bytes, into which callers write a string table offset at bytes 4
    // to 7.
    Bytes b;
    char szName[8] = {0};
    memcpy(szName, pszName, strnlen(pszName, 8));
    for (char ch : szName)
        b.u8((uint8_t)ch);
    b.u32(uValue).u16((uint16_t)iSection).u16(uType).u8(uClass).u8(cAux);
    return b;
}

/** An auxiliary record of 18 bytes: text, or the line count at offset 6. */
Bytes coffAuxText(const char *psz)
{
    // Padded with zeros to 18 bytes, since an auxiliary record takes the same room as a symbol in
    // the table. Longer text is cut without a NUL.
    Bytes b;
    char sz[18] = {0};
    memcpy(sz, psz, strnlen(psz, 18));
    for (char ch : sz)
        b.u8((uint8_t)ch);
    return b;
}

Bytes coffAuxSection(uint16_t cLines)
{
    // The fields before the count take six bytes, and the ones after it fill the record up to 18.
    // The rest stays zero, as the tests set only the number of lines.
    Bytes b;
    b.u32(0).u16(0).u16(cLines).u32(0).u32(0).u16(0);
    return b;
}

/**
 * COFF debug information: header, the line numbers, then the symbols of an
 * object file (its whole symbol and string table) followed by @a Extra.
 */
Bytes coffDebugInfo(const Bytes &ObjSyms, uint32_t cObjSyms, const Bytes &StrTab, const Bytes &Extra, uint32_t cExtra,
                    const std::vector<std::pair<uint32_t, uint16_t>> &aLines)
{
    // The header is eight 32-bit fields, 32 bytes, and the lines follow at once with 6 bytes each;
    // seven lines put the symbols at 32 + 42 = 74. The string table has no offset field, so it
    // must come directly after the last symbol. For the same reason cExtra has to include the
    // auxiliary records: a wrong count would move the strings.
    Bytes b;
    uint32_t const offLines = 32;
    uint32_t const offSyms = offLines + 6 * (uint32_t)aLines.size();
    b.u32(cObjSyms + cExtra).u32(offSyms).u32(aLines.size()).u32(offLines).u32(0).u32(0).u32(0).u32(0);
    for (auto const &L : aLines)
        b.u32(L.first).u16(L.second);
    b.raw(ObjSyms).raw(Extra).raw(StrTab);
    return b;
}

/** Compiles C code with mingw-w64 and cuts the object's symbol table and string table out. */
bool mingwObjectSymbols(const TmpDir &Dir, Bytes *pSyms, uint32_t *pcSyms, Bytes *pStrTab)
{
    // Returns false on a failed write, compiler run or size check, and the caller turns that into
    // a fatal test failure. The object stays in the directory because nmValue reads it again
    // later.
    FILE *pFile = fopen(Dir.path("coff.c").c_str(), "w");
    if (!pFile)
        return false;
    fputs("int g_counter;\n"
          "int exported_function_with_long_name(int i) { return i + g_counter; }\n"
          "static int local_fn(int i) { return i * 3; }\n"
          "int shortfn(int i) { return local_fn(i) + 1; }\n", pFile);
    fclose(pFile);
    int rcExit;
    runShellCommand("cd '" + Dir.path("") + "' && x86_64-w64-mingw32-gcc -O0 -c -o coff.o coff.c 2>&1", &rcExit);
    if (rcExit != 0)
        return false;
    Bytes const Obj = dwarftest::readFileBytes(Dir.path("coff.o"));
    // The COFF file header is 20 bytes long. Checking this first keeps the reads at offsets 8 to
    // 15 inside the data.
    if (Obj.size() < 20)
        return false;
    uint32_t const offSyms = Obj[8] | (Obj[9] << 8) | (Obj[10] << 16) | ((uint32_t)Obj[11] << 24);
    uint32_t const cSyms = Obj[12] | (Obj[13] << 8) | (Obj[14] << 16) | ((uint32_t)Obj[15] << 24);
    // The sum is computed in 64 bits, so a large symbol count cannot wrap around and pass the
    // check. A symbol table offset of 0 means that the object has none.
    if (!offSyms || offSyms + (uint64_t)cSyms * 18 > Obj.size())
        return false;
    pSyms->assign(Obj.begin() + offSyms, Obj.begin() + offSyms + cSyms * 18);
    // The string table runs from the last symbol to the end of the object and includes its own
    // leading size word. Name offsets count from that word, so the bytes can be moved as they are.
    pStrTab->assign(Obj.begin() + offSyms + cSyms * 18, Obj.end());
    *pcSyms = cSyms;
    return true;
}

/** The value nm gives a symbol of the object (section-relative offset). */
uint64_t nmValue(const TmpDir &Dir, const char *pszName)
{
    // Reads nm's output as value, type letter and name. Undefined symbols have no value column, so
    // the scan does not yield three fields and they are skipped. UINT64_MAX stands for "not
    // listed", since 0 is an ordinary value.
    std::string const strOut = runShellCommand("x86_64-w64-mingw32-nm '" + Dir.path("coff.o") + "'");
    std::istringstream Stream(strOut);
    std::string strLine;
    while (std::getline(Stream, strLine))
    {
        char szType[8], szName[256];
        unsigned long long uValue;
        if (sscanf(strLine.c_str(), "%llx %7s %255s", &uValue, szType, szName) == 3 && !strcmp(szName, pszName))
            return uValue;
    }
    return UINT64_MAX;
}

} /* namespace */

// Combines a real symbol table with hand-made records, then reads it through both carriers that
// can hold COFF data. Comparing with nm checks the reader against another tool instead of against
// this test's own idea of the format.
TEST(DbgModCodeView, CoffFromMingwObject)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    Bytes ObjSyms, StrTab;
    uint32_t cObjSyms = 0;
    ASSERT_TRUE(mingwObjectSymbols(Dir, &ObjSyms, &cObjSyms, &StrTab));

    /* A file symbol, a section-1 static with 2 lines, another file, a section-2 static with 5 lines,
       an absolute external and one in an undefined section. */
    Bytes Extra;
    // Four symbols with one auxiliary record each, three without, and the long-named one added
    // below make 12 records, the number passed on as cExtra. Each section symbol comes after the
    // file symbol that its lines belong to, as the reader remembers the latest file name.
    Extra.raw(coffSym(".file", 0, -2, 0, 0x67, 1)).raw(coffAuxText("one.c"))
         .raw(coffSym(".text", 0, 1, 0, 3, 1)).raw(coffAuxSection(2))
         .raw(coffSym(".file", 0, -2, 0, 0x67, 1)).raw(coffAuxText("lines\xe9.c"))
         .raw(coffSym(".text2", 0, 2, 0, 3, 1)).raw(coffAuxSection(5))
         .raw(coffSym("absext", 0x4242, -1, 0, 2, 0))
         .raw(coffSym("undef", 0x10, 0, 0, 2, 0))
         .raw(coffSym("dataext", 0x10, 3, 0x4, 2, 0));
    /* An external with its name in the string table (appended to the object's). */
    uint32_t const offLongName = (uint32_t)StrTab.size();
    StrTab.str("my_long_external_name");
    // The first four name bytes are zero, which tells the reader to take bytes 4 to 7 as a string
    // table offset instead of characters.
    Bytes LongSym = coffSym("", 0x300, 1, 0x20, 2, 0);
    for (unsigned i = 0; i < 4; i++)
        LongSym[4 + i] = (uint8_t)(offLongName >> (i * 8));
    Extra.raw(LongSym);
    // The lines are handed out by count: two to section 1, at 0x100 and 0x104, and the following
    // five to section 2. The entry with line number 0 still uses up one of those five places, so
    // six lines are left.
    std::vector<std::pair<uint32_t, uint16_t>> const aLines = {
        { 0x100, 1 }, { 0x104, 2 }, { 0x200, 10 }, { 0x204, 0 }, { 0x208, 12 }, { 0x20c, 13 }, { 0x210, 14 } };
    Bytes const Coff = coffDebugInfo(ObjSyms, cObjSyms, StrTab, Extra, 12, aLines);

    /* Through a .DBG file and through the image. */
    for (bool fImage : { true, false })
    {
        SCOPED_TRACE(fImage);
        std::string const strPath = Dir.path("coff.dbg");
        CvImage Img;
        RTDBGMOD hMod;
        if (fImage)
        {
            Img.aSegments.push_back({ "hdr", 0, 0x1000 });
            Img.aSegments.push_back({ ".text", 0x1000, 0x1000 });
            Img.addRecord(RTLDRDEBUGINFOTYPE_COFF, Coff);
            ASSERT_EQ(openCvModule(&Img, NULL, &hMod), VINF_SUCCESS);
        }
        else
        {
            ASSERT_TRUE(writeFileBytes(strPath, dbgFile(0x8664, 0x3000, { { ".text", 0x1000, 0x1000, 0 } },
                                                        { { 1, Coff } })));
            ASSERT_EQ(openCvModule(NULL, strPath.c_str(), &hMod, RTLDRARCH_AMD64), VINF_SUCCESS);
        }
        /* Externals and statics without auxiliary records are taken; the function with its
           auxiliary record is not. */
        RTDBGSYMBOL Sym;
        EXPECT_EQ(RTDbgModSymbolByName(hMod, "exported_function_with_long_name", &Sym), VERR_SYMBOL_NOT_FOUND);
        for (const char *pszFn : { "shortfn", "local_fn", "g_counter" })
        {
            uint64_t const uValue = nmValue(Dir, pszFn);
            ASSERT_NE(uValue, UINT64_MAX) << pszFn;
            // A symbol at offset 0 is not looked up, so the comparison covers the names with a
            // nonzero value.
            if (uValue == 0)
                continue;
            ASSERT_EQ(RTDbgModSymbolByName(hMod, pszFn, &Sym), VINF_SUCCESS) << pszFn;
            // A symbol may come back relative to the image or to a segment, depending on whether a
            // segment covers its address. Adding the segment's base turns both forms into the same
            // number, which can then be compared with nm's value.
            uint64_t offRva = Sym.offSeg;
            if (Sym.iSeg != RTDBGSEGIDX_RVA)
                offRva += RTDbgModSegmentRva(hMod, Sym.iSeg);
            EXPECT_EQ(offRva, uValue) << pszFn;
        }
        ASSERT_EQ(RTDbgModSymbolByName(hMod, "my_long_external_name", &Sym), VINF_SUCCESS);
        EXPECT_EQ(Sym.offSeg + (Sym.iSeg == RTDBGSEGIDX_RVA ? 0 : RTDbgModSegmentRva(hMod, Sym.iSeg)), 0x300u);
        ASSERT_EQ(RTDbgModSymbolByName(hMod, "absext", &Sym), VINF_SUCCESS);
        EXPECT_EQ(Sym.iSeg, RTDBGSEGIDX_ABS);
        EXPECT_EQ(Sym.offSeg, 0x4242u);
        EXPECT_EQ(RTDbgModSymbolByName(hMod, "undef", &Sym), VERR_SYMBOL_NOT_FOUND);
        EXPECT_EQ(RTDbgModSymbolByName(hMod, "dataext", &Sym), VERR_SYMBOL_NOT_FOUND);

        /* Section 1's lines in the first pass under "one.c", section 2's in the second under the
           Latin-1 file name; the zero line is left out. */
        EXPECT_EQ(RTDbgModLineCount(hMod), 6u);
        RTDBGLINE Line;
        // Passes NULL for the displacement, so this alone does not demand an exact hit; the line
        // number does, because each entry has its own.
        ASSERT_EQ(RTDbgModLineByAddr(hMod, RTDBGSEGIDX_RVA, 0x104, NULL, &Line), VINF_SUCCESS);
        EXPECT_STREQ(Line.szFilename, "one.c");
        EXPECT_EQ(Line.uLineNo, 2u);
        ASSERT_EQ(RTDbgModLineByAddr(hMod, RTDBGSEGIDX_RVA, 0x210, NULL, &Line), VINF_SUCCESS);
        // The byte 0xe9 in the file symbol is Latin-1 and has become the two UTF-8 bytes 0xc3
        // 0xa9. Symbol names in the CodeView test above get a "?" for the same byte.
        EXPECT_STREQ(Line.szFilename, "lines\xc3\xa9.c");
        EXPECT_EQ(Line.uLineNo, 14u);
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }

    /* Header checks. */
    struct { const char *pszWhat; unsigned offField; uint32_t uValue; int rc; } aBad[] = {
        { "symbols past the end", 0, 0x10000, VERR_BAD_EXE_FORMAT },
        { "symbols inside the header", 4, 8, VERR_BAD_EXE_FORMAT },
        { "lines past the end", 8, 0x10000, VERR_BAD_EXE_FORMAT },
        { "lines inside the header", 12, 4, VERR_BAD_EXE_FORMAT },
        { "one symbol", 0, 1, VERR_NO_DATA },
    };
    for (auto const &Case : aBad)
    {
        SCOPED_TRACE(Case.pszWhat);
        // A fresh copy for each case, so the faults do not add up.
        Bytes Bad = Coff;
        for (unsigned i = 0; i < 4; i++)
            Bad[Case.offField + i] = (uint8_t)(Case.uValue >> (i * 8));
        CvImage Img;
        Img.addRecord(RTLDRDEBUGINFOTYPE_COFF, Bad);
        RTDBGMOD hMod;
        /* A refused COFF record leaves nothing for the reader. */
        EXPECT_EQ(openCvModule(&Img, NULL, &hMod), VERR_DBG_NO_MATCHING_INTERPRETER);
    }

    /* Structural faults while walking: a long name past the string table, auxiliary records past
       the table, a file symbol without auxiliary record. */
    struct { const char *pszWhat; Bytes Extra; uint32_t cExtra; } aWalk[] = {
        { "long name past the strings", [] { Bytes b = coffSym("", 0, 1, 0, 2, 0); b[4] = 0xff; b[5] = 0xff; return b; }(), 1 },
        { "auxiliary past the table", coffSym("x", 1, 1, 0, 3, 5), 1 },
        { "file without auxiliary", coffSym(".file", 0, -2, 0, 0x67, 0), 1 },
    };
    for (auto const &Case : aWalk)
    {
        SCOPED_TRACE(Case.pszWhat);
        CvImage Img;
        Img.addRecord(RTLDRDEBUGINFOTYPE_COFF, coffDebugInfo(ObjSyms, cObjSyms, StrTab, Case.Extra, Case.cExtra, aLines));
        RTDBGMOD hMod;
        EXPECT_EQ(openCvModule(&Img, NULL, &hMod), VERR_CV_BAD_FORMAT);
        EXPECT_EQ(hMod, NIL_RTDBGMOD);
    }
}

// The order of registration decides which reader is tried first. CodeView has to come directly
// after DWARF.
TEST(DbgModCodeView, RegisteredAfterDwarf)
{
    // The list behind g_pDbgHead is filled by this call, so it must run before the walk. Other
    // tests in the same process may have made the call already, which must do no harm.
    ASSERT_EQ(rtDbgModLazyInit(), VINF_SUCCESS);
    std::vector<std::string> aNames;
    for (PRTDBGMODREGDBG pCur = g_pDbgHead; pCur; pCur = pCur->pNext)
        aNames.push_back(pCur->pVt->pszName);
    auto ItDwarf = std::find(aNames.begin(), aNames.end(), "dwarf");
    auto ItCv = std::find(aNames.begin(), aNames.end(), "codeview");
    ASSERT_NE(ItCv, aNames.end());
    ASSERT_NE(ItDwarf, aNames.end());
    // A difference of 1 means next to each other, not merely later. Both iterators were checked
    // against the end before, so the subtraction works on real elements.
    EXPECT_EQ(ItCv - ItDwarf, 1);
    EXPECT_EQ(g_rtDbgModVtDbgCodeView.u32Magic, RTDBGMODDBGOPS_MAGIC);
    EXPECT_EQ(g_rtDbgModVtDbgCodeView.u32EndMagic, RTDBGMODDBGOPS_MAGIC);
}


/*********************************************************************************************************************************
*   A real PE image                                                                                                              *
*********************************************************************************************************************************/

namespace
{

/** Opens @a strPath with the "RTLdr" image interpreter and the CodeView reader. */
int openCvOverPe(const std::string &strPath, RTDBGMOD *phMod)
{
    *phMod = NIL_RTDBGMOD;
    // Ownership moves in steps. The loader handle belongs to this function until
    // rtDbgModLdrOpenFromHandle succeeds, so the failures before that close it here. Afterwards
    // the module holds it.
    RTLDRMOD hLdrMod;
    int rc = RTLdrOpen(strPath.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrMod);
    if (RT_FAILURE(rc))
        return rc;
    RTDBGMOD hMod;
    rc = bareModule("pe", &hMod);
    if (RT_FAILURE(rc))
    {
        RTLdrClose(hLdrMod);
        return rc;
    }
    hMod->pImgVt = &g_rtDbgModVtImgLdr;
    rc = rtDbgModLdrOpenFromHandle(hMod, hLdrMod);
    if (RT_FAILURE(rc))
    {
        // Taken back before the release, so that the module being released no longer names an
        // image interpreter that never got its handle. The loader handle was not taken over and is
        // closed separately.
        hMod->pImgVt = NULL;
        RTLdrClose(hLdrMod);
        RTDbgModRelease(hMod);
        return rc;
    }
    // Hands the module on: this function does not release it after the call, whatever the status
    // is.
    return adoptCodeView(hMod, RTLDRARCH_WHATEVER, phMod);
}

} /* namespace */

// Checks the reader on an image made by a real linker. That linker cannot write this kind of
// CodeView, so the test first shows that the untouched image is declined and then overwrites its
// debug record with data built here.
TEST(DbgModCodeView, MingwPeImage)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    FILE *pFile = fopen(Dir.path("d.c").c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    fputs("__declspec(dllexport) int exported(int i) { return i + 1; }\n", pFile);
    fclose(pFile);
    /* A long PDB name gives the CodeView record room for the CodeView data patched in below. */
    std::string const strPdb = Dir.path(std::string(150, 'p').c_str()) + ".pdb";
    int rcExit;
    // The linker stores the PDB path in the debug record, so the 150-character name decides the
    // record's size. Shortening it would make the size check before the patching fail.
    runShellCommand("cd '" + Dir.path("") + "' && x86_64-w64-mingw32-gcc -shared -o d.dll d.c '-Wl,--pdb=" + strPdb
                    + "' 2>&1", &rcExit);
    ASSERT_EQ(rcExit, 0);

    /* The linker writes a PDB reference ("RSDS"): not for this reader. */
    RTDBGMOD hMod;
    EXPECT_EQ(openCvOverPe(Dir.path("d.dll"), &hMod), VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);

    /* Where objdump says the CodeView record lies. */
    std::string const strOut = runShellCommand("x86_64-w64-mingw32-objdump -p '" + Dir.path("d.dll") + "'");
    std::istringstream Stream(strOut);
    std::string strLine;
    unsigned long uType = 0, cb = 0, uRva = 0, off = 0;
    bool fFound = false;
    // The type is printed in decimal and the size, address and file offset in hexadecimal. All
    // four must convert and the type must be 2; other lines of the output fail to match and are
    // passed over.
    while (!fFound && std::getline(Stream, strLine))
        fFound = sscanf(strLine.c_str(), " %lu CodeView %lx %lx %lx", &uType, &cb, &uRva, &off) == 4 && uType == 2;
    ASSERT_TRUE(fFound) << strOut;

    /* NB09 data in its place: a symbol in the image's second segment and an absolute one. */
    Bytes Pubs;
    // There is no segment map in these data, so number 2 is used directly as the container index
    // of an image segment.
    Pubs.raw(cvPub32(2, 0x10, "cv_in_seg")).raw(cvPub32(0, 0x77, "cv_abs"));
    Bytes const Cv = cvData({ { 0x120, 1, cvModule("d") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) } });
    // The data are written over the old record without touching the debug directory, whose size
    // field stays as it was. They may be shorter than the record but not longer, or they would
    // overwrite what comes next in the image.
    ASSERT_LE(Cv.size(), cb);
    Bytes Dll = dwarftest::readFileBytes(Dir.path("d.dll"));
    ASSERT_LE(off + cb, Dll.size());
    std::copy(Cv.begin(), Cv.end(), Dll.begin() + off);
    ASSERT_TRUE(writeFileBytes(Dir.path("cv.dll"), Dll));

    ASSERT_EQ(openCvOverPe(Dir.path("cv.dll"), &hMod), VINF_SUCCESS);
    RTLDRMOD hLdr;
    // A second, independent loader handle serves to count the segments, so that the expected
    // number comes from the loader and not from the module under test. The callback has no
    // captures and gets the counter through its user pointer.
    ASSERT_EQ(RTLdrOpen(Dir.path("cv.dll").c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdr), VINF_SUCCESS);
    unsigned cSegs = 0;
    EXPECT_EQ(RTLdrEnumSegments(hLdr, [](RTLDRMOD, PCRTLDRSEGMENT, void *pv) { ++*(unsigned *)pv; return VINF_SUCCESS; },
                                &cSegs), VINF_SUCCESS);
    EXPECT_EQ(RTLdrClose(hLdr), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), cSegs);
    expectSymbol(hMod, "cv_in_seg", 2, 0x10, 0);
    expectSymbol(hMod, "cv_abs", RTDBGSEGIDX_ABS, 0x77, 0);
    // The end of the last segment, as in the tests with made-up images.
    EXPECT_EQ(RTDbgModImageSize(hMod), RTDbgModSegmentRva(hMod, cSegs - 1) + RTDbgModSegmentSize(hMod, cSegs - 1));
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}


/*********************************************************************************************************************************
*   Cost of crafted counts                                                                                                       *
*********************************************************************************************************************************/

namespace
{

/** Milliseconds since @a Start. */
int64_t msSince(ThreadCpuClock::time_point Start)
{
    // Start must come from the same clock. The cast drops fractions of a millisecond, so the
    // limits below compare whole milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - Start).count();
}

} /* namespace */

// First checks which lines each section gets when the table is out of order, then that a huge
// section number does not cost time. The two belong together, as a simple way to reach the right
// order is one walk of the table per section number.
TEST(DbgModCodeView, CoffSectionNumbersDoNotMultiplyTheWalk)
{
    /* Section-defining statics take their lines by ascending section number, each under the
       file symbol before it, whatever their order in the table. */
    Bytes Syms;
    // Section 2 stands first in the table but must be served last. The two statics of section 1
    // take three lines in table order, 0x100 and 0x104 for the first and 0x108 for the second, and
    // 0x10c is left for section 2. Five symbols with one auxiliary record each give the count of
    // 10.
    Syms.raw(coffSym(".file", 0, -2, 0, 0x67, 1)).raw(coffAuxText("two.c"))
        .raw(coffSym(".text2", 0, 2, 0, 3, 1)).raw(coffAuxSection(1))
        .raw(coffSym(".file", 0, -2, 0, 0x67, 1)).raw(coffAuxText("one.c"))
        .raw(coffSym(".text", 0, 1, 0, 3, 1)).raw(coffAuxSection(2))
        .raw(coffSym(".text1b", 0, 1, 0, 3, 1)).raw(coffAuxSection(1));
    {
        CvImage Img;
        Img.aSegments.push_back({ ".text", 0, 0x10000 });
        Img.addRecord(RTLDRDEBUGINFOTYPE_COFF,
                      coffDebugInfo(Bytes(), 0, Bytes(), Syms, 10, { { 0x100, 1 }, { 0x104, 2 }, { 0x108, 3 }, { 0x10c, 4 } }));
        RTDBGMOD hMod;
        ASSERT_EQ(openCvModule(&Img, NULL, &hMod), VINF_SUCCESS);
        struct { uint32_t uRva; const char *pszFile; uint32_t uLine; } const aExpect[] = {
            { 0x100, "one.c", 1 }, { 0x104, "one.c", 2 }, { 0x108, "one.c", 3 }, { 0x10c, "two.c", 4 } };
        EXPECT_EQ(RTDbgModLineCount(hMod), 4u);
        for (auto const &E : aExpect)
        {
            RTDBGLINE Line;
            ASSERT_EQ(RTDbgModLineByAddr(hMod, RTDBGSEGIDX_RVA, E.uRva, NULL, &Line), VINF_SUCCESS) << E.uRva;
            EXPECT_STREQ(Line.szFilename, E.pszFile) << E.uRva;
            EXPECT_EQ(Line.uLineNo, E.uLine) << E.uRva;
        }
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }

    /* 40,000 symbols and one static claiming section 32767, with a line left over: the table is
       not walked once per section number up to it (720 KB took seconds). */
    Bytes Many;
    for (unsigned i = 0; i < 40000; i++)
        Many.raw(coffSym("x", 0, 0, 0, 0, 0));
    // Its auxiliary record claims no lines, so the single line entry is never used up and a walk
    // that stops when the lines run out would go on to the highest section number.
    Many.raw(coffSym(".big", 0, 32767, 0, 3, 1)).raw(coffAuxSection(0));
    CvImage Img;
    Img.aSegments.push_back({ ".text", 0, 0x10000 });
    Img.addRecord(RTLDRDEBUGINFOTYPE_COFF, coffDebugInfo(Bytes(), 0, Bytes(), Many, 40002, { { 0x100, 1 } }));
    auto const Start = ThreadCpuClock::now();
    RTDBGMOD hMod;
    ASSERT_EQ(openCvModule(&Img, NULL, &hMod), VINF_SUCCESS);
    EXPECT_LT(msSince(Start), 1000);
    // The left-over line belongs to no section and is not stored.
    EXPECT_EQ(RTDbgModLineCount(hMod), 0u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

// Small input can name the same bytes again and again and so demand work far beyond its size. In
// both cases the single references are valid, so checking ranges alone would not stop them.
TEST(DbgModCodeView, RepeatedOffsetsDoNotRereadData)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::vector<SegDesc> aDescs(1);
    aDescs[0].cb = 0x100000;

    /* A source module whose one file lists 8,000 line blocks that are all the same block of
       8,000 pairs (80 KB): refused as damaged instead of adding 64 million lines. */
    {
        // The product is 64 million pairs, while both counts fit the 16-bit fields that hold them.
        uint32_t const cRefs = 8000, cPairs = 8000;
        Bytes Src;
        Src.u16(1).u16(0).u32(8);                       /* one file at offset 8, no segment ranges */
        // The file header and file entry head take 8 + 4 bytes. Each reference adds 4 bytes of
        // offset and 8 bytes of range, and the name adds its length byte and three characters.
        // That gives 12 + 96000 + 4 = 96016.
        uint32_t const offBlock = 8 + 4 + 12 * cRefs + 1 + 3;
        Src.u16(cRefs).u16(0);
        for (uint32_t i = 0; i < cRefs; i++)
            Src.u32(offBlock);
        for (uint32_t i = 0; i < cRefs; i++)
            Src.u32(0).u32(0x100000);
        Src.u8(3).u8('a').u8('.').u8('c');
        Src.u16(1).u16(cPairs);
        for (uint32_t i = 0; i < cPairs; i++)
            Src.u32(i * 4);
        for (uint32_t i = 0; i < cPairs; i++)
            Src.u16(i + 1);
        // Guards the hand-made arithmetic: with a wrong block offset the data would be refused for
        // that reason, and the test would pass without reaching the repeated blocks.
        ASSERT_EQ(Src.size(), offBlock + 4 + 6 * cPairs);
        auto const Start = ThreadCpuClock::now();
        RTDBGMOD hMod;
        EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x127, 1, Src },
                                                { 0x12d, 0xffff, cvSegMap(aDescs, 1) } }), &hMod), VERR_CV_BAD_FORMAT);
        EXPECT_LT(msSince(Start), 1000);
    }

    /* 20,000 directory entries naming one global-symbol subsection of 5,000 records (80 KB):
       refused instead of walking it 20,000 times. */
    {
        Bytes Recs;
        for (unsigned i = 0; i < 5000; i++)
        {
            char szName[16];
            snprintf(szName, sizeof(szName), "s%u", i);
            // Names and addresses are distinct, so one walk of the subsection alone would add
            // 5,000 symbols without duplicates.
            Recs.raw(cvPub32(1, i * 4, szName));
        }
        Bytes const Glob = cvGlobalSyms(Recs);
        Bytes const Map = cvSegMap(aDescs, 1);
        Bytes Mod = cvModule("m");
        uint32_t const cRepeats = 20000;
        Bytes Cv;
        Cv.insert(Cv.end(), { 'N', 'B', '0', '9' });
        Cv.u32(0);
        uint32_t const offMod = (uint32_t)Cv.size();
        Cv.raw(Mod);
        // Pads to a multiple of four before the map, so alignment is no ground for refusal.
        while (Cv.size() & 3)
            Cv.u8(0);
        uint32_t const offMap = (uint32_t)Cv.size();
        Cv.raw(Map);
        uint32_t const offGlob = (uint32_t)Cv.size();
        Cv.raw(Glob);
        uint32_t const offDir = (uint32_t)Cv.size();
        // The count is the module entry, the repeats and the map entry, 20,002 in all. The
        // repeated entries carry the same offset and size, and each of them lies within the data.
        Cv.u16(16).u16(12).u32(2 + cRepeats).u32(0).u32(0);
        Cv.u16(0x120).u16(1).u32(offMod).u32(Mod.size());
        for (uint32_t i = 0; i < cRepeats; i++)
            Cv.u16(0x129).u16(0xffff).u32(offGlob).u32(Glob.size());
        Cv.u16(0x12d).u16(0xffff).u32(offMap).u32(Map.size());
        for (unsigned i = 0; i < 4; i++)
            Cv[4 + i] = (uint8_t)(offDir >> (i * 8));
        auto const Start = ThreadCpuClock::now();
        RTDBGMOD hMod;
        EXPECT_EQ(openTrailerFile(Dir, Cv, &hMod), VERR_CV_BAD_FORMAT);
        EXPECT_LT(msSince(Start), 1000);
    }
}

// A file name is looked up once per line block, so a long string could cost its full length every
// time: 40,000 * 500,000 characters are 20 billion steps. The last block shows that unusable names
// before it do not stop the reading.
TEST(DbgModCodeView, C13BlocksNamingALongStringCostLittle)
{
    /* 40,000 line blocks naming a file of 500,000 characters (1 MB): the name is not measured,
       checked and entered whole for every block; lines of a short name are kept. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::vector<SegDesc> aDescs(1);
    aDescs[0].cb = 0x10000;
    Bytes Strings;
    Strings.u8(0);
    Strings.insert(Strings.end(), 500000, 'a');
    Strings.u8(0);
    uint32_t const offShort = (uint32_t)Strings.size();
    Strings.str("ok.c");
    Bytes Chksums;
    // Two entries of 8 bytes. The one at offset 0 names the long string, which starts at 1; the
    // one at offset 8 names "ok.c".
    Chksums.u32(1).u32(0).u32(offShort).u32(0);
    Bytes Lines;
    Lines.u32(0x1000).u16(1).u16(0).u32(0x100);
    // Each block has one line and is 12 + 8 = 20 bytes long. The addresses differ, so a stored
    // line would not be hidden behind another at the same place.
    for (unsigned i = 0; i < 40000; i++)
        Lines.u32(0).u32(1).u32(20).u32(i).u32(1);
    Lines.u32(8).u32(1).u32(20).u32(0x10).u32(3);
    Bytes Subs;
    Subs.raw(c13Sub(0xf2, Lines)).raw(c13Sub(0xf3, Strings)).raw(c13Sub(0xf4, Chksums));
    auto const Start = ThreadCpuClock::now();
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x124, 1, c13Block(Subs) },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, 1) } }), &hMod), VINF_SUCCESS);
    EXPECT_LT(msSince(Start), 1000);
    // Only the block with the short name left a line; those with the long name are left out
    // without an error.
    EXPECT_EQ(RTDbgModLineCount(hMod), 1u);
    expectLine(hMod, 0, 0x1010, "ok.c", 3);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModCodeView, ManySegmentMapDescriptors)
{
    /* A 16:16 map of 50,000 descriptors (1 MB) in descending frame order, two sharing each
       address: the segments come in address order without a search per segment. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    uint32_t const cDescs = 50000;
    std::vector<SegDesc> aDescs(cDescs);
    for (uint32_t i = 0; i < cDescs; i++)
    {
        aDescs[i].fFlags = 0x100;
        // Integer division gives two neighbours the same frame: descriptors 0 and 1 get 0x10 +
        // 24999, the last two get 0x10. The values stay below 65536, so the cast loses nothing.
        aDescs[i].iFrame = (uint16_t)(0x10 + (cDescs - 1 - i) / 2);
        // The odd descriptor of each pair is the larger one. Its 0x10 bytes reach exactly to the
        // next frame, so the merged segments lie without gaps.
        aDescs[i].cb     = i & 1 ? 0x10 : 0x8;
    }
    Bytes Pubs;
    Pubs.raw(cvPub32(1, 0x4, "first")).raw(cvPub32(3, 0x4, "next"));
    auto const Start = ThreadCpuClock::now();
    RTDBGMOD hMod;
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
                                            { 0x12d, 0xffff, cvSegMap(aDescs, cDescs) } }), &hMod), VINF_SUCCESS);
    EXPECT_LT(msSince(Start), 1000);
    // Each pair with a common address becomes one segment, 25,000 in all. Segment 1 therefore
    // starts one frame, 0x10 bytes, after the lowest.
    ASSERT_EQ(RTDbgModSegmentCount(hMod), cDescs / 2);
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 1, &Seg), VINF_SUCCESS);
    EXPECT_EQ(Seg.uRva, 0x10u);
    EXPECT_EQ(Seg.cb, 0x10u);
    /* Descriptors 1 and 2 lie at the highest frame, 3 and 4 at the next lower one. */
    expectSymbol(hMod, "first", cDescs / 2 - 1, 0x4, 0);
    expectSymbol(hMod, "next", cDescs / 2 - 2, 0x4, 0);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModCodeView, DirectoryOrderCostsLittleToSort)
{
    /* 65,536 directory entries (786 KB) whose keys make halving-gap insertion sorting quadratic:
       the small keys at odd places, the large ones at even places, each half ascending. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    uint32_t const cEnts = 65536;
    Bytes Cv;
    Cv.insert(Cv.end(), { 'N', 'B', '0', '9' });
    // The directory follows the signature and this offset at once; no subsection data are present.
    Cv.u32(8);
    Cv.u16(16).u16(12).u32(cEnts).u32(0).u32(0);
    for (uint32_t i = 0; i < cEnts; i++)
    {
        // Even places get module number 0xffff, which sorts to the end, and odd places get modules
        // 1 to 32768. The numbers fit 16 bits, with i / 2 at most 32767.
        if (i & 1)
            Cv.u16(0x120).u16(i / 2 + 1);
        else
            Cv.u16(i / 2).u16(0xffff);
        Cv.u32(0).u32(0);
    }
    auto const Start = ThreadCpuClock::now();
    RTDBGMOD hMod;
    EXPECT_EQ(openTrailerFile(Dir, Cv, &hMod), VERR_CV_BAD_FORMAT);
    // The time limit is the point of this test. The data are refused in any case, so the status
    // alone would not show a slow sort.
    EXPECT_LT(msSince(Start), 1000);
}

TEST(DbgModCodeView, SymbolsOutsideTheirFrameCostLittleToPlace)
{
    /* A 16:16 map of 65,000 descriptors and 40,000 publics given relative to a descriptor they
       lie outside of (2 MB took two seconds): each is placed by the descriptor whose frame covers its address
       without a search of all descriptors per public. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    uint32_t const cDescs = 65000;
    std::vector<SegDesc> aDescs(cDescs);
    // The common pattern is one 8-byte descriptor per frame, which leaves 8 uncovered bytes behind
    // each. The largest frame is 0x100 + 64999 = 65255 and fits 16 bits. A few descriptors are
    // changed below to make the special cases.
    for (uint32_t i = 0; i < cDescs; i++)
    {
        aDescs[i].fFlags = 0x100;
        aDescs[i].iFrame = (uint16_t)(0x100 + i);
        aDescs[i].cb     = 0x8;
    }
    aDescs[0].iFrame = 0x10;                /* linear 0x100..0x1ff */
    aDescs[0].cb     = 0x100;
    aDescs[1].iFrame = 0x20;                /* linear 0x200..0x207 */
    aDescs[2].iFrame = 0x30;                /* linear 0x300..0x3ff */
    aDescs[2].cb     = 0x100;
    aDescs[3].iFrame = 0x30;                /* linear 0x300..0x37f, the same segment */
    aDescs[3].cb     = 0x80;
    aDescs[cDescs - 1].iFrame = 0x3f;       /* empty, at 0x3ff: the last byte of the one at 0x300 */
    aDescs[cDescs - 1].off    = 0xf;
    aDescs[cDescs - 1].cb     = 0;
    Bytes Pubs;
    // Descriptor 2 starts at linear 0x200 and has 8 bytes. Offsets 0x100 to 0x11f lead to 0x300 to
    // 0x31f, outside it and inside the pair at 0x300, so each of these needs the lookup by
    // address.
    for (uint32_t i = 0; i < 40000; i++)
        Pubs.raw(cvPub32(2, 0x100 + (i % 0x20), "p" + std::to_string(i)));
    // The smaller of two descriptors at one address ends at 0x80. The symbol at 0x90 must be
    // placed by the larger one, so the lookup has to consider both.
    Pubs.raw(cvPub32(4, 0x90, "past-the-smaller"));
    Pubs.raw(cvPub32(1, 0x10, "inside"));
    Pubs.raw(cvPub32(5, 0x0, "last-but-many"));
    // Linear 0x200 + 0x1ff = 0x3ff, where the empty descriptor starts. An empty one covers
    // nothing, so the symbol belongs to the last byte of the segment at 0x300, although the empty
    // descriptor is nearer.
    Pubs.raw(cvPub32(2, 0x1ff, "under-the-empty"));
    auto const Start = ThreadCpuClock::now();
    RTDBGMOD hMod;
    Bytes const Map = cvSegMap(aDescs, cDescs);
    ASSERT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Pubs) },
                                            { 0x12d, 0xffff, Map } }), &hMod), VINF_SUCCESS);
    #ifdef KIVORT_TEST_SANITIZER_ALLOCATOR
    EXPECT_LT(msSince(Start), 10000);       /* the instrumentation makes adding the symbols slower */
#else
    EXPECT_LT(msSince(Start), 1000);
#endif
    /* Segments in address order: descriptor 1 (0x100), 2 (0x200), 3 and 4 (0x300), the last
       (0x3ff), the others. */
    expectSymbol(hMod, "p0", 2, 0x0, 0);
    expectSymbol(hMod, "p31", 2, 0x1f, 0);
    expectSymbol(hMod, "past-the-smaller", 2, 0x90, 0);
    expectSymbol(hMod, "inside", 0, 0x10, 0);
    expectSymbol(hMod, "last-but-many", 4, 0x0, 0);
    expectSymbol(hMod, "under-the-empty", 2, 0xff, 0);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Addresses no descriptor covers (between two, past the larger of one address, between two
       of the many, past the last) are refused. */
    for (uint32_t const off : { 0x10u, 0x200u, 0x20008u, 0xffff0u })
    {
        Bytes Bad;
        Bad.raw(cvPub32(2, off, "nowhere"));
        EXPECT_EQ(openTrailerFile(Dir, cvData({ { 0x120, 1, cvModule("m") }, { 0x12a, 0xffff, cvGlobalSyms(Bad) },
                                                { 0x12d, 0xffff, Map } }), &hMod), VERR_CV_BAD_FORMAT) << off;
    }
}
