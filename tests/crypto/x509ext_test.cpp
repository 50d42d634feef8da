/*
 * X.509 extensions: every identifier the library decodes (value kind, the
 * typed value below ExtnValue, DER written back, clones), unlisted
 * identifiers with arbitrary bytes, DEFAULT members, key usage of 16 and 17
 * bits, name constraints, the older authority key identifier's wrapper, and
 * failure messages that carry the cursor path.
 */
#include <nelk/crypto/x509.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "asn1/asn1-test-util.h"
#include "crypto/x509-der.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Builds certificate extensions byte by byte, decodes them, and checks the record, the typed value
// hanging below it and the bytes written back. derExt makes the input, and Ext decodes it in its
// constructor and deletes the record in its destructor, so a test starts from one declaration and
// then reads rc, Rec and Err. The typed value is reached by casting pEncapsulated to the structure
// that belongs to the identifier, which is meaningful only after rc has been checked. Failing
// input goes through the same path, with the message text examined instead of the record.
Der derBool(bool f) { return Der{0x01, 0x01, (uint8_t)(f ? 0xff : 0x00)}; }
Der derInt(uint8_t b) { return Der{0x02, 0x01, b}; }

/** An extension SEQUENCE with the given identifier and value bytes. */
Der derExt(const char *pszOid, const Der &value, bool fCritical = false)
{
    // The critical flag defaults to FALSE and DER leaves defaults out, so the non-critical form
    // below carries no BOOLEAN. The tests that compare re-encoded bytes with the input depend on
    // this.
    if (fCritical)
        return derSeq({derOid(pszOid), derBool(true), derTlv(0x04, value)});
    return derSeq({derOid(pszOid), derTlv(0x04, value)});
}

// Keeps the input next to what was decoded from it. The destructor body runs before the members
// are destroyed, so the bytes outlast the record.
struct Ext
{
    // Decoding happens in the body rather than in an initializer, because it writes to Err and
    // Rec, which are declared after bytes and must exist first.
    explicit Ext(Der der) : bytes(std::move(der)) { rc = decodeDer(bytes, &Rec, RTCrX509Extension_DecodeAsn1, "Ext", &Err); }
    // Runs after a failed decode as well, so a failing decoder has to leave a record that can
    // still be deleted.
    ~Ext() { RTCrX509Extension_Delete(&Rec); }
    Der               bytes;
    TestErrInfo       Err;
    RTCRX509EXTENSION Rec;
    int               rc;
};

// Two attributes, which is where the count of 2 issuer entries in the older key identifier test
// comes from.
Der usExample()
{
    return derName({{"2.5.4.6", 0x13, "US"}, {"2.5.4.10", 0x13, "Example"}});
}

TEST(X509Extension, EveryIdentifier)
{
    // enmValue is the expected value kind. Kind 1 stands for a value left raw, and the loop
    // derives from it whether pEncapsulated may be set.
    struct { const char *pszOid; Der value; uint32_t enmValue; } const aCases[] =
    {
        { "2.5.29.35", derSeq({derTlv(0x80, Der{1, 2, 3}), derTlv(0xa1, derTlv(0xa4, usExample())), derTlv(0x82, Der{7})}), 7 },
        { "2.5.29.1",  derSeq({derTlv(0x80, Der{1, 2}), derTlv(0xa1, usExample()), derTlv(0x82, Der{9})}), 8 },
        { "2.5.29.14", derTlv(0x04, Der{0xde, 0xad, 0xbe, 0xef}), 4 },
        { "2.5.29.15", Der{0x03, 0x02, 0x01, 0x86}, 3 },
        { "2.5.29.32", derSeq({derSeq({derOid("2.5.29.32.0"),
                                       derSeq({derSeq({derOid("1.3.6.1.5.5.7.2.1"), derStr(0x16, "http://cps.example/")}),
                                               derSeq({derOid("1.3.6.1.5.5.7.2.2"), derSeq({derStr(0x0c, "notice")})})})}),
                               derSeq({derOid("1.2.3.4")})}), 9 },
        { "2.5.29.33", derSeq({derSeq({derOid("1.2.3.4"), derOid("1.2.3.5")})}), 10 },
        { "2.5.29.17", derSeq({derStr(0x82, "www.example.com"), derTlv(0x87, Der{127, 0, 0, 1})}), 14 },
        { "2.5.29.18", derSeq({derStr(0x81, "ca@example.com")}), 14 },
        { "2.5.29.19", derSeq({derBool(true), derInt(3)}), 11 },
        { "2.5.29.30", derSeq({derTlv(0xa0, derSeq({derStr(0x82, ".example.com")})),
                               derTlv(0xa1, derSeq({derTlv(0x87, Der{10, 0, 0, 0, 255, 0, 0, 0})}))}), 12 },
        { "2.5.29.36", derSeq({derTlv(0x80, Der{0}), derTlv(0x81, Der{1})}), 13 },
        { "2.5.29.37", derSeq({derOid("1.3.6.1.5.5.7.3.1"), derOid("1.3.6.1.5.5.7.3.3")}), 6 },
        { "2.5.29.54", derInt(0), 5 },
        /* Not listed: the value stays raw, whatever its bytes. */
        { "2.5.29.52", derSeq({derOid("1.2.3")}), 1 },
        { "1.2.3.4.5", Der{0xff, 0xff, 0x00, 0x30}, 1 },
        { "1.2.3.4.5", Der(), 1 },
    };
    for (const auto &c : aCases)
    {
        Ext E(derExt(c.pszOid, c.value));
        // The identifier is printed with each check because the rows share one loop; a decode
        // failure ends the whole test, as the later checks read the record.
        ASSERT_EQ(E.rc, VINF_SUCCESS) << c.pszOid << ": " << E.Err.msg();
        EXPECT_EQ(E.Rec.enmValue, c.enmValue) << c.pszOid;
        EXPECT_EQ(E.Rec.ExtnValue.pEncapsulated != NULL, c.enmValue != 1) << c.pszOid;
        // The input had no critical BOOLEAN, yet the member counts as present: decoding fills in
        // the default FALSE.
        EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&E.Rec.Critical.Asn1Core));
        EXPECT_FALSE(E.Rec.Critical.fValue);
        EXPECT_EQ(RTCrX509Extension_CheckSanity(&E.Rec, 0, NULL, "Ext"), VINF_SUCCESS) << c.pszOid;
        // Byte equality also shows that the filled-in critical flag is not written out again.
        EXPECT_EQ(derEncode(&E.Rec.SeqCore), E.bytes) << c.pszOid;

        // The clone is a plain structure without a destructor, so it is deleted by hand at the end
        // of each round, while its source is still alive.
        RTCRX509EXTENSION Copy;
        ASSERT_EQ(RTCrX509Extension_Clone(&Copy, &E.Rec, &g_RTAsn1DefaultAllocator), VINF_SUCCESS) << c.pszOid;
        EXPECT_EQ(Copy.enmValue, c.enmValue);
        EXPECT_EQ(Copy.ExtnValue.pEncapsulated != NULL, c.enmValue != 1) << c.pszOid;
        EXPECT_EQ(RTCrX509Extension_Compare(&Copy, &E.Rec), 0) << c.pszOid;
        EXPECT_EQ(derEncode(&Copy.SeqCore), E.bytes) << c.pszOid;
        RTCrX509Extension_Delete(&Copy);
    }
}

TEST(X509Extension, Values)
{
    /* Inhibit anyPolicy 0. */
    Ext Inhibit(derExt("2.5.29.54", derInt(0)));
    ASSERT_EQ(Inhibit.rc, VINF_SUCCESS);
    PCRTASN1INTEGER pInt = (PCRTASN1INTEGER)Inhibit.Rec.ExtnValue.pEncapsulated;
    // Zero is a value of its own here: it must arrive as a decoded integer, not as a missing one.
    EXPECT_EQ(pInt->uValue.u, 0u);

    /* Basic constraints: empty, explicit FALSE, CA with a path length. */
    Ext Empty(derExt("2.5.29.19", derSeq({}), true));
    ASSERT_EQ(Empty.rc, VINF_SUCCESS);
    EXPECT_TRUE(Empty.Rec.Critical.fValue);
    PCRTCRX509BASICCONSTRAINTS pBc = (PCRTCRX509BASICCONSTRAINTS)Empty.Rec.ExtnValue.pEncapsulated;
    // The SEQUENCE was empty, so this member comes from its default. It has to look like a decoded
    // BOOLEAN, hence the checks for universal tag 1 and class 0.
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&pBc->CA.Asn1Core));
    EXPECT_FALSE(pBc->CA.fValue);
    EXPECT_EQ(pBc->CA.Asn1Core.uTag, 1u);
    EXPECT_EQ(pBc->CA.Asn1Core.fClass, 0u);
    // The path length has no default, so leaving it out must stay visible as absent.
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&pBc->PathLenConstraint.Asn1Core));
    // Writing out a default is not strict DER, but the decoder is expected to accept it.
    Ext False(derExt("2.5.29.19", derSeq({derBool(false)})));
    EXPECT_EQ(False.rc, VINF_SUCCESS);
    Ext Ca(derExt("2.5.29.19", derSeq({derBool(true), derInt(2)})));
    ASSERT_EQ(Ca.rc, VINF_SUCCESS);
    // pBc now points into another record. Both records stay alive to the end of the test through
    // their Ext objects.
    pBc = (PCRTCRX509BASICCONSTRAINTS)Ca.Rec.ExtnValue.pEncapsulated;
    EXPECT_TRUE(pBc->CA.fValue);
    EXPECT_EQ(pBc->PathLenConstraint.uValue.u, 2u);

    /* Name constraints: subtrees directly inside [0]; Minimum defaults to 0 tagged [0]. */
    Ext Nc(derExt("2.5.29.30", derSeq({derTlv(0xa0, derCat({derSeq({derStr(0x82, "example.com")}),
                                                            derSeq({derStr(0x81, "example.org"), derTlv(0x80, Der{0}),
                                                                    derTlv(0x81, Der{4})})}))})));
    ASSERT_EQ(Nc.rc, VINF_SUCCESS) << Nc.Err.msg();
    PCRTCRX509NAMECONSTRAINTS pNc = (PCRTCRX509NAMECONSTRAINTS)Nc.Rec.ExtnValue.pEncapsulated;
    ASSERT_EQ(pNc->PermittedSubtrees.cItems, 2u);
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&pNc->ExcludedSubtrees.SeqCore));
    // The first subtree omits Minimum and the second spells it out as 80 00. Both must read the
    // same: value 0, tag 0, context class 0x80.
    for (uint32_t i = 0; i < 2; i++)
    {
        PCRTCRX509GENERALSUBTREE pSub = &pNc->PermittedSubtrees.paItems[i];
        EXPECT_EQ(pSub->Minimum.uValue.u, 0u);
        EXPECT_EQ(pSub->Minimum.Asn1Core.uTag, 0u);
        EXPECT_EQ(pSub->Minimum.Asn1Core.fClass, 0x80u);
    }
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&pNc->PermittedSubtrees.paItems[0].Maximum.Asn1Core));
    EXPECT_EQ(pNc->PermittedSubtrees.paItems[1].Maximum.uValue.u, 4u);
    /* The default Minimum is not written back. */
    EXPECT_EQ(derEncode(&Nc.Rec.SeqCore), Nc.bytes);
    // A DNS base covers itself, while the second subtree is an e-mail base, another choice, and so
    // is not covered.
    EXPECT_TRUE(RTCrX509GeneralSubtree_ConstraintMatch(&pNc->PermittedSubtrees.paItems[0], &pNc->PermittedSubtrees.paItems[0]));
    EXPECT_FALSE(RTCrX509GeneralSubtree_ConstraintMatch(&pNc->PermittedSubtrees.paItems[0], &pNc->PermittedSubtrees.paItems[1]));

    /* Subject and issuer alternative names. */
    Ext San(derExt("2.5.29.17", derSeq({derStr(0x82, "a.example")})));
    Ext Ian(derExt("2.5.29.18", derSeq({derStr(0x82, "b.example")})));
    ASSERT_EQ(San.rc, VINF_SUCCESS);
    ASSERT_EQ(Ian.rc, VINF_SUCCESS);
    EXPECT_EQ(((PCRTCRX509GENERALNAMES)San.Rec.ExtnValue.pEncapsulated)->cItems, 1u);
    EXPECT_EQ(Ian.Rec.enmValue, 14u);
}

TEST(X509Extension, KeyUsageSizes)
{
    // Length 3 is one byte counting unused bits, here 0, and two data bytes, which gives 16 bits.
    Ext Bits16(derExt("2.5.29.15", Der{0x03, 0x03, 0x00, 0xff, 0x80}));
    EXPECT_EQ(Bits16.rc, VINF_SUCCESS) << Bits16.Err.msg();
    // Three data bytes with 7 unused bits: 24 - 7 = 17 bits, one more than is accepted.
    Ext Bits17(derExt("2.5.29.15", Der{0x03, 0x04, 0x07, 0xff, 0x80, 0x80}));
    EXPECT_LT(Bits17.rc, 0);
    EXPECT_NE(Bits17.Err.msg().find("KeyUsage"), std::string::npos) << Bits17.Err.msg();
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Bits17.Rec.SeqCore));
}

TEST(X509Extension, Failures)
{
    // pszInMsg is the part of the message that tells which decoder refused the value.
    struct { const char *pszOid; Der value; const char *pszInMsg; } const aCases[] =
    {
        /* Extra bytes after the value: the ExtnValue sub-cursor's end check. */
        { "2.5.29.19", derCat({derSeq({}), Der{0x05, 0x00}}), "ExtnValue" },
        /* The older key identifier's [1] holds a name and more. */
        { "2.5.29.1",  derSeq({derTlv(0xa1, derCat({usExample(), Der{0x05, 0x00}}))}), "T1" },
        { "2.5.29.19", derSeq({derInt(1), derBool(true)}), "BasicConstraints" },
        { "2.5.29.17", derSeq({derStr(0x89, "x")}), "Unknown choice" },
        { "2.5.29.54", Der{0x04, 0x00}, "InhibitAnyPolicy" },
        { "2.5.29.37", derSeq({derInt(1)}), "ExKeyUsage" },
    };
    for (const auto &c : aCases)
    {
        Ext E(derExt(c.pszOid, c.value));
        EXPECT_LT(E.rc, 0) << c.pszOid;
        EXPECT_NE(E.Err.msg().find(c.pszInMsg), std::string::npos) << c.pszOid << ": " << E.Err.msg();
        // Every row breaks inside the value, so the path from the outer tag to ExtnValue must show
        // up whatever the inner reason is.
        EXPECT_NE(E.Err.msg().find("Ext.ExtnValue"), std::string::npos) << c.pszOid << ": " << E.Err.msg();
        EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&E.Rec.SeqCore));
    }
}

TEST(X509Extension, InitAndOlderKeyIdentifier)
{
    RTCRX509GENERALSUBTREE Sub;
    ASSERT_EQ(RTCrX509GeneralSubtree_Init(&Sub, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&Sub.Minimum.Asn1Core));
    EXPECT_EQ(Sub.Minimum.Asn1Core.fClass, 0x80u);
    // The subtree has a default Minimum from the start but no base name yet.
    EXPECT_EQ(Sub.Base.enmChoice, RTCRX509GENERALNAMECHOICE_INVALID);
    RTCrX509GeneralSubtree_Delete(&Sub);

    RTCRX509EXTENSION E;
    ASSERT_EQ(RTCrX509Extension_Init(&E, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // Kind 0 is the state before decoding, distinct from kind 1 for raw values.
    EXPECT_EQ(E.enmValue, 0u);
    EXPECT_FALSE(E.Critical.fValue);
    RTCrX509Extension_Delete(&E);

    /* The older key identifier's explicit issuer: enumeration and the presence rule. */
    Ext Old(derExt("2.5.29.1", derSeq({derTlv(0xa1, usExample())})));
    ASSERT_EQ(Old.rc, VINF_SUCCESS);
    PRTCRX509OLDAUTHORITYKEYIDENTIFIER pOld = (PRTCRX509OLDAUTHORITYKEYIDENTIFIER)Old.Rec.ExtnValue.pEncapsulated;
    EXPECT_EQ(pOld->T1.AuthorityCertIssuer.cItems, 2u);
    TestErrInfo Err;
    // A plain structure copy that shares the items with the original, not a clone, so it must not
    // be deleted separately.
    RTCRX509NAME Saved = pOld->T1.AuthorityCertIssuer;
    // Clearing the flags makes the name look absent while its [1] wrapper is still present, the
    // mismatch that the message reports as 1 against 0.
    pOld->T1.AuthorityCertIssuer.SeqCore.fFlags = 0;
    EXPECT_LT(RTCrX509OldAuthorityKeyIdentifier_CheckSanity(pOld, 0, &Err, "Old"), 0);
    EXPECT_EQ(Err.msg(), "Old::T1.AuthorityCertIssuer: Explict tag precense mixup; CtxTag1=1 AuthorityCertIssuer=0.");
    // Put back so that the destructor of Old deletes the name in its decoded state.
    pOld->T1.AuthorityCertIssuer = Saved;
}

} /* anonymous namespace */
