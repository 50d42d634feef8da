/*
 * The hand-written parts of X.509 extensions: the DEFAULT values of the
 * extension types, the decoding of an extension's value (by its identifier)
 * into the typed record kept in the ExtnValue OCTET STRING's encapsulated
 * object, the copy of the value kind when cloning, and the general-subtree
 * constraint test.
 */
#include <nelk/crypto/x509.h>
#include <nelk/err.h>

#include "common/asn1/asn1-engine.h"

// Turns the raw content of a certificate extension into a typed record by table lookup. The OCTET
// STRING is read first, then a second cursor over its content goes to the decoder whose row
// matches ExtnId, so ExtnId must be decoded before ExtnValue. The result is a pair, enmValue and
// the encapsulated pointer, and a reader needs the first to know how to cast the second. The
// remaining functions supply defaults for absent members, carry the kind across a clone and match
// subtrees by their base name.
DECLHIDDEN(int) rtCrX509Ext_DefaultFalse(PRTASN1BOOLEAN pMember, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    return RTAsn1Boolean_InitDefault(pMember, false, pAllocator);
}

DECLHIDDEN(int) rtCrX509Ext_DefaultZero(PRTASN1INTEGER pMember, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    return RTAsn1Integer_InitDefault(pMember, 0, pAllocator);
}

/** ExtnValue: the OCTET STRING, then its content decoded by the extension's identifier. */
DECLHIDDEN(int) rtCrX509Extension_DecodeExtnValue(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1OCTETSTRING pThis,
                                                  const char *pszErrorTag)
{
    // The caller's flags apply to the OCTET STRING itself; its content is decoded with flags 0.
    int rc = RTAsn1OctetString_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
    // Steps back from the member to the structure around it, so pThis must be the ExtnValue inside
    // an RTCRX509EXTENSION; a free-standing octet string would yield a bogus pointer.
    if (RT_SUCCESS(rc))
        rc = RTCrX509Extension_ExtnValue_DecodeAsn1(pCursor, 0, RT_FROM_MEMBER(pThis, RTCRX509EXTENSION, ExtnValue), pszErrorTag);
    return rc;
}

// Copies the kind alone and allocates nothing, so it cannot fail. The encapsulated record has to
// be cloned elsewhere for the copied kind to describe something.
DECLHIDDEN(int) rtCrX509Extension_PostClone(PRTCRX509EXTENSION pThis, PCRTCRX509EXTENSION pSrc, PCRTASN1ALLOCATORVTABLE)
{
    pThis->enmValue = pSrc->enmValue;
    return VINF_SUCCESS;
}

namespace
{
typedef int FNDECODEVALUE(PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis, const char *pszErrorTag);

/** A value decoder with the usual signature over an untyped record. */
template<typename T, int (*a_pfnDecode)(PRTASN1CURSOR, uint32_t, T *, const char *) RT_NOEXCEPT>
int rtCrX509DecodeAs(PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis, const char *pszErrorTag)
{
    // The cast holds only if pvThis points to a T, so a table row must use the same type here and
    // in its cbRecord.
    return a_pfnDecode(pCursor, fFlags, (T *)pvThis, pszErrorTag);
}

// Needs its own function because the bit string call takes an extra size argument: 9, for the
// named bits 0 to 8 of KeyUsage.
int rtCrX509DecodeKeyUsage(PRTASN1CURSOR pCursor, uint32_t fFlags, void *pvThis, const char *pszErrorTag)
{
    return RTAsn1CursorGetBitStringEx(pCursor, fFlags, 9, (PRTASN1BITSTRING)pvThis, pszErrorTag);
}

/** One decoded extension: identifier, value kind, record size, decoder and name. */
struct X509EXTVALUE
{
    const char     *pszObjId;
    // Not unique per row: subject and issuer alternative names share GENERAL_NAMES, so only ExtnId
    // tells them apart.
    uint32_t        enmValue;
    // Bytes to allocate before pfnDecode runs; too small a value would let the decoder write past
    // the record.
    size_t          cbRecord;
    FNDECODEVALUE  *pfnDecode;
    // Passed to the decoder as its error tag.
    const char     *pszName;
};

/* In the order the identifiers are compared. */
const X509EXTVALUE g_aExtValues[] =
{
    { RTCRX509_ID_CE_AUTHORITY_KEY_IDENTIFIER_OID, RTCRX509EXTENSIONVALUE_AUTHORITY_KEY_IDENTIFIER,
      sizeof(RTCRX509AUTHORITYKEYIDENTIFIER), rtCrX509DecodeAs<RTCRX509AUTHORITYKEYIDENTIFIER, RTCrX509AuthorityKeyIdentifier_DecodeAsn1>,
      "AuthorityKeyIdentifier" },
    { RTCRX509_ID_CE_OLD_AUTHORITY_KEY_IDENTIFIER_OID, RTCRX509EXTENSIONVALUE_OLD_AUTHORITY_KEY_IDENTIFIER,
      sizeof(RTCRX509OLDAUTHORITYKEYIDENTIFIER),
      rtCrX509DecodeAs<RTCRX509OLDAUTHORITYKEYIDENTIFIER, RTCrX509OldAuthorityKeyIdentifier_DecodeAsn1>, "OldAuthorityKeyIdentifier" },
    { RTCRX509_ID_CE_SUBJECT_KEY_IDENTIFIER_OID, RTCRX509EXTENSIONVALUE_OCTET_STRING,
      sizeof(RTASN1OCTETSTRING), rtCrX509DecodeAs<RTASN1OCTETSTRING, RTAsn1OctetString_DecodeAsn1>, "SubjectKeyIdentifier" },
    { RTCRX509_ID_CE_KEY_USAGE_OID, RTCRX509EXTENSIONVALUE_BIT_STRING,
      sizeof(RTASN1BITSTRING), rtCrX509DecodeKeyUsage, "KeyUsage" },
    { RTCRX509_ID_CE_CERTIFICATE_POLICIES_OID, RTCRX509EXTENSIONVALUE_CERTIFICATE_POLICIES,
      sizeof(RTCRX509CERTIFICATEPOLICIES), rtCrX509DecodeAs<RTCRX509CERTIFICATEPOLICIES, RTCrX509CertificatePolicies_DecodeAsn1>,
      "CertPolicies" },
    { RTCRX509_ID_CE_POLICY_MAPPINGS_OID, RTCRX509EXTENSIONVALUE_POLICY_MAPPINGS,
      sizeof(RTCRX509POLICYMAPPINGS), rtCrX509DecodeAs<RTCRX509POLICYMAPPINGS, RTCrX509PolicyMappings_DecodeAsn1>,
      "PolicyMapppings" },
    { RTCRX509_ID_CE_SUBJECT_ALT_NAME_OID, RTCRX509EXTENSIONVALUE_GENERAL_NAMES,
      sizeof(RTCRX509GENERALNAMES), rtCrX509DecodeAs<RTCRX509GENERALNAMES, RTCrX509GeneralNames_DecodeAsn1>, "AltName" },
    { RTCRX509_ID_CE_ISSUER_ALT_NAME_OID, RTCRX509EXTENSIONVALUE_GENERAL_NAMES,
      sizeof(RTCRX509GENERALNAMES), rtCrX509DecodeAs<RTCRX509GENERALNAMES, RTCrX509GeneralNames_DecodeAsn1>, "AltName" },
    { RTCRX509_ID_CE_BASIC_CONSTRAINTS_OID, RTCRX509EXTENSIONVALUE_BASIC_CONSTRAINTS,
      sizeof(RTCRX509BASICCONSTRAINTS), rtCrX509DecodeAs<RTCRX509BASICCONSTRAINTS, RTCrX509BasicConstraints_DecodeAsn1>,
      "BasicConstraints" },
    { RTCRX509_ID_CE_NAME_CONSTRAINTS_OID, RTCRX509EXTENSIONVALUE_NAME_CONSTRAINTS,
      sizeof(RTCRX509NAMECONSTRAINTS), rtCrX509DecodeAs<RTCRX509NAMECONSTRAINTS, RTCrX509NameConstraints_DecodeAsn1>,
      "NameConstraints" },
    { RTCRX509_ID_CE_POLICY_CONSTRAINTS_OID, RTCRX509EXTENSIONVALUE_POLICY_CONSTRAINTS,
      sizeof(RTCRX509POLICYCONSTRAINTS), rtCrX509DecodeAs<RTCRX509POLICYCONSTRAINTS, RTCrX509PolicyConstraints_DecodeAsn1>,
      "PolicyConstraints" },
    { RTCRX509_ID_CE_EXT_KEY_USAGE_OID, RTCRX509EXTENSIONVALUE_SEQ_OF_OBJ_IDS,
      sizeof(RTASN1SEQOFOBJIDS), rtCrX509DecodeAs<RTASN1SEQOFOBJIDS, RTAsn1SeqOfObjIds_DecodeAsn1>, "ExKeyUsage" },
    { RTCRX509_ID_CE_INHIBIT_ANY_POLICY_OID, RTCRX509EXTENSIONVALUE_INTEGER,
      sizeof(RTASN1INTEGER), rtCrX509DecodeAs<RTASN1INTEGER, RTAsn1Integer_DecodeAsn1>, "InhibitAnyPolicy" },
};
} /* anonymous namespace */


RTDECL(int) RTCrX509Extension_ExtnValue_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTCRX509EXTENSION pThis,
                                                   const char *pszErrorTag) RT_NOEXCEPT
{
    RT_NOREF(fFlags, pszErrorTag);
    // Set before anything can fail, so an early return leaves no stale kind behind.
    pThis->enmValue = RTCRX509EXTENSIONVALUE_UNKNOWN;

    RTASN1CURSOR ValueCursor;
    int rc = RTAsn1CursorInitSubFromCore(pCursor, &pThis->ExtnValue.Asn1Core, &ValueCursor, "ExtnValue");
    if (RT_FAILURE(rc))
        return rc;

    const X509EXTVALUE *pValue = NULL;
    for (const X509EXTVALUE &Row : g_aExtValues)
        if (RTAsn1ObjId_CompareWithString(&pThis->ExtnId, Row.pszObjId) == 0)
        {
            pValue = &Row;
            break;
        }
    // An unrecognised identifier is no error: the kind stays UNKNOWN, no record is allocated and
    // the raw octets remain for the caller.
    if (!pValue)
        return VINF_SUCCESS;

    void *pvValue = NULL;
    rc = RTAsn1MemAllocZ(&pThis->ExtnValue.EncapsulatedAllocation, &pvValue, pValue->cbRecord);
    if (RT_FAILURE(rc))
        return rc;
    // Kind and pointer are set before decoding, so a record left half filled by a failure stays
    // attached to its extension. Callers must therefore go by the status, not by enmValue.
    pThis->enmValue = pValue->enmValue;
    // Treats the start of the record as an RTASN1CORE, which each record type in the table must
    // therefore begin with.
    pThis->ExtnValue.pEncapsulated = (PRTASN1CORE)pvValue;
    rc = pValue->pfnDecode(&ValueCursor, 0, pvValue, pValue->pszName);
    // The record must fill the whole OCTET STRING. With content 02 01 00 05 00, an INTEGER decoder
    // takes three bytes and the two left over fail the extension.
    if (RT_SUCCESS(rc))
        rc = RTAsn1CursorCheckEnd(&ValueCursor);
    return rc;
}


// The arguments are not interchangeable: the constraint comes first. Only Base takes part in the
// result.
RTDECL(bool) RTCrX509GeneralSubtree_ConstraintMatch(PCRTCRX509GENERALSUBTREE pConstraint, PCRTCRX509GENERALSUBTREE pName) RT_NOEXCEPT
{
    return RTCrX509GeneralName_ConstraintMatch(&pConstraint->Base, &pName->Base);
}
