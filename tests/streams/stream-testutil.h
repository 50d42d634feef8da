/*
 * Helpers of the stream tests: a scratch directory, file contents, and
 * capturing what goes to a standard descriptor (stdout or stderr redirected
 * to a temporary file for the capture's lifetime).
 */
#ifndef TESTS_STREAMS_STREAM_TESTUTIL_H
#define TESTS_STREAMS_STREAM_TESTUTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

/** A scratch directory under $KIVORT_TEST_TMP (or /tmp), removed with its files. */
class StreamTestDir
{
public:
    StreamTestDir()
    {
        const char *pszBase = getenv("KIVORT_TEST_TMP");
        std::string strBase = pszBase && *pszBase ? pszBase : "/tmp";
        mkdir(strBase.c_str(), 0777);
        std::string strTemplate = strBase + "/streams-XXXXXX";
        m_strDir = mkdtemp(strTemplate.data()) ? strTemplate : std::string();
    }
    ~StreamTestDir()
    {
        if (!m_strDir.empty())
        {
            std::string strCmd = "rm -rf '" + m_strDir + "'";
            if (system(strCmd.c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", m_strDir.c_str());
        }
    }
    std::string path(const char *pszName) const { return m_strDir + "/" + pszName; }
    const std::string &dir() const { return m_strDir; }

private:
    std::string m_strDir;
};

/** Writes bytes to a file, replacing it. */
inline void streamTestWriteFile(const std::string &strPath, const std::string &strData)
{
    std::ofstream Out(strPath, std::ios::binary | std::ios::trunc);
    Out.write(strData.data(), (std::streamsize)strData.size());
}

/** The contents of a file. */
inline std::string streamTestReadFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::ostringstream Buf;
    Buf << In.rdbuf();
    return Buf.str();
}

/** Redirects a standard descriptor (1 or 2) into a temporary file until finish(). */
class StdCapture
{
public:
    explicit StdCapture(int fd) : m_fd(fd)
    {
        fflush(stdout);
        fflush(stderr);
        char szTemplate[] = "/tmp/streams-capture-XXXXXX";
        m_fdFile = mkstemp(szTemplate);
        m_strPath = szTemplate;
        m_fdSaved = dup(fd);
        dup2(m_fdFile, fd);
    }
    ~StdCapture() { finish(); }

    /** Restores the descriptor and returns what was written meanwhile. */
    std::string finish()
    {
        if (m_fdSaved >= 0)
        {
            fflush(stdout);
            fflush(stderr);
            dup2(m_fdSaved, m_fd);
            close(m_fdSaved);
            close(m_fdFile);
            m_fdSaved = -1;
            m_strText = streamTestReadFile(m_strPath);
            unlink(m_strPath.c_str());
        }
        return m_strText;
    }

private:
    int         m_fd;
    int         m_fdFile = -1;
    int         m_fdSaved = -1;
    std::string m_strPath;
    std::string m_strText;
};

#endif /* TESTS_STREAMS_STREAM_TESTUTIL_H */
