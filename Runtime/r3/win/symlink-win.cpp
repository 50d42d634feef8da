/*
 * Symbolic links on Windows: NTFS symbolic-link reparse points made through
 * kernel32's CreateSymbolicLinkW (looked up at run time, so that the
 * library still loads where it is missing), read back through
 * FSCTL_GET_REPARSE_POINT, removed as the directory or file they stand for.
 */
#include <nelk/symlink.h>

#include <nelk/err.h>
#include <nelk/fs.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include "internal/initterm-win.h"
#include "common/path/path-internal.h"

#include <windows.h>

#include <string.h>

/** The reparse tag and control code of symbolic links. */
#ifndef IO_REPARSE_TAG_SYMLINK
# define IO_REPARSE_TAG_SYMLINK         0xA000000CU
#endif
#ifndef FSCTL_GET_REPARSE_POINT
# define FSCTL_GET_REPARSE_POINT        0x000900A8U
#endif
#ifndef SYMBOLIC_LINK_FLAG_DIRECTORY
# define SYMBOLIC_LINK_FLAG_DIRECTORY   0x1
#endif

/** The symbolic-link reparse buffer (the NT layout; offsets and lengths in bytes into the path buffer). */
typedef struct RTSYMLINKREPARSEBUF
{
    uint32_t    uReparseTag;
    uint16_t    cbReparseData;
    uint16_t    uReserved;
    uint16_t    offSubstituteName;
    uint16_t    cbSubstituteName;
    uint16_t    offPrintName;
    uint16_t    cbPrintName;
    uint32_t    fFlags;
    RTUTF16     awcPathBuffer[1];
} RTSYMLINKREPARSEBUF;
static_assert(offsetof(RTSYMLINKREPARSEBUF, awcPathBuffer) == 20, "symbolic-link reparse buffer layout");

/** Bit 0 of RTSYMLINKREPARSEBUF::fFlags: the target is relative. */
#define RTSYMLINK_REPARSE_F_RELATIVE    0x1U
/** Size of the buffer the reparse data is read into. */
#define RTSYMLINK_REPARSE_BUF_SIZE      16386

typedef BOOLEAN (WINAPI *PFNCREATESYMBOLICLINKW)(LPCWSTR pwszSymlinkFileName, LPCWSTR pwszTargetFileName, DWORD fFlags);

/** CreateSymbolicLinkW and whether it was looked up (racing threads store the same values). */
static PFNCREATESYMBOLICLINKW volatile  g_pfnCreateSymbolicLinkW = NULL;
static bool volatile                    g_fCreateSymbolicLinkWResolved = false;


/**
 * The type of an unknown-type link: a target ending in a separator after its
 * root (a UNC share, a drive letter and colon or a leading separator, with
 * the separators after it) is a directory; an absolute or drive-relative one
 * is what it names now; anything else (relative targets) a file.
 */
DECLHIDDEN(RTSYMLINKTYPE) rtSymlinkWinResolveType(const char *pszTarget, PCRTUTF16 pwszTarget) RT_NOEXCEPT
{
    size_t const cchTarget = strlen(pszTarget);
    size_t const cchRoot = rtPathRootSpecLen(pszTarget);
    if (cchTarget > cchRoot && (pszTarget[cchTarget - 1] == '\\' || pszTarget[cchTarget - 1] == '/'))
        return RTSYMLINKTYPE_DIR;
    if (cchRoot > 0)
    {
        DWORD const fAttr = GetFileAttributesW((LPCWSTR)pwszTarget);
        return fAttr != INVALID_FILE_ATTRIBUTES && (fAttr & FILE_ATTRIBUTE_DIRECTORY) ? RTSYMLINKTYPE_DIR : RTSYMLINKTYPE_FILE;
    }
    return RTSYMLINKTYPE_FILE;
}


RTDECL(int) RTSymlinkCreate(const char *pszSymlink, const char *pszTarget, RTSYMLINKTYPE enmType) RT_NOEXCEPT
{
    if (enmType <= RTSYMLINKTYPE_INVALID || enmType >= RTSYMLINKTYPE_END)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszSymlink) || !RT_VALID_PTR(pszTarget))
        return VERR_INVALID_POINTER;

    /* Concurrent first calls look it up twice and store the same value; the flag is published
       after the pointer. */
    if (!__atomic_load_n(&g_fCreateSymbolicLinkWResolved, __ATOMIC_ACQUIRE))
    {
        __atomic_store_n(&g_pfnCreateSymbolicLinkW,
                         g_hModKernel32
                         ? (PFNCREATESYMBOLICLINKW)(void *)GetProcAddress(g_hModKernel32, "CreateSymbolicLinkW")
                         : NULL, __ATOMIC_RELAXED);
        __atomic_store_n(&g_fCreateSymbolicLinkWResolved, true, __ATOMIC_RELEASE);
    }
    PFNCREATESYMBOLICLINKW const pfnCreateSymbolicLinkW = __atomic_load_n(&g_pfnCreateSymbolicLinkW, __ATOMIC_RELAXED);
    if (!pfnCreateSymbolicLinkW)
        return VERR_NOT_SUPPORTED;

    PRTUTF16 pwszSymlink;
    int rc = RTStrToUtf16(pszSymlink, &pwszSymlink);
    if (RT_FAILURE(rc))
        return rc;
    PRTUTF16 pwszTarget;
    rc = RTStrToUtf16(pszTarget, &pwszTarget);
    if (RT_FAILURE(rc))
    {
        RTUtf16Free(pwszSymlink);
        return rc;
    }
    for (PRTUTF16 pwc = pwszTarget; *pwc; pwc++)
        if (*pwc == '/')
            *pwc = '\\';

    if (enmType == RTSYMLINKTYPE_UNKNOWN)
        enmType = rtSymlinkWinResolveType(pszTarget, pwszTarget);

    if (pfnCreateSymbolicLinkW((LPCWSTR)pwszSymlink, (LPCWSTR)pwszTarget,
                               enmType == RTSYMLINKTYPE_DIR ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0))
        rc = VINF_SUCCESS;
    else
        rc = RTErrConvertFromWin32(GetLastError());
    RTUtf16Free(pwszTarget);
    RTUtf16Free(pwszSymlink);
    return rc;
}


RTDECL(int) RTSymlinkDelete(const char *pszSymlink, uint32_t fDelete) RT_NOEXCEPT
{
    (void)fDelete;
    if (!RT_VALID_PTR(pszSymlink))
        return VERR_INVALID_POINTER;
    PRTUTF16 pwszSymlink;
    int rc = RTStrToUtf16(pszSymlink, &pwszSymlink);
    if (RT_FAILURE(rc))
        return rc;
    DWORD const fAttr = GetFileAttributesW((LPCWSTR)pwszSymlink);
    if (fAttr == INVALID_FILE_ATTRIBUTES)
        rc = RTErrConvertFromWin32(GetLastError());
    else if (!(fAttr & FILE_ATTRIBUTE_REPARSE_POINT))
        rc = VERR_NOT_SYMLINK;
    else
    {
        BOOL const fOk = (fAttr & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW((LPCWSTR)pwszSymlink)
                                                             : DeleteFileW((LPCWSTR)pwszSymlink);
        rc = fOk ? VINF_SUCCESS : RTErrConvertFromWin32(GetLastError());
    }
    RTUtf16Free(pwszSymlink);
    return rc;
}


RTDECL(int) RTSymlinkReadA(const char *pszSymlink, char **ppszTarget) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszSymlink) || !RT_VALID_PTR(ppszTarget))
        return VERR_INVALID_POINTER;
    PRTUTF16 pwszSymlink;
    int rc = RTStrToUtf16(pszSymlink, &pwszSymlink);
    if (RT_FAILURE(rc))
        return rc;
    HANDLE hSymlink = CreateFileW((LPCWSTR)pwszSymlink, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    RTUtf16Free(pwszSymlink);
    if (hSymlink == INVALID_HANDLE_VALUE)
        return RTErrConvertFromWin32(GetLastError());

    /* One extra unit so the substitute name can always be terminated in place. */
    RTSYMLINKREPARSEBUF *pBuf = (RTSYMLINKREPARSEBUF *)RTMemTmpAllocZ(RTSYMLINK_REPARSE_BUF_SIZE + sizeof(RTUTF16));
    if (!pBuf)
    {
        CloseHandle(hSymlink);
        return VERR_NO_TMP_MEMORY;
    }
    DWORD cbReturned = 0;
    if (!DeviceIoControl(hSymlink, FSCTL_GET_REPARSE_POINT, NULL, 0, pBuf, RTSYMLINK_REPARSE_BUF_SIZE, &cbReturned, NULL))
        rc = RTErrConvertFromWin32(GetLastError());
    else if (pBuf->uReparseTag != IO_REPARSE_TAG_SYMLINK)
        rc = VERR_NOT_SYMLINK;
    else
    {
        /* The substitute name must lie inside what the buffer holds. */
        size_t const cbPaths = RTSYMLINK_REPARSE_BUF_SIZE - offsetof(RTSYMLINKREPARSEBUF, awcPathBuffer);
        size_t const offEnd = (size_t)pBuf->offSubstituteName + pBuf->cbSubstituteName;
        if ((pBuf->offSubstituteName | pBuf->cbSubstituteName) & 1 || offEnd > cbPaths)
            rc = VERR_INVALID_PARAMETER;
        else
        {
            PRTUTF16 pwszTarget = &pBuf->awcPathBuffer[pBuf->offSubstituteName / sizeof(RTUTF16)];
            pwszTarget[pBuf->cbSubstituteName / sizeof(RTUTF16)] = '\0';
            if (   !(pBuf->fFlags & RTSYMLINK_REPARSE_F_RELATIVE)
                && pwszTarget[0] == '\\' && pwszTarget[1] == '?' && pwszTarget[2] == '?' && pwszTarget[3] == '\\'
                && pwszTarget[4] != '\0')
                pwszTarget += 4;
            rc = RTUtf16ToUtf8Tag(pwszTarget, ppszTarget, RTSTR_TAG);
        }
    }
    RTMemTmpFree(pBuf);
    CloseHandle(hSymlink);
    return rc;
}


RTDECL(int) RTSymlinkRead(const char *pszSymlink, char *pszTarget, size_t cbTarget) RT_NOEXCEPT
{
    char *pszMyTarget;
    int rc = RTSymlinkReadA(pszSymlink, &pszMyTarget);
    if (RT_SUCCESS(rc))
    {
        rc = RTStrCopy(pszTarget, cbTarget, pszMyTarget);
        RTStrFree(pszMyTarget);
    }
    return rc;
}


RTDECL(bool) RTSymlinkExists(const char *pszSymlink) RT_NOEXCEPT
{
    RTFSOBJINFO ObjInfo;
    if (RT_FAILURE(RTPathQueryInfoEx(pszSymlink, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF)))
        return false;
    return RTFS_IS_SYMLINK(ObjInfo.Attr.fMode);
}


RTDECL(bool) RTSymlinkIsDangling(const char *pszSymlink) RT_NOEXCEPT
{
    if (!RTSymlinkExists(pszSymlink))
        return false;
    RTFSOBJINFO ObjInfo;
    return RT_FAILURE(RTPathQueryInfoEx(pszSymlink, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET));
}
