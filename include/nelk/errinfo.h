/*
 * Extended error information: a record in which a failing operation can
 * explain its status in words.
 *
 * Callers pass an optional RTERRINFO; the setters store a message and the
 * status in it and always return the status they were given, so that
 * "return RTErrInfoSetF(pErrInfo, VERR_..., ...)" is the usual idiom.  A NULL
 * record is accepted everywhere.  A record lives either in the caller's
 * memory (RTErrInfoInit over a caller's buffer) or on the heap with its
 * buffer behind it (RTErrInfoAlloc, freed with RTErrInfoFree).
 */
#ifndef NELK_ERRINFO_H
#define NELK_ERRINFO_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The extended error information record. */
typedef struct RTERRINFO
{
    /** RTERRINFO_FLAGS_MAGIC in the high 16 bits, the kind and set bits below. */
    uint32_t    fFlags;
    /** The status that the last set stored; 0 until then. */
    int32_t     rc;
    /** Size of the message buffer in bytes, terminator included. */
    size_t      cbMsg;
    /** The UTF-8 message, always terminated. */
    char       *pszMsg;
    /** Reserved, zero. */
    void       *apvReserved[2];
} RTERRINFO;

/** @name RTERRINFO::fFlags
 * @{ */
/** The magic value of the high 16 bits. */
#define RTERRINFO_FLAGS_MAGIC       UINT32_C(0xbabe0000)
#define RTERRINFO_FLAGS_MAGIC_MASK  UINT32_C(0xffff0000)
/** The record lives in the caller's memory. */
#define RTERRINFO_FLAGS_T_STATIC    UINT32_C(0x00000001)
/** The record was allocated by RTErrInfoAlloc or RTErrInfoAllocEx. */
#define RTERRINFO_FLAGS_T_ALLOC     UINT32_C(0x00000002)
/** A message has been set. */
#define RTERRINFO_FLAGS_SET         UINT32_C(0x00000004)
/** @} */

/** Prepares a record in the caller's memory over the caller's message buffer. */
DECLINLINE(PRTERRINFO) RTErrInfoInit(PRTERRINFO pErrInfo, char *pszMsg, size_t cbMsg)
{
    pErrInfo->fFlags         = RTERRINFO_FLAGS_MAGIC | RTERRINFO_FLAGS_T_STATIC;
    pErrInfo->rc             = 0;
    pErrInfo->cbMsg          = cbMsg;
    pErrInfo->pszMsg         = pszMsg;
    pErrInfo->apvReserved[0] = NULL;
    pErrInfo->apvReserved[1] = NULL;
    if (cbMsg)
        pszMsg[0] = '\0';
    return pErrInfo;
}

/** Allocates a record with a buffer of @a cbMsg bytes rounded up to 256 (4096 for 0); NULL on failure. */
RTDECL(PRTERRINFO) RTErrInfoAlloc(size_t cbMsg) RT_NOEXCEPT;
/** As RTErrInfoAlloc, returning VINF_SUCCESS or VERR_NO_TMP_MEMORY (*ppErrInfo NULL then). */
RTDECL(int)        RTErrInfoAllocEx(size_t cbMsg, PRTERRINFO *ppErrInfo) RT_NOEXCEPT;
/** Frees a heap record (NULL is allowed). */
RTDECL(void)       RTErrInfoFree(PRTERRINFO pErrInfo) RT_NOEXCEPT;

/** Sets the message and the status; returns @a rc. */
RTDECL(int) RTErrInfoSet(PRTERRINFO pErrInfo, int rc, const char *pszMsg) RT_NOEXCEPT;
RTDECL(int) RTErrInfoSetF(PRTERRINFO pErrInfo, int rc, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int) RTErrInfoSetV(PRTERRINFO pErrInfo, int rc, const char *pszFormat, va_list va) RT_NOEXCEPT;

/** Appends to the message already set (keeping its status), else sets one; returns @a rc. */
RTDECL(int) RTErrInfoAdd(PRTERRINFO pErrInfo, int rc, const char *pszMsg) RT_NOEXCEPT;
RTDECL(int) RTErrInfoAddF(PRTERRINFO pErrInfo, int rc, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(int) RTErrInfoAddV(PRTERRINFO pErrInfo, int rc, const char *pszFormat, va_list va) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_ERRINFO_H */
