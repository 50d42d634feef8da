/*
 * Sample caller of the runtime's flat C interface: looks up a few status
 * codes and prints their define names and messages.
 */
#include <nelk/err.h>

#include <stdio.h>

int main(void)
{
    static const int s_aStatuses[] = { VINF_SUCCESS, VERR_INVALID_PARAMETER, VERR_FILE_NOT_FOUND, VERR_TIMEOUT, -123456 };
    for (size_t i = 0; i < sizeof(s_aStatuses) / sizeof(s_aStatuses[0]); i++)
    {
        PCRTSTATUSMSG pMsg = RTErrGet(s_aStatuses[i]);
        printf("%-28s %7d  %s\n", pMsg->pszDefine, s_aStatuses[i], pMsg->pszMsgFull);
    }
    return 0;
}
