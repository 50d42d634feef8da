/*
 * Security descriptors from SDDL strings (advapi32's
 * ConvertStringSecurityDescriptorToSecurityDescriptorW).  Nothing here
 * enforces an ACL, so the descriptor is an opaque LocalAlloc block holding a
 * copy of the string; it goes back with LocalFree.
 */
#include "platform-internal.h"

#include <string.h>

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR pwszSecurityDescriptor, DWORD uRevision,
                                                                 PSECURITY_DESCRIPTOR *ppSecurityDescriptor,
                                                                 PULONG pcbSecurityDescriptor)
{
    if (platFaultCheck("ConvertStringSecurityDescriptorToSecurityDescriptorW"))
        return FALSE;
    if (!pwszSecurityDescriptor || !ppSecurityDescriptor || !*pwszSecurityDescriptor)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (uRevision != SDDL_REVISION_1)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t cwc = 0;
    while (pwszSecurityDescriptor[cwc])
        cwc++;
    size_t const cb = (cwc + 1) * sizeof(WCHAR);
    void *pv = LocalAlloc(0, cb);
    if (!pv)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    memcpy(pv, pwszSecurityDescriptor, cb);
    *ppSecurityDescriptor = pv;
    if (pcbSecurityDescriptor)
        *pcbSecurityDescriptor = (ULONG)cb;
    return TRUE;
}
