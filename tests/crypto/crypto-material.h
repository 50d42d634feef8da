/*
 * The material of the crypto tests: keys, signatures and certificates made
 * once per test program by scripts of tests/data (openssl) in a temporary
 * directory that is removed at exit; plus a DER helper to decode a record
 * from bytes.
 */
#ifndef TESTS_CRYPTO_MATERIAL_H
#define TESTS_CRYPTO_MATERIAL_H

#include <nelk/asn1.h>

#include "asn1/asn1-test-util.h"
#include "test-toolchain.h"     /* KIVORT_TEST_SANITIZER_ALLOCATOR */

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

/** The files one script of tests/data makes (openssl) in a temporary directory removed at exit. */
class ScriptMaterial
{
public:
    explicit ScriptMaterial(const char *pszScript)
    {
        char szDir[] = "/tmp/crypto-material-XXXXXX";
        if (!mkdtemp(szDir))
            return;
        m_strDir = szDir;
        std::string cmd = std::string("sh '") + KIVORT_TEST_DATA_DIR + "/" + pszScript + "' '" + m_strDir + "'";
        m_fOk = system(cmd.c_str()) == 0;
    }
    ~ScriptMaterial()
    {
        if (!m_strDir.empty())
            (void)!system(("rm -rf '" + m_strDir + "'").c_str());
    }
    ScriptMaterial(const ScriptMaterial &) = delete;
    ScriptMaterial &operator=(const ScriptMaterial &) = delete;
    bool ok() const { return m_fOk; }
    std::string path(const std::string &strName) const { return m_strDir + "/" + strName; }
    std::vector<uint8_t> bytes(const std::string &strName) const
    {
        std::ifstream in(path(strName), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string m_strDir;
    bool        m_fOk = false;
};

/** The RSA keys and signatures, made once per test program (shared by all its sources). */
class CryptoFiles
{
public:
    static ScriptMaterial &get()
    {
        static ScriptMaterial s_Instance("make-crypto-keys.sh");
        return s_Instance;
    }
};

/** Decodes one record of type T from @a bytes (which must outlive it) with the given decoder (DER rules, the whole
 * input used); returns the status. */
template<typename T, typename F>
inline int decodeDer(const std::vector<uint8_t> &bytes, T *pThis, F pfnDecode, const char *pszName = "Test",
                     PRTERRINFO pErrInfo = NULL)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, bytes.data(), (uint32_t)bytes.size(), pErrInfo,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "test");
    int rc = pfnDecode(pCursor, 0, pThis, pszName);
    if (rc >= 0)
        rc = RTAsn1CursorCheckEnd(pCursor);
    return rc;
}

/** A record of type T decoded from bytes it owns (see decodeDer), deleted at the end of its scope. */
template<typename T, auto a_pfnDecode, auto a_pfnDelete>
struct DecodedDer
{
    std::vector<uint8_t> bytes;
    T                    r;
    int                  rc;
    TestErrInfo          Err;
    explicit DecodedDer(std::vector<uint8_t> v) : bytes(std::move(v))
    {
        rc = decodeDer(bytes, &r, a_pfnDecode, "Test", &Err);
    }
    ~DecodedDer() { a_pfnDelete(&r); }
    DecodedDer(const DecodedDer &) = delete;
    DecodedDer &operator=(const DecodedDer &) = delete;
};

/** The time a cost test may take: a second, ten under a sanitizer, whose instrumentation makes
    the comparisons several times slower (the costs these tests catch took many seconds unsanitized). */
#ifdef KIVORT_TEST_SANITIZER_ALLOCATOR
inline constexpr double g_cCostSecondsAllowed = 10.0;
#else
inline constexpr double g_cCostSecondsAllowed = 1.0;
#endif

#endif
