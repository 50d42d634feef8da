/*
 * Trace buffers: carving sizes and the refusals, creating, every append form
 * with its text room, wrapping, enumeration order and its stop status, the
 * recorded processor, disabling, the reference limit and the last release,
 * the default buffer, many threads claiming slots at once, and the two dumps
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <nelk/trace.h>
#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/log.h>
#include <nelk/time.h>

#include <cpuid.h>
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Registers the runtime's start-up with Google Test, which runs SetUp once before the first test
// and runs no test if it fails. The framework takes ownership of the object created below.
class TraceBufEnv : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS); }
};
::testing::Environment * const g_pEnv = ::testing::AddGlobalTestEnvironment(new TraceBufEnv);

/** A 64-byte aligned heap block for carving, optionally placed at an offset from the alignment. */
class Block
{
public:
    // The buffer under test gets cb bytes at get(). The raw allocation is larger, and rounded up
    // because aligned_alloc wants a multiple of the alignment: cb 4096 with offMisalign 40 gives
    // 4200, rounded to 4224.
    explicit Block(size_t cb, size_t offMisalign = 0) : m_cb(cb)
    {
        m_pvRaw = aligned_alloc(64, RT_ALIGN_Z(cb + offMisalign + 64, 64));
        m_pv = (uint8_t *)m_pvRaw + offMisalign;
    }
    ~Block() { free(m_pvRaw); }
    void *get() const { return m_pv; }
    size_t size() const { return m_cb; }
private:
    // Start of the allocation and the pointer to free; m_pv may lie offMisalign bytes inside it. A
    // buffer carved from the block must not be used after the Block is gone.
    void   *m_pvRaw;
    void   *m_pv;
    size_t  m_cb;
};

// The handle is the address of the header, and the counters sit offVolatile bytes after it. The
// tests use this to read the counters and to force cRefs to chosen values.
RTTRACEBUFVOLATILE *volatilePart(RTTRACEBUF h)
{
    return (RTTRACEBUFVOLATILE *)((uint8_t *)h + h->offVolatile);
}

// Takes the physical slot, not the number an enumeration reports, and does no range check: iSlot
// must be below the entry count.
RTTRACEBUFENTRY *entryAt(RTTRACEBUF h, uint32_t iSlot)
{
    return (RTTRACEBUFENTRY *)((uint8_t *)h + h->offEntries + (size_t)iSlot * h->cbEntry);
}

struct Seen
{
    uint32_t    iEntry;
    uint64_t    NanoTS;
    uint32_t    idCpu;
    std::string strMsg;
};

int collect(RTTRACEBUF, uint32_t iEntry, uint64_t NanoTS, uint32_t idCpu, const char *pszMsg, void *pvUser)
{
    static_cast<std::vector<Seen> *>(pvUser)->push_back({ iEntry, NanoTS, idCpu, pszMsg });
    return VINF_SUCCESS;
}

// Entries arrive oldest first, with iEntry counting down to 0 at the newest. Hence front() is the
// oldest survivor and back() the latest append.
std::vector<Seen> entriesOf(RTTRACEBUF h)
{
    std::vector<Seen> vec;
    EXPECT_EQ(RTTraceBufEnumEntries(h, collect, &vec), VINF_SUCCESS);
    return vec;
}

// CPUID leaf 1 returns the initial APIC id in the top eight bits of EBX. It belongs to the
// processor running the instruction, so the caller has to be pinned for the answer to mean
// anything.
uint32_t initialApicId()
{
    unsigned uEax, uEbx, uEcx, uEdx;
    __cpuid(1, uEax, uEbx, uEcx, uEdx);
    return uEbx >> 24;
}

} /* namespace */


TEST(TraceBufCarve, SizesChosenFromTheBlock)
{
    /* Size 0 asks for 256 entries of 256 bytes. */
    RTTRACEBUF h = NIL_RTTRACEBUF;
    // In and out: the block's size going in, the unused bytes coming out on success, and the size
    // needed after VERR_BUFFER_OVERFLOW. With a size of 0 a null block is accepted as a size
    // query.
    size_t cb = 0;
    EXPECT_EQ(RTTraceBufCarve(&h, 0, 0, 0, NULL, &cb), VERR_BUFFER_OVERFLOW);
    // 256 * 256 bytes of entries plus 128 for the header and the volatile part: 65536 + 128.
    EXPECT_EQ(cb, 65664u);

    /* An aligned 8 KiB block: 63 entries of 128 bytes, nothing left. */
    Block Blk(8192);
    cb = Blk.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 0, 0, 0, Blk.get(), &cb), VINF_SUCCESS);
    EXPECT_EQ(h, (RTTRACEBUF)Blk.get());
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTTraceBufGetEntrySize(h), 128u);
    EXPECT_EQ(RTTraceBufGetEntryCount(h), 63u);
    EXPECT_EQ(h->u32Magic, RTTRACEBUF_MAGIC);
    EXPECT_EQ(h->offVolatile, 64u);
    EXPECT_EQ(h->offEntries, 128u);
    // The carver holds the first reference, and iEntry starts at 0 because nothing has been
    // appended.
    EXPECT_EQ(volatilePart(h)->cRefs, 1u);
    EXPECT_EQ(volatilePart(h)->iEntry, 0u);

    /* A block 40 bytes past a 64-byte boundary puts the volatile part at 88. */
    Block Odd(4096, 40);
    cb = 4096;
    EXPECT_EQ(RTTraceBufCarve(&h, 0, 0, 0, Odd.get(), &cb), VERR_BUFFER_OVERFLOW);
    // The volatile part needs a 64-byte boundary. 40 + 64 = 104 is not one, the next is 128, so it
    // goes to 128 - 40 = 88 and the entries to 152. 31 entries of 128 bytes then need 152 + 3968 =
    // 4120, which is 24 more than offered.
    EXPECT_EQ(cb, 4120u);
    Block Odd2(4120, 40);
    // cb still holds the 4120 from the refusal, so this shows that the size asked for is enough.
    ASSERT_EQ(RTTraceBufCarve(&h, 0, 0, 0, Odd2.get(), &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(h->offVolatile, 88u);
    EXPECT_EQ(h->offEntries, 152u);
    EXPECT_EQ(RTTraceBufGetEntryCount(h), 31u);

    /* Given sizes: rounded up to 64, count from the room; a count below 4 becomes 4. */
    Block Big(65536);
    cb = Big.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 0, 1000, 0, Big.get(), &cb), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufGetEntrySize(h), 1024u);
    EXPECT_EQ(RTTraceBufGetEntryCount(h), 63u);
    cb = Big.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 10, 0, 0, Big.get(), &cb), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufGetEntrySize(h), 6528u);            /* 65,536 / 10 down to 64 */
    EXPECT_EQ(RTTraceBufGetEntryCount(h), 10u);
    cb = Big.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 2, 64, 0, Big.get(), &cb), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufGetEntryCount(h), 4u);
    EXPECT_EQ(cb, 65536u - (4 * 64 + 128));
}

TEST(TraceBufCarve, EntriesBelow64BytesAreRefused)
{
    /* 100 entries in 4 KiB would be 40 bytes each: ask for what 100 entries of 64 bytes need. */
    Block Blk(4096);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    EXPECT_EQ(RTTraceBufCarve(&h, 100, 0, 0, Blk.get(), &cb), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 100u * 64 + 128);
    EXPECT_EQ(h, NIL_RTTRACEBUF);
    // Sized by the value the refusal returned: 6528 / 100 is 65, rounded down to 64, so the same
    // request now passes.
    Block Fits(cb);
    ASSERT_EQ(RTTraceBufCarve(&h, 100, 0, 0, Fits.get(), &cb), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufGetEntrySize(h), 64u);
    EXPECT_EQ(RTTraceBufAddMsg(h, "fits"), VINF_SUCCESS);
    EXPECT_EQ(entriesOf(h).at(0).strMsg, "fits");
}

TEST(TraceBufCarve, BadArguments)
{
    Block Blk(8192);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    // Every row spoils one argument of an otherwise valid call. The last differs from the size
    // query in the first test by its nonzero size: a null block is then an invalid pointer.
    struct { PRTTRACEBUF ph; uint32_t cEntries, cbEntry, fFlags; void *pv; size_t *pcb; int rc; } const aCases[] =
    {
        { NULL,              0, 0, 0, Blk.get(), &cb, VERR_INVALID_POINTER },
        { &h,                0, 0, 0, Blk.get(), NULL, VERR_INVALID_POINTER },
        { (PRTTRACEBUF)16,   0, 0, 0, Blk.get(), &cb, VERR_INVALID_POINTER },
        { &h,                0, 0, 0x4, Blk.get(), &cb, VERR_INVALID_PARAMETER },
        { &h,                0, 65537, 0, Blk.get(), &cb, VERR_OUT_OF_RANGE },
        { &h,          1048577, 0, 0, Blk.get(), &cb, VERR_OUT_OF_RANGE },
        { &h,                0, 0, 0, NULL, &cb, VERR_INVALID_POINTER },
    };
    for (auto const &c : aCases)
    {
        // The rows share cb, so it is reset for each; the check after the call proves that a
        // refused request leaves it alone.
        cb = Blk.size();
        EXPECT_EQ(RTTraceBufCarve(c.ph, c.cEntries, c.cbEntry, c.fFlags, c.pv, c.pcb), c.rc);
        EXPECT_EQ(cb, Blk.size());
    }
    cb = Blk.size();
    EXPECT_EQ(RTTraceBufCarve(&h, 0, 0, RTTRACEBUF_FLAGS_FREE_ME | RTTRACEBUF_FLAGS_DISABLED, Blk.get(), &cb),
              VINF_SUCCESS);
    EXPECT_EQ(h->fFlags, RTTRACEBUF_FLAGS_FREE_ME | RTTRACEBUF_FLAGS_DISABLED);
    h->fFlags = 0;      /* the block is ours, not the heap's */

    EXPECT_EQ(RTTraceBufCreate(NULL, 0, 0, 0), VERR_INVALID_POINTER);
    // Carving accepts the free flag from the caller; creating refuses it and sets the flag itself.
    EXPECT_EQ(RTTraceBufCreate(&h, 0, 0, RTTRACEBUF_FLAGS_FREE_ME), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTraceBufCreate(&h, 0, 65537, 0), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTTraceBufCreate(&h, 1048577, 0, 0), VERR_OUT_OF_RANGE);
}

TEST(TraceBufCreate, RoundingAndTheLastRelease)
{
    RTTRACEBUF h = NIL_RTTRACEBUF;
    ASSERT_EQ(RTTraceBufCreate(&h, 2, 100, 0), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufGetEntrySize(h), 128u);
    EXPECT_EQ(RTTraceBufGetEntryCount(h), 4u);
    EXPECT_EQ(((uintptr_t)h + h->offVolatile) & 63, 0u);
    EXPECT_EQ(h->fFlags, RTTRACEBUF_FLAGS_FREE_ME);
    EXPECT_EQ(RTTraceBufRelease(h), 0u);

    ASSERT_EQ(RTTraceBufCreate(&h, 0, 0, RTTRACEBUF_FLAGS_DISABLED), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufGetEntrySize(h), 256u);
    EXPECT_EQ(RTTraceBufGetEntryCount(h), 256u);
    // Enable and disable return whether the buffer was enabled before the call, so false here
    // confirms that the creation flag took effect.
    EXPECT_FALSE(RTTraceBufDisable(h));
    EXPECT_EQ(RTTraceBufRelease(h), 0u);

    /* A created buffer gives its block back at the last release (seen in the heap's mapped bytes). */
    size_t const cbBefore = mallinfo2().hblkhd;
    // 4096 entries of 1024 bytes make just over 4 MiB, a size glibc's malloc normally maps on its
    // own; hblkhd counts such mappings, so the release is visible there.
    ASSERT_EQ(RTTraceBufCreate(&h, 4096, 1024, 0), VINF_SUCCESS);
    size_t const cbWhile = mallinfo2().hblkhd;
    EXPECT_EQ(RTTraceBufRetain(h), 2u);
    EXPECT_EQ(RTTraceBufRelease(h), 1u);
    EXPECT_EQ(mallinfo2().hblkhd, cbWhile);
    EXPECT_EQ(RTTraceBufRelease(h), 0u);
    if (cbWhile > cbBefore)             /* not when another allocator stands in for the heap */
    {
        EXPECT_EQ(mallinfo2().hblkhd, cbBefore);
    }
}

TEST(TraceBufRefs, RetainReleaseAndTheDeadMagic)
{
    Block Blk(8192);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 0, 0, 0, Blk.get(), &cb), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufRetain(h), 2u);
    EXPECT_EQ(RTTraceBufRelease(h), 1u);
    // Releasing the nil handle returns 0, as a last release does, whereas retaining it is an
    // error. The default handle is refused by both: references are counted on real handles.
    EXPECT_EQ(RTTraceBufRelease(NIL_RTTRACEBUF), 0u);
    EXPECT_EQ(RTTraceBufRelease(RTTRACEBUF_DEFAULT), UINT32_MAX);
    EXPECT_EQ(RTTraceBufRetain(RTTRACEBUF_DEFAULT), UINT32_MAX);
    EXPECT_EQ(RTTraceBufRetain(NIL_RTTRACEBUF), UINT32_MAX);
    EXPECT_EQ(RTTraceBufGetEntrySize(RTTRACEBUF_DEFAULT), 0u);
    EXPECT_EQ(RTTraceBufGetEntryCount(NIL_RTTRACEBUF), 0u);

    /* The reference limit: an append at 1,048,575 references is refused and changes nothing. */
    volatilePart(h)->cRefs = 1048575;
    EXPECT_EQ(RTTraceBufAddMsg(h, "x"), VERR_INVALID_HANDLE);
    EXPECT_EQ(volatilePart(h)->cRefs, 1048575u);
    EXPECT_EQ(volatilePart(h)->iEntry, 0u);
    volatilePart(h)->cRefs = 1048574;
    EXPECT_EQ(RTTraceBufAddMsg(h, "x"), VINF_SUCCESS);
    EXPECT_EQ(volatilePart(h)->cRefs, 1048574u);
    /* Made the default at the limit: refused, and the reference it took is given back. */
    volatilePart(h)->cRefs = 1048575;
    EXPECT_EQ(RTTraceSetDefaultBuf(h), VERR_INVALID_HANDLE);
    EXPECT_EQ(volatilePart(h)->cRefs, 1048575u);
    EXPECT_EQ(RTTraceGetDefaultBuf(), NIL_RTTRACEBUF);
    // Puts back the true count, so that the release below is the last one.
    volatilePart(h)->cRefs = 1;

    EXPECT_EQ(RTTraceBufRelease(h), 0u);
    // Reading the header after the last release works because the Block owns the memory; a created
    // buffer would be gone by now. The dead magic marks the handle as stale for the calls below.
    EXPECT_EQ(h->u32Magic, RTTRACEBUF_MAGIC_DEAD);
    EXPECT_EQ(RTTraceBufAddMsg(h, "x"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTraceBufRetain(h), UINT32_MAX);
    EXPECT_EQ(RTTraceBufRelease(h), UINT32_MAX);
    EXPECT_FALSE(RTTraceBufEnable(h));

    /* A volatile offset of 128 or more is not a buffer. */
    cb = Blk.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 0, 0, 0, Blk.get(), &cb), VINF_SUCCESS);
    // The block was carved anew, so magic and count are good again and the offset alone causes the
    // refusals.
    h->offVolatile = 128;
    EXPECT_EQ(RTTraceBufAddMsg(h, "x"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTraceBufRetain(h), UINT32_MAX);
    EXPECT_EQ(RTTraceBufGetEntrySize(h), 0u);
}

TEST(TraceBufAdd, EveryFormAndItsTextRoom)
{
    Block Blk(64 * 16 + 128);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 16, 64, 0, Blk.get(), &cb), VINF_SUCCESS);

    std::string const str60(60, 'a');
    uint64_t const u64Before = RTTimeNanoTS();
    EXPECT_EQ(RTTraceBufAddMsg(h, str60.c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufAddMsgEx(h, "abcdefgh", 3), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufAddMsgF(h, "n=%u s=%s", 42u, "x"), VINF_SUCCESS);
    // Just the file name after the last separator is stored; '/', '\\' and ':' all count as
    // separators, as the next calls show. The function name does not appear in the text.
    EXPECT_EQ(RTTraceBufAddPos(h, "/src/dir/file.cpp", 17, "func"), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufAddPosMsg(h, "C:\\src\\win.cpp", 5, "func", "hello"), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufAddPosMsgEx(h, "D:drive.cpp", 6, "func", "hello", 2), VINF_SUCCESS);
    EXPECT_EQ(RTTraceBufAddPosMsgF(h, "a/b.c", 7, "func", "%d-%d", 1, 2), VINF_SUCCESS);
    // The 60-character file name alone overfills the 50-character room, so line number and message
    // are cut off.
    EXPECT_EQ(RTTraceBufAddPosMsg(h, ("/" + std::string(60, 'f')).c_str(), 1, "func", "lost"), VINF_SUCCESS);
    uint64_t const u64After = RTTimeNanoTS();

    std::vector<Seen> const vec = entriesOf(h);
    std::vector<std::string> const aExpected =
    {
        std::string(50, 'a'), "abc", "n=42 s=x", "file.cpp(17): ", "win.cpp(5): hello", "drive.cpp(6): he",
        "b.c(7): 1-2", std::string(50, 'f'),
    };
    ASSERT_EQ(vec.size(), aExpected.size());
    for (size_t i = 0; i < vec.size(); i++)
    {
        EXPECT_EQ(vec[i].strMsg, aExpected[i]) << i;
        EXPECT_EQ(vec[i].iEntry, vec.size() - 1 - i);
        EXPECT_GE(vec[i].NanoTS, u64Before);
        EXPECT_LE(vec[i].NanoTS, u64After);
    }
    /* The text ends at byte 61; byte 63, the last, is never written. */
    EXPECT_EQ(((char *)entryAt(h, 0))[63], '\0');
    // The 50 characters end at byte 61, so the text starts at byte 12, behind the stamp and the
    // processor id; byte 62 holds the terminator.
    EXPECT_EQ(((char *)entryAt(h, 0))[61], 'a');
}

TEST(TraceBufAdd, WrapNewestFirstAndCallbackStop)
{
    Block Blk(8192);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 8, 64, 0, Blk.get(), &cb), VINF_SUCCESS);
    // The ninth append wraps into slot 0 and overwrites "m0", leaving "m1" to "m8".
    for (unsigned i = 0; i < 9; i++)
        ASSERT_EQ(RTTraceBufAddMsgF(h, "m%u", i), VINF_SUCCESS);

    std::vector<Seen> vec = entriesOf(h);
    ASSERT_EQ(vec.size(), 8u);
    for (unsigned i = 0; i < 8; i++)
    {
        EXPECT_EQ(vec[i].strMsg, "m" + std::to_string(i + 1));
        EXPECT_EQ(vec[i].iEntry, 7 - i);
    }
    EXPECT_EQ(entriesOf(h).back().iEntry, 0u);

    /* A callback's status ends the walk and is returned. */
    struct Stop
    {
        static int cb(RTTRACEBUF, uint32_t, uint64_t, uint32_t, const char *, void *pvUser)
        {
            // Counts its calls through pvUser and fails the third. A count of 3 afterwards shows
            // that the remaining five entries were not visited.
            return ++*(int *)pvUser == 3 ? VERR_CANCELLED : VINF_SUCCESS;
        }
    };
    int cCalls = 0;
    EXPECT_EQ(RTTraceBufEnumEntries(h, Stop::cb, &cCalls), VERR_CANCELLED);
    EXPECT_EQ(cCalls, 3);
}

TEST(TraceBufAdd, SlotIsTheEntryNumberModuloTheCount)
{
    /* Counts that are and are not powers of two: entry number n lands in slot n % count. */
    for (uint32_t cEntries : { 4u, 5u, 7u, 16u })
    {
        SCOPED_TRACE(cEntries);
        Block Blk(8192);
        RTTRACEBUF h = NIL_RTTRACEBUF;
        size_t cb = Blk.size();
        ASSERT_EQ(RTTraceBufCarve(&h, cEntries, 64, 0, Blk.get(), &cb), VINF_SUCCESS);
        ASSERT_EQ(RTTraceBufGetEntryCount(h), cEntries);
        // Two full laps plus three. For a count of 4 that is 11 appends: "t7" to "t10" survive, in
        // slots 3, 0, 1 and 2.
        unsigned const cAdds = cEntries * 2 + 3;
        for (unsigned i = 0; i < cAdds; i++)
            ASSERT_EQ(RTTraceBufAddMsg(h, ("t" + std::to_string(i)).c_str()), VINF_SUCCESS);
        for (unsigned i = cAdds - cEntries; i < cAdds; i++)
            EXPECT_STREQ(entryAt(h, i % cEntries)->szMsg, ("t" + std::to_string(i)).c_str());
        std::vector<Seen> vec = entriesOf(h);
        ASSERT_EQ(vec.size(), cEntries);
        EXPECT_EQ(vec.front().strMsg, "t" + std::to_string(cAdds - cEntries));
        EXPECT_EQ(vec.back().strMsg, "t" + std::to_string(cAdds - 1));
    }
}

TEST(TraceBufAdd, ProcessorIsTheInitialApicId)
{
    cpu_set_t SetOld;
    // Saved to be restored at the end, since the pinning would otherwise carry over to tests that
    // run later on this thread.
    ASSERT_EQ(sched_getaffinity(0, sizeof(SetOld), &SetOld), 0);
    Block Blk(8192);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 0, 0, 0, Blk.get(), &cb), VINF_SUCCESS);

    unsigned cTried = 0;
    for (int iCpu = 0; iCpu < CPU_SETSIZE && cTried < 4; iCpu++)
    {
        // Pinning to a processor outside the thread's own set could fail, so just the allowed ones
        // are tried, four at most.
        if (!CPU_ISSET(iCpu, &SetOld))
            continue;
        cpu_set_t SetOne;
        CPU_ZERO(&SetOne);
        CPU_SET(iCpu, &SetOne);
        ASSERT_EQ(sched_setaffinity(0, sizeof(SetOne), &SetOne), 0);
        // Read after pinning, so it is the id of the processor the appends below run on.
        uint32_t const idApic = initialApicId();
        for (unsigned i = 0; i < 2; i++)  /* the first fills the processor's slot, the second reads it */
            ASSERT_EQ(RTTraceBufAddMsgF(h, "cpu%d", iCpu), VINF_SUCCESS);
        std::vector<Seen> vec = entriesOf(h);
        EXPECT_EQ(vec.back().idCpu, idApic) << iCpu;
        EXPECT_EQ(vec[vec.size() - 2].idCpu, idApic) << iCpu;
        cTried++;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(SetOld), &SetOld), 0);
}

TEST(TraceBufAdd, DisabledBufferAcceptsAndDrops)
{
    Block Blk(8192);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    ASSERT_EQ(RTTraceBufCarve(&h, 0, 0, RTTRACEBUF_FLAGS_DISABLED, Blk.get(), &cb), VINF_SUCCESS);
    // The caller gets success even though nothing is stored; the entry number staying 0 shows that
    // no slot was claimed either.
    EXPECT_EQ(RTTraceBufAddMsg(h, "dropped"), VINF_SUCCESS);
    EXPECT_TRUE(entriesOf(h).empty());
    EXPECT_EQ(volatilePart(h)->iEntry, 0u);
    EXPECT_FALSE(RTTraceBufEnable(h));
    EXPECT_TRUE(RTTraceBufEnable(h));
    EXPECT_EQ(RTTraceBufAddMsg(h, "kept"), VINF_SUCCESS);
    EXPECT_TRUE(RTTraceBufDisable(h));
    EXPECT_FALSE(RTTraceBufDisable(h));
    EXPECT_EQ(RTTraceBufAddMsg(h, "dropped"), VINF_SUCCESS);
    ASSERT_EQ(entriesOf(h).size(), 1u);
    EXPECT_EQ(entriesOf(h)[0].strMsg, "kept");
}

TEST(TraceBufDefault, HandleMinusTwo)
{
    ASSERT_EQ(RTTraceGetDefaultBuf(), NIL_RTTRACEBUF);
    va_list vaDummy{};
    RT_NOREF(vaDummy);
    // Without a default buffer each append form, the enumeration and both dumps answer
    // VERR_NOT_FOUND; a nil handle gives VERR_INVALID_HANDLE instead. The null user pointer does
    // no harm here because collect is not reached.
    EXPECT_EQ(RTTraceBufAddMsg(RTTRACEBUF_DEFAULT, "x"), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufAddMsgEx(RTTRACEBUF_DEFAULT, "x", 1), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufAddMsgF(RTTRACEBUF_DEFAULT, "%s", "x"), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufAddPos(RTTRACEBUF_DEFAULT, "f", 1, "g"), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufAddPosMsg(RTTRACEBUF_DEFAULT, "f", 1, "g", "x"), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufAddPosMsgEx(RTTRACEBUF_DEFAULT, "f", 1, "g", "x", 1), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufAddPosMsgF(RTTRACEBUF_DEFAULT, "f", 1, "g", "%s", "x"), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufEnumEntries(RTTRACEBUF_DEFAULT, collect, NULL), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufDumpToLog(RTTRACEBUF_DEFAULT), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufDumpToAssert(RTTRACEBUF_DEFAULT), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufAddMsg(NIL_RTTRACEBUF, "x"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTraceBufEnumEntries(NIL_RTTRACEBUF, collect, NULL), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTraceSetDefaultBuf((RTTRACEBUF)&vaDummy), VERR_INVALID_HANDLE);

    RTTRACEBUF hA = NIL_RTTRACEBUF, hB = NIL_RTTRACEBUF;
    ASSERT_EQ(RTTraceBufCreate(&hA, 0, 0, 0), VINF_SUCCESS);
    ASSERT_EQ(RTTraceBufCreate(&hB, 0, 0, 0), VINF_SUCCESS);
    EXPECT_EQ(RTTraceSetDefaultBuf(hA), VINF_SUCCESS);
    EXPECT_EQ(RTTraceGetDefaultBuf(), hA);
    EXPECT_EQ(volatilePart(hA)->cRefs, 2u);
    EXPECT_EQ(RTTraceBufAddMsg(RTTRACEBUF_DEFAULT, "to A"), VINF_SUCCESS);
    EXPECT_EQ(entriesOf(hA).at(0).strMsg, "to A");
    EXPECT_EQ(RTTraceBufGetEntrySize(RTTRACEBUF_DEFAULT), 0u);

    /* Setting the same buffer again keeps one reference for the default. */
    EXPECT_EQ(RTTraceSetDefaultBuf(hA), VINF_SUCCESS);
    EXPECT_EQ(volatilePart(hA)->cRefs, 2u);

    /* A swap waits for appenders of the old buffer, then drops its reference. */
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTTraceSetDefaultBuf(hB), VINF_SUCCESS);
    // The wait for appenders takes at least 33 ms, so replacing one default buffer by another is a
    // slow call.
    EXPECT_GE(RTTimeMilliTS() - msStart, 33u);
    EXPECT_EQ(volatilePart(hA)->cRefs, 1u);
    EXPECT_EQ(RTTraceBufAddMsg(RTTRACEBUF_DEFAULT, "to B"), VINF_SUCCESS);
    EXPECT_EQ(entriesOf(hB).at(0).strMsg, "to B");
    EXPECT_EQ(entriesOf(hA).size(), 1u);

    EXPECT_EQ(RTTraceSetDefaultBuf(NIL_RTTRACEBUF), VINF_SUCCESS);
    EXPECT_EQ(RTTraceGetDefaultBuf(), NIL_RTTRACEBUF);
    EXPECT_EQ(RTTraceBufAddMsg(RTTRACEBUF_DEFAULT, "x"), VERR_NOT_FOUND);
    EXPECT_EQ(RTTraceBufRelease(hA), 0u);
    EXPECT_EQ(RTTraceBufRelease(hB), 0u);
}

TEST(TraceBufAdd, ThreadsClaimEverySlotOnce)
{
    unsigned const cThreads = 8, cPerThread = 20000;
    RTTRACEBUF h = NIL_RTTRACEBUF;
    // 160000 entries for 160000 appends: nothing wraps, so each message must still be there at the
    // end.
    ASSERT_EQ(RTTraceBufCreate(&h, cThreads * cPerThread, 64, 0), VINF_SUCCESS);
    std::vector<std::thread> vecThreads;
    // The handle and t are captured by value; t has to be, because the loop changes it while
    // threads are running.
    for (unsigned t = 0; t < cThreads; t++)
        vecThreads.emplace_back([h, t]()
        {
            for (unsigned i = 0; i < cPerThread; i++)
                RTTraceBufAddMsgF(h, "%u:%u", t, i);
        });
    for (std::thread &thr : vecThreads)
        thr.join();

    EXPECT_EQ(volatilePart(h)->iEntry, cThreads * cPerThread);
    std::vector<Seen> const vec = entriesOf(h);
    ASSERT_EQ(vec.size(), (size_t)cThreads * cPerThread);
    std::set<std::string> setSeen;
    for (Seen const &s : vec)
        setSeen.insert(s.strMsg);
    // The set drops duplicates, so its full size means that no two entries hold the same text and
    // no message was lost.
    EXPECT_EQ(setSeen.size(), (size_t)cThreads * cPerThread);
    EXPECT_EQ(setSeen.count("7:19999"), 1u);
    EXPECT_EQ(volatilePart(h)->cRefs, 1u);
    EXPECT_EQ(RTTraceBufRelease(h), 0u);
}

TEST(TraceBufDump, ToLogAndToAssertByteForByte)
{
    Block Blk(8192);
    RTTRACEBUF h = NIL_RTTRACEBUF;
    size_t cb = Blk.size();
    // Four slots for three messages: the unused slot must not show up in the dumps.
    ASSERT_EQ(RTTraceBufCarve(&h, 4, 64, 0, Blk.get(), &cb), VINF_SUCCESS);
    ASSERT_EQ(RTTraceBufAddMsg(h, "first"), VINF_SUCCESS);
    ASSERT_EQ(RTTraceBufAddMsg(h, "second"), VINF_SUCCESS);
    ASSERT_EQ(RTTraceBufAddMsg(h, "third"), VINF_SUCCESS);
    /* Fixed stamps and processors, so the texts are known. */
    entryAt(h, 0)->NanoTS = UINT64_C(1234567890123); entryAt(h, 0)->idCpu = 0x1f;
    entryAt(h, 1)->NanoTS = UINT64_C(999);           entryAt(h, 1)->idCpu = 3;
    // The id prints in hexadecimal with at least two digits, 3 as "03" and 0x100 as "100"; stamps
    // are grouped in threes by spaces, 1000 as "1 000".
    entryAt(h, 2)->NanoTS = UINT64_C(1000);          entryAt(h, 2)->idCpu = 0x100;

    /* The debug log: a logger without prefixes writing to a file, installed as the default. */
    char szDir[] = "/tmp/tracebuf-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const strFile = std::string(szDir) + "/dump.log";
    PRTLOGGER pLogger = NULL;
    ASSERT_EQ(RTLogCreate(&pLogger, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE, "%s", strFile.c_str()), VINF_SUCCESS);
    PRTLOGGER pOld = RTLogSetDefaultInstance(pLogger);
    EXPECT_EQ(RTTraceBufDumpToLog(h), VINF_SUCCESS);
    RTLogFlush(pLogger);
    // The old default goes back in before the logger is destroyed, so nothing can log through a
    // dead one.
    RTLogSetDefaultInstance(pOld);
    EXPECT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);
    std::ifstream In(strFile, std::ios::binary);
    std::stringstream ss;
    ss << In.rdbuf();
    // The log dump pads the entry number to four digits; the assertion text below has the bare
    // number.
    EXPECT_EQ(ss.str(), "0002/1 234 567 890 123/1f: first\n"
                        "0001/999/03: second\n"
                        "0000/1 000/100: third\n");
    unlink(strFile.c_str());
    rmdir(szDir);

    /* The assertion text gets the entries appended. */
    bool const fQuiet = RTAssertSetQuiet(true);
    // Gives the assertion text a known start; finding "head" in front of the entries shows that
    // the dump appends and does not replace.
    RTAssertMsg2Weak("head\n");
    EXPECT_EQ(RTTraceBufDumpToAssert(h), VINF_SUCCESS);
    RTAssertSetQuiet(fQuiet);
    EXPECT_STREQ(g_szRTAssertMsg2, "head\n"
                                   "2/1 234 567 890 123/1f: first\n"
                                   "1/999/03: second\n"
                                   "0/1 000/100: third\n");
}
