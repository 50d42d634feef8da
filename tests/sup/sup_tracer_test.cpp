/*
 * Tests of the tracer requests: registering a module's tracepoint object
 * (argument checks, the probe-location offset worked out into the caller's
 * header, the function-name string table and the locations put back after
 * the request, the module name's suffix), deregistering it, firing a probe
 * with the caller's registers, and opening, closing and commanding the
 * ring-0 tracer; the fake answers and what happens without a device.
 */
#include "sup-standin.h"

#include <nelk/ldr.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

/** Leaves the fake-mode decision undecided (calls take their fake branch) for the scope. */
struct UndecidedMode
{
    int32_t const iSaved = g_iSupLibFakeMode;
    UndecidedMode() { g_iSupLibFakeMode = -1; }
    ~UndecidedMode() { g_iSupLibFakeMode = iSaved; }
};

/**
 * A tracepoint object in one buffer: the header, the probe locations, then
 * the function names.  The object pretends to be loaded at uLoadAddr, so
 * every address in it is its offset in the buffer plus uLoadAddr.
 */
struct QpzObject
{
    static constexpr uint64_t uLoadAddr = UINT64_C(0x140000000);
    alignas(8) std::vector<uint8_t> ab;
    bool        f32Bit;
    size_t      offLocs = sizeof(SUPQPZOBJHDR);
    size_t      cLocs;
    std::vector<uint64_t> auNameAddrs;

    QpzObject(std::vector<std::string> const &rNames, bool a_f32Bit = false)
        : f32Bit(a_f32Bit), cLocs(rNames.size())
    {
        size_t const cbLoc = f32Bit ? sizeof(SUPQPZPROBELOC32) : sizeof(SUPQPZPROBELOC);
        size_t offNames = offLocs + cLocs * cbLoc;
        size_t cbNames = 0;
        for (auto const &rName : rNames)
            cbNames += rName.size() + 1;
        ab.assign(offNames + cbNames, 0);
        SUPQPZOBJHDR *pHdr = hdr();
        std::memcpy(pHdr->szMagic, SUPQPZOBJHDR_MAGIC, sizeof(SUPQPZOBJHDR_MAGIC));
        pHdr->cBits          = f32Bit ? 32 : 64;
        pHdr->cProbesEnabled = 1;
        pHdr->uProbeLocs     = uLoadAddr + offLocs;
        pHdr->uProbeLocsEnd  = uLoadAddr + offNames;
        for (size_t i = 0; i < cLocs; i++)
        {
            std::memcpy(&ab[offNames], rNames[i].c_str(), rNames[i].size() + 1);
            uint64_t const uAddr = uLoadAddr + offNames;
            auNameAddrs.push_back(uAddr);
            setLoc(i, uint32_t(100 + i), uAddr);
            offNames += rNames[i].size() + 1;
        }
    }
    SUPQPZOBJHDR *hdr() { return reinterpret_cast<SUPQPZOBJHDR *>(ab.data()); }
    void *locs() { return &ab[offLocs]; }
    void setLoc(size_t i, uint32_t idProbe, uint64_t uFunction)
    {
        if (f32Bit)
        {
            SUPQPZPROBELOC32 *pLoc = static_cast<SUPQPZPROBELOC32 *>(locs()) + i;
            pLoc->idProbe   = idProbe;
            pLoc->uFunction = uint32_t(uFunction);
        }
        else
        {
            SUPQPZPROBELOC *pLoc = static_cast<SUPQPZPROBELOC *>(locs()) + i;
            pLoc->idProbe   = idProbe;
            pLoc->uFunction = uFunction;
        }
    }
    uint64_t locName(size_t i)
    {
        if (f32Bit)
            return (static_cast<SUPQPZPROBELOC32 *>(locs()) + i)->uFunction;
        return (static_cast<SUPQPZPROBELOC *>(locs()) + i)->uFunction;
    }
    /** The 32-bit form keeps 32-bit addresses: the object pretends to sit low. */
    uint64_t loadAddr() const { return f32Bit ? UINT64_C(0x400000) : uLoadAddr; }
    uintptr_t delta() { return (uintptr_t)ab.data() - (uintptr_t)loadAddr(); }
};

/** A 32-bit object: its addresses relative to a low load address. */
QpzObject make32(std::vector<std::string> const &rNames)
{
    QpzObject Obj(rNames, true);
    uint64_t const uShift = QpzObject::uLoadAddr - Obj.loadAddr();
    Obj.hdr()->uProbeLocs    -= uShift;
    Obj.hdr()->uProbeLocsEnd -= uShift;
    for (size_t i = 0; i < Obj.cLocs; i++)
    {
        Obj.auNameAddrs[i] -= uShift;
        Obj.setLoc(i, uint32_t(100 + i), Obj.auNameAddrs[i]);
    }
    return Obj;
}

/** The names a table holds, in order. */
std::vector<std::string> tableNames(const char *pach, uint32_t cb)
{
    std::vector<std::string> aNames;
    for (uint32_t off = 0; off < cb; off += uint32_t(std::strlen(&pach[off])) + 1)
        aNames.emplace_back(&pach[off]);
    return aNames;
}

} /* anonymous namespace */


TEST(SupTracer, RegistrationArgumentChecks)
{
    UndecidedMode Mode;
    QpzObject Obj({ "f" });
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", nullptr, Obj.uLoadAddr, 1), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3TracerDeregisterModule(nullptr), VERR_INVALID_POINTER);

    /* The magic's padding counts: a differing last byte is refused. */
    Obj.hdr()->szMagic[23] = 'x';
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", Obj.hdr(), Obj.uLoadAddr, 1), VERR_SUPDRV_QPZ_MAGIC);
    EXPECT_EQ(SUPR3TracerDeregisterModule(Obj.hdr()), VERR_SUPDRV_QPZ_MAGIC);
    Obj.hdr()->szMagic[23] = '\0';

    std::string const str64(64, 'm');
    EXPECT_EQ(SUPR3TracerRegisterModule(0, nullptr, Obj.hdr(), Obj.uLoadAddr, 1), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3TracerRegisterModule(0, str64.c_str(), Obj.hdr(), Obj.uLoadAddr, 1), VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "dir/tool", Obj.hdr(), Obj.uLoadAddr, 1), VERR_INVALID_PARAMETER);
    for (uint32_t fKind : { 0u, 3u })
        EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", Obj.hdr(), Obj.uLoadAddr, fKind), VERR_INVALID_PARAMETER);
    /* None of these touched the header. */
    EXPECT_EQ(Obj.hdr()->offProbeLocs, 0);
    EXPECT_EQ(Obj.hdr()->cbProbeLocs, 0u);

    /* Fake mode: the offset is worked out, nothing is sent. */
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", Obj.hdr(), Obj.uLoadAddr, 1), VINF_SUCCESS);
    EXPECT_EQ(Obj.hdr()->offProbeLocs, int32_t(sizeof(SUPQPZOBJHDR)));
    EXPECT_EQ(Obj.hdr()->cbProbeLocs, uint32_t(sizeof(SUPQPZPROBELOC)));
    EXPECT_EQ(SUPR3TracerDeregisterModule(Obj.hdr()), VINF_SUCCESS);
}


TEST(SupTracer, ProbeLocationBounds)
{
    UndecidedMode Mode;
    QpzObject Obj({ "f" });
    SUPQPZOBJHDR *pHdr = Obj.hdr();

    pHdr->uProbeLocs    = Obj.uLoadAddr;
    pHdr->uProbeLocsEnd = Obj.uLoadAddr + UINT64_C(0xffffffff);
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", pHdr, Obj.uLoadAddr, 1), VERR_SUPDRV_QPZ_BAD_HDR_TOO_MUCH);
    pHdr->uProbeLocsEnd = Obj.uLoadAddr + UINT64_C(0xfffffffe);
    pHdr->uProbeLocs    = Obj.uLoadAddr + UINT64_C(0x80000000);
    pHdr->uProbeLocsEnd = pHdr->uProbeLocs + 32;
    {
        ReleaseLogCapture Log;
        ASSERT_TRUE(Log.ok());
        EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", pHdr, Obj.uLoadAddr, 1), VERR_SUPDRV_QPZ_BAD_HDR_PTR);
        EXPECT_NE(Log.text().find("SUPR3TracerRegisterModule: VERR_SUPDRV_QPZ_BAD_HDR_PTR - u64Tmp=0x80000000 "
                                  "uProbeLocs=0x1c0000000 uVtgHdrAddr=0000000140000000\n"), std::string::npos)
            << Log.text();
    }
    EXPECT_EQ(pHdr->offProbeLocs, 0);
    EXPECT_EQ(pHdr->cbProbeLocs, 32u);

    /* Locations below the header: a negative offset that fits. */
    pHdr->uProbeLocs    = Obj.uLoadAddr - 0x1000;
    pHdr->uProbeLocsEnd = Obj.uLoadAddr - 0x1000;
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", pHdr, Obj.uLoadAddr, 1), VINF_SUCCESS);
    EXPECT_EQ(pHdr->offProbeLocs, -0x1000);
    EXPECT_EQ(pHdr->cbProbeLocs, 0u);
}


TEST(SupTracer, StringTable)
{
    /* "f", "g", "f": each name once, the third location points at the first entry. */
    QpzObject Obj({ "f", "g", "f" });
    PSUPTRACERSTRTAB pTab = supR3TracerBuildStrTab(Obj.locs(), 3, Obj.delta(), false);
    ASSERT_NE(pTab, nullptr);
    EXPECT_EQ(pTab->cbStrTab, 4u);
    EXPECT_EQ(std::string(pTab->pachStrTab, 4), std::string("f\0g\0", 4));
    EXPECT_EQ(Obj.locName(0), 0u);
    EXPECT_EQ(Obj.locName(1), 2u);
    EXPECT_EQ(Obj.locName(2), 0u);
    supR3TracerRestoreProbeLocs(pTab, Obj.locs(), 3, false);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(Obj.locName(i), Obj.auNameAddrs[i]);

    /* Many locations over few names, in a mixed order, 32-bit locations: hash slots are shared. */
    std::vector<std::string> aNames;
    for (unsigned i = 0; i < 600; i++)
        aNames.push_back("function_" + std::to_string((i * 7) % 23));
    QpzObject Many = make32(aNames);
    pTab = supR3TracerBuildStrTab(Many.locs(), 600, Many.delta(), true);
    ASSERT_NE(pTab, nullptr);
    std::vector<std::string> const aTable = tableNames(pTab->pachStrTab, pTab->cbStrTab);
    EXPECT_EQ(aTable.size(), 23u);
    for (size_t i = 0; i < aTable.size(); i++)
        for (size_t j = i + 1; j < aTable.size(); j++)
            EXPECT_NE(aTable[i], aTable[j]);
    for (size_t i = 0; i < 600; i++)
    {
        ASSERT_LT(Many.locName(i), pTab->cbStrTab);
        EXPECT_EQ(std::string(&pTab->pachStrTab[Many.locName(i)]), aNames[i]) << i;
    }
    supR3TracerRestoreProbeLocs(pTab, Many.locs(), 600, true);
    for (size_t i = 0; i < 600; i++)
        EXPECT_EQ(Many.locName(i), Many.auNameAddrs[i]);

    /* Names up to 1024 characters; longer ones and too many locations give no table. */
    QpzObject Long({ std::string(1024, 'a'), "b" });
    pTab = supR3TracerBuildStrTab(Long.locs(), 2, Long.delta(), false);
    ASSERT_NE(pTab, nullptr);
    EXPECT_EQ(pTab->cbStrTab, 1027u);
    supR3TracerRestoreProbeLocs(pTab, Long.locs(), 2, false);
    QpzObject TooLong({ "b", std::string(1025, 'a') });
    EXPECT_EQ(supR3TracerBuildStrTab(TooLong.locs(), 2, TooLong.delta(), false), nullptr);
    EXPECT_EQ(TooLong.locName(0), TooLong.auNameAddrs[0]);
    EXPECT_EQ(supR3TracerBuildStrTab(Obj.locs(), 0x20001, Obj.delta(), false), nullptr);
}


using SupTracerSession = SupOpenSessionTest;

TEST_F(SupTracerSession, RegisterSendsTableAndRestoresLocations)
{
    struct Case { bool f32Bit; const char *pszName; uint32_t fKind; std::string strSent; };
    std::string const str59(59, 'n'), str60(60, 'n');
    std::string const strSuff = RTLdrGetSuff();
    Case const aCases[] =
    {
        { false, "tool",        1, "tool.exe" },
        { true,  "tool.bin",    1, "tool.bin" },
        { false, "lib",         2, "lib" + strSuff },
        { false, str59.c_str(), 1, str59 + ".exe" },
        { false, str60.c_str(), 1, str60 },
    };
    for (Case const &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        m_Drv.aRequests.clear();
        QpzObject Obj = rCase.f32Bit ? make32({ "f", "g", "f" }) : QpzObject({ "f", "g", "f" });
        /* What the driver sees while the request is out: the table and the locations' offsets. */
        std::vector<std::string> aSeenTable;
        std::vector<uint64_t>    aSeenLocs;
        m_Drv.mapAnswers[SUP_IOCTL_TRACER_UMOD_REG] = [&](StandInRequest const &rReq, uint8_t *pbReply)
        {
            const char *pach = (const char *)(uintptr_t)standInField<uint64_t>(rReq.abInput, 40);
            aSeenTable = tableNames(pach, standInField<uint32_t>(rReq.abInput, 48));
            for (size_t i = 0; i < 3; i++)
                aSeenLocs.push_back(Obj.locName(i));
            standInSetField<int32_t>(pbReply, 20, VINF_SUCCESS);
        };
        EXPECT_EQ(SUPR3TracerRegisterModule(0, rCase.pszName, Obj.hdr(), Obj.loadAddr(), rCase.fKind), VINF_SUCCESS);
        auto const aReqs = m_Drv.requests(SUP_IOCTL_TRACER_UMOD_REG);
        ASSERT_EQ(aReqs.size(), 1u);
        expectHeader(aReqs[0], SUP_IOCTL_TRACER_UMOD_REG, 120, 24);
        EXPECT_EQ(standInField<uint64_t>(aReqs[0].abInput, 24), Obj.loadAddr());
        EXPECT_EQ(standInField<uint64_t>(aReqs[0].abInput, 32), (uintptr_t)Obj.hdr());
        EXPECT_EQ(standInField<uint32_t>(aReqs[0].abInput, 48), 4u);
        EXPECT_EQ(standInField<uint32_t>(aReqs[0].abInput, 52), rCase.fKind);
        EXPECT_EQ(std::string((const char *)&aReqs[0].abInput[56]), rCase.strSent);
        EXPECT_EQ(aSeenTable, (std::vector<std::string>{ "f", "g" }));
        EXPECT_EQ(aSeenLocs, (std::vector<uint64_t>{ 0, 2, 0 }));
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(Obj.locName(i), Obj.auNameAddrs[i]);
        EXPECT_EQ(Obj.hdr()->offProbeLocs, int32_t(sizeof(SUPQPZOBJHDR)));
    }
}


TEST_F(SupTracerSession, RegisterFailuresAndWhatIsNotSent)
{
    /* The driver's refusal comes back; the locations are put back all the same. */
    QpzObject Obj({ "f", "g" });
    m_Drv.mapAnswers[SUP_IOCTL_TRACER_UMOD_REG] = [](StandInRequest const &, uint8_t *pbReply)
    { standInSetField<int32_t>(pbReply, 20, VERR_SUPDRV_TRACER_ALREADY_REGISTERED); };
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", Obj.hdr(), Obj.uLoadAddr, 1), VERR_SUPDRV_TRACER_ALREADY_REGISTERED);
    EXPECT_EQ(Obj.locName(0), Obj.auNameAddrs[0]);
    EXPECT_EQ(Obj.locName(1), Obj.auNameAddrs[1]);

    /* A name the table cannot take. */
    QpzObject TooLong({ std::string(1025, 'a') });
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", TooLong.hdr(), TooLong.uLoadAddr, 1), VERR_NO_MEMORY);
    EXPECT_EQ(TooLong.locName(0), TooLong.auNameAddrs[0]);

    /* Start 0x1000 and end 0x1000: nothing registered, success; nor with the word at 52 clear. */
    QpzObject Empty({ "f" });
    Empty.hdr()->uProbeLocs = Empty.hdr()->uProbeLocsEnd = 0x1000;
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", Empty.hdr(), 0x1000, 1), VINF_SUCCESS);
    EXPECT_EQ(SUPR3TracerDeregisterModule(Empty.hdr()), VINF_SUCCESS);
    QpzObject Off({ "f" });
    Off.hdr()->cProbesEnabled = 0;
    EXPECT_EQ(SUPR3TracerRegisterModule(0, "tool", Off.hdr(), Off.uLoadAddr, 1), VINF_SUCCESS);
    EXPECT_EQ(SUPR3TracerDeregisterModule(Off.hdr()), VINF_SUCCESS);
    EXPECT_EQ(count(SUP_IOCTL_TRACER_UMOD_REG), 1u);
    EXPECT_EQ(count(SUP_IOCTL_TRACER_UMOD_DEREG), 0u);

    /* Deregistration sends the header's address in 32 bytes. */
    m_Drv.mapAnswers[SUP_IOCTL_TRACER_UMOD_DEREG] = [](StandInRequest const &, uint8_t *pbReply)
    { standInSetField<int32_t>(pbReply, 20, VERR_SUPDRV_TRACER_NOT_REGISTERED); };
    EXPECT_EQ(SUPR3TracerDeregisterModule(Obj.hdr()), VERR_SUPDRV_TRACER_NOT_REGISTERED);
    auto const aDereg = m_Drv.requests(SUP_IOCTL_TRACER_UMOD_DEREG);
    ASSERT_EQ(aDereg.size(), 1u);
    expectHeader(aDereg[0], SUP_IOCTL_TRACER_UMOD_DEREG, 32, 24);
    EXPECT_EQ(standInField<uint64_t>(aDereg[0].abInput, 24), (uintptr_t)Obj.hdr());
}


TEST_F(SupTracerSession, FireProbeHandsOverArgumentsAndRegisters)
{
    SUPQPZPROBELOC Loc;
    std::memset(&Loc, 0, sizeof(Loc));
    Loc.idProbe = 0x1234;
    /* The driver's own status does not come back: only the I/O status does. */
    m_Drv.mapAnswers[SUP_IOCTL_TRACER_UMOD_FIRE_PROBE] = [](StandInRequest const &, uint8_t *pbReply)
    { standInSetField<int32_t>(pbReply, 20, VERR_SUPDRV_TRACER_NOT_OPENED); };
    volatile uint64_t uMarker = 0;
    EXPECT_EQ(SUPTracerFireProbe(&Loc, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), VINF_SUCCESS);

    auto const aReqs = m_Drv.requests(SUP_IOCTL_TRACER_UMOD_FIRE_PROBE);
    ASSERT_EQ(aReqs.size(), 1u);
    std::vector<uint8_t> const &rab = aReqs[0].abInput;
    EXPECT_EQ(aReqs[0].cbInput, 264u);
    EXPECT_EQ(aReqs[0].cbOutput, 24u);
    EXPECT_EQ(standInField<uint32_t>(rab, 0), m_Drv.u32Cookie);
    EXPECT_EQ(standInField<uint32_t>(rab, 4), m_Drv.u32SessionCookie);
    EXPECT_EQ(standInField<uint32_t>(rab, 16), uint32_t(SUPREQHDR_FLAGS_MAGIC));
    EXPECT_EQ(standInField<int32_t>(rab, 20), 0);
    EXPECT_EQ(standInField<uint32_t>(rab, 24), 0x1234u);
    EXPECT_EQ(standInField<uint32_t>(rab, 28), 64u);
    EXPECT_EQ(standInField<uint64_t>(rab, 32), (uintptr_t)&Loc);
    for (unsigned i = 0; i < 10; i++)
        EXPECT_EQ(standInField<uint64_t>(rab, 40 + 8 * i), i + 1u) << i;

    /* The return address lies in this test program; the flags' always-one bit and IF are set. */
    Dl_info Info;
    ASSERT_NE(dladdr((void *)(uintptr_t)standInField<uint64_t>(rab, 120), &Info), 0);
    Dl_info InfoSelf;
    ASSERT_NE(dladdr((void *)&tableNames, &InfoSelf), 0);
    EXPECT_STREQ(Info.dli_fname, InfoSelf.dli_fname);
    uint64_t const fFlags = standInField<uint64_t>(rab, 128);
    EXPECT_EQ(fFlags & 0x202, 0x202u);

    /* The argument registers as the call left them, and the caller's stack pointer near its locals. */
    auto reg = [&](unsigned i) { return standInField<uint64_t>(rab, 136 + 8 * i); };
    EXPECT_EQ(reg(7), (uintptr_t)&Loc);                         /* RDI */
    EXPECT_EQ(reg(6), 1u);                                      /* RSI */
    EXPECT_EQ(reg(2), 2u);                                      /* RDX */
    EXPECT_EQ(reg(1), 3u);                                      /* RCX */
    EXPECT_EQ(reg(8), 4u);                                      /* R8 */
    EXPECT_EQ(reg(9), 5u);                                      /* R9 */
    uint64_t const uRsp = reg(4);
    EXPECT_EQ(uRsp % 8, 0u);
    EXPECT_LT(uRsp, (uintptr_t)&uMarker + 0x10000);
    EXPECT_GT(uRsp + 0x10000, (uintptr_t)&uMarker);
}


TEST_F(SupTracerSession, TracerOpenCloseIoCtl)
{
    m_Drv.mapAnswers[SUP_IOCTL_TRACER_OPEN] = [](StandInRequest const &, uint8_t *pbReply)
    { standInSetField<int32_t>(pbReply, 20, VINF_SUCCESS); };
    m_Drv.mapAnswers[SUP_IOCTL_TRACER_CLOSE] = [](StandInRequest const &, uint8_t *pbReply)
    { standInSetField<int32_t>(pbReply, 20, VERR_SUPDRV_TRACER_NOT_OPENED); };
    EXPECT_EQ(SUPR3TracerOpen(0xc0ffee, UINT64_C(0x1122334455667788)), VINF_SUCCESS);
    EXPECT_EQ(SUPR3TracerClose(), VERR_SUPDRV_TRACER_NOT_OPENED);
    auto const aOpen = m_Drv.requests(SUP_IOCTL_TRACER_OPEN);
    ASSERT_EQ(aOpen.size(), 1u);
    expectHeader(aOpen[0], SUP_IOCTL_TRACER_OPEN, 40, 24);
    EXPECT_EQ(standInField<uint32_t>(aOpen[0].abInput, 24), 0xc0ffeeu);
    EXPECT_EQ(standInField<uint64_t>(aOpen[0].abInput, 32), UINT64_C(0x1122334455667788));
    auto const aClose = m_Drv.requests(SUP_IOCTL_TRACER_CLOSE);
    ASSERT_EQ(aClose.size(), 1u);
    expectHeader(aClose[0], SUP_IOCTL_TRACER_CLOSE, 24, 24);

    /* The command's value is stored whenever the request got through, also with a failure status. */
    int32_t iStatus = VINF_SUCCESS;
    m_Drv.mapAnswers[SUP_IOCTL_TRACER_IOCTL] = [&](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<int32_t>(pbReply, 24, 77);
        standInSetField<int32_t>(pbReply, 20, iStatus);
    };
    int32_t iRet = 0;
    EXPECT_EQ(SUPR3TracerIoCtl(5, 6, &iRet), VINF_SUCCESS);
    EXPECT_EQ(iRet, 77);
    iStatus = VERR_SUPDRV_TRACER_NOT_PRESENT;
    iRet = 0;
    EXPECT_EQ(SUPR3TracerIoCtl(5, 6, &iRet), VERR_SUPDRV_TRACER_NOT_PRESENT);
    EXPECT_EQ(iRet, 77);
    auto const aIoCtl = m_Drv.requests(SUP_IOCTL_TRACER_IOCTL);
    ASSERT_EQ(aIoCtl.size(), 2u);
    expectHeader(aIoCtl[0], SUP_IOCTL_TRACER_IOCTL, 40, 28);
    EXPECT_EQ(standInField<uint64_t>(aIoCtl[0].abInput, 24), 5u);
    EXPECT_EQ(standInField<uint64_t>(aIoCtl[0].abInput, 32), 6u);

    /* When the request does not get through, the value is left alone. */
    m_Drv.mapAnswers.erase(SUP_IOCTL_TRACER_IOCTL);
    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK, NTSTATUS *prcNt)
    {
        *prcNt = STATUS_ACCESS_DENIED;
        return true;
    };
    iRet = 5;
    EXPECT_NE(SUPR3TracerIoCtl(1, 2, &iRet), VINF_SUCCESS);
    EXPECT_EQ(iRet, 5);
}


TEST(SupTracer, FakeAnswersAndNoDevice)
{
    UndecidedMode Mode;
    EXPECT_EQ(SUPR3TracerOpen(1, 2), VINF_SUCCESS);
    EXPECT_EQ(SUPR3TracerClose(), VINF_SUCCESS);
    int32_t iRet = 0;
    EXPECT_EQ(SUPR3TracerIoCtl(1, 2, &iRet), VERR_NOT_SUPPORTED);
    EXPECT_EQ(iRet, -1);
    /* Firing has no fake answer: without a device the I/O fails. */
    SUPQPZPROBELOC Loc;
    std::memset(&Loc, 0, sizeof(Loc));
    EXPECT_EQ(SUPTracerFireProbe(&Loc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), VERR_INVALID_HANDLE);
}
