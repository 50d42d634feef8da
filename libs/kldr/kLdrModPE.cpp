/*
 * The kLdr PE interpreter ("PE"): 32-bit (PE32, machine 0x14c) and 64-bit
 * (PE32+, machine 0x8664) Windows images laid out as one header segment
 * plus one segment per section.  It answers export look-ups and
 * enumeration (forwarders through the caller's callback), lists and
 * resolves imports, applies base relocations, lists the debug directory,
 * and maps the image through its reader to fix it up and call its DLL
 * entry point.  Every RVA taken from the image is checked against the bits
 * it is used on before it is read or written.
 */
#include "kLdrInternal.h"


/*
 * The PE structures this interpreter reads (natural layout, sizes pinned).
 */

#define KLDRPE_SIG                      UINT32_C(0x00004550)
#define KLDRPE_MACHINE_I386             UINT16_C(0x014c)
#define KLDRPE_MACHINE_AMD64            UINT16_C(0x8664)
#define KLDRPE_FILE_RELOCS_STRIPPED     UINT16_C(0x0001)
#define KLDRPE_FILE_EXECUTABLE_IMAGE    UINT16_C(0x0002)
#define KLDRPE_FILE_DLL                 UINT16_C(0x2000)
#define KLDRPE_OPT_MAGIC32              UINT16_C(0x010b)
#define KLDRPE_OPT_MAGIC64              UINT16_C(0x020b)
// Upper bound checked before the module block is sized. At 40 bytes a header, 4096 sections need
// at most 163840 bytes of headers, so the size sums in kldrModPEDoCreate stay small even with a
// 32-bit size_t.
#define KLDRPE_MAX_SECTIONS             4096

#define KLDRPE_DIR_EXPORT               0
#define KLDRPE_DIR_IMPORT               1
#define KLDRPE_DIR_BASERELOC            5
#define KLDRPE_DIR_DEBUG                6
#define KLDRPE_DIR_TLS                  9
// The length of the directory table in both optional header layouts. kldrModPEDir does no range
// check of its own, so its callers must pass an index below this.
#define KLDRPE_DIR_COUNT                16

// A section with this flag becomes a segment without a link address, which keeps kldrModPEGetBits
// from reading any file bytes for it.
#define KLDRPE_SCN_TYPE_NOLOAD          UINT32_C(0x00000002)
// The four bits above this shift hold a code, not a byte count: n from 1 to 14 stands for 1 << (n
// - 1) bytes. Code 5 gives 16 bytes and code 13 gives 4096.
#define KLDRPE_SCN_ALIGN_SHIFT          20
#define KLDRPE_SCN_ALIGN_MASK           UINT32_C(0x00f00000)
#define KLDRPE_SCN_MEM_SHARED           UINT32_C(0x10000000)
#define KLDRPE_SCN_MEM_EXECUTE          UINT32_C(0x20000000)
#define KLDRPE_SCN_MEM_READ             UINT32_C(0x40000000)
#define KLDRPE_SCN_MEM_WRITE            UINT32_C(0x80000000)

#define KLDRPE_DEBUG_TYPE_CODEVIEW      2

/** DLL entry point notifications. */
#define KLDRPE_DLL_PROCESS_DETACH       0
#define KLDRPE_DLL_PROCESS_ATTACH       1
#define KLDRPE_DLL_THREAD_ATTACH        2
#define KLDRPE_DLL_THREAD_DETACH        3

// Read straight from the file as part of KLDRPENTHDRS, so the field order and widths must stay as
// they are on disk. SizeOfOptionalHeader decides which optional header layout is read next and,
// added to that header's offset, where the section headers start.
typedef struct KLDRPEFILEHDR
{
    uint16_t    Machine;
    uint16_t    NumberOfSections;
    uint32_t    TimeDateStamp;
    uint32_t    PointerToSymbolTable;
    uint32_t    NumberOfSymbols;
    uint16_t    SizeOfOptionalHeader;
    uint16_t    Characteristics;
} KLDRPEFILEHDR;
static_assert(sizeof(KLDRPEFILEHDR) == 20, "KLDRPEFILEHDR");

typedef struct KLDRPEDATADIR
{
    uint32_t    VirtualAddress;
    uint32_t    Size;
} KLDRPEDATADIR;

// Used as a read buffer only: kldrModPEWidenOptHdr turns it into KLDRPEOPTHDR64 at once, so the
// rest of the interpreter deals with a single layout. The pinned 224 bytes are also the value by
// which a 32-bit header is recognised in the file header.
typedef struct KLDRPEOPTHDR32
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
    KLDRPEDATADIR DataDirectory[KLDRPE_DIR_COUNT];
} KLDRPEOPTHDR32;
static_assert(sizeof(KLDRPEOPTHDR32) == 224, "KLDRPEOPTHDR32");

// The layout kept in memory for both kinds of image. It is 16 bytes longer than the 32-bit one:
// five fields grow by 4 bytes each, which adds 20, and BaseOfData falls away, which takes off 4.
typedef struct KLDRPEOPTHDR64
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
    KLDRPEDATADIR DataDirectory[KLDRPE_DIR_COUNT];
} KLDRPEOPTHDR64;
static_assert(sizeof(KLDRPEOPTHDR64) == 240, "KLDRPEOPTHDR64");

// Name fills its 8 bytes without a terminator when the section name is that long, so it has to be
// used together with a length. VirtualSize is the size in memory and SizeOfRawData the size in the
// file; either may be the larger one.
typedef struct KLDRPESECTHDR
{
    uint8_t     Name[8];
    uint32_t    VirtualSize;
    uint32_t    VirtualAddress;
    uint32_t    SizeOfRawData;
    uint32_t    PointerToRawData;
    uint32_t    PointerToRelocations;
    uint32_t    PointerToLinenumbers;
    uint16_t    NumberOfRelocations;
    uint16_t    NumberOfLinenumbers;
    uint32_t    Characteristics;
} KLDRPESECTHDR;
static_assert(sizeof(KLDRPESECTHDR) == 40, "KLDRPESECTHDR");

// Three tables hang off this. AddressOfFunctions is indexed by ordinal minus Base; AddressOfNames
// and AddressOfNameOrdinals run in parallel, the latter holding 16-bit indexes into the function
// table with Base not added. A function can therefore have no name or several.
typedef struct KLDRPEEXPORTDIR
{
    uint32_t    Characteristics;
    uint32_t    TimeDateStamp;
    uint16_t    MajorVersion;
    uint16_t    MinorVersion;
    uint32_t    Name;
    uint32_t    Base;
    uint32_t    NumberOfFunctions;
    uint32_t    NumberOfNames;
    uint32_t    AddressOfFunctions;
    uint32_t    AddressOfNames;
    uint32_t    AddressOfNameOrdinals;
} KLDRPEEXPORTDIR;
static_assert(sizeof(KLDRPEEXPORTDIR) == 40, "KLDRPEEXPORTDIR");

// The import code reads this through raw offsets rather than the members: 0 for
// OriginalFirstThunk, 12 for Name and 16 for FirstThunk. Those literals have to follow any change
// made here.
typedef struct KLDRPEIMPORTDESC
{
    uint32_t    OriginalFirstThunk;
    uint32_t    TimeDateStamp;
    uint32_t    ForwarderChain;
    uint32_t    Name;
    uint32_t    FirstThunk;
} KLDRPEIMPORTDESC;
static_assert(sizeof(KLDRPEIMPORTDESC) == 20, "KLDRPEIMPORTDESC");

// AddressOfRawData and PointerToRawData locate the same data in the image and in the file. Either
// may be zero, which kldrModPEEnumDbgInfo turns into NIL_KLDRADDR and -1 for its callback.
typedef struct KLDRPEDEBUGDIR
{
    uint32_t    Characteristics;
    uint32_t    TimeDateStamp;
    uint16_t    MajorVersion;
    uint16_t    MinorVersion;
    uint32_t    Type;
    uint32_t    SizeOfData;
    uint32_t    AddressOfRawData;
    uint32_t    PointerToRawData;
} KLDRPEDEBUGDIR;
static_assert(sizeof(KLDRPEDEBUGDIR) == 28, "KLDRPEDEBUGDIR");

/** The signature and file header as read (24 bytes). */
typedef struct KLDRPENTHDRS
{
    uint32_t        Signature;
    KLDRPEFILEHDR   FileHeader;
} KLDRPENTHDRS;
static_assert(sizeof(KLDRPENTHDRS) == 24, "KLDRPENTHDRS");


/** A PE module's private data, at the start of the module's heap block. */
typedef struct KLDRMODPE
{
    // Points into the same heap block as this structure, as do the segments and the file name, so
    // freeing the private data frees the module too.
    PKLDRMOD        pMod;
    /** Bits this interpreter mapped for queries (NULL until needed). */
    const void     *pvBits;
    /** The current mapping (NULL when not mapped). */
    void           *pvMapping;
    /** Number of import modules; -1 until counted. */
    int32_t         cImportModules;
    /** File offset of the new header (0 without a stub). */
    uint32_t        offHdrs;
    // Kept as read and consulted after creation for the DLL characteristic, the section count and
    // the optional header size.
    KLDRPENTHDRS    Hdrs;
    /** The optional header, 32-bit ones widened. */
    KLDRPEOPTHDR64  OptHdr;
    // Has NumberOfSections elements, allocated together with the structure. Segment names point
    // into these headers, so they must live as long as the segments do.
    KLDRPESECTHDR   aShdrs[];
} KLDRMODPE;
typedef KLDRMODPE *PKLDRMODPE;


/*
 * Access to laid-out bits.
 */

/** The bits to work on for a query, and how many bytes of them may be used. */
typedef struct KLDRPEBITS
{
    // Borrowed from the caller or from a mapping the module holds; this structure owns nothing.
    // RVA 0 is at pb, and look-ups should go through kldrModPERva or kldrModPEStr so that cb is
    // honoured.
    const uint8_t  *pb;
    size_t          cb;
} KLDRPEBITS;

/** The bytes of the mapping a reader laid out for these segments: up to the furthest segment end. */
static size_t kldrModPEMappingExtent(PKLDRMOD pMod)
{
    KLDRADDR uEnd = 0;
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        if (pMod->aSegments[i].RVA != NIL_KLDRADDR)
        {
            // The sum may wrap for a bad section header. The test below drops such a segment, as a
            // wrapped end is smaller than its start.
            KLDRADDR const u = pMod->aSegments[i].RVA + pMod->aSegments[i].cbMapped;
            if (u >= pMod->aSegments[i].RVA && u > uEnd)
                uEnd = u;
        }
    return (size_t)uEnd;
}

/** How many bytes of image bits hold the image: the size of image, less for a reader's own mapping. */
static size_t kldrModPEBitsSize(PKLDRMODPE pModPE, const void *pvBits)
{
    // A buffer from the caller is taken to span the whole SizeOfImage; the caller has to guarantee
    // that, since its real length is not known here.
    size_t cb = pModPE->OptHdr.SizeOfImage;
    if (pvBits && (pvBits == pModPE->pvMapping || pvBits == pModPE->pvBits))
    {
        // A reader's mapping may end before SizeOfImage. With SizeOfImage 0x5000 and a last
        // section at 0x4000 whose VirtualSize is 0x300, the extent is 0x4300, and an RVA of 0x4800
        // must be turned down although it is inside the image size.
        size_t const cbExtent = kldrModPEMappingExtent(pModPE->pMod);
        if (cbExtent < cb)
            cb = cbExtent;
    }
    return cb;
}

/**
 * The bits for a query: the caller's, the current mapping, those mapped
 * before, or a mapping made now through the reader (kept for later).
 */
static int kldrModPEBitsForQuery(PKLDRMODPE pModPE, const void *pvBits, KLDRPEBITS *pBits)
{
    if (!pvBits)
    {
        // The live mapping goes first, so after kldrModPEMap a query made without bits sees the
        // fixed-up image rather than an older query mapping.
        if (pModPE->pvMapping)
            pvBits = pModPE->pvMapping;
        else if (pModPE->pvBits)
            pvBits = pModPE->pvBits;
        else
        {
            PKLDRMOD pMod = pModPE->pMod;
            void *pvBase = NULL;
            // Mapped without a fixed address and never relocated. That does for queries, because
            // they work with RVAs and add the base themselves.
            int rc = kRdrMap(pMod->pRdr, &pvBase, pMod->cSegments, pMod->aSegments, false);
            if (rc)
                return rc;
            // Stored only on success, so a failed mapping is tried again by the next query. It
            // stays until kldrModPEReleaseMappings hands it back.
            pModPE->pvBits = pvBase;
            pvBits = pvBase;
        }
    }
    pBits->pb = (const uint8_t *)pvBits;
    pBits->cb = kldrModPEBitsSize(pModPE, pvBits);
    return 0;
}

/** A pointer to cb bytes at the RVA, or NULL when they do not lie inside the bits. */
static inline const uint8_t *kldrModPERva(const KLDRPEBITS *pBits, uint64_t uRva, size_t cb)
{
    // Written as a subtraction because uRva + cb could wrap. With 0x1000 bytes of bits, RVA 0xffe
    // and cb 4, the first test passes, 0x1000 - 0xffe leaves 2, and 4 > 2 gives NULL. A cb of 0
    // exactly at the end is accepted.
    if (uRva > pBits->cb || cb > pBits->cb - uRva)
        return NULL;
    return pBits->pb + uRva;
}

/** The zero-terminated string at the RVA, or NULL when it does not end inside the bits. */
static const char *kldrModPEStr(const KLDRPEBITS *pBits, uint64_t uRva, size_t *pcch)
{
    if (uRva >= pBits->cb)
        return NULL;
    const char *psz = (const char *)pBits->pb + uRva;
    size_t const cchMax = pBits->cb - (size_t)uRva;
    // The scan is limited to what is left of the bits. Reaching that limit means no terminator was
    // found, and the string is rejected rather than cut short.
    size_t const cch = kHlpStrNLen(psz, cchMax);
    if (cch >= cchMax)
        return NULL;
    if (pcch)
        *pcch = cch;
    return psz;
}

// Copies byte-wise because an RVA from the image need not be aligned for the type; dereferencing a
// cast pointer would be undefined. The 32-bit and 64-bit variants below exist for the same reason.
static inline uint16_t kldrModPEGet16(const uint8_t *pb)
{
    uint16_t u;
    kHlpMemCopy(&u, pb, sizeof(u));
    return u;
}

static inline uint32_t kldrModPEGet32(const uint8_t *pb)
{
    uint32_t u;
    kHlpMemCopy(&u, pb, sizeof(u));
    return u;
}

static inline uint64_t kldrModPEGet64(const uint8_t *pb)
{
    uint64_t u;
    kHlpMemCopy(&u, pb, sizeof(u));
    return u;
}

/** Whether the image is PE32+. */
static inline bool kldrModPEIs64(PKLDRMODPE pModPE)
{
    // The header size can stand in for the magic here, since kldrModPEDoCreate lets no module
    // through whose magic disagrees with it.
    return pModPE->Hdrs.FileHeader.SizeOfOptionalHeader == sizeof(KLDRPEOPTHDR64);
}

/** Resolves the special base-address values. */
static KLDRADDR kldrModPEResolveBase(PKLDRMODPE pModPE, KLDRADDR BaseAddress)
{
    // Segment 0 is the header segment at RVA 0, so its MapAddress equals the base of the mapping.
    // It is 0 while the image is not mapped, which makes resulting addresses plain RVAs.
    if (BaseAddress == KLDRMOD_BASEADDRESS_MAP)
        return pModPE->pMod->aSegments[0].MapAddress;
    if (BaseAddress == KLDRMOD_BASEADDRESS_LINK)
        return pModPE->OptHdr.ImageBase;
    return BaseAddress;
}

static inline const KLDRPEDATADIR *kldrModPEDir(PKLDRMODPE pModPE, unsigned iDir)
{
    return &pModPE->OptHdr.DataDirectory[iDir];
}


/*
 * Create and destroy.
 */

/** Widens a 32-bit optional header into the 64-bit layout. */
static void kldrModPEWidenOptHdr(const KLDRPEOPTHDR32 *pSrc, KLDRPEOPTHDR64 *pDst)
{
    // Copied member by member because the layouts part ways after BaseOfCode: BaseOfData is
    // dropped, and ImageBase and the stack and heap sizes widen. Magic keeps its 32-bit value,
    // which the check in kldrModPEDoCreate relies on.
    pDst->Magic                         = pSrc->Magic;
    pDst->MajorLinkerVersion            = pSrc->MajorLinkerVersion;
    pDst->MinorLinkerVersion            = pSrc->MinorLinkerVersion;
    pDst->SizeOfCode                    = pSrc->SizeOfCode;
    pDst->SizeOfInitializedData         = pSrc->SizeOfInitializedData;
    pDst->SizeOfUninitializedData       = pSrc->SizeOfUninitializedData;
    pDst->AddressOfEntryPoint           = pSrc->AddressOfEntryPoint;
    pDst->BaseOfCode                    = pSrc->BaseOfCode;
    pDst->ImageBase                     = pSrc->ImageBase;
    pDst->SectionAlignment              = pSrc->SectionAlignment;
    pDst->FileAlignment                 = pSrc->FileAlignment;
    pDst->MajorOperatingSystemVersion   = pSrc->MajorOperatingSystemVersion;
    pDst->MinorOperatingSystemVersion   = pSrc->MinorOperatingSystemVersion;
    pDst->MajorImageVersion             = pSrc->MajorImageVersion;
    pDst->MinorImageVersion             = pSrc->MinorImageVersion;
    pDst->MajorSubsystemVersion         = pSrc->MajorSubsystemVersion;
    pDst->MinorSubsystemVersion         = pSrc->MinorSubsystemVersion;
    pDst->Win32VersionValue             = pSrc->Win32VersionValue;
    pDst->SizeOfImage                   = pSrc->SizeOfImage;
    pDst->SizeOfHeaders                 = pSrc->SizeOfHeaders;
    pDst->CheckSum                      = pSrc->CheckSum;
    pDst->Subsystem                     = pSrc->Subsystem;
    pDst->DllCharacteristics            = pSrc->DllCharacteristics;
    pDst->SizeOfStackReserve            = pSrc->SizeOfStackReserve;
    pDst->SizeOfStackCommit             = pSrc->SizeOfStackCommit;
    pDst->SizeOfHeapReserve             = pSrc->SizeOfHeapReserve;
    pDst->SizeOfHeapCommit              = pSrc->SizeOfHeapCommit;
    pDst->LoaderFlags                   = pSrc->LoaderFlags;
    pDst->NumberOfRvaAndSizes           = pSrc->NumberOfRvaAndSizes;
    // The directory table has the same layout in both headers and can be copied as a block.
    kHlpMemCopy(pDst->DataDirectory, pSrc->DataDirectory, sizeof(pDst->DataDirectory));
}

/** The segment protection of a section's characteristics. */
static KPROT kldrModPESectionProt(uint32_t fChars)
{
    bool const fExec   = (fChars & KLDRPE_SCN_MEM_EXECUTE) != 0;
    bool const fRead   = (fChars & KLDRPE_SCN_MEM_READ) != 0;
    bool const fWrite  = (fChars & KLDRPE_SCN_MEM_WRITE) != 0;
    bool const fShared = (fChars & KLDRPE_SCN_MEM_SHARED) != 0;
    // Write access decides first. A writable section gets a readable protection whether or not the
    // read flag is set, and one that is not shared becomes copy-on-write, so changes stay out of
    // the file and of other users. Read plus write without the shared flag thus yields
    // KPROT_WRITECOPY.
    if (!fWrite)
    {
        if (fExec)
            return fRead ? KPROT_EXECUTE_READ : KPROT_EXECUTE;
        return fRead ? KPROT_READONLY : KPROT_NOACCESS;
    }
    if (fExec)
        return fShared ? KPROT_EXECUTE_READWRITE : KPROT_EXECUTE_WRITECOPY;
    return fShared ? KPROT_READWRITE : KPROT_WRITECOPY;
}

/** Fills the header segment and one segment per section. */
static void kldrModPEBuildSegments(PKLDRMODPE pModPE)
{
    PKLDRMOD                pMod   = pModPE->pMod;
    const KLDRPEOPTHDR64   *pOpt   = &pModPE->OptHdr;
    uint32_t const          cShdrs = pModPE->Hdrs.FileHeader.NumberOfSections;

    // The headers take segment 0, so section i is always segment i + 1. Code that pairs segments
    // with section headers must keep that shift of one.
    PKLDRSEG pSeg = &pMod->aSegments[0];
    pSeg->pvUser      = NULL;
    pSeg->pchName     = "TheHeaders";
    pSeg->cchName     = 10;
    pSeg->SelFlat     = 0;
    pSeg->Sel16bit    = 0;
    pSeg->fFlags      = 0;
    pSeg->enmProt     = KPROT_READONLY;
    pSeg->cb          = pOpt->SizeOfHeaders;
    pSeg->Alignment   = pOpt->SectionAlignment;
    pSeg->LinkAddress = pOpt->ImageBase;
    pSeg->offFile     = 0;
    pSeg->cbFile      = (int32_t)pOpt->SizeOfHeaders;
    pSeg->RVA         = 0;
    // Stretches up to the first section so that no gap is left between the header segment and the
    // next one. Without sections it ends with the headers.
    pSeg->cbMapped    = cShdrs ? pModPE->aShdrs[0].VirtualAddress : pOpt->SizeOfHeaders;
    pSeg->MapAddress  = 0;

    for (uint32_t i = 0; i < cShdrs; i++)
    {
        const KLDRPESECTHDR *pShdr = &pModPE->aShdrs[i];
        pSeg = &pMod->aSegments[i + 1];

        // Trailing blanks and zeros are not part of the name: ".text" padded with three zero bytes
        // gives length 5. A name that is all padding gives length 0.
        uint32_t cchName = sizeof(pShdr->Name);
        while (cchName > 0 && (pShdr->Name[cchName - 1] == ' ' || pShdr->Name[cchName - 1] == '\0'))
            cchName--;
        pSeg->pvUser    = NULL;
        pSeg->pchName   = (const char *)pShdr->Name;
        pSeg->cchName   = cchName;
        pSeg->SelFlat   = 0;
        pSeg->Sel16bit  = 0;
        pSeg->fFlags    = 0;

        if (pShdr->Characteristics & KLDRPE_SCN_TYPE_NOLOAD)
        {
            pSeg->cb          = 0;
            pSeg->cbMapped    = 0;
            // A NIL link address keeps the segment out of kldrModPEGetBits, which would otherwise
            // copy its file bytes into the image.
            pSeg->LinkAddress = NIL_KLDRADDR;
            pSeg->RVA         = 0;
        }
        else
        {
            pSeg->cb          = pShdr->VirtualSize;
            pSeg->LinkAddress = pOpt->ImageBase + pShdr->VirtualAddress;
            pSeg->RVA         = pShdr->VirtualAddress;
            // A section is mapped up to the start of the next one, so the alignment gap belongs to
            // it. With sections at 0x1000 and 0x3000 and a VirtualSize of 0x1234 for the first, cb
            // is 0x1234 while cbMapped is 0x2000. The last section has no successor and uses its
            // VirtualSize.
            pSeg->cbMapped    = i + 1 < cShdrs
                              ? (uint32_t)(pModPE->aShdrs[i + 1].VirtualAddress - pShdr->VirtualAddress)
                              : pShdr->VirtualSize;
        }

        pSeg->offFile = (int32_t)pShdr->PointerToRawData;
        uint64_t cbFile = pShdr->SizeOfRawData;
        // Raw data is rounded up to the file alignment and can exceed the room in memory: 0x2200
        // raw bytes in a 0x2000 byte mapping are cut to 0x2000, so they do not spill into the next
        // segment. A cbMapped of 0 leaves the raw size alone.
        if (pSeg->cbMapped && pSeg->cbMapped < cbFile)
            cbFile = pSeg->cbMapped;
        pSeg->cbFile = (int32_t)cbFile;

        pSeg->enmProt = kldrModPESectionProt(pShdr->Characteristics);

        // Code 0 falls back to the image-wide section alignment and the undefined code 15 gives 0.
        // An alignment of 0 has a consequence later on: kldrModPEGetBits does not load such a
        // segment.
        uint32_t const uAlign = (pShdr->Characteristics & KLDRPE_SCN_ALIGN_MASK) >> KLDRPE_SCN_ALIGN_SHIFT;
        if (uAlign == 0)
            pSeg->Alignment = pOpt->SectionAlignment;
        else if (uAlign == 15)
            pSeg->Alignment = 0;
        else
            pSeg->Alignment = (KLDRADDR)1 << (uAlign - 1);
        pSeg->MapAddress = 0;
    }
}

/** Builds the module (magic 0); on failure nothing stays allocated. */
static int kldrModPEDoCreate(PKRDR pRdr, KFOFF offNewHdr, PKLDRMODPE *ppModPE)
{
    // A negative offset means that the caller found no new header behind a stub, in which case the
    // signature is expected at the very start of the file.
    if (offNewHdr < 0)
        offNewHdr = 0;

    KLDRPENTHDRS Hdrs;
    int rc = kRdrRead(pRdr, &Hdrs, sizeof(Hdrs), offNewHdr);
    if (rc)
        return rc;
    if (Hdrs.Signature != KLDRPE_SIG)
        return KLDR_ERR_UNKNOWN_FORMAT;
    // The optional header must have exactly one of the two full sizes. That guarantees that all 16
    // data directories are present in the file and that the later fixed-size read takes in nothing
    // but the header.
    if (   Hdrs.FileHeader.NumberOfSections > KLDRPE_MAX_SECTIONS
        || (   Hdrs.FileHeader.SizeOfOptionalHeader != sizeof(KLDRPEOPTHDR32)
            && Hdrs.FileHeader.SizeOfOptionalHeader != sizeof(KLDRPEOPTHDR64))
        || !(Hdrs.FileHeader.Characteristics & KLDRPE_FILE_EXECUTABLE_IMAGE))
        return KLDR_ERR_PE_BAD_FILE_HEADER;
    if (Hdrs.FileHeader.Machine != KLDRPE_MACHINE_I386 && Hdrs.FileHeader.Machine != KLDRPE_MACHINE_AMD64)
        return KLDR_ERR_PE_UNSUPPORTED_MACHINE;

    /* One block: private part with the section headers, the module with its segments, the file name. */
    const char  *pszFilename = kRdrName(pRdr);
    if (!pszFilename)
        pszFilename = "";
    size_t const cchFilename = kHlpStrLen(pszFilename);
    uint32_t const cShdrs    = Hdrs.FileHeader.NumberOfSections;
    // Rounded up to 16 so that KLDRMOD starts aligned after the variable number of section
    // headers. On a 64-bit host the structure takes 296 bytes; two sections bring it to 376, and
    // (376 + 15) & ~15 gives 384.
    size_t const offMod      = (sizeof(KLDRMODPE) + cShdrs * sizeof(KLDRPESECTHDR) + 15) & ~(size_t)15;
    // One segment more than there are sections, for the headers. The name comes last because it
    // needs no alignment.
    size_t const offName     = offMod + sizeof(KLDRMOD) + (cShdrs + 1) * sizeof(KLDRSEG);
    // The zeroed block matters: pvBits and pvMapping start out as NULL, which the mapping and
    // query code takes as not mapped.
    uint8_t *pbBlock = (uint8_t *)kHlpAllocZ(offName + cchFilename + 1);
    if (!pbBlock)
        return KERR_NO_MEMORY;
    PKLDRMODPE pModPE = (PKLDRMODPE)pbBlock;
    PKLDRMOD   pMod   = (PKLDRMOD)(pbBlock + offMod);
    pModPE->pMod            = pMod;
    pModPE->cImportModules  = -1;
    pModPE->offHdrs         = (uint32_t)offNewHdr;
    pModPE->Hdrs            = Hdrs;

    // Left at 0 here; this function only builds the module, and kldrModPECreate passes it on to
    // kLdrModFinishCreate to complete it.
    pMod->u32Magic  = 0;
    pMod->enmFmt    = KLDRFMT_PE;
    if (Hdrs.FileHeader.Machine == KLDRPE_MACHINE_I386)
    {
        pMod->enmArch = KCPUARCH_X86_32;
        pMod->enmCpu  = KCPU_I386;
    }
    else
    {
        pMod->enmArch = KCPUARCH_AMD64;
        pMod->enmCpu  = KCPU_K8;
    }
    pMod->enmEndian = KLDRENDIAN_LITTLE;
    // An image without relocations can run only at its link address, so the stripped flag selects
    // a fixed type. kldrModPEMap later goes by that type when it asks the reader for a particular
    // address.
    bool const fStripped = (Hdrs.FileHeader.Characteristics & KLDRPE_FILE_RELOCS_STRIPPED) != 0;
    if (Hdrs.FileHeader.Characteristics & KLDRPE_FILE_DLL)
        pMod->enmType = fStripped ? KLDRTYPE_SHARED_LIBRARY_FIXED : KLDRTYPE_SHARED_LIBRARY_RELOCATABLE;
    else
        pMod->enmType = fStripped ? KLDRTYPE_EXECUTABLE_FIXED : KLDRTYPE_EXECUTABLE_RELOCATABLE;
    pMod->fFlags    = 0;
    kLdrModInitNames(pMod, (char *)pbBlock + offName, pszFilename, cchFilename);
    pMod->cSegments = cShdrs + 1;
    pMod->pOps      = NULL;
    pMod->pRdr      = pRdr;
    pMod->pvData    = pModPE;

    /* The optional header and the section headers follow the file header. */
    /* Both are read before the optional header's magic is judged. */
    KFOFF const offOptHdr = offNewHdr + (KFOFF)sizeof(KLDRPENTHDRS);
    // The layout to read is chosen by the size in the file header. Magic is compared with that
    // choice further down, so a header of 224 bytes carrying the 64-bit magic is refused.
    bool const  f32       = Hdrs.FileHeader.SizeOfOptionalHeader == sizeof(KLDRPEOPTHDR32);
    if (f32)
    {
        KLDRPEOPTHDR32 OptHdr32;
        rc = kRdrRead(pRdr, &OptHdr32, sizeof(OptHdr32), offOptHdr);
        if (!rc)
            kldrModPEWidenOptHdr(&OptHdr32, &pModPE->OptHdr);
    }
    else
        rc = kRdrRead(pRdr, &pModPE->OptHdr, sizeof(pModPE->OptHdr), offOptHdr);
    if (!rc && cShdrs)
        rc = kRdrRead(pRdr, pModPE->aShdrs, cShdrs * sizeof(KLDRPESECTHDR),
                      offOptHdr + Hdrs.FileHeader.SizeOfOptionalHeader);
    if (!rc && pModPE->OptHdr.Magic != (f32 ? KLDRPE_OPT_MAGIC32 : KLDRPE_OPT_MAGIC64))
        rc = KLDR_ERR_PE_BAD_OPTIONAL_HEADER;
    if (rc)
    {
        // Frees the module, its segments and its name in one go. The reader is not closed on this
        // path and remains with the caller.
        kHlpFree(pbBlock);
        return rc;
    }

    kldrModPEBuildSegments(pModPE);
    *ppModPE = pModPE;
    return 0;
}

// Builds the module and has the common code finish it, including the check against enmCpuArch.
// When either step fails the heap block is gone, *ppMod has not been set here, and the reader has
// not been destroyed here, so it still belongs to the caller. After success kldrModPEDestroy
// closes it.
static int kldrModPECreate(PCKLDRMODOPS pOps, PKRDR pRdr, uint32_t fFlags, KCPUARCH enmCpuArch, KFOFF offNewHdr,
                           PPKLDRMOD ppMod)
{
    (void)fFlags;
    PKLDRMODPE pModPE = NULL;
    int rc = kldrModPEDoCreate(pRdr, offNewHdr, &pModPE);
    if (rc)
        return rc;
    rc = kLdrModFinishCreate(pOps, enmCpuArch, pModPE->pMod, ppMod);
    // pModPE is the start of the single block, so this releases the module as well.
    if (rc)
        kHlpFree(pModPE);
    return rc;
}

/** Hands back the mapping and the query bits to the reader. */
static void kldrModPEReleaseMappings(PKLDRMODPE pModPE)
{
    PKLDRMOD pMod = pModPE->pMod;
    if (pModPE->pvMapping)
    {
        kRdrUnmap(pMod->pRdr, pModPE->pvMapping, pMod->cSegments, pMod->aSegments);
        // Both pointers may name the same mapping. Clearing the second one here prevents the block
        // below from unmapping it twice.
        if (pModPE->pvBits == pModPE->pvMapping)
            pModPE->pvBits = NULL;
        pModPE->pvMapping = NULL;
    }
    if (pModPE->pvBits)
    {
        kRdrUnmap(pMod->pRdr, (void *)pModPE->pvBits, pMod->cSegments, pMod->aSegments);
        pModPE->pvBits = NULL;
    }
}

// The order is fixed: the mappings are returned while the reader and the segment table still
// exist, then the reader is closed, and the block is freed last because pMod lies inside it. The
// magic and ops are cleared first so that a stale pointer is less likely to pass for a live
// module. The result is that of closing the reader; unmapping errors are not reported.
static int kldrModPEDestroy(PKLDRMOD pMod)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    kldrModPEReleaseMappings(pModPE);
    int rc = kRdrDestroy(pMod->pRdr);
    pMod->pRdr     = NULL;
    pMod->u32Magic = 0;
    pMod->pOps     = NULL;
    kHlpFree(pModPE);
    return rc;
}


/*
 * Imports.
 */

/** The import descriptor at index i, or NULL when it does not lie in the bits. */
static const uint8_t *kldrModPEImportDesc(PKLDRMODPE pModPE, const KLDRPEBITS *pBits, uint32_t i)
{
    // Computed in 64 bits, so a high directory RVA plus a large index cannot wrap round to a valid
    // offset.
    return kldrModPERva(pBits, (uint64_t)kldrModPEDir(pModPE, KLDRPE_DIR_IMPORT)->VirtualAddress
                               + (uint64_t)i * sizeof(KLDRPEIMPORTDESC), sizeof(KLDRPEIMPORTDESC));
}

/** Counts the import modules once; a descriptor outside the bits ends the count too. */
static int32_t kldrModPECountImports(PKLDRMODPE pModPE, const KLDRPEBITS *pBits)
{
    // The count is taken from whichever bits are seen first and then reused for all others.
    // Callers still check each descriptor against their own bits, since those may be shorter than
    // the ones counted.
    if (pModPE->cImportModules >= 0)
        return pModPE->cImportModules;
    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_IMPORT);
    int32_t cImports = 0;
    if (pDir->Size && pDir->VirtualAddress)
        for (;;)
        {
            const uint8_t *pbDesc = kldrModPEImportDesc(pModPE, pBits, (uint32_t)cImports);
            // The table carries no count; it ends at the first descriptor whose Name (offset 12)
            // or FirstThunk (offset 16) is zero. The INT32_MAX test keeps the signed counter from
            // overflowing.
            if (   !pbDesc
                || !kldrModPEGet32(pbDesc + 12)
                || !kldrModPEGet32(pbDesc + 16)
                || cImports == INT32_MAX)
                break;
            cImports++;
        }
    pModPE->cImportModules = cImports;
    return cImports;
}

// Returns the count rather than a status, so any failure to get at the bits collapses into -1 and
// the reader's error code is lost.
static int32_t kldrModPENumberOfImports(PKLDRMOD pMod, const void *pvBits)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    KLDRPEBITS Bits;
    int rc = kldrModPEBitsForQuery(pModPE, pvBits, &Bits);
    if (rc)
        return -1;
    return kldrModPECountImports(pModPE, &Bits);
}

/** The name of import module i (the count is known). */
static const char *kldrModPEImportName(PKLDRMODPE pModPE, const KLDRPEBITS *pBits, uint32_t i, size_t *pcch)
{
    const uint8_t *pbDesc = kldrModPEImportDesc(pModPE, pBits, i);
    if (!pbDesc)
        return NULL;
    return kldrModPEStr(pBits, kldrModPEGet32(pbDesc + 12), pcch);
}

// Copies the name of an import module into the caller's buffer. If it does not fit, the buffer
// gets as much as possible, still terminated, along with KERR_BUFFER_OVERFLOW: "user32.dll" with
// cchName 5 leaves "user". With cchName 0 nothing is written.
static int kldrModPEGetImport(PKLDRMOD pMod, const void *pvBits, uint32_t iImport, char *pszName, size_t cchName)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    KLDRPEBITS Bits;
    int rc = kldrModPEBitsForQuery(pModPE, pvBits, &Bits);
    if (rc)
        return rc;
    if (iImport >= (uint32_t)kldrModPECountImports(pModPE, &Bits))
        return KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS;

    size_t cch = 0;
    const char *pszImport = kldrModPEImportName(pModPE, &Bits, iImport, &cch);
    if (!pszImport)
        return KLDR_ERR_PE_BAD_IMPORT;
    if (cch < cchName)
    {
        // cch excludes the terminator, so the strict comparison above leaves room for the extra
        // byte copied here.
        kHlpMemCopy(pszName, pszImport, cch + 1);
        return 0;
    }
    if (cchName)
    {
        kHlpMemCopy(pszName, pszImport, cchName - 1);
        pszName[cchName - 1] = '\0';
    }
    return KERR_BUFFER_OVERFLOW;
}

/** Resolves the imports into pvBits (the bits the thunks are read from and written to). */
static int kldrModPEResolveImports(PKLDRMODPE pModPE, void *pvBits, size_t cbBits, PFNKLDRMODGETIMPORT pfnGetImport,
                                   void *pvUser)
{
    // The thunks are read through this view and written through pvBits, which is the same memory.
    KLDRPEBITS const Bits     = { (const uint8_t *)pvBits, cbBits };
    int32_t const    cImports = kldrModPECountImports(pModPE, &Bits);
    bool const       f64      = kldrModPEIs64(pModPE);
    size_t const     cbThunk  = f64 ? 8 : 4;
    // The top bit of an entry marks an import by ordinal, and its position depends on the entry
    // width.
    uint64_t const   fOrdinal = f64 ? UINT64_C(0x8000000000000000) : UINT64_C(0x80000000);
    /* Each import module has address-table entries of its own in a sound image, so the entries of all of
       them fit the bits together; more means that descriptors share entries, which would be resolved and
       written again for each. */
    size_t const     cMaxThunks = cbBits / cbThunk;
    size_t           cThunks    = 0;

    for (uint32_t iImp = 0; iImp < (uint32_t)cImports; iImp++)
    {
        const uint8_t *pbDesc = kldrModPEImportDesc(pModPE, &Bits, iImp);
        if (!pbDesc)
            return KLDR_ERR_PE_BAD_IMPORT;
        uint32_t const uLookup = kldrModPEGet32(pbDesc + 0);
        uint32_t const uFirst  = kldrModPEGet32(pbDesc + 16);
        // Without a separate lookup table the address table serves as both. That works because an
        // entry is read before its own slot is overwritten, but such a table can be resolved only
        // once: afterwards it holds addresses.
        uint64_t uRvaLookup = uLookup ? uLookup : uFirst;
        uint64_t uRvaThunk  = uFirst;
        for (;; uRvaLookup += cbThunk, uRvaThunk += cbThunk)
        {
            const uint8_t *pbLookup = kldrModPERva(&Bits, uRvaLookup, cbThunk);
            const uint8_t *pbThunk  = kldrModPERva(&Bits, uRvaThunk, cbThunk);
            if (!pbLookup || !pbThunk)
                return KLDR_ERR_PE_BAD_IMPORT;
            uint64_t const uEntry = f64 ? kldrModPEGet64(pbLookup) : kldrModPEGet32(pbLookup);
            if (!uEntry)
                break;
            // Counts over all modules together, not per descriptor. With 0x10000 bytes of 64-bit
            // image the limit is 8192 entries.
            if (++cThunks > cMaxThunks)
                return KLDR_ERR_PE_BAD_IMPORT;

            KLDRADDR    uValue  = 0;
            uint32_t    fKind   = 0;
            int         rc;
            // The ordinal is the low 16 bits: 0x80000010 in a 32-bit image asks for ordinal 16.
            // The symbol name is NULL in this case, while a look-up by name passes UINT32_MAX as
            // the ordinal, which lets the callback tell the two apart.
            if (uEntry & fOrdinal)
                rc = pfnGetImport(pModPE->pMod, iImp, (uint32_t)(uEntry & 0xffff), NULL, 0, NULL, &uValue, &fKind,
                                  pvUser);
            else
            {
                size_t cchName = 0;
                // The entry is the RVA of a 16-bit hint followed by the name; adding 2 skips the
                // hint.
                const char *pszName = uEntry < pModPE->OptHdr.SizeOfImage && uEntry + 2 <= cbBits
                                    ? kldrModPEStr(&Bits, uEntry + 2, &cchName) : NULL;
                if (!pszName)
                    return KLDR_ERR_PE_BAD_IMPORT;
                rc = pfnGetImport(pModPE->pMod, iImp, UINT32_MAX, pszName, cchName, NULL, &uValue, &fKind, pvUser);
            }
            // The first failing import ends the work. Slots written before it keep their resolved
            // addresses, so the bits are then partly resolved.
            if (rc)
                return rc;

            uint8_t *pbDst = (uint8_t *)pvBits + uRvaThunk;
            if (f64)
                kHlpMemCopy(pbDst, &uValue, sizeof(uint64_t));
            else
            {
                // A 32-bit slot cannot hold a higher address. Failing here is better than storing
                // a truncated pointer that would crash on its first use.
                if (uValue > UINT32_MAX)
                    return KLDR_ERR_ADDRESS_OVERFLOW;
                uint32_t const u32 = (uint32_t)uValue;
                kHlpMemCopy(pbDst, &u32, sizeof(u32));
            }
        }
    }
    return 0;
}


/*
 * Base relocations.
 */

static inline void kldrModPEAdd16(uint8_t *pb, uint16_t uAdd)
{
    uint16_t u = kldrModPEGet16(pb);
    u = (uint16_t)(u + uAdd);
    kHlpMemCopy(pb, &u, sizeof(u));
}

/** Applies the base relocations to bits of cbBits bytes, from OldBase to NewBase. */
static int kldrModPEApplyFixups(PKLDRMODPE pModPE, void *pvBits, size_t cbBits, KLDRADDR NewBase, KLDRADDR OldBase)
{
    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_BASERELOC);
    // Nothing to do when the image sits at the base it was made for or has no relocations. An
    // image without them that is moved all the same also returns success, with its contents
    // unchanged.
    if (NewBase == OldBase || !pDir->Size || !pDir->VirtualAddress)
        return 0;
    KLDRPEBITS const Bits = { (const uint8_t *)pvBits, cbBits };
    const uint8_t *pbDir = kldrModPERva(&Bits, pDir->VirtualAddress, pDir->Size);
    if (!pbDir)
        return KLDR_ERR_PE_BAD_FIXUP;

    // Unsigned on purpose, so moving down works by wrapping. From 0x400000 to 0x10000 the low 32
    // bits are 0xffc10000; added to a stored 0x401000 they give 0x11000, which is the new base
    // plus the same 0x1000.
    uint64_t const uDelta = NewBase - OldBase;
    uint8_t *pb = (uint8_t *)pvBits;
    size_t offBlock = 0;
    // A block starts with 8 bytes, the page RVA and the block size. The directory must have more
    // than that left, which also guarantees that the subtraction of 8 further down cannot go
    // negative.
    while (offBlock < pDir->Size && pDir->Size - offBlock > 8)
    {
        uint32_t const uPageRva = kldrModPEGet32(pbDir + offBlock);
        uint32_t const cbBlock  = kldrModPEGet32(pbDir + offBlock + 4);
        // A smaller size could not cover the block's own header, and a size of 0 would keep the
        // loop on the same block for ever.
        if (cbBlock < 8)
            break;
        size_t const cbRemain = pDir->Size - offBlock;
        // The block is cut to what remains of the directory so that entries are never read beyond
        // it. A block size of 12 gives (12 - 8) / 2 = 2 entries.
        size_t const cEntries = ((cbBlock < cbRemain ? cbBlock : cbRemain) - 8) / 2;
        const uint8_t *pbEntries = pbDir + offBlock + 8;

        for (size_t i = 0; i < cEntries; i++)
        {
            uint16_t const uEntry = kldrModPEGet16(pbEntries + i * 2);
            // The top 4 bits are the type and the low 12 the offset in the page: 0x3014 in a block
            // for page 0x2000 is type 3 at RVA 0x2014.
            unsigned const uType  = uEntry >> 12;
            uint64_t const uRva   = (uint64_t)uPageRva + (uEntry & 0xfff);
            size_t cbTarget;
            // Settles the width of the target first, so that one range check covers all types
            // before anything is written. A type added here needs a case in the second switch too.
            switch (uType)
            {
                // Type 0 is padding that keeps blocks 4-byte aligned. The continue goes to the
                // next entry of the enclosing loop.
                case 0:                     continue;
                case 1: case 2: case 4:
                case 11:                    cbTarget = 2; break;
                case 3: case 5:             cbTarget = 4; break;
                case 10:                    cbTarget = 8; break;
                default:                    return KLDR_ERR_PE_BAD_FIXUP;
            }
            if (!kldrModPERva(&Bits, uRva, cbTarget))
                return KLDR_ERR_PE_BAD_FIXUP;
            uint8_t *pbTarget = pb + uRva;

            switch (uType)
            {
                case 1:
                    // Patches just the upper half of a 32-bit address: moving up by 0x120000 adds
                    // 0x12. Type 2 below is its counterpart for the lower half.
                    kldrModPEAdd16(pbTarget, (uint16_t)(uDelta >> 16));
                    break;
                case 2:
                    kldrModPEAdd16(pbTarget, (uint16_t)uDelta);
                    break;
                case 3:
                {
                    uint32_t u = kldrModPEGet32(pbTarget) + (uint32_t)uDelta;
                    kHlpMemCopy(pbTarget, &u, sizeof(u));
                    break;
                }
                case 4:
                {
                    // This type takes two slots, the second being a parameter instead of a
                    // relocation. It must exist within the block, and i is moved over it so that
                    // the loop does not take it for an entry.
                    if (i + 1 >= cEntries)
                        return KLDR_ERR_PE_BAD_FIXUP;
                    uint16_t const uLow = kldrModPEGet16(pbEntries + ++i * 2);
                    kldrModPEAdd16(pbTarget, (uint16_t)((uDelta + uLow + 0x8000) >> 16));
                    break;
                }
                case 5:
                {
                    uint32_t const uOld = kldrModPEGet32(pbTarget);
                    int64_t const  iNew = (int64_t)(uDelta + (uint64_t)uOld * 4) >> 2;
                    uint32_t const uNew = (uint32_t)iNew | (uOld & UINT32_C(0xc0000000));
                    kHlpMemCopy(pbTarget, &uNew, sizeof(uNew));
                    break;
                }
                case 10:
                {
                    uint64_t u = kldrModPEGet64(pbTarget) + uDelta;
                    kHlpMemCopy(pbTarget, &u, sizeof(u));
                    break;
                }
                case 11:
                {
                    // Here the parameter takes the following two slots, low half first, and both
                    // have to be present. The loop index then skips them.
                    if (i + 2 >= cEntries)
                        return KLDR_ERR_PE_BAD_FIXUP;
                    uint32_t const uLow = kldrModPEGet16(pbEntries + (i + 1) * 2)
                                        | ((uint32_t)kldrModPEGet16(pbEntries + (i + 2) * 2) << 16);
                    i += 2;
                    kldrModPEAdd16(pbTarget, (uint16_t)((uDelta + uLow + UINT64_C(0x80008000)) >> 32));
                    break;
                }
            }
        }
        offBlock += cbBlock;
        // With a 32-bit size_t the addition can wrap, and a wrapped offset would start the walk
        // again from an earlier block.
        if (offBlock < cbBlock)     /* wrapped */
            break;
    }
    return 0;
}


/*
 * Exports.
 */

/** The export directory, or NULL when there is none (smaller than 40 bytes or outside the bits). */
static bool kldrModPEGetExportDir(PKLDRMODPE pModPE, const KLDRPEBITS *pBits, KLDRPEEXPORTDIR *pExpDir)
{
    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_EXPORT);
    // Returns false for an absent directory as well as for one outside the bits. Callers therefore
    // cannot tell them apart; a look-up reports an unknown symbol and an enumeration ends without
    // calling back.
    if (pDir->Size < sizeof(KLDRPEEXPORTDIR))
        return false;
    const uint8_t *pb = kldrModPERva(pBits, pDir->VirtualAddress, sizeof(KLDRPEEXPORTDIR));
    if (!pb)
        return false;
    kHlpMemCopy(pExpDir, pb, sizeof(*pExpDir));
    return true;
}

/** Whether an export's RVA lies inside the export directory (a forwarder). */
static inline bool kldrModPEIsForwarder(PKLDRMODPE pModPE, uint32_t uRva)
{
    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_EXPORT);
    // With a directory at 0x3000 of size 0x200, RVA 0x3150 is a forwarder string and 0x3200 is an
    // ordinary export. This uses the size from the data directory, so that size has to span the
    // strings and not just the 40-byte header.
    return uRva >= pDir->VirtualAddress && (uint64_t)uRva - pDir->VirtualAddress < pDir->Size;
}

/** Resolves a forwarder string through the caller's callback. */
static int kldrModPEDoForwarderQuery(PKLDRMODPE pModPE, const KLDRPEBITS *pBits, uint32_t uRva,
                                     PFNKLDRMODGETIMPORT pfnGetForwarder, void *pvUser, PKLDRADDR puValue,
                                     uint32_t *pfKind)
{
    if (!pfnGetForwarder)
        return KLDR_ERR_FORWARDER_SYMBOL;
    size_t cchFwd = 0;
    const char *pszFwd = kldrModPEStr(pBits, uRva, &cchFwd);
    if (!pszFwd)
        return KLDR_ERR_PE_BAD_FORWARDER;
    // The string reads module, dot, symbol, and is split at the first dot. "KERNEL32.Sleep" gives
    // a module length of 8 and the symbol "Sleep". Nothing after the dot is an error.
    const char *pszDot = (const char *)kHlpMemChr(pszFwd, '.', cchFwd);
    if (!pszDot || !pszDot[1])
        return KLDR_ERR_PE_BAD_FORWARDER;
    size_t const cchModule = (size_t)(pszDot - pszFwd);

    uint32_t    iSymbol   = UINT32_MAX;
    const char *pszSymbol = pszDot + 1;
    size_t      cchSymbol = kHlpStrLen(pszSymbol);
    // A leading '#' means an ordinal, decimal or hexadecimal with 0x: "#0x1f" becomes 1 * 16 + 15
    // = 31. The name is then cleared, because the callback is given either a name or an ordinal.
    if (*pszSymbol == '#')
    {
        const char *psz = pszSymbol + 1;
        unsigned uBase = 10;
        if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
        {
            uBase = 16;
            psz += 2;
        }
        uint32_t uOrdinal = 0;
        for (; *psz; psz++)
        {
            char const ch = *psz;
            unsigned uDigit;
            if (ch >= '0' && ch <= '9')
                uDigit = (unsigned)(ch - '0');
            else if (ch >= 'a' && ch <= 'z')
                uDigit = (unsigned)(ch - 'a') + 10;
            else if (ch >= 'A' && ch <= 'Z')
                uDigit = (unsigned)(ch - 'A') + 10;
            else
                return KLDR_ERR_PE_BAD_FORWARDER;
            // Letters were turned into values from 10 upwards without regard to the base, so this
            // test is what refuses 'a' in a decimal number and 'g' in a hexadecimal one.
            if (uDigit >= uBase)
                return KLDR_ERR_PE_BAD_FORWARDER;
            uOrdinal = uOrdinal * uBase + uDigit;
        }
        iSymbol   = uOrdinal;
        pszSymbol = NULL;
        cchSymbol = 0;
    }

    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_IMPORT);
    // The callback identifies a module by its index in the import table, so a forwarder can be
    // followed only when the image also imports from the target module.
    if (!pDir->Size || !pDir->VirtualAddress)
        return KLDR_ERR_PE_FORWARDER_IMPORT_NOT_FOUND;

    int32_t const cImports = kldrModPECountImports(pModPE, pBits);
    for (uint32_t iImp = 0; iImp < (uint32_t)cImports; iImp++)
    {
        size_t cchImport = 0;
        const char *pszImport = kldrModPEImportName(pModPE, pBits, iImp, &cchImport);
        if (!pszImport)
            continue;
        // Forwarders usually leave out the extension that import names carry. For the module
        // "KERNEL32", "kernel32.dll" passes as its length is 12 = 8 + 4 and ".dll" follows at
        // offset 8. The common part is compared afterwards, ignoring ASCII case.
        if (cchImport != cchModule)
        {
            if (   cchImport < cchModule + 4
                || pszImport[cchModule] != '.'
                || kHlpMemICompAscii(&pszImport[cchModule + 1], "dll", 3) != 0)
                continue;
        }
        if (kHlpMemICompAscii(pszImport, pszFwd, cchModule) != 0)
            continue;

        KLDRADDR uValue = 0;
        uint32_t fKind  = 0;
        int rc = pfnGetForwarder(pModPE->pMod, iImp, iSymbol, pszSymbol, cchSymbol, NULL, &uValue, &fKind, pvUser);
        if (!rc)
        {
            // Outputs are touched only on success and may each be NULL. The forwarder flag is
            // added to whatever kind the callback reported, so the caller can see that the value
            // comes from another module.
            if (puValue)
                *puValue = uValue;
            if (pfKind)
                *pfKind = fKind | KLDRSYMKIND_FORWARDER;
        }
        return rc;
    }
    return KLDR_ERR_PE_FORWARDER_IMPORT_NOT_FOUND;
}

/** Binary search of the export name table; the export index or UINT32_MAX. */
static uint32_t kldrModPEFindName(const KLDRPEEXPORTDIR *pExpDir, const KLDRPEBITS *pBits, const char *pchSymbol,
                                  size_t cchSymbol)
{
    // Positions are 1-based and signed, so iEnd can drop to 0 when the name sorts before the first
    // entry, and an empty table skips the loop. With three names the first probe is 1 + (3 - 1) /
    // 2 = 2, which is table index 1.
    int64_t iStart = 1;
    int64_t iEnd   = pExpDir->NumberOfNames;
    while (iStart <= iEnd)
    {
        int64_t const i = iStart + (iEnd - iStart) / 2;
        const uint8_t *pbNameRva = kldrModPERva(pBits, (uint64_t)pExpDir->AddressOfNames + (uint64_t)(i - 1) * 4, 4);
        // A name that cannot be read ends the search as not found, as there would be no telling
        // which half to go on with.
        if (!pbNameRva)
            return UINT32_MAX;
        size_t cchName = 0;
        const char *pszName = kldrModPEStr(pBits, kldrModPEGet32(pbNameRva), &cchName);
        if (!pszName)
            return UINT32_MAX;

        /* Compare over the given length; a table name that goes on is greater, or smaller
           when its next byte is 0x80 or above (a signed byte). */
        int iDiff = kHlpStrNComp(pszName, pchSymbol, cchSymbol);
        if (!iDiff && cchName > cchSymbol)
            iDiff = (signed char)pszName[cchSymbol];

        if (iDiff < 0)
            iStart = i + 1;
        else if (iDiff > 0)
            iEnd = i - 1;
        else
        {
            const uint8_t *pbOrd = kldrModPERva(pBits, (uint64_t)pExpDir->AddressOfNameOrdinals + (uint64_t)(i - 1) * 2, 2);
            // The entry is an index into the function table, not an ordinal, so Base must not be
            // subtracted. Being 16 bits wide it cannot collide with UINT32_MAX, the not-found
            // value.
            return pbOrd ? kldrModPEGet16(pbOrd) : UINT32_MAX;
        }
    }
    return UINT32_MAX;
}

// Looks up an export by name when pchSymbol is given, otherwise by the ordinal iSymbol. Both lead
// to an index into the function table, whose RVA is either added to the resolved base or, for a
// forwarder, handed on to kldrModPEDoForwarderQuery. PE exports carry no versions here, so asking
// for a non-empty one finds nothing.
static int kldrModPEQuerySymbol(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t iSymbol,
                                const char *pchSymbol, size_t cchSymbol, const char *pszVersion,
                                PFNKLDRMODGETIMPORT pfnGetForwarder, void *pvUser, PKLDRADDR puValue,
                                uint32_t *pfKind)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    KLDRPEBITS Bits;
    int rc = kldrModPEBitsForQuery(pModPE, pvBits, &Bits);
    if (rc)
        return rc;

    KLDRPEEXPORTDIR ExpDir;
    if (!kldrModPEGetExportDir(pModPE, &Bits, &ExpDir) || (pszVersion && *pszVersion))
        return KLDR_ERR_SYMBOL_NOT_FOUND;

    uint32_t iExport;
    if (pchSymbol)
    {
        iExport = kldrModPEFindName(&ExpDir, &Bits, pchSymbol, cchSymbol);
        if (iExport == UINT32_MAX)
            return KLDR_ERR_SYMBOL_NOT_FOUND;
    }
    else
        iExport = iSymbol - ExpDir.Base;
    if (iExport >= ExpDir.NumberOfFunctions)
        return KLDR_ERR_SYMBOL_NOT_FOUND;

    const uint8_t *pbFunc = kldrModPERva(&Bits, (uint64_t)ExpDir.AddressOfFunctions + (uint64_t)iExport * 4, 4);
    if (!pbFunc)
        return KLDR_ERR_SYMBOL_NOT_FOUND;
    uint32_t const uRva = kldrModPEGet32(pbFunc);
    if (kldrModPEIsForwarder(pModPE, uRva))
        return kldrModPEDoForwarderQuery(pModPE, &Bits, uRva, pfnGetForwarder, pvUser, puValue, pfKind);

    if (puValue)
        *puValue = kldrModPEResolveBase(pModPE, BaseAddress) + uRva;
    if (pfKind)
        *pfKind = kldrModPEIs64(pModPE) ? KLDRSYMKIND_64BIT : KLDRSYMKIND_32BIT;
    return 0;
}

// Reports exports in function-table order, once for each of their names or once with a NULL name.
// A nonzero result from the callback ends the enumeration and is returned as it is. No exports at
// all counts as success. Forwarders are not resolved: they get the forwarder flag, and their value
// is the address of the forwarder string.
static int kldrModPEEnumSymbols(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t fFlags,
                                PFNKLDRMODENUMSYMS pfnCallback, void *pvUser)
{
    (void)fFlags;
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    KLDRPEBITS Bits;
    int rc = kldrModPEBitsForQuery(pModPE, pvBits, &Bits);
    if (rc)
        return rc;

    KLDRPEEXPORTDIR ExpDir;
    if (!kldrModPEGetExportDir(pModPE, &Bits, &ExpDir) || !ExpDir.NumberOfFunctions)
        return 0;

    /* The tables must lie in the bits as a whole. */
    uint32_t const cFuncs = ExpDir.NumberOfFunctions;
    uint32_t const cNames = ExpDir.NumberOfNames;
    // Checking the tables as a whole lets the loops below index them directly. Without names the
    // two name tables may have any RVA, so a dummy non-NULL pointer stands in for them.
    const uint8_t *pbFuncs = kldrModPERva(&Bits, ExpDir.AddressOfFunctions, (size_t)cFuncs * 4);
    const uint8_t *pbNames = cNames ? kldrModPERva(&Bits, ExpDir.AddressOfNames, (size_t)cNames * 4) : Bits.pb;
    const uint8_t *pbOrds  = cNames ? kldrModPERva(&Bits, ExpDir.AddressOfNameOrdinals, (size_t)cNames * 2) : Bits.pb;
    if (!pbFuncs || !pbNames || !pbOrds)
        return KLDR_ERR_SYMBOL_NOT_FOUND;

    /* The names of each export index, in name-table order: a counting sort by the ordinal entries. */
    uint32_t *paiStart = (uint32_t *)kHlpAllocZ(((size_t)cFuncs + 1) * sizeof(uint32_t));
    uint32_t *paiNames = (uint32_t *)kHlpAlloc(((size_t)cNames + 1) * sizeof(uint32_t));
    if (!paiStart || !paiNames)
    {
        kHlpFree(paiStart);
        kHlpFree(paiNames);
        return KERR_NO_MEMORY;
    }
    for (uint32_t iName = 0; iName < cNames; iName++)
    {
        uint16_t const iOrd = kldrModPEGet16(pbOrds + iName * 2);
        // Name entries that point past the function table are left out. The same test has to be
        // made when filling, or the positions would no longer match the counts.
        if (iOrd < cFuncs)
            paiStart[iOrd + 1]++;
    }
    for (uint32_t i = 0; i < cFuncs; i++)
        paiStart[i + 1] += paiStart[i];
    {
        // A second copy of the starts is needed since filling advances them, while the callback
        // loop still wants the original ranges.
        uint32_t *paiFill = (uint32_t *)kHlpAlloc(((size_t)cFuncs + 1) * sizeof(uint32_t));
        if (!paiFill)
        {
            kHlpFree(paiStart);
            kHlpFree(paiNames);
            return KERR_NO_MEMORY;
        }
        kHlpMemCopy(paiFill, paiStart, ((size_t)cFuncs + 1) * sizeof(uint32_t));
        for (uint32_t iName = 0; iName < cNames; iName++)
        {
            uint16_t const iOrd = kldrModPEGet16(pbOrds + iName * 2);
            if (iOrd < cFuncs)
                paiNames[paiFill[iOrd]++] = iName;
        }
        kHlpFree(paiFill);
    }

    KLDRADDR const uBase     = kldrModPEResolveBase(pModPE, BaseAddress);
    uint32_t const fKindBase = kldrModPEIs64(pModPE) ? KLDRSYMKIND_64BIT : KLDRSYMKIND_32BIT;
    rc = 0;
    for (uint32_t i = 0; i < cFuncs && !rc; i++)
    {
        uint32_t const uRva  = kldrModPEGet32(pbFuncs + (size_t)i * 4);
        KLDRADDR const uValue = uBase + uRva;
        uint32_t const fKind = fKindBase | (kldrModPEIsForwarder(pModPE, uRva) ? KLDRSYMKIND_FORWARDER : 0);
        uint32_t const iOrdinal = i + ExpDir.Base;
        // An empty range means that the export has no name, so it is reported by ordinal alone.
        if (paiStart[i] == paiStart[i + 1])
        {
            rc = pfnCallback(pMod, iOrdinal, NULL, 0, NULL, uValue, fKind, pvUser);
            continue;
        }
        for (uint32_t j = paiStart[i]; j < paiStart[i + 1] && !rc; j++)
        {
            size_t cchName = 0;
            const char *pszName = kldrModPEStr(&Bits, kldrModPEGet32(pbNames + (size_t)paiNames[j] * 4), &cchName);
            // Leaves through the loop condition rather than returning, so both arrays are still
            // freed.
            if (!pszName)
            {
                rc = KLDR_ERR_SYMBOL_NOT_FOUND;
                break;
            }
            rc = pfnCallback(pMod, iOrdinal, pszName, cchName, NULL, uValue, fKind, pvUser);
        }
    }
    kHlpFree(paiStart);
    kHlpFree(paiNames);
    return rc;
}


/*
 * Debug directory, stack, entry point.
 */

static int kldrModPEEnumDbgInfo(PKLDRMOD pMod, const void *pvBits, PFNKLDRENUMDBG pfnCallback, void *pvUser)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_DEBUG);
    if (pDir->Size < sizeof(KLDRPEDEBUGDIR) || !pDir->VirtualAddress)
        return 0;
    KLDRPEBITS Bits;
    int rc = kldrModPEBitsForQuery(pModPE, pvBits, &Bits);
    if (rc)
        return rc;

    uint32_t const cEntries = pDir->Size / sizeof(KLDRPEDEBUGDIR);
    for (uint32_t i = 0; i < cEntries; i++)
    {
        const uint8_t *pb = kldrModPERva(&Bits, (uint64_t)pDir->VirtualAddress + (uint64_t)i * sizeof(KLDRPEDEBUGDIR),
                                         sizeof(KLDRPEDEBUGDIR));
        if (!pb)
            break;      /* the rest of the directory lies outside the image */
        KLDRPEDEBUGDIR Entry;
        kHlpMemCopy(&Entry, pb, sizeof(Entry));
        rc = pfnCallback(pMod, i,
                         Entry.Type == KLDRPE_DEBUG_TYPE_CODEVIEW ? KLDRDBGINFOTYPE_CODEVIEW : KLDRDBGINFOTYPE_UNKNOWN,
                         (int16_t)Entry.MajorVersion, (int16_t)Entry.MinorVersion, NULL,
                         Entry.PointerToRawData ? (KFOFF)Entry.PointerToRawData : -1,
                         Entry.AddressOfRawData ? (KLDRADDR)Entry.AddressOfRawData : NIL_KLDRADDR,
                         Entry.SizeOfData, NULL, pvUser);
        if (rc)
            return rc;
    }
    return 0;
}

// Answers 0 when there is debug info. It uses the same size and address test as
// kldrModPEEnumDbgInfo and never maps the image, so entries may still turn out to lie outside the
// bits.
static int kldrModPEHasDbgInfo(PKLDRMOD pMod, const void *pvBits)
{
    (void)pvBits;
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_DEBUG);
    return pDir->Size >= sizeof(KLDRPEDEBUGDIR) && pDir->VirtualAddress ? 0 : KLDR_ERR_NO_DEBUG_INFO;
}

// The headers give stack sizes but no location, hence the NIL addresses. The reserve size serves
// for the main thread and for further threads alike.
static int kldrModPEGetStackInfo(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, PKLDRSTACKINFO pStackInfo)
{
    (void)pvBits; (void)BaseAddress;
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    pStackInfo->Address       = NIL_KLDRADDR;
    pStackInfo->LinkAddress   = NIL_KLDRADDR;
    pStackInfo->cbStack       = pModPE->OptHdr.SizeOfStackReserve;
    pStackInfo->cbStackThread = pModPE->OptHdr.SizeOfStackReserve;
    return 0;
}

// An image without an entry point is no error: the call succeeds with NIL_KLDRADDR, so the caller
// has to test the address and not just the status.
static int kldrModPEQueryMainEntrypoint(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress,
                                        PKLDRADDR pMainEPAddress)
{
    (void)pvBits;
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    *pMainEPAddress = pModPE->OptHdr.AddressOfEntryPoint
                    ? kldrModPEResolveBase(pModPE, BaseAddress) + pModPE->OptHdr.AddressOfEntryPoint
                    : NIL_KLDRADDR;
    return 0;
}


/*
 * Mapping and loading.
 */

static int kldrModPEMap(PKLDRMOD pMod)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    if (pModPE->pvMapping)
        return KLDR_ERR_ALREADY_MAPPED;
    bool const fFixed = pMod->enmType == KLDRTYPE_EXECUTABLE_FIXED || pMod->enmType == KLDRTYPE_SHARED_LIBRARY_FIXED;
    // pvBase goes in as the wanted address and comes back as the actual one. Fixed images ask for
    // their link address, as they have no relocations to run elsewhere.
    void *pvBase = fFixed ? (void *)(uintptr_t)pModPE->OptHdr.ImageBase : NULL;
    int rc = kRdrMap(pMod->pRdr, &pvBase, pMod->cSegments, pMod->aSegments, fFixed);
    if (rc)
        return rc;
    pModPE->pvMapping = pvBase;
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        if (pMod->aSegments[i].RVA != NIL_KLDRADDR)
            pMod->aSegments[i].MapAddress = (uintptr_t)pvBase + (uintptr_t)pMod->aSegments[i].RVA;
    return 0;
}

// When the reader fails, the state is left untouched and the image still counts as mapped. After
// success the segment addresses are cleared, so that KLDRMOD_BASEADDRESS_MAP no longer resolves to
// memory that is gone.
static int kldrModPEUnmap(PKLDRMOD pMod)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    if (!pModPE->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    int rc = kRdrUnmap(pMod->pRdr, pModPE->pvMapping, pMod->cSegments, pMod->aSegments);
    if (rc)
        return rc;
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        pMod->aSegments[i].MapAddress = 0;
    if (pModPE->pvBits == pModPE->pvMapping)
        pModPE->pvBits = NULL;
    pModPE->pvMapping = NULL;
    return 0;
}

// Thread-local storage is not supported here: a mapped image with a TLS directory gets -1, and one
// without gets 0. That is also why kldrModPEFreeTLS has nothing to release.
static int kldrModPEAllocTLS(PKLDRMOD pMod)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    if (!pModPE->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    const KLDRPEDATADIR *pDir = kldrModPEDir(pModPE, KLDRPE_DIR_TLS);
    return pDir->Size && pDir->VirtualAddress ? -1 : 0;
}

static void kldrModPEFreeTLS(PKLDRMOD pMod)
{
    (void)pMod;
}

static int kldrModPEReload(PKLDRMOD pMod)
{
    return kLdrModReloadMapping(pMod, ((PKLDRMODPE)pMod->pvData)->pvMapping);
}

// Relocates the mapping from its link address to where it lies and then, if a callback is given,
// resolves the imports. It expects freshly loaded contents: a second run on the same bits would
// add the difference once more.
static int kldrModPEFixupMapping(PKLDRMOD pMod, PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    if (!pModPE->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    // Code and read-only sections are patched too, so the mapping is made writable first and gets
    // its real protection back afterwards.
    int rc = kRdrProtect(pMod->pRdr, pModPE->pvMapping, pMod->cSegments, pMod->aSegments, true);
    if (rc)
        return rc;
    size_t const cbBits = kldrModPEBitsSize(pModPE, pModPE->pvMapping);
    rc = kldrModPEApplyFixups(pModPE, pModPE->pvMapping, cbBits, (uintptr_t)pModPE->pvMapping,
                              pModPE->OptHdr.ImageBase);
    if (!rc && pfnGetImport)
        rc = kldrModPEResolveImports(pModPE, pModPE->pvMapping, cbBits, pfnGetImport, pvUser);
    // Runs after a failure as well, so the pages do not stay writable. The earlier error takes
    // precedence over one from restoring the protection.
    int rc2 = kRdrProtect(pMod->pRdr, pModPE->pvMapping, pMod->cSegments, pMod->aSegments, false);
    return rc ? rc : rc2;
}

/** The DLL entry point: Microsoft's x64 calling convention. */
#if defined(__x86_64__) || defined(_M_X64)
typedef int (__attribute__((ms_abi)) *PFNKLDRPEDLLENTRY)(uintptr_t uHandle, uint32_t uReason, void *pvReserved);
#else
typedef int (*PFNKLDRPEDLLENTRY)(uintptr_t uHandle, uint32_t uReason, void *pvReserved);
#endif

/**
 * Calls the DLL entry point of a mapped image with a notification; *piRet
 * gets its answer.  Images without the DLL characteristic or an entry point
 * need no call (VINF: *pfCalled false).  Code of another architecture than
 * the host's cannot run here and is refused.
 */
static int kldrModPECallEntry(PKLDRMOD pMod, uintptr_t uHandle, uint32_t uReason, bool *pfCalled, int *piRet)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    *pfCalled = false;
    // Tested before the mapping, so that an executable or a DLL without an entry point succeeds
    // even when it is not mapped.
    if (!(pModPE->Hdrs.FileHeader.Characteristics & KLDRPE_FILE_DLL) || !pModPE->OptHdr.AddressOfEntryPoint)
        return 0;
    if (!pModPE->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    KCPUARCH enmHostArch;
    KCPU     enmHostCpu;
    kCpuGetArchAndCpu(&enmHostArch, &enmHostCpu);
    if (pMod->enmArch != enmHostArch)
        return KLDR_ERR_CPU_ARCH_MISMATCH;
    // The entry RVA comes from the image and is held against the usable bytes of the mapping, so
    // the call cannot jump beyond them.
    if (pModPE->OptHdr.AddressOfEntryPoint >= kldrModPEBitsSize(pModPE, pModPE->pvMapping))
        return KLDR_ERR_PE_BAD_OPTIONAL_HEADER;
    PFNKLDRPEDLLENTRY pfnEntry = (PFNKLDRPEDLLENTRY)((uintptr_t)pModPE->pvMapping + pModPE->OptHdr.AddressOfEntryPoint);
    *piRet    = pfnEntry(uHandle, uReason, NULL);
    *pfCalled = true;
    return 0;
}

// Sends the process attach notification. A DLL answering 0 refuses to load, which becomes
// KLDR_ERR_MODULE_INIT_FAILED; fCalled is checked because iRet is also 0 when no call was made.
static int kldrModPECallInit(PKLDRMOD pMod, uintptr_t uHandle)
{
    bool fCalled;
    int  iRet = 0;
    int rc = kldrModPECallEntry(pMod, uHandle, KLDRPE_DLL_PROCESS_ATTACH, &fCalled, &iRet);
    if (!rc && fCalled && !iRet)
        rc = KLDR_ERR_MODULE_INIT_FAILED;
    return rc;
}

// The DLL's answer is dropped, since a detach cannot be refused. Only a failure to make the call
// is reported.
static int kldrModPECallTerm(PKLDRMOD pMod, uintptr_t uHandle)
{
    bool fCalled;
    int  iRet = 0;
    return kldrModPECallEntry(pMod, uHandle, KLDRPE_DLL_PROCESS_DETACH, &fCalled, &iRet);
}

// A nonzero fAttachingOrDetaching means attach. An answer of 0 counts as a failure for an attach
// and is ignored for a detach.
static int kldrModPECallThread(PKLDRMOD pMod, uintptr_t uHandle, unsigned fAttachingOrDetaching)
{
    bool fCalled;
    int  iRet = 0;
    int rc = kldrModPECallEntry(pMod, uHandle,
                                fAttachingOrDetaching ? KLDRPE_DLL_THREAD_ATTACH : KLDRPE_DLL_THREAD_DETACH,
                                &fCalled, &iRet);
    if (!rc && fCalled && !iRet && fAttachingOrDetaching)
        rc = KLDR_ERR_THREAD_ATTACH_FAILED;
    return rc;
}

// Callers of kldrModPEGetBits and kldrModPERelocateBits need a buffer of at least this many bytes,
// as both work on the full SizeOfImage.
static KLDRADDR kldrModPESize(PKLDRMOD pMod)
{
    return ((PKLDRMODPE)pMod->pvData)->OptHdr.SizeOfImage;
}

// Moves bits the caller holds from one base to another. OldBaseAddress must be the base they are
// currently relocated for, because the fixups add only the difference to what is stored. Both
// addresses may be one of the special base values.
static int kldrModPERelocateBits(PKLDRMOD pMod, void *pvBits, KLDRADDR NewBaseAddress, KLDRADDR OldBaseAddress,
                                 PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    size_t const cbBits = pModPE->OptHdr.SizeOfImage;
    int rc = kldrModPEApplyFixups(pModPE, pvBits, cbBits, kldrModPEResolveBase(pModPE, NewBaseAddress),
                                  kldrModPEResolveBase(pModPE, OldBaseAddress));
    if (!rc && pfnGetImport)
        rc = kldrModPEResolveImports(pModPE, pvBits, cbBits, pfnGetImport, pvUser);
    return rc;
}

// Builds a loaded image in the caller's buffer without mapping anything: clear, read the segments,
// relocate from the link address, then resolve imports if a callback is given. On failure the
// buffer is left half done.
static int kldrModPEGetBits(PKLDRMOD pMod, void *pvBits, KLDRADDR BaseAddress, PFNKLDRMODGETIMPORT pfnGetImport,
                            void *pvUser)
{
    PKLDRMODPE pModPE = (PKLDRMODPE)pMod->pvData;
    size_t const cbImage = pModPE->OptHdr.SizeOfImage;
    // Gaps between sections and the part of a section beyond its file data must read as zero, and
    // no later step writes them.
    kHlpMemSet(pvBits, 0, cbImage);

    /* Each segment with file bits, a link address and an alignment; nothing is read past the image. */
    for (uint32_t i = 0; i < pMod->cSegments; i++)
    {
        PCKLDRSEG pSeg = &pMod->aSegments[i];
        // Passes over segments without file data, no-load sections with their NIL link address,
        // and those given alignment 0 by the undefined section code.
        if (pSeg->cbFile <= 0 || pSeg->LinkAddress == NIL_KLDRADDR || !pSeg->Alignment)
            continue;
        KLDRADDR const uRva = pSeg->LinkAddress - pModPE->OptHdr.ImageBase;
        if (uRva >= cbImage)
            continue;
        size_t cbRead = (size_t)pSeg->cbFile;
        // The read is cut at the end of the image: with an image of 0x5000 bytes, a segment at
        // 0x4000 with 0x2000 file bytes gets 0x1000.
        if (cbRead > cbImage - uRva)
            cbRead = cbImage - (size_t)uRva;
        int rc = kRdrRead(pMod->pRdr, (uint8_t *)pvBits + uRva, cbRead, pSeg->offFile);
        if (rc)
            return rc;
    }

    int rc = kldrModPEApplyFixups(pModPE, pvBits, cbImage, kldrModPEResolveBase(pModPE, BaseAddress),
                                  pModPE->OptHdr.ImageBase);
    if (!rc && pfnGetImport)
    {
        KLDRPEBITS const Bits = { (const uint8_t *)pvBits, cbImage };
        if (kldrModPECountImports(pModPE, &Bits) > 0)
            rc = kldrModPEResolveImports(pModPE, pvBits, cbImage, pfnGetImport, pvUser);
    }
    return rc;
}


// The entries are matched by position, so their order must follow the declaration of KLDRMODOPS; a
// NULL holds the place of an operation this interpreter does not provide. The marker at the end
// has to stay last.
const KLDRMODOPS g_kLdrModPEOps =
{
    "PE",
    NULL,
    kldrModPECreate,
    kldrModPEDestroy,
    kldrModPEQuerySymbol,
    kldrModPEEnumSymbols,
    kldrModPEGetImport,
    kldrModPENumberOfImports,
    NULL /* can execute on */,
    kldrModPEGetStackInfo,
    kldrModPEQueryMainEntrypoint,
    NULL /* image UUID */,
    NULL /* reserved */,
    NULL /* reserved */,
    kldrModPEEnumDbgInfo,
    kldrModPEHasDbgInfo,
    kldrModPEMap,
    kldrModPEUnmap,
    kldrModPEAllocTLS,
    kldrModPEFreeTLS,
    kldrModPEReload,
    kldrModPEFixupMapping,
    kldrModPECallInit,
    kldrModPECallTerm,
    kldrModPECallThread,
    kldrModPESize,
    kldrModPEGetBits,
    kldrModPERelocateBits,
    NULL /* mostly done */,
    KLDR_OPS_END_MARKER
};
