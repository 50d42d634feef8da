/*
 * Directory operations built on the others: creating every directory of a
 * path, removing a tree (never following a link, neither one listed nor one
 * put in a subdirectory's place while the tree is removed), the types of
 * entries a listing left unknown, and the tests for "." and "..".
 */
#include <nelk/dir.h>

#include "r3/dir-internal.h"
#include "common/path/path-internal.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/path.h>

#include <string.h>


RTDECL(int) RTDirCreateFullPath(const char *pszPath, RTFMODE fMode) RT_NOEXCEPT
{
    char szPath[RTPATH_MAX];
    int rc = RTPathAbs(pszPath, szPath, sizeof(szPath));
    if (RT_FAILURE(rc))
        return rc;
    /*
     * Most often everything but the last component is there already: then
     * one attempt does it.  Each attempt costs the system a walk of the path,
     * so going one component at a time when the directory exists would cost
     * a deep path its depth squared.
     */
    rc = RTDirCreate(szPath, fMode, 0);
    if (RT_SUCCESS(rc) || (rc == VERR_ALREADY_EXISTS && RTDirExists(szPath)))
        return VINF_SUCCESS;

    /* Past the root, then one component at a time. */
    char *psz = szPath + rtPathRootSpecLen(szPath);
    while (*psz)
    {
        char *pszEnd = psz;
        while (*pszEnd && *pszEnd != '/' && *pszEnd != '\\')
            pszEnd++;
        char const chSaved = *pszEnd;
        *pszEnd = '\0';
        rc = RTDirCreate(szPath, fMode, 0);
        /* An existing directory counts as made; an existing non-directory as the last component does not
           (a deeper component would fail to be created below it anyway). */
        bool const fLast = !chSaved || !pszEnd[1];
        if (rc == VERR_ALREADY_EXISTS && (!fLast || RTDirExists(szPath)))
            rc = VINF_SUCCESS;
        if (chSaved)
            *pszEnd = '\\';
        if (RT_FAILURE(rc))
            return rc;
        psz = chSaved ? pszEnd + 1 : pszEnd;
    }
    return VINF_SUCCESS;
}


/** The entry type of a mode. */
static RTDIRENTRYTYPE rtDirTypeFromMode(RTFMODE fMode)
{
    switch (fMode & RTFS_TYPE_MASK)
    {
        case RTFS_TYPE_FIFO:        return RTDIRENTRYTYPE_FIFO;
        case RTFS_TYPE_DEV_CHAR:    return RTDIRENTRYTYPE_DEV_CHAR;
        case RTFS_TYPE_DIRECTORY:   return RTDIRENTRYTYPE_DIRECTORY;
        case RTFS_TYPE_DEV_BLOCK:   return RTDIRENTRYTYPE_DEV_BLOCK;
        case RTFS_TYPE_FILE:        return RTDIRENTRYTYPE_FILE;
        case RTFS_TYPE_SYMLINK:     return RTDIRENTRYTYPE_SYMLINK;
        case RTFS_TYPE_SOCKET:      return RTDIRENTRYTYPE_SOCKET;
        case RTFS_TYPE_WHITEOUT:    return RTDIRENTRYTYPE_WHITEOUT;
        default:                    return RTDIRENTRYTYPE_UNKNOWN;
    }
}


/**
 * Removes everything below the directory in @a pszBuf (@a cchDir bytes,
 * ending in a separator); the buffer holds RTPATH_MAX bytes and is shared
 * by all levels, as are the entry and information records.  Only
 * directories and regular files are removed; links and other objects stay.
 */
static int rtDirRemoveContents(char *pszBuf, size_t cchDir, PRTDIRENTRY pDirEntry, PRTFSOBJINFO pObjInfo)
{
    if (!cchDir || (pszBuf[cchDir - 1] != '\\' && pszBuf[cchDir - 1] != '/'))
        return VERR_INTERNAL_ERROR_4;
    /* The directory itself, never a link put in its place since it was listed. */
    RTDIR hDir;
    int rc = rtDirOpenNoFollow(&hDir, pszBuf);
    if (RT_FAILURE(rc))
        return rc;
    for (;;)
    {
        size_t cbEntry = sizeof(*pDirEntry);
        rc = RTDirRead(hDir, pDirEntry, &cbEntry);
        if (RT_FAILURE(rc))
            break;
        if (RTDirEntryIsStdDotLink(pDirEntry))
            continue;
        if (cchDir + pDirEntry->cbName + 1 > RTPATH_MAX - 1)
        {
            rc = VERR_FILENAME_TOO_LONG;
            break;
        }
        memcpy(&pszBuf[cchDir], pDirEntry->szName, pDirEntry->cbName + 1);
        size_t const cchChild = cchDir + pDirEntry->cbName;
        if (pDirEntry->enmType == RTDIRENTRYTYPE_UNKNOWN)
        {
            rc = RTPathQueryInfoEx(pszBuf, pObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF);
            if (RT_FAILURE(rc))
                break;
            pDirEntry->enmType = rtDirTypeFromMode(pObjInfo->Attr.fMode);
        }
        if (pDirEntry->enmType == RTDIRENTRYTYPE_DIRECTORY)
        {
            pszBuf[cchChild] = '/';
            pszBuf[cchChild + 1] = '\0';
            rc = rtDirRemoveContents(pszBuf, cchChild + 1, pDirEntry, pObjInfo);
            pszBuf[cchChild] = '\0';
            if (RT_SUCCESS(rc))
                rc = RTDirRemove(pszBuf);
        }
        else if (pDirEntry->enmType == RTDIRENTRYTYPE_FILE)
            rc = RTFileDelete(pszBuf);
        if (RT_FAILURE(rc))
            break;
    }
    pszBuf[cchDir] = '\0';
    if (rc == VERR_NO_MORE_FILES)
        rc = VINF_SUCCESS;
    RTDirClose(hDir);
    return rc;
}


RTDECL(int) RTDirRemoveRecursive(const char *pszPath, uint32_t fFlags) RT_NOEXCEPT
{
    if (fFlags & ~RTDIRRMREC_F_CONTENT_ONLY)
        return VERR_INVALID_PARAMETER;
    char *pszBuf = (char *)RTMemTmpAlloc(RTPATH_MAX);
    PRTDIRENTRY pDirEntry = (PRTDIRENTRY)RTMemTmpAlloc(sizeof(*pDirEntry));
    PRTFSOBJINFO pObjInfo = (PRTFSOBJINFO)RTMemTmpAlloc(sizeof(*pObjInfo));
    int rc = pszBuf && pDirEntry && pObjInfo ? RTPathAbs(pszPath, pszBuf, RTPATH_MAX) : VERR_NO_MEMORY;
    if (RT_SUCCESS(rc) && RTPathCountComponents(pszBuf) < 2)
        rc = VERR_ACCESS_DENIED;                /* never a root */
    size_t cch = 0;
    if (RT_SUCCESS(rc))
    {
        cch = strlen(pszBuf);
        while (cch > 0 && (pszBuf[cch - 1] == '\\' || pszBuf[cch - 1] == '/'))
            pszBuf[--cch] = '\0';
        if (cch >= RTPATH_MAX - 1)
            rc = VERR_FILENAME_TOO_LONG;
    }
    if (RT_SUCCESS(rc))
    {
        rc = RTPathQueryInfoEx(pszBuf, pObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF);
        if (rc == VERR_PATH_NOT_FOUND || rc == VERR_FILE_NOT_FOUND)
            rc = VINF_SUCCESS;                  /* nothing to remove */
        else if (RT_SUCCESS(rc) && !RTFS_IS_DIRECTORY(pObjInfo->Attr.fMode))
            rc = VERR_NOT_A_DIRECTORY;
        else if (RT_SUCCESS(rc))
        {
            pszBuf[cch] = '/';
            pszBuf[cch + 1] = '\0';
            rc = rtDirRemoveContents(pszBuf, cch + 1, pDirEntry, pObjInfo);
            pszBuf[cch] = '\0';
            if (RT_SUCCESS(rc) && !(fFlags & RTDIRRMREC_F_CONTENT_ONLY))
                rc = RTDirRemove(pszBuf);
        }
    }
    RTMemTmpFree(pObjInfo);
    RTMemTmpFree(pDirEntry);
    RTMemTmpFree(pszBuf);
    return rc;
}


RTDECL(int) RTDirQueryUnknownTypeEx(const char *pszComposedName, bool fFollowSymlinks, RTDIRENTRYTYPE *penmType,
                                    PRTFSOBJINFO pObjInfo) RT_NOEXCEPT
{
    int const rc = RTPathQueryInfoEx(pszComposedName, pObjInfo, RTFSOBJATTRADD_NOTHING,
                                     fFollowSymlinks ? RTPATH_F_LINK_TARGET : RTPATH_F_LINK_ITSELF);
    if (RT_SUCCESS(rc))
        *penmType = rtDirTypeFromMode(pObjInfo->Attr.fMode);
    return rc;
}


RTDECL(int) RTDirQueryUnknownType(const char *pszComposedName, bool fFollowSymlinks, RTDIRENTRYTYPE *penmType) RT_NOEXCEPT
{
    if (   *penmType != RTDIRENTRYTYPE_UNKNOWN
        && (*penmType != RTDIRENTRYTYPE_SYMLINK || !fFollowSymlinks))
        return VINF_SUCCESS;
    RTFSOBJINFO ObjInfo;
    return RTDirQueryUnknownTypeEx(pszComposedName, fFollowSymlinks, penmType, &ObjInfo);
}


/** "." or "..". */
static bool rtDirIsDotOrDotDot(const char *pszName, uint16_t cbName)
{
    return pszName[0] == '.' && (cbName == 1 || (cbName == 2 && pszName[1] == '.'));
}


RTDECL(bool) RTDirEntryIsStdDotLink(PRTDIRENTRY pDirEntry) RT_NOEXCEPT
{
    return rtDirIsDotOrDotDot(pDirEntry->szName, pDirEntry->cbName);
}


RTDECL(bool) RTDirEntryExIsStdDotLink(PRTDIRENTRYEX pDirEntryEx) RT_NOEXCEPT
{
    return rtDirIsDotOrDotDot(pDirEntryEx->szName, pDirEntryEx->cbName);
}
