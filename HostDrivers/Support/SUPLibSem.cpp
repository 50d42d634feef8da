/*
 * Event semaphores kept by the support driver, shared by ring-0 code and
 * the threads of the session: single-release and multiple-release events,
 * referred to by the driver's 32-bit handle.  Every operation is one request;
 * waiting happens in the driver, so no state is kept here.
 */
#include "SUPLibInternal.h"

#include <nelk/err.h>

#include <cstring>


namespace
{

/** What a resolution query answers when the driver cannot be asked. */
constexpr uint32_t g_cMsSupSemDefaultResolution = 10;

/** Fills an OP2 or OP3 request. */
void supR3SemReqInit(SUPSEMOP *pReq, uint32_t cbOut, uint32_t uType, uint32_t hSem, uint32_t uOp, uint64_t uArg)
{
    // OP2 and OP3 requests share this input layout, and the OP2 input size is sent for both; only
    // the output size differs, because OP3 replies carry a value. A new input field therefore
    // affects both kinds.
    std::memset(pReq, 0, sizeof(*pReq));
    supR3ReqHdrInit(&pReq->Hdr, SUP_IOCTL_SEM_OP2_SIZE_IN, cbOut, 0);
    pReq->u.In.uType = uType;
    pReq->u.In.hSem  = hSem;
    pReq->u.In.uOp   = uOp;
    pReq->u.In.uArg  = uArg;
}

/** Creates a semaphore of the kind. */
int supR3SemCreate(uint32_t uType, void *phSem)
{
    // Checked before the request, so no semaphore is created in the driver without a place to
    // store its handle.
    if (!RT_VALID_PTR(phSem))
        return VERR_INVALID_POINTER;
    SUPSEMOP Req;
    supR3SemReqInit(&Req, SUP_IOCTL_SEM_OP3_SIZE_OUT, uType, 0, SUPSEMOP3_CREATE, 0);
    int rc = supR3DoIoCtl(SUP_IOCTL_SEM_OP3, &Req.Hdr);
    // The handle variable is pointer-sized and is written whole, so on 64-bit hosts the upper half
    // becomes 0, which the range check in supR3SemEventOp relies on. On failure the caller's
    // variable is left as it was.
    if (RT_SUCCESS(rc))
        *static_cast<uintptr_t *>(phSem) = Req.u.Out.u32Value;
    return rc;
}

/** The resolution of the kind's waits; 10 when the driver cannot say. */
uint32_t supR3SemGetResolution(uint32_t uType)
{
    SUPSEMOP Req;
    supR3SemReqInit(&Req, SUP_IOCTL_SEM_OP3_SIZE_OUT, uType, 0, SUPSEMOP3_GET_RESOLUTION, 0);
    // The error is swallowed: a caller cannot tell this default from a driver that really answers
    // 10.
    if (RT_FAILURE(supR3DoIoCtl(SUP_IOCTL_SEM_OP3, &Req.Hdr)))
        return g_cMsSupSemDefaultResolution;
    return Req.u.Out.u32Value;
}

/** Closes a semaphore of the kind; the nil handle needs no request. */
int supR3SemClose(uint32_t uType, uintptr_t hSem)
{
    // Closing a handle that was never created thus succeeds, and cleanup code needs no test of its
    // own. The other operations have no such shortcut and send handle 0 to the driver.
    if (hSem == 0)
        return VINF_SUCCESS;
    return supR3SemEventOp(uType, hSem, SUPSEMOP2_CLOSE, 0);
}

} /* anonymous namespace */


// The common path of close, signal, reset and wait for both kinds. The type goes along with the
// handle, so each wrapper has to pass the one its semaphore was created with.
DECLHIDDEN(int) supR3SemEventOp(uint32_t uType, uintptr_t hSem, uint32_t uOp, uint64_t uArg)
{
    // Driver handles have 32 bits, so a larger value cannot have come from supR3SemCreate. Without
    // this check the cast below would cut it down to what might be another semaphore's handle.
    if (hSem > UINT32_MAX)
        return VERR_INVALID_HANDLE;
    SUPSEMOP Req;
    supR3SemReqInit(&Req, SUP_IOCTL_SEM_OP2_SIZE_OUT, uType, (uint32_t)hSem, uOp, uArg);
    return supR3DoIoCtl(SUP_IOCTL_SEM_OP2, &Req.Hdr);
}


RTDECL(int) SUPSemEventCreate(PSUPDRVSESSION pSession, PSUPSEMEVENT phEvent) RT_NOEXCEPT
{
    // The session argument is ignored here and in the other functions below; nothing of it enters
    // the request.
    RT_NOREF(pSession);
    return supR3SemCreate(SUP_SEM_TYPE_EVENT, phEvent);
}


RTDECL(int) SUPSemEventClose(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemClose(SUP_SEM_TYPE_EVENT, (uintptr_t)hEvent);
}


RTDECL(int) SUPSemEventSignal(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT, (uintptr_t)hEvent, SUPSEMOP2_SIGNAL, 0);
}


RTDECL(int) SUPSemEventWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t cMillies) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    // The timeout is widened without translation: UINT32_MAX arrives as 4294967295 and not as a
    // 64-bit value with all bits set.
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT, (uintptr_t)hEvent, SUPSEMOP2_WAIT_MS_REL, cMillies);
}


RTDECL(int) SUPSemEventWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t uNsTimeout) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    // The value is a point in time, not a duration, so repeating an interrupted wait with the same
    // argument does not extend the deadline.
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT, (uintptr_t)hEvent, SUPSEMOP2_WAIT_NS_ABS, uNsTimeout);
}


RTDECL(int) SUPSemEventWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t cNsTimeout) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    // Here the value is a duration counted in nanoseconds; repeating the call with the same
    // argument starts the full interval again.
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT, (uintptr_t)hEvent, SUPSEMOP2_WAIT_NS_REL, cNsTimeout);
}


RTDECL(uint32_t) SUPSemEventGetResolution(PSUPDRVSESSION pSession) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemGetResolution(SUP_SEM_TYPE_EVENT);
}


RTDECL(int) SUPSemEventMultiCreate(PSUPDRVSESSION pSession, PSUPSEMEVENTMULTI phEventMulti) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemCreate(SUP_SEM_TYPE_EVENT_MULTI, phEventMulti);
}


RTDECL(int) SUPSemEventMultiClose(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemClose(SUP_SEM_TYPE_EVENT_MULTI, (uintptr_t)hEventMulti);
}


RTDECL(int) SUPSemEventMultiSignal(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT_MULTI, (uintptr_t)hEventMulti, SUPSEMOP2_SIGNAL, 0);
}


RTDECL(int) SUPSemEventMultiReset(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    // Only the multiple-release kind has a reset among these functions; the single-release kind
    // offers none.
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT_MULTI, (uintptr_t)hEventMulti, SUPSEMOP2_RESET, 0);
}


RTDECL(int) SUPSemEventMultiWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti,
                                         uint32_t cMillies) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT_MULTI, (uintptr_t)hEventMulti, SUPSEMOP2_WAIT_MS_REL, cMillies);
}


RTDECL(int) SUPSemEventMultiWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti,
                                          uint64_t uNsTimeout) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    // Differs from the relative variant below only in the operation code, which alone tells the
    // driver how to read the number; mixing them up would turn a deadline into a very long
    // interval.
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT_MULTI, (uintptr_t)hEventMulti, SUPSEMOP2_WAIT_NS_ABS, uNsTimeout);
}


RTDECL(int) SUPSemEventMultiWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti,
                                          uint64_t cNsTimeout) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemEventOp(SUP_SEM_TYPE_EVENT_MULTI, (uintptr_t)hEventMulti, SUPSEMOP2_WAIT_NS_REL, cNsTimeout);
}


RTDECL(uint32_t) SUPSemEventMultiGetResolution(PSUPDRVSESSION pSession) RT_NOEXCEPT
{
    RT_NOREF(pSession);
    return supR3SemGetResolution(SUP_SEM_TYPE_EVENT_MULTI);
}
