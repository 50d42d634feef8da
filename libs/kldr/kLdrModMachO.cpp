/*
 * The kLdr Mach-O interpreter ("Mach-O"): 32-bit and 64-bit little-endian
 * Mach-O images for x86 and AMD64 (object files, executables, dynamic
 * libraries, bundles, kernel-extension bundles and dSYM files).  Create
 * checks the header and makes two passes over the load commands (the first
 * validates and counts, the second fills segments and sections), then lays
 * the segments out at RVAs, with an extra "GOT" segment for AMD64 object
 * files.  The module answers the layout queries, maps itself through its
 * reader, reads its bits, looks up and enumerates symbols and relocates
 * object files (i386 and AMD64 fixups, a global offset table with jump
 * stubs for AMD64).
 */
#include "kLdrInternal.h"

#include <algorithm>


/*
 * The Mach-O structures this interpreter reads.
 */

#define KLDRMACHO_MAGIC32               UINT32_C(0xfeedface)
// The two accepted magics differ only in their low byte (0xce and 0xcf). The magic, not the CPU
// type, decides whether load commands, section headers and symbols are read in their 32-bit or
// 64-bit form.
#define KLDRMACHO_MAGIC64               UINT32_C(0xfeedfacf)
// What a little-endian read of a big-endian file gives. kldrMachODoCreate tests for these first,
// so that such a file gets its own error instead of KLDR_ERR_UNKNOWN_FORMAT.
#define KLDRMACHO_MAGIC32_SWAPPED       UINT32_C(0xcefaedfe)
#define KLDRMACHO_MAGIC64_SWAPPED       UINT32_C(0xcffaedfe)

#define KLDRMACHO_CPU_X86               UINT32_C(0x00000007)
// The x86 value with bit 24 set. It is checked apart from the magic: kldrMachORelocateBitsWorker
// wants both this type and the 64-bit magic before it applies AMD64 fixups.
#define KLDRMACHO_CPU_AMD64             UINT32_C(0x01000007)

// In these files the sections, not the segment commands, become the module's segments, and
// relocation is done only when the header itself has this type.
#define KLDRMACHO_FT_OBJECT             1
#define KLDRMACHO_FT_EXECUTE            2
#define KLDRMACHO_FT_DYLIB              6
#define KLDRMACHO_FT_BUNDLE             8
#define KLDRMACHO_FT_DSYM               10
#define KLDRMACHO_FT_KEXT_BUNDLE        11

#define KLDRMACHO_LC_SEGMENT32          1
#define KLDRMACHO_LC_SYMTAB             2
#define KLDRMACHO_LC_THREAD             4
#define KLDRMACHO_LC_UNIXTHREAD         5
#define KLDRMACHO_LC_DYSYMTAB           11
#define KLDRMACHO_LC_SEGMENT64          25
#define KLDRMACHO_LC_UUID               27
#define KLDRMACHO_LC_CODE_SIGNATURE     29
#define KLDRMACHO_LC_VERSION_MIN_MACOSX 36
#define KLDRMACHO_LC_VERSION_MIN_IOS    37

/** Section attribute: debug information. */
#define KLDRMACHO_S_ATTR_DEBUG          UINT32_C(0x02000000)
/** Section attributes: pure instructions, self-modifying code. */
#define KLDRMACHO_S_ATTR_PURE_INSTR     UINT32_C(0x80000000)
// Either this bit or the pure-instructions bit makes kldrMachOSymValue report the section's
// symbols as KLDRSYMKIND_CODE.
#define KLDRMACHO_S_ATTR_SELF_MODIFYING UINT32_C(0x04000000)
/** Attribute bits no accepted section carries. */
#define KLDRMACHO_S_ATTR_REFUSED_MASK   UINT32_C(0x01fff800)

/** Header flags above these are refused. */
#define KLDRMACHO_HDR_FLAGS_MAX         UINT32_C(0x01ffffff)

/** The header, in its 64-bit form (the 32-bit form lacks the last word). */
typedef struct KLDRMACHOHDR
{
    uint32_t    u32Magic;
    uint32_t    uCpuType;
    uint32_t    uCpuSubtype;
    uint32_t    uFileType;
    uint32_t    cCmds;
    uint32_t    cbCmds;
    uint32_t    fFlags;
    // In a 32-bit file this word already belongs to the first load command, because the header is
    // read as 32 bytes for both widths. The commands are therefore read again from offset 28, and
    // nothing may take this field as header data.
    uint32_t    uReserved;
} KLDRMACHOHDR;
// The structure is filled straight from the file, so it must have exactly the size of the 64-bit
// header: eight words of 4 bytes without padding.
static_assert(sizeof(KLDRMACHOHDR) == 32, "KLDRMACHOHDR");

/** A section header of either width, widened. */
typedef struct KLDRMACHOSECTHDR
{
    // Both names may use all 16 bytes and then have no terminator, so their length must be taken
    // with kHlpStrNLen and a limit of 16.
    char        achSectName[16];
    char        achSegName[16];
    uint64_t    uAddr;
    uint64_t    cb;
    // Counted from the Mach-O header, not from the start of the reader's file. kldrMachOParse adds
    // offImage when it makes the section records; the same goes for offReloc.
    uint32_t    offFile;
    // An exponent, not a byte count: 4 stands for 16 bytes. kldrMachOCheckSections refuses 31 and
    // above, which keeps the later shifts in range.
    uint32_t    uAlign;
    uint32_t    offReloc;
    uint32_t    cReloc;
    // The low byte holds the section type; the bits above it are attributes.
    uint32_t    fFlags;
    // Which of the two reserved words must be zero depends on the section type; see the switch in
    // kldrMachOCheckSections.
    uint32_t    uReserved1;
    uint32_t    uReserved2;
} KLDRMACHOSECTHDR;

/** A segment command of either width, widened. */
typedef struct KLDRMACHOSEGCMD
{
    char        achName[16];
    uint64_t    uVmAddr;
    uint64_t    cbVm;
    uint64_t    offFile;
    uint64_t    cbFile;
    // The two protections are only checked against each other (the initial one may have no bit
    // that the maximum lacks). Module segments get KPROT_EXECUTE_WRITECOPY whatever these say.
    uint32_t    fMaxProt;
    uint32_t    fInitProt;
    uint32_t    cSects;
    uint32_t    fFlags;
    /** Where the section headers start and how big each is. */
    const uint8_t *pbSects;
    // 80 bytes for 64-bit headers and 68 for 32-bit ones. Code that has only this structure at
    // hand compares it with 80 to learn the width.
    uint32_t    cbSect;
} KLDRMACHOSEGCMD;


/** One section of a segment command (64 bytes). */
typedef struct KLDRMACHOSECT
{
    KLDRSIZE        cb;
    KLDRADDR        LinkAddress;
    // Changes its meaning during create. kldrMachOParse stores the offset inside the segment (0
    // for an object file section that is a segment of its own), and kldrMachOLayout then turns it
    // into an offset from the image base.
    KLDRADDR        RVA;
    /** File offset of the bits (image offset included), -1 when none. */
    int32_t         offFile;
    // Each entry takes 8 bytes. A section with a count of 0 also has offFixups at -1 and is passed
    // over by the relocation.
    uint32_t        cFixups;
    /** The relocation entries, loaded on first need. */
    uint8_t        *paFixups;
    /** File offset of the relocation entries, -1 when none. */
    int32_t         offFixups;
    uint32_t        fFlags;
    /** The module segment it belongs to (~0 when none). */
    uint32_t        iSegment;
    /** Its section header in the load commands. */
    const uint8_t  *pbMachoSection;
} KLDRMACHOSECT;
typedef KLDRMACHOSECT *PKLDRMACHOSECT;
typedef const KLDRMACHOSECT *PCKLDRMACHOSECT;
static_assert(sizeof(KLDRMACHOSECT) == 64, "KLDRMACHOSECT");

/** One module segment's sections (16 bytes). */
typedef struct KLDRMACHOSEG
{
    // The segment's own index in aSegments, or UINT32_MAX for the "GOT" segment, which has no
    // sections.
    uint32_t        iSegment;
    uint32_t        cSections;
    PKLDRMACHOSECT  paSections;
} KLDRMACHOSEG;
typedef KLDRMACHOSEG *PKLDRMACHOSEG;
typedef const KLDRMACHOSEG *PCKLDRMACHOSEG;
// The descriptors start on a 16-byte boundary in the module's block and the section records follow
// at once. A size of 16 keeps those records aligned for any number of segments.
static_assert(sizeof(KLDRMACHOSEG) == 16, "KLDRMACHOSEG");

/**
 * A name the linker-defined symbols give a module segment: the segment's own
 * name (images), or in object files the part of it before "." and its
 * section's name.
 */
typedef struct KLDRMACHOSEGKEY
{
    // Borrowed from the segment's name in the module's name pool and not terminated at cchName:
    // the key "__TEXT" can be the first 6 characters of "__TEXT.__text".
    const char     *pchName;
    uint32_t        cchName;
    uint32_t        iSegment;
} KLDRMACHOSEGKEY;
typedef KLDRMACHOSEGKEY *PKLDRMACHOSEGKEY;
typedef const KLDRMACHOSEGKEY *PCKLDRMACHOSEGKEY;

/** A Mach-O module's private data, at the start of the module's heap block. */
typedef struct KLDRMODMACHO
{
    // Lies in the same heap block as this structure, so freeing the block ends both.
    PKLDRMOD        pMod;
    /** The whole file, from the reader's whole-file map (NULL until fixups need it). */
    const uint8_t  *pbFile;
    /** The current mapping (NULL when not mapped). */
    void           *pvMapping;
    uint32_t        fOpenFlags;
    /** Where the Mach-O header starts in the file. */
    uint32_t        offImage;
    /** The image's link address (~0 when none). */
    KLDRADDR        LinkAddress;
    // The size a buffer for kldrModMachOGetBits must have. Besides the mapped segments it covers
    // the sections laid out behind them and the global offset table with its stubs.
    KLDRSIZE        cbImage;
    // Cleared by symbol pointer sections and by dynamic-linking commands. Such a module can still
    // be inspected, but kldrModMachOMap and kldrModMachOGetBits refuse it.
    bool            fCanLoad;
    // When set, the last entry of aSegments is the added "GOT" segment, which has no load command
    // behind it.
    bool            fMakeGot;
    // 8 when stubs are made, 0 when not. Multiplied by a symbol's index it gives that symbol's
    // stub.
    uint8_t         cbJmpStub;
    /** The file type the rules go by (a dSYM can turn into an object file). */
    uint32_t        uEffFileType;
    /** Heap copy of the load commands. */
    uint8_t        *pbLoadCommands;
    // The header as it was read. Hdr.uFileType and uEffFileType can differ for a dSYM, so each
    // test must choose the right one of the two.
    KLDRMACHOHDR    Hdr;
    /* Symbol table. */
    KFOFF           offSymbols;
    // Also the number of global offset table slots and of jump stubs: every entry has one of each,
    // at its own index, when a table is made.
    uint32_t        cSymbols;
    // The entries in their file form. kldrMachOResolveUndefined writes the resolved addresses into
    // the value fields of undefined symbols, so the contents depend on the last relocation.
    uint8_t        *pbSymbols;
    KFOFF           offStrings;
    uint32_t        cbStrings;
    // Non-NULL means that both tables are loaded, even when the file has no symbols and pbSymbols
    // is NULL.
    char           *pchStrings;
    uint8_t         abImageUuid[16];
    KLDRADDR        GotRVA;
    KLDRADDR        JmpStubsRVA;
    // Sections of skipped segment commands count too. A symbol's section number is thus a direct
    // index into paSections once 1 is taken off.
    uint32_t        cSections;
    PKLDRMACHOSECT  paSections;
    // Runs parallel to pMod->aSegments: the entry at an index describes the segment at the same
    // index.
    PKLDRMACHOSEG   paSegDescs;
    /** The segments' linker-symbol names, sorted by name and then segment number (see kldrMachOMakeSegKeys). */
    uint32_t        cSegKeys;
    PKLDRMACHOSEGKEY paSegKeys;
} KLDRMODMACHO;
typedef KLDRMODMACHO *PKLDRMODMACHO;


/*
 * Byte helpers (load commands are not always aligned).
 */

static inline uint32_t kldrMachOGet32(const uint8_t *pb)
{
    // Copied instead of read through a cast pointer, which would be undefined behaviour at an
    // unaligned address. The bytes are not swapped, so the value comes out right on little-endian
    // hosts.
    uint32_t u;
    kHlpMemCopy(&u, pb, 4);
    return u;
}

static inline uint64_t kldrMachOGet64(const uint8_t *pb)
{
    uint64_t u;
    kHlpMemCopy(&u, pb, 8);
    return u;
}

static inline bool kldrMachOIs64(const KLDRMACHOHDR *pHdr)
{
    return pHdr->u32Magic == KLDRMACHO_MAGIC64;
}

/** True when the 16-byte name field holds exactly pszName. */
static bool kldrMachONameIs(const char *pachName, const char *pszName)
{
    // The length test keeps "__TEXT" from matching a field that merely begins with it. Measuring
    // stops at 16, so a field without a terminator is not read past its end.
    size_t const cch = kHlpStrLen(pszName);
    return kHlpStrNLen(pachName, 16) == cch && kHlpMemComp(pachName, pszName, cch) == 0;
}

// uAlign must be a power of two; 0 and 1 leave u as it is. Aligning 0x1234 to 0x1000 gives (0x1234
// + 0xfff) & ~0xfff = 0x2000. The addition can wrap close to 2^64 and then gives a small number,
// so callers with unchecked sizes go through kldrMachOAddAligned.
static inline uint64_t kldrMachOAlignUp(uint64_t u, uint64_t uAlign)
{
    return uAlign > 1 ? (u + uAlign - 1) & ~(uAlign - 1) : u;
}

/** Widens the segment command at pb (cbCmd bytes, already checked to hold the fixed part). */
static void kldrMachOReadSegCmd(const uint8_t *pb, bool f64, KLDRMACHOSEGCMD *pSeg)
{
    // The name follows the 8 bytes of command number and size. pbSects will point into the buffer
    // at pb, so that buffer must live as long as *pSeg is used.
    kHlpMemCopy(pSeg->achName, pb + 8, 16);
    if (f64)
    {
        pSeg->uVmAddr   = kldrMachOGet64(pb + 24);
        pSeg->cbVm      = kldrMachOGet64(pb + 32);
        pSeg->offFile   = kldrMachOGet64(pb + 40);
        pSeg->cbFile    = kldrMachOGet64(pb + 48);
        pSeg->fMaxProt  = kldrMachOGet32(pb + 56);
        pSeg->fInitProt = kldrMachOGet32(pb + 60);
        pSeg->cSects    = kldrMachOGet32(pb + 64);
        pSeg->fFlags    = kldrMachOGet32(pb + 68);
        pSeg->pbSects   = pb + 72;
        pSeg->cbSect    = 80;
    }
    else
    {
        pSeg->uVmAddr   = kldrMachOGet32(pb + 24);
        pSeg->cbVm      = kldrMachOGet32(pb + 28);
        pSeg->offFile   = kldrMachOGet32(pb + 32);
        pSeg->cbFile    = kldrMachOGet32(pb + 36);
        pSeg->fMaxProt  = kldrMachOGet32(pb + 40);
        pSeg->fInitProt = kldrMachOGet32(pb + 44);
        pSeg->cSects    = kldrMachOGet32(pb + 48);
        pSeg->fFlags    = kldrMachOGet32(pb + 52);
        pSeg->pbSects   = pb + 56;
        pSeg->cbSect    = 68;
    }
}

/** Widens the section header at pb. */
static void kldrMachOReadSectHdr(const uint8_t *pb, bool f64, KLDRMACHOSECTHDR *pSect)
{
    kHlpMemCopy(pSect->achSectName, pb, 16);
    kHlpMemCopy(pSect->achSegName, pb + 16, 16);
    unsigned off;
    if (f64)
    {
        pSect->uAddr = kldrMachOGet64(pb + 32);
        pSect->cb    = kldrMachOGet64(pb + 40);
        off = 48;
    }
    else
    {
        pSect->uAddr = kldrMachOGet32(pb + 32);
        pSect->cb    = kldrMachOGet32(pb + 36);
        off = 40;
    }
    // From here on both forms hold the same 32-bit words. They start 8 bytes later in the 64-bit
    // form because its address and size fields are twice as wide.
    pSect->offFile    = kldrMachOGet32(pb + off);
    pSect->uAlign     = kldrMachOGet32(pb + off + 4);
    pSect->offReloc   = kldrMachOGet32(pb + off + 8);
    pSect->cReloc     = kldrMachOGet32(pb + off + 12);
    pSect->fFlags     = kldrMachOGet32(pb + off + 16);
    pSect->uReserved1 = kldrMachOGet32(pb + off + 20);
    pSect->uReserved2 = kldrMachOGet32(pb + off + 24);
}

/** A segment command that makes no module segment: "__DWARF", an empty "__CTF", or debug sections. */
static bool kldrMachOIsSkippedSegment(const KLDRMACHOSEGCMD *pSeg)
{
    // Both passes and the duplicate name check ask this function. If they judged a command
    // differently, the second pass would fill more segments than the first one made room for.
    if (kldrMachONameIs(pSeg->achName, "__DWARF"))
        return true;
    if (kldrMachONameIs(pSeg->achName, "__CTF") && pSeg->cbVm == 0)
        return true;
    if (pSeg->cSects > 0)
    {
        // The first section alone decides for the whole segment. This reads its header, so the
        // caller must already know that the command has room for it; kldrMachOPreParse checks that
        // before its call.
        KLDRMACHOSECTHDR Sect;
        kldrMachOReadSectHdr(pSeg->pbSects, pSeg->cbSect == 80, &Sect);
        if (Sect.fFlags & KLDRMACHO_S_ATTR_DEBUG)
            return true;
    }
    return false;
}

/**
 * Whether a section of an object file becomes a module segment: no debug
 * attribute, its own segment name is not "__DWARF", and its segment command
 * is neither "__DWARF" nor "__CTF".  Both passes use this one rule.
 */
static bool kldrMachOIsObjSectSegment(const KLDRMACHOSEGCMD *pSeg, const KLDRMACHOSECTHDR *pSect)
{
    // The first pass sizes the segment array and the name pool by this answer and the second fills
    // them by it, so it may depend on nothing but the load commands.
    return !(pSect->fFlags & KLDRMACHO_S_ATTR_DEBUG)
        && !kldrMachONameIs(pSect->achSegName, "__DWARF")
        && !kldrMachONameIs(pSeg->achName, "__DWARF")
        && !kldrMachONameIs(pSeg->achName, "__CTF");
}

/** Whether the section has file bits, by its type and the dSYM exception. */
static bool kldrMachOSectHasFileBits(const KLDRMACHOHDR *pHdr, const KLDRMACHOSEGCMD *pSeg,
                                     const KLDRMACHOSECTHDR *pSect)
{
    if ((pSect->fFlags & 0xff) == 1 /* zero fill */)
        return false;
    // In a dSYM, an offset of 0 in both the section and its segment counts as having no bits.
    // Otherwise the bytes at the Mach-O header would be taken for the section's contents.
    if (pHdr->uFileType == KLDRMACHO_FT_DSYM && pSect->offFile == 0 && pSeg->offFile == 0)
        return false;
    return true;
}


/*
 * Create: the first pass over the load commands.
 */

/** What the first pass counts. */
typedef struct KLDRMACHOCOUNTS
{
    // Without the "GOT" segment, for which kldrMachODoCreate adds one.
    uint32_t    cSegments;
    uint32_t    cSections;
    // Includes the terminators and, for object files, the "." between segment and section name.
    size_t      cbStringPool;
    /** The bytes of the relocation entries of all sections. */
    uint64_t    cbRelocs;
    // The address of the first module segment met, which need not be the lowest one.
    KLDRADDR    LinkAddress;
    bool        fCanLoad;
    uint32_t    uEffFileType;
} KLDRMACHOCOUNTS;

/** Checks the sections of one segment command (first pass). */
static int kldrMachOCheckSections(const KLDRMACHOHDR *pHdr, const KLDRMACHOSEGCMD *pSeg, uint64_t cbFile,
                                  uint32_t fOpenFlags, KLDRMACHOCOUNTS *pCounts)
{
    // Goes by the effective type, so the caller must have settled what a dSYM counts as before it
    // calls this.
    bool const fObject = pCounts->uEffFileType == KLDRMACHO_FT_OBJECT;
    bool const fCtf    = kldrMachONameIs(pSeg->achName, "__CTF");
    // The end of the sections seen so far, as an offset in the segment. It is what forces sections
    // that have an address into ascending order without overlap.
    uint64_t   offSect = 0;
    for (uint32_t i = 0; i < pSeg->cSects; i++)
    {
        KLDRMACHOSECTHDR Sect;
        kldrMachOReadSectHdr(pSeg->pbSects + (size_t)i * pSeg->cbSect, pSeg->cbSect == 80, &Sect);

        // The single segment command of an object file holds sections of several segments, so
        // names may differ there. In an image each section must name the segment it is listed
        // under.
        if (!fObject && kHlpStrNComp(Sect.achSegName, pSeg->achName, 16) != 0)
            return KLDR_ERR_MACHO_BAD_SECTION;

        uint32_t const uType = Sect.fFlags & 0xff;
        switch (uType)
        {
            // Such sections ask for code to be run at load and unload time, while
            // kldrModMachOCallInit and kldrModMachOCallTerm run nothing. They are therefore
            // accepted only when the file is opened for information.
            case 9:  /* module initialisers */
            case 10: /* module terminators */
                if (!(fOpenFlags & KLDRMOD_OPEN_FLAGS_FOR_INFO))
                    return uType == 9 ? KLDR_ERR_MACHO_UNSUPPORTED_INIT_SECTION : KLDR_ERR_MACHO_UNSUPPORTED_TERM_SECTION;
                [[fallthrough]];
            case 0: case 2: case 3: case 4: case 5: case 11: case 14: case 15:
            case 1:  /* zero fill */
                if (Sect.uReserved1 || Sect.uReserved2)
                    return KLDR_ERR_MACHO_BAD_SECTION;
                break;
            case 6: case 7: case 16: /* symbol pointers */
                // uReserved1 may hold any value for these types. The file stays readable, but
                // clearing fCanLoad keeps it from being mapped or having its bits read.
                if (Sect.uReserved2)
                    return KLDR_ERR_MACHO_BAD_SECTION;
                pCounts->fCanLoad = false;
                break;
            case 8:  /* symbol stubs */
                if (Sect.uReserved1 || Sect.uReserved2 >= 64)
                    return KLDR_ERR_MACHO_BAD_SECTION;
                break;
            case 12: case 13:
                return KLDR_ERR_MACHO_UNSUPPORTED_SECTION;
            default:
                return KLDR_ERR_MACHO_UNKNOWN_SECTION;
        }
        if (Sect.fFlags & KLDRMACHO_S_ATTR_REFUSED_MASK)
            return KLDR_ERR_MACHO_BAD_SECTION;

        /* Inside the segment's VM range (a "__CTF" segment excepted). */
        uint64_t const offInSeg = Sect.uAddr - pSeg->uVmAddr;
        // offInSeg wraps to a huge number when the section starts below the segment, so the
        // address is compared first. The size is held against what is left rather than added,
        // which cannot overflow: with cbVm 0x1000 and offInSeg 0xf00 a size of 0x100 fits and
        // 0x101 does not.
        if (   !fCtf
            && (   Sect.uAddr < pSeg->uVmAddr
                || offInSeg > pSeg->cbVm
                || Sect.cb > pSeg->cbVm - offInSeg))
            return KLDR_ERR_MACHO_BAD_SECTION;

        /* Alignment. */
        if (Sect.uAlign >= 31)
            return KLDR_ERR_MACHO_BAD_SECTION;
        uint32_t uAlign = Sect.uAlign;
        // An "__unwind_info" section that claims 16-byte alignment but does not lie on such an
        // address is held to 4 bytes instead of being refused.
        if (uAlign == 4 && (Sect.uAddr & 15) && kldrMachONameIs(Sect.achSectName, "__unwind_info"))
            uAlign = 2;
        uint64_t const fAlignMask = ((uint64_t)1 << uAlign) - 1;
        // Segment and section must both be aligned, which makes the section's offset in the
        // segment a multiple of the alignment as well.
        if ((Sect.uAddr & fAlignMask) || (pSeg->uVmAddr & fAlignMask))
            return KLDR_ERR_MACHO_BAD_SECTION;

        /* The running offset inside the segment. */
        offSect = kldrMachOAlignUp(offSect, (uint64_t)1 << uAlign);
        // A section with address 0 is taken to lie at the running offset. Any other address
        // decides the place and may leave a gap, but may not step back: after sections ending at
        // 0x105, one aligned to 16 may start at 0x110 or 0x120 but not at 0x100.
        if (Sect.uAddr)
        {
            if (offSect > offInSeg)
                return KLDR_ERR_MACHO_BAD_SECTION;
            offSect = offInSeg;
        }

        /* File bits. */
        if (kldrMachOSectHasFileBits(pHdr, pSeg, &Sect))
        {
            if (!fObject)
            {
                // An image's segment is read as one piece, so each section must be as far from the
                // segment's start in the file as it is in memory. Object file sections are read
                // one by one and need only lie inside the file.
                if (Sect.offFile != pSeg->offFile + offSect)
                    return KLDR_ERR_MACHO_BAD_SECTION_ORDER;
                if (Sect.cb > pSeg->cbFile || Sect.offFile - pSeg->offFile > pSeg->cbFile - Sect.cb)
                    return KLDR_ERR_MACHO_BAD_SECTION;
            }
            // An empty section may sit right at the end of the file. Comparing the size with the
            // rest of the file avoids a sum that could overflow.
            if (Sect.offFile > cbFile || Sect.cb > cbFile - Sect.offFile)
                return KLDR_ERR_MACHO_BAD_SECTION;
        }
        else if (Sect.offFile != 0)
            return KLDR_ERR_MACHO_BAD_SECTION;
        // Zero-fill sections move the offset on too, since they take up address space although
        // they have no bytes in the file.
        offSect += Sect.cb;

        /* Relocations. */
        if (Sect.cReloc == 0)
        {
            if (Sect.offReloc != 0)
                return KLDR_ERR_MACHO_BAD_SECTION;
        }
        else if (Sect.offReloc >= cbFile || (uint64_t)Sect.cReloc * 8 > cbFile - Sect.offReloc)
            return KLDR_ERR_MACHO_BAD_SECTION;
        /* Each section has entries of its own, so all of them fit the file too; sections sharing
           entries would have them read, kept and applied once per section. */
        pCounts->cbRelocs += (uint64_t)Sect.cReloc * 8;
        if (pCounts->cbRelocs > cbFile)
            return KLDR_ERR_MACHO_BAD_SECTION;

        /* In object files the sections are the module segments. */
        if (fObject && kldrMachOIsObjSectSegment(pSeg, &Sect))
        {
            // The first section gives the link address. The RVA of a later section at a lower
            // address then wraps to a huge value, which kldrMachOLayout replaces when it compacts.
            if (pCounts->cSegments == 0)
                pCounts->LinkAddress = Sect.uAddr;
            pCounts->cSegments++;
            // The 2 is for the "." and the terminator: "__TEXT" and "__text" take 6 + 6 + 2 = 14
            // bytes.
            pCounts->cbStringPool += kHlpStrNLen(Sect.achSegName, 16) + kHlpStrNLen(Sect.achSectName, 16) + 2;
        }
    }
    return 0;
}

/** Validates the load commands and counts segments, sections and name bytes. */
static int kldrMachOPreParse(const KLDRMACHOHDR *pHdr, const uint8_t *pbCmds, uint64_t cbFile, uint32_t fOpenFlags,
                             KLDRMACHOCOUNTS *pCounts)
{
    // kldrMachOParse walks the same commands again without checking sizes or offsets. Whatever it
    // uses must have been checked in this pass.
    bool const f64 = kldrMachOIs64(pHdr);
    pCounts->cSegments    = 0;
    pCounts->cSections    = 0;
    pCounts->cbStringPool = 0;
    pCounts->cbRelocs     = 0;
    pCounts->LinkAddress  = NIL_KLDRADDR;
    pCounts->fCanLoad     = true;
    pCounts->uEffFileType = pHdr->uFileType;

    bool const fForInfo    = (fOpenFlags & KLDRMOD_OPEN_FLAGS_FOR_INFO) != 0;
    uint32_t   cSegCmds    = 0;
    uint32_t   cObjSegCmds = 0;
    uint32_t   cSymtabs    = 0;
    uint32_t   cbLeft      = pHdr->cbCmds;
    const uint8_t *pb      = pbCmds;
    for (uint32_t iCmd = 0; iCmd < pHdr->cCmds; iCmd++)
    {
        if (cbLeft < 8)
            return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
        uint32_t const uCmd  = kldrMachOGet32(pb);
        uint32_t const cbCmd = kldrMachOGet32(pb + 4);
        /* A command smaller than its own 8-byte head would overlap the next one. */
        if (cbCmd > cbLeft || cbCmd < 8)
            return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;

        switch (uCmd)
        {
            case KLDRMACHO_LC_SEGMENT32:
            case KLDRMACHO_LC_SEGMENT64:
            {
                bool const fSeg64 = uCmd == KLDRMACHO_LC_SEGMENT64;
                if (cbCmd < (fSeg64 ? 72u : 56u))
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                if (fSeg64 != f64)
                    return KLDR_ERR_MACHO_BIT_MIX;
                KLDRMACHOSEGCMD Seg;
                kldrMachOReadSegCmd(pb, fSeg64, &Seg);
                // The subtraction cannot wrap, since cbCmd was found to hold the fixed part, and
                // the product is made in 64 bits. A 64-bit command of 152 bytes leaves 152 - 72 =
                // 80 bytes, room for exactly one section header.
                if ((uint64_t)Seg.cSects * Seg.cbSect > cbCmd - (uint32_t)(Seg.pbSects - pb))
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                // Asked only after the size check above, because the answer may read the first
                // section header.
                bool const fSkip = kldrMachOIsSkippedSegment(&Seg);
                // This must be settled before anything below looks at the effective type, since
                // the sections of this very command are already checked by the object file rules.
                if (   cSegCmds == 0
                    && pHdr->uFileType == KLDRMACHO_FT_DSYM
                    && Seg.achName[0] == '\0')
                    pCounts->uEffFileType = KLDRMACHO_FT_OBJECT;
                cSegCmds++;

                if (Seg.cbFile && (Seg.offFile >= cbFile || Seg.cbFile > cbFile - Seg.offFile))
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                // More file bytes than address space would spill into whatever is laid out next. A
                // skipped "__CTF" command may have them because it makes no module segment.
                if (Seg.cbFile > Seg.cbVm && !(fSkip && kldrMachONameIs(Seg.achName, "__CTF")))
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                if ((Seg.fInitProt & ~Seg.fMaxProt) || (Seg.fFlags & ~UINT32_C(0xf)))
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;

                if (pCounts->uEffFileType == KLDRMACHO_FT_OBJECT)
                {
                    // An object file has one segment command. A dSYM under the object file rules
                    // may have a second one, provided it is skipped, such as "__DWARF".
                    if (   cObjSegCmds > 0
                        && !(pHdr->uFileType == KLDRMACHO_FT_DSYM && cObjSegCmds == 1 && fSkip))
                        return KLDR_ERR_MACHO_BAD_OBJECT_FILE;
                    cObjSegCmds++;
                }
                else if (!fSkip)
                {
                    // The first segment that is not skipped gives the link address, and
                    // kldrMachOParse counts the RVAs from it.
                    if (pCounts->cSegments == 0)
                        pCounts->LinkAddress = Seg.uVmAddr;
                    pCounts->cSegments++;
                    pCounts->cbStringPool += kHlpStrNLen(Seg.achName, 16) + 1;
                }

                // Called for skipped segments as well: their sections still get records, because
                // symbols and fixups count sections across all commands.
                int rc = kldrMachOCheckSections(pHdr, &Seg, cbFile, fOpenFlags, pCounts);
                if (rc)
                    return rc;
                pCounts->cSections += Seg.cSects;
                break;
            }

            case KLDRMACHO_LC_SYMTAB:
            {
                if (cbCmd < 24)
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                uint64_t const offSym = kldrMachOGet32(pb + 8);
                uint64_t const cSyms  = kldrMachOGet32(pb + 12);
                uint64_t const offStr = kldrMachOGet32(pb + 16);
                uint64_t const cbStr  = kldrMachOGet32(pb + 20);
                // Both offsets must lie inside the file even when the tables are empty. An offset
                // of 0 passes here and is sorted out by kldrMachOParse and kldrMachOLoadSymbols.
                if (   offSym >= cbFile || cSyms * (f64 ? 16 : 12) > cbFile - offSym
                    || offStr >= cbFile || cbStr > cbFile - offStr)
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                // An image may have several of these commands; kldrMachOParse overwrites the
                // fields each time, so the last one counts.
                if (pCounts->uEffFileType == KLDRMACHO_FT_OBJECT && cSymtabs > 0)
                    return KLDR_ERR_MACHO_BAD_OBJECT_FILE;
                cSymtabs++;
                break;
            }

            case KLDRMACHO_LC_THREAD:
            case KLDRMACHO_LC_UNIXTHREAD:
            {
                /* (flavour, count) pairs, each followed by count words, filling the body exactly. */
                uint32_t off = 8;
                // A pair with a count of 16 takes 8 + 16 * 4 = 72 bytes, so a command with just
                // that pair is 80 bytes long. The register values themselves are not used.
                while (off < cbCmd)
                {
                    if (cbCmd - off < 8)
                        return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                    uint32_t const cWords = kldrMachOGet32(pb + off + 4);
                    off += 8;
                    if ((uint64_t)cWords * 4 > cbCmd - off)
                        return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                    off += cWords * 4;
                }
                break;
            }

            case KLDRMACHO_LC_UUID:
                // 8 bytes of command head and the 16 bytes that kldrMachOParse copies.
                if (cbCmd != 24)
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                break;

            case KLDRMACHO_LC_CODE_SIGNATURE:
            case KLDRMACHO_LC_VERSION_MIN_MACOSX:
            case KLDRMACHO_LC_VERSION_MIN_IOS:
                if (cbCmd != 16)
                    return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
                break;

            /* Dynamic-library and dynamic-linker commands: for inspection only. */
            case 12: case 13: case 14: case 15: case 22: case 30: case 34: case 35: case 39:
            case UINT32_C(0x80000018): case UINT32_C(0x8000001c): case UINT32_C(0x8000001f):
            case UINT32_C(0x80000022): case UINT32_C(0x80000028):
                // The libraries and bindings these commands ask for are not provided by this
                // interpreter, so the module may be looked at but not loaded.
                if (!fForInfo)
                    return KLDR_ERR_MACHO_UNSUPPORTED_LOAD_COMMAND;
                pCounts->fCanLoad = false;
                break;

            // Accepted without a check because nothing in them is used; kldrMachOParse passes over
            // them by their size.
            case KLDRMACHO_LC_DYSYMTAB:
            case 38: case 41: case 42: case 43:
                break;

            case 3: case 6: case 7: case 8: case 9: case 10:
            case 16: case 17: case 18: case 19: case 20: case 21: case 23: case 26:
                return KLDR_ERR_MACHO_UNSUPPORTED_LOAD_COMMAND;

            default:
                return KLDR_ERR_MACHO_UNKNOWN_LOAD_COMMAND;
        }

        pb     += cbCmd;
        cbLeft -= cbCmd;
    }
    // The commands must fill cbCmds exactly. Bytes left over mean that the command count and the
    // size in the header disagree.
    if (cbLeft != 0)
        return KLDR_ERR_MACHO_BAD_LOAD_COMMAND;
    // Later code takes aSegments[0] without asking, for instance kldrMachOResolveBase and
    // kldrModMachOMap, so at least one segment must exist.
    if (pCounts->cSegments == 0)
        return KLDR_ERR_MACHO_BAD_OBJECT_FILE;
    return 0;
}


/*
 * Create: the second pass and the layout.
 */

/**
 * Fills a module segment and its descriptor: no selectors or flags, not
 * mapped yet; file offset and size -1 when the segment has no file bits.
 */
static void kldrMachOInitSeg(PKLDRMODMACHO pModMachO, uint32_t iSeg, const char *pchName, uint32_t cchName, KPROT enmProt,
                             KLDRSIZE cb, KLDRADDR uAlign, KLDRADDR LinkAddress, int32_t offFile, int32_t cbFile,
                             KLDRADDR uRva, uint32_t iDesc, uint32_t cSections, PKLDRMACHOSECT paSections)
{
    // The name is not copied. It must live as long as the module, which holds for the name pool in
    // the same block and for the literal "GOT".
    PKLDRSEG pSeg = &pModMachO->pMod->aSegments[iSeg];
    pSeg->pvUser      = NULL;
    pSeg->pchName     = pchName;
    pSeg->cchName     = cchName;
    pSeg->SelFlat     = 0;
    pSeg->Sel16bit    = 0;
    pSeg->fFlags      = 0;
    pSeg->enmProt     = enmProt;
    pSeg->cb          = cb;
    pSeg->Alignment   = uAlign;
    pSeg->LinkAddress = LinkAddress;
    pSeg->offFile     = cbFile >= 0 ? offFile : -1;
    pSeg->cbFile      = cbFile;
    pSeg->RVA         = uRva;
    // Filled in later: the mapped size by kldrMachOLayout, the map address by kldrModMachOMap.
    pSeg->cbMapped    = 0;
    pSeg->MapAddress  = 0;
    pModMachO->paSegDescs[iSeg].iSegment   = iDesc;
    pModMachO->paSegDescs[iSeg].cSections  = cSections;
    pModMachO->paSegDescs[iSeg].paSections = paSections;
}

/** A segment command's name as the duplicate check compares it (up to its first NUL, zero-padded). */
typedef struct KLDRMACHOSEGNAME
{
    // All 16 bytes are compared, so bytes behind the first NUL must be zero here even if the load
    // command has something else there.
    char        achName[16];
    /** The command's number among the segment commands. */
    uint32_t    iSegCmd;
    /** Whether the command makes no module segment. */
    bool        fSkip;
} KLDRMACHOSEGNAME;

/** Orders by name, then by command number. */
static bool kldrMachOSegNameLess(const KLDRMACHOSEGNAME *p1, const KLDRMACHOSEGNAME *p2)
{
    int const iDiff = kHlpMemComp(p1->achName, p2->achName, sizeof(p1->achName));
    // The earliest command comes first in a run of equal names, and kldrMachOCheckSegNames relies
    // on that to tell which one is the duplicate.
    return iDiff ? iDiff < 0 : p1->iSegCmd < p2->iSegCmd;
}

/**
 * Refuses a segment command named as an earlier one that makes a module
 * segment (KLDR_ERR_DUPLICATE_SEGMENT_NAME), by sorting the names: comparing
 * each command with every earlier segment would cost segments x segments
 * steps on a file of many segment commands.
 */
static int kldrMachOCheckSegNames(PKLDRMODMACHO pModMachO)
{
    // Walks the commands by their sizes without checks, so it may run only on commands that have
    // passed kldrMachOPreParse.
    uint32_t       cSegCmds = 0;
    const uint8_t *pb       = pModMachO->pbLoadCommands;
    for (uint32_t iCmd = 0; iCmd < pModMachO->Hdr.cCmds; iCmd++, pb += kldrMachOGet32(pb + 4))
        if (kldrMachOGet32(pb) == KLDRMACHO_LC_SEGMENT32 || kldrMachOGet32(pb) == KLDRMACHO_LC_SEGMENT64)
            cSegCmds++;
    if (cSegCmds < 2)
        return 0;
    KLDRMACHOSEGNAME *paNames = (KLDRMACHOSEGNAME *)kHlpAllocZ((size_t)cSegCmds * sizeof(KLDRMACHOSEGNAME));
    if (!paNames)
        return KERR_NO_MEMORY;
    bool const f64 = kldrMachOIs64(&pModMachO->Hdr);
    uint32_t   iSegCmd = 0;
    pb = pModMachO->pbLoadCommands;
    for (uint32_t iCmd = 0; iCmd < pModMachO->Hdr.cCmds; iCmd++, pb += kldrMachOGet32(pb + 4))
        if (kldrMachOGet32(pb) == KLDRMACHO_LC_SEGMENT32 || kldrMachOGet32(pb) == KLDRMACHO_LC_SEGMENT64)
        {
            KLDRMACHOSEGCMD SegCmd;
            kldrMachOReadSegCmd(pb, f64, &SegCmd);
            KLDRMACHOSEGNAME *pName = &paNames[iSegCmd];
            // The array was allocated zeroed, so copying no further than the first NUL leaves the
            // padding that the comparison needs.
            kHlpMemCopy(pName->achName, SegCmd.achName, kHlpStrNLen(SegCmd.achName, 16));
            pName->iSegCmd = iSegCmd++;
            pName->fSkip   = kldrMachOIsSkippedSegment(&SegCmd);
        }

    /* In each run of one name: a duplicate is any command behind the first one making a segment. */
    /* Names tie-break on the command index, so the order is total: n log n on any input. */
    std::sort(paNames, paNames + cSegCmds, [](const KLDRMACHOSEGNAME &N1, const KLDRMACHOSEGNAME &N2)
              { return kldrMachOSegNameLess(&N1, &N2); });
    KLDRMACHOSEGNAME const *paSorted = paNames;
    int rc = 0;
    for (uint32_t iRun = 0; iRun < cSegCmds && !rc;)
    {
        uint32_t iEnd = iRun + 1;
        while (iEnd < cSegCmds && !kHlpMemComp(paSorted[iEnd].achName, paSorted[iRun].achName, 16))
            iEnd++;
        // Skipped commands in front of the first one that makes a segment are let pass, but
        // anything behind it is a duplicate, skipped or not. A run of "skipped, segment" is
        // accepted; "segment, skipped" is refused.
        for (uint32_t i = iRun; i < iEnd; i++)
            if (!paSorted[i].fSkip)
            {
                if (i + 1 < iEnd)
                    rc = KLDR_ERR_DUPLICATE_SEGMENT_NAME;
                break;
            }
        iRun = iEnd;
    }
    kHlpFree(paNames);
    return rc;
}

/** Fills segments, sections, the symbol-table fields and the UUID. */
static int kldrMachOParse(PKLDRMODMACHO pModMachO, char *pchPool)
{
    // iSeg, iSect and pchPool move through arrays sized from the first pass. Any change to what is
    // counted there must be made here as well, and the other way round.
    PKLDRMOD const pMod    = pModMachO->pMod;
    bool const     f64     = kldrMachOIs64(&pModMachO->Hdr);
    bool const     fObject = pModMachO->uEffFileType == KLDRMACHO_FT_OBJECT;
    uint32_t const offImage = pModMachO->offImage;
    uint32_t       iSeg    = 0;
    uint32_t       iSect   = 0;
    const uint8_t *pb      = pModMachO->pbLoadCommands;
    if (!fObject)
    {
        int rc = kldrMachOCheckSegNames(pModMachO);
        if (rc)
            return rc;
    }
    for (uint32_t iCmd = 0; iCmd < pModMachO->Hdr.cCmds; iCmd++)
    {
        uint32_t const uCmd  = kldrMachOGet32(pb);
        uint32_t const cbCmd = kldrMachOGet32(pb + 4);
        switch (uCmd)
        {
            case KLDRMACHO_LC_SEGMENT32:
            case KLDRMACHO_LC_SEGMENT64:
            {
                KLDRMACHOSEGCMD SegCmd;
                kldrMachOReadSegCmd(pb, f64, &SegCmd);
                bool const fSkip = kldrMachOIsSkippedSegment(&SegCmd);
                // Stays at UINT32_MAX for skipped commands, which makes kldrMachOLayout put their
                // sections behind the image. In object files each section that becomes a segment
                // gets its own number further down.
                uint32_t   iSegOfCmd = UINT32_MAX;
                if (!fObject)
                {
                    size_t const cchName = kHlpStrNLen(SegCmd.achName, 16);
                    if (!fSkip)
                    {
                        kHlpMemCopy(pchPool, SegCmd.achName, cchName);
                        pchPool[cchName] = '\0';
                        // The segment starts with alignment 1, which the loop over its sections
                        // raises to the strictest one found. The RVA counts from the link address
                        // and wraps if the segment lies below it; kldrMachOLayout deals with that.
                        kldrMachOInitSeg(pModMachO, iSeg, pchPool, (uint32_t)cchName, KPROT_EXECUTE_WRITECOPY,
                                         SegCmd.cbVm, 1, SegCmd.uVmAddr, (int32_t)(SegCmd.offFile + offImage),
                                         SegCmd.cbFile ? (int32_t)SegCmd.cbFile : -1,
                                         SegCmd.uVmAddr - pModMachO->LinkAddress, iSeg, SegCmd.cSects,
                                         &pModMachO->paSections[iSect]);
                        pchPool += cchName + 1;
                        iSegOfCmd = iSeg++;
                    }
                }

                for (uint32_t i = 0; i < SegCmd.cSects; i++, iSect++)
                {
                    const uint8_t *pbSect = SegCmd.pbSects + (size_t)i * SegCmd.cbSect;
                    KLDRMACHOSECTHDR Sect;
                    kldrMachOReadSectHdr(pbSect, f64, &Sect);
                    bool const fFileBits = kldrMachOSectHasFileBits(&pModMachO->Hdr, &SegCmd, &Sect);
                    PKLDRMACHOSECT pRec = &pModMachO->paSections[iSect];
                    pRec->cb             = Sect.cb;
                    pRec->LinkAddress    = Sect.uAddr;
                    pRec->RVA            = Sect.uAddr - SegCmd.uVmAddr;
                    pRec->offFile        = fFileBits ? (int32_t)(Sect.offFile + offImage) : -1;
                    pRec->cFixups        = Sect.cReloc;
                    pRec->paFixups       = NULL;
                    pRec->offFixups      = Sect.cReloc ? (int32_t)(Sect.offReloc + offImage) : -1;
                    pRec->fFlags         = Sect.fFlags;
                    pRec->iSegment       = iSegOfCmd;
                    // Points into the heap copy of the load commands. The symbol lookup and the
                    // debug info enumeration read names through it, so that copy must stay until
                    // the module is destroyed.
                    pRec->pbMachoSection = pbSect;
                    KLDRADDR const uAlign = (KLDRADDR)1 << Sect.uAlign;

                    if (fObject && kldrMachOIsObjSectSegment(&SegCmd, &Sect))
                    {
                        size_t const cchSeg  = kHlpStrNLen(Sect.achSegName, 16);
                        size_t const cchSect = kHlpStrNLen(Sect.achSectName, 16);
                        kHlpMemCopy(pchPool, Sect.achSegName, cchSeg);
                        pchPool[cchSeg] = '.';
                        kHlpMemCopy(pchPool + cchSeg + 1, Sect.achSectName, cchSect);
                        pchPool[cchSeg + 1 + cchSect] = '\0';
                        // The section is a segment by itself here: it brings its own size,
                        // alignment and file offset, and the descriptor lists it as the only
                        // section.
                        kldrMachOInitSeg(pModMachO, iSeg, pchPool, (uint32_t)(cchSeg + 1 + cchSect),
                                         KPROT_EXECUTE_WRITECOPY, Sect.cb, uAlign, Sect.uAddr, pRec->offFile,
                                         fFileBits ? (int32_t)Sect.cb : -1, Sect.uAddr - pModMachO->LinkAddress, iSeg,
                                         1, pRec);
                        pchPool += cchSeg + cchSect + 2;
                        pRec->iSegment = iSeg++;
                        // The section begins where its segment begins, so its offset inside the
                        // segment is 0.
                        pRec->RVA      = 0;
                    }
                    else if (iSegOfCmd != UINT32_MAX && pMod->aSegments[iSegOfCmd].Alignment < uAlign)
                        pMod->aSegments[iSegOfCmd].Alignment = uAlign;
                }
                break;
            }

            case KLDRMACHO_LC_SYMTAB:
            {
                /* An offset of 0 is kept as "none" (-1): a table needing it is refused when loaded. */
                uint32_t const offSym = kldrMachOGet32(pb + 8);
                uint32_t const offStr = kldrMachOGet32(pb + 16);
                pModMachO->offSymbols = offSym ? (KFOFF)offSym + offImage : -1;
                pModMachO->cSymbols   = kldrMachOGet32(pb + 12);
                pModMachO->offStrings = offStr ? (KFOFF)offStr + offImage : -1;
                pModMachO->cbStrings  = kldrMachOGet32(pb + 20);
                break;
            }

            case KLDRMACHO_LC_UUID:
                kHlpMemCopy(pModMachO->abImageUuid, pb + 8, 16);
                break;

            default:
                break;
        }
        pb += cbCmd;
    }
    return 0;
}

static inline bool kldrMachOSegNameIs(PCKLDRSEG pSeg, const char *pszName)
{
    // The whole name must match. Segment names of object files, such as "__DWARF.__debug_info",
    // are therefore not taken for "__DWARF".
    size_t const cch = kHlpStrLen(pszName);
    return pSeg->cchName == cch && kHlpMemComp(pSeg->pchName, pszName, cch) == 0;
}

/** *pu = u + cb aligned up to uAlign (a power of two, or 0 or 1 for none); false when that runs past 2^64. */
static bool kldrMachOAddAligned(uint64_t u, uint64_t cb, uint64_t uAlign, uint64_t *pu)
{
    // Two wraps are possible. Rounding can wrap, as for a size of 2^64 - 1 aligned to 16, which
    // comes out as 0 and so below cb; the sum can wrap, and then it comes out below u.
    uint64_t const cbAligned = kldrMachOAlignUp(cb, uAlign);
    *pu = u + cbAligned;
    return cbAligned >= cb && *pu >= u;
}

/**
 * Lays the segments and sections out at RVAs and adds the "GOT" segment.
 * Sizes that would run the image past 2^64 are refused: the image size would
 * come out smaller than the places laid out before, and the fixups and the
 * global offset table would be written past the bits of that size.
 */
static int kldrMachOLayout(PKLDRMODMACHO pModMachO)
{
    PKLDRMOD const pMod = pModMachO->pMod;
    // The "GOT" segment is last and not filled in yet, because its place depends on everything
    // laid out below. It is kept out of the loops until then.
    uint32_t       cMapped = pMod->cSegments - (pModMachO->fMakeGot ? 1 : 0);

    /* Trailing link-edit and DWARF segments are not mapped. */
    while (   cMapped > 0
           && (   kldrMachOSegNameIs(&pMod->aSegments[cMapped - 1], "__DWARF")
               || kldrMachOSegNameIs(&pMod->aSegments[cMapped - 1], "__LINKEDIT")))
    {
        // The search runs from the end and stops at the first other name, so a "__LINKEDIT" in
        // front of a normal segment stays mapped. NIL_KLDRADDR is the mark by which mapping and
        // reading leave a segment out.
        pMod->aSegments[cMapped - 1].RVA      = NIL_KLDRADDR;
        pMod->aSegments[cMapped - 1].cbMapped = 0;
        cMapped--;
    }

    /* Compact RVAs that lie below the running value or 1 MiB or more above it. */
    KLDRADDR uNextRva = 0;
    // With a first segment of 0x1000 bytes at RVA 0 and a second at 0x200000, the distance is
    // 0x200000 - 0x1000 = 0x1ff000, which is over the limit, so the second moves to 0x1000.
    // Smaller gaps are kept as they are.
    for (uint32_t i = 0; i < cMapped; i++)
    {
        PKLDRSEG pSeg = &pMod->aSegments[i];
        if (pSeg->RVA < uNextRva || pSeg->RVA - uNextRva >= UINT64_C(0x100000))
        {
            pSeg->RVA = uNextRva;
            pMod->fFlags |= KLDRMOD_FLAGS_SEGMENTS_COMPACTED;
        }
        if (!kldrMachOAddAligned(pSeg->RVA, pSeg->cb, pSeg->Alignment, &uNextRva))
            return KLDR_ERR_MACHO_BAD_SECTION;
    }

    /* Mapped sizes and the image size. */
    KLDRSIZE cbImage = 0;
    for (uint32_t i = 0; i < cMapped; i++)
    {
        PKLDRSEG pSeg = &pMod->aSegments[i];
        // A mapped segment reaches up to the next one, so gaps belong to the segment before them.
        // The last one has no successor and gets its own aligned size, which also ends the image
        // so far.
        if (i + 1 < cMapped)
            pSeg->cbMapped = pMod->aSegments[i + 1].RVA - pSeg->RVA;
        else
        {
            pSeg->cbMapped = kldrMachOAlignUp(pSeg->cb, pSeg->Alignment);
            cbImage = pSeg->RVA + pSeg->cbMapped;
        }
    }

    /* Section RVAs; sections of unmapped segments go behind the image. */
    for (uint32_t i = 0; i < pModMachO->cSections; i++)
    {
        PKLDRMACHOSECT pSect = &pModMachO->paSections[i];
        // UINT32_MAX is not below cMapped, so sections of skipped commands go the same way as
        // those of the trailing segments taken out above.
        if (pSect->iSegment < cMapped)
            pSect->RVA = pMod->aSegments[pSect->iSegment].RVA + pSect->RVA;
        else
        {
            // Each of these sections gets a range of its own, so that symbols and fixups in debug
            // sections have distinct addresses. The image size grows with them although no segment
            // covers them.
            pSect->RVA = cbImage;
            if (!kldrMachOAddAligned(cbImage, pSect->cb, 64, &cbImage))
                return KLDR_ERR_MACHO_BAD_SECTION;
        }
    }

    /* The global offset table and the jump stubs of AMD64 object files. */
    if (pModMachO->fMakeGot)
    {
        // Each symbol has a slot, whatever its kind, so a slot is found by the symbol's index
        // alone. With 10 symbols and 8-byte slots the table takes 80 bytes, is rounded to 128 for
        // the stubs, and with 80 bytes of stubs makes a segment of 208 bytes, mapped as 256.
        KLDRSIZE cbGot = (KLDRSIZE)pModMachO->cSymbols * (kldrMachOIs64(&pModMachO->Hdr) ? 8 : 4);
        pModMachO->GotRVA = cbImage;
        KLDRSIZE cbJmpStubs = 0;
        if (pModMachO->cbJmpStub)
        {
            cbGot = kldrMachOAlignUp(cbGot, 64);
            pModMachO->JmpStubsRVA = pModMachO->GotRVA + cbGot;
            cbJmpStubs = (KLDRSIZE)pModMachO->cSymbols * pModMachO->cbJmpStub;
        }
        uint32_t const iGot = pMod->cSegments - 1;
        // File offset and size of -1 keep the readers away from this segment; kldrMachOMakeGot
        // fills it once the symbols have their addresses.
        kldrMachOInitSeg(pModMachO, iGot, "GOT", 3, KPROT_READONLY, cbGot + cbJmpStubs, 64,
                         pModMachO->LinkAddress + pModMachO->GotRVA, -1, -1, pModMachO->GotRVA, UINT32_MAX, 0, NULL);
        PKLDRSEG pSeg = &pMod->aSegments[iGot];
        pSeg->cbMapped = kldrMachOAlignUp(pSeg->cb, 64);
        if (!kldrMachOAddAligned(cbImage, pSeg->cb, 64, &cbImage))
            return KLDR_ERR_MACHO_BAD_SECTION;
    }
    pModMachO->cbImage = cbImage;
    return 0;
}

/** The CPU of an x86 subtype (KCPU_INVALID when unknown). */
static KCPU kldrMachOX86Cpu(uint32_t uSubtype, bool fObject)
{
    switch (uSubtype)
    {
        // A subtype of 0 is accepted for object files only; an image must name a CPU.
        case 0:   return fObject ? KCPU_X86_32_BLEND : KCPU_INVALID;
        case 3:   return KCPU_X86_32_BLEND;
        case 4:   return KCPU_I486;
        case 5:   return KCPU_I586;
        case 8: case 22: case 24: case 40: case 54: case 86: case 103: case 119:
                  return KCPU_I686;
        case 9: case 10: case 12: case 26: case 28:
                  return KCPU_P4;
        case 132: return KCPU_I486SX;
        default:  return KCPU_INVALID;
    }
}

static void kldrMachOFreeTables(PKLDRMODMACHO pModMachO)
{
    // The section records lie in the module's block, so this must run before that block is freed.
    // The block itself is left to the caller.
    for (uint32_t i = 0; i < pModMachO->cSections; i++)
    {
        kHlpFree(pModMachO->paSections[i].paFixups);
        pModMachO->paSections[i].paFixups = NULL;
    }
    kHlpFree(pModMachO->pbLoadCommands);
    kHlpFree(pModMachO->pchStrings);
    kHlpFree(pModMachO->pbSymbols);
    kHlpFree(pModMachO->paSegKeys);
    pModMachO->pbLoadCommands = NULL;
    pModMachO->pchStrings     = NULL;
    pModMachO->pbSymbols      = NULL;
    pModMachO->paSegKeys      = NULL;
}

/** Orders segment keys by name (a name before its extensions), then by segment number. */
static bool kldrMachOSegKeyLess(const KLDRMACHOSEGKEY &K1, const KLDRMACHOSEGKEY &K2)
{
    // kldrMachOQueryLinkerSymbol searches with this same function. The keys must stay sorted by
    // it, or the binary search would miss names that are there.
    int const iDiff = kHlpMemComp(K1.pchName, K2.pchName, K1.cchName < K2.cchName ? K1.cchName : K2.cchName);
    if (iDiff)
        return iDiff < 0;
    if (K1.cchName != K2.cchName)
        return K1.cchName < K2.cchName;
    return K1.iSegment < K2.iSegment;
}

/**
 * Makes the names by which the linker-defined symbols find a module segment
 * (kldrMachOQueryLinkerSymbol), sorted: the first of a name is the
 * lowest-numbered segment answering it.  Comparing the name with every
 * segment instead would cost symbols x segments steps when an object file's
 * undefined symbols are resolved.
 */
static int kldrMachOMakeSegKeys(PKLDRMODMACHO pModMachO)
{
    PKLDRMOD const pMod    = pModMachO->pMod;
    bool const     fObjHdr = pModMachO->Hdr.uFileType == KLDRMACHO_FT_OBJECT;
    bool const     fObject = pModMachO->uEffFileType == KLDRMACHO_FT_OBJECT;
    // A segment can get two keys: in a dSYM under the object file rules both the whole name and
    // the part before the "." are entered. The extra element keeps the size from being 0.
    PKLDRMACHOSEGKEY paKeys = (PKLDRMACHOSEGKEY)kHlpAlloc(((size_t)pMod->cSegments * 2 + 1) * sizeof(KLDRMACHOSEGKEY));
    if (!paKeys)
        return KERR_NO_MEMORY;
    uint32_t cKeys = 0;
    for (uint32_t iSeg = 0; iSeg < pMod->cSegments; iSeg++)
    {
        PCKLDRSEG const pSeg = &pMod->aSegments[iSeg];
        /* Images: the segment's name as a whole. */
        if (!fObjHdr)
            paKeys[cKeys++] = { pSeg->pchName, pSeg->cchName, iSeg };
        /* Object files: "<name>.<first section>" answers <name>. */
        if (fObject && pModMachO->paSegDescs[iSeg].cSections > 0)
        {
            // The section's name is taken from its header, because the segment's name alone does
            // not show which "." separates the two parts.
            const char *pachFirst = (const char *)pModMachO->paSegDescs[iSeg].paSections[0].pbMachoSection;
            size_t const cchFirst = kHlpStrNLen(pachFirst, 16);
            if (pSeg->cchName > cchFirst)
            {
                // For "__TEXT.__text" with first section "__text" this is 13 - 1 - 6 = 6:
                // character 6 is the ".", the rest matches, and the key is the first 6 characters.
                size_t const cchSeg = pSeg->cchName - 1 - cchFirst;
                if (pSeg->pchName[cchSeg] == '.' && kHlpMemComp(pSeg->pchName + cchSeg + 1, pachFirst, cchFirst) == 0)
                    paKeys[cKeys++] = { pSeg->pchName, (uint32_t)cchSeg, iSeg };
            }
        }
    }
    std::sort(paKeys, paKeys + cKeys, kldrMachOSegKeyLess);
    pModMachO->cSegKeys  = cKeys;
    pModMachO->paSegKeys = paKeys;
    return 0;
}

// Builds the whole module except for its operations. On failure all memory made here is freed and
// the reader is left alone; on success pMod->pRdr holds the reader, and kldrModMachODestroy
// destroys it with the module.
static int kldrMachODoCreate(PKRDR pRdr, uint32_t fOpenFlags, KFOFF offImage, PKLDRMODMACHO *ppModMachO)
{
    if (offImage == -1)
        offImage = 0;

    /* The header: 32 bytes are always read. */
    KLDRMACHOHDR Hdr;
    int rc = kRdrRead(pRdr, &Hdr, sizeof(Hdr), offImage);
    if (rc)
        return rc;
    if (Hdr.u32Magic == KLDRMACHO_MAGIC32_SWAPPED || Hdr.u32Magic == KLDRMACHO_MAGIC64_SWAPPED)
        return KLDR_ERR_MACHO_OTHER_ENDIAN_NOT_SUPPORTED;
    if (Hdr.u32Magic != KLDRMACHO_MAGIC32 && Hdr.u32Magic != KLDRMACHO_MAGIC64)
        return KLDR_ERR_UNKNOWN_FORMAT;

    KFOFF const cbRdr = kRdrSize(pRdr);
    // The offset is kept in 32 bits in offImage, so a header further into the file cannot be
    // represented.
    if (cbRdr < offImage || offImage > (KFOFF)UINT32_MAX)
        return KLDR_ERR_MACHO_BAD_HEADER;
    uint64_t const cbFile = (uint64_t)(cbRdr - offImage);
    // 28 bytes are the shorter of the two headers. Each command needs at least its 8-byte head, so
    // the count is held against cbCmds, and cbCmds against the file, which also bounds the
    // allocation below.
    if (   cbFile < 28
        || Hdr.cbCmds > cbFile - 28
        || (uint64_t)Hdr.cCmds * 8 > Hdr.cbCmds
        || Hdr.fFlags > KLDRMACHO_HDR_FLAGS_MAX)
        return KLDR_ERR_MACHO_BAD_HEADER;

    if (Hdr.uCpuType != KLDRMACHO_CPU_X86 && Hdr.uCpuType != KLDRMACHO_CPU_AMD64)
        return KLDR_ERR_MACHO_UNSUPPORTED_MACHINE;
    // Goes by the type in the header. A dSYM that is treated as an object file gets no global
    // offset table, as it is not relocated either.
    bool const fMakeGot = Hdr.uCpuType == KLDRMACHO_CPU_AMD64 && Hdr.uFileType == KLDRMACHO_FT_OBJECT;
    switch (Hdr.uFileType)
    {
        case KLDRMACHO_FT_OBJECT: case KLDRMACHO_FT_EXECUTE: case KLDRMACHO_FT_DYLIB:
        case KLDRMACHO_FT_BUNDLE: case KLDRMACHO_FT_DSYM: case KLDRMACHO_FT_KEXT_BUNDLE:
            break;
        default:
            return KLDR_ERR_MACHO_UNSUPPORTED_FILE_TYPE;
    }

    /* The load commands. */
    uint8_t *pbCmds = (uint8_t *)kHlpAlloc(Hdr.cbCmds ? Hdr.cbCmds : 1);
    if (!pbCmds)
        return KERR_NO_MEMORY;
    // The commands start right behind the header, so for a 32-bit file this reads the 4 bytes
    // again that went into uReserved.
    rc = kRdrRead(pRdr, pbCmds, Hdr.cbCmds, offImage + (kldrMachOIs64(&Hdr) ? 32 : 28));
    KLDRMACHOCOUNTS Counts;
    if (!rc)
        rc = kldrMachOPreParse(&Hdr, pbCmds, cbFile, fOpenFlags, &Counts);
    if (rc)
    {
        kHlpFree(pbCmds);
        return rc;
    }

    /* One block: private data, segment descriptors, section records, the module, the file name, the names. */
    const char  *pszFilename = kRdrName(pRdr);
    if (!pszFilename)
        pszFilename = "";
    size_t const cchFilename = kHlpStrLen(pszFilename);
    uint32_t const cSegments = Counts.cSegments + (fMakeGot ? 1 : 0);
    // Each offset builds on the one before, and the rounding to 16 keeps the structures behind it
    // aligned. The text parts come last since they need no alignment.
    size_t const offSegDescs = (sizeof(KLDRMODMACHO) + 15) & ~(size_t)15;
    size_t const offSects    = offSegDescs + (size_t)cSegments * sizeof(KLDRMACHOSEG);
    size_t const offMod      = (offSects + (size_t)Counts.cSections * sizeof(KLDRMACHOSECT) + 15) & ~(size_t)15;
    size_t const offName     = offMod + sizeof(KLDRMOD) + (size_t)cSegments * sizeof(KLDRSEG);
    size_t const offPool     = offName + cchFilename + 1;
    // Zeroed on purpose: fields not set below, such as pvMapping, pbFile and pchStrings, start as
    // NULL, which the rest of the code reads as "not there yet".
    uint8_t *pbBlock = (uint8_t *)kHlpAllocZ(offPool + Counts.cbStringPool);
    if (!pbBlock)
    {
        kHlpFree(pbCmds);
        return KERR_NO_MEMORY;
    }
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pbBlock;
    PKLDRMOD      pMod      = (PKLDRMOD)(pbBlock + offMod);
    pModMachO->pMod           = pMod;
    pModMachO->fOpenFlags     = fOpenFlags;
    pModMachO->offImage       = (uint32_t)offImage;
    pModMachO->LinkAddress    = Counts.LinkAddress;
    pModMachO->fCanLoad       = Counts.fCanLoad;
    pModMachO->fMakeGot       = fMakeGot;
    pModMachO->cbJmpStub      = fMakeGot ? 8 : 0;
    pModMachO->uEffFileType   = Counts.uEffFileType;
    pModMachO->pbLoadCommands = pbCmds;
    pModMachO->Hdr            = Hdr;
    // Remains so in a file without a symbol table. The counts are then 0 as well, so
    // kldrMachOLoadSymbols accepts it as having no symbols.
    pModMachO->offSymbols     = -1;
    pModMachO->offStrings     = -1;
    pModMachO->GotRVA         = NIL_KLDRADDR;
    pModMachO->JmpStubsRVA    = NIL_KLDRADDR;
    pModMachO->cSections      = Counts.cSections;
    pModMachO->paSections     = (PKLDRMACHOSECT)(pbBlock + offSects);
    pModMachO->paSegDescs     = (PKLDRMACHOSEG)(pbBlock + offSegDescs);

    pMod->u32Magic  = 0;
    pMod->enmFmt    = KLDRFMT_MACHO;
    pMod->enmEndian = KLDRENDIAN_LITTLE;
    pMod->fFlags    = 0;
    // The type has an effect later: kldrModMachOMap asks for the link address when it is a fixed
    // executable. Bundles and kernel-extension bundles count as relocatable libraries.
    switch (Hdr.uFileType)
    {
        case KLDRMACHO_FT_OBJECT:   pMod->enmType = KLDRTYPE_OBJECT; break;
        case KLDRMACHO_FT_EXECUTE:  pMod->enmType = KLDRTYPE_EXECUTABLE_FIXED; break;
        case KLDRMACHO_FT_DSYM:     pMod->enmType = KLDRTYPE_DEBUG_INFO; break;
        default:                    pMod->enmType = KLDRTYPE_SHARED_LIBRARY_RELOCATABLE; break;
    }
    kLdrModInitNames(pMod, (char *)pbBlock + offName, pszFilename, cchFilename);
    pMod->cSegments = cSegments;
    pMod->pOps      = NULL;
    pMod->pRdr      = pRdr;
    pMod->pvData    = pModMachO;

    if (Hdr.uCpuType == KLDRMACHO_CPU_X86)
    {
        pMod->enmArch = KCPUARCH_X86_32;
        pMod->enmCpu  = kldrMachOX86Cpu(Hdr.uCpuSubtype, Counts.uEffFileType == KLDRMACHO_FT_OBJECT);
        if (pMod->enmCpu == KCPU_INVALID)
            rc = KLDR_ERR_MACHO_UNSUPPORTED_MACHINE;
    }
    else
    {
        pMod->enmArch = KCPUARCH_AMD64;
        pMod->enmCpu  = KCPU_AMD64_BLEND;
        // The top byte carries capability flags and is masked off, so 0x80000003 is accepted like
        // 3.
        if ((Hdr.uCpuSubtype & UINT32_C(0x00ffffff)) != 3)
            rc = KLDR_ERR_MACHO_UNSUPPORTED_MACHINE;
    }
    if (!rc)
        rc = kldrMachOParse(pModMachO, (char *)pbBlock + offPool);
    // No symbols, fixups or segment keys exist at this point, so the load commands and the block
    // are all there is to free.
    if (rc)
    {
        kHlpFree(pbCmds);
        kHlpFree(pbBlock);
        return rc;
    }
    rc = kldrMachOLayout(pModMachO);
    if (!rc)
        rc = kldrMachOMakeSegKeys(pModMachO);
    // kldrMachOMakeSegKeys comes last and stores its array only when it succeeds, so a failure
    // leaves no keys behind.
    if (rc)
    {
        kHlpFree(pbCmds);
        kHlpFree(pbBlock);
        return rc;
    }
    *ppModMachO = pModMachO;
    return 0;
}

static int kldrModMachOCreate(PCKLDRMODOPS pOps, PKRDR pRdr, uint32_t fFlags, KCPUARCH enmCpuArch, KFOFF offNewHdr,
                              PPKLDRMOD ppMod)
{
    PKLDRMODMACHO pModMachO = NULL;
    int rc = kldrMachODoCreate(pRdr, fFlags, offNewHdr, &pModMachO);
    if (rc)
        return rc;
    rc = kLdrModFinishCreate(pOps, enmCpuArch, pModMachO->pMod, ppMod);
    // The tables go first, since freeing them reads the section records inside the block. The
    // reader is not destroyed on this path.
    if (rc)
    {
        kldrMachOFreeTables(pModMachO);
        kHlpFree(pModMachO);
    }
    return rc;
}

static int kldrModMachODestroy(PKLDRMOD pMod)
{
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    // The order matters: the mapping is given back while the reader still exists, then the reader
    // goes, then the memory. pMod lies inside the last block freed, so the reader's result is kept
    // in a local and nothing of the module may be touched afterwards.
    if (pModMachO->pvMapping)
    {
        kRdrUnmap(pMod->pRdr, pModMachO->pvMapping, pMod->cSegments, pMod->aSegments);
        pModMachO->pvMapping = NULL;
    }
    int rc = kRdrDestroy(pMod->pRdr);
    pMod->pRdr     = NULL;
    pMod->u32Magic = 0;
    pMod->pOps     = NULL;
    kldrMachOFreeTables(pModMachO);
    kHlpFree(pModMachO);
    return rc;
}


/*
 * Operations that use the layout.
 */

static int kldrModMachOGetImport(PKLDRMOD pMod, const void *pvBits, uint32_t iImport, char *pszName, size_t cchName)
{
    (void)pMod; (void)pvBits; (void)iImport; (void)pszName; (void)cchName;
    return KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS;
}

static int32_t kldrModMachONumberOfImports(PKLDRMOD pMod, const void *pvBits)
{
    (void)pMod; (void)pvBits;
    // The undefined symbols of an object file are not reported as imports.
    // kldrMachOResolveUndefined asks the caller's callback for them by name.
    return 0;
}

static int kldrModMachOGetStackInfo(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, PKLDRSTACKINFO pStackInfo)
{
    (void)pMod; (void)pvBits; (void)BaseAddress;
    pStackInfo->Address       = NIL_KLDRADDR;
    pStackInfo->LinkAddress   = NIL_KLDRADDR;
    pStackInfo->cbStack       = 0;
    pStackInfo->cbStackThread = 0;
    return 0;
}

static int kldrModMachOQueryMainEntrypoint(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress,
                                           PKLDRADDR pMainEPAddress)
{
    (void)pMod; (void)pvBits; (void)BaseAddress;
    *pMainEPAddress = NIL_KLDRADDR;
    return 0;
}

static int kldrModMachOQueryImageUuid(PKLDRMOD pMod, const void *pvBits, void *pvUuid, size_t cbUuid)
{
    (void)pvBits;
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    // Cleared first, so the caller gets zeros when there is no UUID. The buffer must have at least
    // 16 bytes, because the copy below does not look at cbUuid.
    kHlpMemSet(pvUuid, 0, cbUuid);
    static const uint8_t s_abZero[16] = { 0 };
    // The field starts zeroed and only a UUID command fills it, so this is how a file without one
    // is recognised.
    if (kHlpMemComp(pModMachO->abImageUuid, s_abZero, 16) == 0)
        return KLDR_ERR_NO_IMAGE_UUID;
    kHlpMemCopy(pvUuid, pModMachO->abImageUuid, 16);
    return 0;
}

static int kldrModMachOEnumDbgInfo(PKLDRMOD pMod, const void *pvBits, PFNKLDRENUMDBG pfnCallback, void *pvUser)
{
    (void)pvBits;
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    for (uint32_t i = 0; i < pModMachO->cSections; i++)
    {
        PKLDRMACHOSECT pSect = &pModMachO->paSections[i];
        // The segment name stands 16 bytes into a section header. Going by the section's own
        // header finds the DWARF sections of object files too, where the segment command has
        // another name.
        if (!kldrMachONameIs((const char *)pSect->pbMachoSection + 16, "__DWARF"))
            continue;
        // One byte more than the field, for names that use all 16 characters and bring no
        // terminator.
        char szName[17];
        kHlpMemCopy(szName, pSect->pbMachoSection, 16);
        szName[16] = '\0';
        int rc = pfnCallback(pMod, i, KLDRDBGINFOTYPE_DWARF, 0, 0, szName, pSect->offFile, pSect->LinkAddress,
                             pSect->cb, NULL, pvUser);
        // Any result but 0 stops the enumeration and is handed to the caller as it is.
        if (rc)
            return rc;
    }
    return 0;
}

static int kldrModMachOHasDbgInfo(PKLDRMOD pMod, const void *pvBits)
{
    (void)pMod; (void)pvBits;
    return KLDR_ERR_NO_DEBUG_INFO;
}

static int kldrModMachOMap(PKLDRMOD pMod)
{
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    if (!pModMachO->fCanLoad)
        return KLDR_ERR_TODO;
    if (pModMachO->pvMapping)
        return KLDR_ERR_ALREADY_MAPPED;
    bool const fFixed = pMod->enmType == KLDRTYPE_EXECUTABLE_FIXED || pMod->enmType == KLDRTYPE_SHARED_LIBRARY_FIXED;
    // A fixed executable must lie at its link address, so that address is asked for. For all
    // others the reader is free to choose and returns its choice in pvBase.
    void *pvBase = fFixed ? (void *)(uintptr_t)pMod->aSegments[0].LinkAddress : NULL;
    int rc = kRdrMap(pMod->pRdr, &pvBase, pMod->cSegments, pMod->aSegments, fFixed);
    if (rc)
        return rc;
    // Trailing segments without an RVA keep a map address of 0.
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        if (pMod->aSegments[i].RVA != NIL_KLDRADDR)
            pMod->aSegments[i].MapAddress = (uintptr_t)pvBase + (uintptr_t)pMod->aSegments[i].RVA;
    // Set only when everything has worked, so a failed attempt leaves the module unmapped and the
    // call can be made again.
    pModMachO->pvMapping = pvBase;
    return 0;
}

static int kldrModMachOUnmap(PKLDRMOD pMod)
{
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    if (!pModMachO->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    int rc = kRdrUnmap(pMod->pRdr, pModMachO->pvMapping, pMod->cSegments, pMod->aSegments);
    // When the reader cannot unmap, the module keeps its mapping and map addresses and still
    // counts as mapped.
    if (rc)
        return rc;
    pModMachO->pvMapping = NULL;
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        pMod->aSegments[i].MapAddress = 0;
    return 0;
}

static int kldrModMachOAllocTLS(PKLDRMOD pMod)
{
    // There is no thread-local storage to set up; the call only insists that the module is mapped.
    return ((PKLDRMODMACHO)pMod->pvData)->pvMapping ? 0 : KLDR_ERR_NOT_MAPPED;
}

static void kldrModMachOFreeTLS(PKLDRMOD pMod)
{
    (void)pMod;
}

static int kldrModMachOReload(PKLDRMOD pMod)
{
    return kLdrModReloadMapping(pMod, ((PKLDRMODMACHO)pMod->pvData)->pvMapping);
}

static int kldrModMachOCallInit(PKLDRMOD pMod, uintptr_t uHandle)
{
    (void)pMod; (void)uHandle;
    return 0;
}

static int kldrModMachOCallTerm(PKLDRMOD pMod, uintptr_t uHandle)
{
    (void)pMod; (void)uHandle;
    return 0;
}

static int kldrModMachOCallThread(PKLDRMOD pMod, uintptr_t uHandle, unsigned fAttachingOrDetaching)
{
    (void)pMod; (void)uHandle; (void)fAttachingOrDetaching;
    return 0;
}

static KLDRADDR kldrModMachOSize(PKLDRMOD pMod)
{
    return ((PKLDRMODMACHO)pMod->pvData)->cbImage;
}

static int kldrModMachORelocateBits(PKLDRMOD pMod, void *pvBits, KLDRADDR NewBaseAddress, KLDRADDR OldBaseAddress,
                                    PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser);

static int kldrModMachOGetBits(PKLDRMOD pMod, void *pvBits, KLDRADDR BaseAddress, PFNKLDRMODGETIMPORT pfnGetImport,
                               void *pvUser)
{
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    if (!pModMachO->fCanLoad)
        return KLDR_ERR_TODO;
    KLDRSIZE const cbImage = pModMachO->cbImage;
    // Whatever is not read from the file must be zero: gaps between segments, zero-fill sections,
    // the sections behind the image, and the table slots that kldrMachOMakeGot passes over.
    kHlpMemSet(pvBits, 0, (size_t)cbImage);
    for (uint32_t i = 0; i < pMod->cSegments; i++)
    {
        PCKLDRSEG pSeg = &pMod->aSegments[i];
        // A file size of -1 takes out zero-fill segments and the "GOT" segment, and the missing
        // RVA takes out the trailing segments that are not mapped.
        if (   pSeg->cbFile <= 0
            || pSeg->LinkAddress == NIL_KLDRADDR
            || !pSeg->Alignment
            || pSeg->RVA == NIL_KLDRADDR
            || pSeg->RVA >= cbImage)
            continue;
        // The read is cut at the end of the image, so a segment cannot write past the caller's
        // buffer. The subtraction is sound because the RVA was found to be below cbImage.
        size_t cbRead = (size_t)pSeg->cbFile;
        if (cbRead > cbImage - pSeg->RVA)
            cbRead = (size_t)(cbImage - pSeg->RVA);
        int rc = kRdrRead(pMod->pRdr, (uint8_t *)pvBits + pSeg->RVA, cbRead, pSeg->offFile);
        if (rc)
            return rc;
    }
    // The relocation's result is the result of the whole call, so a file whose header does not say
    // object file gets KLDR_ERR_TODO from the worker.
    return kldrModMachORelocateBits(pMod, pvBits, BaseAddress, pModMachO->LinkAddress, pfnGetImport, pvUser);
}


/*
 * Symbol and string tables.
 */

#define KLDRMACHO_N_STAB        0xe0
// Symbols with this bit are left out when searching by name, and out of the enumeration unless all
// symbols are asked for.
#define KLDRMACHO_N_PEXT        0x10
// A field, not a set of flags: KLDRMACHO_N_SECT fills the whole mask and shares bits with the
// other types, so types must be compared for equality.
#define KLDRMACHO_N_TYPE        0x0e
#define KLDRMACHO_N_EXT         0x01
#define KLDRMACHO_N_UNDF        0x00
#define KLDRMACHO_N_ABS         0x02
#define KLDRMACHO_N_INDR        0x0a
#define KLDRMACHO_N_PBUD        0x0c
#define KLDRMACHO_N_SECT        0x0e
// For an undefined symbol this means that it may stay unresolved; its address is then 0.
#define KLDRMACHO_N_WEAK_REF    0x0040
#define KLDRMACHO_N_WEAK_DEF    0x0080

/** One symbol entry, read from the loaded table. */
typedef struct KLDRMACHOSYM
{
    // An offset of 0 counts as having no name when searching.
    uint32_t    offStr;
    uint8_t     fType;
    // Counts from 1 across all segment commands; 0 means no section.
    uint8_t     iSect;
    uint16_t    fDesc;
    // For a section symbol this is a link address, not an offset in the section.
    uint64_t    uValue;
} KLDRMACHOSYM;

static inline uint32_t kldrMachOSymSize(PKLDRMODMACHO pModMachO)
{
    // Both forms begin with the same 8 bytes of name offset, type, section and description,
    // followed by a value of 8 or 4 bytes.
    return kldrMachOIs64(&pModMachO->Hdr) ? 16 : 12;
}

static void kldrMachOGetSym(PKLDRMODMACHO pModMachO, uint32_t iSym, KLDRMACHOSYM *pSym)
{
    // The tables must be loaded and iSym must be below cSymbols; neither is checked here.
    const uint8_t *pb = pModMachO->pbSymbols + (size_t)iSym * kldrMachOSymSize(pModMachO);
    pSym->offStr = kldrMachOGet32(pb);
    pSym->fType  = pb[4];
    pSym->iSect  = pb[5];
    pSym->fDesc  = (uint16_t)(pb[6] | (pb[7] << 8));
    pSym->uValue = kldrMachOIs64(&pModMachO->Hdr) ? kldrMachOGet64(pb + 8) : kldrMachOGet32(pb + 8);
}

/** Reads the symbol and string tables on first need. */
static int kldrMachOLoadSymbols(PKLDRMODMACHO pModMachO)
{
    if (pModMachO->pchStrings)
        return 0;
    // A table with entries but no offset cannot be read. A file without any symbol table passes
    // with both counts at 0 and gets an empty string table.
    if (   (pModMachO->cSymbols && pModMachO->offSymbols == -1)
        || (pModMachO->cbStrings && pModMachO->offStrings == -1))
        return KLDR_ERR_MACHO_BAD_OBJECT_FILE;

    PKRDR const pRdr = pModMachO->pMod->pRdr;
    uint64_t const cbSyms = (uint64_t)pModMachO->cSymbols * kldrMachOSymSize(pModMachO);
    // Matters for a 32-bit size_t only: 2^28 entries of 16 bytes already make 2^32 bytes.
    if (cbSyms != (size_t)cbSyms)
        return KLDR_ERR_SIZE_OVERFLOW;
    uint8_t *pbSyms = NULL;
    if (cbSyms)
    {
        pbSyms = (uint8_t *)kHlpAlloc((size_t)cbSyms);
        if (!pbSyms)
            return KERR_NO_MEMORY;
        int rc = kRdrRead(pRdr, pbSyms, (size_t)cbSyms, pModMachO->offSymbols);
        if (rc)
        {
            kHlpFree(pbSyms);
            return rc;
        }
    }

    /* At least 4 zero bytes, and always a terminator behind the table. */
    size_t const cbAlloc = (pModMachO->cbStrings > 4 ? pModMachO->cbStrings : 4) + 1;
    // The zeroed extra byte ends the last string even if the file's table does not. Every offset
    // below cbStrings can therefore be measured with kHlpStrLen without leaving the buffer.
    char *pchStrings = (char *)kHlpAllocZ(cbAlloc);
    if (!pchStrings)
    {
        kHlpFree(pbSyms);
        return KERR_NO_MEMORY;
    }
    if (pModMachO->cbStrings)
    {
        int rc = kRdrRead(pRdr, pchStrings, pModMachO->cbStrings, pModMachO->offStrings);
        if (rc)
        {
            kHlpFree(pchStrings);
            kHlpFree(pbSyms);
            return rc;
        }
    }
    // Stored together and only after both reads succeeded. A failed load leaves nothing behind,
    // and the next call tries again.
    pModMachO->pbSymbols  = pbSyms;
    pModMachO->pchStrings = pchStrings;
    return 0;
}

static KLDRADDR kldrMachOResolveBase(PKLDRMODMACHO pModMachO, KLDRADDR BaseAddress)
{
    // When mapped, the first segment starts at RVA 0, because the link address is its own, so its
    // map address is the image base. Before mapping this gives 0.
    if (BaseAddress == KLDRMOD_BASEADDRESS_MAP)
        return pModMachO->pMod->aSegments[0].MapAddress;
    if (BaseAddress == KLDRMOD_BASEADDRESS_LINK)
        return pModMachO->LinkAddress;
    return BaseAddress;
}

static inline uint32_t kldrMachOWidthKind(PKLDRMODMACHO pModMachO)
{
    return kldrMachOIs64(&pModMachO->Hdr) ? KLDRSYMKIND_64BIT : KLDRSYMKIND_32BIT;
}

/** The value and kind of a defined symbol entry. */
static int kldrMachOSymValue(PKLDRMODMACHO pModMachO, const KLDRMACHOSYM *pSym, KLDRADDR BaseAddress,
                             PKLDRADDR puValue, uint32_t *pfKind)
{
    uint32_t fKind = kldrMachOWidthKind(pModMachO);
    if (pSym->fDesc & KLDRMACHO_N_WEAK_DEF)
        fKind |= KLDRSYMKIND_WEAK;
    switch (pSym->fType & KLDRMACHO_N_TYPE)
    {
        // An absolute value does not move with the image, so the base is not added.
        case KLDRMACHO_N_ABS:
            *puValue = pSym->uValue;
            break;

        case KLDRMACHO_N_SECT:
        {
            if (pSym->iSect == 0 || pSym->iSect > pModMachO->cSections)
                return KLDR_ERR_MACHO_BAD_SYMBOL;
            PKLDRMACHOSECT const pSect = &pModMachO->paSections[pSym->iSect - 1];
            KLDRADDR const offSect = pSym->uValue - pSect->LinkAddress;
            // A value below the section wraps to a huge offset and fails the same test; an offset
            // equal to the size is allowed, for labels at a section's end. The exception is a
            // symbol in an image's first section that marks the image base: with the section at
            // RVA 0xf00 its offset is -0xf00, and the sum below gives just BaseAddress.
            if (   offSect > pSect->cb
                && !(   pSym->iSect == 1
                     && offSect == (KLDRADDR)0 - pSect->RVA
                     && pModMachO->uEffFileType != KLDRMACHO_FT_OBJECT))
                return KLDR_ERR_MACHO_BAD_SYMBOL;
            *puValue = BaseAddress + pSect->RVA + offSect;
            if (pSect->fFlags & (KLDRMACHO_S_ATTR_PURE_INSTR | KLDRMACHO_S_ATTR_SELF_MODIFYING))
                fKind = (fKind & ~KLDRSYMKIND_DATA) | KLDRSYMKIND_CODE;
            break;
        }

        // An indirect symbol stands for another name, which is not followed here.
        case KLDRMACHO_N_INDR:
        case KLDRMACHO_N_PBUD:
            return KLDR_ERR_TODO;

        default:
            return KLDR_ERR_MACHO_BAD_SYMBOL;
    }
    *pfKind = fKind;
    return 0;
}

/** The linker-defined section and segment boundary symbols. */
static int kldrMachOQueryLinkerSymbol(PKLDRMODMACHO pModMachO, const char *pchName, size_t cchName,
                                      KLDRADDR BaseAddress, PKLDRADDR puValue)
{
    // fSection tells a section's boundary from a segment's, and fStart the first address from the
    // end. The names are listed without a leading underscore; kldrModMachOQuerySymbol takes one
    // off before it calls.
    static const struct { const char *pszPrefix; uint8_t cchPrefix; bool fSection; bool fStart; } s_aRows[] =
    {
        { "section$start$", 14, true,  true  },
        { "section$end$",   12, true,  false },
        { "segment$start$", 14, false, true  },
        { "segment$end$",   12, false, false },
    };
    PKLDRMOD const pMod = pModMachO->pMod;

    /* 1. The row. */
    int iRow = 3;
    // The prefix must be shorter than the name. The comparison then stays inside the name and at
    // least one character is left for the segment.
    for (; iRow >= 0; iRow--)
        if (   s_aRows[iRow].cchPrefix < cchName
            && kHlpMemComp(pchName, s_aRows[iRow].pszPrefix, s_aRows[iRow].cchPrefix) == 0)
            break;
    if (iRow < 0)
        return KLDR_ERR_SYMBOL_NOT_FOUND;

    /* 2. Segment and section names. */
    const char *pchSeg  = pchName + s_aRows[iRow].cchPrefix;
    size_t      cchSeg  = cchName - s_aRows[iRow].cchPrefix;
    const char *pchSect = NULL;
    size_t      cchSect = 0;
    if (s_aRows[iRow].fSection)
    {
        const char *pchDollar = (const char *)kHlpMemChr(pchSeg, '$', cchSeg);
        if (!pchDollar)
            return KLDR_ERR_SYMBOL_NOT_FOUND;
        // For "section$start$__TEXT$__text" the rest is "__TEXT$__text", 13 characters with the
        // "$" at 6: the section part gets 13 - 7 = 6 characters, then the segment part is cut to
        // 6. The section length must be computed first, as it needs the uncut length.
        pchSect = pchDollar + 1;
        cchSect = cchSeg - (size_t)(pchSect - pchSeg);
        cchSeg  = (size_t)(pchDollar - pchSeg);
    }

    /* 3. The module segment: the lowest-numbered one answering the name. */
    if (cchSeg > UINT32_MAX)
        return KLDR_ERR_SYMBOL_NOT_FOUND;
    // Segment number 0 sorts in front of all keys with the same name, so the search lands on the
    // first of them.
    KLDRMACHOSEGKEY const Wanted = { pchSeg, (uint32_t)cchSeg, 0 };
    PCKLDRMACHOSEGKEY const paKeysEnd = pModMachO->paSegKeys + pModMachO->cSegKeys;
    PCKLDRMACHOSEGKEY const pKey = std::lower_bound((PCKLDRMACHOSEGKEY)pModMachO->paSegKeys, paKeysEnd, Wanted,
                                                    kldrMachOSegKeyLess);
    // If the name is missing, the search stops at the next greater key or at the end, so the key
    // found must still be compared in full.
    if (   pKey == paKeysEnd
        || pKey->cchName != cchSeg
        || kHlpMemComp(pKey->pchName, pchSeg, cchSeg) != 0)
        return KLDR_ERR_SYMBOL_NOT_FOUND;
    uint32_t const iSeg = pKey->iSegment;

    /* 4. The value. */
    KLDRADDR uValue;
    if (s_aRows[iRow].fSection)
    {
        if (cchSect > 16)
            return KLDR_ERR_SYMBOL_NOT_FOUND;
        PCKLDRMACHOSEG const pDesc = &pModMachO->paSegDescs[iSeg];
        uint32_t iSect = pDesc->cSections;
        // Searched from the back, so the last section of that name answers. When none matches, the
        // decrement takes the unsigned counter from 0 to UINT32_MAX, which is tested below.
        while (iSect-- > 0)
        {
            const char *pachSectName = (const char *)pDesc->paSections[iSect].pbMachoSection;
            if (kHlpStrNLen(pachSectName, 16) == cchSect && kHlpMemComp(pachSectName, pchSect, cchSect) == 0)
                break;
        }
        if (iSect == UINT32_MAX)
            return KLDR_ERR_SYMBOL_NOT_FOUND;
        uValue = pDesc->paSections[iSect].RVA;
        if (!s_aRows[iRow].fStart)
            uValue += pDesc->paSections[iSect].cb;
    }
    else
    {
        // Starts from the segment's RVA and, for the end, adds its own size rather than the mapped
        // one, so a gap in front of the next segment is not counted in.
        uValue = pMod->aSegments[iSeg].RVA;
        if (!s_aRows[iRow].fStart)
            uValue += pMod->aSegments[iSeg].cb;
    }

    /* 5. */
    *puValue = BaseAddress + uValue;
    return 0;
}

/** A name the linker-defined symbols may answer: longer than 12, "s" first, with a '$'. */
static inline bool kldrMachOIsLinkerSymbolName(const char *pchName, size_t cchName)
{
    // The shortest prefix has 12 characters, so shorter names cannot match. This cheap test spares
    // most undefined symbols the full lookup.
    return cchName > 12 && pchName[0] == 's' && kHlpMemChr(pchName, '$', cchName) != NULL;
}

static int kldrModMachOQuerySymbol(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t iSymbol,
                                   const char *pchSymbol, size_t cchSymbol, const char *pszVersion,
                                   PFNKLDRMODGETIMPORT pfnGetForwarder, void *pvUser, PKLDRADDR puValue,
                                   uint32_t *pfKind)
{
    (void)pvBits; (void)pszVersion; (void)pfnGetForwarder; (void)pvUser;
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    if (pfKind && (*pfKind & KLDRSYMKIND_REQ_SEGMENTED))
        return KLDR_ERR_TODO;
    int rc = kldrMachOLoadSymbols(pModMachO);
    if (rc)
        return rc;
    KLDRADDR const uBase = kldrMachOResolveBase(pModMachO, BaseAddress);

    KLDRADDR uValue = 0;
    uint32_t fKind  = 0;
    // A symbol number takes precedence, and the name is then ignored. Symbols that are not
    // external are found this way too, which a search by name passes over.
    if (iSymbol != UINT32_MAX)
    {
        KLDRMACHOSYM Sym;
        if (iSymbol >= pModMachO->cSymbols)
            return KLDR_ERR_SYMBOL_NOT_FOUND;
        kldrMachOGetSym(pModMachO, iSymbol, &Sym);
        if ((Sym.fType & KLDRMACHO_N_STAB) || (Sym.fType & KLDRMACHO_N_TYPE) == KLDRMACHO_N_UNDF)
            return KLDR_ERR_SYMBOL_NOT_FOUND;
        rc = kldrMachOSymValue(pModMachO, &Sym, uBase, &uValue, &fKind);
    }
    else
    {
        // Stands until an entry matches. An entry that matches but has a bad value replaces it
        // with its own error, and the linker-defined names are then not tried.
        rc = KLDR_ERR_SYMBOL_NOT_FOUND;
        if (cchSymbol < pModMachO->cbStrings)
        {
            // An offset below this limit leaves room in the table for the name and its terminator.
            // With a table of 100 bytes and a name of 10 the limit is 90: at offset 89 the name
            // takes bytes 89 to 98 and the terminator is byte 99.
            uint32_t const offStrMax = pModMachO->cbStrings - (uint32_t)cchSymbol;
            uint32_t iSym = pModMachO->cSymbols;
            // Searched from the back, so the last entry with a name wins when the table holds it
            // more than once.
            while (iSym-- > 0)
            {
                KLDRMACHOSYM Sym;
                kldrMachOGetSym(pModMachO, iSym, &Sym);
                if (   (Sym.fType & KLDRMACHO_N_STAB)
                    || (Sym.fType & KLDRMACHO_N_TYPE) == KLDRMACHO_N_UNDF
                    || !(Sym.fType & KLDRMACHO_N_EXT)
                    || (Sym.fType & KLDRMACHO_N_PEXT)
                    || Sym.offStr == 0
                    || Sym.offStr >= offStrMax)
                    continue;
                const char *pchName = &pModMachO->pchStrings[Sym.offStr];
                // The terminator test refuses names that only begin with the one sought.
                if (kHlpMemComp(pchName, pchSymbol, cchSymbol) != 0 || pchName[cchSymbol] != '\0')
                    continue;
                rc = kldrMachOSymValue(pModMachO, &Sym, uBase, &uValue, &fKind);
                break;
            }
        }
        // Tried only when the table has no such symbol, so a real symbol hides a linker-defined
        // one of the same name. The length test also makes it sound to look at the first two
        // characters.
        if (   rc == KLDR_ERR_SYMBOL_NOT_FOUND
            && cchSymbol > 12
            && (pchSymbol[0] == 's' || (pchSymbol[0] == '_' && pchSymbol[1] == 's'))
            && kHlpMemChr(pchSymbol, '$', cchSymbol))
        {
            if (pchSymbol[0] == '_')
            {
                pchSymbol++;
                cchSymbol--;
            }
            rc = kldrMachOQueryLinkerSymbol(pModMachO, pchSymbol, cchSymbol, uBase, &uValue);
            fKind = kldrMachOWidthKind(pModMachO);
        }
    }
    if (rc)
        return rc;
    // Both results are optional, and they are written only on success; an error leaves the
    // caller's variables as they were.
    if (puValue)
        *puValue = uValue;
    if (pfKind)
        *pfKind = fKind;
    return 0;
}

static int kldrModMachOEnumSymbols(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t fFlags,
                                   PFNKLDRMODENUMSYMS pfnCallback, void *pvUser)
{
    (void)pvBits;
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    int rc = kldrMachOLoadSymbols(pModMachO);
    if (rc)
        return rc;
    KLDRADDR const uBase = kldrMachOResolveBase(pModMachO, BaseAddress);
    for (uint32_t iSym = 0; iSym < pModMachO->cSymbols; iSym++)
    {
        KLDRMACHOSYM Sym;
        kldrMachOGetSym(pModMachO, iSym, &Sym);
        if ((Sym.fType & KLDRMACHO_N_STAB) || (Sym.fType & KLDRMACHO_N_TYPE) == KLDRMACHO_N_UNDF)
            continue;
        // Without the flag, only named symbols that are external and not private external are
        // reported, the same ones a search by name would find.
        if (   !(fFlags & KLDRMOD_ENUM_SYMS_FLAGS_ALL)
            && (!(Sym.fType & KLDRMACHO_N_EXT) || (Sym.fType & KLDRMACHO_N_PEXT) || Sym.offStr == 0))
            continue;
        // A bad entry ends the enumeration with an error instead of being passed over; the same
        // holds for a value that cannot be computed below.
        if (Sym.offStr >= pModMachO->cbStrings)
            return KLDR_ERR_MACHO_BAD_SYMBOL;
        const char  *pchName = &pModMachO->pchStrings[Sym.offStr];
        size_t const cchName = kHlpStrLen(pchName);
        KLDRADDR uValue;
        uint32_t fKind;
        rc = kldrMachOSymValue(pModMachO, &Sym, uBase, &uValue, &fKind);
        if (rc)
            return rc;
        // An empty name is passed as NULL with length 0. Any result but 0 from the callback stops
        // the loop and is returned.
        rc = pfnCallback(pMod, iSym, cchName ? pchName : NULL, cchName, NULL, uValue, fKind, pvUser);
        if (rc)
            return rc;
    }
    return 0;
}


/*
 * Relocation of object files.
 */

/** Reads the relocation entries of a section on first need. */
static int kldrMachOLoadFixups(PKLDRMODMACHO pModMachO, PKLDRMACHOSECT pSect)
{
    if (pSect->paFixups)
        return 0;
    // The caller passes only sections that have entries. Their total size was held against the
    // file in kldrMachOCheckSections, so this cannot ask for more than the file's length.
    uint8_t *pb = (uint8_t *)kHlpAlloc((size_t)pSect->cFixups * 8);
    if (!pb)
        return KERR_NO_MEMORY;
    int rc = kRdrRead(pModMachO->pMod->pRdr, pb, (size_t)pSect->cFixups * 8, pSect->offFixups);
    if (rc)
    {
        kHlpFree(pb);
        return rc;
    }
    pSect->paFixups = pb;
    return 0;
}

/** The whole file for addends, mapped on first need. */
static int kldrMachOMapFile(PKLDRMODMACHO pModMachO)
{
    if (pModMachO->pbFile)
        return 0;
    const void *pv = NULL;
    int rc = kRdrAllMap(pModMachO->pMod->pRdr, &pv);
    if (rc)
        return rc;
    // The map starts at the beginning of the reader's file. Section offsets already include
    // offImage, so they can be added to it directly.
    pModMachO->pbFile = (const uint8_t *)pv;
    return 0;
}

/** Reads a little-endian value of 1 << uLen bytes, sign-extended. */
static int64_t kldrMachOReadSigned(const uint8_t *pb, uint32_t uLen)
{
    // Addends are often negative: the 4 bytes fc ff ff ff must give -4 and not 4294967292, or the
    // 64-bit sums made with them would be wrong. uLen comes from a 2-bit field, so the default
    // case is 3.
    switch (uLen)
    {
        case 0:  return (int8_t)pb[0];
        case 1:  { int16_t i; kHlpMemCopy(&i, pb, 2); return i; }
        case 2:  { int32_t i; kHlpMemCopy(&i, pb, 4); return i; }
        default: { int64_t i; kHlpMemCopy(&i, pb, 8); return i; }
    }
}

static void kldrMachOWrite(uint8_t *pb, uint64_t uValue, uint32_t uLen)
{
    // Stores the low bytes and drops the rest. Whether the value fits is for the caller to decide.
    switch (uLen)
    {
        case 0:  pb[0] = (uint8_t)uValue; break;
        case 1:  { uint16_t u = (uint16_t)uValue; kHlpMemCopy(pb, &u, 2); break; }
        case 2:  { uint32_t u = (uint32_t)uValue; kHlpMemCopy(pb, &u, 4); break; }
        default: kHlpMemCopy(pb, &uValue, 8); break;
    }
}

/**
 * The address field of a fixup must lie inside the section, and so must the
 * bytes the fixup touches (an entry at the section's last byte could
 * otherwise write past the section and the caller's buffer).
 */
static inline bool kldrMachOFixupFits(PCKLDRMACHOSECT pSect, uint64_t offFixup, uint32_t uLen)
{
    // In a section of 0x10 bytes a 4-byte field fits at offset 0xc but not at 0xd, where only 3
    // bytes are left. The offset is tested first so that the subtraction cannot wrap.
    uint64_t const cb = (uint64_t)1 << uLen;
    return offFixup < pSect->cb && cb <= pSect->cb - offFixup;
}

/** The relocated address of a section symbol: value - link address + RVA + base. */
static int kldrMachOSectSymAddr(PKLDRMODMACHO pModMachO, const KLDRMACHOSYM *pSym, KLDRADDR NewBase, uint64_t *puAddr)
{
    // Unlike kldrMachOSymValue this does not hold the value to the section's bounds; it only needs
    // a section that exists.
    if (pSym->iSect == 0 || pSym->iSect > pModMachO->cSections)
        return KLDR_ERR_MACHO_BAD_SYMBOL;
    PCKLDRMACHOSECT pSymSect = &pModMachO->paSections[pSym->iSect - 1];
    *puAddr = pSym->uValue - pSymSect->LinkAddress + pSymSect->RVA + NewBase;
    return 0;
}

/** The value an external fixup adds for its symbol: stored value, or the relocated address of a section symbol. */
static int kldrMachOFixupSymAddr(PKLDRMODMACHO pModMachO, const KLDRMACHOSYM *pSym, KLDRADDR NewBase, uint64_t *puAddr)
{
    // An undefined symbol's stored value is its address only after kldrMachOResolveUndefined has
    // written it, so that step must come before any fixup is applied.
    switch (pSym->fType & KLDRMACHO_N_TYPE)
    {
        case KLDRMACHO_N_UNDF:
        case KLDRMACHO_N_ABS:
            *puAddr = pSym->uValue;
            return 0;
        case KLDRMACHO_N_SECT:
            return kldrMachOSectSymAddr(pModMachO, pSym, NewBase, puAddr);
        case KLDRMACHO_N_INDR:
        case KLDRMACHO_N_PBUD:
            return KLDR_ERR_TODO;
        default:
            return KLDR_ERR_MACHO_BAD_SYMBOL;
    }
}

/**
 * Where the targets of scattered i386 fixups lie, so that each is found
 * without walking the sections (fixups x sections steps): the sections'
 * start and end addresses sorted and unique (paPts), for the span from each
 * to the next the lowest-numbered section holding it (paiHolder), and for
 * each the highest-numbered section ending there (paiEndsAt); UINT32_MAX
 * for none.  Built on the first scattered fixup of a relocation.
 */
typedef struct KLDRMACHOTGTIDX
{
    // 0 also means "not built yet", which is why the structure must be zeroed before its first
    // use.
    uint32_t    cPts;
    uint64_t   *paPts;
    // Entry k is about the addresses from paPts[k] up to, but not including, paPts[k + 1]. The
    // last point starts no span.
    uint32_t   *paiHolder;
    uint32_t   *paiEndsAt;
    /** The blocks to free. */
    uint64_t   *pau64Block;
    uint32_t   *pau32Block;
} KLDRMACHOTGTIDX;

/** The position of the last point at or below u; UINT32_MAX when all lie above it. */
static uint32_t kldrMachOTgtIdxFloor(KLDRMACHOTGTIDX const *pIdx, uint64_t u)
{
    // iLow ends as the number of points at or below u. With points 0, 0x100 and 0x200, looking for
    // 0x150 ends at 2 and returns 1; when no point qualifies, 0 - 1 gives UINT32_MAX.
    uint32_t iLow = 0, iHigh = pIdx->cPts;
    while (iLow < iHigh)
    {
        uint32_t const iMid = iLow + (iHigh - iLow) / 2;
        if (pIdx->paPts[iMid] <= u)
            iLow = iMid + 1;
        else
            iHigh = iMid;
    }
    return iLow - 1;
}

/** The first span at or after iSpan that no section holds yet (skipping held runs, their links shortened). */
static uint32_t kldrMachOTgtIdxNextFree(uint32_t *paiNext, uint32_t iSpan)
{
    // A span that links to itself is free. The last point is never taken, since sections take only
    // the spans in front of their end, so this loop always finds a stop.
    uint32_t iRoot = iSpan;
    while (paiNext[iRoot] != iRoot)
        iRoot = paiNext[iRoot];
    // Points every link passed on the way straight at the free span. Without this, many
    // overlapping sections would walk the same long chain again and again.
    while (paiNext[iSpan] != iRoot)
    {
        uint32_t const iNext = paiNext[iSpan];
        paiNext[iSpan] = iRoot;
        iSpan = iNext;
    }
    return iRoot;
}

static int kldrMachOTgtIdxInit(PKLDRMODMACHO pModMachO, KLDRMACHOTGTIDX *pIdx)
{
    uint32_t const cSects = pModMachO->cSections;
    uint32_t const cMax   = cSects * 2;     /* the sections live in the load commands: no overflow */
    uint64_t *pau64 = (uint64_t *)kHlpAlloc(((size_t)cMax + 1) * sizeof(uint64_t));
    // One block for three arrays of at most cMax entries: the holders, the ends and the links used
    // only while building. The extra element keeps the size from being 0.
    uint32_t *pau32 = (uint32_t *)kHlpAlloc(((size_t)cMax * 3 + 1) * sizeof(uint32_t));
    if (!pau64 || !pau32)
    {
        kHlpFree(pau64);
        kHlpFree(pau32);
        return KERR_NO_MEMORY;
    }
    for (uint32_t i = 0; i < cSects; i++)
    {
        pau64[i * 2]     = pModMachO->paSections[i].LinkAddress;
        pau64[i * 2 + 1] = pModMachO->paSections[i].LinkAddress + pModMachO->paSections[i].cb;
    }
    std::sort(pau64, pau64 + cMax);
    uint64_t *paPts = pau64;
    uint32_t cPts = 0;
    // Drops repeated points in place. cPts never runs ahead of i, so no point is overwritten
    // before it has been read.
    for (uint32_t i = 0; i < cMax; i++)
        if (!cPts || paPts[i] != paPts[cPts - 1])
            paPts[cPts++] = paPts[i];
    pIdx->cPts       = cPts;
    pIdx->paPts      = paPts;
    pIdx->paiHolder  = pau32;
    pIdx->paiEndsAt  = &pau32[cPts];
    pIdx->pau64Block = pau64;
    pIdx->pau32Block = pau32;
    uint32_t * const paiNext = &pau32[cPts * 2];
    for (uint32_t k = 0; k < cPts; k++)
    {
        pIdx->paiHolder[k] = UINT32_MAX;
        pIdx->paiEndsAt[k] = UINT32_MAX;
        paiNext[k] = k;
    }

    /* In section order, each section takes the spans it covers that no earlier section took. */
    for (uint32_t i = 0; i < cSects; i++)
    {
        PCKLDRMACHOSECT const p = &pModMachO->paSections[i];
        uint32_t const iEnd = kldrMachOTgtIdxFloor(pIdx, p->LinkAddress + p->cb);
        // The end address is itself a point, so the search finds it exactly. Later sections
        // overwrite earlier ones, which leaves the highest number.
        pIdx->paiEndsAt[iEnd] = i;
        // An empty section, or one whose end wraps past 2^64, holds no address and takes no span.
        if (!p->cb || p->LinkAddress + p->cb < p->LinkAddress)
            continue;
        // With sections at 0 to 0x100 and 0x80 to 0x180 the points are 0, 0x80, 0x100 and 0x180.
        // The first section takes spans 0 and 1; the second starts at span 1, is led on to the
        // free span 2 and takes only that.
        for (uint32_t k = kldrMachOTgtIdxNextFree(paiNext, kldrMachOTgtIdxFloor(pIdx, p->LinkAddress)); k < iEnd;
             k = kldrMachOTgtIdxNextFree(paiNext, k))
        {
            pIdx->paiHolder[k] = i;
            paiNext[k] = k + 1;
        }
    }
    return 0;
}

static void kldrMachOTgtIdxDelete(KLDRMACHOTGTIDX *pIdx)
{
    kHlpFree(pIdx->pau64Block);
    kHlpFree(pIdx->pau32Block);
    pIdx->pau64Block = NULL;
    pIdx->pau32Block = NULL;
    pIdx->cPts = 0;
}

/** The section holding a target (the lowest-numbered), else the highest-numbered ending at it; NULL when none. */
static PCKLDRMACHOSECT kldrMachOTgtIdxFind(PKLDRMODMACHO pModMachO, KLDRMACHOTGTIDX const *pIdx, uint64_t uTarget)
{
    uint32_t const k = kldrMachOTgtIdxFloor(pIdx, uTarget);
    if (k == UINT32_MAX)
        return NULL;
    // A section that contains the target goes before one that ends at it. With sections at 0 to
    // 0x100 and 0x100 to 0x200, target 0x100 belongs to the second.
    if (k + 1 < pIdx->cPts && pIdx->paiHolder[k] != UINT32_MAX)
        return &pModMachO->paSections[pIdx->paiHolder[k]];
    // No section contains the target, but it may still be the address just behind one, such as an
    // end label. Target 0x200 in the same example gives the second section.
    if (pIdx->paPts[k] == uTarget && pIdx->paiEndsAt[k] != UINT32_MAX)
        return &pModMachO->paSections[pIdx->paiEndsAt[k]];
    return NULL;
}

static int kldrMachOFixupSectionX86(PKLDRMODMACHO pModMachO, uint8_t *pbSectBits, PCKLDRMACHOSECT pFixSect,
                                    KLDRADDR NewBase, KLDRMACHOTGTIDX *pTgtIdx)
{
    // Addends are read from the file and only results go to pbSectBits, so the same bits can be
    // relocated again for another base without undoing the first run.
    const uint8_t *pbFileSect = pModMachO->pbFile + pFixSect->offFile;
    for (uint32_t iFixup = 0; iFixup < pFixSect->cFixups; iFixup++)
    {
        uint32_t const uWord0 = kldrMachOGet32(&pFixSect->paFixups[iFixup * 8]);
        uint32_t const uWord1 = kldrMachOGet32(&pFixSect->paFixups[iFixup * 8 + 4]);
        uint32_t offFixup, uType, uLen;
        bool     fPcRel;
        uint64_t uValue;
        // The top bit marks a scattered entry, which carries its target address in the second
        // word. 0xa0000010, for example, is scattered, has type 0, is not relative and patches 4
        // bytes (uLen 2) at offset 0x10.
        if (uWord0 & UINT32_C(0x80000000))
        {
            /* Scattered entry. */
            offFixup = uWord0 & UINT32_C(0x00ffffff);
            uType    = (uWord0 >> 24) & 0xf;
            uLen     = (uWord0 >> 28) & 3;
            fPcRel   = (uWord0 >> 30) & 1;
            if (!kldrMachOFixupFits(pFixSect, offFixup, uLen))
                return KLDR_ERR_BAD_FIXUP;
            // Types 1 to 4 are known but not applied, and higher ones are malformed, hence the two
            // errors.
            if (uType != 0)
                return uType <= 4 ? KLDR_ERR_MACHO_UNSUPPORTED_FIXUP_TYPE : KLDR_ERR_BAD_FIXUP;
            uValue = (uint64_t)kldrMachOReadSigned(pbFileSect + offFixup, uLen);
            if (fPcRel)
                uValue += offFixup;

            /* The section holding the target value. */
            uint64_t const uTarget = (uint32_t)(int32_t)uWord1;
            // One index serves all sections of a relocation. Files without scattered entries never
            // pay for building it.
            if (!pTgtIdx->cPts)
            {
                int rc = kldrMachOTgtIdxInit(pModMachO, pTgtIdx);
                if (rc)
                    return rc;
            }
            PCKLDRMACHOSECT const pTgt = kldrMachOTgtIdxFind(pModMachO, pTgtIdx, uTarget);
            if (!pTgt)
                return KLDR_ERR_BAD_FIXUP;
            // Moves the value by as much as the target's section moves. With a stored value of
            // 0x120, a section linked at 0x100 and laid out at RVA 0x200, and a base of 0x10000,
            // the result is 0x120 + 0x200 - 0x100 + 0x10000 = 0x10220.
            uValue += pTgt->RVA - pTgt->LinkAddress + NewBase;
        }
        else
        {
            /* Plain entry. */
            offFixup = uWord0;
            uint32_t const iSymSect = uWord1 & UINT32_C(0x00ffffff);
            fPcRel   = (uWord1 >> 24) & 1;
            uLen     = (uWord1 >> 25) & 3;
            bool const fExtern = (uWord1 >> 27) & 1;
            uType    = uWord1 >> 28;
            if (!kldrMachOFixupFits(pFixSect, offFixup, uLen))
                return KLDR_ERR_BAD_FIXUP;
            if (uType != 0)
                return uType <= 4 ? KLDR_ERR_MACHO_UNSUPPORTED_FIXUP_TYPE : KLDR_ERR_BAD_FIXUP;
            uValue = (uint64_t)kldrMachOReadSigned(pbFileSect + offFixup, uLen);
            // Turns the stored displacement back into an address by adding where the field was
            // linked; the new place of the field is taken off again at the end. If field and
            // target move by the same distance, the displacement comes out unchanged.
            if (fPcRel)
                uValue += pFixSect->LinkAddress + offFixup;
            if (fExtern)
            {
                if (iSymSect >= pModMachO->cSymbols)
                    return KLDR_ERR_BAD_FIXUP;
                KLDRMACHOSYM Sym;
                kldrMachOGetSym(pModMachO, iSymSect, &Sym);
                if (Sym.fType & KLDRMACHO_N_STAB)
                    return KLDR_ERR_BAD_FIXUP;
                uint64_t uAddr;
                int rc = kldrMachOFixupSymAddr(pModMachO, &Sym, NewBase, &uAddr);
                if (rc)
                    return rc;
                uValue += uAddr;
            }
            else if (iSymSect != 0)
            {
                // Section numbers count from 1. The number 0 was let through above without adding
                // anything, since an absolute value does not move.
                if (iSymSect > pModMachO->cSections)
                    return KLDR_ERR_BAD_FIXUP;
                PCKLDRMACHOSECT pTgt = &pModMachO->paSections[iSymSect - 1];
                uValue += pTgt->RVA - pTgt->LinkAddress + NewBase;
            }
        }
        if (fPcRel)
            uValue -= pFixSect->RVA + offFixup + NewBase;
        // Only the low bytes are stored, so a negative displacement held in the 64-bit sum comes
        // out right in a 32-bit field.
        kldrMachOWrite(pbSectBits + offFixup, uValue, uLen);
    }
    return 0;
}

#define KLDRMACHO_X86_64_RELOC_UNSIGNED     0
#define KLDRMACHO_X86_64_RELOC_SIGNED       1
#define KLDRMACHO_X86_64_RELOC_BRANCH       2
#define KLDRMACHO_X86_64_RELOC_GOT_LOAD     3
#define KLDRMACHO_X86_64_RELOC_GOT          4
// The first half of a pair: it subtracts its symbol, and the UNSIGNED entry that must follow at
// the same offset adds the other one.
#define KLDRMACHO_X86_64_RELOC_SUBTRACTOR   5
#define KLDRMACHO_X86_64_RELOC_SIGNED_1     6
#define KLDRMACHO_X86_64_RELOC_SIGNED_2     7
#define KLDRMACHO_X86_64_RELOC_SIGNED_4     8

static int kldrMachOFixupSectionAmd64(PKLDRMODMACHO pModMachO, uint8_t *pbSectBits, PCKLDRMACHOSECT pFixSect,
                                      KLDRADDR NewBase)
{
    const uint8_t *pbFileSect = pModMachO->pbFile + pFixSect->offFile;
    for (uint32_t iFixup = 0; iFixup < pFixSect->cFixups; iFixup++)
    {
        uint32_t const uWord0 = kldrMachOGet32(&pFixSect->paFixups[iFixup * 8]);
        uint32_t const uWord1 = kldrMachOGet32(&pFixSect->paFixups[iFixup * 8 + 4]);
        if (uWord0 & UINT32_C(0x80000000))
            return KLDR_ERR_BAD_FIXUP;
        uint32_t const offFixup = uWord0;
        uint32_t const iSymSect = uWord1 & UINT32_C(0x00ffffff);
        bool const     fPcRel   = (uWord1 >> 24) & 1;
        uint32_t const uLen     = (uWord1 >> 25) & 3;
        bool const     fExtern  = (uWord1 >> 27) & 1;
        uint32_t const uType    = uWord1 >> 28;
        // Only 4-byte and 8-byte fields are handled, so the writes at the end need to tell just
        // these two apart.
        if (uLen != 2 && uLen != 3)
            return KLDR_ERR_BAD_FIXUP;
        if (!kldrMachOFixupFits(pFixSect, offFixup, uLen))
            return KLDR_ERR_BAD_FIXUP;
        uint64_t uValue = (uint64_t)kldrMachOReadSigned(pbFileSect + offFixup, uLen);
        bool     fSubtractorPair = false;

        // With fExtern the number is an index into the symbol table, otherwise a section number
        // that counts from 1.
        if (fExtern)
        {
            if (iSymSect >= pModMachO->cSymbols)
                return KLDR_ERR_BAD_FIXUP;
            KLDRMACHOSYM Sym;
            kldrMachOGetSym(pModMachO, iSymSect, &Sym);
            if (Sym.fType & KLDRMACHO_N_STAB)
                return KLDR_ERR_BAD_FIXUP;
            uint32_t const uSymType = Sym.fType & KLDRMACHO_N_TYPE;
            switch (uType)
            {
                case KLDRMACHO_X86_64_RELOC_GOT_LOAD:
                case KLDRMACHO_X86_64_RELOC_GOT:
                    if (uSymType == KLDRMACHO_N_INDR || uSymType == KLDRMACHO_N_PBUD)
                        return KLDR_ERR_TODO;
                    if (uSymType != KLDRMACHO_N_UNDF && uSymType != KLDRMACHO_N_ABS && uSymType != KLDRMACHO_N_SECT)
                        return KLDR_ERR_MACHO_BAD_SYMBOL;
                    if (uLen != 2)
                        return KLDR_ERR_BAD_FIXUP;
                    // Replaces the stored addend by the address of the symbol's slot, less 4
                    // because a displacement counts from the end of its 4-byte field. With the
                    // table at 0x1000, base 0 and symbol 3 this is 0x1014; taking off a field at
                    // 0x20 leaves 0xff4, and 0x24 + 0xff4 = 0x1018 is slot 3.
                    uValue = pModMachO->GotRVA + (uint64_t)8 * iSymSect + NewBase - 4;
                    break;

                case KLDRMACHO_X86_64_RELOC_SUBTRACTOR:
                {
                    uint64_t uSymAddr;
                    int rc = kldrMachOFixupSymAddr(pModMachO, &Sym, NewBase, &uSymAddr);
                    if (rc)
                        return rc;
                    // The pair computes addend - first symbol + second symbol. This entry takes
                    // its symbol off here, and the next one adds its own below.
                    uValue -= uSymAddr;
                    if (fPcRel || iFixup + 1 >= pFixSect->cFixups)
                        return KLDR_ERR_BAD_FIXUP;
                    uint32_t const uNext0 = kldrMachOGet32(&pFixSect->paFixups[(iFixup + 1) * 8]);
                    uint32_t const uNext1 = kldrMachOGet32(&pFixSect->paFixups[(iFixup + 1) * 8 + 4]);
                    uint32_t const iNextSymSect = uNext1 & UINT32_C(0x00ffffff);
                    // Both halves must patch the same field with the same length, and the second
                    // must be a plain absolute entry.
                    if (   uNext0 != uWord0
                        || ((uNext1 >> 25) & 3) != uLen
                        || (uNext1 >> 28) != KLDRMACHO_X86_64_RELOC_UNSIGNED
                        || ((uNext1 >> 24) & 1)
                        || iNextSymSect >= pModMachO->cSymbols)
                        return KLDR_ERR_BAD_FIXUP;
                    // The second half is used up here. Without this step the loop would apply it
                    // again by itself and overwrite the difference.
                    iFixup++;
                    if ((uNext1 >> 27) & 1)
                    {
                        KLDRMACHOSYM NextSym;
                        kldrMachOGetSym(pModMachO, iNextSymSect, &NextSym);
                        rc = kldrMachOFixupSymAddr(pModMachO, &NextSym, NewBase, &uSymAddr);
                        if (rc)
                            return rc;
                        uValue += uSymAddr;
                    }
                    else
                    {
                        if (iNextSymSect == 0 || iNextSymSect > pModMachO->cSections)
                            return KLDR_ERR_BAD_FIXUP;
                        uValue += pModMachO->paSections[iNextSymSect - 1].RVA + NewBase;
                    }
                    // A difference of two addresses can fit 4 bytes wherever the image lies, so
                    // this lifts the ban on absolute 4-byte fields below.
                    fSubtractorPair = true;
                    break;
                }

                case KLDRMACHO_X86_64_RELOC_UNSIGNED:
                case KLDRMACHO_X86_64_RELOC_SIGNED:
                case KLDRMACHO_X86_64_RELOC_BRANCH:
                case KLDRMACHO_X86_64_RELOC_SIGNED_1:
                case KLDRMACHO_X86_64_RELOC_SIGNED_2:
                case KLDRMACHO_X86_64_RELOC_SIGNED_4:
                {
                    // Absolute entries must not be relative and all the others must be; any other
                    // combination is malformed.
                    if (uType == KLDRMACHO_X86_64_RELOC_UNSIGNED ? fPcRel : !fPcRel)
                        return KLDR_ERR_BAD_FIXUP;
                    if (uType == KLDRMACHO_X86_64_RELOC_BRANCH && uLen != 2)
                        return KLDR_ERR_BAD_FIXUP;
                    // The processor counts a displacement from the end of the 4-byte field, while
                    // the common code below subtracts the address of its start.
                    if (uType != KLDRMACHO_X86_64_RELOC_UNSIGNED)
                        uValue -= 4;
                    // One unsigned comparison tests both directions: adding 0x80000000 maps
                    // distances a signed 32-bit field can hold to 0 and up, and others to large
                    // numbers. The limit lies a little below 2^32 as a margin. A distance of
                    // 0x80000000 gives 0x100000000 and so goes to the stub, which sits at
                    // cbJmpStub times the symbol's index.
                    if (   uSymType == KLDRMACHO_N_UNDF
                        && uType == KLDRMACHO_X86_64_RELOC_BRANCH
                        && pFixSect->RVA + offFixup + NewBase + uValue - Sym.uValue + UINT64_C(0x80000000)
                           >= UINT64_C(0xffffff20))
                        /* Out of reach: through the symbol's jump stub. */
                        uValue += (uint64_t)pModMachO->cbJmpStub * iSymSect + pModMachO->JmpStubsRVA + NewBase;
                    else
                    {
                        uint64_t uAddr;
                        int rc = kldrMachOFixupSymAddr(pModMachO, &Sym, NewBase, &uAddr);
                        if (rc)
                            return rc;
                        uValue += uAddr;
                    }
                    break;
                }

                default:
                    return KLDR_ERR_BAD_FIXUP;
            }
        }
        else
        {
            switch (uType)
            {
                case KLDRMACHO_X86_64_RELOC_UNSIGNED:
                    if (fPcRel)
                        return KLDR_ERR_BAD_FIXUP;
                    break;
                case KLDRMACHO_X86_64_RELOC_SIGNED:
                case KLDRMACHO_X86_64_RELOC_BRANCH:
                case KLDRMACHO_X86_64_RELOC_SIGNED_1:
                case KLDRMACHO_X86_64_RELOC_SIGNED_2:
                case KLDRMACHO_X86_64_RELOC_SIGNED_4:
                    if (!fPcRel)
                        return KLDR_ERR_BAD_FIXUP;
                    break;
                default:
                    return KLDR_ERR_BAD_FIXUP;
            }
            if (uType == KLDRMACHO_X86_64_RELOC_BRANCH)
                uValue += 4;
            if (iSymSect != 0)
            {
                if (iSymSect > pModMachO->cSections)
                    return KLDR_ERR_BAD_FIXUP;
                PCKLDRMACHOSECT pTgt = &pModMachO->paSections[iSymSect - 1];
                uValue += pTgt->RVA - pTgt->LinkAddress + NewBase;
                if (fPcRel)
                    uValue += offFixup;
            }
        }

        if (fPcRel)
            uValue -= pFixSect->RVA + offFixup + NewBase;

        if (uLen == 3)
            kldrMachOWrite(pbSectBits + offFixup, uValue, 3);
        else
        {
            // A full address need not fit into 4 bytes in a 64-bit image, so a 4-byte field may
            // hold only a displacement or a difference.
            if (!fPcRel && !fSubtractorPair)
                return KLDR_ERR_BAD_FIXUP;
            // The value must survive being cut to 32 bits and sign-extended again: 0x7fffffff
            // does, while 0x80000000 would come back as 0xffffffff80000000.
            if ((int64_t)uValue != (int64_t)(int32_t)(uint32_t)uValue)
                return KLDR_ERR_ADDRESS_OVERFLOW;
            kldrMachOWrite(pbSectBits + offFixup, uValue, 2);
        }
    }
    return 0;
}

/** Resolves the undefined symbols into the loaded symbol table. */
static int kldrMachOResolveUndefined(PKLDRMODMACHO pModMachO, KLDRADDR NewBase, PFNKLDRMODGETIMPORT pfnGetImport,
                                     void *pvUser)
{
    // Changes only the value field of an entry, not its type. The next relocation therefore finds
    // the symbol undefined again and resolves it anew for its own base.
    PKLDRMOD const pMod = pModMachO->pMod;
    bool const     f64  = kldrMachOIs64(&pModMachO->Hdr);
    for (uint32_t iSym = 0; iSym < pModMachO->cSymbols; iSym++)
    {
        KLDRMACHOSYM Sym;
        kldrMachOGetSym(pModMachO, iSym, &Sym);
        if ((Sym.fType & KLDRMACHO_N_STAB) || (Sym.fType & KLDRMACHO_N_TYPE) != KLDRMACHO_N_UNDF)
            continue;
        if (Sym.fDesc & KLDRMACHO_N_WEAK_DEF)
            return KLDR_ERR_TODO;
        if (Sym.offStr >= pModMachO->cbStrings)
            return KLDR_ERR_MACHO_BAD_SYMBOL;
        const char  *pchName = &pModMachO->pchStrings[Sym.offStr];
        size_t const cchName = kHlpStrLen(pchName);

        KLDRADDR uValue = 0;
        int rc = KLDR_ERR_SYMBOL_NOT_FOUND;
        // The boundary names come first, so the caller's callback is not asked for a segment or
        // section of this very module.
        if (kldrMachOIsLinkerSymbolName(pchName, cchName))
            rc = kldrMachOQueryLinkerSymbol(pModMachO, pchName, cchName, NewBase, &uValue);
        if (rc)
        {
            /* Without a callback nothing can be resolved. */
            uint32_t fKind = 0;
            uValue = 0;
            // UINT32_MAX stands in for an import number, since the symbol is sought by name; its
            // index in the table is passed along.
            rc = pfnGetImport
               ? pfnGetImport(pMod, UINT32_MAX, iSym, pchName, cchName, NULL, &uValue, &fKind, pvUser)
               : KLDR_ERR_SYMBOL_NOT_FOUND;
            if (rc)
            {
                // A failure counts only for a strong reference. A weak one gets address 0, which
                // the program can test for.
                if (!(Sym.fDesc & KLDRMACHO_N_WEAK_REF))
                    return rc;
                uValue = 0;
            }
        }

        // The value starts at offset 8 in both entry forms, with 8 or 4 bytes.
        uint8_t *pbSym = pModMachO->pbSymbols + (size_t)iSym * kldrMachOSymSize(pModMachO);
        if (f64)
            kHlpMemCopy(pbSym + 8, &uValue, 8);
        else
        {
            // Addresses beyond 4 GiB cannot be held in a 32-bit entry and would be cut short
            // without notice.
            if (uValue > UINT32_MAX)
                return KLDR_ERR_ADDRESS_OVERFLOW;
            uint32_t const u32 = (uint32_t)uValue;
            kHlpMemCopy(pbSym + 8, &u32, 4);
        }
    }
    return 0;
}

/** Fills the global offset table and the jump stubs. */
static int kldrMachOMakeGot(PKLDRMODMACHO pModMachO, uint8_t *pbBits, KLDRADDR NewBase)
{
    bool const f64 = kldrMachOIs64(&pModMachO->Hdr);
    uint8_t *pbGot = pbBits + pModMachO->GotRVA;
    uint32_t iSym  = pModMachO->cSymbols;
    // Fills the slots from the last to the first; each depends only on its own symbol, so the
    // order has no effect.
    while (iSym-- > 0)
    {
        KLDRMACHOSYM Sym;
        kldrMachOGetSym(pModMachO, iSym, &Sym);
        uint64_t uValue;
        switch (Sym.fType & KLDRMACHO_N_TYPE)
        {
            case KLDRMACHO_N_UNDF:
            case KLDRMACHO_N_ABS:
                uValue = Sym.uValue;
                break;
            case KLDRMACHO_N_SECT:
            {
                int rc = kldrMachOSectSymAddr(pModMachO, &Sym, NewBase, &uValue);
                if (rc)
                    return rc;
                break;
            }
            default:
                // Leaves the loop pass, not just the switch: the slot of such a symbol is not
                // written and keeps what the bits held before.
                continue;
        }
        if (f64)
            kldrMachOWrite(pbGot + (size_t)iSym * 8, uValue, 3);
        else
            kldrMachOWrite(pbGot + (size_t)iSym * 4, uValue, 2);
    }

    if (pModMachO->cbJmpStub)
    {
        if (!f64 || pModMachO->Hdr.uCpuType != KLDRMACHO_CPU_AMD64)
            return KLDR_ERR_TODO;
        // The displacement fills bytes 2 to 5 of the stub and counts from the byte behind it,
        // hence the 6. Stubs and slots are both 8 bytes apart, so the same displacement takes
        // every stub to its own slot. With the table at 0x1000 and the stubs at 0x1080 it is
        // 0x1000 - 0x1080 - 6 = -0x86.
        int32_t const offDisp = (int32_t)(pModMachO->GotRVA - pModMachO->JmpStubsRVA - 6);
        uint8_t abStub[8] = { 0xff, 0x25, 0, 0, 0, 0, 0xcc, 0xcc };
        kHlpMemCopy(&abStub[2], &offDisp, 4);
        uint8_t *pbStubs = pbBits + pModMachO->JmpStubsRVA;
        for (uint32_t i = 0; i < pModMachO->cSymbols; i++)
            kHlpMemCopy(pbStubs + (size_t)i * 8, abStub, 8);
    }
    return 0;
}

/**
 * Relocates an object file's bits of cbBits bytes: sections that do not lie
 * in them are not there to be fixed up (a reader's mapping holds the
 * segments alone, not the debug sections laid out behind them).
 */
static int kldrMachORelocateBitsWorker(PKLDRMOD pMod, void *pvBits, size_t cbBits, KLDRADDR NewBaseAddress,
                                       PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    // Goes by the header, so a dSYM under the object file rules is refused here as well.
    if (pModMachO->Hdr.uFileType != KLDRMACHO_FT_OBJECT)
        return KLDR_ERR_TODO;
    KLDRADDR const NewBase = kldrMachOResolveBase(pModMachO, NewBaseAddress);
    int rc = kldrMachOLoadSymbols(pModMachO);
    if (rc)
        return rc;

    /* 1. Undefined symbols. */
    rc = kldrMachOResolveUndefined(pModMachO, NewBase, pfnGetImport, pvUser);
    if (rc)
        return rc;

    /* 2. The fixups of every section, in segment and section order. */
    bool const fX86   = pModMachO->Hdr.u32Magic == KLDRMACHO_MAGIC32;
    bool const fAmd64 = pModMachO->Hdr.u32Magic == KLDRMACHO_MAGIC64 && pModMachO->Hdr.uCpuType == KLDRMACHO_CPU_AMD64;
    // Starts empty and is built by the first scattered i386 fixup. It is shared by all sections of
    // this run.
    KLDRMACHOTGTIDX TgtIdx;
    kHlpMemSet(&TgtIdx, 0, sizeof(TgtIdx));
    for (uint32_t iSect = 0; iSect < pModMachO->cSections && !rc; iSect++)
    {
        PKLDRMACHOSECT pSect = &pModMachO->paSections[iSect];
        // The size is compared with the room behind the RVA instead of being added to it, so large
        // values cannot wrap past the test.
        if (!pSect->cFixups || pSect->RVA > cbBits || pSect->cb > cbBits - pSect->RVA)
            continue;
        if (!fX86 && !fAmd64)
            rc = KLDR_ERR_TODO;
        /* The addends come from the file: a section without file bits has none to give. */
        else if (pSect->offFile < 0)
            rc = KLDR_ERR_BAD_FIXUP;
        else
        {
            // Both loads are kept in the module, so relocating again reads neither the entries nor
            // the file a second time.
            rc = kldrMachOLoadFixups(pModMachO, pSect);
            if (!rc)
                rc = kldrMachOMapFile(pModMachO);
            uint8_t *pbSectBits = (uint8_t *)pvBits + pSect->RVA;
            if (!rc)
                rc = fX86 ? kldrMachOFixupSectionX86(pModMachO, pbSectBits, pSect, NewBase, &TgtIdx)
                          : kldrMachOFixupSectionAmd64(pModMachO, pbSectBits, pSect, NewBase);
        }
    }
    // Comes before the error check so that the index is freed on failure as well.
    kldrMachOTgtIdxDelete(&TgtIdx);
    if (rc)
        return rc;

    /* 3. The global offset table and the jump stubs. */
    if (pModMachO->fMakeGot)
        rc = kldrMachOMakeGot(pModMachO, (uint8_t *)pvBits, NewBase);
    return rc;
}

static int kldrModMachORelocateBits(PKLDRMOD pMod, void *pvBits, KLDRADDR NewBaseAddress, KLDRADDR OldBaseAddress,
                                    PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    (void)OldBaseAddress; /* addends always come from the file */
    // The whole image size is taken as the size of pvBits, so the caller's buffer must be at least
    // that large.
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    return kldrMachORelocateBitsWorker(pMod, pvBits, (size_t)pModMachO->cbImage, NewBaseAddress, pfnGetImport, pvUser);
}

/** The bytes of a reader's mapping of the segments: up to the furthest mapped segment's end. */
static size_t kldrMachOMappingExtent(PKLDRMOD pMod)
{
    // Segments without an RVA are not part of the mapping and are left out. The maximum is taken
    // over all others, so the result does not depend on their order.
    KLDRADDR uEnd = 0;
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        if (pMod->aSegments[i].RVA != NIL_KLDRADDR && pMod->aSegments[i].RVA + pMod->aSegments[i].cbMapped > uEnd)
            uEnd = pMod->aSegments[i].RVA + pMod->aSegments[i].cbMapped;
    return (size_t)uEnd;
}

static int kldrModMachOFixupMapping(PKLDRMOD pMod, PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    PKLDRMODMACHO pModMachO = (PKLDRMODMACHO)pMod->pvData;
    if (!pModMachO->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    // The segments are made writable for the fixups and given their own protection back
    // afterwards.
    int rc = kRdrProtect(pMod->pRdr, pModMachO->pvMapping, pMod->cSegments, pMod->aSegments, true);
    if (!rc)
        rc = kldrMachORelocateBitsWorker(pMod, pModMachO->pvMapping, kldrMachOMappingExtent(pMod),
                                         (uintptr_t)pModMachO->pvMapping, pfnGetImport, pvUser);
    // Done even when the relocation has failed, so that the mapping does not stay writable. The
    // first error is the one reported.
    int rc2 = kRdrProtect(pMod->pRdr, pModMachO->pvMapping, pMod->cSegments, pMod->aSegments, false);
    return rc ? rc : rc2;
}


// The entries are matched by position, so their order must follow the members of KLDRMODOPS
// exactly, and the NULL places must stay where they are.
const KLDRMODOPS g_kLdrModMachOOps =
{
    "Mach-O",
    NULL,
    kldrModMachOCreate,
    kldrModMachODestroy,
    kldrModMachOQuerySymbol,
    kldrModMachOEnumSymbols,
    kldrModMachOGetImport,
    kldrModMachONumberOfImports,
    NULL /* can execute on */,
    kldrModMachOGetStackInfo,
    kldrModMachOQueryMainEntrypoint,
    kldrModMachOQueryImageUuid,
    NULL /* reserved */,
    NULL /* reserved */,
    kldrModMachOEnumDbgInfo,
    kldrModMachOHasDbgInfo,
    kldrModMachOMap,
    kldrModMachOUnmap,
    kldrModMachOAllocTLS,
    kldrModMachOFreeTLS,
    kldrModMachOReload,
    kldrModMachOFixupMapping,
    kldrModMachOCallInit,
    kldrModMachOCallTerm,
    kldrModMachOCallThread,
    kldrModMachOSize,
    kldrModMachOGetBits,
    kldrModMachORelocateBits,
    NULL /* mostly done */,
    KLDR_OPS_END_MARKER
};
