/*
 * The hand-written rules of the time-stamp records: the accuracy ranges
 * (seconds fit in 64 bits, milliseconds and microseconds 1 to 999).
 */
#include <nelk/crypto/tsp.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

/** Checks one present INTEGER against {uMin..uMax}; the message names it as a_pszMember. */
static int rtCrTspAccuracy_CheckRange(PCRTASN1INTEGER pValue, uint64_t uMin, uint64_t uMax, PRTERRINFO pErrInfo,
                                      const char *pszErrorTag, const char *pszMember)
{
    if (!RTASN1CORE_IS_PRESENT(&pValue->Asn1Core))
        return VINF_SUCCESS;
    if (   RTAsn1Integer_UnsignedCompareWithU64(pValue, uMin) >= 0
        && RTAsn1Integer_UnsignedCompareWithU64(pValue, uMax) <= 0)
        return VINF_SUCCESS;
    /* The value shown is the cached one unless the content is wider than it. */
    uint64_t const uShown = pValue->Asn1Core.cb <= 8 ? pValue->uValue.u : UINT64_MAX;
    return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s::%s: Out of range: %#x not in {%#llx..%#llx}",
                         pszErrorTag, pszMember, (uint32_t)uShown, (unsigned long long)uMin, (unsigned long long)uMax);
}

DECLHIDDEN(int) rtCrTspAccuracy_Check(PCRTCRTSPACCURACY pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    int rc = rtCrTspAccuracy_CheckRange(&pThis->Seconds, 0, UINT64_MAX, pErrInfo, pszErrorTag, "Seconds");
    if (RT_SUCCESS(rc))
        rc = rtCrTspAccuracy_CheckRange(&pThis->Millis, 1, 999, pErrInfo, pszErrorTag, "Millis");
    if (RT_SUCCESS(rc))
        rc = rtCrTspAccuracy_CheckRange(&pThis->Micros, 1, 999, pErrInfo, pszErrorTag, "Micros");
    return rc;
}

/** Ordering's DEFAULT FALSE. */
DECLHIDDEN(int) rtCrTspTstInfo_DefaultOrdering(PRTASN1BOOLEAN pMember, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    return RTAsn1Boolean_InitDefault(pMember, false, pAllocator);
}
