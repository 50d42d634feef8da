/*
 * Test fixtures for the CodeView reader: builders for CodeView data (the
 * NB09/NB11 directory, subsections, symbol records, segment maps, C13
 * blocks), .DBG files and COFF debug information; a stand-in image
 * interpreter that serves debug records, segments and file bytes from
 * memory; and the helpers that open a debug module with the CodeView reader
 * over such an image or over a debug file.
 */
#ifndef TESTS_DBG_CV_FIXTURE_H
#define TESTS_DBG_CV_FIXTURE_H

#include "dwarf-fixture.h"

#include <nelk/strcache.h>

#include <stdio.h>

namespace cvtest
{

using dwarftest::Bytes;

/** One subsection of CodeView data. */
struct SubSect
{
    uint16_t    uType;
    uint16_t    iMod;
    Bytes       abData;
};

/**
 * CodeView data: the 8-byte header with @a pszSig, the subsections, then a
 * directory of the later generations (16-byte header) listing them in the
 * given order.
 */
inline Bytes cvData(const std::vector<SubSect> &aSubs, const char *pszSig = "NB09")
{
    Bytes b;
    b.insert(b.end(), pszSig, pszSig + 4);
    b.u32(0); /* directory offset, patched below */
    std::vector<uint32_t> aOffs;
    for (auto const &Sub : aSubs)
    {
        aOffs.push_back((uint32_t)b.size());
        b.raw(Sub.abData);
        while (b.size() & 3)
            b.u8(0);
    }
    uint32_t const offDir = (uint32_t)b.size();
    b.u16(16).u16(12).u32(aSubs.size()).u32(0).u32(0);
    for (size_t i = 0; i < aSubs.size(); i++)
        b.u16(aSubs[i].uType).u16(aSubs[i].iMod).u32(aOffs[i]).u32(aSubs[i].abData.size());
    for (unsigned i = 0; i < 4; i++)
        b[4 + i] = (uint8_t)(offDir >> (i * 8));
    return b;
}

/** A module subsection (0x120) with the "CV" style (or @a uStyle) and no segments. */
inline Bytes cvModule(const char *pszName, uint16_t uStyle = 0x5643)
{
    Bytes b;
    b.u16(0).u16(0).u16(0).u16(uStyle).u8(strlen(pszName));
    b.insert(b.end(), pszName, pszName + strlen(pszName));
    return b;
}

/** Appends the 2-byte length to a record body that starts with its type. */
inline Bytes cvRecord(const Bytes &Body)
{
    Bytes b;
    b.u16(Body.size()).raw(Body);
    return b;
}

/** A 32-bit public symbol of the CodeView 4 layout (0x203): offset, segment, type, length-prefixed name. */
inline Bytes cvPub32(uint16_t iSeg, uint32_t off, const std::string &strName)
{
    Bytes Body;
    Body.u16(0x203).u32(off).u16(iSeg).u16(0).u8(strName.size());
    Body.insert(Body.end(), strName.begin(), strName.end());
    return cvRecord(Body);
}

/** A 32-bit procedure of the CodeView 4 layout (0x205), code length @a cbProc. */
inline Bytes cvProc32V4(uint16_t iSeg, uint32_t off, uint32_t cbProc, const char *pszName)
{
    Bytes Body;
    Body.u16(0x205).u32(0).u32(0).u32(0).u32(cbProc).u32(0).u32(0).u32(off).u16(iSeg).u16(0).u8(0)
        .u8(strlen(pszName));
    Body.insert(Body.end(), pszName, pszName + strlen(pszName));
    return cvRecord(Body);
}

/** A C13 public symbol (0x110e): flags, offset, segment, NUL-terminated name. */
inline Bytes cvPubC13(uint16_t iSeg, uint32_t off, const char *pszName)
{
    Bytes Body;
    Body.u16(0x110e).u32(0).u32(off).u16(iSeg).str(pszName);
    return cvRecord(Body);
}

/** A C13 procedure (0x1110): code length at 16, offset at 32, segment at 36, name at 39. */
inline Bytes cvProcC13(uint16_t iSeg, uint32_t off, uint32_t cbProc, const char *pszName)
{
    Bytes Body;
    Body.u16(0x1110).u32(0).u32(0).u32(0).u32(cbProc).u32(0).u32(0).u32(0).u32(off).u16(iSeg).u8(0).str(pszName);
    return cvRecord(Body);
}

/** A symbol block (0x125) of CodeView 4 records (signature 1). */
inline Bytes cvSymBlock(const Bytes &Records)
{
    Bytes b;
    b.u32(1).raw(Records);
    return b;
}

/** A global-symbol subsection (0x129/0x12a) with no hash tables. */
inline Bytes cvGlobalSyms(const Bytes &Records)
{
    Bytes b;
    b.u16(0).u16(0).u32(Records.size()).u32(0).u32(0).raw(Records);
    return b;
}

/** One C13 subsection: type, size, data padded to 4 bytes. */
inline Bytes c13Sub(uint32_t uType, const Bytes &Data)
{
    Bytes b;
    b.u32(uType).u32(Data.size()).raw(Data);
    while (b.size() & 3)
        b.u8(0);
    return b;
}

/** A C13 symbol block (signature 4) holding the given subsections. */
inline Bytes c13Block(const Bytes &Subs)
{
    Bytes b;
    b.u32(4).raw(Subs);
    return b;
}

/** A segment-map descriptor. */
struct SegDesc
{
    uint16_t fFlags = 0, iOverlay = 0, iGroup = 0, iFrame = 0, offName = 0xffff, offClass = 0xffff;
    uint32_t off = 0, cb = 0;
};

/** A segment map (0x12d). */
inline Bytes cvSegMap(const std::vector<SegDesc> &aDescs, uint16_t cLogSegs)
{
    Bytes b;
    b.u16(aDescs.size()).u16(cLogSegs);
    for (auto const &D : aDescs)
        b.u16(D.fFlags).u16(D.iOverlay).u16(D.iGroup).u16(D.iFrame).u16(D.offName).u16(D.offClass).u32(D.off).u32(D.cb);
    return b;
}

/** Appends the 8-byte CodeView trailer that points back at data of @a cbCv bytes before it. */
inline void appendTrailer(Bytes &File, uint32_t cbCv)
{
    File.insert(File.end(), { 'N', 'B', '0', '9' });
    File.u32(cbCv + 8);
}

/** A .DBG section header. */
struct DbgSection
{
    const char *pszName;
    uint32_t    uRva, cbVirt, fFlags;
};

/** One debug-directory entry of a .DBG file: type 1 COFF, 2 CodeView. */
struct DbgDirEnt
{
    uint32_t    uType;
    Bytes       abData;
};

/** A .DBG file: header, section headers, no exported names, debug directory, then the data. */
inline Bytes dbgFile(uint16_t uMachine, uint32_t cbImage, const std::vector<DbgSection> &aSects,
                     const std::vector<DbgDirEnt> &aDir, uint32_t uAlign = 0x1000)
{
    Bytes b;
    b.u16(0x4944).u16(0).u16(uMachine).u16(0).u32(0).u32(0).u32(0x400000).u32(cbImage).u32(aSects.size()).u32(0)
     .u32(aDir.size() * 28).u32(uAlign).u32(0).u32(0);
    for (auto const &S : aSects)
    {
        char szName[8] = {0};
        memcpy(szName, S.pszName, strnlen(S.pszName, 8));
        b.insert(b.end(), szName, szName + 8);
        b.u32(S.cbVirt).u32(S.uRva).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).u32(S.fFlags);
    }
    uint32_t offData = (uint32_t)(b.size() + aDir.size() * 28);
    for (auto const &E : aDir)
    {
        b.u32(0).u32(0).u16(0).u16(0).u32(E.uType).u32(E.abData.size()).u32(0).u32(offData);
        offData += (uint32_t)E.abData.size();
    }
    for (auto const &E : aDir)
        b.raw(E.abData);
    return b;
}

/** Writes bytes to a file; false on failure. */
inline bool writeFileBytes(const std::string &strPath, const Bytes &ab)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    bool const fOk = fwrite(ab.data(), 1, ab.size(), pFile) == ab.size();
    return fclose(pFile) == 0 && fOk;
}


/*
 * The stand-in image: a file image in memory with debug records pointing
 * into it, segments and a format.
 */
struct CvRecord
{
    RTLDRDEBUGINFOTYPE  enmType;
    uint32_t            off;
    uint32_t            cb;
    const char         *pszExtFile;
};

struct CvImage
{
    Bytes                   abFile;
    std::vector<CvRecord>   aRecords;
    std::vector<dwarftest::FakeSegment> aSegments;
    RTLDRFMT                enmFormat = RTLDRFMT_PE;
    /** The record-index hints the reads were made with. */
    std::vector<uint32_t>   aReadHints;

    /** Appends data to the file image and records it as a debug record. */
    void addRecord(RTLDRDEBUGINFOTYPE enmType, const Bytes &ab, const char *pszExtFile = NULL)
    {
        while (abFile.size() & 15)
            abFile.u8(0xcc);
        aRecords.push_back({ enmType, (uint32_t)abFile.size(), (uint32_t)ab.size(), pszExtFile });
        abFile.raw(ab);
    }
};

static inline CvImage *cvImgOf(PRTDBGMODINT pMod) { return (CvImage *)pMod->pvImgPriv; }

static DECLCALLBACK(int) cvImgTryOpen(PRTDBGMODINT, RTLDRARCH) { return VERR_NOT_SUPPORTED; }
static DECLCALLBACK(int) cvImgClose(PRTDBGMODINT pMod) { pMod->pvImgPriv = NULL; return VINF_SUCCESS; }

static DECLCALLBACK(int) cvImgEnumDbgInfo(PRTDBGMODINT pMod, PFNRTLDRENUMDBG pfnCallback, void *pvUser)
{
    CvImage *pImg = cvImgOf(pMod);
    for (size_t i = 0; i < pImg->aRecords.size(); i++)
    {
        RTLDRDEBUGINFO Info;
        memset(&Info, 0, sizeof(Info));
        Info.enmType     = pImg->aRecords[i].enmType;
        Info.iDbgInfo    = (uint32_t)i;
        Info.offFile     = pImg->aRecords[i].off;
        Info.LinkAddress = NIL_RTLDRADDR;
        Info.cb          = pImg->aRecords[i].cb;
        Info.pszExtFile  = pImg->aRecords[i].pszExtFile;
        int rc = pfnCallback(NIL_RTLDRMOD, &Info, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) cvImgEnumSegments(PRTDBGMODINT pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser)
{
    return dwarftest::enumFakeSegments(cvImgOf(pMod)->aSegments, pfnCallback, pvUser);
}

static DECLCALLBACK(int) cvImgEnumSymbols(PRTDBGMODINT, uint32_t, RTLDRADDR, PFNRTLDRENUMSYMS, void *)
{
    return VINF_SUCCESS;
}

static DECLCALLBACK(RTLDRADDR) cvImgImageSize(PRTDBGMODINT pMod)
{
    return dwarftest::fakeSegmentsEnd(cvImgOf(pMod)->aSegments);
}

static DECLCALLBACK(int) cvImgLinkToSegOffset(PRTDBGMODINT, RTLDRADDR, uint32_t *, PRTLDRADDR)
{
    return VERR_LDR_INVALID_RVA;
}

static DECLCALLBACK(int) cvImgMapPart(PRTDBGMODINT, uint32_t, RTFOFF, size_t, void const **) { return VERR_NOT_SUPPORTED; }
static DECLCALLBACK(int) cvImgUnmapPart(PRTDBGMODINT, size_t, void const **) { return VERR_NOT_SUPPORTED; }

static DECLCALLBACK(int) cvImgReadAt(PRTDBGMODINT pMod, uint32_t iDbgInfoHint, RTFOFF off, void *pvBuf, size_t cb)
{
    CvImage *pImg = cvImgOf(pMod);
    pImg->aReadHints.push_back(iDbgInfoHint);
    if (off < 0 || (uint64_t)off > pImg->abFile.size() || cb > pImg->abFile.size() - (uint64_t)off)
        return VERR_EOF;
    memcpy(pvBuf, &pImg->abFile[(size_t)off], cb);
    return VINF_SUCCESS;
}

static DECLCALLBACK(RTLDRFMT) cvImgGetFormat(PRTDBGMODINT pMod) { return cvImgOf(pMod)->enmFormat; }
static DECLCALLBACK(RTLDRARCH) cvImgGetArch(PRTDBGMODINT) { return RTLDRARCH_AMD64; }
static DECLCALLBACK(int) cvImgQueryProp(PRTDBGMODINT, RTLDRPROP, void *, size_t) { return VERR_NOT_FOUND; }

static const RTDBGMODIMGOPS g_CvImgOps =
{
    RTDBGMODIMGOPS_MAGIC, 0, "cvfake",
    cvImgTryOpen, cvImgClose, cvImgEnumDbgInfo, cvImgEnumSegments, cvImgEnumSymbols, cvImgImageSize,
    cvImgLinkToSegOffset, cvImgLinkToSegOffset, cvImgMapPart, cvImgUnmapPart, cvImgReadAt,
    cvImgGetFormat, cvImgGetArch, cvImgQueryProp,
    RTDBGMODIMGOPS_MAGIC
};

/** A new module without debug interpreter (the container the creation installs is closed). */
inline int bareModule(const char *pszName, RTDBGMOD *phMod)
{
    int rc = RTDbgModCreate(phMod, pszName, 0, 0);
    if (RT_FAILURE(rc))
        return rc;
    (*phMod)->pDbgVt->pfnClose(*phMod);
    (*phMod)->pDbgVt    = NULL;
    (*phMod)->pvDbgPriv = NULL;
    return rc;
}

/** Asks the CodeView reader to open @a hMod; hands it out on success, releases it on failure. */
inline int adoptCodeView(RTDBGMOD hMod, RTLDRARCH enmArch, RTDBGMOD *phMod)
{
    RTDBGMODREGDBG Node = { NULL, &g_rtDbgModVtDbgCodeView, 0 };
    int rc = rtDbgModAdoptDbg(hMod, &Node, enmArch);
    if (RT_FAILURE(rc))
    {
        RTDbgModRelease(hMod);
        return rc;
    }
    *phMod = hMod;
    return rc;
}

/**
 * Opens a debug module with the CodeView reader over the stand-in image
 * @a pImg (may be null) and/or the debug file @a pszDbgFile (may be null).
 * The status of the reader's open is returned; the module is released on
 * failure.
 */
inline int openCvModule(CvImage *pImg, const char *pszDbgFile, RTDBGMOD *phMod,
                        RTLDRARCH enmArch = RTLDRARCH_WHATEVER, const char *pszName = "cvtest")
{
    *phMod = NIL_RTDBGMOD;
    RTDBGMOD hMod;
    int rc = bareModule(pszName, &hMod);
    if (RT_FAILURE(rc))
        return rc;
    if (pImg)
    {
        hMod->pImgVt    = &g_CvImgOps;
        hMod->pvImgPriv = pImg;
    }
    if (pszDbgFile)
        hMod->pszDbgFile = RTStrCacheEnter(g_hDbgModStrCache, pszDbgFile);
    return adoptCodeView(hMod, enmArch, phMod);
}

} /* namespace cvtest */

#endif /* TESTS_DBG_CV_FIXTURE_H */
