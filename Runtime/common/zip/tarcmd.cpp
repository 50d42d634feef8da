/*
 * The body of a tar-like command-line tool: option parsing, the usage and
 * version texts, opening the archive (a file or chain specification, or
 * standard input, optionally through the gzip decompressor; tar or XAR
 * format), and the member walk with its list and extract callbacks.  Only
 * listing and extraction are implemented; the other tar operations are
 * recognised and refused.  The archive opening by name and the member-name
 * check are shared with the other archive commands (zipcmd-internal.h).
 *
 * Every failure prints one message and makes the exit code 1 (2 for
 * argument errors); the walk goes on with the next member after a failing
 * callback, so the exit code tells whether anything failed.
 */
#include <nelk/zip.h>

#include <nelk/buildconfig.h>
#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/getopt.h>
#include <nelk/handle.h>
#include <nelk/mem.h>
#include <nelk/message.h>
#include <nelk/path.h>
#include <nelk/stream.h>
#include <nelk/string.h>
#include <nelk/strnum.h>
#include <nelk/strspace.h>
#include <nelk/symlink.h>
#include <nelk/time.h>

#include "zipcmd-internal.h"

#include <string.h>

/** @name Option codes of the long-only options.
 * @{ */
#define RTZIPTARCMD_OPT_DELETE              1000
#define RTZIPTARCMD_OPT_OWNER               1001
#define RTZIPTARCMD_OPT_GROUP               1002
#define RTZIPTARCMD_OPT_UTC                 1003
#define RTZIPTARCMD_OPT_PREFIX              1004
#define RTZIPTARCMD_OPT_FILE_MODE_AND_MASK  1005
#define RTZIPTARCMD_OPT_FILE_MODE_OR_MASK   1006
#define RTZIPTARCMD_OPT_DIR_MODE_AND_MASK   1007
#define RTZIPTARCMD_OPT_DIR_MODE_OR_MASK    1008
#define RTZIPTARCMD_OPT_FORMAT              1009
#define RTZIPTARCMD_OPT_READ_AHEAD          1010
/** @} */

/** Open flags of the archive input: read, deny write, open existing. */
#define RTZIPTARCMD_ARCHIVE_OPEN    UINT64_C(0x721)
/** Open flags of an extracted file: read and write, deny write, create or replace, create mode 0600. */
#define RTZIPTARCMD_FILE_OPEN       UINT64_C(0x18000323)
/** Size of the path and link target buffers. */
#define RTZIPTARCMD_PATH_MAX        4100
/** Read-ahead of member data: 16 buffers of 256 KiB. */
#define RTZIPTARCMD_READ_AHEAD_BUFFERS      16
#define RTZIPTARCMD_READ_AHEAD_BUF_SIZE     (256 * 1024)
/** The largest copy buffer of the file extraction. */
#define RTZIPTARCMD_MAX_PUMP_BUF    ((size_t)1024 * 1024)

/** Archive formats. */
typedef enum RTZIPTARCMDFORMAT
{
    RTZIPTARCMDFORMAT_INVALID = 0,
    /** Decided by the archive; the tar reader for now. */
    RTZIPTARCMDFORMAT_AUTO_DEFAULT,
    RTZIPTARCMDFORMAT_TAR,
    RTZIPTARCMDFORMAT_XAR
} RTZIPTARCMDFORMAT;

/**
 * A name below the base directory that an earlier member's link check found
 * to be there and not a symbolic link.  The command never turns such a name
 * into a link (a link is only made where nothing is), so the check of a
 * later member need not look at it again.  The records form a tree of the
 * names' components, each keyed by the component together with the
 * separators before it, so that a record stands for exactly the path text
 * that was looked at, whatever the host makes of a backslash.
 */
typedef struct RTZIPTARCMDKNOWNNAME
{
    /** Keyed by the separators before the component and the component. */
    RTSTRSPACECORE                  Core;
    /** The known components below this one. */
    RTSTRSPACE                      Children;
    /** The record allocated before this one (all are freed through this chain). */
    struct RTZIPTARCMDKNOWNNAME    *pPrevAlloc;
    char                            szComponent[1];
} RTZIPTARCMDKNOWNNAME;
typedef RTZIPTARCMDKNOWNNAME *PRTZIPTARCMDKNOWNNAME;

/** The options of one command run. */
typedef struct RTTARCMDOPTS
{
    RTZIPTARCMDFORMAT   enmFormat;
    /** The short code of the operation option, 0 when none was given. */
    int                 iOperation;
    /** The long name of the operation option, for messages. */
    const char         *pszOperation;
    /** The base directory (-C), or NULL for ".". */
    const char         *pszDirectory;
    /** The archive (-f), or NULL for standard input. */
    const char         *pszFile;
    bool                fVerbose;
    bool                fReadAhead;
    /** 'z', 'j' or 0. */
    char                chZipper;
    /** The --owner text when it is not a number (else NULL and the id). */
    const char         *pszOwner;
    RTUID               uidOwner;
    /** The --group text when it is not a number (else NULL and the id). */
    const char         *pszGroup;
    RTGID               gidGroup;
    bool                fDisplayUtc;
    RTFMODE             fFileModeAndMask;
    RTFMODE             fFileModeOrMask;
    RTFMODE             fDirModeAndMask;
    RTFMODE             fDirModeOrMask;
    /** --prefix, stored only. */
    const char         *pszPrefix;
    /** The member names given after the options. */
    uint32_t            cFiles;
    char const * const *papszFiles;
    /** The top components of the names known not to be links, and the record allocated last. */
    RTSTRSPACE              KnownNames;
    PRTZIPTARCMDKNOWNNAME   pKnownLast;
} RTTARCMDOPTS;
typedef RTTARCMDOPTS *PRTTARCMDOPTS;


/*********************************************************************************************************************************
*   Opening and walking the archive                                                                                              *
*********************************************************************************************************************************/

DECLHIDDEN(RTEXITCODE) rtZipCmdOpenArchiveStream(const char *pszArchive, PRTVFSIOSTREAM phVfsIos)
{
    const char *pszError = NULL;
    int rc = RTVfsChainOpenIoStream(pszArchive, RTZIPTARCMD_ARCHIVE_OPEN, phVfsIos, &pszError);
    if (RT_SUCCESS(rc))
        return RTEXITCODE_SUCCESS;
    if (pszError && *pszError)
        return RTMsgErrorExit(RTEXITCODE_FAILURE,
                              "RTVfsChainOpenIoStream failed with rc=%Rrc:\n"
                              "    '%s'\n"
                              "     %*s^\n",
                              rc, pszArchive, (int)(pszError - pszArchive), "");
    return RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed with %Rrc opening the input archive '%s'", rc, pszArchive);
}

/** Opens the input archive as an FS stream. */
static RTEXITCODE rtZipTarCmdOpenInputArchive(PRTTARCMDOPTS pOpts, PRTVFSFSSTREAM phVfsFss)
{
    int           rc;
    RTVFSIOSTREAM hVfsIos;
    if (pOpts->pszFile && strcmp(pOpts->pszFile, "-") != 0)
    {
        RTEXITCODE rcExit = rtZipCmdOpenArchiveStream(pOpts->pszFile, &hVfsIos);
        if (rcExit != RTEXITCODE_SUCCESS)
            return rcExit;
    }
    else
    {
        rc = RTVfsIoStrmFromStdHandle(RTHANDLESTD_INPUT, RTZIPTARCMD_ARCHIVE_OPEN, true /*fLeaveOpen*/, &hVfsIos);
        if (RT_FAILURE(rc))
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed to prepare standard in for reading: %Rrc", rc);
    }

    if (pOpts->chZipper == 'z')
    {
        RTVFSIOSTREAM hVfsIosGunzip;
        rc = RTZipGzipDecompressIoStream(hVfsIos, 0, &hVfsIosGunzip);
        RTVfsIoStrmRelease(hVfsIos);
        if (RT_FAILURE(rc))
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed to open gzip decompressor: %Rrc", rc);
        hVfsIos = hVfsIosGunzip;
    }
    else if (pOpts->chZipper == 'j')
    {
        RTVfsIoStrmRelease(hVfsIos);
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "bzip2 is not supported by this build");
    }

    if (pOpts->enmFormat == RTZIPTARCMDFORMAT_XAR)
        rc = RTZipXarFsStreamFromIoStream(hVfsIos, 0, phVfsFss);
    else
        rc = RTZipTarFsStreamFromIoStream(hVfsIos, 0, phVfsFss);
    RTVfsIoStrmRelease(hVfsIos);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed to open tar filesystem stream: %Rrc", rc);
    return RTEXITCODE_SUCCESS;
}

DECLHIDDEN(RTEXITCODE) rtZipCmdDoWithMembers(uint32_t cNames, char const * const *papszNames, PFNRTZIPCMDOPEN pfnOpen,
                                             PFNRTZIPCMDMEMBER pfnMember, void *pvUser, uint32_t *pcMembers,
                                             uint64_t *pcbMembers)
{
    *pcMembers  = 0;
    *pcbMembers = 0;
    uint32_t *pbmFound = NULL;
    if (cNames)
    {
        pbmFound = (uint32_t *)RTMemAllocZ((cNames + 31) / 32 * sizeof(uint32_t));
        if (!pbmFound)
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed to allocate the found-file-bitmap");
    }

    RTVFSFSSTREAM hVfsFss;
    RTEXITCODE rcExit = pfnOpen(pvUser, &hVfsFss);
    if (rcExit != RTEXITCODE_SUCCESS)
    {
        RTMemFree(pbmFound);
        return rcExit;
    }

    for (;;)
    {
        char    *pszName;
        RTVFSOBJ hVfsObj;
        int rc = RTVfsFsStrmNext(hVfsFss, &pszName, NULL, &hVfsObj);
        if (RT_FAILURE(rc))
        {
            if (rc != VERR_EOF)
                rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "RTVfsFsStrmNext returned %Rrc", rc);
            break;
        }

        bool fSelected = true;
        if (cNames)
        {
            fSelected = false;
            for (uint32_t i = 0; i < cNames; i++)
                if (strcmp(pszName, papszNames[i]) == 0)
                {
                    pbmFound[i / 32] |= UINT32_C(1) << (i % 32);
                    fSelected = true;
                    break;
                }
        }
        if (fSelected)
        {
            RTFOFF cbMember = 0;
            rcExit = pfnMember(pvUser, hVfsObj, pszName, rcExit, &cbMember);
            *pcMembers  += 1;
            /* Member sizes come from the archive: the total stops at the largest count instead of wrapping. */
            if (cbMember > 0)
                *pcbMembers = (uint64_t)cbMember <= UINT64_MAX - *pcbMembers ? *pcbMembers + (uint64_t)cbMember : UINT64_MAX;
        }

        RTVfsObjRelease(hVfsObj);
        RTStrFree(pszName);
    }

    for (uint32_t i = 0; i < cNames; i++)
        if (!(pbmFound[i / 32] & (UINT32_C(1) << (i % 32))))
            rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Was not found in the archive", papszNames[i]);

    RTVfsFsStrmRelease(hVfsFss);
    RTMemFree(pbmFound);
    return rcExit;
}

static RTEXITCODE rtZipTarCmdOpenCallback(void *pvUser, PRTVFSFSSTREAM phVfsFss)
{
    return rtZipTarCmdOpenInputArchive((PRTTARCMDOPTS)pvUser, phVfsFss);
}

/** Calls @a pfnCallback for every member of the archive (or those named). */
static RTEXITCODE rtZipTarCmdDoWithMembers(PRTTARCMDOPTS pOpts, PFNRTZIPCMDMEMBER pfnCallback)
{
    uint32_t cMembers;
    uint64_t cbMembers;
    return rtZipCmdDoWithMembers(pOpts->cFiles, pOpts->papszFiles, rtZipTarCmdOpenCallback, pfnCallback, pOpts,
                                 &cMembers, &cbMembers);
}


/*********************************************************************************************************************************
*   Member information                                                                                                           *
*********************************************************************************************************************************/

/** The three information queries both callbacks make; each failure is reported and zeroes its record. */
static RTEXITCODE rtZipTarCmdQueryMemberInfo(RTVFSOBJ hVfsObj, const char *pszName, PRTFSOBJINFO pUnixInfo,
                                             PRTFSOBJINFO pOwner, PRTFSOBJINFO pGroup, bool fStopAtFailure)
{
    RTEXITCODE rcExit = RTEXITCODE_SUCCESS;
    int rc = RTVfsObjQueryInfo(hVfsObj, pUnixInfo, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(rc))
    {
        rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "RTVfsObjQueryInfo returned %Rrc on '%s'", rc, pszName);
        memset(pUnixInfo, 0, sizeof(*pUnixInfo));
        if (fStopAtFailure)
            return rcExit;
    }
    rc = RTVfsObjQueryInfo(hVfsObj, pOwner, RTFSOBJATTRADD_UNIX_OWNER);
    if (RT_FAILURE(rc))
    {
        rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "RTVfsObjQueryInfo(,,UNIX_OWNER) returned %Rrc on '%s'", rc, pszName);
        memset(pOwner, 0, sizeof(*pOwner));
        if (fStopAtFailure)
            return rcExit;
    }
    rc = RTVfsObjQueryInfo(hVfsObj, pGroup, RTFSOBJATTRADD_UNIX_GROUP);
    if (RT_FAILURE(rc))
    {
        rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "RTVfsObjQueryInfo(,,UNIX_GROUP) returned %Rrc on '%s'", rc, pszName);
        memset(pGroup, 0, sizeof(*pGroup));
    }
    return rcExit;
}


/*********************************************************************************************************************************
*   Listing                                                                                                                      *
*********************************************************************************************************************************/

static RTEXITCODE rtZipTarCmdListCallback(void *pvUser, RTVFSOBJ hVfsObj, const char *pszName, RTEXITCODE rcExit,
                                          PRTFOFF pcbMember)
{
    PRTTARCMDOPTS const pOpts = (PRTTARCMDOPTS)pvUser;
    (void)pcbMember;
    if (!pOpts->fVerbose)
    {
        RTPrintf("%s\n", pszName);
        return rcExit;
    }

    RTFSOBJINFO UnixInfo, Owner, Group;
    if (rtZipTarCmdQueryMemberInfo(hVfsObj, pszName, &UnixInfo, &Owner, &Group, false) != RTEXITCODE_SUCCESS)
        rcExit = RTEXITCODE_FAILURE;
    RTFMODE const fType = UnixInfo.Attr.fMode & RTFS_TYPE_MASK;

    /* Links. */
    char         szTarget[RTZIPTARCMD_PATH_MAX];
    char        *pszTarget  = szTarget;
    const char  *pszLinkType = NULL;
    bool         fLinkObj   = false;
    pszTarget[0] = '\0';
    RTVFSSYMLINK hVfsSymlink = RTVfsObjToSymlink(hVfsObj);
    if (hVfsSymlink != NIL_RTVFSSYMLINK)
    {
        fLinkObj = true;
        int rc = RTVfsSymlinkRead(hVfsSymlink, pszTarget, RTZIPTARCMD_PATH_MAX);
        if (RT_FAILURE(rc))
        {
            rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "RTVfsSymlinkRead returned %Rrc on '%s'", rc, pszName);
            pszTarget[0] = '\0';
        }
        RTVfsSymlinkRelease(hVfsSymlink);
        pszLinkType = fType == RTFS_TYPE_SYMLINK ? "->" : "link to";
    }
    else if (fType == RTFS_TYPE_SYMLINK)
        rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed to get symlink object for '%s'", pszName);

    /* Type letter and permissions. */
    char szMode[16];
    switch (fType)
    {
        case RTFS_TYPE_FILE:        szMode[0] = '-'; break;
        case RTFS_TYPE_FIFO:        szMode[0] = 'f'; break;
        case RTFS_TYPE_DEV_CHAR:    szMode[0] = 'c'; break;
        case RTFS_TYPE_DIRECTORY:   szMode[0] = 'd'; break;
        case RTFS_TYPE_DEV_BLOCK:   szMode[0] = 'b'; break;
        case RTFS_TYPE_SYMLINK:     szMode[0] = 'l'; break;
        case RTFS_TYPE_SOCKET:      szMode[0] = 's'; break;
        case RTFS_TYPE_WHITEOUT:    szMode[0] = 'w'; break;
        default:                    szMode[0] = '?'; break;
    }
    if (fLinkObj && fType != RTFS_TYPE_SYMLINK)
        szMode[0] = 'h';
    static const char s_achPerms[] = "rwxrwxrwx";
    for (unsigned i = 0; i < 9; i++)
        szMode[1 + i] = UnixInfo.Attr.fMode & (RTFS_UNIX_IRUSR >> i) ? s_achPerms[i] : '-';
    szMode[10] = '\0';

    /* Owner and group. */
    char szOwner[64], szGroup[64];
    const char *pszOwner = Owner.Attr.u.UnixOwner.szName;
    if (!*pszOwner)
    {
        RTStrPrintf(szOwner, sizeof(szOwner), "%u", UnixInfo.Attr.u.Unix.uid);
        pszOwner = szOwner;
    }
    const char *pszGroup = Group.Attr.u.UnixGroup.szName;
    if (!*pszGroup)
    {
        RTStrPrintf(szGroup, sizeof(szGroup), "%u", UnixInfo.Attr.u.Unix.gid);
        pszGroup = szGroup;
    }

    /* Size, or device numbers. */
    char szSize[64];
    if (fType == RTFS_TYPE_DEV_CHAR || fType == RTFS_TYPE_DEV_BLOCK)
        RTStrPrintf(szSize, sizeof(szSize), "%u,%u", UnixInfo.Attr.u.Unix.Device >> 24,
                    UnixInfo.Attr.u.Unix.Device & UINT32_C(0xffffff));
    else
        RTStrPrintf(szSize, sizeof(szSize), "%RU64", (uint64_t)UnixInfo.cbObject);
    size_t const cchUsed = strlen(pszOwner) + strlen(pszGroup) + strlen(szSize);
    int const    cchPad  = cchUsed < 17 ? (int)(17 - cchUsed) : 0;

    /* Modification time. */
    RTTIME Time;
    if (!(pOpts->fDisplayUtc ? RTTimeExplode(&Time, &UnixInfo.ModificationTime)
                             : RTTimeLocalExplode(&Time, &UnixInfo.ModificationTime)))
        memset(&Time, 0, sizeof(Time));
    char szTime[64];
    RTStrPrintf(szTime, sizeof(szTime), "%04d-%02u-%02u %02u:%02u", Time.i32Year, Time.u8Month, Time.u8MonthDay,
                Time.u8Hour, Time.u8Minute);

    if (pszLinkType)
        RTPrintf("%s %s/%s%*s %s %s %s %s %s\n", szMode, pszOwner, pszGroup, cchPad, "", szSize, szTime, pszName,
                 pszLinkType, pszTarget);
    else
        RTPrintf("%s %s/%s%*s %s %s %s\n", szMode, pszOwner, pszGroup, cchPad, "", szSize, szTime, pszName);
    return rcExit;
}


/*********************************************************************************************************************************
*   Extraction                                                                                                                   *
*********************************************************************************************************************************/

DECLHIDDEN(bool) rtZipCmdIsNameEscaping(const char *pszName)
{
    if (*pszName == ':')
        return true;
    const char *psz = pszName;
    for (;;)
    {
        if (psz[0] == '.' && psz[1] == '.' && (psz[2] == '\0' || psz[2] == '/' || psz[2] == '\\'))
            return true;
        /* The next component. */
        while (*psz && *psz != '/' && *psz != '\\' && *psz != ':')
            psz++;
        if (!*psz)
            return false;
        psz++;
    }
}

/** Remembers the component @a pchComponent (@a cch characters) below @a pParent as known; NULL when that fails. */
static PRTZIPTARCMDKNOWNNAME rtZipTarCmdAddKnownName(PRTTARCMDOPTS pOpts, PRTSTRSPACE pParent, const char *pchComponent,
                                                     size_t cch)
{
    PRTZIPTARCMDKNOWNNAME pKnown = (PRTZIPTARCMDKNOWNNAME)RTMemAllocZ(RT_UOFFSETOF(RTZIPTARCMDKNOWNNAME, szComponent)
                                                                     + cch + 1);
    if (!pKnown)
        return NULL;
    memcpy(pKnown->szComponent, pchComponent, cch);
    pKnown->szComponent[cch] = '\0';
    pKnown->Core.pszString = pKnown->szComponent;
    if (!RTStrSpaceInsert(pParent, &pKnown->Core))
    {
        RTMemFree(pKnown);
        return NULL;
    }
    pKnown->pPrevAlloc = pOpts->pKnownLast;
    pOpts->pKnownLast  = pKnown;
    return pKnown;
}

/** Frees the records of the names known not to be links. */
static void rtZipTarCmdFreeKnownNames(PRTTARCMDOPTS pOpts)
{
    while (pOpts->pKnownLast)
    {
        PRTZIPTARCMDKNOWNNAME pKnown = pOpts->pKnownLast;
        pOpts->pKnownLast = pKnown->pPrevAlloc;
        RTMemFree(pKnown);
    }
    pOpts->KnownNames = NULL;
}

/**
 * True when writing the member @a pszName below @a pszBase would go through
 * a symbolic link already on disk: one of the directory components of the
 * name is a link, or, with @a fWithLast, the name itself is one.  An archive
 * can make a link to anywhere and then name a member below it (or of the
 * same name), so without this check a later member would be written outside
 * the base directory.  The base directory itself is the caller's choice and
 * is not looked at.
 *
 * Each look at a component costs the system a walk of the whole path up to
 * it, so the components found to be no links are remembered in @a pOpts and
 * not looked at again for later members (otherwise every member of a deep
 * tree would cost its depth squared).
 */
static bool rtZipTarCmdIsThroughSymlink(PRTTARCMDOPTS pOpts, const char *pszBase, const char *pszName, bool fWithLast)
{
    char szPath[RTZIPTARCMD_PATH_MAX];
    if (RT_FAILURE(RTPathJoin(szPath, sizeof(szPath), pszBase, "x")))
        return true;
    size_t const offName = strlen(szPath) - 1;
    size_t const cchName = strlen(pszName);
    if (offName + cchName >= sizeof(szPath))
        return true;
    memcpy(&szPath[offName], pszName, cchName + 1);

    size_t off = offName;
    /* NULL once a record could not be made. */
    PRTSTRSPACE pKnownSpace = &pOpts->KnownNames;
    for (;;)
    {
        /* The end of the next component; its key starts with the separators before it. */
        size_t const offKey = off;
        while (szPath[off] == '/' || szPath[off] == '\\')
            off++;
        if (!szPath[off])
            return false;
        size_t offEnd = off;
        while (szPath[offEnd] && szPath[offEnd] != '/' && szPath[offEnd] != '\\')
            offEnd++;
        bool const fLast = szPath[offEnd] == '\0' || szPath[offEnd + strspn(&szPath[offEnd], "/\\")] == '\0';
        if (fLast && !fWithLast)
            return false;

        PRTZIPTARCMDKNOWNNAME pKnown = pKnownSpace
                                     ? (PRTZIPTARCMDKNOWNNAME)RTStrSpaceGetN(pKnownSpace, &szPath[offKey], offEnd - offKey)
                                     : NULL;
        if (!pKnown)
        {
            char const chSaved = szPath[offEnd];
            szPath[offEnd] = '\0';
            RTFSOBJINFO Info;
            int rc = RTPathQueryInfoEx(szPath, &Info, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF);
            szPath[offEnd] = chSaved;
            if (RT_FAILURE(rc))
                return false; /* Nothing there yet, so nothing below it either. */
            if (RTFS_IS_SYMLINK(Info.Attr.fMode))
                return true;
            if (pKnownSpace)
                pKnown = rtZipTarCmdAddKnownName(pOpts, pKnownSpace, &szPath[offKey], offEnd - offKey);
        }
        if (fLast)
            return false;
        pKnownSpace = pKnown ? &pKnown->Children : NULL;
        off = offEnd;
    }
}

DECLHIDDEN(RTEXITCODE) rtZipCmdExtractFile(RTVFSOBJ hVfsObj, const char *pszDst, uint64_t fOpen, PCRTFSOBJINFO pUnixInfo,
                                           bool fReadAhead, bool fSetTime, RTFMODE fMode)
{
    RTFILE hFile;
    int rc = RTFileOpen(&hFile, pszDst, fOpen);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error creating file: %Rrc", pszDst, rc);

    RTEXITCODE    rcExit = RTEXITCODE_SUCCESS;
    RTVFSIOSTREAM hVfsIosDst;
    rc = RTVfsIoStrmFromRTFile(hFile, fOpen, true /*fLeaveOpen*/, &hVfsIosDst);
    if (RT_SUCCESS(rc))
    {
        RTVFSIOSTREAM hVfsIosSrc = RTVfsObjToIoStream(hVfsObj);
        if (fReadAhead && hVfsIosSrc != NIL_RTVFSIOSTREAM)
        {
            RTVFSIOSTREAM hVfsReadAhead;
            if (RT_SUCCESS(RTVfsCreateReadAheadForIoStream(hVfsIosSrc, 0, RTZIPTARCMD_READ_AHEAD_BUFFERS, RTZIPTARCMD_READ_AHEAD_BUF_SIZE, &hVfsReadAhead)))
            {
                RTVfsIoStrmRelease(hVfsIosSrc);
                hVfsIosSrc = hVfsReadAhead;
            }
        }

        uint64_t const cbMember = pUnixInfo->cbObject > 0 ? (uint64_t)pUnixInfo->cbObject : 0;
        rc = RTVfsUtilPumpIoStreams(hVfsIosSrc, hVfsIosDst, (size_t)RT_MIN(cbMember, (uint64_t)RTZIPTARCMD_MAX_PUMP_BUF));
        if (RT_SUCCESS(rc))
        {
            /* The time and the mode are set independently: a failure of one does not skip the other. */
            if (fSetTime)
            {
                rc = RTFileSetTimes(hFile, NULL, &pUnixInfo->ModificationTime, NULL, NULL);
                if (RT_FAILURE(rc))
                    rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error setting times: %Rrc", pszDst, rc);
            }
            if (fMode)
            {
                rc = RTFileSetMode(hFile, fMode);
                if (RT_FAILURE(rc))
                    rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error changing mode: %Rrc", pszDst, rc);
            }
        }
        else
            rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error writing out file: %Rrc", pszDst, rc);
        RTVfsIoStrmRelease(hVfsIosSrc);
        RTVfsIoStrmRelease(hVfsIosDst);
    }
    else
        rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error creating I/O stream for file: %Rrc", pszDst, rc);
    RTFileClose(hFile);
    return rcExit;
}

static RTEXITCODE rtZipTarCmdExtractCallback(void *pvUser, RTVFSOBJ hVfsObj, const char *pszName, RTEXITCODE rcExit,
                                             PRTFOFF pcbMember)
{
    PRTTARCMDOPTS const pOpts = (PRTTARCMDOPTS)pvUser;
    (void)pcbMember;
    if (pOpts->fVerbose)
        RTPrintf("%s\n", pszName);

    RTFSOBJINFO UnixInfo, Owner, Group;
    if (rtZipTarCmdQueryMemberInfo(hVfsObj, pszName, &UnixInfo, &Owner, &Group, true) != RTEXITCODE_SUCCESS)
        return RTEXITCODE_FAILURE;
    RTFMODE const fType = UnixInfo.Attr.fMode & RTFS_TYPE_MASK;

    /* The link target. */
    char         szTarget[RTZIPTARCMD_PATH_MAX];
    char        *pszTarget = szTarget;
    pszTarget[0] = '\0';
    RTVFSSYMLINK hVfsSymlink = RTVfsObjToSymlink(hVfsObj);
    if (hVfsSymlink != NIL_RTVFSSYMLINK)
    {
        int rc = RTVfsSymlinkRead(hVfsSymlink, pszTarget, RTZIPTARCMD_PATH_MAX);
        RTVfsSymlinkRelease(hVfsSymlink);
        if (RT_FAILURE(rc))
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: RTVfsSymlinkRead failed: %Rrc", pszName, rc);
        if (fType != RTFS_TYPE_SYMLINK)
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Hardlinks are not supported.", pszName);
        if (!*pszTarget)
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Link target is empty.", pszName);
    }
    else if (fType == RTFS_TYPE_SYMLINK)
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed to get symlink object for '%s'", pszName);

    if (rtZipCmdIsNameEscaping(pszName))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "Name '%s' contains an escape sequence.", pszName);

    const char * const pszBase = pOpts->pszDirectory ? pOpts->pszDirectory : ".";
    char  szDst[RTZIPTARCMD_PATH_MAX];
    char *pszDst = szDst;
    int rc = RTPathJoin(pszDst, RTZIPTARCMD_PATH_MAX, pszBase, pszName);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Failed to construct destination path for: %Rrc", pszName, rc);

    /*
     * A regular file or a directory is not written through a link of its own
     * name either: the open would follow it, and so would setting the
     * directory's time (the name ends with a slash).
     */
    if (rtZipTarCmdIsThroughSymlink(pOpts, pszBase, pszName, fType == RTFS_TYPE_FILE || fType == RTFS_TYPE_DIRECTORY))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "Name '%s' leads through a symbolic link.", pszName);

    switch (fType)
    {
        case RTFS_TYPE_FIFO:
        case RTFS_TYPE_DEV_CHAR:
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: FIFOs are not supported.", pszName);
        case RTFS_TYPE_DEV_BLOCK:
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Block devices are not supported.", pszName);
        case RTFS_TYPE_SOCKET:
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Sockets are not supported.", pszName);
        case RTFS_TYPE_WHITEOUT:
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Whiteouts are not support.", pszName);
        case RTFS_TYPE_DIRECTORY:
            rc = RTDirCreateFullPath(pszDst, UnixInfo.Attr.fMode & RTFS_UNIX_ALL_ACCESS_PERMS);
            if (RT_FAILURE(rc))
                return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error creating directory: %Rrc", pszDst, rc);
            break;
        case RTFS_TYPE_SYMLINK:
            rc = RTSymlinkCreate(pszDst, pszTarget, RTSYMLINKTYPE_UNKNOWN);
            if (RT_FAILURE(rc))
                return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error creating symbolic link: %Rrc", pszDst, rc);
            break;
        case RTFS_TYPE_FILE:
        {
            RTFMODE const    fMode      = (UnixInfo.Attr.fMode & pOpts->fFileModeAndMask) | pOpts->fFileModeOrMask
                                        | RTFS_TYPE_FILE;
            RTEXITCODE const rcExitFile = rtZipCmdExtractFile(hVfsObj, pszDst, RTZIPTARCMD_FILE_OPEN, &UnixInfo,
                                                              pOpts->fReadAhead, true /*fSetTime*/, fMode);
            return rcExitFile != RTEXITCODE_SUCCESS ? rcExitFile : rcExit;
        }
        default:
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Unknown file type.", pszName);
    }

    /* Directories and symbolic links get their modification time. */
    rc = RTPathSetTimesEx(pszDst, NULL, &UnixInfo.ModificationTime, NULL, NULL, RTPATH_F_LINK_ITSELF);
    if (RT_FAILURE(rc) && rc != VERR_NOT_SUPPORTED && rc != VERR_NS_SYMLINK_SET_TIME)
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error changing modification time: %Rrc.", pszDst, rc);
    return rcExit;
}


/*********************************************************************************************************************************
*   Options, usage and dispatch                                                                                                  *
*********************************************************************************************************************************/

/** Prints an option entry: the forms, padded to column 42 before the operations when given, then the description lines. */
static void rtZipTarCmdUsageEntry(const char *pszForms, const char *pszOps, const char *pszLine1, const char *pszLine2)
{
    if (pszOps)
        RTPrintf("    %-37s %s\n", pszForms, pszOps);
    else
        RTPrintf("    %s\n", pszForms);
    RTPrintf("        %s\n", pszLine1);
    if (pszLine2)
        RTPrintf("        %s\n", pszLine2);
}

static void rtZipTarCmdUsage(const char *pszArgv0)
{
    const char *pszName = RTPathFilename(pszArgv0);
    RTPrintf("Usage: %s [options]\n\n", pszName ? pszName : pszArgv0);

    RTPrintf("Operations:\n");
    rtZipTarCmdUsageEntry("-A, --concatenate, --catenate", NULL,
                          "Append the content of one tar archive to another. (not impl)", NULL);
    rtZipTarCmdUsageEntry("-c, --create", NULL, "Create a new tar archive. (not impl)", NULL);
    rtZipTarCmdUsageEntry("-d, --diff, --compare", NULL, "Compare atar archive with the file system. (not impl)", NULL);
    rtZipTarCmdUsageEntry("-r, --append", NULL, "Append more files to the tar archive. (not impl)", NULL);
    rtZipTarCmdUsageEntry("-t, --list", NULL, "List the contents of the tar archive.", NULL);
    rtZipTarCmdUsageEntry("-u, --update", NULL, "Update the archive, adding files that are newer than the",
                          "ones in the archive. (not impl)");
    rtZipTarCmdUsageEntry("-x, --extract, --get", NULL, "Extract the files from the tar archive.", NULL);
    rtZipTarCmdUsageEntry("--delete", NULL, "Delete files from the tar archive.", NULL);
    RTPrintf("\n");

    static const char s_szOpsMost[] = "(-A, -C, -d, -r, -u, -x)";
    RTPrintf("Basic Options:\n");
    rtZipTarCmdUsageEntry("-C <dir>, --directory <dir>", s_szOpsMost,
                          "Sets the base directory for input and output file members.",
                          "This does not apply to --file, even if it preceeds it.");
    rtZipTarCmdUsageEntry("-f <archive>, --file <archive>", "(all)",
                          "The tar file to create or process. '-' indicates stdout/stdin,",
                          "which is is the default.");
    rtZipTarCmdUsageEntry("-v, --verbose", "(all)", "Verbose operation.", NULL);
    rtZipTarCmdUsageEntry("-p, --preserve-permissions", "(-x)",
                          "Preserve all permissions when extracting.  Must be used",
                          "before the mode mask options as it will change some of these.");
    rtZipTarCmdUsageEntry("-j, --bzip2", "(all)", "Compress/decompress the archive with bzip2.", NULL);
    rtZipTarCmdUsageEntry("-z, --gzip, --gunzip, --ungzip", "(all)", "Compress/decompress the archive with gzip.", NULL);
    RTPrintf("\n");

    RTPrintf("Misc Options:\n");
    rtZipTarCmdUsageEntry("--owner <uid/username>", s_szOpsMost,
                          "Set the owner of extracted and archived files to the user specified.", NULL);
    rtZipTarCmdUsageEntry("--group <uid/username>", s_szOpsMost,
                          "Set the group of extracted and archived files to the group specified.", NULL);
    rtZipTarCmdUsageEntry("--utc", "(-t)", "Display timestamps as UTC instead of local time.", NULL);
    RTPrintf("\n");

    RTPrintf("NELK Options:\n");
    rtZipTarCmdUsageEntry("--prefix <dir-prefix>", "(-A, -C, -d, -r, -u)",
                          "Directory prefix to give the members added to the archive.", NULL);
    rtZipTarCmdUsageEntry("--file-mode-and-mask <octal-mode>", s_szOpsMost,
                          "Restrict the access mode of regular and special files.", NULL);
    rtZipTarCmdUsageEntry("--file-mode-or-mask <octal-mode>", s_szOpsMost,
                          "Include the given access mode for regular and special files.", NULL);
    rtZipTarCmdUsageEntry("--dir-mode-and-mask <octal-mode>", s_szOpsMost, "Restrict the access mode of directories.", NULL);
    rtZipTarCmdUsageEntry("--dir-mode-or-mask <octal-mode>", s_szOpsMost,
                          "Include the given access mode for directories.", NULL);
    rtZipTarCmdUsageEntry("--read-ahead", "(-x)", "Enabled read ahead thread when extracting files.", NULL);
    RTPrintf("\n");

    RTPrintf("Standard Options:\n");
    rtZipTarCmdUsageEntry("-h, -?, --help", NULL, "Display this help text.", NULL);
    rtZipTarCmdUsageEntry("-V, --version", NULL, "Display version number.", NULL);
}

/** Converts an --owner or --group value: a number is the id, other text a name. */
static RTEXITCODE rtZipTarCmdParseId(const char *pszValue, const char *pszOption, const char **ppszName, uint32_t *pid)
{
    uint32_t u32 = 0;
    int rc = RTStrToUInt32Full(pszValue, 0, &u32);
    if (RT_FAILURE(rc))
        *ppszName = pszValue;
    else if (rc != VINF_SUCCESS)
        return RTMsgErrorExit(RTEXITCODE_SYNTAX, "Error convering --%s '%s' into a number: %Rrc", pszOption, pszValue, rc);
    else
        *pid = u32;
    return RTEXITCODE_SUCCESS;
}

RTDECL(RTEXITCODE) RTZipTarCmd(unsigned cArgs, char **papszArgs) RT_NOEXCEPT
{
    static const RTGETOPTDEF s_aOptions[] =
    {
        /* Operations; the first long name of a short code is the one messages use. */
        { "--concatenate",          'A',                                RTGETOPT_REQ_NOTHING },
        { "--catenate",             'A',                                RTGETOPT_REQ_NOTHING },
        { "--create",               'c',                                RTGETOPT_REQ_NOTHING },
        { "--diff",                 'd',                                RTGETOPT_REQ_NOTHING },
        { "--compare",              'd',                                RTGETOPT_REQ_NOTHING },
        { "--append",               'r',                                RTGETOPT_REQ_NOTHING },
        { "--list",                 't',                                RTGETOPT_REQ_NOTHING },
        { "--update",               'u',                                RTGETOPT_REQ_NOTHING },
        { "--extract",              'x',                                RTGETOPT_REQ_NOTHING },
        { "--get",                  'x',                                RTGETOPT_REQ_NOTHING },
        { "--delete",               RTZIPTARCMD_OPT_DELETE,             RTGETOPT_REQ_NOTHING },

        /* Basic options. */
        { "--directory",            'C',                                RTGETOPT_REQ_STRING },
        { "--file",                 'f',                                RTGETOPT_REQ_STRING },
        { "--verbose",              'v',                                RTGETOPT_REQ_NOTHING },
        { "--preserve-permissions", 'p',                                RTGETOPT_REQ_NOTHING },
        { "--bzip2",                'j',                                RTGETOPT_REQ_NOTHING },
        { "--gzip",                 'z',                                RTGETOPT_REQ_NOTHING },
        { "--gunzip",               'z',                                RTGETOPT_REQ_NOTHING },
        { "--ungzip",               'z',                                RTGETOPT_REQ_NOTHING },

        /* Misc options. */
        { "--owner",                RTZIPTARCMD_OPT_OWNER,              RTGETOPT_REQ_STRING },
        { "--group",                RTZIPTARCMD_OPT_GROUP,              RTGETOPT_REQ_STRING },
        { "--utc",                  RTZIPTARCMD_OPT_UTC,                RTGETOPT_REQ_NOTHING },

        /* Options of this implementation. */
        { "--prefix",               RTZIPTARCMD_OPT_PREFIX,             RTGETOPT_REQ_STRING },
        { "--file-mode-and-mask",   RTZIPTARCMD_OPT_FILE_MODE_AND_MASK, RTGETOPT_REQ_UINT32 | RTGETOPT_FLAG_OCT },
        { "--file-mode-or-mask",    RTZIPTARCMD_OPT_FILE_MODE_OR_MASK,  RTGETOPT_REQ_UINT32 | RTGETOPT_FLAG_OCT },
        { "--dir-mode-and-mask",    RTZIPTARCMD_OPT_DIR_MODE_AND_MASK,  RTGETOPT_REQ_UINT32 | RTGETOPT_FLAG_OCT },
        { "--dir-mode-or-mask",     RTZIPTARCMD_OPT_DIR_MODE_OR_MASK,   RTGETOPT_REQ_UINT32 | RTGETOPT_FLAG_OCT },
        { "--format",               RTZIPTARCMD_OPT_FORMAT,             RTGETOPT_REQ_STRING },
        { "--read-ahead",           RTZIPTARCMD_OPT_READ_AHEAD,         RTGETOPT_REQ_NOTHING },
    };

    RTGETOPTSTATE GetState;
    int rc = RTGetOptInit(&GetState, (int)cArgs, papszArgs, s_aOptions, RT_ELEMENTS(s_aOptions), 1,
                          RTGETOPTINIT_FLAGS_OPTS_FIRST);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "RTGetOpt failed: %Rrc", rc);

    RTTARCMDOPTS Opts;
    memset(&Opts, 0, sizeof(Opts));
    Opts.enmFormat        = RTZIPTARCMDFORMAT_AUTO_DEFAULT;
    Opts.uidOwner         = NIL_RTUID;
    Opts.gidGroup         = NIL_RTGID;
    Opts.fFileModeAndMask = RTFS_UNIX_ALL_ACCESS_PERMS;
    Opts.fDirModeAndMask  = RTFS_UNIX_ALL_ACCESS_PERMS;
    bool fOwnerGiven = false;
    bool fGroupGiven = false;

    RTGETOPTUNION ValueUnion;
    while ((rc = RTGetOpt(&GetState, &ValueUnion)) != 0)
    {
        switch (rc)
        {
            /* Operations. */
            case 'A':
            case 'c':
            case 'd':
            case 'r':
            case 't':
            case 'u':
            case 'x':
            case RTZIPTARCMD_OPT_DELETE:
                if (Opts.iOperation)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "Conflicting tar operation (%s already set, now %s)",
                                          Opts.pszOperation, ValueUnion.pDef->pszLong);
                Opts.iOperation   = rc;
                Opts.pszOperation = ValueUnion.pDef->pszLong;
                break;

            case 'C':
                if (Opts.pszDirectory)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "You may only specify -C/--directory once");
                Opts.pszDirectory = ValueUnion.psz;
                break;

            case 'f':
                if (Opts.pszFile)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "You may only specify -f/--file once");
                Opts.pszFile = ValueUnion.psz;
                break;

            case 'v':
                Opts.fVerbose = true;
                break;

            case 'p':
                Opts.fFileModeAndMask = RTFS_UNIX_ALL_PERMS;
                Opts.fDirModeAndMask  = RTFS_UNIX_ALL_PERMS;
                break;

            case 'j':
            case 'z':
                if (Opts.chZipper)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "You may only specify one compressor / decompressor");
                Opts.chZipper = (char)rc;
                break;

            case RTZIPTARCMD_OPT_OWNER:
            {
                if (fOwnerGiven)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "You may only specify --owner once");
                fOwnerGiven = true;
                RTEXITCODE rcExit = rtZipTarCmdParseId(ValueUnion.psz, "owner", &Opts.pszOwner, &Opts.uidOwner);
                if (rcExit != RTEXITCODE_SUCCESS)
                    return rcExit;
                break;
            }

            case RTZIPTARCMD_OPT_GROUP:
            {
                if (fGroupGiven)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "You may only specify --group once");
                fGroupGiven = true;
                RTEXITCODE rcExit = rtZipTarCmdParseId(ValueUnion.psz, "group", &Opts.pszGroup, &Opts.gidGroup);
                if (rcExit != RTEXITCODE_SUCCESS)
                    return rcExit;
                break;
            }

            case RTZIPTARCMD_OPT_UTC:
                Opts.fDisplayUtc = true;
                break;

            case RTZIPTARCMD_OPT_PREFIX:
                if (Opts.pszPrefix)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "You may only specify --prefix once");
                Opts.pszPrefix = ValueUnion.psz;
                break;

            case RTZIPTARCMD_OPT_FILE_MODE_AND_MASK:
                Opts.fFileModeAndMask = ValueUnion.u32 & RTFS_UNIX_ALL_PERMS;
                break;
            case RTZIPTARCMD_OPT_FILE_MODE_OR_MASK:
                Opts.fFileModeOrMask = ValueUnion.u32 & RTFS_UNIX_ALL_PERMS;
                break;
            case RTZIPTARCMD_OPT_DIR_MODE_AND_MASK:
                Opts.fDirModeAndMask = ValueUnion.u32 & RTFS_UNIX_ALL_PERMS;
                break;
            case RTZIPTARCMD_OPT_DIR_MODE_OR_MASK:
                Opts.fDirModeOrMask = ValueUnion.u32 & RTFS_UNIX_ALL_PERMS;
                break;

            case RTZIPTARCMD_OPT_FORMAT:
                if (!strcmp(ValueUnion.psz, "auto") || !strcmp(ValueUnion.psz, "default"))
                    Opts.enmFormat = RTZIPTARCMDFORMAT_AUTO_DEFAULT;
                else if (!strcmp(ValueUnion.psz, "tar"))
                    Opts.enmFormat = RTZIPTARCMDFORMAT_TAR;
                else if (!strcmp(ValueUnion.psz, "xar"))
                    Opts.enmFormat = RTZIPTARCMDFORMAT_XAR;
                else
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "Unknown archive format: '%s'", ValueUnion.psz);
                break;

            case RTZIPTARCMD_OPT_READ_AHEAD:
                Opts.fReadAhead = true;
                break;

            case VINF_GETOPT_NOT_OPTION:
                /* The options came first: this and everything after it are member names. */
                Opts.cFiles     = cArgs - (unsigned)GetState.iNext + 1;
                Opts.papszFiles = (char const * const *)&papszArgs[GetState.iNext - 1];
                break;

            case 'h':
                rtZipTarCmdUsage(papszArgs[0]);
                return RTEXITCODE_SUCCESS;

            case 'V':
                RTPrintf("%sr%d\n", RTBldCfgVersion(), RTBldCfgRevision());
                return RTEXITCODE_SUCCESS;

            default:
                return RTGetOptPrintError(rc, &ValueUnion);
        }
        if (Opts.papszFiles)
            break;
    }

    /* Dispatch. */
    if (!Opts.iOperation)
    {
        Opts.iOperation   = 't';
        Opts.pszOperation = "--list";
    }
    switch (Opts.iOperation)
    {
        case 't':
            return rtZipTarCmdDoWithMembers(&Opts, rtZipTarCmdListCallback);
        case 'x':
        {
            if (Opts.pszOwner)
                return RTMsgErrorExit(RTEXITCODE_FAILURE, "The use of --owner with %s has not implemented yet",
                                      Opts.pszOperation);
            if (Opts.pszGroup)
                return RTMsgErrorExit(RTEXITCODE_FAILURE, "The use of --group with %s has not implemented yet",
                                      Opts.pszOperation);
            RTEXITCODE const rcExit = rtZipTarCmdDoWithMembers(&Opts, rtZipTarCmdExtractCallback);
            rtZipTarCmdFreeKnownNames(&Opts);
            return rcExit;
        }
        default:
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "The operation %s is not implemented yet", Opts.pszOperation);
    }
}
