/*
 * Helpers shared by the signature objects, the RSA scheme and the whole-
 * operation checks: how parameters count, and the key or signature bytes a
 * BIT STRING holds.
 */
#ifndef RT_COMMON_CRYPTO_PKIX_INTERNAL_H
#define RT_COMMON_CRYPTO_PKIX_INTERNAL_H

#include <nelk/asn1.h>

/** Parameters that are an ASN.1 NULL or not present count as none; NULL stays NULL. */
DECLINLINE(PCRTASN1DYNTYPE) rtCrPkixEffectiveParams(PCRTASN1DYNTYPE pParams)
{
    if (pParams && (pParams->enmType == RTASN1TYPE_NULL || !RTASN1CORE_IS_PRESENT(&pParams->u.Core)))
        return NULL;
    return pParams;
}

/**
 * The bytes of a BIT STRING after its unused-bits byte, (bits + 7) / 8 of
 * them but never past the content; NULL (and 0) without content.
 */
DECLINLINE(uint8_t const *) rtCrPkixBitStringBytes(PCRTASN1BITSTRING pBitString, uint32_t *pcb)
{
    if (!pBitString->Asn1Core.uData.pu8 || pBitString->Asn1Core.cb == 0)
    {
        *pcb = 0;
        return NULL;
    }
    *pcb = RT_MIN((uint32_t)(((uint64_t)pBitString->cBits + 7) / 8), pBitString->Asn1Core.cb - 1);
    return pBitString->Asn1Core.uData.pu8 + 1;
}

#endif /* RT_COMMON_CRYPTO_PKIX_INTERNAL_H */
