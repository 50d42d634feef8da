/*
 * File-system queries over the NT volume information of a handle opened on
 * the path: sizes (units, sectors per unit, bytes per sector), the volume
 * serial number, the properties (maximum name length, remote, read-only,
 * Unicode, compression) and the file-system type by its name; and the
 * answers this platform gives without asking (case-insensitive names, no
 * sizes through an open file).
 */
#include <nelk/fs.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/nt/ntpath.h>

#include <windows.h>

#include <string.h>


/** Opens the object for a volume query. */
static int rtFsNtOpen(const char *pszFsPath, PHANDLE phFile)
{
    // No directory or non-directory option is passed, so the path may name either kind of object.
    // The wide sharing mask lets this open coexist with handles that others hold for writing or
    // deletion.
    return RTNtPathOpen(pszFsPath, GENERIC_READ, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                        FILE_OPEN_FOR_BACKUP_INTENT, OBJ_CASE_INSENSITIVE, phFile, NULL);
}


/** One volume query into a caller buffer; the NT status converted. */
static int rtFsNtQueryVolume(HANDLE hFile, void *pvBuf, ULONG cbBuf, FS_INFORMATION_CLASS enmClass)
{
    IO_STATUS_BLOCK Ios;
    memset(&Ios, 0, sizeof(Ios));
    NTSTATUS const rcNt = NtQueryVolumeInformationFile(hFile, &Ios, pvBuf, cbBuf, enmClass);
    // Informational statuses count as success. Warnings are negative as signed values, so an
    // answer cut short by a small buffer is a failure; queries that return a name need generous
    // room.
    return rcNt >= 0 ? VINF_SUCCESS : RTErrConvertFromNtStatus(rcNt);
}


// Makes one size query and scales the unit counts to bytes. Each output pointer may be null and is
// then skipped; if the open or the query fails, no output is written.
RTDECL(int) RTFsQuerySizes(const char *pszFsPath, RTFOFF *pcbTotal, RTFOFF *pcbFree, uint32_t *pcbBlock,
                           uint32_t *pcbSector) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszFsPath))
        return VERR_INVALID_POINTER;
    HANDLE hFile;
    int rc = rtFsNtOpen(pszFsPath, &hFile);
    if (RT_FAILURE(rc))
        return rc;
    FILE_FS_SIZE_INFORMATION Info;
    memset(&Info, 0, sizeof(Info));
    rc = rtFsNtQueryVolume(hFile, &Info, sizeof(Info), FileFsSizeInformation);
    if (RT_SUCCESS(rc))
    {
        // Widening before the multiplication keeps the product from wrapping at 32 bits. With 8
        // sectors of 512 bytes a unit is 4096 bytes, so 1000 units come to 4096000 bytes.
        uint64_t const cbUnit = (uint64_t)Info.SectorsPerAllocationUnit * Info.BytesPerSector;
        uint64_t cb;
        if (pcbTotal)
            *pcbTotal = __builtin_mul_overflow((uint64_t)Info.TotalAllocationUnits.QuadPart, cbUnit, &cb)
                      ? (RTFOFF)UINT64_MAX : (RTFOFF)cb;
        if (pcbFree)
            *pcbFree = __builtin_mul_overflow((uint64_t)Info.AvailableAllocationUnits.QuadPart, cbUnit, &cb)
                     ? (RTFOFF)UINT64_MAX : (RTFOFF)cb;
        if (pcbBlock)
        {
            *pcbBlock = (uint32_t)cbUnit;
            // A unit too large for the 32-bit output turns the result into a failure although the
            // query worked; the other requested sizes are still filled in.
            if (cbUnit > UINT32_MAX)
                rc = VERR_OUT_OF_RANGE;
        }
        if (pcbSector)
            *pcbSector = Info.BytesPerSector;
    }
    // The close status is dropped so that rc keeps the outcome of the query.
    RTNtPathClose(hFile);
    return rc;
}


// Reads the serial number from the volume information. On failure *pu32Serial is left as the
// caller had it.
RTDECL(int) RTFsQuerySerial(const char *pszFsPath, uint32_t *pu32Serial) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszFsPath) || !RT_VALID_PTR(pu32Serial))
        return VERR_INVALID_POINTER;
    HANDLE hFile;
    int rc = rtFsNtOpen(pszFsPath, &hFile);
    if (RT_FAILURE(rc))
        return rc;
    union
    {
        FILE_FS_VOLUME_INFORMATION  Info;
        // The structure ends in the variable-length volume label. The array gives the label room
        // and the union keeps the alignment; without that room a labelled volume could fail the
        // query, although the serial number sits in the fixed part.
        uint8_t                     ab[4120];
    } uBuf;
    memset(&uBuf, 0, sizeof(uBuf));
    rc = rtFsNtQueryVolume(hFile, &uBuf, sizeof(uBuf), FileFsVolumeInformation);
    if (RT_SUCCESS(rc))
        *pu32Serial = uBuf.Info.VolumeSerialNumber;
    RTNtPathClose(hFile);
    return rc;
}


/** The attribute information of the volume (4112 bytes of room for the name). */
union RTFSNTATTRBUF
{
    FILE_FS_ATTRIBUTE_INFORMATION   Info;
    uint8_t                         ab[4112];
};


// Combines two queries on the same handle, and fills in the properties when both have succeeded,
// so a failure leaves the caller's structure untouched.
RTDECL(int) RTFsQueryProperties(const char *pszFsPath, PRTFSPROPERTIES pProperties) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszFsPath) || !RT_VALID_PTR(pProperties))
        return VERR_INVALID_POINTER;
    HANDLE hFile;
    int rc = rtFsNtOpen(pszFsPath, &hFile);
    if (RT_FAILURE(rc))
        return rc;
    RTFSNTATTRBUF uBuf;
    memset(&uBuf, 0, sizeof(uBuf));
    rc = rtFsNtQueryVolume(hFile, &uBuf, sizeof(uBuf), FileFsAttributeInformation);
    if (RT_SUCCESS(rc))
    {
        FILE_FS_DEVICE_INFORMATION DevInfo;
        memset(&DevInfo, 0, sizeof(DevInfo));
        // Remoteness is a characteristic of the device and is not among the file-system attribute
        // flags, hence the second query.
        rc = rtFsNtQueryVolume(hFile, &DevInfo, sizeof(DevInfo), FileFsDeviceInformation);
        if (RT_SUCCESS(rc))
        {
            ULONG const fAttr = uBuf.Info.FileSystemAttributes;
            pProperties->cbMaxComponent   = (uint32_t)uBuf.Info.MaximumComponentNameLength;
            pProperties->fRemote          = (DevInfo.Characteristics & FILE_REMOTE_DEVICE) != 0;
            // Fixed rather than queried; it has to agree with RTFsIsCaseSensitive.
            pProperties->fCaseSensitive   = false;
            pProperties->fReadOnly        = (fAttr & FILE_READ_ONLY_VOLUME) != 0;
            pProperties->fSupportsUnicode = (fAttr & FILE_UNICODE_ON_DISK) != 0;
            pProperties->fCompressed      = (fAttr & FILE_VOLUME_IS_COMPRESSED) != 0;
            pProperties->fFileCompression = (fAttr & FILE_FILE_COMPRESSION) != 0;
        }
    }
    RTNtPathClose(hFile);
    return rc;
}


/** Whether the counted name equals the ASCII text (same byte length, unit by unit). */
static bool rtFsNtNameIs(const FILE_FS_ATTRIBUTE_INFORMATION *pInfo, const char *pszName)
{
    size_t const cch = strlen(pszName);
    // The system counts the name in bytes and need not terminate it. "NTFS" has 4 characters and
    // so must report 8 bytes; "FAT" (6) cannot match "FAT32" (10). Equal lengths also bound the
    // loop below.
    if (pInfo->FileSystemNameLength != cch * 2)
        return false;
    for (size_t i = 0; i < cch; i++)
        if (pInfo->FileSystemName[i] != (unsigned char)pszName[i])
            return false;
    return true;
}


// Sets the output to unknown before looking at the path, so every failure after that point leaves
// a defined value.
RTDECL(int) RTFsQueryType(const char *pszFsPath, PRTFSTYPE penmType) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(penmType))
        return VERR_INVALID_POINTER;
    *penmType = RTFSTYPE_UNKNOWN;
    if (!RT_VALID_PTR(pszFsPath))
        return VERR_INVALID_POINTER;
    if (!*pszFsPath)
        return VERR_INVALID_PARAMETER;
    HANDLE hFile;
    int rc = rtFsNtOpen(pszFsPath, &hFile);
    if (RT_FAILURE(rc))
        return rc;
    RTFSNTATTRBUF uBuf;
    memset(&uBuf, 0, sizeof(uBuf));
    rc = rtFsNtQueryVolume(hFile, &uBuf, sizeof(uBuf), FileFsAttributeInformation);
    // A name that matches none of these keeps RTFSTYPE_UNKNOWN with a success status, so success
    // alone does not mean that the type was recognised.
    if (RT_SUCCESS(rc))
    {
        if (rtFsNtNameIs(&uBuf.Info, "NTFS"))
            *penmType = RTFSTYPE_NTFS;
        else if (rtFsNtNameIs(&uBuf.Info, "FAT") || rtFsNtNameIs(&uBuf.Info, "FAT32"))
            *penmType = RTFSTYPE_FAT;
        else if (rtFsNtNameIs(&uBuf.Info, "KivoSharedFolderFS"))
            *penmType = RTFSTYPE_KIVOSHF;
    }
    RTNtPathClose(hFile);
    return rc;
}


RTDECL(bool) RTFsIsCaseSensitive(const char *pszFsPath) RT_NOEXCEPT
{
    (void)pszFsPath;
    // The path is not examined, so even a null or nonexistent one gets this answer.
    return false;
}


RTDECL(int) RTFileQueryFsSizes(RTFILE hFile, PRTFOFF pcbTotal, RTFOFF *pcbFree, uint32_t *pcbBlock,
                               uint32_t *pcbSector) RT_NOEXCEPT
{
    (void)hFile; (void)pcbTotal; (void)pcbFree; (void)pcbBlock; (void)pcbSector;
    // None of the outputs is written, so callers must not read them after this status.
    return VERR_NOT_SUPPORTED;
}
