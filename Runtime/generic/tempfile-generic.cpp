/*
 * Temporary files and directories named from templates, and uniquely
 * numbered directories.  A template's run of 'X' (the trailing run, else
 * the last run of at least three inside the file name) is replaced by
 * random characters of "0123456789abcdefghijklmnopqrstuvwxyz" until the
 * name is new; every failure leaves the caller's buffer as an empty string,
 * so that a half-made name is never used.  The secure forms do not exist on
 * this platform.
 */
#include <nelk/dir.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>
#include <nelk/rand.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>

#include <string.h>


/** Attempts before giving up on a template. */
#define RTTEMP_MAX_ATTEMPTS     10000

static const char g_szTempAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";


/** Replaces every character of the run by a random alphabet character. */
static void rtTempRandomise(char *pchRun, size_t cchRun)
{
    for (size_t i = 0; i < cchRun; i++)
        pchRun[i] = g_szTempAlphabet[RTRandU32Ex(0, sizeof(g_szTempAlphabet) - 2)];
}


/** Finds the run of 'X' to replace; false when there is none. */
static bool rtTempFindRun(char *pszTemplate, char **ppchRun, size_t *pcchRun)
{
    size_t const cch = strlen(pszTemplate);
    if (cch && pszTemplate[cch - 1] == 'X')
    {
        size_t off = cch;
        while (off > 0 && pszTemplate[off - 1] == 'X')
            off--;
        *ppchRun = &pszTemplate[off];
        *pcchRun = cch - off;
        return true;
    }
    char *pszName = RTPathFilename(pszTemplate);
    if (!pszName || strlen(pszName) <= 3)
        return false;
    size_t const offName = (size_t)(pszName - pszTemplate);
    for (size_t off = cch - 3; off + 1 > offName; off--)
    {
        if (pszTemplate[off] == 'X' && pszTemplate[off + 1] == 'X' && pszTemplate[off + 2] == 'X')
        {
            size_t offStart = off;
            while (offStart > offName && pszTemplate[offStart - 1] == 'X')
                offStart--;
            *ppchRun = &pszTemplate[offStart];
            *pcchRun = off + 3 - offStart;
            return true;
        }
        if (off == 0)
            break;
    }
    return false;
}


/** The template loop shared by files and directories. */
static int rtTempCreate(char *pszTemplate, RTFMODE fMode, bool fDir)
{
    if (!RT_VALID_PTR(pszTemplate))
        return VERR_INVALID_POINTER;
    char  *pchRun;
    size_t cchRun;
    if (!*pszTemplate || !rtTempFindRun(pszTemplate, &pchRun, &cchRun))
    {
        *pszTemplate = '\0';
        return VERR_INVALID_PARAMETER;
    }
    int rc = VERR_ALREADY_EXISTS;
    for (unsigned i = 0; i < RTTEMP_MAX_ATTEMPTS; i++)
    {
        rtTempRandomise(pchRun, cchRun);
        if (fDir)
            rc = RTDirCreate(pszTemplate, fMode, 0);
        else
        {
            RTFILE hFile;
            rc = RTFileOpen(&hFile, pszTemplate, ((uint64_t)fMode << RTFILE_OPEN_CREATE_MODE_SHIFT) | 0xa32);
            if (RT_SUCCESS(rc))
                RTFileClose(hFile);
        }
        if (RT_SUCCESS(rc))
            return rc;
        if (rc != VERR_ALREADY_EXISTS)
            break;
    }
    *pszTemplate = '\0';
    return rc;
}


RTDECL(int) RTDirCreateTemp(char *pszTemplate, RTFMODE fMode) RT_NOEXCEPT
{
    return rtTempCreate(pszTemplate, fMode, true);
}


RTDECL(int) RTFileCreateTemp(char *pszTemplate, RTFMODE fMode) RT_NOEXCEPT
{
    return rtTempCreate(pszTemplate, fMode, false);
}


RTDECL(int) RTDirCreateTempSecure(char *pszTemplate) RT_NOEXCEPT
{
    if (RT_VALID_PTR(pszTemplate))
        *pszTemplate = '\0';
    return VERR_NOT_SUPPORTED;
}


RTDECL(int) RTFileCreateTempSecure(char *pszTemplate) RT_NOEXCEPT
{
    if (RT_VALID_PTR(pszTemplate))
        *pszTemplate = '\0';
    return VERR_NOT_SUPPORTED;
}


RTDECL(int) RTFileOpenTemp(PRTFILE pFile, char *pszFilename, size_t cbFilename, uint64_t fOpen) RT_NOEXCEPT
{
    if ((fOpen & RTFILE_OPEN_ACTION_MASK) != RTFILE_OPEN_CREATE || !(fOpen & RTFILE_OPEN_WRITE))
        return VERR_INVALID_FLAGS;
    if (!RT_VALID_PTR(pFile) || !RT_VALID_PTR(pszFilename))
        return VERR_INVALID_POINTER;
    static const char s_szName[] = "NELK-XXXXXXXXXXXX.tmp";
    int rc = RTPathTemp(pszFilename, cbFilename);
    if (RT_SUCCESS(rc))
        rc = RTPathAppend(pszFilename, cbFilename, s_szName);
    if (RT_SUCCESS(rc))
    {
        char *pchRun = pszFilename + strlen(pszFilename) - 4 - 12;
        for (unsigned i = 0; i < RTTEMP_MAX_ATTEMPTS; i++)
        {
            rtTempRandomise(pchRun, 12);
            rc = RTFileOpen(pFile, pszFilename, fOpen);
            if (RT_SUCCESS(rc))
                return rc;
        }
    }
    if (cbFilename)
        *pszFilename = '\0';
    *pFile = NIL_RTFILE;
    return rc;
}


RTDECL(int) RTDirCreateUniqueNumbered(char *pszPath, size_t cbSize, RTFMODE fMode, size_t cchDigits,
                                      char chSep) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (!cbSize)
        return VERR_BUFFER_OVERFLOW;
    if (!cchDigits || cchDigits >= 64)
        return VERR_INVALID_PARAMETER;
    size_t const cchPath = RTStrNLen(pszPath, cbSize);
    if (cchPath >= cbSize || cbSize - cchPath <= cchDigits + 1)
        return VERR_BUFFER_OVERFLOW;

    int rc = RTDirCreate(pszPath, fMode, 0);
    if (RT_SUCCESS(rc))
        return rc;
    if (rc != VERR_ALREADY_EXISTS)
    {
        *pszPath = '\0';
        return rc;
    }

    /* The largest number of the digit count, and the attempt budget. */
    uint64_t uLargest = UINT64_MAX;
    if (cchDigits < 20)
    {
        uLargest = 1;
        for (size_t i = 0; i < cchDigits; i++)
            uLargest *= 10;
        uLargest -= 1;
    }
    unsigned const cAttempts = cchDigits == 1 ? 40 : cchDigits == 2 ? 400 : cchDigits == 3 ? 4000 : 10000;
    char *pszNumber = pszPath + cchPath;
    if (chSep)
    {
        *pszNumber++ = chSep;
        *pszNumber = '\0';
    }
    size_t const cbNumber = cbSize - (size_t)(pszNumber - pszPath);
    for (unsigned i = 0; i <= cAttempts; i++)
    {
        uint64_t uNumber;
        if (i <= 20)
            uNumber = uLargest == UINT64_MAX ? i : i % (uLargest + 1);
        else
            uNumber = RTRandU64Ex(0, uLargest);
        ssize_t const cch = RTStrFormatU64(pszNumber, cbNumber, uNumber, 10, (int)cchDigits, 0,
                                           RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        if (cch < 0)
        {
            rc = VERR_BUFFER_OVERFLOW;
            break;
        }
        rc = RTDirCreate(pszPath, fMode, 0);
        if (RT_SUCCESS(rc))
            return rc;
        if (rc != VERR_ALREADY_EXISTS)
            break;
    }
    *pszPath = '\0';
    return rc;
}
