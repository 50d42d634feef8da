/*
 * Tests of the scatter/gather cursor: initialisation and end state, taking
 * pieces across segment borders and zero-length segments, copies between
 * streams of different segmentation, fills, comparisons with and without
 * advancing, cutting into segment arrays, the zero test and the answers to
 * invalid pointers.
 */
#include <gtest/gtest.h>

#include <nelk/sg.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

/** A stream of given segment sizes over one backing vector. */
class TstSgStream
{
public:
    explicit TstSgStream(std::vector<size_t> acbSegs)
        : m_ab(std::accumulate(acbSegs.begin(), acbSegs.end(), size_t(0)) + 1)
    {
        size_t off = 0;
        for (size_t cb : acbSegs)
        {
            m_aSegs.push_back(RTSGSEG{ &m_ab[off], cb });
            off += cb;
        }
        RTSgBufInit(&m_SgBuf, m_aSegs.data(), m_aSegs.size());
    }

    PRTSGBUF cursor() { return &m_SgBuf; }
    uint8_t *bytes() { return m_ab.data(); }
    size_t size() const { return m_ab.size() - 1; }
    void fill(uint8_t bFirst) { for (size_t i = 0; i < size(); i++) m_ab[i] = (uint8_t)(bFirst + i); }
    PCRTSGSEG segs() const { return m_aSegs.data(); }

private:
    std::vector<uint8_t> m_ab;
    std::vector<RTSGSEG> m_aSegs;
    RTSGBUF              m_SgBuf;
};

TEST(SgBuf, InitResetCloneAndEnd)
{
    TstSgStream Stream({ 4, 6 });
    PRTSGBUF pSgBuf = Stream.cursor();
    EXPECT_EQ(pSgBuf->paSegs, Stream.segs());
    EXPECT_EQ(pSgBuf->cSegs, 2u);
    EXPECT_EQ(pSgBuf->idxSeg, 0u);
    EXPECT_EQ(pSgBuf->pvSegCur, Stream.bytes());
    EXPECT_EQ(pSgBuf->cbSegLeft, 4u);

    /* Consuming a segment moves on to the next one at once; after the last the index equals the count. */
    EXPECT_EQ(RTSgBufAdvance(pSgBuf, 4), 4u);
    EXPECT_EQ(pSgBuf->idxSeg, 1u);
    EXPECT_EQ(pSgBuf->pvSegCur, Stream.bytes() + 4);
    EXPECT_EQ(pSgBuf->cbSegLeft, 6u);

    RTSGBUF Clone;
    RTSgBufClone(&Clone, pSgBuf);
    EXPECT_EQ(RTSgBufAdvance(pSgBuf, 100), 6u);
    EXPECT_EQ(pSgBuf->idxSeg, 2u);
    EXPECT_EQ(pSgBuf->cbSegLeft, 0u);
    EXPECT_EQ(pSgBuf->pvSegCur, Stream.bytes() + 4); /* keeps its last value */
    EXPECT_EQ(RTSgBufAdvance(pSgBuf, 1), 0u);
    EXPECT_EQ(Clone.idxSeg, 1u);                     /* the clone walks on its own */
    EXPECT_EQ(RTSgBufAdvance(&Clone, 2), 2u);

    RTSgBufReset(pSgBuf);
    EXPECT_EQ(pSgBuf->idxSeg, 0u);
    EXPECT_EQ(pSgBuf->pvSegCur, Stream.bytes());
    EXPECT_EQ(pSgBuf->cbSegLeft, 4u);
}

TEST(SgBuf, EmptyCursorReturnsZeroEverywhere)
{
    uint8_t ab[8] = { 1, 2, 3 };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, NULL, 0);
    EXPECT_EQ(SgBuf.pvSegCur, nullptr);
    EXPECT_EQ(SgBuf.cbSegLeft, 0u);

    size_t cb = 0;
    EXPECT_EQ(RTSgBufGetNextSegment(&SgBuf, &cb), nullptr);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTSgBufCopyToBuf(&SgBuf, ab, sizeof(ab)), 0u);
    EXPECT_EQ(RTSgBufCopyFromBuf(&SgBuf, ab, sizeof(ab)), 0u);
    EXPECT_EQ(RTSgBufSet(&SgBuf, 0, sizeof(ab)), 0u);
    EXPECT_EQ(RTSgBufAdvance(&SgBuf, sizeof(ab)), 0u);
    RTSGSEG aSegs[2];
    unsigned cSegs = 2;
    EXPECT_EQ(RTSgBufSegArrayCreate(&SgBuf, aSegs, &cSegs, 8), 0u);
    EXPECT_EQ(cSegs, 0u);
    cSegs = 5;
    EXPECT_EQ(RTSgBufSegArrayCreate(&SgBuf, NULL, &cSegs, 8), 0u);
    EXPECT_EQ(cSegs, 0u);
    EXPECT_TRUE(RTSgBufIsZero(&SgBuf, 8));

    /* A count with a null array is treated as having nothing to walk. */
    RTSgBufInit(&SgBuf, NULL, 3);
    EXPECT_EQ(RTSgBufAdvance(&SgBuf, 8), 0u);
    RTSgBufReset(&SgBuf);
    EXPECT_EQ(SgBuf.cbSegLeft, 0u);
}

TEST(SgBuf, InvalidPointersDoNothing)
{
    TstSgStream Stream({ 8 });
    PRTSGBUF const pBad = (PRTSGBUF)(uintptr_t)0x10;
    uint8_t ab[8];
    size_t cb = 4;
    EXPECT_EQ(RTSgBufGetNextSegment(pBad, &cb), nullptr);
    EXPECT_EQ(RTSgBufGetNextSegment(Stream.cursor(), NULL), nullptr);
    EXPECT_EQ(RTSgBufCopy(pBad, Stream.cursor(), 8), 0u);
    EXPECT_EQ(RTSgBufCmp(Stream.cursor(), pBad, 8), 0);
    EXPECT_EQ(RTSgBufCmpEx(pBad, Stream.cursor(), 8, NULL, true), 0);
    EXPECT_EQ(RTSgBufSet(pBad, 0, 8), 0u);
    EXPECT_EQ(RTSgBufCopyToBuf(pBad, ab, 8), 0u);
    EXPECT_EQ(RTSgBufCopyToBuf(Stream.cursor(), (void *)(uintptr_t)0x20, 8), 0u);
    EXPECT_EQ(RTSgBufCopyFromBuf(Stream.cursor(), (const void *)((uintptr_t)1 << 47), 8), 0u);
    EXPECT_EQ(RTSgBufAdvance(pBad, 8), 0u);
    EXPECT_EQ(RTSgBufSegArrayCreate(Stream.cursor(), NULL, NULL, 8), 0u);
    RTSgBufReset(pBad);
    EXPECT_EQ(Stream.cursor()->cbSegLeft, 8u); /* untouched by all of the above */
}

TEST(SgBuf, ZeroLengthSegmentEndsACallEarly)
{
    TstSgStream Stream({ 3, 0, 5 });
    Stream.fill(1);
    uint8_t ab[8] = {};
    EXPECT_EQ(RTSgBufCopyToBuf(Stream.cursor(), ab, 8), 3u);
    EXPECT_EQ(RTSgBufCopyToBuf(Stream.cursor(), ab + 3, 5), 5u);
    EXPECT_EQ(memcmp(ab, Stream.bytes(), 8), 0);
}

TEST(SgBuf, GetNextSegment)
{
    TstSgStream Stream({ 5, 3 });
    size_t cb = 0; /* 0: the rest of the current segment */
    EXPECT_EQ(RTSgBufGetNextSegment(Stream.cursor(), &cb), Stream.bytes());
    EXPECT_EQ(cb, 5u);
    cb = 2;
    EXPECT_EQ(RTSgBufGetNextSegment(Stream.cursor(), &cb), Stream.bytes() + 5);
    EXPECT_EQ(cb, 2u);
    cb = 10;
    EXPECT_EQ(RTSgBufGetNextSegment(Stream.cursor(), &cb), Stream.bytes() + 7);
    EXPECT_EQ(cb, 1u);
    cb = 0;
    EXPECT_EQ(RTSgBufGetNextSegment(Stream.cursor(), &cb), nullptr);
    EXPECT_EQ(cb, 0u);
}

TEST(SgBuf, CopyBetweenDifferentSegmentations)
{
    std::mt19937 Rng(9);
    for (unsigned iRound = 0; iRound < 200; iRound++)
    {
        std::vector<size_t> acbSrc, acbDst;
        size_t cbSrc = 0, cbDst = 0;
        for (unsigned i = 1 + Rng() % 6; i > 0; i--)
        {
            acbSrc.push_back(1 + Rng() % 20);
            cbSrc += acbSrc.back();
        }
        for (unsigned i = 1 + Rng() % 6; i > 0; i--)
        {
            acbDst.push_back(1 + Rng() % 20);
            cbDst += acbDst.back();
        }
        TstSgStream Src(acbSrc), Dst(acbDst);
        Src.fill((uint8_t)iRound);
        size_t const cbWanted = Rng() % 130;
        size_t const cbExpect = std::min({ cbWanted, cbSrc, cbDst });
        ASSERT_EQ(RTSgBufCopy(Dst.cursor(), Src.cursor(), cbWanted), cbExpect);
        ASSERT_EQ(memcmp(Dst.bytes(), Src.bytes(), cbExpect), 0);

        /* Both cursors moved by the same amount. */
        RTSGBUF Probe;
        RTSgBufClone(&Probe, Src.cursor());
        uint8_t abRest[130];
        EXPECT_EQ(RTSgBufCopyToBuf(&Probe, abRest, sizeof(abRest)), cbSrc - cbExpect);
        RTSgBufClone(&Probe, Dst.cursor());
        EXPECT_EQ(RTSgBufAdvance(&Probe, 1000), cbDst - cbExpect);
    }
}

namespace {

/** The cursor step every copy is made of: the next piece of at most cbWanted
 *  bytes, moving on to the next segment once one is used up. */
void *refSgTake(RTSGBUF &Cur, size_t cbWanted, size_t *pcbPiece)
{
    if (Cur.idxSeg >= Cur.cSegs || !Cur.paSegs)
    {
        *pcbPiece = 0;
        return nullptr;
    }
    void * const pvPiece = Cur.pvSegCur;
    size_t const cbPiece = std::min(cbWanted, Cur.cbSegLeft);
    Cur.cbSegLeft -= cbPiece;
    if (!Cur.cbSegLeft)
    {
        Cur.idxSeg++;
        if (Cur.idxSeg < Cur.cSegs)
        {
            Cur.pvSegCur  = Cur.paSegs[Cur.idxSeg].pvSeg;
            Cur.cbSegLeft = Cur.paSegs[Cur.idxSeg].cbSeg;
        }
    }
    else
        Cur.pvSegCur = (uint8_t *)Cur.pvSegCur + cbPiece;
    *pcbPiece = cbPiece;
    return pvPiece;
}

size_t refSgLeft(const RTSGBUF &Cur)
{
    return Cur.idxSeg >= Cur.cSegs || !Cur.paSegs ? 0 : Cur.cbSegLeft;
}

/** RTSgBufCopy piece by piece on the caller's cursors (which may be one). */
size_t refSgCopy(RTSGBUF &Dst, RTSGBUF &Src, size_t cbCopy)
{
    size_t cbLeft = cbCopy;
    while (cbLeft)
    {
        size_t const cbThis = std::min({ cbLeft, refSgLeft(Dst), refSgLeft(Src) });
        size_t       cbPiece;
        void        *pvDst = refSgTake(Dst, cbThis, &cbPiece);
        void        *pvSrc = refSgTake(Src, cbThis, &cbPiece);
        if (!cbThis)
            break;
        memmove(pvDst, pvSrc, cbThis);
        cbLeft -= cbThis;
    }
    return cbCopy - cbLeft;
}

void expectSameCursor(const RTSGBUF &Got, const RTSGBUF &Want, unsigned iRound)
{
    EXPECT_EQ(Got.idxSeg, Want.idxSeg) << iRound;
    EXPECT_EQ(Got.pvSegCur, Want.pvSegCur) << iRound;
    EXPECT_EQ(Got.cbSegLeft, Want.cbSegLeft) << iRound;
}

} // namespace

TEST(SgBuf, CopyMovesCursorsPieceByPiece)
{
    /* Segmentations with empty segments, cursors started anywhere (also at
       the end), and calls repeated until nothing moves: the count, the bytes
       and both cursors after every call must be what taking piece after piece
       gives. */
    std::mt19937 Rng(77);
    for (unsigned iRound = 0; iRound < 400; iRound++)
    {
        std::vector<size_t> acbSrc, acbDst;
        for (unsigned i = Rng() % 7; i > 0; i--)
            acbSrc.push_back(Rng() % 4 == 0 ? 0 : 1 + Rng() % 12);
        for (unsigned i = Rng() % 7; i > 0; i--)
            acbDst.push_back(Rng() % 4 == 0 ? 0 : 1 + Rng() % 12);
        TstSgStream Src(acbSrc), Dst(acbDst), RefDst(acbDst);
        Src.fill((uint8_t)iRound);
        RTSgBufAdvance(Src.cursor(), Rng() % 30);
        size_t const cbDstSkip = Rng() % 30;
        RTSgBufAdvance(Dst.cursor(), cbDstSkip);
        RTSgBufAdvance(RefDst.cursor(), cbDstSkip);

        /* The reference writes into its own copy of the destination bytes. */
        RTSGBUF RefSrcCur = *Src.cursor();
        RTSGBUF RefDstCur = *RefDst.cursor();
        for (unsigned iCall = 0; iCall < 8; iCall++)
        {
            size_t const cbWanted = Rng() % 40;
            size_t const cbWant   = refSgCopy(RefDstCur, RefSrcCur, cbWanted);
            ASSERT_EQ(RTSgBufCopy(Dst.cursor(), Src.cursor(), cbWanted), cbWant) << iRound;
            expectSameCursor(*Src.cursor(), RefSrcCur, iRound);
            RTSGBUF DstRebased = *Dst.cursor();
            if (DstRebased.pvSegCur && DstRebased.cSegs)
                DstRebased.pvSegCur = RefDst.bytes() + ((uint8_t *)DstRebased.pvSegCur - Dst.bytes());
            expectSameCursor(DstRebased, RefDstCur, iRound);
            ASSERT_EQ(memcmp(Dst.bytes(), RefDst.bytes(), Dst.size()), 0) << iRound;
        }
    }

    /* One cursor as destination and source: each take moves it for the other
       as well, so within one segment the bytes behind the piece are copied
       onto it and the cursor moves by twice the count. */
    for (size_t cbWanted = 0; cbWanted <= 4; cbWanted++)
    {
        TstSgStream Both({ 10, 4 });
        Both.fill(1);
        ASSERT_EQ(RTSgBufCopy(Both.cursor(), Both.cursor(), cbWanted), cbWanted);
        std::vector<uint8_t> abWant(Both.bytes(), Both.bytes() + Both.size());
        for (size_t i = 0; i < cbWanted; i++)
            abWant[i] = (uint8_t)(1 + cbWanted + i);
        EXPECT_EQ(std::vector<uint8_t>(Both.bytes(), Both.bytes() + Both.size()), abWant) << cbWanted;
        EXPECT_EQ(Both.cursor()->idxSeg, 0u) << cbWanted;
        EXPECT_EQ(Both.cursor()->cbSegLeft, 10 - 2 * cbWanted) << cbWanted;
        EXPECT_EQ(Both.cursor()->pvSegCur, Both.bytes() + 2 * cbWanted) << cbWanted;
    }
}

TEST(SgBuf, SetAndFlatCopies)
{
    TstSgStream Stream({ 2, 7, 1 });
    EXPECT_EQ(RTSgBufSet(Stream.cursor(), 0x1ab, 6), 6u); /* the fill byte is the low byte */
    EXPECT_EQ(RTSgBufSet(Stream.cursor(), 0x00, 100), 4u);
    uint8_t const abExpect[10] = { 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0, 0, 0, 0 };
    EXPECT_EQ(memcmp(Stream.bytes(), abExpect, 10), 0);

    RTSgBufReset(Stream.cursor());
    uint8_t const abSrc[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    EXPECT_EQ(RTSgBufCopyFromBuf(Stream.cursor(), abSrc, 12), 10u);
    EXPECT_EQ(memcmp(Stream.bytes(), abSrc, 10), 0);
    RTSgBufReset(Stream.cursor());
    uint8_t abDst[12] = {};
    EXPECT_EQ(RTSgBufCopyToBuf(Stream.cursor(), abDst, 3), 3u);
    EXPECT_EQ(RTSgBufCopyToBuf(Stream.cursor(), abDst + 3, 12), 7u);
    EXPECT_EQ(memcmp(abDst, abSrc, 10), 0);
}

TEST(SgBuf, Compare)
{
    TstSgStream First({ 2, 2 }), Second({ 2, 2 });
    uint8_t const abFirst[4] = { 1, 2, 3, 9 }, abSecond[4] = { 1, 2, 4, 0 };
    memcpy(First.bytes(), abFirst, 4);
    memcpy(Second.bytes(), abSecond, 4);

    EXPECT_LT(RTSgBufCmp(First.cursor(), Second.cursor(), 4), 0);
    EXPECT_GT(RTSgBufCmp(Second.cursor(), First.cursor(), 4), 0);
    EXPECT_EQ(RTSgBufCmp(First.cursor(), Second.cursor(), 2), 0);
    EXPECT_EQ(First.cursor()->idxSeg, 0u);
    EXPECT_EQ(First.cursor()->cbSegLeft, 2u);

    size_t offDiff = 777;
    EXPECT_EQ(RTSgBufCmpEx(First.cursor(), Second.cursor(), 0, &offDiff, true), 0);
    EXPECT_EQ(offDiff, 777u); /* nothing stored for a count of 0 */
    EXPECT_EQ(RTSgBufCmpEx(First.cursor(), Second.cursor(), 2, &offDiff, true), 0);
    EXPECT_EQ(offDiff, 777u); /* nor without a difference */
    RTSgBufReset(First.cursor());
    RTSgBufReset(Second.cursor());
    EXPECT_LT(RTSgBufCmpEx(First.cursor(), Second.cursor(), 4, &offDiff, false), 0);
    EXPECT_EQ(offDiff, 2u);
    EXPECT_EQ(First.cursor()->cbSegLeft, 2u); /* copies were used */
    EXPECT_LT(RTSgBufCmpEx(First.cursor(), Second.cursor(), 4, &offDiff, true), 0);
    EXPECT_EQ(offDiff, 2u);
    EXPECT_EQ(First.cursor()->idxSeg, 2u); /* moved past the piece holding the difference */
    EXPECT_EQ(Second.cursor()->idxSeg, 2u);

    /* Bytes beyond the shorter stream are not compared. */
    TstSgStream Short({ 3 }), Long({ 5 });
    memset(Short.bytes(), 'x', 3);
    memset(Long.bytes(), 'x', 3);
    Long.bytes()[3] = 'y';
    EXPECT_EQ(RTSgBufCmp(Short.cursor(), Long.cursor(), 5), 0);
}

TEST(SgBuf, SegArrayCreate)
{
    TstSgStream Stream({ 4, 4, 4 });

    unsigned cSegs = 0;
    EXPECT_EQ(RTSgBufSegArrayCreate(Stream.cursor(), NULL, &cSegs, 6), 6u);
    EXPECT_EQ(cSegs, 2u);
    EXPECT_EQ(Stream.cursor()->idxSeg, 0u); /* count mode leaves the cursor */
    EXPECT_EQ(Stream.cursor()->cbSegLeft, 4u);
    EXPECT_EQ(RTSgBufSegArrayCreate(Stream.cursor(), NULL, &cSegs, 100), 12u);
    EXPECT_EQ(cSegs, 3u);

    RTSGSEG aSegs[4];
    cSegs = 1;
    EXPECT_EQ(RTSgBufSegArrayCreate(Stream.cursor(), aSegs, &cSegs, 6), 4u);
    EXPECT_EQ(cSegs, 1u);
    EXPECT_EQ(aSegs[0].pvSeg, Stream.bytes());
    EXPECT_EQ(aSegs[0].cbSeg, 4u);

    cSegs = 4;
    EXPECT_EQ(RTSgBufSegArrayCreate(Stream.cursor(), aSegs, &cSegs, 6), 6u);
    EXPECT_EQ(cSegs, 2u);
    EXPECT_EQ(aSegs[0].pvSeg, Stream.bytes() + 4);
    EXPECT_EQ(aSegs[1].pvSeg, Stream.bytes() + 8);
    EXPECT_EQ(aSegs[1].cbSeg, 2u);
    EXPECT_EQ(Stream.cursor()->cbSegLeft, 2u); /* fill mode advances */

    cSegs = 4;
    EXPECT_EQ(RTSgBufSegArrayCreate(Stream.cursor(), aSegs, &cSegs, 0), 0u);
    EXPECT_EQ(cSegs, 0u);

    /* Count mode counts a zero-length segment on the way. */
    TstSgStream Gappy({ 2, 0, 3 });
    EXPECT_EQ(RTSgBufSegArrayCreate(Gappy.cursor(), NULL, &cSegs, 4), 4u);
    EXPECT_EQ(cSegs, 3u);
}

TEST(SgBuf, IsZero)
{
    TstSgStream Stream({ 3, 5 });
    memset(Stream.bytes(), 0, 8);
    EXPECT_TRUE(RTSgBufIsZero(Stream.cursor(), 0));
    EXPECT_TRUE(RTSgBufIsZero(Stream.cursor(), 8));
    EXPECT_TRUE(RTSgBufIsZero(Stream.cursor(), 100)); /* answers from the bytes that exist */
    Stream.bytes()[6] = 1;
    EXPECT_TRUE(RTSgBufIsZero(Stream.cursor(), 6));
    EXPECT_FALSE(RTSgBufIsZero(Stream.cursor(), 7));
    EXPECT_FALSE(RTSgBufIsZero(Stream.cursor(), 100));
    EXPECT_EQ(Stream.cursor()->idxSeg, 0u); /* the cursor does not move */
    EXPECT_EQ(Stream.cursor()->cbSegLeft, 3u);
}

} /* anonymous namespace */
