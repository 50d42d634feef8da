/*
 * X.509 names and general names: the text form with small buffers, matching
 * text, the short-name table, the name sanity rules with their messages, BMP
 * and T.61 values and recoding; every general-name choice decoded, unknown
 * choices, the setters (their results encode and decode back); the
 * RFC 5280 comparison and name-constraint tests, and the index of constraint
 * bases the path validator uses (its answers against trying every base).
 */
#include <nelk/crypto/x509.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "common/crypto/x509-certpaths-internal.h"
#include "asn1/asn1-test-util.h"
#include "crypto/x509-der.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

// Exercises names, general names and name constraints by building DER, decoding it through small
// owning wrappers and comparing the library's answers with tables of expected ones. Name, GenName
// and Attr each decode in the constructor and delete in the destructor, so tests check rc before
// they use Rec. Where a table cannot cover enough, random input is drawn from fixed seeds and
// checked against a slower, simpler calculation: a second text preparation, or a loop over every
// constraint base. The index tests create an index over a list's pointers, query it and destroy it
// while that list is still in scope. Timed tests bound the cost of large input.
const char g_szC[]  = "2.5.4.6";
const char g_szO[]  = "2.5.4.10";
const char g_szCN[] = "2.5.4.3";
const char g_szOU[] = "2.5.4.11";

/** A decoded name owning its bytes. */
struct Name
{
    // pErrInfo may stay NULL when a test looks at the status code alone. The decode call sits in
    // the body, after the bytes have been moved into their member.
    explicit Name(Der der, PRTERRINFO pErrInfo = NULL) : bytes(std::move(der))
    {
        rc = decodeDer(bytes, &Rec, RTCrX509Name_DecodeAsn1, "Name", pErrInfo);
    }
    ~Name() { RTCrX509Name_Delete(&Rec); }
    Der          bytes;
    RTCRX509NAME Rec;
    int          rc;
};

/** A decoded general name owning its bytes. */
struct GenName
{
    // Works like Name. Tests of unknown choices pass an error object here to read the decoder's
    // message.
    explicit GenName(Der der, PRTERRINFO pErrInfo = NULL) : bytes(std::move(der))
    {
        rc = decodeDer(bytes, &Rec, RTCrX509GeneralName_DecodeAsn1, "GenName", pErrInfo);
    }
    ~GenName() { RTCrX509GeneralName_Delete(&Rec); }
    Der                 bytes;
    RTCRX509GENERALNAME Rec;
    int                 rc;
};

// Its text form "C=US, O=Example" has 15 characters, so it needs 16 bytes with the terminator. The
// size tests count on that.
Der usExample() { return derName({{g_szC, 0x13, "US"}, {g_szO, 0x13, "Example"}}); }

/* ------------------------------------------------------------------------
 * Text form
 * ------------------------------------------------------------------------ */

TEST(X509Name, FormatAsStringBufferSizes)
{
    Name N(usExample());
    ASSERT_EQ(N.rc, VINF_SUCCESS);
    // cb is the buffer size including the terminator. With 15 bytes, "C=US, O=" takes 8 and
    // "Example" would end at 15, leaving no room for the terminator, so the value is dropped
    // whole. With 1 byte just the terminator fits.
    struct { size_t cb; int rc; const char *pszText; } const aCases[] =
    {
        { 64, VINF_SUCCESS,         "C=US, O=Example" },
        { 16, VINF_SUCCESS,         "C=US, O=Example" },
        /* The value that does not fit is left out; the text is terminated after the last piece that did. */
        { 15, VERR_BUFFER_OVERFLOW, "C=US, O=" },
        { 1,  VERR_BUFFER_OVERFLOW, "" },
    };
    for (const auto &c : aCases)
    {
        // Eight extra '#' bytes behind the size passed in act as a guard; the last check of the
        // loop reads the first of them.
        std::string buf(c.cb + 8, '#');
        size_t cbNeeded = 0;
        EXPECT_EQ(RTCrX509Name_FormatAsString(&N.Rec, &buf[0], c.cb, &cbNeeded), c.rc) << c.cb;
        // The needed size is reported as 16 for each buffer, also on overflow, so a caller can
        // allocate that much and call again.
        EXPECT_EQ(cbNeeded, 16u) << c.cb;
        EXPECT_STREQ(buf.c_str(), c.pszText) << c.cb;
        EXPECT_EQ(buf[c.cb], '#') << "wrote past the buffer, size " << c.cb;
    }
    /* No out size, no buffer. */
    EXPECT_EQ(RTCrX509Name_FormatAsString(&N.Rec, NULL, 0, NULL), VERR_BUFFER_OVERFLOW);
}

TEST(X509Name, FormatAsStringErrors)
{
    // The second attribute has a type without a short name, so no text can be made for the name as
    // a whole.
    Name Unknown(derName({{g_szC, 0x13, "US"}, {"1.2.3.4", 0x13, "X"}}));
    ASSERT_EQ(Unknown.rc, VINF_SUCCESS);
    char sz[64];
    memset(sz, '#', sizeof(sz));
    // An arbitrary marker: these errors must leave the caller's size variable untouched, unlike an
    // overflow, which sets it.
    size_t cb = 1234;
    EXPECT_EQ(RTCrX509Name_FormatAsString(&Unknown.Rec, sz, sizeof(sz), &cb), VERR_CR_X509_NAME_MISSING_RDN_MAP_ENTRY);
    EXPECT_EQ(cb, 1234u);
    // The part that could be matched is not enough; one type without a short name makes the whole
    // comparison fail.
    EXPECT_FALSE(RTCrX509Name_MatchWithString(&Unknown.Rec, "C=US"));
    EXPECT_FALSE(RTCrX509Name_MatchWithString(&Unknown.Rec, "C=US, ?=X"));

    // A country attribute whose value is the INTEGER 5. It decodes, and the trouble shows when
    // text is asked for.
    Name NotString(derTlv(0x30, derSet({derSeq({derOid(g_szC), hexBytes("02 01 05")})})));
    ASSERT_EQ(NotString.rc, VINF_SUCCESS);
    EXPECT_EQ(RTCrX509Name_FormatAsString(&NotString.Rec, sz, sizeof(sz), &cb), VERR_CR_X509_NAME_NOT_STRING);
    EXPECT_EQ(cb, 1234u);
}

TEST(X509Name, MatchWithString)
{
    Name N(usExample());
    ASSERT_EQ(N.rc, VINF_SUCCESS);
    // The separator is a comma followed by at least one blank or tab, and more of them are
    // allowed. It may also trail at the end, but a bare comma may not. Types and values are
    // compared with their exact case, and the text has to cover the whole name.
    struct { const char *psz; bool f; } const aCases[] =
    {
        { "C=US, O=Example",     true },
        { "C=US,  O=Example",    true },
        { "C=US,\tO=Example",    true },
        { "C=US, \t O=Example",  true },
        { "C=US, O=Example, ",   true },
        { "C=US,O=Example",      false },
        { "C=US, O=Example,",    false },
        { "c=US, O=Example",     false },
        { "C=US, O=Exampl",      false },
        { "C=US, O=Examplee",    false },
        { "C=US",                false },
        { "C=US, O=Example, X",  false },
        { "C=US; O=Example",     false },
        { "C US, O=Example",     false },
        { "",                    false },
    };
    for (const auto &c : aCases)
        EXPECT_EQ(RTCrX509Name_MatchWithString(&N.Rec, c.psz), c.f) << c.psz;

    // A name without components corresponds to the empty text and to nothing else in this test.
    Name Empty(derTlv(0x30, Der()));
    ASSERT_EQ(Empty.rc, VINF_SUCCESS);
    EXPECT_TRUE(RTCrX509Name_MatchWithString(&Empty.Rec, ""));
    EXPECT_FALSE(RTCrX509Name_MatchWithString(&Empty.Rec, "C=US"));
}

TEST(X509Name, ShortNames)
{
    // A NULL short name means the lookup has to fail. The last row is the Email identifier without
    // its final arc, which shows that a shared beginning is not taken for a match.
    struct { const char *pszOid; const char *pszShort; } const aCases[] =
    {
        { "0.9.2342.19200300.100.1.3", "Mail" }, { "0.9.2342.19200300.100.1.25", "DC" },
        { "1.2.840.113549.1.9.1", "Email" }, { "2.5.4.3", "CN" }, { "2.5.4.4", "S" }, { "2.5.4.6", "C" },
        { "2.5.4.7", "L" }, { "2.5.4.8", "ST" }, { "2.5.4.10", "O" }, { "2.5.4.11", "OU" }, { "2.5.4.42", "G" },
        { "2.5.4.43", "I" }, { "2.5.4.44", "GQ" }, { "2.5.4.5", NULL }, { "2.5.4.30", NULL }, { "1.2.840.113549.1.9", NULL },
    };
    for (const auto &c : aCases)
    {
        RTASN1OBJID Oid;
        ASSERT_EQ(RTAsn1ObjId_InitFromString(&Oid, c.pszOid, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        const char *psz = RTCrX509Name_GetShortRdn(&Oid);
        // The two outcomes need different checks: a text comparison for a known type and a null
        // pointer comparison for an unknown one.
        if (c.pszShort)
            EXPECT_STREQ(psz, c.pszShort) << c.pszOid;
        else
            EXPECT_EQ(psz, nullptr) << c.pszOid;
        RTAsn1ObjId_Delete(&Oid);
    }
}

/* ------------------------------------------------------------------------
 * Sanity
 * ------------------------------------------------------------------------ */

TEST(X509Name, Sanity)
{
    // The messages give the position as component index and attribute index, both from zero.
    // String tags appear in decimal, so 0x12 reads as 18 and 0x1a as 26.
    struct { Der der; int rc; const char *pszMsg; } const aCases[] =
    {
        { usExample(), VINF_SUCCESS, "" },
        { derTlv(0x30, Der()), VERR_CR_X509_NAME_EMPTY_SET, "Name: Has no components." },
        /* An empty relative distinguished name is accepted. */
        { derCat({derTlv(0x30, derCat({derSet({derAttr(g_szC, 0x13, "US")}), derTlv(0x31, Der())}))}), VINF_SUCCESS, "" },
        { derName({{g_szC, 0x13, "US"}, {g_szO, 0x13, ""}}), VERR_CR_X509_NAME_EMPTY_STRING,
          "Name: Items[1].paItems[0] is an empty string" },
        { derName({{g_szC, 0x12, "12"}}), VERR_CR_X509_INVALID_NAME_STRING_TAG, "Name: Items[0].paItems[0] invalid string type: 18" },
        { derName({{g_szC, 0x1a, "US"}}), VERR_CR_X509_INVALID_NAME_STRING_TAG, "Name: Items[0].paItems[0] invalid string type: 26" },
        { derTlv(0x30, derCat({derSet({derAttr(g_szC, 0x13, "US")}),
                               derSet({derAttr(g_szO, 0x0c, "A"), derSeq({derOid(g_szCN), hexBytes("02 01 05")})})})),
          VERR_CR_X509_NAME_NOT_STRING, "Name: Items[1].paItems[1].enmType is 3 instead of string (5)." },
    };
    for (const auto &c : aCases)
    {
        Name N(c.der);
        // All rows have to decode, including those that break a rule, since the naming rules
        // belong to the separate sanity check that follows.
        ASSERT_EQ(N.rc, VINF_SUCCESS);
        TestErrInfo Err;
        EXPECT_EQ(RTCrX509Name_CheckSanity(&N.Rec, 0, &Err, "Name"), c.rc) << c.pszMsg;
        // The error object is new in each round, so a message cannot be left over from the row
        // before.
        if (c.rc != VINF_SUCCESS)
        {
            EXPECT_EQ(Err.msg(), c.pszMsg);
        }
    }
    /* Every accepted string kind passes. */
    for (uint8_t bTag : {0x0c, 0x13, 0x14, 0x16})
    {
        Name N(derName({{g_szCN, bTag, "abc"}}));
        ASSERT_EQ(N.rc, VINF_SUCCESS);
        EXPECT_EQ(RTCrX509Name_CheckSanity(&N.Rec, 0, NULL, "Name"), VINF_SUCCESS) << (int)bTag;
    }
    // The length is passed explicitly because the text contains zero bytes. These two kinds use 2
    // and 4 bytes per character, so the three bytes of "abc" used above would not form whole
    // characters in them.
    Name Bmp(derName({{g_szCN, 0x1e, std::string("\0a\0b", 4)}}));
    Name Univ(derName({{g_szCN, 0x1c, std::string("\0\0\0a", 4)}}));
    EXPECT_EQ(RTCrX509Name_CheckSanity(&Bmp.Rec, 0, NULL, "Name"), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509Name_CheckSanity(&Univ.Rec, 0, NULL, "Name"), VINF_SUCCESS);
}

/* ------------------------------------------------------------------------
 * BMP, T.61 and recoding
 * ------------------------------------------------------------------------ */

TEST(X509Name, BmpT61AndRecoding)
{
    /* CN as BMPString "Grüße €", O as T61String with a Latin-1 byte (0xe9 reads as U+00E9 in OpenSSL's reading). */
    Der bmp = hexBytes("00 47 00 72 00 fc 00 df 00 65 00 20 20 ac");
    // Two components with one attribute each, in string kinds that are not UTF-8, so that
    // formatting has to convert both.
    Der der = derTlv(0x30, derCat({derSet({derSeq({derOid(g_szCN), derTlv(0x1e, bmp)})}),
                                   derSet({derSeq({derOid(g_szO), derTlv(0x14, Der{'C', 'a', 'f', 0xe9})})})}));
    Name N(der);
    ASSERT_EQ(N.rc, VINF_SUCCESS);
    char sz[128];
    ASSERT_EQ(RTCrX509Name_FormatAsString(&N.Rec, sz, sizeof(sz), NULL), VINF_SUCCESS);
    std::string const strText = sz;
    // The literal is split before the "e" because a hexadecimal escape would otherwise take that
    // letter as another digit.
    EXPECT_EQ(strText, "CN=Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac, O=Caf\xc3\xa9");
    // The formatted text is accepted back, so matching applies the same conversion as formatting.
    EXPECT_TRUE(RTCrX509Name_MatchWithString(&N.Rec, strText.c_str()));

    // Recoding changes the decoded name in place. The checks below therefore look at the same N
    // again.
    ASSERT_EQ(RTCrX509Name_RecodeAsUtf8(&N.Rec, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // Looking at the first attribute of each component is enough here, since each has exactly one.
    for (uint32_t i = 0; i < N.Rec.cItems; i++)
        EXPECT_EQ(N.Rec.paItems[i].paItems[0].Value.u.String.Asn1Core.uTag, 0x0cu);
    ASSERT_EQ(RTCrX509Name_FormatAsString(&N.Rec, sz, sizeof(sz), NULL), VINF_SUCCESS);
    // Recoding changes how the values are stored, not what they say.
    EXPECT_EQ(std::string(sz), strText);
    /* The recoded name encodes as UTF8Strings. */
    Der enc = derEncode(&N.Rec.SeqCore);
    // Expected bytes built from scratch with UTF-8 values, so lengths and enclosing tags must have
    // been updated too, not just the string contents.
    Der want = derTlv(0x30, derCat({derSet({derAttr(g_szCN, 0x0c, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac")}),
                                    derSet({derAttr(g_szO, 0x0c, "Caf\xc3\xa9")})}));
    EXPECT_EQ(enc, want);

    /* Values of other kinds are left alone. */
    Name NotString(derTlv(0x30, derSet({derSeq({derOid(g_szC), hexBytes("02 01 05")})})));
    // The value is an INTEGER. Recoding reports success for such a name instead of treating it as
    // an error.
    EXPECT_EQ(RTCrX509Name_RecodeAsUtf8(&NotString.Rec, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
}

/* ------------------------------------------------------------------------
 * General names
 * ------------------------------------------------------------------------ */

struct EnumNames
{
    static int callback(PRTASN1CORE, const char *pszName, uint32_t uDepth, void *pvUser)
    {
        ((std::vector<std::string> *)pvUser)->push_back(std::to_string(uDepth) + ":" + pszName);
        return VINF_SUCCESS;
    }
};

// Lists what a structure reports about its members, as "depth:name" strings in the order of the
// walk.
std::vector<std::string> enumAll(PRTASN1CORE pCore)
{
    std::vector<std::string> names;
    /* Depth-first: enumerate the top, then each reported child one level down. */
    struct Walk
    {
        // A static member of a local structure can be passed as a plain function pointer and can
        // name itself for the recursion. It cannot see the locals of enumAll, so the list travels
        // through pvUser.
        static int cb(PRTASN1CORE pChild, const char *pszName, uint32_t uDepth, void *pvUser)
        {
            auto *pv = (std::vector<std::string> *)pvUser;
            pv->push_back(std::to_string(uDepth) + ":" + pszName);
            // Leaf values have no enumerator and end the descent. The reported depth is handed on
            // unchanged: the walk starts at 0 and first-level members are expected as "1:", so the
            // enumerators themselves do the counting.
            if (pChild->pOps && pChild->pOps->pfnEnum)
                return pChild->pOps->pfnEnum(pChild, cb, uDepth, pvUser);
            return VINF_SUCCESS;
        }
    };
    // A structure without operations or without an enumerator yields an empty list.
    if (pCore->pOps && pCore->pOps->pfnEnum)
        pCore->pOps->pfnEnum(pCore, Walk::cb, 0, &names);
    return names;
}

// The outer a0 takes the place of the SEQUENCE tag, while the inner a0 is wrapped around a
// complete UTF8String. The choice thus has two nested tags with the same number.
Der otherName() { return derTlv(0xa0, derCat({derOid("1.3.6.1.4.1.311.20.2.3"), derTlv(0xa0, derStr(0x0c, "upn@x"))})); }

TEST(X509GeneralName, EveryChoice)
{
    // The choice number is the context tag plus one, so 0x82 gives 3 and 0x88 gives 9, which
    // leaves 0 for no choice. Rows starting with 0xa0 or above are constructed encodings.
    struct { Der der; uint32_t enmChoice; const char *pszEnum; } const aCases[] =
    {
        { otherName(),                                         1, "1:u.pT0_OtherName" },
        { derStr(0x81, "user@example.com"),                    2, "1:u.pT1_Rfc822" },
        { derStr(0x82, "www.example.com"),                     3, "1:u.pT2_DnsName" },
        { derTlv(0xa3, derSeq({derStr(0x13, "x400")})),        4, "1:T3.CtxTag3" },
        { derTlv(0xa4, usExample()),                           5, "1:T4.CtxTag4" },
        { derTlv(0xa5, derSeq({derTlv(0xa1, derStr(0x0c, "party"))})), 6, "1:T5.CtxTag5" },
        { derStr(0x86, "https://example.com/x"),               7, "1:u.pT6_Uri" },
        { derTlv(0x87, Der{192, 168, 0, 1}),                   8, "1:u.pT7_IpAddress" },
        { derOid("1.2.3.4.5", 0x88),                           9, "1:u.pT8_RegisteredId" },
    };
    for (const auto &c : aCases)
    {
        GenName G(c.der);
        ASSERT_EQ(G.rc, VINF_SUCCESS) << c.enmChoice;
        EXPECT_EQ((uint32_t)G.Rec.enmChoice, c.enmChoice);
        EXPECT_EQ(RTCrX509GeneralName_CheckSanity(&G.Rec, 0, NULL, "GN"), VINF_SUCCESS) << c.enmChoice;
        // Dummy is the core through which a general name is enumerated and encoded, whichever
        // choice it holds.
        std::vector<std::string> names = enumAll(&G.Rec.Dummy);
        ASSERT_FALSE(names.empty());
        // The first entry must be the member that belongs to the choice, which ties the choice
        // number to the union pointer in use.
        EXPECT_EQ(names[0], c.pszEnum);
        static const char * const s_apszInner[] = { "2:T3.X400Address", "2:T4.DirectoryName", "2:T5.EdiPartyName" };
        // Choices 4 to 6 keep an explicit wrapper around their value, so the walk reports the
        // wrapper at depth 1 and the value inside at depth 2. Subtracting 4 gives the row in the
        // table of inner names.
        if (c.enmChoice >= 4 && c.enmChoice <= 6)
        {
            // at() throws when the walk returned a single entry, where plain indexing would read
            // past the end.
            EXPECT_EQ(names.at(1), s_apszInner[c.enmChoice - 4]);
        }
        /* Re-encodes to the input, clones equal, and the clone encodes the same. */
        EXPECT_EQ(derEncode(&G.Rec.Dummy), c.der) << c.enmChoice;
        // The copy is deleted before G goes out of scope at the end of the round.
        RTCRX509GENERALNAME Copy;
        ASSERT_EQ(RTCrX509GeneralName_Clone(&Copy, &G.Rec, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509GeneralName_Compare(&Copy, &G.Rec), 0);
        EXPECT_EQ(derEncode(&Copy.Dummy), c.der) << c.enmChoice;
        RTCrX509GeneralName_Delete(&Copy);
    }
    /* Different choices: the smaller number compares as -1. */
    GenName Dns(derStr(0x82, "a")), Uri(derStr(0x86, "a"));
    // Both names hold the same text "a", so nothing but the choice number, 3 against 7, can decide
    // the order.
    EXPECT_EQ(RTCrX509GeneralName_Compare(&Dns.Rec, &Uri.Rec), -1);
    EXPECT_EQ(RTCrX509GeneralName_Compare(&Uri.Rec, &Dns.Rec), 1);
}

TEST(X509GeneralName, UnknownChoices)
{
    // The class byte in the message includes the constructed bit: 0x80 + 0x20 = 0xa0. A known tag
    // number in the wrong form is therefore unknown too, as with a constructed [2] or a primitive
    // [3].
    struct { Der der; const char *pszMsg; } const aCases[] =
    {
        { derStr(0x89, "x"),  "GenName: Unknown choice: tag=0x9 fClass=0x80" },
        { derTlv(0xa2, derStr(0x16, "x")), "GenName: Unknown choice: tag=0x2 fClass=0xa0" },
        { derTlv(0x83, Der{1}), "GenName: Unknown choice: tag=0x3 fClass=0x80" },
        { derStr(0x16, "x"),  "GenName: Unknown choice: tag=0x16 fClass=0" },
    };
    for (const auto &c : aCases)
    {
        TestErrInfo Err;
        GenName G(c.der, &Err);
        EXPECT_LT(G.rc, 0);
        // A substring is searched for because the decoder may put the message into a longer text.
        EXPECT_NE(Err.msg().find(c.pszMsg), std::string::npos) << Err.msg();
        // A refused name must not look like a decoded one to later code.
        EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&G.Rec.Dummy));
    }
    /* A wrapper with extra bytes after its value. */
    GenName Extra(derTlv(0xa4, derCat({usExample(), Der{0x05, 0x00}})));
    EXPECT_LT(Extra.rc, 0);
}

TEST(X509GeneralName, Setters)
{
    RTASN1STRING Ia5;
    ASSERT_EQ(RTAsn1String_InitEx(&Ia5, ASN1_TAG_IA5_STRING, "www.example.com", 15, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    Name Dir(usExample());
    GenName Other(otherName());
    RTASN1OCTETSTRING Ip;
    // An ordinary OCTET STRING with tag 0x04. The setter has to turn it into the context tag 0x87,
    // which the check of the first byte shows.
    Der ipBytes = derTlv(0x04, Der{10, 0, 0, 1});
    ASSERT_EQ(decodeDer(ipBytes, &Ip, RTAsn1OctetString_DecodeAsn1), VINF_SUCCESS);
    RTASN1OBJID Oid;
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&Oid, "1.2.3.4", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    Der dynBytes = derSeq({derStr(0x13, "x400")});
    RTASN1DYNTYPE Dyn;
    ASSERT_EQ(decodeDer(dynBytes, &Dyn, RTAsn1DynType_DecodeAsn1), VINF_SUCCESS);

    // The setters take differently typed sources. Lambdas without captures convert to one common
    // function pointer type and cast pvSrc back, so pvSrc must point to the type that the row's
    // lambda expects.
    struct Case { const char *pszWhat; int (*pfnSet)(RTCRX509GENERALNAME *, const void *); const void *pvSrc; uint8_t bFirst; };
    const Case aCases[] =
    {
        { "OtherName", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetOtherName(p, (PCRTCRX509OTHERNAME)pv, &g_RTAsn1DefaultAllocator); }, Other.Rec.u.pT0_OtherName, 0xa0 },
        { "Rfc822", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetRfc822(p, (PCRTASN1STRING)pv, &g_RTAsn1DefaultAllocator); }, &Ia5, 0x81 },
        { "DnsType", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetDnsType(p, (PCRTASN1STRING)pv, &g_RTAsn1DefaultAllocator); }, &Ia5, 0x82 },
        { "X400Address", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetX400Address(p, (PCRTASN1DYNTYPE)pv, &g_RTAsn1DefaultAllocator); }, &Dyn, 0xa3 },
        { "DirectoryName", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetDirectoryName(p, (PCRTCRX509NAME)pv, &g_RTAsn1DefaultAllocator); }, &Dir.Rec, 0xa4 },
        { "EdiPartyName", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetEdiPartyName(p, (PCRTASN1DYNTYPE)pv, &g_RTAsn1DefaultAllocator); }, &Dyn, 0xa5 },
        { "Uri", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetUri(p, (PCRTASN1STRING)pv, &g_RTAsn1DefaultAllocator); }, &Ia5, 0x86 },
        { "IpAddress", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetIpAddress(p, (PCRTASN1OCTETSTRING)pv, &g_RTAsn1DefaultAllocator); }, &Ip, 0x87 },
        { "RegisteredId", [](RTCRX509GENERALNAME *p, const void *pv) { return RTCrX509GeneralName_SetRegisteredId(p, (PCRTASN1OBJID)pv, &g_RTAsn1DefaultAllocator); }, &Oid, 0x88 },
    };
    for (const Case &c : aCases)
    {
        RTCRX509GENERALNAME G;
        // Each row begins with an empty name, so no choice carries over from the row before.
        ASSERT_EQ(RTCrX509GeneralName_Init(&G, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        ASSERT_EQ(c.pfnSet(&G, c.pvSrc), VINF_SUCCESS) << c.pszWhat;
        EXPECT_EQ(RTCrX509GeneralName_CheckSanity(&G, 0, NULL, "GN"), VINF_SUCCESS) << c.pszWhat;
        // Encoded after the first set and kept. The name decoded from it is later compared with G
        // after the second set, so both sets must give equal results.
        Der enc = derEncode(&G.Dummy);
        ASSERT_FALSE(enc.empty()) << c.pszWhat;
        // The first byte holds class, form and tag number together: 0xa4 for a wrapped directory
        // name, 0x81 for an e-mail address.
        EXPECT_EQ(enc[0], c.bFirst) << c.pszWhat;
        /* Setting twice replaces the first value. */
        ASSERT_EQ(c.pfnSet(&G, c.pvSrc), VINF_SUCCESS) << c.pszWhat;
        GenName Back(enc);
        ASSERT_EQ(Back.rc, VINF_SUCCESS) << c.pszWhat;
        EXPECT_EQ(RTCrX509GeneralName_Compare(&Back.Rec, &G), 0) << c.pszWhat;
        EXPECT_EQ(derEncode(&Back.Rec.Dummy), enc) << c.pszWhat;
        RTCrX509GeneralName_Delete(&G);
    }
    // The sources are deleted after all rows have run. Ia5 serves three rows and Dyn two, with the
    // target deleted in between, so a setter that took over its source would break the row after
    // it.
    RTAsn1String_Delete(&Ia5);
    RTAsn1OctetString_Delete(&Ip);
    RTAsn1ObjId_Delete(&Oid);
    RTAsn1DynType_Delete(&Dyn);
}

TEST(X509GeneralName, SanityMessages)
{
    GenName G(derStr(0x82, "www.example.com"));
    ASSERT_EQ(G.rc, VINF_SUCCESS);
    TestErrInfo Err;
    /* A member with another tag. */
    G.Rec.u.pT2_DnsName->Asn1Core.uTag = 6;
    // The member's tag was changed to 6 while enmChoice still says DNS name, so the two disagree.
    EXPECT_LT(RTCrX509GeneralName_CheckSanity(&G.Rec, 0, &Err, "GN"), 0);
    EXPECT_EQ(Err.msg(), "GN::DnsType: Tag/class mismatch: expected 0x2/0x80, actual 0x6/80.");
    // Restored first, otherwise the next check could fail for the old reason.
    G.Rec.u.pT2_DnsName->Asn1Core.uTag = 2;
    /* A choice number out of range. */
    G.Rec.enmChoice = (RTCRX509GENERALNAMECHOICE)10;
    // The highest choice is 9, so 10 is the first number past the range.
    EXPECT_LT(RTCrX509GeneralName_CheckSanity(&G.Rec, 0, &Err, "GN"), 0);
    EXPECT_EQ(Err.msg(), "GN: Invalid enmChoice value: 10");
    // The choice agrees with the member in use again before the destructor of G deletes the name.
    G.Rec.enmChoice = RTCRX509GENERALNAMECHOICE_DNSTYPE;

    /* The directory name's own rules run under the member's name. */
    GenName Dir(derTlv(0xa4, derTlv(0x30, Der())));
    // An empty directory name decodes without complaint; refusing it is left to the sanity check.
    ASSERT_EQ(Dir.rc, VINF_SUCCESS);
    EXPECT_EQ(RTCrX509GeneralName_CheckSanity(&Dir.Rec, 0, &Err, "GN"), VERR_CR_X509_NAME_EMPTY_SET);
    // The message begins with the structure's type name here and not with the "GN" passed in,
    // unlike the two messages above.
    EXPECT_EQ(Err.msg(), "RTCRX509GENERALNAME::DirectoryName: Has no components.");

    /* Not present. */
    RTCRX509GENERALNAME Empty;
    RTCrX509GeneralName_Init(&Empty, &g_RTAsn1DefaultAllocator);
    // An initialized name has no choice yet, which the sanity check reports as an error.
    EXPECT_LT(RTCrX509GeneralName_CheckSanity(&Empty, 0, &Err, "GN"), 0);
}

TEST(X509GeneralName, List)
{
    // Three different choices in one SEQUENCE, so the entries have to keep their order and each
    // its own choice.
    Der der = derSeq({derStr(0x82, "a.example"), derTlv(0x87, Der{1, 2, 3, 4}), derStr(0x81, "x@y")});
    RTCRX509GENERALNAMES Names;
    ASSERT_EQ(decodeDer(der, &Names, RTCrX509GeneralNames_DecodeAsn1), VINF_SUCCESS);
    ASSERT_EQ(Names.cItems, 3u);
    EXPECT_EQ(Names.paItems[1].enmChoice, RTCRX509GENERALNAMECHOICE_IPADDRESS);
    EXPECT_EQ(RTCrX509GeneralNames_CheckSanity(&Names, 0, NULL, "L"), VINF_SUCCESS);
    EXPECT_EQ(derEncode(&Names.SeqCore), der);
    RTCrX509GeneralNames_Delete(&Names);
}

/* ------------------------------------------------------------------------
 * RFC 5280 comparison
 * ------------------------------------------------------------------------ */

/** A decoded attribute owning its bytes. */
struct Attr
{
    // Unlike Name, it takes no error object, since the matching tests need no more than the status
    // code.
    explicit Attr(Der der) : bytes(std::move(der)) { rc = decodeDer(bytes, &Rec, RTCrX509AttributeTypeAndValue_DecodeAsn1); }
    // Delegates to the constructor above, so there is a single place where decoding happens.
    Attr(const char *pszOid, uint8_t bTag, const std::string &value) : Attr(derAttr(pszOid, bTag, value)) {}
    ~Attr() { RTCrX509AttributeTypeAndValue_Delete(&Rec); }
    Der                           bytes;
    RTCRX509ATTRIBUTETYPEANDVALUE Rec;
    int                           rc;
};

TEST(X509NameMatch, AttributeValues)
{
    // The left value is always a PrintableString and the right one UTF-8, so each row also crosses
    // string kinds. Ignored code points vanish, and a run with a space in it counts as one blank:
    // "Example", zero-width space, space, "Corp" still reads "example corp". In the last row the
    // right side is a lone soft hyphen, which leaves nothing to equal "A".
    struct { const char *pszLeft; uint8_t bRightTag; const char *pszRight; bool f; } const aCases[] =
    {
        { "Example Corp", 0x0c, "  example   CORP", true },
        { "Example Corp", 0x0c, "ExampleCorp", false },
        { "Example Corp", 0x0c, "Example Corp  ", true },     /* a one-sided trailing run counts for nothing */
        { "Example Corp", 0x0c, "  Example Corp  ", true },
        { "Example Corp", 0x0c, "Example Corpx", false },
        { "Example Corp", 0x0c, "Example Cor", false },
        { "Example Corp", 0x0c, "Exam\xc2\xadple Corp", true },           /* soft hyphen */
        { "Example Corp", 0x0c, "Example\xe2\x80\x8b Corp", true },       /* zero-width space before a blank */
        { "Example Corp", 0x0c, "Exa\xe2\x80\x8bmple Corp", true },
        { "Example Corp", 0x0c, "Example\xc2\xa0\xe3\x80\x80" "Corp", true }, /* no-break space and ideographic space */
        { "Example Corp", 0x0c, "Example\tCorp", true },
        { "Example Corp", 0x0c, "Exa\xc2\x80mple Corp", false },          /* U+0080 is an ordinary character */
        { "ABC", 0x0c, "abc", true },
        { "ABC", 0x0c, "ab", false },
        { "A", 0x0c, "\xc2\xad", false },
    };
    for (const auto &c : aCases)
    {
        Attr L(g_szO, 0x13, c.pszLeft), R(g_szO, c.bRightTag, c.pszRight);
        ASSERT_EQ(L.rc, VINF_SUCCESS);
        ASSERT_EQ(R.rc, VINF_SUCCESS);
        EXPECT_EQ(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&L.Rec, &R.Rec), c.f) << c.pszLeft << " / " << c.pszRight;
        // The same pair with sides exchanged, because the comparison must not depend on which
        // value comes first.
        EXPECT_EQ(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&R.Rec, &L.Rec), c.f) << c.pszRight << " / " << c.pszLeft;
    }
    /* U+0080 compares like a letter: equal to itself. */
    Attr A1(g_szO, 0x0c, "a\xc2\x80" "b"), A2(g_szO, 0x0c, "A\xc2\x80" "B");
    EXPECT_TRUE(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&A1.Rec, &A2.Rec));

    /* Different types never match. */
    Attr T1(g_szO, 0x13, "Same"), T2(g_szOU, 0x13, "Same");
    // The values are identical, so the differing type alone has to cause the mismatch.
    EXPECT_FALSE(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&T1.Rec, &T2.Rec));

    /* A value that is not a string matches only an identical value. */
    Attr I1(derSeq({derOid(g_szO), hexBytes("02 01 05")})), I2(derSeq({derOid(g_szO), hexBytes("02 01 05")}));
    Attr I3(derSeq({derOid(g_szO), hexBytes("02 01 06")})), S5(g_szO, 0x13, "5");
    EXPECT_TRUE(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&I1.Rec, &I2.Rec));
    EXPECT_FALSE(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&I1.Rec, &I3.Rec));
    // The number 5 and the text "5" stay different, as no conversion between kinds takes place.
    EXPECT_FALSE(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&I1.Rec, &S5.Rec));

    /* Invalid UTF-8 matches only an identical value. */
    Attr B1(g_szO, 0x0c, "a\xff"), B2(g_szO, 0x0c, "a\xff"), B3(g_szO, 0x0c, "A\xff");
    EXPECT_TRUE(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&B1.Rec, &B2.Rec));
    // A differing letter case is not folded once the bytes fail to decode; a byte comparison is
    // all that is left.
    EXPECT_FALSE(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&B1.Rec, &B3.Rec));
}

TEST(X509NameMatch, GeneratedValuesMatchByTheirPreparedForms)
{
    /* Generated pairs of UTF-8 values mixing letters of both cases, digits and
       punctuation with spaces, tabs, no-break spaces, ignored code points (soft
       hyphen, zero-width space, a control character) and non-ASCII letters: a pair
       matches exactly when both prepare to the same code points - ignored ones
       dropped, each run holding a space one blank, leading and trailing runs
       nothing, letters folded to lower case. */
    static const char * const s_apszPieces[] =
    {
        "a", "B", "z", "Z", "q", "Q", "0", "9", "-", ".", "~", "!", "\x7f", " ", "  ", "\t",
        "\xc2\xa0", "\xc2\xad", "\xe2\x80\x8b", "\x01", "\xc3\xa9", "\xc3\x89",
    };
    // A fixed seed repeats the same pairs on each run, so a failing pair can be found again.
    std::mt19937 Rng(20261228);
    auto randomValue = [&Rng]()
    {
        std::string str;
        // Draws 0 to 9 pieces, so empty values occur as well.
        for (unsigned i = Rng() % 10; i > 0; i--)
            str += s_apszPieces[Rng() % RT_ELEMENTS(s_apszPieces)];
        return str;
    };
    /* A variant: letters' case flipped, pieces replaced, runs widened. */
    auto variantOf = [&Rng](const std::string &str)
    {
        std::string strOut;
        // Steps through bytes, not code points. Bytes of multi-byte sequences have their top bit
        // set, and the branches below leave those as they are, so the result stays valid UTF-8.
        for (char ch : str)
        {
            // One draw out of 16 decides, with four numbers leading to a change, and just where
            // the byte suits it. Most bytes are copied, which keeps many variants equal to their
            // source.
            unsigned const uDice = Rng() % 16;
            if (uDice == 0 && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
                strOut += (char)(ch ^ 0x20);
            else if (uDice == 1 && ch == ' ')
                strOut += " \t";
            else if (uDice == 2 && (ch & 0x80) == 0)
                strOut += s_apszPieces[Rng() % 12];
            else if (uDice == 3 && (ch & 0x80) == 0)
            {
                strOut += "\xc2\xad";
                strOut += ch;
            }
            else
                strOut += ch;
        }
        return strOut;
    };
    /* The prepared form, from the rules above. */
    auto prepared = [](const std::string &str)
    {
        std::vector<RTUNICP> aOut;
        bool fInRun = false, fRunHasSpace = false;
        for (size_t off = 0; off < str.size();)
        {
            uint8_t const b = (uint8_t)str[off];
            RTUNICP uc;
            // Decodes sequences of one to three bytes, the lengths that occur in the pieces. C3 A9
            // gives (3 << 6) | 0x29 = 0xe9, and E2 80 8B gives 0x2000 | 0x0b = 0x200b. It reads
            // ahead without a length check and so needs complete sequences.
            if (b < 0x80)
                uc = b, off += 1;
            else if ((b & 0xe0) == 0xc0)
                uc = ((RTUNICP)(b & 0x1f) << 6) | (str[off + 1] & 0x3f), off += 2;
            else
                uc = ((RTUNICP)(b & 0x0f) << 12) | ((RTUNICP)(str[off + 1] & 0x3f) << 6) | (str[off + 2] & 0x3f), off += 3;
            // Covers just the spaces found among the pieces. A new piece with another space,
            // ignored character or capital must be added here too, or the expected answers go
            // wrong. The piece 0x7f is on neither list and counts as an ordinary character.
            bool const fSpace   = uc == 0x20 || uc == 0x09 || uc == 0xa0;
            bool const fIgnored = uc == 0x01 || uc == 0xad || uc == 0x200b;
            // Spaces and ignored characters form one run together. Nothing is written yet, since
            // its meaning depends on what follows.
            if (fSpace || fIgnored)
            {
                fInRun = true;
                fRunHasSpace |= fSpace;
                continue;
            }
            // A run turns into a blank when a visible character follows and one came before, so
            // leading and trailing runs disappear. " a", space, soft hyphen, "b " becomes "a b",
            // while "a", soft hyphen, "b" becomes "ab" because that run has no space.
            if (fInRun && fRunHasSpace && !aOut.empty())
                aOut.push_back(0x20);
            fInRun = fRunHasSpace = false;
            // Folding happens after the run has been settled. 0xc9 is the one capital outside
            // ASCII among the pieces, with 0xe9 as its small letter.
            if (uc >= 'A' && uc <= 'Z')
                uc += 0x20;
            else if (uc == 0xc9)
                uc = 0xe9;
            aOut.push_back(uc);
        }
        return aOut;
    };

    unsigned cMatches = 0, cPairs = 0;
    for (unsigned iRound = 0; iRound < 3000; iRound++)
    {
        std::string const strLeft  = randomValue();
        // Every fourth pair is drawn independently and will mostly differ; the rest are variants,
        // which often still match. This mix feeds both counters checked at the end.
        std::string const strRight = iRound % 4 == 0 ? randomValue() : variantOf(strLeft);
        Attr L(g_szO, 0x0c, strLeft), R(g_szO, 0x0c, strRight);
        ASSERT_EQ(L.rc, VINF_SUCCESS);
        ASSERT_EQ(R.rc, VINF_SUCCESS);
        // The expected answer comes from the preparation above, which shares no code with the
        // function under test.
        bool const fExpect = prepared(strLeft) == prepared(strRight);
        ASSERT_EQ(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&L.Rec, &R.Rec), fExpect) << '"' << strLeft << "\" / \"" << strRight << '"';
        ASSERT_EQ(RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(&R.Rec, &L.Rec), fExpect) << '"' << strRight << "\" / \"" << strLeft << '"';
        // A match adds 1 and a mismatch 0.
        cMatches += fExpect;
        cPairs++;
    }
    /* Both outcomes are well represented. */
    EXPECT_GT(cMatches, cPairs / 10);
    // With 3000 pairs, between 300 and 2700 must match; otherwise the generator would be testing
    // little more than one answer.
    EXPECT_LT(cMatches, cPairs - cPairs / 10);
}

TEST(X509NameMatch, NamesAndRdns)
{
    // B differs from A in string kind, letter case and outer spaces, none of which count. Swapped
    // holds the same components in another order, and that does count.
    Name A(derName({{g_szC, 0x13, "US"}, {g_szO, 0x13, "Example"}}));
    Name B(derName({{g_szC, 0x0c, "us"}, {g_szO, 0x0c, " EXAMPLE "}}));
    Name Swapped(derName({{g_szO, 0x13, "Example"}, {g_szC, 0x13, "US"}}));
    Name Shorter(derName({{g_szC, 0x13, "US"}}));
    EXPECT_TRUE(RTCrX509Name_MatchByRfc5280(&A.Rec, &B.Rec));
    EXPECT_FALSE(RTCrX509Name_MatchByRfc5280(&A.Rec, &Swapped.Rec));
    EXPECT_FALSE(RTCrX509Name_MatchByRfc5280(&A.Rec, &Shorter.Rec));

    /* A multi-valued RDN matches its attributes in any order. */
    Name M1(derTlv(0x30, derSet({derAttr(g_szO, 0x13, "Example"), derAttr(g_szCN, 0x13, "Joe")})));
    Name M2(derTlv(0x30, derSet({derAttr(g_szCN, 0x13, "joe"), derAttr(g_szO, 0x13, "example")})));
    // One attribute instead of two, so the organization of M1 finds no partner in it.
    Name M3(derTlv(0x30, derSet({derAttr(g_szCN, 0x13, "joe")})));
    ASSERT_EQ(M1.rc, VINF_SUCCESS);
    EXPECT_TRUE(RTCrX509Name_MatchByRfc5280(&M1.Rec, &M2.Rec));
    EXPECT_TRUE(RTCrX509RelativeDistinguishedName_MatchByRfc5280(&M1.Rec.paItems[0], &M2.Rec.paItems[0]));
    EXPECT_FALSE(RTCrX509RelativeDistinguishedName_MatchByRfc5280(&M1.Rec.paItems[0], &M3.Rec.paItems[0]));

    // Components that hold no attributes at all match each other.
    Name E1(derTlv(0x30, derTlv(0x31, Der()))), E2(derTlv(0x30, derTlv(0x31, Der())));
    EXPECT_TRUE(RTCrX509RelativeDistinguishedName_MatchByRfc5280(&E1.Rec.paItems[0], &E2.Rec.paItems[0]));
}

/** A name of one multi-valued RDN holding the attributes given as DER. */
Der rdnOf(const std::vector<Der> &attrs)
{
    // The attributes are joined in the order given, without sorting or removal of duplicates,
    // which the tests on order and repeated values rely on.
    Der content;
    for (const Der &a : attrs)
        content.insert(content.end(), a.begin(), a.end());
    return derTlv(0x30, derTlv(0x31, content));
}

TEST(X509NameMatch, LargeRdnsCostNoMoreThanTheirSize)
{
    /* 16000 values in one RDN against the same values in reverse order, in other
       case, string kind and spacing: every attribute of one side searched through
       the whole other side took seconds. */
    const uint32_t cAttrs = 16000;
    std::vector<Der> vLeft, vRight;
    for (uint32_t i = 0; i < cAttrs; i++)
        vLeft.push_back(derAttr(g_szCN, 0x13, "Value " + std::to_string(i)));
    // The condition is tested before the decrement, so i runs from 15999 down to 0 without trouble
    // from the unsigned type. "  VALUE   7" prepares to the same text as "Value 7".
    for (uint32_t i = cAttrs; i-- > 0;)
        vRight.push_back(derAttr(g_szCN, 0x0c, "  VALUE   " + std::to_string(i)));
    Name L(rdnOf(vLeft)), R(rdnOf(vRight));
    ASSERT_EQ(L.rc, VINF_SUCCESS);
    ASSERT_EQ(R.rc, VINF_SUCCESS);
    // The clock starts after building and decoding, so the limit applies to the matching calls
    // alone. Comparing every attribute with every other would take up to 256 million comparisons
    // per call.
    auto const tsStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(RTCrX509Name_MatchByRfc5280(&L.Rec, &R.Rec));
    EXPECT_TRUE(RTCrX509Name_MatchByRfc5280(&R.Rec, &L.Rec));
    // Both names have one component, so the constraint test has to cope with the same large set.
    EXPECT_TRUE(RTCrX509Name_ConstraintMatch(&L.Rec, &R.Rec));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - tsStart).count(), 1.0);

    /* Sets larger than a handful keep the answers of the attribute-by-attribute rule. */
    auto const fnSet = [](std::initializer_list<Der> extra, uint32_t cCommon, bool fReverse)
    {
        // Builds the shared attributes "Org 0" to "Org 19" forwards or backwards and then the
        // extra one. With 20 in common, each side has 21 attributes.
        std::vector<Der> v;
        for (uint32_t i = 0; i < cCommon; i++)
            v.push_back(derAttr(g_szO, 0x13, "Org " + std::to_string(fReverse ? cCommon - 1 - i : i)));
        v.insert(v.end(), extra.begin(), extra.end());
        return rdnOf(v);
    };
    // Values that cannot be compared as text. The UTCTime and the first GeneralizedTime name the
    // same moment, 1 January 2020, under different tags; the last one is a day later.
    Der const Int5 = derSeq({derOid(g_szO), hexBytes("02 01 05")});
    Der const Int6 = derSeq({derOid(g_szO), hexBytes("02 01 06")});
    Der const Utc  = derSeq({derOid(g_szO), derStr(0x17, "200101000000Z")});
    Der const Gen  = derSeq({derOid(g_szO), derStr(0x18, "20200101000000Z")});
    Der const Gen2 = derSeq({derOid(g_szO), derStr(0x18, "20200102000000Z")});
    // Both sides hold the same number of attributes, so the extra one decides. In the "twice" row
    // the left side's "org 1" pairs with the "Org 1" already in the common part, while nobody asks
    // about the right side's "x". With sides exchanged, "x" needs a partner and has none.
    struct { Der Left, Right; bool fMatch; const char *pszWhat; } const aCases[] =
    {
        { fnSet({derAttr(g_szCN, 0x13, "Joe")}, 20, false), fnSet({derAttr(g_szCN, 0x0c, "joe")}, 20, true), true, "case" },
        { fnSet({derAttr(g_szCN, 0x13, "Joe")}, 20, false), fnSet({derAttr(g_szCN, 0x13, "Jo")}, 20, true), false, "value" },
        { fnSet({derAttr(g_szCN, 0x13, "Joe")}, 20, false), fnSet({derAttr(g_szOU, 0x13, "Joe")}, 20, true), false, "type" },
        /* Every attribute of the left side needs a partner, not the other way round. */
        { fnSet({derAttr(g_szO, 0x13, "org 1")}, 20, false), fnSet({derAttr(g_szCN, 0x13, "x")}, 20, true), true, "twice" },
        { fnSet({derAttr(g_szCN, 0x13, "x")}, 20, true), fnSet({derAttr(g_szO, 0x13, "org 1")}, 20, false), false, "once" },
        { fnSet({Int5}, 20, false), fnSet({Int5}, 20, true), true, "integer" },
        { fnSet({Int5}, 20, false), fnSet({Int6}, 20, true), false, "other integer" },
        { fnSet({Utc}, 20, false), fnSet({Gen}, 20, true), true, "same time" },
        { fnSet({Utc}, 20, false), fnSet({Gen2}, 20, true), false, "other day" },
        { fnSet({derAttr(g_szCN, 0x0c, "a\xff")}, 20, false), fnSet({derAttr(g_szCN, 0x0c, "a\xff")}, 20, true), true, "bad UTF-8" },
        { fnSet({derAttr(g_szCN, 0x0c, "a\xff")}, 20, false), fnSet({derAttr(g_szCN, 0x0c, "A\xff")}, 20, true), false, "bad UTF-8, other case" },
    };
    for (const auto &c : aCases)
    {
        // Fresh names in each round, since the table keeps just the encoded bytes.
        Name NL(c.Left), NR(c.Right);
        ASSERT_EQ(NL.rc, VINF_SUCCESS) << c.pszWhat;
        ASSERT_EQ(NR.rc, VINF_SUCCESS) << c.pszWhat;
        EXPECT_EQ(RTCrX509Name_MatchByRfc5280(&NL.Rec, &NR.Rec), c.fMatch) << c.pszWhat;
    }
}

/* ------------------------------------------------------------------------
 * Name constraints
 * ------------------------------------------------------------------------ */

TEST(X509NameConstraint, DirectoryNames)
{
    // The base has two components. A name is covered when it begins with matching ones, so In with
    // its third component is inside.
    GenName C(derTlv(0xa4, usExample()));
    GenName In(derTlv(0xa4, derName({{g_szC, 0x13, "US"}, {g_szO, 0x0c, "example"}, {g_szOU, 0x13, "Dev"}})));
    GenName Swapped(derTlv(0xa4, derName({{g_szO, 0x13, "Example"}, {g_szC, 0x13, "US"}})));
    GenName EmptyC(derTlv(0xa4, derTlv(0x30, Der())));
    GenName Dns(derStr(0x82, "example.com"));
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&C.Rec, &In.Rec));
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&C.Rec, &C.Rec));
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&C.Rec, &Swapped.Rec));
    // A base longer than the name cannot be a beginning of it.
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&In.Rec, &C.Rec));
    // With no components to compare, the empty base covers any directory name, here also the
    // swapped one.
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&EmptyC.Rec, &In.Rec));
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&EmptyC.Rec, &Swapped.Rec));
    // A directory name base says nothing about a DNS name: differing choices do not match.
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&C.Rec, &Dns.Rec));
}

// Constraint text, name text and whether the first is expected to cover the second.
struct StrCase { const char *pszC; const char *pszN; bool f; };

// Runs one table for one kind of name; bTag is used for both the constraint and the name.
void checkStringConstraints(uint8_t bTag, const StrCase *paCases, size_t cCases)
{
    // A failed assertion leaves this helper but not the calling test. The messages print the tag
    // because several tests share the loop.
    for (size_t i = 0; i < cCases; i++)
    {
        GenName C(derStr(bTag, paCases[i].pszC)), N(derStr(bTag, paCases[i].pszN));
        ASSERT_EQ(C.rc, VINF_SUCCESS);
        ASSERT_EQ(N.rc, VINF_SUCCESS);
        EXPECT_EQ(RTCrX509GeneralName_ConstraintMatch(&C.Rec, &N.Rec), paCases[i].f)
            << "tag " << (int)bTag << ": " << paCases[i].pszC << " vs " << paCases[i].pszN;
    }
}

TEST(X509NameConstraint, Dns)
{
    // A base covers itself and names with further labels in front. "wwwexample.com" ends in the
    // base, but no dot stands before it, so it is outside. A leading dot in the base demands at
    // least one more label, which is why ".example.com" does not cover "example.com".
    static const StrCase s_aCases[] =
    {
        { "example.com",  "example.com",      true },
        { "example.com",  "EXAMPLE.com",      true },
        { "example.com",  "www.example.com",  true },
        { "example.com",  "wwwexample.com",   false },
        { "example.com",  "xample.com",       false },
        { ".example.com", "www.example.com",  true },
        { ".example.com", "example.com",      false },
        { ".example.com", "a.b.example.com",  true },
        { "",             "anything.org",     true },
        { "example.com",  "example.org",      false },
    };
    checkStringConstraints(0x82, s_aCases, RT_ELEMENTS(s_aCases));
}

TEST(X509NameConstraint, Rfc822)
{
    // A base without '@' names one host and does not reach hosts below it; a leading dot covers
    // the hosts below but not the host itself. A base with '@' is one whole mailbox, compared
    // without regard to case. A lone dot or empty text covers every address tried here, and a name
    // without '@' is not covered by a host.
    static const StrCase s_aCases[] =
    {
        { "example.com",      "joe@example.com",      true },
        { "example.com",      "joe@mail.example.com", false },
        { "example.com",      "joe@xexample.com",     false },
        { "example.com",      "example.com",          false },
        { ".example.com",     "joe@mail.example.com", true },
        { ".example.com",     "joe@example.com",      false },
        { "joe@example.com",  "JOE@Example.COM",      true },
        { "joe@example.com",  "ann@example.com",      false },
        { "joe@example.com",  "xjoe@example.com",     false },
        { ".",                "anyone@anywhere",      true },
        { "",                 "anyone@anywhere",      true },
        { "verylongdomain.example", "a@b",            false },
    };
    checkStringConstraints(0x81, s_aCases, RT_ELEMENTS(s_aCases));
}

TEST(X509NameConstraint, Uri)
{
    static const StrCase s_aCases[] =
    {
        { ".example.com", "https://user:pw@www.example.com:8443/path/x", true },
        { ".example.com", "https://www.example.com", true },
        { ".example.com", "https://example.com/", false },
        { ".example.com", "https://www..example.com/", false },
        { "example.com",  "http://EXAMPLE.com/index", true },
        { "example.com",  "http://example.com:80", true },
        { "example.com",  "http://www.example.com/", false },
        { "example.com",  "mailto:joe@example.com", false },
        { "example.com",  "urn:x:http://example.com/", true },
        { "example.com",  "http:///path", false },
        { "example.com",  "http://user@/path", false },
        { "",             "anything", true },
    };
    checkStringConstraints(0x86, s_aCases, RT_ELEMENTS(s_aCases));
}

TEST(X509NameConstraint, IpAddresses)
{
    GenName C4(derTlv(0x87, Der{192, 168, 0, 0, 255, 255, 0, 0}));
    GenName In(derTlv(0x87, Der{192, 168, 7, 1})), Out(derTlv(0x87, Der{192, 169, 0, 1}));
    Der v6(16, 0);
    v6[0] = 0x20;
    GenName Ip6(derTlv(0x87, v6));
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&C4.Rec, &In.Rec));
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&C4.Rec, &Out.Rec));
    // The 8-byte base applies to 4-byte addresses, so a 16-byte name is outside whatever its
    // contents.
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&C4.Rec, &Ip6.Rec));

    // 16 address bytes and then 16 mask bytes, of which the first two are set, so the mask looks
    // at the first two bytes of a name.
    Der c6(32, 0);
    c6[0] = 0x20;
    c6[16] = 0xff;
    c6[17] = 0xff;
    GenName C6(derTlv(0x87, c6));
    Der n6 = v6;
    // Byte 15 is not covered by the mask, so changing it keeps the name inside. The change to byte
    // 1 below is covered and takes it out.
    n6[15] = 7;
    GenName In6(derTlv(0x87, n6));
    n6[1] = 1;
    GenName Out6(derTlv(0x87, n6));
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&C6.Rec, &In6.Rec));
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&C6.Rec, &Out6.Rec));
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&C6.Rec, &In.Rec));
    /* Other length pairs compare exactly. */
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&In.Rec, &In.Rec));
    // Two 4-byte values carry no mask, so a plain comparison decides.
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&In.Rec, &Out.Rec));
}

TEST(X509NameConstraint, OtherKindsCompareExactly)
{
    // Two separate decodes of the same bytes, so the match has to come from the contents and not
    // from a shared pointer.
    GenName O1(otherName()), O2(otherName());
    GenName R1(derOid("1.2.3", 0x88)), R2(derOid("1.2.4", 0x88));
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&O1.Rec, &O2.Rec));
    EXPECT_TRUE(RTCrX509GeneralName_ConstraintMatch(&R1.Rec, &R1.Rec));
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&R1.Rec, &R2.Rec));
    EXPECT_FALSE(RTCrX509GeneralName_ConstraintMatch(&O1.Rec, &R1.Rec));
}

/** General names of one decoded list (they own their bytes), plus e-mail addresses
 *  made the way the validator makes them from subject attributes (any string kind). */
struct NcList
{
    Der                                     Bytes;
    RTCRX509GENERALNAMES                    Names;
    // Holds an error until the constructor has stored the real result.
    int                                     rc = VERR_INTERNAL_ERROR;
    std::vector<Der>                        vStrBytes;
    std::vector<std::unique_ptr<RTASN1STRING>> vStrs;
    std::vector<std::unique_ptr<RTCRX509GENERALNAME>> vEmails;

    // The encoded names are joined into one SEQUENCE and decoded together. An empty vector gives
    // an empty list, useful when all names are to come from addEmail.
    explicit NcList(std::vector<Der> const &vNames)
    {
        Der Content;
        for (Der const &One : vNames)
            Content.insert(Content.end(), One.begin(), One.end());
        Bytes = derTlv(0x30, Content);
        // Names starts out as all zero bytes, so the decoder and the destructor find a defined
        // state.
        memset(&Names, 0, sizeof(Names));
        rc = decodeDer(Bytes, &Names, RTCrX509GeneralNames_DecodeAsn1);
    }
    // Strings and general names are allocated one by one, so the pointers between them, and those
    // handed out by all(), stay valid when the vectors grow.
    void addEmail(uint8_t bTag, std::string const &str)
    {
        vStrBytes.push_back(derStr(bTag, str));
        vStrs.emplace_back(new RTASN1STRING());
        memset(vStrs.back().get(), 0, sizeof(RTASN1STRING));
        // On failure this returns before a general name is added. The string is already in its
        // vector and is deleted with the others.
        ASSERT_EQ(decodeDer(vStrBytes.back(), vStrs.back().get(), RTAsn1String_DecodeAsn1), VINF_SUCCESS);
        vEmails.emplace_back(new RTCRX509GENERALNAME());
        memset(vEmails.back().get(), 0, sizeof(RTCRX509GENERALNAME));
        // Just the choice and the pointer are set. The string keeps its own tag, such as 0x0c for
        // UTF-8, in place of the 0x81 a decoded e-mail name would have, so matching has to go by
        // the choice.
        vEmails.back()->enmChoice    = RTCRX509GENERALNAMECHOICE_RFC822;
        vEmails.back()->u.pT1_Rfc822 = vStrs.back().get();
    }
    // Decoded names first, then the added addresses. The result is a snapshot of borrowed
    // pointers, so it is taken after the last addEmail and must not outlive the list.
    std::vector<PCRTCRX509GENERALNAME> all() const
    {
        std::vector<PCRTCRX509GENERALNAME> v;
        for (uint32_t i = 0; i < Names.cItems; i++)
            v.push_back(&Names.paItems[i]);
        for (auto const &p : vEmails)
            v.push_back(p.get());
        return v;
    }
    ~NcList()
    {
        // The hand-made general names borrow their strings from here. They are not passed to the
        // library's delete function, since each string would then be deleted twice.
        for (auto &p : vStrs)
            RTAsn1String_Delete(p.get());
        RTCrX509GeneralNames_Delete(&Names);
    }
    // A copy would own the same decoded records, and both destructors would delete them.
    NcList(const NcList &) = delete;
    NcList &operator=(const NcList &) = delete;
};

/** Texts, names and addresses over small alphabets, so that many of them meet. */
struct NcGen
{
    // The single source of randomness, so one seed fixes the whole sequence. Adding or removing a
    // draw changes everything generated after it.
    std::mt19937 Rng;
    explicit NcGen(uint32_t uSeed) : Rng(uSeed) {}
    // Gives 0 to c - 1; c must not be zero.
    uint32_t pick(uint32_t c) { return (uint32_t)(Rng() % c); }
    std::string text(const char * const *papszPieces, uint32_t cPieces, uint32_t cMax)
    {
        std::string str;
        // Draws 0 to cMax pieces, so empty text is possible, which as a base is a case of its own.
        uint32_t const c = pick(cMax + 1);
        for (uint32_t i = 0; i < c; i++)
            str += papszPieces[pick(cPieces)];
        return str;
    }
    /* Code points that compare equal to ASCII letters: KELVIN SIGN, LATIN CAPITAL LETTER I WITH
       DOT ABOVE, LATIN SMALL LETTER DOTLESS I, LATIN SMALL LETTER LONG S; and one that does not. */
    std::string baseText()
    {
        // The dot is listed twice to make it more frequent, since dots and '@' decide how a text
        // is split into mailbox, host and labels.
        static const char * const s_apsz[] = { "k", "K", "i", "s", ".", ".", "@", "a" };
        return text(s_apsz, RT_ELEMENTS(s_apsz), 5);
    }
    std::string nameText(bool fUnicode)
    {
        static const char * const s_apszAscii[] = { "k", "K", "i", "s", ".", ".", "@", "a", "I", "S" };
        // Holds the characters from the comment above as UTF-8. They go to names alone: bases are
        // drawn from the ASCII pieces.
        static const char * const s_apszUni[]   = { "k", "K", "i", "s", ".", ".", "@", "a", "\xe2\x84\xaa", "\xc4\xb0",
                                                    "\xc4\xb1", "\xc5\xbf", "\xc3\xa9" };
        return fUnicode ? text(s_apszUni, RT_ELEMENTS(s_apszUni), 7) : text(s_apszAscii, RT_ELEMENTS(s_apszAscii), 7);
    }
    std::string uri()
    {
        static const char * const s_apszHead[] = { "http://", "x:", "http://u@", "http:///" };
        static const char * const s_apszTail[] = { "", "/p", ":8", ":8/p", "/" };
        return s_apszHead[pick(RT_ELEMENTS(s_apszHead))] + nameText(false) + s_apszTail[pick(RT_ELEMENTS(s_apszTail))];
    }
    Der rdn(uint32_t cMaxAttrs)
    {
        static const char * const s_apszTypes[] = { "2.5.4.6", "2.5.4.10" };
        static const char * const s_apszValues[] = { "a", "A", " a ", "b" };
        static const uint8_t s_abTags[] = { 0x13, 0x0c, 0x16 };
        Der Content;
        // Draws 0 to cMaxAttrs attributes, possibly equal ones. "a", "A" and " a " compare equal
        // across the three string kinds, so a component may repeat a value in disguise.
        uint32_t const c = pick(cMaxAttrs + 1);
        for (uint32_t i = 0; i < c; i++)
        {
            Der const Attr = derAttr(s_apszTypes[pick(2)], s_abTags[pick(3)], s_apszValues[pick(4)]);
            Content.insert(Content.end(), Attr.begin(), Attr.end());
        }
        return derTlv(0x31, Content);
    }
    Der dirName(bool fBase)
    {
        Der Content;
        // Bases get up to 2 components and names up to 3, so a base is often short enough to be
        // the beginning of a name.
        uint32_t const c = pick(fBase ? 3 : 4);
        for (uint32_t i = 0; i < c; i++)
        {
            /* Bases: mostly single attributes, sometimes none or two. */
            Der const Rdn = fBase ? rdn(pick(4) == 0 ? 2 : 1) : rdn(pick(3) == 0 ? 3 : 1);
            // An encoded length of 2 means an empty SET, 31 00. Half of those are drawn again for
            // bases: i-- cancels the loop's increment. At i = 0 it wraps to the largest unsigned
            // value and the increment brings it back to 0.
            if (fBase && Rdn.size() == 2 && pick(2))
            {
                i--;
                continue;
            }
            Content.insert(Content.end(), Rdn.begin(), Rdn.end());
        }
        return derTlv(0x30, Content);
    }
    Der ip(bool fBase)
    {
        // The same bytes serve for addresses and masks, so masks with gaps occur as well.
        static const uint8_t s_ab[] = { 0, 1, 0xff, 0xf0 };
        // Lengths are weighted by repetition: half the bases are IPv4 with a mask, a quarter IPv6
        // with a mask, and a quarter 4 bytes without one. The last sort, and names of 8 bytes,
        // exercise the exact comparison for other length pairs.
        static const uint32_t s_acbBase[] = { 8, 8, 32, 4 };
        static const uint32_t s_acbName[] = { 4, 4, 16, 8 };
        uint32_t const cb = fBase ? s_acbBase[pick(4)] : s_acbName[pick(4)];
        Der Bytes(cb);
        for (uint32_t i = 0; i < cb; i++)
            Bytes[i] = s_ab[pick(4)];
        return Bytes;
    }
    Der generalName(bool fBase)
    {
        // Seven equally likely forms. fBase selects text or lengths suited to a constraint;
        // registered identifiers and the odd texts at the end are drawn alike for both uses.
        switch (pick(7))
        {
            case 0:  return derStr(0x82, fBase ? baseText() : nameText(false));
            case 1:  return derStr(0x81, fBase ? baseText() : nameText(false));
            // Half the URI bases are bare host texts and half are whole URIs.
            case 2:  return derStr(0x86, fBase ? (pick(2) ? baseText() : uri()) : uri());
            case 3:  return derTlv(0xa4, dirName(fBase));
            case 4:  return derTlv(0x87, ip(fBase));
            case 5:  return derOid(pick(2) ? "1.2.3" : "1.2.4", 0x88);
            /* Text that is no IA5 text: only an identical name matches it. */
            default: return derStr(0x80 | (uint8_t)(1 + pick(2)), pick(2) ? "a\x80" : "\x01" + nameText(false));
        }
    }
    /** @a c general names: bases, names, or either at random (@a fMixed). */
    std::vector<Der> generalNames(uint32_t c, bool fBases, bool fMixed = false)
    {
        // With fMixed set, each entry is drawn as base or name on its own and fBases has no
        // effect.
        std::vector<Der> v;
        for (uint32_t i = 0; i < c; i++)
            v.push_back(generalName(fMixed ? pick(2) == 0 : fBases));
        return v;
    }
};

TEST(X509NameConstraintIndex, AnswersAsEveryBaseInTurn)
{
    /* Random lists of bases and names of every form over small alphabets: the index
       answers what trying each base in turn answers, for general names, for directory
       names as subjects and for e-mail addresses of any string kind. */
    NcGen Gen(20261227);
    uint32_t cMatches = 0, cChecks = 0;
    for (uint32_t iRound = 0; iRound < 1000; iRound++)
    {
        // Up to 40 bases against 40 names, with 20 e-mail addresses added below, so a round asks
        // about 60 names. There is at least one base.
        NcList Bases(Gen.generalNames(1 + Gen.pick(40), true)), Names(Gen.generalNames(40, false));
        ASSERT_EQ(Bases.rc, VINF_SUCCESS);
        ASSERT_EQ(Names.rc, VINF_SUCCESS);
        for (uint32_t i = 0; i < 20; i++)
        {
            static const uint8_t s_abTags[] = { 0x16, 0x0c, 0x13, 0x1e };
            uint8_t const bTag = s_abTags[Gen.pick(4)];
            // Characters outside ASCII are drawn for UTF-8 alone, as the other kinds are built
            // from single-byte characters here.
            std::string str = Gen.nameText(bTag == 0x0c);
            if (bTag == 0x13)
                for (char &ch : str)
                    if (ch == '@')
                        ch = '.';       /* printable strings have no at sign */
            // Puts a zero byte before each character: 'k' becomes 00 6b. This works because the
            // text is ASCII for this tag.
            if (bTag == 0x1e)
            {
                std::string strBmp;     /* UCS-2 of the ASCII text */
                for (char ch : str)
                    strBmp += std::string(1, '\0') + ch;
                str = strBmp;
            }
            Names.addEmail(bTag, str);
        }
        // Stays in scope until the index has been destroyed, as do the bases it points to.
        std::vector<PCRTCRX509GENERALNAME> const vpBases = Bases.all();
        RTCRX509NCINDEX *pIndex = rtCrX509NcIndexCreate(vpBases.data(), vpBases.size());
        ASSERT_NE(pIndex, nullptr);
        for (PCRTCRX509GENERALNAME pName : Names.all())
        {
            // The reference answer: true as soon as one base covers the name. Once it is true, the
            // remaining bases are skipped.
            bool fWant = false;
            for (PCRTCRX509GENERALNAME pBase : vpBases)
                fWant = fWant || RTCrX509GeneralName_ConstraintMatch(pBase, pName);
            EXPECT_EQ(rtCrX509NcIndexMatchGeneralName(pIndex, pName), fWant)
                << "round " << iRound << " name choice " << pName->enmChoice;
            cMatches += fWant;
            cChecks++;
            // A directory name is asked about a second time without its general name around it,
            // the way a certificate subject would be.
            if (pName->enmChoice == RTCRX509GENERALNAMECHOICE_DIRECTORYNAME && pName->u.pT4)
            {
                PCRTCRX509NAME const pDir = &pName->u.pT4->DirectoryName;
                // Bases of other forms are left out here, since the bare name can be covered by
                // directory name bases alone.
                bool fWantDir = false;
                for (PCRTCRX509GENERALNAME pBase : vpBases)
                    fWantDir = fWantDir
                            || (   pBase->enmChoice == RTCRX509GENERALNAMECHOICE_DIRECTORYNAME && pBase->u.pT4
                                && RTCrX509Name_ConstraintMatch(&pBase->u.pT4->DirectoryName, pDir));
                EXPECT_EQ(rtCrX509NcIndexMatchDirName(pIndex, pDir), fWantDir) << "round " << iRound;
            }
        }
        rtCrX509NcIndexDestroy(pIndex);
        // Stops after the first bad round, once its index has been destroyed, to keep the output
        // short.
        if (HasFailure())
            break;
    }
    /* The alphabets are small enough that many names are covered, and large enough that many are not. */
    EXPECT_GT(cMatches, cChecks / 10);
    // With 60 checks in each of 1000 rounds, between 6000 and 54000 must be matches.
    EXPECT_LT(cMatches, cChecks - cChecks / 10);
}


TEST(X509NameConstraintIndex, RelationCandidatesHoldEveryRelatedBase)
{
    /* Random lists of subtree bases of every form: for each new base, every old base that
       compares equal to it, covers it or is covered by it is among the candidates. */
    NcGen Gen(4242);
    uint32_t cRelated = 0;
    for (uint32_t iRound = 0; iRound < 1000; iRound++)
    {
        // The new entries are a mixture of bases and plain names, so that either side can turn out
        // to be the wider one.
        NcList Olds(Gen.generalNames(1 + Gen.pick(40), true)), News(Gen.generalNames(40, false, true /*fMixed*/));
        ASSERT_EQ(Olds.rc, VINF_SUCCESS);
        ASSERT_EQ(News.rc, VINF_SUCCESS);
        std::vector<PCRTCRX509GENERALNAME> const vpOld = Olds.all();
        // Candidates come back as positions in this array, so its order must not change while the
        // index is in use.
        RTCRX509NCRELINDEX *pRel = rtCrX509NcRelIndexCreate(vpOld.data(), (uint32_t)vpOld.size());
        ASSERT_NE(pRel, nullptr);
        for (PCRTCRX509GENERALNAME pNew : News.all())
        {
            // Starts at a value no real answer has, so a count that was not set cannot pass for an
            // empty list.
            uint32_t cCands = UINT32_MAX;
            uint32_t const *paiCands = rtCrX509NcRelIndexCandidates(pRel, pNew, &cCands);
            // Even a base without any candidates has to give a valid pointer, not NULL.
            ASSERT_NE(paiCands, nullptr);
            std::vector<uint32_t> const vCands(paiCands, paiCands + cCands);
            // The binary search below works only on sorted positions, so the order is checked
            // first.
            EXPECT_TRUE(std::is_sorted(vCands.begin(), vCands.end()));
            for (uint32_t iOld = 0; iOld < vpOld.size(); iOld++)
            {
                PCRTCRX509GENERALNAME const pOld = vpOld[iOld];
                // Bases of different forms are not related, so the index need not name them.
                if (pOld->enmChoice != pNew->enmChoice)
                    continue;
                // Related in any of three ways: equal, the old one covers the new one, or the new
                // one covers the old one.
                bool const fRelated = RTCrX509GeneralName_Compare(pOld, pNew) == 0
                                   || RTCrX509GeneralName_ConstraintMatch(pOld, pNew)
                                   || RTCrX509GeneralName_ConstraintMatch(pNew, pOld);
                cRelated += fRelated;
                // Checked in one direction only. The index may offer candidates that turn out
                // unrelated, but it may not leave out a related one.
                if (fRelated)
                {
                    EXPECT_TRUE(std::binary_search(vCands.begin(), vCands.end(), iOld))
                        << "round " << iRound << " old " << iOld << " choice " << pNew->enmChoice;
                }
            }
        }
        rtCrX509NcRelIndexDestroy(pRel);
        if (HasFailure())
            break;
    }
    // Without enough related pairs, the loop could pass while checking next to nothing.
    EXPECT_GT(cRelated, 1000u);
}

TEST(X509NameConstraint, FoldedTailsAreComparedWhole)
{
    /* E-mail addresses of subject attributes may be UTF-8 text, whose code points may fold
       to shorter ones of the base (KELVIN SIGN, three bytes, is 'k'): the name's last bytes,
       as many as the base has, must equal the whole base, not just as much of it as the
       name's bytes cover ("joe@<K>1.example.com" is no mailbox on "k1.example.comzz"). */
    static const struct { const char *pszBase; const char *pszName; bool f; } s_aCases[] =
    {
        { "k1.example.comzz",   "joe@\xe2\x84\xaa" "1.example.com",    false },
        { ".k.example.comzz",   "joe@a.\xe2\x84\xaa.example.com",      false },
        { "k1.example.com",     "joe@K1.example.com",                    true  },
        { ".example.com",       "joe@\xe2\x84\xaa.example.com",        true  },
        { "k1.example.com",     "joe@k1.example.com",                    true  },
    };
    // In the second row the base ".k.example.comzz" has 16 bytes. The name's last 16 bytes are a
    // dot, the three-byte sign and ".example.com", which fold to ".k.example.com" with 14. All of
    // those agree with the base, yet its "zz" is left over, so the answer is no.
    for (auto const &c : s_aCases)
    {
        // The base is a decoded name, while the list of names starts empty because the address
        // under test is added as a UTF-8 string.
        NcList Bases({ derStr(0x81, c.pszBase) }), Names({});
        ASSERT_EQ(Bases.rc, VINF_SUCCESS);
        Names.addEmail(0x0c, c.pszName);
        std::vector<PCRTCRX509GENERALNAME> const vpBases = Bases.all(), vpNames = Names.all();
        // Makes sure that each list has its one entry before it is indexed.
        ASSERT_EQ(vpBases.size(), 1u);
        ASSERT_EQ(vpNames.size(), 1u);
        EXPECT_EQ(RTCrX509GeneralName_ConstraintMatch(vpBases[0], vpNames[0]), c.f) << c.pszBase << " vs " << c.pszName;
    }
}

TEST(X509NameConstraintIndex, ManyBasesAndNamesCostInProportion)
{
    /* 20,000 bases against 20,000 names of the forms the validator checks: e-mail
       addresses of subject attributes with a KELVIN SIGN (which compares equal to 'k':
       "joe@<K>1.example.com" ends in 16 bytes that compare equal to the first 14 of the
       16-byte base "k1.example.comzz", which it does not match, since the whole base
       must be equal), and directory names with multi-valued RDNs.  Each name was tried
       on every base. */
    uint32_t const cMany = 20000;
    // One kind of load. Base and Name turn a running number into encoded bytes, and cWant is the
    // number of names that have to be covered.
    struct Row
    {
        const char *pszWhat;
        // A plain function pointer would not do, because some of the lambdas below capture Dir and
        // Attr.
        std::function<Der(uint32_t)> Base;
        std::function<Der(uint32_t)> Name;      /* general name, or the text of a UTF-8 e-mail address */
        bool        fEmails;
        uint32_t    cWant;                      /* names covered */
    };
    // Wraps components into a complete directory name choice. Attr beside it fixes the string kind
    // to UTF-8 to keep the rows short.
    auto const Dir = [](std::initializer_list<Der> Rdns) { return derTlv(0xa4, derTlv(0x30, derCat(Rdns))); };
    auto const Attr = [](const char *pszType, std::string const &strValue) { return derAttr(pszType, 0x0c, strValue); };
    // In the first row odd names fold to "k<i>.example.com" but the bases go on with "zz", and
    // even names start with a letter that folds to nothing in the bases, so none is covered. In
    // the second, name i needs base 2 * i: name 6000 is covered by "Org 12000", while name 10000
    // would need "Org 20000", which does not exist. That leaves the names below 10000, half of
    // them.
    Row const aRows[] =
    {
        { "emails with folding code points",
          [](uint32_t i) { return derStr(0x81, i & 1 ? "k" + std::to_string(i) + ".example.comzz" : "u" + std::to_string(i) + "@k.example"); },
          [](uint32_t) { return Der{}; }, true, 0 },
        { "directory names with multi-valued RDNs",
          [&](uint32_t i) { return Dir({ derSet({ Attr(g_szO, "Org " + std::to_string(i)) }),
                                         derSet({ Attr(g_szCN, "Unit") }) }); },
          [&](uint32_t i) { return Dir({ derSet({ Attr(g_szC, "XX"), Attr(g_szO, "org " + std::to_string(i * 2)) }),
                                         derSet({ Attr(g_szCN, "unit"), Attr(g_szOU, "x") }) }); },
          false, cMany / 2 },
    };
    for (Row const &R : aRows)
    {
        SCOPED_TRACE(R.pszWhat);
        std::vector<Der> vBases, vNames;
        for (uint32_t i = 0; i < cMany; i++)
            vBases.push_back(R.Base(i));
        // The e-mail row leaves the decoded list empty and never calls its Name function; its
        // addresses are added after decoding.
        if (!R.fEmails)
            for (uint32_t i = 0; i < cMany; i++)
                vNames.push_back(R.Name(i));
        NcList Bases(vBases), Names(vNames);
        ASSERT_EQ(Bases.rc, VINF_SUCCESS);
        ASSERT_EQ(Names.rc, VINF_SUCCESS);
        if (R.fEmails)
            for (uint32_t i = 0; i < cMany; i++)
                Names.addEmail(0x0c, "joe@" + std::string(i & 1 ? "\xe2\x84\xaa" : "\xc3\xa9") + std::to_string(i) + ".example.com");

        // The measured time includes creating the index, all queries and destroying it, but not
        // building or decoding the input, which would hide the cost of interest.
        auto const tsStart = std::chrono::steady_clock::now();
        std::vector<PCRTCRX509GENERALNAME> const vpBases = Bases.all();
        RTCRX509NCINDEX *pIndex = rtCrX509NcIndexCreate(vpBases.data(), vpBases.size());
        ASSERT_NE(pIndex, nullptr);
        uint32_t cCovered = 0;
        std::vector<PCRTCRX509GENERALNAME> const vpNames = Names.all();
        // The answers are kept so that the slow comparison can be done after the clock has been
        // read.
        std::vector<bool> vfCovered;
        for (PCRTCRX509GENERALNAME pName : vpNames)
        {
            vfCovered.push_back(rtCrX509NcIndexMatchGeneralName(pIndex, pName));
            cCovered += vfCovered.back();
        }
        rtCrX509NcIndexDestroy(pIndex);
        double const cSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - tsStart).count();
        EXPECT_EQ(cCovered, R.cWant);
        // The count is checked before the time, so a quick but wrong index is noticed too.
        EXPECT_LT(cSecs, g_cCostSecondsAllowed);

        /* The answers of trying every base, for some names. */
        for (size_t i = 0; i < vpNames.size(); i += 997)
        {
            // A step of 997 picks 21 of the 20000 names, which takes about 420,000 comparisons
            // instead of 400 million. The step is odd, so names with even and odd numbers are both
            // sampled.
            bool fWant = false;
            for (PCRTCRX509GENERALNAME pBase : vpBases)
                fWant = fWant || RTCrX509GeneralName_ConstraintMatch(pBase, vpNames[i]);
            EXPECT_EQ(vfCovered[i], fWant) << i;
        }
    }
}

} /* anonymous namespace */
