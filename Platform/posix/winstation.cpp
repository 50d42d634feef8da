/*
 * Window stations, desktops, security descriptors and access-control lists
 * of the platform layer (platform/winstation.h).  There are no window
 * stations here, so opening one fails and nothing has user-object security;
 * descriptors and lists are plain memory and work as on Windows.
 */
#include "platform-internal.h"

#include <platform/winstation.h>

#include <cstring>

namespace
{

// Always returns FALSE, so a BOOL function can set the error and leave in one return statement.
// The functions that return a handle set the error themselves and return null.
BOOL platFail(DWORD dwErr)
{
    SetLastError(dwErr);
    return FALSE;
}

/** The self-relative form: offsets instead of pointers. */
struct PLATSDRELATIVE
{
    // Revision, Sbz1 and Control sit where the absolute SECURITY_DESCRIPTOR has them, so Control
    // can be read through either type before the form is known.
    BYTE    Revision;
    BYTE    Sbz1;
    WORD    Control;
    DWORD   offOwner;
    DWORD   offGroup;
    DWORD   offSacl;
    // Counted in bytes from the start of the descriptor; 0 stands for a null DACL.
    DWORD   offDacl;
};

/** The byte just after the last ACE of a list, or null when the list is malformed. */
uint8_t *platAclEnd(PACL pAcl)
{
    uint8_t *pb = (uint8_t *)(pAcl + 1);
    uint8_t *pbEnd = (uint8_t *)pAcl + pAcl->AclSize;
    for (WORD i = 0; i < pAcl->AceCount; i++)
    {
        // The header must lie within AclSize before its AceSize may be read.
        if (pb + sizeof(ACE_HEADER) > pbEnd)
            return nullptr;
        WORD const cbAce = ((PACE_HEADER)pb)->AceSize;
        // A size below the header's is refused too: with an AceSize of 0 the walk would stay on
        // the same entry.
        if (cbAce < sizeof(ACE_HEADER) || pb + cbAce > pbEnd)
            return nullptr;
        pb += cbAce;
    }
    return pb;
}

} /* anonymous namespace */

HWINSTA WINAPI GetProcessWindowStation(void)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL WINAPI SetProcessWindowStation(HWINSTA hWinSta)
{
    (void)hWinSta;
    return platFail(ERROR_INVALID_HANDLE);
}

HWINSTA WINAPI OpenWindowStationW(LPCWSTR pwszName, BOOL fInherit, ACCESS_MASK fDesiredAccess)
{
    (void)pwszName; (void)fInherit; (void)fDesiredAccess;
    // The open calls report a name that was not found, while the calls taking a handle report an
    // invalid one, since no open here ever yields a handle.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI CloseWindowStation(HWINSTA hWinSta)
{
    (void)hWinSta;
    return platFail(ERROR_INVALID_HANDLE);
}

HDESK WINAPI OpenDesktopW(LPCWSTR pwszName, DWORD fFlags, BOOL fInherit, ACCESS_MASK fDesiredAccess)
{
    (void)pwszName; (void)fFlags; (void)fInherit; (void)fDesiredAccess;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI CloseDesktop(HDESK hDesktop)
{
    (void)hDesktop;
    return platFail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI GetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pfInfo, PSECURITY_DESCRIPTOR pSD, DWORD cbSD,
                                  LPDWORD pcbNeeded)
{
    (void)hObj; (void)pfInfo; (void)pSD; (void)cbSD; (void)pcbNeeded;
    // The output parameters stay untouched, pcbNeeded included, so a caller must not read a size
    // from it after this failure.
    return platFail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI SetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pfInfo, PSECURITY_DESCRIPTOR pSD)
{
    (void)hObj; (void)pfInfo; (void)pSD;
    return platFail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSD, DWORD dwRevision)
{
    if (!pSD)
        return platFail(ERROR_NOACCESS);
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION)
        return platFail(ERROR_INVALID_PARAMETER);
    // Zeroing leaves Control without SE_SELF_RELATIVE and SE_DACL_PRESENT: an absolute descriptor
    // with no DACL, the form SetSecurityDescriptorDacl accepts.
    std::memset(pSD, 0, sizeof(SECURITY_DESCRIPTOR));
    ((SECURITY_DESCRIPTOR *)pSD)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSD, BOOL fDaclPresent, PACL pDacl, BOOL fDaclDefaulted)
{
    SECURITY_DESCRIPTOR *p = (SECURITY_DESCRIPTOR *)pSD;
    if (!p)
        return platFail(ERROR_NOACCESS);
    // The self-relative form has a 32-bit offset where a pointer would be stored below.
    if (p->Control & SE_SELF_RELATIVE)
        return platFail(ERROR_INVALID_PARAMETER);
    // Both bits are cleared first so that a defaulted flag from an earlier call does not outlive
    // it.
    p->Control &= (WORD)~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (fDaclPresent)
        p->Control |= SE_DACL_PRESENT | (fDaclDefaulted ? SE_DACL_DEFAULTED : 0);
    // Only the pointer is stored, so the list must live as long as the descriptor uses it. A null
    // pDacl with fDaclPresent set is kept as a present but null DACL.
    p->Dacl = fDaclPresent ? pDacl : nullptr;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSD, LPBOOL pfDaclPresent, PACL *ppDacl, LPBOOL pfDaclDefaulted)
{
    SECURITY_DESCRIPTOR const *p = (SECURITY_DESCRIPTOR const *)pSD;
    if (!p || !pfDaclPresent || !ppDacl || !pfDaclDefaulted)
        return platFail(ERROR_NOACCESS);
    *pfDaclPresent   = (p->Control & SE_DACL_PRESENT) != 0;
    *pfDaclDefaulted = (p->Control & SE_DACL_DEFAULTED) != 0;
    if (!*pfDaclPresent)
        *ppDacl = nullptr;
    else if (p->Control & SE_SELF_RELATIVE)
    {
        DWORD const offDacl = ((PLATSDRELATIVE const *)p)->offDacl;
        *ppDacl = offDacl ? (PACL)((uint8_t *)pSD + offDacl) : nullptr;
    }
    else
        *ppDacl = p->Dacl;
    return TRUE;
}

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD cbAcl, DWORD dwAclRevision)
{
    if (!pAcl)
        return platFail(ERROR_NOACCESS);
    // AclSize is a WORD; 0xfffc is the largest multiple of four it can hold.
    if (cbAcl < sizeof(ACL) || cbAcl > 0xfffc)
        return platFail(ERROR_INSUFFICIENT_BUFFER);
    if (dwAclRevision != ACL_REVISION)
        return platFail(ERROR_INVALID_PARAMETER);
    std::memset(pAcl, 0, sizeof(ACL));
    pAcl->AclRevision = (BYTE)dwAclRevision;
    // Rounded down to a multiple of four, so a 30-byte buffer gives a list of 28 bytes.
    pAcl->AclSize = (WORD)(cbAcl & ~3u);
    return TRUE;
}

BOOL WINAPI GetAclInformation(PACL pAcl, LPVOID pvInfo, DWORD cbInfo, ACL_INFORMATION_CLASS enmClass)
{
    if (!pAcl || !pvInfo)
        return platFail(ERROR_NOACCESS);
    if (enmClass != AclSizeInformation || cbInfo < sizeof(ACL_SIZE_INFORMATION))
        return platFail(ERROR_INVALID_PARAMETER);
    uint8_t const *pbEnd = platAclEnd(pAcl);
    if (!pbEnd)
        return platFail(ERROR_INVALID_PARAMETER);
    ACL_SIZE_INFORMATION *pInfo = (ACL_SIZE_INFORMATION *)pvInfo;
    pInfo->AceCount      = pAcl->AceCount;
    // The list header counts as used: a 64-byte list with one 20-byte ACE has 28 bytes in use and
    // 36 free.
    pInfo->AclBytesInUse = (DWORD)(pbEnd - (uint8_t const *)pAcl);
    pInfo->AclBytesFree  = pAcl->AclSize - pInfo->AclBytesInUse;
    return TRUE;
}

BOOL WINAPI GetAce(PACL pAcl, DWORD iAce, LPVOID *ppAce)
{
    if (!pAcl || !ppAce)
        return platFail(ERROR_NOACCESS);
    // The whole list is checked first, so the walk below can step by AceSize without bounds checks
    // of its own.
    if (iAce >= pAcl->AceCount || !platAclEnd(pAcl))
        return platFail(ERROR_INVALID_PARAMETER);
    uint8_t *pb = (uint8_t *)(pAcl + 1);
    for (DWORD i = 0; i < iAce; i++)
        pb += ((PACE_HEADER)pb)->AceSize;
    *ppAce = pb;
    return TRUE;
}

BOOL WINAPI AddAce(PACL pAcl, DWORD dwAceRevision, DWORD iStartingAce, LPVOID pvAceList, DWORD cbAceList)
{
    (void)dwAceRevision;
    if (!pAcl || (!pvAceList && cbAceList))
        return platFail(ERROR_NOACCESS);
    uint8_t *pbEnd = platAclEnd(pAcl);
    if (!pbEnd)
        return platFail(ERROR_INVALID_PARAMETER);
    /* Count and check the new ACEs. */
    WORD cNew = 0;
    // Nothing is written until the new entries and the space have been checked, so a failed call
    // leaves the list as it was.
    for (DWORD off = 0; off < cbAceList; cNew++)
    {
        if (cbAceList - off < sizeof(ACE_HEADER))
            return platFail(ERROR_INVALID_PARAMETER);
        WORD const cbAce = ((PACE_HEADER)((uint8_t *)pvAceList + off))->AceSize;
        // Comparing with the bytes left, rather than adding to off, cannot wrap; the last ACE has
        // to end within cbAceList.
        if (cbAce < sizeof(ACE_HEADER) || cbAce > cbAceList - off)
            return platFail(ERROR_INVALID_PARAMETER);
        off += cbAce;
    }
    if ((size_t)(pbEnd - (uint8_t *)pAcl) + cbAceList > pAcl->AclSize)
        return platFail(ERROR_INSUFFICIENT_BUFFER);
    uint8_t *pbAt = pbEnd;
    // MAXDWORD, or an index at or past the count, appends at pbEnd.
    if (iStartingAce != MAXDWORD && iStartingAce < pAcl->AceCount)
    {
        LPVOID pvAt = nullptr;
        // Cannot fail here: the index is below AceCount and platAclEnd has already accepted the
        // list.
        GetAce(pAcl, iStartingAce, &pvAt);
        pbAt = (uint8_t *)pvAt;
    }
    // The tail moves up before the copy, and the ranges may overlap. With two 20-byte ACEs,
    // inserting 16 bytes at index 1 moves the 20 bytes at offset 28 to 44, then fills 28 to 43;
    // the end goes from 48 to 64.
    std::memmove(pbAt + cbAceList, pbAt, (size_t)(pbEnd - pbAt));
    std::memcpy(pbAt, pvAceList, cbAceList);
    pAcl->AceCount = (WORD)(pAcl->AceCount + cNew);
    return TRUE;
}
