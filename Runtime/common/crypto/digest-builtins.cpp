/*
 * The digest descriptors: seven built in over the hash functions (MD2 of
 * our own, MD5 and the SHA family), and "OpenSSL EVP" over any digest
 * OpenSSL knows.  Each built-in descriptor is Update/Final/Init adapters
 * with the algorithm's context as its state; the aliases are the RSA
 * signature algorithms built on the digest, so that a digest can be found
 * from a signature algorithm identifier.
 *
 * OpenSSL 3's EVP_MD_CTX is opaque, so the EVP descriptor gets its context
 * from New (EVP_MD_CTX_new) and frees it with Free, and therefore has
 * Init, Clone and Delete as well.  EVP_DigestFinal_ex keeps the context's
 * digest, so the hash size can be asked before and after finishing.
 */
#include <nelk/crypto/digest.h>

#include <nelk/err.h>
#include <nelk/md2.h>
#include <nelk/md5.h>
#include <nelk/sha.h>

#include "openssl-glue.h"

#include <openssl/evp.h>


/*
 * Built-in descriptors.
 */

/** Adapters of one hash family: Update, Final and an Init that refuses an opaque value. */
#define RTCRDIGEST_DEFINE_ADAPTERS(a_Name, a_CtxType, a_Init, a_Update, a_FinalStmt) \
    static DECLCALLBACK(void) rtCrDigest##a_Name##Update(void *pvState, const void *pvData, size_t cbData) \
    { \
        a_Update((a_CtxType *)pvState, pvData, cbData); \
    } \
    static DECLCALLBACK(void) rtCrDigest##a_Name##Final(void *pvState, uint8_t *pbHash) \
    { \
        a_CtxType *pCtx = (a_CtxType *)pvState; \
        a_FinalStmt; \
    } \
    static DECLCALLBACK(int) rtCrDigest##a_Name##Init(void *pvState, void *pvOpaque, bool fReInit) \
    { \
        RT_NOREF(fReInit); \
        if (pvOpaque) \
            return VERR_INVALID_PARAMETER; \
        a_Init((a_CtxType *)pvState); \
        return VINF_SUCCESS; \
    }

RTCRDIGEST_DEFINE_ADAPTERS(Md2,    RTMD2CTX,    RTMd2Init,    RTMd2Update,    RTMd2Final(pCtx, pbHash))
RTCRDIGEST_DEFINE_ADAPTERS(Md5,    RTMD5CTX,    RTMd5Init,    RTMd5Update,    RTMd5Final(pbHash, pCtx))
RTCRDIGEST_DEFINE_ADAPTERS(Sha1,   RTSHA1CTX,   RTSha1Init,   RTSha1Update,   RTSha1Final(pCtx, pbHash))
RTCRDIGEST_DEFINE_ADAPTERS(Sha256, RTSHA256CTX, RTSha256Init, RTSha256Update, RTSha256Final(pCtx, pbHash))
RTCRDIGEST_DEFINE_ADAPTERS(Sha512, RTSHA512CTX, RTSha512Init, RTSha512Update, RTSha512Final(pCtx, pbHash))
RTCRDIGEST_DEFINE_ADAPTERS(Sha224, RTSHA224CTX, RTSha224Init, RTSha224Update, RTSha224Final(pCtx, pbHash))
RTCRDIGEST_DEFINE_ADAPTERS(Sha384, RTSHA384CTX, RTSha384Init, RTSha384Update, RTSha384Final(pCtx, pbHash))

static const char * const g_apszMd2Aliases[]    = { "1.2.840.113549.1.1.2", "1.3.14.3.2.24", NULL };
static const char * const g_apszMd5Aliases[]    = { "1.2.840.113549.1.1.4", "1.3.14.3.2.25", NULL };
static const char * const g_apszSha1Aliases[]   = { "1.2.840.113549.1.1.5", "1.3.14.3.2.29", NULL };
static const char * const g_apszSha256Aliases[] = { "1.2.840.113549.1.1.11", NULL };
static const char * const g_apszSha512Aliases[] = { "1.2.840.113549.1.1.13", NULL };
static const char * const g_apszSha224Aliases[] = { "1.2.840.113549.1.1.14", NULL };
static const char * const g_apszSha384Aliases[] = { "1.2.840.113549.1.1.12", NULL };

#define RTCRDIGEST_BUILTIN_DESC(a_Name, a_pszName, a_pszObjId, a_enmType, a_cbHash, a_CtxType) \
    const RTCRDIGESTDESC g_rtCrDigest##a_Name##Desc = \
    { \
        a_pszName, a_pszObjId, g_apsz##a_Name##Aliases, a_enmType, a_cbHash, (uint32_t)sizeof(a_CtxType), 0, \
        NULL /*pfnNew*/, NULL /*pfnFree*/, rtCrDigest##a_Name##Update, rtCrDigest##a_Name##Final, \
        rtCrDigest##a_Name##Init, NULL /*pfnDelete*/, NULL /*pfnClone*/, NULL /*pfnGetHashSize*/, \
        NULL /*pfnGetDigestType*/ \
    }

RTCRDIGEST_BUILTIN_DESC(Md2,    "md2",     "1.2.840.113549.2.2",     RTDIGESTTYPE_MD2,    RTMD2_HASH_SIZE,    RTMD2CTX);
RTCRDIGEST_BUILTIN_DESC(Md5,    "md5",     "1.2.840.113549.2.5",     RTDIGESTTYPE_MD5,    RTMD5_HASH_SIZE,    RTMD5CTX);
RTCRDIGEST_BUILTIN_DESC(Sha1,   "sha-1",   "1.3.14.3.2.26",          RTDIGESTTYPE_SHA1,   RTSHA1_HASH_SIZE,   RTSHA1CTX);
RTCRDIGEST_BUILTIN_DESC(Sha256, "sha-256", "2.16.840.1.101.3.4.2.1", RTDIGESTTYPE_SHA256, RTSHA256_HASH_SIZE, RTSHA256CTX);
RTCRDIGEST_BUILTIN_DESC(Sha512, "sha-512", "2.16.840.1.101.3.4.2.3", RTDIGESTTYPE_SHA512, RTSHA512_HASH_SIZE, RTSHA512CTX);
RTCRDIGEST_BUILTIN_DESC(Sha224, "sha-224", "2.16.840.1.101.3.4.2.4", RTDIGESTTYPE_SHA224, RTSHA224_HASH_SIZE, RTSHA224CTX);
RTCRDIGEST_BUILTIN_DESC(Sha384, "sha-384", "2.16.840.1.101.3.4.2.2", RTDIGESTTYPE_SHA384, RTSHA384_HASH_SIZE, RTSHA384CTX);


/*
 * "OpenSSL EVP": any digest OpenSSL knows.
 */

static DECLCALLBACK(void *) rtCrDigestOsslNew(void)
{
    return EVP_MD_CTX_new();
}

static DECLCALLBACK(void) rtCrDigestOsslFree(void *pvState)
{
    EVP_MD_CTX_free((EVP_MD_CTX *)pvState);
}

static DECLCALLBACK(void) rtCrDigestOsslUpdate(void *pvState, const void *pvData, size_t cbData)
{
    EVP_DigestUpdate((EVP_MD_CTX *)pvState, pvData, cbData);
}

static DECLCALLBACK(void) rtCrDigestOsslFinal(void *pvState, uint8_t *pbHash)
{
    unsigned int cbHash = EVP_MAX_MD_SIZE;
    EVP_DigestFinal_ex((EVP_MD_CTX *)pvState, pbHash, &cbHash);
}

static DECLCALLBACK(int) rtCrDigestOsslInit(void *pvState, void *pvOpaque, bool fReInit)
{
    EVP_MD_CTX *pCtx = (EVP_MD_CTX *)pvState;
    EVP_MD const *pEvpMd;
    if (fReInit)
    {
        pEvpMd = EVP_MD_CTX_get0_md(pCtx);
        EVP_MD_CTX_reset(pCtx);
    }
    else
        pEvpMd = (EVP_MD const *)pvOpaque;
    if (!RT_VALID_PTR(pEvpMd))
        return VERR_INVALID_PARAMETER;
    if (!EVP_DigestInit_ex(pCtx, pEvpMd, NULL))
        return VERR_CR_DIGEST_OSSL_DIGEST_INIT_ERROR;
    return VINF_SUCCESS;
}

static DECLCALLBACK(void) rtCrDigestOsslDelete(void *pvState)
{
    EVP_MD_CTX_reset((EVP_MD_CTX *)pvState);
}

static DECLCALLBACK(int) rtCrDigestOsslClone(void *pvState, void const *pvSrcState)
{
    if (!EVP_MD_CTX_copy_ex((EVP_MD_CTX *)pvState, (EVP_MD_CTX const *)pvSrcState))
        return VERR_CR_DIGEST_OSSL_DIGEST_CTX_COPY_ERROR;
    return VINF_SUCCESS;
}

static DECLCALLBACK(uint32_t) rtCrDigestOsslGetHashSize(void *pvState)
{
    EVP_MD const *pEvpMd = EVP_MD_CTX_get0_md((EVP_MD_CTX *)pvState);
    int const cbHash = pEvpMd ? EVP_MD_get_size(pEvpMd) : 0;
    return cbHash > 0 ? (uint32_t)cbHash : 0;
}

static DECLCALLBACK(RTDIGESTTYPE) rtCrDigestOsslGetDigestType(void *pvState)
{
    RT_NOREF(pvState);
    return RTDIGESTTYPE_UNKNOWN;
}

const RTCRDIGESTDESC g_rtCrDigestOpenSslDesc =
{
    "OpenSSL EVP",
    NULL /*pszObjId*/,
    NULL /*papszObjIdAliases*/,
    RTDIGESTTYPE_UNKNOWN,
    EVP_MAX_MD_SIZE,
    0 /*cbState: the context comes from pfnNew*/,
    0 /*fFlags*/,
    rtCrDigestOsslNew,
    rtCrDigestOsslFree,
    rtCrDigestOsslUpdate,
    rtCrDigestOsslFinal,
    rtCrDigestOsslInit,
    rtCrDigestOsslDelete,
    rtCrDigestOsslClone,
    rtCrDigestOsslGetHashSize,
    rtCrDigestOsslGetDigestType,
};
