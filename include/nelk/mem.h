/*
 * Memory allocation: the plain heap allocator and its variants (zeroed,
 * temporary, variable-size, duplicating, page-aligned, executable, extended),
 * page protection, the thorough wipe and the exported zero block.
 *
 * Every allocator has a Tag form whose last argument names the caller's
 * source file; the convenience macros pass RTMEM_TAG for the caller.
 */
#ifndef NELK_MEM_H
#define NELK_MEM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

RTDECL(void *)  RTMemAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemAllocVarTag(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemAllocZVarTag(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemTmpAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemTmpAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemReallocTag(void *pvOld, size_t cbNew, const char *pszTag) RT_NOEXCEPT;
RTDECL(void)    RTMemFree(void *pv) RT_NOEXCEPT;
RTDECL(void)    RTMemTmpFree(void *pv) RT_NOEXCEPT;
RTDECL(void *)  RTMemDupTag(const void *pvSrc, size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemDupExTag(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag) RT_NOEXCEPT;

RTDECL(void *)  RTMemExecAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void)    RTMemExecFree(void *pv) RT_NOEXCEPT;

RTDECL(void *)  RTMemPageAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *)  RTMemPageAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void)    RTMemPageFree(void *pv, size_t cb) RT_NOEXCEPT;

/** @name Extended allocation flags (RTMemAllocExTag).
 * @{ */
#define RTMEMALLOCEX_FLAGS_ZEROED           UINT32_C(0x00000001)
#define RTMEMALLOCEX_FLAGS_EXEC             UINT32_C(0x00000002)
#define RTMEMALLOCEX_FLAGS_ANY_CTX_ALLOC    UINT32_C(0x00000004)
#define RTMEMALLOCEX_FLAGS_ANY_CTX_FREE     UINT32_C(0x00000008)
#define RTMEMALLOCEX_FLAGS_ANY_CTX          (RTMEMALLOCEX_FLAGS_ANY_CTX_ALLOC | RTMEMALLOCEX_FLAGS_ANY_CTX_FREE)
#define RTMEMALLOCEX_FLAGS_16BIT_REACH      UINT32_C(0x00000010)
#define RTMEMALLOCEX_FLAGS_32BIT_REACH      UINT32_C(0x00000020)
#define RTMEMALLOCEX_FLAGS_VALID_MASK       UINT32_C(0x0000003f)
/** @} */

RTDECL(int)     RTMemAllocExTag(size_t cb, size_t cbAlignment, uint32_t fFlags, const char *pszTag, void **ppv) RT_NOEXCEPT;
RTDECL(void)    RTMemFreeEx(void *pv) RT_NOEXCEPT;

/** @name Page protection values (RTMemProtect).
 * @{ */
#define RTMEM_PROT_NONE     0
#define RTMEM_PROT_READ     1
#define RTMEM_PROT_WRITE    2
#define RTMEM_PROT_EXEC     4
/** @} */

RTDECL(int)     RTMemProtect(void *pv, size_t cb, unsigned fProtect) RT_NOEXCEPT;
RTDECL(void)    RTMemWipeThoroughly(void *pv, size_t cb, size_t cMinPasses) RT_NOEXCEPT;

/** 64 KiB of zeros, exported under several sizes (one block, one address). */
extern RTDATADECL(uint8_t const) g_abRTZeroPage[65536];
extern RTDATADECL(uint8_t const) g_abRTZero4K[4096];
extern RTDATADECL(uint8_t const) g_abRTZero8K[8192];
extern RTDATADECL(uint8_t const) g_abRTZero16K[16384];
extern RTDATADECL(uint8_t const) g_abRTZero32K[32768];
extern RTDATADECL(uint8_t const) g_abRTZero64K[65536];

/** Last occurrence of a byte in a block, or NULL. */
RTDECL(void *)  RTMemRChr(const void *pv, int ch, size_t cb) RT_NOEXCEPT;
/** Copies a block and returns the end of the destination. */
RTDECL(void *)  RTMemPCpy(void *pvDst, const void *pvSrc, size_t cb) RT_NOEXCEPT;

#define RTMemAlloc(cb)                  RTMemAllocTag((cb), RTMEM_TAG)
#define RTMemAllocZ(cb)                 RTMemAllocZTag((cb), RTMEM_TAG)
#define RTMemAllocVar(cb)               RTMemAllocVarTag((cb), RTMEM_TAG)
#define RTMemAllocZVar(cb)              RTMemAllocZVarTag((cb), RTMEM_TAG)
#define RTMemTmpAlloc(cb)               RTMemTmpAllocTag((cb), RTMEM_TAG)
#define RTMemTmpAllocZ(cb)              RTMemTmpAllocZTag((cb), RTMEM_TAG)
#define RTMemRealloc(pv, cb)            RTMemReallocTag((pv), (cb), RTMEM_TAG)
#define RTMemDup(pv, cb)                RTMemDupTag((pv), (cb), RTMEM_TAG)
#define RTMemDupEx(pv, cb, cbExtra)     RTMemDupExTag((pv), (cb), (cbExtra), RTMEM_TAG)
#define RTMemExecAlloc(cb)              RTMemExecAllocTag((cb), RTMEM_TAG)
#define RTMemPageAlloc(cb)              RTMemPageAllocTag((cb), RTMEM_TAG)
#define RTMemPageAllocZ(cb)             RTMemPageAllocZTag((cb), RTMEM_TAG)
#define RTMemAllocEx(cb, cbAlign, fFlags, ppv) RTMemAllocExTag((cb), (cbAlign), (fFlags), RTMEM_TAG, (ppv))

RT_C_DECLS_END

#endif /* NELK_MEM_H */
