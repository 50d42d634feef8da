/*
 * The kLdr LX interpreter ("LX"): 16/32-bit linear executables for the 286,
 * 386 and 486.  The object table becomes the segments; symbols come from the
 * entry table and the resident-name table (forwarders through the caller's
 * callback); import modules are named from the fixup section; data pages
 * (plain, iterated and compressed) are unpacked into memory laid out as the
 * segments say, and the page fixups are applied to it.  The loader section
 * is kept in the module's block, the fixup section is read on first need.
 */
#include "kLdrInternal.h"


/*
 * The LX header (offsets relative to it; natural layout, size pinned).
 */
typedef struct KLDRLXHDR
{
    // Has to read 'L', 'X', or kldrLXDoCreate answers KLDR_ERR_UNKNOWN_FORMAT; a bad value in the
    // fields it checks after that gives KLDR_ERR_LX_BAD_HEADER instead.
    uint8_t     achMagic[2];
    uint8_t     bByteOrder;
    uint8_t     bWordOrder;
    uint32_t    uLevel;
    uint16_t    uCpu;
    uint16_t    uOs;
    uint32_t    uVersion;
    uint32_t    fModFlags;
    uint32_t    cModPages;
    // 1-based object number; kldrModLXQueryMainEntrypoint answers NIL_KLDRADDR when it is 0 or
    // above cObjs.
    uint32_t    iStartObj;
    uint32_t    offEip;
    uint32_t    iStackObj;
    uint32_t    offEsp;
    uint32_t    cbPage;
    // Left shift applied to a page-map entry's offData. kldrLXLoadBits refuses 32 and more, and
    // looks at it only when there is a page to load, so a module with a bad shift can still be
    // created.
    uint32_t    uPageShift;
    uint32_t    cbFixupSect;
    uint32_t    uFixupSum;
    uint32_t    cbLdrSect;
    uint32_t    uLdrSum;
    uint32_t    offObjTab;
    uint32_t    cObjs;
    uint32_t    offObjMap;
    uint32_t    offIterMap;
    uint32_t    offRsrcTab;
    uint32_t    cRsrcs;
    uint32_t    offResTab;
    uint32_t    offEntTab;
    uint32_t    offDirTab;
    uint32_t    cDirs;
    // Decides where the loader section ends and the fixup section begins when it disagrees with
    // cbLdrSect; see step 3 of kldrLXDoCreate.
    uint32_t    offFPageTab;
    uint32_t    offFRecTab;
    uint32_t    offImpMod;
    uint32_t    cImpMods;
    uint32_t    offImpProc;
    uint32_t    uPageSum;
    // Counted from the start of the file, unlike the table offsets: kldrLXLoadBits does not add
    // offHdr to it.
    uint32_t    offDataPages;
    uint32_t    cPreload;
    uint32_t    offNResTab;
    uint32_t    cbNResTab;
    uint32_t    uNResSum;
    uint32_t    uAutoData;
    uint32_t    offDebugInfo;
    uint32_t    cbDebugInfo;
    uint32_t    cInstPreload;
    uint32_t    cInstDemand;
    uint32_t    cbHeap;
    uint32_t    cbStack;
    uint8_t     abReserved[20];
} KLDRLXHDR;
// The header is read from the file straight into this structure, so padding or a resized field
// would shift the fields behind it. The two offset checks below pin one field in the middle and
// one near the end.
static_assert(sizeof(KLDRLXHDR) == 196, "KLDRLXHDR");
static_assert(__builtin_offsetof(KLDRLXHDR, offDataPages) == 128, "KLDRLXHDR::offDataPages");
static_assert(__builtin_offsetof(KLDRLXHDR, cbStack) == 172, "KLDRLXHDR::cbStack");

/** Object table entry. */
typedef struct KLDRLXOBJ
{
    // Size in bytes, which need not be a multiple of the page size. Zero is refused by
    // kldrLXDoCreate.
    uint32_t    cbVirtual;
    // Link address of the object; has to be page aligned, and base plus size has to stay below 4
    // GB.
    uint32_t    uBase;
    uint32_t    fFlags;
    // 1-based index of the object's first entry in the page map. Zero is accepted only together
    // with a cPageMap of zero.
    uint32_t    iPageMap;
    // Number of page-map entries, which may be fewer than the object's size needs; the pages
    // behind them are zero filled. More than the size needs is refused, as loading them would
    // write past the segment.
    uint32_t    cPageMap;
    uint32_t    uReserved;
} KLDRLXOBJ;
static_assert(sizeof(KLDRLXOBJ) == 24, "KLDRLXOBJ");

#define KLDRLX_OBJ_READ         UINT32_C(0x0001)
#define KLDRLX_OBJ_WRITE        UINT32_C(0x0002)
#define KLDRLX_OBJ_EXEC         UINT32_C(0x0004)
#define KLDRLX_OBJ_RSRC         UINT32_C(0x0008)
#define KLDRLX_OBJ_SHARED       UINT32_C(0x0020)
#define KLDRLX_OBJ_ALIAS16      UINT32_C(0x1000)
#define KLDRLX_OBJ_BIGDEF       UINT32_C(0x2000)
#define KLDRLX_OBJ_CONFORM      UINT32_C(0x4000)
#define KLDRLX_OBJ_IOPL         UINT32_C(0x8000)

/** Page-map entry. */
typedef struct KLDRLXPAGE
{
    // Position of the page's data in units of 1 << uPageShift bytes from offDataPages. With a
    // shift of 4, a value of 3 means 48 bytes behind offDataPages.
    uint32_t    offData;
    // Bytes stored in the file for this page: at most 4096 for a plain page, less than
    // KLDRLX_PACKED_MAX for a packed one.
    uint16_t    cbData;
    // Selects how kldrLXLoadBits fills the page: 0 is plain data, 1 iterated, 5 compressed, 2 and
    // 3 a page of zeros; other values are an error.
    uint16_t    uType;
} KLDRLXPAGE;
static_assert(sizeof(KLDRLXPAGE) == 8, "KLDRLXPAGE");

#define KLDRLX_PAGE_SIZE        4096u
/** Largest packed page and the scratch buffer it is unpacked from (with 4 zero bytes behind). */
#define KLDRLX_PACKED_MAX       4349u
// The packed sizes accepted are below KLDRLX_PACKED_MAX, so at most 4348 bytes are read and the 4
// zero bytes end exactly at 4352. Change the two values together.
#define KLDRLX_SCRATCH_SIZE     4352u

/** Module flags: internal fixups removed, library initialisation... (the bits the layout looks at). */
#define KLDRLX_MF_NO_INTFIXUPS  UINT32_C(0x00000010)
#define KLDRLX_MF_NO_EXTFIXUPS  UINT32_C(0x00000008)
#define KLDRLX_MF_TYPE_MASK     UINT32_C(0x00038000)


/** One bundle of the entry table: its offset in the table and its first ordinal. */
typedef struct KLDRLXBUNDLE
{
    uint32_t    off;
    // Bundles follow one another without gaps in their ordinals, and a bundle has at least one, so
    // this rises strictly along the array. The binary search in kldrLXQueryOrdinal depends on
    // that.
    uint32_t    uFirst;
} KLDRLXBUNDLE;
typedef KLDRLXBUNDLE *PKLDRLXBUNDLE;

/** An LX module's private data, at the start of the module's heap block. */
typedef struct KLDRMODLX
{
    // Points into the same heap block as this structure, so it is not freed on its own.
    PKLDRMOD        pMod;
    /** The current mapping (page memory; NULL when not mapped). */
    void           *pvMapping;
    // Sum of the segments' cbMapped; also the size of the bits that a caller of kldrModLXGetBits
    // has to provide room for.
    uint32_t        cbMapped;
    // File offset of the LX header; added to header-relative offsets whenever the file is read.
    uint32_t        offHdr;
    KLDRLXHDR       Hdr;
    /* The loader section (in the block, two zero bytes behind it) and its tables. */
    const uint8_t  *pbLoaderSection;
    // The last readable byte, not one past it: users add 1 to get their end pointer. The fixup
    // section's counterpart below is already one past.
    const uint8_t  *pbLoaderSectionLast;
    const KLDRLXOBJ *paObjs;
    // Not necessarily aligned, as it sits wherever the header put it; entries are therefore copied
    // out before use. NULL when the header has no page map.
    const KLDRLXPAGE *paPageMappings;
    const uint8_t  *pbResNameTab;
    const uint8_t  *pbEntryTab;
    /** The fixup section's place: offset from the header and size. */
    uint32_t        offFixupSect;
    uint32_t        cbFixupSect;
    /* The fixup section, read on first need. */
    uint8_t        *pbFixupSection;
    // One past the section's last byte, with the zero bytes that kldrLXLoadFixupSection allocates
    // behind it.
    const uint8_t  *pbFixupSectionLast;
    /* The entry-table bundles, indexed on first need (see kldrLXIndexBundles). */
    PKLDRLXBUNDLE   paBundles;
    uint32_t        cBundles;
    // What a look-up beyond the indexed bundles returns. It keeps a damaged table apart from a
    // missing symbol, while ordinals in front of the damage still resolve.
    int             rcBundlesEnd;
    /* Where each import-module name lies in the fixup section, indexed on first need (see kldrLXIndexImpMods). */
    uint32_t       *paoffImpMods;
    // May be less than Hdr.cImpMods when a name runs out of the fixup section; kldrModLXGetImport
    // checks against both counts.
    uint32_t        cImpModsIndexed;
} KLDRMODLX;
typedef KLDRMODLX *PKLDRMODLX;


/*
 * Helpers.
 */

static inline uint16_t kldrLXGet16(const uint8_t *pb)
{
    return (uint16_t)(pb[0] | (pb[1] << 8));
}

// Copies the four bytes instead of dereferencing a pointer, as the table entries and fixup records
// it reads have no alignment.
static inline uint32_t kldrLXGet32(const uint8_t *pb)
{
    uint32_t u;
    kHlpMemCopy(&u, pb, 4);
    return u;
}

// Turns the two special base values into the address of the first segment, whose RVA is 0, so that
// base plus RVA gives the address of any object. The map address is 0 while the module is not
// mapped.
static KLDRADDR kldrLXResolveBase(PKLDRMODLX pModLX, KLDRADDR BaseAddress)
{
    if (BaseAddress == KLDRMOD_BASEADDRESS_MAP)
        return pModLX->pMod->aSegments[0].MapAddress;
    if (BaseAddress == KLDRMOD_BASEADDRESS_LINK)
        return pModLX->pMod->aSegments[0].LinkAddress;
    return BaseAddress;
}

// Derives a segment's protection from its object flags. Private writable objects get a
// copy-on-write protection and shared ones a plain writable one: READ | WRITE gives
// KPROT_WRITECOPY, and with SHARED added KPROT_READWRITE.
static KPROT kldrLXObjProt(uint32_t fFlags)
{
    // An object with the resource bit but none of read, write and execute would fall to
    // KPROT_NOACCESS below, so it is made readable here.
    if ((fFlags & 0xf) == KLDRLX_OBJ_RSRC)
        return KPROT_READONLY;
    bool const fShared = (fFlags & KLDRLX_OBJ_SHARED) != 0;
    switch (fFlags & (KLDRLX_OBJ_READ | KLDRLX_OBJ_WRITE | KLDRLX_OBJ_EXEC))
    {
        case 0:                                                 return KPROT_NOACCESS;
        case KLDRLX_OBJ_READ:                                   return KPROT_READONLY;
        case KLDRLX_OBJ_WRITE:
        case KLDRLX_OBJ_WRITE | KLDRLX_OBJ_READ:                return fShared ? KPROT_READWRITE : KPROT_WRITECOPY;
        case KLDRLX_OBJ_EXEC:                                   return KPROT_EXECUTE;
        case KLDRLX_OBJ_EXEC | KLDRLX_OBJ_READ:                 return KPROT_EXECUTE_READ;
        default: /* WX, RWX */                                  return fShared ? KPROT_EXECUTE_READWRITE : KPROT_EXECUTE_WRITECOPY;
    }
}


/*
 * Create and destroy.
 */

static int kldrLXDoCreate(PKRDR pRdr, KFOFF offNewHdr, PKLDRMODLX *ppModLX)
{
    if (offNewHdr < 0)
        offNewHdr = 0;

    /* 1. The header. */
    KLDRLXHDR Hdr;
    int rc = kRdrRead(pRdr, &Hdr, sizeof(Hdr), offNewHdr);
    if (rc)
        return rc;
    if (Hdr.achMagic[0] != 'L' || Hdr.achMagic[1] != 'X')
        return KLDR_ERR_UNKNOWN_FORMAT;
    if (   Hdr.bByteOrder || Hdr.bWordOrder || Hdr.uLevel
        || Hdr.uCpu < 1 || Hdr.uCpu > 3
        || Hdr.cbPage != KLDRLX_PAGE_SIZE)
        return KLDR_ERR_LX_BAD_HEADER;

    /* 2. Sizes against the file. */
    KFOFF cbRdr = kRdrSize(pRdr);
    if (cbRdr < 0)
        cbRdr = 0;
    // The size is capped just below 4 GB, so offsets and sums that pass the checks against it fit
    // in 32 bits and the later casts to uint32_t lose nothing.
    uint64_t const cbFile = (uint64_t)cbRdr < UINT64_C(0xffffffef) ? (uint64_t)cbRdr : UINT64_C(0xffffffef);
    uint64_t const offHdr = (uint64_t)offNewHdr;
    if (offHdr + sizeof(Hdr) > cbFile)
        return KLDR_ERR_LX_BAD_HEADER;
    // Cannot wrap: the test above has shown that the header ends inside the file.
    uint64_t const cbBehindHdr = cbFile - offHdr - sizeof(Hdr);
    if (   Hdr.offIterMap > cbFile
        || Hdr.offDataPages > cbFile
        || Hdr.offNResTab > cbFile
        || (uint64_t)Hdr.offNResTab + Hdr.cbNResTab > cbFile
        || Hdr.cbLdrSect > cbBehindHdr
        || Hdr.cbFixupSect > cbBehindHdr
        || offHdr + Hdr.offObjTab + Hdr.cbLdrSect + Hdr.cbFixupSect > cbFile)
        return KLDR_ERR_LX_BAD_HEADER;

    /* 3. The loader section ends at the fixup page table when that does not lie in the fixup section. */
    if (Hdr.offObjTab < sizeof(Hdr))
        return KLDR_ERR_LX_BAD_LOADER_SECTION;
    // The two sections are expected back to back: the loader section from the object table on,
    // then the fixup section.
    uint64_t const offLdrEnd   = (uint64_t)Hdr.offObjTab + Hdr.cbLdrSect;
    uint64_t const offFixupEnd = offLdrEnd + Hdr.cbFixupSect;
    uint32_t       cbLdrSect   = Hdr.cbLdrSect;
    uint32_t       offFixup    = (uint32_t)offLdrEnd;
    uint32_t       cbFixup     = Hdr.cbFixupSect;
    // Example: object table at 0xC4 and a loader size of 0x200 put the end at 0x2C4; a fixup size
    // of 0x100 puts the second end at 0x3C4. A fixup page table at 0x280 lies before the fixup
    // section, so the loader section shrinks to 0x1BC bytes and the fixup section becomes 0x144
    // bytes from 0x280.
    if (Hdr.offFPageTab < offLdrEnd || Hdr.offFPageTab >= offFixupEnd)
    {
        /* Only a shorter loader section can be taken (the bytes behind it are the fixup section). */
        if (Hdr.offFPageTab < Hdr.offObjTab || Hdr.offFPageTab > offLdrEnd)
            return KLDR_ERR_LX_BAD_LOADER_SECTION;
        // The split moves but the outer end stays, so together the two sections still cover the
        // range that was checked against the file.
        cbLdrSect = Hdr.offFPageTab - Hdr.offObjTab;
        offFixup  = Hdr.offFPageTab;
        cbFixup   = (uint32_t)(offFixupEnd - Hdr.offFPageTab);
    }
    uint64_t const offLdrEnd2 = (uint64_t)Hdr.offObjTab + cbLdrSect;
    // An offset of 0 stands for an absent table. Tables passed with a size of 0 have a length
    // known only from walking them, so just their start is checked here and the walkers check the
    // rest. A start exactly at the end is accepted: the zero bytes behind the section then read as
    // an empty table.
    auto inLdr = [&](uint32_t off, uint64_t cb) { return !off || (off >= Hdr.offObjTab && off + cb <= offLdrEnd2); };
    if (   (uint64_t)Hdr.offObjTab + (uint64_t)Hdr.cObjs * sizeof(KLDRLXOBJ) > offLdrEnd2
        || !inLdr(Hdr.offObjMap, 0)
        || !inLdr(Hdr.offRsrcTab, (uint64_t)Hdr.cRsrcs * 14)
        || !inLdr(Hdr.offResTab, 0)
        || !inLdr(Hdr.offEntTab, 0)
        || !inLdr(Hdr.offDirTab, 0))
        return KLDR_ERR_LX_BAD_LOADER_SECTION;

    /* 4. Fixup-section tables (the import-module table with its count taken as bytes). */
    auto inFixup = [&](uint32_t off, uint64_t cb)
    { return !off || (off >= offFixup && (uint64_t)off + cb <= (uint64_t)offFixup + cbFixup); };
    // The names in these tables are checked in full on use, through kldrLXFixupPtr, since the
    // section has not been read yet.
    if (!inFixup(Hdr.offFRecTab, 0) || !inFixup(Hdr.offImpMod, Hdr.cImpMods) || !inFixup(Hdr.offImpProc, 0))
        return KLDR_ERR_LX_BAD_FIXUP_SECTION;

    /* 5. The block: private data, module with one segment per object, file name, loader section. */
    const char  *pszFilename = kRdrName(pRdr);
    if (!pszFilename)
        pszFilename = "";
    size_t const cchFilename = kHlpStrLen(pszFilename);
    // One block holds everything with the module's lifetime, so freeing pModLX releases the module
    // record, segments, names and loader section together. The parts are placed at multiples of 16
    // from its start, apart from the file name, which needs no alignment.
    size_t const offMod   = (sizeof(KLDRMODLX) + 15) & ~(size_t)15;
    size_t const offName  = offMod + sizeof(KLDRMOD) + (size_t)Hdr.cObjs * sizeof(KLDRSEG);
    size_t const offLdr   = (offName + cchFilename + 1 + 15) & ~(size_t)15;
    // Zeroed memory matters: pvMapping, pbFixupSection, paBundles and paoffImpMods start out NULL,
    // which is how the other functions tell "not mapped" and "not read yet". The 2 extra bytes are
    // the terminators written below.
    uint8_t *pbBlock = (uint8_t *)kHlpAllocZ(offLdr + cbLdrSect + 2);
    if (!pbBlock)
        return KERR_NO_MEMORY;
    PKLDRMODLX pModLX = (PKLDRMODLX)pbBlock;
    PKLDRMOD   pMod   = (PKLDRMOD)(pbBlock + offMod);
    pModLX->pMod         = pMod;
    pModLX->offHdr       = (uint32_t)offHdr;
    pModLX->Hdr          = Hdr;
    pModLX->offFixupSect = offFixup;
    pModLX->cbFixupSect  = cbFixup;
    uint8_t *pbLdr = pbBlock + offLdr;
    // Reading starts at the object table, so pbLdr corresponds to header offset offObjTab; the
    // table pointers below subtract it for that reason.
    rc = kRdrRead(pRdr, pbLdr, cbLdrSect, (KFOFF)(offHdr + Hdr.offObjTab));
    if (rc)
    {
        kHlpFree(pbBlock);
        return rc;
    }
    // Tables that run up to the section's end without a terminator stop at these bytes.
    pbLdr[cbLdrSect] = 0;
    pbLdr[cbLdrSect + 1] = 0;
    pModLX->pbLoaderSection     = pbLdr;
    pModLX->pbLoaderSectionLast = pbLdr + cbLdrSect + 1; /* the two zero bytes included: tables end on them */
    pModLX->paObjs         = (const KLDRLXOBJ *)pbLdr;
    pModLX->paPageMappings = Hdr.offObjMap ? (const KLDRLXPAGE *)(pbLdr + (Hdr.offObjMap - Hdr.offObjTab)) : NULL;
    pModLX->pbResNameTab   = Hdr.offResTab ? pbLdr + (Hdr.offResTab - Hdr.offObjTab) : NULL;
    pModLX->pbEntryTab     = Hdr.offEntTab ? pbLdr + (Hdr.offEntTab - Hdr.offObjTab) : NULL;

    /* 6. The module name: the resident name with ordinal 0. */
    rc = KLDR_ERR_LX_NO_SONAME;
    const uint8_t *pbName = NULL;
    if (pModLX->pbResNameTab)
    {
        const uint8_t *pb = pModLX->pbResNameTab;
        const uint8_t *pbEnd = pbLdr + cbLdrSect + 2;
        while (pb < pbEnd && *pb)
        {
            size_t const cch = *pb;
            // An entry is a length byte, the name and a 16-bit ordinal. One that would leave the
            // section ends the search as if the table had ended there.
            if ((size_t)(pbEnd - pb) < 1 + cch + 2)
                break;
            if (kldrLXGet16(pb + 1 + cch) == 0)
            {
                pbName = pb;
                break;
            }
            pb += 1 + cch + 2;
        }
    }
    // The name is used in place as a C string. Its terminator is the low byte of its own ordinal,
    // which is 0 here; the length test therefore fails only when the name has a zero byte inside
    // it.
    if (pbName)
        rc = kHlpStrNLen((const char *)pbName + 1, *pbName + 1) == *pbName ? 0 : KLDR_ERR_LX_BAD_SONAME;
    if (rc)
    {
        kHlpFree(pbBlock);
        return rc;
    }

    /* 7. Objects. */
    uint64_t const cbLdrPages = Hdr.offObjMap ? offLdrEnd2 - Hdr.offObjMap : 0;
    for (uint32_t i = 0; i < Hdr.cObjs && !rc; i++)
    {
        KLDRLXOBJ Obj;
        kHlpMemCopy(&Obj, &pbLdr[i * sizeof(KLDRLXOBJ)], sizeof(Obj));
        // The 32-bit sum is meant to wrap: it is not above the base for a size of 0 and for an
        // object reaching 4 GB. The page limit is the size rounded up, so 0x1801 bytes allow 2
        // pages.
        if (   (Obj.uBase & (KLDRLX_PAGE_SIZE - 1))
            || (uint32_t)(Obj.uBase + Obj.cbVirtual) <= Obj.uBase
            || Obj.cPageMap > (Obj.cbVirtual + (uint64_t)KLDRLX_PAGE_SIZE - 1) / KLDRLX_PAGE_SIZE)
            rc = KLDR_ERR_LX_BAD_OBJECT_TABLE;
        else if (   Obj.cPageMap
                 && (   !Hdr.offObjMap
                     || Obj.iPageMap == 0
                     || ((uint64_t)Obj.iPageMap - 1 + Obj.cPageMap) * sizeof(KLDRLXPAGE) > cbLdrPages))
            rc = KLDR_ERR_LX_BAD_OBJECT_TABLE;
        else if (i > 0 && !(Obj.fFlags & KLDRLX_OBJ_RSRC))
        {
            KLDRLXOBJ Prev;
            kHlpMemCopy(&Prev, &pbLdr[(i - 1) * sizeof(KLDRLXOBJ)], sizeof(Prev));
            // Objects have to ascend without overlap. This keeps the distance to the next object,
            // used below as the mapped size, at least as large as the object itself. Resource
            // objects are exempt here and are not spanned below either.
            if (Obj.uBase < (uint64_t)Prev.uBase + Prev.cbVirtual)
                rc = KLDR_ERR_LX_BAD_OBJECT_TABLE;
        }
    }
    if (rc)
    {
        kHlpFree(pbBlock);
        return rc;
    }

    /* 8. The module record and its segments. */
    pMod->u32Magic  = 0;
    pMod->enmFmt    = KLDRFMT_LX;
    pMod->enmEndian = KLDRENDIAN_LITTLE;
    pMod->fFlags    = 0;
    if (Hdr.uCpu == 1)
    {
        pMod->enmArch = KCPUARCH_X86_16;
        pMod->enmCpu  = KCPU_I80286;
    }
    else
    {
        pMod->enmArch = KCPUARCH_X86_32;
        pMod->enmCpu  = Hdr.uCpu == 2 ? KCPU_I386 : KCPU_I486;
    }
    // The fixed types make kldrModLXMap ask for the link address. For the type value 0 the missing
    // internal fixups decide this, for the three library values the missing external ones.
    switch (Hdr.fModFlags & KLDRLX_MF_TYPE_MASK)
    {
        case 0:
            pMod->enmType = Hdr.fModFlags & KLDRLX_MF_NO_INTFIXUPS ? KLDRTYPE_EXECUTABLE_FIXED : KLDRTYPE_EXECUTABLE_RELOCATABLE;
            break;
        case 0x8000: case 0x10000: case 0x18000:
            pMod->enmType = Hdr.fModFlags & KLDRLX_MF_NO_EXTFIXUPS ? KLDRTYPE_SHARED_LIBRARY_FIXED
                                                                   : KLDRTYPE_SHARED_LIBRARY_RELOCATABLE;
            break;
        case 0x20000: case 0x28000:
            pMod->enmType = KLDRTYPE_SHARED_LIBRARY_RELOCATABLE;
            break;
        default:
            pMod->enmType = KLDRTYPE_INVALID;
            break;
    }
    kLdrModInitNames(pMod, (char *)pbBlock + offName, pszFilename, cchFilename);
    // Points into the loader section inside the block, so it lives as long as the module.
    pMod->pszName   = (const char *)pbName + 1;
    pMod->cchName   = *pbName;
    pMod->cSegments = Hdr.cObjs;
    pMod->pOps      = NULL;
    pMod->pRdr      = pRdr;
    pMod->pvData    = pModLX;

    // With fixups removed, the distances between objects have to stay as linked. Segments then
    // reach up to the next object instead of ending at their last page.
    bool const fSpan = (Hdr.fModFlags & (KLDRLX_MF_NO_INTFIXUPS | KLDRLX_MF_NO_EXTFIXUPS)) != 0;
    uint64_t   uRva  = 0;
    for (uint32_t i = 0; i < Hdr.cObjs; i++)
    {
        KLDRLXOBJ Obj;
        kHlpMemCopy(&Obj, &pbLdr[i * sizeof(KLDRLXOBJ)], sizeof(Obj));
        PKLDRSEG pSeg = &pMod->aSegments[i];
        pSeg->pvUser      = NULL;
        pSeg->pchName     = "";
        pSeg->cchName     = 0;
        pSeg->SelFlat     = 0;
        pSeg->Sel16bit    = 0;
        // One value is kept although several flags may be set; the order of the tests gives IOPL
        // precedence over CONFORM, ALIAS16 and BIGDEF.
        pSeg->fFlags      = Obj.fFlags & KLDRLX_OBJ_IOPL   ? 8
                          : Obj.fFlags & KLDRLX_OBJ_CONFORM ? 4
                          : Obj.fFlags & KLDRLX_OBJ_ALIAS16 ? 2
                          : Obj.fFlags & KLDRLX_OBJ_BIGDEF  ? 1 : 0;
        pSeg->enmProt     = kldrLXObjProt(Obj.fFlags);
        pSeg->cb          = Obj.cbVirtual;
        pSeg->Alignment   = KLDRLX_PAGE_SIZE;
        pSeg->LinkAddress = Obj.uBase;
        // A segment has no single range in the file: its pages are placed one by one through the
        // page map.
        pSeg->offFile     = -1;
        pSeg->cbFile      = -1;
        pSeg->RVA         = uRva;
        pSeg->cbMapped    = ((uint64_t)Obj.cbVirtual + KLDRLX_PAGE_SIZE - 1) & ~(uint64_t)(KLDRLX_PAGE_SIZE - 1);
        // Example: objects at 0x10000, 0x1234 bytes long, and at 0x20000. Packed, the first maps
        // 0x2000 bytes; spanned, it maps 0x10000, so the second object's RVA equals its distance
        // at link time. The last object and those next to a resource object keep the packed size.
        if (fSpan && i + 1 < Hdr.cObjs && !(Obj.fFlags & KLDRLX_OBJ_RSRC))
        {
            KLDRLXOBJ Next;
            kHlpMemCopy(&Next, &pbLdr[(i + 1) * sizeof(KLDRLXOBJ)], sizeof(Next));
            if (!(Next.fFlags & KLDRLX_OBJ_RSRC))
                pSeg->cbMapped = (uint64_t)Next.uBase - Obj.uBase;
        }
        pSeg->MapAddress  = 0;
        uRva += pSeg->cbMapped;
    }
    // RVAs and cbMapped are used as 32-bit values, so a layout beyond that is refused. The
    // segments are filled in by now, but nobody has seen them yet.
    if (uRva > UINT32_MAX)
    {
        kHlpFree(pbBlock);
        return KLDR_ERR_LX_BAD_OBJECT_TABLE;
    }
    pModLX->cbMapped = (uint32_t)uRva;
    *ppModLX = pModLX;
    return 0;
}

// On success the module holds pRdr and kldrModLXDestroy closes it; when creation fails here, the
// reader is not closed by this code.
static int kldrModLXCreate(PCKLDRMODOPS pOps, PKRDR pRdr, uint32_t fFlags, KCPUARCH enmCpuArch, KFOFF offNewHdr,
                           PPKLDRMOD ppMod)
{
    (void)fFlags;
    PKLDRMODLX pModLX = NULL;
    int rc = kldrLXDoCreate(pRdr, offNewHdr, &pModLX);
    if (rc)
        return rc;
    rc = kLdrModFinishCreate(pOps, enmCpuArch, pModLX->pMod, ppMod);
    // pModLX is the start of the block, so this also frees pMod, which lies inside it.
    if (rc)
        kHlpFree(pModLX);
    return rc;
}

// Returns the result of closing the reader; the memory is released whatever that result is.
static int kldrModLXDestroy(PKLDRMOD pMod)
{
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    /* A mapping still held is page memory of this module: released with it. */
    if (pModLX->pvMapping)
    {
        kHlpPageFree(pModLX->pvMapping, pModLX->cbMapped);
        pModLX->pvMapping = NULL;
    }
    // The reader has to go before the block, because pMod, which holds the pointer to it, is part
    // of that block.
    int rc = kRdrDestroy(pMod->pRdr);
    pMod->pRdr = NULL;
    kHlpFree(pModLX->pbFixupSection);
    pModLX->pbFixupSection = NULL;
    kHlpFree(pModLX->paBundles);
    pModLX->paBundles = NULL;
    kHlpFree(pModLX->paoffImpMods);
    pModLX->paoffImpMods = NULL;
    pMod->u32Magic = 0;
    pMod->pOps     = NULL;
    // Frees pMod too, so nothing may touch the module after this line.
    kHlpFree(pModLX);
    return rc;
}

/** Reads the fixup section on first need. */
static int kldrLXLoadFixupSection(PKLDRMODLX pModLX)
{
    if (pModLX->pbFixupSection)
        return 0;
    /* A few zero bytes behind it keep the tables' last entries terminated. */
    uint8_t *pb = (uint8_t *)kHlpAllocZ((size_t)pModLX->cbFixupSect + 8);
    if (!pb)
        return KERR_NO_MEMORY;
    int rc = kRdrRead(pModLX->pMod->pRdr, pb, pModLX->cbFixupSect, (KFOFF)pModLX->offHdr + pModLX->offFixupSect);
    if (rc)
    {
        kHlpFree(pb);
        return rc;
    }
    pModLX->pbFixupSection     = pb;
    pModLX->pbFixupSectionLast = pb + pModLX->cbFixupSect; /* one past the last byte of the section */
    return 0;
}

/** cb bytes at offset off (from the header) inside the fixup section; NULL when not. */
static const uint8_t *kldrLXFixupPtr(PKLDRMODLX pModLX, uint64_t off, uint64_t cb)
{
    if (off < pModLX->offFixupSect)
        return NULL;
    uint64_t const offRel = off - pModLX->offFixupSect;
    if (offRel > pModLX->cbFixupSect || cb > pModLX->cbFixupSect - offRel)
        return NULL;
    return pModLX->pbFixupSection + offRel;
}


/*
 * Entry table and names.
 */

/** The ordinal of a resident name; 0 when not found. */
static uint32_t kldrLXNameToOrdinal(PKLDRMODLX pModLX, const char *pchName, size_t cchName)
{
    // A stored name's length is one byte, so a longer name cannot match.
    if (!pModLX->pbResNameTab || cchName > 255)
        return 0;
    const uint8_t *pb    = pModLX->pbResNameTab;
    // The end includes the two zero bytes, so a table filling the whole section still ends on a
    // zero length.
    const uint8_t *pbEnd = pModLX->pbLoaderSectionLast + 1;
    while (pb < pbEnd && *pb)
    {
        size_t const cch = *pb;
        if ((size_t)(pbEnd - pb) < 1 + cch + 2)
            break;
        uint16_t const uOrd = kldrLXGet16(pb + 1 + cch);
        if (cch == cchName && uOrd != 0 && kHlpMemComp(pb + 1, pchName, cch) == 0)
            return uOrd;
        pb += 1 + cch + 2;
    }
    return 0;
}

static inline unsigned kldrLXEntrySize(uint8_t bType)
{
    // Bytes per entry, indexed by bundle type: a flag byte, then a 16-bit offset (1), a 16-bit
    // offset and two more bytes (2), a 32-bit offset (3), or a module number and a 32-bit value
    // (4). Type 0 stores no entries.
    static const uint8_t s_acb[5] = { 0, 3, 5, 5, 7 };
    return bType <= 4 ? s_acb[bType] : 0;
}

/** Parses a "#123" / "#0x1f" forwarder ordinal; 0 when malformed. */
static uint32_t kldrLXParseOrdinal(const char *pch, size_t cch)
{
    unsigned uBase = 10;
    if (cch >= 2 && pch[0] == '0' && (pch[1] == 'x' || pch[1] == 'X'))
    {
        uBase = 16;
        pch += 2;
        cch -= 2;
    }
    uint32_t u = 0;
    for (size_t i = 0; i < cch; i++)
    {
        char const ch = pch[i];
        unsigned uDigit;
        if (ch >= '0' && ch <= '9')
            uDigit = (unsigned)(ch - '0');
        else if (ch >= 'a' && ch <= 'z')
            uDigit = (unsigned)(ch - 'a') + 10;
        else if (ch >= 'A' && ch <= 'Z')
            uDigit = (unsigned)(ch - 'A') + 10;
        else
            return 0;
        // Letters are first read as digits from 10 up; this test then drops those outside the
        // base: 'a' in a decimal number, 'g' in a hexadecimal one.
        if (uDigit >= uBase)
            return 0;
        u = u * uBase + uDigit;
    }
    return u;
}

// Resolves a type 4 entry by handing the target module and symbol to the caller's callback. Flag
// bit 0 tells whether the 32-bit value is an ordinal or an offset into the import-procedure names.
static int kldrLXDoForwarder(PKLDRMODLX pModLX, const uint8_t *pbEntry, PFNKLDRMODGETIMPORT pfnGetForwarder,
                             void *pvUser, PKLDRADDR puValue, uint32_t *pfKind)
{
    if (!pfnGetForwarder)
        return KLDR_ERR_FORWARDER_SYMBOL;
    uint16_t const iModule = kldrLXGet16(pbEntry + 1);
    uint32_t const uValue  = kldrLXGet32(pbEntry + 3);
    // Module numbers in the file are 1-based, with 0 invalid; the callback gets them 0-based.
    if (iModule == 0 || iModule > pModLX->Hdr.cImpMods)
        return KLDR_ERR_LX_BAD_FORWARDER;
    // UINT32_MAX tells the callback to look up by name, the same convention kldrModLXQuerySymbol
    // follows for its own iSymbol.
    uint32_t    iSymbol = UINT32_MAX;
    const char *pchName = NULL;
    size_t      cchName = 0;
    if (pbEntry[0] & 1)
        iSymbol = uValue;
    else
    {
        int rc = kldrLXLoadFixupSection(pModLX);
        if (rc)
            return rc;
        const uint8_t *pbName = kldrLXFixupPtr(pModLX, (uint64_t)pModLX->Hdr.offImpProc + uValue, 1);
        // The length byte is checked before it is read, then the whole name. The name is passed on
        // with its length, as nothing guarantees a zero behind it.
        if (!pbName || !*pbName || !kldrLXFixupPtr(pModLX, (uint64_t)pModLX->Hdr.offImpProc + uValue, 1 + *pbName))
            return KLDR_ERR_LX_BAD_FORWARDER;
        pchName = (const char *)pbName + 1;
        cchName = *pbName;
        // A name such as "#12" is an ordinal in text form and is passed to the callback as number
        // 12 without a name.
        if (pchName[0] == '#')
        {
            iSymbol = kldrLXParseOrdinal(pchName + 1, cchName - 1);
            if (!iSymbol)
                return KLDR_ERR_LX_BAD_FORWARDER;
            pchName = NULL;
            cchName = 0;
        }
    }
    uint32_t fKind = 0;
    int rc = pfnGetForwarder(pModLX->pMod, iModule - 1, iSymbol, pchName, cchName, NULL, puValue, &fKind, pvUser);
    // The kind reported by the target is kept and marked as forwarded; on failure *pfKind stays as
    // it was.
    if (!rc)
        *pfKind = fKind | KLDRSYMKIND_FORWARDER;
    return rc;
}

/** Value and kind of a non-forwarder entry of a bundle (type 1 to 3). */
static void kldrLXEntryValue(PKLDRMODLX pModLX, uint8_t bType, uint16_t iObj, const uint8_t *pbEntry, KLDRADDR uBase,
                             PKLDRADDR puValue, uint32_t *pfKind)
{
    KLDRADDR const uObjBase = uBase + pModLX->pMod->aSegments[iObj - 1].RVA;
    if (bType == 3)
    {
        *puValue = uObjBase + kldrLXGet32(pbEntry + 1);
        *pfKind  = KLDRSYMKIND_32BIT;
    }
    else
    {
        *puValue = uObjBase + kldrLXGet16(pbEntry + 1);
        *pfKind  = bType == 2 ? KLDRSYMKIND_16BIT | KLDRSYMKIND_CODE : KLDRSYMKIND_16BIT;
    }
}

/**
 * Indexes the bundles of the entry table on first need: the valid bundles in
 * table order with their first ordinals, and what a look-up past the last of
 * them answers (the end of the table: not found; a bad bundle: a bad entry
 * table).  Looking an ordinal up is then a binary search; walking the table
 * for each look-up would cost fixups x bundles steps on an image whose
 * fixups name the entries at the end of a long table.
 */
static int kldrLXIndexBundles(PKLDRMODLX pModLX)
{
    if (pModLX->paBundles)
        return 0;
    const uint8_t * const pbTab = pModLX->pbEntryTab;
    const uint8_t * const pbEnd = pModLX->pbLoaderSectionLast + 1;
    /* Every bundle takes two bytes at least. */
    PKLDRLXBUNDLE paBundles = (PKLDRLXBUNDLE)kHlpAlloc(((size_t)(pbEnd - pbTab) / 2 + 1) * sizeof(KLDRLXBUNDLE));
    if (!paBundles)
        return KERR_NO_MEMORY;
    uint32_t       cBundles = 0;
    // Holds if the walk ends at the terminator, the section's end or the 32-bit limit; the two
    // error exits below replace it.
    int            rcEnd    = KLDR_ERR_SYMBOL_NOT_FOUND;
    const uint8_t *pb       = pbTab;
    uint64_t       uFirst   = 1;
    /* No ordinal lies beyond 32 bits: a table that counts past them ends there. */
    while (pb < pbEnd && *pb && uFirst <= UINT32_MAX)
    {
        uint8_t const cEntries = pb[0];
        // The type byte is read only after the first test has shown that it exists.
        if (pbEnd - pb < 2 || pb[1] > 4)
        {
            rcEnd = KLDR_ERR_LX_BAD_ENTRY_TABLE;
            break;
        }
        // An unused bundle (type 0) is just count and type. The others add a 16-bit object number
        // and their entries: 3 entries of type 1 take 4 + 3 * 3 = 13 bytes.
        size_t const cbBundle = pb[1] == 0 ? 2 : 4 + (size_t)cEntries * kldrLXEntrySize(pb[1]);
        if ((size_t)(pbEnd - pb) < cbBundle)
        {
            rcEnd = KLDR_ERR_LX_BAD_ENTRY_TABLE;
            break;
        }
        paBundles[cBundles].off    = (uint32_t)(pb - pbTab);
        paBundles[cBundles].uFirst = (uint32_t)uFirst;
        cBundles++;
        uFirst += cEntries;
        pb += cbBundle;
    }
    // Stored even when the table turned out bad, so the bundles in front of the damage stay usable
    // and the walk is not repeated.
    pModLX->paBundles    = paBundles;
    pModLX->cBundles     = cBundles;
    pModLX->rcBundlesEnd = rcEnd;
    return 0;
}

/** Looks an ordinal up in the entry table. */
static int kldrLXQueryOrdinal(PKLDRMODLX pModLX, uint32_t uOrdinal, KLDRADDR uBase, PFNKLDRMODGETIMPORT pfnGetForwarder,
                              void *pvUser, PKLDRADDR puValue, uint32_t *pfKind)
{
    if (!pModLX->pbEntryTab)
        return KLDR_ERR_SYMBOL_NOT_FOUND;
    int rc = kldrLXIndexBundles(pModLX);
    if (rc)
        return rc;

    /* The last bundle starting at or before the ordinal. */
    uint32_t iLow = 0, iHigh = pModLX->cBundles;
    // Ends with iLow as the number of bundles that start at or before the ordinal. With first
    // ordinals 1, 4 and 9, ordinal 6 gives iLow = 2, and bundle iLow - 1 = 1, starting at 4, is
    // the one wanted.
    while (iLow < iHigh)
    {
        uint32_t const iMid = iLow + (iHigh - iLow) / 2;
        if (pModLX->paBundles[iMid].uFirst <= uOrdinal)
            iLow = iMid + 1;
        else
            iHigh = iMid;
    }
    if (iLow == 0)      /* ordinal 0, or a table whose first bundle is already bad */
        return uOrdinal == 0 ? KLDR_ERR_SYMBOL_NOT_FOUND : pModLX->rcBundlesEnd;
    const uint8_t * const pb     = pModLX->pbEntryTab + pModLX->paBundles[iLow - 1].off;
    uint32_t const        uFirst = pModLX->paBundles[iLow - 1].uFirst;
    uint8_t const      cEntries  = pb[0];
    uint8_t const         bType  = pb[1];
    // Reached only for the last bundle: a bundle in front of it ends right where the next one
    // starts, so the search would have picked that one.
    if ((uint64_t)uOrdinal >= (uint64_t)uFirst + cEntries)
        return pModLX->rcBundlesEnd;    /* past the last bundle */

    if (bType == 0)
        return KLDR_ERR_SYMBOL_NOT_FOUND;
    uint16_t const iObj = kldrLXGet16(pb + 2);
    // Type 4 entries name a module of their own and do not use the bundle's object number.
    if (bType != 4 && (iObj == 0 || iObj > pModLX->Hdr.cObjs))
        return KLDR_ERR_LX_BAD_ENTRY_TABLE;
    const uint8_t *pbEntry = pb + 4 + (size_t)(uOrdinal - uFirst) * kldrLXEntrySize(bType);
    if (bType == 4)
        return kldrLXDoForwarder(pModLX, pbEntry, pfnGetForwarder, pvUser, puValue, pfKind);
    kldrLXEntryValue(pModLX, bType, iObj, pbEntry, uBase, puValue, pfKind);
    return 0;
}

// Looks up by ordinal, or by name when iSymbol is UINT32_MAX. puValue and pfKind may be NULL and
// are written only on success. Without pfnGetForwarder a forwarded symbol gives
// KLDR_ERR_FORWARDER_SYMBOL.
static int kldrModLXQuerySymbol(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t iSymbol,
                                const char *pchSymbol, size_t cchSymbol, const char *pszVersion,
                                PFNKLDRMODGETIMPORT pfnGetForwarder, void *pvUser, PKLDRADDR puValue,
                                uint32_t *pfKind)
{
    (void)pvBits; (void)pszVersion;
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    if (!pModLX->pbEntryTab)
        return KLDR_ERR_SYMBOL_NOT_FOUND;
    if (iSymbol == UINT32_MAX)
    {
        iSymbol = kldrLXNameToOrdinal(pModLX, pchSymbol, cchSymbol);
        if (!iSymbol)
            return KLDR_ERR_SYMBOL_NOT_FOUND;
    }
    // Local copies let the look-up write its results freely while the caller's pointers may be
    // NULL.
    KLDRADDR uValue = 0;
    uint32_t fKind  = 0;
    int rc = kldrLXQueryOrdinal(pModLX, iSymbol, kldrLXResolveBase(pModLX, BaseAddress), pfnGetForwarder, pvUser,
                                &uValue, &fKind);
    if (rc)
        return rc;
    if (puValue)
        *puValue = uValue;
    if (pfKind)
        *pfKind = fKind;
    return 0;
}

/**
 * The resident names grouped by ordinal, in table order within a group: the
 * names of ordinal o start at the offsets (from the table's start)
 * paoffNames[paiStart[o]] to paoffNames[paiStart[o + 1] - 1], for the
 * ordinals below cGroups (no other ordinal has a name).  With it the
 * enumeration finds an entry's names at once; walking the name table for
 * each entry would cost entries x names steps.
 */
typedef struct KLDRLXNAMEIDX
{
    uint32_t    cGroups;
    uint32_t   *paiStart;       /**< cGroups + 1 entries */
    uint32_t   *paoffNames;
} KLDRLXNAMEIDX;

/** Whether pb is a resident name that lies wholly before pbEnd. */
static inline bool kldrLXIsResName(const uint8_t *pb, const uint8_t *pbEnd)
{
    return pb < pbEnd && *pb && (size_t)(pbEnd - pb) >= 1u + *pb + 2;
}

// Builds the index with a counting sort: one pass sizes the arrays and three more steps fill them.
// With no name table or no names, cGroups stays 0 and the entries are then reported without names.
static int kldrLXNameIdxInit(PKLDRMODLX pModLX, KLDRLXNAMEIDX *pIdx)
{
    // Set before any return, because kldrModLXEnumSymbols releases both arrays whatever the
    // result.
    pIdx->cGroups    = 0;
    pIdx->paiStart   = NULL;
    pIdx->paoffNames = NULL;
    const uint8_t * const pbTab = pModLX->pbResNameTab;
    const uint8_t * const pbEnd = pModLX->pbLoaderSectionLast + 1;
    if (!pbTab)
        return 0;
    uint32_t cNames = 0, cGroups = 0;
    for (const uint8_t *pb = pbTab; kldrLXIsResName(pb, pbEnd); pb += 1 + *pb + 2)
    {
        uint32_t const uOrd = kldrLXGet16(pb + 1 + *pb);
        if (uOrd >= cGroups)
            cGroups = uOrd + 1;
        cNames++;
    }
    if (!cNames)
        return 0;
    // One element more than there are groups, so the end of the last group can be read as the
    // start of a group behind it.
    uint32_t *paiStart   = (uint32_t *)kHlpAllocZ(((size_t)cGroups + 1) * sizeof(uint32_t));
    uint32_t *paoffNames = (uint32_t *)kHlpAlloc((size_t)cNames * sizeof(uint32_t));
    if (!paiStart || !paoffNames)
    {
        kHlpFree(paiStart);
        kHlpFree(paoffNames);
        return KERR_NO_MEMORY;
    }
    /* Count per ordinal, make the counts group starts, place the names (advancing each start to the
       next group's), then move the starts back by one group. */
    for (const uint8_t *pb = pbTab; kldrLXIsResName(pb, pbEnd); pb += 1 + *pb + 2)
        paiStart[kldrLXGet16(pb + 1 + *pb) + 1]++;
    for (uint32_t i = 1; i <= cGroups; i++)
        paiStart[i] += paiStart[i - 1];
    for (const uint8_t *pb = pbTab; kldrLXIsResName(pb, pbEnd); pb += 1 + *pb + 2)
        paoffNames[paiStart[kldrLXGet16(pb + 1 + *pb)]++] = (uint32_t)(pb - pbTab);
    // Runs downwards so that a start is copied before it is overwritten. The element at cGroups
    // was not advanced while placing and keeps the total.
    for (uint32_t i = cGroups - 1; i > 0; i--)
        paiStart[i] = paiStart[i - 1];
    paiStart[0] = 0;
    pIdx->cGroups    = cGroups;
    pIdx->paiStart   = paiStart;
    pIdx->paoffNames = paoffNames;
    return 0;
}

/** Walks the entry table and reports each entry under each of its resident names, or once without a name. */
static int kldrLXEnumEntries(PKLDRMODLX pModLX, KLDRLXNAMEIDX const *pIdx, KLDRADDR uBase, PFNKLDRMODENUMSYMS pfnCallback,
                             void *pvUser)
{
    PKLDRMOD const pMod  = pModLX->pMod;
    const uint8_t *pb    = pModLX->pbEntryTab;
    const uint8_t *pbEnd = pModLX->pbLoaderSectionLast + 1;
    uint32_t       uOrdinal = 1;
    while (pb < pbEnd && *pb)
    {
        uint8_t const cEntries = pb[0];
        if (pbEnd - pb < 2)
            return KLDR_ERR_LX_BAD_ENTRY_TABLE;
        uint8_t const bType = pb[1];
        if (bType == 0)
        {
            // Unused ordinals are not reported but still count; without this the ordinals behind
            // them would be off.
            uOrdinal += cEntries;
            pb += 2;
            continue;
        }
        if (bType > 4)
            return KLDR_ERR_LX_BAD_ENTRY_TABLE;
        size_t const cbEntry = kldrLXEntrySize(bType);
        if ((size_t)(pbEnd - pb) < 4 + (size_t)cEntries * cbEntry)
            return KLDR_ERR_LX_BAD_ENTRY_TABLE;
        uint16_t const iObj = kldrLXGet16(pb + 2);
        if (bType != 4 && (iObj == 0 || iObj > pModLX->Hdr.cObjs))
            return KLDR_ERR_LX_BAD_ENTRY_TABLE;
        for (uint32_t i = 0; i < cEntries; i++, uOrdinal++)
        {
            const uint8_t *pbEntry = pb + 4 + i * cbEntry;
            KLDRADDR uValue = 0;
            // A forwarder is reported with value 0 and just the forwarder kind. It is not resolved
            // here, as enumeration has no callback to ask for it.
            uint32_t fKind  = KLDRSYMKIND_FORWARDER;
            if (bType != 4)
                kldrLXEntryValue(pModLX, bType, iObj, pbEntry, uBase, &uValue, &fKind);

            /* Every resident name of this ordinal, or the entry once without a name. */
            bool fNamed = false;
            // Ordinals at or above cGroups have no name, and testing for that also keeps uOrdinal
            // + 1 inside paiStart.
            if (uOrdinal < pIdx->cGroups)
                for (uint32_t j = pIdx->paiStart[uOrdinal]; j < pIdx->paiStart[uOrdinal + 1]; j++)
                {
                    const uint8_t *pbName = pModLX->pbResNameTab + pIdx->paoffNames[j];
                    fNamed = true;
                    int rc = pfnCallback(pMod, uOrdinal, (const char *)pbName + 1, *pbName, NULL, uValue, fKind, pvUser);
                    if (rc)
                        return rc;
                }
            if (!fNamed)
            {
                int rc = pfnCallback(pMod, uOrdinal, NULL, 0, NULL, uValue, fKind, pvUser);
                if (rc)
                    return rc;
            }
        }
        pb += 4 + (size_t)cEntries * cbEntry;
    }
    return 0;
}

static int kldrModLXEnumSymbols(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, uint32_t fFlags,
                                PFNKLDRMODENUMSYMS pfnCallback, void *pvUser)
{
    (void)pvBits; (void)fFlags;
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    // A module without an entry table has no symbols, which is a success here, whereas
    // kldrModLXQuerySymbol reports an error.
    if (!pModLX->pbEntryTab)
        return 0;
    KLDRLXNAMEIDX Idx;
    int rc = kldrLXNameIdxInit(pModLX, &Idx);
    if (!rc)
        rc = kldrLXEnumEntries(pModLX, &Idx, kldrLXResolveBase(pModLX, BaseAddress), pfnCallback, pvUser);
    kHlpFree(Idx.paiStart);
    kHlpFree(Idx.paoffNames);
    return rc;
}

/**
 * Indexes the import-module names on first need (the fixup section is
 * loaded): where each lies in the fixup section, up to the first that runs
 * out of it.  Walking the names up to the wanted one on each query would cost
 * fixups x modules steps when a module's name is asked for each fixup.
 */
static int kldrLXIndexImpMods(PKLDRMODLX pModLX)
{
    if (pModLX->paoffImpMods)
        return 0;
    /* Each name takes a byte at least: no more of them fit the fixup section. */
    uint32_t const cImpMods = pModLX->Hdr.cImpMods < pModLX->cbFixupSect ? pModLX->Hdr.cImpMods : pModLX->cbFixupSect;
    uint32_t *paoff = (uint32_t *)kHlpAlloc(((size_t)cImpMods + 1) * sizeof(uint32_t));
    if (!paoff)
        return KERR_NO_MEMORY;
    uint64_t off = pModLX->Hdr.offImpMod;
    uint32_t i = 0;
    for (; i < cImpMods; i++)
    {
        // The length byte is checked first, then the name behind it. An offImpMod of 0 lies before
        // the section and ends the loop at once with no names.
        const uint8_t *pbName = kldrLXFixupPtr(pModLX, off, 1);
        if (!pbName || !kldrLXFixupPtr(pModLX, off, 1 + (uint64_t)*pbName))
            break;
        paoff[i] = (uint32_t)(pbName - pModLX->pbFixupSection);
        off += 1 + (uint64_t)*pbName;
    }
    pModLX->paoffImpMods    = paoff;
    // The names are stored one after another, so once one runs out of the section the places of
    // later ones are unknown. The count tells kldrModLXGetImport where to stop.
    pModLX->cImpModsIndexed = i;
    return 0;
}

// Copies the name of the 0-based import module. cchName is the buffer size with the terminator, so
// a name of 8 characters needs 9. If it does not fit, the buffer gets the part that does,
// terminated, and the result is KERR_BUFFER_OVERFLOW.
static int kldrModLXGetImport(PKLDRMOD pMod, const void *pvBits, uint32_t iImport, char *pszName, size_t cchName)
{
    (void)pvBits;
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    if (iImport >= pModLX->Hdr.cImpMods)
        return KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS;
    int rc = kldrLXLoadFixupSection(pModLX);
    if (rc)
        return rc;
    rc = kldrLXIndexImpMods(pModLX);
    if (rc)
        return rc;
    if (iImport >= pModLX->cImpModsIndexed)
        return KLDR_ERR_LX_BAD_FIXUP_SECTION;   /* a name before it, or its own, runs out of the section */
    const uint8_t * const pbName = pModLX->pbFixupSection + pModLX->paoffImpMods[iImport];
    size_t const cch = *pbName;
    if (cch < cchName)
    {
        kHlpMemCopy(pszName, pbName + 1, cch);
        pszName[cch] = '\0';
        return 0;
    }
    // A buffer size of 0 would make cchName - 1 wrap, so nothing is written then.
    if (cchName)
    {
        kHlpMemCopy(pszName, pbName + 1, cchName - 1);
        pszName[cchName - 1] = '\0';
    }
    return KERR_BUFFER_OVERFLOW;
}

// The count as the header states it; kldrModLXGetImport may still fail for a module whose name is
// damaged.
static int32_t kldrModLXNumberOfImports(PKLDRMOD pMod, const void *pvBits)
{
    (void)pvBits;
    return (int32_t)((PKLDRMODLX)pMod->pvData)->Hdr.cImpMods;
}

// Returns 0 even if the header describes no usable stack; both addresses are then NIL_KLDRADDR, so
// a caller has to test them and not the result.
static int kldrModLXGetStackInfo(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress, PKLDRSTACKINFO pStackInfo)
{
    (void)pvBits;
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    uint32_t const iObj = pModLX->Hdr.iStackObj;
    uint32_t const uEsp = pModLX->Hdr.offEsp;
    uint32_t const cb   = pModLX->Hdr.cbStack;
    pStackInfo->Address     = NIL_KLDRADDR;
    pStackInfo->LinkAddress = NIL_KLDRADDR;
    if (iObj >= 1 && iObj <= pModLX->Hdr.cObjs)
    {
        PCKLDRSEG pSeg = &pMod->aSegments[iObj - 1];
        // The range has to lie inside the object. The subtraction is done in 64 bits and would
        // wrap to a huge value for a stack larger than uEsp, which the last test excludes.
        if (   uEsp <= pSeg->LinkAddress + pSeg->cb
            && cb != 0
            && (uint64_t)uEsp - cb >= pSeg->LinkAddress
            && uEsp >= cb)
        {
            pStackInfo->LinkAddress = uEsp - cb;
            // The same place as LinkAddress, moved from the object's link address to base plus
            // RVA.
            pStackInfo->Address     = kldrLXResolveBase(pModLX, BaseAddress) + pSeg->RVA + uEsp - cb - pSeg->LinkAddress;
        }
    }
    pStackInfo->cbStack       = cb;
    pStackInfo->cbStackThread = 0;
    return 0;
}

// A module without a valid entry point, a library for instance, gives NIL_KLDRADDR and still
// returns 0.
static int kldrModLXQueryMainEntrypoint(PKLDRMOD pMod, const void *pvBits, KLDRADDR BaseAddress,
                                        PKLDRADDR pMainEPAddress)
{
    (void)pvBits;
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    uint32_t const iObj = pModLX->Hdr.iStartObj;
    *pMainEPAddress = NIL_KLDRADDR;
    // The offset is relative to the object, so it is compared with the object's size and added to
    // its RVA.
    if (iObj >= 1 && iObj <= pModLX->Hdr.cObjs && pModLX->Hdr.offEip < pMod->aSegments[iObj - 1].cb)
        *pMainEPAddress = kldrLXResolveBase(pModLX, BaseAddress) + pMod->aSegments[iObj - 1].RVA + pModLX->Hdr.offEip;
    return 0;
}

// Reports nothing and succeeds, even for a module where kldrModLXHasDbgInfo finds debug data.
static int kldrModLXEnumDbgInfo(PKLDRMOD pMod, const void *pvBits, PFNKLDRENUMDBG pfnCallback, void *pvUser)
{
    (void)pMod; (void)pvBits; (void)pfnCallback; (void)pvUser;
    return 0;
}

// Follows the status convention: 0 means that there is debug information. Only the header's offset
// and size are looked at, not the data.
static int kldrModLXHasDbgInfo(PKLDRMOD pMod, const void *pvBits)
{
    (void)pvBits;
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    return pModLX->Hdr.offDebugInfo && pModLX->Hdr.cbDebugInfo ? 0 : KLDR_ERR_NO_DEBUG_INFO;
}


/*
 * Pages.
 */

/** Unpacks an iterated page (records of count, length and data). */
static int kldrLXExpandIterated(uint8_t *pbDst, const uint8_t *pbSrc, int32_t cbSrc)
{
    if (cbSrc >= 4094)
        return KLDR_ERR_LX_BAD_ITERDATA;
    int32_t cbDst = KLDRLX_PAGE_SIZE;
    while (cbSrc > 0)
    {
        uint16_t const cRepeats = kldrLXGet16(pbSrc);
        // A count of 0 ends the page early, whatever input is left.
        if (!cRepeats)
            break;
        uint16_t const cbData = kldrLXGet16(pbSrc + 2);
        cbSrc -= 4;
        pbSrc += 4;
        if ((int32_t)cbData > cbSrc + 4)
            return KLDR_ERR_LX_BAD_ITERDATA;
        // Checked against the room left before anything is written, in 64 bits because the product
        // of two 16-bit values can exceed a signed 32-bit number.
        if ((int64_t)cRepeats * cbData > cbDst)
            return KLDR_ERR_LX_BAD_ITERDATA;
        /* A record of no bytes writes nothing, however often it repeats them. */
        for (uint32_t i = 0; cbData && i < cRepeats; i++)
        {
            // A single repeated byte is written in one call, which replaces the whole repeat loop;
            // hence the break.
            if (cbData == 1)
            {
                kHlpMemSet(pbDst, *pbSrc, cRepeats);
                pbDst += cRepeats;
                break;
            }
            kHlpMemCopy(pbDst, pbSrc, cbData);
            pbDst += cbData;
        }
        cbDst -= (int32_t)(cRepeats * cbData);
        pbSrc += cbData;
        cbSrc -= cbData;
    }
    kHlpMemSet(pbDst, 0, (size_t)cbDst);
    return 0;
}

/** Forward copy in 8/16/32-bit units, lowest address first (short distances repeat earlier output). */
static void kldrLXCopyUnits(uint8_t *pbDst, uint32_t offDist, uint32_t cb)
{
    const uint8_t *pbSrc = pbDst - offDist;
    auto unit = [&](unsigned cbUnit)
    {
        // The unit goes through a buffer, so it is read as a whole before any of it is written.
        uint8_t ab[4];
        kHlpMemCopy(ab, pbSrc, cbUnit);
        kHlpMemCopy(pbDst, ab, cbUnit);
        pbSrc += cbUnit;
        pbDst += cbUnit;
    };
    if (offDist > 3)
    {
        if (cb & 1)
            unit(1);
        if (cb & 2)
            unit(2);
        for (uint32_t i = 0; i < cb >> 2; i++)
            unit(4);
    }
    else
    {
        if (cb & 1)
            unit(1);
        for (uint32_t i = 0; i < cb >> 1; i++)
            unit(2);
    }
}

/** Unpacks a compressed page. */
static int kldrLXExpandCompressed(uint8_t *pbDst, const uint8_t *pbSrc, uint32_t cbSrc)
{
    uint32_t offDst = 0;
    while (cbSrc > 0)
    {
        uint8_t const b = pbSrc[0];
        uint32_t cbLit = 0, cbCopy = 0, offDist = 0, cbCode;
        bool     fMove = false;
        switch (b & 3)
        {
            case 0:
                if (b)
                {
                    // Literals alone: 0x14 is followed by 0x14 >> 2 = 5 bytes to copy.
                    cbCode = 1;
                    cbLit  = b >> 2;
                }
                else
                {
                    if (cbSrc < 2)
                        return KLDR_ERR_LX_BAD_ITERDATA2;
                    // A zero byte starts a run: the next byte is its length and the third its
                    // value, so 00 05 41 writes 41 five times. A length of 0 ends the page.
                    uint8_t const n = pbSrc[1];
                    if (!n)
                    {
                        // Clearing the count makes the continue leave the loop; input behind the
                        // end mark is ignored.
                        cbSrc = 0;
                        continue;
                    }
                    if (cbSrc < 3 || offDst + n > KLDRLX_PAGE_SIZE)
                        return KLDR_ERR_LX_BAD_ITERDATA2;
                    kHlpMemSet(pbDst + offDst, pbSrc[2], n);
                    offDst += n;
                    pbSrc += 3;
                    cbSrc -= 3;
                    continue;
                }
                break;
            case 1:
                if (cbSrc < 2)
                    return KLDR_ERR_LX_BAD_ITERDATA2;
                // Up to 3 literals, a copy of 3 to 10 bytes and a 9-bit distance. Bytes B5 04 mean
                // 1 literal, then 6 bytes from 9 back: (4 << 1) | 1.
                cbCode  = 2;
                cbLit   = (b >> 2) & 3;
                cbCopy  = ((b >> 4) & 7) + 3;
                offDist = ((uint32_t)pbSrc[1] << 1) | (b >> 7);
                fMove   = true;
                break;
            case 2:
                if (cbSrc < 2)
                    return KLDR_ERR_LX_BAD_ITERDATA2;
                // No literals, a copy of 3 to 6 bytes and a 12-bit distance. Bytes 36 01 copy 4
                // bytes from (1 << 4) | 3 = 19 back.
                cbCode  = 2;
                cbCopy  = ((b >> 2) & 3) + 3;
                offDist = ((uint32_t)pbSrc[1] << 4) | (b >> 4);
                break;
            default:
                if (cbSrc < 3)
                    return KLDR_ERR_LX_BAD_ITERDATA2;
                // Up to 15 literals, a copy of 0 to 63 bytes and a 12-bit distance, with the
                // fields crossing byte borders. Bytes 87 51 02 mean 1 literal, then (1 << 2) | 2 =
                // 6 bytes from (2 << 4) | 5 = 37 back.
                cbCode  = 3;
                cbLit   = (b >> 2) & 15;
                cbCopy  = ((uint32_t)(pbSrc[1] & 15) << 2) | (b >> 6);
                offDist = ((uint32_t)pbSrc[2] << 4) | (pbSrc[1] >> 4);
                break;
        }

        /* Literal bytes behind the code. */
        if (cbCode + cbLit > cbSrc || offDst + cbLit > KLDRLX_PAGE_SIZE)
            return KLDR_ERR_LX_BAD_ITERDATA2;
        kHlpMemCopy(pbDst + offDst, pbSrc + cbCode, cbLit);
        // Moved on before the copy, since distances count back from the end of these literals.
        offDst += cbLit;
        pbSrc  += cbCode + cbLit;
        cbSrc  -= cbCode + cbLit;

        /* The back-reference. */
        if (cbCopy)
        {
            // A distance beyond the output so far would read in front of the page, so it is
            // refused, as is a copy past the page's end.
            if (offDist > offDst || offDst + cbCopy > KLDRLX_PAGE_SIZE)
                return KLDR_ERR_LX_BAD_ITERDATA2;
            // The two ways of copying differ only where the distance is shorter than the length;
            // form 1 uses the move, forms 2 and 3 the copy by units.
            if (fMove)
                kHlpMemMove(pbDst + offDst, pbDst + offDst - offDist, cbCopy);
            else
                kldrLXCopyUnits(pbDst + offDst, offDist, cbCopy);
            offDst += cbCopy;
        }
    }
    kHlpMemSet(pbDst + offDst, 0, KLDRLX_PAGE_SIZE - offDst);
    return 0;
}

/** Loads every object's pages into bits laid out as the segments say. */
static int kldrLXLoadBits(PKLDRMODLX pModLX, uint8_t *pbBits)
{
    PKLDRMOD const pMod    = pModLX->pMod;
    uint8_t       *pbTmp   = NULL;
    int            rc      = 0;
    for (uint32_t iObj = 0; iObj < pModLX->Hdr.cObjs && !rc; iObj++)
    {
        const KLDRLXOBJ *pObj = &pModLX->paObjs[iObj];
        uint32_t const cPages = pObj->cPageMap;
        uint8_t *pbPage = pbBits + pMod->aSegments[iObj].RVA;
        uint32_t iPage = 0;
        for (; iPage < cPages && !rc; iPage++, pbPage += KLDRLX_PAGE_SIZE)
        {
            KLDRLXPAGE Map;
            // The page index is 1-based and was checked with its count in kldrLXDoCreate, so the
            // entry lies inside the loader section. It is copied because the map may be unaligned.
            kHlpMemCopy(&Map, &pModLX->paPageMappings[pObj->iPageMap - 1 + iPage], sizeof(Map));
            if (pModLX->Hdr.uPageShift >= 32)
            {
                rc = KLDR_ERR_LX_BAD_PAGE_MAP;
                break;
            }
            // Widened before the shift, as a 32-bit value would lose its upper bits.
            KFOFF const offData = (KFOFF)pModLX->Hdr.offDataPages + ((KFOFF)Map.offData << pModLX->Hdr.uPageShift);
            switch (Map.uType)
            {
                case 0:
                    if (Map.cbData > KLDRLX_PAGE_SIZE)
                        rc = KLDR_ERR_LX_BAD_PAGE_MAP;
                    else
                    {
                        rc = kRdrRead(pMod->pRdr, pbPage, Map.cbData, offData);
                        // A plain page may be stored short, without its trailing zeros; they are
                        // put back here.
                        kHlpMemSet(pbPage + Map.cbData, 0, KLDRLX_PAGE_SIZE - Map.cbData);
                    }
                    break;
                case 1:
                case 5:
                    if (Map.cbData >= KLDRLX_PACKED_MAX)
                    {
                        rc = KLDR_ERR_LX_BAD_PAGE_MAP;
                        break;
                    }
                    // Allocated for the first packed page and reused by later ones, so a module
                    // without packed pages does not need it.
                    if (!pbTmp)
                    {
                        pbTmp = (uint8_t *)kHlpAlloc(KLDRLX_SCRATCH_SIZE);
                        if (!pbTmp)
                        {
                            rc = KERR_NO_MEMORY;
                            break;
                        }
                    }
                    rc = kRdrRead(pMod->pRdr, pbTmp, Map.cbData, offData);
                    if (rc)
                        break;
                    // The iterated unpacker may read past a cut-off last record and has to find
                    // zeros there, not bytes of an earlier page.
                    kHlpMemSet(pbTmp + Map.cbData, 0, 4);
                    rc = Map.uType == 1 ? kldrLXExpandIterated(pbPage, pbTmp, Map.cbData)
                                        : kldrLXExpandCompressed(pbPage, pbTmp, Map.cbData);
                    break;
                case 2:
                case 3:
                    kHlpMemSet(pbPage, 0, KLDRLX_PAGE_SIZE);
                    break;
                default:
                    rc = KLDR_ERR_LX_BAD_PAGE_MAP;
                    break;
            }
        }
        /* The rest of the object's mapped range. */
        if (!rc)
        {
            // Covers pages without a page-map entry and, for spanned segments, the gap up to the
            // next object. The page count was limited at creation, so cbDone does not exceed
            // cbMapped.
            uint64_t const cbDone = (uint64_t)cPages * KLDRLX_PAGE_SIZE;
            if (cbDone < pMod->aSegments[iObj].cbMapped)
                kHlpMemSet(pbBits + pMod->aSegments[iObj].RVA + cbDone, 0,
                           (size_t)(pMod->aSegments[iObj].cbMapped - cbDone));
        }
    }
    kHlpFree(pbTmp);
    return rc;
}


/*
 * Fixups.
 */

/** A cursor over one page's fixup records. */
typedef struct KLDRLXCURSOR
{
    const uint8_t *pb;
    const uint8_t *pbEnd;
    // Stays set once a read went past the end. Reads then return 0, which lets the caller read
    // several fields and test once, before it uses them.
    bool           fOverrun;
} KLDRLXCURSOR;

static uint32_t kldrLXTake(KLDRLXCURSOR *pCur, unsigned cb)
{
    if ((size_t)(pCur->pbEnd - pCur->pb) < cb)
    {
        pCur->fOverrun = true;
        // Moving to the end makes later reads fail too and stops the record loop.
        pCur->pb = pCur->pbEnd;
        return 0;
    }
    uint32_t u = 0;
    for (unsigned i = 0; i < cb; i++)
        u |= (uint32_t)pCur->pb[i] << (8 * i);
    pCur->pb += cb;
    return u;
}

/** Writes one fixup source into the page (bytes outside the page are left to the other page's record). */
static int kldrLXPatch(uint8_t *pbPage, uint32_t uPageAddr, int32_t offSrc, uint8_t bSrcType, uint32_t uTarget,
                       uint16_t uSel)
{
    // The two common 32-bit forms are written directly when all four bytes are in the page; 4092
    // is the last offset where they are.
    if (bSrcType == 7 && offSrc >= 0 && offSrc <= 4092)
    {
        kHlpMemCopy(pbPage + offSrc, &uTarget, 4);
        return 0;
    }
    if (bSrcType == 8 && offSrc >= 0 && offSrc <= 4092)
    {
        // Relative to the byte behind the field. In a page at 0x10000, offset 0x20 and target
        // 0x12000 give 0x12000 - 0x10024 = 0x1FDC.
        uint32_t const u = uTarget - (uPageAddr + (uint32_t)offSrc + 4);
        kHlpMemCopy(pbPage + offSrc, &u, 4);
        return 0;
    }
    uint8_t  ab[6];
    unsigned cb;
    switch (bSrcType)
    {
        case 0: ab[0] = (uint8_t)uTarget; cb = 1; break;
        case 2: kHlpMemCopy(ab, &uSel, 2); cb = 2; break;
        case 3: { uint16_t u16 = (uint16_t)uTarget; kHlpMemCopy(ab, &u16, 2); kHlpMemCopy(ab + 2, &uSel, 2); cb = 4; break; }
        case 5: { uint16_t u16 = (uint16_t)uTarget; kHlpMemCopy(ab, &u16, 2); cb = 2; break; }
        case 6: kHlpMemCopy(ab, &uTarget, 4); kHlpMemCopy(ab + 4, &uSel, 2); cb = 6; break;
        case 7: kHlpMemCopy(ab, &uTarget, 4); cb = 4; break;
        case 8: { uint32_t u = uTarget - (uPageAddr + (uint32_t)offSrc + 4); kHlpMemCopy(ab, &u, 4); cb = 4; break; }
        default:
            return KLDR_ERR_LX_BAD_FIXUP_SECTION;
    }
    // Type 7 at offset 4094 writes its first two bytes here and drops the others; the next page's
    // record with offset -2 drops the first two and writes the rest at 0 and 1.
    for (unsigned i = 0; i < cb; i++)
    {
        int32_t const off = offSrc + (int32_t)i;
        if (off >= 0 && off < (int32_t)KLDRLX_PAGE_SIZE)
            pbPage[off] = ab[i];
    }
    return 0;
}

// Writes targets computed from NewBase over the old contents instead of adding a difference, so it
// may run on bits that were fixed up before. OldBase matters for the early return alone. An error
// leaves the pages done so far changed.
static int kldrLXDoFixups(PKLDRMODLX pModLX, void *pvBits, KLDRADDR NewBase, KLDRADDR OldBase,
                          PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    PKLDRMOD const pMod = pModLX->pMod;
    // Bits already at the link address and without imports need no fixups, and the fixup section
    // is then not even read.
    if (NewBase == OldBase && NewBase == pMod->aSegments[0].LinkAddress && pModLX->Hdr.cImpMods == 0)
        return 0;
    int rc = kldrLXLoadFixupSection(pModLX);
    if (rc)
        return rc;

    /* Each page has records of its own in a sound image, so the records of all pages together fit the
       fixup section; more means that pages (objects taking the same page-map entries, or fixup-page-table
       entries leading back) share records, which would be applied over and over. */
    uint64_t cbRecsWalked = 0;
    for (uint32_t iObj = 0; iObj < pModLX->Hdr.cObjs; iObj++)
    {
        const KLDRLXOBJ *pObj = &pModLX->paObjs[iObj];
        for (uint32_t iPage = 0; iPage < pObj->cPageMap; iPage++)
        {
            /* The records of page P (1-based) lie between fixup-page-table entries P - 1 and P. */
            uint64_t const iPageMap = (uint64_t)pObj->iPageMap - 1 + iPage;
            // Two neighbouring entries of 4 bytes are fetched at once, so the table has to hold
            // one entry more than there are pages.
            const uint8_t *pbFpt = kldrLXFixupPtr(pModLX, pModLX->Hdr.offFPageTab + iPageMap * 4, 8);
            if (!pbFpt)
                return KLDR_ERR_BAD_FIXUP;
            uint32_t const offStart = kldrLXGet32(pbFpt);
            uint32_t const offEnd   = kldrLXGet32(pbFpt + 4);
            if (offEnd < offStart)
                return KLDR_ERR_BAD_FIXUP;
            cbRecsWalked += offEnd - offStart;
            if (cbRecsWalked > pModLX->cbFixupSect)
                return KLDR_ERR_BAD_FIXUP;
            KLDRLXCURSOR Cur;
            Cur.pb = kldrLXFixupPtr(pModLX, (uint64_t)pModLX->Hdr.offFRecTab + offStart, offEnd - offStart);
            if (!Cur.pb)
                return KLDR_ERR_BAD_FIXUP;
            Cur.pbEnd    = Cur.pb + (offEnd - offStart);
            Cur.fOverrun = false;

            uint8_t *pbPage = (uint8_t *)pvBits + pMod->aSegments[iObj].RVA + (size_t)iPage * KLDRLX_PAGE_SIZE;
            // The page's address as the running code will see it, which differs from pbPage when
            // the bits are prepared for another base. Only the relative source type uses it.
            uint32_t const uPageAddr = (uint32_t)(NewBase + pMod->aSegments[iObj].RVA + (uint64_t)iPage * KLDRLX_PAGE_SIZE);
            // A record is source type, flags, source offset or count, target, optional additive,
            // then the offsets of a list. Example: 07 00 34 02 02 78 56 stores a 32-bit value at
            // page offset 0x234: object 2, offset 0x5678. With base 0x10000 and an RVA of 0x3000
            // for that object this is 0x18678.
            while (Cur.pb < Cur.pbEnd)
            {
                uint8_t const bSrc   = (uint8_t)kldrLXTake(&Cur, 1);
                uint8_t const fFlags = (uint8_t)kldrLXTake(&Cur, 1);
                uint32_t cSources = 1;
                int32_t  offSrc   = 0;
                // Bit 0x20 means several places share one target: a count stands here and the
                // offsets come at the end of the record. Otherwise it is one signed offset,
                // negative when the field began on the page before.
                if (bSrc & 0x20)
                    cSources = kldrLXTake(&Cur, 1);
                else
                    offSrc = (int16_t)kldrLXTake(&Cur, 2);

                uint32_t uTarget = 0;
                uint16_t uSel    = 0;
                switch (fFlags & 3)
                {
                    case 0: /* internal */
                    {
                        // Flag 0x40 widens the object number from one byte to two; the import and
                        // entry-table forms use it the same way.
                        uint32_t const iTgtObj = kldrLXTake(&Cur, fFlags & 0x40 ? 2 : 1);
                        if (Cur.fOverrun || iTgtObj == 0 || iTgtObj > pModLX->Hdr.cObjs)
                            return KLDR_ERR_BAD_FIXUP;
                        PCKLDRSEG pTgt = &pMod->aSegments[iTgtObj - 1];
                        uTarget = (uint32_t)(NewBase + pTgt->RVA);
                        // A selector alone has no offset, so the record does not store one;
                        // reading it regardless would put the cursor out of step.
                        if ((bSrc & 0xf) != 2)
                            uTarget += kldrLXTake(&Cur, fFlags & 0x10 ? 4 : 2);
                        // Both selector fields are 0 after creation; whoever wants real selectors
                        // in the image has to set them before the fixups are applied.
                        uSel = (bSrc & 0x10) || (pTgt->fFlags & 1) ? pTgt->Sel16bit : pTgt->SelFlat;
                        break;
                    }
                    case 1: /* import by ordinal */
                    case 2: /* import by name */
                    {
                        uint32_t const iModule = kldrLXTake(&Cur, fFlags & 0x40 ? 2 : 1);
                        if (Cur.fOverrun || iModule == 0 || iModule > pModLX->Hdr.cImpMods || (fFlags & 0x08))
                            return KLDR_ERR_BAD_FIXUP;
                        KLDRADDR uValue = 0;
                        uint32_t fKind  = 0;
                        if ((fFlags & 3) == 1)
                        {
                            // The ordinal takes 4 bytes with flag 0x10, otherwise 1 with flag
                            // 0x80, otherwise 2.
                            uint32_t const uOrd = kldrLXTake(&Cur, fFlags & 0x10 ? 4 : fFlags & 0x80 ? 1 : 2);
                            if (Cur.fOverrun)
                                return KLDR_ERR_BAD_FIXUP;
                            // Without a callback an import cannot be resolved and the whole call
                            // fails; it does not leave the place unpatched.
                            rc = pfnGetImport ? pfnGetImport(pMod, iModule - 1, uOrd, NULL, 0, NULL, &uValue, &fKind, pvUser)
                                              : KLDR_ERR_SYMBOL_NOT_FOUND;
                        }
                        else
                        {
                            uint32_t offName = kldrLXTake(&Cur, fFlags & 0x10 ? 4 : fFlags & 0x80 ? 1 : 2) & 0xffff;
                            // The name's first byte is its length: that byte is checked before it
                            // is read, then the complete name. The callback gets the name with its
                            // length and UINT32_MAX as ordinal.
                            const uint8_t *pbName = kldrLXFixupPtr(pModLX, (uint64_t)pModLX->Hdr.offImpProc + offName, 1);
                            if (   Cur.fOverrun || !pbName
                                || !kldrLXFixupPtr(pModLX, (uint64_t)pModLX->Hdr.offImpProc + offName, 1 + (uint64_t)*pbName))
                                return KLDR_ERR_BAD_FIXUP;
                            rc = pfnGetImport ? pfnGetImport(pMod, iModule - 1, UINT32_MAX, (const char *)pbName + 1,
                                                             *pbName, NULL, &uValue, &fKind, pvUser)
                                              : KLDR_ERR_SYMBOL_NOT_FOUND;
                        }
                        if (rc)
                            return rc;
                        uTarget = (uint32_t)uValue;
                        break;
                    }
                    default: /* entry-table reference: the entry's own value at the new base */
                    {
                        uint32_t const uOrd = kldrLXTake(&Cur, fFlags & 0x40 ? 2 : 1);
                        if (Cur.fOverrun)
                            return KLDR_ERR_BAD_FIXUP;
                        KLDRADDR uValue = 0;
                        uint32_t fKind  = 0;
                        // The entry may be a forwarder into another module, so the import callback
                        // is passed on to resolve it.
                        rc = kldrLXQueryOrdinal(pModLX, uOrd, NewBase, pfnGetImport, pvUser, &uValue, &fKind);
                        if (rc)
                            return rc;
                        uTarget = (uint32_t)uValue;
                        break;
                    }
                }
                // The additive follows the target in the record, with 4 bytes under flag 0x20 and
                // 2 otherwise; it is added to whatever target was found above.
                if (fFlags & 0x04)
                    uTarget += kldrLXTake(&Cur, fFlags & 0x20 ? 4 : 2);
                // Tested before anything is patched, as a cut-off record leaves zeros in the
                // target.
                if (Cur.fOverrun)
                    return KLDR_ERR_BAD_FIXUP;

                if (bSrc & 0x20)
                {
                    if (fFlags & 0x08)
                        return KLDR_ERR_LX_NRICHAIN_NOT_SUPPORTED;
                    // The offsets stand behind target and additive, which is why the list is read
                    // only here. The target is resolved once and stored at each of them.
                    for (uint32_t i = 0; i < cSources; i++)
                    {
                        uint32_t const off = kldrLXTake(&Cur, 2);
                        if (Cur.fOverrun)
                            return KLDR_ERR_BAD_FIXUP;
                        rc = kldrLXPatch(pbPage, uPageAddr, (int32_t)off, bSrc & 0xf, uTarget, uSel);
                        if (rc)
                            return rc;
                    }
                }
                else
                {
                    rc = kldrLXPatch(pbPage, uPageAddr, offSrc, bSrc & 0xf, uTarget, uSel);
                    if (rc)
                        return rc;
                }
            }
        }
    }
    return 0;
}


/*
 * Mapping and bits.
 */

/** Makes every segment writable (fUnprotect) or gives each its own protection. */
static int kldrLXProtect(PKLDRMODLX pModLX, bool fUnprotect)
{
    PKLDRMOD const pMod = pModLX->pMod;
    return kRdrProtectSegments(pModLX->pvMapping, pMod->cSegments, pMod->aSegments, fUnprotect);
}

// Loads the raw pages only; the caller has to run kldrModLXFixupMapping before the image can be
// used at its address. The mapping is recorded after loading succeeded, so a failure leaves the
// module unmapped.
static int kldrModLXMap(PKLDRMOD pMod)
{
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    if (pModLX->pvMapping)
        return KLDR_ERR_ALREADY_MAPPED;
    bool const fFixed = pMod->enmType == KLDRTYPE_EXECUTABLE_FIXED || pMod->enmType == KLDRTYPE_SHARED_LIBRARY_FIXED;
    // A fixed module has to lie at its link address because its internal references cannot be
    // adjusted; for others the address is left open.
    void *pv = fFixed ? (void *)(uintptr_t)pMod->aSegments[0].LinkAddress : NULL;
    // Writable at first so that the pages can be filled; the segments get their own protection
    // after loading.
    int rc = kHlpPageAlloc(&pv, pModLX->cbMapped, KPROT_EXECUTE_READWRITE, fFixed);
    if (rc)
        return rc;
    rc = kldrLXLoadBits(pModLX, (uint8_t *)pv);
    if (rc)
    {
        kHlpPageFree(pv, pModLX->cbMapped);
        return rc;
    }
    pModLX->pvMapping = pv;
    (void)kldrLXProtect(pModLX, false); /* stops quietly at the first failure */
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        pMod->aSegments[i].MapAddress = (uintptr_t)pv + (uintptr_t)pMod->aSegments[i].RVA;
    return 0;
}

// Clears the segments' map addresses too, so that KLDRMOD_BASEADDRESS_MAP no longer resolves to
// the released memory.
static int kldrModLXUnmap(PKLDRMOD pMod)
{
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    if (!pModLX->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    kHlpPageFree(pModLX->pvMapping, pModLX->cbMapped);
    pModLX->pvMapping = NULL;
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        pMod->aSegments[i].MapAddress = 0;
    return 0;
}

static int kldrModLXIfMapped(PKLDRMOD pMod)
{
    return ((PKLDRMODLX)pMod->pvData)->pvMapping ? 0 : KLDR_ERR_NOT_MAPPED;
}

static void kldrModLXFreeTLS(PKLDRMOD pMod)
{
    (void)pMod;
}

// Reads the original pages into the existing mapping again. This undoes changes made to the data
// and also the fixups, so kldrModLXFixupMapping has to follow.
static int kldrModLXReload(PKLDRMOD pMod)
{
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    if (!pModLX->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    int rc = kldrLXProtect(pModLX, true);
    if (rc)
        return rc;
    rc = kldrLXLoadBits(pModLX, (uint8_t *)pModLX->pvMapping);
    (void)kldrLXProtect(pModLX, false);
    // The protection is put back even if loading failed; the loading result is the one returned.
    return rc;
}

static int kldrModLXFixupMapping(PKLDRMOD pMod, PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    if (!pModLX->pvMapping)
        return KLDR_ERR_NOT_MAPPED;
    int rc = kldrLXProtect(pModLX, true);
    if (rc)
        return rc;
    // The new base is where the mapping really lies and the old one is the link address, since
    // kldrLXLoadBits leaves the pages as linked.
    rc = kldrLXDoFixups(pModLX, pModLX->pvMapping, (uintptr_t)pModLX->pvMapping, pMod->aSegments[0].LinkAddress,
                        pfnGetImport, pvUser);
    int rc2 = kldrLXProtect(pModLX, false);
    // An error from the fixups takes precedence over one from restoring the protection, which is
    // attempted in both cases.
    return rc ? rc : rc2;
}

// Runs no code of the module: it just confirms that the module is mapped. Termination below does
// the same, and thread notifications are accepted without a check.
static int kldrModLXCallInit(PKLDRMOD pMod, uintptr_t uHandle)
{
    (void)uHandle;
    return kldrModLXIfMapped(pMod);
}

static int kldrModLXCallTerm(PKLDRMOD pMod, uintptr_t uHandle)
{
    (void)uHandle;
    return kldrModLXIfMapped(pMod);
}

static int kldrModLXCallThread(PKLDRMOD pMod, uintptr_t uHandle, unsigned fAttachingOrDetaching)
{
    (void)pMod; (void)uHandle; (void)fAttachingOrDetaching;
    return 0;
}

// The bytes needed for the buffer of kldrModLXGetBits and for a mapping, with padding between
// segments included.
static KLDRADDR kldrModLXSize(PKLDRMOD pMod)
{
    return ((PKLDRMODLX)pMod->pvData)->cbMapped;
}

// Applies the fixups to bits the caller already holds, without reading pages again. The bits have
// to be laid out by RVA as kldrLXLoadBits does it.
static int kldrModLXRelocateBits(PKLDRMOD pMod, void *pvBits, KLDRADDR NewBaseAddress, KLDRADDR OldBaseAddress,
                                 PFNKLDRMODGETIMPORT pfnGetImport, void *pvUser)
{
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    return kldrLXDoFixups(pModLX, pvBits, kldrLXResolveBase(pModLX, NewBaseAddress),
                          kldrLXResolveBase(pModLX, OldBaseAddress), pfnGetImport, pvUser);
}

// Builds an image for BaseAddress in the caller's buffer, which needs kldrModLXSize bytes; the
// module need not be mapped. If a fixup fails, the buffer holds a partly fixed-up image.
static int kldrModLXGetBits(PKLDRMOD pMod, void *pvBits, KLDRADDR BaseAddress, PFNKLDRMODGETIMPORT pfnGetImport,
                            void *pvUser)
{
    PKLDRMODLX pModLX = (PKLDRMODLX)pMod->pvData;
    int rc = kldrLXLoadBits(pModLX, (uint8_t *)pvBits);
    if (rc)
        return rc;
    return kldrLXDoFixups(pModLX, pvBits, kldrLXResolveBase(pModLX, BaseAddress), pMod->aSegments[0].LinkAddress,
                          pfnGetImport, pvUser);
}


// The entries are matched by position, so their order has to follow KLDRMODOPS. Allocating TLS has
// no work to do here, and its slot holds the plain check for a mapping.
const KLDRMODOPS g_kLdrModLXOps =
{
    "LX",
    NULL,
    kldrModLXCreate,
    kldrModLXDestroy,
    kldrModLXQuerySymbol,
    kldrModLXEnumSymbols,
    kldrModLXGetImport,
    kldrModLXNumberOfImports,
    NULL /* can execute on */,
    kldrModLXGetStackInfo,
    kldrModLXQueryMainEntrypoint,
    NULL /* image UUID */,
    NULL /* reserved */,
    NULL /* reserved */,
    kldrModLXEnumDbgInfo,
    kldrModLXHasDbgInfo,
    kldrModLXMap,
    kldrModLXUnmap,
    kldrModLXIfMapped /* allocate TLS */,
    kldrModLXFreeTLS,
    kldrModLXReload,
    kldrModLXFixupMapping,
    kldrModLXCallInit,
    kldrModLXCallTerm,
    kldrModLXCallThread,
    kldrModLXSize,
    kldrModLXGetBits,
    kldrModLXRelocateBits,
    NULL /* mostly done */,
    KLDR_OPS_END_MARKER
};
