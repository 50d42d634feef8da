/*
 * The seven operations of the records whose value is chosen by a preceding
 * OBJECT IDENTIFIER (see oidsel.h): decode the identifier, pick the kind,
 * allocate and decode the value through the record's allocation record, and
 * the matching delete, enumerate, compare, initialise, clone and sanity check.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include <string.h>

#include "oidsel.h"

/** The kind record for @a uKind, or NULL. */
static const RTCROIDSELKIND *rtCrOidSelKindByValue(PCRTCROIDSELDESC pDesc, uint32_t uKind)
{
    // A linear search by selector. NULL means the descriptor lists no such kind, and the callers
    // treat that differently: delete skips the value's own destructor, compare reports equality,
    // and enumerate, clone and the sanity check fail.
    for (uint32_t i = 0; i < pDesc->cKinds; i++)
        if (pDesc->paKinds[i].uKind == uKind)
            return &pDesc->paKinds[i];
    return NULL;
}


/** The kind selected by the identifier (the catch-all kind when none matches). */
static const RTCROIDSELKIND *rtCrOidSelKindByObjId(PCRTCROIDSELDESC pDesc, PCRTASN1OBJID pType)
{
    // The first match wins. An entry without an identifier matches before any string comparison,
    // so entries placed behind it could not be selected.
    for (uint32_t i = 0; i < pDesc->cKinds; i++)
        if (!pDesc->paKinds[i].pszObjId || RTAsn1ObjId_CompareWithString(pType, pDesc->paKinds[i].pszObjId) == 0)
            return &pDesc->paKinds[i];
    return NULL;
}


// Decodes in two stages: the SEQUENCE header yields a cursor over its content, and the identifier
// is read from it first because it decides what type the rest is decoded as. On failure the record
// is left zeroed and owns nothing.
DECLHIDDEN(int) rtCrOidSel_DecodeAsn1(PCRTCROIDSELDESC pDesc, PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis,
                                      const char *pszErrorTag)
{
    RTCROIDSELHDR *pThis = (RTCROIDSELHDR *)pvThis;
    memset(pThis, 0, sizeof(*pThis));

    RTASN1CURSOR ThisCursor;
    int rc = RTAsn1CursorGetSequenceCursor(pCursor, fFlags, &pThis->SeqCore, &ThisCursor, pszErrorTag);
    if (RT_FAILURE(rc))
    {
        // No identifier or value has been decoded yet, so clearing is enough here; later failures
        // go through rtCrOidSel_Delete.
        memset(pThis, 0, sizeof(*pThis));
        return rc;
    }
    // The table slots cast pOps back to the descriptor, so it must point at the table inside pDesc
    // and not at a copy of it.
    pThis->SeqCore.pOps = &pDesc->Vtable;

    rc = RTAsn1ObjId_DecodeAsn1(&ThisCursor, 0, &pThis->Type, "Type");
    if (RT_SUCCESS(rc))
    {
        // The allocation record has to be set up before pvValue is allocated through it.
        RTAsn1CursorInitAllocation(&ThisCursor, &pThis->Allocation);
        pThis->enmType = 0;
        const RTCROIDSELKIND *pKind = rtCrOidSelKindByObjId(pDesc, &pThis->Type);
        if (pKind)
        {
            rc = RTAsn1MemAllocZ(&pThis->Allocation, &pThis->pvValue, pKind->pOps->pVtable->cbStruct);
            if (RT_SUCCESS(rc))
            {
                // Set before the decode: if that fails halfway, rtCrOidSel_Delete needs the
                // selector to find the kind whose pfnDelete releases the partial value.
                pThis->enmType = pKind->uKind;
                rc = pKind->pOps->pfnDecode(&ThisCursor, 0, pThis->pvValue, pKind->pszName);
                // Bytes left in the SEQUENCE after the value make the decode fail.
                if (RT_SUCCESS(rc))
                    rc = RTAsn1CursorCheckEnd(&ThisCursor);
            }
        }
        else
            rc = VERR_INTERNAL_ERROR_3;
    }
    if (RT_FAILURE(rc))
        rtCrOidSel_Delete(pDesc, pThis);
    return rc;
}


// Releases the identifier, then what the value owns, then the value's block, and clears the
// record. NULL and absent records are accepted, and the final clearing turns a repeated call into
// a no-op.
DECLHIDDEN(void) rtCrOidSel_Delete(PCRTCROIDSELDESC pDesc, void *pvThis)
{
    RTCROIDSELHDR *pThis = (RTCROIDSELHDR *)pvThis;
    if (!pThis)
        return;
    if (RTASN1CORE_IS_PRESENT(&pThis->SeqCore))
    {
        RTAsn1ObjId_Delete(&pThis->Type);
        if (pThis->pvValue)
        {
            const RTCROIDSELKIND *pKind = rtCrOidSelKindByValue(pDesc, pThis->enmType);
            if (pKind)
                pKind->pOps->pfnDelete(pThis->pvValue);
            RTAsn1MemFree(&pThis->Allocation, pThis->pvValue);
            pThis->pvValue = NULL;
        }
    }
    memset(pThis, 0, sizeof(*pThis));
}


// Reports the identifier and then the value, each one level below uDepth. The record itself is not
// passed to the callback.
DECLHIDDEN(int) rtCrOidSel_Enum(PCRTCROIDSELDESC pDesc, void *pvThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth,
                                void *pvUser)
{
    RTCROIDSELHDR *pThis = (RTCROIDSELHDR *)pvThis;
    if (!pThis || !RTASN1CORE_IS_PRESENT(&pThis->SeqCore))
        return VINF_SUCCESS;
    int rc = VINF_SUCCESS;
    if (RTASN1CORE_IS_PRESENT(&pThis->Type.Asn1Core))
    {
        rc = pfnCallback(&pThis->Type.Asn1Core, "Type", uDepth + 1, pvUser);
        // A status other than VINF_SUCCESS ends the walk, informational ones included, and is
        // handed to the caller unchanged.
        if (rc != VINF_SUCCESS)
            return rc;
    }
    // A record fresh from rtCrOidSel_Init has no value to visit. This is tested before the kind
    // look-up, where an unlisted selector is an internal error.
    if (pThis->enmType == RTCROIDSEL_KIND_NOT_PRESENT)
        return VINF_SUCCESS;
    const RTCROIDSELKIND *pKind = rtCrOidSelKindByValue(pDesc, pThis->enmType);
    if (!pKind)
        return VERR_INTERNAL_ERROR_3;
    if (pThis->pvValue)
        rc = pfnCallback((PRTASN1CORE)pThis->pvValue, pKind->pszName, uDepth + 1, pvUser);
    return rc;
}


// Orders by presence, identifier, selector and finally value. An absent record sorts before a
// present one, and two absent records are equal.
DECLHIDDEN(int) rtCrOidSel_Compare(PCRTCROIDSELDESC pDesc, const void *pvLeft, const void *pvRight)
{
    RTCROIDSELHDR const *pLeft  = (RTCROIDSELHDR const *)pvLeft;
    RTCROIDSELHDR const *pRight = (RTCROIDSELHDR const *)pvRight;
    bool const fLeft  = pLeft  && RTASN1CORE_IS_PRESENT(&pLeft->SeqCore);
    bool const fRight = pRight && RTASN1CORE_IS_PRESENT(&pRight->SeqCore);
    if (!fLeft || !fRight)
        return fLeft == fRight ? 0 : fLeft ? 1 : -1;

    int iDiff = RTAsn1ObjId_Compare(&pLeft->Type, &pRight->Type);
    if (iDiff)
        return iDiff;
    if (pLeft->enmType != pRight->enmType)
        return pLeft->enmType < pRight->enmType ? -1 : 1;
    const RTCROIDSELKIND *pKind = rtCrOidSelKindByValue(pDesc, pLeft->enmType);
    // The selectors are equal here, so one kind serves both sides. Without a kind or without
    // values there is nothing further to tell the records apart.
    if (!pKind || (!pLeft->pvValue && !pRight->pvValue))
        return 0;
    if (!pLeft->pvValue || !pRight->pvValue)
        return pLeft->pvValue ? 1 : -1;
    return pKind->pOps->pfnCompare(pLeft->pvValue, pRight->pvValue);
}


// Sets up a record without a value: enmType is the not-present kind and pvValue stays NULL.
// rtCrOidSel_CheckSanity rejects it until both are filled in.
DECLHIDDEN(int) rtCrOidSel_Init(PCRTCROIDSELDESC pDesc, void *pvThis, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    RTCROIDSELHDR *pThis = (RTCROIDSELHDR *)pvThis;
    memset(pThis, 0, sizeof(*pThis));
    RTAsn1SequenceCore_Init(&pThis->SeqCore, &pDesc->Vtable);
    int rc = RTAsn1ObjId_Init(&pThis->Type, pAllocator);
    if (RT_FAILURE(rc))
    {
        rtCrOidSel_Delete(pDesc, pThis);
        return rc;
    }
    RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator);
    pThis->enmType = RTCROIDSEL_KIND_NOT_PRESENT;
    return VINF_SUCCESS;
}


// Makes a deep copy using pAllocator. pvThis is cleared before pvSrc is read, so the two must be
// different records, and earlier content of pvThis is not released. An absent source gives a
// cleared record and success.
DECLHIDDEN(int) rtCrOidSel_Clone(PCRTCROIDSELDESC pDesc, void *pvThis, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    RTCROIDSELHDR       *pThis = (RTCROIDSELHDR *)pvThis;
    RTCROIDSELHDR const *pSrc  = (RTCROIDSELHDR const *)pvSrc;
    memset(pThis, 0, sizeof(*pThis));
    if (!pSrc || !RTASN1CORE_IS_PRESENT(&pSrc->SeqCore))
        return VINF_SUCCESS;

    int rc = RTAsn1SequenceCore_Clone(&pThis->SeqCore, &pDesc->Vtable, &pSrc->SeqCore);
    if (RT_FAILURE(rc))
    {
        memset(pThis, 0, sizeof(*pThis));
        return rc;
    }
    rc = RTAsn1ObjId_Clone(&pThis->Type, &pSrc->Type, pAllocator);
    if (RT_SUCCESS(rc))
    {
        RTAsn1MemInitAllocation(&pThis->Allocation, pAllocator);
        // Copied before the value is cloned, so that the delete at the end can find the kind of a
        // partly cloned value.
        pThis->enmType = pSrc->enmType;
        if (pSrc->enmType != RTCROIDSEL_KIND_NOT_PRESENT)
        {
            const RTCROIDSELKIND *pKind = rtCrOidSelKindByValue(pDesc, pSrc->enmType);
            if (!pKind)
                rc = VERR_INTERNAL_ERROR_3;
            else if (pSrc->pvValue)
            {
                rc = RTAsn1MemAllocZ(&pThis->Allocation, &pThis->pvValue, pKind->pOps->pVtable->cbStruct);
                if (RT_SUCCESS(rc))
                    rc = pKind->pOps->pfnClone(pThis->pvValue, pSrc->pvValue, pAllocator);
            }
        }
    }
    if (RT_FAILURE(rc))
        rtCrOidSel_Delete(pDesc, pThis);
    return rc;
}


DECLHIDDEN(int) rtCrOidSel_CheckSanity(PCRTCROIDSELDESC pDesc, const void *pvThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                                       const char *pszErrorTag)
{
    RTCROIDSELHDR const *pThis = (RTCROIDSELHDR const *)pvThis;
    if (!pThis || !RTASN1CORE_IS_PRESENT(&pThis->SeqCore))
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Missing (%s).", pszErrorTag, pDesc->pszUpperName);
    // The members get only the upper 16 bits: 0x00030001 is passed on as 0x00030000.
    uint32_t const fDown = fFlags & UINT32_C(0xffff0000);
    if (!RTASN1CORE_IS_PRESENT(&pThis->Type.Asn1Core))
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Missing member %s (%s).", pszErrorTag, "Type",
                             pDesc->pszUpperName);
    int rc = RTAsn1ObjId_CheckSanity(&pThis->Type, fDown, pErrInfo, pDesc->pszTypeCheckTag);
    if (RT_FAILURE(rc))
        return rc;
    if (pThis->enmType == RTCROIDSEL_KIND_NOT_PRESENT)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Invalid enmType value: %s", pszErrorTag,
                             pDesc->pszNotPresentName);
    const RTCROIDSELKIND *pKind = rtCrOidSelKindByValue(pDesc, pThis->enmType);
    if (!pKind)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Invalid enmType value: %d", pszErrorTag, (int)pThis->enmType);
    if (!pThis->pvValue)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Missing member %s (%s).", pszErrorTag, pKind->pszName,
                             pDesc->pszUpperName);
    return pKind->pOps->pfnCheckSanity(pThis->pvValue, fDown, pErrInfo, pKind->pszCheckTag);
}


/* ------------------------------------------------------------------------
 * Table slots
 * ------------------------------------------------------------------------ */

static PCRTCROIDSELDESC rtCrOidSelDescOf(PCRTASN1CORE pCore)
{
    // Valid because Vtable is the first member of RTCROIDSELDESC and decode, init and clone all
    // give its address to the core.
    return (PCRTCROIDSELDESC)pCore->pOps;
}

DECLHIDDEN(void) rtCrOidSelVt_Dtor(PRTASN1CORE pThisCore)
{
    rtCrOidSel_Delete(rtCrOidSelDescOf(pThisCore), pThisCore);
}

DECLHIDDEN(int) rtCrOidSelVt_Enum(PRTASN1CORE pThisCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    return rtCrOidSel_Enum(rtCrOidSelDescOf(pThisCore), pThisCore, pfnCallback, uDepth, pvUser);
}

DECLHIDDEN(int) rtCrOidSelVt_Clone(PRTASN1CORE pThisCore, PCRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    // The descriptor is taken from the source, since the destination need not be initialised yet
    // and its pOps cannot be relied on.
    return rtCrOidSel_Clone(rtCrOidSelDescOf(pSrcCore), pThisCore, pSrcCore, pAllocator);
}

DECLHIDDEN(int) rtCrOidSelVt_Compare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore)
{
    // The left record's descriptor serves both sides, so both must be of the same type.
    return rtCrOidSel_Compare(rtCrOidSelDescOf(pLeftCore), pLeftCore, pRightCore);
}

DECLHIDDEN(int) rtCrOidSelVt_CheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    return rtCrOidSel_CheckSanity(rtCrOidSelDescOf(pThisCore), pThisCore, fFlags, pErrInfo, pszErrorTag);
}
