/*
 * Fuzz target: the manifest text reader.  The bytes are read as a manifest
 * in the standard text form; the error text must be terminated inside its
 * buffer.  Whatever was read (also before a failing line) is written back;
 * when that succeeds the text must read again without failure into a
 * manifest that compares equal, and writing that one must give the same text.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/manifest.h>
#include <nelk/vfs.h>

/** Writes the manifest into a memory file; returns the status and the text in @a pstrText. */
static int manifestWrite(RTMANIFEST hManifest, std::string *pstrText)
{
    RTVFSFILE hFile = NIL_RTVFSFILE;
    FUZZ_CHECK(RTVfsMemFileCreate(NIL_RTVFSIOSTREAM, 0, &hFile) == VINF_SUCCESS);
    RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hFile);
    int rc = RTManifestWriteStandard(hManifest, hIos);
    uint64_t cb = 0;
    FUZZ_CHECK(RTVfsFileGetSize(hFile, &cb) == VINF_SUCCESS);
    pstrText->assign(cb, '\0');
    if (cb)
        FUZZ_CHECK(RTVfsFileReadAt(hFile, 0, pstrText->data(), cb, NULL) == VINF_SUCCESS);
    RTVfsIoStrmRelease(hIos);
    RTVfsFileRelease(hFile);
    return rc;
}

/** Reads @a strText into @a hManifest. */
static int manifestRead(RTMANIFEST hManifest, const std::string &strText)
{
    FuzzCStr Copy(strText);
    RTVFSIOSTREAM hIos = NIL_RTVFSIOSTREAM;
    FUZZ_CHECK(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, Copy.get(), strText.size(), &hIos) == VINF_SUCCESS);
    char szErr[96];
    std::memset(szErr, 'X', sizeof(szErr));
    int rc = RTManifestReadStandardEx(hManifest, hIos, szErr, sizeof(szErr));
    FUZZ_CHECK(std::memchr(szErr, '\0', sizeof(szErr)) != NULL);
    if (RT_SUCCESS(rc))
        FUZZ_CHECK(szErr[0] == '\0');
    RTVfsIoStrmRelease(hIos);
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    std::string const strInput((const char *)pbData, cbData);

    RTMANIFEST hManifest = NIL_RTMANIFEST;
    FUZZ_CHECK(RTManifestCreate(0, &hManifest) == VINF_SUCCESS);
    manifestRead(hManifest, strInput);

    std::string strText;
    if (manifestWrite(hManifest, &strText) == VINF_SUCCESS)
    {
        RTMANIFEST hManifest2 = NIL_RTMANIFEST;
        FUZZ_CHECK(RTManifestCreate(0, &hManifest2) == VINF_SUCCESS);
        FUZZ_CHECK(manifestRead(hManifest2, strText) == VINF_SUCCESS);
        char szErr[256];
        FUZZ_CHECK(RTManifestEqualsEx(hManifest, hManifest2, NULL, NULL, 0, szErr, sizeof(szErr)) == VINF_SUCCESS);
        std::string strText2;
        FUZZ_CHECK(manifestWrite(hManifest2, &strText2) == VINF_SUCCESS);
        FUZZ_CHECK(strText2 == strText);
        RTManifestRelease(hManifest2);
    }

    uint32_t fTypes = 0;
    FUZZ_CHECK(RTManifestQueryAllAttrTypes(hManifest, true, &fTypes) == VINF_SUCCESS);
    FUZZ_CHECK((fTypes & ~RTMANIFEST_ATTR_ALL) == 0);
    FUZZ_CHECK(RTManifestRelease(hManifest) == 0);
    return 0;
}
