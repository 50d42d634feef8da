/*
 * JSON reader: parses JSON text from a buffer, a string or a file into a tree
 * of reference-counted values and queries it by member name, by index or with
 * an iterator.
 *
 * The reader takes a subset of JSON: integers are non-negative (no sign,
 * fraction or exponent; a leading "0" followed by an octal digit reads as
 * octal), strings hold at most 4095 bytes and no "\u" escapes, and the
 * keywords are "true", "false" and "null".  Objects keep their members in
 * document order, duplicate names included.  Every value handed out is
 * retained for the caller (release it with RTJsonValueRelease), except the
 * strings, which stay owned by their value.
 */
#ifndef NELK_JSON_H
#define NELK_JSON_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A JSON value handle. */
typedef struct RTJSONVALINT *RTJSONVALUE;
/** Pointer to a JSON value handle. */
typedef RTJSONVALUE *PRTJSONVALUE;
/** The nil JSON value handle. */
#define NIL_RTJSONVALUE     ((RTJSONVALUE)~(uintptr_t)0)

/** A JSON iterator handle. */
typedef struct RTJSONITINT *RTJSONITERATOR;
/** Pointer to a JSON iterator handle. */
typedef RTJSONITERATOR *PRTJSONITERATOR;
/** The nil JSON iterator handle. */
#define NIL_RTJSONITERATOR  ((RTJSONITERATOR)~(uintptr_t)0)

/** The kind of a JSON value. */
typedef enum RTJSONKIND
{
    /** No value (also the answer for a bad handle). */
    RTJSONKIND_INVALID = 0,
    RTJSONKIND_OBJECT  = 1,
    RTJSONKIND_ARRAY   = 2,
    RTJSONKIND_STRING  = 3,
    RTJSONKIND_INTEGER = 4,
    RTJSONKIND_NULL    = 5,
    RTJSONKIND_TRUE    = 6,
    RTJSONKIND_FALSE   = 7,
    RTJSONKIND_32BIT_HACK = 0x7fffffff
} RTJSONKIND;

/** Parses cbBuf bytes at pbBuf; on success *phJsonVal holds the top-level value (one reference).
 * pErrInfo is passed along and never read; give NULL. */
RTDECL(int) RTJsonParseFromBuf(PRTJSONVALUE phJsonVal, const uint8_t *pbBuf, size_t cbBuf, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Parses a NUL-terminated string. */
RTDECL(int) RTJsonParseFromString(PRTJSONVALUE phJsonVal, const char *pszStr, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Parses a file, read through a stream that is closed after the parse. */
RTDECL(int) RTJsonParseFromFile(PRTJSONVALUE phJsonVal, const char *pszFilename, PRTERRINFO pErrInfo) RT_NOEXCEPT;

/** The new reference count; UINT32_MAX for a bad handle (the nil handle included). */
RTDECL(uint32_t)    RTJsonValueRetain(RTJSONVALUE hJsonVal) RT_NOEXCEPT;
/** The new reference count, destroying the value at 0; 0 for the nil handle, UINT32_MAX for a bad pointer. */
RTDECL(uint32_t)    RTJsonValueRelease(RTJSONVALUE hJsonVal) RT_NOEXCEPT;
/** The kind of the value; RTJSONKIND_INVALID for a bad handle. */
RTDECL(RTJSONKIND)  RTJsonValueGetType(RTJSONVALUE hJsonVal) RT_NOEXCEPT;
/** The text of a string value (owned by the value); NULL for other kinds and bad handles. */
RTDECL(const char *) RTJsonValueGetString(RTJSONVALUE hJsonVal) RT_NOEXCEPT;
/** The text of a string value (owned by the value, not a copy). */
RTDECL(int)         RTJsonValueQueryString(RTJSONVALUE hJsonVal, const char **ppszStr) RT_NOEXCEPT;
/** The number of an integer value. */
RTDECL(int)         RTJsonValueQueryInteger(RTJSONVALUE hJsonVal, int64_t *pi64Num) RT_NOEXCEPT;
/** The first member of an object named exactly pszName, retained for the caller. */
RTDECL(int)         RTJsonValueQueryByName(RTJSONVALUE hJsonVal, const char *pszName, PRTJSONVALUE phJsonVal) RT_NOEXCEPT;
/** The number of the integer member named pszName. */
RTDECL(int)         RTJsonValueQueryIntegerByName(RTJSONVALUE hJsonVal, const char *pszName, int64_t *pi64Num) RT_NOEXCEPT;
/** A copy (free with RTStrFree) of the string member named pszName. */
RTDECL(int)         RTJsonValueQueryStringByName(RTJSONVALUE hJsonVal, const char *pszName, char **ppszStr) RT_NOEXCEPT;
/** The truth of the member named pszName, which must be true or false. */
RTDECL(int)         RTJsonValueQueryBooleanByName(RTJSONVALUE hJsonVal, const char *pszName, bool *pfBoolean) RT_NOEXCEPT;
/** The element count of an array; 0 for other kinds and bad handles. */
RTDECL(uint32_t)    RTJsonValueGetArraySize(RTJSONVALUE hJsonVal) RT_NOEXCEPT;
/** The element count of an array. */
RTDECL(int)         RTJsonValueQueryArraySize(RTJSONVALUE hJsonVal, uint32_t *pcItems) RT_NOEXCEPT;
/** Element idx of an array, retained for the caller. */
RTDECL(int)         RTJsonValueQueryByIndex(RTJSONVALUE hJsonVal, uint32_t idx, PRTJSONVALUE phJsonVal) RT_NOEXCEPT;

/** A new iterator at the first member of an object or element of an array (holds a reference to it). */
RTDECL(int)         RTJsonIteratorBegin(RTJSONVALUE hJsonVal, PRTJSONITERATOR phIt) RT_NOEXCEPT;
/** The current value, retained for the caller, and optionally its member name
 * (owned by the object; NULL for an array); VERR_JSON_ITERATOR_END past the last. */
RTDECL(int)         RTJsonIteratorQueryValue(RTJSONITERATOR hIt, PRTJSONVALUE phJsonVal, const char **ppszName) RT_NOEXCEPT;
/** Advances; VERR_JSON_ITERATOR_END once the iterator is past the last entry. */
RTDECL(int)         RTJsonIteratorNext(RTJSONITERATOR hIt) RT_NOEXCEPT;
/** Releases the iterated value and frees the iterator; nil and bad handles are ignored. */
RTDECL(void)        RTJsonIteratorFree(RTJSONITERATOR hIt) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_JSON_H */
