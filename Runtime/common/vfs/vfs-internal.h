/*
 * Internal interface of the virtual file system core: the handle records
 * with their live and dead magics, the lock record, the handle checks the
 * dispatchers share, the directory constructor the path walk's tests use,
 * and the rewriting of a parsed path at a symbolic link.
 *
 * One allocation holds a handle record (with the core embedded) and, at the
 * next 16-byte boundary, the implementation's instance block.
 */
#ifndef RT_COMMON_VFS_VFS_INTERNAL_H
#define RT_COMMON_VFS_VFS_INTERNAL_H

#include <nelk/vfslowlevel.h>
#include <nelk/semaphore.h>

RT_C_DECLS_BEGIN

/** @name Magics (live / dead).
 * @{ */
#define RTVFSOBJ_MAGIC              UINT32_C(0x18990614)
#define RTVFSOBJ_MAGIC_DEAD         UINT32_C(0x19720416)
#define RTVFS_MAGIC                 UINT32_C(0x19220416)
#define RTVFS_MAGIC_DEAD            UINT32_C(0x19951022)
#define RTVFSFSSTREAM_MAGIC         UINT32_C(0x19511208)
#define RTVFSFSSTREAM_MAGIC_DEAD    UINT32_C(0xe6aeedf7)
#define RTVFSDIR_MAGIC              UINT32_C(0x19201008)
#define RTVFSDIR_MAGIC_DEAD         UINT32_C(0x19860211)
#define RTVFSSYMLINK_MAGIC          UINT32_C(0x18960924)
#define RTVFSSYMLINK_MAGIC_DEAD     UINT32_C(0x19401221)
#define RTVFSIOSTREAM_MAGIC         UINT32_C(0x18990721)
#define RTVFSIOSTREAM_MAGIC_DEAD    UINT32_C(0x19610702)
#define RTVFSFILE_MAGIC             UINT32_C(0x18120207)
#define RTVFSFILE_MAGIC_DEAD        UINT32_C(0x18700609)
/** @} */

/** The open flags every FS stream carries (read, default sharing and action). */
#define RTVFSFSSTREAM_OPEN_FLAGS    UINT32_C(0x781)

/** A lock shared by reference. */
typedef struct RTVFSLOCKINTERNAL
{
    uint32_t volatile   cRefs;
    RTVFSLOCKTYPE       enmType;
    union
    {
        void           *pv;
        RTSEMRW         hSemRW;
        RTSEMFASTMUTEX  hFastMtx;
        RTSEMMUTEX      hMtx;
    } u;
} RTVFSLOCKINTERNAL;

/** The core every handle holds (a base-object handle points at it). */
typedef struct RTVFSOBJINTERNAL
{
    uint32_t volatile   uMagic;
    uint32_t volatile   cRefs;
    void               *pvThis;
    PCRTVFSOBJOPS       pOps;
    RTVFSLOCK           hLock;
    RTVFS               hVfs;
} RTVFSOBJINTERNAL;

typedef struct RTVFSINTERNAL
{
    uint32_t volatile   uMagic;
    PCRTVFSOPS          pOps;
    RTVFSOBJINTERNAL    Base;
} RTVFSINTERNAL;

typedef struct RTVFSFSSTREAMINTERNAL
{
    uint32_t volatile   uMagic;
    uint32_t            fFlags;
    PCRTVFSFSSTREAMOPS  pOps;
    RTVFSOBJINTERNAL    Base;
} RTVFSFSSTREAMINTERNAL;

typedef struct RTVFSDIRINTERNAL
{
    uint32_t volatile   uMagic;
    PCRTVFSDIROPS       pOps;
    RTVFSOBJINTERNAL    Base;
} RTVFSDIRINTERNAL;

typedef struct RTVFSSYMLINKINTERNAL
{
    uint32_t volatile   uMagic;
    PCRTVFSSYMLINKOPS   pOps;
    RTVFSOBJINTERNAL    Base;
} RTVFSSYMLINKINTERNAL;

typedef struct RTVFSIOSTREAMINTERNAL
{
    uint32_t volatile   uMagic;
    uint32_t            fFlags;
    PCRTVFSIOSTREAMOPS  pOps;
    RTVFSOBJINTERNAL    Base;
} RTVFSIOSTREAMINTERNAL;

typedef struct RTVFSFILEINTERNAL
{
    uint32_t volatile   uMagic;
    PCRTVFSFILEOPS      pOps;
    /** The I/O stream view; its ops pointer is the same table. */
    RTVFSIOSTREAMINTERNAL Stream;
} RTVFSFILEINTERNAL;

/** Reads a magic field (relaxed atomic: a dying object may be marked meanwhile). */
DECLINLINE(uint32_t) rtVfsMagic(uint32_t const volatile *puMagic)
{
    return __atomic_load_n(puMagic, __ATOMIC_RELAXED);
}

/** @name Handle checks: the pointer test and the live magic.
 * @{ */
DECLINLINE(bool) rtVfsObjIsValid(RTVFSOBJ hVfsObj)
{
    return RT_VALID_PTR(hVfsObj) && rtVfsMagic(&hVfsObj->uMagic) == RTVFSOBJ_MAGIC;
}

DECLINLINE(bool) rtVfsIsValid(RTVFS hVfs)
{
    return RT_VALID_PTR(hVfs) && rtVfsMagic(&hVfs->uMagic) == RTVFS_MAGIC;
}

DECLINLINE(bool) rtVfsFsStrmIsValid(RTVFSFSSTREAM hVfsFss)
{
    return RT_VALID_PTR(hVfsFss) && rtVfsMagic(&hVfsFss->uMagic) == RTVFSFSSTREAM_MAGIC;
}

DECLINLINE(bool) rtVfsDirIsValid(RTVFSDIR hVfsDir)
{
    return RT_VALID_PTR(hVfsDir) && rtVfsMagic(&hVfsDir->uMagic) == RTVFSDIR_MAGIC;
}

DECLINLINE(bool) rtVfsSymlinkIsValid(RTVFSSYMLINK hVfsSym)
{
    return RT_VALID_PTR(hVfsSym) && rtVfsMagic(&hVfsSym->uMagic) == RTVFSSYMLINK_MAGIC;
}

DECLINLINE(bool) rtVfsIoStrmIsValid(RTVFSIOSTREAM hVfsIos)
{
    return RT_VALID_PTR(hVfsIos) && rtVfsMagic(&hVfsIos->uMagic) == RTVFSIOSTREAM_MAGIC;
}

DECLINLINE(bool) rtVfsFileIsValid(RTVFSFILE hVfsFile)
{
    return RT_VALID_PTR(hVfsFile) && rtVfsMagic(&hVfsFile->uMagic) == RTVFSFILE_MAGIC;
}
/** @} */

/** @name Scatter/gather segments from a cursor's position on.
 * @{ */
/** Segments left from the cursor's current one (0 at the end). */
DECLINLINE(uint32_t) rtVfsSgBufSegmentsLeft(PCRTSGBUF pSgBuf)
{
    return pSgBuf->idxSeg < pSgBuf->cSegs ? pSgBuf->cSegs - pSgBuf->idxSeg : 0;
}

/** Segment @a i counted from the cursor; segment 0 starts where the cursor stands. */
DECLINLINE(RTSGSEG) rtVfsSgBufSegment(PCRTSGBUF pSgBuf, uint32_t i)
{
    RTSGSEG Seg;
    if (i == 0)
    {
        Seg.pvSeg = pSgBuf->pvSegCur;
        Seg.cbSeg = pSgBuf->cbSegLeft;
    }
    else
        Seg = pSgBuf->paSegs[pSgBuf->idxSeg + i];
    return Seg;
}
/** @} */

/**
 * Makes a directory handle over @a pDirOps (version RTVFSDIROPS_VERSION),
 * as the other constructors do.  File-system implementations hand out
 * directories from OpenRoot and Lookup.
 */
DECLHIDDEN(int) rtVfsNewDir(PCRTVFSDIROPS pDirOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                            PRTVFSDIR phVfsDir, void **ppvInstance) RT_NOEXCEPT;

/**
 * Rewrites @a pPath at component *@a piComponent, which is the symbolic link
 * @a hVfsSymlink, with the link's target.  On return *@a piComponent is the
 * component the walk goes on with: unchanged when the components before it
 * are, 0 (or lower) when the walk must start again at the root.
 */
DECLHIDDEN(int) rtVfsParsedPathFollowSymlink(PRTVFSPARSEDPATH pPath, uint16_t *piComponent,
                                             RTVFSSYMLINK hVfsSymlink) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_COMMON_VFS_VFS_INTERNAL_H */
