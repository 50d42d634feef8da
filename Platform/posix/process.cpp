/*
 * Processes as a waitable kind of the platform layer's handle table:
 * CreateProcessW over posix_spawn, OpenProcess, GetExitCodeProcess,
 * TerminateProcess, GetProcessId, NtQueryInformationProcess (basic
 * information), GetUserNameW, ResumeThread of a child's thread handle and
 * the memory of the calling process (Read/WriteProcessMemory).
 *
 * A process object holds a pidfd of its process.  One reaper thread (started
 * with the first process object) watches every pidfd with epoll; when one
 * becomes readable the process has ended: a child this layer started is
 * reaped with waitid on its own pid (never on any child, so children that
 * others start in this process are left alone), its exit code recorded and
 * the object signalled.  The reaper holds a reference on every object it
 * watches, so children whose handles are all closed are still reaped and
 * leave no zombie.  Children started here stay findable by pid (OpenProcess
 * answers the same object) until their object goes.
 *
 * Exit codes: a normal exit reports its status (0 to 255); a child ended by
 * TerminateProcess reports the code given there.  A signal death reports
 * 0xC0000005 (access violation) for SIGSEGV and SIGBUS, 0xC000001D (illegal
 * instruction) for SIGILL, 0xC0000094 (integer division by zero) for SIGFPE,
 * 3 for SIGABRT (what the C run time's abort exits with), 0xC000013A
 * (ended by Ctrl+C) for SIGINT, and 128 plus the signal number for any other
 * signal.  A process that this layer did not start cannot be reaped here; its
 * end is seen, its exit code is 0 unless it was ended by TerminateProcess.
 */
/* Before <windows.h>, whose __argv macro would rename a parameter of posix_spawn. */
#include <spawn.h>

#include "objects.h"
#include "dospath.h"
#include "file.h"
#include "pipe.h"

#include <ntstatus.h>
#include <shellapi.h>
#include <nelk/nt/ntps.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

/* The POSIX environment itself (<windows.h> names the C run time's copy "environ"). */
extern char **__environ;

namespace
{

/** A process object. */
struct PLATPROCESS
{
    PLATOBJ     Core;
    pid_t       pid;
    /** The pidfd (closed by the reaper once the end is seen; -1 then). */
    int         pidfd;
    /** Started by this layer: reaped here, findable by pid. */
    bool        fChild;
    /* The rest is guarded by the dispatcher lock. */
    bool        fExited;
    bool        fTerminated;
    DWORD       dwExitCode;
    DWORD       dwTermCode;
};

bool platProcessIsSignalled(PLATOBJ *pObj, PLATTHREAD *pThread);
bool platProcessConsume(PLATOBJ *pObj, PLATTHREAD *pThread);
void platProcessDetachLocked(PLATOBJ *pObj);
void platProcessDestroy(PLATOBJ *pObj);

const PLATOBJOPS g_ProcessOps =
{
    PLATOBJTYPE_PROCESS,
    platProcessIsSignalled,
    platProcessConsume,
    platProcessDetachLocked,
    platProcessDestroy
};

/** Children started here whose object lives, by pid (dispatcher lock). */
std::unordered_map<pid_t, PLATPROCESS *> *g_pmapChildren = nullptr;
pthread_once_t  g_ReaperOnce = PTHREAD_ONCE_INIT;
int             g_fdReaper = -1;

bool platProcessIsSignalled(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pThread;
    return ((PLATPROCESS *)pObj)->fExited;
}

bool platProcessConsume(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pObj; (void)pThread;
    return false;   /* stays signalled */
}

void platProcessDetachLocked(PLATOBJ *pObj)
{
    PLATPROCESS *pProc = (PLATPROCESS *)pObj;
    if (pProc->fChild && g_pmapChildren)
    {
        auto It = g_pmapChildren->find(pProc->pid);
        if (It != g_pmapChildren->end() && It->second == pProc)
            g_pmapChildren->erase(It);
    }
}

void platProcessDestroy(PLATOBJ *pObj)
{
    PLATPROCESS *pProc = (PLATPROCESS *)pObj;
    if (pProc->pidfd >= 0)
        close(pProc->pidfd);
    delete pProc;
}

int platPidfdOpen(pid_t pid)
{
    return (int)syscall(SYS_pidfd_open, pid, 0);
}

/** The exit code reported for a child that waitid describes. */
DWORD platProcessExitCodeOf(siginfo_t const *pInfo)
{
    if (pInfo->si_code == CLD_EXITED)
        return (DWORD)pInfo->si_status;
    switch (pInfo->si_status)
    {
        case SIGSEGV:
        case SIGBUS:    return 0xC0000005;
        case SIGILL:    return 0xC000001D;
        case SIGFPE:    return 0xC0000094;
        case SIGABRT:   return 3;
        case SIGINT:    return 0xC000013A;
        default:        return 128 + (DWORD)pInfo->si_status;
    }
}

/** Records the end of a watched process and signals it; the reaper's reference is dropped by the caller. */
void platProcessEnded(PLATPROCESS *pProc)
{
    DWORD dwExitCode = 0;
    if (pProc->fChild)
    {
        siginfo_t Info;
        std::memset(&Info, 0, sizeof(Info));
        int rc;
        do
            rc = waitid(P_PID, (id_t)pProc->pid, &Info, WEXITED);
        while (rc != 0 && errno == EINTR);
        if (rc == 0)
            dwExitCode = platProcessExitCodeOf(&Info);
    }
    epoll_ctl(g_fdReaper, EPOLL_CTL_DEL, pProc->pidfd, nullptr);

    platDispatcherLock();
    close(pProc->pidfd);
    pProc->pidfd = -1;
    pProc->dwExitCode = pProc->fTerminated ? pProc->dwTermCode : dwExitCode;
    pProc->fExited = true;
    platObjSignalledLocked(&pProc->Core);
    PLATOBJ *pDestroy = platObjReleaseLocked(&pProc->Core);
    platDispatcherUnlock();
    if (pDestroy)
        pDestroy->pOps->pfnDestroy(pDestroy);
}

void *platProcessReaperThread(void *pvUser)
{
    (void)pvUser;
    for (;;)
    {
        struct epoll_event aEvents[16];
        int const cEvents = epoll_wait(g_fdReaper, aEvents, 16, -1);
        if (cEvents < 0)
        {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        for (int i = 0; i < cEvents; i++)
            platProcessEnded((PLATPROCESS *)aEvents[i].data.ptr);
    }
}

void platProcessReaperStart(void)
{
    g_fdReaper = epoll_create1(EPOLL_CLOEXEC);
    if (g_fdReaper < 0)
        return;
    /* The reaper must not take signals meant for the program's own threads. */
    sigset_t SigAll, SigOld;
    sigfillset(&SigAll);
    pthread_sigmask(SIG_BLOCK, &SigAll, &SigOld);
    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_t hThread;
    if (pthread_create(&hThread, &Attr, platProcessReaperThread, nullptr) != 0)
    {
        close(g_fdReaper);
        g_fdReaper = -1;
    }
    pthread_attr_destroy(&Attr);
    pthread_sigmask(SIG_SETMASK, &SigOld, nullptr);
}

/**
 * Makes a process object over a pidfd (taken over), watched by the reaper,
 * and enters it in the handle table; null with the last error on failure
 * (the pidfd is then closed).  Dispatcher lock NOT held.
 */
HANDLE platProcessNewHandle(pid_t pid, int pidfd, bool fChild)
{
    pthread_once(&g_ReaperOnce, platProcessReaperStart);
    PLATPROCESS *pProc = new (std::nothrow) PLATPROCESS();
    if (!pProc || g_fdReaper < 0)
    {
        delete pProc;
        close(pidfd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    platObjInit(&pProc->Core, &g_ProcessOps);
    pProc->pid    = pid;
    pProc->pidfd  = pidfd;
    pProc->fChild = fChild;

    platDispatcherLock();
    if (fChild)
    {
        if (!g_pmapChildren)
            g_pmapChildren = new (std::nothrow) std::unordered_map<pid_t, PLATPROCESS *>();
        if (g_pmapChildren)
            (*g_pmapChildren)[pid] = pProc;
    }
    HANDLE hProcess = platHandleInsertLocked(&pProc->Core);
    /* The reaper's reference. */
    pProc->Core.cRefs++;
    platDispatcherUnlock();

    struct epoll_event Event;
    std::memset(&Event, 0, sizeof(Event));
    Event.events   = EPOLLIN;
    Event.data.ptr = pProc;
    if (epoll_ctl(g_fdReaper, EPOLL_CTL_ADD, pidfd, &Event) != 0)
    {
        /* Cannot be watched: treat as ended now (a child is reaped, blocking, only if it had ended). */
        platProcessEnded(pProc);
    }
    if (!hProcess)
    {
        platObjRelease(&pProc->Core);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return hProcess;
}

/** Takes a reference on the process object behind a handle; null for other handles. */
PLATPROCESS *platProcessRetain(HANDLE hProcess)
{
    platDispatcherLock();
    PLATPROCESS *pProc = (PLATPROCESS *)platHandleLookupLocked(hProcess, PLATOBJTYPE_PROCESS);
    if (pProc)
        pProc->Core.cRefs++;
    platDispatcherUnlock();
    return pProc;
}

/** The descriptor behind a standard handle given to a child, or -1 (left closed). */
int platProcessFdOfHandle(HANDLE hStd)
{
    if (hStd == nullptr || hStd == INVALID_HANDLE_VALUE)
        return -1;
    int fd = platFileFdOfHandle(hStd);
    if (fd < 0)
        fd = platPipeFdOfHandle(hStd);
    if (fd < 0)
        fd = platSocketFdOfHandle(hStd);
    return fd;
}

/**
 * A private copy of fd for the child's standard descriptor, close-on-exec in
 * this process.  A pipe end in non-blocking mode (overlapped ends are) is
 * opened anew through /proc, which gives the child a blocking description of
 * the same pipe; everything else is duplicated.
 */
int platProcessStdCopy(int fd)
{
    int const fFl = fcntl(fd, F_GETFL);
    if (fFl >= 0 && (fFl & O_NONBLOCK))
    {
        struct stat St;
        if (fstat(fd, &St) == 0 && S_ISFIFO(St.st_mode))
        {
            char szPath[64];
            std::snprintf(szPath, sizeof(szPath), "/proc/self/fd/%d", fd);
            int const fAccMode = fFl & O_ACCMODE;
            int const fdNew = open(szPath, fAccMode | O_NONBLOCK | O_CLOEXEC);
            if (fdNew >= 0)
            {
                fcntl(fdNew, F_SETFL, fFl & ~O_NONBLOCK & ~O_ACCMODE);
                if (fdNew >= 3)
                    return fdNew;
                int const fdHigh = fcntl(fdNew, F_DUPFD_CLOEXEC, 3);
                close(fdNew);
                return fdHigh;
            }
        }
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

/** A UTF-16 (or ANSI) environment block as envp strings. */
bool platProcessEnvFromBlock(LPVOID pvEnvironment, bool fUnicode, std::vector<std::string> &vecEnv)
{
    if (fUnicode)
    {
        const WCHAR *pwsz = (const WCHAR *)pvEnvironment;
        while (*pwsz)
        {
            std::string str;
            if (!platUtf16ToUtf8(pwsz, str))
                return false;
            /* Drive-current-directory entries ("=C:=...") mean nothing here. */
            if (str[0] != '=')
                vecEnv.push_back(str);
            while (*pwsz)
                pwsz++;
            pwsz++;
        }
    }
    else
    {
        const char *psz = (const char *)pvEnvironment;
        while (*psz)
        {
            if (*psz != '=')
                vecEnv.push_back(psz);
            psz += std::strlen(psz) + 1;
        }
    }
    return true;
}

/** The spawn attributes and file actions of one creation, released on every path. */
struct PlatSpawnSetup
{
    posix_spawn_file_actions_t  Actions;
    posix_spawnattr_t           Attr;
    int                         afdStd[3] = { -1, -1, -1 };
    PlatSpawnSetup()
    {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attr);
    }
    ~PlatSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attr);
        for (int fd : afdStd)
            if (fd >= 0)
                close(fd);
    }
};

} /* anonymous namespace */


BOOL WINAPI CreateProcessW(LPCWSTR pwszApplicationName, LPWSTR pwszCommandLine, LPSECURITY_ATTRIBUTES pProcessAttributes,
                           LPSECURITY_ATTRIBUTES pThreadAttributes, BOOL fInheritHandles, DWORD fCreationFlags,
                           LPVOID pvEnvironment, LPCWSTR pwszCurrentDirectory, LPSTARTUPINFOW pStartupInfo,
                           LPPROCESS_INFORMATION pProcessInformation)
{
    (void)pProcessAttributes; (void)pThreadAttributes;
    if (platFaultCheck("CreateProcessW"))
        return FALSE;
    if (!pProcessInformation || !pStartupInfo || (!pwszApplicationName && !pwszCommandLine))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    /* The argument vector, split back by the C run time's rules. */
    std::vector<std::string> vecArgs;
    if (pwszCommandLine && *pwszCommandLine)
    {
        int     cArgs = 0;
        LPWSTR *papwszArgs = CommandLineToArgvW(pwszCommandLine, &cArgs);
        if (!papwszArgs)
            return FALSE;
        bool fOk = true;
        for (int i = 0; i < cArgs && fOk; i++)
        {
            std::string str;
            fOk = platUtf16ToUtf8(papwszArgs[i], str);
            vecArgs.push_back(str);
        }
        LocalFree(papwszArgs);
        if (!fOk)
        {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return FALSE;
        }
    }

    /* The executable: a DOS path, mapped, never searched for. */
    std::string     strExe;
    PLATDOSPATHKIND enmKind = PLATDOSPATHKIND_POSIX;
    DWORD dwErr;
    if (pwszApplicationName)
        dwErr = platDosPathToPosix(pwszApplicationName, strExe, &enmKind);
    else
        dwErr = platDosPathToPosixUtf8(vecArgs.empty() ? "" : vecArgs[0].c_str(), strExe, &enmKind);
    if (dwErr == ERROR_SUCCESS && enmKind != PLATDOSPATHKIND_POSIX)
        dwErr = ERROR_ACCESS_DENIED;    /* a device or a pipe is no program */
    if (dwErr != ERROR_SUCCESS)
    {
        SetLastError(dwErr);
        return FALSE;
    }
    if (vecArgs.empty())
        vecArgs.push_back(strExe);

    std::vector<std::string> vecEnv;
    if (   pvEnvironment
        && !platProcessEnvFromBlock(pvEnvironment, (fCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0, vecEnv))
    {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    std::string strCwd;
    if (pwszCurrentDirectory)
    {
        dwErr = platDosPathToPosix(pwszCurrentDirectory, strCwd, &enmKind);
        if (dwErr != ERROR_SUCCESS)
        {
            SetLastError(dwErr);
            return FALSE;
        }
    }

    PlatSpawnSetup Setup;
    if (pStartupInfo->dwFlags & STARTF_USESTDHANDLES)
    {
        HANDLE const ahStd[3] = { pStartupInfo->hStdInput, pStartupInfo->hStdOutput, pStartupInfo->hStdError };
        for (int i = 0; i < 3; i++)
        {
            int const fd = platProcessFdOfHandle(ahStd[i]);
            if (fd >= 0)
            {
                Setup.afdStd[i] = platProcessStdCopy(fd);
                if (Setup.afdStd[i] < 0)
                {
                    platSetLastErrorFromErrno(errno);
                    return FALSE;
                }
                posix_spawn_file_actions_adddup2(&Setup.Actions, Setup.afdStd[i], i);
            }
            else
                posix_spawn_file_actions_addclose(&Setup.Actions, i);
        }
    }
    if (!fInheritHandles)
        posix_spawn_file_actions_addclosefrom_np(&Setup.Actions, 3);
    if (!strCwd.empty())
        posix_spawn_file_actions_addchdir_np(&Setup.Actions, strCwd.c_str());

    short fSpawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (fCreationFlags & DETACHED_PROCESS)
        fSpawnFlags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&Setup.Attr, fSpawnFlags);
    sigset_t SigSet;
    sigemptyset(&SigSet);
    posix_spawnattr_setsigmask(&Setup.Attr, &SigSet);
    sigfillset(&SigSet);
    posix_spawnattr_setsigdefault(&Setup.Attr, &SigSet);

    std::vector<char *> vecArgv;
    for (std::string &str : vecArgs)
        vecArgv.push_back(str.data());
    vecArgv.push_back(nullptr);
    std::vector<char *> vecEnvp;
    for (std::string &str : vecEnv)
        vecEnvp.push_back(str.data());
    vecEnvp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, strExe.c_str(), &Setup.Actions, &Setup.Attr, vecArgv.data(),
                         pvEnvironment ? vecEnvp.data() : __environ);
    if (rc != 0)
    {
        SetLastError(platPathErrnoToWin32(rc, strExe.c_str()));
        return FALSE;
    }

    int const pidfd = platPidfdOpen(pid);
    if (pidfd < 0)
    {
        int const iErrno = errno;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        { /* again */ }
        platSetLastErrorFromErrno(iErrno);
        return FALSE;
    }
    HANDLE hProcess = platProcessNewHandle(pid, pidfd, true /*fChild*/);
    if (!hProcess)
        return FALSE;
    /* The thread handle stands for the process; it only needs to close. */
    HANDLE hThread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), hProcess, GetCurrentProcess(), &hThread, 0, FALSE, DUPLICATE_SAME_ACCESS))
    {
        CloseHandle(hProcess);
        return FALSE;
    }
    pProcessInformation->hProcess    = hProcess;
    pProcessInformation->hThread     = hThread;
    pProcessInformation->dwProcessId = (DWORD)pid;
    pProcessInformation->dwThreadId  = (DWORD)pid;
    return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD fDesiredAccess, BOOL fInheritHandle, DWORD idProcess)
{
    (void)fInheritHandle;
    if (platFaultCheck("OpenProcess"))
        return nullptr;
    pid_t const pid = (pid_t)idProcess;
    if (pid <= 0 || idProcess > (DWORD)INT32_MAX)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    /* A child of ours whose object still lives is that object. */
    platDispatcherLock();
    if (g_pmapChildren)
    {
        auto It = g_pmapChildren->find(pid);
        if (It != g_pmapChildren->end())
        {
            PLATPROCESS *pProc = It->second;
            pProc->Core.cRefs++;
            HANDLE hProcess = platHandleInsertLocked(&pProc->Core);
            if (!hProcess)
                pProc->Core.cRefs--;
            platDispatcherUnlock();
            if (!hProcess)
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return hProcess;
        }
    }
    platDispatcherUnlock();

    if (kill(pid, 0) != 0)
    {
        if (errno == ESRCH)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        /* Signalling is what termination needs; the other rights only look. */
        if (errno == EPERM && (fDesiredAccess & (PROCESS_TERMINATE | MAXIMUM_ALLOWED)))
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    int const pidfd = platPidfdOpen(pid);
    if (pidfd < 0)
    {
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : platErrnoToWin32(errno));
        return nullptr;
    }
    return platProcessNewHandle(pid, pidfd, false /*fChild*/);
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD pdwExitCode)
{
    if (platFaultCheck("GetExitCodeProcess"))
        return FALSE;
    if (!pdwExitCode)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hProcess == PLAT_PSEUDO_PROCESS)
    {
        *pdwExitCode = STILL_ACTIVE;
        return TRUE;
    }
    platDispatcherLock();
    PLATPROCESS *pProc = (PLATPROCESS *)platHandleLookupLocked(hProcess, PLATOBJTYPE_PROCESS);
    if (pProc)
        *pdwExitCode = pProc->fExited ? pProc->dwExitCode : STILL_ACTIVE;
    platDispatcherUnlock();
    if (!pProc)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    if (platFaultCheck("TerminateProcess"))
        return FALSE;
    if (hProcess == PLAT_PSEUDO_PROCESS)
        _exit((int)uExitCode);
    PLATPROCESS *pProc = platProcessRetain(hProcess);
    if (!pProc)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }

    DWORD dwErr = ERROR_SUCCESS;
    platDispatcherLock();
    bool fEnded = pProc->fExited;
    if (!fEnded && pProc->fChild)
    {
        /* A child that has ended but is not reaped yet keeps its own exit code. */
        siginfo_t Info;
        std::memset(&Info, 0, sizeof(Info));
        fEnded = waitid(P_PID, (id_t)pProc->pid, &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == pProc->pid;
    }
    if (fEnded)
        dwErr = ERROR_ACCESS_DENIED;
    else if (syscall(SYS_pidfd_send_signal, pProc->pidfd, SIGKILL, nullptr, 0) != 0)
        dwErr = errno == EPERM ? ERROR_ACCESS_DENIED : platErrnoToWin32(errno);
    else if (!pProc->fTerminated)
    {
        pProc->fTerminated = true;
        pProc->dwTermCode  = uExitCode;
    }
    platDispatcherUnlock();
    platObjRelease(&pProc->Core);
    if (dwErr != ERROR_SUCCESS)
    {
        SetLastError(dwErr);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE hProcess)
{
    if (hProcess == PLAT_PSEUDO_PROCESS)
        return (DWORD)getpid();
    platDispatcherLock();
    PLATPROCESS *pProc = (PLATPROCESS *)platHandleLookupLocked(hProcess, PLATOBJTYPE_PROCESS);
    DWORD const idProcess = pProc ? (DWORD)pProc->pid : 0;
    platDispatcherUnlock();
    if (!pProc)
        SetLastError(ERROR_INVALID_HANDLE);
    return idProcess;
}

/** The parent of a live process from /proc (field 4 of its stat line); -1 when it cannot be read. */
static pid_t platProcessParentOf(pid_t pid)
{
    char szPath[64];
    std::snprintf(szPath, sizeof(szPath), "/proc/%d/stat", (int)pid);
    FILE *pFile = std::fopen(szPath, "re");
    if (!pFile)
        return -1;
    char szLine[1024];
    size_t const cch = std::fread(szLine, 1, sizeof(szLine) - 1, pFile);
    std::fclose(pFile);
    szLine[cch] = '\0';
    /* The command name is in parentheses and may hold anything: scan from the last ')'. */
    const char *pszClose = std::strrchr(szLine, ')');
    int iState = 0, iParent = -1;
    if (!pszClose || std::sscanf(pszClose + 1, " %c %d", (char *)&iState, &iParent) != 2)
        return -1;
    return (pid_t)iParent;
}

NTSTATUS NTAPI NtQueryInformationProcess(HANDLE hProcess, int enmClass, PVOID pvInfo, ULONG cbInfo, PULONG pcbReturned)
{
    if (enmClass != NelkProcessBasicInformation)
        return STATUS_INVALID_INFO_CLASS;
    if (cbInfo != sizeof(NELK_PROCESS_BASIC_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (!pvInfo)
        return STATUS_ACCESS_VIOLATION;

    NELK_PROCESS_BASIC_INFORMATION Info;
    std::memset(&Info, 0, sizeof(Info));
    pid_t pid;
    bool  fExited = false;
    if (hProcess == PLAT_PSEUDO_PROCESS)
    {
        pid = getpid();
        Info.ExitStatus = STILL_ACTIVE;
    }
    else
    {
        platDispatcherLock();
        PLATPROCESS *pProc = (PLATPROCESS *)platHandleLookupLocked(hProcess, PLATOBJTYPE_PROCESS);
        pid = pProc ? pProc->pid : -1;
        if (pProc)
        {
            fExited = pProc->fExited;
            Info.ExitStatus = fExited ? (NTSTATUS)pProc->dwExitCode : STILL_ACTIVE;
        }
        platDispatcherUnlock();
        if (!pProc)
            return STATUS_INVALID_HANDLE;
    }
    Info.UniqueProcessId = (ULONG_PTR)pid;
    Info.BasePriority    = 8;
    uint64_t fMask = 0;
    DWORD_PTR fProcMask = 0, fSysMask = 0;
    if (GetProcessAffinityMask(PLAT_PSEUDO_PROCESS, &fProcMask, &fSysMask))
        fMask = fProcMask;
    Info.AffinityMask = (ULONG_PTR)fMask;
    pid_t const pidParent = pid == getpid() ? getppid() : fExited ? -1 : platProcessParentOf(pid);
    Info.InheritedFromUniqueProcessId = pidParent >= 0 ? (ULONG_PTR)pidParent : (ULONG_PTR)getpid();
    std::memcpy(pvInfo, &Info, sizeof(Info));
    if (pcbReturned)
        *pcbReturned = sizeof(Info);
    return STATUS_SUCCESS;
}

BOOL WINAPI GetUserNameW(LPWSTR pwszBuffer, LPDWORD pcchBuffer)
{
    if (platFaultCheck("GetUserNameW"))
        return FALSE;
    if (!pcchBuffer)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uid_t const uid = geteuid();
    std::string strName;
    struct passwd Pwd;
    struct passwd *pPwd = nullptr;
    std::vector<char> vecBuf(4096);
    if (getpwuid_r(uid, &Pwd, vecBuf.data(), vecBuf.size(), &pPwd) == 0 && pPwd && pPwd->pw_name)
        strName = pPwd->pw_name;
    else
        strName = std::to_string((unsigned long)uid);
    std::u16string wstrName;
    if (!platUtf8ToUtf16(strName.c_str(), wstrName))
    {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    DWORD const cchNeeded = (DWORD)wstrName.size() + 1;
    if (!pwszBuffer || *pcchBuffer < cchNeeded)
    {
        *pcchBuffer = cchNeeded;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pwszBuffer, wstrName.c_str(), cchNeeded * sizeof(WCHAR));
    *pcchBuffer = cchNeeded;
    return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE hThread)
{
    platDispatcherLock();
    bool const fProcess = platHandleLookupLocked(hThread, PLATOBJTYPE_PROCESS) != nullptr;
    platDispatcherUnlock();
    if (fProcess)
        return 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return (DWORD)-1;
}

/** Copies within the calling process (the only one whose memory this layer reaches). */
static BOOL platProcessCopyMemory(HANDLE hProcess, void *pvDst, const void *pvSrc, SIZE_T cb, SIZE_T *pcbDone)
{
    if (pcbDone)
        *pcbDone = 0;
    if (hProcess != PLAT_PSEUDO_PROCESS)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!pvDst || !pvSrc)
    {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::memmove(pvDst, pvSrc, cb);
    if (pcbDone)
        *pcbDone = cb;
    return TRUE;
}

BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID pvBase, LPVOID pvBuffer, SIZE_T cb, SIZE_T *pcbRead)
{
    if (platFaultCheck("ReadProcessMemory"))
        return FALSE;
    return platProcessCopyMemory(hProcess, pvBuffer, pvBase, cb, pcbRead);
}

BOOL WINAPI WriteProcessMemory(HANDLE hProcess, LPVOID pvBase, LPCVOID pvBuffer, SIZE_T cb, SIZE_T *pcbWritten)
{
    if (platFaultCheck("WriteProcessMemory"))
        return FALSE;
    return platProcessCopyMemory(hProcess, pvBase, pvBuffer, cb, pcbWritten);
}
