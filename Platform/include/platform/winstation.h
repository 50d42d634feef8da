/*
 * Window stations and desktops (winuser) and the security descriptors and
 * access-control lists their security is read and written with (securitybaseapi).
 * No window station exists here: OpenWindowStationW and OpenDesktopW fail
 * with ERROR_FILE_NOT_FOUND and GetProcessWindowStation answers null.  The
 * descriptor and list functions work on memory as on Windows (absolute and
 * self-relative descriptors, revision-2 lists).
 */
#ifndef PLATFORM_WINSTATION_H
#define PLATFORM_WINSTATION_H

#include <platform/wintypes.h>
#include <platform/winsecurity.h>

PLATFORM_C_BEGIN

typedef HANDLE HWINSTA;
typedef HANDLE HDESK;

/* Only the 8-byte header of a list; the entries follow it directly in the same buffer. AclSize
   covers header, entries and free room, and as a WORD it limits a list to 65535 bytes. */
typedef struct _ACL
{
    BYTE    AclRevision;
    BYTE    Sbz1;
    WORD    AclSize;
    WORD    AceCount;
    WORD    Sbz2;
} ACL, *PACL;

/* Starts every entry. AceSize includes this header and is the distance to the next entry, so a
   walk through the list must step by it and not by a struct size. */
typedef struct _ACE_HEADER
{
    BYTE    AceType;
    BYTE    AceFlags;
    WORD    AceSize;
} ACE_HEADER, *PACE_HEADER;

typedef struct _ACCESS_ALLOWED_ACE
{
    ACE_HEADER  Header;
    ACCESS_MASK Mask;
    /* The first four bytes of the SID itself, which runs on past the struct. An entry's size is
       therefore 12 - 4 + GetLengthSid: with a 16-byte SID such as S-1-22-1-1000, 24 bytes. */
    DWORD       SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

typedef struct _ACL_SIZE_INFORMATION
{
    DWORD   AceCount;
    DWORD   AclBytesInUse;
    DWORD   AclBytesFree;
} ACL_SIZE_INFORMATION, *PACL_SIZE_INFORMATION;

typedef enum _ACL_INFORMATION_CLASS
{
    AclRevisionInformation = 1,
    AclSizeInformation
} ACL_INFORMATION_CLASS;

/* The absolute form, which points to its parts. A self-relative descriptor, marked by
   SE_SELF_RELATIVE in Control, holds 32-bit offsets instead and must not be read through these
   pointers. */
typedef struct _SECURITY_DESCRIPTOR
{
    BYTE    Revision;
    BYTE    Sbz1;
    WORD    Control;
    PSID    Owner;
    PSID    Group;
    PACL    Sacl;
    PACL    Dacl;
} SECURITY_DESCRIPTOR;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION, *PSECURITY_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(ACL) == 8, "ACL layout");
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12, "ACCESS_ALLOWED_ACE layout");
static_assert(sizeof(SECURITY_DESCRIPTOR) == 40, "SECURITY_DESCRIPTOR layout");
#endif

#define ACL_REVISION                    2
#define ACCESS_ALLOWED_ACE_TYPE         0
#define SECURITY_DESCRIPTOR_REVISION    1
#define SECURITY_DESCRIPTOR_MIN_LENGTH  40
#define SE_DACL_PRESENT                 0x0004
#define SE_DACL_DEFAULTED               0x0008
#define SE_SELF_RELATIVE                0x8000
#define DACL_SECURITY_INFORMATION       0x00000004
#define DESKTOP_READOBJECTS             0x0001
#define DESKTOP_WRITEOBJECTS            0x0080
#ifndef MAXDWORD
# define MAXDWORD                       0xffffffff
#endif

WINBASEAPI HWINSTA WINAPI GetProcessWindowStation(void);
WINBASEAPI BOOL    WINAPI SetProcessWindowStation(HWINSTA hWinSta);
WINBASEAPI HWINSTA WINAPI OpenWindowStationW(LPCWSTR pwszName, BOOL fInherit, ACCESS_MASK fDesiredAccess);
WINBASEAPI BOOL    WINAPI CloseWindowStation(HWINSTA hWinSta);
WINBASEAPI HDESK   WINAPI OpenDesktopW(LPCWSTR pwszName, DWORD fFlags, BOOL fInherit, ACCESS_MASK fDesiredAccess);
WINBASEAPI BOOL    WINAPI CloseDesktop(HDESK hDesktop);
WINBASEAPI BOOL    WINAPI GetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pfInfo, PSECURITY_DESCRIPTOR pSD,
                                                DWORD cbSD, LPDWORD pcbNeeded);
WINBASEAPI BOOL    WINAPI SetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pfInfo, PSECURITY_DESCRIPTOR pSD);

WINBASEAPI BOOL    WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSD, DWORD dwRevision);
/* Call InitializeSecurityDescriptor first. The descriptor keeps the pointer and not a copy, so the
   list must outlive it. */
WINBASEAPI BOOL    WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSD, BOOL fDaclPresent, PACL pDacl,
                                                    BOOL fDaclDefaulted);
/* Check the present flag before using the list. On Windows a present but null list grants everyone
   access, while an empty one grants none. */
WINBASEAPI BOOL    WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSD, LPBOOL pfDaclPresent, PACL *ppDacl,
                                                    LPBOOL pfDaclDefaulted);
WINBASEAPI BOOL    WINAPI InitializeAcl(PACL pAcl, DWORD cbAcl, DWORD dwAclRevision);
WINBASEAPI BOOL    WINAPI GetAclInformation(PACL pAcl, LPVOID pvInfo, DWORD cbInfo, ACL_INFORMATION_CLASS enmClass);
/* Gives a pointer into the list itself: it is not freed, and inserting entries can make it stale. */
WINBASEAPI BOOL    WINAPI GetAce(PACL pAcl, DWORD iAce, LPVOID *ppAce);
/* The list must have been set up by InitializeAcl with enough room. A starting index of MAXDWORD
   appends at the end. */
WINBASEAPI BOOL    WINAPI AddAce(PACL pAcl, DWORD dwAceRevision, DWORD iStartingAce, LPVOID pvAceList, DWORD cbAceList);

PLATFORM_C_END

#endif /* PLATFORM_WINSTATION_H */
