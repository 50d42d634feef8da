/*
 * Helpers shared by the ASN.1 sources: record zeroing, the pointer
 * plausibility test of the dispatchers and encoder, and cursor skipping.
 */
#ifndef RT_COMMON_ASN1_INTERNAL_H
#define RT_COMMON_ASN1_INTERNAL_H

#include <nelk/asn1.h>
#include <string.h>

#ifndef RT_ZERO
/** Zeroes a whole record. */
# define RT_ZERO(a_Obj) memset(&(a_Obj), 0, sizeof(a_Obj))
#endif

/** Not within 4 KiB of zero and none of bits 47-63 set. */
DECLHIDDEN(bool) rtAsn1IsPlausiblePtr(const void *pv);

/** Skips up to @a cb bytes of the cursor (empties it when fewer are left). */
DECLINLINE(void) rtAsn1CursorSkip(PRTASN1CURSOR pCursor, uint32_t cb)
{
    if (cb > pCursor->cbLeft)
        cb = pCursor->cbLeft;
    pCursor->pbCur  += cb;
    pCursor->cbLeft -= cb;
}

/**
 * Defines the operations-table slots of a universal type over its typed
 * functions: a_Name##_Vt{Dtor,Clone,Compare,CheckSanity}; the Enum slot
 * thunk is separate because most leaf types leave that slot empty.
 */
#define RTASN1_DEFINE_VT_THUNKS(a_Name, a_Type) \
    static DECLCALLBACK(void) a_Name##_VtDtor(PRTASN1CORE pThis) \
    { a_Name##_Delete((a_Type *)pThis); } \
    static DECLCALLBACK(int) a_Name##_VtClone(PRTASN1CORE pThis, PCRTASN1CORE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) \
    { return a_Name##_Clone((a_Type *)pThis, (a_Type const *)pSrc, pAllocator); } \
    static DECLCALLBACK(int) a_Name##_VtCompare(PCRTASN1CORE pLeft, PCRTASN1CORE pRight) \
    { return a_Name##_Compare((a_Type const *)pLeft, (a_Type const *)pRight); } \
    static DECLCALLBACK(int) a_Name##_VtCheckSanity(PCRTASN1CORE pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszTag) \
    { return a_Name##_CheckSanity((a_Type const *)pThis, fFlags, pErrInfo, pszTag); }

#define RTASN1_DEFINE_VT_ENUM_THUNK(a_Name, a_Type) \
    static DECLCALLBACK(int) a_Name##_VtEnum(PRTASN1CORE pThis, PFNRTASN1ENUMCALLBACK pfn, uint32_t uDepth, void *pvUser) \
    { return a_Name##_Enum((a_Type *)pThis, pfn, uDepth, pvUser); }

/** Whether @a uTag is one of the character-string kinds a decoder accepts (12, 18-22, 25-28, 30). */
DECLINLINE(bool) rtAsn1IsStringTag(uint32_t uTag)
{
    return uTag == 12 || (uTag >= 18 && uTag <= 22) || (uTag >= 25 && uTag <= 28) || uTag == 30;
}

/** The writer contexts of the BIT/OCTET STRING content checks. */
typedef struct RTASN1BUFWRITERCTX
{
    uint8_t    *pbBuf;
    uint32_t    offBuf;
    uint32_t    cbBuf;
} RTASN1BUFWRITERCTX;


/** The display name of an object identifier (false when unknown or when it does not fit). */
DECLHIDDEN(bool) rtAsn1QueryObjIdName(uint32_t const *pauComponents, uint8_t cComponents, char *pszName, size_t cbName);

#endif /* RT_COMMON_ASN1_INTERNAL_H */
