/*
 * UTF-8 strings: validation, counting, single code points, the conversions
 * from UTF-8 to UTF-16, code-point arrays and Latin-1, walking back and
 * purging.
 *
 * Everything decodes through rtUtf8DecodeSeq (utf-8-internal.h).  Each
 * conversion scans first, measuring the exact output, then writes through the
 * shared caller-buffer rule; the writers walk the same rules again.
 */
#include <nelk/utf8.h>

#include <nelk/err.h>
#include <nelk/mem.h>

#include "utf-8-internal.h"

/** The allocation tag of the conversions that take none. */
#define RTUTF8_SOURCE_TAG   "Runtime/common/string/utf-8"

/** What a scan counts. */
enum class RTUTF8COUNT
{
    // Selects which output rtUtf8Scan measures, and with it which code points it refuses. The same
    // UTF-8 input can give three different counts: U+1F600 takes four bytes and is one code point,
    // two UTF-16 units, and an error for Latin-1.
    CodePoints,
    Utf16Units,
    Latin1Bytes
};

/**
 * Scans a UTF-8 string under the validity rules, counting the output of a
 * conversion: code points, UTF-16 units (refusing code points beyond
 * U+10FFFF) or Latin-1 bytes (refusing code points above 0xFF).
 */
static int rtUtf8Scan(const char *psz, size_t cch, RTUTF8COUNT enmCount, size_t *pcOutput, size_t *pcbScanned)
{
    /* Each ASCII byte is one code point, one UTF-16 unit and one Latin-1 byte. */
    size_t cOutput = 0;
    // Takes a whole ASCII run at once, so plain text skips the per-code-point callbacks below. It
    // has no limit to run into, so it leaves its last parameter unused, whereas the writers pass
    // theirs on to report how much was stored.
    auto const CountAscii = [&](const uint8_t *, size_t cbRun, size_t *) { cOutput += cbRun; return VINF_SUCCESS; };
    int rc;
    switch (enmCount)
    {
        case RTUTF8COUNT::CodePoints:
            rc = rtUtf8Walk(psz, cch, pcbScanned, [&](RTUNICP) { cOutput++; return VINF_SUCCESS; }, CountAscii);
            break;
        case RTUTF8COUNT::Utf16Units:
            rc = rtUtf8Walk(psz, cch, pcbScanned, [&](RTUNICP uc)
            {
                // Must agree with rtUtf8WriteUtf16, which stores one unit up to 0xFFFF and a
                // surrogate pair above that. If the two differed, the measured size would no
                // longer fit what is written.
                if (uc <= 0xffff)
                    cOutput++;
                else if (uc <= 0x10ffff)
                    cOutput += 2;
                else
                    return VERR_CANT_RECODE_AS_UTF16;
                // Both return types in this lambda must deduce to the same type, so the status
                // codes are returned plainly from each path.
                return VINF_SUCCESS;
            }, CountAscii);
            break;
        case RTUTF8COUNT::Latin1Bytes:
        // The default shares the Latin-1 case so that rc is set on every path through the switch.
        default:
            rc = rtUtf8Walk(psz, cch, pcbScanned, [&](RTUNICP uc)
            {
                // Latin-1 covers exactly the first 256 code points. U+00E9, two bytes in UTF-8,
                // counts as one byte here, while U+20AC ends the scan with VERR_NO_TRANSLATION.
                if (uc > 0xff)
                    return VERR_NO_TRANSLATION;
                cOutput++;
                return VINF_SUCCESS;
            }, CountAscii);
            break;
    }
    *pcOutput = cOutput;
    // The count is stored on failure too and then covers only the part before the error, so
    // callers must look at the status before using it.
    return rc;
}


/*
 * Validation and counting.
 */

RTDECL(int) RTStrValidateEncodingEx(const char *psz, size_t cch, uint32_t fFlags) RT_NOEXCEPT
{
    // Unknown flag bits are refused before the string is looked at, so a bad flag wins over a bad
    // pointer.
    if (fFlags & ~RTSTR_VALIDATE_ENCODING_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(psz))
        return VERR_INVALID_POINTER;

    // The code point count is required by the scan but dropped here; only the number of bytes
    // scanned matters for the length check at the end.
    size_t cCps;
    size_t cbScanned;
    int rc = rtUtf8Scan(psz, cch, RTUTF8COUNT::CodePoints, &cCps, &cbScanned);
    if (RT_FAILURE(rc))
        return rc;

    // Reached only for well-formed text. The encoding error therefore takes precedence over any
    // complaint about where the string ended relative to cch.
    return rtStrCheckValidateLength(cbScanned, cch, fFlags);
}

RTDECL(int) RTStrValidateEncoding(const char *psz) RT_NOEXCEPT
{
    return RTStrValidateEncodingEx(psz, RTSTR_UNLIMITED, 0);
}

// Folds every failure into false, a bad pointer included, so a caller that needs the reason must
// use RTStrValidateEncoding.
RTDECL(bool) RTStrIsValidEncoding(const char *psz) RT_NOEXCEPT
{
    return RT_SUCCESS(RTStrValidateEncodingEx(psz, RTSTR_UNLIMITED, 0));
}

RTDECL(int) RTStrUniLenEx(const char *psz, size_t cch, size_t *pcCps) RT_NOEXCEPT
{
    size_t cCps = 0;
    int rc = RT_VALID_PTR(psz) ? rtUtf8Scan(psz, cch, RTUTF8COUNT::CodePoints, &cCps, nullptr) : VERR_INVALID_POINTER;
    // Replaces the partial count of a failed scan by 0. The UTF-16 and Latin-1 counterparts below
    // store RTSTR_UNLIMITED instead, so the failure values are not interchangeable.
    if (pcCps)
        *pcCps = RT_SUCCESS(rc) ? cCps : 0;
    return rc;
}

// Returns 0 both for an empty string and for an invalid one; use RTStrUniLenEx to tell them apart.
RTDECL(size_t) RTStrUniLen(const char *psz) RT_NOEXCEPT
{
    size_t cCps;
    int rc = RTStrUniLenEx(psz, RTSTR_UNLIMITED, &cCps);
    return RT_SUCCESS(rc) ? cCps : 0;
}

RTDECL(int) RTStrCalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) RT_NOEXCEPT
{
    size_t cwc = 0;
    int rc = RT_VALID_PTR(psz) ? rtUtf8Scan(psz, cch, RTUTF8COUNT::Utf16Units, &cwc, nullptr) : VERR_INVALID_POINTER;
    // The failure value RTSTR_UNLIMITED differs from the 0 an empty string gives, so the output
    // alone shows that something went wrong. The result counts units without a terminator.
    if (pcwc)
        *pcwc = RT_SUCCESS(rc) ? cwc : RTSTR_UNLIMITED;
    return rc;
}

RTDECL(size_t) RTStrCalcUtf16Len(const char *psz) RT_NOEXCEPT
{
    size_t cwc;
    int rc = RTStrCalcUtf16LenEx(psz, RTSTR_UNLIMITED, &cwc);
    // Turns the RTSTR_UNLIMITED of a failed call into 0, so a caller adding room for a terminator
    // does not overflow. Empty and invalid strings look the same here.
    return RT_SUCCESS(rc) ? cwc : 0;
}

RTDECL(int) RTStrCalcLatin1LenEx(const char *psz, size_t cch, size_t *pcch) RT_NOEXCEPT
{
    size_t cchOut = 0;
    int rc = RT_VALID_PTR(psz) ? rtUtf8Scan(psz, cch, RTUTF8COUNT::Latin1Bytes, &cchOut, nullptr) : VERR_INVALID_POINTER;
    // Same convention as for UTF-16: the length excludes the terminator, and RTSTR_UNLIMITED marks
    // failure.
    if (pcch)
        *pcch = RT_SUCCESS(rc) ? cchOut : RTSTR_UNLIMITED;
    return rc;
}

RTDECL(size_t) RTStrCalcLatin1Len(const char *psz) RT_NOEXCEPT
{
    size_t cch;
    int rc = RTStrCalcLatin1LenEx(psz, RTSTR_UNLIMITED, &cch);
    return RT_SUCCESS(rc) ? cch : 0;
}


/*
 * Single code points.
 */

RTDECL(int) RTStrGetCpExInternal(const char **ppsz, PRTUNICP pCp) RT_NOEXCEPT
{
    const uint8_t *pb = reinterpret_cast<const uint8_t *>(*ppsz);
    size_t cb;
    // On success the string pointer moves past the whole sequence, on failure by a single byte. A
    // caller looping over broken text thus keeps making progress and can pick up again at the next
    // valid lead byte.
    int rc = rtUtf8DecodeSeq(pb, RTSTR_UNLIMITED, pCp, &cb);
    *ppsz += RT_SUCCESS(rc) ? cb : 1;
    return rc;
}

RTDECL(int) RTStrGetCpNExInternal(const char **ppsz, size_t *pcch, PRTUNICP pCp) RT_NOEXCEPT
{
    // An exhausted count reads nothing and leaves both the pointer and the count alone, so
    // repeated calls keep returning VERR_END_OF_STRING.
    if (*pcch == 0)
    {
        *pCp = RTUNICP_INVALID;
        return VERR_END_OF_STRING;
    }
    const uint8_t *pb = reinterpret_cast<const uint8_t *>(*ppsz);
    size_t cb;
    int rc = rtUtf8DecodeSeq(pb, *pcch, pCp, &cb);
    // A bad sequence consumes one byte. The count is at least 1 at this point, so subtracting it
    // cannot wrap around.
    if (RT_FAILURE(rc))
        cb = 1;
    *ppsz += cb;
    *pcch -= cb;
    return rc;
}

RTDECL(RTUNICP) RTStrGetCpInternal(const char *psz) RT_NOEXCEPT
{
    RTUNICP uc;
    size_t cb;
    // The status is dropped, so the caller learns of a bad sequence only through the value the
    // decoder leaves in uc. Nothing is advanced.
    rtUtf8DecodeSeq(reinterpret_cast<const uint8_t *>(psz), RTSTR_UNLIMITED, &uc, &cb);
    return uc;
}

RTDECL(char *) RTStrPutCpInternal(char *psz, RTUNICP uc) RT_NOEXCEPT
{
    // Picks the sequence length by range, smallest first, then stores the top bits in the lead
    // byte and six bits in each further byte. U+20AC gives 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that
    // is E2 82 AC. The caller must provide room for up to six bytes, as nothing here checks the
    // space.
    unsigned char *pb = reinterpret_cast<unsigned char *>(psz);
    if (uc < 0x80)
        *pb++ = static_cast<unsigned char>(uc);
    else if (uc < 0x800)
    {
        *pb++ = static_cast<unsigned char>(0xc0 | (uc >> 6));
        *pb++ = static_cast<unsigned char>(0x80 | (uc & 0x3f));
    }
    else if (uc < 0x10000)
    {
        // Surrogates, U+FFFE and U+FFFF are not encoded; a single 0x7F byte stands in for them, as
        // it does for values above 0x7FFFFFFF in the last branch.
        if ((uc >= 0xd800 && uc <= 0xdfff) || uc >= 0xfffe)
            *pb++ = 0x7f;
        else
        {
            *pb++ = static_cast<unsigned char>(0xe0 | (uc >> 12));
            *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 6) & 0x3f));
            *pb++ = static_cast<unsigned char>(0x80 | (uc & 0x3f));
        }
    }
    else if (uc < 0x200000)
    {
        *pb++ = static_cast<unsigned char>(0xf0 | (uc >> 18));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 12) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 6) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | (uc & 0x3f));
    }
    else if (uc < 0x4000000)
    {
        *pb++ = static_cast<unsigned char>(0xf8 | (uc >> 24));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 18) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 12) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 6) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | (uc & 0x3f));
    }
    else if (uc <= 0x7fffffff)
    {
        *pb++ = static_cast<unsigned char>(0xfc | (uc >> 30));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 24) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 18) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 12) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | ((uc >> 6) & 0x3f));
        *pb++ = static_cast<unsigned char>(0x80 | (uc & 0x3f));
    }
    else
        *pb++ = 0x7f;
    // Points just past the last byte written, ready for the next call. No terminator is added;
    // passing code point 0 writes one and steps past it.
    return reinterpret_cast<char *>(pb);
}

/** The number of leading one bits of a byte. */
static unsigned rtUtf8LeadingOnes(uint8_t b)
{
    // The shift feeds in zeros from the right, so the loop ends after eight rounds at most. 0xE2
    // (11100010) gives 3, which is the length of the sequence it leads; an ASCII byte gives 0.
    unsigned cOnes = 0;
    while (b & 0x80)
    {
        cOnes++;
        b = static_cast<uint8_t>(b << 1);
    }
    return cOnes;
}

RTDECL(char *) RTStrPrevCp(const char *pszStart, const char *psz) RT_NOEXCEPT
{
    // Doubles as the error result: broken text sends the caller back to the start of the string,
    // so a backwards loop still ends.
    char *pszRetStart = const_cast<char *>(pszStart);
    if (psz <= pszStart)
        return pszRetStart;

    const uint8_t *pbStart = reinterpret_cast<const uint8_t *>(pszStart);
    const uint8_t *pb = reinterpret_cast<const uint8_t *>(psz) - 1;
    if (*pb < 0x80)
        return const_cast<char *>(reinterpret_cast<const char *>(pb));
    if (*pb >= 0xc0)
        return pszRetStart;             /* a lead byte without its continuation: broken */

    /* Step back over continuation bytes; a sequence is six bytes at most. */
    unsigned cContinuation = 0;
    for (;;)
    {
        cContinuation++;
        // The start is tested before stepping back, so nothing in front of the string is read. A
        // sixth continuation byte cannot belong to a sequence, whose lead byte has at most five
        // behind it.
        if (pb == pbStart || cContinuation >= 6)
            return pszRetStart;
        pb--;
        if ((*pb & 0xc0) != 0x80)
            break;
    }
    // The lead byte must announce exactly the bytes walked over. Behind E2 82 AC the loop counts
    // two continuation bytes and stops at E2, whose three leading ones match 2 + 1. An ASCII byte
    // or a lead of another length fails the test.
    if (rtUtf8LeadingOnes(*pb) != cContinuation + 1)
        return pszRetStart;
    return const_cast<char *>(reinterpret_cast<const char *>(pb));
}


/*
 * Conversions.
 */

/** Writes the code points of a scanned string as UTF-16, at most cwcMax - 1
 *  units and a terminator. */
static int rtUtf8WriteUtf16(const char *psz, size_t cch, PRTUTF16 pwszOut, size_t cwcMax)
{
    PRTUTF16 pwc = pwszOut;
    // Keeps one unit back for the terminator, so cwcMax must be at least 1; zero would wrap to a
    // huge limit. The code point and ASCII callbacks share this count and the write position, and
    // both must be kept in step.
    size_t   cwcLeft = cwcMax - 1;
    int rc = rtUtf8Walk(psz, cch, nullptr, [&](RTUNICP uc)
    {
        if (uc <= 0xffff)
        {
            if (cwcLeft < 1)
                return VERR_BUFFER_OVERFLOW;
            *pwc++ = static_cast<RTUTF16>(uc);
            cwcLeft--;
            return VINF_SUCCESS;
        }
        // Checked for both halves at once, so a surrogate pair is stored completely or not at all.
        if (cwcLeft < 2)
            return VERR_BUFFER_OVERFLOW;
        // Leaves a 20-bit value, split into ten bits for each half. U+1F600 becomes 0xF600, giving
        // 0xD800|0x3D and 0xDC00|0x200, or D83D DE00. The scan has already refused values above
        // 0x10FFFF, which would not fit.
        uc -= 0x10000;
        *pwc++ = static_cast<RTUTF16>(0xd800 | (uc >> 10));
        *pwc++ = static_cast<RTUTF16>(0xdc00 | (uc & 0x3ff));
        cwcLeft -= 2;
        return VINF_SUCCESS;
    }, [&](const uint8_t *pbRun, size_t cbRun, size_t *pcbDone)
    { return rtStrStoreAsciiRun(pbRun, cbRun, pcbDone, pwc, cwcLeft); });
    *pwc = 0;
    // The terminator is in place even when the walk failed, so the buffer holds a terminated
    // string of whatever was stored.
    return rc;
}

RTDECL(int) RTStrToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                              size_t *pcwc, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszString) || !RT_VALID_PTR(ppwsz))
        return VERR_INVALID_POINTER;
    size_t cwcResult;
    // Measures and validates before any output is touched, so malformed input leaves the caller's
    // buffer and length variables as they were.
    int rc = rtUtf8Scan(pszString, cchString, RTUTF8COUNT::Utf16Units, &cwcResult, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertIntoBuffer(cwcResult, ppwsz, cwc, pcwc, VERR_NO_UTF16_MEMORY, pszTag, rtStrConvAllocMem,
                                  [&](PRTUTF16 pwszOut, size_t cwcMax)
                                  { return rtUtf8WriteUtf16(pszString, cchString, pwszOut, cwcMax); });
}

RTDECL(int) RTStrToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) RT_NOEXCEPT
{
    // The output pointer is checked first and cleared before the input is examined, so a bad or
    // malformed input string leaves null behind rather than a stale pointer.
    if (!RT_VALID_PTR(ppwszString))
        return VERR_INVALID_POINTER;
    *ppwszString = nullptr;
    if (!RT_VALID_PTR(pszString))
        return VERR_INVALID_POINTER;
    size_t cwcResult;
    int rc = rtUtf8Scan(pszString, RTSTR_UNLIMITED, RTUTF8COUNT::Utf16Units, &cwcResult, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertAlloc(cwcResult, ppwszString, VERR_NO_UTF16_MEMORY, pszTag, rtStrConvAllocMem,
                             [&](PRTUTF16 pwszOut, size_t cwcMax)
                             { return rtUtf8WriteUtf16(pszString, RTSTR_UNLIMITED, pwszOut, cwcMax); });
}

/** Writes the code points of a scanned string, at most cCpsMax - 1 and a
 *  terminating zero. */
static int rtUtf8WriteUni(const char *psz, size_t cch, PRTUNICP paCpsOut, size_t cCpsMax)
{
    PRTUNICP pCp = paCpsOut;
    // As in the UTF-16 writer, one entry is held back for the terminating zero and cCpsMax must
    // not be 0. Each code point takes one entry, so no splitting is needed.
    size_t   cCpsLeft = cCpsMax - 1;
    int rc = rtUtf8Walk(psz, cch, nullptr, [&](RTUNICP uc)
    {
        if (cCpsLeft < 1)
            return VERR_BUFFER_OVERFLOW;
        *pCp++ = uc;
        cCpsLeft--;
        return VINF_SUCCESS;
    }, [&](const uint8_t *pbRun, size_t cbRun, size_t *pcbDone)
    { return rtStrStoreAsciiRun(pbRun, cbRun, pcbDone, pCp, cCpsLeft); });
    *pCp = 0;
    return rc;
}

RTDECL(int) RTStrToUniEx(const char *pszString, size_t cchString, PRTUNICP *ppaCps, size_t cCps,
                         size_t *pcCps) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszString) || !RT_VALID_PTR(ppaCps))
        return VERR_INVALID_POINTER;
    size_t cCpsResult;
    int rc = rtUtf8Scan(pszString, cchString, RTUTF8COUNT::CodePoints, &cCpsResult, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    // The writer walks the same pszString and cchString that were just measured; the string must
    // not change between the two passes for the measured size to hold.
    return rtStrConvertIntoBuffer(cCpsResult, ppaCps, cCps, pcCps, VERR_NO_CODE_POINT_MEMORY, RTUTF8_SOURCE_TAG,
                                  rtStrConvAllocMem,
                                  [&](PRTUNICP paCpsOut, size_t cCpsMax)
                                  { return rtUtf8WriteUni(pszString, cchString, paCpsOut, cCpsMax); });
}

RTDECL(int) RTStrToUni(const char *pszString, PRTUNICP *ppaCps) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppaCps))
        return VERR_INVALID_POINTER;
    *ppaCps = nullptr;
    if (!RT_VALID_PTR(pszString))
        return VERR_INVALID_POINTER;
    size_t cCpsResult;
    int rc = rtUtf8Scan(pszString, RTSTR_UNLIMITED, RTUTF8COUNT::CodePoints, &cCpsResult, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertAlloc(cCpsResult, ppaCps, VERR_NO_CODE_POINT_MEMORY, RTUTF8_SOURCE_TAG, rtStrConvAllocMem,
                             [&](PRTUNICP paCpsOut, size_t cCpsMax)
                             { return rtUtf8WriteUni(pszString, RTSTR_UNLIMITED, paCpsOut, cCpsMax); });
}

/** Writes the code points of a scanned string (all at most 0xFF) as Latin-1
 *  bytes, at most cchMax - 1 and a terminator. */
static int rtUtf8WriteLatin1(const char *psz, size_t cch, char *pszOut, size_t cchMax)
{
    char  *pch = pszOut;
    size_t cchLeft = cchMax - 1;
    int rc = rtUtf8Walk(psz, cch, nullptr, [&](RTUNICP uc)
    {
        // Bounds the output independently of the earlier measurement. The narrowing cast after it
        // does depend on the scan, which has refused code points above 0xFF; otherwise high bits
        // would be lost silently.
        if (cchLeft < 1)
            return VERR_BUFFER_OVERFLOW;
        *pch++ = static_cast<char>(static_cast<unsigned char>(uc));
        cchLeft--;
        return VINF_SUCCESS;
    }, [&](const uint8_t *pbRun, size_t cbRun, size_t *pcbDone)
    { return rtStrStoreAsciiRun(pbRun, cbRun, pcbDone, pch, cchLeft); });
    *pch = '\0';
    return rc;
}

RTDECL(int) RTStrToLatin1ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                               size_t *pcch, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszString) || !RT_VALID_PTR(ppsz))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    // An untranslatable code point fails the whole conversion here, before any output; nothing is
    // substituted for it.
    int rc = rtUtf8Scan(pszString, cchString, RTUTF8COUNT::Latin1Bytes, &cchResult, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertIntoBuffer(cchResult, ppsz, cch, pcch, VERR_NO_STR_MEMORY, pszTag, rtStrConvAllocMem,
                                  [&](char *pszOut, size_t cchMax)
                                  { return rtUtf8WriteLatin1(pszString, cchString, pszOut, cchMax); });
}

RTDECL(int) RTStrToLatin1Tag(const char *pszString, char **ppszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszString))
        return VERR_INVALID_POINTER;
    *ppszString = nullptr;
    if (!RT_VALID_PTR(pszString))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    int rc = rtUtf8Scan(pszString, RTSTR_UNLIMITED, RTUTF8COUNT::Latin1Bytes, &cchResult, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertAlloc(cchResult, ppszString, VERR_NO_STR_MEMORY, pszTag, rtStrConvAllocMem,
                             [&](char *pszOut, size_t cchMax)
                             { return rtUtf8WriteLatin1(pszString, RTSTR_UNLIMITED, pszOut, cchMax); });
}


/*
 * Purging.
 */

RTDECL(size_t) RTStrPurgeEncoding(char *psz) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(psz))
        return 0;
    size_t cReplaced = 0;
    uint8_t *pb = reinterpret_cast<uint8_t *>(psz);
    for (;;)
    {
        // ASCII needs no decoding, and this path is also where the terminator ends the loop.
        uint8_t const b = *pb;
        if (b < 0x80)
        {
            if (b == 0)
                break;
            pb++;
            continue;
        }
        RTUNICP uc;
        size_t  cbSeq;
        // After a failure only one byte is replaced and decoding resumes at the next, so valid
        // text following a broken lead byte survives. E2 28 becomes '?' followed by '('. The
        // string keeps its length, and the result counts replaced bytes.
        if (RT_SUCCESS(rtUtf8DecodeSeq(pb, RTSTR_UNLIMITED, &uc, &cbSeq)))
            pb += cbSeq;
        else
        {
            *pb++ = '?';
            cReplaced++;
        }
    }
    return cReplaced;
}

RTDECL(intptr_t) RTStrPurgeComplementSet(char *psz, PCRTUNICP puszValidPairs, char chReplacement) RT_NOEXCEPT
{
    unsigned char const uchReplacement = static_cast<unsigned char>(chReplacement);
    // The replacement has to be a single ASCII byte, since it is written over every byte of a
    // sequence and must leave valid UTF-8. A zero would cut the string short.
    if (uchReplacement == 0 || uchReplacement >= 0x80)
        return -1;
    if (!rtUniIsValidPairList(puszValidPairs) || !RT_VALID_PTR(psz))
        return -1;

    intptr_t cReplaced = 0;
    uint8_t *pb = reinterpret_cast<uint8_t *>(psz);
    while (*pb != 0)
    {
        RTUNICP uc;
        size_t  cbSeq;
        // Malformed text stops the purge with -1, but replacements made earlier in the string stay
        // in place.
        if (RT_FAILURE(rtUtf8DecodeSeq(pb, RTSTR_UNLIMITED, &uc, &cbSeq)))
            return -1;
        if (!rtUniIsInPairList(puszValidPairs, uc))
        {
            // Overwrites every byte of the sequence so the string length does not change. A
            // refused U+20AC turns into three replacement characters yet adds only 1 to the
            // result, which counts code points.
            for (size_t off = 0; off < cbSeq; off++)
                pb[off] = uchReplacement;
            cReplaced++;
        }
        pb += cbSeq;
    }
    return cReplaced;
}
