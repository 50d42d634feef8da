/*
 * The local security authority's policy interface (ntsecapi): opening the
 * local policy, closing it, freeing what it returns and turning its NT
 * statuses into Win32 errors.  No policy can be opened here: LsaOpenPolicy
 * answers STATUS_ACCESS_DENIED.  (LsaLookupNames2 does not exist here; callers
 * look it up by name.)
 */
#ifndef PLATFORM_NTSECAPI_H
#define PLATFORM_NTSECAPI_H

#include <windows.h>

PLATFORM_C_BEGIN

typedef struct _LSA_UNICODE_STRING
{
    USHORT  Length;
    USHORT  MaximumLength;
    PWSTR   Buffer;
} LSA_UNICODE_STRING, *PLSA_UNICODE_STRING;

typedef struct _LSA_OBJECT_ATTRIBUTES
{
    ULONG               Length;
    HANDLE              RootDirectory;
    PLSA_UNICODE_STRING ObjectName;
    ULONG               Attributes;
    PVOID               SecurityDescriptor;
    PVOID               SecurityQualityOfService;
} LSA_OBJECT_ATTRIBUTES, *PLSA_OBJECT_ATTRIBUTES;

typedef struct _LSA_TRUST_INFORMATION
{
    LSA_UNICODE_STRING  Name;
    PSID                Sid;
} LSA_TRUST_INFORMATION, *PLSA_TRUST_INFORMATION;

typedef struct _LSA_REFERENCED_DOMAIN_LIST
{
    ULONG                   Entries;
    PLSA_TRUST_INFORMATION  Domains;
} LSA_REFERENCED_DOMAIN_LIST, *PLSA_REFERENCED_DOMAIN_LIST;

typedef struct _LSA_TRANSLATED_SID2
{
    SID_NAME_USE    Use;
    PSID            Sid;
    LONG            DomainIndex;
    ULONG           Flags;
} LSA_TRANSLATED_SID2, *PLSA_TRANSLATED_SID2;

typedef PVOID LSA_HANDLE, *PLSA_HANDLE;

#ifdef __cplusplus
static_assert(sizeof(LSA_UNICODE_STRING) == 16, "LSA_UNICODE_STRING layout");
static_assert(sizeof(LSA_OBJECT_ATTRIBUTES) == 48, "LSA_OBJECT_ATTRIBUTES layout");
static_assert(sizeof(LSA_TRANSLATED_SID2) == 24, "LSA_TRANSLATED_SID2 layout");
#endif

#define POLICY_LOOKUP_NAMES     0x00000800

WINBASEAPI NTSTATUS WINAPI LsaOpenPolicy(PLSA_UNICODE_STRING pSystemName, PLSA_OBJECT_ATTRIBUTES pAttributes,
                                         ACCESS_MASK fDesiredAccess, PLSA_HANDLE phPolicy);
WINBASEAPI NTSTATUS WINAPI LsaClose(LSA_HANDLE hObject);
WINBASEAPI NTSTATUS WINAPI LsaFreeMemory(PVOID pvBuffer);
WINBASEAPI ULONG    WINAPI LsaNtStatusToWinError(NTSTATUS rcNt);

PLATFORM_C_END

#endif /* PLATFORM_NTSECAPI_H */
