/*
 * Tests of the ring-0 calls and the control requests: fast calls, VMM calls
 * with and without request blocks (stack and heap sizes, limits, magic,
 * copying back), service calls, the fast-call VM, paging mode (with its log
 * line), virtualization capabilities, the logger request's string table, and
 * the register prober's requests and replies; the fake answers and what
 * happens without a device.
 */
#include "sup-standin.h"

#include <nelk/asm.h>
#include <nelk/err.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

/** Leaves the fake-mode decision undecided (calls take their fake branch) for the scope. */
struct UndecidedMode
{
    // Member initializers run before the constructor body, so this holds the mode from before the
    // switch to -1. The destructor puts it back even when a failed ASSERT leaves the test early.
    int32_t const iSaved = g_iSupLibFakeMode;
    UndecidedMode() { g_iSupLibFakeMode = -1; }
    ~UndecidedMode() { g_iSupLibFakeMode = iSaved; }
};

/** A request block of cb bytes in a buffer: header, then a counting pattern. */
template<typename THdr>
std::vector<uint8_t> makeBlock(uint32_t uMagic, uint32_t cb, size_t cbBuffer = 0)
{
    // The 8 spare bytes keep the value 0xee behind the block, so a caller can read ab[cb] to see
    // whether a copy back ran too far. A cbBuffer larger than cb only lengthens this tail.
    std::vector<uint8_t> ab(std::max<size_t>(cb, cbBuffer) + 8, 0xee);
    // The payload starts behind the 8-byte header. With cb = 16 the bytes 8 to 15 become 56, 63
    // and so on up to 105. Byte 8 is thus 0x38, which differs from the 0x99 and 0x77 that the
    // drivers below write there.
    for (size_t i = 8; i < cb; i++)
        ab[i] = uint8_t(i * 7);
    // The size in the header is the block's own cb without the spare bytes, and the calls under
    // test derive their request sizes from it.
    THdr Hdr{ uMagic, cb };
    std::memcpy(ab.data(), &Hdr, sizeof(Hdr));
    return ab;
}

} /* anonymous namespace */


TEST(SupR0Calls, FakeAnswersAndArgumentChecks)
{
    UndecidedMode Mode;
    /* Fast operations only as fast calls, the others never. */
    for (unsigned uOp : { 0u, 1u, 2u })
    {
        // Operations 0 to 2 belong to SUPR3CallVMMR0Fast, so both general entry points refuse them
        // with an error of their own, distinct from the fake answer VERR_NOT_SUPPORTED that
        // operation 3 gets below.
        EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, uOp, 0, nullptr), VERR_INTERNAL_ERROR) << uOp;
        EXPECT_EQ(SUPR3CallVMMR0(0, 0, uOp, nullptr), VERR_INTERNAL_ERROR) << uOp;
    }
    // Operation 3 is the first one past the fast range, so the fast entry refuses it before trying
    // to send. A valid operation fails with VERR_INVALID_HANDLE instead.
    EXPECT_EQ(SUPR3CallVMMR0Fast(0, 3, 0), VERR_INTERNAL_ERROR);
    /* No fake answer for the fast calls: no device. */
    EXPECT_EQ(SUPR3CallVMMR0Fast(0, 1, 0), VERR_INVALID_HANDLE);

    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 3, 0, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(SUPR3CallVMMR0(0, 0, 3, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(SUPR3CallR0Service("svc", 3, 0, 0, nullptr), VERR_NOT_SUPPORTED);
    // The name field has 28 bytes including the NUL, so 28 characters are one too many. The result
    // is VERR_INVALID_PARAMETER and not the fake VERR_NOT_SUPPORTED, which shows that the length
    // is checked first.
    std::string const str28(28, 'n');
    EXPECT_EQ(SUPR3CallR0Service(str28.c_str(), 28, 0, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(SUPR3SetVMForFastIOCtl(UINT64_C(0xffff800000001000)), VINF_SUCCESS);
    EXPECT_EQ(SUPR3GetPagingMode(), 10u);
    // Starts at 1 so that the 0 expected afterwards proves that the fake answer stored a value.
    uint32_t fCaps = 1;
    EXPECT_EQ(SUPR3QueryVTCaps(&fCaps), VINF_SUCCESS);
    EXPECT_EQ(fCaps, 0u);
    EXPECT_EQ(SUPR3QueryVTCaps(nullptr), VERR_INVALID_POINTER);
    // A null pointer is accepted here, unlike in SUPR3QueryVTCaps just above.
    EXPECT_EQ(SUPR3QueryVTxSupported(nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3ResumeSuspendedKeyboards(), VERR_NOT_SUPPORTED);

    /* Logger and prober have no fake answers. */
    EXPECT_EQ(SUPR3LoggerSettings(SUPLOGGER_DEBUG, "x", nullptr, nullptr), VERR_INVALID_HANDLE);
    // The logger number is checked before anything is sent, otherwise this would end in
    // VERR_INVALID_HANDLE like the settings call above.
    EXPECT_EQ(SUPR3LoggerDestroy(static_cast<SUPLOGGER>(3)), VERR_INVALID_PARAMETER);
    // The failed read must not store anything, so the 5 has to survive.
    uint64_t uValue = 5;
    EXPECT_EQ(SUPR3MsrProberRead(0x10, 0, &uValue, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(uValue, 5u);
}


using SupR0CallSession = SupOpenSessionTest;

TEST_F(SupR0CallSession, FastCalls)
{
    m_Drv.mapAnswers[SUP_IOCTL_FAST_DO_0] = m_Drv.mapAnswers[SUP_IOCTL_FAST_DO_1] =
        m_Drv.mapAnswers[SUP_IOCTL_FAST_DO_2] = [](StandInRequest const &, uint8_t *) {};
    // Written out as numbers so that a changed constant is noticed. They are indexed by the
    // operation, and neighbours differ by 4.
    static const uint32_t s_auCodes[] = { 0x228303, 0x228307, 0x22830b };
    for (unsigned uOp = 0; uOp < 3; uOp++)
    {
        // Emptied on each round so that the count below covers this call alone and index 0 is its
        // request.
        m_Drv.aRequests.clear();
        EXPECT_EQ(SUPR3CallVMMR0Fast(UINT64_C(0xffff800000001000), uOp, 13), VINF_SUCCESS);
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        StandInRequest const &rReq = m_Drv.aRequests[0];
        EXPECT_EQ(rReq.uCode, s_auCodes[uOp]);
        EXPECT_EQ(rReq.pvInput, nullptr);
        EXPECT_EQ(rReq.cbInput, 0u);
        // The CPU number 13 travels as the value of the output pointer itself, with no memory
        // behind it and a length of 0. The VM address given to the call appears in none of the
        // fields checked here.
        EXPECT_EQ(rReq.pvOutput, reinterpret_cast<void *>(uintptr_t(13)));
        EXPECT_EQ(rReq.cbOutput, 0u);
    }
}


TEST_F(SupR0CallSession, VmmCalls)
{
    // The answer captures this by reference, so assigning it later changes the driver's result
    // without registering a new answer.
    int32_t rcDriver = VINF_SUCCESS;
    auto const pfnAnswer = [&](StandInRequest const &rReq, uint8_t *pbReply)
    {
        /* The driver changes the block's first payload byte. */
        if (rReq.cbInput > 56)
            pbReply[56] = 0x99;
        // Offset 20 is the result field of the 24-byte request header. The call under test must
        // return this value when the control itself succeeds.
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };
    // Both codes share one answer, so the sizes below can pick either one and the recorded code
    // tells which was used.
    m_Drv.mapAnswers[SUP_IOCTL_CALL_VMMR0] = m_Drv.mapAnswers[SUP_IOCTL_CALL_VMMR0_BIG] = pfnAnswer;

    /* Without a block: 48 bytes, the arguments at their offsets. */
    EXPECT_EQ(SUPR3CallVMMR0Ex(UINT64_C(0xffff800000002000), 7, 0x1234, UINT64_C(0x1122334455667788), nullptr),
              VINF_SUCCESS);
    // ASSERT instead of EXPECT, because the next lines index the first request and would read past
    // an empty list.
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x22821c, 48, 48);
    // The fixed part continues behind the 24-byte header with the VM at 24, the CPU at 32, the
    // operation at 36 and the 64-bit argument at 40. The four values differ, so swapped fields
    // would show.
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 24), UINT64_C(0xffff800000002000));
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 32), 7u);
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 36), 0x1234u);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 40), UINT64_C(0x1122334455667788));
    m_Drv.aRequests.clear();
    int iArg = 0;
    EXPECT_EQ(SUPR3CallVMMR0(0, 1, 4, &iArg), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    // This variant takes a pointer as its argument and sends the address as the 64-bit value, not
    // the data behind it.
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 40), (uintptr_t)&iArg);

    /* Blocks: copied in after the arguments and back afterwards; stack and heap sizes. */
    struct { uint32_t cb; uint32_t uCode; } const aSizes[] =
    {
        { 16,      0x22821c },
        { 4047,    0x22821c },
        { 4048,    0x22826c },
        { 0x80000, 0x22826c },
    };
    for (auto const &Case : aSizes)
    {
        m_Drv.aRequests.clear();
        std::vector<uint8_t> ab = makeBlock<SUPVMMR0REQHDR>(SUPVMMR0REQHDR_MAGIC, Case.cb);
        // Kept because the call rewrites ab. It serves as the reference for what was sent and for
        // resetting the block before the second call.
        std::vector<uint8_t> const abOrg = ab;
        // The refusal at the end of the previous round left an error here, so it has to be reset.
        rcDriver = VINF_SUCCESS;
        EXPECT_EQ(SUPR3CallVMMR0Ex(0, 2, 10, 0, reinterpret_cast<PSUPVMMR0REQHDR>(ab.data())), VINF_SUCCESS)
            << Case.cb;
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        StandInRequest const &rReq = m_Drv.aRequests[0];
        // Input and output sizes are equal because the block travels in both directions.
        expectHeader(rReq, Case.uCode, 48 + Case.cb, 48 + Case.cb);
        ASSERT_EQ(rReq.abInput.size(), 48u + Case.cb);
        // The recorded input holds the bytes as they were sent, so it matches the original even at
        // the byte that the answer changes afterwards.
        EXPECT_EQ(std::memcmp(&rReq.abInput[48], abOrg.data(), Case.cb), 0) << Case.cb;
        EXPECT_EQ(ab[8], 0x99) << Case.cb;
        // Only byte 8 may differ in the payload. For a block of 16 bytes this compares the 7 bytes
        // from 9 to 15.
        EXPECT_EQ(std::memcmp(&ab[9], &abOrg[9], Case.cb - 9), 0) << Case.cb;
        EXPECT_EQ(ab[Case.cb], 0xee) << Case.cb;     /* nothing past the block */

        /* A refusal still copies the block back. */
        ab = abOrg;
        rcDriver = VERR_VM_DRIVER_VERSION_MISMATCH;
        EXPECT_EQ(SUPR3CallVMMR0Ex(0, 2, 10, 0, reinterpret_cast<PSUPVMMR0REQHDR>(ab.data())),
                  VERR_VM_DRIVER_VERSION_MISMATCH);
        EXPECT_EQ(ab[8], 0x99) << Case.cb;
    }

    /* Limits and checks: no request. */
    m_Drv.aRequests.clear();
    // One byte above the largest size accepted in the table above.
    std::vector<uint8_t> abBig = makeBlock<SUPVMMR0REQHDR>(SUPVMMR0REQHDR_MAGIC, 0x80001);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 10, 0, reinterpret_cast<PSUPVMMR0REQHDR>(abBig.data())), VERR_OUT_OF_RANGE);
    // The two sizes lead to requests of 64 and 5048 bytes, so the magic check is exercised for
    // both the ordinary and the big code. The magic used is the one of service blocks.
    for (uint32_t cb : { 16u, 5000u })
    {
        std::vector<uint8_t> ab = makeBlock<SUPVMMR0REQHDR>(SUPR0SERVICEREQHDR_MAGIC, cb);
        EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 10, 0, reinterpret_cast<PSUPVMMR0REQHDR>(ab.data())), VERR_INVALID_MAGIC);
    }
    // The address is not null but cannot hold a block, so the call has to reject it without
    // reading a header from it.
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 10, 0, reinterpret_cast<PSUPVMMR0REQHDR>(uintptr_t(0x10))), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 1, 0, nullptr), VERR_INTERNAL_ERROR);
    EXPECT_TRUE(m_Drv.aRequests.empty());
}


TEST_F(SupR0CallSession, ServiceCalls)
{
    int32_t rcDriver = VINF_SUCCESS;
    m_Drv.mapAnswers[SUP_IOCTL_CALL_SERVICE] = [&](StandInRequest const &rReq, uint8_t *pbReply)
    {
        // The fixed part of a service request is 64 bytes and the block header 8, so 72 is the
        // first payload byte. Requests without a block are 64 bytes long and are left alone.
        if (rReq.cbInput > 72)
            pbReply[72] = 0x77;
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };

    /* The name: the given characters and a NUL, in a 28-byte field. */
    std::string const str27(27, 's');
    EXPECT_EQ(SUPR3CallR0Service(str27.c_str(), 27, 5, UINT64_C(0xabcdef), nullptr), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    StandInRequest const &rReq = m_Drv.aRequests[0];
    expectHeader(rReq, 0x228258, 64, 64);
    EXPECT_EQ(std::memcmp(&rReq.abInput[24], str27.c_str(), 27), 0);
    EXPECT_EQ(rReq.abInput[51], 0u);
    EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 52), 5u);
    EXPECT_EQ(standInField<uint64_t>(rReq.abInput, 56), UINT64_C(0xabcdef));
    // This ends the life of the request that rReq refers to, so the checks from here on index the
    // list again.
    m_Drv.aRequests.clear();
    // The length argument decides, not the NUL of the string, so only the first three characters
    // may be sent.
    EXPECT_EQ(SUPR3CallR0Service("NetFilterX", 3, 0, 0, nullptr), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&m_Drv.aRequests[0].abInput[24]), "Net");
    // Returns null when no byte differs from zero. The 25 bytes from 27 to 51 cover the terminator
    // and the unused rest of the name field.
    EXPECT_EQ(ASMMemFirstNonZero(&m_Drv.aRequests[0].abInput[27], 52 - 27), nullptr);

    /* With a block. */
    for (uint32_t cb : { 16u, 4031u })
    {
        m_Drv.aRequests.clear();
        std::vector<uint8_t> ab = makeBlock<SUPR0SERVICEREQHDR>(SUPR0SERVICEREQHDR_MAGIC, cb);
        std::vector<uint8_t> const abOrg = ab;
        // With an error as the driver's result, one call shows both that the status is passed on
        // and that the block is copied back despite it.
        rcDriver = VERR_NOT_FOUND;
        EXPECT_EQ(SUPR3CallR0Service("svc", 3, 1, 2, reinterpret_cast<PSUPR0SERVICEREQHDR>(ab.data())),
                  VERR_NOT_FOUND);
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        expectHeader(m_Drv.aRequests[0], 0x228258, 64 + cb, 64 + cb);
        EXPECT_EQ(std::memcmp(&m_Drv.aRequests[0].abInput[64], abOrg.data(), cb), 0);
        EXPECT_EQ(ab[8], 0x77);
        EXPECT_EQ(ab[cb], 0xee);
    }
    m_Drv.aRequests.clear();
    std::vector<uint8_t> ab = makeBlock<SUPR0SERVICEREQHDR>(SUPR0SERVICEREQHDR_MAGIC, 4032);
    EXPECT_EQ(SUPR3CallR0Service("svc", 3, 0, 0, reinterpret_cast<PSUPR0SERVICEREQHDR>(ab.data())),
              VERR_INTERNAL_ERROR);
    // The magic of a VMM block is refused here, the mirror image of the check in VmmCalls.
    ab = makeBlock<SUPR0SERVICEREQHDR>(SUPVMMR0REQHDR_MAGIC, 16);
    EXPECT_EQ(SUPR3CallR0Service("svc", 3, 0, 0, reinterpret_cast<PSUPR0SERVICEREQHDR>(ab.data())),
              VERR_INVALID_MAGIC);
    EXPECT_EQ(SUPR3CallR0Service("svc", 3, 0, 0, reinterpret_cast<PSUPR0SERVICEREQHDR>(uintptr_t(0x10))),
              VERR_INVALID_POINTER);
    std::string const str28(28, 's');
    EXPECT_EQ(SUPR3CallR0Service(str28.c_str(), 28, 0, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_TRUE(m_Drv.aRequests.empty());
}


TEST_F(SupR0CallSession, QueriesAndControl)
{
    int32_t rcDriver = VINF_SUCCESS;
    // uCode is captured by value because the loop variable is gone by the time the answer runs,
    // while rcDriver is captured by reference so that it can change later.
    for (uint32_t uCode : { SUP_IOCTL_SET_VM_FOR_FAST, SUP_IOCTL_GET_PAGING_MODE, SUP_IOCTL_VT_CAPS })
        m_Drv.mapAnswers[uCode] = [&, uCode](StandInRequest const &, uint8_t *pbReply)
        {
            // The reply to SUP_IOCTL_SET_VM_FOR_FAST ends at byte 24, so a value at that offset
            // would lie outside it. The other two replies have 28 bytes.
            if (uCode != SUP_IOCTL_SET_VM_FOR_FAST)
                standInSetField<uint32_t>(pbReply, 24, uCode == SUP_IOCTL_VT_CAPS ? 0x3u : 7u);
            standInSetField<int32_t>(pbReply, 20, rcDriver);
        };

    EXPECT_EQ(SUPR3SetVMForFastIOCtl(UINT64_C(0xffff800000003000)), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x22824c, 32, 24);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 24), UINT64_C(0xffff800000003000));

    m_Drv.aRequests.clear();
    EXPECT_EQ(SUPR3GetPagingMode(), 7u);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x228248, 24, 28);

    m_Drv.aRequests.clear();
    uint32_t fCaps = 0;
    EXPECT_EQ(SUPR3QueryVTCaps(&fCaps), VINF_SUCCESS);
    EXPECT_EQ(fCaps, 3u);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x228268, 24, 28);
    // The value lies behind the 24 input bytes, so it is checked in the output buffer as it was
    // handed over. It must be zero before the driver answers.
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abOutputSent, 24), 0u);

    /* Refusals: the paging mode reads 0 and says why in the release log. */
    rcDriver = VERR_ACCESS_DENIED;
    fCaps = 9;
    EXPECT_EQ(SUPR3QueryVTCaps(&fCaps), VERR_ACCESS_DENIED);
    EXPECT_EQ(fCaps, 0u);
    EXPECT_EQ(SUPR3SetVMForFastIOCtl(0), VERR_ACCESS_DENIED);
    // The capture has to be in place before the two paging mode calls, because their log lines are
    // what is compared at the end.
    ReleaseLogCapture Log;
    ASSERT_TRUE(Log.ok());
    EXPECT_EQ(SUPR3GetPagingMode(), 0u);
    m_Drv.mapAnswers.clear();
    // Here the control itself fails and no reply is written, in contrast to the refusal inside a
    // successful control just before.
    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK, NTSTATUS *prcNt)
    {
        *prcNt = STATUS_INVALID_HANDLE;
        return true;
    };
    EXPECT_EQ(SUPR3GetPagingMode(), 0u);
    // The first name on each line is the outcome of the control, the second the result field of
    // the request. In the second line that field still reads VERR_INTERNAL_ERROR because no answer
    // replaced it. Comparing the whole text also excludes further lines.
    EXPECT_EQ(Log.text(),
              "SUPR3GetPagingMode: VINF_SUCCESS VERR_ACCESS_DENIED\n"
              "SUPR3GetPagingMode: VERR_INVALID_HANDLE VERR_INTERNAL_ERROR\n");
}


TEST_F(SupR0CallSession, LoggerRequests)
{
    m_Drv.mapAnswers[SUP_IOCTL_LOGGER_SETTINGS] = [](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<int32_t>(pbReply, 20, VINF_SUCCESS);
    };
    struct
    {
        const char *pszFlags, *pszGroups, *pszDest;
        // The strings are built with explicit lengths because they contain NULs. In the first case
        // "x" is at 0 and "file" at 2, and the null groups get offset 6, the table's final NUL. In
        // the fourth, flags and destination share the NUL at 3 behind "grp".
        std::string strTable;
        uint32_t    offFlags, offGroups, offDest;
    } const aCases[] =
    {
        { "x",     nullptr, "file",  std::string("x\0file\0", 7),        0, 6, 2 },
        { nullptr, nullptr, nullptr, std::string("\0", 1),               0, 0, 0 },
        { "",      "",      "",      std::string("\0", 1),               0, 0, 0 },
        { "",      "grp",   nullptr, std::string("grp\0", 4),            3, 0, 3 },
        { "f",     "g",     "d",     std::string("f\0g\0d\0", 6),        0, 2, 4 },
    };
    for (auto const &Case : aCases)
    {
        m_Drv.aRequests.clear();
        EXPECT_EQ(SUPR3LoggerSettings(SUPLOGGER_RELEASE, Case.pszFlags, Case.pszGroups, Case.pszDest), VINF_SUCCESS);
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        StandInRequest const &rReq = m_Drv.aRequests[0];
        uint32_t const cbTable = (uint32_t)Case.strTable.size();
        // The table follows 44 fixed bytes, the 24-byte header and five 32-bit fields. The reply
        // is the bare header.
        expectHeader(rReq, 0x22825c, 44 + cbTable, 24);
        ASSERT_EQ(rReq.abInput.size(), 44u + cbTable);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 24), 1u);   /* release logger */
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 28), 0u);   /* settings */
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 32), Case.offFlags);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 36), Case.offGroups);
        EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 40), Case.offDest);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rReq.abInput[44]), cbTable), Case.strTable);
    }

    m_Drv.aRequests.clear();
    EXPECT_EQ(SUPR3LoggerCreate(SUPLOGGER_DEBUG, "f", nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3LoggerDestroy(SUPLOGGER_RELEASE), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 2u);
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), 0u);  /* debug logger */
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 28), 1u);  /* create */
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[1].abInput, 24), 1u);
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[1].abInput, 28), 2u);  /* destroy */
    // The 44 fixed bytes plus a table of a single NUL, as destroying passes no strings.
    EXPECT_EQ(m_Drv.aRequests[1].cbInput, 45u);

    m_Drv.aRequests.clear();
    // 0 is refused although the request carries 0 for the debug logger, so the interface's enum
    // values and the numbers sent are not the same. A cast between them would be wrong.
    for (int iWhich : { 0, 3, -1 })
    {
        EXPECT_EQ(SUPR3LoggerDestroy(static_cast<SUPLOGGER>(iWhich)), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR3LoggerSettings(static_cast<SUPLOGGER>(iWhich), "x", "y", "z"), VERR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(m_Drv.aRequests.empty());
}


TEST_F(SupR0CallSession, MsrProber)
{
    int32_t rcDriver = VINF_SUCCESS;
    m_Drv.mapAnswers[SUP_IOCTL_MSR_PROBER] = [&](StandInRequest const &rReq, uint8_t *pbReply)
    {
        // The operation is read from the recorded input, because the results are written over the
        // same offset 24 in the reply.
        switch (standInField<uint32_t>(rReq.abInput, 24))
        {
            case 1:
                // A read returns the 64-bit value at 24 and the fault flag behind it at 32. A
                // write returns only the flag, at 24.
                standInSetField<uint64_t>(pbReply, 24, UINT64_C(0xfeedfacecafebeef));
                pbReply[32] = 1;
                break;
            case 2:
                pbReply[24] = 1;
                break;
            default:
                // A modify returns a 32-byte result. The bytes 0xc0 to 0xdf are all different, so
                // a shifted or shortened copy would show.
                for (unsigned i = 0; i < 32; i++)
                    pbReply[24 + i] = uint8_t(0xc0 + i);
                break;
        }
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };

    uint64_t uValue = 0;
    bool fGp = false;
    EXPECT_EQ(SUPR3MsrProberRead(0xc0000080, 3, &uValue, &fGp), VINF_SUCCESS);
    EXPECT_EQ(uValue, UINT64_C(0xfeedfacecafebeef));
    EXPECT_TRUE(fGp);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    StandInRequest const &rRead = m_Drv.aRequests[0];
    expectHeader(rRead, 0x228288, 64, 64);
    EXPECT_EQ(standInField<uint32_t>(rRead.abInput, 24), 1u);
    EXPECT_EQ(standInField<uint32_t>(rRead.abInput, 28), 0xc0000080u);
    EXPECT_EQ(standInField<uint32_t>(rRead.abInput, 32), 3u);
    // Both outputs are optional, and leaving them out does not turn the read into an error.
    EXPECT_EQ(SUPR3MsrProberRead(0x10, 0, nullptr, nullptr), VINF_SUCCESS);

    m_Drv.aRequests.clear();
    // The read above left this true, so it is cleared to show that the write sets it.
    fGp = false;
    EXPECT_EQ(SUPR3MsrProberWrite(0x10, 1, UINT64_C(0x123456789), &fGp), VINF_SUCCESS);
    EXPECT_TRUE(fGp);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), 2u);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 40), UINT64_C(0x123456789));

    for (bool fFaster : { false, true })
    {
        m_Drv.aRequests.clear();
        SUPMSRPROBERMODIFYRESULT Result;
        std::memset(&Result, 0, sizeof(Result));
        // The plain call must send operation 3, and the extended one with its flag set operation
        // 4. The two values are complements of each other, so an exchange of the fields at 40 and
        // 48 would be noticed.
        int const rc = fFaster ? SUPR3MsrProberModifyEx(0x1b, 2, UINT64_C(0xfffffffffffff7ff), 0x800, true, &Result)
                               : SUPR3MsrProberModify(0x1b, 2, UINT64_C(0xfffffffffffff7ff), 0x800, &Result);
        EXPECT_EQ(rc, VINF_SUCCESS);
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), fFaster ? 4u : 3u);
        EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 40), UINT64_C(0xfffffffffffff7ff));
        EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 48), 0x800u);
        uint8_t abExpect[32];
        for (unsigned i = 0; i < 32; i++)
            abExpect[i] = uint8_t(0xc0 + i);
        // The result is expected as an unchanged copy of the 32 reply bytes.
        EXPECT_EQ(std::memcmp(&Result, abExpect, 32), 0);
    }

    /* A refusal leaves the outputs alone. */
    rcDriver = VERR_ACCESS_DENIED;
    uValue = 1;
    fGp = false;
    EXPECT_EQ(SUPR3MsrProberRead(0x10, 0, &uValue, &fGp), VERR_ACCESS_DENIED);
    EXPECT_EQ(uValue, 1u);
    EXPECT_FALSE(fGp);
    EXPECT_EQ(SUPR3MsrProberWrite(0x10, 0, 0, &fGp), VERR_ACCESS_DENIED);
    EXPECT_FALSE(fGp);
    SUPMSRPROBERMODIFYRESULT Result;
    // Filling with 0x11 gives uBefore a known value that the reply's pattern cannot produce.
    std::memset(&Result, 0x11, sizeof(Result));
    EXPECT_EQ(SUPR3MsrProberModify(0x10, 0, 0, 0, &Result), VERR_ACCESS_DENIED);
    EXPECT_EQ(Result.uBefore, UINT64_C(0x1111111111111111));
}
