/*
 * Local IPC: a server listens under a name, clients of the same machine
 * connect to it, and every connection becomes a reference-counted session
 * carrying a byte stream both ways (one reader and one writer at a time).
 */
#ifndef NELK_LOCALIPC_H
#define NELK_LOCALIPC_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

typedef struct RTLOCALIPCSERVERINT     *RTLOCALIPCSERVER;
typedef RTLOCALIPCSERVER               *PRTLOCALIPCSERVER;
#define NIL_RTLOCALIPCSERVER            ((RTLOCALIPCSERVER)0)
typedef struct RTLOCALIPCSESSIONINT    *RTLOCALIPCSESSION;
typedef RTLOCALIPCSESSION              *PRTLOCALIPCSESSION;
#define NIL_RTLOCALIPCSESSION           ((RTLOCALIPCSESSION)0)

/** The name is the whole native name (no prefix is added, no character rule applies). */
#define RTLOCALIPC_FLAGS_NATIVE_NAME    UINT32_C(0x00000001)
#define RTLOCALIPC_FLAGS_VALID_MASK     UINT32_C(0x00000001)

RTDECL(int)      RTLocalIpcServerCreate(PRTLOCALIPCSERVER phServer, const char *pszName, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcServerDestroy(RTLOCALIPCSERVER hServer) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcServerListen(RTLOCALIPCSERVER hServer, PRTLOCALIPCSESSION phClientSession) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcServerCancel(RTLOCALIPCSERVER hServer) RT_NOEXCEPT;

RTDECL(int)      RTLocalIpcSessionConnect(PRTLOCALIPCSESSION phSession, const char *pszName, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionClose(RTLOCALIPCSESSION hSession) RT_NOEXCEPT;
RTDECL(uint32_t) RTLocalIpcSessionRetain(RTLOCALIPCSESSION hSession) RT_NOEXCEPT;
RTDECL(uint32_t) RTLocalIpcSessionRelease(RTLOCALIPCSESSION hSession) RT_NOEXCEPT;
/** Blocking: reads until every byte came; with pcbRead, a failure after some bytes is success with those bytes. */
RTDECL(int)      RTLocalIpcSessionRead(RTLOCALIPCSESSION hSession, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionReadNB(RTLOCALIPCSESSION hSession, void *pvBuf, size_t cbToRead,
                                         size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionWrite(RTLOCALIPCSESSION hSession, const void *pvBuf, size_t cbToWrite) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionFlush(RTLOCALIPCSESSION hSession) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionWaitForData(RTLOCALIPCSESSION hSession, uint32_t cMillies) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionCancel(RTLOCALIPCSESSION hSession) RT_NOEXCEPT;
/** The peer queries: VERR_NOT_SUPPORTED on this platform. */
RTDECL(int)      RTLocalIpcSessionQueryProcess(RTLOCALIPCSESSION hSession, PRTPROCESS pProcess) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionQueryUserId(RTLOCALIPCSESSION hSession, PRTUID pUid) RT_NOEXCEPT;
RTDECL(int)      RTLocalIpcSessionQueryGroupId(RTLOCALIPCSESSION hSession, PRTGID pGid) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_LOCALIPC_H */
