/*
 * The debug interpreter "dbghelp": the system's debug-help library reads a
 * module's debug file (PDB files included) and the symbols and source lines
 * it reports are copied into an in-memory container module, which answers
 * every later query.  The library is loaded once per process at run time,
 * from the debugging-tools folders under the program-files folders or else
 * from the system directory; its functions are looked up by name and cached.
 * Where the library does not exist every look-up fails with the module's
 * absence as last error, so try-open fails and the next interpreter is asked.
 */
#include "internal/dbgmod.h"

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/utf16.h>

#include <windows.h>

#include <cstring>


namespace
{

/** What the library's symbol and line records look like, at the offsets read here. */
constexpr size_t g_offSymInfoAddress    = 56;
constexpr size_t g_offSymInfoNameLen    = 76;
constexpr size_t g_offSymInfoName       = 84;
constexpr size_t g_offLineInfoFileName  = 546;
constexpr size_t g_offLineInfoLineNo    = 1068;
constexpr size_t g_offLineInfoAddress   = 1072;

/** Symbols with names this long or longer are not taken. */
constexpr uint32_t g_cchDbgHelpMaxName  = 472;
/** Where an image without a segment at RVA 0 (or linked at 0) is loaded into the library. */
constexpr uint64_t g_uDbgHelpDefaultBase = UINT64_C(0x4000000);
/** The library's option that makes it load line information. */
constexpr DWORD    g_fDbgHelpOptLoadLines = 0x10;

typedef BOOL (CALLBACK *PFNDBGHELPENUMSYMS)(void *pSymInfo, ULONG cbSymbol, void *pvUser);
typedef BOOL (CALLBACK *PFNDBGHELPENUMLINES)(void *pLineInfo, void *pvUser);

typedef BOOL    (WINAPI *PFNSYMINITIALIZE)(HANDLE hProcess, const char *pszSearchPath, BOOL fInvadeProcess);
typedef DWORD   (WINAPI *PFNSYMGETOPTIONS)(void);
typedef DWORD   (WINAPI *PFNSYMSETOPTIONS)(DWORD fOptions);
typedef DWORD64 (WINAPI *PFNSYMLOADMODULEEXW)(HANDLE hProcess, HANDLE hFile, PCWSTR pwszImageName, PCWSTR pwszModuleName,
                                              DWORD64 uBaseOfDll, DWORD cbDll, void *pvData, DWORD fFlags);
typedef BOOL    (WINAPI *PFNSYMENUMSYMBOLS)(HANDLE hProcess, DWORD64 uBaseOfDll, const char *pszMask,
                                            PFNDBGHELPENUMSYMS pfnCallback, void *pvUser);
typedef BOOL    (WINAPI *PFNSYMENUMLINESW)(HANDLE hProcess, DWORD64 uBase, PCWSTR pwszObj, PCWSTR pwszFile,
                                           PFNDBGHELPENUMLINES pfnCallback, void *pvUser);
typedef BOOL    (WINAPI *PFNSYMUNLOADMODULE64)(HANDLE hProcess, DWORD64 uBaseOfDll);
typedef BOOL    (WINAPI *PFNSYMCLEANUP)(HANDLE hProcess);

/** The library functions used, in the order of the cache below. */
enum DBGHELPFN
{
    kSymInitialize = 0, kSymGetOptions, kSymSetOptions, kSymLoadModuleExW, kSymEnumSymbols, kSymEnumLinesW,
    kSymUnloadModule64, kSymCleanup, kDbgHelpFnCount
};
const char * const g_apszDbgHelpFns[kDbgHelpFnCount] =
{
    "SymInitialize", "SymGetOptions", "SymSetOptions", "SymLoadModuleExW", "SymEnumSymbols", "SymEnumLinesW",
    "SymUnloadModule64", "SymCleanup"
};

/** The loaded library (NIL when loading failed), decided once. */
RTONCE              g_DbgHelpOnce = RTONCE_INITIALIZER;
RTLDRMOD            g_hDbgHelpLdrMod = NIL_RTLDRMOD;
/** The cached entry points. */
void               *g_apvDbgHelpFns[kDbgHelpFnCount];
/** Context handles handed to the library, one per try-open. */
uint32_t volatile   g_uDbgHelpContext = UINT32_C(0x3940000);

/** Loads the library: the debugging tools' copies first, the system's copy last. */
DECLCALLBACK(int) rtDbgModDbgHelpLoadOnce(void *pvUser)
{
    RT_NOREF(pvUser);
    static struct { const char *pszVar; const char *pszSubPath; } const s_aCandidates[] =
    {
        { "ProgramFiles(x86)", "Windows Kits\\8.1\\Debuggers\\x64\\dbghelp.dll" },
        { "ProgramFiles(x86)", "Windows Kits\\8.0\\Debuggers\\x64\\dbghelp.dll" },
        { "ProgramFiles",      "Debugging Tools for Windows (x64)\\dbghelp.dll" },
    };
    for (auto const &rCandidate : s_aCandidates)
    {
        char szPath[4100];
        if (   RT_SUCCESS(RTEnvGetEx(RTENV_DEFAULT, rCandidate.pszVar, szPath, sizeof(szPath), NULL))
            && RT_SUCCESS(RTPathAppend(szPath, sizeof(szPath), rCandidate.pszSubPath))
            && RT_SUCCESS(RTLdrLoad(szPath, &g_hDbgHelpLdrMod)))
            return VINF_SUCCESS;
        g_hDbgHelpLdrMod = NIL_RTLDRMOD;
    }
    if (RT_FAILURE(RTLdrLoadSystem("dbghelp.dll", true /*fNoUnload*/, &g_hDbgHelpLdrMod)))
        g_hDbgHelpLdrMod = NIL_RTLDRMOD;
    return VINF_SUCCESS;
}

/**
 * A library function's entry point, or NULL with the thread's last error
 * saying why (the library or the function is not there).
 */
void *rtDbgModDbgHelpFn(DBGHELPFN enmFn)
{
    void *pv = __atomic_load_n(&g_apvDbgHelpFns[enmFn], __ATOMIC_ACQUIRE);
    if (pv)
        return pv;
    RTOnce(&g_DbgHelpOnce, rtDbgModDbgHelpLoadOnce, NULL);
    if (g_hDbgHelpLdrMod == NIL_RTLDRMOD)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    if (RT_FAILURE(RTLdrGetSymbol(g_hDbgHelpLdrMod, g_apszDbgHelpFns[enmFn], &pv)) || !pv)
    {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    __atomic_store_n(&g_apvDbgHelpFns[enmFn], pv, __ATOMIC_RELEASE);
    return pv;
}

/** The thread's last Windows error as a status. */
int rtDbgModDbgHelpLastError(void)
{
    return RTErrConvertFromWin32(GetLastError());
}

/** The state of one try-open shared with the callbacks. */
struct DBGHELPOPEN
{
    RTDBGMOD    hCnt;
    uint64_t    uLoadBase;
    uint64_t    uModBase;
    /** The last file name the line enumeration gave, in both encodings. */
    PRTUTF16    pwszFile;
    size_t      cwcFileAlloc;
    char       *pszFile;
};

DECLCALLBACK(int) rtDbgModDbgHelpSegmentCallback(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    RT_NOREF(hLdrMod);
    DBGHELPOPEN *pThis = (DBGHELPOPEN *)pvUser;
    if (pSeg->RVA == 0)
        pThis->uLoadBase = pSeg->LinkAddress;
    return RTDbgModSegmentAdd(pThis->hCnt, pSeg->RVA, rtDbgModImageSegmentRoom(pSeg), pSeg->pszName, 0, NULL);
}

BOOL CALLBACK rtDbgModDbgHelpSymbolCallback(void *pvSymInfo, ULONG cbSymbol, void *pvUser)
{
    DBGHELPOPEN   *pThis = (DBGHELPOPEN *)pvUser;
    uint8_t const *pbRec = (uint8_t const *)pvSymInfo;
    uint64_t uAddress;
    uint32_t cchName;
    std::memcpy(&uAddress, pbRec + g_offSymInfoAddress, sizeof(uAddress));
    std::memcpy(&cchName, pbRec + g_offSymInfoNameLen, sizeof(cchName));
    if (uAddress >= pThis->uModBase && cchName < g_cchDbgHelpMaxName)
    {
        char szName[g_cchDbgHelpMaxName];
        std::memcpy(szName, pbRec + g_offSymInfoName, cchName);
        szName[cchName] = '\0';
        RTDbgModSymbolAdd(pThis->hCnt, szName, RTDBGSEGIDX_RVA, uAddress - pThis->uModBase, cbSymbol, 0, NULL);
    }
    return TRUE;
}

BOOL CALLBACK rtDbgModDbgHelpLineCallback(void *pvLineInfo, void *pvUser)
{
    DBGHELPOPEN   *pThis = (DBGHELPOPEN *)pvUser;
    uint8_t const *pbRec = (uint8_t const *)pvLineInfo;
    uint64_t uAddress;
    uint32_t uLineNo;
    std::memcpy(&uAddress, pbRec + g_offLineInfoAddress, sizeof(uAddress));
    std::memcpy(&uLineNo, pbRec + g_offLineInfoLineNo, sizeof(uLineNo));
    if (uAddress < pThis->uModBase)
        return TRUE;

    /* The file name is a fixed array of 261 UTF-16 units in the record. */
    RTUTF16 wszFile[261];
    std::memcpy(wszFile, pbRec + g_offLineInfoFileName, sizeof(wszFile));
    wszFile[RT_ELEMENTS(wszFile) - 1] = 0;
    if (!pThis->pwszFile || RTUtf16Cmp(pThis->pwszFile, wszFile) != 0)
    {
        size_t const cwc = RTUtf16Len(wszFile) + 1;
        if (cwc > pThis->cwcFileAlloc)
        {
            PRTUTF16 pwszNew = (PRTUTF16)RTMemRealloc(pThis->pwszFile, cwc * sizeof(RTUTF16));
            if (!pwszNew)
            {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            pThis->pwszFile     = pwszNew;
            pThis->cwcFileAlloc = cwc;
        }
        std::memcpy(pThis->pwszFile, wszFile, cwc * sizeof(RTUTF16));
        RTStrFree(pThis->pszFile);
        pThis->pszFile = NULL;
        if (RT_FAILURE(RTUtf16ToUtf8Tag(pThis->pwszFile, &pThis->pszFile, "dbgmoddbghelp.cpp")))
        {
            pThis->pszFile = NULL;
            pThis->pwszFile[0] = 0xffff;    /* never equal to a name: the next line converts again */
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    RTDbgModLineAdd(pThis->hCnt, pThis->pszFile, uLineNo, RTDBGSEGIDX_RVA, uAddress - pThis->uModBase, NULL);
    return TRUE;
}


/*
 * The operation table: everything but try-open, close and the image size goes to the container.
 */

/** The private data is the container's module handle itself. */
DECLCALLBACK(RTDBGMOD) rtDbgModDbgHelpCnt(PRTDBGMODINT pMod)
{
    return (RTDBGMOD)pMod->pvDbgPriv;
}
typedef RTDBGMODFWD<rtDbgModDbgHelpCnt> FWD;

DECLCALLBACK(int) rtDbgModDbgHelp_Close(PRTDBGMODINT pMod)
{
    RTDbgModRelease(rtDbgModDbgHelpCnt(pMod));
    pMod->pvDbgPriv = NULL;
    return VINF_SUCCESS;
}

DECLCALLBACK(uint64_t) rtDbgModDbgHelp_ImageSize(PRTDBGMODINT pMod)
{
    uint64_t const cbCnt = RTDbgModImageSize(rtDbgModDbgHelpCnt(pMod));
    uint64_t const cbImg = pMod->pImgVt ? pMod->pImgVt->pfnImageSize(pMod) : 0;
    return RT_MAX(cbCnt, cbImg);
}

/** Copies the symbols and lines of the module's debug file, as the library reads them, into a container. */
DECLCALLBACK(int) rtDbgModDbgHelp_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    RT_NOREF(enmArch);
    if (!pMod->pszDbgFile || !pMod->pImgVt)
        return VERR_DBG_NO_MATCHING_INTERPRETER;

    DBGHELPOPEN State;
    std::memset(&State, 0, sizeof(State));
    int rc = RTDbgModCreate(&State.hCnt, pMod->pszName, 0, 0);
    if (RT_FAILURE(rc))
        return rc;

    rc = pMod->pImgVt->pfnEnumSegments(pMod, rtDbgModDbgHelpSegmentCallback, &State);
    if (RT_FAILURE(rc))
    {
        RTDbgModRelease(State.hCnt);
        return rc;
    }
    if (State.uLoadBase == 0)
        State.uLoadBase = g_uDbgHelpDefaultBase;
    RTLDRADDR const cbImage = pMod->pImgVt->pfnImageSize(pMod);

    uint32_t uContext = __atomic_add_fetch(&g_uDbgHelpContext, 1, __ATOMIC_RELAXED);
    while (uContext == 0)
        uContext = __atomic_add_fetch(&g_uDbgHelpContext, 1, __ATOMIC_RELAXED);
    HANDLE const hContext = (HANDLE)(uintptr_t)uContext;

    PFNSYMINITIALIZE pfnSymInitialize = (PFNSYMINITIALIZE)rtDbgModDbgHelpFn(kSymInitialize);
    if (!pfnSymInitialize || !pfnSymInitialize(hContext, NULL, FALSE))
    {
        rc = rtDbgModDbgHelpLastError();
        RTDbgModRelease(State.hCnt);
        return rc;
    }

    PFNSYMGETOPTIONS pfnSymGetOptions = (PFNSYMGETOPTIONS)rtDbgModDbgHelpFn(kSymGetOptions);
    DWORD const fOptions = pfnSymGetOptions ? pfnSymGetOptions() : 0;
    PFNSYMSETOPTIONS pfnSymSetOptions = (PFNSYMSETOPTIONS)rtDbgModDbgHelpFn(kSymSetOptions);
    if (pfnSymSetOptions)
        pfnSymSetOptions(fOptions | g_fDbgHelpOptLoadLines);

    bool     fHandedOver = false;
    PRTUTF16 pwszDbgFile = NULL;
    rc = RTStrToUtf16Tag(pMod->pszDbgFile, &pwszDbgFile, "dbgmoddbghelp.cpp");
    if (RT_SUCCESS(rc))
    {
        PFNSYMLOADMODULEEXW pfnSymLoadModuleExW = (PFNSYMLOADMODULEEXW)rtDbgModDbgHelpFn(kSymLoadModuleExW);
        State.uModBase = pfnSymLoadModuleExW
                       ? pfnSymLoadModuleExW(hContext, NULL, (PCWSTR)pwszDbgFile, NULL, State.uLoadBase,
                                             (DWORD)cbImage, NULL, 0)
                       : 0;
        if (State.uModBase != 0)
        {
            PFNSYMENUMSYMBOLS pfnSymEnumSymbols = (PFNSYMENUMSYMBOLS)rtDbgModDbgHelpFn(kSymEnumSymbols);
            if (   pfnSymEnumSymbols
                && pfnSymEnumSymbols(hContext, State.uModBase, NULL, rtDbgModDbgHelpSymbolCallback, &State))
            {
                PFNSYMENUMLINESW pfnSymEnumLinesW = (PFNSYMENUMLINESW)rtDbgModDbgHelpFn(kSymEnumLinesW);
                if (   !pfnSymEnumLinesW
                    || !pfnSymEnumLinesW(hContext, State.uModBase, NULL, NULL, rtDbgModDbgHelpLineCallback, &State))
                {
                    rc = rtDbgModDbgHelpLastError();
                    if (rc == VERR_NOT_SUPPORTED)   /* a debug file without line information */
                        rc = VINF_SUCCESS;
                }
                if (RT_SUCCESS(rc))
                {
                    pMod->pvDbgPriv = State.hCnt;
                    fHandedOver = true;
                }
            }
            else
                rc = rtDbgModDbgHelpLastError();

            PFNSYMUNLOADMODULE64 pfnSymUnloadModule64 = (PFNSYMUNLOADMODULE64)rtDbgModDbgHelpFn(kSymUnloadModule64);
            if (pfnSymUnloadModule64)
                pfnSymUnloadModule64(hContext, State.uModBase);
        }
        else
            rc = rtDbgModDbgHelpLastError();
        RTUtf16Free(pwszDbgFile);
    }

    PFNSYMCLEANUP pfnSymCleanup = (PFNSYMCLEANUP)rtDbgModDbgHelpFn(kSymCleanup);
    if (pfnSymCleanup)
        pfnSymCleanup(hContext);
    RTMemFree(State.pwszFile);
    RTStrFree(State.pszFile);
    if (!fHandedOver)
        RTDbgModRelease(State.hCnt);
    return rc;
}

} /* anonymous namespace */


/** The "dbghelp" debug interpreter. */
extern const RTDBGMODDBGOPS g_rtDbgModVtDbgDbgHelp =
{
    /*.u32Magic = */            RTDBGMODDBGOPS_MAGIC,
    /*.fSupports = */           RT_DBGTYPE_CODEVIEW,
    /*.pszName = */             "dbghelp",
    /*.pfnTryOpen = */          rtDbgModDbgHelp_TryOpen,
    /*.pfnClose = */            rtDbgModDbgHelp_Close,
    /*.pfnRvaToSegOff = */      FWD::RvaToSegOff,
    /*.pfnImageSize = */        rtDbgModDbgHelp_ImageSize,
    /*.pfnSegmentAdd = */       FWD::SegmentAdd,
    /*.pfnSegmentCount = */     FWD::SegmentCount,
    /*.pfnSegmentByIndex = */   FWD::SegmentByIndex,
    /*.pfnSymbolAdd = */        FWD::SymbolAdd,
    /*.pfnSymbolCount = */      FWD::SymbolCount,
    /*.pfnSymbolByOrdinal = */  FWD::SymbolByOrdinal,
    /*.pfnSymbolByName = */     FWD::SymbolByName,
    /*.pfnSymbolByAddr = */     FWD::SymbolByAddr,
    /*.pfnLineAdd = */          FWD::LineAdd,
    /*.pfnLineCount = */        FWD::LineCount,
    /*.pfnLineByOrdinal = */    FWD::LineByOrdinal,
    /*.pfnLineByAddr = */       FWD::LineByAddr,
    /*.u32EndMagic = */         RTDBGMODDBGOPS_MAGIC
};


/** Forgets the loaded library and the cached entry points so the next look-up loads again (tests only). */
DECLHIDDEN(void) rtDbgModDbgHelpResetForTests(void) RT_NOEXCEPT
{
    for (auto &rpv : g_apvDbgHelpFns)
        __atomic_store_n(&rpv, (void *)NULL, __ATOMIC_RELEASE);
    if (g_hDbgHelpLdrMod != NIL_RTLDRMOD)
        RTLdrClose(g_hDbgHelpLdrMod);
    g_hDbgHelpLdrMod = NIL_RTLDRMOD;
    RTOnceReset(&g_DbgHelpOnce);
}
