/*
 * Fuzz target: the format engine with input data as arguments.  A table of
 * format strings covers the standard conversions with widths, precisions and
 * flags and the runtime's own types (strings, UTF-16, hex dumps, XML
 * escaping, statuses, integers of every width, UUIDs and network addresses
 * read from records filled with input bytes); each runs into a buffer of an
 * input-chosen size, which it must never overrun and always terminates, with
 * a prefix of the text it gives into a buffer large enough.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/string.h>

#include <memory>

namespace
{

/** The arguments one input provides. */
struct FuzzFmtArgs
{
    const char *psz;
    PCRTUTF16   pwsz;
    const void *pvRec;      /**< 64 bytes from the input. */
    int         cchPrec;    /**< 0 to 300. */
    uint32_t    u32;
    uint64_t    u64;
};

typedef size_t FNFUZZFMT(char *pszBuf, size_t cbBuf, const FuzzFmtArgs &A);

#define FUZZ_FMT(a_Fmt, ...) \
    [](char *pszBuf, size_t cbBuf, const FuzzFmtArgs &A) -> size_t \
    { RT_NOREF(A); return RTStrPrintf(pszBuf, cbBuf, a_Fmt, __VA_ARGS__); }

FNFUZZFMT * const g_apfnFormats[] =
{
    FUZZ_FMT("%s|%-20s|%20s", A.psz, A.psz, A.psz),
    FUZZ_FMT("%.*s", A.cchPrec, A.psz),
    FUZZ_FMT("%*s", A.cchPrec, A.psz),
    FUZZ_FMT("%ls", A.pwsz),
    FUZZ_FMT("%.*ls", A.cchPrec, A.pwsz),
    FUZZ_FMT("%d %u %x %X %o %i", (int)A.u32, A.u32, A.u32, A.u32, A.u32, (int)A.u32),
    FUZZ_FMT("%lld %llu %#llx %#llo", (long long)A.u64, (unsigned long long)A.u64, (unsigned long long)A.u64,
             (unsigned long long)A.u64),
    FUZZ_FMT("%08x|%-8d|%+d|% d|%#x|%*d|%.*d", A.u32, (int)A.u32, (int)A.u32, (int)A.u32, A.u32, A.cchPrec,
             (int)A.u32, A.cchPrec, (int)A.u32),
    FUZZ_FMT("%c%c", (int)(A.u32 & 0xff), (int)((A.u32 >> 8) & 0xff)),
    FUZZ_FMT("%p %RI8 %RI16 %RI32 %RI64", A.pvRec, (int)(int8_t)A.u32, (int)(int16_t)A.u32, (int32_t)A.u32,
             (int64_t)A.u64),
    FUZZ_FMT("%RU8 %RU16 %RU32 %RU64 %RX8 %RX16 %RX32 %RX64 %#RX64", (unsigned)(uint8_t)A.u32,
             (unsigned)(uint16_t)A.u32, A.u32, A.u64, (unsigned)(uint8_t)A.u32, (unsigned)(uint16_t)A.u32, A.u32,
             A.u64, A.u64),
    FUZZ_FMT("%.*Rhxs", A.cchPrec > 64 ? 64 : A.cchPrec, A.pvRec),
    FUZZ_FMT("%.*Rhxd", A.cchPrec > 64 ? 64 : A.cchPrec, A.pvRec),
    FUZZ_FMT("%RTuuid", A.pvRec),
    FUZZ_FMT("%RTmac", A.pvRec),
    FUZZ_FMT("%RTnaipv4", A.u32),
    FUZZ_FMT("%RTnaipv6", A.pvRec),
    FUZZ_FMT("%RTnaddr", A.pvRec),
    FUZZ_FMT("%RTbool %RTfp16", (int)(A.u32 & 1), A.u32),
    FUZZ_FMT("%RTfp32 %RTfp64", A.pvRec, A.pvRec),
    FUZZ_FMT("%Rrc %Rrs %Rrf %Rra", (int)A.u32, (int)A.u32, (int)A.u32, (int)A.u32),
    FUZZ_FMT("%Rwc %Rwf %Rwa %Rhrc %Rhrf", A.u32, A.u32, A.u32, A.u32, A.u32),
    FUZZ_FMT("%RMas|%RMes", A.psz, A.psz),
    FUZZ_FMT("%Rbn|%Rfn", A.psz, A.psz),
    FUZZ_FMT("%RDtimespec", A.pvRec),
    FUZZ_FMT("%RTxint %RTunicp", A.u32, A.u32),
    FUZZ_FMT("%5.3s|%-*.*s|%%|%", A.psz, A.cchPrec, A.cchPrec / 2, A.psz),
};

} /* anonymous namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    unsigned const iFormat = In.choose(RT_ELEMENTS(g_apfnFormats));
    size_t const   cbBuf   = In.byte() | ((size_t)(In.byte() & 1) << 8);

    uint8_t abRec[64];
    for (uint8_t &b : abRec)
        b = In.byte();
    FuzzFmtArgs A;
    A.pvRec   = abRec;
    A.cchPrec = In.byte() + (In.byte() & 0x2f);
    A.u32     = In.u32();
    A.u64     = In.u64();
    std::string const strText = In.str(4096);
    FuzzCStr Text(strText);
    A.psz = Text.get();
    /* The rest as UTF-16 units, terminated, in a buffer of its exact size. */
    size_t const cwc = In.left() / 2;
    std::unique_ptr<RTUTF16[]> pawc(new RTUTF16[cwc + 1]);
    for (size_t i = 0; i < cwc; i++)
    {
        pawc[i] = (RTUTF16)((In.byte() << 8) | In.byte());
        if (!pawc[i])
            pawc[i] = 0xfffd;
    }
    pawc[cwc] = 0;
    A.pwsz = pawc.get();

    std::unique_ptr<char[]> pachBuf(new char[cbBuf ? cbBuf : 1]);
    size_t const cch = g_apfnFormats[iFormat](pachBuf.get(), cbBuf, A);
    if (cbBuf)
        FUZZ_CHECK(cch < cbBuf && pachBuf[cch] == '\0');   /* %c may put zero bytes inside */

    /* The whole text, which the cut one is a prefix of. */
    static char s_szFull[1 << 16];
    size_t const cchFull = g_apfnFormats[iFormat](s_szFull, sizeof(s_szFull), A);
    FUZZ_CHECK(cchFull < sizeof(s_szFull));
    if (cbBuf && cchFull < sizeof(s_szFull) - 1)
        FUZZ_CHECK(cch <= cchFull && std::memcmp(pachBuf.get(), s_szFull, cch) == 0);
    return 0;
}
