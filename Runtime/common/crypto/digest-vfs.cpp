/*
 * Feeding a digest object from a VFS file: optionally rewinds the file, then
 * reads it to its end in 16 KiB pieces through a stack buffer and feeds every
 * piece (the last one may be empty) to the digest.
 */
#include <nelk/crypto/digest.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/vfs.h>

RTDECL(int) RTCrDigestUpdateFromVfsFile(RTCRDIGEST hDigest, RTVFSFILE hVfsFile, bool fRewindFile) RT_NOEXCEPT
{
    int rc;
    if (fRewindFile)
    {
        rc = RTVfsFileSeek(hVfsFile, 0, RTFILE_SEEK_FROM_START, NULL);
        if (RT_FAILURE(rc))
            return rc;
    }

    for (;;)
    {
        uint8_t abBuf[16384];
        size_t  cbRead = 0;
        rc = RTVfsFileRead(hVfsFile, abBuf, sizeof(abBuf), &cbRead);
        if (RT_FAILURE(rc))
            return rc;
        int const rcUpdate = RTCrDigestUpdate(hDigest, abBuf, cbRead);
        if (rc == VINF_EOF || RT_FAILURE(rcUpdate))
            return rcUpdate;
    }
}
