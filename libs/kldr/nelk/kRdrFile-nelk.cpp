/*
 * The kRdr file provider "NELK file": a kLdr reader over a file opened by
 * name through the runtime's file interface.  Besides plain reads and a
 * counted whole-file copy it lays image segments out in page memory
 * (at most four mappings per reader), re-reads them and changes their
 * protections.
 */
#include "kldr/kLdr.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/path.h>


/** Page size the provider reports and lays mappings out with. */
#define KRDRFILE_PAGE_SIZE      4096
/** Segment mappings one reader can hold. */
#define KRDRFILE_MAX_MAPPINGS   4
/** The buffer the canonical path is built in. */
#define KRDRFILE_PATH_MAX       4100

/** One segment mapping. */
typedef struct KRDRFILEPREP
{
    void           *pv;
    size_t          cb;
} KRDRFILEPREP;

/** The file provider's record. */
typedef struct KRDRFILE
{
    KRDR            Core;
    RTFILE          File;
    /** Current position, -1 when unknown. */
    KFOFF           off;
    KFOFF           cb;
    KRDRFILEPREP    aPreps[KRDRFILE_MAX_MAPPINGS];
    uint32_t        cPreps;
    /** References to the whole-file copy. */
    int32_t         cMappings;
    void           *pvMapping;
    /** The canonical path, inline. */
    char            szFilename[1];
} KRDRFILE;
typedef KRDRFILE *PKRDRFILE;

/* The record is allocated with the path length + 128 bytes: the fixed part must fit in that. */
static_assert(offsetof(KRDRFILE, szFilename) + 1 <= 128, "KRDRFILE fixed part");


static int krdrFileRead(PKRDR pRdr, void *pvBuf, size_t cb, KFOFF off)
{
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    if (pThis->off != off)
    {
        int rc = RTFileSeek(pThis->File, off, RTFILE_SEEK_FROM_START, NULL);
        if (RT_FAILURE(rc))
        {
            pThis->off = -1;
            return rc;
        }
    }
    int rc = RTFileRead(pThis->File, pvBuf, cb, NULL);
    if (RT_FAILURE(rc))
    {
        pThis->off = -1;
        return rc;
    }
    pThis->off = off + (KFOFF)cb;
    return 0;
}

static int krdrFileAllMap(PKRDR pRdr, const void **ppvBits)
{
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    if (!pThis->pvMapping)
    {
        if (pThis->cb < 0 || (uint64_t)pThis->cb > SIZE_MAX)
            return KERR_NO_MEMORY;
        void *pv = RTMemAllocTag((size_t)pThis->cb ? (size_t)pThis->cb : 1, RTMEM_TAG);
        if (!pv)
            return KERR_NO_MEMORY;
        int rc = krdrFileRead(pRdr, pv, (size_t)pThis->cb, 0);
        if (rc)
        {
            RTMemFree(pv);
            return rc;
        }
        pThis->pvMapping = pv;
        pThis->cMappings = 0;
    }
    pThis->cMappings++;
    *ppvBits = pThis->pvMapping;
    return 0;
}

static int krdrFileAllUnmap(PKRDR pRdr, const void *pvBits)
{
    (void)pvBits;
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    if (pThis->cMappings <= 0)
        return KERR_INVALID_PARAMETER;
    if (--pThis->cMappings == 0)
    {
        RTMemFree(pThis->pvMapping);
        pThis->pvMapping = NULL;
    }
    return 0;
}

static KFOFF krdrFileSize(PKRDR pRdr)
{
    return ((PKRDRFILE)pRdr)->cb;
}

static KFOFF krdrFileTell(PKRDR pRdr)
{
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    if (pThis->off == -1)
    {
        int64_t const off = (int64_t)RTFileTell(pThis->File);
        pThis->off = off < 0 ? -1 : off;
    }
    return pThis->off;
}

static const char *krdrFileName(PKRDR pRdr)
{
    return ((PKRDRFILE)pRdr)->szFilename;
}

static intptr_t krdrFileNativeFH(PKRDR pRdr)
{
    return (intptr_t)((PKRDRFILE)pRdr)->File;
}

static size_t krdrFilePageSize(PKRDR pRdr)
{
    (void)pRdr;
    return KRDRFILE_PAGE_SIZE;
}

/** The bytes of a mapping: the highest RVA + mapped size, page aligned; 0 when it does not fit. */
static size_t krdrFileMappingSize(uint32_t cSegments, PCKLDRSEG paSegments)
{
    KLDRADDR cb = 0;
    for (uint32_t i = 0; i < cSegments; i++)
    {
        if (paSegments[i].RVA == NIL_KLDRADDR)
            continue;
        KLDRADDR const uEnd = paSegments[i].RVA + paSegments[i].cbMapped;
        if (uEnd < paSegments[i].RVA || uEnd > (KLDRADDR)SIZE_MAX - KRDRFILE_PAGE_SIZE)
            return 0;
        if (uEnd > cb)
            cb = uEnd;
    }
    return (size_t)((cb + KRDRFILE_PAGE_SIZE - 1) & ~(KLDRADDR)(KRDRFILE_PAGE_SIZE - 1));
}

/**
 * Reads each mapped segment's file bits to base + RVA.  What lies beyond
 * the mapping is not read (a segment's file size may exceed its mapped size).
 */
static int krdrFileReadSegments(PKRDRFILE pThis, void *pvBase, size_t cbMapping, uint32_t cSegments,
                                PCKLDRSEG paSegments)
{
    for (uint32_t i = 0; i < cSegments; i++)
    {
        PCKLDRSEG pSeg = &paSegments[i];
        if (pSeg->RVA == NIL_KLDRADDR || pSeg->cbFile <= 0 || pSeg->RVA >= cbMapping)
            continue;
        size_t cbRead = (size_t)pSeg->cbFile;
        if (cbRead > cbMapping - pSeg->RVA)
            cbRead = cbMapping - (size_t)pSeg->RVA;
        int rc = krdrFileRead(&pThis->Core, (uint8_t *)pvBase + pSeg->RVA, cbRead, pSeg->offFile);
        if (rc)
            return rc;
    }
    return 0;
}

static int krdrFileMap(PKRDR pRdr, void **ppvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fFixed)
{
    (void)fFixed;   /* a fixed request is placed like any other */
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    if (pThis->cPreps >= KRDRFILE_MAX_MAPPINGS)
        return KRDR_ERR_TOO_MANY_MAPPINGS;

    size_t const cb = krdrFileMappingSize(cSegments, paSegments);
    if (!cb)
        return KERR_NO_MEMORY;
    void *pvBase = RTMemPageAllocZTag(cb, RTMEM_TAG);
    if (!pvBase)
        return KERR_NO_MEMORY;

    int rc = krdrFileReadSegments(pThis, pvBase, cb, cSegments, paSegments);
    if (rc)
    {
        RTMemPageFree(pvBase, cb);
        return rc;
    }
    rc = kRdrProtectSegments(pvBase, cSegments, paSegments, false);
    if (rc)
    {
        kRdrProtectSegments(pvBase, cSegments, paSegments, true);
        kHlpPageFree(pvBase, cb);
        return rc;
    }

    pThis->aPreps[pThis->cPreps].pv = pvBase;
    pThis->aPreps[pThis->cPreps].cb = cb;
    pThis->cPreps++;
    *ppvBase = pvBase;
    return 0;
}

/** The mapping with this base, searched from the last entry; -1 when none. */
static int32_t krdrFileFindPrep(PKRDRFILE pThis, void *pvBase)
{
    for (int32_t i = (int32_t)pThis->cPreps - 1; i >= 0; i--)
        if (pThis->aPreps[i].pv == pvBase)
            return i;
    return -1;
}

static int krdrFileProtect(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments, bool fUnprotect)
{
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    if (krdrFileFindPrep(pThis, pvBase) < 0)
        return KERR_INVALID_PARAMETER;
    return kRdrProtectSegments(pvBase, cSegments, paSegments, fUnprotect);
}

static int krdrFileRefresh(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments)
{
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    int32_t const iPrep = krdrFileFindPrep(pThis, pvBase);
    if (iPrep < 0)
        return KERR_INVALID_PARAMETER;

    int rc = kRdrProtectSegments(pvBase, cSegments, paSegments, true);
    if (rc)
    {
        kRdrProtectSegments(pvBase, cSegments, paSegments, false);
        return rc;
    }
    RTMemProtect(pvBase, pThis->aPreps[iPrep].cb, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
    kHlpMemSet(pvBase, 0, pThis->aPreps[iPrep].cb);
    rc = krdrFileReadSegments(pThis, pvBase, pThis->aPreps[iPrep].cb, cSegments, paSegments);
    int rc2 = kRdrProtectSegments(pvBase, cSegments, paSegments, false);
    return rc ? rc : rc2;
}

static int krdrFileUnmap(PKRDR pRdr, void *pvBase, uint32_t cSegments, PCKLDRSEG paSegments)
{
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    int32_t const iPrep = krdrFileFindPrep(pThis, pvBase);
    if (iPrep < 0)
        return KERR_INVALID_PARAMETER;
    kRdrProtectSegments(pvBase, cSegments, paSegments, true);
    kHlpPageFree(pvBase, pThis->aPreps[iPrep].cb);
    pThis->cPreps--;
    pThis->aPreps[iPrep] = pThis->aPreps[pThis->cPreps];
    return 0;
}

static void krdrFileDone(PKRDR pRdr)
{
    (void)pRdr;
}

static int krdrFileDestroy(PKRDR pRdr)
{
    PKRDRFILE pThis = (PKRDRFILE)pRdr;
    int rc = RTFileClose(pThis->File);
    pThis->File = NIL_RTFILE;
    RTMemFree(pThis->pvMapping);
    pThis->pvMapping = NULL;
    /* Segment mappings the user did not hand back go with the reader. */
    while (pThis->cPreps > 0)
    {
        pThis->cPreps--;
        kHlpPageFree(pThis->aPreps[pThis->cPreps].pv, pThis->aPreps[pThis->cPreps].cb);
    }
    pThis->Core.u32Magic = 0;
    RTMemFree(pThis);
    return rc;
}

static int krdrFileCreate(PPKRDR ppRdr, const char *pszFilename)
{
    RTFILE File = NIL_RTFILE;
    int rc = RTFileOpen(&File, pszFilename, RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_WRITE);
    if (RT_FAILURE(rc))
        return rc;

    uint64_t cbFile = 0;
    rc = RTFileGetSize(File, &cbFile);
    char szPath[KRDRFILE_PATH_MAX];
    if (RT_SUCCESS(rc))
        rc = RTPathReal(pszFilename, szPath, sizeof(szPath));
    if (RT_SUCCESS(rc) && cbFile > (uint64_t)INT64_MAX)
        rc = VERR_FILE_TOO_BIG;
    if (RT_FAILURE(rc))
    {
        RTFileClose(File);
        return rc;
    }

    size_t const cchPath = kHlpStrLen(szPath);
    PKRDRFILE pThis = (PKRDRFILE)RTMemAllocZTag(cchPath + 128, RTMEM_TAG);
    if (!pThis)
    {
        RTFileClose(File);
        return KERR_NO_MEMORY;
    }
    pThis->Core.u32Magic = KRDR_MAGIC;
    pThis->Core.pOps     = &g_kRdrFileOps;
    pThis->File          = File;
    pThis->off           = 0;
    pThis->cb            = (KFOFF)cbFile;
    pThis->cPreps        = 0;
    pThis->cMappings     = 0;
    pThis->pvMapping     = NULL;
    kHlpMemCopy(pThis->szFilename, szPath, cchPath + 1);
    *ppRdr = &pThis->Core;
    return 0;
}


const KRDROPS g_kRdrFileOps =
{
    "NELK file",
    NULL,
    krdrFileCreate,
    krdrFileDestroy,
    krdrFileRead,
    krdrFileAllMap,
    krdrFileAllUnmap,
    krdrFileSize,
    krdrFileTell,
    krdrFileName,
    krdrFileNativeFH,
    krdrFilePageSize,
    krdrFileMap,
    krdrFileRefresh,
    krdrFileProtect,
    krdrFileUnmap,
    krdrFileDone,
    KLDR_OPS_END_MARKER
};
