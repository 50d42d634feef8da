/*
 * Directories: opening (optionally with an NT wildcard filter in the last
 * component) and listing entries in the short form (name, inode, type) and
 * the full form (name, short name, object information); creating, removing
 * and renaming single directories, creating whole paths and removing
 * trees; and the tests and queries of entry types.
 *
 * Listing serves entries from one buffer filled by the system's directory
 * query: "." and ".." as the system reports them, then the other names;
 * the end is VERR_NO_MORE_FILES, reported again on every later read.  A
 * record too small for an entry gives VERR_BUFFER_OVERFLOW with the size
 * needed, and the same entry comes back on the next read.
 */
#ifndef NELK_DIR_H
#define NELK_DIR_H

#include <nelk/types.h>
#include <nelk/fs.h>

RT_C_DECLS_BEGIN

typedef struct RTDIRINTERNAL *RTDIR;
typedef RTDIR *PRTDIR;
#define NIL_RTDIR ((RTDIR)0)

/** Types of directory entries. */
typedef enum RTDIRENTRYTYPE
{
    RTDIRENTRYTYPE_UNKNOWN = 0,
    RTDIRENTRYTYPE_FIFO = 1,
    RTDIRENTRYTYPE_DEV_CHAR = 2,
    RTDIRENTRYTYPE_DIRECTORY = 4,
    RTDIRENTRYTYPE_DEV_BLOCK = 6,
    RTDIRENTRYTYPE_FILE = 8,
    RTDIRENTRYTYPE_SYMLINK = 10,
    RTDIRENTRYTYPE_SOCKET = 12,
    RTDIRENTRYTYPE_WHITEOUT = 14,
    RTDIRENTRYTYPE_32BIT_HACK = 0x7fffffff
} RTDIRENTRYTYPE;

/** Filter types of RTDirOpenFiltered. */
typedef enum RTDIRFILTERTYPE
{
    RTDIRFILTERTYPE_INVALID = 0,
    RTDIRFILTERTYPE_NONE,
    RTDIRFILTERTYPE_WINNT,
    RTDIRFILTERTYPE_UNIX,
    RTDIRFILTERTYPE_UNIX_UPCASED,
    RTDIRFILTERTYPE_END,
    RTDIRFILTERTYPE_32BIT_HACK = 0x7fffffff
} RTDIRFILTERTYPE;

/** The short directory entry. */
typedef struct RTDIRENTRY
{
    /** The file id (the system's with the id-carrying query, else 0). */
    uint64_t        INodeId;
    RTDIRENTRYTYPE  enmType;
    /** Name length in bytes, without the terminator. */
    uint16_t        cbName;
    char            szName[260];
} RTDIRENTRY;
typedef RTDIRENTRY *PRTDIRENTRY;

/** The full directory entry. */
typedef struct RTDIRENTRYEX
{
    RTFSOBJINFO     Info;
    /** Length of the short name in UTF-16 units. */
    uint16_t        cwcShortName;
    RTUTF16         wszShortName[14];
    uint16_t        cbName;
    char            szName[260];
} RTDIRENTRYEX;
typedef RTDIRENTRYEX *PRTDIRENTRYEX;

#ifdef __cplusplus
static_assert(__builtin_offsetof(RTDIRENTRY, szName) == 14, "RTDIRENTRY layout");
static_assert(__builtin_offsetof(RTDIRENTRYEX, cwcShortName) == 184, "RTDIRENTRYEX layout");
static_assert(__builtin_offsetof(RTDIRENTRYEX, szName) == 216, "RTDIRENTRYEX layout");
#endif

/** @name RTDirCreate flags (other bits are not looked at).
 * @{ */
/** Do not mark the new directory not content-indexed. */
#define RTDIRCREATE_KEEP_CONTENT_INDEXED    UINT32_C(0x00000002)
/** A failure to mark it not content-indexed is ignored. */
#define RTDIRCREATE_INDEX_MARK_OPTIONAL     UINT32_C(0x00000004)
/** @} */

/** RTDirRemoveRecursive: remove only the contents. */
#define RTDIRRMREC_F_CONTENT_ONLY           UINT32_C(0x00000001)
/** RTDirRename: replace an existing target. */
#define RTDIRRENAME_F_REPLACE               UINT32_C(0x00000001)

RTDECL(int)  RTDirOpen(PRTDIR phDir, const char *pszPath) RT_NOEXCEPT;
RTDECL(int)  RTDirOpenFiltered(PRTDIR phDir, const char *pszPath, RTDIRFILTERTYPE enmFilter, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTDirRead(RTDIR hDir, PRTDIRENTRY pDirEntry, size_t *pcbDirEntry) RT_NOEXCEPT;
RTDECL(int)  RTDirReadEx(RTDIR hDir, PRTDIRENTRYEX pDirEntry, size_t *pcbDirEntry, RTFSOBJATTRADD enmAdditionalAttribs,
                         uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTDirClose(RTDIR hDir) RT_NOEXCEPT;
RTDECL(int)  RTDirQueryInfo(RTDIR hDir, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) RT_NOEXCEPT;
RTDECL(int)  RTDirSetTimes(RTDIR hDir, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                           PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT;

RTDECL(int)  RTDirCreate(const char *pszPath, RTFMODE fMode, uint32_t fCreate) RT_NOEXCEPT;
RTDECL(int)  RTDirCreateFullPath(const char *pszPath, RTFMODE fMode) RT_NOEXCEPT;
RTDECL(int)  RTDirRemove(const char *pszPath) RT_NOEXCEPT;
RTDECL(int)  RTDirRemoveRecursive(const char *pszPath, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTDirRename(const char *pszSrc, const char *pszDst, unsigned fRename) RT_NOEXCEPT;
RTDECL(int)  RTDirFlush(const char *pszPath) RT_NOEXCEPT;
RTDECL(int)  RTDirFlushParent(const char *pszChild) RT_NOEXCEPT;
RTDECL(int)  RTDirQueryUnknownTypeEx(const char *pszComposedName, bool fFollowSymlinks, RTDIRENTRYTYPE *penmType,
                                     PRTFSOBJINFO pObjInfo) RT_NOEXCEPT;
RTDECL(int)  RTDirQueryUnknownType(const char *pszComposedName, bool fFollowSymlinks, RTDIRENTRYTYPE *penmType) RT_NOEXCEPT;
RTDECL(bool) RTDirEntryIsStdDotLink(PRTDIRENTRY pDirEntry) RT_NOEXCEPT;
RTDECL(bool) RTDirEntryExIsStdDotLink(PRTDIRENTRYEX pDirEntryEx) RT_NOEXCEPT;

/** Creates a directory from a template (a run of 'X' replaced by random characters). */
RTDECL(int)  RTDirCreateTemp(char *pszTemplate, RTFMODE fMode) RT_NOEXCEPT;
/** VERR_NOT_SUPPORTED on this platform, after emptying the template. */
RTDECL(int)  RTDirCreateTempSecure(char *pszTemplate) RT_NOEXCEPT;
/** Creates the path, or the path with a separator and a zero-padded number of @a cchDigits digits. */
RTDECL(int)  RTDirCreateUniqueNumbered(char *pszPath, size_t cbSize, RTFMODE fMode, size_t cchDigits,
                                       char chSep) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_DIR_H */
