/*
 * Tests of the kLdr glue behind the runtime's image functions, over PE
 * images built with mingw-w64 (both widths): what the kLdr PE interpreter
 * answers through RTLdrOpenkLdr is compared with what the runtime's own PE
 * interpreter answers for the same file (layout, relocation, imports,
 * exports, segments, debug directory); plus the status conversions, the
 * open worker's checks and the runtime opener's fall-back to kLdr.
 */
#include "kldr-test.h"

#include "ldrimage/pe-rich.h"

#include <map>
#include <set>
#include <tuple>

using peimg::Bytes;
using peimg::Images;
using perich::Env;
using kldrtest::kmodOf;


namespace
{

/** Opens a file through kLdr; closes it at the end. */
struct KOpened
{
    // Stays NIL_RTLDRMOD unless the open stores a handle. The destructor closes whatever is here
    // without looking at rc, so a failed open depends on RTLdrClose accepting the nil handle.
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int      rc;
    // Does not check rc itself; each test decides whether a failed open ends it.
    // RTLDRARCH_WHATEVER leaves the choice of architecture to the opener.
    explicit KOpened(const std::string &strPath, RTLDRARCH enmArch = RTLDRARCH_WHATEVER)
    {
        rc = RTLdrOpenkLdr(strPath.c_str(), 0, enmArch, &hMod);
    }
    // The handle is closed exactly once per object, so keep these as plain locals: a copy would
    // close the same module a second time.
    ~KOpened() { EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS); }
};

/** Opens a file through the runtime's own interpreters. */
struct ROpened
{
    // Same ownership as in KOpened: the destructor closes this handle whatever rc says, so do not
    // copy the object or close the handle by hand.
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int      rc;
    explicit ROpened(const std::string &strPath) { rc = RTLdrOpen(strPath.c_str(), 0, RTLDRARCH_WHATEVER, &hMod); }
    ~ROpened() { EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS); }
};

/** An import resolver giving every import a value made of its name or ordinal, recording the calls. */
struct ImportLog
{
    // Module, symbol and ordinal in the order of the calls; a null name is stored as "<null>" so
    // that it can be compared like any other string.
    std::vector<std::tuple<std::string, std::string, unsigned>> aCalls;
    // Handed back from every resolver call. Set it to a failure to see how the interpreter stops.
    int rcAnswer = VINF_SUCCESS;
};

// The value depends only on the symbol name and ordinal, not on the module handle, the base or the
// order of calls. That is what makes images laid out by two interpreters, or at two bases,
// comparable byte for byte.
DECLCALLBACK(int) logImport(RTLDRMOD hMod, const char *pszModule, const char *pszSymbol, unsigned uSymbol,
                            PRTLDRADDR pValue, void *pvUser)
{
    (void)hMod;
    // pvUser has to be a valid ImportLog; getBits passes the callback and the log together or
    // neither of them.
    ImportLog *pLog = (ImportLog *)pvUser;
    // Recorded before the status is returned, so a call that is answered with a failure is counted
    // too.
    pLog->aCalls.emplace_back(pszModule ? pszModule : "<null>", pszSymbol ? pszSymbol : "<null>", uSymbol);
    // The sum is done in 32 bits and wraps: a named import comes with ordinal ~0U and starts at
    // 0xffff, so the name "a" would give 0xffff * 31 + 0x61 = 0x1f0042. An import by ordinal 5
    // without a name gives 0x10005. The final mask keeps the result below 2 GB, so it fits the
    // import slots of 32-bit images as well.
    uint64_t uValue = 0x10000 + uSymbol;
    if (pszSymbol)
        for (const char *psz = pszSymbol; *psz; psz++)
            uValue = uValue * 31 + (uint8_t)*psz;
    *pValue = uValue & UINT32_C(0x7fffffff);
    // The value has been stored by now even if this is a failure status.
    return pLog->rcAnswer;
}

/** Lays the image out at the base; empty on failure (with the status). */
Bytes getBits(RTLDRMOD hMod, RTLDRADDR uBase, ImportLog *pLog, int *prc)
{
    // RTLdrSize reports failure as ~0, which must not reach the vector as a size; the buffer is
    // then empty.
    size_t const cb = RTLdrSize(hMod);
    // The 0xcc fill makes untouched bytes visible: if one interpreter zeroes a gap between
    // sections and the other leaves it alone, the buffers differ.
    Bytes ab(cb == ~(size_t)0 ? 0 : cb, 0xcc);
    *prc = RTLdrGetBits(hMod, ab.data(), uBase, pLog ? logImport : NULL, pLog);
    // The buffer comes back whatever *prc holds, so look at the status before relying on the
    // bytes.
    return ab;
}

// One export as the enumeration reports it; the ordinal is not in here because it is the key of
// the map that collectSym fills.
struct SymEntry
{
    std::string strName;
    RTLDRADDR   uValue;
    bool operator==(const SymEntry &o) const { return strName == o.strName && uValue == o.uValue; }
};

// Files the symbol under its ordinal. A multimap rather than a map, so that an ordinal reported
// twice shows up in count() instead of being dropped silently.
DECLCALLBACK(int) collectSym(RTLDRMOD, const char *pszSymbol, unsigned uSymbol, RTLDRADDR Value, void *pvUser)
{
    auto *pMap = (std::multimap<unsigned, SymEntry> *)pvUser;
    pMap->emplace(uSymbol, SymEntry{ pszSymbol ? pszSymbol : "<null>", Value });
    return VINF_SUCCESS;
}

// Copies the segment with a name of its own, so the collected list does not depend on how long the
// interpreter keeps its string. The copy is owned by the list and released by freeSegments.
DECLCALLBACK(int) collectSeg(RTLDRMOD, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    auto *pVec = (std::vector<RTLDRSEGMENT> *)pvUser;
    RTLDRSEGMENT Seg = *pSeg;
    // The name is handled as a zero-terminated string from here on, so its stated length has to
    // agree with the terminator.
    EXPECT_EQ(strlen(pSeg->pszName), pSeg->cchName);
    Seg.pszName = strdup(pSeg->pszName);
    pVec->push_back(Seg);
    return VINF_SUCCESS;
}

// A flat copy: a pszExtFile pointer would still refer to the interpreter's string, so compare it
// with null only, as the test does.
DECLCALLBACK(int) collectDbg(RTLDRMOD, PCRTLDRDEBUGINFO pDbg, void *pvUser)
{
    ((std::vector<RTLDRDEBUGINFO> *)pvUser)->push_back(*pDbg);
    return VINF_SUCCESS;
}

// The caller owns the names in the result and has to pass the list to freeSegments. A failure is
// reported with EXPECT because the ASSERT macros need a function returning void.
std::vector<RTLDRSEGMENT> segments(RTLDRMOD hMod)
{
    std::vector<RTLDRSEGMENT> aSegs;
    EXPECT_EQ(RTLdrEnumSegments(hMod, collectSeg, &aSegs), VINF_SUCCESS);
    return aSegs;
}

// Only for lists made by collectSeg, whose names come from strdup. Clearing the list afterwards
// leaves no freed pointers behind and makes a second call harmless.
void freeSegments(std::vector<RTLDRSEGMENT> &aSegs)
{
    for (RTLDRSEGMENT &Seg : aSegs)
        free((void *)Seg.pszName);
    aSegs.clear();
}

/** The images of both widths with their paths. */
struct Image
{
    const char *pszWhat;
    std::string strPath;
    RTLDRARCH   enmArch;
    // Compared directly with the number from RTLdrGetType, so the test also requires the two
    // enumerations to agree on these values.
    uint32_t    enmType;        /* kLdr type number */
};

// Built anew on each call, so the paths are read when a test asks for them, after its skip check.
// A new entry is picked up by all tests that loop over this list; one of another architecture also
// needs the CPU check in OpenRecord extended.
std::vector<Image> allImages()
{
    return {
        { "d64.dll",    Images::path("d64.dll"), RTLDRARCH_AMD64,  KLDRTYPE_SHARED_LIBRARY_RELOCATABLE },
        { "d32.dll",    Images::path("d32.dll"), RTLDRARCH_X86_32, KLDRTYPE_SHARED_LIBRARY_RELOCATABLE },
        { "e64.exe",    Images::path("e64.exe"), RTLDRARCH_AMD64,  KLDRTYPE_EXECUTABLE_RELOCATABLE },
        { "rich64.dll", Env::s_a64.strRichPath,  RTLDRARCH_AMD64,  KLDRTYPE_SHARED_LIBRARY_RELOCATABLE },
        { "rich32.dll", Env::s_a32.strRichPath,  RTLDRARCH_X86_32, KLDRTYPE_SHARED_LIBRARY_RELOCATABLE },
    };
}

#define KLDR_SKIP_IF_NO_IMAGES() do { PEIMG_SKIP_IF_NO_IMAGES(); PERICH_SKIP_IF_NO_IMAGES(); } while (0)

} /* anonymous namespace */


// Checks both directions of the conversion. Several kLdr codes share one runtime status, so the
// way back is not an inverse: 42043 becomes VERR_NO_MEMORY, which becomes 42002. Negative values
// are the runtime's own and pass through the first conversion unchanged, which is how a reader's
// VERR_EOF or -1 reaches the caller of an open or a symbol query.
TEST(KLdrGlue, StatusConversions)
{
    struct { int krc, rc; } const aToRT[] =
    {
        { 0, VINF_SUCCESS }, { 42002, VERR_NO_MEMORY }, { 42043, VERR_NO_MEMORY }, { 42005, VERR_BUFFER_OVERFLOW },
        { 42006, VERR_INVALID_PARAMETER }, { 42008, VERR_INVALID_HANDLE }, { 42023, VERR_MZ_EXE_NOT_SUPPORTED },
        { 42024, VERR_MZ_EXE_NOT_SUPPORTED }, { 42025, VERR_NE_EXE_NOT_SUPPORTED }, { 42026, VERR_LX_EXE_NOT_SUPPORTED },
        { 42027, VERR_LE_EXE_NOT_SUPPORTED }, { 42028, VERR_PE_EXE_NOT_SUPPORTED }, { 42029, VERR_ELF_EXE_NOT_SUPPORTED },
        { 42030, VERR_INVALID_EXE_SIGNATURE }, { 42032, VERR_AOUT_EXE_NOT_SUPPORTED }, { 42034, VERR_MODULE_NOT_FOUND },
        { 42035, VERR_MODULE_NOT_FOUND }, { 42044, VERR_SYMBOL_NOT_FOUND }, { 42045, VERR_BAD_EXE_FORMAT },
        { 42046, VERR_BAD_EXE_FORMAT }, { 42047, VERR_BAD_EXE_FORMAT }, { 42049, VERR_FILE_NOT_FOUND },
        { 42050, VERR_WRONG_ORDER }, { 42051, VERR_WRONG_ORDER }, { 42052, VERR_NUMBER_TOO_BIG },
        { 42057, VERR_NOT_IMPLEMENTED }, { 42058, VERR_LDR_ARCH_MISMATCH },
        { 42020, VERR_LDR_GENERAL_FAILURE }, { 42033, VERR_LDR_GENERAL_FAILURE }, { 42036, VERR_LDR_GENERAL_FAILURE },
        { 42042, VERR_LDR_GENERAL_FAILURE }, { 42048, VERR_LDR_GENERAL_FAILURE }, { 42054, VERR_LDR_GENERAL_FAILURE },
        { 42056, VERR_LDR_GENERAL_FAILURE }, { 42063, VERR_LDR_GENERAL_FAILURE }, { 42099, VERR_LDR_GENERAL_FAILURE },
        { 42102, VERR_LDR_GENERAL_FAILURE },
        { 1, VERR_NO_TRANSLATION }, { 42003, VERR_NO_TRANSLATION }, { 42010, VERR_NO_TRANSLATION },
        { 42031, VERR_NO_TRANSLATION }, { 42053, VERR_NO_TRANSLATION }, { 42059, VERR_NO_TRANSLATION },
        { 42061, VERR_NO_TRANSLATION }, { 42062, VERR_NO_TRANSLATION }, { 42100, VERR_NO_TRANSLATION },
        { 42101, VERR_NO_TRANSLATION }, { 42103, VERR_NO_TRANSLATION },
        { -1, -1 }, { VERR_EOF, VERR_EOF }, { VERR_NO_MEMORY, VERR_NO_MEMORY },
    };
    for (auto const &C : aToRT)
        EXPECT_EQ(rtkldrConvertError(C.krc), C.rc) << C.krc;

    // Informational statuses are positive, and positive numbers are errors on the kLdr side, so
    // VINF_EOF has to become 0. Failures without a counterpart in this table stay negative and
    // survive the way back.
    struct { int rc, krc; } const aFromRT[] =
    {
        { VINF_SUCCESS, 0 }, { VINF_EOF, 0 }, { VWRN_TRAILING_CHARS, 0 }, { VERR_BUFFER_OVERFLOW, 42005 },
        { VERR_NO_MEMORY, 42002 }, { VERR_INVALID_HANDLE, 42008 }, { VERR_INVALID_PARAMETER, 42006 },
        { VERR_EOF, VERR_EOF }, { VERR_SYMBOL_NOT_FOUND, VERR_SYMBOL_NOT_FOUND },
    };
    for (auto const &C : aFromRT)
        EXPECT_EQ(rtkldrConvertErrorFromRT(C.rc), C.krc) << C.rc;
}


// Checks the handle and the kLdr module behind it for each image, then the argument checks of the
// worker, then files it has to refuse. The stale value 0x1234 in hMod tells whether a failing call
// wrote the handle.
TEST(KLdrGlue, OpenRecord)
{
    KLDR_SKIP_IF_NO_IMAGES();
    for (const Image &I : allImages())
    {
        KOpened K(I.strPath);
        // Has to end the test: the lines below dereference the handle.
        ASSERT_EQ(K.rc, VINF_SUCCESS) << I.pszWhat;
        EXPECT_EQ(RTLdrGetFormat(K.hMod), RTLDRFMT_PE);
        EXPECT_EQ(RTLdrGetArch(K.hMod), I.enmArch);
        EXPECT_EQ(RTLdrGetEndian(K.hMod), RTLDRENDIAN_LITTLE);
        EXPECT_EQ((uint32_t)RTLdrGetType(K.hMod), I.enmType) << I.pszWhat;
        EXPECT_EQ(K.hMod->eState, RTLDRSTATE_OPENED);
        // The format above is PE for either interpreter; the name in the operations table is what
        // shows that kLdr handles the module.
        EXPECT_STREQ(K.hMod->pOps->pszName, "kLdr");

        // The cast in kmodOf is valid only for a handle made by the kLdr glue; the record of a
        // handle from ROpened has a different layout after the common fields.
        PKLDRMOD pMod = kmodOf(K.hMod);
        EXPECT_EQ(pMod->u32Magic, KLDRMOD_MAGIC);
        EXPECT_STREQ(pMod->pOps->pszName, "PE");
        EXPECT_EQ(pMod->enmCpu, I.enmArch == RTLDRARCH_AMD64 ? KCPU_K8 : KCPU_I386);
        EXPECT_STREQ(pMod->pszFilename, I.strPath.c_str());
        // The module name is the part after the last slash, so a path ending in "/d64.dll" gives
        // "d64.dll".
        EXPECT_STREQ(pMod->pszName, I.strPath.substr(I.strPath.rfind('/') + 1).c_str());
        peimg::Layout L(peimg::readFile(I.strPath));
        // kLdr puts a segment for the headers before the sections, hence one more than the file's
        // section count.
        EXPECT_EQ(pMod->cSegments, L.cSections + 1);

        ROpened R(I.strPath);
        ASSERT_EQ(R.rc, VINF_SUCCESS);
        EXPECT_EQ(RTLdrSize(K.hMod), RTLdrSize(R.hMod));
    }

    /* Architecture requests: a mismatch, and the host value, which this worker does not convert. */
    RTLDRMOD hMod = (RTLDRMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTLdrOpenkLdr(Images::path("d32.dll").c_str(), 0, RTLDRARCH_AMD64, &hMod), VERR_LDR_ARCH_MISMATCH);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
    // Set again because the call before has just replaced it with NIL_RTLDRMOD; otherwise the next
    // check would prove nothing.
    hMod = (RTLDRMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTLdrOpenkLdr(Images::path("d64.dll").c_str(), 0, RTLDRARCH_HOST, &hMod), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
    EXPECT_EQ(RTLdrOpenkLdr(Images::path("d64.dll").c_str(), 0, RTLDRARCH_INVALID, &hMod), VERR_INVALID_PARAMETER);
    hMod = (RTLDRMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTLdrOpenkLdr(Images::path("d64.dll").c_str(), 0x10, RTLDRARCH_WHATEVER, &hMod), VERR_INVALID_PARAMETER);
    // Unknown flags are refused before the handle is touched, unlike a bad architecture, which
    // resets it to NIL_RTLDRMOD.
    EXPECT_EQ(hMod, (RTLDRMOD)(uintptr_t)0x1234);
    EXPECT_EQ(RTLdrOpenkLdr(Images::path("missing.dll").c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(hMod, NIL_RTLDRMOD);
    {
        KOpened K(Images::path("d64.dll"), RTLDRARCH_AMD64);
        EXPECT_EQ(K.rc, VINF_SUCCESS);
    }
    {
        KOpened K(Images::path("d32.dll"), RTLDRARCH_X86_32);
        EXPECT_EQ(K.rc, VINF_SUCCESS);
    }

    /* Anything not PE or of a kind kLdr does not open. */
    struct { const char *pszName; Bytes ab; int rc; } const aOther[] =
    {
        { "zeros.bin", Bytes(256, 0), VERR_MZ_EXE_NOT_SUPPORTED },
        { "elf.bin", Bytes{ 0x7f, 'E', 'L', 'F', 0, 0, 0, 0 }, VERR_ELF_EXE_NOT_SUPPORTED },
        { "short.bin", Bytes{ 'M', 'Z' }, VERR_EOF },
    };
    // The two bytes "MZ" pass as a signature, but the header behind them is not there, so the
    // reader's VERR_EOF comes through. The zero-filled file gets kLdr's MZ status here, while the
    // runtime opener answers the same bytes with VERR_INVALID_EXE_SIGNATURE in the last test.
    for (auto const &O : aOther)
    {
        // The stream in write() is closed when that function returns, so the bytes are on file
        // before the open below.
        std::string const strPath = kldrtest::ScratchDir::write(O.pszName, O.ab);
        EXPECT_EQ(RTLdrOpenkLdr(strPath.c_str(), 0, RTLDRARCH_WHATEVER, &hMod), O.rc) << O.pszName;
        EXPECT_EQ(hMod, NIL_RTLDRMOD);
    }
}


// Lays out every image at several bases with both interpreters and compares bytes and resolver
// calls, then moves kLdr's result to another base and compares it with a fresh layout there. The
// last part checks how a resolver's status travels through the glue.
TEST(KLdrGlue, GetBitsAndRelocateMatchTheRuntime)
{
    KLDR_SKIP_IF_NO_IMAGES();
    for (const Image &I : allImages())
    {
        KOpened K(I.strPath);
        ROpened R(I.strPath);
        ASSERT_EQ(K.rc, VINF_SUCCESS);
        ASSERT_EQ(R.rc, VINF_SUCCESS);
        // All bases and their moved counterparts stay below 4 GB, so the 32-bit images can use
        // them too. The middle one crosses the 2 GB line when moved: 0x7ff00000 + 0x1230000 =
        // 0x81130000.
        for (RTLDRADDR uBase : { (RTLDRADDR)0x10000000, (RTLDRADDR)0x7ff00000, (RTLDRADDR)0x400000 })
        {
            ImportLog KLog, RLog;
            // Preset to a failure, so a status that is never written cannot pass for success.
            int rcK = VERR_INTERNAL_ERROR, rcR = VERR_INTERNAL_ERROR;
            Bytes const abK = getBits(K.hMod, uBase, &KLog, &rcK);
            Bytes const abR = getBits(R.hMod, uBase, &RLog, &rcR);
            EXPECT_EQ(rcK, VINF_SUCCESS) << I.pszWhat;
            EXPECT_EQ(rcR, VINF_SUCCESS) << I.pszWhat;
            EXPECT_TRUE(abK == abR) << I.pszWhat << " at " << std::hex << uBase;
            // The interpreters may resolve imports in different orders, so the calls are compared
            // without order. Duplicates still count: resolving one import twice on one side makes
            // the sets differ.
            std::multiset<std::tuple<std::string, std::string, unsigned>> const
                KSet(KLog.aCalls.begin(), KLog.aCalls.end()), RSet(RLog.aCalls.begin(), RLog.aCalls.end());
            EXPECT_TRUE(KSet == RSet) << I.pszWhat;

            /* Relocating those bits to another base gives what laying out there gives. */
            Bytes abMoved = abK;
            ImportLog MoveLog;
            // The new base comes before the old one. The same resolver is needed here, since its
            // values do not depend on the base and the import slots must match those of the fresh
            // layout below.
            EXPECT_EQ(RTLdrRelocate(K.hMod, abMoved.data(), uBase + 0x1230000, uBase, logImport, &MoveLog), VINF_SUCCESS);
            int rc2 = VERR_INTERNAL_ERROR;
            // This adds its calls to KLog, so it has to come after KSet was taken from that log.
            Bytes const abThere = getBits(K.hMod, uBase + 0x1230000, &KLog, &rc2);
            EXPECT_EQ(rc2, VINF_SUCCESS);
            EXPECT_TRUE(abMoved == abThere) << I.pszWhat;
        }

        /* Without a resolver the imports are left alone, as the runtime does. */
        int rcK = VERR_INTERNAL_ERROR, rcR = VERR_INTERNAL_ERROR;
        Bytes const abK = getBits(K.hMod, 0x20000000, NULL, &rcK);
        Bytes const abR = getBits(R.hMod, 0x20000000, NULL, &rcR);
        EXPECT_EQ(rcK, VINF_SUCCESS);
        EXPECT_TRUE(abK == abR) << I.pszWhat;
    }

    /* A failing resolver ends the work with its status; the rich images import two functions. */
    KOpened K(Env::s_a64.strRichPath);
    ImportLog Log;
    Log.rcAnswer = VERR_SYMBOL_NOT_FOUND;
    int rc = VINF_SUCCESS;
    getBits(K.hMod, 0x10000000, &Log, &rc);
    EXPECT_EQ(rc, VERR_SYMBOL_NOT_FOUND);
    // One call, although the image has two imports: the first failure stops the rest.
    EXPECT_EQ(Log.aCalls.size(), 1u);
    Log.aCalls.clear();
    // Becomes 42002 inside kLdr and VERR_NO_MEMORY again on the way out, whereas
    // VERR_SYMBOL_NOT_FOUND above passes through as it is.
    Log.rcAnswer = VERR_NO_MEMORY;      /* converted to kLdr's and back */
    getBits(K.hMod, 0x10000000, &Log, &rc);
    EXPECT_EQ(rc, VERR_NO_MEMORY);
    /* An informational status counts as success. */
    Log.aCalls.clear();
    Log.rcAnswer = VINF_EOF;
    getBits(K.hMod, 0x10000000, &Log, &rc);
    EXPECT_EQ(rc, VINF_SUCCESS);
    // Both imports were resolved, so the positive status was not taken for an error after the
    // first call.
    EXPECT_EQ(Log.aCalls.size(), 2u);
    EXPECT_EQ(std::get<0>(Log.aCalls[0]), "base64.dll");
    // An import by name carries ~0U in place of an ordinal.
    EXPECT_EQ(std::get<2>(Log.aCalls[0]), ~0U);
}


// Looks up exports by name and by ordinal and enumerates them with both interpreters. kLdr's
// layout serves both handles, so any difference comes from reading the export directory and not
// from the bits.
TEST(KLdrGlue, SymbolsMatchTheRuntime)
{
    KLDR_SKIP_IF_NO_IMAGES();
    for (const perich::RichImages *pImgs : { &Env::s_a64, &Env::s_a32 })
    {
        KOpened K(pImgs->strRichPath);
        ROpened R(pImgs->strRichPath);
        ASSERT_EQ(K.rc, VINF_SUCCESS);
        ASSERT_EQ(R.rc, VINF_SUCCESS);
        int rc = VERR_INTERNAL_ERROR;
        Bytes const abBits = getBits(K.hMod, 0x10000000, NULL, &rc);
        ASSERT_EQ(rc, VINF_SUCCESS);

        for (const char *pszName : { "alpha", "beta", "gamma" })
        {
            // Different start values, so the comparison fails if neither call stores a result.
            RTLDRADDR uK = 1, uR = 2;
            // UINT32_MAX as the ordinal asks for a lookup by name; the ordinal lookups below pass
            // a null name instead.
            EXPECT_EQ(RTLdrGetSymbolEx(K.hMod, abBits.data(), 0x10000000, UINT32_MAX, pszName, &uK), VINF_SUCCESS);
            EXPECT_EQ(RTLdrGetSymbolEx(R.hMod, abBits.data(), 0x10000000, UINT32_MAX, pszName, &uR), VINF_SUCCESS);
            EXPECT_EQ(uK, uR) << pszName;
        }
        for (uint32_t uOrd : { 1U, 2U, 3U, 7U })
        {
            RTLDRADDR uK = 1, uR = 2;
            EXPECT_EQ(RTLdrGetSymbolEx(K.hMod, abBits.data(), 0x10000000, uOrd, NULL, &uK), VINF_SUCCESS);
            EXPECT_EQ(RTLdrGetSymbolEx(R.hMod, abBits.data(), 0x10000000, uOrd, NULL, &uR), VINF_SUCCESS);
            EXPECT_EQ(uK, uR) << uOrd;
        }
        RTLDRADDR uValue = 0;
        // "alph" and "alphaa" sit on either side of the real name "alpha", so a comparison that
        // accepts a prefix in either direction would be caught.
        for (const char *pszName : { "alph", "alphaa", "zzz", "", "hidden" })
            EXPECT_EQ(RTLdrGetSymbolEx(K.hMod, abBits.data(), 0, UINT32_MAX, pszName, &uValue), VERR_SYMBOL_NOT_FOUND)
                << pszName;
        // The exports cover ordinals 1 to 7; 8 and 0 are the nearest values outside on each side.
        EXPECT_EQ(RTLdrGetSymbolEx(K.hMod, abBits.data(), 0, 8, NULL, &uValue), VERR_SYMBOL_NOT_FOUND);
        EXPECT_EQ(RTLdrGetSymbolEx(K.hMod, abBits.data(), 0, 0, NULL, &uValue), VERR_SYMBOL_NOT_FOUND);
        /* Forwarders need a forwarder callback, which the glue does not give. */
        EXPECT_EQ(RTLdrGetSymbolEx(K.hMod, abBits.data(), 0, UINT32_MAX, "fwdsym", &uValue), VERR_BAD_EXE_FORMAT);
        /* Without bits the PE interpreter asks the reader to map the image, which this reader does not offer. */
        EXPECT_EQ(RTLdrGetSymbolEx(K.hMod, NULL, 0, UINT32_MAX, "alpha", &uValue), -1);

        /* The enumeration, compared by ordinal; forwarders and holes are kLdr's own. */
        std::multimap<unsigned, SymEntry> KSyms, RSyms;
        EXPECT_EQ(RTLdrEnumSymbols(K.hMod, 0, abBits.data(), 0x10000000, collectSym, &KSyms), VINF_SUCCESS);
        EXPECT_EQ(RTLdrEnumSymbols(R.hMod, 0, abBits.data(), 0x10000000, collectSym, &RSyms), VINF_SUCCESS);
        for (unsigned uOrd : { 1U, 2U, 3U, 7U })
        {
            // Has to end the test on a miss, because the lines below dereference the result of
            // find().
            ASSERT_EQ(KSyms.count(uOrd), 1u) << uOrd;
            ASSERT_EQ(RSyms.count(uOrd), 1u) << uOrd;
            EXPECT_EQ(KSyms.find(uOrd)->second.uValue, RSyms.find(uOrd)->second.uValue) << uOrd;
            EXPECT_EQ(KSyms.find(uOrd)->second.strName, RSyms.find(uOrd)->second.strName) << uOrd;
        }
        EXPECT_EQ(KSyms.find(7)->second.strName, "<null>");     /* NONAME export */
        EXPECT_EQ(KSyms.find(6)->second.strName, "<null>");     /* the hole between 5 and 7 */
        EXPECT_EQ(KSyms.find(4)->second.strName, "fwdsym");
        // One entry for each ordinal from 1 to 7, the hole and the forwarder included. Taken
        // before the next call, which is given the same map.
        EXPECT_EQ(KSyms.size(), 7u);
        EXPECT_EQ(RTLdrEnumSymbols(K.hMod, 0, NULL, 0, collectSym, &KSyms), -1);
        std::vector<RTLDRDEBUGINFO> aDbg;
        // The -1 comes from the same missing mapping as in the symbol query without bits, and the
        // empty list shows that no entry was delivered before the failure.
        EXPECT_EQ(RTLdrEnumDbgInfo(K.hMod, NULL, collectDbg, &aDbg), -1);     /* the build-id entry needs bits */
        EXPECT_TRUE(aDbg.empty());
    }
}


// Compares the segment list with the file and with the runtime's list, converts addresses over the
// first section, and then checks the debug directory and the queries the glue refuses.
TEST(KLdrGlue, SegmentsAndDebugInfo)
{
    KLDR_SKIP_IF_NO_IMAGES();
    for (const Image &I : allImages())
    {
        KOpened K(I.strPath);
        ROpened R(I.strPath);
        ASSERT_EQ(K.rc, VINF_SUCCESS);
        std::vector<RTLDRSEGMENT> aK = segments(K.hMod), aR = segments(R.hMod);
        Bytes const abFile = peimg::readFile(I.strPath);
        peimg::Layout L(abFile);
        ASSERT_EQ(aK.size(), L.cSections + 1u);
        EXPECT_STREQ(aK[0].pszName, "TheHeaders");
        EXPECT_EQ(aK[0].fProt, RTMEM_PROT_READ);
        EXPECT_EQ(aK[0].offFile, 0);
        EXPECT_EQ(aK[0].RVA, 0u);
        // Offset 12 in a PE section header is its virtual address. The header segment is mapped up
        // to the first section, while its cb is only the size of the headers: with a first section
        // at 0x1000 and 0x400 bytes of headers these would be 0x1000 and 0x400.
        EXPECT_EQ(aK[0].cbMapped, peimg::get32(abFile, L.section(0) + 12));
        EXPECT_EQ(aK[0].cb, peimg::get32(abFile, L.optSizeOfHeaders()));
        /* The sections as the runtime reports them (its list may hold a header segment too). */
        size_t const iFirstR = aR.size() - L.cSections;
        // Lines the lists up from the end: if the runtime reports six segments for five sections,
        // iFirstR is 1. On kLdr's side the header segment is always at index 0, hence i + 1.
        for (unsigned i = 0; i < L.cSections; i++)
        {
            const RTLDRSEGMENT &SK = aK[i + 1], &SR = aR[iFirstR + i];
            EXPECT_STREQ(SK.pszName, SR.pszName) << I.pszWhat << " " << i;
            EXPECT_EQ(SK.LinkAddress, SR.LinkAddress) << SK.pszName;
            EXPECT_EQ(SK.RVA, SR.RVA) << SK.pszName;
            EXPECT_EQ(SK.cb, SR.cb) << SK.pszName;
            EXPECT_EQ(SK.offFile, SR.offFile) << SK.pszName;
            // Only the execute bit has to agree; differences in the other protection bits are
            // tolerated.
            EXPECT_EQ(SK.fProt & RTMEM_PROT_EXEC, SR.fProt & RTMEM_PROT_EXEC) << SK.pszName;
        }

        /* Address conversions over the first section. */
        const RTLDRSEGMENT &Text = aK[1];
        uint32_t iSeg = 0;
        RTLDRADDR off = 0, uRva = 0;
        // Segment 0 is the headers, so four bytes into the first section is segment 1, offset 4.
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(K.hMod, Text.LinkAddress + 4, &iSeg, &off), VINF_SUCCESS);
        EXPECT_EQ(iSeg, 1u);
        EXPECT_EQ(off, 4u);
        EXPECT_EQ(RTLdrLinkAddressToRva(K.hMod, Text.LinkAddress + 4, &uRva), VINF_SUCCESS);
        EXPECT_EQ(uRva, Text.RVA + 4);
        EXPECT_EQ(RTLdrRvaToSegOffset(K.hMod, Text.RVA + 8, &iSeg, &off), VINF_SUCCESS);
        EXPECT_EQ(iSeg, 1u);
        EXPECT_EQ(off, 8u);
        EXPECT_EQ(RTLdrSegOffsetToRva(K.hMod, 1, 8, &uRva), VINF_SUCCESS);
        EXPECT_EQ(uRva, Text.RVA + 8);
        EXPECT_EQ(RTLdrSegOffsetToRva(K.hMod, 1, Text.cbMapped, &uRva), VINF_SUCCESS);  /* bounds are inclusive */
        EXPECT_EQ(RTLdrSegOffsetToRva(K.hMod, 1, Text.cbMapped + Text.cb + 0x100000, &uRva), VERR_LDR_INVALID_SEG_OFFSET);
        // Valid indexes end at size() - 1, so this is the first one past the list.
        EXPECT_EQ(RTLdrSegOffsetToRva(K.hMod, (uint32_t)aK.size(), 0, &uRva), VERR_LDR_INVALID_SEG_OFFSET);
        RTLDRADDR const uOutside = RTLdrSize(K.hMod) + 0x100000;
        // The same link address 1 gives an RVA status here and a link address status in the next
        // check, depending on what it is converted to.
        EXPECT_EQ(RTLdrLinkAddressToRva(K.hMod, 1, &uRva), VERR_LDR_INVALID_RVA);
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(K.hMod, 1, &iSeg, &off), VERR_LDR_INVALID_LINK_ADDRESS);
        EXPECT_EQ(RTLdrRvaToSegOffset(K.hMod, uOutside, &iSeg, &off), VERR_LDR_INVALID_RVA);

        /* Debug directory: the build-id CodeView entry of the rich images. */
        int rc = VERR_INTERNAL_ERROR;
        Bytes const abBits = getBits(K.hMod, 0x10000000, NULL, &rc);
        std::vector<RTLDRDEBUGINFO> aDbgK, aDbgR;
        EXPECT_EQ(RTLdrEnumDbgInfo(K.hMod, abBits.data(), collectDbg, &aDbgK), VINF_SUCCESS);
        EXPECT_EQ(RTLdrEnumDbgInfo(R.hMod, abBits.data(), collectDbg, &aDbgR), VINF_SUCCESS);
        // Has to end the test on a mismatch, as the loop uses one index for both lists.
        ASSERT_EQ(aDbgK.size(), aDbgR.size()) << I.pszWhat;
        for (size_t i = 0; i < aDbgK.size(); i++)
        {
            EXPECT_EQ(aDbgK[i].enmType, RTLDRDEBUGINFOTYPE_CODEVIEW);
            EXPECT_EQ(aDbgK[i].iDbgInfo, i);
            EXPECT_EQ(aDbgK[i].offFile, aDbgR[i].offFile);
            EXPECT_EQ(aDbgK[i].LinkAddress, aDbgR[i].LinkAddress);
            EXPECT_EQ(aDbgK[i].cb, aDbgR[i].cb);
            EXPECT_EQ(aDbgK[i].pszExtFile, nullptr);
            /* The bytes are read straight from the file. */
            Bytes abRec(aDbgK[i].cb);
            EXPECT_EQ(rtLdrReadAt(K.hMod, abRec.data(), aDbgK[i].iDbgInfo, aDbgK[i].offFile, abRec.size()), VINF_SUCCESS);
            EXPECT_EQ(memcmp(abRec.data(), &abFile[(size_t)aDbgK[i].offFile], abRec.size()), 0);
        }
        // Two empty lists would pass the loop above, so for this image the number of entries is
        // fixed as well.
        if (I.strPath == Env::s_a64.strRichPath)
        {
            EXPECT_EQ(aDbgK.size(), 1u);
        }
        // Text refers to an element of aK, so this has to come after the last use of it.
        freeSegments(aK);
        freeSegments(aR);

        /* What the glue does not offer. */
        uint8_t abUuid[16];
        size_t cbRet = 0;
        // A property the glue does not have gives VERR_NOT_FOUND, while the hash and forwarder
        // operations below give VERR_NOT_SUPPORTED.
        EXPECT_EQ(RTLdrQueryPropEx(K.hMod, RTLDRPROPERTY_UUID, NULL, abUuid, sizeof(abUuid), &cbRet), VERR_NOT_FOUND);
        uint32_t uTs = 0;
        EXPECT_EQ(RTLdrQueryProp(K.hMod, RTLDRPROPERTY_TIMESTAMP, &uTs, sizeof(uTs)), VERR_NOT_FOUND);
        char szHash[200];
        EXPECT_EQ(RTLdrHashImage(K.hMod, RTDIGESTTYPE_SHA256, szHash, sizeof(szHash)), VERR_NOT_SUPPORTED);
        uint8_t abFwd[64];
        EXPECT_EQ(RTLdrQueryForwarderInfo(K.hMod, NULL, 4, "fwdsym", (PRTLDRFORWARDERINFO)abFwd, sizeof(abFwd)),
                  VERR_NOT_SUPPORTED);
    }
}


// Builds a fat file with an i386 and an AMD64 slice and opens it through the runtime opener. The
// later steps change the same buffer further, so their order matters.
TEST(KLdrGlue, RuntimeOpenerFallsBackToKLdr)
{
    KLDR_SKIP_IF_NO_IMAGES();
    /* A fat header is nothing the runtime knows; kLdr follows it to the AMD64 slice, a bare PE header. */
    Bytes const abPe = peimg::makeBarePeHeader(Images::s_abDll64);
    // Exactly 0x1000 bytes, so that appending the PE header below puts it at the offset its entry
    // states.
    Bytes ab(0x1000, 0);
    kldrtest::put32be(ab, 0, 0xcafebabe);
    kldrtest::put32be(ab, 4, 2);
    // Each entry holds CPU type, subtype, offset, size and alignment as a power of two, stored
    // big-endian: 12 means 4096, which both offsets respect. The i386 entry comes first, so
    // reaching the AMD64 one takes a real choice.
    uint32_t const aEntries[2][5] = { { 7, 3, 0x2000, 0x100, 12 }, { 0x01000007, 3, 0x1000, (uint32_t)abPe.size(), 12 } };
    for (unsigned i = 0; i < 2; i++)
        for (unsigned j = 0; j < 5; j++)
            kldrtest::put32be(ab, 8 + i * 20 + j * 4, aEntries[i][j]);
    ab.insert(ab.end(), abPe.begin(), abPe.end());
    // Ends the file where the i386 slice ends, 0x2000 + 0x100. The PE header must not be longer
    // than 0x1000 bytes, or this slice would overwrite its tail.
    ab.resize(0x2100, 0);
    kldrtest::put32(ab, 0x2000, 0x454c);    /* the i386 slice says "LE" */

    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(peimg::openBytes(ab, 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_PE);
    EXPECT_STREQ(hMod->pOps->pszName, "kLdr");
    EXPECT_EQ(RTLdrGetArch(hMod), RTLDRARCH_AMD64);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    /* The host architecture reaches kLdr as AMD64. */
    ASSERT_EQ(peimg::openBytes(ab, 0, RTLDRARCH_HOST, &hMod), VINF_SUCCESS);
    // RTLdrOpenkLdr refuses RTLDRARCH_HOST when called directly, so the success above means the
    // value was converted before it got there.
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    /* For x86 the "LE" slice: kLdr's not-supported status replaces the unknown-signature one. */
    EXPECT_EQ(peimg::openStatus(ab, 0, RTLDRARCH_X86_32), VERR_LE_EXE_NOT_SUPPORTED);
    /* A real error of kLdr's (no slice of the architecture) is reported too. */
    kldrtest::put32be(ab, 4, 1);
    // With a count of 1 only the i386 entry is looked at; the AMD64 entry is still in the buffer
    // but no longer belongs to the table.
    EXPECT_EQ(peimg::openStatus(ab, 0, RTLDRARCH_AMD64), VERR_LDR_ARCH_MISMATCH);
    /* A fat header without slices: kLdr's status has no runtime equivalent. */
    kldrtest::put32be(ab, 4, 0);
    EXPECT_EQ(peimg::openStatus(ab), VERR_NO_TRANSLATION);
    /* Files kLdr does not know keep the runtime's unknown-signature status. */
    EXPECT_EQ(peimg::openStatus(Bytes(256, 0)), VERR_INVALID_EXE_SIGNATURE);
}
