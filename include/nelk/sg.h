/*
 * Scatter/gather buffers: a cursor (RTSGBUF) over a caller's array of memory
 * segments (RTSGSEG) that lets one operation copy, fill, compare, test and cut
 * pieces out of several separate memory pieces as if they were one stream.
 *
 * Nothing is allocated and the segment array is never modified; the array
 * must outlive every cursor over it.  A cursor belongs to one thread at a
 * time.  The operations that test pointers do nothing and return 0 (or NULL)
 * when one lies outside the user address range.
 */
#ifndef NELK_SG_H
#define NELK_SG_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** One segment: a piece of memory and its size. */
typedef struct RTSGSEG
{
    /** The first byte of the piece. */
    void       *pvSeg;
    /** Size of the piece in bytes. */
    size_t      cbSeg;
} RTSGSEG;
typedef RTSGSEG *PRTSGSEG;
typedef const RTSGSEG *PCRTSGSEG;

/** A cursor over an array of segments. */
typedef struct RTSGBUF
{
    /** The caller's segment array (read only). */
    PCRTSGSEG   paSegs;
    /** Number of segments in the array. */
    uint32_t    cSegs;
    /** Index of the current segment (cSegs at the end). */
    uint32_t    idxSeg;
    /** Next byte in the current segment. */
    void       *pvSegCur;
    /** Bytes left in the current segment. */
    size_t      cbSegLeft;
} RTSGBUF;
typedef RTSGBUF *PRTSGBUF;
typedef const RTSGBUF *PCRTSGBUF;

/** Starts a cursor at segment 0 of @a paSegs (@a cSegs at most UINT32_MAX). */
RTDECL(void)   RTSgBufInit(PRTSGBUF pSgBuf, PCRTSGSEG paSegs, size_t cSegs) RT_NOEXCEPT;
/** Rewinds the cursor to the start of segment 0. */
RTDECL(void)   RTSgBufReset(PRTSGBUF pSgBuf) RT_NOEXCEPT;
/** Copies a cursor; both then walk the same segments independently. */
RTDECL(void)   RTSgBufClone(PRTSGBUF pSgBufNew, PCRTSGBUF pSgBufOld) RT_NOEXCEPT;
/**
 * Takes the next piece of at most *@a pcbSeg bytes (0: the rest of the current
 * segment) and stores its size; NULL with a size of 0 at the end.
 */
RTDECL(void *) RTSgBufGetNextSegment(PRTSGBUF pSgBuf, size_t *pcbSeg) RT_NOEXCEPT;
/** Copies up to @a cbCopy bytes between two streams; returns the bytes copied. */
RTDECL(size_t) RTSgBufCopy(PRTSGBUF pSgBufDst, PRTSGBUF pSgBufSrc, size_t cbCopy) RT_NOEXCEPT;
/** Compares up to @a cbCmp bytes (memcmp sign); neither cursor moves. */
RTDECL(int)    RTSgBufCmp(PCRTSGBUF pSgBuf1, PCRTSGBUF pSgBuf2, size_t cbCmp) RT_NOEXCEPT;
/**
 * Compares as RTSgBufCmp; with @a fAdvance the cursors themselves move past the
 * compared pieces, and on a difference @a poffDiff (optional) receives the
 * offset of the first differing byte.
 */
RTDECL(int)    RTSgBufCmpEx(PRTSGBUF pSgBuf1, PRTSGBUF pSgBuf2, size_t cbCmp, size_t *poffDiff, bool fAdvance) RT_NOEXCEPT;
/** Fills up to @a cbSet bytes with the byte @a bFill; returns the bytes filled. */
RTDECL(size_t) RTSgBufSet(PRTSGBUF pSgBuf, int bFill, size_t cbSet) RT_NOEXCEPT;
/** Copies up to @a cbCopy bytes from the stream into a flat buffer. */
RTDECL(size_t) RTSgBufCopyToBuf(PRTSGBUF pSgBuf, void *pvBuf, size_t cbCopy) RT_NOEXCEPT;
/** Copies up to @a cbCopy bytes from a flat buffer into the stream. */
RTDECL(size_t) RTSgBufCopyFromBuf(PRTSGBUF pSgBuf, const void *pvBuf, size_t cbCopy) RT_NOEXCEPT;
/** Skips up to @a cbAdvance bytes; returns the bytes skipped. */
RTDECL(size_t) RTSgBufAdvance(PRTSGBUF pSgBuf, size_t cbAdvance) RT_NOEXCEPT;
/**
 * Cuts up to @a cbData bytes of the stream into segments.  Without @a paSeg
 * the segments are only counted (the cursor stays); with it, *@a pcSeg is the
 * array's capacity and the cursor advances.  Stores the number of segments in
 * *@a pcSeg and returns the bytes they cover.
 */
RTDECL(size_t) RTSgBufSegArrayCreate(PRTSGBUF pSgBuf, PRTSGSEG paSeg, unsigned *pcSeg, size_t cbData) RT_NOEXCEPT;
/** True when the next @a cbCheck bytes (those that exist) are all zero; the cursor stays. */
RTDECL(bool)   RTSgBufIsZero(PCRTSGBUF pSgBuf, size_t cbCheck) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_SG_H */
