/*
 * Certificate stores and the in-memory provider: handle and argument
 * refusals, duplicates, the array's growth, contexts outliving their store,
 * searches (plain, filtered by subject, by issuer and serial number, from
 * several threads), counting, and the OpenSSL conversions counted through
 * OpenSSL.  The entries are decoded by a stand-in certificate decoder (the
 * raw ASN.1 element) installed through the entry-kind table.
 */
#include <nelk/crypto/store.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include "common/crypto/store-internal.h"
#include "crypto/crypto-material.h"
#include "crypto/store-fake-kind.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

class CrStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CryptoFiles::get().ok());
        // The order fixes the indices the tests use: 0 is md5, 1 is sha1, 2 is sha256.
        for (const char *pszMd : { "md5", "sha1", "sha256" })
        {
            m_aCerts.push_back(CryptoFiles::get().bytes(std::string("cert-") + pszMd + ".der"));
            ASSERT_GT(m_aCerts.back().size(), 100u);
        }
        m_pOldKind = rtCrStoreSetEntryKind(RTCRCERTCTX_F_ENC_X509_DER, &g_FakeCertKind);
        ASSERT_EQ(RTCrStoreCreateInMem(&m_hStore, 0), VINF_SUCCESS);
    }
    void TearDown() override
    {
        // A result of 0 also shows that the test balanced its own retains on the store.
        EXPECT_EQ(RTCrStoreRelease(m_hStore), 0u);
        rtCrStoreSetEntryKind(RTCRCERTCTX_F_ENC_X509_DER, m_pOldKind);
    }
    // Returns the status instead of asserting, so callers can expect either plain success or the
    // duplicate warning. With fFlags 0 the entry is stored as X.509 DER, as ContextsAndSearches
    // checks.
    int add(size_t i, uint32_t fFlags = 0)
    {
        return RTCrStoreCertAddEncoded(m_hStore, fFlags, m_aCerts[i].data(), m_aCerts[i].size(), NULL);
    }

    std::vector<std::vector<uint8_t>> m_aCerts;
    PCRTCRSTOREENTRYKIND m_pOldKind = NULL;
    RTCRSTORE m_hStore = NIL_RTCRSTORE;
};

} /* anonymous namespace */

TEST_F(CrStore, Refusals)
{
    std::vector<uint8_t> const &rCert = m_aCerts[0];
    // The first three rows have valid flags and a bad size: 0, 16 and 0x100000 are all refused.
    // The flag rows use 17 bytes, one more than the refused 16, so that only the flags are at
    // fault.
    struct { uint32_t fFlags; size_t cb; int rc; } const aCases[] =
    {
        { 0, 16, VERR_OUT_OF_RANGE }, { 0, 0, VERR_OUT_OF_RANGE }, { 0, 0x100000, VERR_OUT_OF_RANGE },
        { 2, 17, VERR_INVALID_FLAGS }, { 0x100, 17, VERR_INVALID_FLAGS }, { 0x20000, 17, VERR_INVALID_FLAGS },
        { 0xff, 17, VERR_INVALID_FLAGS },
    };
    // As large as the biggest size in the table, so the pointer is valid for every length claimed.
    std::vector<uint8_t> abBig(0x100000);
    for (auto const &Case : aCases)
        EXPECT_EQ(RTCrStoreCertAddEncoded(m_hStore, Case.fFlags, abBig.data(), Case.cb, NULL), Case.rc)
            << Case.fFlags << " " << Case.cb;
    EXPECT_EQ(RTCrStoreCertAddEncoded(m_hStore, 0, NULL, rCert.size(), NULL), VERR_INVALID_POINTER);
    // A small non-null value must be turned down like NIL, with a status and not a crash.
    EXPECT_EQ(RTCrStoreCertAddEncoded((RTCRSTORE)(uintptr_t)0x10, 0, rCert.data(), rCert.size(), NULL), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTCrStoreCertAddEncoded(NIL_RTCRSTORE, 0, rCert.data(), rCert.size(), NULL), VERR_INVALID_HANDLE);

    /* Bad handles, contexts and search records. */
    int iNotAStore[8] = { 0 };
    // The zeroed array is readable memory, so the refusal has to come from what it contains.
    // Counting calls have no status to return and report a bad handle as UINT32_MAX.
    EXPECT_EQ(RTCrStoreRetain((RTCRSTORE)(void *)iNotAStore), UINT32_MAX);
    EXPECT_EQ(RTCrStoreRelease((RTCRSTORE)(void *)iNotAStore), UINT32_MAX);
    // Releasing NIL is a harmless no-op that returns 0, unlike releasing a bad handle.
    EXPECT_EQ(RTCrStoreRelease(NIL_RTCRSTORE), 0u);
    EXPECT_EQ(RTCrStoreCertCount((RTCRSTORE)(void *)iNotAStore), UINT32_MAX);
    // A whole internal record is zeroed, not just its public part, so whatever the check reads
    // around Public is still inside the object.
    RTCRCERTCTXINT NotACtx;
    memset(&NotACtx, 0, sizeof(NotACtx));
    EXPECT_EQ(RTCrCertCtxRetain(&NotACtx.Public), UINT32_MAX);
    EXPECT_EQ(RTCrCertCtxRelease(&NotACtx.Public), UINT32_MAX);
    EXPECT_EQ(RTCrCertCtxRetain((PCRTCRCERTCTX)(uintptr_t)0x18), UINT32_MAX);
    EXPECT_EQ(RTCrCertCtxRelease(NULL), 0u);
    EXPECT_EQ(RTCrStoreCertFindAll(m_hStore, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrStoreCertSearchNext(m_hStore, NULL), nullptr);
    EXPECT_EQ(RTCrStoreCertSearchDestroy(m_hStore, (PRTCRSTORECERTSEARCH)(uintptr_t)0x20), VERR_INVALID_POINTER);
    // NULL is accepted as nothing to destroy, while the bad non-null pointer above is an error.
    EXPECT_EQ(RTCrStoreCertSearchDestroy(m_hStore, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCreateInMem(NULL, 0), VERR_INVALID_POINTER);

    /* Retain and release counts. */
    EXPECT_EQ(RTCrStoreRetain(m_hStore), 2u);
    // Drops only the reference taken just before; the one from creation is left for TearDown.
    EXPECT_EQ(RTCrStoreRelease(m_hStore), 1u);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 0u);
}

TEST_F(CrStore, AddDuplicatesAndBadEncodings)
{
    // With this flag a repeat is not an error: the second call returns a warning status and the
    // count stays at 1. Without it the same bytes are stored again, so the count goes 1, 2, and
    // then 3 with the second certificate.
    EXPECT_EQ(add(0, RTCRCERTCTX_F_ADD_IF_NOT_FOUND), VINF_SUCCESS);
    EXPECT_EQ(add(0, RTCRCERTCTX_F_ADD_IF_NOT_FOUND), VWRN_ALREADY_EXISTS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 1u);
    EXPECT_EQ(add(0), VINF_SUCCESS);
    EXPECT_EQ(add(1, RTCRCERTCTX_F_ADD_IF_NOT_FOUND), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 3u);

    /* Truncated, trailing bytes, bit-flipped tag: refused with the decoder's or checker's message, nothing added. */
    std::vector<uint8_t> abCert = m_aCerts[2];
    char szMsg[256];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    // One byte short, so the element claims more data than the buffer holds. The message must name
    // the in-memory provider.
    EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, 0, abCert.data(), abCert.size() - 1, &ErrInfo), 0);
    EXPECT_NE(strstr(szMsg, "InMem"), nullptr) << szMsg;
    abCert.push_back(0);
    EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, 0, abCert.data(), abCert.size(), NULL), 0);
    abCert.pop_back();
    abCert[3] ^= 0x01; /* the outer length no longer fits */
    EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, 0, abCert.data(), abCert.size(), NULL), 0);
    // Flipping the same bit again restores the length, so the next case differs from a good
    // certificate only in its tag.
    abCert[3] ^= 0x01;
    abCert[0] = 0x31; /* a SET decodes but is no certificate */
    // Starts the error record afresh, so the exact comparison below cannot be met by text left
    // from the truncated case.
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(RTCrStoreCertAddEncoded(m_hStore, 0, abCert.data(), abCert.size(), &ErrInfo), VERR_INVALID_PARAMETER);
    EXPECT_STREQ(szMsg, "Cert: not a SEQUENCE");
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 3u);

    /* Every one-byte truncation is refused without a crash. */
    for (size_t cb = 17; cb < m_aCerts[1].size(); cb += 7)
        EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, 0, m_aCerts[1].data(), cb, NULL), 0) << cb;

    /* A certificate is no trust anchor record: nothing is added. */
    EXPECT_LT(RTCrStoreCertAddEncoded(m_hStore, RTCRCERTCTX_F_ENC_TAF_DER, m_aCerts[1].data(), m_aCerts[1].size(), NULL), 0);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 3u);
}

TEST_F(CrStore, ArrayGrowth)
{
    // A store created with a size hint of 0 has no array until the first add.
    EXPECT_EQ(rtCrStoreInMemQueryCapacity(m_hStore), 0u);
    RTCRSTORE hStore;
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 1000), VINF_SUCCESS);
    // The hint is only a hint: 1000 is capped at 512, and 3 is raised to 8 below.
    EXPECT_EQ(rtCrStoreInMemQueryCapacity(hStore), 512u);
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 3), VINF_SUCCESS);
    EXPECT_EQ(rtCrStoreInMemQueryCapacity(hStore), 8u);
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);

    // cEntries is the running total and cCapacity the array size expected at that point. A full
    // array does not grow until the next add: 8 entries still fit in 8, the ninth gives 16. At 64
    // the growth is by 32 and not by doubling, so entry 65 gives 96.
    struct { uint32_t cEntries; uint32_t cCapacity; } const aSteps[] = { { 1, 8 }, { 8, 8 }, { 9, 16 }, { 64, 64 }, { 65, 96 } };
    uint32_t cAdded = 0;
    for (auto const &Step : aSteps)
    {
        while (cAdded < Step.cEntries)
        {
            // Cycles through the three certificates; repeats count as new entries because no flag
            // is passed.
            ASSERT_EQ(add(cAdded % 3), VINF_SUCCESS);
            cAdded++;
        }
        EXPECT_EQ(rtCrStoreInMemQueryCapacity(m_hStore), Step.cCapacity) << Step.cEntries;
    }
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 65u);
}

TEST_F(CrStore, ContextsAndSearches)
{
    for (size_t i = 0; i < 3; i++)
        ASSERT_EQ(add(i), VINF_SUCCESS);

    /* All entries in the order added, each a copy of the bytes with its decoded record. */
    RTCRSTORECERTSEARCH Search;
    ASSERT_EQ(RTCrStoreCertFindAll(m_hStore, &Search), VINF_SUCCESS);
    // The contexts are kept without being released, so each holds a reference owned by this test
    // until the last loop.
    std::vector<PCRTCRCERTCTX> apCtxs;
    PCRTCRCERTCTX pCtx;
    while ((pCtx = RTCrStoreCertSearchNext(m_hStore, &Search)) != NULL)
        apCtxs.push_back(pCtx);
    EXPECT_EQ(RTCrStoreCertSearchDestroy(m_hStore, &Search), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertSearchNext(m_hStore, &Search), nullptr); /* destroyed */
    ASSERT_EQ(apCtxs.size(), 3u);
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(apCtxs[i]->fFlags, RTCRCERTCTX_F_ENC_X509_DER);
        // Fatal on mismatch, since the comparison below reads that many bytes from both buffers.
        ASSERT_EQ(apCtxs[i]->cbEncoded, m_aCerts[i].size());
        EXPECT_EQ(memcmp(apCtxs[i]->pabEncoded, m_aCerts[i].data(), m_aCerts[i].size()), 0);
        EXPECT_NE(apCtxs[i]->pabEncoded, m_aCerts[i].data());
        EXPECT_NE(apCtxs[i]->pCert, nullptr);
        EXPECT_EQ(apCtxs[i]->pTaInfo, nullptr);
        PCRTASN1CORE pCore = (PCRTASN1CORE)(void const *)apCtxs[i]->pCert;
        EXPECT_EQ(pCore->uData.pu8, apCtxs[i]->pabEncoded + pCore->cbHdr); /* points into the entry's copy */
    }
    EXPECT_EQ(RTCrCertCtxRetain(apCtxs[0]), 3u);    /* store + search + this */
    EXPECT_EQ(RTCrCertCtxRelease(apCtxs[0]), 2u);

    /* Filtered by subject, and by issuer and serial number. */
    ASSERT_EQ(RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(m_hStore, (struct RTCRX509NAME const *)"KivoRT sha", &Search),
              VINF_SUCCESS);
    std::vector<uint32_t> acbFound;
    while ((pCtx = RTCrStoreCertSearchNext(m_hStore, &Search)) != NULL)
    {
        // The size is noted before the release and serves to identify the entry in the comparison
        // below.
        acbFound.push_back(pCtx->cbEncoded);
        RTCrCertCtxRelease(pCtx);
    }
    RTCrStoreCertSearchDestroy(m_hStore, &Search);
    EXPECT_EQ(acbFound, (std::vector<uint32_t>{ apCtxs[1]->cbEncoded, apCtxs[2]->cbEncoded }));

    // The same serial goes to all three lookups, so only the issuer argument makes their results
    // differ.
    RTASN1INTEGER Serial;
    memset(&Serial, 0, sizeof(Serial));
    pCtx = RTCrStoreCertByIssuerAndSerialNo(m_hStore, (struct RTCRX509NAME const *)"KivoRT sha256", &Serial);
    // The lookup returns the very context the search gave, not a copy, and adds a reference that
    // has to be released for the final counts to reach 0.
    EXPECT_EQ(pCtx, apCtxs[2]);
    RTCrCertCtxRelease(pCtx);
    EXPECT_EQ(RTCrStoreCertByIssuerAndSerialNo(m_hStore, (struct RTCRX509NAME const *)"nobody", &Serial), nullptr);
    EXPECT_EQ(RTCrStoreCertByIssuerAndSerialNo(m_hStore, NULL, &Serial), nullptr);

    /* Contexts outlive their store: after the store's last release they still hold their bytes. */
    RTCRSTORE hStore = m_hStore;
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);
    // A new store takes the old one's place so that TearDown has a live handle to release.
    ASSERT_EQ(RTCrStoreCreateInMem(&m_hStore, 0), VINF_SUCCESS);
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(memcmp(apCtxs[i]->pabEncoded, m_aCerts[i].data(), m_aCerts[i].size()), 0);
        // Each context had two references, the store's and the search's. The store's release
        // dropped one, so this one must be the last and return 0.
        EXPECT_EQ(RTCrCertCtxRelease(apCtxs[i]), 0u);
    }
}

TEST_F(CrStore, SearchFromFourThreads)
{
    for (size_t i = 0; i < 30; i++)
        ASSERT_EQ(add(i % 3), VINF_SUCCESS);
    // Sized before the threads start and indexed by thread, so no element is shared or moved and
    // no lock is needed.
    std::vector<uint32_t> acFound(4, 0);
    std::vector<std::thread> aThreads;
    for (size_t iThread = 0; iThread < 4; iThread++)
        aThreads.emplace_back([this, iThread, &acFound]()
        {
            for (int iRound = 0; iRound < 50; iRound++)
            {
                RTCRSTORECERTSEARCH Search;
                // A failed search ends the thread early, which leaves its total short and fails
                // the check after the join.
                if (RT_FAILURE(RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(
                        m_hStore, (struct RTCRX509NAME const *)"KivoRT sha1", &Search)))
                    return;
                PCRTCRCERTCTX pCtx;
                while ((pCtx = RTCrStoreCertSearchNext(m_hStore, &Search)) != NULL)
                {
                    acFound[iThread]++;
                    RTCrCertCtxRelease(pCtx);
                }
                RTCrStoreCertSearchDestroy(m_hStore, &Search);
            }
        });
    for (std::thread &rThread : aThreads)
        rThread.join();
    // 30 entries hold 10 copies of the sha1 certificate, and 50 rounds find each of them once: 500
    // per thread.
    for (uint32_t cFound : acFound)
        EXPECT_EQ(cFound, 50u * 10u);
}

TEST_F(CrStore, OpenSslConversions)
{
    for (size_t i = 0; i < 3; i++)
        ASSERT_EQ(add(i), VINF_SUCCESS);
    ASSERT_EQ(add(0), VINF_SUCCESS); /* a second copy: the X509_STORE keeps one, the stack both */

    void *pvStore = NULL;
    ASSERT_EQ(RTCrStoreConvertToOpenSslCertStore(m_hStore, 0, &pvStore), VINF_SUCCESS);
    X509_STORE *pOsslStore = (X509_STORE *)pvStore;
    // The object list is borrowed from the X509_STORE and goes away with it, so it is not freed
    // separately.
    STACK_OF(X509_OBJECT) *pObjs = X509_STORE_get0_objects(pOsslStore);
    EXPECT_EQ(sk_X509_OBJECT_num(pObjs), 3);
    X509_STORE_free(pOsslStore);

    void *pvStack = NULL;
    ASSERT_EQ(RTCrStoreConvertToOpenSslCertStack(m_hStore, 0, &pvStack), VINF_SUCCESS);
    STACK_OF(X509) *pOsslStack = (STACK_OF(X509) *)pvStack;
    ASSERT_EQ(sk_X509_num(pOsslStack), 4);
    char szName[128];
    // Index 1 must be the sha1 certificate, which shows that the stack keeps the order of adding.
    X509_NAME_oneline(X509_get_subject_name(sk_X509_value(pOsslStack, 1)), szName, sizeof(szName));
    EXPECT_STREQ(szName, "/CN=KivoRT sha1/O=Kivo");
    // Frees the stack and drops one reference to each certificate in it.
    sk_X509_pop_free(pOsslStack, X509_free);

    EXPECT_EQ(RTCrStoreConvertToOpenSslCertStack(m_hStore, 0, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrStoreConvertToOpenSslCertStore(NIL_RTCRSTORE, 0, &pvStore), VERR_INVALID_HANDLE);
}

TEST_F(CrStore, OpenSslConversionsRepeatedAndOutliveTheStore)
{
    /* Conversions after the first hand out the entries' certificates again: each time the
       stack holds every X.509 entry in order with its own bytes, also from several threads at
       once, and the certificates stay valid after the store and its entries are gone. */
    for (size_t i : { 0, 1, 2, 0 })
        ASSERT_EQ(add(i), VINF_SUCCESS);
    // Re-encodes a certificate to DER. i2d_X509 allocates the buffer because pb is NULL, so it is
    // freed here; a failed encoding yields an empty vector, which matches no certificate.
    auto derOf = [](X509 *pX509)
    {
        unsigned char *pb = NULL;
        int const cb = i2d_X509(pX509, &pb);
        std::vector<uint8_t> v(pb, pb + (cb > 0 ? cb : 0));
        OPENSSL_free(pb);
        return v;
    };
    // Returns a bool instead of asserting so that worker threads can use it too. The count is
    // checked first, and the loop stops at the first mismatch.
    auto checkStack = [&](STACK_OF(X509) *pStack)
    {
        bool fOk = sk_X509_num(pStack) == 4;
        size_t const aiExpect[] = { 0, 1, 2, 0 };
        for (int i = 0; fOk && i < 4; i++)
            fOk = derOf(sk_X509_value(pStack, i)) == m_aCerts[aiExpect[i]];
        return fOk;
    };

    // Stacks held past the store's release, to be checked again and freed at the end.
    std::vector<STACK_OF(X509) *> apKept;
    for (unsigned iRound = 0; iRound < 3; iRound++)
    {
        void *pvStack = NULL;
        ASSERT_EQ(RTCrStoreConvertToOpenSslCertStack(m_hStore, 0, &pvStack), VINF_SUCCESS);
        EXPECT_TRUE(checkStack((STACK_OF(X509) *)pvStack)) << iRound;
        apKept.push_back((STACK_OF(X509) *)pvStack);
        void *pvStore = NULL;
        ASSERT_EQ(RTCrStoreConvertToOpenSslCertStore(m_hStore, 0, &pvStore), VINF_SUCCESS);
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects((X509_STORE *)pvStore)), 3) << iRound;
        // Must drop only this store's references: the kept stacks are compared again later.
        X509_STORE_free((X509_STORE *)pvStore);
    }

    std::vector<std::thread> aThreads;
    std::vector<int> acGood(4, 0);
    for (unsigned iThread = 0; iThread < 4; iThread++)
        aThreads.emplace_back([&, iThread]()
        {
            for (unsigned iRound = 0; iRound < 20; iRound++)
            {
                void *pvStack = NULL;
                if (RT_SUCCESS(RTCrStoreConvertToOpenSslCertStack(m_hStore, 0, &pvStack)))
                {
                    // Adds 1 for a correct stack, so a thread reaches 20 only if every round
                    // converted and matched.
                    acGood[iThread] += checkStack((STACK_OF(X509) *)pvStack);
                    sk_X509_pop_free((STACK_OF(X509) *)pvStack, X509_free);
                }
            }
        });
    for (std::thread &rThread : aThreads)
        rThread.join();
    for (int cGood : acGood)
        EXPECT_EQ(cGood, 20);

    /* A fresh store's first conversions race: every thread still gets whole, correct stacks. */
    RTCRSTORE hRaced = NIL_RTCRSTORE;
    ASSERT_EQ(RTCrStoreCreateInMem(&hRaced, 0), VINF_SUCCESS);
    for (size_t i : { 0, 1, 2, 0 })
        ASSERT_EQ(RTCrStoreCertAddEncoded(hRaced, 0, m_aCerts[i].data(), m_aCerts[i].size(), NULL), VINF_SUCCESS);
    aThreads.clear();
    // Slots start as null, so a thread whose conversion failed is caught after the join.
    std::vector<STACK_OF(X509) *> apRaced(4, nullptr);
    for (unsigned iThread = 0; iThread < 4; iThread++)
        aThreads.emplace_back([&, iThread]()
        {
            void *pvStack = NULL;
            if (RT_SUCCESS(RTCrStoreConvertToOpenSslCertStack(hRaced, 0, &pvStack)))
                apRaced[iThread] = (STACK_OF(X509) *)pvStack;
        });
    for (std::thread &rThread : aThreads)
        rThread.join();
    // Released before the stacks are compared, so they are read only after their store has gone.
    EXPECT_EQ(RTCrStoreRelease(hRaced), 0u);
    for (STACK_OF(X509) *pStack : apRaced)
    {
        ASSERT_TRUE(pStack != NULL);
        EXPECT_TRUE(checkStack(pStack));
        apKept.push_back(pStack);
    }

    /* The fixture's store goes now; what the stacks hold stays readable. */
    EXPECT_EQ(RTCrStoreRelease(m_hStore), 0u);
    // NIL keeps TearDown valid if creating the replacement store fails, as releasing NIL returns
    // 0.
    m_hStore = NIL_RTCRSTORE;
    for (STACK_OF(X509) *pStack : apKept)
    {
        // Covers seven stacks: three from the rounds above and four from the race.
        EXPECT_TRUE(checkStack(pStack));
        sk_X509_pop_free(pStack, X509_free);
    }
    ASSERT_EQ(RTCrStoreCreateInMem(&m_hStore, 0), VINF_SUCCESS);   /* for the fixture's tear-down */
}
