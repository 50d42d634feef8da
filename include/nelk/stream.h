/*
 * Standard streams: RTSTREAM wraps a C run-time stream for the runtime's text
 * output and simple input.
 *
 * g_pStdIn, g_pStdOut and g_pStdErr exist from library load on; RTStrmOpen
 * opens further streams by file name.  Each stream keeps a sticky error
 * status (the first failure that made it unusable, until cleared), a lock
 * that keeps every print or write in one piece, and a character-set policy:
 * text to a console goes out as UTF-16 through the console interface, text
 * to a redirected or opened file is converted from UTF-8 to the current code
 * page when the stream asks for it.
 */
#ifndef NELK_STREAM_H
#define NELK_STREAM_H

#include <nelk/types.h>

#include <stdarg.h>

RT_C_DECLS_BEGIN

/** A stream (opaque). */
typedef struct RTSTREAM RTSTREAM;
/** Pointer to a stream. */
typedef RTSTREAM *PRTSTREAM;

/** The standard input stream. */
extern RTDATADECL(PRTSTREAM) g_pStdIn;
/** The standard error stream. */
extern RTDATADECL(PRTSTREAM) g_pStdErr;
/** The standard output stream. */
extern RTDATADECL(PRTSTREAM) g_pStdOut;

/** Opens a file as a stream; modes "r", "w", "a", each optionally followed by "b", "+" or "+b". */
RTDECL(int)  RTStrmOpen(const char *pszFilename, const char *pszMode, PRTSTREAM *ppStream) RT_NOEXCEPT;
/** RTStrmOpen with a formatted name (at most 4,099 characters). */
RTDECL(int)  RTStrmOpenFV(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt,
                          va_list args) RT_NOEXCEPT;
RTDECL(int)  RTStrmOpenF(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt, ...) RT_NOEXCEPT;
/** Closes a stream made by RTStrmOpen; null succeeds. */
RTDECL(int)  RTStrmClose(PRTSTREAM pStream) RT_NOEXCEPT;

/** The sticky error status. */
RTDECL(int)  RTStrmError(PRTSTREAM pStream) RT_NOEXCEPT;
/** Clears the sticky error and the C run time's error and end-of-file indicators. */
RTDECL(int)  RTStrmClearError(PRTSTREAM pStream) RT_NOEXCEPT;
/** Sets the binary and current-code-set modes: -1 keeps, 0 clears, 1 sets. */
RTDECL(int)  RTStrmSetMode(PRTSTREAM pStream, int fBinary, int fCurrentCodeSet) RT_NOEXCEPT;
/** Whether the console behind the stream echoes typed characters. */
RTDECL(int)  RTStrmInputGetEchoChars(PRTSTREAM pStream, bool *pfEchoChars) RT_NOEXCEPT;
/** Switches the console's echo of typed characters. */
RTDECL(int)  RTStrmInputSetEchoChars(PRTSTREAM pStream, bool fEchoChars) RT_NOEXCEPT;
/** Seeks to the start and clears the sticky error. */
RTDECL(int)  RTStrmRewind(PRTSTREAM pStream) RT_NOEXCEPT;

/** Reads cbToRead bytes, or up to that many when pcbRead is given. */
RTDECL(int)  RTStrmReadEx(PRTSTREAM pStream, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT;
/** The next byte (0 to 255), or -1. */
RTDECL(int)  RTStrmGetCh(PRTSTREAM pStream) RT_NOEXCEPT;
/** Reads one line without its end (line feed, carriage return and line feed, or a zero byte). */
RTDECL(int)  RTStrmGetLine(PRTSTREAM pStream, char *pszString, size_t cbString) RT_NOEXCEPT;

/** Writes bytes without code-page conversion; all of them, or as many as pcbWritten reports. */
RTDECL(int)  RTStrmWriteEx(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT;
/** Writes the low byte of ch as text. */
RTDECL(int)  RTStrmPutCh(PRTSTREAM pStream, int ch) RT_NOEXCEPT;
/** Writes a string as text. */
RTDECL(int)  RTStrmPutStr(PRTSTREAM pStream, const char *pszString) RT_NOEXCEPT;
/** Flushes the C run time's buffer. */
RTDECL(int)  RTStrmFlush(PRTSTREAM pStream) RT_NOEXCEPT;

/** Prints through the format engine; the bytes formatted, or -1 with a sticky error. */
RTDECL(int)  RTStrmPrintfV(PRTSTREAM pStream, const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(int)  RTStrmPrintf(PRTSTREAM pStream, const char *pszFormat, ...) RT_NOEXCEPT;
/** RTStrmPrintfV in the shape of the dumper callbacks; pvUser is the stream, null for standard output. */
RTDECL(void) RTStrmDumpPrintfV(void *pvUser, const char *pszFormat, va_list args) RT_NOEXCEPT;

/** Prints to standard output. */
RTDECL(int)  RTPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(int)  RTPrintf(const char *pszFormat, ...) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_STREAM_H */
