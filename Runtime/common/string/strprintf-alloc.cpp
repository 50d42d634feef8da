/*
 * Allocating printing: RTStrAPrintfVTag and RTStrAPrintf2VTag.
 *
 * The growing output record starts on a 2048-byte area of the caller's stack
 * and moves to the heap only when the text outgrows it.  Each growth step is
 * the current size (at most 1 MiB), or the bytes to add rounded up to 4 KiB
 * when they are more; a failed growth turns the record into the failed state
 * (write position NULL) and the rest of the output is ignored.  The result is
 * always an exact-size heap string, freed with RTStrFree.
 */
#include "strformat-engine.h"

#include <nelk/mem.h>

/** Size of the first output area, on the stack. */
#define RTSTR_APRINTF_STACK_SIZE    2048
/** Growth steps are capped at this (bigger single writes round up to 4 KiB instead). */
#define RTSTR_APRINTF_MAX_STEP      ((size_t)1024 * 1024)
/** Growth steps above this fail. */
#define RTSTR_APRINTF_FAIL_STEP     ((size_t)1024 * 1024 * 1024)

namespace
{

/** The growing output record. */
struct RTSTRAPRINTFBUF
{
    char       *pszCur;     /**< next write position; NULL after a failure */
    size_t      cchLeft;    /**< bytes still free, terminator excluded */
    char       *pszBuf;     /**< start of the buffer */
    bool        fHeap;      /**< whether pszBuf is a heap block */
    size_t      cbBuf;      /**< total size of the buffer */
    const char *pszTag;     /**< allocation tag */
};

} /* anonymous namespace */

/**
 * Makes room for @a cbAdd more bytes.
 *
 * @returns true on success, false (record failed) when growing is refused or
 *          the allocation fails.
 */
static bool rtStrAPrintfGrow(RTSTRAPRINTFBUF *pBuf, size_t cbAdd)
{
    size_t cbStep = RT_MIN(pBuf->cbBuf, RTSTR_APRINTF_MAX_STEP);
    if (cbAdd >= cbStep)
        cbStep = RT_ALIGN_Z(cbAdd, 4096);
    /* Refuse steps above 1 GiB, and totals whose length could not be returned as an int. */
    if (cbStep > RTSTR_APRINTF_FAIL_STEP || cbStep < cbAdd || pBuf->cbBuf + cbStep > (size_t)INT_MAX)
    {
        pBuf->pszCur = nullptr;
        return false;
    }

    size_t const offCur = (size_t)(pBuf->pszCur - pBuf->pszBuf);
    char *pszNew;
    if (pBuf->fHeap)
        pszNew = (char *)RTMemReallocTag(pBuf->pszBuf, pBuf->cbBuf + cbStep, pBuf->pszTag);
    else
    {
        pszNew = (char *)RTMemAllocTag(pBuf->cbBuf + cbStep, pBuf->pszTag);
        if (pszNew)
            std::memcpy(pszNew, pBuf->pszBuf, offCur);
    }
    if (!pszNew)
    {
        pBuf->pszCur = nullptr;
        return false;
    }

    pBuf->pszBuf   = pszNew;
    pBuf->fHeap    = true;
    pBuf->pszCur   = pszNew + offCur;
    pBuf->cbBuf   += cbStep;
    pBuf->cchLeft += cbStep;
    return true;
}

/** Output callback of the growing record. */
static size_t rtStrAPrintfOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    RTSTRAPRINTFBUF *pBuf = (RTSTRAPRINTFBUF *)pvArg;
    if (!pBuf->pszCur)
        return 0;
    if (cbChars > pBuf->cchLeft && !rtStrAPrintfGrow(pBuf, cbChars))
        return 0;
    if (cbChars)
    {
        std::memcpy(pBuf->pszCur, pachChars, cbChars);
        pBuf->pszCur  += cbChars;
        pBuf->cchLeft -= cbChars;
    }
    *pBuf->pszCur = '\0';
    return cbChars;
}

namespace
{

/** The sink writing straight into the growing record. */
struct RTSTRAPRINTFSINK
{
    static constexpr bool s_fDirect = true;

    RTSTRAPRINTFBUF *pBuf;

    size_t put(const char *pach, size_t cch)
    {
        if (!pBuf->pszCur)
            return 0;
        if (cch > pBuf->cchLeft && !rtStrAPrintfGrow(pBuf, cch))
            return 0;
        std::memcpy(pBuf->pszCur, pach, cch);
        pBuf->pszCur  += cch;
        pBuf->cchLeft -= cch;
        return cch;
    }
    /* Padding is a run of single-character writes: the record grows by its
       ordinary steps whenever it is full, so a long run never asks for one
       oversized step (which would fail above 1 GiB). */
    size_t fill(char ch, size_t cch)
    {
        size_t cchRet = 0;
        while (cch > 0 && pBuf->pszCur)
        {
            if (!pBuf->cchLeft && !rtStrAPrintfGrow(pBuf, 1))
                break;
            size_t const cchNow = cch < pBuf->cchLeft ? cch : pBuf->cchLeft;
            std::memset(pBuf->pszCur, ch, cchNow);
            pBuf->pszCur  += cchNow;
            pBuf->cchLeft -= cchNow;
            cchRet += cchNow;
            cch    -= cchNow;
        }
        return cchRet;
    }
    char  *reserve() { return pBuf->pszCur && pBuf->cchLeft >= RTSTR_NUM_AREA_SIZE - 1 ? pBuf->pszCur : nullptr; }
    size_t commit(size_t cch)
    {
        pBuf->pszCur  += cch;
        pBuf->cchLeft -= cch;
        return cch;
    }
    void   end()
    {
        if (pBuf->pszCur)
            *pBuf->pszCur = '\0';
    }
    PFNRTSTROUTPUT pfnOutput() const { return rtStrAPrintfOutput; }
    void          *pvArgOutput() const { return pBuf; }
};

} /* anonymous namespace */

RTDECL(int) RTStrAPrintfVTag(char **ppszBuffer, const char *pszFormat, va_list args, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszBuffer))
        return -1;

    char achStack[RTSTR_APRINTF_STACK_SIZE];
    RTSTRAPRINTFBUF  Buf  = { achStack, sizeof(achStack) - 1, achStack, false, sizeof(achStack), pszTag };
    RTSTRAPRINTFSINK Sink = { &Buf };
    va_list Args;
    va_copy(Args, args);
    rtStrFormatEngine(Sink, nullptr, nullptr, pszFormat, &Args, 0);
    va_end(Args);

    if (!Buf.pszCur)
    {
        if (Buf.fHeap)
            RTMemFree(Buf.pszBuf);
        *ppszBuffer = nullptr;
        return -1;
    }

    size_t const cch = (size_t)(Buf.pszCur - Buf.pszBuf);
    if (Buf.fHeap)
    {
        /* Shrink to fit; keep the larger block if that fails. */
        char *pszShrunk = (char *)RTMemReallocTag(Buf.pszBuf, cch + 1, pszTag);
        *ppszBuffer = pszShrunk ? pszShrunk : Buf.pszBuf;
        return (int)cch;
    }

    char *pszResult = (char *)RTMemAllocTag(cch + 1, pszTag);
    if (!pszResult)
    {
        *ppszBuffer = nullptr;
        return -1;
    }
    std::memcpy(pszResult, achStack, cch + 1);
    *ppszBuffer = pszResult;
    return (int)cch;
}

RTDECL(char *) RTStrAPrintf2VTag(const char *pszFormat, va_list args, const char *pszTag) RT_NOEXCEPT
{
    char *psz = nullptr;
    RTStrAPrintfVTag(&psz, pszFormat, args, pszTag);
    return psz;
}
