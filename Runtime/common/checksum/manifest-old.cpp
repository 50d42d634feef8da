/*
 * The old manifest interface: manifests as whole text buffers and files of
 * digest lines, "ALG (file)= digest".  It writes such a manifest for a list
 * of files, tells which digest type a manifest uses, and verifies a list of
 * files, or of file names with their expected digests, against one.  It
 * works on memory buffers and plain files; the manifest object with its VFS
 * streams is in manifest.cpp and manifest-stream.cpp.
 *
 * Files are hashed with SHA-1 whatever label the lines carry; the verifying
 * side accepts lines labelled "SHA1" and "SHA256" alike.
 */
#include <nelk/manifest.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/sha.h>
#include <nelk/string.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>

#include <string.h>


/** What the progress adapter turns one file's percentage into an overall one with. */
typedef struct RTMANIFESTPROGRESS
{
    PFNRTPROGRESS   pfnProgress;
    void           *pvUser;
    size_t          iFile;
    size_t          cFiles;
} RTMANIFESTPROGRESS;

/** Found name and digest of a test, while verifying. */
typedef struct RTMANIFESTFOUND
{
    char   *pszName;
    char   *pszDigest;
} RTMANIFESTFOUND;


/** The line label of a digest type, or NULL when the type is not written. */
static const char *rtManifestDigestName(RTDIGESTTYPE enmDigestType)
{
    switch (enmDigestType)
    {
        case RTDIGESTTYPE_CRC32:  return "CRC32";
        case RTDIGESTTYPE_CRC64:  return "CRC64";
        case RTDIGESTTYPE_MD5:    return "MD5";
        case RTDIGESTTYPE_SHA1:   return "SHA1";
        case RTDIGESTTYPE_SHA256: return "SHA256";
        default:                  return NULL;
    }
}

/** Turns the percentage of the current file into the overall one. */
static DECLCALLBACK(int) rtManifestProgress(unsigned uPercentage, void *pvUser)
{
    RTMANIFESTPROGRESS *pProgress = (RTMANIFESTPROGRESS *)pvUser;
    double const dOverall = ((double)pProgress->iFile * 100.0 + (double)uPercentage) / (double)pProgress->cFiles;
    return pProgress->pfnProgress((unsigned)dOverall, pProgress->pvUser);
}

/**
 * Computes the SHA-1 digest of every file in array order (the first failure
 * stops), reporting overall progress when a callback is given.  The digests
 * go into the test array, whose digests the caller frees with
 * rtManifestFreeDigests also on failure.
 */
static int rtManifestDigestFiles(const char * const *papszFiles, size_t cFiles, PRTMANIFESTTEST paTests,
                                 PFNRTPROGRESS pfnProgressCallback, void *pvUser)
{
    RTMANIFESTPROGRESS Progress = { pfnProgressCallback, pvUser, 0, cFiles };
    for (size_t i = 0; i < cFiles; i++)
    {
        char *pszDigest = NULL;
        Progress.iFile = i;
        int rc = RTSha1DigestFromFile(papszFiles[i], &pszDigest, pfnProgressCallback ? rtManifestProgress : NULL,
                                      &Progress);
        if (RT_FAILURE(rc))
            return rc;
        paTests[i].pszTestFile   = papszFiles[i];
        paTests[i].pszTestDigest = pszDigest;
    }
    return VINF_SUCCESS;
}

/** Frees the digests rtManifestDigestFiles put into the array and the array. */
static void rtManifestFreeDigests(PRTMANIFESTTEST paTests, size_t cFiles)
{
    for (size_t i = 0; i < cFiles; i++)
        RTStrFree((char *)paTests[i].pszTestDigest);
    RTMemFree(paTests);
}

/** Checks the arguments shared by RTManifestWriteFiles and RTManifestVerifyFiles. */
static int rtManifestCheckFileArgs(const char *pszManifestFile, const char * const *papszFiles,
                                   PFNRTPROGRESS pfnProgressCallback)
{
    if (!RT_VALID_PTR(pszManifestFile) || !RT_VALID_PTR(papszFiles))
        return VERR_INVALID_POINTER;
    if (pfnProgressCallback && !RT_VALID_PTR(pfnProgressCallback))
        return VERR_INVALID_POINTER;
    return VINF_SUCCESS;
}


/*
 * Writing.
 */

RTDECL(int) RTManifestWriteFilesBuf(void **ppvBuf, size_t *pcbSize, RTDIGESTTYPE enmDigestType,
                                    PRTMANIFESTTEST paFiles, size_t cFiles) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppvBuf) || !RT_VALID_PTR(pcbSize) || !RT_VALID_PTR(paFiles))
        return VERR_INVALID_POINTER;
    const char *pszDigestName = rtManifestDigestName(enmDigestType);
    if (!cFiles || !pszDigestName)
        return VERR_INVALID_PARAMETER;

    /* "NAME (file)= digest\n": the three texts and six characters per line. */
    size_t const cchDigestName = strlen(pszDigestName);
    size_t       cbTotal       = 0;
    size_t       cchMaxLine    = 0;
    for (size_t i = 0; i < cFiles; i++)
    {
        if (!RT_VALID_PTR(paFiles[i].pszTestFile) || !RT_VALID_PTR(paFiles[i].pszTestDigest))
            return VERR_INVALID_POINTER;
        /* A path ending in a separator names no file to list. */
        const char *pszName = RTPathFilename(paFiles[i].pszTestFile);
        if (!pszName)
            return VERR_INVALID_PARAMETER;
        size_t const cchLine = cchDigestName + strlen(pszName) + strlen(paFiles[i].pszTestDigest) + 6;
        cbTotal += cchLine;
        if (cchLine > cchMaxLine)
            cchMaxLine = cchLine;
    }

    char *pszBuf = (char *)RTMemAlloc(cbTotal);
    if (!pszBuf)
        return VERR_NO_MEMORY;
    char *pszLine = (char *)RTMemAlloc(cchMaxLine + 1);
    if (!pszLine)
    {
        RTMemFree(pszBuf);
        return VERR_NO_MEMORY;
    }

    size_t off = 0;
    for (size_t i = 0; i < cFiles; i++)
    {
        size_t const cch = RTStrPrintf(pszLine, cchMaxLine + 1, "%s (%s)= %s\n", pszDigestName,
                                       RTPathFilename(paFiles[i].pszTestFile), paFiles[i].pszTestDigest);
        memcpy(&pszBuf[off], pszLine, cch);
        off += cch;
    }
    RTMemFree(pszLine);

    *ppvBuf  = pszBuf;
    *pcbSize = off;
    return VINF_SUCCESS;
}

RTDECL(int) RTManifestWriteFiles(const char *pszManifestFile, RTDIGESTTYPE enmDigestType, const char * const *papszFiles,
                                 size_t cFiles, PFNRTPROGRESS pfnProgressCallback, void *pvUser) RT_NOEXCEPT
{
    int rc = rtManifestCheckFileArgs(pszManifestFile, papszFiles, pfnProgressCallback);
    if (RT_FAILURE(rc))
        return rc;

    RTFILE hFile;
    rc = RTFileOpen(&hFile, pszManifestFile, RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_READ_WRITE);
    if (RT_FAILURE(rc))
        return rc;

    PRTMANIFESTTEST paFiles = (PRTMANIFESTTEST)RTMemAllocZ(sizeof(paFiles[0]) * (cFiles ? cFiles : 1));
    if (!paFiles)
        rc = VERR_NO_MEMORY;
    else
        rc = rtManifestDigestFiles(papszFiles, cFiles, paFiles, pfnProgressCallback, pvUser);
    if (RT_SUCCESS(rc))
    {
        void  *pvBuf = NULL;
        size_t cbBuf = 0;
        rc = RTManifestWriteFilesBuf(&pvBuf, &cbBuf, enmDigestType, paFiles, cFiles);
        if (RT_SUCCESS(rc))
        {
            rc = RTFileWrite(hFile, pvBuf, cbBuf, NULL);
            RTMemFree(pvBuf);
        }
    }
    if (paFiles)
        rtManifestFreeDigests(paFiles, cFiles);

    int rc2 = RTFileClose(hFile);
    if (RT_SUCCESS(rc) && RT_FAILURE(rc2))
        rc = rc2;
    /* Never leave a partial manifest behind. */
    if (RT_FAILURE(rc))
        RTFileDelete(pszManifestFile);
    return rc;
}


/*
 * Verifying.
 */

/**
 * Steps to the next line of a buffer: a line ends at a line feed (which
 * belongs to it) or at the end of the buffer.  Returns false at the end.
 */
static bool rtManifestNextLine(const char *pchBuf, size_t cbBuf, size_t *poff, const char **ppchLine, size_t *pcchLine)
{
    size_t const off = *poff;
    if (off >= cbBuf)
        return false;
    const char *pchLF   = (const char *)memchr(&pchBuf[off], '\n', cbBuf - off);
    size_t const cch    = pchLF ? (size_t)(pchLF - &pchBuf[off]) + 1 : cbBuf - off;
    *ppchLine = &pchBuf[off];
    *pcchLine = cch;
    *poff     = off + cch;
    return true;
}

/** True for a line that is only its end: "\n" or "\r\n". */
static bool rtManifestIsEmptyLine(const char *pchLine, size_t cchLine)
{
    return (cchLine == 1 && pchLine[0] == '\n')
        || (cchLine == 2 && pchLine[0] == '\r' && pchLine[1] == '\n');
}

/** True when the line starts with @a pszPrefix. */
static bool rtManifestLineStartsWith(const char *pchLine, size_t cchLine, const char *pszPrefix)
{
    size_t const cchPrefix = strlen(pszPrefix);
    return cchLine >= cchPrefix && !memcmp(pchLine, pszPrefix, cchPrefix);
}

RTDECL(int) RTManifestVerifyDigestType(void const *pvBuf, size_t cbSize, RTDIGESTTYPE *penmDigestType) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pvBuf) || !RT_VALID_PTR(penmDigestType))
        return VERR_INVALID_POINTER;
    if (!cbSize)
        return VERR_INVALID_PARAMETER;

    const char *pchLine;
    size_t      cchLine;
    size_t      off = 0;
    while (rtManifestNextLine((const char *)pvBuf, cbSize, &off, &pchLine, &cchLine))
    {
        if (rtManifestIsEmptyLine(pchLine, cchLine))
            continue;
        if (rtManifestLineStartsWith(pchLine, cchLine, "SHA1"))
        {
            *penmDigestType = RTDIGESTTYPE_SHA1;
            return VINF_SUCCESS;
        }
        if (rtManifestLineStartsWith(pchLine, cchLine, "SHA256"))
        {
            *penmDigestType = RTDIGESTTYPE_SHA256;
            return VINF_SUCCESS;
        }
    }
    return VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE;
}

/** A heap copy of @a cch bytes stripped of blanks at both ends; NULL when out of memory. */
static char *rtManifestDupStripped(const char *pch, size_t cch)
{
    char *psz = RTStrDupN(pch, cch);
    if (!psz)
        return NULL;
    char *pszStripped = RTStrStrip(psz);
    memmove(psz, pszStripped, strlen(pszStripped) + 1);
    return psz;
}

/** Parses one line that is not empty into its name and digest (heap copies). */
static int rtManifestParseOldLine(const char *pchLine, size_t cchLine, char **ppszName, char **ppszDigest)
{
    if (   cchLine < 3
        || (   !rtManifestLineStartsWith(pchLine, cchLine, "SHA1")
            && !rtManifestLineStartsWith(pchLine, cchLine, "SHA256")))
        return VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE;

    const char *pchEnd   = pchLine + cchLine;
    const char *pchOpen  = (const char *)memchr(pchLine, '(', cchLine);
    const char *pchClose = pchOpen ? (const char *)memchr(pchOpen + 1, ')', (size_t)(pchEnd - pchOpen - 1)) : NULL;
    if (!pchClose)
        return VERR_MANIFEST_WRONG_FILE_FORMAT;
    const char *pchEq = (const char *)memchr(pchClose + 1, '=', (size_t)(pchEnd - pchClose - 1));
    if (!pchEq)
        return VERR_MANIFEST_WRONG_FILE_FORMAT;

    /* The digest starts two characters after the '=' (skipping its blank) and
       ends at the first carriage return, else at the line feed; a last line
       without a line feed has its digest only when a carriage return ends it. */
    const char *pchLF     = pchLine[cchLine - 1] == '\n' ? pchEnd - 1 : NULL;
    const char *pchStop   = pchLF ? pchLF : pchEnd;
    const char *pchDigest = pchStop - pchEq >= 2 ? pchEq + 2 : pchStop;
    const char *pchCR     = (const char *)memchr(pchDigest, '\r', (size_t)(pchStop - pchDigest));
    const char *pchDigestEnd = pchCR ? pchCR : pchLF;
    if (!pchDigestEnd)
        return VERR_MANIFEST_WRONG_FILE_FORMAT;

    char *pszName   = rtManifestDupStripped(pchOpen + 1, (size_t)(pchClose - pchOpen - 1));
    char *pszDigest = rtManifestDupStripped(pchDigest, (size_t)(pchDigestEnd - pchDigest));
    if (!pszName || !pszDigest)
    {
        RTStrFree(pszName);
        RTStrFree(pszDigest);
        return VERR_NO_MEMORY;
    }
    *ppszName   = pszName;
    *ppszDigest = pszDigest;
    return VINF_SUCCESS;
}

/** Pairs the lines of the buffer with the tests and checks the digests. */
static int rtManifestVerifyLines(const char *pchBuf, size_t cbSize, PRTMANIFESTTEST paTests, size_t cTests,
                                 RTMANIFESTFOUND *paFound, size_t *piFailed)
{
    const char *pchLine;
    size_t      cchLine;
    size_t      off = 0;
    while (rtManifestNextLine(pchBuf, cbSize, &off, &pchLine, &cchLine))
    {
        if (rtManifestIsEmptyLine(pchLine, cchLine))
            continue;
        char *pszName;
        char *pszDigest;
        int rc = rtManifestParseOldLine(pchLine, cchLine, &pszName, &pszDigest);
        if (RT_FAILURE(rc))
            return rc;

        /* The first test whose file name holds the line's name gets the line. */
        size_t iTest = 0;
        while (iTest < cTests && !RTStrStr(paTests[iTest].pszTestFile, pszName))
            iTest++;
        if (iTest >= cTests)
        {
            RTStrFree(pszName);
            RTStrFree(pszDigest);
            return VERR_MANIFEST_FILE_MISMATCH;
        }
        RTStrFree(paFound[iTest].pszName);
        RTStrFree(paFound[iTest].pszDigest);
        paFound[iTest].pszName   = pszName;
        paFound[iTest].pszDigest = pszDigest;
    }

    for (size_t iTest = 0; iTest < cTests; iTest++)
    {
        if (!paFound[iTest].pszName)
            return VERR_MANIFEST_FILE_MISMATCH;
        if (RTStrICmp(paFound[iTest].pszDigest, paTests[iTest].pszTestDigest))
        {
            if (piFailed)
                *piFailed = iTest;
            return VERR_MANIFEST_DIGEST_MISMATCH;
        }
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTManifestVerifyFilesBuf(void *pvBuf, size_t cbSize, PRTMANIFESTTEST paTests, size_t cTests,
                                     size_t *piFailed) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pvBuf) || !RT_VALID_PTR(paTests))
        return VERR_INVALID_POINTER;
    if (!cbSize || !cTests)
        return VERR_INVALID_PARAMETER;
    if (piFailed && !RT_VALID_PTR(piFailed))
        return VERR_INVALID_POINTER;
    for (size_t i = 0; i < cTests; i++)
        if (!RT_VALID_PTR(paTests[i].pszTestFile) || !RT_VALID_PTR(paTests[i].pszTestDigest))
            return VERR_INVALID_POINTER;

    RTMANIFESTFOUND *paFound = (RTMANIFESTFOUND *)RTMemAllocZ(sizeof(paFound[0]) * cTests);
    if (!paFound)
        return VERR_NO_MEMORY;
    int rc = rtManifestVerifyLines((const char *)pvBuf, cbSize, paTests, cTests, paFound, piFailed);
    for (size_t i = 0; i < cTests; i++)
    {
        RTStrFree(paFound[i].pszName);
        RTStrFree(paFound[i].pszDigest);
    }
    RTMemFree(paFound);
    return rc;
}

RTDECL(int) RTManifestVerify(const char *pszManifestFile, PRTMANIFESTTEST paTests, size_t cTests,
                             size_t *piFailed) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszManifestFile))
        return VERR_INVALID_POINTER;

    RTFILE hFile;
    int rc = RTFileOpen(&hFile, pszManifestFile, RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_EXISTING);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbFile = 0;
    rc = RTFileGetSize(hFile, &cbFile);
    if (RT_SUCCESS(rc) && cbFile > SIZE_MAX - 1)
        rc = VERR_NO_MEMORY;
    if (RT_SUCCESS(rc))
    {
        void *pvBuf = RTMemAlloc((size_t)cbFile + 1);
        if (pvBuf)
        {
            size_t cbRead = 0;
            rc = RTFileRead(hFile, pvBuf, (size_t)cbFile, &cbRead);
            if (RT_SUCCESS(rc))
                rc = RTManifestVerifyFilesBuf(pvBuf, cbRead, paTests, cTests, piFailed);
            RTMemFree(pvBuf);
        }
        else
            rc = VERR_NO_MEMORY;
    }
    RTFileClose(hFile);
    return rc;
}

RTDECL(int) RTManifestVerifyFiles(const char *pszManifestFile, const char * const *papszFiles, size_t cFiles,
                                  size_t *piFailed, PFNRTPROGRESS pfnProgressCallback, void *pvUser) RT_NOEXCEPT
{
    int rc = rtManifestCheckFileArgs(pszManifestFile, papszFiles, pfnProgressCallback);
    if (RT_FAILURE(rc))
        return rc;

    PRTMANIFESTTEST paFiles = (PRTMANIFESTTEST)RTMemAllocZ(sizeof(paFiles[0]) * (cFiles ? cFiles : 1));
    if (!paFiles)
        return VERR_NO_MEMORY;
    rc = rtManifestDigestFiles(papszFiles, cFiles, paFiles, pfnProgressCallback, pvUser);
    if (RT_SUCCESS(rc))
        rc = RTManifestVerify(pszManifestFile, paFiles, cFiles, piFailed);
    rtManifestFreeDigests(paFiles, cFiles);
    return rc;
}
