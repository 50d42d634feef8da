/*
 * What the archive commands share: opening the input archive by name or
 * chain specification with the messages for a failure, and the check that
 * keeps member names inside the destination directory.
 */
#ifndef RT_COMMON_ZIP_ZIPCMD_INTERNAL_H
#define RT_COMMON_ZIP_ZIPCMD_INTERNAL_H

#include <nelk/vfs.h>
#include <nelk/message.h>

/**
 * Opens @a pszArchive (a path or chain specification) for reading (read,
 * deny write, open existing).  A failure is reported with RTMsgError: with a
 * caret under the place where a chain specification stopped parsing, or as
 * "Failed with ... opening the input archive"; the result is then
 * RTEXITCODE_FAILURE.
 */
DECLHIDDEN(RTEXITCODE) rtZipCmdOpenArchiveStream(const char *pszArchive, PRTVFSIOSTREAM phVfsIos);

/**
 * True when a member name could reach outside the destination directory: it
 * starts with ':' or has a component (separated by '/', '\' or ':') that is
 * exactly "..".
 */
DECLHIDDEN(bool) rtZipCmdIsNameEscaping(const char *pszName);

#endif /* RT_COMMON_ZIP_ZIPCMD_INTERNAL_H */
