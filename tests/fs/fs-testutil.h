/*
 * Helpers of the file-system tests: small file writes and reads, the DOS
 * form of a POSIX test path ("C:\tmp\..."), and a guard that restores the
 * current directory (and the drive table setting) a test changes.
 */
#ifndef TESTS_FS_TESTUTIL_H
#define TESTS_FS_TESTUTIL_H

#include <nelk/path.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

inline void fsWriteFile(const std::string &strPath, const std::string &strData)
{
    std::ofstream Out(strPath, std::ios::binary);
    Out << strData;
}

inline std::string fsReadFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

inline bool fsExists(const std::string &strPath)
{
    struct stat St;
    return lstat(strPath.c_str(), &St) == 0;
}

/** "/tmp/x/y" -> "C:\tmp\x\y". */
inline std::string fsDosPath(const std::string &strPosix)
{
    std::string str = "C:" + strPosix;
    for (char &ch : str)
        if (ch == '/')
            ch = '\\';
    return str;
}

/** Restores the working directory and PLATFORM_DRIVES on scope exit. */
class FsCwdGuard
{
public:
    FsCwdGuard()
    {
        char szCwd[4096];
        if (getcwd(szCwd, sizeof(szCwd)))
            m_strCwd = szCwd;
        const char *psz = getenv("PLATFORM_DRIVES");
        m_fHadDrives = psz != nullptr;
        if (psz)
            m_strDrives = psz;
    }
    ~FsCwdGuard()
    {
        if (m_fHadDrives)
            setenv("PLATFORM_DRIVES", m_strDrives.c_str(), 1);
        else
            unsetenv("PLATFORM_DRIVES");
        if (!m_strCwd.empty())
            RTPathSetCurrent(m_strCwd.c_str());
    }
private:
    std::string m_strCwd;
    std::string m_strDrives;
    bool        m_fHadDrives = false;
};

#endif /* TESTS_FS_TESTUTIL_H */
