/*
 * Processes: the identity of the current process (its id, the path of its
 * executable and the file name within it) and the process priority kept by
 * the thread layer; starting child processes (with redirected standard
 * handles, an environment, a search along the search path, or under another
 * account), waiting for them and terminating them, queries about processes,
 * and restarting the current program as a detached daemon.
 */
#ifndef NELK_PROCESS_H
#define NELK_PROCESS_H

#include <nelk/types.h>
#include <nelk/env.h>
#include <nelk/handle.h>

RT_C_DECLS_BEGIN

/** @name RTProcCreateEx flags
 * @{ */
#define RTPROC_FLAGS_DETACHED           UINT32_C(0x00000001)
#define RTPROC_FLAGS_HIDE_WINDOW        UINT32_C(0x00000002)
#define RTPROC_FLAGS_AS_SERVICE         UINT32_C(0x00000004)
#define RTPROC_FLAGS_SAME_CONTRACT      UINT32_C(0x00000008)
#define RTPROC_FLAGS_USER_PROFILE       UINT32_C(0x00000010)
#define RTPROC_FLAGS_NO_CONSOLE_WINDOW  UINT32_C(0x00000020)
#define RTPROC_FLAGS_PATH_SEARCH        UINT32_C(0x00000040)
#define RTPROC_FLAGS_RAW_ARGS           UINT32_C(0x00000080)
#define RTPROC_FLAGS_ENV_CHANGES        UINT32_C(0x00000100)
#define RTPROC_FLAGS_VALID_MASK         UINT32_C(0x000001ff)
/** @} */

/** Why a process ended. */
typedef enum RTPROCEXITREASON
{
    RTPROCEXITREASON_NORMAL = 1,
    RTPROCEXITREASON_SIGNAL = 2,
    RTPROCEXITREASON_ABEND  = 4
} RTPROCEXITREASON;

/** The exit status of a child. */
typedef struct RTPROCSTATUS
{
    int32_t             iStatus;
    RTPROCEXITREASON    enmReason;
} RTPROCSTATUS;
typedef RTPROCSTATUS *PRTPROCSTATUS;

/** @name RTProcWait flags
 * @{ */
#define RTPROCWAIT_FLAGS_BLOCK          UINT32_C(0)
#define RTPROCWAIT_FLAGS_NOBLOCK        UINT32_C(1)
#define RTPROCWAIT_F_BLOCK              RTPROCWAIT_FLAGS_BLOCK
#define RTPROCWAIT_F_NO_BLOCK           RTPROCWAIT_FLAGS_NOBLOCK
/** @} */

/** Starts a child; argv is NULL-terminated and includes argv[0]; the handle, user, password and pid pointers may be NULL. */
RTDECL(int)  RTProcCreateEx(const char *pszExec, const char * const *papszArgs, RTENV hEnv, uint32_t fFlags,
                            PCRTHANDLE phStdIn, PCRTHANDLE phStdOut, PCRTHANDLE phStdErr, const char *pszAsUser,
                            const char *pszPassword, RTPROCESS *phProcess) RT_NOEXCEPT;
/** RTProcCreateEx without handles, user and password. */
RTDECL(int)  RTProcCreate(const char *pszExec, const char * const *papszArgs, RTENV Env, unsigned fFlags,
                          RTPROCESS *pProcess) RT_NOEXCEPT;
RTDECL(int)  RTProcWait(RTPROCESS Process, unsigned fFlags, PRTPROCSTATUS pProcStatus) RT_NOEXCEPT;
RTDECL(int)  RTProcWaitNoResume(RTPROCESS Process, unsigned fFlags, PRTPROCSTATUS pProcStatus) RT_NOEXCEPT;
RTDECL(int)  RTProcTerminate(RTPROCESS Process) RT_NOEXCEPT;
RTDECL(int)  RTProcQueryParent(RTPROCESS hProcess, RTPROCESS *phParent) RT_NOEXCEPT;
RTDECL(int)  RTProcQueryUsername(RTPROCESS hProcess, char *pszUser, size_t cbUser, size_t *pcbUser) RT_NOEXCEPT;
/** The user name as a new string (free with RTStrFree). */
RTDECL(int)  RTProcQueryUsernameA(RTPROCESS hProcess, char **ppszUser) RT_NOEXCEPT;
RTDECL(uint64_t) RTProcGetAffinityMask(void) RT_NOEXCEPT;
/** Restarts the current program detached, with pszDaemonizedOpt appended to its arguments. */
RTDECL(int)  RTProcDaemonize(const char * const *papszArgs, const char *pszDaemonizedOpt) RT_NOEXCEPT;
RTDECL(bool) RTProcIsRunningByName(const char *pszName) RT_NOEXCEPT;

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
