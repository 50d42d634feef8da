/*
 * Safer memory: an allocator for secrets.  Every block gets pages of its own
 * between two inaccessible guard pages, starts at a random 16-byte-aligned
 * offset, is surrounded by random bytes, comes preferably from memory that the
 * support driver locks into physical memory, and is wiped when freed.  A block
 * can be scrambled in place with a per-process key while it is not in use.
 */
#ifndef NELK_MEMSAFER_H
#define NELK_MEMSAFER_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The block must come from the support driver's locked pages. */
#define RTMEMSAFER_F_REQUIRE_NOT_PAGABLE    UINT32_C(0x00000001)
/** The valid allocation flags. */
#define RTMEMSAFER_F_VALID_MASK             UINT32_C(0x00000001)

/** Largest block that can be asked for: 32 MiB less 12 KiB. */
#define RTMEMSAFER_MAX_ALLOC                UINT32_C(0x01ffd000)

RTDECL(int)    RTMemSaferAllocZExTag(void **ppvNew, size_t cb, uint32_t fFlags, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemSaferAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)    RTMemSaferReallocZExTag(size_t cbOld, void *pvOld, size_t cbNew, void **ppvNew, uint32_t fFlags,
                                       const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemSaferReallocZTag(size_t cbOld, void *pvOld, size_t cbNew, const char *pszTag) RT_NOEXCEPT;
RTDECL(void)   RTMemSaferFree(void *pv, size_t cb) RT_NOEXCEPT;
RTDECL(int)    RTMemSaferScramble(void *pv, size_t cb) RT_NOEXCEPT;
RTDECL(int)    RTMemSaferUnscramble(void *pv, size_t cb) RT_NOEXCEPT;

#define RTMemSaferAllocZEx(ppvNew, cb, fFlags)  RTMemSaferAllocZExTag((ppvNew), (cb), (fFlags), RTMEM_TAG)
#define RTMemSaferAllocZ(cb)                    RTMemSaferAllocZTag((cb), RTMEM_TAG)
#define RTMemSaferReallocZEx(cbOld, pvOld, cbNew, ppvNew, fFlags) \
    RTMemSaferReallocZExTag((cbOld), (pvOld), (cbNew), (ppvNew), (fFlags), RTMEM_TAG)
#define RTMemSaferReallocZ(cbOld, pvOld, cbNew) RTMemSaferReallocZTag((cbOld), (pvOld), (cbNew), RTMEM_TAG)

RT_C_DECLS_END

#endif /* NELK_MEMSAFER_H */
