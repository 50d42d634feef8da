/*
 * NtQueryDirectoryFile of the platform layer: directory listings in the NT
 * records FileBothDirectoryInformation (3) and FileIdBothDirectoryInformation
 * (37, the file id is the inode), in the order NTFS lists them ("." and ".."
 * first, then by upper-cased UTF-16 name).
 *
 * The directory is read and sorted once per scan (at the first query and at
 * every restart) and kept with the file object; each batch stats only the
 * entries it hands out (statx, which also gives the birth time).  The file
 * name of the first query is the scan's filter (NT wildcards, the layer's
 * own matcher); later queries keep it.  A first query that matches nothing
 * answers STATUS_NO_SUCH_FILE, the end of a listing STATUS_NO_MORE_FILES.
 * There are no 8.3 names, so the short name is always empty.  A handle of
 * a shown directory (C:\Windows, C:\Windows\System32 where the disk has
 * none; sysdir.h) lists its entries instead of a scan.
 */
#include "ntfile-internal.h"

#include "dirscan.h"
#include "fileattr.h"
#include "file.h"
#include "namematch.h"
#include "sysdir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

namespace
{

/** The state of one directory scan, kept with the file object. */
struct PLATDIRSCAN
{
    PLATDIRNAMES                aNames;
    size_t                      iNext = 0;
    bool                        fScanned = false;
    bool                        fAnyReturned = false;
    bool                        fHaveFilter = false;
    std::u16string              wstrFilter;
    /** The directory's path (for the attribute calls by path), with a trailing '/'. */
    std::string                 strDirPath;
    /** The shown directory listed (sysdir.h; names with no times or sizes), or PLAT_SHOWNDIR_NONE. */
    unsigned                    idSysDir = PLAT_SHOWNDIR_NONE;
};

void platDirScanFree(void *pvScan)
{
    delete (PLATDIRSCAN *)pvScan;
}

LARGE_INTEGER platNtTime(const struct statx_timestamp &Ts)
{
    struct timespec Tsp;
    Tsp.tv_sec  = Ts.tv_sec;
    Tsp.tv_nsec = Ts.tv_nsec;
    FILETIME const Ft = platFileTimeFromTimespec(&Tsp);
    LARGE_INTEGER Li;
    Li.QuadPart = (LONGLONG)(((uint64_t)Ft.dwHighDateTime << 32) | Ft.dwLowDateTime);
    return Li;
}

/** The fixed part (everything before the name) of a record of the class. */
size_t platDirFixedSize(FILE_INFORMATION_CLASS enmClass)
{
    return enmClass == FileIdBothDirectoryInformation ? __builtin_offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName)
                                                      : __builtin_offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
}

/** Fills one record (both classes share the layout up to the short name). */
void platDirFillRecord(uint8_t *pbRec, FILE_INFORMATION_CLASS enmClass, const PLATDIRNAME &Name,
                       const struct statx &Stx, DWORD fAttributes)
{
    size_t const cbFixed = platDirFixedSize(enmClass);
    memset(pbRec, 0, cbFixed);
    PFILE_BOTH_DIR_INFORMATION pRec = (PFILE_BOTH_DIR_INFORMATION)pbRec;
    pRec->CreationTime   = platNtTime((Stx.stx_mask & STATX_BTIME) ? Stx.stx_btime : Stx.stx_ctime);
    pRec->LastAccessTime = platNtTime(Stx.stx_atime);
    pRec->LastWriteTime  = platNtTime(Stx.stx_mtime);
    pRec->ChangeTime     = platNtTime(Stx.stx_ctime);
    bool const fDir = S_ISDIR(Stx.stx_mode);
    pRec->EndOfFile.QuadPart      = fDir ? 0 : (LONGLONG)Stx.stx_size;
    pRec->AllocationSize.QuadPart = fDir ? 0 : (LONGLONG)Stx.stx_blocks * 512;
    pRec->FileAttributes = fAttributes;
    pRec->FileNameLength = (ULONG)(Name.cwcName * sizeof(WCHAR));
    if (enmClass == FileIdBothDirectoryInformation)
        ((PFILE_ID_BOTH_DIR_INFORMATION)pbRec)->FileId.QuadPart = (LONGLONG)Stx.stx_ino;
    memcpy(pbRec + cbFixed, Name.pwcName, Name.cwcName * sizeof(WCHAR));
}

} /* anonymous namespace */


NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE hFile, HANDLE hEvent, PIO_APC_ROUTINE pfnApc, PVOID pvApcContext,
                                    PIO_STATUS_BLOCK pIos, PVOID pvBuffer, ULONG cbBuffer,
                                    FILE_INFORMATION_CLASS enmClass, BOOLEAN fReturnSingleEntry,
                                    PUNICODE_STRING pFileName, BOOLEAN fRestartScan)
{
    (void)hEvent; (void)pfnApc; (void)pvApcContext;
    if (platFaultCheck("NtQueryDirectoryFile"))
        return platNtStatusFromWin32(GetLastError());
    if (!pIos || !pvBuffer)
        return STATUS_INVALID_PARAMETER;
    if (enmClass != FileBothDirectoryInformation && enmClass != FileIdBothDirectoryInformation)
        return STATUS_INVALID_INFO_CLASS;
    size_t const cbFixed = platDirFixedSize(enmClass);
    if (cbBuffer < cbFixed)
        return STATUS_INFO_LENGTH_MISMATCH;

    void **ppvExt;
    void (**ppfnExtFree)(void *);
    int const fd = platFileExtOfHandle(hFile, &ppvExt, &ppfnExtFree);
    if (fd < 0)
        return STATUS_INVALID_HANDLE;
    struct stat StDir;
    if (fstat(fd, &StDir) != 0 || !S_ISDIR(StDir.st_mode))
        return STATUS_INVALID_PARAMETER;

    try
    {
        PLATDIRSCAN *pScan = (PLATDIRSCAN *)*ppvExt;
        if (!pScan)
        {
            pScan = new PLATDIRSCAN;
            *ppvExt = pScan;
            *ppfnExtFree = platDirScanFree;
        }
        if (!pScan->fScanned || fRestartScan)
        {
            if (!pScan->fScanned)
                pScan->idSysDir = platFileSysDirOfHandle(hFile);
            DWORD dwErr;
            if (pScan->idSysDir != PLAT_SHOWNDIR_NONE)
            {
                std::vector<std::string> aFiles;
                platSysDirEntryNames(pScan->idSysDir, aFiles);
                dwErr = platDirNamesFromList(aFiles, pScan->aNames);
            }
            else
                dwErr = platDirScan(fd, pScan->aNames);
            if (dwErr != ERROR_SUCCESS)
                return platNtStatusFromWin32(dwErr);
            if (!pScan->fScanned)
            {
                /* The filter of the first query stays for the whole scan. */
                pScan->fHaveFilter = pFileName && pFileName->Buffer && pFileName->Length;
                if (pScan->fHaveFilter)
                    pScan->wstrFilter.assign(pFileName->Buffer, pFileName->Length / sizeof(WCHAR));
                char szLink[64];
                snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
                std::vector<char> abPath(PATH_MAX + 1);
                ssize_t const cch = readlink(szLink, abPath.data(), abPath.size() - 1);
                pScan->strDirPath = cch > 0 ? std::string(abPath.data(), (size_t)cch) : std::string(szLink);
                pScan->strDirPath += '/';
            }
            pScan->iNext = 0;
            pScan->fScanned = true;
            pScan->fAnyReturned = false;
        }

        uint8_t *pbBuf = (uint8_t *)pvBuffer;
        size_t   offCur = 0;
        uint8_t *pbPrev = nullptr;
        size_t   cbUsed = 0;
        while (pScan->iNext < pScan->aNames.size())
        {
            PLATDIRNAME const Name = pScan->aNames[pScan->iNext];
            if (pScan->fHaveFilter && !platNameMatches(pScan->wstrFilter, Name.wstrName()))
            {
                pScan->iNext++;
                continue;
            }
            size_t const cbRec = cbFixed + Name.cwcName * sizeof(WCHAR);
            if (offCur + cbRec > cbBuffer)
            {
                if (!pbPrev)
                {
                    /* Not even one record fits: nothing is consumed. */
                    pIos->Status = STATUS_BUFFER_OVERFLOW;
                    pIos->Information = 0;
                    return STATUS_BUFFER_OVERFLOW;
                }
                break;
            }
            struct statx Stx;
            DWORD fAttributes;
            if (pScan->idSysDir != PLAT_SHOWNDIR_NONE)
            {
                /* Directories and placeholder files without times, sizes or ids. */
                memset(&Stx, 0, sizeof(Stx));
                fAttributes  = platSysDirEntryAttributes(pScan->idSysDir, Name.pszName);
                Stx.stx_mode = (fAttributes & FILE_ATTRIBUTE_DIRECTORY) ? S_IFDIR | 0555 : S_IFREG | 0444;
            }
            else
            {
                if (statx(fd, Name.pszName, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                          STATX_BASIC_STATS | STATX_BTIME, &Stx) != 0)
                {
                    pScan->iNext++;         /* gone since the scan */
                    continue;
                }
                struct stat St;
                memset(&St, 0, sizeof(St));
                St.st_mode = Stx.stx_mode;
                St.st_dev  = makedev(Stx.stx_dev_major, Stx.stx_dev_minor);
                St.st_ino  = Stx.stx_ino;
                fAttributes = platFileAttributesOfEntry(fd, pScan->strDirPath.c_str(), Name.pszName, &St);
            }

            uint8_t *pbRec = pbBuf + offCur;
            platDirFillRecord(pbRec, enmClass, Name, Stx, fAttributes);
            if (pScan->idSysDir != PLAT_SHOWNDIR_NONE)
            {
                PFILE_BOTH_DIR_INFORMATION const pRec = (PFILE_BOTH_DIR_INFORMATION)pbRec;
                pRec->CreationTime.QuadPart = pRec->LastAccessTime.QuadPart = 0;
                pRec->LastWriteTime.QuadPart = pRec->ChangeTime.QuadPart = 0;
            }
            if (pbPrev)
                ((PFILE_BOTH_DIR_INFORMATION)pbPrev)->NextEntryOffset = (ULONG)(pbRec - pbPrev);
            pbPrev = pbRec;
            cbUsed = offCur + cbRec;
            offCur = (cbUsed + 7) & ~(size_t)7;
            pScan->iNext++;
            pScan->fAnyReturned = true;
            if (fReturnSingleEntry)
                break;
        }
        if (!pbPrev)
        {
            NTSTATUS const rcNt = pScan->fAnyReturned ? STATUS_NO_MORE_FILES
                                : STATUS_NO_SUCH_FILE;
            /* Once anything was asked for and the end reached, later queries say no more files. */
            pScan->fAnyReturned = true;
            pIos->Status = rcNt;
            pIos->Information = 0;
            return rcNt;
        }
        pIos->Status = STATUS_SUCCESS;
        pIos->Information = cbUsed;
        return STATUS_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return STATUS_NO_MEMORY;
    }
}
