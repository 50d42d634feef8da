/*
 * Path strings: parsing, splitting, joining, appending, comparing and
 * trimming, without touching the file system.
 *
 * The host style is DOS: both '\' and '/' separate (the backslash is the one
 * written), "X:" is a drive and two leading separators with a server name
 * make a UNC root.  The Unix style knows only '/' and no drives.  Everything
 * works on UTF-8 strings in caller buffers or in heap strings freed with
 * RTStrFree; split records allocated by the library are freed with
 * RTPathSplitFree (the same string free under another name).
 */
#ifndef NELK_PATH_H
#define NELK_PATH_H

#include <nelk/types.h>
#include <nelk/fs.h>
#include <nelk/message.h> /* RTEXITCODE */
#include <sys/types.h> /* ssize_t */

RT_C_DECLS_BEGIN

/** The runtime's path maximum: path buffers hold this many bytes (UTF-8) or units (UTF-16). */
#define RTPATH_MAX                  4100

/** @name Path styles and parse flags (one 32-bit word; any other bit is VERR_INVALID_FLAGS).
 * @{ */
/** The host style (DOS). */
#define RTPATH_STYLE_HOST           UINT32_C(0x00000000)
/** DOS style: '\' and '/' separate, drives and UNC roots. */
#define RTPATH_STYLE_DOS            UINT32_C(0x00000001)
/** Unix style: only '/' separates. */
#define RTPATH_STYLE_UNIX           UINT32_C(0x00000002)
/** Mask of the style field (style 3 is reserved and always refused). */
#define RTPATH_STYLE_MASK           UINT32_C(0x00000003)
/** The string is the middle or end of a path: leading separators are not a root. */
#define RTPATH_PARSE_NO_START       UINT32_C(0x00000010)
/** The string is the start or middle of a path: no file name, suffix or
 *  trailing-slash property is derived. */
#define RTPATH_PARSE_NO_END         UINT32_C(0x00000020)
/** @} */

/** @name Path properties reported by parsing (16-bit).
 * @{ */
/** The last component is not followed by a separator. */
#define RTPATHPROP_FILE_NAME        UINT16_C(0x0001)
/** The path ends in one or more separators. */
#define RTPATHPROP_DIR_SLASH        UINT16_C(0x0002)
/** The file name has a suffix. */
#define RTPATHPROP_SUFFIX           UINT16_C(0x0004)
/** The root is a UNC server prefix. */
#define RTPATHPROP_UNC              UINT16_C(0x0010)
/** The root ends in a separator. */
#define RTPATHPROP_ROOT_SLASH       UINT16_C(0x0020)
/** The root holds a drive letter. */
#define RTPATHPROP_VOLUME           UINT16_C(0x0040)
/** The three root flags: when any is set, component 0 is the root. */
#define RTPATHPROP_HAS_ROOT         (RTPATHPROP_UNC | RTPATHPROP_ROOT_SLASH | RTPATHPROP_VOLUME)
/** The path is absolute. */
#define RTPATHPROP_ABSOLUTE         UINT16_C(0x0100)
/** The path is relative. */
#define RTPATHPROP_RELATIVE         UINT16_C(0x0200)
/** Runs of separators, separators after the root, or a trailing separator with RTPATH_PARSE_NO_END. */
#define RTPATHPROP_EXTRA_SLASHES    UINT16_C(0x0400)
/** A component is ".". */
#define RTPATHPROP_DOT_REFS         UINT16_C(0x0800)
/** A component is ".." (the path then is not absolute). */
#define RTPATHPROP_DOTDOT_REFS      UINT16_C(0x1000)
/** @} */

/** The result of RTPathParse: offsets and lengths into the parsed string. */
typedef struct RTPATHPARSED
{
    /** Number of components (also those the array had no room for). */
    uint16_t    cComps;
    /** RTPATHPROP_XXX. */
    uint16_t    fProps;
    /** Length of the path with every separator run reduced to one. */
    uint16_t    cchPath;
    /** Reserved; parsing does not write it. */
    uint16_t    u16Reserved;
    /** Offset of the suffix's dot, or the input's length when there is none. */
    uint16_t    offSuffix;
    /** Length of the suffix including the dot (0 when none). */
    uint16_t    cchSuffix;
    /** The components; the root, when there is one, is component 0 and keeps its separator. */
    struct
    {
        /** Offset into the input. */
        uint16_t    off;
        /** Length (without separators, except for the root). */
        uint16_t    cch;
    } aComps[];
} RTPATHPARSED;
typedef RTPATHPARSED *PRTPATHPARSED;
typedef const RTPATHPARSED *PCRTPATHPARSED;

/** The result of RTPathSplit: the components as separate strings in the same buffer. */
typedef struct RTPATHSPLIT
{
    /** Number of components. */
    uint16_t    cComps;
    /** RTPATHPROP_XXX. */
    uint16_t    fProps;
    /** Length of the path with every separator run reduced to one. */
    uint16_t    cchPath;
    /** Reserved, set to 0. */
    uint16_t    u16Reserved;
    /** The bytes the whole record needs. */
    uint32_t    cbNeeded;
    /** The suffix's dot in the last component, or that component's terminator. */
    const char *pszSuffix;
    /** The component strings; the root keeps its separator. */
    char       *apszComps[];
} RTPATHSPLIT;
typedef RTPATHSPLIT *PRTPATHSPLIT;
typedef const RTPATHSPLIT *PCRTPATHSPLIT;

/**
 * The callback of RTPathTraverseList: gets one element (not terminated) and its
 * length; VERR_TRY_AGAIN moves on to the next element, any other status ends
 * the traversal with that status.
 */
typedef DECLCALLBACKPTR(int, PFNRTPATHTRAVERSER)(const char *pchPath, size_t cchPath, void *pvUser1, void *pvUser2);

/*
 * Parsing and splitting.
 */
RTDECL(int)     RTPathParse(const char *pszPath, PRTPATHPARSED pParsed, size_t cbParsed, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)     RTPathParsedReassemble(const char *pszSrcPath, PCRTPATHPARSED pParsed, uint32_t fFlags,
                                       char *pszDstPath, size_t cbDstPath) RT_NOEXCEPT;
RTDECL(int)     RTPathSplit(const char *pszPath, PRTPATHSPLIT pSplit, size_t cbSplit, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)     RTPathSplitATag(const char *pszPath, PRTPATHSPLIT *ppSplit, uint32_t fFlags, const char *pszTag) RT_NOEXCEPT;
/** Frees a split path record allocated by the library; null is accepted. */
RTDECL(void)    RTPathSplitFree(struct RTPATHSPLIT *pSplit) RT_NOEXCEPT;
RTDECL(int)     RTPathSplitReassemble(PRTPATHSPLIT pSplit, uint32_t fFlags, char *pszDstPath, size_t cbDstPath) RT_NOEXCEPT;
RTDECL(size_t)  RTPathParseSimple(const char *pszPath, size_t *pcchDir, ssize_t *poffName, ssize_t *poffSuff) RT_NOEXCEPT;

#define RTPathSplitA(pszPath, ppSplit, fFlags)  RTPathSplitATag((pszPath), (ppSplit), (fFlags), RTSTR_TAG)

/*
 * Joining and appending.
 */
RTDECL(int)     RTPathAppend(char *pszPath, size_t cbPathDst, const char *pszAppend) RT_NOEXCEPT;
RTDECL(int)     RTPathAppendEx(char *pszPath, size_t cbPathDst, const char *pszAppend, size_t cchAppendMax) RT_NOEXCEPT;
RTDECL(int)     RTPathJoin(char *pszPathDst, size_t cbPathDst, const char *pszPathSrc, const char *pszAppend) RT_NOEXCEPT;
RTDECL(int)     RTPathJoinEx(char *pszPathDst, size_t cbPathDst, const char *pszPathSrc, size_t cchPathSrcMax,
                             const char *pszAppend, size_t cchAppendMax) RT_NOEXCEPT;
RTDECL(char *)  RTPathJoinA(const char *pszPathSrc, const char *pszAppend) RT_NOEXCEPT;

/*
 * Components and names.
 */
RTDECL(char *)  RTPathFilename(const char *pszPath) RT_NOEXCEPT;
RTDECL(char *)  RTPathFilenameEx(const char *pszPath, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(char *)  RTPathSuffix(const char *pszPath) RT_NOEXCEPT;
RTDECL(bool)    RTPathHasSuffix(const char *pszPath) RT_NOEXCEPT;
RTDECL(void)    RTPathStripSuffix(char *pszPath) RT_NOEXCEPT;
RTDECL(bool)    RTPathHasPath(const char *pszPath) RT_NOEXCEPT;
RTDECL(bool)    RTPathStartsWithRoot(const char *pszPath) RT_NOEXCEPT;
RTDECL(size_t)  RTPathCountComponents(const char *pszPath) RT_NOEXCEPT;
RTDECL(int)     RTPathCopyComponents(char *pszDst, size_t cbDst, const char *pszSrc, size_t cComponents) RT_NOEXCEPT;
RTDECL(void)    RTPathStripFilename(char *pszPath) RT_NOEXCEPT;
RTDECL(size_t)  RTPathStripTrailingSlash(char *pszPath) RT_NOEXCEPT;
RTDECL(size_t)  RTPathEnsureTrailingSeparator(char *pszPath, size_t cbPath) RT_NOEXCEPT;
RTDECL(char *)  RTPathChangeToDosSlashes(char *pszPath, bool fForce) RT_NOEXCEPT;
RTDECL(char *)  RTPathChangeToUnixSlashes(char *pszPath, bool fForce) RT_NOEXCEPT;

/*
 * Comparing.
 */
RTDECL(int)     RTPathCompare(const char *pszPath1, const char *pszPath2) RT_NOEXCEPT;
RTDECL(bool)    RTPathStartsWith(const char *pszPath, const char *pszParentPath) RT_NOEXCEPT;
RTDECL(int)     RTPathCalcRelative(char *pszPathDst, size_t cbPathDst, const char *pszPathFrom, const char *pszPathTo) RT_NOEXCEPT;

/*
 * Lists.
 */
RTDECL(int)     RTPathTraverseList(const char *pszPathList, char chSep, PFNRTPATHTRAVERSER pfnCallback,
                                   void *pvUser1, void *pvUser2) RT_NOEXCEPT;

/** @name Path query flags (RTPathQueryInfoEx, RTPathSetTimesEx).
 * @{ */
/** Report the symbolic link itself. */
#define RTPATH_F_LINK_ITSELF        UINT32_C(0x00000001)
/** Report the link's target. */
#define RTPATH_F_LINK_TARGET        UINT32_C(0x00000002)
/** May be added to either: no links at all. */
#define RTPATH_F_NO_LINKS           UINT32_C(0x00000004)
/** @} */

/** RTPathRename: replace an existing target. */
#define RTPATHRENAME_F_REPLACE      UINT32_C(0x00000001)

/** @name Absolute paths (DOS rules, pure string work over the current directory).
 * @{ */
RTDECL(int)     RTPathAbs(const char *pszPath, char *pszAbsPath, size_t cbAbsPath) RT_NOEXCEPT;
/** The same relative to @a pszBase (NULL: the current directory). */
RTDECL(int)     RTPathAbsEx(const char *pszBase, const char *pszPath, char *pszAbsPath, size_t cbAbsPath) RT_NOEXCEPT;
/** Heap copies (RTStrFree) of RTPathAbs, RTPathAbsEx and RTPathReal; NULL on any failure. */
RTDECL(char *)  RTPathAbsDup(const char *pszPath) RT_NOEXCEPT;
RTDECL(char *)  RTPathAbsExDup(const char *pszBase, const char *pszPath) RT_NOEXCEPT;
RTDECL(char *)  RTPathRealDup(const char *pszPath) RT_NOEXCEPT;
/** The full path of an existing object. */
RTDECL(int)     RTPathReal(const char *pszPath, char *pszRealPath, size_t cbRealPath) RT_NOEXCEPT;
/** @} */

/** @name Queries and changes by path.
 * @{ */
/** Object information (RTPATH_F_LINK_ITSELF or RTPATH_F_LINK_TARGET, optionally | RTPATH_F_NO_LINKS). */
RTDECL(int)     RTPathQueryInfoEx(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs,
                                  uint32_t fFlags) RT_NOEXCEPT;
/** RTPathQueryInfoEx on the object itself. */
RTDECL(int)     RTPathQueryInfo(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) RT_NOEXCEPT;
/** The mode of the object (links followed). */
RTDECL(int)     RTPathGetMode(const char *pszPath, PRTFMODE pfMode) RT_NOEXCEPT;
/** Sets the given times (NULL: unchanged; the change time is never set). */
RTDECL(int)     RTPathSetTimesEx(const char *pszPath, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                 PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime, uint32_t fFlags) RT_NOEXCEPT;
/** RTPathSetTimesEx on the object itself. */
RTDECL(int)     RTPathSetTimes(const char *pszPath, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                               PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT;
/** Whether the path names an existing object (the flags are not looked at). */
RTDECL(bool)    RTPathExists(const char *pszPath) RT_NOEXCEPT;
RTDECL(bool)    RTPathExistsEx(const char *pszPath, uint32_t fFlags) RT_NOEXCEPT;
/** 1 when both paths name the same object, 0 when not, or a negative status. */
RTDECL(int)     RTPathIsSame(const char *pszPath1, const char *pszPath2) RT_NOEXCEPT;
/** @} */

/** @name The current directory and the temporary directory.
 * @{ */
RTDECL(int)     RTPathGetCurrent(char *pszPath, size_t cchPath) RT_NOEXCEPT;
RTDECL(int)     RTPathSetCurrent(const char *pszPath) RT_NOEXCEPT;
/** The current directory of a drive ("X:"). */
RTDECL(int)     RTPathGetCurrentOnDrive(char chDrive, char *pszPath, size_t cbPath) RT_NOEXCEPT;
/** The current drive ("X:", or "\\server\share" on a share). */
RTDECL(int)     RTPathGetCurrentDrive(char *pszPath, size_t cbPath) RT_NOEXCEPT;
/** The user's home directory (the shell's profile folder, USERPROFILE, HOMEDRIVE + HOMEPATH). */
RTDECL(int)     RTPathUserHome(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** The user's documents directory (the shell's documents folder; not checked for existence). */
RTDECL(int)     RTPathUserDocuments(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** The temporary directory (NELK_TMPDIR, TMP, TEMP, USERPROFILE, else "/tmp"). */
RTDECL(int)     RTPathTemp(char *pszPath, size_t cchPath) RT_NOEXCEPT;
/** @} */

/** Renames or moves a file-system object of any type (flags: RTPATHRENAME_F_REPLACE). */
RTDECL(int)     RTPathRename(const char *pszSrc, const char *pszDst, unsigned fRename) RT_NOEXCEPT;

/** @name Path globbing (RTPathGlob)
 * @{ */
/** Literal text and variable values compare case-insensitively. */
#define RTGLOB_F_ICASE              UINT32_C(0x00000001)
/** A leading '~' is an ordinary name, not the home directory. */
#define RTGLOB_F_KEEP_TILDE         UINT32_C(0x00000004)
/** Stop after the first match. */
#define RTGLOB_F_FIRST_MATCH        UINT32_C(0x00000008)
/** Report directories only (implied by a pattern ending in a separator). */
#define RTGLOB_F_DIRS_ONLY          UINT32_C(0x00000010)
/** Report no directories. */
#define RTGLOB_F_NO_DIRS            UINT32_C(0x00000020)
/** A component "**" is an ordinary pattern, not the recursion marker. */
#define RTGLOB_F_PLAIN_STARSTAR     UINT32_C(0x00000040)
/** The valid flags (0x2 is accepted and has no effect). */
#define RTGLOB_F_MASK               UINT32_C(0x0000007f)

/** One match of RTPathGlob (one heap block). */
typedef struct RTPATHGLOBENTRY
{
    /** The next match, NULL at the end. */
    struct RTPATHGLOBENTRY *pNext;
    /** The object's type (RTDIRENTRYTYPE numbering; 0 unknown). */
    uint16_t                uType;
    /** Length of szPath. */
    uint16_t                cchPath;
    /** The path, terminated. */
    char                    szPath[1];
} RTPATHGLOBENTRY;
typedef RTPATHGLOBENTRY *PRTPATHGLOBENTRY;
typedef const RTPATHGLOBENTRY *PCRTPATHGLOBENTRY;

/** Expands a path pattern into the list of existing objects matching it (pcResults optional). */
RTDECL(int)  RTPathGlob(const char *pszPattern, uint32_t fFlags, PCRTPATHGLOBENTRY *ppHead, uint32_t *pcResults) RT_NOEXCEPT;
/** Frees a list of RTPathGlob (NULL allowed). */
RTDECL(void) RTPathGlobFree(PCRTPATHGLOBENTRY pHead) RT_NOEXCEPT;
/** @} */

/**
 * The rm command: removes the files, links and (with -d or -r) directories
 * named by the arguments (papszArgs[0] is the command's name).
 * @returns 0 success, 1 failure, 2 syntax error.
 */
RTDECL(RTEXITCODE) RTPathRmCmd(unsigned cArgs, char **papszArgs) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_PATH_H */
