/*
 * The process-identity records that start-up writes and the process
 * functions read (the process priority is the thread layer's: internal/thread.h).
 *
 * Start-up (rtR3InitBody) records the process id and the executable's path
 * once, before any other function of the library runs; afterwards they are
 * read without a lock.  The path's length, the length of its directory part
 * and the offset of its file name are those RTPathParseSimple reports.  A
 * path length of 0 means that no path has been recorded.
 */
#ifndef RT_R3_WIN_PROCESS_WIN_H
#define RT_R3_WIN_PROCESS_WIN_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Size of the executable-path buffer (a path of this many bytes or more is refused by start-up). */
#define RTPROC_EXE_PATH_SIZE    4068

/** The process id cache: NIL_RTPROCESS until recorded. */
extern DECLHIDDEN(RTPROCESS) g_pidProcSelf;
/** The executable's UTF-8 path, terminated. */
extern DECLHIDDEN(char)      g_szProcExePath[RTPROC_EXE_PATH_SIZE];
/** Length of g_szProcExePath (0: not recorded). */
extern DECLHIDDEN(size_t)    g_cchProcExePath;
/** Length of the directory part of g_szProcExePath. */
extern DECLHIDDEN(size_t)    g_cchProcExeDir;
/** Offset of the file name in g_szProcExePath. */
extern DECLHIDDEN(size_t)    g_offProcExeName;

RT_C_DECLS_END

#endif /* RT_R3_WIN_PROCESS_WIN_H */
