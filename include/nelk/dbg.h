/*
 * Debug information (RTDbg): the caller-visible symbol, line and segment
 * records with their heap helpers, and debug modules (RTDBGMOD).  A debug
 * module holds the segments, symbols and source lines of one executable
 * image; it can be created empty and filled by the caller, or read from a
 * symbol-map file, and is queried by ordinal, name or address.  Debug
 * address spaces (RTDBGAS) place modules at addresses, as whole images or
 * by segment, and answer symbol and line look-ups across them.
 */
#ifndef NELK_DBG_H
#define NELK_DBG_H

#include <nelk/types.h>
#include <nelk/ldr.h>
#include <nelk/uuid.h>

RT_C_DECLS_BEGIN

/** A debug module handle. */
typedef struct RTDBGMODINT *RTDBGMOD;
typedef RTDBGMOD *PRTDBGMOD;
#define NIL_RTDBGMOD            ((RTDBGMOD)0)

/** A debug configuration handle: the flags and path lists file searches use. */
typedef struct RTDBGCFGINT *RTDBGCFG;
#define NIL_RTDBGCFG            ((RTDBGCFG)0)
typedef RTDBGCFG *PRTDBGCFG;

/** Debug configuration properties. */
#define RTDBGCFGPROP_FLAGS          1
#define RTDBGCFGPROP_PATH           2
#define RTDBGCFGPROP_SUFFIXES       3
#define RTDBGCFGPROP_SRC_PATH       4

/** How a change is applied to a property. */
#define RTDBGCFGOP_SET              1
#define RTDBGCFGOP_APPEND           2
#define RTDBGCFGOP_PREPEND          3
#define RTDBGCFGOP_REMOVE           4

/** Flag word bits. */
#define RTDBGCFG_FLAGS_DEFERRED                 UINT64_C(0x00000001)
#define RTDBGCFG_FLAGS_NO_SYM_SRV               UINT64_C(0x00000002)
#define RTDBGCFG_FLAGS_NO_SYSTEM_PATHS          UINT64_C(0x00000004)
#define RTDBGCFG_FLAGS_NO_RECURSIV_SEARCH       UINT64_C(0x00000008)
#define RTDBGCFG_FLAGS_NO_RECURSIV_SRC_SEARCH   UINT64_C(0x00000010)

/** Log levels passed to the log callback. */
#define RTDBGCFG_LOG_LEVEL_OUTCOME  1
#define RTDBGCFG_LOG_LEVEL_DETAIL   2

/** Receives every message the file searches of a configuration produce. */
typedef DECLCALLBACKPTR(void, PFNRTDBGCFGLOG)(RTDBGCFG hDbgCfg, uint32_t iLevel, const char *pszMsg, void *pvUser);

RTDECL(int)      RTDbgCfgCreate(PRTDBGCFG phDbgCfg, const char *pszEnvVarPrefix, bool fNativePaths) RT_NOEXCEPT;
RTDECL(uint32_t) RTDbgCfgRetain(RTDBGCFG hDbgCfg) RT_NOEXCEPT;
RTDECL(uint32_t) RTDbgCfgRelease(RTDBGCFG hDbgCfg) RT_NOEXCEPT;
RTDECL(int)      RTDbgCfgChangeString(RTDBGCFG hDbgCfg, uint32_t enmProp, uint32_t enmOp, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)      RTDbgCfgChangeUInt(RTDBGCFG hDbgCfg, uint32_t enmProp, uint32_t enmOp, uint64_t uValue) RT_NOEXCEPT;
RTDECL(int)      RTDbgCfgQueryString(RTDBGCFG hDbgCfg, uint32_t enmProp, char *pszValue, size_t cbValue) RT_NOEXCEPT;
RTDECL(int)      RTDbgCfgQueryUInt(RTDBGCFG hDbgCfg, uint32_t enmProp, uint64_t *puValue) RT_NOEXCEPT;
RTDECL(int)      RTDbgCfgSetLogCallback(RTDBGCFG hDbgCfg, PFNRTDBGCFGLOG pfnCallback, void *pvUser) RT_NOEXCEPT;

/*
 * Finding debug files and images through a configuration (NIL for the name
 * as given and the current directory only).
 */

/** Open callback of the file searches: VINF_CALLBACK_RETURN accepts the file
 *  and ends the search, VERR_CALLBACK_RETURN ends it without a file, anything
 *  else lets it go on. */
typedef DECLCALLBACKPTR(int, PFNRTDBGCFGOPEN)(RTDBGCFG hDbgCfg, const char *pszFilename, void *pvUser1, void *pvUser2);

/** @name Search flags built by the openers.
 * @{ */
/** Operating-system code of the file's origin (4, 15 and 20 search case-insensitively). */
#define RTDBGCFG_O_OPSYS_MASK               UINT32_C(0x000000ff)
#define RTDBGCFG_O_OPSYS_DARWIN             UINT32_C(0x00000002)
#define RTDBGCFG_O_OPSYS_WINDOWS            UINT32_C(0x00000014)
/** The file may sit compressed in a symbol cache (last character replaced by '_'). */
#define RTDBGCFG_O_MAYBE_COMPRESSED_MS      UINT32_C(0x04000000)
/** Recursive directory search (rec* / norec* entries). */
#define RTDBGCFG_O_RECURSIVE                UINT32_C(0x08000000)
/** A debug file. */
#define RTDBGCFG_O_DEBUG_FILE               UINT32_C(0x10000000)
/** An executable image: the native executable path is searched too. */
#define RTDBGCFG_O_EXECUTABLE_IMAGE         UINT32_C(0x20000000)
/** Case-insensitive search. */
#define RTDBGCFG_O_CASE_INSENSITIVE         UINT32_C(0x40000000)
/** Windows kinds (symbol-server style). */
#define RTDBGCFG_O_SYMSRV                   UINT32_C(0x80000000)
/** @} */

RTDECL(int) RTDbgCfgOpenPeImage(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t cbImage, uint32_t uTimestamp,
                                PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT;
RTDECL(int) RTDbgCfgOpenPdb70(RTDBGCFG hDbgCfg, const char *pszFilename, PCRTUUID pUuid, uint32_t uAge,
                              PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT;
RTDECL(int) RTDbgCfgOpenPdb20(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t cbImage, uint32_t uTimestamp,
                              uint32_t uAge, PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT;
RTDECL(int) RTDbgCfgOpenDbg(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t cbImage, uint32_t uTimestamp,
                            PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT;
RTDECL(int) RTDbgCfgOpenDwo(RTDBGCFG hDbgCfg, const char *pszFilename, uint32_t uCrc32,
                            PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT;
RTDECL(int) RTDbgCfgOpenDsymBundle(RTDBGCFG hDbgCfg, const char *pszFilename, PCRTUUID pUuid,
                                   PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT;
RTDECL(int) RTDbgCfgOpenMachOImage(RTDBGCFG hDbgCfg, const char *pszFilename, PCRTUUID pUuid,
                                   PFNRTDBGCFGOPEN pfnCallback, void *pvUser1, void *pvUser2) RT_NOEXCEPT;

/** Segment index: the offset is an image-relative address (RVA). */
#define RTDBGSEGIDX_RVA         UINT32_C(0xfffffff0)
/** Segment index: the address is absolute and in no segment. */
#define RTDBGSEGIDX_ABS         UINT32_C(0xfffffff1)
/** Segment index: no segment. */
#define RTDBGSEGIDX_NIL         UINT32_C(0xffffffff)
/** The highest index of a real segment. */
#define RTDBGSEGIDX_LAST        UINT32_C(0xffffffef)
/** The first special index. */
#define RTDBGSEGIDX_SPECIAL_FIRST RTDBGSEGIDX_RVA

/** Size of a symbol name buffer (names are 1 to 471 bytes). */
#define RTDBG_SYMBOL_NAME_LENGTH    472
/** Size of a file name buffer (names are 1 to 259 bytes). */
#define RTDBG_FILE_NAME_LENGTH      260
/** Size of a segment name buffer (names are 1 to 95 bytes). */
#define RTDBG_SEGMENT_NAME_LENGTH   96

/** Symbol look-up: the nearest symbol starting at or below the address. */
#define RTDBGSYMADDR_FLAGS_LESS_OR_EQUAL    UINT32_C(0)
/** Symbol look-up: the nearest symbol starting at or above the address. */
#define RTDBGSYMADDR_FLAGS_GREATER_OR_EQUAL UINT32_C(1)
/** All valid look-up flags. */
#define RTDBGSYMADDR_FLAGS_VALID_MASK       UINT32_C(1)

/** A symbol. */
typedef struct RTDBGSYMBOL
{
    /** Address in the coordinate system of the query. */
    uint64_t    Value;
    /** Size, may be 0. */
    uint64_t    cb;
    /** Start within the segment. */
    uint64_t    offSeg;
    /** Segment index. */
    uint32_t    iSeg;
    /** Flags (0). */
    uint32_t    fFlags;
    /** Ordinal within the module. */
    uint32_t    iOrdinal;
    /** Zero-terminated name. */
    char        szName[RTDBG_SYMBOL_NAME_LENGTH];
} RTDBGSYMBOL;
typedef RTDBGSYMBOL *PRTDBGSYMBOL;
typedef const RTDBGSYMBOL *PCRTDBGSYMBOL;

/** A source line. */
typedef struct RTDBGLINE
{
    /** Address in the coordinate system of the query. */
    uint64_t    Address;
    /** Offset within the segment. */
    uint64_t    offSeg;
    /** Segment index. */
    uint32_t    iSeg;
    /** Line number. */
    uint32_t    uLineNo;
    /** Ordinal within the module. */
    uint32_t    iOrdinal;
    /** Zero-terminated file name. */
    char        szFilename[RTDBG_FILE_NAME_LENGTH];
} RTDBGLINE;
typedef RTDBGLINE *PRTDBGLINE;
typedef const RTDBGLINE *PCRTDBGLINE;

/** A segment. */
typedef struct RTDBGSEGDESC
{
    /** Load address, all ones when not known. */
    uint64_t    Address;
    /** Image-relative address. */
    uint64_t    uRva;
    /** Size. */
    uint64_t    cb;
    /** Flags (0). */
    uint32_t    fFlags;
    /** Segment index. */
    uint32_t    iSeg;
    /** Zero-terminated name. */
    char        szName[RTDBG_SEGMENT_NAME_LENGTH];
} RTDBGSEGDESC;
typedef RTDBGSEGDESC *PRTDBGSEGDESC;
typedef const RTDBGSEGDESC *PCRTDBGSEGDESC;

/** Zero-filled symbol record from the heap, null when out of memory. */
RTDECL(PRTDBGSYMBOL) RTDbgSymbolAlloc(void) RT_NOEXCEPT;
/** Heap copy of a symbol record, null when out of memory. */
RTDECL(PRTDBGSYMBOL) RTDbgSymbolDup(PCRTDBGSYMBOL pSymInfo) RT_NOEXCEPT;
/** Frees a symbol record (null is allowed). */
RTDECL(void)         RTDbgSymbolFree(PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT;
/** Zero-filled line record from the heap, null when out of memory. */
RTDECL(PRTDBGLINE)   RTDbgLineAlloc(void) RT_NOEXCEPT;
/** Heap copy of a line record, null when out of memory. */
RTDECL(PRTDBGLINE)   RTDbgLineDup(PCRTDBGLINE pLine) RT_NOEXCEPT;
/** Frees a line record (null is allowed). */
RTDECL(void)         RTDbgLineFree(PRTDBGLINE pLine) RT_NOEXCEPT;

/* Creation and lifetime. */
RTDECL(int)          RTDbgModCreate(PRTDBGMOD phDbgMod, const char *pszName, uint64_t cbSeg, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)          RTDbgModCreateFromMap(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                           uint64_t uSubtrahend, RTDBGCFG hDbgCfg) RT_NOEXCEPT;
/** A module for an executable image (architecture RTLDRARCH_WHATEVER to RTLDRARCH_AMD64) with the best
 *  debug information found: a separate debug file, the image's own, a dSYM bundle, or its exports. */
RTDECL(int)          RTDbgModCreateFromImage(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                             RTLDRARCH enmArch, RTDBGCFG hDbgCfg) RT_NOEXCEPT;
/** A module for a PE image, optionally over an open image handle (taken over by the module); with the
 *  configuration's "deferred" flag and a known size the search waits for the first use. */
RTDECL(int)          RTDbgModCreateFromPeImage(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                               RTLDRMOD hLdrMod, uint32_t cbImage, uint32_t uTimestamp,
                                               RTDBGCFG hDbgCfg) RT_NOEXCEPT;
/** A module for a Mach-O image found through its dSYM or image bundle; flag 1 loads at once. */
RTDECL(int)          RTDbgModCreateFromMachOImage(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                                  RTLDRARCH enmArch, uint32_t cbImage, uint32_t cSegs,
                                                  PCRTDBGSEGDESC paSegs, PCRTUUID pUuid, RTDBGCFG hDbgCfg,
                                                  uint32_t fFlags) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgModRetain(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgModRelease(RTDBGMOD hDbgMod) RT_NOEXCEPT;

/* Properties. */
RTDECL(const char *) RTDbgModName(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(const char *) RTDbgModImageFile(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(const char *) RTDbgModImageFileUsed(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(const char *) RTDbgModDebugFile(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(bool)         RTDbgModIsDeferred(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(bool)         RTDbgModIsExports(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(uint64_t)     RTDbgModGetTag(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSetTag(RTDBGMOD hDbgMod, uint64_t uTag) RT_NOEXCEPT;
RTDECL(uint64_t)     RTDbgModImageSize(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgModRvaToSegOff(RTDBGMOD hDbgMod, uint64_t uRva, uint64_t *poffSeg) RT_NOEXCEPT;

/* Segments. */
RTDECL(int)          RTDbgModSegmentAdd(RTDBGMOD hDbgMod, uint64_t uRva, uint64_t cb, const char *pszName,
                                        uint32_t fFlags, uint32_t *piSeg) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgModSegmentCount(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSegmentByIndex(RTDBGMOD hDbgMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo) RT_NOEXCEPT;
RTDECL(uint64_t)     RTDbgModSegmentSize(RTDBGMOD hDbgMod, uint32_t iSeg) RT_NOEXCEPT;
RTDECL(uint64_t)     RTDbgModSegmentRva(RTDBGMOD hDbgMod, uint32_t iSeg) RT_NOEXCEPT;

/* Symbols. */
RTDECL(int)          RTDbgModSymbolAdd(RTDBGMOD hDbgMod, const char *pszSymbol, uint32_t iSeg, uint64_t off,
                                       uint64_t cb, uint32_t fFlags, uint32_t *piOrdinal) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgModSymbolCount(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSymbolByOrdinal(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSymbolByOrdinalA(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGSYMBOL *ppSymInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSymbolByAddr(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                          int64_t *poffDisp, PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSymbolByAddrA(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                           int64_t *poffDisp, PRTDBGSYMBOL *ppSymInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSymbolByName(RTDBGMOD hDbgMod, const char *pszSymbol, PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModSymbolByNameA(RTDBGMOD hDbgMod, const char *pszSymbol, PRTDBGSYMBOL *ppSymInfo) RT_NOEXCEPT;

/* Lines. */
RTDECL(int)          RTDbgModLineAdd(RTDBGMOD hDbgMod, const char *pszFile, uint32_t uLineNo, uint32_t iSeg,
                                     uint64_t off, uint32_t *piOrdinal) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgModLineCount(RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgModLineByOrdinal(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModLineByOrdinalA(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGLINE *ppLineInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModLineByAddr(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                        PRTDBGLINE pLineInfo) RT_NOEXCEPT;
RTDECL(int)          RTDbgModLineByAddrA(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                         PRTDBGLINE *ppLineInfo) RT_NOEXCEPT;

/* Maintenance. */
RTDECL(int)          RTDbgModRemoveAll(RTDBGMOD hDbgMod, bool fLeaveSegments) RT_NOEXCEPT;

/*
 * Debug address spaces: modules placed at addresses, whole or by segment.
 */

/** An address space handle. */
typedef struct RTDBGASINT *RTDBGAS;
typedef RTDBGAS *PRTDBGAS;
#define NIL_RTDBGAS             ((RTDBGAS)0)

/** @name RTDbgAsModuleLink and RTDbgAsModuleLinkSeg flags
 * @{ */
/** Replace whatever mappings overlap the new one. */
#define RTDBGASLINK_FLAGS_REPLACE       UINT32_C(0x00000001)
#define RTDBGASLINK_FLAGS_VALID_MASK    UINT32_C(0x00000001)
/** @} */

/** One mapping of a module, as RTDbgAsModuleQueryMapByIndex returns it. */
typedef struct RTDBGASMAPREC
{
    /** The first address. */
    RTUINTPTR   Address;
    /** The segment mapped, or RTDBGSEGIDX_NIL for the whole image. */
    uint32_t    iSeg;
} RTDBGASMAPREC;
typedef RTDBGASMAPREC *PRTDBGASMAPREC;
typedef const RTDBGASMAPREC *PCRTDBGASMAPREC;

RTDECL(int)          RTDbgAsCreate(PRTDBGAS phDbgAs, RTUINTPTR FirstAddr, RTUINTPTR LastAddr, const char *pszName) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsCreateV(PRTDBGAS phDbgAs, RTUINTPTR FirstAddr, RTUINTPTR LastAddr, const char *pszNameFmt,
                                    va_list va) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsCreateF(PRTDBGAS phDbgAs, RTUINTPTR FirstAddr, RTUINTPTR LastAddr, const char *pszNameFmt,
                                    ...) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgAsRetain(RTDBGAS hDbgAs) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgAsRelease(RTDBGAS hDbgAs) RT_NOEXCEPT;
/** Takes the space's lock for writing (no time limit), so that several calls act as one step. */
RTDECL(int)          RTDbgAsLockExcl(RTDBGAS hDbgAs) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsUnlockExcl(RTDBGAS hDbgAs) RT_NOEXCEPT;
RTDECL(const char *) RTDbgAsName(RTDBGAS hDbgAs) RT_NOEXCEPT;
RTDECL(RTUINTPTR)    RTDbgAsFirstAddr(RTDBGAS hDbgAs) RT_NOEXCEPT;
RTDECL(RTUINTPTR)    RTDbgAsLastAddr(RTDBGAS hDbgAs) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDbgAsModuleCount(RTDBGAS hDbgAs) RT_NOEXCEPT;

RTDECL(int)          RTDbgAsModuleLink(RTDBGAS hDbgAs, RTDBGMOD hDbgMod, RTUINTPTR ImageAddr, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsModuleLinkSeg(RTDBGAS hDbgAs, RTDBGMOD hDbgMod, uint32_t iSeg, RTUINTPTR SegAddr,
                                          uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsModuleUnlink(RTDBGAS hDbgAs, RTDBGMOD hDbgMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsModuleUnlinkByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr) RT_NOEXCEPT;
/** The module at an index, with a reference for the caller; NIL for a bad handle or index. */
RTDECL(RTDBGMOD)     RTDbgAsModuleByIndex(RTDBGAS hDbgAs, uint32_t iModule) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsModuleByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr, PRTDBGMOD phMod, RTUINTPTR *pAddr,
                                         uint32_t *piSeg) RT_NOEXCEPT;
/** Index 0 is the most recently linked module of the name. */
RTDECL(int)          RTDbgAsModuleByName(RTDBGAS hDbgAs, const char *pszName, uint32_t iName, PRTDBGMOD phMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsModuleQueryMapByIndex(RTDBGAS hDbgAs, uint32_t iModule, PRTDBGASMAPREC paMappings,
                                                  uint32_t *pcMappings, uint32_t fFlags) RT_NOEXCEPT;

RTDECL(int)          RTDbgAsSymbolAdd(RTDBGAS hDbgAs, const char *pszSymbol, RTUINTPTR Addr, RTUINTPTR cb,
                                      uint32_t fFlags, uint32_t *piOrdinal) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsLineAdd(RTDBGAS hDbgAs, const char *pszFile, uint32_t uLineNo, RTUINTPTR Addr,
                                    uint32_t *piOrdinal) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsSymbolByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr, uint32_t fFlags, int64_t *poffDisp,
                                         PRTDBGSYMBOL pSymbol, PRTDBGMOD phMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsSymbolByAddrA(RTDBGAS hDbgAs, RTUINTPTR Addr, uint32_t fFlags, int64_t *poffDisp,
                                          PRTDBGSYMBOL *ppSymbol, PRTDBGMOD phMod) RT_NOEXCEPT;
/** The name may be "module-pattern!symbol". */
RTDECL(int)          RTDbgAsSymbolByName(RTDBGAS hDbgAs, const char *pszSymbol, PRTDBGSYMBOL pSymbol,
                                         PRTDBGMOD phMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsSymbolByNameA(RTDBGAS hDbgAs, const char *pszSymbol, PRTDBGSYMBOL *ppSymbol,
                                          PRTDBGMOD phMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsLineByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr, int64_t *poffDisp, PRTDBGLINE pLine,
                                       PRTDBGMOD phMod) RT_NOEXCEPT;
RTDECL(int)          RTDbgAsLineByAddrA(RTDBGAS hDbgAs, RTUINTPTR Addr, int64_t *poffDisp, PRTDBGLINE *ppLine,
                                        PRTDBGMOD phMod) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_DBG_H */
