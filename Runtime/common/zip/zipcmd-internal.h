/*
 * What the archive commands share: opening the input archive by name or
 * chain specification with the messages for a failure, the walk over the
 * archive's (selected) members, the check that keeps member names inside
 * the destination directory, and writing a member's data to a new file.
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

/** Opens the command's archive as an FS stream; a failure has been reported. */
typedef RTEXITCODE FNRTZIPCMDOPEN(void *pvUser, PRTVFSFSSTREAM phVfsFss);
typedef FNRTZIPCMDOPEN *PFNRTZIPCMDOPEN;
/** Handles one selected member; returns the new exit code and may set the member's byte count. */
typedef RTEXITCODE FNRTZIPCMDMEMBER(void *pvUser, RTVFSOBJ hVfsObj, const char *pszName, RTEXITCODE rcExit,
                                    PRTFOFF pcbMember);
typedef FNRTZIPCMDMEMBER *PFNRTZIPCMDMEMBER;

/**
 * The member walk: allocates the found-name bitmap when @a cNames member
 * names are given, opens the archive with @a pfnOpen, calls @a pfnMember for
 * every member (only those whose name equals one of @a papszNames when
 * names are given), reports a failing Next other than the end and every
 * name not found, and releases the FS stream.  Hands back the number of
 * members passed to @a pfnMember and the sum of their byte counts (counts
 * below zero add nothing; a sum beyond UINT64_MAX stays at UINT64_MAX).
 */
DECLHIDDEN(RTEXITCODE) rtZipCmdDoWithMembers(uint32_t cNames, char const * const *papszNames, PFNRTZIPCMDOPEN pfnOpen,
                                             PFNRTZIPCMDMEMBER pfnMember, void *pvUser, uint32_t *pcMembers,
                                             uint64_t *pcbMembers);

/**
 * Writes the data of the file member @a hVfsObj to a new file @a pszDst
 * opened with @a fOpen (through a read-ahead stream when @a fReadAhead and
 * one can be made; copy buffer of the member size, at most 1 MiB); after a
 * successful copy sets the modification time when @a fSetTime and the mode
 * when @a fMode is not 0 (each whether or not the other failed).  Each
 * failure is reported; the partly written file stays.
 */
DECLHIDDEN(RTEXITCODE) rtZipCmdExtractFile(RTVFSOBJ hVfsObj, const char *pszDst, uint64_t fOpen, PCRTFSOBJINFO pUnixInfo,
                                           bool fReadAhead, bool fSetTime, RTFMODE fMode);

#endif /* RT_COMMON_ZIP_ZIPCMD_INTERNAL_H */
