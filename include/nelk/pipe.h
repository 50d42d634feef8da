/*
 * Pipes: one-way byte channels with a read end and a write end, each an
 * RTPIPE handle that can be handed to a child process, read and written
 * blocking or non-blocking, waited on alone (RTPipeSelectOne) or in a poll
 * set, and queried for readable bytes and file-system object information.
 *
 * Non-blocking calls never wait: a read with nothing to take answers
 * VINF_TRY_AGAIN with 0 bytes; a write copies at most 64 KiB into the end's
 * own buffer and reports it written while the transfer finishes on its own.
 * Blocking calls take an optional count pointer: with it a short transfer
 * is success, without it the whole count must move.  One operation at a time
 * per end: a second concurrent reader or writer gets VERR_WRONG_ORDER.
 */
#ifndef NELK_PIPE_H
#define NELK_PIPE_H

#include <nelk/types.h>
#include <nelk/fs.h>

RT_C_DECLS_BEGIN

/** A pipe end. */
typedef struct RTPIPEINTERNAL  *RTPIPE;
typedef RTPIPE                 *PRTPIPE;
/** No pipe end (all bits set). */
#define NIL_RTPIPE              ((RTPIPE)~(uintptr_t)0)

/** @name RTPipeCreate flags.
 * @{ */
/** The read end is inheritable. */
#define RTPIPE_C_INHERIT_READ   0x00000001U
/** The write end is inheritable. */
#define RTPIPE_C_INHERIT_WRITE  0x00000002U
#define RTPIPE_C_VALID_MASK     0x00000003U
/** @} */

/** @name RTPipeFromNative flags.
 * @{ */
/** The handle is a read end. */
#define RTPIPE_N_READ           0x00000001U
/** The handle is a write end. */
#define RTPIPE_N_WRITE          0x00000002U
/** The handle is to be inheritable. */
#define RTPIPE_N_INHERIT        0x00000004U
#define RTPIPE_N_VALID_MASK     0x00000007U
/** @} */

/** Creates a pipe pair; fFlags is a combination of RTPIPE_C_*. */
RTDECL(int)      RTPipeCreate(PRTPIPE phPipeRead, PRTPIPE phPipeWrite, uint32_t fFlags) RT_NOEXCEPT;
/** Closes one end; NIL_RTPIPE is accepted. */
RTDECL(int)      RTPipeClose(RTPIPE hPipe) RT_NOEXCEPT;
/** Wraps a native pipe handle (taking it over); fFlags is RTPIPE_N_READ or RTPIPE_N_WRITE, plus RTPIPE_N_INHERIT. */
RTDECL(int)      RTPipeFromNative(PRTPIPE phPipe, intptr_t hNativePipe, uint32_t fFlags) RT_NOEXCEPT;
/** The native handle of an end, or -1 for an invalid handle. */
RTDECL(intptr_t) RTPipeToNative(RTPIPE hPipe) RT_NOEXCEPT;
/** Non-blocking read: VINF_TRY_AGAIN and 0 bytes when nothing is there. */
RTDECL(int)      RTPipeRead(RTPIPE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
/** Blocking read of the whole count (or, with pcbRead, of what arrives before a failure). */
RTDECL(int)      RTPipeReadBlocking(RTPIPE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
/** Non-blocking write of at most 64 KiB. */
RTDECL(int)      RTPipeWrite(RTPIPE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT;
/** Blocking write of the whole count. */
RTDECL(int)      RTPipeWriteBlocking(RTPIPE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT;
/** Waits until the reader has taken everything written to the write end. */
RTDECL(int)      RTPipeFlush(RTPIPE hPipe) RT_NOEXCEPT;
/** Waits until a read end is readable or a write end writable; RT_INDEFINITE_WAIT waits without limit. */
RTDECL(int)      RTPipeSelectOne(RTPIPE hPipe, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/** The bytes waiting to be read on a read end. */
RTDECL(int)      RTPipeQueryReadable(RTPIPE hPipe, size_t *pcbReadable) RT_NOEXCEPT;
/** File-system object information for one end (additional attributes of the kind asked for). */
RTDECL(int)      RTPipeQueryInfo(RTPIPE hPipe, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_PIPE_H */
