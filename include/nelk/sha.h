/*
 * The SHA family (SHA-1, SHA-224, SHA-256, SHA-384, SHA-512) through OpenSSL
 * behind the library's names: caller-owned contexts holding OpenSSL's
 * records (SHA-224 shares the SHA-256 context, SHA-384 the SHA-512 one),
 * Init, Update and Final, one-shot and Check functions, the hexadecimal
 * text forms (also for SHA-512/224 and SHA-512/256 hashes), and SHA-1 and
 * SHA-256 digests of a buffer or a whole file as allocated text with
 * progress reports.
 */
#ifndef NELK_SHA_H
#define NELK_SHA_H

#include <nelk/types.h>

/* Hashes data either piece by piece, with Init, any number of Update calls and then Final on a
   caller's context, or in one call on a whole buffer. Binary digests pass through fixed-size byte
   arrays, which the ToString and FromString pairs turn into hexadecimal text and back. The Init,
   Update and Final calls return nothing, the Check functions answer with a bool, and the text and
   file functions return a status. A context carries the running state, so it must stay with one
   message from Init to Final. */
RT_C_DECLS_BEGIN

/** @name Hash sizes in bytes, and hexadecimal text lengths without the terminator.
 * @{ */
#define RTSHA1_HASH_SIZE        20
#define RTSHA1_DIGEST_LEN       40
#define RTSHA224_HASH_SIZE      28
#define RTSHA224_DIGEST_LEN     56
#define RTSHA256_HASH_SIZE      32
#define RTSHA256_DIGEST_LEN     64
#define RTSHA384_HASH_SIZE      48
#define RTSHA384_DIGEST_LEN     96
#define RTSHA512_HASH_SIZE      64
#define RTSHA512_DIGEST_LEN     128
#define RTSHA512T224_HASH_SIZE  28
#define RTSHA512T224_DIGEST_LEN 56
#define RTSHA512T256_HASH_SIZE  32
#define RTSHA512T256_DIGEST_LEN 64
/** @} */

/** The SHA-1 context: room for OpenSSL's record, whose size the library pins;
    only the hash functions see that record in it. */
typedef union RTSHA1CTX
{
    /* Twelve 64-bit words give 96 bytes, and the element type also gives the union the alignment
       of uint64_t. Shrinking the array would let OpenSSL write past the caller's context. */
    uint64_t    au64Padding[12];
} RTSHA1CTX;
typedef RTSHA1CTX *PRTSHA1CTX;

/** The SHA-256 context, shared by SHA-224. */
typedef union RTSHA256CTX
{
    /* The room is 14 * 8 = 112 bytes. */
    uint64_t    au64Padding[14];
} RTSHA256CTX;
typedef RTSHA256CTX *PRTSHA256CTX;
/* Being the same type, the two contexts can be mixed up without a compiler complaint. The Init
   chosen sets the starting values, so Update and Final must come from the same family. */
typedef RTSHA256CTX RTSHA224CTX;
typedef RTSHA224CTX *PRTSHA224CTX;

/** The SHA-512 context, shared by SHA-384. */
typedef union RTSHA512CTX
{
    /* The room is 27 * 8 = 216 bytes, larger than the others because SHA-512 works on 64-bit words
       and 128-byte blocks. */
    uint64_t    au64Padding[27];
} RTSHA512CTX;
typedef RTSHA512CTX *PRTSHA512CTX;
typedef RTSHA512CTX RTSHA384CTX;
typedef RTSHA384CTX *PRTSHA384CTX;

RTDECL(void) RTSha1Init(PRTSHA1CTX pCtx) RT_NOEXCEPT;
/* The digest does not depend on how the data is cut: passing "ab" and then "c" gives the same
   result as passing "abc" once. */
RTDECL(void) RTSha1Update(PRTSHA1CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
/* The array bound in the parameter is not enforced, since C passes a pointer; the caller must
   provide all 20 bytes. The context needs a new Init before it can hash another message. */
RTDECL(void) RTSha1Final(PRTSHA1CTX pCtx, uint8_t pabDigest[RTSHA1_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(void) RTSha1(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTSHA1_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(bool) RTSha1Check(const void *pvBuf, size_t cbBuf, uint8_t const pabDigest[RTSHA1_HASH_SIZE]) RT_NOEXCEPT;
/* The digest length excludes the terminator, so the buffer needs RTSHA1_DIGEST_LEN + 1 = 41
   characters. */
RTDECL(int)  RTSha1ToString(uint8_t const pabDigest[RTSHA1_HASH_SIZE], char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTSha1FromString(char const *pszDigest, uint8_t pabDigest[RTSHA1_HASH_SIZE]) RT_NOEXCEPT;
/* On success the text handed back through ppszDigest is allocated and belongs to the caller, who
   has to free it. */
RTDECL(int)  RTSha1Digest(void *pvBuf, size_t cbBuf, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                          void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTSha1DigestFromFile(const char *pszFile, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                                  void *pvUser) RT_NOEXCEPT;

RTDECL(void) RTSha224Init(PRTSHA224CTX pCtx) RT_NOEXCEPT;
RTDECL(void) RTSha224Update(PRTSHA224CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
/* Writes 28 bytes, whereas RTSha256Final writes 32 and would overrun a SHA-224 buffer. */
RTDECL(void) RTSha224Final(PRTSHA224CTX pCtx, uint8_t pabDigest[RTSHA224_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(void) RTSha224(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTSHA224_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(bool) RTSha224Check(const void *pvBuf, size_t cbBuf, uint8_t const pabDigest[RTSHA224_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTSha224ToString(uint8_t const pabDigest[RTSHA224_HASH_SIZE], char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTSha224FromString(char const *pszDigest, uint8_t pabDigest[RTSHA224_HASH_SIZE]) RT_NOEXCEPT;

RTDECL(void) RTSha256Init(PRTSHA256CTX pCtx) RT_NOEXCEPT;
RTDECL(void) RTSha256Update(PRTSHA256CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
RTDECL(void) RTSha256Final(PRTSHA256CTX pCtx, uint8_t pabDigest[RTSHA256_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(void) RTSha256(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTSHA256_HASH_SIZE]) RT_NOEXCEPT;
/* Takes the data together with the expected binary digest; an expected value held as text has to
   go through RTSha256FromString first. */
RTDECL(bool) RTSha256Check(const void *pvBuf, size_t cbBuf, uint8_t const pabDigest[RTSHA256_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTSha256ToString(uint8_t const pabDigest[RTSHA256_HASH_SIZE], char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTSha256FromString(char const *pszDigest, uint8_t pabDigest[RTSHA256_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTSha256Digest(void *pvBuf, size_t cbBuf, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                            void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTSha256DigestFromFile(const char *pszFile, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                                    void *pvUser) RT_NOEXCEPT;

RTDECL(void) RTSha384Init(PRTSHA384CTX pCtx) RT_NOEXCEPT;
RTDECL(void) RTSha384Update(PRTSHA384CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
/* A SHA-384 digest is not the first 48 bytes of the SHA-512 digest of the same data, because the
   two start from different values. */
RTDECL(void) RTSha384Final(PRTSHA384CTX pCtx, uint8_t pabDigest[RTSHA384_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(void) RTSha384(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTSHA384_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(bool) RTSha384Check(const void *pvBuf, size_t cbBuf, uint8_t const pabDigest[RTSHA384_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTSha384ToString(uint8_t const pabDigest[RTSHA384_HASH_SIZE], char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTSha384FromString(char const *pszDigest, uint8_t pabDigest[RTSHA384_HASH_SIZE]) RT_NOEXCEPT;

RTDECL(void) RTSha512Init(PRTSHA512CTX pCtx) RT_NOEXCEPT;
RTDECL(void) RTSha512Update(PRTSHA512CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
RTDECL(void) RTSha512Final(PRTSHA512CTX pCtx, uint8_t pabDigest[RTSHA512_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(void) RTSha512(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTSHA512_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(bool) RTSha512Check(const void *pvBuf, size_t cbBuf, uint8_t const pabDigest[RTSHA512_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTSha512ToString(uint8_t const pabDigest[RTSHA512_HASH_SIZE], char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTSha512FromString(char const *pszDigest, uint8_t pabDigest[RTSHA512_HASH_SIZE]) RT_NOEXCEPT;

/* These hashes have text conversion here but no hashing calls. Cutting an RTSha512 result to 28
   bytes does not produce one, as SHA-512/224 has its own starting values. Its 56 digits are also
   as long as a SHA-224 text, so length alone cannot tell them apart. */
RTDECL(int)  RTSha512t224ToString(uint8_t const pabDigest[RTSHA512T224_HASH_SIZE], char *pszDigest,
                                  size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTSha512t224FromString(char const *pszDigest, uint8_t pabDigest[RTSHA512T224_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTSha512t256ToString(uint8_t const pabDigest[RTSHA512T256_HASH_SIZE], char *pszDigest,
                                  size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTSha512t256FromString(char const *pszDigest, uint8_t pabDigest[RTSHA512T256_HASH_SIZE]) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_SHA_H */
