/*
 * NtQueryInformationFile of the platform layer: the information classes the
 * back ends read, each answered by the handle kind that holds the data (the
 * pipe's local information by the pipe ends).  Classes not provided answer
 * STATUS_INVALID_INFO_CLASS, as a system without them would.
 */
#include "pipe.h"

#include "objects.h"

NTSTATUS NTAPI NtQueryInformationFile(HANDLE hFile, PIO_STATUS_BLOCK pIos, PVOID pvInfo, ULONG cbInfo,
                                      FILE_INFORMATION_CLASS enmClass)
{
    if (platFaultCheck("NtQueryInformationFile"))
        return STATUS_UNSUCCESSFUL;
    if (!pIos)
        return STATUS_ACCESS_VIOLATION;
    switch (enmClass)
    {
        case FilePipeLocalInformation:
        {
            if (cbInfo < sizeof(FILE_PIPE_LOCAL_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            if (!pvInfo)
                return STATUS_ACCESS_VIOLATION;
            FILE_PIPE_LOCAL_INFORMATION Info;
            NTSTATUS rcNt = platPipeQueryLocalInfo(hFile, &Info);
            /* A handle of another kind is no pipe: the class does not apply to it. */
            if (rcNt == STATUS_OBJECT_TYPE_MISMATCH)
                rcNt = STATUS_INVALID_PARAMETER;
            if (rcNt != STATUS_SUCCESS)
                return rcNt;
            *(FILE_PIPE_LOCAL_INFORMATION *)pvInfo = Info;
            pIos->Status      = STATUS_SUCCESS;
            pIos->Information = sizeof(Info);
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_INFO_CLASS;
    }
}
