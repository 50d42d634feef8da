/*
 * Fuzz target of the ELF interpreter: the first byte picks the architecture
 * asked for and the base address, the rest is the file (inputs that do not
 * start with 0x7f "ELF" are skipped), opened from memory (an exact-size
 * copy, so over-reads show).  A failed open must hand out no
 * handle.  An opened image is driven through everything that reads it:
 * segments (names as long as reported, allocated segments inside the image
 * size), address conversions, debug sections (inside the file) and reading
 * them with their relocations, symbol enumeration and look-ups, and laying
 * the image out with imports resolved and relocating it again.
 */
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "fuzz-input.h"
#include "internal/ldr.h"

#include <cstring>

namespace
{

struct State
{
    RTLDRMOD    hMod;
    size_t      cbFile;
    size_t      cbImage;
    size_t      cNames;
};

DECLCALLBACK(int) fuzzResolve(RTLDRMOD, const char *pszModule, const char *pszSymbol, unsigned uSymbol,
                              PRTLDRADDR pValue, void *)
{
    FUZZ_CHECK(pszModule != NULL);
    if (pszSymbol && pszSymbol[0] == 'x')
        return VERR_SYMBOL_NOT_FOUND;
    *pValue = (pszSymbol ? strlen(pszSymbol) : uSymbol) * 16 + 0x10000;
    return VINF_SUCCESS;
}

DECLCALLBACK(int) fuzzSymbol(RTLDRMOD, const char *pszSymbol, unsigned, RTLDRADDR, void *pvUser)
{
    FUZZ_CHECK(pszSymbol != NULL);
    ((State *)pvUser)->cNames += strlen(pszSymbol);
    return VINF_SUCCESS;
}

DECLCALLBACK(int) fuzzSegment(RTLDRMOD hMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    State *pState = (State *)pvUser;
    FUZZ_CHECK(strlen(pSeg->pszName) == pSeg->cchName);
    if (pSeg->RVA != NIL_RTLDRADDR)
    {
        FUZZ_CHECK(pSeg->RVA <= pState->cbImage && pSeg->cb <= pState->cbImage - pSeg->RVA);
        uint32_t iSeg;
        RTLDRADDR off, Rva;
        (void)RTLdrRvaToSegOffset(hMod, pSeg->RVA, &iSeg, &off);
        if (RTLdrLinkAddressToRva(hMod, pSeg->LinkAddress, &Rva) == VINF_SUCCESS)
            FUZZ_CHECK(Rva <= pState->cbImage);
        (void)RTLdrLinkAddressToSegOffset(hMod, pSeg->LinkAddress + pSeg->cb, &iSeg, &off);
    }
    if (pSeg->offFile != -1)
        FUZZ_CHECK(pSeg->cbFile == 0 || (uint64_t)pSeg->offFile + (uint64_t)pSeg->cbFile <= pState->cbFile);
    return VINF_SUCCESS;
}

DECLCALLBACK(int) fuzzDbgInfo(RTLDRMOD hMod, PCRTLDRDEBUGINFO pDbgInfo, void *pvUser)
{
    State *pState = (State *)pvUser;
    if (pDbgInfo->enmType == RTLDRDEBUGINFOTYPE_DWARF)
    {
        /* An empty section's offset is never checked (it has no bytes); the others lie in the file. */
        if (pDbgInfo->cb)
            FUZZ_CHECK((uint64_t)pDbgInfo->offFile + pDbgInfo->cb <= pState->cbFile);
        FUZZ_CHECK(pDbgInfo->u.Dwarf.pszSection != NULL);
        size_t const cb = (size_t)pDbgInfo->cb;
        void *pvBuf = RTMemAlloc(cb ? cb : 1);
        FUZZ_CHECK(pvBuf != NULL);
        (void)rtLdrReadAt(hMod, pvBuf, pDbgInfo->iDbgInfo, pDbgInfo->offFile, cb);
        RTMemFree(pvBuf);
    }
    else
    {
        FUZZ_CHECK(pDbgInfo->enmType == RTLDRDEBUGINFOTYPE_DWARF_LINK);
        FUZZ_CHECK(pDbgInfo->pszExtFile != NULL && strlen(pDbgInfo->pszExtFile) < pState->cbFile);
    }
    return VINF_SUCCESS;
}

} /* anonymous namespace */


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (cbData < 1)
        return 0;
    uint8_t const bSel = pbData[0];
    RTLDRARCH const enmArch = (bSel & 3) == 0 ? RTLDRARCH_WHATEVER : (bSel & 3) == 1 ? RTLDRARCH_HOST
                            : (bSel & 3) == 2 ? RTLDRARCH_X86_32 : RTLDRARCH_AMD64;
    RTLDRADDR const uBase = (bSel & 4) ? UINT64_C(0x7f0000000000) : (RTLDRADDR)(bSel >> 3) << 12;
    const uint8_t *pb = pbData + 1;
    size_t const cb = cbData - 1;
    /* Only ELF files: other formats go to other interpreters, which have fuzz targets of their own. */
    if (cb < 4 || memcmp(pb, "\x7f" "ELF", 4) != 0)
        return 0;

    void *pvCopy = RTMemDup(pb, cb);
    FUZZ_CHECK(pvCopy != NULL);
    RTLDRMOD hMod = (RTLDRMOD)(uintptr_t)0x1234;
    int rc = RTLdrOpenInMemory("fuzz", RTLDROPEN_F_FOR_DEBUG, enmArch, cb, NULL, NULL, pvCopy, &hMod);
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(hMod == NIL_RTLDRMOD);
        return 0;
    }

    State St = { hMod, cb, RTLdrSize(hMod), 0 };
    (void)RTLdrEnumSegments(hMod, fuzzSegment, &St);
    (void)RTLdrEnumDbgInfo(hMod, NULL, fuzzDbgInfo, &St);
    (void)RTLdrEnumSymbols(hMod, 0, NULL, uBase, fuzzSymbol, &St);
    (void)RTLdrEnumSymbols(hMod, RTLDR_ENUM_SYMBOL_FLAGS_ALL, NULL, uBase, fuzzSymbol, &St);
    RTLDRADDR Value;
    (void)RTLdrGetSymbolEx(hMod, NULL, uBase, UINT32_MAX, "main", &Value);
    for (uint32_t iOrdinal = 0; iOrdinal < 8; iOrdinal++)
        (void)RTLdrGetSymbolEx(hMod, NULL, uBase, iOrdinal, NULL, &Value);

    /* Lay out into memory of the reported size (small images only). */
    if (St.cbImage > 0 && St.cbImage <= ((size_t)1 << 20))
    {
        void *pvBits = RTMemAllocZ(St.cbImage);
        FUZZ_CHECK(pvBits != NULL);
        if (RTLdrGetBits(hMod, pvBits, uBase, fuzzResolve, NULL) == VINF_SUCCESS)
            (void)RTLdrRelocate(hMod, pvBits, uBase + 0x10000, uBase, fuzzResolve, NULL);
        RTMemFree(pvBits);
    }

    FUZZ_CHECK(RTLdrClose(hMod) == VINF_SUCCESS);
    return 0;
}
