/*
 * Digest objects and descriptors: look-ups by identifier, alias and type,
 * every built-in digest against OpenSSL's EVP_Digest (and MD2 against its
 * RFC values), the finishing rules, states, clones and references, a
 * caller-made descriptor, the "OpenSSL EVP" fallback, and the OpenSSL glue
 * (error-text callback, certificates onto an OpenSSL stack).
 */
#include <nelk/crypto/digest.h>

#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "common/crypto/openssl-glue.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// The seed is fixed, so a given length yields the same bytes on every run, and a shorter result is
// a prefix of a longer one. The tests rely on that when they compare hashes of the same data
// computed twice. A length of 0 gives an empty vector.
std::vector<uint8_t> testData(size_t cb)
{
    std::vector<uint8_t> ab(cb);
    uint32_t uSeed = 0xfeedbeef;
    // The generator advances once per byte and wraps modulo 2^32. The byte is taken from bits 16
    // to 23 of the state because the low bits of such a generator repeat after short periods.
    for (uint8_t &b : ab)
        b = (uint8_t)((uSeed = uSeed * 1103515245 + 12345) >> 16);
    return ab;
}

// Finishes the digest into a buffer of exactly its hash size, since a larger or smaller one makes
// Final return another status than VINF_SUCCESS. It may be called again on a finished digest and
// then returns the same hash. The check is an EXPECT because the ASSERT macros of googletest need
// a function returning void.
std::vector<uint8_t> hashOf(RTCRDIGEST hDigest)
{
    uint32_t const cb = RTCrDigestGetHashSize(hDigest);
    std::vector<uint8_t> ab(cb);
    EXPECT_EQ(RTCrDigestFinal(hDigest, ab.data(), ab.size()), VINF_SUCCESS);
    return ab;
}

// The reference value: OpenSSL hashes the data in one call into a buffer large enough for any EVP
// digest, which is then cut to the length reported in cb.
std::vector<uint8_t> evpHash(const char *pszName, const std::vector<uint8_t> &abData)
{
    std::vector<uint8_t> ab(EVP_MAX_MD_SIZE);
    unsigned cb = 0;
    EXPECT_EQ(EVP_Digest(abData.data(), abData.size(), ab.data(), &cb, EVP_get_digestbyname(pszName), NULL), 1) << pszName;
    ab.resize(cb);
    return ab;
}

} /* namespace */

TEST(CrDigest, FindByIdentifierAliasAndType)
{
    // A null name means the look-up must find nothing. Several identifiers lead to one digest,
    // because signature algorithms resolve to the digest they use: 1.2.840.113549.1.1.11, SHA-256
    // with RSA, gives "sha-256" just like the plain SHA-256 identifier.
    static const struct { const char *pszObjId; const char *pszName; } s_aCases[] =
    {
        { "1.2.840.113549.2.2",     "md2" },
        { "1.2.840.113549.1.1.2",   "md2" },
        { "1.3.14.3.2.24",          "md2" },
        { "1.2.840.113549.2.5",     "md5" },
        { "1.3.14.3.2.25",          "md5" },
        { "1.3.14.3.2.26",          "sha-1" },
        { "1.3.14.3.2.29",          "sha-1" },
        { "1.2.840.113549.1.1.5",   "sha-1" },
        { "2.16.840.1.101.3.4.2.1", "sha-256" },
        { "1.2.840.113549.1.1.11",  "sha-256" },
        { "2.16.840.1.101.3.4.2.3", "sha-512" },
        { "1.2.840.113549.1.1.13",  "sha-512" },
        { "2.16.840.1.101.3.4.2.4", "sha-224" },
        { "1.2.840.113549.1.1.14",  "sha-224" },
        { "2.16.840.1.101.3.4.2.2", "sha-384" },
        { "1.2.840.113549.1.1.12",  "sha-384" },
        { "2.16.840.1.101.3.4.2.8", nullptr },      /* SHA3-256: not built in */
        { "1.2.840.113549.2.4",     nullptr },      /* MD4 */
        { "1.2.840.113549.2.55",    nullptr },
        { "",                       nullptr },
    };
    for (const auto &Case : s_aCases)
    {
        // Without an opaque pointer the look-up stays with the built-in descriptors. The SHA3-256
        // identifier expected to fail here is found in the OpenSslFallback test, which passes one.
        PCRTCRDIGESTDESC pDesc = RTCrDigestFindByObjIdString(Case.pszObjId, NULL);
        if (Case.pszName)
        {
            // An ASSERT, so that a missing descriptor ends the test before its name is read
            // through a null pointer.
            ASSERT_NE(pDesc, nullptr) << Case.pszObjId;
            EXPECT_STREQ(pDesc->pszName, Case.pszName) << Case.pszObjId;
        }
        else
            EXPECT_EQ(pDesc, nullptr) << Case.pszObjId;
    }

    // The types are plain ints so that values such as -1 can be tried as well; they are cast to
    // the enum only at the call.
    static const struct { int enmType; const char *pszName; } s_aTypes[] =
    {
        { 0, nullptr }, { 1, nullptr }, { 2, nullptr }, { 3, nullptr }, { 4, "md2" }, { 5, nullptr },
        { 6, "md5" }, { 7, "sha-1" }, { 8, "sha-224" }, { 9, "sha-256" }, { 10, "sha-384" }, { 11, "sha-512" },
        { 12, nullptr }, { 13, nullptr }, { 14, nullptr }, { 15, nullptr }, { -1, nullptr },
    };
    for (const auto &Case : s_aTypes)
    {
        PCRTCRDIGESTDESC pDesc = RTCrDigestFindByType((RTDIGESTTYPE)Case.enmType);
        if (Case.pszName)
        {
            ASSERT_NE(pDesc, nullptr) << Case.enmType;
            EXPECT_STREQ(pDesc->pszName, Case.pszName);
            EXPECT_EQ((int)pDesc->enmType, Case.enmType);
        }
        else
            EXPECT_EQ(pDesc, nullptr) << Case.enmType;
        // Starting from NIL lets the release below run for types whose creation fails too, since
        // releasing NIL does nothing.
        RTCRDIGEST hDigest = NIL_RTCRDIGEST;
        EXPECT_EQ(RTCrDigestCreateByType(&hDigest, (RTDIGESTTYPE)Case.enmType), Case.pszName ? VINF_SUCCESS : VERR_NOT_FOUND);
        RTCrDigestRelease(hDigest);
    }

    // This mapping knows more than the descriptor look-up: type 5 has an identifier here although
    // the table above expects no descriptor for it.
    static const struct { int enmType; const char *pszObjId; } s_aOids[] =
    {
        { 4, "1.2.840.113549.2.2" }, { 5, "1.2.840.113549.2.4" }, { 6, "1.2.840.113549.2.5" }, { 7, "1.3.14.3.2.26" },
        { 8, "2.16.840.1.101.3.4.2.4" }, { 9, "2.16.840.1.101.3.4.2.1" }, { 10, "2.16.840.1.101.3.4.2.2" },
        { 11, "2.16.840.1.101.3.4.2.3" }, { 0, nullptr }, { 1, nullptr }, { 2, nullptr }, { 12, nullptr }, { 14, nullptr },
    };
    for (const auto &Case : s_aOids)
    {
        const char *psz = RTCrDigestTypeToAlgorithmOid((RTDIGESTTYPE)Case.enmType);
        if (Case.pszObjId)
            EXPECT_STREQ(psz, Case.pszObjId);
        else
            EXPECT_EQ(psz, nullptr) << Case.enmType;
    }
}

// Takes each digest through a whole life at every data length: create, update, finish, compare,
// release. A new object per round keeps one case from affecting the next.
TEST(CrDigest, BuiltInsAgainstOpenSsl)
{
    static const struct { RTDIGESTTYPE enmType; const char *pszEvp; uint32_t cbHash; } s_aCases[] =
    {
        { RTDIGESTTYPE_MD5, "MD5", 16 }, { RTDIGESTTYPE_SHA1, "SHA1", 20 }, { RTDIGESTTYPE_SHA224, "SHA224", 28 },
        { RTDIGESTTYPE_SHA256, "SHA256", 32 }, { RTDIGESTTYPE_SHA384, "SHA384", 48 }, { RTDIGESTTYPE_SHA512, "SHA512", 64 },
    };
    // 63 and 64 lie just below and on the 64-byte block size of MD5, SHA-1, SHA-224 and SHA-256,
    // where padding takes different paths. The large sizes span many blocks of every digest
    // listed.
    for (size_t cbData : { (size_t)0, (size_t)1, (size_t)63, (size_t)64, (size_t)1000, (size_t)100000 })
    {
        std::vector<uint8_t> const abData = testData(cbData);
        for (const auto &Case : s_aCases)
        {
            SCOPED_TRACE(Case.pszEvp);
            RTCRDIGEST hDigest;
            ASSERT_EQ(RTCrDigestCreateByType(&hDigest, Case.enmType), VINF_SUCCESS);
            EXPECT_EQ(RTCrDigestGetHashSize(hDigest), Case.cbHash);
            EXPECT_EQ(RTCrDigestGetType(hDigest), Case.enmType);
            EXPECT_STREQ(RTCrDigestGetAlgorithmOid(hDigest), RTCrDigestTypeToAlgorithmOid(Case.enmType));
            /* Fed in two pieces. */
            ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data(), cbData / 3), VINF_SUCCESS);
            // The second piece takes whatever the division left over: 1000 bytes are fed as 333
            // and 667. One byte is fed as 0 and 1, and no data as two empty updates, so an update
            // of length zero has to succeed.
            ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data() + cbData / 3, cbData - cbData / 3), VINF_SUCCESS);
            EXPECT_EQ(RTCrDigestGetConsumedSize(hDigest), cbData);
            std::vector<uint8_t> const abExpect = evpHash(Case.pszEvp, abData);
            // hashOf finishes the digest, and the checks after it look at the finished object, so
            // they must stay below this line.
            EXPECT_EQ(hashOf(hDigest), abExpect);
            EXPECT_TRUE(RTCrDigestIsFinalized(hDigest));
            EXPECT_TRUE(RTCrDigestMatch(hDigest, abExpect.data(), abExpect.size()));
            EXPECT_EQ(memcmp(RTCrDigestGetHash(hDigest), abExpect.data(), abExpect.size()), 0);
            // Release returns the number of references left; 0 shows that nothing else kept the
            // object alive.
            EXPECT_EQ(RTCrDigestRelease(hDigest), 0u);
        }
    }

    /* MD2 has no OpenSSL digest: the RFC 1319 values. */
    static const struct { const char *pszText; const char *pszHex; } s_aMd2[] =
    {
        { "",    "8350e5a3e24c153df2275c9f80692773" },
        { "abc", "da853b0d3f88d99b30283a69e6ded6bb" },
    };
    for (const auto &Case : s_aMd2)
    {
        RTCRDIGEST hDigest;
        // Created by identifier string rather than by type, which covers the other way of making a
        // digest.
        ASSERT_EQ(RTCrDigestCreateByObjIdString(&hDigest, "1.2.840.113549.2.2"), VINF_SUCCESS);
        ASSERT_EQ(RTCrDigestUpdate(hDigest, Case.pszText, strlen(Case.pszText)), VINF_SUCCESS);
        std::vector<uint8_t> const abHash = hashOf(hDigest);
        char szHex[64] = "";
        // Each step writes two hex digits and a terminator that the next step overwrites. The 16
        // bytes of an MD2 hash need 33 characters, which fit into szHex.
        for (size_t i = 0; i < abHash.size(); i++)
            snprintf(&szHex[i * 2], 3, "%02x", abHash[i]);
        EXPECT_STREQ(szHex, Case.pszHex);
        RTCrDigestRelease(hDigest);
    }
}

// One SHA-256 object is led through its states, and each block starts from the state the previous
// one left. Moving a block changes what the later ones test.
TEST(CrDigest, FinishingRulesAndStates)
{
    std::vector<uint8_t> const abData = testData(100);
    std::vector<uint8_t> const abExpect = evpHash("SHA256", abData);
    RTCRDIGEST hDigest;
    ASSERT_EQ(RTCrDigestCreateByType(&hDigest, RTDIGESTTYPE_SHA256), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data(), abData.size()), VINF_SUCCESS);

    uint8_t abBig[64];
    // The filler differs from zero, so the loop below can tell that Final itself cleared bytes 32
    // to 63.
    memset(abBig, 0xcc, sizeof(abBig));
    // Too large a buffer still counts as success, with an informational status: the hash comes
    // first and the rest is zeroed.
    EXPECT_EQ(RTCrDigestFinal(hDigest, abBig, sizeof(abBig)), VINF_BUFFER_UNDERFLOW);
    EXPECT_EQ(memcmp(abBig, abExpect.data(), 32), 0);
    for (size_t i = 32; i < 64; i++)
        EXPECT_EQ(abBig[i], 0) << i;
    uint8_t abSmall[16];
    // Too small a buffer is an error, yet the part of the hash that fits, here 16 of 32 bytes, is
    // written all the same.
    EXPECT_EQ(RTCrDigestFinal(hDigest, abSmall, sizeof(abSmall)), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(memcmp(abSmall, abExpect.data(), 16), 0);
    // A null buffer is accepted only together with size 0, which finishes the digest without
    // copying the hash out. The next two calls give a size with a null and with a very low
    // address, and both are refused.
    EXPECT_EQ(RTCrDigestFinal(hDigest, NULL, 0), VINF_SUCCESS);
    EXPECT_EQ(RTCrDigestFinal(hDigest, NULL, 32), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrDigestFinal(hDigest, (void *)(uintptr_t)16, 32), VERR_INVALID_POINTER);

    /* Final is final: no more data, the same hash again. */
    EXPECT_EQ(RTCrDigestUpdate(hDigest, "x", 1), VERR_INVALID_STATE);
    // The refused update must not have disturbed the stored hash.
    EXPECT_EQ(hashOf(hDigest), abExpect);
    // A match needs the exact length. 31 bytes are a correct prefix and still fail; abExpect holds
    // only 32 bytes, so a length of 64 has to be turned down before anything is compared.
    EXPECT_FALSE(RTCrDigestMatch(hDigest, abExpect.data(), 31));
    EXPECT_FALSE(RTCrDigestMatch(hDigest, abExpect.data(), 64));
    EXPECT_FALSE(RTCrDigestMatch(hDigest, NULL, 32));

    /* Reset starts over with the consumed count. */
    EXPECT_EQ(RTCrDigestReset(hDigest), VINF_SUCCESS);
    EXPECT_FALSE(RTCrDigestIsFinalized(hDigest));
    EXPECT_EQ(RTCrDigestGetConsumedSize(hDigest), 0u);
    // Stopping at 40 bytes leaves a partly filled 64-byte block, so the clone made next has to
    // carry over buffered input as well as the running hash.
    ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data(), 40), VINF_SUCCESS);
    EXPECT_EQ(RTCrDigestGetConsumedSize(hDigest), 40u);

    /* A clone starts counting at 0 and goes on alike. */
    RTCRDIGEST hClone;
    ASSERT_EQ(RTCrDigestClone(&hClone, hDigest), VINF_SUCCESS);
    EXPECT_EQ(RTCrDigestGetConsumedSize(hClone), 0u);
    // Each object gets the last 60 bytes separately. Both can reach the hash of all 100 bytes only
    // if the clone took over the first 40 and the two share no state.
    ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data() + 40, 60), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestUpdate(hClone, abData.data() + 40, 60), VINF_SUCCESS);
    EXPECT_EQ(hashOf(hClone), abExpect);
    EXPECT_EQ(hashOf(hDigest), abExpect);

    /* References. */
    EXPECT_EQ(RTCrDigestRetain(hClone), 2u);
    // Retain and Release both return the new count, so the clone goes from 2 to 1 and is gone at
    // 0.
    EXPECT_EQ(RTCrDigestRelease(hClone), 1u);
    EXPECT_EQ(RTCrDigestRelease(hClone), 0u);
    EXPECT_EQ(RTCrDigestRelease(hDigest), 0u);
    // NIL is a valid argument and gives 0, unlike the bad handle below, which gives UINT32_MAX.
    EXPECT_EQ(RTCrDigestRelease(NIL_RTCRDIGEST), 0u);

    /* Handles that are not live digests. */
    uint8_t abNotADigest[128];
    // Readable memory without a live digest in it, so the handle has to be recognised as bad by
    // its contents. Zeroing keeps leftover stack bytes from deciding the outcome.
    memset(abNotADigest, 0, sizeof(abNotADigest));
    RTCRDIGEST hBad = (RTCRDIGEST)abNotADigest;
    EXPECT_EQ(RTCrDigestRelease(hBad), UINT32_MAX);
    EXPECT_EQ(RTCrDigestRetain(hBad), UINT32_MAX);
    EXPECT_EQ(RTCrDigestUpdate(hBad, "x", 1), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTCrDigestFinal(hBad, NULL, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTCrDigestReset(hBad), VERR_INVALID_HANDLE);
    // The getters return no status, so a bad handle shows as their neutral value: 0,
    // RTDIGESTTYPE_INVALID, null or false.
    EXPECT_EQ(RTCrDigestGetHashSize(hBad), 0u);
    EXPECT_EQ(RTCrDigestGetConsumedSize(hBad), 0u);
    EXPECT_EQ(RTCrDigestGetType(hBad), RTDIGESTTYPE_INVALID);
    EXPECT_EQ(RTCrDigestGetHash(hBad), nullptr);
    EXPECT_EQ(RTCrDigestGetAlgorithmOid(hBad), nullptr);
    EXPECT_FALSE(RTCrDigestIsFinalized(hBad));
    EXPECT_FALSE(RTCrDigestMatch(hBad, abExpect.data(), 32));
    RTCRDIGEST hOut;
    EXPECT_EQ(RTCrDigestClone(&hOut, hBad), VERR_INVALID_HANDLE);
    // Both arguments are wrong here; the status shows that the output pointer is checked before
    // the handle.
    EXPECT_EQ(RTCrDigestClone(NULL, hBad), VERR_INVALID_POINTER);

    /* Creation checks. */
    EXPECT_EQ(RTCrDigestCreate(NULL, &g_rtCrDigestSha1Desc, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrDigestCreate(&hOut, NULL, NULL), VERR_INVALID_POINTER);
    // The SHA-1 descriptor has no use for an opaque pointer, and one that is passed is refused
    // rather than ignored.
    EXPECT_EQ(RTCrDigestCreate(&hOut, &g_rtCrDigestSha1Desc, (void *)&hOut), VERR_INVALID_PARAMETER);
}

namespace
{
/* A caller-made descriptor: a byte sum, with an Init that can be told to fail. */
struct SUMSTATE { uint32_t uSum; uint32_t uInits; };
// Read by sumInit on re-initialisation only, so creating a digest works whatever its value. A test
// that sets it must clear it again before a reset can succeed.
bool g_fFailReInit = false;
// Adds every byte to the running sum, so the result does not depend on how the data is split: the
// bytes 1 and 2 give 3.
DECLCALLBACK(void) sumUpdate(void *pvState, const void *pvData, size_t cbData)
{
    for (size_t i = 0; i < cbData; i++)
        ((SUMSTATE *)pvState)->uSum += ((const uint8_t *)pvData)[i];
}
// Writes the sum in host byte order. The four bytes match the hash size in the descriptors, and
// the test reads them back into a uint32_t, so the order does not matter.
DECLCALLBACK(void) sumFinal(void *pvState, uint8_t *pbHash)
{
    memcpy(pbHash, &((SUMSTATE *)pvState)->uSum, 4);
}
// A refused re-initialisation returns before the state is touched, so the old sum is still there.
// Keeping it from being used is up to the digest object, which the test below checks.
DECLCALLBACK(int) sumInit(void *pvState, void *pvOpaque, bool fReInit)
{
    (void)pvOpaque;
    SUMSTATE *pState = (SUMSTATE *)pvState;
    if (fReInit && g_fFailReInit)
        return VERR_ACCESS_DENIED;
    pState->uSum = 0;
    pState->uInits++;
    return VINF_SUCCESS;
}
// Gives a state size but no allocator, so the digest object has to provide the memory for
// SUMSTATE.
const RTCRDIGESTDESC g_SumDesc     = { "sum", NULL, NULL, RTDIGESTTYPE_UNKNOWN, 4, sizeof(SUMSTATE), 0, NULL, NULL,
                                       sumUpdate, sumFinal, sumInit, NULL, NULL, NULL, NULL };
const RTCRDIGESTDESC g_SumNoInit   = { "sum", NULL, NULL, RTDIGESTTYPE_UNKNOWN, 4, sizeof(SUMSTATE), 0, NULL, NULL,
                                       sumUpdate, sumFinal, NULL, NULL, NULL, NULL, NULL };
// Neither a state size nor an allocator: the callbacks would have nowhere to keep the sum, so
// creation must refuse it.
const RTCRDIGESTDESC g_NoState     = { "bad", NULL, NULL, RTDIGESTTYPE_UNKNOWN, 4, 0, 0, NULL, NULL,
                                       sumUpdate, sumFinal, NULL, NULL, NULL, NULL, NULL };
DECLCALLBACK(void *) sumNew(void) { return calloc(1, sizeof(SUMSTATE)); }
// An allocator without the matching function to free its state, which creation must refuse as
// well.
const RTCRDIGESTDESC g_NewNoFree   = { "bad", NULL, NULL, RTDIGESTTYPE_UNKNOWN, 4, 0, 0, sumNew, NULL,
                                       sumUpdate, sumFinal, sumInit, NULL, NULL, NULL, NULL };
} /* namespace */

TEST(CrDigest, CallerMadeDescriptor)
{
    RTCRDIGEST hDigest;
    EXPECT_EQ(RTCrDigestCreate(&hDigest, &g_NoState, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCrDigestCreate(&hDigest, &g_NewNoFree, NULL), VERR_INVALID_PARAMETER);

    /* Without Init a reset zeroes the state. */
    ASSERT_EQ(RTCrDigestCreate(&hDigest, &g_SumNoInit, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestUpdate(hDigest, "\x01\x02", 2), VINF_SUCCESS);
    uint32_t uSum = 0;
    ASSERT_EQ(RTCrDigestFinal(hDigest, &uSum, 4), VINF_SUCCESS);
    EXPECT_EQ(uSum, 3u);
    EXPECT_EQ(RTCrDigestReset(hDigest), VINF_SUCCESS);
    // Only the 5 may count after the reset. If the earlier sum of 3 had survived, the result would
    // be 8.
    ASSERT_EQ(RTCrDigestUpdate(hDigest, "\x05", 1), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestFinal(hDigest, &uSum, 4), VINF_SUCCESS);
    EXPECT_EQ(uSum, 5u);
    RTCrDigestRelease(hDigest);

    /* A failing re-initialisation leaves the object failed until a reset works. */
    ASSERT_EQ(RTCrDigestCreate(&hDigest, &g_SumDesc, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestUpdate(hDigest, "\x01", 1), VINF_SUCCESS);
    // Set only after the digest has been created and fed, so that the reset is the first call to
    // fail.
    g_fFailReInit = true;
    EXPECT_EQ(RTCrDigestReset(hDigest), VERR_ACCESS_DENIED);
    // The handle is still valid; it is the state that is refused, hence VERR_INVALID_STATE and not
    // VERR_INVALID_HANDLE.
    EXPECT_EQ(RTCrDigestUpdate(hDigest, "\x01", 1), VERR_INVALID_STATE);
    EXPECT_EQ(RTCrDigestFinal(hDigest, &uSum, 4), VERR_INVALID_STATE);
    EXPECT_EQ(RTCrDigestGetHash(hDigest), nullptr);
    g_fFailReInit = false;
    EXPECT_EQ(RTCrDigestReset(hDigest), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestUpdate(hDigest, "\x07", 1), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestFinal(hDigest, &uSum, 4), VINF_SUCCESS);
    // The 1 fed before the failed reset is gone and the one refused after it was never added, so
    // just the 7 remains.
    EXPECT_EQ(uSum, 7u);
    RTCrDigestRelease(hDigest);
}

TEST(CrDigest, OpenSslFallback)
{
    /* SHA3-256 exists only through OpenSSL: found with an opaque pointer only. */
    void *pvOpaque = (void *)1;
    EXPECT_EQ(RTCrDigestFindByObjIdString("2.16.840.1.101.3.4.2.8", NULL), nullptr);
    // The same descriptor serves any digest taken from OpenSSL, and the opaque pointer says which
    // one is meant. A caller of RTCrDigestCreate must therefore pass on both results together.
    EXPECT_EQ(RTCrDigestFindByObjIdString("2.16.840.1.101.3.4.2.8", &pvOpaque), &g_rtCrDigestOpenSslDesc);
    EXPECT_NE(pvOpaque, nullptr);
    // pvOpaque still holds the value of the successful look-up, so the null check after this
    // proves that a miss clears it.
    EXPECT_EQ(RTCrDigestFindByObjIdString("1.2.3.4.5", &pvOpaque), nullptr);
    EXPECT_EQ(pvOpaque, nullptr);

    std::vector<uint8_t> const abData = testData(5000);
    std::vector<uint8_t> const abExpect = evpHash("SHA3-256", abData);
    RTCRDIGEST hDigest;
    ASSERT_EQ(RTCrDigestCreateByObjIdString(&hDigest, "2.16.840.1.101.3.4.2.8"), VINF_SUCCESS);
    // The shared descriptor cannot name one particular type, so the object reports an unknown type
    // but its real hash size.
    EXPECT_EQ(RTCrDigestGetType(hDigest), RTDIGESTTYPE_UNKNOWN);
    EXPECT_EQ(RTCrDigestGetHashSize(hDigest), 32u);
    // 1000 bytes are seven full 136-byte blocks of SHA3-256 and 48 bytes more, so the clone is
    // taken in the middle of a block.
    ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data(), 1000), VINF_SUCCESS);
    RTCRDIGEST hClone;
    ASSERT_EQ(RTCrDigestClone(&hClone, hDigest), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data() + 1000, 4000), VINF_SUCCESS);
    ASSERT_EQ(RTCrDigestUpdate(hClone, abData.data() + 1000, 4000), VINF_SUCCESS);
    EXPECT_EQ(hashOf(hDigest), abExpect);
    EXPECT_EQ(RTCrDigestGetHashSize(hDigest), 32u);   /* after Final too */
    EXPECT_EQ(hashOf(hClone), abExpect);
    /* The object's own size decides a match, not the descriptor's 64. */
    EXPECT_TRUE(RTCrDigestMatch(hDigest, abExpect.data(), 32));
    EXPECT_FALSE(RTCrDigestMatch(hDigest, abExpect.data(), 64));

    /* A reset re-initialises with the same OpenSSL digest. */
    EXPECT_EQ(RTCrDigestReset(hDigest), VINF_SUCCESS);
    // This time the 5000 bytes go in at once and must give the same hash as the two pieces before.
    ASSERT_EQ(RTCrDigestUpdate(hDigest, abData.data(), abData.size()), VINF_SUCCESS);
    EXPECT_EQ(hashOf(hDigest), abExpect);
    RTCrDigestRelease(hClone);
    RTCrDigestRelease(hDigest);

    /* The EVP descriptor without a digest. */
    EXPECT_EQ(RTCrDigestCreate(&hDigest, &g_rtCrDigestOpenSslDesc, NULL), VERR_INVALID_PARAMETER);

    /* OpenSSL's default provider has no MD4: initialising fails (if the name is known at all). */
    PCRTCRDIGESTDESC pDesc = RTCrDigestFindByObjIdString("1.2.840.113549.2.4", &pvOpaque);
    // Either outcome of the look-up is accepted; only a descriptor that was found has to fail at
    // creation.
    if (pDesc)
    {
        EXPECT_EQ(RTCrDigestCreate(&hDigest, pDesc, pvOpaque), VERR_CR_DIGEST_OSSL_DIGEST_INIT_ERROR);
    }
}

// The callback has the form OpenSSL's ERR_print_errors_cb expects. That function stops at a return
// value of zero or less, so the constant -1 means only the first queued error is taken.
TEST(CrDigest, ErrInfoCallback)
{
    // Small on purpose: 15 characters and the terminator fill it, so the cases below reach the
    // cut.
    char szMsg[16];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(rtCrOpenSslErrInfoCallback("first error", 11, &ErrInfo), -1);
    EXPECT_STREQ(szMsg, "first error");

    /* A message already set: appended, cut to the room left. */
    RTErrInfoSet(&ErrInfo, VERR_INVALID_PARAMETER, "set: ");
    // "set: " takes 5 of the 16 bytes. With one kept for the terminator, 10 of the 12 new
    // characters fit, which ends the text at "openssl sa".
    EXPECT_EQ(rtCrOpenSslErrInfoCallback("openssl says", 12, &ErrInfo), -1);
    EXPECT_STREQ(szMsg, "set: openssl sa");

    /* No room left beyond one byte: nothing copied. */
    RTErrInfoSet(&ErrInfo, VERR_INVALID_PARAMETER, "fifteen chars..");
    EXPECT_EQ(rtCrOpenSslErrInfoCallback("more", 4, &ErrInfo), -1);
    EXPECT_STREQ(szMsg, "fifteen chars..");

    /* The length limits the copy. */
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    // Only 3 of the 6 characters are announced, so the callback must go by the length and
    // terminate the text itself.
    EXPECT_EQ(rtCrOpenSslErrInfoCallback("abcdef", 3, &ErrInfo), -1);
    EXPECT_STREQ(szMsg, "abc");
    // Without an error info there is nowhere to put the text, and the call still returns -1.
    EXPECT_EQ(rtCrOpenSslErrInfoCallback("x", 1, NULL), -1);
}

TEST(CrDigest, CertificateOntoOpenSslStack)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char szDir[] = "/tmp/kivort-digest-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string const strDir = szDir;
    // Needs the openssl command-line tool. With -nodes the key is not encrypted, so no passphrase
    // is asked for.
    std::string const strCmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=digest-stack-test"
                               " -keyout '" + strDir + "/key.pem' -outform DER -out '" + strDir + "/cert.der' 2>/dev/null";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    std::ifstream File(strDir + "/cert.der", std::ios::binary);
    std::vector<uint8_t> abDer((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    // The certificate is in memory by now, so the directory is no longer needed by the rest of the
    // test.
    system(("rm -rf '" + strDir + "'").c_str());
    ASSERT_GT(abDer.size(), 100u);

    /* A core decoded in place points into the input with its header. */
    RTASN1CURSORPRIMARY PrimaryCursor;
    // The cursor reads abDer directly, so the vector must stay alive and unchanged as long as Core
    // is used.
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&PrimaryCursor, abDer.data(), (uint32_t)abDer.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, 0, "cert");
    RTASN1CORE Core;
    ASSERT_EQ(RTAsn1CursorGetCore(pCursor, 0, &Core, "cert"), VINF_SUCCESS);

    STACK_OF(X509) *pStack = sk_X509_new_null();
    ASSERT_NE(pStack, nullptr);
    ASSERT_EQ(rtCrOpenSslAddX509CertToStack(pStack, &Core), VINF_SUCCESS);

    /* A copy has no input bytes: it is encoded first (it used to be read next to address 0). */
    RTASN1CORE Copy;
    ASSERT_EQ(RTAsn1Core_CloneContent(&Copy, &Core, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    ASSERT_EQ(rtCrOpenSslAddX509CertToStack(pStack, &Copy), VINF_SUCCESS);
    // The same certificate was added twice and gives two entries; duplicates are not merged.
    ASSERT_EQ(sk_X509_num(pStack), 2);
    for (int i = 0; i < 2; i++)
    {
        char szName[128];
        X509_NAME_oneline(X509_get_subject_name(sk_X509_value(pStack, i)), szName, sizeof(szName));
        EXPECT_STREQ(szName, "/CN=digest-stack-test") << i;
        // Starting from null makes i2d_X509 allocate the buffer, which is why it is freed with
        // OPENSSL_free. Getting the original bytes back for both entries shows that the in-place
        // core and the copy each delivered the whole certificate.
        unsigned char *pbReEnc = NULL;
        int const cbReEnc = i2d_X509(sk_X509_value(pStack, i), &pbReEnc);
        // A negative error result turns into a huge size_t here, so it fails this check before
        // memcmp runs.
        ASSERT_EQ((size_t)cbReEnc, abDer.size());
        EXPECT_EQ(memcmp(pbReEnc, abDer.data(), abDer.size()), 0);
        OPENSSL_free(pbReEnc);
    }
    // Only the clone owns its content. Core merely points into abDer and needs no release.
    RTAsn1ContentFree(&Copy);

    /* Garbage is refused. */
    static const uint8_t s_abJunk[] = { 0x30, 0x03, 0x02, 0x01, 0x00 };
    pCursor = RTAsn1CursorInitPrimary(&PrimaryCursor, s_abJunk, sizeof(s_abJunk), NULL, &g_RTAsn1DefaultAllocator, 0, "junk");
    // The cursor accepts these bytes as a core, so the refusal below comes from decoding them as a
    // certificate.
    ASSERT_EQ(RTAsn1CursorGetCore(pCursor, 0, &Core, "junk"), VINF_SUCCESS);
    EXPECT_EQ(rtCrOpenSslAddX509CertToStack(pStack, &Core), VERR_CR_X509_OSSL_D2I_FAILED);
    // The failed call must not leave a half-added entry behind.
    EXPECT_EQ(sk_X509_num(pStack), 2);
    // Frees the certificates along with the stack; sk_X509_free would release the stack alone.
    sk_X509_pop_free(pStack, X509_free);
}
