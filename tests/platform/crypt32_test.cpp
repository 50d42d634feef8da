/*
 * crypt32's system certificate stores in the platform layer: the bundle's
 * certificates in "Root" and "AuthRoot" for both locations, the empty "CA"
 * and "MY", the refused names, locations and providers, a missing bundle,
 * and the module's exports.  The bundles are made with the openssl command.
 */
#include <windows.h>
#include <wincrypt.h>
#include <platform/faultinject.h>

#include "test-scopedenv.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Returns what the command printed, or an empty string if it could not be started. The exit status
// is dropped, so callers have to judge success by the output or by the files produced.
std::string runCmd(std::string const &strCmd)
{
    std::string strOut;
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (!pPipe)
        return strOut;
    char achBuf[4096];
    size_t cb;
    while ((cb = fread(achBuf, 1, sizeof(achBuf), pPipe)) > 0)
        strOut.append(achBuf, cb);
    pclose(pPipe);
    return strOut;
}

// Passing the previous context back releases it, so running to the end leaves none outstanding;
// the checked closes in the tests depend on that. The end of the store, even an empty one, is
// reported as CRYPT_E_NOT_FOUND.
std::vector<std::vector<BYTE>> enumStore(HCERTSTORE hStore)
{
    std::vector<std::vector<BYTE>> aCerts;
    PCCERT_CONTEXT pCtx = NULL;
    while ((pCtx = CertEnumCertificatesInStore(hStore, pCtx)) != NULL)
    {
        EXPECT_EQ(pCtx->dwCertEncodingType, (DWORD)0x10001);
        EXPECT_EQ(pCtx->hCertStore, hStore);
        // Copied, because the context and its bytes may be gone after the next step.
        aCerts.emplace_back(pCtx->pbCertEncoded, pCtx->pbCertEncoded + pCtx->cbCertEncoded);
    }
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NOT_FOUND);
    return aCerts;
}

// Combined with a location in each call that uses it.
DWORD const g_fOpen = CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG;

// Builds two self-signed certificates, appends both to one PEM bundle and keeps their DER forms in
// the same order as the expected store contents.
class PlatformCrypt32 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X characters in place.
        char szDir[] = "/tmp/crypt32-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
        m_strBundle = m_strDir + "/bundle.pem";
        for (int i = 0; i < 2; i++)
        {
            std::string const strBase = m_strDir + "/c" + std::to_string(i);
            // The steps are chained, so the .der file is written only if the key and certificate
            // were made.
            runCmd("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=Test"
                   + std::to_string(i) + " -keyout " + strBase + ".key -out " + strBase + ".pem 2>/dev/null"
                   " && openssl x509 -in " + strBase + ".pem -outform DER -out " + strBase + ".der"
                   " && cat " + strBase + ".pem >> " + m_strBundle);
            std::ifstream Der(strBase + ".der", std::ios::binary);
            std::stringstream Ss;
            Ss << Der.rdbuf();
            std::string const str = Ss.str();
            // runCmd hides failures, so this is where a missing or failing openssl is noticed.
            ASSERT_FALSE(str.empty());
            m_aDer.emplace_back(str.begin(), str.end());
        }
    }
    void TearDown() override
    {
        // Runs even when SetUp failed part way; if no directory was made, the path is empty and
        // nothing is removed.
        runCmd("rm -rf " + m_strDir);
    }

    std::string m_strDir, m_strBundle;
    std::vector<std::vector<BYTE>> m_aDer;
};

} /* anonymous namespace */

TEST_F(PlatformCrypt32, StoresOverBundle)
{
    ScopedEnv Env("PLATFORM_CA_BUNDLE", m_strBundle.c_str());
    for (DWORD fLocation : { (DWORD)CERT_SYSTEM_STORE_CURRENT_USER, (DWORD)CERT_SYSTEM_STORE_LOCAL_MACHINE })
    {
        for (const WCHAR *pwszName : { u"Root", u"AuthRoot", u"root" })
        {
            HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, fLocation | g_fOpen, pwszName);
            ASSERT_NE(hStore, nullptr);
            // Compares bytes, count and order, so the store must list the certificates as the
            // bundle does.
            EXPECT_EQ(enumStore(hStore), m_aDer);
            EXPECT_TRUE(CertCloseStore(hStore, CERT_CLOSE_STORE_CHECK_FLAG));
        }
        for (const WCHAR *pwszName : { u"CA", u"MY" })
        {
            HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, fLocation | g_fOpen, pwszName);
            ASSERT_NE(hStore, nullptr);
            EXPECT_TRUE(enumStore(hStore).empty());
            EXPECT_TRUE(CertCloseStore(hStore, CERT_CLOSE_STORE_CHECK_FLAG));
        }
        SetLastError(0);
        EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, fLocation | g_fOpen, u"Disallowed"), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    }

    /* Closing with a context still out reports it (and closes). */
    HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, 0x10000 | g_fOpen, u"Root");
    ASSERT_NE(hStore, nullptr);
    // The returned context is deliberately kept, so that the checked close below finds one still
    // in use.
    EXPECT_NE(CertEnumCertificatesInStore(hStore, NULL), nullptr);
    EXPECT_FALSE(CertCloseStore(hStore, CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_PENDING_CLOSE);
}

TEST_F(PlatformCrypt32, RefusalsAndMissingBundle)
{
    // A provider is a small integer in the form of a string pointer; this one is not the system
    // provider.
    EXPECT_EQ(CertOpenStore((LPCSTR)(ULONG_PTR)2, 0x10001, 0, 0x10000, u"Root"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    // 0x10000 is the current user and 0x20000 the local machine; 0x30000 is neither.
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, 0x30000 | g_fOpen, u"Root"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, 0x10000 | g_fOpen, NULL), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CertCloseStore(NULL, 0));

    std::string const strMissing = m_strDir + "/none.pem";
    ScopedEnv Env("PLATFORM_CA_BUNDLE", strMissing.c_str());
    // A missing bundle is not an error when opening: the store exists and is simply empty.
    HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, 0x20000 | g_fOpen, u"Root");
    ASSERT_NE(hStore, nullptr);
    EXPECT_TRUE(enumStore(hStore).empty());
    EXPECT_TRUE(CertCloseStore(hStore, CERT_CLOSE_STORE_CHECK_FLAG));

    /* A bundle of garbage after the certificates keeps what came before. */
    std::string const strMixed = m_strDir + "/mixed.pem";
    // The added block has a start line, characters that are not base64 and no end line, so it
    // cannot be decoded.
    runCmd("cat " + m_strBundle + " > " + strMixed + " && echo '-----BEGIN CERTIFICATE-----' >> " + strMixed
           + " && echo 'AAAA####' >> " + strMixed);
    ScopedEnv Env2("PLATFORM_CA_BUNDLE", strMixed.c_str());
    hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, 0x20000 | g_fOpen, u"AuthRoot");
    ASSERT_NE(hStore, nullptr);
    EXPECT_EQ(enumStore(hStore), m_aDer);
    EXPECT_TRUE(CertCloseStore(hStore, 0));

    // The same arguments succeeded earlier in this test, so the failure comes from the injected
    // error alone, which must reach the caller unchanged.
    platFaultInject("CertOpenStore", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, 0x20000 | g_fOpen, u"Root"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    platFaultReset();
}

TEST(PlatformCrypt32System, SystemBundleAndExports)
{
    ScopedEnv Env("PLATFORM_CA_BUNDLE", nullptr);
    const char *pszBundle = "/etc/ssl/certs/ca-certificates.crt";
    if (access(pszBundle, R_OK) != 0)
        GTEST_SKIP() << "no system CA bundle";
    // openssl's own count of the bundle serves as the expected value. The last match is taken
    // because the total follows the certificates, and 13 is the length of the label.
    std::string const strOut = runCmd(std::string("openssl storeutl -certs ") + pszBundle + " 2>/dev/null");
    size_t const off = strOut.rfind("Total found: ");
    ASSERT_NE(off, std::string::npos);
    size_t const cExpected = strtoul(strOut.c_str() + off + 13, NULL, 10);

    HMODULE hMod = LoadLibraryExW(u"crypt32.dll", NULL, 0x800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
    ASSERT_NE(hMod, nullptr);
    typedef HCERTSTORE (WINAPI *PFNOPEN)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void *);
    typedef PCCERT_CONTEXT (WINAPI *PFNENUM)(HCERTSTORE, PCCERT_CONTEXT);
    typedef BOOL (WINAPI *PFNCLOSE)(HCERTSTORE, DWORD);
    // Called through the looked-up addresses, so the test covers the module's export table as well
    // as the functions behind it.
    PFNOPEN pfnOpen = (PFNOPEN)(void *)GetProcAddress(hMod, "CertOpenStore");
    PFNENUM pfnEnum = (PFNENUM)(void *)GetProcAddress(hMod, "CertEnumCertificatesInStore");
    PFNCLOSE pfnClose = (PFNCLOSE)(void *)GetProcAddress(hMod, "CertCloseStore");
    ASSERT_TRUE(pfnOpen && pfnEnum && pfnClose);

    HCERTSTORE hStore = pfnOpen(CERT_STORE_PROV_SYSTEM_W, 0x10001, 0, 0x10000 | g_fOpen, u"Root");
    ASSERT_NE(hStore, nullptr);
    size_t cCerts = 0;
    // Each step releases the context before it, and the loop runs to NULL, so the checked close
    // below finds nothing outstanding.
    for (PCCERT_CONTEXT pCtx = NULL; (pCtx = pfnEnum(hStore, pCtx)) != NULL;)
        cCerts++;
    EXPECT_EQ(cCerts, cExpected);
    EXPECT_TRUE(pfnClose(hStore, CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_TRUE(FreeLibrary(hMod));
}
