/*
 * The lock-free single-reader single-writer circular buffer.
 *
 * The reader owns the read offset and the reading flag, the writer the write
 * offset and the writing flag; the only field both change is the used count,
 * and only by locked atomic add and subtract.  Every acquire and every query
 * starts with a full memory barrier, and the used count is read with acquire
 * and changed with release semantics, so a reader sees every byte the writer
 * released before the count that covers it (and the writer every byte freed
 * by the reader).
 */
#include <nelk/circbuf.h>
#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/mem.h>

/** The ring record (a separate heap block from the data). */
typedef struct RTCIRCBUF
{
    /** Offset of the next byte to read, in [0, cbBuf) (reader only). */
    size_t              offRead;
    /** True between acquiring and releasing a read block. */
    volatile uint8_t    fReading;
    /** True between acquiring and releasing a write block. */
    volatile uint8_t    fWriting;
    /** Offset of the next byte to write, in [0, cbBuf) (writer only). */
    size_t              offWrite;
    /** Bytes written and not yet read (atomic add and subtract only). */
    size_t              cbUsed;
    /** Capacity in bytes. */
    size_t              cbBuf;
    /** The data block. */
    void               *pvBuf;
} RTCIRCBUF;

/** The full memory barrier in front of every acquire and query. */
static inline void rtCircBufFullFence(void)
{
    __asm__ __volatile__("mfence" ::: "memory");
}

/** Reads the used count after a full barrier. */
static inline size_t rtCircBufLoadUsed(PRTCIRCBUF pBuf)
{
    rtCircBufFullFence();
    return __atomic_load_n(&pBuf->cbUsed, __ATOMIC_SEQ_CST);
}

RTDECL(int) RTCircBufCreate(PRTCIRCBUF *ppBuf, size_t cbSize) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppBuf))
        return VERR_INVALID_POINTER;
    if (!cbSize)
        return VERR_INVALID_PARAMETER;

    PRTCIRCBUF pBuf = (PRTCIRCBUF)RTMemAllocZ(sizeof(*pBuf));
    if (!pBuf)
        return VERR_NO_MEMORY;
    pBuf->pvBuf = RTMemAlloc(cbSize);
    if (!pBuf->pvBuf)
    {
        RTMemFree(pBuf);
        return VERR_NO_MEMORY;
    }
    pBuf->cbBuf = cbSize;
    *ppBuf = pBuf;
    return VINF_SUCCESS;
}

RTDECL(void) RTCircBufDestroy(PRTCIRCBUF pBuf) RT_NOEXCEPT
{
    if (!pBuf)
        return;
    RTMemFree(pBuf->pvBuf);
    RTMemFree(pBuf);
}

RTDECL(void) RTCircBufReset(PRTCIRCBUF pBuf) RT_NOEXCEPT
{
    pBuf->offRead  = 0;
    pBuf->offWrite = 0;
    __atomic_store_n(&pBuf->cbUsed, 0, __ATOMIC_SEQ_CST);
    ASMAtomicXchgU8(&pBuf->fReading, false);
    ASMAtomicXchgU8(&pBuf->fWriting, false);
}

RTDECL(size_t) RTCircBufFree(PRTCIRCBUF pBuf) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pBuf))
        return 0;
    return pBuf->cbBuf - rtCircBufLoadUsed(pBuf);
}

RTDECL(size_t) RTCircBufUsed(PRTCIRCBUF pBuf) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pBuf))
        return 0;
    return rtCircBufLoadUsed(pBuf);
}

RTDECL(size_t) RTCircBufSize(PRTCIRCBUF pBuf) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pBuf))
        return 0;
    return pBuf->cbBuf;
}

RTDECL(bool) RTCircBufIsReading(PRTCIRCBUF pBuf) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pBuf))
        return false;
    rtCircBufFullFence();
    return __atomic_load_n(&pBuf->fReading, __ATOMIC_SEQ_CST) != 0;
}

RTDECL(bool) RTCircBufIsWriting(PRTCIRCBUF pBuf) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pBuf))
        return false;
    rtCircBufFullFence();
    return __atomic_load_n(&pBuf->fWriting, __ATOMIC_SEQ_CST) != 0;
}

RTDECL(void) RTCircBufAcquireReadBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) RT_NOEXCEPT
{
    *ppvStart = NULL;
    *pcbSize  = 0;

    size_t const cbUsed = rtCircBufLoadUsed(pBuf);
    if (!cbUsed)
        return;

    /* The block is contiguous: it never wraps past the end of the data block. */
    size_t const cbBlock = RT_MIN(RT_MIN(cbReqSize, cbUsed), pBuf->cbBuf - pBuf->offRead);
    if (!cbBlock)
        return;

    *ppvStart = (uint8_t *)pBuf->pvBuf + pBuf->offRead;
    *pcbSize  = cbBlock;
    ASMAtomicXchgU8(&pBuf->fReading, true);
}

RTDECL(void) RTCircBufReleaseReadBlock(PRTCIRCBUF pBuf, size_t cbSize) RT_NOEXCEPT
{
    pBuf->offRead = (pBuf->offRead + cbSize) % pBuf->cbBuf;
    __atomic_sub_fetch(&pBuf->cbUsed, cbSize, __ATOMIC_SEQ_CST);
    ASMAtomicXchgU8(&pBuf->fReading, false);
}

RTDECL(void) RTCircBufAcquireWriteBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) RT_NOEXCEPT
{
    *ppvStart = NULL;
    *pcbSize  = 0;

    size_t const cbFree = pBuf->cbBuf - rtCircBufLoadUsed(pBuf);
    if (!cbFree)
        return;

    size_t const cbBlock = RT_MIN(RT_MIN(cbReqSize, cbFree), pBuf->cbBuf - pBuf->offWrite);
    if (!cbBlock)
        return;

    *ppvStart = (uint8_t *)pBuf->pvBuf + pBuf->offWrite;
    *pcbSize  = cbBlock;
    ASMAtomicXchgU8(&pBuf->fWriting, true);
}

RTDECL(void) RTCircBufReleaseWriteBlock(PRTCIRCBUF pBuf, size_t cbSize) RT_NOEXCEPT
{
    pBuf->offWrite = (pBuf->offWrite + cbSize) % pBuf->cbBuf;
    __atomic_add_fetch(&pBuf->cbUsed, cbSize, __ATOMIC_SEQ_CST);
    ASMAtomicXchgU8(&pBuf->fWriting, false);
}
