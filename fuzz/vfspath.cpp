/*
 * Fuzz target: parsed VFS paths.  A path parsed on its own or behind a
 * current directory, more text appended with a restart component, and the
 * rewriting at a symbolic link whose target comes from the input.  Every
 * record that parsing accepts must be well formed (text starts with '/',
 * single slashes, no "." or ".." components, offsets that match the text,
 * under 4096 characters), parsing its text again must give the same record,
 * and the restart component must never exceed the component count.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/vfslowlevel.h>

#include "common/vfs/vfs-internal.h"

#include <memory>

namespace {

struct FuzzLink
{
    const char *pszTarget;
};

int fuzzLinkClose(void *) { return VINF_SUCCESS; }
int fuzzLinkQueryInfo(void *, PRTFSOBJINFO, RTFSOBJATTRADD) { return VERR_NOT_SUPPORTED; }
int fuzzLinkSetMode(void *, RTFMODE, RTFMODE) { return VERR_NOT_SUPPORTED; }
int fuzzLinkSetTimes(void *, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC) { return VERR_NOT_SUPPORTED; }
int fuzzLinkSetOwner(void *, RTUID, RTGID) { return VERR_NOT_SUPPORTED; }
int fuzzLinkRead(void *pvThis, char *pszTarget, size_t cbTarget)
{
    return RTStrCopy(pszTarget, cbTarget, ((FuzzLink *)pvThis)->pszTarget);
}

const RTVFSSYMLINKOPS g_FuzzLinkOps =
{
    { RTVFSOBJOPS_VERSION, RTVFSOBJTYPE_SYMLINK, "fuzzlink", fuzzLinkClose, fuzzLinkQueryInfo, RTVFSOBJOPS_VERSION },
    RTVFSSYMLINKOPS_VERSION, 0,
    { RTVFSOBJSETOPS_VERSION, -(int32_t)RT_UOFFSETOF(RTVFSSYMLINKOPS, ObjSet), fuzzLinkSetMode, fuzzLinkSetTimes,
      fuzzLinkSetOwner, RTVFSOBJSETOPS_VERSION },
    fuzzLinkRead, RTVFSSYMLINKOPS_VERSION
};

/** The shape every accepted record has. */
void fuzzCheckShape(PCRTVFSPARSEDPATH pPath)
{
    FUZZ_CHECK(pPath->cch >= 1 && pPath->cch < 4096);
    FUZZ_CHECK(pPath->szPath[0] == '/');
    FUZZ_CHECK(std::strlen(pPath->szPath) == pPath->cch);
    FUZZ_CHECK(pPath->szPath[pPath->cch + 1] == '\0');
    if (pPath->cComponents == 0)
    {
        FUZZ_CHECK(pPath->cch == 1);
        FUZZ_CHECK(pPath->aoffComponents[0] == 1 && pPath->aoffComponents[1] == 2);
        return;
    }
    FUZZ_CHECK(pPath->aoffComponents[pPath->cComponents] == pPath->cch + 1);
    for (unsigned i = 0; i < pPath->cComponents; i++)
    {
        unsigned const off = pPath->aoffComponents[i];
        unsigned const cch = pPath->aoffComponents[i + 1] - 1 - off;
        FUZZ_CHECK(off >= 1 && pPath->szPath[off - 1] == '/');
        FUZZ_CHECK(cch >= 1);
        FUZZ_CHECK(std::memchr(&pPath->szPath[off], '/', cch) == NULL);
        FUZZ_CHECK(!(cch == 1 && pPath->szPath[off] == '.'));
        FUZZ_CHECK(!(cch == 2 && pPath->szPath[off] == '.' && pPath->szPath[off + 1] == '.'));
    }
}

/** Parsing the record's own text gives the same text and components. */
void fuzzCheckStable(PCRTVFSPARSEDPATH pPath)
{
    std::unique_ptr<RTVFSPARSEDPATH> pAgain(new RTVFSPARSEDPATH);
    FUZZ_CHECK(RTVfsParsePath(pAgain.get(), pPath->szPath, NULL) == VINF_SUCCESS);
    FUZZ_CHECK(std::strcmp(pAgain->szPath, pPath->szPath) == 0);
    FUZZ_CHECK(pAgain->cComponents == pPath->cComponents);
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    unsigned const uMode   = In.choose(3);
    uint16_t       iComp   = (uint16_t)(In.byte() | (In.byte() << 8));
    std::string const strPath   = In.str();
    std::string const strOther  = In.str();
    std::string const strTarget = In.str();
    FuzzCStr Path(strPath);
    FuzzCStr Other(strOther);
    FuzzCStr Target(strTarget);

    std::unique_ptr<RTVFSPARSEDPATH> pPath(new RTVFSPARSEDPATH);
    std::string strCwd = "/" + strOther;
    int rc = RTVfsParsePath(pPath.get(), Path.get(), uMode == 0 ? "/" : strCwd.c_str());
    FUZZ_CHECK(rc == VINF_SUCCESS || rc == VERR_FILENAME_TOO_LONG);
    if (RT_FAILURE(rc))
        return 0;
    fuzzCheckShape(pPath.get());
    fuzzCheckStable(pPath.get());

    if (uMode == 1)
    {
        /* Appending more text with a restart component. */
        rc = RTVfsParsePathAppend(pPath.get(), Other.get(), &iComp);
        if (strOther[0] == '/')
            FUZZ_CHECK(rc == VERR_INTERNAL_ERROR_4);
        else
            FUZZ_CHECK(rc == VINF_SUCCESS || rc == VERR_FILENAME_TOO_LONG);
        if (rc == VINF_SUCCESS)
        {
            fuzzCheckShape(pPath.get());
            fuzzCheckStable(pPath.get());
            FUZZ_CHECK(pPath->cComponents == 0 ? iComp == 0 : iComp < pPath->cComponents);
        }
        return 0;
    }

    /* Rewriting at a symbolic link sitting at one of the components. */
    if (pPath->cComponents == 0)
        return 0;
    iComp = (uint16_t)(iComp % pPath->cComponents);
    RTVFSSYMLINK hLink;
    void *pvInst;
    FUZZ_CHECK(RTVfsNewSymlink(&g_FuzzLinkOps, sizeof(FuzzLink), NIL_RTVFS, NIL_RTVFSLOCK, &hLink, &pvInst)
               == VINF_SUCCESS);
    ((FuzzLink *)pvInst)->pszTarget = Target.get();
    uint16_t const iBefore = iComp;
    rc = rtVfsParsedPathFollowSymlink(pPath.get(), &iComp, hLink);
    FUZZ_CHECK(rc == VINF_SUCCESS || rc == VERR_FILENAME_TOO_LONG);
    if (rc == VINF_SUCCESS)
    {
        fuzzCheckShape(pPath.get());
        fuzzCheckStable(pPath.get());
        FUZZ_CHECK(iComp <= iBefore);
        FUZZ_CHECK(pPath->cComponents == 0 ? iComp == 0 : iComp < pPath->cComponents);
        if (strTarget[0] == '/')
            FUZZ_CHECK(iComp == 0);
    }
    FUZZ_CHECK(RTVfsSymlinkRelease(hLink) == 0);
    return 0;
}
