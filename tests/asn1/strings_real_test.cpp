/*
 * Real material for the character strings and times: the certificates made
 * by openssl for the ASN.1 tests (validity as "openssl x509 -startdate
 * -enddate" prints it, subject as "-subject -nameopt utf8" prints it), and
 * every universally tagged string and time of the system's CA bundle, which
 * must decode, pass its check, convert to UTF-8 and agree with OpenSSL's
 * ASN1_STRING_to_UTF8 and ASN1_TIME_to_tm.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"
#include "asn1-certs.h"
#include "asn1-bundle.h"
#include "asn1-test-names-gen.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

#include <nelk/utf8.h>

#include <openssl/asn1.h>

#include <time.h>

#include <string>

namespace
{
const char *const g_apszCertFiles[] = { "rsa.der", "ec.der", "rsa4k.der" };

/** "Dec 27 02:27:09 2026 GMT", as OpenSSL prints a time. */
std::string opensslTimeText(PCRTTIME pTime)
{
    static const char *const s_apszMonths[] =
    { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    char sz[64];
    snprintf(sz, sizeof(sz), "%s %2u %02u:%02u:%02u %d GMT", s_apszMonths[pTime->u8Month - 1], pTime->u8MonthDay,
             pTime->u8Hour, pTime->u8Minute, pTime->u8Second, pTime->i32Year);
    return sz;
}

/** The short names "openssl x509 -nameopt utf8" uses for the attributes of our test certificates. */
const char *shortName(PCRTASN1OBJID pObjId)
{
    static const struct { const char *pszOid, *pszName; } s_aNames[] =
    {
        { "2.5.4.3", "CN" }, { "2.5.4.6", "C" }, { "2.5.4.7", "L" }, { "2.5.4.8", "ST" }, { "2.5.4.10", "O" },
        { "2.5.4.11", "OU" },
    };
    for (auto const &n : s_aNames)
        if (RTAsn1ObjId_CompareWithString(pObjId, n.pszOid) == 0)
            return n.pszName;
    return pObjId->szObjId;
}

/** A DER cursor over one bundle element, copied right before an inaccessible page. */
struct ElemCursor
{
    GuardedBuf          Buf;
    TestErrInfo         Err;
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR       pCursor;
    ElemCursor(Asn1Bundle const &Bundle, Asn1BundleElem const &E) : Buf(&Bundle.Certs[E.iCert][E.off], E.cb)
    {
        pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), Err.get(), &g_RTAsn1DefaultAllocator,
                                          RTASN1CURSOR_FLAGS_DER, NULL);
    }
    /** The element as OpenSSL reads it (freed by the caller with ASN1_TYPE_free). */
    ASN1_TYPE *opensslType() const
    {
        const unsigned char *pb = Buf.data();
        return d2i_ASN1_TYPE(NULL, &pb, (long)Buf.size());
    }
};

std::string nameText(PCRTTSTNNAME pName)
{
    std::string out;
    for (uint32_t i = 0; i < pName->cItems; i++)
        for (uint32_t j = 0; j < pName->paItems[i].cItems; j++)
        {
            PCRTTSTNATTR pAttr = &pName->paItems[i].paItems[j];
            const char *psz = NULL;
            size_t cch = 0;
            EXPECT_EQ(pAttr->Value.enmType, RTASN1TYPE_STRING);
            EXPECT_EQ(RTAsn1String_QueryUtf8(&pAttr->Value.u.String, &psz, &cch), VINF_SUCCESS);
            out += std::string(out.empty() ? "" : j ? "+" : ", ") + shortName(&pAttr->Type) + "=" + std::string(psz, cch);
        }
    return out;
}
}

TEST(Asn1StringsReal, TestCertificatesAgreeWithOpenssl)
{
    ASSERT_TRUE(CertFiles::get().ok());
    for (const char *pszCert : g_apszCertFiles)
    {
        SCOPED_TRACE(pszCert);
        GuardedBuf Buf(CertFiles::get().bytes(pszCert));
        RTASN1CURSORPRIMARY Primary;
        TestErrInfo Err;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), &Err, &g_RTAsn1DefaultAllocator,
                                                        RTASN1CURSOR_FLAGS_DER, "Cert");
        RTTSTNCERT Cert;
        ASSERT_EQ(RTTstNCert_DecodeAsn1(pCursor, 0, &Cert, "Cert"), VINF_SUCCESS) << Err.msg();
        ASSERT_EQ(RTTstNCert_CheckSanity(&Cert, 0, &Err, "Cert"), VINF_SUCCESS) << Err.msg();

        std::string expected = runCommand("openssl x509 -inform DER -in '" + CertFiles::get().path(pszCert)
                                          + "' -noout -startdate -enddate -subject -nameopt utf8");
        std::string ours = "notBefore=" + opensslTimeText(&Cert.TbsCertificate.Validity.NotBefore.Time) + "\n"
                         + "notAfter=" + opensslTimeText(&Cert.TbsCertificate.Validity.NotAfter.Time) + "\n"
                         + "subject=" + nameText(&Cert.TbsCertificate.Subject) + "\n";
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(RTAsn1Time_Compare(&Cert.TbsCertificate.Validity.NotBefore, &Cert.TbsCertificate.Validity.NotAfter), -1);
        RTTstNCert_Delete(&Cert);
    }
}

TEST(Asn1StringsReal, CaBundleStringsAndTimesAgreeWithOpenssl)
{
    Asn1Bundle Bundle;
    if (!Bundle.load("/etc/ssl/certs/ca-certificates.crt"))
        GTEST_SKIP() << "no CA bundle";
    EXPECT_GT(Bundle.Strings.size(), 100u);
    EXPECT_GT(Bundle.Times.size(), 100u);

    /*
     * Where the T.61 rules differ from OpenSSL, which reads a T61String as
     * Latin-1: bytes 0x80 to 0x9F (Windows-1252 here) and text with escape
     * sequences (ISO/IEC 2022 here).  The T.61 strings that differ for those
     * reasons are counted; every other string must agree exactly.
     */
    unsigned cT61Differ = 0;
    unsigned cUnsupported = 0;
    for (Asn1BundleElem const &E : Bundle.Strings)
    {
        ElemCursor C(Bundle, E);
        TestErrInfo &Err = C.Err;
        RTASN1STRING Str;
        ASSERT_EQ(RTAsn1String_DecodeAsn1(C.pCursor, 0, &Str, "Str"), VINF_SUCCESS);
        if (E.uTag == ASN1_TAG_VIDEOTEX_STRING || E.uTag == ASN1_TAG_GRAPHIC_STRING || E.uTag == ASN1_TAG_GENERAL_STRING)
        {
            /* Kinds without character rules (Entrust's version extension holds a GeneralString): decoded, not converted. */
            EXPECT_EQ(RTAsn1String_CheckSanity(&Str, 0, &Err, "Str"), VERR_ASN1_STRING_TYPE_NOT_IMPLEMENTED);
            cUnsupported++;
            RTAsn1String_Delete(&Str);
            continue;
        }
        EXPECT_EQ(RTAsn1String_CheckSanity(&Str, 0, &Err, "Str"), VINF_SUCCESS) << Err.msg();
        const char *psz = NULL;
        size_t cch = 0;
        ASSERT_EQ(RTAsn1String_QueryUtf8(&Str, &psz, &cch), VINF_SUCCESS) << E.iCert << "@" << E.off;
        std::string ours(psz, cch);

        ASN1_TYPE *pType = C.opensslType();
        ASSERT_TRUE(pType != NULL);
        unsigned char *pszTheirs = NULL;
        int cchTheirs = ASN1_STRING_to_UTF8(&pszTheirs, pType->value.asn1_string);
        ASSERT_GE(cchTheirs, 0) << E.iCert << "@" << E.off;
        std::string theirs((const char *)pszTheirs, (size_t)cchTheirs);
        OPENSSL_free(pszTheirs);
        ASN1_TYPE_free(pType);

        if (ours != theirs)
        {
            bool fT61Rule = false;
            if (E.uTag == ASN1_TAG_T61_STRING)
                for (uint32_t i = 0; i < Str.Asn1Core.cb; i++)
                    if (Str.Asn1Core.uData.pu8[i] == 0x1b || (Str.Asn1Core.uData.pu8[i] >= 0x80 && Str.Asn1Core.uData.pu8[i] <= 0x9f))
                        fT61Rule = true;
            EXPECT_TRUE(fT61Rule) << "cert " << E.iCert << " @" << E.off << ": '" << ours << "' vs '" << theirs << "'";
            cT61Differ += fT61Rule;
        }
        RTAsn1String_Delete(&Str);
    }
    RecordProperty("T61StringsDiffering", (int)cT61Differ);
    RecordProperty("UnsupportedKinds", (int)cUnsupported);
    printf("bundle: %zu certificates, %zu strings (%u T.61 differing, %u of unsupported kinds), %zu times\n",
           Bundle.Certs.size(), Bundle.Strings.size(), cT61Differ, cUnsupported, Bundle.Times.size());

    for (Asn1BundleElem const &E : Bundle.Times)
    {
        ElemCursor C(Bundle, E);
        TestErrInfo &Err = C.Err;
        RTASN1TIME Time;
        ASSERT_EQ(RTAsn1Time_DecodeAsn1(C.pCursor, 0, &Time, "Time"), VINF_SUCCESS) << Err.msg();
        EXPECT_EQ(RTAsn1Time_CheckSanity(&Time, 0, &Err, "Time"), VINF_SUCCESS);

        ASN1_TYPE *pType = C.opensslType();
        ASSERT_TRUE(pType != NULL);
        struct tm Tm;
        memset(&Tm, 0, sizeof(Tm));
        ASSERT_EQ(ASN1_TIME_to_tm(pType->value.asn1_string, &Tm), 1);
        ASN1_TYPE_free(pType);
        EXPECT_EQ(Time.Time.i32Year, Tm.tm_year + 1900);
        EXPECT_EQ(Time.Time.u8Month, Tm.tm_mon + 1);
        EXPECT_EQ(Time.Time.u8MonthDay, Tm.tm_mday);
        EXPECT_EQ(Time.Time.u8Hour, Tm.tm_hour);
        EXPECT_EQ(Time.Time.u8Minute, Tm.tm_min);
        EXPECT_EQ(Time.Time.u8Second, Tm.tm_sec);
        EXPECT_EQ(Time.Time.u16YearDay, Tm.tm_yday + 1);
        EXPECT_EQ(Time.Time.u8WeekDay, (Tm.tm_wday + 6) % 7);
        RTAsn1Time_Delete(&Time);
    }
}

TEST(Asn1StringsReal, T61AgainstOpensslAndPython)
{
    /* OpenSSL reads T61String as Latin-1: the same as our byte decoding for 0x00-0x7F and 0xA0-0xFF. */
    std::vector<uint8_t> latin1 = { 0x14, 0x81, 0 };
    for (unsigned b = 0x20; b < 0x80; b++)
        latin1.push_back((uint8_t)b);
    for (unsigned b = 0xa0; b <= 0xff; b++)
        latin1.push_back((uint8_t)b);
    latin1[2] = (uint8_t)(latin1.size() - 3);

    /* The cases where the T.61 rules differ from OpenSSL's reading. */
    static const struct
    {
        const char *pszHex;
        const char *pszOurs;
    } s_aDiffer[] =
    {
        { "14 01 80", "\xe2\x82\xac" },                 /* Windows-1252 for 0x80-0x9F */
        { "14 02 41 99", "A\xe2\x84\xa2" },
        { "14 06 61 62 1b 28 42 63", "abc" },          /* ISO/IEC 2022: the escape sequence designates, prints nothing */
        { "14 02 24 1b", NULL },                       /* ISO/IEC 2022: a cut escape sequence fails */
    };
    std::vector<std::vector<uint8_t>> inputs = { latin1 };
    for (auto const &c : s_aDiffer)
        inputs.push_back(hexBytes(c.pszHex));
    for (size_t i = 0; i < inputs.size(); i++)
    {
        GuardedBuf Buf(inputs[i]);
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator,
                                                        RTASN1CURSOR_FLAGS_DER, NULL);
        RTASN1STRING Str;
        ASSERT_EQ(RTAsn1T61String_DecodeAsn1(pCursor, 0, &Str, "Str"), VINF_SUCCESS);
        const char *psz = NULL;
        size_t cch = 0;
        int rc = RTAsn1String_QueryUtf8(&Str, &psz, &cch);
        std::string ours = RT_SUCCESS(rc) ? std::string(psz, cch) : std::string();

        const unsigned char *pb = Buf.data();
        ASN1_TYPE *pType = d2i_ASN1_TYPE(NULL, &pb, (long)Buf.size());
        ASSERT_TRUE(pType != NULL);
        unsigned char *pszTheirs = NULL;
        int cchTheirs = ASN1_STRING_to_UTF8(&pszTheirs, pType->value.asn1_string);
        ASSERT_GE(cchTheirs, 0);
        std::string theirs((const char *)pszTheirs, (size_t)cchTheirs);
        OPENSSL_free(pszTheirs);
        ASN1_TYPE_free(pType);
        if (i == 0)
            EXPECT_EQ(ours, theirs);
        else
        {
            const char *pszOurs = s_aDiffer[i - 1].pszOurs;
            EXPECT_NE(ours, theirs) << s_aDiffer[i - 1].pszHex;
            if (pszOurs)
                EXPECT_EQ(ours, pszOurs) << s_aDiffer[i - 1].pszHex;
            else
                EXPECT_EQ(rc, VERR_ASN1_INVALID_T61_STRING_ENCODING) << s_aDiffer[i - 1].pszHex;
        }
        RTAsn1String_Delete(&Str);
    }

    /* The Windows-1252 table against Python's cp1252 codec (its five undefined bytes give their own value). */
    FILE *pPipe = popen("python3 -c \"import sys\nfor b in range(0x80, 0xa0):\n"
                        " try: print(ord(bytes([b]).decode('cp1252')))\n except UnicodeDecodeError: print(b)\"", "r");
    ASSERT_TRUE(pPipe != NULL);
    for (unsigned b = 0x80; b < 0xa0; b++)
    {
        unsigned uCp = 0;
        ASSERT_EQ(fscanf(pPipe, "%u", &uCp), 1);
        RTASN1STRING Str;
        uint8_t const bByte = (uint8_t)b;
        ASSERT_EQ(RTAsn1String_InitEx(&Str, ASN1_TAG_T61_STRING, &bByte, 1, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        const char *psz = NULL;
        size_t cch = 0;
        ASSERT_EQ(RTAsn1String_QueryUtf8(&Str, &psz, &cch), VINF_SUCCESS);
        RTUNICP uc = 0;
        ASSERT_EQ(RTStrGetCpEx(&psz, &uc), VINF_SUCCESS) << b;
        EXPECT_EQ(uc, uCp) << b;
        RTAsn1String_Delete(&Str);
    }
    EXPECT_EQ(pclose(pPipe), 0);
}
