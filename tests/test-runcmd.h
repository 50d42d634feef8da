/*
 * A test helper shared by several test programs: runs a shell command and
 * returns what it wrote to standard output, with its exit status on request.
 */
#ifndef TESTS_TEST_RUNCMD_H
#define TESTS_TEST_RUNCMD_H

#include <stdio.h>
#include <string>

inline std::string runShellCommand(const std::string &strCmd, int *prcExit = NULL)
{
    std::string strOut;
    if (prcExit)
        *prcExit = -1;
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (!pPipe)
        return strOut;
    char achBuf[4096];
    size_t cb;
    while ((cb = fread(achBuf, 1, sizeof(achBuf), pPipe)) > 0)
        strOut.append(achBuf, cb);
    int rc = pclose(pPipe);
    if (prcExit)
        *prcExit = rc;
    return strOut;
}

#endif /* TESTS_TEST_RUNCMD_H */
