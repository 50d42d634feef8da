/*
 * Fuzz target: the ISO 9660 reader.  The reader works on host files, so the
 * target lays an image out in a file of a temporary directory: a valid
 * skeleton (primary descriptor at sector 16 with its path table at 18, the
 * terminator at 17, an empty root directory at 19) of 20 to 63 sectors,
 * overwritten by patches from the input (sector, offset, length, bytes)
 * after a first byte that picks the size and a path to look up.  That path
 * and a few fixed ones are looked up and extracted.  A found file's offset is sector-aligned and an extracted file
 * holds exactly the image's bytes at that offset.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/isofs.h>

#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <unistd.h>

static std::string g_strScratchDir;

static void removeScratchDir()
{
    rmdir(g_strScratchDir.c_str());
}

/** The scratch directory (made once, removed at exit; every run removes its files). */
static const std::string &scratchDir()
{
    if (g_strScratchDir.empty())
    {
        char szTemplate[] = "/tmp/kivort-fuzz-isofs-XXXXXX";
        FUZZ_CHECK(mkdtemp(szTemplate) != NULL);
        g_strScratchDir = szTemplate;
        atexit(removeScratchDir);
    }
    return g_strScratchDir;
}

static void putLe(uint8_t *pb, uint32_t u, unsigned cb)
{
    for (unsigned i = 0; i < cb; i++)
        pb[i] = (uint8_t)(u >> (8 * i));
}

static void dirRec(uint8_t *pb, uint8_t bId, uint32_t iSector)
{
    pb[0] = 34;
    putLe(&pb[2], iSector, 4);
    putLe(&pb[10], 2048, 4);
    pb[25] = 2;
    pb[32] = 1;
    pb[33] = bId;
}

static void tryPath(PRTISOFSFILE pFile, const std::string &strImage, const std::vector<uint8_t> &img, const char *pszPath)
{
    uint32_t off = 0;
    size_t   cb  = 0;
    int rc = RTIsoFsGetFileInfo(pFile, pszPath, &off, &cb);
    if (RT_FAILURE(rc))
        return;
    FUZZ_CHECK(off % 2048 == 0);

    std::string const strDest = scratchDir() + "/out";
    unlink(strDest.c_str());
    rc = RTIsoFsExtractFile(pFile, pszPath, strDest.c_str());
    std::ifstream f(strDest, std::ios::binary);
    std::vector<uint8_t> out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(out.size() <= cb);
    FUZZ_CHECK(out.size() <= img.size() - std::min((size_t)off, img.size()));
    FUZZ_CHECK(std::equal(out.begin(), out.end(), img.begin() + off));
    if (RT_SUCCESS(rc))
        FUZZ_CHECK(out.size() == cb);
    unlink(strDest.c_str());
    (void)strImage;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    unsigned const cSectors = 20 + In.byte() % 44;
    std::string const strPath = In.str(200);

    std::vector<uint8_t> img((size_t)cSectors * 2048, 0);
    uint8_t *pbPvd = &img[16 * 2048];
    pbPvd[0] = 1;
    memcpy(&pbPvd[1], "CD001", 5);
    pbPvd[6] = 1;
    putLe(&pbPvd[132], 10, 4);
    putLe(&pbPvd[140], 18, 4);
    img[17 * 2048] = 255;
    memcpy(&img[17 * 2048 + 1], "CD001", 5);
    uint8_t *pbPath = &img[18 * 2048];
    pbPath[0] = 1;
    putLe(&pbPath[2], 19, 4);
    putLe(&pbPath[6], 1, 2);
    dirRec(&img[19 * 2048], 0, 19);
    dirRec(&img[19 * 2048 + 34], 1, 19);

    while (In.left() > 0)
    {
        uint32_t const iSector = In.byte() % cSectors;
        uint32_t const off     = (In.byte() | ((uint32_t)In.byte() << 8)) % 2048;
        size_t   const cb      = std::min((size_t)In.byte(), (size_t)2048 - off);
        for (size_t i = 0; i < cb; i++)
            img[(size_t)iSector * 2048 + off + i] = In.byte();
    }

    std::string const strImage = scratchDir() + "/image.iso";
    {
        std::ofstream f(strImage, std::ios::binary | std::ios::trunc);
        f.write((const char *)img.data(), (std::streamsize)img.size());
    }

    RTISOFSFILE File;
    if (RT_SUCCESS(RTIsoFsOpen(&File, strImage.c_str())))
    {
        tryPath(&File, strImage, img, strPath.c_str());
        for (const char *pszPath : { "A.TXT", "A\\B.TXT", "A\\B\\C.TXT", "A/B.TXT", "/A.TXT", "." })
            tryPath(&File, strImage, img, pszPath);
        RTIsoFsClose(&File);
    }
    unlink(strImage.c_str());
    return 0;
}
