/*
 * The body of an unzip-like command: RTZipUnzipCmd parses its short options,
 * opens the archive by path or VFS chain specification, reads it through the
 * PKZIP reader and either lists the members (sizes, times in UTC, a total)
 * or extracts them under a destination directory, refusing names that climb
 * out of it.  Every failure prints one message and sets exit code 1 (2 for
 * argument errors); the walk goes on with the next member.
 */
#include <nelk/zip.h>
#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/getopt.h>
#include <nelk/message.h>
#include <nelk/path.h>
#include <nelk/stream.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include <string.h>

#include "zipcmd-internal.h"

/** Open flags of an extracted file: read and write, deny write, create or replace (the create mode is added). */
#define RTZIPUNZIPCMD_FILE_OPEN     UINT64_C(0x323)
/** Size of the destination path buffer. */
#define RTZIPUNZIPCMD_PATH_MAX      4100

/** The options of one command run. */
typedef struct RTUNZIPCMDOPTS
{
    /** 0, 'l' or 't'. */
    int                 iOperation;
    /** The option that set the operation, for messages. */
    const char         *pszOperation;
    /** -d, or NULL (then "."). */
    const char         *pszDirectory;
    const char         *pszFile;
    uint32_t            cFiles;
    char const * const *papszFiles;
    bool                fVerbose;
    bool                fNoModTimeDirs;
    bool                fNoModTimeFiles;
} RTUNZIPCMDOPTS;
typedef RTUNZIPCMDOPTS *PRTUNZIPCMDOPTS;

/** Opens the archive as a PKZIP FS stream. */
static RTEXITCODE rtZipUnzipCmdOpenInputArchive(void *pvUser, PRTVFSFSSTREAM phVfsFss)
{
    PRTUNZIPCMDOPTS const pOpts = (PRTUNZIPCMDOPTS)pvUser;
    RTVFSIOSTREAM hVfsIos;
    RTEXITCODE rcExit = rtZipCmdOpenArchiveStream(pOpts->pszFile, &hVfsIos);
    if (rcExit != RTEXITCODE_SUCCESS)
        return rcExit;

    int rc = RTZipPkzipFsStreamFromIoStream(hVfsIos, 0 /*fFlags*/, phVfsFss);
    RTVfsIoStrmRelease(hVfsIos);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "Failed to open pkzip filesystem stream: %Rrc", rc);
    return RTEXITCODE_SUCCESS;
}

/** List callback: one line with size, UTC time and name. */
static RTEXITCODE rtZipUnzipCmdListCallback(void *pvUser, RTVFSOBJ hVfsObj, const char *pszName, RTEXITCODE rcExit,
                                            PRTFOFF pcBytes)
{
    (void)pvUser;
    RTFSOBJINFO UnixInfo;
    int rc = RTVfsObjQueryInfo(hVfsObj, &UnixInfo, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "RTVfsObjQueryInfo returned %Rrc on '%s'", rc, pszName);

    RTTIME Time;
    if (!RTTimeExplode(&Time, &UnixInfo.ModificationTime))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "Cannot explode time on '%s'", pszName);

    RTPrintf("%9RU64  %04d-%02d-%02d %02d:%02d   %s\n", (uint64_t)UnixInfo.cbObject, Time.i32Year, Time.u8Month,
             Time.u8MonthDay, Time.u8Hour, Time.u8Minute, pszName);
    *pcBytes = UnixInfo.cbObject;
    return rcExit;
}


/** Extract callback: directories are created, files written, everything under the destination directory. */
static RTEXITCODE rtZipUnzipCmdExtractCallback(void *pvUser, RTVFSOBJ hVfsObj, const char *pszName, RTEXITCODE rcExit,
                                               PRTFOFF pcBytes)
{
    PRTUNZIPCMDOPTS const pOpts = (PRTUNZIPCMDOPTS)pvUser;
    if (pOpts->fVerbose)
        RTPrintf("%s\n", pszName);

    RTFSOBJINFO UnixInfo;
    int rc = RTVfsObjQueryInfo(hVfsObj, &UnixInfo, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "RTVfsObjQueryInfo returned %Rrc on '%s'", rc, pszName);
    *pcBytes = UnixInfo.cbObject;

    if (rtZipCmdIsNameEscaping(pszName))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "Name '%s' contains an escape sequence.", pszName);

    char szDst[RTZIPUNZIPCMD_PATH_MAX];
    rc = RTPathJoin(szDst, sizeof(szDst), pOpts->pszDirectory ? pOpts->pszDirectory : ".", pszName);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Failed to construct destination path for: %Rrc", pszName, rc);

    switch (UnixInfo.Attr.fMode & RTFS_TYPE_MASK)
    {
        case RTFS_TYPE_DIRECTORY:
            rc = RTDirCreateFullPath(szDst, UnixInfo.Attr.fMode & RTFS_UNIX_ALL_ACCESS_PERMS);
            if (RT_FAILURE(rc))
                return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error creating directory: %Rrc", szDst, rc);
            if (!pOpts->fNoModTimeDirs)
            {
                rc = RTPathSetTimesEx(szDst, NULL, &UnixInfo.ModificationTime, NULL, NULL, RTPATH_F_LINK_ITSELF);
                if (RT_FAILURE(rc) && rc != VERR_NOT_SUPPORTED && rc != VERR_NS_SYMLINK_SET_TIME)
                    return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Error changing modification time: %Rrc.", pszName, rc);
            }
            return rcExit;

        case RTFS_TYPE_FILE:
        {
            uint64_t const fOpen = RTZIPUNZIPCMD_FILE_OPEN
                                 | ((uint64_t)(UnixInfo.Attr.fMode & RTFS_UNIX_ALL_PERMS) << RTFILE_OPEN_CREATE_MODE_SHIFT);
            RTEXITCODE const rcExit2 = rtZipCmdExtractFile(hVfsObj, szDst, fOpen, &UnixInfo, false /*fReadAhead*/,
                                                           !pOpts->fNoModTimeFiles, 0 /*fMode: left as created*/);
            return rcExit2 != RTEXITCODE_SUCCESS ? rcExit2 : rcExit;
        }

        default:
            return RTMsgErrorExit(RTEXITCODE_FAILURE, "%s: Unknown file type.", pszName);
    }
}


RTDECL(RTEXITCODE) RTZipUnzipCmd(unsigned cArgs, char **papszArgs) RT_NOEXCEPT
{
    static const RTGETOPTDEF s_aOptions[] =
    {
        { NULL, 'c', RTGETOPT_REQ_NOTHING },    /* extract to standard output: not handled */
        { NULL, 'd', RTGETOPT_REQ_STRING  },
        { NULL, 'l', RTGETOPT_REQ_NOTHING },
        { NULL, 'p', RTGETOPT_REQ_NOTHING },    /* pipe: not handled */
        { NULL, 't', RTGETOPT_REQ_NOTHING },
        { NULL, 'v', RTGETOPT_REQ_NOTHING },
        { NULL, 'a', RTGETOPT_REQ_NOTHING },    /* text conversion: not handled */
        { NULL, 'b', RTGETOPT_REQ_NOTHING },    /* binary: not handled */
        { NULL, 'D', RTGETOPT_REQ_NOTHING },
    };

    RTGETOPTSTATE GetState;
    int rc = RTGetOptInit(&GetState, (int)cArgs, papszArgs, s_aOptions, RT_ELEMENTS(s_aOptions), 1,
                          RTGETOPTINIT_FLAGS_OPTS_FIRST);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "RTGetOpt failed: %Rrc", rc);

    RTUNZIPCMDOPTS Opts;
    memset(&Opts, 0, sizeof(Opts));

    RTGETOPTUNION ValueUnion;
    while ((rc = RTGetOpt(&GetState, &ValueUnion)) != 0)
    {
        switch (rc)
        {
            case 'd':
                if (Opts.pszDirectory)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "You may only specify -d once");
                Opts.pszDirectory = ValueUnion.psz;
                break;

            case 'D':
                if (!Opts.fNoModTimeDirs)
                    Opts.fNoModTimeDirs = true;
                else
                    Opts.fNoModTimeFiles = true;
                break;

            case 'l':
            case 't':
                if (Opts.iOperation)
                    return RTMsgErrorExit(RTEXITCODE_SYNTAX, "Conflicting unzip operation (%s already set, now %s)",
                                          Opts.pszOperation, rc == 'l' ? "-l" : "-t");
                Opts.iOperation   = rc;
                Opts.pszOperation = rc == 'l' ? "-l" : "-t";
                break;

            case 'v':
                Opts.fVerbose = true;
                break;

            case VINF_GETOPT_NOT_OPTION:
                /* The archive, then the member names: with options first, everything left is a non-option. */
                Opts.pszFile = ValueUnion.psz;
                if (GetState.iNext < GetState.argc)
                {
                    Opts.papszFiles = (char const * const *)&GetState.argv[GetState.iNext];
                    Opts.cFiles     = (uint32_t)(GetState.argc - GetState.iNext);
                    GetState.iNext  = GetState.argc;
                }
                break;

            default:
                return RTGetOptPrintError(rc, &ValueUnion);
        }
        if (Opts.pszFile)
            break;
    }

    uint32_t   cFiles = 0;
    uint64_t   cBytes = 0;
    RTEXITCODE rcExit;
    if (Opts.iOperation == 'l')
    {
        RTPrintf("  Length      Date    Time    Name\n"
                 "---------  ---------- -----   ----\n");
        rcExit = rtZipCmdDoWithMembers(Opts.cFiles, Opts.papszFiles, rtZipUnzipCmdOpenInputArchive,
                                       rtZipUnzipCmdListCallback, &Opts, &cFiles, &cBytes);
        RTPrintf("---------                     -------\n"
                 "%9RU64                     %u file%s\n",
                 cBytes, cFiles, cFiles == 1 ? "" : "s");
    }
    else
        rcExit = rtZipCmdDoWithMembers(Opts.cFiles, Opts.papszFiles, rtZipUnzipCmdOpenInputArchive,
                                       rtZipUnzipCmdExtractCallback, &Opts, &cFiles, &cBytes);
    return rcExit;
}
