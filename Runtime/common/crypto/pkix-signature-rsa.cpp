/*
 * The built-in RSASSA-PKCS1-v1_5 signature scheme (RFC 8017): the key is
 * decoded from the key BIT STRING into two big numbers, and verification
 * raises the signature to the public exponent modulo the modulus and
 * compares the result with the expected encoded message, built with the
 * DigestInfo prefix and, for old signatures carrying the bare hash, without
 * it.  All work happens in the state's fixed scratch area.  Signing is not
 * implemented.
 */
#include <nelk/crypto/pkix.h>
#include <nelk/crypto/rsa.h>

#include <nelk/bignum.h>
#include <nelk/err.h>

#include <cstring>

#include "pkix-internal.h"

namespace
{
/** The scheme's state inside the signature object. */
struct RTCRPKIXSIGNATURERSA
{
    bool        fSigning;
    // Modulus and Exponent are made by rtCrPkixRsaInit and kept until rtCrPkixRsaDelete, so one
    // object can check several signatures without decoding the key again.
    RTBIGNUM    Modulus;
    /** The public exponent, or the private one for a signing object. */
    RTBIGNUM    Exponent;
    // The two working numbers belong to one rtCrPkixRsaVerify call, which makes and destroys them
    // itself, so rtCrPkixRsaDelete has nothing to release here.
    RTBIGNUM    TmpBigNum1;
    RTBIGNUM    TmpBigNum2;
    // The decoded key and the scratch bytes share this memory. That works because rtCrPkixRsaInit
    // turns the key into the two big numbers and deletes it before a verification writes to
    // abScratch; a decoded key kept any longer would be overwritten.
    union
    {
        RTCRRSAPUBLICKEY    PublicKey;
        RTCRRSAPRIVATEKEY   PrivateKey;
        /** Bytes 0-2047: the expected encoded message; 2048-4095: the decrypted signature. */
        uint8_t             abScratch[4096];
    } u;
};

/** One DigestInfo prefix: the DER of the DigestInfo up to the digest's OCTET STRING header. */
struct RSAPREFIX
{
    RTDIGESTTYPE    enmType;
    // Number of bytes of ab in use. The last of them, ab[cb - 1], is the digest's length in bytes,
    // which rtCrPkixRsaEncodeMessage compares with the digest object.
    uint8_t         cb;
    uint8_t         ab[19];
};

// One row per supported digest type; a type without a row ends in
// VERR_CR_PKIX_UNKNOWN_DIGEST_TYPE. The longest prefixes fill all 19 bytes of ab, so a longer one
// needs a larger array.
const RSAPREFIX g_aRsaPrefixes[] =
{
    { RTDIGESTTYPE_MD2,    18, { 0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10 } },
    { RTDIGESTTYPE_MD4,    18, { 0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04, 0x05, 0x00, 0x04, 0x10 } },
    { RTDIGESTTYPE_MD5,    18, { 0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10 } },
    { RTDIGESTTYPE_SHA1,   15, { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14 } },
    { RTDIGESTTYPE_SHA256, 19, { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 } },
    { RTDIGESTTYPE_SHA384, 19, { 0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30 } },
    { RTDIGESTTYPE_SHA512, 19, { 0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40 } },
    { RTDIGESTTYPE_SHA224, 19, { 0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c } },
};

// Identifiers that combine RSA with a digest and lead to this descriptor as well. The search walks
// the list up to the closing NULL, so that entry must stay last.
// RTCrPkixGetCiperOidFromSignatureAlgorithm accepts the same identifiers in numeric form, and a
// new one belongs in both places.
const char * const g_apszRsaAliases[] =
{
    "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.3", "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.5",
    "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13", "1.2.840.113549.1.1.14",
    "1.3.14.3.2.11", "1.3.14.3.2.14", "1.3.14.3.2.15", "1.3.14.3.2.24", "1.3.14.3.2.25", "1.3.14.3.2.29",
    NULL
};


// Decodes the key and keeps just its modulus and one exponent as big numbers. On failure nothing
// may be left allocated, because RTCrPkixSignatureCreate then frees the object without calling
// rtCrPkixRsaDelete.
DECLCALLBACK(int) rtCrPkixRsaInit(PCRTCRPKIXSIGNATUREDESC pDesc, void *pvState, void *pvOpaque, bool fSigning,
                                  PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams)
{
    RT_NOREF(pDesc, pvOpaque);
    RTCRPKIXSIGNATURERSA *pThis = (RTCRPKIXSIGNATURERSA *)pvState;
    // An ASN.1 NULL has already become a NULL pointer in RTCrPkixSignatureCreate, so what arrives
    // here is a real parameter value.
    if (pParams)
        return VERR_CR_PKIX_SIGNATURE_TAKES_NO_PARAMETERS;
    pThis->fSigning = fSigning;

    /* The key bytes follow the BIT STRING's unused-bits byte. */
    static uint8_t const s_bEmpty = 0;
    uint32_t cbKey;
    uint8_t const *pbKey = rtCrPkixBitStringBytes(pKey, &cbKey);
    // A key without content still gives the cursor a valid pointer, with a length of 0.
    if (!pbKey)
        pbKey = &s_bEmpty;
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pbKey, cbKey, NULL, &g_RTAsn1DefaultAllocator,
                                                    RTASN1CURSOR_FLAGS_DER, "rsa");
    int rc;
    if (!fSigning)
    {
        rc = RTCrRsaPublicKey_DecodeAsn1(pCursor, 0, &pThis->u.PublicKey, "PublicKey");
        if (RT_FAILURE(rc))
            return rc;
        rc = RTAsn1Integer_ToBigNum(&pThis->u.PublicKey.Modulus, &pThis->Modulus, 0);
        if (RT_SUCCESS(rc))
        {
            rc = RTAsn1Integer_ToBigNum(&pThis->u.PublicKey.PublicExponent, &pThis->Exponent, 0);
            // The modulus exists already when the exponent fails, and nobody else would destroy
            // it.
            if (RT_FAILURE(rc))
                RTBigNumDestroy(&pThis->Modulus);
        }
        // Reached whether or not the conversions worked, so the decoded key is gone from the union
        // in both cases.
        RTCrRsaPublicKey_Delete(&pThis->u.PublicKey);
    }
    else
    {
        rc = RTCrRsaPrivateKey_DecodeAsn1(pCursor, 0, &pThis->u.PrivateKey, "PrivateKey");
        if (RT_FAILURE(rc))
            return rc;
        // The numbers of a private key are marked sensitive, unlike those of a public key above.
        rc = RTAsn1Integer_ToBigNum(&pThis->u.PrivateKey.Modulus, &pThis->Modulus, RTBIGNUMINIT_F_SENSITIVE);
        if (RT_SUCCESS(rc))
        {
            rc = RTAsn1Integer_ToBigNum(&pThis->u.PrivateKey.PrivateExponent, &pThis->Exponent, RTBIGNUMINIT_F_SENSITIVE);
            if (RT_FAILURE(rc))
                RTBigNumDestroy(&pThis->Modulus);
        }
        RTCrRsaPrivateKey_Delete(&pThis->u.PrivateKey);
    }
    return rc;
}


// Nothing has to be undone between two runs: the key numbers stay valid, and rtCrPkixRsaVerify
// fills both scratch halves again before it compares them.
DECLCALLBACK(int) rtCrPkixRsaReset(PCRTCRPKIXSIGNATUREDESC pDesc, void *pvState, bool fSigning)
{
    RT_NOREF(pDesc, pvState, fSigning);
    return VINF_SUCCESS;
}


// Called for objects whose init succeeded, so both numbers exist.
DECLCALLBACK(void) rtCrPkixRsaDelete(PCRTCRPKIXSIGNATUREDESC pDesc, void *pvState, bool fSigning)
{
    RT_NOREF(pDesc, fSigning);
    RTCRPKIXSIGNATURERSA *pThis = (RTCRPKIXSIGNATURERSA *)pvState;
    RTBigNumDestroy(&pThis->Modulus);
    RTBigNumDestroy(&pThis->Exponent);
}


/** Builds the EMSA-PKCS1-v1_5 encoding of the digest into scratch bytes 0..cbEncoded-1. */
int rtCrPkixRsaEncodeMessage(RTCRPKIXSIGNATURERSA *pThis, RTCRDIGEST hDigest, size_t cbEncoded, bool fWithPrefix)
{
    // The message may fill at most half of the scratch area, 2048 bytes, since the other half
    // holds the decrypted signature it is compared with.
    if (cbEncoded * 2 > sizeof(pThis->u.abScratch))
        return VERR_CR_PKIX_INTERNAL_ERROR;

    RTDIGESTTYPE const enmType = RTCrDigestGetType(hDigest);
    if (enmType == RTDIGESTTYPE_INVALID || enmType == RTDIGESTTYPE_UNKNOWN)
        return VERR_CR_PKIX_UNKNOWN_DIGEST_TYPE;
    RSAPREFIX const *pPrefix = NULL;
    for (RSAPREFIX const &Row : g_aRsaPrefixes)
        if (Row.enmType == enmType)
        {
            pPrefix = &Row;
            break;
        }
    if (!pPrefix)
        return VERR_CR_PKIX_UNKNOWN_DIGEST_TYPE;

    uint32_t const cbHash = RTCrDigestGetHashSize(hDigest);
    if (cbHash < 1 || cbHash > 16383)
        return VERR_OUT_OF_RANGE;
    // The prefix states the digest length, for example 0x20 for SHA-256, so the object must
    // deliver exactly 32 bytes or the encoding would contradict itself.
    if (cbHash != pPrefix->ab[pPrefix->cb - 1])
        return VERR_CR_PKIX_INTERNAL_ERROR;

    size_t const cbPrefix = fWithPrefix ? pPrefix->cb : 0;
    // The 11 bytes are 00, 01, the 00 after the padding and at least 8 padding bytes. SHA-256 with
    // its prefix thus needs 32 + 19 + 11 = 62 bytes.
    if (cbEncoded < cbHash + cbPrefix + 11)
        return VERR_CR_PKIX_HASH_TOO_LONG_FOR_KEY;

    uint8_t *pb = pThis->u.abScratch;
    // For 256 bytes and SHA-256 with prefix this is 256 - 32 - 19 - 3 = 202: FF fills bytes 2 to
    // 203, 00 is byte 204, the prefix takes 205 to 223 and the hash 224 to 255. Without the prefix
    // the padding grows to 221 and the hash stays where it was.
    size_t const cbPadding = cbEncoded - cbHash - cbPrefix - 3;
    *pb++ = 0x00;
    *pb++ = 0x01;
    memset(pb, 0xff, cbPadding);
    pb += cbPadding;
    *pb++ = 0x00;
    memcpy(pb, pPrefix->ab, cbPrefix);
    // The hash is placed from the end of the message, which is just behind the prefix, so pb need
    // not move past it.
    return RTCrDigestFinal(hDigest, &pThis->u.abScratch[cbEncoded - cbHash], cbHash);
}


// Turns the signature into a number, raises it to the exponent and writes the result to the upper
// scratch half; rtCrPkixRsaEncodeMessage then builds the expected bytes in the lower half. A
// mismatch in both forms gives VERR_CR_PKIX_SIGNATURE_MISMATCH.
DECLCALLBACK(int) rtCrPkixRsaVerify(PCRTCRPKIXSIGNATUREDESC pDesc, void *pvState, RTCRDIGEST hDigest,
                                    void const *pvSignature, size_t cbSignature)
{
    RT_NOREF(pDesc);
    RTCRPKIXSIGNATURERSA *pThis = (RTCRPKIXSIGNATURERSA *)pvState;
    size_t const cbHalf = sizeof(pThis->u.abScratch) / 2;

    if (cbSignature > cbHalf)
        return VERR_CR_PKIX_SIGNATURE_TOO_LONG;
    // A signature is as wide as the modulus, 256 bytes for a 2048-bit key, leading zero bytes
    // included.
    if (cbSignature != RTBigNumByteWidth(&pThis->Modulus))
        return VERR_CR_PKIX_INVALID_SIGNATURE_LENGTH;

    int rc = RTBigNumInit(&pThis->TmpBigNum1, RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_UNSIGNED, pvSignature, cbSignature);
    if (RT_FAILURE(rc))
        return rc;
    // RSA is defined for values below the modulus; a larger one would be reduced and act like a
    // second signature for the same message.
    if (RTBigNumCompare(&pThis->TmpBigNum1, &pThis->Modulus) >= 0)
        rc = VERR_CR_PKIX_SIGNATURE_GE_KEY;
    else if (RTBigNumCompareWithU64(&pThis->TmpBigNum1, 0) < 0)
        rc = VERR_CR_PKIX_SIGNATURE_NEGATIVE;
    else
    {
        rc = RTBigNumInitZero(&pThis->TmpBigNum2, 0);
        if (RT_SUCCESS(rc))
        {
            rc = RTBigNumModExp(&pThis->TmpBigNum2, &pThis->TmpBigNum1, &pThis->Exponent, &pThis->Modulus);
            if (RT_SUCCESS(rc))
            {
                /* The encoded message's leading zero byte is not part of the number. */
                size_t const cbDecrypted = (size_t)RTBigNumByteWidth(&pThis->TmpBigNum2) + 1;
                if (cbDecrypted > cbHalf)
                    rc = VERR_CR_PKIX_SIGNATURE_TOO_LONG;
                else
                    rc = RTBigNumToBytesBigEndian(&pThis->TmpBigNum2, &pThis->u.abScratch[cbHalf], cbDecrypted);
                if (RT_SUCCESS(rc))
                {
                    rc = rtCrPkixRsaEncodeMessage(pThis, hDigest, cbDecrypted, true /*fWithPrefix*/);
                    // The second attempt finishes the same digest again and overwrites the lower
                    // half; the decrypted bytes in the upper half stay for the second comparison.
                    if (RT_SUCCESS(rc) && memcmp(pThis->u.abScratch, &pThis->u.abScratch[cbHalf], cbDecrypted) != 0)
                    {
                        /* Some old signatures carry the bare hash without the DigestInfo. */
                        rc = rtCrPkixRsaEncodeMessage(pThis, hDigest, cbDecrypted, false /*fWithPrefix*/);
                        if (RT_SUCCESS(rc) && memcmp(pThis->u.abScratch, &pThis->u.abScratch[cbHalf], cbDecrypted) != 0)
                            rc = VERR_CR_PKIX_SIGNATURE_MISMATCH;
                    }
                }
            }
            RTBigNumDestroy(&pThis->TmpBigNum2);
        }
    }
    RTBigNumDestroy(&pThis->TmpBigNum1);
    return rc;
}


DECLCALLBACK(int) rtCrPkixRsaSign(PCRTCRPKIXSIGNATUREDESC pDesc, void *pvState, RTCRDIGEST hDigest,
                                  void *pvSignature, size_t *pcbSignature)
{
    RT_NOREF(pDesc, pvState, hDigest, pvSignature, pcbSignature);
    return VERR_NOT_IMPLEMENTED;
}
} /* anonymous namespace */


// The initialiser goes by position, so its order must follow the descriptor's declaration. The
// main identifier is plain RSA, and the state size given here decides how much
// RTCrPkixSignatureCreate allocates.
const RTCRPKIXSIGNATUREDESC g_rtCrPkixSigningHashWithRsaDesc =
{
    "RSASSA-PKCS1-v1_5",
    "1.2.840.113549.1.1.1",
    g_apszRsaAliases,
    sizeof(RTCRPKIXSIGNATURERSA),
    0,
    0,
    rtCrPkixRsaInit,
    rtCrPkixRsaReset,
    rtCrPkixRsaDelete,
    rtCrPkixRsaVerify,
    rtCrPkixRsaSign,
};
