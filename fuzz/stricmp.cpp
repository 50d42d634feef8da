/*
 * Fuzz target: case-insensitive comparison and search of UTF-8 strings.
 * Two strings from the input are placed right before an inaccessible page
 * (so a read across the page end faults), with input bytes in front of them,
 * and compared, compared with a limit, searched and prefix-tested with each
 * block width of the ASCII run in turn: every width must give the same
 * answers, swapping the strings swaps the comparison's sign, and where both
 * strings are ASCII the answers are those of a byte-wise model.
 */
#include "fuzz-input.h"

#include <nelk/strbase.h>
#include <nelk/uni.h>

#include "internal/unicase.h"

#include <sys/mman.h>

/** A page of room for a string whose terminator is the page's last byte or near it, then a guard page. */
class FuzzPageEnd
{
public:
    FuzzPageEnd()
    {
        m_cbPage = (size_t)sysconf(_SC_PAGESIZE);
        void *pv = mmap(nullptr, m_cbPage * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        FUZZ_CHECK(pv != MAP_FAILED);
        FUZZ_CHECK(mprotect((uint8_t *)pv + m_cbPage, m_cbPage, PROT_NONE) == 0);
        m_pb = (char *)pv;
    }

    /** Places the string so that cbGap bytes follow its terminator before the guard page; the bytes
     *  in front of it and in the gap come from strFill. */
    const char *place(const std::string &str, size_t cbGap, const std::string &strFill)
    {
        for (size_t i = 0; i < m_cbPage; i++)
            m_pb[i] = strFill.empty() ? 'x' : strFill[i % strFill.size()];
        size_t const off = m_cbPage - cbGap - str.size() - 1;
        std::memcpy(m_pb + off, str.data(), str.size());
        m_pb[off + str.size()] = '\0';
        return m_pb + off;
    }

    size_t pageSize() const { return m_cbPage; }

private:
    char  *m_pb;
    size_t m_cbPage;
};

static int fuzzSign(int i)
{
    return i < 0 ? -1 : i > 0 ? 1 : 0;
}

static bool fuzzIsAscii(const std::string &str)
{
    for (char ch : str)
        if ((unsigned char)ch >= 0x80)
            return false;
    return true;
}

static unsigned char fuzzLower(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? (unsigned char)(ch - 'A' + 'a') : (unsigned char)ch;
}

/** The model of the limited comparison of ASCII strings: folded bytes up to the terminator or the limit. */
static int fuzzModelNICmp(const char *psz1, const char *psz2, size_t cchMax)
{
    for (size_t i = 0; i < cchMax; i++)
    {
        int const iDiff = (int)fuzzLower(psz1[i]) - (int)fuzzLower(psz2[i]);
        if (iDiff || !psz1[i])
            return fuzzSign(iDiff);
    }
    return 0;
}

/** The model of the search in ASCII strings: the first offset where the needle matches, or -1. */
static ssize_t fuzzModelIStr(const std::string &strHaystack, const std::string &strNeedle)
{
    for (size_t off = 0; off + strNeedle.size() <= strHaystack.size(); off++)
        if (fuzzModelNICmp(strHaystack.c_str() + off, strNeedle.c_str(), strNeedle.size()) == 0)
            return (ssize_t)off;
    return -1;
}

/** What one block width answers. */
struct FUZZICMPANSWERS
{
    int     iCmp, iCmpSwapped, iNCmp;
    ssize_t offStr;
    bool    fStartsWith;

    bool operator==(const FUZZICMPANSWERS &o) const
    {
        return iCmp == o.iCmp && iCmpSwapped == o.iCmpSwapped && iNCmp == o.iNCmp && offStr == o.offStr
            && fStartsWith == o.fStartsWith;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static FuzzPageEnd s_aPages[2];
    FuzzInput In(pbData, cbData);
    size_t const cbGap1 = In.byte() % 80;
    size_t const cbGap2 = In.byte() % 80;
    size_t const cchMax = In.limit();
    size_t const cbRoom = s_aPages[0].pageSize() - 80 - 1;
    std::string const str1 = In.str(cbRoom);
    std::string const str2 = In.str(cbRoom);
    std::string const strFill = In.rest();
    const char *psz1 = s_aPages[0].place(str1, cbGap1, strFill);
    const char *psz2 = s_aPages[1].place(str2, cbGap2, strFill);

    FUZZICMPANSWERS aAnswers[3];
    for (int iLevel = RTSTRICMP_SIMD_SSE2; iLevel <= RTSTRICMP_SIMD_AVX512; iLevel++)
    {
        rtStrICmpLimitSimd(iLevel);
        FUZZICMPANSWERS &A = aAnswers[iLevel];
        A.iCmp        = fuzzSign(RTStrICmp(psz1, psz2));
        A.iCmpSwapped = fuzzSign(RTStrICmp(psz2, psz1));
        A.iNCmp       = fuzzSign(RTStrNICmp(psz1, psz2, cchMax));
        const char *pszFound = RTStrIStr(psz1, psz2);
        FUZZ_CHECK(!pszFound || (pszFound >= psz1 && pszFound <= psz1 + str1.size()));
        A.offStr      = pszFound ? pszFound - psz1 : -1;
        A.fStartsWith = RTStrIStartsWith(psz1, psz2);

        FUZZ_CHECK(A.iCmp == -A.iCmpSwapped);
        FUZZ_CHECK(RTStrICmp(psz1, psz1) == 0);
        if (iLevel > RTSTRICMP_SIMD_SSE2)
            FUZZ_CHECK(A == aAnswers[iLevel - 1]);
    }

    if (fuzzIsAscii(str1) && fuzzIsAscii(str2))
    {
        FUZZICMPANSWERS const &A = aAnswers[RTSTRICMP_SIMD_AVX512];
        FUZZ_CHECK(A.iCmp == fuzzModelNICmp(psz1, psz2, RTSTR_MAX));
        FUZZ_CHECK(A.iNCmp == fuzzModelNICmp(psz1, psz2, cchMax));
        FUZZ_CHECK(A.offStr == fuzzModelIStr(str1, str2));
        /* An empty prefix matches only an empty string. */
        FUZZ_CHECK(A.fStartsWith == (str2.empty() ? str1.empty() : fuzzModelNICmp(psz1, psz2, str2.size()) == 0));
    }
    return 0;
}
