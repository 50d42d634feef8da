/*
 * The debug configuration record, shared with the file searches that read
 * its flag word and path lists (under the lock held shared) and report
 * through its log routine.
 */
#ifndef RT_INTERNAL_DBGCFG_H
#define RT_INTERNAL_DBGCFG_H

#include <nelk/dbg.h>
#include <nelk/critsect.h>

#include <stdarg.h>

RT_C_DECLS_BEGIN

/** Magic of a live configuration, and of a destroyed one. */
#define RTDBGCFG_MAGIC          UINT32_C(0x19381211)
#define RTDBGCFG_MAGIC_DEAD     UINT32_C(0xe6c7edee)

/** The longest path-list entry in bytes. */
#define RTDBGCFG_ENTRY_MAX      0xfffe

/** One path-list entry; the text follows, zero-terminated. */
typedef struct RTDBGCFGSTR
{
    RTLISTNODE  ListEntry;
    uint16_t    fFlags;
    uint16_t    cch;
    char        sz[1];
} RTDBGCFGSTR;
typedef RTDBGCFGSTR *PRTDBGCFGSTR;

/** The configuration record. */
typedef struct RTDBGCFGINT
{
    uint32_t        u32Magic;
    uint32_t volatile cRefs;
    uint64_t        fFlags;
    RTLISTANCHOR    PathList;
    RTLISTANCHOR    SuffixList;
    RTLISTANCHOR    SrcPathList;
    RTLISTANCHOR    NtSymbolPathList;
    RTLISTANCHOR    NtExecutablePathList;
    RTLISTANCHOR    NtSourcePath;
    PFNRTDBGCFGLOG  pfnLogCallback;
    void           *pvLogUser;
    RTCRITSECTRW    CritSect;
} RTDBGCFGINT;
typedef RTDBGCFGINT *PRTDBGCFGINT;

/** Formats a message and hands it to the configuration's log callback, if any. */
void rtDbgCfgLog(RTDBGCFG hDbgCfg, uint32_t iLevel, const char *pszFormat, ...) RT_NOEXCEPT;
void rtDbgCfgLogV(RTDBGCFG hDbgCfg, uint32_t iLevel, const char *pszFormat, va_list va) RT_NOEXCEPT;

/**
 * Case-insensitive completion of the last component of a path (starting at
 * offComp) to an existing directory or file; the component is replaced by
 * the spelling found.  Used by the file searches where the file system tells
 * case apart.
 */
bool rtDbgCfgCompleteCase(char *pszPath, size_t offComp, bool fDir) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_DBGCFG_H */
