/*
 * Native modules on Windows: DLLs loaded by the system loader behind an
 * RTLDRMOD.  Loading by absolute path (".DLL" added to a name without
 * suffix, restricted dependency search on request), from the system
 * directory (with side-by-side redirection when ntdll offers it), from the
 * application's directory, single system symbols, and the native operation
 * table (GetProcAddress, FreeLibrary).
 */
#include "internal/ldr.h"
#include "internal/initterm-win.h"

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/file.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/pathexec.h>
#include <nelk/string.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>
#include <nelk/nt/ntfile.h>

#include <stdlib.h>
#include <string.h>

/** Longest DLL name (in bytes) that the system and application loaders take. */
#define RTLDRNT_MAX_NAME        3075

/** ntdll's side-by-side redirection function. */
typedef NTSTATUS (NTAPI *PFNRTLDOSAPPLYFILEISOLATIONREDIRECTION_USTR)(ULONG fFlags, PCUNICODE_STRING pOrgName,
                                                                       PCUNICODE_STRING pDefaultSuffix,
                                                                       PUNICODE_STRING pStaticString,
                                                                       PUNICODE_STRING pDynamicString,
                                                                       PUNICODE_STRING *ppResultString,
                                                                       PULONG pfNewFlags, PSIZE_T pcbFilename,
                                                                       PSIZE_T pcbNeeded);
/** Frees the dynamic result string of the redirection function. */
typedef void (NTAPI *PFNRTLFREEUNICODESTRING)(PUNICODE_STRING pString);

/** The redirection function, when ntdll has it; looked up once. */
static PFNRTLDOSAPPLYFILEISOLATIONREDIRECTION_USTR volatile g_pfnRtlDosApplyFileIsolationRedirection_Ustr = NULL;
// A NULL pointer means ntdll has no such export or was not recorded; rtldrNativeLoadSystem tests
// both pointers before it calls through them.
static PFNRTLFREEUNICODESTRING volatile                     g_pfnRtlFreeUnicodeString = NULL;
// Set once the lookup has been tried, not once it has succeeded, so a failed lookup is not
// repeated.
static bool volatile                                        g_fRedirectionLookedUp = false;
/** Whether LoadLibraryExW takes the restricted search flags: 0 unknown, 1 yes, -1 no. */
static int8_t volatile                                      g_iLoadLibraryRestrictedSearch = 0;

/** The restricted search flags of RTLDRLOAD_SAFE_SEARCH. */
#define RTLDRNT_SAFE_SEARCH_FLAGS \
    (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR)


/** Stops the process when start-up has not recorded kernel32 (the loader would run unconfigured). */
static void rtldrNativeAssertConfigured(const char *pszFormat, const char *pszFilename, unsigned uLine,
                                        const char *pszFunction)
{
    // rtR3WinInitFirst records kernel32 as its first step, so a NULL handle means that start-up
    // has not reached that step. Callers need no result to test, because this function returns
    // only when the handle is there.
    if (g_hModKernel32)
        return;
    RTAssertMsg1("g_hModKernel32 != NULL", uLine, __FILE__, pszFunction);
    RTAssertMsg2(pszFormat, pszFilename);
    abort();
}


/*
 * The native operation table.
 */

static DECLCALLBACK(int) rtldrNativeClose(PRTLDRMODINTERNAL pMod)
{
    // RTLdrLoadEx hands out the address of the Core member, so this cast needs Core to stay the
    // first member of the native record.
    PRTLDRMODNATIVE pModNative = (PRTLDRMODNATIVE)pMod;
    // With RTLDRLOAD_KEEP_LOADED the reference on the DLL is deliberately left in place, so
    // addresses taken from it stay usable after the close. When FreeLibrary fails, hNative keeps
    // its value.
    if (!(pModNative->fFlags & RTLDRLOAD_KEEP_LOADED) && !FreeLibrary((HMODULE)pModNative->hNative))
        return RTErrConvertFromWin32(GetLastError());
    // All bits set is the "no handle" value: RTLdrLoadEx starts with it and RTLdrGetNativeHandle
    // returns it for a module that is not native.
    pModNative->hNative = ~(uintptr_t)0;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtldrNativeGetSymbol(PRTLDRMODINTERNAL pMod, const char *pszSymbol, void **ppvValue)
{
    PRTLDRMODNATIVE pModNative = (PRTLDRMODNATIVE)pMod;
    // On failure the caller's variable is set to NULL as well, so it does not keep an old address.
    FARPROC pfn = GetProcAddress((HMODULE)pModNative->hNative, pszSymbol);
    *ppvValue = (void *)pfn;
    if (!pfn)
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtldrNativeDone(PRTLDRMODINTERNAL pMod)
{
    (void)pMod;
    // A native module has no state beyond the record and the system handle, and the close
    // operation has already dealt with that handle.
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtldrNativeEnumSymbols(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits,
                                                RTLDRADDR BaseAddress, PFNRTLDRENUMSYMS pfnCallback, void *pvUser)
{
    (void)pMod; (void)fFlags; (void)pvBits; (void)BaseAddress; (void)pfnCallback; (void)pvUser;
    return VERR_NOT_SUPPORTED;
}

// The initialiser is positional: the order of the functions and the number of NULL entries must
// match RTLDROPS, or the end marker lands in the wrong member. The table's address also identifies
// native modules, as RTLdrGetNativeHandle compares pOps with it.
const RTLDROPS g_rtldrNativeOps =
{
    "native",
    rtldrNativeClose,
    rtldrNativeGetSymbol,
    rtldrNativeDone,
    rtldrNativeEnumSymbols,
    /* GetImageSize ... HashImage: */
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    RTLDROPS_END_MARKER
};


/*
 * Loading.
 */

DECLHIDDEN(int) rtldrNativeLoad(const char *pszFilename, uintptr_t *phHandle, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // Bit 0 passes the range check in RTLdrLoadEx but is refused here. A call with flags 1
    // therefore gets as far as allocating a record, fails with VERR_INVALID_FLAGS and has the
    // record freed again.
    if (fFlags & 0x1)
        return VERR_INVALID_FLAGS;
    // Without a root the system loader would pick the directory by its own search order, so a
    // relative name is logged and refused. pErrInfo is not filled in on this path.
    if (!RTPathStartsWithRoot(pszFilename))
    {
        RTLogRelPrintf("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, __func__, "RTPathStartsWithRoot(pszFilename)");
        RTLogRelPrintf("pszFilename='%s'\n", pszFilename);
        return VERR_INTERNAL_ERROR_2;
    }
    rtldrNativeAssertConfigured("rtldrNativeLoad(%s,,) is called before NELK has configured the windows loader!\n",
                                pszFilename, __LINE__, __func__);

    /* UTF-16, with ".DLL" added to a name without suffix. */
    size_t const cwcExtra = RTPathHasSuffix(pszFilename) ? 0 : 5;
    // Counts UTF-16 units without the terminator. For "C:\foo" it is 6, so the buffer requested
    // below has 6 + 1 + 5 = 12 units; the suffix and its terminator then occupy indexes 6 to 10.
    size_t cwcNative = 0;
    int rc = RTStrCalcUtf16LenEx(pszFilename, RTSTR_MAX, &cwcNative);
    PRTUTF16 pwszNative = NULL;
    if (RT_SUCCESS(rc))
        rc = RTStrToUtf16ExTag(pszFilename, RTSTR_MAX, &pwszNative, cwcNative + 1 + cwcExtra, NULL, RTSTR_TAG);
    if (RT_FAILURE(rc))
    {
        RTErrInfoSet(pErrInfo, rc, "Error converting UTF-8 to UTF-16 string.");
        return rc;
    }
    // The copy starts on the old terminator and brings its own. A name that already has a suffix
    // got no extra room, so it must not come through here.
    if (cwcExtra)
    {
        static const RTUTF16 s_wszSuffix[] = { '.', 'D', 'L', 'L', '\0' };
        memcpy(&pwszNative[cwcNative], s_wszSuffix, sizeof(s_wszSuffix));
    }
    // LoadLibraryExW expects backslashes in a path, while callers may pass either kind of slash.
    for (PRTUTF16 pwc = pwszNative; *pwc; pwc++)
        if (*pwc == '/')
            *pwc = '\\';

    HMODULE hMod;
    /* The answer stands alone (nothing else is published with it), so relaxed accesses do;
       concurrent first loads may both find it out and store the same value. */
    int8_t const iRestrictedSearch = __atomic_load_n(&g_iLoadLibraryRestrictedSearch, __ATOMIC_RELAXED);
    // Both "unknown" and "yes" try the restricted flags. After a "no", a request for the
    // restricted search is served by the plain load in the else branch.
    if ((fFlags & RTLDRLOAD_SAFE_SEARCH) && iRestrictedSearch >= 0)
    {
        hMod = LoadLibraryExW((LPCWSTR)pwszNative, NULL, RTLDRNT_SAFE_SEARCH_FLAGS);
        // Only the first attempt decides the answer. ERROR_INVALID_PARAMETER means the flags
        // themselves were rejected, so the load is repeated without them. Other outcomes,
        // including a DLL that cannot be found, show that the flags were understood and store 1.
        // Once 1 is stored, an invalid-parameter error is reported like other failures.
        if (iRestrictedSearch == 0)
        {
            if (!hMod && GetLastError() == ERROR_INVALID_PARAMETER)
            {
                __atomic_store_n(&g_iLoadLibraryRestrictedSearch, (int8_t)-1, __ATOMIC_RELAXED);
                hMod = LoadLibraryExW((LPCWSTR)pwszNative, NULL, 0);
            }
            else
                __atomic_store_n(&g_iLoadLibraryRestrictedSearch, (int8_t)1, __ATOMIC_RELAXED);
        }
    }
    else
        hMod = LoadLibraryExW((LPCWSTR)pwszNative, NULL, 0);

    if (hMod)
    {
        *phHandle = (uintptr_t)hMod;
        rc = VINF_SUCCESS;
    }
    else
    {
        // Fetched before anything else is called, since later calls may overwrite the thread's
        // last error.
        DWORD const dwErr = GetLastError();
        rc = RTErrConvertFromWin32(dwErr);
        RTErrInfoSetF(pErrInfo, rc, "GetLastError=%u", (unsigned)dwErr);
    }
    RTUtf16Free(pwszNative);
    return rc;
}


// The record is allocated and filled first, then the DLL is loaded straight into its hNative
// member, and the caller's handle is set last. If the pointer or flag checks fail, *phLdrMod is
// left untouched; later failures set it to NIL_RTLDRMOD.
RTDECL(int) RTLdrLoadEx(const char *pszFilename, PRTLDRMOD phLdrMod, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (pErrInfo)
    {
        // Clears what an earlier call may have left, so a caller reusing the structure does not
        // read an old message. The other flags and the message buffer stay as the caller set them.
        pErrInfo->fFlags &= ~RTERRINFO_FLAGS_SET;
        pErrInfo->rc = VINF_SUCCESS;
        if (pErrInfo->cbMsg && pErrInfo->pszMsg)
            pErrInfo->pszMsg[0] = '\0';
    }
    if (!RT_VALID_PTR(pszFilename) || !RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_POINTER;
    // Only the three low bits may be set; for example 6 passes and 8 is refused.
    if (fFlags > 7)
        return VERR_INVALID_PARAMETER;

    PRTLDRMODNATIVE pMod = (PRTLDRMODNATIVE)RTMemAllocZ(sizeof(*pMod));
    if (!pMod)
    {
        RTErrInfoSetF(pErrInfo, VERR_NO_MEMORY, "Failed to allocate %zu bytes for the module handle", sizeof(*pMod));
        *phLdrMod = NIL_RTLDRMOD;
        return VERR_NO_MEMORY;
    }
    pMod->Core.u32Magic  = RTLDRMOD_MAGIC;
    pMod->Core.eState    = RTLDRSTATE_LOADED;
    pMod->Core.pOps      = &g_rtldrNativeOps;
    pMod->Core.pReader   = NULL;
    // Format, type, endianness and architecture are constants here; nothing is read from the DLL
    // to determine them.
    pMod->Core.enmFormat = RTLDRFMT_NATIVE;
    pMod->Core.enmType   = RTLDRTYPE_EXECUTABLE_RELOCATABLE;
    pMod->Core.enmEndian = RTLDRENDIAN_LITTLE;
    pMod->Core.enmArch   = RTLDRARCH_AMD64;
    // rtldrNativeLoad writes the handle only on success, so until then the record holds the "no
    // handle" value rather than the zero from the allocation.
    pMod->hNative        = ~(uintptr_t)0;
    pMod->fFlags         = fFlags;

    int rc = rtldrNativeLoad(pszFilename, &pMod->hNative, fFlags, pErrInfo);
    if (RT_SUCCESS(rc))
    {
        *phLdrMod = &pMod->Core;
        return rc;
    }
    // A failed load leaves no DLL reference behind, so freeing the record is enough.
    RTMemFree(pMod);
    *phLdrMod = NIL_RTLDRMOD;
    return rc;
}


RTDECL(int) RTLdrLoad(const char *pszFilename, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    return RTLdrLoadEx(pszFilename, phLdrMod, 0, NULL);
}


/** Counts the separators the system directory and a path agree on after the first position (see below). */
static unsigned rtldrNativeCountSysDirMatch(PCRTUTF16 pwszSysDir, PCRTUTF16 pwszPath)
{
    // With "C:\Windows\System32" and "C:\Windows\WinSxS\x.dll", the separators after "C:" and
    // "Windows" count, then 's' differs from 'w' and the result is 2. A path on another drive
    // differs at its first letter and gives 0.
    unsigned cSeps = 0;
    size_t iDir = 0, iPath = 0;
    while (pwszPath[iPath])
    {
        RTUTF16 wcDir = pwszSysDir[iDir];
        RTUTF16 wcPath = pwszPath[iPath];
        bool const fDirSep = wcDir == '\\' || wcDir == '/';
        bool const fPathSep = wcPath == '\\' || wcPath == '/';
        if (fDirSep || fPathSep)
        {
            /* A run of separators in one against a run in the other. */
            if (!fDirSep || !fPathSep)
                break;
            // A separator at the very start is skipped but not counted, as it says nothing about a
            // shared directory.
            if (iPath > 0)
                cSeps++;
            // Whole runs are skipped on both sides, so "C:\\Windows" still lines up with
            // "C:\Windows". The terminator ends a run.
            while (pwszSysDir[iDir] == '\\' || pwszSysDir[iDir] == '/')
                iDir++;
            while (pwszPath[iPath] == '\\' || pwszPath[iPath] == '/')
                iPath++;
            continue;
        }
        // Case is folded for ASCII letters only; other characters must be identical to match.
        if (wcDir < 0x80 && wcPath < 0x80)
        {
            if (wcDir >= 'A' && wcDir <= 'Z')
                wcDir = (RTUTF16)(wcDir + 0x20);
            if (wcPath >= 'A' && wcPath <= 'Z')
                wcPath = (RTUTF16)(wcPath + 0x20);
        }
        // The end of the system directory also stops the walk, so iDir cannot pass its terminator.
        // If the path goes on with a separator at that point, the mismatch test above has already
        // stopped without counting it.
        if (wcDir != wcPath || !wcDir)
            break;
        iDir++;
        iPath++;
    }
    return cSeps;
}


// Builds a full path in szPath and gives it to RTLdrLoadEx. The redirected path is preferred; if
// redirection is absent, fails or points elsewhere, the path is the system directory plus name
// plus pszExt. Early failures do not write *phLdrMod, so callers must preset it or ignore it on
// error.
DECLHIDDEN(int) rtldrNativeLoadSystem(const char *pszFilename, const char *pszExt, uint32_t fFlags,
                                      PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    rtldrNativeAssertConfigured("rtldrNativeLoadSystem(%s,,) is called before NELK has configured the windows loader!\n",
                                pszFilename, __LINE__, __func__);

    /* Concurrent first calls look the functions up twice and store the same values; the flag is
       published last, so a thread that sees it set also sees both pointers. */
    if (!__atomic_load_n(&g_fRedirectionLookedUp, __ATOMIC_ACQUIRE))
    {
        // rtR3WinInitFirst can fail after recording kernel32 but before ntdll. In that case the
        // pointers stay NULL and the system directory is used.
        if (g_hModNtDll)
        {
            __atomic_store_n(&g_pfnRtlDosApplyFileIsolationRedirection_Ustr,
                             (PFNRTLDOSAPPLYFILEISOLATIONREDIRECTION_USTR)(void *)
                             GetProcAddress(g_hModNtDll, "RtlDosApplyFileIsolationRedirection_Ustr"), __ATOMIC_RELAXED);
            __atomic_store_n(&g_pfnRtlFreeUnicodeString,
                             (PFNRTLFREEUNICODESTRING)(void *)GetProcAddress(g_hModNtDll, "RtlFreeUnicodeString"),
                             __ATOMIC_RELAXED);
        }
        __atomic_store_n(&g_fRedirectionLookedUp, true, __ATOMIC_RELEASE);
    }

    RTUTF16 wszSysDir[MAX_PATH];
    UINT const cwcSysDir = GetSystemDirectoryW((LPWSTR)wszSysDir, MAX_PATH);
    // On success GetSystemDirectoryW returns the length without the terminator, and for a buffer
    // that is too small the size it needs. A result of MAX_PATH or more therefore means nothing
    // usable was stored.
    if (cwcSysDir >= MAX_PATH)
        return VERR_FILENAME_TOO_LONG;
    if (cwcSysDir == 0)
        return RTErrConvertFromWin32(GetLastError());

    char szPath[RTPATH_MAX];
    bool fHavePath = false;
    PFNRTLDOSAPPLYFILEISOLATIONREDIRECTION_USTR const pfnRedirect
        = __atomic_load_n(&g_pfnRtlDosApplyFileIsolationRedirection_Ustr, __ATOMIC_RELAXED);
    if (pfnRedirect)
    {
        /* Ask side-by-side where the DLL really is. */
        RTUTF16 wszName[MAX_PATH];
        PRTUTF16 pwszName = wszName;
        size_t cwcName = 0;
        // A name that does not fit in MAX_PATH units is not an error here; it merely skips
        // redirection. The limit also keeps the byte lengths below within a USHORT.
        if (RT_SUCCESS(RTStrToUtf16Ex(pszFilename, RTSTR_MAX, &pwszName, RT_ELEMENTS(wszName), &cwcName)))
        {
            static RTUTF16 s_wszDefSuffix[] = { '.', 'D', 'L', 'L', '\0' };
            /* 518 bytes for the answer, on this thread's stack: concurrent loads must not share it. */
            RTUTF16 awcStatic[259];
            // UNICODE_STRING lengths are in bytes and leave out the terminator: "comctl32.dll" has
            // 12 units, which gives 24.
            UNICODE_STRING OrgName = { (USHORT)(cwcName * sizeof(RTUTF16)), (USHORT)(cwcName * sizeof(RTUTF16)),
                                       (PWSTR)wszName };
            // ".DLL" takes 8 bytes, or 10 with its terminator.
            UNICODE_STRING DefSuffix = { 8, 10, (PWSTR)s_wszDefSuffix };
            UNICODE_STRING StaticString = { 0, (USHORT)sizeof(awcStatic), (PWSTR)awcStatic };
            // Starts empty so that a non-NULL Buffer after the call shows that ntdll allocated the
            // answer and that it must be freed.
            UNICODE_STRING DynamicString = { 0, 0, NULL };
            PUNICODE_STRING pResult = NULL;
            NTSTATUS rcNt = pfnRedirect(1, &OrgName, &DefSuffix, &StaticString, &DynamicString, &pResult,
                                        NULL, NULL, NULL);
            // pResult refers to whichever of the two strings received the answer, so its buffer is
            // valid only until DynamicString is freed.
            if (rcNt >= 0 && pResult && pResult->Buffer)
            {
                // Length is in bytes and the text need not be terminated, hence the copy with one
                // unit more for the terminator the helper and the conversion rely on.
                size_t const cwcResult = pResult->Length / sizeof(RTUTF16);
                PRTUTF16 pwszResult = (PRTUTF16)RTMemTmpAlloc((cwcResult + 1) * sizeof(RTUTF16));
                if (pwszResult)
                {
                    memcpy(pwszResult, pResult->Buffer, cwcResult * sizeof(RTUTF16));
                    pwszResult[cwcResult] = '\0';
                    /* Under the Windows directory when it agrees with the system directory on two separators. */
                    if (rtldrNativeCountSysDirMatch(wszSysDir, pwszResult) >= 2)
                    {
                        // If the conversion fails, fHavePath stays false and the fallback below
                        // writes szPath afresh.
                        char *pszPath = szPath;
                        fHavePath = RT_SUCCESS(RTUtf16ToUtf8Ex(pwszResult, RTSTR_MAX, &pszPath, sizeof(szPath), NULL));
                    }
                    RTMemTmpFree(pwszResult);
                }
            }
            // Done after the result has been copied, and also when the result was rejected, so an
            // allocated answer is not leaked.
            PFNRTLFREEUNICODESTRING const pfnFree = __atomic_load_n(&g_pfnRtlFreeUnicodeString, __ATOMIC_RELAXED);
            if (DynamicString.Buffer && pfnFree)
                pfnFree(&DynamicString);
        }
    }

    int rc;
    if (!fHavePath)
    {
        // For "foo" with ".DLL" this gives, for example, "C:\Windows\System32\foo.DLL". pszExt is
        // used only here, because redirection gets its default suffix separately.
        char *pszPath = szPath;
        rc = RTUtf16ToUtf8Ex(wszSysDir, RTSTR_MAX, &pszPath, sizeof(szPath), NULL);
        if (RT_SUCCESS(rc))
            rc = RTPathAppend(szPath, sizeof(szPath), pszFilename);
        if (RT_SUCCESS(rc))
            rc = RTStrCat(szPath, sizeof(szPath), pszExt);
        if (RT_FAILURE(rc))
            return rc;
    }

    // Applies to redirected paths too, and gives a missing DLL one fixed status before the system
    // loader is involved.
    if (!RTFileExists(szPath))
        return VERR_MODULE_NOT_FOUND;
    return RTLdrLoadEx(szPath, phLdrMod, fFlags, NULL);
}


/** The checks the system and application loaders share on a bare DLL name. */
static bool rtldrNativeNameIsPlain(const char *pszFilename)
{
    // The pointer test must come first, since the others read the string. A name with a path is
    // refused because the loaders append it to a directory of their own choosing. The length limit
    // also bounds what RTLdrLoadAppPriv subtracts from RTPATH_MAX in unsigned arithmetic.
    return RT_VALID_PTR(pszFilename)
        && !RTPathHasPath(pszFilename)
        && strlen(pszFilename) < RTLDRNT_MAX_NAME;
}


RTDECL(int) RTLdrLoadSystem(const char *pszFilename, bool fNoUnload, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    // Tested first so that the handle can be set to NIL_RTLDRMOD before the name is checked; a
    // caller then sees NIL after later failures as well.
    if (!RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_PARAMETER;
    *phLdrMod = NIL_RTLDRMOD;
    if (!rtldrNativeNameIsPlain(pszFilename))
        return VERR_INVALID_PARAMETER;
    return rtldrNativeLoadSystem(pszFilename, RTPathHasSuffix(pszFilename) ? "" : ".DLL",
                                 fNoUnload ? RTLDRLOAD_KEEP_LOADED : 0, phLdrMod);
}


RTDECL(void *) RTLdrGetSystemSymbol(const char *pszFilename, const char *pszSymbol) RT_NOEXCEPT
{
    if (!rtldrNativeNameIsPlain(pszFilename))
        return NULL;
    RTLDRMOD hLdrMod;
    // RTLDRLOAD_KEEP_LOADED is essential: the module handle is closed below, and without the flag
    // that could unload the DLL and leave the returned address dangling.
    int rc = rtldrNativeLoadSystem(pszFilename, RTPathHasSuffix(pszFilename) ? "" : ".DLL", RTLDRLOAD_KEEP_LOADED,
                                   &hLdrMod);
    if (RT_FAILURE(rc))
        return NULL;
    void *pvSymbol = NULL;
    rc = RTLdrGetSymbol(hLdrMod, pszSymbol, &pvSymbol);
    // Releases the module handle whether or not the symbol was found; the DLL itself stays loaded.
    RTLdrClose(hLdrMod);
    return RT_SUCCESS(rc) ? pvSymbol : NULL;
}


RTDECL(int) RTLdrLoadAppPriv(const char *pszFilename, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_PARAMETER;
    *phLdrMod = NIL_RTLDRMOD;
    if (!rtldrNativeNameIsPlain(pszFilename))
        return VERR_INVALID_PARAMETER;

    size_t const cchFilename = strlen(pszFilename);
    bool const fAddSuffix = !RTPathHasSuffix(pszFilename);
    // Reserves room for the separator, the name and the suffix. For "foo" the limit is RTPATH_MAX
    // - 8, terminator included, so the longest directory has RTPATH_MAX - 9 characters; adding 1 +
    // 3 + 4 + 1 fills szPath exactly.
    size_t const cbDir = RTPATH_MAX - 1 - cchFilename - (fAddSuffix ? 4 : 0);
    char szPath[RTPATH_MAX];
    int rc = RTPathAppDocs(szPath, cbDir);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cchDir = strlen(szPath);
    // Replaces the directory's terminator, so its length has to be taken beforehand.
    szPath[cchDir] = '\\';
    // Copies the terminator too, which completes the path when no suffix is needed; otherwise the
    // suffix overwrites it and brings its own.
    memcpy(&szPath[cchDir + 1], pszFilename, cchFilename + 1);
    if (fAddSuffix)
        memcpy(&szPath[cchDir + 1 + cchFilename], ".DLL", 5);

    // A missing file is logged and reported as VERR_FILE_NOT_FOUND, whereas the system loader
    // returns VERR_MODULE_NOT_FOUND.
    if (!RTPathExists(szPath))
    {
        RTLogRelPrintf("RTLdrLoadAppPriv: \"%s\" not found\n", szPath);
        return VERR_FILE_NOT_FOUND;
    }
    return RTLdrLoadEx(szPath, phLdrMod, 0, NULL);
}


RTDECL(bool) RTLdrIsLoadable(const char *pszFilename) RT_NOEXCEPT
{
    // This is a real load followed by a close, so the DLL's entry point may run. The name must be
    // an absolute path: a bare "foo.dll" yields false even if the system could find it.
    RTLDRMOD hLdrMod;
    if (RT_FAILURE(RTLdrLoadEx(pszFilename, &hLdrMod, 0, NULL)))
        return false;
    RTLdrClose(hLdrMod);
    return true;
}


RTDECL(const char *) RTLdrGetSuff(void) RT_NOEXCEPT
{
    // A constant string that callers must not free; it includes the dot.
    return ".DLL";
}


RTDECL(uintptr_t) RTLdrGetNativeHandle(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    // Validity is checked before pOps is read, and the operation table before the cast, because
    // only records with this table have an hNative member to return.
    if (!rtldrIsValid(hLdrMod) || hLdrMod->pOps != &g_rtldrNativeOps)
        return ~(uintptr_t)0;
    return ((PRTLDRMODNATIVE)hLdrMod)->hNative;
}
