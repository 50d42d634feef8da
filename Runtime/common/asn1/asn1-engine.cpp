/*
 * The seven operations of the structured ASN.1 types (DecodeAsn1, Delete,
 * Enum, Compare, Init, Clone, CheckSanity) and Set for CHOICE, written once
 * over the constant type and member descriptors of asn1-engine.h, plus the
 * table slots of types and explicit-tag wrappers, and the member operations
 * of the universal types.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>

#include "asn1-internal.h"
#include "asn1-engine.h"

/** Member @a pMember of the record at @a pv. */
#define RTASN1_MEMBER_PTR(a_pv, a_pMember)  ((void *)((uint8_t *)(uintptr_t)(a_pv) + (a_pMember)->offMember))
// Core a_off bytes into the record at a_pv. The cast through uintptr_t drops const, so code that
// starts from a const record must keep from writing through the result.
#define RTASN1_CORE_AT(a_pv, a_off)         ((PRTASN1CORE)((uint8_t *)(uintptr_t)(a_pv) + (a_off)))

/* ------------------------------------------------------------------------
 * The universal types as member and item types
 * ------------------------------------------------------------------------ */

static int rtAsn1CoreInitForOps(PRTASN1CORE pThis, PCRTASN1ALLOCATORVTABLE)
{
    // RTAsn1Core_Init takes no allocator. This adapter gives it the two-argument shape in which
    // the engine calls pfnInit.
    return RTAsn1Core_Init(pThis);
}

static int rtAsn1NullInitForOps(PRTASN1NULL pThis, PCRTASN1ALLOCATORVTABLE)
{
    // Same adapter for NULL, which has no content to allocate.
    return RTAsn1Null_Init(pThis);
}

// The _EX form names the init function separately, so that the adapters above take the place of
// the one-argument functions.
const RTASN1TYPEOPS g_rtAsn1Core_TypeOps =
    RTASN1_TYPEOPS_INIT_EX(RTAsn1Core, RTASN1CORE, &g_RTAsn1Core_Vtable, rtAsn1CoreInitForOps);
const RTASN1TYPEOPS g_rtAsn1Null_TypeOps =
    RTASN1_TYPEOPS_INIT_EX(RTAsn1Null, RTASN1NULL, &g_RTAsn1Null_Vtable, rtAsn1NullInitForOps);
// Besides the operations, the engine reads the record size, default tag and default class through
// pVtable. A wrong table here would therefore break array strides and tag matching as well as
// dispatch.
const RTASN1TYPEOPS g_rtAsn1Boolean_TypeOps     = RTASN1_TYPEOPS_INIT(RTAsn1Boolean, RTASN1BOOLEAN, &g_RTAsn1Boolean_Vtable);
const RTASN1TYPEOPS g_rtAsn1Integer_TypeOps     = RTASN1_TYPEOPS_INIT(RTAsn1Integer, RTASN1INTEGER, &g_RTAsn1Integer_Vtable);
const RTASN1TYPEOPS g_rtAsn1BitString_TypeOps   = RTASN1_TYPEOPS_INIT(RTAsn1BitString, RTASN1BITSTRING, &g_RTAsn1BitString_Vtable);
const RTASN1TYPEOPS g_rtAsn1OctetString_TypeOps = RTASN1_TYPEOPS_INIT(RTAsn1OctetString, RTASN1OCTETSTRING, &g_RTAsn1OctetString_Vtable);
const RTASN1TYPEOPS g_rtAsn1ObjId_TypeOps       = RTASN1_TYPEOPS_INIT(RTAsn1ObjId, RTASN1OBJID, &g_RTAsn1ObjId_Vtable);

/* ------------------------------------------------------------------------
 * Helpers
 * ------------------------------------------------------------------------ */

static bool rtAsn1IsCollection(PCRTASN1TYPEDESC pDesc)
{
    // These records begin with RTASN1COLLECTIONHDR and repeat one item type given by pItemOps.
    // Callers test this before they walk paMembers.
    return pDesc->enmForm == RTASN1TYPEFORM_SEQOF || pDesc->enmForm == RTASN1TYPEFORM_SETOF;
}

static bool rtAsn1IsSetForm(PCRTASN1TYPEDESC pDesc)
{
    // Decides between the SET and SEQUENCE variants of the cursor getter in decoding and of the
    // core setup in Init.
    return pDesc->enmForm == RTASN1TYPEFORM_SET || pDesc->enmForm == RTASN1TYPEFORM_SETOF;
}

/** The alternative whose number is enmChoice, or NULL when out of range. */
static PCRTASN1MEMBERDESC rtAsn1ChoiceAlt(PCRTASN1TYPEDESC pDesc, uint32_t enmChoice)
{
    // Choice numbers are looked up, not used as an index. Zero never matches, since a zeroed
    // record has enmChoice 0 and must read as "nothing chosen".
    for (uint32_t i = 0; i < pDesc->cMembers; i++)
        if (pDesc->paMembers[i].uChoice == enmChoice && enmChoice != 0)
            return &pDesc->paMembers[i];
    // Callers differ on this result: Delete skips the alternative, Compare calls two such records
    // equal, and Enum, Clone and CheckSanity fail.
    return NULL;
}

/** The tag and class that select an alternative (its encoded header). */
static void rtAsn1AltTagClass(PCRTASN1MEMBERDESC pAlt, uint32_t *puTag, uint8_t *pfClass)
{
    switch (pAlt->enmKind)
    {
        // An implicit tag replaces class and number but keeps the form of the type below. With tag
        // 0 over a SEQUENCE the class is 0xa0; with tag 2 over an OCTET STRING it is 0x80.
        case RTASN1MEMBER_ALT_IMPLICIT:
            *puTag   = pAlt->uTag;
            *pfClass = (uint8_t)(ASN1_TAGCLASS_CONTEXT | (pAlt->pOps->pVtable->fDefaultClass & ASN1_TAGFLAG_CONSTRUCTED));
            break;
        // An explicit wrapper holds a complete inner value, so it is constructed whatever that
        // value is: tag 1 around an INTEGER gives class 0xa0.
        case RTASN1MEMBER_ALT_EXPLICIT:
            *puTag   = pAlt->uTag;
            *pfClass = ASN1_TAGCLASS_CONTEXT | ASN1_TAGFLAG_CONSTRUCTED;
            break;
        // Without a context tag the alternative is known by the type's own universal tag and
        // class.
        default:
            *puTag   = pAlt->pOps->pVtable->uDefaultTag;
            *pfClass = pAlt->pOps->pVtable->fDefaultClass;
            break;
    }
}

/**
 * The core of a member record: the record itself, except for a dynamic-type
 * member, whose core is the one of the value it holds (behind the kind field).
 * Enumeration (and so the encoder) and presence tests go through this.
 */
static PRTASN1CORE rtAsn1MemberCore(PCRTASN1MEMBERDESC pMember, const void *pvMember)
{
    // Recognised by the address of its operations object. Its record starts with enmType, so a
    // plain cast would read the kind field as part of a core.
    if (pMember->pOps == &g_rtAsn1DynType_TypeOps)
        return &((PRTASN1DYNTYPE)(uintptr_t)pvMember)->u.Core;
    return (PRTASN1CORE)(uintptr_t)pvMember;
}

/** The alternative's own object inside its allocation (behind the wrapper core when explicit). */
static void *rtAsn1AltObject(PCRTASN1MEMBERDESC pAlt, void *pvAlloc)
{
    // Null passes through, so that offInner is never added to a missing allocation.
    if (!pvAlloc)
        return NULL;
    return pAlt->enmKind == RTASN1MEMBER_ALT_EXPLICIT ? (uint8_t *)pvAlloc + pAlt->offInner : pvAlloc;
}

/* ------------------------------------------------------------------------
 * DecodeAsn1
 * ------------------------------------------------------------------------ */

static int rtAsn1DecodeMember(PCRTASN1MEMBERDESC pMember, PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvMember,
                              const char *pszErrorTag)
{
    // A member's own decoder takes precedence over the one of its type; both are called with the
    // same arguments.
    if (pMember->pfnDecode)
        return pMember->pfnDecode(pCursor, fFlags, pvMember, pszErrorTag);
    return pMember->pOps->pfnDecode(pCursor, fFlags, pvMember, pszErrorTag);
}

// Walks the descriptors once, in encoding order, over a cursor limited to the content. An absent
// optional member keeps the zeroes written by rtAsn1Type_DecodeAsn1 and so reads as not present.
// On error the members decoded so far stay in place for the caller to delete.
static int rtAsn1DecodeSequenceMembers(PCRTASN1TYPEDESC pDesc, PRTASN1CURSOR pCursor, void *pvThis)
{
    for (uint32_t i = 0; i < pDesc->cMembers; i++)
    {
        PCRTASN1MEMBERDESC pMember  = &pDesc->paMembers[i];
        void              *pvMember = RTASN1_MEMBER_PTR(pvThis, pMember);
        int rc = VINF_SUCCESS;
        switch (pMember->enmKind)
        {
            // There is no look-ahead: the decoder runs on whatever comes next and has to report a
            // missing or foreign value itself. Flags 0 ask for the type's own tag.
            case RTASN1MEMBER_MANDATORY:
                rc = rtAsn1DecodeMember(pMember, pCursor, 0, pvMember, pMember->pszName);
                break;

            // A presence callback, when given, replaces the tag test. Otherwise both number and
            // class must match, and a mismatch means absent, leaving the element for the next
            // member.
            case RTASN1MEMBER_OPTIONAL:
                if (pMember->pfnIsPresent ? pMember->pfnIsPresent(pvThis, pCursor)
                                          : RTAsn1CursorIsNextEx(pCursor, pMember->uTag, pMember->fClass))
                    rc = rtAsn1DecodeMember(pMember, pCursor, RTASN1CURSOR_GET_F_IMPLICIT, pvMember, pMember->pszName);
                break;

            // There is no tag to test, so without a callback any remaining byte counts as present
            // and the next element is taken whatever it is. Members after such a one would get
            // what is left.
            case RTASN1MEMBER_OPTIONAL_ANY:
                if (pMember->pfnIsPresent ? pMember->pfnIsPresent(pvThis, pCursor) : pCursor->cbLeft > 0)
                    rc = rtAsn1DecodeMember(pMember, pCursor, 0, pvMember, pMember->pszName);
                break;

            case RTASN1MEMBER_DEFAULT:
            {
                PCRTASN1COREVTABLE pVt = pMember->pOps->pVtable;
                // Tag and class are compared separately. A BOOLEAN tagged [1] has number 1 like
                // the type itself, but class 0x80 instead of 0x00, so it needs the implicit flag.
                if (RTAsn1CursorIsNextEx(pCursor, pMember->uTag, pMember->fClass))
                {
                    /* A DEFAULT member with a tag other than its type's own is implicitly tagged. */
                    uint32_t const fMemberFlags = pMember->uTag != pVt->uDefaultTag || pMember->fClass != pVt->fDefaultClass
                                                ? RTASN1CURSOR_GET_F_IMPLICIT : 0;
                    rc = rtAsn1DecodeMember(pMember, pCursor, fMemberFlags, pvMember, pMember->pszName);
                }
                else
                    rc = pMember->pfnInitDefault(pvMember, pCursor->pPrimary->pAllocator);
                // Runs for a decoded and for a defaulted value alike, so both carry the member's
                // tag. The cast requires the member's record to begin with its core.
                if (RT_SUCCESS(rc))
                    rc = RTAsn1Core_SetTagAndFlags((PRTASN1CORE)pvMember, pMember->uTag, pMember->fClass);
                break;
            }

            // The member record holds the wrapper's core at its start and the value offInner bytes
            // further on. When the wrapper is missing, both stay zeroed, the agreement that
            // rtAsn1CheckSequence later tests.
            case RTASN1MEMBER_EXPLICIT:
                if (RTAsn1CursorIsNextEx(pCursor, pMember->uTag, ASN1_TAGCLASS_CONTEXT | ASN1_TAGFLAG_CONSTRUCTED))
                {
                    PRTASN1CORE  pCtxCore = (PRTASN1CORE)pvMember;
                    RTASN1CURSOR CtxCursor;
                    // Consumes the wrapper from the outer cursor and opens CtxCursor over its
                    // content. The wrapper core gets the table inside pXTag, from which
                    // rtAsn1XTagVt_Enum finds the inner value.
                    rc = RTAsn1CursorGetContextTagNCursor(pCursor, 0, pMember->uTag, &pMember->pXTag->Vtable, pCtxCore,
                                                          &CtxCursor, pMember->pszXTagName);
                    if (RT_SUCCESS(rc))
                        rc = rtAsn1DecodeMember(pMember, &CtxCursor, 0, (uint8_t *)pvMember + pMember->offInner, pMember->pszName);
                    // The wrapper must hold exactly one value; two INTEGERs inside one explicit
                    // tag fail here.
                    if (RT_SUCCESS(rc))
                        rc = RTAsn1CursorCheckEnd(&CtxCursor);
                }
                break;

            // The alternative kinds belong to CHOICE descriptors and have no meaning in a member
            // list.
            default:
                rc = VERR_ASN1_INTERNAL_ERROR_4;
                break;
        }
        if (RT_FAILURE(rc))
            return rc;
    }
    // Bytes left behind the last member are not looked at here; the caller checks for them after
    // its post-decode hook.
    return VINF_SUCCESS;
}

static int rtAsn1DecodeChoice(PCRTASN1TYPEDESC pDesc, PRTASN1CURSOR pCursor, void *pvThis, const char *pszErrorTag)
{
    RTASN1CHOICEHDR *pHdr = (RTASN1CHOICEHDR *)pvThis;
    // A CHOICE has no header of its own. The dummy core makes the record count as present, without
    // which Delete and Enum would pass over the value it holds.
    RTAsn1Dummy_InitEx(&pHdr->Dummy);
    pHdr->Dummy.pOps = &pDesc->Vtable;
    RTAsn1CursorInitAllocation(pCursor, &pHdr->Allocation);

    // Looks at the next header without consuming it, since the chosen alternative decodes from
    // that same header.
    RTASN1CORE Peek;
    int rc = RTAsn1CursorPeek(pCursor, &Peek);
    if (RT_FAILURE(rc))
        return rc;
    PCRTASN1MEMBERDESC pAlt = NULL;
    // The first match in descriptor order wins, so no two alternatives should share both tag and
    // class.
    for (uint32_t i = 0; i < pDesc->cMembers && !pAlt; i++)
    {
        PCRTASN1MEMBERDESC pCand = &pDesc->paMembers[i];
        uint32_t uTag;
        uint8_t  fClass;
        rtAsn1AltTagClass(pCand, &uTag, &fClass);
        // The class comparison includes the constructed bit: an alternative expecting a primitive
        // OCTET STRING (0x04) is not selected by the segmented form 0x24.
        if (Peek.uTag == uTag && Peek.fClass == fClass)
            pAlt = pCand;
    }
    if (!pAlt)
        return RTAsn1CursorSetInfo(pCursor, VERR_GENERAL_FAILURE, "%s: Unknown choice: tag=%#x fClass=%#x",
                                   pszErrorTag, Peek.uTag, Peek.fClass);

    // Recorded before the allocation, because Delete needs the number to find the alternative.
    // With pvAlt still null it frees nothing.
    pHdr->enmChoice = pAlt->uChoice;
    void *pvAlloc = NULL;
    // Zeroed memory makes both the wrapper core and the value read as not present until they are
    // decoded. For an explicit alternative this one block holds both.
    rc = RTAsn1MemAllocZ(&pHdr->Allocation, &pvAlloc, pAlt->cbAlloc);
    if (RT_FAILURE(rc))
        return rc;
    // Attached before decoding, so that a failure further down still lets Delete find and free the
    // block.
    pHdr->pvAlt = pvAlloc;
    // The implicit flag fits untagged alternatives too, since the loop above has already matched
    // tag and class.
    if (pAlt->enmKind != RTASN1MEMBER_ALT_EXPLICIT)
        return rtAsn1DecodeMember(pAlt, pCursor, RTASN1CURSOR_GET_F_IMPLICIT, pvAlloc, pAlt->pszName);

    RTASN1CURSOR CtxCursor;
    rc = RTAsn1CursorGetContextTagNCursor(pCursor, 0, pAlt->uTag, &pAlt->pXTag->Vtable, (PRTASN1CORE)pvAlloc, &CtxCursor,
                                          pAlt->pszXTagName);
    /* Inside the wrapper the alternative goes by its own name ("TbsCert"), not
       by the union pointer's "u.pT1", which names the wrapper. */
    if (RT_SUCCESS(rc))
        rc = rtAsn1DecodeMember(pAlt, &CtxCursor, RTASN1CURSOR_GET_F_IMPLICIT, (uint8_t *)pvAlloc + pAlt->offInner,
                                pAlt->pszPlainName);
    // As with explicit members, nothing may follow the value inside the wrapper.
    if (RT_SUCCESS(rc))
        rc = RTAsn1CursorCheckEnd(&CtxCursor);
    return rc;
}

// Decodes items until the content is used up; empty content gives cItems 0 and no array. The item
// cursor already excludes the collection's own header.
static int rtAsn1DecodeCollection(PCRTASN1TYPEDESC pDesc, PRTASN1CURSOR pItemCursor, void *pvThis)
{
    RTASN1COLLECTIONHDR *pHdr   = (RTASN1COLLECTIONHDR *)pvThis;
    uint32_t const       cbItem = pDesc->pItemOps->pVtable->cbStruct;
    RTAsn1CursorInitAllocation(pItemCursor, &pHdr->Allocation);
    while (pItemCursor->cbLeft > 0)
    {
        // Growing may move the array, so the item's address is computed afterwards from paItems
        // and no item pointer is kept across rounds.
        int rc = RTAsn1MemGrowArray(&pHdr->Allocation, &pHdr->paItems, cbItem, pHdr->cItems, pHdr->cItems + 1);
        if (RT_FAILURE(rc))
            return rc;
        rc = pDesc->pItemOps->pfnDecode(pItemCursor, 0, (uint8_t *)pHdr->paItems + (size_t)pHdr->cItems * cbItem, "paItems[#]");
        if (RT_FAILURE(rc))
            return rc;
        // Counted once the item is complete. If the third item fails, cItems is still 2 and Delete
        // visits just the two finished ones.
        pHdr->cItems++;
    }
    return RTAsn1CursorCheckEnd(pItemCursor);
}

// Decodes one record of any form. The record is zeroed first, filled by the helper for its form,
// and handed to rtAsn1Type_Delete if a later step fails, so the caller never has to clean up after
// an error. The old content is overwritten and not freed.
DECLHIDDEN(int) rtAsn1Type_DecodeAsn1(PCRTASN1TYPEDESC pDesc, PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis,
                                      const char *pszErrorTag)
{
    memset(pvThis, 0, pDesc->Vtable.cbStruct);
    int rc;
    // fFlags is not passed on: a CHOICE has no tag of its own that an implicit tag could replace.
    if (pDesc->enmForm == RTASN1TYPEFORM_CHOICE)
        rc = rtAsn1DecodeChoice(pDesc, pCursor, pvThis, pszErrorTag);
    else
    {
        PRTASN1CORE  pCore = (PRTASN1CORE)pvThis;
        RTASN1CURSOR SubCursor;
        rc = rtAsn1IsSetForm(pDesc)
           ? RTAsn1CursorGetSetCursor(pCursor, fFlags, pCore, &SubCursor, pszErrorTag)
           : RTAsn1CursorGetSequenceCursor(pCursor, fFlags, pCore, &SubCursor, pszErrorTag);
        // No member has been decoded and nothing allocated yet, so wiping the record is enough.
        if (RT_FAILURE(rc))
        {
            memset(pvThis, 0, pDesc->Vtable.cbStruct);
            return rc;
        }
        // Ties the record to this descriptor. The table slots cast pOps back to the descriptor, so
        // a core left with another table would be dispatched to the wrong type.
        pCore->pOps = &pDesc->Vtable;
        if (rtAsn1IsCollection(pDesc))
            rc = rtAsn1DecodeCollection(pDesc, &SubCursor, pvThis);
        else
        {
            // The hook runs after all members are decoded and before the end check, so it can rely
            // on the members but not on the content being used up.
            rc = rtAsn1DecodeSequenceMembers(pDesc, &SubCursor, pvThis);
            if (RT_SUCCESS(rc) && pDesc->pfnPostDecode)
                rc = pDesc->pfnPostDecode(pvThis, fFlags, pCursor->pPrimary->pErrInfo, pszErrorTag);
            if (RT_SUCCESS(rc))
                rc = RTAsn1CursorCheckEnd(&SubCursor);
        }
    }
    // The partly filled record is valid for Delete at every exit above: members not reached are
    // zero, and items and alternatives are recorded in an order Delete can follow.
    if (RT_FAILURE(rc))
        rtAsn1Type_Delete(pDesc, pvThis);
    return rc;
}

/* ------------------------------------------------------------------------
 * Delete
 * ------------------------------------------------------------------------ */

DECLHIDDEN(void) rtAsn1Type_Delete(PCRTASN1TYPEDESC pDesc, void *pvThis)
{
    // Null is accepted, so callers need no test of their own.
    if (!pvThis)
        return;
    PRTASN1CORE pCore = (PRTASN1CORE)pvThis;
    // An absent record owns nothing. As the record is zeroed at the end, deleting it twice is
    // harmless.
    if (RTASN1CORE_IS_PRESENT(pCore))
    {
        if (pDesc->enmForm == RTASN1TYPEFORM_CHOICE)
        {
            RTASN1CHOICEHDR   *pHdr = (RTASN1CHOICEHDR *)pvThis;
            PCRTASN1MEMBERDESC pAlt = rtAsn1ChoiceAlt(pDesc, pHdr->enmChoice);
            if (pAlt && pHdr->pvAlt)
            {
                // The value is deleted before its block, because it lives inside that block and
                // may own further memory.
                pAlt->pOps->pfnDelete(rtAsn1AltObject(pAlt, pHdr->pvAlt));
                RTAsn1MemFree(&pHdr->Allocation, pHdr->pvAlt);
                pHdr->pvAlt = NULL;
            }
        }
        else if (rtAsn1IsCollection(pDesc))
        {
            RTASN1COLLECTIONHDR *pHdr   = (RTASN1COLLECTIONHDR *)pvThis;
            uint32_t const       cbItem = pDesc->pItemOps->pVtable->cbStruct;
            if (pHdr->paItems)
            {
                // Items go in reverse order, the last one first, and the array that holds them is
                // freed afterwards. The i-- > 0 form keeps the unsigned index from wrapping when
                // cItems is 0.
                for (uint32_t i = pHdr->cItems; i-- > 0;)
                    pDesc->pItemOps->pfnDelete((uint8_t *)pHdr->paItems + (size_t)i * cbItem);
                RTAsn1MemFree(&pHdr->Allocation, pHdr->paItems);
                pHdr->paItems = NULL;
            }
        }
        else
            for (uint32_t i = 0; i < pDesc->cMembers; i++)
            {
                PCRTASN1MEMBERDESC pMember  = &pDesc->paMembers[i];
                uint8_t           *pbMember = (uint8_t *)RTASN1_MEMBER_PTR(pvThis, pMember);
                // The value behind the wrapper is what owns memory; the wrapper core is simply
                // zeroed with the rest of the record.
                if (pMember->enmKind == RTASN1MEMBER_EXPLICIT)
                    pbMember += pMember->offInner;
                // Called for absent members as well, so a type's Delete must accept a zeroed
                // record.
                pMember->pOps->pfnDelete(pbMember);
            }
    }
    memset(pvThis, 0, pDesc->Vtable.cbStruct);
}

/* ------------------------------------------------------------------------
 * Enum
 * ------------------------------------------------------------------------ */

DECLHIDDEN(int) rtAsn1Type_Enum(PCRTASN1TYPEDESC pDesc, void *pvThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth,
                                void *pvUser)
{
    // An absent record has nothing to report and is a success, not an error.
    if (!pvThis || !RTASN1CORE_IS_PRESENT((PRTASN1CORE)pvThis))
        return VINF_SUCCESS;
    if (pDesc->enmForm == RTASN1TYPEFORM_CHOICE)
    {
        RTASN1CHOICEHDR   *pHdr = (RTASN1CHOICEHDR *)pvThis;
        PCRTASN1MEMBERDESC pAlt = rtAsn1ChoiceAlt(pDesc, pHdr->enmChoice);
        // The record is present but its choice number matches no descriptor, which means it is
        // damaged or was never set properly.
        if (!pAlt)
            return VERR_INTERNAL_ERROR_3;
        if (!pHdr->pvAlt)
            return VINF_SUCCESS;
        // Reports the start of the block. For an explicit alternative that is the wrapper core,
        // whose own table then leads to the value, so the encoder sees the wrapper as a level with
        // its own header.
        return pfnCallback((PRTASN1CORE)pHdr->pvAlt,
                           pAlt->enmKind == RTASN1MEMBER_ALT_EXPLICIT ? pAlt->pszCtxTagEnumName : pAlt->pszName,
                           uDepth + 1, pvUser);
    }
    if (rtAsn1IsCollection(pDesc))
    {
        RTASN1COLLECTIONHDR *pHdr   = (RTASN1COLLECTIONHDR *)pvThis;
        uint32_t const       cbItem = pDesc->pItemOps->pVtable->cbStruct;
        for (uint32_t i = 0; i < pHdr->cItems; i++)
        {
            int rc = pfnCallback((PRTASN1CORE)((uint8_t *)pHdr->paItems + (size_t)i * cbItem), "paItems[#]", uDepth + 1, pvUser);
            // Any status other than VINF_SUCCESS ends the walk and is returned, informational ones
            // included. A callback that wants to see every item must return exactly VINF_SUCCESS.
            if (rc != VINF_SUCCESS)
                return rc;
        }
        return VINF_SUCCESS;
    }
    for (uint32_t i = 0; i < pDesc->cMembers; i++)
    {
        PCRTASN1MEMBERDESC pMember = &pDesc->paMembers[i];
        // An explicit member is reported by its wrapper core, others by the core of the value,
        // which for a dynamic type lies inside the record.
        PRTASN1CORE        pCore   = pMember->enmKind == RTASN1MEMBER_EXPLICIT
                                   ? (PRTASN1CORE)RTASN1_MEMBER_PTR(pvThis, pMember)
                                   : rtAsn1MemberCore(pMember, RTASN1_MEMBER_PTR(pvThis, pMember));
        int rc = VINF_SUCCESS;
        // Mandatory members are reported even when absent, the others when present. A callback
        // must therefore test presence itself, as the two encoder steps do.
        if (pMember->enmKind == RTASN1MEMBER_MANDATORY)
            rc = pfnCallback(pCore, pMember->pszName, uDepth + 1, pvUser);
        else if (RTASN1CORE_IS_PRESENT(pCore))
            rc = pfnCallback(pCore, pMember->enmKind == RTASN1MEMBER_EXPLICIT ? pMember->pszCtxTagEnumName : pMember->pszName,
                             uDepth + 1, pvUser);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

/* ------------------------------------------------------------------------
 * Compare
 * ------------------------------------------------------------------------ */

DECLHIDDEN(int) rtAsn1Type_Compare(PCRTASN1TYPEDESC pDesc, const void *pvLeft, const void *pvRight)
{
    bool const fLeft  = pvLeft && RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pvLeft);
    bool const fRight = pvRight && RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pvRight);
    // Two absent records are equal, and an absent left side sorts before a present right side.
    if (!fLeft)
        return fRight ? -1 : 0;
    if (!fRight)
        return -1;

    if (pDesc->enmForm == RTASN1TYPEFORM_CHOICE)
    {
        RTASN1CHOICEHDR const *pL = (RTASN1CHOICEHDR const *)pvLeft;
        RTASN1CHOICEHDR const *pR = (RTASN1CHOICEHDR const *)pvRight;
        // Different alternatives are ordered by their number and their values are not compared.
        if (pL->enmChoice != pR->enmChoice)
            return pL->enmChoice < pR->enmChoice ? -1 : 1;
        PCRTASN1MEMBERDESC pAlt = rtAsn1ChoiceAlt(pDesc, pL->enmChoice);
        if (!pAlt)
            return 0;
        void *pvL = rtAsn1AltObject(pAlt, pL->pvAlt);
        void *pvR = rtAsn1AltObject(pAlt, pR->pvAlt);
        if (!pvL || !pvR)
            return pvL ? -1 : pvR ? -1 : 0;
        // The values themselves are compared; an explicit wrapper has no say in the result.
        return pAlt->pOps->pfnCompare(pvL, pvR);
    }
    if (rtAsn1IsCollection(pDesc))
    {
        RTASN1COLLECTIONHDR const *pL = (RTASN1COLLECTIONHDR const *)pvLeft;
        RTASN1COLLECTIONHDR const *pR = (RTASN1COLLECTIONHDR const *)pvRight;
        // The count decides before any content: a list holding 9 sorts before one holding 1 and 2.
        if (pL->cItems != pR->cItems)
            return pL->cItems < pR->cItems ? -1 : 1;
        uint32_t const cbItem = pDesc->pItemOps->pVtable->cbStruct;
        // Items are compared by position, for SET OF too, so the same items in another order count
        // as different.
        for (uint32_t i = 0; i < pL->cItems; i++)
        {
            int iDiff = pDesc->pItemOps->pfnCompare((uint8_t const *)pL->paItems + (size_t)i * cbItem,
                                                    (uint8_t const *)pR->paItems + (size_t)i * cbItem);
            if (iDiff)
                return iDiff;
        }
        return 0;
    }
    for (uint32_t i = 0; i < pDesc->cMembers; i++)
    {
        PCRTASN1MEMBERDESC pMember = &pDesc->paMembers[i];
        uint8_t const *pbL = (uint8_t const *)RTASN1_MEMBER_PTR(pvLeft, pMember);
        uint8_t const *pbR = (uint8_t const *)RTASN1_MEMBER_PTR(pvRight, pMember);
        int iDiff;
        if (pMember->enmKind == RTASN1MEMBER_EXPLICIT)
        {
            bool const fCtxL = RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pbL);
            bool const fCtxR = RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pbR);
            // Both wrappers absent means equal, and the walk goes on with the next member.
            if (!fCtxL && !fCtxR)
                continue;
            if (!fCtxL || !fCtxR)
                return -1;
            iDiff = pMember->pOps->pfnCompare(pbL + pMember->offInner, pbR + pMember->offInner);
        }
        else
            iDiff = pMember->pOps->pfnCompare(pbL, pbR);
        // The first differing member in descriptor order gives the result, later ones are not
        // looked at.
        if (iDiff)
            return iDiff;
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Init
 * ------------------------------------------------------------------------ */

DECLHIDDEN(int) rtAsn1Type_Init(PCRTASN1TYPEDESC pDesc, void *pvThis, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    memset(pvThis, 0, pDesc->Vtable.cbStruct);
    // A CHOICE has no default alternative, so it stays zeroed and not present until
    // rtAsn1Type_SetChoice stores a value.
    if (pDesc->enmForm == RTASN1TYPEFORM_CHOICE)
        return VINF_SUCCESS;
    PRTASN1CORE pCore = (PRTASN1CORE)pvThis;
    if (rtAsn1IsSetForm(pDesc))
        RTAsn1SetCore_Init(pCore, &pDesc->Vtable);
    else
        RTAsn1SequenceCore_Init(pCore, &pDesc->Vtable);
    if (rtAsn1IsCollection(pDesc))
    {
        // An empty list is complete with just its allocator recorded; the array is made when items
        // are added.
        RTAsn1MemInitAllocation(&((RTASN1COLLECTIONHDR *)pvThis)->Allocation, pAllocator);
        return VINF_SUCCESS;
    }
    for (uint32_t i = 0; i < pDesc->cMembers; i++)
    {
        PCRTASN1MEMBERDESC pMember  = &pDesc->paMembers[i];
        void              *pvMember = RTASN1_MEMBER_PTR(pvThis, pMember);
        int rc = VINF_SUCCESS;
        // Optional and explicit members are left zeroed, hence absent. Mandatory ones are
        // initialised, though a mandatory CHOICE is still absent afterwards and fails CheckSanity
        // until it is set.
        if (pMember->enmKind == RTASN1MEMBER_MANDATORY)
            rc = pMember->pOps->pfnInit(pvMember, pAllocator);
        else if (pMember->enmKind == RTASN1MEMBER_DEFAULT)
        {
            rc = pMember->pfnInitDefault(pvMember, pAllocator);
            // Gives the default value the member's tag, just as decoding does, so that an
            // initialised and a decoded record agree.
            if (RT_SUCCESS(rc))
                rc = RTAsn1Core_SetTagAndFlags((PRTASN1CORE)pvMember, pMember->uTag, pMember->fClass);
        }
        if (RT_FAILURE(rc))
        {
            // Members before the failing one may already own memory, so a plain wipe would leak
            // it.
            rtAsn1Type_Delete(pDesc, pvThis);
            return rc;
        }
    }
    return VINF_SUCCESS;
}

/* ------------------------------------------------------------------------
 * Clone
 * ------------------------------------------------------------------------ */

/** Allocates and clones one alternative (the wrapper core first when explicit). */
static int rtAsn1CloneAlt(PCRTASN1MEMBERDESC pAlt, RTASN1CHOICEHDR *pHdr, const void *pvSrcAlloc,
                          PCRTASN1ALLOCATORVTABLE pAllocator)
{
    void *pvAlloc = NULL;
    int rc = RTAsn1MemAllocZ(&pHdr->Allocation, &pvAlloc, pAlt->cbAlloc);
    if (RT_FAILURE(rc))
        return rc;
    // Attached before anything is cloned into it, so that the caller's Delete frees the block when
    // the clone fails.
    pHdr->pvAlt = pvAlloc;
    // A source with a choice number but no value gives a clone with a zeroed, not present value.
    if (!pvSrcAlloc)
        return VINF_SUCCESS;
    if (pAlt->enmKind != RTASN1MEMBER_ALT_EXPLICIT)
        return pAlt->pOps->pfnClone(pvAlloc, pvSrcAlloc, pAllocator);
    if (!RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pvSrcAlloc))
        return VINF_SUCCESS;
    // The wrapper core is copied on its own, since the clone slot of wrapper tables just returns
    // an error.
    RTAsn1ContextTagN_Clone((PRTASN1CORE)pvAlloc, (PCRTASN1CORE)pvSrcAlloc, pAlt->uTag);
    return pAlt->pOps->pfnClone((uint8_t *)pvAlloc + pAlt->offInner, (uint8_t const *)pvSrcAlloc + pAlt->offInner, pAllocator);
}

// Makes a deep copy in which allocated parts come from pAllocator. The target is zeroed before the
// source is read, so the two must be different records, and anything the target owned must have
// been deleted beforehand. On failure the target ends up zeroed.
DECLHIDDEN(int) rtAsn1Type_Clone(PCRTASN1TYPEDESC pDesc, void *pvThis, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    memset(pvThis, 0, pDesc->Vtable.cbStruct);
    if (!pvSrc || !RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pvSrc))
        return VINF_SUCCESS;

    int rc;
    if (pDesc->enmForm == RTASN1TYPEFORM_CHOICE)
    {
        RTASN1CHOICEHDR       *pHdr = (RTASN1CHOICEHDR *)pvThis;
        RTASN1CHOICEHDR const *pSrc = (RTASN1CHOICEHDR const *)pvSrc;
        RTAsn1Dummy_InitEx(&pHdr->Dummy);
        /* The clone carries the type's table, so the encoder and the dispatchers see it. */
        pHdr->Dummy.pOps = &pDesc->Vtable;
        RTAsn1MemInitAllocation(&pHdr->Allocation, pAllocator);
        pHdr->enmChoice = pSrc->enmChoice;
        PCRTASN1MEMBERDESC pAlt = rtAsn1ChoiceAlt(pDesc, pSrc->enmChoice);
        // An unknown choice number fails here and the cleanup at the end zeroes the target again.
        rc = pAlt ? rtAsn1CloneAlt(pAlt, pHdr, pSrc->pvAlt, pAllocator) : VERR_INTERNAL_ERROR_3;
    }
    else if (rtAsn1IsCollection(pDesc))
    {
        RTASN1COLLECTIONHDR       *pHdr = (RTASN1COLLECTIONHDR *)pvThis;
        RTASN1COLLECTIONHDR const *pSrc = (RTASN1COLLECTIONHDR const *)pvSrc;
        rc = RTAsn1SequenceCore_Clone(&pHdr->Core, &pDesc->Vtable, &pSrc->Core);
        if (RT_FAILURE(rc))
        {
            memset(pvThis, 0, pDesc->Vtable.cbStruct);
            return rc;
        }
        // The clone gets allocation bookkeeping of its own; taking over the source's would tie
        // both records to the same array.
        RTAsn1MemInitAllocation(&pHdr->Allocation, pAllocator);
        if (pSrc->cItems)
        {
            uint32_t const cbItem = pDesc->pItemOps->pVtable->cbStruct;
            // The size is known, so the array is made in one go, unlike in decoding. An empty
            // source skips this and leaves paItems null.
            rc = RTAsn1MemGrowArray(&pHdr->Allocation, &pHdr->paItems, cbItem, 0, pSrc->cItems);
            if (RT_FAILURE(rc))
            {
                memset(pvThis, 0, pDesc->Vtable.cbStruct);
                return rc;
            }
            for (uint32_t i = 0; i < pSrc->cItems && RT_SUCCESS(rc); i++)
            {
                rc = pDesc->pItemOps->pfnClone((uint8_t *)pHdr->paItems + (size_t)i * cbItem,
                                               (uint8_t const *)pSrc->paItems + (size_t)i * cbItem, pAllocator);
                // cItems follows the finished items. With five source items and a failure on the
                // third it stays at 2, so Delete does not touch the unfinished rest.
                if (RT_SUCCESS(rc))
                    pHdr->cItems = i + 1;
            }
        }
    }
    else
    {
        rc = RTAsn1SequenceCore_Clone((PRTASN1CORE)pvThis, &pDesc->Vtable, (PCRTASN1CORE)pvSrc);
        if (RT_FAILURE(rc))
        {
            memset(pvThis, 0, pDesc->Vtable.cbStruct);
            return rc;
        }
        for (uint32_t i = 0; i < pDesc->cMembers && RT_SUCCESS(rc); i++)
        {
            PCRTASN1MEMBERDESC pMember = &pDesc->paMembers[i];
            uint8_t           *pbDst   = (uint8_t *)RTASN1_MEMBER_PTR(pvThis, pMember);
            uint8_t const     *pbSrc   = (uint8_t const *)RTASN1_MEMBER_PTR(pvSrc, pMember);
            if (pMember->enmKind == RTASN1MEMBER_EXPLICIT)
            {
                // Wrapper and value are copied together or not at all. When the wrapper is absent,
                // the zeroes from the start already mean absent for both.
                if (RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pbSrc))
                {
                    RTAsn1ContextTagN_Clone((PRTASN1CORE)pbDst, (PCRTASN1CORE)pbSrc, pMember->uTag);
                    rc = pMember->pOps->pfnClone(pbDst + pMember->offInner, pbSrc + pMember->offInner, pAllocator);
                }
            }
            else
                rc = pMember->pOps->pfnClone(pbDst, pbSrc, pAllocator);
        }
        // Runs for the SEQUENCE and SET forms once all members are cloned and gets both records. A
        // failure takes the same cleanup path as a failed member.
        if (RT_SUCCESS(rc) && pDesc->pfnPostClone)
            rc = pDesc->pfnPostClone(pvThis, pvSrc, pAllocator);
    }
    if (RT_FAILURE(rc))
        rtAsn1Type_Delete(pDesc, pvThis);
    return rc;
}

/* ------------------------------------------------------------------------
 * Set (CHOICE)
 * ------------------------------------------------------------------------ */

DECLHIDDEN(int) rtAsn1Type_SetChoice(PCRTASN1TYPEDESC pDesc, void *pvThis, uint32_t iAlt, const void *pvSrc,
                                     PCRTASN1ALLOCATORVTABLE pAllocator)
{
    // iAlt is an index into the descriptors, not a choice number, and is not range checked: the
    // caller must pass a value below cMembers.
    PCRTASN1MEMBERDESC pAlt = &pDesc->paMembers[iAlt];
    RTASN1CHOICEHDR   *pHdr = (RTASN1CHOICEHDR *)pvThis;
    // The old value is freed before pvSrc is read, so pvSrc must not point into pvThis. pvThis
    // must be zeroed or hold a valid value, as Delete inspects it.
    rtAsn1Type_Delete(pDesc, pvThis);
    RTAsn1Dummy_InitEx(&pHdr->Dummy);
    /* Stored so that the encoder and the dispatchers reach the value. */
    pHdr->Dummy.pOps = &pDesc->Vtable;
    RTAsn1MemInitAllocation(&pHdr->Allocation, pAllocator);
    pHdr->enmChoice = pAlt->uChoice;

    void *pvAlloc = NULL;
    // If this fails, the choice stays recorded without a value, a state that Delete can handle.
    int rc = RTAsn1MemAllocZ(&pHdr->Allocation, &pvAlloc, pAlt->cbAlloc);
    if (RT_FAILURE(rc))
        return rc;
    pHdr->pvAlt = pvAlloc;
    if (pAlt->enmKind != RTASN1MEMBER_ALT_EXPLICIT)
    {
        rc = pAlt->pOps->pfnClone(pvAlloc, pvSrc, pAllocator);
        if (RT_SUCCESS(rc))
        {
            uint32_t uTag;
            uint8_t  fClass;
            rtAsn1AltTagClass(pAlt, &uTag, &fClass);
            // The clone brings along the tagging of its source, for instance [3] from another
            // structure. That is dropped first and the tag of this alternative set after, so that
            // the encoder writes the header the decoder looks for.
            RTAsn1Core_ResetImplict((PRTASN1CORE)pvAlloc);
            RTAsn1Core_SetTagAndFlags((PRTASN1CORE)pvAlloc, uTag, fClass);
        }
        return rc;
    }
    // The wrapper is built fresh from the descriptor because pvSrc is the bare value and has none.
    RTAsn1ContextTagN_Init((PRTASN1CORE)pvAlloc, pAlt->uTag, &pAlt->pXTag->Vtable);
    PRTASN1CORE pInner = (PRTASN1CORE)((uint8_t *)pvAlloc + pAlt->offInner);
    rc = pAlt->pOps->pfnClone(pInner, pvSrc, pAllocator);
    // Inside an explicit wrapper the value goes by its own tag, so an implicit tag taken over from
    // the source is removed and no new one is set.
    RTAsn1Core_ResetImplict(pInner);
    return rc;
}

/* ------------------------------------------------------------------------
 * CheckSanity
 * ------------------------------------------------------------------------ */

static int rtAsn1CheckChoice(PCRTASN1TYPEDESC pDesc, const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                             const char *pszErrorTag)
{
    RTASN1CHOICEHDR const *pHdr = (RTASN1CHOICEHDR const *)pvThis;
    PCRTASN1MEMBERDESC     pAlt = rtAsn1ChoiceAlt(pDesc, pHdr->enmChoice);
    if (!pAlt)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Invalid enmChoice value: %d", pszErrorTag, (int)pHdr->enmChoice);
    PCRTASN1CORE pAltCore = (PCRTASN1CORE)pHdr->pvAlt;
    void const  *pvObj    = rtAsn1AltObject(pAlt, pHdr->pvAlt);
    PCRTASN1CORE pObj     = pvObj ? rtAsn1MemberCore(pAlt, pvObj) : NULL;
    // For an explicit alternative these are two different cores, wrapper and value, and both must
    // be present. Otherwise they normally are the same one.
    if (!RTASN1CORE_IS_PRESENT(pAltCore) || !RTASN1CORE_IS_PRESENT(pObj))
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s::%s: Not present.", pszErrorTag, pAlt->pszPlainName);
    // An alternative changed by hand may still carry the tag of its old place and would then be
    // encoded as something else. Explicit values are exempt, since the wrapper selects them.
    if (pAlt->enmKind != RTASN1MEMBER_ALT_EXPLICIT)
    {
        uint32_t uTag;
        uint8_t  fClass;
        rtAsn1AltTagClass(pAlt, &uTag, &fClass);
        if (pObj->uTag != uTag || pObj->fClass != fClass)
            return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s::%s: Tag/class mismatch: expected %#x/%#x, actual %#x/%x.",
                                 pszErrorTag, pAlt->pszPlainName, uTag, fClass, pObj->uTag, pObj->fClass);
    }
    // The upper 16 flag bits go down to nested values, while the lower half is meant for this
    // level: 0x00010003 becomes 0x00010000.
    return pAlt->pOps->pfnCheckSanity(pvObj, fFlags & UINT32_C(0xffff0000), pErrInfo, pAlt->pszCheckTag);
}

static int rtAsn1CheckSequence(PCRTASN1TYPEDESC pDesc, const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                               const char *pszErrorTag)
{
    // Same split of the flags as for a CHOICE: members get the upper half.
    uint32_t const fDown = fFlags & UINT32_C(0xffff0000);
    for (uint32_t i = 0; i < pDesc->cMembers; i++)
    {
        PCRTASN1MEMBERDESC pMember = &pDesc->paMembers[i];
        uint8_t const     *pbMember = (uint8_t const *)RTASN1_MEMBER_PTR(pvThis, pMember);
        bool const         fPresent = pMember->enmKind == RTASN1MEMBER_EXPLICIT
                                    ? RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pbMember)
                                    : RTASN1CORE_IS_PRESENT(rtAsn1MemberCore(pMember, pbMember));
        int rc = VINF_SUCCESS;
        switch (pMember->enmKind)
        {
            case RTASN1MEMBER_MANDATORY:
                if (!fPresent)
                    return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Missing member %s (%s).",
                                         pszErrorTag, pMember->pszPlainName, pDesc->pszUpperName);
                // A member's own check replaces the one of its type and also receives the whole
                // record, so it can compare the member with its siblings.
                if (pMember->pfnCheckMember)
                    rc = pMember->pfnCheckMember(pvThis, pbMember, fDown, pErrInfo, pMember->pszCheckTag);
                else
                    rc = pMember->pOps->pfnCheckSanity(pbMember, fDown, pErrInfo, pMember->pszCheckTag);
                break;
            case RTASN1MEMBER_EXPLICIT:
            {
                // Wrapper and value must agree. Both present is checked further, both absent is
                // fine, and one without the other is an error, since such a record could not be
                // encoded sensibly.
                bool const fInner = RTASN1CORE_IS_PRESENT(rtAsn1MemberCore(pMember, pbMember + pMember->offInner));
                if (fPresent && fInner)
                    rc = pMember->pOps->pfnCheckSanity(pbMember + pMember->offInner, fDown, pErrInfo, pMember->pszCheckTag);
                else if (fPresent != fInner)
                    return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE,
                                         "%s::%s.%s: Explict tag precense mixup; %s=%d %s=%d.",
                                         pszErrorTag, pMember->pszXTagName, pMember->pszPlainName,
                                         pMember->pszCtxTagName, fPresent, pMember->pszPlainName, fInner);
                break;
            }
            // Optional and default members may be absent; when present they must pass the check of
            // their type.
            default:
                if (fPresent)
                    rc = pMember->pOps->pfnCheckSanity(pbMember, fDown, pErrInfo, pMember->pszCheckTag);
                break;
        }
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtAsn1Type_CheckSanity(PCRTASN1TYPEDESC pDesc, const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                                       const char *pszErrorTag)
{
    if (!pvThis || !RTASN1CORE_IS_PRESENT((PCRTASN1CORE)pvThis))
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Missing (%s).", pszErrorTag, pDesc->pszUpperName);
    int rc;
    if (pDesc->enmForm == RTASN1TYPEFORM_CHOICE)
        rc = rtAsn1CheckChoice(pDesc, pvThis, fFlags, pErrInfo, pszErrorTag);
    else if (rtAsn1IsCollection(pDesc))
    {
        RTASN1COLLECTIONHDR const *pHdr   = (RTASN1COLLECTIONHDR const *)pvThis;
        uint32_t const             cbItem = pDesc->pItemOps->pVtable->cbStruct;
        rc = VINF_SUCCESS;
        // Stops at the first bad item and keeps its status. An empty collection passes here, so a
        // minimum count would have to come from the extra check.
        for (uint32_t i = 0; i < pHdr->cItems && RT_SUCCESS(rc); i++)
            rc = pDesc->pItemOps->pfnCheckSanity((uint8_t const *)pHdr->paItems + (size_t)i * cbItem,
                                                 fFlags & UINT32_C(0xffff0000), pErrInfo, pDesc->pszItemCheckTag);
    }
    else
        rc = rtAsn1CheckSequence(pDesc, pvThis, fFlags, pErrInfo, pszErrorTag);
    // Runs after the structure has passed, so it can rely on mandatory members being present. It
    // gets the flags in full, including the lower half that is kept from members.
    if (RT_SUCCESS(rc) && pDesc->pfnCheckExtra)
        rc = pDesc->pfnCheckExtra(pvThis, fFlags, pErrInfo, pszErrorTag);
    return rc;
}

/* ------------------------------------------------------------------------
 * Table slots
 * ------------------------------------------------------------------------ */

static PCRTASN1TYPEDESC rtAsn1DescOf(PCRTASN1CORE pCore)
{
    // The table is the first part of its descriptor, so a pointer to one is a pointer to the
    // other. This holds just for cores whose pOps was set from a type descriptor, and Vtable must
    // stay at offset zero.
    return (PCRTASN1TYPEDESC)pCore->pOps;
}

DECLHIDDEN(void) rtAsn1TypeVt_Dtor(PRTASN1CORE pThisCore)
{
    // Lets code that knows nothing but a core, such as RTAsn1DynType_Delete, reach the
    // descriptor-driven engine.
    rtAsn1Type_Delete(rtAsn1DescOf(pThisCore), pThisCore);
}

DECLHIDDEN(int) rtAsn1TypeVt_Enum(PRTASN1CORE pThisCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    return rtAsn1Type_Enum(rtAsn1DescOf(pThisCore), pThisCore, pfnCallback, uDepth, pvUser);
}

DECLHIDDEN(int) rtAsn1TypeVt_Clone(PRTASN1CORE pThisCore, PCRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    // The descriptor is taken from the source, because the target is not set up yet and its pOps
    // may hold anything.
    return rtAsn1Type_Clone(rtAsn1DescOf(pSrcCore), pThisCore, pSrcCore, pAllocator);
}

DECLHIDDEN(int) rtAsn1TypeVt_Compare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore)
{
    // The left side supplies the descriptor, so both cores must be records of the same type.
    return rtAsn1Type_Compare(rtAsn1DescOf(pLeftCore), pLeftCore, pRightCore);
}

DECLHIDDEN(int) rtAsn1TypeVt_CheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    return rtAsn1Type_CheckSanity(rtAsn1DescOf(pThisCore), pThisCore, fFlags, pErrInfo, pszErrorTag);
}

// Empty because the wrapper core owns nothing: the record around it deletes the inner value
// through offInner.
DECLHIDDEN(void) rtAsn1XTagVt_Dtor(PRTASN1CORE)
{
}

DECLHIDDEN(int) rtAsn1XTagVt_Enum(PRTASN1CORE pThisCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    if (!RTASN1CORE_IS_PRESENT(pThisCore))
        return VINF_SUCCESS;
    // The same cast as in rtAsn1DescOf, but to a wrapper descriptor, so the table must come first
    // there as well. offInner counts from the wrapper core, not from the record that contains it.
    const RTASN1XTAGDESC *pXTag = (const RTASN1XTAGDESC *)pThisCore->pOps;
    return pfnCallback(RTASN1_CORE_AT(pThisCore, pXTag->offInner), pXTag->pszInnerEnumName, uDepth + 1, pvUser);
}

DECLHIDDEN(int) rtAsn1XTagVt_Clone(PRTASN1CORE, PCRTASN1CORE, PCRTASN1ALLOCATORVTABLE)
{
    // A wrapper is not cloned through its table: its core has no knowledge of the type inside. The
    // engine copies core and value from the member's descriptor, so a call that lands here reports
    // an internal error.
    return VERR_INTERNAL_ERROR_2;
}

DECLHIDDEN(int) rtAsn1XTagVt_Compare(PCRTASN1CORE, PCRTASN1CORE)
{
    // Likewise, comparing goes straight to the inner values in rtAsn1Type_Compare.
    return VERR_INTERNAL_ERROR_2;
}

DECLHIDDEN(int) rtAsn1XTagVt_CheckSanity(PCRTASN1CORE, uint32_t, PRTERRINFO, const char *)
{
    // The presence of the wrapper and the value inside are checked from the enclosing record,
    // which knows both.
    return VERR_INTERNAL_ERROR_2;
}

DECLHIDDEN(int) rtAsn1PChoiceXTagVt_Clone(PRTASN1CORE, PCRTASN1CORE, PCRTASN1ALLOCATORVTABLE)
{
    // Wrappers using this set of slots refuse in the same way but with a status of their own,
    // which tells the two sets apart when it shows up.
    return VERR_INTERNAL_ERROR_3;
}

DECLHIDDEN(int) rtAsn1PChoiceXTagVt_Compare(PCRTASN1CORE, PCRTASN1CORE)
{
    return VERR_INTERNAL_ERROR_3;
}

DECLHIDDEN(int) rtAsn1PChoiceXTagVt_CheckSanity(PCRTASN1CORE, uint32_t, PRTERRINFO, const char *)
{
    return VERR_INTERNAL_ERROR_3;
}
