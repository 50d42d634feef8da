/*
 * Sorting: an in-place shell sort of arrays of fixed-size elements or of
 * pointers, and the matching sortedness tests.
 *
 * The sort is not stable and allocates nothing; one element is held aside
 * on the stack while the others move.
 */
#ifndef NELK_SORT_H
#define NELK_SORT_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/**
 * Element comparator.
 *
 * @returns above 0 when @a pvElement1 sorts after @a pvElement2, 0 when they
 *          are equal, below 0 otherwise.  For the pointer-array functions the
 *          elements are the pointers stored in the array.
 */
typedef int FNRTSORTCMP(void const *pvElement1, void const *pvElement2, void *pvUser);
typedef FNRTSORTCMP *PFNRTSORTCMP;

/** Sorts @a cElements elements of @a cbElement bytes each in place. */
RTDECL(void) RTSortShell(void *pvArray, size_t cElements, size_t cbElement, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT;
/** Sorts an array of @a cElements pointers in place. */
RTDECL(void) RTSortApvShell(void **papvArray, size_t cElements, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT;
/** True when no element compares above its successor. */
RTDECL(bool) RTSortIsSorted(void const *pvArray, size_t cElements, size_t cbElement, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT;
/** True when no pointer compares above its successor. */
RTDECL(bool) RTSortApvIsSorted(void * const *papvArray, size_t cElements, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_SORT_H */
