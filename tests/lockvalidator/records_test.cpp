/*
 * Tests of the lock validator's switches, classes, exclusive records, the
 * locking-order and release-order checks, shared records and the text of
 * their reports.
 */
#include "lv_common.h"

#include <nelk/env.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <unistd.h>


/*
 * Switches: the environment is read once per process, so each combination
 * runs in a fresh child (this program again, filtered to one test).
 */

TEST(LockValSwitchChild, Report)
{
    // Running the whole program also reaches this test, so without the variable it skips. It is a
    // plain TEST and not a LockValTest because that fixture's SetUp sets the enabled and quiet
    // switches itself, which would overwrite the values taken from the environment before they
    // could be printed.
    if (!getenv("KIVO_LV_SWITCH_CHILD"))
        GTEST_SKIP() << "runs only as a child of LockValSwitches";
    RTLOCKVALRECEXCL Rec;
    // One record goes through init and delete before the switches are queried, so what is printed
    // below is the state of a validator that has already been used in this process.
    RTLockValidatorRecExclInit(&Rec, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, NULL, true, NULL);
    RTLockValidatorRecExclDelete(&Rec);

    /* Soft order has no getter: a contradicting declaration tells. */
    RTLOCKVALCLASS hA = lvMakeClass("a"), hB = lvMakeClass("b");
    // The first call makes hB a prior of hA. The second asks for the reverse, which strict
    // ordering answers with VERR_SEM_LV_WRONG_ORDER and soft ordering with success, so rcRev gives
    // the fourth digit.
    RTLockValidatorClassAddPriorClass(hA, hB);
    int const rcRev = RTLockValidatorClassAddPriorClass(hB, hA);
    // The digits have to stay in the order of the EnvironmentPairs table, and each value has to
    // print as exactly one character, because the parent cuts out four characters after the
    // marker. An enabled, quiet validator that may not panic and is strict about order prints
    // LVSW=1010.
    printf("LVSW=%d%d%d%d\n", RTLockValidatorIsEnabled(), RTLockValidatorMayPanic(), RTLockValidatorIsQuiet(),
           rcRev == VINF_SUCCESS);
    RTLockValidatorClassRelease(hA);
    RTLockValidatorClassRelease(hB);
}

namespace {
// Starts the child test with the given variables and returns its four switch digits. The marker
// must begin a line, hence the newline in the search string. That newline and "LVSW=" make six
// characters, so off + 6 is the first digit. If the child skips, crashes or cannot be started
// there is no marker, and the empty result matches no row of the table.
std::string runSwitchChild(const char *pszEnv)
{
    std::string const strAll = lvRunChild(std::string("KIVO_LV_SWITCH_CHILD=1 ") + pszEnv, "LockValSwitchChild.Report");
    size_t const off = strAll.find("\nLVSW=");
    return off != std::string::npos ? strAll.substr(off + 6, 4) : std::string();
}
}

// Each switch has two variables with opposite names, and the rows show that being set is what
// counts, not the value: MAY_PANIC=0 still turns panicking on and SOFT_ORDER=0 still turns soft
// order on. When both names of a pair are set, disabled, may-not-panic, quiet and soft order win.
// The first row gives the defaults, so a row differs from it just in the digit its variables
// change.
TEST(LockValSwitches, EnvironmentPairs)
{
    /* enabled, may panic, quiet, soft order */
    static const struct { const char *pszEnv; const char *pszExpect; } s_aCases[] =
    {
        { "",                                                                   "1010" },
        { "NELK_LOCK_VALIDATOR_ENABLED=0",                                      "1010" },
        { "NELK_LOCK_VALIDATOR_DISABLED=",                                      "0010" },
        { "NELK_LOCK_VALIDATOR_ENABLED=1 NELK_LOCK_VALIDATOR_DISABLED=0",       "0010" },
        { "NELK_LOCK_VALIDATOR_MAY_PANIC=0",                                    "1110" },
        { "NELK_LOCK_VALIDATOR_MAY_NOT_PANIC=1",                                "1010" },
        { "NELK_LOCK_VALIDATOR_MAY_PANIC=1 NELK_LOCK_VALIDATOR_MAY_NOT_PANIC=1", "1010" },
        { "NELK_LOCK_VALIDATOR_NOT_QUIET=1",                                    "1000" },
        { "NELK_LOCK_VALIDATOR_QUIET=0",                                        "1010" },
        { "NELK_LOCK_VALIDATOR_NOT_QUIET=1 NELK_LOCK_VALIDATOR_QUIET=0",        "1010" },
        { "NELK_LOCK_VALIDATOR_SOFT_ORDER=0",                                   "1011" },
        { "NELK_LOCK_VALIDATOR_STRICT_ORDER=1",                                 "1010" },
        { "NELK_LOCK_VALIDATOR_STRICT_ORDER=1 NELK_LOCK_VALIDATOR_SOFT_ORDER=", "1011" },
    };
    // A non-fatal expectation lets the remaining rows run after a mismatch, and the environment
    // string is printed with it because the digits alone do not tell which row failed.
    for (const auto &Case : s_aCases)
        EXPECT_EQ(std::string(Case.pszExpect), runSwitchChild(Case.pszEnv)) << Case.pszEnv;
}

/** Soft order: violations are still reported but answered with success. */
TEST(LockValSoftChild, Order)
{
    // Like the switch child, this runs only in a process started with the soft-order variable,
    // since that setting is read from the environment once and has no setter used here.
    if (!getenv("KIVO_LV_SOFT_CHILD"))
        GTEST_SKIP() << "runs only as a child of LockValSwitches.SoftOrder";
    // As a plain TEST this has no fixture, so the parts of the LockValTest setup it needs are
    // repeated: a runtime handle for the calling thread, assertions that merely fill the buffers,
    // and a validator that is not quiet. While quiet, the message checks below would find empty
    // buffers.
    ASSERT_NE(RTThreadSelfAutoAdopt(), NIL_RTTHREAD);
    RTAssertSetQuiet(true);
    RTLockValidatorSetQuiet(false);
    // Only hB asks for strict release order. That makes releasing RecB underneath RecA a violation
    // further down, while releasing RecA would not be checked that way.
    RTLOCKVALCLASS hA = lvMakeClass("sa"), hB = lvMakeClass("sb", true, true, true /*strict release*/);
    RTLOCKVALRECEXCL RecA, RecB;
    RTLockValidatorRecExclInit(&RecA, hA, RTLOCKVAL_SUB_CLASS_NONE, &RecA, true, "A");
    RTLockValidatorRecExclInit(&RecB, hB, RTLOCKVAL_SUB_CLASS_NONE, &RecB, true, "B");
    RTTHREAD hSelf = RTThreadSelf();

    /* Learn A before B, then take them the other way round. */
    RTLockValidatorRecExclSetOwner(&RecA, hSelf, NULL, true);
    // Checking RecB while RecA is held teaches hB that hA comes before it, because both classes
    // are autodidactic. The check itself does not take RecB, so RecA is the only record to release
    // afterwards.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&RecB, hSelf, NULL, RT_INDEFINITE_WAIT));
    RTLockValidatorRecExclReleaseOwner(&RecA, true);
    RTLockValidatorRecExclSetOwner(&RecB, hSelf, NULL, true);
    // The buffers keep the last report until something overwrites them. Clearing them right before
    // the call proves that the text found afterwards was written by that call.
    lvClearMsgs();
    // RecB is held and hB already lists hA as a prior, so this order is wrong. Soft order changes
    // the status to success but not the report, and both halves are checked.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&RecA, hSelf, NULL, RT_INDEFINITE_WAIT));
    EXPECT_TRUE(lvContains(lvMsg2(), "Wrong locking order!"));

    /* Release B (strict) while A was taken after it. */
    RTLockValidatorRecExclSetOwner(&RecA, hSelf, NULL, true);
    lvClearMsgs();
    // RecA lies above RecB on the thread's lock stack, so this breaks hB's strict release order.
    // With soft order the release is reported and still carried out, which is why RecA alone
    // remains to be released below.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&RecB, true));
    EXPECT_TRUE(lvContains(lvMsg2(), "Wrong release order!"));
    RTLockValidatorRecExclReleaseOwner(&RecA, true);

    /* Declaring the reverse of known order succeeds and adds nothing. */
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(hA, hB));
    // The empty first slot shows two things: the declaration just made stored nothing although it
    // returned success, and the out-of-order check of RecA above did not teach hA the reverse
    // order either.
    EXPECT_EQ(nullptr, hA->PriorLocks.aRefs[0].hClass);
    RTLockValidatorRecExclDelete(&RecA);
    RTLockValidatorRecExclDelete(&RecB);
    RTLockValidatorClassRelease(hB);
    RTLockValidatorClassRelease(hA);
    // This marker is the last step, so a fatal assertion or a skip leaves it out. Failed EXPECT
    // lines still let it print and show up in the exit status instead.
    printf("LVSOFT=ok\n");
}

TEST(LockValSwitches, SoftOrder)
{
    // Starting at -1 makes a child that could not be started count as a failure, because
    // lvRunChild then returns without storing a status.
    int rcExit = -1;
    std::string const strAll = lvRunChild("KIVO_LV_SOFT_CHILD=1 NELK_LOCK_VALIDATOR_SOFT_ORDER=1", "LockValSoftChild.Order",
                                          &rcExit);
    // Both checks are needed. A skipped child also exits with 0 but prints no marker, and a child
    // with failed expectations prints the marker but exits with another status.
    EXPECT_EQ(0, rcExit) << strAll;
    EXPECT_TRUE(lvContains(strAll, "LVSOFT=ok")) << strAll;
}

TEST_F(LockValTest, SwitchSettersAndDisabledRecord)
{
    // The switch setters return the previous value. Setting true and then the saved value must
    // therefore return true the second time, and it also leaves the switch as the test found it.
    bool const fOld = RTLockValidatorSetMayPanic(true);
    EXPECT_TRUE(RTLockValidatorMayPanic());
    EXPECT_TRUE(RTLockValidatorSetMayPanic(fOld));

    /* A record made while disabled stays disabled, also after the switch is back on. */
    EXPECT_TRUE(RTLockValidatorSetEnabled(false));
    EXPECT_FALSE(RTLockValidatorIsEnabled());
    // Classes can be made while the validator is off. Their settings are chosen so that a live
    // record would be refused below: without self-teaching, the unknown pair dis2 then dis is a
    // wrong order, and recursion is forbidden.
    RTLOCKVALCLASS hClass = lvMakeClass("dis", false /*fAutodidact*/, false /*fRecursionOk*/);
    RTLOCKVALCLASS hClass2 = lvMakeClass("dis2", false);
    RTLOCKVALRECEXCL Rec, Other;
    // The position of this init between the two switch calls is the point of the test: Rec is set
    // up while the validator is off, and Other, after it is back on, is an ordinary live record.
    RTLockValidatorRecExclInit(&Rec, hClass, RTLOCKVAL_SUB_CLASS_NONE, NULL, true, "disabled");
    EXPECT_FALSE(RTLockValidatorSetEnabled(true));
    RTLockValidatorRecExclInit(&Other, hClass2, RTLOCKVAL_SUB_CLASS_NONE, NULL, true, "other");
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecExclSetOwner(&Other, hSelf, NULL, true);
    // Other is held and its class is unknown to Rec's class, which would be
    // VERR_SEM_LV_WRONG_ORDER for a live record. The disabled record gets success and no report.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&Rec, hSelf, NULL, RT_INDEFINITE_WAIT));
    RTLockValidatorRecExclSetOwner(&Rec, hSelf, NULL, true);
    EXPECT_EQ(NIL_RTTHREAD, Rec.hThread);
    // On a live record without an owner this call gives VERR_SEM_LV_INVALID_PARAMETER, as
    // ExclRecursionAndUnwind shows. Here the disabled state is looked at first.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclRecursion(&Rec, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckBlocking(&Rec, hSelf, NULL, false, RT_INDEFINITE_WAIT,
                                                                RTTHREADSTATE_MUTEX, true));
    // A successful blocking check on a live record would leave the thread marked as waiting for a
    // mutex. The disabled record does not mark it, so no RTThreadUnblocked call follows.
    EXPECT_EQ(RTTHREADSTATE_RUNNING, RTThreadGetState(hSelf));
    EXPECT_EQ("", lvMsg2());
    RTLockValidatorRecExclReleaseOwner(&Other, true);
    RTLockValidatorRecExclDelete(&Rec);
    RTLockValidatorRecExclDelete(&Other);
    RTLockValidatorClassRelease(hClass);
    RTLockValidatorClassRelease(hClass2);
}


/*
 * Classes.
 */

TEST_F(LockValTest, ClassPositionHash)
{
    // The uId values of the first two rows are wider than 32 bits to show that the key keeps the
    // low half: 0x123456789abc becomes 0x56789abc and 0x1122334455 becomes 0x22334455.
    static const struct { const char *pszFile; const char *pszFunction; RTHCUINTPTR uId; uint32_t uLine; } s_aCases[] =
    {
        { NULL,   NULL, 0x123456789abcULL, 7 },     /* neither name: the identifier */
        { "f.c",  "fn", 0x1122334455ULL,   0 },     /* line 0: the identifier */
        { "f.c",  NULL, 5,                 3 },
        { NULL,   "fn", 5,                 3 },
        { "ab",   "c",  0,                 10 },
    };
    for (const auto &Case : s_aCases)
    {
        RTLOCKVALSRCPOS Pos = { Case.pszFile, Case.pszFunction, Case.uId, Case.uLine };
        uint32_t uExpect;
        // The expected key is worked out here independently of the validator. The identifier is
        // used when there is neither a file nor a function name, or when the line is 0; otherwise
        // the names are hashed and uId plays no part in the key.
        if ((!Case.pszFile && !Case.pszFunction) || Case.uLine == 0)
            uExpect = (uint32_t)Case.uId;
        else
        {
            uint32_t h = 0;
            for (const char *psz = Case.pszFile; psz && *psz; psz++)
                h = h * 65599 + (uint8_t)*psz;
            for (const char *psz = Case.pszFunction; psz && *psz; psz++)
                h = h * 65599 + (uint8_t)*psz;
            uExpect = h + Case.uLine;
        }
        RTLOCKVALCLASS hClass = NIL_RTLOCKVALCLASS;
        ASSERT_EQ(VINF_SUCCESS, RTLockValidatorClassCreateEx(&hClass, &Pos, true, true, false, 1, 1, NULL));
        EXPECT_EQ(uExpect, hClass->Core.Key) << Case.uLine;
        EXPECT_EQ(Case.uLine, hClass->CreatePos.uLine);
        EXPECT_EQ(Case.uId, hClass->CreatePos.uId);
        if (Case.pszFile)
        {
            EXPECT_STREQ(Case.pszFile, hClass->CreatePos.pszFile);
            EXPECT_NE(Case.pszFile, hClass->CreatePos.pszFile);   /* a copy inside the class */
        }
        else
            EXPECT_EQ(nullptr, hClass->CreatePos.pszFile);
        // A class made by RTLockValidatorClassCreateEx starts with one reference, the creator's,
        // so a single release returns 0.
        EXPECT_EQ(0u, RTLockValidatorClassRelease(hClass));
    }
}

TEST_F(LockValTest, ClassNamesAndReferences)
{
    RTLOCKVALSRCPOS Pos = { "n.c", "fn", 0, 1 };
    RTLOCKVALCLASS h1 = NIL_RTLOCKVALCLASS, h2 = NIL_RTLOCKVALCLASS, hLong = NIL_RTLOCKVALCLASS;
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorClassCreateEx(&h1, &Pos, true, true, false, 1, 1, NULL));
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorClassCreateEx(&h2, &Pos, true, true, false, 1, 1, ""));
    unsigned u1 = 0, u2 = 0;
    ASSERT_EQ(1, sscanf(h1->pszName, "anon-%u", &u1)) << h1->pszName;
    ASSERT_EQ(1, sscanf(h2->pszName, "anon-%u", &u2)) << h2->pszName;
    // Anonymous classes are numbered from a running counter. Only the distance between the two
    // numbers is checked, since earlier tests may have used some; no other anonymous class may be
    // made between the two calls.
    EXPECT_EQ(u1 + 1, u2);
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorClassCreateEx(&hLong, &Pos, true, true, false, 1, 1, "%s-%s",
                                                         "0123456789abcdefghij", "0123456789abcdefghij"));
    // The formatted name has 20 + 1 + 20 = 41 characters and is cut to 31: the first twenty, the
    // dash and ten more. Creation still succeeds, so a long name is shortened and not refused.
    EXPECT_EQ(31u, strlen(hLong->pszName));
    EXPECT_EQ(0, strncmp(hLong->pszName, "0123456789abcdefghij-0123456789", 31));

    /* References. */
    EXPECT_EQ(2u, RTLockValidatorClassRetain(h1));
    EXPECT_EQ(1u, RTLockValidatorClassRelease(h1));
    // A handle that is not a class gives UINT32_MAX from both functions, which sets it apart from
    // a real count. Releasing the nil handle is a no-op that returns 0.
    EXPECT_EQ(UINT32_MAX, RTLockValidatorClassRetain((RTLOCKVALCLASS)(uintptr_t)0x10));
    EXPECT_EQ(UINT32_MAX, RTLockValidatorClassRelease((RTLOCKVALCLASS)(uintptr_t)0x10));
    EXPECT_EQ(0u, RTLockValidatorClassRelease(NIL_RTLOCKVALCLASS));
    /* A readable object of a class's size whose magic is wrong (a smaller one would be read past). */
    RTLOCKVALCLASSINT Bad{};
    Bad.u32Magic = 0x12345678;
    EXPECT_EQ(UINT32_MAX, RTLockValidatorClassRetain(&Bad));
    // The count must stay untouched: the magic has to be checked before the reference is added, or
    // a foreign object would be written to.
    EXPECT_EQ(0u, Bad.cRefs);

    /* Immortal count. */
    h2->cRefs = UINT32_C(0xffff0000);
    EXPECT_EQ(UINT32_C(0xffff0001), RTLockValidatorClassRetain(h2));
    EXPECT_EQ(UINT32_C(0xffff0000), h2->cRefs);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(UINT32_C(0xffff0000), RTLockValidatorClassRelease(h2));
    EXPECT_EQ(RTLOCKVALCLASS_MAGIC, h2->u32Magic);
    h2->cRefs = 1;      /* let the test's immortal class go */
    EXPECT_EQ(0u, RTLockValidatorClassRelease(h2));

    EXPECT_EQ(0u, RTLockValidatorClassRelease(h1));
    EXPECT_EQ(0u, RTLockValidatorClassRelease(hLong));

    /* Unique class: the first retain takes the creator's reference over. */
    RTLOCKVALCLASS hUnique = RTLockValidatorClassCreateUnique(RT_SRC_POS, "uniq");
    ASSERT_NE(NIL_RTLOCKVALCLASS, hUnique);
    EXPECT_EQ((RTHCUINTPTR)0 != hUnique->CreatePos.uId, true);
    // A class made by CreateEx would return 2 here. The unique class returns 1 because its
    // creator's reference is handed to the first one who retains it, and from then on it counts
    // like any other class.
    EXPECT_EQ(1u, RTLockValidatorClassRetain(hUnique));
    EXPECT_EQ(2u, RTLockValidatorClassRetain(hUnique));
    EXPECT_EQ(1u, RTLockValidatorClassRelease(hUnique));
    EXPECT_EQ(0u, RTLockValidatorClassRelease(hUnique));

    /* A record takes the unique class's reference over and kills it on delete. */
    RTLOCKVALCLASS hUnique2 = RTLockValidatorClassCreateUnique(RT_SRC_POS, "uniq2");
    RTLOCKVALRECEXCL Rec;
    RTLockValidatorRecExclInit(&Rec, hUnique2, RTLOCKVAL_SUB_CLASS_NONE, NULL, true, NULL);
    // Init retained the class, yet the count is 1 because it took over the creator's reference.
    // Deleting the record drops that last reference, so the test must not release hUnique2 or use
    // it after the delete.
    EXPECT_EQ(1u, hUnique2->cRefs);
    RTLockValidatorRecExclDelete(&Rec);
}

namespace {
// The class lookup tells call sites apart, so both uses must come from the same call instruction.
// If this function were inlined into the test, each use would become a call site of its own and
// the two results would differ.
RTLOCKVALCLASS __attribute__((noinline)) classForThisSite(void)
{
    RTLOCKVALCLASS hClass = RTLockValidatorClassForSrcPos("site.c", 42, "site", "site-%d", 1);
    __asm__ __volatile__("" : "+r" (hClass));   /* no tail call: one call site */
    return hClass;
}
}

TEST_F(LockValTest, ClassForSrcPos)
{
    RTLOCKVALCLASS h1 = classForThisSite();
    RTLOCKVALCLASS h2 = classForThisSite();
    ASSERT_NE(NIL_RTLOCKVALCLASS, h1);
    // The second call finds the class made by the first instead of creating another. It is kept in
    // the validator's tree, which is also where the lookup by position on the next lines finds it.
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(h1->fInTree);
    EXPECT_STREQ("site-1", h1->pszName);
    RTLOCKVALSRCPOS Pos = h1->CreatePos;
    EXPECT_EQ(h1, RTLockValidatorClassFindForSrcPos(&Pos));

    /* Same file, line and function from another call site: another class. */
    RTLOCKVALCLASS h3 = RTLockValidatorClassForSrcPos("site.c", 42, "site", NULL);
    RTLOCKVALCLASS h4 = RTLockValidatorClassForSrcPos("site.c", 42, "site", NULL);
    EXPECT_NE(h1, h3);
    EXPECT_NE(h3, h4);
    EXPECT_EQ(h1->Core.Key, h3->Core.Key);

    /* Tree classes are never freed. */
    EXPECT_EQ(0u, RTLockValidatorClassRelease(h3));
    EXPECT_EQ(RTLOCKVALCLASS_MAGIC, h3->u32Magic);

    RTLOCKVALSRCPOS Unknown = { "nowhere.c", "nothing", 1, 99 };
    // Unlike the ForSrcPos call, the Find form does not create a class for an unknown position; it
    // returns nil.
    EXPECT_EQ(NIL_RTLOCKVALCLASS, RTLockValidatorClassFindForSrcPos(&Unknown));
}

TEST_F(LockValTest, ClassDeclaredOrder)
{
    RTLOCKVALCLASS hA = lvMakeClass("A"), hB = lvMakeClass("B");
    // The second argument is the class to be locked first, so this says A before B. Repeating it
    // succeeds without adding anything, and stating the reverse is refused because B already lists
    // A.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(hB, hA));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(hB, hA));       /* known already */
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorClassAddPriorClass(hA, hB));
    EXPECT_EQ(hA, hB->PriorLocks.aRefs[0].hClass);
    // The flag separates the two ways into the list: false for an order that was declared and true
    // for one the class taught itself. Reports print it as "manually" or "autodidactic".
    EXPECT_FALSE(hB->PriorLocks.aRefs[0].fAutodidacticism);
    EXPECT_EQ(nullptr, hA->PriorLocks.aRefs[0].hClass);
    EXPECT_EQ(VERR_INVALID_HANDLE, RTLockValidatorClassAddPriorClass(hA, (RTLOCKVALCLASS)(uintptr_t)1));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTLockValidatorClassAddPriorClass(NIL_RTLOCKVALCLASS, hA));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassEnforceStrictReleaseOrder(hA, true));
    EXPECT_TRUE(hA->fStrictReleaseOrder);
    EXPECT_EQ(VERR_INVALID_HANDLE, RTLockValidatorClassEnforceStrictReleaseOrder(NIL_RTLOCKVALCLASS, true));

    /* Several chunks: five priors. */
    std::vector<RTLOCKVALCLASS> vecPriors;
    // hA's list is still empty at this point and a chunk holds two references. The five priors
    // therefore fill indexes 0 and 1 in the chunk inside the class, 2 and 3 in the next one, and
    // index 4 is the first entry of the third chunk, which is where it is checked below.
    for (int i = 0; i < 5; i++)
    {
        vecPriors.push_back(lvMakeClass("p"));
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(hA, vecPriors.back()));
    }
    ASSERT_NE(nullptr, hA->PriorLocks.pNext);
    ASSERT_NE(nullptr, hA->PriorLocks.pNext->pNext);
    EXPECT_EQ(vecPriors[4], hA->PriorLocks.pNext->pNext->aRefs[0].hClass);
    EXPECT_EQ(2u, vecPriors[4]->cRefs);       /* the list's reference */
    // hB goes first because its prior list holds a reference on hA. In the opposite order,
    // releasing hA would return 1 and not 0, and the references hA holds on the five priors would
    // not be dropped before they are checked.
    EXPECT_EQ(0u, RTLockValidatorClassRelease(hB));    /* drops its reference on A */
    EXPECT_EQ(0u, RTLockValidatorClassRelease(hA));
    EXPECT_EQ(1u, vecPriors[4]->cRefs);       /* dropped with the class */
    for (RTLOCKVALCLASS h : vecPriors)
        RTLockValidatorClassRelease(h);
}


TEST_F(LockValTest, ClassPriorCacheAndLookupCeiling)
{
    /* C knows Q and P; C's cache slot for P holds Q's reference (as when the two share a slot). */
    RTLOCKVALCLASS hC = lvMakeClass("C"), hP = lvMakeClass("P"), hQ = lvMakeClass("Q");
    // hQ is added before hP, which puts Q's reference at index 0 and P's at index 1. The pointers
    // taken below rely on that order and on both fitting into the chunk inside the class.
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(hC, hQ));
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(hC, hP));
    PRTLOCKVALCLASSREF pQRef = &hC->PriorLocks.aRefs[0], pPRef = &hC->PriorLocks.aRefs[1];
    ASSERT_EQ(hP, pPRef->hClass);
    // This repeats the way the validator picks a cache slot from a class pointer. It has to match,
    // since the test plants Q's reference in the very slot that a lookup of P will examine.
    unsigned const iSlot = (unsigned)(((uintptr_t)hP >> 6) % RTLOCKVALCLASS_HASH_SLOTS);
    RTLOCKVALRECEXCL RecP, RecC;
    RTLockValidatorRecExclInit(&RecP, hP, RTLOCKVAL_SUB_CLASS_NONE, NULL, true, "p");
    RTLockValidatorRecExclInit(&RecC, hC, RTLOCKVAL_SUB_CLASS_NONE, NULL, true, "c");
    RTTHREAD hSelf = RTThreadSelf();
    // With RecP held, each order check of RecC asks whether hP is a prior of hC. The cache slot
    // names Q, so the lookup misses there, searches the list and counts the hit on P's reference.
    RTLockValidatorRecExclSetOwner(&RecP, hSelf, NULL, true);

    /* P's reference takes the slot over only when it leads the occupant by more than 128 lookups. */
    static const struct { uint32_t cBefore; uint32_t cAfter; bool fTakesSlot; } s_aCases[] =
    {
        { 127,                  128,                  false },
        { 128,                  129,                  true  },
        { UINT32_C(0xfffeffff), UINT32_C(0xfffe0000), true  },  /* the lookup count's ceiling */
    };
    for (const auto &Case : s_aCases)
    {
        // Slot and counts are reset for each row, so the rows do not depend on one another. From
        // 127 the lookup makes 128, which is not more than 128 ahead of Q's 0, and Q stays; from
        // 128 it makes 129 and P moves in. From 0xfffeffff the count would reach 0xffff0000 and is
        // put back to 0xfffe0000, still far enough ahead.
        hC->apPriorLocksHash[iSlot] = pQRef;
        pQRef->cLookups = 0;
        pPRef->cLookups = Case.cBefore;
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&RecC, hSelf, NULL, RT_INDEFINITE_WAIT));
        EXPECT_EQ(Case.cAfter, pPRef->cLookups) << Case.cBefore;
        EXPECT_EQ(Case.fTakesSlot ? pPRef : pQRef, hC->apPriorLocksHash[iSlot]) << Case.cBefore;
    }
    /* A cache hit counts on the cached reference. */
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&RecC, hSelf, NULL, RT_INDEFINITE_WAIT));
    EXPECT_EQ(UINT32_C(0xfffe0001), pPRef->cLookups);

    RTLockValidatorRecExclReleaseOwner(&RecP, true);
    RTLockValidatorRecExclDelete(&RecP);
    RTLockValidatorRecExclDelete(&RecC);
    for (RTLOCKVALCLASS h : { hC, hP, hQ })
        RTLockValidatorClassRelease(h);
}


/*
 * Exclusive records.
 */

TEST_F(LockValTest, ExclSubClassOwnerRelease)
{
    RTLOCKVALRECEXCL Rec;
    RTLockValidatorRecExclInit(&Rec, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, &Rec, true, "rec-%d", 7);
    EXPECT_STREQ("rec-7", Rec.szName);
    // The setter returns the old sub-class, or 0 when it refuses the new one. The values 0 and 5
    // are refused and change nothing, as the next call proves: it returns 1, the "none" value
    // given at init, and not 5.
    EXPECT_EQ(0u, RTLockValidatorRecExclSetSubClass(&Rec, 0));
    EXPECT_EQ(0u, RTLockValidatorRecExclSetSubClass(&Rec, 5));
    EXPECT_EQ(1u, RTLockValidatorRecExclSetSubClass(&Rec, 16));
    EXPECT_EQ(16u, RTLockValidatorRecExclSetSubClass(&Rec, RTLOCKVAL_SUB_CLASS_ANY));
    EXPECT_EQ(0u, RTLockValidatorRecExclSetSubClass(NULL, 16));

    RTTHREAD hSelf = RTThreadSelf();
    int32_t const cWrite0 = RTLockValidatorWriteLockGetCount(hSelf);
    // A nil thread stands for the calling thread, so the second call, with the handle spelled out,
    // meets the same owner and becomes a recursion. The lock stack then has two entries for one
    // record: the record itself and a nesting entry above it.
    RTLockValidatorRecExclSetOwner(&Rec, NIL_RTTHREAD, NULL, true);
    RTLockValidatorRecExclSetOwner(&Rec, hSelf, NULL, false);
    EXPECT_EQ(hSelf, Rec.hThread);
    EXPECT_EQ(2u, Rec.cRecursion);
    EXPECT_EQ(2u, lvStackDepth(hSelf));
    EXPECT_EQ(RTLOCKVALRECNEST_MAGIC, hSelf->LockValidator.pStackTop->Core.u32Magic);
    // The write-lock count belongs to the thread and goes up for each level of ownership,
    // recursion included. It is compared with its starting value, not with 0, and has to be back
    // there after both releases.
    EXPECT_EQ(cWrite0 + 2, RTLockValidatorWriteLockGetCount(hSelf));
    // The first release takes off the nesting entry and leaves the record owned with a count of 1.
    // The second takes the record itself off the stack and clears its owner.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&Rec, false));
    EXPECT_EQ(1u, lvStackDepth(hSelf));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&Rec, true));
    EXPECT_EQ(0u, lvStackDepth(hSelf));
    EXPECT_EQ(NIL_RTTHREAD, Rec.hThread);
    EXPECT_EQ(cWrite0, RTLockValidatorWriteLockGetCount(hSelf));
    /* The recursion record went to the free list. */
    ASSERT_NE(nullptr, hSelf->LockValidator.pFreeNestRecs);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&Rec, true));   /* no owner: nothing */

    RTLockValidatorRecExclDelete(&Rec);
    // The record's memory lives on the test's stack and can still be read. Delete gives it a dead
    // magic, which is how the next call recognises it and refuses. A null record is accepted with
    // success, so callers without a validator record need no test of their own.
    EXPECT_EQ(RTLOCKVALRECEXCL_MAGIC_DEAD, Rec.u32Magic);
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecExclReleaseOwner(&Rec, true));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(NULL, true));

    /* Anonymous names count up. */
    RTLOCKVALRECEXCL A1, A2;
    RTLockValidatorRecExclInit(&A1, NIL_RTLOCKVALCLASS, 1, NULL, true, NULL);
    RTLockValidatorRecExclInit(&A2, NIL_RTLOCKVALCLASS, 1, NULL, true, NULL);
    unsigned n1 = 0, n2 = 0;
    ASSERT_EQ(1, sscanf(A1.szName, "anon-excl-%u", &n1));
    ASSERT_EQ(1, sscanf(A2.szName, "anon-excl-%u", &n2));
    EXPECT_EQ(n1 + 1, n2);

    /* Create and destroy. */
    PRTLOCKVALRECEXCL pRec = NULL;
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCreate(&pRec, NIL_RTLOCKVALCLASS, 1, NULL, true, "heap"));
    ASSERT_NE(nullptr, pRec);
    // Destroy takes the address of the pointer and sets it to null. That makes the repeated call
    // below a call on null, which does nothing.
    RTLockValidatorRecExclDestroy(&pRec);
    EXPECT_EQ(nullptr, pRec);
    RTLockValidatorRecExclDestroy(&pRec);
}

TEST_F(LockValTest, ExclRecursionAndUnwind)
{
    RTLOCKVALCLASS hNoRec = lvMakeClass("norec", true, false /*fRecursionOk*/);
    RTLOCKVALRECEXCL Rec, Strict;
    RTLockValidatorRecExclInit(&Rec, NIL_RTLOCKVALCLASS, 1, &Rec, true, "plain");
    RTLockValidatorRecExclInit(&Strict, hNoRec, 1, &Strict, true, "norec");
    RTTHREAD hSelf = RTThreadSelf();

    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecExclRecursion(&Rec, NULL));      /* not owned */
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclRecursion(NULL, NULL));
    RTLockValidatorRecExclSetOwner(&Rec, hSelf, NULL, true);
    // Unwind removes recursion levels and refuses the last one. Going from 1 to no owner is the
    // job of RTLockValidatorRecExclReleaseOwner.
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecExclUnwind(&Rec));               /* count 1 */
    RTLOCKVALSRCPOS Pos = { "rec.c", "nest", 0x1234, 77 };
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclRecursion(&Rec, &Pos));
    EXPECT_EQ(2u, Rec.cRecursion);
    EXPECT_EQ(77u, hSelf->LockValidator.pStackTop->Nest.SrcPos.uLine);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclUnwind(&Rec));
    EXPECT_EQ(1u, Rec.cRecursion);
    EXPECT_EQ(1u, lvStackDepth(hSelf));

    /* Mixed forms. */
    RTLOCKVALRECSHRD Shrd;
    RTLockValidatorRecSharedInit(&Shrd, NIL_RTLOCKVALCLASS, 1, &Shrd, false, true, "sib");
    // The mixed forms are for taking an exclusive lock again through another record, so that other
    // record must be given; null is refused. With Shrd the count goes to 2 and UnwindMixed brings
    // it back to 1.
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecExclRecursionMixed(&Rec, NULL, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclRecursionMixed(&Rec, (PRTLOCKVALRECCORE)&Shrd, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclUnwindMixed(&Rec, (PRTLOCKVALRECCORE)&Shrd));
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecExclUnwindMixed(&Rec, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclUnwind(NULL));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclRecursionMixed(NULL, NULL, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclUnwindMixed(NULL, NULL));

    /* A class without recursion refuses nesting. */
    RTLockValidatorRecExclSetOwner(&Strict, hSelf, NULL, true);
    lvClearMsgs();
    // Becoming owner the first time is no recursion and was accepted; the second level is where
    // the class's setting applies. The header starts with uId because Pos has a non-zero
    // identifier. The mixed call below has no position, and its header starts with the thread
    // instead.
    EXPECT_EQ(VERR_SEM_LV_NESTED, RTLockValidatorRecExclRecursion(&Strict, &Pos));
    EXPECT_TRUE(lvContains(lvMsg2(), "Recursion not allowed by the class!  [uId=")) << lvMsg2();
    EXPECT_TRUE(lvContains(lvMsg1(), "rec.c(77) nest")) << lvMsg1();
    lvClearMsgs();
    EXPECT_EQ(VERR_SEM_LV_NESTED, RTLockValidatorRecExclRecursionMixed(&Strict, (PRTLOCKVALRECCORE)&Shrd, NULL));
    EXPECT_TRUE(lvContains(lvMsg2(), "Mixed recursion not allowed by the class!  [thrd=")) << lvMsg2();
    // The refused calls must not have counted. Otherwise the single release of Strict below would
    // leave it owned when it is deleted.
    EXPECT_EQ(1u, Strict.cRecursion);

    RTLockValidatorRecExclReleaseOwner(&Strict, true);
    RTLockValidatorRecExclReleaseOwner(&Rec, true);
    RTLockValidatorRecExclDelete(&Rec);
    RTLockValidatorRecExclDelete(&Strict);
    RTLockValidatorRecSharedDelete(&Shrd);
    RTLockValidatorClassRelease(hNoRec);
}

TEST_F(LockValTest, ExclBlockingCheckArguments)
{
    RTLOCKVALRECEXCL Rec;
    RTLockValidatorRecExclInit(&Rec, NIL_RTLOCKVALCLASS, 1, &Rec, true, "blk");
    RTTHREAD hSelf = RTThreadSelf();
    // One argument is wrong per row. A null record counts as nothing to check and succeeds, while
    // a wrong magic, a nil thread or a state that is not a waiting state is refused. Here nil is
    // not replaced by the calling thread as it is in SetOwner.
    static const struct { bool fNullRec; bool fBadRec; bool fNilThread; RTTHREADSTATE enmState; int rc; } s_aCases[] =
    {
        { true,  false, false, RTTHREADSTATE_MUTEX,   VINF_SUCCESS },
        { false, true,  false, RTTHREADSTATE_MUTEX,   VERR_SEM_LV_INVALID_PARAMETER },
        { false, false, true,  RTTHREADSTATE_MUTEX,   VERR_SEM_LV_INVALID_PARAMETER },
        { false, false, false, RTTHREADSTATE_RUNNING, VERR_SEM_LV_INVALID_PARAMETER },
    };
    // The junk is a readable block with a wrong magic, so what is tested is the magic check and
    // not how an unreadable address is handled.
    uint32_t u32Junk[16] = { 0x11111111 };
    for (const auto &Case : s_aCases)
    {
        PRTLOCKVALRECEXCL pRec = Case.fNullRec ? NULL : Case.fBadRec ? (PRTLOCKVALRECEXCL)(void *)u32Junk : &Rec;
        EXPECT_EQ(Case.rc, RTLockValidatorRecExclCheckBlocking(pRec, Case.fNilThread ? NIL_RTTHREAD : hSelf, NULL, true,
                                                               RT_INDEFINITE_WAIT, Case.enmState, true));
        // None of the four rows may leave traces on the thread, not even the null record that
        // succeeds. A thread left in a waiting state would look blocked to later deadlock checks.
        EXPECT_EQ(RTTHREADSTATE_RUNNING, RTThreadGetState(hSelf));
        EXPECT_EQ(nullptr, hSelf->LockValidator.pRec);
    }

    /* A successful check leaves the thread marked until it is unblocked. */
    RTLOCKVALSRCPOS Pos = { "blk.c", "wait", 0, 5 };
    // On success the validator stores the state, the record and the position in the thread, which
    // lets checks made by other threads follow who waits for what. The caller has to end this with
    // RTThreadUnblocked and the same state, as done below.
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckBlocking(&Rec, hSelf, &Pos, true, RT_INDEFINITE_WAIT,
                                                                RTTHREADSTATE_MUTEX, true));
    EXPECT_EQ(RTTHREADSTATE_MUTEX, RTThreadGetState(hSelf));
    EXPECT_EQ((PRTLOCKVALRECUNION)&Rec, hSelf->LockValidator.pRec);
    EXPECT_EQ(5u, hSelf->LockValidator.SrcPos.uLine);
    EXPECT_FALSE(RTLockValidatorIsBlockedThreadInValidator(hSelf));
    EXPECT_EQ((void *)&Rec, RTLockValidatorQueryBlocking(hSelf));
    RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTTHREADSTATE_RUNNING, RTThreadGetState(hSelf));
    EXPECT_EQ(nullptr, RTLockValidatorQueryBlocking(hSelf));
    EXPECT_EQ(nullptr, RTLockValidatorQueryBlocking(NIL_RTTHREAD));
    EXPECT_FALSE(RTLockValidatorIsBlockedThreadInValidator(NIL_RTTHREAD));

    /* The owner checking again without recursion: refused, thread as before. */
    RTLockValidatorRecExclSetOwner(&Rec, hSelf, NULL, true);
    lvClearMsgs();
    // The fourth argument is the caller's own permission to recurse, separate from the class's
    // setting, and Rec has no class. Pos has an identifier of 0 here, so the report header begins
    // with the thread and not with uId.
    EXPECT_EQ(VERR_SEM_LV_NESTED, RTLockValidatorRecExclCheckBlocking(&Rec, hSelf, &Pos, false, RT_INDEFINITE_WAIT,
                                                                      RTTHREADSTATE_MUTEX, true));
    EXPECT_TRUE(lvContains(lvMsg2(), "Recursion not allowed!  [thrd=")) << lvMsg2();
    EXPECT_EQ(RTTHREADSTATE_RUNNING, RTThreadGetState(hSelf));
    EXPECT_EQ(nullptr, hSelf->LockValidator.pRec);
    /* ... allowed for the call: success. */
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckBlocking(&Rec, hSelf, &Pos, true, RT_INDEFINITE_WAIT,
                                                                RTTHREADSTATE_MUTEX, false));
    RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
    RTLockValidatorRecExclReleaseOwner(&Rec, true);
    RTLockValidatorRecExclDelete(&Rec);
}

TEST_F(LockValTest, ThreadQueriesWhileMarked)
{
    RTLOCKVALCLASS hClass = lvMakeClass("q");
    RTLOCKVALRECEXCL Held, Wanted;
    RTLOCKVALRECSHRD Shared;
    // The small numbers are invented lock handles that the validator keeps as labels. They differ
    // from the records' addresses, so a query that returned the record instead of its handle would
    // be noticed.
    RTLockValidatorRecExclInit(&Held, hClass, 20, (void *)0x1000, true, "held");
    RTLockValidatorRecExclInit(&Wanted, NIL_RTLOCKVALCLASS, 1, (void *)0x2000, true, "wanted");
    RTLockValidatorRecSharedInit(&Shared, hClass, 21, (void *)0x3000, false, true, "shared");
    RTTHREAD hSelf = RTThreadSelf();

    LvWaiter Waiter;
    // start() returns once the waiter's check is done and its gate is open. From then until
    // finish() the waiter stays parked, still owning Held and marked as waiting for Wanted, so the
    // queries below see a steady state.
    Waiter.start({ &Held }, &Wanted);
    ASSERT_EQ(VINF_SUCCESS, Waiter.m_rcCheck);
    RTTHREAD hOther = Waiter.m_Thread.m_hThread;
    EXPECT_EQ((void *)0x2000, RTLockValidatorQueryBlocking(hOther));
    EXPECT_FALSE(RTLockValidatorIsBlockedThreadInValidator(hOther));
    EXPECT_TRUE(RTLockValidatorHoldsLocksInClass(hOther, hClass));
    // Held has sub-class 20, and 21 belongs to Shared, which has no owner yet. The sub-class query
    // therefore tells the two apart although both records share one class.
    EXPECT_TRUE(RTLockValidatorHoldsLocksInSubClass(hOther, hClass, 20));
    EXPECT_FALSE(RTLockValidatorHoldsLocksInSubClass(hOther, hClass, 21));
    EXPECT_FALSE(RTLockValidatorHoldsLocksInClass(hSelf, hClass));
    EXPECT_FALSE(RTLockValidatorHoldsLocksInClass(hOther, NIL_RTLOCKVALCLASS));
    // finish() lets the waiter unblock, release Held and end, and joins it. This has to come
    // before Held and Wanted are deleted, and hOther is not used afterwards.
    Waiter.finish();

    /* Held through an owner record and one recursion entry. */
    RTLockValidatorRecSharedAddOwner(&Shared, hSelf, NULL);
    RTLockValidatorRecSharedAddOwner(&Shared, hSelf, NULL);
    EXPECT_TRUE(RTLockValidatorHoldsLocksInClass(NIL_RTTHREAD, hClass));
    EXPECT_TRUE(RTLockValidatorHoldsLocksInSubClass(NIL_RTTHREAD, hClass, 21));
    RTLockValidatorRecSharedRemoveOwner(&Shared, hSelf);
    RTLockValidatorRecSharedRemoveOwner(&Shared, hSelf);
    EXPECT_FALSE(RTLockValidatorHoldsLocksInClass(NIL_RTTHREAD, hClass));

    /* Counters. */
    int32_t const cRead = RTLockValidatorReadLockGetCount(hSelf);
    // The counters can also be moved by hand, without a record. Reading them for the nil handle
    // gives 0, while an invalid handle gives an error status in place of a count; increasing on an
    // invalid handle just has to return.
    RTLockValidatorReadLockInc(hSelf);
    RTLockValidatorWriteLockInc(hSelf);
    EXPECT_EQ(cRead + 1, RTLockValidatorReadLockGetCount(hSelf));
    RTLockValidatorReadLockDec(hSelf);
    RTLockValidatorWriteLockDec(hSelf);
    EXPECT_EQ(cRead, RTLockValidatorReadLockGetCount(hSelf));
    EXPECT_EQ(0, RTLockValidatorReadLockGetCount(NIL_RTTHREAD));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTLockValidatorWriteLockGetCount((RTTHREAD)(uintptr_t)0x20));
    RTLockValidatorWriteLockInc((RTTHREAD)(uintptr_t)0x20);

    RTLockValidatorRecExclDelete(&Held);
    RTLockValidatorRecExclDelete(&Wanted);
    RTLockValidatorRecSharedDelete(&Shared);
    RTLockValidatorClassRelease(hClass);
}

TEST_F(LockValTest, SiblingsAndDelete)
{
    RTLOCKVALRECEXCL Excl;
    RTLOCKVALRECSHRD Shrd;
    RTLockValidatorRecExclInit(&Excl, NIL_RTLOCKVALCLASS, 1, NULL, true, "w");
    RTLockValidatorRecSharedInit(&Shrd, NIL_RTLOCKVALCLASS, 1, NULL, false, true, "r");
    // The two records must be different kinds of record for one lock; an exclusive record paired
    // with itself is refused. After a good call each record points at the other.
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecMakeSiblings((PRTLOCKVALRECCORE)&Excl,
                                                                            (PRTLOCKVALRECCORE)&Excl));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecMakeSiblings((PRTLOCKVALRECCORE)&Shrd, (PRTLOCKVALRECCORE)&Excl));
    EXPECT_EQ((PRTLOCKVALRECUNION)&Shrd, Excl.pSibling);
    EXPECT_EQ((PRTLOCKVALRECUNION)&Excl, Shrd.pSibling);
    // Deleting either sibling clears both pointers, so the survivor is not left pointing at a
    // record that no longer exists. Shrd can then be deleted by itself.
    RTLockValidatorRecExclDelete(&Excl);
    EXPECT_EQ(nullptr, Excl.pSibling);
    EXPECT_EQ(nullptr, Shrd.pSibling);
    RTLockValidatorRecSharedDelete(&Shrd);
    EXPECT_EQ(RTLOCKVALRECSHRD_MAGIC_DEAD, Shrd.u32Magic);
}


/*
 * The locking-order check.
 */

TEST_F(LockValTest, OrderSubClassTable)
{
    // Both records have the same class, so the sub-class alone decides. A higher number may follow
    // a lower one, as 17 after 16, but not the same or a lower one. "None" does not allow a second
    // lock of the class, even one numbered 16, and "any" on either side permits the pair.
    static const struct { uint32_t uHeld; uint32_t uNew; bool fOk; } s_aCases[] =
    {
        { 16, 17, true  },
        { 17, 16, false },
        { 16, 16, false },
        { RTLOCKVAL_SUB_CLASS_NONE, RTLOCKVAL_SUB_CLASS_NONE, false },
        { RTLOCKVAL_SUB_CLASS_NONE, 16, false },
        { 16, RTLOCKVAL_SUB_CLASS_ANY, true },
        { RTLOCKVAL_SUB_CLASS_ANY, 16, true },
        { RTLOCKVAL_SUB_CLASS_ANY, RTLOCKVAL_SUB_CLASS_ANY, true },
    };
    RTTHREAD hSelf = RTThreadSelf();
    for (const auto &Case : s_aCases)
    {
        // A class that does not teach itself is made afresh for each row, so nothing a previous
        // row did can affect the answer.
        RTLOCKVALCLASS hClass = lvMakeClass("sub", false /*fAutodidact*/);
        RTLOCKVALRECEXCL Held, New;
        RTLockValidatorRecExclInit(&Held, hClass, Case.uHeld, NULL, true, "held");
        RTLockValidatorRecExclInit(&New, hClass, Case.uNew, NULL, true, "new");
        RTLockValidatorRecExclSetOwner(&Held, hSelf, NULL, true);
        lvClearMsgs();
        int rc = RTLockValidatorRecExclCheckOrder(&New, hSelf, NULL, RT_INDEFINITE_WAIT);
        EXPECT_EQ(Case.fOk ? VINF_SUCCESS : VERR_SEM_LV_WRONG_ORDER, rc) << Case.uHeld << " " << Case.uNew;
        if (!Case.fOk)
        {
            EXPECT_TRUE(lvContains(lvMsg2(), "Wrong locking order!  [thrd=")) << lvMsg2();
        }
        // The check only asks about New and does not make the thread its owner, so Held is the one
        // record to release in good and bad rows alike.
        RTLockValidatorRecExclReleaseOwner(&Held, true);
        RTLockValidatorRecExclDelete(&Held);
        RTLockValidatorRecExclDelete(&New);
        RTLockValidatorClassRelease(hClass);
    }
}

namespace {
/** Records of fresh classes for the order tests. */
struct OrderFixture
{
    // The fixture owns what add() creates. The returned record pointers remain valid until the
    // fixture leaves scope, since the records are separate heap objects and growing the vectors
    // does not move them.
    std::vector<RTLOCKVALCLASS>     vecClasses;
    std::vector<PRTLOCKVALRECEXCL>  vecRecs;
    PRTLOCKVALRECEXCL add(const char *pszName, bool fAutodidact = true, RTMSINTERVAL cMsMinOrder = 1)
    {
        // Each record gets a class of its own, so order is decided between classes and not by
        // sub-class. Recursion is allowed and release order is loose; whether the class learns and
        // the shortest wait that is checked are left to the caller.
        RTLOCKVALCLASS hClass = lvMakeClass(pszName, fAutodidact, true, false, 1, cMsMinOrder);
        vecClasses.push_back(hClass);
        PRTLOCKVALRECEXCL pRec = NULL;
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCreate(&pRec, hClass, RTLOCKVAL_SUB_CLASS_NONE, pRec, true,
                                                             "%s-rec", pszName));
        vecRecs.push_back(pRec);
        return pRec;
    }
    ~OrderFixture()
    {
        for (PRTLOCKVALRECEXCL pRec : vecRecs)
        {
            // Tests may end with records still held, even more than one level deep, so levels are
            // dropped until there is no owner. The unchecked form is used because this cleanup
            // ignores the order in which the records were taken.
            while (pRec->hThread)
                RTLockValidatorRecExclReleaseOwnerUnchecked(pRec);
            // Destroy clears the loop's copy of the pointer, not the vector's element. Records go
            // before classes because they hold references on them. Among the classes the order
            // does not matter, as a class in another's prior list is kept alive by that list's
            // reference.
            RTLockValidatorRecExclDestroy(&pRec);
        }
        for (RTLOCKVALCLASS h : vecClasses)
            RTLockValidatorClassRelease(h);
    }
};
}

TEST_F(LockValTest, OrderLearnedThenReversed)
{
    OrderFixture F;
    PRTLOCKVALRECEXCL pA = F.add("A"), pB = F.add("B");
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecExclSetOwner(pA, hSelf, NULL, true);
    // An autodidactic class accepts an unknown order the first time it sees it and stores it. B
    // now lists A as a prior, marked as learned, and no report is written.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pB, hSelf, NULL, RT_INDEFINITE_WAIT));
    EXPECT_EQ("", lvMsg2());
    EXPECT_EQ(pA->hClass, pB->hClass->PriorLocks.aRefs[0].hClass);
    EXPECT_TRUE(pB->hClass->PriorLocks.aRefs[0].fAutodidacticism);
    /* Asking again counts a lookup. */
    RTLockValidatorRecExclSetOwner(pB, hSelf, NULL, true);
    RTLockValidatorRecExclReleaseOwner(pB, true);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pB, hSelf, NULL, RT_INDEFINITE_WAIT));
    EXPECT_GE(pB->hClass->PriorLocks.aRefs[0].cLookups, 1u);
    RTLockValidatorRecExclReleaseOwner(pA, true);

    RTLockValidatorRecExclSetOwner(pB, hSelf, NULL, true);
    RTLOCKVALSRCPOS Pos = { "/x/y/order.cpp", "int tst(void)", 0xbeef, 12 };
    // Now B is held and A is wanted, which contradicts what was learned. A's class is the report's
    // "My class" and has no priors; the "Other class" is B's, whose list names A as #00.
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorRecExclCheckOrder(pA, hSelf, &Pos, RT_INDEFINITE_WAIT));
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Wrong locking order!  [uId=")) << str;
    EXPECT_TRUE(lvContains(str, "Lock: ")) << str;
    EXPECT_TRUE(lvContains(str, "Other lock:   ")) << str;
    EXPECT_TRUE(lvContains(str, "My class:    class=")) << str;
    EXPECT_TRUE(lvContains(str, "Other class: class=")) << str;
    EXPECT_TRUE(lvContains(str, "Prior: none\n")) << str;
    EXPECT_TRUE(lvContains(str, "Prior: #00: A, autodidactic, ")) << str;
    EXPECT_TRUE(lvContains(str, "---- start of lock stack for ")) << str;
    EXPECT_TRUE(lvContains(str, " - 1 entry ----\n")) << str;
    EXPECT_TRUE(lvContains(str, "#00: ")) << str;
    // The star marks the entry of the lock stack that is in conflict, which helps when more than
    // one lock is held. Here it is the only entry.
    EXPECT_TRUE(lvContains(str, " (*)\n")) << str;
    EXPECT_TRUE(lvContains(str, "---- end of lock stack ----\n")) << str;
    // The first message keeps the file path and the function signature exactly as given. The lock
    // lines of the second message shorten both, as ReportRecordForms shows.
    EXPECT_TRUE(lvContains(lvMsg1(), "Expression: RTLockValidator\nLocation  : /x/y/order.cpp(12) int tst(void)"))
        << lvMsg1();
}

TEST_F(LockValTest, OrderUnknownAndMoreThanOne)
{
    RTTHREAD hSelf = RTThreadSelf();
    {
        OrderFixture F;
        // B does not teach itself, so a pair it has not been told about is refused as unknown
        // instead of being learned. Declaring A as a prior is all it takes for the same check to
        // pass.
        PRTLOCKVALRECEXCL pA = F.add("A"), pB = F.add("B", false /*fAutodidact*/);
        RTLockValidatorRecExclSetOwner(pA, hSelf, NULL, true);
        EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorRecExclCheckOrder(pB, hSelf, NULL, RT_INDEFINITE_WAIT));
        EXPECT_EQ(0u, lvMsg2().find("Wrong locking order! (unknown)  [thrd=")) << lvMsg2();
        /* Declared, it is in order. */
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(pB->hClass, pA->hClass));
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pB, hSelf, NULL, RT_INDEFINITE_WAIT));
    }
    {
        /* X has C as a known prior; holding X then E, taking C: E is the first offender, X conflicts outright. */
        OrderFixture F;
        PRTLOCKVALRECEXCL pX = F.add("X"), pE = F.add("E"), pC = F.add("C");
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(pX->hClass, pC->hClass));
        // Making a thread the owner does not check the order, so the test can build this stack
        // directly. Seen from the top, E is met first and is merely unknown to C, which could have
        // been learned; X below it lists C as a prior and is the real conflict. The report must
        // therefore name X-rec.
        RTLockValidatorRecExclSetOwner(pX, hSelf, NULL, true);
        RTLockValidatorRecExclSetOwner(pE, hSelf, NULL, true);
        lvClearMsgs();
        EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorRecExclCheckOrder(pC, hSelf, NULL, RT_INDEFINITE_WAIT));
        std::string str = lvMsg2();
        EXPECT_EQ(0u, str.find("Wrong locking order! (more than one)  [thrd=")) << str;
        EXPECT_TRUE(lvContains(str, "Other lock:   " + std::string())) << str;
        EXPECT_TRUE(lvContains(str, " X-rec own=")) << str;
        EXPECT_TRUE(lvContains(str, "Other class: class=")) << str;
        EXPECT_TRUE(lvContains(str, " X created={")) << str;
        EXPECT_TRUE(lvContains(str, "Prior: #00: C, manually    , ")) << str;
        EXPECT_TRUE(lvContains(str, " - 2 entries ----\n")) << str;
    }
}

TEST_F(LockValTest, OrderSeveralLearnedAtOnce)
{
    OrderFixture F;
    PRTLOCKVALRECEXCL pA = F.add("A"), pB = F.add("B"), pC = F.add("C");
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecExclSetOwner(pA, hSelf, NULL, true);
    RTLockValidatorRecExclSetOwner(pB, hSelf, NULL, true);
    // One check teaches C both locks held. The stack is walked from the top, so B, taken last,
    // becomes entry 0 and A entry 1.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pC, hSelf, NULL, RT_INDEFINITE_WAIT));
    EXPECT_EQ("", lvMsg2());
    PRTLOCKVALCLASSINT pClassC = pC->hClass;
    EXPECT_EQ(pB->hClass, pClassC->PriorLocks.aRefs[0].hClass);
    EXPECT_EQ(pA->hClass, pClassC->PriorLocks.aRefs[1].hClass);
    RTLockValidatorRecExclReleaseOwner(pB, true);
    RTLockValidatorRecExclReleaseOwner(pA, true);

    /* Holding C, taking A: C knows A, so the order is wrong. */
    RTLockValidatorRecExclSetOwner(pC, hSelf, NULL, true);
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorRecExclCheckOrder(pA, hSelf, NULL, RT_INDEFINITE_WAIT));
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Wrong locking order!  [thrd=")) << str;
    EXPECT_TRUE(lvContains(str, "Other class: class=")) << str;
    // Learning an order counts no lookup, so B still shows 0. A shows 1 because this very check
    // found it in C's list, which also covers the singular form of the word.
    EXPECT_TRUE(lvContains(str, "Other class: Prior: #00: B, autodidactic, 0 lookups\n")) << str;
    EXPECT_TRUE(lvContains(str, std::string("Other class: ") + "      " + " #01: A, autodidactic, 1 lookup\n")) << str;
}

TEST_F(LockValTest, OrderRace)
{
    /* Thread 1 holds E and takes C; it reaches the teaching step while this
       thread holds the teaching section and teaches the reverse meanwhile. */
    OrderFixture F;
    PRTLOCKVALRECEXCL pE = F.add("E"), pC = F.add("C");
    ASSERT_EQ(RTCRITSECT_MAGIC, g_LockValClassTeachCS.u32Magic);
    // Holding the teaching section stops the other thread exactly between finding an unknown order
    // and storing it. That gap is too short to be hit reliably by chance.
    ASSERT_EQ(VINF_SUCCESS, RTCritSectEnter(&g_LockValClassTeachCS));
    int rcOther = VERR_INTERNAL_ERROR;
    std::string strReport;
    LvThread Thread;
    Thread.start([&](RTTHREAD hSelf)
    {
        RTLockValidatorRecExclSetOwner(pE, hSelf, NULL, true);
        rcOther = RTLockValidatorRecExclCheckOrder(pC, hSelf, NULL, RT_INDEFINITE_WAIT);
        // The report buffers are shared by the whole process, so the text is copied in the thread
        // that caused it, before anything else can write there. The main thread reads the copy
        // after the join.
        strReport = lvMsg2();
        RTLockValidatorRecExclReleaseOwner(pE, true);
    });
    // The state RTTHREADSTATE_CRITSECT shows that the other thread is past its first look at the
    // order and now waits for the section. Teaching any earlier could let that first look find the
    // conflict, and the report would be the plain one.
    while (RTThreadGetState(Thread.m_hThread) != RTTHREADSTATE_CRITSECT)
        RTThreadSleep(1);
    // This must happen before the section is left; otherwise the other thread could go on and
    // learn E before C first, and this declaration would be the one refused. Once inside, that
    // thread looks again, finds C listed as a prior of E, and reports the race.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(pE->hClass, pC->hClass));
    // The section has to be left before the join, because the other thread needs it to finish its
    // check.
    RTCritSectLeave(&g_LockValClassTeachCS);
    Thread.join();
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, rcOther);
    EXPECT_EQ(0u, strReport.find("Wrong locking order! (race)  [thrd=")) << strReport;
}

TEST_F(LockValTest, OrderSecondLook)
{
    /* Thread 1 holds B1 and B2 and takes C: two offenders, so it looks again
       under the teaching section; meanwhile C is declared a prior of B1. */
    OrderFixture F;
    PRTLOCKVALRECEXCL pB1 = F.add("B1"), pB2 = F.add("B2"), pC = F.add("C");
    ASSERT_EQ(VINF_SUCCESS, RTCritSectEnter(&g_LockValClassTeachCS));
    int rcOther = VERR_INTERNAL_ERROR;
    std::string strReport;
    LvThread Thread;
    Thread.start([&](RTTHREAD hSelf)
    {
        RTLockValidatorRecExclSetOwner(pB1, hSelf, NULL, true);
        // With two held locks unknown to C there is more to teach than one pair, and the thread
        // goes through the held locks once more inside the section. This different path is why the
        // report says "2nd" where OrderRace gets "race".
        RTLockValidatorRecExclSetOwner(pB2, hSelf, NULL, true);
        rcOther = RTLockValidatorRecExclCheckOrder(pC, hSelf, NULL, RT_INDEFINITE_WAIT);
        strReport = lvMsg2();
        RTLockValidatorRecExclReleaseOwner(pB2, true);
        RTLockValidatorRecExclReleaseOwner(pB1, true);
    });
    while (RTThreadGetState(Thread.m_hThread) != RTTHREADSTATE_CRITSECT)
        RTThreadSleep(1);
    // C is made a prior of B1, the lower of the two held locks. The second pass has to go beyond
    // B2, which could still be learned, to reach the conflict that the report names.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(pB1->hClass, pC->hClass));
    RTCritSectLeave(&g_LockValClassTeachCS);
    Thread.join();
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, rcOther);
    EXPECT_EQ(0u, strReport.find("Wrong locking order! (2nd)  [thrd=")) << strReport;
    EXPECT_TRUE(lvContains(strReport, "Other lock:   ")) << strReport;
    EXPECT_TRUE(lvContains(strReport, " B1-rec own=")) << strReport;
    /* Nothing was taught. */
    EXPECT_EQ(nullptr, pC->hClass->PriorLocks.aRefs[0].hClass);
}

TEST_F(LockValTest, OrderWaitBelowMinimumAndOff)
{
    OrderFixture F;
    PRTLOCKVALRECEXCL pA = F.add("A", false);
    PRTLOCKVALRECEXCL pB = F.add("B", false, 100 /*cMsMinOrder*/);
    PRTLOCKVALRECEXCL pOff = F.add("Off", false, RT_INDEFINITE_WAIT);
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecExclSetOwner(pA, hSelf, NULL, true);
    // A class's minimum is the shortest wait that is checked. With 100, a wait of 99 is let
    // through although the order is unknown, and a wait of 100 is checked and refused.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pB, hSelf, NULL, 99));
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorRecExclCheckOrder(pB, hSelf, NULL, 100));
    lvClearMsgs();
    // An indefinite minimum switches the order check off for the class, even for a wait that is
    // itself indefinite.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pOff, hSelf, NULL, RT_INDEFINITE_WAIT));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pOff, hSelf, NULL, 0));
    EXPECT_EQ("", lvMsg2());
    /* Owning the record itself: no check. */
    RTLockValidatorRecExclSetOwner(pB, hSelf, NULL, true);
    // A is still held and its order with B is still unknown, so the refusal seen above would come
    // back if ownership of B were not looked at first. Taking a lock again cannot add a new order.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(pB, hSelf, NULL, 100));
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecExclCheckOrder((PRTLOCKVALRECEXCL)(uintptr_t)8, hSelf,
                                                                              NULL, 100));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(NULL, hSelf, NULL, 100));
}


/*
 * Release order.
 */

TEST_F(LockValTest, ReleaseOrder)
{
    RTTHREAD hSelf = RTThreadSelf();
    RTLOCKVALCLASS hStrict = lvMakeClass("strict", true, true, true /*fStrictReleaseOrder*/);
    RTLOCKVALCLASS hOff = lvMakeClass("strict-off", true, true, true, 1, RT_INDEFINITE_WAIT);
    RTLOCKVALCLASS hLoose = lvMakeClass("loose");
    RTLOCKVALRECEXCL S, O, L, Later;
    RTLockValidatorRecExclInit(&S, hStrict, 1, NULL, true, "S");
    RTLockValidatorRecExclInit(&O, hOff, 1, NULL, true, "O");
    RTLockValidatorRecExclInit(&L, hLoose, 1, NULL, true, "L");
    RTLockValidatorRecExclInit(&Later, NIL_RTLOCKVALCLASS, 1, NULL, true, "Later");

    /* No owner. */
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecExclReleaseOwner(&S, true));

    RTLockValidatorRecExclSetOwner(&S, hSelf, NULL, true);
    RTLockValidatorRecExclSetOwner(&S, hSelf, NULL, true);     /* with a recursion entry */
    RTLockValidatorRecExclSetOwner(&O, hSelf, NULL, true);
    RTLockValidatorRecExclSetOwner(&L, hSelf, NULL, true);
    RTLockValidatorRecExclSetOwner(&Later, hSelf, NULL, true);
    lvClearMsgs();
    // The stack from the bottom is S, its nesting entry, O, L and Later: five entries. A strict
    // release needs S's newest entry on top, so the nesting entry is the one named and starred in
    // the report.
    EXPECT_EQ(VERR_SEM_LV_WRONG_RELEASE_ORDER, RTLockValidatorRecExclReleaseOwner(&S, true));
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Wrong release order!  [thrd=")) << str;
    EXPECT_TRUE(lvContains(str, "Lock: ")) << str;
    EXPECT_TRUE(lvContains(str, "[x/r]\n")) << str;            /* the recursion entry is the one named */
    EXPECT_TRUE(lvContains(str, "[x/r] (*)\n")) << str;
    EXPECT_TRUE(lvContains(str, " - 5 entries ----\n")) << str;
    EXPECT_TRUE(lvContains(lvMsg1(), "Location  : <none>(0)") || lvContains(lvMsg1(), "(0)")) << lvMsg1();
    // A refused release changes nothing: both levels of S are still counted. Unwinding is held to
    // the same rule and fails for the same reason.
    EXPECT_EQ(2u, S.cRecursion);
    EXPECT_EQ(VERR_SEM_LV_WRONG_RELEASE_ORDER, RTLockValidatorRecExclUnwind(&S));

    lvClearMsgs();
    // O has locks above it and its class is strict, but that class has an indefinite minimum for
    // order checks, which turns off the release check too. L lies below Later and is let go
    // because its class is not strict.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&O, true));    /* checks off */
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&L, true));    /* not strict */
    EXPECT_EQ("", lvMsg2());
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&Later, true));
    // With O, L and Later gone, S's nesting entry is on top, so the calls refused earlier now
    // succeed: first the recursion level, then the record.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclUnwind(&S));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&S, true));
    EXPECT_EQ(0u, lvStackDepth(hSelf));

    RTLockValidatorRecExclDelete(&S);
    RTLockValidatorRecExclDelete(&O);
    RTLockValidatorRecExclDelete(&L);
    RTLockValidatorRecExclDelete(&Later);
    RTLockValidatorClassRelease(hStrict);
    RTLockValidatorClassRelease(hOff);
    RTLockValidatorClassRelease(hLoose);
}


/*
 * Shared records.
 */

TEST_F(LockValTest, SharedSignallers)
{
    RTLOCKVALRECSHRD Evt;
    RTLockValidatorRecSharedInit(&Evt, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_ANY, &Evt, true /*fSignaller*/, true,
                                 "evt");
    RTTHREAD hSelf = RTThreadSelf();
    lvClearMsgs();
    // In a signaller record the owners are the threads permitted to signal. The validator treats
    // an empty list as permitting nobody, so even the creating thread is refused until it is
    // registered.
    EXPECT_EQ(VERR_SEM_LV_NOT_SIGNALLER, RTLockValidatorRecSharedCheckSignaller(&Evt, hSelf));
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Invalid signaller!  [thrd=")) << str;
    EXPECT_TRUE(lvContains(str, "Lock: s ")) << str;
    EXPECT_TRUE(lvContains(str, " evt srec=")) << str;
    EXPECT_TRUE(lvContains(str, " cls=<nil-class>/any [s]\n")) << str;

    // Reset replaces the whole list with one thread, whereas AddOwner appends to it. Both are used
    // below: Add brings the list to two threads, and the later Reset for hOther removes hSelf.
    RTLockValidatorRecSharedResetOwner(&Evt, hSelf, NULL);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckSignaller(&Evt, hSelf));
    EXPECT_TRUE(RTLockValidatorRecSharedIsOwner(&Evt, hSelf));
    EXPECT_EQ(0u, lvStackDepth(hSelf));            /* signaller owners stay off the stack */

    LvThread Other;
    RTTHREAD hOther = NIL_RTTHREAD;
    LvGate Done, Go;
    Other.start([&](RTTHREAD h) { hOther = h; Done.open(); Go.wait(); });
    // The wait makes sure hOther has been stored. The thread then stays parked on Go, so its
    // handle remains usable while this thread adds and removes it as a signaller.
    Done.wait();
    RTLockValidatorRecSharedAddOwner(&Evt, hOther, NULL);
    EXPECT_EQ(2u, Evt.cEntries);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckSignaller(&Evt, hOther));
    RTLockValidatorRecSharedRemoveOwner(&Evt, hOther);
    EXPECT_EQ(VERR_SEM_LV_NOT_SIGNALLER, RTLockValidatorRecSharedCheckSignaller(&Evt, hOther));
    RTLockValidatorRecSharedResetOwner(&Evt, hOther, NULL);
    EXPECT_FALSE(RTLockValidatorRecSharedIsOwner(&Evt, hSelf));
    EXPECT_TRUE(RTLockValidatorRecSharedIsOwner(&Evt, hOther));
    // For Reset a nil thread means no owner at all. In AddOwner it means the calling thread, so
    // the two must not be mixed up.
    RTLockValidatorRecSharedResetOwner(&Evt, NIL_RTTHREAD, NULL);       /* empties the list */
    EXPECT_EQ(0u, Evt.cEntries);
    EXPECT_FALSE(RTLockValidatorRecSharedIsOwner(&Evt, hOther));
    // The other thread may end only after the list has been emptied, so that the record holds no
    // entry for a thread that is gone.
    Go.open();
    Other.join();

    RTLockValidatorRecSharedDelete(&Evt);

    /* A signaller record has no recursion check (detection is off for this class). */
    RTLOCKVALCLASS hNoDd = lvMakeClass("nodd", true, false /*fRecursionOk*/, false, RT_INDEFINITE_WAIT);
    RTLOCKVALRECSHRD Evt2;
    RTLockValidatorRecSharedInit(&Evt2, hNoDd, RTLOCKVAL_SUB_CLASS_ANY, &Evt2, true, true, "evt2");
    RTLockValidatorRecSharedResetOwner(&Evt2, hSelf, NULL);
    // hSelf is registered on Evt2 and waits on it, with recursion refused by both the class and
    // the call. It passes because being a signaller is not holding a lock. The wait of 1000 also
    // stays below the class's indefinite minimum for deadlock detection.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckBlocking(&Evt2, hSelf, NULL, false, 1000,
                                                                  RTTHREADSTATE_EVENT, true));
    RTThreadUnblocked(hSelf, RTTHREADSTATE_EVENT);
    RTLockValidatorRecSharedResetOwner(&Evt2, NIL_RTTHREAD, NULL);
    RTLockValidatorRecSharedDelete(&Evt2);
    RTLockValidatorClassRelease(hNoDd);

    /* Null and bad records. */
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecSharedCheckSignaller(NULL, hSelf));
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecSharedCheckAndRelease(NULL, hSelf));
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecSharedCheckOrder(NULL, hSelf, NULL, 0));
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecSharedCheckBlocking(NULL, hSelf, NULL, true, 0,
                                                                                   RTTHREADSTATE_RW_READ, true));
    EXPECT_FALSE(RTLockValidatorRecSharedIsOwner(NULL, hSelf));
    RTLockValidatorRecSharedAddOwner(NULL, hSelf, NULL);
    RTLockValidatorRecSharedRemoveOwner(NULL, hSelf);
    RTLockValidatorRecSharedResetOwner(NULL, hSelf, NULL);
    EXPECT_EQ(0u, RTLockValidatorRecSharedSetSubClass(NULL, 16));
}

TEST_F(LockValTest, SharedOwnershipAndRecursion)
{
    RTLOCKVALRECSHRD Rec;
    RTLockValidatorRecSharedInit(&Rec, NIL_RTLOCKVALCLASS, 16, &Rec, false, true, NULL);
    unsigned n = 0;
    EXPECT_EQ(1, sscanf(Rec.szName, "anon-shrd-%u", &n)) << Rec.szName;
    EXPECT_EQ(16u, RTLockValidatorRecSharedSetSubClass(&Rec, 17));
    EXPECT_EQ(0u, RTLockValidatorRecSharedSetSubClass(&Rec, 3));
    RTTHREAD hSelf = RTThreadSelf();

    lvClearMsgs();
    EXPECT_EQ(VERR_SEM_LV_NOT_OWNER, RTLockValidatorRecSharedCheckAndRelease(&Rec, hSelf));
    EXPECT_EQ(0u, lvMsg2().find("Not owner (shared)!  [thrd=")) << lvMsg2();

    // Nil means the calling thread, so the two adds meet in one owner record with a count of 2.
    // The owner table has a single entry, while the thread's stack has two because of the nesting
    // entry.
    RTLockValidatorRecSharedAddOwner(&Rec, NIL_RTTHREAD, NULL);
    RTLockValidatorRecSharedAddOwner(&Rec, hSelf, NULL);
    EXPECT_EQ(1u, Rec.cEntries);
    EXPECT_EQ(2u, lvStackDepth(hSelf));
    EXPECT_EQ(RTLOCKVALRECNEST_MAGIC, hSelf->LockValidator.pStackTop->Core.u32Magic);
    PRTLOCKVALRECSHRDOWN pOwner = Rec.papOwners[0];
    ASSERT_NE(nullptr, pOwner);
    EXPECT_EQ(2u, pOwner->cRecursion);
    // The flag tells that the owner record came from the small pool inside the thread structure,
    // not from the heap. SharedPoolThenHeap shows what happens when the pool runs out.
    EXPECT_TRUE(pOwner->fStaticAlloc);

    /* Recursion not allowed for this call. */
    lvClearMsgs();
    EXPECT_EQ(VERR_SEM_LV_NESTED, RTLockValidatorRecSharedCheckBlocking(&Rec, hSelf, NULL, false, RT_INDEFINITE_WAIT,
                                                                        RTTHREADSTATE_RW_READ, true));
    EXPECT_EQ(0u, lvMsg2().find("Recursion not allowed!  [thrd=")) << lvMsg2();
    EXPECT_EQ(RTTHREADSTATE_RUNNING, RTThreadGetState(hSelf));
    // Same owner and record as in the refused call, now with recursion allowed. The combined
    // function does the order check and then the blocking check, and marks the thread like the
    // blocking check alone.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckOrderAndBlocking(&Rec, hSelf, NULL, true, RT_INDEFINITE_WAIT,
                                                                          RTTHREADSTATE_RW_READ, true));
    RTThreadUnblocked(hSelf, RTTHREADSTATE_RW_READ);

    // Two releases are needed. The first removes the nesting entry and leaves the owner record in
    // the table; the second, with nil for the calling thread, removes that as well.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckAndRelease(&Rec, hSelf));
    EXPECT_EQ(1u, lvStackDepth(hSelf));
    EXPECT_EQ(1u, Rec.cEntries);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckAndRelease(&Rec, NIL_RTTHREAD));
    EXPECT_EQ(0u, lvStackDepth(hSelf));
    EXPECT_EQ(0u, Rec.cEntries);
    EXPECT_FALSE(RTLockValidatorRecSharedIsOwner(&Rec, NIL_RTTHREAD));
    // Each set bit is a free owner record in the thread's pool. All bits set means that the one
    // borrowed above has been returned.
    EXPECT_EQ(UINT32_MAX, hSelf->LockValidator.bmFreeShrdOwners);

    RTLockValidatorRecSharedDelete(&Rec);
    EXPECT_EQ(VERR_SEM_LV_INVALID_PARAMETER, RTLockValidatorRecSharedCheckAndRelease(&Rec, hSelf));

    PRTLOCKVALRECSHRD pHeap = NULL;
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCreate(&pHeap, NIL_RTLOCKVALCLASS, 1, NULL, false, true, "h"));
    RTLockValidatorRecSharedDestroy(&pHeap);
    EXPECT_EQ(nullptr, pHeap);
}

TEST_F(LockValTest, SharedPoolThenHeap)
{
    RTTHREAD hSelf = RTThreadSelf();
    ASSERT_EQ(UINT32_MAX, hSelf->LockValidator.bmFreeShrdOwners);
    // The pool has 32 records, one per bit of the map, so the 33rd owner is the first that must
    // come from the heap. The vector is built at full size because the records are linked by
    // address and must not move.
    std::vector<RTLOCKVALRECSHRD> vecRecs(33);
    for (auto &Rec : vecRecs)
        RTLockValidatorRecSharedInit(&Rec, NIL_RTLOCKVALCLASS, 1, NULL, false, true, "pool");
    for (auto &Rec : vecRecs)
        RTLockValidatorRecSharedAddOwner(&Rec, hSelf, NULL);
    EXPECT_EQ(0u, hSelf->LockValidator.bmFreeShrdOwners);
    for (size_t i = 0; i < 32; i++)
        EXPECT_TRUE(vecRecs[i].papOwners[0]->fStaticAlloc) << i;
    PRTLOCKVALRECSHRDOWN pHeapOwner = vecRecs[32].papOwners[0];
    ASSERT_NE(nullptr, pHeapOwner);
    EXPECT_FALSE(pHeapOwner->fStaticAlloc);
    EXPECT_EQ(33u, lvStackDepth(hSelf));
    // Releasing from the last to the first takes off the top of the stack each time. Afterwards
    // the pool is full again and the stack is empty.
    for (auto it = vecRecs.rbegin(); it != vecRecs.rend(); ++it)
        RTLockValidatorRecSharedRemoveOwner(&*it, hSelf);
    EXPECT_EQ(UINT32_MAX, hSelf->LockValidator.bmFreeShrdOwners);
    EXPECT_EQ(0u, lvStackDepth(hSelf));

    /* The heap owner stays with its record (freed magic) and is used again. */
    EXPECT_EQ(pHeapOwner, vecRecs[32].pFreeOwners);
    EXPECT_EQ(RTLOCKVALRECSHRDOWN_MAGIC_DEAD, pHeapOwner->u32Magic);
    // The pool has to be used up again before the last add. Otherwise record 32 would be given a
    // pool entry and the kept heap owner would not be tried.
    for (size_t i = 0; i < 32; i++)
        RTLockValidatorRecSharedAddOwner(&vecRecs[i], hSelf, NULL);
    RTLockValidatorRecSharedAddOwner(&vecRecs[32], hSelf, NULL);
    EXPECT_EQ(pHeapOwner, vecRecs[32].papOwners[0]);
    EXPECT_EQ(nullptr, vecRecs[32].pFreeOwners);
    for (auto it = vecRecs.rbegin(); it != vecRecs.rend(); ++it)
        RTLockValidatorRecSharedRemoveOwner(&*it, hSelf);
    for (auto &Rec : vecRecs)
        RTLockValidatorRecSharedDelete(&Rec);
}


/*
 * Report forms.
 */

TEST_F(LockValTest, ReportRecordForms)
{
    RTTHREAD hSelf = RTThreadSelf();
    RTLOCKVALCLASS hClass = lvMakeClass("forms");
    RTLOCKVALRECEXCL Excl, Seven;
    RTLOCKVALRECSHRD Shrd, Gone, Probe;
    // The sub-class values pick different ways of printing: 255 shows as ff in lock lines, and 7,
    // which is below the valid numbers starting at 16, shows as invl-7. The handles are invented
    // so that they can be recognised in the text.
    RTLockValidatorRecExclInit(&Excl, hClass, 255, (void *)0x5000, true, "xrec");
    RTLockValidatorRecExclInit(&Seven, hClass, 7, (void *)0x5100, true, "seven");
    RTLockValidatorRecSharedInit(&Shrd, hClass, 255, (void *)0x6000, false, true, "srec");
    RTLockValidatorRecSharedInit(&Gone, hClass, 16, (void *)0x7000, false, true, "gone");
    RTLockValidatorRecSharedInit(&Probe, NIL_RTLOCKVALCLASS, 1, (void *)0x8000, false, true, "probe");

    RTLOCKVALSRCPOS PosX = { "/dir/file-x.cpp", "void fnX(int)", 0xabc, 31 };
    RTLOCKVALSRCPOS PosR = { "rec.cpp", "fnR", 0xdef, 32 };
    RTLockValidatorRecSharedAddOwner(&Gone, hSelf, NULL);
    RTLockValidatorRecSharedDelete(&Gone);                          /* its owner record stays on the stack */
    // Together with Gone's owner record this builds six stack entries. The report lists them from
    // the top: Shrd's nesting entry and owner as #00 and #01, Excl's nesting entry and record as
    // #02 and #03, Seven as #04 and the orphaned owner as #05.
    RTLockValidatorRecExclSetOwner(&Seven, hSelf, NULL, true);
    RTLockValidatorRecExclSetOwner(&Excl, hSelf, &PosX, true);
    RTLockValidatorRecExclSetOwner(&Excl, hSelf, &PosR, true);
    RTLockValidatorRecSharedAddOwner(&Shrd, hSelf, &PosX);
    RTLockValidatorRecSharedAddOwner(&Shrd, hSelf, &PosR);

    lvClearMsgs();
    // Releasing a shared lock that is not owned is a simple way to get a report. It fails without
    // changing anything and prints both the record given, Probe, and the complete lock stack of
    // the thread.
    EXPECT_EQ(VERR_SEM_LV_NOT_OWNER, RTLockValidatorRecSharedCheckAndRelease(&Probe, hSelf));
    std::string str = lvMsg2();
    char szExpect[512];
    /* 2: the shared record itself. */
    RTStrPrintf(szExpect, sizeof(szExpect), "Lock: s %p probe srec=%p cls=<nil-class>/none [s]\n", (void *)0x8000,
             (void *)&Probe);
    EXPECT_TRUE(lvContains(str, szExpect)) << szExpect << "\n" << str;
    EXPECT_TRUE(lvContains(str, " - 6 entries ----\n")) << str;
    /* 5 (form 3 through a recursion entry) and 3. */
    RTStrPrintf(szExpect, sizeof(szExpect), "#00: %p srec own=%s r=2 cls=forms/ff pos={rec.cpp(32) fnR %p} [o/r]\n",
             (void *)0x6000, hSelf->szName, (void *)0xdef);
    EXPECT_TRUE(lvContains(str, szExpect)) << szExpect << "\n" << str;
    RTStrPrintf(szExpect, sizeof(szExpect), "#01: %p srec own=%s r=1 cls=forms/ff pos={file-x.cpp(31) fnX %p} [o]\n",
             (void *)0x6000, hSelf->szName, (void *)0xabc);
    EXPECT_TRUE(lvContains(str, szExpect)) << szExpect << "\n" << str;
    /* 5 (form 1 through a recursion entry) and 1. */
    RTStrPrintf(szExpect, sizeof(szExpect), "#02: %p xrec own=%s r=2 cls=forms/ff pos={rec.cpp(32) fnR %p} [x/r]\n",
             (void *)0x5000, hSelf->szName, (void *)0xdef);
    EXPECT_TRUE(lvContains(str, szExpect)) << szExpect << "\n" << str;
    RTStrPrintf(szExpect, sizeof(szExpect), "#03: %p xrec own=%s r=1 cls=forms/ff pos={file-x.cpp(31) fnX %p} [x]\n",
             (void *)0x5000, hSelf->szName, (void *)0xabc);
    EXPECT_TRUE(lvContains(str, szExpect)) << szExpect << "\n" << str;
    RTStrPrintf(szExpect, sizeof(szExpect), "#04: %p seven own=", (void *)0x5100);
    EXPECT_TRUE(lvContains(str, szExpect)) << str;
    EXPECT_TRUE(lvContains(str, " cls=forms/invl-7 pos={")) << str;
    /* 4: the owner record of a deleted shared record. */
    RTStrPrintf(szExpect, sizeof(szExpect), "#05: bad srec=%p trec=", (void *)&Gone);
    EXPECT_TRUE(lvContains(str, szExpect)) << szExpect << "\n" << str;
    EXPECT_TRUE(lvContains(str, " r=1 pos={<null>(0) <null> ") || lvContains(str, " r=1 pos={")) << str;

    /* 6: an entry with a bad magic ends the list. */
    PRTLOCKVALRECUNION pSecond = hSelf->LockValidator.pStackTop->Nest.pDown;
    uint32_t const u32Saved = pSecond->Core.u32Magic;
    pSecond->Core.u32Magic = 0x12345;
    lvClearMsgs();
    RTLockValidatorRecSharedCheckAndRelease(&Probe, hSelf);
    str = lvMsg2();
    RTStrPrintf(szExpect, sizeof(szExpect), "#01: pRec=%p u32Magic=0x12345 (bad)\n<bad stack frame>\n"
                "---- end of lock stack ----\n", (void *)pSecond);
    EXPECT_TRUE(lvContains(str, szExpect)) << szExpect << "\n" << str;
    EXPECT_TRUE(lvContains(str, " - 1 entry ----\n")) << str;
    // The magic must be restored before the next check, since the checks and removals below walk
    // the same stack.
    pSecond->Core.u32Magic = u32Saved;

    /* Class report: decimal sub-class, lookup counts. */
    RTLOCKVALCLASS hOther = lvMakeClass("other", false);
    RTLOCKVALRECEXCL Taken;
    RTLockValidatorRecExclInit(&Taken, hOther, 255, NULL, true, "taken");
    lvClearMsgs();
    // Taken's class does not teach itself and does not know the held class, so this is refused and
    // prints the class report. There the sub-class is decimal, 255, unlike the ff in the lock
    // lines.
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorRecExclCheckOrder(&Taken, hSelf, NULL, RT_INDEFINITE_WAIT));
    str = lvMsg2();
    EXPECT_TRUE(lvContains(str, " other created={lvtest.cpp(1) lvMakeClass ")) << str;
    EXPECT_TRUE(lvContains(str, " sub-class=255\n")) << str;
    EXPECT_TRUE(lvContains(str, "My class:    Prior: none\n")) << str;

    /* Unwind everything. */
    RTLockValidatorRecSharedRemoveOwner(&Shrd, hSelf);
    RTLockValidatorRecSharedRemoveOwner(&Shrd, hSelf);
    RTLockValidatorRecExclReleaseOwner(&Excl, true);
    RTLockValidatorRecExclReleaseOwner(&Excl, true);
    RTLockValidatorRecExclReleaseOwner(&Seven, true);
    /* The dead record's owner: take it off the stack by hand. */
    hSelf->LockValidator.pStackTop = NULL;
    RTLockValidatorRecExclDelete(&Excl);
    RTLockValidatorRecExclDelete(&Seven);
    RTLockValidatorRecExclDelete(&Taken);
    RTLockValidatorRecSharedDelete(&Shrd);
    RTLockValidatorRecSharedDelete(&Probe);
    RTLockValidatorClassRelease(hClass);
    RTLockValidatorClassRelease(hOther);
}

TEST_F(LockValTest, ReportPriorLines)
{
    RTLOCKVALCLASS hC = lvMakeClass("C"), hP1 = lvMakeClass("P1"), hP2 = lvMakeClass("P2"), hP3 = lvMakeClass("P3");
    RTTHREAD hSelf = RTThreadSelf();
    RTLOCKVALRECEXCL R1, R2, RC, RC2;
    RTLockValidatorRecExclInit(&R1, hP1, 1, NULL, true, "r1");
    RTLockValidatorRecExclInit(&R2, hP2, 1, NULL, true, "r2");
    RTLockValidatorRecExclInit(&RC, hC, 1, NULL, true, "rc");
    RTLockValidatorRecExclInit(&RC2, hC, 1, NULL, true, "rc2");
    /* Two learned, one declared. */
    RTLockValidatorRecExclSetOwner(&R1, hSelf, NULL, true);
    // The first check teaches C that P1 comes before it and counts no lookup; the second finds P1
    // in the list and counts one. P2 is checked once and so is learned with 0 lookups. This is
    // where the numbers in the expected lines come from.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&RC, hSelf, NULL, RT_INDEFINITE_WAIT));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&RC, hSelf, NULL, RT_INDEFINITE_WAIT));
    RTLockValidatorRecExclReleaseOwner(&R1, true);
    RTLockValidatorRecExclSetOwner(&R2, hSelf, NULL, true);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckOrder(&RC, hSelf, NULL, RT_INDEFINITE_WAIT));
    RTLockValidatorRecExclReleaseOwner(&R2, true);
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(hC, hP3));

    /* Holding C taking C again (sub-class none): the class report of C lists its priors. */
    RTLockValidatorRecExclSetOwner(&RC, hSelf, NULL, true);
    lvClearMsgs();
    // RC and RC2 share class C with sub-class "none", which does not allow two locks of the class
    // at once. The violation is just a means to print C's priors.
    EXPECT_EQ(VERR_SEM_LV_WRONG_ORDER, RTLockValidatorRecExclCheckOrder(&RC2, hSelf, NULL, RT_INDEFINITE_WAIT));
    std::string str = lvMsg2();
    EXPECT_TRUE(lvContains(str, "My class:    Prior: #00: P1, autodidactic, 1 lookup\n")) << str;
    EXPECT_TRUE(lvContains(str, std::string("My class:    ") + "      " + " #01: P2, autodidactic, 0 lookups\n")) << str;
    // Priors are listed in the order they were added. "manually" is padded with four blanks to the
    // twelve characters of "autodidactic", so the columns line up and the expected text has to
    // include the blanks.
    EXPECT_TRUE(lvContains(str, std::string("My class:    ") + "      " + " #02: P3, manually    , 0 lookups\n")) << str;
    EXPECT_TRUE(lvContains(str, " sub-class=none\n")) << str;
    RTLockValidatorRecExclReleaseOwner(&RC, true);
    for (PRTLOCKVALRECEXCL p : { &R1, &R2, &RC, &RC2 })
        RTLockValidatorRecExclDelete(p);
    for (RTLOCKVALCLASS h : { hC, hP1, hP2, hP3 })
        RTLockValidatorClassRelease(h);
}

TEST_F(LockValTest, QuietProducesNothing)
{
    // This overrides the fixture, which had turned quiet off and cleared both buffers; TearDown
    // puts the earlier setting back.
    RTLockValidatorSetQuiet(true);
    RTLOCKVALRECSHRD Rec;
    RTLockValidatorRecSharedInit(&Rec, NIL_RTLOCKVALCLASS, 1, NULL, false, true, "q");
    // Being quiet silences the report but not the check: the caller still gets the error status,
    // and both message buffers stay empty.
    EXPECT_EQ(VERR_SEM_LV_NOT_OWNER, RTLockValidatorRecSharedCheckAndRelease(&Rec, RTThreadSelf()));
    EXPECT_EQ("", lvMsg2());
    EXPECT_EQ("", lvMsg1());
    RTLockValidatorRecSharedDelete(&Rec);
}
