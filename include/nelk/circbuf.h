/*
 * Circular buffer: a byte ring for exactly one producer thread and one
 * consumer thread that hand data over without a lock.
 *
 * Neither side copies: each acquires a contiguous block inside the ring,
 * works on it in place and releases it with the number of bytes it actually
 * wrote or consumed.  A block never wraps past the end of the ring; a side
 * that wants more acquires again after the release.  Create, reset and
 * destroy are not thread-safe with respect to either side.
 */
#ifndef NELK_CIRCBUF_H
#define NELK_CIRCBUF_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The ring (opaque; created by RTCircBufCreate). */
typedef struct RTCIRCBUF *PRTCIRCBUF;

/** Creates a ring of @a cbSize bytes; VERR_INVALID_POINTER, VERR_INVALID_PARAMETER or VERR_NO_MEMORY on failure. */
RTDECL(int)    RTCircBufCreate(PRTCIRCBUF *ppBuf, size_t cbSize) RT_NOEXCEPT;
/** Frees the ring (NULL does nothing). */
RTDECL(void)   RTCircBufDestroy(PRTCIRCBUF pBuf) RT_NOEXCEPT;
/** Empties the ring while neither side is active (the data bytes stay as they are). */
RTDECL(void)   RTCircBufReset(PRTCIRCBUF pBuf) RT_NOEXCEPT;
/** Free bytes (0 for an invalid pointer). */
RTDECL(size_t) RTCircBufFree(PRTCIRCBUF pBuf) RT_NOEXCEPT;
/** Bytes written and not yet read (0 for an invalid pointer). */
RTDECL(size_t) RTCircBufUsed(PRTCIRCBUF pBuf) RT_NOEXCEPT;
/** Capacity in bytes (0 for an invalid pointer). */
RTDECL(size_t) RTCircBufSize(PRTCIRCBUF pBuf) RT_NOEXCEPT;
/** True while a read block is out. */
RTDECL(bool)   RTCircBufIsReading(PRTCIRCBUF pBuf) RT_NOEXCEPT;
/** True while a write block is out. */
RTDECL(bool)   RTCircBufIsWriting(PRTCIRCBUF pBuf) RT_NOEXCEPT;
/** Reader: the next contiguous readable block of at most @a cbReqSize bytes (NULL and 0 when none). */
RTDECL(void)   RTCircBufAcquireReadBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) RT_NOEXCEPT;
/** Reader: gives back the read block, @a cbSize bytes of it consumed. */
RTDECL(void)   RTCircBufReleaseReadBlock(PRTCIRCBUF pBuf, size_t cbSize) RT_NOEXCEPT;
/** Writer: the next contiguous writable block of at most @a cbReqSize bytes (NULL and 0 when none). */
RTDECL(void)   RTCircBufAcquireWriteBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) RT_NOEXCEPT;
/** Writer: gives back the write block, @a cbSize bytes of it written. */
RTDECL(void)   RTCircBufReleaseWriteBlock(PRTCIRCBUF pBuf, size_t cbSize) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CIRCBUF_H */
