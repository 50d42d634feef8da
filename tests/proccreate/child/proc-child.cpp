/*
 * The child program of the process tests: a plain POSIX program (no runtime)
 * that reports what it was started with and then does what its mode says.
 *
 * Usage: kivort-test-child REPORT MODE [ARGS...].  REPORT is a file to write
 * the report to ("-" for standard output); it holds one line per argument
 * ("arg <hex>", from argv[3] on), one per environment variable ("env <hex>"),
 * "fd<N> open|closed" for descriptors 0 to 2, "sid <same|new>" and "ppid N".
 * Modes: "report" (exit 0), "exit N", "sleep MS", "segv", "cat" (copy
 * standard input to standard output, then exit 0).
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <unistd.h>

extern char **environ;

static std::string hex(const char *psz)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string str;
    for (; *psz; psz++)
    {
        str += s_szDigits[(unsigned char)*psz >> 4];
        str += s_szDigits[(unsigned char)*psz & 15];
    }
    return str;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 100;
    std::string strReport;
    for (int i = 3; i < argc; i++)
        strReport += "arg " + hex(argv[i]) + "\n";
    for (char **ppsz = environ; ppsz && *ppsz; ppsz++)
        strReport += "env " + hex(*ppsz) + "\n";
    for (int fd = 0; fd < 3; fd++)
        strReport += "fd" + std::to_string(fd) + (fcntl(fd, F_GETFD) >= 0 ? " open\n" : " closed\n");
    strReport += std::string("sid ") + (getsid(0) == getpid() ? "new\n" : "same\n");
    strReport += "ppid " + std::to_string((long)getppid()) + "\n";

    if (std::strcmp(argv[1], "-") != 0)
    {
        FILE *pFile = std::fopen(argv[1], "w");
        if (!pFile)
            return 101;
        std::fputs(strReport.c_str(), pFile);
        std::fclose(pFile);
    }
    else if (write(1, strReport.data(), strReport.size()) != (ssize_t)strReport.size())
        return 102;

    const char *pszMode = argv[2];
    if (!std::strcmp(pszMode, "exit") && argc > 3)
        return std::atoi(argv[3]);
    if (!std::strcmp(pszMode, "sleep") && argc > 3)
    {
        usleep((useconds_t)std::atoi(argv[3]) * 1000);
        return 0;
    }
    if (!std::strcmp(pszMode, "segv"))
    {
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        return 103;
    }
    if (!std::strcmp(pszMode, "cat"))
    {
        char abBuf[4096];
        for (;;)
        {
            ssize_t cb = read(0, abBuf, sizeof(abBuf));
            if (cb < 0 && errno == EINTR)
                continue;
            if (cb <= 0)
                break;
            if (write(1, abBuf, (size_t)cb) != cb)
                return 104;
        }
    }
    return 0;
}
