/*
 * The old tar interface: archive and member handles that append members to a
 * tar file directly through the runtime's file functions.  Opening a member
 * writes a zero placeholder block at the end of the archive; the data goes
 * after it; closing pads the data (to the size set, then to a whole block)
 * and writes the real header over the placeholder.
 *
 * Headers carry the GNU magic, mode 0600, owner and group 0 ("someone"), and
 * the closing time; sizes beyond eleven octal digits are stored in base-256.
 */
#include <nelk/tar.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/time.h>
#include <nelk/vfs.h>

#include <string.h>

/** @name Magics (live / dead).
 * @{ */
#define RTTAR_MAGIC             UINT32_C(0x19380110)
#define RTTAR_MAGIC_DEAD        UINT32_C(0xe6c7feef)
#define RTTARFILE_MAGIC         UINT32_C(0x18471108)
#define RTTARFILE_MAGIC_DEAD    UINT32_C(0x19120420)
/** @} */

/** The tar block size; headers are one block and data is padded to whole blocks. */
#define RTTAR_BLOCK_SIZE        512
/** The zero buffer that fills a member up to the size set (a block when this much is not available). */
#define RTTAR_ZERO_BUF_SIZE     ((size_t)1024 * 1024)
/** The largest size eleven octal digits hold. */
#define RTTAR_MAX_OCTAL_SIZE    UINT64_C(0x1ffffffff)

typedef struct RTTARINTERNAL
{
    uint32_t        u32Magic;
    /** The archive file. */
    RTFILE          hTarFile;
    /** The open flags the archive was opened with. */
    uint32_t        fOpenMode;
    /** A member is open. */
    bool            fFileOpenForWrite;
    /** Never set by the writer; released at close if it were. */
    RTVFSFILE       hVfsFile;
    RTVFSFSSTREAM   hVfsFss;
} RTTARINTERNAL;
typedef RTTARINTERNAL *PRTTARINTERNAL;

typedef struct RTTARFILEINTERNAL
{
    uint32_t        u32Magic;
    /** The member's open flags. */
    uint32_t        fOpenMode;
    PRTTARINTERNAL  pTar;
    /** The member name (heap copy). */
    char           *pszFilename;
    /** Offset of the member's header block in the archive. */
    uint64_t        offStart;
    /** Bytes of data written so far (the highest end). */
    uint64_t        cbSize;
    /** The size set by the caller, 0 when none. */
    uint64_t        cbSetSize;
    /** Position after the last transfer. */
    uint64_t        offCurrent;
    /** Data source for reads; the writer never attaches one. */
    RTVFSIOSTREAM   hVfsIos;
} RTTARFILEINTERNAL;
typedef RTTARFILEINTERNAL *PRTTARFILEINTERNAL;

/** The header block as written (offsets of the ustar layout). */
typedef struct RTTARHDRWRITE
{
    char    achName[100];
    char    achMode[8];
    char    achUid[8];
    char    achGid[8];
    char    achSize[12];
    char    achMTime[12];
    char    achChkSum[8];
    char    chTypeFlag;
    char    achLinkName[100];
    char    achMagic[8];
    char    achUName[32];
    char    achGName[32];
    char    achDevMajor[8];
    char    achDevMinor[8];
    char    achRest[167];
} RTTARHDRWRITE;
static_assert(sizeof(RTTARHDRWRITE) == RTTAR_BLOCK_SIZE, "tar header is one block");
static_assert(RT_UOFFSETOF(RTTARHDRWRITE, achSize) == 124, "size field");
static_assert(RT_UOFFSETOF(RTTARHDRWRITE, achChkSum) == 148, "checksum field");
static_assert(RT_UOFFSETOF(RTTARHDRWRITE, chTypeFlag) == 156, "type flag");
static_assert(RT_UOFFSETOF(RTTARHDRWRITE, achMagic) == 257, "magic");
static_assert(RT_UOFFSETOF(RTTARHDRWRITE, achUName) == 265, "owner name");
static_assert(RT_UOFFSETOF(RTTARHDRWRITE, achGName) == 297, "group name");


static bool rtTarIsValid(PRTTARINTERNAL pTar)
{
    return RT_VALID_PTR(pTar) && pTar->u32Magic == RTTAR_MAGIC;
}

static bool rtTarFileIsValid(PRTTARFILEINTERNAL pFile)
{
    return RT_VALID_PTR(pFile) && pFile->u32Magic == RTTARFILE_MAGIC;
}


RTDECL(int) RTTarOpen(PRTTAR phTar, const char *pszTarname, uint32_t fMode) RT_NOEXCEPT
{
    if (!(fMode & RTFILE_OPEN_WRITE))
        return VERR_INVALID_PARAMETER;
    PRTTARINTERNAL pTar = (PRTTARINTERNAL)RTMemAllocZ(sizeof(*pTar));
    if (!pTar)
        return VERR_NO_MEMORY;
    pTar->u32Magic  = RTTAR_MAGIC;
    pTar->fOpenMode = fMode;
    pTar->hVfsFile  = NIL_RTVFSFILE;
    pTar->hVfsFss   = NIL_RTVFSFSSTREAM;
    int rc = RTFileOpen(&pTar->hTarFile, pszTarname, fMode);
    if (RT_FAILURE(rc))
    {
        pTar->u32Magic = RTTAR_MAGIC_DEAD;
        RTMemFree(pTar);
        return rc;
    }
    *phTar = pTar;
    return VINF_SUCCESS;
}

RTDECL(int) RTTarClose(RTTAR hTar) RT_NOEXCEPT
{
    if (hTar == NIL_RTTAR)
        return VINF_SUCCESS;
    PRTTARINTERNAL pTar = hTar;
    if (!rtTarIsValid(pTar))
        return VERR_INVALID_HANDLE;

    if (pTar->hVfsFss != NIL_RTVFSFSSTREAM)
    {
        RTVfsFsStrmRelease(pTar->hVfsFss);
        pTar->hVfsFss = NIL_RTVFSFSSTREAM;
    }
    if (pTar->hVfsFile != NIL_RTVFSFILE)
    {
        RTVfsFileRelease(pTar->hVfsFile);
        pTar->hVfsFile = NIL_RTVFSFILE;
    }
    int rc = RTFileClose(pTar->hTarFile);
    pTar->hTarFile = NIL_RTFILE;
    pTar->u32Magic = RTTAR_MAGIC_DEAD;
    RTMemFree(pTar);
    return rc;
}

RTDECL(int) RTTarFileOpen(RTTAR hTar, PRTTARFILE phFile, const char *pszFilename, uint32_t fOpen) RT_NOEXCEPT
{
    if (!(fOpen & RTFILE_OPEN_WRITE))
        return VERR_INVALID_PARAMETER;
    PRTTARINTERNAL pTar = hTar;
    if (!rtTarIsValid(pTar) || pTar->hTarFile == NIL_RTFILE)
        return VERR_INVALID_HANDLE;
    if (!(pTar->fOpenMode & RTFILE_OPEN_WRITE))
        return VERR_WRITE_PROTECT;
    if (pTar->fFileOpenForWrite)
        return VERR_TOO_MANY_OPEN_FILES;

    PRTTARFILEINTERNAL pFile = (PRTTARFILEINTERNAL)RTMemAllocZ(sizeof(*pFile));
    if (!pFile)
        return VERR_NO_MEMORY;
    pFile->pszFilename = RTStrDup(pszFilename);
    if (!pFile->pszFilename)
    {
        RTMemFree(pFile);
        return VERR_NO_MEMORY;
    }
    pFile->u32Magic  = RTTARFILE_MAGIC;
    pFile->fOpenMode = fOpen;
    pFile->pTar      = pTar;
    pFile->hVfsIos   = NIL_RTVFSIOSTREAM;
    pTar->fFileOpenForWrite = true;

    /* The header placeholder at the end of the archive. */
    uint64_t offStart = 0;
    int rc = RTFileSeek(pTar->hTarFile, 0, RTFILE_SEEK_FROM_END, &offStart);
    if (RT_SUCCESS(rc))
    {
        pFile->offStart = offStart;
        static const uint8_t s_abZeros[RTTAR_BLOCK_SIZE] = { 0 };
        rc = RTFileWrite(pTar->hTarFile, s_abZeros, sizeof(s_abZeros), NULL);
    }
    if (RT_FAILURE(rc))
    {
        pTar->fFileOpenForWrite = false;
        pFile->u32Magic = RTTARFILE_MAGIC_DEAD;
        RTStrFree(pFile->pszFilename);
        RTMemFree(pFile);
        return rc;
    }
    *phFile = pFile;
    return VINF_SUCCESS;
}

/** The write path shared by RTTarFileWriteAt and the padding at close. */
static int rtTarFileWriteAt(PRTTARFILEINTERNAL pFile, uint64_t off, const void *pvBuf, size_t cbToWrite,
                            size_t *pcbWritten)
{
    int rc = RTFileWriteAt(pFile->pTar->hTarFile, (RTFOFF)(pFile->offStart + RTTAR_BLOCK_SIZE + off), pvBuf,
                           cbToWrite, pcbWritten);
    if (RT_SUCCESS(rc))
    {
        size_t const cbWritten = pcbWritten ? *pcbWritten : cbToWrite;
        pFile->cbSize     = RT_MAX(pFile->cbSize, off + cbWritten);
        pFile->offCurrent = off + cbWritten;
    }
    return rc;
}

RTDECL(int) RTTarFileWriteAt(RTTARFILE hFile, uint64_t off, const void *pvBuf, size_t cbToWrite,
                             size_t *pcbWritten) RT_NOEXCEPT
{
    PRTTARFILEINTERNAL pFile = hFile;
    if (!rtTarFileIsValid(pFile))
        return VERR_INVALID_HANDLE;
    if (!(pFile->fOpenMode & RTFILE_OPEN_WRITE))
        return VERR_ACCESS_DENIED;
    return rtTarFileWriteAt(pFile, off, pvBuf, cbToWrite, pcbWritten);
}

RTDECL(int) RTTarFileReadAt(RTTARFILE hFile, uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    PRTTARFILEINTERNAL pFile = hFile;
    if (!rtTarFileIsValid(pFile))
        return VERR_INVALID_HANDLE;

    size_t cbRead = 0;
    int rc = RTVfsIoStrmReadAt(pFile->hVfsIos, (RTFOFF)off, pvBuf, cbToRead, true /*fBlocking*/, &cbRead);
    if (RT_SUCCESS(rc))
    {
        pFile->offCurrent = off + cbRead;
        if (rc == VINF_EOF)
            rc = pcbRead ? VINF_SUCCESS : VERR_EOF;
    }
    else
        cbRead = 0;
    if (pcbRead)
        *pcbRead = cbRead;
    return rc;
}

RTDECL(int) RTTarFileGetSize(RTTARFILE hFile, uint64_t *pcbSize) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcbSize))
        return VERR_INVALID_POINTER;
    PRTTARFILEINTERNAL pFile = hFile;
    if (!rtTarFileIsValid(pFile))
        return VERR_INVALID_HANDLE;
    *pcbSize = RT_MAX(pFile->cbSize, pFile->cbSetSize);
    return VINF_SUCCESS;
}

RTDECL(int) RTTarFileSetSize(RTTARFILE hFile, uint64_t cbSize) RT_NOEXCEPT
{
    PRTTARFILEINTERNAL pFile = hFile;
    if (!rtTarFileIsValid(pFile))
        return VERR_INVALID_HANDLE;
    if (!(pFile->fOpenMode & RTFILE_OPEN_WRITE))
        return VERR_WRITE_ERROR;
    pFile->cbSetSize = cbSize;
    return VINF_SUCCESS;
}

/** Writes @a u as @a cDigits octal digits followed by a NUL. */
static void rtTarFormatOctal(char *pch, unsigned cDigits, uint64_t u)
{
    pch[cDigits] = '\0';
    for (unsigned i = cDigits; i-- > 0;)
    {
        pch[i] = (char)('0' + (u & 7));
        u >>= 3;
    }
}

/** Builds the header of @a pFile; VERR_BUFFER_OVERFLOW when the name does not fit. */
static int rtTarFileBuildHeader(PRTTARFILEINTERNAL pFile, RTTARHDRWRITE *pHdr)
{
    memset(pHdr, 0, sizeof(*pHdr));
    size_t const cchName = strlen(pFile->pszFilename);
    if (cchName >= sizeof(pHdr->achName))
        return VERR_BUFFER_OVERFLOW;
    memcpy(pHdr->achName, pFile->pszFilename, cchName);

    rtTarFormatOctal(pHdr->achMode, 7, 0600);
    rtTarFormatOctal(pHdr->achUid, 7, 0);
    rtTarFormatOctal(pHdr->achGid, 7, 0);
    if (pFile->cbSize <= RTTAR_MAX_OCTAL_SIZE)
        rtTarFormatOctal(pHdr->achSize, 11, pFile->cbSize);
    else
    {
        /* Base-256: a marker byte, then the size most significant byte first. */
        pHdr->achSize[0] = (char)0x80;
        uint64_t u = pFile->cbSize;
        for (size_t i = sizeof(pHdr->achSize); i-- > 1;)
        {
            pHdr->achSize[i] = (char)(uint8_t)u;
            u >>= 8;
        }
    }
    RTTIMESPEC Now;
    int64_t const cSecs = RTTimeSpecGetSeconds(RTTimeNow(&Now));
    rtTarFormatOctal(pHdr->achMTime, 11, (uint64_t)cSecs);
    pHdr->chTypeFlag = '0';
    memcpy(pHdr->achMagic, "ustar  ", sizeof("ustar  "));
    memcpy(pHdr->achUName, "someone", sizeof("someone"));
    memcpy(pHdr->achGName, "someone", sizeof("someone"));

    /* The checksum counts its own field as eight blanks. */
    uint32_t uChkSum = 8 * ' ';
    for (size_t i = 0; i < sizeof(*pHdr); i++)
        uChkSum += ((uint8_t const *)pHdr)[i];
    rtTarFormatOctal(pHdr->achChkSum, 7, uChkSum);
    return VINF_SUCCESS;
}

/** Pads the data to the size set and to a whole block, then writes the header. */
static int rtTarFileFinish(PRTTARFILEINTERNAL pFile)
{
    pFile->pTar->fFileOpenForWrite = false;

    int rc;
    if (pFile->cbSetSize > pFile->cbSize)
    {
        size_t cbBuf = RTTAR_ZERO_BUF_SIZE;
        void  *pvZeros = RTMemAllocZ(cbBuf);
        if (!pvZeros)
        {
            cbBuf = RTTAR_BLOCK_SIZE;
            pvZeros = RTMemAllocZ(cbBuf);
            if (!pvZeros)
                return VERR_NO_MEMORY;
        }
        rc = VINF_SUCCESS;
        while (pFile->cbSize < pFile->cbSetSize)
        {
            size_t const cbThis = (size_t)RT_MIN((uint64_t)cbBuf, pFile->cbSetSize - pFile->cbSize);
            rc = rtTarFileWriteAt(pFile, pFile->cbSize, pvZeros, cbThis, NULL);
            if (RT_FAILURE(rc))
                break;
        }
        RTMemFree(pvZeros);
        if (RT_FAILURE(rc))
            return rc;
    }

    size_t const cbPartial = (size_t)(pFile->cbSize % RTTAR_BLOCK_SIZE);
    if (cbPartial)
    {
        static const uint8_t s_abZeros[RTTAR_BLOCK_SIZE] = { 0 };
        rc = RTFileWriteAt(pFile->pTar->hTarFile, (RTFOFF)(pFile->offStart + RTTAR_BLOCK_SIZE + pFile->cbSize),
                           s_abZeros, RTTAR_BLOCK_SIZE - cbPartial, NULL);
        if (RT_FAILURE(rc))
            return rc;
    }

    RTTARHDRWRITE Hdr;
    rc = rtTarFileBuildHeader(pFile, &Hdr);
    if (RT_SUCCESS(rc))
        rc = RTFileWriteAt(pFile->pTar->hTarFile, (RTFOFF)pFile->offStart, &Hdr, sizeof(Hdr), NULL);
    return rc;
}

RTDECL(int) RTTarFileClose(RTTARFILE hFile) RT_NOEXCEPT
{
    if (hFile == NIL_RTTARFILE)
        return VINF_SUCCESS;
    PRTTARFILEINTERNAL pFile = hFile;
    if (!rtTarFileIsValid(pFile))
        return VERR_INVALID_HANDLE;

    int rc = rtTarFileFinish(pFile);

    RTStrFree(pFile->pszFilename);
    pFile->pszFilename = NULL;
    if (pFile->hVfsIos != NIL_RTVFSIOSTREAM)
    {
        RTVfsIoStrmRelease(pFile->hVfsIos);
        pFile->hVfsIos = NIL_RTVFSIOSTREAM;
    }
    pFile->u32Magic = RTTARFILE_MAGIC_DEAD;
    RTMemFree(pFile);
    return rc;
}
