/*
 * The support driver's tracer: registering and deregistering a user-mode
 * module's tracepoint object, firing a user-mode probe with the caller's
 * registers, and opening, closing and commanding the ring-0 tracer.
 *
 * Before a module is registered, the names of the functions holding its
 * probe locations are gathered into one table with each name once, so the
 * driver can copy them in one piece; the locations carry the names' offsets
 * into it for the duration of the request and get their addresses back after.
 */
#include "SUPLibInternal.h"

#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>

#include <cstring>


namespace
{

/** Most locations one table is built for. */
constexpr uint32_t g_cSupTracerMaxProbeLocs = 0x20000;
/** Longest function name taken into a table. */
constexpr size_t   g_cchSupTracerMaxName    = 1024;

/** The name field of location i. */
uint64_t supR3TracerLocName(void *paProbeLocs, uint32_t i, bool f32Bit)
{
    if (f32Bit)
        return ((PSUPQPZPROBELOC32)paProbeLocs)[i].uFunction;
    return ((PSUPQPZPROBELOC)paProbeLocs)[i].uFunction;
}

void supR3TracerSetLocName(void *paProbeLocs, uint32_t i, bool f32Bit, uint64_t uValue)
{
    if (f32Bit)
        ((PSUPQPZPROBELOC32)paProbeLocs)[i].uFunction = (uint32_t)uValue;
    else
        ((PSUPQPZPROBELOC)paProbeLocs)[i].uFunction = uValue;
}

/** Offset of an entry equal to psz in the first cbUsed bytes of the table; UINT32_MAX when none. */
uint32_t supR3TracerFindName(const char *pachStrTab, uint32_t cbUsed, const char *psz)
{
    uint32_t off = 0;
    while (off < cbUsed)
    {
        const char *pszEntry = &pachStrTab[off];
        if (!std::strcmp(pszEntry, psz))
            return off;
        off += (uint32_t)std::strlen(pszEntry) + 1;
    }
    return UINT32_MAX;
}

/** Whether the header starts with the magic text, padding included. */
bool supR3TracerIsMagicOk(PSUPQPZOBJHDR pQpzHdr)
{
    char szMagic[sizeof(pQpzHdr->szMagic)] = SUPQPZOBJHDR_MAGIC;
    return !std::memcmp(pQpzHdr->szMagic, szMagic, sizeof(szMagic));
}

/** Copies the module name into the request's field, adding the kind's suffix to a name without one. */
void supR3TracerModuleName(char (&szName)[64], const char *pszModule, uint32_t fFlags)
{
    size_t const cchModule = std::strlen(pszModule);
    std::memcpy(szName, pszModule, cchModule + 1);
    if (RTPathHasSuffix(pszModule))
        return;
    if (fFlags == SUP_TRACER_UMOD_FLAGS_EXE)
    {
        if (cchModule + sizeof(".exe") <= sizeof(szName))
            std::memcpy(&szName[cchModule], ".exe", sizeof(".exe"));
    }
    else
    {
        const char  *pszSuff = RTLdrGetSuff();
        size_t const cchSuff = std::strlen(pszSuff);
        if (cchModule + cchSuff < sizeof(szName))
            std::memcpy(&szName[cchModule], pszSuff, cchSuff + 1);
    }
}

} /* anonymous namespace */


DECLHIDDEN(PSUPTRACERSTRTAB) supR3TracerBuildStrTab(void *paProbeLocs, uint32_t cProbeLocs, uintptr_t uDelta,
                                                    bool f32Bit)
{
    if (cProbeLocs > g_cSupTracerMaxProbeLocs)
        return NULL;

    size_t const cbThis = RT_UOFFSETOF(SUPTRACERSTRTAB, aFnPtrs) + (size_t)cProbeLocs * sizeof(uint64_t);
    PSUPTRACERSTRTAB pThis = (PSUPTRACERSTRTAB)RTMemAllocTag(cbThis, "SUPLibTracer.cpp");
    if (!pThis)
        return NULL;
    pThis->cProbeLocs = cProbeLocs;

    /* Save the name addresses and size the table for every name once. */
    size_t cbTable = 1;
    for (uint32_t i = 0; i < cProbeLocs; i++)
    {
        pThis->aFnPtrs[i] = supR3TracerLocName(paProbeLocs, i, f32Bit);
        const char  *pszName = (const char *)(uintptr_t)(pThis->aFnPtrs[i] + uDelta);
        size_t const cchName = RTStrNLen(pszName, g_cchSupTracerMaxName + 1);
        if (cchName > g_cchSupTracerMaxName)
        {
            RTMemFree(pThis);
            return NULL;
        }
        cbTable += cchName + 1;
    }
    pThis->pachStrTab = (char *)RTMemAllocTag(cbTable, "SUPLibTracer.cpp");

    /* A bitmap of 2n - 1 hash slots says which names may be in the table already. */
    uint32_t const cSlots = cProbeLocs ? 2 * cProbeLocs - 1 : 1;
    uint64_t *pbmHash = (uint64_t *)RTMemAllocZTag(RT_ALIGN_Z(cSlots, 64) / 8, "SUPLibTracer.cpp");
    if (!pThis->pachStrTab || !pbmHash)
    {
        RTMemFree(pbmHash);
        RTMemFree(pThis->pachStrTab);
        RTMemFree(pThis);
        return NULL;
    }

    uint32_t cbUsed = 0;
    uint32_t offLast = UINT32_MAX;
    for (uint32_t i = 0; i < cProbeLocs; i++)
    {
        const char  *pszName = (const char *)(uintptr_t)(pThis->aFnPtrs[i] + uDelta);
        uint32_t const iSlot = RTStrHash1(pszName) % cSlots;
        uint64_t const fBit  = RT_BIT_64(iSlot % 64);
        bool const fSeen     = (pbmHash[iSlot / 64] & fBit) != 0;
        pbmHash[iSlot / 64] |= fBit;

        uint32_t off = UINT32_MAX;
        if (fSeen)
        {
            if (offLast != UINT32_MAX && !std::strcmp(&pThis->pachStrTab[offLast], pszName))
                off = offLast;
            else
                off = supR3TracerFindName(pThis->pachStrTab, cbUsed, pszName);
        }
        if (off == UINT32_MAX)
        {
            size_t const cchName = std::strlen(pszName);
            off = cbUsed;
            std::memcpy(&pThis->pachStrTab[cbUsed], pszName, cchName + 1);
            cbUsed += (uint32_t)cchName + 1;
        }
        supR3TracerSetLocName(paProbeLocs, i, f32Bit, off);
        offLast = off;
    }
    pThis->cbStrTab = cbUsed;
    RTMemFree(pbmHash);
    return pThis;
}


DECLHIDDEN(void) supR3TracerRestoreProbeLocs(PSUPTRACERSTRTAB pThis, void *paProbeLocs, uint32_t cProbeLocs,
                                             bool f32Bit)
{
    for (uint32_t i = 0; i < cProbeLocs; i++)
        supR3TracerSetLocName(paProbeLocs, i, f32Bit, pThis->aFnPtrs[i]);
    RTMemFree(pThis->pachStrTab);
    RTMemFree(pThis);
}


RTDECL(int) SUPR3TracerRegisterModule(uintptr_t hModNative, const char *pszModule, PSUPQPZOBJHDR pQpzHdr,
                                      uint64_t uQpzHdrAddr, uint32_t fFlags) RT_NOEXCEPT
{
    RT_NOREF(hModNative);
    if (!RT_VALID_PTR(pQpzHdr))
        return VERR_INVALID_POINTER;
    if (!supR3TracerIsMagicOk(pQpzHdr))
        return VERR_SUPDRV_QPZ_MAGIC;
    if (!RT_VALID_PTR(pszModule))
        return VERR_INVALID_POINTER;
    size_t const cchModule = std::strlen(pszModule);
    if (cchModule >= sizeof(SUPTRACERUMODREG::In.szName))
        return VERR_FILENAME_TOO_LONG;
    if (RTPathHasPath(pszModule))
        return VERR_INVALID_PARAMETER;
    if (fFlags != SUP_TRACER_UMOD_FLAGS_EXE && fFlags != SUP_TRACER_UMOD_FLAGS_SHARED)
        return VERR_INVALID_PARAMETER;

    /* Where the probe locations are, once worked out, stays in the caller's header. */
    if (pQpzHdr->offProbeLocs == 0)
    {
        uint64_t u64Tmp = pQpzHdr->uProbeLocsEnd - pQpzHdr->uProbeLocs;
        if (u64Tmp > UINT32_C(0xfffffffe))
            return VERR_SUPDRV_QPZ_BAD_HDR_TOO_MUCH;
        pQpzHdr->cbProbeLocs = (uint32_t)u64Tmp;

        u64Tmp = pQpzHdr->uProbeLocs - uQpzHdrAddr;
        if ((int64_t)u64Tmp != (int32_t)u64Tmp)
        {
            supR3LogRel("SUPR3TracerRegisterModule: VERR_SUPDRV_QPZ_BAD_HDR_PTR - u64Tmp=%#llx uProbeLocs=%#llx uVtgHdrAddr=%RTptr\n",
                        (unsigned long long)u64Tmp, (unsigned long long)pQpzHdr->uProbeLocs, (RTUINTPTR)uQpzHdrAddr);
            return VERR_SUPDRV_QPZ_BAD_HDR_PTR;
        }
        pQpzHdr->offProbeLocs = (int32_t)u64Tmp;
    }

    if (pQpzHdr->cbProbeLocs == 0 || pQpzHdr->cProbesEnabled == 0 || supR3IsFakeMode())
        return VINF_SUCCESS;

    bool const     f32Bit     = pQpzHdr->cBits == 32;
    uint32_t const cbLoc      = f32Bit ? sizeof(SUPQPZPROBELOC32) : sizeof(SUPQPZPROBELOC);
    uint32_t const cProbeLocs = pQpzHdr->cbProbeLocs / cbLoc;
    void          *paProbeLocs = (uint8_t *)pQpzHdr + pQpzHdr->offProbeLocs;
    PSUPTRACERSTRTAB pStrTab = supR3TracerBuildStrTab(paProbeLocs, cProbeLocs, (uintptr_t)pQpzHdr - (uintptr_t)uQpzHdrAddr,
                                                      f32Bit);
    if (!pStrTab)
        return VERR_NO_MEMORY;

    SUPTRACERUMODREG Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_TRACER_UMOD_REG_SIZE_IN, SUP_IOCTL_TRACER_UMOD_REG_SIZE_OUT, 0);
    Req.In.uVtgHdrAddr = uQpzHdrAddr;
    Req.In.R3PtrVtgHdr = (uintptr_t)pQpzHdr;
    Req.In.R3PtrStrTab = (uintptr_t)pStrTab->pachStrTab;
    Req.In.cbStrTab    = pStrTab->cbStrTab;
    Req.In.fFlags      = fFlags;
    supR3TracerModuleName(Req.In.szName, pszModule, fFlags);

    int const rc = supR3DoIoCtl(SUP_IOCTL_TRACER_UMOD_REG, &Req.Hdr);
    supR3TracerRestoreProbeLocs(pStrTab, paProbeLocs, cProbeLocs, f32Bit);
    return rc;
}


RTDECL(int) SUPR3TracerDeregisterModule(PSUPQPZOBJHDR pQpzHdr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pQpzHdr))
        return VERR_INVALID_POINTER;
    if (!supR3TracerIsMagicOk(pQpzHdr))
        return VERR_SUPDRV_QPZ_MAGIC;
    if (pQpzHdr->cbProbeLocs == 0 || pQpzHdr->cProbesEnabled == 0 || supR3IsFakeMode())
        return VINF_SUCCESS;

    SUPTRACERUMODDEREG Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_IN, SUP_IOCTL_TRACER_UMOD_DEREG_SIZE_OUT, 0);
    Req.In.pVtgHdr = (uintptr_t)pQpzHdr;
    return supR3DoIoCtl(SUP_IOCTL_TRACER_UMOD_DEREG, &Req.Hdr);
}


/*
 * Firing a probe.  The entry point is written in assembly: before anything
 * else it saves the flags and every general register into a context block on
 * its stack, with the return address and the caller's stack pointer as it
 * will be after the return, and hands the block to the worker below, which
 * takes the probe location and the arguments from the saved registers and
 * the caller's stack.
 */
extern "C" DECLHIDDEN(int) supR3TracerFireProbeWorker(SUPTRACERUMODCTX const *pCtx);

enum { SUPTRACER_RAX = 0, SUPTRACER_RCX, SUPTRACER_RDX, SUPTRACER_RBX, SUPTRACER_RSP, SUPTRACER_RBP, SUPTRACER_RSI,
       SUPTRACER_RDI, SUPTRACER_R8, SUPTRACER_R9 };

/* Called only from the assembly below, which the compiler does not read: kept
   and named as it is even when the whole library is optimised as one unit. */
extern "C" DECLHIDDEN(int) __attribute__((used)) supR3TracerFireProbeWorker(SUPTRACERUMODCTX const *pCtx)
{
    uint64_t const *pauStack = (uint64_t const *)(uintptr_t)pCtx->aGRegs[SUPTRACER_RSP];
#ifdef _WIN32
    /* Microsoft x64: location in RCX, three arguments in RDX, R8, R9, the rest above the home area. */
    PSUPQPZPROBELOC const pProbeLoc = (PSUPQPZPROBELOC)(uintptr_t)pCtx->aGRegs[SUPTRACER_RCX];
    uint64_t const aArgs[10] =
    {
        pCtx->aGRegs[SUPTRACER_RDX], pCtx->aGRegs[SUPTRACER_R8], pCtx->aGRegs[SUPTRACER_R9],
        pauStack[4], pauStack[5], pauStack[6], pauStack[7], pauStack[8], pauStack[9], pauStack[10]
    };
#else
    /* System V: location in RDI, five arguments in RSI, RDX, RCX, R8, R9, the rest on the stack. */
    PSUPQPZPROBELOC const pProbeLoc = (PSUPQPZPROBELOC)(uintptr_t)pCtx->aGRegs[SUPTRACER_RDI];
    uint64_t const aArgs[10] =
    {
        pCtx->aGRegs[SUPTRACER_RSI], pCtx->aGRegs[SUPTRACER_RDX], pCtx->aGRegs[SUPTRACER_RCX],
        pCtx->aGRegs[SUPTRACER_R8], pCtx->aGRegs[SUPTRACER_R9],
        pauStack[0], pauStack[1], pauStack[2], pauStack[3], pauStack[4]
    };
#endif

    SUPTRACERUMODFIREPROBE Req;
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_TRACER_UMOD_FIRE_PROBE_SIZE_IN, SUP_IOCTL_TRACER_UMOD_FIRE_PROBE_SIZE_OUT, 0);
    Req.Hdr.rc          = VINF_SUCCESS;
    Req.In.idProbe      = pProbeLoc->idProbe;
    Req.In.cBits        = 64;
    Req.In.uVtgProbeLoc = (uintptr_t)pProbeLoc;
    std::memcpy(Req.In.aArgs, aArgs, sizeof(aArgs));
    Req.In.Ctx          = *pCtx;
    return supR3OsIoCtl(&g_supLibData, SUP_IOCTL_TRACER_UMOD_FIRE_PROBE, &Req);
}

#if defined(__x86_64__) && !defined(_WIN32)
__asm__(
    "   .text\n"
    "   .globl  SUPTracerFireProbe\n"
    "   .type   SUPTracerFireProbe, @function\n"
    "   .p2align 4\n"
    "SUPTracerFireProbe:\n"
    "   pushfq\n"
    "   subq    $144, %rsp\n"           /* the context block at 0(%rsp); flags at 144, return address at 152 */
    "   movq    %rax, 16(%rsp)\n"
    "   movq    %rcx, 24(%rsp)\n"
    "   movq    %rdx, 32(%rsp)\n"
    "   movq    %rbx, 40(%rsp)\n"
    "   leaq    160(%rsp), %rax\n"      /* the caller's RSP once the call has returned */
    "   movq    %rax, 48(%rsp)\n"
    "   movq    %rbp, 56(%rsp)\n"
    "   movq    %rsi, 64(%rsp)\n"
    "   movq    %rdi, 72(%rsp)\n"
    "   movq    %r8, 80(%rsp)\n"
    "   movq    %r9, 88(%rsp)\n"
    "   movq    %r10, 96(%rsp)\n"
    "   movq    %r11, 104(%rsp)\n"
    "   movq    %r12, 112(%rsp)\n"
    "   movq    %r13, 120(%rsp)\n"
    "   movq    %r14, 128(%rsp)\n"
    "   movq    %r15, 136(%rsp)\n"
    "   movq    144(%rsp), %rax\n"
    "   movq    %rax, 8(%rsp)\n"
    "   movq    152(%rsp), %rax\n"
    "   movq    %rax, 0(%rsp)\n"
    "   movq    %rsp, %rdi\n"
    "   call    supR3TracerFireProbeWorker\n"
    "   addq    $152, %rsp\n"
    "   ret\n"
    "   .size   SUPTracerFireProbe, .-SUPTracerFireProbe\n"
);
#elif defined(__x86_64__) && defined(_WIN32)
__asm__(
    "   .text\n"
    "   .globl  SUPTracerFireProbe\n"
    "   .p2align 4\n"
    "SUPTracerFireProbe:\n"
    "   pushfq\n"
    "   subq    $176, %rsp\n"           /* home area, then the context block at 32(%rsp) */
    "   movq    %rax, 48(%rsp)\n"
    "   movq    %rcx, 56(%rsp)\n"
    "   movq    %rdx, 64(%rsp)\n"
    "   movq    %rbx, 72(%rsp)\n"
    "   leaq    192(%rsp), %rax\n"
    "   movq    %rax, 80(%rsp)\n"
    "   movq    %rbp, 88(%rsp)\n"
    "   movq    %rsi, 96(%rsp)\n"
    "   movq    %rdi, 104(%rsp)\n"
    "   movq    %r8, 112(%rsp)\n"
    "   movq    %r9, 120(%rsp)\n"
    "   movq    %r10, 128(%rsp)\n"
    "   movq    %r11, 136(%rsp)\n"
    "   movq    %r12, 144(%rsp)\n"
    "   movq    %r13, 152(%rsp)\n"
    "   movq    %r14, 160(%rsp)\n"
    "   movq    %r15, 168(%rsp)\n"
    "   movq    176(%rsp), %rax\n"
    "   movq    %rax, 40(%rsp)\n"
    "   movq    184(%rsp), %rax\n"
    "   movq    %rax, 32(%rsp)\n"
    "   leaq    32(%rsp), %rcx\n"
    "   call    supR3TracerFireProbeWorker\n"
    "   addq    $184, %rsp\n"
    "   ret\n"
);
#else
# error "SUPTracerFireProbe is written for x86-64 only"
#endif


RTDECL(int) SUPR3TracerOpen(uint32_t uCookie, uint64_t uArg) RT_NOEXCEPT
{
    if (supR3IsFakeMode())
        return VINF_SUCCESS;
    SUPTRACEROPEN Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_TRACER_OPEN_SIZE_IN, SUP_IOCTL_TRACER_OPEN_SIZE_OUT, 0);
    Req.In.uCookie = uCookie;
    Req.In.uArg    = uArg;
    return supR3DoIoCtl(SUP_IOCTL_TRACER_OPEN, &Req.Hdr);
}


RTDECL(int) SUPR3TracerClose(void) RT_NOEXCEPT
{
    if (supR3IsFakeMode())
        return VINF_SUCCESS;
    SUPREQHDR Req;
    supR3ReqHdrInit(&Req, SUP_IOCTL_TRACER_CLOSE_SIZE_IN, SUP_IOCTL_TRACER_CLOSE_SIZE_OUT, 0);
    return supR3DoIoCtl(SUP_IOCTL_TRACER_CLOSE, &Req);
}


RTDECL(int) SUPR3TracerIoCtl(uint64_t uCmd, uint64_t uArg, int32_t *piRetVal) RT_NOEXCEPT
{
    if (supR3IsFakeMode())
    {
        *piRetVal = -1;
        return VERR_NOT_SUPPORTED;
    }
    SUPTRACERIOCTL Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_TRACER_IOCTL_SIZE_IN, SUP_IOCTL_TRACER_IOCTL_SIZE_OUT, 0);
    Req.u.In.uCmd = uCmd;
    Req.u.In.uArg = uArg;
    int rc = supR3OsIoCtl(&g_supLibData, SUP_IOCTL_TRACER_IOCTL, &Req);
    if (RT_SUCCESS(rc))
    {
        *piRetVal = Req.u.Out.iRetVal;
        rc = Req.Hdr.rc;
    }
    return rc;
}
