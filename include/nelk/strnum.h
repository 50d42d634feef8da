/*
 * Number parsing, trimming, hexadecimal byte conversion and version
 * comparison of byte strings.
 *
 * The number parsers read an optional run of '+' and '-' signs, an optional
 * base prefix and the digits, and report precisely what they saw: warnings
 * (VWRN_NUMBER_TOO_BIG, VWRN_NEGATIVE_UNSIGNED, VWRN_TRAILING_SPACES,
 * VWRN_TRAILING_CHARS) still deliver a value, VERR_NO_DIGITS delivers 0.  The
 * Ex forms hand out the position behind the digits, the Full forms insist that
 * nothing but the number is in the string, the plain forms return the value
 * (0 on failure).  Bases are 0 (chosen from the text: 0x for 16, a leading 0
 * for 8, else 10) or 2 to 36.  Nothing here allocates.
 */
#ifndef NELK_STRNUM_H
#define NELK_STRNUM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Numbers with an end pointer (the value pointer and the end pointer
 *  are optional).
 * @{ */
RTDECL(int)      RTStrToUInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint64_t *pu64) RT_NOEXCEPT;
RTDECL(int)      RTStrToUInt32Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint32_t *pu32) RT_NOEXCEPT;
RTDECL(int)      RTStrToUInt16Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint16_t *pu16) RT_NOEXCEPT;
RTDECL(int)      RTStrToUInt8Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint8_t *pu8) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, int64_t *pi64) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt32Ex(const char *pszValue, char **ppszNext, unsigned uBase, int32_t *pi32) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt16Ex(const char *pszValue, char **ppszNext, unsigned uBase, int16_t *pi16) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt8Ex(const char *pszValue, char **ppszNext, unsigned uBase, int8_t *pi8) RT_NOEXCEPT;
/** @} */

/** @name Numbers that must fill the whole string (trailing text is an error:
 *  VERR_TRAILING_SPACES or VERR_TRAILING_CHARS).
 * @{ */
RTDECL(int)      RTStrToUInt64Full(const char *pszValue, unsigned uBase, uint64_t *pu64) RT_NOEXCEPT;
RTDECL(int)      RTStrToUInt32Full(const char *pszValue, unsigned uBase, uint32_t *pu32) RT_NOEXCEPT;
RTDECL(int)      RTStrToUInt16Full(const char *pszValue, unsigned uBase, uint16_t *pu16) RT_NOEXCEPT;
RTDECL(int)      RTStrToUInt8Full(const char *pszValue, unsigned uBase, uint8_t *pu8) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt64Full(const char *pszValue, unsigned uBase, int64_t *pi64) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt32Full(const char *pszValue, unsigned uBase, int32_t *pi32) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt16Full(const char *pszValue, unsigned uBase, int16_t *pi16) RT_NOEXCEPT;
RTDECL(int)      RTStrToInt8Full(const char *pszValue, unsigned uBase, int8_t *pi8) RT_NOEXCEPT;
/** @} */

/** @name Plain numbers: base chosen from the text, warnings ignored, 0 when
 *  the conversion fails.
 * @{ */
RTDECL(uint64_t) RTStrToUInt64(const char *pszValue) RT_NOEXCEPT;
RTDECL(uint32_t) RTStrToUInt32(const char *pszValue) RT_NOEXCEPT;
RTDECL(uint16_t) RTStrToUInt16(const char *pszValue) RT_NOEXCEPT;
RTDECL(uint8_t)  RTStrToUInt8(const char *pszValue) RT_NOEXCEPT;
RTDECL(int64_t)  RTStrToInt64(const char *pszValue) RT_NOEXCEPT;
RTDECL(int32_t)  RTStrToInt32(const char *pszValue) RT_NOEXCEPT;
RTDECL(int16_t)  RTStrToInt16(const char *pszValue) RT_NOEXCEPT;
RTDECL(int8_t)   RTStrToInt8(const char *pszValue) RT_NOEXCEPT;
/** @} */

/**
 * Converts pairs of hexadecimal digits (either case) into exactly @a cb bytes.
 *
 * @returns VINF_SUCCESS when the text ends right after the last pair;
 *          VERR_BUFFER_UNDERFLOW when it ends earlier; VERR_BUFFER_OVERFLOW
 *          when more pairs follow; VERR_UNEVEN_INPUT for a lone digit;
 *          VWRN_TRAILING_SPACES / VWRN_TRAILING_CHARS when the digits are
 *          followed by blanks and tabs only / by anything else;
 *          VERR_INVALID_POINTER, VERR_INVALID_PARAMETER (fFlags not 0).
 */
RTDECL(int)      RTStrConvertHexBytes(const char *pszHex, void *pv, size_t cb, uint32_t fFlags) RT_NOEXCEPT;

/** @name Trimming: white space is the blank and TAB, LF, VT, FF, CR.
 * @{ */
/** Cuts trailing white space off in place; returns the first character that
 *  is not white space. */
RTDECL(char *)   RTStrStrip(char *psz) RT_NOEXCEPT;
/** Returns the first character that is not white space (changes nothing). */
RTDECL(char *)   RTStrStripL(const char *psz) RT_NOEXCEPT;
/** Cuts trailing white space off in place; returns @a psz. */
RTDECL(char *)   RTStrStripR(char *psz) RT_NOEXCEPT;
/** @} */

/**
 * Compares two version strings block by block: numbers by value, the words
 * RC, PRE, GAMMA, BETA and ALPHA (exact case) as pre-release markers below
 * the release, everything else as case-insensitive text.
 *
 * @returns -1, 0 or 1.
 */
RTDECL(int)      RTStrVersionCompare(const char *pszVer1, const char *pszVer2) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_STRNUM_H */
