/*
 * File-system objects: the 32-bit file mode (a Unix type and permission half
 * next to the Windows attribute half), the object information record every
 * file, path and directory query fills, the kinds of additional attributes
 * in it, the file-system types with their names, and the queries that need a
 * handle on a volume (sizes, serial number, properties, type).
 */
#ifndef NELK_FS_H
#define NELK_FS_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A file mode: Unix half in bits 0-15, Windows attributes (<< 16) in bits 16-30. */
typedef uint32_t RTFMODE;
typedef RTFMODE *PRTFMODE;

/** @name The Unix half of a file mode.
 * @{ */
#define RTFS_UNIX_MASK              0x0000ffffU
#define RTFS_UNIX_ALL_PERMS         0x00000fffU
#define RTFS_UNIX_ALL_ACCESS_PERMS  0x000001ffU
#define RTFS_UNIX_ISUID             0x00000800U
#define RTFS_UNIX_ISGID             0x00000400U
#define RTFS_UNIX_ISTXT             0x00000200U
#define RTFS_UNIX_IRWXU             0x000001c0U
#define RTFS_UNIX_IRUSR             0x00000100U
#define RTFS_UNIX_IWUSR             0x00000080U
#define RTFS_UNIX_IXUSR             0x00000040U
#define RTFS_UNIX_IRWXG             0x00000038U
#define RTFS_UNIX_IRGRP             0x00000020U
#define RTFS_UNIX_IWGRP             0x00000010U
#define RTFS_UNIX_IXGRP             0x00000008U
#define RTFS_UNIX_IRWXO             0x00000007U
#define RTFS_UNIX_IROTH             0x00000004U
#define RTFS_UNIX_IWOTH             0x00000002U
#define RTFS_UNIX_IXOTH             0x00000001U
/** Read, write and execute for owner, group and others. */
#define RTFS_UNIX_READ_ALL          0x00000124U
#define RTFS_UNIX_WRITE_ALL         0x00000092U
#define RTFS_UNIX_EXEC_ALL          0x00000049U
/** @} */

/** @name The type field of the Unix half.
 * @{ */
#define RTFS_TYPE_MASK              0x0000f000U
#define RTFS_TYPE_FIFO              0x00001000U
#define RTFS_TYPE_DEV_CHAR          0x00002000U
#define RTFS_TYPE_DIRECTORY         0x00004000U
#define RTFS_TYPE_DEV_BLOCK         0x00006000U
#define RTFS_TYPE_FILE              0x00008000U
#define RTFS_TYPE_SYMLINK           0x0000a000U
#define RTFS_TYPE_SOCKET            0x0000c000U
#define RTFS_TYPE_WHITEOUT          0x0000e000U
/** @} */

/** @name The Windows attribute half (FILE_ATTRIBUTE_* << RTFS_DOS_SHIFT).
 * @{ */
#define RTFS_DOS_SHIFT              16
#define RTFS_DOS_MASK               0x7fff0000U
#define RTFS_DOS_READONLY           0x00010000U
#define RTFS_DOS_HIDDEN             0x00020000U
#define RTFS_DOS_SYSTEM             0x00040000U
#define RTFS_DOS_DIRECTORY          0x00100000U
#define RTFS_DOS_ARCHIVED           0x00200000U
#define RTFS_DOS_NT_DEVICE          0x00400000U
#define RTFS_DOS_NT_NORMAL          0x00800000U
#define RTFS_DOS_NT_TEMPORARY       0x01000000U
#define RTFS_DOS_NT_SPARSE_FILE     0x02000000U
#define RTFS_DOS_NT_REPARSE_POINT   0x04000000U
#define RTFS_DOS_NT_COMPRESSED      0x08000000U
#define RTFS_DOS_NT_OFFLINE         0x10000000U
#define RTFS_DOS_NT_NOT_CONTENT_INDEXED 0x20000000U
#define RTFS_DOS_NT_ENCRYPTED       0x40000000U
/** @} */

#define RTFS_IS_DIRECTORY(fMode)    (((fMode) & RTFS_TYPE_MASK) == RTFS_TYPE_DIRECTORY)
#define RTFS_IS_FILE(fMode)         (((fMode) & RTFS_TYPE_MASK) == RTFS_TYPE_FILE)
#define RTFS_IS_SYMLINK(fMode)      (((fMode) & RTFS_TYPE_MASK) == RTFS_TYPE_SYMLINK)

/** Which member of the additional-attributes union an object information record carries. */
typedef enum RTFSOBJATTRADD
{
    RTFSOBJATTRADD_NOTHING = 1,
    RTFSOBJATTRADD_UNIX,
    RTFSOBJATTRADD_UNIX_OWNER,
    RTFSOBJATTRADD_UNIX_GROUP,
    RTFSOBJATTRADD_EASIZE,
    RTFSOBJATTRADD_LAST = RTFSOBJATTRADD_EASIZE,
    RTFSOBJATTRADD_32BIT_SIZE_HACK = 0x7fffffff
} RTFSOBJATTRADD;

/** Unix additional attributes. */
typedef struct RTFSOBJATTRUNIX
{
    uint32_t    uid;
    uint32_t    gid;
    uint32_t    cHardlinks;
    uint32_t    INodeIdDevice;
    uint64_t    INodeId;
    uint32_t    fFlags;
    uint32_t    GenerationId;
    uint32_t    Device;
} RTFSOBJATTRUNIX;

/** Unix owner: the user id and its name. */
typedef struct RTFSOBJATTRUNIXOWNER
{
    uint32_t    uid;
    char        szName[124];
} RTFSOBJATTRUNIXOWNER;

/** Unix group: the group id and its name. */
typedef struct RTFSOBJATTRUNIXGROUP
{
    uint32_t    gid;
    char        szName[124];
} RTFSOBJATTRUNIXGROUP;

/** The attributes of an object: its mode and the additional attributes. */
typedef struct RTFSOBJATTR
{
    RTFMODE         fMode;
    RTFSOBJATTRADD  enmAdditional;
    union RTFSOBJATTRUNION
    {
        RTFSOBJATTRUNIX         Unix;
        RTFSOBJATTRUNIXOWNER    UnixOwner;
        RTFSOBJATTRUNIXGROUP    UnixGroup;
        struct RTFSOBJATTREASIZE
        {
            uint64_t    cb;
        } EASize;
        uint8_t     abPadding[128];
    } u;
} RTFSOBJATTR;
typedef RTFSOBJATTR *PRTFSOBJATTR;

/** Object information of a file-system object. */
typedef struct RTFSOBJINFO
{
    /** Size in bytes. */
    int64_t         cbObject;
    /** Bytes allocated (the size again on this platform). */
    int64_t         cbAllocated;
    RTTIMESPEC      AccessTime;
    RTTIMESPEC      ModificationTime;
    /** The last write time again on this platform. */
    RTTIMESPEC      ChangeTime;
    RTTIMESPEC      BirthTime;
    RTFSOBJATTR     Attr;
} RTFSOBJINFO;
typedef RTFSOBJINFO         *PRTFSOBJINFO;
typedef const RTFSOBJINFO   *PCRTFSOBJINFO;

#ifdef __cplusplus
static_assert(sizeof(RTFSOBJATTR) == 136, "RTFSOBJATTR layout");
static_assert(sizeof(RTFSOBJINFO) == 184, "RTFSOBJINFO layout");
#endif

/** File-system types. */
typedef enum RTFSTYPE
{
    RTFSTYPE_UNKNOWN = 0,
    RTFSTYPE_UDF,
    RTFSTYPE_ISO9660,
    RTFSTYPE_FUSE,
    RTFSTYPE_KIVOSHF,
    RTFSTYPE_EXT,
    RTFSTYPE_EXT2,
    RTFSTYPE_EXT3,
    RTFSTYPE_EXT4,
    RTFSTYPE_XFS,
    RTFSTYPE_CIFS,
    RTFSTYPE_SMBFS,
    RTFSTYPE_TMPFS,
    RTFSTYPE_SYSFS,
    RTFSTYPE_PROC,
    RTFSTYPE_OCFS2,
    RTFSTYPE_BTRFS,
    RTFSTYPE_NTFS,
    RTFSTYPE_FAT,
    RTFSTYPE_ZFS,
    RTFSTYPE_UFS,
    RTFSTYPE_NFS,
    RTFSTYPE_HFS,
    RTFSTYPE_AUTOFS,
    RTFSTYPE_DEVFS,
    RTFSTYPE_HPFS,
    RTFSTYPE_JFS,
    RTFSTYPE_END,
    RTFSTYPE_32BIT_HACK = 0x7fffffff
} RTFSTYPE;
typedef RTFSTYPE *PRTFSTYPE;

/** Properties of a file system. */
typedef struct RTFSPROPERTIES
{
    /** The maximum length of a name component. */
    uint32_t    cbMaxComponent;
    bool        fRemote;
    bool        fCaseSensitive;
    bool        fReadOnly;
    bool        fSupportsUnicode;
    bool        fCompressed;
    bool        fFileCompression;
} RTFSPROPERTIES;
typedef RTFSPROPERTIES *PRTFSPROPERTIES;

/** Total and free bytes, block and sector size of the volume holding the path (each out optional). */
RTDECL(int)  RTFsQuerySizes(const char *pszFsPath, RTFOFF *pcbTotal, RTFOFF *pcbFree, uint32_t *pcbBlock,
                            uint32_t *pcbSector) RT_NOEXCEPT;
/** The serial number of the volume holding the path. */
RTDECL(int)  RTFsQuerySerial(const char *pszFsPath, uint32_t *pu32Serial) RT_NOEXCEPT;
/** The properties of the file system holding the path. */
RTDECL(int)  RTFsQueryProperties(const char *pszFsPath, PRTFSPROPERTIES pProperties) RT_NOEXCEPT;
/** The type of the file system holding the path (RTFSTYPE_UNKNOWN when not recognised). */
RTDECL(int)  RTFsQueryType(const char *pszFsPath, PRTFSTYPE penmType) RT_NOEXCEPT;
/** Whether the file system is case-sensitive: false on this platform. */
RTDECL(bool) RTFsIsCaseSensitive(const char *pszFsPath) RT_NOEXCEPT;

/** The name of a file-system type ("type=%d" in one of four rotating buffers for unknown values). */
RTDECL(const char *) RTFsTypeName(RTFSTYPE enmType) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_FS_H */
