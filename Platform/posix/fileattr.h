/*
 * The DOS attributes of file-system objects as the platform layer keeps
 * them, shared by the path, handle and directory-query calls: derived from
 * the object's type and owner write bit, plus the stored attributes that
 * POSIX has no place for (hidden, system, archive, temporary, not content
 * indexed) in the "user.dosattrib" extended attribute, or, for objects that
 * cannot carry one (symbolic links, file systems without user attributes),
 * in a table of this process keyed by device and inode.
 */
#ifndef PLATFORM_POSIX_FILEATTR_H
#define PLATFORM_POSIX_FILEATTR_H

#include "platform-internal.h"

#include <sys/stat.h>

/** The attributes that are stored rather than derived. */
#define PLAT_STORED_ATTRIBUTES  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE \
                                 | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)

/**
 * The attributes of the object at @a pszPosix whose lstat result is @a pLSt
 * (a symbolic link reports FILE_ATTRIBUTE_REPARSE_POINT, plus DIRECTORY when
 * its target is one).
 */
DWORD platFileAttributesOfPath(const char *pszPosix, const struct stat *pLSt);
/**
 * The same for the entry @a pszName of the open directory @a fdDir whose
 * path (with a trailing '/') is @a pszDirPath: the extended attribute is
 * read relative to the directory where the system can (no path walk).
 */
DWORD platFileAttributesOfEntry(int fdDir, const char *pszDirPath, const char *pszName, const struct stat *pLSt);
/** The same for an open descriptor and its fstat result. */
DWORD platFileAttributesOfFd(int fd, const struct stat *pSt);
/**
 * Stores the stored attributes of @a fAttributes for the object (the
 * extended attribute, else the table); derived bits are ignored.
 */
void  platFileAttributesStore(const char *pszPosix, const struct stat *pLSt, DWORD fAttributes);
/** Forgets a table entry (the object was deleted). */
void  platFileAttributesForget(const struct stat *pLSt);

/** A struct timespec as a FILETIME (100 ns since 1601; 0 for times before 1601). */
FILETIME platFileTimeFromTimespec(const struct timespec *pTs);
/** The birth time of the object, from statx where the file system knows it, else the change time. */
FILETIME platFileBirthTime(int fdDir, const char *pszPosix, int fAtFlags, const struct stat *pSt);

/**
 * fstatat and platFileBirthTime in one system call: statx asked for the
 * basic fields and the birth time, its answer given in the form fstatat
 * gives.  Where the system refuses statx itself, fstatat and the separate
 * birth-time query.  False with errno set when the object cannot be
 * stat'ed (the errors fstatat reports).
 */
bool platFileStatWithBirthTime(int fdDir, const char *pszPath, int fAtFlags, struct stat *pSt, FILETIME *pftBirth);

#endif /* PLATFORM_POSIX_FILEATTR_H */
