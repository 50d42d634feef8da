/*
 * The string and memory part of the kHlp helper layer: what the kLdr
 * interpreters would take from the C library, kept in one place so that
 * they never call it directly.  The allocation and page parts live in the
 * glue files under nelk/.
 */
#include "kHlp.h"

#include <string.h>


size_t kHlpStrNLen(const char *psz, size_t cchMax)
{
    const char *pszEnd = (const char *)memchr(psz, '\0', cchMax);
    return pszEnd ? (size_t)(pszEnd - psz) : cchMax;
}

size_t kHlpStrLen(const char *psz)
{
    return strlen(psz);
}

void *kHlpMemChr(const void *pv, int ch, size_t cb)
{
    return (void *)memchr(pv, ch, cb);
}

int kHlpMemComp(const void *pv1, const void *pv2, size_t cb)
{
    return memcmp(pv1, pv2, cb);
}

void *kHlpMemCopy(void *pvDst, const void *pvSrc, size_t cb)
{
    if (cb)
        memcpy(pvDst, pvSrc, cb);
    return pvDst;
}

void *kHlpMemMove(void *pvDst, const void *pvSrc, size_t cb)
{
    if (cb)
        memmove(pvDst, pvSrc, cb);
    return pvDst;
}

void *kHlpMemSet(void *pvDst, int ch, size_t cb)
{
    if (cb)
        memset(pvDst, ch, cb);
    return pvDst;
}

int kHlpStrComp(const char *psz1, const char *psz2)
{
    const unsigned char *pb1 = (const unsigned char *)psz1;
    const unsigned char *pb2 = (const unsigned char *)psz2;
    for (;;)
    {
        unsigned char const b1 = *pb1++;
        unsigned char const b2 = *pb2++;
        if (b1 != b2)
            return b1 < b2 ? -1 : 1;
        if (!b1)
            return 0;
    }
}

int kHlpStrNComp(const char *psz1, const char *psz2, size_t cch)
{
    return strncmp(psz1, psz2, cch);
}

char *kHlpGetFilename(const char *pszPath)
{
    const char *pszName = pszPath;
    for (const char *psz = pszPath; *psz; psz++)
        if (*psz == '/' || *psz == '\\' || *psz == ':')
            pszName = psz + 1;
    return (char *)pszName;
}

static inline unsigned char kHlpFoldAscii(unsigned char b)
{
    return b >= 'A' && b <= 'Z' ? (unsigned char)(b + ('a' - 'A')) : b;
}

int kHlpMemICompAscii(const void *pv1, const void *pv2, size_t cb)
{
    const unsigned char *pb1 = (const unsigned char *)pv1;
    const unsigned char *pb2 = (const unsigned char *)pv2;

    /* Long runs: skip equal 8-byte blocks first. */
    if (cb >= 32)
        while (cb > 8 && memcmp(pb1, pb2, 8) == 0)
        {
            pb1 += 8;
            pb2 += 8;
            cb  -= 8;
        }

    for (; cb > 0; cb--)
    {
        unsigned char const b1 = kHlpFoldAscii(*pb1++);
        unsigned char const b2 = kHlpFoldAscii(*pb2++);
        if (b1 != b2)
            return b1 < b2 ? -1 : 1;
    }
    return 0;
}
