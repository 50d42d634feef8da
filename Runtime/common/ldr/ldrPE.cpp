/*
 * The PE interpreter's open: reads and validates the file header, the
 * optional header (a PE32 one widened to the PE32+ layout), the section
 * table and the data directories that matter before anything else is done
 * with the image (the load configuration and the certificate table), and
 * builds the PE image record with the "pe32" or "pe64" operation table.
 * The checks are strict on purpose: the images come from files of unknown
 * origin.
 */
#include "ldrPE.h"

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>

#include <string.h>


/*
 * Names for messages.
 */

DECLHIDDEN(const char *) rtldrPeMachineName(uint16_t uMachine) RT_NOEXCEPT
{
    // Every path gives a string literal, so a caller can pass the result straight to a message
    // format and has nothing to free. Value 0 has a name of its own, "UNKNOWN", while a value
    // without a case gives "UnknownMachine", which keeps the two apart in a message.
    switch (uMachine)
    {
        case 0x0000: return "UNKNOWN";
        case 0x014c: return "X86_32";
        case 0x0166: return "R4000";
        case 0x0169: return "WCEMIPSV2";
        case 0x01a2: return "SH3";
        case 0x01a3: return "SH3DSP";
        case 0x01a6: return "SH4";
        case 0x01a8: return "SH5";
        case 0x01c0: return "ARM";
        case 0x01c2: return "THUMB";
        case 0x01c4: return "ARMNT";
        case 0x01d3: return "AM33";
        case 0x01f0: return "POWERPC";
        case 0x01f1: return "POWERPCFP";
        case 0x0200: return "IA64";
        case 0x0266: return "MIPS16";
        case 0x0366: return "MIPSFPU";
        case 0x0466: return "MIPSFPU16";
        case 0x0ebc: return "EBC";
        case 0x8664: return "AMD64";
        case 0x9041: return "M32R";
        case 0xaa64: return "ARM64";
        default:     return "UnknownMachine";
    }
}


/** Whether u is a multiple of uAlign (only 0 is a multiple of 0). */
static bool rtldrPeIsMultipleOf(uint32_t u, uint32_t uAlign) RT_NOEXCEPT
{
    // The test for 0 avoids a division by zero when a header carries a zero alignment. The
    // remainder is used instead of a bit mask, so the alignment need not be a power of two: 0x1800
    // passes for 0x200, while 0x1900 leaves 0x100 and fails.
    return uAlign ? u % uAlign == 0 : u == 0;
}


/*
 * Headers.
 */

/** Widens a PE32 optional header into the PE32+ layout. */
static void rtldrPeWidenOptionalHeader(const IMAGE_OPTIONAL_HEADER32 *pSrc, IMAGE_OPTIONAL_HEADER64 *pDst) RT_NOEXCEPT
{
    // The fields go over one by one because the layouts part after BaseOfCode: PE32 has BaseOfData
    // there, which is dropped, and its ImageBase, stack and heap sizes are 32 bits wide. The
    // destination is an uninitialized local of the opener, so a PE32+ field left out here would
    // hold garbage. Magic is copied as it is; the later check expects the PE32 value for a
    // 224-byte header.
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
    // Both layouts hold 16 entries of 8 bytes, so the 128 bytes can be copied as a block.
    memcpy(pDst->DataDirectory, pSrc->DataDirectory, sizeof(pDst->DataDirectory));
}


// Works through the size fields first and the directory table last, because the directory ranges
// are measured against SizeOfImage, which must itself be plausible by then. The file header
// supplies the optional header size and the section count. The first failing test decides the
// status; no message text is set here.
DECLHIDDEN(int) rtldrPeCheckOptionalHeader(const IMAGE_OPTIONAL_HEADER64 *pOptHdr, uint32_t offNtHdrs,
                                           const IMAGE_FILE_HEADER *pFileHdr, RTFOFF cbFile, uint32_t fFlags) RT_NOEXCEPT
{
    // The size of the optional header tells which width the file had, even though the fields are
    // in the PE32+ layout by now: 224 bytes must go with magic 0x10b, and otherwise 0x20b is
    // expected.
    uint16_t const cbOptHdr = pFileHdr->SizeOfOptionalHeader;
    uint16_t const uMagic   = cbOptHdr == sizeof(IMAGE_OPTIONAL_HEADER32)
                            ? IMAGE_NT_OPTIONAL_HDR32_MAGIC : IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (pOptHdr->Magic != uMagic)
        return VERR_BAD_EXE_FORMAT;

    // The image must at least hold the signature, the file header and the optional header. With
    // offNtHdrs 0x80 and a PE32+ header that is 128 + 4 + 20 + 240 = 392 bytes. The upper limit
    // for the image is 1 GiB.
    uint32_t const cbMinImage = offNtHdrs + 4 + (uint32_t)sizeof(IMAGE_FILE_HEADER) + cbOptHdr;
    if (pOptHdr->SizeOfImage > UINT32_C(0x40000000) || pOptHdr->SizeOfImage < cbMinImage)
        return VERR_BAD_EXE_FORMAT;
    if (   pOptHdr->AddressOfEntryPoint >= pOptHdr->SizeOfImage
        || pOptHdr->BaseOfCode >= pOptHdr->SizeOfImage
        || pOptHdr->SizeOfHeaders >= pOptHdr->SizeOfImage)
        return VERR_BAD_EXE_FORMAT;
    if (pOptHdr->Subsystem == 0)
        return VERR_BAD_EXE_FORMAT;
    // SizeOfHeaders has to reach past the section table too. Continuing the case of 392 bytes,
    // three sections add 120 and give 512, so a SizeOfHeaders of 0x200 just passes; a fourth
    // section needs 552 and fails. The sum is done in 64 bits so that a large offNtHdrs can't wrap
    // it.
    uint64_t const cbMinHdrs = (uint64_t)offNtHdrs + 4 + sizeof(IMAGE_FILE_HEADER) + cbOptHdr
                             + (uint64_t)sizeof(IMAGE_SECTION_HEADER) * pFileHdr->NumberOfSections;
    if (pOptHdr->SizeOfHeaders < cbMinHdrs)
        return VERR_BAD_EXE_FORMAT;
    // The committed part can't be larger than the reservation it is taken from. Equal values pass,
    // and so do two zeros.
    if (   pOptHdr->SizeOfStackReserve < pOptHdr->SizeOfStackCommit
        || pOptHdr->SizeOfHeapReserve < pOptHdr->SizeOfHeapCommit)
        return VERR_BAD_EXE_FORMAT;
    // The accepted header sizes have room for exactly 16 entries, so a different count would
    // disagree with the structure that the loop below walks.
    if (pOptHdr->NumberOfRvaAndSizes != IMAGE_NUMBEROF_DIRECTORY_ENTRIES)
        return VERR_BAD_EXE_FORMAT;

    // Opening for debug information or for inspection lifts the refusal of the TLS, delay import
    // and COM descriptor directories, but their ranges are still checked below.
    bool const fInspect = (fFlags & (RTLDROPEN_F_FOR_DEBUG | RTLDROPEN_F_FOR_INSPECTION)) != 0;
    for (unsigned iDir = 0; iDir < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; iDir++)
    {
        IMAGE_DATA_DIRECTORY const *pDir = &pOptHdr->DataDirectory[iDir];
        // An entry of size zero counts as absent whatever its address says, so even the reserved
        // and global pointer entries pass when they are empty.
        if (!pDir->Size)
            continue;
        // The bound is set afresh for each entry, since the certificate table replaces it with the
        // file size.
        uint64_t uBound = pOptHdr->SizeOfImage;
        switch (iDir)
        {
            case IMAGE_DIRECTORY_ENTRY_RESERVED:
                return VERR_BAD_EXE_FORMAT;
            case IMAGE_DIRECTORY_ENTRY_SECURITY:
                /* Its address field is a file offset. */
                if (pDir->Size < 16 || pDir->Size > UINT32_C(0x3fffff) || (pDir->VirtualAddress & 7))
                    return VERR_LDRPE_CERT_MALFORMED;
                // This continue belongs to the for loop, not to the switch, so the range check
                // after the switch is skipped. A debug open therefore accepts a certificate table
                // that lies outside the file, in keeping with rtldrPeCheckDirectories, which lets
                // certificate errors pass for such an open.
                if (fFlags & RTLDROPEN_F_FOR_DEBUG)
                    continue;
                // A negative file size becomes a bound of 0, which makes the range check below
                // refuse the table.
                uBound = cbFile < 0 ? 0 : (uint64_t)cbFile;
                break;
            case IMAGE_DIRECTORY_ENTRY_GLOBALPTR:
                return VERR_LDRPE_GLOBALPTR;
            case IMAGE_DIRECTORY_ENTRY_TLS:
                if (!fInspect)
                    return VERR_LDRPE_TLS;
                break;
            case IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT:
                if (!fInspect)
                    return VERR_LDRPE_DELAY_IMPORT;
                break;
            case IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR:
                if (!fInspect)
                    return VERR_LDRPE_COM_DESCRIPTOR;
                break;
            default:
                break;
        }
        // The address is compared first, so the subtraction can't go below zero, and no sum is
        // formed that could wrap. With a bound of 0x5000 and an address of 0x4f00, a size of 0x100
        // passes and 0x101 fails.
        if (pDir->VirtualAddress >= uBound || pDir->Size > uBound - pDir->VirtualAddress)
            return VERR_BAD_EXE_FORMAT;
    }
    return VINF_SUCCESS;
}


// Goes through the table once in file order and stops at the first bad header. The optional header
// must have passed its own check before, as its SizeOfHeaders, SizeOfImage and alignments are the
// yardsticks here. With fNoCode set, a section that holds code or is executable is refused as
// well.
DECLHIDDEN(int) rtldrPeCheckSectionHeaders(const IMAGE_SECTION_HEADER *paSections, uint32_t cSections,
                                           const IMAGE_OPTIONAL_HEADER64 *pOptHdr, RTFOFF cbFile, uint32_t fFlags,
                                           bool fNoCode) RT_NOEXCEPT
{
    // A negative file size counts as an empty file, so a section with raw data then fails the
    // range check.
    uint64_t const cbFileU = cbFile < 0 ? 0 : (uint64_t)cbFile;
    // Starting at the end of the headers keeps the first section from being placed over them when
    // its address is checked.
    uint64_t uPrevEnd = pOptHdr->SizeOfHeaders;
    for (uint32_t i = 0; i < cSections; i++)
    {
        IMAGE_SECTION_HEADER const *pSh = &paSections[i];
        if ((pSh->Characteristics & RTLDRPE_SCN_DEBUG_ONLY_MASK) && !(fFlags & RTLDROPEN_F_FOR_DEBUG))
            return VERR_BAD_EXE_FORMAT;
        // A section without a virtual size or marked NOLOAD is excused from the address checks.
        // Its file range is still checked below.
        if (pSh->Misc.VirtualSize && !(pSh->Characteristics & IMAGE_SCN_TYPE_NOLOAD))
        {
            if (   pSh->VirtualAddress < uPrevEnd
                || pSh->VirtualAddress > pOptHdr->SizeOfImage
                || !rtldrPeIsMultipleOf(pSh->VirtualAddress, pOptHdr->SectionAlignment))
                return VERR_BAD_EXE_FORMAT;
        }
        // The sum is formed in 64 bits, so two large 32-bit values can't wrap to a small one. In a
        // file of 0x3000 bytes, raw data at 0x2e00 may be 0x200 bytes long but not 0x400. A file
        // offset of 0 passes the alignment test even when FileAlignment is 0.
        if (   pSh->PointerToRawData > cbFileU
            || pSh->SizeOfRawData > cbFileU
            || (uint64_t)pSh->PointerToRawData + pSh->SizeOfRawData > cbFileU
            || !rtldrPeIsMultipleOf(pSh->PointerToRawData, pOptHdr->FileAlignment))
            return VERR_BAD_EXE_FORMAT;
        uPrevEnd = (uint64_t)pSh->VirtualAddress + pSh->Misc.VirtualSize;
        // This goes with the SizeOfCode test in rtldrPeOpenImage: a foreign image may state a code
        // size of zero and still have a section flagged as code or executable.
        if (fNoCode && (pSh->Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)))
            return VERR_LDR_ARCH_MISMATCH;
    }
    return VINF_SUCCESS;
}


/*
 * Reading by RVA straight from the file.
 */

DECLHIDDEN(int) rtldrPeReadFileByRva(PRTLDRMODPE pModPe, void *pvBuf, size_t cb, uint32_t uRva) RT_NOEXCEPT
{
    // Walks the range from low to high addresses in one pass: headers, the gap before the first
    // section, then each section followed by its gap. This relies on the table being sorted by
    // address. Suppose a section at 0x1000 has a virtual size of 0x1800 and the next starts at
    // 0x3000: reading 0x300 bytes at 0x2700 takes 0x100 from the file at PointerToRawData + 0x1700
    // and fills the other 0x200 with zeros.
    PRTLDRREADER const pReader = pModPe->Core.pReader;
    uint8_t *pb   = (uint8_t *)pvBuf;
    uint64_t uCur = uRva;
    size_t   cbLeft = cb;

    /* The headers lie in the file as in the image. */
    if (uCur < pModPe->cbHeaders)
    {
        size_t const cbPart = (size_t)RT_MIN((uint64_t)cbLeft, pModPe->cbHeaders - uCur);
        // In the header area the RVA serves directly as the file offset. The test that follows
        // leaves with rc both on failure and when the headers covered the whole request.
        int rc = pReader->pfnRead(pReader, pb, cbPart, (RTFOFF)uCur);
        if (RT_FAILURE(rc) || cbPart == cbLeft)
            return rc;
        pb += cbPart; uCur += cbPart; cbLeft -= cbPart;
    }
    if (!cbLeft)
        return VINF_SUCCESS;

    /* Below the first section there is nothing. */
    uint64_t const uFirst = pModPe->cSections ? pModPe->paSections[0].VirtualAddress : pModPe->cbImage;
    // Bytes between the end of the headers and the first section have no file data behind them and
    // are given as zeros. Without sections the gap would reach to the end of the image.
    if (uCur < uFirst)
    {
        size_t const cbPart = (size_t)RT_MIN((uint64_t)cbLeft, uFirst - uCur);
        memset(pb, 0, cbPart);
        pb += cbPart; uCur += cbPart; cbLeft -= cbPart;
        if (!cbLeft)
            return VINF_SUCCESS;
    }

    for (uint32_t i = 0; i < pModPe->cSections; i++)
    {
        IMAGE_SECTION_HEADER const *pSh = &pModPe->paSections[i];
        uint64_t const uStart = pSh->VirtualAddress;
        // Computed in 64 bits, so that an address and size near the top of the 32-bit range don't
        // wrap and make the section look empty.
        uint64_t const uEnd   = uStart + pSh->Misc.VirtualSize;
        if (uCur >= uStart && uCur < uEnd)
        {
            size_t const cbPart = (size_t)RT_MIN((uint64_t)cbLeft, uEnd - uCur);
            int rc = pReader->pfnRead(pReader, pb, cbPart, (RTFOFF)(pSh->PointerToRawData + (uCur - uStart)));
            if (RT_FAILURE(rc))
                return rc;
            pb += cbPart; uCur += cbPart; cbLeft -= cbPart;
            if (!cbLeft)
                return VINF_SUCCESS;
        }

        /* The gap up to the next section (after the last one: the end of the image) is zeros. */
        uint64_t const uNext = i + 1 < pModPe->cSections ? pModPe->paSections[i + 1].VirtualAddress : pModPe->cbImage;
        // The position is tested again instead of being assumed, because uCur may still lie ahead
        // in a later section, in which case this gap is passed over untouched.
        if (uCur >= uEnd && uCur < uNext)
        {
            size_t const cbPart = (size_t)RT_MIN((uint64_t)cbLeft, uNext - uCur);
            memset(pb, 0, cbPart);
            pb += cbPart; uCur += cbPart; cbLeft -= cbPart;
            if (!cbLeft)
                return VINF_SUCCESS;
        }
    }
    // Bytes are still wanted after the last section and the gap behind it. The buffer has been
    // partly filled by then, so a caller must not use it on failure.
    return VERR_INTERNAL_ERROR;
}


/*
 * Data directories.
 */

/** The load configuration sizes of each layout, largest first. */
static const size_t g_acbLoadCfg32[5] = { 120, 104, 92, 72, 64 };
// Both tables need five elements, since the search loop and the error messages index 0 to 4. The
// repeated 112 has no effect on the search. Element 0 must be the largest, because it also marks
// where a grown structure begins and must equal the size of the matching structure.
static const size_t g_acbLoadCfg64[5] = { 192, 160, 148, 112, 112 };
/** The buffer the load configuration is handled in. */
#define RTLDRPE_LOAD_CFG_BUF_SIZE   768

/** Whether a load configuration size is one the layout knows, or a grown one. */
static bool rtldrPeIsLoadCfgSizeOk(uint32_t cb, const size_t *pacbSizes, bool *pfGrown) RT_NOEXCEPT
{
    *pfGrown = false;
    // An exact match is sought first, so the largest known size itself doesn't count as grown.
    for (unsigned i = 0; i < 5; i++)
        if (cb == pacbSizes[i])
            return true;
    // Sizes above the largest known one are accepted up to the buffer size: 121 to 768 for PE32
    // and 193 to 768 for PE32+. The caller must then check the extra bytes. A size of 200 for
    // PE32+ passes as grown, while 100 matches nothing and fails.
    if (cb > pacbSizes[0] && cb <= RTLDRPE_LOAD_CFG_BUF_SIZE)
    {
        *pfGrown = true;
        return true;
    }
    return false;
}

/** Widens a PE32 load configuration into the PE32+ layout, in place. */
static void rtldrPeWidenLoadCfg(uint8_t *pbBuf) RT_NOEXCEPT
{
    // The source is copied out first because the result goes to the same buffer and is longer, 192
    // bytes against 120; writing in place would destroy fields before they were read. The copy by
    // name also takes care of ProcessHeapFlags and ProcessAffinityMask, which stand in opposite
    // order in the two layouts.
    IMAGE_LOAD_CONFIG_DIRECTORY32 Src;
    memcpy(&Src, pbBuf, sizeof(Src));
    IMAGE_LOAD_CONFIG_DIRECTORY64 Dst;
    // Size keeps the number from the file and isn't raised to 192, since rtldrPeCheckLoadCfg
    // compares it with the sizes of the PE32 layout afterwards.
    Dst.Size                            = Src.Size;
    Dst.TimeDateStamp                   = Src.TimeDateStamp;
    Dst.MajorVersion                    = Src.MajorVersion;
    Dst.MinorVersion                    = Src.MinorVersion;
    Dst.GlobalFlagsClear                = Src.GlobalFlagsClear;
    Dst.GlobalFlagsSet                  = Src.GlobalFlagsSet;
    Dst.CriticalSectionDefaultTimeout   = Src.CriticalSectionDefaultTimeout;
    Dst.DeCommitFreeBlockThreshold      = Src.DeCommitFreeBlockThreshold;
    Dst.DeCommitTotalFreeThreshold      = Src.DeCommitTotalFreeThreshold;
    Dst.LockPrefixTable                 = Src.LockPrefixTable;
    Dst.MaximumAllocationSize           = Src.MaximumAllocationSize;
    Dst.VirtualMemoryThreshold          = Src.VirtualMemoryThreshold;
    Dst.ProcessAffinityMask             = Src.ProcessAffinityMask;
    Dst.ProcessHeapFlags                = Src.ProcessHeapFlags;
    Dst.CSDVersion                      = Src.CSDVersion;
    Dst.DependentLoadFlags              = Src.DependentLoadFlags;
    Dst.EditList                        = Src.EditList;
    Dst.SecurityCookie                  = Src.SecurityCookie;
    Dst.SEHandlerTable                  = Src.SEHandlerTable;
    Dst.SEHandlerCount                  = Src.SEHandlerCount;
    Dst.GuardCFCheckFunctionPointer     = Src.GuardCFCheckFunctionPointer;
    Dst.GuardCFDispatchFunctionPointer  = Src.GuardCFDispatchFunctionPointer;
    Dst.GuardCFFunctionTable            = Src.GuardCFFunctionTable;
    Dst.GuardCFFunctionCount            = Src.GuardCFFunctionCount;
    Dst.GuardFlags                      = Src.GuardFlags;
    Dst.CodeIntegrity                   = Src.CodeIntegrity;
    Dst.GuardAddressTakenIatEntryTable  = Src.GuardAddressTakenIatEntryTable;
    Dst.GuardAddressTakenIatEntryCount  = Src.GuardAddressTakenIatEntryCount;
    Dst.GuardLongJumpTargetTable        = Src.GuardLongJumpTargetTable;
    Dst.GuardLongJumpTargetCount        = Src.GuardLongJumpTargetCount;
    // This writes 192 bytes whatever the size in the file was, so the buffer must be at least that
    // long.
    memcpy(pbBuf, &Dst, sizeof(Dst));
}

/**
 * Reads cb bytes of the load configuration into the buffer (its first 192
 * bytes cleared first), checks the bytes of a grown one beyond the known
 * maximum and widens a PE32 one.
 */
static int rtldrPeReadLoadCfg(PRTLDRMODPE pModPe, uint32_t uRva, uint32_t cb, bool fGrown, uint32_t cbDir,
                              uint8_t *pbBuf, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    const size_t *pacbSizes = pModPe->fPE32Plus ? g_acbLoadCfg64 : g_acbLoadCfg32;
    uint32_t const cbMax = (uint32_t)pacbSizes[0];
    // Older, shorter structures leave the later fields unread. Clearing them makes them look
    // unset, so the caller can test the fields without asking how long the structure was. It also
    // wipes what a previous read left when the structure is read a second time.
    memset(pbBuf, 0, sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64));
    int rc = rtldrPeReadFileByRva(pModPe, pbBuf, cb, uRva);
    if (RT_FAILURE(rc))
        return rc;
    // Fields beyond the known layout can't be interpreted, so they are tolerated only while they
    // are zero. For a PE32+ size of 200 these are the 8 bytes at offsets 192 to 199. The check
    // must come before the widening, which overwrites the buffer up to offset 192 for PE32.
    if (fGrown)
    {
        uint8_t const *pbExtra = &pbBuf[cbMax];
        int const cbExtra = (int)(cb - cbMax);
        for (int i = 0; i < cbExtra; i++)
            if (pbExtra[i])
            {
                // The directory size goes into the message only when it differs from the size that
                // was read, which happens when the header size took over.
                if (cbDir == cb)
                    return RTErrInfoSetF(pErrInfo, VERR_LDRPE_LOAD_CONFIG_SIZE,
                                         "Grown load config (%u to %u bytes) includes non-zero bytes: %.*Rhxs",
                                         cbMax, cb, cbExtra, pbExtra);
                return RTErrInfoSetF(pErrInfo, VERR_LDRPE_LOAD_CONFIG_SIZE,
                                     "Grown load config (%u to %u bytes, dir %u) includes non-zero bytes: %.*Rhxs",
                                     cbMax, cb, cbDir, cbExtra, pbExtra);
            }
    }
    if (!pModPe->fPE32Plus)
        rtldrPeWidenLoadCfg(pbBuf);
    return VINF_SUCCESS;
}

// Reads the structure with the size from the directory, then settles any disagreement with the
// size stored in the structure, and at last refuses features by their fields. The record must
// already have its reader, section table, sizes and fPE32Plus, as the read goes through
// rtldrPeReadFileByRva.
static int rtldrPeCheckLoadCfg(PRTLDRMODPE pModPe, IMAGE_DATA_DIRECTORY const *pDir, uint32_t fFlags,
                               PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    const size_t *pacbSizes = pModPe->fPE32Plus ? g_acbLoadCfg64 : g_acbLoadCfg32;
    uint32_t const cbDir = pDir->Size;
    bool fGrown = false;
    if (!rtldrPeIsLoadCfgSizeOk(cbDir, pacbSizes, &fGrown))
        return RTErrInfoSetF(pErrInfo, VERR_LDRPE_LOAD_CONFIG_SIZE,
                             "Unexpected load config dir size of %u bytes; supported sized: %zu, %zu, %zu, %zu, or %zu",
                             cbDir, pacbSizes[0], pacbSizes[1], pacbSizes[2], pacbSizes[3], pacbSizes[4]);

    // The union gives the byte buffer the alignment of the structure and lets the result be used
    // in the PE32+ layout, which it has for both widths once rtldrPeReadLoadCfg succeeds.
    union
    {
        IMAGE_LOAD_CONFIG_DIRECTORY64 Cfg;
        uint8_t ab[RTLDRPE_LOAD_CFG_BUF_SIZE];
    } uBuf;
    int rc = rtldrPeReadLoadCfg(pModPe, pDir->VirtualAddress, cbDir, fGrown, cbDir, uBuf.ab, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    // The directory size and the size in the structure may differ, and the structure's own size
    // wins if it is an accepted one. With a directory size of 64 and a stored size of 72 in a PE32
    // image, the first read covers 64 bytes and the second 72.
    if (uBuf.Cfg.Size != cbDir)
    {
        // A zero size field is let through for this one pair alone, a PE32 image with a directory
        // size of 64. Elsewhere zero fails the size check below.
        if (!pModPe->fPE32Plus && cbDir == 64 && uBuf.Cfg.Size == 0)
            uBuf.Cfg.Size = 64;
        else
        {
            // Kept in a local because the second read overwrites the buffer that the value came
            // from.
            uint32_t const cbHdr = uBuf.Cfg.Size;
            if (!rtldrPeIsLoadCfgSizeOk(cbHdr, pacbSizes, &fGrown))
                return RTErrInfoSetF(pErrInfo, VERR_LDRPE_LOAD_CONFIG_SIZE,
                                     "Unexpected load config header size of %u bytes (dir %u); supported sized: %zu, %zu, %zu, %zu, or %zu",
                                     cbHdr, cbDir, pacbSizes[0], pacbSizes[1], pacbSizes[2], pacbSizes[3], pacbSizes[4]);
            // fGrown was set anew by the size check for cbHdr, so it no longer speaks of the
            // directory size. A larger header size can carry this read beyond the range checked
            // for the directory; rtldrPeReadFileByRva then applies its own limits.
            rc = rtldrPeReadLoadCfg(pModPe, pDir->VirtualAddress, cbHdr, fGrown, cbDir, uBuf.ab, pErrInfo);
            if (RT_FAILURE(rc))
                return rc;
            // The size was taken from the first read, and the second read fetched the field again.
            // If the file changed in between, the length used and the content no longer belong
            // together.
            if (uBuf.Cfg.Size != cbHdr)
                return RTErrInfoSetF(pErrInfo, VERR_LDRPE_LOAD_CONFIG_SIZE, "Data changed while reading! (%d vs %d)\n",
                                     uBuf.Cfg.Size, cbHdr);
        }
    }

    // Sizes have been checked for every open, but the fields below matter only to an image that is
    // to be run, so debug and inspection opens end here.
    if (fFlags & (RTLDROPEN_F_FOR_DEBUG | RTLDROPEN_F_FOR_INSPECTION))
        return VINF_SUCCESS;
    IMAGE_LOAD_CONFIG_DIRECTORY64 const *pCfg = &uBuf.Cfg;
    if (pCfg->LockPrefixTable)
        return RTErrInfoSetF(pErrInfo, VERR_LDRPE_LOCK_PREFIX_TABLE, "Lock prefix table not supported: %RX64",
                             pCfg->LockPrefixTable);
    if (pCfg->EditList)
        return RTErrInfoSetF(pErrInfo, VERR_BAD_EXE_FORMAT, "Load config EditList=%RX64 is not supported",
                             pCfg->EditList);
    // One nonzero field is enough to refuse the image. Fields that lie beyond the stored size read
    // as zero here, so an old, short structure passes.
    if (   pCfg->GuardCFCheckFunctionPointer
        || pCfg->GuardCFDispatchFunctionPointer
        || pCfg->GuardCFFunctionTable
        || pCfg->GuardCFFunctionCount
        || pCfg->GuardFlags
        || pCfg->GuardAddressTakenIatEntryTable
        || pCfg->GuardAddressTakenIatEntryCount
        || pCfg->GuardLongJumpTargetTable
        || pCfg->GuardLongJumpTargetCount)
        return RTErrInfoSetF(pErrInfo, VERR_LDRPE_GUARD_CF_STUFF,
                             "Guard bits in load config: %RX64,%RX64,%RX64,%RX64,%RX32,%RX64,%RX64,%RX64,%RX64!",
                             pCfg->GuardCFCheckFunctionPointer, pCfg->GuardCFDispatchFunctionPointer,
                             pCfg->GuardCFFunctionTable, pCfg->GuardCFFunctionCount, pCfg->GuardFlags,
                             pCfg->GuardAddressTakenIatEntryTable, pCfg->GuardAddressTakenIatEntryCount,
                             pCfg->GuardLongJumpTargetTable, pCfg->GuardLongJumpTargetCount);
    return VINF_SUCCESS;
}

/** Walks the certificate-table entries and records the first PKCS #7 one. */
static int rtldrPeWalkCertTable(PRTLDRMODPE pModPe, uint8_t const *pbTable, uint32_t cbTable,
                                PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // Offsets count from the start of the table. An empty table would succeed at once, but the
    // caller comes here only for a nonzero size.
    uint32_t off = 0;
    while (off < cbTable)
    {
        WIN_CERTIFICATE_HDR Hdr;
        memset(&Hdr, 0, sizeof(Hdr));
        // Near the end fewer than 8 bytes may be left, so the copy is cut to what the table holds
        // and the rest of the header stays zero. Such a stub then fails the length test, because a
        // length of at least 16 can't fit in the bytes that remain.
        memcpy(&Hdr, &pbTable[off], RT_MIN((uint32_t)sizeof(Hdr), cbTable - off));
        // The lower limit is also what keeps the loop moving: a length of 0 would leave the offset
        // where it is. The upper limit keeps the entry within the table that was read.
        if (Hdr.dwLength < 16 || Hdr.dwLength > cbTable - off)
            return RTErrInfoSetF(pErrInfo, VERR_LDRPE_CERT_MALFORMED, "Cert at %#x LB %#x: Bad header length value: %#x",
                                 off, cbTable, Hdr.dwLength);
        // A revision other than the two known ones is called malformed if it is below 2.0 and
        // unsupported if it is above: 0x0150 gives the first status, 0x0300 the second.
        if (Hdr.wRevision != WIN_CERT_REVISION_2_0 && Hdr.wRevision != WIN_CERT_REVISION_1_0)
            return RTErrInfoSetF(pErrInfo,
                                 Hdr.wRevision < WIN_CERT_REVISION_2_0 ? VERR_LDRPE_CERT_MALFORMED : VERR_LDRPE_CERT_UNSUPPORTED,
                                 Hdr.wRevision < WIN_CERT_REVISION_2_0
                                 ? "Cert at %#x LB %#x: Malformed revision: %#x" : "Cert at %#x LB %#x: Unsupported revision: %#x",
                                 off, cbTable, Hdr.wRevision);
        switch (Hdr.wCertificateType)
        {
            case WIN_CERT_TYPE_PKCS_SIGNED_DATA:
                // The offset doubles as the mark that an entry was found, so later entries of this
                // type are checked but not recorded. It is a file offset, which stays valid after
                // the table buffer is freed. For a table at 0x8000 whose first entry has length
                // 0x500, the record gets offset 0x8008 and size 0x4f8.
                if (!pModPe->offPkcs7SignedData)
                {
                    pModPe->offPkcs7SignedData = pModPe->SecurityDir.VirtualAddress + off + (uint32_t)sizeof(Hdr);
                    pModPe->cbPkcs7SignedData  = Hdr.dwLength - (uint32_t)sizeof(Hdr);
                }
                break;
            case WIN_CERT_TYPE_X509:
            case WIN_CERT_TYPE_TS_STACK_SIGNED:
            case WIN_CERT_TYPE_EFI_PKCS115:
                break;
            case 0:
                return RTErrInfoSetF(pErrInfo, VERR_LDRPE_CERT_MALFORMED,
                                     "Cert at %#x LB %#x: Malformed certificate type: %#x", off, cbTable, Hdr.wCertificateType);
            default:
                return RTErrInfoSetF(pErrInfo, VERR_LDRPE_CERT_UNSUPPORTED,
                                     "Cert at %#x LB %#x: Unsupported certificate type: %#x", off, cbTable, Hdr.wCertificateType);
        }
        // Entries start at multiples of 8: a length of 0x4f5 moves the offset on by 0x4f8. The
        // rounding may step past the end of the table by up to 7 bytes, which ends the loop, so a
        // last entry without padding is accepted.
        off += RT_ALIGN_32(Hdr.dwLength, 8);   /* no wrap: the table is at most 4 MiB */
    }
    return VINF_SUCCESS;
}

// Reads the whole table into a temporary buffer and walks it there. SecurityDir.VirtualAddress is
// used as a file offset with the reader directly; rtldrPeReadFileByRva would be wrong here, as it
// maps image addresses.
static int rtldrPeCheckCertTable(PRTLDRMODPE pModPe, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    uint32_t const cbTable = pModPe->SecurityDir.Size;
    uint8_t *pbTable = (uint8_t *)RTMemTmpAlloc(cbTable);
    if (!pbTable)
        return VERR_NO_TMP_MEMORY;
    PRTLDRREADER const pReader = pModPe->Core.pReader;
    int rc = pReader->pfnRead(pReader, pbTable, cbTable, pModPe->SecurityDir.VirtualAddress);
    if (RT_SUCCESS(rc))
        rc = rtldrPeWalkCertTable(pModPe, pbTable, cbTable, pErrInfo);
    // Reached on success and on failure alike. The walk stores offsets and sizes in the record and
    // no pointers into this buffer.
    RTMemTmpFree(pbTable);
    return rc;
}


// Runs on an almost finished record: the load configuration is found through its section table,
// and the certificate table through its SecurityDir. A load configuration error ends the open for
// each kind of open, whereas certificate errors depend on the flags.
DECLHIDDEN(int) rtldrPeCheckDirectories(PRTLDRMODPE pModPe, const IMAGE_OPTIONAL_HEADER64 *pOptHdr, uint32_t fFlags,
                                        PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    IMAGE_DATA_DIRECTORY const *pDir = &pOptHdr->DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    if (pDir->Size)
    {
        int rc = rtldrPeCheckLoadCfg(pModPe, pDir, fFlags, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
    }

    if (pModPe->SecurityDir.Size)
    {
        int rc = rtldrPeCheckCertTable(pModPe, pErrInfo);
        // With the debug flag the error is dropped whatever its cause, a failed read or allocation
        // included. An entry recorded before the error stays in the record.
        if (RT_FAILURE(rc) && !(fFlags & RTLDROPEN_F_FOR_DEBUG))
            return rc;      /* for debug information the text stays in pErrInfo and the open goes on */
    }
    return VINF_SUCCESS;
}


/*
 * The operation tables.
 */

static DECLCALLBACK(int) rtldrPeClose(PRTLDRMODINTERNAL pMod)
{
    // Frees what the record owns, the section table and the laid-out image, but neither the record
    // itself nor the reader. The pointers are cleared so that no stale address remains in the
    // record.
    PRTLDRMODPE pModPe = (PRTLDRMODPE)pMod;
    RTMemFree(pModPe->paSections);
    pModPe->paSections = NULL;
    RTMemFree(pModPe->pvBits);
    pModPe->pvBits = NULL;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtldrPeDone(PRTLDRMODINTERNAL pMod)
{
    // Gives up the laid-out copy but keeps the section table, which reads by RVA from the file
    // still need. Clearing pvBits matters twice: the field tells whether a copy exists, and
    // rtldrPeClose frees it again later.
    PRTLDRMODPE pModPe = (PRTLDRMODPE)pMod;
    RTMemFree(pModPe->pvBits);
    pModPe->pvBits = NULL;
    return VINF_SUCCESS;
}

/* One table per thunk width; slots still NULL are filled as those operations are added. */
#define RTLDRPE_OPS(a_szName) \
    { \
        a_szName, \
        rtldrPeClose, \
        NULL /* GetSymbol */, \
        rtldrPeDone, \
        rtldrPeEnumSymbols, \
        rtldrPeGetImageSize, \
        rtldrPeGetBits, \
        rtldrPeRelocate, \
        rtldrPeGetSymbolEx, \
        rtldrPeQueryForwarderInfo, \
        rtldrPeEnumDbgInfo, \
        rtldrPeEnumSegments, \
        rtldrPeLinkAddressToSegOffset, \
        rtldrPeLinkAddressToRva, \
        rtldrPeSegOffsetToRva, \
        rtldrPeRvaToSegOffset, \
        NULL /* ReadDbgInfo */, \
        rtldrPeQueryProp, \
        rtldrPeVerifySignature, \
        rtldrPeHashImage, \
        RTLDROPS_END_MARKER \
    }

// The initializers are positional, so the entries in RTLDRPE_OPS must follow the member order of
// RTLDROPS exactly. The two tables differ in the format name and the import resolver and share the
// other operations.
const RTLDROPSPE g_rtldrPE32Ops =
{
    RTLDRPE_OPS("pe32"),
    rtldrPeResolveImports32,
    RTLDROPS_END_MARKER
};

const RTLDROPSPE g_rtldrPE64Ops =
{
    RTLDRPE_OPS("pe64"),
    rtldrPeResolveImports64,
    RTLDROPS_END_MARKER
};


/*
 * The open.
 */

DECLHIDDEN(int) rtldrPeOpenImage(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, uint32_t offNtHdrs,
                                 PRTLDRMOD phLdrMod, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    /* The file header. */
    IMAGE_FILE_HEADER FileHdr;
    // The file header follows the 4-byte signature at offNtHdrs; the signature itself isn't looked
    // at here. From here on the function reads and checks one header after another, allocates only
    // once the fixed headers are accepted, and stores the handle in *phLdrMod only on success. On
    // failure the reader is left alone, so it stays the caller's.
    int rc = pReader->pfnRead(pReader, &FileHdr, sizeof(FileHdr), (RTFOFF)offNtHdrs + 4);
    if (RT_FAILURE(rc))
        return rc;

    RTLDRARCH enmArchImage;
    // Machine and optional header size must fit together, which leaves two combinations: X86_32
    // with 224 bytes and AMD64 with 240. Later code can therefore tell the layout from the size
    // alone.
    if (FileHdr.Machine == IMAGE_FILE_MACHINE_I386 && FileHdr.SizeOfOptionalHeader == sizeof(IMAGE_OPTIONAL_HEADER32))
        enmArchImage = RTLDRARCH_X86_32;
    else if (FileHdr.Machine == IMAGE_FILE_MACHINE_AMD64 && FileHdr.SizeOfOptionalHeader == sizeof(IMAGE_OPTIONAL_HEADER64))
        enmArchImage = RTLDRARCH_AMD64;
    else
        return VERR_BAD_EXE_FORMAT;
    // Without relocations the image can't be moved from its link address, so it is accepted only
    // for debug information or inspection.
    if (   (FileHdr.Characteristics & IMAGE_FILE_RELOCS_STRIPPED)
        && !(fFlags & (RTLDROPEN_F_FOR_DEBUG | RTLDROPEN_F_FOR_INSPECTION)))
        return VERR_BAD_EXE_FORMAT;
    // The upper limit also bounds the table allocated below, at 42 * 40 = 1680 bytes.
    if (FileHdr.NumberOfSections < 1 || FileHdr.NumberOfSections > 42)
        return VERR_BAD_EXE_FORMAT;

    bool fNoCode = false;
    // A foreign architecture is an error unless the caller allows any, or allows foreign images
    // that have no code. In the latter case the open goes on with fNoCode set, and the condition
    // is enforced once the optional header and the section table have been read.
    if (enmArch != enmArchImage && enmArch != RTLDRARCH_WHATEVER && !(fFlags & RTLDROPEN_F_ANY_ARCH))
    {
        if (!(fFlags & RTLDROPEN_F_FOREIGN_ARCH_NO_CODE))
            return RTErrInfoSetF(pErrInfo, VERR_LDR_ARCH_MISMATCH, "Image is for '%s', only accepting images for '%s'.",
                                 rtldrPeMachineName(FileHdr.Machine), rtLdrArchName(enmArch));
        fNoCode = true;
    }

    /* The optional header, in the PE32+ layout from here on. */
    IMAGE_OPTIONAL_HEADER64 OptHdr;
    // Both branches fill the same PE32+ structure, so the checks and the record below need no case
    // for each width.
    if (enmArchImage == RTLDRARCH_X86_32)
    {
        IMAGE_OPTIONAL_HEADER32 OptHdr32;
        rc = pReader->pfnRead(pReader, &OptHdr32, sizeof(OptHdr32), (RTFOFF)offNtHdrs + 4 + sizeof(FileHdr));
        if (RT_FAILURE(rc))
            return rc;
        rtldrPeWidenOptionalHeader(&OptHdr32, &OptHdr);
    }
    else
    {
        rc = pReader->pfnRead(pReader, &OptHdr, sizeof(OptHdr), (RTFOFF)offNtHdrs + 4 + sizeof(FileHdr));
        if (RT_FAILURE(rc))
            return rc;
    }
    // Asked once, so the directory and section checks measure against the same file size.
    RTFOFF const cbFile = pReader->pfnSize(pReader);
    rc = rtldrPeCheckOptionalHeader(&OptHdr, offNtHdrs, &FileHdr, cbFile, fFlags);
    if (RT_FAILURE(rc))
        return rc;
    // First half of the no-code condition; the section flags are checked for it in
    // rtldrPeCheckSectionHeaders.
    if (fNoCode && OptHdr.SizeOfCode)
        return RTErrInfoSetF(pErrInfo, VERR_LDR_ARCH_MISMATCH,
                             "Image is for '%s' and contains code (%#x), only accepting images for '%s' with code.",
                             rtldrPeMachineName(FileHdr.Machine), OptHdr.SizeOfCode, rtLdrArchName(enmArch));

    /* The section table. */
    size_t const cbSections = sizeof(IMAGE_SECTION_HEADER) * FileHdr.NumberOfSections;
    IMAGE_SECTION_HEADER *paSections = (IMAGE_SECTION_HEADER *)RTMemAlloc(cbSections);
    if (!paSections)
        return VERR_NO_MEMORY;
    // The section table begins right behind the optional header: for offNtHdrs 0x80 and PE32+ that
    // is 128 + 4 + 20 + 240 = 392.
    uint64_t const offSections = (uint64_t)offNtHdrs + 4 + sizeof(FileHdr) + FileHdr.SizeOfOptionalHeader;
    rc = pReader->pfnRead(pReader, paSections, cbSections, (RTFOFF)offSections);
    if (RT_SUCCESS(rc))
        rc = rtldrPeCheckSectionHeaders(paSections, FileHdr.NumberOfSections, &OptHdr, cbFile, fFlags, fNoCode);
    // Handles a failed read and a failed check together, as the table belongs to no record yet and
    // must be freed here in both cases.
    if (RT_FAILURE(rc))
    {
        RTMemFree(paSections);
        return rc;
    }

    /* The record. */
    PRTLDRMODPE pModPe = (PRTLDRMODPE)RTMemAllocZ(sizeof(*pModPe));
    if (!pModPe)
    {
        RTMemFree(paSections);
        return VERR_NO_MEMORY;
    }
    bool const fPE32Plus = FileHdr.SizeOfOptionalHeader == sizeof(IMAGE_OPTIONAL_HEADER64);
    // The record came zeroed from RTMemAllocZ, and fields not set below rely on that:
    // offPkcs7SignedData must be 0 for the certificate walk to see that nothing has been recorded.
    pModPe->Core.u32Magic   = RTLDRMOD_MAGIC;
    pModPe->Core.eState     = RTLDRSTATE_OPENED;
    // The choice of table settles which import resolver is used, matching the thunk width of the
    // image. Core holds the address of the common part within the larger PE table.
    pModPe->Core.pOps       = fPE32Plus ? &g_rtldrPE64Ops.Core : &g_rtldrPE32Ops.Core;
    pModPe->Core.pReader    = pReader;
    pModPe->Core.enmFormat  = RTLDRFORMAT_PE;
    pModPe->Core.enmEndian  = RTLDRENDIAN_LITTLE;
    pModPe->Core.enmArch    = enmArchImage;
    // Fixed or relocatable follows from the stripped flag. The fixed types can turn up only in
    // debug and inspection opens, since others were refused above.
    bool const fStripped = (FileHdr.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) != 0;
    if (FileHdr.Characteristics & IMAGE_FILE_DLL)
        pModPe->Core.enmType = fStripped ? RTLDRTYPE_SHARED_LIBRARY_FIXED : RTLDRTYPE_SHARED_LIBRARY_RELOCATABLE;
    else
        pModPe->Core.enmType = fStripped ? RTLDRTYPE_EXECUTABLE_FIXED : RTLDRTYPE_EXECUTABLE_RELOCATABLE;

    pModPe->pvBits              = NULL;
    pModPe->offNtHdrs           = offNtHdrs;
    // With the table at 392 and three sections this is 392 + 120 = 512.
    pModPe->offEndOfHdrs        = offSections + cbSections;
    pModPe->u16Machine          = FileHdr.Machine;
    pModPe->fFile               = FileHdr.Characteristics;
    pModPe->cSections           = FileHdr.NumberOfSections;
    // From here the record owns the table, so the failure path below frees it through the record.
    pModPe->paSections          = paSections;
    pModPe->uEntryPointRVA      = OptHdr.AddressOfEntryPoint;
    pModPe->uImageBase          = OptHdr.ImageBase;
    pModPe->cbImage             = OptHdr.SizeOfImage;
    pModPe->cbHeaders           = OptHdr.SizeOfHeaders;
    pModPe->uTimestamp          = FileHdr.TimeDateStamp;
    pModPe->cImports            = UINT32_MAX;
    pModPe->fPE32Plus           = fPE32Plus;
    pModPe->ImportDir           = OptHdr.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    pModPe->RelocDir            = OptHdr.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    pModPe->ExportDir           = OptHdr.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    pModPe->DebugDir            = OptHdr.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    pModPe->SecurityDir         = OptHdr.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    pModPe->fDllCharacteristics = OptHdr.DllCharacteristics;

    // Must come after the assignments above, because the checks read the file through the record
    // and store the certificate position in it.
    rc = rtldrPeCheckDirectories(pModPe, &OptHdr, fFlags, pErrInfo);
    if (RT_FAILURE(rc))
    {
        // The table and the record are the two allocations held at this point; pvBits is still
        // NULL.
        RTMemFree(pModPe->paSections);
        RTMemFree(pModPe);
        return rc;
    }
    *phLdrMod = &pModPe->Core;
    return VINF_SUCCESS;
}
