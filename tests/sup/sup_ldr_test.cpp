/*
 * Tests of the ring-0 module loader against the stand-in driver, with small
 * PE modules the tests build with mingw-w64: the open and load requests byte
 * for byte (relocated bits, symbol and string tables, entry points), the
 * import resolver (function table, information page, the VMM's exports,
 * refused modules and ordinals), the driver's refusals with and without its
 * own explanation, modules already loaded, the fake session's answers, and
 * the free, symbol and lock-down requests.
 */
#include "sup-standin.h"

#include <nelk/assert.h>
#include <nelk/errinfo.h>
#include <nelk/ldr.h>
#include <nelk/path.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

/** The test modules, built once per program. */
struct LdrModules
{
    // Set only once mkdtemp has succeeded, so a non-empty value means there is a directory for the
    // destructor to remove.
    std::string strDir;
    // Empty when all modules were built; otherwise the reason, which both fixtures pass to
    // GTEST_SKIP in place of running the test.
    std::string strSkip;

    // Writes two export definitions and one C source, turns the definitions into import libraries
    // and compiles the source once per import kind. The first step that fails records its reason
    // in strSkip and ends the work. By then strDir is usually set, so a half-filled directory is
    // still removed by the destructor.
    LdrModules()
    {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array
        // rather than a pointer to a literal.
        char szTemplate[] = "/tmp/supldr-XXXXXX";
        if (!mkdtemp(szTemplate))
        {
            strSkip = "no temporary directory";
            return;
        }
        strDir = szTemplate;
        // Only import libraries are made from these names; no such driver has to exist.
        // SUPR0Missing can therefore be linked against although the function table does not offer
        // it, and "@5 NONAME" makes SUPR0Ordinal an import by number, the 0x5 of the refusal
        // message. Each stream is a temporary, closed at the end of its statement, so the files
        // are complete before the tools read them.
        std::ofstream(strDir + "/drv.def") << "LIBRARY KivoDrv.sys\nEXPORTS\nSUPR0$SUPR0Printf\nSUPR0$SUPR0Missing\n"
                                              "SUPR0Ordinal @5 NONAME\ng_SUPGlobalInfoPage DATA\n";
        std::ofstream(strDir + "/k32.def") << "LIBRARY kernel32.dll\nEXPORTS\nGetTickCount\n";
        // One source serves every kind: the IMPORT_ macro chooses what SrvReqHandler refers to,
        // and so what the module imports. g_pValue is initialised with the address of g_iValue,
        // which gives the image a pointer that must be relocated; without it the bits would say
        // little about the base in use. The exports are the same six in every kind, so the tests
        // can look up the same names in each module.
        std::ofstream(strDir + "/mod.c") <<
            "#ifdef IMPORT_PRINTF\n"
            "__declspec(dllimport) int SUPR0$SUPR0Printf(const char *, ...);\n"
            "__declspec(dllimport) extern char g_SUPGlobalInfoPage;\n"
            "#endif\n"
            "#ifdef IMPORT_MISSING\n__declspec(dllimport) int SUPR0$SUPR0Missing(void);\n#endif\n"
            "#ifdef IMPORT_ORDINAL\n__declspec(dllimport) int SUPR0Ordinal(void);\n#endif\n"
            "#ifdef IMPORT_K32\n__declspec(dllimport) unsigned GetTickCount(void);\n#endif\n"
            "static int g_iValue = 5;\n"
            "__declspec(dllexport) int *g_pValue = &g_iValue;\n"
            "__declspec(dllexport) int ModuleInit(void *h) { (void)h; return 0; }\n"
            "__declspec(dllexport) void ModuleTerm(void *h) { (void)h; }\n"
            "__declspec(dllexport) void VMMR0EntryFast(void) { }\n"
            "__declspec(dllexport) int VMMR0EntryEx(void) { return g_iValue; }\n"
            "__declspec(dllexport) int SrvReqHandler(void)\n"
            "{\n"
            "#if defined(IMPORT_PRINTF)\n"
            "    SUPR0$SUPR0Printf(\"x\"); return (int)(long long)&g_SUPGlobalInfoPage;\n"
            "#elif defined(IMPORT_MISSING)\n    return SUPR0$SUPR0Missing();\n"
            "#elif defined(IMPORT_ORDINAL)\n    return SUPR0Ordinal();\n"
            "#elif defined(IMPORT_K32)\n    return (int)GetTickCount();\n"
            "#else\n    return 0;\n#endif\n"
            "}\n"
            "int __stdcall DllEntry(void *h, unsigned r, void *p) { (void)h; (void)r; (void)p; return 1; }\n";
        // Put before each command, because the definition, source and output files are named
        // relative to the directory.
        std::string const strCd = "cd '" + strDir + "' && ";
        if (system((strCd + "x86_64-w64-mingw32-dlltool -d drv.def -l libdrv.a 2>/dev/null"
                            " && x86_64-w64-mingw32-dlltool -d k32.def -l libk32.a 2>/dev/null").c_str()) != 0)
        {
            strSkip = "the mingw-w64 tools are needed for the test modules";
            return;
        }
        // PLAIN defines IMPORT_PLAIN, which mod.c does not test, so that module has no imports.
        // Each kind becomes a file of its own, for example K32 becomes m-K32.r0.
        static const char * const s_apszKinds[] = { "PLAIN", "PRINTF", "MISSING", "ORDINAL", "K32" };
        // With -nostdlib and DllEntry as the entry point no C runtime is linked in, which would
        // bring imports of its own. Both import libraries are named for every kind; the linker
        // takes from them only what the module refers to.
        for (const char *pszKind : s_apszKinds)
            if (system((strCd + "x86_64-w64-mingw32-gcc -O1 -s -shared -nostdlib -Wl,-e,DllEntry -DIMPORT_" + pszKind
                        + " -o m-" + pszKind + ".r0 mod.c libdrv.a libk32.a 2>/dev/null").c_str()) != 0)
            {
                strSkip = "the mingw-w64 C compiler is needed for the test modules";
                return;
            }
    }
    ~LdrModules()
    {
        // The negation uses the result of system, which the cast alone does not do for functions
        // marked warn_unused_result.
        if (!strDir.empty())
            (void)!system(("rm -rf '" + strDir + "'").c_str());
    }

    // The kind must be one of those the constructor builds; the file is not checked here.
    std::string path(const char *pszKind) const { return strDir + "/m-" + pszKind + ".r0"; }

    static LdrModules &get()
    {
        // Built at the first call and shared by both fixtures, so the compiler runs once per kind.
        // The destructor removes the directory at normal program exit.
        static LdrModules s_Modules;
        return s_Modules;
    }
};

/** The name the loader hands to the driver and logs: the file's absolute path as the runtime writes it. */
std::string absPath(const std::string &strFile)
{
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    char szAbs[260];
    EXPECT_EQ(RTPathAbs(strFile.c_str(), szAbs, sizeof(szAbs)), VINF_SUCCESS);
    return szAbs;
}

// The base SupLdr's open answer reports. Every expected address in the load tests is this plus an
// offset from the image.
constexpr uint64_t g_uKernelBase = UINT64_C(0xfffff88000400000);

/** Offsets of the loader requests. */
enum : size_t
{
    // All offsets count from the start of the request, whose header takes the first 24 bytes. The
    // name field spans 32 to 64, which leaves 31 characters and a terminator. The entry points are
    // four 8-byte slots from 40 up to the base at 72. The payload follows the 4-byte total size
    // directly, at 104 + 4 = 108.
    offOpenTotal = 24, offOpenImage = 28, offOpenName = 32, offOpenFile = 64,
    offLoadInit = 24, offLoadTerm = 32, offLoadEP = 40, offLoadBase = 72, offLoadKind = 80, offLoadImage = 84,
    offLoadSyms = 88, offLoadCSyms = 92, offLoadStrTab = 96, offLoadCbStrTab = 100, offLoadTotal = 104,
    offLoadPayload = 108
};

/** The symbol values (offsets from the base) an image exports, as the loader lists them. */
std::map<std::string, uint64_t> imageSymbols(const std::string &strFile, size_t *pcbImage)
{
    // Stays empty if the file cannot be opened, in which case *pcbImage is not written either; the
    // caller has to set it beforehand.
    std::map<std::string, uint64_t> Map;
    RTLDRMOD hLdrMod;
    if (RTLdrOpen(strFile.c_str(), 0, RTLDRARCH_HOST, &hLdrMod) != VINF_SUCCESS)
        return Map;
    *pcbImage = RTLdrSize(hLdrMod);
    // Enumerating with base 0 makes each value an offset from the start of the image, so the
    // caller can add whichever base it expects.
    RTLdrEnumSymbols(hLdrMod, 0, nullptr, 0,
                     [](RTLDRMOD, const char *pszSymbol, unsigned, RTLDRADDR Value, void *pvUser) -> int {
                         // The map is keyed by name, so symbols without one are left out. The map
                         // also sorts them, which is why the order of the loader's own table
                         // cannot be read from it.
                         if (pszSymbol && *pszSymbol)
                             (*static_cast<std::map<std::string, uint64_t> *>(pvUser))[pszSymbol] = Value;
                         return VINF_SUCCESS;
                     }, &Map);
    RTLdrClose(hLdrMod);
    return Map;
}

/** The image bits at the base with imports resolved by value. */
std::vector<uint8_t> imageBits(const std::string &strFile, uint64_t uBase, std::map<std::string, uint64_t> *pImports)
{
    // Gives the tests a reference image to compare with the payload. An empty vector reports a
    // failure to open or to link, so callers must check the size before they compare.
    std::vector<uint8_t> ab;
    RTLDRMOD hLdrMod;
    if (RTLdrOpen(strFile.c_str(), 0, RTLDRARCH_HOST, &hLdrMod) != VINF_SUCCESS)
        return ab;
    ab.resize(RTLdrSize(hLdrMod));
    int rc = RTLdrGetBits(hLdrMod, ab.data(), uBase,
                          [](RTLDRMOD, const char *, const char *pszSymbol, unsigned, PRTLDRADDR pValue,
                             void *pvUser) -> int {
                              // Imports are found by symbol name alone, whichever module they come
                              // from. The keys are the names as they stand in the import table,
                              // "SUPR0$" prefix included, unlike the names in the driver's
                              // function table.
                              auto &rMap = *static_cast<std::map<std::string, uint64_t> *>(pvUser);
                              auto It = rMap.find(pszSymbol ? pszSymbol : "");
                              if (It == rMap.end())
                                  return VERR_SYMBOL_NOT_FOUND;
                              *pValue = It->second;
                              return VINF_SUCCESS;
                          }, pImports);
    RTLdrClose(hLdrMod);
    // Cleared so that partly linked bits cannot be taken for a valid reference.
    if (rc != VINF_SUCCESS)
        ab.clear();
    return ab;
}

// Opens a session through the base fixture and installs answers for the open and load requests.
// The answers read the members below when a request arrives, not when they are installed, so a
// test changes the driver's behaviour between two calls by assigning to a member.
class SupLdr : public SupOpenSessionTest
{
protected:
    LdrModules &m_Mods = LdrModules::get();
    // Written to byte 32 of the open reply. With 0 the loader must not send a load request.
    uint8_t     m_fNeedsLoading = 1;
    // Written to byte 33 of the open reply; it shows in the release log as a module loaded by the
    // native ring-0 loader.
    uint8_t     m_fNative = 0;
    // Status placed in the reply header at offset 20, apart from the result of the I/O call
    // itself, which pfnOverride controls.
    int32_t     m_rcOpen = VINF_SUCCESS;
    int32_t     m_rcLoad = VINF_SUCCESS;
    // Null leaves the reply without the error marker, while an empty string sets the marker with
    // no text. The loader has to cope with both, so they are kept distinct.
    const char *m_pszLoadError = nullptr;
    // Storage behind m_ErrInfo, which is attached to it in SetUp; msg() reads the text straight
    // from here.
    char        m_szMsg[1024];
    RTERRINFO   m_ErrInfo;

    // Silences assertions from construction on, since several tests provoke them on purpose, and
    // keeps the earlier setting for TearDown to restore.
    bool        m_fQuiet = RTAssertSetQuiet(true);

    void SetUp() override
    {
        SupOpenSessionTest::SetUp();
        // Comes after the base SetUp because TearDown runs even for a skipped test and calls the
        // base TearDown.
        if (!m_Mods.strSkip.empty())
            GTEST_SKIP() << m_Mods.strSkip;
        // A base left set would send the import resolver to the VMM's exports through
        // SUP_IOCTL_LDR_GET_SYMBOL before it looks in the function table.
        g_uSupLibVMMR0Base = 0;
        RTErrInfoInit(&m_ErrInfo, m_szMsg, sizeof(m_szMsg));
        /* One table entry under the name the modules import. */
        ASSERT_NE(g_pSupLibFunctions, nullptr);
        // Index 2 is overwritten next, so the table needs at least three entries. The entry keeps
        // its address; only its name changes.
        ASSERT_GT(g_pSupLibFunctions->Out.cFunctions, 2u);
        std::strcpy(g_pSupLibFunctions->Out.aFunctions[2].szName, "SUPR0Printf");
        // The base at 24 and the two flags at 32 and 33 are filled in even when m_rcOpen is a
        // failure, so a refused open still carries a plausible base that the loader has to ignore.
        m_Drv.mapAnswers[SUP_IOCTL_LDR_OPEN] = [this](StandInRequest const &, uint8_t *pb) {
            standInSetField<uint64_t>(pb, 24, g_uKernelBase);
            pb[32] = m_fNeedsLoading;
            pb[33] = m_fNative;
            standInSetField<int32_t>(pb, 20, m_rcOpen);
        };
        // The marker at 24 tells the loader that text follows at 32. It is independent of the
        // status, which lets a test combine a failure with a text, with an empty text or with no
        // marker.
        m_Drv.mapAnswers[SUP_IOCTL_LDR_LOAD] = [this](StandInRequest const &, uint8_t *pb) {
            if (m_pszLoadError)
            {
                standInSetField<uint64_t>(pb, 24, SUPLDRLOAD_ERROR_MAGIC);
                std::strcpy(reinterpret_cast<char *>(pb + 32), m_pszLoadError);
            }
            standInSetField<int32_t>(pb, 20, m_rcLoad);
        };
    }

    void TearDown() override
    {
        g_uSupLibVMMR0Base = 0;
        SupOpenSessionTest::TearDown();
        RTAssertSetQuiet(m_fQuiet);
    }

    std::string msg() const { return m_szMsg; }
};


// The PRINTF kind is used because it has both a function import and a data import. The expected
// layout is worked out from the image file through the runtime's loader and then compared with
// both requests field by field.
TEST_F(SupLdr, LoadsTheVMMWithItsTablesRelocatedToTheKernelBase)
{
    std::string const strFile = m_Mods.path("PRINTF");
    // Has to exist before the load, whose messages are checked further down.
    ReleaseLogCapture Log;
    ASSERT_EQ(SUPR3LoadVMM(strFile.c_str()), VINF_SUCCESS);
    EXPECT_EQ(g_uSupLibVMMR0Base, g_uKernelBase);

    size_t cbImage = 0;
    std::map<std::string, uint64_t> const Syms = imageSymbols(strFile, &cbImage);
    ASSERT_FALSE(Syms.empty());
    uint32_t cbStrings = 0;
    // One byte more than the length for each name's terminator.
    for (auto const &rSym : Syms)
        cbStrings += (uint32_t)rSym.first.size() + 1;
    // The payload is the image, the symbol table and the string table, each starting on an 8-byte
    // boundary. For an image of 20480 bytes, the six exports need 6 * 8 = 48 bytes of table and 73
    // bytes of names: the symbols start at 20480, the strings at 20528, and the total is 20528 +
    // 80 = 20608.
    uint32_t const offSyms   = RT_ALIGN_32((uint32_t)cbImage, 8);
    uint32_t const offStrTab = offSyms + 8 * (uint32_t)Syms.size();
    uint32_t const cbTotal   = offStrTab + RT_ALIGN_32(cbStrings, 8);

    /* The open request. */
    auto const aOpens = m_Drv.requests(SUP_IOCTL_LDR_OPEN);
    ASSERT_EQ(aOpens.size(), 1u);
    expectHeader(aOpens[0], SUP_IOCTL_LDR_OPEN, SUP_IOCTL_LDR_OPEN_SIZE_IN, SUP_IOCTL_LDR_OPEN_SIZE_OUT);
    std::vector<uint8_t> const &rabOpen = aOpens[0].abInput;
    // The open request already announces the full size, tables included, and it must agree with
    // the total in the load request.
    EXPECT_EQ(standInField<uint32_t>(rabOpen, offOpenTotal), cbTotal);
    EXPECT_EQ(standInField<uint32_t>(rabOpen, offOpenImage), cbImage);
    // SUPR3LoadVMM is given only a file, here m-PRINTF.r0, yet the module goes by this fixed name.
    // A module loaded under it is the one whose base is kept in g_uSupLibVMMR0Base.
    EXPECT_STREQ(reinterpret_cast<const char *>(&rabOpen[offOpenName]), "VUQR0.r0");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rabOpen[offOpenFile])), absPath(strFile));

    /* The load request. */
    auto const aLoads = m_Drv.requests(SUP_IOCTL_LDR_LOAD);
    ASSERT_EQ(aLoads.size(), 1u);
    expectHeader(aLoads[0], SUP_IOCTL_LDR_LOAD, SUP_IOCTL_LDR_LOAD_SIZE_IN(cbTotal), SUP_IOCTL_LDR_LOAD_SIZE_OUT,
                 SUPREQHDR_FLAGS_MAGIC | SUPREQHDR_FLAGS_EXTRA_IN);
    std::vector<uint8_t> const &rab = aLoads[0].abInput;
    // An ASSERT, because everything below indexes into the request on the strength of this size.
    ASSERT_EQ(rab.size(), offLoadPayload + cbTotal);
    EXPECT_EQ(standInField<uint64_t>(rab, offLoadInit), g_uKernelBase + Syms.at("ModuleInit"));
    EXPECT_EQ(standInField<uint64_t>(rab, offLoadTerm), g_uKernelBase + Syms.at("ModuleTerm"));
    // For the VMM the first slot holds the base itself rather than a function; the two entry
    // functions follow in the next slots.
    EXPECT_EQ(standInField<uint64_t>(rab, offLoadEP), g_uKernelBase);
    EXPECT_EQ(standInField<uint64_t>(rab, offLoadEP + 8), g_uKernelBase + Syms.at("VMMR0EntryFast"));
    EXPECT_EQ(standInField<uint64_t>(rab, offLoadEP + 16), g_uKernelBase + Syms.at("VMMR0EntryEx"));
    EXPECT_EQ(standInField<uint64_t>(rab, offLoadBase), g_uKernelBase);
    // The kind tells the driver how to read the entry-point slots: 1 for the VMM, 2 for a service
    // module with its handler in the first slot, 0 for a plain module without any.
    EXPECT_EQ(standInField<uint32_t>(rab, offLoadKind), 1u);
    EXPECT_EQ(standInField<uint32_t>(rab, offLoadImage), cbImage);
    EXPECT_EQ(standInField<uint32_t>(rab, offLoadSyms), offSyms);
    EXPECT_EQ(standInField<uint32_t>(rab, offLoadCSyms), Syms.size());
    EXPECT_EQ(standInField<uint32_t>(rab, offLoadStrTab), offStrTab);
    // The exact length of the names, 73 for this module, while the total size counts them rounded
    // up to 80.
    EXPECT_EQ(standInField<uint32_t>(rab, offLoadCbStrTab), cbStrings);
    EXPECT_EQ(standInField<uint32_t>(rab, offLoadTotal), cbTotal);

    /* The bits: relocated to the kernel base, the function-table entry and the page's ring-0 address imported. */
    std::map<std::string, uint64_t> Imports{ { "SUPR0$SUPR0Printf", g_pSupLibFunctions->Out.aFunctions[2].pfn },
                                             { "g_SUPGlobalInfoPage", g_pSupLibGipR0 } };
    ASSERT_NE(g_pSUPGlobalInfoPage, nullptr);
    std::vector<uint8_t> const abBits = imageBits(strFile, g_uKernelBase, &Imports);
    ASSERT_EQ(abBits.size(), cbImage);
    EXPECT_EQ(std::memcmp(&rab[offLoadPayload], abBits.data(), cbImage), 0);
    // Checks relocation without relying on imageBits, which uses the same image loader as the code
    // under test. The pointer to g_iValue must lie within the image at its kernel base; left
    // unrelocated, it would not fall in that range.
    uint64_t const uPointer = standInField<uint64_t>(&rab[offLoadPayload], Syms.at("g_pValue"));
    EXPECT_GE(uPointer, g_uKernelBase);
    EXPECT_LT(uPointer, g_uKernelBase + cbImage);

    /* The tables: every symbol with its offset, names back to back in enumeration order. */
    const uint8_t *pbSyms = &rab[offLoadPayload + offSyms];
    const char *pszStrTab = reinterpret_cast<const char *>(&rab[offLoadPayload + offStrTab]);
    // The offset the next name should have. A first name of 10 characters occupies 11 bytes, so
    // the second entry must say 11.
    uint32_t offName = 0;
    std::set<std::string> Seen;
    for (size_t i = 0; i < Syms.size(); i++)
    {
        EXPECT_EQ(standInField<uint32_t>(pbSyms, i * 8), offName);
        std::string const strName = pszStrTab + standInField<uint32_t>(pbSyms, i * 8);
        // Stops the test for an unknown name, since Syms.at on the next line would throw.
        ASSERT_EQ(Syms.count(strName), 1u) << strName;
        EXPECT_EQ(standInField<uint32_t>(pbSyms, i * 8 + 4), Syms.at(strName)) << strName;
        Seen.insert(strName);
        offName += (uint32_t)strName.size() + 1;
    }
    // The loop alone would accept one name listed twice in place of another. As many distinct
    // names as there are symbols rules that out.
    EXPECT_EQ(Seen.size(), Syms.size());

    char szBase[32];
    // The # flag adds the 0x prefix the log messages carry, giving 0xfffff88000400000.
    std::snprintf(szBase, sizeof(szBase), "%#llx", (unsigned long long)g_uKernelBase);
    std::string const strLog = Log.text();
    EXPECT_NE(strLog.find("SUP: Loaded VUQR0.r0 (" + absPath(strFile) + ") at " + szBase + " - ModuleInit at "),
              std::string::npos) << strLog;
    EXPECT_NE(strLog.find("SUP: VMMR0EntryEx located at "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("SUP: windbg> .reload /f " + absPath(strFile) + "=" + szBase + "\n"), std::string::npos) << strLog;

    /* Unloading frees the VMM's base. */
    m_Drv.mapAnswers[SUP_IOCTL_LDR_FREE] = [](StandInRequest const &, uint8_t *pb) {
        standInSetField<int32_t>(pb, 20, VINF_SUCCESS);
    };
    EXPECT_EQ(SUPR3UnloadVMM(), VINF_SUCCESS);
    auto const aFrees = m_Drv.requests(SUP_IOCTL_LDR_FREE);
    ASSERT_EQ(aFrees.size(), 1u);
    expectHeader(aFrees[0], SUP_IOCTL_LDR_FREE, SUP_IOCTL_LDR_FREE_SIZE_IN, SUP_IOCTL_LDR_FREE_SIZE_OUT);
    EXPECT_EQ(standInField<uint64_t>(aFrees[0].abInput, 24), g_uKernelBase);
    // The base is forgotten because the driver reported success; after a refused free it has to
    // stay, as SymbolFreeAndLockDownRequests checks.
    EXPECT_EQ(g_uSupLibVMMR0Base, 0u);
}


TEST_F(SupLdr, ServiceAndPlainModules)
{
    std::string const strFile = m_Mods.path("PLAIN");
    size_t cbImage = 0;
    std::map<std::string, uint64_t> const Syms = imageSymbols(strFile, &cbImage);

    void *pvBase = nullptr;
    // A service module must name its handler. The single load request counted below shows that
    // this call sent none.
    EXPECT_EQ(SUPR3LoadServiceModule(strFile.c_str(), "Srv.r0", nullptr, &pvBase), VERR_INVALID_PARAMETER);
    ASSERT_EQ(SUPR3LoadServiceModule(strFile.c_str(), "Srv.r0", "SrvReqHandler", &pvBase), VINF_SUCCESS);
    EXPECT_EQ((uintptr_t)pvBase, g_uKernelBase);
    // The name is not the VMM's, so the import resolver must not start to treat this module as the
    // source of exports.
    EXPECT_EQ(g_uSupLibVMMR0Base, 0u);
    auto aLoads = m_Drv.requests(SUP_IOCTL_LDR_LOAD);
    ASSERT_EQ(aLoads.size(), 1u);
    EXPECT_EQ(standInField<uint32_t>(aLoads[0].abInput, offLoadKind), 2u);
    EXPECT_EQ(standInField<uint64_t>(aLoads[0].abInput, offLoadEP), g_uKernelBase + Syms.at("SrvReqHandler"));
    // The slots at 48, 56 and 64: a service module has one entry point, and the unused slots must
    // be zero rather than leftover memory.
    for (size_t off = offLoadEP + 8; off < offLoadBase; off += 8)
        EXPECT_EQ(standInField<uint64_t>(aLoads[0].abInput, off), 0u) << off;

    /* A handler the module does not export: nothing is loaded. */
    m_Drv.aRequests.clear();
    // The missing handler comes to light only after the open request, so one open is expected here
    // but no load.
    EXPECT_EQ(SUPR3LoadServiceModule(strFile.c_str(), "Srv.r0", "NoSuchHandler", &pvBase), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(count(SUP_IOCTL_LDR_OPEN), 1u);
    EXPECT_EQ(count(SUP_IOCTL_LDR_LOAD), 0u);

    /* The VMM cannot have a request handler. */
    EXPECT_EQ(SUPR3LoadServiceModule(strFile.c_str(), "VUQR0.r0", "SrvReqHandler", &pvBase), VERR_INTERNAL_ERROR);

    /* A plain module: no entry points; a small payload still goes with the 2080-byte reply. */
    m_Drv.aRequests.clear();
    ASSERT_EQ(SUPR3LoadModule(strFile.c_str(), "Plain.r0", &pvBase, &m_ErrInfo), VINF_SUCCESS);
    aLoads = m_Drv.requests(SUP_IOCTL_LDR_LOAD);
    ASSERT_EQ(aLoads.size(), 1u);
    EXPECT_EQ(standInField<uint32_t>(aLoads[0].abInput, offLoadKind), 0u);
    // The reply is far larger than a header because it has room for the driver's error text, which
    // starts at offset 32 and so can take up to 2048 bytes.
    EXPECT_EQ(aLoads[0].cbOutput, 2080u);
}


TEST_F(SupLdr, ModuleNamesAndFiles)
{
    std::string const strFile = m_Mods.path("PLAIN");
    void *pvBase = (void *)1;
    // The longest name that fits the 32-byte field with its terminator; one more character must be
    // refused, not cut short.
    std::string const str31(31, 'm');
    EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), str31.c_str(), &pvBase, nullptr), VINF_SUCCESS);
    auto const aOpens = m_Drv.requests(SUP_IOCTL_LDR_OPEN);
    ASSERT_EQ(aOpens.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&aOpens[0].abInput[offOpenName])), str31);

    m_Drv.aRequests.clear();
    std::string const str32(32, 'm');
    EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), str32.c_str(), &pvBase, nullptr), VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(SUPR3LoadModule(nullptr, "m.r0", &pvBase, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), "m.r0", nullptr, nullptr), VERR_INVALID_PARAMETER);
    // A name that is too long and null arguments are all turned down before the driver is asked
    // for anything.
    EXPECT_TRUE(m_Drv.aRequests.empty());

    /* A relative name goes to the driver made absolute. */
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    ASSERT_EQ(chdir(m_Mods.strDir.c_str()), 0);
    // The result is kept and checked only after the way back, because the working directory
    // belongs to the whole process and a failed check must not leave later tests in the module
    // directory.
    int rc = SUPR3LoadModule("m-PLAIN.r0", "m.r0", &pvBase, nullptr);
    ASSERT_EQ(chdir(szCwd), 0);
    EXPECT_EQ(rc, VINF_SUCCESS);
    auto const aOpens2 = m_Drv.requests(SUP_IOCTL_LDR_OPEN);
    ASSERT_EQ(aOpens2.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&aOpens2[0].abInput[offOpenFile])), absPath(strFile));

    /* A file the image loader cannot open: its status, logged, nothing sent. */
    m_Drv.aRequests.clear();
    ReleaseLogCapture Log;
    std::string const strMissing = m_Mods.strDir + "/missing.r0";
    rc = SUPR3LoadModule(strMissing.c_str(), "m.r0", &pvBase, &m_ErrInfo);
    // Only failure is required, as the exact status comes from the image loader.
    EXPECT_TRUE(RT_FAILURE(rc));
    // pvBase still held the base from the load before, so this shows that a failure clears it.
    EXPECT_EQ(pvBase, nullptr);
    EXPECT_TRUE(m_Drv.aRequests.empty());
    EXPECT_NE(Log.text().find("SUP: RTLdrOpen failed for m.r0 (" + absPath(strMissing) + ") "), std::string::npos);
    EXPECT_NE(msg().find("SUPR3LoadModule: supLoadModule returned "), std::string::npos) << msg();
}


TEST_F(SupLdr, AlreadyLoadedAnswers)
{
    std::string const strFile = m_Mods.path("PLAIN");
    void *pvBase = nullptr;

    /* Open says loaded: no load request; the VMM's base is remembered. */
    m_fNeedsLoading = 0;
    // Affects only the wording in the log; what makes the loader skip the load request is the
    // other flag.
    m_fNative = 1;
    {
        ReleaseLogCapture Log;
        EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), "VUQR0.r0", &pvBase, nullptr), VINF_SUCCESS);
        EXPECT_NE(Log.text().find(" loaded by the native ring-0 loader.\n"), std::string::npos);
    }
    EXPECT_EQ((uintptr_t)pvBase, g_uKernelBase);
    // Loaded under the VMM's name, the module counts as the VMM even though this process did not
    // send its bits.
    EXPECT_EQ(g_uSupLibVMMR0Base, g_uKernelBase);
    EXPECT_EQ(count(SUP_IOCTL_LDR_LOAD), 0u);

    /* Load answered VERR_ALREADY_LOADED: success. */
    g_uSupLibVMMR0Base = 0;
    m_fNeedsLoading = 1;
    m_fNative = 0;
    m_rcLoad = VERR_ALREADY_LOADED;
    EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), "m.r0", &pvBase, nullptr), VINF_SUCCESS);
    // The first part sent no load request, so the count of one belongs to this call, although the
    // request list was not cleared.
    EXPECT_EQ(count(SUP_IOCTL_LDR_LOAD), 1u);
}


TEST_F(SupLdr, RefusalsAndTheirMessages)
{
    std::string const strFile = m_Mods.path("PLAIN");
    void *pvBase = nullptr;

    m_rcOpen = VERR_PERMISSION_DENIED;
    EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), "m.r0", &pvBase, &m_ErrInfo), VERR_PERMISSION_DENIED);
    EXPECT_EQ(msg(), "SUP_IOCTL_LDR_OPEN failed");
    EXPECT_EQ(count(SUP_IOCTL_LDR_LOAD), 0u);
    // Reset so that the cases below get past the open request and reach the load.
    m_rcOpen = VINF_SUCCESS;

    /* The driver's own explanation becomes the message. */
    m_rcLoad = VERR_LDR_GENERAL_FAILURE;
    // Sent with the failure status; the text must reach both the release log and the caller's
    // error info.
    m_pszLoadError = "bad module";
    {
        ReleaseLogCapture Log;
        EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), "m.r0", &pvBase, &m_ErrInfo), VERR_LDR_GENERAL_FAILURE);
        std::string const strLog = Log.text();
        EXPECT_NE(strLog.find("SUP: Loading failed for m.r0 (" + absPath(strFile) + ") rc="), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("SUP: bad module\n"), std::string::npos) << strLog;
    }
    EXPECT_EQ(msg(), "bad module");

    /* Marker set with an empty text, or no marker: the request's name. */
    m_pszLoadError = "";
    // Neither case offers text to pass on, so the message has to fall back to the request's name;
    // the status stays the driver's own.
    EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), "m.r0", &pvBase, &m_ErrInfo), VERR_LDR_GENERAL_FAILURE);
    EXPECT_EQ(msg(), "SUP_IOCTL_LDR_LOAD failed");
    m_pszLoadError = nullptr;
    EXPECT_EQ(SUPR3LoadModule(strFile.c_str(), "m.r0", &pvBase, &m_ErrInfo), VERR_LDR_GENERAL_FAILURE);
    EXPECT_EQ(msg(), "SUP_IOCTL_LDR_LOAD failed");

    /* The load request failing as I/O. */
    m_Drv.pfnOverride = [](StandInRequest const &rReq, PIO_STATUS_BLOCK, NTSTATUS *prcNt) {
        // Returning false leaves the open request to the normal answers. Only the load request
        // fails, and it does so at the NT level, without any reply from the driver to read.
        if (rReq.uCode != SUP_IOCTL_LDR_LOAD)
            return false;
        *prcNt = STATUS_ACCESS_DENIED;
        return true;
    };
    ReleaseLogCapture Log;
    int rc = SUPR3LoadModule(strFile.c_str(), "m.r0", &pvBase, &m_ErrInfo);
    EXPECT_TRUE(RT_FAILURE(rc));
    EXPECT_NE(Log.text().find("SUP: SUP_IOCTL_LDR_LOAD ioctl for m.r0 (" + absPath(strFile) + ") failed rc="),
              std::string::npos);
}


// Each module imports something the resolver must reject for a different reason. The loop checks
// the status and message of each; the part after it checks what is reported when a name is not
// found.
TEST_F(SupLdr, ImportsTheResolverRefuses)
{
    struct Case
    {
        const char *pszKind;
        const char *pszMsg;
    };
    // The 0x5 is the ordinal given in drv.def. The last message names the symbol without its
    // "SUPR0$" prefix, which shows that the prefix is removed before the table is searched.
    static const Case s_aCases[] = {
        { "K32",     "Unexpected import module 'kernel32.dll' in 'm.r0'" },
        { "ORDINAL", "Unexpected ordinal import (0x5) in 'm.r0'" },
        { "MISSING", "Unable to local imported symbol 'KivoDrv.sys.SUPR0Missing' for module 'm.r0'" },
    };
    for (Case const &rCase : s_aCases)
    {
        SCOPED_TRACE(rCase.pszKind);
        m_Drv.aRequests.clear();
        ReleaseLogCapture Log;
        void *pvBase = nullptr;
        EXPECT_EQ(SUPR3LoadModule(m_Mods.path(rCase.pszKind).c_str(), "m.r0", &pvBase, &m_ErrInfo),
                  VERR_SYMBOL_NOT_FOUND);
        EXPECT_EQ(msg(), rCase.pszMsg);
        // The import failure comes up while the image bits are being built, before there is
        // anything to load.
        EXPECT_EQ(count(SUP_IOCTL_LDR_LOAD), 0u);
        EXPECT_NE(Log.text().find("SUP: RTLdrGetBits failed for m.r0 ("), std::string::npos);
    }

    /* Not found: the table and the symbol are reported, as an assertion and in the release log. */
    ReleaseLogCapture Log;
    void *pvBase = nullptr;
    // Emptied so that the text found below comes from this call and not from the loop above, which
    // loads the same module.
    g_szRTAssertMsg2[0] = '\0';
    // The status was checked in the loop. With no error info passed, the assertion text and the
    // log must still carry the report.
    SUPR3LoadModule(m_Mods.path("MISSING").c_str(), "m.r0", &pvBase, nullptr);
    EXPECT_NE(std::strstr(g_szRTAssertMsg2, "m.r0 is importing SUPR0Missing which we couldn't find\n"), nullptr)
        << g_szRTAssertMsg2;
    std::string const strLog = Log.text();
    EXPECT_NE(strLog.find("AssertLogRel "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("m.r0 is importing SUPR0Missing which we couldn't find\n"), std::string::npos) << strLog;
}


TEST_F(SupLdr, TheVMMsExportsComeFirst)
{
    // A non-zero base is what makes the resolver ask the VMM first. The PRINTF module then takes
    // one import from the VMM and falls back to the loader's own value for the other.
    g_uSupLibVMMR0Base = UINT64_C(0xfffff88000100000);
    // Static, so the lambda below can use it without a capture.
    static constexpr uint64_t uFromVmm = UINT64_C(0xfffff88000123450);
    // Knows one of the two names only, so that a single load covers both the answer from the VMM
    // and the fallback.
    m_Drv.mapAnswers[SUP_IOCTL_LDR_GET_SYMBOL] = [](StandInRequest const &rReq, uint8_t *pb) {
        bool const fKnown = std::strcmp(reinterpret_cast<const char *>(&rReq.abInput[32]), "SUPR0Printf") == 0;
        standInSetField<uint64_t>(pb, 24, fKnown ? uFromVmm : 0);
        standInSetField<int32_t>(pb, 20, fKnown ? VINF_SUCCESS : VERR_SYMBOL_NOT_FOUND);
    };
    std::string const strFile = m_Mods.path("PRINTF");
    void *pvBase = nullptr;
    ASSERT_EQ(SUPR3LoadModule(strFile.c_str(), "m.r0", &pvBase, nullptr), VINF_SUCCESS);

    auto const aGets = m_Drv.requests(SUP_IOCTL_LDR_GET_SYMBOL);
    ASSERT_EQ(aGets.size(), 2u);
    // The question concerns the VMM, so it carries the VMM's base and not that of the module being
    // loaded.
    EXPECT_EQ(standInField<uint64_t>(aGets[0].abInput, 24), g_uSupLibVMMR0Base);
    // Collected in a set because the order of the two requests depends on the import table.
    std::set<std::string> Asked;
    for (auto const &rReq : aGets)
        Asked.insert(reinterpret_cast<const char *>(&rReq.abInput[32]));
    EXPECT_EQ(Asked, (std::set<std::string>{ "SUPR0Printf", "g_SUPGlobalInfoPage" }));

    // Printf must have the VMM's address instead of the one in the function table; the page still
    // gets its usual ring-0 address.
    std::map<std::string, uint64_t> Imports{ { "SUPR0$SUPR0Printf", uFromVmm },
                                             { "g_SUPGlobalInfoPage", g_pSupLibGipR0 } };
    std::vector<uint8_t> const abBits = imageBits(strFile, g_uKernelBase, &Imports);
    auto const aLoads = m_Drv.requests(SUP_IOCTL_LDR_LOAD);
    ASSERT_EQ(aLoads.size(), 1u);
    // Without this an imageBits failure would go unseen, as comparing zero bytes succeeds.
    ASSERT_FALSE(abBits.empty());
    EXPECT_EQ(std::memcmp(&aLoads[0].abInput[offLoadPayload], abBits.data(), abBits.size()), 0);
}


TEST_F(SupLdr, SymbolFreeAndLockDownRequests)
{
    // Starts out non-null, here and before each failing call, so that a result set to null can be
    // told from one left untouched.
    void *pv = (void *)1;
    uint64_t const uBase = UINT64_C(0xfffff88000500000);

    /* Symbol look-up: 63 characters are sent, 64 are not. */
    m_Drv.mapAnswers[SUP_IOCTL_LDR_GET_SYMBOL] = [](StandInRequest const &, uint8_t *pb) {
        standInSetField<uint64_t>(pb, 24, UINT64_C(0xfffff88000500123));
        standInSetField<int32_t>(pb, 20, VINF_SUCCESS);
    };
    // With its terminator this fills the 64 bytes for the name exactly.
    std::string const str63(63, 's');
    EXPECT_EQ(SUPR3GetSymbolR0((void *)(uintptr_t)uBase, str63.c_str(), &pv), VINF_SUCCESS);
    EXPECT_EQ((uintptr_t)pv, UINT64_C(0xfffff88000500123));
    auto const aGets = m_Drv.requests(SUP_IOCTL_LDR_GET_SYMBOL);
    ASSERT_EQ(aGets.size(), 1u);
    expectHeader(aGets[0], SUP_IOCTL_LDR_GET_SYMBOL, SUP_IOCTL_LDR_GET_SYMBOL_SIZE_IN,
                 SUP_IOCTL_LDR_GET_SYMBOL_SIZE_OUT);
    EXPECT_EQ(standInField<uint64_t>(aGets[0].abInput, 24), uBase);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&aGets[0].abInput[32])), str63);
    std::string const str64(64, 's');
    pv = (void *)1;
    EXPECT_EQ(SUPR3GetSymbolR0((void *)(uintptr_t)uBase, str64.c_str(), &pv), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(pv, nullptr);
    // Still the one request from before: the longer name was answered locally, as a symbol that
    // cannot exist.
    EXPECT_EQ(count(SUP_IOCTL_LDR_GET_SYMBOL), 1u);
    m_Drv.mapAnswers[SUP_IOCTL_LDR_GET_SYMBOL] = [](StandInRequest const &, uint8_t *pb) {
        // A value next to a failure status; the caller must get null, never this number.
        standInSetField<uint64_t>(pb, 24, UINT64_C(0x1234));
        standInSetField<int32_t>(pb, 20, VERR_SYMBOL_NOT_FOUND);
    };
    pv = (void *)1;
    EXPECT_EQ(SUPR3GetSymbolR0((void *)(uintptr_t)uBase, "x", &pv), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(pv, nullptr);

    /* Freeing another module keeps the VMM's base. */
    g_uSupLibVMMR0Base = UINT64_C(0xfffff88000100000);
    m_Drv.mapAnswers[SUP_IOCTL_LDR_FREE] = [](StandInRequest const &, uint8_t *pb) {
        standInSetField<int32_t>(pb, 20, VINF_SUCCESS);
    };
    // uBase differs from the VMM's base set above, which is what keeps that base in place.
    EXPECT_EQ(SUPR3FreeModule((void *)(uintptr_t)uBase), VINF_SUCCESS);
    EXPECT_EQ(g_uSupLibVMMR0Base, UINT64_C(0xfffff88000100000));
    m_Drv.mapAnswers[SUP_IOCTL_LDR_FREE] = [](StandInRequest const &, uint8_t *pb) {
        standInSetField<int32_t>(pb, 20, VERR_INVALID_PARAMETER);
    };
    EXPECT_EQ(SUPR3UnloadVMM(), VERR_INVALID_PARAMETER);
    // The driver refused, so the VMM is still loaded and its base must stay available to the
    // resolver and to a second unload.
    EXPECT_EQ(g_uSupLibVMMR0Base, UINT64_C(0xfffff88000100000));

    /* Lock-down: the header alone; the driver's status, or the I/O failure with its message. */
    m_Drv.mapAnswers[SUP_IOCTL_LDR_LOCK_DOWN] = [](StandInRequest const &, uint8_t *pb) {
        standInSetField<int32_t>(pb, 20, VERR_WRONG_ORDER);
    };
    EXPECT_EQ(SUPR3LockDownLoader(&m_ErrInfo), VERR_WRONG_ORDER);
    auto const aLocks = m_Drv.requests(SUP_IOCTL_LDR_LOCK_DOWN);
    ASSERT_EQ(aLocks.size(), 1u);
    expectHeader(aLocks[0], SUP_IOCTL_LDR_LOCK_DOWN, 24, 24);
    // With no answer installed the request itself fails, unlike above, where the driver replied
    // with a failure status.
    m_Drv.mapAnswers.erase(SUP_IOCTL_LDR_LOCK_DOWN);
    int rc = SUPR3LockDownLoader(&m_ErrInfo);
    EXPECT_TRUE(RT_FAILURE(rc));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix;
    // the status after it is left open.
    EXPECT_EQ(msg().rfind("SUPR3LockDownLoader: SUP_IOCTL_LDR_LOCK_DOWN ioctl returned ", 0), 0u) << msg();
}


/** The fake session and no session at all. */
class SupLdrFake : public SupStandInTest
{
protected:
    LdrModules &m_Mods = LdrModules::get();
    bool        m_fQuiet = RTAssertSetQuiet(true);

    void SetUp() override
    {
        SupStandInTest::SetUp();
        if (!m_Mods.strSkip.empty())
            GTEST_SKIP() << m_Mods.strSkip;
        g_uSupLibVMMR0Base = 0;
    }
    void TearDown() override
    {
        g_uSupLibVMMR0Base = 0;
        SupStandInTest::TearDown();
        RTAssertSetQuiet(m_fQuiet);
    }
};


TEST_F(SupLdrFake, AWholeLoadRunsWithoutTheDriver)
{
    // Has to be set before SUPR3Init, which then starts a session that sends nothing to the
    // driver.
    g_iSupLibFakeMode = 1;
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    void *pvBase = nullptr;
    /* Unknown imports take a stand-in value. */
    EXPECT_EQ(SUPR3LoadModule(m_Mods.path("MISSING").c_str(), "VUQR0.r0", &pvBase, nullptr), VINF_SUCCESS);
    // The fake session gives a fixed base. As the module was loaded under the VMM's name, the same
    // value is remembered as the VMM's base.
    EXPECT_EQ((uintptr_t)pvBase, UINT64_C(0xEF423420));
    EXPECT_EQ(g_uSupLibVMMR0Base, UINT64_C(0xEF423420));
    EXPECT_TRUE(m_Drv.aRequests.empty());

    void *pv = nullptr;
    EXPECT_EQ(SUPR3GetSymbolR0(pvBase, "anything", &pv), VINF_SUCCESS);
    // Any name gets this one address, whether or not the module exports it.
    EXPECT_EQ((uintptr_t)pv, UINT64_C(0xDEADF00D));
    EXPECT_EQ(SUPR3LockDownLoader(nullptr), VINF_SUCCESS);
    // The address is not the VMM's base, yet the base is cleared below. In a session with a
    // driver, freeing a different module leaves it alone.
    EXPECT_EQ(SUPR3FreeModule((void *)1), VINF_SUCCESS);
    EXPECT_EQ(g_uSupLibVMMR0Base, 0u);
    EXPECT_TRUE(m_Drv.aRequests.empty());
}


TEST_F(SupLdrFake, WithoutADevice)
{
    /* A real driver decided, no session: the requests go nowhere. */
    supR3WinSetNtCalls(nullptr);
    // No SUPR3Init comes before these calls, so each must fail for want of a handle. The non-null
    // start value shows that the failed load clears the result.
    void *pvBase = (void *)1;
    EXPECT_EQ(SUPR3LoadModule(m_Mods.path("PLAIN").c_str(), "m.r0", &pvBase, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(pvBase, nullptr);
    void *pv = (void *)1;
    EXPECT_EQ(SUPR3GetSymbolR0((void *)1, "x", &pv), VERR_INVALID_HANDLE);
    EXPECT_EQ(SUPR3FreeModule((void *)1), VERR_INVALID_HANDLE);
    EXPECT_EQ(SUPR3LockDownLoader(nullptr), VERR_INVALID_HANDLE);
}

} /* anonymous namespace */
