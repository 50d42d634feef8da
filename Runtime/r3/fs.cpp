/*
 * File modes: building the Unix half of a mode from its Windows attributes
 * (executable suffixes, read-only, directories, reparse points), building
 * the attribute half from the Unix half (read-only, directory, normal, the
 * hidden dot-file), completing whichever half is missing and checking that
 * type and directory attribute agree; and the names of the file-system types.
 */
#include "r3/fs-internal.h"

#include <nelk/path.h>
#include <nelk/strformat.h>

#include <string.h>

#include <atomic>


// Works from the attribute half alone: the type comes first, then execute bits, then the reparse
// point override, then write bits. A cbName of zero means the name is zero-terminated and gets
// measured here; otherwise only cbName characters are read.
DECLHIDDEN(RTFMODE) rtFsModeFromDosAttribs(RTFMODE fMode, const char *pszName, size_t cbName) RT_NOEXCEPT
{
    fMode &= RTFS_DOS_MASK;
    fMode |= RTFS_UNIX_READ_ALL;
    if (fMode & RTFS_DOS_DIRECTORY)
        fMode |= RTFS_TYPE_DIRECTORY | RTFS_UNIX_EXEC_ALL;
    else
    {
        fMode |= RTFS_TYPE_FILE;
        if (pszName && !cbName)
            cbName = strlen(pszName);
        // The length test keeps the index from wrapping below zero. For "SETUP.EXE" cbName is 9,
        // the dot is at index 5, and characters 6 to 8 are folded to "exe", which matches. Only
        // three-letter suffixes can match.
        if (pszName && cbName >= 4 && pszName[cbName - 4] == '.')
        {
            char szSuffix[4];
            for (unsigned i = 0; i < 3; i++)
            {
                char const ch = pszName[cbName - 3 + i];
                szSuffix[i] = ch >= 'A' && ch <= 'Z' ? (char)(ch + ('a' - 'A')) : ch;
            }
            szSuffix[3] = '\0';
            static const char * const s_apszExec[] = { "exe", "bat", "com", "cmd", "btm" };
            for (const char *pszExec : s_apszExec)
                if (!strcmp(szSuffix, pszExec))
                {
                    fMode |= RTFS_UNIX_EXEC_ALL;
                    break;
                }
        }
    }
    // The type is a multi-bit field, so the file or directory type chosen above must be cleared
    // before the link type goes in. Execute bits already granted stay.
    if (fMode & RTFS_DOS_NT_REPARSE_POINT)
        fMode = (fMode & ~RTFS_TYPE_MASK) | RTFS_TYPE_SYMLINK;
    if (!(fMode & RTFS_DOS_READONLY))
        fMode |= RTFS_UNIX_WRITE_ALL;
    return fMode;
}


DECLHIDDEN(RTFMODE) rtFsModeAddDosAttribs(RTFMODE fMode, const char *pszPath) RT_NOEXCEPT
{
    fMode &= RTFS_UNIX_MASK;
    // One write bit for anybody is enough to keep the read-only attribute off.
    if (!(fMode & RTFS_UNIX_WRITE_ALL))
        fMode |= RTFS_DOS_READONLY;
    if (RTFS_IS_DIRECTORY(fMode))
        fMode |= RTFS_DOS_DIRECTORY;
    // A writable non-directory has no attribute yet. Setting normal keeps the half non-empty,
    // which is how rtFsModeComplete recognises it as present.
    if (!(fMode & RTFS_DOS_MASK))
        fMode |= RTFS_DOS_NT_NORMAL;
    if (pszPath)
    {
        const char *pszName = RTPathFilename(pszPath);
        if (pszName && *pszName == '.')
            fMode |= RTFS_DOS_HIDDEN;
    }
    return fMode;
}


// A zero mode comes back as zero, since neither half can be derived. When only the Unix half is
// present, cbName is not passed on, so pszName must then be zero-terminated or null.
DECLHIDDEN(RTFMODE) rtFsModeComplete(RTFMODE fMode, const char *pszName, size_t cbName) RT_NOEXCEPT
{
    bool const fHasUnix = (fMode & RTFS_UNIX_MASK) != 0;
    bool const fHasDos  = (fMode & RTFS_DOS_MASK) != 0;
    if (!fHasUnix && fHasDos)
        fMode = rtFsModeFromDosAttribs(fMode, pszName, cbName);
    else if (fHasUnix && !fHasDos)
        fMode = rtFsModeAddDosAttribs(fMode, pszName);
    else if (fHasUnix && fHasDos && !(fMode & RTFS_TYPE_MASK))
        fMode |= (fMode & RTFS_DOS_DIRECTORY) ? RTFS_TYPE_DIRECTORY : RTFS_TYPE_FILE;
    // Covers a mode that arrived with both halves and a directory type but no directory attribute.
    // The reverse mismatch is left for the check functions to report.
    if (RTFS_IS_DIRECTORY(fMode))
        fMode |= RTFS_DOS_DIRECTORY;
    return fMode;
}


/** Type and directory attribute agree (a reparse point may carry the directory attribute). */
static bool rtFsModeTypeAgrees(RTFMODE fMode)
{
    RTFMODE const fType = fMode & RTFS_TYPE_MASK;
    if (fMode & RTFS_DOS_DIRECTORY)
        return fType == RTFS_TYPE_DIRECTORY || fType == RTFS_TYPE_SYMLINK;
    // A missing type passes here but fails in the branch above, so both callers test for it
    // themselves.
    return fType != RTFS_TYPE_DIRECTORY;
}


DECLHIDDEN(bool) rtFsModeCheckTyped(RTFMODE fMode) RT_NOEXCEPT
{
    return (fMode & RTFS_TYPE_MASK) != 0 && rtFsModeTypeAgrees(fMode);
}


DECLHIDDEN(bool) rtFsModeCheckConsistent(RTFMODE fMode) RT_NOEXCEPT
{
    // A mode with just the directory attribute passes here, yet fails rtFsModeCheckTyped.
    return !(fMode & RTFS_TYPE_MASK) || rtFsModeTypeAgrees(fMode);
}


DECLHIDDEN(void) rtFsObjInfoSetAdditional(PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr, uint32_t cHardlinks,
                                          uint64_t cbEa) RT_NOEXCEPT
{
    // Clearing the whole union first supplies the empty names and zero identities, so the cases
    // below set only the non-zero members.
    memset(&pObjInfo->Attr.u, 0, sizeof(pObjInfo->Attr.u));
    pObjInfo->Attr.enmAdditional = enmAddAttr;
    switch (enmAddAttr)
    {
        case RTFSOBJATTRADD_UNIX:
            pObjInfo->Attr.u.Unix.uid        = UINT32_MAX;
            pObjInfo->Attr.u.Unix.gid        = UINT32_MAX;
            pObjInfo->Attr.u.Unix.cHardlinks = cHardlinks;
            break;
        case RTFSOBJATTRADD_UNIX_OWNER:
            pObjInfo->Attr.u.UnixOwner.uid   = UINT32_MAX;
            break;
        case RTFSOBJATTRADD_UNIX_GROUP:
            pObjInfo->Attr.u.UnixGroup.gid   = UINT32_MAX;
            break;
        case RTFSOBJATTRADD_EASIZE:
            pObjInfo->Attr.u.EASize.cb       = cbEa;
            break;
        default:
            break;
    }
}


RTDECL(const char *) RTFsTypeName(RTFSTYPE enmType) RT_NOEXCEPT
{
    static const char * const s_apszNames[] =
    {
        "unknown", "udf", "iso9660", "fuse", "kivoshf", "ext", "ext2", "ext3", "ext4", "xfs", "cifs", "smbfs",
        "tmpfs", "sysfs", "proc", "ocfs2", "btrfs", "ntfs", "fat", "zfs", "ufs", "nfs", "hfs", "autofs", "devfs",
        "hpfs", "jfs", "end"
    };
    static_assert(sizeof(s_apszNames) / sizeof(s_apszNames[0]) == RTFSTYPE_END + 1, "one name per type");
    /* Callers may pass any number here: read it as a plain integer, not as the enumeration. */
    int32_t iType;
    static_assert(sizeof(iType) == sizeof(enmType), "the type is passed as a 32-bit number");
    memcpy(&iType, &enmType, sizeof(iType));
    // The unsigned comparison also rejects negative numbers: -1 becomes 4294967295, far above the
    // last index.
    if ((uint32_t)iType <= (uint32_t)RTFSTYPE_END)
        return s_apszNames[iType];

    /* Unknown values: four rotating buffers, so up to four such names may be in use at once. */
    static char s_aszBufs[4][64];
    static std::atomic<uint32_t> s_iNext{0};
    // The atomic increment gives concurrent callers different slots: 1, 2, 3, 0, then 1 again, so
    // a fifth unknown name overwrites the first. Counter wrap-around keeps the sequence, as 2^32
    // is a multiple of 4.
    char *pszBuf = s_aszBufs[(s_iNext.fetch_add(1) + 1) % 4];
    RTStrPrintf(pszBuf, sizeof(s_aszBufs[0]), "type=%d", (int)iType);
    return pszBuf;
}
