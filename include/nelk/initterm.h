/*
 * Start-up and termination of the runtime inside the calling process.
 *
 * A program or module calls one of the RTR3Init* entry points before it uses
 * anything else of the library.  The first call prepares the process (system
 * state, locale, process id, thread layer, program path, optionally the
 * support-driver session, the UTF-8 argument vector and the start time);
 * later calls only add to that state.  There is no un-initialisation.
 *
 * The termination callbacks are clean-ups that the embedding program runs
 * explicitly with RTTermRunCallbacks; they run newest first.
 */
#ifndef NELK_INITTERM_H
#define NELK_INITTERM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Initialisation flags (the same values for every entry point).
 * @{ */
/** Also open the support-driver session (SUPR3Init). */
#define RTR3INIT_FLAGS_SUPLIB           UINT32_C(0x00000001)
/** The caller is a DLL (set by RTR3InitDll; only recorded). */
#define RTR3INIT_FLAGS_DLL              UINT32_C(0x00000002)
/** Leave the process's error mode and DLL search path alone. */
#define RTR3INIT_FLAGS_UNOBTRUSIVE      UINT32_C(0x00000004)
/** The caller's argument vector is already UTF-8 and is used unchanged. */
#define RTR3INIT_FLAGS_UTF8_ARGV        UINT32_C(0x00000008)
/** Restrict the DLL search path to the system directory. */
#define RTR3INIT_FLAGS_SYSTEM32_ONLY    UINT32_C(0x00000010)
/** @} */

/** The only interface version RTR3InitEx accepts. */
#define RTR3INIT_VER_1                  UINT32_C(1)

/**
 * Initialises the runtime for an executable and converts its arguments to
 * UTF-8.  On success *ppapszArgs points to the recorded UTF-8 vector (unless
 * RTR3INIT_FLAGS_UTF8_ARGV is given, in which case it is used as it is).
 */
RTDECL(int)  RTR3InitExe(int cArgs, char ***ppapszArgs, uint32_t fFlags) RT_NOEXCEPT;
/** Initialises the runtime for an executable without touching its arguments. */
RTDECL(int)  RTR3InitExeNoArguments(uint32_t fFlags) RT_NOEXCEPT;
/** Initialises the runtime for a DLL (RTR3INIT_FLAGS_DLL added, no arguments). */
RTDECL(int)  RTR3InitDll(uint32_t fFlags) RT_NOEXCEPT;
/**
 * The full form: interface version (RTR3INIT_VER_1, else VERR_NOT_SUPPORTED),
 * flags, argument count and vector (NULL for none) and the program path
 * (NULL: the process's executable).
 */
RTDECL(int)  RTR3InitEx(uint32_t iVersion, uint32_t fFlags, int cArgs, char ***ppapszArgs,
                        const char *pszProgramPath) RT_NOEXCEPT;
/** True once a first initialisation has completed successfully. */
RTDECL(bool) RTR3InitIsInitialized(void) RT_NOEXCEPT;
/** True while the process is in unobtrusive mode (RTR3INIT_FLAGS_UNOBTRUSIVE recorded). */
RTDECL(bool) RTR3InitIsUnobtrusive(void) RT_NOEXCEPT;


/** Why the termination callbacks run (unsigned 32-bit). */
typedef uint32_t RTTERMREASON;
/** The library is being unloaded; run-once resets every record on it. */
#define RTTERMREASON_UNLOAD             UINT32_C(4)

/** A termination callback: reason, status and the user argument it was registered with. */
typedef DECLCALLBACKPTR(void, PFNRTTERMCALLBACK)(RTTERMREASON enmReason, int32_t iStatus, void *pvUser);

/** Registers a termination callback at the head of the list (it runs first). */
RTDECL(int)  RTTermRegisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT;
/** Removes the newest registration of the pair; VERR_NOT_FOUND when there is none. */
RTDECL(int)  RTTermDeregisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT;
/** Runs and removes every registered callback, newest first, and discards the list. */
RTDECL(int)  RTTermRunCallbacks(RTTERMREASON enmReason, int32_t iStatus) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_INITTERM_H */
