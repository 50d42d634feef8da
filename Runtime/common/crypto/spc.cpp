/*
 * The hand-written rules of the Authenticode records: the two records whose
 * value the preceding object identifier selects, the decoding of the
 * page-hash attributes inside a serialized object (and their pointer on a
 * copy), the page-hash record's derived pointer, the size rules of the class
 * identifier and the image flags, the look-up of a page-hash attribute and
 * the checks of an indirect-data content against its SignedData.
 */
#include <nelk/crypto/spc.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/uuid.h>

#include <string.h>

#include "common/asn1/asn1-internal.h"
#include "oidsel.h"

extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrSpcPeImageData_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrSpcSerializedPageHashes_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrSpcSerializedObjectAttributes_TypeOps;


/* ------------------------------------------------------------------------
 * The records selected by identifier
 * ------------------------------------------------------------------------ */

static const RTCROIDSELKIND g_aSpcAaovKinds[] =
{
    { RTCRSPCPEIMAGEDATA_OID, RTCRSPCAAOVTYPE_PE_IMAGE_DATA, &g_rtCrSpcPeImageData_TypeOps, "uValue.pPeImage",
      "RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE::uValue.pPeImage" },
    { NULL, RTCRSPCAAOVTYPE_UNKNOWN, &g_rtAsn1Core_TypeOps, "uValue.pCore",
      "RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE::uValue.pCore" },
};

static const RTCROIDSELDESC g_rtCrSpcAttributeTypeAndOptionalValue_Desc =
{
    RTCROIDSEL_VTABLE_INIT("RTCrSpcAttributeTypeAndOptionalValue", RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE),
    "RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE", "RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE::Type", "RTCRSPCAAOVTYPE_NOT_PRESENT",
    g_aSpcAaovKinds, RT_ELEMENTS(g_aSpcAaovKinds)
};

RTCROIDSEL_DEFINE_FUNCTIONS(RTCrSpcAttributeTypeAndOptionalValue, RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE,
                            g_rtCrSpcAttributeTypeAndOptionalValue_Desc)
RTCROIDSEL_DEFINE_TYPEOPS(RTCrSpcAttributeTypeAndOptionalValue, RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE,
                          g_rtCrSpcAttributeTypeAndOptionalValue_Desc, g_rtCrSpcAttributeTypeAndOptionalValue_TypeOps);


static const RTCROIDSELKIND g_aSpcSoaKinds[] =
{
    { RTCRSPC_PE_IMAGE_HASHES_V1_OID, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1,
      &g_rtCrSpcSerializedPageHashes_TypeOps, "u.pPageHashes", "RTCRSPCSERIALIZEDOBJECTATTRIBUTE::u.pPageHashes" },
    { RTCRSPC_PE_IMAGE_HASHES_V2_OID, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2,
      &g_rtCrSpcSerializedPageHashes_TypeOps, "u.pPageHashes", "RTCRSPCSERIALIZEDOBJECTATTRIBUTE::u.pPageHashes" },
    { NULL, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_UNKNOWN, &g_rtAsn1Core_TypeOps, "u.pCore",
      "RTCRSPCSERIALIZEDOBJECTATTRIBUTE::u.pCore" },
};

static const RTCROIDSELDESC g_rtCrSpcSerializedObjectAttribute_Desc =
{
    RTCROIDSEL_VTABLE_INIT("RTCrSpcSerializedObjectAttribute", RTCRSPCSERIALIZEDOBJECTATTRIBUTE),
    "RTCRSPCSERIALIZEDOBJECTATTRIBUTE", "RTCRSPCSERIALIZEDOBJECTATTRIBUTE::Type",
    "RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_NOT_PRESENT",
    g_aSpcSoaKinds, RT_ELEMENTS(g_aSpcSoaKinds)
};

RTCROIDSEL_DEFINE_FUNCTIONS(RTCrSpcSerializedObjectAttribute, RTCRSPCSERIALIZEDOBJECTATTRIBUTE,
                            g_rtCrSpcSerializedObjectAttribute_Desc)
RTCROIDSEL_DEFINE_TYPEOPS(RTCrSpcSerializedObjectAttribute, RTCRSPCSERIALIZEDOBJECTATTRIBUTE,
                          g_rtCrSpcSerializedObjectAttribute_Desc, g_rtCrSpcSerializedObjectAttribute_TypeOps);


/* ------------------------------------------------------------------------
 * Page hashes
 * ------------------------------------------------------------------------ */

RTDECL(int) RTCrSpcSerializedPageHashes_UpdateDerivedData(PRTCRSPCSERIALIZEDPAGEHASHES pThis) RT_NOEXCEPT
{
    pThis->pData = pThis->RawData.Asn1Core.uData.pu8;
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtCrSpcSerializedPageHashes_PostDecode(PRTCRSPCSERIALIZEDPAGEHASHES pThis, uint32_t, PRTERRINFO, const char *)
{
    return RTCrSpcSerializedPageHashes_UpdateDerivedData(pThis);
}

DECLHIDDEN(int) rtCrSpcSerializedPageHashes_PostClone(PRTCRSPCSERIALIZEDPAGEHASHES pThis, PCRTCRSPCSERIALIZEDPAGEHASHES,
                                                      PCRTASN1ALLOCATORVTABLE)
{
    return RTCrSpcSerializedPageHashes_UpdateDerivedData(pThis);
}


/* ------------------------------------------------------------------------
 * Serialized objects
 * ------------------------------------------------------------------------ */

/** True when the class identifier is the one of the page-hash attributes. */
static bool rtCrSpcSerializedObject_IsPageHashUuid(PCRTASN1OCTETSTRING pUuid)
{
    if (pUuid->Asn1Core.cb != sizeof(RTUUID))
        return false;
    /* The content bytes sit at any offset of the input: compare an aligned copy. */
    RTUUID Uuid;
    memcpy(&Uuid, pUuid->Asn1Core.uData.pv, sizeof(Uuid));
    return RTUuidCompareStr(&Uuid, RTCRSPCSERIALIZEDOBJECT_UUID_STR) == 0;
}

/** Decodes SerializedData and, under the page-hash class identifier, the attribute set inside it. */
DECLHIDDEN(int) rtCrSpcSerializedObject_DecodeData(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OCTETSTRING pData,
                                                   const char *pszErrorTag)
{
    int rc = RTAsn1OctetString_DecodeAsn1(pCursor, fFlags, pData, pszErrorTag);
    if (RT_FAILURE(rc))
        return rc;
    PRTCRSPCSERIALIZEDOBJECT pThis = RT_FROM_MEMBER(pData, RTCRSPCSERIALIZEDOBJECT, SerializedData);
    if (!rtCrSpcSerializedObject_IsPageHashUuid(&pThis->Uuid))
        return VINF_SUCCESS;

    pThis->enmType = RTCRSPCSERIALIZEDOBJECTTYPE_ATTRIBUTES;
    PRTCRSPCSERIALIZEDOBJECTATTRIBUTES pAttribs = NULL;
    RTAsn1CursorInitAllocation(pCursor, &pData->EncapsulatedAllocation);
    rc = RTAsn1MemAllocZ(&pData->EncapsulatedAllocation, (void **)&pAttribs, sizeof(*pAttribs));
    if (RT_FAILURE(rc))
        return rc;
    pData->pEncapsulated = &pAttribs->SetCore;
    pThis->u.pData       = pAttribs;

    RTASN1CURSOR SubCursor;
    rc = RTAsn1CursorInitSubFromCore(pCursor, &pData->Asn1Core, &SubCursor, "SerializedData");
    if (RT_SUCCESS(rc))
        rc = RTCrSpcSerializedObjectAttributes_DecodeAsn1(&SubCursor, 0, pAttribs, "SD");
    if (RT_SUCCESS(rc))
        rc = RTAsn1CursorCheckEnd(&SubCursor);
    return rc;
}

/** The copy's SerializedData holds a copy of the attribute set: point the derived kind and pointer at it. */
DECLHIDDEN(int) rtCrSpcSerializedObject_PostClone(PRTCRSPCSERIALIZEDOBJECT pThis, PCRTCRSPCSERIALIZEDOBJECT, PCRTASN1ALLOCATORVTABLE)
{
    pThis->enmType = RTCRSPCSERIALIZEDOBJECTTYPE_INVALID;
    pThis->u.pData = NULL;
    if (   pThis->SerializedData.pEncapsulated
        && pThis->SerializedData.pEncapsulated->pOps == g_rtCrSpcSerializedObjectAttributes_TypeOps.pVtable
        && rtCrSpcSerializedObject_IsPageHashUuid(&pThis->Uuid))
    {
        pThis->enmType = RTCRSPCSERIALIZEDOBJECTTYPE_ATTRIBUTES;
        pThis->u.pData = (PRTCRSPCSERIALIZEDOBJECTATTRIBUTES)pThis->SerializedData.pEncapsulated;
    }
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtCrSpcSerializedObject_Check(PCRTCRSPCSERIALIZEDOBJECT pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    if (pThis->Uuid.Asn1Core.cb != 16)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s::Uuid: Content size is out of range: %#x not in {%#x..%#x}",
                             pszErrorTag, pThis->Uuid.Asn1Core.cb, 16, 16);
    return VINF_SUCCESS;
}


/* ------------------------------------------------------------------------
 * PE image data
 * ------------------------------------------------------------------------ */

DECLHIDDEN(int) rtCrSpcPeImageData_Check(PCRTCRSPCPEIMAGEDATA pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    if (RTASN1CORE_IS_PRESENT(&pThis->Flags.Asn1Core) && pThis->Flags.cBits > 3)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s::Flags: Bit size is out of range: %#x not in {%#x..%#x}",
                             pszErrorTag, pThis->Flags.cBits, 0, 3);
    return VINF_SUCCESS;
}


/* ------------------------------------------------------------------------
 * Look-up
 * ------------------------------------------------------------------------ */

RTDECL(PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE)
RTCrSpcIndirectDataContent_GetPeImageObjAttrib(PCRTCRSPCINDIRECTDATACONTENT pThis,
                                               RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE enmType) RT_NOEXCEPT
{
    if (!rtAsn1IsPlausiblePtr(pThis))
        return NULL;
    if (pThis->Data.enmType != RTCRSPCAAOVTYPE_PE_IMAGE_DATA || !pThis->Data.uValue.pPeImage)
        return NULL;
    PCRTCRSPCLINK pLink = &pThis->Data.uValue.pPeImage->T0.File;
    if (pLink->enmChoice != RTCRSPCLINKCHOICE_MONIKER || !pLink->u.pMoniker)
        return NULL;
    PCRTCRSPCSERIALIZEDOBJECT pObj = pLink->u.pMoniker;
    if (!RTASN1CORE_IS_PRESENT(&pObj->SeqCore) || pObj->enmType != RTCRSPCSERIALIZEDOBJECTTYPE_ATTRIBUTES || !pObj->u.pData)
        return NULL;
    PCRTCRSPCSERIALIZEDOBJECTATTRIBUTES pAttribs = pObj->u.pData;
    for (uint32_t i = 0; i < pAttribs->cItems; i++)
        if (pAttribs->paItems[i].enmType == enmType)
            return &pAttribs->paItems[i];
    return NULL;
}


/* ------------------------------------------------------------------------
 * Checks against the SignedData
 * ------------------------------------------------------------------------ */

RTDECL(int) RTCrSpcIndirectDataContent_CheckSanityEx(PCRTCRSPCINDIRECTDATACONTENT pIndData, PCRTCRPKCS7SIGNEDDATA pSignedData,
                                                     uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (pSignedData->SignerInfos.cItems != 1)
        return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_NOT_EXACTLY_ONE_SIGNER_INFOS,
                             "SpcIndirectDataContent expects SignedData to have exactly one SignerInfos entries, found: %u",
                             pSignedData->SignerInfos.cItems);
    if (pSignedData->DigestAlgorithms.cItems != 1)
        return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_NOT_EXACTLY_ONE_DIGEST_ALGO,
                             "SpcIndirectDataContent expects SignedData to have exactly one DigestAlgorithms entries, found: %u",
                             pSignedData->DigestAlgorithms.cItems);

    PCRTCRX509ALGORITHMIDENTIFIER pAlgo       = &pIndData->DigestInfo.DigestAlgorithm;
    PCRTCRX509ALGORITHMIDENTIFIER pSignerAlgo = &pSignedData->SignerInfos.paItems[0].DigestAlgorithm;
    if (RTCrX509AlgorithmIdentifier_Compare(pAlgo, pSignerAlgo) != 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_SIGNED_IND_DATA_DIGEST_ALGO_MISMATCH,
                             "SpcIndirectDataContent DigestInfo and SignerInfos algorithms mismatch: %s vs %s",
                             pAlgo->Algorithm.szObjId, pSignerAlgo->Algorithm.szObjId);
    PCRTCRX509ALGORITHMIDENTIFIER pListAlgo = &pSignedData->DigestAlgorithms.paItems[0];
    if (RTCrX509AlgorithmIdentifier_Compare(pAlgo, pListAlgo) != 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_IND_DATA_DIGEST_ALGO_NOT_IN_DIGEST_ALGOS,
                             "SpcIndirectDataContent DigestInfo and SignedData.DigestAlgorithms[0] mismatch: %s vs %s",
                             pAlgo->Algorithm.szObjId, pListAlgo->Algorithm.szObjId);

    if (   (fFlags & RTCRSPCINDIRECTDATACONTENT_SANITY_F_ONLY_KNOWN_HASH)
        && RTCrX509AlgorithmIdentifier_QueryDigestType(pAlgo) == RTDIGESTTYPE_INVALID)
        return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_UNKNOWN_DIGEST_ALGO, "SpcIndirectDataContent DigestAlgortihm is not known: %s",
                             pAlgo->Algorithm.szObjId);

    uint32_t const cbDigest   = pIndData->DigestInfo.Digest.Asn1Core.cb;
    uint32_t const cbExpected = RTCrX509AlgorithmIdentifier_QueryDigestSize(pAlgo);
    if (   cbDigest != cbExpected
        && (cbExpected != UINT32_MAX || (fFlags & RTCRSPCINDIRECTDATACONTENT_SANITY_F_ONLY_KNOWN_HASH)))
        return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_IND_DATA_DIGEST_SIZE_MISMATCH,
                             "SpcIndirectDataContent Digest size mismatch with algorithm: %u, expected %u (%s)",
                             cbDigest, cbExpected, pAlgo->Algorithm.szObjId);

    if (fFlags & RTCRSPCINDIRECTDATACONTENT_SANITY_F_PE_IMAGE)
    {
        if (   pIndData->Data.enmType != RTCRSPCAAOVTYPE_PE_IMAGE_DATA
            || RTAsn1ObjId_CompareWithString(&pIndData->Data.Type, RTCRSPCPEIMAGEDATA_OID) != 0)
            return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_EXPECTED_PE_IMAGE_DATA,
                                 "SpcIndirectDataContent.Data.Type is %s, expected %s (SpcPeImageData) [enmType=%d]",
                                 pIndData->Data.Type.szObjId, RTCRSPCPEIMAGEDATA_OID, (int)pIndData->Data.enmType);
        if (!pIndData->Data.uValue.pPeImage)
            return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_PEIMAGE_DATA_NOT_PRESENT, "SpcIndirectDataContent.Data.uValue/PEImage is missing");
    }
    return VINF_SUCCESS;
}
