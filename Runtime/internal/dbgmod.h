/*
 * The debug module's record and the two operation tables behind it: a
 * module pairs a debug interpreter (segments, symbols, lines) and an image
 * interpreter (the executable file), each an operation table plus a private
 * pointer.  Also the process-wide interpreter registry, the string cache all
 * modules share, the in-memory container and the image interpreter over an
 * RTLdr image handle.
 */
#ifndef RT_INTERNAL_DBGMOD_H
#define RT_INTERNAL_DBGMOD_H

#include <nelk/dbg.h>
#include <nelk/ldr.h>
#include <nelk/critsect.h>
#include <nelk/semaphore.h>
#include <nelk/strcache.h>
#include <nelk/err.h>

RT_C_DECLS_BEGIN

/** RTDBGMODINT::u32Magic while alive. */
#define RTDBGMOD_MAGIC          UINT32_C(0x19450508)
/** RTDBGMODINT::u32Magic after destruction. */
#define RTDBGMOD_MAGIC_DEAD     UINT32_C(0xe6bafaf7)
/** RTDBGMODDBGOPS::u32Magic and u32EndMagic. */
#define RTDBGMODDBGOPS_MAGIC    UINT32_C(0x19420809)
/** RTDBGMODIMGOPS::u32Magic and u32EndMagic. */
#define RTDBGMODIMGOPS_MAGIC    UINT32_C(0x19350419)

/** Kinds of debug information an interpreter reads. */
#define RT_DBGTYPE_DWARF        UINT32_C(0x04)
#define RT_DBGTYPE_CODEVIEW     UINT32_C(0x08)
#define RT_DBGTYPE_SYM          UINT32_C(0x80)

/** RTDBGMODINT::fFlags: loading is deferred. */
#define RTDBGMOD_F_DEFERRED         UINT32_C(1)
/** RTDBGMODINT::fFlags: a deferred load has failed. */
#define RTDBGMOD_F_DEFERRED_FAILED  UINT32_C(2)
/** RTDBGMODINT::fFlags: the symbols come from the export table. */
#define RTDBGMOD_F_EXPORTS          UINT32_C(4)

typedef struct RTDBGMODINT *PRTDBGMODINT;

/** A debug interpreter's operation table; the slots are in this fixed order. */
typedef struct RTDBGMODDBGOPS
{
    uint32_t    u32Magic;
    /** RT_DBGTYPE_* bits; 0 for the container. */
    uint32_t    fSupports;
    const char *pszName;
    DECLCALLBACKPTR(int, pfnTryOpen)(PRTDBGMODINT pMod, RTLDRARCH enmArch);
    DECLCALLBACKPTR(int, pfnClose)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(uint32_t, pfnRvaToSegOff)(PRTDBGMODINT pMod, uint64_t uRva, uint64_t *poffSeg);
    DECLCALLBACKPTR(uint64_t, pfnImageSize)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(int, pfnSegmentAdd)(PRTDBGMODINT pMod, uint64_t uRva, uint64_t cb, const char *pszName,
                                        size_t cchName, uint32_t fFlags, uint32_t *piSeg);
    DECLCALLBACKPTR(uint32_t, pfnSegmentCount)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(int, pfnSegmentByIndex)(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo);
    DECLCALLBACKPTR(int, pfnSymbolAdd)(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol, uint32_t iSeg,
                                       uint64_t off, uint64_t cb, uint32_t fFlags, uint32_t *piOrdinal);
    DECLCALLBACKPTR(uint32_t, pfnSymbolCount)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(int, pfnSymbolByOrdinal)(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo);
    DECLCALLBACKPTR(int, pfnSymbolByName)(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                          PRTDBGSYMBOL pSymInfo);
    DECLCALLBACKPTR(int, pfnSymbolByAddr)(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                          int64_t *poffDisp, PRTDBGSYMBOL pSymInfo);
    DECLCALLBACKPTR(int, pfnLineAdd)(PRTDBGMODINT pMod, const char *pszFile, size_t cchFile, uint32_t uLineNo,
                                     uint32_t iSeg, uint64_t off, uint32_t *piOrdinal);
    DECLCALLBACKPTR(uint32_t, pfnLineCount)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(int, pfnLineByOrdinal)(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo);
    DECLCALLBACKPTR(int, pfnLineByAddr)(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                        PRTDBGLINE pLineInfo);
    uint32_t    u32EndMagic;
} RTDBGMODDBGOPS;
typedef const RTDBGMODDBGOPS *PCRTDBGMODDBGOPS;

/** An image interpreter's operation table; the slots are in this fixed order. */
typedef struct RTDBGMODIMGOPS
{
    uint32_t    u32Magic;
    uint32_t    u32Reserved;
    const char *pszName;
    DECLCALLBACKPTR(int, pfnTryOpen)(PRTDBGMODINT pMod, RTLDRARCH enmArch);
    DECLCALLBACKPTR(int, pfnClose)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(int, pfnEnumDbgInfo)(PRTDBGMODINT pMod, PFNRTLDRENUMDBG pfnCallback, void *pvUser);
    DECLCALLBACKPTR(int, pfnEnumSegments)(PRTDBGMODINT pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser);
    DECLCALLBACKPTR(int, pfnEnumSymbols)(PRTDBGMODINT pMod, uint32_t fFlags, RTLDRADDR BaseAddress,
                                         PFNRTLDRENUMSYMS pfnCallback, void *pvUser);
    DECLCALLBACKPTR(RTLDRADDR, pfnImageSize)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(int, pfnLinkAddressToSegOffset)(PRTDBGMODINT pMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                                    PRTLDRADDR poffSeg);
    DECLCALLBACKPTR(int, pfnRvaToSegOffset)(PRTDBGMODINT pMod, RTLDRADDR Rva, uint32_t *piSeg, PRTLDRADDR poffSeg);
    DECLCALLBACKPTR(int, pfnMapPart)(PRTDBGMODINT pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb,
                                     void const **ppvMap);
    DECLCALLBACKPTR(int, pfnUnmapPart)(PRTDBGMODINT pMod, size_t cb, void const **ppvMap);
    DECLCALLBACKPTR(int, pfnReadAt)(PRTDBGMODINT pMod, uint32_t iDbgInfoHint, RTFOFF off, void *pvBuf, size_t cb);
    DECLCALLBACKPTR(RTLDRFMT, pfnGetFormat)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(RTLDRARCH, pfnGetArch)(PRTDBGMODINT pMod);
    DECLCALLBACKPTR(int, pfnQueryProp)(PRTDBGMODINT pMod, RTLDRPROP enmProp, void *pvBuf, size_t cbBuf);
    uint32_t    u32EndMagic;
} RTDBGMODIMGOPS;
typedef const RTDBGMODIMGOPS *PCRTDBGMODIMGOPS;

/** The record a debug module handle points to. */
typedef struct RTDBGMODINT
{
    uint32_t volatile   u32Magic;
    uint32_t volatile   cRefs;
    uint64_t            uTag;
    /** RTDBGMOD_F_* */
    uint32_t            fFlags;
    /** Module name in lower case (string cache). */
    const char         *pszName;
    /** Image file named by the caller (string cache), may be null. */
    const char         *pszImgFileSpecified;
    /** Image file in use (string cache), may be null. */
    const char         *pszImgFile;
    /** The separate debug file (string cache), may be null. */
    const char         *pszDbgFile;
    PCRTDBGMODIMGOPS    pImgVt;
    void               *pvImgPriv;
    PCRTDBGMODDBGOPS    pDbgVt;
    void               *pvDbgPriv;
    /** Serialises every call into either interpreter. */
    RTCRITSECT          CritSect;
} RTDBGMODINT;

/** A registry node of the debug interpreter list. */
typedef struct RTDBGMODREGDBG
{
    struct RTDBGMODREGDBG  *pNext;
    PCRTDBGMODDBGOPS        pVt;
    uint32_t volatile       cUsers;
} RTDBGMODREGDBG;
typedef RTDBGMODREGDBG *PRTDBGMODREGDBG;

/** A registry node of the image interpreter list. */
typedef struct RTDBGMODREGIMG
{
    struct RTDBGMODREGIMG  *pNext;
    PCRTDBGMODIMGOPS        pVt;
    uint32_t volatile       cUsers;
} RTDBGMODREGIMG;
typedef RTDBGMODREGIMG *PRTDBGMODREGIMG;

/** The registry's read/write semaphore. */
extern DECLHIDDEN(RTSEMRW)          g_hDbgModRWSem;
/** The string cache "RTDBGMOD" shared by all modules. */
extern DECLHIDDEN(RTSTRCACHE)       g_hDbgModStrCache;
/** Head of the debug interpreter list. */
extern DECLHIDDEN(PRTDBGMODREGDBG)  g_pDbgHead;
/** Head of the image interpreter list. */
extern DECLHIDDEN(PRTDBGMODREGIMG)  g_pImgHead;

/** The container interpreter and the image interpreter over RTLdr. */
extern const RTDBGMODDBGOPS g_rtDbgModVtDbgContainer;
extern const RTDBGMODIMGOPS g_rtDbgModVtImgLdr;
/** The debug interpreter over the system's debug-help library. */
extern const RTDBGMODDBGOPS g_rtDbgModVtDbgDbgHelp;
/** Forgets the debug-help library and its entry points so the next look-up loads it again (tests). */
DECLHIDDEN(void) rtDbgModDbgHelpResetForTests(void) RT_NOEXCEPT;

/** Initialises the registry once; later callers get the first call's status. */
DECLHIDDEN(int)  rtDbgModLazyInit(void) RT_NOEXCEPT;
/** Installs a debug interpreter in the module and asks it to open; counts the use on success. */
DECLHIDDEN(int)  rtDbgModAdoptDbg(PRTDBGMODINT pMod, PRTDBGMODREGDBG pNode, RTLDRARCH enmArch) RT_NOEXCEPT;
/** Installs an image interpreter in the module and asks it to open; counts the use on success. */
DECLHIDDEN(int)  rtDbgModAdoptImg(PRTDBGMODINT pMod, PRTDBGMODREGIMG pNode, RTLDRARCH enmArch) RT_NOEXCEPT;

/** The file-name part of a name: what follows the last '/', '\\' or ':'. */
DECLHIDDEN(const char *) rtDbgModFilenamePart(const char *pszPath) RT_NOEXCEPT;
/** The checks the creators from files start with: the out handle (set to NIL), the path and the name. */
DECLHIDDEN(int)  rtDbgModCheckCreateArgs(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName) RT_NOEXCEPT;
/** Allocates a module record with one reference and its critical section. */
DECLHIDDEN(int)  rtDbgModAllocRecord(PRTDBGMODINT *ppMod) RT_NOEXCEPT;
/** Frees a record whose creation failed: its strings, critical section and memory (not its interpreters). */
DECLHIDDEN(void) rtDbgModFreeRecord(PRTDBGMODINT pMod) RT_NOEXCEPT;

/** Creates a container as the module's debug interpreter. */
DECLHIDDEN(int)  rtDbgModContainerCreate(PRTDBGMODINT pMod, uint64_t cbSeg) RT_NOEXCEPT;
DECLHIDDEN(int)  rtDbgModContainer_LineRemoveAll(PRTDBGMODINT pMod) RT_NOEXCEPT;
DECLHIDDEN(int)  rtDbgModContainer_SymbolRemoveAll(PRTDBGMODINT pMod) RT_NOEXCEPT;
DECLHIDDEN(int)  rtDbgModContainer_RemoveAll(PRTDBGMODINT pMod) RT_NOEXCEPT;

/** Makes an already open image handle the private data of the module's "RTLdr" image interpreter. */
DECLHIDDEN(int)  rtDbgModLdrOpenFromHandle(PRTDBGMODINT pMod, RTLDRMOD hLdrMod) RT_NOEXCEPT;

/**
 * Tells whether adding a symbol or line failed only because the container
 * cannot hold its name (empty, or too long as a long C++ mangled name or a
 * deeply nested path can be).  Debug readers leave such an item out and go on
 * with the rest, so one name does not cost the whole module its debug
 * information.
 */
DECLINLINE(bool) rtDbgModIsNameRefused(int rc)
{
    return rc == VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE || rc == VERR_DBG_FILE_NAME_OUT_OF_RANGE;
}

/*
 * Forwarders for debug readers that fill a container: their private record
 * starts with the container's module handle, and these pass each query on to
 * it through the public module calls.
 */
DECLHIDDEN(uint32_t) rtDbgModFwd_RvaToSegOff(PRTDBGMODINT pMod, uint64_t uRva, uint64_t *poffSeg);
DECLHIDDEN(int)      rtDbgModFwd_SegmentAdd(PRTDBGMODINT pMod, uint64_t uRva, uint64_t cb, const char *pszName,
                                            size_t cchName, uint32_t fFlags, uint32_t *piSeg);
DECLHIDDEN(uint32_t) rtDbgModFwd_SegmentCount(PRTDBGMODINT pMod);
DECLHIDDEN(int)      rtDbgModFwd_SegmentByIndex(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo);
DECLHIDDEN(int)      rtDbgModFwd_SymbolAdd(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol, uint32_t iSeg,
                                           uint64_t off, uint64_t cb, uint32_t fFlags, uint32_t *piOrdinal);
DECLHIDDEN(uint32_t) rtDbgModFwd_SymbolCount(PRTDBGMODINT pMod);
DECLHIDDEN(int)      rtDbgModFwd_SymbolByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo);
DECLHIDDEN(int)      rtDbgModFwd_SymbolByName(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                              PRTDBGSYMBOL pSymInfo);
DECLHIDDEN(int)      rtDbgModFwd_SymbolByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                              int64_t *poffDisp, PRTDBGSYMBOL pSymInfo);
DECLHIDDEN(int)      rtDbgModFwd_LineAdd(PRTDBGMODINT pMod, const char *pszFile, size_t cchFile, uint32_t uLineNo,
                                         uint32_t iSeg, uint64_t off, uint32_t *piOrdinal);
DECLHIDDEN(uint32_t) rtDbgModFwd_LineCount(PRTDBGMODINT pMod);
DECLHIDDEN(int)      rtDbgModFwd_LineByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo);
DECLHIDDEN(int)      rtDbgModFwd_LineByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                            PRTDBGLINE pLineInfo);
/**
 * The room an image segment with an RVA takes in a debug module: the greater
 * of its size and its mapped size (its size when it has no mapped size).  A
 * segment without file bytes that the image lays out in less room than its
 * size keeps just that room: thread-local zero fill (ELF ".tbss") shares its
 * addresses with the sections after it, and its whole size would overlap them.
 */
DECLINLINE(uint64_t) rtDbgModImageSegmentRoom(PCRTLDRSEGMENT pSeg)
{
    if (pSeg->cbMapped == NIL_RTLDRADDR)
        return pSeg->cb;
    if (pSeg->cbMapped < pSeg->cb && pSeg->offFile == -1)
        return pSeg->cbMapped;
    return RT_MAX(pSeg->cb, pSeg->cbMapped);
}

/**
 * Image segment enumeration callback of these readers: adds each segment to
 * the container whose handle @a pvUser (the reader's private record) starts with.
 */
DECLHIDDEN(DECLCALLBACK(int)) rtDbgModFwd_AddImageSegment(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser);

/** The symbol-map, DWARF and CodeView readers. */
extern const RTDBGMODDBGOPS g_rtDbgModVtDbgNm;
extern const RTDBGMODDBGOPS g_rtDbgModVtDbgDwarf;
extern const RTDBGMODDBGOPS g_rtDbgModVtDbgCodeView;

/*
 * Deferred loading: two interpreters named "deferred" stand in for the real
 * ones until the first operation that needs real data runs the loader.
 */
typedef struct RTDBGMODDEFERRED *PRTDBGMODDEFERRED;

/** The loader of a deferred module: installs the real debug interpreter (and the image one when missing). */
typedef DECLCALLBACKPTR(int, PFNRTDBGMODDEFERRED)(PRTDBGMODINT pMod, PRTDBGMODDEFERRED pDeferred);

/** The deferred record, shared by the module's deferred interpreter slots. */
typedef struct RTDBGMODDEFERRED
{
    /** The image size the module reports without loading. */
    uint64_t            cbImage;
    /** One reference per interpreter slot holding the record. */
    uint32_t volatile   cRefs;
    /** The configuration (retained), may be NIL. */
    RTDBGCFG            hDbgCfg;
    /** The loader. */
    PFNRTDBGMODDEFERRED pfnDeferred;
    /** The loader's own data. */
    union
    {
        struct
        {
            uint32_t    uTimestamp;
        } PeImage;
        struct
        {
            RTUUID      Uuid;
            RTLDRARCH   enmArch;
            uint32_t    uZero;
        } MachO;
    } u;
} RTDBGMODDEFERRED;

/** The deferred interpreters (used directly, not registered). */
extern const RTDBGMODDBGOPS g_rtDbgModVtDbgDeferred;
extern const RTDBGMODIMGOPS g_rtDbgModVtImgDeferred;

/**
 * Installs the deferred interpreters in a module that has no debug
 * interpreter yet (and the image one when it has no image interpreter).
 * The record is at least cbDeferred bytes; it is handed out so that the
 * caller can fill the loader's data.
 */
DECLHIDDEN(int)  rtDbgModDeferredCreate(PRTDBGMODINT pMod, PFNRTDBGMODDEFERRED pfnDeferred, uint64_t cbImage,
                                        RTDBGCFG hDbgCfg, size_t cbDeferred, PRTDBGMODDEFERRED *ppDeferred) RT_NOEXCEPT;

RT_C_DECLS_END

#ifdef __cplusplus
/**
 * The forwarders' bodies for any way of finding the container module from
 * the reading module: @a a_pfnCnt gives the container's handle.  Each member
 * passes one query on through the public module calls; the counted names
 * come from the module layer NUL-terminated at their count.
 */
template<RTDBGMOD (*a_pfnCnt)(PRTDBGMODINT pMod)>
struct RTDBGMODFWD
{
    static DECLCALLBACK(uint32_t) RvaToSegOff(PRTDBGMODINT pMod, uint64_t uRva, uint64_t *poffSeg)
    { return RTDbgModRvaToSegOff(a_pfnCnt(pMod), uRva, poffSeg); }
    static DECLCALLBACK(int) SegmentAdd(PRTDBGMODINT pMod, uint64_t uRva, uint64_t cb, const char *pszName,
                                        size_t cchName, uint32_t fFlags, uint32_t *piSeg)
    { RT_NOREF(cchName); return RTDbgModSegmentAdd(a_pfnCnt(pMod), uRva, cb, pszName, fFlags, piSeg); }
    static DECLCALLBACK(uint32_t) SegmentCount(PRTDBGMODINT pMod)
    { return RTDbgModSegmentCount(a_pfnCnt(pMod)); }
    static DECLCALLBACK(int) SegmentByIndex(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo)
    { return RTDbgModSegmentByIndex(a_pfnCnt(pMod), iSeg, pSegInfo); }
    static DECLCALLBACK(int) SymbolAdd(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol, uint32_t iSeg,
                                       uint64_t off, uint64_t cb, uint32_t fFlags, uint32_t *piOrdinal)
    { RT_NOREF(cchSymbol); return RTDbgModSymbolAdd(a_pfnCnt(pMod), pszSymbol, iSeg, off, cb, fFlags, piOrdinal); }
    static DECLCALLBACK(uint32_t) SymbolCount(PRTDBGMODINT pMod)
    { return RTDbgModSymbolCount(a_pfnCnt(pMod)); }
    static DECLCALLBACK(int) SymbolByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo)
    { return RTDbgModSymbolByOrdinal(a_pfnCnt(pMod), iOrdinal, pSymInfo); }
    static DECLCALLBACK(int) SymbolByName(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                          PRTDBGSYMBOL pSymInfo)
    { RT_NOREF(cchSymbol); return RTDbgModSymbolByName(a_pfnCnt(pMod), pszSymbol, pSymInfo); }
    static DECLCALLBACK(int) SymbolByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                          int64_t *poffDisp, PRTDBGSYMBOL pSymInfo)
    { return RTDbgModSymbolByAddr(a_pfnCnt(pMod), iSeg, off, fFlags, poffDisp, pSymInfo); }
    static DECLCALLBACK(int) LineAdd(PRTDBGMODINT pMod, const char *pszFile, size_t cchFile, uint32_t uLineNo,
                                     uint32_t iSeg, uint64_t off, uint32_t *piOrdinal)
    { RT_NOREF(cchFile); return RTDbgModLineAdd(a_pfnCnt(pMod), pszFile, uLineNo, iSeg, off, piOrdinal); }
    static DECLCALLBACK(uint32_t) LineCount(PRTDBGMODINT pMod)
    { return RTDbgModLineCount(a_pfnCnt(pMod)); }
    static DECLCALLBACK(int) LineByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo)
    { return RTDbgModLineByOrdinal(a_pfnCnt(pMod), iOrdinal, pLineInfo); }
    static DECLCALLBACK(int) LineByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                        PRTDBGLINE pLineInfo)
    { return RTDbgModLineByAddr(a_pfnCnt(pMod), iSeg, off, poffDisp, pLineInfo); }
};
#endif

#endif /* RT_INTERNAL_DBGMOD_H */
