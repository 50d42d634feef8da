/*
 * The ELF interpreter, one implementation for both classes (ELF32 for i386,
 * ELF64 for x86-64): opening (identification, header and section checks,
 * the layout of the allocated sections), the file mapping with the symbol,
 * string and section-name tables in it, segments (one per section after the
 * first), the address conversions and the enumeration of debug sections.
 * Symbols, relocation and reading debug sections are in ldrELFSymbols.cpp.
 */
#include "ldrELF.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include <string.h>


/*
 * Names in the section-name table.
 */

/**
 * The name of a section: a pointer into the section-name table, or (for a
 * name the table does not terminate) a terminated copy in the caller's
 * buffer, so that no caller reads past the table.
 */
template<class Cls>
static const char *rtldrElfSectName(RTLDRELFIMAGE<Cls> const *pImage, uint32_t off, char *pszBuf, size_t cbBuf) RT_NOEXCEPT
{
    // An offset outside the table, or a table not mapped yet, gives the empty name, so callers
    // need no NULL check.
    if (!pImage->pShStr || off >= pImage->cbShStr)
        return "";
    const char *psz  = pImage->pShStr + off;
    // A terminator is certain to follow a name that starts below cbShStrTerminated. With a 10-byte
    // table holding a NUL, ".text", a NUL and ".da", that length is 7: offset 1 is returned in
    // place, offset 7 has its three characters copied.
    if (off < pImage->cbShStrTerminated)
        return psz;
    // The copy stops at the table's end or at the buffer's last byte but one, whichever comes
    // first; a longer name is cut. The result then lives only as long as the caller's buffer.
    size_t const cchCopy = (size_t)RT_MIN(pImage->cbShStr - off, (uint64_t)(cbBuf - 1));
    memcpy(pszBuf, psz, cchCopy);
    pszBuf[cchCopy] = '\0';
    return pszBuf;
}


/*
 * The mapping.
 */

/** The length of a name table up to and including its last terminator (0 when it has none). */
static uint64_t rtldrElfTerminatedLength(const char *pch, uint64_t cb) RT_NOEXCEPT
{
    // Walks back from the end, so only the unterminated tail is read. The result is one past the
    // last NUL, which makes "offset below it" the test for a terminated name.
    while (cb > 0 && pch[cb - 1] != '\0')
        cb--;
    return cb;
}


// Called by each operation that needs file bytes, so an image that is only opened and asked for
// addresses is never mapped here. The pointers stay valid until rtldrElfClose unmaps the file.
template<class Cls>
int rtldrElfMapBits(RTLDRELFIMAGE<Cls> *pImage) RT_NOEXCEPT
{
    // The tables are pointed to right after the first mapping, so a set pvBits means they are
    // ready too.
    if (pImage->pvBits)
        return VINF_SUCCESS;
    PRTLDRREADER pReader = pImage->Core.pReader;
    const void *pvBits = NULL;
    // A failed mapping leaves the image unchanged, and a later call tries again.
    int rc = pReader->pfnMap(pReader, &pvBits);
    if (RT_FAILURE(rc))
        return rc;
    const uint8_t *pbBits = (const uint8_t *)pvBits;
    pImage->pvBits = pbBits;
    /* Only tables with bytes in the file (checked at open) are pointed to. */
    if (pImage->iSymSh != UINT32_MAX && pImage->cSyms)
        pImage->paSyms = pbBits + pImage->paOrgShdrs[pImage->iSymSh].sh_offset;
    if (pImage->iStrSh != UINT32_MAX && pImage->cbStr)
    {
        pImage->pStr = (const char *)pbBits + pImage->paOrgShdrs[pImage->iStrSh].sh_offset;
        pImage->cbStrTerminated = (uint32_t)rtldrElfTerminatedLength(pImage->pStr, pImage->cbStr);
    }
    // Needs no test of its own: the open refuses an image whose e_shstrndx is 0 or out of range,
    // or whose name section is not a non-empty string table inside the file.
    pImage->pShStr = (const char *)pbBits + pImage->paOrgShdrs[pImage->Ehdr.e_shstrndx].sh_offset;
    pImage->cbShStrTerminated = rtldrElfTerminatedLength(pImage->pShStr, pImage->cbShStr);
    return VINF_SUCCESS;
}

template int rtldrElfMapBits<RTLDRELFCLASS32>(RTLDRELF32IMAGE *pImage) RT_NOEXCEPT;
template int rtldrElfMapBits<RTLDRELFCLASS64>(RTLDRELF64IMAGE *pImage) RT_NOEXCEPT;


/*
 * Operations of slots 1, 3 and 5.
 */

/** Frees the address indexes. */
template<class Cls>
static void rtldrElfDeleteAddrIdx(RTLDRELFIMAGE<Cls> *pImage) RT_NOEXCEPT
{
    // Runs both at the close and when making the indexes fails half-way, where some of them may
    // still be in the zeroed state of the image's allocation.
    rtldrSpanIdxDelete(&pImage->LinkIdx);
    rtldrSpanIdxDelete(&pImage->LinkEndIdx);
    rtldrSpanIdxDelete(&pImage->RvaIdx);
}


// Releases what the image record owns besides itself; RTLdrClose calls it and afterwards destroys
// the reader and frees the record.
template<class Cls>
static DECLCALLBACK(int) rtldrElfClose(PRTLDRMODINTERNAL pMod) RT_NOEXCEPT
{
    // The cast works because Core is the first member of the image record, so both have the same
    // address. The other slots rely on this too.
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    rtldrElfDeleteAddrIdx(pImage);
    RTMemFree(pImage->paShdrs);
    pImage->paShdrs    = NULL;
    // Points into the block just freed, so it is cleared and not freed separately.
    pImage->paOrgShdrs = NULL;
    if (pImage->pvBits)
    {
        // The unmapping goes through the reader that made the mapping, so that reader must still
        // exist here.
        pImage->Core.pReader->pfnUnmap(pImage->Core.pReader, pImage->pvBits);
        pImage->pvBits = NULL;
    }
    return VINF_SUCCESS;
}


// ELF has no work for this slot and answers a call with a failure status.
static DECLCALLBACK(int) rtldrElfDone(PRTLDRMODINTERNAL pMod) RT_NOEXCEPT
{
    RT_NOREF(pMod);
    return VERR_GENERAL_FAILURE;
}


// The size was worked out by the layout at the open, so this needs neither the mapping nor a walk
// over the sections.
template<class Cls>
static DECLCALLBACK(size_t) rtldrElfGetImageSize(PRTLDRMODINTERNAL pMod) RT_NOEXCEPT
{
    return (size_t)((RTLDRELFIMAGE<Cls> *)pMod)->cbImage;
}


/*
 * Segments and address conversions.
 */

template<class Cls>
static DECLCALLBACK(int) rtldrElfEnumSegments(PRTLDRMODINTERNAL pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser) RT_NOEXCEPT
{
    // Reports each section after the null one as a segment, allocated or not, so that segment n is
    // section n + 1. The conversions below use the same numbering.
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    int rc = rtldrElfMapBits(pImage);
    if (RT_FAILURE(rc))
        return rc;

    unsigned const cShdrs = pImage->Ehdr.e_shnum;
    uint64_t       uPrevRva = 0;
    for (unsigned iSh = 1; iSh < cShdrs; iSh++)
    {
        typename Cls::Shdr const *pShdr    = &pImage->paShdrs[iSh];
        // Two views of one section: the header as read supplies the link address, the working
        // header the address inside the laid-out image.
        typename Cls::Shdr const *pOrgShdr = &pImage->paOrgShdrs[iSh];
        char szName[64];
        char szCopy[256];
        RTLDRSEGMENT Seg;
        Seg.pszName = rtldrElfSectName(pImage, pShdr->sh_name, szCopy, sizeof(szCopy));
        if (!*Seg.pszName)
        {
            // A nameless section gets a name from its section number, not its segment number:
            // section 7 becomes "UnamedSect07".
            RTStrPrintf(szName, sizeof(szName), "UnamedSect%02u", iSh);
            // The name may point to a buffer local to this loop pass, so a callback that wants to
            // keep it has to copy it.
            Seg.pszName = szName;
        }
        Seg.cchName   = (uint32_t)strlen(Seg.pszName);
        Seg.SelFlat   = 0;
        Seg.Sel16bit  = 0;
        Seg.fFlags    = 0;
        Seg.fProt     = RTMEM_PROT_READ;
        if (pShdr->sh_flags & RTLDRELF_SHF_WRITE)
            Seg.fProt |= RTMEM_PROT_WRITE;
        if (pShdr->sh_flags & RTLDRELF_SHF_EXECINSTR)
            Seg.fProt |= RTMEM_PROT_EXEC;
        Seg.cb        = pShdr->sh_size;
        Seg.Alignment = pShdr->sh_addralign;
        if (pShdr->sh_flags & RTLDRELF_SHF_ALLOC)
        {
            Seg.LinkAddress = pOrgShdr->sh_addr;
            Seg.RVA         = pShdr->sh_addr;

            /* The room up to the next allocated section, when the sections ascend. */
            unsigned iNext = iSh + 1;
            // Sections without the ALLOC flag take no room in the image, so they are passed over
            // when looking for the neighbour.
            while (iNext < cShdrs && !(pImage->paShdrs[iNext].sh_flags & RTLDRELF_SHF_ALLOC))
                iNext++;
            // A section at 0x1000 whose neighbour is at 0x3000 maps 0x2000 bytes, whatever its own
            // size. When the addresses do not ascend around it, or no allocated section follows,
            // the larger of its size and alignment is used: 0x10 bytes aligned to 0x1000 map
            // 0x1000.
            if (   iNext < cShdrs
                && pImage->paShdrs[iNext].sh_addr >= Seg.RVA
                && Seg.RVA >= uPrevRva)
                Seg.cbMapped = pImage->paShdrs[iNext].sh_addr - Seg.RVA;
            else
                Seg.cbMapped = RT_MAX((uint64_t)pShdr->sh_size, (uint64_t)pShdr->sh_addralign);
            uPrevRva = Seg.RVA;
        }
        else
        {
            // A section that is not loaded has no place in the image, so all three address fields
            // say so; its bytes can still be found through offFile.
            Seg.LinkAddress = NIL_RTLDRADDR;
            Seg.RVA         = NIL_RTLDRADDR;
            Seg.cbMapped    = NIL_RTLDRADDR;
        }
        // NOBITS sections take memory but have no bytes in the file, so their file offset is not
        // to be used.
        if (pShdr->sh_type == RTLDRELF_SHT_NOBITS)
        {
            Seg.offFile = -1;
            Seg.cbFile  = 0;
        }
        else
        {
            Seg.offFile = (RTFOFF)pShdr->sh_offset;
            Seg.cbFile  = (RTFOFF)pShdr->sh_size;
        }

        rc = pfnCallback(pMod, &Seg, pvUser);
        // Any status but VINF_SUCCESS, informational ones included, ends the walk and becomes the
        // result, which lets a callback stop early.
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}


/**
 * Makes the address indexes of the conversions, which are asked once per
 * line of debug information (walking the sections for each would cost lines
 * x sections steps on an image of many sections):
 *  - link addresses (as read): the highest-numbered allocated section holding
 *    one, else the lowest-numbered one ending at it;
 *  - laid-out addresses: the highest-numbered allocated section whose span
 *    holds one, a span reaching up to the next-higher-numbered allocated
 *    section's address (its end included; around the address space when that
 *    lies below) and the highest-numbered one's spanning its size.
 */
template<class Cls>
static int rtldrElfMakeAddrIdx(RTLDRELFIMAGE<Cls> *pImage) RT_NOEXCEPT
{
    unsigned const cShdrs = pImage->Ehdr.e_shnum;
    // One array serves all three passes. Each pass adds at most one span per section and skips
    // section 0, so it cannot overflow.
    RTLDRSPAN *paSpans = (RTLDRSPAN *)RTMemTmpAlloc(sizeof(RTLDRSPAN) * (cShdrs + 1));
    if (!paSpans)
        return VERR_NO_MEMORY;

    /* Sections holding a link address, the highest-numbered first. */
    uint32_t cSpans = 0;
    // The decrement happens in the test, so the body sees cShdrs - 1 down to 1: with four sections
    // 3, 2, 1. Where sections overlap, the order in which the spans are handed over carries the
    // priority described above.
    for (unsigned iSh = cShdrs; iSh-- > 1;)
    {
        typename Cls::Shdr const *pShdr = &pImage->paOrgShdrs[iSh];
        // An empty section holds no address, and its size minus 1 would wrap below. It can still
        // be found through the index of section ends.
        if (!(pShdr->sh_flags & RTLDRELF_SHF_ALLOC) || !pShdr->sh_size)
            continue;
        uint64_t const uFirst = pShdr->sh_addr;
        uint64_t const uLast  = uFirst + ((uint64_t)pShdr->sh_size - 1);
        // Span ends are inclusive, and one that wraps is cut to the top of the address space. A
        // section at 0xfffffffffffff000 of 0x2000 bytes would end at 0xfff, so its span ends at
        // UINT64_MAX instead.
        paSpans[cSpans++] = { uFirst, uLast >= uFirst ? uLast : UINT64_MAX, iSh };
    }
    int rc = rtldrSpanIdxInit(&pImage->LinkIdx, paSpans, cSpans);

    /* Sections ending at a link address (without running around the address space), the lowest-numbered first. */
    cSpans = 0;
    for (unsigned iSh = 1; iSh < cShdrs; iSh++)
    {
        typename Cls::Shdr const *pShdr = &pImage->paOrgShdrs[iSh];
        // Summed in 64 bits for both classes, so an ELF32 section reaching the 4 GiB mark does not
        // count as wrapping.
        uint64_t const uEnd = (uint64_t)pShdr->sh_addr + (uint64_t)pShdr->sh_size;
        // The span is the single address just past the section. An empty section is included, with
        // its end equal to its start.
        if ((pShdr->sh_flags & RTLDRELF_SHF_ALLOC) && uEnd >= (uint64_t)pShdr->sh_addr)
            paSpans[cSpans++] = { uEnd, uEnd, iSh };
    }
    if (RT_SUCCESS(rc))
        rc = rtldrSpanIdxInit(&pImage->LinkEndIdx, paSpans, cSpans);

    /* The spans of laid-out addresses, the highest-numbered section first. */
    cSpans = 0;
    uint64_t uPrevAddr = 0;
    bool     fHavePrev = false;
    for (unsigned iSh = cShdrs; iSh-- > 1;)
    {
        typename Cls::Shdr const *pShdr = &pImage->paShdrs[iSh];
        if (!(pShdr->sh_flags & RTLDRELF_SHF_ALLOC))
            continue;
        uint64_t const uFirst = pShdr->sh_addr;
        // Walking downwards, uPrevAddr is the address of the next-higher-numbered allocated
        // section, so the gap up to it belongs to this one. With sections at 0x1000 and 0x2000,
        // the first spans 0x1000 to 0x2000 inclusive, but 0x2000 itself goes to the second, which
        // is listed before it.
        uint64_t const cbSpan = fHavePrev ? uPrevAddr - uFirst : (uint64_t)pShdr->sh_size;
        uint64_t const uLast  = uFirst + cbSpan;
        // When the neighbour lies below this section, the subtraction wraps and uLast comes out as
        // the neighbour's address, smaller than uFirst; the span is then extended to UINT64_MAX.
        paSpans[cSpans++] = { uFirst, uLast >= uFirst ? uLast : UINT64_MAX, iSh };
        uPrevAddr = uFirst;
        fHavePrev = true;
    }
    if (RT_SUCCESS(rc))
        rc = rtldrSpanIdxInit(&pImage->RvaIdx, paSpans, cSpans);

    RTMemTmpFree(paSpans);
    // Drops the indexes that were made before the failure, so the open's error path only has the
    // headers and the record to free.
    if (RT_FAILURE(rc))
        rtldrElfDeleteAddrIdx(pImage);
    return rc;
}


/** Finds the allocated section holding a link address, else the one ending at it (see rtldrElfMakeAddrIdx). */
template<class Cls>
static int rtldrElfFindLinkAddress(RTLDRELFIMAGE<Cls> *pImage, RTLDRADDR LinkAddress, unsigned *piSh,
                                   RTLDRADDR *poffSh) RT_NOEXCEPT
{
    // A section that contains the address is preferred to one that merely ends there. If one
    // section covers 0x1000 to 0x10ff and another starts at 0x1100, address 0x1100 is offset 0 of
    // the second; without the second it is offset 0x100 of the first.
    uint32_t iSh = rtldrSpanIdxLookup(&pImage->LinkIdx, LinkAddress);
    if (iSh != UINT32_MAX)
    {
        *piSh   = iSh;
        *poffSh = LinkAddress - pImage->paOrgShdrs[iSh].sh_addr;
        return VINF_SUCCESS;
    }
    // End addresses are accepted because debug information commonly gives the address just past a
    // range.
    iSh = rtldrSpanIdxLookup(&pImage->LinkEndIdx, LinkAddress);
    if (iSh == UINT32_MAX)
        return VERR_LDR_INVALID_LINK_ADDRESS;
    *piSh   = iSh;
    *poffSh = pImage->paOrgShdrs[iSh].sh_size;
    return VINF_SUCCESS;
}


// Gives the section's segment number. The indexes hold sections from 1 up, so the subtraction
// cannot wrap, and the outputs stay untouched on failure.
template<class Cls>
static DECLCALLBACK(int) rtldrElfLinkAddressToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                                        PRTLDRADDR poffSeg) RT_NOEXCEPT
{
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    unsigned  iSh   = 0;
    RTLDRADDR offSh = 0;
    int rc = rtldrElfFindLinkAddress(pImage, LinkAddress, &iSh, &offSh);
    if (RT_SUCCESS(rc))
    {
        *piSeg   = iSh - 1;
        *poffSeg = offSh;
    }
    return rc;
}


template<class Cls>
static DECLCALLBACK(int) rtldrElfLinkAddressToRva(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, PRTLDRADDR pRva) RT_NOEXCEPT
{
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    unsigned  iSh   = 0;
    RTLDRADDR offSh = 0;
    int rc = rtldrElfFindLinkAddress(pImage, LinkAddress, &iSh, &offSh);
    // The offset was taken from the header as read and is now applied to the laid-out address. A
    // section linked at 0x401000 and laid out at 0x1000 turns 0x401010 into 0x1010.
    if (RT_SUCCESS(rc))
        *pRva = offSh + pImage->paShdrs[iSh].sh_addr;
    return rc;
}


template<class Cls>
static DECLCALLBACK(int) rtldrElfSegOffsetToRva(PRTLDRMODINTERNAL pMod, uint32_t iSeg, RTLDRADDR offSeg,
                                                PRTLDRADDR pRva) RT_NOEXCEPT
{
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    unsigned const cShdrs = pImage->Ehdr.e_shnum;
    // The test for 0 comes first because cShdrs - 1u would otherwise wrap and let every segment
    // number through.
    if (cShdrs == 0 || iSeg >= cShdrs - 1u)
        return VERR_LDR_INVALID_SEG_OFFSET;
    unsigned const iSh = iSeg + 1;
    typename Cls::Shdr const *pShdr = &pImage->paShdrs[iSh];
    // An offset equal to the size is accepted directly, so the end of a section can be converted.
    if (offSeg > pShdr->sh_size)
    {
        /* Past the end only into the gap before the next allocated section. */
        unsigned iNext = iSh + 1;
        while (iNext < cShdrs && !(pImage->paShdrs[iNext].sh_flags & RTLDRELF_SHF_ALLOC))
            iNext++;
        // For a section at 0x1000 of 0x800 bytes with its neighbour at 0x2000, offsets up to
        // 0x1000 pass and 0x1001 is refused. Without a following allocated section, or with one at
        // a lower address, there is no gap to reach into.
        if (   iNext >= cShdrs
            || pImage->paShdrs[iNext].sh_addr < pShdr->sh_addr
            || offSeg > pImage->paShdrs[iNext].sh_addr - pShdr->sh_addr)
            return VERR_LDR_INVALID_SEG_OFFSET;
    }
    // Sections that are not allocated have no address in the image, even for an offset within
    // their size.
    if (!(pShdr->sh_flags & RTLDRELF_SHF_ALLOC))
        return VERR_LDR_INVALID_SEG_OFFSET;
    *pRva = pShdr->sh_addr + offSeg;
    return VINF_SUCCESS;
}


// The reverse of rtldrElfSegOffsetToRva. The spans include the gaps between sections, so the
// offset returned can be larger than the section's size.
template<class Cls>
static DECLCALLBACK(int) rtldrElfRvaToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR Rva, uint32_t *piSeg,
                                                PRTLDRADDR poffSeg) RT_NOEXCEPT
{
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    uint32_t const iSh = rtldrSpanIdxLookup(&pImage->RvaIdx, Rva);
    if (iSh == UINT32_MAX)
        return VERR_LDR_INVALID_RVA;
    *piSeg   = iSh - 1;
    *poffSeg = Rva - pImage->paShdrs[iSh].sh_addr;
    return VINF_SUCCESS;
}


/*
 * Debug sections.
 */

template<class Cls>
static DECLCALLBACK(int) rtldrElfEnumDbgInfo(PRTLDRMODINTERNAL pMod, const void *pvBits, PFNRTLDRENUMDBG pfnCallback,
                                             void *pvUser) RT_NOEXCEPT
{
    // The caller's bits are not used: names and link data are read from the file mapping, which is
    // made here when needed.
    RT_NOREF(pvBits);
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)pMod;
    int rc = rtldrElfMapBits(pImage);
    if (RT_FAILURE(rc))
        return rc;

    for (unsigned iSh = 0; iSh < pImage->Ehdr.e_shnum; iSh++)
    {
        typename Cls::Shdr const *pShdr = &pImage->paOrgShdrs[iSh];
        // Also drops section 0, which the open requires to have type 0; that keeps iSh - 1 below
        // from wrapping.
        if (pShdr->sh_type != RTLDRELF_SHT_PROGBITS || (pShdr->sh_flags & RTLDRELF_SHF_ALLOC))
            continue;
        char szCopy[256];
        const char *pszName = rtldrElfSectName(pImage, pShdr->sh_name, szCopy, sizeof(szCopy));

        RTLDRDEBUGINFO DbgInfo;
        memset(&DbgInfo, 0, sizeof(DbgInfo));
        // The first test compares only the prefix, so any name beginning with ".debug_" matches;
        // the second needs the whole name.
        if (   !strncmp(pszName, ".debug_", sizeof(".debug_") - 1)
            || !strcmp(pszName, ".WATCOM_references"))
        {
            DbgInfo.enmType            = RTLDRDEBUGINFOTYPE_DWARF;
            // The same numbering as the segments: section number minus 1.
            DbgInfo.iDbgInfo           = iSh - 1;
            DbgInfo.offFile            = (RTFOFF)pShdr->sh_offset;
            DbgInfo.LinkAddress        = NIL_RTLDRADDR;
            DbgInfo.cb                 = pShdr->sh_size;
            DbgInfo.pszExtFile         = NULL;
            // May point to szCopy when the name table does not terminate the name, so it is good
            // only during the callback.
            DbgInfo.u.Dwarf.pszSection = pszName;
        }
        else if (!strcmp(pszName, ".gnu_debuglink"))
        {
            /* A file name, padded to 4 bytes, and the linked file's CRC-32. */
            uint64_t const cb = pShdr->sh_size;
            // Points into the mapping; the open has checked that a section with bytes lies within
            // the file.
            const char *pch = (const char *)pImage->pvBits + pShdr->sh_offset;
            // The smallest valid section is 4 bytes of padded name plus 4 of CRC. The size is
            // tested first, so the name is not searched in a section that is too short, and the
            // search itself never leaves the section.
            if ((cb & 3) || cb < 8 || RTStrNLen(pch, (size_t)cb) >= cb)
                return VERR_BAD_EXE_FORMAT;
            DbgInfo.enmType             = RTLDRDEBUGINFOTYPE_DWARF_LINK;
            DbgInfo.iDbgInfo            = iSh - 1;
            // The debug data is in the other file, so there is no offset or size in this one to
            // report.
            DbgInfo.offFile             = -1;
            DbgInfo.LinkAddress         = NIL_RTLDRADDR;
            DbgInfo.cb                  = 0;
            DbgInfo.pszExtFile          = pch;
            // The CRC is the last four bytes: in a 16-byte section it starts at offset 12. It is
            // copied because the mapping does not promise alignment.
            memcpy(&DbgInfo.u.DwarfLink.uCrc32, pch + cb - 4, sizeof(uint32_t));
        }
        else
            continue;

        rc = pfnCallback(pMod, &DbgInfo, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}


/*
 * The operation tables.
 */

#define RTLDRELF_OPS(a_szName, a_Cls) \
    { \
        a_szName, \
        rtldrElfClose<a_Cls>, \
        NULL /* GetSymbol */, \
        rtldrElfDone, \
        RTLDRELF_SYMBOL_OPS(a_Cls), \
        NULL /* QueryForwarderInfo */, \
        rtldrElfEnumDbgInfo<a_Cls>, \
        rtldrElfEnumSegments<a_Cls>, \
        rtldrElfLinkAddressToSegOffset<a_Cls>, \
        rtldrElfLinkAddressToRva<a_Cls>, \
        rtldrElfSegOffsetToRva<a_Cls>, \
        rtldrElfRvaToSegOffset<a_Cls>, \
        RTLDRELF_READDBGINFO_OP(a_Cls), \
        NULL /* QueryProp */, \
        NULL /* VerifySignature */, \
        NULL /* HashImage */, \
        RTLDROPS_END_MARKER \
    }

/* Slots 4 to 8: symbols, image size, bits and relocation. */
#define RTLDRELF_SYMBOL_OPS(a_Cls) \
        rtldrElfEnumSymbols<a_Cls>, \
        rtldrElfGetImageSize<a_Cls>, \
        rtldrElfGetBits<a_Cls>, \
        rtldrElfRelocate<a_Cls>, \
        rtldrElfGetSymbolEx<a_Cls>
// RTLDRELF_OPS names this macro and RTLDRELF_SYMBOL_OPS before they are defined. That works
// because they are only expanded where the tables below use them.
#define RTLDRELF_READDBGINFO_OP(a_Cls)  rtldrElfReadDbgInfo<a_Cls>

// The initializers are positional, so their order has to follow the slots of RTLDROPS exactly. A
// NULL slot is an operation ELF does not offer; for GetSymbol it sends RTLdrGetSymbol to
// rtldrElfGetSymbolEx.
static const RTLDROPS g_rtldrElf32Ops = RTLDRELF_OPS("elf32", RTLDRELFCLASS32);
static const RTLDROPS g_rtldrElf64Ops = RTLDRELF_OPS("elf64", RTLDRELFCLASS64);

// Lets the open, written once for both classes, pick its table by class; only the two
// specializations have a body.
template<class Cls> static PCRTLDROPS rtldrElfOps() RT_NOEXCEPT;
template<> PCRTLDROPS rtldrElfOps<RTLDRELFCLASS32>() RT_NOEXCEPT { return &g_rtldrElf32Ops; }
template<> PCRTLDROPS rtldrElfOps<RTLDRELFCLASS64>() RT_NOEXCEPT { return &g_rtldrElf64Ops; }


/*
 * The open.
 */

/** Whether [off, off + cb) lies within cbFile bytes, the sum computed in the class's width. */
template<class Cls>
static bool rtldrElfRangeOk(typename Cls::Word off, typename Cls::Word cb, RTFOFF cbFile) RT_NOEXCEPT
{
    // The cast keeps the sum in the class's width so that a wrap shows as a smaller end. For
    // ELF32, offset 0xffffff00 plus 0x200 gives 0x100 and is refused. An empty range ending
    // exactly at the file's end passes.
    typename Cls::Word const offEnd = (typename Cls::Word)(off + cb);
    return offEnd >= off && (uint64_t)offEnd <= (uint64_t)cbFile;
}


/** Checks the file header; yields the image's architecture. */
template<class Cls>
static int rtldrElfValidateHeader(typename Cls::Ehdr const *pEhdr, RTFOFF cbFile) RT_NOEXCEPT
{
    // The cheap identity checks come first, and the fields that give table positions and sizes are
    // used only once their entry sizes are known to match the class's structures.
    typedef typename Cls::Word Word;
    if (   pEhdr->e_ident[0] != 0x7f
        || pEhdr->e_ident[1] != 'E'
        || pEhdr->e_ident[2] != 'L'
        || pEhdr->e_ident[3] != 'F'
        || pEhdr->e_ident[RTLDRELF_EI_CLASS] != Cls::s_uClass)
        return VERR_BAD_EXE_FORMAT;
    if (pEhdr->e_ident[RTLDRELF_EI_DATA] != RTLDRELF_DATA_LSB)
        return VERR_LDRELF_ODD_ENDIAN;
    if (pEhdr->e_version != 1)
        return VERR_LDRELF_VERSION;
    if (pEhdr->e_ehsize != sizeof(typename Cls::Ehdr))
        return VERR_BAD_EXE_FORMAT;
    // A wrong program header size is tolerated when the file has no program headers, except in
    // shared objects.
    if (   pEhdr->e_phentsize != Cls::s_cbPhdr
        && (pEhdr->e_phnum != 0 || pEhdr->e_type == RTLDRELF_ET_DYN))
        return VERR_BAD_EXE_FORMAT;
    // The section headers are later read as one array of this structure, so the entry size must
    // match exactly.
    if (pEhdr->e_shentsize != sizeof(typename Cls::Shdr))
        return VERR_BAD_EXE_FORMAT;
    if (pEhdr->e_type != RTLDRELF_ET_REL && pEhdr->e_type != RTLDRELF_ET_EXEC && pEhdr->e_type != RTLDRELF_ET_DYN)
        return VERR_BAD_EXE_FORMAT;
    if (!Cls::isMachine(pEhdr->e_machine))
        return VERR_LDRELF_MACHINE;

    if (pEhdr->e_phnum != 0 && pEhdr->e_phoff == 0)
        return VERR_BAD_EXE_FORMAT;
    // The product cannot overflow even in 32 bits: two 16-bit factors give at most 65535 * 65535 =
    // 4294836225.
    if (!rtldrElfRangeOk<Cls>(pEhdr->e_phoff, (Word)((Word)pEhdr->e_phentsize * pEhdr->e_phnum), cbFile))
        return VERR_BAD_EXE_FORMAT;

    if (pEhdr->e_shoff < pEhdr->e_ehsize && (pEhdr->e_shoff == 0 || pEhdr->e_shnum == 0))
        return VERR_BAD_EXE_FORMAT;
    if (!rtldrElfRangeOk<Cls>(pEhdr->e_shoff, (Word)((Word)pEhdr->e_shentsize * pEhdr->e_shnum), cbFile))
        return VERR_BAD_EXE_FORMAT;

    // Index 0 is the null section. Passing this check also means there are at least two sections,
    // and rtldrElfMapBits can index with e_shstrndx unchecked.
    if (pEhdr->e_shstrndx == 0 || pEhdr->e_shstrndx >= pEhdr->e_shnum)
        return VERR_BAD_EXE_FORMAT;
    return VINF_SUCCESS;
}


/** Checks one section header. */
template<class Cls>
static int rtldrElfValidateSection(RTLDRELFIMAGE<Cls> const *pImage, unsigned iSh, RTFOFF cbFile) RT_NOEXCEPT
{
    typename Cls::Shdr const *pShdr = &pImage->paShdrs[iSh];
    if (iSh == 0)
    {
        // The null section must be blank in these fields. The loops that include section 0 depend
        // on it having no type and no ALLOC flag.
        if (   pShdr->sh_name || pShdr->sh_type || pShdr->sh_flags || pShdr->sh_addr || pShdr->sh_offset
            || pShdr->sh_size || pShdr->sh_link || pShdr->sh_addralign || pShdr->sh_entsize)
            return VERR_BAD_EXE_FORMAT;
        return VINF_SUCCESS;
    }
    // Only the start of the name is checked here; whether it is terminated is left to
    // rtldrElfSectName.
    if (pShdr->sh_name >= pImage->cbShStr)
        return VERR_BAD_EXE_FORMAT;
    // Lets the open follow sh_link from a symbol table to its string table without a check of its
    // own.
    if (pShdr->sh_link >= pImage->Ehdr.e_shnum)
        return VERR_BAD_EXE_FORMAT;
    // Offsets of NOBITS and empty sections are not checked, so code that reads section bytes must
    // first rule those out.
    if (pShdr->sh_type != RTLDRELF_SHT_NOBITS && pShdr->sh_size != 0)
    {
        // Section contents may not overlap the file header.
        if (pShdr->sh_offset < pImage->Ehdr.e_ehsize)
            return VERR_BAD_EXE_FORMAT;
        if (!rtldrElfRangeOk<Cls>(pShdr->sh_offset, pShdr->sh_size, cbFile))
            return VERR_BAD_EXE_FORMAT;
    }
    return VINF_SUCCESS;
}


/**
 * Gives an allocated section its place: the address, rounded up to the
 * alignment, and its end.  The address must fit the class's width and the
 * section must not wrap around: laying out copies sh_size bytes to it.
 */
template<class Cls>
static int rtldrElfPlaceSection(typename Cls::Shdr *pShdr, uint64_t uAddr, uint64_t *puEnd) RT_NOEXCEPT
{
    typedef typename Cls::Word Word;
    // The round trip through Word detects an address too wide for the class: in ELF32, 0x100000000
    // becomes 0 and is refused. In ELF64 the cast changes nothing.
    if ((Word)uAddr != uAddr)
        return VERR_IMAGE_TOO_BIG;
    // The end is kept in 64 bits, so for ELF32 it may lie above 4 GiB although the address itself
    // may not.
    uint64_t const uEnd = uAddr + pShdr->sh_size;
    if (uEnd < uAddr)
        return VERR_IMAGE_TOO_BIG;
    // The header and the end are written only after both checks, so a refused section leaves them
    // as they were.
    pShdr->sh_addr = (Word)uAddr;
    *puEnd = uEnd;
    return VINF_SUCCESS;
}


/**
 * The address rounded up to the next multiple of an alignment (none when 0);
 * by division, since a file's alignment need not be a power of two.
 */
static uint64_t rtldrElfAlign(uint64_t uAddr, uint64_t uAlign, bool *pfWrapped) RT_NOEXCEPT
{
    // Zero means no alignment and must be caught here, before it becomes a divisor.
    if (!uAlign)
        return uAddr;
    uint64_t const uRem = uAddr % uAlign;
    if (!uRem)
        return uAddr;
    // Address 0x1234 with alignment 0x100 has remainder 0x34 and becomes 0x1300; address 10 with
    // alignment 12 becomes 12.
    uint64_t const uAligned = uAddr + (uAlign - uRem);
    // The flag is only ever set, never cleared, so the caller has to start it at false and test it
    // before using the result.
    if (uAligned < uAddr)
        *pfWrapped = true;
    return uAligned;
}


// Works in order: header, section headers, a pass that checks each section and settles missing
// addresses, the link base, the layout, then the address indexes. Later steps rely on the earlier
// checks and run only while rc is a success.
template<class Cls>
static int rtldrElfOpenClass(PRTLDRREADER pReader, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    typedef typename Cls::Shdr Shdr;
    RTFOFF const cbFile = pReader->pfnSize(pReader);

    // Zeroed memory matters: the mapping pointer, the indexes and the image size all start from 0.
    RTLDRELFIMAGE<Cls> *pImage = (RTLDRELFIMAGE<Cls> *)RTMemAllocZ(sizeof(*pImage));
    if (!pImage)
        return VERR_NO_MEMORY;
    // Section 0 would read as a real number, so "no table" needs a marker of its own.
    pImage->iSymSh = UINT32_MAX;
    pImage->iStrSh = UINT32_MAX;

    int rc = pReader->pfnRead(pReader, &pImage->Ehdr, sizeof(pImage->Ehdr), 0);
    if (RT_SUCCESS(rc))
        rc = rtldrElfValidateHeader<Cls>(&pImage->Ehdr, cbFile);
    // Compared after the header check, so a damaged file is reported as such and not as a
    // mismatch.
    if (RT_SUCCESS(rc) && enmArch != RTLDRARCH_WHATEVER && enmArch != Cls::s_enmArch)
        rc = VERR_LDR_ARCH_MISMATCH;

    /* Two copies of the section headers: the working one and the one as read. */
    unsigned const cShdrs = pImage->Ehdr.e_shnum;
    if (RT_SUCCESS(rc))
    {
        // e_shnum has 16 bits, so even both copies together stay below 8 MiB for the 64-byte ELF64
        // headers.
        size_t const cbShdrs = sizeof(Shdr) * cShdrs;
        pImage->paShdrs = (Shdr *)RTMemAllocZ(cbShdrs * 2);
        if (pImage->paShdrs)
        {
            rc = pReader->pfnRead(pReader, pImage->paShdrs, cbShdrs, (RTFOFF)pImage->Ehdr.e_shoff);
            if (RT_SUCCESS(rc))
            {
                // The copy is taken before any address is changed. From here on the first half is
                // modified by placement and layout, while link addresses are taken from the
                // second.
                memcpy(&pImage->paShdrs[cShdrs], pImage->paShdrs, cbShdrs);
                pImage->paOrgShdrs = &pImage->paShdrs[cShdrs];
                // Taken now because each section's name offset is checked against it, also for
                // sections ahead of the name table. The name section itself is checked when the
                // loop reaches it.
                pImage->cbShStr    = pImage->paShdrs[pImage->Ehdr.e_shstrndx].sh_size;
            }
        }
        else
            rc = VERR_NO_MEMORY;
    }

    /* Each section in turn; allocated sections without an address follow the previous ones. */
    uint64_t uEnd = 0;
    for (unsigned iSh = 0; iSh < cShdrs && RT_SUCCESS(rc); iSh++)
    {
        rc = rtldrElfValidateSection(pImage, iSh, cbFile);
        if (RT_FAILURE(rc))
            break;
        Shdr *pShdr = &pImage->paShdrs[iSh];
        if (pShdr->sh_type == RTLDRELF_SHT_SYMTAB)
        {
            // The record has room for one symbol table, so a second one makes the image refused.
            if (pImage->iSymSh != UINT32_MAX)
            {
                rc = VERR_LDRELF_MULTIPLE_SYMTABS;
                break;
            }
            // Rounds down, so a partial entry at the end is ignored: 100 bytes hold six 16-byte
            // ELF32 symbols.
            uint64_t const cSyms = (uint64_t)pShdr->sh_size / sizeof(typename Cls::Sym);
            Shdr const    *pStrShdr = &pImage->paShdrs[pShdr->sh_link];
            // Both counts are kept in 32-bit fields, so larger ones are refused rather than cut.
            if (cSyms > UINT32_MAX || (uint64_t)pStrShdr->sh_size > UINT32_MAX)
            {
                rc = VERR_IMAGE_TOO_BIG;
                break;
            }
            pImage->iSymSh = iSh;
            pImage->cSyms  = (uint32_t)cSyms;
            pImage->iStrSh = pShdr->sh_link;
            /* A string table without bytes in the file has no strings to read. */
            pImage->cbStr  = pStrShdr->sh_type != RTLDRELF_SHT_NOBITS ? (uint32_t)pStrShdr->sh_size : 0;
        }
        // A non-empty string table is not NOBITS, so its byte range has been checked by
        // rtldrElfValidateSection before the name table is ever read.
        if (iSh == pImage->Ehdr.e_shstrndx && (pShdr->sh_type != RTLDRELF_SHT_STRTAB || pShdr->sh_size == 0))
        {
            rc = VERR_BAD_EXE_FORMAT;
            break;
        }
        if (pShdr->sh_flags & RTLDRELF_SHF_ALLOC)
        {
            // Address 0 counts as "not given" once something has been placed. With the previous
            // section ending at 0x35 and an alignment of 8, this one goes to 0x38. A first section
            // at 0 stays there.
            if (pShdr->sh_addr == 0 && uEnd > 0)
            {
                bool fWrapped = false;
                uint64_t const uAddr = pShdr->sh_addralign ? rtldrElfAlign(uEnd, pShdr->sh_addralign, &fWrapped) : 0;
                rc = fWrapped ? VERR_IMAGE_TOO_BIG : rtldrElfPlaceSection<Cls>(pShdr, uAddr, &uEnd);
            }
            else
                rc = rtldrElfPlaceSection<Cls>(pShdr, pShdr->sh_addr, &uEnd);
        }
    }

    /* Executables and shared objects are relative to their lowest allocated address. */
    if (   RT_SUCCESS(rc)
        && (pImage->Ehdr.e_type == RTLDRELF_ET_EXEC || pImage->Ehdr.e_type == RTLDRELF_ET_DYN))
    {
        bool fFound = false;
        uint64_t uLowest = UINT64_MAX;
        // Looks at all sections since they need not be in address order.
        for (unsigned iSh = 0; iSh < cShdrs; iSh++)
            if (pImage->paShdrs[iSh].sh_flags & RTLDRELF_SHF_ALLOC)
            {
                fFound = true;
                uLowest = RT_MIN(uLowest, (uint64_t)pImage->paShdrs[iSh].sh_addr);
            }
        // Without an allocated section there is no base to lay the image out from.
        if (fFound)
            pImage->LinkAddress = uLowest;
        else
            rc = VERR_LDR_GENERAL_FAILURE;
    }

    /* The layout. */
    for (unsigned iSh = 0; iSh < cShdrs && RT_SUCCESS(rc); iSh++)
    {
        Shdr *pShdr = &pImage->paShdrs[iSh];
        if (!(pShdr->sh_flags & RTLDRELF_SHF_ALLOC))
            continue;
        uint64_t uAddr;
        bool fWrapped = false;
        // Objects are packed in section order from 0: after 0x35 bytes, a section aligned to 0x10
        // lands at 0x40. Linked images keep their spacing: with base 0x400000, address 0x401000
        // becomes 0x1000. The base is the lowest address, so the subtraction cannot wrap.
        if (pImage->Ehdr.e_type == RTLDRELF_ET_REL)
            uAddr = rtldrElfAlign(pImage->cbImage, pShdr->sh_addralign, &fWrapped);
        else
            uAddr = (uint64_t)pShdr->sh_addr - pImage->LinkAddress;
        uint64_t uSectEnd = 0;
        rc = fWrapped ? VERR_IMAGE_TOO_BIG : rtldrElfPlaceSection<Cls>(pShdr, uAddr, &uSectEnd);
        // The maximum, not the last end, because the sections of a linked image may come in any
        // order.
        if (RT_SUCCESS(rc))
            pImage->cbImage = RT_MAX(pImage->cbImage, uSectEnd);
    }
    // Must follow the layout: the index of laid-out addresses is built from the final sh_addr
    // values.
    if (RT_SUCCESS(rc))
        rc = rtldrElfMakeAddrIdx(pImage);

    // The reader is left alone on failure and remains the caller's. Nothing has been mapped yet,
    // and failed indexes have already been dropped.
    if (RT_FAILURE(rc))
    {
        RTMemFree(pImage->paShdrs);
        RTMemFree(pImage);
        return rc;
    }

    // The handle becomes valid only now that everything succeeded. From here the module holds the
    // reader, and RTLdrClose destroys it.
    pImage->Core.u32Magic  = RTLDRMOD_MAGIC;
    pImage->Core.eState    = RTLDRSTATE_OPENED;
    pImage->Core.pOps      = rtldrElfOps<Cls>();
    pImage->Core.pReader   = pReader;
    pImage->Core.enmFormat = RTLDRFORMAT_ELF;
    pImage->Core.enmType   = RTLDRTYPE_OBJECT;
    pImage->Core.enmEndian = RTLDRENDIAN_LITTLE;
    pImage->Core.enmArch   = Cls::s_enmArch;
    *phLdrMod = &pImage->Core;
    return VINF_SUCCESS;
}


// Plain functions around the template, so other files can open one class without seeing the
// implementation.
DECLHIDDEN(int) rtldrElf32Open(PRTLDRREADER pReader, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    return rtldrElfOpenClass<RTLDRELFCLASS32>(pReader, enmArch, phLdrMod);
}


DECLHIDDEN(int) rtldrElf64Open(PRTLDRREADER pReader, RTLDRARCH enmArch, PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    return rtldrElfOpenClass<RTLDRELFCLASS64>(pReader, enmArch, phLdrMod);
}


// Reads just the 16 identification bytes to choose the class; the chosen open reads the whole
// header again from offset 0.
DECLHIDDEN(int) rtldrElfOpen(PRTLDRREADER pReader, uint32_t fFlags, RTLDRARCH enmArch, PRTLDRMOD phLdrMod,
                             PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(fFlags, pErrInfo);
    uint8_t abIdent[RTLDRELF_EI_NIDENT];
    int rc = pReader->pfnRead(pReader, abIdent, sizeof(abIdent), 0);
    if (RT_FAILURE(rc))
        return rc;
    // Repeated in rtldrElfValidateHeader, since the class opens can also be called directly.
    if (   abIdent[0] != 0x7f || abIdent[1] != 'E' || abIdent[2] != 'L' || abIdent[3] != 'F'
        || (abIdent[RTLDRELF_EI_CLASS] != RTLDRELF_CLASS32 && abIdent[RTLDRELF_EI_CLASS] != RTLDRELF_CLASS64))
        return VERR_BAD_EXE_FORMAT;
    if (abIdent[RTLDRELF_EI_DATA] != RTLDRELF_DATA_LSB)
        return VERR_LDRELF_ODD_ENDIAN;
    if (abIdent[RTLDRELF_EI_CLASS] == RTLDRELF_CLASS32)
        return rtldrElf32Open(pReader, enmArch, phLdrMod);
    return rtldrElf64Open(pReader, enmArch, phLdrMod);
}
