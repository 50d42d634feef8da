/*
 * The NT native file-information interface, which no Windows SDK header
 * declares in full: the I/O status block, the information classes and
 * NtQueryInformationFile.  The classes and records listed are the ones the
 * runtime's back ends read; FilePipeLocalInformation (24) reports a pipe
 * end's type, quotas, the bytes waiting in each direction and its state.
 */
#ifndef NELK_NT_NTIOAPI_H
#define NELK_NT_NTIOAPI_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Outcome of an NT I/O call: the status and the information word (byte count, ...). */
typedef struct _IO_STATUS_BLOCK
{
    union
    {
        NTSTATUS    Status;
        PVOID       Pointer;
    };
    ULONG_PTR       Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

/** File information classes (the values the runtime uses). */
typedef enum _FILE_INFORMATION_CLASS
{
    FileDirectoryInformation = 1,
    FileFullDirectoryInformation,
    FileBothDirectoryInformation,
    FileBasicInformation,
    FilePipeLocalInformation = 24,
    FileIdBothDirectoryInformation = 37,
    FileMaximumInformation = 76
} FILE_INFORMATION_CLASS, *PFILE_INFORMATION_CLASS;

/** FilePipeLocalInformation: one end of a pipe as seen from that end. */
typedef struct _FILE_PIPE_LOCAL_INFORMATION
{
    ULONG   NamedPipeType;          /**< 0 byte stream, 1 message */
    ULONG   NamedPipeConfiguration; /**< 0 inbound, 1 outbound, 2 full duplex */
    ULONG   MaximumInstances;
    ULONG   CurrentInstances;
    ULONG   InboundQuota;
    ULONG   ReadDataAvailable;
    ULONG   OutboundQuota;
    ULONG   WriteQuotaAvailable;
    ULONG   NamedPipeState;         /**< 1 disconnected, 2 listening, 3 connected, 4 closing */
    ULONG   NamedPipeEnd;           /**< 0 client end, 1 server end */
} FILE_PIPE_LOCAL_INFORMATION, *PFILE_PIPE_LOCAL_INFORMATION;

#define FILE_PIPE_INBOUND               0x00000000U
#define FILE_PIPE_OUTBOUND              0x00000001U
#define FILE_PIPE_FULL_DUPLEX           0x00000002U
#define FILE_PIPE_DISCONNECTED_STATE    0x00000001U
#define FILE_PIPE_LISTENING_STATE       0x00000002U
#define FILE_PIPE_CONNECTED_STATE       0x00000003U
#define FILE_PIPE_CLOSING_STATE         0x00000004U
#define FILE_PIPE_CLIENT_END            0x00000000U
#define FILE_PIPE_SERVER_END            0x00000001U

NTSYSAPI NTSTATUS NTAPI NtQueryInformationFile(HANDLE hFile, PIO_STATUS_BLOCK pIos, PVOID pvInfo, ULONG cbInfo,
                                               FILE_INFORMATION_CLASS enmClass);

#ifdef __cplusplus
}
static_assert(sizeof(IO_STATUS_BLOCK) == 16, "IO_STATUS_BLOCK layout");
static_assert(sizeof(FILE_PIPE_LOCAL_INFORMATION) == 40, "FILE_PIPE_LOCAL_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_PIPE_LOCAL_INFORMATION, WriteQuotaAvailable) == 28, "FILE_PIPE_LOCAL_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_PIPE_LOCAL_INFORMATION, NamedPipeState) == 32, "FILE_PIPE_LOCAL_INFORMATION layout");
#endif

#endif /* NELK_NT_NTIOAPI_H */
