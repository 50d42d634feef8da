/*
 * Tests of the support-driver session.  Without a driver (the platform has
 * no device) the open fails with VERR_VM_DRIVER_NOT_INSTALLED and no page is
 * mapped; a fake session (KIVO_SUPLIB_FAKE=fake) maps a zeroed page that the
 * clock ignores, keeps the built-in function table, counts nested
 * initialisations and serves page memory from the page allocator; requests
 * without a fake answer go to no device.  Against a
 * stand-in driver: the device names, the cookie exchange and its version
 * checks, the function table, the information page, restricted sessions,
 * reference counting and every failure path with what it leaves behind.
 *
 * The fake-mode decision is made once per process; the tests put the word
 * back to undecided so that each case decides afresh.
 */
#include "sup-standin.h"

#include <nelk/asm.h>
#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

/** The runtime is initialised first, as the session's callers have it (the
 *  device open binds the service manager's calls through the loader). */
class SupInitEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    }
};
testing::Environment * const g_pSupInitEnvironment = testing::AddGlobalTestEnvironment(new SupInitEnvironment);

/** Sets or clears KIVO_SUPLIB_FAKE for the scope (with the decision undone) and ends any session afterwards. */
struct FakeEnv
{
    explicit FakeEnv(const char *pszValue)
    {
        reset();
        if (pszValue)
            setenv("KIVO_SUPLIB_FAKE", pszValue, 1);
        else
            unsetenv("KIVO_SUPLIB_FAKE");
    }
    ~FakeEnv()
    {
        reset();
        unsetenv("KIVO_SUPLIB_FAKE");
    }
    static void reset()
    {
        if (g_cSupLibInits)
            SUPR3Term(true);
        g_iSupLibFakeMode = -1;
        g_supLibData.hDevice = SUPLIB_DEVICE_NONE;
        g_supLibData.fUnrestricted = true;
    }
};

} /* anonymous namespace */


TEST(SupLib, WithoutADriver)
{
    /* Only exactly "fake" fakes; everything else asks the platform for the device, which is not there. */
    for (const char *pszValue : { static_cast<const char *>(nullptr), "", "FAKE", "Fake", "fake ", "fake2", "1" })
    {
        FakeEnv Env(pszValue);
        PSUPDRVSESSION pSession = reinterpret_cast<PSUPDRVSESSION>(uintptr_t(1));
        EXPECT_EQ(SUPR3Init(&pSession), VERR_VM_DRIVER_NOT_INSTALLED) << (pszValue ? pszValue : "(unset)");
        EXPECT_EQ(g_iSupLibFakeMode, 0);
        EXPECT_EQ(pSession, nullptr);
        EXPECT_EQ(g_cSupLibInits, 0u);
        EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
        EXPECT_EQ(SUPR3InitEx(false, nullptr), VERR_VM_DRIVER_NOT_INSTALLED);
    }
    /* Decided for the real driver, which is not there: the requests go to no device. */
    FakeEnv Env(nullptr);
    EXPECT_EQ(SUPR3Init(nullptr), VERR_VM_DRIVER_NOT_INSTALLED);
    ASSERT_EQ(g_iSupLibFakeMode, 0);
    uint64_t u64Tsc = 0;
    uint16_t idApic = 0;
    EXPECT_EQ(SUPR3ReadTsc(&u64Tsc, &idApic), VERR_INVALID_HANDLE);
    EXPECT_EQ(SUPR3ReadTsc(nullptr, &idApic), VERR_INVALID_PARAMETER);

    void *pv = reinterpret_cast<void *>(uintptr_t(0x1234000));
    RTR0PTR R0Ptr = 1;
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, &R0Ptr, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(R0Ptr, 0u);
    EXPECT_EQ(SUPR3PageAllocEx(0, 0, &pv, nullptr, nullptr), VERR_PAGE_COUNT_OUT_OF_RANGE);
    EXPECT_EQ(SUPR3PageAllocEx(65537, 0, &pv, nullptr, nullptr), VERR_PAGE_COUNT_OUT_OF_RANGE);
    EXPECT_EQ(SUPR3PageAllocEx(1, 1, &pv, nullptr, nullptr), VERR_INVALID_PARAMETER);

    /* No session: nothing to end, no page. */
    EXPECT_EQ(SUPR3Term(false), VERR_WRONG_ORDER);
    EXPECT_EQ(SUPR3Term(true), VERR_WRONG_ORDER);
    RTHCPHYS HCPhys = 0;
    EXPECT_EQ(SUPR3GipGetPhys(&HCPhys), VERR_WRONG_ORDER);
    EXPECT_EQ(HCPhys, ~(RTHCPHYS)0);
}

TEST(SupLib, FakeSession)
{
    FakeEnv Env("fake");
    PSUPDRVSESSION pSession = nullptr;
    ASSERT_EQ(SUPR3Init(&pSession), VINF_SUCCESS);
    EXPECT_EQ(g_iSupLibFakeMode, 1);
    PSUPGLOBALINFOPAGE const pGip = g_pSUPGlobalInfoPage;
    ASSERT_NE(pGip, nullptr);
    EXPECT_EQ(pGip->u32Magic, 0u);
    EXPECT_EQ(pGip->u32Mode, 0u);
    /* A whole page of its own: page-aligned and all 4,096 bytes zero. */
    EXPECT_EQ(uintptr_t(pGip) & PAGE_OFFSET_MASK_RT, 0u);
    EXPECT_EQ(ASMMemFirstNonZero((const void *)pGip, 4096), nullptr);
    RTHCPHYS HCPhys = 0;
    EXPECT_EQ(SUPR3GipGetPhys(&HCPhys), VINF_SUCCESS);
    EXPECT_EQ(HCPhys, UINT64_C(0xFFFFFFFFFFFFF000));
    EXPECT_EQ(g_pSupLibGipR0, (RTR0PTR)(uintptr_t)pGip);

    /* The built-in function table; the session handle is its address; no cookies. */
    ASSERT_NE(g_pSupLibFunctions, nullptr);
    EXPECT_EQ(pSession, reinterpret_cast<PSUPDRVSESSION>(g_pSupLibFunctions));
    EXPECT_EQ(g_pSupLibFunctions->Out.cFunctions, 92u);
    PCSUPFUNC const paFuncs = g_pSupLibFunctions->Out.aFunctions;
    EXPECT_STREQ(paFuncs[0].szName, "SUPR0AbsIs64bit");
    EXPECT_EQ(paFuncs[0].pfn, 0u);
    EXPECT_STREQ(paFuncs[9].szName, "SUPR0AbsKernelGS");
    EXPECT_EQ(paFuncs[9].pfn, 0x20u);
    EXPECT_STREQ(paFuncs[10].szName, "SUPR0ComponentRegisterFactory");
    EXPECT_EQ(paFuncs[10].pfn, UINT64_C(0xEFEEFFFD));
    EXPECT_STREQ(paFuncs[91].szName, "SUPR0QueryVTCaps");
    EXPECT_EQ(paFuncs[91].pfn, UINT64_C(0xEFEF0044));
    EXPECT_EQ(g_u32SupLibCookie, 0u);
    EXPECT_EQ(g_u32SupLibSessionCookie, 0u);

    /* A zeroed page is no page for the clock. */
    uint64_t const nsSys = RTTimeSystemNanoTS();
    EXPECT_GE(RTTimeNanoTS(), nsSys);

    /* Nested initialisation counts up and gets the same session; the page stays until the last term. */
    PSUPDRVSESSION pSession2 = nullptr;
    ASSERT_EQ(SUPR3InitEx(false, &pSession2), VINF_SUCCESS);
    EXPECT_EQ(pSession2, pSession);
    EXPECT_EQ(g_cSupLibInits, 2u);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(g_pSUPGlobalInfoPage, pGip);

    /* The TSC read has no fake answer: it goes to the device, which a fake session has not. */
    uint64_t u64Tsc = 0;
    uint16_t idApic = 0x1234;
    EXPECT_EQ(SUPR3ReadTsc(&u64Tsc, &idApic), VERR_INVALID_HANDLE);
    EXPECT_EQ(u64Tsc, 0u);
    EXPECT_EQ(idApic, 0x1234u);

    /* Page memory: zeroed, with made-up physical addresses, protectable, freeable. */
    void *pv = nullptr;
    SUPPAGE aPages[3];
    ASSERT_EQ(SUPR3PageAllocEx(3, 0, &pv, nullptr, aPages), VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(uintptr_t(pv) & PAGE_OFFSET_MASK_RT, 0u);
    EXPECT_EQ(ASMMemFirstNonZero(pv, 3 * PAGE_SIZE_RT), nullptr);
    for (unsigned i = 0; i < 3; i++)
        EXPECT_EQ(aPages[i].Phys, (4321u + i) * PAGE_SIZE_RT);
    std::memset(pv, 0x5a, 3 * PAGE_SIZE_RT);
    EXPECT_EQ(SUPR3PageProtect(pv, 0, PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ), VINF_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t *>(pv)[PAGE_SIZE_RT], 0x5a);
    EXPECT_EQ(SUPR3PageProtect(pv, 0, PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE), VINF_SUCCESS);
    EXPECT_EQ(SUPR3PageProtect(pv, 0, 0, PAGE_SIZE_RT, 8), VERR_INVALID_PARAMETER);

    /* The session ends, the page is unmapped; pages handed out stay freeable. */
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(SUPR3GipGetPhys(&HCPhys), VERR_WRONG_ORDER);
    EXPECT_EQ(g_pSupLibFunctions, nullptr);
    /* It never opened the device: the handle is still the never-opened 0, not the closed one. */
    EXPECT_EQ(g_supLibData.hDevice, SUPLIB_DEVICE_NONE);
    EXPECT_EQ(SUPR3Term(false), VERR_WRONG_ORDER);
    EXPECT_EQ(SUPR3PageFreeEx(pv, 3), VINF_SUCCESS);
    EXPECT_EQ(SUPR3PageFreeEx(nullptr, 3), VERR_INVALID_POINTER);

    /* What the last session's user wrote into the page is gone for the next one. */
    std::memset((void *)pGip, 0xa5, 4096);
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    ASSERT_NE(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(ASMMemFirstNonZero((const void *)g_pSUPGlobalInfoPage, 4096), nullptr);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
}

TEST(SupLib, FakeModeIsDecidedOnce)
{
    FakeEnv Env("fake");
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    /* The variable changes, the decision stays. */
    unsetenv("KIVO_SUPLIB_FAKE");
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(g_iSupLibFakeMode, 1);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
}


/*
 * Against the stand-in driver.
 */
using SupSession = SupStandInTest;

TEST_F(SupSession, UnrestrictedOpen)
{
    PSUPDRVSESSION pSession = nullptr;
    ASSERT_EQ(SUPR3Init(&pSession), VINF_SUCCESS);
    EXPECT_EQ(pSession, reinterpret_cast<PSUPDRVSESSION>(uintptr_t(m_Drv.u64Session)));
    EXPECT_EQ(g_cSupLibInits, 1u);
    EXPECT_EQ(g_supLibData.hDevice, (RTHCUINTPTR)g_hStandInDevice);
    EXPECT_TRUE(g_supLibData.fUnrestricted);

    /* The device: the unrestricted name, read-write, as the driver expects to be opened. */
    ASSERT_EQ(m_Drv.aOpens.size(), 1u);
    StandInDriver::OpenCall const &rOpen = m_Drv.aOpens[0];
    EXPECT_TRUE(rOpen.strName == u"\\Device\\KivoDrv");
    EXPECT_EQ(rOpen.fAccess, 0xC0000000u);
    EXPECT_EQ(rOpen.fObjAttr, 0x40u);
    EXPECT_EQ(rOpen.fFileAttr, 0x80u);
    EXPECT_EQ(rOpen.fShare, 3u);
    EXPECT_EQ(rOpen.uDisposition, 1u);
    EXPECT_EQ(rOpen.fOptions, 0x40u);
    EXPECT_TRUE(rOpen.fNoAllocSizeNoEa);

    /* Cookie request, function query, page mapping, in this order. */
    ASSERT_EQ(m_Drv.aRequests.size(), 3u);
    StandInRequest const &rCookie = m_Drv.aRequests[0];
    EXPECT_EQ(rCookie.uCode, 0x228204u);
    EXPECT_EQ(rCookie.cbInput, 48u);
    EXPECT_EQ(rCookie.cbOutput, 56u);
    ASSERT_EQ(rCookie.abInput.size(), 48u);
    SUPCOOKIE CookieIn;
    std::memcpy(&CookieIn, rCookie.abInput.data(), 48);
    EXPECT_EQ(CookieIn.Hdr.u32Cookie, SUPCOOKIE_INITIAL_COOKIE);
    EXPECT_EQ(CookieIn.Hdr.cbIn, 48u);
    EXPECT_EQ(CookieIn.Hdr.cbOut, 56u);
    EXPECT_EQ(CookieIn.Hdr.fFlags, SUPREQHDR_FLAGS_MAGIC);
    EXPECT_EQ(CookieIn.Hdr.rc, VERR_INTERNAL_ERROR);
    EXPECT_EQ(std::memcmp(CookieIn.u.In.szMagic, SUPCOOKIE_MAGIC, 16), 0);
    EXPECT_EQ(CookieIn.u.In.u32ReqVersion, 0x260000u);
    EXPECT_EQ(CookieIn.u.In.u32MinVersion, 0x260000u);

    StandInRequest const &rFuncs = m_Drv.aRequests[1];
    EXPECT_EQ(rFuncs.uCode, 0x228208u);
    EXPECT_EQ(rFuncs.cbInput, 24u);
    EXPECT_EQ(rFuncs.cbOutput, 32u + 40u * m_Drv.cFunctions);
    SUPREQHDR Hdr;
    std::memcpy(&Hdr, rFuncs.abInput.data(), sizeof(Hdr));
    /* Later requests carry the cookies of the reply. */
    EXPECT_EQ(Hdr.u32Cookie, m_Drv.u32Cookie);
    EXPECT_EQ(Hdr.u32SessionCookie, m_Drv.u32SessionCookie);
    EXPECT_EQ(Hdr.fFlags, SUPREQHDR_FLAGS_MAGIC);
    EXPECT_EQ(Hdr.rc, VERR_INTERNAL_ERROR);

    StandInRequest const &rGip = m_Drv.aRequests[2];
    EXPECT_EQ(rGip.uCode, 0x228250u);
    EXPECT_EQ(rGip.cbInput, 24u);
    EXPECT_EQ(rGip.cbOutput, 48u);
    std::memcpy(&Hdr, rGip.abInput.data(), sizeof(Hdr));
    EXPECT_EQ(Hdr.u32Cookie, m_Drv.u32Cookie);
    EXPECT_EQ(Hdr.u32SessionCookie, m_Drv.u32SessionCookie);
    /* The outputs preset: physical address all ones, both addresses 0. */
    ASSERT_EQ(rGip.abOutputSent.size(), 48u);
    SUPGIPMAP GipSent;
    std::memcpy(&GipSent, rGip.abOutputSent.data(), 48);
    EXPECT_EQ(GipSent.Out.HCPhysGip, ~(uint64_t)0);
    EXPECT_EQ(GipSent.Out.pGipR3, 0u);
    EXPECT_EQ(GipSent.Out.pGipR0, 0u);
    /* The table's block went out zeroed with room for every entry. */
    ASSERT_EQ(rFuncs.abOutputSent.size(), 32u + 40u * m_Drv.cFunctions);
    EXPECT_EQ(ASMMemFirstNonZero(rFuncs.abOutputSent.data() + 24, rFuncs.abOutputSent.size() - 24), nullptr);

    /* The session kept: cookies, table, page. */
    EXPECT_EQ(g_u32SupLibCookie, m_Drv.u32Cookie);
    EXPECT_EQ(g_u32SupLibSessionCookie, m_Drv.u32SessionCookie);
    ASSERT_NE(g_pSupLibFunctions, nullptr);
    ASSERT_EQ(g_pSupLibFunctions->Out.cFunctions, 3u);
    EXPECT_STREQ(g_pSupLibFunctions->Out.aFunctions[2].szName, "SUPR0Func2");
    EXPECT_EQ(g_pSupLibFunctions->Out.aFunctions[2].pfn, UINT64_C(0xfffff80000001002));
    EXPECT_EQ(g_pSUPGlobalInfoPage, reinterpret_cast<PSUPGLOBALINFOPAGE>(m_Drv.abGip));
    EXPECT_EQ(g_pSupLibGipR0, m_Drv.pGipR0);
    RTHCPHYS HCPhys = 0;
    EXPECT_EQ(SUPR3GipGetPhys(&HCPhys), VINF_SUCCESS);
    EXPECT_EQ(HCPhys, m_Drv.HCPhysGip);

    /* Closing withdraws the page and closes the device. */
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(g_pSupLibGipR0, 0u);
    EXPECT_EQ(g_HCPhysSupLibGip, ~(RTHCPHYS)0);
    EXPECT_EQ(m_Drv.cCloses, 1u);
    EXPECT_EQ(m_Drv.cBadCloses, 0u);
    EXPECT_EQ(g_supLibData.hDevice, SUPLIB_DEVICE_CLOSED);
    EXPECT_EQ(g_u32SupLibCookie, 0u);
    EXPECT_EQ(g_u32SupLibSessionCookie, 0u);
    EXPECT_EQ(g_cSupLibInits, 0u);

    /* And it opens again. */
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(g_pSUPGlobalInfoPage, reinterpret_cast<PSUPGLOBALINFOPAGE>(m_Drv.abGip));
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(m_Drv.cCloses, 2u);
}

TEST_F(SupSession, SessionCookieIsFresh)
{
    uint32_t auSeen[4];
    for (uint32_t &ruSeen : auSeen)
    {
        m_Drv.aRequests.clear();
        ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
        SUPCOOKIE CookieIn;
        std::memcpy(&CookieIn, m_Drv.aRequests.at(0).abInput.data(), 48);
        ruSeen = CookieIn.Hdr.u32SessionCookie;
        EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    }
    /* Random numbers: four equal ones in a row would be a broken generator. */
    EXPECT_FALSE(auSeen[0] == auSeen[1] && auSeen[1] == auSeen[2] && auSeen[2] == auSeen[3]);
}

TEST_F(SupSession, RestrictedSession)
{
    PSUPDRVSESSION pSession = nullptr;
    ASSERT_EQ(SUPR3InitEx(false, &pSession), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aOpens.size(), 1u);
    EXPECT_TRUE(m_Drv.aOpens[0].strName == u"\\Device\\KivoDrvU");
    EXPECT_FALSE(g_supLibData.fUnrestricted);
    /* Only the cookie exchange: no table, no page. */
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    EXPECT_EQ(g_pSupLibFunctions, nullptr);
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(pSession, reinterpret_cast<PSUPDRVSESSION>(uintptr_t(m_Drv.u64Session)));

    /* Asking for more is refused and leaves the session as it was. */
    PSUPDRVSESSION pSession2 = reinterpret_cast<PSUPDRVSESSION>(uintptr_t(1));
    EXPECT_EQ(SUPR3InitEx(true, &pSession2), VERR_VM_DRIVER_NOT_ACCESSIBLE);
    EXPECT_EQ(pSession2, nullptr);
    EXPECT_EQ(g_cSupLibInits, 1u);
    EXPECT_EQ(SUPR3Init(nullptr), VERR_VM_DRIVER_NOT_ACCESSIBLE);
    EXPECT_EQ(g_cSupLibInits, 1u);
    /* Asking for as little is fine. */
    EXPECT_EQ(SUPR3InitEx(false, &pSession2), VINF_SUCCESS);
    EXPECT_EQ(pSession2, pSession);
    EXPECT_EQ(g_cSupLibInits, 2u);
    EXPECT_EQ(m_Drv.aOpens.size(), 1u);
}

TEST_F(SupSession, ReferenceCounting)
{
    /* Unrestricted, then restricted: one session, two references. */
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    ASSERT_EQ(SUPR3InitEx(false, nullptr), VINF_SUCCESS);
    EXPECT_EQ(g_cSupLibInits, 2u);
    EXPECT_EQ(m_Drv.aOpens.size(), 1u);

    /* Two unforced terms close it, the first only counts down. */
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(g_cSupLibInits, 1u);
    EXPECT_EQ(m_Drv.cCloses, 0u);
    EXPECT_NE(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(m_Drv.cCloses, 1u);
    EXPECT_EQ(SUPR3Term(false), VERR_WRONG_ORDER);

    /* One forced term closes at once. */
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3Term(true), VINF_SUCCESS);
    EXPECT_EQ(g_cSupLibInits, 0u);
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(m_Drv.cCloses, 2u);
}

TEST_F(SupSession, SessionVersions)
{
    struct
    {
        uint32_t    uSessionVersion;
        int         rc;
    } const s_aCases[] =
    {
        { 0x00260000, VINF_SUCCESS },
        { 0x00260005, VINF_SUCCESS },
        { 0x0026ffff, VINF_SUCCESS },
        { 0x00250000, VERR_VM_DRIVER_VERSION_MISMATCH },
        { 0x0025ffff, VERR_VM_DRIVER_VERSION_MISMATCH },
        { 0x00270000, VERR_VM_DRIVER_VERSION_MISMATCH },
        { 0x01260000, VERR_VM_DRIVER_VERSION_MISMATCH },
        { 0x00000000, VERR_VM_DRIVER_VERSION_MISMATCH },
    };
    unsigned cCloses = 0;
    for (auto const &rCase : s_aCases)
    {
        m_Drv.u32SessionVersion = rCase.uSessionVersion;
        m_Drv.aRequests.clear();
        EXPECT_EQ(SUPR3Init(nullptr), rCase.rc) << std::hex << rCase.uSessionVersion;
        if (RT_SUCCESS(rCase.rc))
            EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
        else
        {
            /* Refused after the exchange: device closed, count undone, nothing more asked. */
            EXPECT_EQ(m_Drv.aRequests.size(), 1u);
            EXPECT_EQ(g_cSupLibInits, 0u);
            EXPECT_EQ(g_supLibData.hDevice, SUPLIB_DEVICE_CLOSED);
            EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
            EXPECT_EQ(g_u32SupLibCookie, 0u);
        }
        EXPECT_EQ(m_Drv.cCloses, ++cCloses);
    }
}

TEST_F(SupSession, CookieExchangeFailures)
{
    /* The driver refuses the exchange. */
    m_Drv.rcCookie = VERR_VERSION_MISMATCH;
    EXPECT_EQ(SUPR3Init(nullptr), VERR_VM_DRIVER_VERSION_MISMATCH);
    EXPECT_EQ(m_Drv.cCloses, 1u);
    EXPECT_EQ(g_cSupLibInits, 0u);

    /* The I/O control itself fails (a driver too old to know it). */
    m_Drv.rcCookie = VINF_SUCCESS;
    m_Drv.pfnOverride = [](StandInRequest const &rReq, PIO_STATUS_BLOCK, NTSTATUS *prcNt)
    {
        if (rReq.uCode != SUP_IOCTL_COOKIE)
            return false;
        *prcNt = STATUS_INVALID_DEVICE_REQUEST;
        return true;
    };
    EXPECT_EQ(SUPR3InitEx(false, nullptr), VERR_VM_DRIVER_VERSION_MISMATCH);
    EXPECT_EQ(m_Drv.cCloses, 2u);
    EXPECT_EQ(g_cSupLibInits, 0u);
}

TEST_F(SupSession, FunctionQueryAndPageMappingFailures)
{
    /* The driver's status comes through; table freed (the leak checker would tell), device closed. */
    m_Drv.rcQueryFuncs = VERR_NO_MEMORY;
    EXPECT_EQ(SUPR3Init(nullptr), VERR_NO_MEMORY);
    EXPECT_EQ(m_Drv.aRequests.size(), 2u);
    EXPECT_EQ(g_pSupLibFunctions, nullptr);
    EXPECT_EQ(m_Drv.cCloses, 1u);
    EXPECT_EQ(g_cSupLibInits, 0u);

    m_Drv.rcQueryFuncs = VINF_SUCCESS;
    m_Drv.rcGipMap = VERR_PERMISSION_DENIED;
    m_Drv.aRequests.clear();
    EXPECT_EQ(SUPR3Init(nullptr), VERR_PERMISSION_DENIED);
    EXPECT_EQ(m_Drv.aRequests.size(), 3u);
    EXPECT_EQ(g_pSupLibFunctions, nullptr);
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(m_Drv.cCloses, 2u);

    /* A failing I/O control: its converted NT status. */
    m_Drv.rcGipMap = VINF_SUCCESS;
    m_Drv.pfnOverride = [](StandInRequest const &rReq, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)
    {
        if (rReq.uCode != SUP_IOCTL_QUERY_FUNCS)
            return false;
        pIos->Status = (NTSTATUS)0xE986FFF6;  /* -10 */
        *prcNt = STATUS_SUCCESS;
        return true;
    };
    EXPECT_EQ(SUPR3Init(nullptr), -10);
    EXPECT_EQ(m_Drv.cCloses, 3u);

    /* A driver that says nothing leaves the preset status: the internal error. */
    m_Drv.pfnOverride = [](StandInRequest const &rReq, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)
    {
        if (rReq.uCode != SUP_IOCTL_GIP_MAP)
            return false;
        pIos->Status = STATUS_SUCCESS;
        *prcNt = STATUS_SUCCESS;
        return true;
    };
    EXPECT_EQ(SUPR3Init(nullptr), VERR_INTERNAL_ERROR);
    EXPECT_EQ(m_Drv.cCloses, 4u);
    EXPECT_EQ(g_cSupLibInits, 0u);
}

TEST_F(SupSession, PageWithoutItsMagicIsReported)
{
    bool const fQuiet = RTAssertSetQuiet(true);
    bool const fMayPanic = RTAssertSetMayPanic(false);
    reinterpret_cast<PSUPGLOBALINFOPAGE>(m_Drv.abGip)->u32Magic = 0x12345678;
    reinterpret_cast<PSUPGLOBALINFOPAGE>(m_Drv.abGip)->u32Version = 0x60000;
    g_szRTAssertMsg1[0] = '\0';
    EXPECT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_NE(std::strstr(g_szRTAssertMsg1, "SUPGLOBALINFOPAGE_VERSION"), nullptr) << g_szRTAssertMsg1;
    EXPECT_NE(std::strstr(g_szRTAssertMsg2, "u32Version=0x60000"), nullptr) << g_szRTAssertMsg2;
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);

    /* No page address at all: reported, not read. */
    m_Drv.fMapNullPage = true;
    g_szRTAssertMsg1[0] = '\0';
    EXPECT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_NE(g_szRTAssertMsg1[0], '\0');
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    RTAssertSetMayPanic(fMayPanic);
    RTAssertSetQuiet(fQuiet);
}

TEST_F(SupSession, DeviceOpenFailures)
{
    struct
    {
        NTSTATUS    rcCall;
        NTSTATUS    rcIos;
        int         rc;
    } const s_aCases[] =
    {
        { STATUS_OBJECT_NAME_NOT_FOUND,     STATUS_SUCCESS,             VERR_VM_DRIVER_NOT_INSTALLED },
        { STATUS_ACCESS_DENIED,             STATUS_SUCCESS,             VERR_VM_DRIVER_NOT_ACCESSIBLE },
        { (NTSTATUS)0xE986F88B,             STATUS_SUCCESS,             -1909 },
        /* The call succeeds, its I/O status block does not. */
        { STATUS_SUCCESS,                   STATUS_DEVICE_REMOVED,      VERR_VM_DRIVER_LOAD_ERROR },
        { STATUS_SUCCESS,                   STATUS_TRUST_FAILURE,       VERR_SUPLIB_NT_PROCESS_UNTRUSTED_1 },
        { STATUS_INVALID_PARAMETER,         STATUS_SUCCESS,             VERR_VM_DRIVER_OPEN_ERROR },
    };
    for (auto const &rCase : s_aCases)
    {
        m_Drv.aOpenCall = { rCase.rcCall };
        m_Drv.aOpenIos  = { rCase.rcIos };
        m_Drv.aOpens.clear();
        PSUPDRVSESSION pSession = reinterpret_cast<PSUPDRVSESSION>(uintptr_t(1));
        EXPECT_EQ(SUPR3Init(&pSession), rCase.rc) << std::hex << rCase.rcCall << " " << rCase.rcIos;
        /* Tried twice (the service start between them fails here), nothing sent, nothing kept. */
        EXPECT_EQ(m_Drv.aOpens.size(), 2u);
        EXPECT_TRUE(m_Drv.aRequests.empty());
        EXPECT_EQ(g_cSupLibInits, 0u);
        EXPECT_EQ(pSession, nullptr);
        EXPECT_EQ(m_Drv.cCloses, 0u);
    }

    /* The second try, after the service start, can succeed. */
    m_Drv.aOpenCall = { STATUS_OBJECT_NAME_NOT_FOUND, STATUS_SUCCESS };
    m_Drv.aOpenIos  = { STATUS_SUCCESS };
    m_Drv.aOpens.clear();
    EXPECT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(m_Drv.aOpens.size(), 2u);
}

TEST_F(SupSession, LauncherHandOver)
{
    /* A device handed over by a launcher is used as it is: no open, its restriction kept. */
    g_supLibData.fPreInited    = true;
    g_supLibData.hDevice       = (RTHCUINTPTR)g_hStandInDevice;
    g_supLibData.fUnrestricted = false;
    ASSERT_EQ(SUPR3InitEx(false, nullptr), VINF_SUCCESS);
    EXPECT_TRUE(m_Drv.aOpens.empty());
    EXPECT_EQ(m_Drv.aRequests.size(), 1u);
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
}

TEST_F(SupSession, MismatchesGoToTheReleaseLog)
{
    ReleaseLogCapture Log;
    ASSERT_TRUE(Log.ok());
    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK, NTSTATUS *prcNt)
    {
        *prcNt = STATUS_INVALID_DEVICE_REQUEST;
        return true;
    };
    EXPECT_EQ(SUPR3Init(nullptr), VERR_VM_DRIVER_VERSION_MISMATCH);
    m_Drv.pfnOverride = nullptr;
    m_Drv.rcCookie = VERR_VERSION_MISMATCH;
    m_Drv.u32DriverVersion = 0x250003;
    EXPECT_EQ(SUPR3Init(nullptr), VERR_VM_DRIVER_VERSION_MISMATCH);
    m_Drv.rcCookie = VINF_SUCCESS;
    m_Drv.u32SessionVersion = 0x270001;
    EXPECT_EQ(SUPR3Init(nullptr), VERR_VM_DRIVER_VERSION_MISMATCH);

    EXPECT_EQ(Log.text(),
              "Support driver version mismatch: DriverVersion=too-old ClientVersion=0x260000\n"
              "Support driver version mismatch: DriverVersion=0x250003 ClientVersion=0x260000 rc=VERR_VERSION_MISMATCH\n"
              "Support driver version mismatch: SessionVersion=0x270001 DriverVersion=0x250003 ClientVersion=0x260000 MinVersion=0x260000\n");
}

TEST_F(SupSession, FunctionTableRepliesAreKeptInBounds)
{
    /* A driver claiming more entries than asked for, with a name filling its whole field. */
    m_Drv.pfnOverride = [this](StandInRequest const &rReq, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)
    {
        if (rReq.uCode != SUP_IOCTL_QUERY_FUNCS)
            return false;
        *prcNt = m_Drv.answer(rReq, pIos);
        PSUPQUERYFUNCS pReq = static_cast<PSUPQUERYFUNCS>(rReq.pvOutput);
        std::memset(pReq->Out.aFunctions[0].szName, 'x', sizeof(pReq->Out.aFunctions[0].szName));
        pReq->Out.cFunctions = 1000;
        return true;
    };
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    ASSERT_NE(g_pSupLibFunctions, nullptr);
    EXPECT_EQ(g_pSupLibFunctions->Out.cFunctions, m_Drv.cFunctions);
    EXPECT_EQ(std::strlen(g_pSupLibFunctions->Out.aFunctions[0].szName), 31u);
    EXPECT_STREQ(g_pSupLibFunctions->Out.aFunctions[1].szName, "SUPR0Func1");
}
