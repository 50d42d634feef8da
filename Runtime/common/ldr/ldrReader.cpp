/*
 * Image readers: the byte sources the image interpreters read through.  The
 * file reader serves an image file opened for reading (other writers
 * denied); the memory reader serves an image the caller holds in memory or
 * produces through a read callback, and is what RTLdrOpenInMemory opens.
 * Both hand out the whole image as one counted block on request.
 */
#include "internal/ldr.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>

#include <string.h>


/*
 * The counted whole-image block both readers share: the first Map allocates
 * and fills it, later ones hand out the same block, the last Unmap frees it.
 */

/** What both readers keep after the operation table. */
typedef struct RTLDRREADERBASE
{
    RTLDRREADER         Core;
    /** Size of the image (for the file reader: taken at creation). */
    RTFOFF              cbImage;
    /** After the last read; -1 after a failed one. */
    RTFOFF              offCur;
    /** The whole-image block and its mapping count. */
    void               *pvBlock;
    uint32_t            cMappings;
} RTLDRREADERBASE;
typedef RTLDRREADERBASE *PRTLDRREADERBASE;

/** Fills a fresh block with the whole image; on failure the caller frees it. */
typedef int FNRTLDRREADERFILL(PRTLDRREADER pReader, void *pvBlock, size_t cb);

static int rtldrReaderMap(PRTLDRREADER pReader, FNRTLDRREADERFILL *pfnFill, const void **ppvBits) RT_NOEXCEPT
{
    PRTLDRREADERBASE pThis = (PRTLDRREADERBASE)pReader;
    if (pThis->pvBlock)
    {
        pThis->cMappings++;
        *ppvBits = pThis->pvBlock;
        return VINF_SUCCESS;
    }
    if (pThis->cbImage < 0 || (uint64_t)pThis->cbImage > SIZE_MAX)
        return VERR_NO_MEMORY;
    void *pvBlock = RTMemAllocTag((size_t)pThis->cbImage, RTMEM_TAG);
    if (!pvBlock)
        return VERR_NO_MEMORY;
    int rc = pfnFill(pReader, pvBlock, (size_t)pThis->cbImage);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pvBlock);
        return rc;
    }
    pThis->pvBlock   = pvBlock;
    pThis->cMappings = 1;
    *ppvBits = pvBlock;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtldrReaderUnmap(PRTLDRREADER pReader, const void *pvBits)
{
    (void)pvBits;
    PRTLDRREADERBASE pThis = (PRTLDRREADERBASE)pReader;
    if (pThis->cMappings == 0)
        return VERR_INVALID_PARAMETER;
    if (--pThis->cMappings == 0)
    {
        RTMemFree(pThis->pvBlock);
        pThis->pvBlock = NULL;
    }
    return VINF_SUCCESS;
}

static DECLCALLBACK(RTFOFF) rtldrReaderTell(PRTLDRREADER pReader)
{
    return ((PRTLDRREADERBASE)pReader)->offCur;
}

static DECLCALLBACK(RTFOFF) rtldrReaderSize(PRTLDRREADER pReader)
{
    return ((PRTLDRREADERBASE)pReader)->cbImage;
}

/** Sets up the common part; the reader's own Read, Map, LogName and Destroy are given. */
static void rtldrReaderInitBase(PRTLDRREADERBASE pThis, RTFOFF cbImage,
                                DECLCALLBACKPTR(int, pfnRead)(PRTLDRREADER, void *, size_t, RTFOFF),
                                DECLCALLBACKPTR(int, pfnMap)(PRTLDRREADER, const void **),
                                DECLCALLBACKPTR(const char *, pfnLogName)(PRTLDRREADER),
                                DECLCALLBACKPTR(int, pfnDestroy)(PRTLDRREADER)) RT_NOEXCEPT
{
    pThis->Core.uMagic      = RTLDRREADER_MAGIC;
    pThis->Core.pfnRead     = pfnRead;
    pThis->Core.pfnTell     = rtldrReaderTell;
    pThis->Core.pfnSize     = rtldrReaderSize;
    pThis->Core.pfnMap      = pfnMap;
    pThis->Core.pfnUnmap    = rtldrReaderUnmap;
    pThis->Core.pfnLogName  = pfnLogName;
    pThis->Core.pfnDestroy  = pfnDestroy;
    pThis->cbImage          = cbImage;
    pThis->offCur           = 0;
    pThis->pvBlock          = NULL;
    pThis->cMappings        = 0;
}


/*
 * The file reader.
 */

typedef struct RTLDRREADERFILE
{
    RTLDRREADERBASE     Base;
    RTFILE              hFile;
    /** The path, stored inline. */
    char                szFilename[1];
} RTLDRREADERFILE;
typedef RTLDRREADERFILE *PRTLDRREADERFILE;


static DECLCALLBACK(int) rtldrFileRead(PRTLDRREADER pReader, void *pvBuf, size_t cb, RTFOFF off)
{
    PRTLDRREADERFILE pThis = (PRTLDRREADERFILE)pReader;
    if (off != pThis->Base.offCur)
    {
        int rc = RTFileSeek(pThis->hFile, off, RTFILE_SEEK_FROM_START, NULL);
        if (RT_FAILURE(rc))
        {
            pThis->Base.offCur = -1;
            return rc;
        }
        pThis->Base.offCur = off;
    }
    int rc = RTFileRead(pThis->hFile, pvBuf, cb, NULL);
    if (RT_FAILURE(rc))
    {
        pThis->Base.offCur = -1;
        return rc;
    }
    pThis->Base.offCur = off + (RTFOFF)cb;
    return VINF_SUCCESS;
}

static int rtldrFileFill(PRTLDRREADER pReader, void *pvBlock, size_t cb)
{
    return rtldrFileRead(pReader, pvBlock, cb, 0);
}

static DECLCALLBACK(int) rtldrFileMap(PRTLDRREADER pReader, const void **ppvBits)
{
    return rtldrReaderMap(pReader, rtldrFileFill, ppvBits);
}

static DECLCALLBACK(const char *) rtldrFileLogName(PRTLDRREADER pReader)
{
    return ((PRTLDRREADERFILE)pReader)->szFilename;
}

static DECLCALLBACK(int) rtldrFileDestroy(PRTLDRREADER pReader)
{
    PRTLDRREADERFILE pThis = (PRTLDRREADERFILE)pReader;
    int rc = VINF_SUCCESS;
    if (pThis->hFile != NIL_RTFILE)
    {
        rc = RTFileClose(pThis->hFile);
        pThis->hFile = NIL_RTFILE;
    }
    RTMemFree(pThis->Base.pvBlock);     /* only left when a caller broke the Map/Unmap pairing */
    RTMemFree(pThis);
    return rc;
}


DECLHIDDEN(int) rtldrFileCreate(PRTLDRREADER *ppReader, const char *pszFilename) RT_NOEXCEPT
{
    size_t const cchFilename = strlen(pszFilename);
    PRTLDRREADERFILE pThis = (PRTLDRREADERFILE)RTMemAllocTag(RT_UOFFSETOF(RTLDRREADERFILE, szFilename) + cchFilename + 1,
                                                              RTMEM_TAG);
    if (!pThis)
    {
        *ppReader = NULL;
        return VERR_NO_MEMORY;
    }
    memcpy(pThis->szFilename, pszFilename, cchFilename + 1);

    RTFILE hFile = NIL_RTFILE;
    int rc = RTFileOpen(&hFile, pszFilename, RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_WRITE);
    uint64_t cbFile = 0;
    if (RT_SUCCESS(rc))
    {
        rc = RTFileGetSize(hFile, &cbFile);
        if (RT_SUCCESS(rc) && cbFile > (uint64_t)INT64_MAX)
            rc = VERR_FILE_TOO_BIG;
        if (RT_FAILURE(rc))
            RTFileClose(hFile);
    }
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        *ppReader = NULL;
        return rc;
    }

    rtldrReaderInitBase(&pThis->Base, (RTFOFF)cbFile, rtldrFileRead, rtldrFileMap, rtldrFileLogName, rtldrFileDestroy);
    pThis->hFile = hFile;
    *ppReader = &pThis->Base.Core;
    return VINF_SUCCESS;
}


/*
 * The memory reader.
 */

typedef struct RTLDRREADERMEM
{
    RTLDRREADERBASE     Base;
    void               *pvUser;
    PFNRTLDRRDRMEMREAD  pfnRead;
    PFNRTLDRRDRMEMDTOR  pfnDtor;
    /** The caller's name, stored inline. */
    char                szName[1];
} RTLDRREADERMEM;
typedef RTLDRREADERMEM *PRTLDRREADERMEM;


static DECLCALLBACK(int) rtldrMemRead(PRTLDRREADER pReader, void *pvBuf, size_t cb, RTFOFF off)
{
    PRTLDRREADERMEM pThis = (PRTLDRREADERMEM)pReader;
    RTFOFF const cbImage = pThis->Base.cbImage;
    if (off < 0)
        return VERR_INVALID_PARAMETER;
    if (cb > (uint64_t)cbImage || off > cbImage || cb > (uint64_t)(cbImage - off))
    {
        pThis->Base.offCur = cbImage;
        return VERR_EOF;
    }
    int rc = pThis->pfnRead(pvBuf, cb, (size_t)off, pThis->pvUser);
    pThis->Base.offCur = RT_SUCCESS(rc) ? off + (RTFOFF)cb : -1;
    return rc;
}

static int rtldrMemFill(PRTLDRREADER pReader, void *pvBlock, size_t cb)
{
    PRTLDRREADERMEM pThis = (PRTLDRREADERMEM)pReader;
    int rc = pThis->pfnRead(pvBlock, cb, 0, pThis->pvUser);
    pThis->Base.offCur = RT_SUCCESS(rc) ? pThis->Base.cbImage : -1;
    return rc;
}

static DECLCALLBACK(int) rtldrMemMap(PRTLDRREADER pReader, const void **ppvBits)
{
    return rtldrReaderMap(pReader, rtldrMemFill, ppvBits);
}

static DECLCALLBACK(const char *) rtldrMemLogName(PRTLDRREADER pReader)
{
    return ((PRTLDRREADERMEM)pReader)->szName;
}

static DECLCALLBACK(int) rtldrMemDestroy(PRTLDRREADER pReader)
{
    PRTLDRREADERMEM pThis = (PRTLDRREADERMEM)pReader;
    pThis->pfnDtor(pThis->pvUser);
    pThis->pvUser = NULL;
    RTMemFree(pThis->Base.pvBlock);     /* only left when a caller broke the Map/Unmap pairing */
    RTMemFree(pThis);
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtldrMemCreate(PRTLDRREADER *ppReader, const char *pszName, size_t cbImage, PFNRTLDRRDRMEMREAD pfnRead,
                               PFNRTLDRRDRMEMDTOR pfnDtor, void *pvUser) RT_NOEXCEPT
{
    *ppReader = NULL;
    if (cbImage < 1 || (uint64_t)cbImage > (uint64_t)INT64_MAX - 1)
        return VERR_INVALID_PARAMETER;
    size_t const cchName = strlen(pszName);
    PRTLDRREADERMEM pThis = (PRTLDRREADERMEM)RTMemAllocTag(RT_UOFFSETOF(RTLDRREADERMEM, szName) + cchName + 1, RTMEM_TAG);
    if (!pThis)
        return VERR_NO_MEMORY;
    memcpy(pThis->szName, pszName, cchName + 1);
    rtldrReaderInitBase(&pThis->Base, (RTFOFF)cbImage, rtldrMemRead, rtldrMemMap, rtldrMemLogName, rtldrMemDestroy);
    pThis->pvUser  = pvUser;
    pThis->pfnRead = pfnRead;
    pThis->pfnDtor = pfnDtor;
    *ppReader = &pThis->Base.Core;
    return VINF_SUCCESS;
}


/** The default read callback: pvUser is the image in memory. */
static DECLCALLBACK(int) rtldrMemDefaultRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    memcpy(pvBuf, (const uint8_t *)pvUser + off, cb);
    return VINF_SUCCESS;
}

/** The default free callback: pvUser came from the heap. */
static DECLCALLBACK(void) rtldrMemDefaultDtor(void *pvUser)
{
    RTMemFree(pvUser);
}


RTDECL(int) RTLdrOpenInMemory(const char *pszName, uint32_t fFlags, RTLDRARCH enmArch, size_t cbImage,
                              PFNRTLDRRDRMEMREAD pfnRead, PFNRTLDRRDRMEMDTOR pfnDtor, void *pvUser,
                              PRTLDRMOD phLdrMod) RT_NOEXCEPT
{
    /* Until the callbacks are settled nothing is handed over. */
    if ((!pfnRead || !pfnDtor) && !RT_VALID_PTR(pvUser))
        return VERR_INVALID_POINTER;
    if (!pfnDtor)
        pfnDtor = rtldrMemDefaultDtor;
    else if (!RT_VALID_PTR(pfnRead))
        return VERR_INVALID_POINTER;

    /* From here on pvUser belongs to us. */
    if ((fFlags & ~RTLDROPEN_F_VALID_MASK) || enmArch <= RTLDRARCH_INVALID || enmArch > RTLDRARCH_AMD64)
    {
        pfnDtor(pvUser);
        return VERR_INVALID_PARAMETER;
    }
    if (!pfnRead)
        pfnRead = rtldrMemDefaultRead;
    else if (!RT_VALID_PTR(pfnRead))
    {
        pfnDtor(pvUser);
        return VERR_INVALID_POINTER;
    }
    if (cbImage == 0)
    {
        pfnDtor(pvUser);
        return VERR_INVALID_PARAMETER;
    }
    if (enmArch == RTLDRARCH_HOST)
        enmArch = RTLDRARCH_AMD64;

    PRTLDRREADER pReader = NULL;
    int rc = rtldrMemCreate(&pReader, pszName, cbImage, pfnRead, pfnDtor, pvUser);
    if (RT_FAILURE(rc))
    {
        pfnDtor(pvUser);
        *phLdrMod = NIL_RTLDRMOD;
        return rc;
    }
    rc = RTLdrOpenWithReader(pReader, fFlags, enmArch, phLdrMod, NULL);
    if (RT_FAILURE(rc))
    {
        pReader->pfnDestroy(pReader);   /* calls pfnDtor */
        *phLdrMod = NIL_RTLDRMOD;
    }
    return rc;
}
