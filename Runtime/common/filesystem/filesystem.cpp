/*
 * Recognising a file system in a VFS file: every known descriptor scores
 * the file, the best one is made into a VFS and initialised from the file.
 */
#include <nelk/filesystem.h>
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>

#include "filesystem-internal.h"
#include "../vfs/vfs-internal.h"

namespace {

/** The known file systems, probed in this order. */
PCRTFILESYSTEMDESC const g_apFsDescs[] = { &g_rtFsExt };

} // namespace

RTDECL(int) RTFilesystemVfsFromFile(RTVFSFILE hVfsFile, PRTVFS phVfs) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phVfs))
        return VERR_INVALID_POINTER;

    PCRTFILESYSTEMDESC pBest  = nullptr;
    uint32_t           uBest  = 0;
    for (PCRTFILESYSTEMDESC pDesc : g_apFsDescs)
    {
        uint32_t uScore = 0;
        int rc = pDesc->pfnProbe(hVfsFile, &uScore);
        if (RT_FAILURE(rc))
            return rc;
        if (uScore > uBest)
        {
            uBest = uScore;
            pBest = pDesc;
        }
    }
    if (!pBest)
        return VERR_NOT_SUPPORTED;

    RTVFS hVfs = NIL_RTVFS;
    void *pvThis = nullptr;
    int rc = RTVfsNew(pBest->pVfsOps, pBest->cbFs, NIL_RTVFS, NIL_RTVFSLOCK, &hVfs, &pvThis);
    if (RT_FAILURE(rc))
        return rc;
    rc = pBest->pfnInit(pvThis, hVfsFile);
    if (RT_FAILURE(rc))
    {
        RTVfsRelease(hVfs);
        return rc;
    }
    *phVfs = hVfs;
    return VINF_SUCCESS;
}
