/*
 * Path parsing into offset/length records (RTPathParse) and rebuilding a
 * path from such a record (RTPathParsedReassemble).
 *
 * One parser serves both styles: the style only decides which characters
 * separate and whether drives and UNC roots exist.  The parser records the
 * root as component 0, then every component as an offset and length into the
 * caller's string, and derives the property flags, the normalised path length
 * and the suffix.  The split functions (path-split.cpp) parse into their own
 * buffer with it.  Offsets are 16-bit: nothing at or beyond 65536 is parsed.
 */
#include <nelk/path.h>
#include <nelk/err.h>

#include "path-internal.h"

#include <cstring>

/** Size of the fixed part of RTPATHPARSED. */
static constexpr size_t g_cbParsedHdr = RT_UOFFSETOF(RTPATHPARSED, aComps);
/** The most components recorded. */
static constexpr uint32_t g_cMaxParsedComps = 65520;
/** Offsets and lengths must stay below this. */
static constexpr size_t g_cchMaxParsed = 0x10000;

namespace
{

/** The separator test of one style. */
struct RTPATHSTYLEOPS
{
    bool fDos;

    bool isSlash(char ch) const
    {
        return ch == '/' || (fDos && ch == '\\');
    }
};

/** Parser state: the caller's string and record, and the running totals. */
struct RTPATHPARSER
{
    RTPATHSTYLEOPS  Style;
    const char     *pszPath;
    PRTPATHPARSED   pParsed;
    uint32_t        cMaxComps;
    uint32_t        cComps;
    uint32_t        fProps;
    size_t          cchPath;

    /** Records a component (when there is room) and counts it. */
    void addComp(size_t off, size_t cch)
    {
        if (cComps < cMaxComps)
        {
            pParsed->aComps[cComps].off = (uint16_t)off;
            pParsed->aComps[cComps].cch = (uint16_t)cch;
        }
        cComps++;
    }
};

} /* anonymous namespace */

/**
 * Reads the root at the start of the path (DOS rules) and sets the starting
 * flags.  Returns the root length (0 when there is none).
 */
static size_t rtPathParseDosRoot(const char *pszPath, uint32_t *pfProps)
{
    if (rtPathHasDrive(pszPath))
    {
        if (rtPathIsSlash(pszPath[2]))
        {
            *pfProps = RTPATHPROP_ABSOLUTE | RTPATHPROP_VOLUME | RTPATHPROP_ROOT_SLASH;
            return 3;
        }
        *pfProps = RTPATHPROP_RELATIVE | RTPATHPROP_VOLUME;
        return 2;
    }

    if (rtPathIsSlash(pszPath[0]))
    {
        if (rtPathIsSlash(pszPath[1]) && pszPath[2] != '\0' && !rtPathIsSlash(pszPath[2]))
        {
            /* "\\server\": a UNC root when a separator follows the server name. */
            size_t off = 2;
            while (pszPath[off] != '\0' && !rtPathIsSlash(pszPath[off]))
                off++;
            if (pszPath[off] != '\0')
            {
                *pfProps = RTPATHPROP_ABSOLUTE | RTPATHPROP_ROOT_SLASH | RTPATHPROP_UNC;
                return off + 1;
            }
            /* "\\server" alone: a one-separator root followed by the server name. */
        }
        *pfProps = RTPATHPROP_RELATIVE | RTPATHPROP_ROOT_SLASH;
        return 1;
    }

    *pfProps = RTPATHPROP_RELATIVE;
    return 0;
}

/** The parser of both styles, after the argument checks. */
static int rtPathParseWorker(RTPATHPARSER &Parser, uint32_t fFlags)
{
    const char * const pszPath = Parser.pszPath;
    size_t off = 0;

    /*
     * The root.
     */
    if (fFlags & RTPATH_PARSE_NO_START)
    {
        Parser.fProps = RTPATHPROP_RELATIVE;
        if (Parser.Style.isSlash(pszPath[0]))
        {
            while (Parser.Style.isSlash(pszPath[off]))
                off++;
            if (pszPath[off] == '\0')
                return VERR_PATH_ZERO_LENGTH;
            Parser.fProps |= RTPATHPROP_EXTRA_SLASHES;
        }
        /* A drive prefix still counts in the path length, but is no component. */
        if (Parser.Style.fDos && rtPathHasDrive(&pszPath[off]))
        {
            off += 2;
            Parser.cchPath += 2;
            if (Parser.Style.isSlash(pszPath[off]))
            {
                while (Parser.Style.isSlash(pszPath[off]))
                    off++;
                Parser.cchPath += 1;
            }
        }
    }
    else
    {
        size_t cchRoot;
        if (Parser.Style.fDos)
            cchRoot = rtPathParseDosRoot(pszPath, &Parser.fProps);
        else if (pszPath[0] == '/')
        {
            cchRoot = 1;
            Parser.fProps = RTPATHPROP_ABSOLUTE | RTPATHPROP_ROOT_SLASH;
        }
        else
        {
            cchRoot = 0;
            Parser.fProps = RTPATHPROP_RELATIVE;
        }
        if (cchRoot)
        {
            if (cchRoot >= g_cchMaxParsed)
                return VERR_FILENAME_TOO_LONG;
            Parser.addComp(0, cchRoot);
            Parser.cchPath += cchRoot;
            off = cchRoot;
            if (Parser.Style.isSlash(pszPath[off]))
            {
                Parser.fProps |= RTPATHPROP_EXTRA_SLASHES;
                while (Parser.Style.isSlash(pszPath[off]))
                    off++;
            }
        }
    }

    /*
     * The components, each followed by a separator run or the end.
     */
    bool   fEndsInSlash = false;
    size_t offLastComp  = 0;
    size_t cchLastComp  = 0;
    bool   fHaveComp    = false;
    while (pszPath[off] != '\0')
    {
        size_t const offComp = off;
        while (pszPath[off] != '\0' && !Parser.Style.isSlash(pszPath[off]))
            off++;
        if (off >= g_cchMaxParsed)
            return VERR_FILENAME_TOO_LONG;
        size_t const cchComp = off - offComp;
        Parser.addComp(offComp, cchComp);
        Parser.cchPath += cchComp;
        offLastComp = offComp;
        cchLastComp = cchComp;
        fHaveComp   = true;

        if (pszPath[offComp] == '.')
        {
            if (cchComp == 1)
                Parser.fProps |= RTPATHPROP_DOT_REFS;
            else if (cchComp == 2 && pszPath[offComp + 1] == '.')
            {
                Parser.fProps &= ~(uint32_t)RTPATHPROP_ABSOLUTE;
                Parser.fProps |= RTPATHPROP_RELATIVE | RTPATHPROP_DOTDOT_REFS;
            }
        }

        fEndsInSlash = false;
        if (Parser.Style.isSlash(pszPath[off]))
        {
            size_t const offSlashes = off;
            while (Parser.Style.isSlash(pszPath[off]))
                off++;
            if (off - offSlashes > 1)
                Parser.fProps |= RTPATHPROP_EXTRA_SLASHES;
            if (pszPath[off] != '\0')
                Parser.cchPath += 1;
            else
                fEndsInSlash = true;
        }
    }
    if (off >= g_cchMaxParsed)
        return VERR_FILENAME_TOO_LONG;

    /*
     * The end: trailing slash, file name and suffix.
     */
    Parser.pParsed->offSuffix = (uint16_t)off;
    Parser.pParsed->cchSuffix = 0;
    if (fEndsInSlash)
    {
        if (fFlags & RTPATH_PARSE_NO_END)
            Parser.fProps |= RTPATHPROP_EXTRA_SLASHES;
        else
        {
            Parser.fProps |= RTPATHPROP_DIR_SLASH;
            Parser.cchPath += 1;
        }
    }
    else if (fHaveComp && !(fFlags & RTPATH_PARSE_NO_END))
    {
        Parser.fProps |= RTPATHPROP_FILE_NAME;
        const char *pchDot = static_cast<const char *>(std::memchr(&pszPath[offLastComp], '.', cchLastComp));
        if (pchDot)
        {
            /* The last dot of the component. */
            size_t offDot = offLastComp + cchLastComp - 1;
            while (pszPath[offDot] != '.')
                offDot--;
            if (offDot != offLastComp && offDot != offLastComp + cchLastComp - 1)
            {
                Parser.pParsed->offSuffix = (uint16_t)offDot;
                Parser.pParsed->cchSuffix = (uint16_t)(offLastComp + cchLastComp - offDot);
                Parser.fProps |= RTPATHPROP_SUFFIX;
            }
        }
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTPathParse(const char *pszPath, PRTPATHPARSED pParsed, size_t cbParsed, uint32_t fFlags) RT_NOEXCEPT
{
    if (cbParsed < g_cbParsedHdr)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pParsed) || !RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (*pszPath == '\0')
        return VERR_PATH_ZERO_LENGTH;
    if (   (fFlags & ~(RTPATH_STYLE_MASK | RTPATH_PARSE_NO_START | RTPATH_PARSE_NO_END))
        || (fFlags & RTPATH_STYLE_MASK) == RTPATH_STYLE_MASK)
        return VERR_INVALID_FLAGS;

    RTPATHPARSER Parser;
    Parser.Style.fDos = (fFlags & RTPATH_STYLE_MASK) != RTPATH_STYLE_UNIX;
    Parser.pszPath    = pszPath;
    Parser.pParsed    = pParsed;
    Parser.cMaxComps  = (uint32_t)RT_MIN((cbParsed - g_cbParsedHdr) / sizeof(pParsed->aComps[0]), (size_t)g_cMaxParsedComps);
    Parser.cComps     = 0;
    Parser.fProps     = 0;
    Parser.cchPath    = 0;

    int rc = rtPathParseWorker(Parser, fFlags);
    if (RT_FAILURE(rc))
        return rc;

    /* The header is always written, so that the caller can size a second buffer. */
    pParsed->cComps  = (uint16_t)RT_MIN(Parser.cComps, (uint32_t)UINT16_MAX);
    pParsed->fProps  = (uint16_t)Parser.fProps;
    pParsed->cchPath = (uint16_t)RT_MIN(Parser.cchPath, (size_t)UINT16_MAX);
    return Parser.cComps > Parser.cMaxComps ? VERR_BUFFER_OVERFLOW : VINF_SUCCESS;
}

RTDECL(int) RTPathParsedReassemble(const char *pszSrcPath, PCRTPATHPARSED pParsed, uint32_t fFlags,
                                   char *pszDstPath, size_t cbDstPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszSrcPath) || !RT_VALID_PTR(pParsed) || !RT_VALID_PTR(pszDstPath))
        return VERR_INVALID_POINTER;
    if (pParsed->cComps == 0)
        return VERR_INVALID_PARAMETER;
    char const chSlash = rtPathReassembleSlash(fFlags);
    if (!chSlash)
        return VERR_INVALID_FLAGS;
    size_t const cchPathMax = pParsed->cchPath;
    if (cchPathMax >= cbDstPath)
        return VERR_BUFFER_OVERFLOW;

    /* The components must lie inside the source string. */
    size_t const cchSrc = std::strlen(pszSrcPath);
    uint32_t const cComps = pParsed->cComps;
    for (uint32_t i = 0; i < cComps; i++)
        if ((size_t)pParsed->aComps[i].off + pParsed->aComps[i].cch > cchSrc)
            return VERR_INVALID_PARAMETER;

    size_t   offDst = 0;
    uint32_t i      = 0;
    if (pParsed->fProps & RTPATHPROP_HAS_ROOT)
    {
        size_t const cchRoot = pParsed->aComps[0].cch;
        if (cchRoot > cchPathMax)
            return VERR_INVALID_PARAMETER;
        rtPathCopyRoot(pszDstPath, &pszSrcPath[pParsed->aComps[0].off], cchRoot, chSlash);
        offDst = cchRoot;
        i = 1;
    }
    for (; i < cComps; i++)
    {
        size_t const cchComp = pParsed->aComps[i].cch;
        bool const   fSlash  = i + 1 < cComps || (pParsed->fProps & RTPATHPROP_DIR_SLASH);
        if (offDst + cchComp + fSlash > cchPathMax)
            return VERR_INVALID_PARAMETER;
        std::memcpy(&pszDstPath[offDst], &pszSrcPath[pParsed->aComps[i].off], cchComp);
        offDst += cchComp;
        if (fSlash)
            pszDstPath[offDst++] = chSlash;
    }
    pszDstPath[offDst] = '\0';
    return VINF_SUCCESS;
}
