/*
 * The kLdr glue: images that the runtime's own interpreters do not take
 * (Mach-O, LX, and PE images its PE interpreter refuses) are opened through
 * the kLdr module layer (libs/kldr).  This file wraps the runtime's image
 * reader in a kLdr reader ("NELK"), builds the runtime's image record around
 * the kLdr module, implements the runtime's per-format operations over the
 * module ("kLdr") and converts statuses between the two worlds.  Nothing
 * here parses an image format.
 */
#include "internal/ldr.h"

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include "kldr/kLdr.h"

#include <string.h>


/** The runtime's record of a kLdr-opened image. */
typedef struct RTLDRMODKLDR
{
    // Must stay the first member: rtkldrModOf and the operations cast the runtime's
    // PRTLDRMODINTERNAL straight to PRTLDRMODKLDR, and rtldrkLdrOpen hands out &pThis->Core as the
    // module handle.
    RTLDRMODINTERNAL    Core;
    // The kLdr module that does the work. Its aSegments array is what the segment numbers stored
    // in the two indexes refer to, so the indexes are of use only while it is open.
    PKLDRMOD            pMod;
    /** The segments by RVA and by link address (see rtkldrMakeSegIdx). */
    RTLDRSPANIDX        RvaIdx;
    RTLDRSPANIDX        LinkIdx;
} RTLDRMODKLDR;
typedef RTLDRMODKLDR *PRTLDRMODKLDR;

/** The kLdr reader over a runtime image reader (which it does not own). */
typedef struct RTKLDRRDR
{
    // Must stay first as well: kLdr hands the callbacks a PKRDR, which they cast to PRTKLDRRDR to
    // reach pReader.
    KRDR                Core;
    PRTLDRREADER        pReader;
} RTKLDRRDR;
typedef RTKLDRRDR *PRTKLDRRDR;

/** Segment names are formatted or copied into buffers of this size. */
#define RTKLDR_SEG_NAME_BUF     128
/** Import module names are fetched into buffers of this size. */
#define RTKLDR_IMPORT_NAME_BUF  64


/*
 * Status conversions.
 */

DECLHIDDEN(int) rtkldrConvertError(int krc) RT_NOEXCEPT
{
    // The two status worlds are told apart by sign: kLdr errors are positive, runtime errors
    // negative. A -1 from one of the reader stubs below therefore also comes out unchanged.
    if (krc <= 0)
        return krc;     /* success, or a runtime status from a reader or callback */
    switch (krc)
    {
        case KERR_NO_MEMORY:
        case KLDR_ERR_NO_MEMORY:                    return VERR_NO_MEMORY;
        case KERR_BUFFER_OVERFLOW:                  return VERR_BUFFER_OVERFLOW;
        case KERR_INVALID_PARAMETER:                return VERR_INVALID_PARAMETER;
        case KERR_INVALID_HANDLE:                   return VERR_INVALID_HANDLE;
        case KLDR_ERR_UNKNOWN_FORMAT:
        case KLDR_ERR_MZ_NOT_SUPPORTED:             return VERR_MZ_EXE_NOT_SUPPORTED;
        case KLDR_ERR_NE_NOT_SUPPORTED:             return VERR_NE_EXE_NOT_SUPPORTED;
        case KLDR_ERR_LX_NOT_SUPPORTED:             return VERR_LX_EXE_NOT_SUPPORTED;
        case KLDR_ERR_LE_NOT_SUPPORTED:             return VERR_LE_EXE_NOT_SUPPORTED;
        case KLDR_ERR_PE_NOT_SUPPORTED:             return VERR_PE_EXE_NOT_SUPPORTED;
        case KLDR_ERR_ELF_NOT_SUPPORTED:            return VERR_ELF_EXE_NOT_SUPPORTED;
        case KLDR_ERR_INVALID_EXE_SIGNATURE:        return VERR_INVALID_EXE_SIGNATURE;
        case KLDR_ERR_AOUT_NOT_SUPPORTED:           return VERR_AOUT_EXE_NOT_SUPPORTED;
        case KLDR_ERR_MODULE_NOT_FOUND:
        case KLDR_ERR_PREREQUISITE_MODULE_NOT_FOUND: return VERR_MODULE_NOT_FOUND;
        case KLDR_ERR_SYMBOL_NOT_FOUND:             return VERR_SYMBOL_NOT_FOUND;
        case KLDR_ERR_FORWARDER_SYMBOL:
        case KLDR_ERR_BAD_FIXUP:
        case KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS: return VERR_BAD_EXE_FORMAT;
        case KLDR_ERR_NO_DEBUG_INFO:                return VERR_FILE_NOT_FOUND;
        case KLDR_ERR_ALREADY_MAPPED:
        case KLDR_ERR_NOT_MAPPED:                   return VERR_WRONG_ORDER;
        case KLDR_ERR_ADDRESS_OVERFLOW:             return VERR_NUMBER_TOO_BIG;
        case KLDR_ERR_TODO:                         return VERR_NOT_IMPLEMENTED;
        case KLDR_ERR_CPU_ARCH_MISMATCH:            return VERR_LDR_ARCH_MISMATCH;
        default:
            break;
    }
    // Further kLdr codes that have no closer runtime status share one general failure. A positive
    // code found neither in the switch nor here ends as VERR_NO_TRANSLATION, so a positive value
    // does not get out as if it were a runtime success.
    if (   krc == KRDR_ERR_TOO_MANY_MAPPINGS
        || krc == 42033
        || (krc >= 42036 && krc <= 42042)
        || krc == 42048
        || (krc >= 42054 && krc <= 42056)
        || (krc >= 42063 && krc <= 42099)
        || krc == 42102)
        return VERR_LDR_GENERAL_FAILURE;
    return VERR_NO_TRANSLATION;
}

DECLHIDDEN(int) rtkldrConvertErrorFromRT(int rc) RT_NOEXCEPT
{
    // Informational runtime statuses are positive and would read as errors on the kLdr side, so
    // every success becomes plain 0.
    if (rc >= 0)
        return 0;
    // The four statuses with a kLdr twin are translated, the rest go through as they are. Since
    // they stay negative, rtkldrConvertError later returns them unchanged: VERR_EOF from a reader
    // reaches the runtime caller as VERR_EOF, and VERR_NO_MEMORY goes to KERR_NO_MEMORY and back.
    switch (rc)
    {
        case VERR_BUFFER_OVERFLOW:      return KERR_BUFFER_OVERFLOW;
        case VERR_NO_MEMORY:            return KERR_NO_MEMORY;
        case VERR_INVALID_HANDLE:       return KERR_INVALID_HANDLE;
        case VERR_INVALID_PARAMETER:    return KERR_INVALID_PARAMETER;
        default:                        return rc;
    }
}


/*
 * The "NELK" kLdr reader.
 */

static int rtkldrRdr_Create(PPKRDR ppRdr, const char *pszFilename)
{
    (void)ppRdr; (void)pszFilename;
    RTAssertMsg1Weak("!\"not implemented\"", 235, __FILE__, "rtkldrRdr_Create");
    return -1;
}

// Frees the wrapper made in rtldrkLdrOpen and nothing more. The runtime reader behind it must
// outlive the wrapper and is destroyed by whoever created it, as RTLdrOpenkLdr does when opening
// fails.
static int rtkldrRdr_Destroy(PKRDR pRdr)
{
    PRTKLDRRDR pThis = (PRTKLDRRDR)pRdr;
    pThis->pReader = NULL;
    RTMemFree(pThis);
    return 0;
}

// The offset is absolute, so kLdr and rtkldr_ReadDbgInfo can share one runtime reader without
// keeping track of each other's position.
static int rtkldrRdr_Read(PKRDR pRdr, void *pvBuf, size_t cb, KFOFF off)
{
    PRTLDRREADER pReader = ((PRTKLDRRDR)pRdr)->pReader;
    return rtkldrConvertErrorFromRT(pReader->pfnRead(pReader, pvBuf, cb, off));
}

// With the file and memory readers this is their counted whole-image block: a second call returns
// the same pointer and adds one to the count, so each successful call needs its own
// rtkldrRdr_AllUnmap before the block is freed.
static int rtkldrRdr_AllMap(PKRDR pRdr, const void **ppvBits)
{
    PRTLDRREADER pReader = ((PRTKLDRRDR)pRdr)->pReader;
    return rtkldrConvertErrorFromRT(pReader->pfnMap(pReader, ppvBits));
}

static int rtkldrRdr_AllUnmap(PKRDR pRdr, const void *pvBits)
{
    PRTLDRREADER pReader = ((PRTKLDRRDR)pRdr)->pReader;
    return rtkldrConvertErrorFromRT(pReader->pfnUnmap(pReader, pvBits));
}

static KFOFF rtkldrRdr_Size(PKRDR pRdr)
{
    PRTLDRREADER pReader = ((PRTKLDRRDR)pRdr)->pReader;
    return pReader->pfnSize(pReader);
}

// Passed on without status conversion because it is an offset. The file and memory readers report
// -1 here after a failed read.
static KFOFF rtkldrRdr_Tell(PKRDR pRdr)
{
    PRTLDRREADER pReader = ((PRTKLDRRDR)pRdr)->pReader;
    return pReader->pfnTell(pReader);
}

static const char *rtkldrRdr_Name(PKRDR pRdr)
{
    PRTLDRREADER pReader = ((PRTKLDRRDR)pRdr)->pReader;
    return pReader->pfnLogName(pReader);
}

static intptr_t rtkldrRdr_NativeFH(PKRDR pRdr)
{
    (void)pRdr;
    return -1;
}

// A fixed value, not asked from the host or from the reader.
static size_t rtkldrRdr_PageSize(PKRDR pRdr)
{
    (void)pRdr;
    return 4096;
}

// This reader does not map segments itself: the call fails and leaves *ppvBase unwritten. Refresh,
// Protect and Unmap below fail in the same way.
static int rtkldrRdr_Map(PKRDR pRdr, void **ppvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fFixed)
{
    (void)pRdr; (void)ppvBase; (void)cSegments; (void)paSegments; (void)fFixed;
    return -1;
}

static int rtkldrRdr_Refresh(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments)
{
    (void)pRdr; (void)pvBase; (void)cSegments; (void)paSegments;
    return -1;
}

static int rtkldrRdr_Protect(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fUnprotect)
{
    (void)pRdr; (void)pvBase; (void)cSegments; (void)paSegments; (void)fUnprotect;
    return -1;
}

static int rtkldrRdr_Unmap(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments)
{
    (void)pRdr; (void)pvBase; (void)cSegments; (void)paSegments;
    return -1;
}

static void rtkldrRdr_Done(PKRDR pRdr)
{
    (void)pRdr;
}

// The initialisers are positional, so their order has to follow the members of KRDROPS. Wrappers
// get this table in rtldrkLdrOpen, which builds them directly instead of going through the create
// entry.
static const KRDROPS g_kLdrRdrNelkOps =
{
    "NELK",
    NULL,
    rtkldrRdr_Create,
    rtkldrRdr_Destroy,
    rtkldrRdr_Read,
    rtkldrRdr_AllMap,
    rtkldrRdr_AllUnmap,
    rtkldrRdr_Size,
    rtkldrRdr_Tell,
    rtkldrRdr_Name,
    rtkldrRdr_NativeFH,
    rtkldrRdr_PageSize,
    rtkldrRdr_Map,
    rtkldrRdr_Refresh,
    rtkldrRdr_Protect,
    rtkldrRdr_Unmap,
    rtkldrRdr_Done,
    KLDR_OPS_END_MARKER
};


/*
 * Names handed from kLdr to the runtime's callbacks must be terminated.
 */

/** A terminated copy of a name when it is not terminated at its length (on the stack when short). */
class RtKLdrName
{
public:
    // The test reads the character just behind the name, so pchName[cchName] must be readable even
    // when the name is not terminated. A name that is already terminated there is not copied, and
    // get() then returns the caller's own pointer, which has to stay valid as long as the result
    // is used.
    RtKLdrName(const char *pchName, size_t cchName) RT_NOEXCEPT
    {
        if (!pchName || pchName[cchName] == '\0')
        {
            m_psz = pchName;
            return;
        }
        // The assignment belongs to the last operand alone, so m_pszHeap stays NULL when the stack
        // buffer is used. A name of 255 characters still fits m_szBuf with its terminator, one of
        // 256 goes to the heap.
        char *pszCopy = cchName < sizeof(m_szBuf) ? m_szBuf : m_pszHeap = (char *)RTMemTmpAllocTag(cchName + 1, RTMEM_TAG);
        if (pszCopy)
        {
            memcpy(pszCopy, pchName, cchName);
            pszCopy[cchName] = '\0';
        }
        // Ends up NULL when the heap allocation failed. ok() tells this apart from a symbol that
        // had no name.
        m_psz = pszCopy;
    }
    // Ends the life of the copy, so a callback that wants to keep the name has to duplicate it
    // before it returns.
    ~RtKLdrName() { RTMemFree(m_pszHeap); }
    /** The terminated name; NULL when there was none, or when the copy could not be made (check ok()). */
    const char *get() const RT_NOEXCEPT { return m_psz; }
    // Takes the original pointer again because a NULL m_psz alone is ambiguous: with a NULL
    // pchName it is a valid nameless symbol, otherwise it means the copy failed.
    bool ok(const char *pchName) const RT_NOEXCEPT { return !pchName || m_psz; }

private:
    const char *m_psz = NULL;
    char       *m_pszHeap = NULL;
    char        m_szBuf[256];
};


/*
 * The "kLdr" loader operations.
 */

static inline PKLDRMOD rtkldrModOf(PRTLDRMODINTERNAL pMod) RT_NOEXCEPT
{
    // The cast holds because Core is the first member of RTLDRMODKLDR.
    return ((PRTLDRMODKLDR)pMod)->pMod;
}

// Releases what the glue added to the record, then the kLdr module. Neither the record nor the
// runtime reader is freed here. pMod is cleared even when closing reports an error, so the module
// must not be used after this call in either case.
static DECLCALLBACK(int) rtkldr_Close(PRTLDRMODINTERNAL pMod)
{
    PRTLDRMODKLDR pThis = (PRTLDRMODKLDR)pMod;
    rtldrSpanIdxDelete(&pThis->RvaIdx);
    rtldrSpanIdxDelete(&pThis->LinkIdx);
    int rc = kLdrModClose(pThis->pMod);
    pThis->pMod = NULL;
    return rtkldrConvertError(rc);
}

static DECLCALLBACK(int) rtkldr_Done(PRTLDRMODINTERNAL pMod)
{
    return rtkldrConvertError(kLdrModMostlyDone(rtkldrModOf(pMod)));
}

/** What the symbol enumeration callback needs. */
typedef struct RTKLDRENUMSYMS
{
    RTLDRMOD            hLdrMod;
    PFNRTLDRENUMSYMS    pfnCallback;
    void               *pvUser;
} RTKLDRENUMSYMS;

// Adapts one kLdr symbol to the runtime callback. The symbol may have no name, in which case the
// callback gets NULL and has to go by iSymbol.
static int rtkldrEnumSymbolsWrapper(PKLDRMOD pMod, uint32_t iSymbol, const char *pchSymbol, size_t cchSymbol,
                                    const char *pszVersion, KLDRADDR uValue, uint32_t fKind, void *pvUser)
{
    (void)pMod; (void)pszVersion; (void)fKind;
    RTKLDRENUMSYMS *pArgs = (RTKLDRENUMSYMS *)pvUser;
    RtKLdrName Name(pchSymbol, cchSymbol);
    if (!Name.ok(pchSymbol))
        return VERR_NO_TMP_MEMORY;
    int rc = pArgs->pfnCallback(pArgs->hLdrMod, Name.get(), iSymbol, uValue, pArgs->pvUser);
    // A positive status from the callback is turned into 0, since rtkldrConvertError would take it
    // for a kLdr error. Failures are negative and travel back to the caller of rtkldr_EnumSymbols
    // unchanged.
    return RT_FAILURE(rc) ? rc : 0;
}

static DECLCALLBACK(int) rtkldr_EnumSymbols(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits,
                                            RTLDRADDR BaseAddress, PFNRTLDRENUMSYMS pfnCallback, void *pvUser)
{
    // Lives on this stack frame, which is enough because the callback runs within the call below.
    RTKLDRENUMSYMS Args = { pMod, pfnCallback, pvUser };
    uint32_t const fKFlags = (fFlags & RTLDR_ENUM_SYMBOL_FLAGS_ALL) ? KLDRMOD_ENUM_SYMS_FLAGS_ALL : 0;
    return rtkldrConvertError(kLdrModEnumSymbols(rtkldrModOf(pMod), pvBits, BaseAddress, fKFlags,
                                                 rtkldrEnumSymbolsWrapper, &Args));
}

static DECLCALLBACK(size_t) rtkldr_GetImageSize(PRTLDRMODINTERNAL pMod)
{
    return (size_t)kLdrModSize(rtkldrModOf(pMod));
}

/** What the import callback needs. */
typedef struct RTKLDRGETIMPORT
{
    RTLDRMOD            hLdrMod;
    /** The bits being laid out, handed to the import-name query. */
    const void         *pvBits;
    PFNRTLDRIMPORT      pfnGetImport;
    void               *pvUser;
} RTKLDRGETIMPORT;

// Resolves one import for kLdr by asking the runtime's callback. Statuses returned from here are
// in kLdr's terms, which is why a failed name copy gives KERR_NO_MEMORY. *puValue is written on
// success alone, and *pfKind is left as kLdr set it.
static int rtkldrGetImportWrapper(PKLDRMOD pMod, uint32_t iImport, uint32_t iSymbol, const char *pchSymbol,
                                  size_t cchSymbol, const char *pszVersion, PKLDRADDR puValue, uint32_t *pfKind,
                                  void *pvUser)
{
    (void)pszVersion; (void)pfKind;
    RTKLDRGETIMPORT *pArgs = (RTKLDRGETIMPORT *)pvUser;
    RtKLdrName Name(pchSymbol, cchSymbol);
    if (!Name.ok(pchSymbol))
        return KERR_NO_MEMORY;

    char szModule[RTKLDR_IMPORT_NAME_BUF];
    const char *pszModule = NULL;
    // UINT32_MAX stands for an import without a module, and the callback then gets a NULL module
    // name. Otherwise the name is fetched into the local buffer, so it is valid only during the
    // callback.
    if (iImport != UINT32_MAX)
    {
        int krc = kLdrModGetImport(pMod, pArgs->pvBits, iImport, szModule, sizeof(szModule));
        // Already a kLdr status, so it is returned without conversion.
        if (krc)
            return krc;
        pszModule = szModule;
    }

    RTLDRADDR Value = 0;
    // A name takes precedence over the ordinal. For iSymbol 7 with the name "foo" the callback
    // gets "foo" and UINT32_MAX; without a name it gets NULL and 7.
    int rc = pArgs->pfnGetImport(pArgs->hLdrMod, pszModule, Name.get(), Name.get() ? UINT32_MAX : iSymbol, &Value,
                                 pArgs->pvUser);
    if (RT_FAILURE(rc))
        return rtkldrConvertErrorFromRT(rc);
    *puValue = Value;
    return 0;
}

static DECLCALLBACK(int) rtkldr_GetBits(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR BaseAddress,
                                        PFNRTLDRIMPORT pfnGetImport, void *pvUser)
{
    // pvBits is kept in the arguments as well because rtkldrGetImportWrapper needs the same bits
    // to look up the name of the import module.
    RTKLDRGETIMPORT Args = { pMod, pvBits, pfnGetImport, pvUser };
    // Without a runtime callback kLdr gets NULL instead of the wrapper, as the wrapper calls
    // pfnGetImport without checking it.
    return rtkldrConvertError(kLdrModGetBits(rtkldrModOf(pMod), pvBits, BaseAddress,
                                             pfnGetImport ? rtkldrGetImportWrapper : NULL, &Args));
}

static DECLCALLBACK(int) rtkldr_Relocate(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR NewBaseAddress,
                                         RTLDRADDR OldBaseAddress, PFNRTLDRIMPORT pfnGetImport, void *pvUser)
{
    RTKLDRGETIMPORT Args = { pMod, pvBits, pfnGetImport, pvUser };
    return rtkldrConvertError(kLdrModRelocateBits(rtkldrModOf(pMod), pvBits, NewBaseAddress, OldBaseAddress,
                                                  pfnGetImport ? rtkldrGetImportWrapper : NULL, &Args));
}

static DECLCALLBACK(int) rtkldr_GetSymbolEx(PRTLDRMODINTERNAL pMod, const void *pvBits, RTLDRADDR BaseAddress,
                                            uint32_t iOrdinal, const char *pszSymbol, PRTLDRADDR pValue)
{
    KLDRADDR uValue = 0;
    // The length is passed along with the name, and is 0 for a lookup by ordinal, where pszSymbol
    // is NULL and must not reach strlen.
    int krc = kLdrModQuerySymbol(rtkldrModOf(pMod), pvBits, BaseAddress, iOrdinal, pszSymbol,
                                 pszSymbol ? strlen(pszSymbol) : 0, NULL, NULL, NULL, &uValue, NULL);
    // *pValue is written on success alone, so a failed lookup leaves the caller's value as it was.
    if (!krc)
        *pValue = uValue;
    return rtkldrConvertError(krc);
}

/** What the debug-information callback needs. */
typedef struct RTKLDRENUMDBG
{
    RTLDRMOD            hLdrMod;
    PFNRTLDRENUMDBG     pfnCallback;
    void               *pvUser;
} RTKLDRENUMDBG;

static int rtkldrEnumDbgInfoWrapper(PKLDRMOD pMod, uint32_t iDbgInfo, KLDRDBGINFOTYPE enmType, int16_t iMajorVer,
                                    int16_t iMinorVer, const char *pszPartNm, KFOFF offFile, KLDRADDR LinkAddress,
                                    KLDRSIZE cb, const char *pszExtFile, void *pvUser)
{
    (void)pMod; (void)iMajorVer; (void)iMinorVer;
    RTKLDRENUMDBG *pArgs = (RTKLDRENUMDBG *)pvUser;
    RTLDRDEBUGINFO DbgInfo;
    // Only the DWARF case below fills a member of the union, so for the other types the callback
    // sees zeroes there.
    memset(&DbgInfo, 0, sizeof(DbgInfo));
    switch (enmType)
    {
        case KLDRDBGINFOTYPE_DWARF:
            // Without an external file the part name is the name of the DWARF section. With one
            // the entry becomes a link: the section name is dropped and the file is passed in
            // pszExtFile.
            if (!pszExtFile)
            {
                DbgInfo.enmType = RTLDRDEBUGINFOTYPE_DWARF;
                DbgInfo.u.Dwarf.pszSection = pszPartNm;
            }
            else
                DbgInfo.enmType = RTLDRDEBUGINFOTYPE_DWARF_LINK;
            break;
        case KLDRDBGINFOTYPE_CODEVIEW:  DbgInfo.enmType = RTLDRDEBUGINFOTYPE_CODEVIEW; break;
        case KLDRDBGINFOTYPE_STABS:     DbgInfo.enmType = (RTLDRDEBUGINFOTYPE)2; break;
        case KLDRDBGINFOTYPE_WATCOM:    DbgInfo.enmType = (RTLDRDEBUGINFOTYPE)10; break;
        case KLDRDBGINFOTYPE_HLL:       DbgInfo.enmType = (RTLDRDEBUGINFOTYPE)11; break;
        default:                        DbgInfo.enmType = RTLDRDEBUGINFOTYPE_OTHER; break;
    }
    DbgInfo.iDbgInfo    = iDbgInfo;
    DbgInfo.offFile     = offFile;
    DbgInfo.LinkAddress = LinkAddress;
    DbgInfo.cb          = cb;
    DbgInfo.pszExtFile  = pszExtFile;
    int rc = pArgs->pfnCallback(pArgs->hLdrMod, &DbgInfo, pArgs->pvUser);
    return RT_FAILURE(rc) ? rc : 0;
}

static DECLCALLBACK(int) rtkldr_EnumDbgInfo(PRTLDRMODINTERNAL pMod, const void *pvBits, PFNRTLDRENUMDBG pfnCallback,
                                            void *pvUser)
{
    RTKLDRENUMDBG Args = { pMod, pfnCallback, pvUser };
    return kLdrModEnumDbgInfo(rtkldrModOf(pMod), pvBits, rtkldrEnumDbgInfoWrapper, &Args);
}

/** The runtime's protection bits of a kLdr segment protection. */
static uint32_t rtkldrProtToRT(KPROT enmProt) RT_NOEXCEPT
{
    // A protection not listed here gives 0, the same as no access.
    switch (enmProt)
    {
        case KPROT_NOACCESS:            return 0;
        case KPROT_READONLY:            return RTMEM_PROT_READ;
        case KPROT_READWRITE:           return RTMEM_PROT_READ | RTMEM_PROT_WRITE;
        case KPROT_WRITECOPY:           return RTMEM_PROT_WRITE;
        case KPROT_EXECUTE:             return RTMEM_PROT_EXEC;
        case KPROT_EXECUTE_READ:        return RTMEM_PROT_EXEC | RTMEM_PROT_READ;
        case KPROT_EXECUTE_READWRITE:   return RTMEM_PROT_EXEC | RTMEM_PROT_READ | RTMEM_PROT_WRITE;
        case KPROT_EXECUTE_WRITECOPY:   return RTMEM_PROT_EXEC | RTMEM_PROT_WRITE;
        default:                        return 0;
    }
}

static DECLCALLBACK(int) rtkldr_EnumSegments(PRTLDRMODINTERNAL pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser)
{
    PKLDRMOD const pKMod = rtkldrModOf(pMod);
    for (uint32_t iSeg = 0; iSeg < pKMod->cSegments; iSeg++)
    {
        PCKLDRSEG const pSeg = &pKMod->aSegments[iSeg];
        // Seg.pszName may point into this buffer, which is reused for the next segment, so a
        // callback has to copy a name it wants to keep.
        char szName[RTKLDR_SEG_NAME_BUF];
        RTLDRSEGMENT Seg;
        // A nameless segment gets a name made from its number, at least two digits wide: segment 3
        // becomes "Seg03", segment 120 becomes "Seg120".
        if (!pSeg->pchName || !pSeg->cchName)
        {
            Seg.cchName = (uint32_t)RTStrPrintf(szName, sizeof(szName), "Seg%02u", iSeg);
            Seg.pszName = szName;
        }
        else if (pSeg->pchName[pSeg->cchName] != '\0')
        {
            // Up to 127 characters fit with the terminator. A longer unterminated name ends the
            // enumeration with an error, after the segments before it have already been reported.
            // Names terminated in place have no such limit, as they are not copied.
            if (pSeg->cchName >= sizeof(szName))
                return VERR_INTERNAL_ERROR_3;
            memcpy(szName, pSeg->pchName, pSeg->cchName);
            szName[pSeg->cchName] = '\0';
            Seg.pszName = szName;
            Seg.cchName = pSeg->cchName;
        }
        else
        {
            Seg.pszName = pSeg->pchName;
            Seg.cchName = pSeg->cchName;
        }
        Seg.SelFlat     = pSeg->SelFlat;
        Seg.Sel16bit    = pSeg->Sel16bit;
        Seg.fFlags      = pSeg->fFlags;
        Seg.fProt       = rtkldrProtToRT(pSeg->enmProt);
        Seg.cb          = pSeg->cb;
        Seg.Alignment   = pSeg->Alignment;
        Seg.LinkAddress = pSeg->LinkAddress;
        Seg.offFile     = pSeg->offFile;
        Seg.cbFile      = pSeg->cbFile;
        Seg.RVA         = pSeg->RVA;
        Seg.cbMapped    = pSeg->cbMapped;
        int rc = pfnCallback(pMod, &Seg, pvUser);
        // Unlike in the symbol enumeration, any status other than VINF_SUCCESS stops the walk, and
        // a positive one is returned to the caller as it is.
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

/**
 * Makes the index of the segments by RVA or by link address: a segment holds
 * the addresses whose unsigned difference from its start lies below its
 * mapped size or its size (around the end of the address space too), the
 * lowest-numbered one where they overlap.  The conversions are asked once per
 * line of debug information; walking the segments for each would cost lines
 * x segments steps on an image of many segments.
 */
static int rtkldrMakeSegIdx(PKLDRMOD pKMod, bool fByRva, PRTLDRSPANIDX pIdx) RT_NOEXCEPT
{
    // Room for two spans per segment, as one that runs around the end of the address space is
    // split. The extra element keeps the size above zero for a module without segments.
    RTLDRSPAN *paSpans = (RTLDRSPAN *)RTMemTmpAlloc(((size_t)pKMod->cSegments * 2 + 1) * sizeof(RTLDRSPAN));
    if (!paSpans)
        return VERR_NO_MEMORY;
    uint32_t cSpans = 0;
    for (uint32_t iSeg = 0; iSeg < pKMod->cSegments; iSeg++)
    {
        PCKLDRSEG const pSeg  = &pKMod->aSegments[iSeg];
        RTLDRADDR const uBase = fByRva ? pSeg->RVA : pSeg->LinkAddress;
        RTLDRADDR const cb    = RT_MAX(pSeg->cbMapped, pSeg->cb);
        // An empty segment has to be left out before the last address is formed. With cb 0 at
        // 0x1000, uLast would be 0xFFF, below the base, and the segment would be taken for one
        // that wraps and covers the whole address space.
        if (!cb)
            continue;
        // The last address is inclusive, so a segment ending exactly at the top of the address
        // space does not count as wrapping. A base of 0xFFFFFFFFFFFFF000 with size 0x3000 gives
        // uLast 0x1FFF and is split into the spans from the base to UINT64_MAX and from 0 to
        // 0x1FFF.
        RTLDRADDR const uLast = uBase + (cb - 1);
        if (uLast >= uBase)
            paSpans[cSpans++] = { uBase, uLast, iSeg };
        else
        {
            paSpans[cSpans++] = { uBase, UINT64_MAX, iSeg };
            paSpans[cSpans++] = { 0, uLast, iSeg };
        }
    }
    // rtldrSpanIdxInit lets the first span given win, so adding the spans in segment order is what
    // makes the lowest-numbered segment own an overlap.
    int rc = rtldrSpanIdxInit(pIdx, paSpans, cSpans);
    RTMemTmpFree(paSpans);
    return rc;
}

/** The segment holding an address (see rtkldrMakeSegIdx) and the offset into it. */
static bool rtkldrFindSegment(PRTLDRMODINTERNAL pMod, RTLDRADDR uAddr, bool fByRva, uint32_t *piSeg, RTLDRADDR *poff)
    RT_NOEXCEPT
{
    PRTLDRMODKLDR const pThis = (PRTLDRMODKLDR)pMod;
    // UINT32_MAX covers both an address below the first span and one in a gap between spans. The
    // outputs are left untouched then.
    uint32_t const iSeg = rtldrSpanIdxLookup(fByRva ? &pThis->RvaIdx : &pThis->LinkIdx, uAddr);
    if (iSeg == UINT32_MAX)
        return false;
    // The index keeps only the segment number, so the start is read from the module again. The
    // unsigned subtraction also works for a wrapped segment: address 0x1000 in one based at
    // 0xFFFFFFFFFFFFF000 gives offset 0x2000.
    PCKLDRSEG const pSeg = &pThis->pMod->aSegments[iSeg];
    *piSeg = iSeg;
    *poff  = uAddr - (fByRva ? pSeg->RVA : pSeg->LinkAddress);
    return true;
}

static DECLCALLBACK(int) rtkldr_LinkAddressToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                                       PRTLDRADDR poffSeg)
{
    if (!rtkldrFindSegment(pMod, LinkAddress, false, piSeg, poffSeg))
        return VERR_LDR_INVALID_LINK_ADDRESS;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtkldr_LinkAddressToRva(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, PRTLDRADDR pRva)
{
    PKLDRMOD const pKMod = rtkldrModOf(pMod);
    uint32_t  iSeg = 0;
    RTLDRADDR off  = 0;
    // The offset into the segment is the same in both address forms, so the RVA is that offset
    // plus the segment's RVA. With link address 0x401000 and RVA 0x1000, address 0x401234 gives
    // offset 0x234 and RVA 0x1234.
    if (!rtkldrFindSegment(pMod, LinkAddress, false, &iSeg, &off))
        return VERR_LDR_INVALID_RVA;
    *pRva = off + pKMod->aSegments[iSeg].RVA;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtkldr_SegOffsetToRva(PRTLDRMODINTERNAL pMod, uint32_t iSeg, RTLDRADDR offSeg,
                                               PRTLDRADDR pRva)
{
    PKLDRMOD const pKMod = rtkldrModOf(pMod);
    if (iSeg >= pKMod->cSegments)
        return VERR_LDR_INVALID_SEG_OFFSET;
    PCKLDRSEG const pSeg = &pKMod->aSegments[iSeg];
    // An offset is refused only when it lies beyond all three sizes, and one equal to the largest
    // is still accepted, which allows the address just behind the segment. With cbMapped 0x1000,
    // cb 0x800 and cbFile 0xA00, 0x1000 passes and 0x1001 fails. A negative cbFile is ignored, as
    // the cast would make it huge. The address lookups are stricter: they need an address below
    // the end and do not look at cbFile.
    if (   offSeg > pSeg->cbMapped
        && offSeg > pSeg->cb
        && (pSeg->cbFile < 0 || offSeg > (uint64_t)pSeg->cbFile))
        return VERR_LDR_INVALID_SEG_OFFSET;
    *pRva = offSeg + pSeg->RVA;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtkldr_RvaToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR Rva, uint32_t *piSeg,
                                               PRTLDRADDR poffSeg)
{
    if (!rtkldrFindSegment(pMod, Rva, true, piSeg, poffSeg))
        return VERR_LDR_INVALID_RVA;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtkldr_ReadDbgInfo(PRTLDRMODINTERNAL pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb,
                                            void *pvBuf)
{
    (void)iDbgInfo;
    // Goes straight to the runtime reader with off as an offset into the image, bypassing kLdr.
    // The status is therefore already a runtime one and needs no conversion.
    PRTLDRREADER pReader = pMod->pReader;
    return pReader->pfnRead(pReader, pvBuf, cb, off);
}

static DECLCALLBACK(int) rtkldr_QueryProp(PRTLDRMODINTERNAL pMod, RTLDRPROP enmProp, const void *pvBits, void *pvBuf,
                                          size_t cbBuf, size_t *pcbRet)
{
    (void)pvBits;
    if (enmProp != RTLDRPROPERTY_UUID)
        return VERR_NOT_FOUND;
    int krc = kLdrModQueryImageUuid(rtkldrModOf(pMod), NULL, pvBuf, cbBuf);
    // A module without a UUID reads the same to the caller as a property that is not supported.
    // Other kLdr errors are reported as a bad parameter.
    if (krc == KLDR_ERR_NO_IMAGE_UUID)
        return VERR_NOT_FOUND;
    if (krc)
        return VERR_INVALID_PARAMETER;
    // The returned size is optional and capped at 16, the size of a UUID: a 64-byte buffer reports
    // 16.
    if (pcbRet)
        *pcbRet = cbBuf < 16 ? cbBuf : 16;
    return VINF_SUCCESS;
}

// Positional like the reader table, so each entry, the NULL ones included, has to keep its place
// in RTLDROPS.
static const RTLDROPS g_rtkldrOps =
{
    "kLdr",
    rtkldr_Close,
    NULL /* GetSymbol */,
    rtkldr_Done,
    rtkldr_EnumSymbols,
    rtkldr_GetImageSize,
    rtkldr_GetBits,
    rtkldr_Relocate,
    rtkldr_GetSymbolEx,
    NULL /* QueryForwarderInfo */,
    rtkldr_EnumDbgInfo,
    rtkldr_EnumSegments,
    rtkldr_LinkAddressToSegOffset,
    rtkldr_LinkAddressToRva,
    rtkldr_SegOffsetToRva,
    rtkldr_RvaToSegOffset,
    rtkldr_ReadDbgInfo,
    rtkldr_QueryProp,
    NULL /* VerifySignature */,
    NULL /* HashImage */,
    RTLDROPS_END_MARKER
};


/*
 * Opening.
 */

DECLHIDDEN(int) rtldrkLdrOpen(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod,
                              PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    (void)pErrInfo;
    KCPUARCH enmCpuArch;
    // Done before anything is allocated, so an architecture with no case here is refused with
    // nothing to undo.
    switch (enmArch)
    {
        case RTLDRARCH_WHATEVER:    enmCpuArch = KCPUARCH_UNKNOWN; break;
        case RTLDRARCH_X86_32:      enmCpuArch = KCPUARCH_X86_32; break;
        case RTLDRARCH_AMD64:       enmCpuArch = KCPUARCH_AMD64; break;
        default:                    return VERR_INVALID_PARAMETER;
    }

    PRTKLDRRDR pRdr = (PRTKLDRRDR)RTMemAllocZTag(sizeof(*pRdr), RTMEM_TAG);
    if (!pRdr)
        return VERR_NO_MEMORY;
    pRdr->Core.u32Magic = KRDR_MAGIC;
    pRdr->Core.pOps     = &g_kLdrRdrNelkOps;
    pRdr->pReader       = pReader;

    PKLDRMOD pKMod = NULL;
    // Of the runtime's open flags only RTLDROPEN_F_FOR_DEBUG has an effect on the kLdr side.
    int krc = kLdrModOpenFromRdr(&pRdr->Core, fFlags & RTLDROPEN_F_FOR_DEBUG ? KLDRMOD_OPEN_FLAGS_FOR_INFO : 0,
                                 enmCpuArch, &pKMod);
    if (krc)
    {
        // While the open has failed the wrapper is still ours to free. After a successful one it
        // goes with the module, so the later failure path calls kLdrModClose and does not free
        // pRdr itself.
        RTMemFree(pRdr);
        return rtkldrConvertError(krc);
    }

    // The zeroed record matters for the failure path: rtkldrMakeSegIdx can fail before it touches
    // the index, and rtldrSpanIdxDelete must then find NULL pointers.
    PRTLDRMODKLDR pThis = (PRTLDRMODKLDR)RTMemAllocZTag(sizeof(*pThis), RTMEM_TAG);
    int rc = pThis ? rtkldrMakeSegIdx(pKMod, true /*fByRva*/, &pThis->RvaIdx) : VERR_NO_MEMORY;
    if (RT_SUCCESS(rc))
        rc = rtkldrMakeSegIdx(pKMod, false /*fByRva*/, &pThis->LinkIdx);
    if (RT_FAILURE(rc))
    {
        if (pThis)
        {
            // LinkIdx needs no cleanup here, because it is the last step that can fail and a
            // failed rtldrSpanIdxInit leaves no arrays behind.
            rtldrSpanIdxDelete(&pThis->RvaIdx);
            RTMemFree(pThis);
        }
        kLdrModClose(pKMod);
        return rc;
    }
    pThis->Core.u32Magic  = RTLDRMOD_MAGIC;
    pThis->Core.eState    = RTLDRSTATE_OPENED;
    pThis->Core.pOps      = &g_rtkldrOps;
    // The record refers to the reader from here on. On the failure returns above the reader was
    // not destroyed and stays with the caller.
    pThis->Core.pReader   = pReader;
    // The cast relies on both enumerations using the same numbers for 2 to 6. Formats outside that
    // range are reported as RTLDRFMT_NATIVE. The type below is handled in the same way for 2 to
    // 10, with 1 for the rest.
    pThis->Core.enmFormat = pKMod->enmFmt >= 2 && pKMod->enmFmt <= 6 ? (RTLDRFMT)pKMod->enmFmt : RTLDRFMT_NATIVE;
    pThis->Core.enmType   = pKMod->enmType >= 2 && pKMod->enmType <= 10 ? (RTLDRTYPE)pKMod->enmType : (RTLDRTYPE)1;
    pThis->Core.enmEndian = pKMod->enmEndian == KLDRENDIAN_LITTLE ? RTLDRENDIAN_LITTLE
                          : pKMod->enmEndian == KLDRENDIAN_BIG    ? RTLDRENDIAN_BIG : RTLDRENDIAN_NA;
    // This is the architecture kLdr found in the image, not the one asked for, so it can be more
    // exact than an enmArch of RTLDRARCH_WHATEVER.
    pThis->Core.enmArch   = pKMod->enmArch == KCPUARCH_X86_32 ? RTLDRARCH_X86_32
                          : pKMod->enmArch == KCPUARCH_AMD64  ? RTLDRARCH_AMD64 : RTLDRARCH_WHATEVER;
    pThis->pMod = pKMod;
    *phLdrMod = &pThis->Core;
    return VINF_SUCCESS;
}


RTDECL(int) RTLdrOpenkLdr(const char *pszFilename, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    // Checked before the file is opened. *phLdrMod is not written on this return, unlike on the
    // later failures.
    if (fFlags & ~RTLDROPEN_F_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    PRTLDRREADER pReader = NULL;
    int rc = rtldrFileCreate(&pReader, pszFilename);
    if (RT_FAILURE(rc))
    {
        *phLdrMod = NIL_RTLDRMOD;
        return rc;
    }
    rc = rtldrkLdrOpen(pReader, fFlags, enmArch, phLdrMod, NULL);
    if (RT_FAILURE(rc))
    {
        // rtldrkLdrOpen leaves the reader alone when it fails, so the file is closed here. On
        // success the module keeps using the reader and it must stay open.
        pReader->pfnDestroy(pReader);
        *phLdrMod = NIL_RTLDRMOD;
    }
    return rc;
}
