/*
 * The "RTLdr" image interpreter of debug modules: gives a debug module
 * access to its executable file (segments, exports, debug-information
 * records and raw bytes) through an image handle opened for inspection.
 * The private data is a small heap block holding that handle.
 */
#include "internal/dbgmod.h"
#include "internal/ldr.h"

#include <nelk/err.h>
#include <nelk/mem.h>


/** The interpreter's private data. */
typedef struct RTDBGMODLDR
{
    // Owned by this block once rtDbgModLdrOpenFromHandle has stored it; rtDbgModLdr_Close is what
    // closes it again.
    RTLDRMOD    hLdrMod;
} RTDBGMODLDR;
typedef RTDBGMODLDR *PRTDBGMODLDR;

// Reads the handle straight through pvImgPriv without a null check, so it may be used only between
// a successful open and rtDbgModLdr_Close, which sets that pointer to NULL.
#define LDRMOD(pMod)    (((PRTDBGMODLDR)(pMod)->pvImgPriv)->hLdrMod)


// Opens the module's image file for debugging and leaves the private data to
// rtDbgModLdrOpenFromHandle, so both ways of opening end in the same state.
static DECLCALLBACK(int) rtDbgModLdr_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    RTLDRMOD hLdrMod;
    int rc = RTLdrOpen(pMod->pszImgFile, RTLDROPEN_F_FOR_DEBUG, enmArch, &hLdrMod);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtDbgModLdrOpenFromHandle(pMod, hLdrMod);
    // A failed hand-over leaves the handle with this function, so it has to be closed here or it
    // would leak.
    if (RT_FAILURE(rc))
        RTLdrClose(hLdrMod);
    return rc;
}

static DECLCALLBACK(int) rtDbgModLdr_Close(PRTDBGMODINT pMod)
{
    PRTDBGMODLDR pThis = (PRTDBGMODLDR)pMod->pvImgPriv;
    // The handle goes first, because the block freed below holds the only copy kept here.
    RTLdrClose(pThis->hLdrMod);
    pThis->hLdrMod = NIL_RTLDRMOD;
    RTMemFree(pThis);
    pMod->pvImgPriv = NULL;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModLdr_EnumDbgInfo(PRTDBGMODINT pMod, PFNRTLDRENUMDBG pfnCallback, void *pvUser)
{
    return RTLdrEnumDbgInfo(LDRMOD(pMod), NULL /*pvBits*/, pfnCallback, pvUser);
}

static DECLCALLBACK(int) rtDbgModLdr_EnumSegments(PRTDBGMODINT pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser)
{
    return RTLdrEnumSegments(LDRMOD(pMod), pfnCallback, pvUser);
}

static DECLCALLBACK(int) rtDbgModLdr_EnumSymbols(PRTDBGMODINT pMod, uint32_t fFlags, RTLDRADDR BaseAddress,
                                                 PFNRTLDRENUMSYMS pfnCallback, void *pvUser)
{
    return RTLdrEnumSymbols(LDRMOD(pMod), fFlags, NULL /*pvBits*/, BaseAddress, pfnCallback, pvUser);
}

static DECLCALLBACK(RTLDRADDR) rtDbgModLdr_ImageSize(PRTDBGMODINT pMod)
{
    return RTLdrSize(LDRMOD(pMod));
}

static DECLCALLBACK(int) rtDbgModLdr_LinkAddressToSegOffset(PRTDBGMODINT pMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                                            PRTLDRADDR poffSeg)
{
    return RTLdrLinkAddressToSegOffset(LDRMOD(pMod), LinkAddress, piSeg, poffSeg);
}

static DECLCALLBACK(int) rtDbgModLdr_RvaToSegOffset(PRTDBGMODINT pMod, RTLDRADDR Rva, uint32_t *piSeg,
                                                    PRTLDRADDR poffSeg)
{
    return RTLdrRvaToSegOffset(LDRMOD(pMod), Rva, piSeg, poffSeg);
}

// Gives the caller a heap copy of the requested bytes, not a view of the file. The copy belongs to
// the caller until it is passed to rtDbgModLdr_UnmapPart.
static DECLCALLBACK(int) rtDbgModLdr_MapPart(PRTDBGMODINT pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb,
                                             void const **ppvMap)
{
    // A request for zero bytes still allocates one, so a null result can only mean that memory ran
    // out. With cb = 0 the block is 1 byte long, while the read below is still asked for 0.
    void *pvMap = RTMemAlloc(cb ? cb : 1);
    if (!pvMap)
        return VERR_NO_MEMORY;
    int rc = rtLdrReadAt(LDRMOD(pMod), pvMap, iDbgInfo, off, cb);
    if (RT_FAILURE(rc))
    {
        // On a failed read the caller gets NULL and has nothing to unmap.
        RTMemFree(pvMap);
        *ppvMap = NULL;
        return rc;
    }
    *ppvMap = pvMap;
    return VINF_SUCCESS;
}

// Releases a copy made by rtDbgModLdr_MapPart. The heap knows the size of its block, so cb is not
// needed, and clearing the caller's pointer keeps it from being used after the free.
static DECLCALLBACK(int) rtDbgModLdr_UnmapPart(PRTDBGMODINT pMod, size_t cb, void const **ppvMap)
{
    RT_NOREF(pMod, cb);
    RTMemFree((void *)*ppvMap);
    *ppvMap = NULL;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModLdr_ReadAt(PRTDBGMODINT pMod, uint32_t iDbgInfoHint, RTFOFF off, void *pvBuf, size_t cb)
{
    RT_NOREF(iDbgInfoHint);
    // UINT32_MAX is passed in place of a record index, so the hint has no influence on what is
    // read; rtDbgModLdr_MapPart, by contrast, hands its index on.
    return rtLdrReadAt(LDRMOD(pMod), pvBuf, UINT32_MAX, off, cb);
}

static DECLCALLBACK(RTLDRFMT) rtDbgModLdr_GetFormat(PRTDBGMODINT pMod)
{
    return RTLdrGetFormat(LDRMOD(pMod));
}

static DECLCALLBACK(RTLDRARCH) rtDbgModLdr_GetArch(PRTDBGMODINT pMod)
{
    return RTLdrGetArch(LDRMOD(pMod));
}

static DECLCALLBACK(int) rtDbgModLdr_QueryProp(PRTDBGMODINT pMod, RTLDRPROP enmProp, void *pvBuf, size_t cbBuf)
{
    return RTLdrQueryProp(LDRMOD(pMod), enmProp, pvBuf, cbBuf);
}

// The entries are matched by position and the names are only comments, so their order must follow
// the structure. Swapping pfnLinkAddressToSegOffset and pfnRvaToSegOffset would still compile, as
// their signatures are the same.
const RTDBGMODIMGOPS g_rtDbgModVtImgLdr =
{
    /*.u32Magic = */                    RTDBGMODIMGOPS_MAGIC,
    /*.u32Reserved = */                 0,
    /*.pszName = */                     "RTLdr",
    /*.pfnTryOpen = */                  rtDbgModLdr_TryOpen,
    /*.pfnClose = */                    rtDbgModLdr_Close,
    /*.pfnEnumDbgInfo = */              rtDbgModLdr_EnumDbgInfo,
    /*.pfnEnumSegments = */             rtDbgModLdr_EnumSegments,
    /*.pfnEnumSymbols = */              rtDbgModLdr_EnumSymbols,
    /*.pfnImageSize = */                rtDbgModLdr_ImageSize,
    /*.pfnLinkAddressToSegOffset = */   rtDbgModLdr_LinkAddressToSegOffset,
    /*.pfnRvaToSegOffset = */           rtDbgModLdr_RvaToSegOffset,
    /*.pfnMapPart = */                  rtDbgModLdr_MapPart,
    /*.pfnUnmapPart = */                rtDbgModLdr_UnmapPart,
    /*.pfnReadAt = */                   rtDbgModLdr_ReadAt,
    /*.pfnGetFormat = */                rtDbgModLdr_GetFormat,
    /*.pfnGetArch = */                  rtDbgModLdr_GetArch,
    /*.pfnQueryProp = */                rtDbgModLdr_QueryProp,
    /*.u32EndMagic = */                 RTDBGMODIMGOPS_MAGIC
};

// Takes over the handle only on success: if the allocation fails, pvImgPriv is unchanged and the
// caller must still close the handle. An earlier pvImgPriv is overwritten without being freed, so
// the module must not have image data yet.
DECLHIDDEN(int) rtDbgModLdrOpenFromHandle(PRTDBGMODINT pMod, RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    PRTDBGMODLDR pThis = (PRTDBGMODLDR)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->hLdrMod  = hLdrMod;
    pMod->pvImgPriv = pThis;
    return VINF_SUCCESS;
}
