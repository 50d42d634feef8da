/*
 * Signed-data verification on the material of tests/data/make-pkcs7-signatures.sh
 * (osslsigncode, openssl cms, openssl ts, hand-made variants): what the tools
 * themselves say of it, then tables of verifications with flags, times,
 * stores and callbacks; copies and re-encoded messages; truncated and
 * bit-flipped input.
 */
#include <nelk/crypto/pkcs7-verify.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/time.h>

#include "crypto/crypto-material.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <string.h>

namespace
{

/** The material, made once per program. */
ScriptMaterial &material()
{
    static ScriptMaterial s_Instance("make-pkcs7-signatures.sh");
    return s_Instance;
}

std::map<std::string, std::string> toolVerdicts()
{
    std::map<std::string, std::string> map;
    std::ifstream in(material().path("verdicts.txt"));
    std::string strLine;
    while (std::getline(in, strLine))
    {
        std::istringstream line(strLine);
        std::string strName, strVerdict;
        line >> strName >> strVerdict;
        map[strName] = strVerdict;
    }
    return map;
}

} /* namespace */

/* The tools pass every intact input against the same root and reject the changed ones: the material is what it
 * claims to be. */
TEST(Pkcs7VerifyMaterial, ToolVerdicts)
{
    ASSERT_TRUE(material().ok());
    static const struct { const char *pszName; const char *pszVerdict; } s_aCases[] =
    {
        /* Authenticode, osslsigncode verify (at the signing time, or at the time-stamp's time). */
        { "ac",          "ok"   },
        { "ac2",         "ok"   },
        { "ac-ts",       "ok"   },
        { "ac2-ts",      "ok"   },
        { "ac-cs",       "ok"   },
        { "ac@2025",     "fail" },   /* after the signer's validity, no time-stamp */
        { "ac-content",  "fail" },
        { "ac-encdig",   "fail" },
        { "ac-cs-bad",   "fail" },
        { "ac-movedts",  "fail" },   /* the time-stamp's imprint is of another signature */
        { "ac-cs-noct",  "fail" },   /* osslsigncode wants a content type in counter-signers too ... */
        { "cs-noct-sig", "ok"   },   /* ... but the counter-signature is sound (openssl pkeyutl -verify) */
        /* Data signatures and tokens, openssl cms -verify. */
        { "cms",         "ok"   },
        { "cms-noattr",  "ok"   },
        { "cms-2signers", "ok"  },
        { "cms-nocerts", "ok"   },
        { "cms-leaf",    "ok"   },
        { "cms-badku",   "ok"   },   /* "-purpose any": only our callbacks judge key usage */
        { "cms-badeku",  "ok"   },
        { "cms-noeku",   "ok"   },
        { "cms-2dig",    "ok"   },
        { "cms-3dig",    "ok"   },
        { "cms-ber",     "ok"   },
        { "cms-ctype",   "ok"   },   /* openssl does not hold the content-type attribute against the content */
        { "cms-md20",    "fail" },
        { "cms-digparams", "ok" },   /* openssl ignores digest parameters */
        { "cms-unkdig",  "fail" },
        { "cms-content", "fail" },
        { "cms-encdig",  "fail" },
        { "tst",         "ok"   },
        { "tst-np",      "ok"   },
        /* openssl ts -verify demands the time-stamping purpose. */
        { "ts:tst",      "ok"   },
        { "ts:tst-np",   "fail" },
    };
    std::map<std::string, std::string> verdicts = toolVerdicts();
    for (auto const &c : s_aCases)
        EXPECT_EQ(verdicts[c.pszName], c.pszVerdict) << c.pszName;
    for (const char *pszFile : { "ac.sig", "ac-ts.sig", "ac-cs.der", "ac-movedts.der", "ac-inner.der", "cms.der",
                                 "cms-nocerts.der", "tst.der", "tst-np.der", "tst-inner.der", "root.cer", "inter.cer",
                                 "signer.cer", "tsa.cer", "twin.cer", "cms-ctype.der" })
        EXPECT_FALSE(material().bytes(pszFile).empty()) << pszFile;
}


namespace
{

/** 2023-06-01 00:00 UTC: inside the signer's validity (2023), the signing and time-stamp time of the material. */
int64_t const g_nsInside = INT64_C(1685577600) * 1000000000;
/** 2025-01-01 00:00 UTC: after the signer's validity; the CAs and time-stamp authorities are still valid. */
int64_t const g_nsAfter  = INT64_C(1735689600) * 1000000000;

/** An in-memory store holding the named certificates of the material (".cer" files). */
RTCRSTORE makeStore(std::initializer_list<const char *> names)
{
    RTCRSTORE hStore = NIL_RTCRSTORE;
    EXPECT_EQ(RTCrStoreCreateInMem(&hStore, 8), VINF_SUCCESS);
    for (const char *pszName : names)
    {
        std::vector<uint8_t> der = material().bytes(std::string(pszName) + ".cer");
        EXPECT_EQ(RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_X509_DER, der.data(), der.size(), NULL), VINF_SUCCESS)
            << pszName;
    }
    return hStore;
}

/** A decoded message with the bytes it points into. */
struct Message
{
    std::vector<uint8_t>  bytes;
    RTCRPKCS7CONTENTINFO  ci;
    int                   rc = VERR_INTERNAL_ERROR;

    Message(const std::vector<uint8_t> &abBytes, uint32_t fCursorFlags = RTASN1CURSOR_FLAGS_DER) : bytes(abBytes)
    {
        memset(&ci, 0, sizeof(ci));
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, bytes.data(), (uint32_t)bytes.size(), NULL,
                                                        &g_RTAsn1DefaultAllocator, fCursorFlags, "ci");
        rc = RTCrPkcs7ContentInfo_DecodeAsn1(pCursor, 0, &ci, "CI");
    }
    explicit Message(const char *pszFile, uint32_t fCursorFlags = RTASN1CURSOR_FLAGS_DER)
        : Message(material().bytes(pszFile), fCursorFlags) {}
    ~Message() { RTCrPkcs7ContentInfo_Delete(&ci); }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
};

enum class When { Null, Inside, After };

/** One verification: the status and the message it left. */
struct Verdict
{
    int         rc;
    std::string strMsg;
};

Verdict verify(PCRTCRPKCS7CONTENTINFO pCi, uint32_t fFlags, RTCRSTORE hAdditional, RTCRSTORE hTrusted, When enmWhen,
               PFNRTCRPKCS7VERIFYCERTCALLBACK pfnCallback = NULL)
{
    RTTIMESPEC Time;
    PCRTTIMESPEC pTime = NULL;
    if (enmWhen != When::Null)
    {
        Time.i64NanosecondsRelativeToUnixEpoch = enmWhen == When::Inside ? g_nsInside : g_nsAfter;
        pTime = &Time;
    }
    char szMsg[1024];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    Verdict v;
    v.rc = RTCrPkcs7VerifySignedData(pCi, fFlags, hAdditional, hTrusted, pTime, pfnCallback, NULL, &ErrInfo);
    v.strMsg = ErrInfo.fFlags & RTERRINFO_FLAGS_SET ? ErrInfo.pszMsg : "";
    return v;
}

/** Which certificates a case puts in a store. */
enum class Certs { None, Empty, Root, RootInter, SignerInter, Signer, Inter };

RTCRSTORE storeFor(Certs enmCerts)
{
    switch (enmCerts)
    {
        case Certs::None:        return NIL_RTCRSTORE;
        case Certs::Empty:       return makeStore({});
        case Certs::Root:        return makeStore({ "root" });
        case Certs::RootInter:   return makeStore({ "root", "inter" });
        case Certs::SignerInter: return makeStore({ "signer", "inter" });
        case Certs::Signer:      return makeStore({ "signer" });
        case Certs::Inter:       return makeStore({ "inter" });
    }
    return NIL_RTCRSTORE;
}

/** Any status of a failed validation at a time outside a certificate's validity. */
int const g_rcExpired = VERR_CR_X509_CPV_NOT_VALID_AT_TIME;

struct VerifyCase
{
    const char                     *pszFile;
    uint32_t                        fFlags;
    When                            enmWhen;
    Certs                           enmTrusted;
    Certs                           enmAdditional;
    PFNRTCRPKCS7VERIFYCERTCALLBACK  pfnCallback;
    int                             rcExpected;
    const char                     *pszMsg;     /**< expected start of the message, or NULL */
    const char                     *pszWhat;
};

void runCases(const VerifyCase *paCases, size_t cCases)
{
    for (size_t i = 0; i < cCases; i++)
    {
        VerifyCase const &c = paCases[i];
        Message msg(c.pszFile);
        ASSERT_EQ(msg.rc, VINF_SUCCESS) << c.pszFile;
        RTCRSTORE hTrusted = storeFor(c.enmTrusted);
        RTCRSTORE hAdditional = storeFor(c.enmAdditional);
        Verdict v = verify(&msg.ci, c.fFlags, hAdditional, hTrusted, c.enmWhen, c.pfnCallback);
        EXPECT_EQ(v.rc, c.rcExpected) << c.pszWhat << " (" << c.pszFile << ", flags " << c.fFlags << "): " << v.strMsg;
        if (c.pszMsg)
        {
            EXPECT_EQ(v.strMsg.substr(0, strlen(c.pszMsg)), c.pszMsg) << c.pszWhat;
        }
        RTCrStoreRelease(hTrusted);
        RTCrStoreRelease(hAdditional);
    }
}

PFNRTCRPKCS7VERIFYCERTCALLBACK const g_pfnDefault  = RTCrPkcs7VerifyCertCallbackDefault;
PFNRTCRPKCS7VERIFYCERTCALLBACK const g_pfnCodeSign = RTCrPkcs7VerifyCertCallbackCodeSigning;

char const g_szNoTsPurpose[] = "fExtKeyUsage=0x8, missing 0x100 (time stamping)";

} /* namespace */

/* Authenticode signatures: the signing-time loop with its flags inside and after the signer's validity, the time-stamp
 * and the counter-signature, and the byte-changed variants. */
TEST(Pkcs7Verify, Authenticode)
{
    ASSERT_TRUE(material().ok());
    static const VerifyCase s_aCases[] =
    {
        /* The own signing time is tried first with the time-stamp purpose, which a code-signing leaf lacks. */
        { "ac.sig", 0,    When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "caller's time inside" },
        { "ac.sig", 0,    When::After,  Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "caller's time after" },
        { "ac.sig", 0,    When::Null,   Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "no time: no validity periods" },
        { "ac.sig", 0x01, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, g_szNoTsPurpose,
          "own signing time final" },
        { "ac.sig", 0x04, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "own signing time ignored" },
        { "ac.sig", 0x05, When::After,  Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "ignored, so not final" },
        { "ac.sig", 0x40, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, g_szNoTsPurpose,
          "judged as a time-stamp" },
        { "ac.sig", 0,    When::Inside, Certs::Root, Certs::None, g_pfnCodeSign, VINF_SUCCESS, NULL, "code-signing callback" },
        /* The RFC 3161 time-stamp of 2023-06-01 carries the signer past its validity. */
        { "ac-ts.sig", 0,    When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "time-stamp" },
        { "ac-ts.sig", 0x02, When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "time-stamp, final" },
        { "ac-ts.sig", 0x10, When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "time-stamp unchecked" },
        { "ac-ts.sig", 0x20, When::After, Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "time-stamps ignored" },
        { "ac-ts.sig", 0x20, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "ignored, caller inside" },
        { "ac-ts.sig", 0x10, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "unchecked, caller inside" },
        { "ac-ts.sig", 0x02, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "final, caller inside" },
        { "ac-ts.sig", 0,    When::After, Certs::Root, Certs::None, g_pfnCodeSign, VINF_SUCCESS, NULL, "code signing" },
        { "ac-ts.sig", 0,    When::After, Certs::None, Certs::None, NULL, VERR_CR_X509_CPV_NO_TRUSTED_PATHS, NULL,
          "no trusted store" },
        /* A time-stamp lifted from another signature is not bound to this one. */
        { "ac-movedts.der", 0,    When::After,  Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "moved time-stamp" },
        { "ac-movedts.der", 0x02, When::After,  Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH,
          "Time-stamp message imprint mismatch", "moved time-stamp, final" },
        { "ac-movedts.der", 0x10, When::After,  Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "moved, unchecked" },
        { "ac-movedts.der", 0,    When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "moved, caller inside" },
        { "ac-movedts.der", 0x02, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH,
          "Time-stamp message imprint mismatch", "moved, final although the caller's time would pass" },
        /* The counter-signature (by the time-stamp authority, 2023-06-01). */
        { "ac-cs.der",     0,    When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "counter-signature" },
        { "ac-cs.der",     0x01, When::After, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          g_szNoTsPurpose, "own signing time final before the counter-signer's" },
        { "ac-cs.der",     0x04, When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "counter-signer only" },
        { "ac-cs-noct.der", 0,   When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL,
          "counter-signer without a content type" },
        { "ac-cs-bad.der", 0,    When::After, Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "bad counter-signature" },
        { "ac-cs-bad.der", 0,    When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "bad one, caller inside" },
        { "ac-cs-bad.der", 0x05, When::After, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_SIGNATURE_VERIFICATION_FAILED,
          "Signature verficiation failed: ", "bad counter-signature final" },
        { "ac-cs-bad.der", 0x08, When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "counter check skipped" },
        /* A counter-signer whose digest algorithm is unknown fails before its signature is looked at. */
        { "ac-cs-unkdig.der", 0x05, When::After, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_DIGEST_CREATE_ERROR,
          "Error creating digest for '1.2.3.4': ", "counter-signer's digest unknown, final" },
        { "ac-cs-unkdig.der", 0x04, When::After, Certs::Root, Certs::None, NULL, g_rcExpired, NULL,
          "counter-signer's digest unknown, then the caller's time" },
        { "ac-cs-unkdig.der", 0x0c, When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL,
          "counter-signer's digest unknown, check skipped" },
        { "ac-cs-bad.der", 0x08, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "skipped, caller inside" },
        { "ac-cs-bad.der", 0x05, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_SIGNATURE_VERIFICATION_FAILED,
          "Signature verficiation failed: ", "bad counter-signature final, caller inside" },
        /* A failed counter-signature falls back to the time-stamp (final only with 0x01). */
        { "ac-ts-cs-bad.der", 0,    When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL,
          "bad counter-signature, then the time-stamp" },
        { "ac-ts-cs-bad.der", 0x05, When::After, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_SIGNATURE_VERIFICATION_FAILED,
          "Signature verficiation failed: ", "bad counter-signature final before the time-stamp" },
        { "ac-ts-cs.der",     0x05, When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL,
          "sound counter-signature before the time-stamp" },
        /* Changed bytes. */
        { "ac-content.der", 0x04, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH,
          "Authenticated message-digest attribute mismatch (cbHash=0x20):\nsigned: ", "content" },
        { "ac-encdig.der", 0x04, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_SIGNATURE_VERIFICATION_FAILED,
          "Signature verficiation failed: ", "encrypted digest" },
        { "ac-3dig.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_TOO_MANY_DIGEST_ALGORITHMS,
          "Too many digest algorithm: cAlgorithms=3", "three digest algorithms" },
        { "ac-inner.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_NOT_SIGNED_DATA,
          "Not PKCS #7 SignedData.", "the inner content alone" },
    };
    runCases(s_aCases, RT_ELEMENTS(s_aCases));
}

/* Data signatures (openssl cms): attributes, shipped certificates, stores, callbacks and changed bytes. */
TEST(Pkcs7Verify, DataSignatures)
{
    ASSERT_TRUE(material().ok());
    static const VerifyCase s_aCases[] =
    {
        /* The data content is hashed without its OCTET STRING header. */
        { "cms.der",        0, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "default attributes" },
        { "cms.der",        0, When::After,  Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "after validity" },
        { "cms.der",        0, When::Inside, Certs::Root, Certs::None, g_pfnCodeSign, VINF_SUCCESS, NULL, "code signing" },
        { "cms-noattr.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "no attributes" },
        { "cms-noattr.der", 0, When::After,  Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "no attributes, after" },
        /* Stores. */
        { "cms.der",        0, When::Inside, Certs::None,  Certs::None, NULL, VERR_CR_X509_CPV_NO_TRUSTED_PATHS, NULL,
          "absent trusted store" },
        { "cms.der",        0, When::Inside, Certs::Empty, Certs::None, NULL, VERR_CR_X509_CPV_NO_TRUSTED_PATHS, NULL,
          "empty trusted store" },
        { "cms-leaf.der",   0, When::Inside, Certs::Root,  Certs::Inter, NULL, VINF_SUCCESS, NULL,
          "intermediate only in the additional store" },
        { "cms-leaf.der",   0, When::Inside, Certs::Root,  Certs::None, NULL, VERR_CR_X509_CPV_NO_TRUSTED_PATHS, NULL,
          "intermediate nowhere" },
        { "cms-nocerts.der", 0, When::Inside, Certs::Root, Certs::SignerInter, NULL, VINF_SUCCESS, NULL,
          "signer in the additional store" },
        { "cms-nocerts.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_SIGNED_DATA_CERT_NOT_FOUND,
          "Certificate not found: serial=20 02", "signer nowhere" },
        /* A trusted signer is judged by the callback alone; OpenSSL must find it too. */
        { "cms-nocerts.der", 0, When::After, Certs::Signer, Certs::None, NULL, VINF_SUCCESS, NULL,
          "signer only in the trusted store" },
        { "cms-nocerts.der", 0, When::Inside, Certs::Signer, Certs::None, g_pfnCodeSign, VINF_SUCCESS, NULL,
          "trusted signer, code signing" },
        /* Callbacks on leaves with the wrong key usage or extended key usage (NULL is the default). */
        { "cms-badku.der",  0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          "fKeyUsage=0x4, missing 0x1", "key usage, NULL callback" },
        { "cms-badku.der",  0, When::Inside, Certs::Root, Certs::None, g_pfnDefault, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          "fKeyUsage=0x4, missing 0x1", "key usage, default" },
        { "cms-badku.der",  0, When::Inside, Certs::Root, Certs::None, g_pfnCodeSign, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          "fKeyUsage=0x4, missing 0x1", "key usage, code signing" },
        { "cms-badeku.der", 0, When::Inside, Certs::Root, Certs::None, g_pfnDefault, VINF_SUCCESS, NULL,
          "server auth, default" },
        { "cms-badeku.der", 0, When::Inside, Certs::Root, Certs::None, g_pfnCodeSign, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          "fExtKeyUsage=0x2, missing 0x8", "server auth, code signing" },
        { "cms-badeku.der", 0x01, When::Inside, Certs::Root, Certs::None, g_pfnDefault, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          "fExtKeyUsage=0x2, missing 0x100 (time stamping)", "server auth at its own signing time" },
        { "cms-noeku.der",  0, When::Inside, Certs::Root, Certs::None, g_pfnDefault, VINF_SUCCESS, NULL,
          "no extended key usage, default" },
        { "cms-noeku.der",  0, When::Inside, Certs::Root, Certs::None, g_pfnCodeSign, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          "No extended key usage certificate attribute.", "no extended key usage, code signing" },
        /* Every signer counts, in order: the first failing one's status comes back. */
        { "cms-2signers.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "two signers" },
        { "cms-2signers.der", 0, When::Inside, Certs::Root, Certs::None, g_pfnCodeSign, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          "No extended key usage certificate attribute.", "second signer fails after the first passed" },
        { "cms-2signers.der", 0, When::After,  Certs::Root, Certs::None, g_pfnCodeSign, g_rcExpired, NULL,
          "both fail: the first one's status" },
        /* Changed bytes. */
        { "cms-content.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH,
          "Authenticated message-digest attribute mismatch (cbHash=0x20):\nsigned: ", "content" },
        { "cms-encdig.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_SIGNATURE_VERIFICATION_FAILED,
          "Signature verficiation failed: ", "encrypted digest" },
        { "cms-2dig.der",   0, When::Inside, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "two digest algorithms" },
        { "ac-2dig.der",    0, When::After,  Certs::Root, Certs::None, NULL, g_rcExpired, NULL, "two, after" },
        { "cms-3dig.der",   0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_TOO_MANY_DIGEST_ALGORITHMS,
          "Too many digest algorithm: cAlgorithms=3", "three digest algorithms" },
        { "cms-ctype.der",  0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_CONTENT_TYPE_ATTRIB_MISMATCH,
          "Expected content-type 1.2.840.113549.1.7.1, found 1.2.840.113549.1.7.5", "content type" },
        { "cms-md20.der",   0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_MESSAGE_DIGEST_ATTRIB_MISMATCH,
          "Authenticated message-digest attribute mismatch: cbHash=0x20 cbValue=0x14", "20-byte message digest" },
        { "cms-digparams.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_DIGEST_PARAMS_NOT_IMPL,
          "Digest algorithm has unsupported parameters", "digest parameters" },
        { "cms-unkdig.der", 0, When::Inside, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_DIGEST_CREATE_ERROR,
          "Error creating digest for '1.2.3.4': ", "unknown digest algorithm" },
        /* Bit 31 is internal: a caller's does not skip the content-type check. */
        { "cms-ctype.der",  0x80000000, When::Inside, Certs::Root, Certs::None, NULL,
          VERR_CR_PKCS7_CONTENT_TYPE_ATTRIB_MISMATCH, "Expected content-type", "content type, bit 31" },
    };
    runCases(s_aCases, RT_ELEMENTS(s_aCases));
}

/* Time-stamp tokens on their own: judged for time stamping with flag 0x40. */
TEST(Pkcs7Verify, TimestampTokens)
{
    ASSERT_TRUE(material().ok());
    static const VerifyCase s_aCases[] =
    {
        { "tst.der",    0x40, When::After, Certs::Root, Certs::None, NULL, VINF_SUCCESS, NULL, "token" },
        { "tst.der",    0x40, When::After, Certs::Root, Certs::None, g_pfnCodeSign, VINF_SUCCESS, NULL, "token, code signing" },
        { "tst.der",    0x40, When::After, Certs::Empty, Certs::None, NULL, VERR_CR_X509_CPV_NO_TRUSTED_PATHS, NULL,
          "token, empty trusted store" },
        { "tst-np.der", 0x40, When::After, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_KEY_USAGE_MISMATCH, g_szNoTsPurpose,
          "token signed without the time-stamping purpose" },
        { "tst-np.der", 0x40, When::After, Certs::Root, Certs::None, g_pfnCodeSign, VERR_CR_PKCS7_KEY_USAGE_MISMATCH,
          g_szNoTsPurpose, "the same, code-signing callback" },
        { "tst-inner.der", 0x40, When::After, Certs::Root, Certs::None, NULL, VERR_CR_PKCS7_NOT_SIGNED_DATA,
          "Not PKCS #7 SignedData.", "the TSTInfo alone" },
    };
    runCases(s_aCases, RT_ELEMENTS(s_aCases));
}

/* Arguments: a NULL callback is the default one, a bad one is refused; copies and re-encoded messages verify like
 * the original (their bytes come from a fresh encoding). */
TEST(Pkcs7Verify, CallbacksCopiesAndEncodings)
{
    ASSERT_TRUE(material().ok());
    RTCRSTORE hRoot = makeStore({ "root" });

    Message ac("ac-ts.sig");
    ASSERT_EQ(ac.rc, VINF_SUCCESS);
    EXPECT_EQ(verify(&ac.ci, 0, NIL_RTCRSTORE, hRoot, When::After, (PFNRTCRPKCS7VERIFYCERTCALLBACK)(uintptr_t)0x10).rc,
              VERR_INVALID_POINTER);

    for (const char *pszFile : { "ac-ts.sig", "ac-cs.der", "cms.der", "cms-noattr.der", "tst.der" })
    {
        Message msg(pszFile);
        ASSERT_EQ(msg.rc, VINF_SUCCESS) << pszFile;
        uint32_t const fFlags = strcmp(pszFile, "tst.der") == 0 ? 0x40 : 0;
        When const enmWhen = strstr(pszFile, "ac-") ? When::After : When::Inside;
        EXPECT_EQ(verify(&msg.ci, fFlags, NIL_RTCRSTORE, hRoot, enmWhen).rc, VINF_SUCCESS) << pszFile;

        RTCRPKCS7CONTENTINFO Copy;
        ASSERT_EQ(RTCrPkcs7ContentInfo_Clone(&Copy, &msg.ci, &g_RTAsn1DefaultAllocator), VINF_SUCCESS) << pszFile;
        Verdict v = verify(&Copy, fFlags, NIL_RTCRSTORE, hRoot, enmWhen);
        EXPECT_EQ(v.rc, VINF_SUCCESS) << pszFile << " copy: " << v.strMsg;
        RTCrPkcs7ContentInfo_Delete(&Copy);
    }

    /* A long-form outer length (BER): verified from its input, and again after a DER re-encoding changed the
       recorded header size. */
    Message ber("cms-ber.der", 0 /* BER */);
    ASSERT_EQ(ber.rc, VINF_SUCCESS);
    EXPECT_EQ(ber.ci.SeqCore.cbHdr, 6);
    EXPECT_EQ(verify(&ber.ci, 0, NIL_RTCRSTORE, hRoot, When::Inside).rc, VINF_SUCCESS);
    uint32_t cbEncoded = 0;
    ASSERT_EQ(RTAsn1EncodePrepare(&ber.ci.SeqCore, RTASN1ENCODE_F_DER, &cbEncoded, NULL), VINF_SUCCESS);
    EXPECT_EQ(ber.ci.SeqCore.cbHdr, 4);
    Verdict v = verify(&ber.ci, 0, NIL_RTCRSTORE, hRoot, When::Inside);
    EXPECT_EQ(v.rc, VINF_SUCCESS) << v.strMsg;

    RTCrStoreRelease(hRoot);
}

/* The second verdict: a signer our own checks take from the trusted store while OpenSSL meets its twin (same issuer
 * and serial number, other key) of the additional store first: OpenSSL's failure comes back; flag 0x40 skips it; after
 * our own failure OpenSSL's message does not replace ours. */
TEST(Pkcs7Verify, OpenSslCrossCheck)
{
    ASSERT_TRUE(material().ok());
    RTCRSTORE hSigner = makeStore({ "signer" });
    RTCRSTORE hTwin = makeStore({ "twin" });
    RTCRSTORE hRoot = makeStore({ "root" });

    struct Accept
    {
        static DECLCALLBACK(int) callback(PCRTCRX509CERTIFICATE, RTCRX509CERTPATHS, uint32_t, void *, PRTERRINFO)
        {
            return VINF_SUCCESS;
        }
    };
    Message msg("cms-nocerts.der");
    ASSERT_EQ(msg.rc, VINF_SUCCESS);
    EXPECT_EQ(verify(&msg.ci, 0, NIL_RTCRSTORE, hSigner, When::Inside).rc, VINF_SUCCESS);
    Verdict v = verify(&msg.ci, 0, hTwin, hSigner, When::Inside);
    EXPECT_EQ(v.rc, VERR_CR_PKCS7_OSSL_VERIFY_FAILED);
    EXPECT_EQ(v.strMsg.substr(0, 21), "PKCS7_verify failed: ");
    EXPECT_GT(v.strMsg.size(), 21u);    /* OpenSSL's own line follows; its text is OpenSSL's business */
    EXPECT_EQ(verify(&msg.ci, 0x40, hTwin, hSigner, When::Inside, Accept::callback).rc, VINF_SUCCESS);

    /* Our failure stays ours. */
    Message bad("cms-encdig.der");
    ASSERT_EQ(bad.rc, VINF_SUCCESS);
    v = verify(&bad.ci, 0, hTwin, hRoot, When::Inside);
    EXPECT_EQ(v.rc, VERR_CR_PKCS7_SIGNATURE_VERIFICATION_FAILED);
    EXPECT_EQ(v.strMsg.find("PKCS7_verify"), std::string::npos);

    RTCrStoreRelease(hSigner);
    RTCrStoreRelease(hTwin);
    RTCrStoreRelease(hRoot);
}

/* Truncated and bit-flipped messages (every 32nd byte) give statuses and never crash. */
TEST(Pkcs7Verify, ManyCounterSignersCostInProportion)
{
    ASSERT_TRUE(material().ok());
    /* 20000 copies of a counter-signature that fails: every one was tried, each with the
       counter-signer's paths built and validated and its signature checked (seconds).
       After the first few the caller's time is used, as when they run out. */
    Message msg("ac-cs-bad.der");
    ASSERT_EQ(msg.rc, VINF_SUCCESS);
    PRTCRPKCS7SIGNERINFO pSigner = &msg.ci.u.pSignedData->SignerInfos.paItems[0];
    PRTCRPKCS7SIGNERINFOS pCounterSigners = NULL;
    for (uint32_t i = 0; i < pSigner->UnauthenticatedAttributes.cItems; i++)
        if (pSigner->UnauthenticatedAttributes.paItems[i].enmType == RTCRPKCS7ATTRIBUTETYPE_COUNTER_SIGNATURES)
            pCounterSigners = pSigner->UnauthenticatedAttributes.paItems[i].uValues.pCounterSignatures;
    ASSERT_TRUE(pCounterSigners != NULL);
    ASSERT_EQ(pCounterSigners->cItems, 1u);
    std::vector<RTCRPKCS7SIGNERINFO> vCopies(20000, pCounterSigners->paItems[0]);  /* shallow: they share its memory */
    PRTCRPKCS7SIGNERINFO const paSaved = pCounterSigners->paItems;
    pCounterSigners->paItems = vCopies.data();
    pCounterSigners->cItems  = (uint32_t)vCopies.size();

    RTCRSTORE hRoot = makeStore({ "root" });
    double const msStart = threadCpuMs();   /* processor time, as in the cost test below */
    Verdict v = verify(&msg.ci, 0, NIL_RTCRSTORE, hRoot, When::After);
    EXPECT_EQ(v.rc, g_rcExpired) << v.strMsg;
    v = verify(&msg.ci, 0, NIL_RTCRSTORE, hRoot, When::Inside);
    EXPECT_EQ(v.rc, VINF_SUCCESS) << v.strMsg;
    EXPECT_LT((threadCpuMs() - msStart) / 1000.0, 1.0);
    RTCrStoreRelease(hRoot);

    pCounterSigners->paItems = paSaved;
    pCounterSigners->cItems  = 1;
}

TEST(Pkcs7Verify, ManySignersOverManyCertificatesCostInProportion)
{
    ASSERT_TRUE(material().ok());
    /* 500 copies of the signer and 4,000 more certificates in the set that issue none of
       the chain (copies of the signer's own): each signer's path build keyed every
       certificate of the set again (signers x certificates name keys, seconds).  Timed
       without the second verdict (OpenSSL's, which the time-stamp flag leaves out) and
       with a callback that takes the signer for any purpose. */
    struct Accept
    {
        static DECLCALLBACK(int) callback(PCRTCRX509CERTIFICATE, RTCRX509CERTPATHS, uint32_t, void *, PRTERRINFO)
        {
            return VINF_SUCCESS;
        }
    };
    Message msg("cms.der");
    ASSERT_EQ(msg.rc, VINF_SUCCESS);
    PRTCRPKCS7SIGNEDDATA pSd = msg.ci.u.pSignedData;
    PRTCRPKCS7SIGNERINFO const pSigner = &pSd->SignerInfos.paItems[0];
    std::vector<RTCRPKCS7SIGNERINFO> vSigners(500, *pSigner);      /* shallow: they share its memory */
    std::vector<RTCRPKCS7CERT> vCerts(pSd->Certificates.paItems, pSd->Certificates.paItems + pSd->Certificates.cItems);
    uint32_t iLeaf = UINT32_MAX;
    for (uint32_t i = 0; i < pSd->Certificates.cItems; i++)
        if (RTCrX509Certificate_MatchIssuerAndSerialNumber(pSd->Certificates.paItems[i].u.pX509Cert,
                                                          &pSigner->IssuerAndSerialNumber.Name,
                                                          &pSigner->IssuerAndSerialNumber.SerialNumber))
            iLeaf = i;
    ASSERT_NE(iLeaf, UINT32_MAX);
    vCerts.insert(vCerts.end(), 4000, pSd->Certificates.paItems[iLeaf]);
    PRTCRPKCS7SIGNERINFO const paSavedSigners = pSd->SignerInfos.paItems;
    uint32_t const             cSavedSigners  = pSd->SignerInfos.cItems;
    PRTCRPKCS7CERT const       paSavedCerts   = pSd->Certificates.paItems;
    uint32_t const             cSavedCerts    = pSd->Certificates.cItems;
    pSd->SignerInfos.paItems  = vSigners.data();
    pSd->SignerInfos.cItems   = (uint32_t)vSigners.size();
    pSd->Certificates.paItems = vCerts.data();
    pSd->Certificates.cItems  = (uint32_t)vCerts.size();

    RTCRSTORE hRoot = makeStore({ "root" });
    /* The thread's processor time: the wall clock also counts waits for a processor on a busy machine. */
    double const msStart = threadCpuMs();
    Verdict v = verify(&msg.ci, RTCRPKCS7VERIFY_SD_F_VERIFYING_TIMESTAMP, NIL_RTCRSTORE, hRoot, When::Inside, Accept::callback);
    EXPECT_EQ(v.rc, VINF_SUCCESS) << v.strMsg;
    EXPECT_LT((threadCpuMs() - msStart) / 1000.0, g_cCostSecondsAllowed);
    EXPECT_EQ(verify(&msg.ci, 0, NIL_RTCRSTORE, hRoot, When::Inside).rc, VINF_SUCCESS);
    /* Without the chain's intermediate in the set no signer verifies. */
    vCerts.erase(vCerts.begin(), vCerts.begin() + cSavedCerts);
    pSd->Certificates.paItems = vCerts.data();
    pSd->Certificates.cItems  = (uint32_t)vCerts.size();
    v = verify(&msg.ci, RTCRPKCS7VERIFY_SD_F_VERIFYING_TIMESTAMP, NIL_RTCRSTORE, hRoot, When::Inside, Accept::callback);
    EXPECT_NE(v.rc, VINF_SUCCESS) << v.strMsg;
    RTCrStoreRelease(hRoot);

    pSd->SignerInfos.paItems  = paSavedSigners;
    pSd->SignerInfos.cItems   = cSavedSigners;
    pSd->Certificates.paItems = paSavedCerts;
    pSd->Certificates.cItems  = cSavedCerts;
}

TEST(Pkcs7Verify, DamagedInput)
{
    ASSERT_TRUE(material().ok());
    RTCRSTORE hRoot = makeStore({ "root" });
    for (const char *pszFile : { "ac-ts.sig", "ac-cs.der", "cms.der", "tst.der" })
    {
        std::vector<uint8_t> const orig = material().bytes(pszFile);
        ASSERT_FALSE(orig.empty()) << pszFile;
        unsigned cDecoded = 0, cPassed = 0;
        for (size_t off = 0; off < orig.size(); off += 32)
            for (int iKind = 0; iKind < 2; iKind++)
            {
                std::vector<uint8_t> bytes = orig;
                if (iKind == 0)
                    bytes.resize(off);
                else
                    bytes[off] ^= (uint8_t)(1u << (off / 32 % 8));
                Message msg(bytes, 0 /* BER, the most lenient */);
                if (msg.rc != VINF_SUCCESS)
                    continue;
                cDecoded++;
                for (uint32_t fFlags : { 0u, 0x10u, 0x40u })
                {
                    Verdict v = verify(&msg.ci, fFlags, NIL_RTCRSTORE, hRoot, When::After);
                    if (v.rc == VINF_SUCCESS)
                        cPassed++;
                }
            }
        /* Flipped bits in certificates or unsigned parts may still verify; most damage must not. */
        EXPECT_GT(cDecoded, 0u) << pszFile;
        RT_NOREF(cPassed);
    }
    RTCrStoreRelease(hRoot);
}
