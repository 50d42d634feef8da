/*
 * Path splitting into separate component strings (RTPathSplit and its
 * allocating form) and rebuilding a path from them (RTPathSplitReassemble).
 *
 * A split record is parsed in place: RTPathParse writes its offset records
 * into the caller's buffer, then the component strings are copied to the end
 * of the same buffer from the last to the first, so that every offset record
 * is read before the growing pointer array overwrites it.
 */
#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "path-internal.h"

#include <cstring>

/** Size of the fixed part of RTPATHSPLIT (up to the pointer array). */
static constexpr size_t g_cbSplitHdr = RT_UOFFSETOF(RTPATHSPLIT, apszComps);

static_assert(RT_UOFFSETOF(RTPATHSPLIT, cComps) == RT_UOFFSETOF(RTPATHPARSED, cComps)
              && RT_UOFFSETOF(RTPATHSPLIT, fProps) == RT_UOFFSETOF(RTPATHPARSED, fProps)
              && RT_UOFFSETOF(RTPATHSPLIT, cchPath) == RT_UOFFSETOF(RTPATHPARSED, cchPath),
              "a split record starts like a parsed one");
static_assert(RT_UOFFSETOF(RTPATHSPLIT, apszComps) >= RT_UOFFSETOF(RTPATHPARSED, aComps),
              "the parsed records lie behind the split header");

RTDECL(int) RTPathSplit(const char *pszPath, PRTPATHSPLIT pSplit, size_t cbSplit, uint32_t fFlags) RT_NOEXCEPT
{
    if (cbSplit < g_cbSplitHdr)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pSplit) || !RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (*pszPath == '\0')
        return VERR_PATH_ZERO_LENGTH;
    if (   (fFlags & ~(RTPATH_STYLE_MASK | RTPATH_PARSE_NO_START | RTPATH_PARSE_NO_END))
        || (fFlags & RTPATH_STYLE_MASK) == RTPATH_STYLE_MASK)
        return VERR_INVALID_FLAGS;

    PRTPATHPARSED const pParsed = reinterpret_cast<PRTPATHPARSED>(pSplit);
    int rc = RTPathParse(pszPath, pParsed, cbSplit, fFlags);
    if (RT_FAILURE(rc) && rc != VERR_BUFFER_OVERFLOW)
        return rc;

    /* Header, one pointer per component and the strings (see the record's description). */
    uint32_t const cComps  = pParsed->cComps;
    uint16_t const fProps  = pParsed->fProps;
    size_t cbNeeded = g_cbSplitHdr + cComps * sizeof(pSplit->apszComps[0]) + pParsed->cchPath + 1;
    if (!(fProps & RTPATHPROP_DIR_SLASH))
        cbNeeded++;
    if (!(fProps & RTPATHPROP_HAS_ROOT))
        cbNeeded--;
    if (cbSplit < cbNeeded)
    {
        pSplit->cbNeeded = (uint32_t)cbNeeded;
        return VERR_BUFFER_OVERFLOW;
    }

    /* Read the suffix record before the needed size overwrites it. */
    size_t const offSuffix = pParsed->offSuffix;
    size_t offSuffixInLast = SIZE_MAX;

    char *pszDst = reinterpret_cast<char *>(pSplit) + cbSplit;
    char *pszLast = nullptr;
    for (uint32_t i = cComps; i-- > 0;)
    {
        size_t const offComp = pParsed->aComps[i].off;
        size_t const cchComp = pParsed->aComps[i].cch;
        if (i + 1 == cComps && (fProps & RTPATHPROP_SUFFIX))
            offSuffixInLast = offSuffix - offComp;
        pszDst -= cchComp + 1;
        std::memcpy(pszDst, &pszPath[offComp], cchComp);
        pszDst[cchComp] = '\0';
        pSplit->apszComps[i] = pszDst;
        if (i + 1 == cComps)
            pszLast = pszDst;
    }

    if (!pszLast)
        pSplit->pszSuffix = nullptr;
    else if (offSuffixInLast != SIZE_MAX)
        pSplit->pszSuffix = pszLast + offSuffixInLast;
    else
        pSplit->pszSuffix = pszLast + std::strlen(pszLast);
    pSplit->u16Reserved = 0;
    pSplit->cbNeeded    = (uint32_t)cbNeeded;
    return VINF_SUCCESS;
}

RTDECL(int) RTPathSplitATag(const char *pszPath, PRTPATHSPLIT *ppSplit, uint32_t fFlags, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppSplit))
        return VERR_INVALID_POINTER;
    *ppSplit = nullptr;
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;

    /* A first guess from the path length, then once more with the size the split asked for. */
    size_t const cchPath = std::strlen(pszPath);
    size_t cbSplit = RT_ALIGN_Z(g_cbSplitHdr + (cchPath / 8) * sizeof(char *) + cchPath / 8 + cchPath + 8, 64);
    for (unsigned iTry = 0; iTry < 2; iTry++)
    {
        PRTPATHSPLIT pSplit = static_cast<PRTPATHSPLIT>(RTMemAllocTag(cbSplit, pszTag));
        if (!pSplit)
            return VERR_NO_MEMORY;
        int rc = RTPathSplit(pszPath, pSplit, cbSplit, fFlags);
        if (RT_SUCCESS(rc))
        {
            *ppSplit = pSplit;
            return rc;
        }
        size_t const cbNeeded = pSplit->cbNeeded;
        RTMemFree(pSplit);
        if (rc != VERR_BUFFER_OVERFLOW || iTry > 0)
            return rc;
        cbSplit = RT_ALIGN_Z(cbNeeded, 64);
    }
    return VERR_INTERNAL_ERROR_3; /* not reached */
}

RTDECL(int) RTPathSplitReassemble(PRTPATHSPLIT pSplit, uint32_t fFlags, char *pszDstPath, size_t cbDstPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSplit) || !RT_VALID_PTR(pszDstPath))
        return VERR_INVALID_POINTER;
    if (pSplit->cComps == 0)
        return VERR_INVALID_PARAMETER;
    char const chSlash = rtPathReassembleSlash(fFlags);
    if (!chSlash)
        return VERR_INVALID_FLAGS;
    size_t const cchPathMax = pSplit->cchPath;
    if (cchPathMax >= cbDstPath)
        return VERR_BUFFER_OVERFLOW;

    size_t   offDst = 0;
    uint32_t i      = 0;
    uint32_t const cComps = pSplit->cComps;
    if (pSplit->fProps & RTPATHPROP_HAS_ROOT)
    {
        size_t const cchRoot = std::strlen(pSplit->apszComps[0]);
        if (cchRoot > cchPathMax)
            return VERR_INVALID_PARAMETER;
        rtPathCopyRoot(pszDstPath, pSplit->apszComps[0], cchRoot, chSlash);
        offDst = cchRoot;
        i = 1;
    }
    for (; i < cComps; i++)
    {
        const char * const pszComp = pSplit->apszComps[i];
        size_t const cchComp = std::strlen(pszComp);
        bool const   fSlash  = i + 1 < cComps || (pSplit->fProps & RTPATHPROP_DIR_SLASH);
        if (offDst + cchComp + fSlash > cchPathMax)
            return VERR_INVALID_PARAMETER;
        std::memcpy(&pszDstPath[offDst], pszComp, cchComp);
        offDst += cchComp;
        if (fSlash)
            pszDstPath[offDst++] = chSlash;
    }
    pszDstPath[offDst] = '\0';
    return VINF_SUCCESS;
}
