/*
 * Virtual file system, the implementer's side: the operation tables an
 * implementation supplies (each part opens with a version word and closes
 * with an end marker of the same value), the constructors that make handles
 * over them, the locks that can serialise calls into an object, the parsed
 * path record that path walks use, and a few helpers for implementations.
 *
 * A constructor allocates the handle together with a zero-filled instance
 * block of the size the implementation asks for and hands it a pointer to
 * that block; every slot receives the instance pointer as its first
 * argument.  Close runs once, after the last reference is released.
 */
#ifndef NELK_VFSLOWLEVEL_H
#define NELK_VFSLOWLEVEL_H

#include <nelk/vfs.h>

RT_C_DECLS_BEGIN

/** @name Locks.
 * A lock is shared by reference among the objects that use it.  The special
 * values ask a constructor to create a lock of its own for the object.
 * @{ */
typedef struct RTVFSLOCKINTERNAL       *RTVFSLOCK;
typedef RTVFSLOCK                      *PRTVFSLOCK;
#define NIL_RTVFSLOCK                   ((RTVFSLOCK)~(uintptr_t)0)
/** Create a read/write semaphore lock. */
#define RTVFSLOCK_CREATE_RW             ((RTVFSLOCK)~(uintptr_t)1)
/** Create a fast mutex lock. */
#define RTVFSLOCK_CREATE_FASTMUTEX      ((RTVFSLOCK)~(uintptr_t)2)
/** Create a (recursive) mutex lock. */
#define RTVFSLOCK_CREATE_MUTEX          ((RTVFSLOCK)~(uintptr_t)3)

/** Lock kinds. */
typedef enum RTVFSLOCKTYPE
{
    RTVFSLOCKTYPE_INVALID = 0,
    RTVFSLOCKTYPE_RW,
    RTVFSLOCKTYPE_FASTMUTEX,
    RTVFSLOCKTYPE_MUTEX,
    RTVFSLOCKTYPE_END,
    RTVFSLOCKTYPE_32BIT_HACK = 0x7fffffff
} RTVFSLOCKTYPE;

RTDECL(uint32_t)    RTVfsLockRetain(RTVFSLOCK hLock) RT_NOEXCEPT;
RTDECL(uint32_t)    RTVfsLockRelease(RTVFSLOCK hLock) RT_NOEXCEPT;
RTDECL(void)        RTVfsLockAcquireReadSlow(RTVFSLOCK hLock) RT_NOEXCEPT;
RTDECL(void)        RTVfsLockReleaseReadSlow(RTVFSLOCK hLock) RT_NOEXCEPT;
RTDECL(void)        RTVfsLockAcquireWriteSlow(RTVFSLOCK hLock) RT_NOEXCEPT;
RTDECL(void)        RTVfsLockReleaseWriteSlow(RTVFSLOCK hLock) RT_NOEXCEPT;

/** Takes the lock for reading; nothing for NIL. */
DECLINLINE(void) RTVfsLockAcquireRead(RTVFSLOCK hLock)
{
    if (hLock != NIL_RTVFSLOCK)
        RTVfsLockAcquireReadSlow(hLock);
}

/** Gives up a read hold; nothing for NIL. */
DECLINLINE(void) RTVfsLockReleaseRead(RTVFSLOCK hLock)
{
    if (hLock != NIL_RTVFSLOCK)
        RTVfsLockReleaseReadSlow(hLock);
}

/** Takes the lock for writing; nothing for NIL. */
DECLINLINE(void) RTVfsLockAcquireWrite(RTVFSLOCK hLock)
{
    if (hLock != NIL_RTVFSLOCK)
        RTVfsLockAcquireWriteSlow(hLock);
}

/** Gives up a write hold; nothing for NIL. */
DECLINLINE(void) RTVfsLockReleaseWrite(RTVFSLOCK hLock)
{
    if (hLock != NIL_RTVFSLOCK)
        RTVfsLockReleaseWriteSlow(hLock);
}
/** @} */


/** @name Operation tables and their version words.
 * @{ */

/** The object part that every table begins with. */
typedef struct RTVFSOBJOPS
{
    /** RTVFSOBJOPS_VERSION. */
    uint32_t        uVersion;
    /** The kind of the objects this table serves. */
    RTVFSOBJTYPE    enmType;
    /** Name of the implementation, for diagnostics. */
    const char     *pszName;
    /** Frees everything the instance holds; runs once, after the last release. */
    DECLCALLBACKPTR(int, pfnClose)(void *pvThis);
    DECLCALLBACKPTR(int, pfnQueryInfo)(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr);
    /** RTVFSOBJOPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSOBJOPS;
typedef RTVFSOBJOPS const *PCRTVFSOBJOPS;
#define RTVFSOBJOPS_VERSION             UINT32_C(0x00011fff)

/** The part that changes an object's mode, times and owner. */
typedef struct RTVFSOBJSETOPS
{
    /** RTVFSOBJSETOPS_VERSION. */
    uint32_t        uVersion;
    /** Distance from this part back to the start of the enclosing table (negative). */
    int32_t         offObjOps;
    DECLCALLBACKPTR(int, pfnSetMode)(void *pvThis, RTFMODE fMode, RTFMODE fMask);
    DECLCALLBACKPTR(int, pfnSetTimes)(void *pvThis, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                      PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime);
    DECLCALLBACKPTR(int, pfnSetOwner)(void *pvThis, RTUID uid, RTGID gid);
    /** RTVFSOBJSETOPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSOBJSETOPS;
typedef RTVFSOBJSETOPS const *PCRTVFSOBJSETOPS;
#define RTVFSOBJSETOPS_VERSION          UINT32_C(0x00012fff)

/** A file system. */
typedef struct RTVFSOPS
{
    /** RTVFSOPS_VERSION. */
    uint32_t        uVersion;
    /** Feature flags (0). */
    uint32_t        fFeatures;
    const char     *pszName;
    /** Frees the instance; called when the last reference goes. */
    DECLCALLBACKPTR(void, pfnDestroy)(void *pvThis);
    DECLCALLBACKPTR(int, pfnOpenRoot)(void *pvThis, PRTVFSDIR phVfsDir);
    DECLCALLBACKPTR(int, pfnIsRangeInUse)(void *pvThis, uint64_t off, uint64_t cb, bool *pfUsed);
    /** RTVFSOPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSOPS;
typedef RTVFSOPS const *PCRTVFSOPS;
#define RTVFSOPS_VERSION                UINT32_C(0x00010fff)

/** An FS stream: named objects handed out one after another. */
typedef struct RTVFSFSSTREAMOPS
{
    /** Object part (kind RTVFSOBJTYPE_FS_STREAM). */
    RTVFSOBJOPS     Obj;
    /** RTVFSFSSTREAMOPS_VERSION. */
    uint32_t        uVersion;
    uint32_t        fReserved;
    /**
     * Hands out the next object: its name (heap string for RTStrFree), its
     * kind and a handle carrying its own reference, each only when asked for;
     * VERR_EOF at the end of the stream.
     */
    DECLCALLBACKPTR(int, pfnNext)(void *pvThis, char **ppszName, RTVFSOBJTYPE *penmType, PRTVFSOBJ phVfsObj);
    /** RTVFSFSSTREAMOPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSFSSTREAMOPS;
typedef RTVFSFSSTREAMOPS const *PCRTVFSFSSTREAMOPS;
#define RTVFSFSSTREAMOPS_VERSION        UINT32_C(0x00013fff)

/** A directory (only what a path walk needs). */
typedef struct RTVFSDIROPS
{
    /** Object part (kind RTVFSOBJTYPE_DIR). */
    RTVFSOBJOPS     Obj;
    /** RTVFSDIROPS_VERSION. */
    uint32_t        uVersion;
    uint32_t        fReserved;
    RTVFSOBJSETOPS  ObjSet;
    /**
     * Looks up one entry: a directory, a symbolic link or a mounted file
     * system, each output only when asked for (the others stay NIL);
     * VERR_PATH_NOT_FOUND when there is no such entry.
     */
    DECLCALLBACKPTR(int, pfnLookup)(void *pvThis, const char *pszEntry, PRTVFSDIR phVfsDir, PRTVFSSYMLINK phVfsSymlink,
                                    PRTVFS phVfsMounted);
    /** Opens (or creates, as the RTFILE_OPEN_ flags say) a file in the directory. */
    DECLCALLBACKPTR(int, pfnOpenFile)(void *pvThis, const char *pszFilename, uint32_t fOpen, PRTVFSFILE phVfsFile);
    /** RTVFSDIROPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSDIROPS;
typedef RTVFSDIROPS const *PCRTVFSDIROPS;
#define RTVFSDIROPS_VERSION             UINT32_C(0x00014fff)

/** A symbolic link. */
typedef struct RTVFSSYMLINKOPS
{
    /** Object part (kind RTVFSOBJTYPE_SYMLINK). */
    RTVFSOBJOPS     Obj;
    /** RTVFSSYMLINKOPS_VERSION. */
    uint32_t        uVersion;
    uint32_t        fReserved;
    RTVFSOBJSETOPS  ObjSet;
    /** Copies the link target as a terminated string. */
    DECLCALLBACKPTR(int, pfnRead)(void *pvThis, char *pszTarget, size_t cbTarget);
    /** RTVFSSYMLINKOPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSSYMLINKOPS;
typedef RTVFSSYMLINKOPS const *PCRTVFSSYMLINKOPS;
#define RTVFSSYMLINKOPS_VERSION         UINT32_C(0x00015fff)

/** An I/O stream (also the first part of a file table). */
typedef struct RTVFSIOSTREAMOPS
{
    /** Object part (kind RTVFSOBJTYPE_IO_STREAM, or RTVFSOBJTYPE_FILE inside a file table). */
    RTVFSOBJOPS     Obj;
    /** RTVFSIOSTREAMOPS_VERSION. */
    uint32_t        uVersion;
    /** RTVFSIOSTREAMOPS_FEAT_ flags. */
    uint32_t        fFeatures;
    /**
     * Reads at @a off (-1: the current position) into the buffer, which the
     * slot may advance.  With @a pcbRead the count may be short; the end is
     * VINF_EOF (count 0 when nothing was left).  Without it the whole request
     * is met or VERR_EOF returned.
     */
    DECLCALLBACKPTR(int, pfnRead)(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead);
    /** Writes at @a off (-1: the current position); without @a pcbWritten everything or a failure. */
    DECLCALLBACKPTR(int, pfnWrite)(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten);
    DECLCALLBACKPTR(int, pfnFlush)(void *pvThis);
    DECLCALLBACKPTR(int, pfnPollOne)(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                                     uint32_t *pfRetEvents);
    DECLCALLBACKPTR(int, pfnTell)(void *pvThis, PRTFOFF poffActual);
    /** Skips bytes forward; may be NULL (the dispatcher seeks or reads instead). */
    DECLCALLBACKPTR(int, pfnSkip)(void *pvThis, RTFOFF cb);
    /** Writes zero bytes; may be NULL (the dispatcher writes zeros itself). */
    DECLCALLBACKPTR(int, pfnZeroFill)(void *pvThis, RTFOFF cb);
    /** RTVFSIOSTREAMOPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSIOSTREAMOPS;
typedef RTVFSIOSTREAMOPS const *PCRTVFSIOSTREAMOPS;
#define RTVFSIOSTREAMOPS_VERSION        UINT32_C(0x00016fff)
/** Read and Write handle only the first segment; the dispatcher splits longer requests. */
#define RTVFSIOSTREAMOPS_FEAT_NO_SG     UINT32_C(0x00000001)

/** A file: an I/O stream that can be positioned and sized. */
typedef struct RTVFSFILEOPS
{
    /** I/O stream part (object kind RTVFSOBJTYPE_FILE). */
    RTVFSIOSTREAMOPS Stream;
    /** RTVFSFILEOPS_VERSION. */
    uint32_t        uVersion;
    uint32_t        fReserved;
    RTVFSOBJSETOPS  ObjSet;
    /** Moves the position (0 from the start, 1 from the current position, 2 from the end). */
    DECLCALLBACKPTR(int, pfnSeek)(void *pvThis, RTFOFF offSeek, unsigned uMethod, PRTFOFF poffActual);
    DECLCALLBACKPTR(int, pfnQuerySize)(void *pvThis, uint64_t *pcbFile);
    /** RTVFSFILEOPS_VERSION once more. */
    uintptr_t       uEndMarker;
} RTVFSFILEOPS;
typedef RTVFSFILEOPS const *PCRTVFSFILEOPS;
#define RTVFSFILEOPS_VERSION            UINT32_C(0x00017fff)
/** @} */


/** @name Constructors.
 * Each checks the table's own version word and end marker
 * (VERR_VERSION_MISMATCH), takes @a hVfs (or NIL) as the owning file system
 * and @a hLock as NIL (the file system's lock, if any), one of the
 * RTVFSLOCK_CREATE_ values or a lock to share, and hands out the handle and
 * the zero-filled instance block.
 * @{ */
RTDECL(int) RTVfsNewBaseObj(PCRTVFSOBJOPS pObjOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                            PRTVFSOBJ phVfsObj, void **ppvInstance) RT_NOEXCEPT;
RTDECL(int) RTVfsNew(PCRTVFSOPS pVfsOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                     PRTVFS phVfs, void **ppvInstance) RT_NOEXCEPT;
RTDECL(int) RTVfsNewFsStream(PCRTVFSFSSTREAMOPS pFsStreamOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                             PRTVFSFSSTREAM phVfsFss, void **ppvInstance) RT_NOEXCEPT;
RTDECL(int) RTVfsNewSymlink(PCRTVFSSYMLINKOPS pSymlinkOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                            PRTVFSSYMLINK phVfsSym, void **ppvInstance) RT_NOEXCEPT;
RTDECL(int) RTVfsNewIoStream(PCRTVFSIOSTREAMOPS pIoStreamOps, size_t cbInstance, uint32_t fOpen, RTVFS hVfs,
                             RTVFSLOCK hLock, PRTVFSIOSTREAM phVfsIos, void **ppvInstance) RT_NOEXCEPT;
RTDECL(int) RTVfsNewFile(PCRTVFSFILEOPS pFileOps, size_t cbInstance, uint32_t fOpen, RTVFS hVfs, RTVFSLOCK hLock,
                         PRTVFSFILE phVfsFile, void **ppvInstance) RT_NOEXCEPT;
/** @} */

/**
 * The instance block of an I/O stream made over exactly the table @a pIoStreamOps,
 * else NULL; no reference is taken.
 */
RTDECL(void *) RTVfsIoStreamToPrivate(RTVFSIOSTREAM hVfsIos, PCRTVFSIOSTREAMOPS pIoStreamOps) RT_NOEXCEPT;

/** A PollOne for implementations that have nothing to wait on: sleeps and reports no events. */
RTDECL(int) RTVfsUtilDummyPollOne(uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents) RT_NOEXCEPT;


/** @name Parsed paths.
 * An absolute, normalised path split into components, in one record of
 * fixed capacity.  The text always begins with '/', separates components by
 * single slashes and ends with two NUL bytes; the offset entry after the
 * last component holds the length + 1.
 * @{ */
typedef struct RTVFSPARSEDPATH
{
    /** Characters in the text, without the terminator. */
    uint16_t        cch;
    /** Number of components (0 for the root). */
    uint16_t        cComponents;
    /** The last text appended ended with a slash. */
    bool            fDirSlash;
    /** Offset of each component's first character in the text. */
    uint16_t        aoffComponents[4100 / 2 + 1];
    /** The text. */
    char            szPath[4100];
} RTVFSPARSEDPATH;
typedef RTVFSPARSEDPATH *PRTVFSPARSEDPATH;
typedef RTVFSPARSEDPATH const *PCRTVFSPARSEDPATH;

/** Parses @a pszPath, behind the absolute @a pszCwd when it is relative. */
RTDECL(int)  RTVfsParsePath(PRTVFSPARSEDPATH pPath, const char *pszPath, const char *pszCwd) RT_NOEXCEPT;
/**
 * Appends the relative @a pszPath, folding "." and "..".  @a piRestartComp
 * (optional) is kept at or below the last component (0 for the root).
 */
RTDECL(int)  RTVfsParsePathAppend(PRTVFSPARSEDPATH pPath, const char *pszPath, uint16_t *piRestartComp) RT_NOEXCEPT;
/** Allocates a record (temporary memory) and parses into it; freed with RTVfsParsePathFree. */
RTDECL(int)  RTVfsParsePathA(const char *pszPath, const char *pszCwd, PRTVFSPARSEDPATH *ppPath) RT_NOEXCEPT;
/** Frees a record from RTVfsParsePathA (NULL is ignored). */
RTDECL(void) RTVfsParsePathFree(PRTVFSPARSEDPATH pPath) RT_NOEXCEPT;
/** @} */

/** @name Chain element providers.
 * A provider registers a record that it owns and keeps alive while it is
 * registered; the registry links it into its list.  Names are unique.
 * @{ */
typedef struct RTVFSCHAINELEMENTREG const *PCRTVFSCHAINELEMENTREG;
/**
 * A provider's open operation for one object kind: makes the object of
 * @a pElement (element @a iElement of @a pSpec) over @a hPrevVfsObj, the
 * previous element's object (NIL for the first).  On failure @a poffArg
 * (optional) receives the index of the offending argument.
 */
typedef DECLCALLBACKPTR(int, PFNRTVFSCHAINOPEN)(PCRTVFSCHAINELEMENTREG pProviderReg, PCRTVFSCHAINSPEC pSpec,
                                                PCRTVFSCHAINELEMSPEC pElement, uint32_t iElement,
                                                RTVFSOBJ hPrevVfsObj, PRTVFSOBJ phVfsObj, uint32_t *poffArg);

/** A provider's registration record. */
typedef struct RTVFSCHAINELEMENTREG
{
    /** RTVFSCHAINELEMENTREG_VERSION. */
    uint32_t            uVersion;
    /** Must be 0. */
    uint32_t            fReserved;
    /** The provider name (required). */
    const char         *pszName;
    /** Links in the registry, owned by the registry while registered. */
    RTLISTNODE          ListEntry;
    /** @name The open operations by kind, each optional.
     * @{ */
    PFNRTVFSCHAINOPEN   pfnOpenVfs;
    PFNRTVFSCHAINOPEN   pfnOpenFsStream;
    PFNRTVFSCHAINOPEN   pfnOpenIoStream;
    PFNRTVFSCHAINOPEN   pfnOpenDir;
    PFNRTVFSCHAINOPEN   pfnOpenFile;
    PFNRTVFSCHAINOPEN   pfnOpenSymlink;
    /** @} */
    /** RTVFSCHAINELEMENTREG_VERSION once more. */
    uintptr_t           uEndMarker;
} RTVFSCHAINELEMENTREG;
typedef RTVFSCHAINELEMENTREG *PRTVFSCHAINELEMENTREG;

#define RTVFSCHAINELEMENTREG_VERSION    UINT32_C(0x00017fff)

/**
 * Registers a provider: VERR_INVALID_POINTER for a malformed record,
 * VERR_ALREADY_EXISTS when the name is taken.  @a fFromCtor: called from a
 * static initialiser, where the registry is used without its lock.
 */
RTDECL(int) RTVfsChainElementRegisterProvider(PRTVFSCHAINELEMENTREG pRegRec, bool fFromCtor) RT_NOEXCEPT;
/**
 * Removes a registered record (NULL succeeds); VERR_NOT_FOUND when it is not
 * in the registry.  @a fFromDtor: called from a static finaliser (no lock).
 */
RTDECL(int) RTVfsChainElementDeregisterProvider(PRTVFSCHAINELEMENTREG pRegRec, bool fFromDtor) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_VFSLOWLEVEL_H */
