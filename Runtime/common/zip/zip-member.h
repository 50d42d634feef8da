/*
 * What the archive readers' member objects share: the read-only answers of
 * their streams and symbolic links, and the PollOne of a member whose data
 * is read straight from the archive's input.
 */
#ifndef RT_COMMON_ZIP_ZIP_MEMBER_H
#define RT_COMMON_ZIP_ZIP_MEMBER_H

#include <nelk/vfslowlevel.h>

/** Write slot of a member stream: members cannot be written. */
DECLHIDDEN(int) rtZipMemberWrite(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten);
/** Flush slot of a member stream: nothing to flush. */
DECLHIDDEN(int) rtZipMemberFlush(void *pvThis);
/** Set slots of a member symbolic link: members cannot be changed. */
DECLHIDDEN(int) rtZipMemberSetMode(void *pvThis, RTFMODE fMode, RTFMODE fMask);
DECLHIDDEN(int) rtZipMemberSetTimes(void *pvThis, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                    PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime);
DECLHIDDEN(int) rtZipMemberSetOwner(void *pvThis, RTUID uid, RTGID gid);
/**
 * Polls for a member read from @a hVfsIosIn: once the member's data has
 * ended (@a fEndOfData) a read poll looks at the input without waiting and
 * always reports readable; otherwise the poll goes to the input.
 */
DECLHIDDEN(int) rtZipMemberPollOne(RTVFSIOSTREAM hVfsIosIn, bool fEndOfData, uint32_t fEvents, RTMSINTERVAL cMillies,
                                   bool fIntr, uint32_t *pfRetEvents);

#endif /* RT_COMMON_ZIP_ZIP_MEMBER_H */
