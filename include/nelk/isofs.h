/*
 * ISO 9660 images read directly from a host file: the on-disc records the
 * reader uses (primary volume descriptor, type-L path-table record, the
 * fixed part of a directory record), the caller-supplied state record, and
 * the four functions that open an image, find a file in it by path, copy a
 * file out to a new host file and close the image again.  Only the primary
 * volume descriptor, the type-L path table and plain directory records are
 * understood (no Joliet, Rock Ridge, multi-extent files or interleaving).
 */
#ifndef NELK_ISOFS_H
#define NELK_ISOFS_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Size of a logical sector. */
#define RTISOFS_SECTOR_SIZE             2048

#pragma pack(1)
/** Primary volume descriptor, sector 16 on (ECMA-119 8.4); numbers little- and big-endian. */
typedef struct RTISO9660PRIMARYVOLDESC
{
    /** 1 for a primary volume descriptor, 255 for the set terminator. */
    uint8_t     u8VolumeDescType;
    /** "CD001". */
    char        achStdId[5];
    uint8_t     u8Version;
    uint8_t     u8Unused1;
    char        achSystemId[32];
    char        achVolumeId[32];
    uint8_t     abUnused2[8];
    uint32_t    u32VolumeSpaceSizeLE;
    uint32_t    u32VolumeSpaceSizeBE;
    uint8_t     abUnused3[32];
    uint16_t    u16VolumeSetSizeLE;
    uint16_t    u16VolumeSetSizeBE;
    uint16_t    u16VolumeSeqNoLE;
    uint16_t    u16VolumeSeqNoBE;
    uint16_t    u16LogicalBlockSizeLE;
    uint16_t    u16LogicalBlockSizeBE;
    /** Size of the path table in bytes (offset 132). */
    uint32_t    u32PathTableSizeLE;
    uint32_t    u32PathTableSizeBE;
    /** Sector of the type-L (little-endian) path table (offset 140). */
    uint32_t    u32PathTableLocL;
    uint32_t    u32OptPathTableLocL;
    uint32_t    u32PathTableLocM;
    uint32_t    u32OptPathTableLocM;
    /** The root directory's record. */
    uint8_t     abRootDirRecord[34];
    char        achVolumeSetId[128];
    char        achPublisherId[128];
    char        achDataPreparerId[128];
    char        achApplicationId[128];
    char        achCopyrightFileId[37];
    char        achAbstractFileId[37];
    char        achBibliographicFileId[37];
    char        achCreationTime[17];
    char        achModificationTime[17];
    char        achExpirationTime[17];
    char        achEffectiveTime[17];
    uint8_t     u8FileStructureVersion;
    uint8_t     u8Reserved;
    uint8_t     abApplicationUse[512];
    uint8_t     abReserved[653];
} RTISO9660PRIMARYVOLDESC;

/** The fixed part of a path-table record; the identifier (and a pad byte when its length is odd) follows. */
typedef struct RTISO9660PATHREC
{
    uint8_t     cbDirId;
    uint8_t     cbExtAttr;
    /** The directory's first sector. */
    uint32_t    offExtent;
    /** 1-based index of the parent directory in the path table (the root is 1). */
    uint16_t    idParent;
} RTISO9660PATHREC;

/** The first 33 bytes of a directory record (ECMA-119 9.1), up to the identifier length. */
typedef struct RTISO9660DIRREC
{
    /** Record length; 0 ends the records of a sector. */
    uint8_t     cbRecord;
    uint8_t     cbExtAttr;
    uint32_t    offExtentLE;
    uint32_t    offExtentBE;
    uint32_t    cbDataLE;
    uint32_t    cbDataBE;
    uint8_t     abRecordingTime[7];
    /** RTISO9660_FILE_FLAGS_*. */
    uint8_t     fFileFlags;
    uint8_t     cbFileUnit;
    uint8_t     cbInterleaveGap;
    uint16_t    u16VolumeSeqNoLE;
    uint16_t    u16VolumeSeqNoBE;
    /** Identifier length; the identifier follows. */
    uint8_t     cbName;
} RTISO9660DIRREC;
#pragma pack()

#ifdef __cplusplus
static_assert(sizeof(RTISO9660PRIMARYVOLDESC) == 2048, "primary volume descriptor");
static_assert(RT_UOFFSETOF(RTISO9660PRIMARYVOLDESC, u32PathTableSizeLE) == 132, "path table size");
static_assert(RT_UOFFSETOF(RTISO9660PRIMARYVOLDESC, u32PathTableLocL) == 140, "path table sector");
static_assert(RT_UOFFSETOF(RTISO9660PRIMARYVOLDESC, u8FileStructureVersion) == 881, "file structure version");
static_assert(sizeof(RTISO9660PATHREC) == 8, "path table record");
static_assert(sizeof(RTISO9660DIRREC) == 33, "directory record");
#endif

/** Directory record flag: the record names a directory. */
#define RTISO9660_FILE_FLAGS_DIRECTORY  UINT8_C(0x02)

/** The state of an open image; supplied by the caller. */
typedef struct RTISOFSFILE
{
    /** The image file. */
    RTFILE                  file;
    /** The path-table entries read at open, in path-table order. */
    RTLISTANCHOR            listDirs;
    /** A copy of the primary volume descriptor. */
    RTISO9660PRIMARYVOLDESC pvd;
} RTISOFSFILE;
typedef RTISOFSFILE *PRTISOFSFILE;

/**
 * Opens the image file @a pszFilename (read, deny write, existing only),
 * finds its primary volume descriptor and reads its path table into
 * @a pFile.  Not an ISO 9660 image: VERR_INVALID_PARAMETER.  On failure
 * nothing is left open and the record must not be used.
 */
RTDECL(int)  RTIsoFsOpen(PRTISOFSFILE pFile, const char *pszFilename) RT_NOEXCEPT;
/** Frees the path-table entries and closes the image; NULL is ignored. */
RTDECL(void) RTIsoFsClose(PRTISOFSFILE pFile) RT_NOEXCEPT;
/**
 * Finds the file @a pszPath (relative to the root, without a leading
 * separator; directories joined with the platform's separator; the file
 * name without ";version", letter case ignored) and returns the byte offset
 * of its data in the image and its length.  VERR_FILE_NOT_FOUND when the
 * directory or the file is not there.
 */
RTDECL(int)  RTIsoFsGetFileInfo(PRTISOFSFILE pFile, const char *pszPath, uint32_t *pcbOffset, size_t *pcbLength) RT_NOEXCEPT;
/**
 * Copies the file @a pszPath of the image into the new host file
 * @a pszDestPath (which must not exist; it is left in place even when the
 * copy fails).
 */
RTDECL(int)  RTIsoFsExtractFile(PRTISOFSFILE pFile, const char *pszPath, const char *pszDestPath) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_ISOFS_H */
