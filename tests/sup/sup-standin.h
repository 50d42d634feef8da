/*
 * Stand-ins for what does not exist on this machine, put in place of the
 * back end's system calls: a support driver answering NtCreateFile,
 * NtDeviceIoControlFile and CloseHandle for its device, and a service control
 * manager that keeps one service in memory.  Each records what it was asked,
 * so the tests can check the requests byte by byte.  A fixture puts them in
 * place and restores the system's calls and the session state afterwards.
 */
#ifndef TESTS_SUP_STANDIN_H
#define TESTS_SUP_STANDIN_H

#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/log.h>

#include "../../HostDrivers/Support/SUPLibInternal.h"
#include "../../HostDrivers/Support/win/SUPLib-win.h"

#include <ntstatus.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

/** The handle the stand-in driver's device gets. */
inline HANDLE const g_hStandInDevice = reinterpret_cast<HANDLE>(uintptr_t(0x5ab0));

/** One request the stand-in driver saw. */
struct StandInRequest
{
    uint32_t                uCode;
    PVOID                   pvInput;
    ULONG                   cbInput;
    PVOID                   pvOutput;
    ULONG                   cbOutput;
    std::vector<uint8_t>    abInput;        /**< the input bytes as sent */
    std::vector<uint8_t>    abOutputSent;   /**< the output buffer as it was when sent (presets) */
};

/** A support driver: opens, requests and closes, with the answers the test sets. */
struct StandInDriver
{
    /* The device open: NT status of the call and of the I/O status block, per try (later tries use the last). */
    std::vector<NTSTATUS>   aOpenCall{ STATUS_SUCCESS };
    std::vector<NTSTATUS>   aOpenIos{ STATUS_SUCCESS };
    struct OpenCall
    {
        std::u16string  strName;
        ACCESS_MASK     fAccess;
        ULONG           fObjAttr, fFileAttr, fShare, uDisposition, fOptions;
        bool            fNoAllocSizeNoEa;
    };
    std::vector<OpenCall>   aOpens;

    /* The cookie reply. */
    uint32_t    u32Cookie           = UINT32_C(0x11112222);
    uint32_t    u32SessionCookie    = UINT32_C(0x33334444);
    uint32_t    u32SessionVersion   = SUPDRV_IOC_VERSION;
    uint32_t    u32DriverVersion    = UINT32_C(0x00260001);
    uint32_t    cFunctions          = 3;
    uint64_t    u64Session          = UINT64_C(0x0000feedface0000);
    int32_t     rcCookie            = VINF_SUCCESS;
    int32_t     rcQueryFuncs        = VINF_SUCCESS;
    int32_t     rcGipMap            = VINF_SUCCESS;
    /* The page it maps (a real page of this process) and its addresses. */
    alignas(4096) uint8_t abGip[4096];
    uint64_t    HCPhysGip           = UINT64_C(0x0000000123456000);
    uint64_t    pGipR0              = UINT64_C(0xffff800012345000);
    bool        fMapNullPage        = false;

    /** Overrides the answer to one request: return true when it answered (call status in *prcNt). */
    std::function<bool(StandInRequest const &rReq, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)> pfnOverride;

    /** Answers to the requests of one code: fill the reply (output buffer) and its header status. */
    std::map<uint32_t, std::function<void(StandInRequest const &rReq, uint8_t *pbReply)>> mapAnswers;

    std::vector<StandInRequest> aRequests;
    unsigned                    cCloses = 0;
    unsigned                    cBadCloses = 0;

    StandInDriver()
    {
        std::memset(abGip, 0, sizeof(abGip));
        PSUPGLOBALINFOPAGE pGip = reinterpret_cast<PSUPGLOBALINFOPAGE>(abGip);
        pGip->u32Magic   = SUPGLOBALINFOPAGE_MAGIC;
        pGip->u32Version = SUPGLOBALINFOPAGE_VERSION;
    }

    static StandInDriver *&current()
    {
        static StandInDriver *s_pCurrent = nullptr;
        return s_pCurrent;
    }

    static NTSTATUS NTAPI ntCreateFile(PHANDLE phFile, ACCESS_MASK fDesiredAccess, POBJECT_ATTRIBUTES pObjAttr,
                                       PIO_STATUS_BLOCK pIos, PLARGE_INTEGER pcbAllocation, ULONG fFileAttributes,
                                       ULONG fShareAccess, ULONG uCreateDisposition, ULONG fCreateOptions,
                                       PVOID pvEaBuffer, ULONG cbEa)
    {
        StandInDriver &rThis = *current();
        OpenCall Call;
        Call.strName.assign(reinterpret_cast<const char16_t *>(pObjAttr->ObjectName->Buffer),
                            pObjAttr->ObjectName->Length / sizeof(char16_t));
        Call.fAccess          = fDesiredAccess;
        Call.fObjAttr         = pObjAttr->Attributes;
        Call.fFileAttr        = fFileAttributes;
        Call.fShare           = fShareAccess;
        Call.uDisposition     = uCreateDisposition;
        Call.fOptions         = fCreateOptions;
        Call.fNoAllocSizeNoEa = !pcbAllocation && !pvEaBuffer && !cbEa && !pObjAttr->RootDirectory;
        size_t const iTry = rThis.aOpens.size();
        rThis.aOpens.push_back(Call);
        NTSTATUS const rcCall = rThis.aOpenCall[std::min(iTry, rThis.aOpenCall.size() - 1)];
        NTSTATUS const rcIos  = rThis.aOpenIos[std::min(iTry, rThis.aOpenIos.size() - 1)];
        if (rcCall < 0)
            return rcCall;
        pIos->Status      = rcIos;
        pIos->Information = 1;
        *phFile = g_hStandInDevice;
        return rcCall;
    }

    /** The driver's side of the three session requests. */
    NTSTATUS answer(StandInRequest const &rReq, PIO_STATUS_BLOCK pIos)
    {
        PSUPREQHDR pHdr = static_cast<PSUPREQHDR>(rReq.pvOutput);
        pIos->Status      = STATUS_SUCCESS;
        pIos->Information = rReq.cbOutput;
        switch (rReq.uCode)
        {
            case SUP_IOCTL_COOKIE:
            {
                PSUPCOOKIE pReq = static_cast<PSUPCOOKIE>(rReq.pvOutput);
                pReq->u.Out.u32Cookie         = u32Cookie;
                pReq->u.Out.u32SessionCookie  = u32SessionCookie;
                pReq->u.Out.u32SessionVersion = u32SessionVersion;
                pReq->u.Out.u32DriverVersion  = u32DriverVersion;
                pReq->u.Out.cFunctions        = cFunctions;
                pReq->u.Out.u32Unused         = 0;
                pReq->u.Out.pSession          = u64Session;
                pHdr->rc = rcCookie;
                return STATUS_SUCCESS;
            }
            case SUP_IOCTL_QUERY_FUNCS:
            {
                PSUPQUERYFUNCS pReq = static_cast<PSUPQUERYFUNCS>(rReq.pvOutput);
                uint32_t const cFit = (rReq.cbOutput - SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(0)) / sizeof(SUPFUNC);
                pReq->Out.cFunctions = std::min(cFunctions, cFit);
                for (uint32_t i = 0; i < pReq->Out.cFunctions; i++)
                {
                    std::snprintf(pReq->Out.aFunctions[i].szName, sizeof(pReq->Out.aFunctions[i].szName),
                                  "SUPR0Func%u", i);
                    pReq->Out.aFunctions[i].pfn = UINT64_C(0xfffff80000001000) + i;
                }
                pHdr->rc = rcQueryFuncs;
                return STATUS_SUCCESS;
            }
            case SUP_IOCTL_GIP_MAP:
            {
                PSUPGIPMAP pReq = static_cast<PSUPGIPMAP>(rReq.pvOutput);
                pReq->Out.HCPhysGip = HCPhysGip;
                pReq->Out.pGipR3    = fMapNullPage ? 0 : (uintptr_t)abGip;
                pReq->Out.pGipR0    = pGipR0;
                pHdr->rc = rcGipMap;
                return STATUS_SUCCESS;
            }
            default:
                return STATUS_INVALID_DEVICE_REQUEST;
        }
    }

    static NTSTATUS NTAPI ntDeviceIoControlFile(HANDLE hFile, HANDLE hEvent, PIO_APC_ROUTINE pfnApc,
                                                PVOID pvApcContext, PIO_STATUS_BLOCK pIos, ULONG uIoControlCode,
                                                PVOID pvInput, ULONG cbInput, PVOID pvOutput, ULONG cbOutput)
    {
        StandInDriver &rThis = *current();
        if (hFile != g_hStandInDevice || hEvent || pfnApc || pvApcContext)
            return STATUS_INVALID_HANDLE;
        StandInRequest Req;
        Req.uCode    = uIoControlCode;
        Req.pvInput  = pvInput;
        Req.cbInput  = cbInput;
        Req.pvOutput = pvOutput;
        Req.cbOutput = cbOutput;
        if (pvInput && cbInput)
            Req.abInput.assign(static_cast<uint8_t *>(pvInput), static_cast<uint8_t *>(pvInput) + cbInput);
        if (pvOutput && cbOutput)
            Req.abOutputSent.assign(static_cast<uint8_t *>(pvOutput), static_cast<uint8_t *>(pvOutput) + cbOutput);
        rThis.aRequests.push_back(Req);
        NTSTATUS rcNt = STATUS_SUCCESS;
        if (rThis.pfnOverride && rThis.pfnOverride(Req, pIos, &rcNt))
            return rcNt;
        auto It = rThis.mapAnswers.find(uIoControlCode);
        if (It != rThis.mapAnswers.end())
        {
            It->second(Req, static_cast<uint8_t *>(pvOutput));
            pIos->Status      = STATUS_SUCCESS;
            pIos->Information = cbOutput;
            return STATUS_SUCCESS;
        }
        return rThis.answer(Req, pIos);
    }

    static BOOL WINAPI closeHandle(HANDLE hObject)
    {
        StandInDriver &rThis = *current();
        if (hObject != g_hStandInDevice)
        {
            rThis.cBadCloses++;
            return FALSE;
        }
        rThis.cCloses++;
        return TRUE;
    }

    /** The requests seen with one code. */
    std::vector<StandInRequest> requests(uint32_t uCode) const
    {
        std::vector<StandInRequest> aSome;
        for (StandInRequest const &rReq : aRequests)
            if (rReq.uCode == uCode)
                aSome.push_back(rReq);
        return aSome;
    }
};

/** The stand-in driver in place of the device calls, and a clean session state around each test. */
class SupStandInTest : public testing::Test
{
protected:
    StandInDriver       m_Drv;
    SUPR3WINNTCALLS     m_NtCalls{ StandInDriver::ntCreateFile, StandInDriver::ntDeviceIoControlFile,
                                   StandInDriver::closeHandle };

    void SetUp() override
    {
        resetSession();
        StandInDriver::current() = &m_Drv;
        supR3WinSetNtCalls(&m_NtCalls);
        /* A real driver, decided already. */
        g_iSupLibFakeMode = 0;
    }

    void TearDown() override
    {
        if (g_cSupLibInits)
            SUPR3Term(true /*fForced*/);
        supR3WinSetNtCalls(nullptr);
        StandInDriver::current() = nullptr;
        resetSession();
    }

    static void resetSession()
    {
        if (g_cSupLibInits)
            SUPR3Term(true /*fForced*/);
        g_iSupLibFakeMode = -1;
        g_supLibData.hDevice = SUPLIB_DEVICE_NONE;
        g_supLibData.fUnrestricted = true;
        g_supLibData.fPreInited = false;
    }
};

/** A release logger writing to a file in a temporary directory while it exists; text() ends it. */
class ReleaseLogCapture
{
public:
    ReleaseLogCapture()
    {
        if (!mkdtemp(m_szDir))
            return;
        m_strFile = std::string(m_szDir) + "/release.log";
        /* Groups the logger does not name read as its first one, enabled here. */
        static const char * const s_apszGroups[] = { "DEFAULT" };
        if (RTLogCreate(&m_pLogger, 0, "all", nullptr, 1, s_apszGroups, RTLOGDEST_FILE, "%s", m_strFile.c_str())
            == VINF_SUCCESS)
            m_pOld = RTLogRelSetDefaultInstance(m_pLogger);
    }
    ~ReleaseLogCapture() { text(); }

    bool ok() const { return m_pLogger != nullptr || !m_strText.empty(); }

    /** Ends the capture (once) and returns what was logged. */
    std::string const &text()
    {
        if (m_pLogger)
        {
            RTLogFlush(m_pLogger);
            RTLogRelSetDefaultInstance(m_pOld);
            RTLogDestroy(m_pLogger);
            m_pLogger = nullptr;
            std::ifstream In(m_strFile, std::ios::binary);
            std::stringstream ss;
            ss << In.rdbuf();
            m_strText = ss.str();
            unlink(m_strFile.c_str());
            rmdir(m_szDir);
        }
        return m_strText;
    }

private:
    char        m_szDir[32] = "/tmp/sup-log-XXXXXX";
    std::string m_strFile;
    std::string m_strText;
    PRTLOGGER   m_pLogger = nullptr;
    PRTLOGGER   m_pOld = nullptr;
};

/** A field of a request or reply at its byte offset. */
template<typename T>
T standInField(const uint8_t *pb, size_t off)
{
    T Value;
    std::memcpy(&Value, pb + off, sizeof(Value));
    return Value;
}
template<typename T>
T standInField(std::vector<uint8_t> const &rab, size_t off)
{
    EXPECT_LE(off + sizeof(T), rab.size());
    return off + sizeof(T) <= rab.size() ? standInField<T>(rab.data(), off) : T();
}
template<typename T>
void standInSetField(uint8_t *pb, size_t off, T Value)
{
    std::memcpy(pb + off, &Value, sizeof(Value));
}

/** The stand-in driver with an unrestricted session open on it; requests seen while opening are forgotten. */
class SupOpenSessionTest : public SupStandInTest
{
protected:
    void SetUp() override
    {
        SupStandInTest::SetUp();
        ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
        m_Drv.aRequests.clear();
    }

    void TearDown() override
    {
        SupStandInTest::TearDown();
        g_fSupLibNoKernelMapping = true;
    }

    /** Checks the header of a request: code, sizes, the session's cookies, flags and the status preset. */
    void expectHeader(StandInRequest const &rReq, uint32_t uCode, uint32_t cbIn, uint32_t cbOut,
                      uint32_t fFlags = SUPREQHDR_FLAGS_MAGIC)
    {
        EXPECT_EQ(rReq.uCode, uCode);
        EXPECT_EQ(rReq.cbInput, cbIn);
        EXPECT_EQ(rReq.cbOutput, cbOut);
        EXPECT_EQ(rReq.pvInput, rReq.pvOutput);
        ASSERT_GE(rReq.abInput.size(), sizeof(SUPREQHDR));
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 0), m_Drv.u32Cookie);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 4), m_Drv.u32SessionCookie);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 8), cbIn);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 12), cbOut);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 16), fFlags);
        EXPECT_EQ(standInField<int32_t>(rReq.abInput, 20), VERR_INTERNAL_ERROR);
    }

    /** The requests with the code (any number). */
    size_t count(uint32_t uCode) const { return m_Drv.requests(uCode).size(); }
};

#endif /* TESTS_SUP_STANDIN_H */
