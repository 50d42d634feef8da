/*
 * User messages for command-line programs: lines made of the program name,
 * a prefix ("error: ", "warning: ", "info: ") and the text, one prefix per
 * line of text, on the standard error or output stream.
 *
 * The program name is the file-name part of the program path that start-up
 * recorded, unless RTMsgSetProgName has set another.
 */
#ifndef NELK_MESSAGE_H
#define NELK_MESSAGE_H

#include <nelk/types.h>

#include <stdarg.h>

RT_C_DECLS_BEGIN

#ifndef NELK_RTEXITCODE_DEFINED
# define NELK_RTEXITCODE_DEFINED
/** Process exit codes of the library's command-line programs and tests. */
typedef enum RTEXITCODE
{
    /** Success. */
    RTEXITCODE_SUCCESS = 0,
    /** Failure. */
    RTEXITCODE_FAILURE = 1,
    /** Syntax error in the arguments. */
    RTEXITCODE_SYNTAX = 2,
    /** Initialisation failed. */
    RTEXITCODE_INIT = 3,
    /** Skipped (tests). */
    RTEXITCODE_SKIPPED = 4,
    /** Keeps the type 32 bits wide. */
    RTEXITCODE_32BIT_HACK = 0x7fffffff
} RTEXITCODE;
#endif

/** Sets the program name used in messages (at most 126 characters). */
RTDECL(int)        RTMsgSetProgName(const char *pszFormat, ...) RT_NOEXCEPT;

/** Prints "error: " lines to the standard error stream. */
RTDECL(int)        RTMsgError(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)        RTMsgErrorV(const char *pszFormat, va_list va) RT_NOEXCEPT;
/** Prints as RTMsgError and returns the exit code given (the process goes on). */
RTDECL(RTEXITCODE) RTMsgErrorExit(RTEXITCODE enmExitCode, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(RTEXITCODE) RTMsgErrorExitV(RTEXITCODE enmExitCode, const char *pszFormat, va_list va) RT_NOEXCEPT;
/** Prints as RTMsgError and returns the status given. */
RTDECL(int)        RTMsgErrorRc(int rc, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)        RTMsgErrorRcV(int rc, const char *pszFormat, va_list va) RT_NOEXCEPT;
/** Prints "warning: " lines to the standard error stream. */
RTDECL(int)        RTMsgWarning(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)        RTMsgWarningV(const char *pszFormat, va_list va) RT_NOEXCEPT;
/** Prints "info: " lines to the standard output stream. */
RTDECL(int)        RTMsgInfo(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int)        RTMsgInfoV(const char *pszFormat, va_list va) RT_NOEXCEPT;

/** Reports a failed RTR3Init on the standard error stream; returns RTEXITCODE_INIT. */
RTDECL(RTEXITCODE) RTMsgInitFailure(int rcRTR3Init) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_MESSAGE_H */
