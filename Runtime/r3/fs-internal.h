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

/** 100-ns units between 1601-01-01 and 1970-01-01. */
#define RTFS_NT_EPOCH_DELTA_100NS   INT64_C(116444736000000000)

/**
 * A Windows file time (100 ns units since 1601) as an RTTIMESPEC.  The
 * distance from 1970 is taken in 100-ns units first (the epoch delta is a
 * whole number of them), so every time the result can hold comes out exact,
 * also those whose count times 100 would not fit 64 bits; times before 1677
 * (file time 0 among them) or after 2262 saturate at the earliest or latest
 * representable time instead of wrapping around.
 */
DECLINLINE(PRTTIMESPEC) rtFsTimeSpecFromFileTime(PRTTIMESPEC pTime, uint64_t uFileTime)
{
    uint64_t const uDelta = (uint64_t)RTFS_NT_EPOCH_DELTA_100NS;
    int64_t iNs;
    if (uFileTime >= uDelta)
    {
        uint64_t const uUnits = uFileTime - uDelta;
        iNs = uUnits > (uint64_t)INT64_MAX / 100 ? INT64_MAX : (int64_t)uUnits * 100;
    }
    else
    {
        uint64_t const uUnits = uDelta - uFileTime;
        iNs = uUnits > (uint64_t)INT64_MAX / 100 ? INT64_MIN : -((int64_t)uUnits * 100);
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
