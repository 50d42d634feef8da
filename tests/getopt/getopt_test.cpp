/*
 * Tests of the option parser: long and short forms with their value
 * spellings, clusters, "--", non-options in place and in options-first mode
 * (with the reordered vector), indexed long names, the built-in help and
 * version options, value conversion for every kind, RTGetOptFetchValue,
 * RTGetOptPrintError's messages.
 */
#include <gtest/gtest.h>

#include <nelk/getopt.h>
#include <nelk/err.h>
#include <nelk/message.h>
#include <nelk/net.h>
#include <nelk/string.h>

#include "streams/stream-testutil.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

/** An argument vector the parser may reorder, with storage of its own. */
class ArgVec
{
public:
    // All texts are copied before the first pointer is taken, since a growing vector would move
    // its strings and leave earlier pointers dangling. The pointers lead to writable buffers, as
    // an argv needs.
    explicit ArgVec(const std::vector<const char *> &args) : m_vecText(args.begin(), args.end())
    {
        for (std::string &str : m_vecText)
            m_vecArgv.push_back(str.data());
        // Closes the vector with a null pointer as in main's argv; argc() does not count it.
        m_vecArgv.push_back(nullptr);
    }
    char **argv() { return m_vecArgv.data(); }
    int    argc() const { return (int)m_vecText.size(); }
    // Reads through the pointers, so it shows the order the parser has left; m_vecText keeps the
    // order given at the start.
    std::vector<std::string> current() const
    {
        std::vector<std::string> vec;
        for (int i = 0; i < argc(); i++)
            vec.push_back(m_vecArgv[i]);
        return vec;
    }
private:
    // Owns the characters m_vecArgv points to and must not change after construction. Pass an
    // ArgVec by reference: the pointers of a copy would still lead into the source's strings.
    std::vector<std::string> m_vecText;
    std::vector<char *>      m_vecArgv;
};

// Shared by most of the plain parsing tests: one option without a value and one with a string. The
// position matters too, as StateAfterResults compares definition pointers with entry 0.
const RTGETOPTDEF g_aVerboseOut[] =
{
    { "--verbose", 'v', RTGETOPT_REQ_NOTHING },
    { "--out",     'o', RTGETOPT_REQ_STRING },
};

/** One result of RTGetOpt as the tests compare it: the code and the string (if any). */
struct Result
{
    // Either an option's code, VINF_GETOPT_NOT_OPTION, 0 for the end, or a negative status.
    int         rc;
    std::string str;
    bool operator==(const Result &o) const { return rc == o.rc && str == o.str; }
};

// Lets GoogleTest print expected and actual results in a failure message. It sits in the namespace
// of Result so that argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "{" << r.rc << ", \"" << r.str << "\"}";
}

/** Runs the parser to the end (or the first error) and collects what it returned. */
std::vector<Result> parseAll(ArgVec &Args, const RTGETOPTDEF *paDefs, size_t cDefs, uint32_t fFlags = 0)
{
    RTGETOPTSTATE State;
    EXPECT_EQ(RTGetOptInit(&State, Args.argc(), Args.argv(), paDefs, cDefs, 0, fFlags), VINF_SUCCESS);
    std::vector<Result> vec;
    // The bound keeps a parser that never reports the end from hanging the test. The longest
    // result list expected from this helper has six entries, far below 32.
    for (int i = 0; i < 32; i++)
    {
        RTGETOPTUNION Value;
        int rc = RTGetOpt(&State, &Value);
        // The text stays empty for results whose union does not hold a string, such as 'v', where
        // the union carries the definition pointer instead. Reading psz there would treat a
        // structure as text.
        Result Res = { rc, "" };
        if (rc == VINF_GETOPT_NOT_OPTION || rc == VERR_GETOPT_UNKNOWN_OPTION)
            Res.str = Value.psz;
        else if (rc > 0 && State.pDef && (State.pDef->fFlags & RTGETOPT_REQ_MASK) == RTGETOPT_REQ_STRING)
            Res.str = Value.psz;
        vec.push_back(Res);
        // Zero and errors end the run, but the result that ended it is already stored, so expected
        // lists close with it. Non-options are exempted by name and do not depend on the sign of
        // their code.
        if (rc <= 0 && rc != VINF_GETOPT_NOT_OPTION)
            break;
    }
    return vec;
}

/** Parses one argument vector and returns the first result with its union and state. */
int parseOne(ArgVec &Args, const RTGETOPTDEF *paDefs, size_t cDefs, RTGETOPTUNION *pValue,
             RTGETOPTSTATE *pState, uint32_t fFlags = 0)
{
    // The state is set up from scratch, so the same vector can be parsed again with other flags.
    // The caller keeps the state and may go on with RTGetOpt.
    EXPECT_EQ(RTGetOptInit(pState, Args.argc(), Args.argv(), paDefs, cDefs, 0, fFlags), VINF_SUCCESS);
    return RTGetOpt(pState, pValue);
}

} /* namespace */


TEST(GetOpt, InitFlags)
{
    RTGETOPTSTATE State;
    ArgVec Args({ "x" });
    // Flag value 4 is refused while 3 is accepted below: the two lowest bits are valid, the next
    // one is not.
    EXPECT_EQ(RTGetOptInit(&State, Args.argc(), Args.argv(), g_aVerboseOut, 2, 0, 4), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTGetOptInit(&State, Args.argc(), Args.argv(), g_aVerboseOut, 2, 0, 3), VINF_SUCCESS);
    EXPECT_EQ(State.iNext, 0);
    // UINT32_MAX means that no index was given, which keeps 0 free as a real index. The null
    // pszNextShort below means that no short-option cluster is half read.
    EXPECT_EQ(State.uIndex, UINT32_MAX);
    EXPECT_EQ(State.cNonOptions, 0);
    EXPECT_EQ(State.pszNextShort, nullptr);
    EXPECT_EQ(State.pDef, nullptr);
}

// Runs each spelling through parseAll with the same two definitions. Lists that end in an error
// have no closing { 0, "" }, because parseAll stops there.
TEST(GetOpt, ShortAndLongSpellingsTable)
{
    struct Case
    {
        std::vector<const char *> vecArgs;
        std::vector<Result>       vecExpected;
    };
    // In "-vvofile" the two v's are returned one by one, then o takes the rest, "file", as its
    // value, and "x" stays a non-option. "--out=" has a value, the empty one, while "--out" at the
    // end has none and fails. An unknown letter inside a cluster is reported from that letter on:
    // "-vx" gives "x", but "-x" gives "-x". The first "--" is swallowed and a second one is an
    // ordinary argument.
    const Case aCases[] =
    {
        { { "-vo", "file" },        { { 'v', "" }, { 'o', "file" }, { 0, "" } } },
        { { "-ofile" },             { { 'o', "file" }, { 0, "" } } },
        { { "-o=file" },            { { 'o', "file" }, { 0, "" } } },
        { { "-o:file" },            { { 'o', "file" }, { 0, "" } } },
        { { "-o", "file" },         { { 'o', "file" }, { 0, "" } } },
        { { "--out=file" },         { { 'o', "file" }, { 0, "" } } },
        { { "--out:file" },         { { 'o', "file" }, { 0, "" } } },
        { { "--out", "file" },      { { 'o', "file" }, { 0, "" } } },
        { { "--out=" },             { { 'o', "" }, { 0, "" } } },
        { { "-vvofile", "x" },      { { 'v', "" }, { 'v', "" }, { 'o', "file" }, { VINF_GETOPT_NOT_OPTION, "x" }, { 0, "" } } },
        { { "-vv", "--verbose" },   { { 'v', "" }, { 'v', "" }, { 'v', "" }, { 0, "" } } },
        { { "--out" },              { { VERR_GETOPT_REQUIRED_ARGUMENT_MISSING, "" } } },
        { { "-o" },                 { { VERR_GETOPT_REQUIRED_ARGUMENT_MISSING, "" } } },
        { { "-vo" },                { { 'v', "" }, { VERR_GETOPT_REQUIRED_ARGUMENT_MISSING, "" } } },
        { { "--outx" },             { { VERR_GETOPT_UNKNOWN_OPTION, "--outx" } } },
        { { "--verbosex" },         { { VERR_GETOPT_UNKNOWN_OPTION, "--verbosex" } } },
        { { "-" },                  { { VERR_GETOPT_UNKNOWN_OPTION, "-" } } },
        { { "-x" },                 { { VERR_GETOPT_UNKNOWN_OPTION, "-x" } } },
        { { "-vx" },                { { 'v', "" }, { VERR_GETOPT_UNKNOWN_OPTION, "x" } } },
        { { "a", "-v", "b" },       { { VINF_GETOPT_NOT_OPTION, "a" }, { 'v', "" }, { VINF_GETOPT_NOT_OPTION, "b" }, { 0, "" } } },
        { { "-v", "--", "-v" },     { { 'v', "" }, { VINF_GETOPT_NOT_OPTION, "-v" }, { 0, "" } } },
        { { "--", "--" },           { { VINF_GETOPT_NOT_OPTION, "--" }, { 0, "" } } },
        { {},                       { { 0, "" } } },
    };
    for (const Case &C : aCases)
    {
        ArgVec Args(C.vecArgs);
        // Joins the arguments into one line that names the failing row in the message.
        std::string strLine;
        for (const char *psz : C.vecArgs)
            strLine += std::string(psz) + " ";
        EXPECT_EQ(parseAll(Args, g_aVerboseOut, RT_ELEMENTS(g_aVerboseOut)), C.vecExpected) << strLine;
    }
}

// In this mode the options come out first and the non-options afterwards in their old order, and
// the vector itself is rearranged to match.
TEST(GetOpt, OptionsFirstReordersTable)
{
    struct Case
    {
        std::vector<const char *> vecArgs;
        std::vector<Result>       vecExpected;
        // The order the vector must have once parsing has stopped.
        std::vector<std::string>  vecAfter;
    };
    // For a b -o f c -v, the pair "-o f" moves ahead of a and b together, giving -o f a b c -v;
    // then -v moves behind f, giving -o f -v a b c. A "--" is moved forward as well, and what
    // followed it is never read as an option. The unknown "-y" has been moved before its error is
    // returned.
    const Case aCases[] =
    {
        { { "a", "-v", "b" },
          { { 'v', "" }, { VINF_GETOPT_NOT_OPTION, "a" }, { VINF_GETOPT_NOT_OPTION, "b" }, { 0, "" } },
          { "-v", "a", "b" } },
        { { "a", "b", "-o", "f", "c", "-v" },
          { { 'o', "f" }, { 'v', "" }, { VINF_GETOPT_NOT_OPTION, "a" }, { VINF_GETOPT_NOT_OPTION, "b" },
            { VINF_GETOPT_NOT_OPTION, "c" }, { 0, "" } },
          { "-o", "f", "-v", "a", "b", "c" } },
        { { "a", "-vo", "f", "b" },
          { { 'v', "" }, { 'o', "f" }, { VINF_GETOPT_NOT_OPTION, "a" }, { VINF_GETOPT_NOT_OPTION, "b" }, { 0, "" } },
          { "-vo", "f", "a", "b" } },
        { { "a", "--", "-v", "b" },
          { { VINF_GETOPT_NOT_OPTION, "a" }, { VINF_GETOPT_NOT_OPTION, "-v" }, { VINF_GETOPT_NOT_OPTION, "b" }, { 0, "" } },
          { "--", "a", "-v", "b" } },
        { { "a", "b" },
          { { VINF_GETOPT_NOT_OPTION, "a" }, { VINF_GETOPT_NOT_OPTION, "b" }, { 0, "" } },
          { "a", "b" } },
        { { "a", "-y" },
          { { VERR_GETOPT_UNKNOWN_OPTION, "-y" } },
          { "-y", "a" } },
    };
    for (const Case &C : aCases)
    {
        ArgVec Args(C.vecArgs);
        std::string strLine;
        for (const char *psz : C.vecArgs)
            strLine += std::string(psz) + " ";
        EXPECT_EQ(parseAll(Args, g_aVerboseOut, RT_ELEMENTS(g_aVerboseOut), RTGETOPTINIT_FLAGS_OPTS_FIRST),
                  C.vecExpected) << strLine;
        // Has to follow parseAll, since the parser moves the pointers while it runs.
        EXPECT_EQ(Args.current(), C.vecAfter) << strLine;
    }
}

TEST(GetOpt, BuiltInHelpAndVersion)
{
    // None of these spellings is defined in g_aVerboseOut, so 'h' can come just from the built-in
    // options; with those turned off, the same argument is unknown.
    for (const char *pszArg : { "--help", "-help", "-h", "-?" })
    {
        ArgVec Args({ pszArg });
        RTGETOPTSTATE State;
        RTGETOPTUNION Value;
        EXPECT_EQ(parseOne(Args, g_aVerboseOut, RT_ELEMENTS(g_aVerboseOut), &Value, &State), 'h') << pszArg;
        EXPECT_EQ(parseOne(Args, g_aVerboseOut, RT_ELEMENTS(g_aVerboseOut), &Value, &State,
                           RTGETOPTINIT_FLAGS_NO_STD_OPTS), VERR_GETOPT_UNKNOWN_OPTION) << pszArg;
    }
    for (const char *pszArg : { "--version", "-version", "-V" })
    {
        ArgVec Args({ pszArg });
        RTGETOPTSTATE State;
        RTGETOPTUNION Value;
        // "-version" must be recognised as a whole before it is split into letters, as the table
        // defines 'v' and a cluster would return that instead.
        EXPECT_EQ(parseOne(Args, g_aVerboseOut, RT_ELEMENTS(g_aVerboseOut), &Value, &State), 'V') << pszArg;
        // No definitions are passed this time: with the built-in options off, g_aVerboseOut would
        // match the leading 'v' of "-version" and the result would not be an unknown option.
        EXPECT_EQ(parseOne(Args, nullptr, 0, &Value, &State, RTGETOPTINIT_FLAGS_NO_STD_OPTS),
                  VERR_GETOPT_UNKNOWN_OPTION) << pszArg;
    }

    /* The caller's own definitions come first. */
    const RTGETOPTDEF aOwn[] = { { "--host", 'h', RTGETOPT_REQ_STRING }, { "--help", 1000, RTGETOPT_REQ_NOTHING } };
    // The own 'h' takes a value, so "-h" consumes "server", and "--help" yields 1000 where the
    // built-in option would yield 'h'.
    ArgVec Args({ "-h", "server", "--help" });
    RTGETOPTSTATE State;
    RTGETOPTUNION Value;
    ASSERT_EQ(parseOne(Args, aOwn, RT_ELEMENTS(aOwn), &Value, &State), 'h');
    EXPECT_STREQ(Value.psz, "server");
    EXPECT_EQ(State.pDef, &aOwn[0]);
    EXPECT_EQ(RTGetOpt(&State, &Value), 1000);
    // For an option without a value the union carries the matched definition.
    EXPECT_EQ(Value.pDef, &aOwn[1]);
}

// An indexed option has decimal digits directly after its name. They go to State.uIndex, and the
// value, if the kind has one, follows as usual.
TEST(GetOpt, IndexedLongNames)
{
    const RTGETOPTDEF aDefs[] =
    {
        { "--disk", 'd', RTGETOPT_REQ_STRING | RTGETOPT_FLAG_INDEX },
        { "--nic",  'n', RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_INDEX },
    };
    struct Case
    {
        std::vector<const char *> vecArgs;
        int         rc;
        uint32_t    uIndex;
        // Null marks the option without a value, for which the definition pointer is checked
        // instead.
        const char *pszValue;
    };
    // "--disk17:y" splits into the name, index 17 and value "y". Without digits the status depends
    // on the rest: "--disk=x" is a format error, "--disk" lacks its index. 99999999999 is above
    // 4294967295 and does not fit the 32-bit index. "--nic4=x" is not matched at all, since a kind
    // without a value allows nothing but digits after its name.
    const Case aCases[] =
    {
        { { "--disk2=x" },          'd', 2,  "x" },
        { { "--disk17:y" },         'd', 17, "y" },
        { { "--disk3", "z" },       'd', 3,  "z" },
        { { "--disk=x" },           VERR_GETOPT_INVALID_ARGUMENT_FORMAT, UINT32_MAX, nullptr },
        { { "--disk" },             VERR_GETOPT_INDEX_MISSING, UINT32_MAX, nullptr },
        { { "--disk3" },            VERR_GETOPT_REQUIRED_ARGUMENT_MISSING, UINT32_MAX, nullptr },
        { { "--disk99999999999=x" },VERR_GETOPT_INVALID_ARGUMENT_FORMAT, UINT32_MAX, nullptr },
        { { "--nic4" },             'n', 4,  nullptr },
        { { "--nic" },              VERR_GETOPT_INDEX_MISSING, UINT32_MAX, nullptr },
        { { "--nic4=x" },           VERR_GETOPT_UNKNOWN_OPTION, UINT32_MAX, nullptr },
    };
    for (const Case &C : aCases)
    {
        ArgVec Args(C.vecArgs);
        RTGETOPTSTATE State;
        RTGETOPTUNION Value;
        int rc = parseOne(Args, aDefs, RT_ELEMENTS(aDefs), &Value, &State);
        EXPECT_EQ(rc, C.rc) << C.vecArgs[0];
        if (rc > 0)
        {
            // The index is compared for successful rows; the UINT32_MAX in the error rows is a
            // filler.
            EXPECT_EQ(State.uIndex, C.uIndex) << C.vecArgs[0];
            if (C.pszValue)
                EXPECT_STREQ(Value.psz, C.pszValue) << C.vecArgs[0];
            else
                EXPECT_EQ(Value.pDef, &aDefs[1]);
        }
        else if (rc != VERR_GETOPT_UNKNOWN_OPTION)
        {
            // After such an error the state names no current option, yet the union still carries
            // the definition so that a message can name it. An unknown option is left out of this
            // branch because its union holds the text.
            EXPECT_EQ(State.pDef, nullptr);
            EXPECT_NE(Value.pDef, nullptr) << C.vecArgs[0];
        }
    }
}

TEST(GetOpt, CaseInsensitiveLongNames)
{
    const RTGETOPTDEF aDefs[] =
    {
        { "--Mode", 'm', RTGETOPT_REQ_STRING | RTGETOPT_FLAG_ICASE },
        { "--Quiet", 'q', RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_ICASE },
        { "--Exact", 'e', RTGETOPT_REQ_NOTHING },
    };
    // "--exact" differs from "--Exact" in case, and that definition lacks the flag, so it is
    // unknown and ends the list without a closing 0.
    ArgVec Args({ "--MODE=fast", "--quiet", "--exact" });
    EXPECT_EQ(parseAll(Args, aDefs, RT_ELEMENTS(aDefs)),
              (std::vector<Result>{ { 'm', "fast" }, { 'q', "" }, { VERR_GETOPT_UNKNOWN_OPTION, "--exact" } }));
}

/*
 * Which definition a long argument picks, compared with a reference built on
 * a length count and byte compares of the whole name (strncmp/strcmp, and
 * RTStrNICmp/RTStrICmp for case-insensitive names), for every argument made
 * from the names: each name, its prefixes, the name with every kind of tail
 * (separators, values, index digits, other text) and case changes.  Every
 * definition carries a base flag that no kind it has accepts, so a match
 * answers VERR_INTERNAL_ERROR with the definition in the union before any
 * value is looked at: the result shows the search alone.
 */
namespace {

/** The reference matcher. */
bool refMatchLong(const char *pszArg, PCRTGETOPTDEF pDef)
{
    // A definition with no long name can never be picked by a long argument.
    if (!pDef->pszLong)
        return false;
    bool const   fICase  = RT_BOOL(pDef->fFlags & RTGETOPT_FLAG_ICASE);
    size_t const cchLong = std::strlen(pDef->pszLong);
    // Both compares stop at the end of a shorter argument. Only when the prefix matches does
    // pszArg have at least cchLong characters, so fPrefix must be tested before any pointer is
    // moved past the name.
    bool const   fPrefix = fICase ? RTStrNICmp(pszArg, pDef->pszLong, cchLong) == 0
                                  : std::strncmp(pszArg, pDef->pszLong, cchLong) == 0;
    // Kinds with a value: the name, then digits if indexed, then the end or a separator. For
    // "--disk7=v" the six characters of the name and the 7 are skipped and '=' matches; for
    // "--disk7x" the x does not.
    if ((pDef->fFlags & RTGETOPT_REQ_MASK) != RTGETOPT_REQ_NOTHING)
    {
        if (!fPrefix)
            return false;
        const char *psz = pszArg + cchLong;
        // Zero digits pass too: a missing index is still a match here, and complaining about it is
        // a later step than the search.
        if (pDef->fFlags & RTGETOPT_FLAG_INDEX)
            while (*psz >= '0' && *psz <= '9')
                psz++;
        // The end of the text is accepted since the value may be the next argument.
        return *psz == '\0' || *psz == ':' || *psz == '=';
    }
    // Indexed kinds without a value: digits up to the very end, or nothing, may follow the name,
    // so a separator rules the match out.
    if (pDef->fFlags & RTGETOPT_FLAG_INDEX)
    {
        if (!fPrefix)
            return false;
        for (const char *psz = pszArg + cchLong; *psz; psz++)
            if (*psz < '0' || *psz > '9')
                return false;
        return true;
    }
    // Without value or index the whole argument must equal the name, which is why "--verbose=v"
    // does not match a --verbose that takes no value.
    return fICase ? RTStrICmp(pszArg, pDef->pszLong) == 0 : std::strcmp(pszArg, pDef->pszLong) == 0;
}

} /* namespace */

TEST(GetOpt, LongNameSearchMatchesByteCompares)
{
    uint32_t const fBad = RTGETOPT_FLAG_HEX;   /* not valid with these kinds: a match stops at once */
    // The names overlap on purpose: "--o" begins "--out", which begins "--output", so a search
    // that stops at a shared prefix picks the wrong one. The codes start at 1000 and are no
    // characters, so no short option can match and blur the result.
    const RTGETOPTDEF aDefs[] =
    {
        { "--output",  1000, RTGETOPT_REQ_STRING | fBad },
        { "--out",     1001, RTGETOPT_REQ_STRING | fBad },
        { "--o",       1002, RTGETOPT_REQ_NOTHING | fBad },
        { "--verbose", 1003, RTGETOPT_REQ_NOTHING | fBad },
        { "--disk",    1004, RTGETOPT_REQ_STRING | RTGETOPT_FLAG_INDEX | fBad },
        { "--disk",    1005, RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_INDEX | fBad },
        { "--nic",     1006, RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_INDEX | fBad },
        { "--Mode",    1007, RTGETOPT_REQ_STRING | RTGETOPT_FLAG_ICASE | fBad },
        { "--Quiet",   1008, RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_ICASE | fBad },
        { "--Port",    1009, RTGETOPT_REQ_STRING | RTGETOPT_FLAG_ICASE | RTGETOPT_FLAG_INDEX | fBad },
        { "--Slot",    1010, RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_ICASE | RTGETOPT_FLAG_INDEX | fBad },
        { nullptr,     1011, RTGETOPT_REQ_NOTHING | fBad },
        { "-x",        1012, RTGETOPT_REQ_NOTHING | fBad },
        { "",          1013, RTGETOPT_REQ_STRING | fBad },
        { "--verbose", 1014, RTGETOPT_REQ_STRING | fBad },      /* never reached: the first one wins */
    };

    // Arguments the names below would not yield: bare dashes and separators, a text without
    // dashes, and bytes outside ASCII.
    std::vector<std::string> vecArgs = { "", "-", "--", "---", "-o", "--OUT", "--ou", "out", "=", ":", "=v",
                                         "-xy", "--verbose\xc3\xa9", "--\xc3\x84" };
    // "put" turns "--out" into "--output", so one name's tail produces another name. "7x" and "x"
    // must break a match that digits or a separator would allow.
    static const char * const s_apszTails[] = { "", "=", ":", "=v", ":v", "7", "12", "7=v", "7:v", "7x", "x", "-", "X",
                                                "put", "\xc3\xa9" };
    for (const RTGETOPTDEF &Def : aDefs)
    {
        if (!Def.pszLong)
            continue;
        std::string const strName = Def.pszLong;
        // Yields the proper prefixes, starting with the empty string; the complete name is added
        // by the empty tail below.
        for (size_t cch = 0; cch < strName.size(); cch++)
            vecArgs.push_back(strName.substr(0, cch));
        for (const char *pszTail : s_apszTails)
        {
            vecArgs.push_back(strName + pszTail);
            std::string strUpper = strName + pszTail, strLower = strName + pszTail;
            // The cast to unsigned char is needed because the tails hold bytes above 0x7f, which a
            // signed char would hand to toupper as negative values, outside its valid range.
            for (char &ch : strUpper)
                ch = (char)std::toupper((unsigned char)ch);
            for (char &ch : strLower)
                ch = (char)std::tolower((unsigned char)ch);
            vecArgs.push_back(strUpper);
            vecArgs.push_back(strLower);
        }
    }

    for (const std::string &strArg : vecArgs)
    {
        SCOPED_TRACE("argument \"" + strArg + "\"");
        PCRTGETOPTDEF pExpected = nullptr;
        // The first match in table order counts. "--disk7" fits both --disk definitions and picks
        // 1004, while "--verbose=v" passes over 1003, which takes no value, and picks 1014.
        for (const RTGETOPTDEF &Def : aDefs)
            if (refMatchLong(strArg.c_str(), &Def))
            {
                pExpected = &Def;
                break;
            }

        ArgVec Args({ strArg.c_str() });
        RTGETOPTSTATE State;
        RTGETOPTUNION Value;
        // The built-in options are switched off so that a match can come from aDefs alone, as in
        // the reference.
        int const rc = parseOne(Args, aDefs, RT_ELEMENTS(aDefs), &Value, &State, RTGETOPTINIT_FLAGS_NO_STD_OPTS);
        if (pExpected)
        {
            EXPECT_EQ(rc, VERR_INTERNAL_ERROR);
            // Comparing the pointer, not the name, tells definitions with equal names apart.
            EXPECT_EQ(Value.pDef, pExpected);
        }
        else if (strArg == "--")
            EXPECT_EQ(rc, 0);
        else
        {
            // With no match the leading dash decides between an unknown option and a non-option.
            // Index 0 exists here, because the empty argument matches the definition with the
            // empty name.
            EXPECT_EQ(rc, strArg[0] == '-' ? VERR_GETOPT_UNKNOWN_OPTION : VINF_GETOPT_NOT_OPTION);
            // In both cases the union must return the argument unshortened.
            EXPECT_EQ(rc != VINF_SUCCESS ? std::string(Value.psz) : std::string(), strArg);
        }
    }
}

/** Value conversion: one definition of the given kind, "--val" followed by the text. */
struct ValueCase
{
    // The kind together with its base flags, placed in the definition as it is.
    uint32_t    fFlags;
    const char *pszValue;
    // 'x', the option's code, when the conversion succeeds, otherwise the status.
    int         rc;
    uint64_t    u64;        /**< Expected bits of the integer/boolean member (zero-extended). */
};

// Brings the member that belongs to the kind into one 64-bit form, so that a single column can
// hold all expected numbers. Signed members pass through int64_t and keep their sign: an i8 of
// -128 becomes the same bits as (uint64_t)-128.
static uint64_t valueBits(uint32_t fFlags, const RTGETOPTUNION &Value)
{
    // The mask drops the base flags, so UINT8 with and without the hexadecimal flag read the same
    // member.
    switch (fFlags & RTGETOPT_REQ_MASK)
    {
        case RTGETOPT_REQ_INT8:   return (uint64_t)(int64_t)Value.i8;
        case RTGETOPT_REQ_UINT8:  return Value.u8;
        case RTGETOPT_REQ_INT16:  return (uint64_t)(int64_t)Value.i16;
        case RTGETOPT_REQ_UINT16: return Value.u16;
        case RTGETOPT_REQ_INT32:  return (uint64_t)(int64_t)Value.i32;
        case RTGETOPT_REQ_UINT32: return Value.u32;
        case RTGETOPT_REQ_INT64:  return (uint64_t)Value.i64;
        case RTGETOPT_REQ_UINT64: return Value.u64;
        case RTGETOPT_REQ_BOOL:
        case RTGETOPT_REQ_BOOL_ONOFF: return Value.f;
        case RTGETOPT_REQ_IPV4ADDR: return Value.IPv4Addr.u;
        // Networks, MAC addresses and UUIDs have no single number. They yield 0, as their rows
        // expect, so for them the table checks the result code alone.
        default: return 0;
    }
}

TEST(GetOpt, ValueConversionTable)
{
    const int BAD = VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
    const ValueCase aCases[] =
    {
        { RTGETOPT_REQ_UINT8,  "0x1f",   'x', 31 },
        { RTGETOPT_REQ_UINT8,  "0X1F",   'x', 31 },
        { RTGETOPT_REQ_UINT8,  "255",    'x', 255 },
        { RTGETOPT_REQ_UINT8,  "256",    BAD, 0 },
        { RTGETOPT_REQ_UINT8,  "1f",     BAD, 0 },
        { RTGETOPT_REQ_UINT8,  "0x",     BAD, 0 },
        { RTGETOPT_REQ_UINT8,  "0x0x1f", BAD, 0 },    /* the whole text in hexadecimal, one prefix only */
        { RTGETOPT_REQ_INT32,  "0X0x10", BAD, 0 },
        { RTGETOPT_REQ_UINT8,  "",       BAD, 0 },
        { RTGETOPT_REQ_UINT8 | RTGETOPT_FLAG_HEX, "1f", 'x', 31 },
        { RTGETOPT_REQ_UINT8 | RTGETOPT_FLAG_DEC, "0x1f", BAD, 0 },
        { RTGETOPT_REQ_UINT16 | RTGETOPT_FLAG_OCT, "17", 'x', 15 },
        { RTGETOPT_REQ_UINT16 | RTGETOPT_FLAG_OCT, "8",  BAD, 0 },
        { RTGETOPT_REQ_INT8,   "-128",   'x', (uint64_t)-128 },
        { RTGETOPT_REQ_INT8,   "128",    BAD, 0 },
        { RTGETOPT_REQ_INT16,  "-300",   'x', (uint64_t)-300 },
        { RTGETOPT_REQ_UINT16, "65536",  BAD, 0 },
        { RTGETOPT_REQ_INT32,  "-5",     'x', (uint64_t)-5 },
        { RTGETOPT_REQ_UINT32, "0xffffffff", 'x', 0xffffffff },
        { RTGETOPT_REQ_UINT32, "12ab",   BAD, 0 },
        { RTGETOPT_REQ_INT64,  "-9223372036854775807", 'x', (uint64_t)-INT64_MAX },
        { RTGETOPT_REQ_UINT64, "18446744073709551615", 'x', UINT64_MAX },
        { RTGETOPT_REQ_BOOL,   "Yes",    'x', 1 },
        { RTGETOPT_REQ_BOOL,   "t",      'x', 1 },
        { RTGETOPT_REQ_BOOL,   "ENABLE", 'x', 1 },
        { RTGETOPT_REQ_BOOL,   "1",      'x', 1 },
        { RTGETOPT_REQ_BOOL,   "dis",    'x', 0 },
        { RTGETOPT_REQ_BOOL,   "OFF",    'x', 0 },
        { RTGETOPT_REQ_BOOL,   "0",      'x', 0 },
        { RTGETOPT_REQ_BOOL,   "maybe",  VERR_GETOPT_UNKNOWN_OPTION, 0 },
        { RTGETOPT_REQ_BOOL_ONOFF, "On", 'x', 1 },
        { RTGETOPT_REQ_BOOL_ONOFF, "off", 'x', 0 },
        { RTGETOPT_REQ_BOOL_ONOFF, "yes", VERR_GETOPT_UNKNOWN_OPTION, 0 },
        { RTGETOPT_REQ_IPV4ADDR, "10.0.0.1", 'x', RT_MAKE_U32(RT_MAKE_U16(10, 0), RT_MAKE_U16(0, 1)) },
        { RTGETOPT_REQ_IPV4ADDR, "10.0.0", BAD, 0 },
        { RTGETOPT_REQ_IPV4CIDR, "10.1.0.0/16", 'x', 0 },
        { RTGETOPT_REQ_IPV4CIDR, "10.1.0.1/16", BAD, 0 },
        { RTGETOPT_REQ_MACADDR, "00:11:22:aa:BB:cc", 'x', 0 },
        { RTGETOPT_REQ_MACADDR, "00:11:22", BAD, 0 },
        { RTGETOPT_REQ_UUID,   "01234567-89ab-cdef-0123-456789abcdef", 'x', 0 },
        { RTGETOPT_REQ_UUID,   "not-a-uuid", BAD, 0 },
        /* Kinds and combinations no definition may have. */
        { 12,                  "x",      VERR_INTERNAL_ERROR, 0 },
        { 13,                  "x",      VERR_INTERNAL_ERROR, 0 },
        { 18,                  "x",      VERR_INTERNAL_ERROR, 0 },
        { RTGETOPT_REQ_STRING | RTGETOPT_FLAG_HEX, "x", VERR_INTERNAL_ERROR, 0 },
        { RTGETOPT_REQ_UINT8 | RTGETOPT_FLAG_HEX | RTGETOPT_FLAG_DEC, "1", VERR_INTERNAL_ERROR, 0 },
        { RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_OCT, "x", VERR_INTERNAL_ERROR, 0 },
    };
    for (const ValueCase &C : aCases)
    {
        const RTGETOPTDEF aDefs[] = { { "--val", 'x', C.fFlags } };
        // The value is an argument of its own, so "-128" and "-5" also show that a required value
        // is taken even if it begins with a dash.
        ArgVec Args({ "--val", C.pszValue });
        RTGETOPTSTATE State;
        RTGETOPTUNION Value;
        int rc = parseOne(Args, aDefs, 1, &Value, &State);
        EXPECT_EQ(rc, C.rc) << C.fFlags << " " << C.pszValue;
        // The member is read on success alone. On failure the same union holds the rejected text
        // for an unknown boolean word, and the definition for other errors.
        if (rc == 'x')
            EXPECT_EQ(valueBits(C.fFlags, Value), C.u64) << C.fFlags << " " << C.pszValue;
        else if (rc == VERR_GETOPT_UNKNOWN_OPTION)
            EXPECT_STREQ(Value.psz, C.pszValue);
        else
            EXPECT_EQ(Value.pDef, &aDefs[0]) << C.fFlags << " " << C.pszValue;
    }
}

TEST(GetOpt, AddressAndUuidValues)
{
    const RTGETOPTDEF aDefs[] =
    {
        { "--ip",   'i', RTGETOPT_REQ_IPV4ADDR },
        { "--net",  'n', RTGETOPT_REQ_IPV4CIDR },
        { "--mac",  'm', RTGETOPT_REQ_MACADDR },
        { "--uuid", 'u', RTGETOPT_REQ_UUID },
    };
    // Mixes the ways to attach a value: after "=", as the next argument, and behind a short
    // option. The empty field in the MAC address counts as 0, and the UUID is in braces and upper
    // case.
    ArgVec Args({ "--ip=192.168.1.20", "--net", "172.16.0.0/12", "-m", "0a:1b::3d:4e:5f", "--uuid",
                  "{01234567-89AB-CDEF-0123-456789ABCDEF}" });
    RTGETOPTSTATE State;
    ASSERT_EQ(RTGetOptInit(&State, Args.argc(), Args.argv(), aDefs, RT_ELEMENTS(aDefs), 0, 0), VINF_SUCCESS);
    RTGETOPTUNION Value;
    ASSERT_EQ(RTGetOpt(&State, &Value), 'i');
    // The address bytes lie in memory in the order they are written, 192 first.
    EXPECT_EQ(Value.IPv4Addr.au8[0], 192);
    EXPECT_EQ(Value.IPv4Addr.au8[3], 20);
    ASSERT_EQ(RTGetOpt(&State, &Value), 'n');
    // Here the numbers have the first part in the top byte: 172 is 0xac and 16 is 0x10. A prefix
    // of 12 sets the 12 highest mask bits, 0xfff00000.
    EXPECT_EQ(Value.CidrIPv4.IPv4Network, 0xac100000u);
    EXPECT_EQ(Value.CidrIPv4.IPv4Netmask, 0xfff00000u);
    ASSERT_EQ(RTGetOpt(&State, &Value), 'm');
    const uint8_t abMac[6] = { 0x0a, 0x1b, 0x00, 0x3d, 0x4e, 0x5f };
    EXPECT_EQ(std::memcmp(Value.MacAddr.au8, abMac, 6), 0);
    ASSERT_EQ(RTGetOpt(&State, &Value), 'u');
    RTUUID Uuid;
    // The reference is parsed from the lower-case form without braces, so equality proves that
    // neither spelling changes the value.
    ASSERT_EQ(RTUuidFromStr(&Uuid, "01234567-89ab-cdef-0123-456789abcdef"), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(&Value.Uuid, &Uuid, sizeof(Uuid)), 0);
    EXPECT_EQ(RTGetOpt(&State, &Value), 0);
}

TEST(GetOpt, FetchValue)
{
    const RTGETOPTDEF aDefs[] = { { "--range", 'r', RTGETOPT_REQ_UINT32 } };
    // One option followed by three values: the first comes with the option, the others are fetched
    // one at a time.
    ArgVec Args({ "--range", "1", "0x20", "abc" });
    RTGETOPTSTATE State;
    ASSERT_EQ(RTGetOptInit(&State, Args.argc(), Args.argv(), aDefs, 1, 0, 0), VINF_SUCCESS);
    RTGETOPTUNION Value;
    ASSERT_EQ(RTGetOpt(&State, &Value), 'r');
    EXPECT_EQ(Value.u32, 1u);

    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTGETOPT_REQ_NOTHING), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTGETOPT_REQ_UINT32 | 0x8000), VERR_INVALID_PARAMETER);
    // Refused flags must not use up an argument: the position is still 2, at "0x20".
    EXPECT_EQ(State.iNext, 2);

    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTGETOPT_REQ_UINT32), VINF_SUCCESS);
    EXPECT_EQ(Value.u32, 0x20u);
    // "abc" is consumed although it cannot be converted, which is why the next fetch finds nothing
    // left.
    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTGETOPT_REQ_UINT32), VERR_GETOPT_INVALID_ARGUMENT_FORMAT);
    // The error carries the option that was parsed last, since the fetched value belongs to it.
    EXPECT_EQ(Value.pDef, &aDefs[0]);
    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTGETOPT_REQ_STRING), VERR_GETOPT_REQUIRED_ARGUMENT_MISSING);
    // With no argument left the union is cleared, so no earlier value can be taken for a new one.
    EXPECT_EQ(Value.psz, nullptr);
    EXPECT_EQ(RTGetOpt(&State, &Value), 0);
}

TEST(GetOpt, FetchValueOptionsFirst)
{
    const RTGETOPTDEF aDefs[] = { { "--pair", 'p', RTGETOPT_REQ_STRING } };
    // The vector goes from a --pair x y b to --pair x a y b when the option is read.
    ArgVec Args({ "a", "--pair", "x", "y", "b" });
    RTGETOPTSTATE State;
    ASSERT_EQ(RTGetOptInit(&State, Args.argc(), Args.argv(), aDefs, 1, 0, RTGETOPTINIT_FLAGS_OPTS_FIRST), VINF_SUCCESS);
    RTGETOPTUNION Value;
    ASSERT_EQ(RTGetOpt(&State, &Value), 'p');
    EXPECT_STREQ(Value.psz, "x");
    // The fetch has to skip the waiting "a" and move "y" ahead of it, giving --pair x y a b.
    // Taking the next element as it stands would return "a".
    ASSERT_EQ(RTGetOptFetchValue(&State, &Value, RTGETOPT_REQ_STRING), VINF_SUCCESS);
    EXPECT_STREQ(Value.psz, "y");
    EXPECT_EQ(RTGetOpt(&State, &Value), VINF_GETOPT_NOT_OPTION);
    EXPECT_STREQ(Value.psz, "a");
    EXPECT_EQ(RTGetOpt(&State, &Value), VINF_GETOPT_NOT_OPTION);
    EXPECT_STREQ(Value.psz, "b");
    EXPECT_EQ(RTGetOpt(&State, &Value), 0);
    // The final order confirms that the fetched value was moved and not just read.
    EXPECT_EQ(Args.current(), (std::vector<std::string>{ "--pair", "x", "y", "a", "b" }));
}

TEST(GetOpt, StateAfterResults)
{
    ArgVec Args({ "-v", "x", "--bogus" });
    RTGETOPTSTATE State;
    RTGETOPTUNION Value;
    ASSERT_EQ(parseOne(Args, g_aVerboseOut, RT_ELEMENTS(g_aVerboseOut), &Value, &State), 'v');
    // While an option is the current result, its definition is found both in the state and, as it
    // has no value, in the union.
    EXPECT_EQ(State.pDef, &g_aVerboseOut[0]);
    EXPECT_EQ(Value.pDef, &g_aVerboseOut[0]);
    EXPECT_EQ(RTGetOpt(&State, &Value), VINF_GETOPT_NOT_OPTION);
    // A non-option must clear the definition; otherwise the previous option would still look
    // current.
    EXPECT_EQ(State.pDef, nullptr);
    EXPECT_EQ(RTGetOpt(&State, &Value), VERR_GETOPT_UNKNOWN_OPTION);
    EXPECT_EQ(State.pDef, nullptr);
    // The unknown argument has been passed over, so parsing can go on after an error, and the end
    // is reported again on each further call.
    EXPECT_EQ(RTGetOpt(&State, &Value), 0);
    EXPECT_EQ(RTGetOpt(&State, &Value), 0);

    /* Parsing starts at the first index given. */
    ASSERT_EQ(RTGetOptInit(&State, Args.argc(), Args.argv(), g_aVerboseOut, 2, 1, 0), VINF_SUCCESS);
    // The start index 1 skips "-v", making "x" the first result.
    EXPECT_EQ(RTGetOpt(&State, &Value), VINF_GETOPT_NOT_OPTION);
    EXPECT_STREQ(Value.psz, "x");
}

TEST(GetOpt, PrintErrorTable)
{
    // The messages begin with the program name, so it must be set before the first expected text
    // is compared.
    ASSERT_EQ(RTMsgSetProgName("prog"), VINF_SUCCESS);
    const RTGETOPTDEF Def = { "--count", 'c', RTGETOPT_REQ_UINT32 };
    struct Case
    {
        int         ch;
        // Selects the union member to fill: the definition when true, the text otherwise, as
        // RTGetOpt would leave it for that result.
        bool        fDef;
        const char *psz;
        const char *pszExpected;
    };
    // A code that is a printable character is shown as a short option, "-x". Others are shown as
    // decimal and hexadecimal numbers: 1000 is 0x3e8, and 127 is a control character despite lying
    // in the ASCII range.
    const Case aCases[] =
    {
        { VINF_GETOPT_NOT_OPTION,              false, "stray", "prog: error: Invalid parameter: stray\n" },
        { VERR_GETOPT_UNKNOWN_OPTION,          false, "--zap", "prog: error: Unknown option: '--zap'\n" },
        { VERR_GETOPT_INVALID_ARGUMENT_FORMAT, true,  nullptr, "prog: error: The value given '--count' has an invalid format.\n" },
        { 'x',                                 false, nullptr, "prog: error: Unhandled option: -x\n" },
        { 1000,                                false, nullptr, "prog: error: Unhandled option: 1000 (0x3e8)\n" },
        { 127,                                 false, nullptr, "prog: error: Unhandled option: 127 (0x7f)\n" },
    };
    for (const Case &C : aCases)
    {
        RTGETOPTUNION Value;
        if (C.fDef)
            Value.pDef = &Def;
        else
            Value.psz = C.psz;
        // -1 is not an expected exit code, so the check below cannot pass on a value that was
        // never set.
        int rcExit = -1;
        std::string strOut;
        {
            // The inner scope limits the redirection of stderr to this one call; the text is
            // compared after it has been restored.
            StdCapture Capture(STDERR_FILENO);
            rcExit = RTGetOptPrintError(C.ch, &Value);
            strOut = Capture.finish();
        }
        EXPECT_EQ(strOut, C.pszExpected);
        EXPECT_EQ(rcExit, 2);
    }

    /* Statuses: with and without a definition, the status message. */
    RTGETOPTUNION Value;
    // With a null definition the message must leave out the option's name and not follow the
    // pointer.
    Value.pDef = nullptr;
    std::string strOut;
    {
        StdCapture Capture(STDERR_FILENO);
        EXPECT_EQ(RTGetOptPrintError(VERR_GETOPT_INDEX_MISSING, &Value), RTEXITCODE_SYNTAX);
        strOut = Capture.finish();
    }
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test; the text that follows the status message is left open.
    EXPECT_EQ(strOut.rfind("prog: error: The option's index is missing.", 0), 0u) << strOut;
    Value.pDef = &Def;
    {
        StdCapture Capture(STDERR_FILENO);
        EXPECT_EQ(RTGetOptPrintError(VERR_GETOPT_REQUIRED_ARGUMENT_MISSING, &Value), RTEXITCODE_SYNTAX);
        strOut = Capture.finish();
    }
    // With a definition, its long name stands between "error:" and the status message.
    EXPECT_EQ(strOut.rfind("prog: error: --count: The option's required argument is missing.", 0), 0u) << strOut;
}


