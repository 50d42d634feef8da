/*
 * I/O stream utilities: the pump that copies one VFS I/O stream into
 * another through one bounded buffer and flushes the destination at the end,
 * reading a whole stream into one terminated heap buffer (with a header in
 * front that the matching free function finds), and checking that a stream
 * is valid UTF-8.
 */
#include "vfs-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/utf8.h>

#include <string.h>

RTDECL(int) RTVfsUtilPumpIoStreams(RTVFSIOSTREAM hVfsIosSrc, RTVFSIOSTREAM hVfsIosDst, size_t cbBufHint) RT_NOEXCEPT
{
    size_t cbBuf = cbBufHint == 0           ? 64 * 1024
                 : cbBufHint < 4 * 1024     ? 4 * 1024
                 : cbBufHint > 1024 * 1024  ? 1024 * 1024
                 :                            cbBufHint;
    void *pvBuf = RTMemTmpAllocTag(cbBuf, RTMEM_TAG);
    if (!pvBuf)
    {
        cbBuf = 4 * 1024;
        pvBuf = RTMemTmpAllocTag(cbBuf, RTMEM_TAG);
        if (!pvBuf)
            return VERR_NO_TMP_MEMORY;
    }

    int rc;
    for (;;)
    {
        size_t cbRead = 0;
        rc = RTVfsIoStrmRead(hVfsIosSrc, pvBuf, cbBuf, true /*fBlocking*/, &cbRead);
        if (RT_FAILURE(rc))
            break;
        if (rc == VINF_EOF && cbRead == 0)
            break;
        rc = RTVfsIoStrmWrite(hVfsIosDst, pvBuf, cbRead, true /*fBlocking*/, NULL);
        if (RT_FAILURE(rc))
            break;
    }

    RTMemFree(pvBuf);
    if (RT_SUCCESS(rc))
        rc = RTVfsIoStrmFlush(hVfsIosDst);
    return rc;
}


/** The header in front of the data of RTVfsIoStrmReadAll. */
typedef struct RTVFSIOSTRMREADALLHDR
{
    uint64_t    uMagic;
    uint64_t    cbData;
    uint8_t     abPadding[16];
} RTVFSIOSTRMREADALLHDR;
static_assert(sizeof(RTVFSIOSTRMREADALLHDR) == 32, "read-all header");
#define RTVFSIOSTRMREADALLHDR_MAGIC     UINT64_C(0x11223355)

RTDECL(int) RTVfsIoStrmReadAll(RTVFSIOSTREAM hVfsIos, void **ppvBuf, size_t *pcbBuf) RT_NOEXCEPT
{
    *ppvBuf = NULL;
    *pcbBuf = 0;

    RTFSOBJINFO ObjInfo;
    size_t cbData = (size_t)16384;
    int rc = RTVfsIoStrmQueryInfo(hVfsIos, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    if (RT_SUCCESS(rc) && ObjInfo.cbObject > 0 && ObjInfo.cbObject < ((int64_t)1 << 30))
        cbData = (size_t)ObjInfo.cbObject + 1;

    uint8_t *pbHdr = (uint8_t *)RTMemAlloc(sizeof(RTVFSIOSTRMREADALLHDR) + cbData);
    if (!pbHdr)
        return VERR_NO_MEMORY;
    memset(pbHdr, 0xfe, sizeof(RTVFSIOSTRMREADALLHDR));

    size_t cbRead = 0;
    for (;;)
    {
        size_t cbRoom = cbData - cbRead - 1;
        if (cbRoom == 0)
        {
            /* Full: a zero-byte read tells whether the stream has ended. */
            size_t cbIgn = 0;
            rc = RTVfsIoStrmRead(hVfsIos, &pbHdr[sizeof(RTVFSIOSTRMREADALLHDR) + cbRead], 0, true /*fBlocking*/, &cbIgn);
            if (RT_FAILURE(rc))
            {
                RTMemFree(pbHdr);
                return rc;
            }
            if (rc == VINF_EOF)
                break;
            size_t cbGrow = RT_MIN(RT_MAX(cbData, (size_t)1024), (size_t)32 * 1024 * 1024);
            size_t cbNew  = RT_ALIGN_Z(cbData + cbGrow, 4096);
            void *pvNew = RTMemRealloc(pbHdr, sizeof(RTVFSIOSTRMREADALLHDR) + cbNew);
            if (!pvNew)
            {
                RTMemFree(pbHdr);
                return VERR_NO_MEMORY;
            }
            pbHdr  = (uint8_t *)pvNew;
            cbData = cbNew;
            cbRoom = cbData - cbRead - 1;
        }

        size_t cbThis = 0;
        rc = RTVfsIoStrmRead(hVfsIos, &pbHdr[sizeof(RTVFSIOSTRMREADALLHDR) + cbRead], cbRoom, true /*fBlocking*/, &cbThis);
        if (RT_FAILURE(rc))
        {
            RTMemFree(pbHdr);
            return rc;
        }
        cbRead += cbThis;
        if (rc == VINF_EOF)
            break;
    }

    RTVFSIOSTRMREADALLHDR *pHdr = (RTVFSIOSTRMREADALLHDR *)pbHdr;
    pHdr->uMagic = RTVFSIOSTRMREADALLHDR_MAGIC;
    pHdr->cbData = cbRead;
    pbHdr[sizeof(RTVFSIOSTRMREADALLHDR) + cbRead] = '\0';
    *ppvBuf = &pbHdr[sizeof(RTVFSIOSTRMREADALLHDR)];
    *pcbBuf = cbRead;
    return VINF_SUCCESS;
}

RTDECL(void) RTVfsIoStrmReadAllFree(void *pvBuf, size_t cbBuf) RT_NOEXCEPT
{
    (void)cbBuf;
    if (!pvBuf || !RT_VALID_PTR(pvBuf))
        return;
    RTMemFree((uint8_t *)pvBuf - sizeof(RTVFSIOSTRMREADALLHDR));
}


/** Window size of the UTF-8 check; a sequence cut by the window end is decoded in the next round. */
#define RTVFS_UTF8_WINDOW   1024
/** Bytes kept back at the window end until the stream has ended (longer than any sequence). */
#define RTVFS_UTF8_KEEP     7

RTDECL(int) RTVfsIoStrmValidateUtf8Encoding(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, PRTFOFF poffError) RT_NOEXCEPT
{
    if (poffError)
        *poffError = 0;
    if (fFlags & ~(RTVFS_VALIDATE_UTF8_NO_NULL | RTVFS_VALIDATE_UTF8_BY_RTC_3629))
        return VERR_INVALID_PARAMETER;

    char    achWindow[RTVFS_UTF8_WINDOW + 1];
    size_t  cbFilled  = 0;
    int64_t offStream = 0;      /* stream offset of achWindow[0] */
    for (;;)
    {
        size_t cbRead = 0;
        int rc = RTVfsIoStrmRead(hVfsIos, &achWindow[cbFilled], RTVFS_UTF8_WINDOW - cbFilled, true /*fBlocking*/, &cbRead);
        if (RT_FAILURE(rc))
            return rc;
        bool const fEnd = rc == VINF_EOF;
        cbFilled += cbRead;
        achWindow[cbFilled] = '\0';

        size_t const offStop = fEnd ? cbFilled : cbFilled > RTVFS_UTF8_KEEP ? cbFilled - RTVFS_UTF8_KEEP : 0;
        const char *psz = achWindow;
        while ((size_t)(psz - achWindow) < offStop)
        {
            const char * const pszStart = psz;
            RTUNICP Cp;
            int rc2 = VINF_SUCCESS;
            if ((unsigned char)*psz < 0x80)
                Cp = (unsigned char)*psz++;
            else
                rc2 = RTStrGetCpEx(&psz, &Cp);
            if (   RT_FAILURE(rc2)
                || (Cp == 0 && (fFlags & RTVFS_VALIDATE_UTF8_NO_NULL))
                || (Cp > 0x10ffff && (fFlags & RTVFS_VALIDATE_UTF8_BY_RTC_3629)))
            {
                if (poffError)
                    *poffError = offStream + (pszStart - achWindow);
                return VERR_INVALID_UTF8_ENCODING;
            }
        }

        size_t const cbDone = RT_MIN((size_t)(psz - achWindow), cbFilled);
        memmove(achWindow, &achWindow[cbDone], cbFilled - cbDone);
        cbFilled  -= cbDone;
        offStream += (int64_t)cbDone;
        if (fEnd)
            return VINF_SUCCESS;
    }
}
