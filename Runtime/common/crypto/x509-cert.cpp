/*
 * The hand-written parts of X.509 certificates: the extension summary of the
 * to-be-signed part (flags, key usage, extended key usage purposes and
 * pointers to the decoded values), the sanity rules of the to-be-signed part
 * and the certificate, issuer/serial and subject matching, reading a
 * certificate from PEM or DER files and buffers, and signature checks.
 */
#include <nelk/crypto/x509.h>
#include <nelk/crypto/pem.h>
#include <nelk/crypto/pkix.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>
#include <nelk/path.h>

#include <string.h>

#include "common/asn1/asn1-internal.h"
#include "openssl-glue.h"

#include "x509-certpaths-internal.h"

namespace
{
/** One row of the extension flag table. */
struct X509EXTFLAG
{
    // Dotted-decimal identifier, compared as text with the extension's ExtnId.
    const char *pszObjId;
    // Does double duty: ReprocessExtensions ORs it into fFlags to record presence and also
    // switches on it to pick the summary member to fill, so no two rows may share a value.
    uint32_t    fFlag;
    /** The duplicate message (NULL: the extension may repeat). */
    const char *pszDupMsg;
};

// Searched from the top for each extension, and the first row with an equal identifier wins. A row
// added here without a matching case in the switch of ReprocessExtensions only gets its presence
// flag recorded. The acceptable-policies row is the one that has no duplicate message, so that
// extension may occur several times.
const X509EXTFLAG g_aExtFlags[] =
{
    { RTCRX509_ID_CE_KEY_USAGE_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE" },
    { RTCRX509_ID_CE_EXT_KEY_USAGE_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE" },
    { RTCRX509_ID_CE_SUBJECT_KEY_IDENTIFIER_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_KEY_IDENTIFIER,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_KEY_IDENTIFIER" },
    { RTCRX509_ID_CE_SUBJECT_ALT_NAME_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_ALT_NAME,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_ALT_NAME" },
    { RTCRX509_ID_CE_ISSUER_ALT_NAME_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_ISSUER_ALT_NAME,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_ISSUER_ALT_NAME" },
    { RTCRX509_ID_CE_CERTIFICATE_POLICIES_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_CERTIFICATE_POLICIES,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_CERTIFICATE_POLICIES" },
    { RTCRX509_ID_CE_POLICY_MAPPINGS_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_MAPPINGS,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_MAPPINGS" },
    { RTCRX509_ID_CE_BASIC_CONSTRAINTS_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_BASIC_CONSTRAINTS,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_BASIC_CONSTRAINTS" },
    { RTCRX509_ID_CE_NAME_CONSTRAINTS_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_NAME_CONSTRAINTS,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_NAME_CONSTRAINTS" },
    { RTCRX509_ID_CE_POLICY_CONSTRAINTS_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_CONSTRAINTS,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_CONSTRAINTS" },
    { RTCRX509_ID_CE_AUTHORITY_KEY_IDENTIFIER_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_AUTHORITY_KEY_IDENTIFIER,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_AUTHORITY_KEY_IDENTIFIER" },
    { RTCRX509_ID_CE_OLD_AUTHORITY_KEY_IDENTIFIER_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_OLD_AUTHORITY_KEY_IDENTIFIER,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_OLD_AUTHORITY_KEY_IDENTIFIER" },
    { RTCRX509_ID_CE_ACCEPTABLE_CERT_POLICIES_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_ACCEPTABLE_CERT_POLICIES, NULL },
    { RTCRX509_ID_CE_INHIBIT_ANY_POLICY_OID, RTCRX509TBSCERTIFICATE_F_PRESENT_INHIBIT_ANY_POLICY,
      "Duplicate extension RTCRX509TBSCERTIFICATE_F_PRESENT_INHIBIT_ANY_POLICY" },
};

/** The purpose bit of one extended key usage identifier. */
uint64_t rtCrX509EkuBit(PCRTASN1OBJID pObjId)
{
    // Works from the specific to the general: the exact "any purpose" identifier, then three known
    // prefixes, each with its own rules, and finally OTHER. The result is a mask to be ORed by the
    // caller, and it may be 0 for purposes that are recognised but have no flag.
    const char *psz = pObjId->szObjId;
    if (strcmp(psz, "2.5.29.37.0") == 0)
        return RTCRX509CERT_EKU_F_ANY;
    if (RTAsn1ObjId_StartsWith(pObjId, "1.3.6.1.5.5.7.3"))
    {
        // The prefix has eight components, so nine means exactly one number follows it. A deeper
        // identifier such as 1.3.6.1.5.5.7.3.3.1 has ten and falls through to OTHER instead of
        // being taken for the purpose its last number would suggest.
        if (RTAsn1ObjIdCountComponents(pObjId) == 9)
        {
            uint32_t const uLast = RTAsn1ObjIdGetLastComponentsAsUInt32(pObjId);
            // For these purposes the flag is the bit numbered like the last component:
            // 1.3.6.1.5.5.7.3.3 gives bit 3, which is 0x8. The flag constants have to keep that
            // numbering. 13 and 14 are mapped by name below, while 0, 12 and anything above 14 end
            // up as OTHER.
            if (uLast >= 1 && uLast <= 11)
                return RT_BIT_64(uLast);
            if (uLast == 13)
                return RTCRX509CERT_EKU_F_EAP_OVER_PPP;
            if (uLast == 14)
                return RTCRX509CERT_EKU_F_EAP_OVER_LAN;
        }
        return RTCRX509CERT_EKU_F_OTHER;
    }
    if (RTAsn1ObjId_StartsWith(pObjId, "1.2.840.113635.100.4"))
    {
        // Whole strings are compared, so the order of rows does not matter even though the first
        // identifier is a prefix of the four after it.
        static const struct { const char *psz; uint64_t fBit; } s_aApple[] =
        {
            { "1.2.840.113635.100.4.1",   RTCRX509CERT_EKU_F_APPLE_CODE_SIGNING },
            { "1.2.840.113635.100.4.1.1", RTCRX509CERT_EKU_F_APPLE_CODE_SIGNING_DEVELOPMENT },
            { "1.2.840.113635.100.4.1.2", RTCRX509CERT_EKU_F_APPLE_SOFTWARE_UPDATE_SIGNING },
            { "1.2.840.113635.100.4.1.3", RTCRX509CERT_EKU_F_APPLE_CODE_SIGNING_THIRD_PARTY },
            { "1.2.840.113635.100.4.1.4", RTCRX509CERT_EKU_F_APPLE_RESOURCE_SIGNING },
            { "1.2.840.113635.100.4.4",   RTCRX509CERT_EKU_F_APPLE_SYSTEM_IDENTITY },
        };
        for (auto const &Row : s_aApple)
            if (strcmp(psz, Row.psz) == 0)
                return Row.fBit;
        return RTCRX509CERT_EKU_F_OTHER;
    }
    if (RTAsn1ObjId_StartsWith(pObjId, "1.3.6.1.4.1.311"))
    {
        if (strcmp(psz, "1.3.6.1.4.1.311.10.3.2") == 0)
            return RTCRX509CERT_EKU_F_MS_TIMESTAMP_SIGNING;
        // Purposes that are known but have no flag of their own. They yield 0, so unlike an
        // unlisted identifier under this prefix they do not set OTHER and leave no trace in
        // fExtKeyUsage.
        static const char * const s_apszKnown[] =
        {
            "1.3.6.1.4.1.311.10.3.6", "1.3.6.1.4.1.311.10.3.7", "1.3.6.1.4.1.311.10.3.8", "1.3.6.1.4.1.311.61.1.1",
            "1.3.6.1.4.1.311.10.3.13", "1.3.6.1.4.1.311.10.5.1", "1.3.6.1.4.1.311.10.5.2",
        };
        for (const char *pszKnown : s_apszKnown)
            if (strcmp(psz, pszKnown) == 0)
                return 0;
        return RTCRX509CERT_EKU_F_OTHER;
    }
    return RTCRX509CERT_EKU_F_OTHER;
}

/** Whether the to-be-signed part's extension list holds a subject alternative name. */
bool rtCrX509TbsHasSubjectAltName(PCRTCRX509TBSCERTIFICATE pThis)
{
    // Looks at the extension list itself and not at pSubjectAltName or fFlags, so the answer does
    // not depend on ReprocessExtensions having run. Without the optional context tag 3 there is no
    // list to walk.
    if (!RTASN1CORE_IS_PRESENT(&pThis->T3.CtxTag3))
        return false;
    for (uint32_t i = 0; i < pThis->T3.Extensions.cItems; i++)
        if (RTAsn1ObjId_CompareWithString(&pThis->T3.Extensions.paItems[i].ExtnId, RTCRX509_ID_CE_SUBJECT_ALT_NAME_OID) == 0)
            return true;
    return false;
}
} /* anonymous namespace */


/* ------------------------------------------------------------------------
 * The extension summary
 * ------------------------------------------------------------------------ */

RTDECL(int) RTCrX509TbsCertificate_ReprocessExtensions(PRTCRX509TBSCERTIFICATE pThis, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // Rebuilds the whole summary from the extension list. Everything is cleared first because the
    // flags are accumulated with OR and a pointer is only written when its extension occurs;
    // values from an earlier run, or copied from another record, would otherwise survive. Anyone
    // who changes the extension list must call this again.
    pThis->fFlags                     = 0;
    pThis->fKeyUsage                  = 0;
    pThis->fExtKeyUsage               = 0;
    pThis->pAuthorityKeyIdentifier    = NULL;
    pThis->pOldAuthorityKeyIdentifier = NULL;
    pThis->pSubjectKeyIdentifier      = NULL;
    pThis->pSubjectAltName            = NULL;
    pThis->pIssuerAltName             = NULL;
    pThis->pCertificatePolicies       = NULL;
    pThis->pPolicyMappings            = NULL;
    pThis->pBasicConstraints          = NULL;
    pThis->pNameConstraints           = NULL;
    pThis->pPolicyConstraints         = NULL;
    pThis->pInhibitAnyPolicy          = NULL;

    // An absent extension part counts as zero extensions, so the loop is skipped and the summary
    // ends up as PRESENT_NONE.
    uint32_t const cExts = RTASN1CORE_IS_PRESENT(&pThis->T3.CtxTag3) ? pThis->T3.Extensions.cItems : 0;
    for (uint32_t i = 0; i < cExts; i++)
    {
        PCRTCRX509EXTENSION pExt = &pThis->T3.Extensions.paItems[i];
        const X509EXTFLAG *pRow = NULL;
        for (const X509EXTFLAG &Row : g_aExtFlags)
            if (RTAsn1ObjId_CompareWithString(&pExt->ExtnId, Row.pszObjId) == 0)
            {
                pRow = &Row;
                break;
            }
        // An identifier outside the table is not an error here; it only leaves the OTHER mark.
        // Repeats of such an extension go unnoticed, since the duplicate test needs a table row.
        if (!pRow)
        {
            pThis->fFlags |= RTCRX509TBSCERTIFICATE_F_PRESENT_OTHER;
            continue;
        }
        // Must come before the flag is set below, because an already set flag is what reveals the
        // second occurrence. On this error the summary stays half built: it describes only the
        // extensions in front of the duplicate.
        if (pRow->pszDupMsg && (pThis->fFlags & pRow->fFlag))
            return RTErrInfoSet(pErrInfo, VERR_CR_X509_TBSCERT_DUPLICATE_EXTENSION, pRow->pszDupMsg);
        pThis->fFlags |= pRow->fFlag;

        // The decoded value belongs to the extension. The summary pointers set below merely alias
        // it, so they must not be freed through the summary and are good only as long as the
        // extension list is. It may be NULL, in which case the presence flag is set while the
        // pointer stays NULL; test the pointer before using it.
        void *pvValue = pExt->ExtnValue.pEncapsulated;
        switch (pRow->fFlag)
        {
            case RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE:
                // The content of a DER bit string starts with a byte counting the unused bits, so
                // a length of 3 means at most two data bytes, or 16 usage bits, which fits the
                // 32-bit field. A longer or undecoded value leaves fKeyUsage at 0 although the
                // presence flag is set.
                if (pExt->enmValue == RTCRX509EXTENSIONVALUE_BIT_STRING && pvValue
                    && ((PCRTASN1BITSTRING)pvValue)->Asn1Core.cb <= 3)
                    pThis->fKeyUsage |= (uint32_t)RTAsn1BitString_GetAsUInt64((PCRTASN1BITSTRING)pvValue);
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE:
                if (pExt->enmValue == RTCRX509EXTENSIONVALUE_SEQ_OF_OBJ_IDS && pvValue)
                {
                    // The purposes are merged into one mask. A list holding 1.3.6.1.5.5.7.3.1 and
                    // 1.3.6.1.5.5.7.3.3 gives 0x2 | 0x8 = 0xa. An empty list leaves 0, so the
                    // presence flag is what tells "no purposes listed" from "no such extension".
                    PCRTASN1SEQOFOBJIDS pList = (PCRTASN1SEQOFOBJIDS)pvValue;
                    for (uint32_t j = 0; j < pList->cItems; j++)
                        pThis->fExtKeyUsage |= rtCrX509EkuBit(&pList->paItems[j]);
                }
                break;
            // Only presence is recorded. As this extension may repeat, a single pointer could not
            // stand for all its occurrences.
            case RTCRX509TBSCERTIFICATE_F_PRESENT_ACCEPTABLE_CERT_POLICIES:
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_KEY_IDENTIFIER:
                pThis->pSubjectKeyIdentifier = (PRTASN1OCTETSTRING)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_ALT_NAME:
                pThis->pSubjectAltName = (PRTCRX509GENERALNAMES)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_ISSUER_ALT_NAME:
                pThis->pIssuerAltName = (PRTCRX509GENERALNAMES)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_CERTIFICATE_POLICIES:
                pThis->pCertificatePolicies = (PRTCRX509CERTIFICATEPOLICIES)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_MAPPINGS:
                pThis->pPolicyMappings = (PRTCRX509POLICYMAPPINGS)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_BASIC_CONSTRAINTS:
                pThis->pBasicConstraints = (PRTCRX509BASICCONSTRAINTS)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_NAME_CONSTRAINTS:
                pThis->pNameConstraints = (PRTCRX509NAMECONSTRAINTS)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_CONSTRAINTS:
                pThis->pPolicyConstraints = (PRTCRX509POLICYCONSTRAINTS)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_AUTHORITY_KEY_IDENTIFIER:
                pThis->pAuthorityKeyIdentifier = (PRTCRX509AUTHORITYKEYIDENTIFIER)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_OLD_AUTHORITY_KEY_IDENTIFIER:
                pThis->pOldAuthorityKeyIdentifier = (PRTCRX509OLDAUTHORITYKEYIDENTIFIER)pvValue;
                break;
            case RTCRX509TBSCERTIFICATE_F_PRESENT_INHIBIT_ANY_POLICY:
                pThis->pInhibitAnyPolicy = (PRTASN1INTEGER)pvValue;
                break;
            default:
                break;
        }
    }
    // Gives "looked and found no extensions" a value of its own, apart from the 0 the field is
    // reset to at the top. Unknown extensions have set OTHER by now and do not get here.
    if (pThis->fFlags == 0)
        pThis->fFlags = RTCRX509TBSCERTIFICATE_F_PRESENT_NONE;
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtCrX509TbsCertificate_PostDecode(PRTCRX509TBSCERTIFICATE pThis, uint32_t, PRTERRINFO pErrInfo, const char *)
{
    // Runs once the fields are decoded, so a duplicate extension makes the decoding itself fail,
    // with the reason in pErrInfo.
    return RTCrX509TbsCertificate_ReprocessExtensions(pThis, pErrInfo);
}

DECLHIDDEN(int) rtCrX509TbsCertificate_PostClone(PRTCRX509TBSCERTIFICATE pThis, PCRTCRX509TBSCERTIFICATE, PCRTASN1ALLOCATORVTABLE)
{
    // The summary pointers of a clone have to lead to its own extension values; pointers taken
    // over from the source would dangle once the source is deleted. Recomputing them from the
    // clone's list settles that. There is no error record to fill here, hence the NULL.
    return RTCrX509TbsCertificate_ReprocessExtensions(pThis, NULL);
}


/* ------------------------------------------------------------------------
 * Sanity
 * ------------------------------------------------------------------------ */

/** The subject's check: an empty subject is fine when a subject alternative name carries the identity (RFC 5280 4.1.2.6). */
DECLHIDDEN(int) rtCrX509TbsCertificate_CheckSubject(PCRTCRX509TBSCERTIFICATE pThis, PCRTCRX509NAME pSubject, uint32_t fFlags,
                                                    PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    // Only the combination of no name items and an alternative name skips the ordinary name check.
    // An empty subject without an alternative name still goes to RTCrX509Name_CheckSanity, which
    // decides, and a subject with items is checked whether or not an alternative name exists.
    if (pSubject->cItems == 0 && rtCrX509TbsHasSubjectAltName(pThis))
        return VINF_SUCCESS;
    return RTCrX509Name_CheckSanity(pSubject, fFlags, pErrInfo, pszErrorTag);
}

DECLHIDDEN(int) rtCrX509TbsCertificate_CheckExtra(PCRTCRX509TBSCERTIFICATE pThis, uint32_t, PRTERRINFO pErrInfo,
                                                  const char *pszErrorTag)
{
    // The encoded number is one less than the usual name: 0 is version 1, 1 is version 2 and 2 is
    // version 3. An absent version field means version 1, so uVersion becomes 0 and the two tests
    // further down treat both spellings alike.
    bool const     fVersion = RTASN1CORE_IS_PRESENT(&pThis->T0.CtxTag0) && RTASN1CORE_IS_PRESENT(&pThis->T0.Version.Asn1Core);
    uint64_t const uVersion = fVersion ? pThis->T0.Version.uValue.u : 0;
    if (fVersion && uVersion > 2)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_TBSCERT_UNSUPPORTED_VERSION, "%s: Unknown Version number: %llu",
                             pszErrorTag, (unsigned long long)uVersion);
    // The length is that of the encoded integer in bytes: 1 to 1024 is accepted, 0 and 1025 are
    // refused. The value of the number plays no part.
    if (pThis->SerialNumber.Asn1Core.cb == 0 || pThis->SerialNumber.Asn1Core.cb > 1024)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_TBSCERT_SERIAL_NUMBER_OUT_OF_BOUNDS, "%s: Bad SerialNumber length: %u",
                             pszErrorTag, pThis->SerialNumber.Asn1Core.cb);
    // Either identifier alone is enough to require version 2, that is an encoded value of at least
    // 1.
    if (   (RTASN1CORE_IS_PRESENT(&pThis->IssuerUniqueId.Asn1Core) || RTASN1CORE_IS_PRESENT(&pThis->SubjectUniqueId.Asn1Core))
        && uVersion < 1)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_TBSCERT_UNIQUE_IDS_REQ_V2,
                             "%s: IssuerUniqueId and SubjectUniqueId requires version 2", pszErrorTag);
    // Extensions need the encoded value 2. With the upper limit tested above, a certificate that
    // has extensions passes only with exactly 2.
    if (RTASN1CORE_IS_PRESENT(&pThis->T3.CtxTag3) && uVersion < 2)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_TBSCERT_EXTS_REQ_V3, "%s: Extensions requires version 3", pszErrorTag);
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtCrX509Certificate_CheckExtra(PCRTCRX509CERTIFICATE pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    // The algorithm is stated twice: outside, next to the signature, and inside the signed part.
    // Only the inner one is covered by the signature, so requiring both to agree ties the outer
    // one, which VerifySignature works with, to signed data.
    if (RTCrX509AlgorithmIdentifier_Compare(&pThis->SignatureAlgorithm, &pThis->TbsCertificate.Signature) != 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_CERT_TBS_SIGN_ALGO_MISMATCH,
                             "%s: SignatureAlgorithm (%s) does not match TbsCertificate.Signature (%s).", pszErrorTag,
                             pThis->SignatureAlgorithm.Algorithm.szObjId, pThis->TbsCertificate.Signature.Algorithm.szObjId);
    return VINF_SUCCESS;
}


/* ------------------------------------------------------------------------
 * Matching
 * ------------------------------------------------------------------------ */

RTDECL(bool) RTCrX509Certificate_IsSelfSigned(PCRTCRX509CERTIFICATE pCertificate) RT_NOEXCEPT
{
    // Compares names only: a certificate counts as self-signed when its subject matches its
    // issuer, and no signature is looked at. Use RTCrX509Certificate_VerifySignatureSelfSigned for
    // the cryptographic side. NULL or an empty record gives false.
    if (!pCertificate || !RTASN1CORE_IS_PRESENT(&pCertificate->SeqCore))
        return false;
    return RTCrX509Name_MatchByRfc5280(&pCertificate->TbsCertificate.Subject, &pCertificate->TbsCertificate.Issuer);
}

RTDECL(bool) RTCrX509Certificate_MatchIssuerAndSerialNumber(PCRTCRX509CERTIFICATE pCertificate, PCRTCRX509NAME pIssuer,
                                                            PCRTASN1INTEGER pSerialNumber) RT_NOEXCEPT
{
    // The names are compared only when the serial numbers agree. Serial numbers are compared as
    // unsigned, and the issuer goes through RTCrX509Name_Compare and not through the RFC 5280
    // matching used for subjects elsewhere in this file.
    return RTAsn1Integer_UnsignedCompare(&pCertificate->TbsCertificate.SerialNumber, pSerialNumber) == 0
        && RTCrX509Name_Compare(&pCertificate->TbsCertificate.Issuer, pIssuer) == 0;
}

RTDECL(PCRTCRX509CERTIFICATE) RTCrX509Certificates_FindByIssuerAndSerialNumber(PCRTCRX509CERTIFICATES pCertificates,
                                                                               PCRTCRX509NAME pIssuer,
                                                                               PCRTASN1INTEGER pSerialNumber) RT_NOEXCEPT
{
    // Linear search; if several certificates match, the first one is returned. The result points
    // into the set's own array, so the caller must not free it and may use it only while the set
    // exists.
    for (uint32_t i = 0; i < pCertificates->cItems; i++)
        if (RTCrX509Certificate_MatchIssuerAndSerialNumber(&pCertificates->paItems[i], pIssuer, pSerialNumber))
            return &pCertificates->paItems[i];
    return NULL;
}

DECLHIDDEN(bool) rtCrX509CertificateForEachSubjectName(PCRTCRX509CERTIFICATE pCertificate,
                                                      bool (*pfnName)(PCRTCRX509NAME pName, void *pvUser),
                                                      void *pvUser) RT_NOEXCEPT
{
    // Offers the subject first and then the directory names of the alternative-name extensions, in
    // list order. The callback returning true ends the walk and becomes the result; false means
    // every name was offered and none accepted. The callback must therefore return false to see
    // further names.
    PCRTCRX509TBSCERTIFICATE pTbs = &pCertificate->TbsCertificate;
    if (pfnName(&pTbs->Subject, pvUser))
        return true;
    if (!RTASN1CORE_IS_PRESENT(&pTbs->T3.CtxTag3))
        return false;
    // Walks the list instead of using pSubjectAltName, so it needs no summary and covers every
    // alternative-name extension if there is more than one.
    for (uint32_t i = 0; i < pTbs->T3.Extensions.cItems; i++)
    {
        PCRTCRX509EXTENSION pExt = &pTbs->T3.Extensions.paItems[i];
        // The value kind and the pointer are tested before the cast below; an alternative name
        // that was not decoded as general names is passed over without an error.
        if (   pExt->enmValue != RTCRX509EXTENSIONVALUE_GENERAL_NAMES
            || !pExt->ExtnValue.pEncapsulated
            || RTAsn1ObjId_CompareWithString(&pExt->ExtnId, RTCRX509_ID_CE_SUBJECT_ALT_NAME_OID) != 0)
            continue;
        PCRTCRX509GENERALNAMES pNames = (PCRTCRX509GENERALNAMES)pExt->ExtnValue.pEncapsulated;
        for (uint32_t j = 0; j < pNames->cItems; j++)
        {
            PCRTCRX509GENERALNAME pGn = &pNames->paItems[j];
            // Other kinds of general name, such as DNS names or e-mail addresses, are not
            // distinguished names and cannot be handed to the callback.
            if (   pGn->enmChoice == RTCRX509GENERALNAMECHOICE_DIRECTORYNAME
                && pGn->u.pT4
                && pfnName(&pGn->u.pT4->DirectoryName, pvUser))
                return true;
        }
    }
    return false;
}

RTDECL(bool) RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(PCRTCRX509CERTIFICATE pCertificate, PCRTCRX509NAME pName) RT_NOEXCEPT
{
    // The lambda captures nothing, as only then does it convert to the plain function pointer. The
    // wanted name travels through pvUser instead; its const is cast away for the trip and restored
    // inside, and nothing writes to it.
    return rtCrX509CertificateForEachSubjectName(pCertificate,
                                                 [](PCRTCRX509NAME pSubject, void *pvName)
                                                 { return RTCrX509Name_MatchByRfc5280(pSubject, (PCRTCRX509NAME)pvName); },
                                                 (void *)pName);
}


/* ------------------------------------------------------------------------
 * Reading
 * ------------------------------------------------------------------------ */

namespace
{
/** Decodes the first section into a temporary, checks it and clones it into the caller's record. */
int rtCrX509CertificateReadSections(PRTCRX509CERTIFICATE pCertificate, int rcReader, PCRTCRPEMSECTION pSectionHead,
                                    PCRTASN1ALLOCATORVTABLE pAllocator, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    // The reader can succeed without finding a section. A positive status is then negated to make
    // it a failure, so a status of +n comes back as -n. Plain success without any section
    // contradicts itself and is reported as an internal error.
    if (!pSectionHead)
        return rcReader > VINF_SUCCESS ? -rcReader : VERR_INTERNAL_ERROR_2;

    RTASN1CURSORPRIMARY PrimaryCursor;
    // The cursor takes a 32-bit length, so a larger section is cut to UINT32_MAX; a bare cast
    // would wrap, turning 4 GiB + 10 bytes into 10.
    size_t const cbData = pSectionHead->cbData;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&PrimaryCursor, pSectionHead->pbData,
                                                    cbData > UINT32_MAX ? UINT32_MAX : (uint32_t)cbData,
                                                    pErrInfo, pAllocator, RTASN1CURSOR_FLAGS_DER, pszErrorTag);
    // The decoded record can refer to the section's bytes, which the callers free right after this
    // function. It therefore stays a temporary, and the caller receives a clone. pCertificate is
    // not touched unless both decoding and the sanity check succeed.
    RTCRX509CERTIFICATE TmpCert;
    int rc = RTCrX509Certificate_DecodeAsn1(pCursor, 0, &TmpCert, "Cert");
    if (RT_SUCCESS(rc))
    {
        rc = RTCrX509Certificate_CheckSanity(&TmpCert, 0, pErrInfo, "Cert");
        if (RT_SUCCESS(rc))
        {
            rc = RTCrX509Certificate_Clone(pCertificate, &TmpCert, pAllocator);
            // Only the first certificate is read. Further sections or bytes left behind it are
            // reported with an informational status, which still passes RT_SUCCESS: the
            // certificate is valid for use and must be deleted by the caller as usual. Callers
            // wanting exactly one certificate have to compare with VINF_SUCCESS.
            if (RT_SUCCESS(rc) && (pSectionHead->pNext || PrimaryCursor.Cursor.cbLeft))
                rc = VINF_ASN1_MORE_DATA;
        }
        RTCrX509Certificate_Delete(&TmpCert);
    }
    return rc;
}
} /* anonymous namespace */

RTDECL(int) RTCrX509Certificate_ReadFromFile(PRTCRX509CERTIFICATE pCertificate, const char *pszFilename, uint32_t fFlags,
                                             PCRTASN1ALLOCATORVTABLE pAllocator, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // Any bit other than PEM_ONLY is refused before the file is touched.
    if (fFlags & ~RTCRX509CERT_READ_F_PEM_ONLY)
        return VERR_INVALID_FLAGS;
    PCRTCRPEMSECTION pSectionHead = NULL;
    int rc = RTCrPemReadFile(pszFilename, fFlags & RTCRX509CERT_READ_F_PEM_ONLY ? RTCRPEM_F_PEM_ONLY : 0,
                             g_aRTCrX509CertificateMarkers, g_cRTCrX509CertificateMarkers, &pSectionHead, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    // The reader's status is passed along because it explains an empty section list. Only the file
    // name without its directory is used as the tag in error messages.
    rc = rtCrX509CertificateReadSections(pCertificate, rc, pSectionHead, pAllocator, pErrInfo, RTPathFilename(pszFilename));
    // Has to follow the call above, which reads the section data while decoding and cloning.
    RTCrPemFreeSections(pSectionHead);
    return rc;
}

RTDECL(int) RTCrX509Certificate_ReadFromBuffer(PRTCRX509CERTIFICATE pCertificate, const void *pvBuffer, size_t cbBuffer,
                                               uint32_t fFlags, PCRTASN1ALLOCATORVTABLE pAllocator, PRTERRINFO pErrInfo,
                                               const char *pszErrorTag) RT_NOEXCEPT
{
    // Same steps as ReadFromFile, but the content comes from memory and the caller supplies the
    // error tag. The status can likewise be VINF_ASN1_MORE_DATA.
    if (fFlags & ~RTCRX509CERT_READ_F_PEM_ONLY)
        return VERR_INVALID_FLAGS;
    PCRTCRPEMSECTION pSectionHead = NULL;
    int rc = RTCrPemParseContent(pvBuffer, cbBuffer, fFlags & RTCRX509CERT_READ_F_PEM_ONLY ? RTCRPEM_F_PEM_ONLY : 0,
                                 g_aRTCrX509CertificateMarkers, g_cRTCrX509CertificateMarkers, &pSectionHead, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtCrX509CertificateReadSections(pCertificate, rc, pSectionHead, pAllocator, pErrInfo, pszErrorTag);
    RTCrPemFreeSections(pSectionHead);
    return rc;
}


/* ------------------------------------------------------------------------
 * Signatures
 * ------------------------------------------------------------------------ */

RTDECL(int) RTCrX509Certificate_VerifySignature(PCRTCRX509CERTIFICATE pThis, PCRTASN1OBJID pAlgorithm,
                                                PCRTASN1DYNTYPE pParameters, PCRTASN1BITSTRING pPublicKey,
                                                PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // The key parts come from the issuer, while the signature, its algorithm and the signed bytes
    // come from pThis. Pointers are vetted before the presence tests read through them: a bad
    // pointer, or an absent algorithm or key, gives VERR_INVALID_POINTER, and an empty certificate
    // VERR_INVALID_PARAMETER.
    if (!rtAsn1IsPlausiblePtr(pThis))
        return VERR_INVALID_POINTER;
    if (!RTASN1CORE_IS_PRESENT(&pThis->SeqCore))
        return VERR_INVALID_PARAMETER;
    if (!rtAsn1IsPlausiblePtr(pAlgorithm) || !RTASN1CORE_IS_PRESENT(&pAlgorithm->Asn1Core))
        return VERR_INVALID_POINTER;
    if (!rtAsn1IsPlausiblePtr(pPublicKey) || !RTASN1CORE_IS_PRESENT(&pPublicKey->Asn1Core))
        return VERR_INVALID_POINTER;
    // Parameters are optional. An explicit ASN.1 NULL means the same as none, so both reach the
    // verifier as a NULL pointer.
    if (pParameters)
    {
        if (!rtAsn1IsPlausiblePtr(pParameters))
            return VERR_INVALID_POINTER;
        if (pParameters->enmType == RTASN1TYPE_NULL)
            pParameters = NULL;
    }

    // A signature algorithm names a digest together with a cipher, whereas a key names only the
    // cipher. This lookup yields the cipher part so the two can be compared: a certificate signed
    // with SHA-256 and RSA (1.2.840.113549.1.1.11) goes with a plain RSA key
    // (1.2.840.113549.1.1.1).
    const char *pszCipherOid = RTCrPkixGetCiperOidFromSignatureAlgorithm(&pThis->SignatureAlgorithm.Algorithm);
    if (!pszCipherOid)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_UNKNOWN_CERT_SIGN_ALGO, "Certificate signature algorithm not known: %s",
                             pThis->SignatureAlgorithm.Algorithm.szObjId);
    // A key of another kind is turned away here with its own status, so the caller can tell a
    // wrong key type from a signature that fails to verify.
    if (RTAsn1ObjId_CompareWithString(pAlgorithm, pszCipherOid) != 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_CERT_SIGN_ALGO_MISMATCH,
                             "Certificate signature cipher algorithm mismatch: cert uses %s (%s) while key uses %s",
                             pszCipherOid, pThis->SignatureAlgorithm.Algorithm.szObjId, pAlgorithm->szObjId);

    /* The signed bytes: the decoded input when the part still points at it, else a fresh DER encoding. */
    uint8_t const *pbTbs;
    uint32_t       cbTbs;
    // Set when the bytes had to be encoded into a temporary buffer, else NULL, in which case pbTbs
    // is borrowed from the certificate and must not be freed.
    void          *pvFree;
    int rc = rtCrAsn1QueryEncodedBytes(&pThis->TbsCertificate.SeqCore, &pbTbs, &cbTbs, NULL, &pvFree, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    rc = RTCrPkixPubKeyVerifySignature(&pThis->SignatureAlgorithm.Algorithm, pParameters, pPublicKey,
                                       &pThis->SignatureValue, pbTbs, cbTbs, pErrInfo);
    // Freed only after verification, since pbTbs may point into this buffer, and on failure as
    // well as success; rc already holds the verdict.
    if (pvFree)
        RTMemTmpFree(pvFree);
    return rc;
}

RTDECL(int) RTCrX509Certificate_VerifySignatureSelfSigned(PCRTCRX509CERTIFICATE pThis, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // These tests are repeated in VerifySignature, but are needed here first because the public
    // key is fetched out of pThis before that call.
    if (!rtAsn1IsPlausiblePtr(pThis))
        return VERR_INVALID_POINTER;
    if (!RTASN1CORE_IS_PRESENT(&pThis->SeqCore))
        return VERR_INVALID_PARAMETER;
    PCRTCRX509SUBJECTPUBLICKEYINFO pSpki = &pThis->TbsCertificate.SubjectPublicKeyInfo;
    PCRTASN1DYNTYPE pParams = &pSpki->Algorithm.Parameters;
    // Absent parameters must be turned into NULL here: VerifySignature only converts the explicit
    // ASN.1 NULL type and would take a pointer to an empty record for real parameters.
    if (!RTASN1CORE_IS_PRESENT(&pParams->u.Core) || pParams->enmType == RTASN1TYPE_NULL)
        pParams = NULL;
    // The certificate's own key takes the issuer's place. Success shows that the key inside signed
    // the certificate; subject and issuer are not compared, which is what
    // RTCrX509Certificate_IsSelfSigned does.
    return RTCrX509Certificate_VerifySignature(pThis, &pSpki->Algorithm.Algorithm, pParams, &pSpki->SubjectPublicKey, pErrInfo);
}
