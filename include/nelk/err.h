/*
 * Status codes and their conversions.
 *
 * The codes themselves are generated into nelk/err-codes.h from the catalogue
 * under Runtime/common/err.  This header adds the success tests, the message
 * records and the converters from operating-system error values.
 */
#ifndef NELK_ERR_H
#define NELK_ERR_H

#include <nelk/types.h>
#include <nelk/err-codes.h>

#define RT_SUCCESS(rc)          ((int32_t)(rc) >= 0)
#define RT_FAILURE(rc)          ((int32_t)(rc) < 0)
#define RT_SUCCESS_NP(rc)       RT_SUCCESS(rc)
#define RT_FAILURE_NP(rc)       RT_FAILURE(rc)

RT_C_DECLS_BEGIN

/** One status description of the status table (read-only). */
typedef struct RTSTATUSMSG
{
    /** The first sentence of the full message. */
    const char *pszMsgShort;
    /** The complete English message. */
    const char *pszMsgFull;
    /** The define name (VINF_, VWRN_ or VERR_). */
    const char *pszDefine;
    /** The status code. */
    int32_t     iCode;
} RTSTATUSMSG;
typedef RTSTATUSMSG *PRTSTATUSMSG;
typedef const RTSTATUSMSG *PCRTSTATUSMSG;

/** Looks a status up; never NULL (unknown codes get a rotating record). */
RTDECL(PCRTSTATUSMSG) RTErrGet(int rc) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_ERR_H */
