/*
 * The module handle's record and the operation tables behind it: every
 * image format (and the native loader) provides an RTLDROPS, and an image
 * opened for inspection reads its bytes through an RTLDRREADER.  The core
 * (Runtime/common/ldr/ldr.cpp) validates handles and dispatches to the
 * table; the native loader appends the system's module handle.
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
typedef struct RTLDRREADER *PRTLDRREADER;

/** The byte source of an interpreted image. */
typedef struct RTLDRREADER
{
    uint32_t    uMagic;
    DECLCALLBACKPTR(int, pfnRead)(PRTLDRREADER pReader, void *pvBuf, size_t cb, uint64_t off);
    DECLCALLBACKPTR(uint64_t, pfnTell)(PRTLDRREADER pReader);
    DECLCALLBACKPTR(uint64_t, pfnSize)(PRTLDRREADER pReader);
    DECLCALLBACKPTR(const char *, pfnLogName)(PRTLDRREADER pReader);
    DECLCALLBACKPTR(int, pfnMap)(PRTLDRREADER pReader, const void **ppvBits);
    DECLCALLBACKPTR(int, pfnUnmap)(PRTLDRREADER pReader, const void *pvBits);
    /** Called once when the image is closed. */
    DECLCALLBACKPTR(int, pfnDestroy)(PRTLDRREADER pReader);
} RTLDRREADER;

/** The operation table of one image format; the slots are in this fixed order. */
typedef struct RTLDROPS
{
    const char *pszName;
    DECLCALLBACKPTR(int, pfnClose)(PRTLDRMODINTERNAL pMod);
    DECLCALLBACKPTR(int, pfnGetSymbol)(PRTLDRMODINTERNAL pMod, const char *pszSymbol, void **ppvValue);
    DECLCALLBACKPTR(int, pfnDone)(PRTLDRMODINTERNAL pMod);
    DECLCALLBACKPTR(int, pfnEnumSymbols)(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits, uintptr_t BaseAddress,
                                            void *pfnCallback, void *pvUser);
    DECLCALLBACKPTR(size_t, pfnGetImageSize)(PRTLDRMODINTERNAL pMod);
    DECLCALLBACKPTR(int, pfnGetBits)(PRTLDRMODINTERNAL pMod, void *pvBits, uintptr_t BaseAddress,
                                        void *pfnGetImport, void *pvUser);
    DECLCALLBACKPTR(int, pfnRelocate)(PRTLDRMODINTERNAL pMod, void *pvBits, uintptr_t NewBaseAddress,
                                         uintptr_t OldBaseAddress, void *pfnGetImport, void *pvUser);
    DECLCALLBACKPTR(int, pfnGetSymbolEx)(PRTLDRMODINTERNAL pMod, const void *pvBits, uintptr_t BaseAddress,
                                            uint32_t iOrdinal, const char *pszSymbol, uintptr_t *pValue);
    DECLCALLBACKPTR(int, pfnQueryForwarderInfo)(PRTLDRMODINTERNAL pMod, const void *pvBits, uint32_t iOrdinal,
                                                   const char *pszSymbol, void *pInfo, size_t cbInfo);
    DECLCALLBACKPTR(int, pfnEnumDbgInfo)(PRTLDRMODINTERNAL pMod, const void *pvBits, void *pfnCallback, void *pvUser);
    DECLCALLBACKPTR(int, pfnEnumSegments)(PRTLDRMODINTERNAL pMod, void *pfnCallback, void *pvUser);
    DECLCALLBACKPTR(int, pfnLinkAddressToSegOffset)(PRTLDRMODINTERNAL pMod, uintptr_t LinkAddress, uint32_t *piSeg,
                                                       uintptr_t *poffSeg);
    DECLCALLBACKPTR(int, pfnLinkAddressToRva)(PRTLDRMODINTERNAL pMod, uintptr_t LinkAddress, uintptr_t *pRva);
    DECLCALLBACKPTR(int, pfnSegOffsetToRva)(PRTLDRMODINTERNAL pMod, uint32_t iSeg, uintptr_t offSeg, uintptr_t *pRva);
    DECLCALLBACKPTR(int, pfnRvaToSegOffset)(PRTLDRMODINTERNAL pMod, uintptr_t Rva, uint32_t *piSeg, uintptr_t *poffSeg);
    DECLCALLBACKPTR(int, pfnReadDbgInfo)(PRTLDRMODINTERNAL pMod, uint32_t iDbgInfo, uint64_t off, size_t cb, void *pvBuf);
    DECLCALLBACKPTR(int, pfnQueryProp)(PRTLDRMODINTERNAL pMod, int enmProp, const void *pvBits, void *pvBuf,
                                          size_t cbBuf, size_t *pcbRet);
    DECLCALLBACKPTR(int, pfnVerifySignature)(PRTLDRMODINTERNAL pMod, void *pfnCallback, void *pvUser, PRTERRINFO pErrInfo);
    DECLCALLBACKPTR(int, pfnHashImage)(PRTLDRMODINTERNAL pMod, int enmDigest, uint8_t *pabHash, size_t cbHash);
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
/** Loads a DLL by path through the system loader; *phHandle gets its module handle. */
DECLHIDDEN(int)  rtldrNativeLoad(const char *pszFilename, uintptr_t *phHandle, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Loads a DLL from the system directory (name plus suffix). */
DECLHIDDEN(int)  rtldrNativeLoadSystem(const char *pszFilename, const char *pszExt, uint32_t fFlags,
                                       PRTLDRMOD phLdrMod) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_LDR_H */
