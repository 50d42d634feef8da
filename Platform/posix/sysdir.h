/*
 * The system directory's placeholder files: C:\Windows\System32 shows one
 * read-only, empty file per system module of the layer (kernel32.dll,
 * ntdll.dll, shell32.dll, ...; names in any case, as Windows matches them)
 * to the attribute, find, directory-query and read-open calls, so that a
 * caller testing for a system DLL's file before loading it finds it.
 * Nothing is written to the disk.
 */
#ifndef PLATFORM_POSIX_SYSDIR_H
#define PLATFORM_POSIX_SYSDIR_H

#include "platform-internal.h"

/** Whether a DOS path (UTF-8) names a placeholder file of the system directory. */
bool platSysDirPlaceholderUtf8(const char *pszDosPath);
/** The same for a UTF-16 DOS path. */
bool platSysDirPlaceholder(LPCWSTR pwszDosPath);
/** The attributes of a placeholder file. */
#define PLAT_SYSDIR_PLACEHOLDER_ATTRIBUTES  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE)
/** Opens a descriptor on an empty read-only regular file standing for a placeholder; -1 with errno. */
int  platSysDirPlaceholderOpen(void);

#endif /* PLATFORM_POSIX_SYSDIR_H */
