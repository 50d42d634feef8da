/*
 * File information and renaming on Windows: the object information of an
 * open file (with the console and device fallback), its times and mode,
 * deleting files, renaming and moving regular files (through the shared
 * rename-or-move routine, which refuses a directory source), the existence
 * tests, and preallocation, which this platform lacks.
 *
 * Console handles are recognised by kernel32's "VerifyConsoleIoHandle",
 * looked up once; without it a handle passes when GetFileType answers or
 * leaves no error.  Console and device handles report size 0, the file-time
 * zero and the device attribute.
 */
#include <nelk/file.h>

#include "r3/fs-internal.h"
#include "r3/win/fs-win.h"

#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <windows.h>
#include <nelk/nt/ntfile.h>

#include <string.h>

#include <atomic>


RTDECL(int) RTFileDelete(const char *pszFilename) RT_NOEXCEPT
{
    PRTUTF16 pwszFilename;
    int rc = RTStrToUtf16(pszFilename, &pwszFilename);
    if (RT_FAILURE(rc))
        return rc;
    if (!DeleteFileW((LPCWSTR)pwszFilename))
        rc = RTErrConvertFromWin32(GetLastError());
    RTUtf16Free(pwszFilename);
    return rc;
}


/** The common checks of renaming and moving, then the shared routine with a regular-file source. */
static int rtFileRenameOrMove(const char *pszSrc, const char *pszDst, unsigned fFlags, DWORD fMoveFlags)
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTFILEMOVE_F_REPLACE)
        return VERR_INVALID_PARAMETER;
    if (fFlags & RTFILEMOVE_F_REPLACE)
        fMoveFlags |= MOVEFILE_REPLACE_EXISTING;
    return rtPathMoveOrRename(pszSrc, pszDst, fMoveFlags, RTFS_TYPE_FILE);
}


RTDECL(int) RTFileRename(const char *pszSrc, const char *pszDst, unsigned fRename) RT_NOEXCEPT
{
    return rtFileRenameOrMove(pszSrc, pszDst, fRename, 0);
}


RTDECL(int) RTFileMove(const char *pszSrc, const char *pszDst, unsigned fMove) RT_NOEXCEPT
{
    return rtFileRenameOrMove(pszSrc, pszDst, fMove, MOVEFILE_COPY_ALLOWED);
}


/*
 * Information of open files.
 */

typedef BOOL (WINAPI *PFNVERIFYCONSOLEIOHANDLE)(HANDLE hHandle);

/** The console test function, looked up once (the flag records that the lookup was made). */
static std::atomic<PFNVERIFYCONSOLEIOHANDLE> g_pfnVerifyConsoleIoHandle{nullptr};
static std::atomic<bool>                     g_fVerifyConsoleIoHandleResolved{false};


/** Whether a handle that GetFileInformationByHandle refused as invalid is a console handle. */
static bool rtFileWinIsConsoleHandle(HANDLE hFile)
{
    if (!g_fVerifyConsoleIoHandleResolved.load())
    {
        g_pfnVerifyConsoleIoHandle.store((PFNVERIFYCONSOLEIOHANDLE)RTLdrGetSystemSymbol("kernel32.dll",
                                                                                        "VerifyConsoleIoHandle"));
        g_fVerifyConsoleIoHandleResolved.exchange(true);
    }
    PFNVERIFYCONSOLEIOHANDLE const pfnVerify = g_pfnVerifyConsoleIoHandle.load();
    if (pfnVerify)
        return pfnVerify(hFile) != FALSE;
    SetLastError(NO_ERROR);
    return GetFileType(hFile) != 0 || GetLastError() == NO_ERROR;
}



RTDECL(int) RTFileQueryInfo(RTFILE hFile, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) RT_NOEXCEPT
{
    if (   hFile == NIL_RTFILE
        || !RT_VALID_PTR(pObjInfo)
        || (unsigned)enmAdditionalAttribs < RTFSOBJATTRADD_NOTHING
        || (unsigned)enmAdditionalAttribs > RTFSOBJATTRADD_LAST)
        return VERR_INVALID_PARAMETER;

    BY_HANDLE_FILE_INFORMATION Data;
    if (!GetFileInformationByHandle((HANDLE)hFile, &Data))
    {
        DWORD const dwErr = GetLastError();
        if (dwErr == ERROR_INVALID_HANDLE)
        {
            if (!rtFileWinIsConsoleHandle((HANDLE)hFile))
                return VERR_INVALID_HANDLE;
        }
        else if (dwErr != ERROR_INVALID_FUNCTION)
            return RTErrConvertFromWin32(dwErr);
        /* A console or device: no size, the file-time zero, the device attribute. */
        memset(&Data, 0, sizeof(Data));
        Data.dwFileAttributes = FILE_ATTRIBUTE_DEVICE;
    }

    int64_t const cb = (int64_t)(((uint64_t)Data.nFileSizeHigh << 32) | Data.nFileSizeLow);
    pObjInfo->cbObject    = cb;
    pObjInfo->cbAllocated = cb;
    rtFsTimeSpecFromFileTime(&pObjInfo->BirthTime, rtFsWinFileTimeGet(&Data.ftCreationTime));
    rtFsTimeSpecFromFileTime(&pObjInfo->AccessTime, rtFsWinFileTimeGet(&Data.ftLastAccessTime));
    rtFsTimeSpecFromFileTime(&pObjInfo->ModificationTime, rtFsWinFileTimeGet(&Data.ftLastWriteTime));
    pObjInfo->ChangeTime  = pObjInfo->ModificationTime;
    pObjInfo->Attr.fMode  = rtFsModeFromDosAttribs((Data.dwFileAttributes & 0x7fffU) << RTFS_DOS_SHIFT, "", 0);
    rtFsObjInfoSetAdditional(pObjInfo, enmAdditionalAttribs, Data.nNumberOfLinks ? Data.nNumberOfLinks : 1, 0);
    return VINF_SUCCESS;
}



RTDECL(int) RTFileSetTimes(RTFILE hFile, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                           PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT
{
    (void)pChangeTime;
    if (!pAccessTime && !pModificationTime && !pBirthTime)
        return VINF_SUCCESS;
    FILETIME BirthTime, AccessTime, ModificationTime;
    if (pBirthTime)
        BirthTime = rtFsWinFileTimeFromSpec(pBirthTime);
    if (pAccessTime)
        AccessTime = rtFsWinFileTimeFromSpec(pAccessTime);
    if (pModificationTime)
        ModificationTime = rtFsWinFileTimeFromSpec(pModificationTime);
    if (!SetFileTime((HANDLE)hFile, pBirthTime ? &BirthTime : NULL, pAccessTime ? &AccessTime : NULL,
                     pModificationTime ? &ModificationTime : NULL))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}


RTDECL(int) RTFileSetMode(RTFILE hFile, RTFMODE fMode) RT_NOEXCEPT
{
    fMode = rtFsModeComplete(fMode, NULL, 0);
    if (!rtFsModeCheckTyped(fMode))
        return VERR_INVALID_PARAMETER;
    FILE_BASIC_INFORMATION Info;
    memset(&Info, 0, sizeof(Info));
    Info.FileAttributes = ((fMode & RTFS_DOS_MASK) >> RTFS_DOS_SHIFT) & 0x7fffU;
    IO_STATUS_BLOCK Ios;
    memset(&Ios, 0, sizeof(Ios));
    NTSTATUS const rcNt = NtSetInformationFile((HANDLE)hFile, &Ios, &Info, sizeof(Info), FileBasicInformation);
    ULONG const dwErr = RtlNtStatusToDosError(rcNt);
    return dwErr ? RTErrConvertFromWin32(dwErr) : VINF_SUCCESS;
}


RTDECL(bool) RTFileExists(const char *pszPath) RT_NOEXCEPT
{
    RTFSOBJINFO ObjInfo;
    if (RT_FAILURE(RTPathQueryInfoEx(pszPath, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET)))
        return false;
    return RTFS_IS_FILE(ObjInfo.Attr.fMode)
        && !(ObjInfo.Attr.fMode & (RTFS_DOS_NT_REPARSE_POINT | RTFS_DOS_NT_DEVICE));
}


RTDECL(bool) RTDirExists(const char *pszPath) RT_NOEXCEPT
{
    RTFSOBJINFO ObjInfo;
    if (RT_FAILURE(RTPathQueryInfoEx(pszPath, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET)))
        return false;
    return RTFS_IS_DIRECTORY(ObjInfo.Attr.fMode);
}


RTDECL(int) RTFileSetAllocationSize(RTFILE hFile, uint64_t cbSize, uint32_t fFlags) RT_NOEXCEPT
{
    (void)cbSize;
    if (fFlags > 1 || hFile == NIL_RTFILE)
        return VERR_INVALID_PARAMETER;
    return VERR_NOT_SUPPORTED;
}
