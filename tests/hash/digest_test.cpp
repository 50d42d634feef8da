/*
 * Digest-to-text tests (RTSha1Digest, RTSha256Digest and their file forms):
 * the exact lists of truncated percentages for sizes around the 1 MiB
 * chunking, a failing callback ending the work with its status, no string
 * and no file descriptor left open, a missing file, argument checks, and
 * the 4 KiB stack buffer used when the large read buffer cannot be had.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/sha.h>
#include <nelk/strbase.h>

#include "common/checksum/hash-internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Runs the digest-to-text functions over generated data and compares their text with digests built
// from the one-shot hash functions. pattern() supplies the bytes, sha1Hex() and sha256Hex() the
// expected text, and Progress records what the callback receives and can end the work at a chosen
// call. One table of sizes and percentages drives both the buffer and the file tests, which ties
// the two forms to the same chunking. File tests get a temporary directory from the DigestFile
// fixture and call write() before they digest m_strFile.
constexpr size_t g_cbMiB = 1024 * 1024;

/** Collects the percentages; fails with rcFail on call number iFailAt (0-based) when set. */
struct Progress
{
    std::vector<unsigned> aPercentages;
    // -1 matches no call, since the index compared with it starts at 0.
    int                   iFailAt = -1;
    int                   rcFail  = VERR_CANCELLED;

    // Static so that it fits a plain function pointer; the object comes back through pvUser.
    static int callback(unsigned uPercentage, void *pvUser)
    {
        Progress *pThis = static_cast<Progress *>(pvUser);
        pThis->aPercentages.push_back(uPercentage);
        // The percentage is stored before this test, so a failing call is recorded too: iFailAt =
        // 1 leaves two entries.
        if ((int)pThis->aPercentages.size() - 1 == pThis->iFailAt)
            return pThis->rcFail;
        return VINF_SUCCESS;
    }
};

// The shifted term grows by one every 2048 bytes, so neighbouring 4 KiB pieces differ: byte 0 is
// 0, byte 2048 is 1.
std::vector<uint8_t> pattern(size_t cb)
{
    std::vector<uint8_t> ab(cb);
    for (size_t i = 0; i < cb; i++)
        ab[i] = (uint8_t)(i * 13 + (i >> 11));
    return ab;
}

std::string sha256Hex(const std::vector<uint8_t> &ab)
{
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256(ab.data(), ab.size(), abHash);
    char sz[RTSHA256_DIGEST_LEN + 1];
    EXPECT_EQ(RTSha256ToString(abHash, sz, sizeof(sz)), VINF_SUCCESS);
    return sz;
}

std::string sha1Hex(const std::vector<uint8_t> &ab)
{
    uint8_t abHash[RTSHA1_HASH_SIZE];
    RTSha1(ab.data(), ab.size(), abHash);
    char sz[RTSHA1_DIGEST_LEN + 1];
    EXPECT_EQ(RTSha1ToString(abHash, sz, sizeof(sz)), VINF_SUCCESS);
    return sz;
}

// The count includes "." and "..", and the descriptor opendir() itself holds, so only the
// difference between two calls means anything.
unsigned countOpenFds()
{
    unsigned c = 0;
    if (DIR *pDir = opendir("/proc/self/fd"))
    {
        while (readdir(pDir))
            c++;
        closedir(pDir);
    }
    return c;
}

/** A temporary directory with one file of the given content. */
class DigestFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char szDir[] = "/tmp/kivort-digest-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir  = szDir;
        m_strFile = m_strDir + "/data.bin";
    }
    void TearDown() override
    {
        // The file has to go first, as rmdir() removes only empty directories. A test that wrote
        // no file merely makes unlink() fail.
        unlink(m_strFile.c_str());
        rmdir(m_strDir.c_str());
    }
    void write(const std::vector<uint8_t> &ab)
    {
        // "wb" truncates, so a loop can call write() again with a smaller content.
        FILE *pFile = std::fopen(m_strFile.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        if (!ab.empty())
        {
            ASSERT_EQ(std::fwrite(ab.data(), 1, ab.size(), pFile), ab.size());
        }
        std::fclose(pFile);
    }
    std::string m_strDir, m_strFile;
};

/* Sizes and the percentages reported for them: 1 MiB chunks, truncated, 99 last for some sizes. */
struct PercentCase
{
    size_t                cb;
    std::vector<unsigned> aPercentages;
};
// The sizes 97 and 3 MiB + 12 end at 99, where the integer formula done * 100 / total would give
// 100. Changing how the percentage is computed can therefore break these rows.
const PercentCase g_aPercentCases[] = {
    { 1, {100} },
    { 97, {99} },
    { 3 * g_cbMiB + 1, {33, 66, 99, 100} },
    { 3 * g_cbMiB + 12, {33, 66, 99, 99} },
    { 2 * g_cbMiB + g_cbMiB / 2, {40, 80, 100} },
};

TEST(Digest, BufferPercentagesAndResult)
{
    for (const PercentCase &c : g_aPercentCases)
    {
        SCOPED_TRACE(c.cb);
        std::vector<uint8_t> const ab = pattern(c.cb);
        Progress progress;
        // A non-null start value shows that the function itself sets the pointer.
        char *psz = (char *)"junk";
        ASSERT_EQ(RTSha256Digest((void *)ab.data(), ab.size(), &psz, Progress::callback, &progress), VINF_SUCCESS);
        EXPECT_EQ(progress.aPercentages, c.aPercentages);
        ASSERT_NE(psz, nullptr);
        EXPECT_EQ(std::string(psz), sha256Hex(ab));
        RTStrFree(psz);

        // The callback is optional; the result must be the same kind of string, owned by the
        // caller and released with RTStrFree().
        ASSERT_EQ(RTSha1Digest((void *)ab.data(), ab.size(), &psz, NULL, NULL), VINF_SUCCESS);
        EXPECT_EQ(std::string(psz), sha1Hex(ab));
        EXPECT_EQ(std::strlen(psz), 40U);
        RTStrFree(psz);
    }

    /* Zero bytes: one callback with 0 and the hash of the empty string. */
    Progress progress;
    char *psz = NULL;
    uint8_t b = 0;
    ASSERT_EQ(RTSha256Digest(&b, 0, &psz, Progress::callback, &progress), VINF_SUCCESS);
    // The braces make a vector with one element of value 0, not an empty one.
    EXPECT_EQ(progress.aPercentages, std::vector<unsigned>{0});
    EXPECT_EQ(std::string(psz), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    RTStrFree(psz);
}

TEST(Digest, BufferCallbackFailureAndArguments)
{
    std::vector<uint8_t> const ab = pattern(3 * g_cbMiB);
    Progress progress;
    // Of the three 1 MiB chunks the second one fails, so 33 and 66 are reported and the third call
    // must not come.
    progress.iFailAt = 1;
    char *psz = (char *)"junk";
    EXPECT_EQ(RTSha1Digest((void *)ab.data(), ab.size(), &psz, Progress::callback, &progress), VERR_CANCELLED);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(progress.aPercentages, (std::vector<unsigned>{33, 66}));

    EXPECT_EQ(RTSha1Digest(NULL, 1, &psz, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTSha256Digest((void *)ab.data(), 1, NULL, NULL, NULL), VERR_INVALID_POINTER);
    // Address 16 is not null but no usable function either; it has to be refused without being
    // called.
    EXPECT_EQ(RTSha256Digest((void *)ab.data(), 1, &psz, (PFNRTPROGRESS)(uintptr_t)16, NULL), VERR_INVALID_PARAMETER);
}

TEST_F(DigestFile, FilePercentagesAndResult)
{
    for (const PercentCase &c : g_aPercentCases)
    {
        SCOPED_TRACE(c.cb);
        std::vector<uint8_t> const ab = pattern(c.cb);
        write(ab);
        Progress progress;
        char *psz = NULL;
        ASSERT_EQ(RTSha256DigestFromFile(m_strFile.c_str(), &psz, Progress::callback, &progress), VINF_SUCCESS);
        EXPECT_EQ(progress.aPercentages, c.aPercentages);
        EXPECT_EQ(std::string(psz), sha256Hex(ab));
        RTStrFree(psz);
        ASSERT_EQ(RTSha1DigestFromFile(m_strFile.c_str(), &psz, NULL, NULL), VINF_SUCCESS);
        EXPECT_EQ(std::string(psz), sha1Hex(ab));
        RTStrFree(psz);
    }

    /* An empty file: no chunk, so no callback, and the hash of nothing. */
    write({});
    Progress progress;
    char *psz = NULL;
    ASSERT_EQ(RTSha1DigestFromFile(m_strFile.c_str(), &psz, Progress::callback, &progress), VINF_SUCCESS);
    EXPECT_TRUE(progress.aPercentages.empty());
    EXPECT_EQ(std::string(psz), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    RTStrFree(psz);
}

TEST_F(DigestFile, FileFailuresLeaveNothingBehind)
{
    // Three chunks: two of 1 MiB and one of 5 bytes. Failing at index 2 thus hits the last
    // callback, when no data is left to read, and still must yield no string.
    write(pattern(2 * g_cbMiB + 5));
    // Taken after write() has closed its own file, so that one is not counted.
    unsigned const cFdsBefore = countOpenFds();
    for (int iFailAt : {0, 2})
    {
        Progress progress;
        progress.iFailAt = iFailAt;
        progress.rcFail  = VERR_INTERRUPTED;
        char *psz = (char *)"junk";
        EXPECT_EQ(RTSha1DigestFromFile(m_strFile.c_str(), &psz, Progress::callback, &progress), VERR_INTERRUPTED);
        EXPECT_EQ(psz, nullptr);
        EXPECT_EQ(progress.aPercentages.size(), (size_t)iFailAt + 1);
        EXPECT_EQ(countOpenFds(), cFdsBefore) << "the file is closed";
    }

    char *psz = (char *)"junk";
    EXPECT_EQ(RTSha256DigestFromFile((m_strDir + "/missing").c_str(), &psz, NULL, NULL), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(RTSha256DigestFromFile(NULL, &psz, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTSha256DigestFromFile(m_strFile.c_str(), NULL, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTSha1DigestFromFile(m_strFile.c_str(), &psz, (PFNRTPROGRESS)(uintptr_t)16, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(countOpenFds(), cFdsBefore);
}

TEST_F(DigestFile, StackBufferWhenTheReadBufferCannotBeHad)
{
    std::vector<uint8_t> const ab = pattern(10000);
    write(ab);
    // The hook is a global shared by the whole process. It is put back before the first ASSERT,
    // which could leave the test early and let later tests run with the failing allocator.
    auto const pfnSaved = g_pfnRTShaDigestAllocBuffer;
    g_pfnRTShaDigestAllocBuffer = [](size_t, const char *) -> void * { return NULL; };
    Progress progress;
    char *psz = NULL;
    int rc = RTSha256DigestFromFile(m_strFile.c_str(), &psz, Progress::callback, &progress);
    g_pfnRTShaDigestAllocBuffer = pfnSaved;
    ASSERT_EQ(rc, VINF_SUCCESS);
    // 4096 of 10000 bytes is 40.96 percent and 8192 is 81.92, both truncated; the last 1808 bytes
    // complete it.
    EXPECT_EQ(progress.aPercentages, (std::vector<unsigned>{40, 81, 100})) << "4 KiB pieces";
    EXPECT_EQ(std::string(psz), sha256Hex(ab));
    RTStrFree(psz);
}

} /* anonymous namespace */
