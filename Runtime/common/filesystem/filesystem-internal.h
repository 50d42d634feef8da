/*
 * Descriptors of the file systems that can be recognised in a VFS file:
 * how to score a file and how to fill a VFS instance from it.
 */
#ifndef KIVORT_FILESYSTEM_INTERNAL_H
#define KIVORT_FILESYSTEM_INTERNAL_H

#include <nelk/vfs.h>
#include <nelk/vfslowlevel.h>

/** One known file system. */
typedef struct RTFILESYSTEMDESC
{
    /** Size of the VFS instance data. */
    size_t          cbFs;
    /** The VFS operation table. */
    PCRTVFSOPS      pVfsOps;
    /** Scores @a hVfsFile; 0 means not this file system. */
    DECLCALLBACKPTR(int, pfnProbe)(RTVFSFILE hVfsFile, uint32_t *puScore);
    /** Fills the zeroed instance @a pvThis from @a hVfsFile. */
    DECLCALLBACKPTR(int, pfnInit)(void *pvThis, RTVFSFILE hVfsFile);
} RTFILESYSTEMDESC;
typedef RTFILESYSTEMDESC const *PCRTFILESYSTEMDESC;

extern DECLHIDDEN(const RTFILESYSTEMDESC) g_rtFsExt;

#endif
