/*
 * Fuzz target: the symbol-map reader.  The input is written to a temporary
 * file and read with RTDbgModCreateFromMap.  A map that is taken gives one
 * segment "main"; every symbol lies in it or in the absolute pseudo-segment,
 * has a name of 1 to 471 bytes, and its offset in "main" is inside the
 * segment.
 */
#include "fuzz-input.h"

#include <nelk/dbg.h>
#include <nelk/err.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    const char *pszPath = fuzzScratchPath("fuzz-dbgnm");
    FILE *pFile = fopen(pszPath, "wb");
    FUZZ_CHECK(pFile != NULL);
    FUZZ_CHECK(fwrite(pbData, 1, cbData, pFile) == cbData);
    fclose(pFile);

    RTDBGMOD hMod = NIL_RTDBGMOD;
    int rc = RTDbgModCreateFromMap(&hMod, pszPath, "fuzz", 0, NIL_RTDBGCFG);
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(hMod == NIL_RTDBGMOD);
        return 0;
    }
    FUZZ_CHECK(RTDbgModSegmentCount(hMod) == 1);
    RTDBGSEGDESC Seg;
    FUZZ_CHECK(RTDbgModSegmentByIndex(hMod, 0, &Seg) == VINF_SUCCESS);
    FUZZ_CHECK(!strcmp(Seg.szName, "main"));
    uint32_t const cSyms = RTDbgModSymbolCount(hMod);
    for (uint32_t i = 0; i < cSyms; i++)
    {
        RTDBGSYMBOL Sym;
        FUZZ_CHECK(RTDbgModSymbolByOrdinal(hMod, i, &Sym) == VINF_SUCCESS);
        size_t const cchName = strlen(Sym.szName);
        FUZZ_CHECK(cchName >= 1 && cchName <= 471);
        FUZZ_CHECK(Sym.iSeg == 0 || Sym.iSeg == RTDBGSEGIDX_ABS);
        if (Sym.iSeg == 0)
            FUZZ_CHECK(Sym.offSeg < Seg.cb || Seg.cb == 0);
    }
    FUZZ_CHECK(RTDbgModRelease(hMod) == 0);
    return 0;
}
