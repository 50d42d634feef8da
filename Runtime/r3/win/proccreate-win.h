/*
 * What process creation shares with starting a process as another user
 * (procuser-win.cpp): the optional system functions resolved once, the
 * environment preparation for the caller's own account, and the two logon
 * paths with their helpers.
 */
#ifndef RT_R3_WIN_PROCCREATE_WIN_H
#define RT_R3_WIN_PROCCREATE_WIN_H

#include <nelk/process.h>
#include <nelk/env.h>

#include <windows.h>

RT_C_DECLS_BEGIN

/* Optional system functions; null when absent. */
typedef BOOL   (WINAPI *PFNCREATEPROCESSWITHLOGON)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID,
                                                    LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
typedef LONG   (WINAPI *PFNLSALOOKUPNAMES2)(HANDLE, ULONG, ULONG, PVOID, PVOID *, PVOID *);
typedef BOOL   (WINAPI *PFNLOADUSERPROFILEW)(HANDLE, PVOID);
typedef BOOL   (WINAPI *PFNUNLOADUSERPROFILE)(HANDLE, HANDLE);
typedef BOOL   (WINAPI *PFNCREATEENVIRONMENTBLOCK)(LPVOID *, HANDLE, BOOL);
typedef BOOL   (WINAPI *PFNDESTROYENVIRONMENTBLOCK)(LPVOID);
typedef HANDLE (WINAPI *PFNCREATETOOLHELP32SNAPSHOT)(DWORD, DWORD);
typedef BOOL   (WINAPI *PFNPROCESS32)(HANDLE, PVOID);
typedef BOOL   (WINAPI *PFNENUMPROCESSES)(DWORD *, DWORD, DWORD *);
typedef DWORD  (WINAPI *PFNGETMODULEBASENAME)(HANDLE, HMODULE, LPSTR, DWORD);

typedef struct RTPROCWINFUNCS
{
    PFNCREATETOOLHELP32SNAPSHOT pfnCreateToolhelp32Snapshot;
    PFNPROCESS32                pfnProcess32First;
    PFNPROCESS32                pfnProcess32FirstW;
    PFNPROCESS32                pfnProcess32Next;
    PFNPROCESS32                pfnProcess32NextW;
    PFNGETMODULEBASENAME        pfnGetModuleBaseName;
    PFNENUMPROCESSES            pfnEnumProcesses;
    PFNCREATEPROCESSWITHLOGON   pfnCreateProcessWithLogonW;
    PFNLSALOOKUPNAMES2          pfnLsaLookupNames2;
    PFNLOADUSERPROFILEW         pfnLoadUserProfileW;
    PFNUNLOADUSERPROFILE        pfnUnloadUserProfile;
    PFNCREATEENVIRONMENTBLOCK   pfnCreateEnvironmentBlock;
    PFNDESTROYENVIRONMENTBLOCK  pfnDestroyEnvironmentBlock;
} RTPROCWINFUNCS;

/** The resolved optional functions (valid once resolution ran). */
extern DECLHIDDEN(RTPROCWINFUNCS) g_RtProcWinFuncs;

/**
 * Prepares the environment block for a child under the caller's own account
 * and searches the executable along the search path when asked to
 * (*ppwszExec may be replaced by a new string, freed by the caller with
 * RTUtf16Free).  The block is freed with RTEnvFreeUtf16Block.
 */
DECLHIDDEN(int) rtProcWinCreateEnvBlockAndFindExe(uint32_t fFlags, RTENV hEnv, const char *pszExec,
                                                  PRTUTF16 *ppwszzBlock, PRTUTF16 *ppwszExec);
/** Exports hEnvBlock as a UTF-16 block and searches the executable along the search path of hEnvSearch. */
DECLHIDDEN(int) rtProcWinExportEnvAndFindExe(RTENV hEnvBlock, RTENV hEnvSearch, uint32_t fFlags, const char *pszExec,
                                             PRTUTF16 *ppwszzBlock, PRTUTF16 *ppwszExec);
/** Searches pszExec along the search path of hEnv ("PATH" or "Path"); the hit replaces *ppwszExec. */
DECLHIDDEN(int) rtProcWinFindExe(uint32_t fFlags, RTENV hEnv, const char *pszExec, PRTUTF16 *ppwszExec);

DECLHIDDEN(int) rtProcWinCreateAsUser1(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, PRTUTF16 *ppwszExec,
                                       PRTUTF16 pwszCmdLine, RTENV hEnv, DWORD dwCreationFlags,
                                       STARTUPINFOW *pStartupInfo, PROCESS_INFORMATION *pProcInfo, uint32_t fFlags,
                                       const char *pszExec);
DECLHIDDEN(int) rtProcWinCreateAsUser2(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, PRTUTF16 *ppwszExec,
                                       PRTUTF16 pwszCmdLine, RTENV hEnv, DWORD dwCreationFlags,
                                       STARTUPINFOW *pStartupInfo, PROCESS_INFORMATION *pProcInfo, uint32_t fFlags,
                                       const char *pszExec);

/** An account written "user@domain" or "domain\user", split into two new UTF-16 strings. */
typedef struct RTPROCWINACCOUNTINFO
{
    PRTUTF16    pwszUserName;
    PRTUTF16    pwszDomain;
} RTPROCWINACCOUNTINFO;
typedef RTPROCWINACCOUNTINFO *PRTPROCWINACCOUNTINFO;

/** The environment for a child under hToken: a new one in *phEnvToUse, or NIL_RTENV there when hEnv is used unchanged. */
DECLHIDDEN(int)  rtProcWinEnvFromToken(HANDLE hToken, RTENV hEnv, uint32_t fFlags, PRTENV phEnvToUse);
DECLHIDDEN(int)  rtProcWinParseAccountInfo(PRTUTF16 pwszAccount, PRTPROCWINACCOUNTINFO pInfo);
DECLHIDDEN(void) rtProcWinFreeAccountInfo(PRTPROCWINACCOUNTINFO pInfo);
DECLHIDDEN(int)  rtProcWinUserLogon(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, HANDLE *phToken);
DECLHIDDEN(int)  rtProcWinPrivilegeStatus(void);

RT_C_DECLS_END

#endif /* RT_R3_WIN_PROCCREATE_WIN_H */
