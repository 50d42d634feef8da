/*
 * kLdr, the module-interpreter library: its readers (KRDR, a record with a
 * magic and an operation table that a provider fills), its modules (KLDRMOD,
 * built by one of the format interpreters after the module layer has sniffed
 * the image) and the generic operations dispatched through the interpreter's
 * table (KLDRMODOPS).  The module layer is kLdrMod.cpp, the reader
 * dispatchers kRdr.cpp, the file provider nelk/kRdrFile-nelk.cpp and the
 * interpreters kLdrMod<Format>.cpp; the runtime reaches all of it only
 * through its glue (Runtime/common/ldr/ldrkLdr.cpp).  Statuses: kErrors.h.
 */
#ifndef KLDR_KLDR_H
#define KLDR_KLDR_H

#include "kHlp.h"

#include <stdbool.h>

/** An address, RVA or size inside an image. */
typedef uint64_t KLDRADDR;
typedef KLDRADDR *PKLDRADDR;
typedef uint64_t KLDRSIZE;
/** A file offset. */
typedef int64_t KFOFF;

/** No such address. */
#define NIL_KLDRADDR                    (~(KLDRADDR)0)
/** Base-address value: use the image's link address. */
#define KLDRMOD_BASEADDRESS_LINK        (~(KLDRADDR)1)
/** Base-address value: use the address the image is mapped at (segment 0's map address). */
#define KLDRMOD_BASEADDRESS_MAP         (~(KLDRADDR)2)

/** Architectures (0 in requests: any). */
typedef enum KCPUARCH
{
    KCPUARCH_UNKNOWN = 0,
    KCPUARCH_X86_16 = 0x2201,
    KCPUARCH_X86_32 = 0x2402,
    KCPUARCH_AMD64 = 0x2803,
    KCPUARCH_32BIT_HACK = 0x7fffffff
} KCPUARCH;

/** CPUs. */
typedef enum KCPU
{
    KCPU_INVALID = 0,
    KCPU_I80286 = 4,
    KCPU_X86_32_BLEND = 15,
    KCPU_I386 = 16,
    KCPU_I486 = 17,
    KCPU_I486SX = 18,
    KCPU_I586 = 19,
    KCPU_I686 = 20,
    KCPU_P4 = 21,
    KCPU_AMD64_BLEND = 26,
    KCPU_K8 = 27,
    KCPU_32BIT_HACK = 0x7fffffff
} KCPU;

/** Module formats. */
typedef enum KLDRFMT
{
    KLDRFMT_INVALID = 0,
    KLDRFMT_LX = 4,
    KLDRFMT_MACHO = 5,
    KLDRFMT_PE = 6,
    KLDRFMT_32BIT_HACK = 0x7fffffff
} KLDRFMT;

/** Module types (the same numbers as the runtime's). */
typedef enum KLDRTYPE
{
    KLDRTYPE_INVALID = 0,
    KLDRTYPE_OBJECT = 1,
    KLDRTYPE_EXECUTABLE_FIXED = 2,
    KLDRTYPE_EXECUTABLE_RELOCATABLE = 3,
    KLDRTYPE_SHARED_LIBRARY_FIXED = 5,
    KLDRTYPE_SHARED_LIBRARY_RELOCATABLE = 6,
    KLDRTYPE_DEBUG_INFO = 10,
    KLDRTYPE_32BIT_HACK = 0x7fffffff
} KLDRTYPE;

/** Byte orders. */
typedef enum KLDRENDIAN
{
    KLDRENDIAN_INVALID = 0,
    KLDRENDIAN_LITTLE = 1,
    KLDRENDIAN_BIG = 2,
    KLDRENDIAN_32BIT_HACK = 0x7fffffff
} KLDRENDIAN;

/** @name KLDRMOD::fFlags
 * @{ */
/** The segments' RVAs were compacted because their link addresses were not contiguous. */
#define KLDRMOD_FLAGS_SEGMENTS_COMPACTED    UINT32_C(0x00000001)
/** @} */

/** @name Open flags of kLdrModOpenFromRdr
 * @{ */
/** Opened to be inspected, never run. */
#define KLDRMOD_OPEN_FLAGS_FOR_INFO         UINT32_C(0x00000001)
#define KLDRMOD_OPEN_FLAGS_VALID_MASK       UINT32_C(0x00000001)
/** @} */

/** @name Symbol kinds
 * @{ */
#define KLDRSYMKIND_NO_BIT                  UINT32_C(0x00000000)
#define KLDRSYMKIND_16BIT                   UINT32_C(0x00000001)
#define KLDRSYMKIND_32BIT                   UINT32_C(0x00000002)
#define KLDRSYMKIND_64BIT                   UINT32_C(0x00000003)
#define KLDRSYMKIND_BIT_MASK                UINT32_C(0x00000003)
#define KLDRSYMKIND_CODE                    UINT32_C(0x00000010)
#define KLDRSYMKIND_DATA                    UINT32_C(0x00000020)
#define KLDRSYMKIND_WEAK                    UINT32_C(0x00000100)
#define KLDRSYMKIND_FORWARDER               UINT32_C(0x00000200)
/** Input only: the caller asks for a segmented value. */
#define KLDRSYMKIND_REQ_SEGMENTED           UINT32_C(0x40000000)
/** @} */

/** @name Symbol enumeration flags
 * @{ */
/** Every symbol, not only the exported ones. */
#define KLDRMOD_ENUM_SYMS_FLAGS_ALL         UINT32_C(0x00000001)
/** @} */

/** Kinds of debug information handed to the enumeration callback. */
typedef enum KLDRDBGINFOTYPE
{
    KLDRDBGINFOTYPE_INVALID = 0,
    KLDRDBGINFOTYPE_UNKNOWN = 1,
    KLDRDBGINFOTYPE_STABS = 2,
    KLDRDBGINFOTYPE_DWARF = 3,
    KLDRDBGINFOTYPE_CODEVIEW = 4,
    KLDRDBGINFOTYPE_WATCOM = 5,
    KLDRDBGINFOTYPE_HLL = 6,
    KLDRDBGINFOTYPE_32BIT_HACK = 0x7fffffff
} KLDRDBGINFOTYPE;

/** A segment of a module. */
typedef struct KLDRSEG
{
    /** Free for the module's user; the interpreters set it to NULL. */
    void           *pvUser;
    /** The name (not always NUL-terminated; cchName counts). */
    const char     *pchName;
    uint32_t        cchName;
    uint16_t        SelFlat;
    uint16_t        Sel16bit;
    uint32_t        fFlags;
    /** A KPROT value. */
    KPROT           enmProt;
    /** Size in memory. */
    KLDRSIZE        cb;
    /** Alignment (0 for a segment that is not mapped). */
    KLDRADDR        Alignment;
    /** Link address, NIL_KLDRADDR when not mapped or none. */
    KLDRADDR        LinkAddress;
    /** File offset and size of the file bits, -1 when none. */
    int32_t         offFile;
    int32_t         cbFile;
    /** RVA in the mapped image, NIL_KLDRADDR when not mapped. */
    KLDRADDR        RVA;
    /** Size including the gap up to the next segment. */
    KLDRSIZE        cbMapped;
    /** Where a segment mapping placed it (0 when not mapped). */
    uintptr_t       MapAddress;
} KLDRSEG;
typedef KLDRSEG KLDRMODSEG;
typedef KLDRSEG *PKLDRSEG;
typedef const KLDRSEG *PCKLDRSEG;

/*
 * Readers.
 */

/** KRDR::u32Magic. */
#define KRDR_MAGIC          UINT32_C(0x19610919)
/** Every operation table's end marker. */
#define KLDR_OPS_END_MARKER UINT32_C(42)

typedef struct KRDROPS KRDROPS;
typedef const KRDROPS *PCKRDROPS;

/** The common head of every provider's reader record. */
typedef struct KRDR
{
    uint32_t        u32Magic;
    PCKRDROPS       pOps;
} KRDR;
typedef KRDR *PKRDR;
typedef PKRDR *PPKRDR;

/** A reader provider's operation table. */
struct KRDROPS
{
    const char     *pszName;
    PCKRDROPS       pNext;
    /** 1: opens a file by name. */
    int       (*pfnCreate)(PPKRDR ppRdr, const char *pszFilename);
    /** 2 */
    int       (*pfnDestroy)(PKRDR pRdr);
    /** 3: exactly cb bytes at the file offset. */
    int       (*pfnRead)(PKRDR pRdr, void *pvBuf, size_t cb, KFOFF off);
    /** 4: the whole file in one counted block. */
    int       (*pfnAllMap)(PKRDR pRdr, const void **ppvBits);
    /** 5 */
    int       (*pfnAllUnmap)(PKRDR pRdr, const void *pvBits);
    /** 6 */
    KFOFF     (*pfnSize)(PKRDR pRdr);
    /** 7 */
    KFOFF     (*pfnTell)(PKRDR pRdr);
    /** 8 */
    const char *(*pfnName)(PKRDR pRdr);
    /** 9 */
    intptr_t  (*pfnNativeFH)(PKRDR pRdr);
    /** 10 */
    size_t    (*pfnPageSize)(PKRDR pRdr);
    /** 11: lays the segments out at *ppvBase + RVA. */
    int       (*pfnMap)(PKRDR pRdr, void **ppvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fFixed);
    /** 12: reads the segments' bits into a mapping again. */
    int       (*pfnRefresh)(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments);
    /** 13: applies the segments' protections, or makes them writable (fUnprotect). */
    int       (*pfnProtect)(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fUnprotect);
    /** 14 */
    int       (*pfnUnmap)(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments);
    /** 15 */
    void      (*pfnDone)(PKRDR pRdr);
    /** KLDR_OPS_END_MARKER. */
    uint32_t        u32EndMarker;
};

/** The provider list (the file provider "NELK file" is its single entry). */
extern const KRDROPS * const g_pKrdrProviderHead;
/** The file provider. */
extern const KRDROPS g_kRdrFileOps;

/* Dispatchers: each answers KERR_INVALID_PARAMETER for a bad record. */
int         kRdrDestroy(PKRDR pRdr);
int         kRdrRead(PKRDR pRdr, void *pvBuf, size_t cb, KFOFF off);
int         kRdrAllMap(PKRDR pRdr, const void **ppvBits);
int         kRdrAllUnmap(PKRDR pRdr, const void *pvBits);
/** KERR_INVALID_PARAMETER as the size for a bad record. */
KFOFF       kRdrSize(PKRDR pRdr);
/** NULL for a bad record. */
const char *kRdrName(PKRDR pRdr);
int         kRdrMap(PKRDR pRdr, void **ppvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fFixed);
int         kRdrRefresh(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments);
int         kRdrProtect(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fUnprotect);
int         kRdrUnmap(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments);
/** Applies the segments' protections to a mapping at pvBase, or makes them writable (fUnprotect); -1 for a bad protection. */
int         kRdrProtectSegments(void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fUnprotect);

/*
 * Modules.
 */

/** KLDRMOD::u32Magic of a complete module. */
#define KLDRMOD_MAGIC       UINT32_C(0x19640707)

typedef struct KLDRMODOPS KLDRMODOPS;
typedef const KLDRMODOPS *PCKLDRMODOPS;

/** A module: one heap block per module, the segments inline at the end. */
typedef struct KLDRMOD
{
    uint32_t        u32Magic;
    KLDRFMT         enmFmt;
    KLDRTYPE        enmType;
    KCPUARCH        enmArch;
    KCPU            enmCpu;
    KLDRENDIAN      enmEndian;
    uint32_t        fFlags;
    uint32_t        cchFilename;
    /** A copy of the reader's name, in the same block. */
    const char     *pszFilename;
    /** The file name's last part (kHlpGetFilename). */
    const char     *pszName;
    uint32_t        cchName;
    uint32_t        cSegments;
    PCKLDRMODOPS    pOps;
    /** The reader; destroyed with the module. */
    PKRDR           pRdr;
    /** The interpreter's private data. */
    void           *pvData;
    KLDRSEG         aSegments[];
} KLDRMOD;
typedef KLDRMOD *PKLDRMOD;
typedef PKLDRMOD *PPKLDRMOD;

/** Stack information of a module. */
typedef struct KLDRSTACKINFO
{
    KLDRADDR        Address;
    KLDRADDR        LinkAddress;
    KLDRSIZE        cbStack;
    KLDRSIZE        cbStackThread;
} KLDRSTACKINFO;
typedef KLDRSTACKINFO *PKLDRSTACKINFO;

/**
 * Resolves an import (or a forwarder): import index (~0 when none), ordinal
 * (~0 when by name), name and its length (not always terminated), version;
 * stores the value and may set the kind.
 */
typedef int FNKLDRMODGETIMPORT(PKLDRMOD pMod, uint32_t iImport, uint32_t iSymbol, const char *pchSymbol,
                               size_t cchSymbol, const char *pszVersion, PKLDRADDR puValue, uint32_t *pfKind,
                               void *pvUser);
typedef FNKLDRMODGETIMPORT *PFNKLDRMODGETIMPORT;

/** Receives one symbol; a non-zero answer ends the enumeration. */
typedef int FNKLDRMODENUMSYMS(PKLDRMOD pMod, uint32_t iSymbol, const char *pchSymbol, size_t cchSymbol,
                              const char *pszVersion, KLDRADDR uValue, uint32_t fKind, void *pvUser);
typedef FNKLDRMODENUMSYMS *PFNKLDRMODENUMSYMS;

/** Receives one piece of debug information; a non-zero answer ends the enumeration. */
typedef int FNKLDRENUMDBG(PKLDRMOD pMod, uint32_t iDbgInfo, KLDRDBGINFOTYPE enmType, int16_t iMajorVer,
                          int16_t iMinorVer, const char *pszPartNm, KFOFF offFile, KLDRADDR LinkAddress,
                          KLDRSIZE cb, const char *pszExtFile, void *pvUser);
typedef FNKLDRENUMDBG *PFNKLDRENUMDBG;

/** An interpreter's operation table; slots may be NULL where the interpreter offers nothing. */
struct KLDRMODOPS
{
    const char     *pszName;
    PCKLDRMODOPS    pNext;
    /** 1: builds the module (with magic 0) and hands it out through the create wrapper. */
    int       (*pfnCreate)(PCKLDRMODOPS pOps, PKRDR pRdr, uint32_t fFlags, KCPUARCH enmCpuArch, KFOFF offNewHdr,
                           PPKLDRMOD ppMod);
    /** 2 */
    int       (*pfnDestroy)(PKLDRMOD pMod);
    /** 3 */
    int       (*pfnQuerySymbol)(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t iSymbol,
                                const char *pchSymbol, size_t cchSymbol, const char *pszVersion,
                                PFNKLDRMODGETIMPORT pfnGetForwarder, void *pvUser, PKLDRADDR puValue,
                                uint32_t *pfKind);
    /** 4 */
    int       (*pfnEnumSymbols)(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t fFlags,
                                PFNKLDRMODENUMSYMS pfnCallback, void *pvUser);
    /** 5 */
    int       (*pfnGetImport)(PKLDRMOD pMod, const void *pvBits, uint32_t iImport, char *pszName, size_t cchName);
    /** 6: the number of import modules, or a negative value on failure. */
    int32_t   (*pfnNumberOfImports)(PKLDRMOD pMod, const void *pvBits);
    /** 7 */
    int       (*pfnCanExecuteOn)(PKLDRMOD pMod, const void *pvBits, KCPUARCH enmArch, KCPU enmCpu);
    /** 8 */
    int       (*pfnGetStackInfo)(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, PKLDRSTACKINFO pStackInfo);
    /** 9 */
    int       (*pfnQueryMainEntrypoint)(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress,
                                        PKLDRADDR pMainEPAddress);
    /** 10 */
    int       (*pfnQueryImageUuid)(PKLDRMOD pMod, const void *pvBits, void *pvUuid, size_t cbUuid);
    /** 11, 12 */
    int       (*pfnReserved1)(PKLDRMOD pMod);
    int       (*pfnReserved2)(PKLDRMOD pMod);
    /** 13 */
    int       (*pfnEnumDbgInfo)(PKLDRMOD pMod, const void *pvBits, PFNKLDRENUMDBG pfnCallback, void *pvUser);
    /** 14: 0 when there is debug information, else KLDR_ERR_NO_DEBUG_INFO. */
    int       (*pfnHasDbgInfo)(PKLDRMOD pMod, const void *pvBits);
    /** 15: maps the image into memory owned by the module. */
    int       (*pfnMap)(PKLDRMOD pMod);
    /** 16 */
    int       (*pfnUnmap)(PKLDRMOD pMod);
    /** 17 */
    int       (*pfnAllocTLS)(PKLDRMOD pMod);
    /** 18 */
    void      (*pfnFreeTLS)(PKLDRMOD pMod);
    /** 19: re-reads the bits of the mapping. */
    int       (*pfnReload)(PKLDRMOD pMod);
    /** 20 */
    int       (*pfnFixupMapping)(PKLDRMOD pMod, PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser);
    /** 21, 22, 23: the image's initialiser, terminator and thread notification (uHandle: the caller's module handle). */
    int       (*pfnCallInit)(PKLDRMOD pMod, uintptr_t uHandle);
    int       (*pfnCallTerm)(PKLDRMOD pMod, uintptr_t uHandle);
    int       (*pfnCallThread)(PKLDRMOD pMod, uintptr_t uHandle, unsigned fAttachingOrDetaching);
    /** 24 */
    KLDRADDR  (*pfnSize)(PKLDRMOD pMod);
    /** 25 */
    int       (*pfnGetBits)(PKLDRMOD pMod, void *pvBits, KLDRADDR BaseAddress, PFNKLDRMODGETIMPORT pfnGetImport,
                            void *pvUser);
    /** 26 */
    int       (*pfnRelocateBits)(PKLDRMOD pMod, void *pvBits, KLDRADDR NewBaseAddress, KLDRADDR OldBaseAddress,
                                 PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser);
    /** 27: releases what only loading needed. */
    int       (*pfnMostlyDone)(PKLDRMOD pMod);
    /** KLDR_OPS_END_MARKER. */
    uint32_t        u32EndMarker;
};

/** Sniffs the reader's image and opens it with the matching interpreter; on failure *ppMod is NULL. */
int         kLdrModOpenFromRdr(PKRDR pRdr, uint32_t fFlags, KCPUARCH enmCpuArch, PPKLDRMOD ppMod);
/** Destroys the module and its reader; the reader's destroy status. */
int         kLdrModClose(PKLDRMOD pMod);
int         kLdrModQuerySymbol(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t iSymbol,
                               const char *pchSymbol, size_t cchSymbol, const char *pszVersion,
                               PFNKLDRMODGETIMPORT pfnGetForwarder, void *pvUser, PKLDRADDR puValue,
                               uint32_t *pfKind);
int         kLdrModEnumSymbols(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t fFlags,
                               PFNKLDRMODENUMSYMS pfnCallback, void *pvUser);
int         kLdrModGetImport(PKLDRMOD pMod, const void *pvBits, uint32_t iImport, char *pszName, size_t cchName);
int         kLdrModQueryImageUuid(PKLDRMOD pMod, const void *pvBits, void *pvUuid, size_t cbUuid);
int         kLdrModEnumDbgInfo(PKLDRMOD pMod, const void *pvBits, PFNKLDRENUMDBG pfnCallback, void *pvUser);
/** 0 for a bad module record. */
KLDRADDR    kLdrModSize(PKLDRMOD pMod);
int         kLdrModGetBits(PKLDRMOD pMod, void *pvBits, KLDRADDR BaseAddress, PFNKLDRMODGETIMPORT pfnGetImport,
                           void *pvUser);
int         kLdrModRelocateBits(PKLDRMOD pMod, void *pvBits, KLDRADDR NewBaseAddress, KLDRADDR OldBaseAddress,
                                PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser);
int         kLdrModMostlyDone(PKLDRMOD pMod);

/** The host's architecture and CPU (AMD64, KCPU_AMD64_BLEND). */
void        kCpuGetArchAndCpu(KCPUARCH *penmArch, KCPU *penmCpu);

#endif /* KLDR_KLDR_H */
