/*
 * Ring-0 modules through the support driver: the client opens the image with
 * the runtime's image loader, has the driver reserve a kernel address, lays the
 * image out relocated to that address (resolving its imports against the VMM
 * image, the driver's function table and the information page), appends a
 * symbol and a string table and hands everything over in one load request.
 * Also the small requests around it: freeing a module, looking a symbol up and
 * locking the driver's loader down.
 *
 * The payload is laid out once from the first symbol pass's counts, so the
 * load request is allocated exactly once.
 */
#include "SUPLibInternal.h"

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/ldr.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>

#include <cstring>


// Gets a kernel module image into the driver and keeps the kernel base of the VMM image in this
// global. The public load calls verify the file first, then supLoadModule checks the names and
// opens the image, and supLoadModuleOpened lays it out and sends it. The open request yields the
// base that relocation needs, and the total size it announces comes from a symbol pass made before
// it. The VMM image has to be loaded before modules that import from it, since the resolver
// searches it only while this global is nonzero. In fake mode the driver requests are skipped and
// made-up addresses stand in.
DECLHIDDEN(uint64_t) g_uSupLibVMMR0Base = 0;


namespace
{

/** The VMM's module name. */
constexpr char g_szSupVMMR0Name[] = "VUQR0.r0";
/** The driver's own module name, the other one imports may name. */
constexpr char g_szSupDriverName[] = "KivoDrv.sys";
/** Kernel base a fake session reports for a module. */
constexpr uint64_t g_uSupFakeModuleBase = UINT64_C(0xEF423420);

/** Counts of the first symbol pass. */
struct SUPLDRCALCARGS
{
    // Upper limit for symbol offsets, filled in before the pass; the two counts below start at
    // zero and grow with each accepted symbol.
    size_t      cbImage;
    uint32_t    cSymbols;
    // Includes the terminator of each name, so "Foo" adds 4.
    uint32_t    cbStrings;
};

/** Where the second symbol pass writes. */
struct SUPLDRCREATETABSARGS
{
    // Same limit as in the first pass; a different one would select other symbols than those the
    // tables were sized for.
    size_t      cbImage;
    SUPLDRSYM  *paSyms;
    // Entries written so far, which is also the index of the next one; cMaxSymbols is the first
    // pass's count.
    uint32_t    cSymbols;
    uint32_t    cMaxSymbols;
    char       *pszBase;
    // Bytes written so far, which is also the offset of the next name from pszBase; never above
    // cbMaxStrings.
    uint32_t    cbStrings;
    uint32_t    cbMaxStrings;
};

/** What the import resolver knows of the load. */
struct SUPLDRRESIMPARGS
{
    // The module being loaded, used for messages; not the module an import names.
    const char *pszModule;
    PRTERRINFO  pErrInfo;
};

/** Bytes of the symbol's name with its terminator when it goes into the module's table, else 0. */
size_t supLoadModuleSymbolNameSize(const char *pszSymbol, RTLDRADDR Value, size_t cbImage)
{
    // Both symbol passes select through this one test, so their counts agree. The passes enumerate
    // at base 0, which makes Value an offset into the image. An offset equal to the size is kept,
    // so end markers survive: with cbImage 0x3000, 0x3000 is accepted and 0x3001 is dropped. A
    // null or empty name yields 0 as well.
    return pszSymbol && *pszSymbol && Value <= cbImage ? std::strlen(pszSymbol) + 1 : 0;
}

/** Whether the error information already holds a message. */
bool supErrInfoIsSet(PRTERRINFO pErrInfo)
{
    return pErrInfo && (pErrInfo->fFlags & RTERRINFO_FLAGS_SET);
}

/** Rounds up to a multiple of 8. */
uint32_t supAlign8(uint32_t cb)
{
    // 13 becomes 16 and 16 stays 16. An input above 0xFFFFFFF8 would wrap to 0; both callers pass
    // values limited to UINT32_MAX / 2.
    return (cb + 7) & ~UINT32_C(7);
}

} /* anonymous namespace */


// First pass: only adds up what the tables will need. A failure status ends the enumeration and
// becomes the result of RTLdrEnumSymbols.
static DECLCALLBACK(int) supLoadModuleCalcSizeCallback(RTLDRMOD hLdrMod, const char *pszSymbol, unsigned uSymbol,
                                                       RTLDRADDR Value, void *pvUser)
{
    RT_NOREF(hLdrMod, uSymbol);
    SUPLDRCALCARGS *pArgs = static_cast<SUPLDRCALCARGS *>(pvUser);
    size_t const cbName = supLoadModuleSymbolNameSize(pszSymbol, Value, pArgs->cbImage);
    if (cbName)
    {
        // Subtracting on the right keeps the test itself from wrapping, because cbStrings never
        // exceeds UINT32_MAX / 2. It also makes the narrowing of cbName below lossless.
        if (cbName > UINT32_MAX / 2 - pArgs->cbStrings || pArgs->cSymbols >= UINT32_MAX / 16)
            return VERR_OUT_OF_RANGE;
        pArgs->cSymbols++;
        pArgs->cbStrings += (uint32_t)cbName;
    }
    return VINF_SUCCESS;
}


// Second pass: writes one table entry and one string for each symbol the first pass counted, in
// enumeration order.
static DECLCALLBACK(int) supLoadModuleCreateTabsCallback(RTLDRMOD hLdrMod, const char *pszSymbol, unsigned uSymbol,
                                                         RTLDRADDR Value, void *pvUser)
{
    RT_NOREF(hLdrMod, uSymbol);
    SUPLDRCREATETABSARGS *pArgs = static_cast<SUPLDRCREATETABSARGS *>(pvUser);
    size_t const cbName = supLoadModuleSymbolNameSize(pszSymbol, Value, pArgs->cbImage);
    if (cbName)
    {
        /* The image answered the first pass differently: never write past the tables. */
        if (   pArgs->cSymbols >= pArgs->cMaxSymbols
            || cbName > pArgs->cbMaxStrings - pArgs->cbStrings)
        {
            // Reported before the failure return, which ends the enumeration and abandons the
            // load.
            supR3AssertRelease(false, "pArgs->cSymbols < pArgs->cMaxSymbols && strings fit", __LINE__, __FILE__,
                               "supLoadModuleCreateTabsCallback", "cSymbols=%#llx\n", pArgs->cSymbols);
            return VERR_INTERNAL_ERROR_2;
        }
        // Offsets count from the start of the string table: if the first name is "Foo", it gets 0
        // and the next name gets 4. Repeated names are stored again, as the first pass counted
        // them.
        pArgs->paSyms[pArgs->cSymbols].offName   = pArgs->cbStrings;
        // Lossless, since the value is at most cbImage, which the caller limits to UINT32_MAX / 2.
        pArgs->paSyms[pArgs->cSymbols].offSymbol = (uint32_t)Value;
        // cbName counts the terminator, so the copy brings it along.
        std::memcpy(pArgs->pszBase + pArgs->cbStrings, pszSymbol, cbName);
        pArgs->cSymbols++;
        pArgs->cbStrings += (uint32_t)cbName;
    }
    return VINF_SUCCESS;
}


// Called by RTLdrGetBits for the image's imports. The module name is only checked, it does not
// choose where to look: the VMM image, the function table and the information page are tried in
// that order, and the first match wins.
static DECLCALLBACK(int) supLoadModuleResolveImport(RTLDRMOD hLdrMod, const char *pszModule, const char *pszSymbol,
                                                    unsigned uSymbol, PRTLDRADDR pValue, void *pvUser)
{
    RT_NOREF(hLdrMod);
    SUPLDRRESIMPARGS *pArgs = static_cast<SUPLDRRESIMPARGS *>(pvUser);
    const char *pszLoading = pArgs ? pArgs->pszModule : "";
    PRTERRINFO pErrInfo = pArgs ? pArgs->pErrInfo : nullptr;

    // An import without a module name is accepted and searched for like the others.
    if (   pszModule && *pszModule
        && std::strcmp(pszModule, g_szSupDriverName) != 0
        && std::strcmp(pszModule, g_szSupVMMR0Name) != 0)
        return RTErrInfoSetF(pErrInfo, VERR_SYMBOL_NOT_FOUND, "Unexpected import module '%s' in '%s'", pszModule,
                             pszLoading);
    // UINT32_MAX marks an import by name; any other value is an ordinal, which none of the sources
    // below can look up.
    if (uSymbol != UINT32_MAX)
        return RTErrInfoSetF(pErrInfo, VERR_SYMBOL_NOT_FOUND, "Unexpected ordinal import (%#x) in '%s'", uSymbol,
                             pszLoading);
    if (!pszSymbol)
        pszSymbol = "";
    // "SUPR0$Foo" is looked up as "Foo", in the VMM image as well as in the driver's table.
    if (std::strncmp(pszSymbol, "SUPR0$", 6) == 0)
        pszSymbol += 6;

    /* The VMM's own exports first. */
    if (g_uSupLibVMMR0Base)
    {
        // A failed lookup is no error here, the search just moves on. In fake mode
        // SUPR3GetSymbolR0 always succeeds, so once a fake VMM is loaded every import that reaches
        // this point resolves here.
        void *pvValue = nullptr;
        if (RT_SUCCESS(SUPR3GetSymbolR0((void *)(uintptr_t)g_uSupLibVMMR0Base, pszSymbol, &pvValue)))
        {
            *pValue = (uintptr_t)pvValue;
            return VINF_SUCCESS;
        }
    }

    /* Then the driver's function table. */
    PSUPQUERYFUNCS pFuncs = g_pSupLibFunctions;
    // A restricted session has no table, so its imports can come only from the other two sources.
    if (pFuncs)
        for (uint32_t i = 0; i < pFuncs->Out.cFunctions; i++)
            if (std::strcmp(pFuncs->Out.aFunctions[i].szName, pszSymbol) == 0)
            {
                *pValue = pFuncs->Out.aFunctions[i].pfn;
                return VINF_SUCCESS;
            }

    /* And the information page. */
    if (std::strcmp(pszSymbol, "g_SUPGlobalInfoPage") == 0)
    {
        // Both the mapped page and its ring-0 address must be there; an address of 0 or all ones
        // means there is none to link against.
        RTR0PTR const pGipR0 = __atomic_load_n(&g_pSupLibGipR0, __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&g_pSUPGlobalInfoPage, __ATOMIC_ACQUIRE) && pGipR0 && pGipR0 != ~(RTR0PTR)0)
        {
            *pValue = pGipR0;
            return VINF_SUCCESS;
        }
    }

    /* Not found: show what there was. */
    if (pFuncs)
        for (uint32_t i = 0; i < pFuncs->Out.cFunctions; i++)
            RTAssertMsg2Weak("%d: %s\n", (int)(i + 1), pFuncs->Out.aFunctions[i].szName);
    RTAssertMsg2Weak("%s is importing %s which we couldn't find\n", pszLoading, pszSymbol);
    supR3LogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, "supLoadModuleResolveImport", "false");
    supR3LogRel("%s is importing %s which we couldn't find\n", pszLoading, pszSymbol);

    // A placeholder is enough in this mode, because the finished image is never sent to a driver.
    // The miss has still been logged above.
    if (supR3IsFakeMode())
    {
        *pValue = UINT64_C(0xDEADBEEF);
        return VINF_SUCCESS;
    }
    // Prefixes the symbol with its module when one was given, as in "VUQR0.r0.Foo", and prints the
    // bare symbol otherwise.
    bool const fNamed = pszModule && *pszModule;
    return RTErrInfoSetF(pErrInfo, VERR_SYMBOL_NOT_FOUND, "Unable to local imported symbol '%s%s%s' for module '%s'",
                         fNamed ? pszModule : "", fNamed ? "." : "", pszSymbol, pszLoading);
}


/** The image is open: counts, open request, layout, load request. */
static int supLoadModuleOpened(RTLDRMOD hLdrMod, const char *pszAbsFilename, const char *pszModule,
                               const char *pszSrvReqHandler, bool fIsVMMR0, PRTERRINFO pErrInfo,
                               void **ppvImageBase)
{
    /* Pass 1: the sizes of the tables. */
    SUPLDRCALCARGS CalcArgs = { RTLdrSize(hLdrMod), 0, 0 };
    // RTLdrSize reports failure as all ones. The limit of half the 32-bit range keeps the
    // narrowing and the rounding below from overflowing.
    if (CalcArgs.cbImage == ~(size_t)0 || CalcArgs.cbImage > UINT32_MAX / 2)
        return RTErrInfoSet(pErrInfo, VERR_OUT_OF_RANGE, "RTLdrEnumSymbols #1 failed");
    // Base 0 makes the callback see offsets rather than addresses.
    int rc = RTLdrEnumSymbols(hLdrMod, 0, nullptr, 0, supLoadModuleCalcSizeCallback, &CalcArgs);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "RTLdrEnumSymbols #1 failed");
    uint32_t const cbImage    = (uint32_t)CalcArgs.cbImage;
    // The payload is the image, the symbol table, then the strings, with the two ends rounded up
    // to 8. An image of 0x1005 bytes puts the symbols at 0x1008, and 13 bytes of strings take up
    // 16 in cbTotal, though cbStrTab is later sent as 13.
    uint32_t const offSymbols = supAlign8(cbImage);
    uint32_t const offStrTab  = offSymbols + CalcArgs.cSymbols * (uint32_t)sizeof(SUPLDRSYM);
    uint32_t const cbTotal    = offStrTab + supAlign8(CalcArgs.cbStrings);

    /* The open request. */
    uint64_t uBase      = 0;
    // Stays true in fake mode, so a fake load still runs the relocation, the entry point lookup
    // and both symbol passes.
    bool fNeedsLoading  = true;
    bool fNativeLoader  = false;
    rc = VINF_SUCCESS;
    if (!supR3IsFakeMode())
    {
        SUPLDROPEN OpenReq;
        std::memset(&OpenReq, 0, sizeof(OpenReq));
        supR3ReqHdrInit(&OpenReq.Hdr, SUP_IOCTL_LDR_OPEN_SIZE_IN, SUP_IOCTL_LDR_OPEN_SIZE_OUT, 0);
        // The same totals go into the load request later, so they must be final here; that is why
        // the first pass runs before the open.
        OpenReq.u.In.cbImageWithEverything = cbTotal;
        OpenReq.u.In.cbImageBits           = cbImage;
        // Neither copy can overrun: supLoadModule has checked the module name against this field's
        // size and built the path in a buffer of the other field's size.
        std::strcpy(OpenReq.u.In.szName, pszModule);
        std::strcpy(OpenReq.u.In.szFilename, pszAbsFilename);
        rc = supR3DoIoCtl(SUP_IOCTL_LDR_OPEN, &OpenReq.Hdr);
        if (RT_FAILURE(rc))
            return RTErrInfoSet(pErrInfo, rc, "SUP_IOCTL_LDR_OPEN failed");
        uBase         = OpenReq.u.Out.pvImageBase;
        fNeedsLoading = OpenReq.u.Out.fNeedsLoading != 0;
        fNativeLoader = OpenReq.u.Out.fNativeLoader != 0;
    }
    else
        uBase = g_uSupFakeModuleBase;
    *ppvImageBase = (void *)(uintptr_t)uBase;

    // The driver already has the image, so its base is all the caller needs. The base has been
    // handed out by now, and a failure further down does not take it back; callers must go by the
    // status, not by the pointer.
    if (!fNeedsLoading)
    {
        // Needed on this path too, or later modules could not import from a VMM image that was
        // already present.
        if (fIsVMMR0)
            g_uSupLibVMMR0Base = uBase;
        supR3LogRel("SUP: Opened %s (%s) at %#p%s.\n", pszModule, pszAbsFilename, (void *)(uintptr_t)uBase,
                    fNativeLoader ? " loaded by the native ring-0 loader" : "");
        supR3LogRel("SUP: windbg> .reload /f %s=%#p\n", pszAbsFilename, (void *)(uintptr_t)uBase);
        return rc;
    }

    /* The load request, laid out once from the counts. */
    size_t const cbReq = RT_MAX((size_t)SUP_IOCTL_LDR_LOAD_SIZE_OUT, (size_t)SUP_IOCTL_LDR_LOAD_SIZE_IN(cbTotal));
    // Zeroed, so the padding after the image and after the strings goes to the driver as zeros.
    SUPLDRLOAD *pLoadReq = static_cast<SUPLDRLOAD *>(RTMemTmpAllocZ(cbReq));
    if (!pLoadReq)
        return RTErrInfoSetF(pErrInfo, VERR_NO_TMP_MEMORY, "Failed to allocate %u bytes for the load request",
                             (unsigned)cbReq);

    SUPLDRRESIMPARGS ResArgs = { pszModule, pErrInfo };
    // Writes the image relocated for uBase, with imports filled in, at the start of the payload.
    // From here to the end errors travel in rc instead of returning, so that the buffer is freed
    // at the bottom.
    rc = RTLdrGetBits(hLdrMod, pLoadReq->u.In.abImage, uBase, supLoadModuleResolveImport, &ResArgs);
    if (RT_FAILURE(rc))
    {
        supR3LogRel("SUP: RTLdrGetBits failed for %s (%s). rc=%Rrc\n", pszModule, pszAbsFilename, rc);
        // The import resolver may have named the missing symbol already; that message says more
        // than this one and is kept.
        if (!supErrInfoIsSet(pErrInfo))
            RTErrInfoSet(pErrInfo, rc, "RTLdrGetBits failed");
    }

    /* Entry points. */
    uint32_t uEPType = SUPLDRLOADEP_NOTHING;
    // Index 0 holds VMMR0EntryFast or the service handler, index 1 holds VMMR0EntryEx; the request
    // is filled by these positions.
    RTLDRADDR aEPs[2] = { 0, 0 };
    const char *apszEPs[2] = { nullptr, nullptr };
    if (fIsVMMR0)
    {
        uEPType = SUPLDRLOADEP_VMMR0;
        apszEPs[0] = "VMMR0EntryFast";
        apszEPs[1] = "VMMR0EntryEx";
    }
    else if (pszSrvReqHandler)
    {
        uEPType = SUPLDRLOADEP_SERVICE;
        apszEPs[0] = pszSrvReqHandler;
    }
    // Stops at the first empty name or failure: two rounds for the VMM, one for a service, none
    // for a plain module. Passing UINT32_MAX as the ordinal asks for a lookup by name, and uBase
    // makes the results kernel addresses.
    for (unsigned i = 0; i < 2 && RT_SUCCESS(rc) && apszEPs[i]; i++)
    {
        rc = RTLdrGetSymbolEx(hLdrMod, pLoadReq->u.In.abImage, uBase, UINT32_MAX, apszEPs[i], &aEPs[i]);
        if (RT_FAILURE(rc))
        {
            supR3LogRel("SUP: Failed to get entry point '%s' for %s (%s) rc=%Rrc\n", apszEPs[i], pszModule,
                        pszAbsFilename, rc);
            RTErrInfoSetF(pErrInfo, rc, "Failed to resolve entry point '%s'", apszEPs[i]);
        }
    }
    RTLDRADDR uModuleInit = 0;
    RTLDRADDR uModuleTerm = 0;
    if (RT_SUCCESS(rc))
    {
        // Both hooks are optional: a failed lookup leaves rc alone and sends 0 for the address.
        if (RT_FAILURE(RTLdrGetSymbolEx(hLdrMod, pLoadReq->u.In.abImage, uBase, UINT32_MAX, "ModuleInit",
                                        &uModuleInit)))
            uModuleInit = 0;
        if (RT_FAILURE(RTLdrGetSymbolEx(hLdrMod, pLoadReq->u.In.abImage, uBase, UINT32_MAX, "ModuleTerm",
                                        &uModuleTerm)))
            uModuleTerm = 0;
    }

    /* Pass 2: the symbol and string tables. */
    if (RT_SUCCESS(rc))
    {
        // The tables go behind the image in the same buffer, at the offsets computed from the
        // first pass.
        SUPLDRCREATETABSARGS TabArgs;
        TabArgs.cbImage      = cbImage;
        TabArgs.paSyms       = reinterpret_cast<SUPLDRSYM *>(&pLoadReq->u.In.abImage[offSymbols]);
        TabArgs.cSymbols     = 0;
        TabArgs.cMaxSymbols  = CalcArgs.cSymbols;
        TabArgs.pszBase      = reinterpret_cast<char *>(&pLoadReq->u.In.abImage[offStrTab]);
        TabArgs.cbStrings    = 0;
        TabArgs.cbMaxStrings = CalcArgs.cbStrings;
        // Enumerates at base 0 again, since the tables store offsets; with uBase the size test
        // would drop the symbols.
        rc = RTLdrEnumSymbols(hLdrMod, 0, nullptr, 0, supLoadModuleCreateTabsCallback, &TabArgs);
        if (RT_FAILURE(rc))
        {
            supR3LogRel("SUP: RTLdrEnumSymbols failed for %s (%s) rc=%Rrc\n", pszModule, pszAbsFilename, rc);
            RTErrInfoSet(pErrInfo, rc, "RTLdrEnumSymbols #2 failed");
        }
        else
        {
            supR3AssertRelease(TabArgs.cbStrings <= CalcArgs.cbStrings, "StrTab.cbStrings <= CalcArgs.cbStrings",
                               __LINE__, __FILE__, "supLoadModule", "cbStrings=%#llx\n", TabArgs.cbStrings);
            supR3AssertRelease(TabArgs.cSymbols <= CalcArgs.cSymbols, "SymTab.cSymbols <= CalcArgs.cSymbols",
                               __LINE__, __FILE__, "supLoadModule", "cSymbols=%#llx\n", TabArgs.cSymbols);
        }
    }

    /* The load request. */
    if (RT_SUCCESS(rc))
    {
        // The back end takes the sizes to transfer from this header, so it has to be complete
        // before the request is sent.
        supR3ReqHdrInit(&pLoadReq->Hdr, SUP_IOCTL_LDR_LOAD_SIZE_IN(cbTotal), SUP_IOCTL_LDR_LOAD_SIZE_OUT,
                        SUPREQHDR_FLAGS_EXTRA_IN);
        pLoadReq->u.In.pfnModuleInit = uModuleInit;
        pLoadReq->u.In.pfnModuleTerm = uModuleTerm;
        if (uEPType == SUPLDRLOADEP_VMMR0)
        {
            pLoadReq->u.In.EP.VMMR0.pvVMMR0          = uBase;
            pLoadReq->u.In.EP.VMMR0.pvVMMR0EntryFast = aEPs[0];
            pLoadReq->u.In.EP.VMMR0.pvVMMR0EntryEx   = aEPs[1];
        }
        else if (uEPType == SUPLDRLOADEP_SERVICE)
            pLoadReq->u.In.EP.Service.pfnServiceReq = aEPs[0];
        pLoadReq->u.In.pvImageBase           = uBase;
        pLoadReq->u.In.eEPType               = uEPType;
        pLoadReq->u.In.cbImageBits           = cbImage;
        pLoadReq->u.In.offSymbols            = offSymbols;
        // The counts of the first pass are sent, because offStrTab and cbTotal were derived from
        // them.
        pLoadReq->u.In.cSymbols              = CalcArgs.cSymbols;
        pLoadReq->u.In.offStrTab             = offStrTab;
        pLoadReq->u.In.cbStrTab              = CalcArgs.cbStrings;
        pLoadReq->u.In.cbImageWithEverything = cbTotal;
        if (!supR3IsFakeMode())
        {
            // Calling the back end directly keeps two failures apart: a request that did not get
            // through is logged by itself, and the driver's own status in the header is read only
            // when it did.
            rc = supR3OsIoCtl(&g_supLibData, SUP_IOCTL_LDR_LOAD, pLoadReq);
            if (RT_FAILURE(rc))
                supR3LogRel("SUP: SUP_IOCTL_LDR_LOAD ioctl for %s (%s) failed rc=%Rrc\n", pszModule, pszAbsFilename,
                            rc);
            else
                rc = pLoadReq->Hdr.rc;
            // VERR_ALREADY_LOADED counts as success, since the image is then in the kernel anyway.
            if (RT_FAILURE(rc) && rc != VERR_ALREADY_LOADED)
            {
                supR3LogRel("SUP: Loading failed for %s (%s) rc=%Rrc\n", pszModule, pszAbsFilename, rc);
                // Terminated by force before the text is used as a string, whatever the buffer
                // holds.
                pLoadReq->u.Out.szError[sizeof(pLoadReq->u.Out.szError) - 1] = '\0';
                // The magic tells a real error text from other contents of the shared buffer, for
                // example when the request never reached the driver.
                if (pLoadReq->u.Out.uErrorMagic == SUPLDRLOAD_ERROR_MAGIC && pLoadReq->u.Out.szError[0])
                {
                    supR3LogRel("SUP: %s\n", pLoadReq->u.Out.szError);
                    RTErrInfoSet(pErrInfo, rc, pLoadReq->u.Out.szError);
                }
                else
                    RTErrInfoSet(pErrInfo, rc, "SUP_IOCTL_LDR_LOAD failed");
            }
            else
                rc = VINF_SUCCESS;
        }
    }

    if (RT_SUCCESS(rc))
    {
        supR3LogRel("SUP: Loaded %s (%s) at %#p - ModuleInit at %RTptr and ModuleTerm at %RTptr%s\n", pszModule,
                    pszAbsFilename, (void *)(uintptr_t)uBase, (RTUINTPTR)uModuleInit, (RTUINTPTR)uModuleTerm,
                    fNativeLoader ? " using the native ring-0 loader" : "");
        if (fIsVMMR0)
        {
            // Set only after the load succeeded; from now on the import resolver searches this
            // image first.
            g_uSupLibVMMR0Base = uBase;
            supR3LogRel("SUP: VMMR0EntryEx located at %RTptr and VMMR0EntryFast at %RTptr\n", (RTUINTPTR)aEPs[1],
                        (RTUINTPTR)aEPs[0]);
        }
        supR3LogRel("SUP: windbg> .reload /f %s=%#p\n", pszAbsFilename, (void *)(uintptr_t)uBase);
    }
    RTMemTmpFree(pLoadReq);
    return rc;
}


static int supLoadModule(const char *pszFilename, const char *pszModule, const char *pszSrvReqHandler,
                         PRTERRINFO pErrInfo, void **ppvImageBase)
{
    if (!RT_VALID_PTR(pszFilename) || !RT_VALID_PTR(pszModule) || !RT_VALID_PTR(ppvImageBase))
        return VERR_INVALID_PARAMETER;
    // A name as long as the field is refused too, as its terminator would not fit.
    if (std::strlen(pszModule) >= sizeof(((SUPLDROPEN *)nullptr)->u.In.szName))
        return VERR_FILENAME_TOO_LONG;
    // Sized like the request's field, so a path too long for the driver already fails in
    // RTPathAbs.
    char szAbsFilename[sizeof(((SUPLDROPEN *)nullptr)->u.In.szFilename)];
    int rc = RTPathAbs(pszFilename, szAbsFilename, sizeof(szAbsFilename));
    if (RT_FAILURE(rc))
        return rc;

    // An exact, case-sensitive match of the module name, not of the file name, decides on the
    // VMM's treatment.
    bool const fIsVMMR0 = std::strcmp(pszModule, g_szSupVMMR0Name) == 0;
    // A load request carries one kind of entry point, and the VMM's are fixed, so a service
    // handler cannot be combined with it.
    if (fIsVMMR0 && pszSrvReqHandler)
        return VERR_INTERNAL_ERROR;
    *ppvImageBase = nullptr;

    RTLDRMOD hLdrMod;
    rc = RTLdrOpen(szAbsFilename, 0, RTLDRARCH_HOST, &hLdrMod);
    if (RT_FAILURE(rc))
    {
        supR3LogRel("SUP: RTLdrOpen failed for %s (%s) %Rrc\n", pszModule, szAbsFilename, rc);
        return rc;
    }
    rc = supLoadModuleOpened(hLdrMod, szAbsFilename, pszModule, pszSrvReqHandler, fIsVMMR0, pErrInfo, ppvImageBase);
    // The handle is not needed after this, because the image bits were copied into the request.
    RTLdrClose(hLdrMod);
    return rc;
}


// Verifies the file before opening it, and a file that fails is not loaded. A failed load leaves a
// message in pErrInfo: one set deeper down is kept, otherwise a general one with the status is
// added.
RTDECL(int) SUPR3LoadModule(const char *pszFilename, const char *pszModule, void **ppvImageBase,
                            PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    int rc = SUPR3HardenedVerifyPlugIn(pszFilename, pErrInfo);
    if (RT_SUCCESS(rc))
    {
        rc = supLoadModule(pszFilename, pszModule, nullptr, pErrInfo, ppvImageBase);
        if (RT_FAILURE(rc) && !supErrInfoIsSet(pErrInfo))
            RTErrInfoSetF(pErrInfo, rc, "SUPR3LoadModule: supLoadModule returned %Rrc", rc);
    }
    return rc;
}


// Like SUPR3LoadModule, but requires the name of a request handler that the image must export. The
// caller gets no error information, so a failed verification is written to the log.
RTDECL(int) SUPR3LoadServiceModule(const char *pszFilename, const char *pszModule, const char *pszSrvReqHandler,
                                   void **ppvImageBase) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszSrvReqHandler))
        return VERR_INVALID_PARAMETER;
    int rc = SUPR3HardenedVerifyPlugIn(pszFilename, nullptr);
    if (RT_FAILURE(rc))
    {
        supR3LogRel("SUPR3LoadServiceModule: Verification of \"%s\" failed, rc=%Rrc\n", pszFilename, rc);
        return rc;
    }
    return supLoadModule(pszFilename, pszModule, pszSrvReqHandler, nullptr, ppvImageBase);
}


RTDECL(int) SUPR3LoadVMM(const char *pszFilename) RT_NOEXCEPT
{
    // The base is dropped here, since loading under the VMM's name already records it in
    // g_uSupLibVMMR0Base.
    void *pvImageBase;
    return SUPR3LoadModule(pszFilename, g_szSupVMMR0Name, &pvImageBase, nullptr);
}


RTDECL(int) SUPR3FreeModule(void *pvImageBase) RT_NOEXCEPT
{
    uint64_t const uBase = (uintptr_t)pvImageBase;
    if (supR3IsFakeMode())
    {
        // Nothing was loaded in this mode, so whichever base is passed, only the recorded VMM base
        // is reset.
        g_uSupLibVMMR0Base = 0;
        return VINF_SUCCESS;
    }
    SUPLDRFREE Req;
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_LDR_FREE_SIZE_IN, SUP_IOCTL_LDR_FREE_SIZE_OUT, 0);
    Req.In.pvImageBase = uBase;
    int rc = supR3DoIoCtl(SUP_IOCTL_LDR_FREE, &Req.Hdr);
    // Forgotten only once the driver has freed it; otherwise imports would be looked up in an
    // image that is gone. After a failed free the base stays recorded.
    if (RT_SUCCESS(rc) && uBase == g_uSupLibVMMR0Base)
        g_uSupLibVMMR0Base = 0;
    return rc;
}


RTDECL(int) SUPR3UnloadVMM(void) RT_NOEXCEPT
{
    // The recorded base is 0 when no VMM is loaded, and it is passed on as it is.
    return SUPR3FreeModule((void *)(uintptr_t)g_uSupLibVMMR0Base);
}


RTDECL(int) SUPR3GetSymbolR0(void *pvImageBase, const char *pszSymbol, void **ppvValue) RT_NOEXCEPT
{
    *ppvValue = nullptr;
    // Succeeds for any name and base with a fixed dummy address, which must not be called or read.
    if (supR3IsFakeMode())
    {
        *ppvValue = (void *)(uintptr_t)UINT64_C(0xDEADF00D);
        return VINF_SUCCESS;
    }
    SUPLDRGETSYMBOL Req;
    // Clears the whole name field, so the bytes after a short name are zeros rather than old stack
    // contents.
    std::memset(&Req, 0, sizeof(Req));
    size_t const cchSymbol = std::strlen(pszSymbol);
    // The request cannot carry a name this long, so it is reported as not found without asking the
    // driver. On failure the result stays null.
    if (cchSymbol >= sizeof(Req.u.In.szSymbol))
        return VERR_SYMBOL_NOT_FOUND;
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_LDR_GET_SYMBOL_SIZE_IN, SUP_IOCTL_LDR_GET_SYMBOL_SIZE_OUT, 0);
    Req.u.In.pvImageBase = (uintptr_t)pvImageBase;
    std::memcpy(Req.u.In.szSymbol, pszSymbol, cchSymbol + 1);
    int rc = supR3DoIoCtl(SUP_IOCTL_LDR_GET_SYMBOL, &Req.Hdr);
    if (RT_SUCCESS(rc))
        *ppvValue = (void *)(uintptr_t)Req.u.Out.pvSymbol;
    return rc;
}


RTDECL(int) SUPR3LockDownLoader(PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (supR3IsFakeMode())
        return VINF_SUCCESS;
    SUPREQHDR Req;
    supR3ReqHdrInit(&Req, SUP_IOCTL_LDR_LOCK_DOWN_SIZE_IN, SUP_IOCTL_LDR_LOCK_DOWN_SIZE_OUT, 0);
    // The request is nothing but a header. A failure to send it sets the error information; a
    // refusal by the driver comes back through the header's status below, without a message.
    int rc = supR3OsIoCtl(&g_supLibData, SUP_IOCTL_LDR_LOCK_DOWN, &Req);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "SUPR3LockDownLoader: SUP_IOCTL_LDR_LOCK_DOWN ioctl returned %Rrc", rc);
    return Req.rc;
}
