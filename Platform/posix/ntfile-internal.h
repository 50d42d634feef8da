/*
 * Shared between the NT file calls of the platform layer: the NT
 * declarations and the Win32-error to NT-status mapping.
 */
#ifndef PLATFORM_POSIX_NTFILE_INTERNAL_H
#define PLATFORM_POSIX_NTFILE_INTERNAL_H

#include "platform-internal.h"

#include <nelk/nt/ntfile.h>
#include <ntstatus.h>

/** The NT status a Win32 error of the file calls stands for (STATUS_UNSUCCESSFUL when unknown). */
NTSTATUS platNtStatusFromWin32(DWORD dwErr);

#endif /* PLATFORM_POSIX_NTFILE_INTERNAL_H */
