/*
 * Tests of the PE debug directory and the image properties: the CodeView
 * entry the mingw-w64 linker writes for --build-id (checked against
 * objdump), hand-made directories with every entry kind (COFF, CodeView
 * with NB10 and RSDS records, miscellaneous entries with Latin-1 and UTF-16
 * names, skipped and unknown entries, failing reads), and the properties
 * (time stamp, signature presence and bytes, with osslsigncode's signature
 * where the tool exists, enforced integrity, imported modules); damaged
 * images give statuses.
 */
#include <gtest/gtest.h>

#include "pe-rich.h"

#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "common/ldr/ldrPE.h"

#include <sstream>
#include <utility>
#include <string.h>
#include <string>
#include <vector>

using namespace peimg;
using perich::Env;
using perich::Opened;

namespace
{

/** One debug-information record as the callback saw it. */
struct DbgRec
{
    // The copy's pszExtFile is always NULL; the name lives in strExtFile instead.
    RTLDRDEBUGINFO Info;
    // Kept apart from the string because "no name" and "an empty name" are different results, and
    // tests check for both.
    bool fExtFile;
    std::string strExtFile;
};

// Callback for RTLdrEnumDbgInfo. pvUser must point to a vector of DbgRec, and each call appends
// one record. It returns success every time, so the walk is never ended from here.
DECLCALLBACK(int) collectDbg(RTLDRMOD hMod, PCRTLDRDEBUGINFO pDbgInfo, void *pvUser)
{
    (void)hMod;
    DbgRec Rec;
    Rec.Info = *pDbgInfo;
    Rec.fExtFile = pDbgInfo->pszExtFile != NULL;
    Rec.strExtFile = pDbgInfo->pszExtFile ? pDbgInfo->pszExtFile : "";
    // The name was copied above. Clearing the pointer keeps stored records from referring to
    // memory they do not own.
    Rec.Info.pszExtFile = NULL;
    ((std::vector<DbgRec> *)pvUser)->push_back(Rec);
    return VINF_SUCCESS;
}

// Runs the enumeration and returns whatever was collected. The status is checked with EXPECT, not
// ASSERT, so the records also come back when rcExpect is a failure. That matters for directories
// where one entry fails and the others are still reported.
std::vector<DbgRec> enumDbg(RTLDRMOD hMod, const void *pvBits = NULL, int rcExpect = VINF_SUCCESS)
{
    std::vector<DbgRec> aRecs;
    EXPECT_EQ(RTLdrEnumDbgInfo(hMod, pvBits, collectDbg, &aRecs), rcExpect);
    return aRecs;
}

/** One hand-made debug-directory entry and its data. */
struct DbgEntry
{
    // Directory entry type as stored in the image. The tests use 1 for COFF, 2 for CodeView, 4 for
    // miscellaneous and 16 as a type without special handling.
    uint32_t uType;
    Bytes abData;
    // Fixed stamp and version, so a test can tell values taken from the entry from values taken
    // from the image headers.
    uint32_t uTimestamp = 0x11223344;
    uint16_t uMajor = 3, uMinor = 7;
    /** Where the data is: 0 = in the image (link address and file offset), 1 = file offset only, 2 = in the headers. */
    int iWhere = 0;
    /** SizeOfData to write instead of the data's size (0: the data's size). */
    uint32_t cbOverride = 0;
};

// The caller chooses the size, so the terminator can be left out or included: ("RSDS", 4) is a
// bare signature, while ("f.dbg", 6) carries its zero byte.
Bytes bytesOf(const char *psz, size_t cb) { return Bytes((const uint8_t *)psz, (const uint8_t *)psz + cb); }

// Builds a PDB 7.0 record: signature at 0, UUID bytes 0xa0 to 0xaf at 4, age at 20, name from 24.
// A non-zero cbTotal forces the exact size, cutting or zero-padding the record. With 24 there is
// room for neither a name nor its terminator.
Bytes cvRsds(uint32_t uAge, const char *pszName, size_t cbTotal = 0)
{
    Bytes ab = bytesOf("RSDS", 4);
    for (uint8_t i = 0; i < 16; i++)
        ab.push_back((uint8_t)(0xa0 + i));
    // The vector holds 20 bytes here and has to grow before the age can be written at offset 20.
    ab.resize(24);
    put32(ab, 20, uAge);
    for (const char *p = pszName; *p; p++)
        ab.push_back((uint8_t)*p);
    if (cbTotal)
        ab.resize(cbTotal, 0);
    else
        ab.push_back(0);
    return ab;
}

// Builds a PDB 2.0 record: signature, offset, time stamp and age in 16 bytes, then the
// zero-terminated name. The tests expect a name to be reported only when the offset is zero.
Bytes cvNb10(uint32_t uOffset, uint32_t uTimestamp, uint32_t uAge, const char *pszName)
{
    Bytes ab = bytesOf("NB10", 4);
    ab.resize(16);
    put32(ab, 4, uOffset);
    put32(ab, 8, uTimestamp);
    put32(ab, 12, uAge);
    for (const char *p = pszName; *p; p++)
        ab.push_back((uint8_t)*p);
    ab.push_back(0);
    return ab;
}

// Builds a miscellaneous record: data type at 0, total length at 4, Unicode flag at 8, name from
// 12. The length counts the header, so "f.dbg" with its terminator gives 18. cbLengthAdjust makes
// the field disagree with the real size, for example 22 with an adjustment of 4.
Bytes miscName(const Bytes &abName, bool fUnicode, uint32_t uDataType = 1, int cbLengthAdjust = 0)
{
    Bytes ab(12 + abName.size(), 0);
    memcpy(&ab[12], abName.data(), abName.size());
    put32(ab, 0, uDataType);
    put32(ab, 4, (uint32_t)((int)ab.size() + cbLengthAdjust));
    ab[8] = fUnicode;
    return ab;
}

// Writes each code unit low byte first and adds a two-byte terminator. Surrogates are not checked
// for pairs, which lets tests build names that cannot be converted.
Bytes utf16(const std::u16string &str)
{
    Bytes ab;
    for (char16_t wc : str)
    {
        ab.push_back((uint8_t)wc);
        ab.push_back((uint8_t)(wc >> 8));
    }
    ab.push_back(0);
    ab.push_back(0);
    return ab;
}

/**
 * Writes a debug directory with the entries into the zeroed 768-byte block of
 * the test DLL (directory first, data behind it) and points directory 6 at it.
 */
Bytes withDebugDir(const Bytes &abBase, const std::vector<DbgEntry> &aEntries, uint32_t cbDirExtra = 0)
{
    // Works on a copy, so the shared base image stays unchanged for other tests.
    Bytes ab(abBase);
    Layout L(ab);
    size_t const offBlock = findLoadCfgBlock(ab);
    EXPECT_NE(offBlock, 0u);
    memset(&ab[offBlock], 0, 768);
    uint32_t const uBlockRva = fileOffsetToRva(ab, offBlock);
    // Each directory entry takes 28 bytes. With eight entries and 20 extra bytes the data starts
    // 244 bytes into the block.
    size_t offData = offBlock + aEntries.size() * 28 + cbDirExtra;
    for (size_t i = 0; i < aEntries.size(); i++)
    {
        DbgEntry const &E = aEntries[i];
        size_t const offEntry = offBlock + i * 28;
        // Rounds the file offset up to a multiple of 4, for example 241 to 244.
        offData = (offData + 3) & ~(size_t)3;
        memcpy(&ab.at(offData), E.abData.data(), E.abData.size());
        put32(ab, offEntry + 4, E.uTimestamp);
        put16(ab, offEntry + 8, E.uMajor);
        put16(ab, offEntry + 10, E.uMinor);
        put32(ab, offEntry + 12, E.uType);
        // Offset 16 is the data size, 20 the link address and 24 the file offset.
        put32(ab, offEntry + 16, E.cbOverride ? E.cbOverride : (uint32_t)E.abData.size());
        // The data sits as far from the block's start in memory as in the file, so the same
        // distance gives its link address. Data that is not in the image (iWhere 1 or 2) gets
        // address zero.
        put32(ab, offEntry + 20, E.iWhere == 0 ? uBlockRva + (uint32_t)(offData - offBlock) : 0);
        // For iWhere 2 the entry points at 0x40, inside the headers, although the data itself was
        // still copied into the block.
        put32(ab, offEntry + 24, E.iWhere == 2 ? 0x40 : (uint32_t)offData);
        offData += E.abData.size();
    }
    // The directory, the extra bytes and all data have to fit in the 768 bytes cleared above.
    EXPECT_LE(offData, offBlock + 768);
    put32(ab, L.dir(6), uBlockRva);
    // The size includes the extra bytes, so it need not be a multiple of 28.
    put32(ab, L.dir(6) + 4, (uint32_t)(aEntries.size() * 28 + cbDirExtra));
    return ab;
}

/** Parses objdump's CodeView line: "(format RSDS signature <32 hex> age <n> pdb <name>)". */
bool objdumpCodeView(const std::string &strObjdump, const std::string &strPath, Bytes &abUuid, uint32_t &uAge,
                     uint32_t &cbData, uint32_t &uRva, uint32_t &offFile)
{
    std::istringstream In(perich::runCommand(strObjdump + " -p '" + strPath + "'"));
    std::string strLine;
    bool fEntry = false, fFormat = false;
    while (std::getline(In, strLine))
    {
        unsigned uType, a, b, c;
        char szKind[64], szSig[64];
        // Matches a row of the directory listing: type number, type name, then size, link address
        // and file offset in hexadecimal. Only type 2 is taken. The width 63 leaves room for the
        // terminator in the 64-byte buffers.
        if (sscanf(strLine.c_str(), " %u %63s %x %x %x", &uType, szKind, &a, &b, &c) == 5 && uType == 2)
        {
            cbData = a; uRva = b; offFile = c;
            fEntry = true;
        }
        else if (sscanf(strLine.c_str(), "(format RSDS signature %63s age %u", szSig, &a) == 2 && strlen(szSig) == 32)
        {
            abUuid.clear();
            for (unsigned i = 0; i < 16; i++)
            {
                // "%2x" reads at most two digits, so each pass converts one byte of the 32-digit
                // string.
                unsigned uByte;
                sscanf(&szSig[i * 2], "%2x", &uByte);
                abUuid.push_back((uint8_t)uByte);
            }
            /* objdump prints it as a GUID: the first three fields as little-endian numbers. */
            std::swap(abUuid[0], abUuid[3]);
            // Together the swaps turn printed digits 00112233 4455 6677 into the stored bytes 33
            // 22 11 00 55 44 77 66. The last eight bytes are already in stored order.
            std::swap(abUuid[1], abUuid[2]);
            std::swap(abUuid[4], abUuid[5]);
            std::swap(abUuid[6], abUuid[7]);
            uAge = a;
            fFormat = true;
        }
    }
    // The output arguments are complete only if both the directory row and the signature line were
    // found.
    return fEntry && fFormat;
}

} /* namespace */


// Takes objdump's reading of the same file as the reference and compares it with the loader's
// records, for a 64-bit and a 32-bit image.
TEST(LdrPeDebug, LinkerCodeViewEntry)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (perich::RichImages const *pImgs : { &Env::s_a64, &Env::s_a32 })
    {
        Bytes abUuid;
        uint32_t uAge = 0, cbData = 0, uRva = 0, offFile = 0;
        if (!objdumpCodeView(pImgs->pszObjdump, pImgs->strRichPath, abUuid, uAge, cbData, uRva, offFile))
            GTEST_SKIP() << "objdump of binutils-mingw-w64 is needed";
        Opened Img(pImgs->abRich);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        // The handle is viewed as the PE loader's internal structure to reach the caching function
        // and the image size.
        PRTLDRMODPE pPe = (PRTLDRMODPE)Img.hMod;

        /* Straight from the file, then from the cached bits, then from caller bits: the same. */
        std::vector<DbgRec> const aFromFile = enumDbg(Img.hMod);
        // Caching has to come after the first enumeration, or that one would no longer test
        // reading from the file.
        ASSERT_EQ(rtldrPeCacheBits(pPe), VINF_SUCCESS);
        std::vector<DbgRec> const aFromCache = enumDbg(Img.hMod);
        // The laid-out image needs cbImage bytes, which can differ from the size of the file.
        Bytes abBits(pPe->cbImage);
        ASSERT_EQ(RTLdrGetBits(Img.hMod, abBits.data(), pPe->uImageBase, NULL, NULL), VINF_SUCCESS);
        std::vector<DbgRec> const aFromBits = enumDbg(Img.hMod, abBits.data());
        for (auto const *paRecs : { &aFromFile, &aFromCache, &aFromBits })
        {
            ASSERT_EQ(paRecs->size(), 1u);
            DbgRec const &R = (*paRecs)[0];
            // The 25 bytes are the 24-byte record header and a lone terminator. That is why the
            // name is expected to be present but empty.
            EXPECT_EQ(R.Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_PDB70);      /* 25 bytes: a name of none */
            EXPECT_EQ(R.Info.iDbgInfo, 0u);
            EXPECT_EQ(R.Info.offFile, (RTFOFF)offFile);
            EXPECT_EQ(R.Info.LinkAddress, uRva);
            EXPECT_EQ(R.Info.cb, cbData);
            EXPECT_TRUE(R.fExtFile);
            EXPECT_EQ(R.strExtFile, "");
            EXPECT_EQ(R.Info.u.Pdb70.cbImage, pPe->cbImage);
            EXPECT_EQ(R.Info.u.Pdb70.uAge, uAge);
            // Compares raw bytes, which is why objdumpCodeView puts the GUID fields back into
            // stored order.
            EXPECT_EQ(memcmp(&R.Info.u.Pdb70.Uuid, abUuid.data(), 16), 0);
        }
    }

    /* An image without a debug directory reports nothing. */
    Opened Img(Env::s_a64.abBase);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    EXPECT_TRUE(enumDbg(Img.hMod).empty());
}


// Spreads 16 entries over two images and joins the records again, so that a record's index equals
// its position in aEntries. The expectations further down rely on this numbering.
TEST(LdrPeDebug, EntryKinds)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Bytes const &abBase = Images::s_abDll64;
    // The time stamp is 4 bytes into the COFF file header. It is the expected value for entry 9.
    uint32_t const uImageTimestamp = get32(abBase, Layout(abBase).offFileHdr + 4);

    std::vector<DbgEntry> aEntries(16);
    // Exactly 24 bytes: the signature is valid but no name can follow, so plain CodeView without a
    // file name is expected.
    aEntries[0].uType = 2;  aEntries[0].abData = cvRsds(5, "", 24);                       /* CodeView, no name room */
    aEntries[1].uType = 2;  aEntries[1].abData = cvRsds(9, "C:\\build\\out\\x.pdb");       /* PDB 7.0 */
    // The byte 0xe9 is Latin-1 and must come back as the UTF-8 pair 0xc3 0xa9.
    aEntries[2].uType = 2;  aEntries[2].abData = cvNb10(0, 0x5566, 3, "D:\\o\\caf\xe9.pdb"); /* PDB 2.0, Latin-1 */
    // The non-zero offset makes this a plain CodeView record, and its name is not reported.
    aEntries[3].uType = 2;  aEntries[3].abData = cvNb10(0x40, 0x5566, 3, "x.pdb");        /* NB10 with an offset */
    // This entry has no link address and a file offset inside the headers, so it is skipped.
    aEntries[4].uType = 2;  aEntries[4].abData = cvRsds(1, "in-headers.pdb"); aEntries[4].iWhere = 2;
    aEntries[5].uType = 2;  aEntries[5].abData = bytesOf("RSD", 3);                        /* below 4 bytes */
    aEntries[6].uType = 1;  aEntries[6].abData = Bytes(32, 0x11);                          /* COFF */
    aEntries[7].uType = 4;  aEntries[7].abData = miscName(bytesOf("sub\\img.dbg", 12), false);
    aEntries[8].uType = 4;  aEntries[8].abData = miscName(utf16(u"dir\\\u00fcber\u4e2d.dbg"), true);
    // Only the file offset is set, so the data has to be read from the file.
    aEntries[9].uType = 4;  aEntries[9].abData = miscName(bytesOf("f.dbg", 6), false); aEntries[9].iWhere = 1;
    // The bare 12-byte header has no room for a name, and the entry is expected as type OTHER.
    aEntries[10].uType = 4; aEntries[10].abData = Bytes(12, 0);                            /* MISC of 12 bytes */
    aEntries[11].uType = 4; aEntries[11].abData = miscName(bytesOf("f.dbg", 6), false, 2); /* not an exe name */
    // The length field says 22 while the entry has 18 bytes. The type is still reported, but not
    // the name.
    aEntries[12].uType = 4; aEntries[12].abData = miscName(bytesOf("f.dbg", 6), false, 1, 4); /* Length differs */
    aEntries[13].uType = 16; aEntries[13].abData = Bytes(8, 0x22);                         /* another type */
    // The escape ends at 'x', which is not a hexadecimal digit, so the string holds the single
    // unit 0xd800 followed by 'x'.
    aEntries[14].uType = 4; aEntries[14].abData = miscName(utf16(u"bad\xd800x"), true);    /* lone surrogate */
    aEntries[15].uType = 2; aEntries[15].abData = cvRsds(2, "gone.pdb"); aEntries[15].iWhere = 1;
    aEntries[15].cbOverride = 0;
    /* Two images of eight entries each (the block has room for that). */
    Bytes const ab1 = withDebugDir(abBase, std::vector<DbgEntry>(aEntries.begin(), aEntries.begin() + 8), 20);
    // Not const, because the last entry's file offset is patched below.
    Bytes ab2 = withDebugDir(abBase, std::vector<DbgEntry>(aEntries.begin() + 8, aEntries.end()));
    /* Entry 15's data lies beyond the file: its read fails. */
    size_t const offDir2 = findLoadCfgBlock(abBase);
    // Entry 15 is number 7 of the second image, and its file offset field is at 24. The record has
    // 33 bytes (24, eight letters and a terminator), but only 8 are left before the end of the
    // file.
    put32(ab2, offDir2 + 7 * 28 + 24, (uint32_t)ab2.size() - 8);

    Opened Img(ab1);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    Opened Img2(ab2);
    ASSERT_EQ(Img2.rc, VINF_SUCCESS);
    PRTLDRMODPE pPe = (PRTLDRMODPE)Img.hMod;
    std::vector<DbgRec> aRecs = enumDbg(Img.hMod);     /* 20 trailing bytes in the directory: ignored */
    // Entries 14 and 15 both fail. The walk goes on after the first failure, and the later status,
    // VERR_EOF, is the one returned.
    for (DbgRec R : enumDbg(Img2.hMod, NULL, VERR_EOF))
    {
        // Shifts the second image's indexes from 0 to 7 up to 8 to 15.
        R.Info.iDbgInfo += 8;
        aRecs.push_back(R);
    }
    ASSERT_EQ(aRecs.size(), 14u);      /* entries 4 and 5 skipped */
    std::vector<uint32_t> aIdx;
    for (auto const &R : aRecs)
        aIdx.push_back(R.Info.iDbgInfo);
    // The index is the position in the directory, not a running count of reports, so the skipped
    // entries leave a gap at 4 and 5.
    EXPECT_EQ(aIdx, (std::vector<uint32_t>{ 0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));

    // Finds a record by directory index. The fallback to the first record needs a non-empty
    // vector, which the size assertion above guarantees. A missing index already shows up in the
    // comparison of aIdx.
    auto rec = [&](uint32_t i) -> DbgRec const & { for (auto const &R : aRecs) if (R.Info.iDbgInfo == i) return R; return aRecs[0]; };
    uint32_t const cbImage = pPe->cbImage;

    EXPECT_EQ(rec(0).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW);
    EXPECT_FALSE(rec(0).fExtFile);
    EXPECT_EQ(rec(0).Info.u.Cv.cbImage, cbImage);
    EXPECT_EQ(rec(0).Info.u.Cv.uTimestamp, 0x11223344u);
    EXPECT_EQ(rec(0).Info.u.Cv.uMajorVer, 3u);
    EXPECT_EQ(rec(0).Info.u.Cv.uMinorVer, 7u);
    EXPECT_NE(rec(0).Info.LinkAddress, NIL_RTLDRADDR);
    EXPECT_EQ(rec(0).Info.cb, 24u);

    EXPECT_EQ(rec(1).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_PDB70);
    // The loader turns backslashes in names into forward slashes.
    EXPECT_EQ(rec(1).strExtFile, "C:/build/out/x.pdb");
    EXPECT_EQ(rec(1).Info.u.Pdb70.uAge, 9u);
    EXPECT_EQ(rec(1).Info.u.Pdb70.cbImage, cbImage);
    EXPECT_EQ(((const uint8_t *)&rec(1).Info.u.Pdb70.Uuid)[0], 0xa0);
    EXPECT_EQ(((const uint8_t *)&rec(1).Info.u.Pdb70.Uuid)[15], 0xaf);

    EXPECT_EQ(rec(2).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_PDB20);
    EXPECT_EQ(rec(2).strExtFile, "D:/o/caf\xc3\xa9.pdb");
    EXPECT_EQ(rec(2).Info.u.Pdb20.uTimestamp, 0x5566u);
    EXPECT_EQ(rec(2).Info.u.Pdb20.uAge, 3u);
    EXPECT_EQ(rec(2).Info.u.Pdb20.cbImage, cbImage);

    EXPECT_EQ(rec(3).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW);
    EXPECT_FALSE(rec(3).fExtFile);

    EXPECT_EQ(rec(6).Info.enmType, RTLDRDEBUGINFOTYPE_COFF);
    EXPECT_EQ(rec(6).Info.u.Coff.cbImage, cbImage);
    EXPECT_EQ(rec(6).Info.u.Coff.uTimestamp, 0x11223344u);
    EXPECT_EQ(rec(6).Info.u.Coff.uMajorVer, 3u);
    EXPECT_EQ(rec(6).Info.u.Coff.uMinorVer, 7u);
    EXPECT_FALSE(rec(6).fExtFile);

    EXPECT_EQ(rec(7).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_DBG);
    EXPECT_EQ(rec(7).strExtFile, "sub/img.dbg");
    EXPECT_EQ(rec(7).Info.u.Dbg.uTimestamp, 0x11223344u);
    EXPECT_EQ(rec(7).Info.u.Dbg.cbImage, cbImage);

    EXPECT_EQ(rec(8).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_DBG);
    // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part
    // of the escape before it.
    EXPECT_EQ(rec(8).strExtFile, "dir/\xc3\xbc" "ber\xe4\xb8\xad.dbg");

    /* Without a link address: read from the file, the image's time stamp. */
    EXPECT_EQ(rec(9).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_DBG);
    EXPECT_EQ(rec(9).Info.LinkAddress, NIL_RTLDRADDR);
    // The entry itself holds 0x11223344, so this shows that the stamp came from the file header.
    EXPECT_EQ(rec(9).Info.u.Dbg.uTimestamp, uImageTimestamp);
    EXPECT_EQ(rec(9).strExtFile, "f.dbg");

    EXPECT_EQ(rec(10).Info.enmType, RTLDRDEBUGINFOTYPE_OTHER);
    EXPECT_EQ(rec(11).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_DBG);
    EXPECT_FALSE(rec(11).fExtFile);
    EXPECT_EQ(rec(12).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_DBG);
    EXPECT_FALSE(rec(12).fExtFile);
    EXPECT_EQ(rec(13).Info.enmType, RTLDRDEBUGINFOTYPE_OTHER);
    EXPECT_FALSE(rec(13).fExtFile);
    /* A name that does not convert: reported without it (its status is kept, the last failure wins). */
    EXPECT_EQ(rec(14).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW_DBG);
    EXPECT_FALSE(rec(14).fExtFile);
    /* A read that fails: reported with what is known, its status is the result. */
    EXPECT_EQ(rec(15).Info.enmType, RTLDRDEBUGINFOTYPE_CODEVIEW);
    EXPECT_FALSE(rec(15).fExtFile);
    EXPECT_EQ(rec(15).Info.LinkAddress, NIL_RTLDRADDR);

    /* A callback status ends the walk. */
    struct Stop
    {
        // Counts its calls through pvUser and returns VERR_CANCELLED on the third.
        static DECLCALLBACK(int) cb(RTLDRMOD, PCRTLDRDEBUGINFO, void *pvUser)
        {
            return ++*(unsigned *)pvUser == 3 ? VERR_CANCELLED : VINF_SUCCESS;
        }
    };
    unsigned cCalls = 0;
    EXPECT_EQ(RTLdrEnumDbgInfo(Img.hMod, NULL, Stop::cb, &cCalls), VERR_CANCELLED);
    // The first image has six entries to report, so a count of three shows that the walk stopped
    // early.
    EXPECT_EQ(cCalls, 3u);

    /* Only the conversion failure: its status. */
    std::vector<DbgEntry> aOne(1);
    aOne[0].uType = 4;
    // A low surrogate without a high one before it, followed directly by the terminator.
    aOne[0].abData = miscName(utf16(u"bad\xdc00"), true);
    Opened Img3(withDebugDir(abBase, aOne));
    ASSERT_EQ(Img3.rc, VINF_SUCCESS);
    std::vector<DbgRec> aRecs2;
    int rc = RTLdrEnumDbgInfo(Img3.hMod, NULL, collectDbg, &aRecs2);
    // Any failure status is accepted here; what matters is that the record is still delivered, as
    // checked next.
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    EXPECT_EQ(aRecs2.size(), 1u);
}


TEST(LdrPeProps, TimestampAndImports)
{
    PERICH_SKIP_IF_NO_IMAGES();
    for (perich::RichImages const *pImgs : { &Env::s_a64, &Env::s_a32 })
    {
        Bytes const &ab = pImgs->abRich;
        Layout L(ab);
        Opened Img(ab);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);

        uint32_t u32 = 0;
        uint64_t u64 = 0;
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_TIMESTAMP, &u32, 4), VINF_SUCCESS);
        EXPECT_EQ(u32, get32(ab, L.offFileHdr + 4));
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_TIMESTAMP, &u64, 8), VINF_SUCCESS);
        // The 32-bit stamp is widened, so the upper half of the 8-byte result must be zero.
        EXPECT_EQ(u64, get32(ab, L.offFileHdr + 4));
        // Calls the PE implementation directly with a size of 6, which is neither of the two sizes
        // accepted above. u64 only serves as a valid address for both pointers and is not read
        // afterwards.
        EXPECT_EQ(rtldrPeQueryProp(Img.hMod, RTLDRPROPERTY_TIMESTAMP, NULL, &u64, 6, (size_t *)&u64),
                  VERR_INTERNAL_ERROR_3);
        uint8_t abUuid[16];
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_UUID, abUuid, 16), VERR_NOT_FOUND);

        /* One imported module, named as objdump names it. */
        std::string const strOut = perich::runCommand(std::string(pImgs->pszObjdump) + " -p '" + pImgs->strRichPath + "'");
        size_t const off = strOut.find("DLL Name: ");
        ASSERT_NE(off, std::string::npos);
        // "DLL Name: " has 10 characters. The name runs from there to the end of the line, and it
        // is the first one objdump lists.
        std::string const strDll = strOut.substr(off + 10, strOut.find('\n', off) - off - 10);
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IMPORT_COUNT, &u32, 4), VINF_SUCCESS);
        EXPECT_EQ(u32, 1u);

        char szBuf[64];
        size_t cbRet = 0;
        // The buffer is input as well as output: its first four bytes select the module. It has to
        // be cleared before each query, since the previous answer would otherwise be taken as the
        // index.
        memset(szBuf, 0, sizeof(szBuf));     /* index 0 */
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, NULL, szBuf, sizeof(szBuf), &cbRet), VINF_SUCCESS);
        EXPECT_EQ(std::string(szBuf), strDll);
        EXPECT_EQ(cbRet, strDll.size() + 1);
        memset(szBuf, 0, sizeof(szBuf));
        // A buffer of exactly the name and its terminator is large enough.
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, NULL, szBuf, strDll.size() + 1, &cbRet), VINF_SUCCESS);
        memset(szBuf, 0, sizeof(szBuf));
        // Five bytes hold the index but not the name. The call fails and still reports the size
        // needed.
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, NULL, szBuf, 5, &cbRet), VERR_BUFFER_OVERFLOW);
        EXPECT_EQ(cbRet, strDll.size() + 1);
        // Index 1 is just past the only imported module, so nothing is found and the returned size
        // is zero.
        u32 = 1;
        memcpy(szBuf, &u32, 4);
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, NULL, szBuf, sizeof(szBuf), &cbRet), VERR_NOT_FOUND);
        EXPECT_EQ(cbRet, 0u);

        /* The same through laid-out bits. */
        Bytes abBits(RTLdrSize(Img.hMod));
        ASSERT_EQ(RTLdrGetBits(Img.hMod, abBits.data(), 0x10000000, NULL, NULL), VINF_SUCCESS);
        memset(szBuf, 0, sizeof(szBuf));
        // The bits are passed in, so the name is looked up at its address in the laid-out image.
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, abBits.data(), szBuf, sizeof(szBuf), &cbRet),
                  VINF_SUCCESS);
        EXPECT_EQ(std::string(szBuf), strDll);
    }

    /* No imports. */
    Opened Img(Images::s_abDll64);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    // Preset to a value that cannot be right, so a zero proves that the query wrote the result.
    uint32_t cImports = 99;
    EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IMPORT_COUNT, &cImports, 4), VINF_SUCCESS);
    EXPECT_EQ(cImports, 0u);
}


// Patches the first import descriptor or its name and checks two things: the status of asking for
// module 0 and the number of modules counted.
TEST(LdrPeProps, ImportModuleVariants)
{
    PERICH_SKIP_IF_NO_IMAGES();
    Bytes const &abBase = Env::s_a64.abRich;
    Layout const L(abBase);
    size_t const offDesc = perich::rvaToFileOffset(abBase, get32(abBase, L.dir(1)));
    // In a 20-byte import descriptor the name address is at 12 and the first thunk at 16.
    uint32_t const uName = get32(abBase, offDesc + 12);
    size_t const offName = perich::rvaToFileOffset(abBase, uName);
    uint32_t const cbHeaders = get32(abBase, L.optSizeOfHeaders());

    struct Case
    {
        const char *pszWhat;
        std::function<void(Bytes &)> fnPatch;
        // Expected module count. It can be 1 even when reading the name fails.
        uint32_t cImports;
        int rcName;
        // Expected name, or NULL when the text is not compared.
        const char *pszName;
    };
    // A descriptor with an unusable name still counts. A name address equal to the PE header
    // offset, or a first thunk at the image size (the first address past the end), ends the list
    // instead, giving count 0 and VERR_NOT_FOUND. In the UTF-8 case 0xc3 starts a two-byte
    // sequence that 0x28 cannot continue.
    Case const aCases[] =
    {
        { "12-character name", [&](Bytes &ab) { memcpy(&ab[offName], "kernel32.dll", 13); }, 1, VINF_SUCCESS, "kernel32.dll" },
        { "name in the headers", [&](Bytes &ab) { put32(ab, offDesc + 12, cbHeaders - 0x10); }, 1, VERR_BAD_EXE_FORMAT, NULL },
        { "name at the header offset", [&](Bytes &ab) { put32(ab, offDesc + 12, get32(ab, 0x3c)); }, 0, VERR_NOT_FOUND, NULL },
        { "first thunk beyond the image", [&](Bytes &ab) { put32(ab, offDesc + 16, get32(ab, L.optSizeOfImage())); }, 0, VERR_NOT_FOUND, NULL },
        { "not UTF-8", [&](Bytes &ab) { ab[offName + 1] = 0xc3; ab[offName + 2] = 0x28; }, 1, VERR_INVALID_UTF8_ENCODING, NULL },
        { "second descriptor counted too", [&](Bytes &ab) {
              // Copies the first descriptor over the next slot, which had ended the list. The
              // directory size of 60 then covers three slots of 20 bytes.
              memcpy(&ab[offDesc + 20], &ab[offDesc], 20);
              put32(ab, L.dir(1) + 4, 60); }, 2, VINF_SUCCESS, NULL },
    };
    for (Case const &C : aCases)
    {
        Bytes ab(abBase);
        C.fnPatch(ab);
        Opened Img(ab);
        // Import damage must not stop the image from opening; it may only show up in the queries.
        ASSERT_EQ(Img.rc, VINF_SUCCESS) << C.pszWhat;
        char szBuf[32];
        memset(szBuf, 0, sizeof(szBuf));
        // Preset so that the zero size expected on failure is seen to be written by the call.
        size_t cbRet = 77;
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, NULL, szBuf, sizeof(szBuf), &cbRet), C.rcName)
            << C.pszWhat;
        if (C.pszName)
        {
            EXPECT_STREQ(szBuf, C.pszName);
            EXPECT_EQ(cbRet, strlen(C.pszName) + 1);
            // The buffer now holds the name, and its first bytes would be read as a module index.
            memset(szBuf, 0, sizeof(szBuf));
            EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, NULL, szBuf, 5, &cbRet), VERR_BUFFER_OVERFLOW);
            EXPECT_EQ(cbRet, strlen(C.pszName) + 1);
        }
        else if (C.rcName != VINF_SUCCESS)
        {
            EXPECT_EQ(cbRet, 0u) << C.pszWhat;
        }
        uint32_t cImports = 0;
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IMPORT_COUNT, &cImports, 4), VINF_SUCCESS);
        EXPECT_EQ(cImports, C.cImports) << C.pszWhat;
    }
}


TEST(LdrPeProps, Signature)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    {
        /* Unsigned. */
        Opened Img(Images::s_abDll64);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        uint8_t b = 9, abBuf[10];
        size_t cbRet = 77;
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IS_SIGNED, &b, 1), VINF_SUCCESS);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_SIGNATURE, NULL, abBuf, sizeof(abBuf), &cbRet), VERR_NOT_FOUND);
        b = 9;
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_SIGNATURE_ENFORCED, &b, 1), VINF_SUCCESS);
        EXPECT_EQ(b, 0);
    }
    for (bool fForce : { false, true })
    {
        /* A certificate table with a PKCS #7 entry (hand-made, 0x18 bytes of data after its header). */
        Bytes ab(Images::s_abDll64);
        Layout L(ab);
        uint16_t const fDllChars = get16(ab, L.offOptHdr + 70);
        // Bit 0x80 of the DLL characteristics, at offset 70 of the optional header, asks for
        // enforced integrity. It is set or cleared explicitly, so the result does not depend on
        // the base image.
        put16(ab, L.offOptHdr + 70, fForce ? fDllChars | 0x80 : fDllChars & ~0x80);
        // The entry length 0x20 includes the 8-byte header, which leaves the 0x18 bytes expected
        // below.
        size_t const offTable = appendCertTable(ab, { { 0x20, 0x200, 2 } }, 0x5a);
        Opened Img(ab, RTLDROPEN_F_FOR_DEBUG);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        uint8_t b = 9;
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IS_SIGNED, &b, 1), VINF_SUCCESS);
        EXPECT_EQ(b, 1);
        EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_SIGNATURE_ENFORCED, &b, 1), VINF_SUCCESS);
        EXPECT_EQ(b, fForce ? 1 : 0);
        uint8_t abBuf[64];
        size_t cbRet = 0;
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_SIGNATURE, NULL, abBuf, 10, &cbRet), VERR_BUFFER_OVERFLOW);
        EXPECT_EQ(cbRet, 0x18u);
        EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_SIGNATURE, NULL, abBuf, sizeof(abBuf), &cbRet), VINF_SUCCESS);
        EXPECT_EQ(cbRet, 0x18u);
        // The property returns only the data, so the comparison starts behind the 8-byte entry
        // header.
        EXPECT_EQ(memcmp(abBuf, &ab[offTable + 8], 0x18), 0);
    }
}


TEST(LdrPeProps, SignatureOfSignedImage)
{
    PERICH_SKIP_IF_NO_IMAGES();
    std::string const strDir = Env::s_strDir;
    // Signs the image with a throwaway self-signed certificate, then extracts the signature as the
    // reference. The commands are joined with &&, so a missing tool or any failing step leads to
    // the skip below.
    std::string const strCmd = "cd '" + strDir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout sk.pem -out sc.pem"
        " -subj /CN=sig-test -days 2 >/dev/null 2>&1 && osslsigncode sign -certs sc.pem -key sk.pem -in rich64.dll"
        " -out srich64.dll >/dev/null 2>&1 && osslsigncode extract-signature -in srich64.dll -out srich64.p7 >/dev/null 2>&1";
    if (system(strCmd.c_str()) != 0)
        GTEST_SKIP() << "openssl and osslsigncode are needed for signed images";
    Bytes const abSigned = readFile(strDir + "/srich64.dll");
    Bytes const abSig = readFile(strDir + "/srich64.p7");
    // An empty or tiny extract would let the comparison below succeed without proving anything.
    ASSERT_GT(abSig.size(), 100u);

    Opened Img(abSigned);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    uint8_t b = 0;
    EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IS_SIGNED, &b, 1), VINF_SUCCESS);
    EXPECT_EQ(b, 1);
    size_t cbRet = 0;
    uint8_t abSmall[10];
    // The first call fails on purpose, to learn the size needed for the real buffer.
    EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_SIGNATURE, NULL, abSmall, sizeof(abSmall), &cbRet), VERR_BUFFER_OVERFLOW);
    // Keeps the comparison within the buffer and the later unsigned subtraction from wrapping.
    ASSERT_GE(cbRet, abSig.size());
    Bytes abBuf(cbRet);
    EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_SIGNATURE, NULL, abBuf.data(), abBuf.size(), &cbRet), VINF_SUCCESS);
    /* The table entry is the DER signature, padded to 8 bytes. */
    EXPECT_EQ(memcmp(abBuf.data(), abSig.data(), abSig.size()), 0);
    EXPECT_LT(cbRet - abSig.size(), 8u);
}


// Changes bytes at random in the debug and import data and runs the queries on the result.
// Statuses and contents are not checked, since damaged input may give either success or failure;
// the calls only have to return.
TEST(LdrPeDebug, DamagedImagesGiveStatuses)
{
    PERICH_SKIP_IF_NO_IMAGES();
    std::vector<DbgEntry> aEntries(4);
    aEntries[0].uType = 2; aEntries[0].abData = cvRsds(9, "C:\\x.pdb");
    aEntries[1].uType = 2; aEntries[1].abData = cvNb10(0, 1, 2, "y.pdb");
    aEntries[2].uType = 4; aEntries[2].abData = miscName(utf16(u"z.dbg"), true);
    aEntries[3].uType = 4; aEntries[3].abData = miscName(bytesOf("w.dbg", 6), false);
    if (!Images::s_strSkip.empty())
        GTEST_SKIP() << Images::s_strSkip;
    for (Bytes const *pabBase : { &Env::s_a64.abRich, &Env::s_a32.abRich })
    {
        // The 64-bit round uses the test DLL with the hand-made directory, which covers more
        // record kinds. The 32-bit round keeps the linker's own directory and imports.
        Bytes const abBase = pabBase == &Env::s_a64.abRich ? withDebugDir(Images::s_abDll64, aEntries) : *pabBase;
        Layout L(abBase);
        size_t const offDbg = perich::rvaToFileOffset(abBase, get32(abBase, L.dir(6)));
        size_t const offImp = perich::rvaToFileOffset(abBase, get32(abBase, L.dir(1)));
        std::vector<size_t> aOffsets;
        // 0x140 bytes cover the four entries (112 bytes) and the data placed behind them.
        for (size_t i = 0; i < 0x140 && offDbg + i < abBase.size(); i++)
            aOffsets.push_back(offDbg + i);
        // An import offset of zero is taken as "no imports" and adds no positions.
        for (size_t i = 0; i < 0x60 && offImp && offImp + i < abBase.size(); i++)
            aOffsets.push_back(offImp + i);
        // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
        uint32_t uSeed = 777;
        for (size_t i = 0; i < 1500; i++)
        {
            Bytes ab(abBase);
            for (unsigned k = 0; k < 3; k++)
            {
                // A linear congruential step that wraps at 32 bits. Different bit ranges of the
                // result choose the position, the kind of change and the value.
                uSeed = uSeed * 1103515245 + 12345;
                size_t const off = aOffsets[(uSeed >> 8) % aOffsets.size()];
                static const uint8_t s_abValues[] = { 0x00, 0xff, 0x80, 0x7f, 0x01, 0x10, 0x5c };
                // Either stores one of the listed values or flips a single bit. Up to three bytes
                // change per round, fewer if positions repeat.
                ab[off] = (uSeed >> 4) & 1 ? s_abValues[(uSeed >> 20) % 7] : (uint8_t)(ab[off] ^ (1u << ((uSeed >> 12) & 7)));
            }
            Opened Img(ab);
            // Refusing to open a damaged image is a valid outcome.
            if (RT_FAILURE(Img.rc))
                continue;
            std::vector<DbgRec> aRecs;
            (void)RTLdrEnumDbgInfo(Img.hMod, NULL, collectDbg, &aRecs);
            uint32_t cImports;
            (void)RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IMPORT_COUNT, &cImports, 4);
            // The zeroed buffer asks for module 0.
            char szBuf[32] = { 0 };
            (void)RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IMPORT_MODULE, szBuf, sizeof(szBuf));
            Bytes abBits(RTLdrSize(Img.hMod));
            // Enumerates again from laid-out bits, so the damaged directory is also read by that
            // path. Without a complete layout this step is left out.
            if (RTLdrGetBits(Img.hMod, abBits.data(), 0, NULL, NULL) == VINF_SUCCESS)
                (void)RTLdrEnumDbgInfo(Img.hMod, abBits.data(), collectDbg, &aRecs);
        }
    }
}
