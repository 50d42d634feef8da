/*
 * File-system object calls of the platform layer (the fileapi and winbase
 * parts beyond opening and transferring): attributes and attribute data by
 * path, finding an object, information and times by handle, deleting,
 * moving and renaming, creating and removing directories, full path names
 * and the current directory.
 *
 * Attributes: read-only is the owner write bit; directory and reparse point
 * (a symbolic link, plus directory when its target is one) come from the
 * object's type; hidden, system, archive, temporary and not-content-indexed
 * are kept in an extended attribute of the object, or where it cannot carry
 * one in a table of this process.  Nothing set reads as FILE_ATTRIBUTE_NORMAL.
 */
#ifndef PLATFORM_WINFILEINFO_H
#define PLATFORM_WINFILEINFO_H

#include <platform/winfile.h>

PLATFORM_C_BEGIN

/* Further file attributes. */
#define FILE_ATTRIBUTE_DEVICE           0x00000040U
#define FILE_ATTRIBUTE_SPARSE_FILE      0x00000200U
#define FILE_ATTRIBUTE_REPARSE_POINT    0x00000400U
#define FILE_ATTRIBUTE_COMPRESSED       0x00000800U
#define FILE_ATTRIBUTE_OFFLINE          0x00001000U
#define FILE_ATTRIBUTE_ENCRYPTED        0x00004000U
#define INVALID_FILE_ATTRIBUTES         ((DWORD)0xffffffffU)

/* Further file flags. */
#define FILE_FLAG_DELETE_ON_CLOSE       0x04000000U
#define FILE_FLAG_POSIX_SEMANTICS       0x01000000U
#define FILE_FLAG_OPEN_REPARSE_POINT    0x00200000U

/* MoveFileExW flags. */
#define MOVEFILE_REPLACE_EXISTING       0x00000001U
#define MOVEFILE_COPY_ALLOWED           0x00000002U
#define MOVEFILE_DELAY_UNTIL_REBOOT     0x00000004U
#define MOVEFILE_WRITE_THROUGH          0x00000008U

typedef enum _GET_FILEEX_INFO_LEVELS
{
    GetFileExInfoStandard = 0,
    GetFileExMaxInfoLevel
} GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA
{
    DWORD       dwFileAttributes;
    FILETIME    ftCreationTime;
    FILETIME    ftLastAccessTime;
    FILETIME    ftLastWriteTime;
    DWORD       nFileSizeHigh;
    DWORD       nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

#define MAX_PATH 260

typedef struct _WIN32_FIND_DATAW
{
    DWORD       dwFileAttributes;
    FILETIME    ftCreationTime;
    FILETIME    ftLastAccessTime;
    FILETIME    ftLastWriteTime;
    DWORD       nFileSizeHigh;
    DWORD       nFileSizeLow;
    DWORD       dwReserved0;
    DWORD       dwReserved1;
    WCHAR       cFileName[MAX_PATH];
    WCHAR       cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _BY_HANDLE_FILE_INFORMATION
{
    DWORD       dwFileAttributes;
    FILETIME    ftCreationTime;
    FILETIME    ftLastAccessTime;
    FILETIME    ftLastWriteTime;
    DWORD       dwVolumeSerialNumber;
    DWORD       nFileSizeHigh;
    DWORD       nFileSizeLow;
    DWORD       nNumberOfLinks;
    DWORD       nFileIndexHigh;
    DWORD       nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

WINBASEAPI DWORD  WINAPI GetFileAttributesW(LPCWSTR pwszName);
WINBASEAPI BOOL   WINAPI GetFileAttributesExW(LPCWSTR pwszName, GET_FILEEX_INFO_LEVELS enmInfoLevel, LPVOID pvInfo);
WINBASEAPI HANDLE WINAPI FindFirstFileW(LPCWSTR pwszName, LPWIN32_FIND_DATAW pFindData);
WINBASEAPI BOOL   WINAPI FindNextFileW(HANDLE hFind, LPWIN32_FIND_DATAW pFindData);
WINBASEAPI BOOL   WINAPI FindClose(HANDLE hFind);
WINBASEAPI BOOL   WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION pInfo);
WINBASEAPI BOOL   WINAPI SetFileTime(HANDLE hFile, const FILETIME *pCreationTime, const FILETIME *pLastAccessTime,
                                     const FILETIME *pLastWriteTime);
WINBASEAPI BOOL   WINAPI DeleteFileW(LPCWSTR pwszName);
WINBASEAPI BOOL   WINAPI MoveFileExW(LPCWSTR pwszExisting, LPCWSTR pwszNew, DWORD fFlags);
WINBASEAPI BOOL   WINAPI CreateDirectoryW(LPCWSTR pwszName, LPSECURITY_ATTRIBUTES pSecAttr);
WINBASEAPI BOOL   WINAPI RemoveDirectoryW(LPCWSTR pwszName);
WINBASEAPI DWORD  WINAPI GetFullPathNameW(LPCWSTR pwszName, DWORD cwcBuffer, LPWSTR pwszBuffer, LPWSTR *ppwszFilePart);
WINBASEAPI DWORD  WINAPI GetCurrentDirectoryW(DWORD cwcBuffer, LPWSTR pwszBuffer);
WINBASEAPI BOOL   WINAPI SetCurrentDirectoryW(LPCWSTR pwszPath);

/*
 * Symbolic links.  CreateSymbolicLinkW needs no privilege here; an absolute
 * target is stored as its POSIX path (so that Linux programs follow it), a
 * relative one with '/' separators.  DeviceIoControl(FSCTL_GET_REPARSE_POINT)
 * on a link opened with FILE_FLAG_OPEN_REPARSE_POINT answers the
 * symbolic-link reparse buffer (absolute targets as \??\C:\..., flags 0;
 * relative ones with '\' and SYMLINK_FLAG_RELATIVE), anything else
 * ERROR_NOT_A_REPARSE_POINT.
 */
#define SYMBOLIC_LINK_FLAG_DIRECTORY    0x00000001U
#define SYMLINK_FLAG_RELATIVE           0x00000001U
#define IO_REPARSE_TAG_SYMLINK          0xA000000CU
#define FSCTL_GET_REPARSE_POINT         0x000900A8U
#define MAXIMUM_REPARSE_DATA_BUFFER_SIZE 16384U
WINBASEAPI BOOLEAN WINAPI CreateSymbolicLinkW(LPCWSTR pwszSymlinkFileName, LPCWSTR pwszTargetFileName, DWORD fFlags);

PLATFORM_C_END

#ifdef __cplusplus
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36, "WIN32_FILE_ATTRIBUTE_DATA layout");
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "WIN32_FIND_DATAW layout");
static_assert(__builtin_offsetof(WIN32_FIND_DATAW, cFileName) == 44, "WIN32_FIND_DATAW layout");
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52, "BY_HANDLE_FILE_INFORMATION layout");
static_assert(__builtin_offsetof(BY_HANDLE_FILE_INFORMATION, nNumberOfLinks) == 40, "BY_HANDLE_FILE_INFORMATION layout");
#endif

#endif /* PLATFORM_WINFILEINFO_H */
