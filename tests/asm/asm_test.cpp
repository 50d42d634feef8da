/*
 * Tests of the exported processor operations: bitmap and memory scans against
 * a plain reference, multiply-divide limits, the atomic operations alone and
 * under contention from several threads, and the unprivileged system
 * instructions (CPUID, serialisation, flags, segment registers, LAR, SIDT,
 * XGETBV, XSAVE/XRSTOR).  The ring-0 instructions are only checked for being
 * exported (tests/exports), never executed.
 */
#include <gtest/gtest.h>

#include <nelk/asm.h>
#include <nelk/asm-amd64-x86.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

/** Reference scan: first bit at or after iFirst in [0, cWords * 32) with the wanted value. */
int32_t refBitScan(const uint32_t *pau32, uint32_t cWords, int64_t iFirst, bool fSet)
{
    for (int64_t i = iFirst < 0 ? 0 : iFirst; i < (int64_t)cWords * 32; i++)
        if (((pau32[i / 32] >> (i % 32)) & 1) == (fSet ? 1u : 0u))
            return (int32_t)i;
    return -1;
}

TEST(AsmBitScan, EdgeCases)
{
    uint32_t au32[2] = { 0, 0 };
    EXPECT_EQ(ASMBitFirstSet(au32, 64), -1);
    au32[1] = RT_BIT_32(40 - 32);
    EXPECT_EQ(ASMBitFirstSet(au32, 64), 40);
    EXPECT_EQ(ASMBitNextSet(au32, 64, 40), -1);
    EXPECT_EQ(ASMBitNextSet(au32, 64, 39), 40);
    EXPECT_EQ(ASMBitNextSet(au32, 64, -1), 40);
    EXPECT_EQ(ASMBitNextSet(au32, 64, 63), -1);

    /* A count of 0 gives -1 whatever the memory holds. */
    EXPECT_EQ(ASMBitFirstClear(au32, 0), -1);
    EXPECT_EQ(ASMBitFirstSet(au32, 0), -1);

    uint32_t au32Ones[2] = { UINT32_MAX, UINT32_MAX };
    EXPECT_EQ(ASMBitFirstClear(au32Ones, 64), -1);
    EXPECT_EQ(ASMBitNextClear(au32Ones, 64, 5), -1);
    au32Ones[0] = ~RT_BIT_32(31);
    EXPECT_EQ(ASMBitFirstClear(au32Ones, 64), 31);
    EXPECT_EQ(ASMBitNextClear(au32Ones, 64, 30), 31);
    EXPECT_EQ(ASMBitNextClear(au32Ones, 64, 31), -1);

    /* Whole words are scanned: a clear bit above the count in the last word is still found. */
    uint32_t u32Partial = 0x0000ffff;
    EXPECT_EQ(ASMBitFirstClear(&u32Partial, 16), 16);
    EXPECT_EQ(ASMBitNextClear(&u32Partial, 16, 3), 16);
}

TEST(AsmBitScan, MatchesReferenceOnRandomBitmaps)
{
    std::mt19937 rng(1234);
    uint32_t au32[5];
    for (unsigned iRound = 0; iRound < 2000; iRound++)
    {
        /* Sparse and dense patterns so both searches meet long runs. */
        for (uint32_t &u32 : au32)
        {
            u32 = 0;
            for (unsigned iBit = 0; iBit < 32; iBit++)
                if (rng() % 64 == 0)
                    u32 |= RT_BIT_32(iBit);
            if (iRound & 1)
                u32 = ~u32;
        }
        uint32_t const cBits  = 1 + rng() % 160;
        uint32_t const cWords = (cBits + 31) / 32;
        ASSERT_EQ(ASMBitFirstSet(au32, cBits), refBitScan(au32, cWords, 0, true));
        ASSERT_EQ(ASMBitFirstClear(au32, cBits), refBitScan(au32, cWords, 0, false));
        for (int32_t iPrev = -1; iPrev < (int32_t)cBits; iPrev++)
        {
            ASSERT_EQ(ASMBitNextSet(au32, cBits, iPrev), refBitScan(au32, cWords, iPrev + 1, true)) << iPrev;
            ASSERT_EQ(ASMBitNextClear(au32, cBits, iPrev), refBitScan(au32, cWords, iPrev + 1, false)) << iPrev;
        }
    }
}

TEST(AsmMemScan, EdgeCases)
{
    alignas(8) uint8_t ab[64];
    memset(ab, 0xaa, sizeof(ab));
    uint8_t *pbOdd = &ab[1];
    EXPECT_EQ(ASMMemFirstMismatchingU8(pbOdd, 33, 0xaa), nullptr);
    pbOdd[32] = 0xab;
    EXPECT_EQ(ASMMemFirstMismatchingU8(pbOdd, 33, 0xaa), &pbOdd[32]);

    EXPECT_EQ(ASMMemFirstMismatchingU8(ab, 0, 0x00), nullptr);
    EXPECT_EQ(ASMMemFirstNonZero(ab, 0), nullptr);
    EXPECT_EQ(ASMMemFirstNonZero(ab, 1), &ab[0]);
}

TEST(AsmMemScan, EveryAlignmentLengthAndPosition)
{
    alignas(8) uint8_t ab[128];
    for (size_t offStart = 0; offStart < 8; offStart++)
        for (size_t cb = 0; cb <= 80; cb++)
            for (size_t offDiff = 0; offDiff <= cb; offDiff++) /* offDiff == cb: no difference */
            {
                memset(ab, 0, sizeof(ab));
                ab[offStart + cb] = 1; /* just behind the block: must not be seen */
                if (offDiff < cb)
                    ab[offStart + offDiff] = 0x80;
                void *pvExpect = offDiff < cb ? &ab[offStart + offDiff] : nullptr;
                ASSERT_EQ(ASMMemFirstNonZero(&ab[offStart], cb), pvExpect) << offStart << " " << cb << " " << offDiff;

                memset(ab, 0x5c, sizeof(ab));
                ab[offStart + cb] = 0;
                if (offDiff < cb)
                    ab[offStart + offDiff] = 0x5d;
                ASSERT_EQ(ASMMemFirstMismatchingU8(&ab[offStart], cb, 0x5c), pvExpect);
            }
}

TEST(AsmArith, MultiplyDivide)
{
    struct { uint32_t a, b, c, r; } const s_a32[] =
    {
        { 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff },
        { 1000000, 1000000, 1000, 1000000000 },
        { 7, 3, 2, 10 },
        { 0, 12345, 1, 0 },
    };
    for (auto const &t : s_a32)
        EXPECT_EQ(ASMMultU32ByU32DivByU32(t.a, t.b, t.c), t.r);

    struct { uint64_t a; uint32_t b, c; uint64_t r; } const s_a64[] =
    {
        { UINT64_MAX, 0xffffffff, 0xffffffff, UINT64_MAX },                       /* 128-bit product */
        { UINT64_C(1000000000000), 1000000000, 1000000, UINT64_C(1000000000000000) },
        { UINT64_C(0x123456789abcdef0), 3, 7, (uint64_t)(((unsigned __int128)UINT64_C(0x123456789abcdef0) * 3) / 7) },
    };
    for (auto const &t : s_a64)
        EXPECT_EQ(ASMMultU64ByU32DivByU32(t.a, t.b, t.c), t.r);
}

TEST(AsmAtomic, SingleThreadSemantics)
{
    volatile uint8_t u8 = 5;
    EXPECT_EQ(ASMAtomicXchgU8(&u8, 9), 5);
    EXPECT_EQ(u8, 9);
    EXPECT_FALSE(ASMAtomicCmpXchgU8(&u8, 1, 8)); /* wrong expected value */
    EXPECT_EQ(u8, 9);
    EXPECT_TRUE(ASMAtomicCmpXchgU8(&u8, 1, 9));
    EXPECT_EQ(u8, 1);

    volatile uint16_t u16 = 0x1234;
    EXPECT_EQ(ASMAtomicXchgU16(&u16, 0xbeef), 0x1234);
    EXPECT_FALSE(ASMAtomicCmpXchgU16(&u16, 1, 0xbeee));
    EXPECT_EQ(u16, 0xbeef);
    EXPECT_TRUE(ASMAtomicCmpXchgU16(&u16, 0xcafe, 0xbeef));
    EXPECT_EQ(u16, 0xcafe);

    volatile uint64_t u64 = UINT64_C(0x0123456789abcdef);
    EXPECT_EQ(ASMAtomicReadU64(&u64), UINT64_C(0x0123456789abcdef));
    ASMAtomicUoAndU64(&u64, UINT64_C(0xffff0000ffff0000));
    EXPECT_EQ(u64, UINT64_C(0x0123000089ab0000));
    ASMAtomicUoOrU64(&u64, UINT64_C(0x00000000000000ff));
    EXPECT_EQ(u64, UINT64_C(0x0123000089ab00ff));

    volatile uint32_t u32 = 0xf0f0;
    ASMAtomicUoAndU32(&u32, 0xff00);
    EXPECT_EQ(u32, 0xf000u);
    ASMAtomicUoOrU32(&u32, 0x000f);
    EXPECT_EQ(u32, 0xf00fu);
    u32 = UINT32_MAX;
    EXPECT_EQ(ASMAtomicUoIncU32(&u32), 0u); /* the new value, wrapping */
    EXPECT_EQ(ASMAtomicUoDecU32(&u32), UINT32_MAX);
    EXPECT_EQ(ASMAtomicUoDecU32(&u32), UINT32_MAX - 1);

    /* Bit operations reach beyond the first word. */
    volatile uint32_t au32[4] = { 0, 0, 0, UINT32_MAX };
    ASMAtomicBitToggle(au32, 70);
    EXPECT_EQ(au32[2], RT_BIT_32(6));
    EXPECT_TRUE(ASMAtomicBitTestAndToggle(au32, 70));
    EXPECT_FALSE(ASMAtomicBitTestAndToggle(au32, 71));
    EXPECT_EQ(au32[2], RT_BIT_32(7));
    ASMAtomicBitClear(au32, 127);
    EXPECT_EQ(au32[3], UINT32_MAX >> 1);
}

/** Runs @a cThreads copies of @a fn(iThread) released together. */
template<typename a_Fn>
void runThreads(unsigned cThreads, a_Fn fn)
{
    std::atomic<bool> fGo{false};
    std::vector<std::thread> aThreads;
    for (unsigned i = 0; i < cThreads; i++)
        aThreads.emplace_back([&, i] { while (!fGo.load()) ASMNopPause(); fn(i); });
    fGo = true;
    for (std::thread &t : aThreads)
        t.join();
}

TEST(AsmAtomic, LockedOperationsUnderContention)
{
    unsigned const cThreads = 8;
    unsigned const cIterations = 100000;

    /* Toggling a thread's own bit of one shared word: an unlocked RMW would lose updates. */
    volatile uint32_t u32Bits = 0;
    std::vector<unsigned> acSeenSet(cThreads, 0);
    runThreads(cThreads, [&](unsigned iThread) {
        for (unsigned i = 0; i < cIterations; i++)
        {
            if (i % 2)
                ASMAtomicBitToggle(&u32Bits, (int32_t)iThread);
            else if (ASMAtomicBitTestAndToggle(&u32Bits, (int32_t)iThread))
                acSeenSet[iThread]++;
        }
        ASMAtomicBitClear(&u32Bits, (int32_t)(iThread + 16));
    });
    EXPECT_EQ(u32Bits, 0u);
    for (unsigned c : acSeenSet)
        EXPECT_EQ(c, 0u);

    /* A 16-bit compare-exchange counter. */
    volatile uint16_t u16Counter = 0;
    runThreads(cThreads, [&](unsigned) {
        for (unsigned i = 0; i < cIterations / 16; i++)
            for (;;)
            {
                uint16_t const u16Old = __atomic_load_n(&u16Counter, __ATOMIC_RELAXED);
                if (ASMAtomicCmpXchgU16(&u16Counter, (uint16_t)(u16Old + 1), u16Old))
                    break;
            }
    });
    EXPECT_EQ(u16Counter, (uint16_t)(cThreads * (cIterations / 16)));

    /* A byte spinlock (exchange to take, compare-exchange to give back) guarding a plain counter. */
    volatile uint8_t u8Lock = 0;
    uint64_t cProtected = 0;
    runThreads(cThreads, [&](unsigned) {
        for (unsigned i = 0; i < cIterations / 4; i++)
        {
            while (ASMAtomicXchgU8(&u8Lock, 1) != 0)
                ASMNopPause();
            cProtected = cProtected + 1;
            EXPECT_TRUE(ASMAtomicCmpXchgU8(&u8Lock, 0, 1));
        }
    });
    EXPECT_EQ(cProtected, (uint64_t)cThreads * (cIterations / 4));
}

TEST(AsmCpu, CpuIdAndSerialisation)
{
    uint32_t uEAX, uEBX, uECX, uEDX;
    ASMCpuId_Idx_ECX(0, 0, &uEAX, &uEBX, &uECX, &uEDX);
    EXPECT_GE(uEAX, 1u);
    char szVendor[13];
    memcpy(&szVendor[0], &uEBX, 4);
    memcpy(&szVendor[4], &uEDX, 4);
    memcpy(&szVendor[8], &uECX, 4);
    szVendor[12] = '\0';
    EXPECT_TRUE(!strcmp(szVendor, "GenuineIntel") || !strcmp(szVendor, "AuthenticAMD") || strlen(szVendor) == 12) << szVendor;

    uint32_t uEAX2 = 0, uEBX2 = 0xdead, uEDX2 = 0;
    ASMCpuIdExSlow(0, 0, 0, 0, &uEAX2, NULL, NULL, &uEDX2);
    EXPECT_EQ(uEAX2, uEAX);
    EXPECT_EQ(uEDX2, uEDX);
    EXPECT_EQ(uEBX2, 0xdeadu); /* NULL outputs are skipped, others untouched */

    /* The serialisers return to the caller with the stack and registers intact. */
    volatile uint64_t au64Canary[4] = { 1, 2, 3, 4 };
    for (unsigned i = 0; i < 1000; i++)
    {
        ASMSerializeInstructionIRet();
        ASMSerializeInstructionCpuId();
    }
    ASMCpuId_Idx_ECX(0x80000000, 0, &uEAX, &uEBX, &uECX, &uEDX);
    if (uEAX >= 0x80000001)
    {
        ASMCpuId_Idx_ECX(0x80000001, 0, &uEAX, &uEBX, &uECX, &uEDX);
        if (uEDX & RT_BIT_32(27)) /* RDTSCP */
            ASMSerializeInstructionRdTscp();
    }
    EXPECT_EQ(au64Canary[0] + au64Canary[1] + au64Canary[2] + au64Canary[3], 10u);
    ASMNopPause();
}

TEST(AsmCpu, UnprivilegedRegisters)
{
    /* User mode: requested privilege level 3 in CS and SS. */
    EXPECT_EQ(ASMGetCS() & 3, 3);
    EXPECT_EQ(ASMGetSS() & 3, 3);
    (void)ASMGetDS(); (void)ASMGetES(); (void)ASMGetFS(); (void)ASMGetGS();

    RTCCUINTREG const fFlags = ASMGetFlags();
    EXPECT_TRUE(fFlags & RT_BIT_64(1)); /* reserved, always one */
    EXPECT_TRUE(fFlags & RT_BIT_64(9)); /* interrupts enabled in user mode */
    /* The ID flag (bit 21) is writable from user mode and no compiled code touches it. */
    ASMSetFlags(fFlags ^ RT_BIT_64(21));
    RTCCUINTREG const fToggled = ASMGetFlags();
    ASMSetFlags(fFlags);
    EXPECT_EQ(fToggled & RT_BIT_64(21), (fFlags ^ RT_BIT_64(21)) & RT_BIT_64(21));
    EXPECT_EQ(ASMGetFlags() & RT_BIT_64(21), fFlags & RT_BIT_64(21));

    EXPECT_EQ(ASMGetSegAttr(0), UINT32_MAX);
    uint32_t const uAttrCS = ASMGetSegAttr(ASMGetCS());
    ASSERT_NE(uAttrCS, UINT32_MAX);
    EXPECT_TRUE(uAttrCS & RT_BIT_32(15));    /* present */
    EXPECT_EQ((uAttrCS >> 13) & 3, 3u);      /* DPL 3 */
    EXPECT_TRUE(uAttrCS & RT_BIT_32(11));    /* code segment */

    RTIDTR Idtr;
    ASMGetIDTR(&Idtr);
    EXPECT_EQ(ASMGetIdtrLimit(), Idtr.cbIdt);
    RTGDTR Gdtr;
    ASMGetGDTR(&Gdtr);
    (void)ASMGetLDTR();
    (void)ASMGetTR();
    static_assert(sizeof(RTIDTR) == 10 && sizeof(RTGDTR) == 10, "packed register images");

    uint8_t const bProbe = 0x42;
    EXPECT_EQ(ASMProbeReadByte(&bProbe), 0x42);
}

TEST(AsmCpu, ExtendedState)
{
    uint32_t uEAX, uEBX, uECX, uEDX;
    ASMCpuId_Idx_ECX(1, 0, &uEAX, &uEBX, &uECX, &uEDX);
    if (!(uECX & RT_BIT_32(27))) /* OSXSAVE */
        GTEST_SKIP() << "XSAVE is not enabled by the OS";

    uint64_t const fXcr0 = ASMGetXcr0();
    EXPECT_EQ(fXcr0 & 3, 3u); /* x87 and SSE state are always enabled */

    ASMCpuId_Idx_ECX(0xd, 0, &uEAX, &uEBX, &uECX, &uEDX);
    size_t const cbArea = uEBX; /* size for the components currently enabled in XCR0 */
    ASSERT_GE(cbArea, 576u);
    std::vector<uint8_t> abBuf1(cbArea + 64, 0), abBuf2(cbArea + 64, 0);
    uint8_t *pbArea1 = (uint8_t *)RT_ALIGN_P(abBuf1.data(), 64);
    uint8_t *pbArea2 = (uint8_t *)RT_ALIGN_P(abBuf2.data(), 64);

    ASMXSave(pbArea1, 3);
    ASMXRstor(pbArea1, 3);
    ASMXSave(pbArea2, 3);
    /* The legacy region's control words (FCW at 0, MXCSR at 24) survive the round trip. */
    EXPECT_EQ(memcmp(pbArea1, pbArea2, 2), 0);
    EXPECT_EQ(memcmp(pbArea1 + 24, pbArea2 + 24, 4), 0);
    uint32_t uMxCsr;
    memcpy(&uMxCsr, pbArea1 + 24, 4);
    EXPECT_EQ(uMxCsr & 0x1f80, 0x1f80u); /* all exceptions masked, the default */
}

} /* anonymous namespace */
