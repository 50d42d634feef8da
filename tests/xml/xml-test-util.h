/*
 * Helpers of the XML layer's tests: a scratch directory under /tmp that is
 * removed with everything in it, and whole-file reading and writing.
 */
#ifndef TESTS_XML_TEST_UTIL_H
#define TESTS_XML_TEST_UTIL_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

/** A fresh directory made by mkdtemp, removed on destruction. */
class ScratchDir
{
public:
    ScratchDir()
    {
        char szTemplate[] = "/tmp/kivort-xml-XXXXXX";
        const char *psz = mkdtemp(szTemplate);
        EXPECT_NE(psz, nullptr);
        m_strPath = psz ? psz : "/tmp";
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
    std::string path(const char *pszName) const { return m_strPath + "/" + pszName; }
    const std::string &dir() const { return m_strPath; }

private:
    std::string m_strPath;
};

inline void writeFile(const std::string &strPath, const std::string &strData)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strData;
}

inline std::string readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool fileExists(const std::string &strPath)
{
    std::error_code ec;
    return std::filesystem::exists(strPath, ec);
}

#endif /* TESTS_XML_TEST_UTIL_H */
