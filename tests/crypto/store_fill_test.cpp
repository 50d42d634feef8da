/*
 * Filling and exporting certificate stores: PEM and DER files, Java key
 * stores made by keytool (and malformed ones made by hand), directories with
 * a suffix filter, the PEM export read back by openssl, the system CA bundle
 * and the Java cacerts, and the snapshots of the system stores over the
 * platform layer's crypt32 (a small bundle named by PLATFORM_CA_BUNDLE, the
 * system bundle, and crypt32 failing to load).
 */
#include <nelk/crypto/store.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/sha.h>
#include <platform/faultinject.h>
#include <winerror.h>
#include "crypto/store-fake-kind.h"
#include "test-scopedenv.h"
#include "test-startup.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{

// Returns what the command writes to standard output. Its exit status is not passed on, so callers
// end a script with "&& echo ok" and compare the text to learn whether the steps succeeded.
std::string runCmd(std::string const &strCmd)
{
    std::string strOut;
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (!pPipe)
        return strOut;
    char achBuf[4096];
    size_t cb;
    // Read as blocks with an explicit count, so zero bytes and output longer than the buffer come
    // through whole.
    while ((cb = fread(achBuf, 1, sizeof(achBuf), pPipe)) > 0)
        strOut.append(achBuf, cb);
    pclose(pPipe);
    return strOut;
}

std::string readFile(std::string const &strPath)
{
    // Opened as binary because DER and key store files are read through here too. A file that
    // cannot be opened gives an empty string.
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

void writeFile(std::string const &strPath, std::string const &strData)
{
    // An existing file is replaced. The stream is flushed and closed when the function returns, so
    // the code under test sees the complete file.
    std::ofstream Out(strPath, std::ios::binary);
    Out << strData;
}

/** The distinct DER certificates of a PEM bundle, read with OpenSSL. */
size_t countDistinctPemCerts(const char *pszPath)
{
    // A set of encoded bytes: a certificate that occurs twice in the bundle counts once, as it
    // does in a snapshot.
    std::set<std::string> Set;
    BIO *pBio = BIO_new_file(pszPath, "r");
    if (!pBio)
        return 0;
    X509 *pX509;
    // The reader returns null at the end of the file as well as at a section it cannot read, so
    // counting ends at whichever comes first.
    while ((pX509 = PEM_read_bio_X509(pBio, NULL, NULL, NULL)) != NULL)
    {
        // A null pointer makes i2d_X509 allocate the buffer itself, which is why each round has to
        // free it with OPENSSL_free.
        unsigned char *pb = NULL;
        int cb = i2d_X509(pX509, &pb);
        if (cb > 0)
            Set.insert(std::string((char *)pb, (size_t)cb));
        OPENSSL_free(pb);
        X509_free(pX509);
    }
    BIO_free(pBio);
    return Set.size();
}

/** Java key store bytes built by hand: big-endian fields. */
struct JksBuilder
{
    // The fields are appended strictly in call order. Callers write magic, version and entry count
    // first, then the entries, and end with finish().
    std::string str;
    // Shifts by 24, 16, 8 and 0 bits, so 0xfeedfeed becomes the bytes fe ed fe ed.
    void u32(uint32_t u) { for (int i = 3; i >= 0; i--) str += (char)(u >> (i * 8)); }
    void u16(uint16_t u) { str += (char)(u >> 8); str += (char)u; }
    // The explicit length 7 (2 length bytes and 5 letters) is needed because the text starts with
    // a zero byte, which would otherwise end the string at once.
    void cert(std::string const &strDer) { str += std::string("\x00\x05X.509", 7); u32((uint32_t)strDer.size()); str += strDer; }
    // Writes entry type 2, a one-letter alias with its length, eight zero bytes for the date and
    // the certificate. The alias and date are fixed, so byte offsets in a store with a single
    // entry are known in advance.
    void trusted(std::string const &strDer) { u32(2); u16(1); str += "a"; str += std::string(8, '\0'); cert(strDer); }
    // Takes the place of the 20-byte digest that closes a key store. It is not computed, and the
    // tests expect such a store to load, so the reader does not verify it.
    std::string finish() { return str + std::string(20, '\x11'); }
};

// Gives each test a fresh directory with four new certificates, an empty store and an error
// record. The certificates are made anew each time, so tests must compare with these files and not
// with fixed values.
class CrStoreFill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char szDir[] = "/tmp/crstore-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
        /* root -> intermediate -> leaf, and a lone self-signed one. */
        std::string const d = m_strDir + "/";
        // Each step needs the files of the one before it, hence the && chain. The intermediate
        // gets its CA flag from an extension file, because signing a request this way adds no such
        // extension by itself.
        std::string const strScript =
            "cd '" + d + "' && ( "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=Root "
            "  -keyout root.key -out root.pem && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Inter -keyout inter.key -out inter.csr && "
            "printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext && "
            "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -extfile ca.ext -out inter.pem && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Leaf -keyout leaf.key -out leaf.csr && "
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 30 -out leaf.pem && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=Lone "
            "  -keyout lone.key -out lone.pem && "
            "for c in root inter leaf lone; do openssl x509 -in $c.pem -outform DER -out $c.der; done "
            ") > /dev/null 2>&1 && echo ok";
        ASSERT_EQ(runCmd(strScript), "ok\n");
        // The order fixes the indices used in all the tests: 0 is the root, 1 the intermediate, 2
        // the leaf and 3 the lone certificate.
        for (const char *psz : { "root", "inter", "leaf", "lone" })
            m_aDer.push_back(readFile(d + psz + ".der"));
        ASSERT_EQ(RTCrStoreCreateInMem(&m_hStore, 0), VINF_SUCCESS);
        // The record writes into m_szMsg, so a test reads the message there. Repeating this call
        // before another operation discards the earlier text.
        RTErrInfoInit(&m_ErrInfo, m_szMsg, sizeof(m_szMsg));
    }
    void TearDown() override
    {
        // Zero means that this was the last reference. A fill function that kept a handle to the
        // store would make each test fail here.
        EXPECT_EQ(RTCrStoreRelease(m_hStore), 0u);
        runCmd("rm -rf '" + m_strDir + "'");
    }
    std::string path(const char *pszName) const { return m_strDir + "/" + pszName; }

    // Being a member, it is in place before SetUp runs and goes away after TearDown, so the store
    // never outlives the decoder its entries were made with. It takes any SEQUENCE as a
    // certificate and searches for a subject in the raw bytes.
    FakeCertKindScope m_Kind;
    std::string m_strDir;
    std::vector<std::string> m_aDer;
    // Starts as the nil handle, so it has a defined value even when SetUp stops before creating
    // the store.
    RTCRSTORE m_hStore = NIL_RTCRSTORE;
    char m_szMsg[1024];
    RTERRINFO m_ErrInfo;
};

} /* anonymous namespace */

TEST_F(CrStoreFill, PemAndDerFiles)
{
    // Three sections but only two different certificates, which lets the counts below tell adding
    // with and without the duplicate check apart.
    std::string const strPem = readFile(path("root.pem")) + readFile(path("inter.pem")) + readFile(path("root.pem"));
    writeFile(path("two.pem"), strPem);
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND, path("two.pem").c_str(), NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 2u);
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, 0, path("two.pem").c_str(), NULL), VINF_SUCCESS);
    // Without the flag all three sections are added, even those already present: 2 + 3 = 5.
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 5u);
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND, path("leaf.der").c_str(), NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 6u);

    /* "TRUSTED CERTIFICATE" and "X509 CERTIFICATE" sections count too. */
    std::string strOther = readFile(path("lone.pem"));
    std::string strX509 = strOther;
    // The numbers are the lengths of the replaced texts, 17 for "BEGIN CERTIFICATE" and 15 for
    // "END CERTIFICATE"; the dashes around them stay.
    strX509.replace(strX509.find("BEGIN CERTIFICATE"), 17, "BEGIN X509 CERTIFICATE");
    strX509.replace(strX509.find("END CERTIFICATE"), 15, "END X509 CERTIFICATE");
    writeFile(path("x509.pem"), strX509);
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, 0, path("x509.pem").c_str(), NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 7u);

    /* Failures: missing file, flags, a bad section (kept as the result; 0x20000 goes on). */
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, 0, path("none.pem").c_str(), &m_ErrInfo), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(std::string(m_szMsg), "RTFileReadAllEx failed with VERR_FILE_NOT_FOUND on '" + path("none.pem") + "'");
    // The file exists and is readable, so the error can come only from the flag bit, which is not
    // among the accepted ones.
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, 0x40000, path("two.pem").c_str(), NULL), VERR_INVALID_FLAGS);
    std::string strBad = readFile(path("inter.pem"));
    // 23 is the length of the search text with its newline (17 + 5 dashes + 1), so the replacement
    // hits the first four base64 characters of the body.
    strBad.replace(strBad.find("BEGIN CERTIFICATE-----\n") + 23, 4, "MQ==");  /* a SET: refused by the decoder */
    // The bad section comes first. Whether the leaf behind it gets added shows whether reading
    // went on after the error.
    writeFile(path("bad.pem"), strBad + readFile(path("leaf.pem")));
    uint32_t const cBefore = RTCrStoreCertCount(m_hStore);
    // Without the continue flag reading stops at the first bad section, and the count stays as it
    // was.
    EXPECT_LT(RTCrStoreCertAddFromFile(m_hStore, 0, path("bad.pem").c_str(), NULL), 0);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), cBefore);
    EXPECT_LT(RTCrStoreCertAddFromFile(m_hStore, RTCRCERTADD_F_CONTINUE_ON_ERROR, path("bad.pem").c_str(), NULL), 0);
    // The leaf is added this time, yet the call above still returns the error of the first
    // section. A caller must not take a failure to mean that nothing was added.
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), cBefore + 1);
}

// Starts with a store written by keytool, to show that real files load, and goes on to hand-made
// and damaged ones for the error paths.
TEST_F(CrStoreFill, JavaKeyStores)
{
    std::string const d = m_strDir + "/";
    /* A trusted entry, and a key entry with the three-certificate chain. */
    ASSERT_EQ(runCmd("cd '" + d + "' && cat inter.pem root.pem > chain.pem && "
                     "openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile chain.pem -passout pass:changeit "
                     "  -name leaf -out leaf.p12 && "
                     "keytool -importkeystore -noprompt -srckeystore leaf.p12 -srcstoretype PKCS12 -srcstorepass changeit "
                     "  -destkeystore ks.jks -deststoretype JKS -deststorepass changeit > /dev/null 2>&1 && "
                     "keytool -importcert -noprompt -alias lone -file lone.pem -keystore ks.jks -storetype JKS "
                     "  -storepass changeit > /dev/null 2>&1 && "
                     "keytool -list -keystore ks.jks -storepass changeit 2>/dev/null | grep -c 'Entry,'"), "2\n");
    EXPECT_EQ(RTCrStoreCertAddFromJavaKeyStore(m_hStore, 0, path("ks.jks").c_str(), &m_ErrInfo), VINF_SUCCESS) << m_szMsg;
    // The key entry brings its chain of three and the trusted entry one more: 3 + 1 = 4. The key
    // itself is passed over.
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 4u);
    /* Through the file filler, which recognises the magic; everything is there already. */
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND, path("ks.jks").c_str(), NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 4u);

    /* Hand-made stores and their failure texts. */
    JksBuilder Two;
    // The smallest useful store: magic, version 2, one entry. Its layout is magic at 0, version at
    // 4, count at 8, entry type at 12, alias at 16, date at 19 and certificate type at 27.
    Two.u32(0xfeedfeed); Two.u32(2); Two.u32(1); Two.trusted(m_aDer[3]);
    std::string const strTwo = Two.finish();
    // Each row changes one field of the good store. The 31 bytes are one short of the header (12)
    // and digest (20) together; 00 01 00 00 claims 65536 entries; the byte at offset 27 turns the
    // type length 5 into 0x0605. A null message means that the text is not compared.
    struct { std::string strJks; int rc; const char *pszMsg; } const aCases[] =
    {
        { std::string(31, 'x'), VERR_WRONG_TYPE, "  Too small (31 bytes) for java key store (t)" },
        { std::string("\xfe\xed\xfe\xee", 4) + strTwo.substr(4), VERR_WRONG_TYPE, "  Not java key store magic 0xfeedfeee (t)" },
        { strTwo.substr(0, 7) + "\x03" + strTwo.substr(8), VERR_WRONG_TYPE, "  Unsupported java key store version 0x3 (t)" },
        { strTwo.substr(0, 8) + std::string("\x00\x01\x00\x00", 4) + strTwo.substr(12), VERR_WRONG_TYPE, NULL },
        { strTwo.substr(0, 12) + std::string("\x00\x00\x00\x03", 4) + strTwo.substr(16), VERR_WRONG_TYPE,
          "  uType=0x3 (entry #0 in t)" },
        { strTwo.substr(0, strTwo.size() - 20) + "12345" + std::string(20, '\0'), VERR_TOO_MUCH_DATA, "  5 tailing bytes (t)" },
        { strTwo.substr(0, 27) + "\x06" + strTwo.substr(28), VERR_WRONG_TYPE, NULL },
        { strTwo, VINF_SUCCESS, "" },
    };
    for (auto const &Case : aCases)
    {
        RTCRSTORE hStore;
        ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
        // Clears the text of the previous row. The last row expects an empty message and would
        // otherwise find an old one.
        RTErrInfoInit(&m_ErrInfo, m_szMsg, sizeof(m_szMsg));
        EXPECT_EQ(RTCrStoreCertAddFromJavaKeyStoreInMem(hStore, 0, Case.strJks.data(), Case.strJks.size(), "t", &m_ErrInfo),
                  Case.rc) << m_szMsg;
        if (Case.pszMsg)
        {
            /* The first message of a record loses its leading blanks. */
            EXPECT_STREQ(m_szMsg, Case.pszMsg + strspn(Case.pszMsg, " "));
        }
        /* The certificate before the left-over bytes stays added. */
        EXPECT_EQ(RTCrStoreCertCount(hStore), Case.rc == VINF_SUCCESS || Case.rc == VERR_TOO_MUCH_DATA ? 1u : 0u);
        RTCrStoreRelease(hStore);
    }

    /* Every truncation of the keytool store, and bit flips, give a status and never a crash. */
    std::string const strKs = readFile(path("ks.jks"));
    // The full length is never reached, so every round gives a store that is cut off somewhere,
    // starting with no bytes at all. None of them may be reported as a success.
    for (size_t cb = 0; cb < strKs.size(); cb += 13)
    {
        RTCRSTORE hStore;
        ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
        EXPECT_NE(RTCrStoreCertAddFromJavaKeyStoreInMem(hStore, 0, strKs.data(), cb, "t", NULL), VINF_SUCCESS) << cb;
        RTCrStoreRelease(hStore);
    }
    for (size_t off = 0; off < strKs.size(); off += 7)
    {
        // Starts from the good bytes each time, so exactly one bit differs.
        std::string strFlipped = strKs;
        strFlipped[off] ^= 0x80;
        RTCRSTORE hStore;
        ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
        // The status is not compared, because a flip in a date or in the closing digest may well
        // go unnoticed. The continue flag lets the reader go on past a bad certificate and so
        // reach more of the data.
        RTCrStoreCertAddFromJavaKeyStoreInMem(hStore, RTCRCERTADD_F_CONTINUE_ON_ERROR, strFlipped.data(), strFlipped.size(), "t", NULL);
        RTCrStoreRelease(hStore);
    }
}

TEST_F(CrStoreFill, DirectoryWithSuffix)
{
    std::string const strCerts = path("certs");
    // Sets up one case for each rule: a directory whose name ends in the suffix, a file named only
    // by the suffix, a file with another suffix, and links whose own name differs from that of the
    // target.
    ASSERT_EQ(runCmd("mkdir '" + strCerts + "' '" + strCerts + "/sub.pem' && cd '" + strCerts + "' && "
                     "cp ../root.pem a.pem && cp ../inter.pem b.crt && cp ../leaf.pem .pem && ln -s a.pem c.pem && "
                     "ln -s b.crt d.pem && echo ok"), "ok\n");
    // The length is given next to the text and has to match it, here 4 for ".pem".
    RTSTRTUPLE const aSuffixes[] = { { ".pem", 4 } };
    EXPECT_EQ(RTCrStoreCertAddFromDir(m_hStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND, strCerts.c_str(), aSuffixes, 1, &m_ErrInfo),
              VINF_SUCCESS) << m_szMsg;
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 2u);  /* a.pem (c.pem the same), d.pem -> b.crt; not ".pem", not sub.pem */
    EXPECT_EQ(RTCrStoreCertAddFromDir(m_hStore, 0, strCerts.c_str(), NULL, 0, &m_ErrInfo), VINF_SUCCESS) << m_szMsg;
    // With no filter and no duplicate check the five files each add one: a.pem, b.crt, .pem, c.pem
    // and d.pem. Links are followed, and the directory sub.pem is still passed over.
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 2u + 5u);
    EXPECT_EQ(RTCrStoreCertAddFromDir(m_hStore, 0, path("nodir").c_str(), NULL, 0, &m_ErrInfo), VERR_FILE_NOT_FOUND);
    EXPECT_NE(strstr(m_szMsg, "RTDirOpen('"), nullptr) << m_szMsg;
}

TEST_F(CrStoreFill, ExportAsPemReadBackByOpenSsl)
{
    std::string const strOut = path("out.pem");
    // An empty store is no error: the export succeeds and leaves an empty file.
    EXPECT_EQ(RTCrStoreCertExportAsPem(m_hStore, 0, strOut.c_str()), VINF_SUCCESS);
    EXPECT_EQ(readFile(strOut), "");
    EXPECT_EQ(RTCrStoreCertExportAsPem(m_hStore, 1, strOut.c_str()), VERR_INVALID_FLAGS);

    ASSERT_EQ(RTCrStoreCertAddEncoded(m_hStore, 0, m_aDer[0].data(), m_aDer[0].size(), NULL), VINF_SUCCESS);
    // Writes over the file left by the earlier export. The check below that the text begins at
    // offset 0 would fail if it were appended to other data.
    EXPECT_EQ(RTCrStoreCertExportAsPem(m_hStore, 0, strOut.c_str()), VINF_SUCCESS);
    std::string const strPem = readFile(strOut);
    EXPECT_EQ(strPem.find("-----BEGIN CERTIFICATE-----\n"), 0u);
    // The search starts at offset 1 to get past the first header, so finding nothing proves that
    // there is exactly one section.
    EXPECT_EQ(strPem.find("-----BEGIN", 1), std::string::npos);
    std::istringstream Lines(strPem);
    std::string strLine;
    size_t cBody = 0;
    while (std::getline(Lines, strLine))
    {
        // getline removes only the line feed. A carriage return has to go too, or a full line
        // would count as 65 characters.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // Marker lines are left out, since the limit of 64 characters concerns only the base64
        // body.
        if (strLine.rfind("-----", 0) == 0)
            continue;
        cBody++;
        EXPECT_LE(strLine.size(), 64u);
    }
    // More than one body line shows that the data was really wrapped; a single short line would
    // pass the limit without proving it.
    EXPECT_GT(cBody, 1u);
    // cmp prints nothing and "same" appears only when OpenSSL turns the export back into exactly
    // the bytes of root.der.
    EXPECT_EQ(runCmd("openssl x509 -in '" + strOut + "' -outform DER | cmp -s - '" + path("root.der") + "' && echo same"), "same\n");

    // Starts at 1 because the root is already in the store, which makes four in all.
    for (size_t i = 1; i < 4; i++)
        ASSERT_EQ(RTCrStoreCertAddEncoded(m_hStore, 0, m_aDer[i].data(), m_aDer[i].size(), NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertExportAsPem(m_hStore, 0, strOut.c_str()), VINF_SUCCESS);
    EXPECT_NE(runCmd("openssl storeutl -certs '" + strOut + "' 2>/dev/null").find("Total found: 4"), std::string::npos);
    EXPECT_LT(RTCrStoreCertExportAsPem(m_hStore, 0, path("nodir/out.pem").c_str()), 0);
}

TEST_F(CrStoreFill, AddFromStore)
{
    RTCRSTORE hSrc;
    ASSERT_EQ(RTCrStoreCreateInMem(&hSrc, 0), VINF_SUCCESS);
    for (size_t i = 0; i < 3; i++)
        ASSERT_EQ(RTCrStoreCertAddEncoded(hSrc, 0, m_aDer[i].data(), m_aDer[i].size(), NULL), VINF_SUCCESS);
    // Adds the root a second time. The source now has four entries but only three different
    // certificates.
    ASSERT_EQ(RTCrStoreCertAddEncoded(hSrc, 0, m_aDer[0].data(), m_aDer[0].size(), NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertAddFromStore(m_hStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND, hSrc), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 3u);
    EXPECT_EQ(RTCrStoreCertAddFromStore(m_hStore, 0, hSrc), VINF_SUCCESS);
    // All four entries are copied here, the repeated root included: 3 + 4 = 7.
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 7u);
    EXPECT_EQ(RTCrStoreCertAddFromStore(m_hStore, 0x80000, hSrc), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTCrStoreCertAddFromStore(m_hStore, 0, NIL_RTCRSTORE), VERR_INVALID_HANDLE);
    // Zero shows that copying left no reference to the source store behind.
    EXPECT_EQ(RTCrStoreRelease(hSrc), 0u);
}

TEST_F(CrStoreFill, SystemBundleAndJavaCacerts)
{
    const char *pszBundle = "/etc/ssl/certs/ca-certificates.crt";
    // The bundle belongs to the system and may not be installed, so its absence skips the test and
    // does not fail it.
    if (access(pszBundle, R_OK) != 0)
        GTEST_SKIP() << "no system CA bundle";
    std::string strOut = runCmd(std::string("openssl storeutl -certs ") + pszBundle + " 2>/dev/null");
    // Takes the last occurrence, since the total follows the listing of all certificates. The 13
    // added below is the length of this text, which brings the conversion to the number.
    size_t off = strOut.rfind("Total found: ");
    ASSERT_NE(off, std::string::npos);
    // No duplicate check here: OpenSSL's total counts every section, so repeated certificates must
    // count for the store as well.
    EXPECT_EQ(RTCrStoreCertAddFromFile(m_hStore, 0, pszBundle, &m_ErrInfo), VINF_SUCCESS) << m_szMsg;
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), strtoul(strOut.c_str() + off + 13, NULL, 10));

    /* The directory with the ".pem" suffix holds the same certificates. */
    RTCRSTORE hDirStore;
    ASSERT_EQ(RTCrStoreCreateInMem(&hDirStore, 0), VINF_SUCCESS);
    RTSTRTUPLE const aSuffixes[] = { { ".pem", 4 } };
    EXPECT_EQ(RTCrStoreCertAddFromDir(hDirStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND, "/etc/ssl/certs", aSuffixes, 1, &m_ErrInfo),
              VINF_SUCCESS) << m_szMsg;
    // The shell loop hashes each certificate and keeps the distinct hashes, which matches the
    // duplicate check used for the store. Many names in this directory can be links to the same
    // file.
    std::string const strDirCount = runCmd("for f in /etc/ssl/certs/*.pem; do [ -f \"$f\" ] && openssl x509 -in \"$f\" "
                                           "-outform DER 2>/dev/null | sha1sum; done | sort -u | wc -l");
    EXPECT_EQ(RTCrStoreCertCount(hDirStore), strtoul(strDirCount.c_str(), NULL, 10));
    RTCrStoreRelease(hDirStore);

    const char *pszCacerts = "/etc/ssl/certs/java/cacerts";
    // Java may keep this file in another format, so the comparison runs only if it begins with the
    // key store magic.
    if (access(pszCacerts, R_OK) == 0 && readFile(pszCacerts).rfind("\xfe\xed\xfe\xed", 0) == 0)
    {
        std::string const strKeytool = runCmd(std::string("keytool -list -keystore ") + pszCacerts
                                              + " -storepass changeit 2>/dev/null | grep -c trustedCertEntry");
        // A separate store, because the fixture's store already holds the system bundle.
        RTCRSTORE hJks;
        ASSERT_EQ(RTCrStoreCreateInMem(&hJks, 0), VINF_SUCCESS);
        EXPECT_EQ(RTCrStoreCertAddFromFile(hJks, 0, pszCacerts, &m_ErrInfo), VINF_SUCCESS) << m_szMsg;
        EXPECT_EQ(RTCrStoreCertCount(hJks), strtoul(strKeytool.c_str(), NULL, 10));
        RTCrStoreRelease(hJks);
    }
}

TEST_F(CrStoreFill, SnapshotsOverCrypt32)
{
    std::string const strBundle = path("bundle.pem");
    writeFile(strBundle, readFile(path("root.pem")) + readFile(path("lone.pem")));
    // Set before the first snapshot and in force until the end of the test, so the expected counts
    // depend on this bundle and not on the machine.
    ScopedEnv Env("PLATFORM_CA_BUNDLE", strBundle.c_str());

    // Both identifiers are expected to give the same result, as each is served from the same
    // bundle.
    for (int iId : { 1, 2 })
    {
        RTCRSTORE hStore = NIL_RTCRSTORE;
        EXPECT_EQ(RTCrStoreCreateSnapshotById(&hStore, iId, &m_ErrInfo), VINF_SUCCESS) << m_szMsg;
        EXPECT_EQ(RTCrStoreCertCount(hStore), 2u);   /* Root and AuthRoot hold the same two */
        EXPECT_EQ(RTCrStoreRelease(hStore), 0u);
    }
    // A value that is neither nil nor a real handle, to prove that a failing call overwrites it
    // with nil and does not leave the caller's old value.
    RTCRSTORE hStore = (RTCRSTORE)(uintptr_t)0x1234;
    EXPECT_EQ(RTCrStoreCreateSnapshotById(&hStore, 3, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hStore, NIL_RTCRSTORE);

    EXPECT_EQ(RTCrStoreCreateSnapshotOfUserAndSystemTrustedCAsAndCerts(&hStore, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(hStore), 2u);
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);

    /* crypt32 failing to load: the empty store with a positive warning. */
    platFaultInject("LoadLibraryExW", ERROR_MOD_NOT_FOUND, 1);
    // Empties the buffer, so the text compared below must come from this call.
    RTErrInfoInit(&m_ErrInfo, m_szMsg, sizeof(m_szMsg));
    int rc = RTCrStoreCreateSnapshotById(&hStore, 1, &m_ErrInfo);
    // Reset before the checks, so that the fault cannot reach any later call, whatever the
    // outcome.
    platFaultReset();
    // A positive status is a warning: the caller still gets a valid, empty store, which has to be
    // released like any other.
    EXPECT_GT(rc, 0);
    EXPECT_STREQ(m_szMsg, "Error loading crypt32.dll");
    EXPECT_EQ(RTCrStoreCertCount(hStore), 0u);
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);

    /* A store that cannot be opened for another reason is reported and skipped. */
    platFaultInject("CertOpenStore", ERROR_ACCESS_DENIED, 1);
    RTErrInfoInit(&m_ErrInfo, m_szMsg, sizeof(m_szMsg));
    rc = RTCrStoreCreateSnapshotById(&hStore, 2, &m_ErrInfo);
    platFaultReset();
    // Error codes are negative, so the minus sign turns this one into the positive warning with
    // the same number. The 5 in the message is the Windows code for access denied, the one
    // injected above.
    EXPECT_EQ(rc, -VERR_ACCESS_DENIED);
    EXPECT_STREQ(m_szMsg, "CertOpenStore(0x20000,'AuthRoot') failed: 5");
    // The failure concerns one store only. Root holds the same two certificates, so the result is
    // as complete as before.
    EXPECT_EQ(RTCrStoreCertCount(hStore), 2u);      /* from Root */
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);

    /* Over the system bundle: its distinct certificates. */
    const char *pszBundle = "/etc/ssl/certs/ca-certificates.crt";
    if (access(pszBundle, R_OK) == 0)
    {
        // A null value takes the place of the small bundle set above for this block, so that the
        // system's own bundle is used.
        ScopedEnv Env2("PLATFORM_CA_BUNDLE", nullptr);
        EXPECT_EQ(RTCrStoreCreateSnapshotOfUserAndSystemTrustedCAsAndCerts(&hStore, NULL), VINF_SUCCESS);
        // The snapshot drops duplicates, so it is compared with the number of distinct
        // certificates and not with the number of sections.
        EXPECT_EQ(RTCrStoreCertCount(hStore), countDistinctPemCerts(pszBundle));
        EXPECT_EQ(RTCrStoreRelease(hStore), 0u);
    }
}

namespace
{

/** A wanted entry by fingerprint of the given DER (SHA-1, SHA-512 or both) and/or subject text. */
RTCRCERTWANTED makeWanted(std::string const &strDer, bool fSha1, bool fSha512, const char *pszSubject = NULL)
{
    RTCRCERTWANTED Wanted;
    // Zeroes the record first, so that members not set below have a defined value.
    memset(&Wanted, 0, sizeof(Wanted));
    // Only the pointer is stored, so the text must live as long as the record. The callers pass
    // literals or null.
    Wanted.pszSubject = pszSubject;
    // The field has 16 bits. The certificates made here are far smaller than 65536 bytes, so the
    // cast loses nothing.
    Wanted.cbEncoded = (uint16_t)strDer.size();
    Wanted.fSha1Fingerprint = fSha1;
    Wanted.fSha512Fingerprint = fSha512;
    // Both digests are filled in every time; only the two flags tell the search which of them
    // counts.
    RTSha1(strDer.data(), strDer.size(), Wanted.abSha1);
    RTSha512(strDer.data(), strDer.size(), Wanted.abSha512);
    return Wanted;
}

} /* anonymous namespace */

TEST_F(CrStoreFill, WantedRefusals)
{
    // Both entries start out valid. The fault is put into the second, so a check that looked only
    // at the first would let it through.
    RTCRCERTWANTED aWanted[2] = { makeWanted(m_aDer[0], true, false), makeWanted(m_aDer[1], true, false) };
    // An empty subject is not the same as none: null means that the subject does not matter, while
    // "" is refused.
    aWanted[1].pszSubject = "";
    bool afFound[2] = { false, false };
    EXPECT_EQ(RTCrStoreCertCheckWanted(m_hStore, aWanted, 2, afFound), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCrStoreCertAddWantedFromStore(m_hStore, 0, m_hStore, aWanted, 2, NULL), VERR_INVALID_PARAMETER);
    // The file does not exist, yet the answer is an invalid parameter. The wanted list is
    // therefore checked before the file is opened.
    EXPECT_EQ(RTCrStoreCertAddWantedFromFile(m_hStore, 0, path("none").c_str(), aWanted, 2, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCrStoreCertAddWantedFromDir(m_hStore, 0, m_strDir.c_str(), NULL, 0, aWanted, 2, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCrStoreCertAddWantedFromFishingExpedition(m_hStore, 0, aWanted, 2, NULL, NULL), VERR_INVALID_PARAMETER);
    aWanted[1].pszSubject = NULL;
    // Now the entry has no fingerprint at all. A subject is optional, but at least one fingerprint
    // is required.
    aWanted[1].fSha1Fingerprint = false;
    EXPECT_EQ(RTCrStoreCertCheckWanted(m_hStore, aWanted, 2, afFound), VERR_INVALID_PARAMETER);
    // An empty list is reported as not found and not as a success, although nothing in it could be
    // absent.
    EXPECT_EQ(RTCrStoreCertCheckWanted(m_hStore, aWanted, 0, afFound), VERR_NOT_FOUND);
    // The count 1 limits the list to the valid first entry, so the null result array is the only
    // thing left to refuse.
    EXPECT_EQ(RTCrStoreCertCheckWanted(m_hStore, aWanted, 1, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrStoreCertAddWantedFromDir(m_hStore, 0, "", NULL, 0, aWanted, 1, NULL, NULL), VERR_PATH_ZERO_LENGTH);
}

TEST_F(CrStoreFill, WantedFromFilesStoresAndDirs)
{
    std::string const strPem = readFile(path("root.pem")) + readFile(path("inter.pem")) + readFile(path("leaf.pem"));
    writeFile(path("chain.pem"), strPem);
    /* By SHA-1 (root), by SHA-512 (leaf), by subject text (inter). */
    RTCRCERTWANTED const aWanted[3] =
    {
        makeWanted(m_aDer[0], true, false), makeWanted(m_aDer[2], false, true), makeWanted(m_aDer[1], true, false, "Inter"),
    };
    /* The right fingerprint with another subject is not found. */
    RTCRCERTWANTED const WrongSubject = makeWanted(m_aDer[0], true, false, "Nobody");
    // The fingerprint matches the root, but its bytes do not contain "Nobody". Both conditions
    // must hold, so nothing is added and the call gives a warning.
    EXPECT_EQ(RTCrStoreCertAddWantedFromFile(m_hStore, 0, path("chain.pem").c_str(), &WrongSubject, 1, NULL, NULL), VWRN_NOT_FOUND);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 0u);
    EXPECT_EQ(RTCrStoreCertAddWantedFromFile(m_hStore, 0, path("chain.pem").c_str(), aWanted, 3, NULL, &m_ErrInfo), VINF_SUCCESS)
        << m_szMsg;
    // Each entry is found by a different route: SHA-1 alone, SHA-512 alone, and SHA-1 together
    // with a subject text.
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 3u);
    bool afFound[3];
    EXPECT_EQ(RTCrStoreCertCheckWanted(m_hStore, aWanted, 3, afFound), VINF_SUCCESS);

    /* Only the root: the others remain (VWRN_NOT_FOUND), and the found array carries over. */
    RTCRSTORE hStore;
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
    // The lone certificate is in the file but not on the list, so it shows that unwanted
    // certificates are left out.
    writeFile(path("root-only.pem"), readFile(path("root.pem")) + readFile(path("lone.pem")));
    // Must be cleared before first use, because the functions read this array as well as write it:
    // an entry already marked as found is not searched for again.
    bool afCarry[3] = { false, false, false };
    EXPECT_EQ(RTCrStoreCertAddWantedFromFile(hStore, 0, path("root-only.pem").c_str(), aWanted, 3, afCarry, NULL), VWRN_NOT_FOUND);
    EXPECT_EQ(RTCrStoreCertCount(hStore), 1u);
    EXPECT_TRUE(afCarry[0] && !afCarry[1] && !afCarry[2]);
    // The check works out its own answer from the contents of the store, so it has to agree with
    // the array filled during adding.
    EXPECT_EQ(RTCrStoreCertCheckWanted(hStore, aWanted, 3, afFound), VWRN_NOT_FOUND);
    EXPECT_TRUE(afFound[0] && !afFound[1] && !afFound[2]);
    /* From the full store the other two; the root is not added again. */
    EXPECT_EQ(RTCrStoreCertAddWantedFromStore(hStore, 0, m_hStore, aWanted, 3, afCarry), VINF_SUCCESS);
    // Only the intermediate and the leaf are new. Duplicates are allowed here, so without the mark
    // for the root the count would be 4.
    EXPECT_EQ(RTCrStoreCertCount(hStore), 3u);
    RTCrStoreRelease(hStore);

    /* A directory: the wanted files are found in whichever file holds them. */
    ASSERT_EQ(runCmd("mkdir '" + path("d") + "' && cp '" + path("root.pem") + "' '" + path("inter.der") + "' '"
                     + path("leaf.pem") + "' '" + path("d") + "/' && echo ok"), "ok\n");
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
    // The directory mixes PEM and DER. No single file has all three certificates, so success needs
    // the results of several files put together.
    EXPECT_EQ(RTCrStoreCertAddWantedFromDir(hStore, 0, path("d").c_str(), NULL, 0, aWanted, 3, NULL, &m_ErrInfo), VINF_SUCCESS)
        << m_szMsg;
    EXPECT_EQ(RTCrStoreCertCount(hStore), 3u);
    RTCrStoreRelease(hStore);
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
    RTSTRTUPLE const aSuffixes[] = { { ".pem", 4 } };
    // The filter leaves out inter.der, so two of three are found: a warning, with those two kept
    // in the store.
    EXPECT_EQ(RTCrStoreCertAddWantedFromDir(hStore, 0, path("d").c_str(), aSuffixes, 1, aWanted, 3, NULL, NULL), VWRN_NOT_FOUND);
    EXPECT_EQ(RTCrStoreCertCount(hStore), 2u);
    // A directory that cannot be opened is a real error, unlike one that merely lacks some of the
    // wanted certificates.
    EXPECT_LT(RTCrStoreCertAddWantedFromDir(hStore, 0, path("nodir").c_str(), NULL, 0, aWanted, 3, NULL, NULL), 0);
    RTCrStoreRelease(hStore);

    /* From a Java key store. */
    ASSERT_EQ(runCmd("cd '" + m_strDir + "' && keytool -importcert -noprompt -alias r -file root.pem -keystore w.jks "
                     "-storetype JKS -storepass changeit > /dev/null 2>&1 && echo ok"), "ok\n");
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
    // The count 1 asks for the root alone, the only certificate in this key store. The others
    // would turn the result into a warning.
    EXPECT_EQ(RTCrStoreCertAddWantedFromFile(hStore, 0, path("w.jks").c_str(), aWanted, 1, NULL, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(hStore), 1u);
    RTCrStoreRelease(hStore);
}

// Covers the three outcomes of the wide search: everything found is a success, a part of it a
// warning, and nothing an error.
TEST_F(CrStoreFill, FishingExpedition)
{
    /* Everything wanted is in the user snapshot (the bundle): found without touching any file. */
    std::string const strBundle = path("bundle.pem");
    writeFile(strBundle, readFile(path("root.pem")) + readFile(path("lone.pem")));
    ScopedEnv Env("PLATFORM_CA_BUNDLE", strBundle.c_str());
    // The first entry sets both fingerprints, the second one fingerprint and a subject, so the
    // search is tried with combined conditions.
    RTCRCERTWANTED const aWanted[2] = { makeWanted(m_aDer[0], true, true), makeWanted(m_aDer[3], true, false, "Lone") };
    EXPECT_EQ(RTCrStoreCertAddWantedFromFishingExpedition(m_hStore, 0, aWanted, 2, NULL, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertCount(m_hStore), 2u);
    /* Some and none. */
    RTCRCERTWANTED const aSome[2] = { makeWanted(m_aDer[0], true, false), makeWanted(m_aDer[2], true, false) };
    RTCRSTORE hStore;
    // A store of its own, since the fixture's store already holds the root from the first search.
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 0), VINF_SUCCESS);
    EXPECT_EQ(RTCrStoreCertAddWantedFromFishingExpedition(hStore, 0, aSome, 2, NULL, NULL), VWRN_NOT_FOUND);
    // Asks for the leaf alone. The root found by the previous call does not count, so here nothing
    // was found and the status is an error and no longer a warning.
    EXPECT_EQ(RTCrStoreCertAddWantedFromFishingExpedition(hStore, 0, &aSome[1], 1, NULL, NULL), VERR_NOT_FOUND);
    RTCrStoreRelease(hStore);
}
