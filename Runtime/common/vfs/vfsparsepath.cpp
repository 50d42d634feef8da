/*
 * Parsed VFS paths: splitting a path into the fixed-size component record
 * (absolute, '/' separated, runs of slashes collapsed, "." and ".." folded
 * so that ".." never climbs above the root), appending to a parsed path,
 * allocating and freeing records, and rewriting a parsed path at a symbolic
 * link for the path walk.
 *
 * The text never reaches 4096 characters; a longer result answers
 * VERR_FILENAME_TOO_LONG and leaves the record unusable.
 */
#include "vfs-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>

#include <cstring>

/** The text stays below this many characters. */
#define RTVFSPARSEDPATH_MAX_CCH     4096


/** Resets the record to the root "/". */
static void rtVfsParsedPathSetRoot(PRTVFSPARSEDPATH pPath)
{
    pPath->cch               = 1;
    pPath->cComponents       = 0;
    pPath->fDirSlash         = false;
    pPath->aoffComponents[0] = 1;
    pPath->aoffComponents[1] = 2;
    pPath->szPath[0]         = '/';
    pPath->szPath[1]         = '\0';
    pPath->szPath[2]         = '\0';
}

/**
 * Lowers a restart component to at most the last component (0 for the root),
 * or, with @a fPastLast, to at most the component count: the rewriting at a
 * symbolic link appends behind the components before the link and goes on
 * at the link's own index, which is the count at that moment.
 */
static void rtVfsParsedPathClampRestart(PCRTVFSPARSEDPATH pPath, uint16_t *piRestartComp, bool fPastLast)
{
    if (!piRestartComp)
        return;
    uint16_t const iMax = fPastLast ? pPath->cComponents
                        : pPath->cComponents > 0 ? (uint16_t)(pPath->cComponents - 1) : 0;
    if (*piRestartComp > iMax)
        *piRestartComp = iMax;
}

/** RTVfsParsePathAppend, with the restart bound of rtVfsParsedPathClampRestart. */
static int rtVfsParsePathAppendWorker(PRTVFSPARSEDPATH pPath, const char *pszPath, uint16_t *piRestartComp,
                                      bool fPastLast)
{
    if (*pszPath == '/')
        return VERR_INTERNAL_ERROR_4;
    rtVfsParsedPathClampRestart(pPath, piRestartComp, fPastLast);

    char    *pszDst = pPath->szPath;
    size_t   offDst = pPath->cch;
    if (pPath->cComponents > 0)
    {
        if (offDst + 1 >= RTVFSPARSEDPATH_MAX_CCH)
            return VERR_FILENAME_TOO_LONG;
        pszDst[offDst++] = '/';
    }
    pPath->fDirSlash = false;

    while (*pszPath != '\0')
    {
        /* Copy one component. */
        size_t const offComp = offDst;
        pPath->aoffComponents[pPath->cComponents++] = (uint16_t)offComp;
        char ch;
        while ((ch = *pszPath) != '\0' && ch != '/')
        {
            if (offDst + 1 >= RTVFSPARSEDPATH_MAX_CCH)
                return VERR_FILENAME_TOO_LONG;
            pszDst[offDst++] = ch;
            pszPath++;
        }
        size_t const cchComp = offDst - offComp;

        /* What follows: more text gets one separator, trailing slashes set the flag. */
        if (ch == '/')
        {
            while (*pszPath == '/')
                pszPath++;
            if (*pszPath != '\0')
            {
                if (offDst + 1 >= RTVFSPARSEDPATH_MAX_CCH)
                    return VERR_FILENAME_TOO_LONG;
                pszDst[offDst++] = '/';
            }
            else
                pPath->fDirSlash = true;
        }

        /* Fold "." and "..". */
        if (cchComp == 1 && pszDst[offComp] == '.')
        {
            pPath->cComponents--;
            offDst = offComp;
        }
        else if (cchComp == 2 && pszDst[offComp] == '.' && pszDst[offComp + 1] == '.')
        {
            pPath->cComponents -= pPath->cComponents > 1 ? 2 : 1;
            offDst = pPath->aoffComponents[pPath->cComponents];
            rtVfsParsedPathClampRestart(pPath, piRestartComp, fPastLast);
        }
    }

    /* A separator left behind by a folded last component goes, except the root's slash. */
    if (offDst > 1 && pszDst[offDst - 1] == '/')
        offDst--;
    pszDst[offDst]     = '\0';
    pszDst[offDst + 1] = '\0';
    pPath->cch = (uint16_t)offDst;
    if (pPath->cComponents > 0)
        pPath->aoffComponents[pPath->cComponents] = (uint16_t)(offDst + 1);
    else
    {
        pPath->aoffComponents[0] = 1;
        pPath->aoffComponents[1] = 2;
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTVfsParsePathAppend(PRTVFSPARSEDPATH pPath, const char *pszPath, uint16_t *piRestartComp) RT_NOEXCEPT
{
    return rtVfsParsePathAppendWorker(pPath, pszPath, piRestartComp, false /*fPastLast*/);
}

/** Parses an absolute path: the root, then whatever follows the leading slashes. */
static int rtVfsParsePathAbsolute(PRTVFSPARSEDPATH pPath, const char *pszPath)
{
    rtVfsParsedPathSetRoot(pPath);
    while (*pszPath == '/')
        pszPath++;
    if (*pszPath == '\0')
        return VINF_SUCCESS;
    return RTVfsParsePathAppend(pPath, pszPath, NULL);
}

RTDECL(int) RTVfsParsePath(PRTVFSPARSEDPATH pPath, const char *pszPath, const char *pszCwd) RT_NOEXCEPT
{
    if (*pszPath == '/')
        return rtVfsParsePathAbsolute(pPath, pszPath);
    int rc = rtVfsParsePathAbsolute(pPath, pszCwd);
    if (RT_SUCCESS(rc))
        rc = RTVfsParsePathAppend(pPath, pszPath, NULL);
    return rc;
}

RTDECL(int) RTVfsParsePathA(const char *pszPath, const char *pszCwd, PRTVFSPARSEDPATH *ppPath) RT_NOEXCEPT
{
    *ppPath = NULL;
    PRTVFSPARSEDPATH pPath = (PRTVFSPARSEDPATH)RTMemTmpAllocTag(sizeof(*pPath), RTMEM_TAG);
    if (!pPath)
        return VERR_NO_TMP_MEMORY;
    int rc = RTVfsParsePath(pPath, pszPath, pszCwd);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pPath);
        return rc;
    }
    *ppPath = pPath;
    return rc;
}

RTDECL(void) RTVfsParsePathFree(PRTVFSPARSEDPATH pPath) RT_NOEXCEPT
{
    if (!pPath)
        return;
    pPath->cch               = UINT16_MAX;
    pPath->cComponents       = UINT16_MAX;
    pPath->aoffComponents[0] = UINT16_MAX;
    pPath->aoffComponents[1] = UINT16_MAX;
    RTMemFree(pPath);
}


/**
 * Appends the rest of the parsed path after component @a iComponent to the
 * link target in @a pszBuf, with one '/' at the seam (a run of slashes
 * ending the target counts as one).  Only '/' separates VFS components: a
 * backslash is part of a name and is copied as it is, which the host's path
 * joining (where '\' is a separator too) would merge or drop.
 */
static int rtVfsParsedPathAppendRest(PCRTVFSPARSEDPATH pPath, uint16_t iComponent, char *pszBuf, size_t cbBuf)
{
    if ((unsigned)iComponent + 1 >= pPath->cComponents)
        return VINF_SUCCESS;
    uint16_t const    offRest = pPath->aoffComponents[iComponent + 1];
    const char * const pszRest = &pPath->szPath[offRest];
    size_t const      cchRest = (size_t)pPath->cch - offRest;

    size_t cch = strlen(pszBuf);
    while (cch >= 2 && pszBuf[cch - 1] == '/' && pszBuf[cch - 2] == '/')
        cch--;
    bool const fSlash = cch > 0 && pszBuf[cch - 1] != '/';
    if (cch + fSlash + cchRest >= cbBuf)
        return VERR_BUFFER_OVERFLOW;
    if (fSlash)
        pszBuf[cch++] = '/';
    memcpy(&pszBuf[cch], pszRest, cchRest);
    pszBuf[cch + cchRest] = '\0';
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtVfsParsedPathFollowSymlink(PRTVFSPARSEDPATH pPath, uint16_t *piComponent,
                                             RTVFSSYMLINK hVfsSymlink) RT_NOEXCEPT
{
    char szPath[RTPATH_MAX];
    int rc = RTVfsSymlinkRead(hVfsSymlink, szPath, sizeof(szPath) - 1);
    szPath[sizeof(szPath) - 1] = '\0';

    uint16_t const iComponent = *piComponent;
    if (RT_SUCCESS(rc))
        rc = rtVfsParsedPathAppendRest(pPath, iComponent, szPath, sizeof(szPath));
    if (RT_SUCCESS(rc))
    {
        if (szPath[0] == '/')
        {
            /* Absolute: the target and the rest replace everything; start again at the root. */
            rc = rtVfsParsePathAbsolute(pPath, szPath);
            *piComponent = 0;
        }
        else
        {
            /* Relative: keep the components before the link, then the target and the rest. */
            if (iComponent == 0)
                rtVfsParsedPathSetRoot(pPath);
            else
            {
                uint16_t const cch = (uint16_t)(pPath->aoffComponents[iComponent] - 1);
                pPath->cch         = cch;
                pPath->cComponents = iComponent;
                pPath->szPath[cch]     = '\0';
                pPath->szPath[cch + 1] = '\0';
                pPath->aoffComponents[iComponent] = (uint16_t)(cch + 1);
            }
            uint16_t iRestart = iComponent;
            rc = rtVfsParsePathAppendWorker(pPath, szPath, &iRestart, true /*fPastLast*/);
            /* A target that adds nothing behind a last component (".", "") leaves fewer components
               than the link's index: the walk must go on at a component that exists. */
            rtVfsParsedPathClampRestart(pPath, &iRestart, false /*fPastLast*/);
            *piComponent = iRestart;
        }
    }
    if (rc == VERR_BUFFER_OVERFLOW)
        rc = VERR_FILENAME_TOO_LONG;
    return rc;
}
