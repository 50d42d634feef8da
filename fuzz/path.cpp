/*
 * Fuzz target: path parsing and its helpers.  Parsing and splitting into
 * records of every size, reassembly into buffers of every size, the simple
 * parser's offsets and lengths (always inside the path), the in-place
 * helpers on exact-size copies, joining, appending, comparing and relative
 * paths between two paths from the input.  Nothing here touches the file
 * system.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/strbase.h>

#include <memory>

static DECLCALLBACK(int) fuzzPathTraverser(const char *pchPath, size_t cchPath, void *pvUser1, void *pvUser2)
{
    RT_NOREF(pvUser2);
    const char *pszList = (const char *)pvUser1;
    FUZZ_CHECK(pchPath >= pszList && pchPath + cchPath <= pszList + std::strlen(pszList));
    return VERR_TRY_AGAIN;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint32_t const fStyle = In.byte() % 3;
    size_t const   cbBuf  = In.byte();
    std::string const strPath  = In.str();
    std::string const strOther = In.str();
    FuzzCStr Path(strPath);
    FuzzCStr Other(strOther);
    const char *pszPath = Path.get();
    size_t const cchPath = strPath.size();

    /* Parsing into a record of cbBuf bytes and reassembling into cbBuf bytes. */
    size_t const cbParsed = RT_MAX(cbBuf, sizeof(RTPATHPARSED));
    std::unique_ptr<uint8_t[]> pabParsed(new uint8_t[cbParsed]);
    PRTPATHPARSED pParsed = (PRTPATHPARSED)pabParsed.get();
    std::unique_ptr<char[]> pachOut(new char[cbBuf ? cbBuf : 1]);
    if (RT_SUCCESS(RTPathParse(pszPath, pParsed, cbParsed, fStyle)))
    {
        size_t const cCompsRoom = (cbParsed - sizeof(RTPATHPARSED)) / sizeof(pParsed->aComps[0]);
        for (unsigned i = 0; i < RT_MIN(pParsed->cComps, cCompsRoom); i++)
            FUZZ_CHECK((size_t)pParsed->aComps[i].off + pParsed->aComps[i].cch <= cchPath);
        RTPathParsedReassemble(pszPath, pParsed, fStyle, pachOut.get(), cbBuf);
        char szFull[8192];
        RTPathParsedReassemble(pszPath, pParsed, fStyle, szFull, sizeof(szFull));
    }

    PRTPATHSPLIT pSplit = nullptr;
    if (RT_SUCCESS(RTPathSplitATag(pszPath, &pSplit, fStyle, "fuzz")))
    {
        RTPathSplitReassemble(pSplit, fStyle, pachOut.get(), cbBuf);
        RTPathSplitFree(pSplit);
    }
    std::unique_ptr<uint8_t[]> pabSplit(new uint8_t[RT_MAX(cbBuf, sizeof(RTPATHSPLIT))]);
    RTPathSplit(pszPath, (PRTPATHSPLIT)pabSplit.get(), RT_MAX(cbBuf, sizeof(RTPATHSPLIT)), fStyle);

    /* The simple parser: every offset and length inside the path. */
    size_t  cchDir  = 0;
    ssize_t offName = 0, offSuff = 0;
    FUZZ_CHECK(RTPathParseSimple(pszPath, &cchDir, &offName, &offSuff) == cchPath);
    FUZZ_CHECK(cchDir <= cchPath);
    FUZZ_CHECK(offName == -1 || (offName >= 0 && (size_t)offName < cchPath));
    FUZZ_CHECK(offSuff == -1 || (offSuff >= 0 && (size_t)offSuff < cchPath));

    /* Pointers into the path stay inside it. */
    const char *psz = RTPathFilenameEx(pszPath, fStyle);
    FUZZ_CHECK(!psz || (psz >= pszPath && psz < pszPath + cchPath));
    psz = RTPathSuffix(pszPath);
    FUZZ_CHECK(!psz || (psz >= pszPath && psz < pszPath + cchPath));
    (void)RTPathFilename(pszPath);
    (void)RTPathHasSuffix(pszPath);
    (void)RTPathHasPath(pszPath);
    (void)RTPathStartsWithRoot(pszPath);
    size_t const cComps = RTPathCountComponents(pszPath);
    RTPathCopyComponents(pachOut.get(), cbBuf, pszPath, cComps / 2 + 1);

    /* In-place helpers on exact copies. */
    { FuzzCStr Copy(strPath); RTPathStripFilename(Copy.get()); FUZZ_CHECK(std::strlen(Copy.get()) <= RT_MAX(cchPath, 1)); }
    { FuzzCStr Copy(strPath); RTPathStripSuffix(Copy.get()); }
    { FuzzCStr Copy(strPath); RTPathStripTrailingSlash(Copy.get()); }
    { FuzzCStr Copy(strPath); RTPathChangeToDosSlashes(Copy.get(), true); }
    { FuzzCStr Copy(strPath); RTPathChangeToUnixSlashes(Copy.get(), true); }
    {
        std::unique_ptr<char[]> pach(new char[RT_MAX(cbBuf, cchPath + 1)]);
        std::memcpy(pach.get(), pszPath, cchPath + 1);
        RTPathEnsureTrailingSeparator(pach.get(), RT_MAX(cbBuf, cchPath + 1));
    }

    /* Two paths together. */
    {
        std::unique_ptr<char[]> pach(new char[RT_MAX(cbBuf, cchPath + 1)]);
        std::memcpy(pach.get(), pszPath, cchPath + 1);
        RTPathAppend(pach.get(), RT_MAX(cbBuf, cchPath + 1), Other.get());
        std::memcpy(pach.get(), pszPath, cchPath + 1);
        RTPathAppendEx(pach.get(), RT_MAX(cbBuf, cchPath + 1), Other.get(), cbBuf / 2);
    }
    RTPathJoin(pachOut.get(), cbBuf, pszPath, Other.get());
    RTPathJoinEx(pachOut.get(), cbBuf, pszPath, cbBuf / 3, Other.get(), cbBuf / 2);
    char *pszJoined = RTPathJoinA(pszPath, Other.get());
    RTStrFree(pszJoined);
    (void)RTPathCompare(pszPath, Other.get());
    (void)RTPathStartsWith(pszPath, Other.get());
    RTPathCalcRelative(pachOut.get(), cbBuf, pszPath, Other.get());
    RTPathTraverseList(pszPath, ':', fuzzPathTraverser, (void *)pszPath, nullptr);
    return 0;
}
