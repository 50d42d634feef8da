/*
 * The process environment through the C run time: the UTF-8 family
 * (RTEnvGetUtf8 and friends), which converts names and values to and from
 * UTF-16 and works on the run time's wide table, and the code-page family
 * (RTEnvGet and friends, also exported under the names ending in "Bad"),
 * which hands bytes unchanged to the narrow table.
 *
 * These are the back end of the environment-block functions when they are
 * given RTENV_DEFAULT (env-generic.cpp).  No lock of their own: the run time
 * keeps its tables consistent, and pointers into them stay valid only until
 * the environment next changes.  Failures of the run time's put functions
 * are converted from errno.
 */
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <cerrno>
#include <cstring>

/** Converts the result of a run-time put function to a status. */
static int rtEnvWinPutStatus(int rcCrt)
{
    if (rcCrt == 0)
        return VINF_SUCCESS;
    int const iErrno = errno;
    return iErrno ? RTErrConvertFromErrno(iErrno) : VERR_NO_MEMORY;
}

/** Hands "NAME=value" (UTF-16, in a temporary buffer) to the wide put function. */
static int rtEnvWinWidePut(PCRTUTF16 pwszNameValue)
{
    errno = 0;
    return rtEnvWinPutStatus(_wputenv(reinterpret_cast<const WCHAR *>(pwszNameValue)));
}

/** Looks a UTF-8 name up in the wide table: VINF_SUCCESS with the value, or a failure. */
static int rtEnvWinWideLookup(const char *pszVar, const WCHAR **ppwszValue)
{
    PRTUTF16 pwszVar = nullptr;
    int rc = RTStrToUtf16(pszVar, &pwszVar);
    if (RT_FAILURE(rc))
        return rc;
    *ppwszValue = _wgetenv(reinterpret_cast<const WCHAR *>(pwszVar));
    RTUtf16Free(pwszVar);
    return *ppwszValue ? VINF_SUCCESS : VERR_ENV_VAR_NOT_FOUND;
}


/*
 * The UTF-8 family.
 */

RTDECL(int) RTEnvGetUtf8(const char *pszVar, char *pszValue, size_t cbValue, size_t *pcchActual) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar))
        return VERR_INVALID_POINTER;
    if (pszValue && !RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;
    if (!pszValue && cbValue)
        return VERR_INVALID_PARAMETER;
    if (pcchActual && !RT_VALID_PTR(pcchActual))
        return VERR_INVALID_POINTER;
    if (!pcchActual && (!pszValue || cbValue == 0))
        return VERR_INVALID_PARAMETER;
    if (std::strchr(pszVar, '='))
        return VERR_ENV_INVALID_VAR_NAME;

    if (pcchActual)
        *pcchActual = 0;
    const WCHAR *pwszValue = nullptr;
    int rc = rtEnvWinWideLookup(pszVar, &pwszValue);
    if (RT_FAILURE(rc))
        return rc;
    PCRTUTF16 pwszValue16 = reinterpret_cast<PCRTUTF16>(pwszValue);
    if (cbValue)
        return RTUtf16ToUtf8Ex(pwszValue16, RTSTR_MAX, &pszValue, cbValue, pcchActual);
    return RTUtf16CalcUtf8LenEx(pwszValue16, RTSTR_MAX, pcchActual);
}

RTDECL(bool) RTEnvExistsUtf8(const char *pszVar) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar) || std::strchr(pszVar, '='))
        return false;
    const WCHAR *pwszValue;
    return RT_SUCCESS(rtEnvWinWideLookup(pszVar, &pwszValue));
}

RTDECL(int) RTEnvSetUtf8(const char *pszVar, const char *pszValue) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar) || !RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;
    if (std::strchr(pszVar, '='))
        return VERR_ENV_INVALID_VAR_NAME;

    /* One buffer for "NAME=value" and the terminator; an empty value removes the variable. */
    size_t cwcVar, cwcValue;
    int rc = RTStrCalcUtf16LenEx(pszVar, RTSTR_MAX, &cwcVar);
    if (RT_SUCCESS(rc))
        rc = RTStrCalcUtf16LenEx(pszValue, RTSTR_MAX, &cwcValue);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cwcTotal = cwcVar + 1 + cwcValue + 1;
    PRTUTF16 pwszNameValue = static_cast<PRTUTF16>(RTMemTmpAlloc(cwcTotal * sizeof(RTUTF16)));
    if (!pwszNameValue)
        return VERR_NO_TMP_MEMORY;

    PRTUTF16 pwszDst = pwszNameValue;
    rc = RTStrToUtf16Ex(pszVar, RTSTR_MAX, &pwszDst, cwcVar + 1, nullptr);
    if (RT_SUCCESS(rc))
    {
        pwszNameValue[cwcVar] = '=';
        pwszDst = &pwszNameValue[cwcVar + 1];
        rc = RTStrToUtf16Ex(pszValue, RTSTR_MAX, &pwszDst, cwcValue + 1, nullptr);
        if (RT_SUCCESS(rc))
            rc = rtEnvWinWidePut(pwszNameValue);
    }
    RTMemTmpFree(pwszNameValue);
    return rc;
}

RTDECL(int) RTEnvPutUtf8(const char *pszVarEqualValue) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVarEqualValue))
        return VERR_INVALID_POINTER;
    PRTUTF16 pwszNameValue = nullptr;
    int rc = RTStrToUtf16(pszVarEqualValue, &pwszNameValue);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtEnvWinWidePut(pwszNameValue);
    RTUtf16Free(pwszNameValue);
    return rc;
}

RTDECL(int) RTEnvUnsetUtf8(const char *pszVar) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar))
        return VERR_INVALID_POINTER;
    if (std::strchr(pszVar, '='))
        return VERR_ENV_INVALID_VAR_NAME;

    /* "NAME=" removes the variable, whether or not it is set. */
    size_t cwcVar;
    int rc = RTStrCalcUtf16LenEx(pszVar, RTSTR_MAX, &cwcVar);
    if (RT_FAILURE(rc))
        return rc;
    PRTUTF16 pwszNameValue = static_cast<PRTUTF16>(RTMemTmpAlloc((cwcVar + 2) * sizeof(RTUTF16)));
    if (!pwszNameValue)
        return VERR_NO_TMP_MEMORY;
    PRTUTF16 pwszDst = pwszNameValue;
    rc = RTStrToUtf16Ex(pszVar, RTSTR_MAX, &pwszDst, cwcVar + 1, nullptr);
    if (RT_SUCCESS(rc))
    {
        pwszNameValue[cwcVar]     = '=';
        pwszNameValue[cwcVar + 1] = '\0';
        rc = rtEnvWinWidePut(pwszNameValue);
    }
    RTMemTmpFree(pwszNameValue);
    return rc;
}


/*
 * The code-page family.
 */

/** Hands "NAME=value" to the narrow put function. */
static int rtEnvWinNarrowPut(const char *pszNameValue)
{
    errno = 0;
    return rtEnvWinPutStatus(_putenv(pszNameValue));
}

RTDECL(const char *) RTEnvGet(const char *pszVar) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar) || std::strchr(pszVar, '='))
        return nullptr;
    return getenv(pszVar);
}

RTDECL(bool) RTEnvExist(const char *pszVar) RT_NOEXCEPT
{
    return RTEnvGet(pszVar) != nullptr;
}

RTDECL(int) RTEnvSet(const char *pszVar, const char *pszValue) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar) || !RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;
    if (std::strchr(pszVar, '='))
        return VERR_ENV_INVALID_VAR_NAME;

    /* An empty value is stored as one blank, so that the variable stays defined. */
    if (*pszValue == '\0')
        pszValue = " ";
    size_t const cchVar   = std::strlen(pszVar);
    size_t const cchValue = std::strlen(pszValue);
    size_t const cbTotal  = cchVar + 1 + cchValue + 1;
    char  szSmall[256];
    char *pszNameValue = cbTotal <= sizeof(szSmall) ? szSmall : static_cast<char *>(RTMemTmpAlloc(cbTotal));
    if (!pszNameValue)
        return VERR_NO_TMP_MEMORY;
    std::memcpy(pszNameValue, pszVar, cchVar);
    pszNameValue[cchVar] = '=';
    std::memcpy(&pszNameValue[cchVar + 1], pszValue, cchValue + 1);

    int rc = rtEnvWinNarrowPut(pszNameValue);
    if (pszNameValue != szSmall)
        RTMemTmpFree(pszNameValue);
    return rc;
}

RTDECL(int) RTEnvPut(const char *pszVarEqualValue) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVarEqualValue))
        return VERR_INVALID_POINTER;
    return rtEnvWinNarrowPut(pszVarEqualValue);
}

RTDECL(int) RTEnvUnset(const char *pszVar) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar))
        return VERR_INVALID_POINTER;
    if (std::strchr(pszVar, '='))
        return VERR_ENV_INVALID_VAR_NAME;
    if (!getenv(pszVar))
        return VINF_ENV_VAR_NOT_FOUND;

    size_t const cchVar = std::strlen(pszVar);
    char  szSmall[256];
    char *pszNameValue = cchVar + 2 <= sizeof(szSmall) ? szSmall : static_cast<char *>(RTMemTmpAlloc(cchVar + 2));
    if (!pszNameValue)
        return VERR_NO_TMP_MEMORY;
    std::memcpy(pszNameValue, pszVar, cchVar);
    pszNameValue[cchVar]     = '=';
    pszNameValue[cchVar + 1] = '\0';

    int rc = rtEnvWinNarrowPut(pszNameValue);
    if (pszNameValue != szSmall)
        RTMemTmpFree(pszNameValue);
    return rc;
}

/* The code-page functions under their second names: the same code. */
RTDECL(const char *) RTEnvGetBad(const char *pszVar) RT_NOEXCEPT __attribute__((alias("RTEnvGet")));
RTDECL(bool) RTEnvExistsBad(const char *pszVar) RT_NOEXCEPT __attribute__((alias("RTEnvExist")));
RTDECL(int)  RTEnvSetBad(const char *pszVar, const char *pszValue) RT_NOEXCEPT __attribute__((alias("RTEnvSet")));
RTDECL(int)  RTEnvPutBad(const char *pszVarEqualValue) RT_NOEXCEPT __attribute__((alias("RTEnvPut")));
RTDECL(int)  RTEnvUnsetBad(const char *pszVar) RT_NOEXCEPT __attribute__((alias("RTEnvUnset")));
