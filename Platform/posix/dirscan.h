/*
 * One scan of a directory in the order NTFS lists it, shared by the find
 * calls and the NT directory query: every name read once with readdir and
 * sorted once ("." and ".." first, then by upper-cased UTF-16 name), each
 * kept in UTF-8 for the stat calls and in UTF-16 for the records.
 */
#ifndef PLATFORM_POSIX_DIRSCAN_H
#define PLATFORM_POSIX_DIRSCAN_H

#include "platform-internal.h"

#include <string>
#include <vector>

struct PLATDIRNAME
{
    std::string     strName;
    std::u16string  wstrName;
    /** The sort key: the upper-cased name ("." and ".." get keys that sort first). */
    std::u16string  wstrKey;
};

/**
 * Reads every name of the open directory @a fdDir (the descriptor stays
 * open and its position is rewound first) and sorts them.
 * @returns ERROR_SUCCESS or the Win32 error.
 */
DWORD platDirScan(int fdDir, std::vector<PLATDIRNAME> &aNames);

#endif /* PLATFORM_POSIX_DIRSCAN_H */
