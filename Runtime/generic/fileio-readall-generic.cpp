/*
 * Whole-file reading: a file, or a range of it, read into one heap block
 * made of a 32-byte header (the byte count, then three words of all ones)
 * followed by exactly the file bytes; the caller gets the address behind
 * the header and gives it back to RTFileReadAllFree, which marks the header
 * before freeing.  The file position is restored afterwards, also after a
 * failure.  Also the size of a file by path.
 */
#include <nelk/file.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>

#include <string.h>


/** The header in front of the bytes handed out. */
#define RTFILE_READALL_HDR  32


RTDECL(int) RTFileReadAllByHandleEx(RTFILE File, RTFOFF off, RTFOFF cbMax, uint32_t fFlags, void **ppvFile,
                                    size_t *pcbFile) RT_NOEXCEPT
{
    if (fFlags & ~(uint32_t)RTFILE_OPEN_DENY_MASK)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(ppvFile) || !RT_VALID_PTR(pcbFile))
        return VERR_INVALID_POINTER;
    uint64_t offSaved;
    int rc = RTFileSeek(File, 0, RTFILE_SEEK_FROM_CURRENT, &offSaved);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbFile;
    rc = RTFileSeek(File, 0, RTFILE_SEEK_FROM_END, &cbFile);
    if (RT_SUCCESS(rc))
    {
        uint64_t const cbAvail = off >= 0 && (uint64_t)off < cbFile ? cbFile - (uint64_t)off : 0;
        uint64_t cb = cbMax >= 0 && (uint64_t)cbMax < cbAvail ? (uint64_t)cbMax : cbAvail;
        if (cb > SIZE_MAX - RTFILE_READALL_HDR)
            rc = VERR_NO_MEMORY;
        uint8_t *pbBlock = RT_SUCCESS(rc) ? (uint8_t *)RTMemAllocTag((size_t)cb + RTFILE_READALL_HDR, RTMEM_TAG) : NULL;
        if (!pbBlock)
            rc = VERR_NO_MEMORY;
        else
        {
            uint64_t *pau64Hdr = (uint64_t *)pbBlock;
            pau64Hdr[0] = cb;
            pau64Hdr[1] = pau64Hdr[2] = pau64Hdr[3] = UINT64_MAX;
            rc = RTFileSeek(File, off, RTFILE_SEEK_FROM_START, NULL);
            if (RT_SUCCESS(rc) && cb)
                rc = RTFileRead(File, pbBlock + RTFILE_READALL_HDR, (size_t)cb, NULL);
            if (RT_SUCCESS(rc))
            {
                *ppvFile = pbBlock + RTFILE_READALL_HDR;
                *pcbFile = (size_t)cb;
            }
            else
                RTMemFree(pbBlock);
        }
    }
    RTFileSeek(File, (int64_t)offSaved, RTFILE_SEEK_FROM_START, NULL);
    return rc;
}


RTDECL(int) RTFileReadAllByHandle(RTFILE File, void **ppvFile, size_t *pcbFile) RT_NOEXCEPT
{
    return RTFileReadAllByHandleEx(File, 0, INT64_MAX, 0, ppvFile, pcbFile);
}


RTDECL(int) RTFileReadAllEx(const char *pszFilename, RTFOFF off, RTFOFF cbMax, uint32_t fFlags, void **ppvFile,
                            size_t *pcbFile) RT_NOEXCEPT
{
    if (fFlags & ~(uint32_t)RTFILE_OPEN_DENY_MASK)
        return VERR_INVALID_PARAMETER;
    RTFILE File;
    int rc = RTFileOpen(&File, pszFilename, RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | fFlags);
    if (RT_SUCCESS(rc))
    {
        rc = RTFileReadAllByHandleEx(File, off, cbMax, fFlags, ppvFile, pcbFile);
        RTFileClose(File);
    }
    return rc;
}


RTDECL(int) RTFileReadAll(const char *pszFilename, void **ppvFile, size_t *pcbFile) RT_NOEXCEPT
{
    return RTFileReadAllEx(pszFilename, 0, INT64_MAX, RTFILE_OPEN_DENY_NONE, ppvFile, pcbFile);
}


RTDECL(void) RTFileReadAllFree(void *pvFile, size_t cbFile) RT_NOEXCEPT
{
    (void)cbFile;
    if (!RT_VALID_PTR(pvFile) || (uintptr_t)pvFile < RTFILE_READALL_HDR + 4096)
        return;
    uint64_t *pau64Hdr = (uint64_t *)((uint8_t *)pvFile - RTFILE_READALL_HDR);
    pau64Hdr[0] = (uint64_t)-2;
    RTMemFree(pau64Hdr);
}


RTDECL(int) RTFileQuerySize(const char *pszPath, uint64_t *pcbFile) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcbFile))
        return VERR_INVALID_POINTER;
    RTFSOBJINFO ObjInfo;
    int const rc = RTPathQueryInfoEx(pszPath, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET);
    if (RT_FAILURE(rc))
        return rc;
    if (RTFS_IS_FILE(ObjInfo.Attr.fMode))
    {
        *pcbFile = (uint64_t)ObjInfo.cbObject;
        return VINF_SUCCESS;
    }
    return RTFS_IS_DIRECTORY(ObjInfo.Attr.fMode) ? VERR_IS_A_DIRECTORY : VERR_FILE_NOT_FOUND;
}
