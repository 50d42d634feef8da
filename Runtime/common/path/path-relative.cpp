/*
 * The relative path from one path to another (RTPathCalcRelative) and the
 * traversal of separator-delimited path lists (RTPathTraverseList).
 *
 * The relative path is worked out on the strings alone: both paths must have
 * the same root, the common leading bytes are dropped back to a component
 * boundary, every separator left in the source becomes "..\" and the rest of
 * the target follows.  The result is built in a work buffer of the path
 * maximum first, so the caller's buffer is only written when it all fits.
 */
#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/strbase.h>

#include "path-internal.h"

#include <cstring>

/** Steps back from @a off to the nearest separator or colon at or before it and returns the offset after it. */
static size_t rtPathRelStepBack(const char *pszPath, size_t off)
{
    while (off > 0 && !rtPathIsSlashOrColon(pszPath[off]))
        off--;
    return rtPathIsSlashOrColon(pszPath[off]) ? off + 1 : off;
}

RTDECL(int) RTPathCalcRelative(char *pszPathDst, size_t cbPathDst, const char *pszPathFrom, const char *pszPathTo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPathDst) || !RT_VALID_PTR(pszPathFrom) || !RT_VALID_PTR(pszPathTo))
        return VERR_INVALID_POINTER;
    if (cbPathDst == 0)
        return VERR_INVALID_PARAMETER;
    size_t const cchRootFrom = rtPathRootSpecLen(pszPathFrom);
    size_t const cchRootTo   = rtPathRootSpecLen(pszPathTo);
    if (cchRootFrom == 0 || cchRootTo == 0 || std::strcmp(pszPathFrom, pszPathTo) == 0)
        return VERR_INVALID_PARAMETER;
    if (cchRootFrom != cchRootTo || std::memcmp(pszPathFrom, pszPathTo, cchRootFrom) != 0)
        return VERR_NOT_SUPPORTED;

    /* Drop the common front back to a component boundary on both sides.  When
       the common front ends inside a name and only one of the two goes on with
       a separator ("C:\a" and "C:\a\b"), that name is whole in one of them
       only: both go back from the byte before the parting, so that they stop
       at the same separator (from the parting byte itself "a" would stay
       common in one and not in the other: "C:\a" to "C:\a\b" gave "b"). */
    size_t offStop = 0;
    while (pszPathFrom[offStop] != '\0' && pszPathFrom[offStop] == pszPathTo[offStop])
        offStop++;
    size_t offBack = offStop;
    if (   offStop > 0
        && !rtPathIsSlashOrColon(pszPathFrom[offStop - 1])
        && rtPathIsSlashOrColon(pszPathFrom[offStop]) != rtPathIsSlashOrColon(pszPathTo[offStop]))
        offBack = offStop - 1;
    const char *pszFromRest = &pszPathFrom[rtPathRelStepBack(pszPathFrom, offBack)];
    const char *pszToRest   = &pszPathTo[rtPathRelStepBack(pszPathTo, offBack)];

    /* One "..\" per level left in the source, then the rest of the target. */
    char   szWork[RTPATH_MAX + 1];
    size_t cchWork = 0;
    for (const char *psz = pszFromRest; *psz; psz++)
    {
        if (!rtPathIsSlashOrColon(*psz))
            continue;
        if (cchWork >= RTPATH_MAX - 3)
            return VERR_FILENAME_TOO_LONG;
        std::memcpy(&szWork[cchWork], "..\\", 3);
        cchWork += 3;
    }
    szWork[cchWork] = '\0';
    if (RT_FAILURE(RTStrCat(szWork, sizeof(szWork), pszToRest)))
        return VERR_FILENAME_TOO_LONG;

    size_t const cchResult = std::strlen(szWork);
    if (cchResult >= cbPathDst)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszPathDst, szWork, cchResult + 1);
    return VINF_SUCCESS;
}

RTDECL(int) RTPathTraverseList(const char *pszPathList, char chSep, PFNRTPATHTRAVERSER pfnCallback,
                               void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    if (!pszPathList)
        return VERR_END_OF_STRING;
    if (!RT_VALID_PTR(pszPathList) || !RT_VALID_PTR(pfnCallback))
        return VERR_INVALID_POINTER;

    const char *psz = pszPathList;
    while (*psz != '\0')
    {
        while (*psz == ' ' || *psz == '\t')
            psz++;
        const char *pszEnd = psz;
        while (*pszEnd != '\0' && *pszEnd != chSep)
            pszEnd++;
        if (pszEnd != psz)
        {
            int rc = pfnCallback(psz, (size_t)(pszEnd - psz), pvUser1, pvUser2);
            if (rc != VERR_TRY_AGAIN)
                return rc;
        }
        psz = *pszEnd != '\0' ? pszEnd + 1 : pszEnd;
    }
    return VERR_END_OF_STRING;
}
