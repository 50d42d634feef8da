/*
 * Virtual memory: reserving, committing, releasing, querying and protecting
 * pages of the address space (VirtualAlloc, VirtualFree, VirtualQuery,
 * VirtualProtect), with the allocation-type, state and protection constants
 * and MEMORY_BASIC_INFORMATION in its 64-bit Windows layout.
 *
 * Allocation granularity is one page (4 KiB); the first 64 KiB of the
 * address space can never be allocated, as on Windows.
 */
#ifndef PLATFORM_WINMEM_H
#define PLATFORM_WINMEM_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

/* Allocation types (VirtualAlloc, VirtualFree) and region states/types. */
#define MEM_COMMIT                  0x00001000
#define MEM_RESERVE                 0x00002000
#define MEM_DECOMMIT                0x00004000
#define MEM_RELEASE                 0x00008000
#define MEM_FREE                    0x00010000
#define MEM_PRIVATE                 0x00020000
#define MEM_MAPPED                  0x00040000
#define MEM_TOP_DOWN                0x00100000
#define MEM_IMAGE                   0x01000000

/* Page protections. */
#define PAGE_NOACCESS               0x01
#define PAGE_READONLY               0x02
#define PAGE_READWRITE              0x04
#define PAGE_WRITECOPY              0x08
#define PAGE_EXECUTE                0x10
#define PAGE_EXECUTE_READ           0x20
#define PAGE_EXECUTE_READWRITE      0x40
#define PAGE_EXECUTE_WRITECOPY      0x80
#define PAGE_GUARD                  0x100
#define PAGE_NOCACHE                0x200

typedef struct _MEMORY_BASIC_INFORMATION
{
    PVOID   BaseAddress;
    PVOID   AllocationBase;
    DWORD   AllocationProtect;
    WORD    PartitionId;
    SIZE_T  RegionSize;
    DWORD   State;
    DWORD   Protect;
    DWORD   Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 48, "MEMORY_BASIC_INFORMATION size");
static_assert(__builtin_offsetof(MEMORY_BASIC_INFORMATION, AllocationBase) == 8, "layout");
static_assert(__builtin_offsetof(MEMORY_BASIC_INFORMATION, AllocationProtect) == 16, "layout");
static_assert(__builtin_offsetof(MEMORY_BASIC_INFORMATION, PartitionId) == 20, "layout");
static_assert(__builtin_offsetof(MEMORY_BASIC_INFORMATION, RegionSize) == 24, "layout");
static_assert(__builtin_offsetof(MEMORY_BASIC_INFORMATION, State) == 32, "layout");
static_assert(__builtin_offsetof(MEMORY_BASIC_INFORMATION, Protect) == 36, "layout");
static_assert(__builtin_offsetof(MEMORY_BASIC_INFORMATION, Type) == 40, "layout");
#endif

WINBASEAPI LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
WINBASEAPI BOOL   WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
WINBASEAPI SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);
WINBASEAPI BOOL   WINAPI VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect);

PLATFORM_C_END

#endif /* PLATFORM_WINMEM_H */
