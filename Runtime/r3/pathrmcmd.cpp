/*
 * The rm command as a library function (RTPathRmCmd): removes files,
 * special files, symbolic links and, on request, empty directories and
 * whole trees, optionally overwriting regular files three times before
 * deleting them, with errors as user messages or as NUL-separated
 * machine-readable records on standard output.
 *
 * Paths that are only a root are refused unless
 * --no-preserve-root is given, and the tree walk opens every directory
 * without following links, so a directory replaced by a link between
 * listing and opening is never entered.
 */
#include <nelk/path.h>

#include <nelk/buildconfig.h>
#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/fs.h>
#include <nelk/getopt.h>
#include <nelk/mem.h>
#include <nelk/message.h>
#include <nelk/stream.h>
#include <nelk/string.h>
#include <nelk/symlink.h>

#include "dir-internal.h"

#include <stdarg.h>
#include <string.h>


/** Option ids without a short letter. */
#define RTPATHRMCMD_OPT_INTERACTIVE         1000
// Ids start at 1000 so that they stay clear of the character codes used for the lettered options,
// since one switch in RTPathRmCmd handles both kinds.
#define RTPATHRMCMD_OPT_ONE_FILE_SYSTEM     1001
#define RTPATHRMCMD_OPT_PRESERVE_ROOT       1002
#define RTPATHRMCMD_OPT_NO_PRESERVE_ROOT    1003
#define RTPATHRMCMD_OPT_MACHINE_READABLE    1004

/** Prompt modes. */
#define RTPATHRMCMD_PROMPT_NONE             1
#define RTPATHRMCMD_PROMPT_ALL              2
#define RTPATHRMCMD_PROMPT_ONCE             3

/** Size of the overwrite writes. */
#define RTPATHRMCMD_CHUNK                   16384
/** Size of the directory entry buffer of the tree walk. */
#define RTPATHRMCMD_DIR_ENTRY_SIZE          4572

// The short-letter column is the value RTPathRmCmd switches on. --recursive has two rows so that
// both -R and -r are accepted, and the two spellings of machine-readable share one id. The 'h' and
// 'V' cases have no row here, so the help dump, which walks this table, does not list them.
static const RTGETOPTDEF g_aRmOptions[] =
{
    { "--dirs-and-more",        'd',                                RTGETOPT_REQ_NOTHING },
    { "--force",                'f',                                RTGETOPT_REQ_NOTHING },
    { "--prompt",               'i',                                RTGETOPT_REQ_NOTHING },
    { "--prompt-once",          'I',                                RTGETOPT_REQ_NOTHING },
    { "--interactive",          RTPATHRMCMD_OPT_INTERACTIVE,        RTGETOPT_REQ_STRING  },
    { "--one-file-system",      RTPATHRMCMD_OPT_ONE_FILE_SYSTEM,    RTGETOPT_REQ_NOTHING },
    { "--preserve-root",        RTPATHRMCMD_OPT_PRESERVE_ROOT,      RTGETOPT_REQ_NOTHING },
    { "--no-preserve-root",     RTPATHRMCMD_OPT_NO_PRESERVE_ROOT,   RTGETOPT_REQ_NOTHING },
    { "--recursive",            'R',                                RTGETOPT_REQ_NOTHING },
    { "--recursive",            'r',                                RTGETOPT_REQ_NOTHING },
    { "--safe-delete",          'P',                                RTGETOPT_REQ_NOTHING },
    { "--verbose",              'v',                                RTGETOPT_REQ_NOTHING },
    { "--machine-readable",     RTPATHRMCMD_OPT_MACHINE_READABLE,   RTGETOPT_REQ_NOTHING },
    { "--machinereadable",      RTPATHRMCMD_OPT_MACHINE_READABLE,   RTGETOPT_REQ_NOTHING },
};

/** The command's state. */
typedef struct RTPATHRMCMDOPTS
{
    // The -r and -R options set this together with fDirsAndOther.
    bool        fRecursive;
    // Lets a directory argument be removed without recursion, which succeeds only when it is
    // empty.
    bool        fDirsAndOther;
    bool        fForce;
    bool        fMachineReadable;
    // Set to true before the options are parsed, unlike the other flags, which start as false from
    // the zeroed allocation.
    bool        fPreserveRoot;
    // Only recorded while parsing; when set, the command ends with an error before any path is
    // touched.
    bool        fOneFileSystem;
    bool        fSafeDelete;
    bool        fVerbose;
    // One of the RTPATHRMCMD_PROMPT_ values. Deletion starts only with RTPATHRMCMD_PROMPT_NONE;
    // the other two end the command with an error.
    int         enmPrompt;
    /** The 0xFF overwrite pattern and the zero pattern. */
    uint8_t     abOnes[RTPATHRMCMD_CHUNK];
    // Never written: it relies on the zeroed allocation of the whole structure.
    uint8_t     abZeros[RTPATHRMCMD_CHUNK];
} RTPATHRMCMDOPTS;
typedef RTPATHRMCMDOPTS *PRTPATHRMCMDOPTS;


/**
 * Reports a failure: a machine-readable record, or the message (formatted
 * with the arguments given) as an error message.  Returns rc.
 */
static int rtPathRmError(PRTPATHRMCMDOPTS pOpts, const char *pszPath, int rc, const char *pszFormat, ...)
{
    // A record holds two NUL-terminated fields and drops the message text. Path a.txt with status
    // -102 gives fname=a.txt, NUL, rc=-102, NUL.
    if (pOpts->fMachineReadable)
    {
        // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so 16 bytes are
        // enough.
        char szRc[16];
        size_t const cchRc = RTStrPrintf(szRc, sizeof(szRc), "%d", rc);
        // The labels are written with lengths 6 and 3, without a NUL, so that each one joins the
        // value after it into a single field.
        RTStrmWriteEx(g_pStdOut, "fname=", 6, NULL);
        RTStrmWriteEx(g_pStdOut, pszPath, strlen(pszPath) + 1, NULL);   /* with its NUL */
        RTStrmWriteEx(g_pStdOut, "rc=", 3, NULL);
        RTStrmWriteEx(g_pStdOut, szRc, cchRc + 1, NULL);
    }
    else
    {
        va_list va;
        va_start(va, pszFormat);
        RTMsgErrorV(pszFormat, va);
        va_end(va);
    }
    // Handing rc back lets callers report and return in one statement.
    return rc;
}

/** Prints the path with verbose output (not in machine-readable mode). */
static void rtPathRmVerbose(PRTPATHRMCMDOPTS pOpts, const char *pszPath)
{
    // Plain lines between the NUL-separated records would break the machine-readable output, so
    // verbose has no effect there.
    if (pOpts->fVerbose && !pOpts->fMachineReadable)
        RTPrintf("%s\n", pszPath);
}

/** Writes the pattern over the file's size; the status of the pass. */
static int rtPathRmOverwritePass(PRTPATHRMCMDOPTS pOpts, const char *pszPath, RTFILE hFile, uint64_t cbFile, bool fOnes)
{
    const uint8_t *pbPattern = pOpts->abZeros;
    if (fOnes)
    {
        // The block starts out zeroed and is only ever filled as a whole, so its first and last
        // bytes show whether that has happened. The fill is thus done once per command, and only
        // if safe delete needs it.
        if (pOpts->abOnes[0] != 0xff || pOpts->abOnes[RTPATHRMCMD_CHUNK - 1] != 0xff)
            memset(pOpts->abOnes, 0xff, sizeof(pOpts->abOnes));
        pbPattern = pOpts->abOnes;
    }
    // Starts at the current file position, so the caller must seek to the start first. A size of 0
    // writes nothing and counts as success.
    for (uint64_t off = 0; off < cbFile; )
    {
        // The comparison is made in 64 bits before the cast, so large sizes are not cut short. A
        // file of 40000 bytes is written as 16384, 16384 and 7232 bytes.
        size_t const cbThis = cbFile - off < RTPATHRMCMD_CHUNK ? (size_t)(cbFile - off) : RTPATHRMCMD_CHUNK;
        int rc = RTFileWrite(hFile, pbPattern, cbThis, NULL);
        if (RT_FAILURE(rc))
            return rtPathRmError(pOpts, pszPath, rc, "Error writing to '%s': %Rrc\n", pszPath, rc);
        off += cbThis;
    }
    return VINF_SUCCESS;
}

/** Removes a file, FIFO, device or socket (overwriting a regular file first with safe delete). */
static int rtPathRmOneFile(PRTPATHRMCMDOPTS pOpts, const char *pszPath, PCRTFSOBJINFO pObjInfo)
{
    // The name is printed before the attempt, so it appears even when the removal then fails.
    rtPathRmVerbose(pOpts, pszPath);
    bool const fRegular = RTFS_IS_FILE(pObjInfo->Attr.fMode);
    // FIFOs, devices and sockets skip the overwriting: data written to them would go to a reader
    // or a device instead of replacing stored content.
    if (pOpts->fSafeDelete && fRegular)
    {
        RTFILE hFile;
        // Opens only what already exists, so a file that has vanished since it was queried gives
        // an error and is not created anew.
        int rc = RTFileOpen(&hFile, pszPath, RTFILE_OPEN_WRITE | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE);
        if (RT_FAILURE(rc))
            return rtPathRmError(pOpts, pszPath, rc, "Opening '%s' for overwriting: %Rrc\n", pszPath, rc);
        // The size comes from the caller's earlier query or directory listing; a negative one is
        // treated as 0.
        uint64_t const cbFile = pObjInfo->cbObject > 0 ? (uint64_t)pObjInfo->cbObject : 0;
        // The passes write 0xFF, then zeros, then 0xFF again.
        static const bool s_afOnes[3] = { true, false, true };
        for (unsigned iPass = 0; iPass < 3; iPass++)
        {
            // The previous pass left the position at the end of what it wrote, so each pass has to
            // return to the start.
            rc = RTFileSeek(hFile, 0, RTFILE_SEEK_FROM_START, NULL);
            if (RT_FAILURE(rc))
            {
                rtPathRmError(pOpts, pszPath, rc, "Error seeking to start of '%s': %Rrc\n", pszPath, rc);
                break;
            }
            rc = rtPathRmOverwritePass(pOpts, pszPath, hFile, cbFile, s_afOnes[iPass]);
        }
        // The handle is closed before the deletion and also after a failed seek. A failed close is
        // returned in preference to the status of the passes, and the file is then left in place.
        int const rcClose = RTFileClose(hFile);
        if (RT_FAILURE(rcClose))
            return rtPathRmError(pOpts, pszPath, rcClose, "Closing '%s' failed: %Rrc\n", pszPath, rcClose);
        // A seek failure arrives here already reported, so it is returned without a second message
        // and the file is not deleted.
        if (RT_FAILURE(rc))
            return rc;
    }
    int rc = RTFileDelete(pszPath);
    if (RT_FAILURE(rc))
        return rtPathRmError(pOpts, pszPath, rc,
                             fRegular ? "Error removing regular file '%s': %Rrc\n" : "Error removing special file '%s': %Rrc\n",
                             pszPath, rc);
    return VINF_SUCCESS;
}

/** Removes a symbolic link itself. */
static int rtPathRmOneSymlink(PRTPATHRMCMDOPTS pOpts, const char *pszPath)
{
    rtPathRmVerbose(pOpts, pszPath);
    // Acts on the link and leaves its target alone, whether that is a file or a directory.
    int rc = RTSymlinkDelete(pszPath, 0);
    if (RT_FAILURE(rc))
        return rtPathRmError(pOpts, pszPath, rc, "Error removing symbolic link '%s': %Rrc\n", pszPath, rc);
    return VINF_SUCCESS;
}

/** Removes an empty directory. */
static int rtPathRmOneDir(PRTPATHRMCMDOPTS pOpts, const char *pszPath)
{
    rtPathRmVerbose(pOpts, pszPath);
    // Removes only an empty directory, so the tree walk calls this after it has dealt with the
    // entries.
    int rc = RTDirRemove(pszPath);
    if (RT_FAILURE(rc))
        return rtPathRmError(pOpts, pszPath, rc, "Error removing directory '%s': %Rrc", pszPath, rc);
    return VINF_SUCCESS;
}

/** Removes the tree whose absolute path is in the 4100-byte buffer (cchPath bytes). */
static int rtPathRmRecursive(PRTPATHRMCMDOPTS pOpts, char *pszPath, size_t cchPath, PRTDIRENTRYEX pDirEntry)
{
    // Entry names are appended straight after cchPath, so the path must end in a separator. With
    // C:\tmp the length goes from 6 to 7, and an entry a.txt is then copied to offset 7. The test
    // of cchPath keeps an empty path from reading before the buffer.
    if (cchPath && pszPath[cchPath - 1] != '\\' && pszPath[cchPath - 1] != '/')
    {
        if (cchPath + 1 > RTPATH_MAX - 1)
            return rtPathRmError(pOpts, pszPath, VERR_BUFFER_OVERFLOW, "Buffer overflow fixing up '%s'.\n", pszPath);
        pszPath[cchPath++] = '\\';
        pszPath[cchPath] = '\0';
    }

    /* The directory itself, never a link that took its place after it was listed. */
    RTDIR hDir;
    int rc = rtDirOpenNoFollow(&hDir, pszPath);
    if (RT_FAILURE(rc))
        return rtPathRmError(pOpts, pszPath, rc, "Error opening directory '%s': %Rrc", pszPath, rc);

    // Keeps the first failure among the entries while the walk goes on with the rest.
    int rcRet = VINF_SUCCESS;
    for (;;)
    {
        // The size is passed by address, so it is set again before each read to the full size of
        // the buffer RTPathRmCmd allocated.
        size_t cbDirEntry = RTPATHRMCMD_DIR_ENTRY_SIZE;
        // Links are described as links and not as their targets, so the switch below deletes them
        // and never descends through them.
        rc = RTDirReadEx(hDir, pDirEntry, &cbDirEntry, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF);
        // The normal end of the listing leaves the loop here too; it is told apart from real read
        // errors after the loop.
        if (RT_FAILURE(rc))
            break;
        // Following the dot entries would lead the walk back into this directory or up into its
        // parent.
        if (RTDirEntryExIsStdDotLink(pDirEntry))
            continue;
        // The path and name may come to at most 4099 characters, which puts the NUL in the last
        // byte of the 4100-byte buffer.
        if (cchPath + pDirEntry->cbName > RTPATH_MAX - 1)
        {
            // The failed append has not copied anything, but the buffer still holds the previous
            // entry's name, so it is cut back to the directory for the message. Returning here
            // leaves the remaining entries and the directory in place.
            pszPath[cchPath] = '\0';
            rc = rtPathRmError(pOpts, pszPath, VERR_BUFFER_OVERFLOW, "Path buffer overflow in directory '%s'.", pszPath);
            RTDirClose(hDir);
            return rc;
        }
        // The extra byte copies the name's NUL, which ends the path even if the previous name was
        // longer.
        memcpy(&pszPath[cchPath], pDirEntry->szName, pDirEntry->cbName + 1);

        RTFMODE const fMode = pDirEntry->Info.Attr.fMode;
        switch (fMode & RTFS_TYPE_MASK)
        {
            case RTFS_TYPE_FIFO:
            case RTFS_TYPE_DEV_CHAR:
            case RTFS_TYPE_DEV_BLOCK:
            case RTFS_TYPE_FILE:
            case RTFS_TYPE_SOCKET:
                rc = rtPathRmOneFile(pOpts, pszPath, &pDirEntry->Info);
                break;
            case RTFS_TYPE_SYMLINK:
                rc = rtPathRmOneSymlink(pOpts, pszPath);
                break;
            case RTFS_TYPE_DIRECTORY:
                // The nested call reads its own entries into the same pDirEntry and appends to the
                // same path buffer, so neither the entry nor the name may be used after it
                // returns. The directory's own prefix survives because cchPath is passed by value
                // and deeper levels write only behind it.
                rc = rtPathRmRecursive(pOpts, pszPath, cchPath + pDirEntry->cbName, pDirEntry);
                break;
            default:
                rc = rtPathRmError(pOpts, pszPath, VERR_UNEXPECTED_FS_OBJ_TYPE,
                                   "Object '%s' has an unknown file type: %o\n", pszPath, fMode & RTFS_TYPE_MASK);
                break;
        }
        if (RT_FAILURE(rc) && RT_SUCCESS(rcRet))
            rcRet = rc;
    }
    // Drops the last entry's name, so that the messages and the removal below refer to this
    // directory.
    pszPath[cchPath] = '\0';
    // After a real read error the listing is incomplete, so the directory is closed and no removal
    // is tried.
    if (rc != VERR_NO_MORE_FILES)
    {
        rc = rtPathRmError(pOpts, pszPath, rc, "Error reading directory '%s': %Rrc", pszPath, rc);
        RTDirClose(hDir);
        return rc;
    }

    // Closing comes before the removal because an open handle can keep a directory in place on
    // Windows.
    rc = RTDirClose(hDir);
    if (RT_FAILURE(rc))
    {
        rc = rtPathRmError(pOpts, pszPath, rc, "Error closing directory '%s': %Rrc", pszPath, rc);
        if (RT_SUCCESS(rcRet))
            rcRet = rc;
    }
    // Tried even when an entry could not be removed. The directory is then not empty, so its own
    // error is reported as well, but the first entry failure is what the caller gets.
    rc = rtPathRmOneDir(pOpts, pszPath);
    return RT_FAILURE(rcRet) ? rcRet : rc;
}

/** Whether a path (trailing separators already ignored) is only a root. */
static bool rtPathRmIsRoot(const char *pszPath, size_t cchPath)
{
    if (cchPath == 0)
        return *pszPath != '\0';   /* only separators; an empty path names nothing at all */
    char szPath[RTPATH_MAX];
    // A path too long for the local copy is taken as not being a root.
    if (cchPath >= sizeof(szPath))
        return false;
    memcpy(szPath, pszPath, cchPath);
    szPath[cchPath] = '\0';
    // Gives the parse result room for its header and eight bytes of components, which is enough
    // because only the properties and the component count are read.
    union
    {
        RTPATHPARSED    Parsed;
        uint8_t         abPadding[RT_UOFFSETOF(RTPATHPARSED, aComps) + 2 * sizeof(uint32_t)];
    } u;
    // A buffer overflow is accepted, since a path with many components does not fit and the
    // component list itself is not used.
    int rc = RTPathParse(szPath, &u.Parsed, sizeof(u), RTPATH_STYLE_HOST);
    if (RT_FAILURE(rc) && rc != VERR_BUFFER_OVERFLOW)
        return false;
    /* A UNC root is the server and the share: the parse gives them as two components. */
    if (u.Parsed.fProps & RTPATHPROP_UNC)
        return u.Parsed.cComps <= 2;
    // The root counts as a component, so a count of one means that nothing follows it.
    return (u.Parsed.fProps & RTPATHPROP_HAS_ROOT) && u.Parsed.cComps == 1;
}

/** Removes one path argument. */
static int rtPathRmOne(PRTPATHRMCMDOPTS pOpts, const char *pszPath, PRTDIRENTRYEX pDirEntry)
{
    /* Special names, with trailing separators ignored. */
    size_t cchPath = strlen(pszPath);
    // Only the length is shortened; the later calls and messages still get the argument as it was
    // given.
    while (cchPath > 0 && (pszPath[cchPath - 1] == '\\' || pszPath[cchPath - 1] == '/'))
        cchPath--;
    // Decided from the text alone, before the file system is queried.
    if (pOpts->fPreserveRoot && rtPathRmIsRoot(pszPath, cchPath))
        return rtPathRmError(pOpts, pszPath, VERR_CANT_DELETE_DIRECTORY, "Cannot remove root directory ('%s').\n", pszPath);
    size_t offName = cchPath;
    while (offName > 0 && pszPath[offName - 1] != '\\' && pszPath[offName - 1] != '/' && pszPath[offName - 1] != ':')
        offName--;
    size_t const cchName = cchPath - offName;
    if (   (cchName == 1 && pszPath[offName] == '.')
        || (cchName == 2 && pszPath[offName] == '.' && pszPath[offName + 1] == '.'))
        return rtPathRmError(pOpts, pszPath, VERR_CANT_DELETE_DIRECTORY, "Cannot remove special directory '%s'.\n", pszPath);

    RTFSOBJINFO ObjInfo;
    // Queries the link itself, so a link to a directory is removed as a link even with -r.
    int rc = RTPathQueryInfoEx(pszPath, &ObjInfo, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_ITSELF);
    if (RT_FAILURE(rc))
    {
        // Force hides only a missing file or path; other failures, such as denied access, are
        // still reported.
        if (pOpts->fForce && (rc == VERR_FILE_NOT_FOUND || rc == VERR_PATH_NOT_FOUND))
            return VINF_SUCCESS;
        return rtPathRmError(pOpts, pszPath, rc, "Error deleting '%s': %Rrc", pszPath, rc);
    }

    switch (ObjInfo.Attr.fMode & RTFS_TYPE_MASK)
    {
        case RTFS_TYPE_FIFO:
        case RTFS_TYPE_DEV_CHAR:
        case RTFS_TYPE_DEV_BLOCK:
        case RTFS_TYPE_FILE:
        case RTFS_TYPE_SOCKET:
            return rtPathRmOneFile(pOpts, pszPath, &ObjInfo);

        case RTFS_TYPE_SYMLINK:
            return rtPathRmOneSymlink(pOpts, pszPath);

        case RTFS_TYPE_DIRECTORY:
            if (pOpts->fRecursive)
            {
                // The walk extends its path in place, so it needs a writable buffer of full size.
                // Messages from inside the tree therefore show absolute paths.
                char szAbsPath[RTPATH_MAX];
                rc = RTPathAbs(pszPath, szAbsPath, sizeof(szAbsPath));
                if (RT_FAILURE(rc))
                    return rtPathRmError(pOpts, pszPath, rc, "RTPathAbs failed on '%s': %Rrc\n", pszPath, rc);
                return rtPathRmRecursive(pOpts, szAbsPath, strlen(szAbsPath), pDirEntry);
            }
            // Recursion was tested first, so this handles only -d without -r.
            if (pOpts->fDirsAndOther)
                return rtPathRmOneDir(pOpts, pszPath);
            return rtPathRmError(pOpts, pszPath, VERR_IS_A_DIRECTORY, "Cannot remove '%s': %Rrc\n", pszPath,
                                 VERR_IS_A_DIRECTORY);

        default:
            return rtPathRmError(pOpts, pszPath, VERR_UNEXPECTED_FS_OBJ_TYPE, "Object '%s' has an unknown file type: %o\n",
                                 pszPath, ObjInfo.Attr.fMode & RTFS_TYPE_MASK);
    }
}


// Parses the options up to the first path, rejects combinations it cannot carry out, and only then
// deletes the paths one after another. A failed path does not stop the rest, but it makes the exit
// code a failure.
RTDECL(RTEXITCODE) RTPathRmCmd(unsigned cArgs, char **papszArgs) RT_NOEXCEPT
{
    RTGETOPTSTATE GetState;
    // Parsing begins at index 1, past the program name. Asking for options first lets one written
    // after a path take effect before that path is deleted.
    int rc = RTGetOptInit(&GetState, (int)cArgs, papszArgs, g_aRmOptions, RT_ELEMENTS(g_aRmOptions), 1,
                          RTGETOPTINIT_FLAGS_OPTS_FIRST);
    if (RT_FAILURE(rc))
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "RTGetOpt failed: %Rrc", rc);

    // Zeroed memory makes every flag false and supplies the zero pattern. The two patterns alone
    // take 32768 bytes, which is a reason to keep the structure off the stack.
    PRTPATHRMCMDOPTS pOpts = (PRTPATHRMCMDOPTS)RTMemTmpAllocZ(sizeof(*pOpts));
    PRTDIRENTRYEX pDirEntry = (PRTDIRENTRYEX)RTMemTmpAllocZ(RTPATHRMCMD_DIR_ENTRY_SIZE);
    if (!pOpts || !pDirEntry)
    {
        // One allocation may have succeeded while the other failed, so both pointers are released.
        RTMemTmpFree(pOpts);
        RTMemTmpFree(pDirEntry);
        return RTMsgErrorExit(RTEXITCODE_FAILURE, "RTGetOpt failed: %Rrc", VERR_NO_TMP_MEMORY);
    }
    pOpts->fPreserveRoot = true;
    pOpts->enmPrompt = RTPATHRMCMD_PROMPT_NONE;

    RTEXITCODE rcExit = RTEXITCODE_SUCCESS;
    RTGETOPTUNION ValueUnion;
    int chOpt = 0;
    bool fDone = false;
    // Stops at the first path, which stays in ValueUnion for the deletion loop below. fDone means
    // that the command is finished without deleting anything.
    while (!fDone && (chOpt = RTGetOpt(&GetState, &ValueUnion)) != 0 && chOpt != VINF_GETOPT_NOT_OPTION)
    {
        switch (chOpt)
        {
            case 'd':   pOpts->fDirsAndOther = true; break;
            // The last prompt option wins: -i -f goes ahead, while -f -i ends with the error for
            // prompts.
            case 'f':   pOpts->fForce = true; pOpts->enmPrompt = RTPATHRMCMD_PROMPT_NONE; break;
            case 'i':   pOpts->enmPrompt = RTPATHRMCMD_PROMPT_ALL; break;
            case 'I':   pOpts->enmPrompt = RTPATHRMCMD_PROMPT_ONCE; break;
            case RTPATHRMCMD_OPT_INTERACTIVE:
                if (!strcmp(ValueUnion.psz, "always"))
                    pOpts->enmPrompt = RTPATHRMCMD_PROMPT_ALL;
                else if (!strcmp(ValueUnion.psz, "once"))
                    pOpts->enmPrompt = RTPATHRMCMD_PROMPT_ONCE;
                else
                {
                    rcExit = RTMsgErrorExit(RTEXITCODE_SYNTAX, "Unknown --interactive option value: '%s'\n", ValueUnion.psz);
                    fDone = true;
                }
                break;
            case RTPATHRMCMD_OPT_ONE_FILE_SYSTEM:   pOpts->fOneFileSystem = true; break;
            case RTPATHRMCMD_OPT_PRESERVE_ROOT:     pOpts->fPreserveRoot = true; break;
            case RTPATHRMCMD_OPT_NO_PRESERVE_ROOT:  pOpts->fPreserveRoot = false; break;
            case 'R':
            case 'r':   pOpts->fRecursive = true; pOpts->fDirsAndOther = true; break;
            case 'P':   pOpts->fSafeDelete = true; break;
            case 'v':   pOpts->fVerbose = true; break;
            case RTPATHRMCMD_OPT_MACHINE_READABLE:  pOpts->fMachineReadable = true; break;

            case 'h':
                RTPrintf("Usage: to be written\nOption dump:\n");
                for (size_t i = 0; i < RT_ELEMENTS(g_aRmOptions); i++)
                    if (g_aRmOptions[i].iShort >= 32 && g_aRmOptions[i].iShort < 127)
                        RTPrintf(" -%c,%s\n", g_aRmOptions[i].iShort, g_aRmOptions[i].pszLong);
                    else
                        RTPrintf(" %s\n", g_aRmOptions[i].pszLong);
                fDone = true;
                break;

            case 'V':
                RTPrintf("%sr%d\n", RTBldCfgVersion(), RTBldCfgRevision());
                fDone = true;
                break;

            default:
                rcExit = RTGetOptPrintError(chOpt, &ValueUnion);
                fDone = true;
                break;
        }
    }

    if (!fDone)
    {
        // These checks run before the first deletion, so a refused option leaves every path
        // untouched.
        if (pOpts->fOneFileSystem)
            rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "The --one-file-system option is not yet implemented.\n");
        else if (pOpts->enmPrompt != RTPATHRMCMD_PROMPT_NONE)
            rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "The -i, -I and --interactive options are not implemented yet.\n");
        else if (chOpt == 0 && !pOpts->fForce)
            rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "No files or directories specified.\n");
        else
        {
            if (pOpts->fMachineReadable)
            {
                // Binary mode keeps line feeds in the records from being expanded, and -1 leaves
                // the code page setting as it is. The header that follows is 20 bytes: two fields
                // of 9 characters, each with its NUL.
                rc = RTStrmSetMode(g_pStdOut, 1 /*fBinary*/, -1 /*fCurrentCodeSet*/);
                if (RT_FAILURE(rc))
                {
                    rcExit = RTMsgErrorExit(RTEXITCODE_FAILURE, "RTStrmSetMode failed: %Rrc.\n", rc);
                    fDone = true;
                }
                else
                    RTStrmWriteEx(g_pStdOut, "hdr_id=rm\0hdr_ver=1", sizeof("hdr_id=rm\0hdr_ver=1"), NULL);
            }
            if (!fDone)
            {
                while (chOpt == VINF_GETOPT_NOT_OPTION)
                {
                    // The first round uses the path that ended option parsing, which is why the
                    // next argument is fetched only at the end of the loop.
                    rc = rtPathRmOne(pOpts, ValueUnion.psz, pDirEntry);
                    if (RT_FAILURE(rc))
                        rcExit = RTEXITCODE_FAILURE;
                    chOpt = RTGetOpt(&GetState, &ValueUnion);
                }
                // Zero means that the arguments ran out. Another value is a parsing error, whose
                // exit code replaces the one collected so far.
                if (chOpt != 0)
                    rcExit = RTGetOptPrintError(chOpt, &ValueUnion);
                if (pOpts->fMachineReadable)
                {
                    // Four NULs mark the end of the output. The flush then pushes out what is
                    // still buffered, and its failure changes the exit code only if no earlier one
                    // was recorded.
                    RTStrmWriteEx(g_pStdOut, "\0\0\0\0", 4, NULL);
                    rc = RTStrmFlush(g_pStdOut);
                    if (RT_FAILURE(rc) && rcExit == RTEXITCODE_SUCCESS)
                        rcExit = RTEXITCODE_FAILURE;
                }
            }
        }
    }

    RTMemTmpFree(pDirEntry);
    RTMemTmpFree(pOpts);
    return rcExit;
}
