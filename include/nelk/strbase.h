/*
 * Byte strings: bounded copying and appending, comparison, bounded length,
 * prefix tests, simple wildcard patterns, hexadecimal printing, heap string
 * allocation, growth and truncation, the one free function of every string
 * type, and the string hash.
 *
 * None of these interpret UTF-8; they work on bytes.  Buffer sizes include the
 * room for the terminator.  The allocating functions have a Tag form; the
 * macros without Tag pass RTSTR_TAG for the caller.
 */
#ifndef NELK_STRBASE_H
#define NELK_STRBASE_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A length with all bits set: up to the terminator, no limit. */
#ifndef RTSTR_MAX
# define RTSTR_MAX                      (~(size_t)0)
#endif

/** @name Copying and appending into a caller's buffer.
 * A source that does not fit is truncated, the buffer terminated, and
 * VERR_BUFFER_OVERFLOW returned (a buffer size of 0 is left untouched).
 * @{ */
RTDECL(int)     RTStrCopy(char *pszDst, size_t cbDst, const char *pszSrc) RT_NOEXCEPT;
RTDECL(int)     RTStrCopyEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT;
RTDECL(int)     RTStrCopyP(char **ppszDst, size_t *pcbDst, const char *pszSrc) RT_NOEXCEPT;
RTDECL(int)     RTStrCopyPEx(char **ppszDst, size_t *pcbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT;
RTDECL(int)     RTStrCat(char *pszDst, size_t cbDst, const char *pszSrc) RT_NOEXCEPT;
RTDECL(int)     RTStrCatEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT;
RTDECL(int)     RTStrCatP(char **ppszDst, size_t *pcbDst, const char *pszSrc) RT_NOEXCEPT;
RTDECL(int)     RTStrCatPEx(char **ppszDst, size_t *pcbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT;
/** @} */

/** @name Comparison, length and search.
 * @{ */
RTDECL(int)     RTStrCmp(const char *psz1, const char *psz2) RT_NOEXCEPT;
RTDECL(int)     RTStrNCmp(const char *psz1, const char *psz2, size_t cchMax) RT_NOEXCEPT;
RTDECL(size_t)  RTStrNLen(const char *psz, size_t cchMax) RT_NOEXCEPT;
RTDECL(int)     RTStrNLenEx(const char *psz, size_t cchMax, size_t *pcch) RT_NOEXCEPT;
RTDECL(char *)  RTStrStr(const char *pszHaystack, const char *pszNeedle) RT_NOEXCEPT;
RTDECL(bool)    RTStrStartsWith(const char *psz, const char *pszStart) RT_NOEXCEPT;
RTDECL(bool)    RTStrIStartsWith(const char *psz, const char *pszStart) RT_NOEXCEPT;
/** @} */

/** @name Wildcard patterns: '*' any run of bytes, '?' exactly one byte.
 * @{ */
RTDECL(bool)    RTStrSimplePatternMatch(const char *pszPattern, const char *pszString) RT_NOEXCEPT;
RTDECL(bool)    RTStrSimplePatternNMatch(const char *pszPattern, size_t cchPattern,
                                         const char *pszString, size_t cchString) RT_NOEXCEPT;
RTDECL(bool)    RTStrSimplePatternMultiMatch(const char *pszPatterns, size_t cchPatterns,
                                             const char *pszString, size_t cchString,
                                             size_t *poffMatchingPattern) RT_NOEXCEPT;
/** @} */

/** @name Hexadecimal printing of bytes (RTStrPrintHexBytes flags).
 * @{ */
/** Capital digits A-F. */
#define RTSTRPRINTHEXBYTES_F_UPPER      UINT32_C(0x00000001)
/** A blank between neighbouring bytes. */
#define RTSTRPRINTHEXBYTES_F_SEP_SPACE  UINT32_C(0x00000002)
/** A colon between neighbouring bytes. */
#define RTSTRPRINTHEXBYTES_F_SEP_COLON  UINT32_C(0x00000004)
/** @} */

RTDECL(int)     RTStrPrintHexBytes(char *pszBuf, size_t cbBuf, void const *pv, size_t cb, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)     RTUtf16PrintHexBytes(PRTUTF16 pwszBuf, size_t cwcBuf, void const *pv, size_t cb, uint32_t fFlags) RT_NOEXCEPT;

/** @name Freeing: one function releases every string the library returns.
 * @{ */
RTDECL(void)    RTStrFree(char *psz) RT_NOEXCEPT;
RTDECL(void)    RTUtf16Free(PRTUTF16 pwsz) RT_NOEXCEPT;
RTDECL(void)    RTUniFree(PRTUNICP puszString) RT_NOEXCEPT;
/** @} */

/** @name Heap string allocation, growth and truncation.
 * @{ */
RTDECL(char *)  RTStrAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrAllocExTag(char **ppsz, size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrReallocTag(char **ppsz, size_t cbNew, const char *pszTag) RT_NOEXCEPT;
RTDECL(char *)  RTStrDupTag(const char *psz, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrDupExTag(char **ppsz, const char *psz, const char *pszTag) RT_NOEXCEPT;
RTDECL(char *)  RTStrDupNTag(const char *psz, size_t cchMax, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrAAppendTag(char **ppsz, const char *pszAppend, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrAAppendNTag(char **ppsz, const char *pszAppend, size_t cchAppend, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrAAppendExNVTag(char **ppsz, size_t cPairs, va_list va, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrATruncateTag(char **ppsz, size_t cchNew, const char *pszTag) RT_NOEXCEPT;

#define RTStrAlloc(cb)                          RTStrAllocTag((cb), RTSTR_TAG)
#define RTStrAllocEx(ppsz, cb)                  RTStrAllocExTag((ppsz), (cb), RTSTR_TAG)
#define RTStrRealloc(ppsz, cbNew)               RTStrReallocTag((ppsz), (cbNew), RTSTR_TAG)
#define RTStrDup(psz)                           RTStrDupTag((psz), RTSTR_TAG)
#define RTStrDupEx(ppsz, psz)                   RTStrDupExTag((ppsz), (psz), RTSTR_TAG)
#define RTStrDupN(psz, cchMax)                  RTStrDupNTag((psz), (cchMax), RTSTR_TAG)
#define RTStrAAppend(ppsz, pszAppend)           RTStrAAppendTag((ppsz), (pszAppend), RTSTR_TAG)
#define RTStrAAppendN(ppsz, pszAppend, cch)     RTStrAAppendNTag((ppsz), (pszAppend), (cch), RTSTR_TAG)
#define RTStrAAppendExNV(ppsz, cPairs, va)      RTStrAAppendExNVTag((ppsz), (cPairs), (va), RTSTR_TAG)
#define RTStrATruncate(ppsz, cchNew)            RTStrATruncateTag((ppsz), (cchNew), RTSTR_TAG)
/** @} */

/** @name The string hash: h = h * 65599 + byte, unsigned 32-bit.
 * The multi-piece forms take (const char *, size_t) pairs; each piece starts
 * from the running total and is added to it.
 * @{ */
RTDECL(uint32_t) RTStrHash1(const char *psz) RT_NOEXCEPT;
RTDECL(uint32_t) RTStrHash1N(const char *psz, size_t cchMax) RT_NOEXCEPT;
RTDECL(uint32_t) RTStrHash1ExN(size_t cPairs, ...) RT_NOEXCEPT;
RTDECL(uint32_t) RTStrHash1ExNV(size_t cPairs, va_list va) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_STRBASE_H */
