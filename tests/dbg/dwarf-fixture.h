/*
 * Test fixtures for the DWARF reader: a stand-in image interpreter that
 * serves sections, segments and symbols from memory (filled from an ELF
 * file the test built, or by hand), a small DWARF byte builder, and the
 * helper that opens a debug module over a stand-in image with the DWARF
 * reader.
 */
#ifndef TESTS_DBG_DWARF_FIXTURE_H
#define TESTS_DBG_DWARF_FIXTURE_H

#include <nelk/dbg.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include <nelk/strcache.h>

#include "internal/dbgmod.h"

#include <elf.h>
#include <stdint.h>
#include <string.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace dwarftest
{

/** A byte string with little-endian and LEB128 appenders. */
struct Bytes : std::vector<uint8_t>
{
    Bytes() = default;
    Bytes(std::initializer_list<uint8_t> l) : std::vector<uint8_t>(l) {}
    Bytes &uN(uint64_t u, unsigned cb)
    {
        for (unsigned i = 0; i < cb; i++)
            push_back((uint8_t)(u >> (i * 8)));
        return *this;
    }
    Bytes &u8(uint64_t u)  { return uN(u, 1); }
    Bytes &u16(uint64_t u) { return uN(u, 2); }
    Bytes &u32(uint64_t u) { return uN(u, 4); }
    Bytes &u64(uint64_t u) { return uN(u, 8); }
    Bytes &uleb(uint64_t u)
    {
        do
        {
            uint8_t b = u & 0x7f;
            u >>= 7;
            push_back(u ? b | 0x80 : b);
        } while (u);
        return *this;
    }
    Bytes &sleb(int64_t s)
    {
        for (;;)
        {
            uint8_t b = s & 0x7f;
            s >>= 7;
            bool const fDone = (s == 0 && !(b & 0x40)) || (s == -1 && (b & 0x40));
            push_back(fDone ? b : b | 0x80);
            if (fDone)
                return *this;
        }
    }
    Bytes &str(const char *psz)
    {
        insert(end(), psz, psz + strlen(psz) + 1);
        return *this;
    }
    Bytes &raw(const Bytes &b)
    {
        insert(end(), b.begin(), b.end());
        return *this;
    }
};

/** One abbreviation declaration. */
inline Bytes abbrevDecl(uint32_t uCode, uint32_t uTag, bool fChildren,
                        std::initializer_list<std::pair<uint32_t, uint32_t>> aAttrs)
{
    Bytes b;
    b.uleb(uCode).uleb(uTag).u8(fChildren ? 1 : 0);
    for (auto const &Pair : aAttrs)
        b.uleb(Pair.first).uleb(Pair.second);
    b.uleb(0).uleb(0);
    return b;
}

/** A 32-bit-format info unit of version 2 to 5 (5 gets the version 5 header layout). */
inline Bytes infoUnit(unsigned uVer, uint32_t offAbbrev, uint8_t cbAddr, const Bytes &Body)
{
    Bytes Hdr;
    Hdr.u16(uVer);
    if (uVer >= 5)
        Hdr.u8(1 /*DW_UT_compile*/).u8(cbAddr).u32(offAbbrev);
    else
        Hdr.u32(offAbbrev).u8(cbAddr);
    Bytes b;
    b.u32(Hdr.size() + Body.size()).raw(Hdr).raw(Body);
    return b;
}

/** The parameters of a line-number program header. */
struct LineHdr
{
    unsigned    uVer = 3;
    uint8_t     cbMinInstr = 1;
    uint8_t     cMaxOps = 1;
    uint8_t     fDefIsStmt = 1;
    int8_t      iLineBase = -5;
    uint8_t     uLineRange = 14;
    uint8_t     uOpcodeBase = 13;
    std::vector<std::string> aIncDirs;
    std::vector<std::pair<std::string, uint32_t>> aFiles;
};

/** A 32-bit-format line-number program. */
inline Bytes lineProgram(const LineHdr &Hdr, const Bytes &Program)
{
    static const uint8_t s_abStdLens[] = { 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1 };
    Bytes After;
    After.u8(Hdr.cbMinInstr);
    if (Hdr.uVer >= 4)
        After.u8(Hdr.cMaxOps);
    After.u8(Hdr.fDefIsStmt).u8((uint8_t)Hdr.iLineBase).u8(Hdr.uLineRange).u8(Hdr.uOpcodeBase);
    for (unsigned i = 1; i < Hdr.uOpcodeBase; i++)
        After.u8(i <= sizeof(s_abStdLens) ? s_abStdLens[i - 1] : 1);
    for (auto const &Dir : Hdr.aIncDirs)
        After.str(Dir.c_str());
    After.u8(0);
    for (auto const &File : Hdr.aFiles)
        After.str(File.first.c_str()).uleb(File.second).uleb(0).uleb(0);
    After.u8(0);
    Bytes Unit;
    Unit.u16(Hdr.uVer).u32(After.size()).raw(After).raw(Program);
    Bytes b;
    b.u32(Unit.size()).raw(Unit);
    return b;
}

struct FakeSection
{
    std::string strName;
    Bytes       abData;
};

struct FakeSegment
{
    std::string strName;
    uint64_t    uRva;       /* NIL_RTLDRADDR: none */
    uint64_t    cb;
};

struct FakeSymbol
{
    std::string strName;
    uint64_t    uValue;     /* relative to the enumeration's base address */
};

/** The stand-in image: what its interpreter reports. */
struct FakeImage
{
    std::vector<FakeSection> aSections;
    std::vector<FakeSegment> aSegments;
    std::vector<FakeSymbol>  aSymbols;
    /** Counts of outstanding mappings and of all mappings made. */
    int         cMapped = 0;
    int         cMapCalls = 0;
    /** Status the mapping of a section gives (for failure tests). */
    int         rcMap = VINF_SUCCESS;
    /** Report this file offset for every section instead of its index. */
    bool        fNegativeOffsets = false;
    /** Link addresses are RVAs plus this (a kernel linked at a high address). */
    uint64_t    uLinkBase = 0;
    /** The segments report link addresses this far above their RVAs (a linked image). */
    uint64_t    uSegLinkShift = 0;
    /** Called whenever the reader has an address placed (to look at the reader mid-way). */
    std::function<void()> fnOnPlaceAddress;

    void addSection(const char *pszName, const Bytes &ab) { aSections.push_back({ pszName, ab }); }
    FakeSection *section(const char *pszName)
    {
        for (auto &Sect : aSections)
            if (Sect.strName == pszName)
                return &Sect;
        return NULL;
    }
};

static inline FakeImage *fakeOf(PRTDBGMODINT pMod) { return (FakeImage *)pMod->pvImgPriv; }

static DECLCALLBACK(int) fakeImgTryOpen(PRTDBGMODINT, RTLDRARCH) { return VERR_NOT_SUPPORTED; }
static DECLCALLBACK(int) fakeImgClose(PRTDBGMODINT pMod) { pMod->pvImgPriv = NULL; return VINF_SUCCESS; }

static DECLCALLBACK(int) fakeImgEnumDbgInfo(PRTDBGMODINT pMod, PFNRTLDRENUMDBG pfnCallback, void *pvUser)
{
    FakeImage *pImg = fakeOf(pMod);
    for (size_t i = 0; i < pImg->aSections.size(); i++)
    {
        RTLDRDEBUGINFO Info;
        memset(&Info, 0, sizeof(Info));
        Info.enmType            = RTLDRDEBUGINFOTYPE_DWARF;
        Info.iDbgInfo           = (uint32_t)i;
        Info.offFile            = pImg->fNegativeOffsets ? -1 : (RTFOFF)(i << 20);
        Info.LinkAddress        = NIL_RTLDRADDR;
        Info.cb                 = pImg->aSections[i].abData.size();
        Info.u.Dwarf.pszSection = pImg->aSections[i].strName.c_str();
        int rc = pfnCallback(NIL_RTLDRMOD, &Info, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

/**
 * Reports stand-in segments as image segments (also for the CodeView
 * fixture), with link addresses @a uLinkShift above their RVAs.
 */
inline int enumFakeSegments(const std::vector<FakeSegment> &aSegments, PFNRTLDRENUMSEGS pfnCallback, void *pvUser,
                            uint64_t uLinkShift = 0)
{
    for (auto const &Seg : aSegments)
    {
        RTLDRSEGMENT LdrSeg;
        memset(&LdrSeg, 0, sizeof(LdrSeg));
        LdrSeg.pszName     = Seg.strName.c_str();
        LdrSeg.cchName     = (uint32_t)Seg.strName.size();
        LdrSeg.cb          = Seg.cb;
        LdrSeg.LinkAddress = Seg.uRva != NIL_RTLDRADDR ? Seg.uRva + uLinkShift : NIL_RTLDRADDR;
        LdrSeg.offFile     = -1;
        LdrSeg.RVA         = Seg.uRva;
        LdrSeg.cbMapped    = Seg.uRva != NIL_RTLDRADDR ? Seg.cb : NIL_RTLDRADDR;
        int rc = pfnCallback(NIL_RTLDRMOD, &LdrSeg, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

/** The end of the highest stand-in segment with an RVA: the image size. */
inline RTLDRADDR fakeSegmentsEnd(const std::vector<FakeSegment> &aSegments)
{
    RTLDRADDR cb = 0;
    for (auto const &Seg : aSegments)
        if (Seg.uRva != NIL_RTLDRADDR && Seg.uRva + Seg.cb > cb)
            cb = Seg.uRva + Seg.cb;
    return cb;
}

static DECLCALLBACK(int) fakeImgEnumSegments(PRTDBGMODINT pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser)
{
    return enumFakeSegments(fakeOf(pMod)->aSegments, pfnCallback, pvUser, fakeOf(pMod)->uSegLinkShift);
}

static DECLCALLBACK(int) fakeImgEnumSymbols(PRTDBGMODINT pMod, uint32_t fFlags, RTLDRADDR BaseAddress,
                                            PFNRTLDRENUMSYMS pfnCallback, void *pvUser)
{
    RT_NOREF(fFlags);
    unsigned i = 0;
    for (auto const &Sym : fakeOf(pMod)->aSymbols)
    {
        int rc = pfnCallback(NIL_RTLDRMOD, Sym.strName.c_str(), i++, BaseAddress + Sym.uValue, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

static DECLCALLBACK(RTLDRADDR) fakeImgImageSize(PRTDBGMODINT pMod)
{
    return fakeSegmentsEnd(fakeOf(pMod)->aSegments);
}

static DECLCALLBACK(int) fakeImgRvaToSegOffset(PRTDBGMODINT pMod, RTLDRADDR Rva, uint32_t *piSeg, PRTLDRADDR poffSeg)
{
    if (fakeOf(pMod)->fnOnPlaceAddress)
        fakeOf(pMod)->fnOnPlaceAddress();
    auto const &aSegs = fakeOf(pMod)->aSegments;
    for (size_t i = 0; i < aSegs.size(); i++)
        if (aSegs[i].uRva != NIL_RTLDRADDR && Rva >= aSegs[i].uRva && Rva - aSegs[i].uRva < aSegs[i].cb)
        {
            *piSeg   = (uint32_t)i;
            *poffSeg = Rva - aSegs[i].uRva;
            return VINF_SUCCESS;
        }
    return VERR_LDR_INVALID_RVA;
}

static DECLCALLBACK(int) fakeImgLinkToSegOffset(PRTDBGMODINT pMod, RTLDRADDR Addr, uint32_t *piSeg, PRTLDRADDR poffSeg)
{
    uint64_t const uLinkBase = fakeOf(pMod)->uLinkBase;
    if (Addr < uLinkBase)
        return VERR_LDR_INVALID_LINK_ADDRESS;
    return fakeImgRvaToSegOffset(pMod, Addr - uLinkBase, piSeg, poffSeg);
}

static DECLCALLBACK(int) fakeImgMapPart(PRTDBGMODINT pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb, void const **ppvMap)
{
    FakeImage *pImg = fakeOf(pMod);
    pImg->cMapCalls++;
    if (RT_FAILURE(pImg->rcMap))
        return pImg->rcMap;
    if (iDbgInfo >= pImg->aSections.size() || off != (RTFOFF)((uint64_t)iDbgInfo << 20)
        || cb != pImg->aSections[iDbgInfo].abData.size())
        return VERR_INVALID_PARAMETER;
    /* An exact-size copy, so that reads past the end show under the address sanitizer. */
    void *pv = RTMemAlloc(cb ? cb : 1);
    if (!pv)
        return VERR_NO_MEMORY;
    if (cb)
        memcpy(pv, pImg->aSections[iDbgInfo].abData.data(), cb);
    *ppvMap = pv;
    pImg->cMapped++;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) fakeImgUnmapPart(PRTDBGMODINT pMod, size_t cb, void const **ppvMap)
{
    RT_NOREF(cb);
    RTMemFree((void *)*ppvMap);
    *ppvMap = NULL;
    fakeOf(pMod)->cMapped--;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) fakeImgReadAt(PRTDBGMODINT, uint32_t, RTFOFF, void *, size_t) { return VERR_NOT_SUPPORTED; }
static DECLCALLBACK(RTLDRFMT) fakeImgGetFormat(PRTDBGMODINT) { return RTLDRFMT_ELF; }
static DECLCALLBACK(RTLDRARCH) fakeImgGetArch(PRTDBGMODINT) { return RTLDRARCH_AMD64; }
static DECLCALLBACK(int) fakeImgQueryProp(PRTDBGMODINT, RTLDRPROP, void *, size_t) { return VERR_NOT_FOUND; }

static const RTDBGMODIMGOPS g_FakeImgOps =
{
    RTDBGMODIMGOPS_MAGIC, 0, "fake",
    fakeImgTryOpen, fakeImgClose, fakeImgEnumDbgInfo, fakeImgEnumSegments, fakeImgEnumSymbols, fakeImgImageSize,
    fakeImgLinkToSegOffset, fakeImgRvaToSegOffset, fakeImgMapPart, fakeImgUnmapPart, fakeImgReadAt,
    fakeImgGetFormat, fakeImgGetArch, fakeImgQueryProp,
    RTDBGMODIMGOPS_MAGIC
};

/**
 * Opens a debug module over the stand-in image with the DWARF reader; the
 * status of the reader's open is returned and the module is released on
 * failure.  @a pszImage names the image file (the reader looks at it); a
 * separate debug file and the image file in use may be given too.
 */
inline int openDwarfModule(FakeImage *pImg, RTDBGMOD *phMod, const char *pszImage = "fake.so",
                           const char *pszDbgFile = NULL, const char *pszImgFileUsed = NULL)
{
    *phMod = NIL_RTDBGMOD;
    RTDBGMOD hMod;
    int rc = RTDbgModCreate(&hMod, pszImage, 0, 0);
    if (RT_FAILURE(rc))
        return rc;
    if (pszDbgFile)
        hMod->pszDbgFile = RTStrCacheEnter(g_hDbgModStrCache, pszDbgFile);
    if (pszImgFileUsed)
        hMod->pszImgFile = RTStrCacheEnter(g_hDbgModStrCache, pszImgFileUsed);
    /* Swap the container the creation installed for the DWARF reader over the stand-in image. */
    hMod->pDbgVt->pfnClose(hMod);
    hMod->pDbgVt    = NULL;
    hMod->pvDbgPriv = NULL;
    hMod->pImgVt    = &g_FakeImgOps;
    hMod->pvImgPriv = pImg;
    RTDBGMODREGDBG Node = { NULL, &g_rtDbgModVtDbgDwarf, 0 };
    rc = rtDbgModAdoptDbg(hMod, &Node, RTLDRARCH_WHATEVER);
    if (RT_FAILURE(rc))
    {
        RTDbgModRelease(hMod);
        return rc;
    }
    *phMod = hMod;
    return rc;
}

/** Reads a whole file. */
inline Bytes readFileBytes(const std::string &strPath)
{
    std::ifstream File(strPath, std::ios::binary);
    std::stringstream Stream;
    Stream << File.rdbuf();
    std::string const str = Stream.str();
    Bytes b;
    b.assign(str.begin(), str.end());
    return b;
}

/**
 * Fills a stand-in image from a 64-bit little-endian ELF file: the
 * ".debug_*" sections, one segment per allocated section (addresses are
 * RVAs for an object linked at 0), and the defined symbols of the symbol table.
 */
inline bool fakeImageFromElf(const std::string &strPath, FakeImage *pImg)
{
    Bytes const ab = readFileBytes(strPath);
    if (ab.size() < sizeof(Elf64_Ehdr))
        return false;
    Elf64_Ehdr Ehdr;
    memcpy(&Ehdr, ab.data(), sizeof(Ehdr));
    if (memcmp(Ehdr.e_ident, ELFMAG, SELFMAG) || Ehdr.e_ident[EI_CLASS] != ELFCLASS64
        || Ehdr.e_shentsize != sizeof(Elf64_Shdr) || Ehdr.e_shoff + (uint64_t)Ehdr.e_shnum * sizeof(Elf64_Shdr) > ab.size())
        return false;
    std::vector<Elf64_Shdr> aShdrs(Ehdr.e_shnum);
    memcpy(aShdrs.data(), &ab[Ehdr.e_shoff], Ehdr.e_shnum * sizeof(Elf64_Shdr));
    if (Ehdr.e_shstrndx >= Ehdr.e_shnum)
        return false;
    Elf64_Shdr const &StrTab = aShdrs[Ehdr.e_shstrndx];
    auto name = [&](uint32_t off) { return std::string((const char *)&ab[StrTab.sh_offset + off]); };
    for (auto const &Shdr : aShdrs)
    {
        std::string const strName = name(Shdr.sh_name);
        if (!strName.compare(0, 7, ".debug_") && Shdr.sh_type != SHT_NOBITS)
        {
            if (Shdr.sh_offset + Shdr.sh_size > ab.size())
                return false;
            pImg->aSections.push_back({ strName, Bytes() });
            pImg->aSections.back().abData.assign(ab.begin() + Shdr.sh_offset, ab.begin() + Shdr.sh_offset + Shdr.sh_size);
        }
        else if ((Shdr.sh_flags & SHF_ALLOC) && Shdr.sh_size)
            pImg->aSegments.push_back({ strName, Shdr.sh_addr, Shdr.sh_size });
        else if (Shdr.sh_type == SHT_SYMTAB && Shdr.sh_link < aShdrs.size())
        {
            Elf64_Shdr const &SymStr = aShdrs[Shdr.sh_link];
            for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= Shdr.sh_size; off += sizeof(Elf64_Sym))
            {
                Elf64_Sym Sym;
                memcpy(&Sym, &ab[Shdr.sh_offset + off], sizeof(Sym));
                if (Sym.st_shndx == SHN_UNDEF || Sym.st_shndx >= SHN_LORESERVE || !Sym.st_name)
                    continue;
                if (ELF64_ST_TYPE(Sym.st_info) == STT_SECTION || ELF64_ST_TYPE(Sym.st_info) == STT_FILE)
                    continue;
                pImg->aSymbols.push_back({ std::string((const char *)&ab[SymStr.sh_offset + Sym.st_name]), Sym.st_value });
            }
        }
    }
    return true;
}

} /* namespace dwarftest */

#endif /* TESTS_DBG_DWARF_FIXTURE_H */
