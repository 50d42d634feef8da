/*
 * The console parts of the platform layer (consoleapi) and the C run time's
 * low-level descriptor calls (io.h, fcntl.h) that the standard streams use to
 * tell a console from a redirected file.
 *
 * A console here is a terminal: a handle whose descriptor is a tty.  Its
 * input mode is read from and written to the terminal settings (line input,
 * echo, signal characters); WriteConsoleW writes UTF-16 text to it as UTF-8.
 * Every other handle (file, pipe, the null device) is not a console, and the
 * console calls fail on it with ERROR_INVALID_HANDLE, as they do on Windows.
 *
 * The descriptor calls follow the C run time: _fileno gives a FILE's
 * descriptor, _isatty tells a character device, _get_osfhandle the system
 * handle behind a descriptor (owned by the run time; callers do not close
 * it), _setmode the translation mode.  POSIX descriptors never translate
 * line ends, so every descriptor reports binary as its previous mode.
 * _lock_file, _unlock_file and _getc_nolock let a reader take a FILE's lock
 * once for a run of characters.
 */
#ifndef PLATFORM_WINCONSOLE_H
#define PLATFORM_WINCONSOLE_H

#include <platform/wintypes.h>
#include <stdio.h>

PLATFORM_C_BEGIN

/* Console input modes. */
#define ENABLE_PROCESSED_INPUT          0x0001U
#define ENABLE_LINE_INPUT               0x0002U
#define ENABLE_ECHO_INPUT               0x0004U

WINBASEAPI BOOL WINAPI GetConsoleMode(HANDLE hConsole, LPDWORD pfMode);
WINBASEAPI BOOL WINAPI SetConsoleMode(HANDLE hConsole, DWORD fMode);
WINBASEAPI BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void *pvBuffer, DWORD cwcToWrite,
                                     LPDWORD pcwcWritten, LPVOID pvReserved);

/* Translation modes of the C run time's descriptors. */
#define _O_TEXT                         0x4000
#define _O_BINARY                       0x8000

/** The descriptor of a FILE, or -1 (errno EINVAL). */
WINBASEAPI int      _fileno(FILE *pFile);
/** Non-zero when the descriptor is a character device, else 0 (errno EBADF for a bad descriptor). */
WINBASEAPI int      _isatty(int fd);
/** The system handle behind the descriptor, or -1 (INVALID_HANDLE_VALUE) with errno EBADF. */
WINBASEAPI intptr_t _get_osfhandle(int fd);
/** Sets the translation mode; the previous mode, or -1 with errno EBADF or EINVAL. */
WINBASEAPI int      _setmode(int fd, int fMode);
/** Takes a FILE's lock (recursive) for a run of the unlocked calls below. */
WINBASEAPI void     _lock_file(FILE *pFile);
/** Releases the lock _lock_file took. */
WINBASEAPI void     _unlock_file(FILE *pFile);
/** fgetc for a caller that holds the FILE's lock (inline, like the run time's own macro). */
static inline int   _getc_nolock(FILE *pFile) { return getc_unlocked(pFile); }
/** Tells whether a handle is a console handle (looked up by name; no SDK header declares it). */
WINBASEAPI BOOL     WINAPI VerifyConsoleIoHandle(HANDLE hHandle);

PLATFORM_C_END

#endif /* PLATFORM_WINCONSOLE_H */
