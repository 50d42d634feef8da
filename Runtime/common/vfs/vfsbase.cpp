/*
 * The VFS object model: the constructors of every handle kind over an
 * implementation's operation table, the locks objects may share, reference
 * counting with the destruction path, the conversions between handle kinds
 * and views, and the object-level operations of the kinds that are not byte
 * streams (information queries, FS stream Next, symbolic links, range
 * queries), plus the PollOne helper for implementations with nothing to wait on.
 *
 * An object is one zero-filled allocation: the handle record (the core
 * embedded in it) and, at the next 16-byte boundary, the instance block.
 * Reference counts live in the core, so all views of an object share one;
 * they change only atomically.  The last Release marks every magic of the
 * object dead under its lock, then calls Close outside the lock.
 */
#include "vfs-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "r3/fs-internal.h"

#include <cstring>


/*********************************************************************************************************************************
*   Locks                                                                                                                        *
*********************************************************************************************************************************/

/** The lock record behind a handle with a known kind, else NULL. */
static RTVFSLOCKINTERNAL *rtVfsLockValid(RTVFSLOCK hLock)
{
    // The pointer test has to come first, because the kind check below already reads the record.
    if (!RT_VALID_PTR(hLock))
        return NULL;
    // Only kinds strictly between the INVALID and END markers pass. RTVfsLockRelease stores
    // INVALID in a record just before freeing it.
    if (hLock->enmType <= RTVFSLOCKTYPE_INVALID || hLock->enmType >= RTVFSLOCKTYPE_END)
        return NULL;
    return hLock;
}

// Adds one reference and returns the new count; UINT32_MAX reports a handle that fails
// rtVfsLockValid. Each successful call must be paired with one RTVfsLockRelease.
RTDECL(uint32_t) RTVfsLockRetain(RTVFSLOCK hLock) RT_NOEXCEPT
{
    RTVFSLOCKINTERNAL *pThis = rtVfsLockValid(hLock);
    if (!pThis)
        return UINT32_MAX;
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
}

// Drops one reference and returns what is left. Releasing NIL does nothing and gives 0, while an
// invalid handle gives UINT32_MAX. The caller that brings the count to 0 destroys the semaphore,
// so nobody may hold or wait on the lock at that moment.
RTDECL(uint32_t) RTVfsLockRelease(RTVFSLOCK hLock) RT_NOEXCEPT
{
    if (hLock == NIL_RTVFSLOCK)
        return 0;
    RTVFSLOCKINTERNAL *pThis = rtVfsLockValid(hLock);
    if (!pThis)
        return UINT32_MAX;
    // The decision to destroy rests on the value returned by this one atomic step. Reading the
    // count again afterwards could let two threads both see 0, or neither.
    uint32_t const cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
    {
        // The kind selects which member of the union holds the semaphore, so it must still be
        // intact here and is overwritten only after the switch.
        switch (pThis->enmType)
        {
            case RTVFSLOCKTYPE_RW:          RTSemRWDestroy(pThis->u.hSemRW); break;
            case RTVFSLOCKTYPE_FASTMUTEX:   RTSemFastMutexDestroy(pThis->u.hFastMtx); break;
            case RTVFSLOCKTYPE_MUTEX:       RTSemMutexDestroy(pThis->u.hMtx); break;
            default: break;
        }
        pThis->u.pv    = NULL;
        pThis->enmType = RTVFSLOCKTYPE_INVALID;
        RTMemFree(pThis);
    }
    return cRefs;
}

/** Creates a lock record of @a enmType with one reference. */
static int rtVfsLockCreate(RTVFSLOCKTYPE enmType, RTVFSLOCK *phLock)
{
    // This allocation is not asked to be zeroed, so every field is set by hand below.
    RTVFSLOCKINTERNAL *pThis = (RTVFSLOCKINTERNAL *)RTMemAllocTag(sizeof(*pThis), RTMEM_TAG);
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->cRefs   = 1;
    pThis->enmType = enmType;
    pThis->u.pv    = NULL;
    int rc;
    switch (enmType)
    {
        case RTVFSLOCKTYPE_RW:          rc = RTSemRWCreate(&pThis->u.hSemRW); break;
        case RTVFSLOCKTYPE_FASTMUTEX:   rc = RTSemFastMutexCreate(&pThis->u.hFastMtx); break;
        // Any kind other than RW and FASTMUTEX ends up as a plain mutex. The one caller,
        // rtVfsObjInitCore, passes only RW, FASTMUTEX or MUTEX; a new lock kind needs its own case
        // here and in each of the switches above and below.
        default:                        rc = RTSemMutexCreate(&pThis->u.hMtx); break;
    }
    if (RT_FAILURE(rc))
    {
        // No semaphore exists at this point, so the record is freed directly instead of going
        // through RTVfsLockRelease, which would try to destroy one.
        RTMemFree(pThis);
        return rc;
    }
    *phLock = pThis;
    return VINF_SUCCESS;
}

// Takes the lock for shared access. Only the RW kind lets several readers in together; the two
// mutex kinds have no shared mode, so there readers exclude one another as well. The handle is
// dereferenced at once, so it must be a real lock record and not NIL. The wait has no time limit
// and no status is returned.
RTDECL(void) RTVfsLockAcquireReadSlow(RTVFSLOCK hLock) RT_NOEXCEPT
{
    switch (hLock->enmType)
    {
        case RTVFSLOCKTYPE_RW:          RTSemRWRequestRead(hLock->u.hSemRW, RT_INDEFINITE_WAIT); break;
        case RTVFSLOCKTYPE_FASTMUTEX:   RTSemFastMutexRequest(hLock->u.hFastMtx); break;
        case RTVFSLOCKTYPE_MUTEX:       RTSemMutexRequest(hLock->u.hMtx, RT_INDEFINITE_WAIT); break;
        default: break;
    }
}

// Undoes RTVfsLockAcquireReadSlow. For the RW kind the read and write releases are different
// calls, so a read acquire must be paired with this function and not with the write release, even
// though the two would be interchangeable for the mutex kinds.
RTDECL(void) RTVfsLockReleaseReadSlow(RTVFSLOCK hLock) RT_NOEXCEPT
{
    switch (hLock->enmType)
    {
        case RTVFSLOCKTYPE_RW:          RTSemRWReleaseRead(hLock->u.hSemRW); break;
        case RTVFSLOCKTYPE_FASTMUTEX:   RTSemFastMutexRelease(hLock->u.hFastMtx); break;
        case RTVFSLOCKTYPE_MUTEX:       RTSemMutexRelease(hLock->u.hMtx); break;
        default: break;
    }
}

// Takes the lock for exclusive access. For the mutex kinds this is the same request as for
// reading. As with reading, the handle must be a real lock record, and the semaphore's status is
// dropped.
RTDECL(void) RTVfsLockAcquireWriteSlow(RTVFSLOCK hLock) RT_NOEXCEPT
{
    switch (hLock->enmType)
    {
        case RTVFSLOCKTYPE_RW:          RTSemRWRequestWrite(hLock->u.hSemRW, RT_INDEFINITE_WAIT); break;
        case RTVFSLOCKTYPE_FASTMUTEX:   RTSemFastMutexRequest(hLock->u.hFastMtx); break;
        case RTVFSLOCKTYPE_MUTEX:       RTSemMutexRequest(hLock->u.hMtx, RT_INDEFINITE_WAIT); break;
        default: break;
    }
}

// Undoes RTVfsLockAcquireWriteSlow; the same thread must not have switched to the read variant in
// between, since an RW semaphore tracks the two modes apart.
RTDECL(void) RTVfsLockReleaseWriteSlow(RTVFSLOCK hLock) RT_NOEXCEPT
{
    switch (hLock->enmType)
    {
        case RTVFSLOCKTYPE_RW:          RTSemRWReleaseWrite(hLock->u.hSemRW); break;
        case RTVFSLOCKTYPE_FASTMUTEX:   RTSemFastMutexRelease(hLock->u.hFastMtx); break;
        case RTVFSLOCKTYPE_MUTEX:       RTSemMutexRelease(hLock->u.hMtx); break;
        default: break;
    }
}


/*********************************************************************************************************************************
*   Construction                                                                                                                 *
*********************************************************************************************************************************/

/** A table part's version word and its pointer-sized end marker both equal @a uVersion. */
static bool rtVfsOpsVersionOk(uint32_t uVersion, uintptr_t uEndMarker, uint32_t uExpected)
{
    // The version is expected both at the start and at the end of the table, as g_rtVfsVfsCoreOps
    // shows. If an initialiser has one entry too few or too many, the last value no longer lands
    // on the end marker and the table is refused, even when its first word is right.
    return uVersion == uExpected && uEndMarker == (uintptr_t)uExpected;
}

/** Resolves the lock argument and fills the core; takes the lock and VFS references. */
static int rtVfsObjInitCore(RTVFSOBJINTERNAL *pObj, PCRTVFSOBJOPS pObjOps, RTVFS hVfs, RTVFSLOCK hLock, void *pvThis)
{
    // With no lock argument the object shares the lock of its VFS, if it has a VFS and that VFS
    // has a lock. Otherwise it stays NIL and the object runs without one.
    if (hLock == NIL_RTVFSLOCK)
    {
        if (hVfs != NIL_RTVFS)
        {
            hLock = hVfs->Base.hLock;
            // An inherited lock gets its own reference, because rtVfsObjDestroy gives one back for
            // every object that has a lock. Without it, destroying a child would take away the
            // reference the VFS holds.
            if (hLock != NIL_RTVFSLOCK && (!rtVfsLockValid(hLock) || RTVfsLockRetain(hLock) == UINT32_MAX))
                return VERR_INVALID_HANDLE;
        }
    }
    else if (hLock == RTVFSLOCK_CREATE_RW || hLock == RTVFSLOCK_CREATE_FASTMUTEX || hLock == RTVFSLOCK_CREATE_MUTEX)
    {
        // The creation constants are requests and not pointers. They must be recognised before the
        // last branch, which treats the argument as a lock record and would dereference it.
        RTVFSLOCKTYPE const enmType = hLock == RTVFSLOCK_CREATE_RW        ? RTVFSLOCKTYPE_RW
                                    : hLock == RTVFSLOCK_CREATE_FASTMUTEX ? RTVFSLOCKTYPE_FASTMUTEX
                                    :                                       RTVFSLOCKTYPE_MUTEX;
        // The new lock starts with one reference, and that reference passes to the object, so no
        // further retain is needed on this path.
        int rc = rtVfsLockCreate(enmType, &hLock);
        if (RT_FAILURE(rc))
            return rc;
    }
    else
    {
        RTVFSLOCKINTERNAL *pLock = rtVfsLockValid(hLock);
        // A count of 0 means the record is already on its way to being destroyed, and raising it
        // again would not stop that, so such a lock is refused.
        if (!pLock || __atomic_load_n(&pLock->cRefs, __ATOMIC_RELAXED) == 0)
            return VERR_INVALID_HANDLE;
        // The caller keeps its own reference to a lock it passes in; this one belongs to the
        // object.
        RTVfsLockRetain(hLock);
    }

    // From here on nothing can fail. Every error return lies above, before a reference is kept,
    // which is why rtVfsNewObject can clean up after a failure with a plain free.
    pObj->uMagic = RTVFSOBJ_MAGIC;
    pObj->cRefs  = 1;
    pObj->pvThis = pvThis;
    pObj->pOps   = pObjOps;
    pObj->hLock  = hLock;
    pObj->hVfs   = hVfs;
    // The new object keeps its VFS alive until rtVfsObjDestroy calls RTVfsRelease. The count is
    // raised directly because rtVfsNewObject has already validated the handle.
    if (hVfs != NIL_RTVFS)
        __atomic_add_fetch(&hVfs->Base.cRefs, 1, __ATOMIC_SEQ_CST);
    return VINF_SUCCESS;
}

/**
 * The steps every constructor shares after its table check: the VFS check,
 * the one allocation of @a cbHandle bytes (the core at @a offCore) plus the
 * instance block, and the core.
 */
static int rtVfsNewObject(size_t cbHandle, size_t offCore, size_t cbInstance, PCRTVFSOBJOPS pObjOps, RTVFS hVfs,
                          RTVFSLOCK hLock, void **ppvHandle, void **ppvInstance)
{
    // This check must precede rtVfsObjInitCore, which reads the lock out of the VFS record without
    // testing the handle again.
    if (hVfs != NIL_RTVFS && !rtVfsIsValid(hVfs))
        return VERR_INVALID_HANDLE;

    // The header size is rounded up so that the instance block starts on a 16-byte boundary. For
    // example, a 40-byte handle record and a 20-byte instance give 48 + 32 = 80 bytes, with the
    // instance at offset 48. rtVfsVfsCoreClose repeats this rounding to find its way back, so the
    // two must change together.
    size_t const cbHdr = RT_ALIGN_Z(cbHandle, 16);
    // Rounding up and adding the header could wrap around for a huge instance size and yield a
    // small allocation. Refusing anything above half the address range rules that out.
    if (cbInstance > SIZE_MAX / 2)
        return VERR_NO_MEMORY;
    // Because the memory is zeroed, an instance block starts out as all zero bytes, and the outer
    // magics stay zero until the calling constructor fills them in.
    uint8_t *pbAlloc = (uint8_t *)RTMemAllocZTag(cbHdr + RT_ALIGN_Z(cbInstance, 16), RTMEM_TAG);
    if (!pbAlloc)
        return VERR_NO_MEMORY;

    void *pvThis = pbAlloc + cbHdr;
    int rc = rtVfsObjInitCore((RTVFSOBJINTERNAL *)(pbAlloc + offCore), pObjOps, hVfs, hLock, pvThis);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pbAlloc);
        return rc;
    }
    *ppvHandle   = pbAlloc;
    *ppvInstance = pvThis;
    return VINF_SUCCESS;
}

// Creates an object whose handle record is the bare core, hence the core offset of 0. The table's
// kind must not be one that has an outer record, such as FILE or DIR: rtVfsObjDestroy and the
// conversions derive the outer record from the kind alone and would step back from the core to a
// record that does not exist.
RTDECL(int) RTVfsNewBaseObj(PCRTVFSOBJOPS pObjOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                            PRTVFSOBJ phVfsObj, void **ppvInstance) RT_NOEXCEPT
{
    if (!rtVfsOpsVersionOk(pObjOps->uVersion, pObjOps->uEndMarker, RTVFSOBJOPS_VERSION))
        return VERR_VERSION_MISMATCH;
    void *pvHandle;
    int rc = rtVfsNewObject(sizeof(RTVFSOBJINTERNAL), 0, cbInstance, pObjOps, hVfs, hLock, &pvHandle, ppvInstance);
    if (RT_SUCCESS(rc))
        *phVfsObj = (RTVFSOBJINTERNAL *)pvHandle;
    return rc;
}


/** Close of a VFS core: the VFS table's Destroy (the handle record sits right before the instance). */
static int rtVfsVfsCoreClose(void *pvThis)
{
    // Only the instance pointer arrives here, so the record is found by going back over the
    // rounded header size that rtVfsNewObject put in front of the instance.
    RTVFSINTERNAL *pThis = (RTVFSINTERNAL *)((uint8_t *)pvThis - RT_ALIGN_Z(sizeof(RTVFSINTERNAL), 16));
    // Destroy has its result ignored here, so closing a file system always reports success to
    // rtVfsObjDestroy.
    pThis->pOps->pfnDestroy(pvThis);
    return VINF_SUCCESS;
}

/** A file system has no object information of its own. */
static int rtVfsVfsCoreQueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    (void)pvThis; (void)pObjInfo; (void)enmAddAttr;
    // RTVfsObjQueryInfo on the base object of a VFS therefore fails with this status and leaves
    // the caller's info structure untouched.
    return VERR_NOT_SUPPORTED;
}

/** The object table of every VFS core. */
static const RTVFSOBJOPS g_rtVfsVfsCoreOps =
{
    RTVFSOBJOPS_VERSION,
    RTVFSOBJTYPE_VFS,
    "vfs",
    rtVfsVfsCoreClose,
    rtVfsVfsCoreQueryInfo,
    RTVFSOBJOPS_VERSION
};

// Creates a file system object. Unlike the tables of the other kinds, the VFS table is not used to
// supply the object part: the core gets the shared g_rtVfsVfsCoreOps, and its Close forwards to
// pfnDestroy in the table stored in the record. The hVfs argument is an optional parent file
// system, which is kept referenced and may lend its lock.
RTDECL(int) RTVfsNew(PCRTVFSOPS pVfsOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                     PRTVFS phVfs, void **ppvInstance) RT_NOEXCEPT
{
    if (!rtVfsOpsVersionOk(pVfsOps->uVersion, pVfsOps->uEndMarker, RTVFSOPS_VERSION))
        return VERR_VERSION_MISMATCH;
    void *pvHandle;
    int rc = rtVfsNewObject(sizeof(RTVFSINTERNAL), RT_UOFFSETOF(RTVFSINTERNAL, Base), cbInstance, &g_rtVfsVfsCoreOps,
                            hVfs, hLock, &pvHandle, ppvInstance);
    if (RT_SUCCESS(rc))
    {
        RTVFSINTERNAL *pThis = (RTVFSINTERNAL *)pvHandle;
        // The outer record is completed before the handle is handed out, since the magic is what
        // later calls test to accept it.
        pThis->uMagic = RTVFS_MAGIC;
        pThis->pOps   = pVfsOps;
        *phVfs = pThis;
    }
    return rc;
}

// Creates an FS stream. Its core uses the Obj part inside the stream's own table, so the table
// must outlive the object: only pointers into it are stored.
RTDECL(int) RTVfsNewFsStream(PCRTVFSFSSTREAMOPS pFsStreamOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                             PRTVFSFSSTREAM phVfsFss, void **ppvInstance) RT_NOEXCEPT
{
    if (!rtVfsOpsVersionOk(pFsStreamOps->uVersion, pFsStreamOps->uEndMarker, RTVFSFSSTREAMOPS_VERSION))
        return VERR_VERSION_MISMATCH;
    void *pvHandle;
    int rc = rtVfsNewObject(sizeof(RTVFSFSSTREAMINTERNAL), RT_UOFFSETOF(RTVFSFSSTREAMINTERNAL, Base), cbInstance,
                            &pFsStreamOps->Obj, hVfs, hLock, &pvHandle, ppvInstance);
    if (RT_SUCCESS(rc))
    {
        RTVFSFSSTREAMINTERNAL *pThis = (RTVFSFSSTREAMINTERNAL *)pvHandle;
        pThis->uMagic = RTVFSFSSTREAM_MAGIC;
        // Callers have no say in the open flags of an FS stream; they are one fixed constant,
        // whereas I/O streams and files take theirs as an argument.
        pThis->fFlags = RTVFSFSSTREAM_OPEN_FLAGS;
        pThis->pOps   = pFsStreamOps;
        *phVfsFss = pThis;
    }
    return rc;
}

// Creates a directory in the same way as the other constructors, but is declared hidden, so it is
// meant for use inside the library only.
DECLHIDDEN(int) rtVfsNewDir(PCRTVFSDIROPS pDirOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                            PRTVFSDIR phVfsDir, void **ppvInstance) RT_NOEXCEPT
{
    if (!rtVfsOpsVersionOk(pDirOps->uVersion, pDirOps->uEndMarker, RTVFSDIROPS_VERSION))
        return VERR_VERSION_MISMATCH;
    void *pvHandle;
    int rc = rtVfsNewObject(sizeof(RTVFSDIRINTERNAL), RT_UOFFSETOF(RTVFSDIRINTERNAL, Base), cbInstance,
                            &pDirOps->Obj, hVfs, hLock, &pvHandle, ppvInstance);
    if (RT_SUCCESS(rc))
    {
        RTVFSDIRINTERNAL *pThis = (RTVFSDIRINTERNAL *)pvHandle;
        pThis->uMagic = RTVFSDIR_MAGIC;
        pThis->pOps   = pDirOps;
        *phVfsDir = pThis;
    }
    return rc;
}

RTDECL(int) RTVfsNewSymlink(PCRTVFSSYMLINKOPS pSymlinkOps, size_t cbInstance, RTVFS hVfs, RTVFSLOCK hLock,
                            PRTVFSSYMLINK phVfsSym, void **ppvInstance) RT_NOEXCEPT
{
    if (!rtVfsOpsVersionOk(pSymlinkOps->uVersion, pSymlinkOps->uEndMarker, RTVFSSYMLINKOPS_VERSION))
        return VERR_VERSION_MISMATCH;
    void *pvHandle;
    int rc = rtVfsNewObject(sizeof(RTVFSSYMLINKINTERNAL), RT_UOFFSETOF(RTVFSSYMLINKINTERNAL, Base), cbInstance,
                            &pSymlinkOps->Obj, hVfs, hLock, &pvHandle, ppvInstance);
    if (RT_SUCCESS(rc))
    {
        RTVFSSYMLINKINTERNAL *pThis = (RTVFSSYMLINKINTERNAL *)pvHandle;
        pThis->uMagic = RTVFSSYMLINK_MAGIC;
        pThis->pOps   = pSymlinkOps;
        *phVfsSym = pThis;
    }
    return rc;
}

// Creates a plain I/O stream. The open flags are stored as given, without a check here.
RTDECL(int) RTVfsNewIoStream(PCRTVFSIOSTREAMOPS pIoStreamOps, size_t cbInstance, uint32_t fOpen, RTVFS hVfs,
                             RTVFSLOCK hLock, PRTVFSIOSTREAM phVfsIos, void **ppvInstance) RT_NOEXCEPT
{
    if (!rtVfsOpsVersionOk(pIoStreamOps->uVersion, pIoStreamOps->uEndMarker, RTVFSIOSTREAMOPS_VERSION))
        return VERR_VERSION_MISMATCH;
    void *pvHandle;
    int rc = rtVfsNewObject(sizeof(RTVFSIOSTREAMINTERNAL), RT_UOFFSETOF(RTVFSIOSTREAMINTERNAL, Base), cbInstance,
                            &pIoStreamOps->Obj, hVfs, hLock, &pvHandle, ppvInstance);
    if (RT_SUCCESS(rc))
    {
        RTVFSIOSTREAMINTERNAL *pThis = (RTVFSIOSTREAMINTERNAL *)pvHandle;
        pThis->uMagic = RTVFSIOSTREAM_MAGIC;
        pThis->fFlags = fOpen;
        pThis->pOps   = pIoStreamOps;
        *phVfsIos = pThis;
    }
    return rc;
}

RTDECL(int) RTVfsNewFile(PCRTVFSFILEOPS pFileOps, size_t cbInstance, uint32_t fOpen, RTVFS hVfs, RTVFSLOCK hLock,
                         PRTVFSFILE phVfsFile, void **ppvInstance) RT_NOEXCEPT
{
    if (!rtVfsOpsVersionOk(pFileOps->uVersion, pFileOps->uEndMarker, RTVFSFILEOPS_VERSION))
        return VERR_VERSION_MISMATCH;
    void *pvHandle;
    // A file record contains a whole I/O stream record, and the core sits inside that, so the
    // offset runs through Stream.Base. The matching steps back in rtVfsObjDestroy and
    // RTVfsObjToFile use the same path.
    int rc = rtVfsNewObject(sizeof(RTVFSFILEINTERNAL), RT_UOFFSETOF(RTVFSFILEINTERNAL, Stream.Base), cbInstance,
                            &pFileOps->Stream.Obj, hVfs, hLock, &pvHandle, ppvInstance);
    if (RT_SUCCESS(rc))
    {
        RTVFSFILEINTERNAL *pThis = (RTVFSFILEINTERNAL *)pvHandle;
        pThis->uMagic        = RTVFSFILE_MAGIC;
        pThis->pOps          = pFileOps;
        // The embedded stream gets its own live magic, so that its address can serve as an
        // ordinary I/O stream handle. RTVfsFileToIoStream returns exactly that address.
        pThis->Stream.uMagic = RTVFSIOSTREAM_MAGIC;
        pThis->Stream.fFlags = fOpen;
        // The stream view works through the Stream part of the file table. That part's Obj entry
        // names the kind FILE, which is how RTVfsIoStrmToFile can tell a file's view from a plain
        // stream.
        pThis->Stream.pOps   = &pFileOps->Stream;
        *phVfsFile = pThis;
    }
    return rc;
}


/*********************************************************************************************************************************
*   Reference counting and destruction                                                                                           *
*********************************************************************************************************************************/

/** Marks the object dead, closes it, gives back its references and frees it. */
static void rtVfsObjDestroy(RTVFSOBJINTERNAL *pThis)
{
    // The kind decides which outer record surrounds the core, and with it which magics to kill and
    // which address was originally allocated.
    RTVFSOBJTYPE const enmType = pThis->pOps->enmType;
    RTVFSLOCK const    hLock   = pThis->hLock;
    RTVFS const        hVfs    = pThis->hVfs;
    // This default is right for objects made by RTVfsNewBaseObj, where the core is the start of
    // the allocation. The cases below replace it with the outer record, because freeing a core
    // embedded further in would pass the allocator an address it never returned.
    void              *pvAlloc = pThis;

    // Taking the lock exclusively waits for operations that still hold it, so none of them sees
    // the magics change halfway through.
    RTVfsLockAcquireWrite(hLock);
    switch (enmType)
    {
        case RTVFSOBJTYPE_VFS:
        {
            RTVFSINTERNAL *pOuter = RT_FROM_MEMBER(pThis, RTVFSINTERNAL, Base);
            __atomic_exchange_n(&pOuter->uMagic, RTVFS_MAGIC_DEAD, __ATOMIC_SEQ_CST);
            pvAlloc = pOuter;
            break;
        }
        case RTVFSOBJTYPE_FS_STREAM:
        {
            RTVFSFSSTREAMINTERNAL *pOuter = RT_FROM_MEMBER(pThis, RTVFSFSSTREAMINTERNAL, Base);
            __atomic_exchange_n(&pOuter->uMagic, RTVFSFSSTREAM_MAGIC_DEAD, __ATOMIC_SEQ_CST);
            pvAlloc = pOuter;
            break;
        }
        case RTVFSOBJTYPE_IO_STREAM:
        {
            RTVFSIOSTREAMINTERNAL *pOuter = RT_FROM_MEMBER(pThis, RTVFSIOSTREAMINTERNAL, Base);
            __atomic_exchange_n(&pOuter->uMagic, RTVFSIOSTREAM_MAGIC_DEAD, __ATOMIC_SEQ_CST);
            pvAlloc = pOuter;
            break;
        }
        case RTVFSOBJTYPE_DIR:
        {
            RTVFSDIRINTERNAL *pOuter = RT_FROM_MEMBER(pThis, RTVFSDIRINTERNAL, Base);
            __atomic_exchange_n(&pOuter->uMagic, RTVFSDIR_MAGIC_DEAD, __ATOMIC_SEQ_CST);
            pvAlloc = pOuter;
            break;
        }
        case RTVFSOBJTYPE_SYMLINK:
        {
            RTVFSSYMLINKINTERNAL *pOuter = RT_FROM_MEMBER(pThis, RTVFSSYMLINKINTERNAL, Base);
            __atomic_exchange_n(&pOuter->uMagic, RTVFSSYMLINK_MAGIC_DEAD, __ATOMIC_SEQ_CST);
            pvAlloc = pOuter;
            break;
        }
        case RTVFSOBJTYPE_FILE:
        {
            RTVFSFILEINTERNAL *pOuter = RT_FROM_MEMBER(pThis, RTVFSFILEINTERNAL, Stream.Base);
            __atomic_exchange_n(&pOuter->uMagic, RTVFSFILE_MAGIC_DEAD, __ATOMIC_SEQ_CST);
            // A file can be reached through two outer handle types, so both magics have to die;
            // otherwise a stale stream view would still look live.
            __atomic_exchange_n(&pOuter->Stream.uMagic, RTVFSIOSTREAM_MAGIC_DEAD, __ATOMIC_SEQ_CST);
            pvAlloc = pOuter;
            break;
        }
        default:
            break;
    }
    __atomic_exchange_n(&pThis->uMagic, RTVFSOBJ_MAGIC_DEAD, __ATOMIC_SEQ_CST);
    // The lock must be let go before its reference is dropped below, since the last
    // RTVfsLockRelease destroys the semaphore.
    RTVfsLockReleaseWrite(hLock);

    // The lock and the VFS are still referenced during Close, so the implementation can rely on
    // both. Its status is ignored and the teardown goes on regardless.
    pThis->pOps->pfnClose(pThis->pvThis);

    if (hLock != NIL_RTVFSLOCK)
        RTVfsLockRelease(hLock);
    // If this was the last reference to the VFS, the call runs rtVfsObjDestroy again for the VFS
    // itself. That is why it has to come after Close of the object that lived in it.
    if (hVfs != NIL_RTVFS)
        RTVfsRelease(hVfs);
    RTMemFree(pvAlloc);
}

static uint32_t rtVfsObjRetainCore(RTVFSOBJINTERNAL *pThis)
{
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
}

// The one place where an object's count goes down. When it returns 0 the memory has already been
// freed, so callers must not touch the object afterwards.
static uint32_t rtVfsObjReleaseCore(RTVFSOBJINTERNAL *pThis)
{
    uint32_t const cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
        rtVfsObjDestroy(pThis);
    return cRefs;
}

RTDECL(uint32_t) RTVfsObjRetain(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    // UINT32_MAX marks an invalid handle in all the Retain and Release functions of this group;
    // any other value is the new count, which other threads may have changed by the time it is
    // looked at.
    return rtVfsObjIsValid(hVfsObj) ? rtVfsObjRetainCore(hVfsObj) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsObjRelease(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    // NIL is accepted on release and counts as nothing to do, so cleanup code can release a handle
    // that was never set.
    if (hVfsObj == NIL_RTVFSOBJ)
        return 0;
    return rtVfsObjIsValid(hVfsObj) ? rtVfsObjReleaseCore(hVfsObj) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsRetain(RTVFS hVfs) RT_NOEXCEPT
{
    return rtVfsIsValid(hVfs) ? rtVfsObjRetainCore(&hVfs->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsRelease(RTVFS hVfs) RT_NOEXCEPT
{
    if (hVfs == NIL_RTVFS)
        return 0;
    return rtVfsIsValid(hVfs) ? rtVfsObjReleaseCore(&hVfs->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsFsStrmRetain(RTVFSFSSTREAM hVfsFss) RT_NOEXCEPT
{
    return rtVfsFsStrmIsValid(hVfsFss) ? rtVfsObjRetainCore(&hVfsFss->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsFsStrmRelease(RTVFSFSSTREAM hVfsFss) RT_NOEXCEPT
{
    if (hVfsFss == NIL_RTVFSFSSTREAM)
        return 0;
    return rtVfsFsStrmIsValid(hVfsFss) ? rtVfsObjReleaseCore(&hVfsFss->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsDirRetain(RTVFSDIR hVfsDir) RT_NOEXCEPT
{
    return rtVfsDirIsValid(hVfsDir) ? rtVfsObjRetainCore(&hVfsDir->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsDirRelease(RTVFSDIR hVfsDir) RT_NOEXCEPT
{
    if (hVfsDir == NIL_RTVFSDIR)
        return 0;
    return rtVfsDirIsValid(hVfsDir) ? rtVfsObjReleaseCore(&hVfsDir->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsSymlinkRetain(RTVFSSYMLINK hVfsSym) RT_NOEXCEPT
{
    return rtVfsSymlinkIsValid(hVfsSym) ? rtVfsObjRetainCore(&hVfsSym->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsSymlinkRelease(RTVFSSYMLINK hVfsSym) RT_NOEXCEPT
{
    if (hVfsSym == NIL_RTVFSSYMLINK)
        return 0;
    return rtVfsSymlinkIsValid(hVfsSym) ? rtVfsObjReleaseCore(&hVfsSym->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsIoStrmRetain(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    return rtVfsIoStrmIsValid(hVfsIos) ? rtVfsObjRetainCore(&hVfsIos->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsIoStrmRelease(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    if (hVfsIos == NIL_RTVFSIOSTREAM)
        return 0;
    return rtVfsIoStrmIsValid(hVfsIos) ? rtVfsObjReleaseCore(&hVfsIos->Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsFileRetain(RTVFSFILE hVfsFile) RT_NOEXCEPT
{
    // The count is the one inside the embedded stream's core. A new file has 1;
    // RTVfsFileToIoStream makes it 2; RTVfsIoStrmRelease on the view brings it back to 1;
    // RTVfsFileRelease then reaches 0 and destroys the file. The two releases may come in either
    // order.
    return rtVfsFileIsValid(hVfsFile) ? rtVfsObjRetainCore(&hVfsFile->Stream.Base) : UINT32_MAX;
}

RTDECL(uint32_t) RTVfsFileRelease(RTVFSFILE hVfsFile) RT_NOEXCEPT
{
    if (hVfsFile == NIL_RTVFSFILE)
        return 0;
    return rtVfsFileIsValid(hVfsFile) ? rtVfsObjReleaseCore(&hVfsFile->Stream.Base) : UINT32_MAX;
}


/*********************************************************************************************************************************
*   Conversions                                                                                                                  *
*********************************************************************************************************************************/

/** The core of a live base-object handle whose table has kind @a enmType, else NULL. */
static RTVFSOBJINTERNAL *rtVfsObjOfKind(RTVFSOBJ hVfsObj, RTVFSOBJTYPE enmType)
{
    // The validity test comes first because the kind is read through the object's table pointer.
    if (!rtVfsObjIsValid(hVfsObj) || hVfsObj->pOps->enmType != enmType)
        return NULL;
    return hVfsObj;
}

/**
 * The outer record of type @a T (core at @a offCore, live magic @a uMagic)
 * around a base-object handle of kind @a enmType, with a new reference; NULL
 * when the handle is invalid or of another kind.
 */
template<typename T>
static T *rtVfsObjConvert(RTVFSOBJ hVfsObj, RTVFSOBJTYPE enmType, size_t offCore, uint32_t uMagic)
{
    RTVFSOBJINTERNAL *pObj = rtVfsObjOfKind(hVfsObj, enmType);
    if (!pObj)
        return NULL;
    // Steps back from the core to the start of the surrounding record. The offset must belong to
    // the same type T and kind, which is why each caller passes them as a matching set.
    T *pThis = (T *)((uint8_t *)pObj - offCore);
    // The kind comes from the table and the magic from the record itself, so both must agree
    // before the record is handed out as a T.
    if (rtVfsMagic(&pThis->uMagic) != uMagic)
        return NULL;
    // The result carries its own reference: the caller must release it, and the original handle
    // stays valid and still needs its own release.
    rtVfsObjRetainCore(pObj);
    return pThis;
}

RTDECL(RTVFS) RTVfsObjToVfs(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    RTVFSINTERNAL *pThis = rtVfsObjConvert<RTVFSINTERNAL>(hVfsObj, RTVFSOBJTYPE_VFS, RT_UOFFSETOF(RTVFSINTERNAL, Base),
                                                          RTVFS_MAGIC);
    return pThis ? pThis : NIL_RTVFS;
}

RTDECL(RTVFSFSSTREAM) RTVfsObjToFsStream(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    RTVFSFSSTREAMINTERNAL *pThis = rtVfsObjConvert<RTVFSFSSTREAMINTERNAL>(
        hVfsObj, RTVFSOBJTYPE_FS_STREAM, RT_UOFFSETOF(RTVFSFSSTREAMINTERNAL, Base), RTVFSFSSTREAM_MAGIC);
    return pThis ? pThis : NIL_RTVFSFSSTREAM;
}

RTDECL(RTVFSDIR) RTVfsObjToDir(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    RTVFSDIRINTERNAL *pThis = rtVfsObjConvert<RTVFSDIRINTERNAL>(hVfsObj, RTVFSOBJTYPE_DIR,
                                                                RT_UOFFSETOF(RTVFSDIRINTERNAL, Base), RTVFSDIR_MAGIC);
    return pThis ? pThis : NIL_RTVFSDIR;
}

RTDECL(RTVFSFILE) RTVfsObjToFile(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    RTVFSFILEINTERNAL *pThis = rtVfsObjConvert<RTVFSFILEINTERNAL>(
        hVfsObj, RTVFSOBJTYPE_FILE, RT_UOFFSETOF(RTVFSFILEINTERNAL, Stream.Base), RTVFSFILE_MAGIC);
    return pThis ? pThis : NIL_RTVFSFILE;
}

RTDECL(RTVFSSYMLINK) RTVfsObjToSymlink(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    RTVFSSYMLINKINTERNAL *pThis = rtVfsObjConvert<RTVFSSYMLINKINTERNAL>(
        hVfsObj, RTVFSOBJTYPE_SYMLINK, RT_UOFFSETOF(RTVFSSYMLINKINTERNAL, Base), RTVFSSYMLINK_MAGIC);
    return pThis ? pThis : NIL_RTVFSSYMLINK;
}

RTDECL(RTVFSIOSTREAM) RTVfsObjToIoStream(RTVFSOBJ hVfsObj) RT_NOEXCEPT
{
    if (!rtVfsObjIsValid(hVfsObj))
        return NIL_RTVFSIOSTREAM;
    RTVFSOBJTYPE const enmType = hVfsObj->pOps->enmType;
    // Files are accepted too, because each one contains a stream record. The result is then the
    // file's view, not a new object.
    if (enmType != RTVFSOBJTYPE_IO_STREAM && enmType != RTVFSOBJTYPE_FILE)
        return NIL_RTVFSIOSTREAM;
    /* A file's view and a plain stream have the same record around the core. */
    RTVFSIOSTREAMINTERNAL *pThis = RT_FROM_MEMBER(hVfsObj, RTVFSIOSTREAMINTERNAL, Base);
    if (rtVfsMagic(&pThis->uMagic) != RTVFSIOSTREAM_MAGIC)
        return NIL_RTVFSIOSTREAM;
    // The count belongs to the core, so releasing the stream handle and releasing the original
    // object handle both draw on the same number.
    rtVfsObjRetainCore(hVfsObj);
    return pThis;
}

/** The core as a base-object handle with a new reference, or NIL when the core is not live. */
static RTVFSOBJ rtVfsObjFromCore(RTVFSOBJINTERNAL *pObj)
{
    // Only the magic of the core is tested, not that of the outer record. It is the last one
    // rtVfsObjDestroy marks dead, after those of the outer records.
    if (rtVfsMagic(&pObj->uMagic) != RTVFSOBJ_MAGIC)
        return NIL_RTVFSOBJ;
    rtVfsObjRetainCore(pObj);
    return pObj;
}

RTDECL(RTVFSOBJ) RTVfsObjFromVfs(RTVFS hVfs) RT_NOEXCEPT
{
    return RT_VALID_PTR(hVfs) ? rtVfsObjFromCore(&hVfs->Base) : NIL_RTVFSOBJ;
}

RTDECL(RTVFSOBJ) RTVfsObjFromFsStream(RTVFSFSSTREAM hVfsFss) RT_NOEXCEPT
{
    return RT_VALID_PTR(hVfsFss) ? rtVfsObjFromCore(&hVfsFss->Base) : NIL_RTVFSOBJ;
}

RTDECL(RTVFSOBJ) RTVfsObjFromDir(RTVFSDIR hVfsDir) RT_NOEXCEPT
{
    return RT_VALID_PTR(hVfsDir) ? rtVfsObjFromCore(&hVfsDir->Base) : NIL_RTVFSOBJ;
}

// For the view of a file this gives the file's own core, so RTVfsObjToFile works on the result.
RTDECL(RTVFSOBJ) RTVfsObjFromIoStream(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    return RT_VALID_PTR(hVfsIos) ? rtVfsObjFromCore(&hVfsIos->Base) : NIL_RTVFSOBJ;
}

RTDECL(RTVFSOBJ) RTVfsObjFromSymlink(RTVFSSYMLINK hVfsSym) RT_NOEXCEPT
{
    return RT_VALID_PTR(hVfsSym) ? rtVfsObjFromCore(&hVfsSym->Base) : NIL_RTVFSOBJ;
}

RTDECL(RTVFSOBJ) RTVfsObjFromFile(RTVFSFILE hVfsFile) RT_NOEXCEPT
{
    return RT_VALID_PTR(hVfsFile) ? rtVfsObjFromCore(&hVfsFile->Stream.Base) : NIL_RTVFSOBJ;
}

RTDECL(RTVFSIOSTREAM) RTVfsFileToIoStream(RTVFSFILE hVfsFile) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return NIL_RTVFSIOSTREAM;
    rtVfsObjRetainCore(&hVfsFile->Stream.Base);
    // The returned handle points into the middle of the file's allocation. It must be given back
    // with RTVfsIoStrmRelease and never freed as memory of its own.
    return &hVfsFile->Stream;
}

RTDECL(RTVFSFILE) RTVfsIoStrmToFile(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    // Stepping back to a file record is only valid when the stream is embedded in one, so the kind
    // is checked before the address is computed.
    if (!rtVfsIoStrmIsValid(hVfsIos) || hVfsIos->pOps->Obj.enmType != RTVFSOBJTYPE_FILE)
        return NIL_RTVFSFILE;
    RTVFSFILEINTERNAL *pThis = RT_FROM_MEMBER(hVfsIos, RTVFSFILEINTERNAL, Stream);
    if (rtVfsMagic(&pThis->uMagic) != RTVFSFILE_MAGIC)
        return NIL_RTVFSFILE;
    rtVfsObjRetainCore(&hVfsIos->Base);
    return pThis;
}

RTDECL(void *) RTVfsIoStreamToPrivate(RTVFSIOSTREAM hVfsIos, PCRTVFSIOSTREAMOPS pIoStreamOps) RT_NOEXCEPT
{
    // Comparing table addresses proves that the instance block was made by the implementation that
    // owns this table, so the caller may cast the result to its own type. For the view of a file,
    // the table to pass is the Stream part of the file table, as set in RTVfsNewFile.
    if (!rtVfsIoStrmIsValid(hVfsIos) || hVfsIos->pOps != pIoStreamOps)
        return NULL;
    // No reference is taken here. The pointer is good only as long as the caller holds the stream
    // handle.
    return hVfsIos->Base.pvThis;
}


/*********************************************************************************************************************************
*   Object-level operations                                                                                                      *
*********************************************************************************************************************************/

/** QueryInfo of a core under its read lock. */
static int rtVfsObjQueryInfoCore(RTVFSOBJINTERNAL *pObj, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    // Checked before the lock is taken, so this error path has nothing to release.
    if (!RT_VALID_PTR(pObjInfo))
        return VERR_INVALID_POINTER;
    // Shared access is enough for a query, so with an RW lock several threads can ask at once. An
    // implementation's pfnQueryInfo must therefore not change state that it relies on the lock to
    // protect.
    RTVfsLockAcquireRead(pObj->hLock);
    int rc = pObj->pOps->pfnQueryInfo(pObj->pvThis, pObjInfo, enmAddAttr);
    RTVfsLockReleaseRead(pObj->hLock);
    return rc;
}

RTDECL(int) RTVfsObjQueryInfo(RTVFSOBJ hVfsObj, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT
{
    if (!rtVfsObjIsValid(hVfsObj))
        return VERR_INVALID_HANDLE;
    return rtVfsObjQueryInfoCore(hVfsObj, pObjInfo, enmAddAttr);
}

RTDECL(int) RTVfsFsStrmQueryInfo(RTVFSFSSTREAM hVfsFss, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT
{
    if (!rtVfsFsStrmIsValid(hVfsFss))
        return VERR_INVALID_HANDLE;
    // Passing the core on as a base-object handle has it validated a second time, so both the
    // outer magic and the core must be live.
    return RTVfsObjQueryInfo(&hVfsFss->Base, pObjInfo, enmAddAttr);
}

RTDECL(int) RTVfsSymlinkQueryInfo(RTVFSSYMLINK hVfsSym, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT
{
    if (!rtVfsSymlinkIsValid(hVfsSym))
        return VERR_INVALID_HANDLE;
    return RTVfsObjQueryInfo(&hVfsSym->Base, pObjInfo, enmAddAttr);
}

RTDECL(int) RTVfsIoStrmQueryInfo(RTVFSIOSTREAM hVfsIos, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT
{
    if (!rtVfsIoStrmIsValid(hVfsIos))
        return VERR_INVALID_HANDLE;
    return RTVfsObjQueryInfo(&hVfsIos->Base, pObjInfo, enmAddAttr);
}

RTDECL(int) RTVfsFileQueryInfo(RTVFSFILE hVfsFile, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    return RTVfsObjQueryInfo(&hVfsFile->Stream.Base, pObjInfo, enmAddAttr);
}

// Fetches the next entry of the stream. Each of the three outputs may be NULL if the caller does
// not want it; the NULL is passed on, so an implementation must cope with it. Requested outputs
// are reset first, so they hold NULL, INVALID and NIL if the implementation fails without writing
// them.
RTDECL(int) RTVfsFsStrmNext(RTVFSFSSTREAM hVfsFss, char **ppszName, RTVFSOBJTYPE *penmType,
                            PRTVFSOBJ phVfsObj) RT_NOEXCEPT
{
    if (!rtVfsFsStrmIsValid(hVfsFss))
        return VERR_INVALID_HANDLE;
    if (ppszName)
    {
        if (!RT_VALID_PTR(ppszName))
            return VERR_INVALID_POINTER;
        *ppszName = NULL;
    }
    if (penmType)
    {
        if (!RT_VALID_PTR(penmType))
            return VERR_INVALID_POINTER;
        *penmType = RTVFSOBJTYPE_INVALID;
    }
    if (phVfsObj)
    {
        if (!RT_VALID_PTR(phVfsObj))
            return VERR_INVALID_POINTER;
        *phVfsObj = NIL_RTVFSOBJ;
    }
    /* No lock: the stream implementation serialises itself. */
    return hVfsFss->pOps->pfnNext(hVfsFss->Base.pvThis, ppszName, penmType, phVfsObj);
}

RTDECL(int) RTVfsSymlinkRead(RTVFSSYMLINK hVfsSym, char *pszTarget, size_t cbTarget) RT_NOEXCEPT
{
    if (!rtVfsSymlinkIsValid(hVfsSym))
        return VERR_INVALID_HANDLE;
    // Reading the target takes the lock exclusively, unlike an information query. The buffer and
    // its size go to the implementation unchecked, so it has to deal with a size of 0 or a target
    // that is too long.
    RTVfsLockAcquireWrite(hVfsSym->Base.hLock);
    int rc = hVfsSym->pOps->pfnRead(hVfsSym->Base.pvThis, pszTarget, cbTarget);
    RTVfsLockReleaseWrite(hVfsSym->Base.hLock);
    return rc;
}

RTDECL(int) RTVfsSymlinkSetMode(RTVFSSYMLINK hVfsSym, RTFMODE fMode, RTFMODE fMask) RT_NOEXCEPT
{
    if (!rtVfsSymlinkIsValid(hVfsSym))
        return VERR_INVALID_HANDLE;
    // The mode is completed before it is checked, because the check is meant for the finished
    // value. The completed mode, and not the caller's original, is what reaches the
    // implementation.
    fMode = rtFsModeComplete(fMode, NULL, 0);
    if (!rtFsModeCheckTyped(fMode))
        return VERR_INVALID_PARAMETER;
    RTVfsLockAcquireWrite(hVfsSym->Base.hLock);
    int rc = hVfsSym->pOps->ObjSet.pfnSetMode(hVfsSym->Base.pvThis, fMode, fMask);
    RTVfsLockReleaseWrite(hVfsSym->Base.hLock);
    return rc;
}

RTDECL(int) RTVfsSymlinkSetTimes(RTVFSSYMLINK hVfsSym, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                 PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT
{
    if (!rtVfsSymlinkIsValid(hVfsSym))
        return VERR_INVALID_HANDLE;
    // NULL is allowed for each of the four times and is passed on as such; only a pointer that is
    // neither NULL nor valid is refused. All four are tested before the lock is taken.
    if (   (pAccessTime && !RT_VALID_PTR(pAccessTime))
        || (pModificationTime && !RT_VALID_PTR(pModificationTime))
        || (pChangeTime && !RT_VALID_PTR(pChangeTime))
        || (pBirthTime && !RT_VALID_PTR(pBirthTime)))
        return VERR_INVALID_POINTER;
    RTVfsLockAcquireWrite(hVfsSym->Base.hLock);
    int rc = hVfsSym->pOps->ObjSet.pfnSetTimes(hVfsSym->Base.pvThis, pAccessTime, pModificationTime, pChangeTime,
                                                pBirthTime);
    RTVfsLockReleaseWrite(hVfsSym->Base.hLock);
    return rc;
}

RTDECL(int) RTVfsSymlinkSetOwner(RTVFSSYMLINK hVfsSym, RTUID uid, RTGID gid) RT_NOEXCEPT
{
    if (!rtVfsSymlinkIsValid(hVfsSym))
        return VERR_INVALID_HANDLE;
    RTVfsLockAcquireWrite(hVfsSym->Base.hLock);
    // Both ids go through unchanged, so what any special value means is up to the implementation.
    int rc = hVfsSym->pOps->ObjSet.pfnSetOwner(hVfsSym->Base.pvThis, uid, gid);
    RTVfsLockReleaseWrite(hVfsSym->Base.hLock);
    return rc;
}

RTDECL(int) RTVfsIsRangeInUse(RTVFS hVfs, uint64_t off, uint64_t cb, bool *pfUsed) RT_NOEXCEPT
{
    if (!rtVfsIsValid(hVfs))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfUsed))
        return VERR_INVALID_POINTER;
    // The range query runs with exclusive access, so it excludes every other operation that takes
    // the same lock, including those of objects that inherited it from this VFS.
    RTVfsLockAcquireWrite(hVfs->Base.hLock);
    int rc = hVfs->pOps->pfnIsRangeInUse(hVfs->Base.pvThis, off, cb, pfUsed);
    RTVfsLockReleaseWrite(hVfs->Base.hLock);
    return rc;
}

// Stands in for polling where there is nothing to wait on: it sleeps for the interval and reports
// no events, whichever ones were asked for. With fIntr set there is a single sleep, and an
// interruption goes straight back to the caller.
RTDECL(int) RTVfsUtilDummyPollOne(uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents) RT_NOEXCEPT
{
    (void)fEvents;
    int rc;
    if (fIntr)
        rc = RTThreadSleep(cMillies);
    else
    {
        // The start time is taken once, outside the loop, so that the elapsed time covers all the
        // sleeps and not just the latest.
        uint64_t const msStart = RTTimeMilliTS();
        for (;;)
        {
            rc = RTThreadSleep(cMillies);
            // Any result other than an interruption, success or failure, ends the wait and is
            // returned as it is.
            if (rc != VERR_INTERRUPTED)
                break;
            // Reached only after an interrupted sleep. If the interval has passed anyway, the
            // interruption is reported as a timeout, since a caller without fIntr should not see
            // VERR_INTERRUPTED.
            if (RTTimeMilliTS() - msStart >= cMillies)
            {
                rc = VERR_TIMEOUT;
                break;
            }
        }
    }
    // The event mask is cleared whatever the status, so callers never read an old value; a caller
    // with no interest in it can pass NULL.
    if (pfRetEvents)
        *pfRetEvents = 0;
    return rc;
}
