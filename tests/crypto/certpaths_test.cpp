/*
 * Certificate path building over certificates made by openssl: a root in a
 * trusted in-memory store, intermediates from the untrusted array and an
 * untrusted store, dead ends, self-signed targets, duplicates among the
 * sources, cross-signed loops, the depth limit, the node bound, the order
 * rules of the setters and queries, context references and the dump text;
 * validation of the openssl-made chains against openssl's own verdicts,
 * trust-anchor records as anchors, untrusted-only objects and refusals.
 */
#include <nelk/crypto/x509-certpaths.h>
#include <nelk/crypto/store.h>
#include <nelk/crypto/taf.h>
#include <nelk/crypto/pkcs7.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/string.h>

#include "common/crypto/x509-certpaths-internal.h"   /* the initial policy set has no setter */
#include "asn1/asn1-test-util.h"
#include "crypto/crypto-material.h"
#include "crypto/x509-der.h"
#include "test-toolchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

/** The chains of tests/data/make-certpath-chains.sh, made once per program. */
ScriptMaterial &chainFiles()
{
    // Runs the script on the first call and hands the same object to each later one. The helpers
    // below read files by name without asking whether the script worked, so a test asserts ok()
    // before it uses them.
    static ScriptMaterial s_Instance("make-certpath-chains.sh");
    return s_Instance;
}

/** A certificate read from a file of the material, deleted with the object. */
struct Cert
{
    // Holds whatever the read in the constructor left behind; its contents mean something only
    // when rc is VINF_SUCCESS.
    RTCRX509CERTIFICATE Rec;
    // Status of the read. A constructor has no return value, so the caller must look at this
    // before using Rec; cert() does so on each call.
    int                 rc;
    explicit Cert(const std::string &strPath)
    {
        // The destructor runs the delete whatever the read returned. Clearing first means a read
        // that gives up early leaves zeros for it instead of indeterminate bytes.
        memset(&Rec, 0, sizeof(Rec));
        rc = RTCrX509Certificate_ReadFromFile(&Rec, strPath.c_str(), 0, &g_RTAsn1DefaultAllocator, nullptr);
    }
    ~Cert() { RTCrX509Certificate_Delete(&Rec); }
    // A copy would share the memory behind Rec, and both destructors would delete it. Code that
    // wants a copy takes one of Rec itself and never deletes it, as the tests below do.
    Cert(const Cert &) = delete;
    Cert &operator=(const Cert &) = delete;
};

/** Certificates of the material by name, each read once. */
RTCRX509CERTIFICATE const &cert(const char *pszName)
{
    // Keeps each record at one address until the program ends, so a reference handed out earlier
    // survives later insertions. The tests count on this: they compare the node pointers of a path
    // with &cert("int"), calling cert() again each time. A failed read is kept too and is reported
    // again on each use.
    static std::map<std::string, std::unique_ptr<Cert>> s_Certs;
    auto &p = s_Certs[pszName];
    if (!p)
        p.reset(new Cert(chainFiles().path(std::string(pszName) + ".der")));
    // An ASSERT macro needs a function returning void, so this can only note the failure; the
    // caller still gets the record and goes on with it.
    EXPECT_EQ(p->rc, VINF_SUCCESS) << pszName;
    return p->Rec;
}

/** An in-memory store holding the DER files named. */
RTCRSTORE makeStore(std::initializer_list<const char *> names)
{
    // Stays NIL if creation fails, since EXPECT does not leave the function. The caller owns the
    // one reference returned and gives it back with releaseStore().
    RTCRSTORE hStore = NIL_RTCRSTORE;
    EXPECT_EQ(RTCrStoreCreateInMem(&hStore, 4), VINF_SUCCESS);
    for (const char *pszName : names)
    {
        // This buffer goes at the end of each round while the store lives on, so the store has to
        // keep for itself whatever it needs of the bytes.
        std::vector<uint8_t> der = chainFiles().bytes(std::string(pszName) + ".der");
        EXPECT_EQ(RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_X509_DER, der.data(), der.size(), nullptr),
                  VINF_SUCCESS) << pszName;
    }
    return hStore;
}

/** Releases the last reference of a store, expecting it to go. */
void releaseStore(RTCRSTORE hStore)
{
    // A count of zero shows that nobody else holds the store any more. This makes it a leak check
    // on the path objects as well, so it must come after they are released; called earlier it
    // would fail on the reference they still hold.
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);
}

// The answers of one path query gathered in one value, so that a test can look at the status and
// the details apart. The other fields mean something only when rc is a success.
struct PathInfo
{
    bool     fTrusted = false;
    uint32_t cNodes = 0;
    int      rcVerify = 0;
    // Starts as an error that none of the tests expects, so an object that was never filled cannot
    // pass for a good answer.
    int      rc = VERR_INTERNAL_ERROR;
};

// Asks only for the plain values and passes null for the rest. Leaving out the certificate context
// matters: when it is asked for it comes with a reference that the caller must release.
PathInfo pathInfo(RTCRX509CERTPATHS hPaths, uint32_t iPath)
{
    PathInfo Info;
    Info.rc = RTCrX509CertPathsQueryPathInfo(hPaths, iPath, &Info.fTrusted, &Info.cNodes, nullptr, nullptr, nullptr,
                                             nullptr, &Info.rcVerify);
    return Info;
}

// Output callback for the dump functions. pvUser must point to a std::string; each piece is added
// at its end, so one string can collect a whole dump that arrives in many calls. The string is not
// emptied here, so a test uses a fresh one for each dump it compares.
DECLCALLBACK(void) appendPrintfV(void *pvUser, const char *pszFormat, va_list va)
{
    char *psz = nullptr;
    // The length of a piece is not known beforehand, so it is formatted into an allocated string.
    // If none comes back, psz stays null and the piece is left out.
    RTStrAPrintfV(&psz, pszFormat, va);
    if (psz)
    {
        *(std::string *)pvUser += psz;
        RTStrFree(psz);
    }
}

/** Shallow copy of a certificate with other names: shares the original's
 *  memory, so it is never deleted and must not outlive it. */
RTCRX509CERTIFICATE renamed(RTCRX509CERTIFICATE const &Src, RTCRX509NAME const &Subject, RTCRX509NAME const &Issuer)
{
    // Only the decoded names change; the key, the signature and the encoded bytes are still those
    // of Src. The path builder links certificates by name, so this gives chains of any shape,
    // though a signature check over such a link need not succeed.
    RTCRX509CERTIFICATE Copy = Src;
    Copy.TbsCertificate.Subject = Subject;
    Copy.TbsCertificate.Issuer  = Issuer;
    return Copy;
}

/** A small certificate of the given serial number, names and extensions (no real key or
 *  signature; @a uSigTail varies the signature bytes). */
Der miniCertDer(uint32_t uSerial, const Der &Issuer, const Der &Subject, const Der &Extensions = Der(), uint32_t uSigTail = 0)
{
    // Always five content bytes. The leading zero keeps the INTEGER positive when the top bit of
    // uSerial is set: serial 100 becomes 00 00 00 00 64.
    Der const Serial = derTlv(0x02, Der{0, (uint8_t)(uSerial >> 24), (uint8_t)(uSerial >> 16), (uint8_t)(uSerial >> 8),
                                        (uint8_t)uSerial});
    // Used twice below, inside the signed part and beside the signature, because X.509 wants the
    // two algorithm fields to be the same.
    Der const Alg = derSeq({derOid("1.2.840.113549.1.1.11"), derTlv(0x05, Der())});
    Der const Validity = derSeq({derStr(0x17, "200101000000Z"), derStr(0x17, "300101000000Z")});
    Der const Spki = derSeq({derSeq({derOid("1.2.840.113549.1.1.1"), derTlv(0x05, Der())}), derTlv(0x03, Der{0, 0x30, 0})});
    // The fields must stand in this order, as X.509 tells them apart by position. The leading a0
    // element holds version value 2, which means v3, the version that may carry extensions.
    Der Tbs = derCat({derTlv(0xa0, derTlv(0x02, Der{2})), Serial, Alg, Issuer, Validity, Subject, Spki});
    // The a3 wrapper is explicit, so the caller passes the complete SEQUENCE of extensions, not a
    // single extension. An empty argument leaves the field out altogether instead of writing an
    // empty one.
    if (!Extensions.empty())
        Tbs = derCat({Tbs, derTlv(0xa3, Extensions)});
    // The first byte of the BIT STRING is its count of unused bits, not signature data. Only the
    // low 16 bits of uSigTail are written: 3999 gives 0f 9f, while values 65536 apart would give
    // the same certificate.
    return derSeq({derTlv(0x30, Tbs), Alg, derTlv(0x03, Der{0, 1, 2, (uint8_t)(uSigTail >> 8), (uint8_t)uSigTail})});
}

/** Certificates decoded from DER they own. */
struct MiniCerts
{
    // Filled first, then left alone: decoded records may point into these bytes, so changing the
    // list after decode() would pull the ground from under vCerts.
    std::vector<Der>                 vDer;
    // Element i is decoded from vDer[i]. Tests pass addresses of these elements to the path object
    // and compare them with its nodes, so the vector must not grow while a path object uses it.
    std::vector<RTCRX509CERTIFICATE> vCerts;
    bool decode()
    {
        // Sized once before any decoding, so no element moves afterwards. The new elements are
        // zeroed, which lets the destructor walk all of them even when decode() stops halfway at a
        // bad certificate.
        vCerts.resize(vDer.size());
        for (size_t i = 0; i < vDer.size(); i++)
            if (decodeDer(vDer[i], &vCerts[i], RTCrX509Certificate_DecodeAsn1) != VINF_SUCCESS)
                return false;
        return true;
    }
    // The body of a destructor runs before the members go, so the DER bytes are still there while
    // the records that may refer to them are deleted.
    ~MiniCerts()
    {
        for (auto &Cert : vCerts)
            RTCrX509Certificate_Delete(&Cert);
    }
};

// Uses the steady clock, which does not jump when the system time is set, so the cost limits below
// measure real elapsed time.
double secondsSince(std::chrono::steady_clock::time_point tsStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tsStart).count();
}


// Builds the same three-node chain twice, with the intermediate coming first from the caller's
// array and then from a store. The first round also pins down the query functions, the node order
// and what is refused once the paths are built.
TEST(X509CertPaths, TrustedChainFromArrayAndStores)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Leaf = cert("leaf");
    RTCRX509CERTIFICATE const &Int  = cert("int");

    /* Intermediate from the array, root from the trusted store. */
    {
        RTCRSTORE hTrusted = makeStore({ "root" });
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        // The array is not copied: the node checks below expect the address of Int itself.
        // Whatever is passed here must therefore live until the path object is released.
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Leaf, hTrusted, NIL_RTCRSTORE, &Int, 1, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsGetPathCount(hPaths), UINT32_MAX);      /* not built yet */
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
        PathInfo Info = pathInfo(hPaths, 0);
        EXPECT_EQ(Info.rc, VINF_SUCCESS);
        EXPECT_TRUE(Info.fTrusted);
        EXPECT_EQ(Info.cNodes, 3u);
        // Building only links names and checks no signature or date, so a fresh path carries this
        // status until it is validated.
        EXPECT_EQ(Info.rcVerify, VERR_CR_X509_NOT_VERIFIED);
        EXPECT_EQ(RTCrX509CertPathsGetPathLength(hPaths, 0), 3u);
        EXPECT_EQ(RTCrX509CertPathsGetPathVerifyResult(hPaths, 0), VERR_CR_X509_NOT_VERIFIED);

        /* The anchor comes with its store context, handed out with a reference. */
        PCRTCRX509CERTIFICATE pAnchor = nullptr;
        // Receives a reference of its own, which this test gives back below. Without that release
        // the anchor's context would be kept alive beyond the path object.
        PCRTCRCERTCTX pCtx = nullptr;
        PCRTCRX509NAME pSubject = nullptr;
        PCRTCRX509SUBJECTPUBLICKEYINFO pKey = nullptr;
        EXPECT_EQ(RTCrX509CertPathsQueryPathInfo(hPaths, 0, nullptr, nullptr, &pSubject, &pKey, &pAnchor, &pCtx, nullptr),
                  VINF_SUCCESS);
        ASSERT_NE(pCtx, nullptr);
        EXPECT_EQ(pCtx->pCert, pAnchor);
        EXPECT_EQ(RTCrX509Certificate_Compare(pAnchor, &cert("root")), 0);
        EXPECT_EQ(pSubject, &pAnchor->TbsCertificate.Subject);
        EXPECT_EQ(pKey, &pAnchor->TbsCertificate.SubjectPublicKeyInfo);
        // How many references remain is the implementation's business, so the check only rules out
        // the error value. pAnchor is still compared afterwards, which holds because the path
        // object keeps its anchor until it is released.
        EXPECT_NE(RTCrCertCtxRelease(pCtx), UINT32_MAX);

        // Nodes are numbered from the anchor down to the target: 0 is the root, 1 the
        // intermediate, 2 the leaf. Index 3 is one past the end and gives null, as does any node
        // of path 1, which does not exist.
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 0), pAnchor);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 1), &Int);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 2), &Leaf);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 3), nullptr);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 1, 0), nullptr);
        EXPECT_EQ(pathInfo(hPaths, 1).rc, VERR_NOT_FOUND);
        EXPECT_EQ(RTCrX509CertPathsGetPathLength(hPaths, 1), UINT32_MAX);

        /* Built once; the configuration is fixed from then on. */
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VERR_INVALID_PARAMETER);
        // Even setting a store to NIL is refused now, since the finished tree was grown from the
        // old sources.
        EXPECT_EQ(RTCrX509CertPathsSetTrustedStore(hPaths, NIL_RTCRSTORE), VERR_WRONG_ORDER);
        EXPECT_EQ(RTCrX509CertPathsSetUntrustedStore(hPaths, NIL_RTCRSTORE), VERR_WRONG_ORDER);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hTrusted);     /* paths and contexts gave back every reference */
    }

    /* Intermediate from an untrusted store. */
    {
        RTCRSTORE hTrusted = makeStore({ "root" });
        RTCRSTORE hUntrusted = makeStore({ "int" });
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        // The plain create takes the target alone; the sources follow through setters, which must
        // come before the build.
        ASSERT_EQ(RTCrX509CertPathsCreate(&hPaths, &Leaf), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsSetTrustedStore(hPaths, hTrusted), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsSetUntrustedStore(hPaths, hUntrusted), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
        PathInfo Info = pathInfo(hPaths, 0);
        EXPECT_TRUE(Info.fTrusted);
        EXPECT_EQ(Info.cNodes, 3u);
        // The store decodes its own record from the DER, so this node is compared by content.
        // Comparing it with &Int, as in the round above, would fail.
        PCRTCRX509CERTIFICATE pMid = RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 1);
        ASSERT_NE(pMid, nullptr);
        EXPECT_EQ(RTCrX509Certificate_Compare(pMid, &Int), 0);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hUntrusted);
        releaseStore(hTrusted);
    }
}

// Covers the shapes in which a walk stops without a trust anchor or meets the same certificate
// more than once.
TEST(X509CertPaths, DeadEndsSelfSignedAndDuplicates)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Leaf = cert("leaf");
    RTCRX509CERTIFICATE const &Int  = cert("int");
    RTCRX509CERTIFICATE const &Root = cert("root");

    /* No anchor: the walk ends at the intermediate, an untrusted path. */
    {
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Leaf, NIL_RTCRSTORE, NIL_RTCRSTORE, &Int, 1, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
        PathInfo Info = pathInfo(hPaths, 0);
        EXPECT_FALSE(Info.fTrusted);
        // An untrusted path has no anchor node. Its node 0 is simply the last certificate reached,
        // here the intermediate, so the count is two instead of three.
        EXPECT_EQ(Info.cNodes, 2u);
        // Starts as a pointer that is not null, so the null seen afterwards must have been written
        // by the query. It is never dereferenced.
        PCRTCRCERTCTX pCtx = (PCRTCRCERTCTX)1;
        EXPECT_EQ(RTCrX509CertPathsQueryPathInfo(hPaths, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &pCtx, nullptr),
                  VINF_SUCCESS);
        EXPECT_EQ(pCtx, nullptr);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }

    /* A self-signed target alone, and also in the trusted store: one untrusted path of one node. */
    for (bool fInStore : { false, true })
    {
        RTCRSTORE hTrusted = fInStore ? makeStore({ "root" }) : NIL_RTCRSTORE;
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Root, hTrusted, NIL_RTCRSTORE, nullptr, 0, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u) << fInStore;
        PathInfo Info = pathInfo(hPaths, 0);
        // A self-signed target names itself as issuer, so the walk is over at once and the trusted
        // store adds no anchor, even when it holds the same root. The single node is the caller's
        // own record, as the address check below shows.
        EXPECT_FALSE(Info.fTrusted) << fInStore;
        EXPECT_EQ(Info.cNodes, 1u) << fInStore;
        EXPECT_EQ(Info.rcVerify, VERR_CR_X509_NOT_VERIFIED);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 0), &Root);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        if (fInStore)
            releaseStore(hTrusted);
    }

    /* The root both trusted and in the array (twice): it is taken once, from the trusted store. */
    {
        RTCRSTORE hTrusted = makeStore({ "root" });
        // The two copies of the root have addresses of their own, so the test can tell which
        // source a node came from. The intermediate stands between them, so the result does not
        // hang on the root being first or last.
        RTCRX509CERTIFICATE aUntrusted[3] = { Root, Int, Root };    /* shallow copies, never deleted */
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Leaf, hTrusted, NIL_RTCRSTORE, aUntrusted, 3, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
        PathInfo Info = pathInfo(hPaths, 0);
        EXPECT_TRUE(Info.fTrusted);
        EXPECT_EQ(Info.cNodes, 3u);
        // Node 0 is neither of the array's copies, hence it is the store's. Had a copy been taken
        // as a further issuer of the intermediate, there would be a second path.
        EXPECT_NE(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 0), &aUntrusted[0]);
        EXPECT_NE(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 0), &aUntrusted[2]);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hTrusted);
    }
}

// Shows that growing the tree comes to an end in three ways: a certificate is not used twice on
// one path, a path has a greatest length, and the whole tree has a greatest number of nodes.
TEST(X509CertPaths, LoopsDepthAndNodeBound)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Leaf = cert("leaf");
    RTCRX509CERTIFICATE const &Int  = cert("int");
    RTCRX509CERTIFICATE const &Root = cert("root");

    /* Cross-signed pair: leaf <- int <- root' (issued by int) <- int again is refused. */
    {
        // The second entry keeps the root's subject but claims to be issued by int. The walk goes
        // leaf, int, root', and the issuer wanted next is int, which is already on the path. It
        // stops there with three nodes and no anchor.
        RTCRX509CERTIFICATE aUntrusted[2] = { Int, renamed(Root, Root.TbsCertificate.Subject, Int.TbsCertificate.Subject) };
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreate(&hPaths, &Leaf), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsSetUntrustedArray(hPaths, aUntrusted, 2), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
        EXPECT_EQ(RTCrX509CertPathsGetPathLength(hPaths, 0), 3u);
        EXPECT_FALSE(pathInfo(hPaths, 0).fTrusted);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }

    /* A chain of 55 certificates of distinct names (each material certificate renamed to
       be issued by the next one's subject): no path gets longer than 51. */
    {
        static const char * const s_apszNames[] =
        {
            "leaf", "int", "int-cafalse", "int-dsonly", "int-inhany", "int-inhmap", "int-inhmap-map", "int-map",
            "int-nc-exclude-dir", "int-nc-exclude-dns", "int-nc-exclude-email", "int-nc-exclude-ip",
            "int-nc-exclude-uri", "int-nc-permit-dir", "int-nc-permit-dns", "int-nc-permit-email", "int-nc-permit-ip",
            "int-nc-permit-uri", "int-nobc", "int-pl0-sub", "int-pl0", "int-reqexp", "leaf-cafalse", "leaf-dsonly",
            "leaf-inhany-1", "leaf-inhany-any", "leaf-inhmap-1", "leaf-inhmap-2", "leaf-map-1", "leaf-map-2",
            "leaf-nc-dir-bad", "leaf-nc-dir-good", "leaf-nc-dns-bad", "leaf-nc-dns-good", "leaf-nc-email-bad",
            "leaf-nc-email-good", "leaf-nc-ip-bad", "leaf-nc-ip-good", "leaf-nc-uri-bad", "leaf-nc-uri-good",
            "leaf-nc-xdir-bad", "leaf-nc-xdir-good", "leaf-nc-xdns-bad", "leaf-nc-xdns-good", "leaf-nc-xemail-bad",
            "leaf-nc-xemail-good", "leaf-nc-xip-bad", "leaf-nc-xip-good", "leaf-nc-xuri-bad", "leaf-nc-xuri-good",
            "leaf-nobc", "leaf-pl0-sub", "leaf-reqexp-any", "leaf-reqexp-none", "leaf-unknown-crit",
        };
        const size_t cNames = RT_ELEMENTS(s_apszNames);
        std::vector<RTCRX509CERTIFICATE> vChain;
        // Entry k of vChain is the certificate named s_apszNames[k + 1], renamed so that entry k +
        // 1 issues it. The last one points at the root's subject, which no source offers here, so
        // the chain would end there if the depth limit did not cut it first.
        for (size_t i = 1; i < cNames; i++)
            vChain.push_back(renamed(cert(s_apszNames[i]), cert(s_apszNames[i]).TbsCertificate.Subject,
                                     i + 1 < cNames ? cert(s_apszNames[i + 1]).TbsCertificate.Subject
                                                    : Root.TbsCertificate.Subject));
        // The target is entry 0 of the name list and is not in vChain, so it can only ever be the
        // last node of the path.
        RTCRX509CERTIFICATE Target = renamed(Leaf, Leaf.TbsCertificate.Subject, cert(s_apszNames[1]).TbsCertificate.Subject);
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreate(&hPaths, &Target), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsSetUntrustedArray(hPaths, vChain.data(), (uint32_t)vChain.size()), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
        // The target and 50 issuers above it. With 55 certificates, vChain has 54 entries; the
        // walk uses vChain[0] to vChain[49], so node 0 is vChain[49] and the last four are never
        // reached.
        EXPECT_EQ(RTCrX509CertPathsGetPathLength(hPaths, 0), 51u);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 50), &Target);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 0), &vChain[49]);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }

    /* Nine distinct certificates of one self-issued name would grow 9! paths: the build
       stops at the node bound and says so. */
    {
        std::vector<RTCRX509CERTIFICATE> vSame;
        static const char * const s_apszNine[] =
        { "int", "int-cafalse", "int-dsonly", "int-inhany", "int-inhmap", "int-map", "int-nobc", "int-pl0", "int-reqexp" };
        // Subject and issuer are both the name the leaf asks for, so each of the nine can issue
        // the leaf and each of the others. Only reuse on the same path is refused, which leaves
        // every ordering: 9! = 362,880 paths.
        for (const char *pszName : s_apszNine)
            vSame.push_back(renamed(cert(pszName), Int.TbsCertificate.Subject, Int.TbsCertificate.Subject));
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Leaf, NIL_RTCRSTORE, NIL_RTCRSTORE, vSame.data(),
                                            (uint32_t)vSame.size(), nullptr), VINF_SUCCESS);
        TestErrInfo Err;
        // The status stands for the node bound, not for a failed allocation; the message tells the
        // two apart. The object can still be released in the normal way after the failed build.
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, &Err), VERR_NO_MEMORY);
        EXPECT_EQ(Err.msg(), "No memory for path node: the tree reached its limit of 1000 nodes");
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }
}

// Guards the cost of looking up issuers, with limits on elapsed time, and then the exact set and
// order of certificates that the lookup returns.
TEST(X509CertPaths, SourcesCostInProportion)
{
    // The name the targets give as their issuer, so it is the one looked up. The tag 0x13 makes it
    // a PrintableString, which matters in the last block, where another string type must match it.
    Der const NameX = derName({{"2.5.4.3", 0x13, "X"}});
    Der const NameT = derName({{"2.5.4.3", 0x13, "T"}});

    /* Nine self-issued certificates of one name among 8000 of other names: every node of
       the growing tree searched all 8000 by name (seconds); the index finds the nine. */
    {
        MiniCerts Certs;
        Certs.vDer.push_back(miniCertDer(1, NameX, NameT));
        // Entry 0 is the target and entries 1 to 8000 form the array. The first nine are issued by
        // and named X, so they multiply as above; the others have subjects Y9 to Y7999, which
        // never match and only make the search longer.
        for (uint32_t i = 0; i < 8000; i++)
            Certs.vDer.push_back(i < 9 ? miniCertDer(100 + i, NameX, NameX)
                                       : miniCertDer(100 + i, NameT, derName({{"2.5.4.3", 0x13, "Y" + std::to_string(i)}})));
        ASSERT_TRUE(Certs.decode());
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Certs.vCerts[0], NIL_RTCRSTORE, NIL_RTCRSTORE, &Certs.vCerts[1],
                                            (uint32_t)Certs.vCerts.size() - 1, nullptr), VINF_SUCCESS);
        auto const tsStart = std::chrono::steady_clock::now();
        // The nine alone are enough to fill the tree, so the build must end at the node bound.
        // What is measured is how quickly it gets there, and the clock starts only after the
        // certificates are made and decoded.
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VERR_NO_MEMORY);
        EXPECT_LT(secondsSince(tsStart), g_cCostSecondsAllowed);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }

    /* 4000 issuers of the target in a signed-data set that differ only in their signature
       bytes: each new child was compared in full with every sibling (seconds). */
    {
        MiniCerts Certs;
        Certs.vDer.push_back(miniCertDer(1, NameX, NameT));
        // Same serial number, issuer and subject each time; only the last signature bytes differ.
        // They are 4000 different certificates, so none may be dropped as a duplicate, and the
        // children of the target pass the bound of 1000 nodes.
        for (uint32_t i = 0; i < 4000; i++)
            Certs.vDer.push_back(miniCertDer(100, NameT, NameX, Der(), i));
        ASSERT_TRUE(Certs.decode());
        // Thin wrappers that point at the records owned by Certs. They are never deleted
        // themselves, and both they and Certs must outlive the path object, since the set refers
        // to them.
        std::vector<RTCRPKCS7CERT> vItems(Certs.vCerts.size() - 1);
        for (size_t i = 0; i < vItems.size(); i++)
        {
            memset(&vItems[i], 0, sizeof(vItems[i]));
            vItems[i].enmChoice   = RTCRPKCS7CERTCHOICE_X509_CERT;
            vItems[i].u.pX509Cert = &Certs.vCerts[i + 1];
        }
        RTCRPKCS7SETOFCERTS Set;
        memset(&Set, 0, sizeof(Set));
        Set.cItems  = (uint32_t)vItems.size();
        Set.paItems = vItems.data();
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreate(&hPaths, &Certs.vCerts[0]), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsSetUntrustedSet(hPaths, &Set), VINF_SUCCESS);
        TestErrInfo Err;
        auto const tsStart = std::chrono::steady_clock::now();
        // Failing here also shows that the siblings were seen as different: had they been taken
        // for duplicates, one child would have been left and the build would have succeeded.
        EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, &Err), VERR_NO_MEMORY);
        EXPECT_LT(secondsSince(tsStart), g_cCostSecondsAllowed);
        EXPECT_EQ(Err.msg(), "No memory for path node: the tree reached its limit of 1000 nodes");
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }

    /* What the index hands out: every certificate answering to the issuer name by subject
       or by a directory name among its subject alternative names, in the sources' order,
       duplicates once. */
    {
        // A list of one extension, the subject alternative name. Its value is an OCTET STRING
        // holding a list of names, whose only entry is a directory name (tag a4) equal to X.
        Der const San = derSeq({derSeq({derOid("2.5.29.17"), derTlv(0x04, derSeq({derTlv(0xa4, NameX)}))})});
        MiniCerts Certs;
        Certs.vDer.push_back(miniCertDer(1, NameX, NameT));
        // Entries 1 to 20, whose subjects do not match. They fix the position of the entries that
        // count: the next one added is number 21.
        for (uint32_t i = 0; i < 20; i++)
            Certs.vDer.push_back(miniCertDer(100 + i, NameT, derName({{"2.5.4.3", 0x13, "Y" + std::to_string(i)}})));
        // A UTF8String with small letters and outer spaces must still answer to the
        // PrintableString "X", because names are compared by the RFC 5280 rules, which ignore case
        // and such spaces, and not byte by byte.
        Certs.vDer.push_back(miniCertDer(200, NameT, derName({{"2.5.4.3", 0x0c, " x "}})));                /* 21 */
        // Found through its alternative name alone. The entry after it has the same subject but no
        // such extension, so it must stay out.
        Certs.vDer.push_back(miniCertDer(201, NameT, derName({{"2.5.4.3", 0x13, "Other"}}), San));          /* 22 */
        Certs.vDer.push_back(miniCertDer(202, NameT, derName({{"2.5.4.3", 0x13, "Other"}})));
        Certs.vDer.push_back(miniCertDer(200, NameT, derName({{"2.5.4.3", 0x0c, " x "}})));                /* 24 = 21 */
        // Answers to X both by subject and by alternative name, and yet may appear only once.
        Certs.vDer.push_back(miniCertDer(203, NameT, NameX, San));                                          /* 25 */
        ASSERT_TRUE(Certs.decode());
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Certs.vCerts[0], NIL_RTCRSTORE, NIL_RTCRSTORE, &Certs.vCerts[1],
                                            (uint32_t)Certs.vCerts.size() - 1, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        // Entries 21, 22 and 25. Each is issued by T, a subject no entry has, so each gives one
        // path of two nodes, and node 0 tells which certificate was picked. The path order shows
        // that the order of the array is kept.
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 3u);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 0), &Certs.vCerts[21]);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 1, 0), &Certs.vCerts[22]);
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 2, 0), &Certs.vCerts[25]);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }
}

// Checks the set of a signed-data message as a source, and which source wins when the array holds
// the same intermediate.
TEST(X509CertPaths, UntrustedSetOfCertificates)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Leaf = cert("leaf");
    // Being a copy, it has another address than cert("int") with the same content. That is how the
    // test later tells the set's intermediate from the array's.
    RTCRX509CERTIFICATE Int = cert("int");      /* shallow copy: the set holds non-const pointers */

    /* A set as signed data carries it: a member of another choice, then the intermediate. */
    RTCRPKCS7CERT aItems[2];
    memset(aItems, 0, sizeof(aItems));
    // An entry that is not an X.509 certificate. Its content is left zeroed, so the builder must
    // go by the choice and pass over it without touching the pointer.
    aItems[0].enmChoice       = RTCRPKCS7CERTCHOICE_EXTENDED_CERT;
    aItems[1].enmChoice       = RTCRPKCS7CERTCHOICE_X509_CERT;
    aItems[1].u.pX509Cert     = &Int;
    RTCRPKCS7SETOFCERTS Set;
    memset(&Set, 0, sizeof(Set));
    Set.cItems  = 2;
    Set.paItems = aItems;

    // Shared by both rounds. It is released only after the loop, when neither path object holds it
    // any longer.
    RTCRSTORE hTrusted = makeStore({ "root" });
    for (bool fAlsoInArray : { false, true })
    {
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Leaf, hTrusted, NIL_RTCRSTORE, fAlsoInArray ? &cert("int") : nullptr,
                                            fAlsoInArray ? 1 : 0, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsSetUntrustedSet(hPaths, &Set), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        /* The array is asked before the set: its copy of the intermediate wins, the set's is a duplicate. */
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u) << fAlsoInArray;
        EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 1), fAlsoInArray ? &cert("int") : &Int);
        std::string strDump;
        EXPECT_EQ(RTCrX509CertPathsDumpOne(hPaths, 0, 0, appendPrintfV, &strDump), VINF_SUCCESS);
        // Leading line break and four spaces are part of what is looked for: this indent belongs
        // to node 1, so the text found is the source of the intermediate and not that of another
        // node.
        EXPECT_NE(strDump.find(fAlsoInArray ? "\n    Source : untrusted_array\n" : "\n    Source : untrusted_set\n"),
                  std::string::npos) << strDump;
        uint32_t cValid = 0;
        EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, &cValid, nullptr), VINF_SUCCESS);
        EXPECT_EQ(cValid, 1u);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }
    releaseStore(hTrusted);
}

// Repeats the set test with a set decoded from a real message instead of one put together by hand.
TEST(X509CertPaths, CertificateSetOfSignedData)
{
    ASSERT_TRUE(chainFiles().ok());
    /* The set that openssl crl2pkcs7 wrote: the no-basic-constraints intermediate, then "int". */
    std::vector<uint8_t> der = chainFiles().bytes("int-set.p7");
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, der.data(), (uint32_t)der.size(), nullptr,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "set");
    RTCRPKCS7CONTENTINFO ContentInfo;
    ASSERT_EQ(RTCrPkcs7ContentInfo_DecodeAsn1(pCursor, 0, &ContentInfo, "ContentInfo"), VINF_SUCCESS);
    ASSERT_TRUE(RTCrPkcs7ContentInfo_IsSignedData(&ContentInfo));
    PCRTCRPKCS7SETOFCERTS pSet = &ContentInfo.u.pSignedData->Certificates;
    ASSERT_EQ(pSet->cItems, 2u);

    RTCRSTORE hTrusted = makeStore({ "root" });
    RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
    ASSERT_EQ(RTCrX509CertPathsCreate(&hPaths, &cert("leaf")), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509CertPathsSetTrustedStore(hPaths, hTrusted), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509CertPathsSetUntrustedSet(hPaths, pSet), VINF_SUCCESS);
    ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
    // One path shows that the other member of the set, which has another subject, was not taken as
    // an issuer of the leaf.
    ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
    PCRTCRX509CERTIFICATE pMid = RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 1);
    ASSERT_NE(pMid, nullptr);
    EXPECT_EQ(RTCrX509Certificate_Compare(pMid, &cert("int")), 0);
    uint32_t cValid = 0;
    EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, &cValid, nullptr), VINF_SUCCESS);
    EXPECT_EQ(cValid, 1u);
    // The path object refers to the set inside ContentInfo, so it goes first and the decoded
    // message last. The other way round, it would hold a pointer to deleted memory.
    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    releaseStore(hTrusted);
    RTCrPkcs7ContentInfo_Delete(&ContentInfo);
}

// Covers the handle checks and the reference count, and shows that a mistake in the sources may
// surface only at the build.
TEST(X509CertPaths, BadArguments)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Leaf = cert("leaf");

    EXPECT_EQ(RTCrX509CertPathsCreate(nullptr, &Leaf), VERR_INVALID_POINTER);

    RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
    ASSERT_EQ(RTCrX509CertPathsCreate(&hPaths, &Leaf), VINF_SUCCESS);
    // Retain and release both return the count after the call, so two references now, one after
    // the release, and zero when the object goes at the end of this part.
    EXPECT_EQ(RTCrX509CertPathsRetain(hPaths), 2u);
    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 1u);
    /* An array pointer without a count is refused at build time. */
    EXPECT_EQ(RTCrX509CertPathsSetUntrustedArray(hPaths, &Leaf, 0), VINF_SUCCESS);
    // The setter stored the pointer with a count of zero without complaint; it is the build that
    // refuses the pair. The object stays valid and must still be released.
    EXPECT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);

    /* Something that is not a paths object. */
    RTCRX509CERTPATHS hBogus = (RTCRX509CERTPATHS)(void *)&Leaf;
    EXPECT_EQ(RTCrX509CertPathsBuild(hBogus, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTCrX509CertPathsRetain(hBogus), UINT32_MAX);
    EXPECT_EQ(RTCrX509CertPathsRelease(hBogus), UINT32_MAX);
    // Releasing NIL is allowed and returns zero, unlike the bogus handle above, which returns
    // UINT32_MAX. Clean-up code can therefore release a handle that was never set.
    EXPECT_EQ(RTCrX509CertPathsRelease(NIL_RTCRX509CERTPATHS), 0u);
    EXPECT_EQ(RTCrX509CertPathsGetPathCount(hBogus), UINT32_MAX);
    EXPECT_EQ(RTCrX509CertPathsSetTrustedStore(hBogus, NIL_RTCRSTORE), VERR_INVALID_HANDLE);
}

// Pins the text of the dumps at the lowest verbosity, and for the higher ones that they add to it.
TEST(X509CertPaths, Dump)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRSTORE hTrusted = makeStore({ "root" });
    RTCRX509CERTIFICATE const &Int = cert("int");
    RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
    ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf"), hTrusted, NIL_RTCRSTORE, &Int, 1, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);

    std::string strAll;
    EXPECT_EQ(RTCrX509CertPathsDumpAll(hPaths, 0, appendPrintfV, &strAll), VINF_SUCCESS);
    std::string strOne;
    EXPECT_EQ(RTCrX509CertPathsDumpOne(hPaths, 0, 0, appendPrintfV, &strOne), VINF_SUCCESS);
    // The full dump is a headline followed by the same text that a dump of each single path gives,
    // so with one path the two can be compared whole.
    EXPECT_EQ(strAll, "1 paths, rc=VINF_SUCCESS\n" + strOne);
    // Searching backwards from position 0 can only match at the start, which makes this a test for
    // a prefix. "2 deep" counts the steps below the anchor, so a path of three nodes reads as two.
    EXPECT_EQ(strOne.rfind("Path #0: trusted, 2 deep, rcVerify=VERR_CR_X509_NOT_VERIFIED\n", 0), 0u) << strOne;
    /* From the anchor down to the target, two more columns of indent per step. */
    EXPECT_NE(strOne.find("\n  Source : trusted_store\n"), std::string::npos) << strOne;
    // The indent is two spaces for the anchor and two more for each node below it: 2, 4 and 6. The
    // number of spaces thus ties each source to its node.
    EXPECT_NE(strOne.find("\n    Source : untrusted_array\n"), std::string::npos) << strOne;
    EXPECT_NE(strOne.find("\n      Source : target\n"), std::string::npos) << strOne;
    EXPECT_EQ(RTCrX509CertPathsDumpOne(hPaths, 1, 0, appendPrintfV, &strOne), VERR_NOT_FOUND);

    /* Verbosity 3 adds each certificate's extensions, 4 the whole certificate, at the node's indent. */
    std::string strExts, strWhole;
    EXPECT_EQ(RTCrX509CertPathsDumpOne(hPaths, 0, 3, appendPrintfV, &strExts), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509CertPathsDumpOne(hPaths, 0, 4, appendPrintfV, &strWhole), VINF_SUCCESS);
    // Only the sizes are compared, as the details of a certificate change each time the material
    // is made.
    EXPECT_GT(strExts.size(), strOne.size());
    EXPECT_GT(strWhole.size(), strExts.size());
    EXPECT_EQ(strExts.rfind("Path #0: trusted, 2 deep, rcVerify=VERR_CR_X509_NOT_VERIFIED\n  Issuer : ", 0), 0u);

    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    releaseStore(hTrusted);
}

/*
 * Validation.
 */

/** One line of the material's cases.txt. */
struct ChainCase
{
    // This and the other certificate names are file names without ".der", the form makeStore() and
    // cert() take.
    std::string              strAnchor;
    // In the order of the file, empty for a leaf issued directly by the anchor. The order does not
    // matter to the path builder, but the number gives the expected path length.
    std::vector<std::string> vIntermediates;
    std::string              strLeaf;
    std::string              strVerdict;    /* openssl's: "ok" or its error number */
};

// Reads the list on the first call and keeps it. A line "x root a,b leaf-x ok" becomes the entry
// "x" with anchor "root", the intermediates "a" and "b", the leaf "leaf-x" and the verdict "ok".
// The material must have been made before the first call, or there is nothing to read.
std::map<std::string, ChainCase> const &chainCases()
{
    static std::map<std::string, ChainCase> s_Cases;
    if (s_Cases.empty())
    {
        std::ifstream In(chainFiles().path("cases.txt"));
        std::string strLine;
        while (std::getline(In, strLine))
        {
            std::istringstream Ss(strLine);
            std::string strName, strInts;
            ChainCase Case;
            // Drops lines with fewer than five words, blank ones among them. A case lost this way
            // does not go unnoticed, because the test compares the number of entries with its own
            // table.
            if (!(Ss >> strName >> Case.strAnchor >> strInts >> Case.strLeaf >> Case.strVerdict))
                continue;
            // A single dash stands for no intermediates. It is needed because the words are split
            // at white space, so an empty field would shift the ones after it.
            if (strInts != "-")
            {
                std::istringstream SsInts(strInts);
                std::string strInt;
                while (std::getline(SsInts, strInt, ','))
                    Case.vIntermediates.push_back(strInt);
            }
            // A name that comes twice keeps its last line.
            s_Cases[strName] = Case;
        }
    }
    return s_Cases;
}

// Reads a time written as whole seconds since 1970. A missing or unreadable file leaves zero,
// which the check reports by name; the caller then goes on with 1970.
RTTIMESPEC timeFromFile(const char *pszName)
{
    std::ifstream In(chainFiles().path(pszName));
    int64_t cSecs = 0;
    In >> cSecs;
    EXPECT_GT(cSecs, 0) << pszName;
    RTTIMESPEC Time;
    RTTimeSpecSetSeconds(&Time, cSecs);
    return Time;
}

/** What each chain of the material must give: openssl's verdict and ours. */
struct ValidationCase
{
    // Key into cases.txt. Rows are found by this name, so their order in the table is free.
    const char *pszCase;
    // Compared with the verdict recorded when the material was made. It shows that the chain
    // really has the property it is meant to have, before our own answer is judged.
    const char *pszOpenssl;
    // Expected status of validating all paths of the case together, not of one chosen path.
    int         rc;
    // Only the beginning is given because some messages go on with times or other values that
    // change with the material.
    const char *pszMsg;         /* start of the message; NULL = not looked at */
};

const char g_szNotCa[]       = "Intermediate certificate (#1) is not marked as a CA";
const char g_szSubjectNc[]   = "Subject name is not permitted by current name constraints";
// Also compared as the whole message further down. The number is the position in the leaf's list
// of names: these leaves fail on entry 0, and the long lists below place the offending name there
// too.
const char g_szAltNameNc[]   = "Alternative name #0 is is not permitted by current name constraints";
const char g_szNoPolicy[]    = "An explicit policy is called for but the valid policy tree is NULL.";

// There must be exactly one row for each line of cases.txt: the test compares the counts and looks
// up each row. A chain added to the script needs its row here in the same change.
const ValidationCase g_aValidationCases[] =
{
    { "chain",                      "ok", VINF_SUCCESS, nullptr },
    { "expired",                    "10", VERR_CR_X509_CPV_NOT_VALID_AT_TIME, "Certificate is not valid (ValidTime=" },
    { "unknown-critical",           "34", VERR_CR_X509_CPV_UNKNOWN_CRITICAL_EXTENSION,
      "Node #2 has an unknown critical extension: 1.3.6.1.4.1.99999.1" },
    { "ca-false",                   "79", VERR_CR_X509_CPV_NOT_CA_CERT, g_szNotCa },
    /* An intermediate without basic constraints may not issue either. */
    { "no-basic-constraints",       "79", VERR_CR_X509_CPV_NOT_CA_CERT, g_szNotCa },
    { "ds-only",                    "79", VERR_CR_X509_CPV_MISSING_KEY_CERT_SIGN,
      "Node #1 does not have KeyCertSign set (keyUsage=0x1)" },
    { "pathlen0-sub",               "25", VERR_CR_X509_CPV_MAX_PATH_LENGTH, "Hit max path length at node #2" },
    { "pathlen0-self",              "ok", VINF_SUCCESS, nullptr },
    { "nc-dir-good",                "ok", VINF_SUCCESS, nullptr },
    { "nc-dir-bad",                 "47", VERR_CR_X509_CPV_NAME_NOT_PERMITTED, g_szSubjectNc },
    { "nc-xdir-good",               "ok", VINF_SUCCESS, nullptr },
    { "nc-xdir-bad",                "48", VERR_CR_X509_CPV_NAME_NOT_PERMITTED, g_szSubjectNc },
    /* Permitted lists of other forms leave the subject's directory name alone. */
    { "nc-dns-good",                "ok", VINF_SUCCESS, nullptr },
    { "nc-dns-bad",                 "47", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc-xdns-good",               "ok", VINF_SUCCESS, nullptr },
    { "nc-xdns-bad",                "48", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc-email-good",              "ok", VINF_SUCCESS, nullptr },
    { "nc-email-bad",               "47", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc-xemail-good",             "ok", VINF_SUCCESS, nullptr },
    { "nc-xemail-bad",              "48", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc-uri-good",                "ok", VINF_SUCCESS, nullptr },
    { "nc-uri-bad",                 "47", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc-xuri-good",               "ok", VINF_SUCCESS, nullptr },
    { "nc-xuri-bad",                "48", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc-ip-good",                 "ok", VINF_SUCCESS, nullptr },
    { "nc-ip-bad",                  "47", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc-xip-good",                "ok", VINF_SUCCESS, nullptr },
    { "nc-xip-bad",                 "48", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    /* A form first named by the second constraining CA is applied... */
    { "nc2-email-good",             "ok", VINF_SUCCESS, nullptr },
    { "nc2-email-bad",              "47", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    /* ...a form whose lists do not meet permits nothing, other forms still pass. */
    { "nc2-dns-empty",              "47", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    { "nc2-dns-other-form",         "ok", VINF_SUCCESS, nullptr },
    /* A narrower list of the same form replaces the wider one. */
    { "nc2-dns-sub-in",             "ok", VINF_SUCCESS, nullptr },
    { "nc2-dns-sub-out",            "47", VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED, g_szAltNameNc },
    /* E-mail addresses in the subject name answer to rfc822Name constraints. */
    { "nc-subject-email-good",      "ok", VINF_SUCCESS, nullptr },
    { "nc-subject-email-bad",       "47", VERR_CR_X509_CPV_NAME_NOT_PERMITTED, g_szSubjectNc },
    /* Required explicit policy is met by anyPolicy: no initial policy set empties the tree. */
    { "reqexp-any",                 "ok", VINF_SUCCESS, nullptr },
    { "reqexp-none",                "43", VERR_CR_X509_CPV_NO_VALID_POLICY, g_szNoPolicy },
    { "mapping-mapped",             "ok", VINF_SUCCESS, nullptr },
    { "mapping-unmapped",           "43", VERR_CR_X509_CPV_NO_VALID_POLICY, g_szNoPolicy },
    { "inhibit-mapping-mapped",     "43", VERR_CR_X509_CPV_NO_VALID_POLICY, g_szNoPolicy },
    { "inhibit-mapping-unmapped",   "43", VERR_CR_X509_CPV_NO_VALID_POLICY, g_szNoPolicy },
    { "inhibit-any-any",            "43", VERR_CR_X509_CPV_NO_VALID_POLICY, g_szNoPolicy },
    { "inhibit-any-one",            "ok", VINF_SUCCESS, nullptr },
};

// Runs each chain through build and validation with a trusted store holding its anchor and an
// untrusted store holding its intermediates, and compares the result with the table.
TEST(X509CertPathsValidate, ChainsAgainstOpenssl)
{
    ASSERT_TRUE(chainFiles().ok());
    std::map<std::string, ChainCase> const &Cases = chainCases();
    EXPECT_EQ(Cases.size(), RT_ELEMENTS(g_aValidationCases));   /* every chain made is judged here */
    // Two times are read: one at which the material is current, and one for the case "expired",
    // which is the only case judged at another time.
    RTTIMESPEC const Now     = timeFromFile("attime.txt");
    RTTIMESPEC const Expired = timeFromFile("expired-attime.txt");

    for (ValidationCase const &Want : g_aValidationCases)
    {
        SCOPED_TRACE(Want.pszCase);
        auto It = Cases.find(Want.pszCase);
        ASSERT_NE(It, Cases.end());
        ChainCase const &Case = It->second;
        EXPECT_EQ(Case.strVerdict, Want.pszOpenssl);

        RTCRSTORE hTrusted = makeStore({ Case.strAnchor.c_str() });
        RTCRSTORE hUntrusted = NIL_RTCRSTORE;
        ASSERT_EQ(RTCrStoreCreateInMem(&hUntrusted, 4), VINF_SUCCESS);
        for (std::string const &strInt : Case.vIntermediates)
        {
            std::vector<uint8_t> der = chainFiles().bytes(strInt + ".der");
            EXPECT_EQ(RTCrStoreCertAddEncoded(hUntrusted, RTCRCERTCTX_F_ENC_X509_DER, der.data(), der.size(), nullptr),
                      VINF_SUCCESS);
        }
        RTTIMESPEC const When = strcmp(Want.pszCase, "expired") == 0 ? Expired : Now;
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert(Case.strLeaf.c_str()), hTrusted, hUntrusted, nullptr, 0, &When),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        /* Same-named intermediates may give more paths than the chain itself (all trusted). */
        uint32_t const cPaths = RTCrX509CertPathsGetPathCount(hPaths);
        ASSERT_GE(cPaths, 1u);
        // Because other paths may exist, the wanted one is recognised by its length: the anchor,
        // the leaf and the intermediates between them. A case with two intermediates must give a
        // path of 4 nodes.
        bool fChainFound = false;
        for (uint32_t iPath = 0; iPath < cPaths; iPath++)
            fChainFound |= RTCrX509CertPathsGetPathLength(hPaths, iPath) == 2u + Case.vIntermediates.size();
        EXPECT_TRUE(fChainFound);

        TestErrInfo Err;
        // Starts at a value no count can have here, so the zero expected of the failing chains
        // must have been written by the call.
        uint32_t cValid = UINT32_MAX;
        EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, &cValid, &Err), Want.rc) << Err.msg();
        // A chain that is good gives exactly one valid path, even where same-named intermediates
        // led to more: the others must fail.
        EXPECT_EQ(cValid, Want.rc == VINF_SUCCESS ? 1u : 0u);
        if (Want.pszMsg)
        {
            EXPECT_EQ(Err.msg().rfind(Want.pszMsg, 0), 0u) << Err.msg();
        }

        /* The stored status went back to 0: each path validates again, one at a time, alike. */
        for (uint32_t iPath = 0; iPath < cPaths; iPath++)
        {
            // With several paths the overall status does not say which path it came from, so it is
            // matched with a single path only when there is just one. Validating each path again
            // must then give its stored result, which shows that no state leaks from one run into
            // the next.
            int const rcPath = RTCrX509CertPathsGetPathVerifyResult(hPaths, iPath);
            if (cPaths == 1)
            {
                EXPECT_EQ(rcPath, Want.rc);
            }
            EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, iPath, nullptr), rcPath);
        }
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, cPaths, nullptr), VERR_NOT_FOUND);

        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hUntrusted);
        releaseStore(hTrusted);
    }
}

// Covers what the table cannot: no validation time, a failed signature, paths without an anchor,
// and the order in which several paths are listed.
TEST(X509CertPathsValidate, TimeSignatureAndUntrustedPaths)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Int = cert("int");

    /* Without a validation time the expired leaf is not refused; the message gives the times. */
    {
        RTCRSTORE hTrusted = makeStore({ "root" });
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf-expired"), hTrusted, NIL_RTCRSTORE, &Int, 1, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        // With no time set, the validity periods are not looked at, so a caller who wants expiry
        // checked must set one.
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, nullptr), VINF_SUCCESS);

        RTTIMESPEC Epoch;
        // One day after the epoch, 1970-01-02, which is before the certificate's period begins.
        // The same check thus covers "not yet valid" as well as "expired", and the message must
        // show this very date.
        RTTimeSpecSetSeconds(&Epoch, 86400);
        // The time may be changed after the build, unlike the stores, because it plays a part only
        // in validation. Passing null further down takes it away again, and the path validates as
        // before.
        EXPECT_EQ(RTCrX509CertPathsSetValidTimeSpec(hPaths, &Epoch), VINF_SUCCESS);
        TestErrInfo Err;
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), VERR_CR_X509_CPV_NOT_VALID_AT_TIME);
        EXPECT_EQ(Err.msg().rfind("Certificate is not valid (ValidTime=1970-01-02T00:00:00", 0), 0u) << Err.msg();
        // The dots join the start and the end of the period. Only the first digits of the end year
        // are looked for, as the dates depend on when the material was made.
        EXPECT_NE(Err.msg().find("...20"), std::string::npos) << Err.msg();
        EXPECT_EQ(RTCrX509CertPathsSetValidTimeSpec(hPaths, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hTrusted);
    }

    /* An intermediate of the right name but another key: the signature check's own status. */
    {
        RTCRSTORE hTrusted = makeStore({ "root" });
        // Has the names of int, so the builder accepts it as the link between leaf and root, but
        // carries the key of another certificate, which did not sign the leaf.
        RTCRX509CERTIFICATE Impostor = renamed(cert("int-nobc"), Int.TbsCertificate.Subject, Int.TbsCertificate.Issuer);
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf"), hTrusted, NIL_RTCRSTORE, &Impostor, 1, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
        int rc = RTCrX509CertPathsValidateOne(hPaths, 0, nullptr);
        EXPECT_LT(rc, 0);
        // Status codes are negative, and the path validation codes lie between these two. The
        // status must fall outside that range, which shows that the error of the signature check
        // is passed on as it is and not replaced by a general one.
        EXPECT_TRUE(rc > VERR_CR_X509_CPV_NO_TRUSTED_PATHS || rc < VERR_CR_X509_CPV_UNEXP_GENERAL_SUBTREE_MAX) << rc;
        EXPECT_EQ(RTCrX509CertPathsGetPathVerifyResult(hPaths, 0), rc);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hTrusted);
    }

    /* Only untrusted paths: none validates, each reads "no trust anchor". */
    {
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf"), NIL_RTCRSTORE, NIL_RTCRSTORE, &Int, 1, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        TestErrInfo Err;
        uint32_t cValid = UINT32_MAX;
        // The overall status says that no path had an anchor, while each path keeps the status of
        // its own, checked next. Code that asks for both must expect two different values.
        EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, &cValid, &Err), VERR_CR_X509_CPV_NO_TRUSTED_PATHS);
        EXPECT_EQ(Err.msg(), "None of the 1 path(s) have a trust anchor.");
        EXPECT_EQ(cValid, 0u);
        EXPECT_EQ(RTCrX509CertPathsGetPathVerifyResult(hPaths, 0), VERR_CR_X509_NO_TRUST_ANCHOR);
        TestErrInfo Err2;
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err2), VERR_CR_X509_NO_TRUST_ANCHOR);
        // The source named is that of node 0, the place where an anchor should be: here the
        // intermediate from the array.
        EXPECT_EQ(Err2.msg(), "Path #0 is does not have a trust anchor: uSrc=untrusted_array");
        std::string strDump;
        EXPECT_EQ(RTCrX509CertPathsDumpOne(hPaths, 0, 0, appendPrintfV, &strDump), VINF_SUCCESS);
        EXPECT_EQ(strDump.rfind("Path #0: untrusted, 1 deep, rcVerify=VERR_CR_X509_NO_TRUST_ANCHOR\n", 0), 0u) << strDump;
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }

    /* A dead end found first and a trusted path: the trusted path is listed first, the
       count says one, the result is success. */
    {
        RTCRSTORE hTrusted = makeStore({ "root" });
        // The first entry can issue the leaf by name, but claims the leaf's subject as its issuer,
        // which no source offers. That branch ends after two nodes. It stands first in the array,
        // so it is finished before the good one.
        RTCRX509CERTIFICATE aUntrusted[2] = { renamed(cert("int-nobc"), Int.TbsCertificate.Subject,
                                                      cert("leaf").TbsCertificate.Subject), Int };
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf"), hTrusted, NIL_RTCRSTORE, aUntrusted, 2, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 2u);
        uint32_t cValid = 0;
        // One valid path is enough for success; the failed dead end shows only in the count and in
        // its own result.
        EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, &cValid, nullptr), VINF_SUCCESS);
        EXPECT_EQ(cValid, 1u);
        EXPECT_EQ(RTCrX509CertPathsGetPathVerifyResult(hPaths, 0), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsGetPathVerifyResult(hPaths, 1), VERR_CR_X509_NO_TRUST_ANCHOR);
        EXPECT_EQ(RTCrX509CertPathsGetPathLength(hPaths, 1), 2u);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hTrusted);
    }

    /* Two trusted paths, the longer one finished first: the shorter one is listed first. */
    {
        RTCRSTORE hTrusted = makeStore({ "root" });
        // Both certificates bear the name that the leaf gives as its issuer, and the first is
        // issued under that same name. The walk can go leaf, self, pl0, root or leaf, pl0, root,
        // which makes four and three nodes.
        RTCRX509CERTIFICATE aUntrusted[2] = { cert("int-pl0-self"), cert("int-pl0") };
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf-pl0-self"), hTrusted, NIL_RTCRSTORE, aUntrusted, 2,
                                            nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 2u);
        // Listing puts the shorter trusted path first, though it is the one that fails. A caller
        // must not take path 0 for the valid one but look at the result of each.
        EXPECT_EQ(RTCrX509CertPathsGetPathLength(hPaths, 0), 3u);
        EXPECT_EQ(RTCrX509CertPathsGetPathLength(hPaths, 1), 4u);
        /* The short one skips the self-issued certificate, so its signature check fails. */
        uint32_t cValid = 0;
        EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, &cValid, nullptr), VINF_SUCCESS);
        EXPECT_EQ(cValid, 1u);
        EXPECT_LT(RTCrX509CertPathsGetPathVerifyResult(hPaths, 0), 0);
        EXPECT_EQ(RTCrX509CertPathsGetPathVerifyResult(hPaths, 1), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        releaseStore(hTrusted);
    }
}

// Uses an anchor that is only a name and a key, with no certificate, and follows it through
// building, queries, validation and dump.
TEST(X509CertPathsValidate, TrustAnchorRecordAsAnchor)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Root = cert("root");
    RTCRX509CERTIFICATE const &Int  = cert("int");

    /* A trust anchor record carrying the root's key and name. */
    Der Spki = derEncode(const_cast<PRTASN1CORE>(&Root.TbsCertificate.SubjectPublicKeyInfo.SeqCore));
    Der Name = derEncode(const_cast<PRTASN1CORE>(&Root.TbsCertificate.Subject.SeqCore));
    ASSERT_FALSE(Spki.empty());
    ASSERT_FALSE(Name.empty());
    // The record is the key, a key identifier and the path controls, which hold just the name. The
    // identifier is four arbitrary bytes, not derived from the key, and the chain validates all
    // the same.
    Der TaInfo = derSeq({ Spki, derTlv(0x04, Der{ 1, 2, 3, 4 }), derSeq({ Name }) });
    RTCRSTORE hTrusted = NIL_RTCRSTORE;
    ASSERT_EQ(RTCrStoreCreateInMem(&hTrusted, 4), VINF_SUCCESS);
    TestErrInfo ErrAdd;
    ASSERT_EQ(RTCrStoreCertAddEncoded(hTrusted, RTCRCERTCTX_F_ENC_TAF_DER, TaInfo.data(), TaInfo.size(), &ErrAdd),
              VINF_SUCCESS) << ErrAdd.msg();

    RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
    ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf"), hTrusted, NIL_RTCRSTORE, &Int, 1, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);

    /* The anchor node has the record instead of a certificate. */
    bool fTrusted = false;
    uint32_t cNodes = 0;
    PCRTCRX509NAME pSubject = nullptr;
    PCRTCRX509SUBJECTPUBLICKEYINFO pKey = nullptr;
    // Set to a real certificate first, so that the null expected below proves that the query wrote
    // it.
    PCRTCRX509CERTIFICATE pCert = &Root;
    PCRTCRCERTCTX pCtx = nullptr;
    EXPECT_EQ(RTCrX509CertPathsQueryPathInfo(hPaths, 0, &fTrusted, &cNodes, &pSubject, &pKey, &pCert, &pCtx, nullptr),
              VINF_SUCCESS);
    EXPECT_TRUE(fTrusted);
    EXPECT_EQ(cNodes, 3u);
    EXPECT_EQ(pCert, nullptr);
    ASSERT_NE(pCtx, nullptr);
    ASSERT_NE(pCtx->pTaInfo, nullptr);
    // Name and key point into the record held by the context. They are compared here, before the
    // context is released, because they are only good while something keeps it alive.
    EXPECT_EQ(pSubject, &pCtx->pTaInfo->CertPath.TaName);
    EXPECT_EQ(pKey, &pCtx->pTaInfo->PubKey);
    EXPECT_TRUE(RTCrX509Name_MatchByRfc5280(pSubject, &Root.TbsCertificate.Subject));
    EXPECT_NE(RTCrCertCtxRelease(pCtx), UINT32_MAX);
    // Null here means a node without a certificate, the same answer as for a node that does not
    // exist. Code walking a path has to use the path length to tell the two apart.
    EXPECT_EQ(RTCrX509CertPathsGetPathNodeCert(hPaths, 0, 0), nullptr);

    /* Its key verifies the intermediate. */
    uint32_t cValid = 0;
    TestErrInfo Err;
    EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, &cValid, &Err), VINF_SUCCESS) << Err.msg();
    EXPECT_EQ(cValid, 1u);

    std::string strDump;
    EXPECT_EQ(RTCrX509CertPathsDumpOne(hPaths, 0, 0, appendPrintfV, &strDump), VINF_SUCCESS);
    // The anchor has no "Issuer" line, as its record holds no such name; the first line of the
    // next node follows right after its source.
    EXPECT_EQ(strDump.rfind("Path #0: trusted, 2 deep, rcVerify=VINF_SUCCESS\n"
                            "  Subject: /cn=Path Root/o=Kivo\n"
                            "  Source : trusted_store\n"
                            "    Issuer : /cn=Path Root/o=Kivo\n", 0), 0u) << strDump;

    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    releaseStore(hTrusted);
}

// Swaps the decoded name constraints of a properly signed CA to reach inputs that the material
// does not hold: distances in a subtree, and a list at the limit of what fits.
TEST(X509CertPathsValidate, SubtreeDistancesAndCount)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTIFICATE const &Ca = cert("int-nc-permit-dns");
    // The tests below replace this pointer. The check makes sure that the chosen CA does carry
    // constraints of its own.
    ASSERT_NE(Ca.TbsCertificate.pNameConstraints, nullptr);

    /* The constraining CA with its permitted subtree replaced by one carrying a minimum or a
       maximum distance (the signature covers the encoded part, which stays as it was). */
    static struct { Der Distance; int rc; const char *pszMsg; } const s_aCases[] =
    {
        { derTlv(0x80, Der{ 0x00 }), VINF_SUCCESS, nullptr },
        { derTlv(0x80, Der{ 0x01 }), VERR_CR_X509_CPV_UNEXP_GENERAL_SUBTREE_MIN, "Unexpected GeneralSubtree Minimum value: 0x1" },
        { derTlv(0x81, Der{ 0x05 }), VERR_CR_X509_CPV_UNEXP_GENERAL_SUBTREE_MAX, "Unexpected GeneralSubtree Maximum value: 0x5" },
    };
    RTCRSTORE hTrusted = makeStore({ "root" });
    for (auto const &Case : s_aCases)
    {
        // One permitted subtree (a0) with a DNS name and a distance. In the table above, tag 80 is
        // the minimum and 81 the maximum. A minimum of zero is the default and passes; any other
        // minimum, or a maximum at all, is refused with its own status.
        Der Enc = derSeq({ derTlv(0xa0, derSeq({ derStr(0x82, "good.example"), Case.Distance })) });
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Enc.data(), (uint32_t)Enc.size(), nullptr,
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "nc");
        RTCRX509NAMECONSTRAINTS Nc;
        ASSERT_EQ(RTCrX509NameConstraints_DecodeAsn1(pCursor, 0, &Nc, "Nc"), VINF_SUCCESS);
        ASSERT_EQ(Nc.PermittedSubtrees.cItems, 1u);
        RTCRX509CERTIFICATE Copy = Ca;      /* shallow, never deleted */
        // Only the decoded pointer is exchanged. Nc belongs to this round, so the path object that
        // reaches it through Copy is released before Nc is deleted.
        Copy.TbsCertificate.pNameConstraints = &Nc;

        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf-nc-dns-good"), hTrusted, NIL_RTCRSTORE, &Copy, 1, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        TestErrInfo Err;
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), Case.rc) << Err.msg();
        if (Case.pszMsg)
        {
            EXPECT_EQ(Err.msg(), Case.pszMsg);
        }
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        RTCrX509NameConstraints_Delete(&Nc);
    }

    /* The permitted state holds at most 4095 entries, sized in steps of 16: 4080 subtrees fit, 4081 do not. */
    for (uint32_t cSubtrees : { 4080u, 4081u })
    {
        Der Subtrees;
        Der const One = derSeq({ derStr(0x82, "good.example") });
        for (uint32_t i = 0; i < cSubtrees; i++)
            Subtrees.insert(Subtrees.end(), One.begin(), One.end());
        // 4080 is 255 times 16 and fits below 4095. For 4081 the size is rounded up to 4096, one
        // more than allowed, which is why the message below speaks of 4096 and not of 4081.
        Der Enc = derSeq({ derTlv(0xa0, Subtrees) });
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Enc.data(), (uint32_t)Enc.size(), nullptr,
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "nc");
        RTCRX509NAMECONSTRAINTS Nc;
        ASSERT_EQ(RTCrX509NameConstraints_DecodeAsn1(pCursor, 0, &Nc, "Nc"), VINF_SUCCESS);
        ASSERT_EQ(Nc.PermittedSubtrees.cItems, cSubtrees);
        RTCRX509CERTIFICATE Copy = Ca;
        Copy.TbsCertificate.pNameConstraints = &Nc;
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf-nc-dns-good"), hTrusted, NIL_RTCRSTORE, &Copy, 1, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        TestErrInfo Err;
        if (cSubtrees == 4080)
        {
            EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), VINF_SUCCESS) << Err.msg();
        }
        else
        {
            // The build went through, so the limit is met only in validation. "cur 0" says that no
            // entries were there before this CA's list.
            EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), VERR_NO_MEMORY);
            EXPECT_EQ(Err.msg(), "Too many permitted subtrees: 4096 (cur 0)");
        }
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        RTCrX509NameConstraints_Delete(&Nc);
    }
    releaseStore(hTrusted);
}

/** One general name of a crafted list: its context tag and content. */
struct NcName
{
    // The complete first byte of the encoding, not just the number of the form. Directory names
    // use a4 instead of 84 because a whole Name is wrapped inside, which makes the element a
    // constructed one.
    uint8_t bTag;
    Der     Content;
};

NcName ncDns(std::string const &str)   { return NcName{ 0x82, Der(str.begin(), str.end()) }; }
NcName ncEmail(std::string const &str) { return NcName{ 0x81, Der(str.begin(), str.end()) }; }
// The same helper serves both sides with different content: a constraint holds only a host or a
// domain with a leading dot, while a leaf's name holds the whole URI.
NcName ncUri(std::string const &str)   { return NcName{ 0x86, Der(str.begin(), str.end()) }; }
// Takes four bytes for an address in a leaf, and eight for a constraint, where the mask follows
// the address.
NcName ncIp(Der const &Bytes)          { return NcName{ 0x87, Bytes }; }
NcName ncDir(Der const &Name)          { return NcName{ 0xa4, Name }; }

Der ncEncode(NcName const &Name)
{
    return derTlv(Name.bTag, Name.Content);
}

// Each row puts a generated constraint list into a CA and a generated name list into a leaf, then
// times the validation alone and checks the verdict, so that a faster lookup cannot pass by giving
// wrong answers.
TEST(X509CertPathsValidate, NameConstraintsCostInProportion)
{
    /* A constraining CA of 20,000 excluded (or 4,080 permitted) subtrees and a leaf of
       20,000 alternative names (about 0.4 MB each): every name was tried on every
       subtree, 20,000 x 20,000 matches took seconds.  Each form, with the name that
       breaks the constraints (if any) looked at last. */
    ASSERT_TRUE(chainFiles().ok());
    uint32_t const cMany = 20000;
    auto const Ip = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return Der{ (uint8_t)a, (uint8_t)b, (uint8_t)c, (uint8_t)d }; };
    auto const IpRange = [](uint32_t a, uint32_t b, uint32_t c, uint32_t cBits)
    {
        // 24 bits give ffffff00 and 25 give ffffff80. Zero is treated apart because shifting a
        // 32-bit value by 32 is undefined in C++.
        uint32_t const uMask = cBits ? UINT32_MAX << (32 - cBits) : 0;
        return Der{ (uint8_t)a, (uint8_t)b, (uint8_t)c, 0,
                    (uint8_t)(uMask >> 24), (uint8_t)(uMask >> 16), (uint8_t)(uMask >> 8), (uint8_t)uMask };
    };
    auto const DirName = [](std::string const &strOrg, std::string const &strCn)
    {
        return derName({{"2.5.4.10", 0x0c, strOrg}, {"2.5.4.3", 0x0c, strCn}});
    };
    struct Row
    {
        const char *pszWhat;
        bool        fExcluded;
        // Rows with a permitted list use 4080, the most that the state can hold as tested above;
        // excluded lists are not bound by that number and use the full 20,000.
        uint32_t    cBases;
        // Called with 0 up to the count less one, and must give a different subtree each time.
        std::function<NcName(uint32_t)> Base;
        uint32_t    cNames;
        // Called in the same way. In the rows that must fail, index 0 gives the offending name;
        // the list is checked from its end, so all the good names have been tried by then.
        std::function<NcName(uint32_t)> Name;
        int         rc;
    };
    Row const aRows[] =
    {
        { "dns excluded", true, cMany, [](uint32_t i) { return ncDns("x" + std::to_string(i) + ".example.com"); },
          cMany, [](uint32_t i) { return ncDns("y" + std::to_string(i) + ".example.com"); }, VINF_SUCCESS },
        { "dns excluded, last name out", true, cMany, [](uint32_t i) { return ncDns("x" + std::to_string(i) + ".example.com"); },
          cMany, [](uint32_t i) { return ncDns(i ? "y" + std::to_string(i) + ".example.com" : "host.X19999.Example.COM"); },
          VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED },
        { "dns permitted", false, 4080, [](uint32_t i) { return ncDns(".p" + std::to_string(i) + ".example.com"); },
          cMany, [](uint32_t i) { return ncDns("h" + std::to_string(i) + ".p" + std::to_string(i % 4080) + ".example.com"); },
          VINF_SUCCESS },
        { "dns permitted, last name out", false, 4080, [](uint32_t i) { return ncDns(".p" + std::to_string(i) + ".example.com"); },
          cMany, [](uint32_t i) { return ncDns(i ? "h" + std::to_string(i) + ".p" + std::to_string(i % 4080) + ".example.com"
                                                 : "p1.example.com"); },
          VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED },
        { "email excluded", true, cMany,
          [](uint32_t i) { return ncEmail(i & 1 ? "u" + std::to_string(i) + "@example.com" : "x" + std::to_string(i) + ".example.com"); },
          cMany, [](uint32_t i) { return ncEmail(i ? "u" + std::to_string(i) + "@y" + std::to_string(i) + ".example.com"
                                                   : "U19999@Example.com"); },
          VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED },
        { "uri excluded", true, cMany,
          [](uint32_t i) { return ncUri(i & 1 ? ".x" + std::to_string(i) + ".example.com" : "h" + std::to_string(i) + ".example.com"); },
          cMany, [](uint32_t i) { return ncUri(i ? "https://y" + std::to_string(i) + ".example.com/p" : "https://a.x19999.example.com:8080/"); },
          VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED },
        { "ip excluded", true, cMany, [&](uint32_t i) { return ncIp(IpRange(10, i >> 8, i & 0xff, 24 + i % 9)); },
          cMany, [&](uint32_t i) { return ncIp(i ? Ip(192, 168, i >> 8, i & 0xff) : Ip(10, 78, 31, 0)); },
          VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED },
        { "dir excluded", true, cMany, [&](uint32_t i) { return ncDir(DirName("Org " + std::to_string(i), "Unit")); },
          cMany, [&](uint32_t i) { return ncDir(i ? DirName("Other " + std::to_string(i), "Unit") : DirName("ORG  19999", "unit")); },
          VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED },
    };

    RTCRSTORE hTrusted = makeStore({ "root" });
    RTCRX509CERTIFICATE const &Ca   = cert("int-nc-permit-dns");
    RTCRX509CERTIFICATE const &Leaf = cert("leaf-nc-dns-good");
    for (Row const &R : aRows)
    {
        SCOPED_TRACE(R.pszWhat);
        Der Subtrees;
        for (uint32_t i = 0; i < R.cBases; i++)
        {
            Der const One = derSeq({ ncEncode(R.Base(i)) });
            Subtrees.insert(Subtrees.end(), One.begin(), One.end());
        }
        // The tag decides what the same list means: a1 forbids the names below the subtrees, a0
        // allows no others of that form. The decoded Nc may refer to these bytes, so they live as
        // long as it does.
        Der const NcDer = derSeq({ derTlv(R.fExcluded ? 0xa1 : 0xa0, Subtrees) });
        RTCRX509NAMECONSTRAINTS Nc;
        ASSERT_EQ(decodeDer(NcDer, &Nc, RTCrX509NameConstraints_DecodeAsn1), VINF_SUCCESS);

        Der Names;
        for (uint32_t i = 0; i < R.cNames; i++)
        {
            Der const Enc = ncEncode(R.Name(i));
            Names.insert(Names.end(), Enc.begin(), Enc.end());
        }
        Der const SanDer = derTlv(0x30, Names);     /* the decoded names point into it */
        RTCRX509GENERALNAMES San;
        ASSERT_EQ(decodeDer(SanDer, &San, RTCrX509GeneralNames_DecodeAsn1), VINF_SUCCESS);
        ASSERT_EQ(San.cItems, R.cNames);
        RTCRX509CERTIFICATE CaCopy   = Ca;      /* shallow, never deleted */
        RTCRX509CERTIFICATE LeafCopy = Leaf;
        // The signatures still fit, as the encoded certificates are untouched; only the lists that
        // validation reads are exchanged. Both lists stay the property of this round and are
        // deleted after the path object is gone.
        CaCopy.TbsCertificate.pNameConstraints  = &Nc;
        LeafCopy.TbsCertificate.pSubjectAltName = &San;

        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &LeafCopy, hTrusted, NIL_RTCRSTORE, &CaCopy, 1, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        TestErrInfo Err;
        // Started after encoding, decoding and building, which take time of their own with lists
        // this long and are not what the limit is about.
        auto const tsStart = std::chrono::steady_clock::now();
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), R.rc) << Err.msg();
        EXPECT_LT(secondsSince(tsStart), g_cCostSecondsAllowed);
        if (R.rc == VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED)
        {
            EXPECT_EQ(Err.msg(), g_szAltNameNc);
        }
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        RTCrX509GeneralNames_Delete(&San);
        RTCrX509NameConstraints_Delete(&Nc);
    }
    releaseStore(hTrusted);
}

// Looks at how the lists of two CAs in a row are combined, for cost and for result.
TEST(X509CertPathsValidate, PermittedSubtreesIntersectInProportion)
{
    /* Two constraining CAs in a row, 4,080 and 20,001 permitted dNSName subtrees (0.4 MB):
       each subtree of the second was compared with each of the first's (several seconds).
       The leaf's www.sub.good.example passes when the second CA's sub.good.example meets the
       first's good.example (in either order), and not when the lists do not meet. */
    ASSERT_TRUE(chainFiles().ok());
    auto const NcOf = [](uint32_t cBases, std::function<std::string(uint32_t)> const &Name)
    {
        Der Subtrees;
        for (uint32_t i = 0; i < cBases; i++)
        {
            Der const One = derSeq({ derStr(0x82, Name(i)) });
            Subtrees.insert(Subtrees.end(), One.begin(), One.end());
        }
        return derSeq({ derTlv(0xa0, Subtrees) });
    };
    struct Row
    {
        const char *pszWhat;
        // The only name in this list that can matter to the leaf; the others are fillers under
        // example.com.
        const char *pszFirst;       /* the first CA's last subtree */
        const char *pszSecond;      /* the second CA's middle subtree */
        int         rc;
    };
    Row const aRows[] =
    {
        { "lists meet (narrower second)",  "good.example",      "sub.good.example",  VINF_SUCCESS },
        { "lists meet (narrower first)",   "sub.good.example",  "good.example",      VINF_SUCCESS },
        { "lists meet (equal, other case)", "Sub.Good.Example", "sub.good.EXAMPLE",  VINF_SUCCESS },
        { "lists do not meet",             "good.example",      "other.example",     VERR_CR_X509_CPV_ALT_NAME_NOT_PERMITTED },
    };
    RTCRSTORE hTrusted = makeStore({ "root" });
    for (Row const &R : aRows)
    {
        SCOPED_TRACE(R.pszWhat);
        std::string const strFirst = R.pszFirst, strSecond = R.pszSecond;
        // Indexes 0 to 4078 are fillers and 4079 is the name of the row, so the match is found at
        // the very end. The list has 4080 entries, the most that fit.
        Der const Nc1Der = NcOf(4080, [&](uint32_t i) { return i < 4079 ? ".p" + std::to_string(i) + ".example.com" : strFirst; });
        // Index 10000 is the exact middle of 20001 entries. This list is much longer than the
        // permitted state can hold, and yet the rows whose lists meet must pass.
        Der const Nc2Der = NcOf(20001, [&](uint32_t i) { return i == 10000 ? strSecond : "q" + std::to_string(i) + ".other.org"; });
        RTCRX509NAMECONSTRAINTS Nc1, Nc2;
        ASSERT_EQ(decodeDer(Nc1Der, &Nc1, RTCrX509NameConstraints_DecodeAsn1), VINF_SUCCESS);
        ASSERT_EQ(decodeDer(Nc2Der, &Nc2, RTCrX509NameConstraints_DecodeAsn1), VINF_SUCCESS);
        // The second CA is issued by the first and issues the leaf. Both get their own constraints
        // replaced, so the generated lists alone decide.
        RTCRX509CERTIFICATE aCas[2] = { cert("int-nc-permit-dns"), cert("int-nc2-dns-sub") };   /* shallow */
        aCas[0].TbsCertificate.pNameConstraints = &Nc1;
        aCas[1].TbsCertificate.pNameConstraints = &Nc2;
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf-nc2-dns-sub-in"), hTrusted, NIL_RTCRSTORE, aCas, 2, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        TestErrInfo Err;
        auto const tsStart = std::chrono::steady_clock::now();
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), R.rc) << Err.msg();
        EXPECT_LT(secondsSince(tsStart), g_cCostSecondsAllowed);
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
        RTCrX509NameConstraints_Delete(&Nc2);
        RTCrX509NameConstraints_Delete(&Nc1);
    }
    releaseStore(hTrusted);
}

// Validates each chain twice on the same object, first with an empty initial policy set and then
// with one named policy, which it writes into the internal record.
TEST(X509CertPathsValidate, NamedInitialPolicySet)
{
    ASSERT_TRUE(chainFiles().ok());
    /* No operation names initial policies (an empty set counts as anyPolicy); the record's
       set is filled here to run the wrap-up intersection with named policies. */
    RTASN1OBJID Policy1, Policy2;
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&Policy1, "1.3.6.1.4.1.99999.2.1", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&Policy2, "1.3.6.1.4.1.99999.2.2", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    static struct { const char *pszInt, *pszLeaf; bool fPolicy1; int rc; } const s_aCases[] =
    {
        /* anyPolicy nodes at the end become nodes of the named policy. */
        { "int-reqexp", "leaf-reqexp-any", true,  VINF_SUCCESS },
        /* A leaf policy under an anyPolicy parent stays only when named... */
        { "int-inhany", "leaf-inhany-1",   true,  VINF_SUCCESS },
        /* ...else the tree empties and the required explicit policy fails at wrap-up. */
        { "int-inhany", "leaf-inhany-1",   false, VERR_CR_X509_CPV_NO_VALID_POLICY },
    };
    RTCRSTORE hTrusted = makeStore({ "root" });
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszLeaf);
        // An array of this round, lent to the path object. It must be taken out of the object
        // again before the round ends.
        PCRTASN1OBJID apSet[1] = { Case.fPolicy1 ? &Policy1 : &Policy2 };
        RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
        ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert(Case.pszLeaf), hTrusted, NIL_RTCRSTORE, &cert(Case.pszInt), 1,
                                            nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
        // Shows that the chain is good in itself, so a refusal afterwards can only come from the
        // named policy.
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, nullptr), VINF_SUCCESS);  /* empty set: as anyPolicy */
        hPaths->cInitialUserPolicySet   = 1;
        hPaths->papInitialUserPolicySet = apSet;
        TestErrInfo Err;
        EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), Case.rc) << Err.msg();
        if (Case.rc != VINF_SUCCESS)
        {
            // The text differs from the one used in the table above: there the tree empties while
            // the certificates are processed, here only in the final step after the last one.
            EXPECT_EQ(Err.msg(), "No valid policy (wrap-up).");
        }
        else
        {
            /* The tree's deepest nodes hold the named policy. */
            RTCRX509CERTPATHSPOLICYNODE const *pNode = hPaths->Val.paValidPolicyDepthLists[2].pHead;
            // List 2 is the depth of the leaf, the anchor being depth 0 and the intermediate depth
            // 1. The tree stays readable after validation. The named policy must be its only node,
            // hence no next entry in the list.
            ASSERT_NE(pNode, nullptr);
            EXPECT_EQ(RTAsn1ObjId_Compare(pNode->pValidPolicy, &Policy1), 0);
            EXPECT_EQ(pNode->InDepth.pNext, nullptr);
        }
        // The array belongs to the test, so the object must not still point at it when it is
        // released.
        hPaths->cInitialUserPolicySet   = 0;
        hPaths->papInitialUserPolicySet = nullptr;
        EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    }
    releaseStore(hTrusted);
    RTAsn1ObjId_Delete(&Policy2);
    RTAsn1ObjId_Delete(&Policy1);
}

// Makes sure that the policy tree has an upper bound when mappings would let it grow by a constant
// factor for each certificate.
TEST(X509CertPathsValidate, PolicyMappingsDoNotMultiplyWithoutBound)
{
    /* Six intermediates that each list seven policies and map each of them to each of them,
       and a leaf that lists them (16 KB): every node of the valid policy tree got seven
       children per certificate, 7^7 = 823,543 nodes at the leaf (one more intermediate:
       5.7 million).  The tree stops at its limit. */
    static ScriptMaterial s_Mesh("make-policy-mesh.sh");
    ASSERT_TRUE(s_Mesh.ok());
    // Held through pointers because a Cert cannot be copied. They also keep the originals alive
    // while the shallow copies below are in use.
    std::vector<std::unique_ptr<Cert>> vCerts;
    for (const char *pszName : { "int1", "int2", "int3", "int4", "int5", "int6", "leaf" })
    {
        vCerts.emplace_back(new Cert(s_Mesh.path(std::string(pszName) + ".der")));
        ASSERT_EQ(vCerts.back()->rc, VINF_SUCCESS) << pszName;
    }
    std::vector<RTCRX509CERTIFICATE> vInts;
    // Stops one short of the end: the last entry is the leaf, which is the target and not a
    // source.
    for (size_t i = 0; i + 1 < vCerts.size(); i++)
        vInts.push_back(vCerts[i]->Rec);        /* shallow copies, kept while the originals live */
    RTCRSTORE hTrusted = NIL_RTCRSTORE;
    ASSERT_EQ(RTCrStoreCreateInMem(&hTrusted, 1), VINF_SUCCESS);
    // makeStore() reads from the other material, so the root of this one is added by hand.
    std::vector<uint8_t> const Root = s_Mesh.bytes("root.der");
    ASSERT_EQ(RTCrStoreCertAddEncoded(hTrusted, RTCRCERTCTX_F_ENC_X509_DER, Root.data(), Root.size(), nullptr), VINF_SUCCESS);

    RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
    ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &vCerts.back()->Rec, hTrusted, NIL_RTCRSTORE, vInts.data(),
                                        (uint32_t)vInts.size(), nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTCrX509CertPathsGetPathCount(hPaths), 1u);
    TestErrInfo Err;
    auto const tsStart = std::chrono::steady_clock::now();
    // Growing sevenfold, the tree has 1 + 7 + 49 + 343 + 2401 = 2801 nodes after four
    // certificates. The fifth would add 16,807, so the limit of 4096 is met there, long before the
    // leaf. As with the path tree, the status means the bound.
    EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), VERR_NO_MEMORY);
    EXPECT_LT(secondsSince(tsStart), 1.0);
    EXPECT_EQ(Err.msg(), "The valid policy tree reached its limit of 4096 nodes");
    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    releaseStore(hTrusted);
}

// Checks that matching a long policy list against the parent's depth stays cheap, and that the
// nodes made are the right ones in the right order.
TEST(X509CertPathsValidate, CertificatePoliciesCostInProportion)
{
    /* An intermediate of 3,000 policies and a leaf of 80,000 (1.3 MB), the leaf's first
       1,000 being the intermediate's: each leaf policy was looked for through every node
       of the intermediate's depth (240 million comparisons, seconds).  The leaf depth gets
       the 1,000 nodes, made in the order of the leaf's policies from the last. */
    ASSERT_TRUE(chainFiles().ok());
    auto const PoliciesOf = [](uint32_t c, uint32_t cSame)
    {
        Der Content;
        for (uint32_t i = 0; i < c; i++)
        {
            // The first cSame numbers are the plain index and the others start at 100000. The CA
            // has 0 to 2999; the leaf has 0 to 999 and then 101000 to 179999. The two lists thus
            // share exactly the first 1000.
            Der const One = derSeq({ derOid(("1.3.6.1.4.1.99999.7." + std::to_string(i < cSame ? i : 100000 + i)).c_str()) });
            Content.insert(Content.end(), One.begin(), One.end());
        }
        return derTlv(0x30, Content);
    };
    Der const CaDer   = PoliciesOf(3000, 3000);
    Der const LeafDer = PoliciesOf(80000, 1000);
    RTCRX509CERTIFICATEPOLICIES CaPolicies, LeafPolicies;
    ASSERT_EQ(decodeDer(CaDer, &CaPolicies, RTCrX509CertificatePolicies_DecodeAsn1), VINF_SUCCESS);
    ASSERT_EQ(decodeDer(LeafDer, &LeafPolicies, RTCrX509CertificatePolicies_DecodeAsn1), VINF_SUCCESS);
    RTCRX509CERTIFICATE Ca = cert("int"), Leaf = cert("leaf");      /* shallow, never deleted */
    // The policy lists are owned here and only lent to the shallow certificates, so they are
    // deleted at the end, after the path object.
    Ca.TbsCertificate.pCertificatePolicies   = &CaPolicies;
    Leaf.TbsCertificate.pCertificatePolicies = &LeafPolicies;
    RTCRSTORE hTrusted = makeStore({ "root" });
    RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
    ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &Leaf, hTrusted, NIL_RTCRSTORE, &Ca, 1, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
    TestErrInfo Err;
    auto const tsStart = std::chrono::steady_clock::now();
    // The 79,000 policies that the CA does not list just get no node. That is no error, since
    // nothing in this chain calls for an explicit policy.
    EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, &Err), VINF_SUCCESS) << Err.msg();
    EXPECT_LT(secondsSince(tsStart), g_cCostSecondsAllowed);
    uint32_t cLeafNodes = 0;
    RTCRX509CERTPATHSPOLICYNODE const *pFirst = hPaths->Val.paValidPolicyDepthLists[2].pHead;
    for (RTCRX509CERTPATHSPOLICYNODE const *pNode = pFirst; pNode; pNode = pNode->InDepth.pNext)
        cLeafNodes++;
    EXPECT_EQ(cLeafNodes, 1000u);
    ASSERT_NE(pFirst, nullptr);
    // The list runs from the leaf's last matching policy to its first: 999 at the head and 0 at
    // the tail. Each node hangs below the parent of the same policy, which the check of pParent
    // confirms for the head.
    EXPECT_EQ(RTAsn1ObjId_CompareWithString(pFirst->pValidPolicy, "1.3.6.1.4.1.99999.7.999"), 0);
    EXPECT_EQ(RTAsn1ObjId_CompareWithString(hPaths->Val.paValidPolicyDepthLists[2].pTail->pValidPolicy, "1.3.6.1.4.1.99999.7.0"), 0);
    EXPECT_EQ(RTAsn1ObjId_CompareWithString(pFirst->pParent->pValidPolicy, "1.3.6.1.4.1.99999.7.999"), 0);
    // pFirst points into the tree of this object and must not be used from here on.
    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    releaseStore(hTrusted);
    RTCrX509CertificatePolicies_Delete(&LeafPolicies);
    RTCrX509CertificatePolicies_Delete(&CaPolicies);
}

// Checks that validation turns down bad handles, indexes and pointers, and that the object still
// works afterwards.
TEST(X509CertPathsValidate, Refusals)
{
    ASSERT_TRUE(chainFiles().ok());
    RTCRX509CERTPATHS hBogus = (RTCRX509CERTPATHS)(void *)&cert("leaf");
    EXPECT_EQ(RTCrX509CertPathsValidateOne(hBogus, 0, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTCrX509CertPathsValidateAll(hBogus, nullptr, nullptr), VERR_INVALID_HANDLE);

    RTCRSTORE hTrusted = makeStore({ "root" });
    RTCRX509CERTPATHS hPaths = NIL_RTCRX509CERTPATHS;
    ASSERT_EQ(RTCrX509CertPathsCreateEx(&hPaths, &cert("leaf"), hTrusted, NIL_RTCRSTORE, &cert("int"), 1, nullptr),
              VINF_SUCCESS);
    /* Nothing built yet. */
    EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 0, nullptr), VERR_INVALID_PARAMETER);
    // There is no path before the build, so validation is refused as a wrong use instead of
    // reporting that no path is valid.
    EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, nullptr, nullptr), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTCrX509CertPathsBuild(hPaths, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509CertPathsValidateOne(hPaths, 1, nullptr), VERR_NOT_FOUND);
    // An address that is not null but too low to be valid. It must be turned down before anything
    // is written there, as a write would crash the test.
    EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, (uint32_t *)(uintptr_t)16, nullptr), VERR_INVALID_POINTER);
    // The count is optional. The success also shows that the refused calls before it left the
    // paths unharmed.
    EXPECT_EQ(RTCrX509CertPathsValidateAll(hPaths, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509CertPathsRelease(hPaths), 0u);
    releaseStore(hTrusted);
}

} /* namespace */
