/*
 * Code-point look-ups in the Unicode case tables.
 *
 * rtUniCpMapToUpper and rtUniCpMapToLower walk g_aRTUniUpperRanges and
 * g_aRTUniLowerRanges (generated into unidata.cpp) from the first record; the
 * flags look-up is the inline rtUniCpFlags of <nelk/uni.h>.  The string
 * functions of unicase.cpp are built on these.
 */
#include <nelk/uni.h>

/** Maps a code point through a case table; unmapped code points stay. */
static RTUNICP rtUniCpMap(PCRTUNICPMAPRANGE pRange, RTUNICP CodePoint)
{
    while (CodePoint >= pRange->EndCP)
    {
        pRange++;
        if (pRange->BeginCP == UINT32_C(0xffffffff))
            return CodePoint;
    }
    if (CodePoint < pRange->BeginCP)
        return CodePoint;
    return pRange->pauMap[CodePoint - pRange->BeginCP];
}

DECLHIDDEN(RTUNICP) rtUniCpMapToUpper(RTUNICP CodePoint) RT_NOEXCEPT
{
    return rtUniCpMap(g_aRTUniUpperRanges, CodePoint);
}

DECLHIDDEN(RTUNICP) rtUniCpMapToLower(RTUNICP CodePoint) RT_NOEXCEPT
{
    return rtUniCpMap(g_aRTUniLowerRanges, CodePoint);
}
