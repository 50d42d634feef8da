/*
 * Tests of the driver-kept event semaphores: every operation's request byte
 * for byte against the stand-in driver, the driver's answers passed through
 * unchanged, handles that do not fit the driver's 32 bits, the nil handle's
 * close, creation, the resolution query and its default, and what happens
 * without a device.
 */
#include "sup-standin.h"

#include <nelk/err.h>

#include <functional>

namespace
{

// Makes a handle out of a plain number, so the tests can use values that no creation returned,
// including ones wider than 32 bits.
SUPSEMEVENT eventHandle(uintptr_t uValue)
{
    return reinterpret_cast<SUPSEMEVENT>(uValue);
}

SUPSEMEVENTMULTI multiHandle(uintptr_t uValue)
{
    return reinterpret_cast<SUPSEMEVENTMULTI>(uValue);
}

/** One OP2 operation at the interface, with what its request must carry. */
struct SemOpCase
{
    const char             *pszName;
    // Takes the handle as a number and converts it inside, which lets one loop drive both
    // semaphore kinds despite their different handle types.
    std::function<int(uintptr_t hSem)> pfnCall;
    // 0 for an event, 1 for a multiple-release event. It is expected at offset 24 of the request.
    uint32_t                uType;
    // The operation expected at offset 32: 0 waits with a plain timeout, 1 until an absolute time,
    // 2 for a relative time, 3 signals, 4 resets and 5 closes.
    uint32_t                uOp;
    // The timeout of a wait, expected unchanged at offset 40, and 0 for operations that take none.
    uint64_t                uArg;
};

std::vector<SemOpCase> const &semOpCases()
{
    // Built on the first call and kept, so the returned reference stays valid for the loops that
    // use it.
    static std::vector<SemOpCase> const s_aCases =
    {
        { "Close",              [](uintptr_t h) { return SUPSemEventClose(nullptr, eventHandle(h)); }, 0, 5, 0 },
        { "Signal",             [](uintptr_t h) { return SUPSemEventSignal(nullptr, eventHandle(h)); }, 0, 3, 0 },
        { "WaitNoResume",       [](uintptr_t h) { return SUPSemEventWaitNoResume(nullptr, eventHandle(h), 0xfffffffe); },
          0, 0, 0xfffffffe },
        { "WaitNsAbsIntr",      [](uintptr_t h) { return SUPSemEventWaitNsAbsIntr(nullptr, eventHandle(h),
                                                                                  UINT64_C(0x123456789abcdef0)); },
          0, 1, UINT64_C(0x123456789abcdef0) },
        { "WaitNsRelIntr",      [](uintptr_t h) { return SUPSemEventWaitNsRelIntr(nullptr, eventHandle(h), 1000000); },
          0, 2, 1000000 },
        { "MultiClose",         [](uintptr_t h) { return SUPSemEventMultiClose(nullptr, multiHandle(h)); }, 1, 5, 0 },
        { "MultiSignal",        [](uintptr_t h) { return SUPSemEventMultiSignal(nullptr, multiHandle(h)); }, 1, 3, 0 },
        { "MultiReset",         [](uintptr_t h) { return SUPSemEventMultiReset(nullptr, multiHandle(h)); }, 1, 4, 0 },
        { "MultiWaitNoResume",  [](uintptr_t h) { return SUPSemEventMultiWaitNoResume(nullptr, multiHandle(h), 250); },
          1, 0, 250 },
        { "MultiWaitNsAbsIntr", [](uintptr_t h) { return SUPSemEventMultiWaitNsAbsIntr(nullptr, multiHandle(h),
                                                                                       UINT64_MAX); },
          1, 1, UINT64_MAX },
        { "MultiWaitNsRelIntr", [](uintptr_t h) { return SUPSemEventMultiWaitNsRelIntr(nullptr, multiHandle(h), 7); },
          1, 2, 7 },
    };
    return s_aCases;
}

} /* anonymous namespace */


using SupSemSession = SupOpenSessionTest;

// Runs each case against a driver that answers, then checks the handles that are turned away
// before a request is made.
TEST_F(SupSemSession, OperationsSendOneRequestEach)
{
    int32_t rcDriver = VINF_SUCCESS;
    m_Drv.mapAnswers[SUP_IOCTL_SEM_OP2] = [&](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };
    for (SemOpCase const &Case : semOpCases())
    {
        /* The driver's answer comes back unchanged (success, a timeout, an interruption). */
        for (int32_t rc : { VINF_SUCCESS, VERR_TIMEOUT, VERR_INTERRUPTED, VERR_INVALID_HANDLE })
        {
            m_Drv.aRequests.clear();
            rcDriver = rc;
            // UINT32_MAX is the largest handle that fits into the request's 32-bit field, so it
            // has to be sent and not refused.
            EXPECT_EQ(Case.pfnCall(UINT32_MAX), rc) << Case.pszName;
            ASSERT_EQ(m_Drv.aRequests.size(), 1u) << Case.pszName;
            StandInRequest const &rReq = m_Drv.aRequests[0];
            // The reply is only the 24-byte header, since these operations return nothing but a
            // status.
            expectHeader(rReq, 0x228260, 48, 24);
            ASSERT_EQ(rReq.abInput.size(), 48u);
            EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 24), Case.uType) << Case.pszName;
            EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 28), UINT32_MAX) << Case.pszName;
            EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 32), Case.uOp) << Case.pszName;
            // The four bytes between the operation and the 64-bit argument have to go out as zero.
            EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 36), 0u) << Case.pszName;
            EXPECT_EQ(standInField<uint64_t>(rReq.abInput, 40), Case.uArg) << Case.pszName;
        }
    }

    /* Handles the driver cannot have given out, and the nil handle's close. */
    for (SemOpCase const &Case : semOpCases())
    {
        m_Drv.aRequests.clear();
        // The first value that no longer fits. Cut to 32 bits it would become handle 0, and the
        // all-ones value below would become UINT32_MAX, so a missing range check would act on
        // another semaphore.
        EXPECT_EQ(Case.pfnCall(UINT64_C(0x100000000)), VERR_INVALID_HANDLE) << Case.pszName;
        EXPECT_EQ(Case.pfnCall(~(uintptr_t)0), VERR_INVALID_HANDLE) << Case.pszName;
        EXPECT_TRUE(m_Drv.aRequests.empty()) << Case.pszName;
    }
    m_Drv.aRequests.clear();
    // Closing a nil handle succeeds without asking the driver, so cleanup code may close a handle
    // that was never created.
    EXPECT_EQ(SUPSemEventClose(nullptr, NIL_SUPSEMEVENT), VINF_SUCCESS);
    EXPECT_EQ(SUPSemEventMultiClose(nullptr, NIL_SUPSEMEVENTMULTI), VINF_SUCCESS);
    EXPECT_TRUE(m_Drv.aRequests.empty());
    /* Other operations on the nil handle are the driver's to refuse. */
    rcDriver = VERR_INVALID_HANDLE;
    EXPECT_EQ(SUPSemEventSignal(nullptr, NIL_SUPSEMEVENT), VERR_INVALID_HANDLE);
    // The list was empty before the signal, so the single request proves that the refusal came
    // from the driver.
    EXPECT_EQ(count(SUP_IOCTL_SEM_OP2), 1u);
}


TEST_F(SupSemSession, CreateAndResolution)
{
    int32_t rcDriver = VINF_SUCCESS;
    uint32_t uValue = 0;
    m_Drv.mapAnswers[SUP_IOCTL_SEM_OP3] = [&](StandInRequest const &, uint8_t *pbReply)
    {
        // The new handle and the resolution come back in the same field at offset 24. It is
        // written even when rcDriver is an error, so the refusal checks below also show that the
        // value is then ignored.
        standInSetField<uint32_t>(pbReply, 24, uValue);
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };

    struct { const char *pszName; std::function<int(uintptr_t *)> pfnCreate; uint32_t uType; } const aCreates[] =
    {
        { "Event", [](uintptr_t *ph) { return SUPSemEventCreate(nullptr, reinterpret_cast<PSUPSEMEVENT>(ph)); }, 0 },
        { "Multi", [](uintptr_t *ph) { return SUPSemEventMultiCreate(nullptr, reinterpret_cast<PSUPSEMEVENTMULTI>(ph)); },
          1 },
    };
    for (auto const &Case : aCreates)
    {
        m_Drv.aRequests.clear();
        rcDriver = VINF_SUCCESS;
        // The top bit is set on purpose of the check below: sign extension would turn the handle
        // into 0xfffffffffedcba98 instead of 0xfedcba98.
        uValue = UINT32_C(0xfedcba98);
        uintptr_t hSem = 1;
        EXPECT_EQ(Case.pfnCreate(&hSem), VINF_SUCCESS) << Case.pszName;
        EXPECT_EQ(hSem, uintptr_t(0xfedcba98)) << Case.pszName;   /* zero-extended */
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        StandInRequest const &rReq = m_Drv.aRequests[0];
        expectHeader(rReq, 0x228264, 48, 48);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 24), Case.uType);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 28), 0u);
        // Operation 0 creates. The resolution query further down uses the same control code with
        // operation 1.
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 32), 0u);
        EXPECT_EQ(standInField<uint64_t>(rReq.abInput, 40), 0u);

        /* A refusal leaves the handle alone; a bad out-pointer sends nothing. */
        rcDriver = VERR_NO_MEMORY;
        hSem = 1;
        EXPECT_EQ(Case.pfnCreate(&hSem), VERR_NO_MEMORY) << Case.pszName;
        EXPECT_EQ(hSem, 1u);
        m_Drv.aRequests.clear();
        EXPECT_EQ(Case.pfnCreate(nullptr), VERR_INVALID_POINTER) << Case.pszName;
        // A pointer that is not null but unusable must be caught as well, and before the driver is
        // asked, as a semaphore created then could not be handed to the caller.
        EXPECT_EQ(Case.pfnCreate(reinterpret_cast<uintptr_t *>(uintptr_t(0x10))), VERR_INVALID_POINTER);
        EXPECT_TRUE(m_Drv.aRequests.empty());
    }

    struct { const char *pszName; uint32_t (*pfn)(PSUPDRVSESSION); uint32_t uType; } const aResolutions[] =
    {
        { "Event", SUPSemEventGetResolution, 0 },
        { "Multi", SUPSemEventMultiGetResolution, 1 },
    };
    for (auto const &Case : aResolutions)
    {
        m_Drv.aRequests.clear();
        rcDriver = VINF_SUCCESS;
        uValue = 1000000;
        EXPECT_EQ(Case.pfn(nullptr), 1000000u) << Case.pszName;
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        expectHeader(m_Drv.aRequests[0], 0x228264, 48, 48);
        EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), Case.uType);
        EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 32), 1u);
        rcDriver = VERR_NOT_SUPPORTED;
        // The reply still contains 1000000, so getting 10 shows that the default replaces the
        // value of a refused query. The function returns no status, so a caller cannot tell the
        // default from a real answer.
        EXPECT_EQ(Case.pfn(nullptr), 10u) << Case.pszName;
    }

    /* An I/O failure: the default resolution. */
    m_Drv.mapAnswers.clear();
    // The control itself fails here, where the cases above had a successful control with an error
    // in the reply.
    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK, NTSTATUS *prcNt)
    {
        *prcNt = STATUS_ACCESS_DENIED;
        return true;
    };
    EXPECT_EQ(SUPSemEventGetResolution(nullptr), 10u);
    uintptr_t hSem = 1;
    // The failed control's NT status arrives converted, STATUS_ACCESS_DENIED as
    // VERR_PERMISSION_DENIED, and the handle keeps its old value.
    EXPECT_EQ(SUPSemEventCreate(nullptr, reinterpret_cast<PSUPSEMEVENT>(&hSem)), VERR_PERMISSION_DENIED);
    EXPECT_EQ(hSem, 1u);
}


TEST(SupSem, WithoutADevice)
{
    /* No fake answers: the requests go to no device. */
    SUPSEMEVENT hEvent = eventHandle(1);
    EXPECT_EQ(SUPSemEventCreate(nullptr, &hEvent), VERR_INVALID_HANDLE);
    EXPECT_EQ(hEvent, eventHandle(1));
    EXPECT_EQ(SUPSemEventSignal(nullptr, eventHandle(5)), VERR_INVALID_HANDLE);
    EXPECT_EQ(SUPSemEventMultiWaitNoResume(nullptr, multiHandle(5), 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(SUPSemEventGetResolution(nullptr), 10u);
    EXPECT_EQ(SUPSemEventMultiGetResolution(nullptr), 10u);
    // Succeeds even here because closing the nil handle needs no request.
    EXPECT_EQ(SUPSemEventClose(nullptr, NIL_SUPSEMEVENT), VINF_SUCCESS);
}
