/*
 * Internal helpers shared by the hash functions: the hexadecimal text forms
 * of a hash of any size, and the digest-to-text workers over a buffer or a
 * file for any hash with a context, Init, Update and Final.
 */
#ifndef RUNTIME_COMMON_CHECKSUM_HASH_INTERNAL_H
#define RUNTIME_COMMON_CHECKSUM_HASH_INTERNAL_H

#include <nelk/types.h>

/** Lower-case hexadecimal text of a hash, terminated. */
DECLHIDDEN(int) rtHashToString(uint8_t const *pabDigest, size_t cbHash, char *pszDigest, size_t cchDigest) RT_NOEXCEPT;
/** A hash from hexadecimal text (leading white space skipped), exactly cbHash bytes. */
DECLHIDDEN(int) rtHashFromString(char const *pszDigest, uint8_t *pabDigest, size_t cbHash) RT_NOEXCEPT;

/** Allocates the read buffer of the file digests (white-box tests replace it to force the stack buffer). */
extern DECLHIDDEN(void *) (*g_pfnRTShaDigestAllocBuffer)(size_t cb, const char *pszTag);

#endif /* RUNTIME_COMMON_CHECKSUM_HASH_INTERNAL_H */
