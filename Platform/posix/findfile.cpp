/*
 * FindFirstFileW, FindNextFileW and FindClose of the platform layer.
 *
 * A name without wildcards finds the object itself (a symbolic link as a
 * reparse point, never its target).  A last component with NT wildcards is
 * matched against one sorted scan of its directory (namematch.h), "." and
 * ".." included as NTFS reports them; the shown directories list their
 * entries (sysdir.h).  The find handle is a heap record of this
 * file, not a kernel object.
 */
#include "dirscan.h"

#include "dospath.h"
#include "fileattr.h"
#include "namematch.h"
#include "sysdir.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

namespace
{

// Marks a live find record. platFindFromHandle accepts a handle only while its record carries this
// value, and FindClose overwrites it with the dead value before the delete.
constexpr uint32_t g_uFindMagic     = 0x46494e44;   /* 'FIND' */
constexpr uint32_t g_uFindMagicDead = 0x64656164;

// State of one search, in three forms: a single object (no descriptor, empty name list), a scanned
// directory (descriptor open), or a shown directory (idSysDir set, no descriptor). FindNextFileW
// and FindClose tell them apart by these fields alone.
struct PLATFIND
{
    uint32_t                    uMagic;
    // Stays open until FindClose because each entry is stat'ed relative to it when handed out, not
    // during the scan; -1 in the two forms without a directory descriptor.
    int                         fdDir;
    // Filled and filtered once by FindFirstFileW, so names created later do not show up in a
    // running search.
    PLATDIRNAMES                aNames;
    size_t                      iNext;
    /** The shown directory listed (no descriptor; records of names and attributes), or 0. */
    unsigned                    idSysDir;
};

PLATFIND *platFindFromHandle(HANDLE hFind)
{
    // Null and INVALID_HANDLE_VALUE are ruled out first, since the magic test dereferences the
    // handle.
    PLATFIND *pFind = (PLATFIND *)hFind;
    if (!pFind || hFind == INVALID_HANDLE_VALUE || pFind->uMagic != g_uFindMagic)
        return nullptr;
    return pFind;
}

/** Fills the record of one object; false when it cannot be stat'ed (gone meanwhile). */
bool platFindFill(int fdDir, const std::string &strPosix, const PLATDIRNAME &Name, LPWIN32_FIND_DATAW pData)
{
    struct stat St;
    FILETIME    ftBirth;
    // With a directory descriptor the entry name is looked up relative to it and strPosix is
    // ignored; without one, strPosix is the whole path and Name supplies only the reported
    // spelling.
    const char *pszStat = fdDir >= 0 ? Name.pszName : strPosix.c_str();
    int const fdAt = fdDir >= 0 ? fdDir : AT_FDCWD;
    if (!platFileStatWithBirthTime(fdAt, pszStat, AT_SYMLINK_NOFOLLOW, &St, &ftBirth))
        return false;
    // Zeroing also supplies the terminator of cFileName, which the memcpy below does not write.
    memset(pData, 0, sizeof(*pData));
    if (fdDir >= 0)
    {
        /* Read relative to the directory; a link's target is stat'ed through /proc for the descriptor. */
        std::string const strViaProc = "/proc/self/fd/" + std::to_string(fdDir) + "/";
        pData->dwFileAttributes = platFileAttributesOfEntry(fdDir, strViaProc.c_str(), Name.pszName, &St);
    }
    else
        pData->dwFileAttributes = platFileAttributesOfPath(strPosix.c_str(), &St);
    pData->ftCreationTime   = ftBirth;
    pData->ftLastAccessTime = platFileTimeFromTimespec(&St.st_atim);
    pData->ftLastWriteTime  = platFileTimeFromTimespec(&St.st_mtim);
    // Directories report size 0 whatever st_size holds. Other sizes are split in two halves: 5 GiB
    // (0x140000000) gives high 1 and low 0x40000000.
    uint64_t const cb = S_ISDIR(St.st_mode) ? 0 : (uint64_t)St.st_size;
    pData->nFileSizeHigh    = (DWORD)(cb >> 32);
    pData->nFileSizeLow     = (DWORD)cb;
    // At most MAX_PATH - 1 (259) units are copied, so a longer name is cut and the last element
    // stays zero.
    size_t const cwc = Name.cwcName < MAX_PATH - 1 ? Name.cwcName : MAX_PATH - 1;
    memcpy(pData->cFileName, Name.pwcName, cwc * sizeof(WCHAR));
    return true;
}

/** The record of a name of the shown system directory: attributes and name only. */
void platFindFillSysDir(std::u16string_view wstrName, DWORD fAttributes, LPWIN32_FIND_DATAW pData)
{
    memset(pData, 0, sizeof(*pData));
    pData->dwFileAttributes = fAttributes;
    size_t const cwc = wstrName.size() < MAX_PATH - 1 ? wstrName.size() : MAX_PATH - 1;
    memcpy(pData->cFileName, wstrName.data(), cwc * sizeof(WCHAR));
}

/** Hands out the next matching name; false with ERROR_NO_MORE_FILES at the end. */
bool platFindNext(PLATFIND *pFind, LPWIN32_FIND_DATAW pData)
{
    while (pFind->iNext < pFind->aNames.size())
    {
        // The index moves on before the record is filled, so an entry that vanished since the scan
        // is skipped rather than tried again.
        PLATDIRNAME const Name = pFind->aNames[pFind->iNext++];
        if (pFind->idSysDir != PLAT_SHOWNDIR_NONE)
        {
            platFindFillSysDir(Name.wstrName(), platSysDirEntryAttributes(pFind->idSysDir, Name.pszName), pData);
            return true;
        }
        if (platFindFill(pFind->fdDir, std::string(), Name, pData))
            return true;
    }
    // Reached at once for a single-object handle, whose name list is empty.
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
}

} /* anonymous namespace */


// Splits the name at its last separator, then either describes the object itself or builds the
// filtered name list and returns its first usable entry. The record is allocated before the split
// into cases, so failure returns after that have to free it.
HANDLE WINAPI FindFirstFileW(LPCWSTR pwszName, LPWIN32_FIND_DATAW pFindData)
{
    if (platFaultCheck("FindFirstFileW"))
        return INVALID_HANDLE_VALUE;
    if (!pwszName || !pFindData)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try
    {
        std::u16string const wstrName(pwszName);
        // "C:\dir\*.txt" splits into "C:\dir\" and "*.txt". The directory keeps its separator, so
        // "C:\*" searches the root "C:\" and not the drive-relative "C:". Without a separator the
        // current directory is searched.
        size_t const offSep = wstrName.find_last_of(u"\\/");
        std::u16string const wstrLast = offSep == std::u16string::npos ? wstrName : wstrName.substr(offSep + 1);
        std::u16string const wstrDir  = offSep == std::u16string::npos ? std::u16string(u".")
                                      : offSep == 0 ? std::u16string(u"\\") : wstrName.substr(0, offSep + 1);
        PLATFIND *pFind = new PLATFIND;
        pFind->uMagic = g_uFindMagic;
        pFind->fdDir  = -1;
        pFind->iNext  = 0;
        pFind->idSysDir = PLAT_SHOWNDIR_NONE;

        if (!platNameHasWildcards(wstrLast))
        {
            /* The object itself. */
            bool const fPlaceholder = platSysDirPlaceholder(pwszName);
            // An empty last component, as in "C:\dir\", is answered here only for a placeholder;
            // otherwise it ends below in an error.
            if (fPlaceholder || (!wstrLast.empty() && platSysDirShown(pwszName) != PLAT_SHOWNDIR_NONE))
            {
                platFindFillSysDir(wstrLast, fPlaceholder ? PLAT_SYSDIR_PLACEHOLDER_ATTRIBUTES : PLAT_SYSDIR_ATTRIBUTES,
                                   pFindData);
                return (HANDLE)pFind;
            }
            std::string     strPosix;
            PLATDOSPATHKIND enmKind;
            DWORD const dwErr = platDosPathToPosix(pwszName, strPosix, &enmKind);
            // cFileName repeats the caller's spelling of the last component, not one read from
            // disk.
            PLATDIRNAME const Name{ "", wstrLast.data(), wstrLast.size() };
            if (dwErr != ERROR_SUCCESS || enmKind != PLATDOSPATHKIND_POSIX || wstrLast.empty())
            {
                delete pFind;
                SetLastError(dwErr != ERROR_SUCCESS ? dwErr : ERROR_FILE_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            if (!platFindFill(-1, strPosix, Name, pFindData))
            {
                // errno is read before the delete, which could change it.
                SetLastError(platPathErrnoToWin32(errno, strPosix.c_str()));
                delete pFind;
                return INVALID_HANDLE_VALUE;
            }
            return (HANDLE)pFind;
        }

        std::string     strDir;
        PLATDOSPATHKIND enmKind;
        DWORD dwErr = ERROR_SUCCESS;
        pFind->idSysDir = platSysDirShown(wstrDir.c_str());
        if (pFind->idSysDir != PLAT_SHOWNDIR_NONE)
        {
            std::vector<std::string> aFiles;
            platSysDirEntryNames(pFind->idSysDir, aFiles);
            dwErr = platDirNamesFromList(aFiles, pFind->aNames);
        }
        else
        {
            dwErr = platDosPathToPosix(wstrDir.c_str(), strDir, &enmKind);
            if (dwErr == ERROR_SUCCESS && enmKind != PLATDOSPATHKIND_POSIX)
                dwErr = ERROR_FILE_NOT_FOUND;
        }
        if (dwErr == ERROR_SUCCESS && pFind->idSysDir == PLAT_SHOWNDIR_NONE)
        {
            pFind->fdDir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A missing directory, or a file in its place, is reported as ERROR_PATH_NOT_FOUND;
            // ERROR_FILE_NOT_FOUND is left for a directory that opens but holds no match.
            if (pFind->fdDir < 0)
                dwErr = errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : platPathErrnoToWin32(errno, strDir.c_str());
            if (dwErr == ERROR_FILE_NOT_FOUND)
                dwErr = ERROR_PATH_NOT_FOUND;
        }
        if (dwErr == ERROR_SUCCESS && pFind->idSysDir == PLAT_SHOWNDIR_NONE)
            dwErr = platDirScan(pFind->fdDir, pFind->aNames);
        if (dwErr == ERROR_SUCCESS)
        {
            // Filtering up front lets platFindNext hand out names without knowing the pattern.
            pFind->aNames.keepIf([&wstrLast](const PLATDIRNAME &Name)
                                 { return platNameMatches(wstrLast, Name.wstrName()); });
            if (platFindNext(pFind, pFindData))
                return (HANDLE)pFind;
            // Replaces the ERROR_NO_MORE_FILES that platFindNext set: a first search without a
            // match has its own code.
            dwErr = ERROR_FILE_NOT_FOUND;
        }
        if (pFind->fdDir >= 0)
            close(pFind->fdDir);
        delete pFind;
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }
    catch (const std::bad_alloc &)
    {
        // Turns the exception into a Win32 error, so that it does not pass through the API
        // boundary.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}


BOOL WINAPI FindNextFileW(HANDLE hFind, LPWIN32_FIND_DATAW pFindData)
{
    if (platFaultCheck("FindNextFileW"))
        return FALSE;
    PLATFIND *pFind = platFindFromHandle(hFind);
    if (!pFind || !pFindData)
    {
        // A bad handle takes precedence over a null pFindData when both are wrong.
        SetLastError(pFind ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return platFindNext(pFind, pFindData);
}


BOOL WINAPI FindClose(HANDLE hFind)
{
    PLATFIND *pFind = platFindFromHandle(hFind);
    if (!pFind)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pFind->uMagic = g_uFindMagicDead;
    // Single-object and shown-directory searches hold -1 and have nothing to close.
    if (pFind->fdDir >= 0)
        close(pFind->fdDir);
    delete pFind;
    return TRUE;
}
