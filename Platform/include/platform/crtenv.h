/*
 * The C run time's process environment, as the back ends call it: the
 * narrow table (_environ, getenv, _putenv) in the ANSI code page and the
 * wide mirror (_wenviron, _wgetenv, _wputenv) in UTF-16.
 *
 * Names compare without regard to case, as on Windows.  "NAME=" given to a
 * put function removes the variable.  Every change reaches the process's
 * POSIX environment (setenv/unsetenv), so child processes and other libraries
 * see it; the wide table is a mirror rebuilt from it, NULL until the first
 * wide call builds it.  Pointers into either table stay valid only until the
 * environment next changes.  The put functions return 0, or -1 with errno set
 * (EINVAL for a string without a name, ENOMEM).
 *
 * getenv is the run time's narrow look-up with the Windows name rule; the C
 * library's own declaration is seen first and then replaced by the macro.
 */
#ifndef PLATFORM_CRTENV_H
#define PLATFORM_CRTENV_H

#include <platform/wintypes.h>
#include <stdlib.h>

PLATFORM_C_BEGIN

WINBASEAPI char  ***WINAPI __p__environ(void);
WINBASEAPI WCHAR ***WINAPI __p__wenviron(void);
/** The narrow environment table ("NAME=value" strings, NULL-terminated). */
#define _environ    (*__p__environ())
/** The wide environment table, or NULL while no wide call has built it. */
#define _wenviron   (*__p__wenviron())

WINBASEAPI WCHAR *WINAPI _wgetenv(const WCHAR *pwszName);
WINBASEAPI int    WINAPI _wputenv(const WCHAR *pwszNameValue);
WINBASEAPI int    WINAPI _putenv(const char *pszNameValue);
/** The narrow look-up behind getenv. */
WINBASEAPI char  *WINAPI platCrtGetenv(const char *pszName);

PLATFORM_C_END

#ifdef __cplusplus
namespace std { using ::platCrtGetenv; }
#endif
#define getenv(a_pszName)   platCrtGetenv(a_pszName)

#endif /* PLATFORM_CRTENV_H */
