/*
 * Extended error information setters: RTErrInfoSet, RTErrInfoSetF/V and
 * RTErrInfoAdd, RTErrInfoAddF/V.
 *
 * Every setter returns the status it was given whatever happens to the text,
 * and accepts a NULL record.  A set replaces the message and the status; an
 * add appends to a message already set and keeps its status, or behaves as a
 * set (without the text's leading blanks) when none is set yet.  Text that
 * does not fit is cut and the buffer stays terminated.  The heap kind of the
 * record is in errinfo-alloc.cpp.
 */
#include <nelk/errinfo.h>

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>

#include <cstring>

/** Whether a record was given and its message buffer can be written. */
static bool rtErrInfoHasBuffer(PCRTERRINFO pErrInfo)
{
    return pErrInfo->cbMsg > 0 && RT_VALID_PTR(pErrInfo->pszMsg);
}

/** Skips the leading spaces of a text or format string. */
static const char *rtErrInfoSkipBlanks(const char *psz)
{
    while (*psz == ' ')
        psz++;
    return psz;
}

RTDECL(int) RTErrInfoSet(PRTERRINFO pErrInfo, int rc, const char *pszMsg) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pErrInfo))
        return rc;
    if (rtErrInfoHasBuffer(pErrInfo))
        RTStrCopy(pErrInfo->pszMsg, pErrInfo->cbMsg, RT_VALID_PTR(pszMsg) ? pszMsg : "<NULL>");
    pErrInfo->fFlags |= RTERRINFO_FLAGS_SET;
    pErrInfo->rc      = rc;
    return rc;
}

RTDECL(int) RTErrInfoSetV(PRTERRINFO pErrInfo, int rc, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pErrInfo))
        return rc;
    if (rtErrInfoHasBuffer(pErrInfo))
        RTStrPrintfV(pErrInfo->pszMsg, pErrInfo->cbMsg, pszFormat, va);
    pErrInfo->fFlags |= RTERRINFO_FLAGS_SET;
    pErrInfo->rc      = rc;
    return rc;
}

RTDECL(int) RTErrInfoSetF(PRTERRINFO pErrInfo, int rc, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    RTErrInfoSetV(pErrInfo, rc, pszFormat, va);
    va_end(va);
    return rc;
}

RTDECL(int) RTErrInfoAdd(PRTERRINFO pErrInfo, int rc, const char *pszMsg) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pErrInfo))
        return rc;
    if (!RT_VALID_PTR(pszMsg))
        pszMsg = "<NULL>";
    if (!(pErrInfo->fFlags & RTERRINFO_FLAGS_SET))
        return RTErrInfoSet(pErrInfo, rc, rtErrInfoSkipBlanks(pszMsg));
    if (rtErrInfoHasBuffer(pErrInfo))
        RTStrCat(pErrInfo->pszMsg, pErrInfo->cbMsg, pszMsg);
    return rc;
}

RTDECL(int) RTErrInfoAddV(PRTERRINFO pErrInfo, int rc, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pErrInfo))
        return rc;
    if (!(pErrInfo->fFlags & RTERRINFO_FLAGS_SET))
        return RTErrInfoSetV(pErrInfo, rc, RT_VALID_PTR(pszFormat) ? rtErrInfoSkipBlanks(pszFormat) : pszFormat, va);

    /* Append from the terminator, if it lies before the last two bytes of the buffer. */
    if (rtErrInfoHasBuffer(pErrInfo) && pErrInfo->cbMsg > 2)
    {
        char *pszEnd = (char *)std::memchr(pErrInfo->pszMsg, '\0', pErrInfo->cbMsg - 2);
        if (pszEnd)
            RTStrPrintfV(pszEnd, pErrInfo->cbMsg - (size_t)(pszEnd - pErrInfo->pszMsg), pszFormat, va);
    }
    return rc;
}

RTDECL(int) RTErrInfoAddF(PRTERRINFO pErrInfo, int rc, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    RTErrInfoAddV(pErrInfo, rc, pszFormat, va);
    va_end(va);
    return rc;
}
