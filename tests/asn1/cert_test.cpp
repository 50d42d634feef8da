/*
 * Real material: certificates made by "openssl req -x509" (tests/data/
 * make-asn1-certs.sh, run into a temporary directory).  The cursor walk must
 * find every element "openssl asn1parse" lists, the certificate read through
 * generated types must re-encode to the same bytes, its public key must match
 * "openssl x509 -modulus", and every single-byte mutation and every prefix
 * must decode or fail cleanly without reading past the input (which ends at
 * an inaccessible page), a failed decode leaving its record all zero.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"
#include "asn1-test-types-gen.h"
#include "asn1-walk.h"
#include "asn1-certs.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace
{
// One element reduced to the four numbers that both asn1parse and the cursor walk can supply. The
// tag is not kept, so a comparison rests on position, depth and lengths alone.
struct ParsedElem
{
    uint32_t off, depth, cbHdr, cb;
    // Comparing whole vectors of elements in one EXPECT_EQ depends on this operator.
    bool operator==(const ParsedElem &o) const
    { return off == o.off && depth == o.depth && cbHdr == o.cbHdr && cb == o.cb; }
};

// Lets gtest print mismatching elements in a notation close to asn1parse's own lines instead of
// raw bytes.
std::ostream &operator<<(std::ostream &os, const ParsedElem &e)
{
    return os << e.off << ":d=" << e.depth << " hl=" << e.cbHdr << " l=" << e.cb;
}

/** "    4:d=1  hl=4 l= 547 cons: SEQUENCE" lines of openssl asn1parse. */
std::vector<ParsedElem> asn1parse(const std::string &file)
{
    std::vector<ParsedElem> v;
    // If the command cannot run, its output is empty and so is the returned list; the caller's
    // minimum count turns that into a test failure.
    std::istringstream in(runCommand("openssl asn1parse -inform DER -in '" + file + "'"));
    for (std::string line; std::getline(in, line);)
    {
        ParsedElem e;
        // All four numbers must match, so other output lines are dropped. The padding after "l="
        // is harmless because %u skips blanks: "    4:d=1  hl=4 l= 547" gives off 4, depth 1,
        // cbHdr 4, cb 547.
        if (sscanf(line.c_str(), " %u:d=%u hl=%u l=%u", &e.off, &e.depth, &e.cbHdr, &e.cb) == 4)
            v.push_back(e);
    }
    return v;
}

const char *const g_apszCerts[] = { "rsa.der", "ec.der", "rsa4k.der" };
}

TEST(Asn1Certs, CursorWalkMatchesAsn1parse)
{
    // The first call of get() in the program runs the script; later tests reuse its directory.
    ASSERT_TRUE(CertFiles::get().ok());
    for (const char *pszCert : g_apszCerts)
    {
        SCOPED_TRACE(pszCert);
        std::vector<uint8_t> der = CertFiles::get().bytes(pszCert);
        // bytes() returns an empty vector for a file it cannot open, so this stops the test before
        // it compares nothing with nothing.
        ASSERT_GT(der.size(), 100u);
        std::vector<ParsedElem> expected = asn1parse(CertFiles::get().path(pszCert));
        ASSERT_GT(expected.size(), 20u);

        // Declared before the tree and so destroyed after it: the input stays mapped until the
        // tree has deleted its nodes.
        GuardedBuf Buf(der);
        Asn1WalkTree Tree(4096);
        // Must be set before walk(), which computes each node's offInput as the distance from this
        // pointer.
        Tree.pbInput = Buf.data();
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator,
                                                        RTASN1CURSOR_FLAGS_DER, "Cert");
        ASSERT_EQ(Tree.walk(pCursor), VINF_SUCCESS);
        std::vector<ParsedElem> found;
        // walk() takes the next array slot on entering an element, so a parent comes before its
        // children and those before its next sibling. That is also the order of asn1parse's lines,
        // hence no sorting.
        for (uint32_t i = 0; i < Tree.cNodes; i++)
        {
            const Asn1WalkNode &N = Tree.paNodes[i];
            found.push_back({ N.offInput, N.cDepth, N.u.Core.cbHdr, N.u.Core.cb });
        }
        EXPECT_EQ(found, expected);

        /* The tree writes back the same bytes. */
        Asn1WalkNode Root;
        asn1WalkInitRoot(&Root, &Tree);
        EXPECT_EQ(encodeDer(&Root.u.Core), der);
    }
}

TEST(Asn1Certs, GeneratedTypesReencodeAndPublicKey)
{
    ASSERT_TRUE(CertFiles::get().ok());
    for (const char *pszCert : g_apszCerts)
    {
        SCOPED_TRACE(pszCert);
        std::vector<uint8_t> der = CertFiles::get().bytes(pszCert);
        GuardedBuf Buf(der);
        TestErrInfo ErrInfo;
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), ErrInfo.get(),
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "Cert");
        RTTSTCERT Cert;
        ASSERT_EQ(RTTstCert_DecodeAsn1(pCursor, 0, &Cert, "Cert"), VINF_SUCCESS) << ErrInfo.msg();
        // X.509 numbers its versions from zero: the value 2 means v3.
        EXPECT_EQ(Cert.TbsCertificate.T0.Version.uValue.u, 2u);
        // Only rsa4k.der may lack the [3] extensions field.
        EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&Cert.TbsCertificate.T3.CtxTag3) || strcmp(pszCert, "rsa4k.der") == 0);
        EXPECT_EQ(RTTstCert_CheckSanity(&Cert, 0, &ErrInfo, "Cert"), VINF_SUCCESS) << ErrInfo.msg();
        EXPECT_EQ(encodeDer(&Cert.SeqCore), der);

        RTTSTCERT Clone;
        ASSERT_EQ(RTTstCert_Clone(&Clone, &Cert, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTTstCert_Compare(&Clone, &Cert), 0);
        // Equal bytes show that the clone carries the full content, beyond what Compare looks at.
        EXPECT_EQ(encodeDer(&Clone.SeqCore), der);
        RTTstCert_Delete(&Clone);

        /* The signature algorithm appears twice and agrees. */
        EXPECT_EQ(RTAsn1ObjId_Compare(&Cert.SignatureAlgorithm.Algorithm, &Cert.TbsCertificate.Signature.Algorithm), 0);

        if (!strcmp(pszCert, "rsa.der"))
        {
            /* The critical basicConstraints extension: DEFAULT member decoded as present. */
            PCRTTSTEXTENSIONS pExts = &Cert.TbsCertificate.T3.Extensions;
            bool fFoundCritical = false;
            // Critical must be both true and flagged present, which tells an encoded value from a
            // filled-in default. Without a matching extension the flag stays false.
            for (uint32_t i = 0; i < pExts->cItems; i++)
                if (RTAsn1ObjId_CompareWithString(&pExts->paItems[i].ExtnId, "2.5.29.19") == 0)
                    fFoundCritical = pExts->paItems[i].Critical.fValue == 1
                                  && (pExts->paItems[i].Critical.Asn1Core.fFlags & RTASN1CORE_F_PRESENT);
            EXPECT_TRUE(fFoundCritical);

            /* RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER } inside the BIT STRING. */
            PCRTASN1BITSTRING pKey = &Cert.TbsCertificate.SubjectPublicKeyInfo.SubjectPublicKey;
            EXPECT_STREQ(Cert.TbsCertificate.SubjectPublicKeyInfo.Algorithm.Algorithm.szObjId, "1.2.840.113549.1.1.1");
            // Dividing cBits by 8 below gives the key's byte count only when the BIT STRING has no
            // unused bits.
            ASSERT_EQ(pKey->cBits % 8, 0u);
            RTASN1CURSORPRIMARY KeyPrimary;
            PRTASN1CURSOR pKeyCursor = RTAsn1CursorInitPrimary(&KeyPrimary, pKey->uBits.pv, pKey->cBits / 8, ErrInfo.get(),
                                                               &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "Key");
            RTASN1CORE SeqCore;
            RTASN1CURSOR SeqCursor;
            // SeqCursor covers the content of the sequence, so the two integers must be read in
            // their encoded order and CheckEnd then proves that nothing follows them.
            ASSERT_EQ(RTAsn1CursorGetSequenceCursor(pKeyCursor, 0, &SeqCore, &SeqCursor, "RSAPublicKey"), VINF_SUCCESS);
            RTASN1INTEGER Modulus, Exponent;
            ASSERT_EQ(RTAsn1Integer_DecodeAsn1(&SeqCursor, 0, &Modulus, "Modulus"), VINF_SUCCESS);
            ASSERT_EQ(RTAsn1Integer_DecodeAsn1(&SeqCursor, 0, &Exponent, "Exponent"), VINF_SUCCESS);
            EXPECT_EQ(RTAsn1CursorCheckEnd(&SeqCursor), VINF_SUCCESS);
            EXPECT_EQ(Exponent.uValue.u, 65537u);
            std::string strModulus = "Modulus=";
            for (uint32_t i = 0; i < Modulus.Asn1Core.cb; i++)
            {
                // INTEGER is signed, so a modulus with its top bit set is preceded by a zero byte,
                // which openssl does not print. A 2048-bit modulus has 257 content bytes, of which
                // 256 are printed as 512 digits.
                if (i == 0 && Modulus.Asn1Core.uData.pu8[0] == 0)
                    continue;       /* the sign byte */
                char sz[4];
                snprintf(sz, sizeof(sz), "%02X", Modulus.Asn1Core.uData.pu8[i]);
                strModulus += sz;
            }
            std::ifstream in(CertFiles::get().path("rsa.modulus"));
            std::string strExpected;
            std::getline(in, strExpected);
            EXPECT_EQ(strModulus, strExpected);
            // Bits count from zero, so 2047 as the highest set bit means a 2048-bit modulus.
            EXPECT_EQ(RTAsn1Integer_UnsignedLastBit(&Modulus), 2047);
        }
        RTTstCert_Delete(&Cert);
        // Delete must leave the record as zeroed as a failed decode does.
        EXPECT_TRUE(isAllZero(Cert));
    }
}

namespace
{
/** Decodes @a cb bytes placed right before the guard page; checks the clean-failure rules. */
void decodeEverything(GuardedBuf &Guard, const uint8_t *pbSrc, uint32_t cb, Asn1WalkTree &Tree)
{
    // Aligns the input with the end of the guarded buffer, so a short prefix also ends at the
    // inaccessible page: 10 bytes in a buffer of 100 start at offset 90. cb must not exceed
    // Guard.size(). The const cast works because the data pages are mapped writable.
    uint8_t *pbDst = (uint8_t *)(uintptr_t)Guard.data() + Guard.size() - cb;
    if (cb)
        memcpy(pbDst, pbSrc, cb);
    // Each input is decoded twice, first without the DER restrictions and then with them.
    static const uint8_t s_afRules[] = { 0, RTASN1CURSOR_FLAGS_DER };
    for (uint8_t fRules : s_afRules)
    {
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pbDst, cb, NULL, &g_RTAsn1DefaultAllocator, fRules, NULL);
        RTTSTCERT Cert;
        int rc = RTTstCert_DecodeAsn1(pCursor, 0, &Cert, "Cert");
        if (RT_FAILURE(rc))
        {
            // A fatal assertion returns from this helper only; callers that want to stop check
            // HasFatalFailure().
            ASSERT_TRUE(isAllZero(Cert));
        }
        else
        {
            int rcEnc = VINF_SUCCESS;
            std::vector<uint8_t> out = encodeDer(&Cert.SeqCore, &rcEnc);
            // The encoder writes DER, so only input accepted under DER rules has to come back
            // unchanged. An encoding failure is tolerated here, since altered input may decode
            // into something that cannot be written.
            if (fRules && RT_SUCCESS(rcEnc))
            {
                // The decoder may stop before the end of the input, so only the consumed part is
                // compared: with 800 bytes and 20 left, the first 780.
                ASSERT_EQ(out, std::vector<uint8_t>(pbDst, pbDst + cb - pCursor->cbLeft));
            }
            // The result is ignored because altered certificates may well be insane; the check
            // just has to cope with them.
            RTTstCert_CheckSanity(&Cert, 0, NULL, "Cert");
            RTTstCert_Delete(&Cert);
        }

        // The decode above moved the cursor, so the walk needs a new one at the start.
        pCursor = RTAsn1CursorInitPrimary(&Primary, pbDst, cb, NULL, &g_RTAsn1DefaultAllocator, fRules, NULL);
        Tree.pbInput = pbDst;
        rc = Tree.walk(pCursor);
        // Unlike the certificate decoder, a successful walk has consumed everything, so encoding
        // must succeed and the whole input must match. Empty input gives a root without children
        // and empty output.
        if (RT_SUCCESS(rc) && fRules)
        {
            Asn1WalkNode Root;
            asn1WalkInitRoot(&Root, &Tree);
            int rcEnc = VINF_SUCCESS;
            std::vector<uint8_t> out = encodeDer(&Root.u.Core, &rcEnc);
            ASSERT_EQ(rcEnc, VINF_SUCCESS);
            ASSERT_EQ(out, std::vector<uint8_t>(pbDst, pbDst + cb));
        }
        // Needed after failed walks too, as they leave partial nodes behind. The next walk must
        // start at node 0, where asn1WalkInitRoot expects the first element.
        Tree.clear();
    }
}
}

TEST(Asn1Certs, MutationsAndPrefixesStayInside)
{
    ASSERT_TRUE(CertFiles::get().ok());
    std::vector<uint8_t> der = CertFiles::get().bytes("rsa.der");
    GuardedBuf Guard(der);
    Asn1WalkTree Tree(4096);
    std::vector<uint8_t> mutated = der;
    /* Every other value at every position. */
    for (size_t off = 0; off < der.size(); off++)
    {
        for (unsigned b = 0; b < 256; b++)
        {
            // The unchanged certificate is covered by the last prefix below.
            if (b == der[off])
                continue;
            mutated[off] = (uint8_t)b;
            decodeEverything(Guard, mutated.data(), (uint32_t)mutated.size(), Tree);
            if (HasFatalFailure())
                return;
        }
        // Restores the byte so that each input differs from the certificate in one position only.
        mutated[off] = der[off];
    }
    // Runs from the empty input up to and including the whole certificate.
    for (uint32_t cb = 0; cb <= der.size(); cb++)
    {
        decodeEverything(Guard, der.data(), cb, Tree);
        if (HasFatalFailure())
            return;
    }
}

TEST(Asn1Certs, HandMadeBadInput)
{
    static const char *const s_apszInputs[] = {
        "30 80 02 01 01 00 00",                 /* indefinite length */
        "30 84 00 00 00 03 02 01 01",           /* non-minimal length (refused under DER) */
        "30 81 03 02 01 01",
        "30 05 02 01 01",                       /* truncated */
        "30 03 02 05 01",
        "30 82 ff ff 02",
        "30 85 00 00 00 00 03 02 01 01",
        "1f 81 01 00",
        "30 06 a0 04 02 02 01",
        "",
    };
    // Only the size matters, as decodeEverything overwrites the tail; it must hold the longest
    // input above, which is 10 bytes.
    GuardedBuf Guard(std::vector<uint8_t>(64));
    Asn1WalkTree Tree(4096);
    for (const char *psz : s_apszInputs)
    {
        SCOPED_TRACE(psz);
        std::vector<uint8_t> in = hexBytes(psz);
        // No particular status is expected, only the rules that decodeEverything checks.
        decodeEverything(Guard, in.data(), (uint32_t)in.size(), Tree);
    }

    /* 200 nested SEQUENCEs: refused at depth 64, nothing read outside. */
    std::vector<uint8_t> nested;
    // Builds from the inside out, each round putting a header before what exists: 30 00, then 30
    // 02 30 00. The first 64 rounds add 2 bytes each and the other 136 add 4, giving 672 bytes.
    for (unsigned i = 0; i < 200; i++)
    {
        uint32_t cb = (uint32_t)nested.size();
        std::vector<uint8_t> hdr = { 0x30 };
        if (cb < 0x80)
            hdr.push_back((uint8_t)cb);
        else
        {
            // Two length bytes are used even for 128 to 255, which is not the minimal form. The
            // outermost 104 levels are longer than that, so a walk from outside meets the depth
            // limit first.
            hdr.push_back(0x82);
            hdr.push_back((uint8_t)(cb >> 8));
            hdr.push_back((uint8_t)cb);
        }
        nested.insert(nested.begin(), hdr.begin(), hdr.end());
    }
    GuardedBuf NestedBuf(nested);
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, NestedBuf.data(), NestedBuf.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, NULL);
    Tree.pbInput = NestedBuf.data();
    EXPECT_EQ(Tree.walk(pCursor), VERR_ASN1_TOO_DEEPLY_NESTED);
    // Tree outlives NestedBuf, so its nodes are deleted here while their input is still mapped.
    Tree.clear();
    pCursor = RTAsn1CursorInitPrimary(&Primary, NestedBuf.data(), NestedBuf.size(), NULL, &g_RTAsn1DefaultAllocator,
                                      RTASN1CURSOR_FLAGS_DER, NULL);
    RTTSTCERT Cert;
    // Any failure will do here, as long as the record is left zeroed.
    EXPECT_NE(RTTstCert_DecodeAsn1(pCursor, 0, &Cert, "Cert"), VINF_SUCCESS);
    EXPECT_TRUE(isAllZero(Cert));
}
