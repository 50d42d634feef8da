/*
 * A small VFS file (and I/O stream) implementation for the tests: bytes in a
 * vector owned by a test-side state record, with counters for every slot,
 * injectable failures, a per-call transfer limit and the operation tables in
 * the variants the dispatch cares about (scatter/gather or first segment
 * only, with or without Skip and ZeroFill).
 */
#ifndef TESTS_VFS_VFS_TESTOBJ_H
#define TESTS_VFS_VFS_TESTOBJ_H

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>

#include <algorithm>
#include <cstring>
#include <vector>

/** What a test object holds and what the tests watch. */
struct TstVfsState
{
    /* The file's content. Its size is the object size for QueryInfo, QuerySize and seeks from the
       end. */
    std::vector<uint8_t> data;
    /* The position that a transfer uses when its offset argument is -1. */
    int64_t  off = 0;
    /** At most this many bytes move per slot call (0: no limit). */
    size_t   cbMaxPerCall = 0;
    /** Fail read number N (1-based) with rcReadFail (0: never). */
    unsigned iReadFail = 0;
    int      rcReadFail = VERR_READ_ERROR;
    /** Fail every seek with this status (0: never). */
    int      rcSeekFail = 0;
    /* A call counts even when it then fails, so these tell how often a slot was entered, not how
       often it succeeded. */
    unsigned cClose = 0, cReads = 0, cWrites = 0, cFlush = 0, cSeeks = 0, cSkips = 0, cZeroFills = 0;
    unsigned cQueryInfo = 0, cTell = 0, cPoll = 0;
    /** Slot calls running at the moment, and the most seen at once. */
    unsigned cInside = 0, cMaxInside = 0;
    /* Bytes asked for in each call, before the limit or the end of the data cuts them. readOffsets
       keeps the raw argument, so -1 in it means the current position was asked for. */
    std::vector<size_t> readSizes, writeSizes;
    std::vector<int64_t> readOffsets;
};

/** The instance block: only a pointer to the test's state. */
struct TstVfsInstance
{
    /* Borrowed. Closing the object does not free the record, so it must outlive the object and can
       still be inspected afterwards. */
    TstVfsState *pState;
};

inline TstVfsState *tstVfsState(void *pvThis) { return ((TstVfsInstance *)pvThis)->pState; }

/* Marks a slot call as running while the guard is in scope, early returns included. Only
   tstVfsTransfer makes one, so cMaxInside tells about overlapping reads and writes, not seeks or
   flushes. */
struct TstVfsInside
{
    TstVfsState *p;
    explicit TstVfsInside(TstVfsState *pState) : p(pState)
    {
        /* The result includes this call, so of two overlapping calls one gets at least 2, while
           serialised calls get 1 each time. */
        unsigned c = __atomic_add_fetch(&p->cInside, 1, __ATOMIC_SEQ_CST);
        if (c > p->cMaxInside)
            p->cMaxInside = c;
    }
    ~TstVfsInside() { __atomic_sub_fetch(&p->cInside, 1, __ATOMIC_SEQ_CST); }
};

/* Leaves the state record in place so that cClose can be read after the object is gone. Only this
   slot accepts a NULL state. */
inline int tstVfsClose(void *pvThis)
{
    TstVfsState *p = tstVfsState(pvThis);
    if (p)
        p->cClose++;
    return VINF_SUCCESS;
}

/* The fields start as zero; then just the size and a regular file mode are filled in, and the
   requested attribute kind is echoed without any data for it. */
inline int tstVfsQueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    TstVfsState *p = tstVfsState(pvThis);
    p->cQueryInfo++;
    std::memset(pObjInfo, 0, sizeof(*pObjInfo));
    pObjInfo->cbObject = (RTFOFF)p->data.size();
    pObjInfo->Attr.fMode = RTFS_TYPE_FILE | 0644;
    pObjInfo->Attr.enmAdditional = enmAddAttr;
    return VINF_SUCCESS;
}

/** Transfers into or out of the segments of @a pSgBuf (only the first with @a fFirstOnly). */
inline int tstVfsTransfer(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, size_t *pcb, bool fWrite, bool fFirstOnly)
{
    TstVfsState *p = tstVfsState(pvThis);
    TstVfsInside Inside(p);
    size_t cbReq = 0;
    for (uint32_t i = pSgBuf->idxSeg; i < pSgBuf->cSegs; i++)
    {
        /* The current segment may be partly used, so its remainder counts, not its full size. With
           segments of 4, 8 and 5 bytes, idxSeg 1 and cbSegLeft 3 the request is 3 + 5 = 8 bytes,
           or 3 with fFirstOnly. */
        cbReq += i == pSgBuf->idxSeg ? pSgBuf->cbSegLeft : pSgBuf->paSegs[i].cbSeg;
        if (fFirstOnly)
            break;
    }
    int64_t offStart = off == -1 ? p->off : off;
    if (!fWrite)
    {
        p->cReads++;
        p->readSizes.push_back(cbReq);
        p->readOffsets.push_back(off);
        /* The call is already recorded here, but position, buffer and *pcb stay untouched. With
           iReadFail 2 the second read fails and the third works again. */
        if (p->iReadFail && p->cReads == p->iReadFail)
            return p->rcReadFail;
    }
    else
    {
        p->cWrites++;
        p->writeSizes.push_back(cbReq);
    }
    size_t cbDo = cbReq;
    if (p->cbMaxPerCall && cbDo > p->cbMaxPerCall)
        cbDo = p->cbMaxPerCall;
    int rc = VINF_SUCCESS;
    if (!fWrite)
    {
        /* The comparison comes first because the unsigned subtraction would wrap for an offset
           past the end: with 10 bytes of data and offset 12 the result must be 0. */
        size_t const cbLeft = offStart >= (int64_t)p->data.size() ? 0 : p->data.size() - (size_t)offStart;
        if (cbDo > cbLeft)
            cbDo = cbLeft;
        /* Without pcb the caller could not learn of a short transfer, so it is all or nothing, and
           nothing has moved yet. This holds as well when cbMaxPerCall did the shortening. */
        if (!pcb && cbDo < cbReq)
            return VERR_EOF;
        RTSgBufCopyFromBuf(pSgBuf, p->data.data() + offStart, cbDo);
        /* The end is reported together with the last bytes: asking for 32 of 12 bytes gives 12 and
           VINF_EOF, asking for exactly 12 gives VINF_SUCCESS. A short read that the limit stops
           before the end is a success too, and an empty request at the end gives VINF_EOF. */
        if (pcb && (cbDo < cbReq || cbReq == 0) && (size_t)offStart + cbDo >= p->data.size())
            rc = VINF_EOF;
    }
    else
    {
        if (!pcb && cbDo < cbReq)
            return VERR_WRITE_ERROR;
        /* Growing must come before data() is taken, as it may move the storage. A gap is filled
           with zeros: writing 2 bytes at offset 6 into 4 bytes gives 8, with bytes 4 and 5 zero. */
        if ((size_t)offStart + cbDo > p->data.size())
            p->data.resize((size_t)offStart + cbDo);
        RTSgBufCopyToBuf(pSgBuf, p->data.data() + offStart, cbDo);
    }
    /* An explicit offset moves the position as well, so a following call with -1 continues behind
       this transfer. */
    p->off = offStart + (int64_t)cbDo;
    if (pcb)
        *pcb = cbDo;
    return rc;
}

inline int tstVfsRead(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool, size_t *pcbRead)
{
    return tstVfsTransfer(pvThis, off, pSgBuf, pcbRead, false, false);
}

inline int tstVfsWrite(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool, size_t *pcbWritten)
{
    return tstVfsTransfer(pvThis, off, pSgBuf, pcbWritten, true, false);
}

/* Serves the current segment and ignores those after it, which the caller has to bring in further
   calls. */
inline int tstVfsReadFirst(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool, size_t *pcbRead)
{
    return tstVfsTransfer(pvThis, off, pSgBuf, pcbRead, false, true);
}

inline int tstVfsWriteFirst(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool, size_t *pcbWritten)
{
    return tstVfsTransfer(pvThis, off, pSgBuf, pcbWritten, true, true);
}

inline int tstVfsFlush(void *pvThis)
{
    tstVfsState(pvThis)->cFlush++;
    return VINF_SUCCESS;
}

/* Reports readiness at once, whatever the timeout. Requested events other than read and write are
   masked out, so the result can be 0 events with VINF_SUCCESS. */
inline int tstVfsPollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL, bool, uint32_t *pfRetEvents)
{
    tstVfsState(pvThis)->cPoll++;
    *pfRetEvents = fEvents & (RTPOLL_EVT_READ | RTPOLL_EVT_WRITE);
    return VINF_SUCCESS;
}

inline int tstVfsTell(void *pvThis, PRTFOFF poffActual)
{
    TstVfsState *p = tstVfsState(pvThis);
    p->cTell++;
    *poffActual = p->off;
    return VINF_SUCCESS;
}

/* Moves the position without a look at the end of the data and without touching cReads, so a test
   can tell this slot from skipping by reading. */
inline int tstVfsSkip(void *pvThis, RTFOFF cb)
{
    TstVfsState *p = tstVfsState(pvThis);
    p->cSkips++;
    p->off += cb;
    return VINF_SUCCESS;
}

inline int tstVfsZeroFill(void *pvThis, RTFOFF cb)
{
    TstVfsState *p = tstVfsState(pvThis);
    p->cZeroFills++;
    p->data.resize((size_t)(p->off + cb));
    std::fill(p->data.begin() + p->off, p->data.end(), 0);
    p->off += cb;
    return VINF_SUCCESS;
}

inline int tstVfsSetMode(void *, RTFMODE, RTFMODE) { return VERR_NOT_SUPPORTED; }
inline int tstVfsSetTimes(void *, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC) { return VERR_NOT_SUPPORTED; }
inline int tstVfsSetOwner(void *, RTUID, RTGID) { return VERR_NOT_SUPPORTED; }

inline int tstVfsSeek(void *pvThis, RTFOFF offSeek, unsigned uMethod, PRTFOFF poffActual)
{
    TstVfsState *p = tstVfsState(pvThis);
    p->cSeeks++;
    if (p->rcSeekFail)
        return p->rcSeekFail;
    /* Any method other than start and current counts from the end: with 12 bytes of data and
       offSeek -2 the new position is 10. */
    int64_t offNew = uMethod == RTFILE_SEEK_FROM_START ? offSeek
                   : uMethod == RTFILE_SEEK_FROM_CURRENT ? p->off + offSeek : (int64_t)p->data.size() + offSeek;
    /* A refused seek leaves the position alone. Going past the end is allowed and does not grow
       the data. */
    if (offNew < 0)
        return VERR_NEGATIVE_SEEK;
    p->off = offNew;
    *poffActual = offNew;
    return VINF_SUCCESS;
}

inline int tstVfsQuerySize(void *pvThis, uint64_t *pcbFile)
{
    *pcbFile = tstVfsState(pvThis)->data.size();
    return VINF_SUCCESS;
}

/** I/O stream table; @a fFirstOnly picks the first-segment-only slots and feature bit. */
inline RTVFSIOSTREAMOPS tstVfsIoStreamOps(RTVFSOBJTYPE enmType, bool fFirstOnly, bool fSkip, bool fZeroFill)
{
    RTVFSIOSTREAMOPS Ops;
    /* Whatever is not set below, such as reserved fields and optional slots, must read as zero or
       NULL. */
    std::memset(&Ops, 0, sizeof(Ops));
    Ops.Obj.uVersion     = RTVFSOBJOPS_VERSION;
    Ops.Obj.enmType      = enmType;
    Ops.Obj.pszName      = "test";
    Ops.Obj.pfnClose     = tstVfsClose;
    Ops.Obj.pfnQueryInfo = tstVfsQueryInfo;
    Ops.Obj.uEndMarker   = RTVFSOBJOPS_VERSION;
    Ops.uVersion         = RTVFSIOSTREAMOPS_VERSION;
    /* The feature bit and the two transfer slots are picked by the same flag and must stay in
       step: without the bit a caller may expect all segments to be served. */
    Ops.fFeatures        = fFirstOnly ? RTVFSIOSTREAMOPS_FEAT_NO_SG : 0;
    Ops.pfnRead          = fFirstOnly ? tstVfsReadFirst : tstVfsRead;
    Ops.pfnWrite         = fFirstOnly ? tstVfsWriteFirst : tstVfsWrite;
    Ops.pfnFlush         = tstVfsFlush;
    Ops.pfnPollOne       = tstVfsPollOne;
    Ops.pfnTell          = tstVfsTell;
    Ops.pfnSkip          = fSkip ? tstVfsSkip : NULL;
    Ops.pfnZeroFill      = fZeroFill ? tstVfsZeroFill : NULL;
    Ops.uEndMarker       = RTVFSIOSTREAMOPS_VERSION;
    return Ops;
}

inline RTVFSFILEOPS tstVfsFileOps(bool fFirstOnly = false, bool fSkip = false, bool fZeroFill = false)
{
    RTVFSFILEOPS Ops;
    std::memset(&Ops, 0, sizeof(Ops));
    Ops.Stream            = tstVfsIoStreamOps(RTVFSOBJTYPE_FILE, fFirstOnly, fSkip, fZeroFill);
    Ops.uVersion          = RTVFSFILEOPS_VERSION;
    Ops.ObjSet.uVersion   = RTVFSOBJSETOPS_VERSION;
    /* A negative distance from ObjSet back to the start of the whole table; with ObjSet at offset
       120 it would be -120. The cast precedes the minus because negating the unsigned offset would
       wrap. */
    Ops.ObjSet.offObjOps  = -(int32_t)RT_UOFFSETOF(RTVFSFILEOPS, ObjSet);
    Ops.ObjSet.pfnSetMode = tstVfsSetMode;
    Ops.ObjSet.pfnSetTimes = tstVfsSetTimes;
    Ops.ObjSet.pfnSetOwner = tstVfsSetOwner;
    Ops.ObjSet.uEndMarker = RTVFSOBJSETOPS_VERSION;
    Ops.pfnSeek           = tstVfsSeek;
    Ops.pfnQuerySize      = tstVfsQuerySize;
    Ops.uEndMarker        = RTVFSFILEOPS_VERSION;
    return Ops;
}

/** Makes a file over @a pOps and @a pState; returns the status. */
inline int tstVfsNewFile(PCRTVFSFILEOPS pOps, TstVfsState *pState, uint32_t fOpen, PRTVFSFILE phVfsFile,
                         RTVFS hVfs = NIL_RTVFS, RTVFSLOCK hLock = NIL_RTVFSLOCK)
{
    void *pvThis = NULL;
    int rc = RTVfsNewFile(pOps, sizeof(TstVfsInstance), fOpen, hVfs, hLock, phVfsFile, &pvThis);
    /* pvThis is used on success only. No transfer may reach the new object before this store, as
       the slots get at their data through it. */
    if (RT_SUCCESS(rc))
        ((TstVfsInstance *)pvThis)->pState = pState;
    return rc;
}

/* The counterpart for plain streams, with a table that tstVfsIoStreamOps made for the stream type. */
inline int tstVfsNewIoStream(PCRTVFSIOSTREAMOPS pOps, TstVfsState *pState, uint32_t fOpen, PRTVFSIOSTREAM phVfsIos,
                             RTVFS hVfs = NIL_RTVFS, RTVFSLOCK hLock = NIL_RTVFSLOCK)
{
    void *pvThis = NULL;
    int rc = RTVfsNewIoStream(pOps, sizeof(TstVfsInstance), fOpen, hVfs, hLock, phVfsIos, &pvThis);
    if (RT_SUCCESS(rc))
        ((TstVfsInstance *)pvThis)->pState = pState;
    return rc;
}

#endif /* TESTS_VFS_VFS_TESTOBJ_H */
