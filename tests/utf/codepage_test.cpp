/*
 * The code page: the platform layer's UTF-8 code-page conversions and
 * locale comparison with their Windows buffer and error conventions, and the
 * runtime's code-page functions and locale-aware comparison over them,
 * including their failure paths through fault injection.
 */
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Tests here arm platform faults that outlast the call arming them, so each one runs under this
// fixture, whose teardown clears them.
class CodePage : public testing::Test
{
protected:
    // Runs even when an ASSERT leaves the test body early, so a fault that was armed but not used
    // up cannot fail the next test.
    void TearDown() override { platFaultReset(); }
};

} /* anonymous namespace */

TEST_F(CodePage, PlatformCodePagesAreUtf8)
{
    // 65001 is the number of CP_UTF8. The later tests rest on this, since they hand UTF-8 bytes to
    // CP_ACP and CP_OEMCP.
    EXPECT_EQ(GetACP(), 65001U);
    EXPECT_EQ(GetOEMCP(), 65001U);
}

TEST_F(CodePage, MultiByteToWideCharConventions)
{
    // 'a', U+00E9 in two bytes and U+1F600 in four. In UTF-16 that is 1 + 1 + 2 = 4 units, or 5
    // when a length of -1 brings in the terminator.
    const char *psz = "a\xc3\xa9\xf0\x9f\x98\x80";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0), 5);     /* with terminator */
    // An explicit length of 3 ends after U+00E9 and adds no terminator, hence 2.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, psz, 3, nullptr, 0), 2);

    WCHAR awc[5];
    EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, 0, psz, -1, awc, 5), 5);
    // U+1F600 less 0x10000 is 0xf600. Its upper ten bits, 0x3d, give 0xd83d and its lower ten,
    // 0x200, give 0xde00.
    EXPECT_EQ(awc[2], 0xd83d);
    EXPECT_EQ(awc[3], 0xde00);
    EXPECT_EQ(awc[4], 0);

    // Cleared first so that the error read below must come from this call.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, psz, -1, awc, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    /* Invalid input: each maximal invalid part replaced, or refused when asked. */
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xed\xa0\x80z", 4, awc, 5), 4);
    // ED cannot be followed by A0, because that would encode a surrogate. Each of the three bytes
    // is therefore an invalid part of its own: three U+FFFD and the 'z' make 4.
    EXPECT_EQ(awc[0], 0xfffd);
    EXPECT_EQ(awc[2], 0xfffd);
    EXPECT_EQ(awc[3], 'z');
    // E2 82 is a proper start of a three-byte sequence, so both bytes form one invalid part and
    // give a single U+FFFD.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xe2\x82z", 3, awc, 5), 2);
    EXPECT_EQ(awc[0], 0xfffd);
    EXPECT_EQ(awc[1], 'z');
    // C0 80 is an overlong form of NUL, which must not pass as a real terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xc0\x80", 2, awc, 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // These bytes would decode to 0x110000, one past the last code point.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xf4\x90\x80\x80", 4, awc, 5), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xe2\x82", 2, awc, 5), 1);  /* truncated: one U+FFFD */
    EXPECT_EQ(awc[0], 0xfffd);

    // A length of zero is an error rather than an empty conversion, so callers must handle empty
    // counted input themselves.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, psz, 0, awc, 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(1252, 0, psz, -1, awc, 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x1, psz, -1, awc, 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST_F(CodePage, WideCharToMultiByteConventions)
{
    static const WCHAR s_wsz[] = { 'a', 0xe9, 0xd83d, 0xde00, 0 };
    // 1 + 2 + 4 bytes of text and the terminator make 8.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, s_wsz, -1, nullptr, 0, nullptr, nullptr), 8);
    char szBuf[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, s_wsz, -1, szBuf, 8, nullptr, nullptr), 8);
    EXPECT_STREQ(szBuf, "a\xc3\xa9\xf0\x9f\x98\x80");
    // Seven bytes would hold the text but not its terminator, and the call fails instead of
    // returning a shortened result.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, s_wsz, -1, szBuf, 7, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // A low surrogate with no high one before it. The array has no terminator, so its length has
    // to be passed.
    static const WCHAR s_wszLone[] = { 0xdc00, 'x' };
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, s_wszLone, 2, szBuf, 8, nullptr, nullptr), 4);
    // The three bytes of U+FFFD and the 'x'. A counted conversion adds no terminator, so a string
    // comparison would read too far.
    EXPECT_EQ(std::memcmp(szBuf, "\xef\xbf\xbdx", 4), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s_wszLone, 2, szBuf, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    // UTF-8 has no default character to report, so a non-null pointer for that flag is a parameter
    // error even with valid text.
    BOOL fUsedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, s_wsz, -1, szBuf, 8, nullptr, &fUsedDefault), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

namespace
{

/** The conversion one code point at a time (the reference for the conversion's fast paths). */
int refWideCharToUtf8(DWORD fFlags, const WCHAR *pwc, int cwcIn, char *pchOut, int cbOut, DWORD *pdwErr)
{
    size_t cwc = 0;
    // With -1 the terminator counts as input: it is converted like any other unit and included in
    // the result.
    if (cwcIn == -1)
    {
        while (pwc[cwc])
            cwc++;
        cwc++;
    }
    else
        cwc = (size_t)cwcIn;
    size_t cbDone = 0;
    for (size_t off = 0; off < cwc;)
    {
        uint32_t uCp = pwc[off];
        size_t   cwcCp = 1;
        bool     fValid = uCp < 0xd800 || uCp > 0xdfff;
        // The bound is tested before the next unit is read. A high surrogate in last place is thus
        // unpaired, whatever lies behind the limit.
        if (!fValid && uCp < 0xdc00 && off + 1 < cwc && pwc[off + 1] >= 0xdc00 && pwc[off + 1] <= 0xdfff)
        {
            // For 0xd83d, 0xde00 this is 0x10000 + (0x3d << 10 | 0x200) = 0x1f600.
            uCp = 0x10000 + (((uCp & 0x3ff) << 10) | (pwc[off + 1] & 0x3ffu));
            cwcCp = 2;
            fValid = true;
        }
        if (!fValid)
        {
            if (fFlags & WC_ERR_INVALID_CHARS)
            {
                *pdwErr = ERROR_NO_UNICODE_TRANSLATION;
                // Bytes of earlier code points stay in the output. The caller compares them too,
                // so they must not be cleared here.
                return 0;
            }
            // Only the bad unit is used up: 0xd800 before 'a' gives U+FFFD and then 'a'.
            uCp = 0xfffd;
        }
        off += cwcCp;
        // Encoded aside first, so that a code point that does not fit leaves none of its bytes in
        // the output.
        unsigned char ab[4];
        size_t cb;
        if (uCp < 0x80)
        {
            ab[0] = (unsigned char)uCp;
            cb = 1;
        }
        else if (uCp < 0x800)
        {
            ab[0] = (unsigned char)(0xc0 | (uCp >> 6));
            ab[1] = (unsigned char)(0x80 | (uCp & 0x3f));
            cb = 2;
        }
        else if (uCp < 0x10000)
        {
            // U+20AC gives 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c, which is E2 82 AC.
            ab[0] = (unsigned char)(0xe0 | (uCp >> 12));
            ab[1] = (unsigned char)(0x80 | ((uCp >> 6) & 0x3f));
            ab[2] = (unsigned char)(0x80 | (uCp & 0x3f));
            cb = 3;
        }
        else
        {
            ab[0] = (unsigned char)(0xf0 | (uCp >> 18));
            ab[1] = (unsigned char)(0x80 | ((uCp >> 12) & 0x3f));
            ab[2] = (unsigned char)(0x80 | ((uCp >> 6) & 0x3f));
            ab[3] = (unsigned char)(0x80 | (uCp & 0x3f));
            cb = 4;
        }
        // A size of zero only measures, and pchOut is not touched, so it may be null.
        if (cbOut != 0)
        {
            if (cbDone + cb > (size_t)cbOut)
            {
                *pdwErr = ERROR_INSUFFICIENT_BUFFER;
                return 0;
            }
            memcpy(pchOut + cbDone, ab, cb);
        }
        cbDone += cb;
    }
    return (int)cbDone;
}

} /* anonymous namespace */

TEST_F(CodePage, WideCharToMultiByteMatchesCodePointConversion)
{
    /* Every input with every output size from "ask" through one more than
       needed, both flag values, by length and terminated: result, last
       error and every byte of the output (partial output of a too small
       buffer included) as the code-point-at-a-time conversion gives them. */
    static const std::u16string s_awstrInputs[] =
    {
        u"a",
        u"plain ascii text of some length",
        u"\u00e9",
        u"ab\u00e9cd",
        u"\u00e9abc",
        u"abc\u20ac",
        u"x\U0001F600y\u00e9z",
        std::u16string(u"ab\0cd", 5),
        std::u16string(1, (char16_t)0xd800) + u"abc",
        u"abc" + std::u16string(1, (char16_t)0xdc00),
        u"ab" + std::u16string(1, (char16_t)0xd83d) + u"cd",
        u"ab" + std::u16string(1, (char16_t)0xd83d),
        std::u16string(u"\x7f\x80\x7f", 3),
    };
    for (const std::u16string &wstr : s_awstrInputs)
        for (int fTerminated = 0; fTerminated <= 1; fTerminated++)
            for (DWORD fFlags : { (DWORD)0, (DWORD)WC_ERR_INVALID_CHARS })
            {
                const WCHAR *pwc = (const WCHAR *)wstr.c_str();
                int const cwcIn = fTerminated ? -1 : (int)wstr.size();
                // With -1 the conversion would end at the embedded zero, so such input runs by
                // length only.
                if (fTerminated && wstr.find(u'\0') != std::u16string::npos)
                    continue;
                DWORD dwErrIgnored = 0;
                // Invalid input under WC_ERR_INVALID_CHARS measures as 0, which leaves just the
                // sizes 0 and 1 to try.
                int const cbNeeded = refWideCharToUtf8(fFlags, pwc, cwcIn, nullptr, 0, &dwErrIgnored);
                for (int cbBuf = 0; cbBuf <= cbNeeded + 1; cbBuf++)
                {
                    // The extra byte is a guard: a write past cbBuf changes its '#'. Equal filling
                    // also makes bytes that neither side wrote compare equal.
                    std::vector<char> abWant((size_t)cbBuf + 1, '#'), abGot((size_t)cbBuf + 1, '#');
                    DWORD dwErrWant = 0;
                    int const cbWant = refWideCharToUtf8(fFlags, pwc, cwcIn, cbBuf ? abWant.data() : nullptr, cbBuf,
                                                         &dwErrWant);
                    SetLastError(0);
                    int const cbGot = WideCharToMultiByte(CP_UTF8, fFlags, pwc, cwcIn, cbBuf ? abGot.data() : nullptr,
                                                          cbBuf, nullptr, nullptr);
                    // Read at once, before the string building below can make calls that change
                    // it.
                    DWORD const dwErrGot = GetLastError();
                    std::string const strWhat = "input #" + std::to_string(&wstr - &s_awstrInputs[0])
                                              + " terminated " + std::to_string(fTerminated) + " flags "
                                              + std::to_string(fFlags) + " size " + std::to_string(cbBuf);
                    EXPECT_EQ(cbGot, cbWant) << strWhat;
                    // No input is empty, so 0 can only mean failure. After a success the last
                    // error carries no meaning and is not compared.
                    if (cbWant == 0)
                    {
                        EXPECT_EQ(dwErrGot, dwErrWant) << strWhat;
                    }
                    EXPECT_EQ(abGot, abWant) << strWhat;
                }
            }
}

TEST_F(CodePage, CompareStringWIgnoringCase)
{
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"Hello", -1, u"hELLO", -1), CSTR_EQUAL);
    // Without the flag case decides, and 'H' sorts before 'h'.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"Hello", -1, u"hello", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abc", -1, u"ABD", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abc", -1, u"AB", -1), CSTR_GREATER_THAN);
    // The counts of 3 leave out the differing fourth letters.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abcX", 3, u"ABCY", 3), CSTR_EQUAL);
    // Zero is kept for failure. CSTR_EQUAL is 2, so a caller must not test for equality with zero.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0x10, u"a", -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST_F(CodePage, Utf8ToCurrentCP)
{
    // Even an empty result is an allocated string that the caller has to free.
    char *psz = nullptr;
    ASSERT_EQ(RTStrUtf8ToCurrentCP(&psz, ""), VINF_SUCCESS);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(psz[0], '\0');
    RTStrFree(psz);

    // The text passes through UTF-16 and back to a UTF-8 code page, so the same bytes must return,
    // the surrogate pair included.
    ASSERT_EQ(RTStrUtf8ToCurrentCP(&psz, "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"), VINF_SUCCESS);
    EXPECT_STREQ(psz, "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80");
    RTStrFree(psz);

    /* The UTF-16 step refuses bad UTF-8 with its own status. */
    EXPECT_EQ(RTStrUtf8ToCurrentCP(&psz, "a\xc0\x80"), VERR_INVALID_UTF8_ENCODING);
    // psz still held the freed string before the call, so null shows that failure resets the
    // output.
    EXPECT_EQ(psz, nullptr);

    /* Platform failures come back as the converted last error. */
    platFaultInject("WideCharToMultiByte", ERROR_NO_UNICODE_TRANSLATION, 1);
    // This and the next injection raise different errors and expect different statuses, so one
    // fixed failure code would not pass.
    EXPECT_EQ(RTStrUtf8ToCurrentCP(&psz, "abc"), VERR_NO_TRANSLATION);
    EXPECT_EQ(psz, nullptr);
    platFaultInject("WideCharToMultiByte", ERROR_INVALID_PARAMETER, 2);
    EXPECT_EQ(RTStrUtf8ToCurrentCP(&psz, "abc"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(psz, nullptr);
}

TEST_F(CodePage, CurrentCPToUtf8)
{
    char *psz = nullptr;
    ASSERT_EQ(RTStrCurrentCPToUtf8(&psz, ""), VINF_SUCCESS);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(psz[0], '\0');
    RTStrFree(psz);

    ASSERT_EQ(RTStrCurrentCPToUtf8(&psz, "caf\xc3\xa9 \xf0\x9f\x98\x80"), VINF_SUCCESS);
    EXPECT_STREQ(psz, "caf\xc3\xa9 \xf0\x9f\x98\x80");
    RTStrFree(psz);

    /* Invalid bytes in the code page become U+FFFD, as the platform converts them. */
    ASSERT_EQ(RTStrCurrentCPToUtf8(&psz, "a\xff"), VINF_SUCCESS);
    // 0xff can start no UTF-8 sequence. This direction replaces it, while RTStrUtf8ToCurrentCP
    // refuses bad input.
    EXPECT_STREQ(psz, "a\xef\xbf\xbd");
    RTStrFree(psz);

    platFaultInject("MultiByteToWideChar", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTStrCurrentCPToUtf8(&psz, "abc"), VERR_NO_MEMORY);
    EXPECT_EQ(psz, nullptr);
}

TEST_F(CodePage, LocaleICmp)
{
    static const RTUTF16 s_wszHello[] = { 'H', 'e', 'l', 'l', 'o', 0 };
    static const RTUTF16 s_wszHELLO[] = { 'h', 'E', 'L', 'L', 'O', 0 };
    static const RTUTF16 s_wszA[] = { 'a', 0 };
    static const RTUTF16 s_wszB[] = { 'B', 0 };
    static const RTUTF16 s_wszEAcute[] = { 0xc9, 0 };       /* É */
    static const RTUTF16 s_wszeAcute[] = { 0xe9, 0 };       /* é */
    EXPECT_EQ(RTUtf16LocaleICmp(s_wszHello, s_wszHello), 0);
    // Null sorts before a string and is settled without failing.
    EXPECT_EQ(RTUtf16LocaleICmp(nullptr, s_wszA), -1);
    EXPECT_EQ(RTUtf16LocaleICmp(s_wszA, nullptr), 1);
    EXPECT_EQ(RTUtf16LocaleICmp(s_wszHello, s_wszHELLO), 0);
    // The order is that of the folded letters: the raw units 0x61 and 0x42 would give the
    // opposite.
    EXPECT_EQ(RTUtf16LocaleICmp(s_wszA, s_wszB), -1);
    EXPECT_EQ(RTUtf16LocaleICmp(s_wszB, s_wszA), 1);
    // Folding reaches beyond ASCII.
    EXPECT_EQ(RTUtf16LocaleICmp(s_wszEAcute, s_wszeAcute), 0);

    platFaultInject("CompareStringW", ERROR_INVALID_PARAMETER, 1);
    // -2 sets a failed comparison apart from the order results, but a caller that looks only at
    // the sign takes it for "less".
    EXPECT_EQ(RTUtf16LocaleICmp(s_wszA, s_wszB), -2);
}
