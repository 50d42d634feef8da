/*
 * The "BsdLabel" volume-map format: a BSD disklabel with eight partitions
 * in the disk's second sector, checked by its two magics and XOR checksum;
 * every partition of non-zero size is a volume.  Offsets and sizes count in
 * the label's own sector size.  Labels are not written.
 */
#include "dvm-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>

#include <string.h>

namespace {

// The label is handled as 276 raw bytes and its fields are picked out by offset, so these numbers
// are its layout. The entries fill it to the end: 148 + 8 * 16 = 276. A changed entry count or
// size must keep that sum, or bsdEntry reaches past the copy.
uint32_t const g_cbBsdLabel         = 276;
uint32_t const g_uBsdLabelMagic     = UINT32_C(0x82564557);
uint32_t const g_offBsdSectorSize   = 40;
uint32_t const g_offBsdMagic2       = 132;
uint32_t const g_offBsdChecksum     = 136;
uint32_t const g_offBsdPartitions   = 138;
uint32_t const g_offBsdEntries      = 148;
uint32_t const g_cbBsdEntry         = 16;
uint32_t const g_cBsdEntries        = 8;

/** The format instance. */
struct RTDVMBSDDATA
{
    // First member, so the handle given out, which is the address of the whole structure, is the
    // address of the header too.
    RTDVMFMTHDR     Hdr;
    /** Partitions of non-zero size. */
    uint32_t        cPartitions;
    /** Copy of the label. */
    uint8_t         abLabel[g_cbBsdLabel];
};

RTDVMBSDDATA *bsdFromFmt(RTDVMFMT hVolMgrFmt)
{
    return (RTDVMBSDDATA *)hVolMgrFmt;
}

// The result points into the instance's own label copy and so lasts only until bsdClose. The index
// must be below 8; entry 7 starts at 148 + 112 = 260 and ends with the label.
const uint8_t *bsdEntry(const RTDVMBSDDATA *pThis, uint32_t idx)
{
    return &pThis->abLabel[g_offBsdEntries + idx * g_cbBsdEntry];
}

/** Whether the label has both magics, eight partitions and a matching checksum. */
bool bsdIsValid(const uint8_t *pbLabel)
{
    if (   rtDvmGetU32(pbLabel) != g_uBsdLabelMagic
        || rtDvmGetU32(&pbLabel[g_offBsdMagic2]) != g_uBsdLabelMagic
        || rtDvmGetU16(&pbLabel[g_offBsdPartitions]) != g_cBsdEntries)
        return false;
    // The XOR runs over the 16-bit words of the label, leaving out the checksum word itself at
    // offset 136. If 0x1234 and 0x00ff were the only non-zero words, the stored value would have
    // to be 0x12cb.
    uint16_t uSum = 0;
    for (uint32_t off = 0; off < g_cbBsdLabel; off += 2)
        if (off != g_offBsdChecksum)
            uSum ^= rtDvmGetU16(&pbLabel[off]);
    return uSum == rtDvmGetU16(&pbLabel[g_offBsdChecksum]);
}

/** Reads the label at the start of the second sector. */
int bsdReadLabel(PCRTDVMDISK pDisk, uint8_t *pbLabel)
{
    return rtDvmDiskRead(pDisk, pDisk->cbSector, pbLabel, g_cbBsdLabel);
}

DECLCALLBACK(int) bsdProbe(PCRTDVMDISK pDisk, uint32_t *puScore)
{
    *puScore = 0;
    // Testing the sector size first keeps the subtraction from wrapping. With 512-byte sectors a
    // disk needs 512 + 276 = 788 bytes; a smaller one is no error, it merely scores 0.
    if (pDisk->cbDisk < pDisk->cbSector || pDisk->cbDisk - pDisk->cbSector < g_cbBsdLabel)
        return VINF_SUCCESS;
    uint8_t abLabel[g_cbBsdLabel];
    int rc = bsdReadLabel(pDisk, abLabel);
    if (RT_SUCCESS(rc) && bsdIsValid(abLabel))
        *puScore = UINT32_MAX;
    return rc;
}

DECLCALLBACK(int) bsdOpen(PCRTDVMDISK pDisk, PRTDVMFMT phVolMgrFmt)
{
    RTDVMBSDDATA *pThis = (RTDVMBSDDATA *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->Hdr.pDisk = pDisk;
    int rc = bsdReadLabel(pDisk, pThis->abLabel);
    if (RT_SUCCESS(rc) && bsdIsValid(pThis->abLabel))
    {
        // Counts by the same non-zero size test that bsdVolumeFrom uses, so the count agrees with
        // the volumes an enumeration returns.
        for (uint32_t i = 0; i < g_cBsdEntries; i++)
            if (rtDvmGetU32(bsdEntry(pThis, i)) != 0)
                pThis->cPartitions++;
        *phVolMgrFmt = (RTDVMFMT)pThis;
        return VINF_SUCCESS;
    }
    RTMemFree(pThis);
    return VERR_INVALID_MAGIC;
}

DECLCALLBACK(int) bsdInitialize(PCRTDVMDISK, PRTDVMFMT)
{
    return VERR_NOT_IMPLEMENTED;
}

DECLCALLBACK(void) bsdClose(RTDVMFMT hVolMgrFmt)
{
    RTDVMBSDDATA *pThis = bsdFromFmt(hVolMgrFmt);
    pThis->Hdr.pDisk   = nullptr;
    pThis->cPartitions = 0;
    memset(pThis->abLabel, 0, sizeof(pThis->abLabel));
    RTMemFree(pThis);
}

DECLCALLBACK(int) bsdQueryRangeUse(RTDVMFMT hVolMgrFmt, uint64_t off, uint64_t, bool *pfUsed)
{
    *pfUsed = off <= bsdFromFmt(hVolMgrFmt)->Hdr.pDisk->cbSector;
    return VINF_SUCCESS;
}

DECLCALLBACK(uint32_t) bsdGetValidVolumes(RTDVMFMT hVolMgrFmt)
{
    return bsdFromFmt(hVolMgrFmt)->cPartitions;
}

DECLCALLBACK(uint32_t) bsdGetMaxVolumes(RTDVMFMT hVolMgrFmt)
{
    return rtDvmGetU16(&bsdFromFmt(hVolMgrFmt)->abLabel[g_offBsdPartitions]);
}

/** The first partition of non-zero size at or after @a idxFirst as a per-volume record. */
int bsdVolumeFrom(RTDVMBSDDATA *pThis, uint32_t idxFirst, PRTDVMVOLUMEFMT phVolFmt)
{
    // Held in 64 bits so that the products with the 32-bit entry fields cannot overflow. With a
    // label sector size of 512, a start field of 63 gives byte offset 32256.
    uint64_t const cbLabelSector = rtDvmGetU32(&pThis->abLabel[g_offBsdSectorSize]);
    for (uint32_t i = idxFirst; i < g_cBsdEntries; i++)
    {
        const uint8_t *pbEntry = bsdEntry(pThis, i);
        uint32_t const cSectors = rtDvmGetU32(pbEntry);
        if (!cSectors)
            continue;
        RTDVMVOLUMEFMT hVolFmt = rtDvmVolFmtCreate((RTDVMFMT)pThis, i, rtDvmGetU32(&pbEntry[4]) * cbLabelSector,
                                                   cSectors * cbLabelSector, (void *)pbEntry);
        if (!hVolFmt)
            return VERR_NO_MEMORY;
        *phVolFmt = hVolFmt;
        return VINF_SUCCESS;
    }
    return VERR_DVM_MAP_NO_VOLUME;
}

DECLCALLBACK(int) bsdQueryFirstVolume(RTDVMFMT hVolMgrFmt, PRTDVMVOLUMEFMT phVolFmt)
{
    RTDVMBSDDATA *pThis = bsdFromFmt(hVolMgrFmt);
    if (!pThis->cPartitions)
        return VERR_DVM_MAP_EMPTY;
    return bsdVolumeFrom(pThis, 0, phVolFmt);
}

DECLCALLBACK(int) bsdQueryNextVolume(RTDVMFMT hVolMgrFmt, RTDVMVOLUMEFMT hVolFmt, PRTDVMVOLUMEFMT phVolFmtNext)
{
    // Resumes behind the previous volume's entry: with entries 0 and 3 used, the call after 0
    // starts at 1, skips 1 and 2 and returns 3. After entry 7 the search would start at 8, so it
    // ends at once with VERR_DVM_MAP_NO_VOLUME.
    return bsdVolumeFrom(bsdFromFmt(hVolMgrFmt), hVolFmt->idxEntry + 1, phVolFmtNext);
}

DECLCALLBACK(int) bsdVolumeQueryName(RTDVMVOLUMEFMT, char **)
{
    return VERR_NOT_SUPPORTED;
}

DECLCALLBACK(RTDVMVOLTYPE) bsdVolumeGetType(RTDVMVOLUMEFMT)
{
    return RTDVMVOLTYPE_UNKNOWN;
}

DECLCALLBACK(uint64_t) bsdVolumeGetFlags(RTDVMVOLUMEFMT)
{
    return 0;
}

} /* namespace */

// Initialised by position, so the order must follow the members of RTDVMFMTOPS. The rtDvmVolFmt
// functions are shared with the GPT and MBR tables.
const RTDVMFMTOPS g_rtDvmFmtBsdLbl =
{
    "BsdLabel",
    bsdProbe,
    bsdOpen,
    bsdInitialize,
    bsdClose,
    bsdQueryRangeUse,
    bsdGetValidVolumes,
    bsdGetMaxVolumes,
    bsdQueryFirstVolume,
    bsdQueryNextVolume,
    rtDvmVolFmtClose,
    rtDvmVolFmtGetSize,
    bsdVolumeQueryName,
    bsdVolumeGetType,
    bsdVolumeGetFlags,
    rtDvmVolFmtIsRangeIntersecting,
    rtDvmVolFmtRead,
    rtDvmVolFmtWrite,
};
