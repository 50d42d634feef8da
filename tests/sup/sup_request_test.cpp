/*
 * Tests of the support-driver request format: the I/O-control codes, the
 * conversion of the NT statuses of requests and of the device open, and the
 * two send routines, which take the buffer sizes from the request header
 * and report the call's or the I/O status block's failure.  A stand-in
 * driver records what was sent; without it, the platform answers as a
 * system without the driver's device.
 */
#include "sup-standin.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/nt/ntfile.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>


TEST(SupRequest, ControlCodes)
{
    struct
    {
        uint32_t uCode, uExpected;
    } const s_aCodes[] =
    {
        { SUP_IOCTL_COOKIE,                 0x228204 }, { SUP_IOCTL_QUERY_FUNCS,            0x228208 },
        { SUP_IOCTL_LDR_OPEN,               0x22820C }, { SUP_IOCTL_LDR_LOAD,               0x228210 },
        { SUP_IOCTL_LDR_FREE,               0x228214 }, { SUP_IOCTL_LDR_GET_SYMBOL,         0x228218 },
        { SUP_IOCTL_CALL_VMMR0,             0x22821C }, { SUP_IOCTL_LOW_ALLOC,              0x228220 },
        { SUP_IOCTL_LOW_FREE,               0x228224 }, { SUP_IOCTL_PAGE_ALLOC_EX,          0x228228 },
        { SUP_IOCTL_PAGE_MAP_KERNEL,        0x22822C }, { SUP_IOCTL_PAGE_PROTECT,           0x228230 },
        { SUP_IOCTL_PAGE_FREE,              0x228234 }, { SUP_IOCTL_PAGE_LOCK,              0x228238 },
        { SUP_IOCTL_PAGE_UNLOCK,            0x22823C }, { SUP_IOCTL_CONT_ALLOC,             0x228240 },
        { SUP_IOCTL_CONT_FREE,              0x228244 }, { SUP_IOCTL_GET_PAGING_MODE,        0x228248 },
        { SUP_IOCTL_SET_VM_FOR_FAST,        0x22824C }, { SUP_IOCTL_GIP_MAP,                0x228250 },
        { SUP_IOCTL_CALL_SERVICE,           0x228258 }, { SUP_IOCTL_LOGGER_SETTINGS,        0x22825C },
        { SUP_IOCTL_SEM_OP2,                0x228260 }, { SUP_IOCTL_SEM_OP3,                0x228264 },
        { SUP_IOCTL_VT_CAPS,                0x228268 }, { SUP_IOCTL_CALL_VMMR0_BIG,         0x22826C },
        { SUP_IOCTL_TRACER_OPEN,            0x228270 }, { SUP_IOCTL_TRACER_CLOSE,           0x228274 },
        { SUP_IOCTL_TRACER_IOCTL,           0x228278 }, { SUP_IOCTL_TRACER_UMOD_REG,        0x22827C },
        { SUP_IOCTL_TRACER_UMOD_DEREG,      0x228280 }, { SUP_IOCTL_TRACER_UMOD_FIRE_PROBE, 0x228284 },
        { SUP_IOCTL_MSR_PROBER,             0x228288 }, { SUP_IOCTL_TSC_DELTA_MEASURE,      0x228290 },
        { SUP_IOCTL_TSC_READ,               0x228294 }, { SUP_IOCTL_LDR_LOCK_DOWN,          0x228298 },
        { SUP_IOCTL_GIP_SET_FLAGS,          0x22829C }, { SUP_IOCTL_FAST_DO_0,              0x228303 },
        { SUP_IOCTL_FAST_DO_1,              0x228307 }, { SUP_IOCTL_FAST_DO_2,              0x22830B },
    };
    for (auto const &rCode : s_aCodes)
        EXPECT_EQ(rCode.uCode, rCode.uExpected) << std::hex << rCode.uExpected;

    /* Sizes that depend on a count, and the sizes the header must carry for the two short requests. */
    EXPECT_EQ(SUP_IOCTL_QUERY_FUNCS_SIZE_OUT(92), 3712);
    EXPECT_EQ(SUP_IOCTL_PAGE_ALLOC_EX_SIZE_OUT(3), 64);
    EXPECT_EQ(SUP_IOCTL_PAGE_LOCK_SIZE_OUT(2), 40);
    EXPECT_EQ(SUP_IOCTL_TRACER_CLOSE_SIZE_IN, 24);
    EXPECT_EQ(SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_IN, 32);
    /* The marker leaves the two variable-length bits free. */
    EXPECT_EQ(SUPREQHDR_FLAGS_MAGIC & (SUPREQHDR_FLAGS_EXTRA_IN | SUPREQHDR_FLAGS_EXTRA_OUT), 0u);
}


TEST(SupRequest, NtStatusConversion)
{
    struct
    {
        uint32_t    uNt;
        int         rc;
    } const s_aRows[] =
    {
        { 0x00000000, VINF_SUCCESS },
        { 0xC0000008, VERR_INVALID_HANDLE },
        { 0xC000000D, VERR_INVALID_PARAMETER },
        { 0xC0000022, VERR_PERMISSION_DENIED },
        { 0xC000002A, VERR_LOCK_FAILED },
        { 0xC0000058, VERR_INVALID_MAGIC },
        { 0xC0000059, VERR_VERSION_MISMATCH },
        { 0xC00000BB, VERR_GENERAL_FAILURE },
        { 0xC000010E, VERR_ALREADY_LOADED },
        { 0xC0000141, VERR_INVALID_POINTER },
        /* A runtime status passed through: the low half sign-extended. */
        { 0xE986FFFA, -6 },
        { 0xE986F88B, -1909 },
        { 0xE9860000, (int)0xFFFF0000 },
        { 0xE9860001, (int)0xFFFF0001 },
        /* The general conversion for the rest. */
        { 0xC0000034, RTErrConvertFromNtStatus((int32_t)0xC0000034) },
        { 0xC0000017, RTErrConvertFromNtStatus((int32_t)0xC0000017) },
        { 0xE9870005, VERR_UNRESOLVED_ERROR },
        { 0xDEADBEEF, VERR_UNRESOLVED_ERROR },
    };
    for (auto const &rRow : s_aRows)
        EXPECT_EQ(supR3OsNtStatusToRc((int32_t)rRow.uNt), rRow.rc) << std::hex << rRow.uNt;
}


TEST(SupRequest, DeviceOpenStatusConversion)
{
    struct
    {
        uint32_t    uNt;
        int         rc;
    } const s_aRows[] =
    {
        { 0xC0000001, VERR_SUPLIB_NT_PROCESS_UNTRUSTED_0 },
        { 0xC000000E, VERR_VM_DRIVER_NOT_INSTALLED },
        { 0xC000000F, VERR_VM_DRIVER_NOT_INSTALLED },
        { 0xC0000034, VERR_VM_DRIVER_NOT_INSTALLED },
        { 0xC000003A, VERR_VM_DRIVER_NOT_INSTALLED },
        { 0xC0000022, VERR_VM_DRIVER_NOT_ACCESSIBLE },
        { 0xC0000043, VERR_VM_DRIVER_NOT_ACCESSIBLE },
        { 0xC000009D, VERR_VM_DRIVER_LOAD_ERROR },
        { 0xC00000C0, VERR_VM_DRIVER_LOAD_ERROR },
        { 0xC00002B6, VERR_VM_DRIVER_LOAD_ERROR },
        { 0xC0000189, VERR_SUPDRV_HARDENING_EVIL_HANDLE },
        { 0xC0000190, VERR_SUPLIB_NT_PROCESS_UNTRUSTED_1 },
        { 0xE986F88B, -1909 },
        { 0xE986FFFF, -1 },
        { 0xC000000D, VERR_VM_DRIVER_OPEN_ERROR },
        { 0xC0000008, VERR_VM_DRIVER_OPEN_ERROR },
        { 0x80000005, VERR_VM_DRIVER_OPEN_ERROR },
    };
    for (auto const &rRow : s_aRows)
        EXPECT_EQ(supR3OsDeviceOpenStatusToRc((int32_t)rRow.uNt), rRow.rc) << std::hex << rRow.uNt;
}


/** Sends requests through the back end to the stand-in driver. */
class SupIoCtlTest : public SupStandInTest
{
protected:
    SUPLIBDATA m_Dev{ (RTHCUINTPTR)g_hStandInDevice, true, false };
};


TEST_F(SupIoCtlTest, SizesComeFromTheHeader)
{
    /* A tracer-close request: header only, in and out 24 bytes, in a larger buffer. */
    uint8_t abBuf[64];
    std::memset(abBuf, 0xcc, sizeof(abBuf));
    PSUPREQHDR pHdr = reinterpret_cast<PSUPREQHDR>(abBuf);
    pHdr->u32Cookie = 1; pHdr->u32SessionCookie = 2;
    pHdr->cbIn  = SUP_IOCTL_TRACER_CLOSE_SIZE_IN;
    pHdr->cbOut = SUP_IOCTL_TRACER_CLOSE_SIZE_OUT;
    pHdr->fFlags = SUPREQHDR_FLAGS_DEFAULT;
    pHdr->rc = VERR_INTERNAL_ERROR;
    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)
    {
        pIos->Status = STATUS_SUCCESS;
        *prcNt = STATUS_SUCCESS;
        return true;
    };
    EXPECT_EQ(supR3OsIoCtl(&m_Dev, SUP_IOCTL_TRACER_CLOSE, abBuf), VINF_SUCCESS);

    /* Different input and output sizes: the module deregistration (32 in, 24 out). */
    pHdr->cbIn  = SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_IN;
    pHdr->cbOut = SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_OUT;
    EXPECT_EQ(supR3OsIoCtl(&m_Dev, SUP_IOCTL_TRACER_UMOD_DEREG, abBuf), VINF_SUCCESS);

    ASSERT_EQ(m_Drv.aRequests.size(), 2u);
    StandInRequest const &rClose = m_Drv.aRequests[0];
    EXPECT_EQ(rClose.uCode, SUP_IOCTL_TRACER_CLOSE);
    EXPECT_EQ(rClose.pvInput, abBuf);
    EXPECT_EQ(rClose.pvOutput, abBuf);
    EXPECT_EQ(rClose.cbInput, 24u);
    EXPECT_EQ(rClose.cbOutput, 24u);
    StandInRequest const &rDereg = m_Drv.aRequests[1];
    EXPECT_EQ(rDereg.uCode, 0x228280u);
    EXPECT_EQ(rDereg.cbInput, 32u);
    EXPECT_EQ(rDereg.cbOutput, 24u);
    /* The header went out as filled in. */
    ASSERT_GE(rDereg.abInput.size(), sizeof(SUPREQHDR));
    EXPECT_EQ(std::memcmp(rDereg.abInput.data(), abBuf, sizeof(SUPREQHDR)), 0);
}


TEST_F(SupIoCtlTest, CallAndIoStatusFailures)
{
    struct
    {
        NTSTATUS    rcCall;
        NTSTATUS    rcIos;
        int         rcExpected;
    } const s_aCases[] =
    {
        { STATUS_SUCCESS,                   STATUS_SUCCESS,               VINF_SUCCESS },
        { STATUS_PENDING,                   STATUS_SUCCESS,               VINF_SUCCESS },
        /* The call succeeds, the I/O status block fails. */
        { STATUS_SUCCESS,                   (NTSTATUS)0xC0000022,         VERR_PERMISSION_DENIED },
        { STATUS_SUCCESS,                   (NTSTATUS)0xE986FFFA,         VERR_INVALID_POINTER },
        /* The call's failure goes first. */
        { (NTSTATUS)0xE986FFFA,             (NTSTATUS)0xC0000022,         -6 },
        { STATUS_INVALID_HANDLE,            (NTSTATUS)0xC0000022,         VERR_INVALID_HANDLE },
        { (NTSTATUS)0xC0000141,             STATUS_SUCCESS,               VERR_INVALID_POINTER },
    };
    for (auto const &rCase : s_aCases)
    {
        m_Drv.pfnOverride = [&rCase](StandInRequest const &, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)
        {
            /* Whatever the call says, the block was preset to -1 / 0. */
            EXPECT_EQ(pIos->Status, (NTSTATUS)-1);
            EXPECT_EQ(pIos->Information, 0u);
            if (rCase.rcCall >= 0)
                pIos->Status = rCase.rcIos;
            *prcNt = rCase.rcCall;
            return true;
        };
        SUPREQHDR Hdr = { 0, 0, 24, 24, SUPREQHDR_FLAGS_DEFAULT, VERR_INTERNAL_ERROR };
        EXPECT_EQ(supR3OsIoCtl(&m_Dev, SUP_IOCTL_LDR_LOCK_DOWN, &Hdr), rCase.rcExpected)
            << std::hex << rCase.rcCall << " " << rCase.rcIos;
        /* A failed control leaves the header alone. */
        EXPECT_EQ(Hdr.rc, VERR_INTERNAL_ERROR);
    }
}


TEST_F(SupIoCtlTest, FastCallCarriesOnlyTheCpuId)
{
    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)
    {
        pIos->Status = STATUS_SUCCESS;
        *prcNt = STATUS_SUCCESS;
        return true;
    };
    EXPECT_EQ(supR3OsIoCtlFast(&m_Dev, SUP_IOCTL_FAST_DO_1, 7), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    EXPECT_EQ(m_Drv.aRequests[0].uCode, 0x228307u);
    EXPECT_EQ(m_Drv.aRequests[0].pvInput, nullptr);
    EXPECT_EQ(m_Drv.aRequests[0].cbInput, 0u);
    EXPECT_EQ(m_Drv.aRequests[0].pvOutput, reinterpret_cast<PVOID>(uintptr_t(7)));
    EXPECT_EQ(m_Drv.aRequests[0].cbOutput, 0u);

    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK pIos, NTSTATUS *prcNt)
    {
        pIos->Status = (NTSTATUS)0xC000000D;
        *prcNt = STATUS_SUCCESS;
        return true;
    };
    EXPECT_EQ(supR3OsIoCtlFast(&m_Dev, SUP_IOCTL_FAST_DO_0, 0), VERR_INVALID_PARAMETER);
}


/*
 * Without the stand-in: the platform has no device, so a request on a handle
 * that is not one fails as Windows fails it.
 */
TEST(SupRequestPlatform, NoDeviceToSendTo)
{
    SUPREQHDR Hdr = { 0, 0, 24, 24, SUPREQHDR_FLAGS_DEFAULT, VERR_INTERNAL_ERROR };
    SUPLIBDATA Closed = { SUPLIB_DEVICE_CLOSED, true, false };
    EXPECT_EQ(supR3OsIoCtl(&Closed, SUP_IOCTL_LDR_LOCK_DOWN, &Hdr), VERR_INVALID_HANDLE);
    EXPECT_EQ(supR3OsIoCtlFast(&Closed, SUP_IOCTL_FAST_DO_0, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(Hdr.rc, VERR_INTERNAL_ERROR);

    /* An ordinary file takes no control codes of the driver. */
    char szPath[] = "/tmp/sup-request-XXXXXX";
    int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    close(fd);
    RTFILE hFile = NIL_RTFILE;
    ASSERT_EQ(RTFileOpen(&hFile, szPath, RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    SUPLIBDATA File = { (RTHCUINTPTR)RTFileToNative(hFile), true, false };
    EXPECT_EQ(supR3OsIoCtl(&File, SUP_IOCTL_LDR_LOCK_DOWN, &Hdr),
              RTErrConvertFromNtStatus((int32_t)STATUS_INVALID_DEVICE_REQUEST));
    EXPECT_EQ(Hdr.rc, VERR_INTERNAL_ERROR);
    RTFileClose(hFile);
    unlink(szPath);
}
