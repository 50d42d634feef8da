/*
 * The asynchronous I/O manager: one worker thread per manager that takes
 * reads, writes and flushes queued on registered files, aligns them to 512-byte
 * sectors through bounce buffers, submits them in batches to an asynchronous
 * I/O context and reports each outcome through the file's completion callback.
 */
#ifndef NELK_AIOMGR_H
#define NELK_AIOMGR_H

#include <nelk/types.h>
#include <nelk/sg.h>

RT_C_DECLS_BEGIN

typedef struct RTAIOMGRINT     *RTAIOMGR;
typedef RTAIOMGR               *PRTAIOMGR;
#define NIL_RTAIOMGR            ((RTAIOMGR)0)
typedef struct RTAIOMGRFILEINT *RTAIOMGRFILE;
typedef RTAIOMGRFILE           *PRTAIOMGRFILE;
#define NIL_RTAIOMGRFILE        ((RTAIOMGRFILE)0)

/** Completion callback: the manager file, the request's status and the user pointer given with the request. */
typedef void FNRTAIOMGRREQCOMPLETE(RTAIOMGRFILE hAioMgrFile, int rcReq, void *pvUser);
typedef FNRTAIOMGRREQCOMPLETE *PFNRTAIOMGRREQCOMPLETE;

RTDECL(int)      RTAioMgrCreate(PRTAIOMGR phAioMgr, uint32_t cReqsMax) RT_NOEXCEPT;
RTDECL(uint32_t) RTAioMgrRetain(RTAIOMGR hAioMgr) RT_NOEXCEPT;
RTDECL(uint32_t) RTAioMgrRelease(RTAIOMGR hAioMgr) RT_NOEXCEPT;
RTDECL(int)      RTAioMgrFileCreate(RTAIOMGR hAioMgr, RTFILE hFile, PFNRTAIOMGRREQCOMPLETE pfnReqComplete,
                                    void *pvUser, PRTAIOMGRFILE phAioMgrFile) RT_NOEXCEPT;
RTDECL(uint32_t) RTAioMgrFileRetain(RTAIOMGRFILE hAioMgrFile) RT_NOEXCEPT;
RTDECL(uint32_t) RTAioMgrFileRelease(RTAIOMGRFILE hAioMgrFile) RT_NOEXCEPT;
RTDECL(void *)   RTAioMgrFileGetUser(RTAIOMGRFILE hAioMgrFile) RT_NOEXCEPT;
/** Queues a read; VERR_FILE_AIO_IN_PROGRESS when queued (the outcome comes through the callback). */
RTDECL(int)      RTAioMgrFileRead(RTAIOMGRFILE hAioMgrFile, RTFOFF off, PRTSGBUF pSgBuf, size_t cbRead,
                                  void *pvUser) RT_NOEXCEPT;
RTDECL(int)      RTAioMgrFileWrite(RTAIOMGRFILE hAioMgrFile, RTFOFF off, PRTSGBUF pSgBuf, size_t cbWrite,
                                   void *pvUser) RT_NOEXCEPT;
RTDECL(int)      RTAioMgrFileFlush(RTAIOMGRFILE hAioMgrFile, void *pvUser) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_AIOMGR_H */
