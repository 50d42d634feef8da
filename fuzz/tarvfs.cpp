/*
 * Fuzz target: the tar reader.  After one option byte the input is read as
 * a tar archive member by member; each member's information is queried in
 * every additional-attribute kind, symbolic links are read and regular
 * members are read (in chunks the option byte picks) or skipped.  Names must
 * be non-empty and shorter than 4100 bytes, a member never yields more bytes
 * than its size, nothing yields more bytes than the input holds, and after a
 * failure or the end every further Next gives the same answer or the end.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/string.h>
#include <nelk/zip.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint8_t const bOpts = In.byte();
    std::string const strArchive = In.rest();

    RTVFSIOSTREAM hIos;
    FUZZ_CHECK(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, strArchive.data(), strArchive.size(), &hIos) == VINF_SUCCESS);
    RTVFSFSSTREAM hFss;
    FUZZ_CHECK(RTZipTarFsStreamFromIoStream(hIos, 0, &hFss) == VINF_SUCCESS);

    size_t const cbChunk = 1 + (size_t)(bOpts >> 2) * 37;
    uint64_t cbTotal = 0;
    int rc;
    for (unsigned iMember = 0;; iMember++)
    {
        char        *pszName = NULL;
        RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
        RTVFSOBJ     hObj    = NIL_RTVFSOBJ;
        rc = RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj);
        if (RT_FAILURE(rc))
            break;
        size_t const cchName = strlen(pszName);
        FUZZ_CHECK(cchName > 0 && cchName < 4100);
        FUZZ_CHECK(enmType == RTVFSOBJTYPE_BASE || enmType == RTVFSOBJTYPE_IO_STREAM || enmType == RTVFSOBJTYPE_SYMLINK);
        RTStrFree(pszName);

        RTFSOBJINFO Info;
        FUZZ_CHECK(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX) == VINF_SUCCESS);
        FUZZ_CHECK(Info.cbObject >= 0);
        for (RTFSOBJATTRADD enmAdd : { RTFSOBJATTRADD_NOTHING, RTFSOBJATTRADD_UNIX_OWNER, RTFSOBJATTRADD_UNIX_GROUP,
                                       RTFSOBJATTRADD_EASIZE })
        {
            RTFSOBJINFO Info2;
            FUZZ_CHECK(RTVfsObjQueryInfo(hObj, &Info2, enmAdd) == VINF_SUCCESS);
            if (enmAdd == RTFSOBJATTRADD_UNIX_OWNER)
                FUZZ_CHECK(strlen(Info2.Attr.u.UnixOwner.szName) < 33);
        }

        if (enmType == RTVFSOBJTYPE_SYMLINK)
        {
            RTVFSSYMLINK hSym = RTVfsObjToSymlink(hObj);
            char szTarget[4100];
            FUZZ_CHECK(RTVfsSymlinkRead(hSym, szTarget, sizeof(szTarget)) == VINF_SUCCESS);
            RTVfsSymlinkRelease(hSym);
        }
        else if (enmType == RTVFSOBJTYPE_IO_STREAM && (bOpts & 1) && iMember % 3 != 2)
        {
            RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hObj);
            std::vector<uint8_t> Buf(cbChunk);
            uint64_t cbMember = 0;
            for (;;)
            {
                size_t cb = 0;
                int rc2 = RTVfsIoStrmRead(hMember, Buf.data(), Buf.size(), true, &cb);
                if (RT_FAILURE(rc2))
                    break;
                FUZZ_CHECK(cb <= Buf.size());
                cbMember += cb;
                FUZZ_CHECK(cbMember <= (uint64_t)Info.cbObject);
                if (rc2 == VINF_EOF)
                    break;
            }
            cbTotal += cbMember;
            FUZZ_CHECK(cbTotal <= strArchive.size());
            RTVfsIoStrmRelease(hMember);
        }
        /* Sometimes keep the member past the next call. */
        if ((bOpts & 2) && iMember % 2)
        {
            RTVFSOBJ hKept = hObj;
            hObj = NIL_RTVFSOBJ;
            rc = RTVfsFsStrmNext(hFss, NULL, NULL, NULL);
            RTFSOBJINFO Info2;
            RTVfsObjQueryInfo(hKept, &Info2, RTFSOBJATTRADD_UNIX_OWNER);
            RTVfsObjRelease(hKept);
            if (RT_FAILURE(rc))
                break;
        }
        RTVfsObjRelease(hObj);
    }
    int const rcAgain = RTVfsFsStrmNext(hFss, NULL, NULL, NULL);
    FUZZ_CHECK(rcAgain == rc || rcAgain == VERR_EOF);
    RTVfsFsStrmRelease(hFss);
    RTVfsIoStrmRelease(hIos);
    return 0;
}
