/*
 * The slots the archive readers' member objects share (see zip-member.h):
 * read-only answers for writes and attribute changes, and the PollOne of a
 * member read straight from the archive's input.
 */
#include "zip-member.h"

#include <nelk/err.h>
#include <nelk/poll.h>


// The count behind pcbWritten is left untouched, so a caller must go by the status and not read it
// after this refusal.
DECLHIDDEN(int) rtZipMemberWrite(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    (void)pvThis; (void)off; (void)pSgBuf; (void)fBlocking; (void)pcbWritten;
    return VERR_ACCESS_DENIED;
}

DECLHIDDEN(int) rtZipMemberFlush(void *pvThis)
{
    (void)pvThis;
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtZipMemberSetMode(void *pvThis, RTFMODE fMode, RTFMODE fMask)
{
    (void)pvThis; (void)fMode; (void)fMask;
    return VERR_ACCESS_DENIED;
}

DECLHIDDEN(int) rtZipMemberSetTimes(void *pvThis, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                    PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime)
{
    (void)pvThis; (void)pAccessTime; (void)pModificationTime; (void)pChangeTime; (void)pBirthTime;
    return VERR_ACCESS_DENIED;
}

DECLHIDDEN(int) rtZipMemberSetOwner(void *pvThis, RTUID uid, RTGID gid)
{
    (void)pvThis; (void)uid; (void)gid;
    return VERR_ACCESS_DENIED;
}

// A member at its end can answer a read at once, with zero bytes, whatever state the archive's
// input is in.
DECLHIDDEN(int) rtZipMemberPollOne(RTVFSIOSTREAM hVfsIosIn, bool fEndOfData, uint32_t fEvents, RTMSINTERVAL cMillies,
                                   bool fIntr, uint32_t *pfRetEvents)
{
    if ((fEvents & RTPOLL_EVT_READ) && fEndOfData)
    {
        // The zero timeout replaces cMillies because the answer is already known; the call merely
        // picks up other requested events that are pending on the input.
        int rc = RTVfsIoStrmPoll(hVfsIosIn, fEvents, 0, fIntr, pfRetEvents);
        // A failed or timed-out input poll is dropped, and the events are zeroed so that the OR
        // below starts from a defined value.
        if (RT_FAILURE(rc))
            *pfRetEvents = 0;
        *pfRetEvents |= RTPOLL_EVT_READ;
        return VINF_SUCCESS;
    }
    // This path also serves polls without RTPOLL_EVT_READ after the end of the data.
    return RTVfsIoStrmPoll(hVfsIosIn, fEvents, cMillies, fIntr, pfRetEvents);
}
