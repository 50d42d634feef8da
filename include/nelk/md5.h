/*
 * MD5 through OpenSSL behind the library's names: a caller-owned context
 * (holding OpenSSL's MD5 record) with Init, Update and Final, a one-shot
 * function and the hexadecimal text forms.  RTMd5Final takes the digest
 * buffer first and the context second.
 */
#ifndef NELK_MD5_H
#define NELK_MD5_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Size of an MD5 hash in bytes, and of its hexadecimal text without the terminator. */
#define RTMD5_HASH_SIZE     16
#define RTMD5_DIGEST_LEN    32

/** The MD5 context: room for OpenSSL's record, whose size the library pins;
    only the hash functions see that record in it. */
typedef union RTMD5CTX
{
    uint64_t    au64Padding[12];
} RTMD5CTX;
typedef RTMD5CTX *PRTMD5CTX;

RTDECL(void) RTMd5Init(PRTMD5CTX pCtx) RT_NOEXCEPT;
RTDECL(void) RTMd5Update(PRTMD5CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
RTDECL(void) RTMd5Final(uint8_t pabDigest[RTMD5_HASH_SIZE], PRTMD5CTX pCtx) RT_NOEXCEPT;
RTDECL(void) RTMd5(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTMD5_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTMd5ToString(uint8_t const pabDigest[RTMD5_HASH_SIZE], char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTMd5FromString(char const *pszDigest, uint8_t pabDigest[RTMD5_HASH_SIZE]) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_MD5_H */
