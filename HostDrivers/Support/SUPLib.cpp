/*
 * The support-driver client session: SUPR3InitEx / SUPR3Init / SUPR3Term,
 * the cookie exchange with its version checks, the query of the driver's
 * function table, the mapping and publication of the global information
 * page, the fake session, service installation, and the sending of
 * requests on the session's device that every other request uses.
 *
 * The process has exactly one session; its state is plain globals without a
 * lock, because the embedding program opens and closes it from one thread.
 * Only the fake-mode decision and the information-page pointers, which other
 * threads read (the nanosecond clock), change atomically.  The device and the
 * service are reached through the operating-system back end.
 *
 * The fake session (environment variable KIVO_SUPLIB_FAKE set to exactly
 * "fake", looked at once per process) answers without any driver: it keeps a
 * built-in function table and maps a zeroed page of its own (magic 0, so the
 * clock keeps to the system clock); its cookies stay 0.
 */
#include "SUPLibInternal.h"

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/rand.h>
#include <nelk/thread.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>


/*********************************************************************************************************************
*   Session state                                                                                                    *
*********************************************************************************************************************/

/** The page while an unrestricted or fake session has it mapped. */
RTDATADECL(PSUPGLOBALINFOPAGE volatile) g_pSUPGlobalInfoPage = nullptr;

SUPLIBDATA                      g_supLibData = { SUPLIB_DEVICE_NONE, true /*fUnrestricted*/, false /*fPreInited*/ };
int32_t volatile                g_iSupLibFakeMode = -1;
uint32_t                        g_cSupLibInits = 0;
uint32_t                        g_u32SupLibCookie = 0;
uint32_t                        g_u32SupLibSessionCookie = 0;
uint64_t                        g_u64SupLibSession = 0;
PSUPQUERYFUNCS                  g_pSupLibFunctions = nullptr;
RTR0PTR volatile                g_pSupLibGipR0 = 0;
RTHCPHYS volatile               g_HCPhysSupLibGip = ~(RTHCPHYS)0;

/** What the fake session answers for the functions of its table. */
const SUPFUNC                   g_aSupLibFakeFunctions[SUPLIB_FAKE_FUNCTIONS] =
{
    /* The absolute symbols: 64-bit mode and the kernel's selectors. */
    { "SUPR0AbsIs64bit",                    UINT64_C(0) },
    { "SUPR0Abs64bitKernelCS",              UINT64_C(0) },
    { "SUPR0Abs64bitKernelSS",              UINT64_C(0) },
    { "SUPR0Abs64bitKernelDS",              UINT64_C(0) },
    { "SUPR0AbsKernelCS",                   UINT64_C(0x8) },
    { "SUPR0AbsKernelSS",                   UINT64_C(0x10) },
    { "SUPR0AbsKernelDS",                   UINT64_C(0x10) },
    { "SUPR0AbsKernelES",                   UINT64_C(0x10) },
    { "SUPR0AbsKernelFS",                   UINT64_C(0x18) },
    { "SUPR0AbsKernelGS",                   UINT64_C(0x20) },
    /* Made-up addresses, counting upward. */
    { "SUPR0ComponentRegisterFactory",      UINT64_C(0xefeefffd) },
    { "SUPR0ComponentDeregisterFactory",    UINT64_C(0xefeefffe) },
    { "SUPR0ComponentQueryFactory",         UINT64_C(0xefeeffff) },
    { "SUPR0ObjRegister",                   UINT64_C(0xefef0000) },
    { "SUPR0ObjAddRef",                     UINT64_C(0xefef0001) },
    { "SUPR0ObjAddRefEx",                   UINT64_C(0xefef0001) },
    { "SUPR0ObjRelease",                    UINT64_C(0xefef0002) },
    { "SUPR0ObjVerifyAccess",               UINT64_C(0xefef0003) },
    { "SUPR0LockMem",                       UINT64_C(0xefef0004) },
    { "SUPR0UnlockMem",                     UINT64_C(0xefef0005) },
    { "SUPR0ContAlloc",                     UINT64_C(0xefef0006) },
    { "SUPR0ContFree",                      UINT64_C(0xefef0007) },
    { "SUPR0MemAlloc",                      UINT64_C(0xefef0008) },
    { "SUPR0MemGetPhys",                    UINT64_C(0xefef0009) },
    { "SUPR0MemFree",                       UINT64_C(0xefef000a) },
    { "SUPR0Printf",                        UINT64_C(0xefef000b) },
    { "SUPR0GetPagingMode",                 UINT64_C(0xefef000c) },
    { "SUPR0EnableVTx",                     UINT64_C(0xefef000e) },
    { "RTMemAlloc",                         UINT64_C(0xefef000f) },
    { "RTMemAllocZ",                        UINT64_C(0xefef0010) },
    { "RTMemFree",                          UINT64_C(0xefef0011) },
    { "RTR0MemObjAddress",                  UINT64_C(0xefef0012) },
    { "RTR0MemObjAddressR3",                UINT64_C(0xefef0013) },
    { "RTR0MemObjAllocPage",                UINT64_C(0xefef0014) },
    { "RTR0MemObjAllocPhysNC",              UINT64_C(0xefef0015) },
    { "RTR0MemObjAllocLow",                 UINT64_C(0xefef0016) },
    { "RTR0MemObjEnterPhys",                UINT64_C(0xefef0017) },
    { "RTR0MemObjFree",                     UINT64_C(0xefef0018) },
    { "RTR0MemObjGetPagePhysAddr",          UINT64_C(0xefef0019) },
    { "RTR0MemObjMapUser",                  UINT64_C(0xefef001a) },
    { "RTR0MemObjMapKernel",                UINT64_C(0xefef001b) },
    { "RTR0MemObjMapKernelEx",              UINT64_C(0xefef001c) },
    { "RTMpGetArraySize",                   UINT64_C(0xefef001c) },
    { "RTProcSelf",                         UINT64_C(0xefef001d) },
    { "RTR0ProcHandleSelf",                 UINT64_C(0xefef001e) },
    { "RTSemEventCreate",                   UINT64_C(0xefef001f) },
    { "RTSemEventSignal",                   UINT64_C(0xefef0020) },
    { "RTSemEventWait",                     UINT64_C(0xefef0021) },
    { "RTSemEventWaitNoResume",             UINT64_C(0xefef0022) },
    { "RTSemEventDestroy",                  UINT64_C(0xefef0023) },
    { "RTSemEventMultiCreate",              UINT64_C(0xefef0024) },
    { "RTSemEventMultiSignal",              UINT64_C(0xefef0025) },
    { "RTSemEventMultiReset",               UINT64_C(0xefef0026) },
    { "RTSemEventMultiWait",                UINT64_C(0xefef0027) },
    { "RTSemEventMultiWaitNoResume",        UINT64_C(0xefef0028) },
    { "RTSemEventMultiDestroy",             UINT64_C(0xefef0029) },
    { "RTSemFastMutexCreate",               UINT64_C(0xefef002a) },
    { "RTSemFastMutexDestroy",              UINT64_C(0xefef002b) },
    { "RTSemFastMutexRequest",              UINT64_C(0xefef002c) },
    { "RTSemFastMutexRelease",              UINT64_C(0xefef002d) },
    { "RTSpinlockCreate",                   UINT64_C(0xefef002e) },
    { "RTSpinlockDestroy",                  UINT64_C(0xefef002f) },
    { "RTSpinlockAcquire",                  UINT64_C(0xefef0030) },
    { "RTSpinlockRelease",                  UINT64_C(0xefef0031) },
    { "RTSpinlockAcquireNoInts",            UINT64_C(0xefef0032) },
    { "RTTimeNanoTS",                       UINT64_C(0xefef0034) },
    { "RTTimeMillieTS",                     UINT64_C(0xefef0035) },
    { "RTTimeSystemNanoTS",                 UINT64_C(0xefef0036) },
    { "RTTimeSystemMillieTS",               UINT64_C(0xefef0037) },
    { "RTThreadNativeSelf",                 UINT64_C(0xefef0038) },
    { "RTThreadSleep",                      UINT64_C(0xefef0039) },
    { "RTThreadYield",                      UINT64_C(0xefef003a) },
    { "RTTimerCreate",                      UINT64_C(0xefef003a) },
    { "RTTimerCreateEx",                    UINT64_C(0xefef003a) },
    { "RTTimerDestroy",                     UINT64_C(0xefef003a) },
    { "RTTimerStart",                       UINT64_C(0xefef003a) },
    { "RTTimerStop",                        UINT64_C(0xefef003a) },
    { "RTTimerChangeInterval",              UINT64_C(0xefef003a) },
    { "RTTimerGetSystemGranularity",        UINT64_C(0xefef003a) },
    { "RTTimerRequestSystemGranularity",    UINT64_C(0xefef003a) },
    { "RTTimerReleaseSystemGranularity",    UINT64_C(0xefef003a) },
    { "RTTimerCanDoHighResolution",         UINT64_C(0xefef003a) },
    { "RTLogDefaultInstance",               UINT64_C(0xefef003b) },
    { "RTLogRelGetDefaultInstance",         UINT64_C(0xefef003c) },
    { "RTLogSetDefaultInstanceThread",      UINT64_C(0xefef003d) },
    { "RTLogLogger",                        UINT64_C(0xefef003e) },
    { "RTLogLoggerEx",                      UINT64_C(0xefef003f) },
    { "RTLogLoggerExV",                     UINT64_C(0xefef0040) },
    { "RTAssertMsg1",                       UINT64_C(0xefef0041) },
    { "RTAssertMsg2",                       UINT64_C(0xefef0042) },
    { "RTAssertMsg2V",                      UINT64_C(0xefef0043) },
    { "SUPR0QueryVTCaps",                   UINT64_C(0xefef0044) },
};

namespace
{

/** Size of the information page a fake session maps. */
constexpr size_t g_cbSupFakeGip = 4096;
static_assert(sizeof(SUPGLOBALINFOPAGE) <= g_cbSupFakeGip, "the record fits its page");
static_assert(SUPLIB_FAKE_FUNCTIONS_SIZE == 3712, "the fake function table's size");

/** The physical address a fake session reports for its page. */
constexpr RTHCPHYS g_HCPhysSupFakeGip = UINT64_C(0xfffffffffffff000);

/** The zeroed page of its own that a fake session maps, made by the first one.
 *  It is never freed (clock readers may still be looking at it when the
 *  session ends); later fake sessions map it again, zeroed anew. */
PSUPGLOBALINFOPAGE g_pSupFakeGip;

} /* anonymous namespace */


DECLHIDDEN(void) supR3LogRel(const char *pszFormat, ...)
{
    PRTLOGGER pLogger = RTLogRelGetDefaultInstanceEx(RT_MAKE_U32(RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_SUP));
    if (pLogger)
    {
        va_list va;
        va_start(va, pszFormat);
        RTLogLoggerExV(pLogger, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_SUP, pszFormat, va);
        va_end(va);
    }
}


DECLHIDDEN(bool) supR3AssertRelease(bool fOk, const char *pszExpr, unsigned uLine, const char *pszFile,
                                    const char *pszFunction, const char *pszFormat, uint64_t uValue)
{
    if (fOk)
        return true;
    RTAssertMsg1Weak(pszExpr, uLine, pszFile, pszFunction);
    RTAssertMsg2Weak(pszFormat, (unsigned long long)uValue);
    if (RTAssertShouldPanic())
        __asm__ __volatile__("int3");
    return false;
}


namespace
{

/** Undoes the reference taken by a failing SUPR3InitEx. */
int supR3InitFailed(int rc)
{
    g_cSupLibInits--;
    return rc;
}

} /* anonymous namespace */


DECLHIDDEN(int) supR3InitFakeSession(PSUPDRVSESSION *ppSession)
{
    PSUPQUERYFUNCS pFuncs = static_cast<PSUPQUERYFUNCS>(RTMemAllocZ(SUPLIB_FAKE_FUNCTIONS_SIZE));
    if (!pFuncs)
        return VERR_NO_MEMORY;
    pFuncs->Out.cFunctions = SUPLIB_FAKE_FUNCTIONS;
    std::memcpy(&pFuncs->Out.aFunctions[0], g_aSupLibFakeFunctions, sizeof(g_aSupLibFakeFunctions));

    if (!g_pSupFakeGip)
        g_pSupFakeGip = static_cast<PSUPGLOBALINFOPAGE>(RTMemPageAllocZTag(g_cbSupFakeGip, "SUPLib"));
    else
        std::memset((void *)g_pSupFakeGip, 0, g_cbSupFakeGip);
    if (!g_pSupFakeGip)
    {
        RTMemFree(pFuncs);
        g_pSupLibFunctions = nullptr;
        return VERR_NO_MEMORY;
    }

    RTMemFree(g_pSupLibFunctions);
    g_pSupLibFunctions = pFuncs;
    g_u64SupLibSession = (uintptr_t)pFuncs;
    if (ppSession)
        *ppSession = reinterpret_cast<PSUPDRVSESSION>(pFuncs);
    __atomic_store_n(&g_HCPhysSupLibGip, g_HCPhysSupFakeGip, __ATOMIC_RELEASE);
    __atomic_store_n(&g_pSupLibGipR0, (RTR0PTR)(uintptr_t)g_pSupFakeGip, __ATOMIC_RELEASE);
    __atomic_store_n(&g_pSUPGlobalInfoPage, g_pSupFakeGip, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}


/** Sends the cookie request and checks the versions; fills pCookie with the reply. */
static int supR3ExchangeCookies(PSUPCOOKIE pCookie)
{
    std::memset(pCookie, 0, sizeof(*pCookie));
    pCookie->Hdr.u32Cookie          = SUPCOOKIE_INITIAL_COOKIE;
    pCookie->Hdr.u32SessionCookie   = RTRandU32();
    pCookie->Hdr.cbIn               = SUP_IOCTL_COOKIE_SIZE_IN;
    pCookie->Hdr.cbOut              = SUP_IOCTL_COOKIE_SIZE_OUT;
    pCookie->Hdr.fFlags             = SUPREQHDR_FLAGS_DEFAULT;
    pCookie->Hdr.rc                 = VERR_INTERNAL_ERROR;
    std::memcpy(pCookie->u.In.szMagic, SUPCOOKIE_MAGIC, sizeof(pCookie->u.In.szMagic));
    pCookie->u.In.u32ReqVersion     = SUPDRV_IOC_VERSION;
    pCookie->u.In.u32MinVersion     = SUPDRV_IOC_VERSION;

    int rc = supR3OsIoCtl(&g_supLibData, SUP_IOCTL_COOKIE, pCookie);
    if (RT_FAILURE(rc))
    {
        supR3LogRel("Support driver version mismatch: DriverVersion=too-old ClientVersion=%#x\n", SUPDRV_IOC_VERSION);
        return VERR_VM_DRIVER_VERSION_MISMATCH;
    }
    if (RT_FAILURE(pCookie->Hdr.rc))
    {
        supR3LogRel("Support driver version mismatch: DriverVersion=%#x ClientVersion=%#x rc=%Rrc\n",
                    pCookie->u.Out.u32DriverVersion, SUPDRV_IOC_VERSION, pCookie->Hdr.rc);
        return VERR_VM_DRIVER_VERSION_MISMATCH;
    }
    uint32_t const uSessionVersion = pCookie->u.Out.u32SessionVersion;
    if (   (uSessionVersion & UINT32_C(0xffff0000)) != (SUPDRV_IOC_VERSION & UINT32_C(0xffff0000))
        || uSessionVersion < SUPDRV_IOC_VERSION)
    {
        supR3LogRel("Support driver version mismatch: SessionVersion=%#x DriverVersion=%#x ClientVersion=%#x MinVersion=%#x\n",
                    uSessionVersion, pCookie->u.Out.u32DriverVersion, SUPDRV_IOC_VERSION, SUPDRV_IOC_VERSION);
        return VERR_VM_DRIVER_VERSION_MISMATCH;
    }
    return VINF_SUCCESS;
}


/** Fills a request header with the session's cookies (given here: the session is not committed yet). */
static void supR3InitReqHdr(PSUPREQHDR pHdr, uint32_t u32Cookie, uint32_t u32SessionCookie, uint32_t cbIn,
                            uint32_t cbOut)
{
    pHdr->u32Cookie         = u32Cookie;
    pHdr->u32SessionCookie  = u32SessionCookie;
    pHdr->cbIn              = cbIn;
    pHdr->cbOut             = cbOut;
    pHdr->fFlags            = SUPREQHDR_FLAGS_DEFAULT;
    pHdr->rc                = VERR_INTERNAL_ERROR;
}


DECLHIDDEN(void) supR3ReqHdrInit(PSUPREQHDR pHdr, uint32_t cbIn, uint32_t cbOut, uint32_t fExtraFlags)
{
    supR3InitReqHdr(pHdr, g_u32SupLibCookie, g_u32SupLibSessionCookie, cbIn, cbOut);
    pHdr->fFlags |= fExtraFlags;
}


DECLHIDDEN(int) supR3DoIoCtl(uint32_t uCode, PSUPREQHDR pHdr)
{
    int rc = supR3OsIoCtl(&g_supLibData, uCode, pHdr);
    return RT_SUCCESS(rc) ? pHdr->rc : rc;
}


/** Queries the function table and maps the information page of an unrestricted session. */
static int supR3InitUnrestricted(SUPCOOKIE const *pCookie, PSUPQUERYFUNCS *ppFuncs)
{
    uint32_t const cFunctions = pCookie->u.Out.cFunctions;
    /* The reply's size must fit the header's 32-bit size field. */
    if (cFunctions > (UINT32_MAX - SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(0)) / sizeof(SUPFUNC))
        return VERR_NO_MEMORY;
    uint32_t const cbFuncs = SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(cFunctions);
    PSUPQUERYFUNCS pFuncs = static_cast<PSUPQUERYFUNCS>(RTMemAllocZ(RT_MAX(cbFuncs, sizeof(SUPQUERYFUNCS))));
    if (!pFuncs)
        return VERR_NO_MEMORY;
    supR3InitReqHdr(&pFuncs->Hdr, pCookie->u.Out.u32Cookie, pCookie->u.Out.u32SessionCookie,
                    SUP_IOCTL_QUERY_FUNCS_SIZE_IN, cbFuncs);
    int rc = supR3DoIoCtl(SUP_IOCTL_QUERY_FUNCS, &pFuncs->Hdr);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pFuncs);
        return rc;
    }
    /* The driver may not claim more entries than it was given room for, nor
       names without their terminator (at most 31 characters). */
    if (pFuncs->Out.cFunctions > cFunctions)
        pFuncs->Out.cFunctions = cFunctions;
    for (uint32_t iFunc = 0; iFunc < pFuncs->Out.cFunctions; iFunc++)
        pFuncs->Out.aFunctions[iFunc].szName[sizeof(pFuncs->Out.aFunctions[iFunc].szName) - 1] = '\0';

    SUPGIPMAP GipMap;
    std::memset(&GipMap, 0, sizeof(GipMap));
    supR3InitReqHdr(&GipMap.Hdr, pCookie->u.Out.u32Cookie, pCookie->u.Out.u32SessionCookie,
                    SUP_IOCTL_GIP_MAP_SIZE_IN, SUP_IOCTL_GIP_MAP_SIZE_OUT);
    GipMap.Out.HCPhysGip = ~(uint64_t)0;
    GipMap.Out.pGipR3    = 0;
    GipMap.Out.pGipR0    = 0;
    rc = supR3DoIoCtl(SUP_IOCTL_GIP_MAP, &GipMap.Hdr);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pFuncs);
        return rc;
    }

    /* The driver vouches for the page; a page without its magic or version is a broken driver. */
    PSUPGLOBALINFOPAGE const pGip = reinterpret_cast<PSUPGLOBALINFOPAGE>((uintptr_t)GipMap.Out.pGipR3);
    uint32_t const uMagic   = pGip ? pGip->u32Magic : 0;
    supR3AssertRelease(uMagic == SUPGLOBALINFOPAGE_MAGIC, "pGip->u32Magic == SUPGLOBALINFOPAGE_MAGIC", __LINE__,
                       __FILE__, "SUPR3InitEx", "u32Magic=%#llx\n", uMagic);
    uint32_t const uVersion = pGip ? pGip->u32Version : 0;
    supR3AssertRelease(uVersion >= SUPGLOBALINFOPAGE_VERSION, "pGip->u32Version >= SUPGLOBALINFOPAGE_VERSION",
                       __LINE__, __FILE__, "SUPR3InitEx", "u32Version=%#llx\n", uVersion);

    /* Publish; a page already published stays. */
    __atomic_store_n(&g_HCPhysSupLibGip, GipMap.Out.HCPhysGip, __ATOMIC_RELEASE);
    PSUPGLOBALINFOPAGE pNull = nullptr;
    __atomic_compare_exchange_n(&g_pSUPGlobalInfoPage, &pNull, pGip, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    RTR0PTR R0Null = 0;
    __atomic_compare_exchange_n(&g_pSupLibGipR0, &R0Null, GipMap.Out.pGipR0, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    *ppFuncs = pFuncs;
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3InitEx(bool fUnrestricted, PSUPDRVSESSION *ppSession) RT_NOEXCEPT
{
    if (ppSession)
        *ppSession = reinterpret_cast<PSUPDRVSESSION>((uintptr_t)g_u64SupLibSession);

    /* An open session is entered, unless it is restricted and more is asked. */
    if (g_cSupLibInits++ > 0)
    {
        if (fUnrestricted && !g_supLibData.fUnrestricted)
        {
            g_cSupLibInits--;
            if (ppSession)
                *ppSession = nullptr;
            return VERR_VM_DRIVER_NOT_ACCESSIBLE;
        }
        return VINF_SUCCESS;
    }

    /* Fake or real, decided once for the life of the process. */
    if (__atomic_load_n(&g_iSupLibFakeMode, __ATOMIC_ACQUIRE) == -1)
    {
        const char *pszFake = std::getenv("KIVO_SUPLIB_FAKE");
        int32_t iUndecided = -1;
        __atomic_compare_exchange_n(&g_iSupLibFakeMode, &iUndecided,
                                    pszFake && std::strcmp(pszFake, "fake") == 0 ? 1 : 0,
                                    false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    if (__atomic_load_n(&g_iSupLibFakeMode, __ATOMIC_ACQUIRE) != 0)
    {
        int rc = supR3InitFakeSession(ppSession);
        return RT_SUCCESS(rc) ? rc : supR3InitFailed(rc);
    }

    int rc = supR3OsOpenDevice(&g_supLibData, g_supLibData.fPreInited, fUnrestricted);
    if (RT_FAILURE(rc))
        return supR3InitFailed(rc);

    SUPCOOKIE Cookie;
    rc = supR3ExchangeCookies(&Cookie);
    PSUPQUERYFUNCS pFuncs = nullptr;
    if (RT_SUCCESS(rc) && g_supLibData.fUnrestricted)
        rc = supR3InitUnrestricted(&Cookie, &pFuncs);
    if (RT_FAILURE(rc))
    {
        supR3OsCloseDevice(&g_supLibData);
        return supR3InitFailed(rc);
    }

    RTMemFree(g_pSupLibFunctions);
    g_pSupLibFunctions       = pFuncs;
    g_u32SupLibCookie        = Cookie.u.Out.u32Cookie;
    g_u32SupLibSessionCookie = Cookie.u.Out.u32SessionCookie;
    g_u64SupLibSession       = Cookie.u.Out.pSession;
    if (ppSession)
        *ppSession = reinterpret_cast<PSUPDRVSESSION>((uintptr_t)g_u64SupLibSession);
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3Init(PSUPDRVSESSION *ppSession) RT_NOEXCEPT
{
    return SUPR3InitEx(true /*fUnrestricted*/, ppSession);
}


RTDECL(int) SUPR3Term(bool fForced) RT_NOEXCEPT
{
    if (g_cSupLibInits == 0)
        return VERR_WRONG_ORDER;
    if (g_cSupLibInits > 1 && !fForced)
    {
        g_cSupLibInits--;
        return VINF_SUCCESS;
    }

    /* Withdraw the page, then give readers that already fetched the pointer time to finish. */
    if (__atomic_load_n(&g_pSUPGlobalInfoPage, __ATOMIC_ACQUIRE))
    {
        __atomic_store_n(&g_pSUPGlobalInfoPage, nullptr, __ATOMIC_RELEASE);
        __atomic_store_n(&g_pSupLibGipR0, (RTR0PTR)0, __ATOMIC_RELEASE);
        __atomic_store_n(&g_HCPhysSupLibGip, ~(RTHCPHYS)0, __ATOMIC_RELEASE);
        RTThreadSleep(50);
    }

    supR3OsCloseDevice(&g_supLibData);
    g_u32SupLibCookie        = 0;
    g_u32SupLibSessionCookie = 0;
    g_cSupLibInits           = 0;
    /* The table and the session handle belong to the closed session. */
    RTMemFree(g_pSupLibFunctions);
    g_pSupLibFunctions       = nullptr;
    g_u64SupLibSession       = 0;
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3GipGetPhys(RTHCPHYS *pHCPhys) RT_NOEXCEPT
{
    if (__atomic_load_n(&g_pSUPGlobalInfoPage, __ATOMIC_ACQUIRE))
    {
        *pHCPhys = __atomic_load_n(&g_HCPhysSupLibGip, __ATOMIC_ACQUIRE);
        return VINF_SUCCESS;
    }
    *pHCPhys = ~(RTHCPHYS)0;
    return VERR_WRONG_ORDER;
}


RTDECL(int) SUPR3Install(void) RT_NOEXCEPT
{
    int const rcCreate = supR3OsCreateService();
    if (RT_FAILURE(rcCreate))
        return rcCreate;
    int const rcStart = supR3OsStartService();
    return rcStart != VINF_SUCCESS ? rcStart : rcCreate;
}


RTDECL(int) SUPR3Uninstall(void) RT_NOEXCEPT
{
    int const rcStop = supR3OsStopService();
    if (RT_FAILURE(rcStop))
        return rcStop;
    return supR3OsDeleteService();
}
