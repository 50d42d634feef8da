/*
 * The DOS path mapping of the platform layer, shared by every function that
 * takes or reports a path (files, directories, the current directory).
 *
 * Drive C: is the POSIX root unless the drive table says otherwise; the table
 * comes from the environment variable PLATFORM_DRIVES ("D=/tmp/x;E=/srv"),
 * read by this layer only, at every mapping, so tests can change it.  Both
 * `\` and `/` separate; absolute names are normalised lexically ("." and ".."
 * never climb above the drive's root).  Other drive letters answer
 * ERROR_PATH_NOT_FOUND and UNC names ERROR_BAD_NETPATH.  `NUL` and `\\.\NUL`
 * name the null device, `\\.\pipe\NAME` a named pipe.
 */
#ifndef PLATFORM_POSIX_DOSPATH_H
#define PLATFORM_POSIX_DOSPATH_H

#include "platform-internal.h"

#include <string>

/** What a DOS name designates. */
enum PLATDOSPATHKIND
{
    /** A POSIX path (absolute, or relative to the current directory). */
    PLATDOSPATHKIND_POSIX = 1,
    /** The null device; the POSIX path is /dev/null. */
    PLATDOSPATHKIND_NULL_DEVICE,
    /** A named pipe; the "POSIX path" is the pipe's name after `\\.\pipe\`. */
    PLATDOSPATHKIND_PIPE
};

/**
 * Maps a DOS path to its POSIX path.
 * @returns ERROR_SUCCESS, or the Win32 error the name answers with
 *          (ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH, ERROR_FILE_NOT_FOUND for
 *          an absent device, ERROR_INVALID_NAME for bad UTF-16,
 *          ERROR_NOT_ENOUGH_MEMORY).
 */
DWORD platDosPathToPosix(LPCWSTR pwszDosPath, std::string &strPosix, PLATDOSPATHKIND *penmKind);
/** The same for a UTF-8 DOS path. */
DWORD platDosPathToPosixUtf8(const char *pszDosPath, std::string &strPosix, PLATDOSPATHKIND *penmKind);

/**
 * Maps an absolute POSIX path back to its DOS form (UTF-8, `\` separators):
 * the drive whose directory holds it (the longest match), else C:.
 * @returns ERROR_SUCCESS, ERROR_INVALID_PARAMETER for a relative path,
 *          ERROR_PATH_NOT_FOUND when no drive holds it.
 */
DWORD platDosPathFromPosix(const char *pszPosixPath, std::string &strDos);

/**
 * The Win32 error for a failed POSIX call on a path: ENOENT becomes
 * ERROR_FILE_NOT_FOUND when only the last component is missing and
 * ERROR_PATH_NOT_FOUND when a directory on the way is; everything else goes
 * through the layer's errno table.
 */
DWORD platPathErrnoToWin32(int iErrno, const char *pszPosixPath);

/** UTF-16 -> UTF-8; false (ERROR_INVALID_NAME semantics) for unpaired surrogates. */
bool  platUtf16ToUtf8(LPCWSTR pwsz, std::string &str);
/** UTF-8 -> UTF-16; false for invalid UTF-8. */
bool  platUtf8ToUtf16(const char *psz, std::u16string &wstr);

#endif /* PLATFORM_POSIX_DOSPATH_H */
