/*
 * The NT native process-information query, which no Windows SDK header
 * declares in full: the basic information record (Win64 layout) and
 * NtQueryInformationProcess.  The runtime reads the parent's id from it.
 */
#ifndef NELK_NT_NTPS_H
#define NELK_NT_NTPS_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Process information classes (the values the runtime uses). */
typedef enum _NELK_PROCESSINFOCLASS
{
    NelkProcessBasicInformation = 0
} NELK_PROCESSINFOCLASS;

/** ProcessBasicInformation. */
typedef struct _NELK_PROCESS_BASIC_INFORMATION
{
    NTSTATUS    ExitStatus;
    PVOID       PebBaseAddress;
    ULONG_PTR   AffinityMask;
    LONG        BasePriority;
    ULONG_PTR   UniqueProcessId;
    ULONG_PTR   InheritedFromUniqueProcessId;
} NELK_PROCESS_BASIC_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(NELK_PROCESS_BASIC_INFORMATION) == 48, "PROCESS_BASIC_INFORMATION layout");
#endif

NTSYSAPI NTSTATUS NTAPI NtQueryInformationProcess(HANDLE hProcess, int enmClass, PVOID pvInfo, ULONG cbInfo,
                                                  PULONG pcbReturned);

#ifdef __cplusplus
}
#endif

#endif /* NELK_NT_NTPS_H */
