/*
 * Command lines and argument vectors: splitting a command line into an
 * argument vector and joining a vector back into one command line, in the
 * quoting convention of the Microsoft C run-time or of the Bourne shell
 * (joining also without any quoting).
 *
 * A split vector is freed with RTGetOptArgvFree, a joined string with
 * RTStrFree (the UTF-16 form with RTUtf16Free).
 */
#ifndef NELK_GETOPT_H
#define NELK_GETOPT_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Quoting styles: the low two bits of the flags.
 * @{ */
/** The Microsoft C run-time convention (double quotes, backslash escapes before them). */
#define RTGETOPTARGV_CNV_QUOTE_MS_CRT       UINT32_C(0)
/** The Bourne shell convention (single and double quotes, backslash escapes). */
#define RTGETOPTARGV_CNV_QUOTE_BOURNE_SH    UINT32_C(1)
/** No quoting at all (joining only). */
#define RTGETOPTARGV_CNV_UNQUOTED           UINT32_C(2)
/** The style bits. */
#define RTGETOPTARGV_CNV_MASK               UINT32_C(3)
/** @} */

/**
 * Splits a command line into an argument vector.
 *
 * @returns VINF_SUCCESS; VERR_INVALID_FLAGS for flags other than 0 and 1;
 *          VERR_INVALID_PARAMETER for an empty separator string;
 *          VERR_INVALID_POINTER; VERR_NO_STR_MEMORY / VERR_NO_MEMORY; a UTF-8
 *          decoding status for a bad command line or separator string.
 * @param   ppapszArgv      Receives the null-terminated vector (free it with
 *                          RTGetOptArgvFree).
 * @param   pcArgs          Receives the argument count.
 * @param   pszCmdLine      The command line (UTF-8).
 * @param   fFlags          RTGETOPTARGV_CNV_QUOTE_MS_CRT or RTGETOPTARGV_CNV_QUOTE_BOURNE_SH.
 * @param   pszSeparators   The separator characters; NULL for blank, tab,
 *                          line feed and carriage return.
 */
RTDECL(int)  RTGetOptArgvFromString(char ***ppapszArgv, int *pcArgs, const char *pszCmdLine, uint32_t fFlags,
                                    const char *pszSeparators) RT_NOEXCEPT;

/** Frees a vector made by RTGetOptArgvFromString (NULL is ignored). */
RTDECL(void) RTGetOptArgvFree(char **papszArgv) RT_NOEXCEPT;

/**
 * Joins a null-terminated argument vector into one command line, quoting
 * each argument as the style requires (an empty argument becomes a pair of
 * double quotes in the two quoting styles, so that it survives splitting).
 *
 * @returns VINF_SUCCESS; VERR_INVALID_PARAMETER for flags above 2;
 *          VERR_INVALID_POINTER; VERR_NO_STR_MEMORY or the reallocation
 *          status when memory runs out.
 */
RTDECL(int)  RTGetOptArgvToString(char **ppszCmdLine, const char * const *papszArgv, uint32_t fFlags) RT_NOEXCEPT;

/** RTGetOptArgvToString with the result converted to UTF-16. */
RTDECL(int)  RTGetOptArgvToUtf16String(PRTUTF16 *ppwszCmdLine, const char * const *papszArgv, uint32_t fFlags) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_GETOPT_H */
