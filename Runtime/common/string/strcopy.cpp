/*
 * Bounded copying and appending of byte strings into a caller's buffer.
 *
 * All eight functions share one copy rule: a source shorter than the buffer
 * is copied with its terminator; otherwise the buffer (if it has any room)
 * receives as much as fits plus a terminator and the call reports
 * VERR_BUFFER_OVERFLOW.  The P forms advance the caller's buffer pointer and
 * remaining size so that several pieces can be written one after the other;
 * the Cat forms first find the existing terminator inside the buffer.
 */
#include <nelk/strbase.h>
#include <nelk/err.h>

#include "internal/strcopy.h"

#include <cstring>

/** The copy rule with pointer and size advancing (the P forms). */
static int rtStrCopyRuleP(char **ppszDst, size_t *pcbDst, const char *pszSrc, size_t cchSrc)
{
    size_t cchCopied = 0;
    int const rc = rtStrCopyRule(*ppszDst, *pcbDst, pszSrc, cchSrc, &cchCopied);
    if (*pcbDst == 0)
        return rc;
    /* Success: at the new terminator with the rest of the room; truncation:
       at the terminator written last, with only its byte left. */
    *ppszDst += cchCopied;
    *pcbDst  -= cchCopied;
    return rc;
}

RTDECL(int) RTStrCopy(char *pszDst, size_t cbDst, const char *pszSrc) RT_NOEXCEPT
{
    return rtStrCopyInline(pszDst, cbDst, pszSrc);
}

RTDECL(int) RTStrCopyEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT
{
    size_t cchCopied;
    return rtStrCopyRule(pszDst, cbDst, pszSrc, RTStrNLen(pszSrc, cchMaxSrc), &cchCopied);
}

RTDECL(int) RTStrCopyP(char **ppszDst, size_t *pcbDst, const char *pszSrc) RT_NOEXCEPT
{
    return rtStrCopyRuleP(ppszDst, pcbDst, pszSrc, std::strlen(pszSrc));
}

RTDECL(int) RTStrCopyPEx(char **ppszDst, size_t *pcbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT
{
    return rtStrCopyRuleP(ppszDst, pcbDst, pszSrc, RTStrNLen(pszSrc, cchMaxSrc));
}

RTDECL(int) RTStrCat(char *pszDst, size_t cbDst, const char *pszSrc) RT_NOEXCEPT
{
    size_t const cchDst = RTStrNLen(pszDst, cbDst);
    if (cchDst >= cbDst)
        return VERR_INVALID_PARAMETER;
    return RTStrCopy(pszDst + cchDst, cbDst - cchDst, pszSrc);
}

RTDECL(int) RTStrCatEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT
{
    size_t const cchDst = RTStrNLen(pszDst, cbDst);
    if (cchDst >= cbDst)
        return VERR_INVALID_PARAMETER;
    return RTStrCopyEx(pszDst + cchDst, cbDst - cchDst, pszSrc, cchMaxSrc);
}

RTDECL(int) RTStrCatP(char **ppszDst, size_t *pcbDst, const char *pszSrc) RT_NOEXCEPT
{
    size_t const cchDst = RTStrNLen(*ppszDst, *pcbDst);
    if (cchDst >= *pcbDst)
        return VERR_INVALID_PARAMETER;
    *ppszDst += cchDst;
    *pcbDst  -= cchDst;
    return RTStrCopyP(ppszDst, pcbDst, pszSrc);
}

RTDECL(int) RTStrCatPEx(char **ppszDst, size_t *pcbDst, const char *pszSrc, size_t cchMaxSrc) RT_NOEXCEPT
{
    size_t const cchDst = RTStrNLen(*ppszDst, *pcbDst);
    if (cchDst >= *pcbDst)
        return VERR_INVALID_PARAMETER;
    *ppszDst += cchDst;
    *pcbDst  -= cchDst;
    return RTStrCopyPEx(ppszDst, pcbDst, pszSrc, cchMaxSrc);
}
