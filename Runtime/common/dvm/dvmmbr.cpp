/*
 * The "MBR" volume-map format: a classic master boot record in sector 0
 * whose four primary entries are the volumes.  Entries are taken as they
 * stand (an extended partition is one volume; its logical partitions are not
 * followed).  Initialising writes an empty, signed boot record.
 */
#include "dvm-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include <string.h>

namespace {

/** Size of the boot record, independent of the disk's sector size. */
uint32_t const g_cbMbr          = 512;
/** Offset of the four partition entries. */
uint32_t const g_offMbrEntries  = 446;
// Four entries of 16 bytes from offset 446 end at 510, just before the signature bytes at 510 and
// 511.
uint32_t const g_cbMbrEntry     = 16;
uint32_t const g_cMbrEntries    = 4;

/** The format instance. */
struct RTDVMMBRDATA
{
    RTDVMFMTHDR     Hdr;
    /** Entries with a non-zero type byte. */
    uint32_t        cPartitions;
    /** Copy of sector 0. */
    uint8_t         abSector0[g_cbMbr];
};

RTDVMMBRDATA *mbrFromFmt(RTDVMFMT hVolMgrFmt)
{
    return (RTDVMMBRDATA *)hVolMgrFmt;
}

// Points into the sector copy. The volume records carry this pointer as their entry, so a record's
// type and flags must not be queried once mbrClose has freed the instance.
uint8_t *mbrEntry(RTDVMMBRDATA *pThis, uint32_t idx)
{
    return &pThis->abSector0[g_offMbrEntries + idx * g_cbMbrEntry];
}

/** Partition type byte to volume type. */
RTDVMVOLTYPE mbrTypeToVolType(uint8_t bType)
{
    switch (bType)
    {
        case 0x06: return RTDVMVOLTYPE_FAT16;
        // Type 0x07 is also used for other file systems such as exFAT; the choice rests on the
        // type byte alone, not on the partition's contents.
        case 0x07: return RTDVMVOLTYPE_NTFS;
        case 0x0b:
        case 0x0c: return RTDVMVOLTYPE_FAT32;
        case 0x82: return RTDVMVOLTYPE_LINUX_SWAP;
        case 0x83: return RTDVMVOLTYPE_LINUX_NATIVE;
        case 0x8e: return RTDVMVOLTYPE_LINUX_LVM;
        case 0xa5: return RTDVMVOLTYPE_FREEBSD;
        case 0xa9: return RTDVMVOLTYPE_NETBSD;
        case 0xa6: return RTDVMVOLTYPE_OPENBSD;
        case 0xaf: return RTDVMVOLTYPE_MAC_OSX_HFS;
        case 0xbf: return RTDVMVOLTYPE_SOLARIS;
        case 0xfd: return RTDVMVOLTYPE_LINUX_SOFTRAID;
        // Extended partitions (0x05 and 0x0f) end up here as well; their type is unknown, yet they
        // still count as volumes.
        default:   return RTDVMVOLTYPE_UNKNOWN;
    }
}

DECLCALLBACK(int) mbrProbe(PCRTDVMDISK pDisk, uint32_t *puScore)
{
    *puScore = 0;
    if (pDisk->cbDisk < g_cbMbr)
        return VINF_SUCCESS;
    uint8_t abMbr[g_cbMbr];
    int rc = rtDvmDiskRead(pDisk, 0, abMbr, sizeof(abMbr));
    // Lower than the UINT32_MAX that the GPT and BSD label probes give. A GPT disk normally has a
    // protective MBR with this same signature, so an equal score would not tell the two apart.
    if (RT_SUCCESS(rc) && abMbr[510] == 0x55 && abMbr[511] == 0xaa)
        *puScore = UINT32_C(0x7fffffff);
    return rc;
}

DECLCALLBACK(int) mbrOpen(PCRTDVMDISK pDisk, PRTDVMFMT phVolMgrFmt)
{
    RTDVMMBRDATA *pThis = (RTDVMMBRDATA *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    // Stays the result when the disk is shorter than 512 bytes; a read error replaces it. Both
    // cases reach the shared free below with the caller's handle not set.
    int rc = VERR_INVALID_PARAMETER;
    if (pDisk->cbDisk >= g_cbMbr)
    {
        pThis->Hdr.pDisk = pDisk;
        rc = rtDvmDiskRead(pDisk, 0, pThis->abSector0, sizeof(pThis->abSector0));
        if (RT_SUCCESS(rc))
        {
            // Must use the same type test as mbrVolumeFrom, or the count and the enumeration would
            // disagree.
            for (uint32_t i = 0; i < g_cMbrEntries; i++)
                if (mbrEntry(pThis, i)[4] != 0)
                    pThis->cPartitions++;
            *phVolMgrFmt = (RTDVMFMT)pThis;
            return rc;
        }
    }
    RTMemFree(pThis);
    return rc;
}

DECLCALLBACK(int) mbrInitialize(PCRTDVMDISK pDisk, PRTDVMFMT phVolMgrFmt)
{
    RTDVMMBRDATA *pThis = (RTDVMMBRDATA *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->Hdr.pDisk     = pDisk;
    // The allocation is zeroed, so with these two bytes the buffer is a complete record with four
    // unused entries. Writing it replaces whatever the first 512 bytes held, including any boot
    // code.
    pThis->abSector0[510] = 0x55;
    pThis->abSector0[511] = 0xaa;
    int rc = VERR_INVALID_PARAMETER;
    if (pDisk->cbDisk >= g_cbMbr)
    {
        rc = rtDvmDiskWrite(pDisk, 0, pThis->abSector0, sizeof(pThis->abSector0));
        if (RT_SUCCESS(rc))
        {
            pThis->cPartitions = 0;
            *phVolMgrFmt = (RTDVMFMT)pThis;
            return rc;
        }
    }
    RTMemFree(pThis);
    return rc;
}

DECLCALLBACK(void) mbrClose(RTDVMFMT hVolMgrFmt)
{
    RTDVMMBRDATA *pThis = mbrFromFmt(hVolMgrFmt);
    pThis->Hdr.pDisk   = nullptr;
    pThis->cPartitions = 0;
    memset(pThis->abSector0, 0, sizeof(pThis->abSector0));
    RTMemFree(pThis);
}

// The length is not needed because the map lies at the start of the disk: a range touches it only
// if it starts below 512. Offset 511 is in use, 512 is not.
DECLCALLBACK(int) mbrQueryRangeUse(RTDVMFMT, uint64_t off, uint64_t, bool *pfUsed)
{
    *pfUsed = off < g_cbMbr;
    return VINF_SUCCESS;
}

DECLCALLBACK(uint32_t) mbrGetValidVolumes(RTDVMFMT hVolMgrFmt)
{
    return mbrFromFmt(hVolMgrFmt)->cPartitions;
}

DECLCALLBACK(uint32_t) mbrGetMaxVolumes(RTDVMFMT)
{
    return g_cMbrEntries;
}

/** The first used entry at or after @a idxFirst as a per-volume record. */
int mbrVolumeFrom(RTDVMMBRDATA *pThis, uint32_t idxFirst, PRTDVMVOLUMEFMT phVolFmt)
{
    uint64_t const cbSector = pThis->Hdr.pDisk->cbSector;
    for (uint32_t i = idxFirst; i < g_cMbrEntries; i++)
    {
        uint8_t *pbEntry = mbrEntry(pThis, i);
        if (pbEntry[4] == 0)
            continue;
        // Start and count are 32-bit sector numbers at bytes 8 and 12, multiplied in 64 bits. With
        // 512-byte sectors, start 2048 and count 204800 give offset 1048576 and size 104857600.
        RTDVMVOLUMEFMT hVolFmt = rtDvmVolFmtCreate((RTDVMFMT)pThis, i, rtDvmGetU32(&pbEntry[8]) * cbSector,
                                                   rtDvmGetU32(&pbEntry[12]) * cbSector, pbEntry);
        if (!hVolFmt)
            return VERR_NO_MEMORY;
        *phVolFmt = hVolFmt;
        return VINF_SUCCESS;
    }
    return VERR_DVM_MAP_NO_VOLUME;
}

DECLCALLBACK(int) mbrQueryFirstVolume(RTDVMFMT hVolMgrFmt, PRTDVMVOLUMEFMT phVolFmt)
{
    RTDVMMBRDATA *pThis = mbrFromFmt(hVolMgrFmt);
    // Tells a map without volumes apart from the end of an enumeration, which is
    // VERR_DVM_MAP_NO_VOLUME.
    if (!pThis->cPartitions)
        return VERR_DVM_MAP_EMPTY;
    return mbrVolumeFrom(pThis, 0, phVolFmt);
}

DECLCALLBACK(int) mbrQueryNextVolume(RTDVMFMT hVolMgrFmt, RTDVMVOLUMEFMT hVolFmt, PRTDVMVOLUMEFMT phVolFmtNext)
{
    // The search goes by entry index, not by volume number, so unused entries in between are
    // passed over. After entry 3 it would start at 4 and finds nothing.
    return mbrVolumeFrom(mbrFromFmt(hVolMgrFmt), hVolFmt->idxEntry + 1, phVolFmtNext);
}

DECLCALLBACK(int) mbrVolumeQueryName(RTDVMVOLUMEFMT, char **)
{
    return VERR_NOT_SUPPORTED;
}

DECLCALLBACK(RTDVMVOLTYPE) mbrVolumeGetType(RTDVMVOLUMEFMT hVolFmt)
{
    return mbrTypeToVolType(((const uint8_t *)hVolFmt->pvEntry)[4]);
}

DECLCALLBACK(uint64_t) mbrVolumeGetFlags(RTDVMVOLUMEFMT hVolFmt)
{
    /* An active entry is both bootable and active (flag bits 0 and 1). */
    return (((const uint8_t *)hVolFmt->pvEntry)[0] & 0x80) ? 3 : 0;
}

} /* namespace */

// Unlike the GPT and BSD label tables, this one has an initialise callback that creates a map.
const RTDVMFMTOPS g_rtDvmFmtMbr =
{
    "MBR",
    mbrProbe,
    mbrOpen,
    mbrInitialize,
    mbrClose,
    mbrQueryRangeUse,
    mbrGetValidVolumes,
    mbrGetMaxVolumes,
    mbrQueryFirstVolume,
    mbrQueryNextVolume,
    rtDvmVolFmtClose,
    rtDvmVolFmtGetSize,
    mbrVolumeQueryName,
    mbrVolumeGetType,
    mbrVolumeGetFlags,
    rtDvmVolFmtIsRangeIntersecting,
    rtDvmVolFmtRead,
    rtDvmVolFmtWrite,
};
