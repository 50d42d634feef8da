/*
 * Heap strings: the one free function, allocation, duplication, appending
 * and truncation.
 *
 * Strings live on the plain heap (RTMemAllocTag and friends) and every string
 * type the library returns is released by the same function, exported as
 * RTStrFree, RTUtf16Free, RTUniFree and RTPathSplitFree.  Appending measures
 * everything first and resizes the buffer once; truncation keeps the buffer
 * when it removes fewer than 63 bytes, so trimming a string in place does not
 * cost a reallocation.  A failing call leaves the caller's string as it was.
 */
#include <nelk/strbase.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>

#include <cstring>

RTDECL(void) RTStrFree(char *psz) RT_NOEXCEPT
{
    if (psz)
        RTMemFree(psz);
}

/* The other string types' free functions are the same code under other
   names (aliases of RTStrFree, one address for all four). */
RTDECL(void) RTUtf16Free(PRTUTF16 pwsz) RT_NOEXCEPT __attribute__((alias("RTStrFree")));
RTDECL(void) RTUniFree(PRTUNICP puszString) RT_NOEXCEPT __attribute__((alias("RTStrFree")));
RTDECL(void) RTPathSplitFree(struct RTPATHSPLIT *pSplit) RT_NOEXCEPT __attribute__((alias("RTStrFree")));

RTDECL(char *) RTStrAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    char *psz = static_cast<char *>(RTMemAllocTag(cb ? cb : 1, pszTag));
    if (psz)
        *psz = '\0';
    return psz;
}

RTDECL(int) RTStrAllocExTag(char **ppsz, size_t cb, const char *pszTag) RT_NOEXCEPT
{
    char *psz = RTStrAllocTag(cb, pszTag);
    *ppsz = psz;
    return psz ? VINF_SUCCESS : VERR_NO_STR_MEMORY;
}

RTDECL(int) RTStrReallocTag(char **ppsz, size_t cbNew, const char *pszTag) RT_NOEXCEPT
{
    char *pszOld = *ppsz;
    if (cbNew == 0)
    {
        RTStrFree(pszOld);
        *ppsz = nullptr;
        return VINF_SUCCESS;
    }

    char *pszNew;
    if (pszOld)
    {
        pszNew = static_cast<char *>(RTMemReallocTag(pszOld, cbNew, pszTag));
        if (!pszNew)
            return VERR_NO_STR_MEMORY;
    }
    else
    {
        pszNew = static_cast<char *>(RTMemAllocTag(cbNew, pszTag));
        if (!pszNew)
            return VERR_NO_STR_MEMORY;
        pszNew[0] = '\0';
    }
    pszNew[cbNew - 1] = '\0';
    *ppsz = pszNew;
    return VINF_SUCCESS;
}

RTDECL(char *) RTStrDupTag(const char *psz, const char *pszTag) RT_NOEXCEPT
{
    if (!psz)
        return nullptr;
    return static_cast<char *>(RTMemDupTag(psz, std::strlen(psz) + 1, pszTag));
}

RTDECL(int) RTStrDupExTag(char **ppsz, const char *psz, const char *pszTag) RT_NOEXCEPT
{
    char *pszDup = RTStrDupTag(psz, pszTag);
    *ppsz = pszDup;
    return pszDup ? VINF_SUCCESS : VERR_NO_MEMORY;
}

RTDECL(char *) RTStrDupNTag(const char *psz, size_t cchMax, const char *pszTag) RT_NOEXCEPT
{
    if (!psz)
        return nullptr;
    size_t const cch = RTStrNLen(psz, cchMax);
    char *pszDup = static_cast<char *>(RTMemAllocTag(cch + 1, pszTag));
    if (!pszDup)
        return nullptr;
    std::memcpy(pszDup, psz, cch);
    pszDup[cch] = '\0';
    return pszDup;
}

/** One piece to append: its bytes and its length. */
struct RTSTRAPPENDPIECE
{
    const char *pch;
    size_t      cch;
};

/**
 * Appends the given pieces to a heap string with one resize.
 *
 * @returns VINF_SUCCESS or VERR_NO_STR_MEMORY (string unchanged).
 * @param   ppsz    The heap string (null: empty).
 * @param   paPieces The pieces, lengths already resolved.
 * @param   cPieces  Their number.
 * @param   cchTotal The sum of their lengths.
 * @param   pszTag   The allocation tag.
 */
static int rtStrAppendPieces(char **ppsz, const RTSTRAPPENDPIECE *paPieces, size_t cPieces, size_t cchTotal,
                             const char *pszTag)
{
    char  *pszOld = *ppsz;
    size_t const cchOld = pszOld ? std::strlen(pszOld) : 0;
    if (cchTotal >= ~(size_t)0 - cchOld)
        return VERR_NO_STR_MEMORY;

    char *pszNew = static_cast<char *>(RTMemReallocTag(pszOld, cchOld + cchTotal + 1, pszTag));
    if (!pszNew)
        return VERR_NO_STR_MEMORY;
    char *pszDst = pszNew + cchOld;
    for (size_t i = 0; i < cPieces; i++)
    {
        if (paPieces[i].cch)
            std::memcpy(pszDst, paPieces[i].pch, paPieces[i].cch);
        pszDst += paPieces[i].cch;
    }
    *pszDst = '\0';
    *ppsz = pszNew;
    return VINF_SUCCESS;
}

/** Resolves a piece length: all bits set means strlen; a null string is empty. */
static size_t rtStrAppendPieceLength(const char *psz, size_t cch)
{
    if (!psz)
        return 0;
    return cch == RTSTR_MAX ? std::strlen(psz) : cch;
}

RTDECL(int) RTStrAAppendTag(char **ppsz, const char *pszAppend, const char *pszTag) RT_NOEXCEPT
{
    if (!pszAppend)
        return VINF_SUCCESS;
    return RTStrAAppendNTag(ppsz, pszAppend, RTSTR_MAX, pszTag);
}

RTDECL(int) RTStrAAppendNTag(char **ppsz, const char *pszAppend, size_t cchAppend, const char *pszTag) RT_NOEXCEPT
{
    RTSTRAPPENDPIECE Piece = { pszAppend, rtStrAppendPieceLength(pszAppend, cchAppend) };
    if (Piece.cch == 0)
        return VINF_SUCCESS;
    return rtStrAppendPieces(ppsz, &Piece, 1, Piece.cch, pszTag);
}

RTDECL(int) RTStrAAppendExNVTag(char **ppsz, size_t cPairs, va_list va, const char *pszTag) RT_NOEXCEPT
{
    if (cPairs == 0)
        return VINF_SUCCESS;

    /* Gather the pieces first (on the stack for the usual handful), so the
       string is resized exactly once. */
    RTSTRAPPENDPIECE  aStackPieces[32];
    RTSTRAPPENDPIECE *paPieces = aStackPieces;
    if (cPairs > RT_ELEMENTS(aStackPieces))
    {
        if (cPairs > ~(size_t)0 / sizeof(RTSTRAPPENDPIECE))
            return VERR_NO_STR_MEMORY;
        paPieces = static_cast<RTSTRAPPENDPIECE *>(RTMemTmpAllocTag(cPairs * sizeof(RTSTRAPPENDPIECE), pszTag));
        if (!paPieces)
            return VERR_NO_STR_MEMORY;
    }

    int    rc       = VINF_SUCCESS;
    size_t cchTotal = 0;
    for (size_t i = 0; i < cPairs; i++)
    {
        const char  *psz = va_arg(va, const char *);
        size_t const cch = va_arg(va, size_t);
        paPieces[i].pch = psz;
        paPieces[i].cch = rtStrAppendPieceLength(psz, cch);
        if (paPieces[i].cch > ~(size_t)0 - cchTotal)
            rc = VERR_NO_STR_MEMORY;
        else
            cchTotal += paPieces[i].cch;
    }
    if (RT_SUCCESS(rc))
        rc = rtStrAppendPieces(ppsz, paPieces, cPairs, cchTotal, pszTag);

    if (paPieces != aStackPieces)
        RTMemTmpFree(paPieces);
    return rc;
}

RTDECL(int) RTStrATruncateTag(char **ppsz, size_t cchNew, const char *pszTag) RT_NOEXCEPT
{
    char *pszOld = *ppsz;
    if (cchNew == 0)
    {
        if (!pszOld || !*pszOld)
            return VINF_SUCCESS;
        *pszOld = '\0';
        /* A failing shrink keeps the larger buffer; the string is still cut. */
        char *pszNew = static_cast<char *>(RTMemReallocTag(pszOld, 1, pszTag));
        if (pszNew)
            *ppsz = pszNew;
        return VINF_SUCCESS;
    }

    if (!RT_VALID_PTR(pszOld) || cchNew >= UINT64_C(0xffffffffffffffbf))
        return VERR_OUT_OF_RANGE;

    /* Look a little past the new end so that a short cut keeps the buffer. */
    size_t const cchSearch = cchNew + 63;
    size_t const cchOld    = RTStrNLen(pszOld, cchSearch);
    if (cchOld < cchNew)
        return VERR_OUT_OF_RANGE;

    pszOld[cchNew] = '\0';
    if (cchOld < cchSearch)
        return VINF_SUCCESS;
    char *pszNew = static_cast<char *>(RTMemReallocTag(pszOld, cchNew + 1, pszTag));
    if (pszNew)
        *ppsz = pszNew;
    return VINF_SUCCESS;
}
