/*
 * SHA-1 and SHA-256 digests of a memory buffer or a whole file as allocated
 * lower-case hexadecimal text, with an optional progress callback.  The
 * buffer is fed in chunks of at most 1 MiB and the file read in 1 MiB
 * pieces (a 4 KiB buffer on the stack when the large one cannot be had);
 * after each chunk the callback gets the truncated percentage done, and a
 * failure it returns ends the work with that status.  No string is handed
 * out on any failure and the file is always closed.
 */
#include "hash-internal.h"

#include <nelk/sha.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>

DECLHIDDEN(void *) (*g_pfnRTShaDigestAllocBuffer)(size_t cb, const char *pszTag) = RTMemAllocTag;

namespace
{

/** Size of the buffer chunks and file reads, and of the stack fallback buffer. */
constexpr size_t g_cbDigestChunk = 1024 * 1024;
constexpr size_t g_cbDigestStackBuffer = 4096;

/** The calls of one hash that the digest workers need. */
template<typename a_Ctx, size_t a_cbHash>
struct RTSHADIGESTOPS
{
    void (*pfnInit)(a_Ctx *pCtx);
    void (*pfnUpdate)(a_Ctx *pCtx, const void *pvBuf, size_t cbBuf);
    void (*pfnFinal)(a_Ctx *pCtx, uint8_t *pabDigest);
};

/** Finishes the hash into a new string handed out through ppszDigest. */
template<typename a_Ctx, size_t a_cbHash>
int rtShaDigestFinish(const RTSHADIGESTOPS<a_Ctx, a_cbHash> &Ops, a_Ctx *pCtx, char **ppszDigest)
{
    uint8_t abHash[a_cbHash];
    Ops.pfnFinal(pCtx, abHash);
    char *pszDigest;
    int rc = RTStrAllocExTag(&pszDigest, a_cbHash * 2 + 1, RTSTR_TAG);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtHashToString(abHash, a_cbHash, pszDigest, a_cbHash * 2 + 1);
    if (RT_FAILURE(rc))
    {
        RTStrFree(pszDigest);
        return rc;
    }
    *ppszDigest = pszDigest;
    return rc;
}

/** The percentage factor: 100 divided by the size, a size of 0 counting as 1. */
inline double rtShaDigestFactor(uint64_t cb)
{
    return 100.0 / (double)(cb ? cb : 1);
}

template<typename a_Ctx, size_t a_cbHash>
int rtShaDigestBuffer(const RTSHADIGESTOPS<a_Ctx, a_cbHash> &Ops, void *pvBuf, size_t cbBuf, char **ppszDigest,
                      PFNRTPROGRESS pfnProgressCallback, void *pvUser)
{
    if (!RT_VALID_PTR(pvBuf) || !RT_VALID_PTR(ppszDigest))
        return VERR_INVALID_POINTER;
    if (pfnProgressCallback && !RT_VALID_PTR(pfnProgressCallback))
        return VERR_INVALID_PARAMETER;
    *ppszDigest = NULL;

    a_Ctx Ctx;
    Ops.pfnInit(&Ctx);
    double const   dFactor = rtShaDigestFactor(cbBuf);
    const uint8_t *pb      = static_cast<const uint8_t *>(pvBuf);
    size_t         cbDone  = 0;
    do
    {
        size_t const cbChunk = RT_MIN(cbBuf - cbDone, g_cbDigestChunk);
        Ops.pfnUpdate(&Ctx, pb + cbDone, cbChunk);
        cbDone += cbChunk;
        if (pfnProgressCallback)
        {
            int rc = pfnProgressCallback((unsigned)((double)cbDone * dFactor), pvUser);
            if (RT_FAILURE(rc))
                return rc;
        }
    } while (cbDone < cbBuf);
    return rtShaDigestFinish(Ops, &Ctx, ppszDigest);
}

template<typename a_Ctx, size_t a_cbHash>
int rtShaDigestFile(const RTSHADIGESTOPS<a_Ctx, a_cbHash> &Ops, const char *pszFile, char **ppszDigest,
                    PFNRTPROGRESS pfnProgressCallback, void *pvUser)
{
    if (!RT_VALID_PTR(pszFile) || !RT_VALID_PTR(ppszDigest))
        return VERR_INVALID_POINTER;
    if (pfnProgressCallback && !RT_VALID_PTR(pfnProgressCallback))
        return VERR_INVALID_PARAMETER;
    *ppszDigest = NULL;

    RTFILE hFile;
    int rc = RTFileOpen(&hFile, pszFile, RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_WRITE);
    if (RT_FAILURE(rc))
        return rc;

    double dFactor = 0;
    if (pfnProgressCallback)
    {
        uint64_t cbFile;
        rc = RTFileGetSize(hFile, &cbFile);
        if (RT_FAILURE(rc))
        {
            RTFileClose(hFile);
            return rc;
        }
        dFactor = rtShaDigestFactor(cbFile);
    }

    uint8_t abStackBuf[g_cbDigestStackBuffer];
    void   *pvHeapBuf = g_pfnRTShaDigestAllocBuffer(g_cbDigestChunk, RTMEM_TAG);
    void   *pvBuf     = pvHeapBuf ? pvHeapBuf : abStackBuf;
    size_t  cbBuf     = pvHeapBuf ? g_cbDigestChunk : sizeof(abStackBuf);

    a_Ctx Ctx;
    Ops.pfnInit(&Ctx);
    uint64_t cbTotal = 0;
    for (;;)
    {
        size_t cbRead = 0;
        rc = RTFileRead(hFile, pvBuf, cbBuf, &cbRead);
        if (RT_FAILURE(rc) || !cbRead)
            break;
        Ops.pfnUpdate(&Ctx, pvBuf, cbRead);
        cbTotal += cbRead;
        if (pfnProgressCallback)
        {
            rc = pfnProgressCallback((unsigned)((double)cbTotal * dFactor), pvUser);
            if (RT_FAILURE(rc))
                break;
        }
    }

    RTMemFree(pvHeapBuf);
    RTFileClose(hFile);
    if (RT_FAILURE(rc))
        return rc;
    return rtShaDigestFinish(Ops, &Ctx, ppszDigest);
}

const RTSHADIGESTOPS<RTSHA1CTX, RTSHA1_HASH_SIZE>     g_Sha1Ops   = { RTSha1Init, RTSha1Update, RTSha1Final };
const RTSHADIGESTOPS<RTSHA256CTX, RTSHA256_HASH_SIZE> g_Sha256Ops = { RTSha256Init, RTSha256Update, RTSha256Final };

} /* anonymous namespace */


RTDECL(int) RTSha1Digest(void *pvBuf, size_t cbBuf, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                         void *pvUser) RT_NOEXCEPT
{
    return rtShaDigestBuffer(g_Sha1Ops, pvBuf, cbBuf, ppszDigest, pfnProgressCallback, pvUser);
}


RTDECL(int) RTSha1DigestFromFile(const char *pszFile, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                                 void *pvUser) RT_NOEXCEPT
{
    return rtShaDigestFile(g_Sha1Ops, pszFile, ppszDigest, pfnProgressCallback, pvUser);
}


RTDECL(int) RTSha256Digest(void *pvBuf, size_t cbBuf, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                           void *pvUser) RT_NOEXCEPT
{
    return rtShaDigestBuffer(g_Sha256Ops, pvBuf, cbBuf, ppszDigest, pfnProgressCallback, pvUser);
}


RTDECL(int) RTSha256DigestFromFile(const char *pszFile, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                                   void *pvUser) RT_NOEXCEPT
{
    return rtShaDigestFile(g_Sha256Ops, pszFile, ppszDigest, pfnProgressCallback, pvUser);
}
