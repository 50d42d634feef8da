/*
 * Internal interface of the file-system object code: the conversions between
 * the two halves of a file mode and their checks, the Windows file time to
 * and from the runtime's RTTIMESPEC, and the rename-or-move routine that the
 * file, directory and path renames share.
 */
#ifndef RT_R3_FS_INTERNAL_H
#define RT_R3_FS_INTERNAL_H

#include <nelk/fs.h>

RT_C_DECLS_BEGIN

/** Builds the Unix half of a mode whose high half holds the attributes (name used for executable suffixes). */
DECLHIDDEN(RTFMODE) rtFsModeFromDosAttribs(RTFMODE fMode, const char *pszName, size_t cbName) RT_NOEXCEPT;
/** Builds the attribute half of a mode from its Unix half (path used for the hidden attribute). */
DECLHIDDEN(RTFMODE) rtFsModeAddDosAttribs(RTFMODE fMode, const char *pszPath) RT_NOEXCEPT;
/** Completes whichever half of the mode is missing. */
DECLHIDDEN(RTFMODE) rtFsModeComplete(RTFMODE fMode, const char *pszName, size_t cbName) RT_NOEXCEPT;
/** The mode has a type and the type agrees with the directory attribute. */
DECLHIDDEN(bool)    rtFsModeCheckTyped(RTFMODE fMode) RT_NOEXCEPT;
/** The type, if any, agrees with the directory attribute. */
DECLHIDDEN(bool)    rtFsModeCheckConsistent(RTFMODE fMode) RT_NOEXCEPT;

/**
 * Fills the additional attributes of an object information record for the
 * kind (a valid RTFSOBJATTRADD): Unix ids -1 with @a cHardlinks links and
 * zero identities, empty owner and group names, or the extended-attribute
 * size @a cbEa.
 */
DECLHIDDEN(void)    rtFsObjInfoSetAdditional(PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr, uint32_t cHardlinks,
                                             uint64_t cbEa) RT_NOEXCEPT;

/** Nanoseconds between 1601-01-01 and 1970-01-01. */
#define RTFS_NT_EPOCH_DELTA_NS      UINT64_C(11644473600000000000)
/** 100-ns units between 1601-01-01 and 1970-01-01. */
#define RTFS_NT_EPOCH_DELTA_100NS   INT64_C(116444736000000000)

/**
 * A Windows file time (100 ns units since 1601) as an RTTIMESPEC.  Computed
 * unsigned and saturated, so times before 1677 (file time 0 among them)
 * read as the earliest representable time instead of wrapping into 2185.
 */
DECLINLINE(PRTTIMESPEC) rtFsTimeSpecFromFileTime(PRTTIMESPEC pTime, uint64_t uFileTime)
{
    int64_t iNs;
    if (uFileTime > UINT64_MAX / 100)
        iNs = INT64_MAX;
    else
    {
        uint64_t const uNs = uFileTime * 100;
        if (uNs >= RTFS_NT_EPOCH_DELTA_NS)
            iNs = uNs - RTFS_NT_EPOCH_DELTA_NS > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)(uNs - RTFS_NT_EPOCH_DELTA_NS);
        else
            iNs = RTFS_NT_EPOCH_DELTA_NS - uNs > (uint64_t)INT64_MAX + 1 ? INT64_MIN
                : (int64_t)(0 - (RTFS_NT_EPOCH_DELTA_NS - uNs));
    }
    pTime->i64NanosecondsRelativeToUnixEpoch = iNs;
    return pTime;
}

/** An RTTIMESPEC as a Windows file time (truncating toward zero). */
DECLINLINE(uint64_t) rtFsTimeSpecToFileTime(PCRTTIMESPEC pTime)
{
    return (uint64_t)(pTime->i64NanosecondsRelativeToUnixEpoch / 100 + RTFS_NT_EPOCH_DELTA_100NS);
}

/**
 * Renames or moves @a pszSrc to @a pszDst with the MoveFileExW flags; when
 * @a fExpectedType (an RTFS_TYPE_ value) is non-zero the source must be a
 * directory (RTFS_TYPE_DIRECTORY: VERR_NOT_A_DIRECTORY otherwise) or must
 * not be one (VERR_IS_A_DIRECTORY).
 */
DECLHIDDEN(int) rtPathMoveOrRename(const char *pszSrc, const char *pszDst, unsigned fMoveFlags,
                                   RTFMODE fExpectedType) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_R3_FS_INTERNAL_H */
