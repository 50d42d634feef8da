/*
 * Module handles (RTLdr): DLLs loaded into the process by the system loader
 * and executable images opened for inspection share one handle type.  This
 * header holds the handle, its getters, symbol look-up and closing, the
 * native loading of DLLs by path, from the system directory and from the
 * application's directory, and the inspection side: opening images from
 * files, memory or a caller's reader, and the generic operations (layout,
 * symbols, segments, address conversion, debug information, properties,
 * signature and hash) that each image interpreter answers.
 */
#ifndef NELK_LDR_H
#define NELK_LDR_H

#include <nelk/types.h>
#include <nelk/uuid.h>

RT_C_DECLS_BEGIN

/** A module handle. */
typedef struct RTLDRMODINTERNAL *RTLDRMOD;
typedef RTLDRMOD *PRTLDRMOD;
#define NIL_RTLDRMOD    ((RTLDRMOD)0)

/** Image formats. */
typedef enum RTLDRFMT
{
    RTLDRFMT_INVALID = 0,
    /** Loaded by the system loader. */
    RTLDRFMT_NATIVE = 1,
    RTLDRFMT_ELF = 3,
    /** Opened through the kLdr module interpreters. */
    RTLDRFMT_LX = 4,
    RTLDRFMT_MACHO = 5,
    RTLDRFMT_PE = 6,
    /** The same values under the names the image interpreters use. */
    RTLDRFORMAT_NATIVE = 1,
    RTLDRFORMAT_ELF = 3,
    RTLDRFORMAT_LX = 4,
    RTLDRFORMAT_MACHO = 5,
    RTLDRFORMAT_PE = 6,
    RTLDRFMT_32BIT_HACK = 0x7fffffff
} RTLDRFMT;

/** Image types. */
typedef enum RTLDRTYPE
{
    RTLDRTYPE_INVALID = 0,
    /** What the ELF interpreter reports for every ELF file (objects, executables, shared objects). */
    RTLDRTYPE_OBJECT = 1,
    /** A DLL without base relocations, as the PE interpreter reports it. */
    RTLDRTYPE_SHARED_LIBRARY_FIXED = 2,
    /** A relocatable DLL, as the PE interpreter reports it. */
    RTLDRTYPE_SHARED_LIBRARY_RELOCATABLE = 3,
    /** An executable without base relocations, as the PE interpreter reports it. */
    RTLDRTYPE_EXECUTABLE_FIXED = 5,
    /** A relocatable executable image, as the PE interpreter reports it; native modules report it too. */
    RTLDRTYPE_EXECUTABLE_RELOCATABLE = 6,
    RTLDRTYPE_32BIT_HACK = 0x7fffffff
} RTLDRTYPE;

/** Byte orders. */
typedef enum RTLDRENDIAN
{
    RTLDRENDIAN_INVALID = 0,
    RTLDRENDIAN_LITTLE = 1,
    RTLDRENDIAN_BIG = 2,
    /** Neither (kLdr images that do not say). */
    RTLDRENDIAN_NA = 3,
    RTLDRENDIAN_32BIT_HACK = 0x7fffffff
} RTLDRENDIAN;

/** Architectures. */
typedef enum RTLDRARCH
{
    RTLDRARCH_INVALID = 0,
    RTLDRARCH_WHATEVER = 1,
    RTLDRARCH_HOST = 2,
    RTLDRARCH_X86_32 = 3,
    RTLDRARCH_AMD64 = 4,
    RTLDRARCH_32BIT_HACK = 0x7fffffff
} RTLDRARCH;

/** @name RTLdrLoadEx flags
 * @{ */
/* 0x1 is refused on this platform (VERR_INVALID_FLAGS); values above 7 are invalid. */
/** Closing the handle leaves the DLL loaded. */
#define RTLDRLOAD_KEEP_LOADED           UINT32_C(0x00000002)
/** Dependent DLLs only from the system, the application's and the DLL's own directory. */
#define RTLDRLOAD_SAFE_SEARCH           UINT32_C(0x00000004)
/** @} */

/** An address, RVA or offset in an image; NIL_RTLDRADDR means none. */
typedef uint64_t RTLDRADDR;
typedef RTLDRADDR *PRTLDRADDR;
#define NIL_RTLDRADDR   (~(RTLDRADDR)0)

/** @name Open flags of RTLdrOpen, RTLdrOpenInMemory and RTLdrOpenWithReader
 * @{ */
/** Opened for the debug information: what FOR_INSPECTION accepts and more. */
#define RTLDROPEN_F_FOR_DEBUG               UINT32_C(0x00000001)
/** Opened to be examined, not run. */
#define RTLDROPEN_F_FOR_INSPECTION          UINT32_C(0x00000002)
/** A PE image of any architecture is accepted. */
#define RTLDROPEN_F_ANY_ARCH                UINT32_C(0x00000004)
/** A PE image of another architecture is accepted when it holds no code. */
#define RTLDROPEN_F_FOREIGN_ARCH_NO_CODE    UINT32_C(0x00000008)
/** The defined bits. */
#define RTLDROPEN_F_VALID_MASK              UINT32_C(0x0000000f)
/** @} */

/** A segment of an image, handed to the segment callback. */
typedef struct RTLDRSEGMENT
{
    /** The name, NUL-terminated. */
    const char     *pszName;
    /** Characters in the name. */
    uint32_t        cchName;
    /** Selectors (always 0 here). */
    uint16_t        SelFlat;
    uint16_t        Sel16bit;
    /** Flags (always 0 here). */
    uint32_t        fFlags;
    /** RTMEM_PROT_* style protection: bit 0 read, bit 1 write, bit 2 execute. */
    uint32_t        fProt;
    /** Size of the contents. */
    RTLDRADDR       cb;
    /** Alignment in bytes (0 when none is given). */
    RTLDRADDR       Alignment;
    /** Link address, or NIL_RTLDRADDR. */
    RTLDRADDR       LinkAddress;
    /** Where the bytes lie in the file, or -1. */
    RTFOFF          offFile;
    /** Bytes present in the file (0 when none). */
    RTFOFF          cbFile;
    /** Offset in the laid-out image, or NIL_RTLDRADDR. */
    RTLDRADDR       RVA;
    /** Bytes occupied in the laid-out image, or NIL_RTLDRADDR. */
    RTLDRADDR       cbMapped;
} RTLDRSEGMENT;
typedef RTLDRSEGMENT *PRTLDRSEGMENT;
typedef const RTLDRSEGMENT *PCRTLDRSEGMENT;

/** Kinds of debug information. */
typedef enum RTLDRDEBUGINFOTYPE
{
    RTLDRDEBUGINFOTYPE_INVALID = 0,
    RTLDRDEBUGINFOTYPE_OTHER = 1,
    RTLDRDEBUGINFOTYPE_DWARF = 3,
    RTLDRDEBUGINFOTYPE_DWARF_LINK = 4,
    RTLDRDEBUGINFOTYPE_CODEVIEW = 5,
    RTLDRDEBUGINFOTYPE_CODEVIEW_PDB20 = 6,
    RTLDRDEBUGINFOTYPE_CODEVIEW_PDB70 = 7,
    RTLDRDEBUGINFOTYPE_CODEVIEW_DBG = 8,
    RTLDRDEBUGINFOTYPE_COFF = 9,
    RTLDRDEBUGINFOTYPE_32BIT_HACK = 0x7fffffff
} RTLDRDEBUGINFOTYPE;

/** A piece of debug information of an image, handed to the debug-information callback. */
typedef struct RTLDRDEBUGINFO
{
    RTLDRDEBUGINFOTYPE  enmType;
    /** The number to pass back when reading it. */
    uint32_t            iDbgInfo;
    /** File offset, or -1. */
    RTFOFF              offFile;
    /** Link address, or NIL_RTLDRADDR. */
    RTLDRADDR           LinkAddress;
    /** Size in bytes. */
    RTLDRADDR           cb;
    /** External file name (UTF-8), or NULL. */
    const char         *pszExtFile;
    /** Kind-dependent data. */
    union
    {
        struct { const char *pszSection; } Dwarf;
        struct { uint32_t uCrc32; } DwarfLink;
        struct { uint32_t cbImage, uTimestamp, uMajorVer, uMinorVer; } Cv;
        struct { uint32_t cbImage, uTimestamp, uAge; } Pdb20;
        struct { uint32_t cbImage, uAge; RTUUID Uuid; } Pdb70;
        struct { uint32_t cbImage, uTimestamp; } Dbg;
        struct { uint32_t cbImage, uTimestamp, uMajorVer, uMinorVer; } Coff;
        uint8_t ab[24];
    } u;
} RTLDRDEBUGINFO;
typedef RTLDRDEBUGINFO *PRTLDRDEBUGINFO;
typedef const RTLDRDEBUGINFO *PCRTLDRDEBUGINFO;

/** A forwarded export, filled into a caller buffer. */
typedef struct RTLDRFORWARDERINFO
{
    /** Index of the export in the export table. */
    uint32_t        iExport;
    /** Imported ordinal (UINT32_MAX when a symbol is named). */
    uint32_t        uImportOrdinal;
    /** The imported symbol's name inside this buffer, or NULL. */
    const char     *pszImportSymbol;
    /** The module name, NUL-terminated; a symbol name may follow its NUL. */
    char            szModule[1];
} RTLDRFORWARDERINFO;
typedef RTLDRFORWARDERINFO *PRTLDRFORWARDERINFO;

/** Properties of RTLdrQueryProp and RTLdrQueryPropEx. */
typedef enum RTLDRPROP
{
    RTLDRPROPERTY_INVALID = 0,
    /** The image UUID (16 bytes). */
    RTLDRPROPERTY_UUID = 1,
    /** The link time stamp in seconds (4 or 8 bytes). */
    RTLDRPROPERTY_TIMESTAMP = 2,
    /** Whether the image carries an embedded signature (1 byte). */
    RTLDRPROPERTY_IS_SIGNED = 3,
    /** The raw signature bytes. */
    RTLDRPROPERTY_SIGNATURE = 4,
    /** Whether signed and marked for enforced integrity checks (1 byte). */
    RTLDRPROPERTY_SIGNATURE_ENFORCED = 5,
    /** The number of imported modules (4 bytes). */
    RTLDRPROPERTY_IMPORT_COUNT = 6,
    /** In: the index (u32) in the buffer; out: that imported module's name. */
    RTLDRPROPERTY_IMPORT_MODULE = 7,
    RTLDRPROPERTY_END,
    RTLDRPROPERTY_32BIT_HACK = 0x7fffffff
} RTLDRPROP;

/** Signature kinds handed to the verification callback. */
typedef enum RTLDRSIGNATURETYPE
{
    RTLDRSIGNATURETYPE_INVALID = 0,
    RTLDRSIGNATURETYPE_PKCS7_SIGNED_DATA = 1,
    RTLDRSIGNATURETYPE_32BIT_HACK = 0x7fffffff
} RTLDRSIGNATURETYPE;

/** Resolves an import: module name (may be empty), symbol name or NULL, ordinal (UINT32_MAX when by name). */
typedef DECLCALLBACKPTR(int, PFNRTLDRIMPORT)(RTLDRMOD hLdrMod, const char *pszModule, const char *pszSymbol,
                                            unsigned uSymbol, PRTLDRADDR pValue, void *pvUser);
typedef PFNRTLDRIMPORT RTLDRIMPORTRESOLVER;
/** Receives one symbol: name or NULL, ordinal (UINT32_MAX when the format has none), value. */
typedef DECLCALLBACKPTR(int, PFNRTLDRENUMSYMS)(RTLDRMOD hLdrMod, const char *pszSymbol, unsigned uSymbol,
                                              RTLDRADDR Value, void *pvUser);
typedef PFNRTLDRENUMSYMS RTLDRSYMBOLCALLBACK;
/** Receives one segment. */
typedef DECLCALLBACKPTR(int, PFNRTLDRENUMSEGS)(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser);
typedef PFNRTLDRENUMSEGS RTLDRSEGMENTCALLBACK;
/** Receives one piece of debug information. */
typedef DECLCALLBACKPTR(int, PFNRTLDRENUMDBG)(RTLDRMOD hLdrMod, PCRTLDRDEBUGINFO pDbgInfo, void *pvUser);
typedef PFNRTLDRENUMDBG RTLDRDEBUGINFOCALLBACK;
/** Judges a decoded signature once the loader's own checks have passed. */
typedef DECLCALLBACKPTR(int, PFNRTLDRVALIDATESIGNEDDATA)(RTLDRMOD hLdrMod, RTLDRSIGNATURETYPE enmSignature,
                                                        void const *pvSignature, size_t cbSignature,
                                                        PRTERRINFO pErrInfo, void *pvUser);
typedef PFNRTLDRVALIDATESIGNEDDATA RTLDRVERIFYCALLBACK;

/** Magic of RTLDRREADER::uMagic. */
#define RTLDRREADER_MAGIC   UINT32_C(0x19511002)

typedef struct RTLDRREADER *PRTLDRREADER;
/**
 * The byte source of an image opened for inspection: the interpreters read
 * the image only through these operations.  The record may be followed by
 * the reader's own data.
 */
typedef struct RTLDRREADER
{
    /** RTLDRREADER_MAGIC. */
    uint32_t    uMagic;
    /** Reads exactly cb bytes at the file offset; all or failure. */
    DECLCALLBACKPTR(int, pfnRead)(PRTLDRREADER pReader, void *pvBuf, size_t cb, RTFOFF off);
    /** The position after the last read, -1 after a failed one. */
    DECLCALLBACKPTR(RTFOFF, pfnTell)(PRTLDRREADER pReader);
    /** The size of the image file. */
    DECLCALLBACKPTR(RTFOFF, pfnSize)(PRTLDRREADER pReader);
    /** The whole file in one read-only block (counted; pair with pfnUnmap). */
    DECLCALLBACKPTR(int, pfnMap)(PRTLDRREADER pReader, const void **ppvBits);
    /** Gives up one mapping. */
    DECLCALLBACKPTR(int, pfnUnmap)(PRTLDRREADER pReader, const void *pvBits);
    /** A text naming the source, for messages. */
    DECLCALLBACKPTR(const char *, pfnLogName)(PRTLDRREADER pReader);
    /** Releases the reader. */
    DECLCALLBACKPTR(int, pfnDestroy)(PRTLDRREADER pReader);
} RTLDRREADER;

/** Reads cb bytes at off of a caller's image. */
typedef DECLCALLBACKPTR(int, PFNRTLDRRDRMEMREAD)(void *pvBuf, size_t cb, size_t off, void *pvUser);
typedef PFNRTLDRRDRMEMREAD RTLDRMEMREADCALLBACK;
/** Releases the caller's user pointer. */
typedef DECLCALLBACKPTR(void, PFNRTLDRRDRMEMDTOR)(void *pvUser);
typedef PFNRTLDRRDRMEMDTOR RTLDRMEMFREECALLBACK;

/** Opens an image file for inspection (RTLDROPEN_F_* flags, RTLDRARCH_WHATEVER to RTLDRARCH_AMD64). */
RTDECL(int)       RTLdrOpen(const char *pszFilename, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/**
 * Opens an image the caller provides, through pfnRead (NULL: pvUser is the
 * image in memory).  pvUser is handed over: pfnDtor (NULL: RTMemFree) is
 * called with it on failure, and when the handle is closed.
 */
RTDECL(int)       RTLdrOpenInMemory(const char *pszName, uint32_t fFlags, RTLDRARCH enmArch, size_t cbImage,
                                    PFNRTLDRRDRMEMREAD pfnRead, PFNRTLDRRDRMEMDTOR pfnDtor, void *pvUser,
                                    PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/** Opens an image through a reader; on success the handle owns the reader, on failure the caller does. */
RTDECL(int)       RTLdrOpenWithReader(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod,
                                      PRTERRINFO pErrInfo) RT_NOEXCEPT;

/**
 * Opens an image file through the kLdr module interpreters only (no sniffing
 * by the runtime's own interpreters); RTLDRARCH_HOST is refused there.
 */
RTDECL(int)       RTLdrOpenkLdr(const char *pszFilename, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT;

/** The size of the laid-out image; ~0 for a bad handle or one not opened for inspection. */
RTDECL(size_t)    RTLdrSize(RTLDRMOD hLdrMod) RT_NOEXCEPT;
/** Lays the image out at pvBits for the base address, resolving imports through pfnGetImport. */
RTDECL(int)       RTLdrGetBits(RTLDRMOD hLdrMod, void *pvBits, RTLDRADDR BaseAddress, PFNRTLDRIMPORT pfnGetImport,
                               void *pvUser) RT_NOEXCEPT;
/** Relocates laid-out bits from the old base address to the new one. */
RTDECL(int)       RTLdrRelocate(RTLDRMOD hLdrMod, void *pvBits, RTLDRADDR NewBaseAddress, RTLDRADDR OldBaseAddress,
                                PFNRTLDRIMPORT pfnGetImport, void *pvUser) RT_NOEXCEPT;
/** Looks a symbol up by name or ordinal (UINT32_MAX = by name), optionally in laid-out bits. */
RTDECL(int)       RTLdrGetSymbolEx(RTLDRMOD hLdrMod, const void *pvBits, RTLDRADDR BaseAddress, uint32_t iOrdinal,
                                   const char *pszSymbol, PRTLDRADDR pValue) RT_NOEXCEPT;
/** Describes a forwarded export into the caller's buffer (at least 24 bytes). */
RTDECL(int)       RTLdrQueryForwarderInfo(RTLDRMOD hLdrMod, const void *pvBits, uint32_t iOrdinal, const char *pszSymbol,
                                          PRTLDRFORWARDERINFO pInfo, size_t cbInfo) RT_NOEXCEPT;
/** @name RTLdrEnumSymbols flags
 * @{ */
/** Every symbol, not only the exported ones. */
#define RTLDR_ENUM_SYMBOL_FLAGS_ALL     UINT32_C(0x00000002)
/** @} */
/** Calls pfnCallback for each symbol. */
RTDECL(int)       RTLdrEnumSymbols(RTLDRMOD hLdrMod, unsigned fFlags, const void *pvBits, RTLDRADDR BaseAddress,
                                   PFNRTLDRENUMSYMS pfnCallback, void *pvUser) RT_NOEXCEPT;
/** Calls pfnCallback for each piece of debug information. */
RTDECL(int)       RTLdrEnumDbgInfo(RTLDRMOD hLdrMod, const void *pvBits, PFNRTLDRENUMDBG pfnCallback, void *pvUser) RT_NOEXCEPT;
/** Calls pfnCallback for each segment. */
RTDECL(int)       RTLdrEnumSegments(RTLDRMOD hLdrMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser) RT_NOEXCEPT;
/** Address conversions; the outs are set to all-ones before the interpreter runs. */
RTDECL(int)       RTLdrLinkAddressToSegOffset(RTLDRMOD hLdrMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                              PRTLDRADDR poffSeg) RT_NOEXCEPT;
RTDECL(int)       RTLdrLinkAddressToRva(RTLDRMOD hLdrMod, RTLDRADDR LinkAddress, PRTLDRADDR pRva) RT_NOEXCEPT;
RTDECL(int)       RTLdrSegOffsetToRva(RTLDRMOD hLdrMod, uint32_t iSeg, RTLDRADDR offSeg, PRTLDRADDR pRva) RT_NOEXCEPT;
RTDECL(int)       RTLdrRvaToSegOffset(RTLDRMOD hLdrMod, RTLDRADDR Rva, uint32_t *piSeg, PRTLDRADDR poffSeg) RT_NOEXCEPT;
/** Queries a property into the buffer; *pcbRet (optional) gets the property's size. */
RTDECL(int)       RTLdrQueryPropEx(RTLDRMOD hLdrMod, RTLDRPROP enmProp, void *pvBits, void *pvBuf, size_t cbBuf,
                                   size_t *pcbRet) RT_NOEXCEPT;
/** RTLdrQueryPropEx without bits and returned size. */
RTDECL(int)       RTLdrQueryProp(RTLDRMOD hLdrMod, RTLDRPROP enmProp, void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
/** Checks the image's embedded signature and hands it to pfnCallback. */
RTDECL(int)       RTLdrVerifySignature(RTLDRMOD hLdrMod, PFNRTLDRVALIDATESIGNEDDATA pfnCallback, void *pvUser,
                                       PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** The image hash as lower-case hexadecimal text. */
RTDECL(int)       RTLdrHashImage(RTLDRMOD hLdrMod, RTDIGESTTYPE enmDigest, char *pszDigest, size_t cbDigest) RT_NOEXCEPT;

/** Looks a symbol up (by name); *ppvValue gets its address. */
RTDECL(int)       RTLdrGetSymbol(RTLDRMOD hLdrMod, const char *pszSymbol, void **ppvValue) RT_NOEXCEPT;
/** The same look-up; the address, or NULL on any failure. */
RTDECL(void *)    RTLdrGetFunction(RTLDRMOD hLdrMod, const char *pszSymbol) RT_NOEXCEPT;
/** The header values; 0 for a bad handle. */
RTDECL(RTLDRFMT)    RTLdrGetFormat(RTLDRMOD hLdrMod) RT_NOEXCEPT;
RTDECL(RTLDRTYPE)   RTLdrGetType(RTLDRMOD hLdrMod) RT_NOEXCEPT;
RTDECL(RTLDRENDIAN) RTLdrGetEndian(RTLDRMOD hLdrMod) RT_NOEXCEPT;
RTDECL(RTLDRARCH)   RTLdrGetArch(RTLDRMOD hLdrMod) RT_NOEXCEPT;
/** Closes a handle (a native module is unloaded unless kept loaded); NIL succeeds. */
RTDECL(int)       RTLdrClose(RTLDRMOD hLdrMod) RT_NOEXCEPT;

/** Loads a DLL by absolute path (".DLL" is added when the name has no suffix). */
RTDECL(int)       RTLdrLoad(const char *pszFilename, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/** The same with RTLDRLOAD_* flags and optional error information. */
RTDECL(int)       RTLdrLoadEx(const char *pszFilename, PRTLDRMOD phLdrMod, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Loads a DLL (a file name without path) from the system directory. */
RTDECL(int)       RTLdrLoadSystem(const char *pszFilename, bool fNoUnload, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/**
 * Loads the system DLL pszFilename (kept loaded) and returns the address of
 * pszSymbol in it; NULL when the DLL or the symbol is missing.
 */
RTDECL(void *)    RTLdrGetSystemSymbol(const char *pszFilename, const char *pszSymbol) RT_NOEXCEPT;
/** Loads a DLL (a file name without path) from the application's directory. */
RTDECL(int)       RTLdrLoadAppPriv(const char *pszFilename, PRTLDRMOD phLdrMod) RT_NOEXCEPT;
/** Whether the DLL at the path can be loaded (it is loaded and closed again). */
RTDECL(bool)      RTLdrIsLoadable(const char *pszFilename) RT_NOEXCEPT;
/** The suffix of native modules: ".DLL". */
RTDECL(const char *) RTLdrGetSuff(void) RT_NOEXCEPT;
/** The system's module handle of a native module; ~(uintptr_t)0 for anything else. */
RTDECL(uintptr_t) RTLdrGetNativeHandle(RTLDRMOD hLdrMod) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_LDR_H */
