/*
 * The handle table of the platform layer, shared by every kernel-object kind,
 * and the operations common to all handles: CloseHandle and DuplicateHandle.
 *
 * A handle is (slot index + 1) * 4, so handles are non-zero multiples of 4 as
 * on Windows and never collide with the pseudo handles -1 (current process),
 * -2 (current thread) and -4 (the process token).  Each slot holds one reference on its object.  The
 * table is guarded by the dispatcher lock (objects.h), which every user of a
 * handle takes anyway; freed slots are reused newest first.
 */
#include "objects.h"

#include <cstdlib>

static PLATOBJ  **g_papSlots = nullptr;
static uint32_t  *g_paiFree = nullptr;
static uint32_t   g_cSlots = 0;
static uint32_t   g_cFree = 0;

/** Grows the table; dispatcher lock held. */
static bool platHandleGrowLocked(void)
{
    uint32_t const cNew = g_cSlots ? g_cSlots * 2 : 256;
    if (cNew > (UINT32_MAX >> 3))
        return false;
    PLATOBJ **papNew = (PLATOBJ **)std::realloc(g_papSlots, cNew * sizeof(g_papSlots[0]));
    if (!papNew)
        return false;
    g_papSlots = papNew;
    uint32_t *paiNew = (uint32_t *)std::realloc(g_paiFree, cNew * sizeof(g_paiFree[0]));
    if (!paiNew)
        return false;
    g_paiFree = paiNew;
    /* Push the new slots so that the lowest index comes out first. */
    for (uint32_t i = cNew; i-- > g_cSlots;)
    {
        g_papSlots[i] = nullptr;
        g_paiFree[g_cFree++] = i;
    }
    g_cSlots = cNew;
    return true;
}

HANDLE platHandleInsertLocked(PLATOBJ *pObj)
{
    if (g_cFree == 0 && !platHandleGrowLocked())
        return nullptr;
    uint32_t const iSlot = g_paiFree[--g_cFree];
    g_papSlots[iSlot] = pObj;
    return (HANDLE)(uintptr_t)(((uintptr_t)iSlot + 1) << 2);
}

/** The slot index of a table handle, or UINT32_MAX. */
static uint32_t platHandleToSlot(HANDLE hObject)
{
    uintptr_t const uHandle = (uintptr_t)hObject;
    if (uHandle == 0 || (uHandle & 3) || (uHandle >> 2) > g_cSlots)
        return UINT32_MAX;
    uint32_t const iSlot = (uint32_t)(uHandle >> 2) - 1;
    return g_papSlots[iSlot] ? iSlot : UINT32_MAX;
}

HANDLE platHandleInsert(PLATOBJ *pObj)
{
    platDispatcherLock();
    HANDLE hObject = platHandleInsertLocked(pObj);
    platDispatcherUnlock();
    if (!hObject)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return hObject;
}

PLATOBJ *platHandleLookupLocked(HANDLE hObject, PLATOBJTYPE enmType)
{
    PLATOBJ *pObj;
    if (hObject == PLAT_PSEUDO_THREAD)
    {
        PLATTHREAD    *pSelf = platThreadSelf();
        PLATTHREADOBJ *pThreadObj = pSelf ? platThreadObjOfLocked(pSelf) : nullptr;
        pObj = pThreadObj ? &pThreadObj->Core : nullptr;
    }
    else
    {
        uint32_t const iSlot = platHandleToSlot(hObject);
        pObj = iSlot != UINT32_MAX ? g_papSlots[iSlot] : nullptr;
    }
    if (pObj && enmType != PLATOBJTYPE_INVALID && pObj->pOps->enmType != enmType)
        return nullptr;
    return pObj;
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (hObject == PLAT_PSEUDO_PROCESS || hObject == PLAT_PSEUDO_THREAD || hObject == PLATFORM_PSEUDO_TOKEN)
        return TRUE;
    if (platFaultCheck("CloseHandle"))
        return FALSE;

    platDispatcherLock();
    uint32_t const iSlot = platHandleToSlot(hObject);
    if (iSlot == UINT32_MAX)
    {
        platDispatcherUnlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PLATOBJ *pObj = g_papSlots[iSlot];
    g_papSlots[iSlot] = nullptr;
    g_paiFree[g_cFree++] = iSlot;
    PLATOBJ *pDestroy = platObjReleaseLocked(pObj);
    platDispatcherUnlock();

    if (pDestroy)
        pDestroy->pOps->pfnDestroy(pDestroy);
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, LPHANDLE phTarget,
                            DWORD fDesiredAccess, BOOL fInheritHandle, DWORD fOptions)
{
    (void)fDesiredAccess; (void)fInheritHandle;
    if (platFaultCheck("DuplicateHandle"))
        return FALSE;
    /* Only this process exists for the layer; a plain close-source call may leave the target out. */
    bool const fTargetOk = hTargetProcess == PLAT_PSEUDO_PROCESS || (hTargetProcess == nullptr && !phTarget);
    if (hSourceProcess != PLAT_PSEUDO_PROCESS || !fTargetOk)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fOptions & ~(DWORD)(DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hSource, PLATOBJTYPE_INVALID);
    if (!pObj)
    {
        platDispatcherUnlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (phTarget)
    {
        pObj->cRefs++;
        HANDLE hNew = platHandleInsertLocked(pObj);
        if (!hNew)
        {
            pObj->cRefs--;
            platDispatcherUnlock();
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *phTarget = hNew;
    }
    PLATOBJ *pDestroy = nullptr;
    if ((fOptions & DUPLICATE_CLOSE_SOURCE) && hSource != PLAT_PSEUDO_THREAD)
    {
        uint32_t const iSlot = platHandleToSlot(hSource);
        g_papSlots[iSlot] = nullptr;
        g_paiFree[g_cFree++] = iSlot;
        pDestroy = platObjReleaseLocked(pObj);
    }
    platDispatcherUnlock();

    if (pDestroy)
        pDestroy->pOps->pfnDestroy(pDestroy);
    return TRUE;
}
