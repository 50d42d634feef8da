/*
 * Stand-in for the Windows SDK's <rpc.h>: the UUID type and UuidCreate
 * (rpcrt4), which makes a random (version 4) UUID from the kernel's random
 * source.
 */
#ifndef PLATFORM_RPC_H
#define PLATFORM_RPC_H

#include <platform/wintypes.h>
#include <winerror.h>

PLATFORM_C_BEGIN

typedef struct _GUID
{
    DWORD   Data1;
    WORD    Data2;
    WORD    Data3;
    BYTE    Data4[8];
} GUID, UUID;

typedef LONG RPC_STATUS;
#define RPC_S_OK    0

#ifdef __cplusplus
static_assert(sizeof(UUID) == 16, "UUID layout");
#endif

/** Makes a new random UUID: RPC_S_OK, or a Win32 error when no random bytes can be had. */
WINBASEAPI RPC_STATUS WINAPI UuidCreate(UUID *pUuid);

PLATFORM_C_END

#endif /* PLATFORM_RPC_H */
