/*
 * The application's directories: where the running executable lives.  All
 * of them answer with the directory part of the program path that start-up
 * recorded (no trailing separator).
 */
#ifndef NELK_PATHEXEC_H
#define NELK_PATHEXEC_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/**
 * Copies the directory of the running executable into the buffer:
 * VERR_WRONG_ORDER before start-up has recorded the program path,
 * VERR_BUFFER_OVERFLOW when it does not fit with its terminator.
 */
RTDECL(int) RTPathExecDir(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** The application's private files (no architecture-specific split): the executable's directory. */
RTDECL(int) RTPathAppPrivateNoArch(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** The application's architecture-specific private files: the executable's directory. */
RTDECL(int) RTPathAppPrivateArch(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** The top of the architecture-specific private files: the executable's directory. */
RTDECL(int) RTPathAppPrivateArchTop(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** The application's shared libraries: the executable's directory. */
RTDECL(int) RTPathSharedLibs(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** The application's documentation: the executable's directory. */
RTDECL(int) RTPathAppDocs(char *pszPath, size_t cchPath) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_PATHEXEC_H */
