/*
 * A scratch directory for the file tests: made under $KIVORT_TEST_TMP (or
 * /tmp) with mkdtemp and removed with everything in it at the end.
 */
#ifndef TESTS_FILE_TESTDIR_H
#define TESTS_FILE_TESTDIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class FileTestDir
{
public:
    FileTestDir()
    {
        const char *pszBase = getenv("KIVORT_TEST_TMP");
        std::string strBase = pszBase && *pszBase ? pszBase : "/tmp";
        std::error_code Ec;
        std::filesystem::create_directories(strBase, Ec);
        std::string strTemplate = strBase + "/kivort-file-XXXXXX";
        if (mkdtemp(strTemplate.data()))
            m_strPath = strTemplate;
    }
    ~FileTestDir()
    {
        if (!m_strPath.empty())
        {
            std::error_code Ec;
            std::filesystem::remove_all(m_strPath, Ec);
        }
    }
    FileTestDir(const FileTestDir &) = delete;
    FileTestDir &operator=(const FileTestDir &) = delete;

    bool ok() const { return !m_strPath.empty(); }
    const std::string &path() const { return m_strPath; }
    /** A path inside the directory. */
    std::string file(const char *pszName) const { return m_strPath + "/" + pszName; }

private:
    std::string m_strPath;
};

#endif /* TESTS_FILE_TESTDIR_H */
