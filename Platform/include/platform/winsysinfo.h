/*
 * System information of the platform layer (sysinfoapi): the processor
 * count, the active-processor mask and the page facts (GetSystemInfo), the
 * processor topology (GetLogicalProcessorInformation, also found through
 * GetProcAddress on kernel32.dll) and the reported Windows version
 * (GetVersionExA).
 *
 * Processors are the Linux CPUs 0 to 63: the count is that of the present
 * CPUs, the active mask that of the online ones (sysfs, else sysconf).  The
 * topology gives one core record per physical core (its hardware threads in
 * the mask), one package record per package and one NUMA-node record per
 * node, from /sys/devices/system.  The layer reports Windows 10.0.19045,
 * NT platform, workstation.  Structures have their 64-bit Windows layout.
 */
#ifndef PLATFORM_WINSYSINFO_H
#define PLATFORM_WINSYSINFO_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

#define PROCESSOR_ARCHITECTURE_AMD64        9
#define PROCESSOR_AMD_X8664                 8664

typedef struct _SYSTEM_INFO
{
    union
    {
        DWORD   dwOemId;
        struct
        {
            WORD wProcessorArchitecture;
            WORD wReserved;
        } s;
    } u;
    DWORD       dwPageSize;
    LPVOID      lpMinimumApplicationAddress;
    LPVOID      lpMaximumApplicationAddress;
    DWORD_PTR   dwActiveProcessorMask;
    DWORD       dwNumberOfProcessors;
    DWORD       dwProcessorType;
    DWORD       dwAllocationGranularity;
    WORD        wProcessorLevel;
    WORD        wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

WINBASEAPI void WINAPI GetSystemInfo(LPSYSTEM_INFO pSystemInfo);

typedef enum _LOGICAL_PROCESSOR_RELATIONSHIP
{
    RelationProcessorCore = 0,
    RelationNumaNode = 1,
    RelationCache = 2,
    RelationProcessorPackage = 3,
    RelationGroup = 4
} LOGICAL_PROCESSOR_RELATIONSHIP;

typedef enum _PROCESSOR_CACHE_TYPE
{
    CacheUnified, CacheInstruction, CacheData, CacheTrace
} PROCESSOR_CACHE_TYPE;

typedef struct _CACHE_DESCRIPTOR
{
    BYTE                    Level;
    BYTE                    Associativity;
    WORD                    LineSize;
    DWORD                   Size;
    PROCESSOR_CACHE_TYPE    Type;
} CACHE_DESCRIPTOR, *PCACHE_DESCRIPTOR;

/** Core flag: the core runs more than one hardware thread. */
#define LTP_PC_SMT                          0x1

typedef struct _SYSTEM_LOGICAL_PROCESSOR_INFORMATION
{
    ULONG_PTR                       ProcessorMask;
    LOGICAL_PROCESSOR_RELATIONSHIP  Relationship;
    union
    {
        struct
        {
            BYTE Flags;
        } ProcessorCore;
        struct
        {
            DWORD NodeNumber;
        } NumaNode;
        CACHE_DESCRIPTOR Cache;
        ULONGLONG Reserved[2];
    } u;
} SYSTEM_LOGICAL_PROCESSOR_INFORMATION, *PSYSTEM_LOGICAL_PROCESSOR_INFORMATION;

/** Fills the buffer; ERROR_INSUFFICIENT_BUFFER with the needed size in *pcbBuffer when it is too small. */
WINBASEAPI BOOL WINAPI GetLogicalProcessorInformation(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION paBuffer, PDWORD pcbBuffer);

#define VER_PLATFORM_WIN32_NT               2
#define VER_NT_WORKSTATION                  1

typedef struct _OSVERSIONINFOA
{
    DWORD   dwOSVersionInfoSize;
    DWORD   dwMajorVersion;
    DWORD   dwMinorVersion;
    DWORD   dwBuildNumber;
    DWORD   dwPlatformId;
    CHAR    szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA
{
    DWORD   dwOSVersionInfoSize;
    DWORD   dwMajorVersion;
    DWORD   dwMinorVersion;
    DWORD   dwBuildNumber;
    DWORD   dwPlatformId;
    CHAR    szCSDVersion[128];
    WORD    wServicePackMajor;
    WORD    wServicePackMinor;
    WORD    wSuiteMask;
    BYTE    wProductType;
    BYTE    wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

/** The size field must be that of OSVERSIONINFOA (148) or OSVERSIONINFOEXA (156). */
WINBASEAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA pVersionInfo);

/** Physical and virtual memory (GlobalMemoryStatus, 56 bytes in the 64-bit layout). */
typedef struct _MEMORYSTATUS
{
    DWORD   dwLength;
    DWORD   dwMemoryLoad;
    SIZE_T  dwTotalPhys;
    SIZE_T  dwAvailPhys;
    SIZE_T  dwTotalPageFile;
    SIZE_T  dwAvailPageFile;
    SIZE_T  dwTotalVirtual;
    SIZE_T  dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

/** The same with 64-bit sizes (GlobalMemoryStatusEx, 64 bytes). */
typedef struct _MEMORYSTATUSEX
{
    DWORD     dwLength;
    DWORD     dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

#ifdef __cplusplus
static_assert(sizeof(MEMORYSTATUS) == 56, "MEMORYSTATUS layout");
static_assert(sizeof(MEMORYSTATUSEX) == 64, "MEMORYSTATUSEX layout");
static_assert(__builtin_offsetof(MEMORYSTATUSEX, ullAvailPhys) == 16, "MEMORYSTATUSEX layout");
#endif

/**
 * Memory figures from sysinfo(2) and /proc/meminfo: total physical memory
 * is the RAM the kernel manages, available physical memory its
 * MemAvailable estimate (free RAM plus what can be reclaimed at once); the
 * page file is RAM plus swap; the virtual figures are those of a 47-bit
 * user address space.  The Ex form (also exported by kernel32) wants
 * dwLength 64 (ERROR_INVALID_PARAMETER otherwise).
 */
WINBASEAPI void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS pBuffer);
WINBASEAPI BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX pBuffer);

PLATFORM_C_END

#ifdef __cplusplus
static_assert(sizeof(SYSTEM_INFO) == 48, "SYSTEM_INFO layout");
static_assert(__builtin_offsetof(SYSTEM_INFO, dwActiveProcessorMask) == 24, "SYSTEM_INFO layout");
static_assert(__builtin_offsetof(SYSTEM_INFO, dwNumberOfProcessors) == 32, "SYSTEM_INFO layout");
static_assert(sizeof(CACHE_DESCRIPTOR) == 12, "CACHE_DESCRIPTOR layout");
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == 32, "SYSTEM_LOGICAL_PROCESSOR_INFORMATION layout");
static_assert(__builtin_offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, Relationship) == 8, "layout");
static_assert(__builtin_offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, u) == 16, "layout");
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156, "OSVERSIONINFO layouts");
#endif

#endif /* PLATFORM_WINSYSINFO_H */
