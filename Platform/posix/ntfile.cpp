/*
 * The NT native file calls of the platform layer (include/nelk/nt/ntfile.h):
 * NtCreateFile over CreateFileW's machinery for "\??\" paths (names under
 * "\Device\" are not found: the layer has no device objects), NtClose,
 * NtSetInformationFile with basic information, NtQueryVolumeInformationFile
 * from statvfs/statfs, RtlNtStatusToDosError, and the process environment
 * block with the reported system version.  NtQueryDirectoryFile lives in
 * ntdir.cpp.
 *
 * Volumes: sizes are f_blocks and f_bavail units of f_frsize, reported as
 * 512-byte sectors per unit; the serial number folds f_fsid; the maximum
 * component length is f_namemax; the attributes say Unicode on disk (0x4)
 * and read-only for read-only mounts; network file systems (NFS, SMB, CIFS)
 * carry the remote-device characteristic.  The file-system name comes from
 * PLATFORM_FSNAME (default "NTFS").
 */
#include "ntfile-internal.h"

#include "dospath.h"
#include "fileattr.h"
#include "file.h"
#include "sysdir.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace
{

// One row of the status and error table. Both mapping functions scan the rows from the top and
// stop at the first match, so where a status or an error occurs twice, the upper row decides.
struct PLATNTERRPAIR
{
    NTSTATUS    rcNt;
    DWORD       dwErr;
};

/** NT statuses and the Win32 errors they correspond to (both directions use it). */
const PLATNTERRPAIR g_aNtErrPairs[] =
{
    { STATUS_SUCCESS,                   ERROR_SUCCESS },
    { STATUS_OBJECT_NAME_NOT_FOUND,     ERROR_FILE_NOT_FOUND },
    { STATUS_OBJECT_PATH_NOT_FOUND,     ERROR_PATH_NOT_FOUND },
    { STATUS_ACCESS_DENIED,             ERROR_ACCESS_DENIED },
    { STATUS_INVALID_HANDLE,            ERROR_INVALID_HANDLE },
    { STATUS_NO_MEMORY,                 ERROR_NOT_ENOUGH_MEMORY },
    { STATUS_INVALID_PARAMETER,         ERROR_INVALID_PARAMETER },
    { STATUS_SHARING_VIOLATION,         ERROR_SHARING_VIOLATION },
    { STATUS_OBJECT_NAME_COLLISION,     ERROR_ALREADY_EXISTS },
    { STATUS_OBJECT_NAME_COLLISION,     ERROR_FILE_EXISTS },
    { STATUS_NOT_A_DIRECTORY,           ERROR_DIRECTORY },
    { STATUS_FILE_IS_A_DIRECTORY,       ERROR_ACCESS_DENIED },
    { STATUS_NO_SUCH_FILE,              ERROR_FILE_NOT_FOUND },
    { STATUS_NO_MORE_FILES,             ERROR_NO_MORE_FILES },
    { STATUS_OBJECT_NAME_INVALID,       ERROR_INVALID_NAME },
    { STATUS_BAD_NETWORK_PATH,          ERROR_BAD_NETPATH },
    { STATUS_NOT_SUPPORTED,             ERROR_NOT_SUPPORTED },
    { STATUS_INVALID_INFO_CLASS,        ERROR_INVALID_PARAMETER },
    { STATUS_DIRECTORY_NOT_EMPTY,       ERROR_DIR_NOT_EMPTY },
    { STATUS_BUFFER_OVERFLOW,           ERROR_MORE_DATA },
    { STATUS_BUFFER_TOO_SMALL,          ERROR_INSUFFICIENT_BUFFER },
    { STATUS_INFO_LENGTH_MISMATCH,      ERROR_BAD_LENGTH },
    { STATUS_OBJECT_PATH_SYNTAX_BAD,    ERROR_BAD_PATHNAME },
    { STATUS_NOT_IMPLEMENTED,           ERROR_INVALID_FUNCTION },
    { STATUS_INVALID_DEVICE_REQUEST,    ERROR_INVALID_FUNCTION },
};

/** The network file systems by statfs magic: NFS, SMB, CIFS, SMB2. */
bool platNtIsRemoteFs(long uMagic)
{
    // Only the low 32 bits are compared. A magic with its top bit set, such as 0xff534d42, may
    // arrive sign-extended as 0xffffffffff534d42 when it has passed through a signed 32-bit type,
    // and would then match nothing.
    unsigned long const u = (unsigned long)uMagic & 0xffffffffUL;
    return u == 0x6969UL || u == 0x517bUL || u == 0xff534d42UL || u == 0xfe534d42UL;
}

} /* anonymous namespace */


NTSTATUS platNtStatusFromWin32(DWORD dwErr)
{
    // Several errors stand in more than one row, and the first row gives the answer:
    // ERROR_ACCESS_DENIED becomes STATUS_ACCESS_DENIED and not STATUS_FILE_IS_A_DIRECTORY,
    // ERROR_FILE_NOT_FOUND becomes STATUS_OBJECT_NAME_NOT_FOUND and not STATUS_NO_SUCH_FILE.
    // Moving rows changes these results.
    for (const PLATNTERRPAIR &Pair : g_aNtErrPairs)
        if (Pair.dwErr == dwErr)
            return Pair.rcNt;
    return STATUS_UNSUCCESSFUL;
}


ULONG NTAPI RtlNtStatusToDosError(NTSTATUS rcNt)
{
    // The way there and back need not return the same error: ERROR_FILE_EXISTS maps to
    // STATUS_OBJECT_NAME_COLLISION, whose first row leads to ERROR_ALREADY_EXISTS.
    for (const PLATNTERRPAIR &Pair : g_aNtErrPairs)
        if (Pair.rcNt == rcNt)
            return Pair.dwErr;
    // STATUS_UNSUCCESSFUL has no row in the table, so the fallback of platNtStatusFromWin32 ends
    // here as well.
    return ERROR_MR_MID_NOT_FOUND;
}


PPEB NTAPI RtlGetCurrentPeb(void)
{
    /* Filled once, by the first call (as the system fills the real block when the process
       starts), and only read afterwards: threads calling at once wait for that one fill, and
       none writes the block while another reads it.  The version is read past the fault
       injection of RtlGetVersion: a fault armed for that call must not leave the block
       with version 0 for the rest of the process. */
    static PEB s_Peb = []()
    {
        PEB Peb;
        memset(&Peb, 0, sizeof(Peb));
        RTL_OSVERSIONINFOW Version;
        memset(&Version, 0, sizeof(Version));
        Version.dwOSVersionInfoSize = sizeof(Version);
        // When the query fails, the version fields keep the zeros of the memset, and because the
        // block is filled only once they stay so until the process ends.
        if (platVerQueryNt(&Version))
        {
            Peb.OSMajorVersion = Version.dwMajorVersion;
            Peb.OSMinorVersion = Version.dwMinorVersion;
            // The block's build field has 16 bits: build 19045 fits, while one above 65535 would
            // lose its upper bits.
            Peb.OSBuildNumber  = (USHORT)Version.dwBuildNumber;
            Peb.OSPlatformId   = Version.dwPlatformId;
        }
        return Peb;
    }();
    // Callers all receive the same static block, so it must not be freed.
    return &s_Peb;
}


// Turns the NT name into a DOS name, finds out whether the object exists, makes a new directory
// itself, and leaves the actual open to CreateFileW. The existence found before the open later
// decides what pIos->Information reports. The status block is written only on success; once the
// parameters are accepted, a failure leaves INVALID_HANDLE_VALUE in *phFile.
NTSTATUS NTAPI NtCreateFile(PHANDLE phFile, ACCESS_MASK fDesiredAccess, POBJECT_ATTRIBUTES pObjAttr,
                            PIO_STATUS_BLOCK pIos, PLARGE_INTEGER pcbAllocation, ULONG fFileAttributes,
                            ULONG fShareAccess, ULONG uCreateDisposition, ULONG fCreateOptions,
                            PVOID pvEaBuffer, ULONG cbEa)
{
    (void)pcbAllocation; (void)pvEaBuffer; (void)cbEa;
    if (platFaultCheck("NtCreateFile"))
        return platNtStatusFromWin32(GetLastError());
    // Names relative to a RootDirectory handle are refused. The upper bound on the disposition
    // matters to the switch further down, whose default then stands for FILE_SUPERSEDE and
    // FILE_OVERWRITE_IF alone.
    if (!phFile || !pObjAttr || !pIos || !pObjAttr->ObjectName || !pObjAttr->ObjectName->Buffer
        || pObjAttr->RootDirectory || uCreateDisposition > FILE_OVERWRITE_IF)
        return STATUS_INVALID_PARAMETER;
    *phFile = INVALID_HANDLE_VALUE;

    /* The NT name: "\??\X:\..." and "\??\UNC\server\..." are the DOS names behind the prefix. */
    std::u16string wstrName(pObjAttr->ObjectName->Buffer, pObjAttr->ObjectName->Length / sizeof(WCHAR));
    if (wstrName.compare(0, 8, u"\\??\\UNC\\") == 0)
        wstrName.replace(0, 8, u"\\\\");
    else if (wstrName.compare(0, 4, u"\\??\\") == 0)
        wstrName.erase(0, 4);
    else if (wstrName.compare(0, 8, u"\\Device\\") == 0 && wstrName.size() > 8)
        return STATUS_OBJECT_NAME_NOT_FOUND;    /* no device objects here: the object directory is empty */
    else
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    if (wstrName.empty())
        return STATUS_OBJECT_NAME_INVALID;

    std::string     strPosix;
    PLATDOSPATHKIND enmKind;
    // The POSIX path serves the checks and the mkdir below; the open itself is given the DOS name
    // again.
    DWORD dwErr = platDosPathToPosix(wstrName.c_str(), strPosix, &enmKind);
    if (dwErr != ERROR_SUCCESS)
        return platNtStatusFromWin32(dwErr);

    /* Directories: a new one is made first; the open then checks the kind.  The shown
       directories exist as directories, the system modules' placeholders as files. */
    struct stat St;
    bool const fSysDir = platSysDirShown(wstrName.c_str()) != PLAT_SHOWNDIR_NONE;
    bool const fPlaceholder = !fSysDir && platSysDirPlaceholder(wstrName.c_str());
    // The stat call below is skipped for these names, so the type bits that the directory checks
    // read are filled in by hand.
    if (fSysDir || fPlaceholder)
    {
        memset(&St, 0, sizeof(St));
        St.st_mode = fSysDir ? S_IFDIR | 0555 : S_IFREG | 0444;
    }
    // The order matters, since stat runs only for a plain POSIX path. For another path kind the
    // name counts as existing and St may stay unset, which is why the checks below test enmKind
    // before they read st_mode. With FILE_OPEN_REPARSE_POINT a symbolic link whose target is gone
    // still exists, because lstat looks at the link itself.
    bool const fExists = fSysDir || fPlaceholder || enmKind != PLATDOSPATHKIND_POSIX || stat(strPosix.c_str(), &St) == 0
                      || ((fCreateOptions & FILE_OPEN_REPARSE_POINT) && lstat(strPosix.c_str(), &St) == 0);
    bool fCreatedDir = false;
    // Only the two dispositions that may create a directory get here. FILE_OPEN on a missing
    // directory passes by and gets its error from CreateFileW.
    if ((fCreateOptions & FILE_DIRECTORY_FILE) && !fExists
        && (uCreateDisposition == FILE_CREATE || uCreateDisposition == FILE_OPEN_IF))
    {
        if (mkdir(strPosix.c_str(), 0777) != 0)
            return platNtStatusFromWin32(platPathErrnoToWin32(errno, strPosix.c_str()));
        // From here on the name exists through this call, so the disposition below must become a
        // plain open while the result still says FILE_CREATED.
        fCreatedDir = true;
    }
    else if ((fCreateOptions & FILE_DIRECTORY_FILE) && fExists && enmKind == PLATDOSPATHKIND_POSIX
             && !S_ISDIR(St.st_mode))
        return STATUS_NOT_A_DIRECTORY;
    else if ((fCreateOptions & FILE_NON_DIRECTORY_FILE) && fExists && enmKind == PLATDOSPATHKIND_POSIX
             && S_ISDIR(St.st_mode))
        return STATUS_FILE_IS_A_DIRECTORY;

    DWORD dwDisposition;
    switch (uCreateDisposition)
    {
        case FILE_OPEN:         dwDisposition = OPEN_EXISTING; break;
        // CREATE_NEW would fail on the directory that the mkdir above has just made.
        case FILE_CREATE:       dwDisposition = fCreatedDir ? OPEN_EXISTING : CREATE_NEW; break;
        case FILE_OPEN_IF:      dwDisposition = fCreatedDir ? OPEN_EXISTING : OPEN_ALWAYS; break;
        case FILE_OVERWRITE:    dwDisposition = TRUNCATE_EXISTING; break;
        // FILE_SUPERSEDE and FILE_OVERWRITE_IF share this mode and differ only in the Information
        // value reported at the end.
        default:                dwDisposition = CREATE_ALWAYS; break;
    }
    // A failed mkdir and an existing non-directory have already returned, so FILE_CREATE without a
    // new directory means that a directory of this name was there before.
    if ((fCreateOptions & FILE_DIRECTORY_FILE) && uCreateDisposition == FILE_CREATE && !fCreatedDir)
        return STATUS_OBJECT_NAME_COLLISION;
    // CreateFileW opens directories only with FILE_FLAG_BACKUP_SEMANTICS. The mask keeps the
    // caller's attribute bits out of the range of the FILE_FLAG_ values, and FILE_ATTRIBUTE_NORMAL
    // is dropped because it has a meaning only when it stands alone: 0x81 (read-only and normal)
    // becomes 0x01.
    DWORD fFlags = FILE_FLAG_BACKUP_SEMANTICS | (fFileAttributes & 0xffffU & ~FILE_ATTRIBUTE_NORMAL);
    if (fCreateOptions & FILE_OPEN_REPARSE_POINT)
        fFlags |= FILE_FLAG_OPEN_REPARSE_POINT;
    if (fCreateOptions & FILE_WRITE_THROUGH)
        fFlags |= FILE_FLAG_WRITE_THROUGH;
    HANDLE hFile = CreateFileW(wstrName.c_str(), fDesiredAccess & ~SYNCHRONIZE, fShareAccess, NULL, dwDisposition,
                               fFlags, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return platNtStatusFromWin32(GetLastError());
    *phFile = hFile;
    pIos->Status = STATUS_SUCCESS;
    // The order of the tests decides: FILE_OVERWRITE_IF on a missing file reports FILE_CREATED, on
    // an existing one FILE_OVERWRITTEN. FILE_OPEN_IF on an existing file reaches the last branch.
    if (fCreatedDir)
        pIos->Information = FILE_CREATED;
    else if (!fExists)
        pIos->Information = FILE_CREATED;
    else if (uCreateDisposition == FILE_OVERWRITE || uCreateDisposition == FILE_OVERWRITE_IF)
        pIos->Information = FILE_OVERWRITTEN;
    else if (uCreateDisposition == FILE_SUPERSEDE)
        pIos->Information = FILE_SUPERSEDED;
    else
        pIos->Information = FILE_OPENED;
    return STATUS_SUCCESS;
}


NTSTATUS NTAPI NtClose(HANDLE hHandle)
{
    // An injected fault returns before CloseHandle, so the handle stays open.
    if (platFaultCheck("NtClose"))
        return STATUS_INVALID_HANDLE;
    return CloseHandle(hHandle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}


// Applies the access and write times first and the attributes second. The two steps are separate:
// when the attribute step fails, the times already set remain.
NTSTATUS NTAPI NtSetInformationFile(HANDLE hFile, PIO_STATUS_BLOCK pIos, PVOID pvBuffer, ULONG cbBuffer,
                                    FILE_INFORMATION_CLASS enmClass)
{
    if (platFaultCheck("NtSetInformationFile"))
        return platNtStatusFromWin32(GetLastError());
    if (!pIos || !pvBuffer)
        return STATUS_INVALID_PARAMETER;
    if (enmClass != FileBasicInformation)
        return STATUS_INVALID_INFO_CLASS;
    if (cbBuffer < sizeof(FILE_BASIC_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    int const fd = platFileFdOfHandle(hFile);
    if (fd < 0)
        return STATUS_INVALID_HANDLE;
    // This has to come before anything is changed, or the times and the mode of "/" itself would
    // be the target.
    if (platFileSysDirOfHandle(hFile) != PLAT_SHOWNDIR_NONE)
        return STATUS_ACCESS_DENIED;    /* a shown directory is read-only (its descriptor is one of "/") */
    FILE_BASIC_INFORMATION const *pInfo = (FILE_BASIC_INFORMATION const *)pvBuffer;

    /* Times: 0 leaves a time unchanged. */
    FILETIME Access, Write;
    // FILETIME holds the 64-bit value in two halves: 0x01D9ABCD12345678 is split into low
    // 0x12345678 and high 0x01D9ABCD.
    Access.dwLowDateTime  = (DWORD)pInfo->LastAccessTime.QuadPart;
    Access.dwHighDateTime = (DWORD)((uint64_t)pInfo->LastAccessTime.QuadPart >> 32);
    Write.dwLowDateTime   = (DWORD)pInfo->LastWriteTime.QuadPart;
    Write.dwHighDateTime  = (DWORD)((uint64_t)pInfo->LastWriteTime.QuadPart >> 32);
    // A time that is not positive is passed as NULL, which tells SetFileTime to leave it alone;
    // with neither time given the call is skipped.
    if ((pInfo->LastAccessTime.QuadPart > 0 || pInfo->LastWriteTime.QuadPart > 0)
        && !SetFileTime(hFile, NULL, pInfo->LastAccessTime.QuadPart > 0 ? &Access : NULL,
                        pInfo->LastWriteTime.QuadPart > 0 ? &Write : NULL))
        return platNtStatusFromWin32(GetLastError());

    /* Attributes: 0 leaves them unchanged; the object is reached through its descriptor's path. */
    if (pInfo->FileAttributes)
    {
        // The link under /proc/self/fd leads to the opened object itself, so a rename since the
        // open does no harm.
        std::string const strViaProc = "/proc/self/fd/" + std::to_string(fd);
        struct stat St;
        if (fstat(fd, &St) != 0)
            return platNtStatusFromWin32(platErrnoToWin32(errno));
        // Linux does not change the mode of a symbolic link, so for a link only the stored
        // attributes are updated.
        if (!S_ISLNK(St.st_mode))
        {
            // Read-only takes the write permission from everyone, 0644 to 0444. Clearing it gives
            // write back to the owner alone, 0444 to 0644, so group and others gain nothing; a
            // mode the owner can already write is kept.
            mode_t const fWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
            mode_t fMode = St.st_mode & 07777;
            if (pInfo->FileAttributes & FILE_ATTRIBUTE_READONLY)
                fMode &= ~fWriteBits;
            else if (!(fMode & S_IWUSR))
                fMode |= S_IWUSR;
            // An unchanged mode skips the chmod, which would fail for a caller who does not own
            // the file even though nothing was to change.
            if (fMode != (St.st_mode & 07777) && chmod(strViaProc.c_str(), fMode) != 0)
                return platNtStatusFromWin32(platErrnoToWin32(errno));
        }
        platFileAttributesStore(strViaProc.c_str(), &St, pInfo->FileAttributes);
    }
    pIos->Status = STATUS_SUCCESS;
    pIos->Information = 0;
    return STATUS_SUCCESS;
}


// Both file system calls run before the class is looked at, so their failure is reported even for
// an unknown class. statfs supplies only the type magic, statvfs the rest. Each class sets
// Information itself, and the common end sets the status.
NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE hFile, PIO_STATUS_BLOCK pIos, PVOID pvBuffer, ULONG cbBuffer,
                                            FS_INFORMATION_CLASS enmClass)
{
    if (platFaultCheck("NtQueryVolumeInformationFile"))
        return platNtStatusFromWin32(GetLastError());
    if (!pIos || !pvBuffer)
        return STATUS_INVALID_PARAMETER;
    int const fd = platFileFdOfHandle(hFile);
    if (fd < 0)
        return STATUS_INVALID_HANDLE;
    struct statvfs Vfs;
    struct statfs  Fs;
    if (fstatvfs(fd, &Vfs) != 0 || fstatfs(fd, &Fs) != 0)
        return platNtStatusFromWin32(platErrnoToWin32(errno));

    switch (enmClass)
    {
        case FileFsVolumeInformation:
        {
            if (cbBuffer < sizeof(FILE_FS_VOLUME_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            PFILE_FS_VOLUME_INFORMATION pInfo = (PFILE_FS_VOLUME_INFORMATION)pvBuffer;
            // Everything but the serial number stays zero, so the volume label is reported as
            // empty.
            memset(pInfo, 0, sizeof(*pInfo));
            uint64_t const uFsid = (uint64_t)Vfs.f_fsid;
            // Both halves of the id enter the 32-bit serial number: 0x1234567800000001 gives
            // 0x12345679.
            pInfo->VolumeSerialNumber = (ULONG)(uFsid ^ (uFsid >> 32));
            pIos->Information = sizeof(*pInfo);
            break;
        }
        case FileFsSizeInformation:
        {
            if (cbBuffer < sizeof(FILE_FS_SIZE_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            PFILE_FS_SIZE_INFORMATION pInfo = (PFILE_FS_SIZE_INFORMATION)pvBuffer;
            // statvfs counts its blocks in units of f_frsize; f_bsize stands in when a file system
            // reports that as 0.
            unsigned long const cbUnit = Vfs.f_frsize ? Vfs.f_frsize : Vfs.f_bsize;
            pInfo->TotalAllocationUnits.QuadPart     = (LONGLONG)Vfs.f_blocks;
            pInfo->AvailableAllocationUnits.QuadPart = (LONGLONG)Vfs.f_bavail;
            // Sectors per unit times bytes per sector has to give the unit size back: 4096 is 8
            // sectors of 512. A unit below 512 bytes is reported as one sector of its own size.
            pInfo->SectorsPerAllocationUnit          = (ULONG)(cbUnit >= 512 ? cbUnit / 512 : 1);
            pInfo->BytesPerSector                    = cbUnit >= 512 ? 512 : (ULONG)cbUnit;
            pIos->Information = sizeof(*pInfo);
            break;
        }
        case FileFsDeviceInformation:
        {
            if (cbBuffer < sizeof(FILE_FS_DEVICE_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            PFILE_FS_DEVICE_INFORMATION pInfo = (PFILE_FS_DEVICE_INFORMATION)pvBuffer;
            pInfo->DeviceType      = FILE_DEVICE_DISK;
            pInfo->Characteristics = platNtIsRemoteFs((long)Fs.f_type) ? FILE_REMOTE_DEVICE : 0;
            pIos->Information = sizeof(*pInfo);
            break;
        }
        case FileFsAttributeInformation:
        {
            size_t const cbFixed = __builtin_offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
            // The whole structure is at least as large as the part before the name, so the
            // subtraction for cbRoom below cannot wrap around.
            if (cbBuffer < sizeof(FILE_FS_ATTRIBUTE_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            PFILE_FS_ATTRIBUTE_INFORMATION pInfo = (PFILE_FS_ATTRIBUTE_INFORMATION)pvBuffer;
            pInfo->FileSystemAttributes = FILE_UNICODE_ON_DISK | ((Vfs.f_flag & ST_RDONLY) ? FILE_READ_ONLY_VOLUME : 0);
            pInfo->MaximumComponentNameLength = (LONG)Vfs.f_namemax;
            const char *pszName = getenv("PLATFORM_FSNAME");
            std::u16string wstrName;
            // A name that is not set or cannot be converted falls back to the default.
            if (!pszName || !platUtf8ToUtf16(pszName, wstrName))
                wstrName = u"NTFS";
            size_t const cbName = wstrName.size() * sizeof(WCHAR);
            size_t const cbRoom = cbBuffer - cbFixed;
            // A name that does not fit is cut at a whole UTF-16 unit. With the name at offset 12,
            // a buffer of 17 bytes leaves 5, rounded down to 4, and "NTFS" is returned as "NT". No
            // terminator is written; FileSystemNameLength gives the length in bytes.
            size_t const cbCopy = cbName < cbRoom ? cbName : cbRoom & ~(size_t)1;
            memcpy(pInfo->FileSystemName, wstrName.data(), cbCopy);
            pInfo->FileSystemNameLength = (ULONG)cbCopy;
            pIos->Information = cbFixed + cbCopy;
            // The cut name is still valid output with its length and Information set; the early
            // return keeps the success status below from replacing the overflow.
            if (cbCopy < cbName)
            {
                pIos->Status = STATUS_BUFFER_OVERFLOW;
                return STATUS_BUFFER_OVERFLOW;
            }
            break;
        }
        default:
            return STATUS_INVALID_INFO_CLASS;
    }
    pIos->Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}
