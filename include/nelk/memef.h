/*
 * The electric-fence allocator: a debugging allocator that gives every block
 * pages of its own with its end against an inaccessible fence page, checks
 * the slack around it when it is freed and keeps freed blocks inaccessible
 * for a while.  Misuse stops the process; nothing is reported by status.
 *
 * The forms without NP take the caller's source position (RT_SRC_POS); the NP
 * forms do without.  Blocks are freed by RTMemEfFree or RTMemEfFreeNP.
 */
#ifndef NELK_MEMEF_H
#define NELK_MEMEF_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

RTDECL(void *) RTMemEfTmpAlloc(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfTmpAllocZ(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void)   RTMemEfTmpFree(void *pv, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAlloc(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAllocZ(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAllocVar(size_t cbUnaligned, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAllocZVar(size_t cbUnaligned, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfRealloc(void *pvOld, size_t cbNew, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void)   RTMemEfFree(void *pv, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfDup(const void *pvSrc, size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) RTMemEfDupEx(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag,
                            RT_SRC_POS_DECL) RT_NOEXCEPT;

RTDECL(void *) RTMemEfTmpAllocNP(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemEfTmpAllocZNP(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void)   RTMemEfTmpFreeNP(void *pv) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAllocNP(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAllocZNP(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAllocVarNP(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemEfAllocZVarNP(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemEfReallocNP(void *pvOld, size_t cbNew, const char *pszTag) RT_NOEXCEPT;
RTDECL(void)   RTMemEfFreeNP(void *pv) RT_NOEXCEPT;
RTDECL(void *) RTMemEfDupNP(const void *pvSrc, size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemEfDupExNP(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_MEMEF_H */
