/*
 * The current process's identity and priority: RTProcSelf, the executable
 * path getters over the records start-up writes (process-win.h), and the
 * priority functions, which go through the thread layer (internal/thread.h).
 */
#include "process-win.h"
#include "internal/thread.h"

#include <nelk/process.h>
#include <nelk/err.h>

#include <windows.h>

#include <cstring>

DECLHIDDEN(RTPROCESS) g_pidProcSelf = NIL_RTPROCESS;
DECLHIDDEN(char)      g_szProcExePath[RTPROC_EXE_PATH_SIZE];
DECLHIDDEN(size_t)    g_cchProcExePath = 0;
DECLHIDDEN(size_t)    g_cchProcExeDir  = 0;
DECLHIDDEN(size_t)    g_offProcExeName = 0;

// Uses the cached id, or asks Windows and fills the cache when start-up has not recorded one yet.
// Threads that race here store the same id, so relaxed atomics are enough.
RTDECL(RTPROCESS) RTProcSelf(void) RT_NOEXCEPT
{
    RTPROCESS pid = __atomic_load_n(&g_pidProcSelf, __ATOMIC_RELAXED);
    if (pid != NIL_RTPROCESS)
        return pid;
    pid = GetCurrentProcessId();
    __atomic_store_n(&g_pidProcSelf, pid, __ATOMIC_RELAXED);
    return pid;
}

RTDECL(int) RTProcSetPriority(RTPROCPRIORITY enmPriority) RT_NOEXCEPT
{
    if (enmPriority < 1 || enmPriority > 5)
        return VERR_INVALID_PARAMETER;
    // Only 1 to 5 get here; the thread layer applies the priority and keeps the value
    // RTProcGetPriority reads.
    return rtThreadApplyProcPriority(enmPriority);
}

RTDECL(RTPROCPRIORITY) RTProcGetPriority(void) RT_NOEXCEPT
{
    return g_enmProcessPriority;
}

RTDECL(char *) RTProcGetExecutablePath(char *pszExecPath, size_t cbExecPath) RT_NOEXCEPT
{
    size_t const cchPath = g_cchProcExePath;
    // The terminator needs a byte too: a path of 20 bytes takes a buffer of 21. On refusal the
    // buffer stays untouched.
    if (cchPath == 0 || cchPath >= cbExecPath || !RT_VALID_PTR(pszExecPath))
        return nullptr;
    std::memcpy(pszExecPath, g_szProcExePath, cchPath);
    pszExecPath[cchPath] = '\0';
    return pszExecPath;
}

RTDECL(const char *) RTProcShortName(void) RT_NOEXCEPT
{
    // Points into the global buffer, so the caller must neither free nor change it.
    return &g_szProcExePath[g_offProcExeName];
}
