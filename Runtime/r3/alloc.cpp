/*
 * The plain heap allocator: a thin layer over the C run time's heap.
 *
 * No header and no tag bookkeeping is added to a block, so RTMemFree and the
 * C library's free are interchangeable for blocks from here.  The page,
 * executable and extended allocators are in win/alloc-win.cpp; the debugging
 * and special-purpose allocators live beside this file.
 */
#include "alloc-internal.h"

#include <nelk/mem.h>

#include <cstdlib>
#include <cstring>

RTDECL(void *) RTMemAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    RT_NOREF(pszTag);
    return std::malloc(cb);
}

RTDECL(void *) RTMemAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    RT_NOREF(pszTag);
    return std::calloc(1, cb);
}

/** Variable-size structures: multiples of 8 below 16 bytes, of 16 above. */
DECLHIDDEN(size_t) rtMemAllocVarSize(size_t cbUnaligned) RT_NOEXCEPT
{
    return cbUnaligned >= 16 ? RT_ALIGN_Z(cbUnaligned, 16) : RT_ALIGN_Z(cbUnaligned, 8);
}

/** Sizes this close to the top of the address space would round up to 0. */
static inline bool rtMemAllocVarSizeWraps(size_t cbUnaligned) RT_NOEXCEPT
{
    return cbUnaligned > SIZE_MAX - 15;
}

RTDECL(void *) RTMemAllocVarTag(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT
{
    if (rtMemAllocVarSizeWraps(cbUnaligned))
        return nullptr;
    return RTMemAllocTag(rtMemAllocVarSize(cbUnaligned), pszTag);
}

RTDECL(void *) RTMemAllocZVarTag(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT
{
    if (rtMemAllocVarSizeWraps(cbUnaligned))
        return nullptr;
    return RTMemAllocZTag(rtMemAllocVarSize(cbUnaligned), pszTag);
}

RTDECL(void *) RTMemTmpAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    return RTMemAllocTag(cb, pszTag);
}

RTDECL(void *) RTMemTmpAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    return RTMemAllocZTag(cb, pszTag);
}

RTDECL(void *) RTMemReallocTag(void *pvOld, size_t cbNew, const char *pszTag) RT_NOEXCEPT
{
    RT_NOREF(pszTag);
    return std::realloc(pvOld, cbNew);
}

RTDECL(void) RTMemFree(void *pv) RT_NOEXCEPT
{
    if (pv)
        std::free(pv);
}

RTDECL(void) RTMemTmpFree(void *pv) RT_NOEXCEPT
{
    RTMemFree(pv);
}

RTDECL(void *) RTMemDupTag(const void *pvSrc, size_t cb, const char *pszTag) RT_NOEXCEPT
{
    void *pvDst = RTMemAllocTag(cb, pszTag);
    if (pvDst && cb)
        std::memcpy(pvDst, pvSrc, cb);
    return pvDst;
}

RTDECL(void *) RTMemDupExTag(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag) RT_NOEXCEPT
{
    if (cbExtra > SIZE_MAX - cbSrc)
        return nullptr;
    uint8_t *pbDst = static_cast<uint8_t *>(RTMemAllocTag(cbSrc + cbExtra, pszTag));
    if (pbDst)
    {
        if (cbSrc)
            std::memcpy(pbDst, pvSrc, cbSrc);
        std::memset(pbDst + cbSrc, 0, cbExtra);
    }
    return pbDst;
}

RTDECL(void *) RTMemRChr(const void *pv, int ch, size_t cb) RT_NOEXCEPT
{
    return const_cast<void *>(memrchr(pv, ch, cb));
}

RTDECL(void *) RTMemPCpy(void *pvDst, const void *pvSrc, size_t cb) RT_NOEXCEPT
{
    return mempcpy(pvDst, pvSrc, cb);
}
