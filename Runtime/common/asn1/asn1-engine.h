/*
 * The table-driven engine behind every structured ASN.1 type (SEQUENCE,
 * SET, CHOICE, SEQUENCE OF, SET OF and explicit [n] wrappers).
 *
 * A type is described by constant data: a type descriptor (which begins with
 * the type's own operations table, so the engine finds the descriptor from
 * any object's pOps), a member descriptor per member or alternative, and a
 * wrapper descriptor per explicit tag.  The seven operations and the CHOICE
 * Set are written once here over those descriptors.  The descriptors, the
 * public records and the exported per-type functions are produced by
 * scripts/gen-asn1.py from one compact description per area.
 *
 * Member types are reached through RTASN1TYPEOPS, a uniform table over the
 * type's own typed functions (built by RTASN1_TYPEOPS_INIT below).
 */
#ifndef RT_COMMON_ASN1_ENGINE_H
#define RT_COMMON_ASN1_ENGINE_H

#include <nelk/asn1.h>

/** The operations of a member or item type, over untyped records. */
typedef struct RTASN1TYPEOPS
{
    /** The type's table (record size, universal tag and class). */
    PCRTASN1COREVTABLE  pVtable;
    int  (*pfnDecode)(PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis, const char *pszErrorTag);
    void (*pfnDelete)(void *pvThis);
    int  (*pfnCompare)(const void *pvLeft, const void *pvRight);
    int  (*pfnInit)(void *pvThis, PCRTASN1ALLOCATORVTABLE pAllocator);
    int  (*pfnClone)(void *pvThis, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator);
    int  (*pfnCheckSanity)(const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);
} RTASN1TYPEOPS;
typedef const RTASN1TYPEOPS *PCRTASN1TYPEOPS;

#ifdef __cplusplus
/** Thunks from the uniform operations to a type's typed functions. */
template<typename T, auto a_Decode, auto a_Delete, auto a_Compare, auto a_Init, auto a_Clone, auto a_Check>
struct RTAsn1TypeOpsThunks
{
    static int decode(PRTASN1CURSOR pCursor, uint32_t fFlags, void *pv, const char *pszTag)
    { return a_Decode(pCursor, fFlags, (T *)pv, pszTag); }
    static void del(void *pv)
    { a_Delete((T *)pv); }
    static int compare(const void *pvL, const void *pvR)
    { return a_Compare((T const *)pvL, (T const *)pvR); }
    static int init(void *pv, PCRTASN1ALLOCATORVTABLE pAllocator)
    { return a_Init((T *)pv, pAllocator); }
    static int clone(void *pv, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator)
    { return a_Clone((T *)pv, (T const *)pvSrc, pAllocator); }
    static int check(const void *pv, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszTag)
    { return a_Check((T const *)pv, fFlags, pErrInfo, pszTag); }
};

/** Initialiser of the RTASN1TYPEOPS of a type with the usual function names. */
# define RTASN1_TYPEOPS_INIT_EX(a_Name, a_Type, a_pVtable, a_Init) \
    { a_pVtable, \
      RTAsn1TypeOpsThunks<a_Type, a_Name##_DecodeAsn1, a_Name##_Delete, a_Name##_Compare, a_Init, a_Name##_Clone, a_Name##_CheckSanity>::decode, \
      RTAsn1TypeOpsThunks<a_Type, a_Name##_DecodeAsn1, a_Name##_Delete, a_Name##_Compare, a_Init, a_Name##_Clone, a_Name##_CheckSanity>::del, \
      RTAsn1TypeOpsThunks<a_Type, a_Name##_DecodeAsn1, a_Name##_Delete, a_Name##_Compare, a_Init, a_Name##_Clone, a_Name##_CheckSanity>::compare, \
      RTAsn1TypeOpsThunks<a_Type, a_Name##_DecodeAsn1, a_Name##_Delete, a_Name##_Compare, a_Init, a_Name##_Clone, a_Name##_CheckSanity>::init, \
      RTAsn1TypeOpsThunks<a_Type, a_Name##_DecodeAsn1, a_Name##_Delete, a_Name##_Compare, a_Init, a_Name##_Clone, a_Name##_CheckSanity>::clone, \
      RTAsn1TypeOpsThunks<a_Type, a_Name##_DecodeAsn1, a_Name##_Delete, a_Name##_Compare, a_Init, a_Name##_Clone, a_Name##_CheckSanity>::check }
# define RTASN1_TYPEOPS_INIT(a_Name, a_Type, a_pVtable) RTASN1_TYPEOPS_INIT_EX(a_Name, a_Type, a_pVtable, a_Name##_Init)
#endif

/** The universal types as member and item types. */
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1Core_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1Null_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1Boolean_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1Integer_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1BitString_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1OctetString_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1ObjId_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1String_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1Time_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1DynType_TypeOps;

/** Member kinds of SEQUENCE/SET members and CHOICE alternatives. */
typedef enum RTASN1MEMBERKIND
{
    RTASN1MEMBER_MANDATORY = 1,
    /** OPTIONAL with a fixed tag: present when the next header is (uTag, fClass). */
    RTASN1MEMBER_OPTIONAL,
    /** OPTIONAL without a fixed tag (an ANY): present while bytes are left. */
    RTASN1MEMBER_OPTIONAL_ANY,
    /** DEFAULT: decoded when (uTag, fClass) is next, else pfnInitDefault. */
    RTASN1MEMBER_DEFAULT,
    /** Explicit [uTag] wrapper (always OPTIONAL). */
    RTASN1MEMBER_EXPLICIT,
    /** CHOICE alternative selected by its own universal tag and class. */
    RTASN1MEMBER_ALT_UNTAGGED,
    /** CHOICE alternative [uTag] IMPLICIT. */
    RTASN1MEMBER_ALT_IMPLICIT,
    /** CHOICE alternative [uTag] EXPLICIT, allocated as its wrapper. */
    RTASN1MEMBER_ALT_EXPLICIT
} RTASN1MEMBERKIND;

/** The operations table of an explicit-tag wrapper plus what its Enum needs. */
typedef struct RTASN1XTAGDESC
{
    /** Must be first: the wrapper core's pOps points here. */
    RTASN1COREVTABLE    Vtable;
    /** Offset of the wrapped member from the wrapper core. */
    uint32_t            offInner;
    /** Enumeration name of the wrapped member ("T0.Version"). */
    const char         *pszInnerEnumName;
} RTASN1XTAGDESC;

/** One member of a SEQUENCE/SET or one alternative of a CHOICE. */
typedef struct RTASN1MEMBERDESC
{
    /** Member name: decode error tag and enumeration name ("Version", "u.pT1_Rfc822"). */
    const char         *pszName;
    /** Plain name used in check messages ("Version", "Rfc822"). */
    const char         *pszPlainName;
    /** Check tag ("TYPE::Version"). */
    const char         *pszCheckTag;
    PCRTASN1TYPEOPS     pOps;
    /** RTASN1MEMBERKIND. */
    uint8_t             enmKind;
    /** Declared tag and class (OPTIONAL, DEFAULT, explicit n, implicit n). */
    uint8_t             uTag;
    uint8_t             fClass;
    /** CHOICE: the alternative's number. */
    uint32_t            uChoice;
    /** SEQUENCE/SET: offset of the member (explicit: of the wrapper core). */
    uint32_t            offMember;
    /** Explicit: offset of the wrapped member from the wrapper core. */
    uint32_t            offInner;
    /** CHOICE: bytes to allocate for the alternative (the wrapper for explicit). */
    uint32_t            cbAlloc;
    /** Explicit: the wrapper table, "T0", "CtxTag0" and "T0.CtxTag0". */
    const RTASN1XTAGDESC *pXTag;
    const char         *pszXTagName;
    const char         *pszCtxTagName;
    const char         *pszCtxTagEnumName;
    /** DEFAULT: initialises the member to its default value. */
    int  (*pfnInitDefault)(void *pvMember, PCRTASN1ALLOCATORVTABLE pAllocator);
    /** Optional decode override (size or bit limits). */
    int  (*pfnDecode)(PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvMember, const char *pszErrorTag);
    /** Optional presence test replacing the tag test while decoding. */
    bool (*pfnIsPresent)(const void *pvThis, PRTASN1CURSOR pCursor);
    /** Optional check of a mandatory member in place of its type's own (it sees the owner). */
    int  (*pfnCheckMember)(const void *pvThis, const void *pvMember, uint32_t fFlags, PRTERRINFO pErrInfo,
                           const char *pszErrorTag);
} RTASN1MEMBERDESC;
typedef const RTASN1MEMBERDESC *PCRTASN1MEMBERDESC;

/** Record forms. */
typedef enum RTASN1TYPEFORM
{
    RTASN1TYPEFORM_SEQUENCE = 1,
    RTASN1TYPEFORM_SET,
    RTASN1TYPEFORM_CHOICE,
    RTASN1TYPEFORM_SEQOF,
    RTASN1TYPEFORM_SETOF
} RTASN1TYPEFORM;

/** The description of one structured type. */
typedef struct RTASN1TYPEDESC
{
    /** Must be first: the type's own operations table. */
    RTASN1COREVTABLE    Vtable;
    /** RTASN1TYPEFORM. */
    uint8_t             enmForm;
    /** Type name in messages ("RTCRX509VALIDITY"). */
    const char         *pszUpperName;
    /** Members or alternatives in declaration order. */
    PCRTASN1MEMBERDESC  paMembers;
    uint32_t            cMembers;
    /** Collections: the item type and the item check tag ("TYPE::paItems[#]"). */
    PCRTASN1TYPEOPS     pItemOps;
    const char         *pszItemCheckTag;
    /** Hand-written rules (all optional). */
    int  (*pfnPostDecode)(void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);
    int  (*pfnPostClone)(void *pvThis, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator);
    int  (*pfnCheckExtra)(const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);
} RTASN1TYPEDESC;
typedef const RTASN1TYPEDESC *PCRTASN1TYPEDESC;

/** The fixed layout every CHOICE record has in front of its union. */
typedef struct RTASN1CHOICEHDR
{
    RTASN1CORE          Dummy;
    RTASN1ALLOCATION    Allocation;
    uint32_t            enmChoice;
    void               *pvAlt;
} RTASN1CHOICEHDR;

/** The layout of every SEQUENCE OF / SET OF record. */
typedef struct RTASN1COLLECTIONHDR
{
    RTASN1CORE          Core;
    RTASN1ALLOCATION    Allocation;
    uint32_t            cItems;
    void               *paItems;
} RTASN1COLLECTIONHDR;

/* The operations, written once. */
DECLHIDDEN(int)  rtAsn1Type_DecodeAsn1(PCRTASN1TYPEDESC pDesc, PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis,
                                       const char *pszErrorTag);
DECLHIDDEN(void) rtAsn1Type_Delete(PCRTASN1TYPEDESC pDesc, void *pvThis);
DECLHIDDEN(int)  rtAsn1Type_Enum(PCRTASN1TYPEDESC pDesc, void *pvThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth,
                                 void *pvUser);
DECLHIDDEN(int)  rtAsn1Type_Compare(PCRTASN1TYPEDESC pDesc, const void *pvLeft, const void *pvRight);
DECLHIDDEN(int)  rtAsn1Type_Init(PCRTASN1TYPEDESC pDesc, void *pvThis, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtAsn1Type_Clone(PCRTASN1TYPEDESC pDesc, void *pvThis, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtAsn1Type_CheckSanity(PCRTASN1TYPEDESC pDesc, const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                                        const char *pszErrorTag);
/** Set for CHOICE: makes alternative @a iAlt (index into paMembers) a copy of @a pvSrc. */
DECLHIDDEN(int)  rtAsn1Type_SetChoice(PCRTASN1TYPEDESC pDesc, void *pvThis, uint32_t iAlt, const void *pvSrc,
                                      PCRTASN1ALLOCATORVTABLE pAllocator);

/* Table slots of the types (they find the descriptor through pOps). */
DECLHIDDEN(void) rtAsn1TypeVt_Dtor(PRTASN1CORE pThisCore);
DECLHIDDEN(int)  rtAsn1TypeVt_Enum(PRTASN1CORE pThisCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser);
DECLHIDDEN(int)  rtAsn1TypeVt_Clone(PRTASN1CORE pThisCore, PCRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtAsn1TypeVt_Compare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore);
DECLHIDDEN(int)  rtAsn1TypeVt_CheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);

/* Table slots of the explicit-tag wrappers. */
DECLHIDDEN(void) rtAsn1XTagVt_Dtor(PRTASN1CORE pThisCore);
DECLHIDDEN(int)  rtAsn1XTagVt_Enum(PRTASN1CORE pThisCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser);
DECLHIDDEN(int)  rtAsn1XTagVt_Clone(PRTASN1CORE pThisCore, PCRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtAsn1XTagVt_Compare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore);
DECLHIDDEN(int)  rtAsn1XTagVt_CheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);
DECLHIDDEN(int)  rtAsn1PChoiceXTagVt_Clone(PRTASN1CORE pThisCore, PCRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator);
DECLHIDDEN(int)  rtAsn1PChoiceXTagVt_Compare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore);
DECLHIDDEN(int)  rtAsn1PChoiceXTagVt_CheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo,
                                                 const char *pszErrorTag);

#endif /* RT_COMMON_ASN1_ENGINE_H */
