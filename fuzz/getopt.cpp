/*
 * Fuzz target: the option parser.  An argument vector from the input (each
 * argument an exact-size heap copy) is parsed against a table with every
 * value kind, indexed, case-blind and base-restricted options, in every
 * start mode; now and then the next argument is fetched as one more value
 * of a kind from the input.  The parser must end within as many calls as
 * the vector has arguments and characters (the run stops at an error inside
 * a short-option cluster, which a further call reports again), keep its
 * position inside the vector, hand out only texts that lie inside the arguments, and leave the
 * same arguments in the vector (options-first mode only reorders them).
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/getopt.h>

#include <algorithm>
#include <memory>
#include <vector>

static const RTGETOPTDEF g_aFuzzOptions[] =
{
    { "--flag",     'f',  RTGETOPT_REQ_NOTHING },
    { "--string",   's',  RTGETOPT_REQ_STRING },
    { "--i8",       1000, RTGETOPT_REQ_INT8 },
    { "--u8",       1001, RTGETOPT_REQ_UINT8 | RTGETOPT_FLAG_HEX },
    { "--i16",      1002, RTGETOPT_REQ_INT16 | RTGETOPT_FLAG_OCT },
    { "--u16",      1003, RTGETOPT_REQ_UINT16 | RTGETOPT_FLAG_DEC },
    { "--i32",      'i',  RTGETOPT_REQ_INT32 },
    { "--u32",      'u',  RTGETOPT_REQ_UINT32 },
    { "--i64",      1004, RTGETOPT_REQ_INT64 },
    { "--u64",      1005, RTGETOPT_REQ_UINT64 | RTGETOPT_FLAG_ICASE },
    { "--ip",       'a',  RTGETOPT_REQ_IPV4ADDR },
    { "--net",      'n',  RTGETOPT_REQ_IPV4CIDR },
    { "--mac",      'm',  RTGETOPT_REQ_MACADDR },
    { "--uuid",     'U',  RTGETOPT_REQ_UUID },
    { "--onoff",    'o',  RTGETOPT_REQ_BOOL_ONOFF },
    { "--bool",     'b',  RTGETOPT_REQ_BOOL },
    { "--disk",     'd',  RTGETOPT_REQ_STRING | RTGETOPT_FLAG_INDEX },
    { "--Port",     'p',  RTGETOPT_REQ_UINT16 | RTGETOPT_FLAG_INDEX | RTGETOPT_FLAG_ICASE },
    { "--verbose",  'v',  RTGETOPT_REQ_NOTHING | RTGETOPT_FLAG_ICASE },
    { NULL,         'x',  RTGETOPT_REQ_STRING },
    { NULL,         'q',  RTGETOPT_REQ_NOTHING },
    { "--",         2000, RTGETOPT_REQ_NOTHING },
};

/** Whether the text lies inside one of the arguments (terminator included). */
static bool fuzzInsideArgs(const char *psz, const std::vector<std::unique_ptr<FuzzCStr>> &vecArgs)
{
    for (auto const &pArg : vecArgs)
    {
        const char *pszArg = pArg->get();
        if (psz >= pszArg && psz <= pszArg + std::strlen(pszArg))
            return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint32_t const fInit   = In.byte() & 3;
    uint8_t const  bFetch  = In.byte();
    int const      iFirst  = In.byte() % 3;

    std::vector<std::unique_ptr<FuzzCStr>> vecArgs;
    std::vector<char *> vecArgv;
    size_t cchTotal = 0;
    vecArgs.emplace_back(new FuzzCStr("prog"));
    while (In.left() && vecArgs.size() < 128)
    {
        std::string const strArg = In.str();
        cchTotal += strArg.size();
        vecArgs.emplace_back(new FuzzCStr(strArg));
    }
    for (auto const &pArg : vecArgs)
        vecArgv.push_back(pArg->get());
    vecArgv.push_back(nullptr);
    int const argc = (int)vecArgs.size();

    RTGETOPTSTATE State;
    if (RT_FAILURE(RTGetOptInit(&State, argc, vecArgv.data(), g_aFuzzOptions, RT_ELEMENTS(g_aFuzzOptions),
                                RT_MIN(iFirst, argc), fInit)))
        return 0;

    size_t const cMaxCalls = (size_t)argc + cchTotal + 4;
    size_t cCalls = 0;
    for (;;)
    {
        FUZZ_CHECK(++cCalls <= cMaxCalls);
        RTGETOPTUNION ValueUnion;
        std::memset(&ValueUnion, 0, sizeof(ValueUnion));
        int const ch = RTGetOpt(&State, &ValueUnion);
        FUZZ_CHECK(State.iNext >= 0 && State.iNext <= argc);
        if (ch == 0)
            break;

        if (ch == VINF_GETOPT_NOT_OPTION || ch == VERR_GETOPT_UNKNOWN_OPTION)
            FUZZ_CHECK(!ValueUnion.psz || fuzzInsideArgs(ValueUnion.psz, vecArgs));
        else if (ch > 0 && State.pDef && (State.pDef->fFlags & RTGETOPT_REQ_MASK) == RTGETOPT_REQ_STRING)
            FUZZ_CHECK(ValueUnion.psz && fuzzInsideArgs(ValueUnion.psz, vecArgs));
        /* The definition found is the table's or a built-in one (help, version). */
        if (State.pDef)
            FUZZ_CHECK(   (   State.pDef >= &g_aFuzzOptions[0]
                           && State.pDef < &g_aFuzzOptions[RT_ELEMENTS(g_aFuzzOptions)])
                       || (   !(fInit & RTGETOPTINIT_FLAGS_NO_STD_OPTS)
                           && (State.pDef->iShort == 'h' || State.pDef->iShort == 'V')));
        if (ch < 0 && State.pszNextShort)
            break;

        /* One more value of the last option, of a kind the input picks; not inside a
           short-option cluster, where the next index still points at the cluster's
           own argument. */
        if (ch > 0 && (bFetch & 0x80) && (cCalls & 1) && !State.pszNextShort)
        {
            uint32_t const fKind = (bFetch & 0x1f) | ((uint32_t)(bFetch & 0x60) << 11);
            RTGETOPTUNION Fetched;
            std::memset(&Fetched, 0, sizeof(Fetched));
            int rc = RTGetOptFetchValue(&State, &Fetched, fKind);
            FUZZ_CHECK(State.iNext >= 0 && State.iNext <= argc);
            if (RT_SUCCESS(rc) && (fKind & RTGETOPT_REQ_MASK) == RTGETOPT_REQ_STRING)
                FUZZ_CHECK(Fetched.psz && fuzzInsideArgs(Fetched.psz, vecArgs));
        }
    }

    /* The vector still holds the same arguments, at most in another order. */
    std::vector<char *> vecAfter(vecArgv.begin(), vecArgv.begin() + argc);
    std::vector<char *> vecBefore;
    for (auto const &pArg : vecArgs)
        vecBefore.push_back(pArg->get());
    FUZZ_CHECK(vecArgv[argc] == nullptr);
    if (!(fInit & RTGETOPTINIT_FLAGS_OPTS_FIRST))
        FUZZ_CHECK(vecAfter == vecBefore);
    std::sort(vecAfter.begin(), vecAfter.end());
    std::sort(vecBefore.begin(), vecBefore.end());
    FUZZ_CHECK(vecAfter == vecBefore);
    return 0;
}
