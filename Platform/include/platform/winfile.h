/*
 * Files of the platform layer (fileapi, the file parts of handleapi and
 * processenv, ioapiset): opening and creating files by DOS path, synchronous
 * reads and writes (optionally at an offset given through OVERLAPPED), the
 * file pointer, sizes, flushing, byte-range locks, file types, the standard
 * handles, handle inheritance flags and the two disk queries the file size
 * fallback asks.
 *
 * File handles live in the one kernel-object table, so CloseHandle and
 * DuplicateHandle (<platform/winsync.h>) work on them as on every kind.
 */
#ifndef PLATFORM_WINFILE_H
#define PLATFORM_WINFILE_H

#include <platform/winsync.h>

/* Gives callers the Win32 file interface: the constants, the three records and the calls that take
   them. A handle from CreateFileW or GetStdHandle is what the remaining handle calls work on. A
   transfer takes its position either from the handle's file pointer, moved by the SetFilePointer
   calls, or from an OVERLAPPED record, which also carries the start of a lock range. The records
   must keep their Windows layout, which the assertions at the end check in C++ builds. */
PLATFORM_C_BEGIN

/* Generic and standard access rights. */
#define GENERIC_READ                    0x80000000U
#define GENERIC_WRITE                   0x40000000U
#define GENERIC_EXECUTE                 0x20000000U
#define GENERIC_ALL                     0x10000000U
#define DELETE                          0x00010000U
#define READ_CONTROL                    0x00020000U
#define WRITE_DAC                       0x00040000U
#define WRITE_OWNER                     0x00080000U
#define SYNCHRONIZE                     0x00100000U
#define STANDARD_RIGHTS_REQUIRED        0x000f0000U
#define STANDARD_RIGHTS_READ            READ_CONTROL
#define STANDARD_RIGHTS_WRITE           READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE         READ_CONTROL

/* File-specific access rights. */
#define FILE_READ_DATA                  0x0001U
#define FILE_WRITE_DATA                 0x0002U
#define FILE_APPEND_DATA                0x0004U
#define FILE_READ_EA                    0x0008U
#define FILE_WRITE_EA                   0x0010U
#define FILE_EXECUTE                    0x0020U
#define FILE_READ_ATTRIBUTES            0x0080U
#define FILE_WRITE_ATTRIBUTES           0x0100U
#define FILE_GENERIC_READ               (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA \
                                         | SYNCHRONIZE)
#define FILE_GENERIC_WRITE              (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA \
                                         | FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE            (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)
#define FILE_ALL_ACCESS                 (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1ffU)

/* Share modes. */
#define FILE_SHARE_READ                 0x00000001U
#define FILE_SHARE_WRITE                0x00000002U
#define FILE_SHARE_DELETE               0x00000004U

/* Creation dispositions. */
#define CREATE_NEW                      1
#define CREATE_ALWAYS                   2
#define OPEN_EXISTING                   3
#define OPEN_ALWAYS                     4
#define TRUNCATE_EXISTING               5

/* File attributes. */
#define FILE_ATTRIBUTE_READONLY         0x00000001U
#define FILE_ATTRIBUTE_HIDDEN           0x00000002U
#define FILE_ATTRIBUTE_SYSTEM           0x00000004U
#define FILE_ATTRIBUTE_DIRECTORY        0x00000010U
#define FILE_ATTRIBUTE_ARCHIVE          0x00000020U
#define FILE_ATTRIBUTE_NORMAL           0x00000080U
#define FILE_ATTRIBUTE_TEMPORARY        0x00000100U
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000U

/* File flags (high bits of the flags-and-attributes word). */
#define FILE_FLAG_WRITE_THROUGH         0x80000000U
#define FILE_FLAG_OVERLAPPED            0x40000000U
#define FILE_FLAG_NO_BUFFERING          0x20000000U
#define FILE_FLAG_RANDOM_ACCESS         0x10000000U
#define FILE_FLAG_SEQUENTIAL_SCAN       0x08000000U
#define FILE_FLAG_BACKUP_SEMANTICS      0x02000000U

/* File pointer methods and failure markers. */
#define FILE_BEGIN                      0
#define FILE_CURRENT                    1
#define FILE_END                        2
#define INVALID_SET_FILE_POINTER        ((DWORD)0xffffffffU)
#define INVALID_FILE_SIZE               ((DWORD)0xffffffffU)

/* LockFileEx flags. */
#define LOCKFILE_FAIL_IMMEDIATELY       0x00000001U
#define LOCKFILE_EXCLUSIVE_LOCK         0x00000002U

/* GetFileType results. */
#define FILE_TYPE_UNKNOWN               0x0000U
#define FILE_TYPE_DISK                  0x0001U
#define FILE_TYPE_CHAR                  0x0002U
#define FILE_TYPE_PIPE                  0x0003U
#define FILE_TYPE_REMOTE                0x8000U

/* Standard handles. */
#define STD_INPUT_HANDLE                ((DWORD)-10)
#define STD_OUTPUT_HANDLE               ((DWORD)-11)
#define STD_ERROR_HANDLE                ((DWORD)-12)

/* Handle information flags. */
#define HANDLE_FLAG_INHERIT             0x00000001U
#define HANDLE_FLAG_PROTECT_FROM_CLOSE  0x00000002U

/* Disk I/O control codes. */
#define IOCTL_DISK_GET_DRIVE_GEOMETRY   0x00070000U
#define IOCTL_DISK_GET_LENGTH_INFO      0x0007405cU

/** The record of an overlapped (or positioned) transfer. */
typedef struct _OVERLAPPED
{
    /* Windows keeps the request's status here and the transferred byte count in InternalHigh, so a
       caller leaves both alone while a request is pending. */
    ULONG_PTR   Internal;
    ULONG_PTR   InternalHigh;
    union
    {
        /* The struct is unnamed so that callers can write ov.Offset directly. A 64-bit position is
           split across the halves: 0x123456789 becomes Offset 0x23456789 and OffsetHigh 1. */
        struct
        {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        /* Shares its eight bytes with Offset and OffsetHigh, so storing a pointer here overwrites
           the position. */
        PVOID   Pointer;
    };
    /* Requests pending at the same time need an event each if a waiter is to tell which one
       finished. */
    HANDLE      hEvent;
} OVERLAPPED, *LPOVERLAPPED;

/* The values follow the Windows numbering, hence the gap after 0. The enum takes four bytes, which
   DISK_GEOMETRY's layout depends on. */
typedef enum _MEDIA_TYPE
{
    Unknown        = 0,
    RemovableMedia = 11,
    FixedMedia     = 12
} MEDIA_TYPE;

/* The capacity is the product of the cylinder, track, sector and byte counts: 1000 * 255 * 63 *
   512 gives 8,225,280,000 bytes. That exceeds 32 bits, so the multiplication must be done in 64
   bits. */
typedef struct _DISK_GEOMETRY
{
    LARGE_INTEGER   Cylinders;
    MEDIA_TYPE      MediaType;
    DWORD           TracksPerCylinder;
    DWORD           SectorsPerTrack;
    DWORD           BytesPerSector;
} DISK_GEOMETRY, *PDISK_GEOMETRY;

/* Holds the length directly in bytes, with no rounding to whole cylinders as in a geometry
   product. */
typedef struct _GET_LENGTH_INFORMATION
{
    LARGE_INTEGER   Length;
} GET_LENGTH_INFORMATION, *PGET_LENGTH_INFORMATION;

/* Failure is reported as INVALID_HANDLE_VALUE, not NULL, so a null test misses it. */
WINBASEAPI HANDLE WINAPI CreateFileW(LPCWSTR pwszName, DWORD fDesiredAccess, DWORD fShareMode,
                                     LPSECURITY_ATTRIBUTES pSecAttr, DWORD dwCreationDisposition,
                                     DWORD fFlagsAndAttributes, HANDLE hTemplateFile);
/* By the Win32 contract, a synchronous read at end of file without an OVERLAPPED succeeds with a
   count of 0, so callers must check the count as well as the result. */
WINBASEAPI BOOL   WINAPI ReadFile(HANDLE hFile, LPVOID pvBuffer, DWORD cbToRead, LPDWORD pcbRead,
                                  LPOVERLAPPED pOverlapped);
WINBASEAPI BOOL   WINAPI WriteFile(HANDLE hFile, LPCVOID pvBuffer, DWORD cbToWrite, LPDWORD pcbWritten,
                                   LPOVERLAPPED pOverlapped);
/* A low half of 0xffffffff can be a valid position, for example 0x1ffffffff, and also equals
   INVALID_SET_FILE_POINTER. Callers passing a high part clear the last error first and check it
   afterwards. */
WINBASEAPI DWORD  WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG plDistanceToMoveHigh,
                                        DWORD dwMoveMethod);
/* Takes and returns the whole 64-bit position, so no position doubles as the failure marker. */
WINBASEAPI BOOL   WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER pliNewPointer,
                                          DWORD dwMoveMethod);
/* Has the same ambiguity: a file of 4,294,967,295 bytes returns INVALID_FILE_SIZE as its low half,
   and only the last error tells it from a failure. */
WINBASEAPI DWORD  WINAPI GetFileSize(HANDLE hFile, LPDWORD pcbFileSizeHigh);
WINBASEAPI BOOL   WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER pcbFileSize);
/* Cuts or extends the file at the current file pointer, so the pointer must be moved first. */
WINBASEAPI BOOL   WINAPI SetEndOfFile(HANDLE hFile);
WINBASEAPI BOOL   WINAPI FlushFileBuffers(HANDLE hFile);
/* The range starts at the offset in pOverlapped, and the two size arguments form its 64-bit
   length. Without LOCKFILE_FAIL_IMMEDIATELY the request waits for a conflicting lock. */
WINBASEAPI BOOL   WINAPI LockFileEx(HANDLE hFile, DWORD fFlags, DWORD dwReserved, DWORD cbLockLow, DWORD cbLockHigh,
                                    LPOVERLAPPED pOverlapped);
/* The range must match a locked one exactly; part of a lock cannot be released. */
WINBASEAPI BOOL   WINAPI UnlockFile(HANDLE hFile, DWORD offLow, DWORD offHigh, DWORD cbUnlockLow, DWORD cbUnlockHigh);
WINBASEAPI BOOL   WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD cbUnlockLow, DWORD cbUnlockHigh,
                                      LPOVERLAPPED pOverlapped);
/* FILE_TYPE_UNKNOWN is also the failure result, so the last error decides which is meant. */
WINBASEAPI DWORD  WINAPI GetFileType(HANDLE hFile);
WINBASEAPI HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
WINBASEAPI BOOL   WINAPI SetStdHandle(DWORD nStdHandle, HANDLE hHandle);
WINBASEAPI BOOL   WINAPI GetHandleInformation(HANDLE hObject, LPDWORD pfFlags);
/* Only bits set in fMask change: mask HANDLE_FLAG_INHERIT with flags 0 stops inheritance and
   leaves close protection as it was. */
WINBASEAPI BOOL   WINAPI SetHandleInformation(HANDLE hObject, DWORD fMask, DWORD fFlags);
/* Replaces the settable attributes instead of adding to them, so read the current ones first to
   keep them. */
WINBASEAPI BOOL   WINAPI SetFileAttributesW(LPCWSTR pwszName, DWORD fAttributes);
WINBASEAPI BOOL   WINAPI DeviceIoControl(HANDLE hDevice, DWORD uIoControlCode, LPVOID pvInBuffer, DWORD cbInBuffer,
                                         LPVOID pvOutBuffer, DWORD cbOutBuffer, LPDWORD pcbReturned,
                                         LPOVERLAPPED pOverlapped);

PLATFORM_C_END

#ifdef __cplusplus
static_assert(sizeof(OVERLAPPED) == 32, "OVERLAPPED layout");
static_assert(__builtin_offsetof(OVERLAPPED, InternalHigh) == 8, "OVERLAPPED layout");
static_assert(__builtin_offsetof(OVERLAPPED, Offset) == 16, "OVERLAPPED layout");
static_assert(__builtin_offsetof(OVERLAPPED, OffsetHigh) == 20, "OVERLAPPED layout");
/* Two 8-byte words and the 8-byte union put the event at 24, and its own 8 bytes make 32. */
static_assert(__builtin_offsetof(OVERLAPPED, hEvent) == 24, "OVERLAPPED layout");
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY layout");
static_assert(__builtin_offsetof(DISK_GEOMETRY, MediaType) == 8, "DISK_GEOMETRY layout");
/* 8 bytes of cylinders plus three 4-byte members give 20, leaving no padding in the 24 bytes. */
static_assert(__builtin_offsetof(DISK_GEOMETRY, BytesPerSector) == 20, "DISK_GEOMETRY layout");
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8, "GET_LENGTH_INFORMATION layout");
#endif

#endif /* PLATFORM_WINFILE_H */
