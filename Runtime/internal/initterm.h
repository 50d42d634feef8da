/*
 * The start-up state that other parts of the runtime read, and the steps of
 * start-up that live in the Windows back end.
 *
 * Start-up (Runtime/r3/init.cpp) writes these records once, during the first
 * successful initialisation; afterwards they are read without a lock.  The
 * process id and the program path are kept in the process records of
 * Runtime/r3/win/process-win.h (g_pidProcSelf, g_szProcExePath and its
 * lengths), which the process and path getters read.  The Windows state
 * (module handles, version record, OS kind) is in internal/initterm-win.h.
 */
#ifndef RT_INTERNAL_INITTERM_H
#define RT_INTERNAL_INITTERM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The program start time: RTTimeNanoTS at start-up (0 until initialised). */
extern DECLHIDDEN(uint64_t) g_u64ProgramStartNanoTS;
/** The same reading divided by 1,000,000. */
extern DECLHIDDEN(uint64_t) g_u64ProgramStartMilliTS;

/** The recorded initialisation flags (RTR3INIT_FLAGS_*). */
DECLHIDDEN(uint32_t) rtR3InitFlags(void) RT_NOEXCEPT;
/** The recorded UTF-8 argument vector and its count (-1 and NULL while none is recorded). */
DECLHIDDEN(int) rtR3InitArgs(char ***ppapszArgs) RT_NOEXCEPT;

/**
 * Writes the UTF-8 path of the process's executable (the module that started
 * the process, not this library) into the buffer; a system failure is
 * converted, a buffer too small gives VERR_BUFFER_OVERFLOW (procexepath-win.cpp).
 */
DECLHIDDEN(int) rtProcInitExePath(char *pszPath, size_t cbPath) RT_NOEXCEPT;

/*
 * The Windows back end's part of start-up (init-win.cpp).
 */
/** The native first step: module handles, OS version, obtrusive settings, Windows-directory function. */
DECLHIDDEN(int) rtR3WinInitFirst(uint32_t fFlags) RT_NOEXCEPT;
/** Sets the error mode and restricts the DLL search path (see the flags); also run when leaving unobtrusive mode. */
DECLHIDDEN(int) rtR3WinInitObtrusive(uint32_t fFlags) RT_NOEXCEPT;
/**
 * Converts the C run time's own argument vector from the wide command line.
 * When papszArgs/cArgs are the run time's __argv/__argc and splitting the
 * command line gives cArgs entries, this stores cArgs UTF-8 strings in
 * papszDst (all NULL again after a failed conversion), sets *prc and returns
 * true; otherwise it returns false and the caller converts the narrow vector.
 */
DECLHIDDEN(bool) rtR3WinConvertCrtArgs(int cArgs, char **papszArgs, char **papszDst, int *prc) RT_NOEXCEPT;

/*
 * Hooks for the loggers, which start-up uses but does not create.
 */
/** Writes a release-log line (printf-style with the runtime's %R types); nothing until a release logger exists. */
DECLHIDDEN(void) rtR3InitLogRel(const char *pszFormat, ...) RT_NOEXCEPT;
/** Flushes the default debug logger and the release logger where they exist; nothing until they do. */
DECLHIDDEN(void) rtR3InitFlushLoggers(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_INITTERM_H */
