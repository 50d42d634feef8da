/*
 * The support-driver client: the session with the suite's kernel support
 * driver, its global information page and the readers of it, the driver's
 * service, TSC requests, driver-backed memory and driver-kept semaphores.
 *
 * The global information page (GIP) is shared memory that the driver keeps
 * up to date; the nanosecond clock reads it without a lock on every reading.
 * Its layout is an interface: the fields below sit at fixed byte offsets.
 * g_pSUPGlobalInfoPage points at the page while a session has it mapped.
 *
 * A process has one session, opened by SUPR3InitEx (counted: every
 * successful call needs its SUPR3Term) on the unrestricted device or the
 * restricted one; only an unrestricted session has the function table and
 * the page.  Where the driver is not installed the open fails with
 * VERR_VM_DRIVER_NOT_INSTALLED.  With the environment variable
 * KIVO_SUPLIB_FAKE set to exactly "fake" (looked at once per process) the
 * session is faked: SUPR3Init succeeds without a driver and maps a zeroed
 * page (magic 0, which the clock takes as no page), and memory comes from
 * the page allocator with made-up physical addresses.  Calls made before the
 * first SUPR3InitEx are answered as in fake mode where they have a fake
 * answer; requests without one (TSC requests, semaphores) then fail with the
 * status of sending to no device.
 */
#ifndef NELK_SUP_H
#define NELK_SUP_H

#include <nelk/types.h>
#include <nelk/ldr.h>

RT_C_DECLS_BEGIN

/** @name The global information page.
 * @{ */

/** The page's magic while it is valid. */
#define SUPGLOBALINFOPAGE_MAGIC         UINT32_C(0x19590106)
/** The oldest layout version of the page the library reads. */
#define SUPGLOBALINFOPAGE_VERSION       UINT32_C(0x00060001)

/** @name SUPGLOBALINFOPAGE::u32Mode: how the TSCs of the CPUs relate.
 * @{ */
#define SUPGIPMODE_INVALID              0
#define SUPGIPMODE_SYNC_TSC             1
#define SUPGIPMODE_ASYNC_TSC            2
#define SUPGIPMODE_INVARIANT_TSC        3
/** @} */

/** @name SUPGLOBALINFOPAGE::enmUseTscDelta: how far the per-CPU TSC deltas matter.
 * @{ */
#define SUPGIPUSETSCDELTA_NOT_APPLICABLE    0
#define SUPGIPUSETSCDELTA_ZERO_CLAIMED      1
#define SUPGIPUSETSCDELTA_PRACTICALLY_ZERO  2
#define SUPGIPUSETSCDELTA_ROUGHLY_ZERO      3
#define SUPGIPUSETSCDELTA_NOT_ZERO          4
/** @} */

/** @name SUPGLOBALINFOPAGE::fGetGipCpu: ways to find the current CPU's record.
 * @{ */
/** The initial APIC ID (CPUID leaf 1, EBX bits 31..24) indexes aiCpuFromApicId. */
#define SUPGIPGETCPU_APIC_ID                            UINT32_C(0x00000001)
/** The low 8 bits of RDTSCP's auxiliary value index aiCpuFromCpuSetIdx. */
#define SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS           UINT32_C(0x00000002)
/** The low 8 bits of the IDTR limit index aiCpuFromCpuSetIdx. */
#define SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS       UINT32_C(0x00000004)
/** @} */

/** One per-CPU record of the page (128 bytes). */
typedef struct SUPGIPCPU
{
    /** Odd while the driver updates the record. */
    uint32_t volatile   u32TransactionId;
    /** Update interval in TSC ticks. */
    uint32_t volatile   u32UpdateIntervalTSC;
    /** Nanosecond timestamp of the last update. */
    uint64_t volatile   u64NanoTS;
    /** TSC value of the last update. */
    uint64_t volatile   u64TSC;
    /** CPU frequency in Hz. */
    uint64_t volatile   u64CpuHz;
    /** TSC delta of this CPU against the reference CPU; INT64_MAX while unmeasured. */
    int64_t volatile    i64TSCDelta;
    /** Driver-private. */
    uint8_t             abReserved[0x80 - 0x28];
} SUPGIPCPU;
typedef SUPGIPCPU SUPGIPCPUREC;
typedef SUPGIPCPU *PSUPGIPCPU;
typedef const SUPGIPCPU *PCSUPGIPCPU;

/** The global information page.  aCPUs has cCpus entries. */
typedef struct SUPGLOBALINFOPAGE
{
    /** SUPGLOBALINFOPAGE_MAGIC while valid. */
    uint32_t volatile   u32Magic;
    /** Layout version (driver-private). */
    uint32_t            u32Version;
    /** SUPGIPMODE_* */
    uint32_t volatile   u32Mode;
    /** Number of per-CPU records. */
    uint16_t            cCpus;
    /** Number of pages the page occupies (driver-private). */
    uint16_t            cPages;
    /** Update frequency in Hz (driver-private). */
    uint32_t volatile   u32UpdateHz;
    /** Update interval in nanoseconds. */
    uint32_t volatile   u32UpdateIntervalNS;
    /** Driver-private. */
    uint8_t             abReserved0[0x20 - 0x18];
    /** System-wide CPU frequency in Hz. */
    uint64_t volatile   u64CpuHz;
    /** Driver-private. */
    uint8_t             abReserved2[0x94 - 0x28];
    /** SUPGIPUSETSCDELTA_* (compared as signed). */
    uint32_t volatile   enmUseTscDelta;
    /** SUPGIPGETCPU_* */
    uint32_t volatile   fGetGipCpu;
    /** Driver-private. */
    uint8_t             abReserved1[0x100 - 0x9c];
    /** Per-CPU record index by APIC ID. */
    uint16_t volatile   aiCpuFromApicId[256];
    /** Per-CPU record index by CPU-set index. */
    uint16_t volatile   aiCpuFromCpuSetIdx[256];
    /** The per-CPU records. */
    SUPGIPCPU           aCPUs[1];
} SUPGLOBALINFOPAGE;
typedef SUPGLOBALINFOPAGE *PSUPGLOBALINFOPAGE;

#ifdef __cplusplus
static_assert(sizeof(SUPGIPCPU) == 0x80, "SUPGIPCPU layout");
static_assert(__builtin_offsetof(SUPGIPCPU, u32UpdateIntervalTSC) == 0x04, "SUPGIPCPU layout");
static_assert(__builtin_offsetof(SUPGIPCPU, u64NanoTS) == 0x08, "SUPGIPCPU layout");
static_assert(__builtin_offsetof(SUPGIPCPU, u64TSC) == 0x10, "SUPGIPCPU layout");
static_assert(__builtin_offsetof(SUPGIPCPU, u64CpuHz) == 0x18, "SUPGIPCPU layout");
static_assert(__builtin_offsetof(SUPGIPCPU, i64TSCDelta) == 0x20, "SUPGIPCPU layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, u32Mode) == 0x008, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, cCpus) == 0x00c, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, u32UpdateIntervalNS) == 0x014, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, u64CpuHz) == 0x020, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, enmUseTscDelta) == 0x094, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, fGetGipCpu) == 0x098, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, aiCpuFromApicId) == 0x100, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, aiCpuFromCpuSetIdx) == 0x300, "SUPGLOBALINFOPAGE layout");
static_assert(__builtin_offsetof(SUPGLOBALINFOPAGE, aCPUs) == 0x500, "SUPGLOBALINFOPAGE layout");
#endif
typedef const SUPGLOBALINFOPAGE *PCSUPGLOBALINFOPAGE;

/** The process's mapping of the page; NULL while no session has it mapped. */
extern RTDATADECL(PSUPGLOBALINFOPAGE volatile) g_pSUPGlobalInfoPage;
/** @} */

/** A session with the support driver (opaque ring-0 handle). */
typedef struct SUPDRVSESSION *PSUPDRVSESSION;

/** One page of a driver-locked allocation. */
typedef struct SUPPAGE
{
    /** Physical address of the page. */
    RTHCPHYS    Phys;
    /** Driver-private. */
    RTHCUINTPTR uReserved;
} SUPPAGE;
typedef SUPPAGE *PSUPPAGE;

/**
 * Opens the session, or enters the open one.  Asking for an unrestricted
 * session while a restricted one is open fails (VERR_VM_DRIVER_NOT_ACCESSIBLE,
 * *ppSession set to NULL).  ppSession may be NULL; it receives the driver's
 * handle of the session.
 */
RTDECL(int) SUPR3InitEx(bool fUnrestricted, PSUPDRVSESSION *ppSession) RT_NOEXCEPT;
/** SUPR3InitEx for an unrestricted session. */
RTDECL(int) SUPR3Init(PSUPDRVSESSION *ppSession) RT_NOEXCEPT;
/** Drops one reference to the session; the last one, or a forced call, closes
 *  it.  VERR_WRONG_ORDER without a session. */
RTDECL(int) SUPR3Term(bool fForced) RT_NOEXCEPT;
/** The physical address of the mapped information page; VERR_WRONG_ORDER (and
 *  all ones) while none is mapped. */
RTDECL(int) SUPR3GipGetPhys(RTHCPHYS *pHCPhys) RT_NOEXCEPT;
/** Creates and starts the driver's service. */
RTDECL(int) SUPR3Install(void) RT_NOEXCEPT;
/** Stops and deletes the driver's service. */
RTDECL(int) SUPR3Uninstall(void) RT_NOEXCEPT;

/** @name Readers of the information page.
 * They take one snapshot of the page they are given and never lock.
 * @{ */
/** The record index of the calling CPU (not range-checked; 0xffff when unknown). */
RTDECL(uint16_t) supGipLookupCurrentCpu(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT;
/** The calling CPU's TSC corrected by its delta (uncorrected when the CPU is unknown). */
RTDECL(uint64_t) SUPReadTscWithDelta(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT;
/** The calling CPU's TSC delta; 0 when unknown. */
RTDECL(int64_t)  SUPGetTscDeltaSlow(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT;
/** The calling CPU's frequency; the system-wide one when the CPU is unknown. */
RTDECL(uint64_t) SUPGetCpuHzFromGipForAsyncMode(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT;
/** Whether a measured frequency is within 1/666 (relaxed: 1/125) of the reference. */
RTDECL(bool)     SUPIsTscFreqCompatibleEx(uint64_t uBaseCpuHz, uint64_t uCpuHz, bool fRelax) RT_NOEXCEPT;
/** SUPIsTscFreqCompatibleEx against the published page's frequency; false (and 0) without a
 *  page or in asynchronous mode.  puGipCpuHz may be NULL. */
RTDECL(bool)     SUPIsTscFreqCompatible(uint64_t uCpuHz, uint64_t *puGipCpuHz, bool fRelax) RT_NOEXCEPT;
/** @} */

/** Reads the TSC through the driver, with the APIC ID of the CPU that read it
 *  (pidApic may be NULL).  The outputs are stored even when the driver fails
 *  the request. */
RTDECL(int) SUPR3ReadTsc(uint64_t *puTsc, uint16_t *pidApic) RT_NOEXCEPT;
/** Asks the driver to measure a CPU's TSC delta. */
RTDECL(int) SUPR3TscDeltaMeasure(RTCPUID idCpu, bool fAsync, bool fForce, uint8_t cRetries,
                                 uint8_t cMsWaitRetry) RT_NOEXCEPT;
/** @name SUPR3GipSetFlags flags.
 * @{ */
/** Test mode of the page's updates: the only flag a caller may set. */
#define SUPGIP_FLAGS_TESTING_ENABLE     UINT32_C(0x00000001)
/** @} */
/** Changes the page's flags: keeps those in fAndMask (0xfffffffe or all ones),
 *  then sets fOrFlags (only SUPGIP_FLAGS_TESTING_ENABLE). */
RTDECL(int) SUPR3GipSetFlags(uint32_t fOrFlags, uint32_t fAndMask) RT_NOEXCEPT;

/** @name Memory.
 * Counts are in pages of 4096 bytes.  Memory is freed through the call
 * matching the one that got it.  Pointer arguments that are given must be
 * valid (VERR_INVALID_POINTER).
 * @{ */
/** Executable read-write pages from the operating system (no driver needed). */
RTDECL(int) SUPR3PageAlloc(size_t cPages, void **ppvPages) RT_NOEXCEPT;
/** Releases pages of SUPR3PageAlloc. */
RTDECL(int) SUPR3PageFree(void *pvPages, size_t cPages) RT_NOEXCEPT;
/** 1 to 65536 zeroed pages locked by the driver, mapped into the process and,
 *  when pR0Ptr is given, into the kernel; paPages (optional) receives each
 *  page's physical address.  fFlags must be 0. */
RTDECL(int) SUPR3PageAllocEx(size_t cPages, uint32_t fFlags, void **ppvPages, RTR0PTR *pR0Ptr,
                             PSUPPAGE paPages) RT_NOEXCEPT;
/** Maps part of a SUPR3PageAllocEx allocation into the kernel (VERR_NOT_SUPPORTED in fake mode). */
RTDECL(int) SUPR3PageMapKernel(void *pvR3, uint32_t off, uint32_t cb, uint32_t fFlags, RTR0PTR *pR0Ptr) RT_NOEXCEPT;
/** Changes the protection (RTMEM_PROT_*) of part of a SUPR3PageAllocEx allocation in both mappings. */
RTDECL(int) SUPR3PageProtect(void *pvR3, RTR0PTR R0Ptr, uint32_t off, uint32_t cb, uint32_t fProt) RT_NOEXCEPT;
/** Releases a SUPR3PageAllocEx allocation. */
RTDECL(int) SUPR3PageFreeEx(void *pvPages, size_t cPages) RT_NOEXCEPT;
/** Locks user pages and stores their physical addresses in paPages. */
RTDECL(int) supR3PageLock(void *pvStart, size_t cPages, PSUPPAGE paPages) RT_NOEXCEPT;
/** Unlocks pages of supR3PageLock. */
RTDECL(int) supR3PageUnlock(void *pvStart) RT_NOEXCEPT;
/** 1 to 255 physically contiguous zeroed pages; NULL on any failure.  pR0Ptr is optional. */
RTDECL(void *) SUPR3ContAlloc(size_t cPages, RTR0PTR *pR0Ptr, RTHCPHYS *pHCPhys) RT_NOEXCEPT;
/** Releases a SUPR3ContAlloc allocation (NULL succeeds). */
RTDECL(int) SUPR3ContFree(void *pv, size_t cPages) RT_NOEXCEPT;
/** 1 to 255 zeroed pages below 4 GiB with their physical addresses (paPages required,
 *  ppvPagesR0 optional). */
RTDECL(int) SUPR3LowAlloc(size_t cPages, void **ppvPages, RTR0PTR *ppvPagesR0, PSUPPAGE paPages) RT_NOEXCEPT;
/** Releases a SUPR3LowAlloc allocation (NULL succeeds). */
RTDECL(int) SUPR3LowFree(void *pv, size_t cPages) RT_NOEXCEPT;
/** @} */

/** @name Event semaphores kept by the driver.
 * Handles carry the driver's 32-bit handle; 0 is nil.  The session argument
 * is not used (the driver knows the session by its cookies).  Waits report
 * the driver's status unchanged.
 * @{ */
typedef struct SUPSEMEVENTHANDLE *SUPSEMEVENT;
typedef SUPSEMEVENT *PSUPSEMEVENT;
#define NIL_SUPSEMEVENT                 ((SUPSEMEVENT)0)
typedef struct SUPSEMEVENTMULTIHANDLE *SUPSEMEVENTMULTI;
typedef SUPSEMEVENTMULTI *PSUPSEMEVENTMULTI;
#define NIL_SUPSEMEVENTMULTI            ((SUPSEMEVENTMULTI)0)

RTDECL(int)      SUPSemEventCreate(PSUPDRVSESSION pSession, PSUPSEMEVENT phEvent) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventClose(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventSignal(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t cMillies) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t uNsTimeout) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t cNsTimeout) RT_NOEXCEPT;
/** Resolution of the waits; 10 when the driver cannot be asked. */
RTDECL(uint32_t) SUPSemEventGetResolution(PSUPDRVSESSION pSession) RT_NOEXCEPT;

RTDECL(int)      SUPSemEventMultiCreate(PSUPDRVSESSION pSession, PSUPSEMEVENTMULTI phEventMulti) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventMultiClose(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventMultiSignal(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventMultiReset(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventMultiWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti,
                                              uint32_t cMillies) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventMultiWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti,
                                               uint64_t uNsTimeout) RT_NOEXCEPT;
RTDECL(int)      SUPSemEventMultiWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti,
                                               uint64_t cNsTimeout) RT_NOEXCEPT;
RTDECL(uint32_t) SUPSemEventMultiGetResolution(PSUPDRVSESSION pSession) RT_NOEXCEPT;
/** @} */

/** @name Ring-0 calls.
 * @{ */
/** The magic a VMM call's request block starts with (then its u32 size, header included). */
#define SUPVMMR0REQHDR_MAGIC            UINT32_C(0x19730211)
/** The header of a VMM call's request block. */
typedef struct SUPVMMR0REQHDR
{
    uint32_t    u32Magic;
    /** Size of the whole block in bytes. */
    uint32_t    cbReq;
} SUPVMMR0REQHDR;
typedef SUPVMMR0REQHDR *PSUPVMMR0REQHDR;

/** The magic a service call's request block starts with (then its u32 size). */
#define SUPR0SERVICEREQHDR_MAGIC        UINT32_C(0x19640416)
/** The header of a service call's request block. */
typedef struct SUPR0SERVICEREQHDR
{
    uint32_t    u32Magic;
    uint32_t    cbReq;
} SUPR0SERVICEREQHDR;
typedef SUPR0SERVICEREQHDR *PSUPR0SERVICEREQHDR;

/** The operations that go out as fast calls (SUPR3CallVMMR0Fast only). */
#define SUP_VMMR0_DO_FAST_FIRST         0
#define SUP_VMMR0_DO_FAST_LAST          2

/** One of the fast operations (0 to 2) on a CPU; VERR_INTERNAL_ERROR for others. */
RTDECL(int) SUPR3CallVMMR0Fast(RTR0PTR pVMR0, unsigned uOperation, RTCPUID idCpu) RT_NOEXCEPT;
/** A VMM call with an argument and an optional request block (copied back afterwards). */
RTDECL(int) SUPR3CallVMMR0Ex(RTR0PTR pVMR0, RTCPUID idCpu, unsigned uOperation, uint64_t u64Arg,
                             PSUPVMMR0REQHDR pReqHdr) RT_NOEXCEPT;
/** A VMM call with a pointer argument and no block. */
RTDECL(int) SUPR3CallVMMR0(RTR0PTR pVMR0, RTCPUID idCpu, unsigned uOperation, void *pvArg) RT_NOEXCEPT;
/** Sets the VM the fast calls act on. */
RTDECL(int) SUPR3SetVMForFastIOCtl(RTR0PTR pVMR0) RT_NOEXCEPT;
/** A call into a named ring-0 service (fewer than 28 characters) with an optional block. */
RTDECL(int) SUPR3CallR0Service(const char *pszService, size_t cchService, uint32_t uOperation, uint64_t u64Arg,
                               PSUPR0SERVICEREQHDR pReqHdr) RT_NOEXCEPT;
/** @} */

/** @name Queries and control.
 * @{ */
/** The host's paging mode as the driver numbers it; 0 when unknown (the failure is logged). */
RTDECL(uint32_t) SUPR3GetPagingMode(void) RT_NOEXCEPT;
/** The hardware-virtualization capability bits. */
RTDECL(int) SUPR3QueryVTCaps(uint32_t *pfCaps) RT_NOEXCEPT;
/** Succeeds without checking (the driver checks when it is asked to use it). */
RTDECL(int) SUPR3QueryVTxSupported(const char **ppszWhy) RT_NOEXCEPT;
/** VERR_NOT_SUPPORTED on this host. */
RTDECL(int) SUPR3ResumeSuspendedKeyboards(void) RT_NOEXCEPT;

/** The ring-0 loggers. */
typedef enum SUPLOGGER
{
    SUPLOGGER_DEBUG = 1,
    SUPLOGGER_RELEASE
} SUPLOGGER;
/** Changes the ring-0 logger's flags, groups and destination (each may be NULL or empty). */
RTDECL(int) SUPR3LoggerSettings(SUPLOGGER enmWhich, const char *pszFlags, const char *pszGroups,
                                const char *pszDest) RT_NOEXCEPT;
/** Creates the ring-0 logger with the settings. */
RTDECL(int) SUPR3LoggerCreate(SUPLOGGER enmWhich, const char *pszFlags, const char *pszGroups,
                              const char *pszDest) RT_NOEXCEPT;
/** Destroys the ring-0 logger. */
RTDECL(int) SUPR3LoggerDestroy(SUPLOGGER enmWhich) RT_NOEXCEPT;

/** What a modification of a model-specific register found (32 bytes, written by the driver). */
typedef struct SUPMSRPROBERMODIFYRESULT
{
    /** The value before, what was written, and the value after. */
    uint64_t    uBefore;
    uint64_t    uWritten;
    uint64_t    uAfter;
    /** Whether reading before, writing, reading after, and restoring faulted. */
    bool        fBeforeGp;
    bool        fModifyGp;
    bool        fAfterGp;
    bool        fRestoreGp;
    uint8_t     abReserved[4];
} SUPMSRPROBERMODIFYRESULT;
typedef SUPMSRPROBERMODIFYRESULT *PSUPMSRPROBERMODIFYRESULT;
#ifdef __cplusplus
static_assert(sizeof(SUPMSRPROBERMODIFYRESULT) == 32, "SUPMSRPROBERMODIFYRESULT layout");
#endif

/** Reads a model-specific register on a CPU; puValue and pfGp may be NULL. */
RTDECL(int) SUPR3MsrProberRead(uint32_t uMsr, RTCPUID idCpu, uint64_t *puValue, bool *pfGp) RT_NOEXCEPT;
/** Writes a model-specific register on a CPU; pfGp may be NULL. */
RTDECL(int) SUPR3MsrProberWrite(uint32_t uMsr, RTCPUID idCpu, uint64_t uValue, bool *pfGp) RT_NOEXCEPT;
/** Modifies a register (AND then OR) and restores it, reporting what happened. */
RTDECL(int) SUPR3MsrProberModifyEx(uint32_t uMsr, RTCPUID idCpu, uint64_t fAndMask, uint64_t fOrMask, bool fFaster,
                                   PSUPMSRPROBERMODIFYRESULT pResult) RT_NOEXCEPT;
/** SUPR3MsrProberModifyEx without the faster way. */
RTDECL(int) SUPR3MsrProberModify(uint32_t uMsr, RTCPUID idCpu, uint64_t fAndMask, uint64_t fOrMask,
                                 PSUPMSRPROBERMODIFYRESULT pResult) RT_NOEXCEPT;
/** @} */

/** @name Tracer
 * @{ */
/** The magic text at the start of a tracepoint object's header (NUL-padded to 24 bytes). */
#define SUPQPZOBJHDR_MAGIC              "QPZ Object Header v1.7"
/** The header of a module's tracepoint object (the parts read and written here). */
typedef struct SUPQPZOBJHDR
{
    /** SUPQPZOBJHDR_MAGIC, NUL-padded. */
    char        szMagic[24];
    /** The object's bitness: 32 means 16-byte probe locations, anything else 32-byte ones. */
    uint32_t    cBits;
    uint8_t     abReserved0[24];
    /** Must be non-zero for the object to be registered. */
    uint32_t    cProbesEnabled;
    uint8_t     abReserved1[16];
    /** Offset of the probe-location array from the header (0 until computed). */
    int32_t     offProbeLocs;
    /** Size of the probe-location array in bytes. */
    uint32_t    cbProbeLocs;
    /** Load addresses of the first probe location and just past the last one. */
    uint64_t    uProbeLocs;
    uint64_t    uProbeLocsEnd;
} SUPQPZOBJHDR;
typedef SUPQPZOBJHDR *PSUPQPZOBJHDR;
#ifdef __cplusplus
static_assert(__builtin_offsetof(SUPQPZOBJHDR, cProbesEnabled) == 52, "SUPQPZOBJHDR layout");
static_assert(__builtin_offsetof(SUPQPZOBJHDR, offProbeLocs) == 72, "SUPQPZOBJHDR layout");
static_assert(sizeof(SUPQPZOBJHDR) == 96, "SUPQPZOBJHDR layout");
#endif

/** A probe location of a 64-bit object (32 bytes). */
typedef struct SUPQPZPROBELOC
{
    uint32_t    u32Reserved;
    /** The probe's id. */
    uint32_t    idProbe;
    /** Load address of the name of the function holding the probe (an offset into the
     *  string table while the module is being registered). */
    uint64_t    uFunction;
    uint64_t    au64Reserved[2];
} SUPQPZPROBELOC;
typedef SUPQPZPROBELOC *PSUPQPZPROBELOC;

/** A probe location of a 32-bit object (16 bytes). */
typedef struct SUPQPZPROBELOC32
{
    uint32_t    u32Reserved;
    uint32_t    idProbe;
    uint32_t    uFunction;
    uint32_t    u32Reserved2;
} SUPQPZPROBELOC32;
typedef SUPQPZPROBELOC32 *PSUPQPZPROBELOC32;
#ifdef __cplusplus
static_assert(sizeof(SUPQPZPROBELOC) == 32 && sizeof(SUPQPZPROBELOC32) == 16, "SUPQPZPROBELOC layout");
#endif

/** Module kinds of SUPR3TracerRegisterModule. */
#define SUP_TRACER_UMOD_FLAGS_EXE       UINT32_C(1)
#define SUP_TRACER_UMOD_FLAGS_SHARED    UINT32_C(2)

/** Registers a module's tracepoint object with the driver's tracer (hModNative is not used). */
RTDECL(int) SUPR3TracerRegisterModule(uintptr_t hModNative, const char *pszModule, PSUPQPZOBJHDR pQpzHdr,
                                      uint64_t uQpzHdrAddr, uint32_t fFlags) RT_NOEXCEPT;
/** Deregisters a module's tracepoint object. */
RTDECL(int) SUPR3TracerDeregisterModule(PSUPQPZOBJHDR pQpzHdr) RT_NOEXCEPT;
/** Fires a user-mode probe: hands the driver the arguments and the caller's registers. */
RTDECL(int) SUPTracerFireProbe(PSUPQPZPROBELOC pProbeLoc, uint64_t uArg0, uint64_t uArg1, uint64_t uArg2,
                               uint64_t uArg3, uint64_t uArg4, uint64_t uArg5, uint64_t uArg6, uint64_t uArg7,
                               uint64_t uArg8, uint64_t uArg9) RT_NOEXCEPT;
/** Opens the ring-0 tracer. */
RTDECL(int) SUPR3TracerOpen(uint32_t uCookie, uint64_t uArg) RT_NOEXCEPT;
/** Closes the ring-0 tracer. */
RTDECL(int) SUPR3TracerClose(void) RT_NOEXCEPT;
/** Sends a command to the ring-0 tracer; *piRetVal gets what it returned. */
RTDECL(int) SUPR3TracerIoCtl(uint64_t uCmd, uint64_t uArg, int32_t *piRetVal) RT_NOEXCEPT;
/** @} */

/** @name Ring-0 modules
 * @{ */
/** Verifies the image file and loads it into the kernel as the named module; *ppvImageBase gets its kernel base. */
RTDECL(int) SUPR3LoadModule(const char *pszFilename, const char *pszModule, void **ppvImageBase,
                            PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** As SUPR3LoadModule for a service module whose request handler is the named export. */
RTDECL(int) SUPR3LoadServiceModule(const char *pszFilename, const char *pszModule, const char *pszSrvReqHandler,
                                   void **ppvImageBase) RT_NOEXCEPT;
/** Loads the VMM's ring-0 image. */
RTDECL(int) SUPR3LoadVMM(const char *pszFilename) RT_NOEXCEPT;
/** Frees a ring-0 module by its kernel base. */
RTDECL(int) SUPR3FreeModule(void *pvImageBase) RT_NOEXCEPT;
/** Frees the VMM's ring-0 image. */
RTDECL(int) SUPR3UnloadVMM(void) RT_NOEXCEPT;
/** Looks a symbol of a loaded ring-0 module up. */
RTDECL(int) SUPR3GetSymbolR0(void *pvImageBase, const char *pszSymbol, void **ppvValue) RT_NOEXCEPT;
/** Refuses any further module loads in the driver. */
RTDECL(int) SUPR3LockDownLoader(PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** @} */

/** @name Hardened verification and loading.
 * @{ */
/** Succeed: the verification state needs no set-up here. */
RTDECL(int) SUPR3HardenedVerifyInit(void) RT_NOEXCEPT;
RTDECL(int) SUPR3HardenedVerifyTerm(void) RT_NOEXCEPT;
/** Accepts the file; VERR_NOT_IMPLEMENTED when an opened handle is asked for (phFile). */
RTDECL(int) SUPR3HardenedVerifyFile(const char *pszFilename, const char *pszMsg, PRTFILE phFile) RT_NOEXCEPT;
/** Accepts the directory (the error information is cleared). */
RTDECL(int) SUPR3HardenedVerifyDir(const char *pszDirPath, bool fRecursive, bool fCheckFiles,
                                   PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Accepts the plug-in (the error information is cleared). */
RTDECL(int) SUPR3HardenedVerifyPlugIn(const char *pszFilename, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Checks that an internal application runs as its argv[0] says, from the application directory. */
RTDECL(int) SUPR3HardenedVerifySelf(const char *pszArgv0, bool fInternal, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Loads a library given with its path; the system's suffix is added to a name without one. */
RTDECL(int) SUPR3HardenedLdrLoad(const char *pszFilename, PRTLDRMOD phLdrMod, uint32_t fFlags,
                                 PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Loads a library by bare name from the application directory; VERR_FILE_NOT_FOUND when it is not there. */
RTDECL(int) SUPR3HardenedLdrLoadAppPriv(const char *pszFilename, PRTLDRMOD phLdrMod, uint32_t fFlags,
                                        PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Loads a plug-in given by an absolute path. */
RTDECL(int) SUPR3HardenedLdrLoadPlugIn(const char *pszFilename, PRTLDRMOD phLdrMod, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** @} */

/** @name Pre-init hand-over from a launcher.
 * @{ */
/** One file of the suite's installation (launcher and library share the table). */
typedef struct SUPINSTFILE
{
    /** SUPINSTFILE_KIND_*. */
    uint32_t    enmKind;
    /** SUPINSTDIR_*. */
    uint32_t    enmDir;
    /** Whether an installation may lack the file. */
    bool        fOptional;
    /** The file's name. */
    const char *pszFile;
} SUPINSTFILE;
typedef SUPINSTFILE *PSUPINSTFILE;
typedef const SUPINSTFILE *PCSUPINSTFILE;

/** @name SUPINSTFILE::enmKind
 * @{ */
#define SUPINSTFILE_KIND_EXE            UINT32_C(1)
#define SUPINSTFILE_KIND_DLL            UINT32_C(2)
#define SUPINSTFILE_KIND_SYS            UINT32_C(3)
#define SUPINSTFILE_KIND_DATA           UINT32_C(4)
/** @} */
/** @name SUPINSTFILE::enmDir: the installation's directories.
 * @{ */
#define SUPINSTDIR_BIN                  UINT32_C(0)
#define SUPINSTDIR_APP_PRIVATE_ARCH     UINT32_C(1)
#define SUPINSTDIR_APP_PRIVATE_ARCH_COMPONENTS UINT32_C(2)
#define SUPINSTDIR_APP_PRIVATE_NO_ARCH  UINT32_C(3)
#define SUPINSTDIR_DRIVERS              UINT32_C(4)
#define SUPINSTDIR_TESTCASE             UINT32_C(5)
#define SUPINSTDIR_DOCS                 UINT32_C(6)
/** @} */
/** Files and directories of the installation. */
#define SUPLIB_INSTALL_FILES            44
#define SUPLIB_INSTALL_DIRS             7

/** A launcher's verification result for one file or directory (kept, not read, by the library). */
typedef struct SUPVERIFIEDSTATE
{
    uint64_t    au64[2];
} SUPVERIFIEDSTATE;
typedef SUPVERIFIEDSTATE *PSUPVERIFIEDSTATE;

/** The markers around a pre-init block. */
#define SUPPREINITDATA_MAGIC            UINT32_C(0xbeef0001)

/** What a launcher hands over before the session opens. */
typedef struct SUPPREINITDATA
{
    uint32_t            u32Magic;
    /** The open device's native handle (0: none). */
    RTHCUINTPTR         hDevice;
    /** Whether that device is the unrestricted one. */
    bool                fUnrestricted;
    /** SUPLIB_INSTALL_FILES rows and states. */
    size_t              cInstallFiles;
    PCSUPINSTFILE       paInstallFiles;
    PSUPVERIFIEDSTATE   paVerifiedFiles;
    /** SUPLIB_INSTALL_DIRS states. */
    size_t              cVerifiedDirs;
    PSUPVERIFIEDSTATE   paVerifiedDirs;
    uint32_t            u32EndMagic;
} SUPPREINITDATA;
typedef SUPPREINITDATA *PSUPPREINITDATA;
typedef const SUPPREINITDATA *PCSUPPREINITDATA;
#ifdef __cplusplus
static_assert(sizeof(SUPINSTFILE) == 24, "SUPINSTFILE layout");
static_assert(sizeof(SUPVERIFIEDSTATE) == 16, "SUPVERIFIEDSTATE layout");
#endif

/** supR3PreInit flag: the launcher hands over no device. */
#define SUPPREINIT_F_DONT_OPEN_DEV      UINT32_C(0x00000001)

/** Takes over a launcher's open device and verification results (once, before the first session). */
RTDECL(int) supR3PreInit(PSUPPREINITDATA pPreInitData, uint32_t fFlags) RT_NOEXCEPT;
/** Checks a pre-init block against the built-in installation table and takes its verification results. */
RTDECL(int) supR3CheckPreInitData(PSUPPREINITDATA pPreInitData) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_SUP_H */
