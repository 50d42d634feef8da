/*
 * kHlp, the helper layer of kLdr and kRdr: the interpreters and readers
 * reach strings, memory, the heap and page memory only through these
 * functions.  Strings and memory map onto the C library (kHlp.cpp), the
 * heap onto the runtime's tagged allocator (nelk/kHlpAlloc-nelk.cpp) and
 * page memory with its protection onto the runtime's page allocator
 * (nelk/kHlpPage-nelk.cpp).
 */
#ifndef KLDR_KHLP_H
#define KLDR_KHLP_H

#include <stddef.h>
#include <stdint.h>

#include "kErrors.h"

/** Memory protection of kLdr segments and page memory. */
typedef enum KPROT
{
    KPROT_INVALID = 0,
    KPROT_NOACCESS = 1,
    KPROT_READONLY = 2,
    KPROT_READWRITE = 3,
    KPROT_WRITECOPY = 4,
    KPROT_EXECUTE = 5,
    KPROT_EXECUTE_READ = 6,
    KPROT_EXECUTE_READWRITE = 7,
    KPROT_EXECUTE_WRITECOPY = 8,
    KPROT_END,
    KPROT_32BIT_HACK = 0x7fffffff
} KPROT;

/** Bytes before the first NUL, at most cchMax. */
size_t  kHlpStrNLen(const char *psz, size_t cchMax);
size_t  kHlpStrLen(const char *psz);
void   *kHlpMemChr(const void *pv, int ch, size_t cb);
int     kHlpMemComp(const void *pv1, const void *pv2, size_t cb);
void   *kHlpMemCopy(void *pvDst, const void *pvSrc, size_t cb);
void   *kHlpMemMove(void *pvDst, const void *pvSrc, size_t cb);
void   *kHlpMemSet(void *pvDst, int ch, size_t cb);
/** Unsigned byte comparison up to and including the left string's NUL; -1, 0 or 1. */
int     kHlpStrComp(const char *psz1, const char *psz2);
/** As strncmp. */
int     kHlpStrNComp(const char *psz1, const char *psz2, size_t cch);
/** The part behind the last run of '/', '\\' and ':'; the whole string when it has none. */
char   *kHlpGetFilename(const char *pszPath);
/** Compares cb bytes with 'A'-'Z' folded to lower case; 0, or -1 / 1 by the first difference. */
int     kHlpMemICompAscii(const void *pv1, const void *pv2, size_t cb);

/** Heap memory (runtime allocator); NULL on failure. */
void   *kHlpAlloc(size_t cb);
void   *kHlpAllocZ(size_t cb);
void    kHlpFree(void *pv);

/** The runtime's memory-protection bits of a kLdr protection; ~0 for write-copy and bad values. */
unsigned kHlpPageProtToNative(KPROT enmProt);
/**
 * Page memory anywhere in the address space with the given protection.
 * fFixed (the wanted address in *ppv) is refused with KERR_FIXED_ADDRESS_REFUSED.
 */
int     kHlpPageAlloc(void **ppv, size_t cb, KPROT enmProt, int fFixed);
int     kHlpPageProtect(void *pv, size_t cb, KPROT enmProt);
/** Frees page memory; the size is not used; always 0. */
int     kHlpPageFree(void *pv, size_t cb);

#endif /* KLDR_KHLP_H */
