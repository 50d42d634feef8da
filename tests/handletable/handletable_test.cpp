/*
 * Handle tables: handle values and their reuse order, creation and argument
 * errors, null objects, context keys, the retain and delete callbacks, the
 * inline and growing level-1 arrays, and concurrent use of a locked table.
 */
#include <nelk/err.h>
#include <nelk/handletable.h>

#include "common/misc/handletable-internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

/** A fake, well-aligned object pointer for index @a i. */
static void *fakeObj(uintptr_t i)
{
    // Consecutive indexes give addresses 8 bytes apart, so index 1 is 0x100008 and the low three
    // bits stay clear. These tests compare the pointers by value and never read through them, so
    // no memory has to exist there.
    return (void *)(uintptr_t)(0x100000 + i * 8);
}

// Fills a default table completely, then checks both ends of its range and the reuse of one freed
// value. Handles start at 1, so the handle for object index i is i + 1.
TEST(HandleTable, DefaultTableHandsOutValuesInOrderUntilFull)
{
    RTHANDLETABLE hTable = NIL_RTHANDLETABLE;
    ASSERT_EQ(RTHandleTableCreate(&hTable), VINF_SUCCESS);
    ASSERT_NE(hTable, NIL_RTHANDLETABLE);
    EXPECT_NE(hTable->hSpinlock, NIL_RTSPINLOCK);
    // 65536 entries are 32 pages of 2048.
    EXPECT_EQ(hTable->cMax, 65536U);

    for (uint32_t i = 0; i < 65536; i++)
    {
        uint32_t h = 0;
        ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(i), &h), VINF_SUCCESS) << i;
        ASSERT_EQ(h, i + 1);
    }
    // The odd start value shows that a full table does write the output, unlike a refused object,
    // which leaves it alone.
    uint32_t h = 1234;
    EXPECT_EQ(RTHandleTableAlloc(hTable, fakeObj(0), &h), VERR_NO_MORE_HANDLES);
    EXPECT_EQ(h, 0U); /* base - 1 */

    // The valid range is 1 to 65536 inclusive. The next four lookups take the first value, the
    // last value and the neighbour just outside each end.
    EXPECT_EQ(RTHandleTableLookup(hTable, 1), fakeObj(0));
    EXPECT_EQ(RTHandleTableLookup(hTable, 65536), fakeObj(65535));
    EXPECT_EQ(RTHandleTableLookup(hTable, 0), nullptr);
    EXPECT_EQ(RTHandleTableLookup(hTable, 65537), nullptr);

    /* A freed value comes back once the table is full. */
    EXPECT_EQ(RTHandleTableFree(hTable, 777), fakeObj(776));
    EXPECT_EQ(RTHandleTableLookup(hTable, 777), nullptr);
    // A second free of the same value finds a free entry and returns null, so the value is not
    // queued twice.
    EXPECT_EQ(RTHandleTableFree(hTable, 777), nullptr);
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(1), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 777U);
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
}

// Free entries form a first-in, first-out queue: allocation takes from the front and a freed entry
// joins the back. A released value therefore stays out of use until the entries already waiting
// have been handed out.
TEST(HandleTable, FreedValuesQueueBehindFreeEntries)
{
    RTHANDLETABLE hTable;
    ASSERT_EQ(RTHandleTableCreate(&hTable), VINF_SUCCESS);
    uint32_t h;
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(1), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 1U);
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(2), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 2U);
    EXPECT_EQ(RTHandleTableFree(hTable, 1), fakeObj(1));
    EXPECT_EQ(RTHandleTableFree(hTable, 2), fakeObj(2));

    /* The rest of the first page (3..2048) comes first, then 1 and 2 in the order freed. */
    for (uint32_t uExpect = 3; uExpect <= 2048; uExpect++)
    {
        ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(uExpect), &h), VINF_SUCCESS);
        ASSERT_EQ(h, uExpect);
    }
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(0), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 1U);
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(0), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 2U);
    /* Then a second page. */
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(0), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 2049U);
    // cCur counts the entries that exist in created pages, here 2 * 2048. cCurAllocated counts
    // those in use, here the full first page plus one, 2049.
    EXPECT_EQ(hTable->cCur, 4096U);
    EXPECT_EQ(hTable->cCurAllocated, 2049U);
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
}

TEST(HandleTable, CreateArguments)
{
    // Its address only serves as a non-nil start value for the output handle, so that a failing
    // create can be seen to overwrite it with nil.
    static int s_iDummy;
    struct
    {
        uint32_t fFlags;
        uint32_t uBase;
        uint32_t cMax;
        int      rc;
        // The maximum rounded up to whole pages of 2048, so 2049 becomes 4096. Above 0xfffff800
        // rounding up would need 2^32, which 32 bits cannot hold, so the result is capped there.
        // Failing rows hold 0, which is not checked.
        uint32_t cMaxRounded;
    } const s_aTests[] =
    {
        { 0,          1,          0xfffe,     VINF_SUCCESS,           65536 },
        { 1,          0,          1,          VINF_SUCCESS,           2048 },
        { 2,          0,          2048,       VINF_SUCCESS,           2048 },
        { 3,          0,          2049,       VINF_SUCCESS,           4096 },
        { 4,          0,          100,        VINF_SUCCESS,           2048 },
        { 5,          0,          100,        VINF_SUCCESS,           2048 },
        { 8,          0,          100,        VERR_INVALID_PARAMETER, 0 },
        { 0x80000000, 0,          100,        VERR_INVALID_PARAMETER, 0 },
        { 6,          0,          100,        VERR_INVALID_PARAMETER, 0 },
        { 7,          0,          100,        VERR_INVALID_PARAMETER, 0 },
        { 0,          0,          0,          VERR_INVALID_PARAMETER, 0 },
        { 0,          0xfffffff0, 0x20,       VERR_INVALID_PARAMETER, 0 },
        { 0,          0xfffffff0, 0x10,       VERR_INVALID_PARAMETER, 0 },
        { 0,          0xfffffff0, 0x0f,       VINF_SUCCESS,           2048 },
        { 0,          0,          0xfffff7ff, VINF_SUCCESS,           0xfffff800 },
        { 0,          0,          0xfffff801, VINF_SUCCESS,           0xfffff800 },
        { 0,          0,          0xffffffff, VINF_SUCCESS,           0xfffff800 },
        { 0,          1,          0xffffffff, VERR_INVALID_PARAMETER, 0 },
    };
    // Bit 0 of the flags selects context keys, and 2 and 4 are two ways of locking that exclude
    // each other, so 6 and 7 fail, as do the higher bits tried. Base plus unrounded maximum must
    // stay below 2^32: 0xfffffff0 + 0x0f just fits, while adding 0x10 does not.
    for (auto const &t : s_aTests)
    {
        RTHANDLETABLE hTable = (RTHANDLETABLE)&s_iDummy;
        EXPECT_EQ(RTHandleTableCreateEx(&hTable, t.fFlags, t.uBase, t.cMax, nullptr, nullptr), t.rc)
            << std::hex << t.fFlags << " " << t.uBase << " " << t.cMax;
        if (RT_SUCCESS(t.rc))
        {
            ASSERT_NE(hTable, NIL_RTHANDLETABLE);
            EXPECT_EQ(hTable->cMax, t.cMaxRounded);
            EXPECT_EQ(hTable->uBase, t.uBase);
            // Mask 6 covers both locking flags. The spinlock exists if either is set, and a table
            // made with flags 0 or 1 has none, so its callers must serialise access themselves.
            EXPECT_EQ(hTable->hSpinlock != NIL_RTSPINLOCK, (t.fFlags & 6) != 0);
            EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
        }
        else
            EXPECT_EQ(hTable, NIL_RTHANDLETABLE);
    }

    EXPECT_EQ(RTHandleTableCreateEx(nullptr, 0, 0, 100, nullptr, nullptr), VERR_INVALID_POINTER);
    // A small non-null address fails the pointer check in the same way as null, before anything is
    // stored through it.
    EXPECT_EQ(RTHandleTableCreateEx((PRTHANDLETABLE)(uintptr_t)16, 0, 0, 100, nullptr, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTHandleTableCreate(nullptr), VERR_INVALID_POINTER);
    // Set to non-nil again, because a bad retain callback must also leave the output nil.
    RTHANDLETABLE hTable = (RTHANDLETABLE)&s_iDummy;
    EXPECT_EQ(RTHandleTableCreateEx(&hTable, 0, 0, 100, (PFNRTHANDLETABLERETAIN)(uintptr_t)0x10, nullptr),
              VERR_INVALID_POINTER);
    EXPECT_EQ(hTable, NIL_RTHANDLETABLE);
}

// A handle value is the base plus the entry index. The first table starts close to the top of the
// 32-bit range and the second at 1000, which leaves room for wrong values on both sides.
TEST(HandleTable, HandleValuesFromTheBase)
{
    RTHANDLETABLE hTable;
    ASSERT_EQ(RTHandleTableCreateEx(&hTable, 0, 0xfffffff0, 0x0f, nullptr, nullptr), VINF_SUCCESS);
    uint32_t h;
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(1), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 0xfffffff0U);
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(2), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 0xfffffff1U);
    EXPECT_EQ(RTHandleTableLookup(hTable, 0xfffffff1), fakeObj(2));
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);

    ASSERT_EQ(RTHandleTableCreateEx(&hTable, 2, 1000, 5000, nullptr, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(3), &h), VINF_SUCCESS);
    EXPECT_EQ(h, 1000U);
    // The maximum of 5000 rounds to 6144, so the range is 1000 to 7143. 0 and 999 lie below it,
    // 1000 + 6144 is one past its end, and the two values between are in range but belong to pages
    // that have not been created, since one allocation creates one page.
    uint32_t const s_auBad[] = { 0, 999, 1000 + 2048, 1000 + 4096, 1000 + 6144, 0xffffffff };
    for (uint32_t uBad : s_auBad)
    {
        EXPECT_EQ(RTHandleTableLookup(hTable, uBad), nullptr) << uBad;
        EXPECT_EQ(RTHandleTableFree(hTable, uBad), nullptr) << uBad;
    }
    EXPECT_EQ(RTHandleTableLookup(hTable, 1001), nullptr); /* exists but free */
    EXPECT_EQ(RTHandleTableFree(hTable, 1001), nullptr);
    EXPECT_EQ(RTHandleTableLookup(hTable, 1000), fakeObj(3));
    // None of the refused frees changed the count of entries in use.
    EXPECT_EQ(hTable->cCurAllocated, 1U);
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
}

// Checks what each function answers when the object, the output pointer, the table or the kind of
// table is wrong, and that the tables still work afterwards.
TEST(HandleTable, BadArgumentsAndWrongKind)
{
    // Flags 2 and 3 differ only in the context bit, so both tables are locked and only hCtx takes
    // the functions ending in WithCtx.
    RTHANDLETABLE hSimple, hCtx;
    ASSERT_EQ(RTHandleTableCreateEx(&hSimple, 2, 1, 100, nullptr, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTHandleTableCreateEx(&hCtx, 3, 1, 100, nullptr, nullptr), VINF_SUCCESS);
    uint32_t h = 42;

    /* Objects with both low bits set cannot be stored; one low bit is fine. */
    EXPECT_EQ(RTHandleTableAlloc(hSimple, (void *)(uintptr_t)0x100003, &h), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHandleTableAllocWithCtx(hCtx, (void *)(uintptr_t)0x100007, fakeObj(0), &h), VERR_INVALID_PARAMETER);
    // A refused object leaves the output as it was.
    EXPECT_EQ(h, 42U);
    // This object takes handle 1 and stays there to the end of the test, where later lookups use
    // it to show that failed calls did no damage.
    ASSERT_EQ(RTHandleTableAlloc(hSimple, (void *)(uintptr_t)0x100001, &h), VINF_SUCCESS);
    EXPECT_EQ(RTHandleTableLookup(hSimple, h), (void *)(uintptr_t)0x100001);
    ASSERT_EQ(RTHandleTableAlloc(hSimple, (void *)(uintptr_t)0x100002, &h), VINF_SUCCESS);
    EXPECT_EQ(RTHandleTableFree(hSimple, h), (void *)(uintptr_t)0x100002);

    EXPECT_EQ(RTHandleTableAlloc(hSimple, fakeObj(0), nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTHandleTableAllocWithCtx(hCtx, fakeObj(0), nullptr, (uint32_t *)(uintptr_t)8), VERR_INVALID_POINTER);

    /* Bad and nil tables. */
    RTHANDLETABLE const s_ahBad[] = { NIL_RTHANDLETABLE, (RTHANDLETABLE)(uintptr_t)0x800, (RTHANDLETABLE)(uintptr_t)-16 };
    // The three values are nil, an address near zero and an address near the top of the address
    // space. Allocation can report VERR_INVALID_HANDLE, but lookup and free return a pointer, so
    // null is their only sign of failure.
    for (RTHANDLETABLE hBad : s_ahBad)
    {
        EXPECT_EQ(RTHandleTableAlloc(hBad, fakeObj(0), &h), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHandleTableAllocWithCtx(hBad, fakeObj(0), nullptr, &h), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHandleTableLookup(hBad, 1), nullptr);
        EXPECT_EQ(RTHandleTableFree(hBad, 1), nullptr);
        EXPECT_EQ(RTHandleTableLookupWithCtx(hBad, 1, nullptr), nullptr);
        EXPECT_EQ(RTHandleTableFreeWithCtx(hBad, 1, nullptr), nullptr);
    }
    EXPECT_EQ(RTHandleTableDestroy((RTHANDLETABLE)(uintptr_t)0x800, nullptr, nullptr), VERR_INVALID_HANDLE);
    // Nil counts as nothing to destroy and succeeds, so cleanup code may pass a handle that was
    // never filled in.
    EXPECT_EQ(RTHandleTableDestroy(NIL_RTHANDLETABLE, nullptr, nullptr), VINF_SUCCESS);
    // This memory is readable, so the address passes and only the magic value can give the table
    // away. A table marked dead is refused for allocation and for destruction.
    struct RTHANDLETABLEINT Fake = {};
    Fake.u32Magic = RTHANDLETABLE_MAGIC_DEAD;
    EXPECT_EQ(RTHandleTableAlloc(&Fake, fakeObj(0), &h), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTHandleTableDestroy(&Fake, nullptr, nullptr), VERR_INVALID_HANDLE);

    /* Each kind of table serves only its own functions. */
    ASSERT_EQ(RTHandleTableAllocWithCtx(hCtx, fakeObj(5), fakeObj(6), &h), VINF_SUCCESS);
    EXPECT_EQ(RTHandleTableAlloc(hCtx, fakeObj(0), &h), VERR_INVALID_FUNCTION);
    EXPECT_EQ(RTHandleTableLookup(hCtx, 1), nullptr);
    EXPECT_EQ(RTHandleTableFree(hCtx, 1), nullptr);
    // Handle 1 is found with its context although two allocations on this table failed earlier, so
    // a failed allocation uses up no entry.
    EXPECT_EQ(RTHandleTableLookupWithCtx(hCtx, 1, fakeObj(6)), fakeObj(5));
    EXPECT_EQ(RTHandleTableAllocWithCtx(hSimple, fakeObj(0), nullptr, &h), VERR_INVALID_FUNCTION);
    EXPECT_EQ(RTHandleTableLookupWithCtx(hSimple, 1, nullptr), nullptr);
    EXPECT_EQ(RTHandleTableFreeWithCtx(hSimple, 1, nullptr), nullptr);
    EXPECT_EQ(RTHandleTableLookup(hSimple, 1), (void *)(uintptr_t)0x100001);

    /* A bad delete callback leaves the table alive. */
    EXPECT_EQ(RTHandleTableDestroy(hSimple, (PFNRTHANDLETABLEDELETE)(uintptr_t)0x20, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTHandleTableLookup(hSimple, 1), (void *)(uintptr_t)0x100001);
    EXPECT_EQ(RTHandleTableDestroy(hSimple, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTHandleTableDestroy(hCtx, nullptr, nullptr), VINF_SUCCESS);
}

// A null object can be stored, but lookup then returns the same null as for a missing handle, and
// free cannot release the entry. It stays in use until the table is destroyed, which is why the
// next handle is 2.
TEST(HandleTable, NullObjectStaysAllocated)
{
    RTHANDLETABLE hTable;
    ASSERT_EQ(RTHandleTableCreate(&hTable), VINF_SUCCESS);
    uint32_t hNull, hNext;
    ASSERT_EQ(RTHandleTableAlloc(hTable, nullptr, &hNull), VINF_SUCCESS);
    EXPECT_EQ(hNull, 1U);
    EXPECT_EQ(RTHandleTableLookup(hTable, hNull), nullptr);
    EXPECT_EQ(RTHandleTableFree(hTable, hNull), nullptr);
    EXPECT_EQ(hTable->cCurAllocated, 1U);
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(1), &hNext), VINF_SUCCESS);
    EXPECT_EQ(hNext, 2U);
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
}

// The context acts as a key that has to match exactly in lookup and free. Null is an ordinary key,
// not a wildcard: it finds h2 but not h1.
TEST(HandleTable, ContextKeys)
{
    RTHANDLETABLE hTable;
    ASSERT_EQ(RTHandleTableCreateEx(&hTable, 1, 0x10000, 4096, nullptr, nullptr), VINF_SUCCESS);
    uint32_t h1, h2, h3;
    ASSERT_EQ(RTHandleTableAllocWithCtx(hTable, fakeObj(1), fakeObj(101), &h1), VINF_SUCCESS);
    ASSERT_EQ(RTHandleTableAllocWithCtx(hTable, fakeObj(2), nullptr, &h2), VINF_SUCCESS);
    // The word that marks free entries is accepted as a caller's context too, so the context alone
    // cannot tell whether an entry is in use.
    ASSERT_EQ(RTHandleTableAllocWithCtx(hTable, fakeObj(3), (void *)RTHT_CTX_FREE, &h3), VINF_SUCCESS);
    EXPECT_EQ(h1, 0x10000U);
    EXPECT_EQ(h2, 0x10001U);

    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h1, fakeObj(102)), nullptr);
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h1, nullptr), nullptr);
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h1, fakeObj(101)), fakeObj(1));
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h2, nullptr), fakeObj(2));
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h3, (void *)RTHT_CTX_FREE), fakeObj(3));

    /* A free entry never matches, not even the context word of free entries. */
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h3 + 1, (void *)RTHT_CTX_FREE), nullptr);

    EXPECT_EQ(RTHandleTableFreeWithCtx(hTable, h1, fakeObj(102)), nullptr);
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h1, fakeObj(101)), fakeObj(1));
    EXPECT_EQ(RTHandleTableFreeWithCtx(hTable, h1, fakeObj(101)), fakeObj(1));
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, h1, fakeObj(101)), nullptr);
    EXPECT_EQ(RTHandleTableFreeWithCtx(hTable, h1, fakeObj(101)), nullptr);
    // h2 and h3 remain. The free with a wrong context and the repeated free of h1 did not lower
    // the count a second time.
    EXPECT_EQ(hTable->cCurAllocated, 2U);
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
}

namespace
{
struct RetainState
{
    // The status the callback returns. The test changes it between calls to allow or refuse
    // access.
    int                 rc = VINF_SUCCESS;
    unsigned            cCalls = 0;
    RTHANDLETABLE       hTable = NIL_RTHANDLETABLE;
    void               *pvLastObj = nullptr;
    // Starts as a non-null value, so that a null context passed by a table without contexts is
    // seen to have been written.
    void               *pvLastCtx = (void *)1;
};

// Saves its arguments for the test to compare and answers with the status chosen there. pvUser is
// the state pointer that was registered when the table was created.
int retainCallback(RTHANDLETABLE hTable, void *pvObj, void *pvCtx, void *pvUser)
{
    RetainState *pState = (RetainState *)pvUser;
    pState->cCalls++;
    pState->hTable = hTable;
    pState->pvLastObj = pvObj;
    pState->pvLastCtx = pvCtx;
    return pState->rc;
}
} /* anonymous namespace */

TEST(HandleTable, RetainCallback)
{
    // Covers the six flag values that creation accepts, with a fresh state each time so that the
    // call counts start at zero.
    for (uint32_t fFlags : { 0U, 1U, 2U, 3U, 4U, 5U })
    {
        bool const fCtx = fFlags & 1;
        RetainState State;
        RTHANDLETABLE hTable;
        ASSERT_EQ(RTHandleTableCreateEx(&hTable, fFlags, 1, 100, retainCallback, &State), VINF_SUCCESS);
        uint32_t h;
        // A table without contexts hands null to the callback, so one comparison with pvCtx fits
        // both kinds.
        void *pvCtx = fCtx ? fakeObj(50) : nullptr;
        // The three lambdas pick the function that matches the kind of table, so the steps below
        // are written once. They capture by reference, and alloc leaves its result in h. Inside
        // this loop the name free means the lambda, not the C library function.
        auto alloc  = [&](void *pvObj) { return fCtx ? RTHandleTableAllocWithCtx(hTable, pvObj, pvCtx, &h)
                                                     : RTHandleTableAlloc(hTable, pvObj, &h); };
        auto lookup = [&](uint32_t hh) { return fCtx ? RTHandleTableLookupWithCtx(hTable, hh, pvCtx)
                                                     : RTHandleTableLookup(hTable, hh); };
        auto free   = [&](uint32_t hh) { return fCtx ? RTHandleTableFreeWithCtx(hTable, hh, pvCtx)
                                                     : RTHandleTableFree(hTable, hh); };
        ASSERT_EQ(alloc(fakeObj(7)), VINF_SUCCESS);
        // Allocation does not ask the callback; lookup and free do, once for each used entry they
        // find.
        EXPECT_EQ(State.cCalls, 0U);

        EXPECT_EQ(lookup(h), fakeObj(7));
        EXPECT_EQ(State.cCalls, 1U);
        EXPECT_EQ(State.hTable, hTable);
        EXPECT_EQ(State.pvLastObj, fakeObj(7));
        EXPECT_EQ(State.pvLastCtx, pvCtx);

        /* Not called for free or missing entries. */
        EXPECT_EQ(lookup(h + 1), nullptr);
        // The maximum of 100 rounds to 2048, so valid handles end at 2048 and 5000 is out of
        // range, while h + 1 is in range but free.
        EXPECT_EQ(lookup(5000), nullptr);
        EXPECT_EQ(State.cCalls, 1U);

        /* A failing callback makes lookup and free answer null and keeps the entry. */
        State.rc = VERR_INVALID_STATE;
        EXPECT_EQ(lookup(h), nullptr);
        EXPECT_EQ(free(h), nullptr);
        // One call from the first lookup plus one each from the refused lookup and the refused
        // free.
        EXPECT_EQ(State.cCalls, 3U);
        EXPECT_EQ(hTable->cCurAllocated, 1U);

        State.rc = VINF_SUCCESS;
        EXPECT_EQ(free(h), fakeObj(7));
        EXPECT_EQ(State.cCalls, 4U);
        EXPECT_EQ(lookup(h), nullptr);
        // The entry is free by now, so the callback is not reached and the count stays at 4.
        EXPECT_EQ(State.cCalls, 4U);
        EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
    }
}

namespace
{
// One record for each call of the delete callback, kept by value so that it can be checked after
// the table is gone.
struct DeleteRecord
{
    RTHANDLETABLE hTable;
    uint32_t      h;
    void         *pvObj;
    void         *pvCtx;
};

void deleteCallback(RTHANDLETABLE hTable, uint32_t h, void *pvObj, void *pvCtx, void *pvUser)
{
    ((std::vector<DeleteRecord> *)pvUser)->push_back({ hTable, h, pvObj, pvCtx });
}
} /* anonymous namespace */

// Destroying a table must report each entry still in use exactly once, including those that hold
// null objects, and must skip freed ones. The 5000 handles spread over three pages.
TEST(HandleTable, DestroyCallsDeleteForEveryHandleInUse)
{
    for (uint32_t fFlags : { 0U, 3U })
    {
        bool const fCtx = fFlags & 1;
        RTHANDLETABLE hTable;
        ASSERT_EQ(RTHandleTableCreateEx(&hTable, fFlags, 10, 10000, nullptr, nullptr), VINF_SUCCESS);
        std::set<uint32_t> Expected;
        for (uint32_t i = 0; i < 5000; i++)
        {
            uint32_t h;
            // Indexes divisible by 7 hold null. The context is the pointer of the next index, so
            // it differs from the object and a mix-up of the two would show.
            void *pvObj = i % 7 == 0 ? nullptr : fakeObj(i);
            ASSERT_EQ(fCtx ? RTHandleTableAllocWithCtx(hTable, pvObj, fakeObj(i + 1), &h)
                           : RTHandleTableAlloc(hTable, pvObj, &h), VINF_SUCCESS);
            ASSERT_EQ(h, 10 + i);
            Expected.insert(h);
        }
        /* Free every third object (null ones stay), leaving gaps in every page. */
        for (uint32_t i = 0; i < 5000; i += 3)
        {
            // Index 3 is freed and handle 13 leaves the expected set. Index 21 holds null, so its
            // free returns null and handle 31 stays expected. Of 1667 attempts 239 hit null
            // objects, which leaves 5000 - 1428 = 3572 handles.
            void *pv = fCtx ? RTHandleTableFreeWithCtx(hTable, 10 + i, fakeObj(i + 1)) : RTHandleTableFree(hTable, 10 + i);
            if (i % 7 != 0)
            {
                EXPECT_EQ(pv, fakeObj(i));
                Expected.erase(10 + i);
            }
        }

        std::vector<DeleteRecord> Records;
        EXPECT_EQ(RTHandleTableDestroy(hTable, deleteCallback, &Records), VINF_SUCCESS);
        // Equal sizes, no duplicates and membership of each record in the expected set together
        // prove that the two sets are the same.
        EXPECT_EQ(Records.size(), Expected.size());
        std::set<uint32_t> Seen;
        for (DeleteRecord const &Rec : Records)
        {
            uint32_t const i = Rec.h - 10;
            EXPECT_TRUE(Seen.insert(Rec.h).second) << Rec.h;
            EXPECT_TRUE(Expected.count(Rec.h)) << Rec.h;
            // The table no longer exists here, so its handle may be compared as a value but not
            // used.
            EXPECT_EQ(Rec.hTable, hTable);
            EXPECT_EQ(Rec.pvObj, i % 7 == 0 ? nullptr : fakeObj(i));
            EXPECT_EQ(Rec.pvCtx, fCtx ? fakeObj(i + 1) : nullptr);
        }
    }
}

TEST(HandleTable, InlineAndGrowingLevel1Arrays)
{
    /* 255 pages: inline, fixed. */
    RTHANDLETABLE hTable;
    ASSERT_EQ(RTHandleTableCreateEx(&hTable, 0, 1, 522240, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(hTable->cMax, 522240U);
    EXPECT_EQ(hTable->cLevel1, 255U);
    // The inline array starts directly behind the table structure, in the same allocation.
    EXPECT_EQ(hTable->papvLevel1, (void **)(hTable + 1));
    uint32_t h;
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(0), &h), VINF_SUCCESS);
    EXPECT_EQ(hTable->cLevel1, 255U);
    EXPECT_EQ(hTable->papvLevel1, (void **)(hTable + 1));
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);

    /* 256 pages: a separate array, created on the first growth and capped at the maximum. */
    ASSERT_EQ(RTHandleTableCreateEx(&hTable, 0, 1, 522241, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(hTable->cMax, 524288U);
    // Nothing is reserved until the first allocation, so the array has no slots and no address
    // yet.
    EXPECT_EQ(hTable->cLevel1, 0U);
    EXPECT_EQ(hTable->papvLevel1, nullptr);
    ASSERT_EQ(RTHandleTableAlloc(hTable, fakeObj(0), &h), VINF_SUCCESS);
    // One growth step is 512 slots, but this table can hold only 256 pages, so the step is cut to
    // 256.
    EXPECT_EQ(hTable->cLevel1, 256U);
    EXPECT_NE(hTable->papvLevel1, nullptr);
    EXPECT_NE(hTable->papvLevel1, (void **)(hTable + 1));
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);

    /* A big table grows its level-1 array 512 pages at a time, keeping the old pages. */
    ASSERT_EQ(RTHandleTableCreateEx(&hTable, 1, 0, 0xffffffff, nullptr, nullptr), VINF_SUCCESS);
    // One entry more than 512 pages can hold, so the last allocation forces the array to grow a
    // second time.
    uint32_t const cEntries = 512 * 2048 + 1;
    for (uint32_t i = 0; i < cEntries; i++)
    {
        // The exclusive or swaps neighbours, 0 with 1 and 2 with 3, so each entry has a context
        // that differs from its own object.
        ASSERT_EQ(RTHandleTableAllocWithCtx(hTable, fakeObj(i), fakeObj(i ^ 1), &h), VINF_SUCCESS);
        ASSERT_EQ(h, i);
        if (i == 0)
        {
            EXPECT_EQ(hTable->cLevel1, 512U);
        }
    }
    // The array now has 1024 slots, yet only 513 pages exist behind them.
    EXPECT_EQ(hTable->cLevel1, 1024U);
    EXPECT_EQ(hTable->cCur, 513U * 2048);
    // The step of 4099 is two pages plus 3, so the samples move through the pages at shifting
    // offsets and would expose old pages lost when the array was replaced.
    for (uint32_t i = 0; i < cEntries; i += 4099)
        EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, i, fakeObj(i ^ 1)), fakeObj(i)) << i;
    // The last entry is the only one used in page 513, reached through the newly added slots, and
    // the sampling steps over it.
    EXPECT_EQ(RTHandleTableLookupWithCtx(hTable, cEntries - 1, fakeObj((cEntries - 1) ^ 1)), fakeObj(cEntries - 1));
    EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
}

TEST(HandleTable, ConcurrentUseOfLockedTable)
{
    // Each of these flag values includes a locking bit. Flags 0 and 1 create no lock and so do not
    // belong in this list.
    for (uint32_t fFlags : { 2U, 4U, 3U })
    {
        bool const fCtx = fFlags & 1;
        RTHANDLETABLE hTable;
        /* A separate level-1 array, so that threads race to grow both levels. */
        ASSERT_EQ(RTHandleTableCreateEx(&hTable, fFlags, 1, 1024 * 2048, nullptr, nullptr), VINF_SUCCESS);
        unsigned const cThreads = 4;
        unsigned const cPerThread = 20000;
        // The threads only count mismatches, and the main thread does the checking once they have
        // finished.
        std::atomic<unsigned> cErrors{0};
        // The outer vector has its full size before any thread starts, and each thread appends
        // only to its own element, so the lists need no lock. The thread number is captured by
        // value because the loop variable changes while threads run.
        std::vector<std::vector<uint32_t>> aHandles(cThreads);
        std::vector<std::thread> Threads;
        for (unsigned t = 0; t < cThreads; t++)
            Threads.emplace_back([&, t]()
            {
                void *pvCtx = fCtx ? fakeObj(t) : nullptr;
                for (unsigned i = 0; i < cPerThread; i++)
                {
                    // Each thread has its own block of 20000 indexes, with thread 1 starting at
                    // 20000, so an object returned to the wrong thread cannot pass as a match.
                    void *pvObj = fakeObj(t * cPerThread + i);
                    uint32_t h;
                    int rc = fCtx ? RTHandleTableAllocWithCtx(hTable, pvObj, pvCtx, &h) : RTHandleTableAlloc(hTable, pvObj, &h);
                    if (RT_FAILURE(rc))
                    {
                        cErrors++;
                        // Without a successful allocation there is no handle to look up, free or
                        // keep.
                        continue;
                    }
                    void *pvGot = fCtx ? RTHandleTableLookupWithCtx(hTable, h, pvCtx) : RTHandleTableLookup(hTable, h);
                    if (pvGot != pvObj)
                        cErrors++;
                    // Odd rounds free their handle at once and even rounds keep it, so freeing and
                    // allocating overlap between threads.
                    if (i % 2)
                    {
                        pvGot = fCtx ? RTHandleTableFreeWithCtx(hTable, h, pvCtx) : RTHandleTableFree(hTable, h);
                        if (pvGot != pvObj)
                            cErrors++;
                    }
                    else
                        aHandles[t].push_back(h);
                }
            });
        // The joins must come before the counter and the handle lists are read, as the threads
        // write to both.
        for (std::thread &Thread : Threads)
            Thread.join();
        EXPECT_EQ(cErrors.load(), 0U);

        std::set<uint32_t> Unique;
        for (unsigned t = 0; t < cThreads; t++)
            for (size_t j = 0; j < aHandles[t].size(); j++)
            {
                uint32_t const h = aHandles[t][j];
                // A failed insert would mean that two live entries were given the same handle.
                EXPECT_TRUE(Unique.insert(h).second) << h;
                void *pvCtx = fCtx ? fakeObj(t) : nullptr;
                // Only even rounds were kept, so element j came from round j * 2; element 3, for
                // instance, holds the object of round 6.
                EXPECT_EQ(fCtx ? RTHandleTableLookupWithCtx(hTable, h, pvCtx) : RTHandleTableLookup(hTable, h),
                          fakeObj(t * cPerThread + j * 2));
            }
        // Half of 4 * 20000 allocations were freed, which leaves 40000. A lost update of the
        // counter would show here.
        EXPECT_EQ(hTable->cCurAllocated, cThreads * cPerThread / 2);
        EXPECT_EQ(RTHandleTableDestroy(hTable, nullptr, nullptr), VINF_SUCCESS);
    }
}
