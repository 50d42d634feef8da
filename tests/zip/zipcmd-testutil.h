/*
 * Helpers of the archive command tests: one command body run with an
 * argument vector while standard output and standard error are captured,
 * the message lines RTMsgError prints, and status names as %Rrc shows them.
 */
#ifndef TESTS_ZIP_ZIPCMD_TESTUTIL_H
#define TESTS_ZIP_ZIPCMD_TESTUTIL_H

#include <nelk/message.h>
#include <nelk/stream.h>
#include <nelk/string.h>

#include "streams/stream-testutil.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace ZipCmdTest {

/** What one command run printed and returned. */
struct CmdResult
{
    int         rcExit;
    std::string strOut;
    std::string strErr;
};

typedef RTEXITCODE FNARCHIVECMD(unsigned cArgs, char **papszArgs);

/** Runs @a pfnCmd with the arguments; argument 0 is @a strArgv0 and messages carry @a pszProg. */
inline CmdResult runCmd(FNARCHIVECMD *pfnCmd, const char *pszProg, const std::string &strArgv0,
                        std::vector<std::string> Args)
{
    Args.insert(Args.begin(), strArgv0);
    std::vector<char *> apsz;
    for (auto &str : Args)
        apsz.push_back(str.data());
    apsz.push_back(NULL);

    RTMsgSetProgName("%s", pszProg);
    CmdResult Res;
    StdCapture CapOut(STDOUT_FILENO);
    StdCapture CapErr(STDERR_FILENO);
    Res.rcExit = pfnCmd((unsigned)Args.size(), apsz.data());
    RTStrmFlush(g_pStdOut);
    RTStrmFlush(g_pStdErr);
    Res.strErr = CapErr.finish();
    Res.strOut = CapOut.finish();
    return Res;
}

/** The start of a message line RTMsgError prints for @a pszProg. */
inline std::string errStartFor(const char *pszProg, const std::string &strMsg)
{
    return std::string(pszProg) + ": error: " + strMsg;
}

inline std::string statusName(int rc)
{
    char sz[128];
    RTStrPrintf(sz, sizeof(sz), "%Rrc", rc);
    return sz;
}

} // namespace ZipCmdTest

#endif /* TESTS_ZIP_ZIPCMD_TESTUTIL_H */
