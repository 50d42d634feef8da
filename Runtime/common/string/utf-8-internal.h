/*
 * The UTF-8 decoder and the caller-buffer rule shared by the string
 * conversion sources (utf-8.cpp, utf-16.cpp, latin-1.cpp).
 *
 * rtUtf8DecodeSeq is the library's one UTF-8 decoder: every exported decoder,
 * scan and converter goes through it.  rtUtf8Walk hands runs of ASCII
 * bytes to its caller whole, so that scans count them at once and writers
 * store them in one tight loop.  rtStrConvertIntoBuffer implements the
 * output half of every Ex conversion once: after the scan has measured the
 * output, it picks the caller's buffer or allocates one, runs the writer and
 * stores the result.
 */
#ifndef RT_UTF_8_INTERNAL_H
#define RT_UTF_8_INTERNAL_H

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/types.h>

/** Length value meaning "up to the terminator". */
#define RTSTR_UNLIMITED     (~(size_t)0)

/**
 * Decodes the sequence at @a pb under the validity rules of the library.
 *
 * Checks, in order: the lead byte, that the sequence fits in @a cbLeft, that
 * each following byte is a continuation byte (stopping at the first that is
 * not, so a terminator is never read past), and last the value.
 *
 * @returns VINF_SUCCESS, VERR_INVALID_UTF8_ENCODING, VERR_CODE_POINT_SURROGATE
 *          or VERR_CODE_POINT_ENDIAN_INDICATOR.
 * @param   pb      The sequence; at least one readable byte.
 * @param   cbLeft  Bytes that may be read at @a pb (>= 1).
 * @param   pCp     Where to store the code point (0xFFFFFFFE on failure).
 * @param   pcb     Where to store the sequence length (untouched on failure).
 */
static inline int rtUtf8DecodeSeq(const uint8_t *pb, size_t cbLeft, RTUNICP *pCp, size_t *pcb)
{
    uint8_t const bLead = pb[0];
    if (bLead < 0x80)
    {
        *pCp = bLead;
        *pcb = 1;
        return VINF_SUCCESS;
    }

    size_t  cb   = 0;
    RTUNICP uMin = 0;
    RTUNICP uc   = 0;
    if (bLead < 0xc0)
    { /* a continuation byte is never a lead byte */ }
    else if (bLead < 0xe0)
    {
        cb = 2;
        uMin = 0x80;
        uc = bLead & 0x1f;
    }
    else if (bLead < 0xf0)
    {
        cb = 3;
        uMin = 0x800;
        uc = bLead & 0x0f;
    }
    else if (bLead < 0xf8)
    {
        cb = 4;
        uMin = 0x10000;
        uc = bLead & 0x07;
    }
    else if (bLead < 0xfc)
    {
        cb = 5;
        uMin = 0x200000;
        uc = bLead & 0x03;
    }
    else if (bLead < 0xfe)
    {
        cb = 6;
        uMin = 0x4000000;
        uc = bLead & 0x01;
    }
    *pCp = RTUNICP_INVALID;
    if (cb == 0 || cb > cbLeft)
        return VERR_INVALID_UTF8_ENCODING;

    for (size_t off = 1; off < cb; off++)
    {
        uint8_t const b = pb[off];
        if ((b & 0xc0) != 0x80)
            return VERR_INVALID_UTF8_ENCODING;
        uc = (uc << 6) | (b & 0x3f);
    }

    if (uc < uMin)
        return VERR_INVALID_UTF8_ENCODING;
    if (cb == 3)
    {
        if (uc >= 0xd800 && uc <= 0xdfff)
            return VERR_CODE_POINT_SURROGATE;
        if (uc >= 0xfffe)
            return VERR_CODE_POINT_ENDIAN_INDICATOR;
    }
    *pCp = uc;
    *pcb = cb;
    return VINF_SUCCESS;
}

/**
 * The ASCII step of the UTF-8 and UTF-16 walks, at an element from 1 to 0x7F
 * (T is the byte or the UTF-16 unit).  A lone one (the next element is not
 * ASCII, or past the limit) goes to @a Fn as a code point; a run of two or
 * more, ending before the first element that is zero or 0x80 and above
 * (the first element not read), goes to @a FnAscii, which may take it whole.
 * @a p and @a cLeft advance past what was taken: nothing when @a Fn fails,
 * what @a FnAscii reports as done in any case.
 *
 * @returns The status of the callback.
 */
template<typename T, typename FnCodePoint, typename FnAsciiRun>
static inline int rtStrWalkAscii(const T *&p, size_t &cLeft, FnCodePoint &Fn, FnAsciiRun &FnAscii)
{
    if (cLeft < 2 || static_cast<T>(p[1] - 1) >= 0x7f)
    {
        int const rc = Fn(static_cast<RTUNICP>(p[0]));
        if (RT_SUCCESS(rc))
        {
            p++;
            cLeft--;
        }
        return rc;
    }
    size_t cRun = 2;
    while (cRun < cLeft && static_cast<T>(p[cRun] - 1) < 0x7f)
        cRun++;
    size_t cDone = cRun;
    int const rc = FnAscii(p, cRun, &cDone);
    p += cDone;
    cLeft -= cDone;
    return rc;
}

/**
 * Walks a UTF-8 string by code points up to the terminator or @a cch bytes,
 * calling @a Fn (code point) for each code point from 0x80 up and for each
 * ASCII byte on its own, and @a FnAscii (bytes, count, &done) for each run of
 * two or more ASCII bytes, which it may take whole instead of one code point
 * at a time.
 *
 * @a FnAscii sets done to the bytes it took; a failure ends the walk after
 * them, as a failure of @a Fn on the first byte not taken would.
 *
 * @returns The first decode failure, the first failure of @a Fn or
 *          @a FnAscii, or VINF_SUCCESS.
 * @param   pcbScanned  Optional: bytes walked before the terminator, the limit
 *                      or the failing sequence.
 */
template<typename FnCodePoint, typename FnAsciiRun>
static inline int rtUtf8Walk(const char *psz, size_t cch, size_t *pcbScanned, FnCodePoint Fn, FnAsciiRun FnAscii)
{
    const uint8_t *pb = reinterpret_cast<const uint8_t *>(psz);
    size_t         cbLeft = cch;
    int            rc = VINF_SUCCESS;
    while (cbLeft > 0)
    {
        uint8_t const b = *pb;
        if (b < 0x80)
        {
            if (b == 0)
                break;
            rc = rtStrWalkAscii(pb, cbLeft, Fn, FnAscii);
            if (RT_FAILURE(rc))
                break;
            continue;
        }
        RTUNICP uc;
        size_t  cbSeq;
        rc = rtUtf8DecodeSeq(pb, cbLeft, &uc, &cbSeq);
        if (RT_FAILURE(rc))
            break;
        rc = Fn(uc);
        if (RT_FAILURE(rc))
            break;
        pb += cbSeq;
        cbLeft -= cbSeq;
    }
    if (pcbScanned)
        *pcbScanned = cch - cbLeft;
    return rc;
}

/**
 * The ASCII-run step of the conversion writers: stores the run's elements
 * (UTF-8 bytes or UTF-16 units, all below 0x80) as output elements of type
 * TOut while @a cLeft allows, advancing @a pOut and reducing @a cLeft;
 * VERR_BUFFER_OVERFLOW when the run does not all fit.
 */
template<typename TIn, typename TOut>
static inline int rtStrStoreAsciiRun(const TIn *pRun, size_t cRun, size_t *pcDone, TOut *&pOut, size_t &cLeft)
{
    size_t const cStore = cRun <= cLeft ? cRun : cLeft;
    for (size_t off = 0; off < cStore; off++)
        pOut[off] = static_cast<TOut>(pRun[off]);
    pOut  += cStore;
    cLeft -= cStore;
    *pcDone = cStore;
    return cStore == cRun ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
}

/** The flags RTStrValidateEncodingEx and RTUtf16ValidateEncodingEx know. */
#define RTSTR_VALIDATE_ENCODING_VALID_MASK  UINT32_C(0x00000003)

/**
 * The length checks of the ValidateEncodingEx functions after a successful
 * scan of @a cScanned elements (ending at the terminator or the limit).
 *
 * Flag 1 (zero terminated) wants a terminator within @a cLimit; flag 2
 * (exact length) wants the scanned length, plus one for the terminator when
 * flag 1 is set, to equal @a cLimit.
 */
static inline int rtStrCheckValidateLength(size_t cScanned, size_t cLimit, uint32_t fFlags)
{
    bool const fTerminated = cScanned < cLimit;
    bool const fWantTerminator = (fFlags & 1) != 0;
    if (!(fFlags & 2))
        return fWantTerminator && !fTerminated ? VERR_BUFFER_OVERFLOW : VINF_SUCCESS;

    /* Without a terminator the needed length is one beyond the limit, which
       reads as an overflow. */
    size_t const cNeeded = cScanned + (fWantTerminator ? 1 : 0);
    if (cNeeded < cLimit)
        return VERR_BUFFER_UNDERFLOW;
    if (cNeeded > cLimit)
        return VERR_BUFFER_OVERFLOW;
    return VINF_SUCCESS;
}

/** Checks a range list: pairs (first, last) ended by a first value of 0; a
 *  pair with a non-zero first and a zero last is malformed. */
static inline bool rtUniIsValidPairList(PCRTUNICP puszValidPairs)
{
    if (!RT_VALID_PTR(puszValidPairs))
        return false;
    for (PCRTUNICP pPair = puszValidPairs; pPair[0] != 0; pPair += 2)
        if (pPair[1] == 0)
            return false;
    return true;
}

/** Tells whether a code point lies in one of the (first, last) pairs. */
static inline bool rtUniIsInPairList(PCRTUNICP puszValidPairs, RTUNICP uc)
{
    for (PCRTUNICP pPair = puszValidPairs; pPair[0] != 0; pPair += 2)
        if (uc >= pPair[0] && uc <= pPair[1])
            return true;
    return false;
}

/** Plain heap allocation for conversion output. */
static inline void *rtStrConvAllocMem(size_t cb, const char *pszTag)
{
    return RTMemAllocTag(cb, pszTag);
}

/**
 * The output half of the Ex conversions (steps 2 to 6 of the caller-buffer
 * rule), after the scan has measured @a cOutput elements.
 *
 * When @a cCapacity is non-zero and *ppOut is set, the caller's buffer is
 * used (and must hold the output and its terminator); otherwise a buffer of
 * max(cCapacity, cOutput + 1) elements is allocated.  @a Writer (pOut, cMax)
 * writes at most cMax - 1 elements and a terminator and returns a status.
 *
 * @a Alloc (bytes, tag) returns the new buffer or null.
 */
template<typename T, typename FnAlloc, typename FnWriter>
static int rtStrConvertIntoBuffer(size_t cOutput, T **ppOut, size_t cCapacity, size_t *pcOutput,
                                  int rcNoMemory, const char *pszTag, FnAlloc Alloc, FnWriter Writer)
{
    if (pcOutput)
        *pcOutput = cOutput;

    T   *pOut;
    bool fAllocated;
    if (cCapacity != 0 && *ppOut != nullptr)
    {
        if (cOutput >= cCapacity)
            return VERR_BUFFER_OVERFLOW;
        pOut = *ppOut;
        fAllocated = false;
    }
    else
    {
        *ppOut = nullptr;
        cCapacity = RT_MAX(cCapacity, cOutput + 1);
        if (cCapacity > RTSTR_UNLIMITED / sizeof(T))
            return rcNoMemory;
        pOut = static_cast<T *>(Alloc(cCapacity * sizeof(T), pszTag));
        if (!pOut)
            return rcNoMemory;
        fAllocated = true;
    }

    int const rc = Writer(pOut, cCapacity);
    if (RT_FAILURE(rc))
    {
        if (fAllocated)
            RTMemFree(pOut);
        return rc;
    }
    *ppOut = pOut;
    return VINF_SUCCESS;
}

/**
 * The output half of the plain conversions: sets *ppOut to null, allocates
 * exactly cOutput + 1 elements, writes and stores the buffer on success.
 */
template<typename T, typename FnAlloc, typename FnWriter>
static int rtStrConvertAlloc(size_t cOutput, T **ppOut, int rcNoMemory, const char *pszTag,
                             FnAlloc Alloc, FnWriter Writer)
{
    *ppOut = nullptr;
    return rtStrConvertIntoBuffer(cOutput, ppOut, 0, nullptr, rcNoMemory, pszTag, Alloc, Writer);
}

#endif /* RT_UTF_8_INTERNAL_H */
