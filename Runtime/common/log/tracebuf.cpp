/*
 * Trace buffers: carving a buffer into caller memory or a heap block of its
 * own, references, the lock-free append in all its forms (plain, limited,
 * formatted, with a source position), enumeration from the oldest entry to
 * the newest, the dumps to the default debug logger and to the assertion
 * text, enabling and disabling, and the process's default buffer.
 *
 * Appenders claim a slot by incrementing the running entry number; the
 * reference count keeps the block alive while an append, enumeration or dump
 * is running, and the last release marks the block dead (and frees a
 * created one).
 */
#include <nelk/trace.h>
#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "internal/apicid.h"
#include "internal/strcopy.h"

#include <string.h>

/** Source-file tag of the trace buffer's allocations. */
#define RTTRACEBUF_ALLOC_TAG        "Runtime/common/log/tracebuf.cpp"
/** Bytes every block needs beyond its entries (the header and the volatile part, at most). */
#define RTTRACEBUF_OVERHEAD         128
/** Volatile-part offsets must stay below this. */
#define RTTRACEBUF_MAX_VOL_OFFSET   128
/** A reference count at or above this means the handle is not a live buffer. */
#define RTTRACEBUF_MAX_REFS         UINT32_C(1048575)
/** Entry bytes that are not text room: the stamp, the processor and the final terminator. */
#define RTTRACEBUF_ENTRY_FIXED      13
/** One reference plus one entry number, added to the volatile part's first 64-bit word. */
#define RTTRACEBUF_REF_AND_ENTRY    (UINT64_C(1) | (UINT64_C(1) << 32))
/** The volatile part's reference count and entry number seen as one word (count in the low half). */
typedef uint64_t __attribute__((may_alias)) RTTRACEBUFU64;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the reference count is the low half of the word");
/** Time the default-buffer swap waits for appenders that still use the old buffer. */
#define RTTRACEBUF_SWAP_WAIT_MS     33

/** The process's default buffer. */
static RTTRACEBUF volatile g_hDefaultTraceBuf = NIL_RTTRACEBUF;


static inline RTTRACEBUFVOLATILE *rtTraceBufVolatile(RTTRACEBUF pThis)
{
    return (RTTRACEBUFVOLATILE *)((uint8_t *)pThis + pThis->offVolatile);
}

static inline RTTRACEBUFENTRY *rtTraceBufEntry(RTTRACEBUF pThis, uint32_t iSlot)
{
    return (RTTRACEBUFENTRY *)((uint8_t *)pThis + pThis->offEntries + (size_t)iSlot * pThis->cbEntry);
}

/** The slot of an entry number: the number modulo the entry count, by a mask when the count is
    a power of two (as the default count is) rather than by a division on every append. */
static inline uint32_t rtTraceBufSlot(RTTRACEBUF pThis, uint32_t iEntry)
{
    uint32_t const cEntries = pThis->cEntries;
    return (cEntries & (cEntries - 1)) == 0 ? iEntry & (cEntries - 1) : iEntry % cEntries;
}

/** The plain validity test: a usable pointer, the live magic and a sane volatile offset. */
static bool rtTraceBufIsValid(RTTRACEBUF pThis)
{
    return RT_VALID_PTR(pThis)
        && pThis->u32Magic == RTTRACEBUF_MAGIC
        && pThis->offVolatile < RTTRACEBUF_MAX_VOL_OFFSET;
}

/**
 * Resolves the default handle and checks the buffer as the add, enumerate and
 * dump functions do.  Returns the buffer or null with the status in *prc.
 */
static RTTRACEBUF rtTraceBufResolve(RTTRACEBUF hTraceBuf, int *prc)
{
    if (hTraceBuf == RTTRACEBUF_DEFAULT)
    {
        hTraceBuf = __atomic_load_n(&g_hDefaultTraceBuf, __ATOMIC_ACQUIRE);
        if (!RT_VALID_PTR(hTraceBuf))
        {
            *prc = VERR_NOT_FOUND;
            return NIL_RTTRACEBUF;
        }
    }
    if (!rtTraceBufIsValid(hTraceBuf))
    {
        *prc = VERR_INVALID_HANDLE;
        return NIL_RTTRACEBUF;
    }
    *prc = VINF_SUCCESS;
    return hTraceBuf;
}

/** Takes a working reference; false (with nothing taken) when the count is implausible. */
static bool rtTraceBufTakeRef(RTTRACEBUF pThis)
{
    RTTRACEBUFVOLATILE *pVol = rtTraceBufVolatile(pThis);
    uint32_t const cOld = __atomic_fetch_add(&pVol->cRefs, 1, __ATOMIC_ACQUIRE);
    if (cOld >= RTTRACEBUF_MAX_REFS)
    {
        __atomic_fetch_sub(&pVol->cRefs, 1, __ATOMIC_RELEASE);
        return false;
    }
    return true;
}

/** Drops a reference; the last one marks the block dead and frees a block that asks for it. */
static uint32_t rtTraceBufDropRef(RTTRACEBUF pThis)
{
    uint32_t const cRefs = __atomic_sub_fetch(&rtTraceBufVolatile(pThis)->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs == 0)
    {
        uint32_t uExpected = RTTRACEBUF_MAGIC;
        if (   __atomic_compare_exchange_n(&pThis->u32Magic, &uExpected, RTTRACEBUF_MAGIC_DEAD, false,
                                           __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)
            && (pThis->fFlags & RTTRACEBUF_FLAGS_FREE_ME))
            RTMemFree(pThis);
    }
    return cRefs;
}


/*
 * Carving and creating.
 */

RTDECL(int) RTTraceBufCarve(PRTTRACEBUF phTraceBuf, uint32_t cEntries, uint32_t cbEntry, uint32_t fFlags,
                            void *pvBlock, size_t *pcbBlock) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phTraceBuf) || !RT_VALID_PTR(pcbBlock))
        return VERR_INVALID_POINTER;
    if (fFlags & ~(RTTRACEBUF_FLAGS_FREE_ME | RTTRACEBUF_FLAGS_DISABLED))
        return VERR_INVALID_PARAMETER;
    if (cbEntry > RTTRACEBUF_MAX_ENTRY_SIZE || cEntries > RTTRACEBUF_MAX_ENTRIES)
        return VERR_OUT_OF_RANGE;
    size_t const cbBlock = *pcbBlock;
    if (!RT_VALID_PTR(pvBlock) && cbBlock != 0)
        return VERR_INVALID_POINTER;

    size_t const cbUsable = cbBlock > RTTRACEBUF_OVERHEAD ? cbBlock - RTTRACEBUF_OVERHEAD : 0;
    size_t cbEntryNow = cbEntry;
    size_t cEntriesNow = cEntries;
    if (cbEntryNow)
    {
        cbEntryNow = RT_ALIGN_Z(cbEntryNow, 64);
        if (!cEntriesNow)
            cEntriesNow = RT_MIN(cbUsable / cbEntryNow, (size_t)65536);
    }
    else if (!cEntriesNow && !cbUsable)
    {
        cEntriesNow = RTTRACEBUF_DEF_ENTRIES;
        cbEntryNow  = RTTRACEBUF_DEF_ENTRY_SIZE;
    }
    else if (cEntriesNow)
        cbEntryNow = RT_MIN((cbBlock / cEntriesNow) & ~(size_t)63, (size_t)RTTRACEBUF_MAX_ENTRY_SIZE);
    else
    {
        cbEntryNow = cbBlock >= 131072 ? 512 : cbBlock >= 16384 ? 256 : cbBlock >= 4096 ? 128 : 64;
        cEntriesNow = RT_MIN(cbUsable / cbEntryNow, (size_t)65536);
    }
    if (cEntriesNow < 4)
        cEntriesNow = 4;

    size_t offVolatile = 64 - ((uintptr_t)pvBlock & 63);
    if (offVolatile < 32)
        offVolatile += 64;

    /* An entry below 64 bytes would have no room for text: ask for 64-byte entries instead. */
    if (cbEntryNow < 64)
    {
        *pcbBlock = cEntriesNow * 64 + offVolatile + 64;
        return VERR_BUFFER_OVERFLOW;
    }

    size_t const cbNeeded = cEntriesNow * cbEntryNow + offVolatile + 64;
    if (cbBlock < cbNeeded)
    {
        *pcbBlock = cbNeeded;
        return VERR_BUFFER_OVERFLOW;
    }

    memset(pvBlock, 0, cbBlock);
    RTTRACEBUF pThis = (RTTRACEBUF)pvBlock;
    pThis->cbEntry     = (uint32_t)cbEntryNow;
    pThis->cEntries    = (uint32_t)cEntriesNow;
    pThis->fFlags      = fFlags;
    pThis->offVolatile = (uint32_t)offVolatile;
    pThis->offEntries  = (uint32_t)offVolatile + 64;
    RTTRACEBUFVOLATILE *pVol = rtTraceBufVolatile(pThis);
    pVol->cRefs  = 1;
    pVol->iEntry = 0;
    __atomic_store_n(&pThis->u32Magic, RTTRACEBUF_MAGIC, __ATOMIC_RELEASE);

    *pcbBlock = cbBlock - cbNeeded;
    *phTraceBuf = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTTraceBufCreate(PRTTRACEBUF phTraceBuf, uint32_t cEntries, uint32_t cbEntry, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phTraceBuf))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTTRACEBUF_FLAGS_DISABLED)
        return VERR_INVALID_PARAMETER;
    if (cbEntry > RTTRACEBUF_MAX_ENTRY_SIZE || cEntries > RTTRACEBUF_MAX_ENTRIES)
        return VERR_OUT_OF_RANGE;

    cbEntry = cbEntry ? RT_ALIGN_32(cbEntry, 64) : RTTRACEBUF_DEF_ENTRY_SIZE;
    cEntries = cEntries ? RT_MAX(cEntries, UINT32_C(4)) : RTTRACEBUF_DEF_ENTRIES;

    size_t cbBlock = (size_t)cEntries * cbEntry + RTTRACEBUF_OVERHEAD;
    void *pvBlock = RTMemAllocTag(cbBlock, RTTRACEBUF_ALLOC_TAG);
    if (pvBlock && ((uintptr_t)pvBlock & 63))
    {
        RTMemFree(pvBlock);
        cbBlock += 63;
        pvBlock = RTMemAllocTag(cbBlock, RTTRACEBUF_ALLOC_TAG);
    }
    if (!pvBlock)
        return VERR_NO_MEMORY;

    /* A created buffer owns its block, which goes with the last reference. */
    int rc = RTTraceBufCarve(phTraceBuf, cEntries, cbEntry, fFlags | RTTRACEBUF_FLAGS_FREE_ME, pvBlock, &cbBlock);
    if (RT_FAILURE(rc))
        RTMemFree(pvBlock);
    return rc;
}


/*
 * References.
 */

RTDECL(uint32_t) RTTraceBufRetain(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    if (!rtTraceBufIsValid(hTraceBuf))
        return UINT32_MAX;
    RTTRACEBUFVOLATILE *pVol = rtTraceBufVolatile(hTraceBuf);
    if (__atomic_load_n(&pVol->cRefs, __ATOMIC_RELAXED) == 0)
        return UINT32_MAX;
    return __atomic_add_fetch(&pVol->cRefs, 1, __ATOMIC_ACQUIRE);
}

RTDECL(uint32_t) RTTraceBufRelease(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    if (hTraceBuf == NIL_RTTRACEBUF)
        return 0;
    if (!rtTraceBufIsValid(hTraceBuf))
        return UINT32_MAX;
    return rtTraceBufDropRef(hTraceBuf);
}


/*
 * Appending.
 */

/** How an append fills the text room. */
typedef enum RTTRACEBUFTEXT
{
    RTTRACEBUFTEXT_NONE = 0,
    RTTRACEBUFTEXT_COPY,
    RTTRACEBUFTEXT_COPY_EX,
    RTTRACEBUFTEXT_FORMAT
} RTTRACEBUFTEXT;

/** Formats the text of an append into its slot (kept out of line: the append itself is inlined). */
static void rtTraceBufFormat(char *pszDst, size_t cbDst, const char *pszFmt, va_list *pVa)
{
    va_list va;
    va_copy(va, *pVa);
    RTStrPrintfV(pszDst, cbDst, pszFmt, va);
    va_end(va);
}

/** The one append: claims a slot and writes the stamp, the processor, the position and the text.
    Inlined into each add function, so that the plain text copy (the hot path) carries no test
    for the source position nor the choice of text form. */
static inline __attribute__((always_inline))
int rtTraceBufAdd(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, RTTRACEBUFTEXT enmText, const char *pszText, size_t cchMax, va_list *pVa)
{
    int rc;
    RTTRACEBUF pThis = rtTraceBufResolve(hTraceBuf, &rc);
    if (!pThis)
        return rc;
    if (__atomic_load_n(&pThis->fFlags, __ATOMIC_RELAXED) & RTTRACEBUF_FLAGS_DISABLED)
        return VINF_SUCCESS;

    /* The reference and the entry number sit side by side in one aligned 64-bit word: one
       atomic add takes both (the count stays far below 2^32, so nothing carries into the
       entry number).  A count already at the limit is refused before anything is taken. */
    RTTRACEBUFVOLATILE *pVol = rtTraceBufVolatile(pThis);
    if (__atomic_load_n(&pVol->cRefs, __ATOMIC_RELAXED) >= RTTRACEBUF_MAX_REFS)
        return VERR_INVALID_HANDLE;

    /* The stamp and the processor are read before the slot is claimed: the clock orders its
       counter read after every earlier instruction, so behind the locked add it would wait for
       that add to complete, while ahead of it the two overlap.  Either way the stamp is the
       time of the append. */
    uint64_t const u64NanoTS = RTTimeNanoTS();
    uint32_t const idCpu     = rtMpCurrentInitialApicId();

    uint64_t const uOld = __atomic_fetch_add((RTTRACEBUFU64 volatile *)pVol, RTTRACEBUF_REF_AND_ENTRY, __ATOMIC_ACQUIRE);
    if ((uint32_t)uOld >= RTTRACEBUF_MAX_REFS)
    {
        __atomic_fetch_sub(&pVol->cRefs, 1, __ATOMIC_RELEASE);
        return VERR_INVALID_HANDLE;
    }
    uint32_t const iEntry = (uint32_t)(uOld >> 32);
    RTTRACEBUFENTRY *pEntry = rtTraceBufEntry(pThis, rtTraceBufSlot(pThis, iEntry));
    pEntry->NanoTS   = u64NanoTS;
    pEntry->idCpu    = idCpu;
    pEntry->szMsg[0] = '\0';

    char  *pszDst = pEntry->szMsg;
    size_t cbDst  = pThis->cbEntry - RTTRACEBUF_ENTRY_FIXED;
    if (pszFile)
    {
        const char *pszName = RTPathFilename(pszFile);
        size_t const cch = RTStrPrintf(pszDst, cbDst, "%s(%d): ", pszName ? pszName : "", (int)iLine);
        pszDst += cch;
        cbDst  -= cch;
    }
    switch (enmText)
    {
        case RTTRACEBUFTEXT_COPY:    rtStrCopyInline(pszDst, cbDst, pszText); break;
        case RTTRACEBUFTEXT_COPY_EX: RTStrCopyEx(pszDst, cbDst, pszText, cchMax); break;
        case RTTRACEBUFTEXT_FORMAT: rtTraceBufFormat(pszDst, cbDst, pszText, pVa); break;
        case RTTRACEBUFTEXT_NONE:
            break;
    }

    rtTraceBufDropRef(pThis);
    return VINF_SUCCESS;
}

RTDECL(int) RTTraceBufAddMsg(RTTRACEBUF hTraceBuf, const char *pszMsg) RT_NOEXCEPT
{
    return rtTraceBufAdd(hTraceBuf, NULL, 0, RTTRACEBUFTEXT_COPY, pszMsg, 0, NULL);
}

RTDECL(int) RTTraceBufAddMsgEx(RTTRACEBUF hTraceBuf, const char *pszMsg, size_t cchMsgMax) RT_NOEXCEPT
{
    return rtTraceBufAdd(hTraceBuf, NULL, 0, RTTRACEBUFTEXT_COPY_EX, pszMsg, cchMsgMax, NULL);
}

RTDECL(int) RTTraceBufAddMsgV(RTTRACEBUF hTraceBuf, const char *pszMsgFmt, va_list va) RT_NOEXCEPT
{
    va_list vaCopy;
    va_copy(vaCopy, va);
    int rc = rtTraceBufAdd(hTraceBuf, NULL, 0, RTTRACEBUFTEXT_FORMAT, pszMsgFmt, 0, &vaCopy);
    va_end(vaCopy);
    return rc;
}

RTDECL(int) RTTraceBufAddMsgF(RTTRACEBUF hTraceBuf, const char *pszMsgFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszMsgFmt);
    int rc = rtTraceBufAdd(hTraceBuf, NULL, 0, RTTRACEBUFTEXT_FORMAT, pszMsgFmt, 0, &va);
    va_end(va);
    return rc;
}

RTDECL(int) RTTraceBufAddPos(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction) RT_NOEXCEPT
{
    RT_NOREF(pszFunction);
    return rtTraceBufAdd(hTraceBuf, pszFile ? pszFile : "", iLine, RTTRACEBUFTEXT_NONE, NULL, 0, NULL);
}

RTDECL(int) RTTraceBufAddPosMsg(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                const char *pszMsg) RT_NOEXCEPT
{
    RT_NOREF(pszFunction);
    return rtTraceBufAdd(hTraceBuf, pszFile ? pszFile : "", iLine, RTTRACEBUFTEXT_COPY, pszMsg, 0, NULL);
}

RTDECL(int) RTTraceBufAddPosMsgEx(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                  const char *pszMsg, size_t cchMsgMax) RT_NOEXCEPT
{
    RT_NOREF(pszFunction);
    return rtTraceBufAdd(hTraceBuf, pszFile ? pszFile : "", iLine, RTTRACEBUFTEXT_COPY_EX, pszMsg, cchMsgMax, NULL);
}

RTDECL(int) RTTraceBufAddPosMsgV(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                 const char *pszMsgFmt, va_list va) RT_NOEXCEPT
{
    RT_NOREF(pszFunction);
    va_list vaCopy;
    va_copy(vaCopy, va);
    int rc = rtTraceBufAdd(hTraceBuf, pszFile ? pszFile : "", iLine, RTTRACEBUFTEXT_FORMAT, pszMsgFmt, 0, &vaCopy);
    va_end(vaCopy);
    return rc;
}

RTDECL(int) RTTraceBufAddPosMsgF(RTTRACEBUF hTraceBuf, const char *pszFile, unsigned iLine, const char *pszFunction,
                                 const char *pszMsgFmt, ...) RT_NOEXCEPT
{
    RT_NOREF(pszFunction);
    va_list va;
    va_start(va, pszMsgFmt);
    int rc = rtTraceBufAdd(hTraceBuf, pszFile ? pszFile : "", iLine, RTTRACEBUFTEXT_FORMAT, pszMsgFmt, 0, &va);
    va_end(va);
    return rc;
}


/*
 * Enumerating and dumping.
 */

RTDECL(int) RTTraceBufEnumEntries(RTTRACEBUF hTraceBuf, PFNRTTRACEBUFCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT
{
    int rc;
    RTTRACEBUF pThis = rtTraceBufResolve(hTraceBuf, &rc);
    if (!pThis)
        return rc;
    if (!rtTraceBufTakeRef(pThis))
        return VERR_INVALID_HANDLE;

    uint32_t const cEntries = pThis->cEntries;
    uint32_t const iBase = __atomic_load_n(&rtTraceBufVolatile(pThis)->iEntry, __ATOMIC_ACQUIRE) % cEntries;
    rc = VINF_SUCCESS;
    for (uint32_t k = 0; k < cEntries; k++)
    {
        RTTRACEBUFENTRY *pEntry = rtTraceBufEntry(pThis, (iBase + k) % cEntries);
        uint64_t const NanoTS = __atomic_load_n(&pEntry->NanoTS, __ATOMIC_RELAXED);
        if (!NanoTS)
            continue;
        rc = pfnCallback(pThis, cEntries - 1 - k, NanoTS, pEntry->idCpu, pEntry->szMsg, pvUser);
        if (rc != VINF_SUCCESS)
            break;
    }

    rtTraceBufDropRef(pThis);
    return rc;
}

static int rtTraceBufDumpLogCallback(RTTRACEBUF hTraceBuf, uint32_t iEntry, uint64_t NanoTS, uint32_t idCpu,
                                     const char *pszMsg, void *pvUser)
{
    RT_NOREF(hTraceBuf, pvUser);
    RTLogPrintf("%04u/%'llu/%02x: %s\n", iEntry, (unsigned long long)NanoTS, idCpu, pszMsg);
    return VINF_SUCCESS;
}

static int rtTraceBufDumpAssertCallback(RTTRACEBUF hTraceBuf, uint32_t iEntry, uint64_t NanoTS, uint32_t idCpu,
                                        const char *pszMsg, void *pvUser)
{
    RT_NOREF(hTraceBuf, pvUser);
    RTAssertMsg2AddWeak("%u/%'llu/%02x: %s\n", iEntry, (unsigned long long)NanoTS, idCpu, pszMsg);
    return VINF_SUCCESS;
}

RTDECL(int) RTTraceBufDumpToLog(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    return RTTraceBufEnumEntries(hTraceBuf, rtTraceBufDumpLogCallback, NULL);
}

RTDECL(int) RTTraceBufDumpToAssert(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    return RTTraceBufEnumEntries(hTraceBuf, rtTraceBufDumpAssertCallback, NULL);
}


/*
 * Getters and switches.
 */

RTDECL(uint32_t) RTTraceBufGetEntrySize(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    return rtTraceBufIsValid(hTraceBuf) ? hTraceBuf->cbEntry : 0;
}

RTDECL(uint32_t) RTTraceBufGetEntryCount(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    return rtTraceBufIsValid(hTraceBuf) ? hTraceBuf->cEntries : 0;
}

/** The retain-style check used by the switches. */
static bool rtTraceBufIsLive(RTTRACEBUF pThis)
{
    return rtTraceBufIsValid(pThis) && __atomic_load_n(&rtTraceBufVolatile(pThis)->cRefs, __ATOMIC_RELAXED) != 0;
}

RTDECL(bool) RTTraceBufDisable(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    if (!rtTraceBufIsLive(hTraceBuf))
        return false;
    uint32_t const fOld = __atomic_fetch_or(&hTraceBuf->fFlags, RTTRACEBUF_FLAGS_DISABLED, __ATOMIC_SEQ_CST);
    return !(fOld & RTTRACEBUF_FLAGS_DISABLED);
}

RTDECL(bool) RTTraceBufEnable(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    if (!rtTraceBufIsLive(hTraceBuf))
        return false;
    uint32_t const fOld = __atomic_fetch_and(&hTraceBuf->fFlags, ~RTTRACEBUF_FLAGS_DISABLED, __ATOMIC_SEQ_CST);
    return !(fOld & RTTRACEBUF_FLAGS_DISABLED);
}


/*
 * The default buffer.
 */

RTDECL(int) RTTraceSetDefaultBuf(RTTRACEBUF hTraceBuf) RT_NOEXCEPT
{
    if (hTraceBuf != NIL_RTTRACEBUF)
    {
        uint32_t const cRefs = RTTraceBufRetain(hTraceBuf);
        if (cRefs > RTTRACEBUF_MAX_REFS)
        {
            /* A live buffer with too many references is refused too: give back the one just taken. */
            if (cRefs != UINT32_MAX)
                rtTraceBufDropRef(hTraceBuf);
            return VERR_INVALID_HANDLE;
        }
    }

    RTTRACEBUF hOld = __atomic_exchange_n(&g_hDefaultTraceBuf, hTraceBuf, __ATOMIC_ACQ_REL);
    if (hOld != NIL_RTTRACEBUF)
    {
        if (hOld != hTraceBuf)
            RTThreadSleep(RTTRACEBUF_SWAP_WAIT_MS);
        /* Setting the same buffer again must not leave its earlier reference behind. */
        RTTraceBufRelease(hOld);
    }
    return VINF_SUCCESS;
}

RTDECL(RTTRACEBUF) RTTraceGetDefaultBuf(void) RT_NOEXCEPT
{
    return __atomic_load_n(&g_hDefaultTraceBuf, __ATOMIC_ACQUIRE);
}
