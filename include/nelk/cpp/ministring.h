/*
 * RTCString: the UTF-8 string class of the library's class layers.
 *
 * A string owns at most one heap buffer made with the string allocator
 * (RTStrAllocTag / RTStrReallocTag, freed with RTStrFree) and keeps the text's
 * length and the buffer's size beside it.  An empty string normally has no
 * buffer at all; c_str() then answers a static empty text.  Comparison, case
 * mapping, number parsing and formatting go to the library's C functions.
 * Unlike the C interface this class reports allocation failure by throwing
 * std::bad_alloc (reserveNoThrow returns the status instead).  C++ only.
 */
#ifndef NELK_CPP_MINISTRING_H
#define NELK_CPP_MINISTRING_H

#ifndef __cplusplus
# error "nelk/cpp/ministring.h is a C++ header"
#endif

#include <nelk/types.h>
#include <nelk/cpp/list.h>

#include <stdarg.h>
#include <new>

/** The allocation tag of string buffers. */
#define RTCSTRING_TAG   "nelk/cpp/ministring.h"

class RT_EXPORT_SYMBOL RTCString
{
public:
    /** As a result: not found; as a length: up to the end. */
    static const size_t npos;

    /** How comparisons and searches treat letter case. */
    enum CaseSensitivity
    {
        CaseSensitive = 0,
        CaseInsensitive = 1
    };

    /** What split does with empty parts. */
    enum SplitMode
    {
        KeepEmptyParts = 0,
        RemoveEmptyParts = 1
    };

    /*
     * Construction, assignment, destruction.
     */
    RTCString();
    RTCString(const RTCString &rThat);
    RTCString(const char *pszThat);
    /** At most @a cchMax bytes of @a rThat starting at byte offset @a offStart. */
    RTCString(const RTCString &rThat, size_t offStart, size_t cchMax = npos);
    /** The first @a cchMax bytes of @a pszThat, or fewer when a terminator comes first. */
    RTCString(const char *pszThat, size_t cchMax);
    /** @a cTimes copies of @a ch. */
    RTCString(size_t cTimes, char ch);
    /** The text formatted as by printfV. */
    RTCString(const char *pszFormat, va_list va);
    virtual ~RTCString();

    /** Frees the buffer: the string is empty without a buffer. */
    void setNull();
    /** The same as setNull. */
    void cleanup() { setNull(); }

    RTCString &operator=(const char *pszThat);
    RTCString &operator=(const RTCString &rThat);

    /** Exchanges buffer, length and size with another string. */
    void swap(RTCString &rThat) noexcept;

    /*
     * Capacity and raw access.
     */
    /** Reallocates the buffer to exactly @a cb bytes unless that is the size already or at most length + 1. */
    void reserve(size_t cb);
    /** As reserve, returning VINF_SUCCESS or VERR_NO_STR_MEMORY instead of throwing. */
    int reserveNoThrow(size_t cb) noexcept;
    /** The text; never NULL. */
    const char *c_str() const noexcept { return m_psz ? m_psz : s_szEmpty; }
    /** The buffer itself (NULL without one); call jolt() after writing into it. */
    char *mutableRaw() noexcept { return m_psz; }
    /** Takes over what the caller wrote into the buffer: length from the terminator, size length + 1. */
    void jolt() noexcept;
    /** The byte at index @a i, or 0 at or past the end. */
    char operator[](size_t i) const noexcept { return i < m_cch ? m_psz[i] : '\0'; }
    bool isEmpty() const noexcept    { return m_cch == 0; }
    bool isNotEmpty() const noexcept { return m_cch != 0; }
    /** The number of code points; 0 without a buffer. */
    size_t uniLength() const noexcept;

    /*
     * Appending.
     */
    RTCString &append(const RTCString &rThat);
    RTCString &append(const char *pszThat);
    RTCString &append(char ch);
    RTCString &appendCodePoint(unsigned int uCodePoint);
    RTCString &operator+=(const RTCString &rThat) { return append(rThat); }
    RTCString &operator+=(const char *pszThat)    { return append(pszThat); }
    RTCString &operator+=(char ch)                { return append(ch); }

    /** Replaces the text with the formatted one (RTStrFormatV). */
    RTCString &printf(const char *pszFormat, ...);
    RTCString &printfV(const char *pszFormat, va_list va);

    /*
     * Searching and changing in place.
     */
    /** Byte offset of the first occurrence of @a pszNeedle at or after @a offStart, or npos. */
    size_t find(const char *pszNeedle, size_t offStart = 0) const;
    /** Replaces every byte @a chOld within the length by @a chNew. */
    void findReplace(char chOld, char chNew) noexcept;
    /** The number of bytes equal to @a ch. */
    size_t count(char ch) const noexcept;
    RTCString &toUpper() noexcept;
    RTCString &toLower() noexcept;
    /** At most @a cchMax bytes from byte offset @a offStart. */
    RTCString substr(size_t offStart, size_t cchMax = npos) const;
    /** At most @a cchMax code points from code point @a offStart. */
    RTCString substrCP(size_t offStart, size_t cchMax = npos) const;

    /*
     * Comparing.
     */
    int  compare(const char *pszThat, CaseSensitivity cs = CaseSensitive) const;
    int  compare(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const;
    bool equals(const char *pszThat) const;
    bool equals(const RTCString &rThat) const;
    bool equalsIgnoreCase(const char *pszThat) const;
    bool equalsIgnoreCase(const RTCString &rThat) const;
    bool operator==(const char *pszThat) const      { return equals(pszThat); }
    bool operator==(const RTCString &rThat) const   { return equals(rThat); }
    bool operator!=(const char *pszThat) const      { return !equals(pszThat); }
    bool operator!=(const RTCString &rThat) const   { return !equals(rThat); }
    bool operator<(const RTCString &rThat) const;
    bool operator>(const RTCString &rThat) const;
    bool operator<(const char *pszThat) const;
    bool operator>(const char *pszThat) const;
    bool startsWith(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const;
    bool endsWith(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const;
    bool contains(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const;

    /*
     * Conversion to numbers.
     */
    int32_t  toInt32() const;
    uint32_t toUInt32() const;
    int64_t  toInt64() const;
    uint64_t toUInt64() const;
    /** Base from the prefix; the parser's status, VERR_NO_DIGITS without a buffer. */
    int toInt(uint64_t &ri) const;
    int toInt(uint32_t &ri) const;

    /*
     * Splitting and joining.
     */
    RTCList<RTCString> split(const RTCString &rSep, SplitMode enmMode = KeepEmptyParts) const;
    static RTCString join(const RTCList<RTCString> &rList, const RTCString &rSep);
    static RTCString joinEx(const RTCList<RTCString> &rList, const RTCString &rPrefix, const RTCString &rSep);

protected:
    /** Takes over a new copy of exactly @a cchSrc bytes; does not free an old buffer. */
    void copyFromN(const char *pchSrc, size_t cchSrc);
    /** The format engine's output callback for this class (@a pvThis is the string). */
    static size_t printfOutputCallback(void *pvThis, const char *pachChars, size_t cbChars);

    /** The buffer, or NULL. */
    char   *m_psz;
    /** The length of the text in bytes, without the terminator. */
    size_t  m_cch;
    /** The size of the buffer in bytes. */
    size_t  m_cbAllocated;

private:
    void appendWorker(const char *pchSrc, size_t cchSrc);

    /** What c_str answers without a buffer. */
    static const char s_szEmpty[1];
};

RT_EXPORT_SYMBOL RTCString operator+(const RTCString &rLeft, const RTCString &rRight);
RT_EXPORT_SYMBOL RTCString operator+(const RTCString &rLeft, const char *pszRight);
RT_EXPORT_SYMBOL RTCString operator+(const char *pszLeft, const RTCString &rRight);

#endif /* NELK_CPP_MINISTRING_H */
