/*
 * NtDeviceIoControlFile of the platform layer.  The layer has no device
 * objects (NtCreateFile finds no name under "\Device\"), so no handle can
 * take a device's control codes: a file, pipe or socket answers as a file
 * system without the control does (STATUS_INVALID_DEVICE_REQUEST), another
 * kind of object STATUS_OBJECT_TYPE_MISMATCH and a bad handle
 * STATUS_INVALID_HANDLE.  Like an immediate failure on Windows, none of them
 * writes the I/O status block or the buffers.
 */
#include "ntfile-internal.h"
#include "objects.h"


NTSTATUS NTAPI NtDeviceIoControlFile(HANDLE hFile, HANDLE hEvent, PIO_APC_ROUTINE pfnApc, PVOID pvApcContext,
                                     PIO_STATUS_BLOCK pIos, ULONG uIoControlCode, PVOID pvInput, ULONG cbInput,
                                     PVOID pvOutput, ULONG cbOutput)
{
    (void)hEvent; (void)pfnApc; (void)pvApcContext; (void)uIoControlCode;
    (void)pvInput; (void)cbInput; (void)pvOutput; (void)cbOutput;
    if (!pIos)
        return STATUS_ACCESS_VIOLATION;
    platDispatcherLock();
    PLATOBJ * const pObj = platHandleLookupLocked(hFile, PLATOBJTYPE_INVALID);
    PLATOBJTYPE const enmType = pObj ? pObj->pOps->enmType : PLATOBJTYPE_INVALID;
    platDispatcherUnlock();
    switch (enmType)
    {
        case PLATOBJTYPE_INVALID:
            return STATUS_INVALID_HANDLE;
        case PLATOBJTYPE_FILE:
        case PLATOBJTYPE_PIPE:
        case PLATOBJTYPE_SOCKET:
        case PLATOBJTYPE_LOCALPIPE:
            return STATUS_INVALID_DEVICE_REQUEST;
        default:
            return STATUS_OBJECT_TYPE_MISMATCH;
    }
}
