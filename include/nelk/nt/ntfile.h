/*
 * The NT native file interface that no Windows SDK header declares with
 * windows.h: counted strings, object attributes, the volume information
 * classes, the file information records and records the runtime reads at
 * fixed offsets (Win64 layouts), NtCreateFile, NtClose,
 * NtDeviceIoControlFile, NtQueryDirectoryFile, NtQueryVolumeInformationFile,
 * NtSetInformationFile, RtlNtStatusToDosError, and the process environment
 * block's system version.
 * Constants the SDK's winnt.h may already define are guarded.
 */
#ifndef NELK_NT_NTFILE_H
#define NELK_NT_NTFILE_H

#include <windows.h>
#include <nelk/nt/ntioapi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Both lengths count bytes, not UTF-16 units, and Length leaves out any terminator, so code must
   not rely on Buffer being null terminated. The 16-bit fields cap a string just under 64 KiB: the
   RTNT_MAX_PATH_UNITS limit of 32766 units makes 65532 bytes, which still leaves room for a
   two-byte terminator. */
typedef struct _UNICODE_STRING
{
    USHORT  Length;
    USHORT  MaximumLength;
    PWSTR   Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING *PCUNICODE_STRING;

/* Names the object for an open or create call. With a null RootDirectory, ObjectName has to be a
   full NT path; otherwise it is taken relative to that directory handle. */
typedef struct _OBJECT_ATTRIBUTES
{
    /* Must hold sizeof(OBJECT_ATTRIBUTES), 48 here, because the kernel rejects any other size. */
    ULONG           Length;
    HANDLE          RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG           Attributes;
    PVOID           SecurityDescriptor;
    PVOID           SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;


/* Runs on the thread that issued the request, and only while that thread waits alertably. */
typedef void (NTAPI *PIO_APC_ROUTINE)(PVOID pvApcContext, PIO_STATUS_BLOCK pIos, ULONG uReserved);

/* The numbers are passed to the kernel as they are. Entries after the first count up from 1, so
   FileFsAttributeInformation is 5; inserting a name in between would shift every later class. */
typedef enum _FSINFOCLASS
{
    FileFsVolumeInformation = 1,
    FileFsLabelInformation,
    FileFsSizeInformation,
    FileFsDeviceInformation,
    FileFsAttributeInformation,
    FileFsMaximumInformation = 16
} FS_INFORMATION_CLASS, *PFS_INFORMATION_CLASS;

/* The times count 100 ns units since 1601 in UTC. When the record is used for setting, a zero time
   or zero FileAttributes leaves that property unchanged, so a zeroed record can be filled with
   just the fields to alter. */
typedef struct _FILE_BASIC_INFORMATION
{
    LARGE_INTEGER   CreationTime;
    LARGE_INTEGER   LastAccessTime;
    LARGE_INTEGER   LastWriteTime;
    LARGE_INTEGER   ChangeTime;
    ULONG           FileAttributes;
} FILE_BASIC_INFORMATION, *PFILE_BASIC_INFORMATION;

typedef struct _FILE_BOTH_DIR_INFORMATION
{
    /* Byte distance from the start of this record to the next one in the buffer; 0 marks the last
       record. */
    ULONG           NextEntryOffset;
    ULONG           FileIndex;
    LARGE_INTEGER   CreationTime;
    LARGE_INTEGER   LastAccessTime;
    LARGE_INTEGER   LastWriteTime;
    LARGE_INTEGER   ChangeTime;
    LARGE_INTEGER   EndOfFile;
    LARGE_INTEGER   AllocationSize;
    ULONG           FileAttributes;
    /* Length of FileName in bytes. The name is not terminated, so a five-character name gives 10
       here. */
    ULONG           FileNameLength;
    ULONG           EaSize;
    /* Also in bytes, at most 24 for the 12 units of ShortName; 0 means there is no short name. */
    CHAR            ShortNameLength;
    WCHAR           ShortName[12];
    /* First unit of a variable-length name that runs on past the declared array. It starts at
       offset 94 while sizeof is rounded up to 96, so sizes must be computed from the field's
       offset, not from sizeof. */
    WCHAR           FileName[1];
} FILE_BOTH_DIR_INFORMATION, *PFILE_BOTH_DIR_INFORMATION;

typedef struct _FILE_ID_BOTH_DIR_INFORMATION
{
    ULONG           NextEntryOffset;
    ULONG           FileIndex;
    LARGE_INTEGER   CreationTime;
    LARGE_INTEGER   LastAccessTime;
    LARGE_INTEGER   LastWriteTime;
    LARGE_INTEGER   ChangeTime;
    LARGE_INTEGER   EndOfFile;
    LARGE_INTEGER   AllocationSize;
    ULONG           FileAttributes;
    ULONG           FileNameLength;
    ULONG           EaSize;
    CHAR            ShortNameLength;
    WCHAR           ShortName[12];
    /* Eight-byte alignment moves this from 94, where ShortName ends, to 96. FileName therefore
       starts at 104, and the two directory records cannot share name-reading code that assumes one
       offset. */
    LARGE_INTEGER   FileId;
    WCHAR           FileName[1];
} FILE_ID_BOTH_DIR_INFORMATION, *PFILE_ID_BOTH_DIR_INFORMATION;

typedef struct _FILE_FS_VOLUME_INFORMATION
{
    LARGE_INTEGER   VolumeCreationTime;
    ULONG           VolumeSerialNumber;
    /* Label length in bytes; VolumeLabel carries no terminator. */
    ULONG           VolumeLabelLength;
    BOOLEAN         SupportsObjects;
    WCHAR           VolumeLabel[1];
} FILE_FS_VOLUME_INFORMATION, *PFILE_FS_VOLUME_INFORMATION;

/* Byte totals are units times sectors per unit times bytes per sector: 1000 units of 8 sectors of
   512 bytes are 4096000 bytes. The product needs 64-bit arithmetic, since the two ULONG factors
   alone would multiply in 32 bits. */
typedef struct _FILE_FS_SIZE_INFORMATION
{
    LARGE_INTEGER   TotalAllocationUnits;
    LARGE_INTEGER   AvailableAllocationUnits;
    ULONG           SectorsPerAllocationUnit;
    ULONG           BytesPerSector;
} FILE_FS_SIZE_INFORMATION, *PFILE_FS_SIZE_INFORMATION;

typedef struct _FILE_FS_DEVICE_INFORMATION
{
    /* One value to compare for equality, such as FILE_DEVICE_DISK, whereas Characteristics is a
       bit mask to test with flags such as FILE_REMOTE_DEVICE. */
    ULONG           DeviceType;
    ULONG           Characteristics;
} FILE_FS_DEVICE_INFORMATION, *PFILE_FS_DEVICE_INFORMATION;

typedef struct _FILE_FS_ATTRIBUTE_INFORMATION
{
    ULONG           FileSystemAttributes;
    LONG            MaximumComponentNameLength;
    /* In bytes, so a file system called "NTFS" reports 8. */
    ULONG           FileSystemNameLength;
    WCHAR           FileSystemName[1];
} FILE_FS_ATTRIBUTE_INFORMATION, *PFILE_FS_ATTRIBUTE_INFORMATION;

/** The process environment block, as far as the runtime reads it (the system version). */
typedef struct _PEB
{
    /* Padding that puts OSMajorVersion at 0x118; changing its size would make every version field
       read the wrong memory. */
    BYTE            abReserved[0x118];
    ULONG           OSMajorVersion;
    ULONG           OSMinorVersion;
    USHORT          OSBuildNumber;
    USHORT          OSCSDVersion;
    ULONG           OSPlatformId;
} PEB, *PPEB;

/* Object attribute flags. */
#ifndef OBJ_CASE_INSENSITIVE
# define OBJ_CASE_INSENSITIVE           0x00000040U
#endif
/* Create dispositions. */
#ifndef FILE_SUPERSEDE
# define FILE_SUPERSEDE                 0x00000000U
# define FILE_OPEN                      0x00000001U
# define FILE_CREATE                    0x00000002U
/* Dispositions are alternatives, not bits: 3 is its own choice, although it equals FILE_OPEN |
   FILE_CREATE numerically. */
# define FILE_OPEN_IF                   0x00000003U
# define FILE_OVERWRITE                 0x00000004U
# define FILE_OVERWRITE_IF              0x00000005U
#endif
/* Create options. */
#ifndef FILE_DIRECTORY_FILE
# define FILE_DIRECTORY_FILE            0x00000001U
# define FILE_WRITE_THROUGH             0x00000002U
# define FILE_SEQUENTIAL_ONLY           0x00000004U
# define FILE_SYNCHRONOUS_IO_ALERT      0x00000010U
/* Either synchronous option also requires SYNCHRONIZE in the desired access, and the two exclude
   each other. */
# define FILE_SYNCHRONOUS_IO_NONALERT   0x00000020U
# define FILE_NON_DIRECTORY_FILE        0x00000040U
/* Requires DELETE in the desired access. */
# define FILE_DELETE_ON_CLOSE           0x00001000U
# define FILE_OPEN_FOR_BACKUP_INTENT    0x00004000U
# define FILE_OPEN_REPARSE_POINT        0x00200000U
#endif
/* Actions reported in IO_STATUS_BLOCK::Information. */
#ifndef FILE_SUPERSEDED
# define FILE_SUPERSEDED                0x00000000U
/* These are results and number differently from the dispositions: FILE_OPEN_IF (3) ends in
   FILE_OPENED (1) or FILE_CREATED (2), depending on whether the file existed. */
# define FILE_OPENED                    0x00000001U
# define FILE_CREATED                   0x00000002U
# define FILE_OVERWRITTEN               0x00000003U
# define FILE_EXISTS                    0x00000004U
# define FILE_DOES_NOT_EXIST            0x00000005U
#endif
/* Directory access. */
#ifndef FILE_LIST_DIRECTORY
# define FILE_LIST_DIRECTORY            0x00000001U
#endif
/* Device characteristics and types. */
#ifndef FILE_REMOTE_DEVICE
# define FILE_REMOTE_DEVICE             0x00000010U
#endif
#ifndef FILE_DEVICE_DISK
# define FILE_DEVICE_DISK               0x00000007U
#endif
/* File-system attributes. */
#ifndef FILE_CASE_SENSITIVE_SEARCH
# define FILE_CASE_SENSITIVE_SEARCH     0x00000001U
# define FILE_CASE_PRESERVED_NAMES      0x00000002U
# define FILE_UNICODE_ON_DISK           0x00000004U
# define FILE_FILE_COMPRESSION          0x00000010U
# define FILE_VOLUME_IS_COMPRESSED      0x00008000U
#endif
#ifndef FILE_READ_ONLY_VOLUME
# define FILE_READ_ONLY_VOLUME          0x00080000U
#endif

/* On success the caller owns *phFile and releases it with NtClose, while pIos->Information tells
   which action was taken. */
NTSYSAPI NTSTATUS NTAPI NtCreateFile(PHANDLE phFile, ACCESS_MASK fDesiredAccess, POBJECT_ATTRIBUTES pObjAttr,
                                     PIO_STATUS_BLOCK pIos, PLARGE_INTEGER pcbAllocation, ULONG fFileAttributes,
                                     ULONG fShareAccess, ULONG uCreateDisposition, ULONG fCreateOptions,
                                     PVOID pvEaBuffer, ULONG cbEa);
NTSYSAPI NTSTATUS NTAPI NtClose(HANDLE hHandle);
NTSYSAPI NTSTATUS NTAPI NtDeviceIoControlFile(HANDLE hFile, HANDLE hEvent, PIO_APC_ROUTINE pfnApc, PVOID pvApcContext,
                                              PIO_STATUS_BLOCK pIos, ULONG uIoControlCode, PVOID pvInput,
                                              ULONG cbInput, PVOID pvOutput, ULONG cbOutput);
/* Successive calls continue the scan kept with the handle until STATUS_NO_MORE_FILES; fRestartScan
   starts it over. The class selects the record layout written to pvBuffer, so the reader must walk
   it with the matching structure. */
NTSYSAPI NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE hFile, HANDLE hEvent, PIO_APC_ROUTINE pfnApc, PVOID pvApcContext,
                                             PIO_STATUS_BLOCK pIos, PVOID pvBuffer, ULONG cbBuffer,
                                             FILE_INFORMATION_CLASS enmClass, BOOLEAN fReturnSingleEntry,
                                             PUNICODE_STRING pFileName, BOOLEAN fRestartScan);
/* A buffer too small for a trailing label or name yields STATUS_BUFFER_OVERFLOW with the fixed
   fields filled in. */
NTSYSAPI NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE hFile, PIO_STATUS_BLOCK pIos, PVOID pvBuffer,
                                                     ULONG cbBuffer, FS_INFORMATION_CLASS enmClass);
NTSYSAPI NTSTATUS NTAPI NtSetInformationFile(HANDLE hFile, PIO_STATUS_BLOCK pIos, PVOID pvBuffer, ULONG cbBuffer,
                                             FILE_INFORMATION_CLASS enmClass);
/* A status without a mapping comes back as ERROR_MR_MID_NOT_FOUND. */
NTSYSAPI ULONG    NTAPI RtlNtStatusToDosError(NTSTATUS rcNt);
/* Returns the live block of the calling process, not a copy, so the caller must not free it. */
NTSYSAPI PPEB     NTAPI RtlGetCurrentPeb(void);

#ifdef __cplusplus
}
/* These checks compile only as C++. Here 2 + 2 bytes of lengths, 4 of padding and an 8-byte
   pointer make 16. */
static_assert(sizeof(UNICODE_STRING) == 16, "UNICODE_STRING layout");
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48, "OBJECT_ATTRIBUTES layout");
static_assert(sizeof(IO_STATUS_BLOCK) == 16, "IO_STATUS_BLOCK layout");
static_assert(sizeof(FILE_BASIC_INFORMATION) == 40, "FILE_BASIC_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_BOTH_DIR_INFORMATION, FileNameLength) == 60, "FILE_BOTH_DIR_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_BOTH_DIR_INFORMATION, ShortNameLength) == 68, "FILE_BOTH_DIR_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_BOTH_DIR_INFORMATION, ShortName) == 70, "FILE_BOTH_DIR_INFORMATION layout");
/* ShortName begins at 70 and takes 24 bytes, so the name follows directly at 94. */
static_assert(__builtin_offsetof(FILE_BOTH_DIR_INFORMATION, FileName) == 94, "FILE_BOTH_DIR_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId) == 96, "FILE_ID_BOTH_DIR_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104, "FILE_ID_BOTH_DIR_INFORMATION layout");
static_assert(sizeof(FILE_FS_SIZE_INFORMATION) == 24, "FILE_FS_SIZE_INFORMATION layout");
/* The one-byte SupportsObjects sits at 16, and WCHAR alignment skips 17. */
static_assert(__builtin_offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel) == 18, "FILE_FS_VOLUME_INFORMATION layout");
static_assert(__builtin_offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) == 12, "FILE_FS_ATTRIBUTE_INFORMATION layout");
static_assert(__builtin_offsetof(PEB, OSMajorVersion) == 0x118, "PEB layout");
#endif

#endif /* NELK_NT_NTFILE_H */
