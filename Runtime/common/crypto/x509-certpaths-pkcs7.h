/*
 * Temporary: the PKCS #7 certificate choice and certificate set records as
 * the path builder reads them (same names and layout as the generated PKCS #7
 * records), used only while <nelk/crypto/pkcs7.h> is not part of the library.
 * Remove this file once that header is there.
 */
#ifndef RUNTIME_COMMON_CRYPTO_X509_CERTPATHS_PKCS7_H
#define RUNTIME_COMMON_CRYPTO_X509_CERTPATHS_PKCS7_H

#include <nelk/crypto/x509.h>

typedef enum RTCRPKCS7CERTCHOICE
{
    RTCRPKCS7CERTCHOICE_INVALID = 0,
    RTCRPKCS7CERTCHOICE_X509_CERT = 1,
    RTCRPKCS7CERTCHOICE_EXTENDED_CERT = 2,
    RTCRPKCS7CERTCHOICE_AC_V1 = 3,
    RTCRPKCS7CERTCHOICE_AC_V2 = 4,
    RTCRPKCS7CERTCHOICE_OTHER_CERT = 5,
    RTCRPKCS7CERTCHOICE_END,
    RTCRPKCS7CERTCHOICE_32BIT_HACK = 0x7fffffff
} RTCRPKCS7CERTCHOICE;

typedef struct RTCRPKCS7CERT
{
    RTASN1CORE              Dummy;
    RTASN1ALLOCATION        Allocation;
    RTCRPKCS7CERTCHOICE     enmChoice;
    union
    {
        PRTCRX509CERTIFICATE pX509Cert;
        PRTASN1CORE pExtendedCert;
        PRTASN1CORE pAcV1;
        PRTASN1CORE pAcV2;
        PRTASN1CORE pOtherCert;
    } u;
} RTCRPKCS7CERT;
typedef RTCRPKCS7CERT *PRTCRPKCS7CERT;
typedef const RTCRPKCS7CERT *PCRTCRPKCS7CERT;

typedef struct RTCRPKCS7SETOFCERTS
{
    RTASN1CORE              SetCore;
    RTASN1ALLOCATION        Allocation;
    uint32_t                cItems;
    PRTCRPKCS7CERT          paItems;
} RTCRPKCS7SETOFCERTS;
typedef RTCRPKCS7SETOFCERTS *PRTCRPKCS7SETOFCERTS;
typedef const RTCRPKCS7SETOFCERTS *PCRTCRPKCS7SETOFCERTS;

#endif
