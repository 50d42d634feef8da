/*
 * Fuzz target: the PKZIP reader.  After one option byte the input is read
 * as a zip archive member by member; each member's information is queried,
 * file members are read (in chunks the option byte picks, sometimes with a
 * seek back to the start or forward) or skipped.  Names must be shorter than
 * 4100 bytes, a member never yields more bytes than its size nor a
 * success without bytes before its end, failures are sticky, and the
 * in-memory extraction of a member read in full (else of the first member)
 * runs too.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/zip.h>

#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint8_t const bOpts = In.byte();
    std::string const strArchive = In.rest();

    RTVFSIOSTREAM hIos;
    FUZZ_CHECK(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, strArchive.data(), strArchive.size(), &hIos) == VINF_SUCCESS);
    RTVFSFSSTREAM hFss;
    FUZZ_CHECK(RTZipPkzipFsStreamFromIoStream(hIos, 0, &hFss) == VINF_SUCCESS);

    size_t const cbChunk = 1 + (size_t)(bOpts >> 3) * 97;
    std::string strCheckName;
    bool fCheckDone = false;    /* strCheckName is a member read in full (else the first member) */
    int rc;
    for (unsigned iMember = 0; iMember < 4096; iMember++)
    {
        char        *pszName = NULL;
        RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
        RTVFSOBJ     hObj    = NIL_RTVFSOBJ;
        rc = RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj);
        if (RT_FAILURE(rc))
            break;
        FUZZ_CHECK(strlen(pszName) < 4100);
        FUZZ_CHECK(enmType == RTVFSOBJTYPE_BASE || enmType == RTVFSOBJTYPE_IO_STREAM);
        if (iMember == 0)
            strCheckName = pszName;

        RTFSOBJINFO Info;
        FUZZ_CHECK(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX) == VINF_SUCCESS);
        FUZZ_CHECK(Info.Attr.enmAdditional == RTFSOBJATTRADD_UNIX);

        /* Sizes are the archive's word: read only members of a sane size in full. */
        if (enmType == RTVFSOBJTYPE_IO_STREAM && (bOpts & 1) && Info.cbObject >= 0 && Info.cbObject <= (1 << 20))
        {
            RTVFSIOSTREAM hMember = RTVfsObjToIoStream(hObj);
            std::vector<uint8_t> Buf(cbChunk);
            std::vector<uint8_t> Data;
            bool fOk = false;
            if (bOpts & 2)
            {
                /* A read at an offset, then back to the start. */
                size_t cb = 0;
                RTVfsIoStrmReadAt(hMember, (RTFOFF)(Info.cbObject / 2), Buf.data(), Buf.size(), true, &cb);
                FUZZ_CHECK(cb <= Buf.size());
                RTVfsIoStrmReadAt(hMember, 0, Buf.data(), 1, true, &cb);
            }
            for (unsigned cRounds = 0; cRounds < (1u << 21); cRounds++)
            {
                size_t cb = 0;
                int rc2 = RTVfsIoStrmReadAt(hMember, Data.empty() ? 0 : -1, Buf.data(), Buf.size(), true, &cb);
                if (RT_FAILURE(rc2))
                    break;
                FUZZ_CHECK(cb <= Buf.size());
                Data.insert(Data.end(), Buf.begin(), Buf.begin() + (ptrdiff_t)cb);
                FUZZ_CHECK(Data.size() <= (uint64_t)Info.cbObject);
                if (rc2 == VINF_EOF)
                {
                    fOk = true;
                    break;
                }
                FUZZ_CHECK(cb > 0);     /* success with nothing would loop for ever */
            }
            if (fOk && !fCheckDone && Data.size() == (uint64_t)Info.cbObject)
            {
                fCheckDone   = true;
                strCheckName = pszName;
            }
            RTVfsIoStrmRelease(hMember);
        }
        RTStrFree(pszName);
        RTVfsObjRelease(hObj);
    }
    int const rcAgain = RTVfsFsStrmNext(hFss, NULL, NULL, NULL);
    FUZZ_CHECK(RT_FAILURE(rc) ? rcAgain == rc : true);
    RTVfsFsStrmRelease(hFss);
    RTVfsIoStrmRelease(hIos);

    /* The in-memory extraction of a member the walk read in full, or of the first one (whatever
       size it declares: the extraction must bound its buffer by what the archive can hold). */
    if (!strCheckName.empty() && (bOpts & 4))
    {
        void  *pv = NULL;
        size_t cb = 0;
        int rc2 = RTZipPkzipMemDecompress(&pv, &cb, strArchive.data(), strArchive.size(), strCheckName.c_str());
        if (RT_SUCCESS(rc2))
        {
            FUZZ_CHECK(pv != NULL);
            RTMemFree(pv);
        }
    }
    return 0;
}
