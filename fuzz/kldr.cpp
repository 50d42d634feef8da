/*
 * Fuzz target of the kLdr module layer and its PE, Mach-O and LX interpreters behind the
 * runtime's glue: the first byte picks the architecture, the rest is the
 * image, read from an exact-size memory copy (so over-reads show) through
 * the sniffing (stubs, fat headers) into the interpreters.  An opened image
 * is driven through the glue's operations (segments, address conversions,
 * laying out with imports resolved, relocation, symbol look-ups and the
 * symbol and debug enumerations over the laid-out bits) and through the
 * kLdr operations the glue does not reach (forwarders, import names and
 * counts, stack and entry information).
 */
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "fuzz-input.h"
#include "internal/ldr.h"
#include "kldr/kLdr.h"

#include <cstring>
#include <vector>

/** The glue's image record: the kLdr module follows the common fields. */
struct KLdrImageRecord
{
    RTLDRMODINTERNAL    Core;
    PKLDRMOD            pMod;
};

static DECLCALLBACK(int) fuzzResolve(RTLDRMOD, const char *pszModule, const char *pszSymbol, unsigned uSymbol,
                                     PRTLDRADDR pValue, void *)
{
    if (pszModule)
        FUZZ_CHECK(strlen(pszModule) < 64);
    *pValue = (pszSymbol ? strlen(pszSymbol) : uSymbol) * 16 + 0x10000;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) fuzzSymbol(RTLDRMOD, const char *pszSymbol, unsigned, RTLDRADDR, void *pvUser)
{
    if (pszSymbol)
        *(size_t *)pvUser += strlen(pszSymbol);
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) fuzzSegment(RTLDRMOD, PCRTLDRSEGMENT pSeg, void *)
{
    /* Terminated at its length (a section name may hold NULs before it). */
    FUZZ_CHECK(pSeg->pszName[pSeg->cchName] == '\0' && strlen(pSeg->pszName) <= pSeg->cchName);
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) fuzzDbgInfo(RTLDRMOD, PCRTLDRDEBUGINFO, void *)
{
    return VINF_SUCCESS;
}

static int fuzzForwarder(PKLDRMOD, uint32_t, uint32_t, const char *pchSymbol, size_t cchSymbol, const char *,
                         PKLDRADDR puValue, uint32_t *, void *)
{
    /* Names need not be terminated (LX names are counted): every byte of the length must be readable. */
    if (pchSymbol)
    {
        volatile char chSum = 0;
        for (size_t i = 0; i < cchSymbol; i++)
            chSum = (char)(chSum ^ pchSymbol[i]);
    }
    *puValue = 0x1234;
    return 0;
}

static void driveKLdr(PKLDRMOD pMod, const void *pvBits)
{
    KLDRADDR uValue;
    uint32_t fKind = 0;
    for (const char *pszName : { "alpha", "beta", "gamma", "fwdsym", "fwdord", "a", "_main",
                                 "section$start$__TEXT$__text", "_segment$end$__DATA", "segment$start$__TEXT" })
        kLdrModQuerySymbol(pMod, pvBits, 0x10000, UINT32_MAX, pszName, strlen(pszName), NULL, fuzzForwarder, NULL,
                           &uValue, &fKind);
    for (uint32_t uOrd : { 0U, 1U, 4U, 5U, 7U, 0xffffU })
        kLdrModQuerySymbol(pMod, pvBits, 0x10000, uOrd, NULL, 0, NULL, fuzzForwarder, NULL, &uValue, NULL);

    int32_t const cImports = pMod->pOps->pfnNumberOfImports(pMod, pvBits);
    for (int32_t i = 0; i < cImports && i < 64; i++)
    {
        char szName[16];
        int krc = kLdrModGetImport(pMod, pvBits, (uint32_t)i, szName, sizeof(szName));
        if (krc == 0 || krc == KERR_BUFFER_OVERFLOW)
            FUZZ_CHECK(strlen(szName) < sizeof(szName));
    }
    KLDRSTACKINFO StackInfo;
    pMod->pOps->pfnGetStackInfo(pMod, pvBits, 0, &StackInfo);
    pMod->pOps->pfnQueryMainEntrypoint(pMod, pvBits, 0, &uValue);
    pMod->pOps->pfnHasDbgInfo(pMod, pvBits);
    if (pMod->pOps->pfnQueryImageUuid)
    {
        uint8_t abUuid[16];
        kLdrModQueryImageUuid(pMod, pvBits, abUuid, sizeof(abUuid));
    }
}

static void driveOperations(RTLDRMOD hMod)
{
    FUZZ_CHECK(RTLdrEnumSegments(hMod, fuzzSegment, NULL) == VINF_SUCCESS);
    uint32_t iSeg;
    RTLDRADDR off, uRva;
    for (RTLDRADDR uAddr : { (RTLDRADDR)0, (RTLDRADDR)0x1000, (RTLDRADDR)0x10001000, ~(RTLDRADDR)0 })
    {
        RTLdrLinkAddressToSegOffset(hMod, uAddr, &iSeg, &off);
        RTLdrLinkAddressToRva(hMod, uAddr, &uRva);
        RTLdrRvaToSegOffset(hMod, uAddr, &iSeg, &off);
        RTLdrSegOffsetToRva(hMod, 1, uAddr, &uRva);
    }

    PKLDRMOD const pMod = ((KLdrImageRecord *)hMod)->pMod;
    size_t const cbImage = RTLdrSize(hMod);
    if (cbImage == 0 || cbImage > (1U << 20))
        return;
    std::vector<uint8_t> abBits(cbImage);
    int rc = RTLdrGetBits(hMod, abBits.data(), 0x10000000, fuzzResolve, NULL);
    /* Mach-O symbols and debug sections need no bits: images that cannot be laid out are walked too. */
    if (RT_FAILURE(rc) && RTLdrGetFormat(hMod) != RTLDRFMT_MACHO)
        return;
    if (RT_SUCCESS(rc))
        RTLdrRelocate(hMod, abBits.data(), 0x20000000, 0x10000000, fuzzResolve, NULL);

    RTLDRADDR uValue;
    for (const char *pszName : { "alpha", "beta", "gamma", "add", "" })
        RTLdrGetSymbolEx(hMod, abBits.data(), 0x20000000, UINT32_MAX, pszName, &uValue);
    for (uint32_t uOrd : { 1U, 2U, 7U })
        RTLdrGetSymbolEx(hMod, abBits.data(), 0x20000000, uOrd, NULL, &uValue);
    size_t cchNames = 0;
    RTLdrEnumSymbols(hMod, 0, abBits.data(), 0x20000000, fuzzSymbol, &cchNames);
    RTLdrEnumDbgInfo(hMod, abBits.data(), fuzzDbgInfo, NULL);
    driveKLdr(pMod, abBits.data());
}

static DECLCALLBACK(int) copyRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    memcpy(pvBuf, (const uint8_t *)pvUser + off, cb);
    return VINF_SUCCESS;
}

static DECLCALLBACK(void) freeCopy(void *pvUser)
{
    RTMemFree(pvUser);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint8_t const bSel = In.byte();
    RTLDRARCH const enmArch = (RTLDRARCH)(1 + ((bSel >> 4) & 3));
    const uint8_t *pbImage = pbData + (cbData - In.left());
    size_t const cbImage = In.left();
    if (!cbImage)
        return 0;

    void *pvCopy = RTMemDup(pbImage, cbImage);
    FUZZ_CHECK(pvCopy != NULL);
    PRTLDRREADER pReader = NULL;
    FUZZ_CHECK(RT_SUCCESS(rtldrMemCreate(&pReader, "fuzz", cbImage, copyRead, freeCopy, pvCopy)));
    RTLDRMOD hMod = (RTLDRMOD)(uintptr_t)0x1234;
    int rc = rtldrkLdrOpen(pReader, bSel & RTLDROPEN_F_FOR_DEBUG, enmArch, &hMod, NULL);
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(rc < 0);
        pReader->pfnDestroy(pReader);
        return 0;
    }
    RTLDRFMT const enmFmt = RTLdrGetFormat(hMod);
    FUZZ_CHECK(enmFmt == RTLDRFMT_PE || enmFmt == RTLDRFMT_MACHO || enmFmt == RTLDRFMT_LX);
    RTLDRARCH const enmArchImage = RTLdrGetArch(hMod);
    /* 16-bit LX images have no runtime architecture. */
    FUZZ_CHECK(   enmArchImage == RTLDRARCH_X86_32 || enmArchImage == RTLDRARCH_AMD64
               || (enmFmt == RTLDRFMT_LX && enmArchImage == RTLDRARCH_WHATEVER));
    if (enmArch != RTLDRARCH_WHATEVER)
        FUZZ_CHECK(enmArchImage == enmArch);
    driveOperations(hMod);
    FUZZ_CHECK(RTLdrClose(hMod) == VINF_SUCCESS);
    return 0;
}
