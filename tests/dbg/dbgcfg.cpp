/*
 * Debug configuration tests: flag words and numbers, path-list set/append/
 * prepend/remove, query buffer sizes, configuration from prefixed and native
 * debugger environment variables, log callback replacement and the log
 * routine, handle and argument checks.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/env.h>
#include <nelk/err.h>

#include "internal/dbgcfg.h"

#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** A configuration released at scope end. */
struct Cfg
{
    // Starts as nil so the destructor also works when creation failed, since releasing a nil
    // handle is a valid call that returns 0.
    RTDBGCFG h = NIL_RTDBGCFG;
    ~Cfg() { RTDbgCfgRelease(h); }
};

// A failed query comes back as text such as "<rc=-5>", so the caller's comparison fails and prints
// the status instead of hiding it.
std::string queryStr(RTDBGCFG h, uint32_t enmProp)
{
    // Enough for the short lists used here. PathEntryLengthLimit reads its 65534 character entry
    // through a buffer of its own.
    char sz[1024];
    int rc = RTDbgCfgQueryString(h, enmProp, sz, sizeof(sz));
    if (RT_FAILURE(rc))
        return "<rc=" + std::to_string(rc) + ">";
    return sz;
}

uint64_t queryFlags(RTDBGCFG h)
{
    // Preset to a value that no test expects, so a failed query that leaves it alone can't pass
    // for a real result.
    uint64_t u = UINT64_MAX;
    EXPECT_EQ(RTDbgCfgQueryUInt(h, RTDBGCFGPROP_FLAGS, &u), VINF_SUCCESS);
    return u;
}

/** The entries of one list of the record, in order. */
std::vector<std::string> listOf(const RTLISTANCHOR &Anchor)
{
    // Reads the record directly and takes no lock, so use it only while no other thread changes
    // the configuration.
    std::vector<std::string> v;
    // The list is circular and the anchor is not an entry: the walk ends on returning to it, and
    // an empty list, whose anchor points at itself, yields nothing.
    for (PRTLISTNODE p = Anchor.pNext; p != &Anchor; p = p->pNext)
    {
        // The node is embedded in the string record, so step back from the member to the structure
        // that holds it.
        PRTDBGCFGSTR pEntry = RT_FROM_MEMBER(p, RTDBGCFGSTR, ListEntry);
        EXPECT_EQ(pEntry->fFlags, 0);
        // The stored length excludes the terminator and must agree with it.
        EXPECT_EQ(strlen(pEntry->sz), pEntry->cch);
        v.emplace_back(pEntry->sz, pEntry->cch);
    }
    return v;
}

/** Sets environment variables for the test and removes them afterwards. */
struct EnvVars
{
    std::vector<std::string> names;
    void set(const char *pszVar, const char *pszValue)
    {
        // A failed assertion leaves only this function, not the calling test, and the name is then
        // not recorded for removal.
        ASSERT_EQ(RTEnvSet(pszVar, pszValue), VINF_SUCCESS);
        names.emplace_back(pszVar);
    }
    // Variables are unset, not put back to an earlier value. A name that was set twice is listed
    // twice and unset twice.
    ~EnvVars()
    {
        for (auto &n : names)
            RTEnvUnset(n.c_str());
    }
};

} // namespace


TEST(DbgCfg, FlagStrings)
{
    // The rows imply deferred = 0x1, nosymsrv = 0x2, nosyspaths = 0x4, norec = 0x8 and norecsrc =
    // 0x10; the opposite words clear the same bits. Set starts from 0, append and prepend from the
    // current flags. Remove inverts each word, so removing "symsrv rec" from 0 turns on 0x2 and
    // 0x8, giving 0x0a. Spaces, control characters, semicolons and colons separate tokens. Words
    // are case sensitive and must match whole, so "norec0x10" is unknown, whereas a number ends at
    // its first non-digit. An error keeps the old flags, even if earlier words were valid.
    struct { uint64_t fStart; uint32_t enmOp; const char *pszValue; int rc; uint64_t fExpect; } const aCases[] =
    {
        { 0,    RTDBGCFGOP_SET,     "deferred nosymsrv",        VINF_SUCCESS, 0x3 },
        { 0,    RTDBGCFGOP_SET,     "0x10;norec",               VINF_SUCCESS, 0x18 },
        { 0x2,  RTDBGCFGOP_REMOVE,  "nosymsrv",                 VINF_SUCCESS, 0 },
        { 0x4,  RTDBGCFGOP_SET,     "syspaths",                 VINF_SUCCESS, 0 },
        { 0x4,  RTDBGCFGOP_APPEND,  "syspaths",                 VINF_SUCCESS, 0 },
        { 0x1,  RTDBGCFGOP_APPEND,  "norecsrc",                 VINF_SUCCESS, 0x11 },
        { 0x1,  RTDBGCFGOP_PREPEND, "nosyspaths",               VINF_SUCCESS, 0x5 },
        { 0x1f, RTDBGCFGOP_REMOVE,  "symsrv rec",               VINF_SUCCESS, 0x1f },
        { 0x00, RTDBGCFGOP_REMOVE,  "symsrv\trec",              VINF_SUCCESS, 0x0a },
        { 0x1f, RTDBGCFGOP_REMOVE,  "0x3",                      VINF_SUCCESS, 0x1c },
        { 0x1f, RTDBGCFGOP_SET,     "",                         VINF_SUCCESS, 0 },
        { 0x1f, RTDBGCFGOP_SET,     " ;:\x7f\x01",              VINF_SUCCESS, 0 },
        { 0,    RTDBGCFGOP_SET,     "12",                       VINF_SUCCESS, 12 },
        { 0,    RTDBGCFGOP_SET,     "0x100000000",              VINF_SUCCESS, UINT64_C(0x100000000) },
        { 0,    RTDBGCFGOP_SET,     "0x10norec",                VINF_SUCCESS, 0x18 },   /* number ends the token */
        { 0,    RTDBGCFGOP_SET,     "deferred:nodeferred",      VINF_SUCCESS, 0 },
        { 0x7,  RTDBGCFGOP_SET,     "bogus",                    VERR_DBG_CFG_INVALID_VALUE, 0x7 },
        { 0x7,  RTDBGCFGOP_SET,     "deferred Deferred",        VERR_DBG_CFG_INVALID_VALUE, 0x7 },
        { 0x7,  RTDBGCFGOP_SET,     "norec0x10",                VERR_DBG_CFG_INVALID_VALUE, 0x7 },
        { 0x7,  RTDBGCFGOP_SET,     "defer",                    VERR_DBG_CFG_INVALID_VALUE, 0x7 },
        { 0x7,  RTDBGCFGOP_APPEND,  "0x1ffffffffffffffff",      VERR_DBG_CFG_INVALID_VALUE, 0x7 },
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszValue);
        Cfg cfg;
        ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
        // The start value goes in as a number, so the string parser is exercised only by the call
        // that follows.
        ASSERT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, c.fStart), VINF_SUCCESS);
        EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_FLAGS, c.enmOp, c.pszValue), c.rc);
        EXPECT_EQ(queryFlags(cfg.h), c.fExpect);
    }

    /* A null value is the empty string: set clears, the others keep. */
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    ASSERT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, 5), VINF_SUCCESS);
    EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_APPEND, NULL), VINF_SUCCESS);
    EXPECT_EQ(queryFlags(cfg.h), 5u);
    EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, NULL), VINF_SUCCESS);
    EXPECT_EQ(queryFlags(cfg.h), 0u);
}

TEST(DbgCfg, FlagUInt)
{
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    EXPECT_EQ(queryFlags(cfg.h), 0u);
    // The steps share one configuration, so each expected value builds on the row before: 0x11 |
    // 0x02 = 0x13, then bit 63 is added, then removing bit 63 and bit 0 leaves 0x12. Prepend acts
    // like append, because flags have no order.
    struct { uint32_t enmOp; uint64_t uValue; uint64_t fExpect; } const aSteps[] =
    {
        { RTDBGCFGOP_SET,     0x11, 0x11 },
        { RTDBGCFGOP_APPEND,  0x02, 0x13 },
        { RTDBGCFGOP_PREPEND, UINT64_C(0x8000000000000000), UINT64_C(0x8000000000000013) },
        { RTDBGCFGOP_REMOVE,  UINT64_C(0x8000000000000001), 0x12 },
        { RTDBGCFGOP_SET,     0, 0 },
    };
    for (auto const &s : aSteps)
    {
        EXPECT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, s.enmOp, s.uValue), VINF_SUCCESS);
        EXPECT_EQ(queryFlags(cfg.h), s.fExpect);
    }

    // Relies on the list properties having consecutive numbers. They refuse numeric access in both
    // directions.
    for (uint32_t enmProp = RTDBGCFGPROP_PATH; enmProp <= RTDBGCFGPROP_SRC_PATH; enmProp++)
    {
        // A marker value, to show that a refused query doesn't write to the output.
        uint64_t u = 42;
        EXPECT_EQ(RTDbgCfgChangeUInt(cfg.h, enmProp, RTDBGCFGOP_SET, 1), VERR_DBG_CFG_NOT_UINT_PROP);
        EXPECT_EQ(RTDbgCfgQueryUInt(cfg.h, enmProp, &u), VERR_DBG_CFG_NOT_UINT_PROP);
        EXPECT_EQ(u, 42u);
    }
}

TEST(DbgCfg, QueryFlagsText)
{
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    ASSERT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, 3), VINF_SUCCESS);
    char sz[16];
    memset(sz, 'X', sizeof(sz));
    // "0x3" takes three characters plus the terminator, so three bytes are one too few and four
    // are exactly enough.
    EXPECT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_FLAGS, sz, 3), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_FLAGS, sz, 4), VINF_SUCCESS);
    EXPECT_STREQ(sz, "0x3");

    ASSERT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, 0x1f), VINF_SUCCESS);
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_FLAGS), "0x1f");
    // A value above 32 bits must be printed in full, with no padding and no truncation.
    ASSERT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, UINT64_C(0x100000002)), VINF_SUCCESS);
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_FLAGS), "0x100000002");
    ASSERT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, 0), VINF_SUCCESS);
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_FLAGS), "0x0");
}

TEST(DbgCfg, PathLists)
{
    for (uint32_t enmProp = RTDBGCFGPROP_PATH; enmProp <= RTDBGCFGPROP_SRC_PATH; enmProp++)
    {
        SCOPED_TRACE(enmProp);
        Cfg cfg;
        ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
        // A list that was never set is not an error: it reads as an empty string with a success
        // status.
        EXPECT_EQ(queryStr(cfg.h, enmProp), "");

        // Each row works on the result of the one before. Prepend puts elements in front one at a
        // time, so "a;b" before "c" becomes a;c and then b;a;c. Empty elements are skipped and
        // duplicates are kept. Remove drops every exact match, so both "a" entries go but "A"
        // stays, and a name that isn't in the list, such as "x", is ignored. Only semicolons
        // split, which keeps entries with asterisks and colons whole. Set replaces the list, so a
        // value with nothing but separators empties it.
        struct { uint32_t enmOp; const char *pszValue; const char *pszExpect; } const aSteps[] =
        {
            { RTDBGCFGOP_SET,     "c",                  "c" },
            { RTDBGCFGOP_PREPEND, "a;b",                "b;a;c" },
            { RTDBGCFGOP_APPEND,  ";;a;;A;",            "b;a;c;a;A" },
            { RTDBGCFGOP_REMOVE,  "a",                  "b;c;A" },
            { RTDBGCFGOP_REMOVE,  "x;;b",               "c;A" },
            { RTDBGCFGOP_APPEND,  "srv*/cache*http://h/s;cache*/c;rec*/r;norec*/n",
                                  "c;A;srv*/cache*http://h/s;cache*/c;rec*/r;norec*/n" },
            { RTDBGCFGOP_SET,     "a;;b;",              "a;b" },
            { RTDBGCFGOP_APPEND,  NULL,                 "a;b" },
            { RTDBGCFGOP_SET,     ";;;",                "" },
        };
        for (auto const &s : aSteps)
        {
            EXPECT_EQ(RTDbgCfgChangeString(cfg.h, enmProp, s.enmOp, s.pszValue), VINF_SUCCESS);
            EXPECT_EQ(queryStr(cfg.h, enmProp), s.pszExpect);
        }
        /* The other lists are untouched. */
        for (uint32_t enmOther = RTDBGCFGPROP_PATH; enmOther <= RTDBGCFGPROP_SRC_PATH; enmOther++)
        {
            if (enmOther != enmProp)
            {
                EXPECT_EQ(queryStr(cfg.h, enmOther), "");
            }
        }
    }
}

TEST(DbgCfg, PathQueryBufferSize)
{
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    char sz[16];
    // Even an empty list needs one byte for the terminator.
    EXPECT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_PATH, sz, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_PATH, sz, 1), VINF_SUCCESS);
    EXPECT_STREQ(sz, "");

    ASSERT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, "a;bc"), VINF_SUCCESS);
    // Filled with a visible character so that the final comparison depends on the query writing
    // its own terminator.
    memset(sz, 'X', sizeof(sz));
    // The text and its terminator would fit in five bytes, yet the query demands six. That matches
    // counting one separator per entry: 2 for "a;", 3 for "bc;" and 1 for the terminator.
    EXPECT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_PATH, sz, 5), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_PATH, sz, 6), VINF_SUCCESS);
    EXPECT_STREQ(sz, "a;bc");
}

TEST(DbgCfg, PathEntryLengthLimit)
{
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    // The longest accepted entry is 0xfffe = 65534 characters; one more is refused.
    std::string strMax(0xfffe, 'm');
    std::string strLong(0xffff, 'l');

    ASSERT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, strMax.c_str()), VINF_SUCCESS);
    // Larger than the entry, its separator and the terminator together, so the query can't fail
    // for lack of space.
    std::vector<char> buf(0x10000 + 8);
    ASSERT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_PATH, buf.data(), buf.size()), VINF_SUCCESS);
    EXPECT_EQ(std::string(buf.data()), strMax);

    /* Elements before the too long one stay applied. */
    std::string strValue = "a;b;" + strLong + ";c";
    // Set drops the old list before it adds, so the long entry from above is gone, "a" and "b" are
    // in, and "c" is never reached. This differs from flag strings, where an error changes
    // nothing.
    EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, strValue.c_str()),
              VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_PATH), "a;b");
    // Remove applies the same length limit instead of treating the element as one that simply
    // isn't found.
    EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_REMOVE, strLong.c_str()),
              VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_PATH), "a;b");
}

TEST(DbgCfg, FromPrefixedEnvironment)
{
    EnvVars env;
    // The variables must exist before the configuration is created, because creation is what reads
    // them. Each name is the prefix, an underscore and the property name.
    env.set("KIVORTTSTDBG_FLAGS", "deferred nosymsrv");
    env.set("KIVORTTSTDBG_PATH", "a;;b;");
    env.set("KIVORTTSTDBG_SRC_PATH", "/src");
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, "KIVORTTSTDBG", false), VINF_SUCCESS);
    EXPECT_EQ(queryFlags(cfg.h), 0x3u);
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_PATH), "a;b");
    // No variable was set for this property; a missing one leaves the list empty and creation
    // still succeeds.
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_SUFFIXES), "");
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_SRC_PATH), "/src");
    /* Without the native-paths flag nothing native is read. */
    EXPECT_TRUE(listOf(cfg.h->NtSymbolPathList).empty());

    /* A bad flag word fails creation. */
    EnvVars bad;
    bad.set("KIVORTTSTBAD_SUFFIXES", ".dbg;.pdb");
    bad.set("KIVORTTSTBAD_FLAGS", "nosuchword");
    // A recognisable non-nil value, which shows that failed creation leaves the caller's handle as
    // it was. It must not be released.
    RTDBGCFG h = (RTDBGCFG)(uintptr_t)0x1234;
    EXPECT_EQ(RTDbgCfgCreate(&h, "KIVORTTSTBAD", false), VERR_DBG_CFG_INVALID_VALUE);
    EXPECT_EQ(h, (RTDBGCFG)(uintptr_t)0x1234);
    // Replacing only the flag word makes creation succeed, so the word alone caused the failure
    // above.
    bad.set("KIVORTTSTBAD_FLAGS", "norec");
    ASSERT_EQ(RTDbgCfgCreate(&h, "KIVORTTSTBAD", false), VINF_SUCCESS);
    EXPECT_EQ(queryStr(h, RTDBGCFGPROP_SUFFIXES), ".dbg;.pdb");
    // This handle has no scope guard, so it is released by hand; 0 means that the last reference
    // is gone.
    EXPECT_EQ(RTDbgCfgRelease(h), 0u);

    /* Prefix length limit: the variable name must stay below 255 characters. */
    std::string strPrefix(255 - 1 - 8, 'P');       /* + "_SRC_PATH" = 255 */
    // 246 letters plus the nine characters of "_SRC_PATH" make 255, which is refused even though
    // no such variable exists.
    EXPECT_EQ(RTDbgCfgCreate(&h, strPrefix.c_str(), false), VERR_BUFFER_OVERFLOW);
    strPrefix.resize(strPrefix.size() - 1);        /* 254 */
    ASSERT_EQ(RTDbgCfgCreate(&h, strPrefix.c_str(), false), VINF_SUCCESS);
    EXPECT_EQ(RTDbgCfgRelease(h), 0u);

    /* A value longer than the scratch buffer fails creation with the environment's status. */
    EnvVars big;
    // 0xff00 = 65280 characters is below the limit for a single entry, so the error comes from
    // reading the variable and not from the length check on list elements.
    big.set("KIVORTTSTBIG_PATH", std::string(0xff00, 'v').c_str());
    EXPECT_EQ(RTDbgCfgCreate(&h, "KIVORTTSTBIG", false), VERR_BUFFER_OVERFLOW);
}

TEST(DbgCfg, FromNativeEnvironment)
{
    EnvVars env;
    // Both symbol path variables feed one list, with the alternate path first, hence "p" before
    // "q".
    env.set("_NT_ALT_SYMBOL_PATH", "p");
    env.set("_NT_SYMBOL_PATH", ";;q;srv*/c*http://sym;");
    env.set("_NT_EXECUTABLE_PATH", "/exe1;/exe2");
    env.set("_NT_SOURCE_PATH", "/s");
    Cfg cfg;
    // With a null prefix no prefixed variables are consulted, so everything found below comes from
    // the native ones.
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, true), VINF_SUCCESS);
    // These lists can't be reached through a property query, so the test looks inside the record.
    EXPECT_EQ(listOf(cfg.h->NtSymbolPathList), (std::vector<std::string>{ "p", "q", "srv*/c*http://sym" }));
    EXPECT_EQ(listOf(cfg.h->NtExecutablePathList), (std::vector<std::string>{ "/exe1", "/exe2" }));
    EXPECT_EQ(listOf(cfg.h->NtSourcePath), (std::vector<std::string>{ "/s" }));
    /* The native lists are not the caller-visible properties. */
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_PATH), "");
    EXPECT_EQ(queryFlags(cfg.h), 0u);

    /* A value longer than the scratch buffer fails creation with the environment's status. */
    env.set("_NT_SOURCE_PATH", ("/s;" + std::string(0xff00, 's')).c_str());
    // The whole value has to fit the scratch buffer, so the short first element "/s" doesn't save
    // it. The configuration created earlier is separate and stays valid.
    RTDBGCFG h = NIL_RTDBGCFG;
    EXPECT_EQ(RTDbgCfgCreate(&h, NULL, true), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(h, NIL_RTDBGCFG);
}

TEST(DbgCfg, LogCallback)
{
    // Collects what a callback receives. It is handed over as the user pointer, so each instance
    // shows which pointer was in use.
    struct Log
    {
        std::vector<std::pair<uint32_t, std::string>> msgs;
        RTDBGCFG hSeen = NIL_RTDBGCFG;
    };
    // Without captures the lambda converts to a plain function pointer; its state has to travel
    // through pvUser.
    static auto const s_pfnA = [](RTDBGCFG h, uint32_t iLevel, const char *pszMsg, void *pvUser)
    {
        Log *pLog = (Log *)pvUser;
        pLog->hSeen = h;
        pLog->msgs.emplace_back(iLevel, pszMsg);
    };
    // Empties the log where the first callback adds to it, so the outcome tells which of the two
    // ran.
    static auto const s_pfnB = [](RTDBGCFG, uint32_t, const char *, void *pvUser) { ((Log *)pvUser)->msgs.clear(); };

    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    Log log1, log2;

    // Logging with no callback set, or with a nil handle, is quietly ignored, so callers needn't
    // check first.
    rtDbgCfgLog(cfg.h, 1, "nobody listens %d", 1);
    rtDbgCfgLog(NIL_RTDBGCFG, 1, "no configuration");

    ASSERT_EQ(RTDbgCfgSetLogCallback(cfg.h, s_pfnA, &log1), VINF_SUCCESS);
    rtDbgCfgLog(cfg.h, 1, "Trying '%s'...", "/x/y");
    rtDbgCfgLog(cfg.h, 2, "entry %u", 7u);
    // Stops the test here if messages are missing, because the next lines index into the vector.
    ASSERT_EQ(log1.msgs.size(), 2u);
    // The callback gets the finished text, with the arguments already formatted in and no line
    // break added.
    EXPECT_EQ(log1.msgs[0], std::make_pair(1u, std::string("Trying '/x/y'...")));
    EXPECT_EQ(log1.msgs[1], std::make_pair(2u, std::string("entry 7")));
    EXPECT_EQ(log1.hSeen, cfg.h);

    /* The same callback again swaps the user pointer; a different one is refused. */
    EXPECT_EQ(RTDbgCfgSetLogCallback(cfg.h, s_pfnA, &log2), VINF_SUCCESS);
    rtDbgCfgLog(cfg.h, 1, "two");
    EXPECT_EQ(log2.msgs.size(), 1u);
    // The refusal leaves the first callback in place. Switching to another one takes two steps:
    // clear with null, then set the new one.
    EXPECT_EQ(RTDbgCfgSetLogCallback(cfg.h, s_pfnB, &log1), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTDbgCfgSetLogCallback(cfg.h, NULL, NULL), VINF_SUCCESS);
    rtDbgCfgLog(cfg.h, 1, "dropped");
    EXPECT_EQ(log2.msgs.size(), 1u);
    EXPECT_EQ(RTDbgCfgSetLogCallback(cfg.h, s_pfnB, &log2), VINF_SUCCESS);
    // The second callback empties log2, which held "two". log1 keeps its two messages, so its old
    // pointer was not used again after the swap.
    rtDbgCfgLog(cfg.h, 1, "clears");
    EXPECT_TRUE(log2.msgs.empty());
    EXPECT_EQ(log1.msgs.size(), 2u);

    // The pointer check comes before the replacement check: a different callback is still set, yet
    // the status is not access denied.
    EXPECT_EQ(RTDbgCfgSetLogCallback(cfg.h, (PFNRTDBGCFGLOG)(uintptr_t)8, NULL), VERR_INVALID_POINTER);
}

TEST(DbgCfg, HandlesAndArguments)
{
    RTDBGCFG h = NIL_RTDBGCFG;
    EXPECT_EQ(RTDbgCfgCreate(NULL, NULL, false), VERR_INVALID_POINTER);
    // Address 8 is not null but can't be valid. A null prefix is allowed, and an empty one is
    // refused with a status of its own.
    EXPECT_EQ(RTDbgCfgCreate(&h, (const char *)(uintptr_t)8, false), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgCfgCreate(&h, "", false), VERR_INVALID_PARAMETER);
    EXPECT_EQ(h, NIL_RTDBGCFG);

    /* Invalid handles: null, a stray pointer, a record with the wrong magic. */
    RTDBGCFGINT Fake;
    memset(&Fake, 0, sizeof(Fake));
    // Everything but the magic is made plausible, with one reference, so the magic alone must
    // cause the rejection. If release accepted this record, the count would drop to 0 and stack
    // memory would be freed.
    Fake.u32Magic = RTDBGCFG_MAGIC_DEAD;
    Fake.cRefs = 1;
    RTDBGCFG const ahBad[] = { NIL_RTDBGCFG, (RTDBGCFG)(uintptr_t)16, &Fake };
    for (RTDBGCFG hBad : ahBad)
    {
        char sz[8];
        // Left unset on purpose: the handle is checked first, so the value is not needed.
        uint64_t u;
        EXPECT_EQ(RTDbgCfgChangeString(hBad, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, "a"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgCfgChangeUInt(hBad, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, 1), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgCfgQueryString(hBad, RTDBGCFGPROP_PATH, sz, sizeof(sz)), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgCfgQueryUInt(hBad, RTDBGCFGPROP_FLAGS, &u), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgCfgSetLogCallback(hBad, NULL, NULL), VERR_INVALID_HANDLE);
        // Retain reports an error as UINT32_MAX, also for nil, whereas release accepts nil and
        // returns 0.
        EXPECT_EQ(RTDbgCfgRetain(hBad), UINT32_MAX);
    }
    EXPECT_EQ(RTDbgCfgRelease(NIL_RTDBGCFG), 0u);
    EXPECT_EQ(RTDbgCfgRelease((RTDBGCFG)(uintptr_t)16), UINT32_MAX);
    EXPECT_EQ(RTDbgCfgRelease(&Fake), UINT32_MAX);

    /* Property and operation ranges, bad pointers. */
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    char sz[8];
    uint64_t u;
    // 0 and 5 are out of range for properties as well as for operations, so one set of values
    // serves both arguments.
    for (uint32_t enmBad : { 0u, 5u, UINT32_MAX })
    {
        EXPECT_EQ(RTDbgCfgChangeString(cfg.h, enmBad, RTDBGCFGOP_SET, "a"), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, enmBad, "a"), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTDbgCfgChangeUInt(cfg.h, enmBad, RTDBGCFGOP_SET, 1), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, enmBad, 1), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTDbgCfgQueryString(cfg.h, enmBad, sz, sizeof(sz)), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTDbgCfgQueryUInt(cfg.h, enmBad, &u), VERR_INVALID_PARAMETER);
    }
    // A null value would be accepted as an empty string, so a bad pointer has to be a non-null
    // one.
    EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, (const char *)(uintptr_t)8),
              VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgCfgQueryString(cfg.h, RTDBGCFGPROP_PATH, NULL, 8), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgCfgQueryUInt(cfg.h, RTDBGCFGPROP_FLAGS, NULL), VERR_INVALID_POINTER);
    // None of the refused calls may have stored anything.
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_PATH), "");
    EXPECT_EQ(queryFlags(cfg.h), 0u);
}

TEST(DbgCfg, References)
{
    // A bare handle, because the test counts the references down to 0 itself; a scope guard would
    // release once more after the record is freed.
    RTDBGCFG h = NIL_RTDBGCFG;
    ASSERT_EQ(RTDbgCfgCreate(&h, NULL, false), VINF_SUCCESS);
    ASSERT_EQ(RTDbgCfgChangeString(h, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, "a;b;c"), VINF_SUCCESS);
    // Creation gives the caller one reference, and both retain and release return the new count.
    EXPECT_EQ(RTDbgCfgRetain(h), 2u);
    EXPECT_EQ(RTDbgCfgRetain(h), 3u);
    EXPECT_EQ(RTDbgCfgRelease(h), 2u);
    EXPECT_EQ(RTDbgCfgRelease(h), 1u);
    EXPECT_EQ(queryStr(h, RTDBGCFGPROP_PATH), "a;b;c");
    EXPECT_EQ(RTDbgCfgRelease(h), 0u);     /* frees the lists (checked by the leak checker) */
}

TEST(DbgCfg, ConcurrentChangesAndQueries)
{
    Cfg cfg;
    ASSERT_EQ(RTDbgCfgCreate(&cfg.h, NULL, false), VINF_SUCCESS);
    // A fixed first entry that no thread removes. The writers only append behind it, so each
    // reader must find it at the front.
    ASSERT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, "keep"), VINF_SUCCESS);
    std::vector<std::thread> threads;
    // The writers take t by value, since the loop variable changes while they run. The
    // configuration is captured by reference and outlives them because they are joined below.
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&cfg, t]
        {
            std::string strMine = "/w" + std::to_string(t);
            for (int i = 0; i < 2000; i++)
            {
                // Each writer adds and removes its own name in turn, so the list holds at most one
                // copy of each. A remove that hit the other writer's entry would break the final
                // state.
                EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_APPEND, strMine.c_str()), VINF_SUCCESS);
                EXPECT_EQ(RTDbgCfgChangeString(cfg.h, RTDBGCFGPROP_PATH, RTDBGCFGOP_REMOVE, strMine.c_str()), VINF_SUCCESS);
                // Writer 0 sets bit 0 and writer 1 sets bit 1. If one update overwrote the other,
                // the final value could miss a bit instead of being 3.
                EXPECT_EQ(RTDbgCfgChangeUInt(cfg.h, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_APPEND, 1u << t), VINF_SUCCESS);
            }
        });
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&cfg]
        {
            for (int i = 0; i < 2000; i++)
            {
                std::string str = queryStr(cfg.h, RTDBGCFGPROP_PATH);
                // Searching backwards from position 0 is a prefix test. It also catches a failed
                // query, whose text starts with "<rc=".
                EXPECT_EQ(str.rfind("keep", 0), 0u) << str;
                // The longest legal list is 4 + 1 + 3 + 1 + 3 = 12 characters; sizeof also counts
                // the terminator, hence the minus one.
                EXPECT_LE(str.size(), sizeof("keep;/w0;/w1") - 1);
                // The test's own reference stays held throughout, so the count is at least 2 after
                // a retain and at least 1 after the release. The other reader may push it higher,
                // so exact values can't be expected.
                EXPECT_GE(RTDbgCfgRetain(cfg.h), 2u);
                EXPECT_GE(RTDbgCfgRelease(cfg.h), 1u);
            }
        });
    // All threads must be joined before the final checks and before the configuration is released;
    // destroying a joinable thread would also end the program.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(queryStr(cfg.h, RTDBGCFGPROP_PATH), "keep");
    EXPECT_EQ(queryFlags(cfg.h), 3u);
}
