/*
 * Fuzz target: logger settings strings.  Group settings, flags and
 * destinations from the input apply to a logger with a few groups and no
 * destination open, and read back into buffers of every size; what reads
 * back in full applies again, and is stable after one such round.  The logger writes
 * nothing: a file destination is only recorded.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/log.h>

#include <memory>

static const char * const g_apszFuzzGroups[] = { "default", "main", "main_two", "net", "fs", "x" };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    unsigned const uWhat = In.choose(3);
    size_t const   cbBuf = In.byte();
    std::string const strSettings = In.str();
    FuzzCStr Settings(strSettings);

    PRTLOGGER pLogger = nullptr;
    if (RT_FAILURE(RTLogCreate(&pLogger, 0, nullptr, nullptr, RT_ELEMENTS(g_apszFuzzGroups), g_apszFuzzGroups,
                               0, nullptr)))
        return 0;

    int (*pfnSet)(PRTLOGGER, const char *);
    int (*pfnGet)(PRTLOGGER, char *, size_t);
    if (uWhat == 0)      { pfnSet = RTLogGroupSettings; pfnGet = RTLogGetGroupSettings; }
    else if (uWhat == 1) { pfnSet = RTLogFlags;         pfnGet = RTLogGetFlags; }
    else                 { pfnSet = RTLogDestinations;  pfnGet = RTLogGetDestinations; }

    pfnSet(pLogger, Settings.get());
    std::unique_ptr<char[]> pachBuf(new char[cbBuf ? cbBuf : 1]);
    pfnGet(pLogger, pachBuf.get(), cbBuf);

    /* What reads back applies again; after one such round (the reader's forms may
       stand for a little more, as ".e" does for warnings too) the text is stable. */
    static char s_szRead1[65536], s_szRead2[65536];
    if (RT_SUCCESS(pfnGet(pLogger, s_szRead1, sizeof(s_szRead1))))
    {
        FUZZ_CHECK(RT_SUCCESS(pfnSet(pLogger, s_szRead1)));
        FUZZ_CHECK(RT_SUCCESS(pfnGet(pLogger, s_szRead1, sizeof(s_szRead1))));
        FUZZ_CHECK(RT_SUCCESS(pfnSet(pLogger, s_szRead1)));
        FUZZ_CHECK(RT_SUCCESS(pfnGet(pLogger, s_szRead2, sizeof(s_szRead2))));
        if (std::strcmp(s_szRead1, s_szRead2) != 0)
        {
            std::fprintf(stderr, "applied <%s>\nread   <%s>\nreread <%s>\n", Settings.get(), s_szRead1, s_szRead2);
            FUZZ_CHECK(!"settings read back are stable");
        }
    }
    RTLogDestroy(pLogger);
    return 0;
}
