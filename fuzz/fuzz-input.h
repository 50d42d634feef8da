/*
 * What the fuzz targets share: a reader that cuts the fuzzer's bytes into
 * choices, numbers and strings (every read is bounded by the input, and an
 * exhausted input reads as zeros and empty strings), a check that stops the
 * process when a property does not hold, an output callback that collects
 * encoded bytes, an all-zero test for records, a scratch file that is
 * rewritten per input, and a one-time runtime start.
 */
#ifndef KIVORT_FUZZ_INPUT_H
#define KIVORT_FUZZ_INPUT_H

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/strbase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

/** Stops with a message when a property the target checks does not hold. */
#define FUZZ_CHECK(a_Expr) \
    do { \
        if (!(a_Expr)) \
        { \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #a_Expr); \
            std::abort(); \
        } \
    } while (0)

class FuzzInput
{
public:
    FuzzInput(const uint8_t *pbData, size_t cbData) : m_pb(pbData), m_cb(cbData) {}

    size_t left() const { return m_cb; }

    uint8_t byte()
    {
        if (!m_cb)
            return 0;
        m_cb--;
        return *m_pb++;
    }

    uint32_t u32()
    {
        uint32_t u = 0;
        for (unsigned i = 0; i < 4; i++)
            u = (u << 8) | byte();
        return u;
    }

    uint64_t u64() { return ((uint64_t)u32() << 32) | u32(); }

    /** A number below cChoices (which must not be 0). */
    unsigned choose(unsigned cChoices) { return byte() % cChoices; }

    /** Bytes up to the next zero byte (consumed) or the end; at most cbMax of them. */
    std::string str(size_t cbMax = SIZE_MAX)
    {
        std::string s;
        while (m_cb && s.size() < cbMax)
        {
            uint8_t const b = byte();
            if (!b)
                break;
            s.push_back((char)b);
        }
        return s;
    }

    /** A length limit: none (RTSTR_MAX) for a byte from 0x80 on, else the byte's value. */
    size_t limit()
    {
        uint8_t const b = byte();
        return b >= 0x80 ? RTSTR_MAX : b;
    }

    /** With fReuse, a text seen before (picked by the next byte), else the next
     *  string of at most cbMax bytes, which joins the texts seen. */
    std::string strOrSeen(bool fReuse, std::vector<std::string> &aSeen, size_t cbMax)
    {
        if (fReuse && !aSeen.empty())
            return aSeen[byte() % aSeen.size()];
        aSeen.push_back(str(cbMax));
        return aSeen.back();
    }

    /** All bytes left, zero bytes included. */
    std::string rest()
    {
        std::string s((const char *)m_pb, m_cb);
        m_pb += m_cb;
        m_cb = 0;
        return s;
    }

private:
    const uint8_t *m_pb;
    size_t         m_cb;
};

/** The one scratch file of the process ("/tmp/<prefix>-XXXXXX"), made at the
 *  first call and removed at exit; later calls return the same path. */
inline const char *fuzzScratchPath(const char *pszPrefix)
{
    static char s_szPath[128];
    if (!s_szPath[0])
    {
        std::snprintf(s_szPath, sizeof(s_szPath), "/tmp/%s-XXXXXX", pszPrefix);
        int fd = mkstemp(s_szPath);
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { unlink(s_szPath); });
    }
    return s_szPath;
}

/**
 * Fills the scratch file of fuzzScratchPath with the bytes and returns its
 * path.  The file is rewritten in place and cut to size afterwards: cutting
 * a file to nothing before rewriting it makes some file systems flush it at
 * the close, which slows a run down many times.
 */
inline const char *fuzzRewriteScratch(const char *pszPrefix, const void *pvData, size_t cbData)
{
    const char *pszPath = fuzzScratchPath(pszPrefix);
    int fd = open(pszPath, O_WRONLY);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(pwrite(fd, pvData, cbData, 0) == (ssize_t)cbData);
    FUZZ_CHECK(ftruncate(fd, (off_t)cbData) == 0);
    FUZZ_CHECK(close(fd) == 0);
    return pszPath;
}

/** A heap copy of a string of exactly its length plus terminator, so that a
 *  read past the terminator shows under the address sanitizer. */
class FuzzCStr
{
public:
    explicit FuzzCStr(const std::string &s) : m_pch(new char[s.size() + 1])
    {
        std::memcpy(m_pch, s.data(), s.size());
        m_pch[s.size()] = '\0';
    }
    ~FuzzCStr() { delete[] m_pch; }
    FuzzCStr(const FuzzCStr &) = delete;
    FuzzCStr &operator=(const FuzzCStr &) = delete;
    char *get() const { return m_pch; }

private:
    char *m_pch;
};

/** An encoder's output callback: appends the bytes to the std::vector<uint8_t> at @a pvUser. */
static inline int fuzzVecWriter(const void *pv, size_t cb, void *pvUser, PRTERRINFO)
{
    std::vector<uint8_t> *pVec = (std::vector<uint8_t> *)pvUser;
    pVec->insert(pVec->end(), (const uint8_t *)pv, (const uint8_t *)pv + cb);
    return VINF_SUCCESS;
}

/** Whether every byte of a record is zero (what a failed decode or a delete leaves). */
template<typename T>
bool fuzzAllZero(const T &Obj)
{
    const uint8_t *pb = (const uint8_t *)&Obj;
    for (size_t i = 0; i < sizeof(Obj); i++)
        if (pb[i])
            return false;
    return true;
}

/** Starts the runtime once, as a program would. */
static inline void fuzzInitRuntime()
{
    static bool s_fDone = false;
    if (!s_fDone)
    {
        s_fDone = true;
        RTR3InitExeNoArguments(0);
    }
}

#endif /* KIVORT_FUZZ_INPUT_H */
