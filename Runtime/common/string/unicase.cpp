/*
 * Case-insensitive comparison, search, in-place case conversion and case
 * predicates of UTF-8 and UTF-16 strings.
 *
 * Everything here works code point by code point over the Unicode tables of
 * unidata.cpp (through rtUniCpMapToUpper, rtUniCpMapToLower and rtUniCpFlags).
 * UTF-8 is decoded and encoded through <nelk/utf8.h>, UTF-16 through
 * <nelk/utf16.h>; ASCII takes an inline path without a table walk.  No
 * function returns a status: an invalid UTF-8 sequence makes the comparisons
 * fall back to comparing the rest byte by byte, and the conversions and
 * predicates step over it.
 */
#include <nelk/uni.h>

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include "internal/unicase.h"

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
# include <immintrin.h>
#endif


/*
 * Code-point helpers.
 */

static inline RTUNICP rtUniCpToUpper(RTUNICP uc)
{
    if (uc < 0x80)
        return uc >= 'a' && uc <= 'z' ? uc - 0x20 : uc;
    return rtUniCpMapToUpper(uc);
}

static inline RTUNICP rtUniCpToLower(RTUNICP uc)
{
    if (uc < 0x80)
        return uc >= 'A' && uc <= 'Z' ? uc + 0x20 : uc;
    return rtUniCpMapToLower(uc);
}

/**
 * Folded equality of two code points.
 *
 * @returns 0 when they are equal, have the same upper-case mapping or the
 *          same lower-case mapping; otherwise lower(uc1) - lower(uc2) as a
 *          signed 32-bit value.
 */
static inline int32_t rtUniCpFoldedCompare(RTUNICP uc1, RTUNICP uc2)
{
    if (uc1 == uc2)
        return 0;
    if (rtUniCpToUpper(uc1) == rtUniCpToUpper(uc2))
        return 0;
    return static_cast<int32_t>(rtUniCpToLower(uc1) - rtUniCpToLower(uc2));
}

static inline bool rtUtf16IsSurrogate(RTUTF16 wc)
{
    return wc >= 0xd800 && wc <= 0xdfff;
}

static inline bool rtUtf16IsHighSurrogate(RTUTF16 wc)
{
    return wc >= 0xd800 && wc <= 0xdbff;
}

static inline bool rtUtf16IsLowSurrogate(RTUTF16 wc)
{
    return wc >= 0xdc00 && wc <= 0xdfff;
}

/** The code point of a surrogate pair (the units are not checked). */
static inline RTUNICP rtUtf16CombinePair(RTUTF16 wcHigh, RTUTF16 wcLow)
{
    return 0x10000 + ((static_cast<RTUNICP>(wcHigh & 0x3ff) << 10) | (wcLow & 0x3ff));
}



/*
 * ASCII fast path of the comparisons.
 */

/** Bytes from pv to the end of its page. */
static inline size_t rtStrAsciiBytesToPageEnd(const char *pv)
{
    return PAGE_SIZE_RT - ((uintptr_t)pv & PAGE_OFFSET_MASK_RT);
}

/** ASCII lower-case of one byte (other bytes unchanged). */
static inline unsigned char rtStrAsciiLower(unsigned char ch)
{
    return ch >= 'A' && ch <= 'Z' ? (unsigned char)(ch + 0x20) : ch;
}

/** rtStrAsciiLower of every byte value, for the paths where a load beats the compare. */
static constexpr struct RTSTRASCIILOWERTABLE
{
    unsigned char ab[256];
    constexpr RTSTRASCIILOWERTABLE() : ab()
    {
        for (unsigned i = 0; i < 256; i++)
            ab[i] = (unsigned char)(i >= 'A' && i <= 'Z' ? i + 0x20 : i);
    }
    constexpr unsigned char operator[](unsigned i) const { return ab[i]; }
} g_abStrAsciiLower;

#if defined(__SSE2__)
/** Lower-cases the ASCII capitals of 16 bytes (bytes >= 0x80 are left alone). */
static inline __m128i rtStrAsciiFoldLower16(__m128i v)
{
    /* 'A'..'Z' map to -128..-103 as signed bytes after the shift, nothing else does. */
    __m128i const vShifted = _mm_add_epi8(v, _mm_set1_epi8((char)(0x80 - 'A')));
    __m128i const fUpper   = _mm_cmpgt_epi8(_mm_set1_epi8((char)(-128 + 26)), vShifted);
    return _mm_or_si128(v, _mm_and_si128(fUpper, _mm_set1_epi8(0x20)));
}

/**
 * Compares 16 bytes of each string; returns a mask with a bit set for every
 * byte that is non-ASCII in either string, the first string's terminator, or
 * different after folding (0 when all 16 are ASCII and equal).
 *
 * Only the first string's bytes are tested for being ASCII and not the
 * terminator: where the second string holds a non-ASCII byte and the first
 * an ASCII one, the folded bytes differ already (folding keeps the top bit).
 * Signed bytes above zero are exactly the ASCII bytes other than the
 * terminator.
 */
__attribute__((no_sanitize("address", "thread")))
static inline unsigned rtStrICmpAsciiBlock16(const char *pch1, const char *pch2)
{
    __m128i const v1     = _mm_loadu_si128((const __m128i *)pch1);
    __m128i const v2     = _mm_loadu_si128((const __m128i *)pch2);
    __m128i const fEqual = _mm_cmpeq_epi8(rtStrAsciiFoldLower16(v1), rtStrAsciiFoldLower16(v2));
    __m128i const fGood  = _mm_cmpgt_epi8(v1, _mm_setzero_si128());
    return (unsigned)_mm_movemask_epi8(_mm_and_si128(fGood, fEqual)) ^ 0xffffu;
}
#endif

/** Steps over ASCII bytes one at a time; the tail of the run functions. */
static inline size_t rtStrICmpAsciiBytes(const char *psz1, const char *psz2, size_t off, size_t offEnd, bool *pfStopped)
{
    for (; off < offEnd; off++)
    {
        unsigned char const ch1 = (unsigned char)psz1[off];
        unsigned char const ch2 = (unsigned char)psz2[off];
        if (((ch1 | ch2) & 0x80) || ch1 == 0 || rtStrAsciiLower(ch1) != rtStrAsciiLower(ch2))
        {
            *pfStopped = true;
            return off;
        }
    }
    *pfStopped = false;
    return off;
}

/*
 * Length of the leading run in which both strings hold only ASCII without a
 * terminator and are equal after ASCII case folding; at most cbMax bytes.
 *
 * Such a run compares equal under the code-point rules too, so the callers
 * skip it and decode from its end, which is the first byte that is non-ASCII,
 * a terminator or a difference in either string.  Blocks of 16 bytes (32 with
 * AVX2) are compared at a time; a block is only loaded where it does not
 * cross a page boundary in either string, so the load cannot fault even where
 * it reads bytes behind a terminator in the same page (the address and
 * thread sanitizers would flag those bytes, hence the exemption of every
 * function that loads blocks).  Bytes close to a page end go one at a time.
 */
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread"), always_inline))
static inline size_t rtStrICmpAsciiRunSse2(const char *psz1, const char *psz2, size_t cbMax, bool *pfStopped)
{
    size_t off = 0;
    while (off < cbMax)
    {
        size_t const cbBlocks = RT_MIN(cbMax - off, RT_MIN(rtStrAsciiBytesToPageEnd(psz1 + off),
                                                           rtStrAsciiBytesToPageEnd(psz2 + off)));
        size_t const offEnd = off + (cbBlocks & ~(size_t)15);
        for (; off < offEnd; off += 16)
        {
            unsigned const fStop = rtStrICmpAsciiBlock16(psz1 + off, psz2 + off);
            if (fStop)
            {
                *pfStopped = true;
                return off + (unsigned)__builtin_ctz(fStop);
            }
        }
        if (cbBlocks < 16)
        {
            off = rtStrICmpAsciiBytes(psz1, psz2, off, off + RT_MIN(cbMax - off, (size_t)16), pfStopped);
            if (*pfStopped)
                return off;
        }
    }
    *pfStopped = false;
    return off;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
# define RTSTR_ICMP_HAVE_AVX2 1
/** rtStrICmpAsciiBlock16 for 32 bytes, on processors with AVX2. */
__attribute__((target("avx2"), no_sanitize("address", "thread")))
static inline unsigned rtStrICmpAsciiBlock32Avx2(const char *pch1, const char *pch2)
{
    __m256i const v1       = _mm256_loadu_si256((const __m256i *)pch1);
    __m256i const v2       = _mm256_loadu_si256((const __m256i *)pch2);
    __m256i const vShift   = _mm256_set1_epi8((char)(0x80 - 'A'));
    __m256i const vLimit   = _mm256_set1_epi8((char)(-128 + 26));
    __m256i const vCase    = _mm256_set1_epi8(0x20);
    __m256i const vLower1  = _mm256_or_si256(v1, _mm256_and_si256(_mm256_cmpgt_epi8(vLimit, _mm256_add_epi8(v1, vShift)), vCase));
    __m256i const vLower2  = _mm256_or_si256(v2, _mm256_and_si256(_mm256_cmpgt_epi8(vLimit, _mm256_add_epi8(v2, vShift)), vCase));
    __m256i const fEqual   = _mm256_cmpeq_epi8(vLower1, vLower2);
    __m256i const fGood    = _mm256_cmpgt_epi8(v1, _mm256_setzero_si256());
    return ~(unsigned)_mm256_movemask_epi8(_mm256_and_si256(fGood, fEqual));
}

/** rtStrICmpAsciiRunSse2 with 32-byte blocks, on processors with AVX2. */
__attribute__((target("avx2"), no_sanitize("address", "thread")))
static size_t rtStrICmpAsciiRunAvx2(const char *psz1, const char *psz2, size_t cbMax)
{
    size_t off = 0;
    while (off < cbMax)
    {
        size_t const cbBlocks = RT_MIN(cbMax - off, RT_MIN(rtStrAsciiBytesToPageEnd(psz1 + off),
                                                           rtStrAsciiBytesToPageEnd(psz2 + off)));
        size_t const offEnd = off + (cbBlocks & ~(size_t)31);
        for (; off < offEnd; off += 32)
        {
            unsigned const fStop = rtStrICmpAsciiBlock32Avx2(psz1 + off, psz2 + off);
            if (fStop)
                return off + (unsigned)__builtin_ctz(fStop);
        }
        if (cbBlocks < 32)
        {
            bool fStopped;
            off = rtStrICmpAsciiBytes(psz1, psz2, off, off + RT_MIN(cbMax - off, (size_t)32), &fStopped);
            if (fStopped)
                return off;
        }
    }
    return off;
}

# if defined(__x86_64__)
#  define RTSTR_ICMP_HAVE_AVX512 1
/**
 * Stop mask of 64 bytes (as rtStrICmpAsciiBlock16) on processors with
 * AVX-512BW.  A byte pair goes on when it is the same ASCII byte other than
 * the terminator, or when the first byte is an ASCII letter and the second
 * differs from it in the case bit alone.
 */
__attribute__((target("avx512f,avx512bw,bmi,bmi2"), no_sanitize("address", "thread")))
static inline uint64_t rtStrICmpAsciiStop64Avx512(__m512i v1, __m512i v2)
{
    __m512i const   vCase   = _mm512_set1_epi32(0x20202020);
    __mmask64 const fGood   = _mm512_cmpgt_epi8_mask(v1, _mm512_setzero_si512());
    __mmask64 const fSame   = _mm512_mask_cmpeq_epi8_mask(fGood, v1, v2);
    __mmask64 const fLetter = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(v1, vCase), _mm512_set1_epi32(0x61616161)),
                                                     _mm512_set1_epi32(0x1a1a1a1a));
    __mmask64 const fCase   = _mm512_mask_cmpeq_epi8_mask(fLetter, _mm512_xor_si512(v1, v2), vCase);
    return ~(uint64_t)(fSame | fCase);
}

/**
 * rtStrICmpAsciiRunSse2 with 64-byte blocks on processors with AVX-512BW.
 * Whole blocks run up to the nearer page end of the two strings; the bytes
 * left before it form one block loaded under a mask (masked-out bytes are
 * neither read nor able to fault), so no block needs a byte-wise tail.
 */
__attribute__((target("avx512f,avx512bw,bmi,bmi2"), no_sanitize("address", "thread")))
static inline size_t rtStrICmpAsciiRunAvx512(const char *psz1, const char *psz2, size_t cbMax)
{
    size_t   off = 0;
    uint64_t fStop;
    while (off < cbMax)
    {
        size_t const cbAvail = RT_MIN(cbMax - off, RT_MIN(rtStrAsciiBytesToPageEnd(psz1 + off),
                                                          rtStrAsciiBytesToPageEnd(psz2 + off)));
        if (cbAvail >= 64)
        {
            size_t const offEnd = off + (cbAvail & ~(size_t)63);
            do
            {
                fStop = rtStrICmpAsciiStop64Avx512(_mm512_loadu_si512(psz1 + off), _mm512_loadu_si512(psz2 + off));
                if (fStop)
                    return off + (size_t)__builtin_ctzll(fStop);
                off += 64;
            } while (off < offEnd);
        }
        else
        {
            __mmask64 const fValid = (__mmask64)_bzhi_u64(~(uint64_t)0, (unsigned)cbAvail);
            fStop = rtStrICmpAsciiStop64Avx512(_mm512_maskz_loadu_epi8(fValid, psz1 + off),
                                               _mm512_maskz_loadu_epi8(fValid, psz2 + off)) & fValid;
            if (fStop)
                return off + (size_t)__builtin_ctzll(fStop);
            off += cbAvail;
        }
    }
    return off;
}
# endif

/** Widest blocks of the processor: 0 SSE2, 1 AVX2, 2 AVX-512BW and VL (asked once). */
static int g_iStrICmpSimdDetected = -1;
/** Upper limit of the block width in use (tests lower it to run the narrower paths). */
static int g_iStrICmpSimdMax = RTSTRICMP_SIMD_AVX512;

static int rtStrICmpSimdLevel(void)
{
    int iLevel = __atomic_load_n(&g_iStrICmpSimdDetected, __ATOMIC_RELAXED);
    if (RT_UNLIKELY(iLevel < 0))
    {
        __builtin_cpu_init();
        iLevel = 0;
        if (__builtin_cpu_supports("avx2"))
        {
            iLevel = 1;
# ifdef RTSTR_ICMP_HAVE_AVX512
            if (   __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi")
                && __builtin_cpu_supports("bmi2"))
                iLevel = 2;
# endif
        }
        int const iMax = __atomic_load_n(&g_iStrICmpSimdMax, __ATOMIC_RELAXED);
        iLevel = RT_MIN(iLevel, iMax);
        __atomic_store_n(&g_iStrICmpSimdDetected, iLevel, __ATOMIC_RELAXED);
    }
    return iLevel;
}

#endif

static size_t rtStrICmpAsciiRunRest(const char *psz1, const char *psz2, size_t cbMax);

/**
 * The ASCII run of both strings: the first 32 bytes inline (most strings end
 * there), the next 64 with 16-byte blocks, the rest with the widest blocks
 * the processor has.
 */
__attribute__((no_sanitize("address", "thread"), always_inline))
static inline size_t rtStrICmpAsciiRun(const char *psz1, const char *psz2, size_t cbMax)
{
#if defined(__SSE2__)
    /* The first 32 bytes straight away when neither string is near a page end;
       under a shorter limit the stop bits of the bytes beyond it are dropped. */
    if (   rtStrAsciiBytesToPageEnd(psz1) >= 32
        && rtStrAsciiBytesToPageEnd(psz2) >= 32)
    {
        unsigned fStop0 = rtStrICmpAsciiBlock16(psz1, psz2);
        if (cbMax < 16)
            fStop0 |= 1u << cbMax;
        if (fStop0)
            return (unsigned)__builtin_ctz(fStop0);
        unsigned fStop1 = rtStrICmpAsciiBlock16(psz1 + 16, psz2 + 16);
        if (cbMax < 32)
            fStop1 |= 1u << (cbMax - 16);
        if (fStop1)
            return 16 + (unsigned)__builtin_ctz(fStop1);
        if (cbMax == 32)
            return 32;
        return 32 + rtStrICmpAsciiRunRest(psz1 + 32, psz2 + 32, cbMax - 32);
    }
    return rtStrICmpAsciiRunRest(psz1, psz2, cbMax);
#else
    return rtStrICmpAsciiRunRest(psz1, psz2, cbMax);
#endif
}

/** rtStrICmpAsciiRun beyond its first blocks. */
__attribute__((noinline, no_sanitize("address", "thread")))
static size_t rtStrICmpAsciiRunRest(const char *psz1, const char *psz2, size_t cbMax)
{
    bool fStopped;
#if defined(__SSE2__)
    size_t const off = rtStrICmpAsciiRunSse2(psz1, psz2, RT_MIN(cbMax, (size_t)64), &fStopped);
    if (fStopped || off == cbMax)
        return off;
# ifdef RTSTR_ICMP_HAVE_AVX2
    int const iLevel = rtStrICmpSimdLevel();
#  ifdef RTSTR_ICMP_HAVE_AVX512
    if (iLevel >= 2)
        return off + rtStrICmpAsciiRunAvx512(psz1 + off, psz2 + off, cbMax - off);
#  endif
    if (iLevel >= 1)
        return off + rtStrICmpAsciiRunAvx2(psz1 + off, psz2 + off, cbMax - off);
# endif
    return off + rtStrICmpAsciiRunSse2(psz1 + off, psz2 + off, cbMax - off, &fStopped);
#else
    return rtStrICmpAsciiBytes(psz1, psz2, 0, cbMax, &fStopped);
#endif
}

/*
 * UTF-8 comparison and search.
 */

/** RTStrICmp from the first byte the ASCII run stopped at, code point by code point. */
__attribute__((noinline, no_sanitize("address", "thread")))
static int rtStrICmpCodePoints(const char *psz1, const char *psz2)
{
    for (unsigned cSteps = 1;; cSteps++)
    {
        if ((cSteps & 7) == 0)
        {
            size_t const cbSkip = rtStrICmpAsciiRun(psz1, psz2, SIZE_MAX);
            psz1 += cbSkip;
            psz2 += cbSkip;
        }

        const char *pszCp1 = psz1;
        RTUNICP     uc1;
        if (RT_FAILURE(RTStrGetCpEx(&psz1, &uc1)))
            return RTStrCmp(pszCp1, psz2);

        const char *pszCp2 = psz2;
        RTUNICP     uc2;
        if (RT_FAILURE(RTStrGetCpEx(&psz2, &uc2)))
            return RTStrCmp(pszCp1, pszCp2);

        int32_t const iDiff = rtUniCpFoldedCompare(uc1, uc2);
        if (iDiff != 0)
            return iDiff;
        if (uc1 == 0)
            return 0;
    }
}

/**
 * Answers a comparison with a null or the same pointer (true, *piDiff set);
 * false for two distinct strings.
 */
static inline bool rtStrICmpPointersDecide(const char *psz1, const char *psz2, int *piDiff)
{
    if (psz1 == psz2)
        *piDiff = 0;
    else if (!psz1)
        *piDiff = -1;
    else if (!psz2)
        *piDiff = 1;
    else
        return false;
    return true;
}

/**
 * The answer where a first block stopped at cbSkip: where both stop bytes
 * are ASCII they differ after folding or the first is the terminator, so
 * their folded difference is the answer; else the code-point path decides.
 */
static inline int rtStrICmpAnswerAtStop(const char *psz1, const char *psz2, size_t cbSkip)
{
    unsigned char const ch1 = (unsigned char)psz1[cbSkip];
    unsigned char const ch2 = (unsigned char)psz2[cbSkip];
    if (RT_LIKELY(!((ch1 | ch2) & 0x80)))
        return (int)g_abStrAsciiLower[ch1] - (int)g_abStrAsciiLower[ch2];
    return rtStrICmpCodePoints(psz1 + cbSkip, psz2 + cbSkip);
}

/** Finishes RTStrICmp where the ASCII run stopped: ASCII here, the rest by code point. */
static inline int rtStrICmpSettle(const char *psz1, const char *psz2)
{
    unsigned char const ch1 = (unsigned char)*psz1;
    unsigned char const ch2 = (unsigned char)*psz2;
    if (!((ch1 | ch2) & 0x80))
    {
        int const iDiff = (int)g_abStrAsciiLower[ch1] - (int)g_abStrAsciiLower[ch2];
        if (iDiff != 0 || ch1 == 0)
            return iDiff;
    }
    return rtStrICmpCodePoints(psz1, psz2);
}

#ifdef RTSTR_ICMP_HAVE_AVX2
/** rtStrICmpAvx2 for strings near a page end or longer than the first block. */
__attribute__((noinline, target("avx2"), no_sanitize("address", "thread")))
static int rtStrICmpAvx2Long(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    int iDiff;
    if (rtStrICmpPointersDecide(psz1, psz2, &iDiff))
        return iDiff;
    size_t const cbSkip = rtStrICmpAsciiRunAvx2(psz1, psz2, SIZE_MAX);
    return rtStrICmpSettle(psz1 + cbSkip, psz2 + cbSkip);
}

/**
 * RTStrICmp on processors with AVX2: the first 32 bytes straight away when
 * neither string is near a page end, answered from the stop byte.
 */
__attribute__((target("avx2"), no_sanitize("address", "thread")))
static int rtStrICmpAvx2(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    if (RT_LIKELY(   psz1 && psz2
                  && ((uintptr_t)psz1 & PAGE_OFFSET_MASK_RT) <= PAGE_SIZE_RT - 32
                  && ((uintptr_t)psz2 & PAGE_OFFSET_MASK_RT) <= PAGE_SIZE_RT - 32))
    {
        unsigned const fStop = rtStrICmpAsciiBlock32Avx2(psz1, psz2);
        if (RT_LIKELY(fStop))
            return rtStrICmpAnswerAtStop(psz1, psz2, (unsigned)__builtin_ctz(fStop));
    }
    return rtStrICmpAvx2Long(psz1, psz2);
}
#endif

/** RTStrICmp with the ASCII run of the widest blocks every processor has. */
__attribute__((no_sanitize("address", "thread")))
static int rtStrICmpGeneric(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    int iDiff;
    if (rtStrICmpPointersDecide(psz1, psz2, &iDiff))
        return iDiff;
    size_t const cbSkip = rtStrICmpAsciiRun(psz1, psz2, SIZE_MAX);
    return rtStrICmpSettle(psz1 + cbSkip, psz2 + cbSkip);
}

#ifdef RTSTR_ICMP_HAVE_AVX512
/** rtStrICmpAvx512 for strings near a page end or longer than the first (32-byte) block. */
__attribute__((noinline, target("avx512f,avx512bw,bmi,bmi2"), no_sanitize("address", "thread")))
static int rtStrICmpAvx512Long(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    int iDiff;
    if (rtStrICmpPointersDecide(psz1, psz2, &iDiff))
        return iDiff;
    size_t const cbSkip = rtStrICmpAsciiRunAvx512(psz1, psz2, SIZE_MAX);
    return rtStrICmpSettle(psz1 + cbSkip, psz2 + cbSkip);
}

/** rtStrICmpAsciiStop64Avx512 for 32 bytes. */
__attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2"), no_sanitize("address", "thread")))
static inline uint32_t rtStrICmpAsciiStop32Avx512(__m256i v1, __m256i v2)
{
    __m256i const   vCase   = _mm256_set1_epi8(0x20);
    __mmask32 const fGood   = _mm256_cmpgt_epi8_mask(v1, _mm256_setzero_si256());
    __mmask32 const fSame   = _mm256_mask_cmpeq_epi8_mask(fGood, v1, v2);
    __mmask32 const fLetter = _mm256_cmplt_epu8_mask(_mm256_sub_epi8(_mm256_or_si256(v1, vCase), _mm256_set1_epi8(0x61)),
                                                     _mm256_set1_epi8(26));
    __mmask32 const fCase   = _mm256_mask_cmpeq_epi8_mask(fLetter, _mm256_xor_si256(v1, v2), vCase);
    return ~(uint32_t)(fSame | fCase);
}

/**
 * RTStrICmp on processors with AVX-512BW.  The first 32 bytes are compared
 * straight away when neither string is near a page end: most strings end in
 * them, and the answer then comes from the stop byte alone.
 */
__attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2"), no_sanitize("address", "thread")))
static int rtStrICmpAvx512(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    if (RT_LIKELY(   psz1 && psz2
                  && ((uintptr_t)psz1 & PAGE_OFFSET_MASK_RT) <= PAGE_SIZE_RT - 32
                  && ((uintptr_t)psz2 & PAGE_OFFSET_MASK_RT) <= PAGE_SIZE_RT - 32))
    {
        uint32_t const fStop = rtStrICmpAsciiStop32Avx512(_mm256_loadu_si256((const __m256i *)psz1),
                                                          _mm256_loadu_si256((const __m256i *)psz2));
        if (RT_LIKELY(fStop))
            return rtStrICmpAnswerAtStop(psz1, psz2, (size_t)__builtin_ctz(fStop));
    }
    return rtStrICmpAvx512Long(psz1, psz2);
}
#endif

/** An RTStrICmp variant. */
typedef int FNRTSTRICMP(const char *psz1, const char *psz2) RT_NOEXCEPT;

static FNRTSTRICMP rtStrICmpResolve;
/** The RTStrICmp variant for this processor, chosen on the first call. */
static FNRTSTRICMP *g_pfnStrICmp = rtStrICmpResolve;

/** Picks the RTStrICmp variant on the first call and answers that call. */
static int rtStrICmpResolve(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    FNRTSTRICMP *pfn = rtStrICmpGeneric;
#ifdef RTSTR_ICMP_HAVE_AVX2
    int const iLevel = rtStrICmpSimdLevel();
# ifdef RTSTR_ICMP_HAVE_AVX512
    if (iLevel >= 2)
        pfn = rtStrICmpAvx512;
    else
# endif
    if (iLevel >= 1)
        pfn = rtStrICmpAvx2;
#endif
    __atomic_store_n(&g_pfnStrICmp, pfn, __ATOMIC_RELAXED);
    return pfn(psz1, psz2);
}

DECLHIDDEN(void) rtStrICmpLimitSimd(int iMaxLevel) RT_NOEXCEPT
{
#ifdef RTSTR_ICMP_HAVE_AVX2
    __atomic_store_n(&g_iStrICmpSimdMax, iMaxLevel, __ATOMIC_RELAXED);
    __atomic_store_n(&g_iStrICmpSimdDetected, -1, __ATOMIC_RELAXED);
#else
    (void)iMaxLevel;
#endif
    FNRTSTRICMP * const pfnResolve = rtStrICmpResolve;
    __atomic_store_n(&g_pfnStrICmp, pfnResolve, __ATOMIC_RELAXED);
}

RTDECL(int) RTStrICmp(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    return __atomic_load_n(&g_pfnStrICmp, __ATOMIC_RELAXED)(psz1, psz2);
}


__attribute__((no_sanitize("address", "thread")))
RTDECL(int) RTStrNICmp(const char *psz1, const char *psz2, size_t cchMax) RT_NOEXCEPT
{
    if (cchMax == 0 || psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;

    /* The limit counts the first string's bytes; the second string's code
       point is decoded within the same remaining count but may use fewer or
       more bytes (case pairs of different encoded lengths). */
    size_t cchLeft = cchMax;
    for (unsigned cSteps = 0;; cSteps++)
    {
        if ((cSteps & 7) == 0)
        {
            size_t const cbSkip = rtStrICmpAsciiRun(psz1, psz2, cchLeft);
            if (cbSkip == cchLeft)
                return 0;
            psz1    += cbSkip;
            psz2    += cbSkip;
            cchLeft -= cbSkip;

            /* The run stops at a terminator or a difference; settle ASCII ones here. */
            unsigned char const ch1 = (unsigned char)*psz1;
            unsigned char const ch2 = (unsigned char)*psz2;
            if (!((ch1 | ch2) & 0x80))
            {
                int const iDiff = (int)rtStrAsciiLower(ch1) - (int)rtStrAsciiLower(ch2);
                if (iDiff != 0 || ch1 == 0)
                    return iDiff;
            }
        }

        const char *pszCp1   = psz1;
        size_t      cchLeft1 = cchLeft;
        RTUNICP     uc1;
        if (RT_FAILURE(RTStrGetCpNEx(&psz1, &cchLeft1, &uc1)))
            return RTStrNCmp(pszCp1, psz2, cchLeft);

        const char *pszCp2   = psz2;
        size_t      cchLeft2 = cchLeft;
        RTUNICP     uc2;
        if (RT_FAILURE(RTStrGetCpNEx(&psz2, &cchLeft2, &uc2)))
            return RTStrNCmp(pszCp1, pszCp2, cchLeft);

        int32_t const iDiff = rtUniCpFoldedCompare(uc1, uc2);
        if (iDiff != 0)
            return iDiff;
        if (uc1 == 0 || cchLeft1 == 0)
            return 0;
        cchLeft = cchLeft1;
    }
}


RTDECL(char *) RTStrIStr(const char *pszHaystack, const char *pszNeedle) RT_NOEXCEPT
{
    if (!pszHaystack || !pszNeedle)
        return nullptr;
    if (*pszNeedle == '\0')
        return const_cast<char *>(pszHaystack);

    /* The needle's first code point picks the candidates; the rest of the
       needle is compared behind each candidate.  An invalid first byte
       decodes to 0xFFFFFFFE and matches invalid haystack bytes. */
    const char *pszNeedleRest = pszNeedle;
    RTUNICP     ucNeedle;
    RTStrGetCpEx(&pszNeedleRest, &ucNeedle);
    size_t const  cchNeedleRest = std::strlen(pszNeedleRest);
    RTUNICP const ucLower = rtUniCpToLower(ucNeedle);
    RTUNICP const ucUpper = rtUniCpToUpper(ucNeedle);
    bool const    fNoCase = ucLower == ucNeedle && ucUpper == ucNeedle;

    for (;;)
    {
        const char *pszCandidate = pszHaystack;
        RTUNICP     uc;
        RTStrGetCpEx(&pszHaystack, &uc);
        if (uc == 0)
            return nullptr;
        bool const fCandidate = fNoCase ? uc == ucNeedle : uc == ucUpper || uc == ucLower;
        if (fCandidate && RTStrNICmp(pszHaystack, pszNeedleRest, cchNeedleRest) == 0)
            return const_cast<char *>(pszCandidate);
    }
}


/*
 * UTF-8 case conversion and predicates.
 */

/**
 * Maps every code point of @a psz in place.  A mapping is kept only when it
 * encodes to as many bytes as the original, so the string keeps its length;
 * invalid bytes stay as they are.
 */
template<bool a_fUpper>
static char *rtStrConvertCase(char *psz)
{
    if (!psz)
        return psz;

    char *pszCur = psz;
    for (;;)
    {
        unsigned char const uch = static_cast<unsigned char>(*pszCur);
        if (uch < 0x80)
        {
            if (uch == 0)
                break;
            *pszCur++ = static_cast<char>(a_fUpper ? rtUniCpToUpper(uch) : rtUniCpToLower(uch));
            continue;
        }

        const char *pszNext = pszCur;
        RTUNICP     uc;
        if (RT_SUCCESS(RTStrGetCpExInternal(&pszNext, &uc)))
        {
            RTUNICP const ucMapped = a_fUpper ? rtUniCpMapToUpper(uc) : rtUniCpMapToLower(uc);
            if (ucMapped != uc && RTStrCpSize(ucMapped) == RTStrCpSize(uc))
                RTStrPutCp(pszCur, ucMapped);
        }
        /* On failure the decoder has moved one byte on: the byte stays. */
        pszCur = psz + (pszNext - psz);
    }
    return psz;
}

RTDECL(char *) RTStrToLower(char *psz) RT_NOEXCEPT
{
    return rtStrConvertCase<false>(psz);
}

RTDECL(char *) RTStrToUpper(char *psz) RT_NOEXCEPT
{
    return rtStrConvertCase<true>(psz);
}

/** Tells whether some code point of @a psz has one of the flags in @a fMask;
 *  invalid bytes are skipped and a null string has none. */
static bool rtStrHasCpWithFlags(const char *psz, uint8_t fMask)
{
    if (!psz)
        return false;
    for (;;)
    {
        RTUNICP uc;
        int const rc = RTStrGetCpEx(&psz, &uc);
        if (RT_FAILURE(rc))
            continue;
        if (uc == 0)
            return false;
        uint8_t fFlags;
        if (uc < 0x80)
            fFlags = uc >= 'A' && uc <= 'Z' ? RTUNI_UPPER : uc >= 'a' && uc <= 'z' ? RTUNI_LOWER : 0;
        else
            fFlags = rtUniCpFlags(uc);
        if (fFlags & fMask)
            return true;
    }
}

RTDECL(bool) RTStrIsCaseFoldable(const char *psz) RT_NOEXCEPT
{
    return rtStrHasCpWithFlags(psz, RTUNI_UPPER | RTUNI_LOWER);
}

RTDECL(bool) RTStrIsUpperCased(const char *psz) RT_NOEXCEPT
{
    return !rtStrHasCpWithFlags(psz, RTUNI_LOWER);
}

RTDECL(bool) RTStrIsLowerCased(const char *psz) RT_NOEXCEPT
{
    return !rtStrHasCpWithFlags(psz, RTUNI_UPPER);
}


/*
 * UTF-16.
 */

RTDECL(int) RTUtf16ICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) RT_NOEXCEPT
{
    if (pwsz1 == pwsz2)
        return 0;
    if (!pwsz1)
        return -1;
    if (!pwsz2)
        return 1;

    /* Both strings move in step, so an index valid in one is valid in the
       other up to the first difference. */
    PCRTUTF16 const pwszStart1 = pwsz1;
    for (;;)
    {
        RTUTF16 const wc1 = *pwsz1;
        RTUTF16 const wc2 = *pwsz2;
        if (wc1 == wc2)
        {
            if (wc1 == 0)
                return 0;
            pwsz1++;
            pwsz2++;
            continue;
        }

        RTUNICP uc1;
        RTUNICP uc2;
        bool    fSkipsTerminator = false;
        if (!rtUtf16IsSurrogate(wc1) || !rtUtf16IsSurrogate(wc2))
        {
            uc1 = wc1;
            uc2 = wc2;
            pwsz1++;
            pwsz2++;
        }
        else if (rtUtf16IsHighSurrogate(wc1))
        {
            /* Each side with its own next unit. */
            if (!rtUtf16IsLowSurrogate(pwsz1[1]))
                return static_cast<int>(wc1) - static_cast<int>(wc2);
            uc1 = rtUtf16CombinePair(wc1, pwsz1[1]);
            uc2 = rtUtf16CombinePair(wc2, pwsz2[1]);
            fSkipsTerminator = pwsz2[1] == 0;
            pwsz1 += 2;
            pwsz2 += 2;
        }
        else
        {
            /* A low surrogate: each side with its previous unit. */
            if (pwsz1 == pwszStart1 || !rtUtf16IsHighSurrogate(pwsz1[-1]))
                return static_cast<int>(wc1) - static_cast<int>(wc2);
            uc1 = rtUtf16CombinePair(pwsz1[-1], wc1);
            uc2 = rtUtf16CombinePair(pwsz2[-1], wc2);
            pwsz1++;
            pwsz2++;
        }

        int32_t const iDiff = rtUniCpFoldedCompare(uc1, uc2);
        if (iDiff != 0)
            return iDiff;
        /* A broken pair in the second string whose second unit is the
           terminator must not be walked past. */
        if (fSkipsTerminator)
            return static_cast<int>(wc1) - static_cast<int>(wc2);
    }
}


RTDECL(int) RTUtf16ICmpUtf8(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT
{
    /* A null string equals the empty string. */
    static const RTUTF16 s_wszEmpty[1] = { 0 };
    if (!pwsz1)
        pwsz1 = s_wszEmpty;
    if (!psz2)
        psz2 = "";

    for (;;)
    {
        RTUNICP uc1;
        if (RT_FAILURE(RTUtf16GetCpEx(&pwsz1, &uc1)))
            return 1;
        RTUNICP uc2;
        if (RT_FAILURE(RTStrGetCpEx(&psz2, &uc2)))
            return -1;
        if (uc1 == uc2)
        {
            if (uc1 == 0)
                return 0;
            continue;
        }
        if (   rtUniCpToUpper(uc1) == rtUniCpToUpper(uc2)
            || rtUniCpToLower(uc1) == rtUniCpToLower(uc2))
            continue;
        return uc1 < uc2 ? -1 : 1;
    }
}


/**
 * Maps every code point of @a pwsz in place without changing its length: a
 * unit keeps its mapping only within the basic plane, a surrogate pair only
 * outside it; broken surrogates stay as they are.
 */
template<bool a_fUpper>
static PRTUTF16 rtUtf16ConvertCase(PRTUTF16 pwsz)
{
    if (!pwsz)
        return pwsz;

    PRTUTF16 pwc = pwsz;
    for (;;)
    {
        RTUTF16 const wc = *pwc;
        if (wc == 0)
            break;
        if (wc < 0x80)
        {
            *pwc++ = static_cast<RTUTF16>(a_fUpper ? rtUniCpToUpper(wc) : rtUniCpToLower(wc));
            continue;
        }
        if (!rtUtf16IsHighSurrogate(wc))
        {
            RTUNICP const ucMapped = a_fUpper ? rtUniCpMapToUpper(wc) : rtUniCpMapToLower(wc);
            if (ucMapped < 0x10000)
                *pwc = static_cast<RTUTF16>(ucMapped);
            pwc++;
            continue;
        }
        if (!rtUtf16IsLowSurrogate(pwc[1]))
        {
            pwc++;
            continue;
        }
        RTUNICP const uc       = rtUtf16CombinePair(wc, pwc[1]);
        RTUNICP const ucMapped = a_fUpper ? rtUniCpMapToUpper(uc) : rtUniCpMapToLower(uc);
        if (ucMapped != uc && ucMapped >= 0x10000)
            RTUtf16PutCp(pwc, ucMapped);
        pwc += 2;
    }
    return pwsz;
}

RTDECL(PRTUTF16) RTUtf16ToLower(PRTUTF16 pwsz) RT_NOEXCEPT
{
    return rtUtf16ConvertCase<false>(pwsz);
}

RTDECL(PRTUTF16) RTUtf16ToUpper(PRTUTF16 pwsz) RT_NOEXCEPT
{
    return rtUtf16ConvertCase<true>(pwsz);
}
