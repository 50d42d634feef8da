/*
 * Threads known to the runtime: creating, adopting, naming, typing, waiting
 * for and signalling them, their states as the locks mark them, and the
 * calling thread's own services (sleeping, yielding, affinity, times).
 *
 * Every thread the runtime knows has a record, held through RTTHREAD; all
 * records of live threads stand in one registry keyed by the native thread
 * id.  Threads started with RTThreadCreate get one automatically; foreign
 * threads get one with RTThreadAdopt or RTThreadSelfAutoAdopt.  Names have at
 * most 15 characters.
 */
#ifndef NELK_THREAD_H
#define NELK_THREAD_H

#include <nelk/types.h>
#include <nelk/cpuset.h>

RT_C_DECLS_BEGIN

/** Thread types: the priority class of a thread, 1 to 11 in rising priority. */
typedef enum RTTHREADTYPE
{
    RTTHREADTYPE_INVALID = 0,
    RTTHREADTYPE_INFREQUENT_POLLER,
    RTTHREADTYPE_MAIN_HEAVY_WORKER,
    RTTHREADTYPE_EMULATION,
    RTTHREADTYPE_DEFAULT,
    RTTHREADTYPE_GUI,
    RTTHREADTYPE_MAIN_WORKER,
    RTTHREADTYPE_VRDP_IO,
    RTTHREADTYPE_DEBUGGER,
    RTTHREADTYPE_MSG_PUMP,
    RTTHREADTYPE_IO,
    RTTHREADTYPE_TIMER,
    RTTHREADTYPE_END
} RTTHREADTYPE;

/** Thread states; RTTHREADSTATE_CRITSECT and above are the blocking states. */
typedef enum RTTHREADSTATE
{
    RTTHREADSTATE_INVALID = 0,
    RTTHREADSTATE_INITIALIZING,
    RTTHREADSTATE_TERMINATED,
    RTTHREADSTATE_RUNNING,
    RTTHREADSTATE_CRITSECT,
    RTTHREADSTATE_EVENT,
    RTTHREADSTATE_EVENT_MULTI,
    RTTHREADSTATE_FAST_MUTEX,
    RTTHREADSTATE_MUTEX,
    RTTHREADSTATE_RW_READ,
    RTTHREADSTATE_RW_WRITE,
    RTTHREADSTATE_SLEEP,
    RTTHREADSTATE_SPIN_MUTEX,
    RTTHREADSTATE_END
} RTTHREADSTATE;

/** True for the blocking states. */
#define RTTHREAD_IS_SLEEPING(enmState)  ((enmState) >= RTTHREADSTATE_CRITSECT && (enmState) < RTTHREADSTATE_END)

/** Creation flag: another thread will wait for this one with RTThreadWait. */
#define RTTHREADFLAGS_WAITABLE          UINT32_C(0x00000001)
#define RTTHREADFLAGS_MASK              UINT32_C(0x00000001)

/** Longest thread name, without the terminator. */
#define RTTHREAD_NAME_LEN               16

/** A thread function: (the thread's handle, the user argument) -> status, the thread's exit status. */
typedef DECLCALLBACKPTR(int, PFNRTTHREAD)(RTTHREAD hThreadSelf, void *pvUser);

RTDECL(int)             RTThreadCreate(PRTTHREAD pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                                       RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName) RT_NOEXCEPT;
RTDECL(int)             RTThreadCreateV(PRTTHREAD pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                                        RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)             RTThreadCreateF(PRTTHREAD pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                                        RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)             RTThreadAdopt(RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName, PRTTHREAD pThread) RT_NOEXCEPT;
RTDECL(RTTHREAD)        RTThreadSelfAutoAdopt(void) RT_NOEXCEPT;
RTDECL(RTTHREAD)        RTThreadSelf(void) RT_NOEXCEPT;
RTDECL(RTNATIVETHREAD)  RTThreadNativeSelf(void) RT_NOEXCEPT;
RTDECL(RTTHREAD)        RTThreadFromNative(RTNATIVETHREAD hNativeThread) RT_NOEXCEPT;
RTDECL(RTNATIVETHREAD)  RTThreadGetNative(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(const char *)    RTThreadSelfName(void) RT_NOEXCEPT;
RTDECL(const char *)    RTThreadGetName(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(int)             RTThreadSetName(RTTHREAD hThread, const char *pszName) RT_NOEXCEPT;
RTDECL(bool)            RTThreadIsMain(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(bool)            RTThreadIsSelfKnown(void) RT_NOEXCEPT;
RTDECL(bool)            RTThreadIsSelfAlive(void) RT_NOEXCEPT;
RTDECL(bool)            RTThreadIsInitialized(void) RT_NOEXCEPT;
RTDECL(RTTHREADTYPE)    RTThreadGetType(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(int)             RTThreadSetType(RTTHREAD hThread, RTTHREADTYPE enmType) RT_NOEXCEPT;
RTDECL(RTTHREADSTATE)   RTThreadGetState(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(RTTHREADSTATE)   RTThreadGetReallySleeping(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(RTTHREADSTATE)   RTThreadGetNativeState(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(const char *)    RTThreadStateName(RTTHREADSTATE enmState) RT_NOEXCEPT;
RTDECL(int)             RTThreadUserSignal(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(int)             RTThreadUserReset(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(int)             RTThreadUserWait(RTTHREAD hThread, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)             RTThreadUserWaitNoResume(RTTHREAD hThread, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)             RTThreadWait(RTTHREAD hThread, RTMSINTERVAL cMillies, int *prc) RT_NOEXCEPT;
RTDECL(int)             RTThreadWaitNoResume(RTTHREAD hThread, RTMSINTERVAL cMillies, int *prc) RT_NOEXCEPT;
RTDECL(void)            RTThreadBlocking(RTTHREAD hThread, RTTHREADSTATE enmState, bool fReallySleeping) RT_NOEXCEPT;
RTDECL(void)            RTThreadUnblocked(RTTHREAD hThread, RTTHREADSTATE enmCurState) RT_NOEXCEPT;
RTDECL(int)             RTThreadNameThreads(void) RT_NOEXCEPT;

/** @name The calling thread's services.
 * @{ */
RTDECL(int)             RTThreadSleep(RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)             RTThreadSleepNoLog(RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(bool)            RTThreadYield(void) RT_NOEXCEPT;
RTDECL(int)             RTThreadGetExecutionTimeMilli(uint64_t *pcMsKernelTime, uint64_t *pcMsUserTime) RT_NOEXCEPT;
RTDECL(int)             RTThreadSetAffinity(PCRTCPUSET pCpuSet) RT_NOEXCEPT;
RTDECL(int)             RTThreadGetAffinity(PRTCPUSET pCpuSet) RT_NOEXCEPT;
RTDECL(int)             RTThreadSetAffinityToCpu(RTCPUID idCpu) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_THREAD_H */
