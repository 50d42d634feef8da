/*
 * The one copy rule of the bounded string copies, inline so that hot paths
 * (the trace-buffer append) apply it without a call: a source shorter than
 * the buffer is copied with its terminator; otherwise the buffer (if it has
 * any room) receives as much as fits plus a terminator and the result is
 * VERR_BUFFER_OVERFLOW.
 */
#ifndef RT_INTERNAL_STRCOPY_H
#define RT_INTERNAL_STRCOPY_H

#include <nelk/err.h>
#include <nelk/types.h>

#include <string.h>

/**
 * Applies the copy rule to cchSrc source bytes.
 *
 * @returns VINF_SUCCESS or VERR_BUFFER_OVERFLOW.
 * @param   pszDst  The buffer.
 * @param   cbDst   Its size, terminator included.
 * @param   pszSrc  The source bytes (need not be terminated after cchSrc).
 * @param   cchSrc  The number of source bytes to copy.
 * @param   pcchCopied  Where to store the number of bytes written before the
 *                  terminator (untouched when cbDst is 0).
 */
DECLINLINE(int) rtStrCopyRule(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchSrc, size_t *pcchCopied)
{
    if (cchSrc < cbDst)
    {
        memcpy(pszDst, pszSrc, cchSrc);
        pszDst[cchSrc] = '\0';
        *pcchCopied = cchSrc;
        return VINF_SUCCESS;
    }
    if (cbDst == 0)
        return VERR_BUFFER_OVERFLOW;
    memcpy(pszDst, pszSrc, cbDst - 1);
    pszDst[cbDst - 1] = '\0';
    *pcchCopied = cbDst - 1;
    return VERR_BUFFER_OVERFLOW;
}

/** RTStrCopy: only as much of the source as can fit is measured, so a long source is not
    scanned to its end (a source of cbDst bytes or more is truncated whatever its length). */
DECLINLINE(int) rtStrCopyInline(char *pszDst, size_t cbDst, const char *pszSrc)
{
    size_t cchCopied;
    return rtStrCopyRule(pszDst, cbDst, pszSrc, strnlen(pszSrc, cbDst), &cchCopied);
}

#endif /* RT_INTERNAL_STRCOPY_H */
