/*
 * Windows FILETIME records to and from the runtime's RTTIMESPEC values, shared by
 * the file, path and directory back ends.
 */
#ifndef RT_R3_WIN_FS_WIN_H
#define RT_R3_WIN_FS_WIN_H

#include "r3/fs-internal.h"

#include <windows.h>

/** A FILETIME as its 64-bit count. */
static inline uint64_t rtFsWinFileTimeGet(const FILETIME *pFt)
{
    return ((uint64_t)pFt->dwHighDateTime << 32) | pFt->dwLowDateTime;
}

/** An RTTIMESPEC as a FILETIME record. */
static inline FILETIME rtFsWinFileTimeFromSpec(PCRTTIMESPEC pTime)
{
    uint64_t const u = rtFsTimeSpecToFileTime(pTime);
    FILETIME Ft;
    Ft.dwLowDateTime  = (DWORD)u;
    Ft.dwHighDateTime = (DWORD)(u >> 32);
    return Ft;
}

#endif /* RT_R3_WIN_FS_WIN_H */
