/*
 * Placeholder "%R" handlers, in use until the custom format types are built.
 *
 * They consume what the real handlers consume for a type they do not know:
 * rtStrFormatRuntimeType moves past "R" and the following character and
 * prints nothing; rtStrFormatCustomType takes the pointer-sized value, moves
 * past "R[name]" and prints "<missing:%R[name]>", as for a name that is not
 * registered (a malformed name prints nothing and leaves the pointer after
 * "R[").  This file goes away when the real handlers arrive.
 */
#include "strformat-internal.h"

DECLHIDDEN(size_t) rtStrFormatRuntimeType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                          va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags,
                                          char chArgSize) RT_NOEXCEPT
{
    RT_NOREF(pfnOutput, pvArgOutput, pArgs, cchWidth, cchPrecision, fFlags, chArgSize);
    const char *psz = *ppszFormat + 1;  /* past the "R" */
    if (*psz)
        psz++;
    *ppszFormat = psz;
    return 0;
}

DECLHIDDEN(size_t) rtStrFormatCustomType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                         va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags,
                                         char chArgSize) RT_NOEXCEPT
{
    RT_NOREF(cchWidth, cchPrecision, fFlags, chArgSize);
    (void)va_arg(*pArgs, void *);

    const char *pszName = *ppszFormat + 2;  /* past "R[" */
    const char *pszEnd  = pszName;
    while (*pszEnd && *pszEnd != ']' && *pszEnd != '%' && *pszEnd != '[')
        pszEnd++;
    if (*pszEnd != ']')
    {
        *ppszFormat = pszName;
        return 0;
    }
    *ppszFormat = pszEnd + 1;

    size_t cch = pfnOutput(pvArgOutput, "<missing:%R[", sizeof("<missing:%R[") - 1);
    cch += pfnOutput(pvArgOutput, pszName, (size_t)(pszEnd - pszName));
    cch += pfnOutput(pvArgOutput, "]>", 2);
    return cch;
}
