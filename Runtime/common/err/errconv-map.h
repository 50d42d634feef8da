/*
 * The shape shared by the status converters: a constant array of (native
 * code, status) pairs searched linearly, and a compile-time check that no
 * native code occurs twice (a second entry could never be reached).
 *
 * Used by the errno converters here and by the Win32 and NT converters of the
 * Windows back ends.
 */
#ifndef RT_COMMON_ERR_ERRCONV_MAP_H
#define RT_COMMON_ERR_ERRCONV_MAP_H

#include <nelk/err.h>

#include <cstddef>

/** One entry of a conversion table. */
template<typename a_TNative>
struct RTERRMAPENTRY
{
    a_TNative   uNative;
    int32_t     rc;
};

/** Tells whether every native code of the table is distinct (for static_assert). */
template<typename a_TNative, size_t a_cEntries>
constexpr bool rtErrMapHasUniqueKeys(const RTERRMAPENTRY<a_TNative> (&aMap)[a_cEntries])
{
    for (size_t i = 0; i < a_cEntries; i++)
        for (size_t j = i + 1; j < a_cEntries; j++)
            if (aMap[i].uNative == aMap[j].uNative)
                return false;
    return true;
}

/** Returns the status paired with uNative, or rcDefault when the table has no such code. */
template<typename a_TNative, size_t a_cEntries>
constexpr int rtErrMapLookup(const RTERRMAPENTRY<a_TNative> (&aMap)[a_cEntries], a_TNative uNative, int rcDefault)
{
    for (const RTERRMAPENTRY<a_TNative> &Entry : aMap)
        if (Entry.uNative == uNative)
            return Entry.rc;
    return rcDefault;
}

#endif /* RT_COMMON_ERR_ERRCONV_MAP_H */
