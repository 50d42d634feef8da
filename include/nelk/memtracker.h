/*
 * The allocation tracker: process-wide accounting of heap blocks for
 * allocators that reserve a 64-byte header in front of each block they hand
 * out.  The tracker fills the header on allocation and retires it on free or
 * reallocation, keeps statistics globally, per allocation tag and per user
 * (one user per thread), and dumps them, with a hex preview of every live
 * block, to the debug or release log, standard output or error, or a file.
 */
#ifndef NELK_MEMTRACKER_H
#define NELK_MEMTRACKER_H

#include <nelk/cdefs.h>
#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Header magics.
 * @{ */
#define RTMEMTRACKERHDR_MAGIC           UINT64_C(0x1907691919690719)
#define RTMEMTRACKERHDR_MAGIC_REALLOC   UINT64_C(0x0000691919690000)
#define RTMEMTRACKERHDR_MAGIC_FREE      UINT64_C(0xe6f896e6e696f8e6)
/** @} */

/** Allocation methods; only 1 to 10 are valid. */
typedef enum RTMEMTRACKERMETHOD
{
    RTMEMTRACKERMETHOD_INVALID = 0,
    RTMEMTRACKERMETHOD_ALLOC,
    RTMEMTRACKERMETHOD_ALLOCZ,
    RTMEMTRACKERMETHOD_REALLOC_PREP,
    RTMEMTRACKERMETHOD_REALLOC_DONE,
    RTMEMTRACKERMETHOD_REALLOC_FAILED,
    RTMEMTRACKERMETHOD_FREE,
    RTMEMTRACKERMETHOD_NEW,
    RTMEMTRACKERMETHOD_NEW_ARRAY,
    RTMEMTRACKERMETHOD_DELETE,
    RTMEMTRACKERMETHOD_DELETE_ARRAY,
    RTMEMTRACKERMETHOD_END,
    RTMEMTRACKERMETHOD_32BIT_HACK = 0x7fffffff
} RTMEMTRACKERMETHOD;

typedef struct RTMEMTRACKERUSER *PRTMEMTRACKERUSER;
typedef struct RTMEMTRACKERTAG  *PRTMEMTRACKERTAG;

/** The 64-byte header in front of a tracked block; the caller's data follows it. */
typedef struct RTMEMTRACKERHDR
{
    uint64_t            uMagic;
    size_t              cbUser;
    RTLISTNODE          ListEntry;
    PRTMEMTRACKERUSER   pUser;
    PRTMEMTRACKERTAG    pTag;
    const char         *pszTag;
    void               *pvUser;
} RTMEMTRACKERHDR;
typedef RTMEMTRACKERHDR *PRTMEMTRACKERHDR;

RTDECL(void *) RTMemTrackerHdrAlloc(void *pv, size_t cb, const char *pszTag, RTMEMTRACKERMETHOD enmMethod) RT_NOEXCEPT;
RTDECL(void *) RTMemTrackerHdrReallocPrep(void *pvOldUser, size_t cbOldUser, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemTrackerHdrReallocDone(void *pvNew, size_t cbNewUser, void *pvOldUser, const char *pszTag) RT_NOEXCEPT;
RTDECL(void *) RTMemTrackerHdrFree(void *pvUser, size_t cbUser, const char *pszTag, RTMEMTRACKERMETHOD enmMethod) RT_NOEXCEPT;

RTDECL(void) RTMemTrackerDumpAllToLog(void) RT_NOEXCEPT;
RTDECL(void) RTMemTrackerDumpAllToLogRel(void) RT_NOEXCEPT;
RTDECL(void) RTMemTrackerDumpAllToStdOut(void) RT_NOEXCEPT;
RTDECL(void) RTMemTrackerDumpAllToStdErr(void) RT_NOEXCEPT;
RTDECL(int)  RTMemTrackerDumpAllToFile(const char *pszFilename) RT_NOEXCEPT;
RTDECL(void) RTMemTrackerDumpStatsToLog(bool fVerbose) RT_NOEXCEPT;
RTDECL(void) RTMemTrackerDumpStatsToLogRel(bool fVerbose) RT_NOEXCEPT;
RTDECL(void) RTMemTrackerDumpStatsToStdOut(bool fVerbose) RT_NOEXCEPT;
RTDECL(void) RTMemTrackerDumpStatsToStdErr(bool fVerbose) RT_NOEXCEPT;
RTDECL(int)  RTMemTrackerDumpStatsToFile(bool fVerbose, const char *pszFilename) RT_NOEXCEPT;

RT_C_DECLS_END

#ifdef __cplusplus
static_assert(sizeof(RTMEMTRACKERHDR) == 64, "tracker header layout");
static_assert(__builtin_offsetof(RTMEMTRACKERHDR, ListEntry) == 16, "tracker header layout");
static_assert(__builtin_offsetof(RTMEMTRACKERHDR, pUser) == 32, "tracker header layout");
static_assert(__builtin_offsetof(RTMEMTRACKERHDR, pvUser) == 56, "tracker header layout");
#endif

#endif /* NELK_MEMTRACKER_H */
