/*
 * Internals of the electric-fence allocator: the call kinds, the trace record
 * of a block and the three workers behind every entry point.  The workers are
 * exported so that wrappers elsewhere can pass their own operation names and
 * callers.
 */
#ifndef RUNTIME_R3_ALLOC_EF_H
#define RUNTIME_R3_ALLOC_EF_H

#include <nelk/avl.h>
#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** What kind of call made a block. */
typedef enum RTMEMTYPE
{
    RTMEMTYPE_RTMEMALLOC = 0,
    RTMEMTYPE_RTMEMALLOCZ = 1,
    RTMEMTYPE_RTMEMREALLOC = 2,
    RTMEMTYPE_RTMEMFREE = 3
} RTMEMTYPE;

/** The trace record of one live or recently freed block. */
typedef struct RTMEMBLOCK
{
    /** Keyed by the user address; the child links double as the delayed-free
     *  queue links (pLeft: next newer, pRight: next older). */
    AVLUINTPTRNODECORE  Core;
    /** The RTMEMTYPE of the call that made the block. */
    uint32_t            enmType;
    /** Bytes asked for (at least 1). */
    size_t              cbUnaligned;
    /** Bytes reserved in front of the fence. */
    size_t              cbAligned;
    /** The caller's allocation tag. */
    const char         *pszTag;
    /** Return address of the call into the allocator. */
    void               *pvCaller;
    /** Source position; 0 and NULL without one. */
    int32_t             iLine;
    const char         *pszFile;
    const char         *pszFunction;
} RTMEMBLOCK;
typedef RTMEMBLOCK *PRTMEMBLOCK;

/** Fill of the slack in front of a block and behind its unaligned end. */
#define RTALLOC_EFENCE_NOMAN_FILLER     0xaa
/** Fill of the fence page before it is made inaccessible. */
#define RTALLOC_EFENCE_FENCE_FILLER     0xcc
/** Fill of a fresh block that is not zeroed. */
#define RTALLOC_EFENCE_FILLER           0xef
/** Bytes of block pages the delayed-free queue may hold before it releases the oldest. */
#define RTALLOC_EFENCE_FREE_DELAYED     UINT32_C(0x01400000)

/** Watched addresses: freeing one stops in the debugger first (set from a debugger). */
extern void *volatile g_apvRTMemFreeWatch[4];
/** Logs every free to the default debug logger when set (from a debugger). */
extern bool volatile  g_fRTMemFreeLog;

RTDECL(void *) rtR3MemAlloc(const char *pszOp, RTMEMTYPE enmType, size_t cbUnaligned, size_t cbAligned,
                            const char *pszTag, void *pvCaller, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void *) rtR3MemRealloc(const char *pszOp, RTMEMTYPE enmType, void *pvOld, size_t cbNew,
                              const char *pszTag, void *pvCaller, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void)   rtR3MemFree(const char *pszOp, RTMEMTYPE enmType, void *pv, void *pvCaller) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RUNTIME_R3_ALLOC_EF_H */
