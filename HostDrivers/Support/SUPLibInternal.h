/*
 * Internals of the support-driver client shared by the portable session code
 * and the operating-system back end: the process-wide session state, the
 * device and service operations each back end provides, and the helpers of
 * the session itself.
 */
#ifndef SUPLIBINTERNAL_H
#define SUPLIBINTERNAL_H

#include <nelk/sup.h>

#include "SUPDrvIOC.h"

RT_C_DECLS_BEGIN

/** The device handle before the first open. */
#define SUPLIB_DEVICE_NONE          ((RTHCUINTPTR)0)
/** The device handle after a close. */
#define SUPLIB_DEVICE_CLOSED        (~(RTHCUINTPTR)0)

/** The state of the process's one session (plain globals, no lock: the
 *  embedding program opens and closes the session from one thread). */
typedef struct SUPLIBDATA
{
    /** Native handle of the open device (SUPLIB_DEVICE_NONE / _CLOSED otherwise). */
    RTHCUINTPTR     hDevice;
    /** Whether the open device is the unrestricted one. */
    bool            fUnrestricted;
    /** Set when a launcher handed over an already open device. */
    bool            fPreInited;
} SUPLIBDATA;
typedef SUPLIBDATA *PSUPLIBDATA;

/** The session state. */
extern DECLHIDDEN(SUPLIBDATA)           g_supLibData;
/** -1 undecided, 0 real driver, 1 fake; decided once per process. */
extern DECLHIDDEN(int32_t volatile)     g_iSupLibFakeMode;
/** SUPR3InitEx calls not yet balanced by SUPR3Term. */
extern DECLHIDDEN(uint32_t)             g_cSupLibInits;
/** Cookie and session cookie of later requests (0 without a session). */
extern DECLHIDDEN(uint32_t)             g_u32SupLibCookie;
extern DECLHIDDEN(uint32_t)             g_u32SupLibSessionCookie;
/** The driver's handle of the session. */
extern DECLHIDDEN(uint64_t)             g_u64SupLibSession;
/** The driver's function table (NULL for a restricted session). */
extern DECLHIDDEN(PSUPQUERYFUNCS)       g_pSupLibFunctions;
/** Ring-0 and physical address of the information page (all ones: none). */
extern DECLHIDDEN(RTR0PTR volatile)     g_pSupLibGipR0;
extern DECLHIDDEN(RTHCPHYS volatile)    g_HCPhysSupLibGip;

/** Number of entries of the fake session's function table. */
#define SUPLIB_FAKE_FUNCTIONS       92
/** Bytes of the fake session's function table. */
#define SUPLIB_FAKE_FUNCTIONS_SIZE  SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(SUPLIB_FAKE_FUNCTIONS)

/** The built-in table a fake session copies into its function table. */
extern DECLHIDDEN(const SUPFUNC)        g_aSupLibFakeFunctions[SUPLIB_FAKE_FUNCTIONS];

/** Sets up the fake session: function table, session handle and a zeroed information page. */
DECLHIDDEN(int) supR3InitFakeSession(PSUPDRVSESSION *ppSession);

/** A line in the release log, group SUP, level 1. */
DECLHIDDEN(void) supR3LogRel(const char *pszFormat, ...) RT_IPRT_FORMAT_ATTR(1, 2);

/** A release assertion: reported (with uValue formatted by pszFormat) whenever
 *  it fails, and a stop where the assertion policy says so; returns fOk. */
DECLHIDDEN(bool) supR3AssertRelease(bool fOk, const char *pszExpr, unsigned uLine, const char *pszFile,
                                    const char *pszFunction, const char *pszFormat, uint64_t uValue);

/** Whether the fake branches answer: the mode is fake, or still undecided
 *  (an operation called before the first SUPR3InitEx). */
DECLINLINE(bool) supR3IsFakeMode(void)
{
    return __atomic_load_n(&g_iSupLibFakeMode, __ATOMIC_ACQUIRE) != 0;
}

/** Fills a request header with the session's cookies, the sizes and flags
 *  (SUPREQHDR_FLAGS_DEFAULT plus fExtraFlags), status preset VERR_INTERNAL_ERROR. */
DECLHIDDEN(void) supR3ReqHdrInit(PSUPREQHDR pHdr, uint32_t cbIn, uint32_t cbOut, uint32_t fExtraFlags);
/** Sends a request on the session's device: the I/O status when it failed, else the header's status. */
DECLHIDDEN(int) supR3DoIoCtl(uint32_t uCode, PSUPREQHDR pHdr);

/** Whether page allocation without a kernel mapping is believed to work
 *  (cleared for good by the driver's first VERR_NOT_SUPPORTED to one). */
extern DECLHIDDEN(bool volatile)        g_fSupLibNoKernelMapping;

/** One operation (SUPSEMOP2_*) on a driver-kept semaphore of the kind (SUP_SEM_TYPE_*);
 *  a handle wider than 32 bits is VERR_INVALID_HANDLE without a request. */
DECLHIDDEN(int) supR3SemEventOp(uint32_t uType, uintptr_t hSem, uint32_t uOp, uint64_t uArg);

/** Sends the ring-0 logger request: the logger (SUPLOGGER), the action
 *  (SUPLOGGERSETTINGS_WHAT_*) and three strings, each NULL or empty when absent. */
DECLHIDDEN(int) supR3LoggerRequest(SUPLOGGER enmWhich, uint32_t fWhat, const char *pszFlags, const char *pszGroups,
                                   const char *pszDest);

/** The built-in installation table, in the order launcher and library share. */
extern DECLHIDDEN(const SUPINSTFILE)    g_aSupInstallFiles[SUPLIB_INSTALL_FILES];
/** The verification results a launcher handed over (zero until then). */
extern DECLHIDDEN(SUPVERIFIEDSTATE)     g_aSupVerifiedFiles[SUPLIB_INSTALL_FILES];
extern DECLHIDDEN(SUPVERIFIEDSTATE)     g_aSupVerifiedDirs[SUPLIB_INSTALL_DIRS];
/** Whether an executable path lies directly or deeper under the application directory. */
DECLHIDDEN(bool) supR3HardenedIsInAppDir(const char *pszExePath, const char *pszAppDir);

/** Readers of the calling CPU's identity and TSC (the instructions; tests put others in place). */
typedef struct SUPGIPCPUREADERS
{
    uint64_t (*pfnRdTsc)(void);
    uint64_t (*pfnRdTscp)(uint32_t *puAux);
    uint16_t (*pfnIdtrLimit)(void);
    /** The initial APIC ID (CPUID leaf 1, EBX bits 31..24). */
    uint8_t  (*pfnApicId)(void);
} SUPGIPCPUREADERS;
typedef const SUPGIPCPUREADERS *PCSUPGIPCPUREADERS;
/** supGipLookupCurrentCpu with the given readers. */
DECLHIDDEN(uint16_t) supGipLookupCurrentCpuWith(PCSUPGLOBALINFOPAGE pGip, PCSUPGIPCPUREADERS pReaders);
/** SUPReadTscWithDelta with the given readers. */
DECLHIDDEN(uint64_t) supReadTscWithDeltaWith(PCSUPGLOBALINFOPAGE pGip, PCSUPGIPCPUREADERS pReaders);

/** The string table of a module's probe-location function names, built for its registration. */
typedef struct SUPTRACERSTRTAB
{
    /** The table: the names, each with its NUL, each once. */
    char       *pachStrTab;
    /** Bytes of the table in use. */
    uint32_t    cbStrTab;
    /** Number of locations and the name address each held before the table's offsets replaced it. */
    uint32_t    cProbeLocs;
    uint64_t    aFnPtrs[1];
} SUPTRACERSTRTAB;
typedef SUPTRACERSTRTAB *PSUPTRACERSTRTAB;
/** Builds the table for cProbeLocs locations (16-byte ones when f32Bit), reading each name at its
 *  address plus uDelta, and puts each name's offset into its location; NULL when it cannot. */
DECLHIDDEN(PSUPTRACERSTRTAB) supR3TracerBuildStrTab(void *paProbeLocs, uint32_t cProbeLocs, uintptr_t uDelta,
                                                    bool f32Bit);
/** Puts the saved name addresses back into the locations and frees the table. */
DECLHIDDEN(void) supR3TracerRestoreProbeLocs(PSUPTRACERSTRTAB pThis, void *paProbeLocs, uint32_t cProbeLocs,
                                             bool f32Bit);

/** @name What each back end provides.
 * @{ */
/** Opens the device (or takes over a launcher's), starting the service once when the first try fails. */
DECLHIDDEN(int) supR3OsOpenDevice(PSUPLIBDATA pThis, bool fPreInited, bool fUnrestricted);
/** Closes the device when open and marks it closed (a never-opened 0 stays 0); always succeeds. */
DECLHIDDEN(int) supR3OsCloseDevice(PSUPLIBDATA pThis);
/** Sends the request in pvReq (sizes from its header) with the I/O-control code. */
DECLHIDDEN(int) supR3OsIoCtl(PSUPLIBDATA pThis, uint32_t uCode, void *pvReq);
/** Sends a fast call carrying only the CPU id. */
DECLHIDDEN(int) supR3OsIoCtlFast(PSUPLIBDATA pThis, uint32_t uCode, uintptr_t idCpu);
/** Converts the NT status of a request to a status. */
DECLHIDDEN(int) supR3OsNtStatusToRc(int32_t rcNt);
/** Converts the NT status of a failed device open to a status. */
DECLHIDDEN(int) supR3OsDeviceOpenStatusToRc(int32_t rcNt);
/** Executable read-write pages from the operating system (VirtualAlloc). */
DECLHIDDEN(int) supR3OsPageAlloc(size_t cPages, void **ppvPages);
/** Releases pages of supR3OsPageAlloc (VirtualFree). */
DECLHIDDEN(int) supR3OsPageFree(void *pvPages);
/** The driver's service: create, start, stop, delete. */
DECLHIDDEN(int) supR3OsCreateService(void);
DECLHIDDEN(int) supR3OsStartService(void);
DECLHIDDEN(int) supR3OsStopService(void);
DECLHIDDEN(int) supR3OsDeleteService(void);
/** @} */

/** Kernel base of the VMM's ring-0 image (0 when it is not loaded). */
extern DECLHIDDEN(uint64_t)             g_uSupLibVMMR0Base;

RT_C_DECLS_END

#endif /* SUPLIBINTERNAL_H */
