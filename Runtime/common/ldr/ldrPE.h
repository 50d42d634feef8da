/*
 * The PE/COFF structures the PE interpreter reads (file header, optional
 * headers of both widths, section header, data directories, the load
 * configuration of both widths and the certificate-table entry header), with
 * their sizes pinned, and the PE image record that the interpreter builds at
 * open and its other operations work on.
 */
#ifndef RT_LDRPE_H
#define RT_LDRPE_H

#include "internal/ldr.h"

RT_C_DECLS_BEGIN

#define IMAGE_FILE_MACHINE_I386                 UINT16_C(0x014c)
#define IMAGE_FILE_MACHINE_AMD64                UINT16_C(0x8664)

#define IMAGE_FILE_RELOCS_STRIPPED              UINT16_C(0x0001)
#define IMAGE_FILE_DLL                          UINT16_C(0x2000)

#define IMAGE_NT_OPTIONAL_HDR32_MAGIC           UINT16_C(0x010b)
#define IMAGE_NT_OPTIONAL_HDR64_MAGIC           UINT16_C(0x020b)

#define IMAGE_NUMBEROF_DIRECTORY_ENTRIES        16
#define IMAGE_DIRECTORY_ENTRY_EXPORT            0
#define IMAGE_DIRECTORY_ENTRY_IMPORT            1
#define IMAGE_DIRECTORY_ENTRY_SECURITY          4
#define IMAGE_DIRECTORY_ENTRY_BASERELOC         5
#define IMAGE_DIRECTORY_ENTRY_DEBUG             6
#define IMAGE_DIRECTORY_ENTRY_GLOBALPTR         8
#define IMAGE_DIRECTORY_ENTRY_TLS               9
#define IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG       10
#define IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT      13
#define IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR    14
#define IMAGE_DIRECTORY_ENTRY_RESERVED          15

#define IMAGE_SCN_TYPE_NOLOAD                   UINT32_C(0x00000002)
#define IMAGE_SCN_CNT_CODE                      UINT32_C(0x00000020)
#define IMAGE_SCN_MEM_EXECUTE                   UINT32_C(0x20000000)
/** Section flags that only images opened for their debug information may carry. */
#define RTLDRPE_SCN_DEBUG_ONLY_MASK             UINT32_C(0x000a8000)

#define WIN_CERT_REVISION_1_0                   UINT16_C(0x0100)
#define WIN_CERT_REVISION_2_0                   UINT16_C(0x0200)
#define WIN_CERT_TYPE_X509                      UINT16_C(0x0001)
#define WIN_CERT_TYPE_PKCS_SIGNED_DATA          UINT16_C(0x0002)
#define WIN_CERT_TYPE_TS_STACK_SIGNED           UINT16_C(0x0ef0)
#define WIN_CERT_TYPE_EFI_PKCS115               UINT16_C(0x0ef1)

typedef struct IMAGE_FILE_HEADER
{
    uint16_t    Machine;
    uint16_t    NumberOfSections;
    uint32_t    TimeDateStamp;
    uint32_t    PointerToSymbolTable;
    uint32_t    NumberOfSymbols;
    uint16_t    SizeOfOptionalHeader;
    uint16_t    Characteristics;
} IMAGE_FILE_HEADER;

typedef struct IMAGE_DATA_DIRECTORY
{
    uint32_t    VirtualAddress;
    uint32_t    Size;
} IMAGE_DATA_DIRECTORY;

typedef struct IMAGE_OPTIONAL_HEADER32
{
    uint16_t    Magic;
    uint8_t     MajorLinkerVersion;
    uint8_t     MinorLinkerVersion;
    uint32_t    SizeOfCode;
    uint32_t    SizeOfInitializedData;
    uint32_t    SizeOfUninitializedData;
    uint32_t    AddressOfEntryPoint;
    uint32_t    BaseOfCode;
    uint32_t    BaseOfData;
    uint32_t    ImageBase;
    uint32_t    SectionAlignment;
    uint32_t    FileAlignment;
    uint16_t    MajorOperatingSystemVersion;
    uint16_t    MinorOperatingSystemVersion;
    uint16_t    MajorImageVersion;
    uint16_t    MinorImageVersion;
    uint16_t    MajorSubsystemVersion;
    uint16_t    MinorSubsystemVersion;
    uint32_t    Win32VersionValue;
    uint32_t    SizeOfImage;
    uint32_t    SizeOfHeaders;
    uint32_t    CheckSum;
    uint16_t    Subsystem;
    uint16_t    DllCharacteristics;
    uint32_t    SizeOfStackReserve;
    uint32_t    SizeOfStackCommit;
    uint32_t    SizeOfHeapReserve;
    uint32_t    SizeOfHeapCommit;
    uint32_t    LoaderFlags;
    uint32_t    NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
} IMAGE_OPTIONAL_HEADER32;

typedef struct IMAGE_OPTIONAL_HEADER64
{
    uint16_t    Magic;
    uint8_t     MajorLinkerVersion;
    uint8_t     MinorLinkerVersion;
    uint32_t    SizeOfCode;
    uint32_t    SizeOfInitializedData;
    uint32_t    SizeOfUninitializedData;
    uint32_t    AddressOfEntryPoint;
    uint32_t    BaseOfCode;
    uint64_t    ImageBase;
    uint32_t    SectionAlignment;
    uint32_t    FileAlignment;
    uint16_t    MajorOperatingSystemVersion;
    uint16_t    MinorOperatingSystemVersion;
    uint16_t    MajorImageVersion;
    uint16_t    MinorImageVersion;
    uint16_t    MajorSubsystemVersion;
    uint16_t    MinorSubsystemVersion;
    uint32_t    Win32VersionValue;
    uint32_t    SizeOfImage;
    uint32_t    SizeOfHeaders;
    uint32_t    CheckSum;
    uint16_t    Subsystem;
    uint16_t    DllCharacteristics;
    uint64_t    SizeOfStackReserve;
    uint64_t    SizeOfStackCommit;
    uint64_t    SizeOfHeapReserve;
    uint64_t    SizeOfHeapCommit;
    uint32_t    LoaderFlags;
    uint32_t    NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
} IMAGE_OPTIONAL_HEADER64;

typedef struct IMAGE_SECTION_HEADER
{
    uint8_t     Name[8];
    union
    {
        uint32_t    PhysicalAddress;
        uint32_t    VirtualSize;
    } Misc;
    uint32_t    VirtualAddress;
    uint32_t    SizeOfRawData;
    uint32_t    PointerToRawData;
    uint32_t    PointerToRelocations;
    uint32_t    PointerToLinenumbers;
    uint16_t    NumberOfRelocations;
    uint16_t    NumberOfLinenumbers;
    uint32_t    Characteristics;
} IMAGE_SECTION_HEADER;

typedef struct IMAGE_LOAD_CONFIG_CODE_INTEGRITY
{
    uint16_t    Flags;
    uint16_t    Catalog;
    uint32_t    CatalogOffset;
    uint32_t    Reserved;
} IMAGE_LOAD_CONFIG_CODE_INTEGRITY;

typedef struct IMAGE_LOAD_CONFIG_DIRECTORY32
{
    uint32_t    Size;
    uint32_t    TimeDateStamp;
    uint16_t    MajorVersion;
    uint16_t    MinorVersion;
    uint32_t    GlobalFlagsClear;
    uint32_t    GlobalFlagsSet;
    uint32_t    CriticalSectionDefaultTimeout;
    uint32_t    DeCommitFreeBlockThreshold;
    uint32_t    DeCommitTotalFreeThreshold;
    uint32_t    LockPrefixTable;
    uint32_t    MaximumAllocationSize;
    uint32_t    VirtualMemoryThreshold;
    uint32_t    ProcessHeapFlags;
    uint32_t    ProcessAffinityMask;
    uint16_t    CSDVersion;
    uint16_t    DependentLoadFlags;
    uint32_t    EditList;
    uint32_t    SecurityCookie;
    uint32_t    SEHandlerTable;
    uint32_t    SEHandlerCount;
    uint32_t    GuardCFCheckFunctionPointer;
    uint32_t    GuardCFDispatchFunctionPointer;
    uint32_t    GuardCFFunctionTable;
    uint32_t    GuardCFFunctionCount;
    uint32_t    GuardFlags;
    IMAGE_LOAD_CONFIG_CODE_INTEGRITY CodeIntegrity;
    uint32_t    GuardAddressTakenIatEntryTable;
    uint32_t    GuardAddressTakenIatEntryCount;
    uint32_t    GuardLongJumpTargetTable;
    uint32_t    GuardLongJumpTargetCount;
} IMAGE_LOAD_CONFIG_DIRECTORY32;

typedef struct IMAGE_LOAD_CONFIG_DIRECTORY64
{
    uint32_t    Size;
    uint32_t    TimeDateStamp;
    uint16_t    MajorVersion;
    uint16_t    MinorVersion;
    uint32_t    GlobalFlagsClear;
    uint32_t    GlobalFlagsSet;
    uint32_t    CriticalSectionDefaultTimeout;
    uint64_t    DeCommitFreeBlockThreshold;
    uint64_t    DeCommitTotalFreeThreshold;
    uint64_t    LockPrefixTable;
    uint64_t    MaximumAllocationSize;
    uint64_t    VirtualMemoryThreshold;
    uint64_t    ProcessAffinityMask;
    uint32_t    ProcessHeapFlags;
    uint16_t    CSDVersion;
    uint16_t    DependentLoadFlags;
    uint64_t    EditList;
    uint64_t    SecurityCookie;
    uint64_t    SEHandlerTable;
    uint64_t    SEHandlerCount;
    uint64_t    GuardCFCheckFunctionPointer;
    uint64_t    GuardCFDispatchFunctionPointer;
    uint64_t    GuardCFFunctionTable;
    uint64_t    GuardCFFunctionCount;
    uint32_t    GuardFlags;
    IMAGE_LOAD_CONFIG_CODE_INTEGRITY CodeIntegrity;
    uint64_t    GuardAddressTakenIatEntryTable;
    uint64_t    GuardAddressTakenIatEntryCount;
    uint64_t    GuardLongJumpTargetTable;
    uint64_t    GuardLongJumpTargetCount;
} IMAGE_LOAD_CONFIG_DIRECTORY64;

/** The header of one certificate-table entry. */
typedef struct WIN_CERTIFICATE_HDR
{
    uint32_t    dwLength;
    uint16_t    wRevision;
    uint16_t    wCertificateType;
} WIN_CERTIFICATE_HDR;

static_assert(sizeof(IMAGE_FILE_HEADER) == 20, "file header");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224, "PE32 optional header");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240, "PE32+ optional header");
static_assert(RT_UOFFSETOF(IMAGE_OPTIONAL_HEADER64, SizeOfStackReserve) == 72, "PE32+ optional header");
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40, "section header");
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32) == 120, "PE32 load configuration");
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64) == 192, "PE32+ load configuration");
static_assert(RT_UOFFSETOF(IMAGE_LOAD_CONFIG_DIRECTORY32, GuardFlags) == 88, "PE32 load configuration");
static_assert(RT_UOFFSETOF(IMAGE_LOAD_CONFIG_DIRECTORY64, GuardFlags) == 144, "PE32+ load configuration");
static_assert(RT_UOFFSETOF(IMAGE_LOAD_CONFIG_DIRECTORY64, GuardAddressTakenIatEntryTable) == 160, "PE32+ load configuration");
static_assert(sizeof(WIN_CERTIFICATE_HDR) == 8, "certificate entry header");

/** The PE image record: the common header, then what the PE operations work on. */
typedef struct RTLDRMODPE
{
    RTLDRMODINTERNAL        Core;
    /** The image laid out, allocated on demand; NULL until then. */
    void                   *pvBits;
    /** File offset of the "PE" signature (0 for a bare PE header). */
    uint64_t                offNtHdrs;
    /** offNtHdrs + 24 + SizeOfOptionalHeader + 40 * NumberOfSections. */
    uint64_t                offEndOfHdrs;
    uint16_t                u16Machine;
    uint16_t                fFile;
    uint32_t                cSections;
    /** The section table as read from the file (owned). */
    IMAGE_SECTION_HEADER   *paSections;
    uint64_t                uEntryPointRVA;
    /** The link address. */
    uint64_t                uImageBase;
    uint32_t                cbImage;
    uint32_t                cbHeaders;
    uint32_t                uTimestamp;
    /** Number of import descriptors; UINT32_MAX until first counted. */
    uint32_t                cImports;
    /** The optional header is the 240-byte one. */
    uint8_t                 fPE32Plus;
    IMAGE_DATA_DIRECTORY    ImportDir;
    IMAGE_DATA_DIRECTORY    RelocDir;
    IMAGE_DATA_DIRECTORY    ExportDir;
    IMAGE_DATA_DIRECTORY    DebugDir;
    /** File offset and size of the certificate table. */
    IMAGE_DATA_DIRECTORY    SecurityDir;
    /** File offset of the data of the first PKCS #7 entry (past its header); 0 when none. */
    uint32_t                offPkcs7SignedData;
    /** That entry's length less its header. */
    uint32_t                cbPkcs7SignedData;
    uint16_t                fDllCharacteristics;
} RTLDRMODPE;
typedef RTLDRMODPE *PRTLDRMODPE;

/**
 * The PE operation table: the common table, then the import resolver of the
 * image's thunk width and a second end marker.
 */
typedef struct RTLDROPSPE
{
    RTLDROPS    Core;
    /** Fills the import address tables of pvBitsW from the import tables in pvBitsR. */
    DECLCALLBACKPTR(int, pfnResolveImports)(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW,
                                            PFNRTLDRIMPORT pfnGetImport, void *pvUser);
    /** RTLDROPS_END_MARKER. */
    uint32_t    uEndMarker;
} RTLDROPSPE;
typedef const RTLDROPSPE *PCRTLDROPSPE;

/** The operation tables of PE32 and PE32+ images. */
extern DECLHIDDEN(const RTLDROPSPE) g_rtldrPE32Ops;
extern DECLHIDDEN(const RTLDROPSPE) g_rtldrPE64Ops;

/** The name of a machine value, for messages. */
DECLHIDDEN(const char *) rtldrPeMachineName(uint16_t uMachine) RT_NOEXCEPT;
/** Checks a PE32+ layout optional header (a PE32 one converted first). */
DECLHIDDEN(int) rtldrPeCheckOptionalHeader(const IMAGE_OPTIONAL_HEADER64 *pOptHdr, uint32_t offNtHdrs,
                                           const IMAGE_FILE_HEADER *pFileHdr, RTFOFF cbFile, uint32_t fFlags) RT_NOEXCEPT;
/** Checks the section table. */
DECLHIDDEN(int) rtldrPeCheckSectionHeaders(const IMAGE_SECTION_HEADER *paSections, uint32_t cSections,
                                           const IMAGE_OPTIONAL_HEADER64 *pOptHdr, RTFOFF cbFile, uint32_t fFlags,
                                           bool fNoCode) RT_NOEXCEPT;
/** Checks the load configuration and the certificate table. */
DECLHIDDEN(int) rtldrPeCheckDirectories(PRTLDRMODPE pModPe, const IMAGE_OPTIONAL_HEADER64 *pOptHdr, uint32_t fFlags,
                                        PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Reads bytes of the laid-out image straight from the file through the section table. */
DECLHIDDEN(int) rtldrPeReadFileByRva(PRTLDRMODPE pModPe, void *pvBuf, size_t cb, uint32_t uRva) RT_NOEXCEPT;


/*
 * The laid-out image (ldrPEBits.cpp).
 */
/** Lays the image out into cbImage bytes at pvBits. */
DECLHIDDEN(int) rtldrPeLoadBits(PRTLDRMODPE pModPe, void *pvBits) RT_NOEXCEPT;
/** Makes the record's laid-out copy (pvBits) unless it exists. */
DECLHIDDEN(int) rtldrPeCacheBits(PRTLDRMODPE pModPe) RT_NOEXCEPT;
/**
 * Points *ppv at cb bytes of the laid-out image at uRva: inside pvBits (else
 * the cached bits) when there are any, else in a buffer read from the file.
 * Free with rtldrPeFreePart.
 */
DECLHIDDEN(int) rtldrPeReadByRva(PRTLDRMODPE pModPe, const void *pvBits, uint64_t uRva, size_t cb,
                                 const void **ppv) RT_NOEXCEPT;
/** Reads cb bytes at a file offset into a buffer handed out in *ppv. */
DECLHIDDEN(int) rtldrPeReadAtFileOffset(PRTLDRMODPE pModPe, uint64_t off, size_t cb, const void **ppv) RT_NOEXCEPT;
/** Frees a part from the two readers above unless it lies in pvBits or the cached bits. */
DECLHIDDEN(void) rtldrPeFreePart(PRTLDRMODPE pModPe, const void *pvBits, const void *pvPart) RT_NOEXCEPT;

DECLHIDDEN(size_t) rtldrPeGetImageSize(PRTLDRMODINTERNAL pMod);
DECLHIDDEN(int) rtldrPeEnumSegments(PRTLDRMODINTERNAL pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser);
DECLHIDDEN(int) rtldrPeLinkAddressToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                                PRTLDRADDR poffSeg);
DECLHIDDEN(int) rtldrPeLinkAddressToRva(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, PRTLDRADDR pRva);
DECLHIDDEN(int) rtldrPeSegOffsetToRva(PRTLDRMODINTERNAL pMod, uint32_t iSeg, RTLDRADDR offSeg, PRTLDRADDR pRva);
DECLHIDDEN(int) rtldrPeRvaToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR Rva, uint32_t *piSeg, PRTLDRADDR poffSeg);

/** Signature verification and image hashing (ldrPE-signature.cpp): slots 18 and 19. */
DECLHIDDEN(DECLCALLBACK(int)) rtldrPeVerifySignature(PRTLDRMODINTERNAL pMod, PFNRTLDRVALIDATESIGNEDDATA pfnCallback,
                                                     void *pvUser, PRTERRINFO pErrInfo);
DECLHIDDEN(DECLCALLBACK(int)) rtldrPeHashImage(PRTLDRMODINTERNAL pMod, RTDIGESTTYPE enmDigest, char *pszDigest,
                                               size_t cbDigest);

/*
 * Imports, base relocations and exports (ldrPEImpExp.cpp).
 */
DECLHIDDEN(int) rtldrPeResolveImports32(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW,
                                        PFNRTLDRIMPORT pfnGetImport, void *pvUser);
DECLHIDDEN(int) rtldrPeResolveImports64(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW,
                                        PFNRTLDRIMPORT pfnGetImport, void *pvUser);
/** Applies the relocation blocks read from pvBitsR to pvBitsW for a move from OldBase to NewBase. */
DECLHIDDEN(int) rtldrPeApplyBaseRelocs(PRTLDRMODPE pModPe, const void *pvBitsR, void *pvBitsW, RTLDRADDR NewBase,
                                       RTLDRADDR OldBase) RT_NOEXCEPT;
/**
 * Finds an export by ordinal (UINT32_MAX: by name) in *ppvBits, else in the
 * cached bits (made on demand and handed back in *ppvBits).
 */
DECLHIDDEN(int) rtldrPeFindExport(PRTLDRMODPE pModPe, uint32_t iOrdinal, const char *pszSymbol, const void **ppvBits,
                                  uint32_t *puRvaExport, uint32_t *piExport) RT_NOEXCEPT;
DECLHIDDEN(int) rtldrPeGetBits(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR BaseAddress,
                               PFNRTLDRIMPORT pfnGetImport, void *pvUser);
DECLHIDDEN(int) rtldrPeRelocate(PRTLDRMODINTERNAL pMod, void *pvBits, RTLDRADDR NewBaseAddress,
                                RTLDRADDR OldBaseAddress, PFNRTLDRIMPORT pfnGetImport, void *pvUser);
DECLHIDDEN(int) rtldrPeGetSymbolEx(PRTLDRMODINTERNAL pMod, const void *pvBits, RTLDRADDR BaseAddress,
                                   uint32_t iOrdinal, const char *pszSymbol, PRTLDRADDR pValue);
DECLHIDDEN(int) rtldrPeQueryForwarderInfo(PRTLDRMODINTERNAL pMod, const void *pvBits, uint32_t iOrdinal,
                                          const char *pszSymbol, PRTLDRFORWARDERINFO pInfo, size_t cbInfo);
DECLHIDDEN(int) rtldrPeEnumSymbols(PRTLDRMODINTERNAL pMod, unsigned fFlags, const void *pvBits,
                                   RTLDRADDR BaseAddress, PFNRTLDRENUMSYMS pfnCallback, void *pvUser);


/*
 * Debug directory and properties (ldrPEDbg.cpp).
 */
DECLHIDDEN(int) rtldrPeEnumDbgInfo(PRTLDRMODINTERNAL pMod, const void *pvBits, PFNRTLDRENUMDBG pfnCallback,
                                   void *pvUser);
DECLHIDDEN(int) rtldrPeQueryProp(PRTLDRMODINTERNAL pMod, RTLDRPROP enmProp, const void *pvBits, void *pvBuf,
                                 size_t cbBuf, size_t *pcbRet);
/** Counts the leading sound import descriptors into cImports. */
DECLHIDDEN(int) rtldrPeCountImports(PRTLDRMODPE pModPe, const void *pvBits) RT_NOEXCEPT;
/** The name of imported module iImport, with its NUL; *pcbRet gets the size it needs. */
DECLHIDDEN(int) rtldrPeImportModuleName(PRTLDRMODPE pModPe, const void *pvBits, uint32_t iImport, char *pszBuf,
                                        size_t cbBuf, size_t *pcbRet) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_LDRPE_H */
