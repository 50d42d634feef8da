/*
 * Names the shared library must not export: the certificate choice of the
 * PKCS #7 records has no Init, and its setters carry C++ (type-decorated)
 * symbol names, so their plain names are absent.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(Exports, CertificateChoiceSymbols)
{
    void *hLib = dlopen(KIVORT_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hLib, nullptr) << dlerror();
    static const char * const s_apszAbsent[] =
    {
        "RTCrPkcs7Cert_Init", "RTCrPkcs7Cert_SetX509Cert", "RTCrPkcs7Cert_SetExtendedCert", "RTCrPkcs7Cert_SetAcV1",
        "RTCrPkcs7Cert_SetAcV2", "RTCrPkcs7Cert_SetOtherCert",
    };
    for (const char *pszName : s_apszAbsent)
        EXPECT_EQ(dlsym(hLib, pszName), nullptr) << pszName;
    EXPECT_NE(dlsym(hLib, "RTCrPkcs7Cert_Clone"), nullptr);
    dlclose(hLib);
}
