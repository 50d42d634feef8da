/*
 * User messages (nelk/message.h): prefixed lines for command-line programs.
 *
 * One worker serves every message function: it formats the message into a
 * new string and prints each of its lines as "<program>: <prefix><line>" to
 * the chosen standard stream.  The program name starts out unset and then
 * points at the file-name part of the program path that start-up recorded
 * (r3/win/process-win.h), or at the buffer RTMsgSetProgName fills.  There is
 * no lock here beyond the stream's own.
 */
#include <nelk/message.h>

#include <nelk/err.h>
#include <nelk/stream.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>

#include "r3/win/process-win.h"

#include <string.h>

#include <atomic>

/** Size of the program-name buffer of RTMsgSetProgName. */
#define RTMSG_PROGNAME_SIZE     128
/** Allocation tag of the formatted messages. */
#define RTMSG_TAG               "Runtime/common/misc/message"

/** The program name used in messages; null until first needed or set. */
static std::atomic<const char *> g_pszRTMsgProgName{nullptr};
/** The name RTMsgSetProgName formatted. */
static char g_szRTMsgProgName[RTMSG_PROGNAME_SIZE];


/** The file-name part of the recorded program path ("" while none is recorded). */
static const char *rtMsgRecordedName(void)
{
    size_t const off = g_offProcExeName < RTPROC_EXE_PATH_SIZE ? g_offProcExeName : 0;
    return &g_szProcExePath[off];
}

/** The program name, taken from the recorded program path when none is set. */
static const char *rtMsgProgName(void)
{
    const char *pszName = g_pszRTMsgProgName.load();
    if (pszName)
        return pszName;
    pszName = rtMsgRecordedName();
    const char *pszExpected = nullptr;
    if (!g_pszRTMsgProgName.compare_exchange_strong(pszExpected, pszName))
        return pszExpected;
    return pszName;
}

/** Prints a message to pStream, one "<program>: <prefix><line>" per line of text. */
static void rtMsgWorker(PRTSTREAM pStream, const char *pszPrefix, const char *pszFormat, va_list va)
{
    if (!*pszFormat || !strcmp(pszFormat, "\n"))
    {
        RTStrmPrintf(pStream, "\n");
        return;
    }

    const char *pszProgName = rtMsgProgName();
    char *pszMsg = nullptr;
    va_list vaCopy;
    va_copy(vaCopy, va);
    int const cchMsg = RTStrAPrintfVTag(&pszMsg, pszFormat, vaCopy, RTMSG_TAG);
    va_end(vaCopy);
    if (cchMsg < 0 || !pszMsg)
    {
        /* Out of memory: format straight to the stream. */
        RTStrmPrintf(pStream, "%s: %s", pszProgName, pszPrefix);
        va_copy(vaCopy, va);
        RTStrmPrintfV(pStream, pszFormat, vaCopy);
        va_end(vaCopy);
        if (!strchr(pszFormat, '\n'))
            RTStrmPrintf(pStream, "\n");
        return;
    }

    const char *pszLine = pszMsg;
    while (*pszLine)
    {
        const char *pszEnd = strchr(pszLine, '\n');
        size_t const cchLine = pszEnd ? (size_t)(pszEnd - pszLine) : strlen(pszLine);
        if (cchLine == 0)
            RTStrmPrintf(pStream, "\n");
        else
            RTStrmPrintf(pStream, "%s: %s%.*s\n", pszProgName, pszPrefix, (int)cchLine, pszLine);
        if (!pszEnd)
            break;
        pszLine = pszEnd + 1;
    }
    RTStrFree(pszMsg);
}

RTDECL(int) RTMsgSetProgName(const char *pszFormat, ...) RT_NOEXCEPT
{
    /* The buffer is being rewritten: messages meanwhile use the recorded name. */
    g_pszRTMsgProgName.store(rtMsgRecordedName());
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(g_szRTMsgProgName, RTMSG_PROGNAME_SIZE - 1, pszFormat, va);
    va_end(va);
    g_pszRTMsgProgName.store(g_szRTMsgProgName);
    return VINF_SUCCESS;
}

RTDECL(int) RTMsgErrorV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtMsgWorker(g_pStdErr, "error: ", pszFormat, va);
    return VINF_SUCCESS;
}

RTDECL(int) RTMsgError(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtMsgWorker(g_pStdErr, "error: ", pszFormat, va);
    va_end(va);
    return VINF_SUCCESS;
}

RTDECL(RTEXITCODE) RTMsgErrorExitV(RTEXITCODE enmExitCode, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtMsgWorker(g_pStdErr, "error: ", pszFormat, va);
    return enmExitCode;
}

RTDECL(RTEXITCODE) RTMsgErrorExit(RTEXITCODE enmExitCode, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtMsgWorker(g_pStdErr, "error: ", pszFormat, va);
    va_end(va);
    return enmExitCode;
}

RTDECL(int) RTMsgErrorRcV(int rc, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtMsgWorker(g_pStdErr, "error: ", pszFormat, va);
    return rc;
}

RTDECL(int) RTMsgErrorRc(int rc, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtMsgWorker(g_pStdErr, "error: ", pszFormat, va);
    va_end(va);
    return rc;
}

RTDECL(int) RTMsgWarningV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtMsgWorker(g_pStdErr, "warning: ", pszFormat, va);
    return VINF_SUCCESS;
}

RTDECL(int) RTMsgWarning(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtMsgWorker(g_pStdErr, "warning: ", pszFormat, va);
    va_end(va);
    return VINF_SUCCESS;
}

RTDECL(int) RTMsgInfoV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtMsgWorker(g_pStdOut, "info: ", pszFormat, va);
    return VINF_SUCCESS;
}

RTDECL(int) RTMsgInfo(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtMsgWorker(g_pStdOut, "info: ", pszFormat, va);
    va_end(va);
    return VINF_SUCCESS;
}

RTDECL(RTEXITCODE) RTMsgInitFailure(int rcRTR3Init) RT_NOEXCEPT
{
    if (   g_cchProcExePath > 0
        && g_offProcExeName > 0
        && g_offProcExeName < 4100
        && g_offProcExeName < RTPROC_EXE_PATH_SIZE
        && g_szProcExePath[g_offProcExeName] != '\0')
        RTStrmPrintf(g_pStdErr, "%s: fatal error: RTR3Init: %Rrc\n", &g_szProcExePath[g_offProcExeName], rcRTR3Init);
    else
        RTStrmPrintf(g_pStdErr, "fatal error: RTR3Init: %Rrc\n", rcRTR3Init);
    return RTEXITCODE_INIT;
}
