/*
 * The ASN.1 time types UTCTime and GeneralizedTime: one record holding the
 * encoded text and the same instant as calendar fields, the parsing and
 * validation of both text forms, comparisons with each other and with a
 * point in time, constructors, decoders and the helpers behind the two
 * per-kind families.  The families and the SEQUENCE OF / SET OF collections
 * of times are generated (asn1-strtime.asn1d).
 *
 * Instants outside the range of RTTimeImplode (before 1677, after 2262) are
 * ordered by their calendar fields, so that far-future times such as the
 * "no expiration" date 9999-12-31 sort after every ordinary time.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include "asn1-internal.h"
#include "asn1-engine.h"

/** The texts of freshly initialised times. */
static const char g_szUtcEpoch[] = "700101000000Z";
// The epoch as GeneralizedTime: the year has four digits here and two in the UTCTime text. Both
// texts have the shape the parsers below accept, with seconds, no fraction and a closing Z.
static const char g_szGenEpoch[] = "19700101000000Z";

/** The kind of a time: its type's own tag. */
DECLINLINE(uint32_t) rtAsn1TimeGetKind(PCRTASN1TIME pThis)
{
    // An implicitly tagged time carries the context's tag in uTag, so its own type has to come
    // from uRealTag. Without this choice the kind checks below would compare the wrong number.
    return pThis->Asn1Core.fFlags & RTASN1CORE_F_IMPLICIT ? pThis->Asn1Core.uRealTag : pThis->Asn1Core.uTag;
}

/* ------------------------------------------------------------------------
 * Construction, clone, delete, check
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1Time_InitEx(PRTASN1TIME pThis, uint32_t uTag, PCRTASN1ALLOCATORVTABLE) RT_NOEXCEPT
{
    // The two time tags are the only kinds this record can hold. The check comes before any write,
    // so a refused call leaves the record untouched.
    if (uTag != ASN1_TAG_UTC_TIME && uTag != ASN1_TAG_GENERALIZED_TIME)
        return VERR_INVALID_PARAMETER;
    RTAsn1Core_InitEx(&pThis->Asn1Core, uTag, ASN1_TAGCLASS_UNIVERSAL, &g_RTAsn1Time_Vtable,
                      RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    if (uTag == ASN1_TAG_UTC_TIME)
    {
        // The content points at a static text, so nothing is allocated here and the allocator
        // argument goes unused.
        pThis->Asn1Core.uData.pch = g_szUtcEpoch;
        // The length leaves out the terminating zero, since encoded content has none: 13 bytes
        // here and 15 for the GeneralizedTime text.
        pThis->Asn1Core.cb        = sizeof(g_szUtcEpoch) - 1;
    }
    else
    {
        pThis->Asn1Core.uData.pch = g_szGenEpoch;
        pThis->Asn1Core.cb        = sizeof(g_szGenEpoch) - 1;
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Time_Init(PRTASN1TIME pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // Without an explicit tag a time starts out as UTCTime; InitEx is the way to get the other
    // kind.
    return RTAsn1Time_InitEx(pThis, ASN1_TAG_UTC_TIME, pAllocator);
}

RTDECL(int) RTAsn1Time_Clone(PRTASN1TIME pThis, PCRTASN1TIME pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // The destination is wiped before the source is looked at, so the two must not be the same
    // record. A null or absent source then gives an absent clone and success.
    RT_ZERO(*pThis);
    if (!pSrc || !RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core))
        return VINF_SUCCESS;
    // The address of the operations table identifies the type. InitEx and the decoders both set
    // it, so a present record with another table was not made as a time.
    if (pSrc->Asn1Core.pOps != &g_RTAsn1Time_Vtable)
        return VERR_INTERNAL_ERROR_3;
    int rc = RTAsn1Core_CloneContent(&pThis->Asn1Core, &pSrc->Asn1Core, pAllocator);
    if (RT_FAILURE(rc))
        return rc;
    // The calendar fields lie outside the core and are copied separately, which spares parsing the
    // text again.
    pThis->Time = pSrc->Time;
    return VINF_SUCCESS;
}

RTDECL(void) RTAsn1Time_Delete(PRTASN1TIME pThis) RT_NOEXCEPT
{
    // Null and absent times are accepted and left alone. Content is freed before the record is
    // zeroed, because zeroing loses the pointer to it.
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
    {
        RTAsn1ContentFree(&pThis->Asn1Core);
        RT_ZERO(*pThis);
    }
}

RTDECL(int) RTAsn1Time_Enum(PRTASN1TIME, PFNRTASN1ENUMCALLBACK, uint32_t, void *) RT_NOEXCEPT
{
    // A time is a leaf without members to visit, so the callback is not called and enumeration
    // succeeds.
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Time_CheckSanity(PCRTASN1TIME pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    // Only presence is tested. The ranges of the calendar fields are checked while decoding, not
    // here.
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core))
        return VINF_SUCCESS;
    return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (TIME).", pszErrorTag);
}

/* ------------------------------------------------------------------------
 * Comparisons
 * ------------------------------------------------------------------------ */

/** Orders two calendar times (both UTC, normalised) by their fields. */
static int rtAsn1TimeCompareFields(PCRTTIME pLeft, PCRTTIME pRight)
{
// The macro returns from the enclosing function at the first field that differs, so the uses must
// run from the most to the least significant field. For 2049-12-31 against 2050-01-01 the year
// decides with -1, and the larger month is not looked at.
#define RTASN1TIME_CMP_FIELD(a_Field) \
    if (pLeft->a_Field != pRight->a_Field) \
        return pLeft->a_Field < pRight->a_Field ? -1 : 1
    RTASN1TIME_CMP_FIELD(i32Year);
    RTASN1TIME_CMP_FIELD(u8Month);
    RTASN1TIME_CMP_FIELD(u8MonthDay);
    RTASN1TIME_CMP_FIELD(u8Hour);
    RTASN1TIME_CMP_FIELD(u8Minute);
    RTASN1TIME_CMP_FIELD(u8Second);
    // Week day, day of the year and UTC offset are left out: the first two follow from the date,
    // and both sides have to be in UTC already.
    RTASN1TIME_CMP_FIELD(u32Nanosecond);
#undef RTASN1TIME_CMP_FIELD
    return 0;
}

RTDECL(int) RTAsn1Time_Compare(PCRTASN1TIME pLeft, PCRTASN1TIME pRight) RT_NOEXCEPT
{
    bool const fLeft  = pLeft && RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core);
    bool const fRight = pRight && RTASN1CORE_IS_PRESENT(&pRight->Asn1Core);
    // Two absent times are equal, and an absent left one sorts before a present right one.
    if (!fLeft)
        return fRight ? -1 : 0;
    if (!fRight)
        return -1;
    RTTIMESPEC TsLeft, TsRight;
    bool const fLeftOk  = RTTimeImplode(&TsLeft, &pLeft->Time) != NULL;
    bool const fRightOk = RTTimeImplode(&TsRight, &pRight->Time) != NULL;
    // One failed conversion is enough to switch both sides to the fields, as there is no
    // nanosecond value to compare with. For 9999-12-31 against a date in 2024 the year gives 1.
    if (!fLeftOk || !fRightOk)
        return rtAsn1TimeCompareFields(&pLeft->Time, &pRight->Time);
    // The values are compared rather than subtracted: a difference of two 64-bit counts can
    // overflow and would not fit the int result.
    return TsLeft.i64NanosecondsRelativeToUnixEpoch < TsRight.i64NanosecondsRelativeToUnixEpoch ? -1
         : TsLeft.i64NanosecondsRelativeToUnixEpoch > TsRight.i64NanosecondsRelativeToUnixEpoch ? 1 : 0;
}

RTDECL(int) RTAsn1Time_CompareWithTimeSpec(PCRTASN1TIME pLeft, PCRTTIMESPEC pTsRight) RT_NOEXCEPT
{
    // A missing time sorts before every point in time. The right side gets no such check and must
    // be a valid pointer.
    if (!pLeft || !RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core))
        return -1;
    RTTIMESPEC TsLeft;
    if (!RTTimeImplode(&TsLeft, &pLeft->Time))
    {
        /* Beyond the range of an RTTIMESPEC: a later year after every point, an earlier one before every point. */
        RTTIME Right;
        // If the right side has no calendar form, the year alone decides. Years that fail to
        // implode lie near or before 1677 or near or after 2262, so 1970 separates them: 9999
        // gives 1 and 1600 gives -1.
        if (!RTTimeExplode(&Right, pTsRight))
            return pLeft->Time.i32Year > 1970 ? 1 : -1;
        return rtAsn1TimeCompareFields(&pLeft->Time, &Right);
    }
    return TsLeft.i64NanosecondsRelativeToUnixEpoch < pTsRight->i64NanosecondsRelativeToUnixEpoch ? -1
         : TsLeft.i64NanosecondsRelativeToUnixEpoch > pTsRight->i64NanosecondsRelativeToUnixEpoch ? 1 : 0;
}

/* ------------------------------------------------------------------------
 * Parsing
 * ------------------------------------------------------------------------ */

DECLINLINE(bool) rtAsn1TimeAllDigits(const char *pch, uint32_t cch)
{
    // Comparing against the characters themselves keeps signs, blanks and locale digits out. A
    // length of zero counts as all digits.
    for (uint32_t i = 0; i < cch; i++)
        if (pch[i] < '0' || pch[i] > '9')
            return false;
    return true;
}

DECLINLINE(uint8_t) rtAsn1TimeTwoDigits(const char *pch)
{
    // Both characters must already be known to be digits. The largest result, 99, fits the byte;
    // "47" gives 4 * 10 + 7 = 47.
    return (uint8_t)((pch[0] - '0') * 10 + (pch[1] - '0'));
}

/** Range checks, normalisation and the check that normalising moved nothing. */
static int rtAsn1TimeValidate(PRTASN1CURSOR pCursor, PRTASN1TIME pThis, const char *pszErrorTag, const char *pszWhat)
{
    PRTTIME const  pTime = &pThis->Time;
    const char    *pch   = pThis->Asn1Core.uData.pch;
    uint32_t const cch   = pThis->Asn1Core.cb;
    // The day of the month is not checked here, because its limit depends on month and year; the
    // comparison after normalising deals with it. A leap second written as 60 is refused.
    if (   pTime->u8Month < 1 || pTime->u8Month > 12
        || pTime->u8Hour >= 24 || pTime->u8Minute >= 60 || pTime->u8Second >= 60)
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_TIME_BAD_NORMALIZE_INPUT,
                                   "%s: Bad %s values: '%.*s'; mth=%u h=%u min=%u sec=%u", pszErrorTag, pszWhat, cch, pch,
                                   pTime->u8Month, pTime->u8Hour, pTime->u8Minute, pTime->u8Second);
    // Normalising works in place, so the values as read must be saved first.
    RTTIME const Saved = *pTime;
    if (!RTTimeNormalize(pTime))
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_TIME_NORMALIZE_ERROR, "%s: RTTimeNormalize failed on %s: '%.*s'",
                                   pszErrorTag, pszWhat, cch, pch);
    // A date that does not exist shows up as a changed field: if 30 February is carried over into
    // March, month and day no longer match. Week day and day of the year are not compared, since
    // the parsers enter them as 0 rather than reading them.
    if (   Saved.i32Year    != pTime->i32Year
        || Saved.u8Month    != pTime->u8Month
        || Saved.u8MonthDay != pTime->u8MonthDay
        || Saved.u8Hour     != pTime->u8Hour
        || Saved.u8Minute   != pTime->u8Minute
        || Saved.u8Second   != pTime->u8Second)
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_TIME_NORMALIZE_MISMATCH, "%s: Normalized result not the same as %s: '%.*s'",
                                   pszErrorTag, pszWhat, cch, pch);
    return VINF_SUCCESS;
}

static int rtAsn1TimeParseUtc(PRTASN1CURSOR pCursor, PRTASN1TIME pThis, const char *pszErrorTag)
{
    const char    *pch = pThis->Asn1Core.uData.pch;
    uint32_t const cch = pThis->Asn1Core.cb;
    // The two lengths are YYMMDDhhmmZ (11) and YYMMDDhhmmssZ (13). Forms with an offset such as
    // +0100 are refused, either by length or by the check for digits and Z.
    if (cch != 11 && cch != 13)
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_UTC_TIME_ENCODING, "%s: Bad UTCTime length: %#x", pszErrorTag, cch);
    // The length check has to come first: it guarantees that the last character exists and that
    // the digit pairs read below lie within the content.
    if (!rtAsn1TimeAllDigits(pch, cch - 1) || pch[cch - 1] != 'Z')
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_UTC_TIME_ENCODING, "%s: Bad UTCTime encoding: '%.*s'",
                                   pszErrorTag, cch, pch);
    PRTTIME const pTime = &pThis->Time;
    uint8_t const uYY   = rtAsn1TimeTwoDigits(pch);
    // Two-digit years cover 1950 to 2049: "49" becomes 2049 and "50" becomes 1950.
    pTime->i32Year       = uYY < 50 ? 2000 + uYY : 1900 + uYY;
    pTime->u8Month       = rtAsn1TimeTwoDigits(&pch[2]);
    pTime->u8WeekDay     = 0;
    pTime->u16YearDay    = 0;
    pTime->u8MonthDay    = rtAsn1TimeTwoDigits(&pch[4]);
    pTime->u8Hour        = rtAsn1TimeTwoDigits(&pch[6]);
    pTime->u8Minute      = rtAsn1TimeTwoDigits(&pch[8]);
    // In the 11-character form position 10 holds the Z, so the seconds must not be read there and
    // count as 0.
    pTime->u8Second      = cch == 13 ? rtAsn1TimeTwoDigits(&pch[10]) : 0;
    pTime->u32Nanosecond = 0;
    // The time is marked as UTC with offset 0, which the comparison by fields relies on.
    pTime->fFlags        = RTTIME_FLAGS_TYPE_UTC;
    pTime->offUTC        = 0;
    return rtAsn1TimeValidate(pCursor, pThis, pszErrorTag, "UTCTime");
}

static int rtAsn1TimeParseGeneralized(PRTASN1CURSOR pCursor, PRTASN1TIME pThis, const char *pszErrorTag)
{
    const char    *pch = pThis->Asn1Core.uData.pch;
    uint32_t const cch = pThis->Asn1Core.cb;
    // Fifteen is the shortest form, YYYYMMDDhhmmssZ. Anything longer must carry a fraction, which
    // is checked further down.
    if (cch < 15)
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, "%s: Bad GeneralizedTime length: %#x",
                                   pszErrorTag, cch);
    // Only the 14 date and time digits and the final Z are checked here; what lies between them is
    // left to the fraction code.
    if (!rtAsn1TimeAllDigits(pch, 14) || pch[cch - 1] != 'Z')
        return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING,
                                   "%s: Bad GeneralizedTime encoding: '%.*s'", pszErrorTag, cch, pch);
    PRTTIME const pTime = &pThis->Time;
    // The year is put together from two pairs: "2049" gives 20 * 100 + 49. The arithmetic is done
    // in int, so the byte-sized pairs do not overflow.
    pTime->i32Year       = rtAsn1TimeTwoDigits(pch) * 100 + rtAsn1TimeTwoDigits(&pch[2]);
    pTime->u8Month       = rtAsn1TimeTwoDigits(&pch[4]);
    pTime->u8WeekDay     = 0;
    pTime->u16YearDay    = 0;
    pTime->u8MonthDay    = rtAsn1TimeTwoDigits(&pch[6]);
    pTime->u8Hour        = rtAsn1TimeTwoDigits(&pch[8]);
    pTime->u8Minute      = rtAsn1TimeTwoDigits(&pch[10]);
    pTime->u8Second      = rtAsn1TimeTwoDigits(&pch[12]);
    // This must be 0 before the fraction is read, because the loop below adds to it.
    pTime->u32Nanosecond = 0;
    pTime->fFlags        = RTTIME_FLAGS_TYPE_UTC;
    pTime->offUTC        = 0;

    if (cch > 15)
    {
        /* The fraction lies between the seconds and the Z. */
        if (pch[14] != '.')
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING,
                                       "%s: Expected GeneralizedTime fraction dot, found: '%c' ('%.*s')",
                                       pszErrorTag, pch[14], cch, pch);
        // The 16 characters taken off are the 14 digits, the dot and the Z. The length is at least
        // 16 here, so this cannot wrap; "20240131120000.25Z" has 18 and leaves 2.
        uint32_t const cchFraction = cch - 16;
        if (cchFraction == 0)
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING,
                                       "%s: No digit following GeneralizedTime fraction dot: '%.*s'", pszErrorTag, cch, pch);
        // The first fraction digit counts tenths of a second, that is 100000000 ns, and each
        // further one a tenth of that. ".25" gives 2 * 100000000 + 5 * 10000000 = 250000000.
        uint32_t uWeight = 100000000;
        for (uint32_t i = 0; i < cchFraction; i++)
        {
            char const ch = pch[15 + i];
            if (ch < '0' || ch > '9')
                return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING,
                                           "%s: Bad GeneralizedTime fraction digit: '%.*s'", pszErrorTag, cch, pch);
            // Nine digits reach down to one nanosecond. A tenth would have weight 0 and be lost
            // silently, so it is refused instead.
            if (i >= 9)
                return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING,
                                           "%s: Bad GeneralizedTime fraction too long: '%.*s'", pszErrorTag, cch, pch);
            pTime->u32Nanosecond += (uint32_t)(ch - '0') * uWeight;
            uWeight /= 10;
        }
        // The character before the Z is the last fraction digit, as an empty fraction was refused
        // above. ".250" and ".0" both fail, so an instant has just one accepted fraction.
        if (pch[cch - 2] == '0')
            return RTAsn1CursorSetInfo(pCursor, VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING,
                                       "%s: Trailing zeros not allowed for GeneralizedTime: '%.*s'", pszErrorTag, cch, pch);
    }
    return rtAsn1TimeValidate(pCursor, pThis, pszErrorTag, "GeneralizedTime");
}

/** Takes the content, sets flags and table and parses the text of @a uKind. */
static int rtAsn1TimeDecodeContent(PRTASN1CURSOR pCursor, PRTASN1TIME pThis, uint32_t uKind, const char *pszErrorTag)
{
    // The cursor moves past the content even when the text then proves bad. The parsers read
    // through the record's own content pointer, not through the cursor.
    rtAsn1CursorSkip(pCursor, pThis->Asn1Core.cb);
    pThis->Asn1Core.fFlags |= RTASN1CORE_F_DECODED;
    pThis->Asn1Core.pOps    = &g_RTAsn1Time_Vtable;
    // The kind is passed in rather than taken from uTag, which under implicit tagging need not
    // name the type.
    int rc = uKind == ASN1_TAG_UTC_TIME
           ? rtAsn1TimeParseUtc(pCursor, pThis, pszErrorTag)
           : rtAsn1TimeParseGeneralized(pCursor, pThis, pszErrorTag);
    if (RT_SUCCESS(rc))
        return VINF_SUCCESS;
    // Wiping also removes the flags and table set above, so a text that fails to parse does not
    // leave a half-filled time.
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1Time_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t, PRTASN1TIME pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    // The flags argument is unnamed and ignored: the tag in the encoding has to tell the two forms
    // apart, so no other tag can stand in for it.
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->Asn1Core, pszErrorTag);
    if (RT_SUCCESS(rc))
    {
        // The class is checked before the number, because a tag number means a time type only
        // within the universal class.
        if (pThis->Asn1Core.fClass != ASN1_TAGCLASS_UNIVERSAL)
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH,
                                     "%s: Not UTCTime nor GeneralizedTime: fClass=%#x / uTag=%#x",
                                     pszErrorTag, pThis->Asn1Core.fClass, pThis->Asn1Core.uTag);
        else if (pThis->Asn1Core.uTag != ASN1_TAG_UTC_TIME && pThis->Asn1Core.uTag != ASN1_TAG_GENERALIZED_TIME)
            rc = RTAsn1CursorSetInfo(pCursor, VERR_ASN1_CURSOR_TAG_MISMATCH, "%s: Not UTCTime nor GeneralizedTime: uTag=%#x",
                                     pszErrorTag, pThis->Asn1Core.uTag);
        else
            return rtAsn1TimeDecodeContent(pCursor, pThis, pThis->Asn1Core.uTag, pszErrorTag);
    }
    // Reached when the header cannot be read or the tag does not fit; the matching case has
    // already returned. The caller gets a zeroed record with the error.
    RT_ZERO(*pThis);
    return rc;
}

RTDECL(int) RTAsn1CursorGetTime(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1TIME pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1Time_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag);
}

/* ------------------------------------------------------------------------
 * The helpers of the per-kind families (generated: asn1-strtime.asn1d)
 * ------------------------------------------------------------------------ */

DECLHIDDEN(int) rtAsn1TimeKind_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1TIME pThis, const char *pszErrorTag,
                                          uint8_t uTag, const char *pszWhat)
{
    int rc = RTAsn1CursorReadHdr(pCursor, &pThis->Asn1Core, pszErrorTag);
    if (RT_SUCCESS(rc))
    {
        // An exact universal match needs no further test. Any other tag goes to the general
        // matcher, which decides with fFlags whether it is acceptable.
        if (pThis->Asn1Core.uTag != uTag || pThis->Asn1Core.fClass != ASN1_TAGCLASS_UNIVERSAL)
            rc = RTAsn1CursorMatchTagClassFlagsEx(pCursor, &pThis->Asn1Core, uTag, ASN1_TAGCLASS_UNIVERSAL, false /*fString*/,
                                                  fFlags, pszErrorTag, pszWhat);
        // After a match under another tag, the expected uTag still says which text form to parse.
        if (RT_SUCCESS(rc))
            return rtAsn1TimeDecodeContent(pCursor, pThis, uTag, pszErrorTag);
    }
    RT_ZERO(*pThis);
    return rc;
}

DECLHIDDEN(int) rtAsn1TimeKind_Init(PRTASN1TIME pThis, PCRTASN1ALLOCATORVTABLE pAllocator, uint8_t uTag)
{
    // A tag other than the two time tags comes back as VERR_INVALID_PARAMETER from InitEx.
    return RTAsn1Time_InitEx(pThis, uTag, pAllocator);
}

DECLHIDDEN(int) rtAsn1TimeKind_Clone(PRTASN1TIME pThis, PCRTASN1TIME pSrc, PCRTASN1ALLOCATORVTABLE pAllocator, uint8_t uTag)
{
    // A null or absent source has no kind to compare; it passes on to RTAsn1Time_Clone, which
    // makes an absent clone of it.
    if (pSrc && RTASN1CORE_IS_PRESENT(&pSrc->Asn1Core) && rtAsn1TimeGetKind(pSrc) != uTag)
    {
        /* A failed clone leaves the destination deleted, like every other failure. */
        RT_ZERO(*pThis);
        return VERR_ASN1_TIME_TAG_MISMATCH;
    }
    return RTAsn1Time_Clone(pThis, pSrc, pAllocator);
}

DECLHIDDEN(int) rtAsn1TimeKind_Compare(PCRTASN1TIME pLeft, PCRTASN1TIME pRight, uint8_t uTag)
{
    // The instant decides first; the kind matters only between equal instants.
    int iDiff = RTAsn1Time_Compare(pLeft, pRight);
    // A result of 0 with the left side present means the right one is present too, so both kinds
    // can be read. Two absent times stay equal.
    if (iDiff == 0 && pLeft && RTASN1CORE_IS_PRESENT(&pLeft->Asn1Core))
    {
        // For the same instant UTCTime (tag 23) sorts before GeneralizedTime (tag 24). Two times
        // of one kind that is not uTag are also reported as different: with uTag 23 and both sides
        // 24 the result is 1.
        uint32_t const uLeft = rtAsn1TimeGetKind(pLeft);
        uint32_t const uRight = pRight ? rtAsn1TimeGetKind(pRight) : uLeft;
        if (uLeft != uRight)
            iDiff = uLeft < uRight ? -1 : 1;
        else if (uLeft != uTag)
            iDiff = uLeft < uTag ? -1 : 1;
    }
    return iDiff;
}

DECLHIDDEN(int) rtAsn1TimeKind_CheckSanity(PCRTASN1TIME pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag,
                                           uint8_t uTag, const char *pszWhat)
{
    // Only a present time can have the wrong kind. A missing one falls through to the general
    // check and is reported as VERR_ASN1_NOT_PRESENT instead of a tag mismatch.
    if (pThis && RTASN1CORE_IS_PRESENT(&pThis->Asn1Core) && rtAsn1TimeGetKind(pThis) != uTag)
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_TIME_TAG_MISMATCH, "%s: uTag=%#x, expected %#x (%s)",
                             pszErrorTag, rtAsn1TimeGetKind(pThis), uTag, pszWhat);
    return RTAsn1Time_CheckSanity(pThis, fFlags, pErrInfo, pszErrorTag);
}

/* ------------------------------------------------------------------------
 * The operations table and the collections
 * ------------------------------------------------------------------------ */

RTASN1_DEFINE_VT_THUNKS(RTAsn1Time, RTASN1TIME)

RTASN1COREVTABLE const g_RTAsn1Time_Vtable =
{
    "RTAsn1Time", sizeof(RTASN1TIME), UINT8_MAX, ASN1_TAGCLASS_UNIVERSAL, { 0, 0 },
    RTAsn1Time_VtDtor, NULL, RTAsn1Time_VtClone, RTAsn1Time_VtCompare, RTAsn1Time_VtCheckSanity, NULL, NULL,
};

/** The time as a member and item type of the generated structured types. */
const RTASN1TYPEOPS g_rtAsn1Time_TypeOps = RTASN1_TYPEOPS_INIT(RTAsn1Time, RTASN1TIME, &g_RTAsn1Time_Vtable);
