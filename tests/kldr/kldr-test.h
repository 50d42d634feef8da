/*
 * Test material for the kLdr tests: a kLdr reader over bytes in memory that
 * counts its reads and can be told to fail, byte helpers, a scratch
 * directory per program, and a module opener over such a reader.
 */
#ifndef TESTS_KLDR_KLDR_TEST_H
#define TESTS_KLDR_KLDR_TEST_H

#include <gtest/gtest.h>

#include "kldr/kLdr.h"

#include <nelk/err.h>

#include "internal/ldr.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <string>
#include <vector>

namespace kldrtest
{

typedef std::vector<uint8_t> Bytes;

inline void put16(Bytes &ab, size_t off, uint16_t u) { if (ab.size() < off + 2) ab.resize(off + 2); memcpy(&ab[off], &u, 2); }
inline void put32(Bytes &ab, size_t off, uint32_t u) { if (ab.size() < off + 4) ab.resize(off + 4); memcpy(&ab[off], &u, 4); }
inline void put32be(Bytes &ab, size_t off, uint32_t u) { put32(ab, off, __builtin_bswap32(u)); }
inline uint16_t get16(const Bytes &ab, size_t off) { uint16_t u; memcpy(&u, &ab.at(off + 1) - 1, 2); return u; }
inline uint32_t get32(const Bytes &ab, size_t off) { uint32_t u; memcpy(&u, &ab.at(off + 3) - 3, 4); return u; }

/** The glue's image record (white box): the kLdr module follows the common fields. */
struct KLdrImageRecord
{
    RTLDRMODINTERNAL    Core;
    PKLDRMOD            pMod;
};

/** The kLdr module behind a kLdr-opened runtime handle. */
inline PKLDRMOD kmodOf(RTLDRMOD hMod)
{
    return ((KLdrImageRecord *)hMod)->pMod;
}

/** A reader over a copy of some bytes; reads outside them fail with VERR_EOF. */
struct MemRdr
{
    KRDR        Core;
    Bytes       ab;
    std::string strName;
    unsigned    cReads = 0;
    /** Reads at this offset fail with rcFail (negative offset: none). */
    KFOFF       offFail = -1;
    int         rcFail = VERR_READ_ERROR;
    bool        fDestroyed = false;
    unsigned    cMaps = 0;

    static int read(PKRDR pRdr, void *pvBuf, size_t cb, KFOFF off)
    {
        MemRdr *pThis = (MemRdr *)pRdr;
        pThis->cReads++;
        if (off == pThis->offFail)
            return pThis->rcFail;
        if (off < 0 || (uint64_t)off > pThis->ab.size() || cb > pThis->ab.size() - (size_t)off)
            return VERR_EOF;
        if (cb)
            memcpy(pvBuf, &pThis->ab[(size_t)off], cb);
        return 0;
    }
    static int destroy(PKRDR pRdr) { ((MemRdr *)pRdr)->fDestroyed = true; return 0; }
    static int allMap(PKRDR pRdr, const void **ppv) { ((MemRdr *)pRdr)->cMaps++; *ppv = ((MemRdr *)pRdr)->ab.data(); return 0; }
    static int allUnmap(PKRDR pRdr, const void *) { ((MemRdr *)pRdr)->cMaps--; return 0; }
    static KFOFF size(PKRDR pRdr) { return (KFOFF)((MemRdr *)pRdr)->ab.size(); }
    static KFOFF tell(PKRDR) { return 0; }
    static const char *name(PKRDR pRdr) { return ((MemRdr *)pRdr)->strName.c_str(); }
    static intptr_t nativeFH(PKRDR) { return -1; }
    static size_t pageSize(PKRDR) { return 4096; }
    static int map(PKRDR, void **, uint32_t, PCKLDRSEG, bool) { return -1; }
    static int refresh(PKRDR, void *, uint32_t, PCKLDRSEG) { return -1; }
    static int protect(PKRDR, void *, uint32_t, PCKLDRSEG, bool) { return -1; }
    static int unmap(PKRDR, void *, uint32_t, PCKLDRSEG) { return -1; }
    static void done(PKRDR) {}

    static const KRDROPS s_Ops;

    explicit MemRdr(const Bytes &abImage, const char *pszName = "C:\\dir/image.bin") : ab(abImage), strName(pszName)
    {
        Core.u32Magic = KRDR_MAGIC;
        Core.pOps     = &s_Ops;
    }
    PKRDR get() { return &Core; }
};

inline const KRDROPS MemRdr::s_Ops =
{
    "test memory", NULL, NULL, MemRdr::destroy, MemRdr::read, MemRdr::allMap, MemRdr::allUnmap, MemRdr::size,
    MemRdr::tell, MemRdr::name, MemRdr::nativeFH, MemRdr::pageSize, MemRdr::map, MemRdr::refresh, MemRdr::protect,
    MemRdr::unmap, MemRdr::done, KLDR_OPS_END_MARKER
};

/** Opens the bytes through the module layer and closes the module again; the open's status. */
inline int openStatus(const Bytes &ab, KCPUARCH enmArch = KCPUARCH_UNKNOWN, uint32_t fFlags = 0)
{
    MemRdr Rdr(ab);
    PKLDRMOD pMod = (PKLDRMOD)(uintptr_t)0x1234;
    int rc = kLdrModOpenFromRdr(Rdr.get(), fFlags, enmArch, &pMod);
    if (!rc)
    {
        EXPECT_EQ(kLdrModClose(pMod), 0);
        EXPECT_TRUE(Rdr.fDestroyed);
    }
    else
        EXPECT_EQ(pMod, nullptr);
    return rc;
}

/** A scratch directory removed at the end of the program. */
class ScratchDir : public ::testing::Environment
{
public:
    static std::string s_strDir;
    void SetUp() override
    {
        char szTemplate[] = "/tmp/kldr-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
    }
    void TearDown() override
    {
        if (!s_strDir.empty())
            (void)!system(("rm -rf '" + s_strDir + "'").c_str());
    }
    static std::string path(const char *pszName) { return s_strDir + "/" + pszName; }
    static std::string write(const char *pszName, const Bytes &ab)
    {
        std::string const strPath = path(pszName);
        std::ofstream Out(strPath, std::ios::binary | std::ios::trunc);
        Out.write((const char *)ab.data(), (std::streamsize)ab.size());
        return strPath;
    }
};
inline std::string ScratchDir::s_strDir;
inline ::testing::Environment * const g_pScratchEnv = ::testing::AddGlobalTestEnvironment(new ScratchDir);

} /* namespace kldrtest */

#endif /* TESTS_KLDR_KLDR_TEST_H */
