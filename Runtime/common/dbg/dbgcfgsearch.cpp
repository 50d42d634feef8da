/*
 * Finding debug files and images for debug modules: the name as given, the
 * current directory, the directories and symbol caches of the debug
 * configuration's path lists, and symbol servers that files are downloaded
 * from into a cache (compressed downloads unpacked with "expand.exe").  PE
 * images, PDB 2.0/7.0, .DBG and DWARF split files are looked for by name
 * with suffixes of their directory part; dSYM bundles and Mach-O images in
 * bundles by the bundle suffixes.  Every existing candidate goes to the
 * caller's open callback, which accepts it (VINF_CALLBACK_RETURN), stops
 * the search (VERR_CALLBACK_RETURN) or lets it go on.
 */
#include <nelk/dbg.h>

#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/fs.h>
#include <nelk/http.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/process.h>
#include <nelk/string.h>
#include <nelk/strformat.h>
#include <nelk/uni.h>
#include <nelk/uuid.h>

#include "internal/dbgcfg.h"

#include <string.h>


/** Longest usable path-list entry (longer ones are skipped). */
#define RTDBGCFG_ENTRY_PATH_MAX     4092

/** The bundle suffixes of dSYM bundles, in the order they are tried. */
static const char * const g_apszDSymBundleSuffixes[] =
{
    ".dSYM", ".kext.dSYM", ".app.dSYM", ".framework.dSYM", ".component.dSYM", ".action.dSYM", ".caction.dSYM",
    ".bundle.dSYM", ".sourcebundle.dSYM", ".menu.dSYM", ".plugin.dSYM", ".ppp.dSYM", ".monitorpanel.dSYM",
    ".scripting.dSYM", ".prefPane.dSYM", ".qlgenerator.dSYM", ".brailledriver.dSYM", ".saver.dSYM",
    ".SpeechVoice.dSYM", ".SpeechRecognizer.dSYM", ".SpeechSynthesizer.dSYM", ".mdimporter.dSYM",
    ".spreporter.dSYM", ".xpc.dSYM", NULL
};

/** The bundle suffixes of Mach-O image bundles, in the order they are tried. */
static const char * const g_apszBundleSuffixes[] =
{
    ".kext", ".app", ".framework", ".component", ".action", ".caction", ".bundle", ".sourcebundle", ".menu",
    ".plugin", ".ppp", ".monitorpanel", ".scripting", ".prefPane", ".qlgenerator", ".brailledriver", ".saver",
    ".SpeechVoice", ".SpeechRecognizer", ".SpeechSynthesizer", ".mdimporter", ".spreporter", ".xpc", NULL
};

/** The directories a bundle holds its DWARF file in. */
static const char * const g_apszBundleDirs[] = { "Contents", "Resources", "DWARF" };


/** What one search is after; shared by every step of it. */
typedef struct RTDBGCFGSEARCH
{
    PRTDBGCFGINT    pThis;          /**< The configuration, may be NULL. */
    PRTPATHSPLIT    pSplit;         /**< The sought name in components. */
    const char     *pszCacheSubDir; /**< Cache and server subdirectory, may be NULL or empty. */
    const char     *pszUuidMapping; /**< UUID mapping path inside caches, or NULL. */
    const char     *pszCacheSuffix; /**< Suffix of the file in a cache, or NULL. */
    const char * const *papszSuffixes; /**< Bundle suffixes for bundle searches, NULL for files. */
    uint32_t        fFlags;         /**< RTDBGCFG_O_XXX. */
    PFNRTDBGCFGOPEN pfnCallback;
    void           *pvUser1;
    void           *pvUser2;
    char            szPath[RTPATH_MAX];
} RTDBGCFGSEARCH;
typedef RTDBGCFGSEARCH *PRTDBGCFGSEARCH;


/** Whether the status stops a search: the callback accepted a file or asked to stop. */
static bool rtDbgCfgIsStop(int rc)
{
    return rc == VINF_CALLBACK_RETURN || rc == VERR_CALLBACK_RETURN;
}

/** Keeps the first failure in *prcRet. */
static void rtDbgCfgRemember(int *prcRet, int rc)
{
    if (RT_FAILURE(rc) && !RT_FAILURE(*prcRet))
        *prcRet = rc;
}

/** The file name: the last component of the split name. */
static const char *rtDbgCfgFilename(PRTDBGCFGSEARCH pSearch)
{
    return pSearch->pSplit->apszComps[pSearch->pSplit->cComps - 1];
}


/**
 * Whether the file name is "." or "..".  The name comes from the image being
 * debugged; as a cache component it would name the cache directory itself or
 * climb out of it, so such names are neither looked up in a cache nor
 * downloaded into one.
 */
static bool rtDbgCfgIsDotFilename(const char *pszFilename)
{
    return pszFilename[0] == '.' && (pszFilename[1] == '\0' || (pszFilename[1] == '.' && pszFilename[2] == '\0'));
}


/** Hands a candidate to the open callback and logs the outcome. */
static int rtDbgCfgTry(PRTDBGCFGSEARCH pSearch, bool fViaUuidMapping)
{
    rtDbgCfgLog(pSearch->pThis, 1, "Trying '%s'...\n", pSearch->szPath);
    int rc = pSearch->pfnCallback(pSearch->pThis, pSearch->szPath, pSearch->pvUser1, pSearch->pvUser2);
    if (rc == VINF_CALLBACK_RETURN)
    {
        if (fViaUuidMapping)
            rtDbgCfgLog(pSearch->pThis, 1, "Found '%s' via uuid mapping.\n", pSearch->szPath);
        else
            rtDbgCfgLog(pSearch->pThis, 1, "Found '%s'.\n", pSearch->szPath);
    }
    else if (rc == VERR_CALLBACK_RETURN)
        rtDbgCfgLog(pSearch->pThis, 1, "Error opening '%s'.\n", pSearch->szPath);
    else
        rtDbgCfgLog(pSearch->pThis, 1, "Error %Rrc opening '%s'.\n", rc, pSearch->szPath);
    return rc;
}


/** Appends a component to the path buffer with a '/' between; false when it does not fit. */
static bool rtDbgCfgAppend(char *pszPath, const char *pszComp)
{
    size_t       cchPath = strlen(pszPath);
    size_t const cchComp = strlen(pszComp);
    bool const   fSep    = cchPath > 0 && pszPath[cchPath - 1] != '/' && pszPath[cchPath - 1] != '\\';
    if (cchPath + fSep + cchComp + 1 > RTPATH_MAX)
        return false;
    if (fSep)
        pszPath[cchPath++] = '/';
    memcpy(&pszPath[cchPath], pszComp, cchComp + 1);
    return true;
}


/** Whether the object at the path is of the wanted kind. */
static bool rtDbgCfgExists(const char *pszPath, bool fDir)
{
    return fDir ? RTDirExists(pszPath) : RTFileExists(pszPath);
}


/**
 * Finds the last component of the path with another case: all lower, all
 * upper, then the first directory entry equal to it ignoring case.  The
 * component is replaced by the spelling found; the caller cuts it off when
 * nothing is found.
 */
bool rtDbgCfgCompleteCase(char *pszPath, size_t offComp, bool fDir) RT_NOEXCEPT
{
    char *pszComp = &pszPath[offComp];

    /* Nothing to fold? */
    char *pszLower = RTStrDup(pszComp);
    char *pszUpper = RTStrDup(pszComp);
    if (!pszLower || !pszUpper)
    {
        RTStrFree(pszLower);
        RTStrFree(pszUpper);
        return false;
    }
    RTStrToLower(pszLower);
    RTStrToUpper(pszUpper);
    bool const fFoldable = strcmp(pszLower, pszComp) != 0 || strcmp(pszUpper, pszComp) != 0;
    bool       fFound    = false;
    if (fFoldable)
    {
        size_t const cchComp = strlen(pszComp);
        char * const pszOrg  = RTStrDup(pszComp);
        if (pszOrg && strlen(pszLower) == cchComp)
        {
            memcpy(pszComp, pszLower, cchComp + 1);
            fFound = rtDbgCfgExists(pszPath, fDir);
        }
        if (pszOrg && !fFound && strlen(pszUpper) == cchComp)
        {
            memcpy(pszComp, pszUpper, cchComp + 1);
            fFound = rtDbgCfgExists(pszPath, fDir);
        }
        if (pszOrg && !fFound)
        {
            /* Read the parent directory. */
            memcpy(pszComp, pszOrg, cchComp + 1);
            char chSaved = '\0';
            if (offComp > 0)
            {
                chSaved = pszPath[offComp - 1];
                pszPath[offComp - 1] = '\0';
            }
            RTDIR hDir;
            int rc = RTDirOpen(&hDir, offComp > 0 ? (pszPath[0] ? pszPath : "/") : ".");
            if (offComp > 0)
                pszPath[offComp - 1] = chSaved;
            if (RT_SUCCESS(rc))
            {
                union
                {
                    RTDIRENTRY Entry;
                    uint8_t    ab[sizeof(RTDIRENTRY) + RTPATH_MAX];
                } u;
                for (;;)
                {
                    size_t cbEntry = sizeof(u);
                    rc = RTDirRead(hDir, &u.Entry, &cbEntry);
                    if (RT_FAILURE(rc))
                        break;
                    if (RTStrICmp(u.Entry.szName, pszOrg) != 0)
                        continue;
                    RTDIRENTRYTYPE const enmWanted = fDir ? RTDIRENTRYTYPE_DIRECTORY : RTDIRENTRYTYPE_FILE;
                    if (   u.Entry.enmType != enmWanted
                        && u.Entry.enmType != RTDIRENTRYTYPE_UNKNOWN
                        && u.Entry.enmType != RTDIRENTRYTYPE_SYMLINK)
                        continue;
                    size_t const cchName = strlen(u.Entry.szName);
                    if (offComp + cchName + 1 > RTPATH_MAX)
                        continue;
                    memcpy(pszComp, u.Entry.szName, cchName + 1);
                    if (u.Entry.enmType != enmWanted)
                    {
                        RTDIRENTRYTYPE enmType = RTDIRENTRYTYPE_UNKNOWN;
                        if (   RT_FAILURE(RTDirQueryUnknownType(pszPath, true /*fFollowSymlinks*/, &enmType))
                            || enmType != enmWanted)
                            continue;
                    }
                    fFound = true;
                    break;
                }
                RTDirClose(hDir);
            }
        }
        if (pszOrg && !fFound)
            memcpy(pszComp, pszOrg, cchComp + 1);
        RTStrFree(pszOrg);
    }
    RTStrFree(pszLower);
    RTStrFree(pszUpper);
    return fFound;
}


/** Appends a component and tests that it names an object of the kind, trying other cases when folding. */
static bool rtDbgCfgAppendAndTest(char *pszPath, const char *pszComp, bool fDir, bool fCaseFold)
{
    size_t const cchOld = strlen(pszPath);
    if (!rtDbgCfgAppend(pszPath, pszComp))
        return false;
    if (rtDbgCfgExists(pszPath, fDir))
        return true;
    size_t const offComp = strlen(pszPath) - strlen(pszComp);
    if (fCaseFold && rtDbgCfgCompleteCase(pszPath, offComp, fDir))
        return true;
    pszPath[cchOld] = '\0';
    return false;
}


/** Whether to fold case in a directory: asked for, and the file system there tells case apart. */
static bool rtDbgCfgIsCaseFolding(PRTDBGCFGSEARCH pSearch)
{
    if (!(pSearch->fFlags & RTDBGCFG_O_CASE_INSENSITIVE))
        return false;
    RTFSPROPERTIES Props;
    if (RT_FAILURE(RTFsQueryProperties(pSearch->szPath, &Props)))
        return true;
    return Props.fCaseSensitive;
}


/** Tries the files of a bundle directory entered in the path buffer, for every bundle suffix. */
static int rtDbgCfgTryBundleSuffixes(PRTDBGCFGSEARCH pSearch, bool fCaseFold)
{
    int rcRet = VWRN_NOT_FOUND;
    size_t const cchDir = strlen(pSearch->szPath);
    const char *pszFilename = rtDbgCfgFilename(pSearch);
    for (unsigned iSuff = 0; pSearch->papszSuffixes[iSuff]; iSuff++)
    {
        pSearch->szPath[cchDir] = '\0';
        char szBundle[RTPATH_MAX];
        if (RTStrPrintf(szBundle, sizeof(szBundle), "%s%s", pszFilename, pSearch->papszSuffixes[iSuff])
            >= sizeof(szBundle) - 1)
            continue;
        if (!rtDbgCfgAppendAndTest(pSearch->szPath, szBundle, true /*fDir*/, fCaseFold))
            continue;
        bool fAll = true;
        for (unsigned iDir = 0; iDir < RT_ELEMENTS(g_apszBundleDirs) && fAll; iDir++)
            fAll = rtDbgCfgAppendAndTest(pSearch->szPath, g_apszBundleDirs[iDir], true /*fDir*/, fCaseFold);
        if (fAll && rtDbgCfgAppendAndTest(pSearch->szPath, pszFilename, false /*fDir*/, fCaseFold))
        {
            int rc = rtDbgCfgTry(pSearch, false);
            if (rtDbgCfgIsStop(rc))
                return rc;
            rtDbgCfgRemember(&rcRet, rc);
        }
    }
    pSearch->szPath[cchDir] = '\0';
    return rcRet;
}


/**
 * Searches the directory in the path buffer: the name's directory
 * components as suffixes of decreasing length below it, then the file
 * name (or, for bundle searches, the bundles of the file name).
 */
static int rtDbgCfgTryDir(PRTDBGCFGSEARCH pSearch)
{
    if (!RTDirExists(pSearch->szPath))
    {
        rtDbgCfgLog(pSearch->pThis, 2, "Dir does not exist: '%s'\n", pSearch->szPath);
        return VWRN_NOT_FOUND;
    }
    bool const   fCaseFold = rtDbgCfgIsCaseFolding(pSearch);
    PRTPATHSPLIT pSplit    = pSearch->pSplit;
    unsigned const iFirst  = (pSplit->fProps & RTPATHPROP_HAS_ROOT) ? 1 : 0;
    unsigned const iLast   = pSplit->cComps - 1;   /* the file name */
    size_t const   cchDir  = strlen(pSearch->szPath);

    int rcRet = VWRN_NOT_FOUND;
    for (unsigned iStart = iFirst; iStart <= iLast; iStart++)
    {
        pSearch->szPath[cchDir] = '\0';
        bool fEntered = true;
        for (unsigned i = iStart; i < iLast && fEntered; i++)
            fEntered = rtDbgCfgAppendAndTest(pSearch->szPath, pSplit->apszComps[i], true /*fDir*/, fCaseFold);
        if (!fEntered)
            continue;

        int rc;
        if (pSearch->papszSuffixes)
            rc = rtDbgCfgTryBundleSuffixes(pSearch, fCaseFold);
        else if (rtDbgCfgAppendAndTest(pSearch->szPath, pSplit->apszComps[iLast], false /*fDir*/, fCaseFold))
            rc = rtDbgCfgTry(pSearch, false);
        else
            rc = VWRN_NOT_FOUND;
        if (rtDbgCfgIsStop(rc))
            return rc;
        rtDbgCfgRemember(&rcRet, rc);
    }
    return rcRet;
}


/** Unpacks a compressed file (its name ending in '_') beside itself with "expand.exe". */
static int rtDbgCfgUnpack(PRTDBGCFGSEARCH pSearch)
{
    rtDbgCfgLog(pSearch->pThis, 2, "Unpacking '%s'...\n", pSearch->szPath);
    char *pszSrc = RTStrDup(pSearch->szPath);
    if (!pszSrc)
        return VERR_NO_STR_MEMORY;

    /* The target: the last character as the sought name has it, a capital lowered. */
    const char *pszFilename = rtDbgCfgFilename(pSearch);
    char        chLast      = pszFilename[strlen(pszFilename) - 1];
    if (chLast >= 'A' && chLast <= 'Z')
        chLast = (char)(chLast + ('a' - 'A'));
    size_t const cchPath = strlen(pSearch->szPath);
    pSearch->szPath[cchPath - 1] = chLast;
    RTPathChangeToDosSlashes(pszSrc, true);
    RTPathChangeToDosSlashes(pSearch->szPath, true);

    static const char s_szProgram[] = "expand.exe";
    const char *apszArgs[] = { s_szProgram, pszSrc, pSearch->szPath, NULL };
    RTPROCESS hProcess = NIL_RTPROCESS;
    int rc = RTProcCreate(s_szProgram, apszArgs, RTENV_DEFAULT,
                          RTPROC_FLAGS_PATH_SEARCH | RTPROC_FLAGS_NO_CONSOLE_WINDOW | RTPROC_FLAGS_HIDE_WINDOW,
                          &hProcess);
    if (RT_SUCCESS(rc))
    {
        RTPROCSTATUS Status;
        rc = RTProcWait(hProcess, RTPROCWAIT_FLAGS_BLOCK, &Status);
        if (RT_SUCCESS(rc))
        {
            if (Status.enmReason != RTPROCEXITREASON_NORMAL || Status.iStatus != 0)
            {
                rtDbgCfgLog(pSearch->pThis, 2, "Unpacking '%s' failed: iStatus=%d enmReason=%d\n",
                            pszSrc, Status.iStatus, (int)Status.enmReason);
                rc = VERR_ZIP_CORRUPTED;
            }
            else if (RTPathExists(pSearch->szPath))
            {
                rtDbgCfgLog(pSearch->pThis, 1, "Successfully unpacked '%s' to '%s'.\n", pszSrc, pSearch->szPath);
                rc = VINF_SUCCESS;
            }
            else
            {
                rtDbgCfgLog(pSearch->pThis, 1, "Successfully ran unpacker on '%s', but '%s' is missing!\n",
                            pszSrc, pSearch->szPath);
                rc = VERR_ZIP_ERROR;
            }
        }
        else
            rtDbgCfgLog(pSearch->pThis, 1, "Error waiting for process: %Rrc\n", rc);
    }
    else
        rtDbgCfgLog(pSearch->pThis, 1, "Error starting unpack process '%s': %Rrc\n", s_szProgram, rc);

    RTPathChangeToUnixSlashes(pSearch->szPath, true);
    RTStrFree(pszSrc);
    return rc;
}


/**
 * Looks in the symbol cache in the path buffer: the UUID mapping, then
 * CACHE/NAME/SUB/NAME (or its compressed form, which is unpacked).
 */
static int rtDbgCfgTryCache(PRTDBGCFGSEARCH pSearch)
{
    if (!pSearch->pszCacheSubDir || !*pSearch->pszCacheSubDir || rtDbgCfgIsDotFilename(rtDbgCfgFilename(pSearch)))
        return VWRN_NOT_FOUND;
    if (!RTDirExists(pSearch->szPath))
    {
        rtDbgCfgLog(pSearch->pThis, 2, "Cache does not exist: '%s'\n", pSearch->szPath);
        return VWRN_NOT_FOUND;
    }
    if (pSearch->pszUuidMapping)
    {
        char szCache[RTPATH_MAX];
        memcpy(szCache, pSearch->szPath, strlen(pSearch->szPath) + 1);
        if (rtDbgCfgAppend(pSearch->szPath, pSearch->pszUuidMapping) && RTFileExists(pSearch->szPath))
        {
            char szAbs[RTPATH_MAX];
            if (RT_SUCCESS(RTPathAbs(pSearch->szPath, szAbs, sizeof(szAbs))))
                memcpy(pSearch->szPath, szAbs, strlen(szAbs) + 1);
            int rc = rtDbgCfgTry(pSearch, true /*fViaUuidMapping*/);
            if (rtDbgCfgIsStop(rc))
                return rc;
        }
        memcpy(pSearch->szPath, szCache, strlen(szCache) + 1);
    }

    bool const  fCaseFold   = rtDbgCfgIsCaseFolding(pSearch);
    const char *pszFilename = rtDbgCfgFilename(pSearch);
    if (   !rtDbgCfgAppendAndTest(pSearch->szPath, pszFilename, true /*fDir*/, fCaseFold)
        || !rtDbgCfgAppendAndTest(pSearch->szPath, pSearch->pszCacheSubDir, true /*fDir*/, fCaseFold))
        return VWRN_NOT_FOUND;
    size_t const cchSubDir = strlen(pSearch->szPath);

    bool fFound      = false;
    bool fCompressed = false;
    char szName[RTPATH_MAX];
    if (RTStrPrintf(szName, sizeof(szName), "%s%s", pszFilename,
                    pSearch->pszCacheSuffix ? pSearch->pszCacheSuffix : "") < sizeof(szName) - 1)
        fFound = rtDbgCfgAppendAndTest(pSearch->szPath, szName, false /*fDir*/, fCaseFold);
    if (   !fFound
        && (pSearch->fFlags & RTDBGCFG_O_MAYBE_COMPRESSED_MS)
        && (unsigned char)pszFilename[strlen(pszFilename) - 1] < 0x7f)
    {
        pSearch->szPath[cchSubDir] = '\0';
        if (rtDbgCfgAppend(pSearch->szPath, pszFilename))
        {
            pSearch->szPath[strlen(pSearch->szPath) - 1] = '_';
            fFound = fCompressed = RTFileExists(pSearch->szPath);
        }
    }
    if (!fFound)
        return VWRN_NOT_FOUND;
    if (fCompressed && RT_FAILURE(rtDbgCfgUnpack(pSearch)))
        return VWRN_NOT_FOUND;
    return rtDbgCfgTry(pSearch, false);
}


/**
 * Downloads SERVER/NAME/SUB/NAME into CACHE/name/SUB/NAME (the cache
 * directory is in the path buffer), or the compressed form when the plain
 * one is not found, and tries the file.
 */
static int rtDbgCfgTryDownload(PRTDBGCFGSEARCH pSearch, const char *pszServer)
{
    if (   (pSearch->pThis && (pSearch->pThis->fFlags & RTDBGCFG_FLAGS_NO_SYM_SRV))
        || !pSearch->pszCacheSubDir
        || !*pSearch->pszCacheSubDir
        || rtDbgCfgIsDotFilename(rtDbgCfgFilename(pSearch)))
        return VWRN_NOT_FOUND;

    int rc = RTDirCreateFullPath(pSearch->szPath, 0766);
    if (!RTDirExists(pSearch->szPath))
        return RT_FAILURE(rc) ? rc : VERR_PATH_NOT_FOUND;

    const char *pszFilename = rtDbgCfgFilename(pSearch);
    size_t const cchCache = strlen(pSearch->szPath);
    if (!rtDbgCfgAppend(pSearch->szPath, pszFilename))
        return VERR_FILENAME_TOO_LONG;
    RTStrToLower(&pSearch->szPath[cchCache]);
    if (!RTDirExists(pSearch->szPath))
    {
        rc = RTDirCreate(pSearch->szPath, 0766, 0);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (!rtDbgCfgAppend(pSearch->szPath, pSearch->pszCacheSubDir))
        return VERR_FILENAME_TOO_LONG;
    if (!RTDirExists(pSearch->szPath))
    {
        rc = RTDirCreate(pSearch->szPath, 0766, 0);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (!rtDbgCfgAppend(pSearch->szPath, pszFilename))
        return VERR_FILENAME_TOO_LONG;

    RTHTTP hHttp = NIL_RTHTTP;
    rc = RTHttpCreate(&hHttp);
    if (RT_FAILURE(rc))
        return rc;
    RTHttpUseSystemProxySettings(hHttp);
    static const char * const s_apszHeaders[] =
    {
        "User-Agent: Microsoft-Symbol-Server/6.6.0999.9",
        "Pragma: no-cache",
    };
    rc = RTHttpSetHeaders(hHttp, RT_ELEMENTS(s_apszHeaders), s_apszHeaders);
    if (RT_SUCCESS(rc))
    {
        char szUrl[2048];
        size_t const cchUrl = RTStrPrintf(szUrl, sizeof(szUrl), "%s/%s/%s/%s", pszServer, pszFilename,
                                          pSearch->pszCacheSubDir, pszFilename);
        rtDbgCfgLog(pSearch->pThis, 2, "Downloading '%s' to '%s'...\n", szUrl, pSearch->szPath);
        rc = RTHttpGetFile(hHttp, szUrl, pSearch->szPath);
        if (RT_FAILURE(rc))
        {
            RTFileDelete(pSearch->szPath);
            rtDbgCfgLog(pSearch->pThis, 1, "%Rrc on URL '%s'\n", rc, szUrl);
        }
        if (rc == VERR_HTTP_NOT_FOUND && cchUrl > 0)
        {
            /* The compressed form. */
            pSearch->szPath[strlen(pSearch->szPath) - 1] = '_';
            szUrl[cchUrl - 1] = '_';
            rtDbgCfgLog(pSearch->pThis, 2, "Downloading '%s' to '%s'...\n", szUrl, pSearch->szPath);
            rc = RTHttpGetFile(hHttp, szUrl, pSearch->szPath);
            if (RT_SUCCESS(rc))
                rc = rtDbgCfgUnpack(pSearch);
            else
            {
                rtDbgCfgLog(pSearch->pThis, 1, "%Rrc on URL '%s'\n", rc, szUrl);
                RTFileDelete(pSearch->szPath);
            }
        }
    }
    RTHttpDestroy(hHttp);

    if (RT_FAILURE(rc))
        return rc;
    return rtDbgCfgTry(pSearch, false);
}


/** Copies a directory or cache part of an entry into the path buffer with '/' separators. */
static bool rtDbgCfgSetPath(PRTDBGCFGSEARCH pSearch, const char *pch, size_t cch)
{
    if (cch >= RTPATH_MAX)
        return false;
    memcpy(pSearch->szPath, pch, cch);
    pSearch->szPath[cch] = '\0';
    RTPathChangeToUnixSlashes(pSearch->szPath, true);
    return true;
}


/** Walks one path list of the configuration (its lock is held shared). */
static int rtDbgCfgTryList(PRTDBGCFGSEARCH pSearch, PRTLISTANCHOR pList)
{
    int         rcRet      = VWRN_NOT_FOUND;
    int         rcCache    = VWRN_NOT_FOUND;
    bool        fHaveCache = false;
    char        szCache[RTPATH_MAX];    /* the last cache directory of this list */
    uint32_t const fFlagsOrg = pSearch->fFlags;

    for (PRTLISTNODE pNode = pList->pNext; pNode != pList; pNode = pNode->pNext)
    {
        PRTDBGCFGSTR pEntry = RT_FROM_MEMBER(pNode, RTDBGCFGSTR, ListEntry);
        const char  *pszEntry = pEntry->sz;
        size_t const cchEntry = pEntry->cch;
        rtDbgCfgLog(pSearch->pThis, 2, "Path list entry: '%s'\n", pszEntry);
        if (cchEntry >= RTDBGCFG_ENTRY_PATH_MAX)
        {
            rtDbgCfgRemember(&rcRet, VERR_FILENAME_TOO_LONG);
            continue;
        }

        int         rc         = VWRN_NOT_FOUND;
        const char *pszServer  = NULL;
        const char *pchCache   = NULL;   /* the cache part of srv*CACHE*SERVER or cache*CACHE */
        size_t      cchCache   = 0;
        bool const  fSrv       = RTStrNICmp(pszEntry, "srv*", 4) == 0;
        if (fSrv)
        {
            const char *pszStar = strchr(pszEntry + 4, '*');
            if (pszStar)
            {
                pchCache  = pszEntry + 4;
                cchCache  = (size_t)(pszStar - pchCache);
                pszServer = pszStar + 1;
            }
            else if (fHaveCache && rcCache == VWRN_NOT_FOUND)
            {
                /* srv*SERVER into the cache met earlier. */
                memcpy(pSearch->szPath, szCache, strlen(szCache) + 1);
                rc = rtDbgCfgTryDownload(pSearch, pszEntry + 4);
            }
        }
        else if (RTStrNICmp(pszEntry, "cache*", 6) == 0)
        {
            pchCache = pszEntry + 6;
            cchCache = cchEntry - 6;
        }
        if (pchCache)
        {
            if (!cchCache || !rtDbgCfgSetPath(pSearch, pchCache, cchCache))
                continue;
            memcpy(szCache, pSearch->szPath, strlen(pSearch->szPath) + 1);
            fHaveCache = true;
            rc = rtDbgCfgTryCache(pSearch);
            rcCache = rc;
            if (pszServer && rc == VWRN_NOT_FOUND)
            {
                memcpy(pSearch->szPath, szCache, strlen(szCache) + 1);
                rc = rtDbgCfgTryDownload(pSearch, pszServer);
            }
        }
        else if (!fSrv)
        {
            /* A directory, with or without the recursive flag. */
            size_t offDir = 0;
            pSearch->fFlags = fFlagsOrg;
            if (RTStrNICmp(pszEntry, "rec*", 4) == 0)
            {
                offDir = 4;
                pSearch->fFlags |= RTDBGCFG_O_RECURSIVE;
            }
            else if (RTStrNICmp(pszEntry, "norec*", 6) == 0)
            {
                offDir = 6;
                pSearch->fFlags &= ~RTDBGCFG_O_RECURSIVE;
            }
            if (rtDbgCfgSetPath(pSearch, pszEntry + offDir, cchEntry - offDir))
                rc = rtDbgCfgTryDir(pSearch);
            pSearch->fFlags = fFlagsOrg;
        }

        if (rtDbgCfgIsStop(rc))
        {
            rcRet = rc;
            break;
        }
        rtDbgCfgRemember(&rcRet, rc);
    }
    return rcRet;
}


/** Whether the handle is null or a live configuration. */
static bool rtDbgCfgCheckHandle(RTDBGCFG hDbgCfg, PRTDBGCFGINT *ppThis)
{
    PRTDBGCFGINT pThis = hDbgCfg;
    *ppThis = pThis;
    return !pThis || (RT_VALID_PTR(pThis) && pThis->u32Magic == RTDBGCFG_MAGIC
                                          && __atomic_load_n(&pThis->cRefs, __ATOMIC_RELAXED) > 0);
}


/** Ends a search: the stopping status, the first failure, or VERR_NOT_FOUND. */
static int rtDbgCfgSearchResult(int rc)
{
    if (rtDbgCfgIsStop(rc) || RT_FAILURE(rc))
        return rc;
    return VERR_NOT_FOUND;
}


/** Looks in the current directory (or "." when it cannot be had). */
static int rtDbgCfgTryCurrentDir(PRTDBGCFGSEARCH pSearch)
{
    if (RT_FAILURE(RTPathGetCurrent(pSearch->szPath, sizeof(pSearch->szPath))))
        strcpy(pSearch->szPath, ".");
    RTPathChangeToUnixSlashes(pSearch->szPath, true);
    return rtDbgCfgTryDir(pSearch);
}


/** Folds a step's status into the search result: a stop replaces it, a failure is kept if it is the first. */
static void rtDbgCfgMerge(int *prcRet, int rc)
{
    if (rtDbgCfgIsStop(rc))
        *prcRet = rc;
    else
        rtDbgCfgRemember(prcRet, rc);
}


/** The checks every opener starts with: the handle (null allowed), the name and the callback. */
static int rtDbgCfgSearchCheck(RTDBGCFG hDbgCfg, const char *pszFilename, PFNRTDBGCFGOPEN pfnCallback)
{
    PRTDBGCFGINT pThis;
    if (!rtDbgCfgCheckHandle(hDbgCfg, &pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszFilename) || !RT_VALID_PTR((void *)pfnCallback))
        return VERR_INVALID_POINTER;
    return VINF_SUCCESS;
}


/** Splits the name and allocates the search record once the flags are final. */
static int rtDbgCfgSearchSplit(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t fFlags,
                               PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2, PRTDBGCFGSEARCH *ppSearch)
{
    uint32_t const fStyle = (fFlags & RTDBGCFG_O_CASE_INSENSITIVE) ? RTPATH_STYLE_DOS : RTPATH_STYLE_UNIX;
    PRTPATHSPLIT pSplit = NULL;
    int rc = RTPathSplitA(pszFilename, &pSplit, fStyle);
    if (RT_FAILURE(rc))
        return rc;
    if (!(pSplit->fProps & RTPATHPROP_FILE_NAME) || !pSplit->cComps)
    {
        RTPathSplitFree(pSplit);
        return VERR_IS_A_DIRECTORY;
    }
    PRTDBGCFGSEARCH pSearch = (PRTDBGCFGSEARCH)RTMemTmpAllocZ(sizeof(*pSearch));
    if (!pSearch)
    {
        RTPathSplitFree(pSplit);
        return VERR_NO_TMP_MEMORY;
    }
    pSearch->pThis       = hDbgCfg;
    pSearch->pSplit      = pSplit;
    pSearch->fFlags      = fFlags;
    pSearch->pfnCallback = pfnCallback;
    pSearch->pvUser1     = pvUser1;
    pSearch->pvUser2     = pvUser2;
    *ppSearch = pSearch;
    return VINF_SUCCESS;
}


/** Ends a search: frees the record and gives the opener's status. */
static int rtDbgCfgSearchEnd(PRTDBGCFGSEARCH pSearch, int rcRet)
{
    RTPathSplitFree(pSearch->pSplit);
    RTMemTmpFree(pSearch);
    return rtDbgCfgSearchResult(rcRet);
}


/** Walks the configuration's lists under its shared lock: the search path, then the native lists when asked. */
static void rtDbgCfgSearchLists(PRTDBGCFGSEARCH pSearch, bool fNativeLists, int *prcRet)
{
    PRTDBGCFGINT pThis = pSearch->pThis;
    if (!pThis || rtDbgCfgIsStop(*prcRet))
        return;
    int rc = RTCritSectRwEnterShared(&pThis->CritSect);
    if (RT_FAILURE(rc))
    {
        rtDbgCfgRemember(prcRet, rc);
        return;
    }
    rtDbgCfgMerge(prcRet, rtDbgCfgTryList(pSearch, &pThis->PathList));
    bool const fSysPaths = fNativeLists && !(pThis->fFlags & RTDBGCFG_FLAGS_NO_SYSTEM_PATHS);
    if (fSysPaths && !rtDbgCfgIsStop(*prcRet) && (pSearch->fFlags & RTDBGCFG_O_EXECUTABLE_IMAGE))
        rtDbgCfgMerge(prcRet, rtDbgCfgTryList(pSearch, &pThis->NtExecutablePathList));
    if (fSysPaths && !rtDbgCfgIsStop(*prcRet))
        rtDbgCfgMerge(prcRet, rtDbgCfgTryList(pSearch, &pThis->NtSymbolPathList));
    RTCritSectRwLeaveShared(&pThis->CritSect);
}


/** The file search of the PE, PDB, DBG and DWO openers. */
static int rtDbgCfgOpenWithSubDir(RTDBGCFG hDbgCfg, const char *pszFilename, const char *pszCacheSubDir,
                                  uint32_t fFlags, PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2)
{
    int rc = rtDbgCfgSearchCheck(hDbgCfg, pszFilename, pfnCallback);
    if (RT_FAILURE(rc))
        return rc;

    uint32_t const uOs = fFlags & RTDBGCFG_O_OPSYS_MASK;
    if (strpbrk(pszFilename, ":\\") || uOs == 4 || uOs == 15 || uOs == 20)
        fFlags |= RTDBGCFG_O_CASE_INSENSITIVE;
    rtDbgCfgLog(hDbgCfg, 2, "Looking for '%s' w/ cache subdir '%s' and %#x flags...\n", pszFilename,
                pszCacheSubDir ? pszCacheSubDir : "", fFlags);

    PRTDBGCFGSEARCH pSearch;
    rc = rtDbgCfgSearchSplit(hDbgCfg, pszFilename, fFlags, pfnCallback, pvUser1, pvUser2, &pSearch);
    if (RT_FAILURE(rc))
        return rc;
    pSearch->pszCacheSubDir = pszCacheSubDir;
    PRTPATHSPLIT const pSplit = pSearch->pSplit;
    int rcRet = VWRN_NOT_FOUND;

    /* The name as given, when it has a root. */
    if (pSplit->fProps & RTPATHPROP_HAS_ROOT)
    {
        uint32_t const fStyle = (fFlags & RTDBGCFG_O_CASE_INSENSITIVE) ? RTPATH_STYLE_DOS : RTPATH_STYLE_UNIX;
        rc = RTPathSplitReassemble(pSplit, fStyle, pSearch->szPath, sizeof(pSearch->szPath));
        if (RT_SUCCESS(rc) && RTFileExists(pSearch->szPath))
        {
            RTPathChangeToUnixSlashes(pSearch->szPath, true);
            rtDbgCfgMerge(&rcRet, rtDbgCfgTry(pSearch, false));
        }
    }

    /* The current directory, then the configuration's lists. */
    if (!rtDbgCfgIsStop(rcRet))
        rtDbgCfgMerge(&rcRet, rtDbgCfgTryCurrentDir(pSearch));
    rtDbgCfgSearchLists(pSearch, true /*fNativeLists*/, &rcRet);
    return rtDbgCfgSearchEnd(pSearch, rcRet);
}


/** Flags of the Windows debug-file kinds. */
#define RTDBGCFG_O_WINDOWS_DEBUG_FILE \
    (RTDBGCFG_O_SYMSRV | RTDBGCFG_O_CASE_INSENSITIVE | RTDBGCFG_O_DEBUG_FILE | RTDBGCFG_O_MAYBE_COMPRESSED_MS \
     | RTDBGCFG_O_OPSYS_WINDOWS)


/** The Windows kinds whose cache subdirectory is the time stamp as "%08X" followed by a value as "%x". */
static int rtDbgCfgOpenByStamp(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t uTimestamp, uint32_t uValue,
                               uint32_t fFlags, PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2)
{
    char szSubDir[32];
    RTStrPrintf(szSubDir, sizeof(szSubDir), "%08X%x", uTimestamp, uValue);
    return rtDbgCfgOpenWithSubDir(hDbgCfg, pszFilename, szSubDir, fFlags, pfnCallback, pvUser1, pvUser2);
}


RTDECL(int) RTDbgCfgOpenPeImage(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t cbImage, uint32_t uTimestamp,
                                PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    return rtDbgCfgOpenByStamp(hDbgCfg, pszFilename, uTimestamp, cbImage,
                               (RTDBGCFG_O_WINDOWS_DEBUG_FILE & ~RTDBGCFG_O_DEBUG_FILE) | RTDBGCFG_O_EXECUTABLE_IMAGE,
                               pfnCallback, pvUser1, pvUser2);
}


RTDECL(int) RTDbgCfgOpenPdb70(RTDBGCFG hDbgCfg, const char *pszFilename, PCRTUUID pUuid, uint32_t uAge,
                              PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    char szSubDir[64];
    szSubDir[0] = '\0';
    if (pUuid)
    {
        char szUuid[RTUUID_STR_LENGTH];
        int rc = RTUuidToStr(pUuid, szUuid, sizeof(szUuid));
        if (RT_FAILURE(rc))
            return rc;
        size_t off = 0;
        for (const char *pch = szUuid; *pch; pch++)
            if (*pch != '-')
                szSubDir[off++] = (*pch >= 'a' && *pch <= 'f') ? (char)(*pch - ('a' - 'A')) : *pch;
        RTStrPrintf(&szSubDir[off], sizeof(szSubDir) - off, "%X", uAge);
    }
    return rtDbgCfgOpenWithSubDir(hDbgCfg, pszFilename, szSubDir, RTDBGCFG_O_WINDOWS_DEBUG_FILE,
                                  pfnCallback, pvUser1, pvUser2);
}


RTDECL(int) RTDbgCfgOpenPdb20(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t cbImage, uint32_t uTimestamp,
                              uint32_t uAge, PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    RT_NOREF(cbImage);
    return rtDbgCfgOpenByStamp(hDbgCfg, pszFilename, uTimestamp, uAge, RTDBGCFG_O_WINDOWS_DEBUG_FILE,
                               pfnCallback, pvUser1, pvUser2);
}


RTDECL(int) RTDbgCfgOpenDbg(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t cbImage, uint32_t uTimestamp,
                            PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    return rtDbgCfgOpenByStamp(hDbgCfg, pszFilename, uTimestamp, cbImage, RTDBGCFG_O_WINDOWS_DEBUG_FILE,
                               pfnCallback, pvUser1, pvUser2);
}


RTDECL(int) RTDbgCfgOpenDwo(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t uCrc32,
                            PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    char szSubDir[32];
    RTStrPrintf(szSubDir, sizeof(szSubDir), "%08x", uCrc32);
    return rtDbgCfgOpenWithSubDir(hDbgCfg, pszFilename, szSubDir, RTDBGCFG_O_DEBUG_FILE,
                                  pfnCallback, pvUser1, pvUser2);
}


/** The bundle search of the dSYM and Mach-O image openers. */
static int rtDbgCfgOpenBundleFile(RTDBGCFG hDbgCfg, const char *pszFilename, const char * const *papszSuffixes,
                                  const char *pszUuidMapDirName, PCRTUUID pUuid, const char *pszCacheSuffix,
                                  bool fImageBundle, PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2)
{
    int rc = rtDbgCfgSearchCheck(hDbgCfg, pszFilename, pfnCallback);
    if (RT_FAILURE(rc))
        return rc;
    if (pUuid && !RT_VALID_PTR(pUuid))
        return VERR_INVALID_POINTER;

    /* The UUID as cache subdirectory and as mapping path. */
    char szSubDir[RTUUID_STR_LENGTH];
    char szUuidMap[64];
    if (pUuid)
    {
        rc = RTUuidToStr(pUuid, szSubDir, sizeof(szSubDir));
        if (RT_FAILURE(rc))
            return rc;
        if (strlen(pszUuidMapDirName) > 13)
            return VERR_BUFFER_OVERFLOW;
        char szUpper[RTUUID_STR_LENGTH];
        memcpy(szUpper, szSubDir, sizeof(szUpper));
        RTStrToUpper(szUpper);
        /* AAAABBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF regrouped as 4/4/4/4/4/12. */
        RTStrPrintf(szUuidMap, sizeof(szUuidMap), "%s/%.4s/%.4s/%.4s/%.4s/%.4s/%.12s", pszUuidMapDirName,
                    &szUpper[0], &szUpper[4], &szUpper[9], &szUpper[14], &szUpper[19], &szUpper[24]);
    }

    uint32_t fFlags = RTDBGCFG_O_DEBUG_FILE | RTDBGCFG_O_OPSYS_DARWIN;
    if (strpbrk(pszFilename, ":\\"))
        fFlags |= RTDBGCFG_O_CASE_INSENSITIVE;
    rtDbgCfgLog(hDbgCfg, 2, "Looking for '%s' with %#x flags...\n", pszFilename, fFlags);

    PRTDBGCFGSEARCH pSearch;
    rc = rtDbgCfgSearchSplit(hDbgCfg, pszFilename, fFlags, pfnCallback, pvUser1, pvUser2, &pSearch);
    if (RT_FAILURE(rc))
        return rc;
    pSearch->pszCacheSubDir = pUuid ? szSubDir : NULL;
    pSearch->pszUuidMapping = pUuid ? szUuidMap : NULL;
    pSearch->pszCacheSuffix = pszCacheSuffix;
    pSearch->papszSuffixes  = papszSuffixes;
    PRTPATHSPLIT const pSplit = pSearch->pSplit;
    int rcRet = VWRN_NOT_FOUND;

    /* The name as given: the bundle itself, or the image inside the first kind of image bundle. */
    uint32_t const fStyle = (fFlags & RTDBGCFG_O_CASE_INSENSITIVE) ? RTPATH_STYLE_DOS : RTPATH_STYLE_UNIX;
    rc = RTPathSplitReassemble(pSplit, fStyle, pSearch->szPath, sizeof(pSearch->szPath));
    if (RT_SUCCESS(rc))
    {
        RTPathChangeToUnixSlashes(pSearch->szPath, true);
        bool fCandidate = true;
        if (fImageBundle)
        {
            char szTail[RTPATH_MAX];
            fCandidate =    RTStrPrintf(szTail, sizeof(szTail), "%s/Contents/MacOS/%s", papszSuffixes[0],
                                        pSplit->apszComps[pSplit->cComps - 1]) < sizeof(szTail) - 1
                         && RT_SUCCESS(RTStrCat(pSearch->szPath, sizeof(pSearch->szPath), szTail));
        }
        if (fCandidate && RTPathExists(pSearch->szPath))
            rtDbgCfgMerge(&rcRet, rtDbgCfgTry(pSearch, false));
    }

    /* The current directory, then the search path (no native lists). */
    if (!rtDbgCfgIsStop(rcRet))
        rtDbgCfgMerge(&rcRet, rtDbgCfgTryCurrentDir(pSearch));
    rtDbgCfgSearchLists(pSearch, false /*fNativeLists*/, &rcRet);
    return rtDbgCfgSearchEnd(pSearch, rcRet);
}


RTDECL(int) RTDbgCfgOpenDsymBundle(RTDBGCFG hDbgCfg, const char *pszFilename, PCRTUUID pUuid,
                                   PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    return rtDbgCfgOpenBundleFile(hDbgCfg, pszFilename, g_apszDSymBundleSuffixes, "dsym-uuids", pUuid, ".dwarf",
                                  false /*fImageBundle*/, pfnCallback, pvUser1, pvUser2);
}


RTDECL(int) RTDbgCfgOpenMachOImage(RTDBGCFG hDbgCfg, const char *pszFilename, PCRTUUID pUuid,
                                   PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT
{
    return rtDbgCfgOpenBundleFile(hDbgCfg, pszFilename, g_apszBundleSuffixes, "image-uuids", pUuid, NULL,
                                  true /*fImageBundle*/, pfnCallback, pvUser1, pvUser2);
}
