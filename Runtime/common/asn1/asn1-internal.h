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


/**
 * Defines the SEQUENCE OF and SET OF collections of one item type: the
 * shared Delete, Enum and Compare under both names, and per form Init,
 * Clone, CheckSanity, DecodeAsn1 and the operations table.  a_Item names
 * the item type's functions; a_szWhat is its name in "Missing" messages.
 */
#define RTASN1_DEFINE_COLLECTION_FORM(a_Name, a_NAME, a_CoreField, a_ItemType, a_Item, a_uTag, a_CoreInit, a_CoreClone, \
                                      a_Opener, a_szTypeName) \
    RTDECL(void) a_Name##_Delete(P##a_NAME pThis) RT_NOEXCEPT \
    { rtAsn1CollDelete##a_Item((a_Item##Coll *)(void *)pThis); } \
    RTDECL(int) a_Name##_Enum(P##a_NAME pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT \
    { return rtAsn1CollEnum##a_Item((a_Item##Coll *)(void *)pThis, pfnCallback, uDepth, pvUser); } \
    RTDECL(int) a_Name##_Compare(PC##a_NAME pLeft, PC##a_NAME pRight) RT_NOEXCEPT \
    { return rtAsn1CollCompare##a_Item((a_Item##Coll const *)(void const *)pLeft, (a_Item##Coll const *)(void const *)pRight); } \
    RTDECL(int) a_Name##_Init(P##a_NAME pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT \
    { \
        RT_ZERO(*pThis); \
        RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator); \
        int rc = a_CoreInit(&pThis->a_CoreField, &g_##a_Name##_Vtable); \
        if (RT_FAILURE(rc)) \
            RT_ZERO(*pThis); \
        return rc; \
    } \
    RTDECL(int) a_Name##_Clone(P##a_NAME pThis, PC##a_NAME pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT \
    { \
        RT_ZERO(*pThis); \
        if (!pSrc || !RTASN1CORE_IS_PRESENT(&pSrc->a_CoreField)) \
            return VINF_SUCCESS; \
        int rc = a_CoreClone(&pThis->a_CoreField, &g_##a_Name##_Vtable, &pSrc->a_CoreField); \
        if (RT_FAILURE(rc)) \
        { \
            RT_ZERO(*pThis); \
            return rc; \
        } \
        RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator); \
        if (pSrc->cItems) \
        { \
            rc = RTAsn1MemGrowArray(&pThis->Allocation, (void **)&pThis->paItems, sizeof(a_ItemType), 0, pSrc->cItems); \
            if (RT_FAILURE(rc)) \
            { \
                RT_ZERO(*pThis); \
                return rc; \
            } \
            for (uint32_t i = 0; i < pSrc->cItems; i++) \
            { \
                rc = a_Item##_Clone(&pThis->paItems[i], &pSrc->paItems[i], pAllocator); \
                if (RT_FAILURE(rc)) \
                { \
                    pThis->cItems = i; \
                    a_Name##_Delete(pThis); \
                    return rc; \
                } \
                pThis->cItems = i + 1; \
            } \
        } \
        return VINF_SUCCESS; \
    } \
    RTDECL(int) a_Name##_CheckSanity(PC##a_NAME pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT \
    { \
        if (!pThis || !RTASN1CORE_IS_PRESENT(&pThis->a_CoreField)) \
            return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Missing (%s).", pszErrorTag, a_szTypeName); \
        for (uint32_t i = 0; i < pThis->cItems; i++) \
        { \
            int rc = a_Item##_CheckSanity(&pThis->paItems[i], fFlags & UINT32_C(0xffff0000), pErrInfo, \
                                          a_szTypeName "::paItems[#]"); \
            if (RT_FAILURE(rc)) \
                return rc; \
        } \
        return VINF_SUCCESS; \
    } \
    RTDECL(int) a_Name##_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, P##a_NAME pThis, const char *pszErrorTag) RT_NOEXCEPT \
    { \
        RT_ZERO(*pThis); \
        RTASN1CURSOR ItemCursor; \
        int rc = a_Opener(pCursor, fFlags, &pThis->a_CoreField, &ItemCursor, pszErrorTag); \
        if (RT_FAILURE(rc)) \
            return rc; \
        pThis->a_CoreField.pOps = &g_##a_Name##_Vtable; \
        RTAsn1CursorInitAllocation(&ItemCursor, &pThis->Allocation); \
        while (ItemCursor.cbLeft > 0) \
        { \
            rc = RTAsn1MemGrowArray(&pThis->Allocation, (void **)&pThis->paItems, sizeof(a_ItemType), pThis->cItems, \
                                    pThis->cItems + 1); \
            if (RT_FAILURE(rc)) \
                break; \
            rc = a_Item##_DecodeAsn1(&ItemCursor, 0, &pThis->paItems[pThis->cItems], "paItems[#]"); \
            if (RT_FAILURE(rc)) \
                break; \
            pThis->cItems++; \
        } \
        if (RT_SUCCESS(rc)) \
            rc = RTAsn1CursorCheckEnd(&ItemCursor); \
        if (RT_SUCCESS(rc)) \
            return VINF_SUCCESS; \
        a_Name##_Delete(pThis); \
        return rc; \
    } \
    static DECLCALLBACK(void) a_Name##_VtDtor(PRTASN1CORE pThis) \
    { a_Name##_Delete((P##a_NAME)pThis); } \
    static DECLCALLBACK(int) a_Name##_VtEnum(PRTASN1CORE pThis, PFNRTASN1ENUMCALLBACK pfn, uint32_t uDepth, void *pvUser) \
    { return a_Name##_Enum((P##a_NAME)pThis, pfn, uDepth, pvUser); } \
    static DECLCALLBACK(int) a_Name##_VtClone(PRTASN1CORE pThis, PCRTASN1CORE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) \
    { return a_Name##_Clone((P##a_NAME)pThis, (PC##a_NAME)pSrc, pAllocator); } \
    static DECLCALLBACK(int) a_Name##_VtCompare(PCRTASN1CORE pLeft, PCRTASN1CORE pRight) \
    { return a_Name##_Compare((PC##a_NAME)pLeft, (PC##a_NAME)pRight); } \
    static DECLCALLBACK(int) a_Name##_VtCheckSanity(PCRTASN1CORE pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszTag) \
    { return a_Name##_CheckSanity((PC##a_NAME)pThis, fFlags, pErrInfo, pszTag); } \
    RTASN1COREVTABLE const g_##a_Name##_Vtable = \
    { \
        #a_Name, sizeof(a_NAME), a_uTag, ASN1_TAGCLASS_UNIVERSAL | ASN1_TAGFLAG_CONSTRUCTED, { 0, 0 }, \
        a_Name##_VtDtor, a_Name##_VtEnum, a_Name##_VtClone, a_Name##_VtCompare, a_Name##_VtCheckSanity, NULL, NULL, \
    };

/** Both collections of one item type, with the bodies they share. */
#define RTASN1_DEFINE_COLLECTION(a_SeqName, a_SetName, a_SEQNAME, a_SETNAME, a_ItemType, a_Item, a_szItemWhat) \
    typedef struct a_Item##Coll \
    { \
        RTASN1CORE          Core; \
        RTASN1ALLOCATION    Allocation; \
        uint32_t            cItems; \
        a_ItemType         *paItems; \
    } a_Item##Coll; \
    static void rtAsn1CollDelete##a_Item(a_Item##Coll *pThis) \
    { \
        if (!pThis) \
            return; \
        if (RTASN1CORE_IS_PRESENT(&pThis->Core)) \
        { \
            for (uint32_t i = pThis->cItems; i-- > 0;) \
                a_Item##_Delete(&pThis->paItems[i]); \
            if (pThis->paItems) \
                RTAsn1MemFree(&pThis->Allocation, pThis->paItems); \
            pThis->paItems = NULL; \
        } \
        RT_ZERO(*pThis); \
    } \
    static int rtAsn1CollEnum##a_Item(a_Item##Coll *pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) \
    { \
        if (!pThis || !RTASN1CORE_IS_PRESENT(&pThis->Core)) \
            return VINF_SUCCESS; \
        for (uint32_t i = 0; i < pThis->cItems; i++) \
        { \
            int rc = pfnCallback(&pThis->paItems[i].Asn1Core, "paItems[#]", uDepth + 1, pvUser); \
            if (rc != VINF_SUCCESS) \
                return rc; \
        } \
        return VINF_SUCCESS; \
    } \
    static int rtAsn1CollCompare##a_Item(a_Item##Coll const *pLeft, a_Item##Coll const *pRight) \
    { \
        bool const fLeft  = pLeft && RTASN1CORE_IS_PRESENT(&pLeft->Core); \
        bool const fRight = pRight && RTASN1CORE_IS_PRESENT(&pRight->Core); \
        if (!fLeft) \
            return fRight ? -1 : 0; \
        if (!fRight) \
            return -1; \
        if (pLeft->cItems != pRight->cItems) \
            return pLeft->cItems < pRight->cItems ? -1 : 1; \
        for (uint32_t i = 0; i < pLeft->cItems; i++) \
        { \
            int iDiff = a_Item##_Compare(&pLeft->paItems[i], &pRight->paItems[i]); \
            if (iDiff != 0) \
                return iDiff; \
        } \
        return 0; \
    } \
    static_assert(sizeof(a_Item##Coll) == sizeof(a_SEQNAME) && sizeof(a_Item##Coll) == sizeof(a_SETNAME), #a_Item); \
    RTASN1_DEFINE_COLLECTION_FORM(a_SeqName, a_SEQNAME, SeqCore, a_ItemType, a_Item, ASN1_TAG_SEQUENCE, RTAsn1SeqOfCore_Init, \
                                  RTAsn1SeqOfCore_Clone, RTAsn1CursorGetSequenceCursor, RT_STR_UPPER_##a_SeqName) \
    RTASN1_DEFINE_COLLECTION_FORM(a_SetName, a_SETNAME, SetCore, a_ItemType, a_Item, ASN1_TAG_SET, RTAsn1SetOfCore_Init, \
                                  RTAsn1SetOfCore_Clone, RTAsn1CursorGetSetCursor, RT_STR_UPPER_##a_SetName)

/** The collections' type names in messages. */
#define RT_STR_UPPER_RTAsn1SeqOfStrings "RTASN1SEQOFSTRINGS"
#define RT_STR_UPPER_RTAsn1SetOfStrings "RTASN1SETOFSTRINGS"
#define RT_STR_UPPER_RTAsn1SeqOfTimes   "RTASN1SEQOFTIMES"
#define RT_STR_UPPER_RTAsn1SetOfTimes   "RTASN1SETOFTIMES"

/** The display name of an object identifier (false when unknown or when it does not fit). */
DECLHIDDEN(bool) rtAsn1QueryObjIdName(uint32_t const *pauComponents, uint8_t cComponents, char *pszName, size_t cbName);

#endif /* RT_COMMON_ASN1_INTERNAL_H */
