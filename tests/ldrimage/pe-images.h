/*
 * Test material for the image-loader tests: tiny PE32+ and PE32 images built
 * once per program with the mingw-w64 compilers (a DLL of each width and a
 * 64-bit executable, each carrying a zeroed 768-byte block in .rdata marked
 * so that a test can point the load-configuration directory at it), helpers
 * that find the headers in an image's bytes and patch them, and openers
 * that hand a byte copy to RTLdrOpenInMemory or write it to a temporary
 * file for RTLdrOpen.
 */
#ifndef TESTS_LDRIMAGE_PE_IMAGES_H
#define TESTS_LDRIMAGE_PE_IMAGES_H

#include <gtest/gtest.h>

#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>

#include "internal/ldr.h"

#include <fstream>
#include <iterator>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace peimg
{

typedef std::vector<uint8_t> Bytes;

/** The marker in the second word of the load-configuration block. */
constexpr uint32_t kLoadCfgMarker = 0x4c43aa55;

inline Bytes readFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &strPath, const Bytes &ab)
{
    std::ofstream Out(strPath, std::ios::binary | std::ios::trunc);
    Out.write((const char *)ab.data(), (std::streamsize)ab.size());
}

inline uint16_t get16(const Bytes &ab, size_t off) { uint16_t u; memcpy(&u, &ab.at(off + 1) - 1, 2); return u; }
inline uint32_t get32(const Bytes &ab, size_t off) { uint32_t u; memcpy(&u, &ab.at(off + 3) - 3, 4); return u; }
inline void put16(Bytes &ab, size_t off, uint16_t u) { memcpy(&ab.at(off + 1) - 1, &u, 2); }
inline void put32(Bytes &ab, size_t off, uint32_t u) { memcpy(&ab.at(off + 3) - 3, &u, 4); }
inline void put64(Bytes &ab, size_t off, uint64_t u) { memcpy(&ab.at(off + 7) - 7, &u, 8); }

/** Where the headers of an image lie. */
struct Layout
{
    size_t  offNt;          /**< the "PE" signature */
    size_t  offFileHdr;
    size_t  offOptHdr;
    size_t  cbOptHdr;
    bool    fPE32Plus;
    size_t  offDirs;        /**< data directory 0 */
    size_t  offSections;
    unsigned cSections;

    explicit Layout(const Bytes &ab, size_t offNtHdrs = SIZE_MAX)
    {
        offNt       = offNtHdrs != SIZE_MAX ? offNtHdrs : get32(ab, 0x3c);
        offFileHdr  = offNt + 4;
        offOptHdr   = offNt + 24;
        cbOptHdr    = get16(ab, offFileHdr + 16);
        fPE32Plus   = cbOptHdr == 240;
        offDirs     = offOptHdr + (fPE32Plus ? 112 : 96);
        offSections = offOptHdr + cbOptHdr;
        cSections   = get16(ab, offFileHdr + 2);
    }
    size_t dir(unsigned i) const { return offDirs + i * 8; }
    size_t section(unsigned i) const { return offSections + i * 40; }
    /* Optional-header fields at the same offset in both layouts. */
    size_t optSizeOfCode() const { return offOptHdr + 4; }
    size_t optEntry() const { return offOptHdr + 16; }
    size_t optBaseOfCode() const { return offOptHdr + 20; }
    size_t optSectionAlign() const { return offOptHdr + 32; }
    size_t optFileAlign() const { return offOptHdr + 36; }
    size_t optSizeOfImage() const { return offOptHdr + 56; }
    size_t optSizeOfHeaders() const { return offOptHdr + 60; }
    size_t optSubsystem() const { return offOptHdr + 68; }
    size_t optStackReserve() const { return offOptHdr + 72; }
    size_t optNumberOfRvaAndSizes() const { return offOptHdr + (fPE32Plus ? 108 : 92); }
};

/** The RVA of a file offset inside a section's raw data; 0 when none holds it. */
inline uint32_t fileOffsetToRva(const Bytes &ab, size_t off)
{
    Layout L(ab);
    for (unsigned i = 0; i < L.cSections; i++)
    {
        uint32_t const uRva   = get32(ab, L.section(i) + 12);
        uint32_t const cbRaw  = get32(ab, L.section(i) + 16);
        uint32_t const offRaw = get32(ab, L.section(i) + 20);
        if (off >= offRaw && off < (size_t)offRaw + cbRaw)
            return uRva + (uint32_t)(off - offRaw);
    }
    return 0;
}

/** The file offset of the marked load-configuration block. */
inline size_t findLoadCfgBlock(const Bytes &ab)
{
    for (size_t off = 0; off + 8 <= ab.size(); off += 4)
        if (get32(ab, off + 4) == kLoadCfgMarker)
            return off;
    return 0;
}

/**
 * Points the load-configuration directory at the marked block with the given
 * directory size and Size field; returns the block's file offset.
 */
inline size_t setLoadCfg(Bytes &ab, uint32_t cbDir, uint32_t cbSizeField)
{
    Layout L(ab);
    size_t const off = findLoadCfgBlock(ab);
    EXPECT_NE(off, 0u);
    put32(ab, off, cbSizeField);
    put32(ab, off + 4, 0);      /* the marker sits in TimeDateStamp: clear it */
    put32(ab, L.dir(10), fileOffsetToRva(ab, off));
    put32(ab, L.dir(10) + 4, cbDir);
    return off;
}

/** One certificate-table entry: length field, revision, type and filler up to the length. */
struct CertEntry
{
    uint32_t cbLength;
    uint16_t uRevision;
    uint16_t uType;
};

/**
 * Appends a certificate table (each entry padded to 8 bytes) at the next
 * 8-byte boundary and points directory 4 at it; returns the table's offset.
 */
inline size_t appendCertTable(Bytes &ab, const std::vector<CertEntry> &aEntries, uint8_t bFill = 0x30)
{
    Layout L(ab);
    while (ab.size() % 8)
        ab.push_back(0);
    size_t const offTable = ab.size();
    for (const CertEntry &E : aEntries)
    {
        size_t const offEntry = ab.size();
        size_t const cbEntry  = E.cbLength >= 8 ? E.cbLength : 8;
        ab.resize(offEntry + ((cbEntry + 7) & ~(size_t)7), bFill);
        put32(ab, offEntry, E.cbLength);
        put16(ab, offEntry + 4, E.uRevision);
        put16(ab, offEntry + 6, E.uType);
    }
    put32(ab, L.dir(4), (uint32_t)offTable);
    put32(ab, L.dir(4) + 4, (uint32_t)(ab.size() - offTable));
    return offTable;
}

/** Moves the PE headers of an "MZ" image to offset 0, leaving the sections where they are. */
inline Bytes makeBarePeHeader(const Bytes &abImage)
{
    Layout L(abImage);
    Bytes ab(abImage);
    size_t const cbHdrs = L.offSections + 40 * L.cSections - L.offNt;
    memmove(&ab[0], &abImage[L.offNt], cbHdrs);
    memset(&ab[cbHdrs], 0, L.offSections + 40 * L.cSections - cbHdrs);
    return ab;
}

/** Error information with a message buffer of its own. */
struct ErrInfo
{
    RTERRINFO   Core;
    char        szMsg[1024];
    ErrInfo() { RTErrInfoInit(&Core, szMsg, sizeof(szMsg)); }
    PRTERRINFO  get() { return &Core; }
    std::string msg() const { return szMsg; }
};

/** The images, built once per program. */
class Images : public ::testing::Environment
{
public:
    static std::string s_strDir;
    static Bytes s_abDll64, s_abDll32, s_abExe64;
    static std::string s_strSkip;

    void SetUp() override
    {
        char szTemplate[] = "/tmp/ldrimage-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
        std::ofstream(s_strDir + "/img.c")
            << "#include <stdint.h>\n"
               "struct LoadCfgBlock { uint32_t Size; uint32_t Marker; uint8_t ab[760]; };\n"
               "__attribute__((used)) const struct LoadCfgBlock g_LoadCfg = { 0, 0x4c43aa55u, { 0 } };\n"
               "int g_iData = 42;\n"
               "__declspec(dllexport) int add(int a, int b) { return a + b + g_iData; }\n"
               "int __stdcall DllEntry(void *h, unsigned r, void *p) { (void)h; (void)r; (void)p; return 1; }\n"
               "int ExeEntry(void) { return g_iData; }\n";
        std::string const strSrc = s_strDir + "/img.c";
        if (   !build("x86_64-w64-mingw32-gcc -O1 -s -shared -nostdlib -Wl,-e,DllEntry", strSrc, "d64.dll", s_abDll64)
            || !build("i686-w64-mingw32-gcc -O1 -s -shared -nostdlib -Wl,-e,_DllEntry@12", strSrc, "d32.dll", s_abDll32)
            || !build("x86_64-w64-mingw32-gcc -O1 -s -nostdlib -Wl,-e,ExeEntry", strSrc, "e64.exe", s_abExe64))
            s_strSkip = "the mingw-w64 C compilers are needed for the PE test images";
    }

    void TearDown() override
    {
        if (!s_strDir.empty())
            (void)!system(("rm -rf '" + s_strDir + "'").c_str());
    }

    /** A path in the scratch directory. */
    static std::string path(const char *pszName) { return s_strDir + "/" + pszName; }

private:
    static bool build(const std::string &strCmd, const std::string &strSrc, const char *pszOut, Bytes &abOut)
    {
        std::string const strOut = path(pszOut);
        std::string const strFull = strCmd + " -o '" + strOut + "' '" + strSrc + "' 2>/dev/null";
        if (system(strFull.c_str()) != 0)
            return false;
        abOut = readFile(strOut);
        return abOut.size() > 512;
    }
};

inline std::string Images::s_strDir;
inline Bytes Images::s_abDll64, Images::s_abDll32, Images::s_abExe64;
inline std::string Images::s_strSkip;
inline ::testing::Environment * const g_pImagesEnv = ::testing::AddGlobalTestEnvironment(new Images);

#define PEIMG_SKIP_IF_NO_IMAGES() \
    do { if (!peimg::Images::s_strSkip.empty()) GTEST_SKIP() << peimg::Images::s_strSkip; } while (0)

inline DECLCALLBACK(int) copyRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    memcpy(pvBuf, (const uint8_t *)pvUser + off, cb);
    return VINF_SUCCESS;
}

inline DECLCALLBACK(void) freeCopy(void *pvUser)
{
    RTMemFree(pvUser);
}

/** Opens a copy of the bytes through a memory reader, with error information. */
inline int openBytes(const Bytes &ab, uint32_t fFlags, RTLDRARCH enmArch, RTLDRMOD *phMod, PRTERRINFO pErrInfo = NULL)
{
    void *pvCopy = RTMemDup(ab.data(), ab.size());
    if (!pvCopy)
        return VERR_NO_MEMORY;
    PRTLDRREADER pReader = NULL;
    int rc = rtldrMemCreate(&pReader, "test-image", ab.size(), copyRead, freeCopy, pvCopy);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pvCopy);
        return rc;
    }
    rc = RTLdrOpenWithReader(pReader, fFlags, enmArch, phMod, pErrInfo);
    if (RT_FAILURE(rc))
        pReader->pfnDestroy(pReader);
    return rc;
}

/** Opens the bytes and closes the handle again; the open's status. */
inline int openStatus(const Bytes &ab, uint32_t fFlags = 0, RTLDRARCH enmArch = RTLDRARCH_WHATEVER,
                      PRTERRINFO pErrInfo = NULL)
{
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int rc = openBytes(ab, fFlags, enmArch, &hMod, pErrInfo);
    if (RT_SUCCESS(rc))
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    else
        EXPECT_EQ(hMod, NIL_RTLDRMOD);
    return rc;
}

/**
 * A PE32+ DLL made here of one section at RVA 0x1000 holding the given
 * bytes (raw data at 0x200), with data directory iDir pointing at the
 * section's start for cbDir bytes.
 */
inline Bytes makeOneSectionDll(const Bytes &abSect, const char *pszSectName, unsigned iDir, uint32_t cbDir)
{
    uint32_t const cbSect = (uint32_t)abSect.size();
    uint32_t const cbRaw  = RT_ALIGN_32(cbSect, 0x200);
    Bytes ab(0x200 + cbRaw);
    put16(ab, 0, 0x5a4d);                           /* "MZ" */
    put32(ab, 0x3c, 0x80);
    put32(ab, 0x80, 0x4550);                        /* "PE\0\0" */
    put16(ab, 0x84, 0x8664);                        /* file header: machine, one section, 240-byte optional header */
    put16(ab, 0x86, 1);
    put16(ab, 0x94, 240);
    put16(ab, 0x96, 0x2022);                        /* DLL, executable, large addresses */
    size_t const offOpt = 0x98;
    put16(ab, offOpt, 0x20b);
    put64(ab, offOpt + 24, UINT64_C(0x180000000)); /* ImageBase */
    put32(ab, offOpt + 32, 0x1000);                 /* SectionAlignment */
    put32(ab, offOpt + 36, 0x200);                  /* FileAlignment */
    put32(ab, offOpt + 56, 0x1000 + RT_ALIGN_32(cbSect, 0x1000));  /* SizeOfImage */
    put32(ab, offOpt + 60, 0x200);                  /* SizeOfHeaders */
    put16(ab, offOpt + 68, 3);                      /* Subsystem */
    put64(ab, offOpt + 72, 0x100000);               /* stack and heap, reserve and commit */
    put64(ab, offOpt + 80, 0x1000);
    put64(ab, offOpt + 88, 0x100000);
    put64(ab, offOpt + 96, 0x1000);
    put32(ab, offOpt + 108, 16);                    /* NumberOfRvaAndSizes */
    put32(ab, offOpt + 112 + 8 * iDir, 0x1000);     /* the directory */
    put32(ab, offOpt + 116 + 8 * iDir, cbDir);
    size_t const offSh = offOpt + 240;
    memcpy(&ab[offSh], pszSectName, strnlen(pszSectName, 8));
    put32(ab, offSh + 8, cbSect);
    put32(ab, offSh + 12, 0x1000);
    put32(ab, offSh + 16, cbRaw);
    put32(ab, offSh + 20, 0x200);
    put32(ab, offSh + 36, 0x40000040);              /* initialized data, readable */
    memcpy(&ab[0x200], abSect.data(), cbSect);
    return ab;
}

/**
 * A PE32+ DLL made here whose import directory holds cDescs descriptors of
 * module "m.dll" that all name one lookup table of cThunks ordinal imports
 * (1, 2, ...) and one import address table behind it (at the returned
 * *poffIat, a file offset).
 */
inline Bytes makeSharedThunksImage(uint32_t cDescs, uint32_t cThunks, size_t *poffIat)
{
    uint32_t const offName = 20 * (cDescs + 1), offInt = RT_ALIGN_32(offName + 6, 8);
    uint32_t const offIat = offInt + 8 * (cThunks + 1);
    Bytes abSect(offIat + 8 * ((size_t)cThunks + 1));
    memcpy(&abSect[offName], "m.dll", 6);
    for (uint32_t i = 0; i < cDescs; i++)
    {
        put32(abSect, 20 * i, 0x1000 + offInt);
        put32(abSect, 20 * i + 12, 0x1000 + offName);
        put32(abSect, 20 * i + 16, 0x1000 + offIat);
    }
    for (uint32_t i = 0; i < cThunks; i++)
        put64(abSect, offInt + 8 * i, UINT64_C(0x8000000000000000) | (i + 1));
    *poffIat = 0x200 + offIat;
    return makeOneSectionDll(abSect, ".idata", 1 /* import directory */, 20 * (cDescs + 1));
}

} /* namespace peimg */

#endif /* TESTS_LDRIMAGE_PE_IMAGES_H */
