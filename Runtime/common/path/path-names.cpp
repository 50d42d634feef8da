/*
 * The small path-string functions: finding the file name and the suffix,
 * the simple one-scan split that start-up uses, the root length, counting and
 * copying components, and in-place trimming (file name, suffix, trailing
 * separators) and separator conversion.
 *
 * All of them read DOS-style paths ('\' and '/' separate, "X:" is a drive)
 * and stop at the terminator; none touches the file system.
 */
#include <nelk/path.h>
#include <nelk/err.h>

#include "path-internal.h"

#include <cstring>

RTDECL(size_t) RTPathParseSimple(const char *pszPath, size_t *pcchDir, ssize_t *poffName, ssize_t *poffSuff) RT_NOEXCEPT
{
    /* One scan: where the name starts, where the root ends and where the last dot is. */
    ssize_t offNameStart = 0;
    ssize_t offRoot      = 0;
    ssize_t offLastDot   = -1;
    ssize_t off          = 0;
    for (; pszPath[off] != '\0'; off++)
    {
        char const ch = pszPath[off];
        if (rtPathIsSlash(ch))
            offNameStart = off + 1;
        else if (ch == ':')
        {
            offNameStart = off + 1;
            offRoot      = 1;
        }
        else if (ch == '.')
            offLastDot = off;
    }
    ssize_t const cchPath = off;

    ssize_t const offName = offNameStart < cchPath ? offNameStart : -1;
    if (poffName)
        *poffName = offName;
    if (poffSuff)
        *poffSuff = offLastDot > offName ? offLastDot : -1;
    if (pcchDir)
    {
        /* Back over the separators in front of the name, never below the root. */
        ssize_t offDirEnd = offName - 1;
        while (offDirEnd >= offRoot && rtPathIsSlash(pszPath[offDirEnd]))
            offDirEnd--;
        /* A lone root (":") has nothing behind it: never reach past the string. */
        *pcchDir = (size_t)RT_MIN(RT_MAX(offDirEnd, offRoot) + 1, cchPath);
    }
    return (size_t)cchPath;
}

RTDECL(char *) RTPathFilenameEx(const char *pszPath, uint32_t fFlags) RT_NOEXCEPT
{
    bool const fUnix = (fFlags & RTPATH_STYLE_MASK) >= RTPATH_STYLE_UNIX;
    const char *pszName = pszPath;
    for (const char *psz = pszPath; *psz; psz++)
    {
        char const ch = *psz;
        if (ch == '/' || (!fUnix && (ch == '\\' || ch == ':')))
            pszName = psz + 1;
    }
    return *pszName ? const_cast<char *>(pszName) : nullptr;
}

RTDECL(char *) RTPathFilename(const char *pszPath) RT_NOEXCEPT
{
    return RTPathFilenameEx(pszPath, RTPATH_STYLE_HOST);
}

RTDECL(char *) RTPathSuffix(const char *pszPath) RT_NOEXCEPT
{
    const char *pszDot = nullptr;
    const char *psz    = pszPath;
    for (; *psz; psz++)
    {
        if (*psz == '.')
            pszDot = psz;
        else if (rtPathIsSlashOrColon(*psz))
            pszDot = nullptr;
    }
    /* Neither the first character of the string nor its last. */
    if (!pszDot || pszDot == pszPath || pszDot + 1 == psz)
        return nullptr;
    return const_cast<char *>(pszDot);
}

RTDECL(bool) RTPathHasSuffix(const char *pszPath) RT_NOEXCEPT
{
    return RTPathSuffix(pszPath) != nullptr;
}

RTDECL(void) RTPathStripSuffix(char *pszPath) RT_NOEXCEPT
{
    char *pszSuffix = RTPathSuffix(pszPath);
    if (pszSuffix)
        *pszSuffix = '\0';
}

RTDECL(bool) RTPathHasPath(const char *pszPath) RT_NOEXCEPT
{
    for (const char *psz = pszPath; *psz; psz++)
        if (rtPathIsSlashOrColon(*psz))
            return true;
    return false;
}

/** Advances past a run of separators. */
static size_t rtPathSkipSlashes(const char *pszPath, size_t off)
{
    while (rtPathIsSlash(pszPath[off]))
        off++;
    return off;
}

/** Advances past a run of non-separators. */
static size_t rtPathSkipName(const char *pszPath, size_t off)
{
    while (pszPath[off] != '\0' && !rtPathIsSlash(pszPath[off]))
        off++;
    return off;
}

DECLHIDDEN(size_t) rtPathRootSpecLen(const char *pszPath) RT_NOEXCEPT
{
    if (rtPathIsSlash(pszPath[0]))
    {
        if (rtPathIsSlash(pszPath[1]) && pszPath[2] != '\0' && !rtPathIsSlash(pszPath[2]))
        {
            /* UNC: "\\server\share" and the separators after it. */
            size_t off = rtPathSkipName(pszPath, 2);
            off = rtPathSkipSlashes(pszPath, off);
            off = rtPathSkipName(pszPath, off);
            return rtPathSkipSlashes(pszPath, off);
        }
        return rtPathSkipSlashes(pszPath, 1);
    }
    if (rtPathHasDrive(pszPath))
        return rtPathSkipSlashes(pszPath, 2);
    return 0;
}

RTDECL(bool) RTPathStartsWithRoot(const char *pszPath) RT_NOEXCEPT
{
    return rtPathRootSpecLen(pszPath) != 0;
}

RTDECL(size_t) RTPathCountComponents(const char *pszPath) RT_NOEXCEPT
{
    size_t off    = rtPathRootSpecLen(pszPath);
    size_t cComps = off != 0;
    while (pszPath[off] != '\0')
    {
        if (rtPathIsSlash(pszPath[off]))
            off = rtPathSkipSlashes(pszPath, off);
        else
        {
            cComps++;
            off = rtPathSkipName(pszPath, off);
        }
    }
    return cComps;
}

RTDECL(int) RTPathCopyComponents(char *pszDst, size_t cbDst, const char *pszSrc, size_t cComponents) RT_NOEXCEPT
{
    if (cbDst == 0)
        return VERR_BUFFER_OVERFLOW;

    /* The root, then each component with the separators that follow it. */
    size_t off = 0;
    if (cComponents > 0)
    {
        size_t cComps = 0;
        off = rtPathRootSpecLen(pszSrc);
        if (off)
            cComps = 1;
        while (cComps < cComponents && pszSrc[off] != '\0')
        {
            off = rtPathSkipName(pszSrc, off);
            off = rtPathSkipSlashes(pszSrc, off);
            cComps++;
        }
    }

    int rc = VINF_SUCCESS;
    if (off >= cbDst)
    {
        off = cbDst - 1;
        rc  = VERR_BUFFER_OVERFLOW;
    }
    std::memmove(pszDst, pszSrc, off);
    pszDst[off] = '\0';
    return rc;
}

RTDECL(void) RTPathStripFilename(char *pszPath) RT_NOEXCEPT
{
    char *pszCut = nullptr;
    for (char *psz = pszPath; *psz; psz++)
        if (rtPathIsSlashOrColon(*psz))
            pszCut = psz;

    if (!pszCut)
    {
        /* The empty string has no room for "."; it stays as it is. */
        if (pszPath[0] == '\0')
            return;
        pszPath[0] = '.';
        pszPath[1] = '\0';
        return;
    }
    /* Keep a drive colon, a leading separator and the separator after "X:". */
    if (   *pszCut == ':'
        || pszCut == pszPath
        || (pszCut == pszPath + 2 && rtPathHasDrive(pszPath)))
        pszCut++;
    *pszCut = '\0';
}

RTDECL(size_t) RTPathStripTrailingSlash(char *pszPath) RT_NOEXCEPT
{
    size_t cch = std::strlen(pszPath);
    while (cch > 1 && rtPathIsSlash(pszPath[cch - 1]))
    {
        if (cch == 3 && rtPathHasDrive(pszPath))
            break;
        pszPath[--cch] = '\0';
    }
    return cch ? cch : 1;
}

RTDECL(size_t) RTPathEnsureTrailingSeparator(char *pszPath, size_t cbPath) RT_NOEXCEPT
{
    size_t const cch = std::strlen(pszPath);
    if (cch == 0)
    {
        if (cbPath < 3)
            return 0;
        pszPath[0] = '.';
        pszPath[1] = '\\';
        pszPath[2] = '\0';
        return 2;
    }
    if (rtPathIsSlashOrColon(pszPath[cch - 1]))
        return cch;
    if (cch + 2 > cbPath)
        return 0;
    pszPath[cch]     = '\\';
    pszPath[cch + 1] = '\0';
    return cch + 1;
}

RTDECL(char *) RTPathChangeToDosSlashes(char *pszPath, bool fForce) RT_NOEXCEPT
{
    RT_NOREF(fForce);
    for (char *psz = pszPath; *psz; psz++)
        if (*psz == '/')
            *psz = '\\';
    return pszPath;
}

RTDECL(char *) RTPathChangeToUnixSlashes(char *pszPath, bool fForce) RT_NOEXCEPT
{
    RT_NOREF(fForce);
    for (char *psz = pszPath; *psz; psz++)
        if (*psz == '\\')
            *psz = '/';
    return pszPath;
}
