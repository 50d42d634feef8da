/*
 * The format engine: the library's own printf.
 *
 * RTStrFormatV parses a format string and hands the resulting text, in runs,
 * to an output callback; conversions it does not know go to an optional format
 * callback, and "%R" conversions to the custom-type handlers.  On top of it sit
 * fixed-buffer printing (RTStrPrintf and siblings), allocating printing
 * (RTStrAPrintfVTag and siblings) and the number formatters (RTStrFormatNumber,
 * RTStrFormatU8 .. RTStrFormatU128, RTStrFormatR80).  Usable from C and C++.
 */
#ifndef NELK_STRFORMAT_H
#define NELK_STRFORMAT_H

#include <nelk/types.h>
#include <sys/types.h> /* ssize_t */

RT_C_DECLS_BEGIN

/** @name RTSTRFORMATFLAGS: the per-conversion flag word.
 * @{ */
/** Upper-case hexadecimal digits and "0X" (conversion X). */
#define RTSTR_F_CAPITAL         UINT32_C(0x0001)
/** Left-justify: padding after the value; cancels zero-padding (flag "-"). */
#define RTSTR_F_LEFT            UINT32_C(0x0002)
/** Pad with zeros up to the width (flag "0"). */
#define RTSTR_F_ZEROPAD         UINT32_C(0x0004)
/** Prefix "0x"/"0X" for base 16, "0" for base 8 (flag "#"). */
#define RTSTR_F_SPECIAL         UINT32_C(0x0008)
/** The value is signed (conversions d and i). */
#define RTSTR_F_VALSIGNED       UINT32_C(0x0010)
/** Write "+" before a non-negative signed value (flag "+"). */
#define RTSTR_F_PLUS            UINT32_C(0x0020)
/** Write a blank before a non-negative signed value (flag " "). */
#define RTSTR_F_BLANK           UINT32_C(0x0040)
/** A width was given. */
#define RTSTR_F_WIDTH           UINT32_C(0x0080)
/** A precision was given. */
#define RTSTR_F_PRECISION       UINT32_C(0x0100)
/** Group decimal digits by three with a blank between groups (flag "'"). */
#define RTSTR_F_THOUSAND_SEP    UINT32_C(0x0200)
/** The value is 8 bits wide. */
#define RTSTR_F_8BIT            UINT32_C(0x0800)
/** The value is 16 bits wide. */
#define RTSTR_F_16BIT           UINT32_C(0x1000)
/** The value is 32 bits wide. */
#define RTSTR_F_32BIT           UINT32_C(0x2000)
/** The value is 64 bits wide. */
#define RTSTR_F_64BIT           UINT32_C(0x4000)
/** All value-width bits. */
#define RTSTR_F_BIT_MASK        (RTSTR_F_8BIT | RTSTR_F_16BIT | RTSTR_F_32BIT | RTSTR_F_64BIT)
/** @} */
typedef uint32_t RTSTRFORMATFLAGS;

/**
 * Output callback of the format engine.
 *
 * @returns The number of bytes the callback accounts for; the engine adds the
 *          results up.
 * @param   pvArg       The caller's user argument.
 * @param   pachChars   The characters (not terminated, valid during the call).
 *                      NULL together with a count of 0 marks the end of a run.
 * @param   cbChars     The number of bytes.  Zero-length calls add nothing.
 */
typedef size_t FNRTSTROUTPUT(void *pvArg, const char *pachChars, size_t cbChars);
typedef FNRTSTROUTPUT *PFNRTSTROUTPUT;

/**
 * Format callback for the conversions the engine does not know.
 *
 * On entry *ppszFormat points at the conversion character; the callback
 * advances it past everything it consumes and takes its arguments from
 * *pArgs.  The size character is 0 (none, "I32"), 'H' ("hh"), 'h', 'l',
 * 'L' ("ll", "L", "I64"), 'q', 'j' ("j", "I"), 'z' or 't'.
 *
 * @returns The number of bytes output.
 */
typedef size_t FNRTSTRFORMAT(void *pvArg, PFNRTSTROUTPUT pfnOutput, void *pvArgOutput,
                             const char **ppszFormat, va_list *pArgs, int cchWidth, int cchPrecision,
                             unsigned fFlags, char chArgSize);
typedef FNRTSTRFORMAT *PFNRTSTRFORMAT;

/**
 * Handler of a custom "%R[name]" type.
 *
 * @returns The number of bytes output.
 */
typedef size_t FNRTSTRFORMATTYPE(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char *pszType,
                                 void const *pvValue, int cchWidth, int cchPrecision, unsigned fFlags,
                                 void *pvUser);
typedef FNRTSTRFORMATTYPE *PFNRTSTRFORMATTYPE;

/** An 80-bit extended-precision value: 64-bit mantissa, then sign and exponent. */
typedef union __attribute__((packed)) RTFLOAT80U
{
    struct __attribute__((packed))
    {
        uint64_t    u64Mantissa;
        uint16_t    uExponent : 15;
        uint16_t    fSign : 1;
    } s;
    uint16_t        au16[5];
    uint8_t         au8[10];
} RTFLOAT80U;
typedef RTFLOAT80U *PRTFLOAT80U;
typedef const RTFLOAT80U *PCRTFLOAT80U;

/** The same value with the sign and exponent as one 16-bit word. */
typedef union __attribute__((packed)) RTFLOAT80U2
{
    struct __attribute__((packed))
    {
        uint64_t    u64Mantissa;
        uint16_t    uSignAndExponent;
    } s;
    uint16_t        au16[5];
    uint8_t         au8[10];
} RTFLOAT80U2;
typedef RTFLOAT80U2 *PRTFLOAT80U2;
typedef const RTFLOAT80U2 *PCRTFLOAT80U2;

/** Formats; returns the sum of the output callback's results. */
RTDECL(size_t) RTStrFormatV(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, PFNRTSTRFORMAT pfnFormat, void *pvArgFormat,
                            const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(size_t) RTStrFormat(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, PFNRTSTRFORMAT pfnFormat, void *pvArgFormat,
                           const char *pszFormat, ...) RT_NOEXCEPT;

/** Formats a number into a buffer of at least 64 bytes; returns the length. */
RTDECL(int) RTStrFormatNumber(char *psz, uint64_t u64Value, unsigned int uiBase, signed int cchWidth,
                              signed int cchPrecision, unsigned int fFlags) RT_NOEXCEPT;
/** Number formatters into a sized buffer: length or VERR_BUFFER_OVERFLOW (text truncated). */
RTDECL(ssize_t) RTStrFormatU8(char *pszBuf, size_t cbBuf, uint8_t u8Value, unsigned int uiBase,
                              signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(ssize_t) RTStrFormatU16(char *pszBuf, size_t cbBuf, uint16_t u16Value, unsigned int uiBase,
                               signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(ssize_t) RTStrFormatU32(char *pszBuf, size_t cbBuf, uint32_t u32Value, unsigned int uiBase,
                               signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(ssize_t) RTStrFormatU64(char *pszBuf, size_t cbBuf, uint64_t u64Value, unsigned int uiBase,
                               signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;
/** 128-bit value (low half first), always hexadecimal. */
RTDECL(ssize_t) RTStrFormatU128(char *pszBuf, size_t cbBuf, PCRTUINT128U pu128Value, unsigned int uiBase,
                                signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;
/** 80-bit extended-precision values as sign, integer bit, hex fraction and exponent. */
RTDECL(ssize_t) RTStrFormatR80u2(char *pszBuf, size_t cbBuf, PCRTFLOAT80U2 pr80Value, signed int cchWidth,
                                 signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(ssize_t) RTStrFormatR80(char *pszBuf, size_t cbBuf, PCRTFLOAT80U pr80Value, signed int cchWidth,
                               signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;

/** Fixed-buffer printing: returns the length written; the buffer is always terminated. */
RTDECL(size_t) RTStrPrintf(char *pszBuffer, size_t cchBuffer, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(size_t) RTStrPrintfV(char *pszBuffer, size_t cchBuffer, const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(size_t) RTStrPrintfEx(PFNRTSTRFORMAT pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                             const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(size_t) RTStrPrintfExV(PFNRTSTRFORMAT pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                              const char *pszFormat, va_list args) RT_NOEXCEPT;

/** Allocating printing: the length of the new string (free with RTStrFree), or -1 with *ppszBuffer NULL. */
RTDECL(int) RTStrAPrintfVTag(char **ppszBuffer, const char *pszFormat, va_list args, const char *pszTag) RT_NOEXCEPT;
/** Allocating printing returning the new string, or NULL. */
RTDECL(char *) RTStrAPrintf2VTag(const char *pszFormat, va_list args, const char *pszTag) RT_NOEXCEPT;

#define RTStrAPrintfV(ppszBuffer, pszFormat, args)  RTStrAPrintfVTag((ppszBuffer), (pszFormat), (args), RTSTR_TAG)
#define RTStrAPrintf2V(pszFormat, args)             RTStrAPrintf2VTag((pszFormat), (args), RTSTR_TAG)

/** Allocating printing with variable arguments (see RTStrAPrintfVTag). */
DECLINLINE(int) RTStrAPrintf(char **ppszBuffer, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    int cch = RTStrAPrintfVTag(ppszBuffer, pszFormat, va, RTSTR_TAG);
    va_end(va);
    return cch;
}

/** Allocating printing with variable arguments (see RTStrAPrintf2VTag). */
DECLINLINE(char *) RTStrAPrintf2(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    char *psz = RTStrAPrintf2VTag(pszFormat, va, RTSTR_TAG);
    va_end(va);
    return psz;
}

/** Custom "%R[name]" types (registry of named handlers). */
RTDECL(int) RTStrFormatTypeRegister(const char *pszType, PFNRTSTRFORMATTYPE pfnHandler, void *pvUser) RT_NOEXCEPT;
RTDECL(int) RTStrFormatTypeDeregister(const char *pszType) RT_NOEXCEPT;
RTDECL(int) RTStrFormatTypeSetUser(const char *pszType, void *pvUser) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_STRFORMAT_H */
