/*
 * MD5 and the SHA family through OpenSSL's low-level hash calls (MD5_Init
 * ... SHA512_Final), each context embedding OpenSSL's own record.
 *
 * These calls are deprecated in OpenSSL 3, which offers no replacement whose
 * context a caller can own, embed and copy byte for byte: its EVP contexts
 * are opaque heap objects.  This interface needs exactly such contexts
 * (RTSHA256CTX and its siblings are caller-owned, their Init, Update and
 * Final report nothing, and digest objects copy built-in states as bytes),
 * so this one file keeps the low-level calls with OpenSSL's deprecation
 * warnings suppressed here only; everything else uses OpenSSL 3's current
 * interfaces.  The size of every context is pinned against OpenSSL's record.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <nelk/md5.h>
#include <nelk/sha.h>

#include <cstring>

static_assert(sizeof(RTMD5CTX) == sizeof(RTMD5CTX::au64Padding), "RTMD5CTX size changed");
static_assert(sizeof(RTSHA1CTX) == sizeof(RTSHA1CTX::au64Padding), "RTSHA1CTX size changed");
static_assert(sizeof(RTSHA256CTX) == sizeof(RTSHA256CTX::au64Padding), "RTSHA256CTX size changed");
static_assert(sizeof(RTSHA512CTX) == sizeof(RTSHA512CTX::au64Padding), "RTSHA512CTX size changed");

/** OpenSSL's record inside a context's room: the context unions carry only
    the room, so that their one definition is the same in every file. */
template<typename a_OsslRecord, typename a_Ctx>
static inline a_OsslRecord *rtHashOsslRecord(a_Ctx *pCtx)
{
    static_assert(sizeof(a_OsslRecord) <= sizeof(pCtx->au64Padding), "context too small for OpenSSL's record");
    static_assert(alignof(a_OsslRecord) <= alignof(a_Ctx), "context less aligned than OpenSSL's record");
    return reinterpret_cast<a_OsslRecord *>(&pCtx->au64Padding[0]);
}

static_assert(sizeof(RTMD5CTX) == 96 && sizeof(RTSHA1CTX) == 96 && sizeof(RTSHA256CTX) == 112
              && sizeof(RTSHA512CTX) == 216, "context sizes are part of the interface");

/** Init and Update of a hash over OpenSSL's a_Ossl calls on its a_Record. */
#define RT_HASH_OPENSSL_INIT_UPDATE(a_Name, a_Ctx, a_Ossl, a_Record) \
    RTDECL(void) a_Name##Init(a_Ctx *pCtx) RT_NOEXCEPT \
    { \
        a_Ossl##_Init(rtHashOsslRecord<a_Record>(pCtx)); \
    } \
    RTDECL(void) a_Name##Update(a_Ctx *pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT \
    { \
        a_Ossl##_Update(rtHashOsslRecord<a_Record>(pCtx), pvBuf, cbBuf); \
    }

/** The context-first Final, the one-shot and the Check function. */
#define RT_HASH_OPENSSL_FINAL_CHECK(a_Name, a_Ctx, a_Ossl, a_Record, a_cbHash) \
    RTDECL(void) a_Name##Final(a_Ctx *pCtx, uint8_t pabDigest[a_cbHash]) RT_NOEXCEPT \
    { \
        a_Ossl##_Final(pabDigest, rtHashOsslRecord<a_Record>(pCtx)); \
    } \
    RTDECL(void) a_Name(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[a_cbHash]) RT_NOEXCEPT \
    { \
        a_Ctx Ctx; \
        a_Name##Init(&Ctx); \
        a_Name##Update(&Ctx, pvBuf, cbBuf); \
        a_Name##Final(&Ctx, pabDigest); \
    } \
    RTDECL(bool) a_Name##Check(const void *pvBuf, size_t cbBuf, uint8_t const pabDigest[a_cbHash]) RT_NOEXCEPT \
    { \
        uint8_t abActual[a_cbHash]; \
        a_Name(pvBuf, cbBuf, abActual); \
        return std::memcmp(abActual, pabDigest, a_cbHash) == 0; \
    }

RT_HASH_OPENSSL_INIT_UPDATE(RTMd5, RTMD5CTX, MD5, MD5_CTX)

/* MD5's Final takes the digest buffer first. */
RTDECL(void) RTMd5Final(uint8_t pabDigest[RTMD5_HASH_SIZE], PRTMD5CTX pCtx) RT_NOEXCEPT
{
    MD5_Final(pabDigest, rtHashOsslRecord<MD5_CTX>(pCtx));
}

RTDECL(void) RTMd5(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTMD5_HASH_SIZE]) RT_NOEXCEPT
{
    RTMD5CTX Ctx;
    RTMd5Init(&Ctx);
    RTMd5Update(&Ctx, pvBuf, cbBuf);
    RTMd5Final(pabDigest, &Ctx);
}

RT_HASH_OPENSSL_INIT_UPDATE(RTSha1,   RTSHA1CTX,   SHA1,   SHA_CTX)
RT_HASH_OPENSSL_FINAL_CHECK(RTSha1,   RTSHA1CTX,   SHA1,   SHA_CTX, RTSHA1_HASH_SIZE)
RT_HASH_OPENSSL_INIT_UPDATE(RTSha224, RTSHA224CTX, SHA224, SHA256_CTX)
RT_HASH_OPENSSL_FINAL_CHECK(RTSha224, RTSHA224CTX, SHA224, SHA256_CTX, RTSHA224_HASH_SIZE)
RT_HASH_OPENSSL_INIT_UPDATE(RTSha256, RTSHA256CTX, SHA256, SHA256_CTX)
RT_HASH_OPENSSL_FINAL_CHECK(RTSha256, RTSHA256CTX, SHA256, SHA256_CTX, RTSHA256_HASH_SIZE)
RT_HASH_OPENSSL_INIT_UPDATE(RTSha384, RTSHA384CTX, SHA384, SHA512_CTX)
RT_HASH_OPENSSL_FINAL_CHECK(RTSha384, RTSHA384CTX, SHA384, SHA512_CTX, RTSHA384_HASH_SIZE)
RT_HASH_OPENSSL_INIT_UPDATE(RTSha512, RTSHA512CTX, SHA512, SHA512_CTX)
RT_HASH_OPENSSL_FINAL_CHECK(RTSha512, RTSHA512CTX, SHA512, SHA512_CTX, RTSHA512_HASH_SIZE)
