/*
 * The NT native interface of the system timer resolution, which no Windows
 * SDK header declares: NtQueryTimerResolution reports the coarsest, finest
 * and current resolution of the system clock interrupt, NtSetTimerResolution
 * requests a resolution for the process (or withdraws the request).  All
 * resolutions are in 100 ns units.  Used by the periodic timer back end.
 */
#ifndef NELK_NT_NTTIMER_H
#define NELK_NT_NTTIMER_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

NTSYSAPI NTSTATUS NTAPI NtQueryTimerResolution(PULONG pcMaxResolution, PULONG pcMinResolution, PULONG pcCurResolution);
NTSYSAPI NTSTATUS NTAPI NtSetTimerResolution(ULONG cDesiredResolution, BOOLEAN fSetResolution, PULONG pcCurResolution);

#ifdef __cplusplus
}
#endif

#endif /* NELK_NT_NTTIMER_H */
