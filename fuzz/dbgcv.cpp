/*
 * Fuzz target: the CodeView reader.  The first input byte picks where the
 * rest is served from: 0 a file given as the module's debug file (a .DBG
 * file or a file with a CodeView trailer), 1 a CodeView record and 2 a COFF
 * record of a stand-in PE image (three segments covering 1 MiB).  Opening
 * either fails with a status and leaves no module, or gives a module whose
 * symbols have names of 1 to 471 bytes in a known segment and whose lines
 * have file names.
 */
#include "fuzz-input.h"

#include "../tests/dbg/cv-fixture.h"

#include <unistd.h>

using namespace cvtest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    unsigned const uMode = In.choose(3);
    Bytes ab;
    while (In.left())
        ab.u8(In.byte());

    CvImage Img;
    RTDBGMOD hMod = NIL_RTDBGMOD;
    int rc;
    if (uMode == 0)
    {
        const char *pszPath = fuzzScratchPath("fuzz-dbgcv");
        FUZZ_CHECK(writeFileBytes(pszPath, ab));
        rc = openCvModule(NULL, pszPath, &hMod);
    }
    else
    {
        Img.aSegments.push_back({ "hdr", 0, 0x1000 });
        Img.aSegments.push_back({ ".text", 0x1000, 0x7f000 });
        Img.aSegments.push_back({ ".data", 0x80000, 0x80000 });
        Img.addRecord(uMode == 1 ? RTLDRDEBUGINFOTYPE_CODEVIEW : RTLDRDEBUGINFOTYPE_COFF, ab);
        rc = openCvModule(&Img, NULL, &hMod);
    }
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(hMod == NIL_RTDBGMOD);
        return 0;
    }
    uint32_t const cSegs = RTDbgModSegmentCount(hMod);
    uint32_t const cSyms = RTDbgModSymbolCount(hMod);
    for (uint32_t i = 0; i < cSyms; i++)
    {
        RTDBGSYMBOL Sym;
        FUZZ_CHECK(RTDbgModSymbolByOrdinal(hMod, i, &Sym) == VINF_SUCCESS);
        size_t const cchName = strlen(Sym.szName);
        FUZZ_CHECK(cchName >= 1 && cchName <= 471);
        FUZZ_CHECK(Sym.iSeg < cSegs || Sym.iSeg == RTDBGSEGIDX_ABS);
    }
    uint32_t const cLines = RTDbgModLineCount(hMod);
    for (uint32_t i = 0; i < cLines; i++)
    {
        RTDBGLINE Line;
        FUZZ_CHECK(RTDbgModLineByOrdinal(hMod, i, &Line) == VINF_SUCCESS);
        FUZZ_CHECK(Line.szFilename[0] != '\0');
    }
    FUZZ_CHECK(RTDbgModRelease(hMod) == 0);
    return 0;
}
