/*
 * Certificate stores with the library's own X.509 decoder: entries decoded
 * into their context, searches by subject name and by issuer and serial
 * number, wanted certificates by subject text, the system CA bundle and its
 * snapshot through crypt32, certificates refused as trust anchor entries,
 * truncated or bit-flipped certificates, and subject searches of one store
 * from several threads at once.
 */
#include <nelk/asn1.h>
#include <nelk/crypto/store.h>
#include <nelk/crypto/x509.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include "test-startup.h"
#include "test-scopedenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace
{

// Only the command's standard output comes back. A failed popen gives an empty string and the exit
// status is dropped at pclose, so callers that must know of success end the command with "&& echo
// ok" and compare the result with "ok\n".
std::string runCmd(std::string const &strCmd)
{
    std::string strOut;
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (!pPipe)
        return strOut;
    char achBuf[4096];
    size_t cb;
    // The byte count from fread bounds what is appended, so zero bytes in the output are kept.
    while ((cb = fread(achBuf, 1, sizeof(achBuf), pPipe)) > 0)
        strOut.append(achBuf, cb);
    pclose(pPipe);
    return strOut;
}

// Binary mode and the buffer copy keep DER bytes unchanged, embedded zeros included. A file that
// can't be opened yields an empty string, not an error.
std::string readFile(std::string const &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

class CrStoreX509 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so the template must be a writable
        // array. The result is copied to m_strDir because the array ends with SetUp.
        char szDir[] = "/tmp/crstorex-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
        // The steps are joined by &&, so one failing openssl call suppresses the "ok". The
        // redirection covers the parentheses alone and leaves the final echo on the pipe. The leaf
        // gets serial number 4660 (0x1234) and is signed by the root, so its issuer name is the
        // root's subject. root.key stays in the directory for the thread test.
        ASSERT_EQ(runCmd("cd '" + m_strDir + "' && ( "
                         "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 "
                         "  -subj '/CN=Test Root/O=Kivo' -keyout root.key -out root.pem && "
                         "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=Test Leaf/O=Kivo' "
                         "  -keyout leaf.key -out leaf.csr && "
                         "openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -set_serial 4660 -days 30 -out leaf.pem && "
                         "openssl x509 -in root.pem -outform DER -out root.der && "
                         "openssl x509 -in leaf.pem -outform DER -out leaf.der ) > /dev/null 2>&1 && echo ok"), "ok\n");
        m_strRoot = readFile(m_strDir + "/root.der");
        m_strLeaf = readFile(m_strDir + "/leaf.der");
        ASSERT_EQ(RTCrStoreCreateInMem(&m_hStore, 0), VINF_SUCCESS);
    }
    void TearDown() override
    {
        // The expected 0 means no reference to the store is left, so a test has to give back what
        // it took before it ends.
        EXPECT_EQ(RTCrStoreRelease(m_hStore), 0u);
        runCmd("rm -rf '" + m_strDir + "'");
    }

    std::string m_strDir, m_strRoot, m_strLeaf;
    RTCRSTORE m_hStore = NIL_RTCRSTORE;
};

} /* anonymous namespace */

TEST_F(CrStoreX509, DecodedEntriesAndSearches)
{
    // The order of these two additions matters: the walk below takes the first entry as the root
    // and the second as the leaf.
    ASSERT_EQ(RTCrStoreCertAddEncoded(m_hStore, 0, m_strRoot.data(), m_strRoot.size(), NULL), VINF_SUCCESS);
    ASSERT_EQ(RTCrStoreCertAddEncoded(m_hStore, 0, m_strLeaf.data(), m_strLeaf.size(), NULL), VINF_SUCCESS);

    RTCRSTORECERTSEARCH Search;
    ASSERT_EQ(RTCrStoreCertFindAll(m_hStore, &Search), VINF_SUCCESS);
    // Both contexts outlive the search that returned them. They are held until the explicit
    // releases near the end of the test, because the names and the serial number used in between
    // lie inside them.
    PCRTCRCERTCTX pRoot = RTCrStoreCertSearchNext(m_hStore, &Search);
    PCRTCRCERTCTX pLeaf = RTCrStoreCertSearchNext(m_hStore, &Search);
    RTCrStoreCertSearchDestroy(m_hStore, &Search);
    ASSERT_TRUE(pRoot && pLeaf);
    ASSERT_NE(pRoot->pCert, nullptr);
    ASSERT_NE(pLeaf->pCert, nullptr);
    // Either separator between the name parts is accepted, so the check does not depend on which
    // of the two forms the matcher takes.
    EXPECT_TRUE(RTCrX509Name_MatchWithString(&pLeaf->pCert->TbsCertificate.Subject, "CN=Test Leaf, O=Kivo")
                || RTCrX509Name_MatchWithString(&pLeaf->pCert->TbsCertificate.Subject, "CN=Test Leaf/O=Kivo"));

    /* The leaf's issuer finds the root (and only it). */
    ASSERT_EQ(RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(m_hStore, &pLeaf->pCert->TbsCertificate.Issuer, &Search),
              VINF_SUCCESS);
    PCRTCRCERTCTX pFound = RTCrStoreCertSearchNext(m_hStore, &Search);
    // Comparing pointers is enough, as the store must hand out the same context for the same
    // entry. The second step must then give NULL, since "Test Leaf" does not match the issuer
    // "Test Root".
    EXPECT_EQ(pFound, pRoot);
    RTCrCertCtxRelease(pFound);
    EXPECT_EQ(RTCrStoreCertSearchNext(m_hStore, &Search), nullptr);
    RTCrStoreCertSearchDestroy(m_hStore, &Search);

    /* Issuer and serial number. */
    pFound = RTCrStoreCertByIssuerAndSerialNo(m_hStore, &pLeaf->pCert->TbsCertificate.Issuer,
                                              &pLeaf->pCert->TbsCertificate.SerialNumber);
    EXPECT_EQ(pFound, pLeaf);
    RTCrCertCtxRelease(pFound);
    // The serial number is right but the issuer is the leaf's own name. No entry was issued by
    // "Test Leaf", so a lookup that went by serial number alone would fail here.
    EXPECT_EQ(RTCrStoreCertByIssuerAndSerialNo(m_hStore, &pLeaf->pCert->TbsCertificate.Subject,
                                               &pLeaf->pCert->TbsCertificate.SerialNumber), nullptr);

    /* Wanted by subject text alone. */
    RTCRCERTWANTED Wanted;
    // Zeroing leaves the other criteria unset, so the subject text set below is the only one
    // filled in.
    memset(&Wanted, 0, sizeof(Wanted));
    char szSubject[256];
    // The text comes from the library's own formatter, so this also checks that what it writes can
    // be matched again. szSubject has to stay alive until the check below, as Wanted just points
    // to it.
    ASSERT_GE(RTCrX509Name_FormatAsString(&pLeaf->pCert->TbsCertificate.Subject, szSubject, sizeof(szSubject), NULL), 0);
    Wanted.pszSubject = szSubject;
    bool fFound = false;
    EXPECT_EQ(RTCrStoreCertCheckWanted(m_hStore, &Wanted, 1, &fFound), VINF_SUCCESS) << szSubject;
    EXPECT_TRUE(fFound);

    RTCrCertCtxRelease(pRoot);
    RTCrCertCtxRelease(pLeaf);

    /* A certificate is no trust anchor record. */
    EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, RTCRCERTCTX_F_ENC_TAF_DER, m_strRoot.data(), m_strRoot.size(), NULL), 0);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 2u);
}

TEST_F(CrStoreX509, DamagedCertificates)
{
    char szMsg[512];
    RTERRINFO ErrInfo;
    // The lengths run 17, 20, 23 and so on, stopping short of the full size. The outer length
    // field still announces the whole certificate, so each of these prefixes must be refused.
    for (size_t cb = 17; cb < m_strLeaf.size(); cb += 3)
    {
        RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
        EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, 0, m_strLeaf.data(), cb, &ErrInfo), 0) << cb;
    }
    // Each byte is damaged twice, in its lowest and in its highest bit. The result is not checked
    // because some variants remain well-formed, for instance a changed letter in a name. The point
    // is that the decoder returns. Variants that are accepted stay in the store until TearDown.
    for (size_t off = 0; off < m_strLeaf.size(); off++)
        for (uint8_t bFlip : { (uint8_t)0x01, (uint8_t)0x80 })
        {
            std::string str = m_strLeaf;
            str[off] = (char)(str[off] ^ bFlip);
            RTCrStoreCertAddEncoded(m_hStore, 0, str.data(), str.size(), NULL);
        }
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    std::string str = m_strLeaf;
    // 0x30 (SEQUENCE) becomes 0x31 (SET) while length and content stay intact, so the outer tag
    // alone causes the failure. The error text must then have been filled in.
    str[0] = 0x31;
    EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, 0, str.data(), str.size(), &ErrInfo), 0);
    EXPECT_NE(strstr(szMsg, "InMem"), nullptr) << szMsg;
}

TEST_F(CrStoreX509, SystemBundleAndSnapshot)
{
    const char *pszBundle = "/etc/ssl/certs/ca-certificates.crt";
    if (access(pszBundle, R_OK) != 0)
        GTEST_SKIP() << "no system CA bundle";
    // openssl counts the certificates of the same file, which gives an expected number that does
    // not come from the code under test.
    std::string const strOut = runCmd(std::string("openssl storeutl -certs ") + pszBundle + " 2>/dev/null");
    size_t const off = strOut.rfind("Total found: ");
    ASSERT_NE(off, std::string::npos);
    // 13 is the length of "Total found: ", so parsing starts at the first digit and stops at the
    // line end.
    unsigned long const cExpected = strtoul(strOut.c_str() + off + 13, NULL, 10);
    char szMsg[4096];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, 0, pszBundle, &ErrInfo), VINF_SUCCESS) << szMsg;
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), cExpected);

    ScopedEnv Env("PLATFORM_CA_BUNDLE", nullptr);
    RTCRSTORE hSnapshot = NIL_RTCRSTORE;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(RTCrStoreCreateSnapshotById(&hSnapshot, 2, &ErrInfo), VINF_SUCCESS) << szMsg;
    // The snapshot may hold fewer certificates than the bundle but not more, and it must not be
    // empty. An exact count is not required.
    EXPECT_LE(RTCrStoreCertCount(hSnapshot), cExpected);
    EXPECT_GT(RTCrStoreCertCount(hSnapshot), 0u);
    EXPECT_EQ(RTCrStoreRelease(hSnapshot), 0u);
}

/*
 * Searching one store by subject from several threads, each with its own
 * search record, is allowed while nothing is added.  The names of entries
 * that differ from the wanted one in their encoding are compared through
 * their UTF-8 forms; the first searches of a fresh store must not each make
 * those forms (one copy was lost, and a thread could read another's pointer
 * with a length not yet set).  The wanted names differ from the stored ones in
 * case only, so every answer goes through those forms.
 */
TEST_F(CrStoreX509, SubjectSearchesOnSeveralThreadsAtOnce)
{
    static unsigned const s_cCerts = 6;
    // The leading "true" lets each command in the loop start with "&&". For i = 2 the loop makes
    // s2.der for "Test Root 2/Kivo" and w2.der for "test ROOT 2/KIVO", both signed with the root
    // key from SetUp, so no new keys are needed.
    std::string strCmd = "cd '" + m_strDir + "' && ( true";
    for (unsigned i = 0; i < s_cCerts; i++)
        strCmd += " && openssl req -x509 -key root.key -days 30 -outform DER -subj '/CN=Test Root " + std::to_string(i)
                + "/O=Kivo' -out s" + std::to_string(i) + ".der"
                  " && openssl req -x509 -key root.key -days 30 -outform DER -subj '/CN=test ROOT " + std::to_string(i)
                + "/O=KIVO' -out w" + std::to_string(i) + ".der";
    ASSERT_EQ(runCmd(strCmd + " ) > /dev/null 2>&1 && echo ok"), "ok\n");
    std::vector<std::string> aStored, aWanted;
    for (unsigned i = 0; i < s_cCerts; i++)
    {
        aStored.push_back(readFile(m_strDir + "/s" + std::to_string(i) + ".der"));
        aWanted.push_back(readFile(m_strDir + "/w" + std::to_string(i) + ".der"));
    }

    static unsigned const s_cThreads = 8;
    // A store has its first searches only once, so each round builds a new one to give the race
    // another chance.
    for (unsigned iRound = 0; iRound < 40; iRound++)
    {
        RTCRSTORE hStore = NIL_RTCRSTORE;
        ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
        std::vector<PCRTCRCERTCTX> apStored;
        for (unsigned i = 0; i < s_cCerts; i++)
            ASSERT_EQ(RTCrStoreCertAddEncoded(hStore, 0, aStored[i].data(), aStored[i].size(), NULL), VINF_SUCCESS);
        RTCRSTORECERTSEARCH Search;
        ASSERT_EQ(RTCrStoreCertFindAll(hStore, &Search), VINF_SUCCESS);
        // The walk returns entries in the order they were added, so apStored[i] belongs to
        // aStored[i] and to the wanted name aWanted[i]. The references are kept until the threads
        // have ended.
        for (PCRTCRCERTCTX pCtx; (pCtx = RTCrStoreCertSearchNext(hStore, &Search)) != NULL;)
            apStored.push_back(pCtx);
        RTCrStoreCertSearchDestroy(hStore, &Search);
        ASSERT_EQ(apStored.size(), s_cCerts);

        std::atomic<unsigned> cReady{0};
        // The threads count errors here instead of using test assertions. The total is checked
        // once, after the join.
        std::atomic<unsigned> cWrong{0};
        std::vector<std::thread> aThreads;
        // iThread is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, which holds because the threads are joined before these variables
        // go out of scope.
        for (unsigned iThread = 0; iThread < s_cThreads; iThread++)
            aThreads.emplace_back([&, iThread]()
            {
                /* The thread's own copies of the wanted names. */
                std::vector<RTCRX509CERTIFICATE> aCerts(s_cCerts);
                for (unsigned i = 0; i < s_cCerts; i++)
                {
                    RTASN1CURSORPRIMARY Primary;
                    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, aWanted[i].data(), (uint32_t)aWanted[i].size(),
                                                                    NULL, &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER,
                                                                    "test");
                    // A failed decode is counted but does not end the thread: it must still reach
                    // the barrier below, or the others would wait forever.
                    if (RT_FAILURE(RTCrX509Certificate_DecodeAsn1(pCursor, 0, &aCerts[i], "Cert")))
                        cWrong++;
                }
                // A thread reports ready only after decoding, and all eight wait for each other,
                // so that their first searches overlap.
                cReady++;
                while (cReady.load() < s_cThreads)
                    std::this_thread::yield();
                for (unsigned j = 0; j < s_cCerts; j++)
                {
                    // The starting name is shifted per thread: thread 2 searches 2, 3, 4, 5, 0, 1.
                    // With eight threads and six names, threads 6 and 7 start at 0 and 1 like the
                    // first two, so some first searches hit the same name.
                    unsigned const i = (j + iThread) % s_cCerts;
                    RTCRSTORECERTSEARCH ThreadSearch;
                    if (RT_FAILURE(RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(hStore, &aCerts[i].TbsCertificate.Subject,
                                                                                  &ThreadSearch)))
                    {
                        cWrong++;
                        continue;
                    }
                    PCRTCRCERTCTX pFound = RTCrStoreCertSearchNext(hStore, &ThreadSearch);
                    if (pFound != apStored[i])
                        cWrong++;
                    RTCrCertCtxRelease(pFound);
                    // The six subjects differ in their number, so a second match is an error. It
                    // is still released to keep the reference count right.
                    pFound = RTCrStoreCertSearchNext(hStore, &ThreadSearch);
                    if (pFound)
                    {
                        cWrong++;
                        RTCrCertCtxRelease(pFound);
                    }
                    RTCrStoreCertSearchDestroy(hStore, &ThreadSearch);
                }
                for (RTCRX509CERTIFICATE &rCert : aCerts)
                    RTCrX509Certificate_Delete(&rCert);
            });
        // The join must come before cWrong is read and before the entries and the store are
        // released, since the threads use all of them.
        for (std::thread &rThread : aThreads)
            rThread.join();
        EXPECT_EQ(cWrong.load(), 0u) << "round " << iRound;
        for (PCRTCRCERTCTX pCtx : apStored)
            RTCrCertCtxRelease(pCtx);
        EXPECT_EQ(RTCrStoreRelease(hStore), 0u);
    }
}
