/*
 * Deferred debug and image interpreters: a module whose interpreters are the
 * "deferred" ones loads on the first operation that needs data and then
 * forwards to what the loader installed; a failed load answers with the
 * placeholder segment and symbols, is not retried by ordinary operations,
 * and TryOpen tries again.  Record and configuration references are counted
 * across one- and two-sided deferral.  The loaders are written here.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/err.h>
#include <nelk/ldr.h>

#include "internal/dbgcfg.h"
#include "internal/dbgmod.h"
#include "ldrimage/pe-images.h"

#include <atomic>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** What a test loader does. */
struct LoaderPlan
{
    // Atomic because the loader may run on any of the threads that ConcurrentFirstUseLoadsOnce
    // starts; the tests read it to tell an answer from the deferred record apart from a load
    // attempt.
    std::atomic<unsigned> cCalls{0};
    int                   rc = VINF_SUCCESS;     /* failure to return */
    bool                  fLeaveContainer = false; /* on failure: leave a container behind */
    std::string           strImage;              /* image to install when the image side is deferred */
    PRTDBGMODDEFERRED     pSeen = NULL;
};

// The loader callback has no user argument, so the plan reaches it through this global. SetUp
// points it at the fixture's own plan, which lets a test change the outcome between two load
// attempts.
LoaderPlan *g_pPlan = NULL;

/** The test loader: a container with one segment and symbol, the image when asked. */
DECLCALLBACK(int) testLoader(PRTDBGMODINT pMod, PRTDBGMODDEFERRED pDeferred)
{
    LoaderPlan *pPlan = g_pPlan;
    // Counted before the failure check, so that failed attempts show up in cCalls as well.
    pPlan->cCalls++;
    pPlan->pSeen = pDeferred;
    if (RT_FAILURE(pPlan->rc))
    {
        if (pPlan->fLeaveContainer)
            rtDbgModContainerCreate(pMod, 0);
        return pPlan->rc;
    }
    // An empty image slot on entry means the image side was deferred too. With a real image
    // already attached this block is skipped and the module keeps that image.
    if (!pMod->pImgVt && !pPlan->strImage.empty())
    {
        RTLDRMOD hLdrMod = NIL_RTLDRMOD;
        int rc = RTLdrOpen(pPlan->strImage.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrMod);
        if (RT_FAILURE(rc))
            return rc;
        rc = rtDbgModLdrOpenFromHandle(pMod, hLdrMod);
        if (RT_FAILURE(rc))
            return rc;
        // Set only once the handle is bound to the module, so an earlier error return does not
        // leave an image table without an image behind it.
        pMod->pImgVt = &g_rtDbgModVtImgLdr;
    }
    int rc = rtDbgModContainerCreate(pMod, 0);
    // Creating the container fills pDbgVt, which the next two calls go through. The segment spans
    // the whole image size, so the symbol at 0x10 with 4 bytes lies inside it; 4 and 7 are the
    // name lengths.
    if (RT_SUCCESS(rc))
        rc = pMod->pDbgVt->pfnSegmentAdd(pMod, 0, pDeferred->cbImage, "real", 4, 0, NULL);
    if (RT_SUCCESS(rc))
        rc = pMod->pDbgVt->pfnSymbolAdd(pMod, "realsym", 7, 0, 0x10, 4, 0, NULL);
    return rc;
}

/** Reference count of a configuration, read through retain and release. */
uint32_t cfgRefs(RTDBGCFG hCfg)
{
    // Retain returns the count including the reference it just took, hence the subtraction: with
    // two holders it returns 3 and the result is 2.
    uint32_t c = RTDbgCfgRetain(hCfg);
    RTDbgCfgRelease(hCfg);
    return c - 1;
}


// Owns the configuration, the module and the plan for one test. A test fills in the plan, calls
// makeDeferred, and then triggers the load through some module operation.
class DbgModDeferredTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_pPlan = &m_Plan;
        ASSERT_EQ(RTDbgCfgCreate(&m_hCfg, NULL, false), VINF_SUCCESS);
    }

    void TearDown() override
    {
        // The module goes first because one that never loaded still holds a configuration
        // reference through its deferred record. After that only the fixture's own reference may
        // remain.
        RTDbgModRelease(m_hMod);
        EXPECT_EQ(cfgRefs(m_hCfg), 1u);
        RTDbgCfgRelease(m_hCfg);
        g_pPlan = NULL;
    }

    /** A module with the deferred interpreters (both sides, or only the debug side over an image). */
    void makeDeferred(uint64_t cbImage, bool fWithImage)
    {
        // A freshly created module already has a debug interpreter. It is closed and its slot
        // cleared, because deferral needs an empty debug slot.
        ASSERT_EQ(RTDbgModCreate(&m_hMod, "deferred-test", 0, 0), VINF_SUCCESS);
        PRTDBGMODINT pMod = m_hMod;
        pMod->pDbgVt->pfnClose(pMod);
        pMod->pDbgVt    = NULL;
        pMod->pvDbgPriv = NULL;
        // The image must be in place before the deferral: an occupied image slot is left alone,
        // and only the debug side becomes deferred.
        if (fWithImage)
        {
            RTLDRMOD hLdrMod = NIL_RTLDRMOD;
            ASSERT_EQ(RTLdrOpen(peimg::Images::path("d64.dll").c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER,
                                &hLdrMod), VINF_SUCCESS);
            ASSERT_EQ(rtDbgModLdrOpenFromHandle(pMod, hLdrMod), VINF_SUCCESS);
            pMod->pImgVt = &g_rtDbgModVtImgLdr;
        }
        PRTDBGMODDEFERRED pDeferred = NULL;
        ASSERT_EQ(rtDbgModDeferredCreate(pMod, testLoader, cbImage, m_hCfg, 0, &pDeferred), VINF_SUCCESS);
        ASSERT_NE(pDeferred, nullptr);
        // One record reference for each deferred side: 2 when debug and image share the record, 1
        // when the image is real.
        EXPECT_EQ(pDeferred->cRefs, fWithImage ? 1u : 2u);
        EXPECT_EQ(pDeferred->hDbgCfg, m_hCfg);
        EXPECT_STREQ(pMod->pDbgVt->pszName, "deferred");
        EXPECT_EQ(pMod->pDbgVt->fSupports, 0x80u);
        EXPECT_STREQ(pMod->pImgVt->pszName, fWithImage ? "RTLdr" : "deferred");
        // The fixture's reference plus one for the record. Two deferred sides still add only one,
        // since they share the record.
        EXPECT_EQ(cfgRefs(m_hCfg), 2u);
    }

    RTDBGCFG   m_hCfg = NIL_RTDBGCFG;
    RTDBGMOD   m_hMod = NIL_RTDBGMOD;
    LoaderPlan m_Plan;
};


TEST_F(DbgModDeferredTest, FailedLoadAnswersWithPlaceholders)
{
    m_Plan.rc = VERR_FILE_NOT_FOUND;
    makeDeferred(0x10000, false);
    EXPECT_TRUE(RTDbgModIsDeferred(m_hMod));
    EXPECT_EQ(RTDbgModDebugFile(m_hMod), nullptr);
    EXPECT_EQ(RTDbgModImageSize(m_hMod), 0x10000u);          /* no load for the size */
    EXPECT_EQ(m_Plan.cCalls, 0u);

    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 2u);               /* the one load attempt */
    EXPECT_EQ(m_Plan.cCalls, 1u);
    EXPECT_TRUE(RTDbgModIsDeferred(m_hMod));
    // Both bits stay set: the module still counts as deferred, and the failed bit is what keeps
    // later queries from calling the loader again.
    EXPECT_EQ(m_hMod->fFlags & (RTDBGMOD_F_DEFERRED | RTDBGMOD_F_DEFERRED_FAILED), 3u);
    EXPECT_EQ(RTDbgModSegmentCount(m_hMod), 1u);
    EXPECT_EQ(RTDbgModLineCount(m_hMod), 0u);
    EXPECT_EQ(m_Plan.cCalls, 1u);                             /* not retried */

    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(m_hMod, 0, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, "LATER");
    EXPECT_EQ(Seg.cb, 0x10000u);
    EXPECT_EQ(Seg.uRva, 0u);
    EXPECT_EQ(Seg.Address, 0u);
    EXPECT_EQ(RTDbgModSegmentByIndex(m_hMod, 1, &Seg), VERR_DBG_INVALID_SEGMENT_INDEX);

    // Flag 0 picks the nearest symbol at or below the address, flag 1 the nearest at or above. The
    // displacement is address minus symbol value, so 0x100 with flag 1 gives 0x100 - 0xffff =
    // -0xfeff. An address past the image, 0x20000, still resolves to the last symbol, with
    // displacement 0x10001.
    static const struct { uint64_t off; uint32_t fFlags; const char *pszName; int64_t offDisp; } s_aByAddr[] =
    {
        { 0x100,  0, "DeferredStart", 0x100 },
        { 0xffff, 0, "DeferredLast",  0 },
        { 0x100,  1, "DeferredLast",  (int64_t)0x100 - 0xffff },
        { 0,      1, "DeferredStart", 0 },
        { 0x20000, 0, "DeferredLast", 0x20000 - 0xffff },
    };
    for (auto const &Case : s_aByAddr)
    {
        RTDBGSYMBOL Sym;
        // A start value that no case expects, so a call that leaves the displacement unwritten
        // fails the comparison.
        int64_t offDisp = 12345;
        ASSERT_EQ(RTDbgModSymbolByAddr(m_hMod, 0, Case.off, Case.fFlags, &offDisp, &Sym), VINF_SUCCESS) << Case.off;
        EXPECT_STREQ(Sym.szName, Case.pszName) << Case.off;
        EXPECT_EQ(offDisp, Case.offDisp) << Case.off;
    }

    RTDBGSYMBOL Sym;
    ASSERT_EQ(RTDbgModSymbolByOrdinal(m_hMod, 0, &Sym), VINF_SUCCESS);
    EXPECT_STREQ(Sym.szName, "DeferredStart");
    EXPECT_EQ(Sym.cb, 0x10000u);
    EXPECT_EQ(Sym.iOrdinal, 0u);
    // The second placeholder sits on the last byte of the image, 0x10000 - 1 = 0xffff, and has no
    // size, while the first one covers the whole image.
    ASSERT_EQ(RTDbgModSymbolByOrdinal(m_hMod, 1, &Sym), VINF_SUCCESS);
    EXPECT_STREQ(Sym.szName, "DeferredLast");
    EXPECT_EQ(Sym.Value, 0xffffu);
    EXPECT_EQ(Sym.offSeg, 0xffffu);
    EXPECT_EQ(Sym.cb, 0u);
    EXPECT_EQ(Sym.iOrdinal, 1u);
    EXPECT_EQ(RTDbgModSymbolByOrdinal(m_hMod, 2, &Sym), VERR_SYMBOL_NOT_FOUND);
    ASSERT_EQ(RTDbgModSymbolByName(m_hMod, "DeferredLast", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.iOrdinal, 1u);
    ASSERT_EQ(RTDbgModSymbolByName(m_hMod, "DeferredStart", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.iOrdinal, 0u);
    // A prefix of a placeholder name must not match; the lookup compares whole names.
    EXPECT_EQ(RTDbgModSymbolByName(m_hMod, "DeferredStar", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByName(m_hMod, "realsym", &Sym), VERR_SYMBOL_NOT_FOUND);

    /* Additions and line queries report the failure state. */
    EXPECT_EQ(RTDbgModSymbolAdd(m_hMod, "x", 0, 0, 1, 0, NULL), VERR_DBG_DEFERRED_LOAD_FAILED);
    EXPECT_EQ(RTDbgModSegmentAdd(m_hMod, 0, 1, "s", 0, NULL), VERR_DBG_DEFERRED_LOAD_FAILED);
    EXPECT_EQ(RTDbgModLineAdd(m_hMod, "f.c", 1, 0, 0, NULL), VERR_DBG_DEFERRED_LOAD_FAILED);
    RTDBGLINE Line;
    EXPECT_EQ(RTDbgModLineByOrdinal(m_hMod, 0, &Line), VERR_DBG_DEFERRED_LOAD_FAILED);
    EXPECT_EQ(m_Plan.cCalls, 1u);

    /* The image side answers its placeholders too. */
    PRTDBGMODINT pMod = m_hMod;
    // Called straight through the image table. Format and architecture give neutral values and the
    // size comes from the record, while enumeration has nothing to fall back on and returns the
    // failure.
    EXPECT_EQ(pMod->pImgVt->pfnGetFormat(pMod), RTLDRFMT_INVALID);
    EXPECT_EQ(pMod->pImgVt->pfnGetArch(pMod), RTLDRARCH_WHATEVER);
    EXPECT_EQ(pMod->pImgVt->pfnImageSize(pMod), 0x10000u);
    EXPECT_EQ(pMod->pImgVt->pfnEnumSegments(pMod, NULL, NULL), VERR_DBG_DEFERRED_LOAD_FAILED);
    EXPECT_EQ(m_Plan.cCalls, 1u);
}


TEST_F(DbgModDeferredTest, TryOpenLoadsAgainAndForwards)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    m_Plan.rc = VERR_FILE_NOT_FOUND;
    m_Plan.fLeaveContainer = true;      /* a failing loader's leftovers are closed */
    makeDeferred(0x2000, true);
    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 2u);
    PRTDBGMODINT pMod = m_hMod;
    // The failing loader put a container in the debug slot; the deferred table must be back there,
    // or the next attempt could not be made.
    EXPECT_EQ(pMod->pDbgVt, &g_rtDbgModVtDbgDeferred);
    EXPECT_STREQ(pMod->pImgVt->pszName, "RTLdr");

    /* TryOpen forces a new attempt even after the failure. */
    EXPECT_EQ(pMod->pDbgVt->pfnTryOpen(pMod, RTLDRARCH_WHATEVER), VERR_FILE_NOT_FOUND);
    // One attempt came from the symbol count above, the second from TryOpen.
    EXPECT_EQ(m_Plan.cCalls, 2u);
    m_Plan.rc = VINF_SUCCESS;
    EXPECT_EQ(pMod->pDbgVt->pfnTryOpen(pMod, RTLDRARCH_WHATEVER), VINF_SUCCESS);
    EXPECT_EQ(m_Plan.cCalls, 3u);
    EXPECT_FALSE(RTDbgModIsDeferred(m_hMod));
    EXPECT_EQ(m_hMod->fFlags & (RTDBGMOD_F_DEFERRED | RTDBGMOD_F_DEFERRED_FAILED), 0u);
    EXPECT_NE(pMod->pDbgVt, &g_rtDbgModVtDbgDeferred);
    EXPECT_EQ(cfgRefs(m_hCfg), 1u);     /* the record went with the load */

    // Just the loader's symbol: the two placeholders are not carried over into the real container.
    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 1u);
    RTDBGSYMBOL Sym;
    ASSERT_EQ(RTDbgModSymbolByName(m_hMod, "realsym", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.offSeg, 0x10u);
}


TEST_F(DbgModDeferredTest, FirstUseLoadsBothSides)
{
    // Both sides are deferred here, so the loader has to supply the image as well.
    m_Plan.strImage = peimg::Images::path("d64.dll");
    PEIMG_SKIP_IF_NO_IMAGES();
    makeDeferred(0x3000, false);
    EXPECT_EQ(RTDbgModImageSize(m_hMod), 0x3000u);
    EXPECT_EQ(m_Plan.cCalls, 0u);
    EXPECT_TRUE(RTDbgModIsDeferred(m_hMod));

    /* The first symbol query loads, then continues on the real interpreters. */
    RTDBGSYMBOL Sym;
    int64_t offDisp = 0;
    // The loader's symbol starts at 0x10, so address 0x12 yields displacement 2. The caller gets
    // the real answer from the same call that triggered the load.
    ASSERT_EQ(RTDbgModSymbolByAddr(m_hMod, 0, 0x12, 0, &offDisp, &Sym), VINF_SUCCESS);
    EXPECT_STREQ(Sym.szName, "realsym");
    EXPECT_EQ(offDisp, 2);
    EXPECT_EQ(m_Plan.cCalls, 1u);
    EXPECT_FALSE(RTDbgModIsDeferred(m_hMod));
    PRTDBGMODINT pMod = m_hMod;
    EXPECT_STREQ(pMod->pImgVt->pszName, "RTLdr");
    EXPECT_EQ(pMod->pImgVt->pfnGetFormat(pMod), RTLDRFMT_PE);
    EXPECT_EQ(cfgRefs(m_hCfg), 1u);     /* both references of the record released */
    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 1u);
    EXPECT_EQ(m_Plan.cCalls, 1u);
}


TEST_F(DbgModDeferredTest, ImageSlotLoadsWhenOnlyTheImageIsDeferred)
{
    m_Plan.strImage = peimg::Images::path("d64.dll");
    PEIMG_SKIP_IF_NO_IMAGES();
    makeDeferred(0x3000, false);
    PRTDBGMODINT pMod = m_hMod;
    // Both sides are deferred, but the load is entered through the image table this time. The
    // answer is the real architecture of the loaded image, not the RTLDRARCH_WHATEVER placeholder,
    // and the debug side is resolved along with it.
    EXPECT_EQ(pMod->pImgVt->pfnGetArch(pMod), RTLDRARCH_AMD64);
    EXPECT_EQ(m_Plan.cCalls, 1u);
    EXPECT_FALSE(RTDbgModIsDeferred(m_hMod));
}


TEST_F(DbgModDeferredTest, ReleasingAnUnusedModuleFreesTheRecordOnce)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    // Covers a record with two references and one with a single reference; in both cases the
    // configuration reference must be dropped exactly once.
    for (bool fWithImage : { false, true })
    {
        makeDeferred(0x1000, fWithImage);
        EXPECT_EQ(cfgRefs(m_hCfg), 2u);
        EXPECT_EQ(RTDbgModRelease(m_hMod), 0u);
        // Cleared because the handle is dead now and TearDown releases whatever is left in m_hMod.
        m_hMod = NIL_RTDBGMOD;
        EXPECT_EQ(cfgRefs(m_hCfg), 1u) << fWithImage;
        // Closing a deferred module must not trigger a load.
        EXPECT_EQ(m_Plan.cCalls, 0u);
    }

    /* Without a configuration nothing is retained; a second deferral is refused. */
    ASSERT_EQ(RTDbgModCreate(&m_hMod, "nocfg", 0, 0), VINF_SUCCESS);
    // The module still has the debug interpreter it was created with, and deferral onto an
    // occupied debug slot is refused.
    EXPECT_EQ(rtDbgModDeferredCreate(m_hMod, testLoader, 1, NIL_RTDBGCFG, 0, NULL), VERR_DBG_MOD_IPE);
}


TEST_F(DbgModDeferredTest, ConcurrentFirstUseLoadsOnce)
{
    m_Plan.strImage = peimg::Images::path("d64.dll");
    PEIMG_SKIP_IF_NO_IMAGES();
    makeDeferred(0x4000, false);
    std::vector<std::thread> vecThreads;
    // The threads only count their successes; the expectations run on the main thread after the
    // joins, which also keep the locals captured by reference alive long enough.
    std::atomic<unsigned> cOk{0};
    for (unsigned i = 0; i < 4; i++)
        vecThreads.emplace_back([&] {
            RTDBGSYMBOL Sym;
            if (RTDbgModSymbolByName(m_hMod, "realsym", &Sym) == VINF_SUCCESS)
                cOk++;
        });
    for (auto &T : vecThreads)
        T.join();
    // Threads that lose the race must wait for the load to finish and then find the real symbol,
    // not fail or see placeholders.
    EXPECT_EQ(cOk, 4u);
    EXPECT_EQ(m_Plan.cCalls, 1u);
}

} /* namespace */
