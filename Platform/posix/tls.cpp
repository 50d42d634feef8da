/*
 * Thread-local storage slots of the platform layer: TlsAlloc, TlsFree,
 * TlsGetValue and TlsSetValue, with the 1,088 slots a Windows process has.
 *
 * Each slot has a generation, odd while the slot is allocated; every
 * allocation and every free advances it.  A thread keeps its values in a
 * block of (generation, value) pairs that grows on demand; a value whose
 * generation is not the slot's current one belongs to an earlier owner of
 * the slot and reads as null.  So a newly allocated slot is null in every
 * thread without visiting any thread, and a get is a few loads.  A thread's
 * block is freed by the thread's end in the wait core (wait.cpp), after the
 * library's thread-detach notification has had its last look at the slots;
 * a thread that sets a value therefore gets its layer state first.
 */
#include "objects.h"

#include <cstdlib>

/** Slots of a process: TLS_MINIMUM_AVAILABLE plus the expansion slots. */
#define PLATTLS_MAX_SLOTS   1088

struct PLATTLSVALUE
{
    uint32_t    uGeneration;
    void       *pvValue;
};

struct PLATTLSBLOCK
{
    uint32_t        cSlots;
    PLATTLSVALUE    aValues[1];
};

static pthread_mutex_t  g_TlsAllocLock = PTHREAD_MUTEX_INITIALIZER;
static uint32_t         g_auGeneration[PLATTLS_MAX_SLOTS];
static thread_local PLATTLSBLOCK *t_pTlsBlock __attribute__((tls_model("initial-exec"))) = nullptr;

static inline uint32_t platTlsGeneration(DWORD iTls)
{
    return __atomic_load_n(&g_auGeneration[iTls], __ATOMIC_ACQUIRE);
}

DWORD WINAPI TlsAlloc(void)
{
    if (platFaultCheck("TlsAlloc"))
        return TLS_OUT_OF_INDEXES;
    pthread_mutex_lock(&g_TlsAllocLock);
    DWORD iTls = 0;
    while (iTls < PLATTLS_MAX_SLOTS && (g_auGeneration[iTls] & 1))
        iTls++;
    if (iTls < PLATTLS_MAX_SLOTS)
        __atomic_store_n(&g_auGeneration[iTls], g_auGeneration[iTls] + 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_TlsAllocLock);
    if (iTls >= PLATTLS_MAX_SLOTS)
    {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return TLS_OUT_OF_INDEXES;
    }
    return iTls;
}

BOOL WINAPI TlsFree(DWORD iTls)
{
    if (platFaultCheck("TlsFree"))
        return FALSE;
    bool fOk = false;
    pthread_mutex_lock(&g_TlsAllocLock);
    if (iTls < PLATTLS_MAX_SLOTS && (g_auGeneration[iTls] & 1))
    {
        __atomic_store_n(&g_auGeneration[iTls], g_auGeneration[iTls] + 1, __ATOMIC_RELEASE);
        fOk = true;
    }
    pthread_mutex_unlock(&g_TlsAllocLock);
    if (!fOk)
        SetLastError(ERROR_INVALID_PARAMETER);
    return fOk;
}

LPVOID WINAPI TlsGetValue(DWORD iTls)
{
    uint32_t const uGeneration = iTls < PLATTLS_MAX_SLOTS ? platTlsGeneration(iTls) : 0;
    if (!(uGeneration & 1))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    PLATTLSBLOCK const *pBlock = t_pTlsBlock;
    if (!pBlock || iTls >= pBlock->cSlots || pBlock->aValues[iTls].uGeneration != uGeneration)
        return nullptr;
    return pBlock->aValues[iTls].pvValue;
}

/** Grows the calling thread's block to hold slot iTls; false when out of memory. */
static bool platTlsGrow(DWORD iTls)
{
    PLATTLSBLOCK *pOld = t_pTlsBlock;
    uint32_t const cOld = pOld ? pOld->cSlots : 0;
    uint32_t cNew = cOld ? cOld : 16;
    while (cNew <= iTls)
        cNew *= 2;
    if (cNew > PLATTLS_MAX_SLOTS)
        cNew = PLATTLS_MAX_SLOTS;
    size_t const cb = __builtin_offsetof(PLATTLSBLOCK, aValues) + (size_t)cNew * sizeof(PLATTLSVALUE);
    PLATTLSBLOCK *pNew = (PLATTLSBLOCK *)std::realloc(pOld, cb);
    if (!pNew)
        return false;
    for (uint32_t i = cOld; i < cNew; i++)
    {
        pNew->aValues[i].uGeneration = 0;
        pNew->aValues[i].pvValue = nullptr;
    }
    pNew->cSlots = cNew;
    t_pTlsBlock = pNew;
    return true;
}

BOOL WINAPI TlsSetValue(DWORD iTls, LPVOID pvValue)
{
    if (platFaultCheck("TlsSetValue"))
        return FALSE;
    uint32_t const uGeneration = iTls < PLATTLS_MAX_SLOTS ? platTlsGeneration(iTls) : 0;
    if (!(uGeneration & 1))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PLATTLSBLOCK *pBlock = t_pTlsBlock;
    if (!pBlock || iTls >= pBlock->cSlots)
    {
        /* The thread's end must see this thread: make sure it has its layer state. */
        if (!platThreadSelf() || !platTlsGrow(iTls))
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        pBlock = t_pTlsBlock;
    }
    pBlock->aValues[iTls].uGeneration = uGeneration;
    pBlock->aValues[iTls].pvValue = pvValue;
    return TRUE;
}

void platTlsThreadEnd(void)
{
    PLATTLSBLOCK *pBlock = t_pTlsBlock;
    t_pTlsBlock = nullptr;
    std::free(pBlock);
}
