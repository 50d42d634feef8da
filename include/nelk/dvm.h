/*
 * Disk volume manager: reads the partition map of a disk reached through
 * caller-supplied read and write callbacks, recognises its format (MBR, GPT
 * or BSD disklabel) by probing, and hands out the map's volumes as
 * reference-counted handles that can be read, written and described.  It
 * also answers whether a byte range of the disk is in use, combining the
 * map's own metadata, the volumes and per-volume callbacks of the caller.
 *
 * A volume handle keeps its manager alive while it is referenced; the
 * manager's last release frees the map and all volume records.
 */
#ifndef NELK_DVM_H
#define NELK_DVM_H

#include <nelk/types.h>
#include <nelk/vfs.h>

RT_C_DECLS_BEGIN

/** @name Handles (NIL is the null pointer).
 * @{ */
typedef struct RTDVMINTERNAL           *RTDVM;
typedef RTDVM                          *PRTDVM;
#define NIL_RTDVM                       ((RTDVM)0)
typedef struct RTDVMVOLUMEINTERNAL     *RTDVMVOLUME;
typedef RTDVMVOLUME                    *PRTDVMVOLUME;
#define NIL_RTDVMVOLUME                 ((RTDVMVOLUME)0)
/** @} */

/** Volume types derived from the partition map's type information. */
typedef enum RTDVMVOLTYPE
{
    RTDVMVOLTYPE_INVALID = 0,
    RTDVMVOLTYPE_UNKNOWN,
    RTDVMVOLTYPE_NTFS,
    RTDVMVOLTYPE_FAT16,
    RTDVMVOLTYPE_FAT32,
    RTDVMVOLTYPE_LINUX_SWAP,
    RTDVMVOLTYPE_LINUX_NATIVE,
    RTDVMVOLTYPE_LINUX_LVM,
    RTDVMVOLTYPE_LINUX_SOFTRAID,
    RTDVMVOLTYPE_FREEBSD,
    RTDVMVOLTYPE_NETBSD,
    RTDVMVOLTYPE_OPENBSD,
    RTDVMVOLTYPE_MAC_OSX_HFS,
    RTDVMVOLTYPE_SOLARIS,
    RTDVMVOLTYPE_END
} RTDVMVOLTYPE;

/** @name RTDvmCreate flags.
 * @{ */
/** A volume without a block-status callback counts as unused. */
#define RTDVM_F_VOL_WITHOUT_CALLBACK_UNUSED     UINT32_C(0x00000001)
/** Disk space outside every volume counts as used. */
#define RTDVM_F_SPACE_OUTSIDE_VOLUMES_USED      UINT32_C(0x00000002)
#define RTDVM_F_VALID_MASK                      UINT32_C(0x00000003)
/** @} */

/** Disk read callback: @a cbRead bytes at byte offset @a off into @a pvBuf. */
typedef DECLCALLBACK(int) FNDVMREAD(void *pvUser, uint64_t off, void *pvBuf, size_t cbRead);
typedef FNDVMREAD *PFNDVMREAD;
/** Disk write callback: @a cbWrite bytes from @a pvBuf at byte offset @a off. */
typedef DECLCALLBACK(int) FNDVMWRITE(void *pvUser, uint64_t off, const void *pvBuf, size_t cbWrite);
typedef FNDVMWRITE *PFNDVMWRITE;
/** Per-volume block-status callback: is the range (offset within the volume) in use? */
typedef DECLCALLBACK(int) FNDVMVOLUMEQUERYBLOCKSTATUS(void *pvUser, uint64_t off, uint64_t cb, bool *pfAllocated);
typedef FNDVMVOLUMEQUERYBLOCKSTATUS *PFNDVMVOLUMEQUERYBLOCKSTATUS;

/** Creates a manager for a disk of @a cbDisk bytes in sectors of @a cbSector bytes. */
RTDECL(int)          RTDvmCreate(PRTDVM phVolMgr, PFNDVMREAD pfnRead, PFNDVMWRITE pfnWrite, uint64_t cbDisk,
                                 uint64_t cbSector, uint32_t fFlags, void *pvUser) RT_NOEXCEPT;
/** New reference count, UINT32_MAX for a bad handle. */
RTDECL(uint32_t)     RTDvmRetain(RTDVM hVolMgr) RT_NOEXCEPT;
/** New reference count (0 for NIL, UINT32_MAX for a bad handle); the last one destroys the manager. */
RTDECL(uint32_t)     RTDvmRelease(RTDVM hVolMgr) RT_NOEXCEPT;
/** Probes the disk's map and opens the best-scoring format. */
RTDECL(int)          RTDvmMapOpen(RTDVM hVolMgr) RT_NOEXCEPT;
/** Writes an empty map of the named format ("MBR") and opens it. */
RTDECL(int)          RTDvmMapInitialize(RTDVM hVolMgr, const char *pszFmt) RT_NOEXCEPT;
/** Name of the open map's format, NULL for a bad handle or no map. */
RTDECL(const char *) RTDvmMapGetFormat(RTDVM hVolMgr) RT_NOEXCEPT;
/** Number of used volumes, UINT32_MAX for a bad handle or no map. */
RTDECL(uint32_t)     RTDvmMapGetValidVolumes(RTDVM hVolMgr) RT_NOEXCEPT;
/** Maximum number of volumes of the map, UINT32_MAX for a bad handle or no map. */
RTDECL(uint32_t)     RTDvmMapGetMaxVolumes(RTDVM hVolMgr) RT_NOEXCEPT;
/** The first volume (retained). */
RTDECL(int)          RTDvmMapQueryFirstVolume(RTDVM hVolMgr, PRTDVMVOLUME phVol) RT_NOEXCEPT;
/** The volume after @a hVol (retained). */
RTDECL(int)          RTDvmMapQueryNextVolume(RTDVM hVolMgr, RTDVMVOLUME hVol, PRTDVMVOLUME phVolNext) RT_NOEXCEPT;
/** Whether the disk range (sector multiples) is in use. */
RTDECL(int)          RTDvmMapQueryBlockStatus(RTDVM hVolMgr, uint64_t off, uint64_t cb, bool *pfAllocated) RT_NOEXCEPT;

RTDECL(uint32_t)     RTDvmVolumeRetain(RTDVMVOLUME hVol) RT_NOEXCEPT;
RTDECL(uint32_t)     RTDvmVolumeRelease(RTDVMVOLUME hVol) RT_NOEXCEPT;
RTDECL(void)         RTDvmVolumeSetQueryBlockStatusCallback(RTDVMVOLUME hVol,
                                                            PFNDVMVOLUMEQUERYBLOCKSTATUS pfnQueryBlockStatus,
                                                            void *pvUser) RT_NOEXCEPT;
/** Size in bytes, 0 for a bad handle. */
RTDECL(uint64_t)     RTDvmVolumeGetSize(RTDVMVOLUME hVol) RT_NOEXCEPT;
/** The volume's name as a new string (free with RTStrFree). */
RTDECL(int)          RTDvmVolumeQueryName(RTDVMVOLUME hVol, char **ppszVolName) RT_NOEXCEPT;
/** Type, RTDVMVOLTYPE_INVALID for a bad handle. */
RTDECL(RTDVMVOLTYPE) RTDvmVolumeGetType(RTDVMVOLUME hVol) RT_NOEXCEPT;
/** Flags (3 for an active MBR entry), all ones for a bad handle. */
RTDECL(uint64_t)     RTDvmVolumeGetFlags(RTDVMVOLUME hVol) RT_NOEXCEPT;
/** Reads at an offset within the volume. */
RTDECL(int)          RTDvmVolumeRead(RTDVMVOLUME hVol, uint64_t off, void *pvBuf, size_t cbRead) RT_NOEXCEPT;
/** Writes at an offset within the volume. */
RTDECL(int)          RTDvmVolumeWrite(RTDVMVOLUME hVol, uint64_t off, const void *pvBuf, size_t cbWrite) RT_NOEXCEPT;
/**
 * Wraps the volume as a VFS file (read and write, open existing) holding one
 * reference to it: reads and writes go to the volume, seeks are clamped to
 * it, the file's size is the volume's size and the file never grows.
 */
RTDECL(int)          RTDvmVolumeCreateVfsFile(RTDVMVOLUME hVol, PRTVFSFILE phVfsFileOut) RT_NOEXCEPT;
/** Name of a volume type, NULL above the last type. */
RTDECL(const char *) RTDvmVolumeTypeGetDescr(RTDVMVOLTYPE enmVolType) RT_NOEXCEPT;

RT_C_DECLS_END

#endif
