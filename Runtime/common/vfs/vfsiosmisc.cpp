/*
 * I/O stream utilities: the pump that copies one VFS I/O stream into
 * another through one bounded buffer and flushes the destination at the end.
 */
#include "vfs-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>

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
