/*
 * Fuzz target: the DWARF reader.  After one option byte (bit 0: the image
 * has no segment with an RVA, so segments are collected from the DWARF
 * data; bit 1: Mach-O section names) the input is cut into the abbrev, info,
 * line, str and ranges sections, each preceded by a 16-bit big-endian length
 * (the last takes the rest), and served by a stand-in image.  Opening either
 * fails with a status and leaves no module, or gives a module whose symbols
 * have names of 1 to 471 bytes and whose lines have file names; no section
 * stays mapped either way.
 */
#include "fuzz-input.h"

#include "../tests/dbg/dwarf-fixture.h"

using namespace dwarftest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint8_t const bOpts = In.byte();

    static const char * const s_apszNames[] = { "abbrev", "info", "line", "str", "ranges" };
    FakeImage Img;
    if (!(bOpts & 1))
        Img.aSegments.push_back({ ".text", 0, 0x100000 });
    for (unsigned i = 0; i < RT_ELEMENTS(s_apszNames); i++)
    {
        size_t cb = i + 1 < RT_ELEMENTS(s_apszNames) ? ((size_t)In.byte() << 8) | In.byte() : In.left();
        cb = RT_MIN(cb, In.left());
        Bytes ab;
        for (size_t j = 0; j < cb; j++)
            ab.push_back(In.byte());
        std::string const strName = std::string(bOpts & 2 ? "__debug_" : ".debug_") + s_apszNames[i];
        Img.addSection(strName.c_str(), ab);
    }
    Img.aSymbols.push_back({ "image_symbol", 0x1234 });

    RTDBGMOD hMod = NIL_RTDBGMOD;
    int rc = openDwarfModule(&Img, &hMod);
    FUZZ_CHECK(Img.cMapped == 0);
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(hMod == NIL_RTDBGMOD);
        return 0;
    }
    uint32_t const cSyms = RTDbgModSymbolCount(hMod);
    for (uint32_t i = 0; i < cSyms; i++)
    {
        RTDBGSYMBOL Sym;
        FUZZ_CHECK(RTDbgModSymbolByOrdinal(hMod, i, &Sym) == VINF_SUCCESS);
        size_t const cchName = strlen(Sym.szName);
        FUZZ_CHECK(cchName >= 1 && cchName <= 471);
    }
    uint32_t const cLines = RTDbgModLineCount(hMod);
    for (uint32_t i = 0; i < cLines; i++)
    {
        RTDBGLINE Line;
        FUZZ_CHECK(RTDbgModLineByOrdinal(hMod, i, &Line) == VINF_SUCCESS);
        FUZZ_CHECK(Line.szFilename[0] != '\0' && Line.uLineNo != 0);
    }
    FUZZ_CHECK(RTDbgModRelease(hMod) == 0);
    return 0;
}
