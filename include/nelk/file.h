/*
 * Files: opening, closing and wrapping file handles, the 64-bit open flags
 * and the mode strings that produce them, and synchronous reads, writes,
 * positioning, sizes, flushing and byte-range locks.
 *
 * An RTFILE is the native file handle itself; NIL_RTFILE (-1) is none.
 * Transfers take an optional count pointer: without one the whole count must
 * move (VERR_EOF for reads, VERR_WRITE_ERROR for writes otherwise); with one
 * a short count is success.  A single transfer moves at most 4 GiB - 1 bytes.
 */
#ifndef NELK_FILE_H
#define NELK_FILE_H

#include <nelk/types.h>
#include <nelk/sg.h>
#include <nelk/fs.h>

RT_C_DECLS_BEGIN

/** @name Open flags (the 64-bit open word; only the low 32 bits are used).
 * @{ */
/** Data access field. */
#define RTFILE_OPEN_READ                    UINT64_C(0x00000001)
#define RTFILE_OPEN_WRITE                   UINT64_C(0x00000002)
#define RTFILE_OPEN_READ_WRITE              UINT64_C(0x00000003)
#define RTFILE_OPEN_ACCESS_MASK             UINT64_C(0x00000003)
/** Writes go to the end of the file. */
#define RTFILE_OPEN_APPEND                  UINT64_C(0x00000004)
/** Sharing field (0 means deny none). */
#define RTFILE_OPEN_DENY_READ               UINT64_C(0x00000010)
#define RTFILE_OPEN_DENY_WRITE              UINT64_C(0x00000020)
#define RTFILE_OPEN_DENY_READ_WRITE         UINT64_C(0x00000030)
#define RTFILE_OPEN_ALLOW_DELETE            UINT64_C(0x00000040)
#define RTFILE_OPEN_DENY_NONE               UINT64_C(0x00000080)
#define RTFILE_OPEN_DENY_MASK               UINT64_C(0x000000f0)
/** Action field (0 means open existing). */
#define RTFILE_OPEN_OPEN_CREATE             UINT64_C(0x00000100)
#define RTFILE_OPEN_CREATE                  UINT64_C(0x00000200)
#define RTFILE_OPEN_CREATE_REPLACE          UINT64_C(0x00000300)
#define RTFILE_OPEN_EXISTING                UINT64_C(0x00000700)
#define RTFILE_OPEN_ACTION_MASK             UINT64_C(0x00000700)
/** A file this open creates is marked not content-indexed. */
#define RTFILE_OPEN_NOT_CONTENT_INDEXED     UINT64_C(0x00000800)
/** Truncate an existing file to size 0 (needs write access). */
#define RTFILE_OPEN_TRUNCATE                UINT64_C(0x00001000)
/** Child processes inherit the handle. */
#define RTFILE_OPEN_INHERIT                 UINT64_C(0x00002000)
/** Writes go through the system cache to the medium. */
#define RTFILE_OPEN_WRITE_THROUGH           UINT64_C(0x00008000)
/** Attribute access field (0 follows the data access). */
#define RTFILE_OPEN_ATTR_READ               UINT64_C(0x00010000)
#define RTFILE_OPEN_ATTR_WRITE              UINT64_C(0x00020000)
#define RTFILE_OPEN_ATTR_READ_WRITE         UINT64_C(0x00030000)
#define RTFILE_OPEN_ATTR_MASK               UINT64_C(0x00030000)
/** The handle is opened for asynchronous I/O. */
#define RTFILE_OPEN_ASYNC_IO                UINT64_C(0x00040000)
/** Unbuffered I/O. */
#define RTFILE_OPEN_NO_CACHE                UINT64_C(0x00080000)
/** Unix permission bits of a created file, shifted left by this (accepted and ignored). */
#define RTFILE_OPEN_CREATE_MODE_SHIFT       20
/** @} */

/** @name Seek methods.
 * @{ */
#define RTFILE_SEEK_FROM_START              0
#define RTFILE_SEEK_FROM_CURRENT            1
#define RTFILE_SEEK_FROM_END                2
/** @} */

/** @name Lock flags.
 * @{ */
/** Exclusive lock (else shared). */
#define RTFILE_LOCK_EXCLUSIVE               0x1U
/** Wait until the lock is granted (else fail at once). */
#define RTFILE_LOCK_BLOCKING                0x2U
/** @} */

/** Opens or creates the file named by the UTF-8 path. */
RTDECL(int)      RTFileOpen(PRTFILE pFile, const char *pszFilename, uint64_t fOpen) RT_NOEXCEPT;
/** Opens a file whose name is formatted (at most 4098 bytes). */
RTDECL(int)      RTFileOpenF(PRTFILE pFile, uint64_t fOpen, const char *pszFilenameFmt, ...) RT_NOEXCEPT;
/** RTFileOpenF with an argument list. */
RTDECL(int)      RTFileOpenV(PRTFILE pFile, uint64_t fOpen, const char *pszFilenameFmt, va_list va) RT_NOEXCEPT;
/** Opens the null device with access 1 (read), 2 (write) or 3 (both). */
RTDECL(int)      RTFileOpenBitBucket(PRTFILE phFile, uint64_t fAccess) RT_NOEXCEPT;
/** Closes a file; NIL_RTFILE succeeds. */
RTDECL(int)      RTFileClose(RTFILE File) RT_NOEXCEPT;
/** Wraps a native handle (VERR_INVALID_HANDLE, after storing it, for -1). */
RTDECL(int)      RTFileFromNative(PRTFILE pFile, intptr_t uNative) RT_NOEXCEPT;
/** The native handle of a file. */
RTDECL(intptr_t) RTFileToNative(RTFILE File) RT_NOEXCEPT;
/** Tells whether the handle is a usable file handle. */
RTDECL(bool)     RTFileIsValid(RTFILE File) RT_NOEXCEPT;
/**
 * Sets the flags every later open of an access kind (1 read, 2 write, 3 both)
 * adds (@a fSet) and removes (@a fMask); only RTFILE_OPEN_WRITE_THROUGH may appear.
 */
RTDECL(int)      RTFileSetForceFlags(unsigned fOpenForAccess, unsigned fSet, unsigned fMask) RT_NOEXCEPT;
/** Turns a C-library fopen mode ("r", "w+b", "a", "c", "x", ...) into open flags. */
RTDECL(int)      RTFileModeToFlags(const char *pszMode, uint64_t *pfMode) RT_NOEXCEPT;
/**
 * Turns an access string ("r", "w", "rw", "r+", ...) and a disposition
 * ("ca", "ce", "oc", "oa", "oe", "ot") into open flags; @a pszSharing may be
 * NULL and is not used.
 */
RTDECL(int)      RTFileModeToFlagsEx(const char *pszAccess, const char *pszDisposition, const char *pszSharing,
                                     uint64_t *pfMode) RT_NOEXCEPT;

/** Reads at the current position. */
RTDECL(int)      RTFileRead(RTFILE File, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
/** Writes at the current position. */
RTDECL(int)      RTFileWrite(RTFILE File, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT;
/** Seeks to @a off from the start and reads; the position is left after the transfer. */
RTDECL(int)      RTFileReadAt(RTFILE File, RTFOFF off, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
/** Seeks to @a off from the start and writes; the position is left after the transfer. */
RTDECL(int)      RTFileWriteAt(RTFILE File, RTFOFF off, const void *pvBuf, size_t cbToWrite,
                               size_t *pcbWritten) RT_NOEXCEPT;
/** Reads @a cbToRead bytes at @a off into the segments of a scatter/gather cursor. */
RTDECL(int)      RTFileSgReadAt(RTFILE File, RTFOFF off, PRTSGBUF pSgBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
/** Writes @a cbToWrite bytes at @a off from the segments of a scatter/gather cursor. */
RTDECL(int)      RTFileSgWriteAt(RTFILE File, RTFOFF off, PRTSGBUF pSgBuf, size_t cbToWrite,
                                 size_t *pcbWritten) RT_NOEXCEPT;
/** Moves the position by @a offSeek from the start, current position or end (RTFILE_SEEK_*). */
RTDECL(int)      RTFileSeek(RTFILE File, int64_t offSeek, unsigned uMethod, uint64_t *poffActual) RT_NOEXCEPT;
/** The current position, or UINT64_MAX when it cannot be read. */
RTDECL(uint64_t) RTFileTell(RTFILE File) RT_NOEXCEPT;
/** The file's size (a disk's size for a disk device). */
RTDECL(int)      RTFileGetSize(RTFILE File, uint64_t *pcbSize) RT_NOEXCEPT;
/** Sets the file's size; the position is kept. */
RTDECL(int)      RTFileSetSize(RTFILE File, uint64_t cbSize) RT_NOEXCEPT;
/** The largest size the file may have: -1 on this platform. */
RTDECL(RTFOFF)   RTFileGetMaxSize(RTFILE File) RT_NOEXCEPT;
/** The largest size the file may have: VERR_NOT_IMPLEMENTED on this platform. */
RTDECL(int)      RTFileGetMaxSizeEx(RTFILE File, PRTFOFF pcbMax) RT_NOEXCEPT;
/** Flushes the file's buffers to the device. */
RTDECL(int)      RTFileFlush(RTFILE File) RT_NOEXCEPT;
/** Locks a byte range (RTFILE_LOCK_*). */
RTDECL(int)      RTFileLock(RTFILE File, unsigned fLock, int64_t offLock, uint64_t cbLock) RT_NOEXCEPT;
/** Replaces the lock on a byte range by one of another kind. */
RTDECL(int)      RTFileChangeLock(RTFILE File, unsigned fLock, int64_t offLock, uint64_t cbLock) RT_NOEXCEPT;
/** Unlocks exactly a range locked before. */
RTDECL(int)      RTFileUnlock(RTFILE File, int64_t offLock, uint64_t cbLock) RT_NOEXCEPT;

/** RTFileRename, RTFileMove: replace an existing target. */
#define RTFILEMOVE_F_REPLACE                0x1U

/** Deletes a file. */
RTDECL(int)      RTFileDelete(const char *pszFilename) RT_NOEXCEPT;
/** Renames a regular file (flags: RTFILEMOVE_F_REPLACE); a directory source is VERR_IS_A_DIRECTORY. */
RTDECL(int)      RTFileRename(const char *pszSrc, const char *pszDst, unsigned fRename) RT_NOEXCEPT;
/** Moves a regular file, also to another volume (flags: RTFILEMOVE_F_REPLACE). */
RTDECL(int)      RTFileMove(const char *pszSrc, const char *pszDst, unsigned fMove) RT_NOEXCEPT;

/** Object information of an open file (console and device handles report size 0 and the device attribute). */
RTDECL(int)      RTFileQueryInfo(RTFILE hFile, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) RT_NOEXCEPT;
/** Sets the given times of an open file (NULL: unchanged; the change time is not used). */
RTDECL(int)      RTFileSetTimes(RTFILE hFile, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT;
/** Sets the attributes of an open file from a mode (completed first; it must be typed). */
RTDECL(int)      RTFileSetMode(RTFILE hFile, RTFMODE fMode) RT_NOEXCEPT;
/** Whether the path names a regular file (links followed). */
RTDECL(bool)     RTFileExists(const char *pszPath) RT_NOEXCEPT;
/** Whether the path names a directory (links followed). */
RTDECL(bool)     RTDirExists(const char *pszPath) RT_NOEXCEPT;
/** Volume sizes through an open file: VERR_NOT_SUPPORTED on this platform. */
RTDECL(int)      RTFileQueryFsSizes(RTFILE hFile, PRTFOFF pcbTotal, RTFOFF *pcbFree, uint32_t *pcbBlock,
                                    uint32_t *pcbSector) RT_NOEXCEPT;
/** Preallocation: VERR_NOT_SUPPORTED on this platform (flags 0 or 1). */
RTDECL(int)      RTFileSetAllocationSize(RTFILE hFile, uint64_t cbSize, uint32_t fFlags) RT_NOEXCEPT;

/** @name Copying and comparing whole files.
 * @{ */
/** RTFileCopyEx: open the source deny-none instead of deny-write. */
#define RTFILECOPY_FLAGS_NO_SRC_DENY_WRITE      UINT32_C(0x00000001)
/** RTFileCopyEx: create the destination deny-none instead of deny-write. */
#define RTFILECOPY_FLAGS_NO_DST_DENY_WRITE      UINT32_C(0x00000002)
/** RTFileCompareEx: open the first (second) file deny-none instead of deny-write. */
#define RTFILECOMP_FLAGS_NO_DENY_WRITE_FILE1    UINT32_C(0x00000001)
#define RTFILECOMP_FLAGS_NO_DENY_WRITE_FILE2    UINT32_C(0x00000002)

/** Copies a whole file between handles (the source position is restored); the callback gets percentages. */
RTDECL(int)  RTFileCopyByHandlesEx(RTFILE FileSrc, RTFILE FileDst, PFNRTPROGRESS pfnProgress, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTFileCopyByHandles(RTFILE FileSrc, RTFILE FileDst) RT_NOEXCEPT;
/** Copies a file to a new file (the destination must not exist). */
RTDECL(int)  RTFileCopyEx(const char *pszSrc, const char *pszDst, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                          void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTFileCopy(const char *pszSrc, const char *pszDst) RT_NOEXCEPT;
/** VINF_SUCCESS when equal, VERR_NOT_EQUAL when the sizes or the bytes differ. */
RTDECL(int)  RTFileCompareByHandlesEx(RTFILE hFile1, RTFILE hFile2, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                                      void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTFileCompareByHandles(RTFILE hFile1, RTFILE hFile2) RT_NOEXCEPT;
RTDECL(int)  RTFileCompareEx(const char *pszFile1, const char *pszFile2, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                             void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTFileCompare(const char *pszFile1, const char *pszFile2) RT_NOEXCEPT;
/** @} */

/** @name Whole-file reading (free the buffer with RTFileReadAllFree).
 * @{ */
/** Reads up to @a cbMax bytes from @a off; @a fFlags may hold only the deny field of the open flags. */
RTDECL(int)  RTFileReadAllByHandleEx(RTFILE File, RTFOFF off, RTFOFF cbMax, uint32_t fFlags, void **ppvFile,
                                     size_t *pcbFile) RT_NOEXCEPT;
RTDECL(int)  RTFileReadAllByHandle(RTFILE File, void **ppvFile, size_t *pcbFile) RT_NOEXCEPT;
RTDECL(int)  RTFileReadAllEx(const char *pszFilename, RTFOFF off, RTFOFF cbMax, uint32_t fFlags, void **ppvFile,
                             size_t *pcbFile) RT_NOEXCEPT;
RTDECL(int)  RTFileReadAll(const char *pszFilename, void **ppvFile, size_t *pcbFile) RT_NOEXCEPT;
RTDECL(void) RTFileReadAllFree(void *pvFile, size_t cbFile) RT_NOEXCEPT;
/** The size of a regular file by path (links followed). */
RTDECL(int)  RTFileQuerySize(const char *pszPath, uint64_t *pcbFile) RT_NOEXCEPT;
/** @} */

/** @name Temporary files (names from templates: a run of 'X' replaced by random characters).
 * @{ */
RTDECL(int)  RTFileCreateTemp(char *pszTemplate, RTFMODE fMode) RT_NOEXCEPT;
/** VERR_NOT_SUPPORTED on this platform, after emptying the template. */
RTDECL(int)  RTFileCreateTempSecure(char *pszTemplate) RT_NOEXCEPT;
/** Creates and opens "NELK-XXXXXXXXXXXX.tmp" in the temporary directory (fOpen must create new and write). */
RTDECL(int)  RTFileOpenTemp(PRTFILE pFile, char *pszFilename, size_t cbFilename, uint64_t fOpen) RT_NOEXCEPT;
/** @} */

/** @name Asynchronous file I/O (files opened with RTFILE_OPEN_ASYNC_IO).
 * A request is prepared for a read or write at an offset, submitted to a
 * context in a batch, and collected by a wait on the context.
 * @{ */
typedef struct RTFILEAIOREQINTERNAL    *RTFILEAIOREQ;
typedef RTFILEAIOREQ                   *PRTFILEAIOREQ;
#define NIL_RTFILEAIOREQ                ((RTFILEAIOREQ)0)
typedef struct RTFILEAIOCTXINTERNAL    *RTFILEAIOCTX;
typedef RTFILEAIOCTX                   *PRTFILEAIOCTX;
#define NIL_RTFILEAIOCTX                ((RTFILEAIOCTX)0)

/** What the system allows: outstanding requests (UINT32_MAX: no limit) and buffer alignment (0: none). */
typedef struct RTFILEAIOLIMITS
{
    uint32_t    cReqsOutstandingMax;
    uint32_t    cbBufferAlignment;
} RTFILEAIOLIMITS;
typedef RTFILEAIOLIMITS *PRTFILEAIOLIMITS;

/** Context creation flag: a wait may block although no request is outstanding. */
#define RTFILEAIOCTX_FLAGS_WAIT_WITHOUT_PENDING_REQUESTS  UINT32_C(0x00000001)
#define RTFILEAIOCTX_FLAGS_VALID_MASK                     UINT32_C(0x00000001)
/** The maximum request count of a context without a limit. */
#define RTFILEAIO_UNLIMITED_REQS                          UINT32_MAX

RTDECL(int)      RTFileAioGetLimits(PRTFILEAIOLIMITS pAioLimits) RT_NOEXCEPT;
RTDECL(int)      RTFileAioReqCreate(PRTFILEAIOREQ phReq) RT_NOEXCEPT;
RTDECL(int)      RTFileAioReqDestroy(RTFILEAIOREQ hReq) RT_NOEXCEPT;
RTDECL(int)      RTFileAioReqPrepareRead(RTFILEAIOREQ hReq, RTFILE hFile, RTFOFF off, void *pvBuf, size_t cbRead,
                                         void *pvUser) RT_NOEXCEPT;
RTDECL(int)      RTFileAioReqPrepareWrite(RTFILEAIOREQ hReq, RTFILE hFile, RTFOFF off, void const *pvBuf,
                                          size_t cbWrite, void *pvUser) RT_NOEXCEPT;
/** VERR_NOT_SUPPORTED on this platform (after the handle checks). */
RTDECL(int)      RTFileAioReqPrepareFlush(RTFILEAIOREQ hReq, RTFILE hFile, void *pvUser) RT_NOEXCEPT;
RTDECL(void *)   RTFileAioReqGetUser(RTFILEAIOREQ hReq) RT_NOEXCEPT;
RTDECL(int)      RTFileAioReqCancel(RTFILEAIOREQ hReq) RT_NOEXCEPT;
RTDECL(int)      RTFileAioReqGetRC(RTFILEAIOREQ hReq, size_t *pcbTransferred) RT_NOEXCEPT;
RTDECL(int)      RTFileAioCtxCreate(PRTFILEAIOCTX phAioCtx, uint32_t cAioReqsMax, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)      RTFileAioCtxDestroy(RTFILEAIOCTX hAioCtx) RT_NOEXCEPT;
RTDECL(uint32_t) RTFileAioCtxGetMaxReqCount(RTFILEAIOCTX hAioCtx) RT_NOEXCEPT;
RTDECL(int)      RTFileAioCtxAssociateWithFile(RTFILEAIOCTX hAioCtx, RTFILE hFile) RT_NOEXCEPT;
RTDECL(int)      RTFileAioCtxSubmit(RTFILEAIOCTX hAioCtx, PRTFILEAIOREQ pahReqs, size_t cReqs) RT_NOEXCEPT;
RTDECL(int)      RTFileAioCtxWait(RTFILEAIOCTX hAioCtx, size_t cMinReqs, RTMSINTERVAL cMillies, PRTFILEAIOREQ pahReqs,
                                  size_t cReqs, uint32_t *pcReqs) RT_NOEXCEPT;
RTDECL(int)      RTFileAioCtxWakeup(RTFILEAIOCTX hAioCtx) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_FILE_H */
