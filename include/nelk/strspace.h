/*
 * String spaces: sets of caller-owned records keyed by a string.
 *
 * A caller embeds an RTSTRSPACECORE in its record, points pszString at the
 * key and inserts it; the space never allocates.  Records are kept in an AVL
 * tree ordered by the string hash (RTStrHash1), and records whose strings
 * share a hash hang in a list off the tree node of that hash.  The caller
 * serialises all access to a space.
 */
#ifndef NELK_STRSPACE_H
#define NELK_STRSPACE_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The record core a caller embeds in its records. */
typedef struct RTSTRSPACECORE
{
    /** The string's hash (set by insertion). */
    uint32_t                Key;
    /** Subtree of smaller keys. */
    struct RTSTRSPACECORE  *pLeft;
    /** Subtree of larger keys. */
    struct RTSTRSPACECORE  *pRight;
    /** The next record with the same key. */
    struct RTSTRSPACECORE  *pList;
    /** Height of the subtree (1 for a leaf, 0 for a list member). */
    unsigned char           uchHeight;
    /** The string's length (set by insertion). */
    size_t                  cchString;
    /** The string; set by the caller before insertion, fixed while inserted. */
    const char             *pszString;
} RTSTRSPACECORE;
typedef RTSTRSPACECORE *PRTSTRSPACECORE;
typedef PRTSTRSPACECORE *PPRTSTRSPACECORE;

/** A string space: the top tree node, null when empty. */
typedef PPRTSTRSPACECORE PRTSTRSPACE;
typedef PRTSTRSPACECORE  RTSTRSPACE;

/** Enumeration and destruction callback; non-zero stops and is returned. */
typedef DECLCALLBACKPTR(int, PFNRTSTRSPACECALLBACK)(PRTSTRSPACECORE pStr, void *pvUser);

RTDECL(bool)            RTStrSpaceInsert(PRTSTRSPACE pStrSpace, PRTSTRSPACECORE pStr) RT_NOEXCEPT;
RTDECL(PRTSTRSPACECORE) RTStrSpaceRemove(PRTSTRSPACE pStrSpace, const char *pszString) RT_NOEXCEPT;
RTDECL(PRTSTRSPACECORE) RTStrSpaceGet(PRTSTRSPACE pStrSpace, const char *pszString) RT_NOEXCEPT;
RTDECL(PRTSTRSPACECORE) RTStrSpaceGetN(PRTSTRSPACE pStrSpace, const char *pszString, size_t cchMax) RT_NOEXCEPT;
RTDECL(int)             RTStrSpaceEnumerate(PRTSTRSPACE pStrSpace, PFNRTSTRSPACECALLBACK pfnCallback,
                                            void *pvUser) RT_NOEXCEPT;
RTDECL(int)             RTStrSpaceDestroy(PRTSTRSPACE pStrSpace, PFNRTSTRSPACECALLBACK pfnCallback,
                                          void *pvUser) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_STRSPACE_H */
