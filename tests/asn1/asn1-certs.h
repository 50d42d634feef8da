/*
 * The certificates of the ASN.1 tests: made once per test program by
 * tests/data/make-asn1-certs.sh (openssl) in a temporary directory, which is
 * removed at exit; and a helper that runs a command and returns its output.
 */
#ifndef TESTS_ASN1_CERTS_H
#define TESTS_ASN1_CERTS_H

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
/** Makes the certificates once per test program. */
class CertFiles
{
public:
    static CertFiles &get()
    {
        static CertFiles s_Instance;
        return s_Instance;
    }
    bool ok() const { return m_fOk; }
    std::string path(const char *pszName) const { return m_strDir + "/" + pszName; }
    std::vector<uint8_t> bytes(const char *pszName) const
    {
        std::ifstream in(path(pszName), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    ~CertFiles()
    {
        if (!m_strDir.empty())
            system(("rm -rf '" + m_strDir + "'").c_str());
    }

private:
    CertFiles()
    {
        const char *pszTmp = getenv("KIVORT_TEST_TMP");
        std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp");
        system(("mkdir -p '" + strTemplate + "'").c_str());
        strTemplate += "/asn1-certs-XXXXXX";
        std::vector<char> buf(strTemplate.begin(), strTemplate.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            return;
        m_strDir = buf.data();
        std::string cmd = std::string("sh '") + KIVORT_TEST_DATA_DIR + "/make-asn1-certs.sh' '" + m_strDir + "'";
        m_fOk = system(cmd.c_str()) == 0;
    }
    std::string m_strDir;
    bool        m_fOk = false;
};

inline std::string runCommand(const std::string &cmd)
{
    std::string out;
    FILE *pPipe = popen(cmd.c_str(), "r");
    if (!pPipe)
        return out;
    char buf[4096];
    size_t cb;
    while ((cb = fread(buf, 1, sizeof(buf), pPipe)) > 0)
        out.append(buf, cb);
    pclose(pPipe);
    return out;
}

}

#endif
