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


/** One Windows or COM error description of the Windows table (read-only). */
typedef struct RTWINERRMSG
{
    /** The English message. */
    const char *pszMsgFull;
    /** The SDK define name (ERROR_, WSA, E_, RPC_S_, ...). */
    const char *pszDefine;
    /** The Win32 error number or the HRESULT (compared as unsigned). */
    int32_t     iCode;
} RTWINERRMSG;
typedef RTWINERRMSG *PRTWINERRMSG;
typedef const RTWINERRMSG *PCRTWINERRMSG;
/** COM errors are described by the same records. */
typedef RTWINERRMSG RTCOMERRMSG;
typedef const RTCOMERRMSG *PCRTCOMERRMSG;

/**
 * Looks a Win32, Winsock or COM error code up; never NULL.  A code that is not
 * in the table but whose low 16 bits are a Win32 error reads "NAME 0x%X";
 * anything else "Unknown Status 0x%X" (both in rotating records).
 */
RTDECL(PCRTWINERRMSG) RTErrWinGet(uint32_t uCode) RT_NOEXCEPT;
/** Looks an HRESULT up: the same lookup as RTErrWinGet. */
RTDECL(PCRTCOMERRMSG) RTErrCOMGet(uint32_t uHResult) RT_NOEXCEPT;


/** Converts a Win32 or Winsock error number to a status (VERR_UNRESOLVED_ERROR when unknown). */
RTDECL(int) RTErrConvertFromWin32(uint32_t uNativeCode) RT_NOEXCEPT;
/** Converts an errno value to a status (VERR_UNRESOLVED_ERROR when unknown). */
RTDECL(int) RTErrConvertFromErrno(int iNativeCode) RT_NOEXCEPT;
/** Converts a status to an errno value: 0 for successes, EPROTO for unknown errors. */
RTDECL(int) RTErrConvertToErrno(int rc) RT_NOEXCEPT;
/** Converts an NT status to a status (VERR_UNRESOLVED_ERROR when unknown). */
RTDECL(int) RTErrConvertFromNtStatus(int32_t lNativeCode) RT_NOEXCEPT;


/** The magic of a RTERRVARS record that holds saved values. */
#define RTERRVARS_MAGIC         UINT32_C(0x19520117)

/** A saved copy of the thread's error variables. */
typedef struct RTERRVARS
{
    /** RTERRVARS_MAGIC while the record holds saved values. */
    uint32_t    u32Magic;
    /** The thread's Win32 last error. */
    int32_t     iLastError;
    /** The thread's Winsock last error. */
    int32_t     iWsaLastError;
    /** The C run time's errno. */
    int32_t     iErrno;
} RTERRVARS;
typedef RTERRVARS *PRTERRVARS;
typedef const RTERRVARS *PCRTERRVARS;

/** Saves the thread's last error, Winsock error and errno into pVars; returns pVars. */
RTDECL(PRTERRVARS) RTErrVarsSave(PRTERRVARS pVars) RT_NOEXCEPT;
/** Restores errno, the Winsock error and the last error from a saved record (nothing when not saved). */
RTDECL(void) RTErrVarsRestore(PCRTERRVARS pVars) RT_NOEXCEPT;
/** Tells whether two records are equal in all four fields. */
RTDECL(bool) RTErrVarsAreEqual(PCRTERRVARS pVars1, PCRTERRVARS pVars2) RT_NOEXCEPT;
/** Tells whether the thread's error variables differ from the saved ones (true when not saved). */
RTDECL(bool) RTErrVarsHaveChanged(PCRTERRVARS pVars) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_ERR_H */
