/*
 * Hexadecimal text forms of hashes: lower-case digits without separators,
 * and back from text with leading white space skipped and exactly the hash
 * size of digit pairs.  One pair of workers serves every hash size; the
 * MD2, MD5 and SHA text functions are thin wrappers over it.
 */
#include "hash-internal.h"

#include <nelk/md2.h>
#include <nelk/md5.h>
#include <nelk/sha.h>
#include <nelk/strbase.h>
#include <nelk/strnum.h>
#include <nelk/err.h>


DECLHIDDEN(int) rtHashToString(uint8_t const *pabDigest, size_t cbHash, char *pszDigest, size_t cchDigest) RT_NOEXCEPT
{
    return RTStrPrintHexBytes(pszDigest, cchDigest, pabDigest, cbHash, 0 /*fFlags*/);
}


DECLHIDDEN(int) rtHashFromString(char const *pszDigest, uint8_t *pabDigest, size_t cbHash) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszDigest))
        return VERR_INVALID_POINTER;
    return RTStrConvertHexBytes(RTStrStripL(pszDigest), pabDigest, cbHash, 0 /*fFlags*/);
}


/** Defines the ToString and FromString pair of one hash size. */
#define RT_HASH_TEXT_FORMS(a_Name, a_cbHash) \
    RTDECL(int) a_Name##ToString(uint8_t const pabDigest[a_cbHash], char *pszDigest, size_t cchDigest) RT_NOEXCEPT \
    { \
        return rtHashToString(pabDigest, a_cbHash, pszDigest, cchDigest); \
    } \
    RTDECL(int) a_Name##FromString(char const *pszDigest, uint8_t pabDigest[a_cbHash]) RT_NOEXCEPT \
    { \
        return rtHashFromString(pszDigest, pabDigest, a_cbHash); \
    }

RT_HASH_TEXT_FORMS(RTMd2,       RTMD2_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTMd5,       RTMD5_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTSha1,      RTSHA1_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTSha224,    RTSHA224_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTSha256,    RTSHA256_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTSha384,    RTSHA384_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTSha512,    RTSHA512_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTSha512t224, RTSHA512T224_HASH_SIZE)
RT_HASH_TEXT_FORMS(RTSha512t256, RTSHA512T256_HASH_SIZE)
