/*
 * The directory record of the NT directory back end, shared by the listing
 * code and the compiled name filters: one heap block holding the record
 * followed by the filter as code points, the filter as UTF-8 and the
 * directory's absolute path.
 */
#ifndef RT_R3_NT_DIR_NT_H
#define RT_R3_NT_DIR_NT_H

#include <nelk/dir.h>

#include <windows.h>
#include <nelk/nt/ntfile.h>

RT_C_DECLS_BEGIN

#define RTDIR_MAGIC         UINT32_C(0x19291112)
#define RTDIR_MAGIC_DEAD    UINT32_C(0xe6d6eeed)

typedef struct RTDIRINTERNAL *PRTDIRINTERNAL;
/** A compiled name filter: true when the UTF-8 name passes. */
typedef bool FNRTDIRFILTER(PRTDIRINTERNAL pDir, const char *pszName);
typedef FNRTDIRFILTER *PFNRTDIRFILTER;

typedef struct RTDIRINTERNAL
{
    uint32_t            u32Magic;
    RTDIRFILTERTYPE     enmFilter;
    /** The compiled filter, null for no filter or one that passes everything. */
    PFNRTDIRFILTER      pfnFilter;
    /** The filter as upper-cased code points (terminated) and their count. */
    PRTUNICP            puszFilter;
    size_t              cucFilter;
    /** The filter as UTF-8 and its length. */
    const char         *pszFilter;
    size_t              cchFilter;
    /** The absolute path of the directory, ending in a separator, and its length. */
    char               *pszPath;
    size_t              cchPath;
    /** The current buffer record has not been handed out yet. */
    bool                fDataUnread;
    /** The current entry's name (a heap buffer reused from entry to entry). */
    char               *pszName;
    size_t              cchName;
    size_t              cbNameAlloc;
    /** The size of this fixed record (the variable parts follow it). */
    size_t              cbSelf;
    /** The NT directory handle (INVALID_HANDLE_VALUE when closed). */
    HANDLE              hDir;
    /** The filter for the system query, and a pointer to it (null without one). */
    UNICODE_STRING      NtFilterStr;
    PUNICODE_STRING     pNtFilterStr;
    /** 0 until the first query, then FileIdBothDirectoryInformation or FileBothDirectoryInformation. */
    FILE_INFORMATION_CLASS enmInfoClass;
    /** The next record of the buffer, the bytes the last query returned, the buffer's size and the buffer. */
    uint8_t            *pbCurData;
    size_t              cbBufferReturned;
    size_t              cbBufferAlloc;
    uint8_t            *pabBuffer;
} RTDIRINTERNAL;

/** Compiles the NT wildcard filter of the record in place; the matcher to use, or null for all names. */
DECLHIDDEN(PFNRTDIRFILTER) rtDirCompileNtFilter(PRTDIRINTERNAL pDir) RT_NOEXCEPT;
/** The filter without wildcards: equal names, ignoring case. */
DECLHIDDEN(bool) rtDirMatchNtFilterPlain(PRTDIRINTERNAL pDir, const char *pszName) RT_NOEXCEPT;
/** The general NT wildcard matcher. */
DECLHIDDEN(bool) rtDirMatchNtFilter(PRTDIRINTERNAL pDir, const char *pszName) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_R3_NT_DIR_NT_H */
