/*
 * Unicode case mapping and case-insensitive comparison.
 *
 * Three exported range tables hold the Unicode 6.3 data: a flags byte per
 * code point (g_aRTUniFlagsRanges) and the simple lower- and upper-case
 * mappings (g_aRTUniLowerRanges, g_aRTUniUpperRanges).  Other areas read the
 * records directly.  Over them sit the case-insensitive comparisons and
 * search of UTF-8 and UTF-16 strings, the in-place case conversions and the
 * case predicates.  Decoding and encoding go through <nelk/utf8.h> and
 * <nelk/utf16.h>.
 */
#ifndef NELK_UNI_H
#define NELK_UNI_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/**
 * One record of a Unicode range table.
 *
 * A table is an array of these in ascending order, ended by a record whose
 * BeginCP and EndCP are both 0xFFFFFFFF and whose pointer is null.  A code
 * point inside no range maps to itself and has the flags 0.
 */
typedef struct RTUNICPMAPRANGE
{
    /** First code point of the range. */
    RTUNICP         BeginCP;
    /** End of the range (exclusive). */
    RTUNICP         EndCP;
    /** One entry per code point from BeginCP to EndCP - 1. */
    union
    {
        /** Case tables: the mapped code points. */
        PCRTUNICP       pauMap;
        /** Flags table: the RTUNI_XXX flags bytes. */
        const uint8_t  *pabFlags;
    };
} RTUNICPMAPRANGE;
typedef RTUNICPMAPRANGE *PRTUNICPMAPRANGE;
typedef const RTUNICPMAPRANGE *PCRTUNICPMAPRANGE;

/** @name Flag bits of g_aRTUniFlagsRanges.
 * @{ */
/** Upper case (derived property Uppercase). */
#define RTUNI_UPPER     0x01
/** Lower case (derived property Lowercase). */
#define RTUNI_LOWER     0x02
/** Alphabetic (derived property Alphabetic). */
#define RTUNI_ALPHA     0x04
/** Hexadecimal digit (property Hex_Digit). */
#define RTUNI_XDIGIT    0x08
/** Decimal digit (general category Nd). */
#define RTUNI_DDIGIT    0x10
/** White space (property White_Space). */
#define RTUNI_SPACE     0x20
/** @} */

/** The flags of each code point. */
extern RTDATADECL(const RTUNICPMAPRANGE) g_aRTUniFlagsRanges[];
/** The simple lower-case mapping of each code point. */
extern RTDATADECL(const RTUNICPMAPRANGE) g_aRTUniLowerRanges[];
/** The simple upper-case mapping of each code point. */
extern RTDATADECL(const RTUNICPMAPRANGE) g_aRTUniUpperRanges[];

/**
 * Upper-case mapping of a code point (itself when unmapped).
 * Library-internal: hidden from the shared library.
 */
DECLHIDDEN(RTUNICP) rtUniCpMapToUpper(RTUNICP CodePoint) RT_NOEXCEPT;

/**
 * Lower-case mapping of a code point (itself when unmapped).
 * Library-internal: hidden from the shared library.
 */
DECLHIDDEN(RTUNICP) rtUniCpMapToLower(RTUNICP CodePoint) RT_NOEXCEPT;

/**
 * The RTUNI_XXX flags of a code point (0 outside every range).
 *
 * Walks g_aRTUniFlagsRanges from the first record: past every record whose
 * end is not above the code point, then the entry when the code point is not
 * below the record's first value.
 */
DECLINLINE(uint8_t) rtUniCpFlags(RTUNICP CodePoint)
{
    PCRTUNICPMAPRANGE pRange = &g_aRTUniFlagsRanges[0];
    while (CodePoint >= pRange->EndCP)
    {
        pRange++;
        if (pRange->BeginCP == UINT32_C(0xffffffff))
            return 0;
    }
    if (CodePoint < pRange->BeginCP)
        return 0;
    return pRange->pabFlags[CodePoint - pRange->BeginCP];
}

/*
 * UTF-8 strings.
 */

/**
 * Compares two strings ignoring case.
 *
 * @returns 0 when equal ignoring case, otherwise a signed difference (the
 *          lower-case difference of the first unequal code points, or the
 *          byte comparison of the rests from an invalid sequence on).  A
 *          null string sorts before every other string.
 */
RTDECL(int)     RTStrICmp(const char *psz1, const char *psz2) RT_NOEXCEPT;

/** RTStrICmp over at most @a cchMax bytes of the first string. */
RTDECL(int)     RTStrNICmp(const char *psz1, const char *psz2, size_t cchMax) RT_NOEXCEPT;

/** Finds the first case-insensitive occurrence of @a pszNeedle; null when
 *  there is none or an argument is null. */
RTDECL(char *)  RTStrIStr(const char *pszHaystack, const char *pszNeedle) RT_NOEXCEPT;

/** Converts to lower case in place (the byte length never changes) and
 *  returns @a psz. */
RTDECL(char *)  RTStrToLower(char *psz) RT_NOEXCEPT;

/** Converts to upper case in place (the byte length never changes) and
 *  returns @a psz. */
RTDECL(char *)  RTStrToUpper(char *psz) RT_NOEXCEPT;

/** True when some code point of the string is upper or lower case. */
RTDECL(bool)    RTStrIsCaseFoldable(const char *psz) RT_NOEXCEPT;

/** False when some code point of the string is lower case, else true. */
RTDECL(bool)    RTStrIsUpperCased(const char *psz) RT_NOEXCEPT;

/** False when some code point of the string is upper case, else true. */
RTDECL(bool)    RTStrIsLowerCased(const char *psz) RT_NOEXCEPT;

/*
 * UTF-16 strings.
 */

/** Compares two UTF-16 strings ignoring case: 0 when equal, otherwise a
 *  signed difference. */
RTDECL(int)     RTUtf16ICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) RT_NOEXCEPT;

/** Compares a UTF-16 string with a UTF-8 string ignoring case: -1, 0 or 1. */
RTDECL(int)     RTUtf16ICmpUtf8(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT;

/** Converts to lower case in place (the length never changes) and returns
 *  @a pwsz. */
RTDECL(PRTUTF16) RTUtf16ToLower(PRTUTF16 pwsz) RT_NOEXCEPT;

/** Converts to upper case in place (the length never changes) and returns
 *  @a pwsz. */
RTDECL(PRTUTF16) RTUtf16ToUpper(PRTUTF16 pwsz) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_UNI_H */
