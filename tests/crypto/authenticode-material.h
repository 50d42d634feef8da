/*
 * The Authenticode and time-stamp material of the crypto tests, made once per
 * test program by tests/data/make-authenticode.sh (mingw, openssl ca,
 * osslsigncode, openssl ts) in a temporary directory removed at exit; plus
 * small DER builders for hand-made variants.
 */
#ifndef TESTS_CRYPTO_AUTHENTICODE_MATERIAL_H
#define TESTS_CRYPTO_AUTHENTICODE_MATERIAL_H

#include <stdlib.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

/** The Authenticode material, made once per program. */
class AuthenticodeFiles
{
public:
    static AuthenticodeFiles &get()
    {
        static AuthenticodeFiles s_Instance;
        return s_Instance;
    }
    bool ok() const { return m_fOk; }
    std::vector<uint8_t> bytes(const std::string &strName) const
    {
        std::ifstream in(m_strDir + "/" + strName, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    ~AuthenticodeFiles()
    {
        if (!m_strDir.empty())
            (void)!system(("rm -rf '" + m_strDir + "'").c_str());
    }

private:
    AuthenticodeFiles()
    {
        char szDir[] = "/tmp/spc-material-XXXXXX";
        if (!mkdtemp(szDir))
            return;
        m_strDir = szDir;
        std::string cmd = std::string("sh '") + KIVORT_TEST_DATA_DIR + "/make-authenticode.sh' '" + m_strDir + "'";
        m_fOk = system(cmd.c_str()) == 0;
    }
    std::string m_strDir;
    bool        m_fOk = false;
};

/** DER helpers: one TLV with a short or long length. */
inline std::vector<uint8_t> tlv(uint8_t bTag, const std::vector<uint8_t> &content)
{
    std::vector<uint8_t> v{ bTag };
    size_t cb = content.size();
    if (cb < 0x80)
        v.push_back((uint8_t)cb);
    else if (cb < 0x100)
        v.insert(v.end(), { 0x81, (uint8_t)cb });
    else if (cb < 0x10000)
        v.insert(v.end(), { 0x82, (uint8_t)(cb >> 8), (uint8_t)cb });
    else
        v.insert(v.end(), { 0x83, (uint8_t)(cb >> 16), (uint8_t)(cb >> 8), (uint8_t)cb });
    v.insert(v.end(), content.begin(), content.end());
    return v;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (auto const &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

#endif
