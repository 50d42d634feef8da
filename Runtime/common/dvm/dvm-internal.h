/*
 * Internal interface of the disk volume manager: the disk record the formats
 * read and write through, the per-volume record they make, the format
 * operation table, the manager and volume handle records, the shared volume
 * operations and the format tables of MBR, GPT and BSD disklabel maps.
 */
#ifndef RT_COMMON_DVM_DVM_INTERNAL_H
#define RT_COMMON_DVM_DVM_INTERNAL_H

#include <nelk/dvm.h>

RT_C_DECLS_BEGIN

/** @name Magics (live / dead).
 * @{ */
#define RTDVM_MAGIC             UINT32_C(0x19640622)
#define RTDVM_MAGIC_DEAD        UINT32_C(0xe69bf9dd)
#define RTDVMVOLUME_MAGIC       UINT32_C(0x16591961)
#define RTDVMVOLUME_MAGIC_DEAD  UINT32_C(0x17310424)
/** @} */

/** The disk as the formats see it. */
typedef struct RTDVMDISK
{
    uint64_t        cbDisk;
    uint64_t        cbSector;
    PFNDVMREAD      pfnRead;
    PFNDVMWRITE     pfnWrite;
    void           *pvUser;
} RTDVMDISK;
typedef RTDVMDISK *PRTDVMDISK;
typedef const RTDVMDISK *PCRTDVMDISK;

/** What every format instance starts with, so that the shared volume operations reach the disk. */
typedef struct RTDVMFMTHDR
{
    PCRTDVMDISK     pDisk;
} RTDVMFMTHDR;

/** A format's instance (opaque to the manager; starts with RTDVMFMTHDR). */
typedef struct RTDVMFMTINTERNAL *RTDVMFMT;
typedef RTDVMFMT *PRTDVMFMT;
#define NIL_RTDVMFMT            ((RTDVMFMT)~(uintptr_t)0)

/** The per-volume record a format makes. */
typedef struct RTDVMVOLFMTINTERNAL
{
    RTDVMFMT        hVolMgrFmt;
    uint32_t        idxEntry;
    uint64_t        offStart;
    uint64_t        cbVolume;
    void           *pvEntry;
} RTDVMVOLFMTINTERNAL;
typedef RTDVMVOLFMTINTERNAL *RTDVMVOLUMEFMT;
typedef RTDVMVOLUMEFMT *PRTDVMVOLUMEFMT;

/** A map format's operations, in slot order. */
typedef struct RTDVMFMTOPS
{
    const char *pszFmt;
    DECLCALLBACKPTR(int, pfnProbe)(PCRTDVMDISK pDisk, uint32_t *puScore);
    DECLCALLBACKPTR(int, pfnOpen)(PCRTDVMDISK pDisk, PRTDVMFMT phVolMgrFmt);
    DECLCALLBACKPTR(int, pfnInitialize)(PCRTDVMDISK pDisk, PRTDVMFMT phVolMgrFmt);
    DECLCALLBACKPTR(void, pfnClose)(RTDVMFMT hVolMgrFmt);
    DECLCALLBACKPTR(int, pfnQueryRangeUse)(RTDVMFMT hVolMgrFmt, uint64_t off, uint64_t cbRange, bool *pfUsed);
    DECLCALLBACKPTR(uint32_t, pfnGetValidVolumes)(RTDVMFMT hVolMgrFmt);
    DECLCALLBACKPTR(uint32_t, pfnGetMaxVolumes)(RTDVMFMT hVolMgrFmt);
    DECLCALLBACKPTR(int, pfnQueryFirstVolume)(RTDVMFMT hVolMgrFmt, PRTDVMVOLUMEFMT phVolFmt);
    DECLCALLBACKPTR(int, pfnQueryNextVolume)(RTDVMFMT hVolMgrFmt, RTDVMVOLUMEFMT hVolFmt, PRTDVMVOLUMEFMT phVolFmtNext);
    DECLCALLBACKPTR(void, pfnVolumeClose)(RTDVMVOLUMEFMT hVolFmt);
    DECLCALLBACKPTR(uint64_t, pfnVolumeGetSize)(RTDVMVOLUMEFMT hVolFmt);
    DECLCALLBACKPTR(int, pfnVolumeQueryName)(RTDVMVOLUMEFMT hVolFmt, char **ppszVolName);
    DECLCALLBACKPTR(RTDVMVOLTYPE, pfnVolumeGetType)(RTDVMVOLUMEFMT hVolFmt);
    DECLCALLBACKPTR(uint64_t, pfnVolumeGetFlags)(RTDVMVOLUMEFMT hVolFmt);
    DECLCALLBACKPTR(bool, pfnVolumeIsRangeIntersecting)(RTDVMVOLUMEFMT hVolFmt, uint64_t offStart, size_t cbRange,
                                                         uint64_t *poffVol, uint64_t *pcbIntersect);
    DECLCALLBACKPTR(int, pfnVolumeRead)(RTDVMVOLUMEFMT hVolFmt, uint64_t off, void *pvBuf, size_t cbRead);
    DECLCALLBACKPTR(int, pfnVolumeWrite)(RTDVMVOLUMEFMT hVolFmt, uint64_t off, const void *pvBuf, size_t cbWrite);
} RTDVMFMTOPS;
typedef const RTDVMFMTOPS *PCRTDVMFMTOPS;

/**
 * One stretch of the disk in the block-status index: from its start up to the
 * next stretch's start, the first listed volume holding it answers for it
 * (null: no volume holds it).
 */
typedef struct RTDVMSCANSEG
{
    uint64_t                        offStart;
    struct RTDVMVOLUMEINTERNAL     *pOwner;
} RTDVMSCANSEG;

/** The block-status index: the stretches in order of their starts, the first starting at 0
 *  (the array follows this header in the same allocation). */
typedef struct RTDVMSCANINDEX
{
    uint32_t                        cSegs;
    RTDVMSCANSEG                   *paSegs;
} RTDVMSCANINDEX;

/** The manager handle. */
typedef struct RTDVMINTERNAL
{
    uint32_t            u32Magic;
    RTDVMDISK           DvmDisk;
    PCRTDVMFMTOPS       pDvmFmtOps;
    RTDVMFMT            hVolMgrFmt;
    uint32_t            fFlags;
    uint32_t volatile   cRefs;
    RTLISTNODE          VolumeList;
    /** The block-status index of the listed volumes.  Made by the first block-status
        query (the list does not change while the map is open) and published with one
        atomic exchange, since queries on one map may run on several threads at once;
        freed with the volumes. */
    RTDVMSCANINDEX * volatile pScanIndex;
} RTDVMINTERNAL;

/** A volume handle. */
typedef struct RTDVMVOLUMEINTERNAL
{
    uint32_t                        u32Magic;
    RTLISTNODE                      VolumeNode;
    RTDVMINTERNAL                  *pVolMgr;
    RTDVMVOLUMEFMT                  hVolFmt;
    PFNDVMVOLUMEQUERYBLOCKSTATUS    pfnQueryBlockStatus;
    void                           *pvUser;
    uint32_t volatile               cRefs;
} RTDVMVOLUMEINTERNAL;

/** Reads from the disk: pointer checks, range checks, then the callback. */
DECLHIDDEN(int) rtDvmDiskRead(PCRTDVMDISK pDisk, uint64_t off, void *pvBuf, size_t cbRead);
/** Writes to the disk with the same checks. */
DECLHIDDEN(int) rtDvmDiskWrite(PCRTDVMDISK pDisk, uint64_t off, const void *pvBuf, size_t cbWrite);
/** Makes a per-volume record (NULL when out of memory). */
DECLHIDDEN(RTDVMVOLUMEFMT) rtDvmVolFmtCreate(RTDVMFMT hVolMgrFmt, uint32_t idxEntry, uint64_t offStart,
                                             uint64_t cbVolume, void *pvEntry);

/** @name The volume operations every format shares.
 * @{ */
DECLHIDDEN(void)     rtDvmVolFmtClose(RTDVMVOLUMEFMT hVolFmt);
DECLHIDDEN(uint64_t) rtDvmVolFmtGetSize(RTDVMVOLUMEFMT hVolFmt);
DECLHIDDEN(bool)     rtDvmVolFmtIsRangeIntersecting(RTDVMVOLUMEFMT hVolFmt, uint64_t offStart, size_t cbRange,
                                                    uint64_t *poffVol, uint64_t *pcbIntersect);
DECLHIDDEN(int)      rtDvmVolFmtRead(RTDVMVOLUMEFMT hVolFmt, uint64_t off, void *pvBuf, size_t cbRead);
DECLHIDDEN(int)      rtDvmVolFmtWrite(RTDVMVOLUMEFMT hVolFmt, uint64_t off, const void *pvBuf, size_t cbWrite);
/** @} */

/** Reads a little-endian 32-bit value. */
DECLINLINE(uint32_t) rtDvmGetU32(const uint8_t *pb)
{
    return (uint32_t)pb[0] | ((uint32_t)pb[1] << 8) | ((uint32_t)pb[2] << 16) | ((uint32_t)pb[3] << 24);
}

/** Reads a little-endian 64-bit value. */
DECLINLINE(uint64_t) rtDvmGetU64(const uint8_t *pb)
{
    return (uint64_t)rtDvmGetU32(pb) | ((uint64_t)rtDvmGetU32(pb + 4) << 32);
}

/** True for a live volume record. */
DECLINLINE(bool) rtDvmVolIsValid(RTDVMVOLUMEINTERNAL *pVol)
{
    return RT_VALID_PTR(pVol) && pVol->u32Magic == RTDVMVOLUME_MAGIC;
}

/** Reads a little-endian 16-bit value. */
DECLINLINE(uint16_t) rtDvmGetU16(const uint8_t *pb)
{
    return (uint16_t)(pb[0] | (pb[1] << 8));
}

extern DECLHIDDEN(const RTDVMFMTOPS) g_rtDvmFmtMbr;
extern DECLHIDDEN(const RTDVMFMTOPS) g_rtDvmFmtGpt;
extern DECLHIDDEN(const RTDVMFMTOPS) g_rtDvmFmtBsdLbl;

RT_C_DECLS_END

#endif
