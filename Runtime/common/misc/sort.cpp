/*
 * Shell sort of arrays of fixed-size elements (RTSortShell) and of pointers
 * (RTSortApvShell), and the sortedness tests.
 *
 * The gap starts at half the element count (rounded up) and halves until the
 * last pass with gap 1; each pass is an insertion sort over elements gap
 * apart.  The element being inserted waits in a stack temporary; elements
 * too big for it are instead carried along by swapping, which makes the same
 * comparisons in the same order.
 */
#include <nelk/sort.h>

#include <cstring>

/** Elements up to this size are held aside in a stack temporary. */
static constexpr size_t g_cbSortTmp = 256;

/** Swaps two distinct elements of @a cb bytes in chunks of the temporary's size. */
static void rtSortSwap(uint8_t *pb1, uint8_t *pb2, size_t cb)
{
    uint8_t abTmp[g_cbSortTmp];
    while (cb > 0)
    {
        size_t const cbChunk = cb < sizeof(abTmp) ? cb : sizeof(abTmp);
        std::memcpy(abTmp, pb1, cbChunk);
        std::memcpy(pb1, pb2, cbChunk);
        std::memcpy(pb2, abTmp, cbChunk);
        pb1 += cbChunk;
        pb2 += cbChunk;
        cb  -= cbChunk;
    }
}

/**
 * The passes for elements that fit the stack temporary.  Instantiated with
 * the common element sizes as @a a_cbFixed, so that each move is a plain
 * load and store instead of a call; 0 takes the size from @a cbElement.
 */
template<size_t a_cbFixed>
static void rtSortShellAside(uint8_t *pbArray, size_t cElements, size_t cbElement, PFNRTSORTCMP pfnCmp, void *pvUser)
{
    size_t const cb = a_cbFixed ? a_cbFixed : cbElement;
    uint8_t abTmp[g_cbSortTmp];
    for (size_t cGap = (cElements + 1) / 2; cGap > 0; cGap /= 2)
    {
        size_t const cbGap = cGap * cb;
        for (size_t i = cGap; i < cElements; i++)
        {
            size_t j = i;
            std::memcpy(abTmp, &pbArray[i * cb], cb);
            while (j >= cGap && pfnCmp(&pbArray[j * cb - cbGap], abTmp, pvUser) > 0)
            {
                std::memcpy(&pbArray[j * cb], &pbArray[j * cb - cbGap], cb);
                j -= cGap;
            }
            std::memcpy(&pbArray[j * cb], abTmp, cb);
        }
        if (cGap == 1)
            break;
    }
}

RTDECL(void) RTSortShell(void *pvArray, size_t cElements, size_t cbElement, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT
{
    if (cElements < 2 || cbElement == 0)
        return;
    uint8_t * const pbArray = static_cast<uint8_t *>(pvArray);
    switch (cbElement)
    {
        case 4:  return rtSortShellAside<4>(pbArray, cElements, cbElement, pfnCmp, pvUser);
        case 8:  return rtSortShellAside<8>(pbArray, cElements, cbElement, pfnCmp, pvUser);
        case 16: return rtSortShellAside<16>(pbArray, cElements, cbElement, pfnCmp, pvUser);
        default:
            if (cbElement <= g_cbSortTmp)
                return rtSortShellAside<0>(pbArray, cElements, cbElement, pfnCmp, pvUser);
            break;
    }

    for (size_t cGap = (cElements + 1) / 2; cGap > 0; cGap /= 2)
    {
        size_t const cbGap = cGap * cbElement;
        for (size_t i = cGap; i < cElements; i++)
        {
            /* The element being inserted always sits at j. */
            size_t j = i;
            while (j >= cGap && pfnCmp(&pbArray[j * cbElement - cbGap], &pbArray[j * cbElement], pvUser) > 0)
            {
                rtSortSwap(&pbArray[j * cbElement - cbGap], &pbArray[j * cbElement], cbElement);
                j -= cGap;
            }
        }
        if (cGap == 1)
            break;
    }
}

RTDECL(void) RTSortApvShell(void **papvArray, size_t cElements, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT
{
    if (cElements < 2)
        return;
    for (size_t cGap = (cElements + 1) / 2; cGap > 0; cGap /= 2)
    {
        for (size_t i = cGap; i < cElements; i++)
        {
            void  *pvAside = papvArray[i];
            size_t j       = i;
            while (j >= cGap && pfnCmp(papvArray[j - cGap], pvAside, pvUser) > 0)
            {
                papvArray[j] = papvArray[j - cGap];
                j -= cGap;
            }
            papvArray[j] = pvAside;
        }
        if (cGap == 1)
            break;
    }
}

RTDECL(bool) RTSortIsSorted(void const *pvArray, size_t cElements, size_t cbElement, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT
{
    uint8_t const *pbArray = static_cast<uint8_t const *>(pvArray);
    for (size_t i = 1; i < cElements; i++)
        if (pfnCmp(&pbArray[(i - 1) * cbElement], &pbArray[i * cbElement], pvUser) > 0)
            return false;
    return true;
}

RTDECL(bool) RTSortApvIsSorted(void * const *papvArray, size_t cElements, PFNRTSORTCMP pfnCmp, void *pvUser) RT_NOEXCEPT
{
    for (size_t i = 1; i < cElements; i++)
        if (pfnCmp(papvArray[i - 1], papvArray[i], pvUser) > 0)
            return false;
    return true;
}
