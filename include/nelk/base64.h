/*
 * Base64 encoding and decoding (alphabet A-Z, a-z, 0-9, '+', '/', padding '=').
 *
 * The encoder breaks lines with CR LF after every 64 characters when more
 * input follows; the decoder skips white space and stops at the first group
 * that ends with padding.  Decoded sizes are -1 for text that is not valid.
 */
#ifndef NELK_BASE64_H
#define NELK_BASE64_H

#include <nelk/types.h>
#include <sys/types.h> /* ssize_t */

RT_C_DECLS_BEGIN

RTDECL(size_t)  RTBase64EncodedLength(size_t cbData) RT_NOEXCEPT;
RTDECL(int)     RTBase64Encode(const void *pvData, size_t cbData, char *pszBuf, size_t cbBuf, size_t *pcchActual) RT_NOEXCEPT;
RTDECL(ssize_t) RTBase64DecodedSize(const char *pszString, char **ppszEnd) RT_NOEXCEPT;
RTDECL(ssize_t) RTBase64DecodedSizeEx(const char *pszString, size_t cchStringMax, char **ppszEnd) RT_NOEXCEPT;
RTDECL(int)     RTBase64Decode(const char *pszString, void *pvData, size_t cbData, size_t *pcbActual, char **ppszEnd) RT_NOEXCEPT;
RTDECL(int)     RTBase64DecodeEx(const char *pszString, size_t cchStringMax, void *pvData, size_t cbData,
                                 size_t *pcbActual, char **ppszEnd) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_BASE64_H */
