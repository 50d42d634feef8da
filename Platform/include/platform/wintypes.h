/*
 * The basic Windows types, declared for the platform layer.
 *
 * Only what the back ends use.  Widths follow 64-bit Windows (LLP64): DWORD,
 * LONG and ULONG are 32 bits; WCHAR is a UTF-16 code unit (char16_t), so wide
 * literals are written u"..." and never L"..." (Linux wchar_t is 32 bits).
 */
#ifndef PLATFORM_WINTYPES_H
#define PLATFORM_WINTYPES_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
/* Headers put their C-callable declarations between this and PLATFORM_C_END. The brace opened here
   is closed only there, so the two must be used in pairs. In a C build both expand to nothing. */
# define PLATFORM_C_BEGIN extern "C" {
# define PLATFORM_C_END   }
#else
# define PLATFORM_C_BEGIN
# define PLATFORM_C_END
#endif

/* The platform layer's functions are internal to the library: hidden. */
#define WINAPI
#define NTAPI
#define WSAAPI
#define APIENTRY
#define CALLBACK
/* Hidden visibility keeps the symbol out of the shared object's dynamic symbol table, so other
   modules cannot link to it by name. */
#define WINBASEAPI  __attribute__((visibility("hidden")))
#define NTSYSAPI    __attribute__((visibility("hidden")))

/* Four bytes wide, unlike the one-byte BOOLEAN, so the two are not interchangeable in a structure.
   Any non-zero value counts as true; test against FALSE, not TRUE. */
typedef int                 BOOL;
typedef uint8_t             BOOLEAN;
typedef uint8_t             BYTE;
typedef uint16_t            WORD;
typedef uint32_t            DWORD;
typedef uint32_t            UINT;
typedef int32_t             INT;
/* Fixed at 32 bits because plain long has 64 on 64-bit Linux and would shift structure layouts. */
typedef int32_t             LONG;
typedef uint32_t            ULONG;
typedef int16_t             SHORT;
typedef uint16_t            USHORT;
typedef uint8_t             UCHAR;
typedef char                CHAR;
typedef char16_t            WCHAR;
typedef int64_t             LONGLONG;
typedef uint64_t            ULONGLONG;
typedef uint64_t            DWORD64;
typedef uint64_t            ULONG64;
typedef int64_t             LONG64;
typedef intptr_t            INT_PTR;
typedef uintptr_t           UINT_PTR;
typedef intptr_t            LONG_PTR;
typedef uintptr_t           ULONG_PTR;
/* Pointer-wide despite the DWORD in its name; storing one in a DWORD loses the upper 32 bits on a
   64-bit build. */
typedef uintptr_t           DWORD_PTR;
typedef uintptr_t           SIZE_T;
typedef intptr_t            SSIZE_T;
typedef void               *PVOID;
typedef void               *LPVOID;
typedef const void         *LPCVOID;
/* As a plain void pointer it gives no type checking: the compiler accepts an HMODULE or any object
   pointer in its place. */
typedef void               *HANDLE;
typedef HANDLE             *PHANDLE;
typedef HANDLE             *LPHANDLE;
typedef HANDLE              HMODULE;
typedef HANDLE              HINSTANCE;
/* Signed, so failure codes, which have the top bit set, compare as negative. */
typedef LONG                HRESULT;
typedef LONG                NTSTATUS;
typedef DWORD               ACCESS_MASK;
typedef BOOL               *PBOOL;
typedef BOOL               *LPBOOL;
typedef BYTE               *PBYTE;
typedef BYTE               *LPBYTE;
typedef WORD               *PWORD;
typedef DWORD              *PDWORD;
typedef DWORD              *LPDWORD;
typedef LONG               *PLONG;
typedef ULONG              *PULONG;
typedef SIZE_T             *PSIZE_T;
typedef ULONG_PTR          *PULONG_PTR;
typedef CHAR               *LPSTR;
typedef const CHAR         *LPCSTR;
typedef WCHAR              *PWSTR;
typedef WCHAR              *LPWSTR;
typedef const WCHAR        *PCWSTR;
typedef const WCHAR        *LPCWSTR;
typedef WCHAR              *PWCHAR;

/* Both views share the same eight bytes, the low half first as little-endian order requires.
   QuadPart -10000000 reads as LowPart 0xff676980 and HighPart -1. */
typedef union _LARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        LONG  HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

/* Two 32-bit halves need only 4-byte alignment, so join them by shifting instead of casting the
   pointer to a 64-bit type: high 1 and low 0 make 4294967296. */
typedef struct _FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

#ifndef TRUE
# define TRUE   1
#endif
#ifndef FALSE
# define FALSE  0
#endif
/* Going through intptr_t sets all pointer bits. It differs from NULL, so a check for one misses
   the other. */
#define INVALID_HANDLE_VALUE    ((HANDLE)(intptr_t)-1)
#define MAXDWORD                0xffffffffU
/* Same bits as MAXDWORD, which leaves 0xfffffffe as the longest finite time-out. */
#define INFINITE                0xffffffffU

#ifdef __cplusplus
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WCHAR) == 2, "LLP64 widths");
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(FILETIME) == 8, "layouts");
#endif

#endif /* PLATFORM_WINTYPES_H */
