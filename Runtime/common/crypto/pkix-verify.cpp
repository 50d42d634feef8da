/*
 * Whole-operation signature checks with a public key: over data
 * (RTCrPkixPubKeyVerifySignature) and over a finished digest
 * (RTCrPkixPubKeyVerifySignedDigest).  Each verifies twice, first with the
 * library's own signature scheme and then with OpenSSL, and requires both to
 * pass; plus the mapping of a signature algorithm to its key algorithm.
 */
#include <nelk/crypto/pkix.h>
#include <nelk/crypto/x509.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "openssl-glue.h"
#include "pkix-internal.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

/** A plausible pointer to a present ASN.1 object (records that start with their core). */
#define RTCRPKIX_IS_PRESENT_OBJ(a_pObj) (RT_VALID_PTR(a_pObj) && RTASN1CORE_IS_PRESENT(&(a_pObj)->Asn1Core))

/**
 * The OpenSSL digest for a dotted identifier by name, as the OpenSSL passes
 * find it; sets *prc and the error info when an identifier or name is unknown.
 */
static const EVP_MD *rtCrPkixOsslDigestByOid(const char *pszObjId, const char **ppszShortName, int *prc, PRTERRINFO pErrInfo)
{
    // OpenSSL is set up before its object and digest tables are searched.
    rtCrOpenSslInit();
    int const iNid = OBJ_txt2nid(pszObjId);
    if (iNid == NID_undef)
    {
        *prc = RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_OSSL_CIPHER_ALGO_NOT_KNOWN, "Unknown public key algorithm [OpenSSL]: %s",
                             pszObjId);
        return NULL;
    }
    const char *pszShortName = OBJ_nid2sn(iNid);
    // OpenSSL also knows digests by the names of signature algorithms: 1.2.840.113549.1.1.11 has
    // the short name RSA-SHA256, which yields SHA-256. Plain RSA names no digest and fails here,
    // which is why RTCrPkixPubKeyVerifySignedDigest builds a combined identifier first.
    const EVP_MD *pEvpMd = pszShortName ? EVP_get_digestbyname(pszShortName) : NULL;
    if (!pEvpMd)
    {
        *prc = RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_OSSL_CIPHER_ALGO_NOT_KNOWN_EVP, "EVP_get_digestbyname failed on %s (%s)",
                             pszShortName ? pszShortName : "", pszObjId);
        return NULL;
    }
    *ppszShortName = pszShortName;
    return pEvpMd;
}

/** Makes the OpenSSL RSA key from the key BIT STRING. */
static int rtCrPkixOsslPublicKey(PCRTASN1BITSTRING pPublicKey, EVP_PKEY **ppEvpKey, PRTERRINFO pErrInfo)
{
    /* OpenSSL 3 no longer tells a digest's required key type; RSA is the only scheme here. */
    int const iKeyType = EVP_PKEY_RSA;
    // The key belongs to this function until it is stored in *ppEvpKey; from then on the caller
    // frees it. Both failing paths below free it themselves.
    EVP_PKEY *pEvpKey = EVP_PKEY_new();
    if (!pEvpKey)
        return RTErrInfoSetF(pErrInfo, VERR_NO_MEMORY, "EVP_PKEY_new(%d) failed", iKeyType);
    int const iType = EVP_PKEY_type(iKeyType);
    if (iType == 0 || iType == NID_undef)
    {
        EVP_PKEY_free(pEvpKey);
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_OSSL_EVP_PKEY_TYPE_ERROR, "EVP_PKEY_type(%d) failed", iKeyType);
    }
    uint32_t cbKey;
    const unsigned char *pbKey = rtCrPkixBitStringBytes(pPublicKey, &cbKey);
    // The BIT STRING holds the bare RSA public key structure, which is what d2i_PublicKey reads
    // for this type. The call moves pbKey past the bytes it has read, so the pointer no longer
    // marks the start of the key afterwards.
    if (!pbKey || !d2i_PublicKey(iType, &pEvpKey, &pbKey, (long)cbKey))
    {
        EVP_PKEY_free(pEvpKey);
        return RTErrInfoSet(pErrInfo, VERR_CR_PKIX_OSSL_D2I_PUBLIC_KEY_FAILED, "d2i_PublicKey failed");
    }
    *ppEvpKey = pEvpKey;
    return VINF_SUCCESS;
}


/**
 * Starts the library's own pass: refuses remaining parameters and makes the
 * verifying signature object for the algorithm, with the messages of both.
 */
static int rtCrPkixOwnSignature(PCRTASN1OBJID pAlgorithm, PCRTASN1DYNTYPE pParameters, PCRTASN1BITSTRING pPublicKey,
                                PRTCRPKIXSIGNATURE phSignature, PRTERRINFO pErrInfo)
{
    // Callers have already reduced an ASN.1 NULL or absent value to NULL, so a pointer left here
    // means real parameters.
    if (pParameters)
        return RTErrInfoSet(pErrInfo, VERR_CR_PKIX_CIPHER_ALGO_PARAMS_NOT_IMPL, "Cipher algorithm parameters are not yet supported.");
    int rc = RTCrPkixSignatureCreateByObjId(phSignature, pAlgorithm, false /*fSigning*/, pPublicKey, NULL);
    // Whatever stops the creation, an unknown identifier as well as a key that does not decode, is
    // reported to the caller with this one status.
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_CIPHER_ALGO_NOT_KNOWN, "Unknown public key algorithm [NELK]: %s",
                             pAlgorithm->szObjId);
    return VINF_SUCCESS;
}


// Hashes the data twice, once per library, with the digest that the signature algorithm names, and
// checks the signature against each hash. The algorithm must therefore combine RSA with a digest.
// If the first pass fails in its digest or signature step, the second still runs, and the first
// failure is kept for the end.
RTDECL(int) RTCrPkixPubKeyVerifySignature(PCRTASN1OBJID pAlgorithm, PCRTASN1DYNTYPE pParameters,
                                          PCRTASN1BITSTRING pPublicKey, PCRTASN1BITSTRING pSignatureValue,
                                          const void *pvData, size_t cbData, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    // These pointer and presence checks return without filling in the error info, so callers must
    // not expect a message for them.
    if (   !RTCRPKIX_IS_PRESENT_OBJ(pAlgorithm) || !RTCRPKIX_IS_PRESENT_OBJ(pPublicKey)
        || !RTCRPKIX_IS_PRESENT_OBJ(pSignatureValue) || !RT_VALID_PTR(pvData))
        return VERR_INVALID_POINTER;
    if (pParameters && !RT_VALID_PTR(pParameters))
        return VERR_INVALID_POINTER;
    // From here on NULL covers missing, absent and ASN.1 NULL parameters alike.
    pParameters = rtCrPkixEffectiveParams(pParameters);
    if (cbData == 0)
        return VERR_INVALID_PARAMETER;

    /*
     * The library's own pass.
     */
    RTCRPKIXSIGNATURE hSignature;
    // A failure here ends the whole check before OpenSSL is asked, and there is no signature
    // object to release yet.
    int rcNelk = rtCrPkixOwnSignature(pAlgorithm, pParameters, pPublicKey, &hSignature, pErrInfo);
    if (RT_FAILURE(rcNelk))
        return rcNelk;
    RTCRDIGEST hDigest;
    // The identifier is the signature algorithm's, not a plain digest's; the look-up has to accept
    // the combined form.
    rcNelk = RTCrDigestCreateByObjId(&hDigest, pAlgorithm);
    if (RT_SUCCESS(rcNelk))
    {
        rcNelk = RTCrDigestUpdate(hDigest, pvData, cbData);
        if (RT_SUCCESS(rcNelk))
        {
            rcNelk = RTCrPkixSignatureVerifyBitString(hSignature, hDigest, pSignatureValue);
            if (RT_FAILURE(rcNelk))
                RTErrInfoSet(pErrInfo, rcNelk, "RTCrPkixSignatureVerifyBitString failed");
        }
        else
            RTErrInfoSet(pErrInfo, rcNelk, "RTCrDigestUpdate failed");
        RTCrDigestRelease(hDigest);
    }
    else
        RTErrInfoSetF(pErrInfo, rcNelk, "Unknown digest algorithm [NELK]: %s", pAlgorithm->szObjId);
    // Released on the failing paths too, as the OpenSSL pass below works from the raw key and
    // signature again.
    RTCrPkixSignatureRelease(hSignature);

    /*
     * The OpenSSL pass.
     */
    int rcOssl = VINF_SUCCESS;
    const char *pszShortName = NULL;
    const EVP_MD *pEvpMd = rtCrPkixOsslDigestByOid(pAlgorithm->szObjId, &pszShortName, &rcOssl, pErrInfo);
    // This and the next early returns give OpenSSL's status even if the first pass had already
    // failed; the result is a failure either way.
    if (!pEvpMd)
        return rcOssl;
    EVP_MD_CTX *pEvpMdCtx = EVP_MD_CTX_new();
    if (!pEvpMdCtx)
        return RTErrInfoSet(pErrInfo, VERR_NO_MEMORY, "EVP_MD_CTX_new failed");
    // EVP_VerifyInit_ex is OpenSSL's other name for EVP_DigestInit_ex, so the context prepared
    // here can be finished with EVP_VerifyFinal.
    if (!EVP_DigestInit_ex(pEvpMdCtx, pEvpMd, NULL))
    {
        EVP_MD_CTX_free(pEvpMdCtx);
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_OSSL_CIPHER_ALOG_INIT_FAILED,
                             "EVP_VerifyInit_ex failed (algorithm type is %s / %s)", pszShortName, pAlgorithm->szObjId);
    }
    EVP_PKEY *pEvpKey = NULL;
    rcOssl = rtCrPkixOsslPublicKey(pPublicKey, &pEvpKey, pErrInfo);
    if (RT_SUCCESS(rcOssl))
    {
        EVP_DigestUpdate(pEvpMdCtx, pvData, cbData);
        uint32_t cbSignature;
        const uint8_t *pbSignature = rtCrPkixBitStringBytes(pSignatureValue, &cbSignature);
        // EVP_VerifyFinal returns 1 for a match, 0 for a wrong signature and a negative value for
        // an error. The test has to be <= 0, since a plain test for zero would let errors pass as
        // success.
        if (!pbSignature || EVP_VerifyFinal(pEvpMdCtx, pbSignature, (unsigned)cbSignature, pEvpKey) <= 0)
            rcOssl = RTErrInfoSet(pErrInfo, VERR_CR_PKIX_OSSL_VERIFY_FINAL_FAILED, "EVP_VerifyFinal failed");
        EVP_PKEY_free(pEvpKey);
    }
    // Freed after both outcomes of the key step, while the key itself exists just inside the
    // branch above.
    EVP_MD_CTX_free(pEvpMdCtx);

    // Success needs both passes. When both fail the caller gets the first pass's status, although
    // the error info was last written by the OpenSSL pass.
    return RT_FAILURE(rcNelk) ? rcNelk : rcOssl;
}


// Checks a signature against a digest the caller has already fed, so the algorithm may also be
// plain RSA. The first pass takes the digest type from hDigest, and the OpenSSL pass works on the
// hash bytes themselves.
RTDECL(int) RTCrPkixPubKeyVerifySignedDigest(PCRTASN1OBJID pAlgorithm, PCRTASN1DYNTYPE pParameters,
                                             PCRTASN1BITSTRING pPublicKey, void const *pvSignedDigest,
                                             size_t cbSignedDigest, RTCRDIGEST hDigest, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (   !RTCRPKIX_IS_PRESENT_OBJ(pAlgorithm) || !RTCRPKIX_IS_PRESENT_OBJ(pPublicKey) || !RT_VALID_PTR(pvSignedDigest))
        return VERR_INVALID_POINTER;
    if (pParameters && !RT_VALID_PTR(pParameters))
        return VERR_INVALID_POINTER;
    pParameters = rtCrPkixEffectiveParams(pParameters);
    if (!RT_VALID_PTR(hDigest))
        return VERR_INVALID_HANDLE;
    if (cbSignedDigest == 0)
        return VERR_INVALID_PARAMETER;

    /*
     * The library's own pass.
     */
    RTCRPKIXSIGNATURE hSignature;
    int rcNelk = rtCrPkixOwnSignature(pAlgorithm, pParameters, pPublicKey, &hSignature, pErrInfo);
    if (RT_FAILURE(rcNelk))
        return rcNelk;
    // Verification finishes the caller's digest through RTCrDigestFinal, so the caller should not
    // expect to add more data to it afterwards.
    rcNelk = RTCrPkixSignatureVerify(hSignature, hDigest, pvSignedDigest, cbSignedDigest);
    if (RT_FAILURE(rcNelk))
        RTErrInfoSet(pErrInfo, rcNelk, "RTCrPkixSignatureVerify failed");
    RTCrPkixSignatureRelease(hSignature);

    /*
     * The OpenSSL pass, with the signature identifier that combines RSA with the digest.
     */
    const char *pszAlgObjId = pAlgorithm->szObjId;
    // Plain RSA does not say which digest was signed, so the digest object supplies it. RSA with
    // SHA-256, for example, is 1.2.840.113549.1.1.11. Without a combined identifier the digest's
    // own one is used, which is enough because the look-up below is after the digest alone. An
    // algorithm that already names a digest is used unchanged.
    if (strcmp(pszAlgObjId, RTCRX509ALGORITHMIDENTIFIERID_RSA) == 0)
    {
        const char *pszDigestOid = RTCrDigestGetAlgorithmOid(hDigest);
        const char *pszCombined = pszDigestOid
                                ? RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(pszAlgObjId, pszDigestOid) : NULL;
        pszAlgObjId = pszCombined ? pszCombined : pszDigestOid ? pszDigestOid : "";
    }
    int rcOssl = VINF_SUCCESS;
    const char *pszShortName = NULL;
    const EVP_MD *pEvpMd = rtCrPkixOsslDigestByOid(pszAlgObjId, &pszShortName, &rcOssl, pErrInfo);
    if (!pEvpMd)
        return rcOssl;
    EVP_PKEY *pEvpKey = NULL;
    rcOssl = rtCrPkixOsslPublicKey(pPublicKey, &pEvpKey, pErrInfo);
    if (RT_SUCCESS(rcOssl))
    {
        // The context works on pEvpKey, and both are released in reverse order of creation at the
        // end of this branch.
        EVP_PKEY_CTX *pEvpKeyCtx = EVP_PKEY_CTX_new(pEvpKey, NULL);
        if (pEvpKeyCtx)
        {
            int rcEvp = EVP_PKEY_verify_init(pEvpKeyCtx);
            if (rcEvp > 0)
            {
                // This has to follow EVP_PKEY_verify_init, which starts the operation the setting
                // belongs to. It tells OpenSSL which DigestInfo to expect around the hash; without
                // it the hash would be compared with the unpadded content directly.
                rcEvp = EVP_PKEY_CTX_set_signature_md(pEvpKeyCtx, pEvpMd);
                if (rcEvp > 0)
                {
                    uint8_t const *pbHash = RTCrDigestGetHash(hDigest);
                    // A digest that returns no hash counts as 0, a failed verification, and
                    // OpenSSL is not called with a NULL pointer. As with EVP_VerifyFinal, 1 alone
                    // means a match, and negative values are errors.
                    rcEvp = pbHash ? EVP_PKEY_verify(pEvpKeyCtx, (const unsigned char *)pvSignedDigest, cbSignedDigest,
                                                     pbHash, RTCrDigestGetHashSize(hDigest))
                                   : 0;
                    if (rcEvp <= 0)
                        rcOssl = RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_OSSL_VERIFY_FINAL_FAILED, "EVP_PKEY_verify failed (%d)", rcEvp);
                }
                else
                    rcOssl = RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_OSSL_EVP_PKEY_TYPE_ERROR,
                                           "EVP_PKEY_CTX_set_signature_md failed (%d)", rcEvp);
            }
            else
                rcOssl = RTErrInfoSetF(pErrInfo, VERR_CR_PKIX_OSSL_EVP_PKEY_TYPE_ERROR, "EVP_PKEY_verify_init failed (%d)", rcEvp);
            EVP_PKEY_CTX_free(pEvpKeyCtx);
        }
        else
            rcOssl = RTErrInfoSet(pErrInfo, VERR_CR_PKIX_OSSL_EVP_PKEY_TYPE_ERROR, "EVP_PKEY_CTX_new failed");
        EVP_PKEY_free(pEvpKey);
    }

    // As in RTCrPkixPubKeyVerifySignature, the first pass's failure goes before OpenSSL's, and
    // success needs both.
    return RT_FAILURE(rcNelk) ? rcNelk : rcOssl;
}


// Compares the numeric components with two known prefixes and then checks the last one.
// 1.2.840.113549.1.1.11 has 7 components and ends in 11, so it gives the RSA identifier;
// 1.2.840.113549.1.1.1, plain RSA itself, ends in 1 and gives NULL, as does an identifier outside
// both families.
RTDECL(const char *) RTCrPkixGetCiperOidFromSignatureAlgorithm(PCRTASN1OBJID pAlgorithm) RT_NOEXCEPT
{
    /* sha*WithRSAEncryption and md*WithRSAEncryption under PKCS #1, and the OIW RSA signature identifiers. */
    static uint32_t const s_auPkcs1[] = { 1, 2, 840, 113549, 1, 1 };
    static uint32_t const s_auOiw[]   = { 1, 3, 14, 3, 2 };
    if (!RT_VALID_PTR(pAlgorithm) || !pAlgorithm->pauComponents)
        return NULL;
    uint32_t const cComponents = pAlgorithm->cComponents;
    // The count is tested first, so memcmp compares six components that are known to exist and
    // index 6 is the last one.
    if (cComponents == 7 && memcmp(pAlgorithm->pauComponents, s_auPkcs1, sizeof(s_auPkcs1)) == 0)
    {
        uint32_t const uLast = pAlgorithm->pauComponents[6];
        // These ranges match the PKCS #1 entries of g_apszRsaAliases; 6 to 10 are left out there
        // too.
        if ((uLast >= 2 && uLast <= 5) || (uLast >= 11 && uLast <= 14))
            return RTCRX509ALGORITHMIDENTIFIERID_RSA;
    }
    else if (cComponents == 6 && memcmp(pAlgorithm->pauComponents, s_auOiw, sizeof(s_auOiw)) == 0)
    {
        uint32_t const uLast = pAlgorithm->pauComponents[5];
        // The same six endings stand in g_apszRsaAliases under 1.3.14.3.2, and the two lists
        // should change together.
        if (uLast == 11 || uLast == 14 || uLast == 15 || uLast == 24 || uLast == 25 || uLast == 29)
            return RTCRX509ALGORITHMIDENTIFIERID_RSA;
    }
    return NULL;
}
