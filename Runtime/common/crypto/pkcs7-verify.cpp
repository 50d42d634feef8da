/*
 * Verification of PKCS #7 SignedData (pkcs7-verify.h): one digest per listed
 * algorithm over the signed content, then per signer the certificate look-up,
 * path building and validation at the signing time, a counter-signer's time,
 * a Microsoft time-stamp's time (the time-stamp verified by the same entry
 * point and bound to the signature by its message imprint) or the caller's
 * time, the authenticated-attribute check and the signature itself; last the
 * whole message once more with OpenSSL's PKCS7_verify.  Also the default and
 * code-signing certificate callbacks.
 */
#include <nelk/crypto/pkcs7-verify.h>

#include <nelk/crypto/digest.h>
#include <nelk/crypto/pkix.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>

#include "openssl-glue.h"
#include "x509-certpaths-internal.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

/** Internal flag: the signer being verified is a counter-signer (no content-type attribute rules). */
#define RTCRPKCS7VERIFY_SD_F_COUNTER_SIGNATURE_SIGNING_TIME_ONLY   RT_BIT_32(31)


/*********************************************************************************************************************************
*   Certificate callbacks                                                                                                        *
*********************************************************************************************************************************/

/** The key-usage rule for content signers: digitalSignature when a key usage extension is present. */
static int rtCrPkcs7VerifyCertKeyUsage(PCRTCRX509CERTIFICATE pCert, PRTERRINFO pErrInfo)
{
    // A certificate without a key usage extension passes, since nothing then restricts the key;
    // only an extension that is present and lacks the digitalSignature bit is refused.
    if (   (pCert->TbsCertificate.fFlags & RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE)
        && !(pCert->TbsCertificate.fKeyUsage & RTCRX509CERT_KEY_USAGE_F_DIGITAL_SIGNATURE))
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, "fKeyUsage=%#x, missing %#x",
                             pCert->TbsCertificate.fKeyUsage, RTCRX509CERT_KEY_USAGE_F_DIGITAL_SIGNATURE);
    return VINF_SUCCESS;
}

/** The time-stamping rule: an extended key usage with time stamping or Microsoft time-stamp signing. */
static int rtCrPkcs7VerifyCertTimestamping(PCRTCRX509CERTIFICATE pCert, PRTERRINFO pErrInfo)
{
    // Stricter than the key-usage rule above: here a missing extension is itself a failure,
    // because a certificate must state explicitly that it may sign time-stamps.
    if (!(pCert->TbsCertificate.fFlags & RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE))
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, "No extended key usage certificate attribute.");
    uint64_t const fWanted = RTCRX509CERT_EKU_F_TIMESTAMPING | RTCRX509CERT_EKU_F_MS_TIMESTAMP_SIGNING;
    // Either of the two purposes is enough, so the test fails only when both bits are clear.
    if (!(pCert->TbsCertificate.fExtKeyUsage & fWanted))
        /* Both 64-bit values print with %#x, that is their low 32 bits. */
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, "fExtKeyUsage=%#x, missing %#x (time stamping)",
                             (uint32_t)pCert->TbsCertificate.fExtKeyUsage, (uint32_t)fWanted);
    return VINF_SUCCESS;
}

// Default certificate callback, also used when the caller passes no callback. The purpose bits in
// fFlags are tested independently and add up: a signer judged at its own signing time arrives with
// both bits set and must meet both rules. With neither bit set the certificate is accepted. The
// paths handle is ignored, so NIL (passed for a certificate from the trusted store) is fine.
RTDECL(int) RTCrPkcs7VerifyCertCallbackDefault(PCRTCRX509CERTIFICATE pCert, RTCRX509CERTPATHS hCertPaths,
                                               uint32_t fFlags, void *pvUser, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(hCertPaths, pvUser);
    int rc = VINF_SUCCESS;
    if (fFlags & RTCRPKCS7VERIFYCERT_F_SIGNED_DATA)
        rc = rtCrPkcs7VerifyCertKeyUsage(pCert, pErrInfo);
    // Runs only if the key-usage rule passed, so the first failure keeps its status and error
    // text.
    if ((fFlags & RTCRPKCS7VERIFYCERT_F_TIMESTAMP) && RT_SUCCESS(rc))
        rc = rtCrPkcs7VerifyCertTimestamping(pCert, pErrInfo);
    return rc;
}

// Stricter callback for code signing: content signers need the key-usage rule plus an extended key
// usage extension that contains code signing. Time-stamp signers get the same rule as in the
// default callback. With both purpose bits set, a certificate needs code signing as well as one of
// the time-stamping purposes.
RTDECL(int) RTCrPkcs7VerifyCertCallbackCodeSigning(PCRTCRX509CERTIFICATE pCert, RTCRX509CERTPATHS hCertPaths,
                                                   uint32_t fFlags, void *pvUser, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(hCertPaths, pvUser);
    int rc = VINF_SUCCESS;
    if (fFlags & RTCRPKCS7VERIFYCERT_F_SIGNED_DATA)
    {
        rc = rtCrPkcs7VerifyCertKeyUsage(pCert, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
        // An absent extension is reported separately from one that lacks the bit; without this
        // test the caller would get a misleading value of zero from the check below.
        if (!(pCert->TbsCertificate.fFlags & RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE))
            return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, "No extended key usage certificate attribute.");
        if (!(pCert->TbsCertificate.fExtKeyUsage & RTCRX509CERT_EKU_F_CODE_SIGNING))
            return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, "fExtKeyUsage=%#x, missing %#x",
                                 (uint32_t)pCert->TbsCertificate.fExtKeyUsage, (uint32_t)RTCRX509CERT_EKU_F_CODE_SIGNING);
    }
    // A failed content-signer check has already returned, so this assignment cannot hide an
    // earlier error.
    if (fFlags & RTCRPKCS7VERIFYCERT_F_TIMESTAMP)
        rc = rtCrPkcs7VerifyCertTimestamping(pCert, pErrInfo);
    return rc;
}


/*********************************************************************************************************************************
*   The signed content                                                                                                           *
*********************************************************************************************************************************/

/** The signed content bytes and the buffer (if any) they live in. */
typedef struct RTCRPKCS7VERIFYCONTENT
{
    // Points either into memory the message owns or into pvFree, so it is valid only as long as
    // both live. NULL with cb zero stands for no content.
    uint8_t const  *pb;
    uint32_t        cb;
    // Owned by whoever called rtCrPkcs7VerifyGetSignedContent; NULL when the bytes were not
    // copied. It has to outlive the last use of pb, which in the entry point is the OpenSSL pass.
    void           *pvFree;
} RTCRPKCS7VERIFYCONTENT;

/**
 * When @a pb..cb is exactly one primitive OCTET STRING with a definite length, gives its content bytes.
 */
static bool rtCrPkcs7IsOneOctetString(uint8_t const *pb, uint32_t cb, uint8_t const **ppbContent, uint32_t *pcbContent)
{
    // Two bytes are the smallest complete encoding: 04 00 is an empty string and yields a zero
    // length. A constructed string has another tag byte and is refused here.
    if (cb < 2 || pb[0] != ASN1_TAG_OCTET_STRING)
        return false;
    uint32_t cbHdr = 2;
    uint32_t cbValue = pb[1];
    // With the high bit set, the low seven bits give the number of length bytes that follow. For
    // 04 82 01 00 and 256 content bytes, cb is 260, cbLen is 2, cbValue becomes 0x100 and cbHdr
    // becomes 4; 256 equals 260 - 4, so the test at the end accepts it.
    if (cbValue & 0x80)
    {
        uint32_t const cbLen = cbValue & 0x7f;
        // Zero length bytes would mean the indefinite form. More than four would overflow the
        // 32-bit cbValue, and the last test keeps the loop below from reading past the buffer.
        if (cbLen == 0 || cbLen > 4 || cb < 2 + cbLen)
            return false;
        cbValue = 0;
        for (uint32_t i = 0; i < cbLen; i++)
            cbValue = (cbValue << 8) | pb[2 + i];
        cbHdr += cbLen;
    }
    // Demands an exact fit, so trailing bytes and truncated strings both fail. The subtraction
    // cannot wrap, because cb has been checked to be at least cbHdr. The output parameters are
    // written only after this point.
    if (cbValue != cb - cbHdr)
        return false;
    *ppbContent = pb + cbHdr;
    *pcbContent = cbValue;
    return true;
}

/**
 * Finds the bytes the content digests cover: the content bytes of the decoded object the inner content carries
 * (the indirect-data SEQUENCE, or the inner OCTET STRING of CMS-wrapped content); for undecoded content whose [0]
 * holds one OCTET STRING, that string's content bytes; otherwise the [0]'s content.
 */
static int rtCrPkcs7VerifyGetSignedContent(PCRTCRPKCS7SIGNEDDATA pSignedData, RTCRPKCS7VERIFYCONTENT *pContent,
                                           PRTERRINFO pErrInfo)
{
    // Cleared first so that the early successful return for absent content hands back an empty
    // range and nothing to free.
    pContent->pb     = NULL;
    pContent->cb     = 0;
    pContent->pvFree = NULL;

    PCRTCRPKCS7CONTENTINFO pInner = &pSignedData->ContentInfo;
    // The object decoded from CMS-wrapped content takes precedence over the one held directly in
    // the union; with neither, the raw [0] content further down is used.
    PCRTASN1CORE pObjCore = pInner->pCmsContent ? &pInner->pCmsContent->Asn1Core
                          : pInner->u.pCore     ? pInner->u.pCore : NULL;
    if (pObjCore)
    {
        uint8_t const *pb;
        uint32_t       cb, cbHdr;
        int rc = rtCrAsn1QueryEncodedBytes(pObjCore, &pb, &cb, &cbHdr, &pContent->pvFree, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
        // The signature covers the content bytes without their tag and length, so the header is
        // cut off. pvFree, if set, still holds the start of the buffer, which is the pointer that
        // must be freed.
        pContent->pb = pb + cbHdr;
        pContent->cb = cb - cbHdr;
        return VINF_SUCCESS;
    }

    PCRTASN1CORE pRaw = &pInner->Content.Asn1Core;
    // Detached or missing content is not an error here; the digests are then computed over zero
    // bytes.
    if (!RTASN1CORE_IS_PRESENT(pRaw) || !pRaw->uData.pu8)
        return VINF_SUCCESS;
    // The helper leaves its outputs alone when it returns false, so both fields are set in exactly
    // one of the two branches. Content that is not exactly one string is hashed whole, including
    // the tags inside it.
    if (!rtCrPkcs7IsOneOctetString(pRaw->uData.pu8, pRaw->cb, &pContent->pb, &pContent->cb))
    {
        pContent->pb = pRaw->uData.pu8;
        pContent->cb = pRaw->cb;
    }
    return VINF_SUCCESS;
}


/*********************************************************************************************************************************
*   The OpenSSL cross-check                                                                                                      *
*********************************************************************************************************************************/

/** Moves the certificates of @a hStore onto @a pStack. */
static int rtCrPkcs7VerifyAddStoreToStack(STACK_OF(X509) *pStack, RTCRSTORE hStore)
{
    // On success every certificate reference has passed to pStack and only an empty container is
    // left to free. On failure pStack may already hold some of them; they stay there for its owner
    // to free.
    void *pvStack = NULL;
    int rc = RTCrStoreConvertToOpenSslCertStack(hStore, 0, &pvStack);
    if (RT_FAILURE(rc))
        return rc;
    STACK_OF(X509) *pFrom = (STACK_OF(X509) *)pvStack;
    X509 *pCert;
    // Shifting takes the reference out of the source stack, so no certificate is in two stacks at
    // once and none is freed twice.
    while ((pCert = sk_X509_shift(pFrom)) != NULL)
        if (!sk_X509_push(pStack, pCert))
        {
            // At this point the certificate belongs to neither stack, so neither clean-up would
            // reach it.
            X509_free(pCert);
            rc = VERR_NO_MEMORY;
            break;
        }
    // Frees what a failed push left behind, along with the stack itself.
    sk_X509_pop_free(pFrom, X509_free);
    return rc;
}

/** Whether OpenSSL has a digest for every digest algorithm the message lists. */
static bool rtCrPkcs7OsslKnowsAllDigests(PKCS7 *pOsslPkcs7)
{
    // The type test comes first because d is a union; d.sign may only be read for a signed
    // message, and it can still be NULL.
    if (!PKCS7_type_is_signed(pOsslPkcs7) || !pOsslPkcs7->d.sign)
        return false;
    STACK_OF(X509_ALGOR) *pAlgs = pOsslPkcs7->d.sign->md_algs;
    // One unknown algorithm is enough to return false, and the caller then puts a filter in front
    // of the content stream.
    for (int i = 0; i < sk_X509_ALGOR_num(pAlgs); i++)
        if (!EVP_get_digestbyobj(sk_X509_ALGOR_value(pAlgs, i)->algorithm))
            return false;
    return true;
}

// Parses the message anew with OpenSSL and lets PKCS7_verify check attributes and signatures over
// the same content bytes that the main code hashed. It judges neither certificate paths nor times;
// those are settled by the signer checks. pErrInfo may be NULL, which the entry point uses when an
// earlier error has to be kept.
static int rtCrPkcs7VerifySignedDataUsingOpenSsl(PCRTCRPKCS7CONTENTINFO pContentInfo, RTCRSTORE hAdditionalCerts,
                                                 RTCRSTORE hTrustedCerts, void const *pvContent, uint32_t cbContent,
                                                 PRTERRINFO pErrInfo)
{
    /* The message from its encoding: the input bytes, or a fresh DER encoding of a copy. */
    uint8_t const *pbEncoded;
    uint32_t       cbEncoded;
    void          *pvFree;
    int rc = rtCrAsn1QueryEncodedBytes(&pContentInfo->SeqCore, &pbEncoded, &cbEncoded, NULL, &pvFree, NULL);
    if (RT_FAILURE(rc))
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_OSSL_D2I_FAILED, "d2i_PKCS7 failed");
    rtCrOpenSslInit();
    // d2i_PKCS7 advances the pointer it is given, so it gets a separate cursor.
    const unsigned char *pbCursor = pbEncoded;
    PKCS7 *pOsslPkcs7 = d2i_PKCS7(NULL, &pbCursor, (long)cbEncoded);
    // The parsed object has its own copies of the data, so the temporary encoding can go before
    // the result is even looked at, which covers the failure path too.
    if (pvFree)
        RTMemTmpFree(pvFree);
    if (!pOsslPkcs7)
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_OSSL_D2I_FAILED, "d2i_PKCS7 failed");

    /* The certificates to find signers among: the additional store, the trusted store (a signer may be found only
       there) and the message's own; only signatures are checked, so trust does not depend on this list. */
    STACK_OF(X509) *pAddCerts = NULL;
    // Both branches leave a stack that this function owns, or NULL on failure. From here on the
    // code does not return early but falls through to the clean-up at the end.
    if (hAdditionalCerts != NIL_RTCRSTORE)
    {
        void *pvStack = NULL;
        rc = RTCrStoreConvertToOpenSslCertStack(hAdditionalCerts, 0, &pvStack);
        pAddCerts = (STACK_OF(X509) *)pvStack;
    }
    else
    {
        pAddCerts = sk_X509_new_null();
        rc = pAddCerts ? VINF_SUCCESS : VERR_NO_MEMORY;
    }
    if (RT_SUCCESS(rc) && hTrustedCerts != NIL_RTCRSTORE)
        rc = rtCrPkcs7VerifyAddStoreToStack(pAddCerts, hTrustedCerts);
    if (RT_SUCCESS(rc))
    {
        PCRTCRPKCS7SETOFCERTS pCerts = &pContentInfo->u.pSignedData->Certificates;
        // Only plain X.509 entries can be turned into OpenSSL certificates; other choices in the
        // set are passed over.
        for (uint32_t i = 0; i < pCerts->cItems; i++)
            if (pCerts->paItems[i].enmChoice == RTCRPKCS7CERTCHOICE_X509_CERT)
                rtCrOpenSslAddX509CertToStack(pAddCerts, &pCerts->paItems[i].u.pX509Cert->SeqCore);

        // Stays NULL when there is no trusted store. PKCS7_verify accepts that because the flags
        // below turn off chain verification, and X509_STORE_free ignores NULL.
        void *pvStore = NULL;
        if (hTrustedCerts != NIL_RTCRSTORE)
            rc = RTCrStoreConvertToOpenSslCertStore(hTrustedCerts, 0, &pvStore);
        if (RT_SUCCESS(rc))
        {
            X509_STORE *pTrustedStore = (X509_STORE *)pvStore;
            BIO *pBioContent = BIO_new_mem_buf(pvContent, (int)cbContent);
            BIO *pBioVerify = pBioContent;
            // The filter is added only for messages that list a digest OpenSSL lacks; others are
            // verified straight from the memory stream.
            if (pBioContent && !rtCrPkcs7OsslKnowsAllDigests(pOsslPkcs7))
            {
                /* Given a memory stream, PKCS7_verify works on a copy of it, which it leaks when it cannot set up
                   the digests; behind a pass-through filter the stream is used as it is. */
                BIO *pBioFilter = BIO_new(BIO_f_null());
                // BIO_push returns the head of the chain, so pBioVerify is the filter with the
                // content stream behind it.
                pBioVerify = pBioFilter ? BIO_push(pBioFilter, pBioContent) : NULL;
            }
            if (pBioVerify)
            {
                // NOVERIFY skips the signers' chain checks and NOCHAIN keeps the message's
                // certificates from being used as chain material, leaving the digests and
                // signatures to be checked.
                uint32_t const fOsslFlags = PKCS7_NOCHAIN | PKCS7_NOVERIFY;
                if (PKCS7_verify(pOsslPkcs7, pAddCerts, pTrustedStore, pBioVerify, NULL, fOsslFlags) == 0)
                {
                    // The text ends in a colon because the queued OpenSSL errors are fed to the
                    // error-info callback right after it.
                    rc = RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_OSSL_VERIFY_FAILED, "PKCS7_verify failed: ");
                    if (pErrInfo)
                        ERR_print_errors_cb(rtCrOpenSslErrInfoCallback, pErrInfo);
                }
                // Frees the whole chain, with or without the filter. The content bytes are
                // untouched, since a memory stream made from an existing buffer does not own it.
                BIO_free_all(pBioVerify);
            }
            else
                BIO_free(pBioContent);
            // The error queue belongs to the thread; entries left in it would show up as the cause
            // of some later, unrelated OpenSSL failure.
            ERR_clear_error();
            X509_STORE_free(pTrustedStore);
        }
        else
            RTErrInfoSet(pErrInfo, rc, "RTCrStoreConvertToOpenSslCertStore failed");
    }
    else
        RTErrInfoSet(pErrInfo, rc, "RTCrStoreConvertToOpenSslCertStack failed");
    // May be NULL when creating the stack failed. Otherwise the stack and the references gathered
    // from the stores and the message are released together.
    if (pAddCerts)
        sk_X509_pop_free(pAddCerts, X509_free);
    PKCS7_free(pOsslPkcs7);
    return rc;
}


/*********************************************************************************************************************************
*   Signer checks                                                                                                                *
*********************************************************************************************************************************/

/** What every signer check needs besides the signer. */
typedef struct RTCRPKCS7VERIFYCTX
{
    // All members are borrowed from the entry point's caller or its stack and stay the same for
    // every signer of a message. A counter-signer is checked with the same context, so its
    // certificate is looked up in the same stores and the same certificate set.
    PCRTCRPKCS7SIGNEDDATA           pSignedData;
    RTCRSTORE                       hAdditionalCerts;
    RTCRSTORE                       hTrustedCerts;
    PFNRTCRPKCS7VERIFYCERTCALLBACK  pfnVerifyCert;
    void                           *pvUser;
    PRTERRINFO                      pErrInfo;
    /** Issuer keys of the certificate set, kept between the signers' path builds. */
    RTCRX509CERTPATHSKEYCACHE      *pKeyCache;
} RTCRPKCS7VERIFYCTX;
typedef RTCRPKCS7VERIFYCTX const *PCRTCRPKCS7VERIFYCTX;

/**
 * Checks the authenticated attributes against the content digest and the content type, and replaces @a phDigest
 * by the digest of the attributes, which is what the signature covers.
 */
static int rtCrPkcs7VerifyAuthAttribs(PCRTCRPKCS7VERIFYCTX pCtx, PCRTCRPKCS7SIGNERINFO pSignerInfo, uint32_t fFlags,
                                      PRTCRDIGEST phDigest)
{
    PRTERRINFO const pErrInfo = pCtx->pErrInfo;
    // A counter-signer signs another signature and not typed content, so its content-type
    // attribute may be missing and its value is not compared. The message digest is required in
    // both cases.
    bool const fCounterSigner = RT_BOOL(fFlags & RTCRPKCS7VERIFY_SD_F_COUNTER_SIGNATURE_SIGNING_TIME_ONLY);
    bool fFoundContentType = false;
    bool fFoundMessageDigest = false;
    PCRTCRPKCS7ATTRIBUTES pAttribs = &pSignerInfo->AuthenticatedAttributes;
    // Attributes other than the two handled here are not examined, yet they are still covered by
    // the signature through the digest made below. The loop must finish before phDigest is
    // replaced, since the message-digest attribute is compared with the content digest.
    for (uint32_t i = pAttribs->cItems; i-- > 0;)
    {
        PCRTCRPKCS7ATTRIBUTE pAttrib = &pAttribs->paItems[i];
        if (RTAsn1ObjId_CompareWithString(&pAttrib->Type, RTCR_PKCS9_ID_CONTENT_TYPE_OID) == 0)
        {
            /* The sanity check reported these for the message's own signers; counter-signers come here unchecked. */
            if (   fFoundContentType
                || pAttrib->enmType != RTCRPKCS7ATTRIBUTETYPE_OBJ_IDS
                || pAttrib->uValues.pObjIds->cItems != 1)
                return VERR_CR_PKCS7_INTERNAL_ERROR;
            fFoundContentType = true;
            PCRTASN1OBJID pValue = &pAttrib->uValues.pObjIds->paItems[0];
            // Ties the signature to the kind of content as well as its bytes: the signed attribute
            // has to name the content type that the message declares.
            if (   !fCounterSigner
                && RTAsn1ObjId_Compare(pValue, &pCtx->pSignedData->ContentInfo.ContentType) != 0)
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_CONTENT_TYPE_ATTRIB_MISMATCH, "Expected content-type %s, found %s",
                                     pValue->szObjId, pCtx->pSignedData->ContentInfo.ContentType.szObjId);
        }
        else if (RTAsn1ObjId_CompareWithString(&pAttrib->Type, RTCR_PKCS9_ID_MESSAGE_DIGEST_OID) == 0)
        {
            // A second message-digest attribute, another value type or a value count other than
            // one is refused, so there is exactly one value to compare.
            if (   fFoundMessageDigest
                || pAttrib->enmType != RTCRPKCS7ATTRIBUTETYPE_OCTET_STRINGS
                || pAttrib->uValues.pOctetStrings->cItems != 1)
                return VERR_CR_PKCS7_INTERNAL_ERROR;
            fFoundMessageDigest = true;
            PCRTASN1CORE pValue = &pAttrib->uValues.pOctetStrings->paItems[0].Asn1Core;
            if (!RTCrDigestMatch(*phDigest, pValue->uData.pv, pValue->cb))
            {
                size_t const cbHash = RTCrDigestGetHashSize(*phDigest);
                // With unequal lengths only the sizes are reported. The longer message below
                // prints cbHash bytes of both values and would read past a shorter attribute, for
                // instance 32 bytes from a 20-byte value.
                if (cbHash != pValue->cb)
                    return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH,
                                         "Authenticated message-digest attribute mismatch: cbHash=%#zx cbValue=%#x",
                                         cbHash, pValue->cb);
                return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH,
                                     "Authenticated message-digest attribute mismatch (cbHash=%#zx):\n"
                                     "signed: %.*Rhxs\n"
                                     "our:    %.*Rhxs\n",
                                     cbHash, (int)cbHash, pValue->uData.pv, (int)cbHash, RTCrDigestGetHash(*phDigest));
            }
        }
    }

    if (!fFoundContentType && !fCounterSigner)
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_MISSING_CONTENT_TYPE_ATTRIB, "Missing authenticated content-type attribute.");
    if (!fFoundMessageDigest)
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_MISSING_MESSAGE_DIGEST_ATTRIB,
                            "Missing authenticated message-digest attribute.");

    PCRTASN1DYNTYPE pParams = &pSignerInfo->DigestAlgorithm.Parameters;
    // The digest below is created from the object identifier alone, so parameters other than an
    // explicit NULL would go unnoticed; they are refused instead.
    if (RTASN1CORE_IS_PRESENT(&pParams->u.Core) && pParams->enmType != RTASN1TYPE_NULL)
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_DIGEST_PARAMS_NOT_IMPL, "Digest algorithm has unsupported parameters");

    /* The signature covers the attributes' DER encoding with the SET tag instead of the implicit [0]. */
    RTCRDIGEST hDigest;
    // Goes into a local handle first: if creation fails, phDigest still holds the old digest and
    // the caller's release stays balanced.
    int rc = RTCrDigestCreateByObjId(&hDigest, &pSignerInfo->DigestAlgorithm.Algorithm);
    if (RT_FAILURE(rc))
        return rc;
    // Hands the caller's reference over from the content digest to the new one. The caller
    // releases whatever phDigest holds afterwards, even when a later step here fails.
    RTCrDigestRelease(*phDigest);
    *phDigest = hDigest;

    uint8_t const *pbEncoded;
    uint32_t       cbEncoded;
    void          *pvFree;
    rc = rtCrAsn1QueryEncodedBytes(&pAttribs->SetCore, &pbEncoded, &cbEncoded, NULL, &pvFree, pErrInfo);
    if (RT_SUCCESS(rc))
    {
        // The stored encoding starts with the context tag byte 0xA0, while the signer hashed 0x31,
        // the tag of a constructed SET. Feeding that byte first and then the encoding from its
        // second byte on gives the right digest without changing the message; the length bytes are
        // the same in both forms.
        static uint8_t const s_bSetOf = ASN1_TAG_SET | ASN1_TAGFLAG_CONSTRUCTED;
        rc = RTCrDigestUpdate(hDigest, &s_bSetOf, 1);
        if (RT_SUCCESS(rc))
            rc = RTCrDigestUpdate(hDigest, pbEncoded + 1, cbEncoded - 1);
        // No output buffer is given, because the result stays in the digest object, where the
        // signature check picks it up.
        if (RT_SUCCESS(rc))
            rc = RTCrDigestFinal(hDigest, NULL, 0);
        if (pvFree)
            RTMemTmpFree(pvFree);
    }
    return rc;
}

/**
 * Verifies one signer at one time: finds its certificate, validates it (or lets the callback alone judge a trusted
 * one), checks the authenticated attributes and the signature over @a hDigest.
 */
static int rtCrPkcs7VerifySignerInfo(PCRTCRPKCS7VERIFYCTX pCtx, PCRTCRPKCS7SIGNERINFO pSignerInfo, RTCRDIGEST hDigest,
                                     uint32_t fFlags, PCRTTIMESPEC pValidationTime, uint32_t fPurpose)
{
    PRTERRINFO const pErrInfo = pCtx->pErrInfo;
    PCRTCRX509NAME    pIssuer = &pSignerInfo->IssuerAndSerialNumber.Name;
    PCRTASN1INTEGER   pSerial = &pSignerInfo->IssuerAndSerialNumber.SerialNumber;

    /* The certificate: trusted store, additional store, the message's own. */
    PCRTCRCERTCTX pCertCtx = NULL;
    bool fTrusted = false;
    // The look-up goes by issuer and serial number, the only identification a SignerInfo has here.
    // The order matters: a certificate found in the trusted store is judged differently from the
    // same one found elsewhere.
    if (pCtx->hTrustedCerts != NIL_RTCRSTORE)
    {
        pCertCtx = RTCrStoreCertByIssuerAndSerialNo(pCtx->hTrustedCerts, pIssuer, pSerial);
        // A context may come without a decoded X.509 certificate. It is of no use here, so it is
        // dropped and the next source gets its turn.
        if (pCertCtx && !pCertCtx->pCert)
        {
            RTCrCertCtxRelease(pCertCtx);
            pCertCtx = NULL;
        }
        fTrusted = pCertCtx != NULL;
    }
    if (!pCertCtx && pCtx->hAdditionalCerts != NIL_RTCRSTORE)
    {
        pCertCtx = RTCrStoreCertByIssuerAndSerialNo(pCtx->hAdditionalCerts, pIssuer, pSerial);
        if (pCertCtx && !pCertCtx->pCert)
        {
            RTCrCertCtxRelease(pCertCtx);
            pCertCtx = NULL;
        }
    }
    // A certificate from the message has no context and is borrowed from the message itself. One
    // from a store lives only as long as pCertCtx, which is therefore held until the end of the
    // function.
    PCRTCRX509CERTIFICATE pCert = pCertCtx ? pCertCtx->pCert
                                : RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(&pCtx->pSignedData->Certificates,
                                                                                      pIssuer, pSerial);
    // No context can be held at this point, since one that was kept always supplies pCert, so a
    // plain return leaks nothing.
    if (!pCert)
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_SIGNED_DATA_CERT_NOT_FOUND, "Certificate not found: serial=%.*Rhxs",
                             (int)pSerial->Asn1Core.cb, pSerial->Asn1Core.uData.pu8);

    /* Judge it: the callback alone for a trusted one, else built and validated paths first. */
    int rc;
    // A signer found directly in the trusted store needs no path, so the validation time plays no
    // part for it; the callback gets NIL instead of a paths handle and has to cope with that.
    if (fTrusted)
        rc = pCtx->pfnVerifyCert(pCert, NIL_RTCRX509CERTPATHS, fPurpose, pCtx->pvUser, pErrInfo);
    else
    {
        RTCRX509CERTPATHS hCertPaths;
        rc = RTCrX509CertPathsCreate(&hCertPaths, pCert);
        if (RT_FAILURE(rc))
        {
            if (pCertCtx)
                RTCrCertCtxRelease(pCertCtx);
            return rc;
        }
        // Shares issuer keys between the path builds of this message, including those for
        // counter-signers and repeated signing times.
        rtCrX509CertPathsSetKeyCache(hCertPaths, pCtx->pKeyCache);
        rc = RTCrX509CertPathsSetValidTimeSpec(hCertPaths, pValidationTime);
        // Each setter runs only while rc is still good, so the first configuration error is the
        // one reported below.
        if (pCtx->hTrustedCerts != NIL_RTCRSTORE && RT_SUCCESS(rc))
            rc = RTCrX509CertPathsSetTrustedStore(hCertPaths, pCtx->hTrustedCerts);
        if (pCtx->hAdditionalCerts != NIL_RTCRSTORE && RT_SUCCESS(rc))
            rc = RTCrX509CertPathsSetUntrustedStore(hCertPaths, pCtx->hAdditionalCerts);
        if (pCtx->pSignedData->Certificates.cItems > 0 && RT_SUCCESS(rc))
            rc = RTCrX509CertPathsSetUntrustedSet(hCertPaths, &pCtx->pSignedData->Certificates);
        if (RT_SUCCESS(rc))
        {
            rc = RTCrX509CertPathsBuild(hCertPaths, pErrInfo);
            if (RT_SUCCESS(rc))
                rc = RTCrX509CertPathsValidateAll(hCertPaths, NULL, pErrInfo);
            // The callback sees only certificates whose paths were built and validated, and it has
            // the last word on whether they suit the purpose.
            if (RT_SUCCESS(rc))
                rc = pCtx->pfnVerifyCert(pCert, hCertPaths, fPurpose, pCtx->pvUser, pErrInfo);
        }
        else
            RTErrInfoSetF(pErrInfo, rc, "Error configuring path builder: %Rrc", rc);
        RTCrX509CertPathsRelease(hCertPaths);
    }

    /* The attributes and the signature. */
    if (RT_SUCCESS(rc))
    {
        // Takes a reference of its own, because the attribute check may release this handle and
        // put another in its place. Since hDigest is a by-value parameter, the caller's handle is
        // unaffected and can be used again for the next signing time.
        if (RTCrDigestRetain(hDigest) == UINT32_MAX)
            rc = VERR_CR_PKCS7_INTERNAL_ERROR;
        else
        {
            // Without authenticated attributes the signature covers the content digest directly
            // and hDigest stays as it came in.
            if (RTASN1CORE_IS_PRESENT(&pSignerInfo->AuthenticatedAttributes.SetCore))
                rc = rtCrPkcs7VerifyAuthAttribs(pCtx, pSignerInfo, fFlags, &hDigest);
            if (RT_SUCCESS(rc))
            {
                PCRTCRX509SUBJECTPUBLICKEYINFO pSpki = &pCert->TbsCertificate.SubjectPublicKeyInfo;
                RTCRPKIXSIGNATURE hSignature;
                // The key and its algorithm come from the certificate, while the parameters come
                // from the SignerInfo.
                rc = RTCrPkixSignatureCreateByObjId(&hSignature, &pSpki->Algorithm.Algorithm, false /*fSigning*/,
                                                    &pSpki->SubjectPublicKey,
                                                    &pSignerInfo->DigestEncryptionAlgorithm.Parameters);
                if (RT_SUCCESS(rc))
                {
                    rc = RTCrPkixSignatureVerifyOctetString(hSignature, hDigest, &pSignerInfo->EncryptedDigest);
                    if (RT_FAILURE(rc))
                        rc = RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_SIGNATURE_VERIFICATION_FAILED,
                                           "Signature verficiation failed: %Rrc", rc);
                    RTCrPkixSignatureRelease(hSignature);
                }
                else
                    rc = RTErrInfoSetF(pErrInfo, rc, "Failure to instantiate public key algorithm [NELK]: %s (%s)",
                                       pSpki->Algorithm.Algorithm.szObjId,
                                       pSignerInfo->DigestEncryptionAlgorithm.Algorithm.szObjId);
            }
            // Releases the content digest or, after the attribute check, the digest that replaced
            // it.
            RTCrDigestRelease(hDigest);
        }
    }

    // Done only now because pCert and pSpki point into the certificate held by this context.
    if (pCertCtx)
        RTCrCertCtxRelease(pCertCtx);
    return rc;
}

/** Verifies a counter-signature at its signing time: the counter-signer signs the signer's encrypted digest. */
static int rtCrPkcs7VerifyCounterSignerInfo(PCRTCRPKCS7VERIFYCTX pCtx, PCRTCRPKCS7SIGNERINFO pCounterSignerInfo,
                                            PCRTCRPKCS7SIGNERINFO pSignerInfo, uint32_t fFlags, PCRTTIMESPEC pValidationTime)
{
    // The counter-signer may use a digest algorithm of its own, so this digest is made separately
    // and not taken from the message's list.
    RTCRDIGEST hDigest;
    int rc = RTCrDigestCreateByObjId(&hDigest, &pCounterSignerInfo->DigestAlgorithm.Algorithm);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pCtx->pErrInfo, VERR_CR_PKCS7_DIGEST_CREATE_ERROR, "Error creating digest for '%s': %Rrc",
                             pCounterSignerInfo->DigestAlgorithm.Algorithm.szObjId, rc);
    rc = RTCrDigestUpdate(hDigest, pSignerInfo->EncryptedDigest.Asn1Core.uData.pv, pSignerInfo->EncryptedDigest.Asn1Core.cb);
    if (RT_SUCCESS(rc))
        rc = RTCrDigestFinal(hDigest, NULL, 0);
    // The digest plays the part of the content digest in the signer check. The internal flag
    // relaxes the content-type rule, and the time-stamp purpose makes the callback apply its
    // time-stamping rule to the certificate.
    if (RT_SUCCESS(rc))
        rc = rtCrPkcs7VerifySignerInfo(pCtx, pCounterSignerInfo, hDigest,
                                       fFlags | RTCRPKCS7VERIFY_SD_F_COUNTER_SIGNATURE_SIGNING_TIME_ONLY, pValidationTime,
                                       RTCRPKCS7VERIFYCERT_F_TIMESTAMP);
    else
        rc = RTErrInfoSetF(pCtx->pErrInfo, VERR_CR_PKCS7_DIGEST_CALC_ERROR,
                           "Hashing for counter signature failed unexpectedly: %Rrc", rc);
    RTCrDigestRelease(hDigest);
    return rc;
}

/**
 * Binds a verified Microsoft time-stamp to the signature it sits on: the TSTInfo's message imprint must be the hash
 * of the signer's encrypted digest.
 */
static int rtCrPkcs7VerifyMsTimestampImprint(PCRTCRPKCS7CONTENTINFO pTsContentInfo, PCRTCRPKCS7SIGNERINFO pSignerInfo,
                                             PRTERRINFO pErrInfo)
{
    // Expects the inner content to be a decoded TSTInfo; the caller has already obtained the
    // time-stamp's time from this same content.
    PCRTCRTSPTSTINFO pTstInfo = pTsContentInfo->u.pSignedData->ContentInfo.u.pTstInfo;
    PCRTCRTSPMESSAGEIMPRINT pImprint = &pTstInfo->MessageImprint;
    RTCRDIGEST hDigest;
    int rc = RTCrDigestCreateByObjId(&hDigest, &pImprint->HashAlgorithm.Algorithm);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_DIGEST_CREATE_ERROR, "Error creating digest for '%s': %Rrc",
                             pImprint->HashAlgorithm.Algorithm.szObjId, rc);
    rc = RTCrDigestUpdate(hDigest, pSignerInfo->EncryptedDigest.Asn1Core.uData.pv, pSignerInfo->EncryptedDigest.Asn1Core.cb);
    if (RT_SUCCESS(rc))
        rc = RTCrDigestFinal(hDigest, NULL, 0);
    if (RT_SUCCESS(rc))
    {
        // Verifying the time-stamp alone only shows that it is intact. Without this comparison a
        // valid time-stamp made for some other signature would set the validation time here.
        if (!RTCrDigestMatch(hDigest, pImprint->HashedMessage.Asn1Core.uData.pv, pImprint->HashedMessage.Asn1Core.cb))
            rc = RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH, "Time-stamp message imprint mismatch");
    }
    else
        rc = RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_DIGEST_CALC_ERROR, "Hashing for time-stamp imprint failed unexpectedly: %Rrc",
                           rc);
    RTCrDigestRelease(hDigest);
    return rc;
}

/** Converts an attribute's time; failure ends the signer's checks. */
static int rtCrPkcs7VerifyImplode(PRTTIMESPEC pTimeSpec, PCRTASN1TIME pTime, PRTERRINFO pErrInfo)
{
    // RTTimeImplode returns NULL when the fields do not form a representable time.
    if (RTTimeImplode(pTimeSpec, &pTime->Time))
        return VINF_SUCCESS;
    return RTErrInfoSet(pErrInfo, VERR_INTERNAL_ERROR_3, "RTTimeImplode failed");
}

/** Most signing times one signer is verified at before its time-stamp and the caller's time. */
#define RTCRPKCS7VERIFY_MAX_SIGNING_TIMES   16

/** One SignerInfo of the message: the signing-time loop over its times, its time-stamp and the caller's time. */
static int rtCrPkcs7VerifySigner(PCRTCRPKCS7VERIFYCTX pCtx, PCRTCRPKCS7SIGNERINFO pSignerInfo, RTCRDIGEST hDigest,
                                 uint32_t fFlags, PCRTTIMESPEC pValidationTime)
{
    PRTERRINFO const pErrInfo = pCtx->pErrInfo;
    // When this message is itself a time-stamp, its signers must satisfy the time-stamping rule
    // and not the one for content signers.
    uint32_t const fPurpose = fFlags & RTCRPKCS7VERIFY_SD_F_VERIFYING_TIMESTAMP
                            ? RTCRPKCS7VERIFYCERT_F_TIMESTAMP : RTCRPKCS7VERIFYCERT_F_SIGNED_DATA;
    RTTIMESPEC Time;
    int rc;

    /* The signing times: the signer's own, then each counter-signer's.  Each try
       builds and validates certificate paths (and verifies the counter-signature),
       so only the first RTCRPKCS7VERIFY_MAX_SIGNING_TIMES are tried, as if there were
       no more: a crafted signer carries thousands of counter-signers that fail. */
    PCRTCRPKCS7SIGNERINFO pSigningTimeSigner = NULL;
    PCRTASN1TIME pSigningTime;
    uint32_t cSigningTimes = 0;
    // pSigningTimeSigner doubles as the iteration state: NULL starts the walk and each call moves
    // it on. The count is tested before the call, so at most 16 times are fetched. The signer's
    // own time uses up one of them even if it is then ignored, which leaves 15 for
    // counter-signers.
    while (   cSigningTimes++ < RTCRPKCS7VERIFY_MAX_SIGNING_TIMES
           && (pSigningTime = RTCrPkcs7SignerInfo_GetSigningTime(pSignerInfo, &pSigningTimeSigner)) != NULL)
    {
        rc = rtCrPkcs7VerifyImplode(&Time, pSigningTime, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
        if (pSigningTimeSigner == pSignerInfo)
        {
            // Moves on to the counter-signers without reaching the no-retry test below, so an
            // ignored time never ends the loop.
            if (fFlags & RTCRPKCS7VERIFY_SD_F_IGNORE_OWN_SIGNING_TIME)
                continue;
            // The signer vouches for its own time here, so its certificate must also satisfy the
            // time-stamping rule. With the default callback a certificate lacking that extended
            // key usage fails at this step, and the later times are tried unless the no-retry flag
            // is set.
            rc = rtCrPkcs7VerifySignerInfo(pCtx, pSignerInfo, hDigest, fFlags, &Time,
                                           fPurpose | RTCRPKCS7VERIFYCERT_F_TIMESTAMP);
        }
        else
        {
            rc = VINF_SUCCESS;
            // With the skip flag the counter-signer's time is used without checking its signature.
            if (!(fFlags & RTCRPKCS7VERIFY_SD_F_SKIP_COUNTER_SIGNATURE_CHECK))
                rc = rtCrPkcs7VerifyCounterSignerInfo(pCtx, pSigningTimeSigner, pSignerInfo, fFlags, &Time);
            // The signer itself is still verified in full, only at the counter-signer's time and
            // for its normal purpose.
            if (RT_SUCCESS(rc))
                rc = rtCrPkcs7VerifySignerInfo(pCtx, pSignerInfo, hDigest, fFlags, &Time, fPurpose);
        }
        // One success at any time is enough for the signer. A failure just moves on to the next
        // time, unless the flag makes the first one tried final.
        if (RT_SUCCESS(rc) || (fFlags & RTCRPKCS7VERIFY_SD_F_NO_RETRY_AFTER_SIGNING_TIME))
            return rc;
    }

    /* A Microsoft time-stamp, verified recursively and bound to this signature. */
    if (!(fFlags & RTCRPKCS7VERIFY_SD_F_IGNORE_MS_TIMESTAMPS))
    {
        PCRTCRPKCS7CONTENTINFO pTsContentInfo = NULL;
        PCRTASN1TIME pTsTime = RTCrPkcs7SignerInfo_GetMsTimestamp(pSignerInfo, &pTsContentInfo);
        if (pTsTime)
        {
            rc = rtCrPkcs7VerifyImplode(&Time, pTsTime, pErrInfo);
            if (RT_FAILURE(rc))
                return rc;
            rc = VINF_SUCCESS;
            // The skip flag leaves out both the time-stamp's own verification and the imprint
            // comparison, so its time is then used as found.
            if (!(fFlags & RTCRPKCS7VERIFY_SD_F_SKIP_MS_TIMESTAMP_CHECK))
            {
                // The added flags keep the nested call from following time-stamps inside the
                // time-stamp, which limits the recursion to one level, and also select the
                // time-stamping purpose and leave out the OpenSSL pass. The time-stamp is verified
                // at the very time it states, with the same stores and callback.
                rc = RTCrPkcs7VerifySignedData(pTsContentInfo,
                                               fFlags | RTCRPKCS7VERIFY_SD_F_IGNORE_MS_TIMESTAMPS
                                               | RTCRPKCS7VERIFY_SD_F_VERIFYING_TIMESTAMP,
                                               pCtx->hAdditionalCerts, pCtx->hTrustedCerts, &Time, pCtx->pfnVerifyCert,
                                               pCtx->pvUser, pErrInfo);
                if (RT_SUCCESS(rc))
                    rc = rtCrPkcs7VerifyMsTimestampImprint(pTsContentInfo, pSignerInfo, pErrInfo);
            }
            if (RT_SUCCESS(rc))
                rc = rtCrPkcs7VerifySignerInfo(pCtx, pSignerInfo, hDigest, fFlags, &Time, fPurpose);
            // As with the signing times, a failure falls through to the caller's time unless the
            // flag forbids the retry.
            if (RT_SUCCESS(rc) || (fFlags & RTCRPKCS7VERIFY_SD_F_NO_RETRY_AFTER_MS_TIMESTAMP))
                return rc;
        }
    }

    /* The caller's time (NULL: no validity periods). */
    return rtCrPkcs7VerifySignerInfo(pCtx, pSignerInfo, hDigest, fFlags, pValidationTime, fPurpose);
}


/*********************************************************************************************************************************
*   The entry point                                                                                                              *
*********************************************************************************************************************************/

RTDECL(int) RTCrPkcs7VerifySignedData(PCRTCRPKCS7CONTENTINFO pContentInfo, uint32_t fFlags, RTCRSTORE hAdditionalCerts,
                                      RTCRSTORE hTrustedCerts, PCRTTIMESPEC pValidationTime,
                                      PFNRTCRPKCS7VERIFYCERTCALLBACK pfnVerifyCert, void *pvUser,
                                      PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    /* Bit 31 marks counter-signers inside; a caller's would silently skip the content-type check. */
    fFlags &= ~RTCRPKCS7VERIFY_SD_F_COUNTER_SIGNATURE_SIGNING_TIME_ONLY;

    if (!pfnVerifyCert)
        pfnVerifyCert = RTCrPkcs7VerifyCertCallbackDefault;
    else if (!RT_VALID_PTR(pfnVerifyCert))
        return VERR_INVALID_POINTER;

    if (!RTCrPkcs7ContentInfo_IsSignedData(pContentInfo))
        return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_NOT_SIGNED_DATA, "Not PKCS #7 SignedData.");
    PCRTCRPKCS7SIGNEDDATA pSignedData = pContentInfo->u.pSignedData;
    // Runs before anything else reads the decoded structure; the attribute check, for example,
    // counts on it having reported malformed attributes of the message's own signers.
    int rc = RTCrPkcs7SignedData_CheckSanity(pSignedData, 0, pErrInfo, "");
    if (RT_FAILURE(rc))
        return rc;

    RTCRPKCS7VERIFYCONTENT Content;
    rc = rtCrPkcs7VerifyGetSignedContent(pSignedData, &Content, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    /* The content digests. */
    RTCRDIGEST ahDigests[2] = { NIL_RTCRDIGEST, NIL_RTCRDIGEST };
    uint32_t const cDigests = pSignedData->DigestAlgorithms.cItems;
    uint32_t cDigestsMade = 0;
    if (cDigests == 0 || cDigests > RT_ELEMENTS(ahDigests))
    {
        // This exit bypasses the shared clean-up at the end of the function, so the content buffer
        // is freed here.
        if (Content.pvFree)
            RTMemTmpFree(Content.pvFree);
        if (cDigests == 0)
            return RTErrInfoSet(pErrInfo, VERR_CR_PKCS7_NO_DIGEST_ALGORITHMS, "No digest algorithms");
        return RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_TOO_MANY_DIGEST_ALGORITHMS, "Too many digest algorithm: cAlgorithms=%u",
                             cDigests);
    }
    {
        // cDigestsMade grows only after a successful creation. If the second algorithm is unknown
        // it stays at 1, and the clean-up releases just the first digest.
        for (; cDigestsMade < cDigests; cDigestsMade++)
        {
            PCRTASN1OBJID pAlgorithm = &pSignedData->DigestAlgorithms.paItems[cDigestsMade].Algorithm;
            rc = RTCrDigestCreateByObjId(&ahDigests[cDigestsMade], pAlgorithm);
            if (RT_FAILURE(rc))
            {
                rc = RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_DIGEST_CREATE_ERROR, "Error creating digest for '%s': %Rrc",
                                   pAlgorithm->szObjId, rc);
                break;
            }
        }
        if (RT_SUCCESS(rc))
            for (uint32_t i = 0; i < cDigests; i++)
            {
                // The content is hashed once per algorithm and finished here; the signers then
                // share the finished digests by reference, however many signers there are.
                rc = RTCrDigestUpdate(ahDigests[i], Content.pb, Content.cb);
                if (RT_SUCCESS(rc))
                    rc = RTCrDigestFinal(ahDigests[i], NULL, 0);
                if (RT_FAILURE(rc))
                {
                    rc = RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_DIGEST_CALC_ERROR,
                                       "Hashing content failed unexpectedly (i=%u): %Rrc", i + 1, rc);
                    break;
                }
            }

        /* Each signer with the digest of its algorithm, the first failure ending the loop. */
        if (RT_SUCCESS(rc))
        {
            RTCRX509CERTPATHSKEYCACHE KeyCache;
            // A zeroed cache is an empty one. It is shared by all signers below and deleted after
            // the loop, whether or not they passed.
            memset(&KeyCache, 0, sizeof(KeyCache));
            RTCRPKCS7VERIFYCTX Ctx;
            Ctx.pKeyCache        = &KeyCache;
            Ctx.pSignedData      = pSignedData;
            Ctx.hAdditionalCerts = hAdditionalCerts;
            Ctx.hTrustedCerts    = hTrustedCerts;
            Ctx.pfnVerifyCert    = pfnVerifyCert;
            Ctx.pvUser           = pvUser;
            Ctx.pErrInfo         = pErrInfo;
            // All signers have to verify; one good signature does not make up for a bad one.
            for (uint32_t i = 0; i < pSignedData->SignerInfos.cItems && RT_SUCCESS(rc); i++)
            {
                PCRTCRPKCS7SIGNERINFO pSignerInfo = &pSignedData->SignerInfos.paItems[i];
                RTCRDIGEST hDigest = NIL_RTCRDIGEST;
                // Matches the whole algorithm identifier and not just its object identifier. The
                // signer's algorithm has to be in the message's list, since only those digests
                // were computed.
                for (uint32_t iDigest = cDigests; iDigest-- > 0;)
                    if (RTCrX509AlgorithmIdentifier_Compare(&pSignerInfo->DigestAlgorithm,
                                                            &pSignedData->DigestAlgorithms.paItems[iDigest]) == 0)
                    {
                        hDigest = ahDigests[iDigest];
                        break;
                    }
                if (hDigest == NIL_RTCRDIGEST)
                    rc = RTErrInfoSetF(pErrInfo, VERR_CR_PKCS7_DIGEST_ALGO_NOT_FOUND_IN_LIST,
                                       "SignerInfo.DigestAlgorithm %s not found.",
                                       pSignerInfo->DigestAlgorithm.Algorithm.szObjId);
                else if (RTCrDigestRetain(hDigest) == UINT32_MAX)
                    rc = VERR_CR_PKCS7_INTERNAL_ERROR;
                else
                {
                    // The extra reference is held across the call and dropped right after it; the
                    // array keeps its own until the clean-up.
                    rc = rtCrPkcs7VerifySigner(&Ctx, pSignerInfo, hDigest, fFlags, pValidationTime);
                    RTCrDigestRelease(hDigest);
                }
            }
            rtCrX509CertPathsKeyCacheDelete(&KeyCache);
        }
    }

    while (cDigestsMade-- > 0)
        RTCrDigestRelease(ahDigests[cDigestsMade]);

    /* The second verdict; it can only turn a positive result into a negative one. */
    if (!(fFlags & RTCRPKCS7VERIFY_SD_F_VERIFYING_TIMESTAMP))
    {
        // Runs even when the checks above have failed, but then without error info, so that the
        // first error's text is not overwritten. It hashes the same content range as the digests
        // above.
        int rcOssl = rtCrPkcs7VerifySignedDataUsingOpenSsl(pContentInfo, hAdditionalCerts, hTrustedCerts, Content.pb,
                                                           Content.cb, RT_SUCCESS(rc) ? pErrInfo : NULL);
        // After an earlier failure OpenSSL's answer is dropped, and its success never changes rc.
        if (RT_SUCCESS(rc) && RT_FAILURE(rcOssl))
            rc = rcOssl;
    }

    // Has to come after the OpenSSL pass, because Content.pb may point into this buffer.
    if (Content.pvFree)
        RTMemTmpFree(Content.pvFree);
    return rc;
}
