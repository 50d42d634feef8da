/*
 * The system directory's placeholder files: C:\Windows\System32 shows one
 * read-only, empty file per system module of the layer (kernel32.dll,
 * ntdll.dll, shell32.dll, ...; names in any case, as Windows matches them)
 * to the attribute, find, directory-query and read-open calls, so that a
 * caller testing for a system DLL's file before loading it finds it.
 * Where the directories C:\Windows and C:\Windows\System32 do not exist on
 * the disk they are shown too, so that a path walk reaches the placeholders:
 * directories that open for listing only (backup semantics, no write
 * access) and list ".", ".." and "System32", respectively ".", ".." and the
 * placeholders, with no times or sizes; setting their times or attributes
 * through a handle is refused.  Nothing is written to the disk.
 */
#ifndef PLATFORM_POSIX_SYSDIR_H
#define PLATFORM_POSIX_SYSDIR_H

#include "platform-internal.h"

#include <string>
#include <vector>

/** Whether a DOS path (UTF-8) names a placeholder file of the system directory. */
bool platSysDirPlaceholderUtf8(const char *pszDosPath);
/** The same for a UTF-16 DOS path. */
bool platSysDirPlaceholder(LPCWSTR pwszDosPath);
/** The attributes of a placeholder file. */
#define PLAT_SYSDIR_PLACEHOLDER_ATTRIBUTES  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE)
/** Opens a descriptor on an empty read-only regular file standing for a placeholder; -1 with errno. */
int  platSysDirPlaceholderOpen(void);

/** The shown directories (0: none). */
#define PLAT_SHOWNDIR_NONE      0U
#define PLAT_SHOWNDIR_WINDOWS   1U
#define PLAT_SHOWNDIR_SYSTEM32  2U
/**
 * Which shown directory a DOS path names (trailing separators allowed):
 * PLAT_SHOWNDIR_WINDOWS or _SYSTEM32 when the path names one of them and no
 * such directory exists on the disk, else PLAT_SHOWNDIR_NONE.
 */
unsigned platSysDirShown(LPCWSTR pwszDosPath);
/** The attributes of a shown directory. */
#define PLAT_SYSDIR_ATTRIBUTES  FILE_ATTRIBUTE_DIRECTORY
/** Opens the descriptor a handle of a shown directory holds (a path-only one); -1 with errno. */
int  platSysDirOpen(void);
/** The names a shown directory lists besides "." and "..". */
void platSysDirEntryNames(unsigned idDir, std::vector<std::string> &aNames);
/** The attributes of an entry of a shown directory ("." and ".." included). */
DWORD platSysDirEntryAttributes(unsigned idDir, const char *pszName);
/** The shown directory a file handle was opened on, or PLAT_SHOWNDIR_NONE. */
unsigned platFileSysDirOfHandle(HANDLE hFile);

#endif /* PLATFORM_POSIX_SYSDIR_H */
