/*
 * The string class RTCString (nelk/cpp/ministring.h): buffer management,
 * appending, formatting, searching, comparing, number conversion, splitting
 * and joining.
 *
 * Every buffer comes from the string allocator with the class header's path
 * as tag.  Growth rounds to multiples of 64 bytes; formatting doubles the
 * buffer up to steps of 4 MiB.  Allocation failures throw std::bad_alloc; the
 * one place where that must not happen directly is the format engine's
 * output callback, which runs inside the noexcept C function RTStrFormatV:
 * printfV therefore calls it through a trampoline that catches the failure,
 * stops further output and rethrows once the engine has returned.
 */
#include <nelk/cpp/ministring.h>

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include <cstring>

// Doubles as "not found" result and as "no limit" length. Being the largest size_t, it wraps to 0
// when 1 is added for a terminator, hence the checks against it before allocations.
const size_t RTCString::npos = ~(size_t)0;
const char   RTCString::s_szEmpty[1] = { '\0' };

/** The largest step by which formatting grows a buffer (4 MiB). */
static constexpr size_t g_cbRTCStringMaxFormatStep = (size_t)4 * 1024 * 1024;


/*
 * Construction, assignment, destruction.
 */

RTCString::RTCString()
    : m_psz(nullptr), m_cch(0), m_cbAllocated(0)
{
}

// The copy gets a buffer of exactly length plus terminator; spare capacity of the source is not
// carried over, and an empty source leaves the pointer null.
RTCString::RTCString(const RTCString &rThat)
    : m_psz(nullptr), m_cch(0), m_cbAllocated(0)
{
    copyFromN(rThat.m_psz, rThat.m_cch);
}

RTCString::RTCString(const char *pszThat)
    : m_psz(nullptr), m_cch(0), m_cbAllocated(0)
{
    if (pszThat)
        copyFromN(pszThat, std::strlen(pszThat));
}

RTCString::RTCString(const RTCString &rThat, size_t offStart, size_t cchMax)
    : m_psz(nullptr), m_cch(0), m_cbAllocated(0)
{
    if (offStart >= rThat.m_cch)
        return;
    // Clamping against the remaining length avoids computing offStart + cchMax, which could
    // overflow. With 5 bytes of text, offset 3 and npos as limit, two bytes are copied.
    copyFromN(rThat.m_psz + offStart, RT_MIN(cchMax, rThat.m_cch - offStart));
}

RTCString::RTCString(const char *pszThat, size_t cchMax)
    : m_psz(nullptr), m_cch(0), m_cbAllocated(0)
{
    // The bounded length scan means the source needs no terminator within its first cchMax bytes.
    if (pszThat)
        copyFromN(pszThat, RTStrNLen(pszThat, cchMax));
}

RTCString::RTCString(size_t cTimes, char ch)
    : m_psz(nullptr), m_cch(0), m_cbAllocated(0)
{
    // Without this return, reserve(1) would count as already satisfied on an empty string, and the
    // terminator would be stored through a null pointer.
    if (cTimes == 0)
        return;
    // npos + 1 wraps to 0, which reserve() accepts without allocating; the fill below would then
    // write through null.
    if (cTimes == npos)
        throw std::bad_alloc();
    reserve(cTimes + 1);
    std::memset(m_psz, ch, cTimes);
    m_psz[cTimes] = '\0';
    m_cch = cTimes;
}

// The members must be zeroed before printfV runs, because it begins by freeing whatever m_psz
// holds.
RTCString::RTCString(const char *pszFormat, va_list va)
    : m_psz(nullptr), m_cch(0), m_cbAllocated(0)
{
    printfV(pszFormat, va);
}

RTCString::~RTCString()
{
    setNull();
}

// Puts the string into the state of a default-constructed one. Calling it repeatedly is harmless,
// since RTStrFree ignores null.
void RTCString::setNull()
{
    RTStrFree(m_psz);
    m_psz         = nullptr;
    m_cch         = 0;
    m_cbAllocated = 0;
}

RTCString &RTCString::operator=(const char *pszThat)
{
    /* An argument further inside the own buffer is not supported. */
    if (pszThat == m_psz)
        return *this;
    // The old text is released before the new copy is allocated, so when the copy throws the
    // string is left empty, not with its former value.
    setNull();
    if (pszThat)
        copyFromN(pszThat, std::strlen(pszThat));
    return *this;
}

RTCString &RTCString::operator=(const RTCString &rThat)
{
    // Needed because setNull would otherwise free the very text about to be copied.
    if (this == &rThat)
        return *this;
    setNull();
    copyFromN(rThat.m_psz, rThat.m_cch);
    return *this;
}

// Overwrites the three members without freeing, so the string must own no buffer on entry:
// constructors zero the members first and the assignments call setNull. pchSrc may be null when
// cchSrc is 0.
void RTCString::copyFromN(const char *pchSrc, size_t cchSrc)
{
    if (cchSrc == 0)
    {
        m_psz         = nullptr;
        m_cch         = 0;
        m_cbAllocated = 0;
        return;
    }
    // The comparison keeps cchSrc + 1 from wrapping to 0; an impossible length takes the same path
    // as a failed allocation.
    char *pszNew = cchSrc < npos ? RTStrAllocTag(cchSrc + 1, RTCSTRING_TAG) : nullptr;
    if (!pszNew)
    {
        // Members are settled before the throw, so an assignment that fails leaves a valid empty
        // string that can be destroyed or reused.
        m_psz         = nullptr;
        m_cch         = 0;
        m_cbAllocated = 0;
        throw std::bad_alloc();
    }
    std::memcpy(pszNew, pchSrc, cchSrc);
    pszNew[cchSrc] = '\0';
    m_psz          = pszNew;
    m_cch          = cchSrc;
    m_cbAllocated  = cchSrc + 1;
}

// Exchanges ownership without allocating. Pointers obtained earlier stay valid but now belong to
// the other string.
void RTCString::swap(RTCString &rThat) noexcept
{
    char  *pszTmp = m_psz;         m_psz = rThat.m_psz;                 rThat.m_psz = pszTmp;
    size_t cchTmp = m_cch;         m_cch = rThat.m_cch;                 rThat.m_cch = cchTmp;
    size_t cbTmp  = m_cbAllocated; m_cbAllocated = rThat.m_cbAllocated; rThat.m_cbAllocated = cbTmp;
}


/*
 * Capacity and raw access.
 */

int RTCString::reserveNoThrow(size_t cb) noexcept
{
    // A request too small for text and terminator succeeds without effect, so text is not cut.
    // Larger requests set the size exactly and may therefore shrink: with 10 bytes of text in a
    // 64-byte buffer, 32 shrinks it while 11 is ignored. On an empty string without a buffer, 1
    // leaves the pointer null.
    if (cb == m_cbAllocated || cb <= m_cch + 1)
        return VINF_SUCCESS;
    // The reallocation works on a local pointer, so on failure the members still describe the old
    // buffer.
    char *psz = m_psz;
    int rc = RTStrReallocTag(&psz, cb, RTCSTRING_TAG);
    if (RT_FAILURE(rc))
        return rc;
    m_psz         = psz;
    m_cbAllocated = cb;
    return VINF_SUCCESS;
}

void RTCString::reserve(size_t cb)
{
    if (RT_FAILURE(reserveNoThrow(cb)))
        throw std::bad_alloc();
}

// Resynchronises the members after text was written straight into the buffer, which must be
// terminated. The recorded capacity becomes length + 1 even if the block is larger: "abc" in 64
// bytes is recorded as 4, so the next append reallocates.
void RTCString::jolt() noexcept
{
    if (!m_psz)
    {
        m_cch         = 0;
        m_cbAllocated = 0;
        return;
    }
    m_cch         = std::strlen(m_psz);
    m_cbAllocated = m_cch + 1;
}

size_t RTCString::uniLength() const noexcept
{
    return m_psz ? RTStrUniLen(m_psz) : 0;
}


/*
 * Appending and formatting.
 */

void RTCString::appendWorker(const char *pchSrc, size_t cchSrc)
{
    size_t const cchNew = m_cch + cchSrc;
    // The first test catches a wrapped sum; the second leaves room for adding the terminator and
    // rounding up to 64 without wrapping.
    if (cchNew < m_cch || cchNew >= npos - 64)
        throw std::bad_alloc();
    // Equality must grow too, as the terminator needs a byte: in a 64-byte buffer a new length of
    // 63 fits, while 64 leads to a 128-byte buffer.
    if (cchNew >= m_cbAllocated)
    {
        /* The source may be this very buffer (appending a string to itself). */
        bool const   fSelf   = m_psz && pchSrc >= m_psz && pchSrc < m_psz + m_cbAllocated;
        // Growing may move the buffer and leave pchSrc dangling, so the position is kept as an
        // offset and turned back into a pointer afterwards.
        size_t const offSelf = fSelf ? (size_t)(pchSrc - m_psz) : 0;
        reserve(RT_ALIGN_Z(cchNew + 1, 64));
        if (fSelf)
            pchSrc = m_psz + offSelf;
    }
    std::memmove(m_psz + m_cch, pchSrc, cchSrc);
    m_psz[cchNew] = '\0';
    m_cch = cchNew;
}

RTCString &RTCString::append(const RTCString &rThat)
{
    // rThat may be this string: the length is passed by value and the worker follows a moved
    // buffer, so "ab" appended to itself gives "abab".
    if (rThat.m_cch)
        appendWorker(rThat.m_psz, rThat.m_cch);
    return *this;
}

RTCString &RTCString::append(const char *pszThat)
{
    if (pszThat && *pszThat)
        appendWorker(pszThat, std::strlen(pszThat));
    return *this;
}

RTCString &RTCString::append(char ch)
{
    // A zero byte would end the text early and make m_cch disagree with strlen, so it is ignored.
    if (!ch)
        return *this;
    /* A byte that fits the buffer is stored in place; a call that needs the
       buffer to grow goes through the common path. */
    size_t const cch = m_cch;
    // Room is needed for the byte and the terminator: with 64 bytes allocated, length 62 is stored
    // in place and 63 is not. Without a buffer the capacity is 0, so the null pointer is not
    // touched.
    if (cch + 1 < m_cbAllocated)
    {
        /* Through locals: a char store may alias the members, which would
           otherwise be read again after it. */
        char * const psz = m_psz;
        psz[cch]     = ch;
        psz[cch + 1] = '\0';
        m_cch        = cch + 1;
        return *this;
    }
    appendWorker(&ch, 1);
    return *this;
}

RTCString &RTCString::appendCodePoint(unsigned int uCodePoint)
{
    // Code points below 0x80 encode as themselves in one byte; 0 ends up ignored by the char
    // overload.
    if (uCodePoint < 0x80)
        return append((char)uCodePoint);
    // Values beyond 31 bits do not fit even a six-byte sequence; the string stays unchanged.
    if (uCodePoint >= 0x80000000U)
        return *this;
    /* An encoding takes at most six bytes. */
    if (m_cch + 6 >= m_cbAllocated)
        reserve(RT_ALIGN_Z(m_cch + 7, 64));
    // The encoder returns the position after its last byte, from which the new length follows;
    // U+20AC, for instance, adds three.
    char *pszEnd = RTStrPutCpInternal(m_psz + m_cch, uCodePoint);
    *pszEnd = '\0';
    m_cch = (size_t)(pszEnd - m_psz);
    return *this;
}

size_t RTCString::printfOutputCallback(void *pvThis, const char *pachChars, size_t cbChars)
{
    RTCString *pThis = static_cast<RTCString *>(pvThis);
    // An empty piece returns before any growth or copy, so pachChars is not looked at.
    if (cbChars == 0)
        return 0;
    size_t const cchNew = pThis->m_cch + cbChars;
    if (cchNew >= pThis->m_cbAllocated)
    {
        /* Double the size, by at most 4 MiB at a time, and at least enough for the new bytes. */
        size_t cbNew = RT_ALIGN_Z(pThis->m_cbAllocated, 64);
        // A 64-byte buffer goes to 128, then 256; from 4 MiB on each step adds 4 MiB, so 8 MiB
        // becomes 12 MiB.
        cbNew += RT_MIN(cbNew, g_cbRTCStringMaxFormatStep);
        // Covers the first piece, where doubling 0 yields 0, and pieces larger than the step: 64
        // bytes allocated and a new length of 300 gives 320.
        if (cbNew <= cchNew)
            cbNew = RT_ALIGN_Z(cchNew + 1, 64);
        pThis->reserve(cbNew);
    }
    std::memcpy(pThis->m_psz + pThis->m_cch, pachChars, cbChars);
    pThis->m_cch = cchNew;
    // Terminating after each piece keeps the string valid even if a later piece fails to allocate.
    pThis->m_psz[cchNew] = '\0';
    return cbChars;
}

namespace {
/** What printfV hands the format engine: the string and whether an allocation failed. */
struct RTCSTRINGPRINTFCTX
{
    RTCString  *pThis;
    // Set at the first failed allocation and not cleared during the run.
    bool        fNoMemory;
    size_t    (*pfnOutput)(void *, const char *, size_t);
};
}

/** The format engine's callback: keeps the exception inside, remembering it for printfV. */
static size_t rtCStringPrintfTrampoline(void *pvArg, const char *pachChars, size_t cbChars) noexcept
{
    RTCSTRINGPRINTFCTX *pCtx = static_cast<RTCSTRINGPRINTFCTX *>(pvArg);
    // Once a piece is lost, later ones are dropped as well; a smaller one might still fit and
    // would leave text with a gap.
    if (pCtx->fNoMemory)
        return 0;
    try
    {
        return pCtx->pfnOutput(pCtx->pThis, pachChars, cbChars);
    }
    catch (const std::bad_alloc &)
    {
        pCtx->fNoMemory = true;
        return 0;
    }
}

RTCString &RTCString::printfV(const char *pszFormat, va_list va)
{
    // The old text is freed before the engine reads its arguments, so neither the format nor an
    // argument may point into this string's buffer.
    setNull();
    RTCSTRINGPRINTFCTX Ctx = { this, false, printfOutputCallback };
    RTStrFormatV(rtCStringPrintfTrampoline, &Ctx, nullptr, nullptr, pszFormat, va);
    // The string then still holds the pieces stored before the failure.
    if (Ctx.fNoMemory)
        throw std::bad_alloc();
    return *this;
}

RTCString &RTCString::printf(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    // va_end has to run in the function that called va_start, also when printfV throws.
    try
    {
        printfV(pszFormat, va);
    }
    catch (...)
    {
        va_end(va);
        throw;
    }
    va_end(va);
    return *this;
}


/*
 * Searching and changing in place.
 */

size_t RTCString::find(const char *pszNeedle, size_t offStart) const
{
    // Also covers a string without a buffer, whose length is 0. An empty string therefore yields
    // npos even for an empty needle.
    if (offStart >= m_cch || !pszNeedle)
        return npos;
    const char *pszHit = RTStrStr(m_psz + offStart, pszNeedle);
    // The result counts from the start of the string, not from offStart: searching "a=b=c" for "="
    // from 2 gives 3.
    return pszHit ? (size_t)(pszHit - m_psz) : npos;
}

// Works on single bytes, so both characters should be 7-bit ones; other values would change parts
// of multi-byte sequences.
void RTCString::findReplace(char chOld, char chNew) noexcept
{
    for (size_t i = 0; i < m_cch; i++)
        if (m_psz[i] == chOld)
            m_psz[i] = chNew;
}

size_t RTCString::count(char ch) const noexcept
{
    if (!m_psz)
        return 0;
    size_t cHits = 0;
    for (const char *psz = m_psz; *psz; psz++)
        if (*psz == ch)
            cHits++;
    return cHits;
}

RTCString &RTCString::toUpper() noexcept
{
    if (m_cch)
    {
        RTStrToUpper(m_psz);
        // Changing case may alter the number of bytes a character takes, so the length is measured
        // again.
        m_cch = std::strlen(m_psz);
    }
    return *this;
}

RTCString &RTCString::toLower() noexcept
{
    if (m_cch)
    {
        RTStrToLower(m_psz);
        m_cch = std::strlen(m_psz);
    }
    return *this;
}

// Offset and limit are in bytes; substrCP takes code points.
RTCString RTCString::substr(size_t offStart, size_t cchMax) const
{
    return RTCString(*this, offStart, cchMax);
}

/** Walks up to @a cCps code points; false when a byte sequence does not decode. */
static bool rtCStringSkipCps(const char **ppsz, size_t cCps)
{
    // A local cursor, so the caller's pointer moves only when the whole walk succeeds. Reaching
    // the terminator early is not a failure.
    const char *psz = *ppsz;
    for (size_t i = 0; i < cCps && *psz; i++)
    {
        RTUNICP uCp;
        if (RT_FAILURE(RTStrGetCpEx(&psz, &uCp)))
            return false;
    }
    *ppsz = psz;
    return true;
}

RTCString RTCString::substrCP(size_t offStart, size_t cchMax) const
{
    if (cchMax == 0)
        return RTCString();
    // The walk reads the first byte at once, so m_psz, which may be null, cannot be used here.
    const char *pszStart = c_str();
    if (!rtCStringSkipCps(&pszStart, offStart))
        return RTCString();
    // The rest is taken without decoding, so an invalid sequence after the start does not empty
    // the result.
    if (cchMax == npos)
        return RTCString(pszStart);
    const char *pszEnd = pszStart;
    if (!rtCStringSkipCps(&pszEnd, cchMax))
        return RTCString();
    // Code points become a byte count through the pointer difference: for the bytes 61 C3 A9 62,
    // offset 1 and limit 1 copy the two bytes C3 A9.
    return RTCString(pszStart, (size_t)(pszEnd - pszStart));
}


/*
 * Comparing.
 */

int RTCString::compare(const char *pszThat, CaseSensitivity cs) const
{
    // An empty string may have no buffer, so it is settled here: equal to null and to "", and
    // before anything else.
    if (m_cch == 0)
        return pszThat && *pszThat ? -1 : 0;
    return cs == CaseSensitive ? RTStrCmp(m_psz, pszThat) : RTStrICmp(m_psz, pszThat);
}

int RTCString::compare(const RTCString &rThat, CaseSensitivity cs) const
{
    return cs == CaseSensitive ? RTStrCmp(m_psz, rThat.m_psz) : RTStrICmp(m_psz, rThat.m_psz);
}

bool RTCString::equals(const char *pszThat) const
{
    if (m_cch == 0)
        return !pszThat || !*pszThat;
    return pszThat && std::strcmp(m_psz, pszThat) == 0;
}

bool RTCString::equals(const RTCString &rThat) const
{
    // The length test rejects most mismatches cheaply, and the zero test keeps possibly null
    // pointers away from memcmp.
    return m_cch == rThat.m_cch && (m_cch == 0 || std::memcmp(m_psz, rThat.m_psz, m_cch) == 0);
}

bool RTCString::equalsIgnoreCase(const char *pszThat) const
{
    if (m_cch == 0)
        return !pszThat || !*pszThat;
    return pszThat && RTStrICmp(m_psz, pszThat) == 0;
}

bool RTCString::equalsIgnoreCase(const RTCString &rThat) const
{
    return RTStrICmp(m_psz, rThat.m_psz) == 0;
}

bool RTCString::operator<(const RTCString &rThat) const
{
    return RTStrCmp(m_psz, rThat.m_psz) < 0;
}

bool RTCString::operator>(const RTCString &rThat) const
{
    return RTStrCmp(m_psz, rThat.m_psz) > 0;
}

bool RTCString::operator<(const char *pszThat) const
{
    if (m_cch == 0)
        return pszThat && *pszThat;
    return compare(pszThat) < 0;
}

bool RTCString::operator>(const char *pszThat) const
{
    // Nothing sorts before the empty string, so it is not greater than any argument.
    if (m_cch == 0)
        return false;
    return compare(pszThat) > 0;
}

bool RTCString::startsWith(const RTCString &rThat, CaseSensitivity cs) const
{
    // An empty prefix does not count as a match.
    if (m_cch == 0 || rThat.m_cch == 0 || rThat.m_cch > m_cch)
        return false;
    return cs == CaseSensitive ? RTStrNCmp(m_psz, rThat.m_psz, rThat.m_cch) == 0
                               : RTStrNICmp(m_psz, rThat.m_psz, rThat.m_cch) == 0;
}

bool RTCString::endsWith(const RTCString &rThat, CaseSensitivity cs) const
{
    if (m_cch == 0 || m_cch < rThat.m_cch)
        return false;
    // The tail starts where a suffix of that length would: 8 bytes of text and a 3-byte suffix
    // give offset 5. Both strings end at their terminators, so no length limit is needed.
    const char *pszTail = m_psz + (m_cch - rThat.m_cch);
    return cs == CaseSensitive ? RTStrCmp(pszTail, rThat.m_psz) == 0
                               : RTStrICmp(pszTail, rThat.m_psz) == 0;
}

bool RTCString::contains(const RTCString &rThat, CaseSensitivity cs) const
{
    if (!m_psz)
        return false;
    // c_str() stands in for the needle's pointer, which may be null when rThat is empty.
    return cs == CaseSensitive ? RTStrStr(m_psz, rThat.c_str()) != nullptr
                               : RTStrIStr(m_psz, rThat.c_str()) != nullptr;
}


/*
 * Conversion to numbers.
 */

int32_t RTCString::toInt32() const
{
    // The plain conversions return only a value; callers that must tell a failure from a number
    // use toInt, which returns a status.
    return RTStrToInt32(c_str());
}

uint32_t RTCString::toUInt32() const
{
    return RTStrToUInt32(c_str());
}

int64_t RTCString::toInt64() const
{
    return RTStrToInt64(c_str());
}

uint64_t RTCString::toUInt64() const
{
    return RTStrToUInt64(c_str());
}

int RTCString::toInt(uint64_t &ri) const
{
    // ri is left untouched in this case.
    if (!m_psz)
        return VERR_NO_DIGITS;
    return RTStrToUInt64Ex(m_psz, nullptr, 0, &ri);
}

int RTCString::toInt(uint32_t &ri) const
{
    if (!m_psz)
        return VERR_NO_DIGITS;
    return RTStrToUInt32Ex(m_psz, nullptr, 0, &ri);
}


/*
 * Concatenation, splitting and joining.
 */

RTCString operator+(const RTCString &rLeft, const RTCString &rRight)
{
    RTCString strResult(rLeft);
    strResult.append(rRight);
    return strResult;
}

RTCString operator+(const RTCString &rLeft, const char *pszRight)
{
    RTCString strResult(rLeft);
    strResult.append(pszRight);
    return strResult;
}

RTCString operator+(const char *pszLeft, const RTCString &rRight)
{
    // A null pszLeft counts as empty text here.
    RTCString strResult(pszLeft);
    strResult.append(rRight);
    return strResult;
}

RTCList<RTCString> RTCString::split(const RTCString &rSep, SplitMode enmMode) const
{
    RTCList<RTCString> WorkList(RTCList<RTCString>::s_cGrowBy);
    if (!m_psz)
        return RTCList<RTCString>(0);
    // An empty separator would be found at the current position without advancing it, and the loop
    // would not end; the whole string becomes the single part.
    if (rSep.isEmpty())
        WorkList.append(*this);
    else
    {
        size_t      cchLeft = m_cch;
        const char *pszPos  = m_psz;
        // Ends as soon as the text is used up, so a trailing separator adds no empty part: "a,,b,"
        // split at "," with KeepEmptyParts gives "a", "" and "b".
        while (cchLeft)
        {
            const char *pszHit = RTStrStr(pszPos, rSep.m_psz);
            if (!pszHit)
            {
                WorkList.append(RTCString(pszPos, cchLeft));
                break;
            }
            size_t const cchPart = (size_t)(pszHit - pszPos);
            if (cchPart || enmMode == KeepEmptyParts)
                WorkList.append(RTCString(pszPos, cchPart));
            // Cannot wrap, as the hit and the whole separator lie within the remaining text.
            cchLeft -= cchPart + rSep.m_cch;
            pszPos   = pszHit + rSep.m_cch;
        }
    }

    /* The result holds exactly as many element pointers as parts. */
    RTCList<RTCString> Result(WorkList.size());
    for (size_t i = 0; i < WorkList.size(); i++)
        Result.append(WorkList[i]);
    return Result;
}

RTCString RTCString::join(const RTCList<RTCString> &rList, const RTCString &rSep)
{
    return joinEx(rList, RTCString(), rSep);
}

RTCString RTCString::joinEx(const RTCList<RTCString> &rList, const RTCString &rPrefix, const RTCString &rSep)
{
    RTCString strResult;
    size_t const cElements = rList.size();
    if (cElements == 0)
        return strResult;
    if (cElements == 1)
    {
        strResult.append(rPrefix);
        strResult.append(rList[0]);
        return strResult;
    }

    // Sized up front so that the appends below need no reallocation. Joining "ab", "c" and "d"
    // with ", " and no prefix gives 2 * 2 + 2 + 4 = 10, enough for 8 characters and the
    // terminator.
    size_t cbNeeded = (cElements - 1) * (rPrefix.m_cch + rSep.m_cch) + 2;
    for (size_t i = 0; i < cElements; i++)
        cbNeeded += rList[i].m_cch;
    strResult.reserve(cbNeeded);
    for (size_t i = 0; i < cElements - 1; i++)
    {
        strResult.append(rPrefix);
        strResult.append(rList[i]);
        strResult.append(rSep);
    }
    strResult.append(rList[cElements - 1]);
    return strResult;
}
