/*
 * Heap records of extended error information: RTErrInfoAlloc,
 * RTErrInfoAllocEx and RTErrInfoFree.
 *
 * One block holds the record and, directly behind it, the message buffer; the
 * buffer size is the request rounded up to 256 bytes, or 4096 bytes for a
 * request of 0.  The block is released with the plain heap free.
 */
#include <nelk/errinfo.h>

#include <nelk/err.h>
#include <nelk/mem.h>

RTDECL(int) RTErrInfoAllocEx(size_t cbMsg, PRTERRINFO *ppErrInfo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppErrInfo))
        return VERR_INVALID_POINTER;
    *ppErrInfo = nullptr;

    size_t const cbBuf = cbMsg ? RT_ALIGN_Z(cbMsg, 256) : 4096;
    if (cbBuf < cbMsg || cbBuf > SIZE_MAX - sizeof(RTERRINFO))
        return VERR_NO_TMP_MEMORY;
    PRTERRINFO pErrInfo = (PRTERRINFO)RTMemAllocTag(sizeof(RTERRINFO) + cbBuf, RTMEM_TAG);
    if (!pErrInfo)
        return VERR_NO_TMP_MEMORY;

    pErrInfo->fFlags         = RTERRINFO_FLAGS_MAGIC | RTERRINFO_FLAGS_T_ALLOC;
    pErrInfo->rc             = 0;
    pErrInfo->cbMsg          = cbBuf;
    pErrInfo->pszMsg         = (char *)(pErrInfo + 1);
    pErrInfo->apvReserved[0] = nullptr;
    pErrInfo->apvReserved[1] = nullptr;
    pErrInfo->pszMsg[0]      = '\0';
    *ppErrInfo = pErrInfo;
    return VINF_SUCCESS;
}

RTDECL(PRTERRINFO) RTErrInfoAlloc(size_t cbMsg) RT_NOEXCEPT
{
    PRTERRINFO pErrInfo;
    if (RT_FAILURE(RTErrInfoAllocEx(cbMsg, &pErrInfo)))
        return nullptr;
    return pErrInfo;
}

RTDECL(void) RTErrInfoFree(PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RTMemFree(pErrInfo);
}
