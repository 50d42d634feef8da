/*
 * Fuzz target of image opening: the first byte picks the open flags and the
 * architecture, the rest is the image, opened from memory (an exact-size
 * copy, so over-reads show) through the format sniffing and the PE
 * interpreter.  Checks that a failed open hands out no handle, that an
 * opened image's record is consistent with its bytes (format, architecture,
 * type, section count, header end, the recorded signature inside the file),
 * that the same bytes also open with the more permissive flags, and that
 * closing succeeds.  An opened image is then driven through the operations
 * that read it: segments and address conversions, laying out with imports
 * resolved and relocated, relocating again, export lookups, forwarders,
 * the enumeration of exports and debug entries and the properties (from the
 * file first, then from the laid-out copy).
 */
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "fuzz-input.h"
#include "common/ldr/ldrPE.h"

#include <cstring>

static int openCopy(const uint8_t *pb, size_t cb, uint32_t fFlags, RTLDRARCH enmArch, RTLDRMOD *phMod)
{
    void *pvCopy = cb ? RTMemDup(pb, cb) : RTMemAllocZ(1);
    FUZZ_CHECK(pvCopy != NULL);
    *phMod = (RTLDRMOD)(uintptr_t)0x1234;
    int rc = RTLdrOpenInMemory("fuzz", fFlags, enmArch, cb, NULL, NULL, pvCopy, phMod);
    if (RT_FAILURE(rc))
        FUZZ_CHECK(*phMod == NIL_RTLDRMOD || cb == 0);
    return rc;
}

static DECLCALLBACK(int) fuzzResolve(RTLDRMOD, const char *pszModule, const char *pszSymbol, unsigned uSymbol,
                                     PRTLDRADDR pValue, void *)
{
    FUZZ_CHECK(pszModule != NULL);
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
    FUZZ_CHECK(strlen(pSeg->pszName) == pSeg->cchName);
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) fuzzDbgInfo(RTLDRMOD, PCRTLDRDEBUGINFO pDbgInfo, void *)
{
    if (pDbgInfo->pszExtFile)
        FUZZ_CHECK(strlen(pDbgInfo->pszExtFile) < 4100);
    return VINF_SUCCESS;
}

static void queryProps(RTLDRMOD hMod, void *pvBits)
{
    uint8_t abBuf[64];
    size_t cbRet;
    uint32_t cImports = 0;
    (void)RTLdrQueryPropEx(hMod, RTLDRPROPERTY_TIMESTAMP, pvBits, abBuf, 8, &cbRet);
    (void)RTLdrQueryPropEx(hMod, RTLDRPROPERTY_IS_SIGNED, pvBits, abBuf, 1, &cbRet);
    (void)RTLdrQueryPropEx(hMod, RTLDRPROPERTY_SIGNATURE, pvBits, abBuf, sizeof(abBuf), &cbRet);
    (void)RTLdrQueryPropEx(hMod, RTLDRPROPERTY_SIGNATURE_ENFORCED, pvBits, abBuf, 1, &cbRet);
    if (RTLdrQueryPropEx(hMod, RTLDRPROPERTY_IMPORT_COUNT, pvBits, &cImports, 4, &cbRet) == VINF_SUCCESS)
        for (uint32_t i = 0; i <= cImports && i < 4; i++)
        {
            memcpy(abBuf, &i, 4);
            if (RTLdrQueryPropEx(hMod, RTLDRPROPERTY_IMPORT_MODULE, pvBits, abBuf, sizeof(abBuf), &cbRet) == VINF_SUCCESS)
                FUZZ_CHECK(strlen((const char *)abBuf) + 1 == cbRet);
        }
}

/** The operations that read the image. */
static void driveOperations(RTLDRMOD hMod)
{
    PRTLDRMODPE pModPe = (PRTLDRMODPE)hMod;
    size_t cchNames = 0;
    FUZZ_CHECK(RTLdrEnumSegments(hMod, fuzzSegment, NULL) == VINF_SUCCESS);
    for (RTLDRADDR uRva : { (RTLDRADDR)0, (RTLDRADDR)pModPe->paSections[0].VirtualAddress, (RTLDRADDR)pModPe->cbImage,
                            (RTLDRADDR)pModPe->cbImage + 1 })
    {
        uint32_t iSeg;
        RTLDRADDR off, uRva2;
        if (RT_SUCCESS(RTLdrRvaToSegOffset(hMod, uRva, &iSeg, &off)))
        {
            FUZZ_CHECK(iSeg <= pModPe->cSections);
            FUZZ_CHECK(RTLdrSegOffsetToRva(hMod, iSeg, off, &uRva2) == VINF_SUCCESS && uRva2 == uRva);
        }
    }

    /* Everything below lays the image out (image-size bytes, up to 1 GiB): only for small images. */
    if (pModPe->cbImage > UINT32_C(0x100000))
        return;
    /* Debug entries and properties from the file (no laid-out copy yet), then the exports, which make one. */
    (void)RTLdrEnumDbgInfo(hMod, NULL, fuzzDbgInfo, NULL);
    queryProps(hMod, NULL);
    (void)RTLdrEnumSymbols(hMod, 0, NULL, 0, fuzzSymbol, &cchNames);
    uint8_t *pbBits = (uint8_t *)RTMemAlloc(pModPe->cbImage);
    FUZZ_CHECK(pbBits != NULL);
    (void)RTLdrGetBits(hMod, pbBits, 0x10000000, fuzzResolve, NULL);
    (void)RTLdrRelocate(hMod, pbBits, 0x7ff000000000, 0x10000000, fuzzResolve, NULL);
    (void)RTLdrEnumSymbols(hMod, 0, NULL, 0, fuzzSymbol, &cchNames);
    (void)RTLdrEnumSymbols(hMod, 0, pbBits, 0, fuzzSymbol, &cchNames);
    union { RTLDRFORWARDERINFO Info; uint8_t ab[96]; } u;
    RTLDRADDR Value;
    for (const char *pszName : { "a", "alpha", "fwdsym", "gamma", "zz" })
    {
        (void)RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, pszName, &Value);
        (void)RTLdrQueryForwarderInfo(hMod, pbBits, UINT32_MAX, pszName, &u.Info, sizeof(u));
    }
    for (uint32_t iOrdinal = 0; iOrdinal < 8; iOrdinal++)
    {
        (void)RTLdrGetSymbolEx(hMod, pbBits, 0, iOrdinal, NULL, &Value);
        (void)RTLdrQueryForwarderInfo(hMod, NULL, iOrdinal, "", &u.Info, sizeof(u));
    }
    (void)RTLdrEnumDbgInfo(hMod, NULL, fuzzDbgInfo, NULL);
    (void)RTLdrEnumDbgInfo(hMod, pbBits, fuzzDbgInfo, NULL);
    queryProps(hMod, pbBits);
    RTMemFree(pbBits);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint8_t const bSel = In.byte();
    uint32_t const fFlags = bSel & 0xf;
    RTLDRARCH const enmArch = (RTLDRARCH)(1 + ((bSel >> 4) & 3));
    const uint8_t *pbImage = pbData + (cbData - In.left());
    size_t const cbImage = In.left();

    RTLDRMOD hMod;
    int rc = openCopy(pbImage, cbImage, fFlags, enmArch, &hMod);
    if (RT_FAILURE(rc))
        return 0;
    if (std::strcmp(hMod->pOps->pszName, "kLdr") == 0)
    {
        /* Taken by the kLdr fall-back (fuzz-kldr drives those). */
        FUZZ_CHECK(RTLdrClose(hMod) == VINF_SUCCESS);
        return 0;
    }

    FUZZ_CHECK(RTLdrGetFormat(hMod) == RTLDRFMT_PE);
    RTLDRARCH const enmArchImage = RTLdrGetArch(hMod);
    FUZZ_CHECK(enmArchImage == RTLDRARCH_X86_32 || enmArchImage == RTLDRARCH_AMD64);
    RTLDRTYPE const enmType = RTLdrGetType(hMod);
    FUZZ_CHECK(enmType == 2 || enmType == 3 || enmType == 5 || enmType == 6);
    PRTLDRMODPE pModPe = (PRTLDRMODPE)hMod;
    FUZZ_CHECK(pModPe->cSections >= 1 && pModPe->cSections <= 42);
    FUZZ_CHECK(pModPe->offEndOfHdrs <= pModPe->cbHeaders && pModPe->cbHeaders < pModPe->cbImage);
    FUZZ_CHECK(pModPe->fPE32Plus == (enmArchImage == RTLDRARCH_AMD64));
    if (pModPe->offPkcs7SignedData)
        FUZZ_CHECK((uint64_t)pModPe->offPkcs7SignedData + pModPe->cbPkcs7SignedData <= cbImage);
    FUZZ_CHECK(RTLdrSize(hMod) == pModPe->cbImage);
    driveOperations(hMod);
    FUZZ_CHECK(RTLdrClose(hMod) == VINF_SUCCESS);

    /* What opens with some flags opens with the permissive ones too. */
    RTLDRMOD hMod2;
    rc = openCopy(pbImage, cbImage, fFlags | RTLDROPEN_F_FOR_DEBUG | RTLDROPEN_F_FOR_INSPECTION | RTLDROPEN_F_ANY_ARCH,
                  enmArch, &hMod2);
    FUZZ_CHECK(RT_SUCCESS(rc));
    FUZZ_CHECK(RTLdrGetArch(hMod2) == enmArchImage);
    FUZZ_CHECK(RTLdrClose(hMod2) == VINF_SUCCESS);
    return 0;
}
