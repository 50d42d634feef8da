/*
 * White-box tests of the kLdr glue's translations that PE images do not
 * reach: a kLdr-opened image whose interpreter table is swapped for one
 * with fake debug-information, UUID, symbol and bits slots, so that every
 * debug kind, the UUID property's answers, the symbol query's arguments and
 * the import callback's name handling can be checked.
 */
#include "kldr-test.h"

#include "ldrimage/pe-images.h"

using peimg::Images;
using kldrtest::kmodOf;


namespace
{

/** What the fake slots do. */
struct FakeState
{
    int         rcUuid = 0;
    uint32_t    iSymbolSeen = 0;
    size_t      cchSymbolSeen = 99;
    bool        fNameSeen = false;
    /** The import call the fake get-bits slot makes: import index, ordinal, name (unterminated), its length. */
    uint32_t    iImport = UINT32_MAX;
    uint32_t    iImpSymbol = 7;
    const char *pchImpName = NULL;
    size_t      cchImpName = 0;
    KLDRADDR    uImpValue = 0;
    int         rcImport = 0;
};
FakeState g_State;

int fakeEnumDbg(PKLDRMOD pMod, const void *, PFNKLDRENUMDBG pfnCallback, void *pvUser)
{
    struct { KLDRDBGINFOTYPE enmType; const char *pszPart; const char *pszExt; } const aEntries[] =
    {
        { KLDRDBGINFOTYPE_DWARF, ".debug_info", NULL }, { KLDRDBGINFOTYPE_DWARF, ".debug_info", "/x.dwo" },
        { KLDRDBGINFOTYPE_CODEVIEW, NULL, NULL }, { KLDRDBGINFOTYPE_STABS, NULL, NULL },
        { KLDRDBGINFOTYPE_WATCOM, NULL, NULL }, { KLDRDBGINFOTYPE_HLL, NULL, NULL },
        { KLDRDBGINFOTYPE_UNKNOWN, NULL, NULL }, { (KLDRDBGINFOTYPE)9, NULL, NULL },
    };
    for (uint32_t i = 0; i < RT_ELEMENTS(aEntries); i++)
    {
        int rc = pfnCallback(pMod, i, aEntries[i].enmType, 1, 2, aEntries[i].pszPart, i == 0 ? (KFOFF)-1 : (KFOFF)(0x100 * i),
                             i == 0 ? NIL_KLDRADDR : 0x1000 * i, 0x10 + i, aEntries[i].pszExt, pvUser);
        if (rc)
            return rc;
    }
    return 0;
}

int fakeUuid(PKLDRMOD, const void *pvBits, void *pvUuid, size_t cbUuid)
{
    EXPECT_EQ(pvBits, nullptr);
    if (g_State.rcUuid)
        return g_State.rcUuid;
    memset(pvUuid, 0x5a, cbUuid < 16 ? cbUuid : 16);
    return 0;
}

int fakeQuerySymbol(PKLDRMOD, const void *, KLDRADDR, uint32_t iSymbol, const char *pchSymbol, size_t cchSymbol,
                    const char *pszVersion, PFNKLDRMODGETIMPORT pfnGetForwarder, void *, PKLDRADDR puValue,
                    uint32_t *pfKind)
{
    EXPECT_EQ(pszVersion, nullptr);
    EXPECT_EQ(pfnGetForwarder, nullptr);
    EXPECT_EQ(pfKind, nullptr);
    g_State.iSymbolSeen   = iSymbol;
    g_State.cchSymbolSeen = cchSymbol;
    g_State.fNameSeen     = pchSymbol != NULL;
    *puValue = 0xabc;
    return 0;
}

int fakeGetBits(PKLDRMOD pMod, void *, KLDRADDR, PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    KLDRADDR uValue = 0;
    uint32_t fKind = 0x77;
    g_State.rcImport = pfnGetImport(pMod, g_State.iImport, g_State.iImpSymbol, g_State.pchImpName, g_State.cchImpName,
                                    NULL, &uValue, &fKind, pvUser);
    EXPECT_EQ(fKind, 0x77u);    /* the glue never writes the kind */
    g_State.uImpValue = uValue;
    return g_State.rcImport;
}

struct DbgSeen
{
    std::vector<RTLDRDEBUGINFO> aInfos;
    std::vector<std::string>    aSections;
    int                         rcAnswer = VINF_SUCCESS;
};

DECLCALLBACK(int) collectDbg(RTLDRMOD, PCRTLDRDEBUGINFO pDbg, void *pvUser)
{
    DbgSeen *p = (DbgSeen *)pvUser;
    p->aInfos.push_back(*pDbg);
    p->aSections.emplace_back(pDbg->enmType == RTLDRDEBUGINFOTYPE_DWARF && pDbg->u.Dwarf.pszSection
                              ? pDbg->u.Dwarf.pszSection : "");
    return p->rcAnswer;
}

struct ResolverSeen
{
    std::string strModule, strSymbol;
    bool        fModule = false, fSymbol = false;
    unsigned    uSymbol = 0;
    int         rcAnswer = VINF_SUCCESS;
};

DECLCALLBACK(int) seeResolver(RTLDRMOD, const char *pszModule, const char *pszSymbol, unsigned uSymbol, PRTLDRADDR pValue,
                              void *pvUser)
{
    ResolverSeen *p = (ResolverSeen *)pvUser;
    p->fModule = pszModule != NULL;
    p->fSymbol = pszSymbol != NULL;
    p->strModule = pszModule ? pszModule : "";
    p->strSymbol = pszSymbol ? pszSymbol : "";
    p->uSymbol = uSymbol;
    *pValue = 0x9876;
    return p->rcAnswer;
}

/** A kLdr-opened d64.dll whose interpreter table is the PE one with the fake slots. */
struct FakeImage
{
    RTLDRMOD        hMod = NIL_RTLDRMOD;
    KLDRMODOPS      Ops;
    PCKLDRMODOPS    pOrgOps = NULL;
    FakeImage()
    {
        EXPECT_EQ(RTLdrOpenkLdr(Images::path("d64.dll").c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        if (!hMod)
            return;
        PKLDRMOD pMod = kmodOf(hMod);
        pOrgOps = pMod->pOps;
        Ops = *pOrgOps;
        Ops.pfnEnumDbgInfo    = fakeEnumDbg;
        Ops.pfnQueryImageUuid = fakeUuid;
        Ops.pfnQuerySymbol    = fakeQuerySymbol;
        Ops.pfnGetBits        = fakeGetBits;
        pMod->pOps = &Ops;
    }
    ~FakeImage()
    {
        if (hMod)
        {
            kmodOf(hMod)->pOps = pOrgOps;
            EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
        }
    }
};

} /* anonymous namespace */


TEST(KLdrGlueFake, DebugKinds)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    FakeImage Img;
    ASSERT_NE(Img.hMod, NIL_RTLDRMOD);
    DbgSeen Seen;
    EXPECT_EQ(RTLdrEnumDbgInfo(Img.hMod, NULL, collectDbg, &Seen), VINF_SUCCESS);
    RTLDRDEBUGINFOTYPE const aKinds[] =
    {
        RTLDRDEBUGINFOTYPE_DWARF, RTLDRDEBUGINFOTYPE_DWARF_LINK, RTLDRDEBUGINFOTYPE_CODEVIEW, (RTLDRDEBUGINFOTYPE)2,
        (RTLDRDEBUGINFOTYPE)10, (RTLDRDEBUGINFOTYPE)11, RTLDRDEBUGINFOTYPE_OTHER, RTLDRDEBUGINFOTYPE_OTHER,
    };
    ASSERT_EQ(Seen.aInfos.size(), RT_ELEMENTS(aKinds));
    for (size_t i = 0; i < RT_ELEMENTS(aKinds); i++)
    {
        const RTLDRDEBUGINFO &D = Seen.aInfos[i];
        EXPECT_EQ(D.enmType, aKinds[i]) << i;
        EXPECT_EQ(D.iDbgInfo, i);
        EXPECT_EQ(D.offFile, i == 0 ? -1 : (RTFOFF)(0x100 * i));
        EXPECT_EQ(D.LinkAddress, i == 0 ? NIL_RTLDRADDR : 0x1000 * i);
        EXPECT_EQ(D.cb, 0x10 + i);
        if (i != 0)
        {
            /* Only in-image DWARF carries its section name; the rest of the kind part is zero. */
            static const uint8_t s_abZero[sizeof(D.u)] = { 0 };
            EXPECT_EQ(memcmp(&D.u, s_abZero, sizeof(D.u)), 0) << i;
        }
    }
    EXPECT_EQ(Seen.aSections[0], ".debug_info");
    EXPECT_STREQ(Seen.aInfos[1].pszExtFile, "/x.dwo");

    /* A negative callback status ends the walk and comes back; an informational one counts as success. */
    DbgSeen Stop;
    Stop.rcAnswer = VERR_CANCELLED;
    EXPECT_EQ(RTLdrEnumDbgInfo(Img.hMod, NULL, collectDbg, &Stop), VERR_CANCELLED);
    EXPECT_EQ(Stop.aInfos.size(), 1u);
    DbgSeen Info;
    Info.rcAnswer = VINF_EOF;
    EXPECT_EQ(RTLdrEnumDbgInfo(Img.hMod, NULL, collectDbg, &Info), VINF_SUCCESS);
    EXPECT_EQ(Info.aInfos.size(), RT_ELEMENTS(aKinds));
}


TEST(KLdrGlueFake, UuidProperty)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    FakeImage Img;
    ASSERT_NE(Img.hMod, NIL_RTLDRMOD);
    uint8_t abUuid[16];
    size_t cbRet = 0;
    g_State.rcUuid = 0;
    EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_UUID, NULL, abUuid, sizeof(abUuid), &cbRet), VINF_SUCCESS);
    EXPECT_EQ(cbRet, 16u);
    EXPECT_EQ(abUuid[0], 0x5a);
    EXPECT_EQ(abUuid[15], 0x5a);
    g_State.rcUuid = KLDR_ERR_NO_IMAGE_UUID;
    EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_UUID, NULL, abUuid, sizeof(abUuid), &cbRet), VERR_NOT_FOUND);
    g_State.rcUuid = KERR_INVALID_PARAMETER;
    EXPECT_EQ(RTLdrQueryPropEx(Img.hMod, RTLDRPROPERTY_UUID, NULL, abUuid, sizeof(abUuid), &cbRet), VERR_INVALID_PARAMETER);
    g_State.rcUuid = VERR_READ_ERROR;
    EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_UUID, abUuid, sizeof(abUuid)), VERR_INVALID_PARAMETER);
    g_State.rcUuid = 0;
    /* The other properties are not answered. */
    uint32_t cImports = 0;
    EXPECT_EQ(RTLdrQueryProp(Img.hMod, RTLDRPROPERTY_IMPORT_COUNT, &cImports, sizeof(cImports)), VERR_NOT_FOUND);
}


TEST(KLdrGlueFake, SymbolQueryArguments)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    FakeImage Img;
    ASSERT_NE(Img.hMod, NIL_RTLDRMOD);
    RTLDRADDR uValue = 0;
    uint8_t abBits[16];
    EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, abBits, 0, 12, NULL, &uValue), VINF_SUCCESS);
    EXPECT_EQ(uValue, 0xabcu);
    EXPECT_EQ(g_State.iSymbolSeen, 12u);
    EXPECT_EQ(g_State.cchSymbolSeen, 0u);
    EXPECT_FALSE(g_State.fNameSeen);
    EXPECT_EQ(RTLdrGetSymbolEx(Img.hMod, abBits, 0, UINT32_MAX, "name", &uValue), VINF_SUCCESS);
    EXPECT_EQ(g_State.iSymbolSeen, UINT32_MAX);
    EXPECT_EQ(g_State.cchSymbolSeen, 4u);
    EXPECT_TRUE(g_State.fNameSeen);
    void *pv = NULL;
    EXPECT_EQ(RTLdrGetSymbol(Img.hMod, "name", &pv), VINF_SUCCESS);
    EXPECT_EQ((uintptr_t)pv, 0xabcu);
}


TEST(KLdrGlueFake, ImportCallback)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    FakeImage Img;
    ASSERT_NE(Img.hMod, NIL_RTLDRMOD);
    /* Zeroed bits of the image's size: the module-name query reads its import directory there. */
    std::vector<uint8_t> vecBits(RTLdrSize(Img.hMod), 0);
    uint8_t *abBits = vecBits.data();
    ResolverSeen Seen;

    /* An unterminated name is handed over as a terminated copy; no import index: no module name; a name
       makes the ordinal ~0. */
    static const char s_achName[] = "basefuncXYZ";
    g_State.iImport = UINT32_MAX;
    g_State.iImpSymbol = 7;
    g_State.pchImpName = s_achName;
    g_State.cchImpName = 8;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, abBits, 0, seeResolver, &Seen), VINF_SUCCESS);
    EXPECT_FALSE(Seen.fModule);
    EXPECT_EQ(Seen.strSymbol, "basefunc");
    EXPECT_EQ(Seen.uSymbol, ~0U);
    EXPECT_EQ(g_State.uImpValue, 0x9876u);

    /* By ordinal; a long unterminated name (over the stack buffer) is copied too. */
    g_State.pchImpName = NULL;
    g_State.cchImpName = 0;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, abBits, 0, seeResolver, &Seen), VINF_SUCCESS);
    EXPECT_FALSE(Seen.fSymbol);
    EXPECT_EQ(Seen.uSymbol, 7u);
    std::string const strLong = std::string(1000, 'q') + "TAIL";
    g_State.pchImpName = strLong.c_str();
    g_State.cchImpName = 1000;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, abBits, 0, seeResolver, &Seen), VINF_SUCCESS);
    EXPECT_EQ(Seen.strSymbol, std::string(1000, 'q'));

    /* An import index asks the interpreter for the module name, whose failure comes back as it stands
       (no import descriptor in the zeroed bits: 42047, converted on the way out). */
    g_State.iImport = 0;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, abBits, 0, seeResolver, &Seen), VERR_BAD_EXE_FORMAT);
    EXPECT_EQ(g_State.rcImport, KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS);

    /* Resolver failures are converted runtime-to-kLdr and back. */
    g_State.iImport = UINT32_MAX;
    Seen.rcAnswer = VERR_INVALID_PARAMETER;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, abBits, 0, seeResolver, &Seen), VERR_INVALID_PARAMETER);
    EXPECT_EQ(g_State.rcImport, KERR_INVALID_PARAMETER);
    Seen.rcAnswer = VERR_MODULE_NOT_FOUND;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, abBits, 0, seeResolver, &Seen), VERR_MODULE_NOT_FOUND);
    EXPECT_EQ(g_State.rcImport, VERR_MODULE_NOT_FOUND);
    Seen.rcAnswer = VINF_EOF;
    EXPECT_EQ(RTLdrGetBits(Img.hMod, abBits, 0, seeResolver, &Seen), VINF_SUCCESS);
}
