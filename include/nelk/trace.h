/*
 * Trace buffers: fixed-size circular logs of short text entries that any
 * thread appends to without a lock.  Each entry holds a nanosecond time
 * stamp, the initial APIC id of the processor it was written on and a line
 * of text.  A buffer lives in caller memory (carved) or in a heap block of
 * its own, is reference counted, can be disabled, enumerated and dumped to
 * the default debug logger or the assertion text.  The handle value
 * RTTRACEBUF_DEFAULT stands for the process's default buffer in the add,
 * enumerate and dump functions.
 */
#ifndef NELK_TRACE_H
#define NELK_TRACE_H

#include <nelk/cdefs.h>
#include <nelk/types.h>
#include <stdarg.h>

RT_C_DECLS_BEGIN

/** A trace buffer: the start of its block. */
typedef struct RTTRACEBUFINT *RTTRACEBUF;
typedef RTTRACEBUF *PRTTRACEBUF;
/** No trace buffer. */
#define NIL_RTTRACEBUF                  ((RTTRACEBUF)0)
/** The process's default trace buffer (all bits set but bit 0). */
#define RTTRACEBUF_DEFAULT              ((RTTRACEBUF)~(uintptr_t)1)

/** Magic of a live buffer, and of one whose last reference is gone. */
#define RTTRACEBUF_MAGIC                UINT32_C(0x19030625)
#define RTTRACEBUF_MAGIC_DEAD           UINT32_C(0x19500121)

/** @name Trace buffer flags.
 * @{ */
/** Free the block when the last reference is released. */
#define RTTRACEBUF_FLAGS_FREE_ME        UINT32_C(0x00000001)
/** Appends are accepted and dropped. */
#define RTTRACEBUF_FLAGS_DISABLED       UINT32_C(0x00000002)
/** @} */

/** Largest entry size and entry count. */
#define RTTRACEBUF_MAX_ENTRY_SIZE       UINT32_C(65536)
#define RTTRACEBUF_MAX_ENTRIES          UINT32_C(1048576)
/** Entries and entry size of a buffer when none are given. */
#define RTTRACEBUF_DEF_ENTRIES          UINT32_C(256)
#define RTTRACEBUF_DEF_ENTRY_SIZE       UINT32_C(256)

/** Block header, at the start of the block. */
typedef struct RTTRACEBUFINT
{
    uint32_t volatile   u32Magic;
    uint32_t            cbEntry;
    uint32_t            cEntries;
    uint32_t volatile   fFlags;
    uint32_t            offVolatile;
    uint32_t            offEntries;
} RTTRACEBUFINT;

/** The part appenders change, at the first 64-byte boundary at least 32 bytes into the block. */
typedef struct RTTRACEBUFVOLATILE
{
    uint32_t volatile   cRefs;
    uint32_t volatile   iEntry;
} RTTRACEBUFVOLATILE;

/** One entry; the text takes the rest of the entry. */
typedef struct RTTRACEBUFENTRY
{
    uint64_t            NanoTS;
    uint32_t            idCpu;
    char                szMsg[4];
} RTTRACEBUFENTRY;

/** Enumeration callback; a result other than 0 stops the walk and is returned. */
typedef int FNRTTRACEBUFCALLBACK(RTTRACEBUF hTraceBuf, uint32_t iEntry, uint64_t NanoTS, uint32_t idCpu,
                                 const char *pszMsg, void *pvUser);
typedef FNRTTRACEBUFCALLBACK *PFNRTTRACEBUFCALLBACK;

RTDECL(int)      RTTraceBufCreate(PRTTRACEBUF phTraceBuf, uint32_t cEntries, uint32_t cbEntry, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufCarve(PRTTRACEBUF phTraceBuf, uint32_t cEntries, uint32_t cbEntry, uint32_t fFlags,
                                 void *pvBlock, size_t *pcbBlock) RT_NOEXCEPT;
RTDECL(uint32_t) RTTraceBufRetain(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(uint32_t) RTTraceBufRelease(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddMsg(RTTRACEBUF hTraceBuf, const char *pszMsg) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddMsgEx(RTTRACEBUF hTraceBuf, const char *pszMsg, size_t cchMsgMax) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddMsgV(RTTRACEBUF hTraceBuf, const char *pszMsgFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddMsgF(RTTRACEBUF hTraceBuf, const char *pszMsgFmt, ...) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddPos(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddPosMsg(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                     const char *pszMsg) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddPosMsgEx(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                       const char *pszMsg, size_t cchMsgMax) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddPosMsgV(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                      const char *pszMsgFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufAddPosMsgF(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                      const char *pszMsgFmt, ...) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufEnumEntries(RTTRACEBUF hTraceBuf, PFNRTTRACEBUFCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT;
RTDECL(uint32_t) RTTraceBufGetEntrySize(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(uint32_t) RTTraceBufGetEntryCount(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(bool)     RTTraceBufDisable(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(bool)     RTTraceBufEnable(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufDumpToLog(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(int)      RTTraceBufDumpToAssert(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(int)      RTTraceSetDefaultBuf(RTTRACEBUF hTraceBuf) RT_NOEXCEPT;
RTDECL(RTTRACEBUF) RTTraceGetDefaultBuf(void) RT_NOEXCEPT;

RT_C_DECLS_END

#ifdef __cplusplus
static_assert(sizeof(RTTRACEBUFINT) == 24, "trace buffer header layout");
static_assert(__builtin_offsetof(RTTRACEBUFINT, offVolatile) == 16, "trace buffer header layout");
static_assert(__builtin_offsetof(RTTRACEBUFINT, offEntries) == 20, "trace buffer header layout");
static_assert(sizeof(RTTRACEBUFVOLATILE) == 8, "trace buffer volatile part layout");
static_assert(__builtin_offsetof(RTTRACEBUFVOLATILE, iEntry) == 4, "trace buffer volatile part layout");
static_assert(__builtin_offsetof(RTTRACEBUFENTRY, idCpu) == 8, "trace buffer entry layout");
static_assert(__builtin_offsetof(RTTRACEBUFENTRY, szMsg) == 12, "trace buffer entry layout");
#endif

#endif /* NELK_TRACE_H */
