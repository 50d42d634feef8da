/*
 * The PE image as it lies in memory: laying the whole image out into a
 * buffer (and keeping one such copy in the record), reading single ranges
 * of the laid-out image without laying out everything, file reads that hand
 * out a buffer, the segment view (the headers as segment 0, then one
 * segment per section) and the conversions between link addresses, RVAs
 * and segment:offset pairs.
 */
#include "ldrPE.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strformat.h>

#include <string.h>


/*
 * Laying out.
 */

/**
 * Lays the image out; fZeroed says that the buffer is zeroed already (the
 * image size comes from the file: a small file may claim a gigabyte, which
 * is then left untouched beyond the bytes the file holds).
 */
static int rtldrPeLoadBitsWorker(PRTLDRMODPE pModPe, void *pvBits, bool fZeroed) RT_NOEXCEPT
{
    PRTLDRREADER const pReader = pModPe->Core.pReader;
    if (!pReader)
        return VERR_WRONG_ORDER;
    if (!pvBits)
        return VERR_NO_MEMORY;
    uint8_t *pbBits = (uint8_t *)pvBits;
    uint32_t const cbImage = pModPe->cbImage;
    if (!fZeroed)
        memset(pbBits, 0, cbImage);

    /* The open made sure the headers lie below the image size and in the file. */
    int rc = pReader->pfnRead(pReader, pbBits, RT_MIN(pModPe->cbHeaders, cbImage), 0);
    if (RT_FAILURE(rc))
        return rc;

    for (uint32_t i = 0; i < pModPe->cSections; i++)
    {
        IMAGE_SECTION_HEADER const *pSh = &pModPe->paSections[i];
        if (   !pSh->SizeOfRawData
            || !pSh->Misc.VirtualSize
            || (pSh->Characteristics & IMAGE_SCN_TYPE_NOLOAD)
            || pSh->VirtualAddress >= cbImage)
            continue;
        size_t const cb = RT_MIN(pSh->SizeOfRawData, cbImage - pSh->VirtualAddress);
        rc = pReader->pfnRead(pReader, pbBits + pSh->VirtualAddress, cb, pSh->PointerToRawData);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrPeLoadBits(PRTLDRMODPE pModPe, void *pvBits) RT_NOEXCEPT
{
    return rtldrPeLoadBitsWorker(pModPe, pvBits, false /*fZeroed*/);
}


DECLHIDDEN(int) rtldrPeCacheBits(PRTLDRMODPE pModPe) RT_NOEXCEPT
{
    if (pModPe->pvBits)
        return VINF_SUCCESS;
    void *pvBits = RTMemAllocZ(pModPe->cbImage);
    if (!pvBits)
        return VERR_NO_MEMORY;
    int rc = rtldrPeLoadBitsWorker(pModPe, pvBits, true /*fZeroed*/);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pvBits);
        return rc;
    }
    pModPe->pvBits = pvBits;
    return VINF_SUCCESS;
}


/*
 * Reading parts of the laid-out image.
 */

/** Reads from the file, skipping what lies beyond its end and cutting what runs past it. */
static int rtldrPeReadCut(PRTLDRREADER pReader, RTFOFF cbFile, void *pvDst, size_t cb, uint64_t off) RT_NOEXCEPT
{
    if (cbFile < 0 || off >= (uint64_t)cbFile || !cb)
        return VINF_SUCCESS;
    uint64_t const cbLeft = (uint64_t)cbFile - off;
    return pReader->pfnRead(pReader, pvDst, (size_t)RT_MIN((uint64_t)cb, cbLeft), (RTFOFF)off);
}


/** Fills a zeroed buffer with the bytes of the laid-out image at uRva, straight from the file. */
static int rtldrPeReadRangeFromFile(PRTLDRMODPE pModPe, uint8_t *pbDst, uint64_t uRva, size_t cb) RT_NOEXCEPT
{
    PRTLDRREADER const pReader = pModPe->Core.pReader;
    RTFOFF const cbFile = pReader->pfnSize(pReader);
    IMAGE_SECTION_HEADER const * const paSh = pModPe->paSections;
    uint32_t const cSections = pModPe->cSections;
    uint64_t const uFirstVa  = cSections ? paSh[0].VirtualAddress : pModPe->cbImage;

    while (cb)
    {
        size_t cbPiece;
        if (uRva < uFirstVa)
        {
            /* The header area: the file offset equals the RVA up to the first raw data. */
            cbPiece = (size_t)RT_MIN((uint64_t)cb, uFirstVa - uRva);
            uint64_t const offFirstRaw = cSections && paSh[0].PointerToRawData && paSh[0].SizeOfRawData
                                       ? paSh[0].PointerToRawData : RT_ALIGN_64(pModPe->cbHeaders, 4096);
            if (uRva < offFirstRaw)
            {
                size_t const cbRead = (size_t)RT_MIN((uint64_t)cbPiece, offFirstRaw - uRva);
                int rc = rtldrPeReadCut(pReader, cbFile, pbDst, cbRead, uRva);
                if (RT_FAILURE(rc))
                    return rc;
            }
        }
        else
        {
            /* The section whose span (up to the next section, the last one's up to the image size) holds the RVA. */
            uint32_t i = 0;
            uint64_t uEnd = 0;
            for (; i < cSections; i++)
            {
                uEnd = i + 1 < cSections ? paSh[i + 1].VirtualAddress : pModPe->cbImage;
                if (uRva >= paSh[i].VirtualAddress && uRva < uEnd)
                    break;
            }
            if (i >= cSections)
                return VINF_SUCCESS;        /* the rest reads as zeros */
            IMAGE_SECTION_HEADER const *pSh = &paSh[i];
            cbPiece = (size_t)RT_MIN((uint64_t)cb, uEnd - uRva);
            uint64_t const offSect = uRva - pSh->VirtualAddress;
            if (pSh->PointerToRawData && pSh->SizeOfRawData && offSect < pSh->SizeOfRawData)
            {
                size_t const cbRead = (size_t)RT_MIN((uint64_t)cbPiece, pSh->SizeOfRawData - offSect);
                int rc = rtldrPeReadCut(pReader, cbFile, pbDst, cbRead, pSh->PointerToRawData + offSect);
                if (RT_FAILURE(rc))
                    return rc;
            }
        }
        uRva  += cbPiece;
        pbDst += cbPiece;
        cb    -= cbPiece;
    }
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrPeReadByRva(PRTLDRMODPE pModPe, const void *pvBits, uint64_t uRva, size_t cb,
                                 const void **ppv) RT_NOEXCEPT
{
    *ppv = NULL;
    if (!cb)
        return VINF_SUCCESS;

    /* Laid-out bits are served in place; the range must lie inside the image. */
    if (!pvBits)
        pvBits = pModPe->pvBits;
    if (pvBits)
    {
        if (uRva > pModPe->cbImage || cb > pModPe->cbImage - uRva)
            return VERR_BAD_EXE_FORMAT;
        *ppv = (const uint8_t *)pvBits + uRva;
        return VINF_SUCCESS;
    }

    if (!pModPe->Core.pReader)
        return VERR_ACCESS_DENIED;
    uint8_t *pbBuf = (uint8_t *)RTMemAllocZ(cb);
    if (!pbBuf)
        return VERR_NO_MEMORY;
    int rc = rtldrPeReadRangeFromFile(pModPe, pbBuf, uRva, cb);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pbBuf);
        return rc;
    }
    *ppv = pbBuf;
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrPeReadAtFileOffset(PRTLDRMODPE pModPe, uint64_t off, size_t cb, const void **ppv) RT_NOEXCEPT
{
    *ppv = NULL;
    if (!cb)
        return VINF_SUCCESS;
    PRTLDRREADER const pReader = pModPe->Core.pReader;
    if (!pReader)
        return VERR_ACCESS_DENIED;
    void *pvBuf = RTMemAlloc(cb);
    if (!pvBuf)
        return VERR_NO_MEMORY;
    int rc = pReader->pfnRead(pReader, pvBuf, cb, (RTFOFF)off);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pvBuf);
        return rc;
    }
    *ppv = pvBuf;
    return VINF_SUCCESS;
}


/** Whether pv points into the image-size bytes at pvBits. */
static bool rtldrPeIsInBits(PRTLDRMODPE pModPe, const void *pvBits, const void *pv) RT_NOEXCEPT
{
    return pvBits
        && (uintptr_t)pv >= (uintptr_t)pvBits
        && (uintptr_t)pv - (uintptr_t)pvBits < pModPe->cbImage;
}


DECLHIDDEN(void) rtldrPeFreePart(PRTLDRMODPE pModPe, const void *pvBits, const void *pvPart) RT_NOEXCEPT
{
    if (   !pvPart
        || rtldrPeIsInBits(pModPe, pvBits, pvPart)
        || rtldrPeIsInBits(pModPe, pModPe->pvBits, pvPart))
        return;
    RTMemFree((void *)pvPart);
}


/*
 * Size and segments.
 */

DECLHIDDEN(size_t) rtldrPeGetImageSize(PRTLDRMODINTERNAL pMod)
{
    return ((PRTLDRMODPE)pMod)->cbImage;
}


DECLHIDDEN(int) rtldrPeEnumSegments(PRTLDRMODINTERNAL pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    IMAGE_SECTION_HEADER const * const paSh = pModPe->paSections;
    uint32_t const cSections = pModPe->cSections;

    RTLDRSEGMENT Seg;
    memset(&Seg, 0, sizeof(Seg));
    Seg.pszName     = "NtHdrs";
    Seg.cchName     = 6;
    Seg.fProt       = 1;
    Seg.cb          = pModPe->cbHeaders;
    Seg.Alignment   = 1;
    Seg.LinkAddress = pModPe->uImageBase;
    Seg.offFile     = 0;
    Seg.cbFile      = pModPe->cbHeaders;
    Seg.RVA         = 0;
    Seg.cbMapped    = cSections && !(paSh[0].Characteristics & IMAGE_SCN_TYPE_NOLOAD)
                    ? paSh[0].VirtualAddress : pModPe->cbHeaders;
    int rc = pfnCallback(pMod, &Seg, pvUser);
    if (rc != VINF_SUCCESS)
        return rc;

    for (uint32_t i = 0; i < cSections; i++)
    {
        IMAGE_SECTION_HEADER const *pSh = &paSh[i];
        char szName[32];
        if (!pSh->Name[0])
            RTStrPrintf(szName, sizeof(szName), "UnamedSect%02u", i);
        else
        {
            memcpy(szName, pSh->Name, sizeof(pSh->Name));
            szName[sizeof(pSh->Name)] = '\0';
        }

        memset(&Seg, 0, sizeof(Seg));
        Seg.pszName = szName;
        Seg.cchName = (uint32_t)strlen(szName);
        if (pSh->Characteristics & UINT32_C(0x40000000))
            Seg.fProt |= 1;
        if (pSh->Characteristics & UINT32_C(0x80000000))
            Seg.fProt |= 2;
        if (pSh->Characteristics & IMAGE_SCN_MEM_EXECUTE)
            Seg.fProt |= 4;
        unsigned const uAlignShift = (pSh->Characteristics >> 20) & 0xf;
        Seg.Alignment = uAlignShift ? (RTLDRADDR)1 << (uAlignShift - 1) : 0;
        Seg.cb = pSh->Misc.VirtualSize;
        if (pSh->Characteristics & IMAGE_SCN_TYPE_NOLOAD)
        {
            Seg.LinkAddress = NIL_RTLDRADDR;
            Seg.RVA         = NIL_RTLDRADDR;
            Seg.cbMapped    = pSh->Misc.VirtualSize;
        }
        else
        {
            Seg.LinkAddress = pModPe->uImageBase + pSh->VirtualAddress;
            Seg.RVA         = pSh->VirtualAddress;
            if (i + 1 < cSections && !(paSh[i + 1].Characteristics & IMAGE_SCN_TYPE_NOLOAD))
                Seg.cbMapped = (RTLDRADDR)(uint32_t)(paSh[i + 1].VirtualAddress - pSh->VirtualAddress);
            else if (Seg.Alignment)
                Seg.cbMapped = RT_ALIGN_64(pSh->Misc.VirtualSize, Seg.Alignment);
            else
                Seg.cbMapped = pSh->Misc.VirtualSize;
        }
        if (pSh->PointerToRawData && pSh->SizeOfRawData)
        {
            Seg.offFile = pSh->PointerToRawData;
            Seg.cbFile  = pSh->SizeOfRawData;
        }
        else
        {
            Seg.offFile = -1;
            Seg.cbFile  = 0;
        }

        rc = pfnCallback(pMod, &Seg, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}


/*
 * Address conversions.
 */

/** An RVA to segment:offset; rcBad for an RVA outside every segment. */
static int rtldrPeRvaToSegOffsetWorker(PRTLDRMODPE pModPe, RTLDRADDR uRva, uint32_t *piSeg, PRTLDRADDR poffSeg,
                                       int rcBad) RT_NOEXCEPT
{
    IMAGE_SECTION_HEADER const * const paSh = pModPe->paSections;
    if (uRva < paSh[0].VirtualAddress)
    {
        *piSeg   = 0;
        *poffSeg = uRva;
        return VINF_SUCCESS;
    }
    if (uRva > pModPe->cbImage)
        return rcBad;
    for (uint32_t i = pModPe->cSections; i-- > 0;)
    {
        if (paSh[i].Characteristics & IMAGE_SCN_TYPE_NOLOAD)
            continue;
        if (paSh[i].VirtualAddress <= uRva)
        {
            *piSeg   = i + 1;
            *poffSeg = uRva - paSh[i].VirtualAddress;
            return VINF_SUCCESS;
        }
    }
    return rcBad;
}


DECLHIDDEN(int) rtldrPeLinkAddressToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, uint32_t *piSeg,
                                                PRTLDRADDR poffSeg)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    return rtldrPeRvaToSegOffsetWorker(pModPe, LinkAddress - pModPe->uImageBase, piSeg, poffSeg,
                                       VERR_LDR_INVALID_LINK_ADDRESS);
}


DECLHIDDEN(int) rtldrPeRvaToSegOffset(PRTLDRMODINTERNAL pMod, RTLDRADDR Rva, uint32_t *piSeg, PRTLDRADDR poffSeg)
{
    return rtldrPeRvaToSegOffsetWorker((PRTLDRMODPE)pMod, Rva, piSeg, poffSeg, VERR_LDR_INVALID_RVA);
}


DECLHIDDEN(int) rtldrPeLinkAddressToRva(PRTLDRMODINTERNAL pMod, RTLDRADDR LinkAddress, PRTLDRADDR pRva)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    RTLDRADDR const uRva = LinkAddress - pModPe->uImageBase;
    if (uRva > pModPe->cbImage)
        return VERR_LDR_INVALID_LINK_ADDRESS;
    *pRva = uRva;
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrPeSegOffsetToRva(PRTLDRMODINTERNAL pMod, uint32_t iSeg, RTLDRADDR offSeg, PRTLDRADDR pRva)
{
    PRTLDRMODPE const pModPe = (PRTLDRMODPE)pMod;
    if (iSeg > pModPe->cSections)
        return VERR_LDR_INVALID_SEG_OFFSET;
    if (iSeg == 0)
    {
        *pRva = offSeg;
        return VINF_SUCCESS;
    }
    IMAGE_SECTION_HEADER const *pSh = &pModPe->paSections[iSeg - 1];
    if (pSh->Characteristics & IMAGE_SCN_TYPE_NOLOAD)
        return VERR_LDR_INVALID_SEG_OFFSET;
    *pRva = pSh->VirtualAddress + offSeg;
    return VINF_SUCCESS;
}
