/*
 * The Windows back end of the file layer: opening (the open flags translated
 * into one CreateFileW call and its follow-ups), closing and wrapping native
 * handles, the standard handles, and the synchronous reads, writes, seeks,
 * size queries and changes, flushing and byte-range locks over the Win32 file
 * calls.  An RTFILE is the Win32 HANDLE itself.
 *
 * Reads and writes pass the caller's count to one ReadFile/WriteFile; only
 * when the system runs out of memory for a large transfer do they fall back
 * to a loop of smaller chunks.  Every failure is the last Win32 error
 * converted to a status.  Nothing here allocates except the UTF-16 copy of a
 * name being opened.
 */
#include <nelk/file.h>

#include "r3/fileio-internal.h"

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <string.h>


/** RTFILE_SEEK_* to the Win32 move methods. */
static const DWORD g_adwSeekMethods[3] = { FILE_BEGIN, FILE_CURRENT, FILE_END };

/** Chunk limits of the out-of-memory fallbacks. */
static constexpr ULONG g_cbReadChunkMax  = 0x4000;
static constexpr ULONG g_cbWriteChunkMax = 0x8000;


static inline HANDLE rtFileWinHandle(RTFILE File)
{
    return (HANDLE)File;
}


/** Converts the calling thread's last Win32 error. */
static int rtFileWinLastErrorStatus(void)
{
    return RTErrConvertFromWin32(GetLastError());
}


/**
 * Moves the file pointer the way every seek of this file does: split into
 * 32-bit halves, the last error cleared first, and 0xFFFFFFFF a failure only
 * when the last error then says so.
 */
static bool rtFileWinSetFilePointer(HANDLE hFile, uint64_t offSeek, uint64_t *poffNew, DWORD dwMethod)
{
    LONG lHigh = (LONG)(uint32_t)(offSeek >> 32);
    SetLastError(NO_ERROR);
    DWORD const dwLow = SetFilePointer(hFile, (LONG)(uint32_t)offSeek, &lHigh, dwMethod);
    if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return false;
    if (poffNew)
        *poffNew = RT_MAKE_U64(dwLow, (uint32_t)lHigh);
    return true;
}


/*
 * Opening, closing, native handles.
 */

RTDECL(int) RTFileOpen(PRTFILE pFile, const char *pszFilename, uint64_t fOpen) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pFile))
        return VERR_INVALID_PARAMETER;
    *pFile = NIL_RTFILE;
    if (!RT_VALID_PTR(pszFilename))
        return VERR_INVALID_PARAMETER;
    int rc = rtFileOpenFlagsCheck(&fOpen);
    if (RT_FAILURE(rc))
        return rc;

    /* Disposition. */
    DWORD dwCreationDisposition;
    switch (fOpen & RTFILE_OPEN_ACTION_MASK)
    {
        case RTFILE_OPEN_OPEN_CREATE:       dwCreationDisposition = OPEN_ALWAYS; break;
        case RTFILE_OPEN_CREATE:            dwCreationDisposition = CREATE_NEW; break;
        case RTFILE_OPEN_CREATE_REPLACE:    dwCreationDisposition = CREATE_ALWAYS; break;
        default:
            dwCreationDisposition = (fOpen & RTFILE_OPEN_TRUNCATE) ? TRUNCATE_EXISTING : OPEN_EXISTING;
            break;
    }

    /* Data rights; appending leaves the write-data right out. */
    DWORD fDesiredAccess;
    bool const fAppend = (fOpen & RTFILE_OPEN_APPEND) != 0;
    switch (fOpen & RTFILE_OPEN_ACCESS_MASK)
    {
        case RTFILE_OPEN_READ:
            fDesiredAccess = FILE_GENERIC_READ;
            break;
        case RTFILE_OPEN_WRITE:
            fDesiredAccess = fAppend ? FILE_GENERIC_WRITE & ~FILE_WRITE_DATA : FILE_GENERIC_WRITE;
            break;
        case RTFILE_OPEN_READ_WRITE:
            fDesiredAccess = fAppend ? (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_WRITE_DATA
                                     : FILE_GENERIC_READ | FILE_GENERIC_WRITE;
            break;
        default:
            fDesiredAccess = 0;
            break;
    }
    if (dwCreationDisposition == TRUNCATE_EXISTING)
        fDesiredAccess |= GENERIC_WRITE;

    /* Attribute rights, following the data access when none is asked for. */
    uint64_t fAttr = fOpen & RTFILE_OPEN_ATTR_MASK;
    if (!fAttr)
        fAttr = (fOpen & RTFILE_OPEN_ACCESS_MASK) << 16;
    if (fAttr & RTFILE_OPEN_ATTR_READ)
        fDesiredAccess |= SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    if (fAttr & RTFILE_OPEN_ATTR_WRITE)
        fDesiredAccess |= SYNCHRONIZE | FILE_WRITE_ATTRIBUTES;

    /* Share mode. */
    DWORD fShareMode;
    switch (fOpen & RTFILE_OPEN_DENY_MASK)
    {
        case RTFILE_OPEN_DENY_READ:         fShareMode = FILE_SHARE_WRITE; break;
        case RTFILE_OPEN_DENY_WRITE:        fShareMode = FILE_SHARE_READ; break;
        case RTFILE_OPEN_DENY_READ_WRITE:   fShareMode = 0; break;
        case RTFILE_OPEN_DENY_READ | RTFILE_OPEN_ALLOW_DELETE:
            fShareMode = FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            break;
        case RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_ALLOW_DELETE:
            fShareMode = FILE_SHARE_READ | FILE_SHARE_DELETE;
            break;
        case RTFILE_OPEN_DENY_READ_WRITE | RTFILE_OPEN_ALLOW_DELETE:
            fShareMode = FILE_SHARE_DELETE;
            break;
        case RTFILE_OPEN_DENY_NONE:         fShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
        default:
            return VERR_INVALID_PARAMETER;
    }

    /* Inheritance. */
    SECURITY_ATTRIBUTES  SecAttr;
    PSECURITY_ATTRIBUTES pSecAttr = NULL;
    if (fOpen & RTFILE_OPEN_INHERIT)
    {
        SecAttr.nLength              = sizeof(SecAttr);
        SecAttr.lpSecurityDescriptor = NULL;
        SecAttr.bInheritHandle       = TRUE;
        pSecAttr = &SecAttr;
    }

    /* Flags and attributes. */
    DWORD fFlagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
    if (fOpen & RTFILE_OPEN_WRITE_THROUGH)
        fFlagsAndAttributes |= FILE_FLAG_WRITE_THROUGH;
    if (fOpen & RTFILE_OPEN_ASYNC_IO)
        fFlagsAndAttributes |= FILE_FLAG_OVERLAPPED;
    if (fOpen & RTFILE_OPEN_NO_CACHE)
    {
        fFlagsAndAttributes |= FILE_FLAG_NO_BUFFERING;
        fDesiredAccess &= ~FILE_APPEND_DATA;
    }

    PRTUTF16 pwszFilename = NULL;
    rc = RTStrToUtf16Tag(pszFilename, &pwszFilename, RTSTR_TAG);
    if (RT_FAILURE(rc))
        return rc;

    HANDLE hFile = CreateFileW((LPCWSTR)pwszFilename, fDesiredAccess, fShareMode, pSecAttr, dwCreationDisposition,
                               fFlagsAndAttributes, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        rc = rtFileWinLastErrorStatus();
        RTUtf16Free(pwszFilename);
        return rc;
    }
    bool const fCreated = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS
                       || (dwCreationDisposition == OPEN_ALWAYS && GetLastError() == NO_ERROR);

    /* Follow-ups: mark a created file not content-indexed; truncate an existing one that open-or-create kept. */
    bool fFollowUpOk = true;
    if (fCreated && (fOpen & RTFILE_OPEN_NOT_CONTENT_INDEXED))
        fFollowUpOk = SetFileAttributesW((LPCWSTR)pwszFilename, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) != FALSE;
    else if (   !fCreated
             && (fOpen & (RTFILE_OPEN_ACTION_MASK | RTFILE_OPEN_TRUNCATE)) == (RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_TRUNCATE))
        fFollowUpOk = SetEndOfFile(hFile) != FALSE;
    if (!fFollowUpOk)
    {
        rc = rtFileWinLastErrorStatus();
        CloseHandle(hFile);
        RTUtf16Free(pwszFilename);
        return rc;
    }

    *pFile = (RTFILE)hFile;
    RTUtf16Free(pwszFilename);
    return VINF_SUCCESS;
}


RTDECL(int) RTFileOpenBitBucket(PRTFILE phFile, uint64_t fAccess) RT_NOEXCEPT
{
    if (fAccess != RTFILE_OPEN_READ && fAccess != RTFILE_OPEN_WRITE && fAccess != RTFILE_OPEN_READ_WRITE)
        return VERR_INVALID_PARAMETER;
    return RTFileOpen(phFile, "NUL", fAccess | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_EXISTING);
}


RTDECL(int) RTFileClose(RTFILE File) RT_NOEXCEPT
{
    if (File == NIL_RTFILE)
        return VINF_SUCCESS;
    if (CloseHandle(rtFileWinHandle(File)))
        return VINF_SUCCESS;
    return rtFileWinLastErrorStatus();
}


RTDECL(int) RTFileFromNative(PRTFILE pFile, intptr_t uNative) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pFile))
        return VERR_INVALID_POINTER;
    *pFile = (RTFILE)uNative;
    return uNative == (intptr_t)INVALID_HANDLE_VALUE ? VERR_INVALID_HANDLE : VINF_SUCCESS;
}


RTDECL(intptr_t) RTFileToNative(RTFILE File) RT_NOEXCEPT
{
    return (intptr_t)File;
}


RTDECL(bool) RTFileIsValid(RTFILE File) RT_NOEXCEPT
{
    if (File == NIL_RTFILE)
        return false;
    DWORD const dwType = GetFileType(rtFileWinHandle(File));
    switch (dwType)
    {
        case FILE_TYPE_DISK:
        case FILE_TYPE_CHAR:
        case FILE_TYPE_PIPE:
        case FILE_TYPE_REMOTE:
            return true;
        case FILE_TYPE_UNKNOWN:
            return GetLastError() == NO_ERROR;
        default:
            return false;
    }
}


DECLHIDDEN(RTFILE) rtFileNativeStdHandle(uint32_t uStdHandle) RT_NOEXCEPT
{
    DWORD dwStdHandle;
    switch (uStdHandle)
    {
        case 0: dwStdHandle = STD_INPUT_HANDLE; break;
        case 1: dwStdHandle = STD_OUTPUT_HANDLE; break;
        case 2: dwStdHandle = STD_ERROR_HANDLE; break;
        default:
            return NIL_RTFILE;
    }
    HANDLE const hNative = GetStdHandle(dwStdHandle);
    /* A process without that standard handle answers null: no file either. */
    return hNative ? (RTFILE)hNative : NIL_RTFILE;
}


/*
 * Reading and writing.
 */

/**
 * The first chunk of an out-of-memory fallback: half the count rounded up to
 * a multiple of 256, but never more than the limit (an odd count whose half
 * just exceeds the limit gets the limit too).
 */
static ULONG rtFileWinFirstChunk(ULONG cbTotal, ULONG cbMax)
{
    ULONG const cbHalf = cbTotal / 2 + (cbTotal & 1);
    return cbHalf > cbMax ? cbMax : RT_ALIGN_32(cbHalf, 256);
}


/** The read loop after the first call failed for lack of system memory: ever smaller chunks. */
static int rtFileWinReadChunked(HANDLE hFile, uint8_t *pbBuf, ULONG cbToRead, size_t *pcbRead)
{
    ULONG cbChunk = rtFileWinFirstChunk(cbToRead, g_cbReadChunkMax);
    ULONG cbRead = 0;
    while (cbRead < cbToRead)
    {
        ULONG const cbThis = RT_MIN(cbChunk, cbToRead - cbRead);
        DWORD       cbThisRead = 0;
        if (!ReadFile(hFile, pbBuf + cbRead, cbThis, &cbThisRead, NULL))
        {
            DWORD const dwErr = GetLastError();
            if (dwErr == ERROR_NOT_ENOUGH_MEMORY && cbChunk > 8)
            {
                cbChunk /= 2;
                continue;
            }
            return RTErrConvertFromWin32(dwErr);
        }
        cbRead += cbThisRead;
        if (pcbRead)
        {
            *pcbRead = cbRead;
            return VINF_SUCCESS;
        }
        if (cbThisRead == 0)
            return VERR_EOF;
    }
    return VINF_SUCCESS;
}


RTDECL(int) RTFileRead(RTFILE File, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    if (cbToRead == 0)
        return VINF_SUCCESS;
    if (cbToRead > UINT32_MAX)
        return VERR_NUMBER_TOO_BIG;
    HANDLE const hFile = rtFileWinHandle(File);
    ULONG const  cbToReadAdj = (ULONG)cbToRead;
    uint8_t     *pbBuf = (uint8_t *)pvBuf;

    DWORD cbRead = 0;
    if (!ReadFile(hFile, pbBuf, cbToReadAdj, &cbRead, NULL))
    {
        DWORD const dwErr = GetLastError();
        if (dwErr == ERROR_NOT_ENOUGH_MEMORY)
            return rtFileWinReadChunked(hFile, pbBuf, cbToReadAdj, pcbRead);
        return RTErrConvertFromWin32(dwErr);
    }
    if (pcbRead)
    {
        *pcbRead = cbRead;
        return VINF_SUCCESS;
    }
    while (cbRead < cbToReadAdj)
    {
        DWORD cbReadPart = 0;
        if (!ReadFile(hFile, pbBuf + cbRead, cbToReadAdj - cbRead, &cbReadPart, NULL))
            return rtFileWinLastErrorStatus();
        if (cbReadPart == 0)
            return VERR_EOF;
        cbRead += cbReadPart;
    }
    return VINF_SUCCESS;
}


/**
 * The disk-full test of a failed write: when the file could not even grow by
 * the unwritten bytes (the move forward answers ERROR_SEEK), the file is too
 * big for its file system; otherwise the disk is full.
 */
static int rtFileWinCheckIfDiskReallyFull(HANDLE hFile, uint64_t cbUnwritten)
{
    uint64_t offCur = 0;
    if (!rtFileWinSetFilePointer(hFile, 0, &offCur, FILE_CURRENT))
        return VERR_DISK_FULL;
    if (!rtFileWinSetFilePointer(hFile, (uint32_t)cbUnwritten, NULL, FILE_CURRENT))
        return GetLastError() == ERROR_SEEK ? VERR_FILE_TOO_BIG : VERR_DISK_FULL;
    rtFileWinSetFilePointer(hFile, offCur, NULL, FILE_BEGIN);
    return VERR_DISK_FULL;
}


/** The status of a failed WriteFile with cbUnwritten bytes still to go. */
static int rtFileWinWriteFailure(HANDLE hFile, uint64_t cbUnwritten)
{
    int const rc = rtFileWinLastErrorStatus();
    if (rc == VERR_DISK_FULL)
        return rtFileWinCheckIfDiskReallyFull(hFile, cbUnwritten);
    return rc;
}


/** The write loop after the first call failed for lack of system memory. */
static int rtFileWinWriteChunked(HANDLE hFile, const uint8_t *pbBuf, ULONG cbToWrite, size_t *pcbWritten)
{
    ULONG cbChunk = rtFileWinFirstChunk(cbToWrite, g_cbWriteChunkMax);
    ULONG cbWritten = 0;
    while (cbWritten < cbToWrite)
    {
        ULONG const cbThis = RT_MIN(cbChunk, cbToWrite - cbWritten);
        DWORD       cbThisWritten = 0;
        if (!WriteFile(hFile, pbBuf + cbWritten, cbThis, &cbThisWritten, NULL))
        {
            if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY && cbChunk > 8)
            {
                cbChunk /= 2;
                continue;
            }
            return rtFileWinWriteFailure(hFile, cbToWrite - cbWritten);
        }
        cbWritten += cbThisWritten;
        if (pcbWritten)
        {
            *pcbWritten = cbWritten;
            return VINF_SUCCESS;
        }
        if (cbThisWritten == 0)
            return VERR_WRITE_ERROR;
    }
    return VINF_SUCCESS;
}


RTDECL(int) RTFileWrite(RTFILE File, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT
{
    if (cbToWrite == 0)
        return VINF_SUCCESS;
    if (cbToWrite > UINT32_MAX)
        return VERR_NUMBER_TOO_BIG;
    HANDLE const   hFile = rtFileWinHandle(File);
    ULONG const    cbToWriteAdj = (ULONG)cbToWrite;
    const uint8_t *pbBuf = (const uint8_t *)pvBuf;

    DWORD cbWritten = 0;
    if (!WriteFile(hFile, pbBuf, cbToWriteAdj, &cbWritten, NULL))
    {
        if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
            return rtFileWinWriteChunked(hFile, pbBuf, cbToWriteAdj, pcbWritten);
        return rtFileWinWriteFailure(hFile, cbToWriteAdj);
    }
    if (pcbWritten)
    {
        *pcbWritten = cbWritten;
        return VINF_SUCCESS;
    }
    while (cbWritten < cbToWriteAdj)
    {
        DWORD cbWrittenPart = 0;
        if (!WriteFile(hFile, pbBuf + cbWritten, cbToWriteAdj - cbWritten, &cbWrittenPart, NULL))
            return rtFileWinWriteFailure(hFile, cbToWriteAdj - cbWritten);
        if (cbWrittenPart == 0)
            return VERR_WRITE_ERROR;
        cbWritten += cbWrittenPart;
    }
    return VINF_SUCCESS;
}


/*
 * Position and size.
 */

RTDECL(int) RTFileSeek(RTFILE File, int64_t offSeek, unsigned uMethod, uint64_t *poffActual) RT_NOEXCEPT
{
    if (uMethod > RTFILE_SEEK_FROM_END)
        return VERR_INVALID_PARAMETER;
    if (!rtFileWinSetFilePointer(rtFileWinHandle(File), (uint64_t)offSeek, poffActual, g_adwSeekMethods[uMethod]))
        return rtFileWinLastErrorStatus();
    return VINF_SUCCESS;
}


RTDECL(int) RTFileGetSize(RTFILE File, uint64_t *pcbSize) RT_NOEXCEPT
{
    HANDLE const hFile = rtFileWinHandle(File);
    DWORD cbHigh = 0;
    SetLastError(NO_ERROR);
    DWORD const cbLow = GetFileSize(hFile, &cbHigh);
    if (cbLow != INVALID_FILE_SIZE || GetLastError() == NO_ERROR)
    {
        *pcbSize = RT_MAKE_U64(cbLow, cbHigh);
        return VINF_SUCCESS;
    }
    int const rc = rtFileWinLastErrorStatus();

    /* Perhaps a disk device: its geometry, refined by its length when the system tells that too. */
    DISK_GEOMETRY Geometry;
    DWORD         cbReturned = 0;
    if (   DeviceIoControl(hFile, IOCTL_DISK_GET_DRIVE_GEOMETRY, NULL, 0, &Geometry, sizeof(Geometry), &cbReturned, NULL)
        && (Geometry.MediaType == FixedMedia || Geometry.MediaType == RemovableMedia))
    {
        uint64_t cbDisk = (uint64_t)Geometry.Cylinders.QuadPart * Geometry.TracksPerCylinder
                        * Geometry.SectorsPerTrack * Geometry.BytesPerSector;
        GET_LENGTH_INFORMATION LengthInfo;
        if (DeviceIoControl(hFile, IOCTL_DISK_GET_LENGTH_INFO, NULL, 0, &LengthInfo, sizeof(LengthInfo), &cbReturned,
                            NULL))
            cbDisk = (uint64_t)LengthInfo.Length.QuadPart;
        *pcbSize = cbDisk;
        return VINF_SUCCESS;
    }
    return rc;
}


RTDECL(int) RTFileSetSize(RTFILE File, uint64_t cbSize) RT_NOEXCEPT
{
    HANDLE const hFile = rtFileWinHandle(File);
    uint64_t offCurrent = 0;
    if (!rtFileWinSetFilePointer(hFile, 0, &offCurrent, FILE_CURRENT))
        return rtFileWinLastErrorStatus();
    if (!rtFileWinSetFilePointer(hFile, cbSize, NULL, FILE_BEGIN))
        return rtFileWinLastErrorStatus();

    if (!SetEndOfFile(hFile))
    {
        DWORD const dwErr = GetLastError();
        rtFileWinSetFilePointer(hFile, offCurrent, NULL, FILE_BEGIN);
        return RTErrConvertFromWin32(dwErr);
    }

    if (rtFileWinSetFilePointer(hFile, offCurrent, NULL, FILE_BEGIN) || offCurrent > cbSize)
        return VINF_SUCCESS;
    DWORD const dwErr = GetLastError();
    rtFileWinSetFilePointer(hFile, offCurrent, NULL, FILE_BEGIN);
    return RTErrConvertFromWin32(dwErr);
}


RTDECL(int) RTFileGetMaxSizeEx(RTFILE File, PRTFOFF pcbMax) RT_NOEXCEPT
{
    RT_NOREF(File, pcbMax);
    return VERR_NOT_IMPLEMENTED;
}


RTDECL(int) RTFileFlush(RTFILE File) RT_NOEXCEPT
{
    if (!FlushFileBuffers(rtFileWinHandle(File)))
        return rtFileWinLastErrorStatus();
    return VINF_SUCCESS;
}


/*
 * Locking.
 */

RTDECL(int) RTFileLock(RTFILE File, unsigned fLock, int64_t offLock, uint64_t cbLock) RT_NOEXCEPT
{
    if (fLock & ~(RTFILE_LOCK_EXCLUSIVE | RTFILE_LOCK_BLOCKING))
        return VERR_INVALID_PARAMETER;
    DWORD fFlags = 0;
    if (fLock & RTFILE_LOCK_EXCLUSIVE)
        fFlags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (!(fLock & RTFILE_LOCK_BLOCKING))
        fFlags |= LOCKFILE_FAIL_IMMEDIATELY;

    OVERLAPPED Overlapped;
    memset(&Overlapped, 0, sizeof(Overlapped));
    Overlapped.Offset     = RT_LO_U32((uint64_t)offLock);
    Overlapped.OffsetHigh = RT_HI_U32((uint64_t)offLock);
    if (LockFileEx(rtFileWinHandle(File), fFlags, 0, RT_LO_U32(cbLock), RT_HI_U32(cbLock), &Overlapped))
        return VINF_SUCCESS;
    return rtFileWinLastErrorStatus();
}


RTDECL(int) RTFileChangeLock(RTFILE File, unsigned fLock, int64_t offLock, uint64_t cbLock) RT_NOEXCEPT
{
    if (fLock & ~(RTFILE_LOCK_EXCLUSIVE | RTFILE_LOCK_BLOCKING))
        return VERR_INVALID_PARAMETER;

    int rc = RTFileUnlock(File, offLock, cbLock);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTFileLock(File, fLock, offLock, cbLock);
    if (RT_SUCCESS(rc))
        return VINF_SUCCESS;

    /* Take the old kind of lock back. */
    rc = RTFileLock(File, fLock ^ RTFILE_LOCK_EXCLUSIVE, offLock, cbLock);
    return RT_SUCCESS(rc) ? VERR_FILE_LOCK_VIOLATION : VERR_FILE_LOCK_LOST;
}


RTDECL(int) RTFileUnlock(RTFILE File, int64_t offLock, uint64_t cbLock) RT_NOEXCEPT
{
    if (UnlockFile(rtFileWinHandle(File), RT_LO_U32((uint64_t)offLock), RT_HI_U32((uint64_t)offLock),
                   RT_LO_U32(cbLock), RT_HI_U32(cbLock)))
        return VINF_SUCCESS;
    return rtFileWinLastErrorStatus();
}
