/*
 * Fuzz target: the line parser of the old manifest interface.  A few test
 * records (file names and digests) are taken from the front of the input
 * and the rest, as an exact-size heap buffer without terminator, is checked
 * for its digest type and verified against them.  Only the interface's own
 * statuses may come back, a digest type found is SHA-1 or SHA-256, and a
 * reported failing index lies inside the test array.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/manifest.h>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    size_t const cTests = 1 + In.choose(3);
    std::vector<std::string> aStrings;
    for (size_t i = 0; i < cTests * 2; i++)
        aStrings.push_back(In.str(64));
    std::string const strBuf = In.rest();
    if (strBuf.empty())
        return 0;

    std::vector<RTMANIFESTTEST> aTests(cTests);
    for (size_t i = 0; i < cTests; i++)
    {
        aTests[i].pszTestFile   = aStrings[i * 2].c_str();
        aTests[i].pszTestDigest = aStrings[i * 2 + 1].c_str();
    }
    std::unique_ptr<char[]> pchBuf(new char[strBuf.size()]);
    std::memcpy(pchBuf.get(), strBuf.data(), strBuf.size());

    RTDIGESTTYPE enmType = RTDIGESTTYPE_INVALID;
    int rc = RTManifestVerifyDigestType(pchBuf.get(), strBuf.size(), &enmType);
    FUZZ_CHECK(rc == VINF_SUCCESS || rc == VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE);
    if (rc == VINF_SUCCESS)
        FUZZ_CHECK(enmType == RTDIGESTTYPE_SHA1 || enmType == RTDIGESTTYPE_SHA256);

    bool const fTypeFound = rc == VINF_SUCCESS;
    size_t iFailed = SIZE_MAX;
    rc = RTManifestVerifyFilesBuf(pchBuf.get(), strBuf.size(), aTests.data(), cTests, &iFailed);
    FUZZ_CHECK(   rc == VINF_SUCCESS || rc == VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE
               || rc == VERR_MANIFEST_WRONG_FILE_FORMAT || rc == VERR_MANIFEST_DIGEST_MISMATCH
               || rc == VERR_MANIFEST_FILE_MISMATCH);
    /* Every line of a verified buffer is a SHA1 or SHA256 line, so its type is known. */
    if (rc == VINF_SUCCESS)
        FUZZ_CHECK(fTypeFound);
    if (rc == VERR_MANIFEST_DIGEST_MISMATCH)
        FUZZ_CHECK(iFailed < cTests);
    else
        FUZZ_CHECK(iFailed == SIZE_MAX);
    return 0;
}
