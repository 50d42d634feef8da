/*
 * Scatter/gather buffers: the cursor over a segment array and the stream
 * operations on it (copy, fill, compare, flat copies, skip, cutting into
 * segments, the zero test).
 *
 * Every consuming operation repeats one step, rtSgBufTake: hand out the next
 * piece of at most the wanted size from the current segment and move the
 * cursor, on to the next segment as soon as one is used up.  The loops stop
 * at an empty piece, so a zero-length segment ends a call early and the next
 * call continues behind it.
 */
#include <nelk/sg.h>
#include <nelk/asm.h>

#include <cstring>

/** Positions the cursor at the start of segment @a idxSeg (or at the end). */
static void rtSgBufEnterSegment(PRTSGBUF pSgBuf, uint32_t idxSeg)
{
    pSgBuf->idxSeg = idxSeg;
    if (idxSeg < pSgBuf->cSegs)
    {
        pSgBuf->pvSegCur  = pSgBuf->paSegs[idxSeg].pvSeg;
        pSgBuf->cbSegLeft = pSgBuf->paSegs[idxSeg].cbSeg;
    }
    else
        pSgBuf->cbSegLeft = 0; /* the current pointer keeps its last value */
}

/** True when the cursor has no more segments (a cursor without an array has none). */
static bool rtSgBufIsAtEnd(PCRTSGBUF pSgBuf)
{
    return pSgBuf->idxSeg >= pSgBuf->cSegs || !pSgBuf->paSegs;
}

/**
 * Takes the next piece of at most @a cbWanted bytes; returns its start and
 * stores its size in @a pcbPiece (NULL and 0 at the end).
 */
static void *rtSgBufTake(PRTSGBUF pSgBuf, size_t cbWanted, size_t *pcbPiece)
{
    if (rtSgBufIsAtEnd(pSgBuf))
    {
        *pcbPiece = 0;
        return NULL;
    }

    void * const pvPiece = pSgBuf->pvSegCur;
    size_t const cbPiece = RT_MIN(cbWanted, pSgBuf->cbSegLeft);
    pSgBuf->cbSegLeft -= cbPiece;
    if (!pSgBuf->cbSegLeft)
        rtSgBufEnterSegment(pSgBuf, pSgBuf->idxSeg + 1);
    else
        pSgBuf->pvSegCur = (uint8_t *)pSgBuf->pvSegCur + cbPiece;
    *pcbPiece = cbPiece;
    return pvPiece;
}

/** Bytes left in the current segment, 0 at the end. */
static size_t rtSgBufSegLeft(PCRTSGBUF pSgBuf)
{
    return rtSgBufIsAtEnd(pSgBuf) ? 0 : pSgBuf->cbSegLeft;
}

RTDECL(void) RTSgBufInit(PRTSGBUF pSgBuf, PCRTSGSEG paSegs, size_t cSegs) RT_NOEXCEPT
{
    pSgBuf->paSegs = paSegs;
    pSgBuf->cSegs  = (uint32_t)cSegs;
    pSgBuf->idxSeg = 0;
    if (cSegs && paSegs)
    {
        pSgBuf->pvSegCur  = paSegs[0].pvSeg;
        pSgBuf->cbSegLeft = paSegs[0].cbSeg;
    }
    else
    {
        pSgBuf->pvSegCur  = NULL;
        pSgBuf->cbSegLeft = 0;
    }
}

RTDECL(void) RTSgBufReset(PRTSGBUF pSgBuf) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf))
        return;
    pSgBuf->idxSeg = 0;
    if (pSgBuf->cSegs && pSgBuf->paSegs)
    {
        pSgBuf->pvSegCur  = pSgBuf->paSegs[0].pvSeg;
        pSgBuf->cbSegLeft = pSgBuf->paSegs[0].cbSeg;
    }
    else
    {
        pSgBuf->pvSegCur  = NULL;
        pSgBuf->cbSegLeft = 0;
    }
}

RTDECL(void) RTSgBufClone(PRTSGBUF pSgBufNew, PCRTSGBUF pSgBufOld) RT_NOEXCEPT
{
    *pSgBufNew = *pSgBufOld;
}

RTDECL(void *) RTSgBufGetNextSegment(PRTSGBUF pSgBuf, size_t *pcbSeg) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf) || !RT_VALID_PTR(pcbSeg))
        return NULL;
    size_t const cbWanted = *pcbSeg ? *pcbSeg : rtSgBufSegLeft(pSgBuf);
    return rtSgBufTake(pSgBuf, cbWanted, pcbSeg);
}

RTDECL(size_t) RTSgBufCopy(PRTSGBUF pSgBufDst, PRTSGBUF pSgBufSrc, size_t cbCopy) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBufDst) || !RT_VALID_PTR(pSgBufSrc))
        return 0;

    size_t cbLeft = cbCopy;
    if (pSgBufDst == pSgBufSrc)
    {
        /* One cursor for both: each take moves it for the other as well. */
        while (cbLeft)
        {
            size_t const cbThis = RT_MIN(cbLeft, rtSgBufSegLeft(pSgBufDst));
            size_t       cbPiece;
            void        *pvDst = rtSgBufTake(pSgBufDst, cbThis, &cbPiece);
            void        *pvSrc = rtSgBufTake(pSgBufSrc, cbThis, &cbPiece);
            if (!cbThis)
                break;
            memcpy(pvDst, pvSrc, cbThis);
            cbLeft -= cbThis;
        }
        return cbCopy - cbLeft;
    }

    /* Work on copies of the cursors, which the compiler keeps in registers
       across the memcpy calls, and store them back at the end. */
    RTSGBUF Dst = *pSgBufDst;
    RTSGBUF Src = *pSgBufSrc;
    while (cbLeft)
    {
        size_t const cbThis = RT_MIN(RT_MIN(cbLeft, rtSgBufSegLeft(&Dst)), rtSgBufSegLeft(&Src));
        size_t       cbPiece;
        void        *pvDst = rtSgBufTake(&Dst, cbThis, &cbPiece);
        void        *pvSrc = rtSgBufTake(&Src, cbThis, &cbPiece);
        if (!cbThis)
            break;
        memcpy(pvDst, pvSrc, cbThis);
        cbLeft -= cbThis;
    }
    *pSgBufDst = Dst;
    *pSgBufSrc = Src;
    return cbCopy - cbLeft;
}

/**
 * The comparison loop shared by RTSgBufCmp and RTSgBufCmpEx, run on the
 * cursors it is given (the caller decides whether those are copies).
 */
static int rtSgBufCmpWorker(PRTSGBUF pSgBuf1, PRTSGBUF pSgBuf2, size_t cbCmp, size_t *poffDiff)
{
    size_t offPiece = 0;
    size_t cbLeft   = cbCmp;
    while (cbLeft)
    {
        size_t const cbThis = RT_MIN(RT_MIN(cbLeft, rtSgBufSegLeft(pSgBuf1)), rtSgBufSegLeft(pSgBuf2));
        if (!cbThis)
            break;
        size_t cbPiece;
        const uint8_t *pb1 = (const uint8_t *)rtSgBufTake(pSgBuf1, cbThis, &cbPiece);
        const uint8_t *pb2 = (const uint8_t *)rtSgBufTake(pSgBuf2, cbThis, &cbPiece);
        int const rc = memcmp(pb1, pb2, cbThis);
        if (rc)
        {
            if (poffDiff)
            {
                size_t off = 0;
                while (off < cbThis && pb1[off] == pb2[off])
                    off++;
                *poffDiff = offPiece + off;
            }
            return rc;
        }
        offPiece += cbThis;
        cbLeft   -= cbThis;
    }
    return 0;
}

RTDECL(int) RTSgBufCmp(PCRTSGBUF pSgBuf1, PCRTSGBUF pSgBuf2, size_t cbCmp) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf1) || !RT_VALID_PTR(pSgBuf2) || !cbCmp)
        return 0;
    RTSGBUF SgBuf1 = *pSgBuf1;
    RTSGBUF SgBuf2 = *pSgBuf2;
    return rtSgBufCmpWorker(&SgBuf1, &SgBuf2, cbCmp, NULL);
}

RTDECL(int) RTSgBufCmpEx(PRTSGBUF pSgBuf1, PRTSGBUF pSgBuf2, size_t cbCmp, size_t *poffDiff, bool fAdvance) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf1) || !RT_VALID_PTR(pSgBuf2) || !cbCmp)
        return 0;
    if (fAdvance)
        return rtSgBufCmpWorker(pSgBuf1, pSgBuf2, cbCmp, poffDiff);
    RTSGBUF SgBuf1 = *pSgBuf1;
    RTSGBUF SgBuf2 = *pSgBuf2;
    return rtSgBufCmpWorker(&SgBuf1, &SgBuf2, cbCmp, poffDiff);
}

RTDECL(size_t) RTSgBufSet(PRTSGBUF pSgBuf, int bFill, size_t cbSet) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf))
        return 0;
    size_t cbLeft = cbSet;
    while (cbLeft)
    {
        size_t cbPiece;
        void  *pvPiece = rtSgBufTake(pSgBuf, cbLeft, &cbPiece);
        if (!cbPiece)
            break;
        memset(pvPiece, bFill, cbPiece);
        cbLeft -= cbPiece;
    }
    return cbSet - cbLeft;
}

RTDECL(size_t) RTSgBufCopyToBuf(PRTSGBUF pSgBuf, void *pvBuf, size_t cbCopy) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf) || !RT_VALID_PTR(pvBuf))
        return 0;
    uint8_t *pbDst  = (uint8_t *)pvBuf;
    size_t   cbLeft = cbCopy;
    while (cbLeft)
    {
        size_t cbPiece;
        void  *pvPiece = rtSgBufTake(pSgBuf, cbLeft, &cbPiece);
        if (!cbPiece)
            break;
        memcpy(pbDst, pvPiece, cbPiece);
        pbDst  += cbPiece;
        cbLeft -= cbPiece;
    }
    return cbCopy - cbLeft;
}

RTDECL(size_t) RTSgBufCopyFromBuf(PRTSGBUF pSgBuf, const void *pvBuf, size_t cbCopy) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf) || !RT_VALID_PTR(pvBuf))
        return 0;
    const uint8_t *pbSrc  = (const uint8_t *)pvBuf;
    size_t         cbLeft = cbCopy;
    while (cbLeft)
    {
        size_t cbPiece;
        void  *pvPiece = rtSgBufTake(pSgBuf, cbLeft, &cbPiece);
        if (!cbPiece)
            break;
        memcpy(pvPiece, pbSrc, cbPiece);
        pbSrc  += cbPiece;
        cbLeft -= cbPiece;
    }
    return cbCopy - cbLeft;
}

RTDECL(size_t) RTSgBufAdvance(PRTSGBUF pSgBuf, size_t cbAdvance) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf))
        return 0;
    size_t cbLeft = cbAdvance;
    while (cbLeft)
    {
        size_t cbPiece;
        rtSgBufTake(pSgBuf, cbLeft, &cbPiece);
        if (!cbPiece)
            break;
        cbLeft -= cbPiece;
    }
    return cbAdvance - cbLeft;
}

RTDECL(size_t) RTSgBufSegArrayCreate(PRTSGBUF pSgBuf, PRTSGSEG paSeg, unsigned *pcSeg, size_t cbData) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSgBuf) || !RT_VALID_PTR(pcSeg))
        return 0;

    if (!paSeg)
    {
        /* Count mode: the cursor stays where it is. */
        size_t const cbCur = rtSgBufSegLeft(pSgBuf);
        if (!cbCur)
        {
            *pcSeg = 0;
            return 0;
        }
        size_t   cbCovered = RT_MIN(cbCur, cbData);
        unsigned cSegs     = 1;
        for (uint32_t idxSeg = pSgBuf->idxSeg + 1; cbCovered < cbData && idxSeg < pSgBuf->cSegs; idxSeg++)
        {
            cbCovered += RT_MIN(pSgBuf->paSegs[idxSeg].cbSeg, cbData - cbCovered);
            cSegs++;
        }
        *pcSeg = cSegs;
        return cbCovered;
    }

    /* Fill mode: up to *pcSeg entries, advancing the cursor. */
    unsigned const cCapacity = *pcSeg;
    unsigned       cFilled   = 0;
    size_t         cbLeft    = cbData;
    while (cbLeft && cFilled < cCapacity)
    {
        size_t cbPiece;
        void  *pvPiece = rtSgBufTake(pSgBuf, cbLeft, &cbPiece);
        if (!cbPiece)
            break;
        paSeg[cFilled].pvSeg = pvPiece;
        paSeg[cFilled].cbSeg = cbPiece;
        cFilled++;
        cbLeft -= cbPiece;
    }
    *pcSeg = cFilled;
    return cbData - cbLeft;
}

RTDECL(bool) RTSgBufIsZero(PCRTSGBUF pSgBuf, size_t cbCheck) RT_NOEXCEPT
{
    RTSGBUF SgBuf = *pSgBuf;
    size_t  cbLeft = cbCheck;
    while (cbLeft)
    {
        size_t cbPiece;
        void  *pvPiece = rtSgBufTake(&SgBuf, cbLeft, &cbPiece);
        if (!cbPiece)
            break;
        if (ASMMemFirstNonZero(pvPiece, cbPiece))
            return false;
        cbLeft -= cbPiece;
    }
    return true;
}
