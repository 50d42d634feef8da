/*
 * Virtual file system: the object handles (base objects, file systems, FS
 * streams, directories, symbolic links, I/O streams and files), their
 * reference counting and conversions, and the operations every caller uses
 * on them: information queries, FS stream iteration, symbolic links, byte
 * stream and file reads, writes and positioning, the stream pump, and
 * opening a file by path inside a file system.
 *
 * Every handle is a reference on one object; Retain and Release return the
 * new count (UINT32_MAX for an invalid handle, 0 for releasing NIL).  The
 * views of one object (a file and its I/O stream, any kind and its base
 * object) share one count.  Reads and writes take an optional out count:
 * without one the whole request must be met (VERR_EOF at the end), with one
 * the end is VINF_EOF with the bytes delivered.  An offset of -1 means the
 * current position; poll events are the RTPOLL_EVT_ bits.  The interface for implementations (operation tables
 * and constructors) is in nelk/vfslowlevel.h.
 */
#ifndef NELK_VFS_H
#define NELK_VFS_H

#include <nelk/types.h>
#include <nelk/fs.h>
#include <nelk/sg.h>
#include <nelk/poll.h>

RT_C_DECLS_BEGIN

/** @name Handles (NIL is all ones).
 * @{ */
typedef struct RTVFSINTERNAL           *RTVFS;
typedef RTVFS                          *PRTVFS;
#define NIL_RTVFS                       ((RTVFS)~(uintptr_t)0)
typedef struct RTVFSOBJINTERNAL        *RTVFSOBJ;
typedef RTVFSOBJ                       *PRTVFSOBJ;
#define NIL_RTVFSOBJ                    ((RTVFSOBJ)~(uintptr_t)0)
typedef struct RTVFSFSSTREAMINTERNAL   *RTVFSFSSTREAM;
typedef RTVFSFSSTREAM                  *PRTVFSFSSTREAM;
#define NIL_RTVFSFSSTREAM               ((RTVFSFSSTREAM)~(uintptr_t)0)
typedef struct RTVFSDIRINTERNAL        *RTVFSDIR;
typedef RTVFSDIR                       *PRTVFSDIR;
#define NIL_RTVFSDIR                    ((RTVFSDIR)~(uintptr_t)0)
typedef struct RTVFSSYMLINKINTERNAL    *RTVFSSYMLINK;
typedef RTVFSSYMLINK                   *PRTVFSSYMLINK;
#define NIL_RTVFSSYMLINK                ((RTVFSSYMLINK)~(uintptr_t)0)
typedef struct RTVFSIOSTREAMINTERNAL   *RTVFSIOSTREAM;
typedef RTVFSIOSTREAM                  *PRTVFSIOSTREAM;
#define NIL_RTVFSIOSTREAM               ((RTVFSIOSTREAM)~(uintptr_t)0)
typedef struct RTVFSFILEINTERNAL       *RTVFSFILE;
typedef RTVFSFILE                      *PRTVFSFILE;
#define NIL_RTVFSFILE                   ((RTVFSFILE)~(uintptr_t)0)
/** @} */

/** Object kinds. */
typedef enum RTVFSOBJTYPE
{
    RTVFSOBJTYPE_INVALID = 0,
    RTVFSOBJTYPE_BASE,
    RTVFSOBJTYPE_VFS,
    RTVFSOBJTYPE_FS_STREAM,
    RTVFSOBJTYPE_IO_STREAM,
    RTVFSOBJTYPE_DIR,
    RTVFSOBJTYPE_FILE,
    RTVFSOBJTYPE_SYMLINK,
    RTVFSOBJTYPE_END,
    RTVFSOBJTYPE_32BIT_HACK = 0x7fffffff
} RTVFSOBJTYPE;
typedef RTVFSOBJTYPE *PRTVFSOBJTYPE;

/** @name Base objects and conversions.
 * The conversions return a new reference, or NIL (nothing taken) for NIL,
 * an invalid handle or an object of another kind.
 * @{ */
RTDECL(uint32_t)        RTVfsObjRetain(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(uint32_t)        RTVfsObjRelease(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(int)             RTVfsObjQueryInfo(RTVFSOBJ hVfsObj, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT;
RTDECL(RTVFS)           RTVfsObjToVfs(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(RTVFSFSSTREAM)   RTVfsObjToFsStream(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(RTVFSDIR)        RTVfsObjToDir(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(RTVFSIOSTREAM)   RTVfsObjToIoStream(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(RTVFSFILE)       RTVfsObjToFile(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(RTVFSSYMLINK)    RTVfsObjToSymlink(RTVFSOBJ hVfsObj) RT_NOEXCEPT;
RTDECL(RTVFSOBJ)        RTVfsObjFromVfs(RTVFS hVfs) RT_NOEXCEPT;
RTDECL(RTVFSOBJ)        RTVfsObjFromFsStream(RTVFSFSSTREAM hVfsFss) RT_NOEXCEPT;
RTDECL(RTVFSOBJ)        RTVfsObjFromDir(RTVFSDIR hVfsDir) RT_NOEXCEPT;
RTDECL(RTVFSOBJ)        RTVfsObjFromIoStream(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
RTDECL(RTVFSOBJ)        RTVfsObjFromFile(RTVFSFILE hVfsFile) RT_NOEXCEPT;
RTDECL(RTVFSOBJ)        RTVfsObjFromSymlink(RTVFSSYMLINK hVfsSym) RT_NOEXCEPT;
/** @} */

/** @name File systems.
 * @{ */
RTDECL(uint32_t)        RTVfsRetain(RTVFS hVfs) RT_NOEXCEPT;
RTDECL(uint32_t)        RTVfsRelease(RTVFS hVfs) RT_NOEXCEPT;
/** Asks whether the file system uses a byte range of what lies under it. */
RTDECL(int)             RTVfsIsRangeInUse(RTVFS hVfs, uint64_t off, uint64_t cb, bool *pfUsed) RT_NOEXCEPT;
/** @} */

/** @name FS streams.
 * @{ */
RTDECL(uint32_t)        RTVfsFsStrmRetain(RTVFSFSSTREAM hVfsFss) RT_NOEXCEPT;
RTDECL(uint32_t)        RTVfsFsStrmRelease(RTVFSFSSTREAM hVfsFss) RT_NOEXCEPT;
RTDECL(int)             RTVfsFsStrmQueryInfo(RTVFSFSSTREAM hVfsFss, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT;
/**
 * The next object of the stream: its name (freed with RTStrFree), kind and
 * handle, each optional; VERR_EOF at the end.
 */
RTDECL(int)             RTVfsFsStrmNext(RTVFSFSSTREAM hVfsFss, char **ppszName, RTVFSOBJTYPE *penmType,
                                        PRTVFSOBJ phVfsObj) RT_NOEXCEPT;
/** @} */

/** @name Directories.
 * @{ */
RTDECL(uint32_t)        RTVfsDirRetain(RTVFSDIR hVfsDir) RT_NOEXCEPT;
RTDECL(uint32_t)        RTVfsDirRelease(RTVFSDIR hVfsDir) RT_NOEXCEPT;
/** @} */

/** @name Symbolic links.
 * @{ */
RTDECL(uint32_t)        RTVfsSymlinkRetain(RTVFSSYMLINK hVfsSym) RT_NOEXCEPT;
RTDECL(uint32_t)        RTVfsSymlinkRelease(RTVFSSYMLINK hVfsSym) RT_NOEXCEPT;
RTDECL(int)             RTVfsSymlinkQueryInfo(RTVFSSYMLINK hVfsSym, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT;
RTDECL(int)             RTVfsSymlinkSetMode(RTVFSSYMLINK hVfsSym, RTFMODE fMode, RTFMODE fMask) RT_NOEXCEPT;
RTDECL(int)             RTVfsSymlinkSetTimes(RTVFSSYMLINK hVfsSym, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                             PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT;
RTDECL(int)             RTVfsSymlinkSetOwner(RTVFSSYMLINK hVfsSym, RTUID uid, RTGID gid) RT_NOEXCEPT;
/** Copies the link target as a terminated string. */
RTDECL(int)             RTVfsSymlinkRead(RTVFSSYMLINK hVfsSym, char *pszTarget, size_t cbTarget) RT_NOEXCEPT;
/** @} */

/** @name I/O streams.
 * @{ */
RTDECL(uint32_t)        RTVfsIoStrmRetain(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
RTDECL(uint32_t)        RTVfsIoStrmRelease(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
/** The enclosing file of a stream that is a file's view, else NIL. */
RTDECL(RTVFSFILE)       RTVfsIoStrmToFile(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmQueryInfo(RTVFSIOSTREAM hVfsIos, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmRead(RTVFSIOSTREAM hVfsIos, void *pvBuf, size_t cbToRead, bool fBlocking,
                                        size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmReadAt(RTVFSIOSTREAM hVfsIos, RTFOFF off, void *pvBuf, size_t cbToRead, bool fBlocking,
                                          size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmWrite(RTVFSIOSTREAM hVfsIos, const void *pvBuf, size_t cbToWrite, bool fBlocking,
                                         size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmWriteAt(RTVFSIOSTREAM hVfsIos, RTFOFF off, const void *pvBuf, size_t cbToWrite,
                                           bool fBlocking, size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmSgRead(RTVFSIOSTREAM hVfsIos, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking,
                                          size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmSgWrite(RTVFSIOSTREAM hVfsIos, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking,
                                           size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmFlush(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmPoll(RTVFSIOSTREAM hVfsIos, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                                        uint32_t *pfRetEvents) RT_NOEXCEPT;
/** The current position, or a negative status (-1 for an invalid handle). */
RTDECL(RTFOFF)          RTVfsIoStrmTell(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmSkip(RTVFSIOSTREAM hVfsIos, RTFOFF cb) RT_NOEXCEPT;
RTDECL(int)             RTVfsIoStrmZeroFill(RTVFSIOSTREAM hVfsIos, RTFOFF cb) RT_NOEXCEPT;
/** True when a read would find the end of the stream. */
RTDECL(bool)            RTVfsIoStrmIsAtEnd(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT;
/** @} */

/** @name Files (reads and writes always block).
 * @{ */
RTDECL(uint32_t)        RTVfsFileRetain(RTVFSFILE hVfsFile) RT_NOEXCEPT;
RTDECL(uint32_t)        RTVfsFileRelease(RTVFSFILE hVfsFile) RT_NOEXCEPT;
/** The file's I/O stream view (a new reference), else NIL. */
RTDECL(RTVFSIOSTREAM)   RTVfsFileToIoStream(RTVFSFILE hVfsFile) RT_NOEXCEPT;
RTDECL(int)             RTVfsFileQueryInfo(RTVFSFILE hVfsFile, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT;
RTDECL(int)             RTVfsFileRead(RTVFSFILE hVfsFile, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)             RTVfsFileReadAt(RTVFSFILE hVfsFile, RTFOFF off, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)             RTVfsFileWrite(RTVFSFILE hVfsFile, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)             RTVfsFileWriteAt(RTVFSFILE hVfsFile, RTFOFF off, const void *pvBuf, size_t cbToWrite,
                                         size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)             RTVfsFileFlush(RTVFSFILE hVfsFile) RT_NOEXCEPT;
RTDECL(int)             RTVfsFilePoll(RTVFSFILE hVfsFile, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                                      uint32_t *pfRetEvents) RT_NOEXCEPT;
/** The current position, or a negative status (VERR_INVALID_HANDLE for an invalid handle). */
RTDECL(RTFOFF)          RTVfsFileTell(RTVFSFILE hVfsFile) RT_NOEXCEPT;
/** Moves the position (method RTFILE_SEEK_FROM_START, _CURRENT or _END); the new position is optional. */
RTDECL(int)             RTVfsFileSeek(RTVFSFILE hVfsFile, RTFOFF offSeek, uint32_t uMethod, uint64_t *poffActual) RT_NOEXCEPT;
RTDECL(int)             RTVfsFileGetSize(RTVFSFILE hVfsFile, uint64_t *pcbSize) RT_NOEXCEPT;
/** Opens a file by its path inside a file system (with the RTFILE_OPEN_ flags). */
RTDECL(int)             RTVfsFileOpen(RTVFS hVfs, const char *pszFilename, uint64_t fOpen, PRTVFSFILE phVfsFile) RT_NOEXCEPT;
/** @} */

/** @name Native files, pipes and standard handles as VFS objects.
 * Open flags are the RTFILE_OPEN_ flags; without @a fLeaveOpen the native
 * object is closed when the VFS object goes.
 * @{ */
/** Wraps an open file (open flags 0: read and write). */
RTDECL(int)             RTVfsFileFromRTFile(RTFILE hFile, uint64_t fOpen, bool fLeaveOpen, PRTVFSFILE phVfsFile) RT_NOEXCEPT;
/** Wraps an open file and hands out its I/O stream view. */
RTDECL(int)             RTVfsIoStrmFromRTFile(RTFILE hFile, uint64_t fOpen, bool fLeaveOpen,
                                              PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT;
/** Opens a file by native path and wraps it. */
RTDECL(int)             RTVfsFileOpenNormal(const char *pszFilename, uint64_t fOpen, PRTVFSFILE phVfsFile) RT_NOEXCEPT;
/** Opens a file by native path and hands out the stream view of the wrapper. */
RTDECL(int)             RTVfsIoStrmOpenNormal(const char *pszFilename, uint64_t fOpen, PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT;
/** Wraps a pipe end; a read end gives a read-only stream, a write end a write-only one. */
RTDECL(int)             RTVfsIoStrmFromRTPipe(RTPIPE hPipe, bool fLeaveOpen, PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT;
/** Wraps the process's standard input, output or error (a file or a pipe). */
RTDECL(int)             RTVfsIoStrmFromStdHandle(RTHANDLESTD enmStdHandle, uint64_t fOpen, bool fLeaveOpen,
                                                 PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT;
/** @} */

/** @name Memory files.
 * Files whose contents live on the heap, sparse: zero runs written into
 * unallocated space take no memory.
 * @{ */
/** A scratch memory file (read and write), filled from @a hVfsIos unless that is NIL; the position is left at the end. */
RTDECL(int)             RTVfsMemFileCreate(RTVFSIOSTREAM hVfsIos, int64_t cbEstimate, PRTVFSFILE phVfsFile) RT_NOEXCEPT;
/** A memory file holding a copy of the buffer, positioned at 0; it is always writable. */
RTDECL(int)             RTVfsFileFromBuffer(uint32_t fFlags, void const *pvBuf, size_t cbBuf, PRTVFSFILE phVfsFile) RT_NOEXCEPT;
/** The stream view of RTVfsFileFromBuffer. */
RTDECL(int)             RTVfsIoStrmFromBuffer(uint32_t fFlags, void const *pvBuf, size_t cbBuf,
                                              PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT;
/** Reads the rest of @a hVfsIos into a memory file with the stream's information, positioned at 0. */
RTDECL(int)             RTVfsMemorizeIoStreamAsFile(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, PRTVFSFILE phVfsFile) RT_NOEXCEPT;

/**
 * A read-only stream over @a hVfsIos served by a worker thread reading ahead
 * into @a cBuffers buffers (0: 4) of @a cbBuffer bytes (0: 256 KiB in all).
 * Over a file's stream view the result is a file's view too.  @a fFlags must be 0.
 */
RTDECL(int)             RTVfsCreateReadAheadForIoStream(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, uint32_t cBuffers,
                                                        uint32_t cbBuffer, PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT;
/** The same over a file; the result can also seek and report the size. */
RTDECL(int)             RTVfsCreateReadAheadForFile(RTVFSFILE hVfsFile, uint32_t fFlags, uint32_t cBuffers,
                                                    uint32_t cbBuffer, PRTVFSFILE phVfsFile) RT_NOEXCEPT;
/** @} */

/** @name Utilities.
 * @{ */
/**
 * Reads the rest of the stream into one heap buffer, terminated by a NUL
 * that the size does not count; free it with RTVfsIoStrmReadAllFree.  On
 * failure the outs are NULL and 0.
 */
RTDECL(int)             RTVfsIoStrmReadAll(RTVFSIOSTREAM hVfsIos, void **ppvBuf, size_t *pcbBuf) RT_NOEXCEPT;
/** Frees a buffer of RTVfsIoStrmReadAll (NULL is ignored). */
RTDECL(void)            RTVfsIoStrmReadAllFree(void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
/** @name RTVfsIoStrmValidateUtf8Encoding flags.
 * @{ */
/** The code point 0 is refused. */
#define RTVFS_VALIDATE_UTF8_NO_NULL         UINT32_C(0x00000001)
/** Code points above 0x10FFFF are refused. */
#define RTVFS_VALIDATE_UTF8_BY_RTC_3629     UINT32_C(0x00000002)
/** @} */
/**
 * Checks that the rest of the stream is UTF-8: VERR_INVALID_UTF8_ENCODING
 * for a bad sequence or refused code point, whose stream offset (from where
 * the check began) goes to @a poffError when given.
 */
RTDECL(int)             RTVfsIoStrmValidateUtf8Encoding(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, PRTFOFF poffError) RT_NOEXCEPT;
/** Copies @a hVfsIosSrc into @a hVfsIosDst until the source ends, then flushes the destination. */
RTDECL(int)             RTVfsUtilPumpIoStreams(RTVFSIOSTREAM hVfsIosSrc, RTVFSIOSTREAM hVfsIosDst, size_t cbBufHint) RT_NOEXCEPT;
/** @} */

/** @name Chain specifications.
 * A chain specification is a text that begins with ":nelkvfs:" and names a
 * pipeline of VFS objects made by named providers, for instance
 * ":nelkvfs:file(stdfile,/tmp/a.gz)|ios(gunzip)".  Each element is an
 * optional operator ('|' pipes the previous object in, '>' marks the one
 * driving element), a kind keyword (base, vfs, fss, ios, dir, file, sym),
 * and in parentheses the provider name followed by comma-separated
 * arguments.  A backslash escapes '(', ')', ',' and itself.
 * @{ */
/** The prefix that makes a text a chain specification. */
#define RTVFSCHAIN_SPEC_PREFIX          ":nelkvfs:"

/** How an element takes the previous element's object. */
typedef enum RTVFSCHAINACTION
{
    RTVFSCHAINACTION_INVALID = 0,
    /** The first element, written without an operator. */
    RTVFSCHAINACTION_NONE,
    /** '|': the previous object is piped in. */
    RTVFSCHAINACTION_PIPE,
    /** '>': the element drives the chain (at most one per specification). */
    RTVFSCHAINACTION_DRIVING,
    RTVFSCHAINACTION_END,
    RTVFSCHAINACTION_32BIT_HACK = 0x7fffffff
} RTVFSCHAINACTION;

/** One element of a parsed specification. */
typedef struct RTVFSCHAINELEMSPEC
{
    /** The provider name as written, escapes removed (heap string). */
    char               *pszProvider;
    /** The kind of the previous element's object; RTVFSOBJTYPE_INVALID for the first. */
    RTVFSOBJTYPE        enmTypeIn;
    /** The kind named by the element's keyword. */
    RTVFSOBJTYPE        enmType;
    /** RTVFSCHAINACTION. */
    RTVFSCHAINACTION    enmAction;
    /** Number of arguments. */
    uint32_t            cArgs;
    /** The arguments (heap strings, escapes removed), followed by a NULL entry. */
    char              **papszArgs;
} RTVFSCHAINELEMSPEC;
typedef RTVFSCHAINELEMSPEC *PRTVFSCHAINELEMSPEC;
typedef RTVFSCHAINELEMSPEC const *PCRTVFSCHAINELEMSPEC;

/** A parsed specification (heap record of RTVfsChainSpecParse). */
typedef struct RTVFSCHAINSPEC
{
    /** Index of the element introduced by '>', or -1. */
    int32_t             iActionElement;
    /** Number of elements. */
    uint32_t            cElements;
    /** The elements. */
    PRTVFSCHAINELEMSPEC paElements;
} RTVFSCHAINSPEC;
typedef RTVFSCHAINSPEC *PRTVFSCHAINSPEC;
typedef RTVFSCHAINSPEC const *PCRTVFSCHAINSPEC;

/** @name RTVfsChainSpecParse flags.
 * @{ */
/** Accepted; it does not change how the text is parsed. */
#define RTVFSCHAIN_PF_NO_REAL_ACTION            UINT32_C(0x00000001)
/** The first element may have any action, not only the leading one. */
#define RTVFSCHAIN_PF_LEADING_ACTION_OPTIONAL   UINT32_C(0x00000002)
/** The text may end with an operator of any kind. */
#define RTVFSCHAIN_PF_TRAILING_ACTION_OPTIONAL  UINT32_C(0x00000004)
#define RTVFSCHAIN_PF_VALID_MASK                UINT32_C(0x00000007)
/** @} */

/**
 * Parses a chain specification into a heap record (freed with
 * RTVfsChainSpecFree).  @a enmLeadingAction is the action the first element
 * must have; @a enmTrailingAction the operator that may end the text without
 * a following element.  On failure @a ppszError (optional) points at the
 * place in the text where parsing stopped.
 */
RTDECL(int)  RTVfsChainSpecParse(const char *pszSpec, uint32_t fFlags, RTVFSCHAINACTION enmLeadingAction,
                                 RTVFSCHAINACTION enmTrailingAction, PRTVFSCHAINSPEC *ppSpec,
                                 const char **ppszError) RT_NOEXCEPT;
/** Frees a parsed specification (NULL is ignored). */
RTDECL(void) RTVfsChainSpecFree(PRTVFSCHAINSPEC pSpec) RT_NOEXCEPT;
/** True when the text begins with the chain prefix (false for NULL). */
RTDECL(bool) RTVfsChainIsSpec(const char *pszSpec) RT_NOEXCEPT;
/**
 * Opens a plain path as a native file (RTFILE_OPEN_ flags) or a chain
 * specification.  Chains are parsed but not built: a valid specification
 * answers VERR_NOT_IMPLEMENTED, an invalid one its parse status with the
 * place in @a ppszError (optional).
 */
RTDECL(int)  RTVfsChainOpenFile(const char *pszSpec, uint64_t fOpen, PRTVFSFILE phVfsFile,
                                const char **ppszError) RT_NOEXCEPT;
/** The same, handing out an I/O stream (a native file's stream view). */
RTDECL(int)  RTVfsChainOpenIoStream(const char *pszSpec, uint64_t fOpen, PRTVFSIOSTREAM phVfsIos,
                                    const char **ppszError) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_VFS_H */
