/*
 * Processes: the identity of the current process (its id, the path of its
 * executable and the file name within it) and the process priority kept by
 * the thread layer.
 */
#ifndef NELK_PROCESS_H
#define NELK_PROCESS_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A process priority: 1 to 5 (1 at load). */
typedef uint32_t RTPROCPRIORITY;

/** The calling process's id. */
RTDECL(RTPROCESS)       RTProcSelf(void) RT_NOEXCEPT;
/** Sets the process priority (1 to 5) through the thread layer. */
RTDECL(int)             RTProcSetPriority(RTPROCPRIORITY enmPriority) RT_NOEXCEPT;
/** The recorded process priority. */
RTDECL(RTPROCPRIORITY)  RTProcGetPriority(void) RT_NOEXCEPT;
/** Copies the executable's path recorded at start-up; NULL when none is recorded or it does not fit. */
RTDECL(char *)          RTProcGetExecutablePath(char *pszExecPath, size_t cbExecPath) RT_NOEXCEPT;
/** The file-name part of the recorded executable path (no copy). */
RTDECL(const char *)    RTProcShortName(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_PROCESS_H */
