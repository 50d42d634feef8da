/*
 * Directory listing over the NT directory query: opening (the absolute path,
 * an optional NT wildcard filter handed to the system query, the compiled
 * filter kept in the record), fetching many entries per query into one
 * buffer (256 KiB, 64 KiB on network volumes, smaller when memory is short,
 * with the recovery passes for systems that refuse the id-carrying class or
 * large buffers), handing entries out in the short and the full form, and
 * closing; and the directory-handle forms of the path queries.
 */
#include "r3/nt/dir-nt.h"

#include "r3/dir-internal.h"
#include "r3/fs-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>
#include <nelk/nt/ntpath.h>

#include <windows.h>
#include <ntstatus.h>

#include <string.h>


/** Sizes below this in the recovery get the smallest useful buffer of the class. */
#define RTDIR_NT_MIN_TRIAL      1024
/** The query buffer: 256 KiB, 64 KiB for network volumes. */
#define RTDIR_NT_BUF_LOCAL      (256 * 1024)
#define RTDIR_NT_BUF_REMOTE     (64 * 1024)


static bool rtDirIsValid(RTDIR hDir)
{
    return RT_VALID_PTR(hDir) && hDir->u32Magic == RTDIR_MAGIC;
}


/** Opens the native directory (and sets up the system filter); frees nothing on failure. */
static int rtDirOpenNative(PRTDIRINTERNAL pDir, bool fNoFollow)
{
    if (pDir->enmFilter == RTDIRFILTERTYPE_WINNT && pDir->cchFilter > 0)
    {
        PRTUTF16 pwszFilter;
        int rc = RTStrToUtf16(pDir->pszFilter, &pwszFilter);
        if (RT_FAILURE(rc))
            return rc;
        pDir->NtFilterStr.Buffer        = (PWSTR)pwszFilter;
        pDir->NtFilterStr.Length        = (USHORT)(RTUtf16Len(pwszFilter) * sizeof(RTUTF16));
        pDir->NtFilterStr.MaximumLength = pDir->NtFilterStr.Length;
        pDir->pNtFilterStr = &pDir->NtFilterStr;
    }
    ULONG fOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
    if (fNoFollow)
        fOptions |= FILE_OPEN_REPARSE_POINT;
    int rc = RTNtPathOpenDir(pDir->pszPath, SYNCHRONIZE | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             fOptions, OBJ_CASE_INSENSITIVE, &pDir->hDir, NULL);
    if (RT_SUCCESS(rc) && fNoFollow)
    {
        /* The object itself was opened: a reparse point in the directory's place is refused. */
        BY_HANDLE_FILE_INFORMATION Info;
        if (   !GetFileInformationByHandle(pDir->hDir, &Info)
            || (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            || !(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            RTNtPathClose(pDir->hDir);
            pDir->hDir = INVALID_HANDLE_VALUE;
            rc = VERR_NOT_A_DIRECTORY;
        }
    }
    return rc;
}


/** Opens a directory with an optional filter (the file-name part of the path, or null). */
static int rtDirOpenWorker(PRTDIR phDir, const char *pszPath, const char *pszFilter, RTDIRFILTERTYPE enmFilter,
                           bool fNoFollow)
{
    /* The directory's absolute path, ending in a separator. */
    char szPath[RTPATH_MAX];
    int rc;
    if (!pszFilter)
        rc = RTPathAbs(pszPath, szPath, sizeof(szPath) - 1);
    else if (pszFilter == pszPath)
        rc = RTPathReal(".", szPath, sizeof(szPath) - 1);
    else
    {
        size_t const cchDir = (size_t)(pszFilter - pszPath);
        char szDir[RTPATH_MAX];
        if (cchDir >= sizeof(szDir))
            return VERR_FILENAME_TOO_LONG;
        memcpy(szDir, pszPath, cchDir);
        szDir[cchDir] = '\0';
        rc = RTPathAbs(szDir, szPath, sizeof(szPath) - 1);
    }
    if (RT_FAILURE(rc))
        return rc;
    size_t cchPath = strlen(szPath);
    if (cchPath == 0 || (szPath[cchPath - 1] != '/' && szPath[cchPath - 1] != ':' && szPath[cchPath - 1] != '\\'))
    {
        szPath[cchPath++] = '\\';
        szPath[cchPath] = '\0';
    }

    /* The filter as code points. */
    PRTUNICP pauFilter = NULL;
    size_t   cucFilter = 0;
    size_t   cchFilter = 0;
    if (pszFilter)
    {
        cchFilter = strlen(pszFilter);
        rc = RTStrToUniEx(pszFilter, RTSTR_MAX, &pauFilter, 0, &cucFilter);
        if (RT_FAILURE(rc))
            return rc;
    }

    /* One block: the record, the code points, the UTF-8 filter, the path and a few spare bytes. */
    size_t const cbSelf = sizeof(RTDIRINTERNAL);
    size_t const cbBlock = cbSelf + (cucFilter + 1) * sizeof(RTUNICP) + cchFilter + 1 + cchPath + 1 + 8;
    PRTDIRINTERNAL pDir = (PRTDIRINTERNAL)RTMemAllocZ(cbBlock);
    if (!pDir)
    {
        RTUniFree(pauFilter);
        return VERR_NO_MEMORY;
    }
    uint8_t *pbVar = (uint8_t *)pDir + cbSelf;
    pDir->u32Magic   = RTDIR_MAGIC;
    pDir->enmFilter  = enmFilter;
    pDir->puszFilter = (PRTUNICP)pbVar;
    if (pauFilter)
        memcpy(pDir->puszFilter, pauFilter, cucFilter * sizeof(RTUNICP));
    pDir->puszFilter[cucFilter] = 0;
    pDir->cucFilter  = cucFilter;
    RTUniFree(pauFilter);
    pbVar += (cucFilter + 1) * sizeof(RTUNICP);
    char *pszFilterCopy = (char *)pbVar;
    if (pszFilter)
        memcpy(pszFilterCopy, pszFilter, cchFilter);
    pszFilterCopy[cchFilter] = '\0';
    pDir->pszFilter  = pszFilterCopy;
    pDir->cchFilter  = cchFilter;
    pbVar += cchFilter + 1;
    pDir->pszPath    = (char *)pbVar;
    memcpy(pDir->pszPath, szPath, cchPath + 1);
    pDir->cchPath    = cchPath;
    pDir->cbSelf     = cbSelf;
    pDir->hDir       = INVALID_HANDLE_VALUE;
    pDir->pfnFilter  = enmFilter == RTDIRFILTERTYPE_WINNT ? rtDirCompileNtFilter(pDir) : NULL;

    rc = rtDirOpenNative(pDir, fNoFollow);
    if (RT_FAILURE(rc))
    {
        RTUtf16Free((PRTUTF16)pDir->NtFilterStr.Buffer);
        pDir->u32Magic = RTDIR_MAGIC_DEAD;
        RTMemFree(pDir);
        return rc;
    }
    *phDir = pDir;
    return VINF_SUCCESS;
}


RTDECL(int) RTDirOpenFiltered(PRTDIR phDir, const char *pszPath, RTDIRFILTERTYPE enmFilter, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDir) || !RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (fFlags > 1)
        return VERR_INVALID_FLAGS;
    const char *pszFilter = NULL;
    switch (enmFilter)
    {
        case RTDIRFILTERTYPE_NONE:
            break;
        case RTDIRFILTERTYPE_WINNT:
            pszFilter = RTPathFilename(pszPath);
            if (!pszFilter)
                enmFilter = RTDIRFILTERTYPE_NONE;
            break;
        case RTDIRFILTERTYPE_UNIX:
        case RTDIRFILTERTYPE_UNIX_UPCASED:
            return VERR_NOT_IMPLEMENTED;
        default:
            return VERR_INVALID_PARAMETER;
    }
    return rtDirOpenWorker(phDir, pszPath, pszFilter, enmFilter, false);
}


RTDECL(int) RTDirOpen(PRTDIR phDir, const char *pszPath) RT_NOEXCEPT
{
    return RTDirOpenFiltered(phDir, pszPath, RTDIRFILTERTYPE_NONE, 0);
}


DECLHIDDEN(int) rtDirOpenNoFollow(PRTDIR phDir, const char *pszPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDir) || !RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    return rtDirOpenWorker(phDir, pszPath, NULL, RTDIRFILTERTYPE_NONE, true);
}


/** One directory query into the buffer with the record's class. */
static NTSTATUS rtDirQuery(PRTDIRINTERNAL pDir, size_t cbQuery, bool fRestart)
{
    IO_STATUS_BLOCK Ios;
    memset(&Ios, 0, sizeof(Ios));
    NTSTATUS const rcNt = NtQueryDirectoryFile(pDir->hDir, NULL, NULL, NULL, &Ios, pDir->pabBuffer, (ULONG)cbQuery,
                                               pDir->enmInfoClass, FALSE, pDir->pNtFilterStr, fRestart);
    if (rcNt >= 0)
        pDir->cbBufferReturned = Ios.Information;
    return rcNt;
}


/** Fills the buffer with the next batch of records. */
static int rtDirFetchBuffer(PRTDIRINTERNAL pDir)
{
    NTSTATUS rcNt;
    if (!pDir->pabBuffer)
    {
        /* The buffer: 256 KiB, 64 KiB for network volumes and devices that may not cope. */
        size_t cbBuffer = RTDIR_NT_BUF_LOCAL;
        FILE_FS_DEVICE_INFORMATION DevInfo;
        IO_STATUS_BLOCK Ios;
        memset(&Ios, 0, sizeof(Ios));
        rcNt = NtQueryVolumeInformationFile(pDir->hDir, &Ios, &DevInfo, sizeof(DevInfo), FileFsDeviceInformation);
        if (   rcNt < 0
            || (DevInfo.Characteristics & FILE_REMOTE_DEVICE)
            || DevInfo.DeviceType == 0x12 || DevInfo.DeviceType == 0x14
            || DevInfo.DeviceType == 0x28 || DevInfo.DeviceType == 0x2e)
            cbBuffer = RTDIR_NT_BUF_REMOTE;
        for (;;)
        {
            pDir->pabBuffer = (uint8_t *)RTMemTmpAlloc(cbBuffer);
            if (pDir->pabBuffer)
                break;
            if (cbBuffer <= 4096)
                return VERR_NO_MEMORY;
            cbBuffer /= 4;
        }
        pDir->cbBufferAlloc = cbBuffer;
    }

    if (pDir->enmInfoClass != 0)
        rcNt = rtDirQuery(pDir, pDir->cbBufferAlloc, false);
    else
    {
        /* First query: the id-carrying class when the system is newer than 5.0. */
        PPEB const pPeb = RtlGetCurrentPeb();
        bool const fNewer = pPeb->OSMajorVersion > 5 || (pPeb->OSMajorVersion == 5 && pPeb->OSMinorVersion > 0);
        pDir->enmInfoClass = fNewer ? FileIdBothDirectoryInformation : FileBothDirectoryInformation;
        rcNt = rtDirQuery(pDir, pDir->cbBufferAlloc, false);
        for (unsigned iPass = 0; rcNt < 0 && iPass < 2; iPass++)
        {
            size_t cbTrial = pDir->cbBufferAlloc;
            bool fRestart = false;
            if (rcNt == STATUS_INVALID_INFO_CLASS || rcNt == STATUS_INVALID_PARAMETER_8 || iPass == 1)
                pDir->enmInfoClass = FileBothDirectoryInformation;
            if (   rcNt == (NTSTATUS)0xc000000d || rcNt == (NTSTATUS)0xc00000f5 || rcNt == (NTSTATUS)0xc00000c3
                || iPass == 1)
            {
                cbTrial = pDir->cbBufferAlloc / 2 < RTDIR_NT_BUF_REMOTE ? pDir->cbBufferAlloc / 2 : RTDIR_NT_BUF_REMOTE;
                fRestart = true;
            }
            for (;;)
            {
                rcNt = rtDirQuery(pDir, cbTrial, fRestart);
                if (rcNt >= 0)
                {
                    pDir->cbBufferAlloc = cbTrial;
                    break;
                }
                if (cbTrial == pDir->cbBufferAlloc || cbTrial <= 632)
                    break;
                cbTrial /= 8;
                if (cbTrial < RTDIR_NT_MIN_TRIAL)
                    cbTrial = pDir->enmInfoClass == FileIdBothDirectoryInformation ? 632 : 616;
            }
        }
    }
    if (rcNt < 0)
    {
        if (rcNt == STATUS_NO_MORE_FILES || rcNt == STATUS_NO_MORE_ENTRIES || rcNt == STATUS_NO_SUCH_FILE)
            return VERR_NO_MORE_FILES;
        return RTErrConvertFromNtStatus(rcNt);
    }
    pDir->pbCurData   = pDir->pabBuffer;
    pDir->fDataUnread = true;
    return VINF_SUCCESS;
}


/** Converts the current record's name into the reused name buffer. */
static int rtDirConvertEntryName(PRTDIRINTERNAL pDir)
{
    if (pDir->enmInfoClass != FileBothDirectoryInformation && pDir->enmInfoClass != FileIdBothDirectoryInformation)
        return VERR_INTERNAL_ERROR_3;
    PFILE_BOTH_DIR_INFORMATION const pRec = (PFILE_BOTH_DIR_INFORMATION)pDir->pbCurData;
    PCRTUTF16 const pwszName = pDir->enmInfoClass == FileIdBothDirectoryInformation
                             ? (PCRTUTF16)((PFILE_ID_BOTH_DIR_INFORMATION)pRec)->FileName : (PCRTUTF16)pRec->FileName;
    size_t const cwcName = pRec->FileNameLength / sizeof(RTUTF16);
    if (pDir->pszName)
    {
        char *pszName = pDir->pszName;
        int rc = RTUtf16ToUtf8Ex(pwszName, cwcName, &pszName, pDir->cbNameAlloc, &pDir->cchName);
        if (rc != VERR_BUFFER_OVERFLOW)
            return rc;
        RTStrFree(pDir->pszName);
        pDir->pszName = NULL;
    }
    int rc = RTUtf16ToUtf8Ex(pwszName, cwcName, &pDir->pszName, 0, &pDir->cchName);
    if (RT_SUCCESS(rc))
        pDir->cbNameAlloc = pDir->cchName + 1;
    return rc;
}


/** Moves to the next record (or to the end of the buffer). */
static void rtDirAdvance(PRTDIRINTERNAL pDir)
{
    ULONG const offNext = ((PFILE_BOTH_DIR_INFORMATION)pDir->pbCurData)->NextEntryOffset;
    if (offNext)
        pDir->pbCurData += offNext;
    else
        pDir->fDataUnread = false;
}


/** Fetches when nothing is unread, then converts the current name. */
static int rtDirPrepareEntry(PRTDIRINTERNAL pDir)
{
    if (!pDir->fDataUnread)
    {
        int rc = rtDirFetchBuffer(pDir);
        if (RT_FAILURE(rc))
            return rc;
    }
    return rtDirConvertEntryName(pDir);
}


/**
 * The common part of both reads once the arguments are checked: the record
 * size (given, or @a cbDefault; below @a cbFixed + 1 it is refused), the
 * next entry fetched and named, and the size it needs (@a cbFixed + name
 * length) reported and checked, so a too-small record leaves it unread.
 */
static int rtDirReadPrepare(PRTDIRINTERNAL pDir, size_t *pcbDirEntry, size_t cbDefault, size_t cbFixed)
{
    size_t cbDirEntry = cbDefault;
    if (pcbDirEntry)
    {
        cbDirEntry = *pcbDirEntry;
        if (cbDirEntry < cbFixed + 1)
            return VERR_INVALID_PARAMETER;
    }
    int const rc = rtDirPrepareEntry(pDir);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cbNeeded = pDir->cchName + cbFixed;
    if (pcbDirEntry)
        *pcbDirEntry = cbNeeded;
    return cbDirEntry < cbNeeded ? VERR_BUFFER_OVERFLOW : VINF_SUCCESS;
}


RTDECL(int) RTDirRead(RTDIR hDir, PRTDIRENTRY pDirEntry, size_t *pcbDirEntry) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(hDir) || !RT_VALID_PTR(pDirEntry) || (pcbDirEntry && !RT_VALID_PTR(pcbDirEntry)))
        return VERR_INVALID_POINTER;
    if (hDir->u32Magic != RTDIR_MAGIC)
        return VERR_INVALID_HANDLE;
    int const rc = rtDirReadPrepare(hDir, pcbDirEntry, 274, 15);
    if (RT_FAILURE(rc))
        return rc;

    PFILE_BOTH_DIR_INFORMATION const pRec = (PFILE_BOTH_DIR_INFORMATION)hDir->pbCurData;
    pDirEntry->cbName = (uint16_t)hDir->cchName;
    memcpy(pDirEntry->szName, hDir->pszName, hDir->cchName + 1);
    pDirEntry->INodeId = hDir->enmInfoClass == FileIdBothDirectoryInformation
                       ? (uint64_t)((PFILE_ID_BOTH_DIR_INFORMATION)pRec)->FileId.QuadPart : 0;
    ULONG const fType = pRec->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    pDirEntry->enmType = fType == FILE_ATTRIBUTE_DIRECTORY ? RTDIRENTRYTYPE_DIRECTORY
                       : (fType & FILE_ATTRIBUTE_REPARSE_POINT) ? RTDIRENTRYTYPE_SYMLINK : RTDIRENTRYTYPE_FILE;
    rtDirAdvance(hDir);
    return VINF_SUCCESS;
}


RTDECL(int) RTDirReadEx(RTDIR hDir, PRTDIRENTRYEX pDirEntry, size_t *pcbDirEntry, RTFSOBJATTRADD enmAdditionalAttribs,
                        uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(hDir) || !RT_VALID_PTR(pDirEntry) || (pcbDirEntry && !RT_VALID_PTR(pcbDirEntry)))
        return VERR_INVALID_POINTER;
    if (hDir->u32Magic != RTDIR_MAGIC)
        return VERR_INVALID_HANDLE;
    if (   (unsigned)enmAdditionalAttribs < RTFSOBJATTRADD_NOTHING
        || (unsigned)enmAdditionalAttribs > RTFSOBJATTRADD_LAST
        || (fFlags != 1 && fFlags != 2 && fFlags != 5 && fFlags != 6))
        return VERR_INVALID_PARAMETER;
    int const rc = rtDirReadPrepare(hDir, pcbDirEntry, 476, 217);
    if (RT_FAILURE(rc))
        return rc;

    PFILE_BOTH_DIR_INFORMATION const pRec = (PFILE_BOTH_DIR_INFORMATION)hDir->pbCurData;
    pDirEntry->cbName = (uint16_t)hDir->cchName;
    memcpy(pDirEntry->szName, hDir->pszName, hDir->cchName + 1);
    memset(pDirEntry->wszShortName, 0, sizeof(pDirEntry->wszShortName));
    size_t cbShort = (size_t)(uint8_t)pRec->ShortNameLength;
    if (cbShort > 27)
        cbShort = 26;
    memcpy(pDirEntry->wszShortName, pRec->ShortName, cbShort);
    pDirEntry->cwcShortName = (uint16_t)(cbShort / 2);

    PRTFSOBJINFO const pInfo = &pDirEntry->Info;
    pInfo->cbObject    = pRec->EndOfFile.QuadPart;
    pInfo->cbAllocated = pRec->AllocationSize.QuadPart;
    rtFsTimeSpecFromFileTime(&pInfo->BirthTime, (uint64_t)pRec->CreationTime.QuadPart);
    rtFsTimeSpecFromFileTime(&pInfo->AccessTime, (uint64_t)pRec->LastAccessTime.QuadPart);
    rtFsTimeSpecFromFileTime(&pInfo->ModificationTime, (uint64_t)pRec->LastWriteTime.QuadPart);
    rtFsTimeSpecFromFileTime(&pInfo->ChangeTime, (uint64_t)pRec->ChangeTime.QuadPart);
    pInfo->Attr.fMode = rtFsModeFromDosAttribs((pRec->FileAttributes & 0x7fffU) << RTFS_DOS_SHIFT, hDir->pszName,
                                               hDir->cchName);
    rtFsObjInfoSetAdditional(pInfo, enmAdditionalAttribs, 1, pRec->EaSize);
    rtDirAdvance(hDir);
    return VINF_SUCCESS;
}


RTDECL(int) RTDirClose(RTDIR hDir) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(hDir) || hDir->u32Magic != RTDIR_MAGIC)
        return VERR_INVALID_PARAMETER;
    hDir->u32Magic = RTDIR_MAGIC_DEAD;
    RTNtPathClose(hDir->hDir);
    hDir->hDir = INVALID_HANDLE_VALUE;
    RTStrFree(hDir->pszName);
    hDir->pszName = NULL;
    RTUtf16Free((PRTUTF16)hDir->NtFilterStr.Buffer);
    hDir->NtFilterStr.Buffer = NULL;
    RTMemTmpFree(hDir->pabBuffer);
    hDir->pabBuffer = NULL;
    RTMemFree(hDir);
    return VINF_SUCCESS;
}


RTDECL(int) RTDirQueryInfo(RTDIR hDir, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) RT_NOEXCEPT
{
    if (!rtDirIsValid(hDir))
        return VERR_INVALID_PARAMETER;
    return RTPathQueryInfoEx(hDir->pszPath, pObjInfo, enmAdditionalAttribs, RTPATH_F_LINK_TARGET);
}


RTDECL(int) RTDirSetTimes(RTDIR hDir, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                          PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT
{
    if (!rtDirIsValid(hDir))
        return VERR_INVALID_PARAMETER;
    return RTPathSetTimes(hDir->pszPath, pAccessTime, pModificationTime, pChangeTime, pBirthTime);
}
