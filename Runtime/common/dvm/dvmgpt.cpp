/*
 * The "GPT" volume-map format: a GUID partition table header in the second
 * sector and its partition entry array; every entry with a non-zero type
 * GUID is a volume, named by the entry and typed by its type GUID.  The
 * CRC-32 values are not checked and GPT maps are not written.  A used
 * entry whose last LBA lies before its first, or whose end in bytes does
 * not fit 64 bits, makes the map refused.
 */
#include "dvm-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/utf16.h>
#include <nelk/uuid.h>

#include <string.h>

namespace {

uint32_t const g_cbGptHdr           = 92;
uint32_t const g_cbGptEntry         = 128;
uint32_t const g_uGptRevision       = UINT32_C(0x00010000);
uint32_t const g_offGptEntriesLba   = 72;
uint32_t const g_offGptEntryCount   = 80;
uint32_t const g_offGptEntrySize    = 84;
uint32_t const g_offGptEntryName    = 56;
uint32_t const g_cwcGptEntryName    = 36;
/** Sectors the map itself takes: protective MBR, header and a 16 KiB entry array. */
uint64_t const g_cGptMetaSectors    = 33;

/** The format instance. */
struct RTDVMGPTDATA
{
    RTDVMFMTHDR     Hdr;
    /** Copy of the header. */
    uint8_t         abHdr[g_cbGptHdr];
    /** The entry array (entry count × 128 bytes). */
    uint8_t        *pbEntries;
    /** Entries with a non-zero type GUID. */
    uint32_t        cPartitions;
};

/** Type GUID to volume type; searched top to bottom. */
struct GPTTYPE
{
    const char     *pszGuid;
    RTDVMVOLTYPE    enmType;
};

GPTTYPE const g_aGptTypes[] =
{
    { "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", RTDVMVOLTYPE_LINUX_SWAP },
    { "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", RTDVMVOLTYPE_LINUX_NATIVE },
    { "E6D6D379-F507-44C2-A23C-238F2A3DF928", RTDVMVOLTYPE_LINUX_LVM },
    { "A19D880F-05FC-4D3B-A006-743F0F84911E", RTDVMVOLTYPE_LINUX_SOFTRAID },
    { "83BD6B9D-7F41-11DC-BE0B-001560B84F0F", RTDVMVOLTYPE_FREEBSD },
    { "516E7CB4-6ECF-11D6-8FF8-00022D09712B", RTDVMVOLTYPE_FREEBSD },
    { "516E7CB5-6ECF-11D6-8FF8-00022D09712B", RTDVMVOLTYPE_FREEBSD },
    { "516E7CB6-6ECF-11D6-8FF8-00022D09712B", RTDVMVOLTYPE_FREEBSD },
    { "516E7CB8-6ECF-11D6-8FF8-00022D09712B", RTDVMVOLTYPE_FREEBSD },
    { "516E7CBA-6ECF-11D6-8FF8-00022D09712B", RTDVMVOLTYPE_FREEBSD },
    { "49F48D32-B10E-11DC-B99B-0019D1879648", RTDVMVOLTYPE_NETBSD },
    { "49F48D5A-B10E-11DC-B99B-0019D1879648", RTDVMVOLTYPE_NETBSD },
    { "49F48D82-B10E-11DC-B99B-0019D1879648", RTDVMVOLTYPE_NETBSD },
    { "49F48DAA-B10E-11DC-B99B-0019D1879648", RTDVMVOLTYPE_NETBSD },
    { "2DB519C4-B10F-11DC-B99B-0019D1879648", RTDVMVOLTYPE_NETBSD },
    { "2DB519EC-B10F-11DC-B99B-0019D1879648", RTDVMVOLTYPE_NETBSD },
    { "48465300-0000-11AA-AA11-00306543ECAC", RTDVMVOLTYPE_MAC_OSX_HFS },
    { "6A82CB45-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
    { "6A85CF4D-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
    { "6A87C46F-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
    { "6A8B642B-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
    { "6A898CC3-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
    { "6A8EF2E9-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
    { "6A90BA39-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
    { "6A9283A5-1DD2-11B2-99A6-080020736631", RTDVMVOLTYPE_SOLARIS },
};

RTDVMGPTDATA *gptFromFmt(RTDVMFMT hVolMgrFmt)
{
    return (RTDVMGPTDATA *)hVolMgrFmt;
}

uint32_t gptEntryCount(const RTDVMGPTDATA *pThis)
{
    return rtDvmGetU32(&pThis->abHdr[g_offGptEntryCount]);
}

uint8_t *gptEntry(RTDVMGPTDATA *pThis, uint32_t idx)
{
    return &pThis->pbEntries[(size_t)idx * g_cbGptEntry];
}

/** A type GUID from the entry's first 16 bytes. */
RTUUID gptEntryType(const uint8_t *pbEntry)
{
    RTUUID Uuid;
    memcpy(&Uuid, pbEntry, sizeof(Uuid));
    return Uuid;
}

/**
 * Whether a used entry describes a volume: its last LBA is not before its first and the byte
 * just past its last sector is still a 64-bit offset, so start, size and end need no wrapping.
 */
bool gptEntryRangeIsValid(const uint8_t *pbEntry, uint64_t cbSector)
{
    uint64_t const uFirst = rtDvmGetU64(&pbEntry[32]);
    uint64_t const uLast  = rtDvmGetU64(&pbEntry[40]);
    uint64_t       offEnd;
    return uLast >= uFirst
        && uLast != UINT64_MAX
        && !__builtin_mul_overflow(uLast + 1, cbSector, &offEnd);
}

DECLCALLBACK(int) gptProbe(PCRTDVMDISK pDisk, uint32_t *puScore)
{
    *puScore = 0;
    if (pDisk->cbDisk / pDisk->cbSector < 2)
        return VINF_SUCCESS;
    uint8_t abHdr[20];
    int rc = rtDvmDiskRead(pDisk, pDisk->cbSector, abHdr, sizeof(abHdr));
    if (   RT_SUCCESS(rc)
        && !memcmp(abHdr, "EFI PART", 8)
        && rtDvmGetU32(&abHdr[8]) == g_uGptRevision
        && rtDvmGetU32(&abHdr[12]) == g_cbGptHdr)
        *puScore = UINT32_MAX;
    return rc;
}

DECLCALLBACK(int) gptOpen(PCRTDVMDISK pDisk, PRTDVMFMT phVolMgrFmt)
{
    RTDVMGPTDATA *pThis = (RTDVMGPTDATA *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->Hdr.pDisk = pDisk;

    int rc = VERR_INVALID_PARAMETER;
    if (pDisk->cbDisk >= pDisk->cbSector && pDisk->cbDisk - pDisk->cbSector >= g_cbGptHdr)
        rc = rtDvmDiskRead(pDisk, pDisk->cbSector, pThis->abHdr, sizeof(pThis->abHdr));
    if (RT_SUCCESS(rc) && rtDvmGetU32(&pThis->abHdr[g_offGptEntrySize]) != g_cbGptEntry)
        rc = VERR_NOT_SUPPORTED;
    if (RT_SUCCESS(rc))
    {
        /* The array must lie inside the disk, which also bounds what is allocated for it. */
        uint64_t const cbEntries = (uint64_t)gptEntryCount(pThis) * g_cbGptEntry;
        uint64_t offEntries;
        if (   __builtin_mul_overflow(rtDvmGetU64(&pThis->abHdr[g_offGptEntriesLba]), pDisk->cbSector, &offEntries)
            || offEntries > pDisk->cbDisk
            || cbEntries > pDisk->cbDisk - offEntries
            || cbEntries != (size_t)cbEntries)
            rc = VERR_INVALID_PARAMETER;
        else
        {
            pThis->pbEntries = (uint8_t *)RTMemAllocZ(RT_MAX((size_t)cbEntries, (size_t)1));
            if (!pThis->pbEntries)
                rc = VERR_NO_MEMORY;
            else
                rc = rtDvmDiskRead(pDisk, offEntries, pThis->pbEntries, (size_t)cbEntries);
        }
    }
    if (RT_SUCCESS(rc))
    {
        for (uint32_t i = 0; i < gptEntryCount(pThis) && RT_SUCCESS(rc); i++)
        {
            uint8_t const *pbEntry = gptEntry(pThis, i);
            RTUUID const   Type    = gptEntryType(pbEntry);
            if (RTUuidIsNull(&Type))
                continue;
            if (!gptEntryRangeIsValid(pbEntry, pDisk->cbSector))
                rc = VERR_INVALID_PARAMETER;
            else
                pThis->cPartitions++;
        }
    }
    if (RT_SUCCESS(rc))
    {
        *phVolMgrFmt = (RTDVMFMT)pThis;
        return rc;
    }
    RTMemFree(pThis->pbEntries);
    RTMemFree(pThis);
    return rc;
}

DECLCALLBACK(int) gptInitialize(PCRTDVMDISK, PRTDVMFMT)
{
    return VERR_NOT_IMPLEMENTED;
}

DECLCALLBACK(void) gptClose(RTDVMFMT hVolMgrFmt)
{
    RTDVMGPTDATA *pThis = gptFromFmt(hVolMgrFmt);
    pThis->Hdr.pDisk = nullptr;
    memset(pThis->abHdr, 0, sizeof(pThis->abHdr));
    RTMemFree(pThis->pbEntries);
    pThis->pbEntries = nullptr;
    RTMemFree(pThis);
}

DECLCALLBACK(int) gptQueryRangeUse(RTDVMFMT hVolMgrFmt, uint64_t off, uint64_t, bool *pfUsed)
{
    *pfUsed = off < g_cGptMetaSectors * gptFromFmt(hVolMgrFmt)->Hdr.pDisk->cbSector;
    return VINF_SUCCESS;
}

DECLCALLBACK(uint32_t) gptGetValidVolumes(RTDVMFMT hVolMgrFmt)
{
    return gptFromFmt(hVolMgrFmt)->cPartitions;
}

DECLCALLBACK(uint32_t) gptGetMaxVolumes(RTDVMFMT hVolMgrFmt)
{
    return gptEntryCount(gptFromFmt(hVolMgrFmt));
}

/** The first used entry at or after @a idxFirst as a per-volume record. */
int gptVolumeFrom(RTDVMGPTDATA *pThis, uint32_t idxFirst, PRTDVMVOLUMEFMT phVolFmt)
{
    uint64_t const cbSector = pThis->Hdr.pDisk->cbSector;
    uint32_t const cEntries = gptEntryCount(pThis);
    for (uint32_t i = idxFirst; i < cEntries; i++)
    {
        uint8_t *pbEntry = gptEntry(pThis, i);
        RTUUID const Type = gptEntryType(pbEntry);
        if (RTUuidIsNull(&Type))
            continue;
        uint64_t const uFirst = rtDvmGetU64(&pbEntry[32]);
        uint64_t const uLast  = rtDvmGetU64(&pbEntry[40]);
        RTDVMVOLUMEFMT hVolFmt = rtDvmVolFmtCreate((RTDVMFMT)pThis, i, uFirst * cbSector,
                                                   (uLast - uFirst + 1) * cbSector, pbEntry);
        if (!hVolFmt)
            return VERR_NO_MEMORY;
        *phVolFmt = hVolFmt;
        return VINF_SUCCESS;
    }
    return VERR_DVM_MAP_NO_VOLUME;
}

DECLCALLBACK(int) gptQueryFirstVolume(RTDVMFMT hVolMgrFmt, PRTDVMVOLUMEFMT phVolFmt)
{
    RTDVMGPTDATA *pThis = gptFromFmt(hVolMgrFmt);
    if (!pThis->cPartitions)
        return VERR_DVM_MAP_EMPTY;
    return gptVolumeFrom(pThis, 0, phVolFmt);
}

DECLCALLBACK(int) gptQueryNextVolume(RTDVMFMT hVolMgrFmt, RTDVMVOLUMEFMT hVolFmt, PRTDVMVOLUMEFMT phVolFmtNext)
{
    return gptVolumeFrom(gptFromFmt(hVolMgrFmt), hVolFmt->idxEntry + 1, phVolFmtNext);
}

DECLCALLBACK(int) gptVolumeQueryName(RTDVMVOLUMEFMT hVolFmt, char **ppszVolName)
{
    *ppszVolName = nullptr;
    RTUTF16 awcName[g_cwcGptEntryName];
    memcpy(awcName, (const uint8_t *)hVolFmt->pvEntry + g_offGptEntryName, sizeof(awcName));
    return RTUtf16ToUtf8ExTag(awcName, g_cwcGptEntryName, ppszVolName, 0, nullptr, RTSTR_TAG);
}

DECLCALLBACK(RTDVMVOLTYPE) gptVolumeGetType(RTDVMVOLUMEFMT hVolFmt)
{
    RTUUID const Type = gptEntryType((const uint8_t *)hVolFmt->pvEntry);
    for (GPTTYPE const &Entry : g_aGptTypes)
        if (!RTUuidCompareStr(&Type, Entry.pszGuid))
            return Entry.enmType;
    return RTDVMVOLTYPE_UNKNOWN;
}

DECLCALLBACK(uint64_t) gptVolumeGetFlags(RTDVMVOLUMEFMT)
{
    return 0;
}

} /* namespace */

const RTDVMFMTOPS g_rtDvmFmtGpt =
{
    "GPT",
    gptProbe,
    gptOpen,
    gptInitialize,
    gptClose,
    gptQueryRangeUse,
    gptGetValidVolumes,
    gptGetMaxVolumes,
    gptQueryFirstVolume,
    gptQueryNextVolume,
    rtDvmVolFmtClose,
    rtDvmVolFmtGetSize,
    gptVolumeQueryName,
    gptVolumeGetType,
    gptVolumeGetFlags,
    rtDvmVolFmtIsRangeIntersecting,
    rtDvmVolFmtRead,
    rtDvmVolFmtWrite,
};
