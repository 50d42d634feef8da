/*
 * The hand-written rules of the PKCS #7 records: the attribute whose values
 * record the attribute type selects, the content of a content information
 * decoded by its content type (also inside a CMS-style OCTET STRING) and its
 * pointers on a copy, the accessors of signing times, Microsoft time-stamps
 * and shipped certificates, and the signed-data sanity rules.
 */
#include <nelk/crypto/pkcs7.h>
#include <nelk/crypto/digest.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include <nelk/mem.h>

#include <string.h>

#include <algorithm>

#include "common/asn1/asn1-internal.h"
#include "oidsel.h"

// Supplies the PKCS #7 rules that need more than a plain member-by-member decode. During decoding,
// the attribute type selects the value record through one table and the content type selects the
// content decoder through another; both leave typed pointers in unions that later code must test
// for NULL. The accessors and sanity rules then read those unions and return pointers into the
// decoded record, so a result lives no longer than the record. The signed-data check first tests
// the lists as a whole, then each signer, looking up digest algorithms either by linear search or
// through a temporary sorted key index.
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1SetOfCores_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1SetOfObjIds_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1SetOfOctetStrings_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtAsn1SetOfTimes_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrPkcs7SignerInfos_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrPkcs7SetOfContentInfos_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrPkcs7SignedData_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrSpcIndirectDataContent_TypeOps;
extern DECLHIDDEN(const RTASN1TYPEOPS) g_rtCrTspTstInfo_TypeOps;


/* ------------------------------------------------------------------------
 * Attributes
 * ------------------------------------------------------------------------ */

/* Searched in this order; any other attribute type keeps its values as bare cores. */
static const RTCROIDSELKIND g_aPkcs7AttributeKinds[] =
{
    { RTCR_PKCS9_ID_MESSAGE_DIGEST_OID, RTCRPKCS7ATTRIBUTETYPE_OCTET_STRINGS, &g_rtAsn1SetOfOctetStrings_TypeOps,
      "uValues.pOctetStrings", "RTCRPKCS7ATTRIBUTE::uValues.pOctetStrings" },
    { RTCR_PKCS9_ID_CONTENT_TYPE_OID, RTCRPKCS7ATTRIBUTETYPE_OBJ_IDS, &g_rtAsn1SetOfObjIds_TypeOps,
      "uValues.pObjIds", "RTCRPKCS7ATTRIBUTE::uValues.pObjIds" },
    { RTCR_PKCS9_ID_COUNTER_SIGNATURE_OID, RTCRPKCS7ATTRIBUTETYPE_COUNTER_SIGNATURES, &g_rtCrPkcs7SignerInfos_TypeOps,
      "uValues.pCounterSignatures", "RTCRPKCS7ATTRIBUTE::uValues.pCounterSignatures" },
    { RTCR_PKCS9_ID_SIGNING_TIME_OID, RTCRPKCS7ATTRIBUTETYPE_SIGNING_TIME, &g_rtAsn1SetOfTimes_TypeOps,
      "uValues.pSigningTime", "RTCRPKCS7ATTRIBUTE::uValues.pSigningTime" },
    { RTCR_PKCS9_ID_MS_TIMESTAMP, RTCRPKCS7ATTRIBUTETYPE_CONTENT_INFOS, &g_rtCrPkcs7SetOfContentInfos_TypeOps,
      "uValues.pContentInfos", "RTCRPKCS7ATTRIBUTE::uValues.pContentInfos" },
    { NULL, RTCRPKCS7ATTRIBUTETYPE_CORES, &g_rtAsn1SetOfCores_TypeOps,
      "uValues.pCores", "RTCRPKCS7ATTRIBUTE::uValues.pCores" },
};

// Ties the attribute kinds to the record type for the generated functions below. The table's last
// entry has a NULL identifier and acts as the fallback, so a new attribute type must be added
// above it.
static const RTCROIDSELDESC g_rtCrPkcs7Attribute_Desc =
{
    RTCROIDSEL_VTABLE_INIT("RTCrPkcs7Attribute", RTCRPKCS7ATTRIBUTE),
    "RTCRPKCS7ATTRIBUTE", "RTCRPKCS7ATTRIBUTE::Type", "RTCRPKCS7ATTRIBUTETYPE_NOT_PRESENT",
    g_aPkcs7AttributeKinds, RT_ELEMENTS(g_aPkcs7AttributeKinds)
};

// Both macros take the same descriptor, so the attribute functions and the type operations table
// work from one list of kinds.
RTCROIDSEL_DEFINE_FUNCTIONS(RTCrPkcs7Attribute, RTCRPKCS7ATTRIBUTE, g_rtCrPkcs7Attribute_Desc)
RTCROIDSEL_DEFINE_TYPEOPS(RTCrPkcs7Attribute, RTCRPKCS7ATTRIBUTE, g_rtCrPkcs7Attribute_Desc, g_rtCrPkcs7Attribute_TypeOps);


/* ------------------------------------------------------------------------
 * Content information
 * ------------------------------------------------------------------------ */

/** A content type this library decodes. */
typedef struct RTCRPKCS7CONTENTKIND
{
    // Compared as text with the decoded content type.
    const char         *pszObjId;
    // Gives the size to allocate as well as the decode and delete functions, so the decoding code
    // needs no case per type.
    PCRTASN1TYPEOPS     pOps;
    // Handed to the content decoder as its error tag.
    const char         *pszName;
} RTCRPKCS7CONTENTKIND;

// Adding an entry does more than enable decoding: rtCrPkcs7ContentInfo_IsContentPresent then
// reports content for that type even without the [0], which makes the content mandatory.
static const RTCRPKCS7CONTENTKIND g_aPkcs7ContentKinds[] =
{
    { RTCRPKCS7SIGNEDDATA_OID,        &g_rtCrPkcs7SignedData_TypeOps,         "SignedData" },
    { RTCRSPCINDIRECTDATACONTENT_OID, &g_rtCrSpcIndirectDataContent_TypeOps,  "IndirectDataContent" },
    { RTCRTSPTSTINFO_OID,             &g_rtCrTspTstInfo_TypeOps,              "TstInfo" },
};

// Looks the content type up by linear search. NULL means the type has no decoder here, which
// callers treat as opaque content and not as an error.
static const RTCRPKCS7CONTENTKIND *rtCrPkcs7ContentKind(PCRTASN1OBJID pContentType)
{
    for (size_t i = 0; i < RT_ELEMENTS(g_aPkcs7ContentKinds); i++)
        if (RTAsn1ObjId_CompareWithString(pContentType, g_aPkcs7ContentKinds[i].pszObjId) == 0)
            return &g_aPkcs7ContentKinds[i];
    return NULL;
}

/**
 * The content is decoded when the [0] is there, and also when it is missing
 * but the content type is one that is decoded: the content decoder then meets
 * an empty cursor and fails.
 */
DECLHIDDEN(bool) rtCrPkcs7ContentInfo_IsContentPresent(PCRTCRPKCS7CONTENTINFO pThis, PRTASN1CURSOR pCursor)
{
    // The ContentType member must already be decoded at this point, because the second test reads
    // it.
    return RTAsn1CursorIsNextEx(pCursor, 0, ASN1_TAGCLASS_CONTEXT | ASN1_TAGFLAG_CONSTRUCTED)
        || rtCrPkcs7ContentKind(&pThis->ContentType) != NULL;
}

/** Decodes the [0] content and, for a known content type, the content record it carries. */
DECLHIDDEN(int) rtCrPkcs7ContentInfo_DecodeContent(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OCTETSTRING pContent,
                                                   const char *pszErrorTag)
{
    // Only the content string is passed in, so the enclosing record is recovered from the member's
    // address. The function must therefore only be called with the Content member of a content
    // information record.
    PRTCRPKCS7CONTENTINFO pThis = RT_FROM_MEMBER(pContent, RTCRPKCS7CONTENTINFO, Content);
    int rc;
    if (RTAsn1CursorIsNextEx(pCursor, 0, ASN1_TAGCLASS_CONTEXT | ASN1_TAGFLAG_CONSTRUCTED))
    {
        // The caller's flags apply to this outer string only; the inner string and the content
        // record are decoded with flags of 0.
        rc = RTAsn1OctetString_DecodeAsn1(pCursor, fFlags, pContent, pszErrorTag);
        if (RT_FAILURE(rc))
            return rc;
    }
    else
        RTAsn1CursorInitAllocation(pCursor, &pContent->EncapsulatedAllocation);

    // Both pointers are cleared before the type lookup, so an unknown content type returns success
    // with the raw string kept and no decoded record.
    pThis->u.pCore     = NULL;
    pThis->pCmsContent = NULL;
    const RTCRPKCS7CONTENTKIND *pKind = rtCrPkcs7ContentKind(&pThis->ContentType);
    if (!pKind)
        return VINF_SUCCESS;

    /* Without the [0] the cursor is empty (and the content decoder fails on it). */
    RTASN1CURSOR ContentCursor;
    rc = RTASN1CORE_IS_PRESENT(&pContent->Asn1Core)
       ? RTAsn1CursorInitSubFromCore(pCursor, &pContent->Asn1Core, &ContentCursor, "Content")
       : RTAsn1CursorInitSub(pCursor, 0, &ContentCursor, "Content");
    if (RT_FAILURE(rc))
        return rc;

    /* CMS wraps the content in an OCTET STRING; the content then belongs to that inner string. */
    PRTASN1OCTETSTRING pOwner = pContent;
    // The three content records are ASN.1 sequences, so a leading OCTET STRING tag cannot be the
    // start of the content itself and marks the CMS wrapping.
    if (RTAsn1CursorIsNextEx(&ContentCursor, ASN1_TAG_OCTET_STRING, ASN1_TAGCLASS_UNIVERSAL))
    {
        PRTASN1OCTETSTRING pCms = NULL;
        rc = RTAsn1MemAllocZ(&pContent->EncapsulatedAllocation, (void **)&pCms, sizeof(*pCms));
        if (RT_FAILURE(rc))
            return rc;
        // The inner string is linked to its owner before it is decoded. The error returns below
        // free nothing themselves and leave it reachable through pContent.
        pContent->pEncapsulated = &pCms->Asn1Core;
        pThis->pCmsContent      = pCms;
        rc = RTAsn1OctetString_DecodeAsn1(&ContentCursor, 0, pCms, "CmsContent");
        // The end check has to come before the cursor is set to the inner string's bytes.
        // Afterwards the outer position is gone, and extra data following the inner string would
        // go unnoticed.
        if (RT_SUCCESS(rc))
            rc = RTAsn1CursorCheckEnd(&ContentCursor);
        if (RT_SUCCESS(rc))
            rc = RTAsn1CursorInitSubFromCore(&ContentCursor, &pCms->Asn1Core, &ContentCursor, "CmsContent");
        if (RT_FAILURE(rc))
            return rc;
        pOwner = pCms;
    }

    void *pvContent = NULL;
    rc = RTAsn1MemAllocZ(&pOwner->EncapsulatedAllocation, &pvContent, pKind->pOps->pVtable->cbStruct);
    if (RT_FAILURE(rc))
        return rc;
    // The same record is reachable twice: pEncapsulated is the owner's link and u.pCore the typed
    // view. rtCrPkcs7ContentInfo_PostClone rebuilds the second from the first, so the two must
    // stay equal.
    pOwner->pEncapsulated = (PRTASN1CORE)pvContent;
    pThis->u.pCore        = (PRTASN1CORE)pvContent;
    rc = pKind->pOps->pfnDecode(&ContentCursor, 0, pvContent, pKind->pszName);
    // Bytes left over after a well-formed content record make the whole decode fail.
    if (RT_SUCCESS(rc))
        rc = RTAsn1CursorCheckEnd(&ContentCursor);
    if (RT_FAILURE(rc))
    {
        // Deleting releases what the record's members hold, and the free then releases the record
        // itself through the allocation it came from. Both pointers are reset so that a later
        // delete of the content information cannot reach the freed memory. For CMS content the
        // inner string stays linked to the outer one.
        pKind->pOps->pfnDelete(pvContent);
        RTAsn1MemFree(&pOwner->EncapsulatedAllocation, pvContent);
        pOwner->pEncapsulated = NULL;
        pThis->u.pCore        = NULL;
    }
    return rc;
}

/** The copy's strings hold copies of the content: point pCmsContent and u at them as decoding does. */
DECLHIDDEN(int) rtCrPkcs7ContentInfo_PostClone(PRTCRPKCS7CONTENTINFO pThis, PCRTCRPKCS7CONTENTINFO pSrc, PCRTASN1ALLOCATORVTABLE)
{
    // The source decides the layout. With CMS wrapping the chain is Content, inner string, record,
    // so u lies two links down; without it u lies one link down. Copying the source's pointers
    // instead would leave the copy pointing into a record it does not own.
    if (pSrc->pCmsContent)
    {
        pThis->pCmsContent = (PRTASN1OCTETSTRING)pThis->Content.pEncapsulated;
        pThis->u.pCore     = pThis->pCmsContent ? pThis->pCmsContent->pEncapsulated : NULL;
    }
    else
    {
        pThis->pCmsContent = NULL;
        pThis->u.pCore     = pThis->Content.pEncapsulated;
    }
    return VINF_SUCCESS;
}

// Tests the content type alone. A true result does not mean that u.pSignedData is set, so callers
// check the pointer as well.
RTDECL(bool) RTCrPkcs7ContentInfo_IsSignedData(PCRTCRPKCS7CONTENTINFO pThis) RT_NOEXCEPT
{
    return RTAsn1ObjId_CompareWithString(&pThis->ContentType, RTCRPKCS7SIGNEDDATA_OID) == 0;
}


/* ------------------------------------------------------------------------
 * Accessors
 * ------------------------------------------------------------------------ */

/** The first value of the first signing-time attribute with a value in @a pAttribs, or NULL. */
static PCRTASN1TIME rtCrPkcs7FirstSigningTime(PCRTCRPKCS7ATTRIBUTES pAttribs)
{
    if (!RTASN1CORE_IS_PRESENT(&pAttribs->SetCore))
        return NULL;
    for (uint32_t i = 0; i < pAttribs->cItems; i++)
    {
        PCRTCRPKCS7ATTRIBUTE pAttr = &pAttribs->paItems[i];
        // The type test comes first because uValues is a union, and pSigningTime is only the valid
        // member for this kind. An attribute with an empty value set is skipped and the search
        // goes on to the next one.
        if (   pAttr->enmType == RTCRPKCS7ATTRIBUTETYPE_SIGNING_TIME
            && pAttr->uValues.pSigningTime
            && pAttr->uValues.pSigningTime->cItems > 0)
            return &pAttr->uValues.pSigningTime->paItems[0];
    }
    return NULL;
}

// With an iterator, repeated calls walk through all signing times. If the signer has a time, and
// of its counter-signers A, B and C only B has none, the calls return the times of the signer, A
// and C, then NULL. The final NULL also clears the iterator, so one more call starts over. The
// iterator must start as NULL; without one, each call returns the first time found.
RTDECL(PCRTASN1TIME) RTCrPkcs7SignerInfo_GetSigningTime(PCRTCRPKCS7SIGNERINFO pThis,
                                                        PCRTCRPKCS7SIGNERINFO *ppSignerInfo) RT_NOEXCEPT
{
    /* The signer's own signing time, unless the iterator is already past it. */
    if (!ppSignerInfo || !*ppSignerInfo)
    {
        PCRTASN1TIME pTime = rtCrPkcs7FirstSigningTime(&pThis->AuthenticatedAttributes);
        if (pTime)
        {
            if (ppSignerInfo)
                *ppSignerInfo = pThis;
            return pTime;
        }
    }
    else if (*ppSignerInfo == pThis)
        *ppSignerInfo = NULL;

    /* Then each counter-signer's, continuing after the one the iterator holds. */
    PCRTCRPKCS7ATTRIBUTES pUnauth = &pThis->UnauthenticatedAttributes;
    if (RTASN1CORE_IS_PRESENT(&pUnauth->SetCore))
        for (uint32_t i = 0; i < pUnauth->cItems; i++)
        {
            PCRTCRPKCS7ATTRIBUTE pAttr = &pUnauth->paItems[i];
            if (pAttr->enmType != RTCRPKCS7ATTRIBUTETYPE_COUNTER_SIGNATURES || !pAttr->uValues.pCounterSignatures)
                continue;
            PCRTCRPKCS7SIGNERINFOS pSigners = pAttr->uValues.pCounterSignatures;
            uint32_t iSigner = 0;
            // A set iterator means the last result has not been passed yet. Attributes that do not
            // contain it are skipped whole. Once it is found, clearing it lets the later
            // attributes be searched from their first signer, and the increment keeps the same
            // counter-signer from being returned again. A pointer found nowhere ends in NULL.
            if (ppSignerInfo && *ppSignerInfo)
            {
                while (iSigner < pSigners->cItems && &pSigners->paItems[iSigner] != *ppSignerInfo)
                    iSigner++;
                if (iSigner >= pSigners->cItems)
                    continue;
                *ppSignerInfo = NULL;
                iSigner++;
            }
            for (; iSigner < pSigners->cItems; iSigner++)
            {
                PCRTASN1TIME pTime = rtCrPkcs7FirstSigningTime(&pSigners->paItems[iSigner].AuthenticatedAttributes);
                if (pTime)
                {
                    if (ppSignerInfo)
                        *ppSignerInfo = &pSigners->paItems[iSigner];
                    return pTime;
                }
            }
        }

    if (ppSignerInfo)
        *ppSignerInfo = NULL;
    return NULL;
}

// Finds a time-stamp nested two levels deep: an unauthenticated attribute holds signed data, whose
// own content information holds the time-stamp record. The first complete match wins and there is
// no iteration. The optional output receives the outer content information, the one holding the
// signed data, or NULL when nothing is found.
RTDECL(PCRTASN1TIME) RTCrPkcs7SignerInfo_GetMsTimestamp(PCRTCRPKCS7SIGNERINFO pThis,
                                                        PCRTCRPKCS7CONTENTINFO *ppContentInfo) RT_NOEXCEPT
{
    PCRTCRPKCS7ATTRIBUTES pUnauth = &pThis->UnauthenticatedAttributes;
    if (RTASN1CORE_IS_PRESENT(&pUnauth->SetCore))
        for (uint32_t i = 0; i < pUnauth->cItems; i++)
        {
            PCRTCRPKCS7ATTRIBUTE pAttr = &pUnauth->paItems[i];
            if (pAttr->enmType != RTCRPKCS7ATTRIBUTETYPE_CONTENT_INFOS || !pAttr->uValues.pContentInfos)
                continue;
            PCRTCRPKCS7SETOFCONTENTINFOS pInfos = pAttr->uValues.pContentInfos;
            for (uint32_t j = 0; j < pInfos->cItems; j++)
            {
                PCRTCRPKCS7CONTENTINFO pInfo = &pInfos->paItems[j];
                // Matching content types do not prove that a record was decoded, so the pointer is
                // tested at both levels before it is followed; an incomplete entry is passed over.
                if (!RTCrPkcs7ContentInfo_IsSignedData(pInfo) || !pInfo->u.pSignedData)
                    continue;
                PCRTCRPKCS7CONTENTINFO pInner = &pInfo->u.pSignedData->ContentInfo;
                if (   RTAsn1ObjId_CompareWithString(&pInner->ContentType, RTCRTSPTSTINFO_OID) != 0
                    || !pInner->u.pTstInfo)
                    continue;
                if (ppContentInfo)
                    *ppContentInfo = pInfo;
                return &pInner->u.pTstInfo->GenTime;
            }
        }
    if (ppContentInfo)
        *ppContentInfo = NULL;
    return NULL;
}

// Returns the first match as a pointer into the set, so the caller must not free it. Entries of
// other certificate kinds are skipped before the union is read, and an empty set gives NULL.
RTDECL(PCRTCRX509CERTIFICATE) RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(PCRTCRPKCS7SETOFCERTS pCertificates,
                                                                                  PCRTCRX509NAME pIssuer,
                                                                                  PCRTASN1INTEGER pSerialNumber) RT_NOEXCEPT
{
    for (uint32_t i = 0; i < pCertificates->cItems; i++)
    {
        PCRTCRPKCS7CERT pCert = &pCertificates->paItems[i];
        if (   pCert->enmChoice == RTCRPKCS7CERTCHOICE_X509_CERT
            && pCert->u.pX509Cert
            && RTCrX509Certificate_MatchIssuerAndSerialNumber(pCert->u.pX509Cert, pIssuer, pSerialNumber))
            return pCert->u.pX509Cert;
    }
    return NULL;
}


/* ------------------------------------------------------------------------
 * Signed-data sanity rules
 * ------------------------------------------------------------------------ */

/** The content-type and message-digest attributes of one signer: each exactly once with one value. */
static int rtCrPkcs7SignerInfo_CheckAuthAttribs(PCRTCRPKCS7SIGNERINFO pSigner, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    PCRTCRPKCS7ATTRIBUTES pAttribs = &pSigner->AuthenticatedAttributes;
    // Authenticated attributes are optional, and a signer without them passes. Once the set is
    // there, both attributes become mandatory, even if the set is empty.
    if (!RTASN1CORE_IS_PRESENT(&pAttribs->SetCore))
        return VINF_SUCCESS;
    bool fSeenContentType   = false;
    bool fSeenMessageDigest = false;
    for (uint32_t i = 0; i < pAttribs->cItems; i++)
    {
        PCRTCRPKCS7ATTRIBUTE pAttr = &pAttribs->paItems[i];
        if (RTAsn1ObjId_CompareWithString(&pAttr->Type, RTCR_PKCS9_ID_CONTENT_TYPE_OID) == 0)
        {
            if (fSeenContentType)
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_MISSING_CONTENT_TYPE_ATTRIB,
                                     "%s: Multiple authenticated content-type attributes.", pszErrorTag);
            fSeenContentType = true;
            // The type identifier has already matched, so decoding should have chosen this value
            // kind. A mismatch means an inconsistent record, not bad input, and gets an internal
            // error with no message. The test also guards the union access below.
            if (pAttr->enmType != RTCRPKCS7ATTRIBUTETYPE_OBJ_IDS || !pAttr->uValues.pObjIds)
                return VERR_INTERNAL_ERROR_3;
            if (pAttr->uValues.pObjIds->cItems != 1)
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_BAD_CONTENT_TYPE_ATTRIB,
                                     "%s: Expected exactly one value for content-type attrib, found: %u",
                                     pszErrorTag, pAttr->uValues.pObjIds->cItems);
        }
        else if (RTAsn1ObjId_CompareWithString(&pAttr->Type, RTCR_PKCS9_ID_MESSAGE_DIGEST_OID) == 0)
        {
            if (fSeenMessageDigest)
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_MISSING_MESSAGE_DIGEST_ATTRIB,
                                     "%s: Multiple authenticated message-digest attributes.", pszErrorTag);
            fSeenMessageDigest = true;
            if (pAttr->enmType != RTCRPKCS7ATTRIBUTETYPE_OCTET_STRINGS || !pAttr->uValues.pOctetStrings)
                return VERR_INTERNAL_ERROR_3;
            if (pAttr->uValues.pOctetStrings->cItems != 1)
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_BAD_MESSAGE_DIGEST_ATTRIB,
                                     "%s: Expected exactly one value for message-digest attrib, found: %u",
                                     pszErrorTag, pAttr->uValues.pOctetStrings->cItems);
        }
    }
    if (!fSeenContentType)
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_MISSING_CONTENT_TYPE_ATTRIB,
                             "%s: Missing authenticated content-type attribute.", pszErrorTag);
    if (!fSeenMessageDigest)
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_MISSING_MESSAGE_DIGEST_ATTRIB,
                             "%s: Missing authenticated message-digest attribute.", pszErrorTag);
    return VINF_SUCCESS;
}

/** 64-bit FNV-1a accumulation. */
static uint64_t rtCrPkcs7KeyAdd(uint64_t uKey, void const *pv, size_t cb)
{
    uint8_t const *pb = (uint8_t const *)pv;
    for (size_t i = 0; i < cb; i++)
        uKey = (uKey ^ pb[i]) * UINT64_C(0x100000001b3);
    return uKey;
}

// Adds the component count and then the numeric components. For 1.2.840.113549.2.5 that is a count
// of 6 followed by 24 bytes. An absent identifier adds a single marker byte instead.
static uint64_t rtCrPkcs7KeyAddObjId(uint64_t uKey, PCRTASN1OBJID pObjId)
{
    if (!RTASN1CORE_IS_PRESENT(&pObjId->Asn1Core))
        return rtCrPkcs7KeyAdd(uKey, "-", 1);
    uKey = rtCrPkcs7KeyAdd(uKey, &pObjId->cComponents, sizeof(pObjId->cComponents));
    return rtCrPkcs7KeyAdd(uKey, pObjId->pauComponents, pObjId->cComponents * sizeof(uint32_t));
}

/** A key that algorithm identifiers comparing equal (RTCrX509AlgorithmIdentifier_Compare)
 *  share: the identifier, and of the parameters their kind and what the comparison of
 *  that kind must find equal.  Unequal identifiers may share a key. */
static uint64_t rtCrPkcs7AlgorithmKey(PCRTCRX509ALGORITHMIDENTIFIER pAlgo)
{
    uint64_t uKey = rtCrPkcs7KeyAddObjId(UINT64_C(0xcbf29ce484222325), &pAlgo->Algorithm);
    PCRTASN1DYNTYPE const pParams = &pAlgo->Parameters;
    if (!RTASN1CORE_IS_PRESENT(&pParams->u.Core))
        return rtCrPkcs7KeyAdd(uKey, "-", 1);
    uKey = rtCrPkcs7KeyAdd(uKey, &pParams->enmType, sizeof(pParams->enmType));
    switch (pParams->enmType)
    {
        case RTASN1TYPE_CORE:
        case RTASN1TYPE_STRING:
            uKey = rtCrPkcs7KeyAdd(uKey, &pParams->u.Core.cb, sizeof(pParams->u.Core.cb));
            // An empty value adds nothing beyond its zero length, and its data pointer is not
            // used.
            return pParams->u.Core.cb ? rtCrPkcs7KeyAdd(uKey, pParams->u.Core.uData.pv, pParams->u.Core.cb) : uKey;
        case RTASN1TYPE_INTEGER:
            // Only the cached low 64 bits are used, so 1 and 2^64+1 share a key. The full
            // comparison after the lookup tells them apart.
            return rtCrPkcs7KeyAdd(uKey, &pParams->u.Integer.uValue.u, sizeof(pParams->u.Integer.uValue.u));
        case RTASN1TYPE_OBJID:
            return rtCrPkcs7KeyAddObjId(uKey, &pParams->u.ObjId);
        // Other kinds add only the kind itself, so all such parameters of one algorithm and kind
        // land on the same key.
        default:
            return uKey;
    }
}

/** One digest algorithm of the signed data in the key index. */
typedef struct RTCRPKCS7ALGOENTRY
{
    // The sort key, not unique within the index.
    uint64_t uKey;
    // Position in the DigestAlgorithms list, used to get back to the full identifier for the exact
    // comparison.
    uint32_t iAlgo;
} RTCRPKCS7ALGOENTRY;

/** Lists of up to this many digest algorithms are searched entry by entry per signer. */
#define RTCRPKCS7_ALGOS_LINEAR_MAX      8

/** Whether @a pAlgo is in @a pAlgos, through the key index @a paIndex when there is one. */
static bool rtCrPkcs7AlgorithmListed(PCRTCRX509ALGORITHMIDENTIFIERS pAlgos, RTCRPKCS7ALGOENTRY const *paIndex,
                                     PCRTCRX509ALGORITHMIDENTIFIER pAlgo)
{
    if (!paIndex)
    {
        for (uint32_t i = 0; i < pAlgos->cItems; i++)
            if (RTCrX509AlgorithmIdentifier_Compare(pAlgo, &pAlgos->paItems[i]) == 0)
                return true;
        return false;
    }
    uint64_t const uKey = rtCrPkcs7AlgorithmKey(pAlgo);
    RTCRPKCS7ALGOENTRY const *pEntry = std::lower_bound(paIndex, paIndex + pAlgos->cItems, uKey,
                                                        [](RTCRPKCS7ALGOENTRY const &Entry, uint64_t uKeyFind)
                                                        { return Entry.uKey < uKeyFind; });
    // Walks the run of equal keys. If algorithms 0, 1 and 2 have keys 5, 2 and 5, the index order
    // is 1, 0, 2; searching for key 5 starts at the second entry and compares algorithms 0 and 2.
    for (; pEntry < paIndex + pAlgos->cItems && pEntry->uKey == uKey; pEntry++)
        if (RTCrX509AlgorithmIdentifier_Compare(pAlgo, &pAlgos->paItems[pEntry->iAlgo]) == 0)
            return true;
    return false;
}

// Returns at the first failing signer from many places; the caller owns the index and frees it
// after any of these returns.
static int rtCrPkcs7SignedData_CheckSigners(PCRTCRPKCS7SIGNEDDATA pThis, PCRTCRX509ALGORITHMIDENTIFIERS pAlgos,
                                            RTCRPKCS7ALGOENTRY const *paIndex, uint32_t fFlags, PRTERRINFO pErrInfo,
                                            const char *pszErrorTag);

/** The SignedData rules after the member checks (RTCRPKCS7SD_SANITY_F_XXX in the low bits of @a fFlags). */
DECLHIDDEN(int) rtCrPkcs7SignedData_CheckRules(PCRTCRPKCS7SIGNEDDATA pThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                                               const char *pszErrorTag)
{
    /* Versions compare as whole unsigned numbers: the cached value holds only the low 64 bits of a wider one. */
    if (   RTAsn1Integer_UnsignedCompareWithU32(&pThis->Version, 1) != 0
        && RTAsn1Integer_UnsignedCompareWithU32(&pThis->Version, 3) != 0
        && RTAsn1Integer_UnsignedCompareWithU32(&pThis->Version, 4) != 0
        && RTAsn1Integer_UnsignedCompareWithU32(&pThis->Version, 5) != 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_SIGNED_DATA_VERSION, "SignedData version is %llu, expected %u",
                             (unsigned long long)pThis->Version.uValue.u, 1);

    PCRTCRX509ALGORITHMIDENTIFIERS pAlgos = &pThis->DigestAlgorithms;
    if (pAlgos->cItems == 0)
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_SIGNED_DATA_NO_DIGEST_ALGOS, "SignedData.DigestAlgorithms is empty");
    // An empty list was rejected above, so a count other than 1 means several algorithms here, as
    // the message says. The signer count below relies on the same order of tests.
    if ((fFlags & RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES) && pAlgos->cItems != 1)
        return RTErrInfoSetF(pErrInfo, VERR_CR_SPC_NOT_EXACTLY_ONE_DIGEST_ALGO,
                             "%s: SignedData.DigestAlgorithms has more than one algorithm (%u)", pszErrorTag, pAlgos->cItems);

    if (fFlags & RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS)
        for (uint32_t i = 0; i < pAlgos->cItems; i++)
        {
            PCRTCRX509ALGORITHMIDENTIFIER pAlgo = &pAlgos->paItems[i];
            if (RTCrX509AlgorithmIdentifier_QueryDigestType(pAlgo) == RTDIGESTTYPE_INVALID)
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_UNKNOWN_DIGEST_ALGORITHM,
                                     "%s: SignedData.DigestAlgorithms[%i] is not known: %s",
                                     pszErrorTag, (int)i, pAlgo->Algorithm.szObjId);
            // Absent parameters and an explicit NULL are both accepted, as both forms are in use
            // for digest algorithms.
            if (pAlgo->Parameters.enmType != RTASN1TYPE_NOT_PRESENT && pAlgo->Parameters.enmType != RTASN1TYPE_NULL)
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_DIGEST_PARAMS_NOT_IMPL,
                                     "%s: SignedData.DigestAlgorithms[%i] has parameters: tag=%u",
                                     pszErrorTag, (int)i, pAlgo->Parameters.u.Core.uTag);
        }

    if ((fFlags & RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED) && pThis->Certificates.cItems == 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_NO_CERTIFICATES,
                             "%s: SignedData.Certifcates is empty, expected at least one certificate", pszErrorTag);

    if ((fFlags & RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES) && RTASN1CORE_IS_PRESENT(&pThis->Crls))
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_EXPECTED_NO_CRLS,
                             "%s: SignedData.Crls is not empty as expected for authenticode.", pszErrorTag);

    PCRTCRPKCS7SIGNERINFOS pSigners = &pThis->SignerInfos;
    if (pSigners->cItems == 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_NO_SIGNER_INFOS, "%s: SignedData.SignerInfos is empty?", pszErrorTag);
    if ((fFlags & RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES) && pSigners->cItems != 1)
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_EXPECTED_ONE_SIGNER_INFO,
                             "%s: SignedData.SignerInfos should have one entry for authenticode: %u",
                             pszErrorTag, pSigners->cItems);

    /* Each signer's digest algorithm is looked up in the list: through a key index when
       both are long (crafted signed data of many signers and algorithms cost their product). */
    RTCRPKCS7ALGOENTRY *paIndex = NULL;
    // Nine algorithms and two signers are the smallest case that builds an index. Up to eight
    // algorithms cost at most eight comparisons per signer, and a single signer scans the list
    // just once, which is cheaper than sorting it.
    if (pAlgos->cItems > RTCRPKCS7_ALGOS_LINEAR_MAX && pSigners->cItems > 1)
    {
        paIndex = (RTCRPKCS7ALGOENTRY *)RTMemTmpAlloc(pAlgos->cItems * sizeof(paIndex[0]));
        // A failed allocation is not an error: paIndex stays NULL and the lookup falls back to the
        // linear search, slower but with the same result.
        if (paIndex)
        {
            for (uint32_t i = 0; i < pAlgos->cItems; i++)
            {
                paIndex[i].uKey  = rtCrPkcs7AlgorithmKey(&pAlgos->paItems[i]);
                paIndex[i].iAlgo = i;
            }
            // The key decides the order that the binary search needs; the position breaks ties, so
            // entries with equal keys keep list order.
            std::sort(paIndex, paIndex + pAlgos->cItems, [](RTCRPKCS7ALGOENTRY const &Left, RTCRPKCS7ALGOENTRY const &Right)
                      { return Left.uKey != Right.uKey ? Left.uKey < Right.uKey : Left.iAlgo < Right.iAlgo; });
        }
    }
    int const rc = rtCrPkcs7SignedData_CheckSigners(pThis, pAlgos, paIndex, fFlags, pErrInfo, pszErrorTag);
    RTMemTmpFree(paIndex);
    return rc;
}


/** The per-signer rules of rtCrPkcs7SignedData_CheckRules. */
static int rtCrPkcs7SignedData_CheckSigners(PCRTCRPKCS7SIGNEDDATA pThis, PCRTCRX509ALGORITHMIDENTIFIERS pAlgos,
                                            RTCRPKCS7ALGOENTRY const *paIndex, uint32_t fFlags, PRTERRINFO pErrInfo,
                                            const char *pszErrorTag)
{
    PCRTCRPKCS7SIGNERINFOS pSigners = &pThis->SignerInfos;
    for (uint32_t i = 0; i < pSigners->cItems; i++)
    {
        PCRTCRPKCS7SIGNERINFO pSigner = &pSigners->paItems[i];
        // Unlike the signed data itself, which may have version 1, 3, 4 or 5, a signer must have
        // version 1.
        if (RTAsn1Integer_UnsignedCompareWithU32(&pSigner->Version, 1) != 0)
            return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_SIGNER_INFO_VERSION,
                                 "%s: SignedData.SignerInfos[%u] version is %llu, expected %u",
                                 pszErrorTag, i, (unsigned long long)pSigner->Version.uValue.u, 1);

        // The issuer name is checked before it is used to search the shipped certificates.
        int rc = RTCrX509Name_CheckSanity(&pSigner->IssuerAndSerialNumber.Name, 0, pErrInfo,
                                          "SignedData.SignerInfos[#].IssuerAndSerialNumber.Name");
        if (RT_FAILURE(rc))
            return rc;

        // Tests the encoded length, not the value, so a serial number encoded as zero is not
        // rejected by this rule.
        if (pSigner->IssuerAndSerialNumber.SerialNumber.Asn1Core.cb == 0)
            return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_SIGNER_INFO_NO_ISSUER_SERIAL_NO,
                                 "%s: SignedData.SignerInfos[%u].IssuerAndSerialNumber.SerialNumber is missing (zero length)",
                                 pszErrorTag, i);

        // The earlier rule only made sure that the certificate list is not empty; this one
        // requires a certificate matching each signer's issuer and serial number.
        if (   (fFlags & RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED)
            && !RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(&pThis->Certificates,
                                                                    &pSigner->IssuerAndSerialNumber.Name,
                                                                    &pSigner->IssuerAndSerialNumber.SerialNumber))
            return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_SIGNER_CERT_NOT_SHIPPED,
                                 "%s: SignedData.SignerInfos[%u].IssuerAndSerialNumber not found in T0.Certificates",
                                 pszErrorTag, i);

        // Each signer may only use a digest algorithm announced in the signed data's list,
        // parameters included as far as the identifier comparison looks at them.
        if (!rtCrPkcs7AlgorithmListed(pAlgos, paIndex, &pSigner->DigestAlgorithm))
            return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_DIGEST_ALGO_NOT_FOUND_IN_LIST,
                                 "%s: SignedData.SignerInfos[%u].DigestAlgorithm (%s) not found in SignedData.DigestAlgorithms",
                                 pszErrorTag, i, pSigner->DigestAlgorithm.Algorithm.szObjId);

        rc = rtCrPkcs7SignerInfo_CheckAuthAttribs(pSigner, pErrInfo, pszErrorTag);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}
