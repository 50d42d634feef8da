/*
 * Tests of the kHlp helper layer: the string and memory helpers the kLdr
 * interpreters use, the heap glue and page memory with its protections.
 */
#include "kldr-test.h"

#include <nelk/mem.h>


TEST(KHlp, Strings)
{
    // kHlpStrNLen stops at the terminator or at the given maximum, whichever comes first: "abcdef"
    // with 4 gives 4 and never reaches the terminator.
    EXPECT_EQ(kHlpStrNLen("abc", 10), 3u);
    EXPECT_EQ(kHlpStrNLen("abcdef", 4), 4u);
    EXPECT_EQ(kHlpStrNLen("", 4), 0u);
    EXPECT_EQ(kHlpStrLen("kernel32"), 8u);

    EXPECT_EQ(kHlpStrComp("abc", "abc"), 0);
    // kHlpStrComp is held to exactly -1, 0 and 1, while for kHlpStrNComp and kHlpMemComp only the
    // sign is checked below, so callers can rely on no more than that from those two.
    EXPECT_EQ(kHlpStrComp("abc", "abd"), -1);
    EXPECT_EQ(kHlpStrComp("abd", "abc"), 1);
    // Where one string is a prefix of the other, the terminator of "ab" is compared with the 'c'
    // of "abc", so the shorter string sorts first.
    EXPECT_EQ(kHlpStrComp("ab", "abc"), -1);
    EXPECT_EQ(kHlpStrComp("abc", "ab"), 1);
    EXPECT_EQ(kHlpStrComp("\x80", "a"), 1);     /* bytes compare unsigned */
    EXPECT_EQ(kHlpStrNComp("abcX", "abcY", 3), 0);
    EXPECT_LT(kHlpStrNComp("abcX", "abcY", 4), 0);

    struct { const char *pszPath, *pszName; } const aNames[] =
    {
        { "C:\\dir\\file.dll", "file.dll" }, { "file.dll", "file.dll" }, { "dir//", "" },
        { "/a/b:c", "c" }, { "a\\/:b", "b" }, { "", "" },
    };
    for (auto const &N : aNames)
        EXPECT_STREQ(kHlpGetFilename(N.pszPath), N.pszName) << N.pszPath;
    const char *pszPath = "dir//";
    // A path ending in separators gives a pointer to its own terminator (5 characters in), not to
    // some separate empty string, so the result stays inside the caller's buffer.
    EXPECT_EQ(kHlpGetFilename(pszPath), pszPath + 5);
}


TEST(KHlp, MemoryCompareIgnoringCase)
{
    EXPECT_EQ(kHlpMemICompAscii("KERNEL32", "kernel32", 8), 0);
    EXPECT_EQ(kHlpMemICompAscii("a", "B", 1), -1);
    EXPECT_EQ(kHlpMemICompAscii("B", "a", 1), 1);
    EXPECT_EQ(kHlpMemICompAscii("[", "a", 1), -1);     /* '[' is not folded: 0x5b < 0x61 */
    EXPECT_EQ(kHlpMemICompAscii("\xc4", "\xe4", 1), -1); /* only ASCII letters fold */
    EXPECT_EQ(kHlpMemICompAscii("x", "y", 0), 0);

    /* Long runs: equal 8-byte blocks are skipped, a case difference in a block is still folded. */
    std::string const str1 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
    std::string str2 = str1;
    EXPECT_EQ(kHlpMemICompAscii(str1.data(), str2.data(), str1.size()), 0);
    // The difference sits inside the first 8-byte block: '3' (0x33) sorts before the folded 'X',
    // so a block that is not equal must be looked at byte by byte.
    str2[3] = 'X';
    EXPECT_EQ(kHlpMemICompAscii(str1.data(), str2.data(), str1.size()), -1);
    str2 = str1;
    for (char &ch : str2)
        if (ch >= 'a' && ch <= 'z')
            ch = (char)(ch - 'a' + 'A');
    EXPECT_EQ(kHlpMemICompAscii(str1.data(), str2.data(), str1.size()), 0);
    // Index 40 lies behind the five full 8-byte blocks of this 42-character string, so the
    // difference ('E' against 'z') is found in the remaining two bytes.
    str2[40] = 'z';
    EXPECT_EQ(kHlpMemICompAscii(str1.data(), str2.data(), str1.size()), -1);
    EXPECT_EQ(kHlpMemICompAscii(str2.data(), str1.data(), str1.size()), 1);
}


TEST(KHlp, MemoryHelpers)
{
    char ab[8] = "abcdefg";
    EXPECT_EQ(kHlpMemChr(ab, 'd', sizeof(ab)), &ab[3]);
    EXPECT_EQ(kHlpMemChr(ab, 'z', sizeof(ab)), nullptr);
    EXPECT_EQ(kHlpMemSet(ab, 'x', 3), ab);
    EXPECT_EQ(memcmp(ab, "xxxdefg", 8), 0);
    EXPECT_EQ(kHlpMemCopy(ab, "12", 2), ab);
    // Source and target overlap: "12xdefg" has its first four bytes moved up by one, which gives
    // "112xdfg". A plain forward byte copy would have spread the '1' instead.
    EXPECT_EQ(kHlpMemMove(ab + 1, ab, 4), ab + 1);
    EXPECT_EQ(memcmp(ab, "112xdfg", 8), 0);
    EXPECT_EQ(kHlpMemComp("ab", "ac", 2) < 0, true);

    uint8_t *pb = (uint8_t *)kHlpAllocZ(100);
    ASSERT_NE(pb, nullptr);
    for (unsigned i = 0; i < 100; i++)
        EXPECT_EQ(pb[i], 0);
    kHlpFree(pb);
    void *pv = kHlpAlloc(10);
    EXPECT_NE(pv, nullptr);
    kHlpFree(pv);
    kHlpFree(NULL);
}


TEST(KHlp, PageMemory)
{
    struct { KPROT enmProt; unsigned fNative; } const aProts[] =
    {
        { KPROT_NOACCESS, 0 }, { KPROT_READONLY, 1 }, { KPROT_READWRITE, 3 }, { KPROT_EXECUTE, 4 },
        { KPROT_EXECUTE_READ, 5 }, { KPROT_EXECUTE_READWRITE, 7 }, { KPROT_WRITECOPY, ~0U },
        { KPROT_EXECUTE_WRITECOPY, ~0U }, { KPROT_INVALID, ~0U }, { (KPROT)9, ~0U },
    };
    // The native values combine read 1, write 2 and execute 4. ~0U marks a protection without an
    // equivalent, which includes values outside the enumeration such as 9.
    for (auto const &P : aProts)
        EXPECT_EQ(kHlpPageProtToNative(P.enmProt), P.fNative) << P.enmProt;

    void *pv = (void *)(uintptr_t)0x10000;
    // With the last argument 1 the address in pv is a demand, not a hint. The refusal must leave
    // pv as the caller set it.
    EXPECT_EQ(kHlpPageAlloc(&pv, 8192, KPROT_READWRITE, 1), KERR_FIXED_ADDRESS_REFUSED);
    EXPECT_EQ(pv, (void *)(uintptr_t)0x10000);

    pv = NULL;
    ASSERT_EQ(kHlpPageAlloc(&pv, 8192, KPROT_READWRITE, 0), 0);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ((uintptr_t)pv & 4095, 0u);
    memset(pv, 0x5a, 8192);
    /* Write-copy has no runtime equivalent and is refused. */
    EXPECT_LT(kHlpPageProtect(pv, 8192, KPROT_WRITECOPY), 0);
    // Only the first of the two pages changes here. The volatile read that follows makes sure that
    // the memory is really read while it is read-only.
    EXPECT_EQ(kHlpPageProtect(pv, 4096, KPROT_READONLY), 0);
    EXPECT_EQ(((volatile uint8_t *)pv)[100], 0x5a);
    EXPECT_EQ(kHlpPageProtect(pv, 4096, KPROT_READWRITE), 0);
    ((uint8_t *)pv)[100] = 1;
    EXPECT_EQ(kHlpPageProtect(pv, 8192, KPROT_READONLY), 0);
    /* Freeing gives read-only pages back writable. */
    EXPECT_EQ(kHlpPageFree(pv, 8192), 0);

    /* A protection the runtime does not accept fails the allocation and frees it. */
    pv = NULL;
    EXPECT_LT(kHlpPageAlloc(&pv, 4096, KPROT_WRITECOPY, 0), 0);
    EXPECT_EQ(pv, nullptr);
}
