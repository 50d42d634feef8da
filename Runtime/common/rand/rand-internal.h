/*
 * The generator record behind an RTRAND handle: its magic, its operations
 * and the Park-Miller state.  randadv.cpp checks handles and dispatches,
 * randparkmiller.cpp implements the one generator kind.
 */
#ifndef RT_COMMON_RAND_INTERNAL_H
#define RT_COMMON_RAND_INTERNAL_H

#include <nelk/rand.h>

/** RTRANDINT::u32Magic while alive, and once destroyed. */
#define RTRANDINT_MAGIC         UINT32_C(0x19531118)
#define RTRANDINT_MAGIC_DEAD    UINT32_C(0xe6aceee7)

typedef struct RTRANDINT
{
    uint32_t volatile u32Magic;
    void     (*pfnGetBytes)(struct RTRANDINT *pThis, uint8_t *pb, size_t cb);
    uint32_t (*pfnGetU32)(struct RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last);
    uint64_t (*pfnGetU64)(struct RTRANDINT *pThis, uint64_t u64First, uint64_t u64Last);
    int      (*pfnSeed)(struct RTRANDINT *pThis, uint64_t u64Seed);
    int      (*pfnSaveState)(struct RTRANDINT *pThis, char *pszState, size_t *pcbState);
    int      (*pfnRestoreState)(struct RTRANDINT *pThis, const char *pszState);
    int      (*pfnDestroy)(struct RTRANDINT *pThis);
    /** Park-Miller state: the last value of the sequence, spare bits and their count.
     *  Read and written with relaxed atomics, so concurrent callers of one
     *  handle race only for values, never for memory. */
    struct
    {
        uint32_t u32Ctx;
        uint32_t u32Bits;
        uint32_t cBits;
    } ParkMiller;
} RTRANDINT;

/** Tells whether the handle is a plausible pointer to a live generator. */
inline bool rtRandIsValid(RTRAND hRand)
{
    return RT_VALID_PTR(hRand) && hRand->u32Magic == RTRANDINT_MAGIC;
}

#endif /* RT_COMMON_RAND_INTERNAL_H */
