/*
 * Feeding a digest from a VFS file: the hash against OpenSSL's over the same
 * bytes with and without rewinding, the pieces the digest receives (an empty
 * last piece at a VINF_EOF without bytes, none after a VINF_EOF with bytes),
 * and the statuses of failing seeks, reads and updates.
 */
#include <nelk/crypto/digest.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/vfs.h>

#include "../vfs/vfs-testobj.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <vector>

namespace
{

std::vector<uint8_t> fileData(size_t cb)
{
    std::vector<uint8_t> ab(cb);
    for (size_t i = 0; i < cb; i++)
        ab[i] = (uint8_t)(i * 31 + (i >> 9));
    return ab;
}

std::vector<uint8_t> opensslSha256(const uint8_t *pb, size_t cb)
{
    std::vector<uint8_t> ab(32);
    unsigned int cbOut = 0;
    EXPECT_EQ(1, EVP_Digest(pb, cb, ab.data(), &cbOut, EVP_sha256(), NULL));
    return ab;
}

std::vector<uint8_t> finalOf(RTCRDIGEST hDigest)
{
    std::vector<uint8_t> ab(32);
    EXPECT_EQ(VINF_SUCCESS, RTCrDigestFinal(hDigest, ab.data(), ab.size()));
    return ab;
}

/* A descriptor that records the size of every piece it is fed. */
std::vector<size_t> g_acbPieces;
void pieceUpdate(void *, const void *, size_t cbData) { g_acbPieces.push_back(cbData); }
void pieceFinal(void *, uint8_t *pbHash) { pbHash[0] = 0; }
const RTCRDIGESTDESC g_PieceDesc = { "pieces", NULL, NULL, RTDIGESTTYPE_UNKNOWN, 1, 8, 0, NULL, NULL,
                                     pieceUpdate, pieceFinal, NULL, NULL, NULL, NULL, NULL };

class DigestVfs : public ::testing::Test
{
protected:
    void SetUp() override { g_acbPieces.clear(); }
    void TearDown() override
    {
        RTVfsFileRelease(m_hVfsFile);
        RTCrDigestRelease(m_hDigest);
    }

    void make(size_t cbFile, uint32_t fOpen = RTFILE_OPEN_READ, PCRTCRDIGESTDESC pDesc = &g_rtCrDigestSha256Desc)
    {
        m_State.data = fileData(cbFile);
        ASSERT_EQ(VINF_SUCCESS, tstVfsNewFile(&m_FileOps, &m_State, fOpen, &m_hVfsFile));
        ASSERT_EQ(VINF_SUCCESS, RTCrDigestCreate(&m_hDigest, pDesc, NULL));
    }

    RTVFSFILEOPS m_FileOps = tstVfsFileOps();
    TstVfsState m_State;
    RTVFSFILE m_hVfsFile = NIL_RTVFSFILE;
    RTCRDIGEST m_hDigest = NIL_RTCRDIGEST;
};

} /* namespace */


TEST_F(DigestVfs, HashesTheFileFromTheStartOrFromWhereItStands)
{
    make(100000);
    m_State.off = 1000;
    ASSERT_EQ(VINF_SUCCESS, RTCrDigestUpdateFromVfsFile(m_hDigest, m_hVfsFile, true /*fRewindFile*/));
    EXPECT_EQ(opensslSha256(m_State.data.data(), m_State.data.size()), finalOf(m_hDigest));
    EXPECT_EQ(100000U, RTCrDigestGetConsumedSize(m_hDigest));
    EXPECT_EQ(1U, m_State.cSeeks);

    /* Without rewinding only the bytes after the position count. */
    ASSERT_EQ(VINF_SUCCESS, RTCrDigestReset(m_hDigest));
    m_State.off = 1000;
    ASSERT_EQ(VINF_SUCCESS, RTCrDigestUpdateFromVfsFile(m_hDigest, m_hVfsFile, false));
    EXPECT_EQ(opensslSha256(m_State.data.data() + 1000, m_State.data.size() - 1000), finalOf(m_hDigest));
    EXPECT_EQ(1U, m_State.cSeeks);
    /* Every read asked for 16 KiB. */
    for (size_t cb : m_State.readSizes)
        EXPECT_EQ(16384U, cb);
}

TEST_F(DigestVfs, PiecesFedAtTheEnd)
{
    static const struct { size_t cbFile, cbMaxPerCall; std::vector<size_t> acbPieces; } s_aCases[] =
    {
        /* An empty file: one empty update. */
        { 0,            0,  { 0 } },
        /* VINF_EOF with bytes ends at once. */
        { 100,          0,  { 100 } },
        { 16384 + 5,    0,  { 16384, 5 } },
        /* A full last read is followed by VINF_EOF without bytes: an empty update. */
        { 16384,        0,  { 16384, 0 } },
        { 2 * 16384,    0,  { 16384, 16384, 0 } },
        /* Short reads with plain success go on until the one that reaches the end. */
        { 3000,      1000,  { 1000, 1000, 1000 } },
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.cbFile);
        g_acbPieces.clear();
        TearDown();
        m_hVfsFile = NIL_RTVFSFILE;
        m_hDigest = NIL_RTCRDIGEST;
        m_State = TstVfsState();
        m_State.cbMaxPerCall = Case.cbMaxPerCall;
        make(Case.cbFile, RTFILE_OPEN_READ, &g_PieceDesc);
        EXPECT_EQ(VINF_SUCCESS, RTCrDigestUpdateFromVfsFile(m_hDigest, m_hVfsFile, true));
        EXPECT_EQ(Case.acbPieces, g_acbPieces);
    }
}

TEST_F(DigestVfs, FailuresOfSeekReadAndUpdateComeBack)
{
    make(50000);

    /* A failing rewind stops before any read. */
    m_State.rcSeekFail = VERR_SEEK;
    EXPECT_EQ(VERR_SEEK, RTCrDigestUpdateFromVfsFile(m_hDigest, m_hVfsFile, true));
    EXPECT_EQ(0U, m_State.cReads);
    m_State.rcSeekFail = 0;

    /* The second read fails: its status, after the first piece was fed. */
    m_State.iReadFail = 2;
    EXPECT_EQ(VERR_READ_ERROR, RTCrDigestUpdateFromVfsFile(m_hDigest, m_hVfsFile, true));
    EXPECT_EQ(16384U, RTCrDigestGetConsumedSize(m_hDigest));
    m_State.iReadFail = 0;

    /* A finished digest refuses the first piece. */
    finalOf(m_hDigest);
    unsigned const cReads = m_State.cReads;
    EXPECT_EQ(VERR_INVALID_STATE, RTCrDigestUpdateFromVfsFile(m_hDigest, m_hVfsFile, true));
    EXPECT_EQ(cReads + 1, m_State.cReads);

    /* Bad handles. */
    ASSERT_EQ(VINF_SUCCESS, RTCrDigestReset(m_hDigest));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTCrDigestUpdateFromVfsFile(m_hDigest, NIL_RTVFSFILE, true));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTCrDigestUpdateFromVfsFile(m_hDigest, NIL_RTVFSFILE, false));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTCrDigestUpdateFromVfsFile(NIL_RTCRDIGEST, m_hVfsFile, true));
}

TEST_F(DigestVfs, AFileWithoutReadAccessIsRefused)
{
    make(10, RTFILE_OPEN_WRITE);
    EXPECT_EQ(VERR_ACCESS_DENIED, RTCrDigestUpdateFromVfsFile(m_hDigest, m_hVfsFile, true));
    EXPECT_EQ(0U, RTCrDigestGetConsumedSize(m_hDigest));
}
