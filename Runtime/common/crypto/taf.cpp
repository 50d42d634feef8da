/*
 * The hand-written rules of the trust anchor types: the default version of
 * trust anchor information, the three-bit limit of the policy flags, and the
 * size limits of the title, the title's language tag and the policy flags.
 */
#include <nelk/crypto/taf.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

// Fills in version 1 as the member's value, so that readers of the record need no special case for
// a version left out of the encoding.
DECLHIDDEN(int) rtCrTafTrustAnchorInfo_DefaultVersion(PRTASN1INTEGER pMember, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    return RTAsn1Integer_InitDefault(pMember, 1, pAllocator);
}

DECLHIDDEN(int) rtCrTafCertPathControls_DecodePolicyFlags(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BITSTRING pThis,
                                                          const char *pszErrorTag)
{
    // The 3 is the largest number of bits the decoder is told to accept.
    return RTAsn1BitString_DecodeAsn1Ex(pCursor, fFlags, 3, pThis, pszErrorTag);
}

DECLHIDDEN(int) rtCrTafCertPathControls_CheckExtra(PCRTCRTAFCERTPATHCONTROLS pThis, uint32_t, PRTERRINFO pErrInfo,
                                                   const char *pszErrorTag)
{
    // Looks at the record itself, so the limit also holds for flags that did not pass through the
    // decoder above. Absent flags and 0 to 3 bits pass; 4 bits are refused.
    if (RTASN1CORE_IS_PRESENT(&pThis->PolicyFlags.Asn1Core) && pThis->PolicyFlags.cBits > 3)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s::PolicyFlags: Bit size is out of range: %#x not in {%#x..%#x}",
                             pszErrorTag, pThis->PolicyFlags.cBits, 0, 3);
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtCrTafTrustAnchorInfo_CheckExtra(PCRTCRTAFTRUSTANCHORINFO pThis, uint32_t, PRTERRINFO pErrInfo,
                                                  const char *pszErrorTag)
{
    // The limit counts content bytes, not characters: a title of 40 two-byte characters is 80
    // bytes long and is refused. An absent title passes, an empty one does not.
    if (RTASN1CORE_IS_PRESENT(&pThis->TaTitle.Asn1Core)
        && (pThis->TaTitle.Asn1Core.cb < 1 || pThis->TaTitle.Asn1Core.cb > 64))
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s::TaTitle: Content size is out of range: %#x not in {%#x..%#x}",
                             pszErrorTag, pThis->TaTitle.Asn1Core.cb, 1, 64);
    // Two to four bytes pass, so "en" is accepted while the five bytes of "en-US" are not.
    if (RTASN1CORE_IS_PRESENT(&pThis->TaTitleLangTag.Asn1Core)
        && (pThis->TaTitleLangTag.Asn1Core.cb < 2 || pThis->TaTitleLangTag.Asn1Core.cb > 4))
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE,
                             "%s::TaTitleLangTag: Content size is out of range: %#x not in {%#x..%#x}",
                             pszErrorTag, pThis->TaTitleLangTag.Asn1Core.cb, 2, 4);
    return VINF_SUCCESS;
}
