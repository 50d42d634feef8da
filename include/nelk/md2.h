/*
 * MD2 (RFC 1319), computed by the library itself: a caller-owned context
 * with Init, Update and Final, a one-shot function and the hexadecimal text
 * forms of a hash.
 */
#ifndef NELK_MD2_H
#define NELK_MD2_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Size of an MD2 hash in bytes, and of its hexadecimal text without the terminator. */
#define RTMD2_HASH_SIZE     16
#define RTMD2_DIGEST_LEN    32

/** The MD2 context, owned by the caller. */
typedef struct RTMD2CTX
{
    /** Bytes 0-15 the running hash, 16-31 the block being absorbed (and the
     *  buffered bytes of an incomplete block between calls), 32-47 work space. */
    uint8_t     abX[48];
    /** The running MD2 checksum. */
    uint8_t     abC[16];
    /** Bytes waiting in abX[16..31] (0-15); 255 once finished. */
    uint8_t     cbBuffered;
} RTMD2CTX;
typedef RTMD2CTX *PRTMD2CTX;

RTDECL(void) RTMd2Init(PRTMD2CTX pCtx) RT_NOEXCEPT;
RTDECL(void) RTMd2Update(PRTMD2CTX pCtx, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT;
RTDECL(void) RTMd2Final(PRTMD2CTX pCtx, uint8_t pabDigest[RTMD2_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(void) RTMd2(const void *pvBuf, size_t cbBuf, uint8_t pabDigest[RTMD2_HASH_SIZE]) RT_NOEXCEPT;
RTDECL(int)  RTMd2ToString(uint8_t const pabDigest[RTMD2_HASH_SIZE], char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
RTDECL(int)  RTMd2FromString(char const *pszDigest, uint8_t pabDigest[RTMD2_HASH_SIZE]) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_MD2_H */
