/*
 * What the manifest tests share: a manifest released at the end of its
 * scope, and the lower-case hexadecimal digests the manifests carry.
 */
#ifndef TESTS_MANIFEST_MANIFEST_TEST_H
#define TESTS_MANIFEST_MANIFEST_TEST_H

#include <gtest/gtest.h>

#include <nelk/manifest.h>
#include <nelk/err.h>
#include <nelk/md5.h>
#include <nelk/sha.h>

#include <string>

/** A manifest that is released at the end of the scope. */
struct Manifest
{
    RTMANIFEST h = NIL_RTMANIFEST;
    Manifest() { EXPECT_EQ(RTManifestCreate(0, &h), VINF_SUCCESS); }
    ~Manifest() { RTManifestRelease(h); }
    Manifest(const Manifest &) = delete;
    Manifest &operator=(const Manifest &) = delete;
    operator RTMANIFEST() const { return h; }
};

/** The digest of the manifest attribute type @a fAttr (MD5, SHA1, SHA256 or SHA512) in hexadecimal. */
inline std::string digestHex(uint32_t fAttr, const void *pv, size_t cb)
{
    uint8_t abDigest[RTSHA512_HASH_SIZE];
    char    szDigest[RTSHA512_DIGEST_LEN + 1] = "";
    int     rc = VERR_INVALID_PARAMETER;
    switch (fAttr)
    {
        case RTMANIFEST_ATTR_MD5:
            RTMd5(pv, cb, abDigest);
            rc = RTMd5ToString(abDigest, szDigest, sizeof(szDigest));
            break;
        case RTMANIFEST_ATTR_SHA1:
            RTSha1(pv, cb, abDigest);
            rc = RTSha1ToString(abDigest, szDigest, sizeof(szDigest));
            break;
        case RTMANIFEST_ATTR_SHA256:
            RTSha256(pv, cb, abDigest);
            rc = RTSha256ToString(abDigest, szDigest, sizeof(szDigest));
            break;
        case RTMANIFEST_ATTR_SHA512:
            RTSha512(pv, cb, abDigest);
            rc = RTSha512ToString(abDigest, szDigest, sizeof(szDigest));
            break;
    }
    EXPECT_EQ(rc, VINF_SUCCESS);
    return szDigest;
}

#endif /* TESTS_MANIFEST_MANIFEST_TEST_H */
