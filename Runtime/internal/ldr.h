/*
 * The module handle's record and the operation tables behind it: every
 * image format (and the native loader) provides an RTLDROPS, and an image
 * opened for inspection reads its bytes through an RTLDRREADER (public, in
 * nelk/ldr.h).  The core (Runtime/common/ldr/ldr.cpp, ldrEx.cpp) validates
 * handles and dispatches to the table; the native loader appends the
 * system's module handle; the readers live in ldrFile.cpp and ldrMemory.cpp.
 */
#ifndef RT_INTERNAL_LDR_H
#define RT_INTERNAL_LDR_H

#include <nelk/ldr.h>

RT_C_DECLS_BEGIN

/** RTLDRMODINTERNAL::u32Magic while open; incremented by one at close. */
#define RTLDRMOD_MAGIC          UINT32_C(0x19531118)

/** Module states. */
typedef enum RTLDRSTATE
{
    RTLDRSTATE_INVALID = 0,
    /** Opened by an image interpreter. */
    RTLDRSTATE_OPENED = 1,
    /** Loaded by the system loader. */
    RTLDRSTATE_LOADED = 3,
    RTLDRSTATE_32BIT_HACK = 0x7fffffff
} RTLDRSTATE;

typedef struct RTLDRMODINTERNAL *PRTLDRMODINTERNAL;

/** The operation table of one image format; the slots are in this fixed order. */
typedef struct RTLDROPS
{
    const char *pszName;
    /** 1: releases what the interpreter holds (the reader is destroyed after it). */
    DECLCALLBACKPTR(int, pfnClose)(PRTLDRMODINTERNAL pMod);
    /** 2: plain look-up by name. */
    DECLCALLBACKPTR(int, pfnGetSymbol)(PRTLDRMODINTERNAL pMod, const char *pszSymbol, void **ppvValue);
    /** 3: releases what the interpreter holds for layout work. */
    DECLCALLBACKPTR(int, pfnDone)(PRTLDRMODINTERNAL pMod);
    /** 4 */
    DECLCALLBACKPTR(int, pfnEnumSymbols)(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits,
                                         RTLDRADDR BaseAddress, PFNRTLDRENUMSYMS pfnCallback, void *pvUser);
    /** 5 */
    DECLCALLBACKPTR(size_t, pfnGetImageSize)(PRTLDRMODINTERNAL pMod);
    /** 6 */
    DECLCALLBACKPTR(int, pfnGetBits)(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR BaseAddress,
                                     PFNRTLDRIMPORT pfnGetImport, void *pvUser);
    /** 7 */
    DECLCALLBACKPTR(int, pfnRelocate)(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR NewBaseAddress,
                                      RTLDRADDR OldBaseAddress, PFNRTLDRIMPORT pfnGetImport, void *pvUser);
    /** 8 */
    DECLCALLBACKPTR(int, pfnGetSymbolEx)(PRTLDRMODINTERNAL pMod, const void *pvBits, RTLDRADDR BaseAddress,
                                         uint32_t iOrdinal, const char *pszSymbol, PRTLDRADDR pValue);
    /** 9 */
    DECLCALLBACKPTR(int, pfnQueryForwarderInfo)(PRTLDRMODINTERNAL pMod, const void *pvBits, uint32_t iOrdinal,
                                                const char *pszSymbol, PRTLDRFORWARDERINFO pInfo, size_t cbInfo);
    /** 10 */
    DECLCALLBACKPTR(int, pfnEnumDbgInfo)(PRTLDRMODINTERNAL pMod, const void *pvBits, PFNRTLDRENUMDBG pfnCallback,
                                         void *pvUser);
    /** 11 */
    DECLCALLBACKPTR(int, pfnEnumSegments)(PRTLDRMODINTERNAL pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser);
    /** 12 */
    DECLCALLBACKPTR(int, pfnLinkAddressToSegOffset)(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                                    PRTLDRADDR poffSeg);
    /** 13 */
    DECLCALLBACKPTR(int, pfnLinkAddressToRva)(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, PRTLDRADDR pRva);
    /** 14 */
    DECLCALLBACKPTR(int, pfnSegOffsetToRva)(PRTLDRMODINTERNAL pMod, uint32_t iSeg, RTLDRADDR offSeg, PRTLDRADDR pRva);
    /** 15 */
    DECLCALLBACKPTR(int, pfnRvaToSegOffset)(PRTLDRMODINTERNAL pMod, RTLDRADDR Rva, uint32_t *piSeg, PRTLDRADDR poffSeg);
    /** 16: reads a debug-information record: index, file offset, byte count, destination. */
    DECLCALLBACKPTR(int, pfnReadDbgInfo)(PRTLDRMODINTERNAL pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb, void *pvBuf);
    /** 17: pcbRet is never NULL. */
    DECLCALLBACKPTR(int, pfnQueryProp)(PRTLDRMODINTERNAL pMod, RTLDRPROP enmProp, const void *pvBits, void *pvBuf,
                                       size_t cbBuf, size_t *pcbRet);
    /** 18 */
    DECLCALLBACKPTR(int, pfnVerifySignature)(PRTLDRMODINTERNAL pMod, PFNRTLDRVALIDATESIGNEDDATA pfnCallback,
                                             void *pvUser, PRTERRINFO pErrInfo);
    /** 19: the hash as text. */
    DECLCALLBACKPTR(int, pfnHashImage)(PRTLDRMODINTERNAL pMod, RTDIGESTTYPE enmDigest, char *pszDigest,
                                       size_t cbDigest);
    /** Always 42: marks the end of a complete table. */
    uint32_t    uEndMarker;
} RTLDROPS;
typedef const RTLDROPS *PCRTLDROPS;

/** RTLDROPS::uEndMarker. */
#define RTLDROPS_END_MARKER     UINT32_C(42)

/** The common header of every module handle. */
typedef struct RTLDRMODINTERNAL
{
    uint32_t        u32Magic;
    RTLDRSTATE      eState;
    PCRTLDROPS      pOps;
    PRTLDRREADER    pReader;
    RTLDRFMT        enmFormat;
    RTLDRTYPE       enmType;
    RTLDRENDIAN     enmEndian;
    RTLDRARCH       enmArch;
} RTLDRMODINTERNAL;

/** A DLL loaded by the system loader. */
typedef struct RTLDRMODNATIVE
{
    RTLDRMODINTERNAL    Core;
    /** The system's module handle; ~(uintptr_t)0 while none. */
    uintptr_t           hNative;
    /** RTLDRLOAD_* flags of the load. */
    uint32_t            fFlags;
} RTLDRMODNATIVE;
typedef RTLDRMODNATIVE *PRTLDRMODNATIVE;

/** The native operation table ("native"). */
extern DECLHIDDEN(const RTLDROPS) g_rtldrNativeOps;

/** Plausible pointer and live magic. */
DECLHIDDEN(bool) rtldrIsValid(RTLDRMOD hLdrMod) RT_NOEXCEPT;
/** The name of an architecture value, for messages. */
DECLHIDDEN(const char *) rtLdrArchName(RTLDRARCH enmArch) RT_NOEXCEPT;
/**
 * Reads image bytes for the debug layer: with iDbgInfo UINT32_MAX straight
 * from the reader, else the debug-information record through the table.
 */
DECLHIDDEN(int)  rtLdrReadAt(RTLDRMOD hLdrMod, void *pvBuf, uint32_t iDbgInfo, RTFOFF off, size_t cb) RT_NOEXCEPT;
/** Creates the reader of an image file. */
DECLHIDDEN(int)  rtldrFileCreate(PRTLDRREADER *ppReader, const char *pszFilename) RT_NOEXCEPT;
/** Creates the reader of a caller's image (pfnRead and pfnDtor already defaulted). */
DECLHIDDEN(int)  rtldrMemCreate(PRTLDRREADER *ppReader, const char *pszName, size_t cbImage, PFNRTLDRRDRMEMREAD pfnRead,
                                PFNRTLDRRDRMEMDTOR pfnDtor, void *pvUser) RT_NOEXCEPT;
/** Opens a PE image whose "PE" signature lies at offNtHdrs. */
DECLHIDDEN(int)  rtldrPeOpenImage(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, uint32_t offNtHdrs,
                                  PRTLDRMOD phLdrMod, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Opens an ELF image (the file starts with 0x7f "ELF"). */
DECLHIDDEN(int)  rtldrElfOpen(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod,
                              PRTERRINFO pErrInfo) RT_NOEXCEPT;
/**
 * Opens an image through the kLdr module layer (ldrkLdr.cpp); on success the
 * handle owns the reader, on failure the caller does.
 */
DECLHIDDEN(int)  rtldrkLdrOpen(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod,
                               PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** A kLdr status as the runtime's (negative statuses pass unchanged). */
DECLHIDDEN(int)  rtkldrConvertError(int krc) RT_NOEXCEPT;
/** A runtime status as kLdr's: success 0, four failures mapped, the other negative ones unchanged. */
DECLHIDDEN(int)  rtkldrConvertErrorFromRT(int rc) RT_NOEXCEPT;

/** One address range of an owner (a section or segment number): its first and last address, both included. */
typedef struct RTLDRSPAN
{
    uint64_t    uFirst;
    uint64_t    uLast;
    uint32_t    iOwner;
} RTLDRSPAN;
typedef const RTLDRSPAN *PCRTLDRSPAN;

/**
 * An index of address ranges (ldrSpans.cpp): the addresses at which the
 * owner changes, sorted, and the owner from each of them to the next
 * (UINT32_MAX for none).
 */
typedef struct RTLDRSPANIDX
{
    uint32_t    cPts;
    uint64_t   *pauPts;
    uint32_t   *paiOwners;
} RTLDRSPANIDX;
typedef RTLDRSPANIDX *PRTLDRSPANIDX;
typedef const RTLDRSPANIDX *PCRTLDRSPANIDX;

/** Builds the index of the ranges; where ranges overlap, the one given first owns the addresses. */
DECLHIDDEN(int)      rtldrSpanIdxInit(PRTLDRSPANIDX pIdx, PCRTLDRSPAN paSpans, uint32_t cSpans) RT_NOEXCEPT;
/** The owner of an address; UINT32_MAX when no range holds it. */
DECLHIDDEN(uint32_t) rtldrSpanIdxLookup(PCRTLDRSPANIDX pIdx, uint64_t uAddr) RT_NOEXCEPT;
/** Frees the index (an index set to zeros needs no freeing). */
DECLHIDDEN(void)     rtldrSpanIdxDelete(PRTLDRSPANIDX pIdx) RT_NOEXCEPT;

/** Loads a DLL by path through the system loader; *phHandle gets its module handle. */
DECLHIDDEN(int)  rtldrNativeLoad(const char *pszFilename, uintptr_t *phHandle, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Loads a DLL from the system directory (name plus suffix). */
DECLHIDDEN(int)  rtldrNativeLoadSystem(const char *pszFilename, const char *pszExt, uint32_t fFlags,
                                       PRTLDRMOD phLdrMod) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_LDR_H */
