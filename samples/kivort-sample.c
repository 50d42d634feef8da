/*
 * Sample caller of the runtime's flat C interface: initialises the runtime
 * for an executable, prints the program path it recorded and the current
 * time, then looks up a few status codes and Windows/COM error codes and
 * prints their define names and messages.
 */
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/process.h>
#include <nelk/time.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    static const int s_aStatuses[] = { VINF_SUCCESS, VERR_INVALID_PARAMETER, VERR_FILE_NOT_FOUND, VERR_TIMEOUT, -123456 };
    static const uint32_t s_auWinCodes[] = { 5, 0x80070002, 0x80004005 };
    char szPath[4100];
    char szTime[64];
    RTTIMESPEC Now;
    size_t i;

    int rc = RTR3InitExe(argc, &argv, 0);
    if (RT_FAILURE(rc))
    {
        fprintf(stderr, "RTR3InitExe failed: %s (%d)\n", RTErrGet(rc)->pszDefine, rc);
        return 1;
    }
    printf("program: %s\n", RTProcGetExecutablePath(szPath, sizeof(szPath)) ? szPath : "<unknown>");
    printf("now:     %s\n", RTTimeSpecToString(RTTimeNow(&Now), szTime, sizeof(szTime)) ? szTime : "<unknown>");

    for (i = 0; i < sizeof(s_aStatuses) / sizeof(s_aStatuses[0]); i++)
    {
        PCRTSTATUSMSG pMsg = RTErrGet(s_aStatuses[i]);
        printf("%-28s %7d  %s\n", pMsg->pszDefine, s_aStatuses[i], pMsg->pszMsgFull);
    }
    for (i = 0; i < sizeof(s_auWinCodes) / sizeof(s_auWinCodes[0]); i++)
    {
        PCRTWINERRMSG pMsg = RTErrWinGet(s_auWinCodes[i]);
        printf("%-32s %#010x  %s\n", pMsg->pszDefine, (unsigned)s_auWinCodes[i], pMsg->pszMsgFull);
    }
    return 0;
}
