/*
 * Standard streams (nelk/stream.h): RTSTREAM over the C run time's FILE.
 *
 * The three standard streams are static records set up by this file's static
 * initialisers (input, error, output, in that order); RTStrmOpen makes heap
 * records over fopen.  Every stream carries a sticky error status, written by
 * atomic exchange, which refuses further reads, writes and prints until it is
 * cleared, and a critical section created on the first locked operation that
 * keeps each write, print and line read in one piece.
 *
 * Writing has three routes: to a console (a character device whose console
 * mode can be read) the UTF-8 text goes out as UTF-16 through WriteConsoleW;
 * text to any other target is converted to the current code page when the
 * stream asks for that and is not binary; everything else is written as it
 * is.  The translation mode of the descriptor is (re)applied lazily before the
 * next read or write after it changed.
 */
#include <nelk/stream.h>

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

/** The magic of an open stream. */
#define RTSTREAM_MAGIC          UINT32_C(0xe44e44ee)
/** The magic of a closed stream. */
#define RTSTREAM_MAGIC_DEAD     UINT32_C(0xdeaddead)
/** Size of the name buffer of RTStrmOpenFV (names up to 4,099 characters). */
#define RTSTREAM_NAME_SIZE      4100
/** Allocation tag of the stream's own allocations. */
#define RTSTREAM_TAG            "Runtime/r3/stream"

/** A stream record. */
struct RTSTREAM
{
    /** RTSTREAM_MAGIC while open, RTSTREAM_MAGIC_DEAD after closing. */
    uint32_t                    u32Magic;
    /** 0, or the first failure that made the stream unusable (sticky). */
    std::atomic<int32_t>        i32Error;
    /** The C run time's stream. */
    FILE                       *pFile;
    /** Text to a non-console target is converted from UTF-8 to the current code page. */
    bool                        fCurrentCodeSet;
    /** Binary stream: no conversion, binary translation mode. */
    bool                        fBinary;
    /** The descriptor's translation mode is applied before the next read or write. */
    bool                        fRecheckMode;
    /** The stream's lock, created on first use. */
    std::atomic<PRTCRITSECT>    pCritSect;

    RTSTREAM(FILE *a_pFile, bool a_fCurrentCodeSet, bool a_fBinary, bool a_fRecheckMode) noexcept
        : u32Magic(RTSTREAM_MAGIC), i32Error(0), pFile(a_pFile), fCurrentCodeSet(a_fCurrentCodeSet),
          fBinary(a_fBinary), fRecheckMode(a_fRecheckMode), pCritSect(nullptr)
    {
    }
};

/* The standard streams, prepared in this order at library load. */
static RTSTREAM g_StdIn(stdin, true /*fCurrentCodeSet*/, false /*fBinary*/, true /*fRecheckMode*/);
static RTSTREAM g_StdErr(stderr, true /*fCurrentCodeSet*/, false /*fBinary*/, true /*fRecheckMode*/);
static RTSTREAM g_StdOut(stdout, true /*fCurrentCodeSet*/, false /*fBinary*/, true /*fRecheckMode*/);

RTDATADECL(PRTSTREAM) g_pStdIn  = &g_StdIn;
RTDATADECL(PRTSTREAM) g_pStdErr = &g_StdErr;
RTDATADECL(PRTSTREAM) g_pStdOut = &g_StdOut;


/** A plausible pointer to an open stream. */
static bool rtStrmIsValid(PRTSTREAM pStream)
{
    return RT_VALID_PTR(pStream) && pStream->u32Magic == RTSTREAM_MAGIC;
}

/** One of the three static records. */
static bool rtStrmIsStandard(PRTSTREAM pStream)
{
    return pStream == &g_StdIn || pStream == &g_StdErr || pStream == &g_StdOut;
}

/** Records rc as the sticky error when it is a failure; returns rc. */
static int rtStrmSetError(PRTSTREAM pStream, int rc)
{
    if (RT_FAILURE(rc))
        pStream->i32Error.exchange(rc);
    return rc;
}

/** The status of a failed C run-time read: end of file, a read error, or neither. */
static int rtStrmReadFailureStatus(PRTSTREAM pStream)
{
    if (feof(pStream->pFile))
        return VERR_EOF;
    if (ferror(pStream->pFile))
        return VERR_READ_ERROR;
    return VERR_INTERNAL_ERROR;
}


/*
 * Locking.
 */

/**
 * Enters the stream's lock, creating it on first use.
 * @returns the lock entered, or null when the operation runs without one.
 */
static PRTCRITSECT rtStrmLock(PRTSTREAM pStream)
{
    PRTCRITSECT pCritSect = pStream->pCritSect.load();
    if (pCritSect)
        return RT_SUCCESS(RTCritSectEnter(pCritSect)) ? pCritSect : nullptr;

    PRTCRITSECT pNew = static_cast<PRTCRITSECT>(RTMemAllocTag(sizeof(*pNew), RTSTREAM_TAG));
    if (!pNew)
        return nullptr;
    int rc = RTCritSectInitEx(pNew, RTCRITSECT_FLAGS_NO_NESTING, NIL_RTLOCKVALCLASS, 1 /*uSubClass*/,
                              "RTSemSpinMutex");
    if (RT_SUCCESS(rc))
    {
        rc = RTCritSectEnter(pNew);
        if (RT_SUCCESS(rc))
        {
            PRTCRITSECT pExpected = nullptr;
            if (pStream->pCritSect.compare_exchange_strong(pExpected, pNew))
                return pNew;
            /* Another thread installed its lock first: use that one. */
            RTCritSectLeave(pNew);
        }
        RTCritSectDelete(pNew);
    }
    RTMemFree(pNew);

    pCritSect = pStream->pCritSect.load();
    if (pCritSect && RT_SUCCESS(RTCritSectEnter(pCritSect)))
        return pCritSect;
    return nullptr;
}

/** Leaves the lock rtStrmLock entered, if any. */
static void rtStrmUnlock(PRTCRITSECT pCritSect)
{
    if (pCritSect)
        RTCritSectLeave(pCritSect);
}


/*
 * Mode and console helpers.
 */

/** Applies the translation mode the binary flag asks for, when a recheck is due. */
static void rtStrmRecheckMode(PRTSTREAM pStream)
{
    if (!pStream->fRecheckMode)
        return;
    int const fd = _fileno(pStream->pFile);
    if (fd >= 0)
        _setmode(fd, pStream->fBinary ? _O_BINARY : _O_TEXT); /* the requested mode is kept */
    pStream->fRecheckMode = false;
}

/** The console handle behind the stream, or null when it is not a console. */
static HANDLE rtStrmConsoleHandle(PRTSTREAM pStream)
{
    int const fd = _fileno(pStream->pFile);
    if (fd < 0 || !_isatty(fd))
        return nullptr;
    HANDLE const hNative = (HANDLE)_get_osfhandle(fd);
    if (hNative == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD fMode = 0;
    if (!GetConsoleMode(hNative, &fMode))
        return nullptr;
    return hNative;
}

/** The number of UTF-8 bytes of pchText whose code points make up the first cwcWritten UTF-16 units. */
static size_t rtStrmUtf8BytesForUnits(const char *pchText, size_t cchText, size_t cwcWritten)
{
    const char *psz = pchText;
    size_t      cchLeft = cchText;
    size_t      cwc = 0;
    while (cwc < cwcWritten && cchLeft > 0)
    {
        RTUNICP uCp;
        if (RT_FAILURE(RTStrGetCpNEx(&psz, &cchLeft, &uCp)) || uCp == 0)
            break;
        cwc += uCp >= 0x10000 ? 2 : 1;
    }
    return (size_t)(psz - pchText);
}

/** Writes to a console: UTF-8 converted to UTF-16 and written with WriteConsoleW. */
static int rtStrmWriteConsole(PRTSTREAM pStream, HANDLE hConsole, const char *pchBuf, size_t cbToWrite,
                              size_t *pcbWritten)
{
    if (fflush(pStream->pFile) != 0)
        return RTErrConvertFromErrno(errno);

    PRTUTF16 pwszText = nullptr;
    size_t   cwcText = 0;
    int rc = RTStrToUtf16ExTag(pchBuf, cbToWrite, &pwszText, 0, &cwcText, RTSTREAM_TAG);
    if (RT_FAILURE(rc))
        return rc;

    size_t cwcWritten = 0;
    DWORD  cwcDone = 0;
    if (cwcText == 0)
        cwcWritten = 0;
    else if (cwcText <= UINT32_MAX && WriteConsoleW(hConsole, pwszText, (DWORD)cwcText, &cwcDone, nullptr))
        cwcWritten = cwcDone;
    else
    {
        /* Fall back on one unit at a time. */
        for (cwcWritten = 0; cwcWritten < cwcText; cwcWritten++)
        {
            cwcDone = 0;
            if (!WriteConsoleW(hConsole, &pwszText[cwcWritten], 1, &cwcDone, nullptr))
            {
                if (!pcbWritten || cwcWritten == 0)
                    rc = RTErrConvertFromWin32(GetLastError());
                break;
            }
            if (cwcDone != 1)
                break;
        }
    }

    if (RT_SUCCESS(rc))
    {
        if (cwcWritten >= cwcText)
        {
            if (pcbWritten)
                *pcbWritten = cbToWrite;
        }
        else if (!pcbWritten)
            rc = VERR_WRITE_ERROR;
        else
            *pcbWritten = rtStrmUtf8BytesForUnits(pchBuf, cbToWrite, cwcWritten);
    }
    RTUtf16Free(pwszText);
    return rc;
}

/** Writes text converted from UTF-8 to the current code page. */
static int rtStrmWriteCurrentCP(PRTSTREAM pStream, const char *pchBuf, size_t cbToWrite, bool fTerminated,
                                size_t *pcbWritten)
{
    char *pszCopy = nullptr;
    const char *pszText = pchBuf;
    if (!fTerminated)
    {
        pszCopy = RTStrDupNTag(pchBuf, cbToWrite, RTSTREAM_TAG);
        if (!pszCopy)
            return VERR_NO_STR_MEMORY;
        pszText = pszCopy;
    }

    char *pszConverted = nullptr;
    int rc = RTStrUtf8ToCurrentCPTag(&pszConverted, pszText, RTSTREAM_TAG);
    RTStrFree(pszCopy);
    if (RT_FAILURE(rc))
        return rc;

    size_t const cchConverted = strlen(pszConverted);
    if (cchConverted == 0 || fwrite(pszConverted, cchConverted, 1, pStream->pFile) == 1)
    {
        if (pcbWritten)
            *pcbWritten = cbToWrite;
    }
    else if (ferror(pStream->pFile))
        rc = VERR_WRITE_ERROR;
    else if (pcbWritten)
        *pcbWritten = 0;
    RTStrFree(pszConverted);
    return rc;
}

/** Writes the bytes as they are. */
static int rtStrmWriteRaw(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten)
{
    if (!pcbWritten)
    {
        if (cbToWrite == 0 || fwrite(pvBuf, cbToWrite, 1, pStream->pFile) == 1)
            return VINF_SUCCESS;
        return ferror(pStream->pFile) ? VERR_WRITE_ERROR : VINF_SUCCESS;
    }
    size_t const cbDone = cbToWrite ? fwrite(pvBuf, 1, cbToWrite, pStream->pFile) : 0;
    *pcbWritten = cbDone;
    if (cbDone < cbToWrite && ferror(pStream->pFile))
        return VERR_WRITE_ERROR;
    return VINF_SUCCESS;
}

/**
 * Writes one piece with the lock held (or without one when none could be
 * had), whatever the sticky error says; a failure becomes the sticky error.
 * @param fIsText       The data is text: converted to the current code page when the stream asks for it.
 * @param fTerminated   The byte after the data is known to be a terminator.
 * @param phConsole     The console behind the stream (null: none) when the
 *                      caller looked it up for this write already, else null
 *                      for a look-up here.
 */
static int rtStrmWritePiece(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten,
                            bool fIsText, bool fTerminated, const HANDLE *phConsole = nullptr)
{
    int rc;
    rtStrmRecheckMode(pStream);

    HANDLE const hConsole = phConsole ? *phConsole : rtStrmConsoleHandle(pStream);
    if (hConsole)
        rc = rtStrmWriteConsole(pStream, hConsole, static_cast<const char *>(pvBuf), cbToWrite, pcbWritten);
    else if (fIsText && pStream->fCurrentCodeSet && !pStream->fBinary)
        rc = rtStrmWriteCurrentCP(pStream, static_cast<const char *>(pvBuf), cbToWrite, fTerminated, pcbWritten);
    else
        rc = rtStrmWriteRaw(pStream, pvBuf, cbToWrite, pcbWritten);
    return rtStrmSetError(pStream, rc);
}

/** Writes with the lock held, refused at once when the stream has a sticky error. */
static int rtStrmWriteLocked(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten,
                             bool fIsText, bool fTerminated)
{
    int const rc = pStream->i32Error.load();
    if (RT_FAILURE(rc))
        return rc;
    return rtStrmWritePiece(pStream, pvBuf, cbToWrite, pcbWritten, fIsText, fTerminated);
}

/** A locked text or binary write. */
static int rtStrmWrite(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten, bool fIsText,
                       bool fTerminated)
{
    PRTCRITSECT pCritSect = rtStrmLock(pStream);
    int const rc = rtStrmWriteLocked(pStream, pvBuf, cbToWrite, pcbWritten, fIsText, fTerminated);
    rtStrmUnlock(pCritSect);
    return rc;
}


/*
 * Opening and closing.
 */

/** Checks a mode string: "r", "w" or "a", then nothing, "b", "+" or "+b"; sets *pfBinary. */
static bool rtStrmParseMode(const char *pszMode, bool *pfBinary)
{
    if (pszMode[0] != 'r' && pszMode[0] != 'w' && pszMode[0] != 'a')
        return false;
    const char *pszRest = &pszMode[1];
    if (*pszRest == '+')
        pszRest++;
    *pfBinary = *pszRest == 'b';
    if (*pszRest == 'b')
        pszRest++;
    return *pszRest == '\0';
}

RTDECL(int) RTStrmOpen(const char *pszFilename, const char *pszMode, PRTSTREAM *ppStream) RT_NOEXCEPT
{
    if (!pszMode || !*pszMode || !pszFilename)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(ppStream))
        return VERR_INVALID_POINTER;
    bool fBinary = false;
    if (!rtStrmParseMode(pszMode, &fBinary))
        return VERR_INVALID_PARAMETER;

    void *pvRecord = RTMemAllocTag(sizeof(RTSTREAM), RTSTREAM_TAG);
    if (!pvRecord)
        return VERR_NO_MEMORY;
    FILE *pFile = fopen(pszFilename, pszMode);
    if (!pFile)
    {
        int const rc = RTErrConvertFromErrno(errno);
        RTMemFree(pvRecord);
        return rc;
    }
    *ppStream = new (pvRecord) RTSTREAM(pFile, false /*fCurrentCodeSet*/, fBinary, false /*fRecheckMode*/);
    return VINF_SUCCESS;
}

/** The name buffer of RTStrmOpenFV: copies while it fits and remembers an overflow. */
struct RTSTRMNAMEBUF
{
    char    szName[RTSTREAM_NAME_SIZE];
    size_t  cchName;
    bool    fOverflow;
};

static DECLCALLBACK(size_t) rtStrmNameOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    RTSTRMNAMEBUF *pBuf = static_cast<RTSTRMNAMEBUF *>(pvArg);
    if (cbChars == 0 || pBuf->fOverflow)
        return cbChars;
    if (cbChars > sizeof(pBuf->szName) - 1 - pBuf->cchName)
    {
        pBuf->fOverflow = true;
        return cbChars;
    }
    memcpy(&pBuf->szName[pBuf->cchName], pachChars, cbChars);
    pBuf->cchName += cbChars;
    return cbChars;
}

RTDECL(int) RTStrmOpenFV(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt,
                         va_list args) RT_NOEXCEPT
{
    if (!pszFilenameFmt)
        return VERR_INVALID_PARAMETER;
    RTSTRMNAMEBUF *pBuf = static_cast<RTSTRMNAMEBUF *>(RTMemTmpAllocTag(sizeof(*pBuf), RTSTREAM_TAG));
    if (!pBuf)
        return VERR_NO_TMP_MEMORY;
    pBuf->cchName   = 0;
    pBuf->fOverflow = false;
    RTStrFormatV(rtStrmNameOutput, pBuf, nullptr, nullptr, pszFilenameFmt, args);
    int rc;
    if (pBuf->fOverflow)
        rc = VERR_FILENAME_TOO_LONG;
    else
    {
        pBuf->szName[pBuf->cchName] = '\0';
        rc = RTStrmOpen(pBuf->szName, pszMode, ppStream);
    }
    RTMemTmpFree(pBuf);
    return rc;
}

RTDECL(int) RTStrmOpenF(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt, ...) RT_NOEXCEPT
{
    va_list args;
    va_start(args, pszFilenameFmt);
    int const rc = RTStrmOpenFV(pszMode, ppStream, pszFilenameFmt, args);
    va_end(args);
    return rc;
}

RTDECL(int) RTStrmClose(PRTSTREAM pStream) RT_NOEXCEPT
{
    if (!pStream)
        return VINF_SUCCESS;
    if (!rtStrmIsValid(pStream) || rtStrmIsStandard(pStream))
        return VERR_INVALID_PARAMETER;

    /* The run time releases the FILE even when fclose fails, so the record goes too. */
    int rc = VINF_SUCCESS;
    if (fclose(pStream->pFile) != 0)
        rc = RTErrConvertFromErrno(errno);

    pStream->u32Magic = RTSTREAM_MAGIC_DEAD;
    pStream->pFile    = nullptr;
    PRTCRITSECT pCritSect = pStream->pCritSect.exchange(nullptr);
    if (pCritSect)
    {
        RTCritSectEnter(pCritSect);
        RTCritSectLeave(pCritSect);
        RTCritSectDelete(pCritSect);
        RTMemFree(pCritSect);
    }
    pStream->~RTSTREAM();
    RTMemFree(pStream);
    return rc;
}


/*
 * Status and modes.
 */

RTDECL(int) RTStrmError(PRTSTREAM pStream) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_PARAMETER;
    return pStream->i32Error.load();
}

RTDECL(int) RTStrmClearError(PRTSTREAM pStream) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_PARAMETER;
    clearerr(pStream->pFile);
    pStream->i32Error.exchange(VINF_SUCCESS);
    return VINF_SUCCESS;
}

RTDECL(int) RTStrmSetMode(PRTSTREAM pStream, int fBinary, int fCurrentCodeSet) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_HANDLE;
    if (fBinary < -1 || fBinary > 1 || fCurrentCodeSet < -1 || fCurrentCodeSet > 1)
        return VERR_INVALID_PARAMETER;

    PRTCRITSECT pCritSect = rtStrmLock(pStream);
    if (fBinary != -1 && pStream->fBinary != (fBinary == 1))
    {
        pStream->fBinary      = fBinary == 1;
        pStream->fRecheckMode = true;
    }
    if (fCurrentCodeSet != -1)
        pStream->fCurrentCodeSet = fCurrentCodeSet == 1;
    rtStrmUnlock(pCritSect);
    return VINF_SUCCESS;
}

/** The console handle of a stream for echo control, or a status. */
static int rtStrmEchoHandle(PRTSTREAM pStream, HANDLE *phConsole, DWORD *pfMode)
{
    int const fd = _fileno(pStream->pFile);
    if (fd < 0 || !_isatty(fd))
        return VERR_INVALID_HANDLE;
    HANDLE const hNative = (HANDLE)_get_osfhandle(fd);
    if (hNative == INVALID_HANDLE_VALUE)
        return VERR_INVALID_HANDLE;
    if (!GetConsoleMode(hNative, pfMode))
        return RTErrConvertFromWin32(GetLastError());
    *phConsole = hNative;
    return VINF_SUCCESS;
}

RTDECL(int) RTStrmInputGetEchoChars(PRTSTREAM pStream, bool *pfEchoChars) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfEchoChars))
        return VERR_INVALID_POINTER;
    HANDLE hConsole = nullptr;
    DWORD  fMode = 0;
    int const rc = rtStrmEchoHandle(pStream, &hConsole, &fMode);
    if (RT_SUCCESS(rc))
        *pfEchoChars = RT_BOOL(fMode & ENABLE_ECHO_INPUT);
    return rc;
}

RTDECL(int) RTStrmInputSetEchoChars(PRTSTREAM pStream, bool fEchoChars) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_HANDLE;
    HANDLE hConsole = nullptr;
    DWORD  fMode = 0;
    int const rc = rtStrmEchoHandle(pStream, &hConsole, &fMode);
    if (RT_FAILURE(rc))
        return rc;
    fMode = fEchoChars ? fMode | ENABLE_ECHO_INPUT : fMode & ~(DWORD)ENABLE_ECHO_INPUT;
    if (!SetConsoleMode(hConsole, fMode))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}

RTDECL(int) RTStrmRewind(PRTSTREAM pStream) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_HANDLE;
    clearerr(pStream->pFile);
    errno = 0;
    if (fseek(pStream->pFile, 0, SEEK_SET) != 0)
        return rtStrmSetError(pStream, RTErrConvertFromErrno(errno));
    pStream->i32Error.exchange(VINF_SUCCESS);
    return VINF_SUCCESS;
}


/*
 * Reading.
 */

RTDECL(int) RTStrmReadEx(PRTSTREAM pStream, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_PARAMETER;
    int rc = pStream->i32Error.load();
    if (RT_FAILURE(rc))
        return rc;
    rtStrmRecheckMode(pStream);

    if (pcbRead)
    {
        size_t const cbRead = cbToRead ? fread(pvBuf, 1, cbToRead, pStream->pFile) : 0;
        *pcbRead = cbRead;
        if (cbRead == cbToRead || !ferror(pStream->pFile))
            return VINF_SUCCESS;
        if (feof(pStream->pFile))
            return cbRead ? VINF_EOF : rtStrmSetError(pStream, VERR_EOF);
        return rtStrmSetError(pStream, VERR_READ_ERROR);
    }

    if (cbToRead == 0 || fread(pvBuf, cbToRead, 1, pStream->pFile) == 1)
        return VINF_SUCCESS;
    return rtStrmSetError(pStream, rtStrmReadFailureStatus(pStream));
}

RTDECL(int) RTStrmGetCh(PRTSTREAM pStream) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream) || RT_FAILURE(pStream->i32Error.load()))
        return -1;
    rtStrmRecheckMode(pStream);
    int const ch = fgetc(pStream->pFile);
    if (ch != EOF)
        return ch;
    rtStrmSetError(pStream, rtStrmReadFailureStatus(pStream));
    return -1;
}

RTDECL(int) RTStrmGetLine(PRTSTREAM pStream, char *pszString, size_t cbString) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream) || !RT_VALID_PTR(pszString) || cbString < 2)
        return VERR_INVALID_PARAMETER;
    int rc = pStream->i32Error.load();
    if (RT_FAILURE(rc))
        return rc;

    PRTCRITSECT pCritSect = rtStrmLock(pStream);
    rtStrmRecheckMode(pStream);
    FILE *pFile = pStream->pFile;
    size_t const cchMax = cbString - 1;
    size_t       off = 0;
    rc = VINF_SUCCESS;
    /* The run time's lock is taken once for the line, not once per character. */
    _lock_file(pFile);
    for (;;)
    {
        int ch = _getc_nolock(pFile);
        if (ch == '\r')
        {
            ch = _getc_nolock(pFile);
            if (ch == '\n')
                break;
            pszString[off++] = '\r';
            if (off >= cchMax)
            {
                rc = VERR_BUFFER_OVERFLOW;
                break;
            }
        }
        if (ch == EOF)
        {
            rc = rtStrmReadFailureStatus(pStream);
            break;
        }
        if (ch == '\n' || ch == '\0')
            break;
        pszString[off++] = (char)ch;
        if (off >= cchMax)
        {
            rc = VINF_BUFFER_OVERFLOW;
            break;
        }
    }
    _unlock_file(pFile);
    rtStrmUnlock(pCritSect);

    pszString[off] = '\0';
    return rtStrmSetError(pStream, rc);
}


/*
 * Writing and printing.
 */

RTDECL(int) RTStrmWriteEx(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_PARAMETER;
    return rtStrmWrite(pStream, pvBuf, cbToWrite, pcbWritten, false /*fIsText*/, false /*fTerminated*/);
}

RTDECL(int) RTStrmPutCh(PRTSTREAM pStream, int ch) RT_NOEXCEPT
{
    char const szCh[2] = { (char)ch, '\0' };
    return rtStrmWrite(pStream, szCh, 1, nullptr, true /*fIsText*/, true /*fTerminated*/);
}

RTDECL(int) RTStrmPutStr(PRTSTREAM pStream, const char *pszString) RT_NOEXCEPT
{
    return rtStrmWrite(pStream, pszString, strlen(pszString), nullptr, true /*fIsText*/, true /*fTerminated*/);
}

RTDECL(int) RTStrmFlush(PRTSTREAM pStream) RT_NOEXCEPT
{
    if (fflush(pStream->pFile) != 0)
        return RTErrConvertFromErrno(errno);
    return VINF_SUCCESS;
}

/** The state of one print: the stream, and the console behind it once the first run looked. */
struct RTSTRMPRINTSTATE
{
    PRTSTREAM   pStream;
    bool        fConsoleKnown;
    HANDLE      hConsole;
};

/**
 * Format-engine output: every non-empty run is written as text.  The sticky
 * error was checked once before the print began; a run that fails records
 * its failure for the calls that follow, but the rest of this print's text
 * still goes out.  Whether the target is a console is asked once per print
 * (at its first run) rather than once per run: the print holds the stream's
 * lock throughout, and each question costs a system call.
 */
static DECLCALLBACK(size_t) rtStrmPrintfOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    if (cbChars)
    {
        RTSTRMPRINTSTATE *pState = static_cast<RTSTRMPRINTSTATE *>(pvArg);
        if (!pState->fConsoleKnown)
        {
            /* The pending mode recheck comes before the console question, as in every write. */
            rtStrmRecheckMode(pState->pStream);
            pState->hConsole      = rtStrmConsoleHandle(pState->pStream);
            pState->fConsoleKnown = true;
        }
        rtStrmWritePiece(pState->pStream, pachChars, cbChars, nullptr, true /*fIsText*/, false /*fTerminated*/,
                         &pState->hConsole);
    }
    return cbChars;
}

RTDECL(int) RTStrmPrintfV(PRTSTREAM pStream, const char *pszFormat, va_list args) RT_NOEXCEPT
{
    if (!rtStrmIsValid(pStream))
        return VERR_INVALID_PARAMETER;
    if (RT_FAILURE(pStream->i32Error.load()))
        return -1;

    PRTCRITSECT pCritSect = rtStrmLock(pStream);
    RTSTRMPRINTSTATE State = { pStream, false /*fConsoleKnown*/, nullptr /*hConsole*/ };
    size_t const cch = RTStrFormatV(rtStrmPrintfOutput, &State, nullptr, nullptr, pszFormat, args);
    rtStrmUnlock(pCritSect);
    return (int)cch;
}

RTDECL(int) RTStrmPrintf(PRTSTREAM pStream, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list args;
    va_start(args, pszFormat);
    int const cch = RTStrmPrintfV(pStream, pszFormat, args);
    va_end(args);
    return cch;
}

RTDECL(void) RTStrmDumpPrintfV(void *pvUser, const char *pszFormat, va_list args) RT_NOEXCEPT
{
    RTStrmPrintfV(pvUser ? static_cast<PRTSTREAM>(pvUser) : g_pStdOut, pszFormat, args);
}

RTDECL(int) RTPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT
{
    return RTStrmPrintfV(g_pStdOut, pszFormat, args);
}

RTDECL(int) RTPrintf(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list args;
    va_start(args, pszFormat);
    int const cch = RTStrmPrintfV(g_pStdOut, pszFormat, args);
    va_end(args);
    return cch;
}
