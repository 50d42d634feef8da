/*
 * Records whose value is chosen by an OBJECT IDENTIFIER that precedes it in
 * the same SEQUENCE: SEQUENCE { type OBJECT IDENTIFIER, value <by type> }.
 * The PKCS #7 attribute and the Authenticode attribute records have this
 * shape.  Each such type keeps a selector (the kind) and one pointer to the
 * value record allocated through the record's own allocation record; the
 * seven operations are written once here over a constant descriptor that
 * lists the identifiers, their kinds and the value types.
 */
#ifndef RT_COMMON_CRYPTO_OIDSEL_H
#define RT_COMMON_CRYPTO_OIDSEL_H

#include <nelk/asn1.h>
#include "common/asn1/asn1-engine.h"

/** The common layout of the records (each type asserts it). */
typedef struct RTCROIDSELHDR
{
    RTASN1CORE          SeqCore;
    RTASN1OBJID         Type;
    uint32_t            enmType;
    RTASN1ALLOCATION    Allocation;
    void               *pvValue;
} RTCROIDSELHDR;

/** One value kind. */
typedef struct RTCROIDSELKIND
{
    /** The identifier that selects it; NULL for the kind of all other identifiers. */
    const char         *pszObjId;
    uint32_t            uKind;
    PCRTASN1TYPEOPS     pOps;
    /** Decode and enumeration name ("uValues.pSigningTime"). */
    const char         *pszName;
    /** Check tag ("RTCRPKCS7ATTRIBUTE::uValues.pSigningTime"). */
    const char         *pszCheckTag;
} RTCROIDSELKIND;

/** One type. */
typedef struct RTCROIDSELDESC
{
    /** Must be first: the type's operations table. */
    RTASN1COREVTABLE        Vtable;
    /** Type name in messages ("RTCRPKCS7ATTRIBUTE"). */
    const char             *pszUpperName;
    /** Check tag of Type ("RTCRPKCS7ATTRIBUTE::Type"). */
    const char             *pszTypeCheckTag;
    /** Name of the not-present kind in messages. */
    const char             *pszNotPresentName;
    /** The kinds, searched in order; the one with a NULL identifier must be last. */
    const RTCROIDSELKIND   *paKinds;
    uint32_t                cKinds;
} RTCROIDSELDESC;
typedef const RTCROIDSELDESC *PCRTCROIDSELDESC;

/** The kind that Init sets (no value). */
#define RTCROIDSEL_KIND_NOT_PRESENT 1

DECLHIDDEN(int)  rtCrOidSel_DecodeAsn1(PCRTCROIDSELDESC pDesc, PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis,
                                       const char *pszErrorTag);
DECLHIDDEN(void) rtCrOidSel_Delete(PCRTCROIDSELDESC pDesc, void *pvThis);
DECLHIDDEN(int)  rtCrOidSel_Enum(PCRTCROIDSELDESC pDesc, void *pvThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth,
                                 void *pvUser);
DECLHIDDEN(int)  rtCrOidSel_Compare(PCRTCROIDSELDESC pDesc, const void *pvLeft, const void *pvRight);
DECLHIDDEN(int)  rtCrOidSel_Init(PCRTCROIDSELDESC pDesc, void *pvThis, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtCrOidSel_Clone(PCRTCROIDSELDESC pDesc, void *pvThis, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtCrOidSel_CheckSanity(PCRTCROIDSELDESC pDesc, const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                                        const char *pszErrorTag);

/* Table slots (they find the descriptor through pOps). */
DECLHIDDEN(void) rtCrOidSelVt_Dtor(PRTASN1CORE pThisCore);
DECLHIDDEN(int)  rtCrOidSelVt_Enum(PRTASN1CORE pThisCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser);
DECLHIDDEN(int)  rtCrOidSelVt_Clone(PRTASN1CORE pThisCore, PCRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtCrOidSelVt_Compare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore);
DECLHIDDEN(int)  rtCrOidSelVt_CheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);

/** The operations table initialiser of such a type. */
#define RTCROIDSEL_VTABLE_INIT(a_szName, a_Type) \
    { a_szName, sizeof(a_Type), ASN1_TAG_SEQUENCE, ASN1_TAGCLASS_UNIVERSAL | ASN1_TAGFLAG_CONSTRUCTED, { 0, 0 }, \
      rtCrOidSelVt_Dtor, rtCrOidSelVt_Enum, rtCrOidSelVt_Clone, rtCrOidSelVt_Compare, rtCrOidSelVt_CheckSanity, NULL, NULL }

/** The exported operations and the member operations of type a_Name (record a_Type, descriptor a_Desc). */
#define RTCROIDSEL_DEFINE_FUNCTIONS(a_Name, a_Type, a_Desc) \
    static_assert(   RT_UOFFSETOF(a_Type, Type) == RT_UOFFSETOF(RTCROIDSELHDR, Type) \
                  && RT_UOFFSETOF(a_Type, enmType) == RT_UOFFSETOF(RTCROIDSELHDR, enmType) \
                  && RT_UOFFSETOF(a_Type, Allocation) == RT_UOFFSETOF(RTCROIDSELHDR, Allocation) \
                  && sizeof(a_Type) == sizeof(RTCROIDSELHDR), "selected-value record layout"); \
    RTDECL(int) a_Name##_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, a_Type *pThis, const char *pszErrorTag) RT_NOEXCEPT \
    { return rtCrOidSel_DecodeAsn1(&a_Desc, pCursor, fFlags, pThis, pszErrorTag); } \
    RTDECL(void) a_Name##_Delete(a_Type *pThis) RT_NOEXCEPT \
    { rtCrOidSel_Delete(&a_Desc, pThis); } \
    RTDECL(int) a_Name##_Enum(a_Type *pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT \
    { return rtCrOidSel_Enum(&a_Desc, pThis, pfnCallback, uDepth, pvUser); } \
    RTDECL(int) a_Name##_Compare(a_Type const *pLeft, a_Type const *pRight) RT_NOEXCEPT \
    { return rtCrOidSel_Compare(&a_Desc, pLeft, pRight); } \
    RTDECL(int) a_Name##_Init(a_Type *pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT \
    { return rtCrOidSel_Init(&a_Desc, pThis, pAllocator); } \
    RTDECL(int) a_Name##_Clone(a_Type *pThis, a_Type const *pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT \
    { return rtCrOidSel_Clone(&a_Desc, pThis, pSrc, pAllocator); } \
    RTDECL(int) a_Name##_CheckSanity(a_Type const *pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT \
    { return rtCrOidSel_CheckSanity(&a_Desc, pThis, fFlags, pErrInfo, pszErrorTag); }

/** Declares the member operations of type a_Name (defined with RTASN1_TYPEOPS_INIT). */
#define RTCROIDSEL_DEFINE_TYPEOPS(a_Name, a_Type, a_Desc, a_OpsSym) \
    extern DECLHIDDEN(const RTASN1TYPEOPS) a_OpsSym; \
    const RTASN1TYPEOPS a_OpsSym = RTASN1_TYPEOPS_INIT(a_Name, a_Type, &a_Desc.Vtable)

#endif /* RT_COMMON_CRYPTO_OIDSEL_H */
