/*
 * ext2/3/4 file systems in a VFS file: recognised by the superblock magic,
 * opened as a VFS whose one service tells whether a byte range is in use,
 * answered from the block bitmaps of the block groups.  One block group's
 * bitmap is cached and replaced when a query moves into another group.  A
 * range that reaches past the groups the block count covers is refused
 * there (VERR_OUT_OF_RANGE), unless a block in use was found before.
 */
#include <nelk/filesystem.h>
#include <nelk/vfslowlevel.h>
#include <nelk/mem.h>
#include <nelk/err.h>

#include "filesystem-internal.h"

#include <cstring>

namespace {

/** Where the superblock lives and how long it is. */
constexpr uint64_t kExtSbOffset = 1024;
constexpr size_t   kExtSbSize   = 1024;
/** Superblock magic and the state value for "errors detected". */
constexpr uint16_t kExtSbMagic       = 0xEF53;
constexpr uint16_t kExtStateErrors   = 2;
/** Size of a block group descriptor without the 64-bit feature. */
constexpr uint64_t kExtGrpDescSize   = 32;
/** The 64-bit incompatible feature: descriptors of the superblock's size, block numbers with high halves. */
constexpr uint32_t kExtIncompat64Bit = 0x80;
/** Descriptor sizes allowed with the 64-bit feature (powers of two). */
constexpr uint32_t kExtGrpDescSizeMin64 = 64;
constexpr uint32_t kExtGrpDescSizeMax   = 1024;
/** Largest log2(block size) - 10 accepted: blocks of at most 2^31 bytes. */
constexpr uint32_t kExtMaxLogBlockSize = 21;

/** The cached block group. */
struct RTFSEXTBLKGRP
{
    /** Byte offset of the group's first byte. */
    uint64_t offStart;
    /** Byte offset of the group's last byte. */
    uint64_t offLast;
    /** The group's block bitmap (blocks per group / 8 bytes, rounded up). */
    uint8_t  abBlockBitmap[1];
};

/** The VFS instance. */
struct RTFSEXTDATA
{
    /** The file holding the file system (not retained). */
    RTVFSFILE      hVfsFile;
    uint32_t       iFirstDataBlock;
    uint64_t       cbBlock;
    uint32_t       cBlocksPerGroup;
    uint32_t       cBlockGroups;
    /** Groups that hold the blocks from the first data block on, a partial last one included;
        past them the descriptor table holds no descriptors. */
    uint64_t       cGroupsCovered;
    /** Bytes between group descriptors (32, or the superblock's size with the 64-bit feature). */
    uint32_t       cbGrpDesc;
    /** The 64-bit feature: bitmap block numbers have a high half at descriptor offset 0x20. */
    bool           f64Bit;
    /** The cached block group (null until the first load). */
    RTFSEXTBLKGRP *pBlkGrp;
};

uint16_t extLe16(const uint8_t *pb)
{
    return (uint16_t)(pb[0] | (pb[1] << 8));
}

uint32_t extLe32(const uint8_t *pb)
{
    return (uint32_t)pb[0] | ((uint32_t)pb[1] << 8) | ((uint32_t)pb[2] << 16) | ((uint32_t)pb[3] << 24);
}

/** (iBlock * cbBlock) as a file offset; false when it does not fit. */
bool extBlockToOffset(uint64_t iBlock, uint64_t cbBlock, uint64_t *poff)
{
    uint64_t off;
    if (__builtin_mul_overflow(iBlock, cbBlock, &off) || off > (uint64_t)INT64_MAX)
        return false;
    *poff = off;
    return true;
}

size_t extBitmapSize(const RTFSEXTDATA *pThis)
{
    return ((size_t)pThis->cBlocksPerGroup + 7) / 8;
}

/** Makes block group @a iGroup the cached one. */
int extLoadBlkGrp(RTFSEXTDATA *pThis, uint64_t iGroup)
{
    size_t const cbBitmap = extBitmapSize(pThis);
    if (!pThis->pBlkGrp)
    {
        pThis->pBlkGrp = (RTFSEXTBLKGRP *)RTMemAllocZ(RT_UOFFSETOF(RTFSEXTBLKGRP, abBlockBitmap) + cbBitmap);
        if (!pThis->pBlkGrp)
            return VERR_NO_MEMORY;
    }
    RTFSEXTBLKGRP *pGrp = pThis->pBlkGrp;

    /* The group's descriptor. */
    uint64_t offDesc;
    uint64_t offDescInTable;
    if (   !extBlockToOffset((uint64_t)pThis->iFirstDataBlock + 1, pThis->cbBlock, &offDesc)
        || __builtin_mul_overflow(iGroup, (uint64_t)pThis->cbGrpDesc, &offDescInTable)
        || __builtin_add_overflow(offDesc, offDescInTable, &offDesc)
        || offDesc > (uint64_t)INT64_MAX)
        return VERR_OUT_OF_RANGE;
    uint8_t abDesc[kExtGrpDescSizeMin64];
    int rc = RTVfsFileReadAt(pThis->hVfsFile, (RTFOFF)offDesc, abDesc, pThis->f64Bit ? kExtGrpDescSizeMin64 : kExtGrpDescSize,
                             nullptr);
    if (RT_FAILURE(rc))
        return rc;

    /* The bytes the group covers; the end saturates where 64 bits run out. */
    uint64_t iFirstBlock;
    if (__builtin_mul_overflow(iGroup, (uint64_t)pThis->cBlocksPerGroup, &iFirstBlock)
        || __builtin_add_overflow(iFirstBlock, (uint64_t)pThis->iFirstDataBlock, &iFirstBlock)
        || __builtin_mul_overflow(iFirstBlock, pThis->cbBlock, &pGrp->offStart))
        return VERR_OUT_OF_RANGE;
    uint64_t cbGroup = (uint64_t)pThis->cBlocksPerGroup * pThis->cbBlock;
    if (__builtin_add_overflow(pGrp->offStart, cbGroup - 1, &pGrp->offLast))
        pGrp->offLast = UINT64_MAX;

    /* The bitmap. */
    uint64_t offBitmap;
    uint64_t iBitmapBlock = extLe32(&abDesc[0]);
    if (pThis->f64Bit)
        iBitmapBlock |= (uint64_t)extLe32(&abDesc[0x20]) << 32;
    if (!extBlockToOffset(iBitmapBlock, pThis->cbBlock, &offBitmap))
        rc = VERR_OUT_OF_RANGE;
    else
        rc = RTVfsFileReadAt(pThis->hVfsFile, (RTFOFF)offBitmap, pGrp->abBlockBitmap, cbBitmap, nullptr);
    if (RT_FAILURE(rc))
    {
        /* Never leave a group marked as cached with a bitmap that was not read. */
        pGrp->offStart = UINT64_MAX;
        pGrp->offLast  = 0;
    }
    return rc;
}

DECLCALLBACK(void) extVfsDestroy(void *pvThis)
{
    RTFSEXTDATA *pThis = (RTFSEXTDATA *)pvThis;
    RTMemFree(pThis->pBlkGrp);
    pThis->pBlkGrp = nullptr;
}

DECLCALLBACK(int) extVfsOpenRoot(void *pvThis, PRTVFSDIR phVfsDir)
{
    (void)pvThis; (void)phVfsDir;
    return VERR_NOT_IMPLEMENTED;
}

DECLCALLBACK(int) extVfsIsRangeInUse(void *pvThis, uint64_t off, uint64_t cb, bool *pfUsed)
{
    RTFSEXTDATA *pThis = (RTFSEXTDATA *)pvThis;
    *pfUsed = false;

    uint64_t const offFirstData = (uint64_t)pThis->iFirstDataBlock * pThis->cbBlock;
    while (cb > 0)
    {
        /* The boot area in front of the first data block belongs to no group and is never free. */
        if (off < offFirstData)
        {
            *pfUsed = true;
            return VINF_SUCCESS;
        }

        uint64_t const iBlock = off / pThis->cbBlock - pThis->iFirstDataBlock;
        /* Beyond the last group whatever follows the descriptor table would be read as one. */
        if (iBlock / pThis->cBlocksPerGroup >= pThis->cGroupsCovered)
            return VERR_OUT_OF_RANGE;
        RTFSEXTBLKGRP *pGrp = pThis->pBlkGrp;
        if (!pGrp || off < pGrp->offStart || off > pGrp->offLast)
        {
            int rc = extLoadBlkGrp(pThis, iBlock / pThis->cBlocksPerGroup);
            if (RT_FAILURE(rc))
                return rc;
            pGrp = pThis->pBlkGrp;
        }

        uint64_t cbPiece = pGrp->offLast - off + 1;
        if (cbPiece == 0 || cbPiece > cb)   /* 0: the group runs to the end of the 64-bit range */
            cbPiece = cb;
        uint64_t const iBit   = iBlock % pThis->cBlocksPerGroup;
        /* Every block the piece touches, also when it starts or ends inside a block. */
        uint64_t cBlocks      = (off + cbPiece - 1) / pThis->cbBlock - off / pThis->cbBlock + 1;
        if (cBlocks > pThis->cBlocksPerGroup - iBit)
            cBlocks = pThis->cBlocksPerGroup - iBit;
        for (uint64_t i = iBit; i < iBit + cBlocks; i++)
            if (pGrp->abBlockBitmap[i / 8] & (1u << (i % 8)))
            {
                *pfUsed = true;
                return VINF_SUCCESS;
            }

        off += cbPiece;
        cb  -= cbPiece;
        if (off == 0)   /* wrapped past the end of the 64-bit range */
            break;
    }
    return VINF_SUCCESS;
}

const RTVFSOPS g_extVfsOps =
{
    RTVFSOPS_VERSION,
    0,
    "ExtVfsOps",
    extVfsDestroy,
    extVfsOpenRoot,
    extVfsIsRangeInUse,
    RTVFSOPS_VERSION
};

DECLCALLBACK(int) extProbe(RTVFSFILE hVfsFile, uint32_t *puScore)
{
    *puScore = 0;
    uint64_t cbFile = 0;
    int rc = RTVfsFileGetSize(hVfsFile, &cbFile);
    if (RT_FAILURE(rc))
        return rc;
    if (cbFile < kExtSbOffset + kExtSbSize)
        return VINF_SUCCESS;
    uint8_t abSb[kExtSbSize];
    rc = RTVfsFileReadAt(hVfsFile, (RTFOFF)kExtSbOffset, abSb, sizeof(abSb), nullptr);
    if (RT_FAILURE(rc))
        return rc;
    if (extLe16(&abSb[56]) == kExtSbMagic)
        *puScore = UINT32_MAX;
    return VINF_SUCCESS;
}

DECLCALLBACK(int) extInit(void *pvThis, RTVFSFILE hVfsFile)
{
    RTFSEXTDATA *pThis = (RTFSEXTDATA *)pvThis;
    pThis->hVfsFile = hVfsFile;
    uint8_t abSb[kExtSbSize];
    int rc = RTVfsFileReadAt(hVfsFile, (RTFOFF)kExtSbOffset, abSb, sizeof(abSb), nullptr);
    if (RT_FAILURE(rc))
        return rc;
    if (extLe16(&abSb[58]) == kExtStateErrors)
        return VERR_FILESYSTEM_CORRUPT;

    uint32_t const uLogBlockSize   = extLe32(&abSb[24]);
    uint32_t const cBlocksPerGroup = extLe32(&abSb[32]);
    /* Checked before they are used as a shift and as a divisor. */
    if (uLogBlockSize > kExtMaxLogBlockSize || cBlocksPerGroup == 0)
        return VERR_FILESYSTEM_CORRUPT;

    pThis->iFirstDataBlock = extLe32(&abSb[20]);
    pThis->cbBlock         = UINT64_C(1024) << uLogBlockSize;
    pThis->cBlocksPerGroup = cBlocksPerGroup;
    /* A group's block bitmap is one block, and it must lie in the file: the bitmap buffer is
       allocated from this count before anything is read, so a bigger one is refused here. */
    uint64_t cbFile = 0;
    rc = RTVfsFileGetSize(hVfsFile, &cbFile);
    if (RT_FAILURE(rc))
        return rc;
    if ((uint64_t)cBlocksPerGroup > pThis->cbBlock * 8)
        return VERR_FILESYSTEM_CORRUPT;
    if (extBitmapSize(pThis) > cbFile)
        return VERR_EOF;
    /* With the 64-bit feature the descriptors are as large as the superblock says (at least 64
       bytes) and block numbers and the block count have high halves; read 32 bytes apart, every
       group after the first would be answered from the wrong descriptor. */
    uint64_t cBlocks = extLe32(&abSb[4]);
    pThis->f64Bit    = (extLe32(&abSb[0x60]) & kExtIncompat64Bit) != 0;
    pThis->cbGrpDesc = (uint32_t)kExtGrpDescSize;
    if (pThis->f64Bit)
    {
        uint32_t const cbDesc = extLe16(&abSb[0xfe]);
        if (cbDesc < kExtGrpDescSizeMin64 || cbDesc > kExtGrpDescSizeMax || (cbDesc & (cbDesc - 1)))
            return VERR_FILESYSTEM_CORRUPT;
        pThis->cbGrpDesc = cbDesc;
        cBlocks |= (uint64_t)extLe32(&abSb[0x150]) << 32;
    }
    uint64_t const cGroups = cBlocks / cBlocksPerGroup;
    pThis->cBlockGroups    = cGroups > UINT32_MAX ? UINT32_MAX : (uint32_t)cGroups;
    uint64_t const cDataBlocks = cBlocks > pThis->iFirstDataBlock ? cBlocks - pThis->iFirstDataBlock : 0;
    pThis->cGroupsCovered  = cDataBlocks / cBlocksPerGroup + (cDataBlocks % cBlocksPerGroup != 0);
    return extLoadBlkGrp(pThis, 0);
}

} // namespace

const RTFILESYSTEMDESC g_rtFsExt =
{
    sizeof(RTFSEXTDATA),
    &g_extVfsOps,
    extProbe,
    extInit
};
