/*
 * Tests of the string class RTCString and the string list it splits into and
 * joins from: construction and assignment (null texts, offsets, counts),
 * buffer size rules of reserve, jolt and appending, formatting growth,
 * searching, case mapping, code-point substrings, the comparison rules for
 * empty strings with and without buffers, number conversion, split and
 * joinEx, and allocation failure as std::bad_alloc.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/cpp/ministring.h>
#include <nelk/err.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

/** Opens the buffer fields and copyFromN to the tests. */
class TestString : public RTCString
{
public:
    using RTCString::RTCString;
    // Inherited constructors leave out the base's copy constructor, so turning a plain RTCString
    // into a TestString needs this one. The statement str = strOther in the assignment test
    // depends on it.
    TestString(const RTCString &rThat) : RTCString(rThat) {}
    const char *buffer() const { return m_psz; }
    size_t      length() const { return m_cch; }
    size_t      size() const   { return m_cbAllocated; }
    // Dropping the old buffer first means copyFromN starts from a string without one. That is why
    // copying zero bytes after "hel" ends with a null buffer.
    void        copyN(const char *pch, size_t cch) { setNull(); copyFromN(pch, cch); }
    static size_t output(RTCString *pStr, const char *pch, size_t cch) { return printfOutputCallback(pStr, pch, cch); }
    // Naming the field through TestString satisfies the access check, while the pointer keeps the
    // type char *RTCString::* and so can be applied to a plain RTCString.
    static constexpr char  *RTCString::*s_pmPsz         = &TestString::m_psz;
    static constexpr size_t RTCString::*s_pmCbAllocated = &TestString::m_cbAllocated;
};

/** The buffer fields of any string, read through member pointers formed in the subclass. */
struct OpenFields
{
    // Held by reference, so nothing is copied and the buffer seen is the string's own. With a
    // temporary, as in open(RTCString(strAbc, 3)), the view must be used within the same
    // expression.
    const RTCString &rStr;
    const char *buffer() const { return rStr.*TestString::s_pmPsz; }
    size_t      size() const   { return rStr.*TestString::s_pmCbAllocated; }
};

OpenFields open(const RTCString &rStr)
{
    return OpenFields{ rStr };
}

std::vector<std::string> toVector(const RTCList<RTCString> &rList)
{
    std::vector<std::string> vec;
    // Reading through c_str turns an element without a buffer into "", so the expected tables need
    // not tell null and empty parts apart.
    for (size_t i = 0; i < rList.size(); i++)
        vec.push_back(rList[i].c_str());
    return vec;
}

// Variadic wrapper that reaches the constructor taking a va_list. For example, "%s-%d" with "n"
// and 7 gives "n-7".
RTCString formatted(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTCString str(pszFormat, va);
    // The constructor has already used up the argument list, so it can be closed here, and it must
    // be closed before the function returns.
    va_end(va);
    return str;
}

} /* namespace */


TEST(MiniString, Construction)
{
    EXPECT_EQ(RTCString::npos, ~(size_t)0);

    // A default string allocates nothing, yet c_str still returns a readable empty text, so
    // callers can print it without a null check.
    TestString strEmpty;
    EXPECT_EQ(strEmpty.buffer(), nullptr);
    EXPECT_EQ(strEmpty.length(), 0u);
    EXPECT_EQ(strEmpty.size(), 0u);
    EXPECT_STREQ(strEmpty.c_str(), "");

    TestString strNull((const char *)nullptr);
    EXPECT_EQ(strNull.buffer(), nullptr);
    EXPECT_STREQ(strNull.c_str(), "");
    EXPECT_TRUE(strNull.isEmpty());

    TestString strAbc("abc");
    EXPECT_STREQ(strAbc.c_str(), "abc");
    EXPECT_EQ(strAbc.length(), 3u);
    // The constructor allocates exactly the text plus its terminator, 3 + 1 = 4. Appending follows
    // another rule and rounds up to 64.
    EXPECT_EQ(strAbc.size(), 4u);
    EXPECT_TRUE(strAbc.isNotEmpty());

    // Offset 3 equals the length, so no text is left and no buffer is allocated. An offset past
    // the end, such as 7 below, is accepted in the same way.
    EXPECT_EQ(open(RTCString(strAbc, 3)).buffer(), nullptr);
    EXPECT_STREQ(RTCString(strAbc, 1, 1).c_str(), "b");
    EXPECT_STREQ(RTCString(strAbc, 1).c_str(), "bc");
    EXPECT_STREQ(RTCString(strAbc, 7, 2).c_str(), "");

    // With a C text the second argument is a byte count, but with a string it is an offset:
    // ("abcdef", 2) gives "ab", while (strAbc, 1) gives "bc". A count beyond the terminator stops
    // at the terminator.
    EXPECT_STREQ(RTCString("abcdef", 2).c_str(), "ab");
    EXPECT_STREQ(RTCString("ab", 10).c_str(), "ab");
    EXPECT_EQ(open(RTCString((const char *)nullptr, 3)).buffer(), nullptr);

    TestString strX(3, 'x');
    EXPECT_STREQ(strX.c_str(), "xxx");
    EXPECT_EQ(strX.length(), 3u);
    EXPECT_EQ(strX.size(), 4u);
    TestString strZeros(2, '\0');
    // The stored length counts both zero bytes although strlen on the buffer would return 0, so
    // length and C text length can differ.
    EXPECT_EQ(strZeros.length(), 2u);
    EXPECT_NE(strZeros.buffer(), nullptr);
    EXPECT_EQ(open(RTCString((size_t)0, 'x')).buffer(), nullptr);

    EXPECT_STREQ(formatted("%s-%d", "n", 7).c_str(), "n-7");

    /* A copy of a string with a buffer but no text has no buffer. */
    TestString strReserved;
    strReserved.reserve(10);
    TestString strCopy(strReserved);
    EXPECT_EQ(strCopy.buffer(), nullptr);
    TestString strCopy2(strAbc);
    EXPECT_STREQ(strCopy2.c_str(), "abc");
    // Different addresses show that the copy owns a buffer of its own, so changing or freeing one
    // string leaves the other intact.
    EXPECT_NE(strCopy2.buffer(), strAbc.buffer());
}

TEST(MiniString, AssignmentAndSwap)
{
    TestString str("one");
    // TestString's implicit assignment operator hides those of the base, so the literal first
    // becomes a temporary TestString, which is then assigned.
    str = "two";
    EXPECT_STREQ(str.c_str(), "two");
    str = str.c_str();                     /* its own buffer: nothing happens */
    EXPECT_STREQ(str.c_str(), "two");
    str = (const char *)nullptr;
    EXPECT_EQ(str.buffer(), nullptr);

    RTCString strOther("three");
    str = strOther;
    EXPECT_STREQ(str.c_str(), "three");
    const char *pszBefore = str.buffer();
    // Two base references to one object make the base operator receive its own string as the
    // source. The buffer address must stay the same, since releasing the buffer before copying
    // would read freed memory.
    RTCString &rBase = str;
    RTCString const &rSame = str;
    rBase = rSame;                         /* self-assignment */
    EXPECT_EQ(str.buffer(), pszBefore);

    TestString strA("a"), strB("bb");
    // Gives strB a size that its text alone would not have, so the checks below can see that swap
    // moves the allocated size, 20 against 2, along with the text.
    strB.reserve(20);
    strA.swap(strB);
    EXPECT_STREQ(strA.c_str(), "bb");
    EXPECT_EQ(strA.size(), 20u);
    EXPECT_STREQ(strB.c_str(), "a");
    EXPECT_EQ(strB.size(), 2u);

    strA.setNull();
    EXPECT_EQ(strA.buffer(), nullptr);
    EXPECT_EQ(strA.size(), 0u);
    strB.cleanup();
    EXPECT_EQ(strB.buffer(), nullptr);

    TestString strN;
    strN.copyN("hello", 3);
    EXPECT_STREQ(strN.c_str(), "hel");
    // Three of the five bytes are copied and a terminator is added, so the size is 4.
    EXPECT_EQ(strN.size(), 4u);
    strN.copyN("x", 0);
    EXPECT_EQ(strN.buffer(), nullptr);
}

TEST(MiniString, ReserveAndJolt)
{
    TestString str;
    // Sizes passed to reserve include the terminator. One byte is no more than length + 1 = 0 + 1,
    // so the call leaves the string without a buffer.
    str.reserve(1);
    EXPECT_EQ(str.buffer(), nullptr);
    str.reserve(10);
    ASSERT_NE(str.buffer(), nullptr);
    EXPECT_EQ(str.size(), 10u);
    // The new buffer has to be terminated at once, otherwise c_str would expose uninitialised
    // bytes.
    EXPECT_STREQ(str.c_str(), "");
    EXPECT_TRUE(str.isEmpty());

    str = "abcdef";
    // Assigning does not keep the 10 reserved bytes; the size becomes exactly 6 + 1.
    EXPECT_EQ(str.size(), 7u);
    str.reserve(7);                                    /* the current size */
    str.reserve(5);                                    /* at most length + 1 */
    EXPECT_EQ(str.size(), 7u);
    str.reserve(100);
    EXPECT_EQ(str.size(), 100u);
    // Shrinking works here because 20 is still above length + 1 = 7. The earlier request for 5 was
    // ignored because it would have cut the text.
    str.reserve(20);                                   /* shrinking */
    EXPECT_EQ(str.size(), 20u);
    EXPECT_STREQ(str.c_str(), "abcdef");
    EXPECT_EQ(str.reserveNoThrow(30), VINF_SUCCESS);
    EXPECT_EQ(str.size(), 30u);

    // Writing through the raw pointer bypasses the stored length, which stays 6 until jolt
    // recomputes it from the terminator. The writer must stay within the allocated 30 bytes.
    std::strcpy(str.mutableRaw(), "xy");
    str.jolt();
    EXPECT_EQ(str.length(), 2u);
    // Besides correcting the length, jolt trims the allocation to the text and its terminator, 2 +
    // 1 = 3.
    EXPECT_EQ(str.size(), 3u);
    EXPECT_STREQ(str.c_str(), "xy");

    TestString strNone;
    strNone.jolt();
    EXPECT_EQ(strNone.length(), 0u);
    // Unlike c_str, mutableRaw returns null when there is no buffer, so callers must check before
    // writing.
    EXPECT_EQ(strNone.mutableRaw(), nullptr);

    TestString strEmptyJolt;
    strEmptyJolt.reserve(8);
    strEmptyJolt.jolt();
    // An existing buffer is kept even when its text is empty; it shrinks from 8 bytes to the
    // single terminator.
    EXPECT_NE(strEmptyJolt.buffer(), nullptr);
    EXPECT_EQ(strEmptyJolt.size(), 1u);
}

TEST(MiniString, AllocationFailure)
{
#ifdef KIVORT_TEST_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator stops on impossible sizes";
#endif
    TestString str("abc");
    // The shift needs a 64-bit size_t. A request for 2^62 bytes is far beyond what an allocator
    // can provide, so each attempt below fails.
    size_t const cbHuge = (size_t)1 << 62;
    // The same failure is a status code here and an exception from reserve. Both must leave the
    // text and the size of 4 untouched, as checked afterwards.
    EXPECT_EQ(str.reserveNoThrow(cbHuge), VERR_NO_STR_MEMORY);
    EXPECT_THROW(str.reserve(cbHuge), std::bad_alloc);
    EXPECT_STREQ(str.c_str(), "abc");
    EXPECT_EQ(str.size(), 4u);
    EXPECT_THROW(RTCString(cbHuge, 'x'), std::bad_alloc);
}

TEST(MiniString, IndexAndLength)
{
    RTCString str("abc");
    EXPECT_EQ(str[0], 'a');
    EXPECT_EQ(str[2], 'c');
    EXPECT_EQ(str[3], '\0');
    // An index past the end yields a zero byte instead of reading outside the buffer, and so does
    // indexing a string without one.
    EXPECT_EQ(str[1000], '\0');
    EXPECT_EQ(RTCString()[0], '\0');
    // The bytes are one, two and three long for the three characters, so six bytes count as 3 code
    // points.
    EXPECT_EQ(RTCString("a\xc3\xa9\xe2\x82\xac").uniLength(), 3u);
    EXPECT_EQ(RTCString().uniLength(), 0u);
}

TEST(MiniString, Append)
{
    TestString str;
    str.append("ab").append(RTCString("cd")).append('e');
    str += "f";
    str += RTCString("g");
    str += 'h';
    EXPECT_STREQ(str.c_str(), "abcdefgh");
    EXPECT_EQ(str.length(), 8u);
    // The first append brings the length to 2, which is not below the size 0, so 2 + 1 is rounded
    // up to 64. The later ones fit in place.
    EXPECT_EQ(str.size(), 64u);

    // None of these adds anything. The appended zero character is dropped, whereas the constructor
    // TestString(2, '\0') counts its zero bytes.
    str.append("").append((const char *)nullptr).append(RTCString()).append('\0');
    EXPECT_STREQ(str.c_str(), "abcdefgh");

    TestString strNone;
    strNone.append("");
    EXPECT_EQ(strNone.buffer(), nullptr);

    /* Growth to the next multiple of 64 when the new length reaches the size. */
    TestString strGrow(std::string(63, 'a').c_str());
    EXPECT_EQ(strGrow.size(), 64u);
    strGrow.append('b');
    EXPECT_EQ(strGrow.size(), 128u);

    /* Appending a string to itself. */
    TestString strSelf("xyz");
    // The source is the buffer being grown: the new length 6 exceeds the size 4, so the text moves
    // to a new block and must not be read from the old one.
    strSelf.append(strSelf);
    EXPECT_STREQ(strSelf.c_str(), "xyzxyz");
    // This time 12 characters fit into the 64 bytes. The first byte copied overwrites the
    // terminator of the source, so the length has to be taken before copying.
    strSelf.append(strSelf.c_str());
    EXPECT_STREQ(strSelf.c_str(), "xyzxyzxyzxyz");
}

/* Bytes appended one at a time, in place while the buffer has room and
   through the growth rule when the new length reaches the size, whatever
   size the buffer had at the start (none, exact from a copy, reserved). */
TEST(MiniString, AppendByteByByte)
{
    struct Case { const char *pszStart; size_t cbReserve; };
    // The reserve of 17 equals the exact size of the 16-character text, so that case starts full,
    // while the 200-byte one appends in place until the length reaches 200.
    const Case aCases[] = { { "", 0 }, { "abc", 0 }, { "", 10 }, { "abc", 200 }, { "0123456789abcdef", 17 } };
    for (const Case &C : aCases)
    {
        TestString str(C.pszStart);
        if (C.cbReserve)
            str.reserve(C.cbReserve);
        std::string strExpect(C.pszStart);
        for (unsigned i = 0; i < 300; i++)
        {
            // Must be read before the append, because the expected size depends on whether the new
            // length reaches the old size.
            size_t const cbBefore = str.size();
            char const   ch       = char('a' + i % 26);
            str.append(ch);
            strExpect += ch;
            ASSERT_STREQ(str.c_str(), strExpect.c_str()) << C.pszStart << " " << i;
            ASSERT_EQ(str.length(), strExpect.size());
            /* The size changes only when the new length reached it, to the length plus 1 rounded up to 64. */
            size_t const cbExpect = strExpect.size() >= cbBefore ? (strExpect.size() + 1 + 63) / 64 * 64 : cbBefore;
            // From "abc" with size 4, the first append gives length 4 and (4 + 1 + 63) / 64 * 64 =
            // 64. Length 63 still fits with its terminator; length 64 grows the buffer to 128.
            ASSERT_EQ(str.size(), cbExpect) << C.pszStart << " " << i;
        }
    }
}

TEST(MiniString, AppendCodePoint)
{
    TestString str("a");
    str.appendCodePoint(0x20AC);
    EXPECT_STREQ(str.c_str(), "a\xe2\x82\xac");
    EXPECT_EQ(str.length(), 4u);
    // Code point 0 is ignored, so it cannot place a terminator inside the text.
    str.appendCodePoint(0);
    EXPECT_EQ(str.length(), 4u);
    str.appendCodePoint('z');
    str.appendCodePoint(0xE9);
    EXPECT_STREQ(str.c_str(), "a\xe2\x82\xacz\xc3\xa9");
    // This value cannot be encoded, and the string is left as it was, at 4 + 1 + 2 = 7 bytes. The
    // next one takes four bytes and gives 11.
    str.appendCodePoint(0x80000000U);
    EXPECT_EQ(str.length(), 7u);
    str.appendCodePoint(0x1F600);
    EXPECT_EQ(str.length(), 11u);

    TestString strEmpty;
    strEmpty.appendCodePoint(0x20AC);
    EXPECT_EQ(strEmpty.size(), 64u);
}

TEST(MiniString, Printf)
{
    TestString str("abc");
    // Formatting replaces the old text rather than adding to it, and the size of 64 shows that the
    // buffer comes from the output callback's growth rule.
    str.printf("%d", 5);
    EXPECT_STREQ(str.c_str(), "5");
    EXPECT_EQ(str.length(), 1u);
    EXPECT_EQ(str.size(), 64u);

    // An empty result leaves no buffer at all, so the previous one is gone too.
    str.printf("%s", "");
    EXPECT_EQ(str.buffer(), nullptr);

    std::string strLong(300, 'q');
    // The 301 characters do not fit the first block of 64, so the buffer has to grow while the
    // text is being formatted.
    str.printf("%s!", strLong.c_str());
    EXPECT_EQ(std::string(str.c_str()), strLong + "!");
}

TEST(MiniString, PrintfGrowth)
{
    TestString str;
    // A call with zero bytes must not allocate; this is what keeps an empty format result without
    // a buffer.
    EXPECT_EQ(TestString::output(&str, "x", 0), 0u);
    EXPECT_EQ(str.buffer(), nullptr);
    EXPECT_EQ(TestString::output(&str, "abc", 3), 3u);
    EXPECT_EQ(str.size(), 64u);
    std::string strChunk(61, 'c');
    TestString::output(&str, strChunk.c_str(), strChunk.size());     /* length 64: size doubles */
    EXPECT_EQ(str.size(), 128u);
    std::string strBig(1000, 'd');
    TestString::output(&str, strBig.c_str(), strBig.size());         /* doubling is not enough */
    // Doubling 128 gives 256, but 64 + 1000 + 1 = 1065 bytes are needed, so the size is that need
    // rounded up to 1088.
    EXPECT_EQ(str.size(), RT_ALIGN_Z(64 + 1000 + 1, 64));
    EXPECT_EQ(str.length(), 1064u);

    /* Above 4 MiB the buffer grows by 4 MiB steps. */
    TestString strHuge;
    strHuge.reserve(6 * 1024 * 1024);
    std::string strFill(6 * 1024 * 1024, 'e');
    TestString::output(&strHuge, strFill.c_str(), strFill.size());
    // Filling all 6 MiB leaves no room for the terminator. Growth adds 4 MiB and ends at 10 MiB,
    // where doubling would give 12 MiB.
    EXPECT_EQ(strHuge.size(), (size_t)10 * 1024 * 1024);
}

TEST(MiniString, FindAndReplace)
{
    RTCString str("abcabc");
    EXPECT_EQ(str.find("b"), 1u);
    EXPECT_EQ(str.find("c", 1), 2u);
    // The second argument is where the search starts, but the result still counts from the start
    // of the string: the next "a" is at 3.
    EXPECT_EQ(str.find("a", 1), 3u);
    EXPECT_EQ(str.find("b", 6), RTCString::npos);
    EXPECT_EQ(RTCString("abc").find("b", 5), RTCString::npos);
    EXPECT_EQ(str.find("zz"), RTCString::npos);
    EXPECT_EQ(str.find(nullptr), RTCString::npos);
    // A string without a buffer finds nothing, not even the empty text.
    EXPECT_EQ(RTCString().find(""), RTCString::npos);

    str.findReplace('a', 'x');
    EXPECT_STREQ(str.c_str(), "xbcxbc");
    EXPECT_EQ(str.count('x'), 2u);
    EXPECT_EQ(str.count('q'), 0u);
    EXPECT_EQ(RTCString().count('a'), 0u);

    RTCString strCase("Hello \xc3\x89t\xc3\xa9");
    strCase.toUpper();
    // Case mapping works on code points, not bytes: the two-byte lowercase letter becomes its
    // two-byte uppercase form, and the one already uppercase stays.
    EXPECT_STREQ(strCase.c_str(), "HELLO \xc3\x89T\xc3\x89");
    strCase.toLower();
    EXPECT_STREQ(strCase.c_str(), "hello \xc3\xa9t\xc3\xa9");
    RTCString strNone;
    strNone.toUpper();
    EXPECT_EQ(strNone.mutableRaw(), nullptr);
}

TEST(MiniString, Substrings)
{
    RTCString str("hello");
    EXPECT_STREQ(str.substr(1, 3).c_str(), "ell");
    EXPECT_STREQ(str.substr(2).c_str(), "llo");
    EXPECT_STREQ(str.substr(5).c_str(), "");
    // A count that runs past the end is cut to what is left. These offsets and counts are in
    // bytes, unlike those of substrCP below.
    EXPECT_STREQ(str.substr(4, 100).c_str(), "o");

    // The literal is split because a hex escape takes as many hex digits as follow, and "b" would
    // be read as part of the last one.
    RTCString strCps("a\xc3\xa9\xe2\x82\xac" "b");
    // Skips one code point and takes two, of two and three bytes, which gives the 5 bytes checked
    // below.
    RTCString strMid = strCps.substrCP(1, 2);
    EXPECT_STREQ(strMid.c_str(), "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(std::strlen(strMid.c_str()), 5u);
    EXPECT_STREQ(strCps.substrCP(2).c_str(), "\xe2\x82\xac" "b");
    EXPECT_STREQ(strCps.substrCP(0, 0).c_str(), "");
    EXPECT_STREQ(strCps.substrCP(10, 2).c_str(), "");
    EXPECT_STREQ(strCps.substrCP(3, 100).c_str(), "b");
    // An invalid byte makes the result empty instead of partial, whether it lies inside the
    // requested range or, as in the next check, before its start.
    EXPECT_STREQ(RTCString("a\xff" "b").substrCP(0, 3).c_str(), "");
    EXPECT_STREQ(RTCString("a\xff" "b").substrCP(2).c_str(), "");
    EXPECT_STREQ(RTCString().substrCP(0).c_str(), "");
}

TEST(MiniString, ComparisonTable)
{
    RTCString strEmpty;
    // Has a buffer but no text. Some comparisons below treat it as equal to a string without a
    // buffer and others do not.
    RTCString strBuffered;
    strBuffered.reserve(10);
    RTCString strA("a");

    EXPECT_TRUE(strEmpty.equals((const char *)nullptr));
    EXPECT_TRUE(strEmpty.equals(""));
    EXPECT_FALSE(strEmpty.equals("a"));
    EXPECT_FALSE(strA.equals((const char *)nullptr));
    EXPECT_FALSE(strA.equals(""));
    EXPECT_TRUE(strA == "a");
    EXPECT_TRUE(strA != "b");
    EXPECT_EQ(strEmpty.compare(""), 0);
    EXPECT_EQ(strEmpty.compare((const char *)nullptr), 0);
    EXPECT_EQ(strEmpty.compare("x"), -1);
    EXPECT_GT(strA.compare((const char *)nullptr), 0);
    EXPECT_LT(strA.compare("b"), 0);
    EXPECT_EQ(RTCString("ABC").compare("abc", RTCString::CaseInsensitive), 0);
    EXPECT_NE(RTCString("ABC").compare("abc"), 0);

    /* String against string: a missing buffer sorts before the empty text. */
    EXPECT_EQ(strEmpty.compare(strEmpty), 0);
    EXPECT_LT(strEmpty.compare(strBuffered), 0);
    // For this pair both < and == hold, so code that sorts strings must not take equality to mean
    // that neither one is less.
    EXPECT_TRUE(strEmpty < strBuffered);
    EXPECT_TRUE(strEmpty.equals(strBuffered));      /* equal lengths, no bytes */
    EXPECT_TRUE(strEmpty == strBuffered);
    // Ignoring case, the missing buffer does count as a difference between two strings; against a
    // C text, null and "" both match the empty string.
    EXPECT_FALSE(strEmpty.equalsIgnoreCase(strBuffered));
    EXPECT_TRUE(RTCString("Ab").equalsIgnoreCase(RTCString("aB")));
    EXPECT_TRUE(RTCString("Ab").equalsIgnoreCase("AB"));
    EXPECT_TRUE(strEmpty.equalsIgnoreCase(""));
    EXPECT_TRUE(strEmpty.equalsIgnoreCase((const char *)nullptr));
    EXPECT_FALSE(RTCString("ab").equals(RTCString("abc")));
    EXPECT_TRUE(RTCString("ab") != RTCString("ac"));

    EXPECT_TRUE(RTCString("a") < RTCString("b"));
    EXPECT_TRUE(RTCString("b") > RTCString("a"));
    EXPECT_TRUE(strA < "b");
    EXPECT_FALSE(strA < "a");
    EXPECT_TRUE(strEmpty < "x");
    EXPECT_FALSE(strEmpty < "");
    EXPECT_TRUE(RTCString("b") > "a");
    EXPECT_FALSE(strEmpty > "");
    EXPECT_FALSE(strEmpty > (const char *)nullptr);
}

TEST(MiniString, StartsEndsContains)
{
    RTCString str("Hello World");
    EXPECT_TRUE(str.startsWith(RTCString("Hello")));
    EXPECT_FALSE(str.startsWith(RTCString("hello")));
    EXPECT_TRUE(str.startsWith(RTCString("hello"), RTCString::CaseInsensitive));
    // An empty prefix does not match, so callers cannot rely on the usual rule that each text
    // starts with the empty one.
    EXPECT_FALSE(str.startsWith(RTCString()));
    EXPECT_FALSE(RTCString().startsWith(RTCString("a")));
    EXPECT_FALSE(RTCString("He").startsWith(RTCString("Hello")));

    EXPECT_TRUE(str.endsWith(RTCString("World")));
    EXPECT_FALSE(str.endsWith(RTCString("world")));
    EXPECT_TRUE(str.endsWith(RTCString("WORLD"), RTCString::CaseInsensitive));
    // The suffix is longer than the text, so the length has to be checked before stepping back
    // from the end.
    EXPECT_FALSE(RTCString("ld").endsWith(RTCString("World")));
    EXPECT_FALSE(RTCString().endsWith(RTCString("a")));

    EXPECT_TRUE(str.contains(RTCString("o W")));
    EXPECT_FALSE(str.contains(RTCString("o w")));
    EXPECT_TRUE(str.contains(RTCString("O W"), RTCString::CaseInsensitive));
    EXPECT_FALSE(RTCString().contains(RTCString("a")));
}

TEST(MiniString, Numbers)
{
    EXPECT_EQ(RTCString("-42").toInt32(), -42);
    EXPECT_EQ(RTCString("42").toUInt32(), 42u);
    EXPECT_EQ(RTCString("-5000000000").toInt64(), -5000000000LL);
    // The prefix selects the base: 0x10 is 16, and the leading zero in 077 below makes it octal, 7
    // * 8 + 7 = 63.
    EXPECT_EQ(RTCString("0x10").toUInt64(), 16u);
    // These forms have no way to report an error, so a string without digits reads as 0. The toInt
    // overloads return a status instead.
    EXPECT_EQ(RTCString().toInt32(), 0);

    uint32_t u32 = 0;
    EXPECT_EQ(RTCString("0x10").toInt(u32), VINF_SUCCESS);
    EXPECT_EQ(u32, 16u);
    uint64_t u64 = 0;
    EXPECT_EQ(RTCString("077").toInt(u64), VINF_SUCCESS);
    EXPECT_EQ(u64, 63u);
    // Trailing characters produce a warning status rather than plain success, so a caller
    // comparing with VINF_SUCCESS will treat "12x" as not clean.
    EXPECT_EQ(RTCString("12x").toInt(u64), VWRN_TRAILING_CHARS);
    EXPECT_EQ(RTCString().toInt(u32), VERR_NO_DIGITS);
    EXPECT_EQ(RTCString().toInt(u64), VERR_NO_DIGITS);
}

TEST(MiniString, Concatenation)
{
    RTCString strA("ab"), strB("cd");
    EXPECT_STREQ((strA + strB).c_str(), "abcd");
    EXPECT_STREQ((strA + "x").c_str(), "abx");
    EXPECT_STREQ(("x" + strB).c_str(), "xcd");
    EXPECT_STREQ((RTCString() + (const char *)nullptr).c_str(), "");
    // The + operator builds a new string and leaves its operands as they were.
    EXPECT_STREQ(strA.c_str(), "ab");
}

TEST(MiniString, SplitTable)
{
    struct Case
    {
        const char *pszText;
        const char *pszSep;
        RTCString::SplitMode enmMode;
        std::vector<std::string> vecExpected;
    };
    // Leading and middle empty parts are kept or dropped by the mode, but a separator at the very
    // end adds no part in either: "a,b," gives two parts and "," gives one empty part. An empty
    // separator returns the whole text.
    const Case aCases[] =
    {
        { "a,,b",   ",",  RTCString::KeepEmptyParts,   { "a", "", "b" } },
        { "a,,b",   ",",  RTCString::RemoveEmptyParts, { "a", "b" } },
        { "a,b,",   ",",  RTCString::KeepEmptyParts,   { "a", "b" } },
        { "a,b,",   ",",  RTCString::RemoveEmptyParts, { "a", "b" } },
        { ",a",     ",",  RTCString::KeepEmptyParts,   { "", "a" } },
        { ",a",     ",",  RTCString::RemoveEmptyParts, { "a" } },
        { "abc",    "",   RTCString::KeepEmptyParts,   { "abc" } },
        { "abc",    ";",  RTCString::KeepEmptyParts,   { "abc" } },
        { "a::b::c", "::", RTCString::KeepEmptyParts,  { "a", "b", "c" } },
        { ",",      ",",  RTCString::KeepEmptyParts,   { "" } },
        { "1,2,3,4,5,6,7,8,9,10,11,12", ",", RTCString::KeepEmptyParts,
          { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12" } },
    };
    for (const Case &C : aCases)
    {
        RTCList<RTCString> List = RTCString(C.pszText).split(RTCString(C.pszSep), C.enmMode);
        EXPECT_EQ(toVector(List), C.vecExpected) << C.pszText << " / " << C.pszSep;
        // The list is allocated for exactly the parts found; growing it by appending could leave
        // spare capacity.
        EXPECT_EQ(List.capacity(), List.size()) << C.pszText;
    }

    EXPECT_TRUE(RTCString().split(RTCString(",")).isEmpty());
    RTCString strBuffered;
    strBuffered.reserve(16);
    EXPECT_TRUE(strBuffered.split(RTCString(",")).isEmpty());
}

TEST(MiniString, JoinTable)
{
    RTCList<RTCString> List;
    EXPECT_STREQ(RTCString::join(List, RTCString("/")).c_str(), "");
    List.append(RTCString("x"));
    // A single element gets the prefix, but with several the last one goes without it, so three
    // elements give "-a,-b,c" below.
    EXPECT_STREQ(RTCString::joinEx(List, RTCString("p"), RTCString("/")).c_str(), "px");
    EXPECT_STREQ(RTCString::join(List, RTCString("/")).c_str(), "x");
    List.append(RTCString("y"));
    RTCString strXY = RTCString::join(List, RTCString("/"));
    EXPECT_STREQ(strXY.c_str(), "x/y");
    // One terminator plus a character and a separator for each of two elements makes 5, one byte
    // more than "x/y" needs.
    EXPECT_EQ(open(strXY).size(), (size_t)(1 + 2 + 2));

    RTCList<RTCString> Abc;
    Abc.append(RTCString("a")).append(RTCString("b")).append(RTCString("c"));
    EXPECT_STREQ(RTCString::joinEx(Abc, RTCString("-"), RTCString(",")).c_str(), "-a,-b,c");
    EXPECT_STREQ(RTCString::join(Abc, RTCString()).c_str(), "abc");
}

TEST(MiniString, ListBasics)
{
    RTCList<RTCString> List(2);
    EXPECT_EQ(List.capacity(), 2u);
    for (const char *psz : { "a", "b", "c" })
        List.append(RTCString(psz));
    EXPECT_EQ(List.size(), 3u);
    // The third append outgrows the capacity of 2, and the list grows by ten places to 12.
    EXPECT_EQ(List.capacity(), 12u);
    EXPECT_STREQ(List[99].c_str(), "c");             /* clamped to the last element */

    RTCList<RTCString> Copy(List);
    EXPECT_EQ(toVector(Copy), toVector(List));
    // Different element addresses show that the copied list has its own storage.
    EXPECT_NE(&Copy[0], &List[0]);

    // A capacity below the size drops elements from the end, so "a" survives here. Capacity 0
    // empties the list, which can still be appended to afterwards.
    List.setCapacity(1);
    EXPECT_EQ(List.size(), 1u);
    EXPECT_STREQ(List[0].c_str(), "a");
    List.setCapacity(0);
    EXPECT_EQ(List.size(), 0u);
    EXPECT_EQ(List.capacity(), 0u);
    List.append(RTCString("z"));
    EXPECT_STREQ(List[0].c_str(), "z");

    /* Deleting through the virtual destructor. */
    RTCString *pStr = new TestString("heap");
    delete pStr;
}
