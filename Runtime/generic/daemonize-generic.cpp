/*
 * Restarting the current program as a detached daemon: the same executable
 * with the same arguments plus one option that tells the new instance it is
 * the daemon, its standard handles on the null device.
 */
#include <nelk/process.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/path.h>

RTDECL(int) RTProcDaemonize(const char * const *papszArgs, const char *pszDaemonizedOpt) RT_NOEXCEPT
{
    char szExecPath[RTPATH_MAX];
    if (!RTProcGetExecutablePath(szExecPath, sizeof(szExecPath)))
        return VERR_WRONG_ORDER;

    size_t cArgs = 0;
    while (papszArgs[cArgs])
        cArgs++;
    const char **papszNewArgs = (const char **)RTMemAlloc((cArgs + 2) * sizeof(papszNewArgs[0]));
    if (!papszNewArgs)
        return VERR_NO_MEMORY;
    for (size_t i = 0; i < cArgs; i++)
        papszNewArgs[i] = papszArgs[i];
    papszNewArgs[cArgs]     = pszDaemonizedOpt;
    papszNewArgs[cArgs + 1] = nullptr;

    RTFILE hFileIn = NIL_RTFILE;
    int rc = RTFileOpenBitBucket(&hFileIn, RTFILE_OPEN_READ);
    if (RT_SUCCESS(rc))
    {
        RTFILE hFileOut = NIL_RTFILE;
        rc = RTFileOpenBitBucket(&hFileOut, RTFILE_OPEN_WRITE);
        if (RT_SUCCESS(rc))
        {
            RTHANDLE hStdIn;
            hStdIn.enmType = RTHANDLETYPE_FILE;
            hStdIn.u.hFile = hFileIn;
            RTHANDLE hStdOut;
            hStdOut.enmType = RTHANDLETYPE_FILE;
            hStdOut.u.hFile = hFileOut;
            rc = RTProcCreateEx(szExecPath, papszNewArgs, RTENV_DEFAULT, RTPROC_FLAGS_DETACHED | RTPROC_FLAGS_SAME_CONTRACT,
                                &hStdIn, &hStdOut, &hStdOut, nullptr, nullptr, nullptr);
            RTFileClose(hFileOut);
        }
        RTFileClose(hFileIn);
    }
    RTMemFree(papszNewArgs);
    return rc;
}
