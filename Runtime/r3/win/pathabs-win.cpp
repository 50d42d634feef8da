/*
 * Absolute paths by the DOS rules, as pure string work over the current
 * directory: normalising separators and "." components, the root of a
 * drive or UNC path, prefixing relative, drive-relative and root-relative
 * paths with the right current directory, collapsing ".." without crossing
 * the root; RTPathAbsEx over a base path, and the duplicating forms.
 *
 * "." components are dropped from the joined result as well as from the
 * input, so ".\x" and "x" give the same absolute path (and compare equal).
 */
#include <nelk/path.h>

#include <nelk/err.h>
#include <nelk/strbase.h>

#include <string.h>


static inline bool rtPathAbsIsSep(char ch)
{
    return ch == '\\' || ch == '/';
}


/**
 * Normalises in place: separators become '\', runs of them one, and "."
 * components go with their separators (a final "." leaves the separator
 * before it).  A leading run of two or more separators keeps its length,
 * and the component right after it stays ("\\.\device").
 * @returns the new length.
 */
static size_t rtPathAbsNormalize(char *psz)
{
    size_t offSrc = 0;
    size_t offDst = 0;
    if (rtPathAbsIsSep(psz[0]) && rtPathAbsIsSep(psz[1]))
    {
        while (rtPathAbsIsSep(psz[offSrc]))
        {
            psz[offDst++] = '\\';
            offSrc++;
        }
        /* The component after the leading run is copied as it is. */
        while (psz[offSrc] && !rtPathAbsIsSep(psz[offSrc]))
            psz[offDst++] = psz[offSrc++];
    }
    while (psz[offSrc])
    {
        char const ch = psz[offSrc];
        if (!rtPathAbsIsSep(ch))
        {
            psz[offDst++] = ch;
            offSrc++;
            continue;
        }
        psz[offDst++] = '\\';
        while (rtPathAbsIsSep(psz[offSrc]))
            offSrc++;
        /* Drop "." components directly following. */
        while (psz[offSrc] == '.' && (psz[offSrc + 1] == '\0' || rtPathAbsIsSep(psz[offSrc + 1])))
        {
            offSrc++;
            while (rtPathAbsIsSep(psz[offSrc]))
                offSrc++;
        }
    }
    psz[offDst] = '\0';
    return offDst;
}


/** The offset of the first character after the root of a normalised path, or SIZE_MAX when it has none. */
static size_t rtPathAbsRootEnd(const char *psz)
{
    if (psz[0] && psz[1] == ':' && psz[2] == '\\')
        return 3;
    if (psz[0] != '\\' || psz[1] != '\\')
        return SIZE_MAX;
    size_t off = 2;
    while (psz[off] == '\\')
        off++;
    while (psz[off] && psz[off] != '\\')
        off++;                                  /* the server name */
    if (!psz[off])
        return off;
    off++;
    if (psz[off] == '\\')
        return off + 1;
    while (psz[off] && psz[off] != '\\')
        off++;                                  /* the share name */
    return psz[off] == '\\' ? off + 1 : off;
}


/** Collapses ".." components after the root (in place); returns the new length. */
static size_t rtPathAbsCollapseDotDot(char *psz, size_t offRoot)
{
    size_t offSrc = offRoot;
    size_t offDst = offRoot;
    while (psz[offSrc])
    {
        size_t offEnd = offSrc;
        while (psz[offEnd] && psz[offEnd] != '\\')
            offEnd++;
        size_t const cch = offEnd - offSrc;
        if (cch == 2 && psz[offSrc] == '.' && psz[offSrc + 1] == '.')
        {
            /* Remove the previous component (never the root). */
            if (offDst > offRoot && psz[offDst - 1] == '\\')
                offDst--;
            while (offDst > offRoot && psz[offDst - 1] != '\\')
                offDst--;
        }
        else
        {
            memmove(&psz[offDst], &psz[offSrc], cch);
            offDst += cch;
            if (psz[offEnd] == '\\')
                psz[offDst++] = '\\';
        }
        offSrc = psz[offEnd] == '\\' ? offEnd + 1 : offEnd;
    }
    psz[offDst] = '\0';
    return offDst;
}


RTDECL(int) RTPathAbs(const char *pszPath, char *pszAbsPath, size_t cbAbsPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pszAbsPath))
        return VERR_INVALID_POINTER;
    if (!*pszPath)
        return VERR_INVALID_PARAMETER;
    size_t cchPath = strlen(pszPath);
    if (cchPath >= RTPATH_MAX)
        return VERR_FILENAME_TOO_LONG;
    char szPath[RTPATH_MAX];
    memcpy(szPath, pszPath, cchPath + 1);
    cchPath = rtPathAbsNormalize(szPath);

    /* The current directory itself goes straight into the caller's buffer. */
    if (!strcmp(szPath, ".") || !strcmp(szPath, ".\\"))
    {
        int const rc = RTPathGetCurrent(pszAbsPath, cbAbsPath);
        if (RT_SUCCESS(rc))
        {
            size_t const cch = rtPathAbsNormalize(pszAbsPath);
            size_t const offRoot = rtPathAbsRootEnd(pszAbsPath);
            if (cch > 0 && pszAbsPath[cch - 1] == '\\' && (offRoot == SIZE_MAX || cch > offRoot))
                pszAbsPath[cch - 1] = '\0';
        }
        return rc;
    }

    bool const fAbsolute = (szPath[1] == ':' && szPath[2] == '\\') || (szPath[0] == '\\' && szPath[1] == '\\');
    if (!fAbsolute)
    {
        char   szPrefix[RTPATH_MAX];
        size_t offRest = 0;
        bool   fSep = true;
        int    rc;
        if (szPath[1] == ':')
        {
            rc = RTPathGetCurrentOnDrive(szPath[0], szPrefix, sizeof(szPrefix));
            offRest = 2;
        }
        else if (szPath[0] == '\\')
        {
            rc = RTPathGetCurrentDrive(szPrefix, sizeof(szPrefix));
            fSep = false;
        }
        else
            rc = RTPathGetCurrent(szPrefix, sizeof(szPrefix));
        if (RT_FAILURE(rc))
            return rc;
        size_t const cchPrefix = rtPathAbsNormalize(szPrefix);
        if (cchPrefix > 0 && szPrefix[cchPrefix - 1] == '\\')
            fSep = false;
        size_t const cchRest = cchPath - offRest;
        if (cchPrefix + fSep + cchRest + 1 > RTPATH_MAX)
            return VERR_FILENAME_TOO_LONG;
        memmove(&szPath[cchPrefix + fSep], &szPath[offRest], cchRest + 1);
        memcpy(szPath, szPrefix, cchPrefix);
        if (fSep)
            szPath[cchPrefix] = '\\';
        /* The joined string may hold "." components again (".\x" on the current directory). */
        cchPath = rtPathAbsNormalize(szPath);
    }

    size_t const offRoot = rtPathAbsRootEnd(szPath);
    if (offRoot == SIZE_MAX)
        return VERR_INTERNAL_ERROR;
    cchPath = rtPathAbsCollapseDotDot(szPath, offRoot);
    if (cchPath > offRoot && szPath[cchPath - 1] == '\\')
        szPath[--cchPath] = '\0';

    if (cchPath >= cbAbsPath)
        return VERR_BUFFER_OVERFLOW;
    memcpy(pszAbsPath, szPath, cchPath + 1);
    return VINF_SUCCESS;
}


RTDECL(int) RTPathAbsEx(const char *pszBase, const char *pszPath, char *pszAbsPath, size_t cbAbsPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pszAbsPath) || (pszBase && !RT_VALID_PTR(pszBase)))
        return VERR_INVALID_POINTER;
    bool const fHasVolume = (   ((pszPath[0] >= 'a' && pszPath[0] <= 'z') || (pszPath[0] >= 'A' && pszPath[0] <= 'Z'))
                             && pszPath[1] == ':')
                         || (rtPathAbsIsSep(pszPath[0]) && rtPathAbsIsSep(pszPath[1]));
    if (!pszBase || fHasVolume)
        return RTPathAbs(pszPath, pszAbsPath, cbAbsPath);
    if (rtPathAbsIsSep(pszBase[0]) && rtPathAbsIsSep(pszBase[1]) && pszBase[2] == '?' && rtPathAbsIsSep(pszBase[3]))
        return VERR_INVALID_NAME;

    size_t const cchPath = strlen(pszPath);
    char szJoined[RTPATH_MAX];
    if (rtPathAbsIsSep(pszPath[0]))
    {
        /* Root-relative: only the base's volume ("X:" or "\\server"). */
        size_t cchVolume = 0;
        if (pszBase[0] && pszBase[1] == ':')
            cchVolume = 2;
        else if (rtPathAbsIsSep(pszBase[0]) && rtPathAbsIsSep(pszBase[1]))
        {
            cchVolume = 2;
            while (pszBase[cchVolume] && !rtPathAbsIsSep(pszBase[cchVolume]))
                cchVolume++;
        }
        if (cchVolume + cchPath + 1 > RTPATH_MAX)
            return VERR_FILENAME_TOO_LONG;
        memcpy(szJoined, pszBase, cchVolume);
        memcpy(&szJoined[cchVolume], pszPath, cchPath + 1);
    }
    else
    {
        size_t const cchBase = strlen(pszBase);
        if (cchBase + cchPath + 2 > RTPATH_MAX)
            return VERR_FILENAME_TOO_LONG;
        memcpy(szJoined, pszBase, cchBase);
        szJoined[cchBase] = '\\';
        memcpy(&szJoined[cchBase + 1], pszPath, cchPath + 1);
    }
    return RTPathAbs(szJoined, pszAbsPath, cbAbsPath);
}


RTDECL(char *) RTPathAbsDup(const char *pszPath) RT_NOEXCEPT
{
    char szPath[RTPATH_MAX];
    if (RT_FAILURE(RTPathAbs(pszPath, szPath, sizeof(szPath))))
        return NULL;
    return RTStrDupTag(szPath, RTSTR_TAG);
}


RTDECL(char *) RTPathAbsExDup(const char *pszBase, const char *pszPath) RT_NOEXCEPT
{
    char szPath[RTPATH_MAX];
    if (RT_FAILURE(RTPathAbsEx(pszBase, pszPath, szPath, sizeof(szPath))))
        return NULL;
    return RTStrDupTag(szPath, RTSTR_TAG);
}
