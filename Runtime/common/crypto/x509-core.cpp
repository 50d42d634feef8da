/*
 * The hand-written rules of the small X.509 structures: the algorithm table
 * (digest identifiers, their types and sizes, and the RSA-with-digest
 * signature identifiers) behind every digest query and the pairing and
 * combining of digest and signature identifiers, the validity time test and
 * the sanity rules of validity and subject public key information.
 */
#include <nelk/crypto/x509.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include <string.h>

#include "common/asn1/asn1-internal.h"

namespace
{
/** One row of the algorithm table. */
struct X509ALGROW
{
    const char   *pszDigestOid;
    RTDIGESTTYPE  enmType;
    uint32_t      cbHash;
    /** The RSA-with-digest signature identifier; NULL when the digest has none. */
    const char   *pszRsaOid;
};

/* The first eight rows are the pairing rows (they have an RSA signature
   identifier), in the order the pairing and combining rules search them. */
const X509ALGROW g_aAlgRows[] =
{
    { RTCRX509ALGORITHMIDENTIFIERID_MD5,        RTDIGESTTYPE_MD5,        16, RTCRX509ALGORITHMIDENTIFIERID_MD5_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_SHA1,       RTDIGESTTYPE_SHA1,       20, RTCRX509ALGORITHMIDENTIFIERID_SHA1_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_SHA256,     RTDIGESTTYPE_SHA256,     32, RTCRX509ALGORITHMIDENTIFIERID_SHA256_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_SHA512,     RTDIGESTTYPE_SHA512,     64, RTCRX509ALGORITHMIDENTIFIERID_SHA512_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_MD2,        RTDIGESTTYPE_INVALID,    16, RTCRX509ALGORITHMIDENTIFIERID_MD2_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_MD4,        RTDIGESTTYPE_INVALID,    16, RTCRX509ALGORITHMIDENTIFIERID_MD4_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_SHA384,     RTDIGESTTYPE_SHA384,     48, RTCRX509ALGORITHMIDENTIFIERID_SHA384_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_SHA224,     RTDIGESTTYPE_SHA224,     28, RTCRX509ALGORITHMIDENTIFIERID_SHA224_WITH_RSA },
    { RTCRX509ALGORITHMIDENTIFIERID_SHA512T224, RTDIGESTTYPE_SHA512T224, 28, NULL },
    { RTCRX509ALGORITHMIDENTIFIERID_SHA512T256, RTDIGESTTYPE_SHA512T256, 32, NULL },
    { RTCRX509ALGORITHMIDENTIFIERID_WHIRLPOOL,  RTDIGESTTYPE_INVALID,    64, NULL },
};

/** The row whose digest identifier is @a pszOid, or NULL. */
const X509ALGROW *rtCrX509AlgRowByDigestOid(const char *pszOid)
{
    for (const X509ALGROW &Row : g_aAlgRows)
        if (strcmp(Row.pszDigestOid, pszOid) == 0)
            return &Row;
    return NULL;
}
} /* anonymous namespace */


RTDECL(RTDIGESTTYPE) RTCrX509AlgorithmIdentifier_QueryDigestType(PCRTCRX509ALGORITHMIDENTIFIER pThis) RT_NOEXCEPT
{
    if (!rtAsn1IsPlausiblePtr(pThis))
        return RTDIGESTTYPE_INVALID;
    /* MD2, MD4 and Whirlpool carry type 0 in the table, which is the answer for them too. */
    X509ALGROW const *pRow = rtCrX509AlgRowByDigestOid(pThis->Algorithm.szObjId);
    return pRow ? pRow->enmType : RTDIGESTTYPE_INVALID;
}


RTDECL(uint32_t) RTCrX509AlgorithmIdentifier_QueryDigestSize(PCRTCRX509ALGORITHMIDENTIFIER pThis) RT_NOEXCEPT
{
    if (!rtAsn1IsPlausiblePtr(pThis))
        return UINT32_MAX;
    X509ALGROW const *pRow = rtCrX509AlgRowByDigestOid(pThis->Algorithm.szObjId);
    return pRow ? pRow->cbHash : UINT32_MAX;
}


RTDECL(int) RTCrX509AlgorithmIdentifier_CompareWithString(PCRTCRX509ALGORITHMIDENTIFIER pThis, const char *pszObjId) RT_NOEXCEPT
{
    int const iDiff = strcmp(pThis->Algorithm.szObjId, pszObjId); /* strcmp compares as unsigned char */
    return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
}


RTDECL(int) RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(const char *pszDigestOid,
                                                                              const char *pszEncryptedDigestOid) RT_NOEXCEPT
{
    X509ALGROW const *pRow = rtCrX509AlgRowByDigestOid(pszDigestOid);
    if (pRow && pRow->pszRsaOid)
        return strcmp(pRow->pszRsaOid, pszEncryptedDigestOid) == 0 ? 0 : 1;
    if (pRow && pRow->enmType == RTDIGESTTYPE_INVALID)
        return 1;   /* Whirlpool: known, but never pairs. */
    return -1;
}


RTDECL(int) RTCrX509AlgorithmIdentifier_CompareDigestAndEncryptedDigest(PCRTCRX509ALGORITHMIDENTIFIER pDigest,
                                                                        PCRTCRX509ALGORITHMIDENTIFIER pEncryptedDigest) RT_NOEXCEPT
{
    return RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(pDigest->Algorithm.szObjId,
                                                                             pEncryptedDigest->Algorithm.szObjId);
}


RTDECL(const char *) RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(const char *pszEncryptionOid,
                                                                                  const char *pszDigestOid) RT_NOEXCEPT
{
    if (strcmp(pszEncryptionOid, RTCRX509ALGORITHMIDENTIFIERID_RSA) == 0)
    {
        for (X509ALGROW const &Row : g_aAlgRows)
            if (   Row.pszRsaOid
                && (strcmp(Row.pszDigestOid, pszDigestOid) == 0 || strcmp(Row.pszRsaOid, pszDigestOid) == 0))
                return Row.pszRsaOid;
        return NULL;
    }
    /* Taken to be a signature identifier already. */
    if (RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(pszDigestOid, pszEncryptionOid) == 0)
        return pszEncryptionOid;
    return NULL;
}


RTDECL(const char *) RTCrX509AlgorithmIdentifier_CombineEncryptionAndDigest(PCRTCRX509ALGORITHMIDENTIFIER pEncryption,
                                                                            PCRTCRX509ALGORITHMIDENTIFIER pDigest) RT_NOEXCEPT
{
    return RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(pEncryption->Algorithm.szObjId,
                                                                        pDigest->Algorithm.szObjId);
}


RTDECL(bool) RTCrX509Validity_IsValidAtTimeSpec(PCRTCRX509VALIDITY pThis, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT
{
    return RTAsn1Time_CompareWithTimeSpec(&pThis->NotBefore, pTimeSpec) <= 0
        && RTAsn1Time_CompareWithTimeSpec(&pThis->NotAfter, pTimeSpec) >= 0;
}


DECLHIDDEN(int) rtCrX509Validity_CheckExtra(PCRTCRX509VALIDITY pThis, uint32_t fFlags, PRTERRINFO pErrInfo,
                                            const char *pszErrorTag)
{
    RT_NOREF(fFlags);
    if (RTAsn1Time_Compare(&pThis->NotBefore, &pThis->NotAfter) > 0)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_VALIDITY_SWAPPED, "%s: NotBefore is after NotAfter", pszErrorTag);
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtCrX509SubjectPublicKeyInfo_CheckExtra(PCRTCRX509SUBJECTPUBLICKEYINFO pThis, uint32_t fFlags,
                                                        PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    RT_NOREF(fFlags);
    if (pThis->SubjectPublicKey.cBits <= 32)
        return RTErrInfoSetF(pErrInfo, VERR_CR_X509_PUBLIC_KEY_TOO_SMALL, "%s: SubjectPublicKey is too small, only %u bits",
                             pszErrorTag, pThis->SubjectPublicKey.cBits);
    return VINF_SUCCESS;
}
