/*
 * The test framework's XML result stream: where it goes (an inherited pipe
 * and/or a file, given by the caller or by NELK_TEST_PIPE / NELK_TEST_FILE),
 * the text of every element with its timestamp, the two-blank indentation per
 * open element and the line breaks, and how the stream is started and ended.
 * Each piece of text is formatted whole and written to every open channel;
 * write failures are ignored, so a test never fails because its driver went
 * away.  The console half (test.cpp) calls these under the instance's main
 * lock, or during creation and destruction.
 */
#include "r3/test-internal.h"

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/time.h>

#include <string.h>


/** Formats one piece of XML text and writes it to the pipe and the file. */
static void rtTestXmlOutputV(RTTESTINT *pTest, const char *pszFormat, va_list va)
{
    char *pszText = RTStrAPrintf2V(pszFormat, va);
    if (!pszText)
        return;     /* the piece is dropped */
    size_t const cchText = strlen(pszText);
    if (pTest->hXmlPipe != NIL_RTPIPE)
        RTPipeWriteBlocking(pTest->hXmlPipe, pszText, cchText, NULL);
    if (pTest->hXmlFile != NIL_RTFILE)
        RTFileWrite(pTest->hXmlFile, pszText, cchText, NULL);
    RTStrFree(pszText);
}

static void rtTestXmlOutput(RTTESTINT *pTest, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    rtTestXmlOutputV(pTest, pszFormat, va);
    va_end(va);
}

/** The current time as an ISO 8601 text, e.g. 2024-05-06T07:08:09.123456789Z. */
static void rtTestXmlTimestamp(char *pszBuf, size_t cbBuf)
{
    RTTIMESPEC Now;
    RTTIME     Time;
    pszBuf[0] = '\0';
    RTTimeToString(RTTimeExplode(&Time, RTTimeNow(&Now)), pszBuf, cbBuf);
}

DECLHIDDEN(bool) rtTestReadEnv(RTTESTINT *pTest, const char *pszVar, const char *pszWhat, char *pszBuf,
                               size_t cbBuf) RT_NOEXCEPT
{
    int const rc = RTEnvGetEx(RTENV_DEFAULT, pszVar, pszBuf, cbBuf, NULL);
    if (RT_SUCCESS(rc))
        return true;
    if (rc != VERR_ENV_VAR_NOT_FOUND)
        RTStrmPrintf(g_pStdErr, "%s: test %s error: RTEnvGetEx(%s) -> %Rrc\n", pTest->pszTest, pszWhat, pszVar, rc);
    return false;
}

DECLHIDDEN(void) rtTestXmlOutputOpen(RTTESTINT *pTest, uint32_t fFlags, intptr_t hNativeTestPipe,
                                     const char *pszXmlFile) RT_NOEXCEPT
{
    if (fFlags & RTTEST_C_NO_XML_REPORTING)
        return;

    /* The pipe: the caller's, or the number in NELK_TEST_PIPE. */
    char szEnvVal[4100];
    if ((fFlags & RTTEST_C_USE_ENV) && hNativeTestPipe == -1
        && rtTestReadEnv(pTest, "NELK_TEST_PIPE", "pipe", szEnvVal, sizeof(szEnvVal)))
    {
        int64_t i64 = 0;
        int const rc = RTStrToInt64Full(szEnvVal, 0, &i64);
        if (RT_SUCCESS(rc))
            hNativeTestPipe = (intptr_t)i64;
        else
            RTStrmPrintf(g_pStdErr, "%s: test pipe error: RTStrToInt64Full(\"%s\") -> %Rrc\n", pTest->pszTest,
                         szEnvVal, rc);
    }
    if (hNativeTestPipe != -1)
    {
        int const rc = RTPipeFromNative(&pTest->hXmlPipe, hNativeTestPipe, RTPIPE_N_WRITE);
        if (RT_SUCCESS(rc))
            pTest->fXmlEnabled = true;
        else
        {
            RTStrmPrintf(g_pStdErr, "%s: test pipe error: RTPipeFromNative(,%p,WRITE) -> %Rrc\n", pTest->pszTest,
                         (void *)hNativeTestPipe, rc);
            pTest->hXmlPipe = NIL_RTPIPE;
        }
    }

    /* The file: the caller's path, or NELK_TEST_FILE. */
    if ((fFlags & RTTEST_C_USE_ENV) && !pszXmlFile
        && rtTestReadEnv(pTest, "NELK_TEST_FILE", "file", szEnvVal, sizeof(szEnvVal)))
        pszXmlFile = szEnvVal;
    if (pszXmlFile && *pszXmlFile)
    {
        int const rc = RTFileOpen(&pTest->hXmlFile, pszXmlFile,
                                  RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_OPEN_CREATE
                                  | RTFILE_OPEN_TRUNCATE);
        if (RT_SUCCESS(rc))
            pTest->fXmlEnabled = true;
        else
        {
            RTStrmPrintf(g_pStdErr, "%s: test file error: RTFileOpen(,\"%s\",) -> %Rrc\n", pTest->pszTest,
                         pszXmlFile, rc);
            pTest->hXmlFile = NIL_RTFILE;
        }
    }

    pTest->fXmlOmitTopTest = (fFlags & RTTEST_C_XML_OMIT_TOP_TEST)
                          || ((fFlags & RTTEST_C_USE_ENV) && RTEnvExistEx(RTENV_DEFAULT, "NELK_TEST_OMIT_TOP_TEST"));
}

DECLHIDDEN(void) rtTestXmlStart(RTTESTINT *pTest, const char *pszTest) RT_NOEXCEPT
{
    pTest->cXmlElements = 0;
    if (pTest->fXmlEnabled)
    {
        rtTestXmlOutput(pTest, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
        pTest->enmXmlState = RTTESTXMLSTATE_LINE_START;
    }
    pTest->fXmlTopTestDone = !(pTest->fFlags & RTTEST_C_XML_DELAY_TOP_TEST) || pTest->fXmlOmitTopTest;
    if (pTest->fXmlTopTestDone && !pTest->fXmlOmitTopTest)
        rtTestXmlElemStart(pTest, "Test", "name=%RMas", pszTest);
}

/** Starts a line for an element: ends the open start tag's line first. */
static void rtTestXmlNewLine(RTTESTINT *pTest)
{
    if (pTest->enmXmlState != RTTESTXMLSTATE_LINE_START)
        rtTestXmlOutput(pTest, "\n");
}

/**
 * Writes a tag on a line of its own: the timestamp first, then the attributes
 * (pszAttrFmt with its arguments, or none), closed by pszClose (">" for a
 * start tag, "/>\n" for a self-closing element).
 */
static void rtTestXmlWriteTag(RTTESTINT *pTest, size_t cIndent, const char *pszName, const char *pszClose,
                              const char *pszAttrFmt, va_list *pva)
{
    char szTimestamp[80];
    rtTestXmlTimestamp(szTimestamp, sizeof(szTimestamp));
    rtTestXmlNewLine(pTest);
    int const cchIndent = (int)cIndent * 2;
    if (pszAttrFmt)
        rtTestXmlOutput(pTest, "%*s<%s timestamp=%RMas %N%s", cchIndent, "", pszName, szTimestamp, pszAttrFmt, pva,
                        pszClose);
    else
        rtTestXmlOutput(pTest, "%*s<%s timestamp=%RMas%s", cchIndent, "", pszName, szTimestamp, pszClose);
}

DECLHIDDEN(void) rtTestXmlElemStart(RTTESTINT *pTest, const char *pszName, const char *pszAttrFmt, ...) RT_NOEXCEPT
{
    if (pTest->cXmlElements >= RTTEST_XML_MAX_DEPTH)
        return;
    size_t const cIndent = pTest->cXmlElements;
    pTest->apszXmlElements[pTest->cXmlElements++] = pszName;
    if (!pTest->fXmlEnabled)
        return;
    va_list va;
    va_start(va, pszAttrFmt);
    rtTestXmlWriteTag(pTest, cIndent, pszName, ">", pszAttrFmt, &va);
    va_end(va);
    pTest->enmXmlState = RTTESTXMLSTATE_START_TAG_OPEN;
}

DECLHIDDEN(void) rtTestXmlElemEnd(RTTESTINT *pTest, const char *pszName) RT_NOEXCEPT
{
    if (!pTest->cXmlElements || strcmp(pTest->apszXmlElements[pTest->cXmlElements - 1], pszName))
        return;
    pTest->cXmlElements--;
    if (!pTest->fXmlEnabled)
        return;
    int const cchIndent = (int)pTest->cXmlElements * 2;
    if (pTest->enmXmlState == RTTESTXMLSTATE_START_TAG_OPEN)
        rtTestXmlOutput(pTest, "\n%*s</%s>\n", cchIndent, "", pszName);
    else
        rtTestXmlOutput(pTest, "%*s</%s>\n", cchIndent, "", pszName);
    pTest->enmXmlState = RTTESTXMLSTATE_LINE_START;
}

DECLHIDDEN(void) rtTestXmlElem(RTTESTINT *pTest, const char *pszName, const char *pszAttrFmt, ...) RT_NOEXCEPT
{
    if (!pTest->fXmlEnabled)
        return;
    va_list va;
    va_start(va, pszAttrFmt);
    rtTestXmlWriteTag(pTest, pTest->cXmlElements, pszName, "/>\n", pszAttrFmt, &va);
    va_end(va);
    pTest->enmXmlState = RTTESTXMLSTATE_LINE_START;
}

DECLHIDDEN(void) rtTestXmlEnd(RTTESTINT *pTest) RT_NOEXCEPT
{
    if (!pTest->fXmlEnabled)
    {
        pTest->cXmlElements = 0;
        return;
    }

    /*
     * Close what is still open, innermost first.  The outermost element stays
     * for the End element only when it is the top Test element; with the top
     * element omitted (or never written) it is a sub-test's and closes too.
     */
    bool const   fTopOpen = pTest->fXmlTopTestDone && !pTest->fXmlOmitTopTest;
    size_t const cKeep    = fTopOpen ? 1 : 0;
    while (pTest->cXmlElements > cKeep)
        rtTestXmlElemEnd(pTest, pTest->apszXmlElements[pTest->cXmlElements - 1]);

    if (fTopOpen)
    {
        rtTestXmlElem(pTest, "End", "SubTests=\"%u\" SubTestsFailed=\"%u\" errors=\"%u\"", pTest->cSubTests,
                      pTest->cSubTestsFailed, pTest->cErrors);
        rtTestXmlOutput(pTest, "</Test>\n");
    }

    RTPipeClose(pTest->hXmlPipe);
    pTest->hXmlPipe = NIL_RTPIPE;
    RTFileClose(pTest->hXmlFile);
    pTest->hXmlFile = NIL_RTFILE;
    pTest->fXmlEnabled  = false;
    pTest->enmXmlState  = RTTESTXMLSTATE_LINE_START;
    pTest->cXmlElements = 0;
}
